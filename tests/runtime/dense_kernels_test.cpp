// The dense kernels: the product update and the triangular solve against
// plain reference loops over shapes that cross every blocking edge, the LU
// with partial pivoting against the textbook elimination (same pivots,
// small residual), its stop at a column without pivot, and concurrent
// calls from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "kestrum_c.h"
#include "runtime/dense_kernels.h"
#include "test_env.h"

namespace {

// Uniform values in [-1, 1] from a fixed seed.
std::vector<double> random_values(size_t count, uint64_t seed) {
    std::vector<double> v(count);
    uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (double &x : v) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        x = 2.0 * double(s >> 11) * (1.0 / 9007199254740992.0) - 1.0;
    }
    return v;
}

class DenseKernelsTest : public ::testing::Test {
protected:
    KSMenv *env = nullptr;
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override { KSMfreeenv(env); }

    // dense_lu_factor with a work record of its own; the failed column.
    int32_t factor(int32_t n, double *a, int64_t lda, double tol, int32_t *pivots) {
        DenseWork w{};
        EXPECT_EQ(dense_work_open(env, &w, n), 0);
        int32_t failed = -2;
        dense_lu_factor(&w, n, a, lda, tol, pivots, &failed);
        dense_work_close(&w);
        return failed;
    }
};

// C -= A B for shapes below, at and past the tile, row-block, depth and
// column-block sizes, on arrays wider than the operands (leading
// dimensions above the column counts), with every tile kernel the
// processor has; the work record is opened for fewer columns than some
// products have, so those go by column blocks.
TEST_F(DenseKernelsTest, ProductUpdateMatchesReference) {
    struct Shape {
        int32_t m, n, k, work_cols;
    };
    const Shape shapes[] = {{1, 1, 1, 1},     {7, 5, 3, 5},      {8, 24, 16, 24},
                            {13, 29, 300, 29}, {150, 50, 17, 50}, {33, 200, 9, 40},
                            {300, 97, 520, 97}};
    for (const Shape &s : shapes) {
        SCOPED_TRACE(testing::Message() << s.m << " x " << s.n << " x " << s.k);
        const int64_t lda = s.k + 3, ldb = s.n + 5, ldc = s.n + 2;
        const std::vector<double> a = random_values(size_t(s.m * lda), 1);
        const std::vector<double> b = random_values(size_t(s.k * ldb), 2);
        const std::vector<double> c0 = random_values(size_t(s.m * ldc), 3);
        DenseWork w{};
        ASSERT_EQ(dense_work_open(env, &w, s.work_cols), 0);
        const int32_t best = w.tile;
        for (int32_t tile = DENSE_TILE_SSE2; tile <= best; tile++) {
            SCOPED_TRACE(testing::Message() << "tile kernel " << tile);
            w.tile = tile;
            std::vector<double> c = c0;
            dense_gemm_sub(&w, s.m, s.n, s.k, a.data(), lda, b.data(), ldb, c.data(), ldc);
            double worst = 0;
            for (int32_t i = 0; i < s.m; i++) {
                for (int64_t j = 0; j < ldc; j++) {
                    long double want = c0[size_t(i * ldc + j)];
                    if (j < s.n)
                        for (int32_t t = 0; t < s.k; t++)
                            want -= (long double)a[size_t(i * lda + t)] * b[size_t(t * ldb + j)];
                    worst = std::max(worst, double(std::fabs(want - c[size_t(i * ldc + j)])));
                }
            }
            EXPECT_LT(worst, 1e-12 * std::max(1, s.k));
        }
        dense_work_close(&w);
    }
}

// B := L^-1 B by the direct loops and by the recursive split (orders past
// 32): L X reproduces the right-hand sides.
TEST_F(DenseKernelsTest, LowerTriangularSolve) {
    for (int32_t n : {1, 5, 32, 33, 100}) {
        for (int32_t nrhs : {1, 7, 60}) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " nrhs=" << nrhs);
            const int64_t ldl = n + 1, ldb = nrhs + 4;
            std::vector<double> l = random_values(size_t(n * ldl), 4);
            // Multipliers of at most 1/2: the triangle stays well conditioned.
            for (double &x : l) x *= 0.5;
            const std::vector<double> b0 = random_values(size_t(n * ldb), 5);
            std::vector<double> x = b0;
            DenseWork w{};
            ASSERT_EQ(dense_work_open(env, &w, nrhs), 0);
            dense_trsm_lower_unit(&w, n, nrhs, l.data(), ldl, x.data(), ldb);
            dense_work_close(&w);
            double worst = 0;
            for (int32_t i = 0; i < n; i++) {
                for (int32_t j = 0; j < nrhs; j++) {
                    long double s = x[size_t(i * ldb + j)];
                    for (int32_t t = 0; t < i; t++)
                        s += (long double)l[size_t(i * ldl + t)] * x[size_t(t * ldb + j)];
                    worst = std::max(worst, double(std::fabs(s - b0[size_t(i * ldb + j)])));
                }
                // Columns past nrhs are not touched.
                for (int64_t j = nrhs; j < ldb; j++)
                    EXPECT_EQ(x[size_t(i * ldb + j)], b0[size_t(i * ldb + j)]);
            }
            EXPECT_LT(worst, 1e-12);
        }
    }
}

