// The dual simplex driver: set-up, the loop of basis change, reduced-cost
// refresh, pricing, progress line, callback and limit polls and the
// iteration, the automatic change of the pricing rule, the cycle watch,
// the refactorization test, and the end of a run (final objective,
// hand-over to the primal simplex on shifted costs or infinite bounds).
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/basis_install.h"
#include "simplex/basis_products.h"
#include "simplex/dual_simplex.h"
#include "simplex/precision_dispatch.h"
#include "simplex/extended_real.h"
#include "simplex/pwl_dual.h"
#include "simplex/pwl_work.h"
#include "simplex/refactor_control.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/run_outcome.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_team.h"

namespace {

// Resets the devex reference framework and the weights.
template <typename Real>
void pricing_reset(SimplexWork *sw) {
    // A status below zero marks a nonbasic variable, and a status of zero or more is a row
    // position, so the new framework is exactly the current nonbasic set. Weights belong to row
    // positions and restart at 1. The two must be reset together, because the weights are measured
    // relative to the framework.
    const int32_t total = sw->lp.num_cols + sw->lp.num_rows;
    for (int32_t j = 0; j < total; j++) sw->pricing.ref_framework[j] = sw->basis.status[j] < 0 ? 1 : 0;
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    std::fill(dp->weight, dp->weight + sw->lp.num_rows, Real(1));
}

// Automatic review of the dual pricing rule at refactorization points.
template <typename Real>
void pricing_review(SimplexWork *sw) {
    // The review acts only under the automatic setting -1, at every third factorization, and not
    // while exact_norm is 1. Modes 1, 2 and 3 below are values of pricing_rule; the rule can move
    // from 1 to 2 or 3, from 3 to 2, and from 2 to 3.
    if (sw->run.pricing != -1 || sw->factor.factor_count % 3 != 0 || sw->pricing.exact_norm == 1) return;
    DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
    const int32_t m = sw->lp.num_rows, n = sw->lp.num_cols;
    int mode = sw->pricing.pricing_rule;
    // A long run leaves rule 1 when the rows exceed one percent of the columns. With m = 500 this
    // needs more than 1500 iterations and n below 50000. Both load counters are cleared so that
    // later comparisons start from fresh sums.
    if (mode == 1 && sw->stats.iterations > m + 1000 && 100.0 * m > n) {
        dp->row_load = dp->update_load = 0;
        sw->pricing.pricing_rule = 3;
        pricing_reset<Real>(sw);
        return;
    }
    if (mode == 1 || mode == 3) {
        // The load comparison waits for enough samples and is limited to the early part of a run
        // on a model that is not too wide. With m = 1234 the integer division gives a minimum
        // row_load of 133, and both the iterations and n may be at most 3702.
        if (dp->row_load >= double(m / 10 + 10) && sw->stats.iterations <= 3.0 * m && n <= 3 * m) {
            double u;
            // The factor u says how many times row_load the update_load may reach before rule 2
            // takes over; 1e100 in effect forbids the change. For m = 20000, no col_type and mode
            // 1, iteration 4000 gives 1e100, iteration 6000 gives 4 and iteration 7000 gives 3. A
            // shift_state of 3 adds one more.
            if (sw->lp.col_type != nullptr) {
                u = m >= 5000 ? 3.0 : 1e100;
            } else if (m < 15000) {
                u = 1e100;
            } else {
                u = 3.0;
                if (mode == 1 && sw->stats.iterations < m / 3.0) u = sw->stats.iterations < 0.25 * m ? 1e100 : 4.0;
                if (sw->run.shift_state == 3) u += 1.0;
            }
            if (dp->update_load > u * dp->row_load) {
                sw->pricing.pricing_rule = 2;
                pricing_reset<Real>(sw);
            }
            return;
        }
        if (sw->lp.col_type == nullptr && sw->factor.refactor_request != REFACTOR_FIRST) {
            // Weights that have grown too far restart the framework under rule 3, with the tighter
            // limit when rule 3 is already in use. The NaN test is separate because a comparison
            // with NaN is false, so the limit alone would let it pass.
            const double limit = mode == 1 ? 1e30 : 1e20;
            for (int32_t i = 0; i < m; i++) {
                const double w = double(dp->weight[i]);
                if (w > limit || std::isnan(w)) {
                    dp->row_load = dp->update_load = 0;
                    sw->pricing.pricing_rule = 3;
                    pricing_reset<Real>(sw);
                    return;
                }
            }
        }
        return;
    }
    // Rule 2 is given up after numerical trouble combined with at least three method switches, or
    // after more than 3m iterations. Setting pricing to -2 makes the guard at the top return from
    // then on, so this choice is not reviewed again while that value stands.
    if (mode == 2 && ((sw->run.primdual_switch >= 3 && sw->factor.numeric_trouble > 0) ||
                      sw->stats.iterations > 3.0 * m)) {
        pricing_reset<Real>(sw);
        sw->run.pricing = -2;
        sw->pricing.pricing_rule = 3;
    }
}

// Moves nonbasic variables off infinite bounds from column `from` on.
void leave_infinite_bounds(SimplexWork *sw, int32_t from) {
    // A structural column that changes sides also has its column negated in the row-wise copy,
    // which keeps the copy's signs in step with the status. Slacks change status only. A negative
    // start index is treated as zero.
    const int32_t n = sw->lp.num_cols, total = n + sw->lp.num_rows;
    for (int32_t j = std::max(0, from); j < total; j++) {
        const int32_t s = sw->basis.status[j];
        if (j < n && s == NONBASIC_AT_LOWER && sw->lp.lb[j] <= -sw->lp.inf_bound) {
            sw->basis.status[j] = NONBASIC_AT_UPPER;
            rowwise_matrix_negate_col(&sw->lp.rowwise, sw, j);
        } else if (s == NONBASIC_AT_UPPER && sw->lp.ub[j] >= sw->lp.inf_bound) {
            sw->basis.status[j] = NONBASIC_AT_LOWER;
            if (j < n) rowwise_matrix_negate_col(&sw->lp.rowwise, sw, j);
        }
    }
}

}  // namespace

