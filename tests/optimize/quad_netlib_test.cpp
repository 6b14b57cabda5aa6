// Every Netlib model of the shared data solved by the dual simplex in the
// extended-precision build (Quad 1) through the C API, with and without
// presolve: the known optimum, a point feasible in the model as read, and
// the same status and objective as under the automatic choice (Quad -1).
// A model whose solve hands over to the primal simplex, whose extended
// build does not exist yet, is skipped with the refusal's message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "kestrum_c.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/netlib_suite.h"

namespace {

const char *const PRIMAL_MISSING = "Extended precision is not supported for the primal simplex";

class QuadNetlibTest : public NetlibModelTest {
protected:
    // Solves the case with the dual simplex under Quad and Presolve (-1
    // its default); *status and *obj receive the outcome.  Skips on the
    // refusal of the missing extended primal.
    void solve(int quad, int presolve, int *status, double *obj) {
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMresetparams(menv), 0);
        ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Quad", quad), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
        ASSERT_EQ(KSMreset(model, 0), 0);
        const int rc = KSMoptimize(model);
        if (rc == KSM_ERROR_NOT_SUPPORTED && std::string(KSMgetmerrormsg(model)) == PRIMAL_MISSING)
            GTEST_SKIP() << PRIMAL_MISSING;
        ASSERT_EQ(rc, 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(KSMgetintattr(model, "Status", status), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", obj), 0);
    }

    void check(int presolve) {
        ASSERT_NO_FATAL_FAILURE(read_case({"afiro", "adlittle", "blend", "sc50a", "sc50b", "kb2",
                                           "sc105", "share2b", "stocfor1", "boeing2"}));
        if (IsSkipped()) return;
        const NetlibCase &c = GetParam();
        int status = 0;
        double obj = 0.0;
        ASSERT_NO_FATAL_FAILURE(solve(1, presolve, &status, &obj));
        if (IsSkipped()) return;
        ASSERT_EQ(status, KSM_OPTIMAL) << c.name;
        EXPECT_LE(std::fabs(obj - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
            << c.name << " " << obj;
        EXPECT_LE(relative_primal_violation(model), 1e-6) << c.name;
        int automatic_status = 0;
        double automatic_obj = 0.0;
        ASSERT_NO_FATAL_FAILURE(solve(-1, presolve, &automatic_status, &automatic_obj));
        EXPECT_EQ(automatic_status, status);
        EXPECT_LE(std::fabs(automatic_obj - obj), 1e-9 * std::max(1.0, std::fabs(obj)))
            << automatic_obj << " " << obj;
    }
};

TEST_P(QuadNetlibTest, DualWithoutPresolve) { check(0); }

TEST_P(QuadNetlibTest, DualWithPresolve) { check(-1); }

INSTANTIATE_TEST_SUITE_P(Models, QuadNetlibTest, ::testing::ValuesIn(netlib_cases()),
                         netlib_case_name);

}  // namespace
