// The crossover driver: from an interior or first-order solution, or from
// primal and dual start vectors, to a basic solution on the model's simplex
// workspace.  See crossover.h for the flow; crossover_initial_basis.cpp builds the
// start point and the starting basis, crossover_push.h holds the two push
// phases, and a clean-up simplex solve ends every run that keeps its start.
#include "simplex/crossover.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "model/attr_bind.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"
#include "simplex/basis_products.h"
#include "simplex/crossover_push.h"
#include "simplex/extended_real.h"
#include "simplex/lp_analysis.h"
#include "simplex/precision_dispatch.h"
#include "simplex/primal_simplex.h"
#include "simplex/refactor_control.h"
#include "simplex/run_outcome.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

constexpr int LOAD_MODE_CROSSOVER = 2;
constexpr int WHERE_SIMPLEX = 2;

double start_value(double v) { return v >= 1e100 || v <= -1e100 ? 0.0 : v; }

// Working arrays of a run; all null until allocated.
int run_alloc(CrossoverRun *run) {
    Env *env = run->env;
    const size_t nm = static_cast<size_t>(run->n) + run->m + 1;
    run->primal = static_cast<double *>(env_calloc(env, nm, sizeof(double)));
    run->dual = static_cast<double *>(env_calloc(env, nm, sizeof(double)));
    run->candidates = static_cast<int32_t *>(env_calloc(env, nm, sizeof(int32_t)));
    run->keys = static_cast<double *>(env_calloc(env, nm, sizeof(double)));
    if (run->primal == nullptr || run->dual == nullptr || run->candidates == nullptr ||
        run->keys == nullptr)
        return ERR_OUT_OF_MEMORY;
    return 0;
}

void run_free(CrossoverRun *run) {
    Env *env = run->env;
    env_free_clear(env, run->primal);
    env_free_clear(env, run->dual);
    env_free_clear(env, run->candidates);
    env_free_clear(env, run->keys);
    env_free_clear(env, run->at_bound_mark);
    env_free_clear(env, run->status_copy);
    env_free_clear(env, run->primal_copy);
}

// The solve statistics of a finished (or discarded) crossover.
void record_statistics(Model *model, const SolutionVectors *sv, double iterations,
                       double seconds) {
    SolutionInfo *info = model->solution_info;
    if (info == nullptr) return;
    if (model->env->pv.OutputFlag >= 0) model->run.runtime = seconds;
    info->iter_count = iterations;
    info->bar_iter_count = sv != nullptr ? sv->bar_iter_count : 0;
    info->pdhg_iter_count = sv != nullptr ? sv->pdhg_iter_count : 0.0;
    info->extra_count = sv != nullptr ? sv->extra_count : 0.0;
    info->crossover_mark = 1;
    attr_bind_solution_info(model);
}

// Converts the user-space vectors in the run's arrays (x, slacks, reduced
// costs, duals) into the workspace's space.  From start vectors the slacks
// and reduced costs are computed from x and the duals instead.
void vectors_to_work_space(CrossoverRun *run, const ModelData *d) {
    SimplexWork *w = run->model->simplex;
    // The inverse of what the solution publication applies.
    const AnalysisMap s = analysis_map_of(w, d);
    const int32_t n = run->n, m = run->m;
    double *x = run->primal;
    double *dv = run->dual;
    for (int32_t j = 0; j < n; j++) x[j] = s.nu(j) * x[j] / s.col(j);
    for (int32_t i = 0; i < m; i++)
        dv[n + i] = s.sense * s.sigma(i) * dv[n + i] * s.obj_scale / s.row(i);
    if (run->from_start) {
        for (int32_t i = 0; i < m; i++) x[n + i] = w->lp.rhs[i];
        for (int32_t j = 0; j < n; j++) {
            double dj = w->lp.obj[j];
            for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++) {
                x[n + w->lp.row_ind[p]] -= w->lp.values[p] * x[j];
                dj -= w->lp.values[p] * dv[n + w->lp.row_ind[p]];
            }
            dv[j] = dj;
        }
    } else {
        for (int32_t i = 0; i < m; i++) x[n + i] = s.sigma(i) * s.row(i) * x[n + i];
        for (int32_t j = 0; j < n; j++) dv[j] = s.sense * s.nu(j) * dv[j] * s.col(j) * s.obj_scale;
    }
}

