// The dual simplex on a model with piecewise-linear objective terms.
//
// A column with pieces sits in one piece at a time (simplex/pwl_work.h):
// its bounds are the piece's ends and its cost the piece's slope.  The
// dual simplex keeps its conventions (sign-normalised reduced costs, dual
// feasible when dj >= 0 at either bound; columns at upper negated in the
// row-wise copy) and treats every piece boundary as a breakpoint of the
// dual objective along the step: passing it moves the column into the next
// piece, which changes its cost by the slope difference and lowers the dual
// slope by the piece's width times the column's pivot-row entry.  The
// leaving column, when it has pieces, has breakpoints of its own: a step may
// end with the leaving column only moving to another piece of its function
// (a piece step, no basis change).
//
// The routines, file by file:
//  - dual feasibility (pwl_dual_feasibility.cpp): the starting pieces of a
//    run, the agreement of nonbasic statuses with the pieces, and the
//    restoration of dual feasibility after a recomputation of the reduced
//    costs;
//  - the ratio test (pwl_dual_ratio.cpp): candidates, the Harris test with
//    cost shifting for a degenerate row, the long-step test across all
//    breakpoints, the entering choice and the pivot checks;
//  - the step (pwl_dual_step.cpp): the bound and piece moves of the passed
//    candidates, the leaving column's final piece, one FTRAN for the primal
//    effect of all moves, the pricing state of the changed rows, the
//    objective, and the basis change or the piece step;
//  - the iteration (pwl_dual_iteration.cpp): leaving row, pivot row, ratio
//    test and entering column, repeated until a basis change is prepared.
//
// Everything that touches simplex values is a template over the scalar
// type, instantiated for double and long double like the dual simplex.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct SimplexWork;
struct WorkCounter;

// Results of pwl_dual_ratio_test.
enum {
    PWL_DUAL_NO_CHANGE = 0,  // no basis change: row dropped or rejected, a status set
                             // (switch to primal among them), or a refactorization requested
    PWL_DUAL_FAILED = 1,     // no entering column, or out of memory (PwlWork error_code 10001)
    PWL_DUAL_STOP = 2,       // stop: a refactorization request (5) or a status was set
    PWL_DUAL_STEP = 3,       // the step was carried out: a basis change prepared, or a
                             // piece step of the leaving column (enter_var -2)
};

// Entering column of a piece step of the leaving column.
constexpr int32_t PWL_DUAL_PIECE_STEP = -2;

// ---------------------------------------------------------------------------
// Dual feasibility by pieces (pwl_dual_feasibility.cpp).

// Starting pieces of a dual run by the PwlWork's piece_state: fresh (0):
// every column with pieces starts in its last piece when that piece is
// unbounded above, else in its first; then (and for any negative state) the
// pieces are installed (pwl_load_pieces); installed (1): nothing.  The
// model's workspace must hold a PwlWork.
void pwl_dual_init_pieces(Model *model);
// Makes the nonbasic statuses agree with the pieces before the first
// iteration: a column whose piece index is past its last piece goes to its
// last piece (at upper); a column at upper in a piece other than its last
// becomes at lower in the next piece (the same point).  Reduced costs are
// left to the next refresh.  Sets piece_state 1.
void pwl_dual_align_pieces(Model *model);
// Restores dual feasibility after the reduced costs were recomputed: each
// nonbasic column whose reduced cost has the wrong sign moves, bound by
// bound and piece by piece, to the point where it has the right sign (its
// dj, statuses and the row-wise copy follow); with flag 1 a column on an
// infinite bound whose |dj| is below the optimality tolerance is moved
// off it as well.  *count receives the number of nonbasic columns left at
// or moved onto an infinite bound (every slack flipped to upper counts).
template <typename Real>
void pwl_dual_restore_feasibility(SimplexWork *sw, int flag, int32_t *count);

// ---------------------------------------------------------------------------
// Ratio test and step (pwl_dual_ratio.cpp, pwl_dual_step.cpp).

// The ratio test of one dual iteration on a model with pieces.  The leaving
// position sw->basis.leave_pos is chosen and its pivot row computed and
// oriented (negated when the leaving column goes to its upper bound, up =
// 1), structural entries first (nstruct of them), then slacks; when the
// leaving column is structural one more entry for it (+1 or -1) lies just
// behind the row's count.  Chooses the step and the entering column and
// carries the step out.  Returns a PWL_DUAL_* result; sets enter_var (>= 0,
// PWL_DUAL_PIECE_STEP, or -1) and ratio.pivot_elem (the oriented pivot-row
// entry of the entering column).
template <typename Real>
int pwl_dual_ratio_test(SimplexWork *sw, int up, int32_t nstruct, WorkCounter *wc);

// The first piece (as an offset from f) whose breakpoint a column does not
// pass at the step given as bound = -t.  With D = d - c and the breakpoint
// numerator s[f + p] + D of piece p, pieces are scanned upwards from k to
// max(h, k + 1) - 1 when k < h, else downwards from k to min(h, k); going
// up a breakpoint is not passed when the numerator is >= bound * alpha - e
// (alpha < 0) or <= bound * alpha + e (alpha >= 0); going down when minus
// the numerator is >= bound * alpha - e (alpha < 0) or the numerator is <=
// bound * alpha + e (alpha >= 0).  None: max(h, k + 1) going up, min(h, k)
// - 1 going down.  Callers with a column at upper pass -alpha and -d.
int32_t pwl_find_stop_piece(double bound, double alpha, double d, double c, double e,
                            int32_t f, int32_t k, int32_t h, const double *slopes);

// ---------------------------------------------------------------------------
// Iteration (pwl_dual_iteration.cpp).

// One ratio step: the leaving row (pricing), its pivot row (structural
// entries first, oriented by the direction), the leaving column's own entry
// behind the row when it is structural, and pwl_dual_ratio_test.  Returns
// the ratio test's result with 2 turned into 0; for 2 and 3 the rejected
// rows are released (result 2 while rejected rows were being re-selected,
// with the Markowitz threshold kept in [0.125, 0.5]).
template <typename Real>
int dual_pwl_ratio_step(SimplexWork *sw, WorkCounter *wc);
// Repeats dual_pwl_ratio_step (polling the limits every fourth time) until a
// basis change is prepared, a refactorization is requested, the status
// changes or the clean-up pass is asked for; prepares the entering column
// of a basis change for the factor update.  0, or 10001 when the ratio test
// ran out of memory; a ratio test that finds no entering column ends the
// run with numerical trouble (status SIMPLEX_STATUS_NUMERIC_END).
template <typename Real>
int dual_pwl_iterate(Env *env, SimplexWork *sw, WorkCounter *wc);
