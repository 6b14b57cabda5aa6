// The progress measure, the progress line with the presolve callback, and
// the stop test of the presolve loops.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "held_clock.h"
#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_progress.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// A model on a started environment, and a working model on its
// environment whose counts a test sets by hand; its timer runs on the
// fixture's counter.
class ProgressBench : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(KSMnewmodel(env, &model, "bench", 0, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
                  0);
        menv = model->env;
        work_counter_init(&counter, 1);
        ASSERT_EQ(presolve_model_create(menv, model, &pm), 0);
        // The working model points at the fixture's counter, so work that a test adds by hand is
        // seen at once by the code under test.
        pm->work = &counter;
        timer_init_start(&pm->clock.timer, &counter, 1);
    }

    void TearDown() override {
        // Freed through the model's environment, so this has to come before the base fixture's
        // teardown.
        presolve_model_free(menv, &pm);
        QuietEnvTest::TearDown();
    }

    Env *menv = nullptr;
    WorkCounter counter{};
    PresolveModel *pm = nullptr;
};

// ---- Progress measure ------------------------------------------------------

struct ProgressCase {
    const char *name;
    // Runs before the snapshot, so removals made here belong to the starting state and are no
    // progress.
    std::function<void(PresolveModel *)> before;  // the state at the snapshot
    std::function<void(PresolveModel *)> change;  // what presolve did since
    double expected;
};

using ProgressMeasureTest = ProgressBench;

TEST_F(ProgressMeasureTest, WeighsNetRemovalsAgainstTheLiveCountsOfTheSnapshot) {
    auto sizes = [](int32_t cols, int32_t rows) {
        // Captures by value, because the returned function is called long after sizes has
        // returned.
        return [=](PresolveModel *p) {
            p->num_cols = cols;
            p->num_rows = rows;
            p->num_nonzeros = 5000;
        };
    };
    const std::vector<ProgressCase> cases = {
        {"unchanged", sizes(1000, 100), [](PresolveModel *) {}, 0.0},
        {"ten of a thousand columns removed", sizes(1000, 100),
         [](PresolveModel *p) { p->counts.cols_removed += 10; }, 0.01},
        {"two columns added and two removed", sizes(1000, 100),
         [](PresolveModel *p) {
             // The live count goes from 1000 to 1002 - 2 = 1000, so the net removal is zero.
             p->num_cols += 2;
             p->counts.cols_removed += 2;
         },
         0.0},
        {"half the rows made equalities", sizes(1000, 100),
         [](PresolveModel *p) { p->counts.ineqs_to_eqs += 50; }, 0.25},
        {"removed rows of the snapshot do not count as live",
         [](PresolveModel *p) {
             p->num_cols = 1000;
             p->num_rows = 200;
             // 200 rows less 100 already removed leaves 100 live, so ten more make 0.1; measured
             // against all 200 it would be 0.05.
             p->counts.rows_removed = 100;
         },
         [](PresolveModel *p) { p->counts.rows_removed += 10; }, 0.1},
        {"SOS and quadratic constraints count with the rows",
         [](PresolveModel *p) {
             p->num_cols = 10;
             p->num_rows = 50;
             p->sos.count = 30;
             // The base is 50 + 30 + 20 = 100, and the 5 + 5 removed below make 0.1.
             p->qc.count = 20;
         },
         [](PresolveModel *p) {
             p->counts.sos_removed += 5;
             p->counts.qconstrs_removed += 5;
         },
         0.1},
        {"general and nonlinear constraints removed", sizes(10, 100),
         [](PresolveModel *p) {
             // The two kinds add up to 5, measured against the 100 rows: 0.05.
             p->counts.genconstrs_removed += 3;
             p->counts.nl_removed += 2;
         },
         0.05},
        {"changed coefficients weigh a tenth per nonzero", sizes(10, 100),
         [](PresolveModel *p) { p->counts.coef_changes += 500; }, 0.01},
    };
    for (const ProgressCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A shallow copy: array pointers are shared with the original, which is fine as long as
        // the cases change plain counts and sizes only.
        PresolveModel saved = *pm;
        c.before(pm);
        PresolveProgress snapshot;
        presolve_progress_snapshot(pm, &snapshot);
        c.change(pm);
        EXPECT_NEAR(presolve_progress_since(pm, &snapshot), c.expected, 1e-12);
        // Back to the zeroed counts for the next case (the arrays are
        // untouched).
        *pm = saved;
    }
}

