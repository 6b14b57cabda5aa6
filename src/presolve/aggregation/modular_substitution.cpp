// Substitution of an integer column through a congruence (x = b y + d) and
// the pass that finds such congruences in all-integer equality rows.  The
// residue arithmetic is done in 64-bit integers; every double that enters
// it is first checked to be an integer that a double holds exactly.
#include "presolve/aggregation/modular_substitution.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/work.h"

namespace {

// Doubles of larger magnitude are not all integers exactly.
constexpr double EXACT_INT_MAX = 9007199254740992.0;  // 2^53

int64_t gcd64(int64_t a, int64_t b) {
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    while (b != 0) {
        const int64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

bool has_quadratic_terms(const PresolveModel *pm, int32_t col) {
    if (pm->qobj.diag != nullptr && pm->qobj.diag[col] != 0.0) return true;
    return pm->qobj.count != nullptr && pm->qobj.count[col] > 0;
}

// The shift below which the residue is moved so that y's lower bound
// becomes 0 (a raised NumericFocus keeps offsets small).
double shift_limit(int numeric_focus) {
    switch (numeric_focus) {
        case 0: return 1e6;
        case 1: return 1e4;
        case 2: return 100.0;
        default: return 0.0;
    }
}

// The residue d in (-b, b) with a d == c (mod b), a and b coprime.
int64_t residue(int64_t a, int64_t b, int64_t c) {
    const int64_t r = c % b;
    if (r == 0) return 0;
    const int64_t rr = r < 0 ? r + b : r;
    const int64_t abs_a = (a < 0 ? -a : a) % b;
    const int64_t inv = int_mod_inverse(int32_t(abs_a), int32_t(b));
    const int64_t d = (rr * inv) % b;  // both below 2^31: no overflow
    return a < 0 ? -d : d;
}

}  // namespace

int presolve_subst_col_modular(PresolveModel *pm, Env *env, int32_t col, int32_t a, int32_t b,
                               int32_t c, int32_t *changed) {
    *changed = 0;
    if (col < 0 || col >= pm->num_cols || pm->col_len[col] < 0 || b <= 0)
        return ERR_INVALID_ARGUMENT;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    const double ft = env->pv.FeasibilityTol;
    // The congruence names one residue class only when a is prime to b;
    // b = 1 says nothing.  Quadratic terms would need their own rewrite.
    if (b == 1 || gcd64(a, b) != 1 || has_quadratic_terms(pm, col)) return 0;

    double d = double(residue(a, b, c));
    const double lb = pm->col_lb[col], ub = pm->col_ub[col];
    const double m = double(b);
    if (lb > -inf && ub < inf) {
        const double s = std::ceil((lb - d) / m - 1e-10);
        const double shifted = s * m + d;
        if (s * m < shift_limit(env->pv.NumericFocus) && std::fabs(shifted) < EXACT_INT_MAX)
            d = shifted;
    }

    KSM_TRY(reduction_log_push_col_affine(env, pm, col, d, m));
    if (pm->worklist != nullptr) {
        presolve_mark_col_rows(pm->worklist, pm, col);
        presolve_mark_col(pm->worklist, col);
    }

    double new_lb = lb, new_ub = ub;
    if (lb > -inf) new_lb = std::ceil((lb - d) / m - 1e-10);
    if (ub < inf) new_ub = std::floor((ub - d) / m + 1e-10);

    double units = 0.0;
    for (PresolveNode *e = pm->col_head[col]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        if (d != 0.0) {
            pm->row_rhs[e->row] -= e->value * d;
            units += 6.0;
        } else {
            units += 2.0;
        }
        e->value *= m;
    }
    pm->obj_constant += d * pm->col_obj[col];
    pm->col_obj[col] *= m;
    pm->col_lb[col] = new_lb;
    pm->col_ub[col] = new_ub;
    if (pm->col_type != nullptr && pm->col_type[col] == 'B' && (new_lb < 0.0 || new_ub > 1.0)) {
        pm->col_type[col] = 'I';
        pm->load.num_binary--;
    }
    pm->counts.coef_changes += pm->col_len[col];
    pm->counts.bound_changes += (new_lb != lb ? 1 : 0) + (new_ub != ub ? 1 : 0);
    // Right-hand sides, coefficients and bounds all moved: the activity
    // data of the column's rows afresh.
    for (PresolveNode *e = pm->col_head[col]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        const int32_t r = e->row;
        presolve_compute_row_activity(pm, env, 1, &r);
    }
    work_counter_charge(pm->work, units);

    if (new_lb > new_ub + ft) {
        pm->infeas.col = col;
        return 3;
    }
    *changed = 1;
    if (new_lb == new_ub) return presolve_fix_col_with_q(env, pm, col, new_lb, inf, 1);
    return 0;
}

int presolve_integer_equality_congruences(PresolveModel *pm, Env *env) {
    int32_t longest = 0;
    for (int32_t r = 0; r < pm->num_rows; r++)
        if (pm->row_len[r] > longest) longest = pm->row_len[r];
    if (longest <= 2) return 0;
    EnvArray<int32_t> cols;
    EnvArray<double> coefs;
    EnvArray<int64_t> scaled, before, after;
    KSM_TRY(cols.reserve(env, longest));
    KSM_TRY(coefs.reserve(env, longest));
    KSM_TRY(scaled.reserve(env, longest));
    KSM_TRY(before.reserve(env, int64_t(longest) + 1));
    KSM_TRY(after.reserve(env, int64_t(longest) + 1));

    double units = 0.0;
    int rc = 0;
    for (int32_t r = 0; r < pm->num_rows && rc == 0; r++) {
        if (pm->row_len[r] <= 2 || pm->row_sense[r] != '=') continue;
        int32_t n = 0;
        bool integral = true;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr && n < longest;
             e = e->next_in_row) {
            if (e->column < 0) continue;
            units += 8.0;
            const char t = pm->col_type != nullptr ? pm->col_type[e->column] : 'C';
            if (t != 'I' && t != 'B') {
                integral = false;
                break;
            }
            cols[n] = e->column;
            coefs[n] = e->value;
            n++;
        }
        if (!integral || n <= 2) continue;
        bool all_equal = true;
        const double first = std::fabs(coefs[0]);
        for (int32_t k = 1; k < n && all_equal; k++)
            all_equal = std::fabs(std::fabs(coefs[k]) - first) <= 1e-10;
        if (all_equal) continue;

        const double g = dbl_vector_gcd(n, coefs.data());
        if (!(g >= 0.001 && g <= 1e4)) continue;
        const double q = pm->row_rhs[r] / g;
        if (!(std::fabs(q) <= 1e6)) continue;
        const double c = std::floor(q + 0.5);
        // A right-hand side that is not a multiple of g makes the row
        // infeasible; a congruence taken from its rounding would be wrong,
        // so the row is left to the integer equality rows.
        if (std::fabs(q - c) > 1e-9) continue;
        bool fits = true;
        for (int32_t k = 0; k < n && fits; k++) {
            const double v = std::floor(coefs[k] / g + 0.5);
            fits = std::fabs(v) <= double(INT32_MAX) && v != 0.0;
            scaled[k] = int64_t(v);
        }
        if (!fits) continue;
        // G_k, the gcd of all scaled coefficients but the k-th, from the
        // prefix and suffix gcds.
        before[0] = 0;
        for (int32_t k = 0; k < n; k++) before[k + 1] = gcd64(before[k], scaled[k]);
        after[n] = 0;
        for (int32_t k = n; k-- > 0;) after[k] = gcd64(after[k + 1], scaled[k]);
        for (int32_t k = 0; k < n; k++) {
            const int64_t gk = gcd64(before[k], after[k + 1]);
            const int32_t j = cols[k];
            if (gk == 0 || gk == 1 || gk >= 100000000 || pm->col_flags[j] != 0) continue;
            int32_t changed = 0;
            rc = presolve_subst_col_modular(pm, env, j, int32_t(scaled[k]), int32_t(gk),
                                            int32_t(c), &changed);
            if (rc != 0) break;
        }
    }
    work_counter_charge(pm->work, units);
    return rc;
}
