// The entries of the solvers and services that the optimize driver
// reaches.  Each solver's own module provides its entry; until it exists
// the entry here reports error 10024 with a message naming what is not
// available, so that a run ends cleanly instead of pretending to solve.
#pragma once

#include "optimize/mip_path.h"

struct Model;
struct WorkCounter;

// Continuous solvers.
int lp_optimize(Model *model, WorkCounter *counter);
// barrier_optimize is the barrier driver's (optimize/barrier_driver.h).
int barrier_optimize(Model *model, WorkCounter *counter);
int pdhg_optimize(Model *model, WorkCounter *counter);
// The continuous-model driver (continuous_driver.h): solves with method 2
// (barrier), 6 (PDHG) or 7 (NL barrier); -1 keeps the Method parameter.
int continuous_optimize(Model *model, int method, WorkCounter *counter);
// 1 when the LP method (0 primal, 1 dual, 2 barrier, 6 PDHG) has a solver
// in this build.  A choice the optimizer makes by itself takes only such
// methods; a method the user names without a solver ends with 10024.
int lp_method_has_solver(int method);
int concurrent_optimize(Model *model, WorkCounter *counter);
int distributed_concurrent_optimize(Model *model, WorkCounter *counter);

// MIP-like models: the concurrent (concurrent_mip.h) and distributed MIP
// optimizers.  The branch of the dispatch that presolves and runs the MIP
// search, the finishing of a MIP result and the final MIP log are in
// mip_path.h.
int concurrent_mip_optimize(Model *model, WorkCounter *counter);
int distributed_concurrent_mip_optimize(Model *model, WorkCounter *counter);
int distributed_mip_optimize(Model *model, WorkCounter *counter);

// Multiple objectives and scenarios.
int multiobj_optimize(Model *model, WorkCounter *counter);
int optimize_multiscenario(Model *model, WorkCounter *counter);

// Batch submission, batch_objects.cpp (the IIS driver is optimize/iis/iis_driver.h).
int batch_submit(Model *model, char *batchid);
