Minimize
 x
Subject To
 c1: x + y >= 1
Nonlinear Objective
 ( SIN , -1 , -1 ) ( VARIABLE , x , 0 )
Nonlinear Constraints
 n1: ( MULTIPLY , -1 , -1 ) ( VARIABLE , x , 0 ) ( VARIABLE , y , 0 ) <= 4
General Constraints
 g1: u = NL : ( PLUS , -1 , -1 ) ( VARIABLE , x , 0 ) ( CONSTANT , 2 , 0 )
End