void dual_progress_line(SimplexWork *sw, double iteration, double objective, double pinf,
                        double dinf, int kind, WorkCounter *wc) {
    simplex_log(sw, iteration, objective, pinf, dinf, kind, 0, wc);
}

// Maps a ratio to a logarithmic bucket, one per power of two. Non-negative signs use 1 to 49, with
// large ratios at the low end; negative signs use 51 to 99, with large ratios at the high end; 50
// collects the tiny ratios of both. For a ratio of 1, frexp gives e = 1, hence bucket 34 or 66.
int32_t pricing_bucket(double ratio, double sign, int32_t index, int32_t count,
                       const int32_t *counts) {
    double r = ratio;
    // The ratio is averaged over the entry count, and the 0.01 keeps a count of zero from dividing
    // by zero. A ratio of 1 with count 3 becomes about 0.332 and lands in bucket 36 for a positive
    // sign; with count 0 it becomes 100 and lands in bucket 28.
    if (index < count && counts != nullptr) r /= double(counts[index]) + 0.01;
    // The two cut-offs keep the exponent between -14 and 34, so the formulas at the end cannot run
    // into bucket 50 or leave the range 1 to 99.
    if (r >= 17179500000.0) return sign >= 0 ? 1 : 99;
    if (r < 3.051758e-05) return 50;
    int e = 0;
    std::frexp(r, &e);
    return sign >= 0 ? 35 - e : 65 + e;
}

