// The PWL approximation of a function constraint y = f(x) in presolve:
// trivial and linear cases, the reduction of periodic functions to one
// period, the breakpoints (genconstr_func_points.cpp), their clean-up
// against y's bounds and the translation of the PWL function.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "model/genconstr_store.h"
#include "model/univariate.h"
#include "presolve/genconstr/genconstr_pwl.h"
#include "presolve/genconstr/genconstr_translate.h"
#include "presolve/genconstr/genconstr_translators.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double NO_POLE = 1e101;
// A function constraint with more breakpoints than this reports progress
// and tests the stop conditions right after its breakpoints and its
// translation.
constexpr int64_t MANY_POINTS = 1000000;
// Work charged per breakpoint placed at a fixed spacing: its value, and a
// tangent's value and slope in the tangent construction.
constexpr double LENGTH_POINT_WORK = 120.0;

// How the breakpoints of one constraint are placed.
struct FuncPwlSettings {
    bool by_error;
    double len;    // length modes
    double eps;    // error mode
    int relative;  // error mode: the error is relative to |f|
    double ratio;
};

FuncPwlSettings func_pwl_settings(const GenconTranslate *t, const GenConstr *gc, double lo,
                                  double hi) {
    FuncPwlSettings s{};
    const int32_t own = gc->func_pieces;
    const int32_t global = t->settings.func_pieces;
    if (own == 1) {
        s.len = gc->func_piece_length;
        s.ratio = gc->func_piece_ratio;
    } else if (own >= 2) {
        const double period = gc->type == GENCONSTR_TAN                                ? PI
                              : gc->type == GENCONSTR_SIN || gc->type == GENCONSTR_COS ? 2.0 * PI
                                                                                       : 1e100;
        s.len = std::max(1e-5, std::min(period, hi - lo) / double(own));
        s.ratio = gc->func_piece_ratio;
    } else if (own < 0) {
        s.by_error = true;
        s.eps = gc->func_piece_error;
        s.relative = own == -2;
        s.ratio = gc->func_piece_ratio;
    } else if (global >= 1) {
        s.len = t->piece_length > 0.0 ? t->piece_length : t->settings.func_piece_length;
        s.ratio = t->settings.func_piece_ratio;
    } else {
        s.by_error = true;
        s.eps = t->settings.func_piece_error;
        s.relative = global != -1;
        s.ratio = t->settings.func_piece_ratio;
    }
    return s;
}

// y's bounds moved to the range [lo, hi] of f, with the infeasibility tests.
void bound_y_to_range(GenconTranslate *t, int32_t y, double lo, double hi) {
    presolve_raise_lb(t, y, std::min(lo, t->pm->col_ub[y]));
    if (t->infeasible) return;
    presolve_lower_ub(t, y, std::max(hi, t->pm->col_lb[y]));
}

// x = period k + x' with k integral and x' in [l', l' + period]: the new
// columns k and x' and their row; x' is returned in *arg and its domain in
// [*lo, *hi].
int reduce_period(GenconTranslate *t, int32_t x, double period, int32_t *arg, double *lo,
                  double *hi) {
    const double k_lo = std::floor(*lo / period), k_hi = std::floor(*hi / period);
    const double l = *lo - k_lo * period;
    int32_t k = -1, xr = -1;
    KSM_TRY(gencon_new_col(t, k_lo, k_hi, 0.0, 'I', &k));
    KSM_TRY(gencon_new_col(t, l, l + period, 0.0, 'C', &xr));
    const int32_t cols[3] = {x, k, xr};
    const double vals[3] = {1.0, -period, -1.0};
    KSM_TRY(pending_rows_add_one(t, 3, cols, vals, '=', 0.0));
    *arg = xr;
    *lo = l;
    *hi = l + period;
    return 0;
}

// The poles of TAN next to [lo, hi]: one within 1e-6 inside an end moves
// that end just past it, one further inside is returned.
double tan_pole(double *lo, double *hi) {
    double q = std::floor(*lo / PI) * PI + PI / 2.0;
    if (q < *lo) q += PI;
    double inside = NO_POLE;
    for (; q <= *hi; q += PI) {
        if (q - *lo <= 1e-6)
            *lo = q + 1e-10;
        else if (*hi - q <= 1e-6)
            *hi = q - 1e-10;
        else if (inside == NO_POLE)
            inside = q;
    }
    return inside;
}

