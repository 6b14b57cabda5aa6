// One barrier run on its work record: ordering tries, symbolic
// factorization, the rows in factor order, statistics and memory check,
// starting point, the predictor-corrector iterations, the best iterate and
// the final report.
#include "barrier/barrier_solve_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "barrier/barrier_compl_rhs.h"
#include "barrier/barrier_correctors.h"
#include "barrier/barrier_device.h"
#include "barrier/barrier_direction.h"
#include "barrier/barrier_history.h"
#include "barrier/barrier_homogeneous.h"
#include "barrier/barrier_residuals.h"
#include "barrier/barrier_row_order.h"
#include "barrier/barrier_setup.h"
#include "barrier/barrier_solve.h"
#include "barrier/barrier_start.h"
#include "barrier/barrier_stats_log.h"
#include "barrier/barrier_step_length.h"
#include "barrier/barrier_take_step.h"
#include "barrier/barrier_verdict.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_estimate.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_symbolic.h"
#include "barrier/cone_rows.h"
#include "barrier/factor_workers_team.h"
#include "barrier/normal_graph.h"
#include "barrier/normal_matrix.h"
#include "barrier/ordering_driver.h"
#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/row_matrix.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

// The loop's local state beyond the run record.
struct LoopState {
    // Replaced on every ordering try and freed by barrier_run_iterations after the report, also
    // when prepare or iterate ended early.
    CholeskyFactor *factor = nullptr;
    int32_t *perm_inv = nullptr;  // inverse of the factor's row order
    double *scratch = nullptr;    // for the row permutations
    // True from the permutation in prepare until finish undoes it, so a run that ends before the
    // permutation is not permuted back with a null perm_inv.
    bool rows_permuted = false;
    // Taken as soon as the iterations end, so the reported time leaves out finish.
    double end_seconds = 0.0;
};

// KSM_LOADED means the run goes on; another status is a verdict. Verdicts travel in the status
// while functions return 0, so callers test both the return code and this.
bool loaded(const Model *s) { return s->status == KSM_LOADED; }

// Early exits leave timers running, for instance the symbolic timer when prepare stops at the
// memory limit; finish calls this to close them.
void stop_timers(BarrierWork *w, const WorkCounter *counter) {
    for (Timer &t : w->run.timers)
        if (t.running) timer_stop(&t, counter);
}

// The verdict before the first iteration.  Only a limit (or a status set
// by a callee) ends the run here: a verdict on the solution itself waits
// for iteration 0, whose iterate is logged, recorded as the best and
// stored with its lower bounds added back.
int start_verdict(Model *s, BarrierWork *w, WorkCounter *counter) {
    const int v = barrier_termination_verdict(s, w, counter);
    if (v == KSM_OPTIMAL || v == KSM_INFEASIBLE || v == KSM_INF_OR_UNBD || v == KSM_UNBOUNDED ||
        v == KSM_SUBOPTIMAL)
        return KSM_LOADED;
    return v;
}

// The graph of the record's normal matrix and its fill-reducing order into
// f (the graph stays in the record for the caller to free).
int order_normal_matrix(Model *s, BarrierWork *w, CholeskyFactor *f, WorkCounter *counter) {
    NormalMatrix nm;
    barrier_normal_matrix(s, w, &nm);
    KSM_TRY(normal_graph_build(s, &nm, &w->graph, counter));
    if (!loaded(s)) return 0;
    // The size of the normal-matrix pattern (both triangles) for the
    // statistics block.
    w->order.nnz = w->graph.len;
    // Holds pointers into the local nm as well as the record, so it must not outlive this call.
    OrderingNormal normal{&w->graph, &nm.cones, &w->dense.sep};
    return ordering_compute(s, &normal, f, 1, &f->nnz, &f->ops, &w->run.timers[BARRIER_TIMER_ORDERING],
                            counter);
}

