// The presolved path of the LP pipeline (lp_presolved_solve.h).
#include "optimize/lp_presolved_solve.h"

#include <cmath>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/solution.h"
#include "optimize/lp_driver.h"
#include "optimize/lp_nobasis.h"
#include "optimize/lp_presolve_step.h"
#include "presolve/dependent/dependent_rows.h"
#include "presolve/driver/presolve_lp.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/method_values.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double INF_VALUE = 1e100;

void drop_presolve(Model *model) {
    model_destroy(&model->presolve_link.presolved);
    reduction_log_free(model->env, &model->presolve_link);
}

void drop_all(Model *model) {
    drop_presolve(model);
    model_data_free(model->env, &model->dual_data);
}

bool infeasible_or_unbounded(int s) { return s >= KSM_INFEASIBLE && s <= KSM_UNBOUNDED; }

// The statuses of a solve that a limit stopped: iterations, time,
// interrupt, a sub-optimal stop, work and memory.
bool limit_status(int s) {
    return s == KSM_ITERATION_LIMIT || s == KSM_TIME_LIMIT || s == KSM_INTERRUPTED ||
           s == KSM_SUBOPTIMAL || s == KSM_WORK_LIMIT || s == KSM_MEM_LIMIT;
}

// Iterations of the last solve of m: its workspace's total, else its
// SolutionInfo's count.
double solve_iterations(const Model *m) {
    if (m->simplex != nullptr) return m->simplex->stats.prior_iterations + m->simplex->stats.iterations;
    return m->solution_info != nullptr ? m->solution_info->iter_count : 0.0;
}

// Whether a status proved on the way (by presolve or by the solve of the
// presolved model) gives way to a solve of the original without presolve:
// InfUnbdInfo asks for a certificate of the original, a huge-bound
// threshold may have made a bounded model look unbounded, and lazy
// constraints may cut off an unbounded direction.  A cutoff of a model
// presolved with dual reductions stands only when the objective is bounded
// over the bounds: those reductions keep an optimum of the model, but may
// bound a model that has none, whose presolved optimum then says nothing.
bool solve_original_instead(Model *model, int s, const LpPresolveEntry *entry) {
    const ParamValues &pv = model->env->pv;
    if (s == KSM_CUTOFF)
        return pv.DualReductions != 0 && lp_objective_bounded_by_bounds(model) == 0;
    if (pv.InfUnbdInfo == 1 && infeasible_or_unbounded(s)) return true;
    if ((s == KSM_INF_OR_UNBD || s == KSM_UNBOUNDED) && entry->pre_inf_bound == INF_VALUE &&
        pv.KEST_PAR_INFBOUND > pv.KEST_PAR_PREINFBND && lp_objective_bounded_by_bounds(model))
        return true;
    return (s == KSM_INF_OR_UNBD || s == KSM_UNBOUNDED) && pv.LazyConstraints == 1;
}

// A decided status without a solution: objective and bound at infinity.
void set_decided_status(Model *model, int s, double bound) {
    model->status = s;
    SolutionInfo *info = model->solution_info;
    if (info != nullptr) {
        const double sense = model->data->model_sense;
        info->obj_val = sense * INF_VALUE;
        info->obj_bound = bound;
        info->iter_count = 0.0;
    }
    attr_bind_solution_info(model);
}

// The simplex for the final solve from a recovered point: the dual simplex
// when the point is primal infeasible but dual feasible, else the primal.
int final_method(const Model *model, const ModelData *d, const int32_t *status, const double *x,
                 const double *dj) {
    const ParamValues &pv = model->env->pv;
    double primal = 0.0, dual = 0.0;
    for (int32_t j = 0; j < d->num_vars; j++) {
        if (x[j] < d->lin.lb[j]) primal = std::fmax(primal, d->lin.lb[j] - x[j]);
        if (x[j] > d->lin.ub[j]) primal = std::fmax(primal, x[j] - d->lin.ub[j]);
        const int32_t s = status[j];
        if (s == -1 && dj[j] < 0.0) dual = std::fmax(dual, -dj[j]);
        if (s == -2 && dj[j] > 0.0) dual = std::fmax(dual, dj[j]);
        if (s == -3) dual = std::fmax(dual, std::fabs(dj[j]));
    }
    return primal > pv.FeasibilityTol && dual <= pv.OptimalityTol ? 1 : 0;
}

