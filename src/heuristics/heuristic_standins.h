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

int run_hint_dive_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, double *best_out,
                            WorkCounter *work);  // source 17
int run_hint_fixing_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng, int32_t flag,
                              double *best_out, WorkCounter *work);  // source 17
int run_partition_fixing_heuristic(MipNode *node, MipWorker *worker, uint64_t *rng,
                                   double limit, double *best_out, WorkCounter *work);  // 53
int run_relax_and_fix_heuristic(MipNode *node, MipWorker *worker, int32_t direction,
                                double *best_out, WorkCounter *work);  // source 43
int run_partition_heuristic(MipNode *node, MipWorker *worker, double *best_out,
                            WorkCounter *work);  // source 53
// source 27 for effort below 3, else 56; model may be null (the search's).
int run_norel_heuristic(MipSearch *search, Model *model, int32_t effort, double limit,
                        int32_t start, double *best_out, WorkCounter *work);
int run_restricted_nl_heuristic(MipNode *node, MipWorker *worker, Model *unpresolved,
                                double limit, double *best_out, WorkCounter *work);  // 58
// The worker's parked dive, when it keeps one.
int resume_pending_dive(Env *env, MipNode *node, MipWorker *worker, WorkCounter *work);
// Repairs the function constraints of point in place; *best_out the
// objective of a repaired point submitted.
int run_function_constraint_repair(MipNode *node, MipWorker *worker, double *point,
                                   double *best_out, WorkCounter *work);
