// The NoRel neighbourhood jobs: the body every thread of a NoRel
// iteration runs, the driver's thread included.  A job starts from a
// stored point, orders the candidate columns by its operator's rule,
// fixes the first share of them at the point, solves the rest as a small
// sub-model and leaves an improving point, its work and an adjustment
// factor for its operator's fixing share in the state's per-job arrays.
#pragma once

#include <cstdint>

#include "heuristics/norel_state.h"

// Takes jobs from state until none is left; main_thread is 1 on the
// driver's thread (its sub-models poll the user's callback and print
// progress).  Always 0: a job error is kept as the state's first job
// error and ends this thread's share.
int norel_run_jobs(NoRelState *state, int32_t main_thread);

// The fix count of a job: min(m, max(10, weight m)) as a whole number.
int32_t norel_fix_count(int32_t m, double weight);
// The adjustment factor of a job's operator share from the sub-model's
// status: improved 1 when the job kept an improving point, presolved 1
// when the sub-model held a presolved model after the solve.
double norel_job_factor(int32_t status, int32_t improved, int32_t presolved);
