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

// The dual's vectors are read as a solved dual model holds them (its X,
// Slack, Pi and RC attributes); the dual is one of the primal's data as
// they stand unscaled, with '>' rows taken as the '<' rows of their
// negation and lower bounds shifted to 0 (model/dual_model_data.h).  With
// d the dual: X[j] = lower bound (0 when infinite) - Pi_d[row j]; RC[j] =
// Slack_d[row j] less X_d of the column's upper-bound variable; Pi[i] =
// -X_d[variable of row i] and Slack[i] = RC_d[that variable], both with
// their sign turned for a '>' row; the barrier form adds each cone
// member's dual variable to its column's RC.  The first form gives an
// equality row slack 0.
// Status: the dual's 3 (infeasible) gives 4 (infeasible or unbounded), its
// 5 (unbounded) gives 3; every other status is copied.  ObjVal and the dual
// objective are exchanged; iteration counts and the method are copied.
// 0, or 10001 (arrays already placed in the primal record stay there).
// The dual model's vectors are not changed.
int predual_solution_to_primal(Model *dual, Model *primal);
int predual_barrier_solution_to_primal(Model *dual, Model *primal);
