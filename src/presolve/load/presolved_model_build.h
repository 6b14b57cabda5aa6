// Building the presolved model: what is left of a PresolveModel after the
// reductions becomes an ordinary Model, and the reduction records with the
// row and column maps move into a ReductionLog; both hang in the original
// model's PresolveLink.
//
// Columns of the presolved model: the kept PresolveModel columns in their
// order, then the range slacks, the equality slacks (KEST_PAR_PREMAKEEQ) and
// one binary indicator per converted semi-continuous column.  Rows: the kept
// rows in their order, then the rows of the semi-continuous indicators.  A
// presolved model with no column, no row and no quadratic constraint is not
// kept: the link then holds the log alone.
#pragma once

#include <cstdint>

struct Env;
struct MipSearch;
struct Model;
struct PresolveModel;
struct WorkCounter;

// Builds the presolved model of `model` from `pm` (whose record arena and
// record list move into the new log) and stores both in the model's link,
// replacing an earlier log and presolved model.  The MipSearch, when given,
// supplies root data for a negative KEST_PAR_PREMAKEEQ; step_count (the
// presolve passes run) is kept in the log.  0, 3 when a distributed run
// (KEST_PAR_DISTRIBUTED above 1) finds a quadratic constraint that its
// fixed columns empty violated (nothing made), or an error code (10001, or
// 10024 for model parts that this build cannot carry into a presolved
// model).  A build that fails after the log was made leaves the log and the
// partly filled model in the link; the caller destroys the presolved model.
int presolved_model_build(Model *model, PresolveModel *pm, MipSearch *search, int32_t step_count);

// The link's presolved model or null; a non-null model first gets the
// original model's callback-model pointer and the environment's current
// KEST_PAR_LAZYATTR and OptimalityTarget.
Model *presolved_model_get(Model *model);

// 1 when ranged-row pairs noted by the parallel-objects passes are to be
// merged before the build (and the dependent-row search counts them).
int presolve_split_rows_wanted(Env *env, const PresolveModel *pm);

// Frees every node block of nodes.blocks with its NodeBlock cell and empties
// the list (the first block, nodes.pool, stays).
void presolve_free_node_blocks(Env *env, PresolveModel *pm);

// Clears COLFLAG_SOS1 and COLFLAG_SOS2 of the members of every SOS in
// [first, end) whose type is above 0.
void presolve_clear_sos_col_marks(PresolveModel *pm, int32_t first, int32_t end,
                                  WorkCounter *counter);
