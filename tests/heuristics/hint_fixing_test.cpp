// The hint fixing heuristics on a small knapsack search: hints at the
// optimum lead both to it, hints at an infeasible or a poor point never
// bring a wrong point into the pool.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "heuristic_search.h"
#include "heuristics/hint_fixing.h"
#include "kestrum_c.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "test_env.h"

namespace {

// The optimal point of the knapsack by enumeration.
std::vector<double> best_point(const TestMip &m) {
    const int n = static_cast<int>(m.obj.size());
    std::vector<double> best, x(n);
    double best_obj = 1e100;
    for (uint32_t mask = 0; mask < (1u << n); mask++) {
        for (int j = 0; j < n; j++) x[j] = (mask >> j) & 1u;
        if (!test_rows_hold(m.rows, x)) continue;
        const double v = test_mip_objective(m, x);
        if (v < best_obj) {
            best_obj = v;
            best = x;
        }
    }
    return best;
}

void set_hints(MipSearch *search, const std::vector<double> &hint) {
    Env *e = search->header.env;
    const int64_t n = static_cast<int64_t>(hint.size());
    ASSERT_EQ(search->takeovers.hint_values.reserve(e, n), 0);
    ASSERT_EQ(search->takeovers.hint_priorities.reserve(e, n), 0);
    for (int64_t j = 0; j < n; j++) {
        search->takeovers.hint_values[j] = hint[j];
        search->takeovers.hint_priorities[j] = static_cast<int32_t>(j % 3);
    }
}

class HintHeuristics : public QuietEnvTest {};

// Both entries with hints at the optimum, at the all-ones point (which
// breaks the capacity row) and at the empty point: what they report is
// the pool's feasible best, and hints at the optimum reach it.
TEST_F(HintHeuristics, HintsLeadToFeasiblePointsOnly) {
    const TestMip m = generated_knapsack(12, 1);
    const std::vector<double> opt = best_point(m);
    ASSERT_NEAR(test_mip_objective(m, opt), m.expected, 1e-9);
    struct Case {
        const char *name;
        std::vector<double> hint;
        bool reaches_optimum;
    };
    const std::vector<Case> cases = {
        {"optimum", opt, true},
        {"all ones", std::vector<double>(12, 1.0), false},
        {"empty", std::vector<double>(12, 0.0), false},
    };
    for (const Case &c : cases) {
        for (int entry : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (entry == 0 ? ", root dive" : ", node"));
            HeuristicSearch s(env, m);
            ASSERT_TRUE(s.ok());
            ASSERT_NO_FATAL_FAILURE(set_hints(s.search(), c.hint));
            // The node entry reads the LP point of the node.
            NodeLpData lp;
            std::vector<double> x(12, 0.5);
            lp.x = x.data();
            lp.status = 2;
            if (entry == 1) s.record()->lp_data = &lp;
            uint64_t rng = 21;
            double best = 0.0;
            const int rc =
                entry == 0 ? run_root_hint_dive(s.node(), nullptr, &rng, &best, s.work())
                           : run_hint_fixing_heuristic(s.node(), nullptr, &rng, 1, &best, s.work());
            s.record()->lp_data = nullptr;
            ASSERT_EQ(rc, 0);
            const double *inc = mip_incumbent_x(s.search());
            if (best < 1e100) {
                ASSERT_NE(inc, nullptr);
                const std::vector<double> point(inc, inc + 12);
                EXPECT_TRUE(test_point_fits(m, point));
                EXPECT_NEAR(test_mip_objective(m, point), mip_pool_best_obj(s.search()), 1e-9);
                EXPECT_LE(mip_pool_best_obj(s.search()), best);
                EXPECT_EQ(mip_incumbent_source(s.search()) & ~SOL_SRC_FLAG_MASK,
                          SOL_SRC_HINT_FIXING);
            }
            if (c.reaches_optimum) {
                EXPECT_NEAR(best, m.expected, 1e-9);
            }
        }
    }
}

}  // namespace
