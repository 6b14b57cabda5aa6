// Dual arguments on single columns of the LP presolve loop: the sign of a
// column's cost tells where the column sits in some optimal solution, and
// the rows around it are simplified accordingly.  All three passes rest on
// the objective and run only under DualReductions; they work on the array
// form of the working model.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Among the column singletons of each pending row, those with the worst
// cost per unit of the row's room are fixed at the bound that uses the
// least of it, as long as the better ones can still fill the row (an
// equality is taken in both directions).  Does nothing under the loop's
// conservative mode, without DualReductions, or on a model with a
// piecewise-linear objective.  0 or the code of the column fixing.
int presolve_lp_dominated_singletons(PresolveModel *pm, Env *env);

// For each pending column whose cost pushes it towards the only inequality
// row that blocks it, while its bound on that side is infinite or implied
// by its rows: that row is tight in some optimal solution and becomes an
// equality, and a finite bound on that side is relaxed a little so that it
// never competes with the row.  A column in an equality row is left alone.
// Always 0.
int presolve_lp_rows_to_equalities(PresolveModel *pm, Env *env);

// With the implied-bound copies tightened from the pending rows: the rows
// that become redundant once a pending column sits where its cost pushes it
// are removed, and a column of zero cost for which one value makes every
// one of its rows redundant is removed together with them (its value is
// recomputed from the rows in postsolve).  0, 3 (from the tightening) or
// 10001.
int presolve_lp_implied_dual(Env *env, PresolveModel *pm);
