// Values of the columns that nonlinear expressions define, at a point: the
// resultants of expression constraints (type 6) and the auxiliary columns
// that the disaggregation (nl_disaggregate.h) added.  A point holds one
// value per column, 1e101 for an undefined entry.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct NLFuncConstr;
struct WorkCounter;

// Writes the value of the expression of every type-6 function constraint
// of the model at point into its resultant's entry, in list order
// (undefined where the expression is, never NaN).  0, 10001 or the first
// evaluation error.
int nlfuncs_eval_resultants(Model *model, double *point);

// Fills the undefined entries of the auxiliary columns of a point of the
// presolved model: from the node values of the expressions of its
// pre-disaggregation copy (presolved->links.working_copy) through map
// (node id to column, n entries), then from the product equalities in one
// pass.  Defined entries are never overwritten, and an expression whose
// value is undefined or not a number leaves all its node columns undefined.
// 0 or 10001.
int nl_disagg_complete_point(Env *env, Model *presolved, double *point, const int32_t *map,
                             int32_t n);

// The largest node count of the type-6 items of the list, 0 when none.
int32_t nlfuncs_max_expr_len(int32_t count, NLFuncConstr *const *items, WorkCounter *work);
