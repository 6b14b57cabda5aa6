// The extended-precision simplex through the C interface: Quad 1 solves
// with the dual and the primal simplex in 80-bit arithmetic and publishes
// the same solution as the double build, more accurately where the basis
// is ill-conditioned; the build switches between solves log their lines.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "optimize/quad_fixture.h"

namespace {

using quad_lp::hilbert8;
using quad_lp::l1;
using small_lp::INF;
using small_lp::Lp;

class QuadDual : public quad_lp::QuadTest {};

// L1 under Quad 1 and Quad 0: every attribute of the solution, the same in
// both builds.
TEST_F(QuadDual, L1EveryAttributeInBothBuilds) {
    for (int method : {1, 0})
    for (int quad : {1, 0}) {
        SCOPED_TRACE("method " + std::to_string(method) + " quad " + std::to_string(quad));
        ASSERT_NO_FATAL_FAILURE(build(l1()));
        set("Quad", quad);
        set("Presolve", 0);
        set("Method", method);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        EXPECT_DOUBLE_EQ(objval(), 11.0);
        EXPECT_EQ(dbl_array("X", 2), (std::vector<double>{3, 1}));
        EXPECT_EQ(dbl_array("Slack", 2), (std::vector<double>{0, 1}));
        EXPECT_EQ(dbl_array("Pi", 2), (std::vector<double>{2, 0}));
        EXPECT_EQ(dbl_array("RC", 2), (std::vector<double>{1, 0}));
        EXPECT_EQ(int_array("VBasis", 2), (std::vector<int>{-2, 0}));
        EXPECT_EQ(int_array("CBasis", 2), (std::vector<int>{-1, 0}));
    }
}

// A change of Quad between two solves of one model logs the switch of its
// workspace; Quad 0 never logs the automatic switch.
TEST_F(QuadDual, SwitchLinesBetweenSolves) {
    ASSERT_NO_FATAL_FAILURE(build(l1()));
    std::string log;
    capture_model_log(model, &log);
    set("Presolve", 0);
    set("Method", 1);
    set("Quad", 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(log.find("Switch to"), std::string::npos) << log;
    EXPECT_EQ(log.find("Warning: switch to quad precision"), std::string::npos) << log;
    // A changed cost makes the next optimize solve again.
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 1, 2.5), 0);
    set("Quad", 1);
    log.clear();
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_NE(log.find("Switch to quad precision"), std::string::npos) << log;
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_DOUBLE_EQ(objval(), 11.5);  // x = 3, y = 1 still
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 1, 2.0), 0);
    set("Quad", 0);
    log.clear();
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_NE(log.find("Switch to double precision"), std::string::npos) << log;
    EXPECT_DOUBLE_EQ(objval(), 11.0);
    EXPECT_EQ(log.find("Warning: switch to quad precision"), std::string::npos) << log;
}

// The extended build's point of the Hilbert system is at least a hundred
// times closer to x* than the double build's.
TEST_F(QuadDual, HilbertPointIsMoreAccurate) {
    std::vector<double> x_star;
    const Lp lp = hilbert8(&x_star);
    for (int method : {1, 0}) {
    SCOPED_TRACE(method);
    double error[2] = {0, 0};
    for (int quad : {0, 1}) {
        SCOPED_TRACE(quad);
        ASSERT_NO_FATAL_FAILURE(build(lp));
        set("Quad", quad);
        set("ScaleFlag", 0);
        set("Presolve", 0);
        set("Method", method);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        const std::vector<double> x = dbl_array("X", 8);
        for (int j = 0; j < 8; j++)
            error[quad] = std::fmax(error[quad], std::fabs(x[size_t(j)] - x_star[size_t(j)]));
    }
    EXPECT_GT(error[0], 0.0);
    EXPECT_LE(error[1], error[0] / 100.0) << "double " << error[0] << " extended " << error[1];
    }
}

// Costs -1e16, -1 and 1e16 on one row: the objective -1e16 - 1 + 1e16 of the
// optimum x = (1, 1, 1) is exactly -1 in 80-bit arithmetic.
TEST_F(QuadDual, HugeCostsCancelExactly) {
    Lp lp;
    lp.obj = {-1e16, -1, 1e16};
    lp.lb = {0, 0, 1};
    lp.ub = {1, 1, 2};
    lp.rows = {small_lp::le({{0, 1}, {1, 1}, {2, 1}}, 10)};
    ASSERT_NO_FATAL_FAILURE(build(lp));
    set("Quad", 1);
    set("ScaleFlag", 0);
    set("Presolve", 0);
    for (int method : {1, 0}) {
        SCOPED_TRACE(method);
        ASSERT_EQ(KSMreset(model, 0), 0);
        set("Method", method);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        EXPECT_EQ(objval(), -1.0);
        EXPECT_EQ(dbl_array("X", 3), (std::vector<double>{1, 1, 1}));
    }
}

}  // namespace
