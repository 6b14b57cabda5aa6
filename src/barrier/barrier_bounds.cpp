// Bound preparation of the barrier method: finite bounds for free
// variables, dropped implied upper bounds, bound kinds and ranges, and the
// shift of the lower bounds into the right-hand side and the objective.
#include "barrier/barrier_bounds.h"

#include <algorithm>
#include <cmath>

#include "model/model.h"
#include "model/row_matrix.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"

namespace {

constexpr double BOUND_INFINITE = 1e30;
constexpr double BOUND_DROPPED = 1e100;
// Implied bounds of free variables: coefficients that count, the room a row
// may lack before it is skipped, the largest implied bound that is used and
// the margin added to it.
constexpr double IMPLIED_COEF_TOL = 1e-6;
constexpr double ROOM_TOL = 1e-6;
constexpr double FREE_BOUND_LIMIT = 1e6;
constexpr double FREE_BOUND_MARGIN = 0.01;
constexpr double QDIAG_TOL = 1e-10;
// Dropping implied upper bounds: coefficients that count, the share of a
// column's width the room must stay below, and the slack of the test for
// rows whose coefficients all have one sign.
constexpr double DROP_COEF_TOL = 1e-4;
constexpr double DROP_ROOM_SHARE = 0.9999;
constexpr double DROP_EXACT_TOL = 1e-10;

bool finite_bound(double v) { return std::fabs(v) < BOUND_INFINITE; }

// Tightens lo and up by the row scale * (coefs . x) <= rhs: with the finite
// part M of its minimum activity and q terms of infinite contribution, the
// room R = rhs - M bounds every term when q is 0, and the one infinite term
// when q is 1.  A row that lacks room beyond ROOM_TOL tells nothing.
void tighten_by_row(int32_t len, const int32_t *cols, const double *coefs, double scale,
                    double rhs, double *lo, double *up, WorkCounter *counter) {
    int32_t infinite = 0;
    const double finite_part =
        row_min_activity_partial(len, cols, coefs, lo, up, scale, &infinite, counter);
    const double room = rhs - finite_part;
    if (room < -ROOM_TOL) return;
    if (infinite == 0) {
        for (int32_t k = 0; k < len; k++) {
            const int32_t j = cols[k];
            const double a = scale * coefs[k];
            if (a > IMPLIED_COEF_TOL) {
                up[j] = std::min(up[j], lo[j] + room / a);
            } else if (a < -IMPLIED_COEF_TOL) {
                lo[j] = std::max(lo[j], up[j] + room / a);
            }
        }
        work_counter_charge(counter, double(len));
        return;
    }
    if (infinite != 1) return;
    // The term whose bound in the minimizing direction is infinite, found by
    // the same test as the count, so that there is one.
    for (int32_t k = 0; k < len; k++) {
        const int32_t j = cols[k];
        const double a = scale * coefs[k];
        const bool lower_side = a > 0.0 && !finite_bound(lo[j]);
        const bool upper_side = a < 0.0 && !finite_bound(up[j]);
        if (!lower_side && !upper_side) continue;
        if (a > IMPLIED_COEF_TOL) {
            up[j] = room / a;
        } else if (a < -IMPLIED_COEF_TOL) {
            lo[j] = room / a;
        }
        work_counter_charge(counter, double(k + 1));
        return;
    }
    work_counter_charge(counter, double(len));
}

// Step 1: implied bounds from two sweeps over the rows on copies of the
// model's bounds, then a finite bound on one side of each free column that
// has no quadratic diagonal term and an implied bound of moderate size.
void bound_free_columns(const ModelData *d, BarrierBounds *b, double *lo, double *up,
                        WorkCounter *counter) {
    const int32_t n = d->num_vars, m = d->num_constrs;
    const LinearMatrix &a = d->matrix;
    std::copy(d->lin.lb, d->lin.lb + n, lo);
    std::copy(d->lin.ub, d->lin.ub + n, up);
    for (int sweep = 0; sweep < 2; sweep++) {
        for (int32_t i = 0; i < m; i++) {
            const int32_t len = int32_t(a.row_end[i] - a.row_beg[i]);
            const int32_t *cols = a.row_col + a.row_beg[i];
            const double *coefs = a.row_coef + a.row_beg[i];
            const double rhs = d->lin.rhs[i];
            if (d->lin.sense[i] == '=') {
                tighten_by_row(len, cols, coefs, -1.0, -rhs, lo, up, counter);
                tighten_by_row(len, cols, coefs, 1.0, rhs, lo, up, counter);
            } else {
                const double s = model_row_le_sign(d, i);
                tighten_by_row(len, cols, coefs, s, s * rhs, lo, up, counter);
            }
        }
    }
    int32_t free_count = 0;
    for (int32_t j = b->cone_cols; j < n; j++) {
        if (finite_bound(d->lin.lb[j]) || finite_bound(d->lin.ub[j])) continue;
        if (b->qdiag != nullptr && std::fabs(b->qdiag[j]) > QDIAG_TOL) {
            free_count++;
            continue;
        }
        if (std::fabs(up[j]) <= std::fabs(lo[j])) {
            if (std::fabs(up[j]) < FREE_BOUND_LIMIT) {
                b->ub[j] = up[j] + FREE_BOUND_MARGIN;
            } else {
                free_count++;
            }
        } else if (std::fabs(lo[j]) < FREE_BOUND_LIMIT) {
            b->lb[j] = lo[j] - FREE_BOUND_MARGIN;
        } else {
            free_count++;
        }
    }
    b->free_count = free_count;
}

// Step 2: drops the upper bound of a column with both bounds finite when a
// row implies it with its other bounds.  Once a row has dropped a bound,
// the activity on the side that used it is no longer valid for the row, so
// the room on that side becomes infinite.
void drop_implied_upper_bounds(const ModelData *d, BarrierBounds *b, WorkCounter *counter) {
    const int32_t m = d->num_constrs;
    const LinearMatrix &a = d->matrix;
    double *lb = b->lb, *ub = b->ub;
    for (int32_t i = 0; i < m; i++) {
        const int64_t beg = a.row_beg[i], end = a.row_end[i];
        if (end <= beg) continue;
        const bool equality = d->lin.sense[i] == '=';
        const double s = equality ? 1.0 : model_row_le_sign(d, i);
        double low = 0.0, high = 0.0;
        int32_t positive = 0, non_positive = 0;
        for (int64_t k = beg; k < end; k++) {
            const int32_t j = a.row_col[k];
            const double c = s * a.row_coef[k];
            if (c > 0.0) {
                low += c * lb[j];
                high += c * ub[j];
                positive++;
            } else {
                low += c * ub[j];
                high += c * lb[j];
                non_positive++;
            }
        }
        const double rhs = s * d->lin.rhs[i];
        double room_below = rhs - low;
        double room_above = equality ? high - rhs : BOUND_DROPPED;
        for (int64_t k = beg; k < end; k++) {
            const int32_t j = a.row_col[k];
            if (!finite_bound(lb[j]) || !finite_bound(ub[j])) continue;
            const double w = ub[j] - lb[j];
            const double c = s * a.row_coef[k];
            if (c >= DROP_COEF_TOL) {
                if (room_below < DROP_ROOM_SHARE * c * w ||
                    (non_positive == 0 && room_below - DROP_EXACT_TOL < c * w)) {
                    ub[j] = BOUND_DROPPED;
                    room_above = BOUND_DROPPED;
                }
            } else if (c <= -DROP_COEF_TOL) {
                if (room_above < DROP_ROOM_SHARE * -c * w ||
                    (positive == 0 && room_above - DROP_EXACT_TOL < -c * w)) {
                    ub[j] = BOUND_DROPPED;
                    room_below = BOUND_DROPPED;
                }
            }
        }
        work_counter_charge(counter, 2.0 * double(end - beg));
    }
}

bool is_cone_first_column(const BarrierBounds *b, int32_t j) {
    const int32_t cone = b->col_cone[j];
    return cone >= 0 && b->cone_first[cone] == j;
}

// Steps 3 to 6: kinds, ranges, widths and the largest upper bound.
void classify_bounds(const ModelData *d, BarrierBounds *b) {
    const int32_t n = d->num_vars, m = d->num_constrs;
    for (int32_t j = 0; j < n; j++) {
        uint8_t kind = BARRIER_BOUND_NONE;
        if (finite_bound(b->lb[j])) kind |= BARRIER_BOUND_LOWER;
        if (finite_bound(b->ub[j])) kind |= BARRIER_BOUND_UPPER;
        b->bound_kind[j] = kind;
    }
    for (int32_t i = 0; i < m; i++)
        b->bound_kind[n + i] =
            d->lin.sense[i] == '=' ? BARRIER_ROW_EQUALITY : BARRIER_ROW_INEQUALITY;

    const int32_t nb = b->cone_cols;
    b->lower_first = nb;
    b->lower_end = nb;
    for (int32_t j = 0; j < nb; j++) {
        if (!(b->bound_kind[j] & BARRIER_BOUND_LOWER)) continue;
        if (is_cone_first_column(b, j) && !(b->lb[j] > 0.0)) continue;
        if (b->lower_first == nb) b->lower_first = j;
        b->lower_end = j + 1;
    }
    b->upper_first = n;
    b->upper_end = n;
    for (int32_t j = 0; j < n; j++) {
        if (!(b->bound_kind[j] & BARRIER_BOUND_UPPER)) continue;
        if (b->upper_first == n) b->upper_first = j;
        b->upper_end = j + 1;
    }

    // Only the columns whose lower bound is shifted to zero measure their
    // upper bound from it; a cone column keeps its own value (its lower
    // bound, if any, has a slack of its own, and a head's is the cone's).
    double max_upper = 0.0;
    for (int32_t j = 0; j < n; j++) {
        if (j >= nb && b->bound_kind[j] == BARRIER_BOUND_BOTH) b->ub[j] -= b->lb[j];
        if (b->bound_kind[j] & BARRIER_BOUND_UPPER)
            max_upper = std::max(max_upper, std::fabs(b->ub[j]));
    }
    b->max_upper = max_upper;
}

}  // namespace

