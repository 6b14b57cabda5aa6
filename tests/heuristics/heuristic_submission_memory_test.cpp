// Every allocation of a heuristic's submission failing in turn, on a
// search whose pool is empty and on one that already holds a point: the
// submission either fails with 10001 or succeeds having stored the point
// as the incumbent; a success never leaves the point lost, and nothing is
// left behind.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/solutions/candidate_check.h"
#include "repair_fixture.h"
#include "runtime/threads.h"
#include "test_env.h"

namespace {

double objective(const HandModel &m, const std::vector<double> &x) {
    double v = 0.0;
    for (size_t j = 0; j < x.size(); j++) v += m.obj[j] * x[j];
    return v;
}

class SubmissionMemory : public StartedCountedEnvTest {};

TEST_F(SubmissionMemory, FailedAllocationsLoseNoPoint) {
    const HandModel m{"IIBC",
                      {0, 0, 0, 0},
                      {4, 4, 1, 5},
                      {-3, -2, 1, 1},
                      {{{0, 1, 3}, {2, 1, -1}, '<', 6}, {{0, 1, 2}, {1, 1, -1}, '<', 3}},
                      {}};
    const std::vector<double> first = {1, 1, 0, 0};   // objective -5
    const std::vector<double> better = {2, 1, 1, 0};  // objective -7
    struct Case {
        const char *name;
        bool seeded;  // the pool holds `first` before the sweep
    };
    for (const Case c : {Case{"empty pool", false}, Case{"pool with a point", true}}) {
        SCOPED_TRACE(c.name);
        bool completed = false;
        for (int fail = 0; !completed; fail++) {
            SCOPED_TRACE(fail);
            const int before = blocks.live;
            {
                RepairSearch rs(env, m);
                ASSERT_NE(rs.search(), nullptr);
                ASSERT_EQ(hand_violation(m, better.data()), "");
                if (c.seeded) {
                    double taken = 1e100;
                    ASSERT_EQ(submit_heuristic_solution(rs.node(), nullptr, first.data(), -5.0,
                                                        SOL_SRC_LOCAL_REPAIR, &taken, rs.work()),
                              0);
                    ASSERT_EQ(rs.incumbent(), first);
                }
                blocks.fail_after = fail;
                double taken = 1e100;
                const int rc = submit_heuristic_solution(rs.node(), nullptr, better.data(), -7.0,
                                                         SOL_SRC_LOCAL_REPAIR, &taken, rs.work());
                completed = blocks.fail_after > 0;
                blocks.fail_after = -1;
                ASSERT_TRUE(rc == 0 || rc == 10001) << rc;
                const std::vector<double> held = rs.incumbent();
                if (rc == 0) {
                    // Success: the better point (or one that improves on
                    // it) is the incumbent and was reported as taken.
                    ASSERT_FALSE(held.empty());
                    EXPECT_EQ(hand_violation(m, held.data()), "");
                    EXPECT_LE(objective(m, held), -7.0);
                    EXPECT_LE(taken, -7.0);
                    EXPECT_EQ(mip_pool_best_obj(rs.search()), objective(m, held));
                } else if (c.seeded) {
                    // A failure keeps a point that satisfies the model.
                    ASSERT_FALSE(held.empty());
                    EXPECT_EQ(hand_violation(m, held.data()), "");
                }
            }
            EXPECT_EQ(blocks.live, before);
        }
    }
}

}  // namespace
