// The value of a nonlinear expression (NLExpr, model/nl_store.h) at a
// point, from its three prefix-order arrays, and the count of its
// nonlinear terms for the model summary.  The scratch and buffered forms
// take the caller's arrays, so that readers of expressions held outside a
// model (reduction records of presolve, say) evaluate them without
// allocating.
#pragma once

#include <cstdint>

struct Env;
struct NLExpr;

// The value that marks an unknown entry of a point; an expression over
// such a value evaluates to it.
constexpr double NL_VALUE_UNKNOWN = 1e101;

// The value of the operator `opcode` applied to its k operands in child
// order (0 for CONSTANT, VARIABLE and unknown codes).  The functions are
// those of the univariate function constraints (model/univariate.h).
double nl_apply_op(int32_t opcode, int32_t k, const double *operands);

// Evaluates the expression of n nodes (opcode, data, parent in prefix
// order) at x, which holds num_vars values, into *value, with the caller's
// scratch of n doubles (operand stack) and n ints (child counts; any
// content on entry, zero on return).  *value is NL_VALUE_UNKNOWN when the
// expression uses a value that is NL_VALUE_UNKNOWN, refers to a variable
// outside x, or is not a well-formed prefix tree (no nodes, a parent that
// does not come before its child, more operands than were pushed); NaN
// results (0/0, log of a negative number) come back as NaN.
void nl_expr_eval_scratch(int32_t n, const int32_t *opcode, const double *data,
                          const int32_t *parent, const double *x, int64_t num_vars,
                          double *value, double *stack, int32_t *counts);

// The same walk over a validated expression, with every column of x
// readable.
void nl_expr_eval_buffered(int32_t n, const int32_t *opcode, const double *data,
                           const int32_t *parent, const double *x, double *value, double *stack,
                           int32_t *counts);

// The same with arrays of its own (0 or 10001); with node_values given,
// each node's value is stored there (NL_VALUE_UNKNOWN in place of NaN) up
// to the node at which an unknown value ends the walk.
int nl_expr_eval(Env *env, int32_t n, const int32_t *opcode, const double *data,
                 const int32_t *parent, const double *x, double *value, double *node_values);

// The value of one expression at x (one value per column of the model).
int nl_expr_value(Env *env, const NLExpr *expr, const double *x, double *value);

// The number of nonlinear terms of an expression: a function node (opcode
// SQUARE or above) over anything but constants counts 1, a MULTIPLY or
// DIVIDE over b >= 2 such operands b - 1.  0 or 10001.
int nl_count_nonlinear_terms(Env *env, int32_t n, const int32_t *opcode, const int32_t *parent,
                             int32_t *count);
