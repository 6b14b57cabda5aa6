// Fractional basis tracking of the primal simplex: while the primal runs
// in phase two on a model with integer variables, it counts the integer
// columns that are basic at fractional values and, by its mode
// (KEST_PAR_INTBASIS), keeps the best basis seen and stops once the basis is
// integral or the count stops improving (workspace status SIMPLEX_STATUS_INTBASIS_STOP).
//
// A basic column is fractional when its type is not 'C' and its value v
// satisfies v - floor(v + 1e-5) > 1e-5.
//
// The routines serve both builds: each reads the workspace's build and
// counts on that build's basic values, factor header and entering column.
#pragma once

#include "model/simplex_codes.h"

struct SimplexWork;

// Counts the fractional basic columns over all positions into the current
// count, then applies the bookkeeping of the mode.  0, or 10001.
int intbasis_count_all(SimplexWork *work);
// The fractional basic columns among those the pending pivot changes: the
// leaving variable at the leaving position and the basic variables at the
// positions of the entering column's FTRAN result.  Changes nothing.
int intbasis_count_changed(const SimplexWork *work);
// After the pivot: counts the same set again, moves the current count by
// the difference from `before`, then applies the bookkeeping.  0, or 10001.
int intbasis_update(SimplexWork *work, int before);

// The calls of the primal simplex.  intbasis_before_pivot runs right after
// a basis change or bound flip is recorded (the basic values not yet
// updated); intbasis_after_values runs once the basic values are current.
// Both do nothing unless the mode is at least 2 and the types are present.
void intbasis_before_pivot(SimplexWork *work);
int intbasis_after_values(SimplexWork *work);

struct Model;

// The best basis the primal simplex kept on model's workspace (tracking
// mode 3 or 4): its count of fractional basic integer columns into *count
// and, where given, its VBasis (n entries) and CBasis (m entries).  Returns
// 0 with the basis; 1 when no basis is kept (no workspace, a mode below 3,
// no count yet, a workspace of another shape than the model) or its count
// exceeds the number of columns, with the outputs untouched.
int simplex_saved_basis_get(Model *model, int32_t *count, int32_t *vbasis, int32_t *cbasis);

// The integral points the tracking met (a count of 0 fractional basic
// integer columns, in any mode from 2): the number kept on the model's
// workspace (0 without one), and a copy of the n column values, in user
// space, of the k-th newest (k = 0 the newest) into x.  The get returns 0,
// or 1 with x untouched when there is no workspace or k is negative or not
// below the count.
int intbasis_solution_count(Model *model);
int intbasis_solution_get(Model *model, int k, double *x);
// Frees the points kept on the workspace (with the workspace).
void intbasis_solutions_free(SimplexWork *work);