// Columns within FeasibilityTol of a bound with a reduced cost below
// OptimalityTol: kept out of the candidate list.  0 or 10001.
int mark_at_bound(CrossoverRun *run) {
    SimplexWork *w = run->model->simplex;
    const double ftol = run->env->pv.FeasibilityTol;
    const double otol = run->env->pv.OptimalityTol;
    run->at_bound_mark =
        static_cast<uint8_t *>(env_calloc(run->env, static_cast<size_t>(run->n) + 1, 1));
    if (run->at_bound_mark == nullptr) return ERR_OUT_OF_MEMORY;
    for (int32_t j = 0; j < run->n; j++) {
        const double x = run->primal[j];
        const bool near = std::fabs(x - w->lp.lb[j]) <= ftol || std::fabs(w->lp.ub[j] - x) <= ftol;
        if (near && std::fabs(run->dual[j]) < otol) run->at_bound_mark[j] = 1;
    }
    return 0;
}

// The start of the clean-up simplex after a failed push: every row basic
// on its slack, every column nonbasic by its bounds.
void slack_start(CrossoverRun *run) {
    SimplexWork *w = run->model->simplex;
    const int32_t n = run->n, m = run->m;
    int32_t *head = simplex_basis_header(w);
    const double inf = w->lp.inf_bound;
    for (int32_t j = 0; j < n; j++) {
        const double l = w->lp.lb[j], u = w->lp.ub[j];
        if (u - l <= run->fixed_tol)
            w->basis.status[j] = NONBASIC_WIDE_LOWER;
        else if (l <= -inf && u >= inf)
            w->basis.status[j] = NONBASIC_FREE;
        else
            w->basis.status[j] =
                run->primal[j] < 0.5 * (l + u) ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
    }
    for (int32_t i = 0; i < m; i++) {
        w->basis.status[n + i] = i;
        if (head != nullptr) head[i] = n + i;
    }
    w->factor.refactor_request = REFACTOR_LIMIT;
    w->basis.start_basis_intact = 0;
}

// Largest |reduced cost| of a basic variable plus the largest dual
// infeasibility of a nonbasic one, from freshly computed duals.
// Statistics of the reduced costs of freshly computed duals in the
// workspace's build.
int basis_fresh_cost_stats(SimplexWork *w, WorkCounter *counter, ReducedCostStats *st) {
    *st = ReducedCostStats{};
    return simplex_in_build(w->model, w, [&](auto zero) {
        using Real = decltype(zero);
        KSM_TRY(crossover_compute_duals<Real>(w, nullptr, 0, 0, nullptr, nullptr, counter));
        reduced_cost_stats<Real>(w, simplex_arrays<Real>(w)->dj, st);
        return 0;
    });
}

int basis_dual_error(SimplexWork *w, WorkCounter *counter, double *out) {
    ReducedCostStats st{};
    KSM_TRY(basis_fresh_cost_stats(w, counter, &st));
    *out = st.basic_max + st.infeas_max;
    return 0;
}

// Writes the Markowitz tolerance and the perturbation the crossover's
// factors and solves read; RUN_KEEP_DBL keeps one as it is.  They are the
// model's own environment's: a user's callback during the crossover sees
// them.
void crossover_tolerances(Env *env, double markowitz, double perturb) {
    RunSettings s = run_settings_keep();
    s.lp.markowitz_tol = markowitz;
    s.lp.perturb_value = perturb;
    run_settings_apply(env, &s, nullptr);
}

}  // namespace

bool crossover_check_limits(SimplexWork *work, WorkCounter *counter) {
    if (work == nullptr || work->model == nullptr) return false;
    int status = check_limits(work->model->env, counter);
    if (status == 0) simplex_check_limits(work, counter, &status);
    if (status != 0) work->status = status;
    return status != 0;
}

