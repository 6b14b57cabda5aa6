Minimize
 __pwl(x)
PWLObj
 x: (0, 0) (1,