NAME sc
ROWS
 N obj
 L c1
COLUMNS
 x obj 1 c1 1
 y c1 1
SCENARIOS 2
 NAME first
 COLUMNS
 x obj 5
 BOUNDS
 LO BND x 1
 FR BND y
 NAME second
 RHS
 RHS c1 4
ENDATA
