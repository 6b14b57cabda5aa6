// Set-up of the barrier work record from a model.
//
// barrier_work_create makes the BarrierWork of one interior-point solve:
// the dimensions, working copies of the bounds, objective and right-hand
// side, the tolerances derived from the parameters, the iterate, direction,
// residual and history arrays, the best-iterate store, the bound counts,
// the device decision and, for a model with second-order cones, the cone
// maps, the 80-bit cone arrays and the cone row structure.  The record is
// freed by barrier_work_free (barrier/barrier_work.h).
//
// Cones are read from the model data as consecutive column blocks from
// column 0: cone j holds the columns cone_beg[j] .. cone_beg[j + 1] - 1,
// listed in that order, its first column being the head.
#pragma once

#include <cstdint>

struct BarrierWork;
struct CholeskyFactor;
struct Env;
struct Model;
struct ModelData;
struct NormalMatrix;
struct WorkCounter;

// Makes the work record of a barrier solve of the model.  Scales the model
// data first when it carries no scaling record (ScaleFlag), and rebuilds
// its row-wise copy.  Returns 0 with *out set; on failure *out is null and
// nothing the call allocated stays allocated: the code of the scaling or
// the row-wise copy, 10001 when out of memory, 10002 for a null argument,
// 10003 for cones that are not consecutive column blocks from column 0, or
// 10033 when KEST_PAR_BARGPU and KEST_PAR_REQUIREGPU ask for a device that
// this build does not have.
int barrier_work_create(Model *model, BarrierWork **out);

// Sets work->col_coef: per column the value shared by all its nonzeros
// (equal to the first within 1e-10; a column of one nonzero counts), 0 for
// an empty column or one with differing values.  The array is kept only
// when the common columns are worth it (the sum of their squared lengths at
// least 2 n) and is null otherwise or for n = 0.  0 or 10001 (col_coef then
// null).
int barrier_common_coef_cols(const ModelData *data, Env *env, BarrierWork *work);

// Counts the finite lower bounds (n_lb), finite upper bounds (n_ub) and
// free columns (n_free) and sets comp_pairs = cone_vars + n_lb + n_ub + the
// number of inequality rows; resets dense.count and dense.aux to 0.  A cone
// head counts a lower bound only when work->lb of it is positive, another
// cone column when work->lb of it is finite; cone columns are never free.
// Reads the cone maps of the record (cone.head, cone.of) when cone_vars > 0.
void barrier_count_bounds(const ModelData *data, BarrierWork *work);

// Builds the cone maps (cone.of, cone.head, cone_vars), the 80-bit cone
// arrays (cone.scale all 1, the scaling vectors and diagonals zeroed), the
// cone marks (all -1) and the cone direction arrays, then the cone row
// structure (barrier_cone_rows).  Returns 0, 10001 (the arrays made so far
// stay in the record for barrier_work_free), 10002 for a null argument, or
// 10003 for cones that are not consecutive column blocks from column 0.
int barrier_cone_setup(Model *model, BarrierWork *work);

// ---- The record's links to the bound preparation and the dense columns ----
// (barrier/barrier_setup_factor.cpp)

// Classifies the columns and rows for the iterations: runs the bound
// preparation (barrier/barrier_bounds.h) on the record's lb, ub and
// col_kind, then sets n_free to the columns that stay free, lbslack_begin
// and lbslack_end to the cone columns that may carry lower-bound slacks, and
// ub_begin and ub_end to the columns holding every finite upper bound.  0,
// or the preparation's code (10001 leaves the record as it was).
int barrier_bound_setup(Model *model, BarrierWork *work, WorkCounter *counter);

// Moves the finite nonzero lower bounds of the columns outside the cones
// into the record's right-hand side and objective (the constant goes to
// obj_const_q; with q_diag the linear objective too).  Runs once, after
// barrier_bound_setup.
void barrier_shift_lower_bounds(Model *model, BarrierWork *work);

// Drops the dense-column selection: dense.list freed, every dense.pos and
// cone.mark -1, dense.count and dense.aux 0.
void barrier_dense_reset(Model *model, BarrierWork *work);

// Selects the dense columns of the normal matrix (barrier/dense_columns.h)
// from the model and the record's cone row structure, by the record's
// dense.sep setting, and stores the selection in dense.list, dense.pos (-1
// for a column that is not dense), cone.mark and dense.count; norm_aux is
// reset to 0.  0 or the selection's code; on a failure the selection is
// dropped as by barrier_dense_reset.
int barrier_normal_setup(Model *model, BarrierWork *work, WorkCounter *counter);

// The refinement of the barrier's directions that its factorizations
// select: 2 (barrier_refine_krylov) in careful mode or with second-order
// cones, else 1 (barrier_refine) with free variables or dense columns,
// else 0.
int32_t barrier_refine_mode(const Model *model, const BarrierWork *work);

// The record's normal matrix as the Cholesky factor reads it: the views of
// its rows and columns, scaling, row entry links, dense columns and cones,
// the refinement of barrier_refine_mode, the device flag and the projected
// work.  Filled before each factor call, since the arrays change between
// them.
void barrier_normal_matrix(const Model *model, const BarrierWork *work, NormalMatrix *out);

// What the barrier takes from a factor's cost estimate, only while the
// model's status is still loaded: flops_est (twice the model's nonzero
// count) and, with a = (4 nnz(A) + solve_ops) / factor_cost (1 for an empty
// factor or no cost), correctors = floor(0.1 / a) within 1 .. 20 and
// weight_trials 5 for a <= 0.2, else 3.  Called after each step that
// estimates the cost again (the symbolic analysis, the thread choice, the
// column groups).
void barrier_corrector_budget(const Model *model, BarrierWork *work, const CholeskyFactor *f);

// The numeric factorization of the record's normal matrix into f
// (cholesky_numeric on barrier_normal_matrix).
int barrier_factor_numeric(Model *model, BarrierWork *work, CholeskyFactor *f, WorkCounter *counter);
