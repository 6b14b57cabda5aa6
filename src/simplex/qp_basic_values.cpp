// Basic values of the QP simplex: the full computation from the adjusted
// right-hand side with its residual check, the update from the entering
// column of the last step, the classification of the basis positions
// (with the shifts that keep the mode's side feasible) and the violation
// list with its threshold.
#include "simplex/qp_basic_values.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/numeric.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_products.h"
#include "simplex/extended_real.h"
#include "simplex/qp_work.h"
#include "simplex/simplex_work.h"

namespace {

// One draw in [0, 1) from the model's random stream.
double model_random(SimplexWork *work) {
    Model *model = work->model;
    uint64_t state = model != nullptr ? static_cast<uint64_t>(model->run.seed) : 0;
    const double r = random_double(&state);
    if (model != nullptr) model->run.seed = static_cast<int64_t>(state);
    return r;
}

// The bound a nonbasic variable of status st sits at: lower for -1 and -4,
// upper for -2 and -5, zero otherwise (free).  An infinite bound gives 0:
// no status points at one, and an infinity must never reach the values.
double nonbasic_value(const SimplexWork *work, int32_t j, int32_t st) {
    const double inf = work->lp.inf_bound;
    double v = 0.0;
    if (st == -1 || st == -4)
        v = work->lp.lb[j];
    else if (st == -2 || st == -5)
        v = work->lp.ub[j];
    return std::fabs(v) < inf ? v : 0.0;
}

// b -= v times the column of variable j (a slack's unit column for j >= N).
template <typename Real>
void subtract_column(const SimplexWork *work, int32_t j, double v, Real *b) {
    if (v == 0.0) return;
    const int32_t ncols = work->lp.num_cols;
    if (j >= ncols) {
        b[j - ncols] -= static_cast<Real>(v);
        return;
    }
    const int64_t s = work->lp.col_start[j];
    const int64_t e = s + work->lp.col_len[j];
    for (int64_t k = s; k < e; k++)
        b[work->lp.row_ind[k]] -= static_cast<Real>(work->lp.values[k]) * static_cast<Real>(v);
}

// The Markowitz tolerance a full computation asks for (0 when none).
double markowitz_for(double size, double scale, double rel) {
    if (size > 1e10 * scale || rel > 1e-8) return 0.5;
    if (size > 1e9 * scale || rel > 4e-9) return 0.25;
    if (size > 1e8 * scale || rel > 1e-9) return 0.125;
    if (size > 1e7 * scale || rel > 4e-10) return 0.0625;
    if (rel > 1e-10 || size > 1e6 * scale) return 0.03125;
    return 0.0;
}

bool is_listed(uint8_t flag) { return flag == QP_POS_LISTED || flag == QP_POS_LISTED_MET; }

// Appends pos to the violation list; false when the list is full (it has
// room for every position once).
bool list_append(QpWork *qp, int32_t pos, int32_t m) {
    if (qp->violation_count >= m) return false;
    qp->violation_list[qp->violation_count++] = pos;
    return true;
}

// Walks the entries of the entering column: f(position, entry).
template <typename Real, typename F>
void for_column(const SparseVectorT<Real> *col, int32_t m, F f) {
    if (col->count < 0) {
        for (int32_t p = 0; p < m; p++)
            if (col->val[p] != 0) f(p, col->val[p]);
    } else {
        for (int32_t k = 0; k < col->count; k++) f(col->idx[k], col->val[k]);
    }
}

template <typename Real>
int32_t column_count(const SparseVectorT<Real> *col, int32_t m) {
    if (col->count >= 0) return col->count;
    int32_t c = 0;
    for (int32_t p = 0; p < m; p++) c += col->val[p] != 0;
    return c;
}

}  // namespace