// Side of a value against the band [lo, hi]: -1 below, 1 above, 0 inside.
int side_of(double v, double lo, double hi) {
    return v < lo ? -1 : v > hi ? 1 : 0;
}

// The clean-up of the breakpoints against y's bounds: a run of points
// outside them on one side keeps only its first and last point, and at a
// jump a value far outside is brought next to the bounds where the piece
// beside it lies outside on the same side anyway.  Neither changes the
// feasible part of the approximation.
int64_t clean_up_points(const GenconTranslate *t, double ylo, double yhi, int64_t n, double *xs,
                        double *ys) {
    if (n < 3) return n;
    const double ft = t->settings.feas_tol;
    const double lo = ylo - 3.0 * ft, hi = yhi + 3.0 * ft;
    int64_t kept = 0;
    int prev_side = 0;
    for (int64_t k = 0; k < n; k++) {
        const int side = side_of(ys[k], lo, hi);
        const bool inner = side != 0 && k > 0 && k + 1 < n && prev_side == side &&
                           side_of(ys[k + 1], lo, hi) == side;
        prev_side = side;
        if (inner) continue;
        xs[kept] = xs[k];
        ys[kept] = ys[k];
        kept++;
    }
    n = kept;
    const double clip_lo = ylo - 0.001 - 0.001 * std::fabs(ylo);
    const double clip_hi = yhi + 0.001 + 0.001 * std::fabs(yhi);
    const auto clip = [&](double v) { return std::min(std::max(v, clip_lo), clip_hi); };
    for (int64_t k = 0; k + 1 < n; k++) {
        if (xs[k + 1] - xs[k] > 1e-6) continue;
        const int s1 = side_of(ys[k], lo, hi), s2 = side_of(ys[k + 1], lo, hi);
        if (s1 != 0 && (k == 0 || side_of(ys[k - 1], lo, hi) == s1)) ys[k] = clip(ys[k]);
        if (s2 != 0 && (k + 2 == n || side_of(ys[k + 2], lo, hi) == s2))
            ys[k + 1] = clip(ys[k + 1]);
    }
    return n;
}

}  // namespace

