// Parts of the working model solved as models of their own: the solve of
// such a sub-model and the reading of its solution.  The sub-model is
// built through the model-building interface on its own environment copy
// (model_new_internal) and optimized through the driver's hook, so that
// presolve reaches the solvers without including them.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct WorkCounter;

// The status a sub-model solve reports when no solver of this build takes
// the sub-model (a model that needs the MIP search, a quadratic part the
// continuous solvers refuse as non-convex): the part stays in the model.
constexpr int SUBMODEL_NOT_RUN = 0;

// Optimizes sub on a work counter of its own, started at the parent
// counter's count (so that the deadline setup_submip_env derived from it
// holds) and merged into parent afterwards by this thread, so that a
// sub-solve on several threads never writes to the parent's counter.
// *status receives the sub-model's Status or SUBMODEL_NOT_RUN.  0, or the
// code of the optimize call or of the Status read.
int submodel_optimize(Model *sub, WorkCounter *parent, int *status);

// Reads the n values of sub's optimal solution into x, undoes the solver's
// scaling of the sub-model's data, rounds the values of integer columns
// when round_integers is 1 and measures x against the sub-model's bounds,
// rows and integrality.  *accepted is 1 when both violations are within
// the parent environment's FeasibilityTol and IntFeasTol (strictly below
// them with strict 1, at most them with 0).  0 or the code of a read.
int submodel_read_solution(Model *sub, const Env *parent, int32_t n, double *x,
                           int round_integers, int strict, int *accepted);