template <typename Real>
double qp_classify_position(SimplexWork *work, int32_t pos, int incremental, double weight) {
    QpWork *qp = work->qp_work;
    const int32_t n = qp->cols;
    const int32_t N = work->lp.num_cols;
    const double F = work->run.feas_tol;
    const double inf = work->lp.inf_bound;
    const int32_t v = simplex_arrays<Real>(work)->lu->head[pos];
    Real *xb = simplex_arrays<Real>(work)->xb;
    uint8_t *flags = work->pricing.row_state;
    const bool dual = qp_dual_mode(qp);
    const bool kept = qp_is_primal(n, N, v) != dual;
    double *shifts = dual ? &qp->dual_shifts : &qp->primal_shifts;
    const double x = static_cast<double>(xb[pos]);
    double viol = 0.0;
    bool never = false;

    if (qp_is_primal(n, N, v)) {
        double &lo = work->lp.lb[v];
        double &hi = work->lp.ub[v];
        if (lo <= -inf && hi >= inf) {
            never = true;
        } else if (lo > -inf && x < lo - F) {
            if (kept) {
                lo -= (1.0 + 0.001 * model_random(work)) * (lo - x + F);
                *shifts += 1.0;
            } else {
                viol = lo - x;
            }
        } else if (hi < inf && x > hi + F) {
            if (kept) {
                hi += (1.0 + 0.001 * model_random(work)) * (x - hi + F);
                *shifts += 1.0;
            } else {
                viol = x - hi;
            }
        }
    } else if (qp_is_d(n, N, v)) {
        const int32_t i = v - N;
        const int32_t xs = work->basis.status[i];
        if (xs == -4 || (xs >= 0 && work->lp.ub[i] - work->lp.lb[i] <= work->run.fix_tol)) {
            never = true;
        } else if (xs == -3) {
            if (std::fabs(x) > F) {
                if (kept) {
                    // Move c_i by -d_i: d_i becomes exactly 0.
                    work->lp.rhs[i] -= x;
                    xb[pos] = 0;
                    *shifts += 1.0;
                } else {
                    viol = std::fabs(x);
                }
            }
        } else if (xs == -2 || xs == -5) {
            if (x > F) {
                if (kept) {
                    const double shift = -(1.0 + 0.001 * model_random(work)) * (x + F);
                    work->lp.rhs[i] += shift;
                    xb[pos] += static_cast<Real>(shift);
                    work->run.shift_offset -= work->lp.ub[i] * shift;
                    *shifts += 1.0;
                } else {
                    viol = x;
                }
            }
        } else if (xs == -1) {
            if (x < -F) {
                if (kept) {
                    const double shift = (1.0 + 0.001 * model_random(work)) * (F - x);
                    work->lp.rhs[i] += shift;
                    xb[pos] += static_cast<Real>(shift);
                    work->run.shift_offset -= work->lp.lb[i] * shift;
                    *shifts += 1.0;
                } else {
                    viol = -x;
                }
            }
        }
    } else {  // y_k
        const double lo = work->lp.lb[v];
        const double hi = work->lp.ub[v];
        if (lo <= -inf && hi >= inf) {
            never = true;
        } else if (hi < inf && x > hi + F) {
            if (kept) {
                // Lower y_k by t and the right-hand sides of its column's
                // rows with it, so that every other basic value stays.
                const double t = (1.0 + 0.001 * model_random(work)) * (x - hi + F);
                const int64_t s = work->lp.col_start[v];
                const int64_t e = s + work->lp.col_len[v];
                for (int64_t k = s; k < e; k++) {
                    const double a = work->lp.values[k];
                    work->lp.rhs[work->lp.row_ind[k]] -= a * t;
                    work->run.shift_offset += a * t * t;
                }
                xb[pos] -= static_cast<Real>(t);
                *shifts += 1.0;
            } else {
                viol = x - hi;
            }
        }
    }

    const uint8_t old = flags[pos];
    if (never) {
        flags[pos] = QP_POS_NEVER_BLOCKS;
        return 0.0;
    }
    if (kept) {
        flags[pos] = QP_POS_BLOCKING;
        return 0.0;
    }
    if (viol <= 0.0) {
        flags[pos] = incremental && is_listed(old) ? QP_POS_LISTED_MET : QP_POS_OTHER_MET;
        return 0.0;
    }
    viol /= weight > 0.0 ? weight : 1.0;
    qp->violation[pos] = viol;
    if (incremental && is_listed(old)) {
        flags[pos] = QP_POS_LISTED;
    } else if ((!incremental || viol >= qp->violation_threshold) &&
               list_append(qp, pos, work->lp.num_rows)) {
        flags[pos] = QP_POS_LISTED;
    } else {
        flags[pos] = QP_POS_VIOLATED;
    }
    return viol;
}

