// The iteration limit on small bounded LPs, minimized and maximized, with
// the primal (Method 0) and the dual (Method 1) simplex: a limit the solve
// reaches ends with status 7 (ITERATION_LIMIT), never with an infeasible or
// unbounded verdict, and lifting the limit afterwards reaches the optimum.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "optimize/dense_lp_fixture.h"

namespace {

// A small LP given densely.  Every one is feasible and bounded, and its
// slack basis is not optimal.
struct SmallLp {
    const char *name;
    int sense;  // 1 minimize, -1 maximize
    std::vector<double> obj;
    std::vector<std::vector<double>> a;  // [row][column]
    std::string senses;
    std::vector<double> rhs;
    std::vector<double> ub;  // empty: all infinite
    double optimum;
};

const SmallLp MODELS[] = {
    // max 3x + 2y: x + y <= 4, x + 3y <= 6, x <= 3 -> x = 3, y = 1.
    {"max_le", -1, {3, 2}, {{1, 1}, {1, 3}, {1, 0}}, "<<<", {4, 6, 3}, {}, 11.0},
    // The same as a minimization of the negated objective.
    {"min_le", 1, {-3, -2}, {{1, 1}, {1, 3}, {1, 0}}, "<<<", {4, 6, 3}, {}, -11.0},
    // min 2x + 3y: x + y >= 2, x + 2y >= 3 -> x = 1, y = 1.
    {"min_ge", 1, {2, 3}, {{1, 1}, {1, 2}}, ">>", {2, 3}, {}, 5.0},
    // max -2x - 3y over the same rows.
    {"max_ge", -1, {-2, -3}, {{1, 1}, {1, 2}}, ">>", {2, 3}, {}, -5.0},
    // max x + 2y + z: x + y + z = 4, x - y >= -1, y <= 2 (bound), z <= 1
    // -> y = 2, then x + z = 2 with x >= 1: x = 1, z = 1 gives 6 (x = 2,
    // z = 0 gives 6 too).
    {"max_mixed", -1, {1, 2, 1}, {{1, 1, 1}, {1, -1, 0}}, "=>", {4, -1}, {INF, 2, 1}, 6.0},
    // min x + y - z: x + y + z = 3, x - z <= 1, z <= 2 -> z = 2, x + y = 1:
    // objective -1.
    {"min_mixed", 1, {1, 1, -1}, {{1, 1, 1}, {1, 0, -1}}, "=<", {3, 1}, {INF, INF, 2}, -1.0},
};

class LpIterationLimitTest : public QuietEnvTest {
protected:
    void load(const SmallLp &lp) {
        KSMfreemodel(model);
        model = nullptr;
        load_dense_lp(env, lp.name, {lp.sense, lp.obj, lp.a, lp.senses, lp.rhs, {}, lp.ub},
                      &model);
    }

    int solve(int method, double limit) {
        KSMenv *menv = KSMgetenv(model);
        EXPECT_EQ(KSMsetintparam(menv, "Method", method), 0);
        EXPECT_EQ(KSMsetdblparam(menv, "IterationLimit", limit), 0);
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        int status = -1;
        EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
        return status;
    }
};

TEST_F(LpIterationLimitTest, ReachedLimitReportsIterationLimitThenSolves) {
    for (const SmallLp &lp : MODELS) {
        for (int method : {0, 1}) {
            for (double limit : {0.0, 1.0}) {
                SCOPED_TRACE(std::string(lp.name) + " method " + std::to_string(method) +
                             " limit " + std::to_string(limit));
                load(lp);
                const int status = solve(method, limit);
                double iters = -1.0;
                ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iters), 0);
                EXPECT_LE(iters, limit);
                if (status == KSM_OPTIMAL) {
                    // Legitimate only when the start (after a crash) or the
                    // iterations allowed already reach the optimum.
                    double obj = 0.0, vio = 1.0;
                    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
                    ASSERT_EQ(KSMgetdblattr(model, "MaxVio", &vio), 0);
                    EXPECT_NEAR(obj, lp.optimum, 1e-9);
                    EXPECT_LE(vio, 1e-9);
                } else {
                    EXPECT_EQ(status, KSM_ITERATION_LIMIT);
                }
                // Without the limit the same model solves to its optimum.
                const int final_status = solve(method, INF);
                EXPECT_EQ(final_status, KSM_OPTIMAL);
                double obj = 0.0;
                if (final_status != KSM_OPTIMAL) continue;
                ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
                EXPECT_NEAR(obj, lp.optimum, 1e-9);
            }
        }
    }
}

}  // namespace
