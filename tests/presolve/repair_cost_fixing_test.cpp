// Dual fixing of integer columns by the repair costs of their rows.
#include <gtest/gtest.h>

#include <vector>

#include "presolve/mip/repair_cost_fixing.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

void defaults(Env *env) {
    env->pv.DualReductions = 1;
    env->pv.FeasibilityTol = 1e-6;
}

// min 3x + c1 s1 + c2 s2 with x + s1 >= 1 and x + s2 >= 1 (held as
// -x - s1 <= -1 and -x - s2 <= -1), x integer in [0, 5], s1 and s2
// continuous in [0, 10].  Moving x down by one unit saves 3; the rows it
// leaves short are repaired by s1 and s2 for c1 and c2.
Model two_repairs(double c1, double c2) {
    return Model{{0, 0, 0},     {5, 10, 10}, {3, c1, c2}, "ICC", "<<", {-1, -1},
                 {{0, 0, -1}, {0, 1, -1}, {1, 0, -1}, {1, 2, -1}}};
}

TEST(RepairCostFixing, Cases) {
    struct Case {
        const char *what;
        Model model;
        std::vector<bool> fixed;  // per column
    };
    Model continuous = two_repairs(1, 2);
    continuous.types = "CCC";
    // x only in r0 (s2 keeps r1 to itself).
    Model one_entry = two_repairs(1, 2);
    one_entry.entries.erase(one_entry.entries.begin() + 2);
    // An unbounded column in r0: its maximum activity is infinite.
    Model infinite_part = two_repairs(1, 2);
    infinite_part.lb.push_back(0);
    infinite_part.ub.push_back(1e30);
    infinite_part.obj.push_back(0);
    infinite_part.types += "C";
    infinite_part.entries.push_back({0, 3, 1});
    // r0 with right-hand side 0 cannot be exceeded by more than the
    // tolerance: it keeps no repair, and x stays.
    Model no_excess = two_repairs(1, 2);
    no_excess.rhs[0] = 0;
    // s1 integer and r0 short by 1.2: s1 must move 2 units.
    Model rounded = two_repairs(1, 1.5);
    rounded.types = "IIC";
    rounded.rhs[0] = -1.2;
    Model unrounded = rounded;
    unrounded.types = "ICC";
    // r0 has no repair but x itself, r1 a nearly free one: x may not
    // count on moving itself (x = 0 would leave r0 violated).
    const Model self_repair{{0, 0}, {10, 1}, {1, 1e-6}, "IC", "<<", {-1, -1e-5},
                            {{0, 0, -1}, {1, 0, -1}, {1, 1, -1}}};
    // The mirror image of two_repairs (x replaced by 5 - x): the cost
    // prefers the upper bound.
    const Model mirrored{{0, 0, 0},     {5, 10, 10}, {-3, 1, 2}, "ICC", "<<", {4, 4},
                         {{0, 0, 1}, {0, 1, -1}, {1, 0, 1}, {1, 2, -1}}};
    const Case cases[] = {
        {"repairs summing to the cost fix the column", two_repairs(1, 2), {true, false, false}},
        {"repairs dearer than the cost", two_repairs(1, 2.5), {false, false, false}},
        {"a continuous column is never fixed", continuous, {false, false, false}},
        {"a column with one entry is never fixed", one_entry, {false, false, false}},
        {"an infinite activity part leaves no repair", infinite_part, {false, false, false, false}},
        {"a row that cannot be exceeded keeps no repair", no_excess, {false, false, false}},
        {"an integer supplier's move is rounded up", rounded, {false, false, false}},
        {"a continuous supplier's move is not", unrounded, {true, false, false}},
        {"no repair by the column itself", self_repair, {false, false}},
        {"preferred upper bound", mirrored, {true, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_dual_fix_by_row_costs(pm, env.get()), 0);
        for (size_t j = 0; j < c.fixed.size(); j++)
            EXPECT_EQ(pm->col_len[j] < 0, c.fixed[j]) << "column " << j;
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(RepairCostFixing, AllocationFailures) {
    small_mip::allocation_sweep(two_repairs(1, 2), [](Env *env, PresolveModel *pm) {
        defaults(env);
        return presolve_dual_fix_by_row_costs(pm, env);
    });
}

}  // namespace