template <typename Real>
int qp_values_full(SimplexWork *work, QpValuesOutcome *outcome, WorkCounter *counter) {
    QpWork *qp = work->qp_work;
    SimplexArrays<Real> *arr = simplex_arrays<Real>(work);
    BasisFactorT<Real> *f = arr->lu;
    const int32_t m = work->lp.num_rows;
    const int32_t nvars = work->lp.num_cols + m;
    const double F = work->run.feas_tol;
    const bool weighted = work->pricing.pricing_rule == 2;
    outcome->full = 1;
    outcome->largest_violation = 0.0;

    qp->accuracy_interval = std::min(qp->accuracy_interval, 50);
    work->factor.refactor_request = 0;
    if (weighted)
        for (int32_t p = 0; p < m; p++) qp->pricing_weights[p] = 1.0;

    // Adjusted right-hand side: the nonbasic variables at their values.  A
    // variable with a live change entry stands at the entry's amount (the
    // point the change list remembers for it) instead of at its bound.
    SparseVectorT<Real> *in = arr->work_vec_b;
    SparseVectorT<Real> *out = arr->work_vec_a;
    Real *rhs = in->val;
    for (int32_t i = 0; i < m; i++) rhs[i] = static_cast<Real>(work->lp.rhs[i]);
    int32_t *changed = work->marks;
    double ops = 4.0 * m;
    for (int32_t k = 0; k < work->basis.superbasic_count; k++) {
        const int32_t j = work->basis.superbasic_idx[k];
        if (j < 0 || j >= nvars || work->basis.status[j] >= 0) continue;
        changed[j] = 1;
        subtract_column(work, j, work->basis.superbasic_val[k], rhs);
    }
    for (int32_t j = 0; j < nvars; j++) {
        const int32_t st = work->basis.status[j];
        if (st >= 0 || st == -3 || changed[j] != 0) continue;
        subtract_column(work, j, nonbasic_value(work, j, st), rhs);
        ops += j < work->lp.num_cols ? work->lp.col_len[j] : 1;
    }
    for (int32_t k = 0; k < work->basis.superbasic_count; k++) {
        const int32_t j = work->basis.superbasic_idx[k];
        if (j >= 0 && j < nvars) changed[j] = 0;
    }
    Real *kept_rhs = arr->dense_b;
    double scale = 1e-9;
    for (int32_t i = 0; i < m; i++) {
        kept_rhs[i] = rhs[i];
        scale = std::max(scale, std::fabs(static_cast<double>(rhs[i])));
    }
    in->count = -1;
    factor_ftran(f, in, out, 0, counter);

    Real *xb = arr->xb;
    if (out->count < 0) {
        for (int32_t p = 0; p < m; p++) xb[p] = out->val[p];
    } else {
        for (int32_t p = 0; p < m; p++) xb[p] = 0;
        for (int32_t k = 0; k < out->count; k++) xb[out->idx[k]] = out->val[k];
    }

    // Residual of B x_B against the adjusted right-hand side.
    Real *prod = kept_rhs + m;  // the second half of dense_b (N more entries)
    for (int32_t i = 0; i < m; i++) prod[i] = 0;
    basis_multiply<Real>(work, xb, prod);
    double size = 0.0, diff = 0.0;
    for (int32_t i = 0; i < m; i++) {
        size = std::max(size, std::fabs(static_cast<double>(xb[i])));
        diff = std::max(diff, std::fabs(static_cast<double>(prod[i] - kept_rhs[i])));
        prod[i] = 0;
    }
    if (!std::isfinite(size) || !std::isfinite(diff)) {
        size = HUGE_VAL;
        diff = HUGE_VAL;
    }
    const double rel = diff / scale;
    qp->residual = std::max(1e-12, rel);
    qp->error_estimate = std::min(0.1 * F, qp->residual * size);
    if (size > 1e20 * scale || rel > 1.0) work->factor.numeric_trouble += 50;
    const double tighter = markowitz_for(size, scale, rel);
    if (tighter > work->factor.markowitz_tol) {
        work->factor.markowitz_tol = tighter;
        log_printf(work_env(work), "Warning: Markowitz tolerance tightened to %g\n", tighter);
    }

    // Classification, the list rebuilt from empty.
    qp->violation_count = 0;
    double sum = 0.0, largest = 0.0;
    for (int32_t p = 0; p < m; p++) {
        const double v = qp_classify_position<Real>(work, p, 0, qp->pricing_weights[p]);
        sum += v;
        largest = std::max(largest, v);
    }
    qp->violations_found = qp->violation_count;
    if (qp_dual_mode(qp))
        work->pricing.primal_infeas_sum = sum;
    else
        work->pricing.dual_infeas_sum = sum;
    outcome->largest_violation = largest;
    work_counter_charge(counter, ops + 6.0 * m);
    return 0;
}

