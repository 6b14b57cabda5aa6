// The numeric checks that presolve, node propagation, the search,
// branching and the heuristics make over function constraints
// (model/nlfunc.h): residuals and violations at a point, and where a column
// is best branched.  Pure functions of their arguments apart from the work
// they charge (null counters allowed); they run on any thread that owns its
// arrays.
//
// Domain rule of a univariate item at argument value x (used by the
// residual and the violation): LOG and LOGA need x > -1e-10; POW with an
// exponent a that is not an integer needs x >= -1e-10 when a < 0 and
// x >= -1e-6 otherwise; SIGNPOW needs a >= 1.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct NLFuncConstr;
struct WorkCounter;

// 1 when x satisfies the domain rule of the item's function.
int nlfunc_domain_ok(const NLFuncConstr *item, double x);

// f(x) - y of a univariate item; 1e100 when x breaks the domain rule.
double nlfunc_residual(const NLFuncConstr *item, double y, double x);
// The residual of every function constraint of the model data at point
// (one value per column) into residual[]: univariate items by
// nlfunc_residual at (point[resvar], point[argvar]), expression items as
// the expression's value minus point[resvar] (1e101 when either is 1e101).
// 4 work units per item; 0 or the error of an evaluation.
int nlfuncs_residuals(const Model *model, const double *point, double *residual,
                      WorkCounter *work);

// The violation of a univariate item at point: 1e101 when point[resvar] or
// point[argvar] is 1e101 or the argument breaks the domain rule, else the
// distance of (x, y) from y <sense> f(x) (func_constr_violation).  1e101
// for an expression item, which nlfunc_nl_violation measures.
double nlfunc_violation(const NLFuncConstr *item, const double *point);
// The violation of an expression item: with v its value at point and
// y = point[resvar], 1e101 when v or y is 1e101, 1e100 when v is NaN,
// else the excess of y over v ('<'), below it ('>') or both ('=').  10003
// for a univariate item; evaluation failures are returned.
int nlfunc_nl_violation(Env *env, const NLFuncConstr *item, const double *point,
                        double *violation);
// The largest violation over the function constraints of the model data,
// starting from 0 with index -1 and replaced only by a strictly larger
// value that is not 1e101 (ties keep the lower index); index optional.
int nlfuncs_max_violation(const Model *model, const double *point, double *max, int32_t *index);

// The violation of a univariate item as reported for function constraints
// (func_constr_violation_combined), with the unknown values and the domain
// rule of nlfunc_violation.
double nlfunc_violation_combined(const NLFuncConstr *item, const double *point);

// 1 when the item holds for every point of the box lb, ub of its columns
// (within FeasibilityTol); always 0 for expression items.  4 work units.
int nlfunc_implied_by_bounds(Env *env, const NLFuncConstr *item, const double *lb,
                             const double *ub, WorkCounter *work);
// 1 when the propagation over copies of the item's bounds (as in
// nlfunc_propagate of model/func_propagate.h, without rounding) finds no
// infeasibility.  4 work units.
int nlfunc_bounds_consistent(Env *env, const NLFuncConstr *item, const double *lb,
                             const double *ub, WorkCounter *work);
// Clamps a value of column j into the argument domains of the functions j
// is the argument of, then into [lower, upper].  3 work units per
// function.
void nlfunc_clamp_value(const Model *model, double lower, double upper, int32_t j,
                        double *value, WorkCounter *work);

// The nearest breakpoint of the item's function from x in direction +1 or
// -1 (where its curvature changes, or where its slope reaches 1e6 or
// 1e-6): never behind x, direction * 1e100 when there is none.
double nlfunc_breakpoint(const NLFuncConstr *item, double x, int direction, WorkCounter *work);
// Moves a branching value of column j with bounds [lower, upper] to the
// nearer of the breakpoints around it of the functions j is the argument
// of, unless that leaves less than 5% of the interval on the far side;
// values of magnitude 1e6 or more are kept.  Returns the room left beyond
// the chosen breakpoint (|value| for a kept large value).
double nlfunc_branch_point(const Model *model, double lower, double upper, int32_t j,
                           double *value, WorkCounter *work);
