// The root and node relaxation solve of a search.
#include "mip/relaxation/relaxation_solve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/branching/node_basis.h"
#include "mip/branching/node_queue.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/propagation/lp_workspace_fixings.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_classify.h"
#include "mip/relaxation/relaxation_helpers.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_results.h"
#include "mip/relaxation/relaxation_run.h"
#include "mip/relaxation/relaxation_search_view.h"
#include "mip/search/cut_stats.h"
#include "mip/search/degenerate_moves.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_termination.h"
#include "mip/solutions/lazy_rows.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/model_scaling.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/method_values.h"
#include "runtime/work.h"
#include "simplex/lp_quality.h"
#include "simplex/node_resolve.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_resolve.h"
#include "simplex/simplex_results.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double NO_APPLIED_CUTOFF = 1e101;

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

// Whether the relaxation model holds basis information: a simplex
// workspace or a stored basis with statuses.
bool lp_has_basis(const Model *lp) {
    return lp->simplex != nullptr ||
           (lp->basis != nullptr && lp->basis->status != nullptr && lp->basis->size > 0);
}

// Whether the relaxation model holds a basis given to it through its basis
// attributes and found complete by the model update.
bool holds_given_basis(const Model *lp) {
    const BasisRecord *basis = lp->basis;
    return basis != nullptr && basis->status != nullptr && basis->size > 0 &&
           basis->basis_state == BASIS_STATE_VALIDATED;
}

// Whether the relaxation model holds start vectors given through PStart
// and DStart (the root's first solve, from the root start vectors of the
// search's model): the optimize driver takes them up as it does a basis.
bool holds_given_start(const Model *lp) {
    const BasisRecord *basis = lp->basis;
    return basis != nullptr && basis->start != nullptr && basis->start_state != START_STATE_NONE;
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
                      int install_always, WorkCounter *work) {
    Model *lp = relaxation->lp_model;
    MipNodeRecord *record = node->record;
    const int32_t m = lp->data->num_constrs;
    if (model_is_qp(lp)) return simplex_resolve(lp, method, work);
    bool install = !record->basis.empty() && record->basis_rows == m &&
                   (install_always || !(lp_has_basis(lp) && holds_node_basis(relaxation, node)));
    if (install && !install_always) {
        // A workspace with exact dual norms continues from its own basis;
        // with exact norms asked for, the dual simplex takes no node basis
        // that comes without norms.
        const Env *senv = relaxation_search_env(relaxation->search);
        if (lp->simplex != nullptr && lp->simplex->pricing.exact_norm > 0) install = false;
        else if (senv->pv.KEST_PAR_EXACTNORM == 1 && method == 1 && record->dual_norms.empty())
            install = false;
    }
    if (install) {
        const double *norms = record->dual_norms.empty() ? nullptr : record->dual_norms.data();
        // A basis that does not fit this LP (a node made by another search
        // of a distributed run, whose LP held other rows) is no start: the
        // solve goes on from what the model keeps.
        const int rc = lp_install_basis_with_norms(lp, m, record->basis.data(), record->row_basis,
                                                   norms, work);
        if (rc != 0 && rc != ERR_INVALID_ARGUMENT) return rc;
    }
    // A workspace the escalation moved to the extended build returns to
    // double after extended_hold node solves there: the trouble of one LP
    // need not slow every later node (and its strong branching) by the
    // extended arithmetic.
    const bool was_double = lp->simplex == nullptr || lp->simplex->extended == 0;
    if (!was_double && ++relaxation->extended_solves > relaxation->extended_hold) {
        KSM_TRY(simplex_return_to_double(lp));
        relaxation->extended_solves = 0;
        if (relaxation->extended_hold < (1 << 24)) relaxation->extended_hold *= 2;
    }
    int32_t refused = 0;
    KSM_TRY(mip_lp_simplex_solve(lp, method, nullptr, nullptr, work, &refused));
    if (refused) {
        // The node's basis was refused as singular: solve without it.
        const SimplexLoadSettings no_warm_basis{lp->env->pv.IterationLimit, 0};
        KSM_TRY(mip_lp_simplex_solve_with(lp, method, &no_warm_basis, work, &refused));
    }
    if (was_double && lp->simplex != nullptr && lp->simplex->extended != 0)
        relaxation->extended_solves = 0;
    return 0;
}

// Whether a simplex solve of the root relaxation goes through the LP
// pipeline (with its presolve) rather than the simplex on the model.
bool root_lp_pipeline(const Env *lp_env, const Model *lp, const Model *search_model) {
    const ParamValues &pv = lp_env->pv;
    const int prep = pv.KEST_PAR_RELAXPREP;
    if (prep > 0) return true;
    if (prep != 0 && pv.Presolve == 2) return true;
    if (prep < 0 && pv.PreDual == 1) return true;
    return prep < 0 && pv.PreDual == -1 && !model_is_qp(lp) &&
           5.0 * lp->data->num_vars < static_cast<double>(search_model->data->num_constrs);
}

// The largest violation of a cut of pool by x (in the cut's own scale);
// with outside_lp only the cuts that are not rows of the LP count.
double pool_max_violation(const CutPool *pool, const double *x, bool outside_lp) {
    double worst = 0.0;
    for (int32_t k = 0; k < pool->list.count; k++) {
        const PoolCut *cut = pool->list.cuts[k];
        if (cut == nullptr || (outside_lp && cut->lp_row >= 0)) continue;
        double activity = 0.0;
        for (int32_t e = 0; e < cut->len; e++) activity += cut->val[e] * x[cut->ind[e]];
        double v = 0.0;
        if (cut->sense == '<') v = activity - cut->rhs;
        else if (cut->sense == '>') v = cut->rhs - activity;
        else v = std::fabs(activity - cut->rhs);
        worst = std::max(worst, v * std::fabs(cut->scale));
    }
    return worst;
}

// The largest bound violation of x over the model's columns.
double bound_violation(const Model *model, const double *x) {
    const ModelData *d = model->data;
    double worst = 0.0;
    for (int32_t j = 0; j < d->num_vars; j++)
        worst = std::max(worst, std::max(d->lin.lb[j] - x[j], x[j] - d->lin.ub[j]));
    return worst;
}

