// The root and node relaxation solve of a search.
#include "mip/relaxation/relaxation_solve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/branching/node_queue.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_classify.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_results.h"
#include "mip/relaxation/relaxation_search_view.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/solution.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/lp_quality.h"
#include "simplex/node_resolve.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_resolve.h"

namespace {

constexpr double NO_APPLIED_CUTOFF = 1e101;

MipSearch *root_of(MipSearch *search) {
    return search->links.root != nullptr ? search->links.root : search;
}

bool has_special_rows(const Model *model) {
    const ModelData *d = model->data;
    return d->num_sos > 0 || d->num_qconstrs > 0 || d->num_bilinear > 0 ||
           d->num_func_constrs > 0 || d->num_nlfunc > 0 || d->num_nl_constrs > 0;
}

bool is_root_node(const MipNode *node) {
    return node == node->record->search->root.root_node;
}

// The attribute as a double, 0 when it is not available.
int read_count(Model *lp, const char *name, int integer, double *out) {
    *out = 0.0;
    int rc = 0;
    if (integer) {
        int v = 0;
        rc = KSMgetintattr(lp, name, &v);
        if (rc == 0) *out = v;
    } else {
        rc = KSMgetdblattr(lp, name, out);
    }
    if (rc == ERR_DATA_NOT_AVAILABLE || rc == ERR_UNKNOWN_ATTRIBUTE) {
        *out = 0.0;
        return 0;
    }
    return rc;
}

int add_iterations(Model *lp, NodeLpData *data) {
    double v = 0.0;
    KSM_TRY(read_count(lp, "IterCount", 0, &v));
    data->simplex_iterations += v;
    KSM_TRY(read_count(lp, "BarIterCount", 1, &v));
    data->barrier_iterations += v;
    KSM_TRY(read_count(lp, "PDHGIterCount", 0, &v));
    data->pdhg_iterations += v;
    return 0;
}

// The objective of lp's last solve in the minimization sense.
double min_sense(const Model *lp, double value) {
    return lp->data->model_sense < 0 ? -value : value;
}

// The settings a relaxation solve changes, restored on every way out.
struct SavedSolveSettings {
    int method;
    int concurrent_method;
    int presolve;
    int bar_homogeneous;
    int cutoff_pivots;
    int threads;
    int warm_basis;
    int simplex_pricing;
    int unscaled_vio;
};

void save_solve_settings(const Env *env, SavedSolveSettings *s) {
    const ParamValues &pv = env->pv;
    s->method = pv.Method;
    s->concurrent_method = pv.ConcurrentMethod;
    s->presolve = pv.Presolve;
    s->bar_homogeneous = pv.BarHomogeneous;
    s->cutoff_pivots = pv.KEST_PAR_CUTOFFPIVOTS;
    s->threads = pv.Threads;
    s->warm_basis = pv.KEST_PAR_WARMBASIS;
    s->simplex_pricing = pv.SimplexPricing;
    s->unscaled_vio = pv.KEST_PAR_UNSCALEDVIO;
}

void restore_solve_settings(Env *env, const SavedSolveSettings *s) {
    ParamValues &pv = env->pv;
    pv.Method = s->method;
    pv.ConcurrentMethod = s->concurrent_method;
    pv.Presolve = s->presolve;
    pv.BarHomogeneous = s->bar_homogeneous;
    pv.KEST_PAR_CUTOFFPIVOTS = s->cutoff_pivots;
    pv.Threads = s->threads;
    pv.KEST_PAR_WARMBASIS = s->warm_basis;
    pv.SimplexPricing = s->simplex_pricing;
    pv.KEST_PAR_UNSCALEDVIO = s->unscaled_vio;
}

// Whether the relaxation's basis is the node's own or its parent's: the
// node solved last is the node or its parent.
bool holds_node_basis(const NodeRelaxation *relaxation, const MipNode *node) {
    const double last = relaxation->loaded_marks[1];
    if (last < 0) return false;
    return last == node->number || (node->parent != nullptr && last == node->parent->number);
}

// The simplex solve of the relaxation from the node's basis (with its
// norms when it has them) unless the relaxation holds the node's or its
// parent's basis already, else from what the model keeps.
int simplex_from_node(NodeRelaxation *relaxation, MipNode *node, int32_t method,
                      WorkCounter *work) {
    Model *lp = relaxation->lp_model;
    MipNodeRecord *record = node->record;
    const int32_t m = lp->data->num_constrs;
    if (model_is_qp(lp)) return simplex_resolve(lp, method, work);
    if (!record->basis.empty() && record->basis_rows == m &&
        !holds_node_basis(relaxation, node)) {
        const double *norms = record->dual_norms.empty() ? nullptr : record->dual_norms.data();
        KSM_TRY(lp_install_basis_with_norms(lp, m, record->basis.data(), record->row_basis, norms,
                                            work));
    }
    int32_t refused = 0;
    KSM_TRY(simplex_solve(lp, method, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, work,
                          &refused));
    if (refused) {
        // The node's basis was refused as singular: solve without it.
        lp->env->pv.KEST_PAR_WARMBASIS = 0;
        const int rc = simplex_solve(lp, method, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, work, &refused);
        lp->env->pv.KEST_PAR_WARMBASIS = 3;
        KSM_TRY(rc);
    }
    return 0;
}

// The root relaxation line of the search, once per run.
void print_root_line(MipSearch *search, int32_t status, Timer *timer, WorkCounter *work) {
    MipSearch *root = root_of(search);
    if (root != search) {
        if (root->root.root_lp_iterations >= 0 || root->log.header_printed != 0) return;
        root->root.root_lp_iterations = 0;
    }
    const Model *model = search->header.model;
    const double sense = model->data->model_sense < 0 ? -1.0 : 1.0;
    char text[96];
    mip_root_relaxation_text(status, 0, sense * search->root.root_lp_first, text, sizeof(text));
    Env *env = relaxation_search_env(search);
    log_printf(env, "\n");
    log_printf(env, "Root relaxation: %s, %.0f iterations, %.2f seconds (%.2f work units)\n", text,
               search->root.root_lp_iterations, timer_seconds(timer, work),
               timer_elapsed(timer, work) * 1e-9);
}

}  // namespace

