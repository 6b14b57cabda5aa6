// Kernels shared by the factor solves (FTRAN, BTRAN and the paired FTRAN):
// the scratch arrays a solve runs on, the heap over a downward-read array,
// the line update and the solve with L by levels that both directions use,
// and the stage kernels of FTRAN that the paired solve reuses.
//
// Every kernel reads a vector in position space and writes its result into
// a second vector; both buffers hold m entries.  Kernels add their
// operation estimate to *ops; the caller charges the counter once.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "simplex/basis_factor.h"

// The three scratch arrays of a solve: the factor's own, or a caller's for
// factor_ftran_scratch.  All zero between calls.
template <typename Real>
struct LuScratch {
    Real *dense;    // m values
    int32_t *mark;  // m flags / counters
    int32_t *list;  // at least 2m + 1 entries
};

template <typename Real>
inline LuScratch<Real> lu_factor_scratch(BasisFactorT<Real> *f) {
    return LuScratch<Real>{f->dense_work, f->mark, f->work_list};
}

// dst[k] = src[perm[k]] for k < m.  The extended build moves each 16-byte
// slot as it is (the same value), which spares every entry the round
// trip through the x87 registers that an assignment of long double takes.
template <typename Real>
inline void lu_gather(int32_t m, const int32_t *perm, const Real *src, Real *dst) {
    if constexpr (std::is_same_v<Real, double>) {
        for (int32_t k = 0; k < m; k++) dst[k] = src[perm[k]];
    } else {
        for (int32_t k = 0; k < m; k++) std::memcpy(dst + k, src + perm[k], sizeof(Real));
    }
}

template <typename Real>
inline Real lu_abs(Real v) {
    return v < 0 ? -v : v;
}

// Heaps over an array read downward from a base: element i lives at
// base[-i].  Max-heaps keep each parent at least as large as its children,
// min-heaps at most as large.
template <bool Max>
inline bool lu_heap_before(int32_t a, int32_t b) {
    return Max ? a > b : a < b;
}

template <bool Max>
inline void lu_heap_sift_down(int32_t *base, int32_t n, int32_t i) {
    int32_t v = base[-i];
    for (;;) {
        int32_t c = 2 * i + 1;
        if (c >= n) break;
        if (c + 1 < n && lu_heap_before<Max>(base[-(c + 1)], base[-c])) c++;
        if (!lu_heap_before<Max>(base[-c], v)) break;
        base[-i] = base[-c];
        i = c;
    }
    base[-i] = v;
}

template <bool Max>
inline void lu_heap_sift_up(int32_t *base, int32_t i) {
    int32_t v = base[-i];
    while (i > 0) {
        int32_t p = (i - 1) / 2;
        if (!lu_heap_before<Max>(v, base[-p])) break;
        base[-i] = base[-p];
        i = p;
    }
    base[-i] = v;
}

// Builds a heap of n entries in place: sift down from the last parent, then
// sift up the last element when n is even.
template <bool Max>
inline void lu_heap_build(int32_t *base, int32_t n) {
    for (int32_t i = n / 2 - 1; i >= 0; i--) lu_heap_sift_down<Max>(base, n, i);
    if (n > 1 && n % 2 == 0) lu_heap_sift_up<Max>(base, n - 1);
}

template <bool Max>
inline void lu_heap_push(int32_t *base, int32_t *n, int32_t v) {
    base[-*n] = v;
    lu_heap_sift_up<Max>(base, *n);
    (*n)++;
}

template <bool Max>
inline int32_t lu_heap_pop(int32_t *base, int32_t *n) {
    int32_t top = base[0];
    (*n)--;
    if (*n > 0) {
        base[0] = base[-*n];
        lu_heap_sift_down<Max>(base, *n, 0);
    }
    return top;
}

// Appends entry (p, v) to the packed vector dst, which holds *c entries.
template <typename Real>
inline void lu_emit(SparseVectorT<Real> *dst, int32_t *c, int32_t p, Real v) {
    dst->idx[*c] = p;
    dst->val[*c] = v;
    (*c)++;
}

// Subtracts v times the entries [from, to) of a factor line (indices idx,
// values val) from x.
template <typename Real>
inline void lu_line_subtract(const int32_t *idx, const Real *val, int64_t from, int64_t to,
                             Real v, Real *x) {
    int64_t j = from;
    for (; j + 4 <= to; j += 4) {
        x[idx[j]] -= val[j] * v;
        x[idx[j + 1]] -= val[j + 1] * v;
        x[idx[j + 2]] -= val[j + 2] * v;
        x[idx[j + 3]] -= val[j + 3] * v;
    }
    for (; j < to; j++) x[idx[j]] -= val[j] * v;
}

// L in one direction for the solve by levels: the columns of L for FTRAN,
// its rows for BTRAN, with the level of every position.
template <typename Real>
struct LuLevelLines {
    const int32_t *level;        // per position
    const int32_t *level_start;  // per level: its first bucket slot
    int32_t levels;              // the highest level
    const int64_t *start;        // per position: its line, entries start[p] .. start[p + 1]
    const int32_t *idx;
    const Real *val;
};

