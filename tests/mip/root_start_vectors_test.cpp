// Root start vectors a model carries: the search's first root relaxation
// solve starts from them when their counts fit the model, and ignores
// them otherwise; the answer stays the optimum either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "model/model.h"
#include "model/root_start.h"
#include "test_env.h"

namespace {

constexpr int kSide = 20;

double cost(int i, int j) { return ((i * 7 + j * 13 + i * j * 5) % 37) + 1.0 + 0.001 * i * j; }

// The assignment problem over kSide x kSide binaries x_ij (column
// i * kSide + j): each row and each column of the square takes one.
int build_assignment(KSMenv *env, char type, KSMmodel **out) {
    const int n = kSide * kSide;
    std::vector<double> obj(n), lb(n, 0.0), ub(n, 1.0);
    std::vector<char> types(n, type);
    for (int i = 0; i < kSide; i++)
        for (int j = 0; j < kSide; j++) obj[i * kSide + j] = cost(i, j);
    int rc = KSMnewmodel(env, out, "assignment", n, obj.data(), lb.data(), ub.data(),
                         types.data(), nullptr);
    std::vector<int> ind(kSide);
    const std::vector<double> one(kSide, 1.0);
    for (int k = 0; k < kSide && rc == 0; k++) {
        for (int t = 0; t < kSide; t++) ind[t] = k * kSide + t;
        rc = KSMaddconstr(*out, kSide, ind.data(), one.data(), '=', 1.0, nullptr);
        for (int t = 0; t < kSide && rc == 0; t++) ind[t] = t * kSide + k;
        if (rc == 0) rc = KSMaddconstr(*out, kSide, ind.data(), one.data(), '=', 1.0, nullptr);
    }
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

class RootStartVectors : public QuietEnvTest {
  protected:
    // The optimal primal and dual values of the model's relaxation.
    // The assignment polytope is integral: the relaxation's optimum is the
    // MIP's.
    void relaxation_optimum(std::vector<double> *x, std::vector<double> *pi) {
        KSMmodel *lp = nullptr;
        ASSERT_EQ(build_assignment(env, 'C', &lp), 0);
        ASSERT_EQ(KSMoptimize(lp), 0);
        x->assign(kSide * kSide, 0.0);
        pi->assign(2 * kSide, 0.0);
        EXPECT_EQ(KSMgetdblattrarray(lp, "X", 0, int(x->size()), x->data()), 0);
        EXPECT_EQ(KSMgetdblattrarray(lp, "Pi", 0, int(pi->size()), pi->data()), 0);
        EXPECT_EQ(KSMgetdblattr(lp, "ObjVal", &expected_), 0);
        KSMfreemodel(lp);
    }

    // Solves the MIP, optionally with root start vectors of the given
    // counts, checks its answer and returns the root's simplex iterations.
    double solve(const std::vector<double> *x, const std::vector<double> *pi, int rows) {
        KSMfreemodel(model);
        model = nullptr;
        EXPECT_EQ(build_assignment(env, 'B', &model), 0);
        if (x != nullptr) {
            EXPECT_EQ(model_set_root_start(model, rows, int32_t(x->size()), x->data(),
                                           pi->data()),
                      0);
        }
        EXPECT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        const double expected = expected_;
        EXPECT_NEAR(objval(), expected, 1e-6 * expected);
        double bound = 0.0;
        EXPECT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_NEAR(bound, expected, 1e-6 * expected);
        std::vector<double> point(kSide * kSide);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(point.size()), point.data()), 0);
        MipPointViolations v;
        EXPECT_EQ(mip_point_violations(model, point, &v), 0);
        EXPECT_LE(v.row, 1e-6);
        EXPECT_LE(v.bound, 1e-6);
        EXPECT_LE(v.integrality, 1e-6);
        double iterations = -1.0;
        EXPECT_EQ(KSMgetdblattr(model, "IterCount0", &iterations), 0);
        return iterations;
    }

    double expected_ = 0.0;

    void SetUp() override {
        QuietEnvTest::SetUp();
        for (const auto &[name, value] :
             {std::pair<const char *, int>{"Presolve", 0}, {"Cuts", 0}, {"Threads", 1}})
            ASSERT_EQ(KSMsetintparam(env, name, value), 0) << name;
        ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
    }
};

TEST_F(RootStartVectors, FirstRootSolveStartsFromVectorsThatFit) {
    std::vector<double> x, pi;
    ASSERT_NO_FATAL_FAILURE(relaxation_optimum(&x, &pi));
    const double plain = solve(nullptr, nullptr, 0);
    ASSERT_GT(plain, 0.0);
    EXPECT_LT(solve(&x, &pi, 2 * kSide), plain);
    // Vectors made for another row count are not used.
    pi.pop_back();
    EXPECT_EQ(solve(&x, &pi, 2 * kSide - 1), plain);
}

}  // namespace
