// Pivot-row kernels: rho^T [A_N I] over the row-wise copy of the nonbasic
// columns, contiguous or one slice at a time, the slack segment, and the
// subtraction of rho^T [A_N I] from a dense vector.
#include "simplex/pivot_row.h"

#include <cassert>
#include <cmath>

#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/extended_real.h"

namespace {

// Writes slice s of the pivot row.  Output entries go to out_idx/out_val
// from position `start`; the dense path uses out_val over the slice's own
// column range [slice_first[s], slice_first[s+1]) as its accumulator,
// which lies at or after `start`, so the gathering pass compacts in place.
// Returns the number of entries written and adds the work estimate to
// *work.
template <typename Real>
int32_t pivot_row_slice_kernel(const RowwiseMatrix *rowwise, int32_t s, int32_t start, double tol,
                               int dense, Real f, const SparseVectorT<Real> *rho, int32_t *out_idx,
                               Real *out_val, Real *scatter, double *work) {
    const int32_t first_col = rowwise->slice_first[s];
    const int32_t end_col = rowwise->slice_first[s + 1];
    const int32_t k = rho->count;
    // A negative count, the mark of a vector not in sparse form, is treated like an empty rho.
    // Neither case adds to *work.
    if (first_col >= end_col || k <= 0) return 0;  // empty slice or empty rho

    // Segments are stored slice by slice, so row i of slice s has index s * rows + i: with 1000
    // rows, row 7 of slice 2 is segment 2007. The product is formed in 64 bits because slices
    // times rows may exceed int32_t.
    const int64_t base = static_cast<int64_t>(s) * rowwise->rows;
    const int64_t *seg_start = rowwise->seg_start;
    const int32_t *seg_count = rowwise->seg_count;
    const int32_t *entry_col = rowwise->entry_col;
    const double *entry_val = rowwise->entry_val;
    const int32_t *row_explicit = rowwise->row_explicit;
    const double *row_magnitude = rowwise->row_magnitude;
    const int32_t *rho_idx = rho->idx;
    const Real *rho_val = rho->val;
    int32_t c = start;

    if (k == 1) {
        // Single entry: the row's segment scaled by y; below |y| = 1 small
        // products are dropped.
        const int32_t r = rho_idx[0];
        const Real y = rho_val[0];
        const Real yf = y * f;
        const int64_t b = seg_start[base + r];
        const int32_t count = seg_count[base + r];
        // The first row_explicit entries of a segment have their own value in entry_val. The
        // entries after them share row_magnitude and keep only a sign, held as the sign of
        // entry_col. Without row_explicit the whole segment is explicit and the second loop is
        // empty.
        const int64_t explicit_end = b + (row_explicit != nullptr ? row_explicit[r] : count);
        const int64_t end = b + count;
        const Real implicit_val = row_magnitude != nullptr ? row_magnitude[r] * yf : Real(0);
        // With |y| >= 1 no product is smaller than its matrix entry, so the test against tol is
        // skipped and the output has exactly count entries. A tiny matrix entry can therefore come
        // out at or below tol on this branch.
        if (std::abs(y) >= 1) {
            for (int64_t p = b; p < explicit_end; p++) {
                out_idx[c] = entry_col[p];
                out_val[c] = entry_val[p] * yf;
                c++;
            }
            for (int64_t p = explicit_end; p < end; p++) {
                // A negative entry_col stands for minus the row's magnitude, and the mask removes
                // that flag to give the column. With magnitude 2, y = -3 and f = 1, implicit_val
                // is -6, so a flagged entry yields 6 and an unflagged one -6.
                out_idx[c] = entry_col[p] & ROWWISE_COL_MASK;
                out_val[c] = entry_col[p] < 0 ? -implicit_val : implicit_val;
                c++;
            }
            *work += 5.0 + 4.0 * count;
        } else {
            for (int64_t p = b; p < explicit_end; p++) {
                const Real v = entry_val[p] * yf;
                if (std::abs(v) > tol) {
                    out_idx[c] = entry_col[p];
                    out_val[c] = v;
                    c++;
                }
            }
            // The implicit entries differ only in sign, so one test keeps or drops them all.
            if (std::abs(implicit_val) > tol) {
                for (int64_t p = explicit_end; p < end; p++) {
                    out_idx[c] = entry_col[p] & ROWWISE_COL_MASK;
                    out_val[c] = entry_col[p] < 0 ? -implicit_val : implicit_val;
                    c++;
                }
            }
            *work += 5.0 + 5.0 * count;
        }
        return c - start;
    }

    // The in-place scheme needs start <= first_col. Clearing the slice's range then leaves the
    // output of earlier slices alone, since that lies before start.
    if (dense) {
        // Dense accumulator over the slice's columns, gathered in column
        // order.
        for (int32_t j = first_col; j < end_col; j++) out_val[j] = Real(0);
        // The sums are built without f, which is applied once per column in the gather. As f is 1
        // or -1, testing the unscaled sum against tol gives the same answer as testing the scaled
        // one.
        for (int32_t q = 0; q < k; q++) {
            const int32_t i = rho_idx[q];
            const Real y = rho_val[q];
            const int64_t b = seg_start[base + i];
            const int64_t end = b + seg_count[base + i];
            const int64_t explicit_end = row_explicit != nullptr ? b + row_explicit[i] : end;
            for (int64_t p = b; p < explicit_end; p++) out_val[entry_col[p]] += y * entry_val[p];
            if (explicit_end < end) {
                // All implicit entries of the row add or subtract this one product, so no
                // multiplication is needed per entry. row_magnitude must be present whenever
                // row_explicit leaves entries in the tail.
                const Real my = y * row_magnitude[i];
                for (int64_t p = explicit_end; p < end; p++) {
                    const int32_t j = entry_col[p];
                    if (j < 0)
                        out_val[j & ROWWISE_COL_MASK] -= my;
                    else
                        out_val[j] += my;
                }
            }
        }
        // The gather writes every column to the next free slot, which
        // advances only for a kept value: no branch per column, whose
        // outcome would follow no pattern.  The slot never passes the
        // column being read, so the compaction stays in place.
        for (int32_t j = first_col; j < end_col; j++) {
            // v has to be read before the writes, because slot c may be column j itself. With
            // start and first_col both 4 and sums 0, 3, 0, 5, column 5 lands in slot 4 and column
            // 7 in slot 5, and the slice returns 2.
            const Real v = out_val[j];
            out_idx[c] = j;
            out_val[c] = f * v;
            // The comparison is strict, so a sum equal to tol is dropped, and with tol = 0 so is
            // an exact cancellation. A dropped column's index and value stay in the slot until
            // overwritten, so slots past the returned count hold no result.
            c += std::abs(v) > tol ? 1 : 0;
        }
        *work += 2.5 * (end_col - first_col) + 2.0 * static_cast<double>(rowwise->slice_load[s]) +
                 3.0 * k;
        return c - start;
    }

    // Sparse path: scatter with the 1e-200 marker for first touches, then
    // gather and restore the marker.
    assert(scatter != nullptr && "pivot row: the sparse path needs the workspace's scatter array");
    // A nonzero marker separates an untouched column from one whose contributions cancelled.
    // Adding 2 absorbs the 1e-200, and adding -2 then leaves 0, which differs from the marker, so
    // a third contribution does not list the column again.
    const Real mark = pivot_row_scatter_mark<Real>();
    // out_idx doubles as the list of touched columns, growing from c to t, before the gather
    // compacts it over itself.
    int32_t t = c;
    for (int32_t q = 0; q < k; q++) {
        const int32_t i = rho_idx[q];
        const Real y = rho_val[q];
        const int64_t b = seg_start[base + i];
        const int64_t end = b + seg_count[base + i];
        const int64_t explicit_end = row_explicit != nullptr ? b + row_explicit[i] : end;
        for (int64_t p = b; p < explicit_end; p++) {
            const int32_t j = entry_col[p];
            // The test must come before the addition, which normally destroys the marker.
            if (scatter[j] == mark) out_idx[t++] = j;
            scatter[j] += y * entry_val[p];
        }
        if (explicit_end < end) {
            const Real my = y * row_magnitude[i];
            for (int64_t p = explicit_end; p < end; p++) {
                const int32_t j = entry_col[p] & ROWWISE_COL_MASK;
                if (scatter[j] == mark) out_idx[t++] = j;
                if (entry_col[p] < 0)
                    scatter[j] -= my;
                else
                    scatter[j] += my;
            }
        }
    }
    // Taken before the gather, which advances c and would lose the length of the list.
    const int32_t touched = t - c;
    // Gathered without a branch per column, as in the dense path (the slot
    // never passes the list entry being read).
    for (int32_t q = c; q < t; q++) {
        // The column is read before slot c is written, since c and q are equal until the first
        // drop.
        const int32_t j = out_idx[q];
        const Real v = scatter[j];
        out_idx[c] = j;
        out_val[c] = f * v;
        c += std::abs(v) > tol ? 1 : 0;
        // The marker goes back for dropped columns too. A leftover sum would keep the column off
        // the next call's list and leak into later values.
        scatter[j] = mark;
    }
    *work += 3.5 * static_cast<double>(rowwise->slice_load[s]) + 6.0 * k + 3.0 * touched;
    return c - start;
}

// Writes the slack part (n + i, f * rho_i) from position `start`; returns
// the work.  While the dual rests variables at artificial bounds, slack
// entries at their upper bound carry the copy's negative sign too.
template <typename Real>
double pivot_row_slack_kernel(const RowwiseMatrix *rowwise, const SimplexWork *work, Real f,
                              const SparseVectorT<Real> *rho, int32_t *out_idx, Real *out_val,
                              int32_t start) {
    const int32_t n = work->lp.num_cols;
    const int32_t k = rho->count > 0 ? rho->count : 0;
    for (int32_t q = 0; q < k; q++) {
        // No tolerance is applied to slacks, so exactly k entries are written. The callers rely on
        // this, as they take the slack length from rho->count and not from this function, which
        // returns work.
        out_idx[start + q] = n + rho->idx[q];
        out_val[start + q] = f * rho->val[q];
    }
    double ops = 5.5 * k;
    // This flip comes on top of f: rho_i = 0.5 with f = -1 is first stored as -0.5 and then
    // becomes 0.5 if the slack is at its upper bound. It reads the indices n + i stored by the
    // loop above, so it has to run second.
    if (work->pricing.dual_infeas_count != 0 && rowwise->sign == -1.0) {
        for (int32_t q = 0; q < k; q++)
            if (work->basis.status[out_idx[start + q]] == NONBASIC_AT_UPPER)
                out_val[start + q] = -out_val[start + q];
        ops += 4.0 * k;
    }
    return ops;
}

}  // namespace

