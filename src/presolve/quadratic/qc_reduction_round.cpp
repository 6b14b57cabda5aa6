// The reduction round over the quadratic constraints (qc_reduction_round.h).
#include "presolve/quadratic/qc_reduction_round.h"

#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/quadratic/qc_aggregate.h"
#include "presolve/quadratic/qc_col_marks.h"
#include "presolve/quadratic/qc_cone_patterns.h"
#include "presolve/quadratic/qc_doubleton_aggregation.h"
#include "presolve/quadratic/qc_hyperbolic_row.h"
#include "presolve/quadratic/qc_inline_reductions.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Shrinks the quadratic part of the presolve model in a fixed order of steps. The round fixes
// columns first, clears them out of the constraints, substitutes and checks activities, and then,
// if the settings allow, goes on to bounds, rows and binaries. Two of its steps are implemented
// here and can also be called alone; both choose a value per column and hand it to fix, which
// selects the primitive. The steps share the model pm and change it in place.
constexpr uint32_t QC_BITS = COLFLAG_QC_QUAD | COLFLAG_QC_LIN;
constexpr double ZERO = 1e-10;
// ZERO judges coefficients and costs, while TINY judges distances between points and bounds.
constexpr double TINY = 1e-13;
// Marks of the dual fixing: a column that may be fixed, and one that may not.
constexpr int32_t CANDIDATE = -1;
// Both marks are negative, so a mark of zero or more can be read as a constraint index or a
// shifted term position.
constexpr int32_t BLOCKED = -2;

bool arrays_current(const PresolveModel *pm) {
    return pm->arr.mode != 0 && pm->arr.row_start != nullptr && pm->arr.col_start != nullptr;
}

int fix(Env *env, PresolveModel *pm, int32_t j, double value) {
    const double inf = presolve_inf_bound(env);
    return arrays_current(pm) ? presolve_fix_col(env, pm, j, value, inf, 1)
                              : presolve_fix_col_with_q(env, pm, j, value, inf, 1);
}

// A model without a type array has only continuous columns; otherwise every type but 'C' counts as
// integer.
bool is_integer(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr && pm->col_type[j] != 'C';
}

// The value in [lb, ub] where q x^2 + m x is smallest (for an integer
// column among the integers), by the comparison of the two bounds and the
// stationary point; ties go to the lower bound, then to the interior.
double best_point(const PresolveModel *pm, int32_t j, double q, double m) {
    // Worked case: q = 1, m = -3 on [0, 4] has its stationary point at 1.5 with value -2.25, below
    // the 0 and 4 at the bounds, so 1.5 is returned. For an integer column 1 and 2 both give -2,
    // and the strict comparison keeps 1.
    const double lb = pm->col_lb[j], ub = pm->col_ub[j];
    auto f = [&](double x) { return q * x * x + m * x; };
    bool interior = false;
    double t = 0.0;
    if (std::fabs(q) > ZERO) {
        t = -m / (2.0 * q);
        // With q < 0 the stationary point is a maximum; it may pass this test, but the comparison
        // at the end then prefers a bound.
        if (t > lb + TINY && t < ub - TINY) {
            if (!is_integer(pm, j)) {
                interior = true;
            } else {
                const double f0 = std::floor(t);
                if (f0 > lb + TINY) {
                    interior = true;
                    t = f0;
                }
                if (f0 + 1.0 < ub - TINY && (!interior || f(f0 + 1.0) < f(f0))) {
                    interior = true;
                    t = f0 + 1.0;
                }
            }
        }
    }
    const double fl = f(lb), fu = f(ub);
    if (fu < fl && (!interior || fu < f(t))) return ub;
    if (!interior || fl < f(t)) return lb;
    return t;
}

bool presolve_on(const Env *env) { return env->pv.Presolve != 0; }

}  // namespace

