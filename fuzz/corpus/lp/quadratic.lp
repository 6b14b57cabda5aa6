Minimize
 cost: x + y + [ 2 x ^ 2 + 4 x * y + 3 y ^ 2 ] / 2
Subject To
 q1: x + y + [ x ^ 2 + y ^ 2 ] <= 4
 l1: x - y >= -1
Bounds
 -10 <= x <= 10
End
