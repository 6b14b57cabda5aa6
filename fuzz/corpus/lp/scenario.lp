Minimize
 x + y
Subject To
 c1: x + y >= 1
Bounds
 x <= 3
Scenario sc1
Minimize
 x 2 y 1
Subject To
 c1: >= 2
Bounds
 x <= 1
 y free
Scenario sc2
Bounds
 0 <= y <= 5
End
