// Quadratic constraints in one or two columns turned into bounds, fixings,
// binary columns or linear rows (qc_inline_reductions.h).
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/quadratic/qc_inline_reductions.h"
#include "presolve/quadratic/qc_inline_support.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using qc_inline::is_integer;

// Rewrites quadratic constraints in one or two columns into something simpler. Each presolve_qc
// function walks the constraints, picks those whose term counts and columns match its form, and
// applies the rewrite. For the one-column forms a helper reports through Verdict whether bounds, a
// fixing or a new row now express the constraint; only then, and with code 0, is it emptied.
// Constraints left by the single-square walk can still match the univariate one, so the second can
// finish what the first could not.
constexpr double ZERO_TOL = 1e-10;
constexpr double IMPROVE_TOL = 1e-6;

int32_t lin_count(const PresolveModel *pm, int32_t q) {
    return pm->qc.lin_end[q] - pm->qc.lin_begin[q];
}
int32_t quad_count(const PresolveModel *pm, int32_t q) {
    return pm->qc.quad_end[q] - pm->qc.quad_begin[q];
}

// The outcome of looking at one constraint.
enum class Verdict { LEFT, EMPTIED };

// x^2 = u.
int square_equality(Env *env, PresolveModel *pm, int32_t x, double u, Verdict *out) {
    const double tol = env->pv.FeasibilityTol, tol_i = env->pv.IntFeasTol;
    const double lb = pm->col_lb[x], ub = pm->col_ub[x];
    if (u < -tol) return KSM_INFEASIBLE;
    const double s = std::sqrt(std::max(u, 0.0));
    *out = Verdict::EMPTIED;
    if (s < ZERO_TOL && lb <= tol && ub >= -tol) return qc_inline::fix_col(env, pm, x, s);
    if (is_integer(pm, x) && s - std::floor(s + tol_i) > tol_i) return KSM_INFEASIBLE;
    if (lb > s + tol || ub < -s - tol) return KSM_INFEASIBLE;
    // The root -s lies below lb, so only s can remain. For u = 9 and bounds [-1, 5] x is fixed at
    // 3; with ub = 2 neither root fits.
    if (lb > tol - s) {
        if (ub < s - tol) return KSM_INFEASIBLE;
        return qc_inline::fix_col(env, pm, x, s);
    }
    if (ub < s - tol) return qc_inline::fix_col(env, pm, x, -s);
    *out = Verdict::LEFT;  // both roots stay possible
    return 0;
}

// x^2 <= u.
int square_at_most(Env *env, PresolveModel *pm, int32_t x, double u, Verdict *out) {
    const double tol = env->pv.FeasibilityTol, tol_i = env->pv.IntFeasTol;
    const double lb = pm->col_lb[x], ub = pm->col_ub[x];
    if (u < -tol) return KSM_INFEASIBLE;
    *out = Verdict::EMPTIED;
    if (u <= 0.0) {
        if (lb > tol || ub < -tol) return KSM_INFEASIBLE;
        return qc_inline::fix_col(env, pm, x, 0.0);
    }
    double s = std::sqrt(u);
    // An integer column cannot use the fraction: u = 10 gives s = 3.16 and bounds -3 and 3.
    if (is_integer(pm, x)) s = std::floor(s + tol_i);
    double nlb = lb, nub = ub;
    if (lb < -s - IMPROVE_TOL) {
        nlb = -s;
        pm->counts.bound_changes++;
        if (ub + s < -tol) {
            pm->infeas.col = x;
            return KSM_INFEASIBLE;
        }
    }
    if (ub > s + IMPROVE_TOL) {
        nub = s;
        pm->counts.bound_changes++;
        if (s - nlb < -tol) {
            pm->infeas.col = x;
            return KSM_INFEASIBLE;
        }
    }
    qc_inline::set_bounds(env, pm, x, nlb, nub);
    return 0;
}

