// The dense phases of the LU factorization: the dense kernel on its own
// (blocked and unblocked, with column rejection), and whole
// factorizations whose nucleus turns dense, including blocks of order 1001
// and more that go to the blocked LU of the dense kernels in the double
// build, which leaves the host's BLAS settings alone.

#include <dlfcn.h>

#include "lu_solve_fixture.h"
#include "model/simplex_codes.h"
#include "runtime/errors.h"
#include "simplex/factor_builds.h"

namespace {

// Column `target` of *a becomes a copy of column `source`.
void replace_column(LpColumns *a, int32_t target, int32_t source) {
    LpColumns b;
    b.m = a->m;
    for (int32_t j = 0; j < a->n(); j++) {
        const int32_t src = j == target ? source : j;
        b.start.push_back(int64_t(b.rows.size()));
        for (int64_t q = a->start[size_t(src)]; q < a->start[size_t(src) + 1]; q++) {
            b.rows.push_back(a->rows[size_t(q)]);
            b.vals.push_back(a->vals[size_t(q)]);
        }
        b.len.push_back(a->len[size_t(src)]);
    }
    b.start.push_back(int64_t(b.rows.size()));
    *a = b;
}

// (L U)[i][j] == A[row_order[i]][col_order[j]] for the accepted columns.
template <typename Real>
double lu_mismatch(const std::vector<Real> &lu, const std::vector<double> &a0, int32_t d,
                   const std::vector<int32_t> &row_order, const std::vector<int32_t> &col_order,
                   int32_t accepted) {
    double worst = 0;
    for (int32_t i = 0; i < d; i++) {
        for (int32_t j = 0; j < accepted; j++) {
            long double s = 0;
            for (int32_t t = 0; t <= std::min(i, j); t++) {
                long double l = t == i ? 1.0L : (long double)lu[size_t(i * d + t)];
                s += l * (long double)lu[size_t(t * d + j)];
            }
            double want = a0[size_t(row_order[size_t(i)] * d + col_order[size_t(j)])];
            worst = std::max(worst, double(std::fabs(s - want)));
        }
    }
    return worst;
}

template <typename Real>
class DenseKernelTest : public ::testing::Test {};
TYPED_TEST_SUITE(DenseKernelTest, FactorBuilds, FactorBuildNames);

// Nonsingular blocks of several orders, blocked and unblocked: P A Q = L U
// with nothing rejected.
TYPED_TEST(DenseKernelTest, FactorizesNonsingularBlocks) {
    using Real = TypeParam;
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int32_t d : {1, 3, 4, 9, 17}) {
        for (int blocked = 0; blocked < 2; blocked++) {
            SCOPED_TRACE(testing::Message() << "d=" << d << " blocked=" << blocked);
            std::vector<double> a0(size_t(d * d));
            for (double &v : a0) v = u(rng);
            std::vector<Real> a(a0.begin(), a0.end());
            std::vector<int32_t> ro(static_cast<size_t>(d)), co(static_cast<size_t>(d));
            for (int32_t i = 0; i < d; i++) ro[size_t(i)] = co[size_t(i)] = i;
            int32_t r = dense_lu(d, a.data(), ro.data(), co.data(), 1e-13, blocked);
            ASSERT_EQ(r, 0);
            EXPECT_LT(lu_mismatch(a, a0, d, ro, co, d), 1e-12);
        }
    }
}

// A zero column and a dependent column: the unblocked kernel rejects both
// to the end; the blocked one gives up with -1 when it meets one.
TYPED_TEST(DenseKernelTest, RejectsDependentColumns) {
    using Real = TypeParam;
    const int32_t d = 10;
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> a0(size_t(d * d));
    for (double &v : a0) v = u(rng);
    for (int32_t i = 0; i < d; i++) {
        a0[size_t(i * d + 2)] = 0.0;                           // zero column
        a0[size_t(i * d + 6)] = 3.0 * a0[size_t(i * d + 1)];  // dependent column
    }
    std::vector<Real> a(a0.begin(), a0.end());
    std::vector<int32_t> ro(static_cast<size_t>(d)), co(static_cast<size_t>(d));
    for (int32_t i = 0; i < d; i++) ro[size_t(i)] = co[size_t(i)] = i;
    EXPECT_EQ(dense_lu(d, a.data(), ro.data(), co.data(), 1e-13, 1), -1);

    a.assign(a0.begin(), a0.end());
    for (int32_t i = 0; i < d; i++) ro[size_t(i)] = co[size_t(i)] = i;
    int32_t r = dense_lu(d, a.data(), ro.data(), co.data(), 1e-13, 0);
    ASSERT_EQ(r, 2);
    std::vector<int32_t> tail{co[size_t(d - 2)], co[size_t(d - 1)]};
    std::sort(tail.begin(), tail.end());
    // The zero column and one of the two dependent ones end last.
    EXPECT_EQ(tail[0] == 2 || tail[1] == 2, true);
    EXPECT_TRUE(tail[0] == 1 || tail[0] == 6 || tail[1] == 1 || tail[1] == 6);
    EXPECT_LT(lu_mismatch(a, a0, d, ro, co, d - r), 1e-12);
    std::vector<int32_t> sorted = co;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t i = 0; i < d; i++) EXPECT_EQ(sorted[size_t(i)], i);
}

