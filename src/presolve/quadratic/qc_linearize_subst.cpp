// Substitution of non-binary factors of products in the quadratic
// constraints through equality rows (qc_inline_reductions.h).
#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/quadratic/qc_inline_reductions.h"
#include "presolve/quadratic/qc_inline_support.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sparse_merge.h"
#include "runtime/work.h"

namespace {

using qc_inline::is_binary;

// Rewrites the quadratic constraints so that, in the chosen ones, each product has a binary
// factor. For each column it first records the shortest equality row that expresses it through
// binaries. It then selects the constraints where such rows cover every product of two non-binary
// columns, and last copies all constraints into new arrays, expanding those products. The
// selection also counts the growth, so the copy writes into storage sized beforehand. Both passes
// ask the same helper which factor goes, so bounds and defining rows must not change between them.
constexpr uint32_t QC_BITS = COLFLAG_QC_QUAD | COLFLAG_QC_LIN;
// The factor that stays in an expanded product needs a range strictly below this; an unbounded one
// fails.
constexpr double KEPT_RANGE_LIMIT = 1e6;
constexpr double MERGE_TOL = 1e-13;

double range_of(const PresolveModel *pm, int32_t j) { return pm->col_ub[j] - pm->col_lb[j]; }

// The factor of the product x y to substitute, or -1 when neither has a
// defining row.
int32_t substituted(const PresolveModel *pm, const int32_t *def_row, int32_t x, int32_t y) {
    if (def_row[x] < 0 && def_row[y] < 0) return -1;
    if (def_row[x] < 0) return y;
    if (def_row[y] < 0) return x;
    // With two candidates the wider column goes, so the range limit is later tested on the
    // narrower one: for x in [0, 10] and y in [0, 500], y is substituted and x stays. Equal ranges
    // give x.
    return range_of(pm, y) > range_of(pm, x) ? y : x;
}

}  // namespace

