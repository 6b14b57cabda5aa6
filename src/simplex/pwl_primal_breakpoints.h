// Piece handling inside one primal simplex run on a model with
// piecewise-linear terms (simplex/pwl_work.h): the primal simplex prices,
// tests ratios and updates values on the current pieces as on ordinary
// bounds and costs, and these routines move columns across breakpoints
// within the run.
//
//  - Pricing: a nonbasic column on a breakpoint (at lower of piece k > 0,
//    or at upper of a piece below its last) whose neighbouring piece has
//    an attractive reduced cost is put on that piece at the same point
//    (its value does not change, nor do the basic values or the duals) and
//    becomes a candidate.  Every full pass of the reduced costs does this
//    as well, so the run never ends while such a move is left.
//  - Basic values: after each recomputation of the basic values, a basic
//    column whose value lies outside its piece is put on the piece that
//    holds it; between recomputations the ratio tests stop basic columns
//    at the ends of their pieces, where they leave the basis on a
//    breakpoint and pricing may move them on.
//  - The entering column: one at a bound of a finite piece may move on
//    across its own breakpoints in one iteration while its reduced cost on
//    the next piece stays attractive (the objective along the ray still
//    falls there), up to its last finite breakpoint in that direction
//    (in the optimality phase).  It
//    ends nonbasic at the far breakpoint, or basic on the piece where a
//    basic variable stopped it.
//
// Columns without matrix entries keep the piece their best end was put on
// (a term that meets no row is minimized there, convex or not), and
// forbidden end pieces (slope PWL_INFINITE) are never used.
#pragma once

#include <cstdint>

struct PwlWork;
struct SimplexWork;

// The pieces of column j a solution may use: all but forbidden pieces at
// either end (a column whose pieces are all forbidden keeps them all).
void pwl_usable_pieces(const PwlWork *pwl, int32_t j, int32_t *first, int32_t *last);

// Breakpoint switching of pricing for the nonbasic column j at lower or at
// upper with reduced cost *d (true sign, with the objective costs in it
// when with_costs): when the neighbouring piece beyond the breakpoint the
// column sits on has an attractive reduced cost (beyond tol), moves the
// column there (status, bounds, cost, piece and offset) and sets *d to the
// reduced cost on the new piece.  True when it moved.  Nothing for plain
// columns, slacks and columns without entries.  Both builds: *d in the
// build's arithmetic, the slope difference added in it.
template <typename Real>
bool pwl_primal_price_switch(SimplexWork *work, int32_t j, bool with_costs, double tol,
                             Real *d);

// After a recomputation of the basic values xb (by basis position,
// measured from the lower bound when it is finite): every basic column
// with pieces whose value lies outside its piece (by more than a tenth of
// the feasibility tolerance) goes onto the usable piece that holds it (or
// the nearest usable one), and its xb and position range follow.  The
// caller recomputes the classes and duals.  Returns the number moved.
// xb and ranges are the build's own arrays (its factor's basis header).
template <typename Real>
int32_t pwl_primal_fit_basic(SimplexWork *work, Real *xb, Real *ranges);

// Own range of the entering column q (status at lower or at upper, reduced
// cost d on its current piece, own range t of that piece): the distance to
// the farthest breakpoint of its own in its direction up to which its
// reduced cost on each piece passed stays attractive (beyond the pricing
// threshold), stopping short of an infinite end; only while no basic
// value is infeasible (the ratio tests of the feasibility phase price the
// step with the reduced cost of the current piece).  Records the piece it
// reaches in the PwlWork's target_piece and the distance in step_length
// (target_piece PWL_TARGET_NONE when it stays on its piece).  Returns t for
// plain columns, slacks, columns without entries, and any other status.
double pwl_primal_entering_reach(SimplexWork *work, int32_t q, double d, double t);
// The entering column q moved over its own range (no leaving variable):
// puts it on the piece it reached, whose end on the side it moved to is
// where it stands.  The caller sets its status at that end.
void pwl_primal_entering_flip(SimplexWork *work, int32_t q);
// The entering column q, at lower (prev_status -1) or at upper (-2) before,
// became basic after a step theta: puts it on the piece that holds its new
// value, between its piece and the one it could reach.  Returns the change
// of its reduced cost (the slope change while the objective is in the
// reduced costs, else 0), by which the pivot's reduced-cost update must
// grow.
double pwl_primal_entering_basic(SimplexWork *work, int32_t q, int32_t prev_status,
                                 double enter_value, double theta);
