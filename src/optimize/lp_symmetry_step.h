// The symmetry step of the LP pipeline: when to build the symmetry-reduced
// model (pdhg/lp_symmetry.h), its solve by a nested LP pipeline, and the
// result of the model from it, with crossover when a basis is needed.  The
// step keeps its state in the model's sym.state (model.h).
#pragma once

struct Model;
struct WorkCounter;

// Outcomes of lp_solve_symmetry_reduced.
enum {
    LP_SYMMETRY_FINISHED = 1,     // the model is solved
    LP_SYMMETRY_SOLVE_NORMALLY = 0,
    LP_SYMMETRY_DECIDED = -1,     // the status is decided, or the reduction failed
    LP_SYMMETRY_NO_REDUCTION = -2,
};

// 1 when a reduction of the original is worth trying after presolve: no
// dual form, no piecewise-linear terms, not a QP, and the presolved model
// keeps more than 10000 columns, more than 500 rows and more than half of
// the original's columns, rows and nonzeros.
int lp_symmetry_worthwhile(const Model *model, const Model *presolved);

// Builds the reduced model of an LP without piecewise-linear terms, not a
// QP, without a reduced model and with status at most 1, on unscaled data
// (scaled data are unscaled and scaled again after).  after_presolve with
// KEST_PAR_PRESYMMPASSES -1 runs the reduction with -2.  A limit status of
// the reduction becomes the model status.  0 or an error code.
int lp_symmetry_reduce_model(Model *model, int after_presolve, WorkCounter *counter);

// Solves the model through its reduced model (built here when missing) by
// a nested LP pipeline with the given method, and maps the result back.
// *outcome: one of the LP_SYMMETRY_ values.  0 or an error code.
int lp_solve_symmetry_reduced(Model *model, int method, int *outcome, WorkCounter *counter);

// Carries the start vectors of the model (PStart / DStart) onto its reduced
// model: column-cell means of PStart, row-cell sums of DStart.  0 when
// there is nothing to carry, else 0 or an error code.
int lp_warmstart_symmetry_aggregate(Model *model, Model *reduced);
