// Translation of indicator and PWL general constraints into slacks,
// weights, rows and SOS sets (see genconstr_pwl.h).
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/genconstr_store.h"
#include "presolve/genconstr/genconstr_pwl.h"
#include "presolve/genconstr/genconstr_translate.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"

namespace {

// Breakpoints whose x values differ by at most this form a jump; a domain
// end this close to a breakpoint is that breakpoint.
constexpr double PWL_X_TOL = 1e-6;
// A bound of a new column that the translation cannot bound.
constexpr double GENCON_INFINITY = 1e100;
// A slack bound of this magnitude or more is left infinite.
constexpr double SLACK_BOUND_LIMIT = 1e8;

// Room for a row of up to `len` entries: t's scratch arrays when they are
// long enough (the value array only up to `val_room`), else arrays of its
// own.
struct RowRoom {
    EnvArray<int32_t> own_ind;
    EnvArray<double> own_val;
    int32_t *ind = nullptr;
    double *val = nullptr;
};

int row_room(GenconTranslate *t, int64_t len, int64_t val_room, RowRoom *room) {
    if (len <= t->scratch.ind_len && len <= val_room) {
        room->ind = t->scratch.ind;
        room->val = t->scratch.val;
        return 0;
    }
    KSM_TRY(room->own_ind.reserve(t->env, len));
    KSM_TRY(room->own_val.reserve(t->env, len));
    room->ind = room->own_ind.data();
    room->val = room->own_val.data();
    return 0;
}

bool is_integral(double v) {
    return std::fabs(v - std::round(v)) <= 1e-10;
}

// The slack of the indicator's row sum a_k x_k sense r: its bounds from the
// row's activity over the current bounds.
void slack_bounds(const GenconTranslate *t, int32_t n, const int32_t *cols, const double *vals,
                  char sense, double r, double *lb, double *ub) {
    const PresolveModel *pm = t->pm;
    int32_t inf_min = 0, inf_max = 0;
    const double min_act =
        row_min_activity_partial(n, cols, vals, pm->col_lb, pm->col_ub, 1.0, &inf_min, pm->work);
    const double max_act =
        -row_min_activity_partial(n, cols, vals, pm->col_lb, pm->col_ub, -1.0, &inf_max, pm->work);
    const auto finite_or = [](bool infinite, double v, double inf) {
        return infinite || std::fabs(v) >= SLACK_BOUND_LIMIT ? inf : v;
    };
    if (sense == '>') {
        *lb = 0.0;
        *ub = finite_or(inf_min > 0, r - min_act, GENCON_INFINITY);
    } else if (sense == '<') {
        *lb = 0.0;
        *ub = finite_or(inf_max > 0, max_act - r, GENCON_INFINITY);
    } else {
        *lb = finite_or(inf_min > 0, min_act - r, -GENCON_INFINITY);
        *ub = finite_or(inf_max > 0, max_act - r, GENCON_INFINITY);
    }
    *ub = std::max(*ub, *lb);
}

// The value at v of the line through breakpoints i and i + 1 (extended);
// a vertical piece gives the value of its nearer end.
double piece_value(const double *xs, const double *ys, int64_t i, double v) {
    const double dx = xs[i + 1] - xs[i];
    if (!(dx > 0.0)) return v <= xs[i] ? ys[i] : ys[i + 1];
    return ys[i] + (ys[i + 1] - ys[i]) * (v - xs[i]) / dx;
}

double piece_slope(const double *xs, const double *ys, int64_t i) {
    const double dx = xs[i + 1] - xs[i];
    return dx > 0.0 ? (ys[i + 1] - ys[i]) / dx : 0.0;
}

// y - s x = c, with the two entries merged when x and y are one column.
int linear_piece_row(GenconTranslate *t, int32_t x, int32_t y, double s, double c) {
    if (x == y) {
        const double coef = 1.0 - s;
        if (std::fabs(coef) <= 1e-13) {
            // 0 = c: nothing to write, or no point at all.
            if (std::fabs(c) > t->settings.feas_tol) {
                t->infeasible = 1;
                t->pm->infeas.col = x;
            }
            return 0;
        }
        return pending_rows_add_one(t, 1, &x, &coef, '=', c);
    }
    const int32_t cols[2] = {y, x};
    const double vals[2] = {1.0, -s};
    return pending_rows_add_one(t, s == 0.0 ? 1 : 2, cols, vals, '=', c);
}

// The end of a PWL domain: a ray (slope) or a point (x, value).
struct PwlEnd {
    bool ray;
    double x;
    double value;  // the point's y, or the ray's slope
};

}  // namespace

