// Parity row families of the main presolve loop.
#include "presolve/mip/parity_rows.h"

#include <cmath>

#include "presolve/kernel/column_fixing.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// Right-hand sides and coefficients are compared with this tolerance.
constexpr double XOR_TOL = 1e-13;
// Flag bits a column left empty by the family may carry and still be fixed.
constexpr uint32_t XOR_FIXABLE_FLAGS = COLFLAG_KEEP | COLFLAG_SCENARIO;

bool near(double a, double b) { return std::fabs(a - b) <= XOR_TOL; }

char col_type(const PresolveModel *pm, int32_t j) {
    return pm->col_type != nullptr ? pm->col_type[j] : 'C';
}

// A column that takes only the values 0 and 1: binary, or bounded by 0 and 1.
bool zero_one(const PresolveModel *pm, int32_t j) {
    if (col_type(pm, j) == 'B') return true;
    return near(pm->col_lb[j], 0.0) && near(pm->col_ub[j], 1.0);
}

bool output_candidate(const PresolveModel *pm, int32_t j) {
    return pm->col_ub[j] - pm->col_lb[j] >= 0.5 && pm->col_obj[j] == 0.0 && pm->col_flags[j] == 0;
}

// Whether a row of length len, right-hand side rhs and p positive unit
// coefficients belongs to the family of the even (odd 0) or odd template.
bool family_shape(int odd, int32_t len, double rhs, int32_t p) {
    // The templates themselves: right-hand side 2 with three positive
    // coefficients, -1 with none.
    if (odd == 0) return (near(rhs, 0.0) && p == 1) || (near(rhs, 2.0) && p == 3);
    if (near(rhs, -1.0)) return p == 0;
    if (near(rhs, 1.0)) return p == 2;
    return len == 4 && near(rhs, 3.0) && p == 4;
}

// Whether some positive count makes a row of this right-hand side a family
// row.
bool family_rhs(int odd, int32_t len, double rhs) {
    if (odd == 0) return near(rhs, 0.0) || near(rhs, 2.0);
    return near(rhs, -1.0) || near(rhs, 1.0) || (len == 4 && near(rhs, 3.0));
}

struct XorTemplate {
    int odd;
    int32_t len;
    int32_t cols[4];  // the support, output first once chosen
    int32_t output;
};

// Reads row r as a template; false when it is none.
bool read_template(const PresolveModel *pm, int32_t r, XorTemplate *t, double *units) {
    const double rhs = pm->row_rhs[r];
    t->odd = near(rhs, -1.0) ? 1 : 0;
    t->len = 0;
    t->output = -1;
    int32_t positive = 0;
    int32_t continuous = -1;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        const int32_t j = e->column;
        if (j < 0) continue;
        *units += 6.0;
        if (t->len >= 4 || !zero_one(pm, j)) return false;
        if (col_type(pm, j) == 'C') {
            if (continuous >= 0) return false;
            continuous = j;
        }
        const double a = e->value;
        if (t->odd != 0 ? !near(a, -1.0) : !near(std::fabs(a), 1.0)) return false;
        if (a > 0.0) positive++;
        t->cols[t->len++] = j;
        if (!output_candidate(pm, j)) continue;
        if (j == continuous) t->output = j;
        else if (continuous < 0 && (t->output < 0 || pm->col_len[j] < pm->col_len[t->output]))
            t->output = j;
    }
    if (t->len != pm->row_len[r] || t->len < 3) return false;
    // The rows of a family force the other columns to 0/1 values only
    // through the output: a continuous column must be the output itself.
    if (continuous >= 0 && t->output != continuous) return false;
    if (t->output < 0 || pm->col_len[t->output] < 2) return false;
    if (t->odd == 0 && t->len == 4 && positive != 3) return false;
    return true;
}

// Whether row r has the template's support and unit coefficients; *p
// receives its positive count.
bool same_support(const PresolveModel *pm, int32_t r, const XorTemplate &t, int32_t *p,
                  double *units) {
    *p = 0;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        *units += 3.0;
        bool in = false;
        for (int32_t k = 0; k < t.len; k++) in = in || t.cols[k] == e->column;
        if (!in || !near(std::fabs(e->value), 1.0)) return false;
        if (e->value > 0.0) (*p)++;
    }
    return true;
}

void delete_row(PresolveModel *pm, int32_t r, double *units) {
    for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0) continue;
        *units += 2.0;
        pm->col_len[e->column]--;
        pm->num_nonzeros--;
        e->column = -1;
    }
    *units += 3.0;
    pm->row_len[r] = -1;
}

