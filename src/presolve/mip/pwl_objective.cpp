// Piecewise-linear objective reductions of the main presolve
// (pwl_objective.h).  Piece k of a column ends at break_at[k] and starts at
// the end of piece k - 1; the first piece reaches left and the last right
// without limit.
#include "presolve/mip/pwl_objective.h"

#include <algorithm>
#include <cmath>

#include "presolve/kernel/dual_fixing.h"
#include "presolve/kernel/presolve_worklist.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

struct PwlPass {
    PresolveModel *pm;
    double feas_tol;
    double ratio;  // OptimalityTol / FeasibilityTol
};

double value_at(const PresolveModel *pm, int32_t p, double x) {
    return pm->pwl.slope[p] * x + pm->pwl.intercept[p];
}

// Whether a value exceeds another by more than the tolerance of a bound
// delta away from a breakpoint (slack 1e-9 in the presolve loop, none
// while the presolved model is built).
bool clearly_worse(const PwlPass &P, double value, double other, double delta,
                   double slack = 1e-9) {
    return value - other > (10.0 * delta + slack) * P.ratio;
}

void mark(PresolveModel *pm, int32_t j) {
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, j);
}

// The function's value at x on the kept pieces first .. last.
double function_at(const PresolveModel *pm, int32_t first, int32_t last, double x) {
    int32_t p = first;
    while (p < last && !(x < pm->pwl.break_at[p])) p++;
    return value_at(pm, p, x);
}

// Makes the column linear with its single piece p.
void make_linear(PresolveModel *pm, int32_t j, int32_t p) {
    pm->col_obj[j] = pm->pwl.slope[p];
    pm->obj_constant += pm->pwl.intercept[p];
    pm->col_flags[j] &= ~COLFLAG_PWL;
    if (pm->pwl.count[j] >= 2) pm->pwl.num_cols--;
    pm->pwl.count[j] = 0;
    pm->counts.pwl_changes++;
    mark(pm, j);
}

// The dual reduction of a column whose function is least at a bound: the
// column gets the stand-in cost dir (1 least at the lower bound, -1 at the
// upper, 0 at both) for the dual fixing, which fixes it or leaves it.
int dual_settle(PwlPass &P, Env *env, int32_t i, double dir) {
    PresolveModel *pm = P.pm;
    const int32_t first = pm->pwl.start[i], last = first + pm->pwl.count[i] - 1;
    pm->col_obj[i] = dir;
    pm->col_flags[i] &= ~COLFLAG_PWL;
    const double before = pm->obj_constant;
    const int rc = presolve_dual_fix_col(env, pm, i, env->pv.KEST_PAR_INFBOUND,
                                         env->pv.OptimalityTol);
    pm->col_obj[i] = 0.0;
    if (pm->col_len[i] < 0) {
        // The objective constant takes the function's value where the
        // column went in place of what the stand-in cost added.
        const double v = pm->col_lb[i];
        pm->obj_constant += function_at(pm, first, last, v) - (pm->obj_constant - before);
        if (pm->pwl.count[i] >= 2) pm->pwl.num_cols--;
        pm->pwl.count[i] = 0;
    } else {
        pm->col_flags[i] |= COLFLAG_PWL;
    }
    return rc;
}

int reduce_col(PwlPass &P, Env *env, int32_t i) {
    PresolveModel *pm = P.pm;
    const int32_t first = pm->pwl.start[i], n = pm->pwl.count[i];
    double *x = pm->pwl.break_at + first;
    const double *s = pm->pwl.slope + first;
    const double *q = pm->pwl.intercept + first;
    if (pm->col_obj[i] != 0.0) {
        for (int32_t k = 0; k < n; k++) pm->pwl.slope[first + k] += pm->col_obj[i];
        pm->col_obj[i] = 0.0;
    }
    const double lb = pm->col_lb[i], ub = pm->col_ub[i];
    const auto val = [&](int32_t k, double at) { return s[k] * at + q[k]; };
    // The lower end.
    int32_t a = 0;
    while (a < n && !(lb < x[a])) a++;
    work_counter_charge(pm->work, double(a));
    if (a >= n) a = n - 1;
    if (a > 0 && lb - x[a - 1] < P.feas_tol) {
        if (x[a - 1] < lb && clearly_worse(P, val(a, lb), val(a - 1, x[a - 1]), lb - x[a - 1])) {
            pm->col_lb[i] = x[a - 1];
            pm->counts.bound_changes++;
            mark(pm, i);
            a--;
        }
    } else if (a < n - 1 && x[a] - lb < 1e-10) {
        if (clearly_worse(P, val(a, lb), val(a + 1, lb), x[a] - lb)) a++;
    }
    // The upper end.
    int32_t b = n - 1;
    while (b >= 0 && !(x[b] < ub)) b--;
    work_counter_charge(pm->work, double(n - 1 - b));
    int32_t C = b + 1;
    if (C < n - 1 && x[C] - ub < P.feas_tol) {
        if (ub < x[C] && clearly_worse(P, val(C, ub), val(C + 1, x[C]), x[C] - ub)) {
            pm->col_ub[i] = x[C];
            pm->counts.bound_changes++;
            mark(pm, i);
            C++;
        } else {
            x[C] = ub;
        }
    } else if (b >= 0 && ub - x[b] < 1e-10) {
        if (C <= n - 1 && clearly_worse(P, val(C, ub), val(b, ub), ub - x[b])) C = b;
    }
    if (C > n - 1) C = n - 1;
    if (a >= C) {
        make_linear(pm, i, first + a);
        return 0;
    }
    if (a > 0 || C < n - 1) {
        for (int32_t k = a; k <= C; k++) {
            pm->pwl.slope[first + k - a] = pm->pwl.slope[first + k];
            pm->pwl.intercept[first + k - a] = pm->pwl.intercept[first + k];
            pm->pwl.break_at[first + k - a] = pm->pwl.break_at[first + k];
        }
        pm->pwl.count[i] = C - a + 1;
        work_counter_charge(pm->work, 3.0 * (C - a + 1));
    }
    const int32_t m = pm->pwl.count[i], last = first + m - 1;
    const double nlb = pm->col_lb[i], nub = pm->col_ub[i];
    if (nub < pm->pwl.break_at[last]) pm->pwl.break_at[last] = nub;
    if (pm->settings.dual_reductions == 0 || !(nlb > -1e6 || nub < 1e6)) return 0;
    const double H = value_at(pm, first, nlb), I = value_at(pm, last, nub);
    double J = std::min({H, I, value_at(pm, first, pm->pwl.break_at[first])});
    for (int32_t k = first + 1; k <= last; k++)
        J = std::min(J, value_at(pm, k, pm->pwl.slope[k] >= 0.0 ? pm->pwl.break_at[k - 1]
                                                                 : pm->pwl.break_at[k]));
    work_counter_charge(pm->work, 3.0 * m);
    J += 1e-10;
    double dir;
    if (H < J && nlb > -1e6) {
        // Least at both ends: a column without entries is fixed at its lower
        // end, where the dual fixing would take 0, a point inside the
        // bounds where the function need not be least.
        dir = nub < 1e6 && I < J && pm->col_len[i] > 0 ? 0.0 : 1.0;
    } else if (nub < 1e6 && I < J) {
        dir = -1.0;
    } else {
        return 0;
    }
    return dual_settle(P, env, i, dir);
}

}  // namespace