// x^2 >= u.
int square_at_least(Env *env, PresolveModel *pm, int32_t x, double u, Verdict *out) {
    const double tol = env->pv.FeasibilityTol, tol_i = env->pv.IntFeasTol;
    const double lb = pm->col_lb[x], ub = pm->col_ub[x];
    *out = Verdict::EMPTIED;
    if (u <= ZERO_TOL) return 0;  // holds everywhere
    double s = std::sqrt(u);
    // Rounding goes up, away from the excluded gap: u = 5 gives s = 2.24 and then 3.
    if (is_integer(pm, x)) s = std::ceil(s - tol_i);
    // The feasible set is two rays with a gap, which bounds can express only if one ray is out of
    // reach. For u = 4, [-5, 1] becomes [-5, -2] and [-1, 5] becomes [2, 5].
    if (lb - tol <= -s) {
        if (s <= ub + tol) {
            *out = Verdict::LEFT;  // x <= -s and x >= s both stay possible
            return 0;
        }
        if (-s < ub - ZERO_TOL) {
            if (-s - lb < -tol) {
                pm->infeas.col = x;
                return KSM_INFEASIBLE;
            }
            qc_inline::set_bounds(env, pm, x, lb, -s);
            pm->counts.bound_changes++;
        }
        return 0;
    }
    if (ub + tol < s) return KSM_INFEASIBLE;
    if (lb + IMPROVE_TOL < s) {
        if (ub - s < -tol) {
            pm->infeas.col = x;
            return KSM_INFEASIBLE;
        }
        qc_inline::set_bounds(env, pm, x, s, ub);
        pm->counts.bound_changes++;
    }
    return 0;
}

// Adds the row sum coefs[k] x[cols[k]] (sense) 0 to the linked form with
// its activity.
int add_row(Env *env, PresolveModel *pm, int32_t n, const int32_t *cols, const double *coefs,
            char sense, double rhs) {
    KSM_TRY(presolve_reserve_rows(env, pm, 1));
    int32_t row = pm->num_rows - 1;
    pm->row_sense[row] = sense;
    pm->row_rhs[row] = rhs;
    for (int32_t k = 0; k < n; k++)
        KSM_TRY(presolve_insert_nonzero(env, pm, row, cols[k], coefs[k], nullptr));
    presolve_compute_row_activity(pm, env, 1, &row);
    return 0;
}

// New bounds of a column from a univariate constraint: rounded for an
// integer column, crossing bounds within FeasibilityTol meet at their
// midpoint, crossing by more is infeasible.
int apply_bounds(Env *env, PresolveModel *pm, int32_t x, double lb, double ub) {
    const double tol = env->pv.FeasibilityTol, tol_i = env->pv.IntFeasTol;
    // Rounding comes before the crossing test, so an integer column on [2.2, 2.8] turns into [3,
    // 2] and is infeasible, while a continuous one on [2.0000004, 2] with tol = 1e-6 meets at
    // 2.0000002.
    if (is_integer(pm, x)) {
        lb = std::ceil(lb - tol_i);
        ub = std::floor(ub + tol_i);
    }
    if (ub - lb < -tol) {
        pm->infeas.col = x;
        return KSM_INFEASIBLE;
    }
    if (ub < lb) lb = ub = 0.5 * (lb + ub);
    if (lb != pm->col_lb[x] || ub != pm->col_ub[x]) {
        qc_inline::set_bounds(env, pm, x, lb, ub);
        pm->counts.bound_changes++;
    }
    qc_inline::mark_col(pm, x);
    return 0;
}

