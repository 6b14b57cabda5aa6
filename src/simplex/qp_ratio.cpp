// The QP ratio test: a two-pass (Harris) test over the positions the mode
// keeps feasible, the exits of the driving variable and of the change-list
// target, the bound flip of the entering variable, the forced exit of a
// driving variable found inside its bounds and the retry with the opposite
// column sign.
#include "simplex/qp_ratio.h"

#include <cmath>

#include "model/model.h"
#include "runtime/env.h"
#include "simplex/basis_factor.h"
#include "simplex/extended_real.h"
#include "simplex/precision_dispatch.h"
#include "simplex/qp_work.h"
#include "simplex/refactor_control.h"
#include "simplex/simplex_work.h"

namespace {

constexpr double QP_NEAR = 1e-10;  // closeness to a bound of the driving and target exits
constexpr double QP_FLIP_PIVOT = 1e100;
// Rounding of a curvature read off a column, relative to |w Q| |p|^2.
constexpr double QP_CURVATURE_EPS = 1e-14;

// How one run of the test ended.
enum RatioEnd {
    RATIO_DONE = 0,     // a leaving position, a flip, or nothing leaves
    RATIO_RETRY = 1,    // nothing leaves and the opposite sign may be tried
    RATIO_REFACTOR = 2, // end by a refactor request
    RATIO_FAIL = 3,     // numeric failure
};

struct RatioRun {
    int32_t leave;  // -1 none, -2 flip, else a basis position
    double step;
    double pivot;
};

// Records an exit when nothing has left yet or it comes no later than the
// exit already found.
void take_exit(RatioRun *run, int32_t leave, double step, double pivot) {
    if (run->leave != -1 && step > run->step) return;
    run->leave = leave;
    run->step = step;
    run->pivot = pivot;
}

// Counts one numeric trouble; true when the count was past its limit.
bool count_trouble(SimplexWork *work) {
    const int32_t before = work->factor.numeric_trouble;
    work->factor.numeric_trouble = before + 1;
    return before > 49;
}

// Whether driving entry c of the column (primal mode) is a curvature of
// zero.  In primal mode the driving variable is a reduced cost d_j or a
// multiplier, whose entry is the rate at which the column's move p of x
// changes it through w Q: p' w Q p when x_j itself enters.  The column's
// rounding blurs that rate by about eps |w Q| |p|^2, and a rate within the
// blur is a direction along which the objective has no curvature: taking
// it as the driving exit would make a step of w / c, as far as the
// rounding reaches, where the objective in fact falls without limit.
template <typename Real>
bool flat_curvature(const SimplexWork *work, double c) {
    const QpWork *qp = work->qp_work;
    const SimplexArrays<Real> *arr = simplex_arrays<Real>(work);
    const SparseVectorT<Real> *col = arr->ftran_col;
    const int32_t *head = arr->lu->head;
    const int32_t ncol = col->count < 0 ? work->lp.num_rows : col->count;
    double moves = 1.0;  // the entering variable's own unit move
    for (int32_t k = 0; k < ncol; k++) {
        const int32_t p = col->count < 0 ? k : col->idx[k];
        if (!qp_is_x(qp->cols, head[p])) continue;
        const double e = static_cast<double>(col->val[k]);
        moves += e * e;
    }
    return std::fabs(c) <= QP_CURVATURE_EPS * qp->hessian_max * moves;
}

template <typename Real>
int ratio_run(SimplexWork *work, int direction, double tol, int32_t dpos, Real dentry,
              RatioRun *run, QpRatioResult *result) {
    QpWork *qp = work->qp_work;
    SimplexArrays<Real> *arr = simplex_arrays<Real>(work);
    const SparseVectorT<Real> *col = arr->ftran_col;
    const int32_t *head = arr->lu->head;
    const Real *xb = arr->xb;
    const uint8_t *flags = work->pricing.row_state;
    const int32_t *status = work->basis.status;
    const double *lb = work->lp.lb;
    const double *ub = work->lp.ub;
    const int32_t n = qp->cols;
    const int32_t N = work->lp.num_cols;
    const int32_t m = work->lp.num_rows;
    const double F = work->run.feas_tol;
    const double inf = work->lp.inf_bound;
    const bool dual = qp_dual_mode(qp);
    const int32_t ncol = col->count < 0 ? m : col->count;
    int32_t *cand_k = arr->work_vec_b->idx;
    Real *cand_ratio = arr->work_vec_b->val;
    int32_t ncand = 0;

    run->leave = -1;
    run->step = 0.0;
    run->pivot = 0.0;
    const double c = static_cast<double>(dentry);
    const bool use_driving =
        dpos >= 0 && std::fabs(c) > 0.01 * tol && (dual || !flat_curvature<Real>(work, c));
    double u = inf;
    double largest = 1.0;

    // First pass: the Harris bound u over the blocking positions.
    for (int32_t k = 0; k < ncol; k++) {
        const int32_t p = col->count < 0 ? k : col->idx[k];
        const double e = static_cast<double>(col->val[k]);
        if (flags[p] != QP_POS_BLOCKING || std::fabs(e) <= tol) continue;
        largest = std::max(largest, std::fabs(e));
        const int32_t v = head[p];
        const double x = static_cast<double>(xb[p]);
        double dist = 0.0, div = 0.0;
        if (dual) {
            if (qp_is_y(n, N, v)) {
                if (ub[v] < inf) {
                    dist = ub[v] - x;
                    div = -e;
                }
            } else if (qp_is_d(n, N, v)) {
                const int32_t xs = status[v - N];
                if (xs == -3) {
                    dist = e > 0 ? x : -x;
                    div = std::fabs(e);
                } else if (xs == -2 || xs == -5) {
                    dist = -x;
                    div = -e;
                } else if (xs == -1) {
                    dist = x;
                    div = e;
                }
            }
        } else if (e > 0) {
            if (lb[v] > -inf) {
                dist = x - lb[v];
                div = e;
            }
        } else if (ub[v] < inf) {
            dist = ub[v] - x;
            div = -e;
        }
        if (div <= 0.0) continue;
        const double ratio = dist / div;
        if (ratio <= u) {
            cand_k[ncand] = k;
            cand_ratio[ncand] = static_cast<Real>(ratio);
            ncand++;
            u = std::min(u, (dist + F) / div);
        }
    }
    result->first_bound = u;
    result->max_entry = largest;

    // Driving exit.
    bool inside = false;
    if (use_driving) {
        const int32_t dv = head[dpos];
        const double w = static_cast<double>(xb[dpos]);
        const bool no_target = qp->target < 0;
        const bool pending = factor_update_count(work) > 0;
        if (dual) {
            const double lo = lb[dv], hi = ub[dv];
            const bool low_exit = w < lo + QP_NEAR && (c < 0 || w > lo - QP_NEAR);
            const bool high_exit = w > hi - QP_NEAR && (c > 0 || w < hi + QP_NEAR);
            if (low_exit || high_exit) {
                const double t = (w - (low_exit ? lo : hi)) / c;
                if (t <= u) take_exit(run, dpos, t, c);
            } else if ((w < lo - QP_NEAR || w > hi + QP_NEAR)) {
                // Beyond a bound with the wrong sign: the column moves it
                // further away.
                if (no_target && std::fabs(c) > 1000.0 * tol) {
                    if (direction == QP_DIR_EITHER) return RATIO_RETRY;
                    if (pending) return RATIO_REFACTOR;
                    if (count_trouble(work)) return RATIO_FAIL;
                    factor_lower_update_limit_dispatch(work);
                    take_exit(run, dpos, (w - (w < lo ? lo : hi)) / c, c);
                }
            } else if (no_target) {
                inside = true;
            }
        } else {
            if (w * c >= 0 || std::fabs(w) <= QP_NEAR) {
                const double t = w / c;
                if (t <= u) take_exit(run, dpos, t, c);
            } else if (no_target && std::fabs(c) > 1000.0 * tol) {
                if (direction == QP_DIR_EITHER) return RATIO_RETRY;
                factor_lower_update_limit_dispatch(work);
                if (pending) return RATIO_REFACTOR;
                take_exit(run, dpos, w / c, c);
            }
        }
    }

    // Target exit, or the entering target's own limit.
    const bool change_pending = qp->target_change != 0.0;
    if (qp->driving_at_start >= 0 || !change_pending) {
        const int32_t tv = qp->target;
        const int32_t tp = tv >= 0 ? status[tv] : -1;
        if (tp >= 0) {
            for (int32_t k = 0; k < ncol; k++) {
                const int32_t p = col->count < 0 ? k : col->idx[k];
                if (p != tp) continue;
                const double e = static_cast<double>(col->val[k]);
                if (e == 0.0) break;
                const double w = static_cast<double>(xb[p]);
                // The signed distance to the bound it breaks: the step that
                // brings it there is distance / entry, as for the driving exit.
                double dist = 0.0;
                bool breaks = true;
                if (qp_is_d(n, N, tv))
                    dist = w;
                else if (lb[tv] > -inf && w < lb[tv])
                    dist = w - lb[tv];
                else if (ub[tv] < inf && w > ub[tv])
                    dist = w - ub[tv];
                else
                    breaks = false;
                if (!breaks || std::fabs(dist) >= inf) break;
                const double t = dist / e;
                if (t < 0 && direction == QP_DIR_EITHER) return RATIO_RETRY;
                if (t <= u) take_exit(run, p, t, e);
                break;
            }
        }
    } else {
        // No driving variable at the start and an amount pending: the
        // entering variable runs from the amount to the bound it breaks.
        const int32_t ev = work->basis.enter_var;
        const double amount = qp->target_change == 1e-50 ? 0.0 : qp->target_change;
        double limit = -1.0;
        if (ev >= 0) {
            if (qp_is_d(n, N, ev))
                limit = std::fabs(amount);
            else if (lb[ev] > -inf && amount < lb[ev])
                limit = lb[ev] - amount;
            else if (ub[ev] < inf && amount > ub[ev])
                limit = amount - ub[ev];
        }
        if (limit >= 0.0 && limit <= u) take_exit(run, -2, limit, QP_FLIP_PIVOT);
    }

    // Bound flip of the entering variable (primal mode).
    if (!dual) {
        const int32_t ev = work->basis.enter_var;
        const int32_t es = ev >= 0 ? status[ev] : 0;
        if (es == -1 || es == -2 || es == -5) {
            const bool at_lower = es == -1;
            double from = at_lower ? lb[ev] : ub[ev];
            // A pending amount is the entering variable's own: the target's
            // when the sequence starts, or the entry taken up inside a
            // running sequence.
            if (change_pending)
                from = qp->target_change == 1e-50 ? 0.0 : qp->target_change;
            const double other = at_lower ? ub[ev] : lb[ev];
            const double gap = std::fabs(other - from);
            if (std::fabs(other) < inf && gap < 0.001 * inf && gap <= u)
                take_exit(run, -2, gap, QP_FLIP_PIVOT);
        }
    }

    // Second pass: the largest entry among the candidates within u.
    if (run->leave == -1 && !inside) {
        double best = 0.0;
        int32_t best_k = -1;
        double best_ratio = 0.0;
        for (int32_t q = 0; q < ncand; q++) {
            const double ratio = static_cast<double>(cand_ratio[q]);
            if (ratio > u) continue;
            const double a = std::fabs(static_cast<double>(col->val[cand_k[q]]));
            if (a > best) {
                best = a;
                best_k = cand_k[q];
                best_ratio = ratio;
            }
        }
        if (best_k >= 0) {
            const int32_t p = col->count < 0 ? best_k : col->idx[best_k];
            take_exit(run, p, best_ratio, static_cast<double>(col->val[best_k]));
        }
    }

    // A driving variable strictly inside its bounds is sent to the nearer one.
    if (inside) {
        if (factor_update_count(work) > 0) return RATIO_REFACTOR;
        if (count_trouble(work)) return RATIO_FAIL;
        Env *env = work_env(work);
        if (env != nullptr && env->context.sub_solve_level > 1) return RATIO_FAIL;
        factor_lower_update_limit_dispatch(work);
        const int32_t dv = head[dpos];
        const double w = static_cast<double>(xb[dpos]);
        const double bound = 2.0 * w < lb[dv] + ub[dv] ? lb[dv] : ub[dv];
        run->leave = dpos;
        run->step = (w - bound) / c;
        run->pivot = c;
    }

    if (run->leave == -1 && direction == QP_DIR_EITHER) return RATIO_RETRY;
    return RATIO_DONE;
}

}  // namespace

