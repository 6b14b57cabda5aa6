// Local-search improvement of a feasible point of a search's model by
// moves of single integer columns that keep it feasible (the move kernel
// of repair_moves.h), and the node heuristic that applies it to the
// incumbent (solution source 42).
//
// The point state of these routines is the RepairPoint of repair_moves.h,
// with its bounds given (the passes read them); models with function
// constraints are left alone.
#pragma once

#include <cstdint>

struct MipNode;
struct MipSearch;
struct MipWorker;
struct RepairPoint;
struct Timer;
struct WorkCounter;

// Tries to lower the objective of the feasible point x (its objective
// value objective; x is not changed) of the search's model: the QUBO flip
// search on QUBO models, then local_search_descent_pass and, with deep
// set, local_search_unit_pass.  A point with a lower objective is offered
// under source | SOL_SRC_LOCAL_SEARCH_FLAG: checked at once outside the
// deterministic phase, else submitted through the node's deferred buffer
// (node and worker may be null outside that phase).  *result (may be
// null) receives the objective of the offered point, 1e100 when none was
// offered or it was refused.  A point whose objective meets the search's
// bound, or that is violated beyond ten times the tolerances, is left
// alone.  0, 10001 or the error of a pass or of the submission.
int local_search_improve(MipSearch *search, MipNode *node, MipWorker *worker, const double *x,
                         double objective, int32_t source, int32_t deep, double *result,
                         WorkCounter *work);

// Moves each integer column that lies in no equality constraint at most
// once, in index order, towards its objective's minimiser along the
// column (integral steps), as far as its bounds, rows, quadratic and
// bilinear constraints and SOS allow.  The moves are applied to point
// with *objective (the accumulator) following them.
void local_search_descent_pass(MipSearch *search, RepairPoint *point, double *objective,
                               WorkCounter *work);

// Tries a unit step of every integer column in the improving direction
// and keeps it when local_search_repair mends what it violates with an
// objective change that still improves by more than 1e-6; under a work
// budget of 1000 per matrix nonzero plus 1e6, testing the limits every
// 1e8 work units.  0 or 10001.
int local_search_unit_pass(MipSearch *search, RepairPoint *point, double *objective,
                           WorkCounter *work);

// local_search_improve on the incumbent with SOL_SRC_LOCAL_REPAIR when the
// pool's best objective changed since the last run and the work spent
// under that source's heuristic Timer is at most 0.2 times the search's total
// work plus 1e9; the deep passes are skipped for an incumbent that this
// or another improving heuristic produced.  *result the objective found
// or 1e100.  0 or an error code.
int run_local_improvement_heuristic(MipNode *node, MipWorker *worker, Timer *heuristic_timers,
                                    double *counters, double *result, WorkCounter *work);

// The dispatcher's entry of source 42: run_local_improvement_heuristic.
int run_local_repair_heuristic(MipNode *node, MipWorker *worker, Timer *heuristic_timers,
                               double *counters, double *best_out, WorkCounter *work);
