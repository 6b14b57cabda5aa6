// The optimize driver: the exported optimize calls and the bookkeeping
// around a run (optimize_entry.cpp, optimize_run_log.cpp), the bracket of
// every observable run (optimize_begin_end.cpp), asynchronous runs
// (optimize_async.cpp), the internal optimize (optimize_internal.cpp) and the
// algorithm dispatch (optimize_dispatch.cpp).  The solvers the dispatch
// reaches are declared in optimize/solver_entries.h.
#pragma once

#include "runtime/method_values.h"
#include "runtime/work.h"

struct Env;
struct Model;
struct ModelData;

// One run of a user model: work counter, begin, pending updates, the sign
// flip of the objective limits of a maximization model, the internal
// optimize, end.  0 or an error code.
int optimize_run(Model *model);
// Marks the model for an asynchronous run and calls optimize_run.
int optimize_start_async(Model *model);
// The same for a model the library drives itself (a worker of a
// distributed run): busy mark and run flags as KSMoptimizeasync sets them,
// the callback installed on the model's environment kept active.
int optimize_start_async_internal(Model *model);

// The version banner and, unless remote, the CPU, thread and parameter lines.
void print_version_banner(Env *env, int worker);
// The "<verb> a model with ..." line, the fingerprint line, the model
// statistics and, for MIP-like models at level 0, the variable types.
int print_model_summary(Model *model, const char *verb);
// The callback that makes solution files work when the host has none.
int solfiles_noop_callback(Model *model, void *cbdata, int where, void *usrdata);

// The check of accumulated update work against the model's size: logs the
// "excessive time spent in model updates" warning when the work passes the
// threshold, then resets the accumulated work to 0.
void optimize_update_work_check(Model *model);

// The bracket of every run the user can observe: optimizing mark, Cutoff
// loosened for the run and restored, Runtime/Work/RunVTime recorded,
// memory counts flushed.
void optimize_begin(Model *model, WorkCounter *counter);
void optimize_end(Model *model, WorkCounter *counter);

// Asynchronous optimize: starts the run on a thread of its own; waits for
// its end and returns the run's code.
int async_optimize_start(Model *model);
int async_wait(Model *model);

// Optimizes a model without the API bookkeeping (no locale switch, busy
// mark, banner or callback arming).  0 or an error code; the outcome is in
// the model's status and result records.
int optimize_internal(Model *model, WorkCounter *counter);

// The work counter of a solver driver: the caller's, or dw->local when the
// caller passes none, switched to the driver work kind for the size of the
// model data d; driver_work_leave puts the saved kind back.
struct DriverWork {
    WorkCounter local{};
    int saved_kind = -1;
    double saved_factor = WORK_NOTHING_SAVED;
};
WorkCounter *driver_work_enter(Env *env, const ModelData *d, WorkCounter *counter, DriverWork *dw);
void driver_work_leave(WorkCounter *counter, DriverWork *dw);
// Chooses the algorithm for the model and runs it; print_summary is 1 on
// the first dispatch of a run.
int optimize_dispatch(Model *model, int print_summary, WorkCounter *counter);
