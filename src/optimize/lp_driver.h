// The LP optimize pipeline of a continuous linear model.
#pragma once

struct Model;
struct WorkCounter;

// Solves the LP held in the model and leaves it with a final status, its
// SolutionInfo and, where a basis was found, the simplex workspace holding
// it.  Method 2, 6 and 7 go to the barrier, PDHG and nonlinear-barrier
// entries (an LP without rows, columns or nonzeros is solved by the primal
// simplex instead); -1, 0, 1 and the concurrent variants 3 to 5 run the
// simplex (the concurrent variants as the dual simplex).  With
// KEST_PAR_PRESYMMPASSES positive a cold solve is first tried on the
// symmetry-reduced model (lp_symmetry_step.h).  A cold solve is then
// offered to the disconnected pieces (KEST_PAR_LPDISCONNECTED, or
// Disconnected) and, for a concurrent variant with two threads or more on
// a model of at least 500 columns, goes to the concurrent solve.  Closes with
// "Solved in ..." / "Stopped in ..." and the status report unless the
// root-relaxation marker is set.  0, or an error code (also left in the
// model status).
int lp_driver_optimize(Model *model, WorkCounter *counter);

// 1 when every column with a nonzero cost is bounded on the side the cost
// improves toward (a status 4 then means infeasible).
int lp_objective_bounded_by_bounds(const Model *model);

// The cold solve of model by a simplex method (*method -1, 0 or 1): its
// disconnected pieces when KEST_PAR_LPDISCONNECTED (or Disconnected) asks
// for them, else, for a model of 500 columns or more with the concurrent
// methods allowed, the concurrent solve or, on the classifier's verdict,
// the barrier alone.  *needs_simplex is set when the plain simplex is left
// to the caller, with the simplex method in *method.  model is the model
// being solved (the caller's own, or its presolved model); caller is the
// model of the optimize call.  0 or an error code.
int lp_cold_dispatch(Model *caller, Model *model, int *method, bool concurrent_allowed,
                     WorkCounter *counter, bool *needs_simplex);
