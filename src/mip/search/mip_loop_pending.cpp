// Local routines for the relaxation steps the relaxation does not offer
// yet; see mip_loop_pending.h.
#include "mip/search/mip_loop_pending.h"

int loop_relaxation_warm_start(NodeRelaxation *, MipNode *, WorkCounter *) { return 0; }

int loop_relaxation_exclude_rows(NodeRelaxation *, int32_t, const int32_t *, int32_t *excluded,
                                 WorkCounter *) {
    *excluded = 0;
    return 0;
}

int loop_relaxation_release_rows(NodeRelaxation *, WorkCounter *) { return 0; }