int presolve_translate_indicator(GenconTranslate *t, const GenConstr *gc) {
    PresolveModel *pm = t->pm;
    const int32_t z = gc->binvar;
    presolve_make_binary(t, z);
    if (t->infeasible) return 0;

    const int32_t n = gc->nvars;
    const double r = gc->rhs;
    const char sense = gc->sense;
    int32_t slack = -1;
    if (n == 1 && gc->coefs[0] >= 1e-4 && std::fabs(r) < 1e-10) {
        // a x = 0, or a x <= 0 with x >= 0, or a x >= 0 with x <= 0: the
        // constraint says x = 0, and x is its own slack.
        const int32_t j = gc->vars[0];
        if (sense == '=' || (sense == '<' && std::fabs(pm->col_lb[j]) <= 1e-10) ||
            (sense == '>' && std::fabs(pm->col_ub[j]) <= 1e-10))
            slack = j;
    }
    if (slack < 0) {
        // The terms sorted by column with duplicates summed, and the slack.
        RowRoom room;
        KSM_TRY(row_room(t, int64_t(n) + 1, t->scratch.val_len, &room));
        int32_t *ind = room.ind;
        double *val = room.val;
        for (int32_t k = 0; k < n; k++) {
            ind[k] = gc->vars[k];
            val[k] = gc->coefs[k];
        }
        sort_int_asc_dbl(n, ind, val);
        int32_t m = 0;
        for (int32_t k = 0; k < n; k++) {
            if (m > 0 && ind[m - 1] == ind[k]) {
                val[m - 1] += val[k];
            } else {
                ind[m] = ind[k];
                val[m] = val[k];
                m++;
            }
        }
        int32_t kept = 0;
        for (int32_t k = 0; k < m; k++) {
            if (val[k] == 0.0) continue;
            ind[kept] = ind[k];
            val[kept] = val[k];
            kept++;
        }
        m = kept;

        bool integral = is_integral(r);
        for (int32_t k = 0; k < m && integral; k++)
            integral = gencon_is_integer(t, ind[k]) && is_integral(val[k]);
        double lb = 0.0, ub = 0.0;
        slack_bounds(t, m, ind, val, sense, r, &lb, &ub);
        KSM_TRY(gencon_new_col(t, lb, ub, 0.0, integral ? 'I' : 'C', &slack));

        // sum a x - s <= r ('<'), -sum a x - s <= -r ('>'), sum a x - s = r.
        double rhs = r;
        char row_sense = sense;
        if (sense == '>') {
            for (int32_t k = 0; k < m; k++) val[k] = -val[k];
            rhs = -r;
            row_sense = '<';
        }
        ind[m] = slack;
        val[m] = -1.0;
        KSM_TRY(pending_rows_add_one(t, m + 1, ind, val, row_sense, rhs));
    }

    int32_t active = z;
    if (gc->binval == 0) {
        // The complement z' = 1 - z is the active indicator.
        KSM_TRY(gencon_new_col(t, 0.0, 1.0, 0.0, 'B', &active));
        const int32_t cols[2] = {z, active};
        const double ones[2] = {1.0, 1.0};
        KSM_TRY(pending_rows_add_one(t, 2, cols, ones, '=', 1.0));
    }
    if (active != slack) {
        const int32_t members[2] = {active, slack};
        return gencon_add_sos(t, 1, 2, members, nullptr);
    }
    // The constraint is on the indicator itself: it must be 0.
    const double lo = pm->col_lb[active], hi = pm->col_ub[active];
    presolve_raise_lb(t, active, std::min(0.0, hi));
    if (t->infeasible) return 0;
    presolve_lower_ub(t, active, std::max(0.0, lo));
    return 0;
}

int presolve_translate_pwl_constr(GenconTranslate *t, const GenConstr *gc) {
    const int32_t x = gc->xvar;
    return presolve_translate_pwl(t, x, gc->yvar, t->pm->col_lb[x], t->pm->col_ub[x], gc->npts,
                                  gc->xpts, gc->ypts);
}