// Ordering tries (at most three), then the symbolic factorization, the rows
// in factor order, the statistics, the memory check, the shift of the lower
// bounds, single precision, the factor's workers and the starting point.
// 0 or an error code; a status other than loaded ends the run.
int prepare(BarrierRun *run, LoopState *ls) {
    Model *s = run->model;
    Env *env = s->env;
    BarrierWork *w = run->work;
    WorkCounter *counter = run->counter;
    double ops[3] = {0.0, 0.0, 0.0};
    // The first try stands if dense.sep equals the parameter, otherwise a second set-up is ordered
    // and compared. With ops 5e9 then 4e9 the second is kept; with 5e9 then 8e9 a third try runs
    // with dense.sep at 0 and is taken whatever it costs.
    for (int k = 0; k < 3; k++) {
        KSM_TRY(barrier_normal_setup(s, w, counter));
        if (!loaded(s)) return 0;
        if (w->cones > 0) KSM_TRY(barrier_cone_rows(s, w));
        cholesky_factor_free(env, ls->factor);
        // Cleared before the create call, so a failure there does not leave a freed pointer for
        // the final cleanup to free again.
        ls->factor = nullptr;
        // The factor covers the normal rows followed by the dense part: 1000 normal rows and a
        // dense.count of 3 give dimension 1003, with regular_dim 1000.
        KSM_TRY(cholesky_factor_create(env, 0, w->rows_normal + w->dense.count, &ls->factor));
        CholeskyFactor *f = ls->factor;
        f->matrix_mode = FACTOR_MODE_NORMAL;
        f->regular_dim = w->rows_normal;
        f->product_form =
            w->dense.count > 0 && (env->pv.KEST_PAR_BARDENSEGS != 0 || w->dense.aux != 0) ? 1 : 0;
        // The code is held rather than returned at once, so that the graph is freed on failure
        // too.
        int rc = order_normal_matrix(s, w, f, counter);
        normal_graph_free(env, &w->graph);
        if (rc != 0) return rc;
        if (!loaded(s)) return 0;
        ops[k] = f->ops;
        if (k == 0) {
            if (w->dense.sep == env->pv.KEST_PAR_BARDENSESEP) break;
        } else if (k == 1) {
            // Written as a negated comparison so that a tie, or a NaN count, keeps the second
            // ordering.
            if (!(ops[1] > ops[0])) break;
            w->dense.sep = 0;
        } else {
            break;
        }
        // Reached only when another try follows; the dense choice is reset before
        // barrier_normal_setup runs again.
        barrier_dense_reset(s, w);
    }
    CholeskyFactor *f = ls->factor;

    if (env->context.xbasis_output_flag >= 0) barrier_log_xbasis_progress(env, &run->last_xbasis, counter);

    // Runs until after the bound shift; the exits in between rely on stop_timers.
    timer_start(&w->run.timers[BARRIER_TIMER_SYMBOLIC], counter);
    // Read before the symbolic factorization, so that factor_threads_choose gets the count the
    // ordering left in f.
    const int32_t analysed = f->threads;
    NormalMatrix nm;
    barrier_normal_matrix(s, w, &nm);
    KSM_TRY(cholesky_symbolic(s, &nm, f, counter));
    barrier_corrector_budget(s, w, f);
    if (!loaded(s)) return 0;
    KSM_TRY(factor_threads_choose(s, f, analysed));
    // The budget depends on f, so it is computed again after the thread choice, and once more
    // after the column groups.
    barrier_corrector_budget(s, w, f);

    // The rows in the factor's order; the inverse order and the scratch of
    // the way back are made first, so that the rows always go back.
    const int32_t dim = w->rows_normal + w->dense.count;
    // At least one element is requested: an allocator may answer a zero-byte request with null,
    // which the test below would take for lack of memory.
    ls->perm_inv = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(dim > 0 ? dim : 1)));
    const int32_t len = std::max(w->rows, w->dense.count);
    ls->scratch = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(len > 0 ? len : 1)));
    if (ls->perm_inv == nullptr || ls->scratch == nullptr) return ERR_OUT_OF_MEMORY;
    // perm[i] is the old row at new position i, so perm {2, 0, 1} gives perm_inv {1, 2, 0}. This
    // needs perm to be a true permutation of 0 to dim - 1.
    for (int32_t i = 0; i < dim; i++) ls->perm_inv[f->perm[i]] = i;
    barrier_permute_rows(s, w, f->perm, ls->scratch);
    // Set right after the permutation, so that finish restores the model's order on every later
    // exit, errors included.
    ls->rows_permuted = true;

    // Built after the rows moved, so it matches the factor's order; finish frees it when that
    // order ends.
    KSM_TRY(build_row_matrix(s));
    KSM_TRY(barrier_bound_setup(s, w, counter));
    KSM_TRY(barrier_link_row_entries(s, w));
    // Filled again because the first description was taken before the rows were permuted and the
    // bounds set up.
    barrier_normal_matrix(s, w, &nm);
    KSM_TRY(cholesky_column_groups(s, &nm, f));
    barrier_corrector_budget(s, w, f);
    KSM_TRY(barrier_statistics_log(s, w, f));
    double memory = 0.0;
    KSM_TRY(cholesky_resource_estimate(s, &nm, f, &memory, nullptr));
    // An estimate that is negative or NaN counts as 0 here, since converting it to an unsigned
    // integer would be undefined. The parameter counts units of 1e9: a limit of 8 stops a run
    // estimated at 9e9.
    if (soft_mem_limit_reached(env, memory > 0.0 ? uint64_t(memory) : 0) ||
        memory > env->pv.KEST_PAR_BARMEMLIMIT * 1e9) {
        limits_mark_soft_mem(env);
        s->status = KSM_MEM_LIMIT;
        return 0;
    }
    barrier_shift_lower_bounds(s, w);
    timer_stop(&w->run.timers[BARRIER_TIMER_SYMBOLIC], counter);

    if (w->dev.gpu) {
        Timer *t = &w->run.timers[BARRIER_TIMER_DEVICE_SYMBOLIC];
        timer_start(t, counter);
        const double t0 = barrier_seconds(counter);
        KSM_TRY(barrier_device_symbolic_step1(env, w));
        KSM_TRY(barrier_device_symbolic_step2(env, w));
        KSM_TRY(barrier_device_symbolic(s, w));
        timer_stop(t, counter);
        log_printf(env, " cuDSS symb : %.2fs\n", barrier_seconds(counter) - t0);
    }

    const int32_t quick = env->pv.KEST_PAR_BARQUICKSTART;
    // 0 switches single precision off, 1 forces it, other values leave it to the size tests. With
    // ops 5e11, narrow_ops 1e8, nnz 5e8 and 1e8 matrix entries all four tests hold; with nnz 2e9
    // the third needs more than 1e12 and fails.
    if (quick != 0 && !model_is_pure_qcp(s) && f->product_form == 0 && w->dev.gpu == 0) {
        const double nnz_a = s->data != nullptr ? double(s->data->num_nzs) : 0.0;
        if ((f->ops > 1e10 && f->ops > 1000.0 * f->narrow_ops && f->ops > 500.0 * double(f->nnz) &&
             f->ops > 1000.0 * nnz_a) ||
            quick == 1)
            f->single_precision = 1;
    }

    KSM_TRY(cholesky_thread_work_create(s, &w->run.factor_team, f, counter));
    barrier_project_work(env->pv.BarIterLimit, w, f, counter);
    // Checked here so that a limit already passed ends the run before the factor's values are
    // allocated and the starting point is computed.
    s->status = start_verdict(s, w, counter);
    if (!loaded(s)) return 0;

    if (w->dev.gpu == 0) KSM_TRY(cholesky_values_alloc(env, f));
    // Must precede the starting point, which reads iter_solve.use to decide whether to factorize.
    KSM_TRY(barrier_iterative_mode_update(s, w, f));
    KSM_TRY(barrier_start_point(s, w, f, counter));
    if (!loaded(s)) return 0;
    barrier_project_work(env->pv.BarIterLimit, w, f, counter);
    // The status carries the verdict out; barrier_run_iterations tests it before it starts the
    // iterations.
    s->status = start_verdict(s, w, counter);
    return 0;
}

