// Dual bound propagation of the main presolve loop, on the linked form of
// the working model.
//
// The pass bounds the dual value y_i of every row and, through them, the
// reduced cost d_j = c_j - sum_i a_ij y_i of every column: a '<' row has
// y_i <= 0, and a column whose lower (upper) bound is infinite or implied
// by its rows needs d_j <= 0 (d_j >= 0) in every dual solution.  Only
// continuous columns without flags give such conditions in the main
// presolve (the integer ones and those of other structures constrain
// nothing).  The conditions are propagated into the rows' dual bounds
// through a queue of columns; then
// - a column without flags whose reduced cost is shown to be strictly
//   positive (negative) is fixed at its finite lower (upper) bound, and
//   under Presolve 2 a column that gives no condition also when its
//   reduced cost is shown to be of one sign or zero;
// - an inequality row whose dual value cannot be zero becomes an equality
//   (counts.ineqs_to_eqs);
// - a condition no dual value can meet ends the pass with 3 (infeas.col,
//   or infeas.row for a row whose dual bounds cross): the model is
//   infeasible or unbounded, which the main loop's verdict resolves.
// The fixings and equalities are made only when the dual of the columns
// that take part is shown to have a point (kernel/dual_point.h): without
// one the model is unbounded wherever it is feasible, and they could make
// it bounded.  Implied sides are not sought under load.lp_conservative.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct WorkCounter;

// 0; 3 (above); 10001 when memory runs out (nothing changed); a code of
// presolve_log_progress, presolve_check_stop, presolve_fix_col_with_q or
// of the proof of a dual point, passed up (fixings made before it stay).
int presolve_dual_bounds(PresolveModel *pm, Env *env);

