// Bottom-up analyses of a nonlinear expression (NLExpr, model/nl_store.h)
// over the bounds of its columns: the monotonicity of a node in its
// children, the curvature of every node, interval bounds of every node,
// the range of the constants that enter linearly, and a column that occurs
// once, linearly.
//
// Monotonicity codes: 1 nondecreasing, -1 nonincreasing, 0 neither or
// unknown.  Bounds at or beyond +-1e30 are infinite.
#pragma once

#include <cstdint>

struct Env;
struct NLExpr;
struct WorkCounter;

// The bounds of the children that the node tests read: a VARIABLE child
// reads its column's bounds (col_lb, col_ub), an operator child its node
// bounds (node_lb, node_ub, indexed by node position).
struct NLChildBounds {
    const double *col_lb;
    const double *col_ub;
    const double *node_lb;
    const double *node_ub;
};

// The children of every node of the expression, in node order:
// list[first[i]] .. list[first[i + 1] - 1]; first holds n + 1 entries and
// list n.
void nl_expr_child_lists(const NLExpr *expr, int32_t *first, int32_t *list);

// The monotonicity of node `node` of the expression in its children (0
// also when the list of its children cannot be allocated).
int nl_node_monotonicity(Env *env, const NLExpr *expr, int32_t node, const NLChildBounds *bounds,
                         WorkCounter *work);
// The monotonicity of cos over [a, b]: 1 or -1 when [a, b] is at most pi
// wide and lies between two consecutive multiples of pi, else 0.
int nl_cos_monotonicity(double a, double b);

// The product of n intervals (lower[k], upper[k]), intersected into
// [*lo, *hi]; the arrays hold one spare slot (index n) for the running
// interval.  Each product bound is rounded outward.
void nl_product_bounds(int32_t n, double *lower, double *upper, double *lo, double *hi,
                       WorkCounter *work);

// The curvature code of every node (codes, n entries by position) and of
// the root (*root), over the column bounds and the node bounds by
// position (as nl_expr_bounds leaves them): 0 convex, 1 concave, 2
// neither, 10 linear, 11 constant, -1 unknown, and 3, 4 or 5 where a
// function of a linear argument changes curvature or has a pole over its
// interval.  Composition uses each node's monotonicity in its child.
// 0 or 10001.
int nl_expr_curvature(Env *env, const NLExpr *expr, const double *col_lb, const double *col_ub,
                      const double *node_lb, const double *node_ub, int32_t *codes,
                      int32_t *root, WorkCounter *work);

// Interval bounds of every node over the column bounds, intersected into
// node_lb and node_ub (by position, n entries each; -1e30 and 1e30 for
// nothing known); the root's interval is intersected into [*root_lb,
// *root_ub].  *infeasible is 1 when a function's propagation finds no
// point.  0, 10001, or 10024 for a power or SIGNPOW whose exponent is not
// a constant (with its message).
int nl_expr_bounds(Env *env, const NLExpr *expr, const double *col_lb, const double *col_ub,
                   double *node_lb, double *node_ub, double *root_lb, double *root_ub,
                   int *infeasible, WorkCounter *work);

// The largest and smallest magnitude of the CONSTANT nodes that are the
// whole expression or an operand of PLUS, MINUS, MULTIPLY, DIVIDE or
// UMINUS, folded into *largest and *smallest.
void nl_expr_coef_range(int32_t n, const int32_t *opcode, const double *data,
                        const int32_t *parent, double *largest, double *smallest);

// The first column, in node order, that occurs exactly once in the
// expression and there linearly (every node on its path to the root is
// PLUS, MINUS or UMINUS, or has curvature 10 or 11 in the optional curv
// array), or -1.  col_count holds one zero entry per column on entry and
// on return; flags holds n bytes of scratch.
int32_t nl_expr_single_linear_var(int32_t n, const int32_t *opcode, const double *data,
                                  const int32_t *parent, uint8_t *flags, int32_t *col_count,
                                  const int32_t *curv, WorkCounter *work);

// The univariate function of a one-operand opcode (SQUARE, SQRT, SIN, COS,
// TAN, EXP, LOG, LOG2, LOG10, LOGISTIC, TANH): its function-constraint type
// code and parameter (0 where it has none); false for other opcodes.
bool nl_unary_function(int32_t op, int32_t *type, double *a);