void qp_driving_release(int32_t N, QpWork *qp, const int32_t *status) {
    if (qp->driving < 0) return;
    if (status[qp_complement(N, qp->driving)] < 0) {
        qp->driving = -1;
        qp->target = -1;
    }
}

template <typename Real>
int qp_ratio_test(SimplexWork *work, int direction, double pivot_tol, int32_t driving_pos,
                  Real driving_entry, QpRatioResult *result, WorkCounter *) {
    SimplexArrays<Real> *arr = simplex_arrays<Real>(work);
    SparseVectorT<Real> *col = arr->ftran_col;
    const int32_t m = work->lp.num_rows;
    RatioRun run{};
    *result = QpRatioResult{0.0, work->lp.inf_bound, 1.0};
    int end = ratio_run<Real>(work, direction, pivot_tol, driving_pos, driving_entry, &run, result);
    if (end == RATIO_RETRY) {
        // The opposite sign: the column and the driving entry negated.
        work->basis.enter_dir ^= 1;
        const int32_t ncol = col->count < 0 ? m : col->count;
        for (int32_t k = 0; k < ncol; k++) col->val[k] = -col->val[k];
        driving_entry = -driving_entry;
        end = ratio_run<Real>(work, QP_DIR_DOWN, pivot_tol, driving_pos, driving_entry, &run,
                              result);
        if (end == RATIO_RETRY) end = RATIO_DONE;
    }
    if (end == RATIO_FAIL) {
        work->basis.leave_pos = -1;
        return 1;
    }
    if (end == RATIO_REFACTOR) {
        work->factor.refactor_request = REFACTOR_NUMERIC;
        work->basis.enter_var = -1;
        work->basis.leave_pos = -1;
        qp_driving_release(work->lp.num_cols, work->qp_work, work->basis.status);
        result->step = 0.0;
        return 0;
    }
    work->basis.leave_pos = run.leave;
    work->ratio.pivot_elem = run.leave == -2 ? QP_FLIP_PIVOT : run.pivot;
    result->step = run.step;
    return 0;
}

template int qp_ratio_test<double>(SimplexWork *, int, double, int32_t, double, QpRatioResult *,
                                   WorkCounter *);
template int qp_ratio_test<long double>(SimplexWork *, int, double, int32_t, long double,
                                        QpRatioResult *, WorkCounter *);
