Minimize
 z
Subject To
 c1: x + y >= 1
Binaries
 b1 b2
General Constraints
 g1: z = MAX ( x , y , 3 )
 g2: w = MIN ( x , y )
 g3: a = ABS ( x )
 g4: r = AND ( b1 , b2 )
 g5: s = OR ( b1 , b2 )
 g6: n = NORM ( 2 ) ( x , y )
 g7: p = PWL ( x ) : (0, 0) (1, 1) (2, 4)
 g8: e = EXP ( x )
 g9: ( FuncPieces=2 FuncPieceLength = 0.1 ) l = LOG ( x )
 g10: z = POLY ( 3 x ^ 2 - 2 x + 1 )
 g11: w = POW ( x ^ 2.5 )
 g12: v = LOG_2 ( y )
End