// Factorizations through the library: the factor reproduces B column by
// column over the live steps (before basis installation renumbers them).
template <typename Real>
class DenseFactorTest : public LuSolveTest<Real> {
protected:
    // max over live steps k and rows i of |(L U)[row_step[i]][k] - B[i][pos(k)]|
    // (every step for small m, else every fifth, or every `stride`-th when
    // given, and the last ones).
    double factor_mismatch(int32_t dropped, int32_t stride = 0) {
        BasisFactorT<Real> *fc = this->f();
        const int32_t m = fc->dim;
        if (stride <= 0) stride = m <= 150 ? 1 : 5;
        double worst = 0;
        for (int32_t k = 0; k < m - dropped; k++) {
            if (k % stride != 0 && k < m - dropped - 10) continue;
            std::vector<long double> y(size_t(m), 0.0L);
            y[size_t(k)] = fc->pivot[k];
            for (int64_t j = fc->uc_start[k]; j < fc->uc_end[k]; j++)
                y[size_t(fc->uc_idx[j])] = fc->uc_val[j];
            std::vector<long double> z = y;
            for (int32_t s = 0; s < m; s++)
                for (int64_t j = fc->l_start[s]; j < fc->l_start[s + 1]; j++)
                    z[size_t(fc->l_idx[j])] += fc->l_val[j] * y[size_t(s)];
            std::vector<long double> col = this->column(fc->head[k]);
            for (int32_t i = 0; i < m; i++)
                worst = std::max(worst, double(std::fabs(z[size_t(fc->row_step[i])] - col[size_t(i)])));
        }
        return worst;
    }
};
TYPED_TEST_SUITE(DenseFactorTest, FactorBuilds, FactorBuildNames);

// A nucleus that turns dense is finished by the dense LU; the solves then
// work on the result.
TYPED_TEST(DenseFactorTest, DenseNucleus) {
    const int32_t m = 140, k = 64;
    LpColumns a = dense_block_columns(m, m, k, 0.7, 19);
    std::vector<int32_t> head;
    for (int32_t j = 0; j < k; j++) head.push_back(j);
    for (int32_t i = k; i < m; i++) head.push_back(m + i);
    ASSERT_EQ(this->build(a, head), 0);
    EXPECT_LT(this->factor_mismatch(0), 1e-11);
    this->run_solves(21, false);
}

// Two equal columns in the dense nucleus: one is rejected, reported as
// dropped, with pivot 1 on the last step.
TYPED_TEST(DenseFactorTest, DenseNucleusWithDependentColumn) {
    const int32_t m = 120, k = 60;
    LpColumns a = dense_block_columns(m, m, k, 0.7, 29);
    replace_column(&a, 11, 4);
    std::vector<int32_t> head;
    for (int32_t j = 0; j < k; j++) head.push_back(j);
    for (int32_t i = k; i < m; i++) head.push_back(m + i);
    ASSERT_EQ(this->build(a, head), 1);
    BasisFactorT<TypeParam> *fc = this->f();
    EXPECT_EQ(fc->pivot[m - 1], TypeParam(1));
    int32_t last = fc->head[m - 1];
    EXPECT_TRUE(last == 4 || last == 11);
    EXPECT_LT(this->factor_mismatch(1), 1e-11);
}

// A moderately dense nucleus of order above 200 goes through the
// dense-array Markowitz phase (and, as it fills in, the dense LU); with two
// equal columns one position is dropped.
TYPED_TEST(DenseFactorTest, DenseArrayPhase) {
    const int32_t m = 330, k = 260;
    for (int dup = 0; dup < 2; dup++) {
        SCOPED_TRACE(dup);
        LpColumns a = dense_block_columns(m, m, k, 0.045, 43);
        if (dup) replace_column(&a, 17, 9);
        std::vector<int32_t> head;
        for (int32_t j = 0; j < k; j++) head.push_back(j);
        for (int32_t i = k; i < m; i++) head.push_back(m + i);
        ASSERT_EQ(this->build(a, head), dup);
        EXPECT_LT(this->factor_mismatch(dup), 1e-10);
        if (!dup) this->run_solves(13, false);
        factor_free(&this->work);
    }
}