TEST_F(ProgressMeasureTest, HugeCountsDoNotWrapAround) {
    // 2e9 rows and 2e9 SOS: their sum does not fit 32 bits.  One removed
    // row is a tiny step, not a whole model's worth.
    pm->num_cols = 10;
    // Fits a signed 32-bit integer, whose maximum is 2147483647, while the sum of 4e9 does not.
    pm->num_rows = 2000000000;
    pm->sos.count = 2000000000;
    pm->num_nonzeros = 1;
    PresolveProgress snapshot;
    presolve_progress_snapshot(pm, &snapshot);
    pm->counts.rows_removed = 1;
    const double p = presolve_progress_since(pm, &snapshot);
    // The exact share is 1 / 4e9 = 2.5e-10, which lies between the two bounds.
    EXPECT_GT(p, 0.0);
    EXPECT_LT(p, 1e-9);
}

// ---- Progress line and callback ---------------------------------------------

struct CallbackSeen {
    int calls = 0;
    // Starts at -1, a value no count takes, so a query that wrote nothing would show.
    int cols_removed = -1;
    int rows_removed = -1;
    int result = 0;  // what the callback returns
};

int presolve_callback(KSMmodel *, void *cbdata, int where, void *usrdata) {
    auto *seen = static_cast<CallbackSeen *>(usrdata);
    // A callback is also called at other points, where the presolve counts are not on offer; those
    // calls are not counted.
    if (where != CB_WHERE_PRESOLVE) return 0;
    seen->calls++;
    KSMcbget(cbdata, where, CB_PRESOLVE_COLS_REMOVED, &seen->cols_removed);
    KSMcbget(cbdata, where, CB_PRESOLVE_ROWS_REMOVED, &seen->rows_removed);
    return seen->result;
}

class ProgressLineTest : public ProgressBench {
protected:
    void SetUp() override {
        ProgressBench::SetUp();
        capture_model_log(model, &log);
        // Fixes the interval at 5 s, on which the times in the tests below depend.
        menv->pv.DisplayInterval = 5;
        pm->counts.rows_removed = 3;
        pm->counts.cols_removed = 4;
    }

    // Lets seconds pass with enough work done that the cheap clock reading
    // reads the clock again.
    void pass(double seconds) {
        clock.advance(seconds);
        // Both steps are needed: time without work leaves the cheap reading at its old value, as
        // TheCheapReadingWaitsForWork shows.
        counter.work += 2e7;
    }

    // As a member it exists before SetUp starts the timer, so the printed times are exactly the
    // seconds a test advances.
    HeldClock clock;
    std::string log;
};

TEST_F(ProgressLineTest, PrintsOncePerDisplayInterval) {
    // A presolve of 12 s checked every second prints at the first checks
    // after 5 s and after 10 s.
    for (int second = 1; second <= 12; second++) {
        pass(1.0);
        EXPECT_EQ(presolve_log_progress(menv, pm), 0);
    }
    EXPECT_EQ(log,
              "Presolve removed 3 rows and 4 columns (presolve time = 5s)...\n"
              "Presolve removed 3 rows and 4 columns (presolve time = 10s)...\n");
}

TEST_F(ProgressLineTest, NoLineBeforeTheFirstInterval) {
    // Work is done too, so the clock is read again and the missing line is due to the time alone.
    pass(4.9);
    EXPECT_EQ(presolve_log_progress(menv, pm), 0);
    EXPECT_EQ(log, "");
}