// The first pass marks the columns over all constraints and only the second fixes, because a later
// constraint can still block a column. Fixing at the minimum gives the constraint the most slack,
// so no better solution is lost.
int presolve_qc_dual_fix_pure_cols(Env *env, PresolveModel *pm) {
    const int32_t n = pm->num_cols, nq = pm->qc.count;
    const double inf = presolve_inf_bound(env);
    EnvArray<int32_t> mark;
    KSM_TRY(mark.reserve(env, n > 0 ? n : 1));
    int32_t *mk = mark.data();
    double units = 5.0 * n;
    for (int32_t j = 0; j < n; j++)
        mk[j] = pm->col_len[j] == 0 && pm->col_ub[j] - pm->col_lb[j] > TINY &&
                        (pm->col_flags[j] & ~QC_BITS) == 0
                    ? CANDIDATE
                    : BLOCKED;
    // A column keeps a mark >= 0 only when it occurs in exactly one
    // inequality constraint i, at most once as a square (mark i) and at
    // most once linearly (mark i alone, or nq + position after its square).
    for (int32_t i = 0; i < nq; i++) {
        // An equality blocks its columns, since a smaller left-hand side does not relax it.
        const bool eq = pm->qc.sense[i] == '=';
        units += 4.0;
        for (int32_t p = pm->qc.quad_begin[i]; p < pm->qc.quad_end[i]; p++) {
            units += 4.0;
            const int32_t a = pm->qc.quad_col1[p], b = pm->qc.quad_col2[p];
            if (eq || a != b) {
                mk[a] = BLOCKED;
                mk[b] = BLOCKED;
            } else {
                // A second square, in this or another constraint, finds the mark taken and blocks
                // the column.
                mk[a] = mk[a] == CANDIDATE ? i : BLOCKED;
            }
        }
        for (int32_t p = pm->qc.lin_begin[i]; p < pm->qc.lin_end[i]; p++) {
            units += 2.0;
            // Example with nq = 3: a column squared in constraint 1 and linear at position 12 goes
            // from CANDIDATE to 1 to 15. Marks below nq are constraint indices and larger ones are
            // positions, so the two cannot be confused. A column listed twice linearly without a
            // square also ends at nq + p, and the second pass leaves it alone.
            const int32_t j = pm->qc.lin_col[p];
            if (eq)
                mk[j] = BLOCKED;
            else if (mk[j] == CANDIDATE)
                mk[j] = i;
            else if (mk[j] == i)
                mk[j] = nq + p;
            else
                mk[j] = BLOCKED;
        }
    }
    for (int32_t i = 0; i < nq; i++) {
        if (pm->qc.sense[i] == '=') continue;
        units += 5.0;
        for (int32_t p = pm->qc.quad_begin[i]; p < pm->qc.quad_end[i]; p++) {
            units += 7.0;
            const int32_t j = pm->qc.quad_col1[p];
            if (j != pm->qc.quad_col2[p] || mk[j] < 0) continue;
            const double q = pm->qc.quad_val[p];
            const double m = mk[j] >= nq ? pm->qc.lin_val[mk[j] - nq] : 0.0;
            const double x = best_point(pm, j, q, m);
            const double c = pm->col_obj[j];
            // The cost must not pull away from x: it is zero, or x already sits on the bound that
            // the cost favours under minimisation. Points of size 1e6 or more are not fixed.
            if (std::fabs(x) < 1e6 && (std::fabs(c) < ZERO || (c < 0.0 && x == pm->col_ub[j]) ||
                                       (c > 0.0 && x == pm->col_lb[j]))) {
                KSM_TRY(fix(env, pm, j, x));
                mk[j] = BLOCKED;
            }
        }
        for (int32_t p = pm->qc.lin_begin[i]; p < pm->qc.lin_end[i]; p++) {
            units += 5.0;
            const int32_t j = pm->qc.lin_col[p];
            // Here mark i means linear only, because a column with a square as well holds nq +
            // position.
            if (mk[j] != i) continue;
            const double a = pm->qc.lin_val[p], c = pm->col_obj[j];
            // A positive coefficient is least at the lower bound, which also suits a cost of zero
            // or more; the bound must be finite. With a = 2, c = 1 and lb = 0 the column is fixed
            // at 0.
            if (a > ZERO && c >= -ZERO && pm->col_lb[j] > -inf) {
                KSM_TRY(fix(env, pm, j, pm->col_lb[j]));
                mk[j] = BLOCKED;
            } else if (a < -ZERO && c <= ZERO && pm->col_ub[j] < inf) {
                KSM_TRY(fix(env, pm, j, pm->col_ub[j]));
                mk[j] = BLOCKED;
            }
        }
    }
    work_counter_charge(pm->work, units);
    return 0;
}