namespace {

int crossover_run_steps(Model *model, int from_start, WorkCounter *counter) {
    ModelData *d = model_lp_data(model);
    if (d == nullptr) return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    WorkCounter local{};
    if (counter == nullptr) {
        work_counter_init(&local, 1);
        counter = &local;
    }

    // Set-up.
    CrossoverRun run{};
    run.model = model;
    run.env = env;
    run.n = d->num_vars;
    run.m = d->num_constrs;
    run.from_start = from_start ? 1 : 0;
    run.lu_mode = env->pv.KEST_PAR_CROSSOVERLU;
    run.pivot_threshold = 0.1;
    run.fixed_tol = crossover_fixed_tolerance(env);
    const int32_t n = run.n, m = run.m;
    // The settings the crossover's solves change, at their values now: applied
    // at the end, on every way out, it puts them back.
    RunSettings held = run_settings_keep();
    held.lp.markowitz_tol = env->pv.MarkowitzTol;
    held.lp.perturb_value = env->pv.PerturbValue;
    held.lp.warm_basis = env->pv.KEST_PAR_WARMBASIS;
    int saved_kind = -1;
    double saved_factor = WORK_NOTHING_SAVED;
    work_counter_set_kind_factor(counter, WORK_KIND_CROSSOVER,
                                 simplex_work_rate(env, model, model->simplex), &saved_kind,
                                 &saved_factor);
    {
        // No warm basis for the solves from the crossover's own start.
        RunSettings cold = run_settings_keep();
        if (env->pv.KEST_PAR_WARMBASIS > 0) cold.lp.warm_basis = 0;
        run_settings_apply(env, &cold, nullptr);
    }
    for (Timer &t : run.timers) timer_init(&t, 0);
    Timer total;
    timer_init_start(&total, counter, 1);

    SolutionVectors *sv = from_start ? nullptr : model->solution_vectors;
    SolutionVectors sv_copy{};  // the statistics survive the free by the clean-up solve
    bool loaded = false;
    bool discard = false;
    SimplexWork *w = nullptr;
    double start_obj = 0.0;
    int rc = 0;
    KSM_TRY_GOTO(run_alloc(&run));

    if (from_start) {
        // Start vectors.
        KSM_TRY_GOTO(solution_info_ensure(model));
        if (!basis_record_has_start(model)) {
            rc = ERR_DATA_NOT_AVAILABLE;
            goto cleanup;
        }
        const double *start = model->basis->start;
        for (int32_t j = 0; j < n; j++) run.primal[j] = start_value(start[j]);
        for (int32_t i = 0; i < m; i++) run.dual[n + i] = start_value(start[n + i]);
    } else {
        // Interior solution.
        const int st = model->status;
        if (st == KSM_CUTOFF || st == KSM_TIME_LIMIT || st == KSM_INTERRUPTED ||
            st == KSM_WORK_LIMIT || st == KSM_MEM_LIMIT) {
            goto cleanup;
        }
        if (sv == nullptr || sv->x == nullptr || sv->slack == nullptr || sv->pi == nullptr ||
            sv->rc == nullptr) {
            if (st == KSM_NUMERIC) {
                discard = true;
            } else {
                log_printf(env, "Barrier solution isn't available for crossover\n");
                goto cleanup;
            }
        } else {
            // Quality test.
            sv_copy = *sv;
            const double p = sv->obj_val, q = sv->dual_obj_val;
            if (std::fabs(p - q) > 0.5 * std::fabs(p) + 0.5 || st == KSM_NUMERIC ||
                sv->primal_inf > 1000.0 || sv->dual_inf > 1000.0) {
                discard = true;
            } else {
                if (std::fabs(p - q) > 0.001 * std::fabs(p) + 1e-7) run.trouble = 1;
                std::memcpy(run.primal, sv->x, static_cast<size_t>(n) * sizeof(double));
                std::memcpy(run.primal + n, sv->slack, static_cast<size_t>(m) * sizeof(double));
                std::memcpy(run.dual, sv->rc, static_cast<size_t>(n) * sizeof(double));
                std::memcpy(run.dual + n, sv->pi, static_cast<size_t>(m) * sizeof(double));
            }
        }
        if (discard) {
            // Discard path.
            if (solution_info_ensure(model) != 0) {
                rc = ERR_OUT_OF_MEMORY;
                goto cleanup;
            }
            record_statistics(model, sv != nullptr ? &sv_copy : nullptr, 0.0,
                              timer_seconds(&total, counter));
            if (sv_copy.bar_iter_count > 0)
                log_printf(env, "Barrier solution is discarded due to poor numerical quality\n");
            else if (sv_copy.pdhg_iter_count > 0)
                log_printf(env, "PDHG solution is discarded due to poor numerical quality\n");
            else
                log_printf(env, "Solution is discarded due to poor numerical quality\n");
            int method = 1;
            if (count_distinct_nonzeros(n, d->lin.obj) == 1 &&
                count_distinct_nonzeros(m, d->lin.rhs) > 1)
                method = 0;
            if (method == 1 && env->pv.KEST_PAR_EARLYQUIT) {
                model->status = SIMPLEX_STATUS_CROSSOVER_GAVE_UP;
                goto cleanup;
            }
            basis_record_free(model);
            simplex_work_free(&model->simplex);
            if (env->pv.ScaleFlag < 0 && d->scaling.method == 2) {
                // Automatic scaling chose for the other method: scale for
                // this one.
                model_unscale(model, 1);
                RunSettings scale = run_settings_keep();
                scale.lp.method = method;
                RunSettings previous;
                run_settings_apply(env, &scale, &previous);
                rc = model_scale(model, env->pv.ScaleFlag);
                run_settings_apply(env, &previous, nullptr);
                if (rc != 0) goto cleanup;
            }
            rc = simplex_solve(model, method, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, counter, nullptr);
            loaded = model->simplex != nullptr;
            goto cleanup;
        }
    }

    // Fresh workspace.
    basis_record_free(model);
    simplex_work_free(&model->simplex);
    {
        // A small perturbation and a Markowitz tolerance of at least the
        // floor for the crossover's factors.
        const double floor_tol = !from_start && sv_copy.suspect_obj ? 0.5 : 0.1;
        const double markowitz =
            held.lp.markowitz_tol > floor_tol ? held.lp.markowitz_tol : floor_tol;
        crossover_tolerances(env, markowitz, env->pv.PerturbValue > 1e-6 ? 1e-6 : RUN_KEEP_DBL);
    }
    KSM_TRY_GOTO(simplex_work_load(model, LOAD_MODE_CROSSOVER, counter));
    w = model->simplex;
    loaded = true;
    if (w->status != KSM_LOADED) {
        model->status = w->status;
        goto cleanup;
    }

    // Scaled vectors.  The push phases leave the duals of their basis in
    // the workspace's dual array.
    if (w->pi == nullptr) {
        w->pi = static_cast<double *>(env_calloc(env, static_cast<size_t>(m) + 1, sizeof(double)));
        if (w->pi == nullptr) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
    }
    if (from_start) {
        // The objective of the user-space start values.
        KSM_TRY_GOTO(solution_objective_value(model, run.primal, &start_obj));
    }
    vectors_to_work_space(&run, d);
    w->basis.crossover_state = 1;
    w->stats.prior_iterations = model->solution_info != nullptr ? model->solution_info->iter_count : 0.0;
    w->stats.iterations = 0.0;
    if (from_start) {
        w->run.objective = start_obj;
        w->pricing.primal_infeas_sum = 0.0;
        w->pricing.dual_infeas_sum = 0.0;
    } else {
        const double mean = 0.5 * (sv_copy.obj_val + sv_copy.dual_obj_val);
        w->run.objective = w->lp.obj_sense < 0 ? -mean : mean;
        w->pricing.primal_infeas_sum = sv_copy.primal_inf;
        w->pricing.dual_infeas_sum = sv_copy.dual_inf;
        // A point mapped back from a symmetry-reduced LP or left by PDHG is
        // taken as it is.
        if (model->sym.state != SYMMETRY_STATE_CROSSOVER && sv_copy.kind != SOLUTION_KIND_PDHG) {
            KSM_TRY_GOTO(mark_at_bound(&run));
        }
    }
    if (crossover_check_limits(w, counter)) goto cleanup;

    // Start point.
    crossover_adjust_point(&run);
    crossover_start_statuses(&run);
    KSM_TRY_GOTO(crossover_candidates(&run));
    // The crossover log header.
    simplex_log(w, 0.0, 0.0, 0.0, 0.0, 2, 1, counter);

    {
        // Phases.
        bool failed = false;
        int left = -1;
        double kappa = 0.0;
        for (int pass = 0; pass < 2; pass++) {
            const bool final_pass = env->pv.KEST_PAR_RECROSSOVER == 0 || pass == 1;
            if (pass == 1) {
                if (w->factor.markowitz_tol < 0.9) w->factor.markowitz_tol = 0.9;
                if (w->basis.parked_count > 0 || kappa > 1e17 || (kappa > 1e14 && run.trouble > 0))
                    run.pivot_threshold = 0.3;
                if (run.lu_mode == 2) run.lu_mode = -1;
                if (w->basis.parked_count > 0 || kappa > 1e14) {
                    run.trouble++;
                    factor_lower_update_limit_dispatch(w);
                }
                const size_t nm = static_cast<size_t>(n) + m;
                std::memcpy(w->basis.status, run.status_copy, nm * sizeof(int32_t));
                std::memcpy(run.primal, run.primal_copy, nm * sizeof(double));
                w->basis.crossover_state = 1;
                run.restart_pass = 1;
                log_printf(env, "\n");
                log_printf(env, "Restart crossover...\n");
                log_printf(env, "\n");
            }
            failed = false;
            KSM_TRY_GOTO(crossover_start_basis(&run, counter));
            if (w->status != KSM_LOADED) goto cleanup;

            crossover_snap_statuses(&run);
            w->stats.prior_iterations =
                model->solution_info != nullptr ? model->solution_info->iter_count : 0.0;
            w->stats.iterations = 0.0;
            w->run.last_log_iter = 0.0;
            if (env->callbacks.active_callback != nullptr &&
                env->callbacks.captured_callback == nullptr) {
                int status = 0;
                KSM_TRY_GOTO(simplex_callback_result(
                    invoke_user_callback(env, nullptr, WHERE_SIMPLEX, nullptr, counter), &status));
                if (status != 0) {
                    w->status = status;
                    goto cleanup;
                }
            }
            if (crossover_check_limits(w, counter)) goto cleanup;

            const int xo = env->pv.Crossover;
            const bool a = xo < 3 && (xo >= 0 || run.dense_candidates < 2);
            const bool b = run.trouble >= 2 && xo != 0;
            const bool primal_first = a == b;
            for (int phase = 0; phase < 2; phase++) {
                const bool primal_phase = (phase == 0) == primal_first;
                const int first = phase == 0 ? 1 : 0;
                int phase_failed = 0;
                // Each push runs in the workspace's build, read once.
                rc = simplex_in_build(model, w, [&](auto zero) {
                    using Real = decltype(zero);
                    if (primal_phase)
                        return crossover_primal_push<Real>(
                            w, model->status, final_pass ? 1 : 0, run.primal, run.primal + n, first,
                            env->pv.FeasibilityTol, &kappa, &phase_failed, &left, run.timers,
                            counter);
                    return crossover_dual_push<Real>(w, model->status, final_pass ? 1 : 0, run.dual,
                                                     run.dual + n, run.primal, run.primal + n,
                                                     first, run.dual_push_tol, &kappa,
                                                     &phase_failed, run.timers, counter);
                });
                if (rc != 0) goto cleanup;
                if (w->status != KSM_LOADED) goto cleanup;
                if (phase_failed) {
                    failed = true;
                    break;
                }
            }
            if (!failed || final_pass) break;
        }

        // End of the push phases.
        double dinf = w->pricing.dual_infeas_sum;
        if (!failed) {
            ReducedCostStats st{};
            KSM_TRY_GOTO(basis_fresh_cost_stats(w, counter, &st));
            dinf = st.basic_sum + st.infeas_sum;
        }
        w->stats.iterations += 1.0;
        simplex_log(w, w->stats.prior_iterations + w->stats.iterations, 0.0, w->pricing.primal_infeas_sum, dinf, 5, 1,
                    counter);
        if (solution_info_ensure(model) != 0) {
            rc = ERR_OUT_OF_MEMORY;
            goto cleanup;
        }
        record_statistics(model, from_start ? nullptr : &sv_copy,
                          std::trunc(w->stats.prior_iterations + w->stats.iterations),
                          timer_seconds(&total, counter));
        crossover_tolerances(env, w->factor.markowitz_tol, RUN_KEEP_DBL);
        if (crossover_check_limits(w, counter)) goto cleanup;

        // Clean-up simplex.
        if (failed) {
            if (env->pv.KEST_PAR_EARLYQUIT) {
                model->status = SIMPLEX_STATUS_CROSSOVER_GAVE_UP;
                goto cleanup;
            }
            crossover_tolerances(env, RUN_KEEP_DBL, held.lp.perturb_value);
            w->basis.parked_count = 0;
            w->run.trouble_stage = 0;
            slack_start(&run);
        }
        const int xo = env->pv.Crossover;
        int method = 0;
        if (xo == 1) {
            method = 0;
        } else if (xo == -1) {
            if (!failed && left > 0) {
                method = 1;
            } else if (!failed && dinf == 0.0 && w->pricing.primal_infeas_sum > 0.0) {
                double err = 0.0;
                KSM_TRY_GOTO(basis_dual_error(w, counter, &err));
                method = env->pv.OptimalityTol > err ? 1 : 0;
            }
        } else {
            method = left >= 0 && xo != 3 ? 1 : 0;
        }
        if (run.trouble == 2) w->factor.numeric_trouble += 10;
        Timer *phase_timer = &run.timers[CROSSOVER_PHASE_TIMERS - 1];
        timer_start(phase_timer, counter);
        if (method == 0 && left != 0) {
            // Start basis and start values of the primal simplex (copies:
            // the solve reloads the workspace that owns the originals).
            const size_t nm = static_cast<size_t>(n) + m;
            std::memcpy(run.status_copy, w->basis.status, nm * sizeof(int32_t));
            std::memcpy(run.primal_copy, run.primal, nm * sizeof(double));
            rc = simplex_solve(model, 0, run.status_copy, run.status_copy + n, run.primal_copy,
                                   run.primal_copy + n, nullptr, nullptr, counter, nullptr);
        } else {
            rc = simplex_solve(model, method, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, counter, nullptr);
        }
        timer_stop(phase_timer, counter);
    }

cleanup:
    // Finish.
    log_printf(env, "Crossover time: %.2f seconds (%.2f work units)\n",
               timer_seconds(&total, counter), timer_elapsed(&total, counter) / 1e9);
    w = model->simplex;
    if (loaded && w != nullptr && model->status != SIMPLEX_STATUS_CROSSOVER_GAVE_UP)
        model->status = w->status;
    run_settings_apply(env, &held, nullptr);
    run_free(&run);
    work_counter_restore_kind(counter, &saved_kind, &saved_factor);
    return rc;
}

}  // namespace

// The run with the model made the callback context's current model, so that
// the simplex progress queries of a user callback called from the push
// phases read the crossover's workspace; the previous one is put back.
int crossover_run(Model *model, int from_start, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    Model *outer = callback_set_current_model(model->env, model);
    const int rc = crossover_run_steps(model, from_start, counter);
    callback_set_current_model(model->env, outer);
    return rc;
}
