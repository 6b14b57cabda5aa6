// Dual bounds of the columns that occur in quadratic constraints
// (qc_inline_reductions.h).
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "presolve/kernel/dual_fixing.h"
#include "presolve/kernel/implied_bounds.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/quadratic/qc_inline_reductions.h"
#include "presolve/quadratic/qc_inline_support.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/term_activity.h"
#include "runtime/work.h"

namespace {

// Works out how far each column may move without breaking a quadratic constraint, then uses this
// to fix columns or tighten their bounds. One sweep over the constraints fills the shared Limits
// arrays, each constraint only narrowing what earlier ones left. A second sweep over the columns
// tries a dual fixing where one direction never hurts, and otherwise, if asked, passes the limits
// to tighten_col. The limits come from the bounds held at the start and are not recomputed as
// columns change.
constexpr double COEF_TOL = 1e-6;
constexpr double COST_ZERO = 1e-10;
constexpr uint32_t QC_BITS = COLFLAG_QC_QUAD | COLFLAG_QC_LIN;

// Per column: raise_to (A) is the largest value the column may be raised
// to and lower_to (B) the smallest it may be lowered to while every
// quadratic constraint it is in holds for all values of the other columns;
// dir holds bit 1 (moving down never hurts) and bit 2 (moving up never
// hurts); count the column's occurrences in the constraint at hand.
struct Limits {
    double *raise_to;
    double *lower_to;
    int32_t *dir;
    int32_t *count;
};

// These values switch a limit off for good: later min and max calls cannot undo them, and the
// bounds tighten_col derives from them fail its size test. Each term switches off at least one
// side for its columns, so a column of a constraint keeps at most one usable limit.
void invalidate(const Limits &L, int32_t j, double inf) {
    L.raise_to[j] = -inf;
    L.lower_to[j] = inf;
}

// The limits one constraint sets; S is rhs minus the greatest activity
// (m terms of unbounded greatest value left out).
void constraint_limits(const PresolveModel *pm, int32_t q, const Limits &L, double inf) {
    const PresolveQConstrs &qc = pm->qc;
    const double *lb = pm->col_lb, *ub = pm->col_ub;
    const bool eq = qc.sense[q] == '=';
    double S = qc.rhs[q];
    int32_t m = 0;
    for (int32_t p = qc.quad_begin[q]; p < qc.quad_end[q]; p++) {
        const int32_t x = qc.quad_col1[p], y = qc.quad_col2[p];
        const double v = qc.quad_val[p];
        // A non-equality constraint is read as activity <= rhs. With both columns nonnegative, a
        // positive product shrinks as either one goes down, so only bit 1 survives; a negative one
        // keeps bit 2. An equality or a possibly negative column clears both.
        const int32_t keep = v > 0.0 ? 1 : 2;
        if (eq || lb[x] < 0.0 || lb[y] < 0.0) {
            L.dir[x] = 0;
            L.dir[y] = 0;
        } else {
            L.dir[x] &= keep;
            L.dir[y] &= keep;
        }
        L.count[x]++;
        // A square counts once, so a count of 1 means that the column occurs in a single term.
        if (y != x) L.count[y]++;
        // The least value of -v x y is minus the greatest value of v x y, so adding it takes the
        // term's worst case off S.
        const double least_neg = bilinear_min_activity(x, y, -v, lb, ub, inf);
        if (least_neg <= TERM_UNBOUNDED)
            m++;
        else
            S += least_neg;
    }
    for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++) {
        const int32_t x = qc.lin_col[p];
        const double a = qc.lin_val[p];
        L.count[x]++;
        if (eq)
            L.dir[x] = 0;
        else
            L.dir[x] &= a <= 0.0 ? 2 : 1;
        // The bound at which the linear term is greatest.
        const double bound = a <= 0.0 ? lb[x] : ub[x];
        if (bound > -inf && bound < inf)
            S -= a * bound;
        else
            m++;
    }

