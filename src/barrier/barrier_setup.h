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
// number of inequality rows; resets dense_cols and dense_aux to 0.  A cone
// head counts a lower bound only when work->lb of it is positive, another
// cone column when work->lb of it is finite; cone columns are never free.
// Reads the cone maps of the record (cone_head, cone_of) when cone_vars > 0.
void barrier_count_bounds(const ModelData *data, BarrierWork *work);

// Builds the cone maps (cone_of, cone_head, cone_vars), the 80-bit cone
// arrays (cone_scale all 1, the scaling vectors and diagonals zeroed), the
// cone marks (all -1) and the cone direction arrays, then the cone row
// structure (barrier_cone_rows).  Returns 0, 10001 (the arrays made so far
// stay in the record for barrier_work_free), 10002 for a null argument, or
// 10003 for cones that are not consecutive column blocks from column 0.
int barrier_cone_setup(Model *model, BarrierWork *work);

