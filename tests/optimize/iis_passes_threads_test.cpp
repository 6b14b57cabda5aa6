// The deletion passes of the MIP-based IIS end to end on hand-made
// infeasible MIPs with a known IIS, on one and on four threads: the set
// they leave is that IIS, infeasible and irreducible by the subset test,
// and two runs with the same Seed and Threads make the same set with the
// same work.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "optimize/iis_passes_fixture.h"

namespace {

struct PassesCase {
    const char *name;
    std::function<HandModel()> make;
    std::vector<int32_t> bounds;  // bound bits of the known IIS per column
    std::vector<int> rows;        // its rows
    int iis_method;               // IISMethod (2: constraints only)
    int check;                    // KEST_PAR_IISCHECK
};

// The two upper bounds the capacity row needs; every other bound goes,
// under IISMethod 2 too, where bounds are left as the pruning by rows
// leaves them.
std::vector<int32_t> capacity_bounds(int extra) {
    std::vector<int32_t> b(size_t(2 + extra), 0);
    b[0] = b[1] = 2;
    return b;
}

std::vector<PassesCase> passes_cases() {
    return {
        {"two binary rows", two_binary_rows, {0, 0, 0}, {0, 1}, -1, 0},
        {"odd cycle of 61 binaries", [] { return odd_cycle(61); },
         std::vector<int32_t>(61, 0), [] {
             std::vector<int> r;
             for (int i = 0; i < 61; i++) r.push_back(i);
             return r;
         }(), -1, 0},
        {"capacity row among 80 slack rows", [] { return capacity_with_slack_rows(80); },
         capacity_bounds(80), {0}, -1, 0},
        {"the same, verified as it goes", [] { return capacity_with_slack_rows(80); },
         capacity_bounds(80), {0}, -1, 2},
        {"the same, constraints only", [] { return capacity_with_slack_rows(80); },
         capacity_bounds(80), {0}, 2, 0},
    };
}

class IisPassesThreadsTest : public IisPassesFixture,
                             public ::testing::WithParamInterface<int> {
protected:
    IisPassesThreadsTest() : IisPassesFixture(GetParam()) {}

    // Runs the passes over every candidate element of c's model.
    void run(const PassesCase &c) {
        ASSERT_EQ(KSMsetintparam(env, "IISMethod", c.iis_method), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_IISCHECK", c.check), 0);
        ASSERT_NO_FATAL_FAILURE(start(c.make()));
        ASSERT_EQ(iis_deletion_passes(work.get()), 0) << KSMgetmerrormsg(model);
    }
};

TEST_P(IisPassesThreadsTest, LeaveTheKnownIisInfeasibleAndIrreducible) {
    for (const PassesCase &c : passes_cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(run(c));
        const int m = int(c.make().a.size());
        EXPECT_EQ(members(), known_iis(c.bounds, c.rows, m));
        int64_t constraints[2], bounds[2];
        iis_count_members(model, confirmed(), constraints, bounds);
        EXPECT_EQ(constraints[0], constraints[1]);
        if (c.iis_method != 2) {
            EXPECT_EQ(bounds[0], bounds[1]);
            ASSERT_NO_FATAL_FAILURE(expect_irreducible());
        } else {
            EXPECT_EQ(subset_status(set(), -1), KSM_INFEASIBLE);
        }
        // One thread never runs the parallel tests; on four the long
        // cycle, whose rows are all needed, is decided by them.
        if (GetParam() == 1) {
            EXPECT_EQ(work->stats.par_ring.last, -1);
        } else if (c.rows.size() == 61) {
            EXPECT_GE(work->stats.par_ring.last, 0);
        }
    }
}

TEST_P(IisPassesThreadsTest, SameSeedAndThreadsGiveTheSameSetAndWork) {
    for (const PassesCase &c : passes_cases()) {
        SCOPED_TRACE(c.name);
        for (int seed : {0, 7}) {
            ASSERT_EQ(KSMsetintparam(env, "Seed", seed), 0);
            ASSERT_NO_FATAL_FAILURE(run(c));
            const std::vector<int32_t> first = members();
            const double first_work = counter.work;
            EXPECT_EQ(first, known_iis(c.bounds, c.rows, int(c.make().a.size()))) << seed;
            ASSERT_NO_FATAL_FAILURE(run(c));
            EXPECT_EQ(members(), first) << seed;
            EXPECT_EQ(counter.work, first_work) << seed;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, IisPassesThreadsTest, ::testing::Values(1, 4));

}  // namespace
