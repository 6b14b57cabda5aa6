// Local routines for the callees of the main loop and of node processing
// whose own headers are not in this tree yet; see mip_loop_pending.h.
#include "mip/search/mip_loop_pending.h"

#include "mip/branching/mip_node.h"
#include "mip/search/mip_search.h"
#include "mip/search/node_processing.h"
#include "runtime/errors.h"

// Without a relaxation no node can be solved, and a search that went on
// would settle nodes it never looked at: the search stops as the missing
// MIP solver, as before the search existed.
int loop_relaxation_create(MipSearch *search, int32_t, NodeRelaxation **out, WorkCounter *) {
    *out = nullptr;
    set_env_error(search->header.env, ERR_NOT_SUPPORTED, 0,
                  "MIP solver is not available in this build");
    return ERR_NOT_SUPPORTED;
}
void loop_relaxation_free(Env *, NodeRelaxation **relaxation) { *relaxation = nullptr; }
MipSearch *loop_relaxation_search(const NodeRelaxation *) { return nullptr; }
int loop_relaxation_warm_start(NodeRelaxation *, MipNode *, WorkCounter *) { return 0; }
double loop_relaxation_loaded_node(const NodeRelaxation *) { return -1.0; }
void loop_relaxation_set_loaded_node(NodeRelaxation *, double) {}
int32_t loop_relaxation_state(const NodeRelaxation *) { return 0; }
int loop_relaxation_lp_bounds(const NodeRelaxation *, NodeLpBounds *) { return 0; }
int loop_lp_change_bound(NodeRelaxation *, int32_t, char, double, WorkCounter *) { return 0; }
int loop_load_node_lp(MipNode *, NodeRelaxation *, WorkCounter *) { return 0; }

int loop_solve_relaxation(MipNode *node, NodeRelaxation *, int32_t, int, WorkCounter *) {
    mip_node_set_state(node, NODE_POSTPONED);
    return 0;
}

int loop_relaxation_exclude_rows(NodeRelaxation *, int32_t, const int32_t *, int32_t *excluded,
                                 WorkCounter *) {
    *excluded = 0;
    return 0;
}
int loop_relaxation_release_rows(NodeRelaxation *, WorkCounter *) { return 0; }
