// Termination requests and limits: the terminate flags of an Env, the extra
// flags a solver links in for a sub-solve, and check_limits, the one test
// that every solver loop calls to learn whether it must stop.
#pragma once

#include <cstdint>

struct Env;
struct WorkCounter;
struct TerminateFlagNode;

// Terminate flags are written from any thread (KSMterminate, a finishing
// concurrent worker, the interrupt poll) while solvers read them: every
// access goes through these atomic views.  A flag carries no data, so the
// accesses are relaxed.
int32_t terminate_flag_read(const volatile int32_t *flag);
void terminate_flag_write(volatile int32_t *flag, int32_t value);

// The flag the Env's terminate requests go to: the one terminate_ptr
// designates (a copy shares the flag of the Env it was copied from), or the
// Env's own.  KSMterminate reads terminate_ptr from any thread, so it is
// read and written atomically too.
volatile int32_t *env_terminate_target(Env *env);
void env_set_terminate_target(Env *env, volatile int32_t *flag);

// The start of a run on the Env: its requests go to its own flag, which is
// cleared (a termination requested before the run has no effect on it).
void env_terminate_reset(Env *env);

// The Env's internal work limit (KEST_PAR_VTIMELIMIT, raw counter units).
// A finishing concurrent worker lowers the other workers' limits from its
// own thread while their solvers read them: both go through atomic views.
double env_vtime_limit(Env *env);
// Lowers the limit to work when that is lower (never raises it).
void env_lower_vtime_limit(Env *env, double work);

// 1 when any terminate flag of the Env is set: the master's global stop, the
// flag terminate_ptr designates, or one of the extra flags.
int terminate_requested(Env *env);

// Links node at the head of the Env's extra terminate flags, watching flag;
// returns the previous head.  The node belongs to the caller and must be
// popped before its storage ends.
TerminateFlagNode *env_push_terminate_flag(Env *env, TerminateFlagNode *node,
                                           volatile int32_t *flag);
// Unlinks the head node and returns the new head (null on an empty list).
TerminateFlagNode *env_pop_terminate_flag(Env *env);

// The optimization status of the first limit reached (KSM_MEM_LIMIT,
// KSM_INTERRUPTED, KSM_TIME_LIMIT, KSM_WORK_LIMIT), or 0.  May read the
// clock and updates the counter's clock reading.
int check_limits(Env *env, WorkCounter *counter);

// Sets the Env's soft-memory mark, as check_limits does when it finds the
// soft limit reached: until the next optimization starts check_limits
// answers 17 first.  For a solver that finds by its own test that a
// structure it is about to use would not fit.
void limits_mark_soft_mem(Env *env);

// Called by the optimize driver when an optimization starts: a soft memory
// limit reached by an earlier optimization of the Env no longer counts.
void limits_begin_optimization(Env *env);