// The family of one template: its rows (into rows, with the output's sign
// in each into signs) and the sign v of the output in its other rows, 0
// when it has none.  False when the attempt ends (an equality row, or
// other rows that push the output both ways).
bool collect_family(const PresolveModel *pm, const XorTemplate &t, int32_t *rows, int8_t *signs,
                    int32_t *count, int *v, double *units) {
    *count = 0;
    *v = 0;
    for (const PresolveNode *e = pm->col_head[t.output]; e != nullptr; e = e->next_in_col) {
        if (e->column < 0) continue;
        *units += 7.0;
        const int32_t r = e->row;
        if (pm->row_sense[r] == '=') return false;
        int32_t p = 0;
        if (pm->row_len[r] == t.len && family_rhs(t.odd, t.len, pm->row_rhs[r]) &&
            same_support(pm, r, t, &p, units) && family_shape(t.odd, t.len, pm->row_rhs[r], p)) {
            rows[*count] = r;
            signs[*count] = e->value > 0.0 ? 1 : -1;
            (*count)++;
            continue;
        }
        const int s = e->value > 0.0 ? 1 : -1;
        if (*v != 0 && *v != s) return false;
        *v = s;
    }
    return true;
}

}  // namespace

int presolve_xor_rows(Env *env, PresolveModel *pm) {
    if (pm->load.num_binary <= 2 || pm->settings.dual_reductions == 0) return 0;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    double units = 0.0;
    int rc = 0;
    EnvArray<int32_t> rows;
    EnvArray<int8_t> signs;
    int32_t n_pending = 0;
    int32_t *pending = nullptr;
    presolve_pending_rows(pm->worklist, &n_pending, &pending);
    for (int32_t k = 0; k < n_pending; k++) {
        const int32_t r = pending[k];
        units += 3.0;
        if (r < 0 || r >= pm->num_rows) continue;
        const int32_t len = pm->row_len[r];
        if ((len != 3 && len != 4) || pm->row_sense[r] == '=') continue;
        if (!near(pm->row_rhs[r], 2.0) && !near(pm->row_rhs[r], -1.0)) continue;
        XorTemplate t;
        if (!read_template(pm, r, &t, &units)) continue;
        const int32_t h = t.output;
        KSM_TRY_GOTO(rows.grow(env, pm->col_len[h]));
        KSM_TRY_GOTO(signs.grow(env, pm->col_len[h]));
        int32_t count = 0;
        int v = 0;
        if (!collect_family(pm, t, rows.data(), signs.data(), &count, &v, &units)) continue;
        // The output first.
        for (int32_t q = 0; q < t.len; q++)
            if (t.cols[q] == h) {
                t.cols[q] = t.cols[0];
                t.cols[0] = h;
            }
        if (v != 0) {
            // A continuous output left in the model could take a value
            // between the parity and the removed rows' bound.
            if (col_type(pm, h) == 'C') continue;
            int32_t kept = 0;
            for (int32_t q = 0; q < count; q++)
                if (signs[q] == v) rows[kept++] = rows[q];
            if (kept == 0) continue;
            KSM_TRY_GOTO(reduction_log_xor(env, pm, t.odd, t.cols, t.len, rows.data(), kept,
                                           v * (h + 1)));
            for (int32_t q = 0; q < kept; q++) delete_row(pm, rows[q], &units);
            for (int32_t q = 0; q < t.len; q++)
                if (pm->col_len[t.cols[q]] >= 0) presolve_mark_col(pm->worklist, t.cols[q]);
            continue;
        }
        KSM_TRY_GOTO(reduction_log_xor(env, pm, t.odd, t.cols, t.len, rows.data(), count, 0));
        for (int32_t q = 0; q < count; q++) delete_row(pm, rows[q], &units);
        pm->col_len[h] = -3;
        pm->counts.cols_removed++;
        for (int32_t q = 1; q < t.len; q++) {
            const int32_t j = t.cols[q];
            if (pm->col_len[j] == 0 && (pm->col_flags[j] & ~XOR_FIXABLE_FLAGS) == 0) {
                // The bound the cost prefers (0 or 1 for a 0/1 column).
                const double x = pm->col_obj[j] >= 0.0 ? pm->col_lb[j] : pm->col_ub[j];
                KSM_TRY_GOTO(presolve_fix_col_with_q(env, pm, j, x, inf, 1));
            }
            if (pm->col_len[j] >= 0) presolve_mark_col(pm->worklist, j);
        }
    }
cleanup:
    work_counter_charge(pm->work, units);
    return rc;
}
