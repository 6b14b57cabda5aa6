// Solution-quality attributes of simplex solutions, minimized and
// maximized: at an optimum every violation and residual is ~0 whatever the
// row senses, and at a basis stopped early the violations read the known
// primal and dual infeasibilities of that basis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "optimize/dense_lp_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr double TINY = 1e-9;

struct SmallLp {
    const char *name;
    int sense;  // 1 minimize, -1 maximize
    std::vector<double> obj;
    std::vector<std::vector<double>> a;  // [row][column]
    std::string senses;
    std::vector<double> rhs;
};

class QualityDualTest : public QuietEnvTest {
protected:
    void load(const SmallLp &lp) {
        KSMfreemodel(model);
        model = nullptr;
        load_dense_lp(env, lp.name, {lp.sense, lp.obj, lp.a, lp.senses, lp.rhs, {}, {}}, &model);
    }

    int solve(int method, double iteration_limit = INF) {
        KSMenv *menv = KSMgetenv(model);
        EXPECT_EQ(KSMsetintparam(menv, "Method", method), 0);
        EXPECT_EQ(KSMsetdblparam(menv, "IterationLimit", iteration_limit), 0);
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        int status = -1;
        EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
        return status;
    }

    double dbl(const char *name) {
        double v = -7.0;
        EXPECT_EQ(KSMgetdblattr(model, name, &v), 0) << name << ": " << KSMgeterrormsg(env);
        return v;
    }
    int integer(const char *name) {
        int v = -7;
        EXPECT_EQ(KSMgetintattr(model, name, &v), 0) << name << ": " << KSMgeterrormsg(env);
        return v;
    }

    // Every primal and dual measure of an optimal basic solution is ~0.
    void expect_clean_optimum() {
        for (const char *name : {"MaxVio", "BoundVio", "BoundSVio", "ConstrVio", "ConstrSVio",
                                 "ConstrResidual", "DualVio", "DualSVio", "ComplVio"})
            EXPECT_LE(dbl(name), TINY) << name;
        EXPECT_LE(dbl("DualVioSum"), TINY);
        EXPECT_LE(dbl("ConstrVioSum"), TINY);
    }
};

// Optima with nonzero duals on '<', '>' and '=' rows, so that a dual of
// the wrong sign shows as a dual violation of its size.
const SmallLp OPTIMA[] = {
    // x = 3, y = 1, where all three '<' rows meet (a degenerate vertex).
    {"max_le", -1, {3, 2}, {{1, 1}, {1, 3}, {1, 0}}, "<<<", {4, 6, 3}},
    {"min_le", 1, {-3, -2}, {{1, 1}, {1, 3}, {1, 0}}, "<<<", {4, 6, 3}},
    // x = 1, y = 1; both '>' rows bind with nonzero duals.
    {"min_ge", 1, {2, 3}, {{1, 1}, {1, 2}}, ">>", {2, 3}},
    {"max_ge", -1, {-2, -3}, {{1, 1}, {1, 2}}, ">>", {2, 3}},
    // '<', '>' and '=' rows together: x = 1.25, y = 2.25, z = 0.5, with
    // duals 2.5, -0.5 and -1.5 in the maximization (their negations in
    // the minimization).
    {"max_mixed", -1, {2, 3, 1}, {{1, 1, 1}, {1, -1, 0}, {0, 0, 1}}, "<>=", {4, -1, 0.5}},
    {"min_mixed", 1, {-2, -3, -1}, {{1, 1, 1}, {1, -1, 0}, {0, 0, 1}}, "<>=", {4, -1, 0.5}},
};

TEST_F(QualityDualTest, OptimalSolutionsHaveNoViolationsInEitherSense) {
    for (const SmallLp &lp : OPTIMA) {
        for (int method : {0, 1}) {
            SCOPED_TRACE(std::string(lp.name) + " method " + std::to_string(method));
            load(lp);
            ASSERT_EQ(solve(method), KSM_OPTIMAL);
            // The duals are not all zero: the check below has something to
            // catch.
            std::vector<double> pi(lp.a.size());
            ASSERT_EQ(KSMgetdblattrarray(model, "Pi", 0, static_cast<int>(pi.size()), pi.data()),
                      0);
            double largest = 0.0;
            for (double y : pi) largest = std::max(largest, std::abs(y));
            EXPECT_GT(largest, 0.1);
            expect_clean_optimum();
        }
    }
}

