// Sparse transposes: a column-wise matrix turned into a row-wise one (or
// the reverse) by counting the entries of each target line, forming the
// starts by prefix sums and scattering indices and values.  Every routine
// charges its operations to the work counter when one is given.
#pragma once

#include <cstdint>

struct WorkCounter;

// Transposes the first m rows of an n-column matrix with 64-bit starts.
// len may be null (column j then ends at beg[j + 1]); entries with a row
// index of m or more are left out.  out_beg receives m + 1 starts with
// row 0 starting at base; count is a scratch of m ints that ends holding
// the number of entries of every row.  out_val may be null (pattern only).
// Within a row the entries keep column order.
void sparse_transpose(int32_t m, int32_t n, const int64_t *beg, const int32_t *len,
                      const int32_t *ind, const double *val, int64_t *out_beg, int32_t *count,
                      int32_t *out_ind, double *out_val, int64_t base, WorkCounter *counter);

// The same with 32-bit starts, all entries and base 0; len may be null.
void sparse_transpose_i32(int32_t m, int32_t n, const int32_t *beg, const int32_t *len,
                          const int32_t *ind, const double *val, int32_t *out_beg,
                          int32_t *out_ind, double *out_val, int32_t *count,
                          WorkCounter *counter);

// Transposes a compressed matrix of n lines (beg has n + 1 entries) whose
// entries index m target lines; count (m + 1 entries) receives the starts
// of the target lines.  out_val may be null.
void sparse_transpose_csr(int32_t m, int32_t n, const int32_t *beg, const int32_t *ind,
                          const double *val, int32_t *count, int32_t *out_ind, double *out_val,
                          WorkCounter *counter);
void sparse_transpose_csr64(int32_t m, int32_t n, const int64_t *beg, const int32_t *ind,
                            const double *val, int64_t *count, int32_t *out_ind, double *out_val,
                            WorkCounter *counter);

// Largest and smallest nonzero magnitude of a per-column vector (vec may
// be null) and of the matrix values of n columns (len may be null).  A
// range without nonzero values reads largest 0 and smallest 1e100.  Any
// output pointer may be null.
void coef_range_stats(int32_t n, const int64_t *beg, const int32_t *len, const double *val,
                      const double *vec, double *vec_max, double *val_min, double *val_max,
                      double *vec_min);
