// Solutions of the dual model of a continuous model turned into solutions
// of the model itself.  The barrier optimize entry builds one of two duals:
// the conic dual for a model with second-order cones, the other dual for a
// model without cones but with quadratic objective terms; both conversions
// fill the primal model's SolutionVectors from the dual model's.
//
// Variables of the dual model, as the conversions read them:
// - predual_solution_to_primal: n variables, then one per primal row, then
//   one per primal column whose upper bound is below KEST_PAR_INFBOUND, in
//   column order.
// - predual_barrier_solution_to_primal: one per primal row, then one per
//   such bounded column, then one per cone member (cones in order, members
//   in order).
// In both the dual model's rows are the primal model's columns.
#pragma once

struct Model;

// Status: the dual's 3 (infeasible) gives 4 (infeasible or unbounded), its
// 5 (unbounded) gives 3; every other status is copied.  ObjVal and the dual
// objective are exchanged; iteration counts and the method are copied.
// 0, or 10001 (arrays already placed in the primal record stay there).
// The dual model's vectors are returned to the state they came in on
// every way out.
int predual_solution_to_primal(Model *dual, Model *primal);
int predual_barrier_solution_to_primal(Model *dual, Model *primal);