// Logs the shape of the presolved model.
void log_presolved(Model *model, const Model *pre) {
    Env *env = model->env;
    const char *label =
        env->context.root_relaxation_sense != 0 ? "Root relaxation presolve" : "Presolve";
    const ModelData *pd = pre->data;
    log_printf(env, "%sd: %d rows, %d columns, %lu nonzeros\n", label, pd->num_constrs,
               pd->num_vars, static_cast<unsigned long>(pd->num_nzs));
    if (pd->num_qnzs > 0)
        log_printf(env, "%sd model has %d quadratic objective terms\n", label, pd->num_qnzs);
    log_printf(env, "\n");
}

// Unwinds the dual form after the final simplex on it: an optimal dual
// basis becomes a basis of the model, on which the simplex finishes; other
// statuses are exchanged (an unbounded dual is an infeasible model).
// *solve_original is set when the original must be solved afresh.
int unwind_dual_form(Model *model, const LpPresolveEntry *entry, double *iterations,
                     bool *solve_original, WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    const ModelData *d = model->data;
    const ModelData *dual = model->dual_data;
    SimplexWork *w = model->simplex;
    // An optimal basis of the dual form goes to the original form.  So does
    // one that is optimal on the scaled data but misses the user's
    // tolerances on the unscaled dual form (status 13): the dual form cannot
    // be re-solved unscaled, the original form can.
    const bool basis_optimal =
        w != nullptr && w->status == model->status &&
        (model->status == KSM_OPTIMAL || model->status == KSM_SUBOPTIMAL);
    if (basis_optimal) {
        pv.Cutoff = entry->cutoff;
        const int32_t n = d->num_vars, m = d->num_constrs;
        const double huge = std::fmin(pv.KEST_PAR_PREINFBND, pv.KEST_PAR_INFBOUND);
        EnvArray<int32_t> status;
        KSM_TRY(status.reserve(env, int64_t(n) + int64_t(m)));
        const int32_t *ds = w->basis.published != nullptr ? w->basis.published : w->basis.status;
        KSM_TRY(lp_dual_basis_to_primal(ds, dual->num_vars, dual->num_constrs, status.data(), d,
                                        huge));
        model_data_free(env, &model->dual_data);
        simplex_work_free(&model->simplex);
        KSM_TRY(simplex_solve(model, 0, status.data(), status.data() + n, nullptr, nullptr, nullptr,
                              nullptr, counter, nullptr));
        const double extra = solve_iterations(model);
        if (extra > 0.0)
            log_printf(env, "\nExtra simplex iterations from dual to original model: %d\n",
                       static_cast<int>(extra));
        *iterations += extra;
        return 0;
    }
    if (model->status == KSM_UNBOUNDED)
        model->status = KSM_INFEASIBLE;
    else if (model->status == KSM_INFEASIBLE)
        model->status = KSM_UNBOUNDED;
    if (w != nullptr) w->status = model->status;
    model_data_free(env, &model->dual_data);
    simplex_work_free(&model->simplex);
    if (pv.InfUnbdInfo >= 1 &&
        (model->status == KSM_INFEASIBLE || model->status == KSM_UNBOUNDED)) {
        pv.Presolve = 0;
        *solve_original = true;
    }
    attr_bind_solution_info(model);
    return 0;
}

