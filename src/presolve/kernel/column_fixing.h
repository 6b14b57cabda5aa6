// Fixing a column of the presolve working model at a value, in either
// matrix form, with its quadratic and piecewise-linear objective terms.
//
// A fixed column leaves the model (col_len -2, with its REDREC_FIX_COL
// record, and REDREC_FIX_COL_Q first when it has quadratic objective terms)
// when the caller asks for removal and its flag word holds nothing but
// COLFLAG_QOBJ and COLFLAG_PWL; otherwise it stays as an empty column fixed
// at the value (col_len 0) and nothing is logged.  Either way its entries
// move into the right-hand sides of their rows, whose activity data are
// kept right for the column's bounds giving way to the value, its rows
// are marked, its cost and quadratic terms go into the objective constant
// and into its quadratic partners' costs (the partners are marked), and a
// piecewise-linear objective is first replaced by the piece that holds the
// value, so that the constant takes the function's value there.  The value
// is not checked against the bounds; callers do that.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// The array form (the LP presolve loop's): reads and edits the
// column-wise and row-wise arrays.  The piece of a piecewise-linear
// objective holding x becomes the column's cost (its intercept going into
// the constant).  0 or 10001 (nothing changed when a record cannot be
// written).
int presolve_fix_col(Env *env, PresolveModel *pm, int32_t j, double x, double inf, int remove);

// The linked form.  In the main presolve (load.mip_presolve 1) a
// piecewise-linear objective is evaluated at x, taking the smaller of two
// adjacent pieces within 1e-6 of a breakpoint; 3 (infeas.col j, nothing
// changed) when x lies outside its domain (a vertical piece away from its
// foot).  In the LP presolve the piece's slope becomes the cost, as in the
// array form.  0, 3 or 10001 (nothing changed).
int presolve_fix_col_with_q(Env *env, PresolveModel *pm, int32_t j, double x, double inf,
                            int remove);

// Removes a column whose bounds lie within tol of each other (linked form):
// 3 (infeas.col j) when they cross by more than 2 tol; nothing (0) when
// the bound range times the largest coefficient exceeds tol.  Otherwise
// the value is the midpoint (0 when the bounds enclose it) unless the cost
// over the range is noticeable, then the bound the cost prefers; the
// entries move into the right-hand sides, the activity data stay as they
// are (the column's share in them is off by at most tol), and the column
// is removed and logged when its flags allow (COLFLAG_SCENARIO also inside
// a MIP search when the lower bound is below 0.5), else it stays empty
// with its bounds.  0, 3 or 10001 (nothing changed).
int presolve_fix_near_fixed_col(Env *env, PresolveModel *pm, int32_t j, double tol);
