// Questions about one function constraint y <sense> f(x) (model/nlfunc.h)
// that the convexity test of a model and the primal heuristics ask: the
// curvature of f over the current bounds, its value at a point, the step
// of the argument that makes it hold, the column that occurs linearly in
// it and the sign with which a column enters it.
//
// Curvature codes: 0 convex, 1 concave, 2 neither, 10 linear, 11 constant,
// -1 unknown, and 3, 4 or 5 for intervals over which a univariate function
// changes curvature or has a pole (model/nlfunc_curvature.h).
#pragma once

#include <cstdint>

struct Env;
struct NLFuncConstr;
struct NLFuncConstrList;
struct WorkCounter;

// The node arrays of the curvature of expression items: node bounds and
// node codes of up to `capacity` nodes, owned by the record.
struct NLNodeWork {
    double *node_lb;
    double *node_ub;
    int32_t *codes;
    int32_t capacity;
};

// Room for expressions of up to n nodes; 0 or 10001 (the record as it was).
int nl_node_work_reserve(Env *env, NLNodeWork *w, int32_t n);
void nl_node_work_free(Env *env, NLNodeWork *w);

// The node count of the longest expression among the list's items (0
// without any).
int32_t nlfuncs_longest_expr(const NLFuncConstrList *list);

// The curvature of f over [lower, upper] (bounds indexed by column) into
// *code.  An NL item reads its expression's node bounds and curvature
// (work arrays of at least its node count, else 10003); a univariate item
// the rule of its type; any other type gives -1.  0, or the failure of the
// expression's bounds.
int nlfunc_curvature(Env *env, const NLFuncConstr *item, const double *lower, const double *upper,
                     NLNodeWork *w, int32_t *code, WorkCounter *work);

// The change d of the argument x that makes f(x + d) = y for a univariate
// item of types 10 to 20 (POLY and other types: 0 with *found 0).  For a
// variable type other than 'C' the new argument must be integral; the
// direction -1 refuses d > 0, +1 refuses d < 0, any other accepts both.
// *found is 1 for an accepted step.
double nlfunc_heuristic_step(const NLFuncConstr *item, int direction, double y, double x,
                             int *found, char vtype);

// A column that absorbs a change linearly: the resultant of a univariate
// item; for an NL item, the column that occurs once and linearly in its
// expression (model/nl_analysis.h: flags holds its node count of scratch
// bytes, col_count one zero entry per column, curv optional), or -1.
int32_t nlfunc_linear_column(const NLFuncConstr *item, uint8_t *flags, int32_t *col_count,
                             const int32_t *curv, WorkCounter *work);

// The sign with which a column enters the residual y - f of an item: +1
// for a univariate item; for an NL item, by the parent of the column's
// first VARIABLE node: -1 under PLUS or as the first operand of MINUS, +1
// under UMINUS or as the second operand of MINUS, 0 under any other
// operator (-1 when the column is the whole expression), +1 when the
// column does not occur.
int nlfunc_column_sign(const NLFuncConstr *item, int32_t column, WorkCounter *work);

// f at the point (one value per column): the expression's value for an NL
// item (0 or its error), f(point[x]) for a univariate one.
int nlfunc_value(Env *env, const NLFuncConstr *item, const double *point, double *value);
