// Searches of small convex mixed-integer models with quadratic rows by
// outer approximation (MIQCPMethod 1, one thread) at each
// outer-approximation level: the optimum is the best continuous solve over
// every integer assignment, and the point the search returns satisfies the
// rows, bounds and integrality.  Rows that are not convex are refused
// under NonConvex 0 and solved globally otherwise.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cut_log_lines.h"
#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "small_miqcp_models.h"
#include "test_env.h"

namespace {

using namespace small_miqcp;

class MiqcpOaSolveTest : public QuietEnvTest {};

// Generated models, with and without presolve.
TEST_F(MiqcpOaSolveTest, RandomConvexModelsReachTheEnumeratedOptimum) {
    for (uint32_t seed : {0u, 1u, 3u, 5u, 7u, 8u}) {
        const SmallMiqcp m = random_model(seed);
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99) << seed;
        for (int presolve : {-1, 0}) {
            const std::string label =
                "seed " + std::to_string(seed) + " presolve " + std::to_string(presolve);
            Answer a;
            ASSERT_NO_FATAL_FAILURE(search_small_miqcp(env, m, 1, -1, &a, presolve));
            const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
            EXPECT_EQ(a.figures.status, KSM_OPTIMAL) << label;
            EXPECT_NEAR(a.figures.obj_val, opt, tol) << label;
            EXPECT_LE(a.figures.obj_bound, a.figures.obj_val + tol) << label;
            expect_feasible(m, a.x, 1e-6, label);
        }
    }
}

// The ball in both senses, with and without presolve: the node
// relaxations are linear and the outer-approximation cuts are what holds
// the row.  With free columns and without presolve the first linear
// relaxation is unbounded.
TEST_F(MiqcpOaSolveTest, BallOptimum) {
    const double opt = -1.0 - std::sqrt(3.0);
    for (char sense : {'<', '>'}) {
        for (bool free : {false, true}) {
            for (int presolve : {-1, 0}) {
                const SmallMiqcp m = ball(sense, free);
                Answer a;
                ASSERT_NO_FATAL_FAILURE(search_small_miqcp(env, m, 1, -1, &a, presolve));
                const std::string label = std::string(1, sense) + (free ? " free" : "") +
                                          " presolve " + std::to_string(presolve);
                const double tol = 1e-6 * std::fabs(opt);
                EXPECT_EQ(a.figures.status, KSM_OPTIMAL) << label;
                EXPECT_NEAR(a.figures.obj_val, opt, tol) << label;
                EXPECT_LE(a.figures.obj_bound, a.figures.obj_val + tol) << label;
                expect_feasible(m, a.x, 1e-6, label);
                EXPECT_TRUE(block_has(a.log, "  OA: ")) << label << "\n" << a.log;
            }
        }
    }
}

TEST_F(MiqcpOaSolveTest, SmallConvexModelsReachTheEnumeratedOptimum) {
    for (const SmallMiqcp &m : small_miqcp_models()) {
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99) << m.name;
        for (int oa : {0, 1, 2}) {
            const std::string label = std::string(m.name) + " OACuts " + std::to_string(oa);
            SCOPED_TRACE(label);
            Answer a;
            ASSERT_NO_FATAL_FAILURE(search_small_miqcp(env, m, 1, oa, &a));
            const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
            EXPECT_EQ(a.figures.status, KSM_OPTIMAL);
            EXPECT_NEAR(a.figures.obj_val, opt, tol);
            EXPECT_LE(a.figures.obj_bound, a.figures.obj_val + tol);
            expect_feasible(m, a.x, 1e-6, label);
            // The same run again takes the same path.
            Answer again;
            ASSERT_NO_FATAL_FAILURE(search_small_miqcp(env, m, 1, oa, &again));
            expect_same_run(a.figures, again.figures);
        }
    }
}