// Finds nonbasic variables whose start value lies strictly inside their bound and turns them into
// free nonbasics with a recorded value. The first pass only marks and counts, so the arrays can be
// allocated at their exact size; the second pass fills them. Without a start point, or with
// nothing marked, the existing lists and their count stay as they are.
int dual_mark_superbasics(Env *env, SimplexWork *sw) {
    const double *x0 = sw->basis.start_point;
    if (x0 == nullptr) return 0;
    const int32_t n = sw->lp.num_cols, total = n + sw->lp.num_rows;
    int32_t marked = 0;
    for (int32_t j = 0; j < total; j++) {
        const int32_t s = sw->basis.status[j];
        // The margin of 1e-9 keeps values that differ from the bound only by rounding at the
        // bound: with an upper bound of 5, a start value of 5 - 1e-10 is not marked. For slacks
        // the lower bound is taken as zero.
        if (j < n && s == NONBASIC_AT_UPPER && sw->lp.ub[j] - 1e-9 > x0[j]) {
            sw->basis.status[j] = NONBASIC_ASIDE_UPPER;
            marked++;
        } else if (j < n && s == NONBASIC_AT_LOWER && x0[j] > sw->lp.lb[j] + 1e-9) {
            sw->basis.status[j] = NONBASIC_ASIDE_LOWER;
            marked++;
        } else if (j >= n && s == NONBASIC_AT_LOWER && x0[j] > 1e-9) {
            sw->basis.status[j] = NONBASIC_ASIDE_LOWER;
            marked++;
        }
    }
    if (marked == 0) return 0;
    auto *idx = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(marked)));
    auto *val = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(marked)));
    if (idx == nullptr || val == nullptr) {
        env_free(env, idx);
        env_free(env, val);
        // The temporary marks must be taken back before the error is returned, since the rest of
        // the solver would otherwise see the aside statuses. The old superbasic lists have not
        // been freed yet and remain valid.
        for (int32_t j = 0; j < total; j++) {
            if (sw->basis.status[j] == NONBASIC_ASIDE_LOWER)
                sw->basis.status[j] = NONBASIC_AT_LOWER;
            if (sw->basis.status[j] == NONBASIC_ASIDE_UPPER)
                sw->basis.status[j] = NONBASIC_AT_UPPER;
        }
        return ERR_OUT_OF_MEMORY;
    }
    env_free(env, sw->basis.superbasic_idx);
    env_free(env, sw->basis.superbasic_val);
    sw->basis.superbasic_idx = idx;
    sw->basis.superbasic_val = val;
    int32_t c = 0;
    for (int32_t j = 0; j < total; j++) {
        if (sw->basis.status[j] != NONBASIC_ASIDE_LOWER &&
            sw->basis.status[j] != NONBASIC_ASIDE_UPPER)
            continue;
        // NONBASIC_FREE no longer tells which bound the variable sat at; from here on its position
        // is known only from the value stored beside its index.
        sw->basis.status[j] = NONBASIC_FREE;
        idx[c] = j;
        val[c] = x0[j];
        c++;
    }
    sw->basis.superbasic_count = c;
    return 0;
}

// Sums cost times value over the structural columns in the working precision and rounds to double
// once at the end. It returns -1 and names the column when a nonbasic variable rests on an
// infinite bound, because no finite value exists for it; *sum is then left unwritten. Other
// nonbasic statuses contribute zero.
template <typename Real>
int dual_objective_sum(SimplexWork *sw, double *sum, int32_t *bad) {
    const int32_t n = sw->lp.num_cols;
    const Real *xb = simplex_arrays<Real>(sw)->xb;
    Real s = 0;
    *bad = -1;
    for (int32_t j = 0; j < n; j++) {
        const int32_t st = sw->basis.status[j];
        Real x;
        if (st >= 0) {
            x = xb[st];
        } else if (st == NONBASIC_AT_UPPER || st == NONBASIC_WIDE_UPPER) {
            if (sw->lp.ub[j] >= sw->lp.inf_bound) {
                *bad = j;
                return -1;
            }
            x = sw->lp.ub[j];
        } else if (st == NONBASIC_AT_LOWER || st == NONBASIC_WIDE_LOWER) {
            if (sw->lp.lb[j] <= -sw->lp.inf_bound) {
                *bad = j;
                return -1;
            }
            x = sw->lp.lb[j];
        } else {
            x = 0;
        }
        s += Real(sw->lp.obj != nullptr ? sw->lp.obj[j] : 0.0) * x;
    }
    *sum = double(s);
    return 0;
}

