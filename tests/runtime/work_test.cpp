// Work counters, work-kind factors, timers and the work deadline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "held_clock.h"
#include "pdhg/pdhg_work.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

// A zeroed environment record with only the parameter slots these routines
// read (no parameter table: the thread limit is then the largest one).
class EnvRecord {
public:
    EnvRecord() {
        env_ = static_cast<Env *>(calloc(1, sizeof(Env)));
        env_->pv.Threads = 8;
        env_->pv.KEST_PAR_VTIMELIMIT = 1e100;
    }
    ~EnvRecord() { free(env_); }
    Env *get() { return env_; }

private:
    Env *env_;
};

WorkCounter fresh_counter() {
    WorkCounter counter;
    work_counter_init(&counter, 0);
    return counter;
}

}  // namespace

TEST(WorkCounter, Init) {
    WorkCounter counter;
    counter.work = 5;
    counter.kind = 3;
    work_counter_init(&counter, 0);
    EXPECT_EQ(0.0, counter.work);
    EXPECT_EQ(1.0, counter.rate);
    EXPECT_EQ(1.0, counter.kind_factor);
    EXPECT_EQ(1.0, counter.scale);
    EXPECT_EQ(-1.0, counter.start_time);
    EXPECT_EQ(0.0, counter.clock_work);
    EXPECT_EQ(0.0, counter.clock_seconds);
    EXPECT_EQ(0, counter.kind);

    double before = wall_clock();
    work_counter_init(&counter, 1);
    EXPECT_GE(counter.start_time, before);
    EXPECT_LE(counter.start_time, wall_clock());
}

TEST(WorkCounter, RaiseAndCopy) {
    WorkCounter a = fresh_counter();
    a.work = 100;
    EXPECT_EQ(100.0, work_counter_raise(&a, 50));
    EXPECT_EQ(100.0, a.work);
    EXPECT_EQ(100.0, work_counter_raise(&a, 250));
    EXPECT_EQ(250.0, a.work);

    WorkCounter b = fresh_counter();
    work_counter_copy(&b, &a);
    EXPECT_EQ(250.0, b.work);
}

// The merge keeps the larger work and nothing else of the other counter.
TEST(WorkCounter, MergeMaxTakesTheLargerWork) {
    struct Case {
        double target, other, merged;
    };
    const Case cases[] = {{100, 250, 250}, {250, 100, 250}, {70, 70, 70}, {0, 0, 0}};
    for (const Case &c : cases) {
        WorkCounter t = fresh_counter(), o = fresh_counter();
        t.work = c.target;
        o.work = c.other;
        o.rate = o.scale = 3.0;
        o.kind = 4;
        work_counter_merge_max(&t, &o);
        EXPECT_EQ(c.merged, t.work);
        EXPECT_EQ(1.0, t.rate);
        EXPECT_EQ(1.0, t.scale);
        EXPECT_EQ(0, t.kind);
        EXPECT_EQ(c.other, o.work);
    }
    WorkCounter t = fresh_counter();
    t.work = 5;
    work_counter_merge_max(&t, nullptr);
    EXPECT_EQ(5.0, t.work);
    work_counter_merge_max(nullptr, &t);
}

