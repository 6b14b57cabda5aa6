// The reference level-3 loops against each other: a triangular solve undone
// by the product, and the symmetric update against the product with the
// transpose, for every side, triangle, transposition and diagonal kind.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "runtime/dense_blas.h"

namespace {

std::vector<double> random_matrix(std::mt19937 &rng, int rows, int cols) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> m(size_t(rows) * cols);
    for (double &v : m) v = u(rng);
    return m;
}

// The triangle of an n x n matrix that uplo names, with the other zeroed,
// a strong diagonal and (diag 'U') ones on it.
std::vector<double> triangle(std::vector<double> a, int n, char uplo, char diag) {
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++) {
            double &v = a[size_t(i) + size_t(j) * n];
            if ((uplo == 'L' && i < j) || (uplo == 'U' && i > j)) v = 0.0;
            if (i == j) v = diag == 'U' ? 1.0 : 2.0 + std::fabs(v);
        }
    return a;
}

TEST(DenseBlasReference, TriangularSolveIsUndoneByTheProduct) {
    const DenseBlas *k = dense_blas_reference();
    std::mt19937 rng(7);
    const int m = 5, n = 3;
    for (char side : {'L', 'R'})
        for (char uplo : {'L', 'U'})
            for (char trans : {'N', 'T'})
                for (char diag : {'N', 'U'}) {
                    const int na = side == 'L' ? m : n;
                    const std::vector<double> a = triangle(random_matrix(rng, na, na), na, uplo, diag);
                    const std::vector<double> b = random_matrix(rng, m, n);
                    std::vector<double> x = b;
                    // A stored with garbage in its unused triangle must not matter.
                    std::vector<double> stored = a;
                    for (int j = 0; j < na; j++)
                        for (int i = 0; i < na; i++)
                            if ((uplo == 'L' && i < j) || (uplo == 'U' && i > j) ||
                                (diag == 'U' && i == j))
                                stored[size_t(i) + size_t(j) * na] = 99.0;
                    k->dtrsm(side, uplo, trans, diag, m, n, 2.0, stored.data(), na, x.data(), m);
                    std::vector<double> back(size_t(m) * n);
                    if (side == 'L')
                        k->dgemm(trans, 'N', m, n, m, 1.0, a.data(), m, x.data(), m, 0.0,
                                 back.data(), m);
                    else
                        k->dgemm('N', trans, m, n, n, 1.0, x.data(), m, a.data(), n, 0.0,
                                 back.data(), m);
                    for (size_t i = 0; i < back.size(); i++)
                        EXPECT_NEAR(back[i], 2.0 * b[i], 1e-12)
                            << side << uplo << trans << diag << " entry " << i;
                }
}

TEST(DenseBlasReference, SymmetricUpdateMatchesTheProductOnItsTriangleOnly) {
    const DenseBlas *k = dense_blas_reference();
    std::mt19937 rng(11);
    const int n = 4, kk = 3;
    for (char uplo : {'L', 'U'})
        for (char trans : {'N', 'T'}) {
            const std::vector<double> a =
                trans == 'N' ? random_matrix(rng, n, kk) : random_matrix(rng, kk, n);
            const int lda = trans == 'N' ? n : kk;
            std::vector<double> c = random_matrix(rng, n, n), want = c;
            k->dgemm(trans, trans == 'N' ? 'T' : 'N', n, n, kk, -1.0, a.data(), lda, a.data(), lda,
                     0.5, want.data(), n);
            const std::vector<double> before = c;
            k->dsyrk(uplo, trans, n, kk, -1.0, a.data(), lda, 0.5, c.data(), n);
            for (int j = 0; j < n; j++)
                for (int i = 0; i < n; i++) {
                    const size_t p = size_t(i) + size_t(j) * n;
                    const bool in = uplo == 'L' ? i >= j : i <= j;
                    EXPECT_NEAR(c[p], in ? want[p] : before[p], 1e-12) << uplo << trans;
                }
        }
}

TEST(DenseBlasReference, ZeroBetaDoesNotReadTheResult) {
    const DenseBlas *k = dense_blas_reference();
    const double a[] = {1.0, 2.0}, b[] = {3.0};
    double c[] = {NAN, NAN};
    k->dgemm('N', 'N', 2, 1, 1, 1.0, a, 2, b, 1, 0.0, c, 2);
    EXPECT_EQ(c[0], 3.0);
    EXPECT_EQ(c[1], 6.0);
    const float fa[] = {1.0f, 2.0f}, fb[] = {3.0f};
    float fc[] = {NAN, NAN};
    k->sgemm('N', 'N', 2, 1, 1, 1.0f, fa, 2, fb, 1, 0.0f, fc, 2);
    EXPECT_EQ(fc[1], 6.0f);
}

}  // namespace
