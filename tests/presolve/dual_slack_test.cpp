// Dual slack of equality rows, and columns tied to the binary that
// switches their row.
#include <gtest/gtest.h>

#include <vector>

#include "presolve/mip/dual_slack.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

void defaults(Env *env) {
    env->pv.DualReductions = 1;
    env->pv.FeasibilityTol = 1e-6;
    env->pv.KEST_PAR_AGGMULTLIMIT = 1e14;
}

TEST(DualSlack, IntegerColumnsOfAnEqualityRow) {
    struct Case {
        const char *what;
        Model model;
        std::vector<int32_t> col_len;  // expected lengths afterwards
    };
    // x + s - t = 5, x integer in [0, 10], s and t continuous in [0, 100].
    const Model free_slack{{0, 0, 0}, {10, 100, 100}, {0, 0, 0}, "ICC", "=", {5},
                           {{0, 0, 1}, {0, 1, 1}, {0, 2, -1}}};
    // s held down by s <= 50 and t up by -t <= -1: no room upwards, but
    // s falling and t rising make room downwards, so x rises to 10.
    Model blocked = free_slack;
    blocked.sense += "<<";
    blocked.rhs.push_back(50);
    blocked.rhs.push_back(-1);
    blocked.entries.push_back({1, 1, 1});
    blocked.entries.push_back({2, 2, -1});
    // Costs on s and t hold them too.
    Model costly = free_slack;
    costly.obj = {0, 1, 1};
    const Case cases[] = {
        {"free continuous room fixes the integer", free_slack, {-2, 1, 1}},
        {"rows hold one direction", blocked, {-2, 2, 2}},
        {"costs hold the continuous columns", costly, {1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_dual_slack(pm, env.get()), 0);
        for (size_t j = 0; j < c.col_len.size(); j++)
            EXPECT_EQ(pm->col_len[j], c.col_len[j]) << "column " << j;
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(SwitchedRows, ColumnsTiedToTheSwitch) {
    struct Case {
        const char *what;
        Model model;
        bool tied;
    };
    // x - 100 y <= 0, x continuous in [0, 100] with cost -1, y binary.
    const Model switched{{0, 0}, {100, 1}, {-1, 0}, "CB", "<", {0}, {{0, 0, 1}, {0, 1, -100}}};
    Model other_row = switched;
    other_row.sense += "<";
    other_row.rhs.push_back(70);
    other_row.entries.push_back({1, 0, 1});
    Model cost = switched;
    cost.obj[0] = 1;
    // y cannot make the row redundant: x - 50 y <= 0 with x up to 100.
    Model weak = switched;
    weak.entries[1].value = -50;
    const Case cases[] = {
        {"x follows y", switched, true},
        {"a second row holding x up", other_row, false},
        {"a cost against x", cost, false},
        {"no switch", weak, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_switched_rows(pm, env.get()), 0);
        EXPECT_EQ(pm->col_len[0] < 0, c.tied);
        if (c.tied) {
            // x = 100 y: the row reads 0 y <= 0 or loses y's entry.
            EXPECT_NEAR(small_mip::coef(pm, 0, 1), 0.0, 1e-12);
            EXPECT_DOUBLE_EQ(pm->col_obj[1], -100.0);
        }
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// Fewer candidates than a fiftieth of the columns: nothing changes.
TEST(SwitchedRows, TooFewCandidatesChangeNothing) {
    presolve_test::BudgetEnv env;
    defaults(env.get());
    Model m{{0, 0}, {100, 1}, {-1, 0}, "CB", "<", {0}, {{0, 0, 1}, {0, 1, -100}}};
    for (int k = 0; k < 150; k++) {
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.obj.push_back(1);
        m.types += "C";
        m.sense += "<";
        m.rhs.push_back(1);
        m.entries.push_back({int32_t(m.rhs.size()) - 1, int32_t(m.lb.size()) - 1, 1});
    }
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(presolve_switched_rows(pm, env.get()), 0);
    EXPECT_EQ(pm->col_len[0], 1);
    presolve_model_free(env.get(), &pm);
}

TEST(DualSlackAndSwitchedRows, AllocationFailures) {
    const Model slack{{0, 0, 0}, {10, 100, 100}, {0, 0, 0}, "ICC", "=", {5},
                      {{0, 0, 1}, {0, 1, 1}, {0, 2, -1}}};
    small_mip::allocation_sweep(slack, [](Env *env, PresolveModel *pm) {
        defaults(env);
        return presolve_dual_slack(pm, env);
    });
    const Model switched{{0, 0}, {100, 1}, {-1, 0}, "CB", "<", {0}, {{0, 0, 1}, {0, 1, -100}}};
    small_mip::allocation_sweep(switched, [](Env *env, PresolveModel *pm) {
        defaults(env);
        return presolve_switched_rows(pm, env);
    });
}

}  // namespace