// The predictor direction, with the homogeneous system solved first while
// kappa is positive.
int predictor_direction(Model *s, BarrierWork *w, CholeskyFactor *f, WorkCounter *counter) {
    // barrier_start_point sets kappa to 0, so the plain form skips the extra solve.
    if (w->kappa > 0.0) KSM_TRY(barrier_homog_system(s, w, f, counter));
    return barrier_direction(s, w, f, 0, counter);
}

// The log line of iteration k.
void log_iteration(Env *env, const BarrierWork *w, int32_t k, const WorkCounter *counter) {
    // Selects the raw residuals and mu for the line and marks it with '*'. At tau 0.005 the
    // threshold for kappa is 50, so 60 gives a marked line and 40 does not; below 1e-6 tau alone
    // decides.
    const bool small_tau = w->tau < 1e-6 || (w->tau < 0.01 && w->kappa > 10000.0 * w->tau);
    double c1, c2, c3;
    if (small_tau) {
        // The three primal parts are joined as a Euclidean norm, while an unmarked line shows
        // largest entries, so the two kinds of line are not directly comparable.
        c1 = std::sqrt(w->res.pres_raw * w->res.pres_raw + w->res.ures_raw * w->res.ures_raw +
                       w->res.lres_raw * w->res.lres_raw);
        c2 = w->res.dres_raw;
        c3 = w->res.mu;
    } else {
        c1 = w->res.pinf_max;
        c2 = w->res.dinf_max;
        c3 = w->res.mu_tau;
    }
    log_printf(env, " %3d%c %15.8e %15.8e  %.2e %.2e  %.2e  %4.0fs\n", k, small_tau ? '*' : ' ',
               w->objective.pobj * w->objective.report_sense, w->objective.dobj * w->objective.report_sense,
               c1, c2, c3, barrier_seconds(counter));
}

