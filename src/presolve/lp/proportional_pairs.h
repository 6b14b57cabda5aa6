// Columns substituted through equality rows of two entries with a zero
// right-hand side: e x_a + g x_b = 0 makes x_a = t x_b (t = -g/e), and the
// substitution carries the relation into the quadratic constraints and
// the quadratic objective.  For the LP presolve loop's aggregation step on
// models with quadratic constraints.
#pragma once

struct Env;
struct PresolveModel;

// On the linked form: for every live '=' row with two live entries and
// |rhs| < 1e-10 whose ratio |t| lies in [0.001, 1000], one of its columns
// (x_a = t x_b + rhs/e first, else the reverse) is listed for substitution
// when it is not mapped yet, its partner is not mapped to it, an integer
// column is expressed only through an integer column by an integral factor
// and offset, and its own bounds are no tighter than the ones the partner's
// bounds imply (within 1e-6).  The listed columns go to presolve_substitute
// with the activity data kept current, and the row of each column that went
// is dropped (both its entries were the representative's, their sum zero
// but for rounding).  Returns 0, 10001 (nothing changed), 10003 while the
// matrix is held in the array form (arr.mode 1), or the code of
// presolve_substitute.
int presolve_subst_proportional_pairs(Env *env, PresolveModel *pm);