// All four allocations are tried before a single check, so one cleanup covers every partial
// failure, and *handle is written only on success. Neither segments nor the vector's count is set
// here, which relies on env_calloc returning zeroed memory.
template <typename Real>
int pivot_row_slices_create(Env *env, PivotRowSlicesT<Real> **handle, int32_t capacity) {
    if (handle == nullptr) return ERR_NULL_ARGUMENT;
    if (capacity < 1) capacity = 1;
    auto *rows =
        static_cast<PivotRowSlicesT<Real> *>(env_calloc(env, 1, sizeof(PivotRowSlicesT<Real>)));
    auto *vec = static_cast<SparseVectorT<Real> *>(env_calloc(env, 1, sizeof(SparseVectorT<Real>)));
    int32_t *idx = static_cast<int32_t *>(env_malloc(env, capacity * sizeof(int32_t)));
    Real *val = static_cast<Real *>(env_malloc(env, capacity * sizeof(Real)));
    if (rows == nullptr || vec == nullptr || idx == nullptr || val == nullptr) {
        env_free(env, rows);
        env_free(env, vec);
        env_free(env, idx);
        env_free(env, val);
        return ERR_OUT_OF_MEMORY;
    }
    vec->idx = idx;
    vec->val = val;
    rows->vec = vec;
    *handle = rows;
    return 0;
}