// The correctors of one iteration with centering target t.
int correctors(Model *s, BarrierWork *w, CholeskyFactor *f, double t, WorkCounter *counter) {
    // The exit test stands at the end, so at least one corrector is computed. The first has its
    // own timer, the later ones share another.
    for (int i = 1;; i++) {
        Timer *timer = &w->run.timers[i == 1 ? BARRIER_TIMER_CORRECTOR1 : BARRIER_TIMER_CORRECTORS];
        timer_start(timer, counter);
        barrier_compl_rhs(s, w, i, t, counter);
        const int rc = barrier_direction(s, w, f, 1, counter);
        if (rc != 0) {
            timer_stop(timer, counter);
            return rc;
        }
        const int stop = barrier_corrector_weight(s, w, i, w->settings.weight_trials, counter);
        timer_stop(timer, counter);
        // alpha_p and alpha_d still hold the lengths from before this corrector (the predictor's
        // when i is 1), so this product must be taken before they are overwritten below.
        const double before = w->step.alpha_p * w->step.alpha_d;
        const double best = w->step.best_primal * w->step.best_dual;
        // Stops when both steps are full, when the step collapses, when the direction's residual
        // explodes, or when the gain is under about 1%. With 30 correctors the gain test starts at
        // i = 4: lengths going from 0.60 to 0.605 stop, since 0.99 * 0.605 is below 0.60, while
        // 0.62 goes on.
        const bool done = stop != 0 || (w->step.best_primal >= 1.001 && w->step.best_dual >= 1.001) ||
                          (i >= 2 && best < 1e-100) ||
                          (i > std::max(w->settings.correctors / 10, 1) && before > 0.99 * best) ||
                          w->dir_res_rows[0] > 1e30 || w->dir_res_cols[0] > 1e30;
        // Taken over even when the loop stops here, since iterate steps with these two values.
        w->step.alpha_p = w->step.best_primal;
        w->step.alpha_d = w->step.best_dual;
        if (done || i >= w->settings.correctors) return 0;
    }
}

// The end of the loop on the verdict v at iteration k (step 26).
int loop_end(Model *s, BarrierWork *w, int32_t k) {
    int v = s->status;
    if (v == KSM_SUBOPTIMAL) {
        // Raised to OPTIMAL only when the gap and the complementarity are
        // both small and the residuals meet their tolerances: a spent
        // complementarity does not make up for a gap, and a dual residual
        // measured against the largest dual slack says nothing once that
        // slack has grown without bound.
        const double scale =
            std::max(1.0, std::min(std::fabs(w->objective.pobj), std::fabs(w->objective.dobj)));
        // The larger of total complementarity and objective difference, relative to the smaller
        // objective, so one objective running away cannot hide the gap. Objectives 1000 and
        // 1000.001 with 500 pairs at mu_tau 1e-9 give max(5e-7, 1e-3) / 1000 = 1e-6, which a
        // tol.conv of 1e-8 rejects.
        const double gap = std::max(double(w->lp.comp_pairs) * w->res.mu_tau,
                                    std::fabs(w->objective.pobj - w->objective.dobj)) /
                           scale;
        if (w->res.pinf_max / (w->norms.x_max + 1.0) < w->tol.conv &&
            w->res.dinf_max / (w->norms.z_max + 1.0) < w->tol.conv && 10.0 * w->tol.conv > gap &&
            barrier_iterate_feasible(w) && barrier_point_certified(s->env, w->res.pinf_model))
            v = KSM_OPTIMAL;
        s->status = v;
    }
    // An unbounded ending keeps its ray, also one that lacks the feasible
    // point to prove unboundedness.
    if (v == KSM_OPTIMAL || v == KSM_UNBOUNDED || v == KSM_INF_OR_UNBD)
        return barrier_record_iteration(s->env, w, 1);
    // finish copies back the recorded best, so an older one must be worth restoring. With p = 100
    // and d = 85 its gap is 15 / 101, above 0.1, and the current iterate is recorded instead; with
    // d = 95 the older one stays.
    const int32_t b = w->best.iter;
    if (b >= 0 && b < k) {
        const double p = w->hist.pobj[b], d = w->hist.dobj[b];
        if (std::fabs(p - d) / (std::fabs(p) + 1.0) > 0.1) return barrier_record_iteration(s->env, w, 1);
    }
    return 0;
}

