// The LP presolve loop behind presolve_lp (presolve/presolve_lp.h) and the
// passes that only this loop runs: the box point, the two passes over
// piecewise-linear objectives, the symmetry pass, and the steps after the
// build (the expansion of a piecewise-linear objective, the quadratic
// finish).
#pragma once

#include <cstdint>

struct Env;
struct PresolvePassTable;
struct Model;
struct ModelData;
struct PresolveModel;
struct WorkCounter;

// presolve_lp with the passes and services of the given table
// (presolve_lp passes presolve_pass_table()).
int presolve_lp_with(Model *model, WorkCounter *counter, int *status, int deprow_flag,
                     const PresolvePassTable *table);

// The box point: when the point of cost-preferred bounds satisfies every
// row, every live column is fixed there; when it satisfies the equality
// rows and fixing their columns blocks no inequality row, those columns
// are fixed.  Needs the table's fix_col; without it the pass does nothing.
int presolve_lp_box_point(PresolveModel *pm, Env *env, const PresolvePassTable *table,
                          WorkCounter *counter);
// Dual fixing of pending columns with piecewise-linear objectives of wide
// range (needs the table's pending_cols and col_dual_fix).
int presolve_pwl_dual_fix(PresolveModel *pm, Env *env, const PresolvePassTable *table);
// Drops the pieces of every column's piecewise-linear objective that lie
// outside its bounds; a column left with one piece becomes linear.
void presolve_pwl_trim(PresolveModel *pm);
// The symmetry pass of LPs of at least 500 columns and 100 rows without
// quadratic or piecewise-linear parts: the detection's result code goes to
// *count; a positive code under PreDepRow -1 clears the dependent-row mode.
int presolve_lp_symmetry(PresolveModel *pm, Env *env, const PresolvePassTable *table, double budget,
                         int32_t *count, int *deprow_mode);

// After the build: replaces a presolved model whose piecewise-linear
// objective the solvers cannot take by its expansion into linear pieces.
// *finished is set when the expansion was wanted and gave no copy: the
// presolve call ends there.
int presolve_lp_expand_pwl(Model *model, const ModelData *data, const PresolvePassTable *table,
                           int *finished);
// After the build: the quadratic constraints of the presolved model
// rewritten through their factor, or the PSD test of a presolved QP.
int presolve_lp_quadratic_finish(Model *model, const PresolvePassTable *table, int keep_basis,
                                 WorkCounter *counter);

// Tests of the status translation, on the model's own data: no objective
// term can improve without limit within the bounds (judged against inf),
// and the model is feasible by its bounds alone (no constraints of any
// kind, every lower bound at most its upper bound).
int presolve_objective_bounded(const Model *model, double inf);
int presolve_model_trivially_feasible(const Model *model);
// Whether crossover follows an interior solve of the model.
int presolve_crossover_follows(const Model *model);
