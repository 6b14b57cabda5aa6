NAME qp
OBJSENSE
    MAX
ROWS
 N obj
 L c1
 G c2
 L c3
COLUMNS
 x obj 1 c1 1
 y obj 2 c2 1
 z c3 1
RHS
 rhs c1 4 c2 1
BOUNDS
 FR bnd y
SOS
 S1 SOS s1 1
 x 1
 y 2
QUADOBJ
 x x 2
 x y 1
QCMATRIX c1
 x x 1
 x y 0.5
 y x 0.5
QSECTION c2
 y y 2
BILINEAR c3
 x y 1
ENDATA