// Requests a refactorization in three cases: the update limit is reached, the accumulated update
// cost outweighs the size of the factors, or the work since the last mark has grown too large.
// Below refactor_min_updates only the hard limit applies.
template <typename Real>
void dual_check_refactor(SimplexWork *sw, WorkCounter *wc) {
    BasisFactorT<Real> *f = simplex_arrays<Real>(sw)->lu;
    const int32_t m = sw->lp.num_rows;
    const int32_t u = f->updates;
    if (u >= f->update_limit) {
        sw->factor.refactor_request = REFACTOR_LIMIT;
        return;
    }
    if (u < sw->factor.refactor_min_updates) return;
    const double dm = m;
    // With m = 1000, refactor_min_updates = 20 and L and U sizes totalling 6000, size is 4500 and
    // the right side is min(80e6, 20.25e6). An update_work of 9000 and an eta_nnz of 3500 give
    // 20500 * 1000 = 20.5e6, so a refactorization is requested.
    const double lhs = (1.5 * double(f->update_work) + 2.0 * f->eta_nnz) * dm;
    const double size = double(f->l_size + f->u_size) - 1.5 * dm;
    const double rhs = std::min(4.0 * dm * dm * sw->factor.refactor_min_updates, size * size);
    if (lhs - rhs > 0) {
        sw->factor.refactor_request = REFACTOR_CHEAPER;
        return;
    }
    // The work test runs only at 9, 19, 29 and so on updates. With 50000 nonzeros and a
    // factorization cost of 1e6, it fires once more than 19e6 units of work have passed since the
    // mark.
    if (u % 10 == 9 && sw->factor.factor_work_cost > 0 && wc != nullptr &&
        wc->work - sw->factor.factor_work_mark > 100.0 * double(sw->lp.nnz) + 14.0 * sw->factor.factor_work_cost)
        sw->factor.refactor_request = REFACTOR_CHEAPER;
}

// The set-up of a run after the statuses it starts from: the pieces of
// piecewise-linear costs, the start (which may end the run through
// *outcome), the sliced pivot row with its worker team and the sign of the
// row-wise copy.  0 or the error of the first step that failed.
template <typename Real>
int dual_setup(Model *model, const int32_t *start, WorkCounter *wc, SimplexRunOutcome *outcome,
               int *final_status) {
    SimplexWork *sw = model->simplex;
    Env *env = model->env;
    // Piecewise-linear costs: every such column starts in a piece whose
    // bounds and cost the set-up sees.
    const ModelData *data = model_lp_data(model);
    if (data != nullptr && data->pwl.aux_count > 0) {
        // The piece data is created once and kept for later runs, while the starting pieces are
        // chosen anew each time. Both steps must come before dual_start, which reads the bounds
        // and costs of these pieces.
        if (sw->pwl_work == nullptr) KSM_TRY(pwl_work_create(model));
        pwl_dual_init_pieces(model);
    }
    KSM_TRY(dual_start<Real>(model, start, wc, outcome, final_status));
    // A start that already settled the run needs neither the pivot task nor a team, so neither is
    // created.
    if (*outcome != SIMPLEX_RUN_NONE) return 0;
    // The sliced pivot row (on one thread as on many, so that the pivots do
    // not depend on the thread count) and its worker team.
    // (The piecewise-linear ratio test works on the whole pivot row.)
    if (sw->status == 1 && sw->pwl_work == nullptr && rowwise_matrix_valid(&sw->lp.rowwise) &&
        rowwise_matrix_slices(&sw->lp.rowwise) >= 2) {
        KSM_TRY(pivot_task_create(env, simplex_pivot_task<Real>(sw),
                                  rowwise_matrix_slices(&sw->lp.rowwise)));
        // With a single thread the sliced task stays in use without a team. If creating or
        // starting the team fails, the exit path of dual_simplex_run releases whatever was built.
        const int T = simplex_thread_count(env, sw, 1);
        if (T >= 2) {
            KSM_TRY(simplex_team_create(sw, &sw->ratio.team, T));
            KSM_TRY(simplex_team_start(sw));
        }
    }
    if (rowwise_matrix_valid(&sw->lp.rowwise) && rowwise_matrix_sign(&sw->lp.rowwise) != -1.0)
        rowwise_matrix_set_sign(&sw->lp.rowwise, sw, 1);
    if (sw->pwl_work != nullptr) pwl_dual_align_pieces(model);
    return 0;
}

