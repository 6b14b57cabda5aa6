Minimize
 t
Subject To
 c1: x + y = 1
Cones
 k1: t x y
Bounds
 t free
End
