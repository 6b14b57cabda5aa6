// Local routines for the relaxation steps the relaxation does not offer
// yet; see mip_loop_pending.h.
#include "mip/search/mip_loop_pending.h"

int loop_relaxation_warm_start(NodeRelaxation *, MipNode *, WorkCounter *) { return 0; }
