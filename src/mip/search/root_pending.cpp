// The root processing's calls into other parts of the search; those of
// the relaxation, which is not in this tree yet, answer as the search does
// without it.
#include "mip/search/root_pending.h"

#include "mip/branching/branch_services.h"
#include "mip/branching/branching.h"
#include "mip/solutions/candidate_check.h"
#include "mip/solutions/deferred_buffer.h"

namespace {

// mip_solve_relaxation: until it exists the node is left as it is.
int solve_none(MipNode *, NodeRelaxation *, int, int32_t, int32_t, WorkCounter *) { return 0; }

int submit_heuristic(MipNode *node, MipWorker *worker, const double *x, double obj,
                     int32_t source, WorkCounter *work) {
    return submit_heuristic_solution(node, worker, x, obj, source, nullptr, work);
}

int submit_node_lp(MipNode *node, MipWorker *worker, const double *x, double obj,
                   WorkCounter *work) {
    return submit_node_lp_solution(node, worker, x, obj, work);
}

int branch_selection(MipNode **node, MipWorker *worker, NodeRelaxation *relaxation,
                     double budget, WorkCounter *work) {
    return branch_node(node, worker, relaxation, nullptr, 0, budget, work);
}

const RootPendingCalls kDefaults = {solve_none, submit_heuristic, submit_node_lp,
                                    branch_selection};

const RootPendingCalls *installed = &kDefaults;

}  // namespace

const RootPendingCalls *root_pending_calls(void) { return installed; }

void root_pending_calls_install(const RootPendingCalls *calls) {
    installed = calls != nullptr ? calls : &kDefaults;
}

int root_relaxation_create(MipSearch *, NodeRelaxation **out, WorkCounter *) {
    *out = nullptr;
    return 0;
}

void root_relaxation_free(Env *, NodeRelaxation **relaxation) {
    if (relaxation != nullptr) *relaxation = nullptr;
}

int32_t root_relaxation_root_method(const NodeRelaxation *) { return -1; }

void root_sub_threads(MipSearch *, NodeRelaxation *) {}

void root_lp_lower_cutoff(NodeRelaxation *relaxation, double value) {
    mip_lp_lower_cutoff(relaxation, value);
}

int root_load_node_lp(MipNode *, NodeRelaxation *, WorkCounter *) { return 0; }

int root_apply_callback_solutions(MipNode *node, WorkCounter *work) {
    return apply_callback_solutions(node, work);
}

int root_apply_deferred_buffer(MipNode *node, int32_t *activated, int32_t *added,
                               double *violation, WorkCounter *work) {
    *violation = 0.0;
    node_deferred_buffer_hold_cuts(node, 0);
    return apply_node_deferred_buffer(node, activated, added, 0, work);
}

void root_print_node_line(MipNode *, WorkCounter *) {}

void root_log_progress(MipSearch *, WorkCounter *) {}