// The iterations from k = 0 (step 25); 0 or an error code.
int iterate(BarrierRun *run, LoopState *ls) {
    Model *s = run->model;
    Env *env = s->env;
    BarrierWork *w = run->work;
    CholeskyFactor *f = ls->factor;
    WorkCounter *counter = run->counter;
    // Has no bound of its own: it ends through a verdict, the iteration limit among them, or an
    // error.
    for (int32_t k = 0;; k++) {
        run->iterations = k;
        w->iter = k;
        timer_start(&w->run.timers[BARRIER_TIMER_RESIDUALS], counter);
        // Comes first because the log line, the record and the termination verdict below read what
        // it measures.
        barrier_residuals(s, w, 1, counter);
        timer_stop(&w->run.timers[BARRIER_TIMER_RESIDUALS], counter);
        log_iteration(env, w, k, counter);
        if (env->context.xbasis_output_flag >= 0) barrier_log_xbasis_progress(env, &run->last_xbasis, counter);
        if (env->context.xbasis_subsolve) {
            poll_user_callback(env, nullptr);
        } else {
            KSM_TRY(invoke_user_callback(env, nullptr, CB_WHERE_BARRIER, w, counter));
        }
        // Recorded before the verdict, so that finish can choose from iterates including this one.
        KSM_TRY(barrier_record_iteration(env, w, 0));
        if (w->settings.homogeneous && w->kappa == 0.0) KSM_TRY(barrier_homogeneous_start(s, w, counter));
        // With a quadratic objective the dual residual also depends on x, so unequal primal and
        // dual steps would spoil its linear reduction.
        w->step.equal = w->lp.q_diag != nullptr ? 1 : 0;
        // Saved before the step as the base of the centering target.
        const double mu0 = w->res.mu;
        barrier_project_work(env->pv.BarIterLimit, w, f, counter);
        s->status = barrier_termination_verdict(s, w, counter);
        if (!loaded(s)) return loop_end(s, w, k);
        KSM_TRY(barrier_iterative_mode_update(s, w, f));
        // The iterative mode works without a new factorization.
        if (w->iter_solve.use == 0) {
            timer_start(&w->run.timers[BARRIER_TIMER_NUMERIC], counter);
            const int rc = barrier_factor_numeric(s, w, f, counter);
            timer_stop(&w->run.timers[BARRIER_TIMER_NUMERIC], counter);
            if (rc != 0) return rc;
            if (!loaded(s)) return 0;
            // The factorization can take long, so limits are tested again before the directions
            // are computed.
            s->status = barrier_termination_verdict(s, w, counter);
            if (!loaded(s)) return loop_end(s, w, k);
        }
        // A tenth of the combined residual, but at least 1e-8: pres 3e-4 and dres 4e-4 give 5e-5.
        // Careful mode asks for 0.
        w->tol.refine =
            w->settings.careful
                ? 0.0
                : std::max(0.1 * std::sqrt(w->res.pres * w->res.pres + w->res.dres * w->res.dres), 1e-8);

        // Predictor.
        Timer *pt = &w->run.timers[BARRIER_TIMER_PREDICTOR];
        timer_start(pt, counter);
        const int rc = predictor_direction(s, w, f, counter);
        if (rc != 0) {
            timer_stop(pt, counter);
            return rc;
        }
        barrier_step_lengths(s, w, 0.0, &w->step.alpha_p, &w->step.alpha_d, counter);
        // The complementarity the predictor alone would reach; this step is only tried, to judge
        // how much centering is needed.
        const double mu_aff = barrier_trial_mu(w, w->dir[0], w->dir[4], w->dir[6], w->dir[8], w->dir[10],
                                               w->dir[12], w->cone.dir_x[0], w->cone.dir_z[0], w->step_vals[0],
                                               w->step_vals[4], w->step.alpha_p, w->step.alpha_d);
        timer_stop(pt, counter);

        // Centering target and corrector count.
        double target;
        // Past good_step_iter the target hardly lowers mu, which favours centering over progress.
        if (k > w->run.good_step_iter) {
            target = 0.9 * mu0;
        } else {
            // Example: mu0 1e-2 and mu_aff 2e-3 give r = 0.2. Without a quadratic term sigma is
            // 0.04 * 0.1 = 0.004 and the target 4e-5; with one, sigma is 0.008 and the target
            // 8e-5; the iterative mode raises sigma to 0.1. The 1e-30 guards against a zero mu0.
            const double r = mu_aff / std::max(mu0, 1e-30);
            const double c = w->lp.q_diag == nullptr ? 0.1 : 0.9;
            const double sigma = r * r * std::min(c, r);
            target = w->iter_solve.use ? mu0 * std::max(sigma, 0.1) : mu0 * sigma;
        }
        const int32_t bar_correctors = env->pv.BarCorrectors;
        if (w->iter_solve.use) {
            w->settings.correctors = 1;
        } else if (bar_correctors >= 0) {
            // A parameter of 0 still gives one corrector; a negative one leaves the adapted count
            // as it is.
            w->settings.correctors = bar_correctors > 0 ? bar_correctors : 1;
        }
        if (w->settings.correctors > 0) KSM_TRY(correctors(s, w, f, target, counter));
        barrier_adapt_correctors(w, counter);

        // Damping of long steps near the end.
        bool damped = false;
        // Shortens a step whose direction misses its equations by more than the allowed residual.
        // With lp = 1.2e-6 and a direction residual of 4.8e-6, alpha_p is cut to at most 0.25.
        if (w->res.mu_tau < 1e-4) {
            const double lp = std::max(1.2 * w->res.pres, w->tol.pfeas);
            if (w->dir_res_rows[0] > lp) {
                w->step.alpha_p = std::min(w->step.alpha_p, lp / w->dir_res_rows[0]);
                // Keeps the two lengths tied after the cut, as a quadratic objective needs; the
                // dual cut below does the same.
                if (w->step.equal) w->step.alpha_d = std::min(w->step.alpha_d, w->step.alpha_p);
                damped = true;
            }
            const double ld = std::max(1.2 * w->res.dres, w->tol.dfeas);
            if (w->dir_res_cols[0] > ld) {
                w->step.alpha_d = std::min(w->step.alpha_d, ld / w->dir_res_cols[0]);
                if (w->step.equal) w->step.alpha_p = std::min(w->step.alpha_p, w->step.alpha_d);
                damped = true;
            }
        }
        // Newest first, moved from the oldest slot so that no value is lost; this happens before
        // the restart check.
        w->step.hist[2] = w->step.hist[1];
        w->step.hist[1] = w->step.hist[0];
        w->step.hist[0] = w->step.alpha_p * w->step.alpha_d;
        // Double precision takes over from the next factorization once accuracy is poor, mu is
        // tiny or a step was damped.
        if (f->single_precision && w->iter_solve.use == 0 &&
            (f->quality < 1e-4 || w->res.mu_tau < 1e-8 || damped))
            f->single_precision = 0;

        timer_start(&w->run.timers[BARRIER_TIMER_STEP], counter);
        barrier_take_step(w, w->dir[0], w->dir[2], w->dir[4], w->dir[6], w->dir[8], w->dir[10], w->dir[12],
                          w->cone.dir_x[0], w->cone.dir_z[0], w->step_vals[0], w->step_vals[2], w->step_vals[4],
                          w->step.alpha_p, w->step.alpha_d);
        timer_stop(&w->run.timers[BARRIER_TIMER_STEP], counter);

        int kind = 0;
        barrier_restart_check(s, w, &kind);
        if (kind != 0) {
            // After a restart the loop goes round and measures the residuals again before anything
            // uses them.
            KSM_TRY(barrier_restart(s, w, f, kind, counter));
        } else if (k > w->run.good_step_iter && bar_correctors == -1) {
            // Under the automatic setting, a run past good_step_iter gets at least 10 correctors;
            // a larger count is kept.
            if (w->settings.correctors <= 10) w->settings.correctors = 10;
            w->settings.weight_trials = 10;
        }
    }
}

