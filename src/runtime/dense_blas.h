// Dense level-3 kernels for the panels of the sparse factorizations:
// matrix product, triangular solve and symmetric rank-k update, in double
// and single precision, on column-major arrays with the usual argument
// conventions ('N'/'T' for transposition, 'L'/'U' for the stored triangle,
// 'L'/'R' for the side, 'N'/'U' for a unit diagonal).
//
// Several factorization workers call these kernels at once, each on its own
// panels, so every call runs on its calling thread alone and keeps no state
// between calls.  The table in force is filled once, on first use.
#pragma once

#include <cstdint>

struct DenseBlas {
    // C = alpha op(A) op(B) + beta C; op(A) is m x k, op(B) k x n.
    void (*dgemm)(char transa, char transb, int32_t m, int32_t n, int32_t k, double alpha,
                  const double *a, int32_t lda, const double *b, int32_t ldb, double beta,
                  double *c, int32_t ldc);
    // B = alpha op(A)^-1 B (side 'L', B m x n, A m x m) or
    // B = alpha B op(A)^-1 (side 'R', A n x n), A triangular.
    void (*dtrsm)(char side, char uplo, char transa, char diag, int32_t m, int32_t n,
                  double alpha, const double *a, int32_t lda, double *b, int32_t ldb);
    // C = alpha A A' + beta C (trans 'N', A n x k) or alpha A' A + beta C
    // (trans 'T', A k x n); only the uplo triangle of C is read and written.
    void (*dsyrk)(char uplo, char trans, int32_t n, int32_t k, double alpha, const double *a,
                  int32_t lda, double beta, double *c, int32_t ldc);
    void (*sgemm)(char transa, char transb, int32_t m, int32_t n, int32_t k, float alpha,
                  const float *a, int32_t lda, const float *b, int32_t ldb, float beta, float *c,
                  int32_t ldc);
    void (*strsm)(char side, char uplo, char transa, char diag, int32_t m, int32_t n,
                  float alpha, const float *a, int32_t lda, float *b, int32_t ldb);
};

// The kernels in force: OpenBLAS where it can be loaded privately, else the
// reference loops.
const DenseBlas *dense_blas(void);

// The file of the BLAS provider behind dense_blas(), or null when the table
// in force is the reference loops.
const char *dense_blas_provider(void);

// The library's own loops, the reference every provider is checked against.
const DenseBlas *dense_blas_reference(void);