template <typename Real>
int qp_values_update(SimplexWork *work, const QpStep *step, QpValuesOutcome *outcome,
                     WorkCounter *counter) {
    QpWork *qp = work->qp_work;
    SimplexArrays<Real> *arr = simplex_arrays<Real>(work);
    const SparseVectorT<Real> *col = arr->ftran_col;
    const int32_t m = work->lp.num_rows;
    Real *xb = arr->xb;
    outcome->full = 0;
    outcome->largest_violation = 0.0;
    if (step == nullptr || step->kind == QP_STEP_NONE) return 0;
    // A step the column cannot carry (no pivot, a position out of range)
    // is taken from scratch instead.
    if (step->kind == QP_STEP_PIVOT &&
        (step->leave_pos < 0 || step->leave_pos >= m || step->leaving < 0 || step->pivot == 0.0 ||
         !std::isfinite(step->pivot))) {
        qp->incremental = 0;
        return qp_values_full<Real>(work, outcome, counter);
    }

    const int32_t count = column_count(col, m);
    const double iters = work->stats.iterations;
    qp->avg_column_count =
        iters >= 1.0 ? (2.0 * count + (iters - 2.0) * qp->avg_column_count) / iters : count;

    const int32_t e = step->entering;
    const double amount = step->amount == 1e-50 ? 0.0 : step->amount;
    double t;  // the move along the held column
    int32_t r = -1;
    if (step->kind == QP_STEP_FLIP) {
        if (step->from_target)
            t = std::fabs(amount - nonbasic_value(work, e, work->basis.status[e]));
        else
            t = work->lp.ub[e] - work->lp.lb[e];
        // A flip over an infinite gap has no values to move to: the full
        // computation takes the statuses as they are.
        if (!std::isfinite(t) || t >= work->lp.inf_bound) {
            qp->incremental = 0;
            return qp_values_full<Real>(work, outcome, counter);
        }
    } else {
        r = step->leave_pos;
        if (work->pricing.pricing_rule == 2) {
            double *w = qp->pricing_weights;
            const double wr = std::max(0.01, w[r] / std::fabs(step->pivot));
            for_column(col, m, [&](int32_t p, Real a) {
                if (p != r) w[p] = std::max(w[p], std::fabs(static_cast<double>(a)) * wr);
            });
            w[r] = wr;
        }
        const int32_t lv = step->leaving;
        const double dist =
            static_cast<double>(xb[r]) - nonbasic_value(work, lv, work->basis.status[lv]);
        t = dist / step->pivot;
        // The entering variable starts from its bound (a fixed one from its
        // lower bound, like the full computation), or from the amount of a
        // change-list target.
        const double from = step->from_target ? amount
                                              : nonbasic_value(work, e, step->entering_status);
        xb[r] = static_cast<Real>(from + (step->negated ? -t : t));
    }

    int32_t found = 0;
    double largest = 0.0;
    const Real tr = static_cast<Real>(t);
    for_column(col, m, [&](int32_t p, Real a) {
        if (p == r) return;
        xb[p] -= a * tr;
        const double v = qp_classify_position<Real>(work, p, 1, qp->pricing_weights[p]);
        if (v > 0.0) found++;
        largest = std::max(largest, v);
    });
    // The position that changed hands carries the flag of the variable
    // that left: classify its new variable too.
    if (r >= 0) {
        const double v = qp_classify_position<Real>(work, r, 1, qp->pricing_weights[r]);
        if (v > 0.0) found++;
        largest = std::max(largest, v);
    }
    qp->violations_found = found;
    outcome->largest_violation = largest;
    work_counter_charge(counter, 4.0 * count + 2.0);
    return 0;
}

