// The relaxation rows of univariate function constraints y <sense> f(x)
// (types 9 to 20): per constraint a block of at most eight rows over the
// argument x, the resultant y and the model's relaxation slack column, in
// the slots of model/nlfunc_curvature.h.  The presolved model of a global
// solve receives the blocks once (nlfunc_add_relax_rows, beside the
// McCormick blocks of product_relax_rows.h, sharing the slack column); the
// node refresh of the MIP search recomputes the same slots for a node's
// bounds (nlfunc_relax_rows).
#pragma once

#include <cstdint>

struct Model;
struct NLFuncConstr;
struct WorkCounter;

// The number of slots of constraint item decided on the global bounds of
// its columns (glb, gub over the model's columns): 0 for an NL item, else
// by the curvature class of f and the sense.
int32_t nlfunc_row_slots(const NLFuncConstr *item, const double *glb, const double *gub,
                         WorkCounter *work);

// The slots of function constraint c of model: the slot count decided on
// glb/gub, the rows built for the box lb/ub (the same arrays at presolve
// time, a node's bounds at a node).  Writes the argument and resultant
// columns and the five slot arrays (RELAX_BLOCK_SLOTS entries each).
void nlfunc_relax_rows(const Model *model, int32_t c, const double *glb, const double *gub,
                       const double *lb, const double *ub, int32_t *x_col, int32_t *y_col,
                       int32_t *slot_exists, double *x_coef, double *y_coef, double *slack_coef,
                       double *rhs, WorkCounter *work);

// Appends the blocks of every function constraint of the model after its
// rows, records their starts (nlfunc_relax_begin) and creates the slack
// column when needed.  Nothing for a model without function constraints,
// one solved by local nonlinear optimization, or one that holds its
// blocks already.  UpdateMode is 1 for the call and restored.  0, 10001,
// or the status of a failing model operation.
int nlfunc_add_relax_rows(Model *model, WorkCounter *work);
