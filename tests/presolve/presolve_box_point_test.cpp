// The box-point pass: the point of cost-preferred bounds fixes the whole
// model when it satisfies every row, the columns of the equality rows when
// only those hold and nothing blocks them, and nothing otherwise.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "array_model.h"
#include "model/failing_heap.h"
#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/driver/presolve_passes.h"
#include "pass_table_stand_ins.h"
#include "test_env.h"

namespace {

std::vector<std::pair<int32_t, double>> *g_fixed = nullptr;
int g_tiny_calls = 0;

// Logs each fix in call order and marks the column removed by a negative col_len. Rows and
// objective stay as they were, so a case sees which columns the pass chose and not the effect of
// substituting them.
int record_fix(Env *, PresolveModel *pm, int32_t j, double value, double, int) {
    g_fixed->emplace_back(j, value);
    pm->col_len[j] = -1;
    return 0;
}

int record_tiny(const PresolvePassCall *, PresolvePassOutcome *) {
    g_tiny_calls++;
    return 0;
}

// min x0 + x1 - x2 over 0 <= x <= 5: the point is (0, 0, 5).
struct BoxCase {
    const char *name;
    std::vector<ArrayRow> rows;
    // Runs on the built model just before the pass; nullptr leaves the model as built.
    std::function<void(PresolveModel *)> adjust;  // changes before the pass
    // Expected fixes in the order the pass makes them, since whole vectors are compared. An empty
    // list also means that the tiny-entries pass must not run.
    std::vector<std::pair<int32_t, double>> fixed;
};

class BoxPointTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        menv = env;
        work_counter_init(&counter, 0);
        // The table starts zeroed, so the fix service and the tiny-entries pass are the only
        // entries the box-point pass can find filled in.
        passes.services.fix_col = record_fix;
        put_pass(&passes, PRESOLVE_PASS_TINY_ENTRIES, record_tiny);
        g_fixed = &fixed;
        g_tiny_calls = 0;
    }

    void TearDown() override {
        // The model is freed through menv, so this must come before the base class tears down.
        presolve_model_free(menv, &pm);
        g_fixed = nullptr;
        QuietEnvTest::TearDown();
    }

    // Several cases share one fixture, so the previous model, the log and the call count are
    // cleared first. A failed ASSERT leaves only this function, and the caller's loop goes on to
    // the next case.
    void run_case(const BoxCase &c) {
        presolve_model_free(menv, &pm);
        fixed.clear();
        g_tiny_calls = 0;
        build_array_model(menv, &counter, {0, 0, 0}, {5, 5, 5}, {1, 1, -1}, c.rows, &pm);
        if (c.adjust) c.adjust(pm);
        ASSERT_EQ(presolve_lp_box_point(pm, menv, &passes, &counter), 0);
        EXPECT_EQ(fixed, c.fixed);
        // The tiny-entries pass is expected exactly once after any fixing, however many columns
        // were fixed, and not at all otherwise.
        EXPECT_EQ(g_tiny_calls, c.fixed.empty() ? 0 : 1);
    }

    Env *menv = nullptr;
    WorkCounter counter{};
    PresolvePassTable passes{};
    PresolveModel *pm = nullptr;
    std::vector<std::pair<int32_t, double>> fixed;
};

