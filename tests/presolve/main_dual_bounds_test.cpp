// Dual bound propagation of the main presolve loop, on small working
// models in the linked form: fixings from the sign of reduced costs, rows
// made equalities, dual infeasibility, and the free-bound tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolve/mip/main_dual_bounds.h"
#include "presolve/kernel/row_col_tests.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

struct Entry {
    int32_t row, col;
    double value;
};

struct Small {
    std::vector<double> lb, ub, obj;
    std::string types;  // C, B or I per column
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<Entry> entries;
};

// A started environment (the pass runs the presolve stop test) whose
// allocations can be made to fail, and the working models built in it.
class MainDualBounds : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        env->shared.hooks.malloc_hook = presolve_test::budget_malloc;
        env->shared.hooks.calloc_hook = presolve_test::budget_calloc;
        env->shared.hooks.realloc_hook = presolve_test::budget_realloc;
        env->shared.hooks.free_hook = presolve_test::budget_free;
        env->shared.hooks.hook_data = &budget;
        work_counter_init(&work, 0);
    }
    void TearDown() override {
        presolve_model_free(env, &pm);
        env->shared.hooks = EnvHooks{};
        QuietEnvTest::TearDown();
    }

    // The model as the main presolve holds it: every row and column
    // pending, the activities computed.
    PresolveModel *build(const Small &m) {
        presolve_model_free(env, &pm);
        pm = presolve_test::make_model(env, int32_t(m.rhs.size()), int32_t(m.lb.size()));
        if (pm == nullptr) return nullptr;
        pm->work = &work;
        fill(m);
        return pm;
    }
    void fill(const Small &m);

    presolve_test::AllocBudget budget;
    WorkCounter work{};
    PresolveModel *pm = nullptr;
};

void MainDualBounds::fill(const Small &m) {
    pm->load.mip_presolve = 1;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    for (size_t j = 0; j < m.lb.size(); j++) {
        pm->col_lb[j] = m.lb[j];
        pm->col_ub[j] = m.ub[j];
        pm->col_obj[j] = m.obj[j];
        pm->col_type[j] = m.types[j];
    }
    for (size_t r = 0; r < m.rhs.size(); r++) {
        pm->row_sense[r] = m.sense[r];
        pm->row_rhs[r] = m.rhs[r];
    }
    for (const Entry &e : m.entries)
        EXPECT_EQ(0, presolve_insert_nonzero(env, pm, e.row, e.col, e.value, nullptr));
    presolve_compute_row_activity(pm, env, 0, nullptr);
}

struct DualCase {
    const char *what;
    Small model;
    int presolve;                  // the Presolve parameter
    int status;                    // the pass's result
    int32_t culprit;               // infeas.col for status 3
    std::vector<int32_t> col_len;  // every column's length afterwards
    std::vector<char> senses;      // every row's sense afterwards
};

TEST_F(MainDualBounds, FixingsRowsAndVerdictsOnATable) {
    const DualCase cases[] = {
        // Nothing gives a sign condition: the pass returns at once, even
        // where dual fixing could act.
        {"integer and flagged columns only",
         {{0, 0}, {5, 5}, {1, 1}, "IC", {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}},
         -1, 0, -1, {1, 1}, {'<'}},
        // Cost 1 on x in [0, 5], only positive entries in '<' rows: d_x >= 1.
        {"a column whose cost only rows of one direction resist",
         {{0, 0, 0}, {5, 3, 3}, {1, 0, 0}, "CCC", {'<', '<'}, {4, 6},
          {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 2, 1}}},
         -1, 0, -1, {-2, 1, 1}, {'<', '<'}},
        // min x with x <= 4 - y and x free below: no dual value makes
        // d_x <= 0.
        {"a column free below that its cost drives down",
         {{-INF, 0}, {5, 3}, {1, 0}, "CC", {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}},
         -1, 3, 0, {1, 1}, {'<'}},
        // min x + 2y over x + y = 4 with both free.
        {"two free columns of different cost in one equality",
         {{-INF, -INF}, {INF, INF}, {1, 2}, "CC", {'='}, {4}, {{0, 0, 1}, {0, 1, 1}}},
         -1, 3, 1, {1, 1}, {'='}},
        // min -x over x + y <= 4, x free: y_0 = -1, so the row is tight
        // and y (d_y = 1) sits at 0.
        {"a free column makes its row tight",
         {{-INF, 0}, {INF, 10}, {-1, 0}, "CC", {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}},
         -1, 0, -1, {1, -2}, {'='}},
        // x <= 10 is implied by x + y <= 4: x counts as free above.
        {"an implied upper bound makes the row tight",
         {{0, 0}, {10, 5}, {-1, 0}, "CC", {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}},
         -1, 0, -1, {1, -2}, {'='}},
        // The integer column gives no condition; its reduced cost is at
        // most 0 over the boxes, which only Presolve 2 acts on.
        {"Presolve 2 fixes a column without condition at a zero reduced cost",
         {{0, 0}, {3, 3}, {0, 0}, "IC", {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}},
         2, 0, -1, {-2, -2}, {'<'}},
        {"Presolve 1 leaves it",
         {{0, 0}, {3, 3}, {0, 0}, "IC", {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}},
         1, 0, -1, {1, 1}, {'<'}},
    };
    for (const DualCase &c : cases) {
        SCOPED_TRACE(c.what);
        env->pv.Presolve = c.presolve;
        ASSERT_NE(build(c.model), nullptr);
        if (std::string(c.what) == "integer and flagged columns only")
            pm->col_flags[1] = COLFLAG_KEEP;
        EXPECT_EQ(c.status, presolve_dual_bounds(pm, env));
        if (c.status == 3) {
            EXPECT_EQ(c.culprit, pm->infeas.col);
        }
        for (size_t j = 0; j < c.col_len.size(); j++)
            EXPECT_EQ(c.col_len[j], pm->col_len[j]) << "column " << j;
        int made = 0;
        for (size_t r = 0; r < c.senses.size(); r++) {
            EXPECT_EQ(c.senses[r], pm->row_sense[r]) << "row " << r;
            made += c.senses[r] != c.model.sense[r];
        }
        EXPECT_EQ(made, pm->counts.ineqs_to_eqs);
    }
}