    // Needs the finished S, m and counts of the whole constraint, hence a second pass over the
    // terms.
    for (int32_t p = qc.quad_begin[q]; p < qc.quad_end[q]; p++) {
        const int32_t x = qc.quad_col1[p], y = qc.quad_col2[p];
        const double v = qc.quad_val[p];
        bool done = false;
        if (!eq && m == 0 && x == y && L.count[x] == 1) {
            if (v > COEF_TOL && lb[x] >= 0.0 && L.raise_to[x] > 0.0) {
                // Adding v ub^2 puts x's own share back, so w is the largest x^2 the other terms
                // leave room for. For x^2 + y <= 10 with x <= 4 and y <= 1, S = -7 and w = 9, so x
                // may be raised to 3.
                const double w = (v * ub[x] * ub[x] + S) / v;
                // No room to raise x at all when w <= 0: the limit is
                // given up rather than left at the column's upper bound.
                if (w > 0.0) {
                    L.raise_to[x] = std::min(L.raise_to[x], std::sqrt(w));
                    L.lower_to[x] = inf;
                } else {
                    invalidate(L, x, inf);
                }
                done = true;
            } else if (v < -COEF_TOL && lb[x] >= 0.0) {
                // The same with the share at the lower bound; dividing by a negative v makes w the
                // least x^2 needed. For -x^2 <= -4 with x >= 1, S = -3 and w = 4, so x may be
                // lowered to 2. With w <= 0 this constraint sets no lower limit.
                const double w = (v * lb[x] * lb[x] + S) / v;
                if (w > 0.0) L.lower_to[x] = std::max(L.lower_to[x], std::sqrt(w));
                L.raise_to[x] = -inf;
                done = true;
            }
        } else if (!eq && m == 0 && x != y && v < -COEF_TOL && (lb[x] >= 0.0 || lb[y] >= 0.0)) {
            for (int side = 0; side < 2 && !done; side++) {
                const int32_t a = side == 0 ? x : y, b = side == 0 ? y : x;
                // With b held at its positive lower bound the product is linear in a. For -a b <=
                // -6 with a >= 1 and b >= 2, S = -4 and the limit is (-2 - 4) / -2 = 3. Only a
                // gets a limit; b's are given up.
                if (L.count[a] == 1 && lb[b] > COEF_TOL) {
                    L.lower_to[a] =
                        std::max(L.lower_to[a], (lb[a] * v * lb[b] + S) / (lb[b] * v));
                    L.raise_to[a] = -inf;
                    invalidate(L, b, inf);
                    done = true;
                }
            }
        }
        if (!done) {
            invalidate(L, x, inf);
            invalidate(L, y, inf);
        }
    }
    for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++) {
        const int32_t x = qc.lin_col[p];
        const double a = qc.lin_val[p];
        if (eq || L.count[x] != 1 || std::fabs(a) <= COEF_TOL) {
            invalidate(L, x, inf);
            continue;
        }
        const double bound = a > 0.0 ? ub[x] : lb[x];
        const bool infinite = bound <= -inf || bound >= inf;
        double t = 0.0;
        if (m == 0)
            t = a * bound;
        else if (!(m == 1 && infinite)) {
            invalidate(L, x, inf);
            continue;
        }
        if (a > 0.0) {
            L.raise_to[x] = std::min(L.raise_to[x], (t + S) / a);
            L.lower_to[x] = inf;
        } else {
            L.lower_to[x] = std::max(L.lower_to[x], (t + S) / a);
            L.raise_to[x] = -inf;
        }
    }
    // Clears only the entries this constraint touched; the next one relies on finding zeros.
    for (int32_t p = qc.quad_begin[q]; p < qc.quad_end[q]; p++) {
        L.count[qc.quad_col1[p]] = 0;
        L.count[qc.quad_col2[p]] = 0;
    }
    for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++) L.count[qc.lin_col[p]] = 0;
}

// Moves the bounds of column j towards the implied ones, no further than
// the limits allow; 1 when a bound moved.
int tighten_col(Env *env, PresolveModel *pm, int32_t j, double A, double B, double inf) {
    const uint32_t bits = pm->col_flags[j] & QC_BITS;
    const double cost = pm->col_obj[j];
    // The quadratic flags are hidden, and a near-zero cost is replaced by 1 or -1 when a bound is
    // infinite, just for the implied bound call. Both are put back right after it.
    pm->col_flags[j] &= ~bits;
    if (std::fabs(cost) < COST_ZERO) {
        if (pm->col_ub[j] >= inf)
            pm->col_obj[j] = 1.0;
        else if (pm->col_lb[j] <= -inf)
            pm->col_obj[j] = -1.0;
    }
    if (qc_inline::is_integer(pm, j)) {
        // Rounds to the integer on the permitted side: A down, B up, with a slack of 1e-10 for
        // values a hair off an integer.
        A = std::floor(A + 1e-10);
        B = std::ceil(B - 1e-10);
    }
    double lo = -inf, hi = inf;
    presolve_col_implied_bounds(pm, j, inf, PRESOLVE_IMPLIED_DUAL, 0, -1, 0.0, &lo, &hi);
    pm->col_obj[j] = cost;
    pm->col_flags[j] |= bits;
    // The implied bound is cut back to the limit: with lo = 5 and A = 3 the lower bound goes to 3
    // only.
    const double new_lb = std::min(lo, A), new_ub = std::max(hi, B);
    const double step = 1000.0 * env->pv.FeasibilityTol;
    double lb = pm->col_lb[j], ub = pm->col_ub[j];
    int moved = 0;
    // The size test also drops infinite results, and the step skips moves too small to be worth
    // it: with a FeasibilityTol of 1e-6, a bound has to gain more than 0.001.
    if (std::fabs(new_lb) < 1e8 && new_lb > lb + step) {
        lb = new_lb;
        moved++;
    }
    if (std::fabs(new_ub) < 1e8 && new_ub < ub - step) {
        ub = new_ub;
        moved++;
    }
    if (moved == 0) return 0;
    qc_inline::set_bounds(env, pm, j, lb, ub);
    qc_inline::mark_col(pm, j);
    return moved;
}

}  // namespace

