// The one-row hyperbolic model solved in closed form (qc_hyperbolic_row.h).
#include "presolve/quadratic/qc_hyperbolic_row.h"

#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr uint32_t QC_BITS = COLFLAG_QC_QUAD | COLFLAG_QC_LIN;
constexpr double TINY = 1e-13;
constexpr int32_t NO_PARTNER = -1;
constexpr int32_t IS_PARTNER = -2;

bool arrays_current(const PresolveModel *pm) {
    return pm->arr.mode != 0 && pm->arr.row_start != nullptr && pm->arr.col_start != nullptr;
}

// Fixes a column after clearing its flag word, so that it leaves the
// model with its record.
int fix_clean(Env *env, PresolveModel *pm, int32_t j, double value) {
    pm->col_flags[j] = 0;
    const double inf = presolve_inf_bound(env);
    return arrays_current(pm) ? presolve_fix_col(env, pm, j, value, inf, 1)
                              : presolve_fix_col_with_q(env, pm, j, value, inf, 1);
}

// The live entries (column, coefficient) of row r in the current form.
int row_entries(Env *env, const PresolveModel *pm, int32_t r, EnvArray<int32_t> &cols,
                EnvArray<double> &vals, int32_t *count) {
    *count = 0;
    const int64_t cap = pm->row_len[r] > 0 ? pm->row_len[r] : 1;
    KSM_TRY(cols.reserve(env, cap));
    KSM_TRY(vals.reserve(env, cap));
    if (arrays_current(pm)) {
        const int64_t b = pm->arr.row_start[r];
        const int64_t e = b + (pm->arr.row_len[r] > 0 ? pm->arr.row_len[r] : 0);
        for (int64_t p = b; p < e; p++) {
            const int32_t j = pm->arr.row_col[p];
            if (j < 0 || pm->col_len[j] < 0) continue;
            if (*count >= cap) return ERR_OUT_OF_MEMORY;
            cols[*count] = j;
            vals[(*count)++] = pm->arr.row_val[p];
        }
    } else {
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            if (*count >= cap) return ERR_OUT_OF_MEMORY;
            cols[*count] = e->column;
            vals[(*count)++] = e->value;
        }
    }
    return 0;
}

void empty_qc(PresolveModel *pm, int32_t q) {
    pm->qc.quad_end[q] = pm->qc.quad_begin[q];
    pm->qc.lin_end[q] = pm->qc.lin_begin[q];
    pm->qc.rhs[q] = 0.0;
    pm->counts.qconstrs_removed++;
}

}  // namespace

int hyperbolic_row_solve(int32_t n, const double *c, const double *w, const double *s, double b,
                         double *x, double tol, WorkCounter *work) {
    work_counter_charge(work, 3.0 * n);
    for (int32_t i = 0; i < n; i++)
        if (c[i] < TINY || w[i] < TINY || s[i] < TINY) return 1;
    double lambda = 0.0, S = 0.0;
    for (int32_t i = 0; i < n; i++) {
        x[i] = std::sqrt(w[i] / c[i]);
        S += s[i] * x[i];
    }
    work_counter_charge(work, 10.0 * n);
    if (S < b + tol) return 0;
    // T is the derivative of the row's activity along -lambda (times 2).
    auto slope = [&] {
        double t = 0.0;
        for (int32_t i = 0; i < n; i++) t += s[i] * s[i] * x[i] * x[i] * x[i] / w[i];
        work_counter_charge(work, 6.0 * n);
        return t;
    };
    double T = slope();
    double g = S - b;
    for (int iter = 0; iter < 200; iter++) {
        lambda += g / (0.5 * T);
        g = -b;
        for (int32_t i = 0; i < n; i++) {
            x[i] = std::sqrt(w[i] / (c[i] + s[i] * lambda));
            g += s[i] * x[i];
        }
        work_counter_charge(work, 11.0 * n);
        if (g < tol) return 0;
        T = slope();
    }
    return 1;
}

