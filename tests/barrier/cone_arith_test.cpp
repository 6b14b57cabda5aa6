// Tests of the extended-precision cone kernels: determinants and dot
// products that double precision would lose, the push of a block into its
// cone, the cone blocks of the augmented system (product and Sherman-Morrison
// solve checked against each other and against a dense inverse) and the
// cones' rank-one terms of the normal matrix checked against A B^-1 A'.
#include "barrier/cone_arith.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "barrier/barrier_work.h"
#include "cone_test_work.h"
#include "model/model.h"

using namespace cone_test;

namespace {

TEST(ConeHalfDet, KnownValues) {
    const double big = 1073741824.0;  // 2^30
    struct Case {
        const char *name;
        std::vector<double> b;
        long double expect;
    } cases[] = {
        {"one member", {3.0}, 4.5L},
        {"on the boundary", {5.0, 3.0, 4.0}, 0.0L},
        {"inside", {3.0, 1.0, -2.0}, 2.0L},
        {"outside", {1.0, 2.0}, -1.5L},
        // (2^30 + 1)^2 - 2^60 = 2^31 + 1 needs 61 significant bits.
        {"near the boundary", {big + 1.0, big}, (2.0L * big + 1.0L) / 2.0L},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cone_half_det(int32_t(c.b.size()), c.b.data()), c.expect);
    }
    EXPECT_EQ(cone_half_det(0, nullptr), 0.0L);
}

// The determinant near the boundary is lost in double precision: the kernel
// keeps what double would drop.
TEST(ConeHalfDet, KeepsWhatDoubleLoses) {
    const double b[2] = {1073741825.0, 1073741824.0};
    volatile double h0 = b[0] * b[0], h1 = b[1] * b[1];
    const double in_double = (h0 - h1) / 2.0;
    const long double exact = 1073741824.5L;
    EXPECT_NE((long double)in_double, exact);
    EXPECT_EQ(cone_half_det(2, b), exact);
}

TEST(ConeDot, ExtendedSums) {
    const double a[3] = {1e17, 1.0, -1e17};
    const double one[3] = {1.0, 1.0, 1.0};
    EXPECT_EQ(cone_dot_ext(3, a, one), 1.0L);  // double would give 0
    EXPECT_EQ(cone_dot_ext(0, a, one), 0.0L);
    EXPECT_EQ(cone_dot_ext(-2, a, one), 0.0L);
    const long double la[3] = {1e15L, 0.5L, -1e15L}, lb[3] = {1.0L, 3.0L, 1.0L};
    EXPECT_EQ(cone_dot_ext2(3, la, lb), 1.5L);
    EXPECT_EQ(cone_dot_ext2(0, la, lb), 0.0L);
    const double x[4] = {1.5, -2.0, 0.25, 4.0}, y[4] = {2.0, 3.0, -8.0, 0.5};
    EXPECT_EQ(cone_dot_ext(4, x, y), 3.0L - 6.0L - 2.0L + 2.0L);
}

