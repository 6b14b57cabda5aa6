// Deterministic work counters and timers.
//
// Solver routines add, for each piece of work, the number of elementary
// operations times the counter's rate to the counter.  The rate is the factor
// of the current work kind (chosen by the phase and the model size) times a
// nestable scale.  One work unit reported to the user is 1e9 counter units.
// A Timer is a stopwatch over a WorkCounter that can also measure seconds.
#pragma once

#include <cstdint>

struct Env;

constexpr double WORK_UNITS_PER_REPORTED = 1e9;
// Saved scale / saved kind factor that means "nothing saved".
constexpr double WORK_NOTHING_SAVED = 1e101;
// A timer re-reads the clock only after this much more work.
constexpr double TIMER_CLOCK_INTERVAL = 1e7;

// Work kinds: they select the factor of work_kind_factor.
enum {
    WORK_KIND_DRIVER = 0,      // optimize, LP, barrier and PDHG drivers, nonlinear barrier
    WORK_KIND_PRESOLVE = 1,
    WORK_KIND_SIMPLEX = 2,     // simplex in double precision
    WORK_KIND_SIMPLEX_EXT = 3, // simplex in extended precision
    WORK_KIND_CROSSOVER = 4,
    WORK_KIND_BARRIER = 5,     // barrier iterations
    WORK_KIND_PDHG = 6,        // PDHG iterations
    WORK_KIND_PDHG_GPU = 7,    // PDHG on a graphics processor
    WORK_KIND_NETWORK = 8,     // network simplex
    WORK_KIND_MIP = 9,
    WORK_KIND_GPU_SCALED = 10,
};

// Embedded in its users' records; copied flat.  One thread at a time.
struct WorkCounter {
    double work;         // accumulated count
    double rate;         // always kind_factor * scale
    double kind_factor;  // factor of the current work kind
    double scale;        // product of the pushed scale factors
    double start_time;   // wall_clock() at initialization, -1 when not stamped
    double clock_work;   // work at the last clock reading of check_limits
    double clock_seconds;  // elapsed seconds found at that reading
    int32_t kind;
};

// Stopwatch over a WorkCounter.  While running, value holds accumulated + 1
// - (work at the start) and seconds holds accumulated - (clock at the start).
struct Timer {
    double value;         // accumulated work
    double seconds;       // accumulated wall-clock seconds
    double limit;         // 0: none; negative: reached at once; else in units of value
    double snap_seconds;  // seconds at the last snapshot
    double snap_value;    // elapsed work at the last snapshot; 0: no snapshot
    int32_t running;
    int32_t with_clock;
    int32_t active;  // set by owners while an optimization runs; no Timer routine reads it
};

// Charges ops elementary operations at the counter's current rate; a null
// counter is ignored.
inline void work_counter_charge(WorkCounter *counter, double ops) {
    if (counter) counter->work += ops * counter->rate;
}

// Work counters.
void work_counter_init(WorkCounter *counter, int stamp);
double work_counter_raise(WorkCounter *counter, double value);
void work_counter_copy(WorkCounter *destination, const WorkCounter *source);
// Raises the target's work to the other's when that is larger: the work of
// several threads that each counted on a copy of one counter is the work
// of the slowest of them.  Null arguments are ignored.
void work_counter_merge_max(WorkCounter *target, const WorkCounter *other);
// Seconds of wall clock since the counter was stamped; 0 without a counter
// or a stamp.
double work_counter_elapsed_seconds(const WorkCounter *counter);
// The counter's work in the units the logs report; 0 without a counter.
double work_counter_reported_units(const WorkCounter *counter);
double work_counter_push_scale(WorkCounter *counter, double factor, double *saved_scale);
double work_counter_set_kind(Env *env, WorkCounter *counter, int kind, int num_vars,
                             int num_constrs, int64_t num_nzs, int *saved_kind,
                             double *saved_factor);
// The counter a routine charges: the caller's, or *local, initialized and
// stamped, when the caller passes none.
WorkCounter *work_counter_or_local(WorkCounter *counter, WorkCounter *local);
// A driver's entry: work_counter_or_local, then the kind for a model of the
// given size; *saved_kind and *saved_factor receive what
// work_counter_restore_kind puts back on the returned counter.
WorkCounter *work_counter_enter_kind(Env *env, WorkCounter *counter, WorkCounter *local, int kind,
                                     int num_vars, int num_constrs, int64_t num_nzs,
                                     int *saved_kind, double *saved_factor);
double work_counter_set_kind_factor(WorkCounter *counter, int kind, double factor,
                                    int *saved_kind, double *saved_factor);
double work_counter_restore_kind(WorkCounter *counter, int *saved_kind, double *saved_factor);
double work_kind_factor(Env *env, int kind, int num_vars, int num_constrs, int64_t num_nzs);

// Timers.
void timer_init(Timer *timer, int with_clock);
void timer_init_start(Timer *timer, const WorkCounter *counter, int with_clock);
void timer_start(Timer *timer, const WorkCounter *counter);
double timer_stop(Timer *timer, const WorkCounter *counter);
// The work a Timer has counted; a running one counts up to counter's
// work.  counter may be null only for a stopped Timer.
double timer_elapsed(const Timer *timer, const WorkCounter *counter);
double timer_seconds(Timer *timer, const WorkCounter *counter);
// Reads the clock now, whatever work was done since the last reading, and
// returns the seconds (the reading becomes the timer's snapshot).
double timer_snapshot(Timer *timer, const WorkCounter *counter);
void timer_set_limit(Timer *timer, double limit);
int timer_limit_reached(const Timer *timer, const WorkCounter *counter);
// Elapsed work over the limit: 1 for a negative limit (reached at once), 0
// without a limit.
double timer_limit_fraction(const Timer *timer, const WorkCounter *counter);

// Seconds on a monotonic clock; only differences are meaningful.  Every
// reading is above 1e6, so that a time up to that far in the past stays
// positive.
double wall_clock(void);
// Holds wall_clock at reading (above 0) for every thread until it is
// released with 0, so that tests decide the seconds that the time checks
// see.
void wall_clock_hold(double reading);
double env_set_work_deadline(Env *env, double amount, const WorkCounter *counter);