TEST_F(ProgressLineTest, TheCheapReadingWaitsForWork) {
    // Without work since the last reading the clock is not read again, so
    // the line waits for the next check that follows some work.
    EXPECT_EQ(presolve_log_progress(menv, pm), 0);
    clock.advance(6.0);
    EXPECT_EQ(presolve_log_progress(menv, pm), 0);
    EXPECT_EQ(log, "");
    // The line appears without further time passing and shows the full 6 s, so the wait delays the
    // time but loses none of it.
    counter.work += 2e7;
    EXPECT_EQ(presolve_log_progress(menv, pm), 0);
    EXPECT_EQ(log, "Presolve removed 3 rows and 4 columns (presolve time = 6s)...\n");
}

TEST_F(ProgressLineTest, LabelsAndQuietPresolve) {
    // Changes just the label of the line; counts and time are printed as before.
    menv->context.root_relaxation_sense = 1;
    pass(6.0);
    EXPECT_EQ(presolve_log_progress(menv, pm), 0);
    EXPECT_EQ(log,
              "Root relaxation presolve removed 3 rows and 4 columns (presolve time = 6s)...\n");

    log.clear();
    menv->context.presolve_quiet = 1;
    // Another 6 s make a new line due, so the empty log below is the effect of the quiet flag.
    pass(6.0);
    EXPECT_EQ(presolve_log_progress(menv, pm), 0);
    EXPECT_EQ(log, "");
}

TEST_F(ProgressLineTest, GeneralConstraintPhaseReadsTheClockEveryTime) {
    // The phase also replaces the text: its line carries the time but no counts.
    pm->gencon.phase = 1;
    clock.advance(7.0);  // no work: the phase reads the clock all the same
    EXPECT_EQ(presolve_log_progress(menv, pm), 0);
    EXPECT_EQ(log, "Preprocessing general constraints (presolve time = 7s)...\n");
}

TEST_F(ProgressLineTest, CallsTheCallbackAtThePresolvePointWithTheCounts) {
    CallbackSeen seen;
    // Registered before the slot is attached, so that attaching finds a callback to serve.
    ASSERT_EQ(KSMsetcallbackfuncenv(menv, presolve_callback, &seen), 0);
    PresolveCallbackSlot slot;
    presolve_callback_attach(menv, &slot);
    // Called at every check, whether a line is due or not.
    EXPECT_EQ(presolve_log_progress(menv, pm), 0);
    pm->counts.cols_removed = 9;
    EXPECT_EQ(presolve_log_progress(menv, pm), 0);
    EXPECT_EQ(seen.calls, 2);
    // The value set between the two checks, so the counts are read at each call and not kept from
    // the attach.
    EXPECT_EQ(seen.cols_removed, 9);
    EXPECT_EQ(seen.rows_removed, 3);
    // A failing callback's code ends presolve.
    seen.result = 10003;
    // The callback's return value comes back unchanged as the result of the check.
    EXPECT_EQ(presolve_log_progress(menv, pm), 10003);
    // The slot is a local variable, so it must be detached before the test returns or the
    // environment would keep a pointer to it.
    presolve_callback_detach(menv, &slot);
    EXPECT_EQ(menv->callbacks.callback_context->presolve_progress, nullptr);
}

// ---- Stop test -------------------------------------------------------------

using StopTest = ProgressBench;

TEST_F(StopTest, NoLimitLeavesThePassLimit) {
    const int32_t limit = pm->settings.pass_limit;
    // The last argument may be null when the caller does not ask about an early stop.
    EXPECT_EQ(presolve_check_stop(menv, pm, nullptr), 0);
    EXPECT_EQ(pm->settings.pass_limit, limit);
}

