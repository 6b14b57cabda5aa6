// One iteration of the primal simplex: choose the entering variable (the
// retry of a rejected candidate, the superbasic list or pricing), FTRAN its
// column, run the ratio test, and then reject a candidate with a too small
// pivot, handle a ray without blocking row, flip the entering variable to
// its other bound, or change the basis with all its bookkeeping.  Also the
// numerical-trouble escalation, the basic dual residual used for rays and
// the check of a ray on a fresh factor.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/work.h"
#include "simplex/basis_products.h"
#include "simplex/extended_real.h"
#include "simplex/fractional_basis.h"
#include "simplex/precision_dispatch.h"
#include "simplex/primal_simplex.h"
#include "simplex/pwl_primal_breakpoints.h"
#include "simplex/pwl_primal_ratio.h"
#include "simplex/refactor_control.h"
#include "simplex/run_outcome.h"

namespace {

Env *iter_env(const SimplexWork *work) {
    return work->model != nullptr ? work->model->env : nullptr;
}

int sub_level(const SimplexWork *work) {
    const Env *env = iter_env(work);
    return env != nullptr ? env->context.sub_solve_level : 0;
}

// Callback and limit step; returns an error of the callback, or 0 with
// status possibly set by a limit.  A callback's final status goes to
// *outcome and *final_status; the limits are not polled then.
int callback_and_limits(SimplexWork *work, WorkCounter *counter, SimplexRunOutcome *outcome,
                        int *final_status) {
    Env *env = iter_env(work);
    KSM_TRY(simplex_user_callback(env, counter, outcome, final_status));
    if (*outcome != SIMPLEX_RUN_NONE) return 0;
    int lim = env != nullptr ? check_limits(env, counter) : 0;
    if (lim == 0) simplex_check_limits(work, counter, &lim);
    if (lim != 0) work->status = lim;
    return 0;
}

// Turns composite phase 1 off (pure phase 1 follows) and asks for a fresh
// start of the pass.
void composite_off(SimplexWork *work) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    pp->composite_phase1 = 0;
    pp->pricing_stage = 1;
    work->factor.refactor_request = REFACTOR_RAY;
    pp->duals_state = 0;
    pp->dj_state = 0;
    pp->scan_pos = 0;
}

// Restores the statuses of the candidates rejected in this selection.
void restore_rejected(SimplexWork *work) {
    if (work->ratio.rejected_count == 0) return;
    const int32_t N = work->lp.num_cols + work->lp.num_rows;
    for (int32_t j = 0; j < N; j++)
        if (work->basis.status[j] <= NONBASIC_ASIDE_LOWER)
            work->basis.status[j] += NONBASIC_ASIDE_SHIFT;
    work->ratio.rejected_count = 0;
}

// Takes entry k off the superbasic list (keeping the order of the rest).
void superbasic_drop(SimplexWork *work, int32_t k) {
    for (int32_t e = k + 1; e < work->basis.superbasic_count; e++) {
        work->basis.superbasic_idx[e - 1] = work->basis.superbasic_idx[e];
        work->basis.superbasic_val[e - 1] = work->basis.superbasic_val[e];
    }
    work->basis.superbasic_count -= 1;
}

// The value of a nonbasic variable before it enters: a listed superbasic
// variable has its listed value, one that sits at a bound the bound.
template <typename Real>
double entering_value(const SimplexWork *work, int32_t q, int32_t sb_pos) {
    if (sb_pos >= 0 && work->basis.status[q] == NONBASIC_FREE)
        return work->basis.superbasic_val[sb_pos];
    return static_cast<double>(primal_var_value<Real>(work, q));
}

// Largest relative residual of B alpha = a_q up to which an entering
// column solved on a fresh factor is taken as exact for a ray.
constexpr double RAY_RESIDUAL_TOL = 1e-9;

// Outcomes of the check of a ray.
constexpr int RAY_CONFIRMED = 0;
constexpr int RAY_BLOCKED = 1;     // a basic variable moves toward a finite bound
constexpr int RAY_INACCURATE = 2;  // A d or c^T d contradict the direction

