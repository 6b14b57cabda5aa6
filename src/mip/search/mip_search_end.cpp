// The end of a MIP search: final status, the presolved model's result
// record, and the summaries printed after the tree.
#include "mip/search/mip_search_end.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "mip/branching/node_queue.h"
#include "mip/branching/pseudocost.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_node_log.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

// The cutoff check: a best objective at or beyond a finite Cutoff.
bool beyond_cutoff(const MipFinalFigures *f) {
    return f->cutoff < 1e100 && f->best >= f->cutoff + 1e-8 + 1e-8 * std::fabs(f->best);
}

// What the workers hold for the length of one optimization: relaxations,
// pseudocost copies, value-range, violation and near-feasible copies.
void release_worker_copies(MipSearch *root) {
    Env *env = root->header.env;
    for (int64_t k = 0; k < root->header.workers.count(); k++) {
        MipWorker &w = root->header.workers[k];
        node_relaxation_free(env, &w.parts.relaxation);
        pseudocost_table_free(env, &w.parts.pseudocosts);
        pseudocost_table_free(env, &w.parts.rc_pseudocosts);
        pseudocost_table_free(env, &w.parts.inference_pseudocosts);
        w.phase.value_ranges.reset();
        w.phase.product_violation_max.reset();
        w.near_feasible.point.reset();
        w.near_feasible.has_point = 0;
    }
}

// The summary of the cuts in the active pool by type; cuts of lazy rows
// count only when the optimized model has lazy rows.  The lazy constraints
// a user callback added (CUT_LAZY) and the outer-approximation cuts of
// rejected candidates (lazy CUT_OA rows) always count.
void print_cut_summary(MipSearch *search, bool has_lazy_rows) {
    const CutManager *manager = search->parts.cut_manager;
    if (manager == nullptr) return;
    const CutPool &active = manager->active;
    if (active.list.count == 0) return;
    int32_t counts[MIP_CUT_TYPE_SLOTS] = {};
    for (int32_t k = 0; k < active.list.count; k++) {
        const PoolCut *cut = active.list.cuts[k];
        if (cut == nullptr || cut->type < 0 || cut->type >= MIP_CUT_TYPE_SLOTS) continue;
        if (cut->lazy != 0 && !has_lazy_rows && cut->type != CUT_LAZY && cut->type != CUT_OA)
            continue;
        counts[cut->type]++;
    }
    mip_print_cut_stats(search->header.env, counts);
}

// Whether the optimized model has lazy rows: the root search, made for
// it, took some from its model.  (Rows a restart made lazy do not count.)
bool has_lazy_rows(const MipSearch *search) {
    const CutManager *manager = mip_root_search(search)->parts.cut_manager;
    return manager != nullptr && manager->model_lazy.list.count > 0;
}

}  // namespace

int32_t mip_final_status(const MipFinalFigures *f, int *bound_to_infinity) {
    *bound_to_infinity = 0;
    int32_t status = f->status;
    const bool solutions = f->solutions > 0;
    if (status == 1 && f->open_nodes <= 0.0) {
        if (solutions) return beyond_cutoff(f) ? KSM_CUTOFF : KSM_OPTIMAL;
        return f->cutoff < 1e100 ? KSM_CUTOFF : KSM_INFEASIBLE;
    }
    if (status == KSM_INFEASIBLE && solutions) {
        *bound_to_infinity = 1;
        return beyond_cutoff(f) ? KSM_CUTOFF : KSM_OPTIMAL;
    }
    if (status == KSM_OPTIMAL || status == KSM_INFEASIBLE) {
        if (f->cutoff < 1e100 && !solutions) return KSM_CUTOFF;
        if (status == KSM_OPTIMAL && beyond_cutoff(f)) return KSM_CUTOFF;
    }
    return status;
}

int mip_write_result(Model *presolved, MipSearch *search, int32_t status) {
    KSM_TRY(mip_result_set(presolved, nullptr));
    MipResult *r = presolved->mip_result;
    Env *env = presolved->env;
    const Env *search_env = search->header.env;
    const double sense = presolved->data->model_sense == -1 ? -1.0 : 1.0;
    const double best = mip_pool_best_obj(search);
    const int32_t sols = mip_solution_count(search);
    r->status = status;
    r->node_count = mip_explored_nodes(search);
    r->open_node_count = mip_log_open_nodes(search);
    r->t_open = mip_open_nodes(search);
    r->iter_count = mip_total_iterations(search);
    r->iter_count0 = search->root.root_lp_iterations_total;
    r->bar_iter_count = static_cast<int32_t>(mip_total_barrier_iterations(search));
    r->pdhg_iter_count = mip_total_pdhg_iterations(search);
    // The worker-slot count goes into the record's field once it has one.
    const double b2 = mip_objective_bound(search, 2);
    const double b0 = mip_objective_bound(search, 0);
    r->obj_bound = sense * std::min(b2, best);
    r->obj_bound_c = sense * std::min(b0, best);
    r->pool_obj_bound = r->obj_bound;
    if (search->settings.strategy.pool_search_mode > 1) r->pool_obj_bound = sense * b2;
    if (status == KSM_CUTOFF) {
        const double cutoff = search_env->pv.Cutoff;
        r->obj_bound = r->obj_bound_c = r->pool_obj_bound = sense * cutoff;
    }
    if (sols > 0 && search->parts.solution_pool != nullptr) {
        r->obj_val = sense * best;
        const int32_t n = presolved->data->num_vars;
        double *x = env_calloc_n<double>(env, n > 0 ? n : 1);
        if (x == nullptr) return ERR_OUT_OF_MEMORY;
        int found = 0;
        solution_pool_get_x(search->parts.solution_pool, n, 0, x, &found);
        // A best point kept only in the original model's space leaves the
        // presolved result without X; the optimize path maps it from there.
        if (found)
            r->x = x;
        else
            env_free(env, x);
    }
    r->sol_count = sols;
    return 0;
}

