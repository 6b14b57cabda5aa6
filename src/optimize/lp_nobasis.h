// LP results without a basis: an optimal primal and dual solution left by
// an interior or first-order solve (no crossover) is mapped back to the
// model directly instead of recovering a basis and running a final
// simplex.
#pragma once

struct Model;
struct WorkCounter;

// Finishes the model from the presolved solution (uncrush), or, when
// presolve removed every row and column (presolved null), logs the
// zero-iteration solve line and the optimal objective.  0 or an error code.
int lp_finish_without_basis(Model *model, Model *presolved, WorkCounter *counter);

// Maps an optimal presolved solution back without a basis when the
// solution target allows it (crossing the presolved model over first when
// the uncrush alone does not leave the model optimal).  *done is 1 when
// the model is finished.  0 or an error code.
int lp_postsolve_nonbasic(Model *model, int *done, WorkCounter *counter);

// The closing lines of an LP that presolve solved completely under an
// interior or first-order method: the zero-iteration solve line of the
// method (PDHG for Method 6, else barrier) with the counter's elapsed
// seconds and work, and the optimal objective, which is the constant
// presolve left (negated for the dual form, in the model's sense, and
// negated once more when the root-relaxation marker is -1).
void lp_log_presolve_solved(Model *model, const WorkCounter *counter);
