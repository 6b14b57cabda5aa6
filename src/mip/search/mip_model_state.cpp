// The MIP state kept on a model and what the lower layers read of a
// search.
#include "mip/search/mip_model_state.h"

#include "mip/search/mip_node_log.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/search/scoped_settings.h"
#include "mip/solutions/solution_pool.h"
#include "mip/symmetry/symmetry_install.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

void node_domain_record_free(Env *env, NodeDomainRecord **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    env_free(env, *handle);
    *handle = nullptr;
}

int mip_worker_may_poll(const MipWorker *worker) {
    const MipSearch *search = worker->thread.search;
    return search != nullptr && search->header.may_poll != 0 ? 1 : 0;
}

// The cutoff of the root pool: the incumbent's objective lowered by the
// pool cutoff, the Cutoff parameter before any solution.
double mip_incumbent_obj(MipSearch *search) {
    const MipSearch *root = search->links.root != nullptr ? search->links.root : search;
    const SolutionPool *pool = root->parts.solution_pool;
    return pool != nullptr ? pool->cutoff : 1e100;
}

const int32_t *mip_search_branch_priority(MipSearch *search) {
    return search->takeovers.branch_priority.empty() ? nullptr
                                                     : search->takeovers.branch_priority.data();
}

// The search keeps no root relaxation record and no substitution list
// yet: the view has the column count, the search's own settings, its work,
// the root search's explored nodes, tree restarts and restart presolve
// counts, and its symmetry record.
void mip_presolve_view(MipSearch *search, MipPresolveView *out) {
    *out = MipPresolveView{};
    const Model *model = search->header.model;
    out->num_cols = model != nullptr && model->data != nullptr ? model->data->num_vars : 0;
    out->qobj_to_constr = search->header.env->pv.KEST_PAR_QOBJTOCONSTR;
    out->solution_reduction = search->settings.strategy.sol_reduction;
    out->total_work = mip_timer_refresh_total(search);
    out->explored_nodes = mip_explored_nodes(search);
    const MipRestartState &restarts = mip_root_search(search)->restarts;
    out->tree_restarts = restarts.tree_restarts;
    out->restarts_found = restarts.presolve_restarts_found;
    out->restarts_since = restarts.presolve_restarts_since;
    out->restarts_stopped = restarts.presolve_restarts_stopped;
    mip_symmetry_presolve_view(search, out);
}

void mip_presolve_substituted(MipSearch *search, int32_t count) {
    (void)search;
    (void)count;
}

void mip_presolve_solution_reduction_off(MipSearch *search) {
    search->settings.strategy.sol_reduction = 0;
}

int mip_presolve_enum_status(MipSearch *search, WorkCounter *work) {
    const int status = mip_check_status(search, work);
    MipSearch *root = mip_root_search(search);
    if (status != 1 && root->header.status == 1) root->header.status = status;
    return status;
}

void mip_presolve_enum_line(MipSearch *search, int32_t depth, double nodes, WorkCounter *work) {
    // With the solution reduction at 2 the line is written even when the
    // user's output is off: OutputFlag is 1 while it is written, which a
    // callback of the user's that receives the line sees.
    RunSettings run = run_settings_keep();
    if (search->settings.strategy.sol_reduction == 2) run.job.output_flag = 1;
    mip_run_with_settings(search->header.env, &run, [&] {
        mip_print_enumeration_line(search, depth, nodes, work);
        return 0;
    });
}

void mip_presolve_enum_bound(MipSearch *search, double bound) {
    mip_raise_best_bound(search, bound);
}

void mip_presolve_symmetry_state(MipSearch *search, int state, int clear_counter) {
    (void)search;
    (void)state;
    (void)clear_counter;
}

int mip_has_bound_changes(Model *model) {
    (void)model;
    return 0;
}

// No model keeps the list yet, so nothing can be appended to it.
int mip_push_bound_change(Model *model, int32_t col, char sense, double value) {
    (void)model;
    (void)col;
    (void)sense;
    (void)value;
    return ERR_INVALID_ARGUMENT;
}
