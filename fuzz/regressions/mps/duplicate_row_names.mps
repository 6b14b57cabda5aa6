NAME d
ROWS
 N obj
 L c
 G c
 E obj
COLUMNS
 x obj 1 c 2
RHS
 rhs c 4
 rhs obj 1
RANGES
 rng c 2
ENDATA
