// Zero right-hand-side doubleton equations substituted into the quadratic
// constraints (qc_doubleton_aggregation.h).
#include "presolve/quadratic/qc_doubleton_aggregation.h"

#include <cmath>
#include <utility>

#include "presolve/kernel/presolve_col_edits.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/quadratic/qc_col_marks.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sparse_merge.h"
#include "runtime/work.h"

namespace {

// Finds rows a x_S + b x_K = 0, replaces x_S by R x_K with R = -b/a, and lets the quadratic
// constraints follow in one sweep at the end. For each accepted row, carry_bounds first moves S's
// bounds onto K, and then the substitution takes S out of the rows and the objective. The arrays
// kept and factor remember the pair until rewrite_qcs reads them, so until then the constraints
// still name S although the rows no longer do.
constexpr uint32_t QC_BITS = COLFLAG_QC_QUAD | COLFLAG_QC_LIN;
constexpr int32_t UNUSED = -1;
// Marks a column that serves as K. An entry of 0 or more in kept marks a substituted column and is
// the index of its K.
constexpr int32_t KEPT = -2;

bool continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

// A column that only rows and quadratic constraints hold.
bool eligible(const PresolveModel *pm, int32_t j) {
    const uint32_t f = pm->col_flags[j];
    return pm->col_len[j] >= 0 && (f & QC_BITS) != 0 && (f & ~QC_BITS) == 0;
}

struct Tolerances {
    double feas, integ, eps, inf;
};

// Adding eps before the floor accepts values just below an integer as well as just above. With eps
// 1e-8, 2.999999995 floors to 3 and passes, while 2.5 leaves 0.5 and fails.
bool integral(const Tolerances &t, double y) {
    const double a = std::fabs(y);
    return a - std::floor(a + t.eps) <= t.eps;
}

// Whether x_S = R x_K keeps an integer S integral for K's type.
bool ratio_fits(const PresolveModel *pm, const Tolerances &t, int32_t s, int32_t k, double R) {
    if (continuous(pm, s)) return true;
    if (!integral(t, R)) return false;
    // A continuous K has to become integer to keep S integral, which loses nothing only for |R| =
    // 1. With R = 2, S = 1 needs K = 0.5, which an integer K could not take.
    return !continuous(pm, k) || std::fabs(std::fabs(R) - 1.0) <= 1e-10;
}

// K's bounds implied by S's through x_S = R x_K, with K's own; 3 when
// they leave K empty.
int carry_bounds(PresolveModel *pm, const Tolerances &t, int32_t s, int32_t k, double R) {
    double lk = pm->col_lb[k], uk = pm->col_ub[k];
    const double ls = pm->col_lb[s], us = pm->col_ub[s];
    const bool k_int = !continuous(pm, k), s_int = !continuous(pm, s);
    bool forced = false;
    if (k_int || !s_int) {
        double lo = -t.inf, hi = t.inf;
        // Dividing by a negative R swaps the two sides: S in [0, 6] with R = -2 gives K in [-3,
        // 0]. Infinite bounds are left out of the division.
        if (R > 0.0) {
            if (ls > -t.inf) lo = ls / R;
            if (us < t.inf) hi = us / R;
        } else {
            if (us < t.inf) lo = us / R;
            if (ls > -t.inf) hi = ls / R;
        }
        // Rounds inwards for an integer K, with t.integ of slack so that 2.0000001 still rounds up
        // to 2 and not to 3.
        if (k_int) {
            if (lo > -t.inf) lo = std::ceil(lo - t.integ);
            if (hi < t.inf) hi = std::floor(hi + t.integ);
        }
        if (lo > lk) lk = lo;
        if (hi < uk) uk = hi;
    } else {
        // |R| is 1: K takes S's integrality and its (mirrored) bounds.
        lk = lk > -t.inf ? std::ceil(lk - t.integ) : -t.inf;
        uk = uk < t.inf ? std::floor(uk + t.integ) : t.inf;
        const double lo = R > 0.0 ? ls : (us < t.inf ? -us : -t.inf);
        const double hi = R > 0.0 ? us : (ls > -t.inf ? -ls : t.inf);
        if (lo > lk) lk = lo;
        if (hi < uk) uk = hi;
        pm->col_type[k] = 'I';
        forced = true;
    }
    // A gap within the feasibility tolerance is not infeasible; the crossed bounds are then joined
    // at their midpoint below.
    if (uk - lk < -t.feas) {
        pm->infeas.col = k;
        return 3;
    }
    if (uk < lk) {
        const double mid = 0.5 * (lk + uk);
        lk = uk = mid;
    }
    const double old_l = pm->col_lb[k], old_u = pm->col_ub[k];
    // Small gains are ignored to avoid needless bound changes, but a K that has just become
    // integer takes any difference, since its old bounds may be fractional. In that case the
    // rounding slack can even move a bound slightly outwards.
    const bool raise = lk > old_l + 1e-6 || (forced && lk != old_l);
    const bool lower = uk < old_u - 1e-6 || (forced && uk != old_u);
    if (raise || lower) {
        const double nl = raise ? lk : old_l, nu = lower ? uk : old_u;
        presolve_update_activity_linked(pm, k, old_l, old_u, nl, nu, t.inf);
        pm->col_lb[k] = nl;
        pm->col_ub[k] = nu;
        pm->counts.bound_changes += int32_t(raise) + int32_t(lower);
    }
    if (forced || raise || lower) presolve_mark_col(pm->worklist, k);
    // An integer K whose new bounds lie within [0, 1] is binary from here on.
    if (pm->col_type != nullptr && pm->col_type[k] == 'I' && pm->col_lb[k] >= 0.0 &&
        pm->col_ub[k] <= 1.0)
        pm->col_type[k] = 'B';
    return 0;
}

// Every quadratic constraint in the kept columns: an index of a
// substituted column goes to its kept column with its factor.
void rewrite_qcs(PresolveModel *pm, const int32_t *kept, const double *factor, WorkCounter *work) {
    double units = 0.0;
    for (int32_t q = 0; q < pm->qc.count; q++) {
        units += 4.0;
        bool changed = false;
        for (int32_t p = pm->qc.quad_begin[q]; p < pm->qc.quad_end[q]; p++) {
            int32_t a = pm->qc.quad_col1[p], b = pm->qc.quad_col2[p];
            double v = pm->qc.quad_val[p];
            // A zero factor means the column was not substituted; a real R is never zero, as |R|
            // is at least 0.01. Both indices are handled separately, so a square gets R twice: 3
            // x_S^2 with R = -2 becomes 12 x_K^2. One lookup is enough because a K is never itself
            // substituted in the same call.
            if (factor[a] != 0.0) {
                v *= factor[a];
                a = kept[a];
                changed = true;
            }
            if (factor[b] != 0.0) {
                v *= factor[b];
                b = kept[b];
                changed = true;
            }
            // The smaller index goes first, so that x*y and y*x become the same pair for the
            // merge.
            pm->qc.quad_col1[p] = a < b ? a : b;
            pm->qc.quad_col2[p] = a < b ? b : a;
            pm->qc.quad_val[p] = v;
        }
        const int32_t qb = pm->qc.quad_begin[q];
        units += 6.0 * (pm->qc.quad_end[q] - qb);
        if (changed) {
            int count = pm->qc.quad_end[q] - qb;
            merge_sparse_triples(&count, pm->qc.quad_col1 + qb, pm->qc.quad_col2 + qb,
                                 pm->qc.quad_val + qb, 1e-13, nullptr);
            // The merge works in place from quad_begin, so only the end of the range moves.
            pm->qc.quad_end[q] = qb + count;
        }
        changed = false;
        for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++) {
            const int32_t j = pm->qc.lin_col[p];
            if (factor[j] == 0.0) continue;
            pm->qc.lin_val[p] *= factor[j];
            pm->qc.lin_col[p] = kept[j];
            changed = true;
        }
        const int32_t lb = pm->qc.lin_begin[q];
        units += 4.0 * (pm->qc.lin_end[q] - lb);
        if (changed) {
            int count = pm->qc.lin_end[q] - lb;
            merge_sparse_terms(&count, pm->qc.lin_col + lb, pm->qc.lin_val + lb, 1e-13, nullptr, 0);
            pm->qc.lin_end[q] = lb + count;
        }
    }
    work_counter_charge(work, units);
}

}  // namespace