template <typename Real>
int qp_basic_values(SimplexWork *work, const QpStep *step, QpValuesOutcome *outcome,
                    WorkCounter *counter) {
    if (work->qp_work == nullptr || simplex_arrays<Real>(work)->lu == nullptr)
        return ERR_DATA_NOT_AVAILABLE;
    // Without the record of the last step there is nothing to update from.
    if (work->qp_work->incremental != 0 && step != nullptr)
        return qp_values_update<Real>(work, step, outcome, counter);
    return qp_values_full<Real>(work, outcome, counter);
}

template <typename Real>
void qp_violation_threshold(SimplexWork *work, double largest_violation, int entering_pending,
                            int32_t column_count) {
    QpWork *qp = work->qp_work;
    const double factor =
        (!entering_pending || qp->violations_found >= column_count) ? 0.001 : 1e-5;
    const double candidate = factor * largest_violation;
    const double old = qp->violation_threshold;
    if (old == 0.0 || largest_violation <= old || candidate > old)
        qp->violation_threshold = candidate;
    uint8_t *flags = work->pricing.row_state;
    int32_t kept = 0;
    for (int32_t k = 0; k < qp->violation_count; k++) {
        const int32_t p = qp->violation_list[k];
        if (qp->violation[p] >= qp->violation_threshold) {
            flags[p] = QP_POS_LISTED;
            qp->violation_list[kept++] = p;
        } else {
            flags[p] = QP_POS_VIOLATED;
        }
    }
    qp->violation_count = kept;
}

#define KSM_QP_BASIC_VALUES_INSTANTIATE(Real)                                                  \
    template int qp_basic_values<Real>(SimplexWork *, const QpStep *, QpValuesOutcome *,       \
                                       WorkCounter *);                                         \
    template int qp_values_full<Real>(SimplexWork *, QpValuesOutcome *, WorkCounter *);        \
    template int qp_values_update<Real>(SimplexWork *, const QpStep *, QpValuesOutcome *,      \
                                        WorkCounter *);                                        \
    template double qp_classify_position<Real>(SimplexWork *, int32_t, int, double);           \
    template void qp_violation_threshold<Real>(SimplexWork *, double, int, int32_t);
KSM_QP_BASIC_VALUES_INSTANTIATE(double)
KSM_QP_BASIC_VALUES_INSTANTIATE(long double)