// After the loop (step 27): the best iterate, the final status and the
// rows back in the model's order.
void finish(BarrierRun *run, LoopState *ls) {
    Model *s = run->model;
    BarrierWork *w = run->work;
    stop_timers(w, run->counter);
    const int32_t b = w->best.iter;
    // With no recorded iterate there is no sub-optimal point to hand out.
    if (s->status == KSM_SUBOPTIMAL && b < 0) s->status = KSM_NUMERIC;
    if (b >= 0) {
        // The lengths differ: xs covers the columns and normal rows, z the columns and all rows.
        // Empty parts skip memcpy, which must not get null pointers even for zero bytes.
        const size_t n = size_t(w->cols), nm = size_t(w->cols) + size_t(w->rows_normal);
        if (nm > 0) std::memcpy(w->x, w->best.xs, nm * sizeof(double));
        if (w->rows > 0) std::memcpy(w->y, w->best.y, size_t(w->rows) * sizeof(double));
        if (n + size_t(w->rows) > 0) std::memcpy(w->z, w->best.z, (n + size_t(w->rows)) * sizeof(double));
        if (n > 0) std::memcpy(w->ubdual, w->best.w, n * sizeof(double));
        // Taken from the history at the same index, so that the reported numbers belong to the
        // restored vectors.
        w->objective.pobj = w->hist.pobj[b];
        w->res.pres = w->hist.pres[b];
        w->objective.dobj = w->hist.dobj[b];
        w->res.dres = w->hist.dres[b];
        w->res.mu_tau = w->hist.mu[b];
        if (s->status == KSM_SUBOPTIMAL) {
            // The best iterate is optimal when its own gap, complementarity
            // and residuals meet the tolerances; the largest entries of the
            // residuals are those of the last iterate, so they speak for
            // the best one only when it is the last.
            const double g =
                std::fabs(w->objective.pobj - w->objective.dobj) / (std::fabs(w->objective.pobj) + 1.0);
            const bool last = b == w->iter;
            // Negated so that a NaN gap also ends as numerical trouble. A gap of 0.2 gives
            // KSM_NUMERIC, 0.05 stays sub-optimal unless it also meets the tighter tests below.
            if (!(g < 0.1)) {
                s->status = KSM_NUMERIC;
            } else if (10.0 * w->tol.conv > g && w->tol.conv > w->res.mu_tau &&
                       barrier_point_certified(s->env, w->best.pinf_model) &&
                       ((w->res.pres < 10.0 * w->tol.pfeas && w->res.dres < 10.0 * w->tol.dfeas) ||
                        (last && w->res.pinf_max < 10.0 * w->tol.pfeas10 &&
                         w->res.dinf_max < 10.0 * w->tol.dfeas10))) {
                s->status = KSM_OPTIMAL;
            }
        }
    }
    if (ls->rows_permuted) {
        // Comes after the copies above, because the best iterate was recorded while the rows were
        // in the factor's order.
        barrier_permute_rows(s, w, ls->perm_inv, ls->scratch);
        // This matrix was built on the permuted rows and no longer matches them.
        free_row_matrix(s);
        ls->rows_permuted = false;
    }
}