// A few nearly dense rows and columns in a sparse nucleus: their index
// lists start full, so the phase scans them over the whole array.
TYPED_TEST(DenseFactorTest, DenseArrayWithFullLists) {
    const int32_t m = 300, k = 240;
    uint64_t state = 12345;
    auto unit = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * (1.0 / 9007199254740992.0);
    };
    LpColumns a;
    a.m = m;
    for (int32_t j = 0; j < m; j++) {
        a.start.push_back(int64_t(a.rows.size()));
        int32_t c = 0;
        for (int32_t i = 0; i < (j < k ? k : 0); i++) {
            const bool dense_line = j < 4 || (i >= 4 && i < 8);
            if (i != j && unit() >= (dense_line ? 0.9 : 0.04)) continue;
            a.rows.push_back(i);
            a.vals.push_back(i == j ? 2.0 + unit() : 2.0 * unit() - 1.0);
            c++;
        }
        if (j >= k) {
            a.rows.push_back(j);
            a.vals.push_back(1.0);
            c = 1;
        }
        a.len.push_back(c);
    }
    a.start.push_back(int64_t(a.rows.size()));
    std::vector<int32_t> head;
    for (int32_t j = 0; j < k; j++) head.push_back(j);
    for (int32_t i = k; i < m; i++) head.push_back(m + i);
    ASSERT_EQ(this->build(a, head), 0);
    EXPECT_LT(this->factor_mismatch(0), 1e-10);
    this->run_solves(29, false);
}

// A fact space too small for the dense array: the phase asks for the
// capacity it needs, and the factorization succeeds once it has it.
TYPED_TEST(DenseFactorTest, DenseArrayAsksForCapacity) {
    const int32_t m = 330, k = 260;
    LpColumns a = dense_block_columns(m, m, k, 0.045, 43);
    std::vector<int32_t> head;
    for (int32_t j = 0; j < k; j++) head.push_back(j);
    for (int32_t i = k; i < m; i++) head.push_back(m + i);
    this->start_cap = 100000;
    ASSERT_EQ(this->build(a, head), 0);
    EXPECT_GT(this->exact_grows, 0);
    EXPECT_LT(this->factor_mismatch(0), 1e-10);
}

// A basis of `blocks` diagonal 7 x 7 blocks of rank one, every entry a
// signed power of two, so that the elimination of one pivot cancels the
// rest of its block to exact zeros.
LpColumns rank_one_blocks(int32_t blocks) {
    LpColumns a;
    a.m = 7 * blocks;
    for (int32_t b = 0; b < blocks; b++)
        for (int32_t j = 0; j < 7; j++) {
            a.start.push_back(int64_t(a.rows.size()));
            for (int32_t i = 0; i < 7; i++) {
                const double sign = ((i + b) % 3 == 0 ? -1.0 : 1.0) * (j % 2 == 1 ? -1.0 : 1.0);
                a.rows.push_back(7 * b + i);
                a.vals.push_back(sign * std::ldexp(1.0, (i + 2 * b) % 5 + (j + b) % 4 - 3));
            }
            a.len.push_back(7);
        }
    a.start.push_back(int64_t(a.rows.size()));
    return a;
}

// A nucleus that is numerically singular after one pivot per block loses
// the other six positions of every block, whether the Markowitz lists
// eliminate it (28 blocks, 196 rows) or the dense-array phase does (30
// blocks, 210 rows: a cancelled entry leaves the counts of its row and
// column there too, so the cancelled lines empty out): the positions are
// dropped, with unit pivots, for basis installation to repair, the same
// way in both builds.
TYPED_TEST(DenseFactorTest, SingularNucleusIsDroppedNotAnError) {
    for (int32_t blocks : {28, 30}) {
        SCOPED_TRACE(blocks);
        LpColumns a = rank_one_blocks(blocks);
        const int32_t m = a.m;
        std::vector<int32_t> head(static_cast<size_t>(m));
        for (int32_t p = 0; p < m; p++) head[size_t(p)] = p;
        const int32_t dropped = 6 * blocks;
        ASSERT_EQ(this->build(a, head), dropped);
        BasisFactorT<TypeParam> *fc = this->f();
        std::vector<int32_t> live(static_cast<size_t>(blocks), 0);
        for (int32_t k = 0; k < m - dropped; k++) live[size_t(fc->head[k] / 7)]++;
        for (int32_t b = 0; b < blocks; b++) EXPECT_EQ(live[size_t(b)], 1) << "block " << b;
        for (int32_t k = m - dropped; k < m; k++) EXPECT_EQ(fc->pivot[k], TypeParam(1));
        EXPECT_EQ(this->factor_mismatch(dropped), 0.0);
        factor_free(&this->work);
    }
}