// A maximization and its minimization twin report the same measures at
// the same basis stopped before the first iteration: the slack basis of
// the primal simplex is primal feasible, and the variable of cost 3 at
// its lower bound 0 is the largest dual violation, 3 (2 more from y).
TEST_F(QualityDualTest, SlackBasisReportsItsDualViolation) {
    for (int k : {0, 1}) {
        const SmallLp &lp = OPTIMA[k];
        SCOPED_TRACE(lp.name);
        load(lp);
        // The slack basis of the model as loaded: presolve, which would
        // turn the row x <= 3 into a bound first, is off.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
        ASSERT_EQ(solve(0, 0.0), KSM_ITERATION_LIMIT);
        EXPECT_DOUBLE_EQ(dbl("DualVio"), 3.0);
        EXPECT_EQ(integer("DualVioIndex"), 0);
        EXPECT_DOUBLE_EQ(dbl("DualVioSum"), 5.0);
        EXPECT_LE(dbl("ConstrVio"), TINY);
        EXPECT_LE(dbl("BoundVio"), TINY);
    }
}

// The dual simplex starts from a dual feasible basis of a minimization
// with nonnegative costs (and of its maximization twin) that leaves a '>'
// row short: the constraint violations read what the values read back
// give, and there is no dual violation.
TEST_F(QualityDualTest, DualStartReportsItsPrimalViolation) {
    for (int k : {2, 3}) {
        const SmallLp &lp = OPTIMA[k];
        SCOPED_TRACE(lp.name);
        load(lp);
        ASSERT_EQ(solve(1, 0.0), KSM_ITERATION_LIMIT);
        double x[2] = {-1.0, -1.0};
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x), 0);
        double largest = 0.0, sum = 0.0;
        int where = -1;
        for (size_t i = 0; i < lp.a.size(); i++) {
            const double v = lp.rhs[i] - (lp.a[i][0] * x[0] + lp.a[i][1] * x[1]);
            if (v > 0.0) sum += v;
            if (v > largest) largest = v, where = static_cast<int>(i);
        }
        ASSERT_GT(largest, 0.5);  // the start is not primal feasible
        EXPECT_NEAR(dbl("ConstrVio"), largest, TINY);
        EXPECT_EQ(integer("ConstrVioIndex"), where);
        EXPECT_NEAR(dbl("ConstrVioSum"), sum, TINY);
        EXPECT_LE(dbl("BoundVio"), TINY);
        EXPECT_LE(dbl("DualVio"), TINY);
    }
}

fs::path afiro_file() {
    const char *dir = std::getenv("KSM_TEST_DATA_DIR");
    return fs::path(dir != nullptr ? dir : KSM_TEST_DATA_DIR) / "netlib" / "afiro.mps.gz";
}

// A real model, solved as given (a minimization) and as the maximization
// of the negated objective.
TEST_F(QualityDualTest, AfiroOptimumInBothSenses) {
    const fs::path file = afiro_file();
    if (!fs::exists(file)) GTEST_SKIP() << "no model data at " << file;
    for (int flip : {0, 1}) {
        SCOPED_TRACE(flip ? "maximized" : "minimized");
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        if (flip) {
            int n = 0;
            ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
            std::vector<double> c(n);
            ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, c.data()), 0);
            for (double &v : c) v = -v;
            ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, n, c.data()), 0);
            ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        }
        for (int method : {0, 1}) {
            SCOPED_TRACE("method " + std::to_string(method));
            ASSERT_EQ(KSMreset(model, 0), 0);
            ASSERT_EQ(solve(method), KSM_OPTIMAL);
            EXPECT_NEAR(dbl("ObjVal"), flip ? 464.7531428571 : -464.7531428571, 1e-6);
            expect_clean_optimum();
        }
    }
}

}  // namespace