// The textbook right-looking elimination with partial pivoting by rows
// (largest magnitude, first on ties): the pivot rows it picks.
std::vector<int32_t> reference_pivots(std::vector<double> a, int32_t n, int64_t lda) {
    std::vector<int32_t> piv(static_cast<size_t>(n));
    for (int32_t j = 0; j < n; j++) {
        int32_t best = j;
        for (int32_t r = j + 1; r < n; r++)
            if (std::fabs(a[size_t(r * lda + j)]) > std::fabs(a[size_t(best * lda + j)])) best = r;
        piv[size_t(j)] = best;
        for (int32_t c = 0; c < n; c++) std::swap(a[size_t(j * lda + c)], a[size_t(best * lda + c)]);
        for (int32_t r = j + 1; r < n; r++) {
            const double l = a[size_t(r * lda + j)] / a[size_t(j * lda + j)];
            a[size_t(r * lda + j)] = l;
            for (int32_t c = j + 1; c < n; c++) a[size_t(r * lda + c)] -= l * a[size_t(j * lda + c)];
        }
    }
    return piv;
}

// max |(P A - L U)[i][j]| over the n x n array; lu and a0 with leading
// dimension lda.
double lu_residual(const std::vector<double> &a0, const std::vector<double> &lu,
                   const std::vector<int32_t> &piv, int32_t n, int64_t lda) {
    std::vector<int32_t> rows(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) rows[size_t(i)] = i;
    for (int32_t i = 0; i < n; i++) std::swap(rows[size_t(i)], rows[size_t(piv[size_t(i)])]);
    double worst = 0;
    for (int32_t i = 0; i < n; i++) {
        for (int32_t j = 0; j < n; j++) {
            long double s = 0;
            for (int32_t t = 0; t <= std::min(i, j); t++)
                s += (t == i ? 1.0L : (long double)lu[size_t(i * lda + t)]) * lu[size_t(t * lda + j)];
            worst = std::max(worst, double(std::fabs(s - a0[size_t(rows[size_t(i)] * lda + j)])));
        }
    }
    return worst;
}

// Orders below, at and past the direct and recursive sizes, in arrays
// wider than the matrix: the same pivots as the textbook elimination,
// multipliers of at most 1, P A = L U, and the columns past n untouched.
TEST_F(DenseKernelsTest, LuFactorMatchesPartialPivoting) {
    for (int32_t n : {1, 2, 16, 17, 64, 100, 257}) {
        SCOPED_TRACE(testing::Message() << "n=" << n);
        const int64_t lda = n + 3;
        const std::vector<double> a0 = random_values(size_t(n * lda), 6 + uint64_t(n));
        std::vector<double> lu = a0;
        std::vector<int32_t> piv(static_cast<size_t>(n), -1);
        EXPECT_EQ(factor(n, lu.data(), lda, 1e-13, piv.data()), -1);
        EXPECT_EQ(piv, reference_pivots(a0, n, lda));
        double big_l = 0;
        for (int32_t i = 0; i < n; i++)
            for (int32_t t = 0; t < i; t++) big_l = std::max(big_l, std::fabs(lu[size_t(i * lda + t)]));
        EXPECT_LE(big_l, 1.0);
        EXPECT_LT(lu_residual(a0, lu, piv, n, lda), 1e-12 * n);
        for (int32_t i = 0; i < n; i++)
            for (int64_t c = n; c < lda; c++) EXPECT_EQ(lu[size_t(i * lda + c)], a0[size_t(i * lda + c)]);
    }
}

// A column without a pivot of at least tol stops the factorization there:
// a copy of an earlier column (left over as rounding after elimination),
// a zero last column, an all-zero matrix.
TEST_F(DenseKernelsTest, LuFactorStopsAtColumnWithoutPivot) {
    struct Case {
        int32_t n;
        int32_t column;  // the column made dependent
        int32_t source;  // its copy source; -1 makes it zero
        int32_t want;    // expected failed column
    };
    const Case cases[] = {{100, 40, 3, 40}, {70, 69, -1, 69}, {40, 0, -2, 0}, {1, 0, -1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "n=" << c.n << " column=" << c.column);
        std::vector<double> a = random_values(size_t(c.n * c.n), 11);
        for (int32_t i = 0; i < c.n; i++) {
            if (c.source == -2)
                std::fill(a.begin() + i * c.n, a.begin() + (i + 1) * c.n, 0.0);
            else
                a[size_t(i * c.n + c.column)] = c.source < 0 ? 0.0 : 2.0 * a[size_t(i * c.n + c.source)];
        }
        std::vector<int32_t> piv(static_cast<size_t>(c.n), -1);
        EXPECT_EQ(factor(c.n, a.data(), c.n, 1e-11, piv.data()), c.want);
    }
}

// Several threads factorizing the same matrix at once, each in its own
// array, get exactly what one call alone gets: the kernels share no state.
TEST_F(DenseKernelsTest, ConcurrentCallsAgree) {
    const int32_t n = 300;
    const std::vector<double> a0 = random_values(size_t(n * n), 17);
    std::vector<double> alone = a0;
    std::vector<int32_t> alone_piv(static_cast<size_t>(n));
    ASSERT_EQ(factor(n, alone.data(), n, 1e-13, alone_piv.data()), -1);

    const int threads = 4;
    std::vector<std::vector<double>> lu(threads, a0);
    std::vector<std::vector<int32_t>> piv(threads, std::vector<int32_t>(static_cast<size_t>(n)));
    std::vector<int32_t> fails(threads, 0);
    std::vector<std::thread> team;
    for (int t = 0; t < threads; t++)
        team.emplace_back([&, t]() {
            fails[size_t(t)] = factor(n, lu[size_t(t)].data(), n, 1e-13, piv[size_t(t)].data());
        });
    for (std::thread &th : team) th.join();
    for (int t = 0; t < threads; t++) {
        EXPECT_EQ(fails[size_t(t)], -1);
        EXPECT_EQ(piv[size_t(t)], alone_piv);
        EXPECT_TRUE(lu[size_t(t)] == alone);
    }
}

}  // namespace
