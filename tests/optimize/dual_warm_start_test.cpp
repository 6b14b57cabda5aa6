// Dual start values (DStart) for the dual simplex and primal start values
// (PStart) for the primal, in both arithmetic builds, through the C
// interface: the warm-start lines, the optimum reached from the start, and
// on Netlib models a start from the optimal duals that takes no more
// iterations than a cold start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/quad_fixture.h"

namespace {

using small_lp::INF;
using small_lp::Lp;

// min x + y + 2z; x + y + z >= 2; x + y + 3z >= 3; x, y, z >= 0: '>' rows
// of a minimization (optimum 2.5 at x + y = 1.5, z = 0.5).
Lp covering3() {
    Lp lp;
    lp.obj = {1, 1, 2};
    lp.lb = {0, 0, 0};
    lp.ub = {INF, INF, INF};
    lp.rows = {small_lp::ge({{0, 1}, {1, 1}, {2, 1}}, 2), small_lp::ge({{0, 1}, {1, 1}, {2, 3}}, 3)};
    return lp;
}

// min x + y; x + 2y >= 2; 3x + y >= 3; x, y >= 0: one optimal basis, the
// two columns (x = 0.8, y = 0.6, duals 0.4 and 0.2).
Lp two_cuts() {
    Lp lp;
    lp.obj = {1, 1};
    lp.lb = {0, 0};
    lp.ub = {INF, INF};
    lp.rows = {small_lp::ge({{0, 1}, {1, 2}}, 2), small_lp::ge({{0, 3}, {1, 1}}, 3)};
    return lp;
}

std::string warm_line(const char *side, int count) {
    char text[80];
    std::snprintf(text, sizeof text, "%s warm-start: %d superbasic variables.\n", side, count);
    return text;
}

class DualWarmStart : public quad_lp::QuadTest {
protected:
    int num(const char *name) {
        int v = 0;
        EXPECT_EQ(KSMgetintattr(model, name, &v), 0) << name;
        return v;
    }
    // Parameters of every solve here: the build, the method, no presolve.
    void params(int quad, int method) {
        ASSERT_EQ(KSMresetparams(menv), 0);
        ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 0), 0);
        set("Quad", quad);
        set("Method", method);
        set("Presolve", 0);
    }
    // A solve from nothing but the given start vector (attribute "DStart"
    // or "PStart"); *log receives its output.
    void warm_solve(const char *attr, const std::vector<double> &start, std::string *log) {
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_EQ(KSMsetdblattrarray(model, attr, 0, int(start.size()), start.data()), 0);
        log->clear();
        capture_model_log(model, log);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 0), 0);
    }
    // The solved point against the model as given.
    void expect_feasible_optimum(double optimum) {
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_LE(std::fabs(objval() - optimum), 1e-6 * std::max(1.0, std::fabs(optimum)))
            << objval();
        EXPECT_LE(relative_primal_violation(model), 1e-6);
    }
};

// Duals that fit the basis they suggest leave no basic variable with a
// reduced cost: "0 superbasic", and the optimum.  Duals that fit no basis
// leave the slacks of both rows of L1 basic with reduced costs; the run
// drives them out and reaches the optimum all the same.  The optimal duals
// of the covering LP suggest its two equal columns, a singular basis
// whose repair brings a slack in.
TEST_F(DualWarmStart, SmallModelsInBothBuilds) {
    struct Case {
        const char *name;
        Lp lp;
        std::vector<double> dstart;  // empty: the optimal duals of a cold solve
        int superbasic;  // -1: any number
        double optimum;
    };
    const Case cases[] = {{"L1 optimal duals", quad_lp::l1(), {}, 0, 11.0},
                          {"two cuts optimal duals", two_cuts(), {}, 0, 1.4},
                          {"covering optimal duals", covering3(), {}, -1, 2.5},
                          {"L1 other duals", quad_lp::l1(), {1.0, 1.0}, 2, 11.0},
                          {"covering zero duals", covering3(), {0.0, 0.0}, 0, 2.5}};
    for (const Case &c : cases) {
        for (int quad : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + " Quad " + std::to_string(quad));
            ASSERT_NO_FATAL_FAILURE(build(c.lp));
            ASSERT_NO_FATAL_FAILURE(params(quad, 1));
            const int m = int(c.lp.rows.size());
            std::vector<double> dstart = c.dstart;
            if (dstart.empty()) {
                ASSERT_EQ(KSMoptimize(model), 0);
                ASSERT_EQ(status(), KSM_OPTIMAL);
                dstart = dbl_array("Pi", m);
            }
            std::string log;
            ASSERT_NO_FATAL_FAILURE(warm_solve("DStart", dstart, &log));
            const std::string line =
                c.superbasic >= 0 ? warm_line("Dual", c.superbasic) : "Dual warm-start: ";
            EXPECT_NE(log.find(line), std::string::npos) << log;
            ASSERT_NO_FATAL_FAILURE(expect_feasible_optimum(c.optimum));
            LpCheckResult check = lp_check_solution(model);
            EXPECT_EQ(check.error, "");
            EXPECT_LE(check.dual, 1e-9);
        }
    }
}

