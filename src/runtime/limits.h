// Termination requests and limits: the terminate flags of an Env, the extra
// flags a solver links in for a sub-solve, and check_limits, the one test
// that every solver loop calls to learn whether it must stop.
#pragma once

#include <cstdint>

struct Env;
struct WorkCounter;
struct TerminateFlagNode;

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

// Called by the optimize driver when an optimization starts: a soft memory
// limit reached by an earlier optimization of the Env no longer counts.
void limits_begin_optimization(Env *env);
