// The library's own level-3 loops: plain, unblocked and exact in their
// order of operations, the reference that the kernels in force are checked
// against and the kernels used where no faster provider can be bound
// (dense_blas_openblas.cpp binds one).
#include "runtime/dense_blas.h"

namespace {

// Element (i, l) of op(A), column-major with leading dimension lda.
template <typename T>
inline T op_at(const T *a, int32_t lda, bool trans, int32_t i, int32_t l) {
    return trans ? a[l + int64_t(i) * lda] : a[i + int64_t(l) * lda];
}

inline bool is_trans(char c) { return c == 'T' || c == 't' || c == 'C' || c == 'c'; }
inline bool is_lower(char c) { return c == 'L' || c == 'l'; }
inline bool is_unit(char c) { return c == 'U' || c == 'u'; }

template <typename T>
void gemm_ref(char transa, char transb, int32_t m, int32_t n, int32_t k, T alpha, const T *a,
              int32_t lda, const T *b, int32_t ldb, T beta, T *c, int32_t ldc) {
    const bool ta = is_trans(transa), tb = is_trans(transb);
    for (int32_t j = 0; j < n; j++) {
        T *cj = c + int64_t(j) * ldc;
        for (int32_t i = 0; i < m; i++) {
            T sum = 0;
            for (int32_t l = 0; l < k; l++) sum += op_at(a, lda, ta, i, l) * op_at(b, ldb, tb, l, j);
            // A zero beta does not read C, so that whatever C held (even a
            // NaN) does not reach the result.
            cj[i] = beta == T(0) ? alpha * sum : alpha * sum + beta * cj[i];
        }
    }
}

// Solves M x = x in place for the n x n triangular M given by the accessor
// (lower: forward substitution; upper: backward).
template <typename T, typename At>
void tri_solve(int32_t n, bool lower, bool unit, At at, T *x, int64_t stride) {
    if (lower) {
        for (int32_t i = 0; i < n; i++) {
            T s = x[i * stride];
            for (int32_t l = 0; l < i; l++) s -= at(i, l) * x[l * stride];
            x[i * stride] = unit ? s : s / at(i, i);
        }
    } else {
        for (int32_t i = n - 1; i >= 0; i--) {
            T s = x[i * stride];
            for (int32_t l = i + 1; l < n; l++) s -= at(i, l) * x[l * stride];
            x[i * stride] = unit ? s : s / at(i, i);
        }
    }
}

template <typename T>
void trsm_ref(char side, char uplo, char transa, char diag, int32_t m, int32_t n, T alpha,
              const T *a, int32_t lda, T *b, int32_t ldb) {
    const bool trans = is_trans(transa), unit = is_unit(diag);
    // op(A) is lower triangular when the stored triangle is the lower one
    // and A is not transposed, or the upper one transposed.
    const bool op_lower = is_lower(uplo) != trans;
    for (int32_t j = 0; j < n; j++)
        for (int32_t i = 0; i < m; i++) b[i + int64_t(j) * ldb] *= alpha;
    if (side == 'L' || side == 'l') {
        // op(A) X = B, one column of B at a time.
        auto at = [&](int32_t i, int32_t l) { return op_at(a, lda, trans, i, l); };
        for (int32_t j = 0; j < n; j++) tri_solve<T>(m, op_lower, unit, at, b + int64_t(j) * ldb, 1);
    } else {
        // X op(A) = B: each row x of X solves op(A)' x' = b', and op(A)'
        // is lower triangular where op(A) is upper.
        auto at = [&](int32_t p, int32_t q) { return op_at(a, lda, trans, q, p); };
        for (int32_t i = 0; i < m; i++) tri_solve<T>(n, !op_lower, unit, at, b + i, ldb);
    }
}

void dsyrk_ref(char uplo, char trans, int32_t n, int32_t k, double alpha, const double *a,
               int32_t lda, double beta, double *c, int32_t ldc) {
    const bool t = is_trans(trans), lower = is_lower(uplo);
    for (int32_t j = 0; j < n; j++) {
        const int32_t i0 = lower ? j : 0, i1 = lower ? n : j + 1;
        for (int32_t i = i0; i < i1; i++) {
            double sum = 0.0;
            // Row i of A times row j (trans 'N'), or column i times column j.
            for (int32_t l = 0; l < k; l++)
                sum += op_at(a, lda, t, i, l) * op_at(a, lda, t, j, l);
            double &cij = c[i + int64_t(j) * ldc];
            cij = beta == 0.0 ? alpha * sum : alpha * sum + beta * cij;
        }
    }
}

const DenseBlas REFERENCE = {gemm_ref<double>, trsm_ref<double>, dsyrk_ref, gemm_ref<float>,
                             trsm_ref<float>};

}  // namespace

const DenseBlas *dense_blas_reference(void) { return &REFERENCE; }