TEST_F(BoxPointTest, FixesWhatThePointAllows) {
    const ArrayRow eq{{1, 0, 1}, '=', 5};  // x0 + x2 = 5 holds at the point
    // At (0, 0, 5) the row x1 + x2 <= 7 reads 5 <= 7 and holds. With -x1 <= -1 it reads 0 <= -1
    // and fails, but x0 and x2 are not in that row and can still be fixed. With -x1 + x2 <= 4 it
    // reads 5 <= 4, and x2 occurs in both rows, so even the equality's columns must stay.
    const std::vector<BoxCase> cases = {
        {"every row holds: everything is fixed",
         {eq, {{0, 1, 1}, '<', 7}},
         nullptr,
         {{0, 0.0}, {1, 0.0}, {2, 5.0}}},
        {"an inequality row fails: the equality rows' columns are fixed",
         {eq, {{0, -1, 0}, '<', -1}},  // x1 >= 1
         nullptr,
         {{0, 0.0}, {2, 5.0}}},
        {"a kept row needs a collected column elsewhere: nothing",
         {eq, {{0, -1, 1}, '<', 4}},  // x2 at 5 is not its best value for the row
         nullptr,
         {}},
        {"an equality row fails: nothing",
         {{{1, 0, 1}, '=', 4}, {{0, 1, 1}, '<', 7}},
         nullptr,
         {}},
        {"a column with flags: nothing",
         {eq, {{0, 1, 1}, '<', 7}},
         [](PresolveModel *p) { p->col_flags[1] = COLFLAG_QOBJ; },
         {}},
        {"a costless column with 0 strictly inside its bounds: nothing",
         {eq, {{0, 1, 1}, '<', 7}},
         [](PresolveModel *p) {
             // Without a cost neither bound is preferred, and 0 is not a bound of [-1, 1], so the
             // column has no point to offer.
             p->col_obj[1] = 0.0;
             p->col_lb[1] = -1.0;
             p->col_ub[1] = 1.0;
         },
         {}},
        {"a costless column takes the bound nearest 0",
         {eq, {{0, 1, 1}, '<', 7}},
         [](PresolveModel *p) {
             // The bounds become [1, 5], so x1 goes to 1. The second row then reads 1 + 5 = 6 <= 7
             // and still holds, which is why all three columns are fixed.
             p->col_obj[1] = 0.0;
             p->col_lb[1] = 1.0;
         },
         {{0, 0.0}, {1, 1.0}, {2, 5.0}}},
        {"the preferred bound is infinite: nothing",
         {eq, {{0, 1, 1}, '<', 7}},
         [](PresolveModel *p) { p->col_ub[2] = 1e30; },
         {}},
        {"a removed column takes no part",
         {eq, {{0, 1, 1}, '<', 7}},
         [](PresolveModel *p) {
             p->col_len[1] = -1;
             p->col_flags[1] = COLFLAG_QOBJ;  // would stop the pass if it counted
         },
         {{0, 0.0}, {2, 5.0}}},
    };
    for (const BoxCase &c : cases) {
        SCOPED_TRACE(c.name);
        run_case(c);
    }
}

TEST_F(BoxPointTest, DoesNothingWithoutFixing) {
    // The equality holds at (0, 0, 5), so the missing service is the only thing that keeps the
    // pass from fixing columns. It must return 0, not an error.
    passes.services.fix_col = nullptr;
    build_array_model(menv, &counter, {0, 0, 0}, {5, 5, 5}, {1, 1, -1},
                      {{{1, 0, 1}, '=', 5}}, &pm);
    EXPECT_EQ(presolve_lp_box_point(pm, menv, &passes, &counter), 0);
    EXPECT_TRUE(fixed.empty());
}

TEST(BoxPointMemoryTest, EveryFailedAllocationGivesOutOfMemory) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    PresolvePassTable passes{};
    passes.services.fix_col = record_fix;
    std::vector<std::pair<int32_t, double>> fixed;
    g_fixed = &fixed;
    int rc = -1;
    // Each round moves the failure one allocation further on, until the pass gets through with
    // none failing and returns 0. The model is rebuilt every time because record_fix alters it.
    for (long k = 0; rc != 0; k++) {
        PresolveModel *pm = nullptr;
        build_array_model(env, &counter, {0, 0}, {1, 1}, {1, 1}, {{{1, 1}, '<', 1}}, &pm);
        // A fatal failure inside the helper returns only from the helper, so it has to be checked
        // for here.
        ASSERT_FALSE(HasFatalFailure());
        fixed.clear();
        // The countdown is armed only around the pass; building and freeing the model run with it
        // at -1.
        heap.countdown = k;
        rc = presolve_lp_box_point(pm, env, &passes, &counter);
        heap.countdown = -1;
        if (rc != 0) {
            EXPECT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY);
            // All allocations must come before the first fix, so that an error never leaves the
            // model half fixed.
            EXPECT_TRUE(fixed.empty());
        }
        presolve_model_free(env, &pm);
        // Stops the loop if the pass never succeeds.
        ASSERT_LT(k, 100);
    }
    // The row x0 + x1 <= 1 holds at (0, 0), so the successful round fixes both columns.
    EXPECT_EQ(fixed.size(), 2u);
    g_fixed = nullptr;
    KSMfreeenv(env);
}

}  // namespace