void mip_root_relaxation_text(int32_t status, int stopped_by_job, double objective,
                              char *buffer, int size) {
    const char *text = "unknown termination status";
    switch (status) {
    case KSM_OPTIMAL: std::snprintf(buffer, size, "objective %.6e", objective); return;
    case KSM_INFEASIBLE: text = "infeasible"; break;
    case KSM_INF_OR_UNBD: text = "infeasible or unbounded"; break;
    case KSM_UNBOUNDED: text = "unbounded"; break;
    case KSM_CUTOFF: text = "cutoff"; break;
    case KSM_ITERATION_LIMIT: text = "iteration limit"; break;
    case KSM_TIME_LIMIT: text = stopped_by_job ? "interrupted" : "time limit"; break;
    case KSM_INTERRUPTED: text = "interrupted"; break;
    case KSM_NUMERIC: text = "numerical trouble"; break;
    case KSM_SUBOPTIMAL: text = "sub-optimal"; break;
    case KSM_WORK_LIMIT: text = "work limit"; break;
    case KSM_MEM_LIMIT: text = "memory limit"; break;
    default: break;
    }
    std::snprintf(buffer, size, "%s", text);
}

void mip_relaxation_crossover_warnings(Env *lp_env, Env *search_env, int32_t root_method,
                                       int32_t node_method) {
    ParamValues &pv = lp_env->pv;
    if (pv.Crossover != 0 || pv.NodeLimit == 0) return;
    // A relaxation whose own output is off has its messages carried to the
    // search's log.
    Env *out = pv.OutputFlag > 0 || search_env == nullptr ? lp_env : search_env;
    if (root_method == 2 && node_method != 2) {
        log_printf(out,
                   "Warning: Ignoring user setting 'Crossover=0', set 'NodeMethod=%d' to disable "
                   "Crossover\n",
                   2);
        pv.Crossover = -1;
    } else if (root_method == 6 && node_method != 6) {
        log_printf(out, "Warning: Ignoring user setting 'Crossover=0'\n");
        pv.Crossover = -1;
    }
}

