// Work counters, the work-kind factors, timers over a work counter, the
// clock and the work deadline of an environment.
#include "runtime/layer_hooks.h"
#include "runtime/work.h"

#include <atomic>
#include <cmath>
#include <ctime>

#include "runtime/env.h"
#include "runtime/limits.h"

// ---------------------------------------------------------------------------
// Work counters
// ---------------------------------------------------------------------------

void work_counter_init(WorkCounter *counter, int stamp) {
    *counter = WorkCounter{};
    counter->kind_factor = 1.0;
    counter->scale = 1.0;
    counter->rate = 1.0;
    counter->start_time = stamp ? wall_clock() : -1.0;
}

double work_counter_raise(WorkCounter *counter, double value) {
    double previous = counter->work;
    if (value > counter->work) counter->work = value;
    return previous;
}

void work_counter_copy(WorkCounter *destination, const WorkCounter *source) {
    *destination = *source;
}

void work_counter_merge_max(WorkCounter *target, const WorkCounter *other) {
    if (target == nullptr || other == nullptr) return;
    if (other->work > target->work) target->work = other->work;
}

double work_counter_elapsed_seconds(const WorkCounter *counter) {
    return counter != nullptr && counter->start_time >= 0.0 ? wall_clock() - counter->start_time
                                                            : 0.0;
}

double work_counter_reported_units(const WorkCounter *counter) {
    return counter != nullptr ? counter->work / WORK_UNITS_PER_REPORTED : 0.0;
}

double work_counter_push_scale(WorkCounter *counter, double factor, double *saved_scale) {
    if (saved_scale) *saved_scale = counter->scale;
    counter->scale *= factor;
    counter->rate = counter->scale * counter->kind_factor;
    return counter->rate;
}

double work_counter_set_kind_factor(WorkCounter *counter, int kind, double factor,
                                    int *saved_kind, double *saved_factor) {
    if (saved_kind) *saved_kind = counter->kind;
    if (saved_factor) *saved_factor = counter->kind_factor;
    counter->kind = kind;
    counter->kind_factor = factor;
    counter->rate = factor * counter->scale;
    return counter->rate;
}

double work_counter_set_kind(Env *env, WorkCounter *counter, int kind, int num_vars,
                             int num_constrs, int64_t num_nzs, int *saved_kind,
                             double *saved_factor) {
    double factor = work_kind_factor(env, kind, num_vars, num_constrs, num_nzs);
    return work_counter_set_kind_factor(counter, kind, factor, saved_kind, saved_factor);
}

WorkCounter *work_counter_or_local(WorkCounter *counter, WorkCounter *local) {
    if (counter != nullptr) return counter;
    work_counter_init(local, 1);
    return local;
}

WorkCounter *work_counter_enter_kind(Env *env, WorkCounter *counter, WorkCounter *local, int kind,
                                     int num_vars, int num_constrs, int64_t num_nzs,
                                     int *saved_kind, double *saved_factor) {
    counter = work_counter_or_local(counter, local);
    work_counter_set_kind(env, counter, kind, num_vars, num_constrs, num_nzs, saved_kind,
                          saved_factor);
    return counter;
}

double work_counter_restore_kind(WorkCounter *counter, int *saved_kind, double *saved_factor) {
    if (*saved_factor == WORK_NOTHING_SAVED) return counter->kind_factor;
    counter->kind = *saved_kind;
    counter->kind_factor = *saved_factor;
    counter->rate = counter->kind_factor * counter->scale;
    *saved_kind = -1;
    *saved_factor = WORK_NOTHING_SAVED;
    return counter->kind_factor;
}

// Factor of a work kind for a model of the given size.  Most kinds
// interpolate between a small-model and a large-model factor over sizes
// 1e5 to 1e8 (on a sqrt-log scale); the PDHG and GPU kinds take the work
// scales of their own subsystem.
double work_kind_factor(Env *env, int kind, int num_vars, int num_constrs, int64_t num_nzs) {
    double small = 0.8;
    double large = 1.5;
    switch (kind) {
    case WORK_KIND_SIMPLEX_EXT:
        small = 0.8 * 1.5;
        large = 1.5 * 1.5;
        break;
    case WORK_KIND_BARRIER:
        small = 0.8 * 0.75;
        large = 1.5 * 0.75;
        break;
    case WORK_KIND_PDHG: {
        double factor = 0.0;
        runtime_hooks()->device.pdhg_work_scale(env, num_nzs, &factor);
        return factor;
    }
    case WORK_KIND_PDHG_GPU:
    case WORK_KIND_GPU_SCALED: {
        double factor = 0.8;
        runtime_hooks()->device.gpu_work_scale(env, num_nzs, &factor);
        return kind == WORK_KIND_GPU_SCALED ? 0.350507 * factor : factor;
    }
    default:
        break;
    }

    int64_t size = num_nzs + 2 * static_cast<int64_t>(num_vars) + 10 * static_cast<int64_t>(num_constrs);
    if (size < 100000) size = 100000;
    if (size > 100000000) size = 100000000;
    double t = std::sqrt(std::log10(static_cast<double>(size) * 0.0001));
    return (2.0 - t) * small + (t - 1.0) * large;
}

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------