// The solve of the presolved model on the link (the presolve of this call
// has run, or a stopped solve is resumed), the postsolve of its basis and
// the final simplex on the form solved.  With presolved_solve 0 the
// presolved model is not solved again: its workspace's basis and point go
// to postsolve as they stand.
int lp_presolved_finish(Model *model, int solve_method, bool concurrent_allowed,
                        const LpPresolveEntry *entry, bool dual_form, bool resumed,
                        bool presolved_solve, int *done, WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    int rc = 0;
    bool solve_original = false;
    bool keep_presolve = false;
    double iterations = 0.0;
    int32_t *status = nullptr;
    double *x = nullptr, *dj = nullptr;
    {
        Model *pre = model->presolve_link.presolved;
        ModelData *solve_data = model->dual_data != nullptr ? model->dual_data : model->data;
        const int32_t n = solve_data->num_vars, m = solve_data->num_constrs;
        // Neither a presolved model nor a log: the symmetry-reduced original
        // took the presolved model's place, and the caller solves through it.
        if (pre == nullptr && model->presolve_link.log == nullptr) goto cleanup;
        if (pre == nullptr) {
            log_printf(env, "%s: All rows and columns removed\n",
                       env->context.root_relaxation_sense != 0 ? "Root relaxation presolve"
                                                                : "Presolve");
            log_printf(env, "\n");
            if (pv.SolutionTarget >= 1 && !dual_form) {
                // A solution that need not be basic: presolve's own values
                // are mapped back, with the closing lines of a solve that
                // took no iteration.  An interior method ends here; any
                // other ends when the map back left the model optimal, else
                // it solves the original.
                KSM_TRY_GOTO(lp_finish_without_basis(model, nullptr, counter));
                if (solve_method == METHOD_BARRIER || solve_method == METHOD_NL_BARRIER ||
                    model->status == KSM_OPTIMAL) {
                    drop_presolve(model);
                    *done = 1;
                    goto cleanup;
                }
                model->status = KSM_LOADED;
                pv.Presolve = 0;
                iterations = 0.0;
                goto cleanup;
            }
        } else if (presolved_solve) {
            if (!resumed) {
                log_presolved(model, pre);
                // Presolve at its automatic setting that removed nothing: the
                // original is solved as it is.
                if (pv.Presolve == -1 && !dual_form && pre->data->num_constrs == m &&
                    pre->data->num_vars == n)
                    goto cleanup;
            }
            KSM_TRY_GOTO(solution_info_ensure(pre));
            pre->solution_info->iter_count = 0.0;
            if (dual_form) pv.Cutoff = INF_VALUE;  // the original's cutoff is no bound of the dual
            // The presolved model goes to its pieces or the concurrent
            // solve as the model would; a resumed solve continues from the
            // workspace the stop left.
            int method = solve_method;
            bool needs_simplex = true;
            if (!resumed)
                KSM_TRY_GOTO(lp_cold_dispatch(model, pre, &method, concurrent_allowed, counter,
                                              &needs_simplex));
            if (needs_simplex)
                KSM_TRY_GOTO(simplex_solve(pre, method, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, counter, nullptr));
            pv.Cutoff = entry->cutoff;
            iterations = solve_iterations(pre);
            int s = pre->status;
            if (s == KSM_OPTIMAL && pre->simplex == nullptr &&
                pre->solution_vectors != nullptr && pv.SolutionTarget > 0 && !dual_form) {
                // An interior optimum that may stay without a basis: mapped
                // back as it is, or through crossover of the presolved
                // model when the mapped-back point is not optimal.
                int finished = 0;
                KSM_TRY_GOTO(lp_postsolve_nonbasic(model, &finished, counter));
                if (finished) {
                    *done = 1;
                    goto cleanup;
                }
            }
            if ((s == KSM_OPTIMAL || s == KSM_SUBOPTIMAL) && pre->simplex == nullptr) {
                // An optimum, or a sub-optimal end, without a basis to map
                // back: the model is solved without presolve instead.
                pv.Presolve = 0;
                iterations = 0.0;
                goto cleanup;
            }
            // A sub-optimal end (the point misses the tolerances on the
            // presolved model) is no verdict on the model: its basis is
            // mapped back and the final simplex solves the model itself,
            // as after an optimum.
            if (s != KSM_OPTIMAL && s != KSM_SUBOPTIMAL) {
                if (pv.DualReductions != 0 && (s == KSM_INFEASIBLE || s == KSM_UNBOUNDED))
                    s = KSM_INF_OR_UNBD;
                if ((infeasible_or_unbounded(s) || s == KSM_CUTOFF) &&
                    solve_original_instead(model, s, entry)) {
                    pv.Presolve = 0;
                    goto cleanup;
                }
                if (dual_form && s == KSM_INFEASIBLE)
                    s = KSM_UNBOUNDED;
                else if (dual_form && s == KSM_UNBOUNDED)
                    s = KSM_INFEASIBLE;
                const double sense = model->data->model_sense;
                set_decided_status(model, s,
                                   dual_form || pre->solution_info == nullptr
                                       ? -sense * INF_VALUE
                                       : pre->solution_info->obj_bound);
                if (s == KSM_CUTOFF && pre->solution_info != nullptr && !dual_form)
                    model->solution_info->obj_val = pre->solution_info->obj_val;
                model->solution_info->iter_count = iterations;
                attr_bind_solution_info(model);
                *done = 1;
                // A limit stop of the primal form keeps the presolved model
                // and its workspace for the next solve to continue.
                keep_presolve = !dual_form && limit_status(s) && pre->simplex != nullptr;
                goto cleanup;
            }
        }
        // Postsolve of the presolved basis and values onto the form solved
        // (a stopped solve postsolved as it stands adds no iterations: the
        // call it stopped counted them).
        const size_t len = size_t(n) + size_t(m) + 1;
        status = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * len));
        x = static_cast<double *>(env_calloc(env, len, sizeof(double)));
        dj = static_cast<double *>(env_calloc(env, len, sizeof(double)));
        if (status == nullptr || x == nullptr || dj == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
        rc = uncrush_basis_start(model, solve_data, pre != nullptr ? pre->simplex : nullptr, m, n,
                                 model->presolve_link.log, status, x, dj,
                                 pre != nullptr ? pre->data : nullptr);
        if (rc == ERR_DATA_NOT_AVAILABLE) {
            // The log cannot be replayed: the model is solved without
            // presolve rather than from a partial basis.
            rc = 0;
            pv.Presolve = 0;
            iterations = 0.0;
            goto cleanup;
        }
        KSM_TRY_GOTO(rc);
        const ReductionLog *log = model->presolve_link.log;
        if (pv.KEST_PAR_FIXTOL < 0.0 && log != nullptr && log->fixing_state > 0.0)
            pv.KEST_PAR_FIXTOL = log->fixing_state;
        drop_presolve(model);
        // The final simplex on the form solved, from the recovered basis.
        const int method = final_method(model, solve_data, status, x, dj);
        int32_t refused = 0;
        KSM_TRY_GOTO(simplex_solve(model, method, status, status + n, x, x + n, nullptr, nullptr,
                                   counter, &refused));
        if (refused) {
            // The recovered basis was refused: the original is solved
            // without presolve and without the warm basis.
            pv.KEST_PAR_WARMBASIS = 2;
            pv.Presolve = 0;
            simplex_work_free(&model->simplex);
            model->status = KSM_LOADED;
            iterations = 0.0;
            goto cleanup;
        }
        const double extra = solve_iterations(model);
        if (extra > 0.0)
            log_printf(env, "\nExtra simplex iterations after uncrush: %d\n",
                       static_cast<int>(extra));
        iterations += extra;
        if (model->dual_data != nullptr)
            KSM_TRY_GOTO(unwind_dual_form(model, entry, &iterations, &solve_original, counter));
        if (!solve_original) {
            if (model->simplex != nullptr)
                model->simplex->stats.prior_iterations =
                    iterations - model->simplex->stats.iterations;
            if (model->solution_info != nullptr) model->solution_info->iter_count = iterations;
            attr_bind_solution_info(model);
            *done = 1;
        }
    }

