// Local routines for the callees of the main loop and of node processing
// whose own headers are not in this tree yet; see mip_loop_pending.h.
#include "mip/search/mip_loop_pending.h"

#include "mip/branching/mip_node.h"
#include "mip/branching/node_queue.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/node_processing.h"
#include "mip/solutions/solution_pool.h"
#include "model/model_checks.h"
#include "runtime/errors.h"

namespace {

const MipSearch *root_of(const MipSearch *search) {
    return search->links.root != nullptr ? search->links.root : search;
}

}  // namespace

int loop_create_search(Model *model, MipSearch **out, WorkCounter *) {
    *out = nullptr;
    set_model_error(model, ERR_NOT_SUPPORTED, 0, "MIP solver is not available in this build");
    return ERR_NOT_SUPPORTED;
}

int loop_restart_root_node(MipSearch *, WorkCounter *) { return 0; }

int loop_check_status(MipSearch *search, WorkCounter *) { return root_of(search)->header.status; }

int loop_check_improve_start(MipSearch *search, WorkCounter *) {
    return root_of(search)->header.status;
}

void loop_announce_completion(MipSearch *) {}

double loop_pool_best_obj(const MipSearch *search) {
    const SolutionPool *pool = root_of(search)->parts.solution_pool;
    return pool != nullptr ? solution_pool_best_obj(pool) : 1e100;
}

int32_t loop_solution_count(const MipSearch *search) {
    const SolutionPool *pool = search->parts.solution_pool;
    return pool != nullptr ? pool->count : 0;
}

double loop_objective_bound(const MipSearch *search, int32_t level) {
    const NodeQueue *queue = root_of(search)->parts.node_queue;
    if (queue == nullptr) return -1e100;
    return mip_objective_bound_from(search, level, queue->best_bound, loop_pool_best_obj(search));
}

double loop_cutoff_objective(const MipSearch *search) { return loop_pool_best_obj(search); }

int loop_domain_infeasible(MipSearch *) { return 0; }

double loop_timer_refresh_total(MipSearch *search) {
    double total = 0.0;
    for (const Timer &t : search->timing.timers.phase) total += timer_elapsed(&t, nullptr);
    search->timing.timer_total = total;
    return total;
}

int loop_restart_quick_test(MipSearch *) { return 0; }
int loop_restart_full_test(MipSearch *, WorkCounter *) { return 0; }

int loop_submit_node_lp_solution(MipNode *, MipWorker *, WorkCounter *) { return 0; }
int loop_apply_deferred_buffer(MipNode *, MipWorker *, WorkCounter *) { return 0; }

int loop_branch_node(MipNode **, MipWorker *, NodeRelaxation *, MipNode *children[2],
                     WorkCounter *) {
    children[0] = nullptr;
    children[1] = nullptr;
    return 0;
}

int loop_hold_node(MipWorker *worker, MipNode *node) {
    return worker_defer_open_node(worker, node);
}

void loop_print_node_line(MipNode *, WorkCounter *) {}

void loop_pseudocost_from_node(MipSearch *, MipNode *) {}

int loop_relaxation_create(MipSearch *, int32_t, NodeRelaxation **out, WorkCounter *) {
    *out = nullptr;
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

const double *loop_domain_lb(MipSearch *) { return nullptr; }
const double *loop_domain_ub(MipSearch *) { return nullptr; }