int presolve_qc_doubleton_aggregate(Env *env, PresolveModel *pm) {
    const int32_t n = pm->num_cols, m = pm->num_rows;
    const Tolerances t{env->pv.FeasibilityTol, env->pv.IntFeasTol, 0.001 * env->pv.IntFeasTol,
                       presolve_inf_bound(env)};
    EnvArray<int32_t> kept;
    EnvArray<double> factor;
    EnvArray<PresolveNode *> nodes;
    KSM_TRY(kept.reserve(env, n > 0 ? n : 1));
    KSM_TRY(factor.reserve_zeroed(env, n > 0 ? n : 1));
    KSM_TRY(nodes.reserve(env, m > 0 ? m : 1));
    for (int32_t j = 0; j < n; j++) {
        kept[j] = UNUSED;
        factor[j] = 0.0;
    }
    int32_t substituted = 0;
    double units = 0.0;
    for (int32_t r = 0; r < m; r++) {
        units += 6.0;
        if (pm->row_len[r] != 2 || pm->row_sense[r] != '=' || std::fabs(pm->row_rhs[r]) > 1e-10)
            continue;
        const PresolveNode *A = nullptr, *B = nullptr;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            if (A == nullptr)
                A = e;
            else if (B == nullptr)
                B = e;
        }
        if (A == nullptr || B == nullptr) continue;
        // The second entry is preferred as S, and the first is taken when the second is not
        // eligible. Only S has to pass the test, since K stays in the model.
        int32_t s = eligible(pm, B->column) ? B->column : A->column;
        int32_t k = s == B->column ? A->column : B->column;
        double as = s == B->column ? B->value : A->value;
        double ak = s == B->column ? A->value : B->value;
        // Both columns must be unused: this rules out chains such as S to K to another column,
        // which rewrite_qcs would not follow.
        if (!eligible(pm, s) || kept[s] != UNUSED || kept[k] != UNUSED) continue;
        const double rho = ak / as;
        // The range is symmetric under inversion, so it also covers the swapped pair below. The
        // negated form rejects a NaN too.
        if (!(std::fabs(rho) >= 0.01 && std::fabs(rho) <= 100.0)) continue;
        if (!ratio_fits(pm, t, s, k, -rho)) {
            // The other way round, x_K = (a_S / a_K) x_S, for a continuous K
            // only: both integer here means a fractional ratio both ways.
            std::swap(s, k);
            std::swap(as, ak);
            // For example, 2 x_S + 3 x_K = 0 with S integer and K continuous gives R = -1.5, which
            // is refused; swapped, x_K = -2/3 x_S is fine because the removed column is
            // continuous.
            if (!eligible(pm, s) || !continuous(pm, s)) continue;
        }
        const double R = -ak / as;
        units += 10.0 + 4.0 * (pm->col_len[k] + pm->col_len[s]);
        // Has to run while S still has its bounds and its place in the model, because K must
        // enforce them afterwards.
        KSM_TRY(carry_bounds(pm, t, s, k, R));
        // S leaves the model through its record; its flag word goes first,
        // the quadratic constraints being rewritten below.
        pm->col_flags[s] = 0;
        KSM_TRY(presolve_subst_col_affine_linked(pm, env, k, s, R, 0.0, nodes.data(), nullptr,
                                                 nullptr, nullptr));
        kept[s] = k;
        kept[k] = KEPT;
        factor[s] = R;
        presolve_mark_col(pm->worklist, k);
        substituted++;
    }
    work_counter_charge(pm->work, units);
    if (substituted == 0) return 0;
    // The marks are cleared and set again around the rewrite because the set of columns in the
    // constraints changes: S drops out, and K may enter one for the first time.
    presolve_clear_qc_col_marks(pm, pm->work);
    rewrite_qcs(pm, kept.data(), factor.data(), pm->work);
    presolve_mark_qc_cols(pm, pm->work);
    work_counter_charge(pm->work, 2.0 * substituted);
    return 0;
}
