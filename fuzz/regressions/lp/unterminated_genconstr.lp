Minimize
 z
General Constraints
 g1: z = MAX ( x ,