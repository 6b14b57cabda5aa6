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
 rhs c1 4 ù≈ 1
BOUNDS
 FR bnd y
SOS
 S1 x y 1
ENDATA