int presolve_qc_dual_bounds(Env *env, PresolveModel *pm, int tighten) {
    const double inf = qc_inline::infinity(env);
    const int32_t n = pm->num_cols;
    const int64_t cols = n > 0 ? n : 1;
    EnvArray<double> raise_to, lower_to;
    EnvArray<int32_t> dir, count;
    if (raise_to.reserve(env, cols) != 0 || lower_to.reserve(env, cols) != 0 ||
        dir.reserve(env, cols) != 0 || count.reserve_zeroed(env, cols) != 0) {
        pm->pass_state.dual_fix_dir = 0;
        return ERR_OUT_OF_MEMORY;
    }
    const Limits L{raise_to.data(), lower_to.data(), dir.data(), count.data()};
    for (int32_t j = 0; j < n; j++) {
        L.raise_to[j] = pm->col_ub[j];
        L.lower_to[j] = pm->col_lb[j];
        const double c = pm->col_obj[j];
        // The cost sets the starting directions: a positive cost allows only down, a negative one
        // only up, and a near-zero one both.
        L.dir[j] = c > COST_ZERO ? 1 : (c < -COST_ZERO ? 2 : 3);
    }
    double units = 3.0 * double(n);
    for (int32_t q = 0; q < pm->qc.count; q++) {
        constraint_limits(pm, q, L, inf);
        units += 12.0 * double(pm->qc.quad_end[q] - pm->qc.quad_begin[q]) +
                 8.0 * double(pm->qc.lin_end[q] - pm->qc.lin_begin[q]);
    }

    int32_t changes = 0;
    for (int32_t j = 0; j < n; j++) {
        if (pm->col_len[j] < 0 || (pm->col_flags[j] & QC_BITS) == 0) continue;
        const int32_t d = L.dir[j];
        // Each occurrence in a constraint clears at least one bit, so 3 remains only for a column
        // without cost and without a quadratic constraint term.
        if (d == 3) continue;
        units += 2.0;
        if (pm->col_len[j] > 0 && (d == 1 || d == 2)) {
            // The target is the bound in the harmless direction. If that is infinite, the limit
            // serves instead, being a value at which the quadratic constraints still hold.
            const double target =
                d == 2 ? (pm->col_ub[j] < inf ? pm->col_ub[j] : L.lower_to[j])
                       : (pm->col_lb[j] > -inf ? pm->col_lb[j] : L.raise_to[j]);
            if (target <= -inf || target >= inf) continue;
            // The direction and target reach presolve_dual_fix_col through pass_state; the
            // direction is reset right after the call, before any return.
            pm->pass_state.dual_fix_dir = d;
            pm->pass_state.dual_fix_bound = target;
            const int rc = presolve_dual_fix_col(env, pm, j, inf, env->pv.OptimalityTol);
            pm->pass_state.dual_fix_dir = 0;
            if (rc != 0) {
                work_counter_charge(pm->work, units);
                return rc;
            }
            // A column fixed by the call has no bounds left to tighten.
            if (pm->col_ub[j] - pm->col_lb[j] < 1e-10) continue;
        }
        if (!tighten) continue;
        const double A = L.raise_to[j], B = L.lower_to[j];
        // Skips the implied bound work unless a limit leaves more than 1e-6 of room inside the
        // current bounds.
        if (!(pm->col_lb[j] + 1e-6 < A || B < pm->col_ub[j] - 1e-6)) continue;
        const int moved = tighten_col(env, pm, j, A, B, inf);
        changes += moved;
        units += 6.0 * double(moved);
    }
    pm->counts.bound_changes += changes;
    pm->pass_state.dual_fix_dir = 0;
    work_counter_charge(pm->work, units);
    return 0;
}
