Minimize multi-objectives
 first: Priority=2 Weight=1 AbsTol=0 RelTol=0
  x + y
 second: Priority = 1 Weight = 0.5 AbsTol = 1e-6 RelTol = 0.01
  - x + 3 y
Subject To
 c1: x + y >= 1
Bounds
 x <= 4
End