int presolve_qc_single_term_equalities(Env *env, PresolveModel *pm) {
    const double tol = env->pv.FeasibilityTol;
    double units = 0.0;
    int rc = 0;
    for (int32_t i = 0; i < pm->qc.count && rc == 0; i++) {
        units += 6.0;
        if (pm->qc.quad_end[i] != pm->qc.quad_begin[i] || pm->qc.sense[i] != '=' ||
            pm->qc.lin_end[i] - pm->qc.lin_begin[i] != 1)
            continue;
        units += 10.0;
        const int32_t p = pm->qc.lin_begin[i];
        const int32_t j = pm->qc.lin_col[p];
        const double a = pm->qc.lin_val[p], r = pm->qc.rhs[i];
        if (std::fabs(a) <= ZERO || pm->col_len[j] < 0) continue;
        // The sign makes the shift of r by tol move r / a toward the violated bound for either
        // sign of a. With tol = 1e-6, a = 2, r = 10.0000005 and ub = 5, v = 5.00000025 is shifted
        // to 4.99999975 and fmax lifts it to 5.
        const double sign = a > 0.0 ? 1.0 : -1.0;
        const double lb = pm->col_lb[j], ub = pm->col_ub[j];
        double v = r / a;
        // r / a within FeasibilityTol of the constraint's side beyond a
        // bound comes back onto the bound.
        if (v > ub) {
            v = std::fmax((r - tol * sign) / a, ub);
            // What still lies beyond the bound after the shift is accepted up to tol; more than
            // that is infeasible.
            if (v - ub > tol) {
                pm->infeas.col = j;
                rc = 3;
                break;
            }
        }
        if (v < lb) {
            v = std::fmin((r + tol * sign) / a, lb);
            if (v - lb < -tol) {
                pm->infeas.col = j;
                rc = 3;
                break;
            }
        }
        rc = fix(env, pm, j, v);
    }
    work_counter_charge(pm->work, units);
    return rc;
}

namespace {

// The aggregation of equality quadratic constraints under KEST_PAR_QCAGG:
// one call in modes 1 and 2; in mode 3 a first call over every column and
// then calls limited to columns of one row while the number of equality
// constraints keeps changing, at most 100 of them.
int aggregate_equalities(Env *env, PresolveModel *pm, int32_t agg_count) {
    const ParamValues &pv = env->pv;
    const int mode = pv.KEST_PAR_QCAGG;
    if (mode == 0 || pm->load.mip_presolve == 0 || !presolve_on(env) || pv.Aggregate == 0 ||
        pm->qc.count < 1 || pv.PreCrush != 0)
        return 0;
    if (mode == 1) return presolve_qconstr_aggregate(env, pm, 1, 0, QCAGG_MODE_IMPLIED, agg_count, pm->work);
    if (mode == 2) return presolve_qconstr_aggregate(env, pm, 1, 1, QCAGG_MODE_ONE_ROW, agg_count, pm->work);
    KSM_TRY(presolve_qconstr_aggregate(env, pm, 0, 2000000000, QCAGG_MODE_ALL, agg_count, pm->work));
    int32_t count = presolve_count_eq_qconstrs(pm, pm->work);
    for (int call = 0; call < 100 && count != 0; call++) {
        KSM_TRY(presolve_qconstr_aggregate(env, pm, 0, 1, QCAGG_MODE_ALL, agg_count, pm->work));
        const int32_t now = presolve_count_eq_qconstrs(pm, pm->work);
        // Equal counts end the loop: 12, 9, 9 stops after the second limited call.
        if (now == count) break;
        count = now;
    }
    return 0;
}

}  // namespace