TEST(WorkCounter, ScaleAndKindCombineIntoTheRate) {
    WorkCounter counter = fresh_counter();
    double saved1 = 0, saved2 = 0;
    EXPECT_EQ(2.0, work_counter_push_scale(&counter, 2.0, &saved1));
    EXPECT_EQ(1.0, saved1);
    EXPECT_EQ(6.0, work_counter_push_scale(&counter, 3.0, &saved2));
    EXPECT_EQ(2.0, saved2);
    EXPECT_EQ(6.0, work_counter_push_scale(&counter, 1.0, nullptr));

    int saved_kind = -1;
    double saved_factor = WORK_NOTHING_SAVED;
    EXPECT_EQ(30.0, work_counter_set_kind_factor(&counter, 4, 5.0, &saved_kind, &saved_factor));
    EXPECT_EQ(0, saved_kind);
    EXPECT_EQ(1.0, saved_factor);
    EXPECT_EQ(4, counter.kind);
    work_counter_charge(&counter, 10);
    EXPECT_EQ(300.0, counter.work);

    EXPECT_EQ(1.0, work_counter_restore_kind(&counter, &saved_kind, &saved_factor));
    EXPECT_EQ(0, counter.kind);
    EXPECT_EQ(6.0, counter.rate);
    EXPECT_EQ(-1, saved_kind);
    EXPECT_EQ(WORK_NOTHING_SAVED, saved_factor);
    // Restoring the empty pair changes nothing.
    work_counter_set_kind_factor(&counter, 7, 4.0, nullptr, nullptr);
    EXPECT_EQ(4.0, work_counter_restore_kind(&counter, &saved_kind, &saved_factor));
    EXPECT_EQ(7, counter.kind);
    EXPECT_EQ(24.0, counter.rate);
}

TEST(WorkCounter, SetKindUsesTheModelSize) {
    EnvRecord env;
    WorkCounter counter = fresh_counter();
    work_counter_push_scale(&counter, 2.0, nullptr);
    int saved_kind = -1;
    double saved_factor = WORK_NOTHING_SAVED;
    double rate = work_counter_set_kind(env.get(), &counter, WORK_KIND_SIMPLEX_EXT, 10, 10, 100,
                                        &saved_kind, &saved_factor);
    EXPECT_DOUBLE_EQ(2 * 1.2000000000000002, rate);
    EXPECT_EQ(1.2000000000000002, counter.kind_factor);
    EXPECT_EQ(0, saved_kind);
    EXPECT_EQ(1.0, saved_factor);
}

TEST(WorkKindFactor, InterpolatesBetweenSmallAndLargeModels) {
    EnvRecord env;
    const struct {
        int kind;
        int vars, constrs;
        int64_t nzs;
        double expected;
    } cases[] = {
        {WORK_KIND_DRIVER, 10, 10, 100, 0.8},  // size 220 is raised to 1e5
        {WORK_KIND_DRIVER, 1000000, 500000, 90000000, 1.4976831},  // size 9.7e7
        {WORK_KIND_MIP, 0, 0, 5000000000LL, 1.5},  // capped at 1e8
        {WORK_KIND_SIMPLEX_EXT, 10, 10, 100, 1.2000000000000002},
        {WORK_KIND_SIMPLEX_EXT, 0, 0, 100000000, 2.25},
        {WORK_KIND_BARRIER, 0, 0, 0, 0.6000000000000001},
        {WORK_KIND_BARRIER, 0, 0, 100000000, 1.125},
        {WORK_KIND_PDHG_GPU, 0, 0, 123, 0.8},
        {WORK_KIND_GPU_SCALED, 0, 0, 123, 0.8 * 0.350507},
        {42, 10, 10, 100, 0.8},
        {-1, 0, 0, 100000000, 1.5},
    };
    for (const auto &c : cases) {
        double f = work_kind_factor(env.get(), c.kind, c.vars, c.constrs, c.nzs);
        EXPECT_NEAR(c.expected, f, 1e-7) << "kind " << c.kind << " nzs " << c.nzs;
    }
    EXPECT_EQ(1.2000000000000002, work_kind_factor(env.get(), WORK_KIND_SIMPLEX_EXT, 10, 10, 100));

    // Rows weigh 10, variables 2, non-zeros 1.
    EXPECT_EQ(work_kind_factor(env.get(), 0, 0, 100000, 0), work_kind_factor(env.get(), 0, 0, 0, 1000000));
    EXPECT_EQ(work_kind_factor(env.get(), 0, 500000, 0, 0), work_kind_factor(env.get(), 0, 0, 0, 1000000));

    // The factor grows with the size between the two ends.
    double last = 0;
    for (int64_t nzs = 100000; nzs <= 100000000; nzs *= 2) {
        double f = work_kind_factor(env.get(), WORK_KIND_PRESOLVE, 0, 0, nzs);
        EXPECT_GT(f, last);
        last = f;
    }
}