// Memory is released from the inside out, because the array pointers live in the vector and the
// vector pointer in the record. Clearing *handle makes a second call return at once.
template <typename Real>
void pivot_row_slices_free(Env *env, PivotRowSlicesT<Real> **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    PivotRowSlicesT<Real> *rows = *handle;
    if (rows->vec != nullptr) {
        env_free(env, rows->vec->idx);
        env_free(env, rows->vec->val);
        env_free(env, rows->vec);
    }
    env_free(env, rows);
    *handle = nullptr;
}

// c is both the running count and the start of the next slice. A slice yields no more entries than
// it has columns, so c stays at or before the next slice's first column, as the dense path
// requires. With 5 structural entries and 3 in rho, the slacks take positions 5 to 7 and
// out->count is 8.
template <typename Real>
void pivot_row_compute(const RowwiseMatrix *rowwise, SimplexWork *work, double tol, int dense,
                       int negate, const SparseVectorT<Real> *rho, SparseVectorT<Real> *out,
                       int32_t *structural_count, WorkCounter *counter) {
    assert(rho->count >= 0 && "pivot_row_compute: rho must be in sparse form");
    const Real f = negate ? Real(-1) : Real(1);
    // The scatter array is shared by all slices in turn, which works because each slice leaves it
    // at the marker value.
    Real *scatter = simplex_arrays<Real>(work)->scatter_work;
    double ops = 0.0;
    int32_t c = 0;
    for (int32_t s = 0; s < rowwise->slices; s++)
        c += pivot_row_slice_kernel<Real>(rowwise, s, c, tol, dense, f, rho, out->idx, out->val,
                                          scatter, &ops);
    if (structural_count != nullptr) *structural_count = c;
    ops += pivot_row_slack_kernel<Real>(rowwise, work, f, rho, out->idx, out->val, c);
    out->count = c + (rho->count > 0 ? rho->count : 0);
    work_counter_charge(counter, ops);
}

