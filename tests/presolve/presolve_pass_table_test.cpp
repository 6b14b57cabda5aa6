// The pass table of the presolve loops: a run of one row reports apart
// whether the pass ran, found nothing, reduced the working model or ended
// presolve with a status, and passes an error code up as its return value;
// the table of this build names its rows in the loops' order.
#include <gtest/gtest.h>

#include <cstring>

#include "kestrum_c.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_model.h"
#include "runtime/errors.h"

namespace {

int g_calls = 0;

int leaves_alone(const PresolvePassCall *, PresolvePassOutcome *o) {
    g_calls++;
    return presolve_pass_report(0, o);
}

// Reports the same code 0 as leaves_alone, so a result of "reduced" can come only from the changed
// count.
int removes_a_row(const PresolvePassCall *c, PresolvePassOutcome *o) {
    g_calls++;
    c->pm->counts.rows_removed++;
    return presolve_pass_report(0, o);
}

// Removes nothing, which shows that a bound change alone counts as a reduction.
int tightens_a_bound(const PresolvePassCall *c, PresolvePassOutcome *o) {
    g_calls++;
    c->pm->counts.bound_changes++;
    return presolve_pass_report(0, o);
}

// Fixes a column on the way to proving infeasibility: the status wins.
int proves_infeasible(const PresolvePassCall *c, PresolvePassOutcome *o) {
    g_calls++;
    c->pm->counts.cols_removed++;
    return presolve_pass_report(KSM_INFEASIBLE, o);
}

int proves_unbounded(const PresolvePassCall *, PresolvePassOutcome *o) {
    return presolve_pass_report(KSM_UNBOUNDED, o);
}

// A limit is neither a proof nor an error: it must come out as "stopped", with the limit kept as
// the status.
int meets_the_time_limit(const PresolvePassCall *, PresolvePassOutcome *o) {
    return presolve_pass_report(KSM_TIME_LIMIT, o);
}

// Removes a row before failing, so the test also shows that the error takes precedence over the
// reduction.
int runs_out_of_memory(const PresolvePassCall *c, PresolvePassOutcome *o) {
    c->pm->counts.rows_removed++;
    return presolve_pass_report(ERR_OUT_OF_MEMORY, o);
}

// Reports a count beside its outcome.
int counts_three(const PresolvePassCall *, PresolvePassOutcome *o) {
    o->count = 3;
    return presolve_pass_report(0, o);
}

constexpr PresolvePassId ID = PRESOLVE_PASS_DUAL_BOUNDS;

PresolvePassTable table_with(uint32_t loops, PresolvePassExec exec) {
    // Value-initialized, so the other rows have no exec function and belong to no loop.
    PresolvePassTable t{};
    t.passes[ID] = PresolvePass{"stand-in", int32_t(ID), PRESOLVE_FREQ_EVERY_ROUND, loops, exec};
    return t;
}

class PresolvePassRun : public ::testing::Test {
protected:
    // The counter is a global and would otherwise carry calls over from an earlier test.
    void SetUp() override { g_calls = 0; }

    // Runs the stand-in row on the working model for loop.
    int run(uint32_t loops, PresolvePassExec exec, uint32_t loop, PresolvePassOutcome *outcome) {
        const PresolvePassTable table = table_with(loops, exec);
        const PresolvePassCall call = presolve_pass_call(nullptr, &pm, loop);
        return presolve_pass_run(&table, ID, &call, outcome);
    }