void timer_init(Timer *timer, int with_clock) {
    *timer = Timer{};
    timer->with_clock = with_clock;
}

void timer_init_start(Timer *timer, const WorkCounter *counter, int with_clock) {
    timer_init(timer, with_clock);
    timer_start(timer, counter);
}

// Every start adds one unit to the timer, so a timer that has run holds a
// non-zero value (0 stands for "no snapshot" in snap_value).
void timer_start(Timer *timer, const WorkCounter *counter) {
    if (timer->with_clock) timer->seconds -= wall_clock();
    timer->value = timer->value + 1.0 - counter->work;
    timer->running = 1;
}

double timer_stop(Timer *timer, const WorkCounter *counter) {
    if (timer->with_clock) timer->seconds += wall_clock();
    timer->value += counter->work;
    timer->running = 0;
    return timer->value;
}

double timer_elapsed(const Timer *timer, const WorkCounter *counter) {
    return timer->value + (timer->running && counter != nullptr ? counter->work : 0.0);
}

// The clock is read again only once TIMER_CLOCK_INTERVAL more work has been
// done since the last snapshot.
double timer_seconds(Timer *timer, const WorkCounter *counter) {
    double elapsed = timer_elapsed(timer, counter);
    if (timer->snap_value != 0.0 && elapsed < timer->snap_value + TIMER_CLOCK_INTERVAL)
        return timer->snap_seconds;
    if (timer->running) {
        timer->snap_seconds = timer->seconds + (timer->with_clock ? wall_clock() : 0.0);
        timer->snap_value = elapsed;
    } else {
        timer->snap_seconds = timer->seconds;
        timer->snap_value = timer->value;
    }
    return timer->snap_seconds;
}

double timer_snapshot(Timer *timer, const WorkCounter *counter) {
    timer->snap_value = timer_elapsed(timer, counter);
    timer->snap_seconds = timer->seconds + (timer->running && timer->with_clock ? wall_clock() : 0.0);
    return timer->snap_seconds;
}

void timer_set_limit(Timer *timer, double limit) { timer->limit = limit; }

double timer_limit_fraction(const Timer *timer, const WorkCounter *counter) {
    if (timer->limit < 0.0) return 1.0;
    if (timer->limit == 0.0) return 0.0;
    return timer_elapsed(timer, counter) / timer->limit;
}

int timer_limit_reached(const Timer *timer, const WorkCounter *counter) {
    if (timer->limit < 0.0) return 1;
    if (timer->limit == 0.0) return 0;
    return timer_elapsed(timer, counter) / timer->limit >= 1.0;
}

// ---------------------------------------------------------------------------
// Clock and deadline
// ---------------------------------------------------------------------------

// The reading wall_clock returns while it is held; 0: not held.
static std::atomic<double> held_reading{0.0};

void wall_clock_hold(double reading) {
    held_reading.store(reading > 0.0 ? reading : 0.0, std::memory_order_relaxed);
}

// A monotonic clock, so that run times and time limits do not jump when the
// system time is set.  Every user takes differences of two readings.
double wall_clock(void) {
    const double held = held_reading.load(std::memory_order_relaxed);
    if (held > 0.0) return held;
    // The monotonic clock starts near 0 at boot, and a start time below 0
    // means "not stamped": a fixed origin 1e6 s earlier keeps a time
    // stamped as "so many seconds ago" positive also on a machine that has
    // just booted.
    constexpr double ORIGIN = 1e6;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return ORIGIN + static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Lowers the environment's internal work limit (raw counter units) so that
// check_limits stops once amount more work has been done.
double env_set_work_deadline(Env *env, double amount, const WorkCounter *counter) {
    env_lower_vtime_limit(env, counter->work + amount);
    return env_vtime_limit(env);
}