// The slice starts at its own first column, which leaves gaps between segments: 12 entries from a
// slice starting at column 100 occupy positions 100 to 111, recorded as (100, 12). An empty result
// still records length 0, replacing any older one. rows->segments and the vector's count are not
// updated here.
template <typename Real>
int32_t pivot_row_compute_slice(const RowwiseMatrix *rowwise, int32_t slice, int32_t segment,
                                double tol, int dense, int negate, const SparseVectorT<Real> *rho,
                                PivotRowSlicesT<Real> *rows, Real *scatter_work, double *work_acc) {
    const Real f = negate ? Real(-1) : Real(1);
    const int32_t first = rowwise->slice_first[slice];
    const int32_t written =
        pivot_row_slice_kernel<Real>(rowwise, slice, first, tol, dense, f, rho, rows->vec->idx,
                                     rows->vec->val, scatter_work, work_acc);
    rows->segment_first[segment] = first;
    rows->segment_len[segment] = written;
    return written;
}

// Starting at n keeps the slacks clear of every structural segment, so this does not depend on how
// many entries the slices wrote. As with the slices, rows->segments and the vector's count are
// left alone.
template <typename Real>
int32_t pivot_row_append_slacks(const RowwiseMatrix *rowwise, const SimplexWork *work,
                                int32_t segment, int negate, const SparseVectorT<Real> *rho,
                                PivotRowSlicesT<Real> *rows, double *work_acc) {
    const Real f = negate ? Real(-1) : Real(1);
    const int32_t n = work->lp.num_cols;
    *work_acc +=
        pivot_row_slack_kernel<Real>(rowwise, work, f, rho, rows->vec->idx, rows->vec->val, n);
    const int32_t k = rho->count > 0 ? rho->count : 0;
    rows->segment_first[segment] = n;
    rows->segment_len[segment] = k;
    return k;
}

