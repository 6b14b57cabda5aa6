// The primal simplex of an LP whose objective has piecewise-linear terms
// (columns with two or more pieces, simplex/pwl_work.h).
//
// Every such column sits on one piece at a time: its bounds are the piece's
// ends and its cost the piece's slope, and the intercepts of the current
// pieces make up the record's obj_offset.  The run
//  1. finds a feasible point first when no pieces are chosen yet: the
//     columns over their whole range [LB, UB] (without forbidden end
//     pieces) and every cost 0;
//  2. puts each column on the piece that holds its value (nonbasic
//     columns at the matching end of it) and runs the primal simplex on
//     these pieces.  That run moves columns across breakpoints within its
//     iterations (simplex/pwl_primal_breakpoints.h): pricing puts a nonbasic
//     column that sits on a breakpoint onto the neighbouring piece when
//     its reduced cost there is attractive, an entering column may pass
//     several breakpoints of its own in one step, and every recomputation
//     of the basic values puts basic columns onto the pieces of their
//     values.  It ends only when no such move is left, so its optimum is
//     that of the piecewise-linear LP for a convex objective;
//  3. as a safeguard, moves every nonbasic column on a breakpoint whose
//     neighbouring piece is attractive after the run (at upper of piece k
//     with d - s_k + s_{k+1} < -tol, at lower of piece k > 0 with
//     d - s_k + s_{k-1} > tol) and runs again until none moves (after the
//     in-run moves above none normally does).
// The value of a moved column does not change (the breakpoint belongs to
// both pieces), so a run after a move starts feasible.  An unbounded ray
// of a run is one of the LP as well (the restricted region lies in the
// LP's, and the objective agrees there).  A column with pieces but no
// matrix entries is put at the best end of its pieces once and left there,
// which is optimal for any function; a non-convex term on a column with
// entries is refused (10024): it needs the MIP search.
#pragma once

#include <cstdint>

#include "model/simplex_codes.h"

struct Model;
struct WorkCounter;

// Runs the piecewise-linear primal simplex on the model's loaded workspace
// (creating its PwlWork when missing).  Outcome and final status as the
// primal simplex (simplex/primal_simplex.h).  0 or an error code (10001).
// One source for both builds: Real double is the double member, long
// double the extended one (pwl_primal_simplex_ext), which keeps the basic
// values, reduced costs, duals and ratio-test values in 80-bit numbers
// while bounds, costs and the piece tables stay doubles.
template <typename Real>
int pwl_primal_simplex(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                       int *final_status);
// The extended member, run by pwl_primal_simplex_dispatch under the x87
// guard (simplex/precision_dispatch.h).
int pwl_primal_simplex_ext(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                           int *final_status);

// For a model without rows: creates the PwlWork when missing and puts every
// column with pieces on the piece with the end where its function is
// smallest (convex or not: the column meets no row), at that end; a solve
// that then sets each column at the bound its cost prefers is optimal.
// 0, 10001 or 10005.
int pwl_pieces_without_rows(Model *model);

// Most primal runs of one piecewise-linear solve before it gives up with
// status 12 (numerical trouble): each run after the first follows a move
// of columns onto better pieces.
constexpr int32_t PWL_PRIMAL_MAX_RUNS = 100000;
