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
//
// Columns without matrix entries keep the piece their best end was put on
// (a term that meets no row is minimized there, convex or not), and
// forbidden end pieces (slope PWL_INFINITE) are never used.
#pragma once

#include <cstdint>

struct ModelData;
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
// columns, slacks and columns without entries.
bool pwl_primal_price_switch(SimplexWork *work, int32_t j, bool with_costs, double tol,
                             double *d);

// After a recomputation of the basic values xb (by basis position,
// measured from the lower bound when it is finite): every basic column
// with pieces whose value lies outside its piece (by more than a tenth of
// the feasibility tolerance) goes onto the usable piece that holds it (or
// the nearest usable one), and its xb and position range follow.  The
// caller recomputes the classes and duals.  Returns the number moved.
int32_t pwl_primal_fit_basic(SimplexWork *work, double *xb, double *ranges);

// Before the first run on fresh pieces: puts every column with pieces on a
// piece by its status (at upper: the last usable piece; at lower or basic:
// the first; free: the piece that begins at the inner breakpoint of
// smallest absolute value, at lower) when use_status, else by its bounds
// as a slack basis would place it (a finite left end: the first usable
// piece; else a finite right end: the last; else the smallest
// breakpoint), and installs all pieces (piece_state INSTALLED).
void pwl_primal_choose_pieces(SimplexWork *work, const ModelData *data, bool use_status);
