// The aggregation step of the LP presolve loop: the aggregator
// (presolve_aggregate, aggregator.h) run on the loop's working model.
//
// The loop holds its matrix in the array form; the aggregator works on
// the linked form.  The step switches to the linked form, runs the
// aggregator a few times in a row while each run removes enough rows,
// recomputes after each run the activities of the rows the aggregator
// changed (its later stages leave them stale), and switches back.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Runs the aggregator on pm up to five times, each further time only while
// the previous run removed at least a share of the rows (1% under Presolve
// 2 or for a matrix that is not a network, 10% for a network).  An AggFill
// of -1 stands for the loop's own default for the call (10, 20 when the
// model presolved is a dual form); the parameter is restored afterwards.
// After every run pm->arrays_current is 2, so that later runs take their
// candidates from the columns changed since; it is 1 on the way back to
// the array form.  A model whose matrix is held in the linked form only
// (arr.mode 0) stays in it.
//
// Returns 0, the error of presolve_arrays_to_linked, presolve_aggregate,
// presolve_subst_proportional_pairs (run last on models with quadratic
// constraints) or presolve_linked_to_arrays, the aggregator's status 3 (infeasible,
// infeas.col set), or the stop code of presolve_log_progress.  On any
// non-zero code the matrix is left in the linked form with arr.mode 0,
// which the readers of the model then follow.
int presolve_lp_aggregate(PresolveModel *pm, Env *env);
