// Homogeneous equality chains of quadratically constrained models
// (presolve/qcp_chain.h).
#include "presolve/quadratic/qcp_chain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/quadratic/qc_col_marks.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/sparse_merge.h"

namespace {

constexpr double CHAIN_FREE = 1e30;   // bounds at or beyond this are free
constexpr double CHAIN_ZERO = 1e-10;  // right-hand sides, pivots, collapsed terms
// Roles an expressed column may have: it leaves the rows and the
// quadratic constraints, nothing else.
constexpr uint32_t CHAIN_ALLOWED_FLAGS = COLFLAG_QC_QUAD | COLFLAG_QC_LIN;

// A copy of the live rows (row-wise), read from the form that is current.
struct ChainRows {
    EnvArray<int64_t> start;  // per row slot; num_rows + 1
    EnvArray<int32_t> col;
    EnvArray<double> val;
};

bool arrays_mode(const PresolveModel *pm) {
    return pm->arr.mode != 0 && pm->arr.row_start != nullptr && pm->arr.col_start != nullptr;
}

int copy_rows(PresolveModel *pm, Env *env, ChainRows *rows) {
    const int32_t m = pm->num_rows;
    int64_t nnz = 0;
    for (int32_t i = 0; i < m; i++) nnz += std::max(0, pm->row_len[i]);
    KSM_TRY(rows->start.reserve(env, int64_t(m) + 1));
    KSM_TRY(rows->col.reserve(env, std::max<int64_t>(nnz, 1)));
    KSM_TRY(rows->val.reserve(env, std::max<int64_t>(nnz, 1)));
    const bool arrays = arrays_mode(pm);
    int64_t p = 0;
    for (int32_t i = 0; i < m; i++) {
        rows->start[i] = p;
        if (pm->row_len[i] <= 0) continue;
        const int64_t limit = p + pm->row_len[i];
        if (arrays) {
            const PresolveArrSpan s = presolve_arr_row_span(pm, i);
            for (int64_t k = s.begin; k < s.end; k++) {
                const int32_t j = pm->arr.row_col[k];
                if (j < 0 || pm->col_len[j] < 0) continue;
                if (p == limit) return ERR_INVALID_ARGUMENT;
                rows->col[p] = j;
                rows->val[p++] = pm->arr.row_val[k];
            }
        } else {
            for (const PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
                if (e->column < 0) continue;
                if (p == limit) return ERR_INVALID_ARGUMENT;
                rows->col[p] = e->column;
                rows->val[p++] = e->value;
            }
        }
        // The counts are authoritative; a row that disagrees is not ours
        // to rewrite.
        if (p != limit) return ERR_INVALID_ARGUMENT;
    }
    rows->start[m] = p;
    return 0;
}

// The cheap preconditions on sizes, objective, columns and rows.
bool shape_fits(const PresolveModel *pm) {
    const int32_t n = pm->num_cols, m = pm->num_rows;
    if (int64_t(n) != int64_t(m) + 1 || m < 2) return false;
    if (pm->pwl.num_cols > 0) return false;
    if (pm->qobj.diag != nullptr)
        for (int32_t j = 0; j < n; j++)
            if (pm->qobj.diag[j] != 0.0) return false;
    if (pm->qobj.count != nullptr)
        for (int32_t j = 0; j < n; j++)
            if (pm->qobj.count[j] > 0) return false;
    int32_t cols = 0, rows = 0;
    bool pair = false;
    for (int32_t j = 0; j < n; j++) {
        if (pm->col_len[j] <= 0) continue;
        if (pm->col_lb[j] > -CHAIN_FREE || pm->col_ub[j] < CHAIN_FREE) return false;
        cols++;
    }
    for (int32_t i = 0; i < m; i++) {
        if (pm->row_len[i] <= 0) continue;
        if (pm->row_sense[i] != '=' || std::fabs(pm->row_rhs[i]) > CHAIN_ZERO ||
            pm->row_len[i] < 2)
            return false;
        if (pm->row_len[i] == 2) pair = true;
        rows++;
    }
    return pair && cols == rows + 1;
}

// The chain itself: the base column, and per column its multiplier with
// expressed[j] set once it is known; per row the column it resolved
// (-1 unresolved).  The resolved rows in queue order in `order`.
struct Chain {
    int32_t base;
    int32_t first_row;
    EnvArray<double> mult;
    EnvArray<uint8_t> expressed;
    EnvArray<int32_t> count;     // per row: entries not yet expressed
    EnvArray<int32_t> resolved;  // per row: the column it gives, or -1
    EnvArray<int32_t> queue;
    EnvArray<int32_t> order;     // resolved rows, in the order they were resolved
    int32_t num_order;
};

// The live rows of each column (column-wise copy of the row copy).
struct ColRows {
    EnvArray<int64_t> start;
    EnvArray<int32_t> row;
};

int column_rows(const PresolveModel *pm, Env *env, const ChainRows *rows, ColRows *cr) {
    const int32_t n = pm->num_cols, m = pm->num_rows;
    const int64_t nnz = rows->start[m];
    KSM_TRY(cr->start.reserve_zeroed(env, int64_t(n) + 1));
    KSM_TRY(cr->row.reserve(env, std::max<int64_t>(nnz, 1)));
    for (int64_t p = 0; p < nnz; p++) cr->start[rows->col[p] + 1]++;
    for (int32_t j = 0; j < n; j++) cr->start[j + 1] += cr->start[j];
    EnvArray<int64_t> fill;
    KSM_TRY(fill.reserve(env, std::max(n, 1)));
    for (int32_t j = 0; j < n; j++) fill[j] = cr->start[j];
    for (int32_t i = 0; i < m; i++)
        for (int64_t p = rows->start[i]; p < rows->start[i + 1]; p++)
            cr->row[fill[rows->col[p]]++] = i;
    return 0;
}

// Column k becomes expressed: the counts of its other unresolved rows
// drop, and a row left with two unexpressed entries is queued.
void express(Chain *ch, const ColRows *cr, int32_t k, int32_t from_row, int32_t *queue_end) {
    ch->expressed[k] = 1;
    for (int64_t p = cr->start[k]; p < cr->start[k + 1]; p++) {
        const int32_t i = cr->row[p];
        if (i == from_row || ch->resolved[i] >= 0) continue;
        if (--ch->count[i] == 2) ch->queue[(*queue_end)++] = i;
    }
}

// Builds the chain; false when the rows do not form one (nothing changed).
bool build_chain(PresolveModel *pm, const ChainRows *rows, const ColRows *cr, Chain *ch) {
    const int32_t m = pm->num_rows;
    int32_t r0 = -1;
    for (int32_t i = 0; i < m && r0 < 0; i++)
        if (pm->row_len[i] == 2) r0 = i;
    if (r0 < 0) return false;
    const int64_t b = rows->start[r0];
    int32_t d = rows->col[b], f = rows->col[b + 1];
    double e = rows->val[b], g = rows->val[b + 1];
    if (std::fabs(e) < CHAIN_ZERO || std::fabs(g) < CHAIN_ZERO || d == f) return false;
    if (pm->col_len[d] < pm->col_len[f]) {
        std::swap(d, f);
        std::swap(e, g);
    }
    ch->base = d;
    ch->first_row = r0;
    ch->mult[d] = 1.0;
    ch->mult[f] = -e / g;
    ch->resolved[r0] = f;
    ch->order[ch->num_order++] = r0;

    int32_t queue_end = 0;
    for (int32_t i = 0; i < m; i++) {
        ch->resolved[i] = i == r0 ? f : -1;
        ch->count[i] = std::max(0, pm->row_len[i]);
    }
    for (int32_t i = 0; i < m; i++)
        if (i != r0 && ch->count[i] == 2) ch->queue[queue_end++] = i;
    express(ch, cr, f, r0, &queue_end);

    for (int32_t q = 0; q < queue_end; q++) {
        const int32_t i = ch->queue[q];
        if (ch->resolved[i] >= 0 || ch->count[i] != 2) continue;
        // s: the row's coefficient on d plus the expressed columns' parts.
        double s = 0.0, ak = 0.0;
        int32_t k = -1, others = 0;
        for (int64_t p = rows->start[i]; p < rows->start[i + 1]; p++) {
            const int32_t j = rows->col[p];
            if (j == d) {
                s += rows->val[p];
            } else if (ch->expressed[j]) {
                s += ch->mult[j] * rows->val[p];
            } else {
                k = j;
                ak = rows->val[p];
                others++;
            }
        }
        if (others != 1) continue;
        if (std::fabs(s) < CHAIN_ZERO || std::fabs(ak) < CHAIN_ZERO) return false;
        ch->mult[k] = -s / ak;
        ch->resolved[i] = k;
        ch->order[ch->num_order++] = i;
        express(ch, cr, k, i, &queue_end);
    }
    for (int32_t i = 0; i < m; i++)
        if (pm->row_len[i] > 0 && ch->resolved[i] < 0) return false;
    return true;
}

// Whether column j leaves with the chain: its roles and its type.
bool may_leave(const PresolveModel *pm, int32_t j) {
    if ((pm->col_flags[j] & ~CHAIN_ALLOWED_FLAGS) != 0) return false;
    return pm->col_type == nullptr || pm->col_type[j] == 'C';
}

// Every quadratic constraint rewritten with x_k = mu_k x_d (mu_d = 1);
// a column outside the chain keeps its terms.  In place: no part grows.
void rewrite_qconstrs(PresolveModel *pm, const Chain *ch) {
    const int32_t d = ch->base;
    auto in_chain = [&](int32_t j) { return j == d || ch->expressed[j] != 0; };
    auto mu = [&](int32_t j) { return j == d ? 1.0 : ch->mult[j]; };
    for (int32_t q = 0; q < pm->qc.count; q++) {
        double sq = 0.0, lin = 0.0;
        int32_t out = pm->qc.quad_begin[q];
        for (int32_t p = pm->qc.quad_begin[q]; p < pm->qc.quad_end[q]; p++) {
            const int32_t a = pm->qc.quad_col1[p], b = pm->qc.quad_col2[p];
            const double v = pm->qc.quad_val[p];
            if (in_chain(a) && in_chain(b)) {
                sq += v * mu(a) * mu(b);
                continue;
            }
            int32_t na = a, nb = b;
            double nv = v;
            if (in_chain(a)) {
                na = d;
                nv *= mu(a);
            } else if (in_chain(b)) {
                nb = d;
                nv *= mu(b);
            }
            pm->qc.quad_col1[out] = std::min(na, nb);
            pm->qc.quad_col2[out] = std::max(na, nb);
            pm->qc.quad_val[out++] = nv;
        }
        if (std::fabs(sq) > CHAIN_ZERO) {
            pm->qc.quad_col1[out] = d;
            pm->qc.quad_col2[out] = d;
            pm->qc.quad_val[out++] = sq;
        }
        int count = out - pm->qc.quad_begin[q];
        merge_sparse_triples(&count, pm->qc.quad_col1 + pm->qc.quad_begin[q],
                             pm->qc.quad_col2 + pm->qc.quad_begin[q],
                             pm->qc.quad_val + pm->qc.quad_begin[q], 0.0, nullptr);
        pm->qc.quad_end[q] = pm->qc.quad_begin[q] + count;

        int32_t lout = pm->qc.lin_begin[q];
        for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++) {
            const int32_t j = pm->qc.lin_col[p];
            if (in_chain(j)) {
                lin += pm->qc.lin_val[p] * mu(j);
                continue;
            }
            pm->qc.lin_col[lout] = j;
            pm->qc.lin_val[lout++] = pm->qc.lin_val[p];
        }
        if (std::fabs(lin) > CHAIN_ZERO) {
            pm->qc.lin_col[lout] = d;
            pm->qc.lin_val[lout++] = lin;
        }
        pm->qc.lin_end[q] = lout;
    }
    // The quadratic-constraint roles follow the terms.
    presolve_clear_qc_col_marks(pm, nullptr);
    presolve_mark_qc_cols(pm, nullptr);
}

