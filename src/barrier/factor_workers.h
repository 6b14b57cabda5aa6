// The numeric factorization on the factor's worker threads: the calling
// thread and threads - 1 workers claim the tasks of the symbolic analysis
// one at a time under the factor's lock and factor their panels.  The
// workers are those of the barrier run's team when the thread records
// belong to a barrier work (factor_workers_team.h), else pool threads
// started and joined for the pass.
//
// The values do not depend on the schedule: factor_panel applies the
// updates of a panel in the fixed order of its update list and, when it
// suspends on an unfinished descendant, resumes at that descendant, so a
// panel sees the same sequence of operations on any number of threads.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct CholeskyFactor;
struct NormalMatrix;
struct WorkCounter;

// One numeric pass over every task on all threads, then the merge of the
// per-thread quality and counters into the factor.  The records of
// factor->thread_work must have their scratch.  Returns 0, 10001 when a
// thread could not be started (the started ones factor every panel), or
// the error of a panel (10003, or 10003 for tasks whose inner panel waits),
// or 10003 for more threads than thread records;
// a reached limit is written into the model's status and leaves the factor
// incomplete.  With a normal matrix lent to the factor the workers also
// stop, without a status, once its caller's projected work exceeds
// KEST_PAR_VTIMELIMIT (normal_work_passed).
int factor_run_workers(Model *model, CholeskyFactor *factor, WorkCounter *counter);

// Whether the projected work of normal's caller has passed the
// environment's KEST_PAR_VTIMELIMIT; false without a normal matrix or a
// projection.
bool normal_work_passed(const NormalMatrix *normal, Env *env);

// The body every thread runs, on its FactorThreadWork; thread 0 runs it on
// the caller's thread.
void factor_worker(void *thread_work);