// The sparse solve with L by levels: the input's positions go into the
// buckets of their levels, and level by level, from the lowest one reached,
// every position whose value is at least tol is emitted into dst (*c
// entries) and spread along its line, which buckets the positions it
// reaches.  The list area of sc holds the buckets and, after m entries, the
// level counters; it is shared with the factorization's work arrays, so the
// counters are cleared here rather than trusted.  Leaves the scratch zero.
template <typename Real>
void lu_level_solve(const LuLevelLines<Real> &L, LuScratch<Real> sc, int32_t m, double tol,
                    const SparseVectorT<Real> *src, SparseVectorT<Real> *dst, int32_t *c) {
    const int32_t *level = L.level;
    const int32_t *lstart = L.level_start;
    Real *x = sc.dense;
    int32_t *mark = sc.mark;
    int32_t *bucket = sc.list;
    int32_t *fill = sc.list + m;
    int32_t pending = 0, lowest = L.levels + 1;
    std::fill(fill, fill + L.levels + 1, 0);
    for (int32_t k = 0; k < src->count; k++) {
        int32_t p = src->idx[k];
        int32_t lv = level[p];
        x[p] = src->val[k];
        mark[p] = 1;
        bucket[lstart[lv] + fill[lv]++] = p;
        pending++;
        lowest = std::min(lowest, lv);
    }
    for (int32_t lv = lowest; pending > 0 && lv <= L.levels; lv++) {
        for (int32_t b = 0; b < fill[lv]; b++) {
            int32_t p = bucket[lstart[lv] + b];
            bucket[lstart[lv] + b] = 0;
            pending--;
            mark[p] = 0;
            Real v = x[p];
            x[p] = 0;
            if (lu_abs(v) < tol) continue;
            lu_emit(dst, c, p, v);
            for (int64_t j = L.start[p]; j < L.start[p + 1]; j++) {
                int32_t q = L.idx[j];
                if (!mark[q]) {
                    mark[q] = 1;
                    int32_t lq = level[q];
                    bucket[lstart[lq] + fill[lq]++] = q;
                    pending++;
                }
                x[q] -= L.val[j] * v;
            }
        }
        fill[lv] = 0;
    }
}

// Makes v dense in its own buffer: a packed v is scattered through the
// other vector's buffer (zeroed first), and the buffers are exchanged.
// Adds m + 2 nnz operations for a scatter when ops is given.
template <typename Real>
void lu_make_dense(int32_t m, SparseVectorT<Real> *v, SparseVectorT<Real> *other, double *ops);

// Stage kernels of FTRAN (lu_ftran.cpp).  Each reads `src` and leaves the
// result in `dst` (src's contents are undefined afterwards).
template <typename Real>
void lu_ftran_l_dense(BasisFactorT<Real> *f, SparseVectorT<Real> *src, SparseVectorT<Real> *dst,
                      double *ops);
template <typename Real>
void lu_ftran_l_sparse(BasisFactorT<Real> *f, LuScratch<Real> sc, SparseVectorT<Real> *src,
                       SparseVectorT<Real> *dst, double *ops);
// The L stage with its kernel choice; `levels_test` 0 skips the level test
// (the paired FTRAN's second vector).
template <typename Real>
void lu_ftran_l_stage(BasisFactorT<Real> *f, LuScratch<Real> sc, SparseVectorT<Real> *src,
                      SparseVectorT<Real> *dst, int levels_test, double *ops);
// The eta stage with its kernel choice; the current vector ends in `src`
// when there are no etas, else in `dst`.  Returns 1 when the result is in
// dst.
template <typename Real>
int lu_ftran_eta_stage(BasisFactorT<Real> *f, LuScratch<Real> sc, SparseVectorT<Real> *src,
                       SparseVectorT<Real> *dst, double *ops);
// 1 when the U stage takes its dense kernel for a vector of nnz entries.
template <typename Real>
int lu_ftran_u_is_dense(const BasisFactorT<Real> *f, int32_t nnz);
template <typename Real>
void lu_ftran_u_stage(BasisFactorT<Real> *f, LuScratch<Real> sc, SparseVectorT<Real> *src,
                      SparseVectorT<Real> *dst, double *ops);
// Partial U: x at the listed positions into out->val[i]; src is the vector
// after L and the etas (possibly exchanged with out on the way).
template <typename Real>
void lu_ftran_u_partial(BasisFactorT<Real> *f, LuScratch<Real> sc, SparseVectorT<Real> *src,
                        SparseVectorT<Real> *out, int32_t count, const int32_t *positions,
                        double *ops, int32_t *processed);
// Stores the current vector times mult into a spike list (cleared first by
// the caller).
template <typename Real>
void lu_spike_store(int32_t m, double tol, const SparseVectorT<Real> *v, SpikeListT<Real> *spike,
                    Real mult);
template <typename Real>
void lu_spike_clear(SpikeListT<Real> *spike);

// ---------------------------------------------------------------------------
// Dense phases of the factorization (lu_dense.cpp).

// Factorizes the row-major d x d block in place with row interchanges (L
// multipliers below the diagonal, U above, pivots on it), applying the
// interchanges to row_order and the column exchanges to col_order.  Columns
// whose largest candidate is below t are rejected to the end.  Returns the
// number of rejected columns, or -1 when the blocked variant (blocked != 0
// and d > 3) meets such a column.
template <typename Real>
int32_t dense_lu(int32_t d, Real *a, int32_t *row_order, int32_t *col_order, double t,
                 int blocked);
// The dense LU of the remaining nucleus: every remaining step; 0 or -1
// when the fact space lacks room.
template <typename Real>
int lu_dense_factor_block(LuState<Real> *st);
// Index-list upkeep of the dense-array phase: drop from the row list of
// dense column `col` (list counts in counts[], values row-major with k
// columns) every row whose value is exactly 0; the first variant also
// returns the largest magnitude kept.
template <typename Real>
Real dense_col_compact_max(int32_t col, int32_t *counts, int32_t *list, const Real *values,
                           int32_t k);
template <typename Real>
void dense_col_compact(int32_t col, int32_t *counts, int32_t *list, const Real *values, int32_t k);