void mip_sample_residuals(Model *lp, double *statistics, double per_solve) {
    double &accumulator = statistics[RELAX_STAT_RESIDUAL_ACCUMULATOR];
    const double before = accumulator;
    double after = before + per_solve;
    if (before == 0.0) {
        statistics[RELAX_STAT_MAX_PRIMAL_RESIDUAL] = 0.0;
        statistics[RELAX_STAT_MAX_DUAL_RESIDUAL] = 0.0;
        after = 1.0;
    }
    accumulator = after;
    if (std::floor(after) <= std::floor(before)) return;
    if (lp_solution_quality(lp, nullptr, nullptr) != 0 || lp->solution_info == nullptr) {
        accumulator = before;
        return;
    }
    // The largest bound or row violation, and the largest dual violation,
    // of the solution on the model's own data.
    const SolutionInfo *info = lp->solution_info;
    const double primal =
        std::max(info->quality_max[QUALITY_BOUND_VIO], info->quality_max[QUALITY_CONSTR_VIO]);
    const double dual = info->quality_max[QUALITY_DUAL_VIO];
    const double tols[2] = {lp->env->pv.FeasibilityTol, lp->env->pv.OptimalityTol};
    const double values[2] = {primal, dual};
    const int32_t sums[2] = {RELAX_STAT_PRIMAL_RESIDUAL_SUM, RELAX_STAT_DUAL_RESIDUAL_SUM};
    const int32_t classes[2] = {RELAX_STAT_PRIMAL_RESIDUAL_CLASSES,
                                RELAX_STAT_DUAL_RESIDUAL_CLASSES};
    const int32_t maxima[2] = {RELAX_STAT_MAX_PRIMAL_RESIDUAL, RELAX_STAT_MAX_DUAL_RESIDUAL};
    for (int k = 0; k < 2; k++) {
        const double v = values[k];
        statistics[sums[k]] += v;
        const int32_t c = v < 0.01 * tols[k] ? 0 : (v < tols[k] ? 1 : (v < 100 * tols[k] ? 2 : 3));
        statistics[classes[k] + c] += 1.0;
        statistics[maxima[k]] = std::max(statistics[maxima[k]], v);
    }
}

int32_t mip_lp_convert_status(const RelaxationStatusInputs *in, int32_t *root_status,
                              double *lower_bound) {
    int32_t status = in->status;
    const double z = in->objective;
    const bool applied = in->applied_cutoff != NO_APPLIED_CUTOFF;
    if (status == KSM_OPTIMAL && in->incumbent <= z) {
        status = KSM_CUTOFF;
        if (applied && z < in->lp_cutoff) {
            status = RELAX_STATUS_GAP_CUTOFF;
            *lower_bound = std::max(z, in->applied_cutoff);
        }
    } else if (status == KSM_CUTOFF && applied && z < in->lp_cutoff) {
        status = RELAX_STATUS_GAP_CUTOFF;
        *lower_bound = std::max(z, in->applied_cutoff);
    } else if (status == KSM_INF_OR_UNBD) {
        if (*root_status == KSM_OPTIMAL) status = KSM_INFEASIBLE;
        else if (in->at_root && in->pool_has_solution) status = KSM_UNBOUNDED;
        else if (in->special_rows) status = KSM_NUMERIC;
    }
    if (*root_status == KSM_OPTIMAL) {
        if (status == KSM_INF_OR_UNBD) status = KSM_INFEASIBLE;
        else if (status == KSM_UNBOUNDED) status = KSM_NUMERIC;
    }
    if (in->at_root) {
        if (*root_status == -1) *root_status = status;
        else if (status == KSM_OPTIMAL) *root_status = KSM_OPTIMAL;
        // An unbounded root relaxation is recorded; the search is called
        // unbounded only by the classification of the node, which needs an
        // integer-feasible point besides the ray.
        if (status == KSM_UNBOUNDED) *root_status = KSM_UNBOUNDED;
    }
    return status;
}