TEST(WorkKindFactor, PdhgTakesThePdhgWorkScale) {
    EnvRecord env;
    EXPECT_NEAR(0.1359, work_kind_factor(env.get(), WORK_KIND_PDHG, 0, 0, 3840), 1e-12);
    // Below 150,000 non-zeros models larger than the base size keep the rate;
    // from 150,000 on the other constants apply.
    EXPECT_NEAR(0.1359, work_kind_factor(env.get(), WORK_KIND_PDHG, 0, 0, 149999), 1e-12);
    EXPECT_NEAR(0.2904, work_kind_factor(env.get(), WORK_KIND_PDHG, 0, 0, 397600), 1e-12);
    EXPECT_GT(work_kind_factor(env.get(), WORK_KIND_PDHG, 0, 0, 150000), 0.2904);
    // Smaller models than the base size cost more per operation.
    EXPECT_GT(work_kind_factor(env.get(), WORK_KIND_PDHG, 0, 0, 1), 0.1359);

    // Fewer than eight threads count as eight; more raise the rate.
    env.get()->pv.Threads = 2;
    EXPECT_NEAR(0.1359, work_kind_factor(env.get(), WORK_KIND_PDHG, 0, 0, 3840), 1e-12);
    env.get()->pv.Threads = 16;
    EXPECT_GT(work_kind_factor(env.get(), WORK_KIND_PDHG, 0, 0, 3840), 0.1359);

    env.get()->pv.KEST_PAR_PDHGWORKSCALE = 0.75;
    double factor = 0;
    pdhg_work_scale(env.get(), 3840, &factor);
    EXPECT_EQ(0.75, factor);
    EXPECT_EQ(0.75, work_kind_factor(env.get(), WORK_KIND_PDHG, 5, 5, 1000000));
}

TEST(Timer, StartStopAccumulatesWorkPlusOnePerStart) {
    WorkCounter counter = fresh_counter();
    Timer timer;
    timer_init(&timer, 0);
    counter.work = 1000;
    timer_start(&timer, &counter);
    EXPECT_TRUE(timer.running);
    counter.work = 1200;
    EXPECT_EQ(201.0, timer_elapsed(&timer, &counter));
    counter.work = 1500;
    EXPECT_EQ(501.0, timer_stop(&timer, &counter));
    EXPECT_FALSE(timer.running);
    counter.work = 9000;
    EXPECT_EQ(501.0, timer_elapsed(&timer, &counter));

    // A second run adds its own work and one more unit.
    timer_start(&timer, &counter);
    counter.work = 9100;
    timer_stop(&timer, &counter);
    EXPECT_EQ(602.0, timer.value);
    EXPECT_EQ(0.0, timer.seconds);  // no clock

    timer_init_start(&timer, &counter, 1);
    EXPECT_TRUE(timer.running);
    EXPECT_EQ(1, timer.with_clock);
    counter.work = 9110;
    EXPECT_EQ(11.0, timer_stop(&timer, &counter));
    EXPECT_GE(timer.seconds, 0.0);
}

TEST(Timer, Limits) {
    WorkCounter counter = fresh_counter();
    Timer timer;
    timer_init(&timer, 0);
    counter.work = 1e12;
    timer_start(&timer, &counter);
    counter.work = 2e12;
    EXPECT_FALSE(timer_limit_reached(&timer, &counter));  // no limit

    Timer fresh;
    timer_init(&fresh, 0);
    timer_set_limit(&fresh, -1);
    EXPECT_TRUE(timer_limit_reached(&fresh, &counter));  // reached at once

    timer_init(&timer, 0);
    timer_set_limit(&timer, 100);
    counter.work = 0;
    timer_start(&timer, &counter);
    counter.work = 49;
    EXPECT_FALSE(timer_limit_reached(&timer, &counter));
    counter.work = 99;
    EXPECT_TRUE(timer_limit_reached(&timer, &counter));
}

