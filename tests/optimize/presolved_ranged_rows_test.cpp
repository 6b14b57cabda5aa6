// Opposite parallel inequalities become one ranged row with a range slack
// in the presolved model; the optimum, the point and the row duals mapped
// back are those of the model solved without presolve.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "test_env.h"

namespace {

class PresolvedRangedRows : public QuietEnvTest {
protected:
    // min c x over 0 <= x <= 10 with
    //   r0:  x0 + x1 + x2 <= 4
    //   r1: -2x0 - 2x1 - 2x2 <= -6   (x0 + x1 + x2 >= 3: opposite to r0)
    //   r2:  x0 - x1 <= 1
    //   r3:  x1 - x2 <= 1
    // Dual reductions stay off so that the rows survive to the build.
    void build(const std::vector<double> &obj) {
        const double lb[3] = {0, 0, 0}, ub[3] = {10, 10, 10};
        ASSERT_EQ(KSMnewmodel(env, &model, "ranged", 3, obj.data(), lb, ub, nullptr, nullptr), 0);
        const int all[3] = {0, 1, 2}, a01[2] = {0, 1}, a12[2] = {1, 2};
        const double one[3] = {1, 1, 1}, two[3] = {-2, -2, -2}, pm[2] = {1, -1};
        ASSERT_EQ(KSMaddconstr(model, 3, all, one, '<', 4.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 3, all, two, '<', -6.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, a01, pm, '<', 1.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, a12, pm, '<', 1.0, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "DualReductions", 0), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    struct Result {
        double obj = 0.0;
        std::vector<double> x = std::vector<double>(3), pi = std::vector<double>(4);
    };
    Result solve(int presolve) {
        Result r;
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", presolve), 0);
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(status(), 2);
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &r.obj), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, 3, r.x.data()), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "Pi", 0, 4, r.pi.data()), 0);
        return r;
    }
};

TEST_F(PresolvedRangedRows, OppositeRowsBecomeOneRangedRow) {
    ASSERT_NO_FATAL_FAILURE(build({1, 2, 3}));
    KSMmodel *pre = nullptr;
    ASSERT_EQ(KSMpresolvemodel(model, &pre), 0) << KSMgeterrormsg(env);
    ASSERT_NE(pre, nullptr);
    int rows = 0, cols = 0;
    ASSERT_EQ(KSMgetintattr(pre, "NumConstrs", &rows), 0);
    ASSERT_EQ(KSMgetintattr(pre, "NumVars", &cols), 0);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(cols, 4);  // three columns and the range slack
    std::vector<char> sense(static_cast<size_t>(rows));
    ASSERT_EQ(KSMgetcharattrarray(pre, "Sense", 0, rows, sense.data()), 0);
    int equalities = 0;
    for (char s : sense) equalities += s == '=' ? 1 : 0;
    EXPECT_EQ(equalities, 1);
    double lb = -1.0, ub = -1.0;
    ASSERT_EQ(KSMgetdblattrelement(pre, "LB", cols - 1, &lb), 0);
    ASSERT_EQ(KSMgetdblattrelement(pre, "UB", cols - 1, &ub), 0);
    EXPECT_EQ(lb, 0.0);
    EXPECT_NEAR(ub, 1.0, 1e-12);  // the range 3 <= x0 + x1 + x2 <= 4
    KSMfreemodel(pre);
}

// With either end of the range active (cost pushing the sum down to 3 or
// up to 4) the presolved solve gives the plain solve's optimum, a point
// feasible in the original rows and the same row duals.
TEST_F(PresolvedRangedRows, EitherEndKeepsTheOptimumAndTheDuals) {
    const std::vector<std::vector<double>> objectives = {{1, 2, 3}, {-1, -2, -3}};
    for (const auto &obj : objectives) {
        SCOPED_TRACE(obj[0]);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build(obj));
        const Result plain = solve(0);
        const Result pre = solve(-1);
        EXPECT_NEAR(pre.obj, plain.obj, 1e-6 * std::max(1.0, std::fabs(plain.obj)));
        const double sum = pre.x[0] + pre.x[1] + pre.x[2];
        EXPECT_LE(sum, 4.0 + 1e-9);
        EXPECT_GE(sum, 3.0 - 1e-9);
        EXPECT_LE(pre.x[0] - pre.x[1], 1.0 + 1e-9);
        EXPECT_LE(pre.x[1] - pre.x[2], 1.0 + 1e-9);
        for (int i = 0; i < 4; i++) EXPECT_NEAR(pre.pi[size_t(i)], plain.pi[size_t(i)], 1e-9) << i;
    }
}

}  // namespace