template <typename Real>
int32_t rowwise_matrix_subtract_rows(const RowwiseMatrix *rowwise, Real *d, const Real *y,
                                     double tol) {
    const int32_t m = rowwise->rows;
    const int32_t n = rowwise->cols;
    assert(rowwise->slice_first != nullptr && "rowwise_matrix_subtract_rows: copy not created");
    const int32_t *entry_col = rowwise->entry_col;
    const double *entry_val = rowwise->entry_val;
    for (int32_t i = 0; i < m; i++) {
        const Real yi = y[i];
        // Written as a negated comparison so that a NaN multiplier is skipped along with the small
        // ones.
        if (!(std::abs(yi) > tol)) continue;
        d[n + i] -= yi;
        const Real my =
            rowwise->row_magnitude != nullptr ? yi * rowwise->row_magnitude[i] : Real(0);
        for (int32_t s = 0; s < rowwise->slices; s++) {
            // Same slice-by-slice segment index as in the pivot-row kernel, with m as the stride.
            const int64_t g = static_cast<int64_t>(s) * m + i;
            const int64_t b = rowwise->seg_start[g];
            const int64_t end = b + rowwise->seg_count[g];
            const int64_t explicit_end =
                rowwise->row_explicit != nullptr ? b + rowwise->row_explicit[i] : end;
            for (int64_t p = b; p < explicit_end; p++) d[entry_col[p]] -= yi * entry_val[p];
            for (int64_t p = explicit_end; p < end; p++) {
                const int32_t j = entry_col[p];
                // The signs are the reverse of the kernel's because the product is subtracted:
                // with y_i = 2 and magnitude 3, a flagged entry stands for -3, so d[j] rises by 6.
                if (j < 0)
                    d[j & ROWWISE_COL_MASK] += my;
                else
                    d[j] -= my;
            }
        }
    }
    return m;
}

// The template bodies are visible only in this source file, so each scalar type used elsewhere
// must be instantiated here or its callers fail to link. A new public template needs a line in
// this macro too.
#define KSM_PIVOT_ROW_INSTANTIATE(Real)                                                           \
    template int pivot_row_slices_create<Real>(Env *, PivotRowSlicesT<Real> **, int32_t);         \
    template void pivot_row_slices_free<Real>(Env *, PivotRowSlicesT<Real> **);                   \
    template void pivot_row_compute<Real>(const RowwiseMatrix *, SimplexWork *, double, int, int, \
                                          const SparseVectorT<Real> *, SparseVectorT<Real> *,     \
                                          int32_t *, WorkCounter *);                              \
    template int32_t pivot_row_compute_slice<Real>(const RowwiseMatrix *, int32_t, int32_t,       \
                                                   double, int, int, const SparseVectorT<Real> *, \
                                                   PivotRowSlicesT<Real> *, Real *, double *);    \
    template int32_t pivot_row_append_slacks<Real>(const RowwiseMatrix *, const SimplexWork *,    \
                                                   int32_t, int, const SparseVectorT<Real> *,     \
                                                   PivotRowSlicesT<Real> *, double *);            \
    template int32_t rowwise_matrix_subtract_rows<Real>(const RowwiseMatrix *, Real *,            \
                                                        const Real *, double);

KSM_PIVOT_ROW_INSTANTIATE(double)
KSM_PIVOT_ROW_INSTANTIATE(long double)
