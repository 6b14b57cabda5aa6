// Symmetry reduction of an LP: symmetry detection partitions the columns
// and rows into cells of interchangeable elements, and the LP is replaced
// by a smaller one with one variable per column cell and one constraint per
// row cell.  The caller solves the reduced LP in between the two calls;
// lp_symmetry_map_back expands its solution to the full LP (optionally
// polished and with fractional cells moved to vertex-like values) so that
// crossover can start from a good point.
//
// The reduction lives in the model's symmetry link (model.h): sym.model,
// sym.row_cells and sym.col_cells, set by lp_symmetry_reduce and cleared
// by lp_symmetry_map_back (or by a caller that drops the reduced model).
// Cells are numbered 0, 1, ... by their smallest member, which is also the
// representative of the cell.
//
// The reduced model is built from the model data in stored form: its
// objective is the user's (it gets the model sense), and a '>' row, stored
// negated, becomes a '<' row of the reduced model.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Reduces the LP.  *code receives the detection's result code (1 or 2 for
// an exact, -1 for an approximate partition) when a reduced model was
// built, else 0: no reduction for models with SOS or general constraints,
// off-diagonal quadratic objective terms, quadratic or nonlinear
// constraints, piecewise-linear objectives of two or more pieces, no rows
// or no columns, or KEST_PAR_PRESYMMPASSES 0.  Returns 0, 10001, another
// error code of the build, or the limit status (9, 11, 16, 17) that the
// detection reached.
int lp_symmetry_reduce(Model *model, int *code, WorkCounter *counter);

// Presolves the reduced model of the symmetry link, with its environment's
// OutputFlag at -1 for the call.  *outcome receives presolve's status (0
// also when presolve could not run).  When presolve removed everything,
// the reduced model's presolved model becomes a new model of `columns`
// variables holding the objective constant and the model sense, linked to
// the user's model when link_source is nonzero.  0 or an error code.
int lp_symmetry_presolve_reduced(Model *model, int32_t columns, int link_source, int *outcome,
                                 WorkCounter *counter);

// Maps the solution of the solved reduced model (its SolutionVectors with
// arrays, else its simplex workspace) back to the model: fills the model's
// SolutionInfo and SolutionVectors, binds the solution attributes, and
// destroys the reduced model and the cell maps.  0 or an error code; 10005
// without a reduced model or its solution.
int lp_symmetry_map_back(Model *model, WorkCounter *counter);

// Drops the symmetry link: destroys the reduced model and frees the cell
// maps (the symmetry state is left as it is).
void lp_symmetry_drop(Model *model);