TEST(Timer, SecondsReadTheClockOnlyAfterEnoughWork) {
    WorkCounter counter = fresh_counter();
    Timer timer;
    timer_init_start(&timer, &counter, 1);

    double first = timer_seconds(&timer, &counter);
    EXPECT_EQ(1.0, timer.snap_value);
    counter.work = 5e6;
    EXPECT_EQ(first, timer_seconds(&timer, &counter));
    EXPECT_EQ(1.0, timer.snap_value);

    counter.work = 1e7 + 1;
    double second = timer_seconds(&timer, &counter);
    EXPECT_EQ(1e7 + 2, timer.snap_value);
    EXPECT_GE(second, first);

    // A timer without the clock reports its stored seconds.
    Timer plain;
    timer_init_start(&plain, &counter, 0);
    EXPECT_EQ(0.0, timer_seconds(&plain, &counter));
}

TEST(Timer, SnapshotReadsTheClockAtOnce) {
    HeldClock clock;
    WorkCounter counter = fresh_counter();
    Timer timer;
    timer_init_start(&timer, &counter, 1);
    EXPECT_EQ(0.0, timer_seconds(&timer, &counter));
    clock.advance(3.0);
    counter.work = 10;  // far less work than the cheap reading waits for
    EXPECT_EQ(0.0, timer_seconds(&timer, &counter));
    EXPECT_EQ(3.0, timer_snapshot(&timer, &counter));
    // The snapshot is the cheap reading's last reading from then on.
    clock.advance(2.0);
    EXPECT_EQ(3.0, timer_seconds(&timer, &counter));
    EXPECT_EQ(5.0, timer_snapshot(&timer, &counter));
}

TEST(Timer, LimitFraction) {
    WorkCounter counter = fresh_counter();
    Timer timer;
    timer_init(&timer, 0);
    EXPECT_EQ(0.0, timer_limit_fraction(&timer, &counter));  // no limit
    timer_set_limit(&timer, -1);
    EXPECT_EQ(1.0, timer_limit_fraction(&timer, &counter));  // reached at once
    timer_set_limit(&timer, 100);
    timer_start(&timer, &counter);  // one unit per start
    counter.work = 49;
    EXPECT_DOUBLE_EQ(0.5, timer_limit_fraction(&timer, &counter));
    timer_stop(&timer, &counter);
    counter.work = 1000;  // a stopped timer keeps its value
    EXPECT_DOUBLE_EQ(0.5, timer_limit_fraction(&timer, &counter));
}

TEST(WorkDeadline, OnlyLowersTheInternalWorkLimit) {
    EnvRecord env;
    WorkCounter counter = fresh_counter();
    counter.work = 5e9;
    EXPECT_EQ(7e9, env_set_work_deadline(env.get(), 2e9, &counter));
    EXPECT_EQ(7e9, env.get()->pv.KEST_PAR_VTIMELIMIT);
    EXPECT_EQ(7e9, env_set_work_deadline(env.get(), 3e9, &counter));
    EXPECT_EQ(6e9, env_set_work_deadline(env.get(), 1e9, &counter));
    EXPECT_EQ(6e9, env.get()->pv.KEST_PAR_VTIMELIMIT);
}

// A start stamped up to 1e6 s ago stays above 0, the mark of "not
// stamped", also on a machine that has just booted (the suite runs this
// once more with the clock of a fresh boot).
TEST(WallClock, ReadingsLeaveRoomForStartsInThePast) {
    EXPECT_GT(wall_clock() - 1e6, 0.0);
}

TEST(WallClock, NeverGoesBack) {
    double last = wall_clock();
    for (int i = 0; i < 1000; i++) {
        double now = wall_clock();
        ASSERT_GE(now, last);
        last = now;
    }
}