int presolve_reduction_round(Env *env, PresolveModel *pm, double *lower, double *upper,
                             int32_t allow_linearize, int32_t agg_count) {
    const ParamValues &pv = env->pv;
    const bool full = pm->load.mip_presolve != 0;

    if (pm->settings.dual_reductions != 0 && pv.Presolve != 0) KSM_TRY(presolve_qc_dual_fix_pure_cols(env, pm));
    if (presolve_on(env) && !full) KSM_TRY(presolve_qc_single_term_equalities(env, pm));
    // Columns fixed by the steps above are taken out of the constraints before the later steps
    // match term patterns.
    KSM_TRY(presolve_qc_remove_fixed_cols(env, pm, 0));

    if (pm->settings.dual_reductions != 0 && pv.Presolve != 0 && pv.KEST_PAR_SOLREDUCTION != 0 && !full &&
        pm->qobj.diag == nullptr && lower == nullptr && pm->qc.count >= 1) {
        int32_t live_rows = 0;
        for (int32_t r = 0; r < pm->num_rows; r++)
            if (pm->row_len[r] >= 0) live_rows++;
        if (live_rows == 1) KSM_TRY(presolve_qc_hyperbolic_row(env, pm, pm->work));
    }

    if (pm->settings.dual_reductions != 0 && pv.Presolve != 0 && pv.Aggregate != 0 && full)
        KSM_TRY(presolve_qc_cone_collapse(env, pm));
    if (presolve_on(env) && full && pv.Aggregate != 0) {
        KSM_TRY(presolve_qc_doubleton_aggregate(env, pm));
        KSM_TRY(presolve_qc_diagonalize(env, pm));
    }

    KSM_TRY(presolve_qc_remove_fixed_cols(env, pm, 0));
    KSM_TRY(presolve_qc_activity_check(env, pm, 1, pm->work));
    // The bound work below needs a model of the main presolve, or the bound
    // copies the LP loop tightens alongside.
    if (pv.KEST_PAR_PREBOUND == 0 || !presolve_on(env) || (!full && lower == nullptr)) return 0;

    KSM_TRY(presolve_qc_single_square(env, pm, pm->work));
    KSM_TRY(aggregate_equalities(env, pm, agg_count));
    presolve_clear_qc_col_marks(pm, pm->work);
    KSM_TRY(presolve_qc_propagate(env, pm, lower, upper, pm->work));
    if (full) {
        KSM_TRY(presolve_qc_binary_squares(env, pm, pm->work));
        KSM_TRY(presolve_qc_to_rows(env, pm));
        presolve_qc_round_rhs(pm, pm->work);
        if (pm->settings.global_target != 0) KSM_TRY(presolve_qc_complementarity_sos(env, pm));
        KSM_TRY(presolve_qc_two_squares(env, pm, pm->work));
    }
    // Outside the main presolve this step handles inequalities only, because it takes equalities
    // just when mip_presolve is 1.
    KSM_TRY(presolve_qc_univariate(env, pm, pm->work));
    if (full) {
        KSM_TRY(presolve_qc_binary_products(env, pm, pm->work));
        if (pv.PreQLinearize != 0 && allow_linearize != 0)
            KSM_TRY(presolve_qc_probe_binaries(env, pm, pm->work));
    }
    KSM_TRY(presolve_qc_activity_check(env, pm, 0, pm->work));
    // Steps empty constraints in place while walking them by index, so packing waits until they
    // are done; the column marks come afterwards because they are set from the packed storage.
    presolve_qc_compact(pm, pm->work);
    presolve_mark_qc_cols(pm, pm->work);
    if (pv.KEST_PAR_PREPARTOBJ != 0) return presolve_qc_partial_objective(env, pm, pm->work);
    return 0;
}
