// The root processing's calls into parts of the search that are not in
// this tree yet, answering as the search does without them.
#include "mip/search/root_pending.h"

namespace {

int solve_none(MipNode *, NodeRelaxation *, int, int32_t, int32_t, WorkCounter *) { return 0; }

int submit_heuristic_none(MipNode *, MipWorker *, const double *, double, int32_t,
                          WorkCounter *) {
    return 0;
}

int submit_node_lp_none(MipNode *, MipWorker *, const double *, double, WorkCounter *) {
    return 0;
}

int branch_none(MipNode **, MipWorker *, NodeRelaxation *, double, WorkCounter *) { return 0; }

const RootPendingCalls kDefaults = {solve_none, submit_heuristic_none, submit_node_lp_none,
                                    branch_none};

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

void root_lp_lower_cutoff(NodeRelaxation *, double) {}

int root_load_node_lp(MipNode *, NodeRelaxation *, WorkCounter *) { return 0; }

int root_apply_callback_solutions(MipNode *, WorkCounter *) { return 0; }

int root_apply_deferred_buffer(MipNode *, int32_t *activated, int32_t *added, double *violation,
                               WorkCounter *) {
    *activated = 0;
    *added = 0;
    *violation = 0.0;
    return 0;
}

void root_print_node_line(MipNode *, WorkCounter *) {}

void root_log_progress(MipSearch *, WorkCounter *) {}
