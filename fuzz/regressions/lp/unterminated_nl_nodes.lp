Minimize
 x
Nonlinear Objective
 ( PLUS , -1 , -1 ) ( VARIABLE , x