// The degenerate moves of an optimal relaxation are not called from the
// relaxation solve yet: this finds nothing and leaves the node and the
// relaxation as they are, so the node is classified on its relaxation
// alone.  (degenerate_moves in mip/search/degenerate_moves.h is the
// routine that is to take its place.)
#include "mip/relaxation/root_followups.h"

int relaxation_degenerate_moves(MipNode *, NodeRelaxation *, int, WorkCounter *) { return 0; }
