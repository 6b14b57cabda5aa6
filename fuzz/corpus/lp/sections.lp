Minimize
 x1 + 2 x2 + 3 x3 + __pwl(x4) + Constant
Subject To
 c0: x1 + x2 + x3 + x4 >= 2
 ind1: b1 = 1 -> x1 + x2 <= 1
Lazy Constraints
 l1: x1 - x3 <= 1
Lazy Constraints 2
 l2: x2 - x3 <= 1
User Cuts
 u1: x1 + x3 <= 2
Bounds
 Constant = 1
 x3 <= 5
Binaries
 b1
Semi-continuous
 x3
SOS
 s1: S1 :: x1:1 x2:2
 S2:: x2 : 1 x3 : 2
PWLObj
 x4: (0, 0) (1, 2) (3, 3)
End