int presolve_pwl_obj_reduce(PresolveModel *pm, Env *env) {
    if (pm->pwl.count == nullptr) return 0;
    PwlPass P{pm, env->pv.FeasibilityTol, env->pv.OptimalityTol / env->pv.FeasibilityTol};
    for (int32_t i = 0; i < pm->num_cols; i++) {
        if (pm->pwl.count[i] <= 0 || pm->col_len[i] < 0) continue;
        if (!(pm->col_lb[i] - pm->col_ub[i] <= P.feas_tol)) continue;
        KSM_TRY(reduce_col(P, env, i));
    }
    work_counter_charge(pm->work, 11.0 * pm->num_cols);
    return 0;
}

void presolve_pwl_obj_trim(PresolveModel *pm, Env *env, int32_t col, double *slope_out,
                           double *constant_acc) {
    if (pm->pwl.count == nullptr || pm->pwl.count[col] <= 0) return;
    const PwlPass P{pm, env->pv.FeasibilityTol, env->pv.OptimalityTol / env->pv.FeasibilityTol};
    const int32_t first = pm->pwl.start[col], n = pm->pwl.count[col];
    double *x = pm->pwl.break_at + first;
    double *s = pm->pwl.slope + first;
    const double *q = pm->pwl.intercept + first;
    if (pm->col_obj[col] != 0.0) {
        for (int32_t k = 0; k < n; k++) s[k] += pm->col_obj[col];
        pm->col_obj[col] = 0.0;
    }
    const double lb = pm->col_lb[col], ub = pm->col_ub[col];
    const auto val = [&](int32_t k, double at) { return s[k] * at + q[k]; };
    int32_t a = 0;
    while (a < n && !(lb < x[a])) a++;
    if (a >= n) a = n - 1;
    if (a > 0 && lb - x[a - 1] < 1e-10) {
        if (clearly_worse(P, val(a, lb), val(a - 1, lb), lb - x[a - 1], 0.0)) {
            x[a - 1] = lb;
            a--;
        }
    } else if (a < n - 1 && x[a] - lb < 1e-10) {
        if (clearly_worse(P, val(a, lb), val(a + 1, lb), x[a] - lb, 0.0)) a++;
    }
    int32_t b = n - 1;
    while (b >= 0 && !(x[b] < ub)) b--;
    int32_t C = b + 1;
    if (C < n - 1 && x[C] - ub < 1e-10) {
        // The piece after the breakpoint starts at the upper bound.
        if (clearly_worse(P, val(C, ub), val(C + 1, ub), x[C] - ub, 0.0)) {
            x[C] = ub;
            C++;
        }
    } else if (b >= 0 && ub - x[b] < 1e-10) {
        if (C <= n - 1 && clearly_worse(P, val(C, ub), val(b, ub), ub - x[b], 0.0)) C = b;
    }
    if (C > n - 1) C = n - 1;
    if (a >= C) {
        if (slope_out != nullptr) *slope_out = s[a];
        if (constant_acc != nullptr) *constant_acc += q[a];
        make_linear(pm, col, first + a);
        return;
    }
    if (a > 0 || C < n - 1) {
        for (int32_t k = a; k <= C; k++) {
            pm->pwl.slope[first + k - a] = pm->pwl.slope[first + k];
            pm->pwl.intercept[first + k - a] = pm->pwl.intercept[first + k];
            pm->pwl.break_at[first + k - a] = pm->pwl.break_at[first + k];
        }
        pm->pwl.count[col] = C - a + 1;
    }
    const int32_t last = first + pm->pwl.count[col] - 1;
    if (ub < pm->pwl.break_at[last]) pm->pwl.break_at[last] = ub;
}
