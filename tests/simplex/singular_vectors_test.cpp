// KSMsingularvectors on solved LPs whose basis matrices are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "simplex/solved_lp_fixture.h"

namespace {

double norm2(const std::vector<double> &v) {
    double s = 0.0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
}

class SingularVectorsTest : public SolvedLpTest {};

// Rows d_i x_i <= 1 and a maximization make every column basic and the
// basis diagonal: both vectors are units at the entry of smallest
// magnitude (row 1, and the basis position of column 1).
TEST_F(SingularVectorsTest, DiagonalBasisGivesUnitVectors) {
    SmallLp lp{"diagonal", -1,
               {1, 1, 1, 1},
               {0, 0, 0, 0},
               {KSM_INFINITY, KSM_INFINITY, KSM_INFINITY, KSM_INFINITY},
               {{3, 0, 0, 0}, {0, -0.5, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 5}},
               {'<', '>', '<', '<'},
               {1, -1, 1, 1}};
    KSMmodel *model = load(lp);
    ASSERT_NE(model, nullptr);
    solve(model, 1);
    std::vector<int> head(4);
    ASSERT_EQ(KSMgetBasisHead(model, head.data()), 0);
    const int pos1 = static_cast<int>(std::find(head.begin(), head.end(), 1) - head.begin());
    ASSERT_LT(pos1, 4);

    std::vector<double> left(4, 7.0), right(4, 7.0);
    ASSERT_EQ(KSMsingularvectors(model, left.data(), right.data()), 0);
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(std::fabs(left[i]), i == 1 ? 1.0 : 0.0, 1e-8) << i;
        EXPECT_NEAR(std::fabs(right[i]), i == pos1 ? 1.0 : 0.0, 1e-8) << i;
    }

    // The model's random stream does not move: the same vectors again.
    std::vector<double> left2(4), right2(4);
    ASSERT_EQ(KSMsingularvectors(model, left2.data(), right2.data()), 0);
    EXPECT_EQ(left, left2);
    EXPECT_EQ(right, right2);

    // Only one side asked for; both null is accepted.
    std::vector<double> right3(4);
    ASSERT_EQ(KSMsingularvectors(model, nullptr, right3.data()), 0);
    EXPECT_NEAR(std::fabs(right3[pos1]), 1.0, 1e-8);
    EXPECT_EQ(KSMsingularvectors(model, nullptr, nullptr), 0);
    KSMfreemodel(model);
}

// B = [[1, 2], [0, 1]]: the vectors have norm 1 and B v = sigma u, with
// sigma^2 = 3 - 2 sqrt(2) the smallest eigenvalue of B^T B.
TEST_F(SingularVectorsTest, VectorsPairThroughTheBasis) {
    SmallLp lp{"triangular", -1, {1, 3}, {0, 0}, {KSM_INFINITY, KSM_INFINITY},
               {{1, 2}, {0, 1}}, {'<', '<'}, {4, 1}};
    KSMmodel *model = load(lp);
    ASSERT_NE(model, nullptr);
    solve(model, 1);
    std::vector<int> head(2);
    ASSERT_EQ(KSMgetBasisHead(model, head.data()), 0);
    std::vector<double> u(2), v(2);
    ASSERT_EQ(KSMsingularvectors(model, u.data(), v.data()), 0);
    EXPECT_NEAR(norm2(u), 1.0, 1e-12);
    EXPECT_NEAR(norm2(v), 1.0, 1e-12);
    // B v by row, from the basic columns.
    std::vector<double> bv(2, 0.0);
    for (int k = 0; k < 2; k++) {
        ASSERT_LT(head[k], 2);  // both columns basic
        for (int i = 0; i < 2; i++) bv[i] += lp.rows[i][head[k]] * v[k];
    }
    const double sigma = std::sqrt(3.0 - 2.0 * std::sqrt(2.0));
    EXPECT_NEAR(norm2(bv), sigma, 1e-7);
    const double cosine = (bv[0] * u[0] + bv[1] * u[1]) / norm2(bv);
    EXPECT_NEAR(std::fabs(cosine), 1.0, 1e-7);
    KSMfreemodel(model);
}

TEST_F(SingularVectorsTest, RefusesWithoutSolvedBasis) {
    std::vector<double> left(2), right(2);
    EXPECT_EQ(KSMsingularvectors(nullptr, left.data(), right.data()),
              KSM_ERROR_DATA_NOT_AVAILABLE);
    SmallLp lp{"unsolved", 1, {1, 1}, {0, 0}, {1, 1}, {{1, 1}, {1, -1}}, {'<', '<'}, {1, 0}};
    KSMmodel *model = load(lp);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(KSMsingularvectors(model, left.data(), right.data()), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STRNE(KSMgeterrormsg(env), "");
    KSMfreemodel(model);
}

}  // namespace
