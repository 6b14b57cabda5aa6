// Small reductions over the quadratic constraints of the presolve working
// model, run one after the other by the quadratic-constraint reduction
// round; each also works when called alone on a working model.
//
// Fixings go through presolve_fix_col while the matrix lives in the array
// form (the LP presolve) and through presolve_fix_col_with_q otherwise;
// bound changes keep the row activities right through the matching
// activity-update primitive.  Emptying a constraint sets both its parts
// empty and its right-hand side 0 and counts it in counts.qconstrs_removed;
// the slot stays until presolve_qc_compact (or the activity check) moves
// the constraints behind it down.  Status codes: 0, 3 (infeasible), 10001
// (memory) or the code of a primitive; the first nonzero code ends the
// pass with the changes made before it kept.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct WorkCounter;

// Bounds the activity of every quadratic constraint over the column bounds:
// 3 when one cannot be met (least activity above the right-hand side by
// more than FeasibilityTol, or for an equality the greatest activity below
// it); a constraint that holds everywhere (an inequality whose greatest
// activity is at most rhs + 1e-6, or a constraint whose activity lies within
// 1e-6 of rhs on both sides) is emptied.  When something was emptied the
// list is compacted and, in mode 1, the column marks are set anew from the
// storage, the columns that lost their last mark being queued.  0, 3 or
// 10001 (mode 1 only).
int presolve_qc_activity_check(Env *env, PresolveModel *pm, int mode, WorkCounter *work);

// Turns every quadratic constraint without quadratic terms but with linear
// terms into a linear row of the same sense and right-hand side (linked
// form); the constraint is emptied and the columns of the new row queued.
// 0 or the code of the row primitives (the rows made so far stay).
int presolve_qc_to_rows(Env *env, PresolveModel *pm);

// Removes the emptied constraints from the list, keeping the order of the
// others with their origins.
void presolve_qc_compact(PresolveModel *pm, WorkCounter *work);

// Constraints q x^2 (<= or =) r with no linear term become bounds or a
// fixing of x.
int presolve_qc_single_square(Env *env, PresolveModel *pm, WorkCounter *work);

// Constraints e x^2 + f y^2 (<= or =) 0 with e f < 0 and known signs
// become one or two linear rows (linked form).
int presolve_qc_two_squares(Env *env, PresolveModel *pm, WorkCounter *work);

// Constraints F x^2 + h x (<= or =) G in one column become bounds, a binary
// column x (x^2 = x), or for an equality with two roots a new binary z and
// the row x - (r2 - r1) z = r1.
int presolve_qc_univariate(Env *env, PresolveModel *pm, WorkCounter *work);

// Square terms v x^2 of binary columns move into the linear part as v x
// when v < 0 or x is in no product of the same constraint.  0 or 10001.
int presolve_qc_binary_squares(Env *env, PresolveModel *pm, WorkCounter *work);

// An inequality over integer columns gets its right-hand side rounded down
// to a multiple of the common divisor of its coefficients.
void presolve_qc_round_rhs(PresolveModel *pm, WorkCounter *work);

// An equality sum of products = 0 whose products all have one sign over
// the bounds (or a single product whose columns lie within the SOS1 big-M
// limit) becomes one two-member SOS1 set per product.  0, 10001 or the
// code of presolve_add_sos.
int presolve_qc_complementarity_sos(Env *env, PresolveModel *pm);

// Derives column bounds from every quadratic constraint through the
// quadratic-row propagation of node propagation (an equality from both
// sides, its reversed side first) and applies them to the model, or to
// lb_copy and ub_copy when given (both or neither); an inequality that
// holds on the whole box is emptied.  With the copies, a column that they
// fix gets its model bounds moved to them, and with KEST_PAR_PREBOUND
// above 1 every copy bound better by more than 1e-6 is moved.  A new bound
// within FeasibilityTol past the other bound meets it.  Does nothing (0)
// when node propagation is not linked in.  0, 3 (infeasible; infeas.col
// names the column where bounds crossed) or 10001.
int presolve_qc_propagate(Env *env, PresolveModel *pm, double *lb_copy, double *ub_copy,
                          WorkCounter *work);

// Dual bounds of the columns of the quadratic constraints: a column that
// the objective and every constraint let move one way is fixed at its
// bound that way through presolve_dual_fix_col (pass_state.dual_fix_dir and
// dual_fix_bound telling it the direction and the target), and with
// tighten set, a column's bounds move towards what the objective and the
// linear rows imply (presolve_col_implied_bounds) as far as every
// quadratic constraint it is in stays satisfied whatever the other columns
// do.  pass_state.dual_fix_dir is 0 on every return.  0, 10001 or the code
// of presolve_dual_fix_col (3, 5, 10001).
int presolve_qc_dual_bounds(Env *env, PresolveModel *pm, int tighten);

// A quadratic constraint whose every quadratic term holds one binary
// column b splits into its linear forms for b = 0 and b = 1, which the
// disjunction routine (presolve_disjunction_to_rows at level
// KEST_PAR_PROBEQUAD, -1 meaning 4, 0 doing nothing) turns into linear
// rows; the constraint is then emptied and its columns queued.  0, 10001
// or the code of the disjunction routine.
int presolve_qc_probe_binaries(Env *env, PresolveModel *pm, WorkCounter *work);

// Adds to the objective the multiple of each equality quadratic constraint
// that cancels most of the objective's terms on the constraint's products
// (the most frequent of the multipliers -q/v that would cancel them); the
// constraint is 0 on every feasible point, so the objective keeps its
// values there.  An objective that looked convex keeps the result only when
// what is left of it is a nonnegative diagonal; a column left without
// quadratic terms loses COLFLAG_QOBJ and is queued, and the quadratic
// objective goes when nothing is left of it.  The constraints stay.  0 or
// 10001 (nothing changed).
int presolve_qc_partial_objective(Env *env, PresolveModel *pm, WorkCounter *work);

// Two squares N d^2 - N e^2 of an inequality, where equality rows define
// d = a_p p + a_q q and e = a_p p - a_q q (or -a_p p + a_q q) over the same
// two columns next to a binary, become the one product term
// 4 N a_p a_q p q.  At most one pair per constraint.  0 or 10001.
int presolve_qc_binary_products(Env *env, PresolveModel *pm, WorkCounter *work);

// Rewrites the quadratic constraints so that, as far as possible, every
// product has a binary factor: a product of two non-binary columns is
// rewritten by substituting one factor through an equality row in which it
// is the only non-binary column (the longer-ranged factor when both have
// such a row; the kept factor's range below 1e6).  A constraint is
// rewritten only when all its products can be and one of the rows used has
// three or more entries.  Runs presolve_qc_dual_bounds first (its result
// not looked at) under DualReductions and Presolve.  Nothing (0) unless
// PreQLinearize is positive.  0 or 10001 (the constraints unchanged).
int presolve_qc_subst_for_linearize(Env *env, PresolveModel *pm);
