// The clean-up of the final solution of a MIP optimization, on the user's
// model after postsolve: polishing and repair of the incumbent in its
// MipResult.
#pragma once

#include <cstdint>

struct Model;
struct ModelData;
struct WorkCounter;

// The clean-up of a MIP solution: snaps the incumbent to the grid of
// 1/1260, then (unless KEST_PAR_MIPCLEANUP is 0 or DualReductions is 0)
// re-solves the continuous values with the discrete ones fixed when the
// mode, the tree or the point's violation asks for it, reduces large values
// of zero-objective variables by shifts and by a re-solve, repairs bounds,
// integrality and rows, and publishes an improved point.  A change is kept
// only when the point stays within the tolerances (or, outside them, gets
// no more violated) and no worse.  0 or an error code; after an error the
// result holds the last accepted point.
int cleanup_mip_solution(Model *model, WorkCounter *counter);
// The clean-up of the final MIP solution of a model solved through a
// presolved model with bilinear or nonlinear constraints, run before
// cleanup_mip_solution: when the point violates the model by at least
// FeasibilityTol (and KEST_PAR_MIPCLEANUP, KEST_PAR_NLCLEANUP and
// DualReductions are on, LazyConstraints off), the presolved model, its
// discrete and non-convex choices fixed at the crushed point and its
// objective bounded by obj0 + 1e-7 + |obj0| * 1e-6, is re-solved locally
// by the nonlinear barrier from that point.  The new point replaces the
// old one (and is published) unless it is more violated or, with
// KEST_PAR_MIPCLEANUP -1, above that objective limit; a re-solve stopped
// by a time limit or an interrupt changes nothing.  0 or an error code.
int cleanup_nl_solution(Model *model, WorkCounter *counter);
// 1 when a candidate of the given objective (minimization form) and
// violations may replace the MipResult's point, 0 when not.
int cleanup_accept_candidate(Model *model, double objective, double old_violation,
                             double new_violation);
// Hands the MipResult's point to the MIPSOL callback and, when the model
// keeps a search on its presolved model, to that search's pool (as a point
// of the model's own columns, with the presolved result's objective,
// bounds and solution counts following the pool), else to the model's
// solution store.  0 or an error code.
int cleanup_publish_solution(Model *model, WorkCounter *work);
// Adds step to x[var] and takes coefficient times step off the slack of
// every row of its column (slacks of rows read in '<' form).
void cleanup_shift_variable(const ModelData *data, double *x, int32_t var, double step,
                            double *slack);