// A pivot search that finds no acceptable pivot is an error of the
// factorization, not a singular basis: with an infinite entry in every row
// and column no entry passes the threshold test against its line's
// largest magnitude.  The Markowitz search (28 blocks) answers 10034, the
// overflow that makes the simplex restart from the slack basis; the
// dense-array phase (30 blocks) answers 10014.  Nothing is reported as
// dropped, and the marks and the dense work are zero again.
TYPED_TEST(DenseFactorTest, NoAcceptablePivotIsAnError) {
    struct Case {
        int32_t blocks;
        int code;
    };
    for (const Case &c : {Case{28, SIMPLEX_CODE_OVERFLOW}, Case{30, ERR_NUMERIC}}) {
        SCOPED_TRACE(c.blocks);
        LpColumns a = rank_one_blocks(c.blocks);
        const int32_t m = a.m;
        for (int32_t j = 0; j < m; j++)
            for (int64_t q = a.start[size_t(j)]; q < a.start[size_t(j) + 1]; q++)
                if (a.rows[size_t(q)] == j) a.vals[size_t(q)] = HUGE_VAL;
        std::vector<int32_t> head(static_cast<size_t>(m));
        for (int32_t p = 0; p < m; p++) head[size_t(p)] = p;
        int32_t dropped = -1;
        EXPECT_EQ(this->factorize(a, head, &dropped), c.code);
        EXPECT_EQ(dropped, 0);
        BasisFactorT<TypeParam> *fc = this->f();
        for (int32_t i = 0; i < m; i++) {
            EXPECT_EQ(fc->mark[i], 0);
            EXPECT_EQ(fc->dense_work[i], TypeParam(0));
        }
        factor_free(&this->work);
    }
}

// Large dense blocks (order 1001 and more) go through the blocked LU of
// the dense kernels in the double build and through the factor's own
// kernel in the extended build; a block with a dependent column falls
// back to the kernel with column rejection.  In both builds the factor
// reproduces B and the FTRAN and BTRAN residuals stay small.
TYPED_TEST(DenseFactorTest, LargeDenseBlock) {
    struct Case {
        int32_t m;
        int32_t copy_of;  // column 11 becomes a copy of this one; -1 none
    };
    for (Case c : {Case{1001, -1}, Case{1001, 4}}) {
        SCOPED_TRACE(testing::Message() << "m=" << c.m << " copy_of=" << c.copy_of);
        LpColumns a = dense_block_columns(c.m, c.m, c.m, 0.37, 37);
        if (c.copy_of >= 0) replace_column(&a, 11, c.copy_of);
        std::vector<int32_t> head;
        for (int32_t j = 0; j < c.m; j++) head.push_back(j);
        const int32_t dropped = c.copy_of >= 0 ? 1 : 0;
        ASSERT_EQ(this->build(a, head), dropped);
        EXPECT_LT(this->factor_mismatch(dropped, 40), 1e-10);
        if (dropped == 0) {
            std::vector<double> b = this->random_dense(3);
            EXPECT_EQ(this->check_ftran(nullptr, &b), -1);
            EXPECT_EQ(this->check_btran(nullptr, &b), -1);
        }
        factor_free(&this->work);
    }
}

// The host's OpenBLAS thread count, when the process has OpenBLAS: looked
// up among the loaded libraries, else loaded as a host that uses OpenBLAS
// itself would load it.  Null when there is none.
struct HostBlas {
    int (*get)(void) = nullptr;
    void (*set)(int) = nullptr;
};

HostBlas host_blas() {
    HostBlas h;
    void *handle = RTLD_DEFAULT;  // the null handle: every loaded library
    if (dlsym(handle, "openblas_get_num_threads") == nullptr) {
        handle = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) return h;
    }
    h.get = reinterpret_cast<int (*)(void)>(dlsym(handle, "openblas_get_num_threads"));
    h.set = reinterpret_cast<void (*)(int)>(dlsym(handle, "openblas_set_num_threads"));
    if (h.get == nullptr || h.set == nullptr) h = HostBlas{};
    return h;
}

using DenseFactorDoubleTest = DenseFactorTest<double>;

// A factorization through a dense block of order 1100 leaves the thread
// count that the host gave its OpenBLAS as it was.
TEST_F(DenseFactorDoubleTest, HostBlasThreadsUnchanged) {
    HostBlas blas = host_blas();
    if (blas.get == nullptr) GTEST_SKIP() << "no OpenBLAS in this process";
    const int before = blas.get();
    blas.set(3);
    const int32_t m = 1100;
    LpColumns a = dense_block_columns(m, m, m, 0.37, 41);
    std::vector<int32_t> head;
    for (int32_t j = 0; j < m; j++) head.push_back(j);
    EXPECT_EQ(this->build(a, head), 0);
    const int after = blas.get();
    blas.set(before);
    EXPECT_EQ(after, 3);
}

}  // namespace
