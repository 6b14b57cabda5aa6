// Bound tightening by LP tests on a search's relaxation model, for a search
// that starts again from its root:
//
//  - implicit equalities: columns sitting at a bound and '<' rows sitting
//    tight that no point of the LP relaxation can move off are fixed
//    there (the row's slack gets upper bound 0);
//  - nonbasic strong branching: integer columns nonbasic at a bound in the
//    optimal LP are pushed one unit off that bound; when the pushed LP's
//    objective reaches the cutoff the column is fixed at its bound, else
//    the objective reached is offered to the search's implication store as
//    a conditional bound.
//
// The bounds are two arrays over the columns and then the row slacks of
// the search's model (a '<' row's slack lies in [0, inf); upper bound 0
// makes the row an equality), tightened in place.  A probe that ends with
// a status that proves nothing about its child (a limit, numerical
// trouble) counts as reaching only the parent's LP bound: it never fixes.
// The LP model ends with the bounds it was given and the parent's optimal
// basis; the parameters the call changes get their values back on every
// way out.
#pragma once

#include <cstdint>

struct MipSearch;
struct Model;
struct Timer;
struct WorkCounter;

// Cutoff at or above which no probe runs (no incumbent).
constexpr double NONBASIC_SB_NO_CUTOFF = 5e99;

// The two tests.  implicit: non-zero runs implicit_equality_fix first.
// search (may be null: no rows considered, no conditional bounds) gives
// the rows considered and the implication store; lp is the search's LP
// relaxation model; types 'C' marks a continuous column (never probed);
// lb and ub hold the columns then the row slacks of the search's model;
// *fixed counts every fixing (set to 0 first); limit bounds the work of
// the call.  0 or an error code (10001, or one of the model update, the
// simplex, the attribute reads or the bound changes); the bounds keep the
// fixings made before an error.
int nonbasic_strong_branch(int implicit, MipSearch *search, Model *lp, double cutoff,
                           const char *types, double *lb, double *ub, int32_t *fixed,
                           double limit, WorkCounter *work);

// The extended member: the same steps, with every solve of the call held
// in the extended build (Quad 1) where nonbasic_strong_branch holds them
// in the double build (Quad 0).
int nonbasic_strong_branch_ext(int implicit, MipSearch *search, Model *lp, double cutoff,
                               const char *types, double *lb, double *ub, int32_t *fixed,
                               double limit, WorkCounter *work);

// The member chosen once for the call: nonbasic_strong_branch_ext when
// Quad of the LP's environment is 1 or the LP's workspace is extended,
// else nonbasic_strong_branch.
int nonbasic_strong_branch_dispatch(int implicit, MipSearch *search, Model *lp, double cutoff,
                                    const char *types, double *lb, double *ub, int32_t *fixed,
                                    double limit, WorkCounter *work);

// Implicit equalities of the LP whose optimal point is x with column
// statuses vbasis (VBasis): the columns at a bound and the tight '<' rows
// among the first rows of search_model (null: none) that an auxiliary LP,
// maximizing their movement inside a band of 0.001, finds unable to move
// are fixed in lb and ub, and *fixed grows by their count.  An LP without
// a basis, an auxiliary LP that is not optimal, the timer's limit or the
// round limit mean no fixing, not an error.  0 or an error code.
int implicit_equality_fix(MipSearch *search, Model *search_model, Model *lp, double *lb,
                          double *ub, const double *x, const int *vbasis, int32_t *fixed,
                          WorkCounter *work, Timer *timer);

// The objective a probe proves for its child from how its solve ended:
// optimal (2) its objective; infeasible (3) or beyond the LP's cutoff (6)
// 1e100; an iteration limit (7), an interruption (11) or an internal stop
// (-1000) the larger of the parent's z0 and the dual bound the simplex
// reached; any other status z0, the bound the child inherits from its
// parent.  *unexpected is set to 1 for the last kind, else 0.
double nonbasic_probe_objective(int status, double objective, double z0, double dual_bound,
                                int *unexpected);