// F x^2 + h x (sense) G.
int univariate_one(Env *env, PresolveModel *pm, int32_t q, int32_t x, double F, double h,
                   double G, Verdict *out) {
    const double tol = env->pv.FeasibilityTol, tol_i = env->pv.IntFeasTol;
    const bool eq = pm->qc.sense[q] == '=';
    const double lb = pm->col_lb[x], ub = pm->col_ub[x];
    *out = Verdict::EMPTIED;

    // x^2 = x: the column is binary.
    if (eq && pm->col_type != nullptr && std::fabs(h + F) <= ZERO_TOL && std::fabs(G) <= ZERO_TOL) {
        // With F = 3, h = -3 and G = 0 the roots are 0 and 1. The bounds are cut to [0, 1] and
        // rounded, so lb = 0.3 leaves only x = 1.
        const double nlb = std::ceil(std::max(lb, 0.0) - tol_i);
        const double nub = std::floor(std::min(ub, 1.0) + tol_i);
        if (nub < nlb) {
            pm->infeas.col = x;
            return KSM_INFEASIBLE;
        }
        if (pm->col_type[x] != 'B') pm->load.num_binary++;
        pm->col_type[x] = 'B';
        if (nlb != lb || nub != ub) qc_inline::set_bounds(env, pm, x, nlb, nub);
        qc_inline::mark_col(pm, x);
        return 0;
    }

    // D is the discriminant of F x^2 + h x - G = 0. For x^2 - 5 x <= -6, D = 25 - 24 = 1, centre =
    // 2.5 and half = 0.5, which gives the roots 2 and 3.
    const double D = 4.0 * F * G + h * h;
    const double thr = -std::max(tol * tol, ZERO_TOL);
    if (D < thr) {  // no real root: the left-hand side keeps the sign of F
        // With F < 0 the left-hand side stays below G for every x, so the inequality can be
        // dropped without touching the bounds.
        if (F > 0.0 || eq) return KSM_INFEASIBLE;
        return 0;
    }
    const double centre = -h / (2.0 * F);
    double half = 0.0;
    // Up to 1e-13 the two roots count as one at the centre; between that and ZERO_TOL the case is
    // too close to decide and the constraint stays.
    if (D <= 1e-13) {
        if (eq) return apply_bounds(env, pm, x, std::max(lb, centre), std::min(ub, centre));
    } else if (D <= ZERO_TOL) {
        *out = Verdict::LEFT;
        return 0;
    } else {
        // The absolute value keeps r1 <= r2 when F is negative.
        half = std::fabs(std::sqrt(D) / (2.0 * F));
    }
    const double r1 = centre - half, r2 = centre + half;
    if (eq) {
        // Two roots: x = r1 + (r2 - r1) z with a new binary z.
        KSM_TRY(presolve_reserve_cols(env, pm, 1));
        // For x^2 - 5 x = -6 the row is x - z = 2, so z = 0 gives 2 and z = 1 gives 3. The bounds
        // of z are set before the row is added, because the row's activity depends on them.
        const int32_t z = pm->num_cols - 1;
        pm->col_lb[z] = 0.0;
        pm->col_ub[z] = 1.0;
        if (pm->col_type != nullptr) {
            pm->col_type[z] = 'B';
            pm->load.num_binary++;
        }
        const int32_t cols[2] = {x, z};
        const double coefs[2] = {1.0, -(r2 - r1)};
        KSM_TRY(add_row(env, pm, 2, cols, coefs, '=', r1));
        qc_inline::mark_col(pm, x);
        return 0;
    }
    if (F > 0.0) return apply_bounds(env, pm, x, std::max(lb, r1), std::min(ub, r2));
    // F < 0: x <= r1 or x >= r2.
    if (lb > r1 + tol) return apply_bounds(env, pm, x, std::max(lb, r2), ub);
    // For -x^2 + 5 x <= 6 the roots are again 2 and 3; ub = 2.5 rules out the upper ray and the
    // upper bound drops to 2.
    if (ub < r2 - tol) return apply_bounds(env, pm, x, lb, std::min(ub, r1));
    *out = Verdict::LEFT;
    return 0;
}

}  // namespace

int presolve_qc_single_square(Env *env, PresolveModel *pm, WorkCounter *work) {
    PresolveQConstrs &qc = pm->qc;
    int rc = 0;
    int32_t q = 0;
    for (; q < qc.count && rc == 0; q++) {
        if (lin_count(pm, q) != 0 || quad_count(pm, q) != 1) continue;
        const int32_t p = qc.quad_begin[q];
        const int32_t x = qc.quad_col1[p];
        const double v = qc.quad_val[p];
        if (x != qc.quad_col2[p] || v == 0.0) continue;
        // Dividing by a negative v turns the inequality round: -x^2 <= -4 becomes x^2 >= 4.
        const double u = qc.rhs[q] / v;
        Verdict verdict = Verdict::LEFT;
        if (qc.sense[q] == '=')
            rc = square_equality(env, pm, x, u, &verdict);
        else if (v > 0.0)
            rc = square_at_most(env, pm, x, u, &verdict);
        else
            rc = square_at_least(env, pm, x, u, &verdict);
        if (rc == 0 && verdict == Verdict::EMPTIED) {
            qc_inline::mark_col(pm, x);
            qc_inline::empty_qc(pm, q);
        }
    }
    work_counter_charge(work, 5.0 * double(q));
    return rc;
}