int presolve_translate_function(GenconTranslate *t, const GenConstr *gc) {
    PresolveModel *pm = t->pm;
    const int32_t x = gc->xvar, y = gc->yvar, type = gc->type;
    const double *p = gc->poly;
    const int32_t np = gc->ncoef;
    const double cap = t->settings.func_max_val;
    double lo = std::max(pm->col_lb[x], -cap), hi = std::min(pm->col_ub[x], cap);

    // Trivial cases: x fixed, and the linear and constant polynomials.
    if (hi - lo <= 2e-6) {
        double f_lo, f_hi;
        if (lo >= hi) {
            f_lo = f_hi = univariate_value(0.5 * (lo + hi), type, gc->a, np, p);
        } else {
            const double a = univariate_value(lo, type, gc->a, np, p);
            const double b = univariate_value(hi, type, gc->a, np, p);
            f_lo = std::min(a, b);
            f_hi = std::max(a, b);
        }
        bound_y_to_range(t, y, f_lo, f_hi);
        return 0;
    }
    if (type == GENCONSTR_POLY && np <= 2) {
        if (np == 1) {
            presolve_fix_col(t, y, p[0]);
            return 0;
        }
        if (x == y) {
            // (1 - c0) x = c1.
            const double coef = 1.0 - p[0];
            if (std::fabs(coef) <= 1e-13) {
                if (std::fabs(p[1]) > t->settings.feas_tol) {
                    t->infeasible = 1;
                    pm->infeas.col = x;
                }
                return 0;
            }
            return pending_rows_add_one(t, 1, &x, &coef, '=', p[1]);
        }
        const int32_t cols[2] = {y, x};
        const double vals[2] = {1.0, -p[0]};
        return pending_rows_add_one(t, p[0] == 0.0 ? 1 : 2, cols, vals, '=', p[1]);
    }

    // Periodic functions on one period.
    int32_t arg = x;
    if ((type == GENCONSTR_SIN || type == GENCONSTR_COS) && hi - lo > 2.0 * PI + 5e-5)
        KSM_TRY(reduce_period(t, x, 2.0 * PI, &arg, &lo, &hi));
    if (type == GENCONSTR_TAN && hi - lo > PI + 1e-10) KSM_TRY(reduce_period(t, x, PI, &arg, &lo, &hi));
    const double pole = type == GENCONSTR_TAN ? tan_pole(&lo, &hi) : NO_POLE;

    // The breakpoints, in the driver's scratch from position h + 1 (x)
    // and 2h + 1 (y) when they fit there, else in arrays of their own.
    const FuncPwlSettings s = func_pwl_settings(t, gc, lo, hi);
    const double ylo = pm->col_lb[y], yhi = pm->col_ub[y];
    if (!s.by_error) KSM_TRY(gencon_check_piece_budget(t->env, (hi - lo) / s.len));
    const int64_t h = t->max_points;
    int64_t room = 0;
    double *xs = nullptr, *ys = nullptr;
    if (h > 0 && t->scratch.val != nullptr && t->scratch.val_len >= 3 * h + 1) {
        room = h;
        xs = t->scratch.val + h + 1;
        ys = t->scratch.val + 2 * h + 1;
    }
    EnvArray<double> own_x, own_y;
    int64_t n = 0;
    for (int attempt = 0; attempt < 2; attempt++) {
        if (s.by_error)
            KSM_TRY(pwl_place_points_by_error(t->env, pm, type, gc->a, np, p, s.ratio, s.eps,
                                              s.relative, lo, hi, ylo, yhi, xs, ys, room, &n));
        else
            pwl_place_points_by_length(type, gc->a, np, p, s.ratio, s.len, lo, hi, pole, xs, ys,
                                       room, &n);
        if (n <= room) break;
        // More points than the driver's estimate left room for (bounds
        // may have moved since it counted): arrays of their own, within
        // the piece limit.
        KSM_TRY(gencon_check_piece_budget(t->env, double(n)));
        KSM_TRY(own_x.reserve(t->env, n));
        KSM_TRY(own_y.reserve(t->env, n));
        xs = own_x.data();
        ys = own_y.data();
        room = n;
    }
    if (!s.by_error) work_counter_charge(pm->work, LENGTH_POINT_WORK * double(n));
    if (n > MANY_POINTS && !s.by_error) KSM_TRY(presolve_log_and_check_stop(t->env, pm));
    if (n < 2) {
        // No breakpoint could be placed (a domain of split points only):
        // y keeps to the range of f at the ends.
        const double a = univariate_value(lo, type, gc->a, np, p);
        const double b = univariate_value(hi, type, gc->a, np, p);
        bound_y_to_range(t, y, std::min(a, b), std::max(a, b));
        return 0;
    }
    n = clean_up_points(t, ylo, yhi, n, xs, ys);
    KSM_TRY(presolve_translate_pwl(t, arg, y, lo, hi, n, xs, ys));
    if (n > MANY_POINTS) KSM_TRY(presolve_log_and_check_stop(t->env, pm));
    return 0;
}

int pwl_estimate_points_by_error(GenconTranslate *t, const GenConstr *gc, double *estimate) {
    const PresolveModel *pm = t->pm;
    double lo = pm->col_lb[gc->xvar], hi = pm->col_ub[gc->xvar];
    double period = 0.0;
    if ((gc->type == GENCONSTR_SIN || gc->type == GENCONSTR_COS) && hi - lo > 2.0 * PI + 5e-5)
        period = 2.0 * PI;
    if (gc->type == GENCONSTR_TAN && hi - lo > PI + 1e-10) period = PI;
    if (period > 0.0) {
        lo -= std::floor(lo / period) * period;
        hi = lo + period;
    }
    const FuncPwlSettings s = func_pwl_settings(t, gc, lo, hi);
    int64_t count = 0;
    KSM_TRY(pwl_place_points_by_error(t->env, t->pm, gc->type, gc->a, gc->ncoef, gc->poly,
                                      s.ratio, s.eps, s.relative, lo, hi, pm->col_lb[gc->yvar],
                                      pm->col_ub[gc->yvar], nullptr, nullptr, 0, &count));
    *estimate = double(count) + 4.0;
    return 0;
}
