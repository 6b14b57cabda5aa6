// The breakpoint ratio test inside the primal simplex run on a model with
// piecewise-linear terms (simplex/pwl_primal.h), and the piece changes of
// the basic columns that the step it chooses calls for.
//
// The ordinary ratio test stops a basic column with pieces at the end of
// its current piece, as at a bound.  In the optimality phase the run uses
// the breakpoint test of simplex/pwl_ratio.h instead whenever such a
// column can cross a breakpoint on the ray: the objective along the ray is
// convex piecewise linear in the step, its slope rising at every
// breakpoint a basic column crosses (by the slope jump times |alpha|) and
// at every bound (without limit); the step goes to its minimizer, so basic
// columns pass breakpoints within one step while the slope stays
// negative.  When the step is carried out, every basic column that passed
// breakpoints goes onto the piece that holds its new value, and the one
// that leaves on a breakpoint onto the piece that ends there on its side;
// their costs change, so the duals and reduced costs are recomputed.
//
// The breakpoint test gives way to the ordinary one where it decides
// nothing the ordinary one would not decide as well: in the feasibility
// phase, when no basic column with pieces can cross a breakpoint on the
// ray, on an unbounded ray (decided by the primal's own ray checks on the
// current pieces), beyond the entering column's own reach, and when it
// finds no leaving variable at its step.
#pragma once

#include <cstdint>

#include "simplex/simplex_work.h"

struct WorkCounter;

// The ratio test of a primal iteration with entering column q (reduced
// cost d_q in its true sign, direction work->basis.enter_dir, value
// work->basis.enter_value), forward-solved column col (signed for that
// direction: basic i changes by -step * alpha_i), basic values xb (from
// their lower bounds), alpha threshold p and own range *t (from
// pwl_primal_entering_reach).  *used: whether the breakpoint test chose;
// then *entry is the leaving entry of col (-1: the entering column moves
// alone, *t its distance), *theta the step and *pivot |alpha| of the
// leaving entry, as the primal's ratio tests give them.  The choice is
// kept in the PwlWork for pwl_primal_ratio_commit.  0, or 10001 when
// memory runs out.  Both builds: col, xb and the step's values in the
// build's arithmetic.
template <typename Real>
int pwl_primal_ratio(SimplexWork *work, int32_t q, double d_q, double p,
                     const SparseVectorT<Real> *col, const Real *xb, double *t, int32_t *entry,
                     Real *theta, Real *pivot, bool *used, WorkCounter *counter);

// Carries out the piece changes of the step the breakpoint test chose,
// before the basis change or bound flip of the iteration (col still holds
// the leaving entry): every basic column with pieces that passed
// breakpoints goes onto the piece that holds its value at the step, the
// leaving column onto the piece that ends at its landing breakpoint on its
// side (its bound class set to that end); their xb and ranges follow.
// Nothing when the ordinary test chose, or when the iteration took another
// choice than the test's.
template <typename Real>
void pwl_primal_ratio_commit(SimplexWork *work, const SparseVectorT<Real> *col, Real *xb,
                             Real *ranges);

// After the basis change or bound flip: when the commit changed costs of
// basic columns, the duals and reduced costs are marked for recomputation
// (the pivot's own update knows only the entering column's cost).
void pwl_primal_ratio_done(SimplexWork *work);