int presolve_qc_two_squares(Env *env, PresolveModel *pm, WorkCounter *work) {
    PresolveQConstrs &qc = pm->qc;
    int rc = 0;
    int32_t q = 0;
    for (; q < qc.count && rc == 0; q++) {
        if (lin_count(pm, q) != 0 || quad_count(pm, q) != 2) continue;
        if (std::fabs(qc.rhs[q]) > ZERO_TOL) continue;
        const int32_t p = qc.quad_begin[q];
        const int32_t x = qc.quad_col1[p], y = qc.quad_col1[p + 1];
        if (x != qc.quad_col2[p] || y != qc.quad_col2[p + 1] || x == y) continue;
        const double e = qc.quad_val[p], f = qc.quad_val[p + 1];
        if (!(e * f < 0.0)) continue;
        const int32_t t = e > 0.0 ? x : y, n = e > 0.0 ? y : x;
        const double pos = e > 0.0 ? e : f, neg = e > 0.0 ? f : e;
        // 4 x^2 - 9 y^2 <= 0 gives t = x, n = y and o = sqrt(9 / 4) = 1.5, that is |x| <= 1.5 |y|.
        const double o = std::sqrt(-neg / pos);  // t^2 (sense) o^2 n^2
        auto nonneg = [pm](int32_t j) { return pm->col_lb[j] > -ZERO_TOL; };
        auto nonpos = [pm](int32_t j) { return pm->col_ub[j] < ZERO_TOL; };
        const int32_t cols[2] = {t, n};
        if (qc.sense[q] == '=') {
            double sign = 0.0;  // t = sign * o * n
            // The absolute values can be dropped only when both columns have a known sign;
            // otherwise t = o n and t = -o n both remain and the constraint is kept.
            if ((nonneg(t) && nonneg(n)) || (nonpos(t) && nonpos(n)))
                sign = 1.0;
            else if ((nonneg(t) && nonpos(n)) || (nonpos(t) && nonneg(n)))
                sign = -1.0;
            if (sign == 0.0) continue;
            const double coefs[2] = {1.0, -sign * o};
            rc = add_row(env, pm, 2, cols, coefs, '=', 0.0);
        } else {
            // |t| <= o |n| = o' n.
            double op = 0.0;
            if (nonneg(n))
                op = o;
            else if (nonpos(n))
                op = -o;
            else
                continue;
            // If t cannot be positive, t <= o' n holds already because o' n is not negative, so
            // the row would add nothing; the lower side works the same way.
            if (pm->col_ub[t] > ZERO_TOL) {
                const double coefs[2] = {1.0, -op};
                rc = add_row(env, pm, 2, cols, coefs, '<', 0.0);
            }
            if (rc == 0 && pm->col_lb[t] < -ZERO_TOL) {
                const double coefs[2] = {-1.0, -op};
                rc = add_row(env, pm, 2, cols, coefs, '<', 0.0);
            }
        }
        if (rc == 0) qc_inline::empty_qc(pm, q);
    }
    work_counter_charge(work, 14.0 * double(q));
    return rc;
}

int presolve_qc_univariate(Env *env, PresolveModel *pm, WorkCounter *work) {
    PresolveQConstrs &qc = pm->qc;
    // Equalities are held back otherwise, since two roots cost a new column and a new row.
    const bool equalities = pm->load.mip_presolve == 1 && pm->settings.global_target == 1;
    int rc = 0;
    int32_t q = 0;
    for (; q < qc.count && rc == 0; q++) {
        if (quad_count(pm, q) != 1 || lin_count(pm, q) > 1) continue;
        const int32_t p = qc.quad_begin[q];
        const int32_t x = qc.quad_col1[p];
        const double F = qc.quad_val[p];
        // The roots divide by 2 F, so a tiny square coefficient is left alone.
        if (x != qc.quad_col2[p] || std::fabs(F) <= IMPROVE_TOL) continue;
        double h = 0.0;
        if (lin_count(pm, q) == 1) {
            if (qc.lin_col[qc.lin_begin[q]] != x) continue;
            h = qc.lin_val[qc.lin_begin[q]];
        }
        if (qc.sense[q] == '=' && !equalities) continue;
        Verdict verdict = Verdict::LEFT;
        // x^2 = 9 on [-5, 5], which the single-square step leaves, becomes x - 6 z = -3 here.
        rc = univariate_one(env, pm, q, x, F, h, qc.rhs[q], &verdict);
        if (rc == 0 && verdict == Verdict::EMPTIED) qc_inline::empty_qc(pm, q);
    }
    work_counter_charge(work, 6.0 * double(q));
    return rc;
}
