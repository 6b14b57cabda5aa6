// Dual bound propagation of the LP presolve loop, on the array form of the
// working model.
//
// The pass bounds the dual value y_i of every row and, through them, the
// reduced cost d_j = c_j - sum_i a_ij y_i of every column: a '<' row has
// y_i <= 0, and a column whose lower (upper) bound is infinite or implied
// by its rows needs d_j <= 0 (d_j >= 0) in every dual solution.  Those
// sign conditions are propagated into the rows' dual bounds through a
// queue of columns.  From the result
// - a column whose reduced cost is shown to be strictly positive
//   (negative) is fixed at its lower (upper) bound, or the pass reports 5
//   (unbounded, infeas.col) when that bound is infinite;
// - an inequality row whose dual value is shown to be nonzero is tight in
//   every optimal solution and becomes an equality (counts.ineqs_to_eqs);
// - a sign condition no dual value can meet is reported as 3 (infeas.col,
//   or infeas.row for two dual bounds that cross): the model is infeasible
//   or unbounded, which the loop's status translation resolves.
// The fixings and equalities are made only when the dual of the columns
// that take part is shown to have a point (kernel/dual_point.h): without
// one the LP is unbounded wherever it is feasible, and they could give it
// an optimum.
// Implied sides are only sought when the load did not ask for conservative
// reductions (load.lp_conservative) and the solve is not a barrier run that
// wants a crossover basis.  Columns with a nonzero flag word constrain
// nothing and are never fixed.  Under Presolve 2 a column with two finite
// bounds is also fixed when its reduced cost is shown to be of one sign or
// zero.
#pragma once

struct Env;
struct PresolveModel;

// 0; 3 or 5 (above); 10001 when memory runs out; a code of
// presolve_fix_col or of the proof of a dual point passed up.  A working
// model without its array form is left alone (0).  A status of 5 is found
// before any fixing; fixings made before an error stay; rows become
// equalities only at the end, after every fixing went through.
int presolve_lp_dual_bounds(PresolveModel *pm, Env *env);