// The root relaxation line of the search, once per run.
void print_root_line(MipSearch *search, int32_t status, Timer *timer, WorkCounter *work) {
    MipSearch *root = mip_root_search(search);
    if (root != search) {
        if (root->root.root_lp_iterations >= 0 || root->log.header_printed != 0) return;
        root->root.root_lp_iterations = 0;
    }
    const Model *model = search->header.model;
    const double sense = model->data->model_sense < 0 ? -1.0 : 1.0;
    char text[96];
    mip_root_relaxation_text(status, relaxation_stopped_by_background_job(search),
                             sense * search->root.root_lp_first, text, sizeof(text));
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

void mip_relaxation_crossover_warnings(Env *lp_env, int32_t root_method, int32_t node_method) {
    const ParamValues &pv = lp_env->pv;
    if (pv.Crossover != 0 || pv.NodeLimit == 0) return;
    if (root_method == 2 && node_method != 2) {
        log_printf(lp_env,
                   "Warning: Ignoring user setting 'Crossover=0', set 'NodeMethod=%d' to disable "
                   "Crossover\n",
                   2);
    } else if (root_method == 6 && node_method != 6) {
        log_printf(lp_env, "Warning: Ignoring user setting 'Crossover=0'\n");
    } else {
        return;
    }
    // The relaxation's own copy runs crossover after all.
    RunSettings run = run_settings_keep();
    run.lp.crossover = -1;
    run_settings_apply(lp_env, &run, nullptr);
}

int32_t mip_root_unscaled_vio(const Env *search_env, const Model *search_model, int at_root,
                              int32_t current) {
    if (!at_root || search_env->context.sub_solve_level != 0 ||
        search_env->pv.KEST_PAR_UNSCALEDVIO != -2)
        return current;
    if (search_model->data->num_int_vars != 0 || has_special_rows(search_model)) return current;
    return 1;
}

int mip_unscaled_check_kind(MipSearch *search, Model *lp, const double *x, int *kind) {
    *kind = 0;
    Model *model = search->header.model;
    const CutManager *cuts = search->parts.cut_manager;
    const double feas = lp->env->pv.FeasibilityTol;
    if (cuts != nullptr && cuts->lazy.list.count >= 0) {
        // The lazy cuts decide: a point that violates none of those outside
        // the LP while it violates one of the LP's own was spoiled by the
        // scaling.
        const CutPool *pool = &cuts->lazy;
        if (pool_max_violation(pool, x, true) <= feas && pool_max_violation(pool, x, false) > feas)
            *kind = 1;
        return 0;
    }
    // Rows and bounds make the primal violation; integrality (with SOS)
    // is measured apart.
    double constr_vio = 0.0, integrality = 0.0;
    KSM_TRY(solution_violations(model, x, 1, &constr_vio, &integrality, 0));
    const double primal = std::max(constr_vio, bound_violation(model, x));
    Env *senv = relaxation_search_env(search);
    if (primal > 10.0 * feas || integrality > 10.0 * senv->pv.IntFeasTol) {
        *kind = 1;
        return 0;
    }
    MipSearch *root = mip_root_search(search);
    if (senv->pv.KEST_PAR_TIGHTENSIMPLEXTOL == 0 || primal <= feas ||
        root->header.presolve_link == nullptr || senv->context.sub_solve_level > 1)
        return 0;
    // Far from the presolved model's rows the point may still violate the
    // user's rows a great deal: map it back and look there.
    Model *root_model = root->header.model;
    Model *user_model = root_model->links.original;
    if (user_model == nullptr) return 0;
    const int32_t nr = root_model->data->num_vars;
    const int32_t nu = user_model->data->num_vars;
    EnvArray<double> mapped;
    KSM_TRY(mapped.reserve(senv, static_cast<int64_t>(nr) + nu + 1));
    double *at_root = mapped.data();
    double *user = at_root + nr;
    KSM_TRY(mip_uncrush_to_root(search, x, at_root));
    KSM_TRY(uncrush_primal(root_model->env, root->header.presolve_link, at_root, user, nu));
    double user_constr = 0.0;
    KSM_TRY(solution_violations(user_model, user, 1, &user_constr, nullptr, 0));
    const double user_primal = std::max(user_constr, bound_violation(user_model, user));
    if (std::max(primal, user_primal) > 1000.0 * feas) *kind = 2;
    return 0;
}

void mip_sample_residuals(Model *lp, double *statistics, double per_solve) {
    double &accumulator = statistics[MIP_STAT_RESIDUAL_ACCUMULATOR];
    const double before = accumulator;
    double after = before + per_solve;
    if (before == 0.0) {
        statistics[MIP_STAT_PRIMAL_RESIDUAL_MAX] = 0.0;
        statistics[MIP_STAT_DUAL_RESIDUAL_MAX] = 0.0;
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
    const int32_t sums[2] = {MIP_STAT_PRIMAL_RESIDUAL_SUM, MIP_STAT_DUAL_RESIDUAL_SUM};
    const int32_t classes[2] = {MIP_STAT_PRIMAL_RESIDUAL_CLASSES,
                                MIP_STAT_DUAL_RESIDUAL_CLASSES};
    const int32_t maxima[2] = {MIP_STAT_PRIMAL_RESIDUAL_MAX, MIP_STAT_DUAL_RESIDUAL_MAX};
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
        if (rc != 0 && rc != ERR_DATA_NOT_AVAILABLE) return rc;
        // An optimal node is cut off only by the bound its solve proves.
        if (rc == 0 && status == KSM_OPTIMAL) KSM_TRY(mip_lp_proven_objective(lp, v, &v));
        if (rc == 0) z = min_sense(lp, v);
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

namespace {

// The relaxation's reduced-cost fixing level stays at most 1 between its
// solves; a solve from a node basis takes the search's level for itself.
void cap_rc_fix(Env *env) {
    if (env->pv.KEST_PAR_RCFIX <= 1) return;
    RunSettings cap = run_settings_keep();
    cap.lp.rc_fix = 1;
    run_settings_apply(env, &cap, nullptr);
}

// The solve of the relaxation by the optimize driver with the given
// method (barrier, concurrent and the other methods beside the simplex).
int solve_by_driver(const RelaxationMethodSolve *c, WorkCounter *work) {
    Model *lp = c->relaxation->lp_model;
    MipSearch *search = c->relaxation->search;
    Env *env = lp->env;
    const int32_t method = c->method;
    RunSettings path = run_settings_keep();
    path.lp.cutoff_pivots = static_cast<int>(c->cutoff_pivots);
    path.job.threads = env->pv.Threads;  // held: the thread limit below is for this solve
    return relaxation_run(env, &path, RELAXATION_RESTORE_PIVOTS_AS_INT, [&] {
        mip_limit_lp_threads(search, lp);
        if ((method == 4 || method == 5) && c->search_env->pv.Method == -1)
            env->context.root_method_hint = search->objective.objective_step == -1e100 ? 2 : 1;
        RunSettings run = run_settings_keep();
        run.pre.presolve = env->pv.KEST_PAR_RELAXPREP >= 0 ? env->pv.KEST_PAR_RELAXPREP
                                                       : env->pv.Presolve;
        run.lp.method = method;
        run.lp.pricing = c->pricing;
        run.lp.concurrent_method = c->concurrent_method;
        return relaxation_run(env, &run, RELAXATION_RESTORE_EXACT, [&] {
            const int rc = model_hooks()->driver.optimize_internal(lp, work);
            if (rc == 0 && !c->uses_node_methods && c->search_env->pv.Method == -1) {
                // Primal simplex won the concurrent root solve: later root
                // re-solves go straight to it.
                int winner = -1;
                if (KSMgetintattr(lp, "ConcurrentWinMethod", &winner) == 0 && winner == 0)
                    c->relaxation->root_method = 0;
            }
            return rc;
        });
    });
}

// The root relaxation through the LP pipeline, whose presolve may make it
// much smaller.
int solve_by_pipeline(const RelaxationMethodSolve *c, WorkCounter *work) {
    Model *lp = c->relaxation->lp_model;
    MipSearch *search = c->relaxation->search;
    Env *env = lp->env;
    RunSettings path = run_settings_keep();
    path.lp.cutoff_pivots = static_cast<int>(c->cutoff_pivots);
    path.job.threads = 1;
    return relaxation_run(env, &path, RELAXATION_RESTORE_PIVOTS_AS_INT, [&] {
        const int prep = env->pv.KEST_PAR_RELAXPREP;
        RunSettings run = run_settings_keep();
        run.pre.presolve = prep > 0 ? prep : env->pv.Presolve;
        run.lp.method = c->method;
        run.lp.pricing = c->pricing;
        run.lp.concurrent_method = c->concurrent_method;
        int rc = relaxation_run(env, &run, RELAXATION_RESTORE_EXACT,
                                [&] { return model_hooks()->driver.lp_optimize(lp, work); });
        if (rc == 0 && lp->status == KSM_UNBOUNDED && is_root_node(c->node) &&
            lp->simplex == nullptr && c->search_env->context.sub_solve_level <= 1 &&
            lazy_constraints_in_use(search) != 0) {
            // The pipeline leaves no ray; the simplex on the model itself
            // gives one, which the lazy rows are checked against.
            // (Quadratic constraints are not outer-approximated in a
            // relaxation yet, the other case that needs the ray.)
            int32_t refused = 0;
            rc = model_is_qp(lp) ? simplex_resolve(lp, c->method, work)
                                 : simplex_solve(lp, c->method, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, work, &refused);
        }
        return rc;
    });
}

// A basis given to the relaxation model itself (and checked by the model
// update) is the start: the optimize driver takes it up, without
// presolve, which would not keep it.
int solve_from_given_basis(const RelaxationMethodSolve *c, WorkCounter *work) {
    Model *lp = c->relaxation->lp_model;
    Env *env = lp->env;
    RunSettings path = run_settings_keep();
    path.lp.cutoff_pivots = static_cast<int>(c->cutoff_pivots);
    path.job.threads = 1;
    return relaxation_run(env, &path, RELAXATION_RESTORE_PIVOTS_AS_INT, [&] {
        RunSettings run = run_settings_keep();
        run.pre.presolve = 0;
        run.lp.method = c->method;
        run.lp.pricing = c->pricing;
        run.lp.concurrent_method = c->concurrent_method;
        return relaxation_run(env, &run, RELAXATION_RESTORE_EXACT, [&] {
            return model_hooks()->driver.optimize_internal(lp, work);
        });
    });
}

// The simplex solve of the relaxation from the node's basis, with the
// columns the simplex fixed by their reduced costs taken up by the node.
int solve_by_simplex(const RelaxationMethodSolve *c, WorkCounter *work) {
    NodeRelaxation *relaxation = c->relaxation;
    MipNode *node = c->node;
    Model *lp = relaxation->lp_model;
    MipSearch *search = relaxation->search;
    Env *env = lp->env;
    RunSettings path = run_settings_keep();
    path.lp.cutoff_pivots = static_cast<int>(c->cutoff_pivots);
    path.job.threads = 1;
    return relaxation_run(env, &path, RELAXATION_RESTORE_PIVOTS_AS_INT, [&] {
        RunSettings run = run_settings_keep();
        run.lp.pricing = c->pricing;
        int rc = relaxation_run(env, &run, RELAXATION_RESTORE_EXACT, [&] {
            RunSettings lend = run_settings_keep();
            lend.lp.rc_fix = c->search_env->pv.KEST_PAR_RCFIX;
            run_settings_apply(env, &lend, nullptr);
            // The simplex fixes integer columns by their reduced costs only
            // with the search's types, lent to the kept workspace for this
            // solve alone.
            const Model *smodel = search->header.model;
            if (lp->simplex != nullptr && smodel != nullptr && smodel->data != nullptr &&
                !model_is_qp(lp) && smodel->data->num_vars == lp->simplex->lp.num_cols)
                lp->simplex->run.rc_col_type = mip_column_types(search);
            const int solved = simplex_from_node(relaxation, node, c->method, 0, work);
            cap_rc_fix(env);
            return solved;
        });
        // Columns the simplex fixed by their reduced costs inside its
        // workspace become the node's bounds.  The workspace keeps the
        // fixed bounds until the next node's bounds are pushed, which
        // compares against the LP's bounds and so reopens them.
        SimplexWork *sw = lp->simplex;
        if (rc == 0 && sw != nullptr && sw->run.rc_fixing != 0 && sw->run.rc_fixed_count != 0)
            rc = node_take_lp_fixings(node, relaxation, work);
        if (sw != nullptr) {
            sw->run.rc_col_type = nullptr;
            sw->run.rc_fixing = 0;
            sw->run.rc_fixed_count = 0;
        }
        return rc;
    });
}

// The solve by the method's path, its status settled for a stop by a
// work limit, and its adaptive and residual statistics recorded.
int solve_and_record(const RelaxationMethodSolve *c, int *budget_hit, WorkCounter *work) {
    NodeRelaxation *relaxation = c->relaxation;
    Model *lp = relaxation->lp_model;
    Env *env = lp->env;
    const ParamValues &pv = env->pv;
    const Env *search_env = c->search_env;
    double *statistics = c->statistics;
    Timer timer{};
    bool budget_lowered = false;
    if (c->adaptive) {
        timer_init_start(&timer, work, 0);
        if (c->budget < 1e100) {
            env_set_work_deadline(env, c->budget, work);
            budget_lowered = true;
        }
    }
    int rc = 0;
    if (c->method >= 2 && c->method <= 7) rc = solve_by_driver(c, work);
    else if (!c->uses_node_methods &&
             root_lp_pipeline(env, lp, relaxation->search->header.model))
        rc = solve_by_pipeline(c, work);
    else if ((holds_given_basis(lp) || holds_given_start(lp)) &&
             !(c->uses_node_methods && lp->simplex != nullptr))
        rc = solve_from_given_basis(c, work);
    else
        rc = solve_by_simplex(c, work);
    relaxation_log_forward_clear(lp);
    bool skip_statistics = false;
    // A solve stopped by a work limit: the search's soft limit ends it as a
    // time limit, unrecorded; the adaptive budget asks for a repeat; any
    // other stop that came back as the value 9 is passed up.
    const bool stopped = rc == KSM_TIME_LIMIT || (rc == 0 && lp->status == KSM_TIME_LIMIT);
    if (rc == ERR_Q_NOT_PSD) {
        lp->status = KSM_NUMERIC;
        rc = 0;
    } else if (stopped && work->work >= pv.KEST_PAR_VTIMESOFTLIMIT) {
        lp->status = KSM_TIME_LIMIT;
        rc = 0;
        skip_statistics = true;
    } else if (stopped && budget_lowered && work->work >= pv.KEST_PAR_VTIMELIMIT) {
        lp->status = KSM_TIME_LIMIT;
        rc = 0;
        *budget_hit = 1;
    }
    if (rc == 0 && c->adaptive && !skip_statistics && statistics != nullptr) {
        double iterations = 0.0;
        read_count(lp, "IterCount", 0, &iterations);
        const double spent = timer_stop(&timer, work);
        statistics[MIP_STAT_ADAPTIVE_COUNT + c->slot] += 1.0;
        statistics[MIP_STAT_ADAPTIVE_ITERATIONS + c->slot] += iterations;
        statistics[MIP_STAT_ADAPTIVE_WORK + c->slot] += *budget_hit ? 2.0 * spent : spent;
    }
    if (rc == 0 && statistics != nullptr && search_env->context.sub_solve_level == 0 &&
        lp->status != KSM_INFEASIBLE && lp->status != KSM_CUTOFF &&
        search_env->pv.KEST_PAR_TREERESIDUALS > 0) {
        mip_sample_residuals(lp, statistics, search_env->pv.KEST_PAR_TREERESIDUALS);
    }
    return rc;
}

}  // namespace

int mip_lp_solve_with_method(const RelaxationMethodSolve *call, double *applied_cutoff,
                             int *budget_hit, WorkCounter *work) {
    WorkCounter local_work{};
    if (work == nullptr) {
        work_counter_init(&local_work, 1);
        work = &local_work;
    }
    NodeRelaxation *relaxation = call->relaxation;
    Model *lp = relaxation->lp_model;
    MipSearch *search = relaxation->search;
    Env *env = lp->env;
    const double saved_lp_cutoff = env->context.lp_cutoff;
    *applied_cutoff = NO_APPLIED_CUTOFF;
    *budget_hit = 0;
    cap_rc_fix(env);
    // The cutoff and the work deadline are held for this solve: the
    // target-gap cutoff at the root and the adaptive budget's deadline
    // hold for it alone.
    RunSettings limits = run_settings_keep();
    limits.limit.cutoff = env->pv.Cutoff;
    limits.limit.vtime_limit = env->pv.KEST_PAR_VTIMELIMIT;
    if (is_root_node(call->node) && mip_pool_best_obj(search) < 1e100) {
        const double gap_cutoff =
            mip_gap_cutoff_from(call->search_env, mip_cutoff_objective(search, 1));
        if (gap_cutoff < 1e100) {
            if (gap_cutoff < limits.limit.cutoff) limits.limit.cutoff = gap_cutoff;
            if (gap_cutoff < env->context.lp_cutoff) env->context.lp_cutoff = gap_cutoff;
            *applied_cutoff = gap_cutoff;
        }
    }
    const int rc = relaxation_run(env, &limits, RELAXATION_RESTORE_EXACT,
                                  [&] { return solve_and_record(call, budget_hit, work); });
    env->context.lp_cutoff = saved_lp_cutoff;
    return rc;
}

namespace {

// The homogeneous barrier re-solve of a relaxation whose barrier solve
// ended in numerical trouble, sub-optimal, or infeasible-or-unbounded with
// SOS or quadratic constraints while presolve ran.
bool barrier_fallback_wanted(const Env *lp_env, const Model *lp, const Model *search_model) {
    const int32_t st = lp->status;
    if ((st == KSM_NUMERIC || st == KSM_SUBOPTIMAL) && lp_env->context.careful_barrier == 0)
        return true;
    const ModelData *d = search_model->data;
    return st == KSM_INF_OR_UNBD && (d->num_sos > 0 || d->num_qconstrs > 0) &&
           lp_env->pv.Presolve != 0;
}

int barrier_fallback(MipSearch *search, Model *lp, int32_t method, int32_t concurrent,
                     WorkCounter *work) {
    Env *env = lp->env;
    RunSettings run = run_settings_keep();
    run.job.threads = env->pv.Threads;  // held: the thread limit below is for this solve
    run.lp.bar_homogeneous = 1;
    run.lp.method = method;
    run.lp.concurrent_method = concurrent;
    run.pre.presolve = lp->status == KSM_INF_OR_UNBD ? 0 : 1;
    return relaxation_run(env, &run, RELAXATION_RESTORE_EXACT, [&] {
        mip_limit_lp_threads(search, lp);
        env->context.careful_barrier = 1;
        int rc = model_hooks()->driver.optimize_internal(lp, work);
        if (rc == ERR_Q_NOT_PSD) {
            lp->status = KSM_NUMERIC;
            rc = 0;
        }
        env->context.careful_barrier = 0;
        return rc;
    });
}

// Whether the relaxation's status after a root solve calls for the repair
// of numerical trouble.
int numeric_trouble(MipSearch *search, Model *lp, const NodeLpData *data, bool at_root,
                    const Env *senv, WorkCounter *work, bool *trouble) {
    *trouble = false;
    const int32_t st = data->status;
    if ((st == KSM_NUMERIC || st == KSM_SUBOPTIMAL) &&
        (search->root.root_lp_status == KSM_OPTIMAL || at_root)) {
        *trouble = true;
        return 0;
    }
    if (!at_root || senv->context.sub_solve_level > 1) return 0;
    if (st != KSM_INFEASIBLE && st != KSM_INF_OR_UNBD && st != KSM_UNBOUNDED) return 0;
    if (lp->simplex == nullptr) return 0;
    // Only an end the iterations found, not the bounds of a single column,
    // can be an artefact of an ill-conditioned basis.
    SimplexWorkspaceState state{};
    model_hooks()->simplex.workspace_state(lp->simplex, &state);
    if (state.infeasible_var >= 0 || state.unbounded_var >= 0) return 0;
    double kappa = 0.0;
    const int rc = basis_kappa_dispatch(lp, &kappa, work);
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    KSM_TRY(rc);
    *trouble = kappa > 1e12;
    return 0;
}

// The re-solve after numerical trouble: the other simplex from the node's
// basis when it has no dual norms, else the LP pipeline from scratch (not
// for a barrier or PDHG solve without crossover).  *resolved is set when
// a re-solve ran.
int numeric_resolve(NodeRelaxation *relaxation, MipNode *node, int32_t method,
                    int32_t concurrent, WorkCounter *work, bool *resolved) {
    *resolved = false;
    Model *lp = relaxation->lp_model;
    Env *env = lp->env;
    MipNodeRecord *record = node->record;
    const bool pure_qcp = model_is_pure_qcp(lp);
    if (!record->packed_basis.empty() && !pure_qcp)
        KSM_TRY(mip_node_unpack_basis(node, lp->data->num_constrs, work));
    if (!record->basis.empty() && record->dual_norms.empty() && !pure_qcp) {
        const int32_t other = relaxation->node_method == 0 ? 1 : 0;
        RunSettings run = run_settings_keep();
        run.job.threads = env->pv.Threads;  // held: the thread limit below is for this solve
        KSM_TRY(relaxation_run(env, &run, RELAXATION_RESTORE_EXACT, [&] {
            mip_limit_lp_threads(relaxation->search, lp);
            return simplex_from_node(relaxation, node, other, 1, work);
        }));
        *resolved = true;
        return 0;
    }
    if (pure_qcp || ((method == 2 || method == 6) && !model_crossover_follows(lp))) return 0;
    model_hooks()->simplex.workspace_free(&lp->simplex);
    RunSettings run = run_settings_keep();
    run.job.threads = 1;
    run.lp.method = method >= 3 ? 1 : method;
    run.lp.concurrent_method = concurrent;
    run.pre.presolve = env->pv.KEST_PAR_RELAXPREP >= 0 ? env->pv.KEST_PAR_RELAXPREP : 1;
    KSM_TRY(relaxation_run(env, &run, RELAXATION_RESTORE_EXACT, [&] {
        const int rc = model_hooks()->driver.lp_optimize(lp, work);
        if (rc != ERR_Q_NOT_PSD) return rc;
        lp->status = KSM_NUMERIC;
        return 0;
    }));
    *resolved = true;
    return 0;
}

// Whether the unscaled check applies to the node's optimal solution.
bool unscaled_check_applies(const Model *lp, const NodeLpData *data) {
    if (data->status != KSM_OPTIMAL || data->fractional_count != 0 ||
        data->violated_sos_count > 0 || data->violated_bilinear_count > 0 ||
        data->violated_nlfunc_count > 0)
        return false;
    const SimplexWork *w = lp->simplex;
    if (w == nullptr || w->pricing.exact_norm > 0) return false;
    const ParamValues &pv = lp->env->pv;
    if (pv.KEST_PAR_UNSCALEDVIO == 0 || pv.ScaleFlag == 0) return false;
    if (model_is_qp(lp)) return lp->data->scaling.row_scale != nullptr;
    return w->lp.col_scale != nullptr;
}

// Whether the node's simplex solve ended optimal on the scaled data only
// (its point or reduced costs miss the tolerances in the model's units),
// so that a re-solve on the unscaled data with tightened tolerances may
// settle it.  The relaxation's own KEST_PAR_UNSCALEDVIO is 0 by default
// (no unscaled check of every optimal node), which must not leave such a
// node unsettled; only the user's KEST_PAR_UNSCALEDVIO 0 on the search
// asks for no unscaled re-solve.
bool scaled_only_optimum(const Env *search_env, const Model *lp, const NodeLpData *data) {
    if (data->status != KSM_SUBOPTIMAL || lp->simplex == nullptr || model_is_qp(lp))
        return false;
    return search_env->pv.KEST_PAR_UNSCALEDVIO != 0;
}

// The re-solve of the relaxation on its unscaled data from the node's
// basis; with tighten the tolerances become a hundredth (at least 1e-9).
int unscaled_resolve(NodeRelaxation *relaxation, MipNode *node, int tighten, WorkCounter *work) {
    Model *lp = relaxation->lp_model;
    Env *env = lp->env;
    const double feas = env->pv.FeasibilityTol;
    const double opt = env->pv.OptimalityTol;
    RunSettings run = run_settings_keep();
    run.lp.scale_flag = 0;
    run.limit.feasibility_tol = tighten ? std::max(1e-9, 0.01 * feas) : feas;
    run.limit.optimality_tol = tighten ? std::max(1e-9, 0.01 * opt) : opt;
    run.job.threads = 1;
    return relaxation_run(env, &run, RELAXATION_RESTORE_EXACT, [&] {
        model_unscale(lp, 1);
        return simplex_from_node(relaxation, node, env->pv.Method == 0 ? 0 : 1, 1, work);
    });
}

// The scaling back on a relaxation that an unscaled re-solve of an
// earlier node left unscaled.  On the unscaled data the absolute
// tolerances do not fit rows of large coefficients: a row dual of 1e-7
// of the wrong sign passes the optimality tolerance, and on a right-hand
// side of 1e10 it puts the objective far above the relaxation's optimum,
// so that a node would be pruned by a bound it does not have.  The
// simplex workspace built on the unscaled data goes; the node's basis
// arrays give the warm start.
int rescale_after_unscaled_resolve(Model *lp) {
    ModelData *d = lp->data;
    if (d == nullptr || d->scaling.col_scale != nullptr || d->scaling.saved == nullptr ||
        lp->env->pv.ScaleFlag == 0 || lp->dual_data != nullptr || model_is_qp(lp))
        return 0;
    model_hooks()->simplex.workspace_free(&lp->simplex);
    return model_scale(lp, -1);
}

// The first solve of the node's relaxation with the chosen method (or the
// adaptive choice between dual and primal simplex), repeated without a
// budget when the budget of a primal trial stopped it.
int first_solve(const NodeLpSolve *c, int32_t *method, int32_t concurrent, int32_t uses_node,
                int *adaptive_local, double *applied, WorkCounter *work) {
    MipNode *node = *c->node_ref;
    NodeRelaxation *relaxation = c->relaxation;
    MipSearch *search = node->record->search;
    MipSearch *root_search = mip_root_search(search);
    Env *lenv = relaxation->lp_model->env;
    Env *senv = relaxation_search_env(search);
    int32_t slot = *method == 0 ? 2 : 0;
    int32_t pricing = lenv->pv.SimplexPricing;
    const int32_t chosen_method = *method;
    const int32_t chosen_pricing = pricing;
    double budget = 1e100;
    int32_t plain = -1;
    const bool adapt = *adaptive_local && (*method == 0 || *method == 1) && pricing == -1 &&
                       c->statistics != nullptr;
    if (adapt) {
        const NodeQueue *queue = root_search->parts.node_queue;
        const int near_root =
            queue != nullptr && queue->best_bound - search->root.root_lp_first <= 1e-10;
        mip_adaptive_choice(c->statistics, slot, senv->pv.NodeMethod, near_root, &slot, &plain,
                            &budget);
        mip_adaptive_slot_method(slot, method, &pricing);
    }
    const double pivots =
        c->use_cutoff_pivots
            ? (lenv->pv.KEST_PAR_CUTOFFPIVOTS < 0 ? 5.0 : lenv->pv.KEST_PAR_CUTOFFPIVOTS)
            : 0.0;
    RelaxationMethodSolve call{senv,    node,       relaxation, c->statistics, uses_node, slot,
                               *method, concurrent, pricing,    pivots,        adapt,     budget};
    int budget_hit = 0;
    KSM_TRY(mip_lp_solve_with_method(&call, applied, &budget_hit, work));
    if (!budget_hit) return 0;
    // The primal trial ran out of its budget: solve again at once, without
    // a budget and without recording, with the slot of the best plain
    // average, or without one as chosen before the adaptive choice, which
    // is then switched off.
    if (plain >= 0) {
        mip_adaptive_slot_method(plain, method, &pricing);
    } else {
        *method = chosen_method;
        pricing = chosen_pricing;
        *adaptive_local = 0;
    }
    call.slot = plain >= 0 ? plain : slot;
    call.method = *method;
    call.pricing = pricing;
    call.adaptive = 0;
    call.budget = 1e100;
    return mip_lp_solve_with_method(&call, applied, &budget_hit, work);
}

// The steps after an optimal solve of the node's relaxation: its result
// read, the best bound raised at the root, and (unless the solve was a
// re-solve on the unscaled data or the search stops) the push of the
// point to bounds, the root's candidate improvement, callback and cut
// round, and the degenerate moves.  *d is cleared when the search stops;
// *applied is cleared when the steps change the LP.
int after_optimal_solve(const NodeLpSolve *c, NodeLpData *data, bool resolved_unscaled, int *d,
                        double *applied, WorkCounter *work) {
    MipNode *node = *c->node_ref;
    NodeRelaxation *relaxation = c->relaxation;
    const int raise_bound = c->raise_bound;
    const int cut_round = c->cut_round;
    Timer *timers = c->timers;
    double *statistics = c->statistics;
    MipNodeRecord *record = node->record;
    MipSearch *search = record->search;
    MipSearch *root_search = mip_root_search(search);
    Model *lp = relaxation->lp_model;
    Env *senv = relaxation_search_env(search);
    const bool at_root = is_root_node(node);
    KSM_TRY(mip_read_relaxation_result(lp, node, work));
    record->lower_bound = std::max(record->lower_bound, record->lp_objective);
    if (raise_bound && at_root) mip_raise_best_bound(search, record->lower_bound);
    if (at_root) search->root.root_fractional = data->fractional_count;
    if (cut_round >= 0) KSM_TRY(mip_root_norel_trigger(node, lp, timers, work));
    const int32_t go_on = mip_check_status(search, work);
    if (go_on != 1 || resolved_unscaled) {
        if (go_on != 1) *d = 0;
        return 0;
    }
    if (data->fractional_count <= 0 || model_is_qp(lp) || !lp_has_basis(lp)) return 0;
    *applied = NO_APPLIED_CUTOFF;
    if (lp->simplex == nullptr || lp->simplex->pricing.exact_norm <= 0) {
        if (timers != nullptr) timer_start(&timers[MIP_TIMER_DEGENERATE_PUSH], work);
        const int rc = degenerate_push_to_bounds(node, relaxation, work);
        if (timers != nullptr) timer_stop(&timers[MIP_TIMER_DEGENERATE_PUSH], work);
        KSM_TRY(rc);
    }
    if (at_root) {
        if (root_search->header.in_parallel_phase == 0 &&
            search->objective.objective_step < 0 && *d != 0)
            KSM_TRY(relaxation_helper_improve_candidate(search, node, relaxation, work));
        if (raise_bound) {
            mip_raise_best_bound(search, record->lower_bound);
            KSM_TRY(invoke_user_callback(senv, search, CB_WHERE_MIP, nullptr, work));
        }
        const int32_t after = mip_check_status(search, work);
        if (after == 1 && *d != 0 && cut_round >= 0 &&
            search->settings.cuts.gomory_passes == -3) {
            int32_t added = 0;
            if (timers != nullptr) timer_start(&timers[MIP_TIMER_CUT_LOOP], work);
            CutStats cut_stats = cut_stats_of_block(statistics);
            const int rc = cut_loop(node, relaxation, nullptr, cut_round, &added, c->cut_timers,
                                    statistics != nullptr ? &cut_stats : nullptr, work);
            if (timers != nullptr) timer_stop(&timers[MIP_TIMER_CUT_LOOP], work);
            KSM_TRY(rc);
        }
        if (after != 1) *d = 0;
        if (search->stats[MIP_STAT_DEGENERATE_MOVES] < 2) {
            if (timers != nullptr) timer_start(&timers[MIP_TIMER_DEGENERATE_PUSH], work);
            const int rc = ::degenerate_moves(node, c->worker, relaxation, *d, work);
            if (timers != nullptr) timer_stop(&timers[MIP_TIMER_DEGENERATE_PUSH], work);
            KSM_TRY(rc);
        }
    } else if (search->stats[MIP_STAT_DEGENERATE_MOVES] < 2 &&
               data->fractional_count > 2 * int64_t(search->root.root_fractional) + 10 &&
               record->lp_objective - search->root.root_lp_last <= 1e-10 &&
               record->depth % 10 == 0) {
        if (timers != nullptr) timer_start(&timers[MIP_TIMER_DEGENERATE_PUSH], work);
        const int rc = ::degenerate_moves(node, c->worker, relaxation, *d, work);
        if (timers != nullptr) timer_stop(&timers[MIP_TIMER_DEGENERATE_PUSH], work);
        KSM_TRY(rc);
    }
    if (lp->status == KSM_NUMERIC) KSM_TRY(mip_lp_read_status(lp, search, node, data, *applied));
    return 0;
}

// The first solve of the root relaxation done: its iterations, work and
// objective recorded and the root relaxation line written.
int record_root_solve(MipSearch *search, Model *lp, const NodeLpData *data, Timer *root_timer,
                      WorkCounter *work) {
    const Env *senv = relaxation_search_env(search);
    MipSearch *root_search = mip_root_search(search);
    if (senv->pv.KEST_PAR_PRESYMMPASSES < 1) search->settings.strategy.presymm_passes = 0;
    const double spent = timer_stop(root_timer, work);
    search->root.root_lp_iterations = data->simplex_iterations;
    search->root.root_work_per_node = spent;
    search->root.root_lp_solved_work = mip_timer_sum(search, -1, work);
    if (data->status == KSM_OPTIMAL) {
        double v = 0.0;
        KSM_TRY(KSMgetdblattr(lp, "ObjVal", &v));
        search->root.root_lp_first = min_sense(lp, v);
    }
    print_root_line(search, data->status, root_timer, work);
    search->log.last_log_time = timer_seconds(&root_search->timing.run_timer, work);
    search->log.force_next_line = 0;
    return 0;
}

// The relaxation's environment for the node's solves: the search's
// background job deadline at the root, the node's basis unpacked, the
// root's progress forwarded to the search's log (root_first: the root's
// first solve), the output silenced and the crossover warnings written.
int prepare_lp_env(const NodeLpSolve *c, bool root_first, WorkCounter *work) {
    MipNode *node = *c->node_ref;
    NodeRelaxation *relaxation = c->relaxation;
    MipNodeRecord *record = node->record;
    MipSearch *search = record->search;
    MipSearch *root_search = mip_root_search(search);
    Model *lp = relaxation->lp_model;
    Env *lenv = lp->env;
    Env *senv = relaxation_search_env(search);
    const bool at_root = is_root_node(node);
    // A background job running beside a top-level search stops the root
    // relaxation where it stops the search.
    if (at_root && senv->context.sub_solve_level == 0 && senv->stop.work_deadline_ptr != nullptr)
        lenv->stop.work_deadline_ptr = senv->stop.work_deadline_ptr;
    if (!record->packed_basis.empty() && !model_is_pure_qcp(lp) &&
        !(lp_has_basis(lp) && holds_node_basis(relaxation, node)))
        KSM_TRY(mip_node_unpack_basis(node, lp->data->num_constrs, work));
    // The root relaxation's progress reaches the search's log while the
    // relaxation's own output is off, with objectives in the user's sense.
    if (root_first && lenv->pv.OutputFlag == 0 && lenv->context.concurrent_role != 2 &&
        (root_search == search || (root_search->root.root_lp_iterations < 0 &&
                                   root_search->log.header_printed == 0))) {
        // The sign that turns the relaxation's objective into the user's:
        // -1 when the user's model and the relaxation differ in sense.
        const Model *user = root_search->header.model;
        if (user->links.original != nullptr) user = user->links.original;
        const int32_t sign = (user->data->model_sense < 0) == (lp->data->model_sense < 0) ? 1 : -1;
        KSM_TRY(relaxation_log_forward_install(lp, senv, sign));
    }
    if (lenv->pv.OutputFlag == 0 && lenv->context.root_relaxation_sense == 0) {
        // Below the public range: the relaxation writes no line anywhere.
        RunSettings silent = run_settings_keep();
        silent.job.output_flag = -1;
        run_settings_apply(lenv, &silent, nullptr);
    }
    mip_relaxation_crossover_warnings(lenv, relaxation->root_method, relaxation->node_method);

    return 0;
}

// The node read from the status of its relaxation: the steps after an
// optimal solve, the bound of an infeasible or cut-off node, the ray of an
// unbounded one, the root's trigger of the search without a relaxation
// (cut_round >= 0) and the status check after a stopped or doubtful one.
int settle_status(const NodeLpSolve *c, NodeLpData *data, int32_t method, bool resolved_unscaled,
                  int *d, double *applied, WorkCounter *work) {
    MipNode *node = *c->node_ref;
    NodeRelaxation *relaxation = c->relaxation;
    const int cut_round = c->cut_round;
    Timer *timers = c->timers;
    MipNodeRecord *record = node->record;
    MipSearch *search = record->search;
    Model *lp = relaxation->lp_model;
    Env *senv = relaxation_search_env(search);
    Model *model = search->header.model;
switch (data->status) {
case KSM_OPTIMAL:
    KSM_TRY(after_optimal_solve(c, data, resolved_unscaled, d, applied, work));
    break;
case KSM_INFEASIBLE:
case KSM_CUTOFF: {
    if (data->status == KSM_CUTOFF)
        KSM_TRY(mip_node_cutoff_duals(relaxation, record));
    const double bound = mip_lp_infeasible_bound(mip_incumbent_obj(search));
    record->lp_objective = bound;
    record->lower_bound = bound;
    break;
}
case KSM_UNBOUNDED:
    record->lp_objective = -1e100;
    if (senv->context.sub_solve_level <= 1 &&
        (senv->pv.LazyConstraints != 0 || has_special_rows(model)))
        KSM_TRY(mip_lp_read_unbounded_ray(lp, data));
    if (cut_round >= 0) {
        KSM_TRY(mip_root_norel_trigger(node, lp, timers, work));
        mip_check_status(search, work);
    }
    break;
case KSM_TIME_LIMIT:
    KSM_TRY(mip_lp_read_basis_norms(senv, record, lp, work));
    if (cut_round >= 0) KSM_TRY(mip_root_norel_trigger(node, lp, timers, work));
    mip_check_status(search, work);
    break;
case KSM_NUMERIC:
case KSM_SUBOPTIMAL:
    if (method == 2) KSM_TRY(mip_solve_fixed_relaxation(lp, node, work));
    if (cut_round >= 0) KSM_TRY(mip_root_norel_trigger(node, lp, timers, work));
    mip_check_status(search, work);
    break;
case KSM_MEM_LIMIT: limits_mark_soft_mem(senv); break;
default: break;
}
    return 0;
}

// The node's solves and the classification of their result, inside the
// settings mip_solve_relaxation holds for the node.
int solve_node_lp(const NodeLpSolve *c, WorkCounter *work) {
    MipNode *node = *c->node_ref;
    NodeRelaxation *relaxation = c->relaxation;
    int *adaptive = c->adaptive;
    MipNodeRecord *record = node->record;
    MipSearch *search = record->search;
    MipSearch *root_search = mip_root_search(search);
    Model *lp = relaxation->lp_model;
    Env *lenv = lp->env;
    Env *senv = relaxation_search_env(search);
    Model *model = search->header.model;
    const bool at_root = is_root_node(node);
    int rc = 0;
    int adaptive_local = adaptive != nullptr ? *adaptive : 0;
    int32_t method = 1;
    int32_t concurrent = -1;
    int32_t uses_node = 0;
    double applied = NO_APPLIED_CUTOFF;
    Timer root_timer{};
    bool root_first = false;
    bool resolved_unscaled = false;
    NodeLpData *data = nullptr;
    int d = c->degenerate_moves;
    if (d >= 0 && search->restarts.restart_level != 0) d = 0;
    if (senv->context.sub_solve_level != 0 || relaxation_in_helper_search(search))
        adaptive_local = 0;

    KSM_TRY_GOTO(model_update_apply(lp));
    KSM_TRY_GOTO(mip_relaxation_add_cut_rows(search, relaxation, 1));
    if (relaxation->node_method != METHOD_PDHG) KSM_TRY_GOTO(rescale_after_unscaled_resolve(lp));
    mip_lp_lower_cutoff(relaxation, mip_incumbent_obj(search));
    // The first-order method runs on the model's own data: a scaling that
    // an earlier simplex solve left in the model is undone.
    if (relaxation->node_method == METHOD_PDHG) model_unscale(lp, 0);
    // A node solved to optimality before (a re-solve after cuts or bound
    // changes) gives PDHG its solution as the start, when the search asks
    // for such warm starts.
    if (relaxation->node_method == METHOD_PDHG && senv->context.pdhg_node_warm_start != 0 &&
        record->lp_data != nullptr && record->lp_data->x != nullptr &&
        record->lp_data->status == KSM_OPTIMAL)
        KSM_TRY_GOTO(mip_lp_set_pdhg_start(record->lp_data->x, record->lp_data->duals,
                                           record->lp_data->row_count, lp));

    KSM_TRY_GOTO(mip_node_set_lifecycle(senv, node, nullptr, NODE_LEVEL_READY));
    data = record->lp_data;
    if (data == nullptr) KSM_TRY_GOTO(ERR_NULL_ARGUMENT);
    mip_node_reset_lp_data(senv, node);

    if (at_root && search->root.root_lp_iterations < 0) {
        timer_init_start(&root_timer, work, 1);
        root_first = true;
    }
    KSM_TRY_GOTO(prepare_lp_env(c, root_first, work));
    mip_relaxation_method(node, relaxation, &method, &concurrent, &uses_node, &adaptive_local);
    KSM_TRY_GOTO(first_solve(c, &method, concurrent, uses_node, &adaptive_local, &applied, work));

    for (;;) {
        // A solve that a background job stopped by a limit reports no
        // iterations of its own.
        if (!((lp->status == KSM_TIME_LIMIT || lp->status == KSM_WORK_LIMIT) &&
              (root_search->parts.background_jobs[0] != nullptr ||
               root_search->parts.background_jobs[1] != nullptr)))
            KSM_TRY_GOTO(add_iterations(lp, data));
        if (method == 2 && !resolved_unscaled && barrier_fallback_wanted(lenv, lp, model)) {
            KSM_TRY_GOTO(barrier_fallback(search, lp, method, concurrent, work));
            KSM_TRY_GOTO(add_iterations(lp, data));
            // A quadratically constrained root still in numerical trouble
            // goes on to the repair below; it is not switched to outer
            // approximation here.
        }
        KSM_TRY_GOTO(mip_lp_read_status(lp, search, node, data, applied));

        bool trouble = false;
        KSM_TRY_GOTO(numeric_trouble(search, lp, data, at_root, senv, work, &trouble));
        if (trouble) {
            if (senv->pv.KEST_PAR_FEASHELPER == -2 || relaxation_in_helper_search(search)) {
                // A background job or a helper does not repair numerical
                // trouble: its root search ends sub-optimal.
                root_search->header.status = KSM_SUBOPTIMAL;
                record->state = NODE_POSTPONED;
                if (adaptive != nullptr) *adaptive = adaptive_local;
                goto cleanup;
            }
            applied = NO_APPLIED_CUTOFF;
            if (at_root && search->header.status == KSM_UNBOUNDED) search->header.status = 1;
            bool resolved = false;
            KSM_TRY_GOTO(
                numeric_resolve(relaxation, node, method, concurrent, work, &resolved));
            if (resolved) {
                KSM_TRY_GOTO(add_iterations(lp, data));
                KSM_TRY_GOTO(mip_lp_read_status(lp, search, node, data, applied));
            }
        }

        if (root_first && !resolved_unscaled)
            KSM_TRY_GOTO(record_root_solve(search, lp, data, &root_timer, work));

        relaxation->loaded_marks[1] = node->number;
        // The proof of an infeasible node may solve its LP again; when that
        // solve ends with another status the node is read from it rather
        // than pruned on a doubtful infeasibility.
        if (data->status == KSM_INFEASIBLE && !at_root) {
            const int32_t solved_status = lp->status;
            KSM_TRY_GOTO(mip_node_infeasibility_proof(relaxation, node, work));
            if (lp->status != solved_status)
                KSM_TRY_GOTO(mip_lp_read_status(lp, search, node, data, applied));
        }
        KSM_TRY_GOTO(settle_status(c, data, method, resolved_unscaled, &d, &applied, work));
        record->heap_key = record->lower_bound;
        if (!resolved_unscaled && scaled_only_optimum(senv, lp, data)) {
            // The repair above left the solve optimal on the scaled data
            // only: its objective bounds nothing and its point may be
            // infeasible, so the node would be postponed.  Solved on the
            // unscaled data with tightened tolerances it usually settles.
            KSM_TRY_GOTO(unscaled_resolve(relaxation, node, 1, work));
            resolved_unscaled = true;
            continue;
        }
        if (resolved_unscaled || !unscaled_check_applies(lp, data) || data->x == nullptr) break;
        int kind = 0;
        KSM_TRY_GOTO(mip_unscaled_check_kind(search, lp, data->x, &kind));
        if (kind == 0) break;
        KSM_TRY_GOTO(unscaled_resolve(relaxation, node, kind == 2, work));
        resolved_unscaled = true;
    }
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
    relaxation_log_forward_clear(lp);
    return rc;
}

}  // namespace

int mip_solve_relaxation(const NodeLpSolve *solve, WorkCounter *work) {
    if (solve == nullptr || solve->node_ref == nullptr || *solve->node_ref == nullptr ||
        solve->relaxation == nullptr || solve->relaxation->lp_model == nullptr)
        return ERR_NULL_ARGUMENT;
    MipNode **node_ref = solve->node_ref;
    NodeRelaxation *relaxation = solve->relaxation;
    Timer *timers = solve->timers;
    WorkCounter local_work{};
    if (work == nullptr) {
        work_counter_init(&local_work, 1);
        work = &local_work;
    }
    Env *lenv = relaxation->lp_model->env;
    Env *senv = relaxation_search_env((*node_ref)->record->search);
    const Model *model = (*node_ref)->record->search->header.model;
    // The unscaled check of the root and the warm start from the kept
    // basis for the node's solves; the method, presolve, pricing, pivots
    // and threads the solves below change are held for the node.
    const ParamValues &lpv = lenv->pv;
    RunSettings run = run_settings_keep();
    run.lp.method = lpv.Method;
    run.lp.concurrent_method = lpv.ConcurrentMethod;
    run.pre.presolve = lpv.Presolve;
    run.lp.bar_homogeneous = lpv.BarHomogeneous;
    run.lp.cutoff_pivots = lpv.KEST_PAR_CUTOFFPIVOTS;
    run.job.threads = lpv.Threads;
    run.lp.warm_basis = 3;
    run.lp.pricing = lpv.SimplexPricing;
    run.lp.unscaled_vio =
        mip_root_unscaled_vio(senv, model, is_root_node(*node_ref), lpv.KEST_PAR_UNSCALEDVIO);
    double *const saved_preemption = lenv->stop.work_deadline_ptr;
    const int rc = relaxation_run(lenv, &run, RELAXATION_RESTORE_PIVOTS_AS_INT, [&] {
        if (timers != nullptr) timer_start(&timers[MIP_TIMER_NODE_LP], work);
        return solve_node_lp(solve, work);
    });
    lenv->stop.work_deadline_ptr = saved_preemption;
    if (timers != nullptr) timer_stop(&timers[MIP_TIMER_NODE_LP], work);
    return rc;
}
