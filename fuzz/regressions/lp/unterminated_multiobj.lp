Minimize multi-objectives
 o1: Priority=2 Weight=1 AbsTol=