// Linear, quadratic and univariate forms of nonlinear constraints in
// presolve.  The expressions of the nonlinear store's constraints
// f(x) <sense> rhs and of the type-6 function constraints y <sense> f(x)
// are simplified over the working model's bounds, and those that turn out
// to be one node, linear or quadratic become rows or quadratic constraints
// of the working model; after the expression graph was written back, one
// function of one column becomes a univariate function constraint.
#pragma once

#include <cstdint>

struct Env;
struct NLExpr;
struct PresolveModel;
struct WorkCounter;

// Degree of an expression that is not a polynomial.
constexpr int32_t NL_NOT_POLYNOMIAL = 2000000000;

// The degree of the expression: CONSTANT 0, VARIABLE 1, sums the largest
// of their operands, products the sum, squares and integral powers above 1
// the multiple; anything else NL_NOT_POLYNOMIAL (also when the scratch
// cannot be allocated).
int32_t nl_expr_degree(Env *env, const NLExpr *expr);

// The function constraints of type 6 of the working model: simplified,
// and replaced by rows or quadratic constraints where their form allows
// (flag 1 also turns one function of one column into a univariate
// constraint).  0, 3 when the model is infeasible, or an error code
// (10024 with its message for a power without a constant operand).
int nl_reform_presolved(Env *env, PresolveModel *pm, int flag, WorkCounter *work);

// The same for the constraints of the working model's nonlinear store; a
// replaced constraint gets the sense ' '.
int nl_reform_presolved_store(Env *env, PresolveModel *pm, WorkCounter *work);

// 10024 with "In a nonlinear expression POW should have at least one
// constant argument" when a power of the expression has no CONSTANT
// operand, else 0.
int nl_check_pow_constant(Env *env, const NLExpr *expr);
