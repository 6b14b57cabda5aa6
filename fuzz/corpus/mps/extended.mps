NAME ext
ROWS
 N o1 1 1.0 0.0 0.0
 L a
LAZYCONS 2
 G b
USERCUTS
 L c
COLUMNS
 M 'MARKER' 'INTORG'
 z o1 1
 M 'MARKER' 'INTEND'
 x a 1 b 1
 y c 1 b 2
 r o1 1
RHS
 rhs b 1
INDICATORS
 IF b z 1
PWLOBJ
 x 0 0
 x 1 3
NLOBJ
  SIN -1 -1
  VARIABLE x 0
NLCONS
 n1 L 4
  SQUARE -1 -1
  VARIABLE y 0
GENCONS
 MAX gmax
 r
 x
 3
 NORM 2 gn
 r
 x
 PWL gp
 x y
 0 0
 1 2
 POLY poly
 OPTIONS 0 0.1 0.01 0 -1
 x y
 2 1.0
 0 -1
 NL gnl
  r
  PLUS -1 -1
  VARIABLE x 0
  CONSTANT 2 0
ENDATA
