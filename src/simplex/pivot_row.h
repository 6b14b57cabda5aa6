// Pivot-row kernels over the row-wise copy of the nonbasic columns.
//
// For a row vector rho (a row of the basis inverse) the pivot row holds
// alpha_j = rho^T a_j for every structural column j in the RowwiseMatrix,
// followed by the slack part alpha_{n+i} = rho_i.  Only the rows where rho
// is nonzero are visited; products whose magnitude does not exceed the
// tolerance are dropped while the result is gathered.  Three paths:
//  * single entry: rho has one entry; the row's segments are copied scaled;
//  * dense: the slice's column range of the output is the accumulator,
//    scanned in column order afterwards (the caller chooses it when the
//    load makes most columns touched);
//  * sparse: contributions gather in the workspace's scatter_work array,
//    whose entries are 1e-200 at rest (the marker of an untouched column);
//    the kernel restores every entry it touched.
//
// rho must be in sparse form (count >= 0).  With the negate flag every
// output value, structural and slack, is negated.  Everything is a
// template over the scalar type of the simplex values; the matrix itself
// is double in both builds.
#pragma once

#include <cstdint>

#include "simplex/basis_factor.h"
#include "simplex/rowwise_matrix.h"

struct Env;
struct SimplexWork;
struct WorkCounter;

// Value of an untouched scatter_work entry.  The extended build's array
// holds the same double value converted (pivot_row_scatter_mark), which
// is what it must be filled with.
constexpr double PIVOT_ROW_SCATTER_MARK = 1e-200;
template <typename Real>
constexpr Real pivot_row_scatter_mark() {
    return static_cast<Real>(PIVOT_ROW_SCATTER_MARK);
}
// Segments of the segmented form: 32 slices and the slack segment.
constexpr int32_t PIVOT_ROW_MAX_SEGMENTS = 33;

// The pivot-row output of a workspace.  segments 0: `vec` is contiguous
// and its count is the number of entries.  segments k > 0: the entries lie
// in k segments, a slice's segment starting at the slice's first column
// and the slack segment (the last) at n; the count of `vec` then holds n +
// (entries of rho).  Structural entries come before slack entries; slack
// variables are n + i.
template <typename Real>
struct PivotRowSlicesT {
    SparseVectorT<Real> *vec;  // room for n + m entries
    int32_t segments;
    int32_t segment_first[PIVOT_ROW_MAX_SEGMENTS];
    int32_t segment_len[PIVOT_ROW_MAX_SEGMENTS];
};
using PivotRowSlices = PivotRowSlicesT<double>;

// Allocates the record with a vector of `capacity` (n + m) entries; 0 or
// 10001 with nothing allocated.
template <typename Real>
int pivot_row_slices_create(Env *env, PivotRowSlicesT<Real> **handle, int32_t capacity);
// Frees the record and its vector; clears the pointer; accepts null.
template <typename Real>
void pivot_row_slices_free(Env *env, PivotRowSlicesT<Real> **handle);

// The whole pivot row, contiguous: the structural entries slice by slice
// (dense path in increasing column order, sparse path in first-touch
// order), then the slacks.  Stores the structural count in
// *structural_count, sets out->count and charges the work estimate.
template <typename Real>
void pivot_row_compute(const RowwiseMatrix *rowwise, SimplexWork *work, double tol, int dense,
                       int negate, const SparseVectorT<Real> *rho, SparseVectorT<Real> *out,
                       int32_t *structural_count, WorkCounter *counter);
// Slice s of the pivot row into rows->vec from position slice_first[s];
// sets segment t to (slice_first[s], entries written), adds the work
// estimate to *work_acc and returns the entries written.  Calls for
// different slices touch disjoint data.
template <typename Real>
int32_t pivot_row_compute_slice(const RowwiseMatrix *rowwise, int32_t slice, int32_t segment,
                                double tol, int dense, int negate, const SparseVectorT<Real> *rho,
                                PivotRowSlicesT<Real> *rows, Real *scatter_work, double *work_acc);
// The slack part (n + i, +-rho_i) into positions n, n + 1, ...; sets
// segment t to (n, entries of rho), adds the work to *work_acc and returns
// the entries of rho.
template <typename Real>
int32_t pivot_row_append_slacks(const RowwiseMatrix *rowwise, const SimplexWork *work,
                                int32_t segment, int negate, const SparseVectorT<Real> *rho,
                                PivotRowSlicesT<Real> *rows, double *work_acc);
// d -= y^T [A_N I] over the rows with |y_i| > tol: d[n + i] -= y_i and
// d[j] -= y_i a_ij for every stored entry of row i (d has n + m entries,
// y m).  Returns m.
template <typename Real>
int32_t rowwise_matrix_subtract_rows(const RowwiseMatrix *rowwise, Real *d, const Real *y,
                                     double tol);