// Checks that the direction d of the entering variable q is a ray: q moves
// by one unit its way and the basic variable at position i by -alpha_i
// (alpha signed for that way).  A d must vanish within RAY_RESIDUAL_TOL of
// the largest sum of |terms| of a row (the error of a solve spreads over
// all rows, so a row of small terms is measured against the others too)
// and c^T d must be negative; otherwise the factor is too inaccurate to
// decide.  No basic variable may move toward a finite bound by more than
// the factor's drop tolerance (relative to the largest entry): the ratio
// tests pass over entries under the pivot tolerance, but such an entry
// still ends the step, so the direction is no ray.  *block_tol gets that
// threshold.  Uses the ratio test's buffers (2m) as scratch.
template <typename Real>
int ray_check(SimplexWork *work, const SparseVectorT<Real> *col, int32_t q, double *block_tol,
              WorkCounter *counter) {
    const PrimalPricingArrays<Real> *pa = primal_pricing_arrays<Real>(work->pricing.primal_pricing);
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    const int32_t *head = simplex_arrays<Real>(work)->lu->head;
    const bool sparse = col->count >= 0;
    const int32_t cnt = sparse ? col->count : m;
    const double dir = work->basis.enter_dir == 1 ? -1.0 : 1.0;
    Real *res = pa->ratio_val_buf;      // A d by row
    Real *mag = pa->ratio_val_buf + m;  // sum of |terms| by row
    for (int32_t i = 0; i < m; i++) res[i] = mag[i] = 0;
    Real cost = 0;
    double ops = 2.0 * m;
    if (q < n) {
        cost = dir * work->lp.obj[q];
        for (int64_t k = work->lp.col_start[q]; k < work->lp.col_start[q] + work->lp.col_len[q];
             k++) {
            res[work->lp.row_ind[k]] += dir * work->lp.values[k];
            mag[work->lp.row_ind[k]] += std::fabs(work->lp.values[k]);
        }
        ops += work->lp.col_len[q];
    } else {
        res[q - n] += dir;
        mag[q - n] += 1.0;
    }
    Real largest = 0;
    for (int32_t k = 0; k < cnt; k++) {
        const Real a = col->val[k];
        if (a == 0) continue;
        largest = std::max(largest, std::fabs(a));
        const int32_t v = head[sparse ? col->idx[k] : k];
        if (v >= n) {
            res[v - n] -= a;
            mag[v - n] += std::fabs(a);
            continue;
        }
        cost -= work->lp.obj[v] * a;
        for (int64_t e = work->lp.col_start[v]; e < work->lp.col_start[v] + work->lp.col_len[v];
             e++) {
            res[work->lp.row_ind[e]] -= work->lp.values[e] * a;
            mag[work->lp.row_ind[e]] += std::fabs(work->lp.values[e] * a);
        }
        ops += 2.0 * work->lp.col_len[v];
    }
    Real worst = 0, size = 0;
    for (int32_t i = 0; i < m; i++) {
        worst = std::max(worst, std::fabs(res[i]));
        size = std::max(size, mag[i]);
    }
    const bool exact = cost < 0 && worst <= RAY_RESIDUAL_TOL * size;
    *block_tol = work->run.zero_tol * std::max(1.0, static_cast<double>(largest));
    int outcome = exact ? RAY_CONFIRMED : RAY_INACCURATE;
    for (int32_t k = 0; k < cnt && outcome == RAY_CONFIRMED; k++) {
        const Real a = col->val[k];
        const int32_t i = sparse ? col->idx[k] : k;
        if ((a > *block_tol && work->pricing.row_state[i] != 'F') ||
            (a < -*block_tol && pa->ranges[i] < work->lp.inf_bound))
            outcome = RAY_BLOCKED;
    }
    work_counter_charge(counter, ops + 2.0 * cnt);
    return outcome;
}

// The rung after a fresh factor that cannot decide a ray: the extended
// build when it can take over, else the dual simplex, which decides from
// the same basis.
void ray_undecided(SimplexWork *work) {
    work->status =
        simplex_extended_escalation(work) ? SIMPLEX_STATUS_EXTENDED : SIMPLEX_STATUS_SWITCH_METHOD;
}

