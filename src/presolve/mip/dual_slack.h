// Two dual reductions of the main presolve loop that rest on the free
// directions of columns: a direction is free when the cost does not
// resist the move and no inequality row becomes tighter by it.
#pragma once

struct Env;
struct PresolveModel;

// Integer columns of an equality row moved to a bound when the row's
// continuous columns, moving only in their free directions, can always
// make up the change: such an integer column, free in the direction that
// lowers (raises) the row's activity, is fixed at the bound that lowers
// (raises) it when the continuous room upwards (downwards) covers the gap
// between the row's smallest (largest) activity and its right-hand side.
// Only columns that lie in exactly one equality row and have flag word 0
// have free directions.  0, 10001, or the code of presolve_fix_col_with_q.
int presolve_dual_slack(PresolveModel *pm, Env *env);

// Inequality rows that a 0/1 column y switches between forcing (every
// other column at the bound that lowers the activity) and redundant tie
// each column x that no other inequality row and no cost keeps from the
// bound that raises the activity to y: x = l + (u - l) y or
// x = u + (l - u) y (presolve_try_subst_col_affine, under the
// substitution-factor limit).  A first round counts the candidates; the
// substitutions follow only when they reach a fiftieth of the live
// columns.  0, 10001, or the code of presolve_try_subst_col_affine.
int presolve_switched_rows(PresolveModel *pm, Env *env);