int barrier_bounds_prepare(Model *model, BarrierBounds *bounds, WorkCounter *counter) {
    if (model == nullptr || model->data == nullptr || bounds == nullptr ||
        bounds->lb == nullptr || bounds->ub == nullptr || bounds->bound_kind == nullptr)
        return ERR_NULL_ARGUMENT;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars;
    if (bounds->cone_cols < 0 || bounds->cone_cols > n) return ERR_INVALID_ARGUMENT;
    if (bounds->cone_cols > 0 && (bounds->col_cone == nullptr || bounds->cone_first == nullptr))
        return ERR_NULL_ARGUMENT;

    // Everything that can fail comes first, so that a failure leaves the
    // record as it was.
    if (d->num_constrs > 0 && d->matrix.row_beg == nullptr) KSM_TRY(build_row_matrix(model));
    EnvArray<double> lo, up;
    if (bounds->free_count != 0) {
        KSM_TRY(lo.reserve(model->env, n));
        KSM_TRY(up.reserve(model->env, n));
    }

    std::copy(d->lin.lb, d->lin.lb + n, bounds->lb);
    std::copy(d->lin.ub, d->lin.ub + n, bounds->ub);
    if (bounds->free_count != 0) bound_free_columns(d, bounds, lo.data(), up.data(), counter);
    if (model->env->pv.KEST_PAR_BARLOOSE != 0) drop_implied_upper_bounds(d, bounds, counter);
    classify_bounds(d, bounds);
    return 0;
}

void barrier_bounds_shift_lower(Model *model, BarrierBounds *bounds) {
    if (model == nullptr || model->data == nullptr || bounds == nullptr ||
        bounds->lb == nullptr || bounds->obj == nullptr ||
        (model->data->num_constrs > 0 && bounds->rhs == nullptr))
        return;
    const ModelData *d = model->data;
    const LinearMatrix &a = d->matrix;
    for (int32_t j = std::max(bounds->cone_cols, 0); j < d->num_vars; j++) {
        const double l = bounds->lb[j];
        if (!finite_bound(l) || l == 0.0) continue;
        const int64_t beg = a.col_beg[j], end = beg + a.col_len[j];
        for (int64_t k = beg; k < end; k++) bounds->rhs[a.row_ind[k]] -= l * a.coef[k];
        bounds->obj_con += bounds->obj[j] * l;
        if (bounds->qdiag != nullptr) {
            const double q = bounds->qdiag[j];
            bounds->obj[j] += q * l;
            bounds->obj_con += 0.5 * l * l * q;
        }
    }
}