// Rows that are not convex, each with a linear row that keeps the column
// bounds from settling the model (a reverse-convex row, a quadratic
// equality and a cone whose head may be negative): refused with an error
// under NonConvex 0, never answered, and solved to their optimum over the
// integer column (x = 0, y = 1.5; x = 1, y = -sqrt 3; x = 0, y = 1.5)
// otherwise.
TEST_F(MiqcpOaSolveTest, NonconvexRowsAreRefusedOrSolvedGlobally) {
    const LRow budget{{0, 1}, {1.0, 1.0}, '<', 1.5};
    struct Case {
        SmallMiqcp model;
        int refusal;
        double optimum;
    };
    const std::vector<Case> cases = {
        {{"outside the disc", {-1.0, -1.0}, {0.0, -10.0}, {2.0, 10.0}, {'I', 'C'},
          {{{}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, '>', 1.0}}, {budget}},
         KSM_ERROR_Q_NOT_PSD, -1.5},
        {{"circle", {-1.0, -1.0}, {0.0, -10.0}, {2.0, 10.0}, {'I', 'C'},
          {{{}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, '=', 4.0}}, {budget}},
         KSM_ERROR_QCP_EQUALITY_CONSTRAINT, std::sqrt(3.0) - 1.0},
        {{"cone with a free head", {-1.0, -1.0}, {0.0, -10.0}, {2.0, 10.0}, {'I', 'C'},
          {{{}, {}, {0, 1}, {0, 1}, {1.0, -1.0}, '<', 0.0}}, {budget}},
         KSM_ERROR_Q_NOT_PSD, -1.5},
    };
    for (const Case &c : cases) {
        const SmallMiqcp &m = c.model;
        for (int method : {0, 1}) {
            for (int nonconvex : {0, -1}) {
                SCOPED_TRACE(m.name + " MIQCPMethod " + std::to_string(method) + " NonConvex " +
                             std::to_string(nonconvex));
                KSMmodel *model = nullptr;
                ASSERT_EQ(load_small_miqcp(env, m, m.lb, m.ub, m.types, &model), 0);
                KSMenv *menv = KSMgetenv(model);
                ASSERT_EQ(KSMsetintparam(menv, "MIQCPMethod", method), 0);
                ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
                ASSERT_EQ(KSMsetintparam(menv, "NonConvex", nonconvex), 0);
                const int rc = KSMoptimize(model);
                int count = -1;
                EXPECT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
                if (nonconvex == 0) {
                    EXPECT_EQ(rc, c.refusal) << KSMgeterrormsg(menv);
                    EXPECT_EQ(count, 0);
                } else {
                    ASSERT_EQ(rc, 0) << KSMgeterrormsg(menv);
                    int status = 0;
                    double obj = 0.0;
                    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
                    EXPECT_EQ(status, KSM_OPTIMAL);
                    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
                    EXPECT_NEAR(obj, c.optimum, 1e-6);
                    std::vector<double> x(2);
                    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x.data()), 0);
                    expect_feasible(m, x, 1e-6, m.name);
                }
                KSMfreemodel(model);
            }
        }
    }
}

// A binary column whose one value leaves a quadratic row slack by a wide
// margin: presolve moves its coefficient (and the right-hand side), which
// keeps the optimum of the run without presolve and a point that holds in
// the original rows.
TEST_F(MiqcpOaSolveTest, BinaryCoefficientsMovedByPresolveKeepTheOptimum) {
    const SmallMiqcp cases[] = {
        // x^2 + y^2 + 8 b <= 10: b = 0 leaves the row slack by 2.
        {"slack at 0",
         {-1.0, -1.0, -3.0},
         {0.0, 0.0, 0.0},
         {2.0, 2.0, 1.0},
         {'C', 'C', 'B'},
         {{{2}, {8.0}, {0, 1}, {0, 1}, {1.0, 1.0}, '<', 10.0}},
         {}},
        // x^2 + y^2 - 5 b <= 3: b = 1 leaves it slack by 4.
        {"slack at 1",
         {-1.0, -1.0, 1.0},
         {0.0, 0.0, 0.0},
         {2.0, 2.0, 1.0},
         {'C', 'C', 'B'},
         {{{2}, {-5.0}, {0, 1}, {0, 1}, {1.0, 1.0}, '<', 3.0}},
         {}},
    };
    for (const SmallMiqcp &m : cases) {
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99) << m.name;
        Answer plain;
        ASSERT_NO_FATAL_FAILURE(search_small_miqcp(env, m, 1, -1, &plain, 0));
        Answer presolved;
        ASSERT_NO_FATAL_FAILURE(search_small_miqcp(env, m, 1, -1, &presolved, -1));
        for (const Answer *a : {&plain, &presolved}) {
            const std::string label =
                std::string(m.name) + (a == &plain ? " presolve 0" : " presolve -1");
            const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
            EXPECT_EQ(a->figures.status, KSM_OPTIMAL) << label;
            EXPECT_NEAR(a->figures.obj_val, opt, tol) << label;
            EXPECT_LE(a->figures.obj_bound, a->figures.obj_val + tol) << label;
            expect_feasible(m, a->x, 1e-6, label);
        }
        EXPECT_NEAR(presolved.figures.obj_val, plain.figures.obj_val,
                    1e-6 * std::max(1.0, std::fabs(opt)))
            << m.name;
    }
}

}  // namespace
