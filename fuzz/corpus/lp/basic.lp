\ A small mixed-integer model
Maximize
 obj: 3 x + 2 y - z + 0.5 w
Subject To
 c1: x + y + z <= 10
 c2: - x + 2 y >= -4.5e1
 c3: x - w = 0
 r4: 3 x + 2 y + z >= 1
Bounds
 0 <= x <= 40
 y <= 1e30
 z free
 w >= -inf
Generals
 y
Binaries
 b
End
