// Every Netlib model of the shared data solved by the dual and by the
// primal simplex in the extended-precision build (Quad 1) through the C
// API, with and without presolve: the known optimum, a point feasible in
// the model as read, and the same status and objective as under the
// automatic choice (Quad -1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "kestrum_c.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/netlib_suite.h"

namespace {

class QuadNetlibTest : public NetlibModelTest {
protected:
    // Solves the case with the method under Quad and Presolve (-1 its
    // default); *status and *obj receive the outcome.
    void solve(int method, int quad, int presolve, int *status, double *obj) {
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMresetparams(menv), 0);
        ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Method", method), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Quad", quad), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(KSMgetintattr(model, "Status", status), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", obj), 0);
    }

    void check(int method, int presolve) {
        ASSERT_NO_FATAL_FAILURE(read_case({"afiro", "adlittle", "blend", "sc50a", "sc50b", "kb2",
                                           "sc105", "share2b", "stocfor1", "boeing2"}));
        if (IsSkipped()) return;
        const NetlibCase &c = GetParam();
        int status = 0;
        double obj = 0.0;
        ASSERT_NO_FATAL_FAILURE(solve(method, 1, presolve, &status, &obj));
        ASSERT_EQ(status, KSM_OPTIMAL) << c.name;
        EXPECT_LE(std::fabs(obj - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
            << c.name << " " << obj;
        EXPECT_LE(relative_primal_violation(model), 1e-6) << c.name;
        int automatic_status = 0;
        double automatic_obj = 0.0;
        ASSERT_NO_FATAL_FAILURE(solve(method, -1, presolve, &automatic_status, &automatic_obj));
        // The double build's objective is within a few 1e-9 of the extended
        // one (etamacro's differs by 4e-9 of its magnitude).
        EXPECT_EQ(automatic_status, status);
        EXPECT_LE(std::fabs(automatic_obj - obj), 1e-8 * std::max(1.0, std::fabs(obj)))
            << automatic_obj << " " << obj;
    }
};

TEST_P(QuadNetlibTest, DualWithoutPresolve) { check(1, 0); }

TEST_P(QuadNetlibTest, DualWithPresolve) { check(1, -1); }

TEST_P(QuadNetlibTest, PrimalWithoutPresolve) { check(0, 0); }

TEST_P(QuadNetlibTest, PrimalWithPresolve) { check(0, -1); }

INSTANTIATE_TEST_SUITE_P(Models, QuadNetlibTest, ::testing::ValuesIn(netlib_cases()),
                         netlib_case_name);

}  // namespace
