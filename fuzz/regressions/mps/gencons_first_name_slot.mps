NAME
ROWS
 N obj
COLUMNS
 r obj 1
 x obj 1
GENCONS
 MAX gmax
 r
 x
 3
ENDATA