// Returns 0 also when there is nothing to do. The equality rows stay in the model, so they still
// tie each replaced column to its binaries. All reservations come before the first write to the
// constraint arrays, so a failed one leaves no constraint half rewritten.
int presolve_qc_subst_for_linearize(Env *env, PresolveModel *pm) {
    const ParamValues &pv = env->pv;
    if (pv.PreQLinearize <= 0) return 0;
    if (pm->settings.dual_reductions != 0 && pv.Presolve != 0) (void)presolve_qc_dual_bounds(env, pm, 1);
    PresolveQConstrs &qc = pm->qc;
    const int32_t n = pm->num_cols;
    const int64_t cols = n > 0 ? n : 1;

    // Defining rows: equality rows whose only non-binary column is in a
    // quadratic constraint; per column the shortest.
    EnvArray<int32_t> def_row_a, def_len_a;
    KSM_TRY(def_row_a.reserve(env, cols));
    KSM_TRY(def_len_a.reserve_zeroed(env, cols));
    int32_t *def_row = def_row_a.data(), *def_len = def_len_a.data();
    for (int32_t j = 0; j < n; j++) def_row[j] = -1;
    double units = 0.0;
    bool any = false;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        // The row is later gathered into buffers with one slot per column, so a longer row is
        // refused; a single entry leaves no binary to substitute.
        if (pm->row_sense[r] != '=' || pm->row_len[r] < 2 || pm->row_len[r] > n) continue;
        units += 5.0;
        int32_t c = -1;
        bool useful = true;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr && useful; e = e->next_in_row) {
            if (e->column < 0 || is_binary(pm, e->column)) continue;
            // A second non-binary entry would put a non-binary column into the replacement, and a
            // column in no quadratic constraint has no product to expand.
            if (c >= 0 || (pm->col_flags[e->column] & QC_BITS) == 0) useful = false;
            c = e->column;
        }
        if (!useful || c < 0) continue;
        // On equal lengths the earlier row stays.
        if (def_row[c] >= 0 && def_len[c] <= pm->row_len[r]) continue;
        def_row[c] = r;
        def_len[c] = pm->row_len[r];
        any = true;
    }
    work_counter_charge(pm->work, units);
    if (!any) return 0;

    // Selection.
    EnvArray<int32_t> chosen;
    KSM_TRY(chosen.reserve_zeroed(env, qc.count > 0 ? qc.count : 1));
    int64_t total_lin = 0, total_quad = 0, added_lin = 0, added_quad = 0;
    bool selected_any = false;
    units = 0.0;
    for (int32_t q = 0; q < qc.count; q++) {
        total_lin += qc.lin_end[q] - qc.lin_begin[q];
        total_quad += qc.quad_end[q] - qc.quad_begin[q];
        bool ok = true, long_row = false, substitutes = false;
        int64_t add_l = 0, add_q = 0;
        for (int32_t p = qc.quad_begin[q]; p < qc.quad_end[q] && ok; p++) {
            units += 4.0;
            const int32_t x = qc.quad_col1[p], y = qc.quad_col2[p];
            if (is_binary(pm, x) || is_binary(pm, y)) continue;
            const int32_t u = substituted(pm, def_row, x, y);
            // One product that cannot be expanded rules out the whole constraint, because it would
            // remain without a binary factor.
            if (u < 0) {
                ok = false;
                break;
            }
            const int32_t v = u == x ? y : x;
            if (!(range_of(pm, v) < KEPT_RANGE_LIMIT)) {
                ok = false;
                break;
            }
            substitutes = true;
            // A row of length 4 turns one product into three, a net gain of 2. A nonzero
            // right-hand side adds one linear term as well.
            add_q += def_len[u] - 2;
            if (pm->row_rhs[def_row[u]] != 0.0) add_l++;
            if (def_len[u] >= 3) long_row = true;
        }
        units += 4.0;
        // Rows with just two entries do not suffice: at least one defining row used here must have
        // two or more binaries.
        if (ok && substitutes && long_row) {
            chosen.data()[q] = 1;
            added_lin += add_l;
            added_quad += add_q;
            selected_any = true;
        }
    }
    work_counter_charge(pm->work, units);
    if (!selected_any) return 0;

    // The new storage.
    const int64_t lin_cap = std::max<int64_t>(total_lin + total_quad + added_lin + added_quad, 1);
    const int64_t quad_cap = std::max<int64_t>(total_quad + added_quad, 1);
    EnvArray<int32_t> lin_col, quad_col1, quad_col2, row_cols;
    EnvArray<double> lin_val, quad_val, row_vals;
    KSM_TRY(lin_col.reserve(env, lin_cap));
    KSM_TRY(lin_val.reserve(env, lin_cap));
    KSM_TRY(quad_col1.reserve(env, quad_cap));
    KSM_TRY(quad_col2.reserve(env, quad_cap));
    KSM_TRY(quad_val.reserve(env, quad_cap));
    KSM_TRY(row_cols.reserve(env, cols));
    KSM_TRY(row_vals.reserve(env, cols));

    // The bits are set again from the terms written below, because a substituted column may no
    // longer occur in any quadratic constraint. No step from here on returns an error.
    for (int32_t j = 0; j < n; j++) pm->col_flags[j] &= ~QC_BITS;
    units = double(n);
    int32_t L = 0, Q = 0;
    for (int32_t q = 0; q < qc.count; q++) {
        const int32_t lb0 = L, qb0 = Q;
        for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++) {
            lin_col.data()[L] = qc.lin_col[p];
            lin_val.data()[L++] = qc.lin_val[p];
        }
        if (!chosen.data()[q]) {
            for (int32_t p = qc.quad_begin[q]; p < qc.quad_end[q]; p++) {
                quad_col1.data()[Q] = qc.quad_col1[p];
                quad_col2.data()[Q] = qc.quad_col2[p];
                quad_val.data()[Q++] = qc.quad_val[p];
            }
            units += 3.0 * double(L - lb0 + Q - qb0);
        } else {
            for (int32_t p = qc.quad_begin[q]; p < qc.quad_end[q]; p++) {
                const int32_t x = qc.quad_col1[p], y = qc.quad_col2[p];
                const double w = qc.quad_val[p];
                if (is_binary(pm, x) || is_binary(pm, y)) {
                    quad_col1.data()[Q] = x;
                    quad_col2.data()[Q] = y;
                    quad_val.data()[Q++] = w;
                    continue;
                }
                const int32_t u = substituted(pm, def_row, x, y);
                // For a square, u and v are the same column and only one of the two factors is
                // replaced.
                const int32_t v = u == x ? y : x;
                // a_u u + sum a_k y_k = b, so u = b / a_u - sum (a_k / a_u) y_k.
                const int32_t r = def_row[u];
                int32_t k = 0;
                double a_u = 0.0;
                for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
                    if (e->column < 0) continue;
                    if (e->column == u) {
                        a_u += e->value;
                    } else {
                        row_cols.data()[k] = e->column;
                        row_vals.data()[k++] = e->value;
                    }
                }
                // For 2 u + 3 y1 - 4 y2 = 6 and the product 5 u v, c0 is 3, which gives the linear
                // term 15 v and the products -7.5 y1 v and 10 y2 v.
                const double c0 = pm->row_rhs[r] / a_u;
                if (std::fabs(c0) > 1e-10) {
                    lin_col.data()[L] = v;
                    lin_val.data()[L++] = c0 * w;
                }
                for (int32_t t = 0; t < k; t++) {
                    const int32_t yk = row_cols.data()[t];
                    // The smaller index goes first, so a pair reached from two different products
                    // has one form when the triples are merged.
                    quad_col1.data()[Q] = std::min(yk, v);
                    quad_col2.data()[Q] = std::max(yk, v);
                    quad_val.data()[Q++] = -(row_vals.data()[t] / a_u) * w;
                }
            }
            int nl = L - lb0;
            // Column v may already have a linear term or be the kept factor of several products,
            // so columns can repeat until this merge.
            merge_sparse_terms(&nl, lin_col.data() + lb0, lin_val.data() + lb0, MERGE_TOL, nullptr,
                               0);
            L = lb0 + nl;
            int nq = Q - qb0;
            merge_sparse_triples(&nq, quad_col1.data() + qb0, quad_col2.data() + qb0,
                                 quad_val.data() + qb0, MERGE_TOL, nullptr);
            Q = qb0 + nq;
            units += 6.0 * double(L - lb0 + Q - qb0);
        }
        // The positions of q are overwritten only after its old terms have been read; those of
        // later constraints still refer to the old arrays.
        qc.lin_begin[q] = lb0;
        qc.lin_end[q] = L;
        qc.quad_begin[q] = qb0;
        qc.quad_end[q] = Q;
        for (int32_t p = lb0; p < L; p++) pm->col_flags[lin_col.data()[p]] |= COLFLAG_QC_LIN;
        for (int32_t p = qb0; p < Q; p++) {
            pm->col_flags[quad_col1.data()[p]] |= COLFLAG_QC_QUAD;
            pm->col_flags[quad_col2.data()[p]] |= COLFLAG_QC_QUAD;
        }
        L += Q - qb0;  // room for the linear part to take the squares
    }
    // The slot past the last constraint closes its segment, so lin_begin[q + 1] - lin_begin[q]
    // gives the room of each q, gap included.
    qc.lin_begin[qc.count] = L;
    qc.quad_begin[qc.count] = Q;
    units += 4.0 * double(qc.count);
    env_free(env, qc.lin_col);
    env_free(env, qc.lin_val);
    env_free(env, qc.quad_col1);
    env_free(env, qc.quad_col2);
    env_free(env, qc.quad_val);
    // Ownership passes to the model here; without the release the local arrays would still hold
    // the storage.
    qc.lin_col = lin_col.release();
    qc.lin_val = lin_val.release();
    qc.quad_col1 = quad_col1.release();
    qc.quad_col2 = quad_col2.release();
    qc.quad_val = quad_val.release();
    qc.lin_capacity = lin_cap;
    qc.quad_capacity = quad_cap;
    work_counter_charge(pm->work, units);
    return 0;
}
