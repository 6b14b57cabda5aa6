// optimize_begin and optimize_end: the optimizing mark, the loosened Cutoff
// and its exact restoration, and the run's time and work.
#include <cmath>

#include "held_clock.h"
#include "optimize_fixture.h"
#include "runtime/work.h"

// The optimize fixture under the name of this file's subject.
class OptimizeBeginEndTest : public OptimizeTest {};

// Cutoff is widened by |cutoff| * 1e-10 + 1e-10, up when minimizing (sense 1) and down when
// maximizing (-1), then moved one more relative step of about 2e-16 the same way. For 100 the
// slack is 1e-8 + 1e-10 = 1.01e-8. For -50 it is 5.1e-9, and the last factor is below 1 when
// minimizing because moving up means shrinking the magnitude. Values of 1e100 in magnitude stay as
// they are.
TEST_F(OptimizeBeginEndTest, CutoffIsLoosenedForTheRunAndRestoredExactly) {
    struct Case {
        int sense;
        double cutoff;
        double during;
    } cases[] = {
        {1, 100.0, (100.0 + 1.01e-8) * 1.0000000000000002},
        {-1, 100.0, (100.0 - 1.01e-8) * 0.9999999999999998},
        {1, 0.0, 1e-10 * 1.0000000000000002},
        {1, -50.0, (-50.0 + 5.1e-9) * 0.9999999999999998},
        {-1, -50.0, (-50.0 - 5.1e-9) * 1.0000000000000002},
        {-1, 0.0, -1e-10 * 1.0000000000000002},
        {1, 1e100, 1e100},
        {1, -1e100, -1e100},
        {-1, 1e100, 1e100},
        {1, 0.1 + 0.2, (0.1 + 0.2 + ((0.1 + 0.2) * 1e-10 + 1e-10)) * 1.0000000000000002},
    };
    for (const Case &c : cases) {
        model->data->model_sense = c.sense;
        menv()->pv.Cutoff = c.cutoff;
        WorkCounter counter;
        work_counter_init(&counter, 1);
        optimize_begin(model, &counter);
        // EXPECT_EQ compares doubles exactly, so the expected values must repeat the same order of
        // rounding steps.
        EXPECT_EQ(menv()->pv.Cutoff, c.during) << c.sense << " " << c.cutoff;
        EXPECT_EQ(model->optimize.active, 1);
        optimize_end(model, &counter);
        // Undoing the slack by arithmetic could miss the last bits, as for 0.1 + 0.2, so equality
        // here has no tolerance.
        EXPECT_EQ(menv()->pv.Cutoff, c.cutoff) << c.sense << " " << c.cutoff;
        EXPECT_EQ(menv()->run.cutoff_saved, 0);
        EXPECT_EQ(model->optimize.active, 0);
    }
    model->data->model_sense = 1;
}

TEST_F(OptimizeBeginEndTest, EndRecordsRuntimeWorkAndRawCounter) {
    HeldClock clock;
    // Nonzero seeds make the zeros checked after optimize_begin the result of that call.
    model->run.runtime = model->run.work = model->run.run_vtime = 9.0;
    WorkCounter counter;
    work_counter_init(&counter, 1);
    optimize_begin(model, &counter);
    EXPECT_EQ(model->run.runtime, 0.0);
    EXPECT_EQ(model->run.work, 0.0);
    EXPECT_EQ(model->run.run_vtime, 0.0);
    // Raw work is scaled by 1e-9: 2.5e9 becomes 2.5, while run_vtime keeps the unscaled count.
    counter.work = 2.5e9;
    clock.advance(1.5);
    optimize_end(model, &counter);
    EXPECT_EQ(model->run.runtime, 1.5);
    EXPECT_EQ(model->run.work, 2.5);
    EXPECT_EQ(model->run.run_vtime, 2.5e9);
    EXPECT_EQ(model->run.work, model->run.run_vtime * 1e-9);

    // A counter without a clock gives no run time.
    work_counter_init(&counter, 0);
    // The run fields still hold 1.5 and 2.5 from the first run, so the zeros below show that they
    // were replaced.
    optimize_begin(model, &counter);
    optimize_end(model, &counter);
    EXPECT_EQ(model->run.runtime, 0.0);
    EXPECT_EQ(model->run.work, 0.0);
}

TEST_F(OptimizeBeginEndTest, BeginClearsTheSoftMemoryFlagAndRestartsTheCallbackClock) {
    register_host_callback();
    CallbackContext *ctx = menv()->callbacks.callback_context;
    ctx->start_time = 0.0;
    ctx->work_seen = 123.0;
    // The flag can live behind a pointer, so the test writes and reads whichever slot is in
    // effect.
    int32_t *soft =
        menv()->stop.soft_mem_hit_ptr ? menv()->stop.soft_mem_hit_ptr : &menv()->stop.soft_mem_hit;
    *soft = 1;
    WorkCounter counter;
    work_counter_init(&counter, 1);
    optimize_begin(model, &counter);
    EXPECT_EQ(*soft, 0);
    EXPECT_GT(ctx->start_time, 0.0);
    EXPECT_EQ(ctx->work_seen, 0.0);
    *soft = 1;
    // The flag was raised again after optimize_begin, so this checks that optimize_end clears it
    // by itself.
    optimize_end(model, &counter);
    EXPECT_EQ(*soft, 0);
}

TEST_F(OptimizeBeginEndTest, MemLimitWarningWhenMemoryIsNotCounted) {
    Env *master = menv()->shared.master != nullptr ? menv()->shared.master : menv();
    // Whether memory is counted depends on the master environment, so the expected number of
    // warnings is derived from it.
    bool counting = master->owner.mem_count_lock != nullptr;
    const char *warning = "Warning: memory counting is disabled - MemLimit parameter ineffective\n";
    WorkCounter counter;
    work_counter_init(&counter, 1);
    optimize_begin(model, &counter);  // MemLimit at its default: no warning
    optimize_end(model, &counter);
    EXPECT_EQ(count(warning), 0u);
    menv()->pv.MemLimit = 1e9;
    optimize_begin(model, &counter);
    optimize_end(model, &counter);
    // The log spans both runs; with none after the first, a count of 1 means the second warned
    // once.
    EXPECT_EQ(count(warning), counting ? 0u : 1u);
}
