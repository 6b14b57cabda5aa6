// Searches of small convex mixed-integer models with quadratic rows under
// every quadratic-row method: quadratically constrained node relaxations
// solved by the barrier (MIQCPMethod 0), outer approximation (1) and the
// automatic choice (-1).  Each must reach the best continuous solve over
// every integer assignment with a point that satisfies the quadratic rows.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cut_log_lines.h"
#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "small_miqcp_models.h"
#include "test_env.h"

namespace {

using namespace small_miqcp;

class MiqcpNodeRelaxationTest : public QuietEnvTest {};

// The tolerance to which a barrier node relaxation meets the rows, and
// the integrality tolerance of the search (IntFeasTol): a point taken from
// a barrier node relaxation is integral to it, not exactly.
constexpr double kRowTol = 1e-6;
constexpr double kIntTol = 1e-5;

void expect_answer(const Answer &a, const SmallMiqcp &m, double opt, const std::string &label) {
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    EXPECT_EQ(a.figures.status, KSM_OPTIMAL) << label;
    EXPECT_NEAR(a.figures.obj_val, opt, tol) << label;
    EXPECT_LE(a.figures.obj_bound, a.figures.obj_val + tol) << label;
    expect_feasible(m, a.x, kRowTol, label, kIntTol);
}

// min -x - y over x^2 + y^2 <= 4 with x integer in [0, 2]: x = 1 and
// y = sqrt(3).  Under outer approximation the log shows the cuts.
TEST_F(MiqcpNodeRelaxationTest, BallUnderEveryMethod) {
    const double opt = -1.0 - std::sqrt(3.0);
    const SmallMiqcp m = ball('<');
    for (int method : {-1, 0, 1}) {
        const std::string label = "MIQCPMethod " + std::to_string(method);
        Answer a;
        ASSERT_NO_FATAL_FAILURE(search_small_miqcp(env, m, method, -1, &a));
        expect_answer(a, m, opt, label);
        if (method == 1) {
            EXPECT_TRUE(block_has(a.log, "  OA: ")) << a.log;
        }
    }
}

// The small models and generated ones, with and without presolve, at
// every outer-approximation level.
TEST_F(MiqcpNodeRelaxationTest, ConvexModelsReachTheEnumeratedOptimum) {
    std::vector<SmallMiqcp> cases = small_miqcp_models();
    for (uint32_t seed : {0u, 1u, 2u, 3u, 5u, 7u, 8u}) {
        cases.push_back(random_model(seed));
        cases.back().name = "random";
    }
    int index = 0;
    for (const SmallMiqcp &m : cases) {
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99) << m.name;
        for (int method : {-1, 0, 1}) {
            for (int oa : {0, 1, 2}) {
                for (int presolve : {-1, 0}) {
                    const std::string label = std::string(m.name) + " #" + std::to_string(index) +
                                              " MIQCPMethod " + std::to_string(method) +
                                              " OACuts " + std::to_string(oa) + " presolve " +
                                              std::to_string(presolve);
                    Answer a;
                    ASSERT_NO_FATAL_FAILURE(search_small_miqcp(env, m, method, oa, &a, presolve));
                    expect_answer(a, m, opt, label);
                    // The same run again takes the same path.
                    Answer again;
                    ASSERT_NO_FATAL_FAILURE(
                        search_small_miqcp(env, m, method, oa, &again, presolve));
                    SCOPED_TRACE(label);
                    expect_same_run(a.figures, again.figures);
                }
            }
        }
        index++;
    }
}

// The node relaxations alone, without heuristics and cuts, on generated
// models with five integer columns: every node whose box holds the optimum
// must be solved as feasible (a quadratically constrained relaxation with
// a fixed column was declared infeasible by the relaxation's presolve).
TEST_F(MiqcpNodeRelaxationTest, TreeAloneReachesTheEnumeratedOptimum) {
    ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
    for (uint32_t seed : {2u, 4u, 5u}) {
        const SmallMiqcp m = random_model(seed, 10, 3);
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99) << seed;
        for (int presolve : {-1, 0}) {
            const std::string label =
                "seed " + std::to_string(seed) + " presolve " + std::to_string(presolve);
            Answer a;
            ASSERT_NO_FATAL_FAILURE(search_small_miqcp(env, m, 0, 0, &a, presolve));
            expect_answer(a, m, opt, label);
        }
    }
}

// `rows` balls of radius 2 around centres near the origin over an integer
// x in [0, 3] and continuous y, z in [-5, 5], with `budget_rows` linear
// rows x_k-budgets over `ints` more integer columns in [0, 1] that the
// objective rewards.
SmallMiqcp many_balls(int rows, int ints) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    SmallMiqcp m{"balls", {-1.0, -1.0, -1.0}, {0.0, -5.0, -5.0}, {3.0, 5.0, 5.0},
                 {'I', 'C', 'C'}, {}, {}};
    for (int r = 0; r < rows; r++) {
        const double a = u(rng), b = u(rng), c = u(rng);
        m.quadratic.push_back({{0, 1, 2},
                               {-2.0 * a, -2.0 * b, -2.0 * c},
                               {0, 1, 2},
                               {0, 1, 2},
                               {1.0, 1.0, 1.0},
                               '<',
                               4.0 - a * a - b * b - c * c});
    }
    LRow budget{{}, {}, '<', 0.5 * ints};
    for (int k = 0; k < ints; k++) {
        m.obj.push_back(-0.1 * (k + 1));
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types.push_back('B');
        budget.ind.push_back(3 + k);
        budget.val.push_back(1.0);
    }
    if (ints > 0) m.linear.push_back(budget);
    return m;
}

// The automatic method solves node relaxations with their quadratic rows
// (the root relaxation goes to the barrier) when the quadratic rows are
// many beside the integer columns, and uses outer approximation (a linear
// root relaxation) when the integer columns are many; both reach the
// optimum.
TEST_F(MiqcpNodeRelaxationTest, AutomaticMethodFollowsTheRowAndIntegerCounts) {
    struct Case {
        int rows, ints;
        bool quadratic_relaxations;
    };
    const Case cases[] = {{40, 0, true}, {3, 4, false}};
    // The optimum is checked to a relative 1e-6: the searches close their
    // gap that far, not only to the default MIPGap.
    ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 1e-7), 0);
    for (const Case &c : cases) {
        const SmallMiqcp m = many_balls(c.rows, c.ints);
        const std::string label =
            std::to_string(c.rows) + " rows " + std::to_string(c.ints) + " binaries";
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99) << label;
        Answer a;
        ASSERT_NO_FATAL_FAILURE(search_small_miqcp(env, m, -1, -1, &a, 0));
        expect_answer(a, m, opt, label);
        EXPECT_EQ(a.log.find("Root barrier log") != std::string::npos, c.quadratic_relaxations)
            << label << "\n" << a.log;
    }
}

}  // namespace