// A limit that stops the run while it drives the pushed slacks of L1 out
// of the basis: the next solve goes on to the optimum.
TEST_F(DualWarmStart, LimitDuringThePushThenOptimum) {
    for (int quad : {0, 1}) {
        SCOPED_TRACE(quad);
        ASSERT_NO_FATAL_FAILURE(build(quad_lp::l1()));
        ASSERT_NO_FATAL_FAILURE(params(quad, 1));
        setd("IterationLimit", 1);
        std::string log;
        ASSERT_NO_FATAL_FAILURE(warm_solve("DStart", {1.0, 1.0}, &log));
        EXPECT_NE(log.find(warm_line("Dual", 2)), std::string::npos) << log;
        EXPECT_EQ(status(), KSM_ITERATION_LIMIT);
        setd("IterationLimit", 1e100);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_optimum(11.0));
    }
}

// A primal start for the primal simplex still lists its interior columns
// as superbasic, in both builds.
TEST_F(DualWarmStart, PrimalStartLineInBothBuilds) {
    for (int quad : {0, 1}) {
        SCOPED_TRACE(quad);
        ASSERT_NO_FATAL_FAILURE(build(quad_lp::l1()));
        ASSERT_NO_FATAL_FAILURE(params(quad, 0));
        std::string log;
        ASSERT_NO_FATAL_FAILURE(warm_solve("PStart", {1.5, 0.5}, &log));
        EXPECT_NE(log.find(warm_line("Primal", 2)), std::string::npos) << log;
        ASSERT_NO_FATAL_FAILURE(expect_feasible_optimum(11.0));
    }
}

// Netlib models: the optimal duals of a cold dual solve as DStart reach the
// optimum in no more iterations than the cold solve took; duals rounded to
// two digits, which fit no basis, reach it as well.
TEST_F(DualWarmStart, NetlibFromOptimalAndRoundedDuals) {
    for (const char *name : {"afiro", "sc50a", "adlittle", "blend", "share2b", "sc105"}) {
        if (!netlib_missing(name).empty()) GTEST_SKIP() << netlib_missing(name);
        const double optimum = netlib_optimum(name);
        for (int quad : {0, 1}) {
            SCOPED_TRACE(std::string(name) + " Quad " + std::to_string(quad));
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0);
            menv = KSMgetenv(model);
            ASSERT_NO_FATAL_FAILURE(params(quad, 1));
            ASSERT_EQ(KSMoptimize(model), 0);
            ASSERT_NO_FATAL_FAILURE(expect_feasible_optimum(optimum));
            const double cold = dbl_attr("IterCount");
            std::vector<double> pi = dbl_array("Pi", num("NumConstrs"));

            std::string log;
            ASSERT_NO_FATAL_FAILURE(warm_solve("DStart", pi, &log));
            EXPECT_NE(log.find("Dual warm-start: "), std::string::npos) << log;
            ASSERT_NO_FATAL_FAILURE(expect_feasible_optimum(optimum));
            EXPECT_LE(dbl_attr("IterCount"), cold);

            for (double &y : pi) {
                if (y == 0.0) continue;
                const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(y))) - 1);
                y = std::round(y / unit) * unit;
            }
            ASSERT_NO_FATAL_FAILURE(warm_solve("DStart", pi, &log));
            EXPECT_NE(log.find("Dual warm-start: "), std::string::npos) << log;
            ASSERT_NO_FATAL_FAILURE(expect_feasible_optimum(optimum));
        }
    }
}

}  // namespace
