// Dual degenerate moves before they exist: no other basis is looked for.
#include "mip/search/dual_degenerate_moves.h"

int dual_degenerate_moves(MipNode *, NodeRelaxation *, int32_t, WorkCounter *) { return 0; }