// The matrix without the chain's rows: every entry of a removed row goes.
void remove_rows(PresolveModel *pm, const Chain *ch, int32_t nrows) {
    if (arrays_mode(pm)) {
        for (int32_t i = 0; i < nrows; i++) {
            if (ch->resolved[i] < 0) continue;
            const PresolveArrSpan s = presolve_arr_row_span(pm, i);
            for (int64_t k = s.begin; k < s.end; k++) pm->arr.row_col[k] = -1;
        }
        for (int32_t j = 0; j < pm->num_cols; j++) {
            if (j != ch->base && ch->expressed[j] == 0) continue;
            const PresolveArrSpan s = presolve_arr_col_span(pm, j);
            for (int64_t k = s.begin; k < s.end; k++) pm->arr.col_row[k] = -1;
        }
    } else {
        for (int32_t i = 0; i < nrows; i++) {
            if (ch->resolved[i] < 0) continue;
            for (PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
                if (e->column < 0) continue;
                e->column = -1;
                pm->num_nonzeros--;
            }
        }
    }
}

}  // namespace

int presolve_qcp_chain_substitution(PresolveModel *pm, Env *env) {
    if (pm == nullptr || env == nullptr) return ERR_NULL_ARGUMENT;
    // The records carry primal values only.
    if (reduction_log_primal_only(pm) == 0 || !shape_fits(pm)) return 0;
    const int32_t n = pm->num_cols, m = pm->num_rows;

    ChainRows rows;
    ColRows cr;
    Chain ch;
    ch.num_order = 0;
    const int copied = copy_rows(pm, env, &rows);
    // Counts that do not match the matrix: leave the model to the passes
    // that own it.
    if (copied == ERR_INVALID_ARGUMENT) return 0;
    KSM_TRY(copied);
    KSM_TRY(column_rows(pm, env, &rows, &cr));
    KSM_TRY(ch.mult.reserve_zeroed(env, n));
    KSM_TRY(ch.expressed.reserve_zeroed(env, n));
    KSM_TRY(ch.count.reserve(env, m));
    KSM_TRY(ch.resolved.reserve(env, m));
    KSM_TRY(ch.queue.reserve(env, m));
    KSM_TRY(ch.order.reserve(env, m));
    if (!build_chain(pm, &rows, &cr, &ch)) return 0;
    for (int32_t t = 0; t < ch.num_order; t++)
        if (!may_leave(pm, ch.resolved[ch.order[t]])) return 0;

    // The records first, all of them or none: x_k = m_k x_d.
    ReductionRecord *const records_before = pm->reductions.records;
    const int32_t cols_before = pm->counts.cols_removed;
    for (int32_t t = 0; t < ch.num_order; t++) {
        const int32_t k = ch.resolved[ch.order[t]];
        const int rc = reduction_log_subst_col_single_counted(env, pm, k, ch.base, ch.mult[k], 0.0);
        if (rc != 0) {
            pm->reductions.records = records_before;
            pm->counts.cols_removed = cols_before;
            return rc;
        }
    }

    const int32_t d = ch.base;
    rewrite_qconstrs(pm, &ch);
    remove_rows(pm, &ch, m);
    for (int32_t t = 0; t < ch.num_order; t++) {
        const int32_t r = ch.order[t];
        const int32_t k = ch.resolved[r];
        pm->col_obj[d] += pm->col_obj[k] * ch.mult[k];
        pm->col_obj[k] = 0.0;
        pm->col_len[k] = -3 - r;
        pm->col_flags[k] = 0;
        pm->row_len[r] = -3;
        pm->counts.rows_removed++;
        if (pm->worklist != nullptr) presolve_mark_row(pm->worklist, r);
    }
    pm->col_len[d] = 0;
    if (pm->worklist != nullptr) presolve_mark_col(pm->worklist, d);
    return 0;
}