// Fixing moves the column's entries into the right-hand sides and its cost
// into the constant.
TEST_F(MainDualBounds, FixedColumnLeavesItsValueInTheRows) {
    ASSERT_NE(build({{2, 0}, {5, 10}, {3, 0}, "CC", {'<'}, {8}, {{0, 0, 1}, {0, 1, 1}}}),
              nullptr);
    ASSERT_EQ(0, presolve_dual_bounds(pm, env));
    EXPECT_EQ(-2, pm->col_len[0]);
    EXPECT_DOUBLE_EQ(2.0, pm->col_lb[0]);
    EXPECT_DOUBLE_EQ(6.0, pm->obj_constant);
    EXPECT_DOUBLE_EQ(6.0, pm->row_rhs[0]);
    EXPECT_EQ(1, pm->row_len[0]);
}

// Without implied bounds (the conservative mode) a column of two finite
// bounds gives no condition, and the row is not made tight.
TEST_F(MainDualBounds, ConservativeModeSeeksNoImpliedSides) {
    ASSERT_NE(build({{0, 0}, {10, 5}, {-1, 0}, "CC", {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}}),
              nullptr);
    pm->load.lp_conservative = 1;
    ASSERT_EQ(0, presolve_dual_bounds(pm, env));
    EXPECT_EQ('<', pm->row_sense[0]);
    EXPECT_EQ(1, pm->col_len[1]);
    EXPECT_EQ(0, pm->counts.ineqs_to_eqs);
}

// A limit met at the pass's stop test ends it with the limit's status,
// before anything changed.
TEST_F(MainDualBounds, LimitReachedEndsThePassUnchanged) {
    ASSERT_NE(build({{-INF, 0}, {INF, 10}, {-1, 0}, "CC", {'<'}, {4}, {{0, 0, 1}, {0, 1, 1}}}),
              nullptr);
    env->pv.KEST_PAR_VTIMELIMIT = 1.0;
    work.work = 10.0;
    EXPECT_EQ(KSM_TIME_LIMIT, presolve_dual_bounds(pm, env));
    env->pv.KEST_PAR_VTIMELIMIT = 1e100;
    EXPECT_EQ('<', pm->row_sense[0]);
    EXPECT_EQ(1, pm->col_len[1]);
}

TEST_F(MainDualBounds, AllocationFailureIsReportedAndFreesEverything) {
    const Small m{{-INF, 0, 0}, {INF, 10, 10}, {-1, 0, 2}, "CCC", {'<', '<'}, {4, 6},
                  {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 2, 1}}};
    bool done = false;
    int failures = 0;
    for (long budget = 0; !done && budget < 200; budget++) {
        ASSERT_NE(build(m), nullptr);
        this->budget.budget = budget;
        const int rc = presolve_dual_bounds(pm, env);
        this->budget.budget = -1;
        if (rc == 0) {
            done = true;
            EXPECT_EQ('=', pm->row_sense[0]);
        } else {
            ASSERT_EQ(10001, rc) << "budget " << budget;
            failures++;
            // Rows become equalities only after every fixing went through.
            EXPECT_EQ('<', pm->row_sense[0]);
        }
    }
    EXPECT_TRUE(done);
    EXPECT_GT(failures, 0);
}

TEST_F(MainDualBounds, FreeBoundTests) {
    struct Case {
        const char *what;
        double lb, ub;
        int lb_free, ub_free;
    };
    // -x - y <= -2 with y in [0, 1]: x >= 1.
    const Case cases[] = {
        {"finite bounds, the lower one implied", 0.0, 10.0, 1, 0},
        {"a lower bound below what the row implies is not free", 1.5, 10.0, 0, 0},
        {"infinite bounds", -INF, INF, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(build({{c.lb, 0}, {c.ub, 1}, {0, 0}, "CC", {'<'}, {-2},
                         {{0, 0, -1}, {0, 1, -1}}}),
                  nullptr);
        EXPECT_EQ(c.lb_free, presolve_col_lb_free(pm, env, 0, nullptr));
        EXPECT_EQ(c.ub_free, presolve_col_ub_free(pm, env, 0, nullptr));
    }
}

}  // namespace