// Accuracy of the duals under the partial rule, right after pricing: the
// reduced cost of the variable that entered the basis in the previous
// iteration (with the phase cost of its class) vanishes for exact duals.
// When its size exceeds big_tol, also relative to the largest basic cost
// (in phase 1 at least the phase-1 weight, recomputed only when the cached
// value does not clear it), the duals or the factor are off: the run
// refactorizes with a tighter tolerance, or stops with a status, and the
// iteration ends (true).
template <typename Real>
bool basic_dj_alarm(SimplexWork *work, int32_t entered, WorkCounter *counter) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    if (entered >= 0 && entered < n + m && work->basis.status[entered] >= 0 && pp->duals_state == 1 &&
        work->pwl_work == nullptr) {
        pp->max_basic_dj = static_cast<double>(std::fabs(primal_basic_reduced_cost<Real>(work, entered)));
        work_counter_charge(counter, entered < n ? 3.0 * work->lp.col_len[entered] : 3.0);
    }
    const double big = work->run.big_tol;
    if (!(pp->max_basic_dj > big && pp->max_basic_dj > pp->max_basic_cost * big)) return false;
    double mx = pp->infeas_count > 0 ? pp->phase1_weight : 0.0;
    const int32_t *head = simplex_arrays<Real>(work)->lu->head;
    for (int32_t p = 0; p < m; p++)
        if (head[p] < n) mx = std::max(mx, std::fabs(work->lp.obj[head[p]]));
    work_counter_charge(counter, 3.0 * m);
    pp->max_basic_cost = mx;
    if (pp->max_basic_dj <= mx * big) return false;
    primal_numeric_trouble(work, 0);
    return true;
}

}  // namespace

template <typename Real>
int32_t primal_leaving_status(const SimplexWork *w, int32_t p, uint8_t cls, Real alpha_r,
                              Real theta, Real xr, Real range, bool need_range) {
    const double ft = w->run.feas_tol;
    int32_t ns;
    if (w->lp.ub[p] - w->lp.lb[p] <= w->run.fix_tol) {
        ns = NONBASIC_WIDE_LOWER;
    } else if (alpha_r < 0.0) {
        if (cls == 'B')
            ns = std::fabs(xr / alpha_r - theta) < 2.0 * ft * (theta + 1.0) ? NONBASIC_AT_LOWER
                                                                            : NONBASIC_AT_UPPER;
        else if (cls == 'L')
            ns = (-alpha_r * theta < 2.0 * ft && (!need_range || range > 2.0 * ft))
                     ? NONBASIC_AT_LOWER
                     : NONBASIC_AT_UPPER;
        else if (cls == 'N' || cls == 'U')
            ns = NONBASIC_AT_UPPER;
        else if (cls == 'X')
            ns = NONBASIC_WIDE_LOWER;
        else if (cls == 'F')
            // Only a finite upper bound can stop a variable without lower
            // bound: it leaves at that bound.
            ns = NONBASIC_AT_UPPER;
        else
            ns = NONBASIC_AT_LOWER;
    } else {
        if (cls == 'A')
            ns = std::fabs((xr - range) / alpha_r - theta) < 2.0 * ft * (theta + 1.0)
                     ? NONBASIC_AT_UPPER
                     : NONBASIC_AT_LOWER;
        else if (cls == 'U')
            ns = (alpha_r * theta < 2.0 * ft && (!need_range || range > 2.0 * ft))
                     ? NONBASIC_AT_UPPER
                     : NONBASIC_AT_LOWER;
        else if (cls == 'X')
            ns = NONBASIC_WIDE_LOWER;
        else
            ns = NONBASIC_AT_LOWER;
    }
    if (ns == NONBASIC_AT_UPPER && w->lp.ub[p] >= w->lp.inf_bound) ns = NONBASIC_AT_LOWER;
    return ns;
}

int primal_numeric_trouble(SimplexWork *work, int from_flip) {
    PrimalPricing *pp = work->pricing.primal_pricing;
    Env *env = iter_env(work);
    if (work->run.restart_stage >= 3 && (from_flip || work->pricing.pricing_rule != 0 || pp->max_basic_dj > 1e12)) {
        work->status = SIMPLEX_STATUS_RESTORE;
        return 1;
    }
    const int32_t updates = std::max(factor_update_count(work), 0);
    if (updates > 0 || work->factor.markowitz_tol < 0.5 || work->factor.endfac != 0) {
        work->factor.numeric_trouble += 1;
        pp->ratio_col_bound = 0;
        work->basis.leave_pos = -1;
        work->basis.enter_var = -1;
        work->factor.refactor_request = REFACTOR_NUMERIC;
        factor_lower_update_limit_dispatch(work);
        if (work->factor.markowitz_tol < 0.5) work->factor.markowitz_tol = 0.5;
        return 0;
    }
    const int quad = env != nullptr ? env->pv.Quad : -1;
    work->status = (work->extended != 0 || quad != -1) ? 12 : SIMPLEX_STATUS_RESTORE;
    return 1;
}

