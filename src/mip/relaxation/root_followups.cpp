// The follow-ups of an optimal relaxation.  Their routines are not built
// yet: each finds nothing and leaves the node and the relaxation as they
// are, so the node is classified on its relaxation alone.
#include "mip/relaxation/root_followups.h"

int relaxation_degenerate_moves(MipNode *, NodeRelaxation *, int, WorkCounter *) { return 0; }

int relaxation_fractional_pass(MipNode *, NodeRelaxation *, WorkCounter *) { return 0; }