TEST(ConePushInside, BlocksEndStrictlyInside) {
    struct Case {
        const char *name;
        std::vector<double> b;
    } cases[] = {
        {"on the boundary", {1.0, 1.0}},
        {"zero", {0.0, 0.0, 0.0}},
        {"far outside", {1.0, 3.0, 4.0}},
        {"negative head", {-2.0, 3.0}},
        {"one member at zero", {0.0}},
        {"large tail", {1e10, 3e10, 4e10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> b = c.b;
        const double head = cone_push_inside(int32_t(b.size()), b.data());
        EXPECT_EQ(head, b[0]);
        EXPECT_GT(det(b), 1e-30L);
        EXPECT_GT(b[0], 0.0);
        for (size_t i = 1; i < b.size(); i++) EXPECT_EQ(b[i], c.b[i]);
    }
}

TEST(ConePushInside, BoundaryHeadRaisedByTheLeastStep) {
    // sqrt(1 + 1e-30) is 1 in extended precision: the head moves by 1e-13
    // of itself and then is inside.
    double b[2] = {1.0, 1.0};
    EXPECT_EQ(cone_push_inside(2, b), double(1.0L + 1e-13L));
    // A block inside is left exactly as it is.
    double in[3] = {2.0, 1.0, 1.0};
    EXPECT_EQ(cone_push_inside(3, in), 2.0);
    EXPECT_EQ(in[1], 1.0);
    EXPECT_EQ(cone_push_inside(0, in), 0.0);
    EXPECT_EQ(in[0], 2.0);
}

// Cones with a scaling (eta, unit w) and the diagonal of the augmented
// system's cone block: -eta^2 on the head, +eta^2 on the tail, plus bound
// terms, and its reciprocal.
void set_cone_block(ConeWork &cw, std::mt19937 &rng, const std::vector<long double> &etas,
                    const std::vector<long double> &bound) {
    for (int32_t c = 0; c < cw.bw.cones; c++) {
        const int32_t b = cw.begin(c), L = cw.len(c);
        const LVec w = unit_vector(rng, L, 0.8);
        const long double eta = etas[size_t(c)];
        cw.scale[size_t(c)] = eta;
        for (int32_t i = 0; i < L; i++) {
            cw.w[size_t(b + i)] = w[size_t(i)];
            const long double d = (i == 0 ? -eta * eta : eta * eta) + bound[size_t(b + i)];
            cw.theta_inv[size_t(b + i)] = d;
            cw.theta[size_t(b + i)] = 1.0L / d;
        }
    }
}

// The dense cone block B_c = diag(theta_inv) + 2 eta^2 w w'.
LVec dense_block(const ConeWork &cw, int32_t c) {
    const int32_t b = cw.begin(c), L = cw.len(c);
    const long double eta = cw.scale[size_t(c)];
    LVec m(size_t(L) * size_t(L));
    for (int32_t i = 0; i < L; i++)
        for (int32_t j = 0; j < L; j++)
            m[size_t(i * L + j)] = 2.0L * eta * eta * cw.w[size_t(b + i)] * cw.w[size_t(b + j)] +
                                   (i == j ? cw.theta_inv[size_t(b + i)] : 0.0L);
    return m;
}

TEST(ConeBlock, ProductAndSolveAgainstDenseBlocks) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Two cones with their own scales and a one-member cone; the bound
    // terms are zero on the first cone (B_c is then exactly W_c^2) and
    // positive on the others.
    ConeWork cw({4, 3, 1}, 2);
    const int32_t k = cw.k();
    std::vector<long double> bound(size_t(k), 0.0L);
    for (int32_t j = cw.begin(1); j < k; j++) bound[size_t(j)] = 0.1L + 0.3L * j;
    set_cone_block(cw, rng, {1.0L, 2.5L, 0.5L}, bound);

    DVec v(size_t(k) + 3);
    for (double &x : v) x = u(rng);
    DVec orig = v;
    cone_block_mul(&cw.bw, v.data());
    for (int32_t c = 0; c < cw.bw.cones; c++) {
        SCOPED_TRACE(c);
        const LVec want = mat_vec(dense_block(cw, c), block(cw, orig, c));
        EXPECT_LT(rel_diff(block(cw, v, c), want), 1e-15);
    }
    for (size_t j = size_t(k); j < v.size(); j++) EXPECT_EQ(v[j], orig[j]);

    // One range over all cone columns: each cone solved with its own eta.
    DVec s = v;
    cone_block_solve(&cw.bw, 0, k, s.data());
    EXPECT_LT(rel_diff(DVec(s.begin(), s.begin() + k), DVec(orig.begin(), orig.begin() + k)), 1e-13);
    for (int32_t c = 0; c < cw.bw.cones; c++) {
        SCOPED_TRACE(c);
        const LVec want = dense_solve(dense_block(cw, c), block(cw, v, c));
        EXPECT_LT(rel_diff(block(cw, s, c), want), 1e-14);
    }

    // A range with a column outside the cones leaves that column alone; a
    // range starting inside a cone solves that cone's trailing columns
    // with their own block.
    DVec t = v;
    cone_block_solve(&cw.bw, k - 1, k + 1, t.data());
    EXPECT_EQ(t[size_t(k)], v[size_t(k)]);
    EXPECT_NEAR(t[size_t(k - 1)], v[size_t(k - 1)] / double(dense_block(cw, 2)[0]), 1e-15);
    DVec part = v;
    cone_block_solve(&cw.bw, 1, 4, part.data());
    const LVec b0 = dense_block(cw, 0);
    LVec sub(9), rhs(3);
    for (int i = 0; i < 3; i++) {
        rhs[size_t(i)] = v[size_t(1 + i)];
        for (int j = 0; j < 3; j++) sub[size_t(3 * i + j)] = b0[size_t(4 * (1 + i) + 1 + j)];
    }
    const LVec want = dense_solve(sub, rhs);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(part[size_t(1 + i)], double(want[size_t(i)]), 1e-13);
    EXPECT_EQ(part[0], v[0]);
}

TEST(ConeBlock, SolveWithVanishingDenominator) {
    // One member, eta 1 (2 eta^2 = 2), theta = -1/2: 2 eta^2 S + 1 = 0.
    // The factor 1e30 stands for the reciprocal: T = 2 * (-1/2) * 2 * 1e30,
    // and the result (T + 2) * theta stays finite.
    ConeWork cw({1});
    cw.w[0] = 1.0L;
    cw.theta[0] = -0.5L;
    cw.theta_inv[0] = -2.0L;
    double v[2] = {2.0, 5.0};
    cone_block_solve(&cw.bw, 0, 1, v);
    const long double T = -1.0L * 2.0L * 1e30L;
    EXPECT_EQ(v[0], double((T + 2.0L) * -0.5L));
    EXPECT_TRUE(std::isfinite(v[0]));
    EXPECT_EQ(v[1], 5.0);
}

// A small model: rows x columns, column-major entries.
struct SmallMatrix {
    ModelData md{};
    Model model{};
    std::vector<int64_t> beg;
    std::vector<int32_t> len, ind;
    std::vector<double> coef;
    explicit SmallMatrix(const std::vector<std::vector<std::pair<int32_t, double>>> &cols,
                         int32_t rows) {
        for (const auto &c : cols) {
            beg.push_back(int64_t(ind.size()));
            len.push_back(int32_t(c.size()));
            for (const auto &e : c) {
                ind.push_back(e.first);
                coef.push_back(e.second);
            }
        }
        beg.push_back(int64_t(ind.size()));
        md.num_vars = int32_t(cols.size());
        md.num_constrs = rows;
        md.matrix.col_beg = beg.data();
        md.matrix.col_len = len.data();
        md.matrix.row_ind = ind.data();
        md.matrix.coef = coef.data();
        model.data = &md;
    }
};

TEST(ConeNormalTerms, RankOneTermsRebuildTheConeBlocksInverse) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    const int32_t m = 5;
    // Cone 0: columns 0-2, cone 1: columns 3-4 (both columns in row 2,
    // which must give one pair), an empty cone, then a column outside.
    std::vector<std::vector<std::pair<int32_t, double>>> cols = {
        {{0, u(rng)}, {3, u(rng)}},
        {{1, u(rng)}, {3, u(rng)}},
        {{0, u(rng)}, {4, u(rng)}},
        {{2, u(rng)}},
        {{2, u(rng)}, {4, u(rng)}},
        {{1, 9.0}},
    };
    SmallMatrix a(cols, m);
    ConeWork cw({3, 2, 0}, 1, m);
    std::vector<long double> bound = {0.2L, 0.0L, 0.7L, 0.05L, 0.4L};
    set_cone_block(cw, rng, {1.3L, 0.6L, 1.0L}, bound);
    // The cone row structure: each cone's rows, sorted, without duplicates.
    std::vector<int64_t> row_begin = {0, 4, 6, 6};
    std::vector<int32_t> rows = {0, 1, 3, 4, 2, 4};
    std::vector<double> row_val(rows.size(), ConeWork::SENTINEL);
    cw.bw.cone_map.row_begin = row_begin.data();
    cw.bw.cone_map.rows = rows.data();
    cw.bw.cone_map.row_val = row_val.data();

    cone_normal_terms(&a.model, &cw.bw);

    for (int32_t i = 0; i < m; i++) EXPECT_EQ(cw.row_scratch[size_t(i)], 0.0) << i;
    EXPECT_EQ(cw.row_scratch[size_t(m)], ConeWork::SENTINEL);
    for (int32_t c = 0; c < 2; c++) {
        SCOPED_TRACE(c);
        const int32_t b = cw.begin(c), L = cw.len(c);
        // Dense A_c B_c^-1 A_c' against A_c diag(theta) A_c' plus the
        // rank-one term cone_val (A q)(A q)' on the cone's rows.
        std::vector<LVec> binv_cols;
        const LVec B = dense_block(cw, c);
        for (int32_t j = 0; j < L; j++) {
            LVec e(size_t(L), 0.0L);
            e[size_t(j)] = 1.0L;
            binv_cols.push_back(dense_solve(B, e));
        }
        LVec dense(size_t(m * m), 0.0L), terms(size_t(m * m), 0.0L);
        for (int32_t i = 0; i < L; i++)
            for (int32_t j = 0; j < L; j++)
                for (const auto &ei : cols[size_t(b + i)])
                    for (const auto &ej : cols[size_t(b + j)])
                        dense[size_t(ei.first * m + ej.first)] +=
                            ei.second * binv_cols[size_t(j)][size_t(i)] * ej.second;
        for (int32_t j = 0; j < L; j++)
            for (const auto &ei : cols[size_t(b + j)])
                for (const auto &ej : cols[size_t(b + j)])
                    terms[size_t(ei.first * m + ej.first)] +=
                        ei.second * cw.theta[size_t(b + j)] * ej.second;
        LVec aq(size_t(m), 0.0L);
        for (int64_t p = row_begin[size_t(c)]; p < row_begin[size_t(c) + 1]; p++)
            aq[size_t(rows[size_t(p)])] = row_val[size_t(p)];
        for (int32_t r = 0; r < m; r++)
            for (int32_t s = 0; s < m; s++)
                terms[size_t(r * m + s)] += cw.cone_val[size_t(c)] * aq[size_t(r)] * aq[size_t(s)];
        EXPECT_LT(rel_diff(terms, dense), 1e-13);
    }
    // The empty cone: its value from S = 0, no pairs.
    EXPECT_EQ(cw.cone_val[2], -2.0);
    EXPECT_EQ(cw.cone_val[3], ConeWork::SENTINEL);
}

TEST(ConeNormalTerms, NoConesTouchesNothing) {
    SmallMatrix a({{{0, 1.0}}}, 1);
    ConeWork cw({}, 1, 1);
    cone_normal_terms(&a.model, &cw.bw);
    EXPECT_EQ(cw.row_scratch[0], ConeWork::SENTINEL);
}

}  // namespace
