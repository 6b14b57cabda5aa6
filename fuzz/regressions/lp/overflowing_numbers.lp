Minimize
 obj: x + y
Subject To
 c1: x + y >= 1e400
 c2: x - y <= -1e400
Bounds
 x <= 1e400
 -1e400 <= y
 1e400 x + y >= 1
End