    // Zeroed in place instead of created, so the counts start at 0 and there is nothing to free.
    PresolveModel pm{};
};

TEST_F(PresolvePassRun, ARowOfTheOtherLoopOrWithoutExecDoesNotRun) {
    for (const uint32_t loop : {PRESOLVE_LOOP_LP, PRESOLVE_LOOP_MIP}) {
        const uint32_t other = loop == PRESOLVE_LOOP_LP ? PRESOLVE_LOOP_MIP : PRESOLVE_LOOP_LP;
        PresolvePassOutcome outcome{};
        // Marker values that differ from zero, so that a runner clearing the whole outcome would
        // be noticed.
        outcome.count = 7;
        outcome.removed = 2.5;
        EXPECT_EQ(run(other, removes_a_row, loop, &outcome), 0);
        EXPECT_EQ(outcome.result, PRESOLVE_PASS_DID_NOT_RUN);
        EXPECT_EQ(outcome.status, 0);
        // What the caller put in stays.
        EXPECT_EQ(outcome.count, 7);
        EXPECT_EQ(outcome.removed, 2.5);
        // Here the row does belong to the loop, and the missing function alone keeps it from
        // running.
        EXPECT_EQ(run(PRESOLVE_LOOP_BOTH, nullptr, loop, &outcome), 0);
        EXPECT_EQ(outcome.result, PRESOLVE_PASS_DID_NOT_RUN);
        const PresolvePassTable table = table_with(other, removes_a_row);
        EXPECT_FALSE(presolve_pass_present(&table, ID, loop));
        EXPECT_TRUE(presolve_pass_present(&table, ID, other));
    }
    // Checked after both loops: a single call of removes_a_row would show here and in the row
    // count.
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(pm.counts.rows_removed, 0);
}

TEST_F(PresolvePassRun, ReportsWhetherTheWorkingModelChanged) {
    PresolvePassOutcome outcome{};
    EXPECT_EQ(run(PRESOLVE_LOOP_BOTH, leaves_alone, PRESOLVE_LOOP_LP, &outcome), 0);
    EXPECT_EQ(outcome.result, PRESOLVE_PASS_FOUND_NOTHING);
    EXPECT_EQ(run(PRESOLVE_LOOP_MIP, removes_a_row, PRESOLVE_LOOP_MIP, &outcome), 0);
    EXPECT_EQ(outcome.result, PRESOLVE_PASS_REDUCED);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(run(PRESOLVE_LOOP_LP, tightens_a_bound, PRESOLVE_LOOP_LP, &outcome), 0);
    EXPECT_EQ(outcome.result, PRESOLVE_PASS_REDUCED);
    // A pass that changed nothing this time finds nothing again, whatever
    // earlier passes did.
    EXPECT_EQ(run(PRESOLVE_LOOP_BOTH, leaves_alone, PRESOLVE_LOOP_MIP, &outcome), 0);
    EXPECT_EQ(outcome.result, PRESOLVE_PASS_FOUND_NOTHING);
    EXPECT_EQ(g_calls, 4);
    EXPECT_EQ(run(PRESOLVE_LOOP_BOTH, counts_three, PRESOLVE_LOOP_LP, &outcome), 0);
    EXPECT_EQ(outcome.count, 3);
}

TEST_F(PresolvePassRun, AStatusThatEndsPresolveIsTheOutcomeAndAnErrorTheCode) {
    PresolvePassOutcome outcome{};
    int rc = run(PRESOLVE_LOOP_BOTH, proves_infeasible, PRESOLVE_LOOP_MIP, &outcome);
    // The return value is kept for errors, so a proof of infeasibility still returns 0 and travels
    // in the outcome.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(outcome.result, PRESOLVE_PASS_INFEASIBLE);
    EXPECT_EQ(outcome.status, KSM_INFEASIBLE);
    // Folds the two channels into one code: the status when rc is 0, otherwise the error, as the
    // out-of-memory run below shows.
    EXPECT_EQ(presolve_pass_code(rc, outcome), KSM_INFEASIBLE);

    rc = run(PRESOLVE_LOOP_LP, proves_unbounded, PRESOLVE_LOOP_LP, &outcome);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(outcome.result, PRESOLVE_PASS_UNBOUNDED);
    EXPECT_EQ(presolve_pass_code(rc, outcome), KSM_UNBOUNDED);

    rc = run(PRESOLVE_LOOP_MIP, meets_the_time_limit, PRESOLVE_LOOP_MIP, &outcome);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(outcome.result, PRESOLVE_PASS_STOPPED);
    EXPECT_EQ(outcome.status, KSM_TIME_LIMIT);

    rc = run(PRESOLVE_LOOP_BOTH, runs_out_of_memory, PRESOLVE_LOOP_LP, &outcome);
    EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
    // The outcome still held the time limit from the run before, so a 0 here shows that the runner
    // resets the status.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(presolve_pass_code(rc, outcome), ERR_OUT_OF_MEMORY);

    const PresolvePassTable table = table_with(PRESOLVE_LOOP_BOTH, proves_infeasible);
    const PresolvePassCall call = presolve_pass_call(nullptr, &pm, PRESOLVE_LOOP_LP);
    // The short form runs the row without an outcome of the caller's and returns the folded code
    // directly.
    EXPECT_EQ(presolve_pass_run_code(&table, ID, &call), KSM_INFEASIBLE);
}

TEST(PresolvePassTable, RowsAreNamedInTheLoopsOrderAndRunInALoop) {
    const PresolvePassTable *table = presolve_pass_table();
    bool lp = false, mip = false;
    for (int id = 0; id < PRESOLVE_PASS_COUNT; id++) {
        const PresolvePass &p = table->passes[id];
        SCOPED_TRACE(id);
        // Fatal, because strlen and the name comparisons below would read through the null
        // pointer.
        ASSERT_NE(p.name, nullptr);
        EXPECT_GT(std::strlen(p.name), 0u);
        // The priority must equal the row's index, so moving a row in the enumeration means
        // changing its priority too.
        EXPECT_EQ(p.priority, id);
        EXPECT_NE(p.loops, 0u);
        // Masks out the two known loop bits; anything left would be a loop that neither presence
        // check below asks about.
        EXPECT_EQ(p.loops & ~uint32_t(PRESOLVE_LOOP_BOTH), 0u);
        // Comparing with the earlier rows is enough to cover every pair once.
        for (int other = 0; other < id; other++)
            EXPECT_STRNE(p.name, table->passes[other].name);
        // One row per loop is enough to set the flag, since a row may belong to just one of them.
        lp = lp || presolve_pass_present(table, PresolvePassId(id), PRESOLVE_LOOP_LP);
        mip = mip || presolve_pass_present(table, PresolvePassId(id), PRESOLVE_LOOP_MIP);
    }
    EXPECT_TRUE(lp);
    EXPECT_TRUE(mip);
    // The loops cannot run without a loader and a build.
    EXPECT_NE(table->services.load, nullptr);
    EXPECT_NE(table->services.build, nullptr);
}

}  // namespace
