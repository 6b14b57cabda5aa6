// The LP driver's path for a quadratic program: a convex QP whose method
// ends in the simplex (automatic, primal, dual, or a concurrent variant,
// which runs as the dual simplex) is solved by the QP simplex through the
// simplex re-solve; a QP that is not convex is refused first.
#pragma once

struct Model;
struct WorkCounter;

// Whether the LP driver solves a QP of the given Method by the QP simplex.
bool lp_qp_simplex_method(int method);

// Checks that the objective is convex (10020 with "Objective Q not PSD
// (diagonal adjustment of %.1e would be required). Set NonConvex parameter
// to -1 or 2 to solve model." when it is not) and solves the model by the
// QP simplex, primal start for Method 0, separable start otherwise.  0 or
// an error code; the outcome is in the model's status and solution.
int lp_qp_solve(Model *model, int method, WorkCounter *counter);