void mip_print_residual_statistics(Env *env, const double *stats) {
    const double *primal_classes = stats + MIP_STAT_PRIMAL_RESIDUAL_CLASSES;
    const double *dual_classes = stats + MIP_STAT_DUAL_RESIDUAL_CLASSES;
    const double e = primal_classes[0] + primal_classes[1] + primal_classes[2] + primal_classes[3];
    if (e < 1.0) return;
    log_printf(env, "\nNodeLP residual statistics based on %g evaluations:\n", e);
    log_printf(env, "  Average primal residual: %g\n", stats[MIP_STAT_PRIMAL_RESIDUAL_SUM] / e);
    log_printf(env, "  Maximum primal residual: %g\n", stats[MIP_STAT_PRIMAL_RESIDUAL_MAX]);
    log_printf(env, "  Number of good  primal residuals: %g\n", primal_classes[0]);
    log_printf(env, "  Number of OK    primal residuals: %g\n", primal_classes[1]);
    log_printf(env, "  Number of bad   primal residuals: %g\n", primal_classes[2]);
    log_printf(env, "  Number of other primal residuals: %g\n", primal_classes[3]);
    log_printf(env, "  Average dual residual: %g\n", stats[MIP_STAT_DUAL_RESIDUAL_SUM] / e);
    log_printf(env, "  Maximum dual residual: %g\n", stats[MIP_STAT_DUAL_RESIDUAL_MAX]);
    log_printf(env, "  Number of good  dual residuals: %g\n", dual_classes[0]);
    log_printf(env, "  Number of OK    dual residuals: %g\n", dual_classes[1]);
    log_printf(env, "  Number of bad   dual residuals: %g\n", dual_classes[2]);
    log_printf(env, "  Number of other dual residuals: %g\n", dual_classes[3]);
}

int mip_search_end(Model *presolved, int error, WorkCounter *work) {
    (void)work;
    MipSearch *search = presolved->mip_search;
    // The root processing stops every helper search before it ends, and
    // the phases stop their worker threads (a helper's bound history goes
    // to its owner through its own reports): nothing is left to stop.
    if (search != nullptr) release_worker_copies(search);

    if (search == nullptr) {
        if (error != 0) {
            if (presolved->mip_result != nullptr || mip_result_set(presolved, nullptr) == 0)
                presolved->mip_result->status = KSM_INTERRUPTED;
            presolved->mip_search = nullptr;
        }
        return error;
    }

    MipSearch *active = search->links.active != nullptr ? search->links.active : search;
    if (error == 0 && active->parts.implications != nullptr &&
        domain_is_infeasible(active->parts.implications->domain)) {
        for (int64_t k = 0; k < search->header.workers.count(); k++)
            worker_requeue_all_nodes(&search->header.workers[k]);
        if (search->parts.node_queue != nullptr) {
            node_queue_prune(search->parts.node_queue, -1e100);
            node_queue_update_bound(search->parts.node_queue, nullptr,
                                    search->header.workers.data(),
                                    static_cast<int32_t>(search->header.workers.count()),
                                    search->header.status);
        }
    }

    int rc = error;
    if (error != 0) {
        if (search->header.status == 1) search->header.status = KSM_INTERRUPTED;
        // Only the status is reported; the figures of a failed run are not.
        if (presolved->mip_result != nullptr || mip_result_set(presolved, nullptr) == 0)
            presolved->mip_result->status = search->header.status;
    } else {
        if (search->root.root_lp_iterations >= 0.0 || search->root.root_flag > 0 ||
            search->restarts.restart_count > 0)
            search->nodes.explored_nodes = std::max(search->nodes.explored_nodes, 1.0);

        MipFinalFigures figures;
        figures.status = search->header.status;
        figures.open_nodes = mip_open_nodes(search);
        figures.solutions = mip_solution_count(search);
        figures.best = mip_pool_best_obj(search);
        figures.cutoff = search->header.env->pv.Cutoff;
        int bound_to_infinity = 0;
        const int32_t status = mip_final_status(&figures, &bound_to_infinity);
        if (bound_to_infinity && search->parts.node_queue != nullptr)
            search->parts.node_queue->best_bound = 1e100;
        search->header.status = status;
        rc = mip_write_result(presolved, search, status);
        if (rc == 0) {
            if (status != MIP_IMPROVE_START) print_cut_summary(search, has_lazy_rows(search));
            mip_print_residual_statistics(search->header.env, search->stats);
        }
    }

    if (rc != 0) {
        if (presolved->mip_result != nullptr && presolved->mip_result->status == 1)
            presolved->mip_result->status = KSM_INTERRUPTED;
        mip_free_search(presolved->env, &presolved->mip_search);
    }
    return rc;
}
