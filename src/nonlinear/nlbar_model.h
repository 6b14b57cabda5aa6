// The nonlinear barrier's view of a model: its input record (sizes,
// bounds, row bounds, start point, the defined-variable plan) and the
// model's functions at a point (row values, defined variables, objective
// and gradient, Jacobian of the rows and Hessian of the Lagrangian).
//
// Every constraint is one row g_i(x) with a lower and an upper bound, in
// this order: the linear rows (g = a x, read through the storage form of
// '>' rows), one row per second-order cone (sum of the members' squares
// minus the head's, <= 0), the quadratic rows, the product-term rows, and
// one row per function constraint y = f(x) (g = f(x) - y, an equation
// whatever its sense).  The objective is ObjCon + c x + 0.5 x'Qx over the
// stored Q triplets (each once, at half its stored value).
//
// The Jacobian and the Hessian come either as a pattern (row and column of
// each entry) or as values, in one entry order shared by both, so that a
// later value pass fills the positions the pattern gave.  All of this is
// in the model's own columns and rows.
//
// The local-solve record `sd` carries the expression evaluator, the
// per-column marks (every bit set between calls; needed when the model has
// quadratic rows) and the defined-variable plan; it may be null for a
// model without function constraints and quadratic rows.  The value passes
// use the evaluator's scratch and the marks: one call at a time per model.
#pragma once

#include <cstdint>

struct Model;
struct NLBarInput;
struct NLSolveData;
struct WorkCounter;

// The upper bound of a '<' row with an infinite right-hand side (and the
// lower bound of a '>' one), finite so that such a row keeps its class.
constexpr double NLBAR_ROW_BOUND_CAP = 9.9999999999999e29;

// The arrays that nlbar_extract fills (each optional).
struct NLBarExtractOut {
    double *lb = nullptr, *ub = nullptr, *x0 = nullptr;  // n
    double *row_lb = nullptr, *row_ub = nullptr;          // m
    int32_t *level_start = nullptr;                       // levels + 1
    int32_t *defined_var = nullptr, *defining_row = nullptr;  // defined count
};
// The counts nlbar_extract always sets.
struct NLBarExtractCounts {
    int32_t rows = 0;
    int64_t jac_nnz = 0, hess_nnz = 0;
    int32_t defined = 0, levels = 0;
    double sense = 1.0;
};

// Makes the input record of the model: 0, 10001 when memory runs out or
// when columns + rows >= 2,000,000,001, 10003 when sd lacks the column
// marks of a model with quadratic rows or the evaluator of one with
// expression function constraints (nothing left allocated, *out null).
int nlbar_input_create(Model *model, NLSolveData *sd, NLBarInput **out);

// The counts of the model, and every array of out that is given.  The
// start point moves inside the bounds by NLBarStartPush; undefined start
// entries (and all of them without a stored start vector) are drawn from
// the model's random stream.  Bounds and rows are filled only when both
// arrays of a pair are given.
void nlbar_extract(Model *model, NLSolveData *sd, const NLBarExtractOut *out,
                   NLBarExtractCounts *counts, WorkCounter *work);

// All row values at x into g_out (rows entries).
void nlbar_row_values(Model *model, NLSolveData *sd, int32_t rows, const double *x,
                      double *g_out, WorkCounter *work);
// Sets the defined variables in x from their functions, level by level;
// returns their number.
int32_t nlbar_define_vars(Model *model, NLSolveData *sd, double *x, WorkCounter *work);

double nlbar_obj_value(const Model *model, int32_t cols, const double *x, WorkCounter *work);
void nlbar_obj_gradient(const Model *model, int32_t cols, const double *x, double *grad_out,
                        WorkCounter *work);

// The Jacobian: values into vals_out when it is given (the index arrays
// untouched), else the pattern into rows_out and cols_out.
void nlbar_jacobian(Model *model, NLSolveData *sd, const double *x, int32_t *rows_out,
                    int32_t *cols_out, double *vals_out, WorkCounter *work);
// The Hessian of sigma f0 + sum lambda_i g_i: values into vals_out when it
// is given, else the pattern (at most capacity entries).  The pattern of
// the objective, cone, quadratic and product terms holds each pair as
// stored (either triangle).  The threaded evaluation of the expression
// Hessians may leave the model's status other than KSM_LOADED; the caller
// tests it.  Returns the number of entries.
int64_t nlbar_hessian(Model *model, NLSolveData *sd, double sigma, const double *x,
                      const double *lambda, int64_t capacity, int32_t *rows_out,
                      int32_t *cols_out, double *vals_out, WorkCounter *work);
