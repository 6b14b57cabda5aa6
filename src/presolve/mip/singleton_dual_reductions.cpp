// Dual reductions on singleton columns (see singleton_dual_reductions.h).
#include "presolve/mip/singleton_dual_reductions.h"

#include <cmath>
#include <cstdint>

#include "presolve/aggregation/modular_substitution.h"
#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/numeric.h"
#include "runtime/sort.h"
#include "runtime/work.h"

namespace {

// Beyond 2^53 a double no longer holds every integer.
constexpr double EXACT_INT_MAX = 9007199254740992.0;

bool singleton(const PresolveModel *pm, int32_t j) {
    return pm->col_len[j] == 1 && pm->col_flags[j] == 0;
}

bool continuous(const PresolveModel *pm, int32_t j) {
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

bool integral(double v) { return v - std::floor(v + 1e-10) <= 1e-10; }

// The singletons that one orientation of a row counts: continuous ones
// (or every one without types) and integer ones with unit coefficient.
bool counted(const PresolveModel *pm, int32_t j, double h) {
    if (!singleton(pm, j)) return false;
    return continuous(pm, j) || std::fabs(1.0 - std::fabs(h)) < 1e-10;
}

struct Stuffing {
    PresolveModel *pm;
    Env *env;
    double inf;
    int32_t *cols;  // counted singletons of the row
    double *keys;   // their cost per unit of the row they use
    double *coefs;  // their oriented coefficients, by column (zero between rows)
    double units;
};

// Orientation e (+1: the row as it stands; -1: an equality row read as
// -a x <= -rhs) of row c.  0 or the fixing routine's code.
int stuff_row(Stuffing *s, int32_t c, double e) {
    PresolveModel *pm = s->pm;
    double g = e * pm->row_rhs[c], sum = 0.0;
    int32_t count = 0;
    bool no_int_single = true, all_int_single = true, rest_integral = true;
    for (const PresolveNode *n = pm->row_head[c]; n != nullptr; n = n->next_in_row) {
        const int32_t j = n->column;
        if (j < 0) continue;
        s->units += 5.0;
        const double h = e * n->value;
        if (counted(pm, j, h)) {
            count++;
            sum += h * (h >= 0.0 ? pm->col_ub[j] : pm->col_lb[j]);
            if (continuous(pm, j)) all_int_single = false;
            else no_int_single = false;
        } else {
            g -= h * (h > 0.0 ? pm->col_lb[j] : pm->col_ub[j]);
            if (continuous(pm, j) || !integral(h)) rest_integral = false;
        }
    }
    // g: what the row leaves its counted singletons with everything else at
    // its smallest contribution; sum: what they can take at most.
    if (count < 2 || count == pm->row_len[c] || !(g < 1e10) || !(sum < 1e10) ||
        !(g + 1e-6 <= sum))
        return 0;
    if (!no_int_single && !(rest_integral && all_int_single && integral(pm->row_rhs[c])))
        return 0;

    int32_t n_list = 0;
    for (const PresolveNode *n = pm->row_head[c]; n != nullptr; n = n->next_in_row) {
        const int32_t j = n->column;
        if (j < 0) continue;
        const double h = e * n->value;
        if (!counted(pm, j, h)) continue;
        s->units += 10.0;
        s->cols[n_list] = j;
        s->keys[n_list] = -pm->col_obj[j] / h;
        s->coefs[j] = h;
        n_list++;
    }
    // Least profitable first.
    sort_dbl_asc_int(n_list, s->keys, s->cols);
    int32_t n_fix = 0;
    for (; n_fix < n_list; n_fix++) {
        const int32_t j = s->cols[n_fix];
        const double range = std::fabs((pm->col_ub[j] - pm->col_lb[j]) * s->coefs[j]);
        if (range > 1e10 || sum - range < g - 1e-10) break;
        sum -= range;
        s->units += 4.0;
    }
    // The coefficients of the columns to fix first: fixing takes them out
    // of the row.
    for (int32_t k = 0; k < n_fix; k++) s->keys[k] = s->coefs[s->cols[k]];
    for (int32_t k = 0; k < n_list; k++) s->coefs[s->cols[k]] = 0.0;
    for (int32_t k = 0; k < n_fix; k++) {
        const int32_t j = s->cols[k];
        const double x = s->keys[k] > 0.0 ? pm->col_lb[j] : pm->col_ub[j];
        s->units += 3.0;
        KSM_TRY(presolve_fix_col_with_q(s->env, pm, j, x, s->inf, 1));
    }
    return 0;
}

// The double gcd of the congruence pass; 1e100 stands for no value yet.
double gcd_with(double e, double a) {
    if (e >= 1e100) return a;
    const double v[2] = {e, a};
    return dbl_vector_gcd(2, v);
}

// Row c as written and, for an equality, its other side first.
int stuff_row_sides(Stuffing *s, int32_t c) {
    if (s->pm->row_sense[c] == '=') KSM_TRY(stuff_row(s, c, -1.0));
    return stuff_row(s, c, 1.0);
}

}  // namespace

int presolve_stuff_singleton_cols(PresolveModel *pm, Env *env) {
    if (pm->settings.dual_reductions == 0 || pm->pwl.num_cols > 0 || pm->worklist == nullptr) return 0;
    int32_t count = 0;
    int32_t *rows = nullptr;
    presolve_take_pending_rows(pm->worklist, pm, &count, &rows);
    if (count == 0) return 0;
    int32_t longest = 0;
    for (int32_t k = 0; k < count; k++)
        if (pm->row_len[rows[k]] > longest) longest = pm->row_len[rows[k]];
    if (longest < 2) return 0;
    EnvArray<int32_t> cols;
    EnvArray<double> keys, coefs;
    KSM_TRY(cols.reserve(env, longest));
    KSM_TRY(keys.reserve(env, longest));
    KSM_TRY(coefs.reserve_zeroed(env, pm->num_cols));
    Stuffing s{pm, env, env->pv.KEST_PAR_INFBOUND, cols.data(), keys.data(), coefs.data(), 0.0};
    int rc = 0;
    for (int32_t k = 0; k < count && rc == 0; k++) {
        const int32_t c = rows[k];
        if (pm->row_len[c] < 0) continue;
        rc = stuff_row_sides(&s, c);
    }
    s.units += 5.0 * count;
    work_counter_charge(pm->work, s.units);
    return rc;
}

int presolve_singleton_congruence(PresolveModel *pm, Env *env) {
    if (pm->settings.dual_reductions == 0 || pm->col_type == nullptr) return 0;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] <= 0) continue;
        double rhs = pm->row_rhs[r], e = 1e100;
        // The slots: a column whose cost and coefficient have one sign (P)
        // and one with opposite signs (N).
        int32_t slot_p = -1, slot_n = -1;
        bool other_continuous = false;
        for (const PresolveNode *n = pm->row_head[r]; n != nullptr; n = n->next_in_row) {
            const int32_t j = n->column;
            if (j < 0) continue;
            const double a = n->value, c = pm->col_obj[j];
            int32_t *slot = c * a > 0.0 ? &slot_p : &slot_n;
            if (std::fabs(c) > 1e-10 && pm->col_len[j] == 1 && std::fabs(std::fabs(a) - 1.0) < 1e-10 &&
                pm->col_flags[j] == 0 && *slot < 0) {
                *slot = j;
                rhs -= a * (c > 0.0 ? pm->col_lb[j] : pm->col_ub[j]);
            } else if (pm->col_type[j] == 'C') {
                other_continuous = true;
                break;
            } else {
                e = gcd_with(e, std::fabs(a));
            }
        }
        if (other_continuous) continue;
        if (std::fabs(rhs) > 1e-10) e = gcd_with(e, std::fabs(rhs));
        if (!(e >= 1.5 && e <= 1e6) || !integral(e)) continue;
        const double m = std::floor(e + 0.5);
        for (const int32_t j : {slot_n, slot_p}) {
            if (j < 0 || pm->col_type[j] == 'C' || pm->col_len[j] != 1) continue;
            const double b = pm->col_obj[j] > 0.0 ? pm->col_lb[j] : pm->col_ub[j];
            // The residue is taken of an integral, finite bound only.
            if (!(std::fabs(b) < inf) || !(std::fabs(b) <= EXACT_INT_MAX) ||
                b != std::floor(b))
                continue;
            const int64_t residue = int64_t(b) % int64_t(m);
            int32_t changed = 0;
            KSM_TRY(presolve_subst_col_modular(pm, env, j, 1, int32_t(m), int32_t(residue),
                                               &changed));
        }
    }
    return 0;
}
