// Entries of the primal heuristics the dispatcher schedules that find
// nothing yet: each takes the node and the worker (or none) first and the
// work counter last, charges nothing, submits nothing, leaves 1e100 in its
// best-objective output and 0 in its flag outputs, and returns 0.  The
// dispatcher calls them behind their gates and under its statistics
// protocol exactly as it calls the heuristics that are built.
#pragma once

#include <cstdint>

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct Model;
struct NodeRelaxation;
struct Timer;
struct WorkCounter;

// The worker's parked dive, when it keeps one.
int resume_pending_dive(Env *env, MipNode *node, MipWorker *worker, WorkCounter *work);
// Repairs the function constraints of point in place; *best_out the
// objective of a repaired point submitted.
int run_function_constraint_repair(MipNode *node, MipWorker *worker, double *point,
                                   double *best_out, WorkCounter *work);