// The final report (step 28).
void report(BarrierRun *run, const LoopState *ls, int code) {
    Model *s = run->model;
    Env *env = s->env;
    BarrierWork *w = run->work;
    const int status = s->status;
    const double units = run->counter->work / WORK_UNITS_PER_REPORTED;
    log_printf(env, "\n");
    if (status == KSM_OPTIMAL)
        log_printf(env, "Barrier solved model in %d iterations and %.2f seconds (%.2f work units)\n",
                   run->iterations, ls->end_seconds, units);
    else
        log_printf(env, "Barrier performed %d iterations in %.2f seconds (%.2f work units)\n", run->iterations,
                   ls->end_seconds, units);
    const bool stopped_elsewhere = terminate_flag_read(&env->stop.solved_elsewhere) != 0;
    // An error code overrides the status: -1 leads to the default branch, whatever verdict the
    // model holds.
    switch (code != 0 ? -1 : status) {
    case KSM_OPTIMAL:
        // Flags a final dual objective clearly below the best one recorded. With 1000 against
        // 1000.01 the margin is about 0.001, so the flag is set; against 1000.0005 it is not.
        if (w->objective.dobj < w->best.dobj - 1e-6 - 1e-6 * std::fabs(w->objective.dobj) &&
            s->solution_vectors != nullptr)
            s->solution_vectors->suspect_obj = 1;
        log_printf(env, "Optimal objective %.8e\n", w->objective.pobj * w->objective.report_sense);
        break;
    case KSM_INFEASIBLE: log_printf(env, "Infeasible model\n"); break;
    case KSM_INF_OR_UNBD: log_printf(env, "Infeasible or unbounded model\n"); break;
    case KSM_UNBOUNDED: log_printf(env, "Unbounded model\n"); break;
    case KSM_CUTOFF: log_printf(env, "Objective cutoff exceeded\n"); break;
    case KSM_ITERATION_LIMIT: log_printf(env, "Iteration limit reached\n"); break;
    case KSM_TIME_LIMIT: {
        const double limit = env->pv.TimeLimit;
        // The same status also covers a stop because another algorithm finished. That message is
        // chosen only if the run's own time limit is absent or not yet reached.
        if (stopped_elsewhere && (limit >= 1e100 || barrier_seconds(run->counter) < limit))
            log_printf(env, "Barrier solve interrupted - model solved by another algorithm\n");
        else
            log_printf(env, "Time limit reached\n");
        break;
    }
    case KSM_INTERRUPTED:
        log_printf(env, stopped_elsewhere ? "Barrier solve interrupted - model solved by another algorithm\n"
                                          : "Optimization interrupted\n");
        break;
    case KSM_NUMERIC:
        log_printf(env, "Numerical trouble encountered\n");
        // The hint is left out when the homogeneous form was already in use.
        if (w->settings.homogeneous == 0) {
            log_printf(env, "\n");
            log_printf(env, "Model may be infeasible or unbounded.  Consider using the\n");
            log_printf(env, "homogeneous algorithm (through parameter 'BarHomogeneous')\n");
        }
        break;
    case KSM_SUBOPTIMAL: {
        // Prefers the recorded best iterate's objective over that of the current point.
        const double p = w->best.iter >= 0 ? w->hist.pobj[w->best.iter] : w->objective.pobj;
        log_printf(env, "Sub-optimal termination - objective %.8e\n", p * w->objective.report_sense);
        break;
    }
    case KSM_WORK_LIMIT: log_printf(env, "Work limit reached\n"); break;
    case KSM_MEM_LIMIT: log_printf(env, "Memory limit reached\n"); break;
    default:
        // Serves both error codes and statuses without a case of their own, so the code is tested
        // first.
        if (code == ERR_OUT_OF_MEMORY)
            log_printf(env, "Optimization exhausted available memory\n");
        else if (code != 0)
            log_printf(env, "Error termination\n");
        else
            log_printf(env, "Unknown termination status\n");
        break;
    }
    log_printf(env, "\n");
}

}  // namespace