double mip_lp_infeasible_bound(double incumbent) {
    return incumbent >= 1e100 ? incumbent : incumbent + 1e-10 + 1e-10 * std::fabs(incumbent);
}

int mip_lp_read_status(Model *lp, MipSearch *search, MipNode *node, NodeLpData *data,
                       double applied_cutoff) {
    int status = 0;
    KSM_TRY(KSMgetintattr(lp, "Status", &status));
    double z = -1e100;
    if (status == KSM_OPTIMAL || status == KSM_CUTOFF) {
        double v = 0.0;
        const int rc = KSMgetdblattr(lp, status == KSM_OPTIMAL ? "ObjVal" : "ObjBound", &v);
        if (rc == 0) z = min_sense(lp, v);
        else if (rc != ERR_DATA_NOT_AVAILABLE) return rc;
    }
    RelaxationStatusInputs in{};
    in.status = status;
    in.objective = z;
    in.incumbent = mip_incumbent_obj(search);
    in.applied_cutoff = applied_cutoff;
    in.lp_cutoff = lp->env->pv.Cutoff;
    in.at_root = is_root_node(node);
    in.pool_has_solution = mip_pool_best_obj(search) < 1e100;
    in.special_rows = has_special_rows(search->header.model);
    data->status = mip_lp_convert_status(&in, &search->root.root_lp_status,
                                         &node->record->lower_bound);
    return 0;
}

int mip_lp_solve_with_method(Env *search_env, MipNode *node, NodeRelaxation *relaxation,
                             double *statistics, int32_t uses_node_methods, int32_t slot,
                             int32_t method, int32_t concurrent_method, int32_t pricing,
                             double cutoff_pivots, int adaptive, double budget,
                             double *applied_cutoff, int *budget_hit, WorkCounter *work) {
    WorkCounter local_work{};
    if (work == nullptr) {
        work_counter_init(&local_work, 1);
        work = &local_work;
    }
    Model *lp = relaxation->lp_model;
    MipSearch *search = relaxation->search;
    Env *env = lp->env;
    ParamValues &pv = env->pv;
    const int saved_method = pv.Method;
    const int saved_pricing = pv.SimplexPricing;
    const int saved_concurrent = pv.ConcurrentMethod;
    const int saved_presolve = pv.Presolve;
    const double saved_cutoff = pv.Cutoff;
    const double saved_lp_cutoff = env->context.lp_cutoff;
    const int saved_pivots = pv.KEST_PAR_CUTOFFPIVOTS;
    const double saved_vtime = pv.KEST_PAR_VTIMELIMIT;
    const int saved_threads = pv.Threads;
    *applied_cutoff = NO_APPLIED_CUTOFF;
    *budget_hit = 0;
    if (pv.KEST_PAR_RCFIX > 1) pv.KEST_PAR_RCFIX = 1;
    int rc = 0;
    if (is_root_node(node) && mip_pool_best_obj(search) < 1e100) {
        const double gap_cutoff = mip_gap_cutoff_from(search_env, mip_cutoff_objective(search, 1));
        if (gap_cutoff < 1e100) {
            if (gap_cutoff < pv.Cutoff) pv.Cutoff = gap_cutoff;
            if (gap_cutoff < env->context.lp_cutoff) env->context.lp_cutoff = gap_cutoff;
            *applied_cutoff = gap_cutoff;
        }
    }
    Timer timer{};
    if (adaptive) {
        timer_init_start(&timer, work, 0);
        if (budget < 1e100) env_set_work_deadline(env, budget, work);
    }
    pv.SimplexPricing = pricing;
    pv.KEST_PAR_CUTOFFPIVOTS = static_cast<int>(cutoff_pivots);
    if (method >= 2 && method <= 7) {
        mip_limit_lp_threads(search, lp);
        if (pv.KEST_PAR_RELAXPREP >= 0) pv.Presolve = pv.KEST_PAR_RELAXPREP;
        pv.Method = method;
        pv.ConcurrentMethod = concurrent_method;
        rc = model_hooks()->driver.optimize_internal(lp, work);
    } else {
        (void)uses_node_methods;
        pv.Threads = 1;
        pv.KEST_PAR_RCFIX = search_env->pv.KEST_PAR_RCFIX;
        rc = simplex_from_node(relaxation, node, method, work);
        if (pv.KEST_PAR_RCFIX > 1) pv.KEST_PAR_RCFIX = 1;
    }
    pv.Method = saved_method;
    pv.SimplexPricing = saved_pricing;
    pv.ConcurrentMethod = saved_concurrent;
    pv.Presolve = saved_presolve;
    pv.KEST_PAR_CUTOFFPIVOTS = saved_pivots;
    pv.Threads = saved_threads;
    bool skip_statistics = false;
    if (rc == ERR_Q_NOT_PSD) {
        lp->status = KSM_NUMERIC;
        rc = 0;
    } else if (rc == 0 && lp->status == KSM_TIME_LIMIT && adaptive && budget < 1e100 &&
               work != nullptr && work->work >= pv.KEST_PAR_VTIMELIMIT) {
        *budget_hit = 1;
    } else if (rc == 0 && lp->status == KSM_TIME_LIMIT) {
        skip_statistics = true;
    }
    if (rc == 0 && adaptive && !skip_statistics && statistics != nullptr) {
        double iterations = 0.0;
        read_count(lp, "IterCount", 0, &iterations);
        const double spent = timer_stop(&timer, work);
        statistics[RELAX_STAT_ADAPTIVE_COUNT + slot] += 1.0;
        statistics[RELAX_STAT_ADAPTIVE_ITERATIONS + slot] += iterations;
        statistics[RELAX_STAT_ADAPTIVE_WORK + slot] += *budget_hit ? 2.0 * spent : spent;
    }
    if (rc == 0 && statistics != nullptr && search_env->context.sub_solve_level == 0 &&
        lp->status != KSM_INFEASIBLE && lp->status != KSM_CUTOFF &&
        search_env->pv.KEST_PAR_TREERESIDUALS > 0) {
        mip_sample_residuals(lp, statistics, search_env->pv.KEST_PAR_TREERESIDUALS);
    }
    pv.Cutoff = saved_cutoff;
    env->context.lp_cutoff = saved_lp_cutoff;
    pv.KEST_PAR_VTIMELIMIT = saved_vtime;
    return rc;
}