int presolve_translate_pwl(GenconTranslate *t, int32_t x, int32_t y, double lo, double hi,
                           int64_t n, const double *xs, const double *ys) {
    if (!t->settings.discrete_allowed) {
        set_env_error(t->env, ERR_NOT_FOR_MIP, 1,
                      "PWL functions cannot be handled in local optimization");
        return ERR_NOT_FOR_MIP;
    }
    if (n <= 0) return 0;
    if (n == 1) {
        // A single point is a constant function.
        presolve_fix_col(t, y, ys[0]);
        return 0;
    }
    const double inf = t->settings.inf_bound;

    // The left end and e, the first breakpoint strictly inside the domain.
    PwlEnd left{};
    int64_t e = 0;
    if (lo <= -inf) {
        left = {true, 0.0, piece_slope(xs, ys, 0)};
        e = 1;
    } else {
        while (e < n && !(xs[e] > lo - PWL_X_TOL)) e++;
        if (e == 0) {
            left = xs[1] - xs[0] > PWL_X_TOL ? PwlEnd{false, lo, piece_value(xs, ys, 0, lo)}
                                            : PwlEnd{false, xs[0], ys[0]};
            e = 1;
        } else if (e < n && std::fabs(xs[e] - lo) <= PWL_X_TOL) {
            left = {false, xs[e], ys[e]};
            e++;
        } else if (e == n) {
            left = {false, lo, piece_value(xs, ys, n - 2, lo)};
            e = n - 1;
        } else {
            left = {false, lo, piece_value(xs, ys, e - 1, lo)};
        }
    }
    // The right end and E, the last breakpoint strictly inside.
    PwlEnd right{};
    int64_t E = n - 2;
    if (hi >= inf) {
        right = {true, 0.0, piece_slope(xs, ys, n - 2)};
    } else {
        int64_t h = n - 1;
        while (h >= 0 && !(xs[h] < hi + PWL_X_TOL)) h--;
        if (h == n - 1) {
            right = xs[n - 1] - xs[n - 2] < PWL_X_TOL
                        ? PwlEnd{false, xs[n - 1], ys[n - 1]}
                        : PwlEnd{false, hi, piece_value(xs, ys, n - 2, hi)};
            E = n - 2;
        } else if (h >= 0 && std::fabs(xs[h] - hi) <= PWL_X_TOL) {
            right = {false, xs[h], ys[h]};
            E = h - 1;
        } else if (h < 0) {
            right = {false, hi, piece_value(xs, ys, 0, hi)};
            E = -1;
        } else {
            right = {false, hi, piece_value(xs, ys, h, hi)};
            E = h;
        }
    }

    if (E < e) {
        // No breakpoint inside.
        if (left.ray || right.ray || right.x - left.x > PWL_X_TOL) {
            double s, c;
            if (left.ray) {
                s = left.value;
                c = ys[0] - s * xs[0];
            } else if (right.ray) {
                s = right.value;
                c = ys[n - 1] - s * xs[n - 1];
            } else {
                s = (right.value - left.value) / (right.x - left.x);
                c = left.value - s * left.x;
            }
            return linear_piece_row(t, x, y, s, c);
        }
        if (std::fabs(left.value - right.value) >= PWL_X_TOL) {
            // A single point at a jump: y takes one of the two values.
            int32_t p = -1, q = -1;
            KSM_TRY(gencon_new_col(t, 0.0, 1.0, 0.0, 'C', &p));
            KSM_TRY(gencon_new_col(t, 0.0, 1.0, 0.0, 'C', &q));
            const int32_t cols[3] = {y, p, q};
            const double vals[3] = {1.0, -left.value, -right.value};
            KSM_TRY(pending_rows_add_one(t, 3, cols, vals, '=', 0.0));
            const double ones[2] = {1.0, 1.0};
            KSM_TRY(pending_rows_add_one(t, 2, cols + 1, ones, '=', 1.0));
            return gencon_add_sos(t, 1, 2, cols + 1, nullptr);
        }
        presolve_raise_lb(t, y, std::min(left.value, right.value));
        if (t->infeasible) return 0;
        presolve_lower_ub(t, y, std::max(left.value, right.value));
        return 0;
    }

    if (E == e && left.ray && right.ray) {
        // One breakpoint and two rays: x = x_e - r1 + r2, y = y_e - t r1 + m r2.
        int32_t r1 = -1, r2 = -1;
        KSM_TRY(gencon_new_col(t, 0.0, GENCON_INFINITY, 0.0, 'C', &r1));
        KSM_TRY(gencon_new_col(t, 0.0, GENCON_INFINITY, 0.0, 'C', &r2));
        const int32_t xcols[3] = {x, r1, r2};
        const double xvals[3] = {1.0, 1.0, -1.0};
        KSM_TRY(pending_rows_add_one(t, 3, xcols, xvals, '=', xs[e]));
        const int32_t ycols[3] = {y, r1, r2};
        const double yvals[3] = {1.0, left.value, -right.value};
        KSM_TRY(pending_rows_add_one(t, 3, ycols, yvals, '=', ys[e]));
        return gencon_add_sos(t, 1, 2, xcols + 1, nullptr);
    }

    // Weights over the left end, breakpoints e .. E and the right end; a
    // ray's weight is its length.
    const int64_t nw = E - e + 3;
    if (nw + 1 > INT32_MAX) return ERR_EXCEED_2B_NONZEROS;
    int64_t val_room = t->scratch.val_len;
    const double *val_end = t->scratch.val + t->scratch.val_len;
    if (xs >= t->scratch.val && xs < val_end) val_room = std::min<int64_t>(val_room, xs - t->scratch.val);
    if (ys >= t->scratch.val && ys < val_end) val_room = std::min<int64_t>(val_room, ys - t->scratch.val);
    RowRoom room;
    KSM_TRY(row_room(t, nw + 1, val_room, &room));
    int32_t *ind = room.ind;
    double *val = room.val;
    const auto weight_x = [&](int64_t k) {
        return k == 0 ? left.x : k == nw - 1 ? right.x : xs[e + k - 1];
    };
    const auto weight_y = [&](int64_t k) {
        return k == 0 ? left.value : k == nw - 1 ? right.value : ys[e + k - 1];
    };
    const auto is_ray = [&](int64_t k) {
        return (k == 0 && left.ray) || (k == nw - 1 && right.ray);
    };
    // New columns are numbered in the order they are made: the weights
    // are w0, w0 + 1, ...
    int32_t w0 = -1;
    for (int64_t k = 0; k < nw; k++) {
        int32_t col = -1;
        KSM_TRY(gencon_new_col(t, 0.0, is_ray(k) ? GENCON_INFINITY : 1.0, 0.0, 'C', &col));
        if (k == 0) w0 = col;
    }

    // x - sum x_k l_k = 0 and y - sum y_k l_k = 0; a left ray enters with
    // +1 and +t, a right ray with -1 and -m.
    for (int pass = 0; pass < 2; pass++) {
        ind[0] = pass == 0 ? x : y;
        val[0] = 1.0;
        int32_t len = 1;
        for (int64_t k = 0; k < nw; k++) {
            double coef;
            if (k == 0 && left.ray)
                coef = pass == 0 ? 1.0 : left.value;
            else if (k == nw - 1 && right.ray)
                coef = pass == 0 ? -1.0 : -right.value;
            else
                coef = -(pass == 0 ? weight_x(k) : weight_y(k));
            if (coef == 0.0) continue;
            ind[len] = w0 + int32_t(k);
            val[len] = coef;
            len++;
        }
        KSM_TRY(pending_rows_add_one(t, len, ind, val, '=', 0.0));
    }
    // The weights of the points sum to 1.
    int32_t len = 0;
    for (int64_t k = 0; k < nw; k++) {
        if (is_ray(k)) continue;
        ind[len] = w0 + int32_t(k);
        val[len] = 1.0;
        len++;
    }
    KSM_TRY(pending_rows_add_one(t, len, ind, val, '=', 1.0));
    // One SOS2 over all weights in order.
    for (int64_t k = 0; k < nw; k++) ind[k] = w0 + int32_t(k);
    KSM_TRY(gencon_add_sos(t, 2, int32_t(nw), ind, nullptr));
    // At a jump (points whose x lie within 1e-6 of the first of them) at
    // most one weight of the jump's points is non-zero, so that no
    // vertical segment joins its values.
    for (int64_t k = 0; k < nw;) {
        if (is_ray(k)) {
            k++;
            continue;
        }
        int64_t end = k + 1;
        while (end < nw && !is_ray(end) && weight_x(end) - weight_x(k) <= PWL_X_TOL) end++;
        if (end - k >= 2) KSM_TRY(gencon_add_sos(t, 1, int32_t(end - k), ind + k, nullptr));
        k = end;
    }
    return 0;
}
