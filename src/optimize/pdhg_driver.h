// The entry of the PDHG method for an LP (pdhg_optimize is declared with
// the other solver entries in optimize/solver_entries.h) and the small
// routines around it: start vectors from a solution or a basis, and the
// run that the continuous-model driver calls.
#pragma once

struct Model;
struct WorkCounter;

// Solves the LP by PDHG.  QP and QCP models are refused with a log line
// and error 10024 (the model status is left as it was).  With
// KEST_PAR_CONTOPT > 0 the continuous-model driver runs the solve; with 0
// this routine reports an already solved model again, sends an empty model
// to the simplex, handles the warm start, presolves when no crossover
// follows (or for a piecewise-linear objective), runs pdhg_run, crossover
// and the uncrush.  Crossover, Presolve, PreDual and PreCrush read as
// before on return.  0 or an error code.
int pdhg_optimize(Model *model, WorkCounter *counter);

// Installs x (n values) and y (m values, the user's sign) as the model's
// primal and dual start vectors (basis record state 2).  0 or the error
// of the start-vector store.
int set_start_vectors(Model *model, const double *x, const double *y);
// The same with the primal values and duals of the model's
// SolutionVectors; 0 without effect when they are missing.
int set_start_vectors_from_solution(Model *model);

// pdhg_run with the symmetry reduction switched off for the run (the
// continuous-model driver has done its own), under work kind 0.
int pdhg_run_without_symmetry(Model *model, WorkCounter *counter);

// After a presolved PDHG run mapped back to the model: when the model's
// optimal interior point misses the PDHG tolerances measured on the model
// itself (the run measured them on the presolved model, whose norms and
// scaling differ, and the map back can add to the residuals), PDHG goes on
// on the model from that point until it meets them there.  The iteration
// count is that of both runs.  Nothing happens for another method, another
// status or a basic solution.  0 or an error code.
int pdhg_finish_on_model(Model *model, WorkCounter *counter);

// Start vectors of the presolved model from the model's stored basis: the
// basis is solved with an iteration limit of 0 and its values crushed onto
// the presolved model.  0 or an error code.
int pdhg_warmstart_basis_presolved(Model *model, Model *presolved, WorkCounter *counter);

// Start vectors of the model from its stored basis (solved with an
// iteration limit of 0, silent); leaves the model without a simplex
// workspace, also after a failure.
// 0, 10001 or an error code.
int pdhg_start_vectors_from_basis(Model *model, WorkCounter *counter);

// Maps the model's start vectors through its presolve into start values
// of the presolved model (logs "LP warm-start: crush start vectors").
// 0 or an error code.
int lp_warmstart_crush_start_vectors(Model *model, Model *presolved);
