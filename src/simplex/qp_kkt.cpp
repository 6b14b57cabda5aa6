// The KKT model data of a quadratic program (qp_work.h, simplex_resolve.h).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "model/model.h"
#include "model/model_scaling.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "simplex/simplex_resolve.h"

namespace {

constexpr int64_t KKT_MAX_SIZE = 1000000000;

// Factor that puts row i of the stored program into '<' (or '=') form: a
// '>' row not already stored negated is negated here.
double row_sign(const ModelData *qp, int32_t i) {
    return model_row_le_sign(qp, i);
}

// Entries of -H (H the Hessian: each q_val on the diagonal, half of each
// off-diagonal q_val in both its rows) column by column, duplicates summed
// and zeros dropped, rows ascending.
struct HessianColumns {
    EnvArray<int64_t> beg;  // n + 1
    EnvArray<int32_t> row;
    EnvArray<double> val;
};

int hessian_columns(Env *env, const ModelData *qp, HessianColumns *h) {
    const int32_t n = qp->num_vars;
    const int32_t nq = qp->num_qnzs > 0 ? qp->num_qnzs : 0;
    KSM_TRY(h->beg.reserve_zeroed(env, int64_t(n) + 1));
    int64_t *beg = h->beg.data();
    // Raw entries: one per diagonal term, two per off-diagonal term.
    for (int32_t e = 0; e < nq; e++) {
        const int32_t r = qp->quad.q_row[e];
        const int32_t c = qp->quad.q_col[e];
        beg[c + 1] += 1;
        if (r != c) beg[r + 1] += 1;
    }
    for (int32_t j = 0; j < n; j++) beg[j + 1] += beg[j];
    const int64_t raw = beg[n];
    EnvArray<int64_t> fill;
    KSM_TRY(fill.reserve(env, n > 0 ? n : 1));
    KSM_TRY(h->row.reserve(env, raw > 0 ? raw : 1));
    KSM_TRY(h->val.reserve(env, raw > 0 ? raw : 1));
    int32_t *row = h->row.data();
    double *val = h->val.data();
    int64_t *next = fill.data();
    for (int32_t j = 0; j < n; j++) next[j] = beg[j];
    for (int32_t e = 0; e < nq; e++) {
        const int32_t r = qp->quad.q_row[e];
        const int32_t c = qp->quad.q_col[e];
        const double v = qp->quad.q_val[e];
        if (r == c) {
            row[next[c]] = r;
            val[next[c]++] = -v;
        } else {
            row[next[c]] = r;
            val[next[c]++] = -0.5 * v;
            row[next[r]] = c;
            val[next[r]++] = -0.5 * v;
        }
    }
    // Sort each column by row, sum duplicates, drop zeros; compact in place.
    int64_t out = 0;
    EnvArray<int64_t> order;
    int64_t longest = 0;
    for (int32_t j = 0; j < n; j++) longest = std::max(longest, beg[j + 1] - beg[j]);
    KSM_TRY(order.reserve(env, longest > 0 ? longest : 1));
    int64_t *ord = order.data();
    EnvArray<int32_t> rows_tmp;
    EnvArray<double> vals_tmp;
    KSM_TRY(rows_tmp.reserve(env, longest > 0 ? longest : 1));
    KSM_TRY(vals_tmp.reserve(env, longest > 0 ? longest : 1));
    int64_t start = 0;
    for (int32_t j = 0; j < n; j++) {
        const int64_t end = beg[j + 1];
        const int64_t len = end - start;
        for (int64_t k = 0; k < len; k++) {
            ord[k] = start + k;
            rows_tmp[k] = row[start + k];
            vals_tmp[k] = val[start + k];
        }
        // Stable by position among equal rows: sums come out the same on
        // every run.
        std::stable_sort(ord, ord + len, [&](int64_t a, int64_t b) { return row[a] < row[b]; });
        beg[j] = out;
        int64_t k = 0;
        while (k < len) {
            const int32_t r = rows_tmp[ord[k] - start];
            double sum = 0.0;
            while (k < len && rows_tmp[ord[k] - start] == r) sum += vals_tmp[ord[k++] - start];
            if (sum != 0.0) {
                row[out] = r;
                val[out++] = sum;
            }
        }
        start = end;
    }
    beg[n] = out;
    return 0;
}

// Allocates the arrays of the KKT data: 2N column-sized entries (columns
// then slacks), N rows, nnz entries.  0 or 10001.
int kkt_alloc(Env *env, ModelData *kkt, int32_t N, int64_t nnz) {
    const size_t cols = size_t(2) * size_t(N);
    int rc = 0;
    kkt->lin.obj = env_calloc_array<double>(env, cols, &rc);
    kkt->lin.lb = env_calloc_array<double>(env, cols, &rc);
    kkt->lin.ub = env_calloc_array<double>(env, cols, &rc);
    kkt->lin.vtype = env_calloc_array<char>(env, cols, &rc);
    kkt->lin.inf_flags = env_calloc_array<uint8_t>(env, cols, &rc);
    kkt->matrix.col_beg = env_calloc_array<int64_t>(env, cols + 1, &rc);
    kkt->matrix.col_len = env_calloc_array<int32_t>(env, cols, &rc);
    kkt->matrix.row_ind = env_calloc_array<int32_t>(env, size_t(nnz > 0 ? nnz : 1), &rc);
    kkt->matrix.coef = env_calloc_array<double>(env, size_t(nnz > 0 ? nnz : 1), &rc);
    kkt->lin.rhs = env_calloc_array<double>(env, size_t(N > 0 ? N : 1), &rc);
    kkt->lin.sense = env_calloc_array<char>(env, size_t(N > 0 ? N : 1), &rc);
    return rc;
}

// The factor the KKT data carry the program's objective by: 1 for an
// objective whose largest cost or quadratic coefficient is at least 1 (or
// that is zero), else the largest power of two that brings it to 1 or less
// (at most 2^100).  The QP simplex measures the dual side (d and y)
// against the same tolerances as the primal side; on an objective scaled
// down those tolerances would be large against every reduced cost, and a
// point well off the optimum would pass as optimal.
double objective_factor(const ModelData *qp) {
    double big = 0.0;
    for (int32_t j = 0; j < qp->num_vars; j++) big = std::max(big, std::fabs(qp->lin.obj[j]));
    for (int64_t e = 0; e < int64_t(std::max(qp->num_qnzs, 0)); e++)
        big = std::max(big, std::fabs(qp->quad.q_val[e]));
    if (!(big > 0.0) || big >= 1.0) return 1.0;
    return std::min(scale_pow2down(1.0 / big), 0x1p100);
}

uint8_t inf_bits(double lb, double ub, double inf) {
    return uint8_t((lb <= -inf ? 1 : 0) | (ub >= inf ? 2 : 0));
}

int kkt_fill(Env *env, const ModelData *qp, double inf, ModelData *kkt) {
    const int32_t n = qp->num_vars;
    const int32_t m = qp->num_constrs;
    const int64_t N64 = int64_t(n) + m;
    if (n < 0 || m < 0 || N64 > KKT_MAX_SIZE) return ERR_OUT_OF_MEMORY;
    const int32_t N = int32_t(N64);

    HessianColumns h;
    KSM_TRY(hessian_columns(env, qp, &h));
    const int64_t *hbeg = h.beg.data();

    // Entries of each row of A, for the y columns.
    EnvArray<int64_t> row_count;
    KSM_TRY(row_count.reserve_zeroed(env, int64_t(m) + 1));
    int64_t *rcount = row_count.data();
    int64_t annz = 0;
    for (int32_t j = 0; j < n; j++) {
        const int64_t b = qp->matrix.col_beg[j];
        for (int64_t p = b; p < b + qp->matrix.col_len[j]; p++) rcount[qp->matrix.row_ind[p] + 1]++;
        annz += qp->matrix.col_len[j];
    }
    const int64_t nnz = hbeg[n] + 2 * annz;

    KSM_TRY(kkt_alloc(env, kkt, N, nnz));
    kkt->num_vars = N;
    kkt->num_constrs = N;
    kkt->num_nzs = nnz;
    kkt->cap.cols = 2 * N;
    kkt->cap.rows = N;
    kkt->cap.nzs = nnz;
    kkt->model_sense = qp->model_sense == -1 ? -1 : 1;
    kkt->rows_negated = -1;  // every row is in '<' or '=' form
    kkt->lin.obj_con = qp->lin.obj_con;
    const double w = objective_factor(qp);
    kkt->scaling.obj_scale = w;

    int64_t *beg = kkt->matrix.col_beg;
    int32_t *len = kkt->matrix.col_len;
    int32_t *ind = kkt->matrix.row_ind;
    double *val = kkt->matrix.coef;

    // x columns: -H in the stationarity rows, A in the program rows.
    int64_t pos = 0;
    for (int32_t j = 0; j < n; j++) {
        beg[j] = pos;
        for (int64_t p = hbeg[j]; p < hbeg[j + 1]; p++) {
            ind[pos] = h.row[p];
            val[pos++] = w * h.val[p];
        }
        const int64_t b = qp->matrix.col_beg[j];
        for (int64_t p = b; p < b + qp->matrix.col_len[j]; p++) {
            const int32_t i = qp->matrix.row_ind[p];
            ind[pos] = n + i;
            val[pos++] = row_sign(qp, i) * qp->matrix.coef[p];
        }
        len[j] = int32_t(pos - beg[j]);
    }
    // y columns: row k of A in the stationarity rows, in column order.
    for (int32_t k = 0; k < m; k++) rcount[k + 1] += rcount[k];
    for (int32_t k = 0; k < m; k++) {
        beg[n + k] = pos + rcount[k];
        len[n + k] = int32_t(rcount[k + 1] - rcount[k]);
    }
    {
        EnvArray<int64_t> next;
        KSM_TRY(next.reserve(env, m > 0 ? m : 1));
        for (int32_t k = 0; k < m; k++) next[k] = beg[n + k];
        for (int32_t j = 0; j < n; j++) {
            const int64_t b = qp->matrix.col_beg[j];
            for (int64_t p = b; p < b + qp->matrix.col_len[j]; p++) {
                const int32_t i = qp->matrix.row_ind[p];
                const int64_t q = next[i]++;
                ind[q] = j;
                val[q] = row_sign(qp, i) * qp->matrix.coef[p];
            }
        }
    }
    for (int32_t r = N; r < 2 * N; r++) beg[r] = nnz;  // the slacks have no column
    beg[2 * N] = nnz;

    // Bounds and types of the columns; the slacks' bounds: d free, s from
    // the row's sense (the workspace load writes them again).
    for (int32_t j = 0; j < n; j++) {
        kkt->lin.lb[j] = qp->lin.lb[j];
        kkt->lin.ub[j] = qp->lin.ub[j];
    }
    for (int32_t k = 0; k < m; k++) {
        const bool eq = qp->lin.sense[k] == '=';
        kkt->lin.lb[n + k] = -inf;
        kkt->lin.ub[n + k] = eq ? inf : 0.0;
    }
    for (int32_t i = 0; i < n; i++) {
        kkt->lin.lb[N + i] = -inf;
        kkt->lin.ub[N + i] = inf;
    }
    for (int32_t k = 0; k < m; k++) {
        const bool eq = qp->lin.sense[k] == '=';
        kkt->lin.lb[N + n + k] = 0.0;
        kkt->lin.ub[N + n + k] = eq ? 0.0 : inf;
    }
    for (int32_t j = 0; j < 2 * N; j++) {
        kkt->lin.vtype[j] = 'C';
        kkt->lin.inf_flags[j] = inf_bits(kkt->lin.lb[j], kkt->lin.ub[j], inf);
    }
    // Rows: stationarity (rhs c, '='), then the program's rows.
    for (int32_t i = 0; i < n; i++) {
        kkt->lin.rhs[i] = w * qp->lin.obj[i];
        kkt->lin.sense[i] = '=';
    }
    for (int32_t k = 0; k < m; k++) {
        kkt->lin.rhs[n + k] = row_sign(qp, k) * qp->lin.rhs[k];
        kkt->lin.sense[n + k] = qp->lin.sense[k] == '=' ? '=' : '<';
    }
    return 0;
}

}  // namespace

int qp_kkt_build(Env *env, const ModelData *qp, double inf_bound, ModelData **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (qp == nullptr) return ERR_NULL_ARGUMENT;
    if (int64_t(qp->num_vars) + qp->num_constrs > KKT_MAX_SIZE) return ERR_OUT_OF_MEMORY;
    ModelData *kkt = nullptr;
    KSM_TRY(model_data_new(env, &kkt));
    const int rc = kkt_fill(env, qp, inf_bound, kkt);
    if (rc != 0) {
        model_data_free(env, &kkt);
        return rc;
    }
    *out = kkt;
    return 0;
}