int mip_solve_relaxation(MipNode **node_ref, MipWorker *, NodeRelaxation *relaxation,
                         int raise_bound, int cut_round, int degenerate_moves, int *adaptive,
                         int use_cutoff_pivots, Timer *timers, Timer *, double *statistics,
                         WorkCounter *work) {
    if (node_ref == nullptr || *node_ref == nullptr || relaxation == nullptr ||
        relaxation->lp_model == nullptr)
        return ERR_NULL_ARGUMENT;
    WorkCounter local_work{};
    if (work == nullptr) {
        work_counter_init(&local_work, 1);
        work = &local_work;
    }
    MipNode *node = *node_ref;
    MipNodeRecord *record = node->record;
    MipSearch *search = record->search;
    Model *lp = relaxation->lp_model;
    Env *lenv = lp->env;
    Env *senv = relaxation_search_env(search);
    const Model *model = search->header.model;
    const bool at_root = is_root_node(node);
    SavedSolveSettings saved{};
    save_solve_settings(lenv, &saved);
    int rc = 0;
    int adaptive_local = adaptive != nullptr ? *adaptive : 0;
    int32_t method = 1;
    int32_t concurrent = -1;
    int32_t uses_node = 0;
    double applied = NO_APPLIED_CUTOFF;
    int budget_hit = 0;
    Timer root_timer{};
    bool root_first = false;
    NodeLpData *data = nullptr;
    (void)degenerate_moves;
    if (at_root && senv->context.sub_solve_level == 0 && senv->pv.KEST_PAR_UNSCALEDVIO == -2 &&
        model->data->num_int_vars == 0 && !has_special_rows(model))
        lenv->pv.KEST_PAR_UNSCALEDVIO = 1;
    lenv->pv.KEST_PAR_WARMBASIS = 3;
    if (timers != nullptr) timer_start(&timers[0], work);
    if (senv->context.sub_solve_level != 0) adaptive_local = 0;

    KSM_TRY_GOTO(model_update_apply(lp));
    KSM_TRY_GOTO(mip_lp_add_cut_rows(search, lp, 1));
    mip_lp_lower_cutoff(relaxation, mip_incumbent_obj(search));

    KSM_TRY_GOTO(mip_node_set_lifecycle(senv, node, nullptr, NODE_LEVEL_READY));
    data = record->lp_data;
    if (data == nullptr) KSM_TRY_GOTO(ERR_NULL_ARGUMENT);
    mip_node_reset_lp_data(senv, node);

    if (at_root && search->root.root_lp_iterations < 0) {
        timer_init_start(&root_timer, work, 1);
        root_first = true;
    }
    if (!record->packed_basis.empty() && !model_is_pure_qcp(lp))
        KSM_TRY_GOTO(mip_node_unpack_basis(node, lp->data->num_constrs, work));
    mip_relaxation_crossover_warnings(lenv, senv, relaxation->root_method,
                                      relaxation->node_method);
    if (lenv->pv.OutputFlag == 0 && lenv->context.root_relaxation_sense == 0)
        lenv->pv.OutputFlag = -1;

    mip_relaxation_method(node, relaxation, &method, &concurrent, &uses_node, &adaptive_local);
    {
        int32_t slot = method == 0 ? 2 : 0;
        int32_t pricing = lenv->pv.SimplexPricing;
        double budget = 1e100;
        int32_t plain = -1;
        const bool adapt = adaptive_local && (method == 0 || method == 1) && pricing == -1 &&
                           statistics != nullptr;
        if (adapt) {
            const MipSearch *root = root_of(search);
            const NodeQueue *queue = root->parts.node_queue;
            const int near_root = queue != nullptr &&
                                  queue->best_bound - search->root.root_lp_first <= 1e-10;
            mip_adaptive_choice(statistics, slot, senv->pv.NodeMethod, near_root, &slot, &plain,
                                &budget);
            mip_adaptive_slot_method(slot, &method, &pricing);
        }
        const double pivots =
            use_cutoff_pivots
                ? (lenv->pv.KEST_PAR_CUTOFFPIVOTS < 0 ? 5.0 : lenv->pv.KEST_PAR_CUTOFFPIVOTS)
                : 0.0;
        KSM_TRY_GOTO(mip_lp_solve_with_method(senv, node, relaxation, statistics, uses_node, slot,
                                              method, concurrent, pricing, pivots, adapt, budget,
                                              &applied, &budget_hit, work));
        if (budget_hit) {
            // The primal trial ran out of its budget: solve again without it
            // and without recording.
            if (plain >= 0) mip_adaptive_slot_method(plain, &method, &pricing);
            KSM_TRY_GOTO(mip_lp_solve_with_method(senv, node, relaxation, statistics, uses_node,
                                                  plain >= 0 ? plain : slot, method, concurrent,
                                                  pricing, pivots, 0, 1e100, &applied,
                                                  &budget_hit, work));
        }
    }
    KSM_TRY_GOTO(add_iterations(lp, data));
    KSM_TRY_GOTO(mip_lp_read_status(lp, search, node, data, applied));

    if (data->status == KSM_NUMERIC && (search->root.root_lp_status == KSM_OPTIMAL || at_root) &&
        !model_is_pure_qcp(lp)) {
        // Numerical trouble: one re-solve with the other simplex, from the
        // node's basis.
        applied = NO_APPLIED_CUTOFF;
        if (at_root && search->header.status == KSM_UNBOUNDED) search->header.status = 1;
        const int32_t other = method == 0 ? 1 : 0;
        lenv->pv.Threads = 1;
        KSM_TRY_GOTO(simplex_from_node(relaxation, node, other, work));
        lenv->pv.Threads = saved.threads;
        KSM_TRY_GOTO(add_iterations(lp, data));
        KSM_TRY_GOTO(mip_lp_read_status(lp, search, node, data, applied));
    }

    if (root_first) {
        if (senv->pv.KEST_PAR_PRESYMMPASSES < 1) search->settings.strategy.presymm_passes = 0;
        const double spent = timer_stop(&root_timer, work);
        search->root.root_lp_iterations = data->simplex_iterations;
        search->root.root_work_per_node = spent;
        if (data->status == KSM_OPTIMAL) {
            double v = 0.0;
            KSM_TRY_GOTO(KSMgetdblattr(lp, "ObjVal", &v));
            search->root.root_lp_first = min_sense(lp, v);
        }
        print_root_line(search, data->status, &root_timer, work);
        search->log.last_log_time = timer_seconds(&root_of(search)->timing.run_timer, work);
        search->log.force_next_line = 0;
    }

    relaxation->loaded_marks[1] = node->number;
    switch (data->status) {
    case KSM_OPTIMAL:
        KSM_TRY_GOTO(mip_read_relaxation_result(lp, node, work));
        record->lower_bound = std::max(record->lower_bound, record->lp_objective);
        if (raise_bound && at_root) mip_raise_best_bound(search, record->lower_bound);
        if (at_root) search->root.root_fractional = data->fractional_count;
        if (cut_round >= 0) KSM_TRY_GOTO(mip_root_norel_trigger(node, lp, timers, work));
        // The follow-ups of an optimal root relaxation (hand-over to helper
        // searches, the cut loop, degenerate moves) and the fractional pass
        // at nodes find nothing yet; the termination test runs as they
        // would be preceded by it.
        mip_check_status(search, work);
        break;
    case KSM_INFEASIBLE:
    case KSM_CUTOFF: {
        if (data->status == KSM_INFEASIBLE && !at_root)
            KSM_TRY_GOTO(mip_node_infeasibility_proof(relaxation, node, work));
        if (data->status == KSM_CUTOFF) KSM_TRY_GOTO(mip_node_cutoff_duals(relaxation, record));
        const double bound = mip_lp_infeasible_bound(mip_incumbent_obj(search));
        record->lp_objective = bound;
        record->lower_bound = bound;
        break;
    }
    case KSM_UNBOUNDED:
        record->lp_objective = -1e100;
        if (senv->context.sub_solve_level <= 1 &&
            (senv->pv.LazyConstraints != 0 || has_special_rows(model)))
            KSM_TRY_GOTO(mip_lp_read_unbounded_ray(lp, data));
        if (cut_round >= 0) {
            KSM_TRY_GOTO(mip_root_norel_trigger(node, lp, timers, work));
            mip_check_status(search, work);
        }
        break;
    case KSM_TIME_LIMIT:
        KSM_TRY_GOTO(mip_lp_read_basis_norms(senv, record, lp, work));
        if (cut_round >= 0) KSM_TRY_GOTO(mip_root_norel_trigger(node, lp, timers, work));
        mip_check_status(search, work);
        break;
    case KSM_NUMERIC:
    case KSM_SUBOPTIMAL:
        // The fixed-integer re-solve after a barrier solve is not built:
        // the node is classified as it is.
        if (cut_round >= 0) KSM_TRY_GOTO(mip_root_norel_trigger(node, lp, timers, work));
        mip_check_status(search, work);
        break;
    default: break;
    }
    record->heap_key = record->lower_bound;
    if (data->status == KSM_NUMERIC) {
        record->packed_basis.reset();
        record->basis.reset();
        record->row_basis = nullptr;
        record->dual_norms.reset();
        record->basis_rows = 0;
        data->fractional_count = -1;
        data->sos_candidate_count = -1;
        data->bilinear_candidate_count = -1;
        data->nlfunc_candidate_count = -1;
        record->lp_objective = -1e100;
    }
    KSM_TRY_GOTO(mip_node_classify_lp_result(node, data, relaxation, work));
    if (adaptive != nullptr) *adaptive = adaptive_local;

cleanup:
    restore_solve_settings(lenv, &saved);
    if (timers != nullptr) timer_stop(&timers[0], work);
    return rc;
}