int presolve_qc_hyperbolic_row(Env *env, PresolveModel *pm, WorkCounter *work) {
    const double inf = presolve_inf_bound(env);
    const int32_t n = pm->num_cols;
    double units = 0.0;

    // 1. The row: the first with entries, '<' with a non-negative side.
    int32_t row = -1;
    for (int32_t r = 0; r < pm->num_rows && row < 0; r++)
        if (pm->row_len[r] > 0) row = r;
    if (row < 0 || pm->row_sense[row] == '=' || pm->row_rhs[row] < 0.0) return 0;

    // 2. Every column: positive cost, only quadratic-constraint flags,
    // lower bound 0 and no upper bound.
    for (int32_t j = 0; j < n; j++) {
        units += 5.0;
        if (pm->col_len[j] < 0) continue;
        if (pm->col_obj[j] < 1e-10 || (pm->col_flags[j] & ~QC_BITS) != 0 ||
            std::fabs(pm->col_lb[j]) > 1e-10 || pm->col_ub[j] < inf) {
            work_counter_charge(work, units);
            return 0;
        }
    }

    EnvArray<int32_t> rcols;
    EnvArray<double> rvals;
    int32_t rn = 0;
    KSM_TRY(row_entries(env, pm, row, rcols, rvals, &rn));
    units += 2.0 * rn;
    // 4. Every coefficient of the row non-negative.
    for (int32_t k = 0; k < rn; k++)
        if (rvals[k] < 0.0) {
            work_counter_charge(work, units);
            return 0;
        }

    // 3. The constraints: no linear terms, and none or one product
    // q x_I x_J (I != J, q < 0, r <= 0) of two columns not yet paired with
    // at most one of them in the row.  A constraint with r = 0 reads
    // x_I x_J >= 0, which every non-negative point satisfies: it pairs
    // nothing (a pair with h = 0 would give its partner the value 0 / 0).
    EnvArray<int32_t> partner;
    EnvArray<double> hval;
    EnvArray<uint8_t> in_row;
    KSM_TRY(partner.reserve(env, n > 0 ? n : 1));
    KSM_TRY(hval.reserve(env, n > 0 ? n : 1));
    KSM_TRY(in_row.reserve_zeroed(env, n > 0 ? n : 1));
    for (int32_t j = 0; j < n; j++) {
        partner[j] = NO_PARTNER;
        hval[j] = 0.0;
        in_row[j] = 0;
    }
    for (int32_t k = 0; k < rn; k++) in_row[rcols[k]] = 1;
    for (int32_t q = 0; q < pm->qc.count; q++) {
        units += 10.0;
        const int32_t nq = pm->qc.quad_end[q] - pm->qc.quad_begin[q];
        bool ok = pm->qc.lin_end[q] == pm->qc.lin_begin[q] && nq <= 1;
        if (ok && nq == 1) {
            const int32_t p = pm->qc.quad_begin[q];
            const int32_t I = pm->qc.quad_col1[p], J = pm->qc.quad_col2[p];
            const double qv = pm->qc.quad_val[p], r = pm->qc.rhs[q];
            ok = I != J && qv <= -1e-10 && r <= 0.0 && in_row[I] + in_row[J] <= 1;
            if (ok && r < 0.0) {
                ok = partner[I] == NO_PARTNER && partner[J] == NO_PARTNER;
                if (ok) {
                    const int32_t main = in_row[J] ? J : I;
                    const int32_t other = main == I ? J : I;
                    partner[main] = other;
                    partner[other] = IS_PARTNER;
                    hval[main] = r / qv;
                }
            }
        }
        if (!ok) {
            work_counter_charge(work, units);
            return 0;
        }
    }

    // Columns outside the row: alone at 0, a pair at its optimum.
    for (int32_t j = 0; j < n; j++) {
        if (pm->col_len[j] < 0 || in_row[j] || partner[j] == IS_PARTNER) continue;
        units += 5.0;
        if (partner[j] == NO_PARTNER) {
            KSM_TRY(fix_clean(env, pm, j, pm->col_lb[j]));
            continue;
        }
        const int32_t k = partner[j];
        const double xj = std::sqrt(pm->col_obj[k] * hval[j] / pm->col_obj[j]);
        KSM_TRY(fix_clean(env, pm, j, xj));
        KSM_TRY(fix_clean(env, pm, k, hval[j] / xj));
    }

    // The row: columns without a partner go to 0; the pairs' main columns
    // are the solver's variables.
    EnvArray<double> c, w, s, x;
    EnvArray<int32_t> col;
    const int64_t cap = rn > 0 ? rn : 1;
    KSM_TRY(c.reserve(env, cap));
    KSM_TRY(w.reserve(env, cap));
    KSM_TRY(s.reserve(env, cap));
    KSM_TRY(x.reserve(env, cap));
    KSM_TRY(col.reserve(env, cap));
    int32_t m = 0;
    for (int32_t k = 0; k < rn; k++) {
        const int32_t j = rcols[k];
        units += 10.0;
        if (partner[j] < 0) {
            KSM_TRY(fix_clean(env, pm, j, 0.0));
            continue;
        }
        c[m] = pm->col_obj[j];
        w[m] = pm->col_obj[partner[j]] * hval[j];
        s[m] = rvals[k];
        col[m++] = j;
    }
    const int solved =
        hyperbolic_row_solve(m, c.data(), w.data(), s.data(), pm->row_rhs[row], x.data(),
                             env->pv.FeasibilityTol, work) == 0;
    if (solved) {
        for (int32_t i = 0; i < m; i++) {
            units += 6.0;
            KSM_TRY(fix_clean(env, pm, col[i], x[i]));
            const int32_t k = partner[col[i]];
            KSM_TRY(fix_clean(env, pm, k, hval[col[i]] / x[i]));
        }
    }
    // The constraints of fixed columns hold at the values chosen: they go.
    for (int32_t q = 0; q < pm->qc.count; q++) {
        if (pm->qc.quad_end[q] == pm->qc.quad_begin[q]) continue;
        units += solved ? 3.0 : 5.0;
        const int32_t p = pm->qc.quad_begin[q];
        const int32_t I = pm->qc.quad_col1[p], J = pm->qc.quad_col2[p];
        if (solved || (pm->col_flags[I] == 0 && pm->col_flags[J] == 0)) empty_qc(pm, q);
    }
    work_counter_charge(work, units);
    return 0;
}