// Runs the loop while status is 1; any other value is the reason for leaving it. Leaving by break
// passes through the end-of-run block, which settles the objective and the hand-over to the primal
// simplex, whereas a jump to cleanup skips it and only releases resources.
template <typename Real>
int dual_simplex_run(Model *model, WorkCounter *wc, SimplexRunOutcome *outcome,
                     int *final_status) {
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    SimplexWork *sw = model->simplex;
    if (sw == nullptr) return ERR_DATA_NOT_AVAILABLE;
    Env *env = model->env;
    int rc = 0;
    sw->infeasible_row = -1;

    // Set-up.  A warm re-entry after bound changes is not recorded by the
    // model update yet; every run starts from the statuses it is given.
    const int32_t *start = nullptr;
    // A slack basis is passed as a null start; otherwise the current statuses are the start.
    if (factor_is_slack_basis(sw) == 0) start = sw->basis.status;
    // The model update records no list of bound changes for a warm
    // re-entry, so no run starts in a clean-up pass.
    sw->run.clean_pass = 0;
    sw->status = 1;
    rc = dual_setup<Real>(model, start, wc, outcome, final_status);
    sw->basis.start_flags |= 1;

    // An error of the set-up, or a set-up that ended the run, skips the
    // iterations; the flag above is set in any case.
    if (rc != 0 || *outcome != SIMPLEX_RUN_NONE) goto cleanup;
    while (sw->status == 1) {
        // Basis change or refactorization.
        const bool refactor = sw->factor.refactor_request != 0;
        if (sw->basis.leave_pos != -1 || refactor) {
            int32_t installed = BASIS_INSTALL_DONE;
            KSM_TRY_GOTO(basis_install_repeat<Real>(sw, wc, &installed));
            if (installed != BASIS_INSTALL_DONE) {
                simplex_install_end(installed, outcome, final_status);
                goto cleanup;
            }
            // The installation can itself change the status; values below
            // SIMPLEX_STATUS_REQUEST_BOUND end the loop before any pricing is done on the new
            // basis.
            if (sw->status < SIMPLEX_STATUS_REQUEST_BOUND) break;
        }
        // Pricing-rule review.
        if (refactor) pricing_review<Real>(sw);
        // Reduced costs.
        dual_refresh_reduced_costs<Real>(sw, wc);
        sw->basis.start_flags |= 4;
        if (sw->status == SIMPLEX_STATUS_SWITCH_METHOD || sw->status != 1) break;
        // Pricing.
        KSM_TRY_GOTO(dual_pricing_step<Real>(sw, wc));
        sw->basis.start_flags |= 2;
        // Progress line.
        if (sw->run.clean_pass == 0) {
            // With an explicit interval a line appears once that many display iterations have
            // passed. With interval 0 it appears only on a fresh factorization and at least 100
            // iterations after the previous line.
            const double gap = sw->run.sdisp_iterations - sw->run.sdisp_last;
            const bool show = sw->run.sdisp_interval != 0
                                  ? gap >= sw->run.sdisp_interval
                                  : (dual_factor_updates(sw) == 0 && gap >= 100);
            if (show) {
                sw->run.sdisp_last = sw->run.sdisp_iterations;
                double P = sw->pricing.primal_infeas_sum;
                // While variables are still being pushed out, the printed infeasibility is kept
                // visibly above zero: with push_count = 5 and feas_tol = 1e-6 at least 6e-6 is
                // shown. Only the printed value changes.
                if (sw->basis.push_count > 0 && P < sw->run.feas_tol) P = (sw->basis.push_count + 1) * sw->run.feas_tol;
                dual_progress_line(sw, sw->stats.iterations + sw->stats.prior_iterations,
                                   sw->lp.obj_sense * sw->run.objective, P, sw->pricing.dual_infeas_sum, 0,
                                   wc);
            }
        }
        // User callback.
        KSM_TRY_GOTO(simplex_user_callback(env, wc, outcome, final_status));
        if (*outcome != SIMPLEX_RUN_NONE) goto cleanup;
        // Limits.
        if (sw->status == 1) {
            // The simplex limits are consulted only when the general ones have not triggered. The
            // code becomes the status, so the loop ends even when the continue below is taken,
            // because the loop condition is tested again.
            int lim = check_limits(env, wc);
            if (lim == 0) simplex_check_limits(sw, wc, &lim);
            if (lim != 0) sw->status = lim;
        }
        // No entering variable is kept; a pending refactorization or
        // clean-up pass goes first.
        sw->basis.enter_var = -1;
        simplex_arrays<Real>(sw)->ftran_col->count = 0;
        if (sw->factor.refactor_request != 0 || sw->run.clean_pass != 0) continue;
        if (sw->status != 1) break;
        // Iteration and cycle watch.
        if (sw->pwl_work != nullptr)
            KSM_TRY_GOTO(dual_pwl_iterate<Real>(env, sw, wc));
        else
            KSM_TRY_GOTO(dual_pivot_loop_t<Real>(env, sw, wc));
        // This status skips the end-of-run block as well, so neither the objective nor the method
        // is changed after numerical trouble.
        if (sw->status == SIMPLEX_STATUS_NUMERIC_END) break;
        if (sw->factor.refactor_request == 0 && sw->run.clean_pass == 0 && sw->status == 1 &&
            sw->basis.push_count == 0 && sw->basis.enter_var >= 0) {
            // The value -2 arms the watch, and the next entering variable becomes the marker. If
            // it is marked at iteration 100 and enters again at 112, the period is 12; entering at
            // 124 gives 24 % 12 == 0 and raises cycle_count, while entering at 130 does not. A
            // period of zero never reaches the modulo.
            if (sw->run.cycle_var == -2) {
                sw->run.cycle_var = sw->basis.enter_var;
                sw->run.cycle_mark_iter = sw->stats.iterations;
                sw->run.cycle_period = 0;
            } else if (sw->basis.enter_var == sw->run.cycle_var) {
                const int32_t d = int32_t(sw->stats.iterations - sw->run.cycle_mark_iter);
                if (sw->run.cycle_period == 0)
                    sw->run.cycle_period = d;
                else if (d % sw->run.cycle_period == 0)
                    sw->run.cycle_count++;
            }
        }
        // Superbasic hand-over.
        if (sw->basis.push_count == -1) {
            sw->basis.push_count = 0;
            if (sw->basis.start_point != nullptr) KSM_TRY_GOTO(dual_mark_superbasics(env, sw));
            if (sw->basis.superbasic_count > 0) {
                sw->pricing.pricing_rule = 0;
                sw->status = SIMPLEX_STATUS_SWITCH_METHOD;
                break;
            }
            sw->factor.refactor_request = REFACTOR_CHEAPER;
        }
        // Refactorization test.
        if (sw->factor.refactor_request == 0 && sw->run.clean_pass == 0)
            dual_check_refactor<Real>(sw, wc);
    }

    if (sw->status != SIMPLEX_STATUS_NUMERIC_END) {
        // End of the loop.
        if (sw->run.clean_pass > 0) sw->run.clean_pass = 0;
        double sum = 0;
        int32_t bad = -1;
        int32_t from = 0;
        // An optimal basis with a variable on an infinite bound has no finite objective, so the
        // run moves to the primal. Columns before the reported one passed the sum, which is why
        // the bound repair can start there; any other switch starts at column 0.
        if (sw->status == KSM_OPTIMAL && dual_objective_sum<Real>(sw, &sum, &bad) != 0) {
            sw->status = SIMPLEX_STATUS_SWITCH_METHOD;
            from = bad;
        }
        if (sw->status == SIMPLEX_STATUS_SWITCH_METHOD && simplex_quit_after_refactor(sw) == 0) {
            sw->run.shift_state = 0;
            leave_infinite_bounds(sw, from);
        }
        // A result reached on shifted costs does not yet hold for the original ones. After more
        // than 10 switches, with shift_state 1, shifts that are all tiny are dropped and the
        // status stands; otherwise the primal continues. A shift of 5e-10 still forces the primal
        // after 11 switches but is dropped after 21.
        if ((sw->status == KSM_OPTIMAL || sw->status == KSM_UNBOUNDED) && sw->run.shift_state != 0) {
            DualPricingT<Real> *dp = simplex_arrays<Real>(sw)->dual_pricing;
            const int32_t total = sw->lp.num_cols + sw->lp.num_rows;
            bool tiny = sw->run.primdual_switch > 10 && sw->run.shift_state == 1;
            const double lim = sw->run.primdual_switch > 20 ? 1e-9 : 1e-10;
            for (int32_t j = 0; tiny && j < total; j++)
                if (std::fabs(double(dp->cost_shift[j])) > lim) tiny = false;
            sw->run.shift_state = 0;
            if (tiny) {
                std::fill(dp->cost_shift, dp->cost_shift + total, Real(0));
            } else if (total > 0) {
                sw->status = SIMPLEX_STATUS_SWITCH_METHOD;
            }
        }
        if (sw->status == SIMPLEX_STATUS_SWITCH_METHOD) {
            // This counter feeds back into the shift tolerance above and the review of rule 2, so
            // each hand-over must be counted once.
            sw->run.primdual_switch++;
            if (simplex_quit_after_refactor(sw) != 0) sw->status = SIMPLEX_STATUS_QUIT_AT_REFACTOR;
        }
        // The intercepts of the current pieces belong to the objective.
        if (sw->pwl_work != nullptr) sum += sw->pwl_work->obj_offset;
        if (sw->status == KSM_OPTIMAL) sw->run.objective = sum / sw->lp.obj_scale + sw->lp.obj_con;
    }

cleanup:
    // Exit path.
    if (simplex_team_size(sw) > 0) simplex_team_stop(sw);
    simplex_team_free(env, &sw->ratio.team);
    pivot_task_free(env, simplex_pivot_task<Real>(sw));
    dual_release_rejected(sw, 0);
    dual_undo_multiplier<Real>(sw);
    // A refused start, a final status met by a factorization or returned
    // by the callback are in *outcome already; an overflow of the values
    // comes as its code.
    return simplex_run_end(rc, outcome);
}

int dual_simplex(Model *model, WorkCounter *wc, SimplexRunOutcome *outcome, int *final_status) {
    return dual_simplex_run<double>(model, wc, outcome, final_status);
}

#define DUAL_DRIVER_INSTANTIATE(Real)                                                       \
    template int dual_simplex_run<Real>(Model *, WorkCounter *, SimplexRunOutcome *, int *); \
    template int dual_objective_sum<Real>(SimplexWork *, double *, int32_t *);               \
    template void dual_check_refactor<Real>(SimplexWork *, WorkCounter *);

// The template bodies live in this source file, so other files can link only against the builds
// instantiated here. The file-local templates are instantiated implicitly through
// dual_simplex_run.
DUAL_DRIVER_INSTANTIATE(double)
DUAL_DRIVER_INSTANTIATE(long double)
