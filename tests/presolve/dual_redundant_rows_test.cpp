// Rows made redundant by the objective direction of one of their columns.
#include <gtest/gtest.h>

#include <vector>

#include "presolve/mip/dual_redundant_rows.h"
#include "presolve/postsolve/reduction_log.h"
#include "small_mip_model.h"

namespace {

using small_mip::Model;

constexpr double INF = 1e30;

int64_t record_count(const PresolveModel *pm) {
    int64_t n = 0;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) n++;
    return n;
}

void defaults(Env *env) {
    env->pv.DualReductions = 1;
    env->pv.FeasibilityTol = 1e-6;
}

// Columns x, y, z (x first).  r0: x + y <= 8, r1: -x + z <= -1 (x held up
// by z): with x pushed down by its cost, r0 holds wherever r1 leaves x.
Model held_up(char x_type, double y_ub) {
    return Model{{0, 0, 0},        {10, y_ub, 3}, {1, 0, 0}, std::string(1, x_type) + "CC",
                 "<<",             {8, -1},
                 {{0, 0, 1}, {0, 1, 1}, {1, 0, -1}, {1, 2, 1}}};
}

TEST(DualRedundantRows, Cases) {
    struct Case {
        const char *what;
        Model model;
        std::vector<bool> removed;  // per row
    };
    // r0: x + y <= 5, r1: x + z <= 4, y and z in [0, 3], x in [0, 10].
    const Model no_opposing{{0, 0, 0}, {10, 3, 3}, {1, 0, 0}, "CCC", "<<", {5, 4},
                            {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 2, 1}}};
    Model loose = no_opposing;  // y in [0, 8]: r0 can be exceeded at x = 0
    loose.ub[1] = 8;
    Model no_cost = no_opposing;
    no_cost.obj[0] = 0;
    Model with_equality = no_opposing;
    with_equality.sense = "<=";
    Model one_entry = no_opposing;
    one_entry.entries.pop_back();
    one_entry.entries.erase(one_entry.entries.begin() + 2);
    Model free_below = no_opposing;  // nothing would hold x in postsolve
    free_below.lb[0] = -INF;
    Model free_above = no_opposing;  // r0's only infinite part is x's own
    free_above.ub[0] = INF;
    // The mirror image of held_up (x replaced by -x, cost -1): the
    // preferred bound is the upper one.
    const Model mirrored{{-10, 0, 0}, {0, 4, 3}, {-1, 0, 0}, "CCC", "<<", {8, -1},
                         {{0, 0, -1}, {0, 1, 1}, {1, 0, 1}, {1, 2, 1}}};
    Model mirrored_exceeds = mirrored;
    mirrored_exceeds.ub[1] = 5;
    // Cost +1 on the mirror: now r1 is the row the cost makes redundant.
    Model mirrored_other_way = mirrored;
    mirrored_other_way.obj[0] = 1;
    // Integer x: r1 = -2x + y <= -2 scaled by 1/2 gives y the coefficient
    // 0.5, so the value r1 forces on x may be fractional.
    Model fractional{{0, 0}, {10, 3}, {1, 0}, "II", "<<", {8, -2},
                     {{0, 0, 1}, {0, 1, 1}, {1, 0, -2}, {1, 1, 1}}};
    Model integral = fractional;
    integral.entries[3].value = 2;
    Model continuous_in_opposing = integral;
    continuous_in_opposing.types = "IC";
    const Case cases[] = {
        {"no opposing row: redundant at the bound", no_opposing, {true, true}},
        {"row exceeded at the preferred bound stays", loose, {false, true}},
        {"no cost removes nothing", no_cost, {false, false}},
        {"a column with an equality row is skipped", with_equality, {false, false}},
        {"a column with one entry is skipped", one_entry, {false, false}},
        {"infinite preferred bound and no holding row", free_below, {false, false}},
        {"infinite bound on the far side", free_above, {true, true}},
        {"opposing row implies the row", held_up('C', 4), {true, false}},
        {"combined row can exceed", held_up('C', 5), {false, false}},
        {"preferred upper bound", mirrored, {true, false}},
        {"preferred upper bound, combined row can exceed", mirrored_exceeds, {false, false}},
        {"opposite cost takes the other row", mirrored_other_way, {false, true}},
        {"integer column, fractional scaled opposing row", fractional, {false, false}},
        {"integer column, integral scaled opposing row", integral, {true, false}},
        {"integer column, continuous column in the opposing row", continuous_in_opposing,
         {false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        const int64_t records = record_count(pm);
        ASSERT_EQ(presolve_dual_redundant_rows(pm, env.get()), 0);
        int64_t removed = 0;
        for (size_t r = 0; r < c.removed.size(); r++) {
            EXPECT_EQ(pm->row_len[r] < 0, c.removed[r]) << "row " << r;
            removed += c.removed[r] ? 1 : 0;
        }
        EXPECT_EQ(record_count(pm) - records, removed) << "one record per removed row";
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// A column with more rows than the pass looks at, or whose rows are too
// long together, is left alone.
TEST(DualRedundantRows, LongColumnsAndRowsAreSkipped) {
    struct Case {
        const char *what;
        int32_t rows;     // rows x + y_k <= 5
        int32_t row_len;  // entries of the first row
    };
    const Case cases[] = {{"over a thousand entries", 1001, 2},
                          {"rows of 1001 entries in total", 2, 1000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Model m{{0}, {10}, {1}, "C", "", {}, {}};
        int32_t col = 1;
        for (int32_t r = 0; r < c.rows; r++) {
            m.sense += "<";
            m.rhs.push_back(5);
            m.entries.push_back({r, 0, 1});
            const int32_t others = r == 0 ? c.row_len - 1 : 1;
            for (int32_t k = 0; k < others; k++, col++) {
                m.lb.push_back(0);
                m.ub.push_back(0.001);
                m.obj.push_back(0);
                m.types += "C";
                m.entries.push_back({r, col, 1});
            }
        }
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(presolve_dual_redundant_rows(pm, env.get()), 0);
        for (int32_t r = 0; r < c.rows; r++) EXPECT_GE(pm->row_len[r], 0) << "row " << r;
        presolve_model_free(env.get(), &pm);
    }
}

TEST(DualRedundantRows, AllocationFailures) {
    small_mip::allocation_sweep(held_up('C', 4), [](Env *env, PresolveModel *pm) {
        defaults(env);
        return presolve_dual_redundant_rows(pm, env);
    });
}

}  // namespace
