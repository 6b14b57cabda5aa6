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
