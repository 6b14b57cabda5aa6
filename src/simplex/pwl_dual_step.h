// What the piecewise-linear dual ratio test (pwl_dual_ratio.cpp) hands to
// its second half, the step (pwl_dual_step.cpp): the pivot row, the
// leaving column's own pieces, the candidates with their stop pieces and
// the chosen entering column and step.
#pragma once

#include <cstdint>

#include "simplex/dual_simplex.h"
#include "simplex/pwl_work.h"

template <typename Real>
struct PwlDualRatio {
    SimplexWork *sw;
    PwlWork *pw;
    int32_t n, m;
    int32_t up;       // 1: the leaving column goes to its upper bound
    int32_t nstruct;  // structural entries at the front of the pivot row
    int32_t r;        // leaving position
    int32_t q0;       // leaving column
    SparseVectorT<Real> *row;  // oriented pivot row; the leaving column's entry behind it
    Real *dj;
    Real *xb;
    double ptol, dtol, inf, pivot_tol;
    Real xr;      // leaving value
    Real delta0;  // infeasibility of the leaving row (negative): bound side minus value

    // The leaving column's own pieces.  L > 0: pieces between its current
    // piece and the one holding its value that the step may pass; L < 0:
    // it keeps its piece; 0: it has no pieces or its value lies in its piece.
    int32_t L;
    int32_t target;   // piece holding the leaving value (clamped to the pieces)
    int32_t lstop;    // first piece whose breakpoint the step does not pass
    Real lstep;       // that breakpoint's step (1e100 when it is not a real piece)
    Real bound;       // Harris bound of the entering choice (1e100 before it)

    // Candidates: positions in the pivot row, list A then list B (in the
    // factor's scratch; list A is moved behind the stop pieces before the
    // entering column is solved).
    int32_t *list_a;
    int32_t na;
    int32_t *list_b;
    int32_t nb;
    int32_t *stop;  // per list-A entry: stop piece, -2 a plain bound flip
    Real amax;      // largest |alpha| of the candidates

    // Result of the ratio test.
    int32_t enter;        // entering column, PWL_DUAL_PIECE_STEP, -1 none
    int32_t enter_pos;    // its pivot-row position
    int32_t enter_piece;  // new piece of an entering column with pieces
    Real step;            // dual step length t
    Real pivot;           // oriented pivot-row entry of the entering column (-1 piece step)
    int32_t recompute_flips;  // 1: the flips are recomputed at the chosen step
    Real *moves;              // scratch of at least na entries: the primal move of each flip
};

// Carries the chosen step out: flips, the leaving column's final piece, the
// primal update of the flips, the objective, and the basis change or the
// piece step.  Returns PWL_DUAL_STEP, or PWL_DUAL_NO_CHANGE when the cutoff
// or a refactorization request stops it (leave_pos and enter_var -1).
template <typename Real>
int pwl_dual_step_apply(PwlDualRatio<Real> *c, WorkCounter *wc);

// Breakpoint numerator of candidate position `pos` at its stop piece sp
// (as an offset from its first piece) and whether it exists: downward
// (alpha > 0) c - s(sp) - d, at upper d + c - s(sp), at lower d - c + s(sp).
template <typename Real>
bool pwl_dual_stop_numerator(const PwlDualRatio<Real> *c, int32_t pos, int32_t sp, Real *num);

// Stop piece of the list-A candidate at pivot-row position pos at step t
// (tolerance e), through pwl_find_stop_piece with the column's status.
template <typename Real>
int32_t pwl_dual_stop_piece(const PwlDualRatio<Real> *c, int32_t pos, Real t, double e);
