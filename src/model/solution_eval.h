// Measuring a point against the model: objective value, activities and
// slacks of every kind of constraint, and the violations of bounds,
// integrality, semi-continuity, SOS, linear, quadratic, bilinear and cone
// constraints with the index of the worst offender.
//
// x holds one value per variable in the stored form of the model data
// (model.h).  A value of exactly 1e101 means "no value": every activity or
// slack that involves it becomes 1e101.  Objective values are in the
// minimization form of the model data (ModelSense times the user's value,
// plus the internal offset).
//
// Routines marked (W) read the model's alternate model data (dual_data, the
// dual form the LP drivers build) when it exists, else the model data;
// the others always read the model data.  When the copy read is scaled,
// row_scale, col_scale and obj_scale are applied.
//
// Violation indices share one index space: linear constraints 0..m-1, then
// quadratic constraints, bilinear constraints, general constraints and
// nonlinear constraints.  Variable-side violations use the variable index and
// SOS constraints NumVars + s.  Bound and cone violations carry index -1, and
// no violation at all gives value 0 with index -1.
//
// Caps: the maximum-violation routines stop at the first violation strictly
// above the cap and return it (then it is not necessarily the maximum).
// SOLUTION_NO_CAP means no cap.
#pragma once

#include <cfloat>
#include <cstdint>

struct Model;
struct ModelData;

constexpr double SOLUTION_NO_CAP = DBL_MAX;

// The model data the (W) routines read.
ModelData *solution_working_data(Model *model);

int solution_row_activities(Model *model, const double *x, double *out);                  // (W)
int solution_row_slacks(Model *model, const double *x, double *out, int user_sign);       // (W)
int solution_qconstr_slacks(Model *model, const double *x, double *out);
int solution_bilinear_slacks(Model *model, const double *x, double *out);
double solution_bilinear_slack(Model *model, const double *x, int index);

double solution_objective_with_error(Model *model, const double *x, double *error);      // (W)
double solution_objective_fast(Model *model, const double *x);                           // (W)
// The objective value, re-summed in extended precision when the error bound
// of the double sum exceeds 1e-6 |v| + 1e-6, with the nonlinear objective
// term of the model data (its value times the model sense).  0, or 10001
// with the double value in *value.
int solution_objective_value(Model *model, const double *x, double *value);              // (W)

// The objective in the user's sense of x given in the user's space (as the
// X attribute holds it), read from the model data itself, never from its
// alternate form.  1 and *value, or 0 when the data are stored with
// flipped columns, in which x cannot be read (or the nonlinear objective
// term cannot be evaluated for want of memory).
int solution_user_objective(const Model *model, const double *x, double *value);

double solution_row_violation(Model *model, const double *x, int row);
double solution_qconstr_violation(Model *model, const double *x, int index);
double solution_bilinear_violation(Model *model, const double *x, int index);
// lower and upper (either may be null) clamp each member's value first.
double solution_sos_violation(Model *model, const double *x, const double *lower,
                              const double *upper, int sos);

int solution_max_qconstr_violation(Model *model, const double *x, double *value, int *index);
// A cone row, sum a_k x_k^2 - b t^2 <= 0 with a_k, b > 0, no linear part,
// right-hand side 0 and t >= 0 by its lower bound, met to a tolerance in
// this squared form leaves t up to the square root of the tolerance below
// the norm near the apex.  Its violation in the units of its columns,
// max(||x||_a - sqrt(b) t, 0), is also kept under the tolerance by the
// MIP search: the largest over the cone rows, into *value (0 when there
// are none), and its row (or -1) into *index.
int solution_max_cone_root_violation(Model *model, const double *x, double *value, int *index);
int solution_max_bilinear_violation(Model *model, const double *x, double *value, int *index);
int solution_var_violation(Model *model, const double *x, double *value, int *index, double cap);
int solution_constr_violation_indexed(Model *model, const double *x, int include_all,
                                      double *value, int *index, double cap,
                                      int skip_excluded);                                // (W)
int solution_constr_violation(Model *model, const double *x, int include_all, double *value,
                              double cap, int skip_excluded);
int solution_violations(Model *model, const double *x, int include_all, double *constr_vio,
                        double *var_vio, int skip_excluded);
int solution_violations_indexed(Model *model, const double *x, int include_all,
                                double *constr_vio, int *constr_index, double *var_vio,
                                int *var_index, int skip_excluded);
int solution_var_violation_max(Model *model, const double *x, double *value);
// *feasible = 1 when the point is within FeasibilityTol and IntFeasTol.
int solution_is_feasible(Model *model, const double *x, int *feasible);
