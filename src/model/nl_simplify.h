// Simplification of a nonlinear expression (NLExpr, model/nl_store.h) in
// place, for presolve and for the building of sub-models with fixed
// columns.  Three passes:
//   - structure: one-operand sums and products, powers with exponent 1 and
//     SIGNPOW with an odd integral exponent (which becomes a POW);
//   - constant folding: fixed columns become constants and constant
//     operands are evaluated; an operation that cannot be evaluated
//     (division by zero, logarithm of a non-positive number, ...) raises
//     the error flag, which the callers read as infeasibility;
//   - flattening: nested sums and nested products become one node.
// Each pass walks the nodes from the last to the first and squeezes the
// removed nodes out at its end; the node count drops to the nodes kept.
// The scratch arrays are the caller's, each at least as long as the
// expression.
#pragma once

#include <cstdint>

struct Env;
struct NLExpr;
struct WorkCounter;

// A column is fixed for nl_expr_fixed_status and nl_expr_simplify_fixed
// when its bounds are at most this far apart.
constexpr double NL_FIXED_TOL = 1e-10;

void nl_expr_simplify_structure(NLExpr *expr, int32_t *stack, int32_t *counts, WorkCounter *work);
// Folding with the fixing tolerance tol; *error is 1 when an operation
// cannot be evaluated (the expression is then left partly folded and must
// not be used), else 0.
void nl_expr_fold_constants(NLExpr *expr, int32_t *stack, int32_t *counts, double *values,
                            const double *lb, const double *ub, int *error, double tol,
                            WorkCounter *work);
void nl_expr_flatten(NLExpr *expr, int32_t *map, WorkCounter *work);
// 0 when no VARIABLE node is fixed, 1 when every one is (also when there is
// none), 2 when some are.
void nl_expr_fixed_status(const double *lb, const double *ub, const NLExpr *expr, int *status,
                          WorkCounter *work);
// The whole sequence under the fixing tolerance: structure, folding and,
// without an error, flattening, folding and structure again.  Nothing is
// done when no column of the expression is fixed.  *infeasible is 1 when a
// folding found an operation that cannot be evaluated.  0, or 10001 with
// the expression unchanged.
int nl_expr_simplify_fixed(Env *env, const double *lb, const double *ub, NLExpr *expr,
                           int *infeasible, WorkCounter *work);