template <typename Real>
double primal_basic_dual_residual(SimplexWork *work, WorkCounter *counter) {
    const Real *y = primal_pricing_arrays<Real>(work->pricing.primal_pricing)->duals;
    const int32_t *head = simplex_arrays<Real>(work)->lu->head;
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    Real mx = 0;
    double ops = m;
    for (int32_t i = 0; i < m; i++) {
        const int32_t j = head[i];
        if (j >= n) continue;
        Real s = work->lp.obj[j];
        const int64_t b = work->lp.col_start[j];
        for (int64_t k = b; k < b + work->lp.col_len[j]; k++)
            s -= work->lp.values[k] * y[work->lp.row_ind[k]];
        ops += 2.0 * (work->lp.col_len[j] + 1);
        mx = std::max(mx, std::fabs(s));
    }
    work_counter_charge(counter, ops);
    return static_cast<double>(mx);
}

template <typename Real>
int primal_iterate(SimplexWork *work, WorkCounter *counter, bool *decided,
                   SimplexRunOutcome *outcome, int *final_status) {
    *decided = false;
    PrimalPricing *pp = work->pricing.primal_pricing;
    PrimalPricingArrays<Real> *pa = primal_pricing_arrays<Real>(pp);
    BasisFactorT<Real> *f = simplex_arrays<Real>(work)->lu;
    SparseVectorT<Real> *col = simplex_arrays<Real>(work)->ftran_col;
    Real *xb = simplex_arrays<Real>(work)->xb;
    const int32_t m = work->lp.num_rows;
    const int32_t n = work->lp.num_cols;
    const double inf = work->lp.inf_bound;
    double tolR = work->run.feas_tol;
    if (work->run.shift_state >= 3) tolR = std::min(work->run.feas_tol, pp->perturb_value / 30.0);
    tolR = std::max(tolR, 0.01 * work->run.feas_tol);

    int32_t q = -1;
    int32_t sb_pos = -1;
    Real d_q = 0;
    double t = inf;
    int32_t entry = -1;
    Real theta = inf, piv = 0;
    pp->in_retry = 0;
    // The variable that entered the basis in the previous iteration (-1
    // when it made no basis change): the partial rule checks the duals on it.
    const int32_t entered = work->basis.leave_pos >= 0 ? work->basis.enter_var : -1;
    int rejections = 0;
    bool superbasic_turned = false;
    bool ray_rerun = false;  // the ratio test ran again below the pivot tolerance

    for (;;) {
        work->basis.enter_var = -1;
        work->basis.leave_pos = -2;
        q = -1;
        sb_pos = -1;
        double ptol = std::min(1e-9, work->ratio.pivot_tol);
        bool from_superbasic = false;

        // Candidate.
        if (work->ratio.rejected_count < 0) {
            q = pp->rejected_best_cand;
            work->ratio.rejected_count = -work->ratio.rejected_count;
            restore_rejected(work);
            pp->in_retry = 1;
            pp->max_basic_dj = 0.0;
            if (pp->duals_state != 1) primal_compute_duals<Real>(work, counter);
            d_q = primal_reduced_cost<Real>(work, q);
            if (work->basis.status[q] == NONBASIC_FREE) work->basis.enter_dir = d_q > 0 ? 1 : 0;
        } else {
            while (work->basis.superbasic_count > 0) {
                const int32_t k = work->basis.superbasic_count - 1;
                const int32_t v = work->basis.superbasic_idx[k];
                const int32_t st = work->basis.status[v];
                if (st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER || st == NONBASIC_FREE) {
                    q = v;
                    sb_pos = k;
                    break;
                }
                work->basis.superbasic_count -= 1;
            }
            if (q >= 0) {
                from_superbasic = true;
                pp->max_basic_dj = 0.0;
                if (pp->duals_state != 1) primal_compute_duals<Real>(work, counter);
                d_q = primal_reduced_cost<Real>(work, q);
                work->basis.enter_dir = d_q > 0 ? 1 : 0;
                ptol = work->ratio.pivot_tol;
            } else {
                pp->max_basic_dj = 0.0;
                if (work->pricing.pricing_rule != 0) {
                    if (pp->duals_state != 1 || pp->dj_state != 1) {
                        if (primal_check_optimality<Real>(work, counter) != 0) {
                            *decided = true;
                            return 0;
                        }
                        if (work->factor.refactor_request != 0 || work->status != 1) return 0;
                    }
                    const int32_t cnt = primal_choose_entering<Real>(work, counter);
                    if (cnt > 0) q = pp->best_cand;
                    if (q >= 0) d_q = simplex_arrays<Real>(work)->dj[q];
                    const double v = work->factor.pivot_from_col, w = work->ratio.pivot_elem;
                    if (v != 0.0 && w != 0.0 &&
                        (std::fabs(v) < work->run.zero_tol ||
                         std::fabs(std::fabs(v) - std::fabs(w)) / (std::fabs(v) + 1.0) > work->run.big_tol)) {
                        work->factor.pivot_from_col = 0.0;
                        work->ratio.pivot_elem = 0.0;
                        primal_numeric_trouble(work, 0);
                        return 0;
                    }
                } else {
                    q = primal_price_partial<Real>(work, &d_q, counter);
                    if (work->ratio.rejected_count == 0 && basic_dj_alarm<Real>(work, entered, counter)) return 0;
                }
            }
        }
        work->factor.pivot_from_col = 0.0;
        work->ratio.pivot_elem = 0.0;

        if (q >= 0) {
            // FTRAN of the entering column.
            work->basis.enter_var = q;
            const int32_t st = work->basis.status[q];
            const int sign = st == NONBASIC_AT_LOWER ? 0 : (st == NONBASIC_AT_UPPER ? 1 : -1);
            factor_ftran_column<Real>(work, sign, counter);
            pa->enter_dj = d_q;
            work->basis.enter_value = entering_value<Real>(work, q, sb_pos);
            pp->enter_prev_status = st;

            // Phase-1 weak candidate.
            if (pp->infeas_count > 0 && !from_superbasic &&
                (st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER) &&
                std::fabs(d_q) < pp->phase1_scale) {
                const double low = std::min(1e-9, work->ratio.pivot_tol);
                if (pp->composite_phase1) {
                    composite_off(work);
                    if (sub_level(work) <= 1) pp->phase1_scale = low;
                } else if (sub_level(work) <= 1 && pp->phase1_scale > low) {
                    composite_off(work);
                    pp->phase1_scale = low;
                } else if (work->run.shift_state != 0) {
                    work->factor.refactor_request = REFACTOR_RAY;
                    primal_clear_shifts<Real>(work);
                } else if (f->updates > 0) {
                    work->factor.refactor_request = REFACTOR_RAY;
                } else {
                    work->status = KSM_INFEASIBLE;
                }
                work->basis.enter_var = -1;
                q = -1;
            }
        }

        if (q < 0) {
            if (work->ratio.rejected_count > 0 && work->factor.refactor_request == 0 && work->status == 1) {
                work->ratio.rejected_count = -work->ratio.rejected_count;
                continue;
            }
            break;
        }

        superbasic_turned = false;
        ray_rerun = false;
    own_distance:
        // Own distance.
        const int32_t st = work->basis.status[q];
        const double lbq = work->lp.lb[q], ubq = work->lp.ub[q];
        t = inf;
        if (st == NONBASIC_AT_LOWER || st == NONBASIC_AT_UPPER) {
            if (ubq < inf && lbq > -inf) t = ubq - lbq;
        } else if (sb_pos >= 0 && st == NONBASIC_FREE) {
            const double v = work->basis.enter_value;
            if (work->basis.enter_dir == 1) {
                if (lbq > -inf) t = std::max(0.0, v - lbq);
            } else if (ubq < inf) {
                t = std::max(0.0, ubq - v);
            }
        }
        // A column with pieces may go on across breakpoints of its own.
        if (work->pwl_work != nullptr)
            t = pwl_primal_entering_reach(work, q, static_cast<double>(d_q), t);

        // Ratio test.
        const int32_t *head = f->head;
        // In a run on pieces the breakpoint test may choose instead.
        bool pwl_chose = false;
        if (work->pwl_work != nullptr) {
            const int rc = pwl_primal_ratio<Real>(work, q, static_cast<double>(d_q), ptol, col, xb,
                                                  &t, &entry, &theta, &piv, &pwl_chose, counter);
            if (rc != 0) {
                restore_rejected(work);
                return rc;
            }
        }
        if (pwl_chose) {
            // Step and leaving entry are the breakpoint test's.
        } else if (pp->infeas_count == 0)
            entry = primal_ratio_phase2<Real>(work, m, pp->ratio_col_bound, work->lp.col_len, head,
                                              col, xb, pa->ranges, work->pricing.row_state, tolR, ptol, inf,
                                              t, pp->ratio_idx_buf, pa->ratio_val_buf, &theta, &piv,
                                              counter);
        else if (work->ratio.pw_ratio)
            entry = primal_ratio_long_step<Real>(work, m, col, xb, pa->ranges, work->pricing.row_state,
                                                 tolR, ptol, inf, t, &theta, &piv,
                                                 pp->ratio_idx_buf, pa->ratio_val_buf, counter);
        else
            entry = primal_ratio_phase1<Real>(work, m, col, xb, pa->ranges, work->pricing.row_state, tolR,
                                              ptol, inf, t, pp->ratio_idx_buf, pa->ratio_val_buf,
                                              &theta, &piv, counter);
        if (work->factor.refactor_request != 0) {
            // The guard asked for a fresh factor.
            work->basis.enter_var = -1;
            break;
        }
        work->basis.leave_pos = entry;

        // Decision.
        if (entry < 0 && t < inf && theta >= t) {
            work->basis.leave_pos = -1;
            break;
        }
        if (entry >= 0) {
            if (piv > work->ratio.pivot_tol || pp->in_retry) break;
            if (work->factor.markowitz_tol < 0.125) {
                work->factor.markowitz_tol = 0.125;
                work->basis.enter_var = -1;
                work->factor.refactor_request = REFACTOR_NUMERIC;
                break;
            }
            if (pp->iters_since_factor > 0) {
                work->factor.markowitz_tol = std::max(0.5, work->factor.markowitz_tol);
                work->basis.enter_var = -1;
                work->factor.refactor_request = REFACTOR_NUMERIC;
                break;
            }
            if (work->ratio.rejected_count == 0 || piv > work->ratio.rejected_best_val) {
                pp->rejected_best_cand = q;
                work->ratio.rejected_best_val = static_cast<double>(piv);
            }
            work->basis.status[q] -= NONBASIC_ASIDE_SHIFT;
            work->ratio.rejected_count += 1;
            rejections++;
            if (rejections % 10 == 0) {
                const int rc = callback_and_limits(work, counter, outcome, final_status);
                if (rc != 0 || *outcome != SIMPLEX_RUN_NONE) {
                    restore_rejected(work);
                    return rc;
                }
                if (work->status != 1) {
                    work->basis.enter_var = -1;
                    break;
                }
            }
            continue;
        }

        // No blocking row.
        if (sb_pos >= 0 && !superbasic_turned && std::fabs(d_q) <= primal_threshold(work)) {
            // A superbasic variable whose reduced cost does not choose a
            // direction went the way where nothing stops it: that is no
            // ray.  It is sent once toward its finite bound on the other
            // side instead (the column is negated with the direction).
            const double v = work->basis.enter_value;
            const bool other_bound = work->basis.enter_dir == 1 ? ubq < inf : lbq > -inf;
            if (other_bound && !(work->basis.enter_dir == 1 ? ubq <= v : lbq >= v)) {
                work->basis.enter_dir = 1 - work->basis.enter_dir;
                const int32_t cnt = col->count >= 0 ? col->count : m;
                for (int32_t k = 0; k < cnt; k++) col->val[k] = -col->val[k];
                superbasic_turned = true;
                goto own_distance;
            }
        }
        const bool free_q = lbq <= -inf && ubq >= inf;
        const bool empty_q = q < n && work->lp.col_len[q] == 0;
        if (free_q || empty_q) {
            int32_t best = -1;
            Real best_a = work->ratio.pivot_tol;
            if (std::fabs(d_q) <= primal_threshold(work)) {
                const int32_t cnt = col->count >= 0 ? col->count : m;
                for (int32_t k = 0; k < cnt; k++) {
                    const Real a = std::fabs(col->val[k]);
                    const int32_t i = col->count >= 0 ? col->idx[k] : k;
                    if (work->pricing.row_state[i] == 'F' || a <= best_a) continue;
                    best_a = a;
                    best = k;
                }
            }
            if (best >= 0) {
                // Move q the way that takes the basic variable of that row
                // to its lower bound.
                const int32_t i = col->count >= 0 ? col->idx[best] : best;
                Real a = col->val[best];
                if (a < 0) {
                    work->basis.enter_dir = 1 - work->basis.enter_dir;
                    const int32_t cnt = col->count >= 0 ? col->count : m;
                    for (int32_t k = 0; k < cnt; k++) col->val[k] = -col->val[k];
                    a = -a;
                }
                theta = xb[i] / a;
                piv = a;
                entry = best;
                work->basis.leave_pos = best;
                break;
            }
            if (free_q && (pp->feasibility_only || std::fabs(d_q) <= work->run.opt_tol ||
                           pp->pricing_stage == 1)) {
                work->basis.status[q] = NONBASIC_WIDE_FREE;
                pp->parked_free_count += 1;
                if (work->basis.superbasic_count > 0) work->basis.superbasic_count -= 1;
                work->basis.enter_var = -1;
                const int rc = callback_and_limits(work, counter, outcome, final_status);
                if (rc != 0 || *outcome != SIMPLEX_RUN_NONE) {
                    restore_rejected(work);
                    return rc;
                }
                if (work->status != 1) break;
                continue;
            }
        }
        work->basis.enter_var = -1;
        if (pp->feasibility_only) {
            for (int32_t j = 0; j < n; j++) work->lp.obj[j] = 0.0;
            work->factor.refactor_request = REFACTOR_LIMIT;
        } else if (pp->composite_phase1 && (pp->pricing_stage == 1 || pp->infeas_count > 0) &&
                   pp->infeas_count > 0) {
            composite_off(work);
        } else {
            // A ray: confirmed on a fresh factor before any final status.
            bool final_status = false;
            if (f->updates > 0)
                work->factor.refactor_request = REFACTOR_UNBOUNDED;
            else if ((free_q || empty_q) && sub_level(work) <= 1 &&
                     primal_basic_dual_residual<Real>(work, counter) > std::fabs(d_q))
                ray_undecided(work);
            else
                final_status = true;
            if (final_status) {
                double block_tol = 0.0;
                if (pp->infeas_count > 0) {
                    work->status = KSM_NUMERIC;
                } else if (work->run.shift_state != 0) {
                    // A ray of the shifted problem proves nothing: the
                    // shifts go and the run continues from the true bounds.
                    primal_clear_shifts<Real>(work);
                    work->factor.refactor_request = REFACTOR_RECOMPUTE;
                } else {
                    const int check = ray_check<Real>(work, col, q, &block_tol, counter);
                    if (check == RAY_CONFIRMED) {
                        work->status = KSM_UNBOUNDED;
                        pp->unbounded_var = q;
                    } else if (check == RAY_BLOCKED && !ray_rerun) {
                        // An entry under the pivot tolerance ends the step:
                        // the ratio test runs again down to the check's
                        // threshold and its pivot is judged like any small
                        // pivot.
                        ray_rerun = true;
                        ptol = block_tol;
                        goto own_distance;
                    } else {
                        ray_undecided(work);
                    }
                }
            }
        }
        break;
    }

    // End of the selection.
    restore_rejected(work);
    q = work->basis.enter_var;

    // Bookkeeping.
    if (work->factor.refactor_request == 0 && q >= 0 && work->basis.leave_pos >= -1) {
        // Basic columns with pieces go onto the pieces the breakpoint
        // test's step takes them to.
        if (work->pwl_work != nullptr) pwl_primal_ratio_commit<Real>(work, col, xb, pa->ranges);
        const int32_t before = pp->iters_since_factor;
        pp->iters_since_factor += 1;
        work->stats.iterations += 1;
        pp->sdisp_iterations += 1;
        if (work->run.cycle_var == -2) {
            work->run.cycle_var = q;
            work->run.cycle_mark_iter = work->stats.iterations;
            work->run.cycle_period = 0;
        } else if (q == work->run.cycle_var) {
            const int32_t d = static_cast<int32_t>(work->stats.iterations - work->run.cycle_mark_iter);
            if (work->run.cycle_period == 0)
                work->run.cycle_period = d;
            else if (d % work->run.cycle_period == 0)
                work->run.cycle_count += 1;
        }
        if (work->basis.leave_pos == -1) {
            // Bound flip.
            if (before >= 2 * f->update_limit) work->factor.refactor_request = REFACTOR_NUMERIC;
            if (sb_pos >= 0) {
                superbasic_drop(work, sb_pos);
            } else if (work->lp.ub[q] >= inf) {
                work->stats.iterations -= 1;
                pp->iters_since_factor -= 1;
                pp->sdisp_iterations -= 1;
                primal_numeric_trouble(work, 1);
                return 0;
            }
            // A column with pieces goes onto the piece it reached.
            if (work->pwl_work != nullptr) pwl_primal_entering_flip(work, q);
            work->basis.status[q] =
                work->basis.enter_dir == 1 ? NONBASIC_AT_LOWER : NONBASIC_AT_UPPER;
            if (work->lp.lb[q] <= -inf && work->basis.status[q] == NONBASIC_AT_LOWER)
                work->basis.status[q] = NONBASIC_FREE;
            pp->theta = t;  // the flip's step: the entering range, a double
        } else {
            // Basis change at entry k of the column.
            const int32_t k = work->basis.leave_pos;
            int32_t r;
            Real alpha_r;
            if (col->count >= 0) {
                r = col->idx[k];
                alpha_r = col->val[k];
                col->count -= 1;
                col->idx[k] = col->idx[col->count];
                col->val[k] = col->val[col->count];
            } else {
                r = k;
                alpha_r = col->val[k];
                col->val[k] = 0;
            }
            work->factor.pivot_from_col = static_cast<double>(alpha_r);
            const bool q_free = work->lp.lb[q] <= -inf && work->lp.ub[q] >= inf;
            if (theta >= -work->run.feas_tol && theta <= work->run.feas_tol && !q_free &&
                work->pricing.row_state[r] != 'X')
                pp->degen_count += 1;
            if (sb_pos >= 0) superbasic_drop(work, sb_pos);
            const int32_t p = f->head[r];
            work->basis.leave_var = p;
            work->basis.status[q] = r;
            const uint8_t cls = work->pricing.row_state[r];
            const Real range = pa->ranges[r];
            const int32_t ns =
                primal_leaving_status<Real>(work, p, cls, alpha_r, theta, xb[r], range, true);
            work->basis.status[p] = ns;
            if (work->pricing.pricing_rule == 0) primal_partial_note_leaving(work, p);
            // Bound shift: a leaving variable slightly outside its bound
            // is moved onto it and the right-hand side follows.
            if (pp->infeas_count == 0 && theta < 0) {
                Real K;
                if (ns == NONBASIC_AT_LOWER || ns == NONBASIC_WIDE_LOWER) {
                    K = -xb[r];
                    xb[r] = 0;
                } else {
                    K = range - xb[r];
                    xb[r] = range;
                }
                primal_record_shift<Real>(work, p, K);
                if (work->run.shift_state == 0) work->run.shift_state = 1;
            }
            // A column with pieces goes onto the piece of its new value; the
            // reduced costs follow its new cost.
            if (work->pwl_work != nullptr)
                pa->enter_dj += Real(pwl_primal_entering_basic(work, q, pp->enter_prev_status,
                                                               work->basis.enter_value,
                                                               static_cast<double>(theta)));
            pa->ranges[r] = primal_position_range(work, q);
            if (work->basis.enter_dir == 1) work->factor.pivot_from_col = -work->factor.pivot_from_col;
            // The pivot in the build's precision for the updates of the
            // basic values and reduced costs.
            pa->pivot = work->basis.enter_dir == 1 ? -alpha_r : alpha_r;
            f->head[r] = q;
            work->basis.leave_pos = r;
            work->basis.start_basis_intact = 0;
            if (work->pricing.pricing_rule != 0) {
                primal_update_after_pivot<Real>(work, counter);
                if (pp->dj_state == 1)
                    primal_update_reduced_costs<Real>(work, pa->enter_dj / pa->pivot, counter);
                else
                    pp->dj_state = 0;
            }
            // The weighted rules' pivot update carries the duals along; under
            // the partial rule they keep the correction for the next pricing.
            if (work->pricing.pricing_rule == 0) primal_duals_note_pivot<Real>(work, r, pa->enter_dj);
        }
        // Costs of basic columns changed with their pieces: fresh duals.
        if (work->pwl_work != nullptr) pwl_primal_ratio_done(work);
        intbasis_before_pivot(work);
    } else if (work->basis.leave_pos == -2 && work->status == 1 && work->factor.refactor_request == 0 && q < 0) {
        if (5 * f->updates <= 4 * f->update_limit) {
            *decided = primal_check_optimality<Real>(work, counter) != 0;
            return 0;
        }
        work->factor.refactor_request = REFACTOR_RECOMPUTE;
    }
    work_counter_charge(counter, q >= 0 && q < n ? 3.0 * work->lp.col_len[q] : 0.0);
    return 0;
}

#define PRIMAL_ITERATION_INSTANTIATE(Real)                                                    \
    template int32_t primal_leaving_status<Real>(const SimplexWork *, int32_t, uint8_t, Real, Real, \
                                                 Real, Real, bool);                                 \
    template double primal_basic_dual_residual<Real>(SimplexWork *, WorkCounter *);                 \
    template int primal_iterate<Real>(SimplexWork *, WorkCounter *, bool *, SimplexRunOutcome *,    \
                                      int *);

PRIMAL_ITERATION_INSTANTIATE(double)
PRIMAL_ITERATION_INSTANTIATE(long double)