TEST_F(StopTest, LimitsGiveTheirStatus) {
    struct LimitCase {
        const char *name;
        std::function<void()> reach;
        int status;
    };
    // Created before the fixture is rebuilt in the loop, so each rebuilt timer starts on the held
    // clock.
    HeldClock clock;
    // The functions capture the fixture itself and not its pointers, so they reach the model and
    // environment rebuilt for their case.
    const std::vector<LimitCase> cases = {
        {"work limit",
         [this] {
             menv->pv.WorkLimit = 1.0;
             counter.work = 2e9;
         },
         KSM_WORK_LIMIT},
        {"time limit",
         [this, &clock] {
             menv->pv.TimeLimit = 1.0;
             work_counter_init(&counter, 1);
             clock.advance(2.0);
         },
         KSM_TIME_LIMIT},
        {"terminate", [this] { KSMterminate(model); }, KSM_INTERRUPTED},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.name);
        // gtest has already run SetUp once and will run TearDown at the end, so each round tears
        // down first to keep the calls paired. The rebuild stops a limit or a terminate request
        // from reaching the next case.
        TearDown();
        SetUp();
        c.reach();
        EXPECT_EQ(presolve_check_stop(menv, pm, nullptr), c.status);
    }
}

TEST_F(StopTest, SpentBudgetEndsThePassesWithoutAStatus) {
    // The budget counts from this start: 1400 - 1000 = 400 is within 500, while 1600 - 1000 = 600
    // is past it. Compared without the start, even 1400 would be too much.
    pm->clock.work_start = 1000.0;
    pm->settings.work_budget = 500.0;
    counter.work = 1400.0;
    EXPECT_EQ(presolve_check_stop(menv, pm, nullptr), 0);
    EXPECT_GE(pm->settings.pass_limit, 0);
    counter.work = 1600.0;
    EXPECT_EQ(presolve_check_stop(menv, pm, nullptr), 0);
    // A negative pass limit ends the passes while the return value stays 0, so the caller goes on
    // with the reductions made so far.
    EXPECT_EQ(pm->settings.pass_limit, -1);
}

TEST_F(StopTest, EarlyStopWhenMostOfAModelIsGone) {
    struct EarlyCase {
        const char *name;
        std::function<void()> set;
        int expected;
    };
    const std::vector<EarlyCase> cases = {
        {"all of ten columns removed",
         [this] {
             pm->num_cols = 10;
             // Everything is removed and still no early stop is asked for: the share alone does
             // not decide, the model must also be large.
             pm->counts.cols_removed = 10;
         },
         0},
        {"most columns removed",
         [this] {
             pm->num_cols = 100000;
             // Leaves 9999 of 100000 columns, just under a tenth.
             pm->counts.cols_removed = 90001;
         },
         1},
        {"most rows removed",
         [this] {
             pm->num_rows = 100000;
             pm->counts.rows_removed = 90001;
         },
         1},
        {"restarts off",
         [this] {
             pm->num_cols = 100000;
             pm->counts.cols_removed = 90001;
             // The same removals as above, so the parameter alone turns the answer to 0.
             menv->pv.KEST_PAR_PRERESTART = 0;
         },
         0},
        {"no restart budget",
         [this] {
             pm->num_cols = 100000;
             pm->counts.cols_removed = 90001;
             menv->pv.KEST_PAR_MIPLIM = 1e100;
         },
         0},
        {"counts beyond 32-bit sums",
         [this] {
             // Rows and SOS each fit 32 bits, but both the sizes and the removals add up to 4e9;
             // the answer is right only if both sums are wider.
             pm->num_rows = 2000000000;
             pm->counts.rows_removed = 2000000000;
             pm->sos.count = 2000000000;
             pm->counts.sos_removed = 2000000000;
         },
         1},
    };
    for (const EarlyCase &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.set();
        // Neither 0 nor 1, so a check that left the flag unwritten would fail in every case.
        int early = -1;
        // An early stop is reported through the flag alone and is no status.
        EXPECT_EQ(presolve_check_stop(menv, pm, &early), 0);
        EXPECT_EQ(early, c.expected);
    }
}

}  // namespace