// A missing counter or a negative start time means no clock, and gives 0 instead of a meaningless
// difference.
double barrier_seconds(const WorkCounter *counter) {
    return counter != nullptr && counter->start_time >= 0.0 ? wall_clock() - counter->start_time : 0.0;
}

// Runs prepare, iterate, finish and report in that order. The last two also run after an error or
// an early verdict, so the rows are restored and the log is closed on every path.
int barrier_run_iterations(BarrierRun *run) {
    Model *s = run->model;
    Env *env = s->env;
    BarrierWork *w = run->work;
    LoopState ls;
    run->iterations = 0;
    s->status = KSM_LOADED;
    // Far above a real product of step lengths, so slots not yet filled do not look like short
    // steps.
    for (double &h : w->step.hist) h = 1e100;
    if (env->context.root_relaxation_sense != 0) {
        log_printf(env, "Root barrier log...\n");
        log_printf(env, "\n");
    }
    int rc = prepare(run, &ls);
    if (rc == 0 && loaded(s)) {
        log_printf(env, "\n");
        log_printf(env, "                  Objective                Residual\n");
        log_printf(env, "Iter       Primal          Dual         Primal    Dual     Compl     Time\n");
        rc = iterate(run, &ls);
    }
    ls.end_seconds = barrier_seconds(run->counter);
    // Must precede the report, since it can still change the status and the objective values
    // printed there.
    finish(run, &ls);
    report(run, &ls, rc);
    // Freed only now because finish needs the inverse order and the scratch to restore the rows.
    cholesky_factor_free(env, ls.factor);
    env_free(env, ls.perm_inv);
    env_free(env, ls.scratch);
    return rc;
}
