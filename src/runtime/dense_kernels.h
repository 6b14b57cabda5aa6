// Dense linear algebra kernels on row-major double arrays: the product
// update C -= A B, the solve with a unit lower triangle, and the LU
// factorization with partial pivoting.
//
// They are our own code, not calls into a BLAS or LAPACK provider: each
// call runs entirely on the calling thread and keeps no state between
// calls, so several threads may call them at once (for example the workers
// of a factorization), and a host that uses a threaded BLAS of its own
// keeps its settings.  The products are cache blocked with packed operands
// and a register-blocked tile kernel for the processor's instruction set
// (AVX-512, AVX2 with FMA, or SSE2).
#pragma once

#include <cstdint>

struct Env;

// Tile kernels of the product update, by instruction set.
enum { DENSE_TILE_SSE2 = 0, DENSE_TILE_AVX2 = 1, DENSE_TILE_AVX512 = 2 };

// Packing buffers of the product update, from the environment allocator,
// and the tile kernel it uses.
struct DenseWork {
    Env *env;
    int32_t tile;     // DENSE_TILE_*: the best the processor has; a lower one may be set
    double *pack_a;   // one block of A, packed by row groups
    double *pack_b;   // one block of B, packed by column groups
    int64_t b_cols;   // columns pack_b holds at most (a multiple of every group width)
};

// Opens a work record for products with at most `max_cols` columns in B
// (wider products are done in column blocks); 0 or 10001.
int dense_work_open(Env *env, DenseWork *w, int32_t max_cols);
// Releases the buffers; safe on a record that failed to open.
void dense_work_close(DenseWork *w);

// C (m x n, leading dimension ldc) -= A (m x k, lda) B (k x n, ldb).
void dense_gemm_sub(DenseWork *w, int32_t m, int32_t n, int32_t k, const double *a, int64_t lda,
                    const double *b, int64_t ldb, double *c, int64_t ldc);

// B (n x nrhs, ldb) := L^-1 B with L the unit lower triangle of the n x n
// array l (ldl; the diagonal and the upper part are not read).
void dense_trsm_lower_unit(DenseWork *w, int32_t n, int32_t nrhs, const double *l, int64_t ldl,
                           double *b, int64_t ldb);

// Factorizes the n x n array a (lda) in place as P A = L U by rows with
// partial pivoting: at step j the row with the largest magnitude in column
// j (the first such row on ties) is exchanged with row j over the n
// columns, pivots[j] receiving its index.  L (unit, multipliers) is left
// below the diagonal, U on and above it.  When the largest candidate of a
// column is below tol the factorization stops there: *failed is that
// column (the array is then partly factorized), else -1.  w is an open
// work record (opened for n columns, no product is split by columns).
void dense_lu_factor(DenseWork *w, int32_t n, double *a, int64_t lda, double tol,
                     int32_t *pivots, int32_t *failed);
