// Searches of small convex mixed-integer models with quadratic rows by
// outer approximation (MIQCPMethod 1, one thread) at each
// outer-approximation level: the optimum is the best continuous solve over
// every integer assignment, and the point the search returns satisfies the
// rows, bounds and integrality.  Non-convex rows are refused under
// NonConvex 0 and solved globally otherwise.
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

// Non-convex rows (a reverse-convex row, a quadratic equality and a cone
// whose head may be negative, each with a linear row that keeps the column
// bounds from settling the model): NonConvex 0 refuses them with an
// error, never an answer; the default solves them globally, to the
// optimum of enumerating the integer column.
TEST_F(MiqcpOaSolveTest, NonconvexRowsAreRefusedOrSolvedGlobally) {
    const LRow budget{{0, 1}, {1.0, 1.0}, '<', 1.5};
    struct Case {
        SmallMiqcp m;
        double optimum;
    };
    const std::vector<Case> cases = {
        {{"outside the disc", {-1.0, -1.0}, {0.0, -10.0}, {2.0, 10.0}, {'I', 'C'},
          {{{}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, '>', 1.0}}, {budget}},
         -1.5},
        // x0 = 1, x1 = -sqrt(3).
        {{"circle", {-1.0, -1.0}, {0.0, -10.0}, {2.0, 10.0}, {'I', 'C'},
          {{{}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, '=', 4.0}}, {budget}},
         std::sqrt(3.0) - 1.0},
        {{"cone with a free head", {-1.0, -1.0}, {0.0, -10.0}, {2.0, 10.0}, {'I', 'C'},
          {{{}, {}, {0, 1}, {0, 1}, {1.0, -1.0}, '<', 0.0}}, {budget}},
         -1.5},
    };
    for (const Case &c : cases) {
        const SmallMiqcp &m = c.m;
        for (int method : {0, 1}) {
            const std::string label = std::string(m.name) + " " + std::to_string(method);
            KSMmodel *model = nullptr;
            ASSERT_EQ(load_small_miqcp(env, m, m.lb, m.ub, m.types, &model), 0) << m.name;
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "MIQCPMethod", method), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", 1), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "NonConvex", 0), 0);
            const int rc = KSMoptimize(model);
            EXPECT_TRUE(rc == KSM_ERROR_Q_NOT_PSD || rc == KSM_ERROR_QCP_EQUALITY_CONSTRAINT)
                << label << " " << rc;
            int count = -1;
            EXPECT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
            EXPECT_EQ(count, 0) << label;
            KSMfreemodel(model);

            Answer a;
            ASSERT_NO_FATAL_FAILURE(search_small_miqcp(env, m, method, -1, &a));
            const double tol = 1e-6 * std::max(1.0, std::fabs(c.optimum));
            EXPECT_EQ(a.figures.status, KSM_OPTIMAL) << label;
            EXPECT_NEAR(a.figures.obj_val, c.optimum, tol) << label;
            EXPECT_LE(a.figures.obj_bound, a.figures.obj_val + tol) << label;
            expect_feasible(m, a.x, 1e-6, label);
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