cleanup:
    pv.Cutoff = entry->cutoff;
    env_free(env, status);
    env_free(env, x);
    env_free(env, dj);
    if (!keep_presolve || rc != 0) drop_all(model);
    if (rc == 0 && !*done) {
        // The original is solved by the caller from scratch.
        simplex_work_free(&model->simplex);
        model->status = KSM_LOADED;
    }
    return rc;
}

}  // namespace

int lp_presolved_path(Model *model, int solve_method, bool concurrent_allowed,
                      const LpPresolveEntry *entry, int *done, int *logged,
                      WorkCounter *counter) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    *done = 0;
    *logged = 0;
    drop_all(model);
    LpPresolveOutcome po{};
    int rc = lp_presolve_choose_form(model, solve_method, 1, &po, counter);
    if (rc == 0 && po.ran) {
        *logged = 1;
        if (po.verdict == 0)
            return lp_presolved_finish(model, solve_method, concurrent_allowed, entry,
                                       po.dual_form != 0, false, true, done, counter);
        const int v = po.verdict;
        log_printf(env, "\n");
        if (solve_original_instead(model, v, entry)) {
            pv.Presolve = 0;
            pv.KEST_PAR_PRESYMMPASSES = 0;
        } else if (v != PRESOLVE_OUTCOME_STOOD_ASIDE) {
            set_decided_status(model, v, -model->data->model_sense * INF_VALUE);
            *done = 1;
        }
    }
    pv.Cutoff = entry->cutoff;
    drop_all(model);
    if (rc == 0 && !*done) {
        // The original is solved by the caller from scratch.
        simplex_work_free(&model->simplex);
        model->status = KSM_LOADED;
    }
    return rc;
}

int lp_presolved_resumable(const Model *model) {
    const Model *pre = model->presolve_link.presolved;
    return limit_status(model->status) && pre != nullptr && pre->simplex != nullptr &&
                   model->presolve_link.log != nullptr && model->dual_data == nullptr
               ? 1
               : 0;
}

int lp_presolved_resume(Model *model, int solve_method, const LpPresolveEntry *entry, int *done,
                        WorkCounter *counter) {
    *done = 0;
    model->status = KSM_LOADED;
    const bool presolve_on = model->env->pv.Presolve != 0;
    return lp_presolved_finish(model, solve_method, false, entry, false, true, presolve_on, done,
                               counter);
}
