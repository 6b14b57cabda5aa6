Minimize
 x
SOS
 s1: S1 :: x:1 y: