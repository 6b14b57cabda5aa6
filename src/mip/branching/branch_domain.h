// Spatial branching: splitting the domain of a column at a point, for
// nodes whose relaxation meets the integrality of the columns but violates
// a product-term row or a univariate function constraint.  The choice of
// the column (spatial_branch_select, a row of the branching table that
// the funnel asks at its spatial step) lives with the branching rules; the
// children of the split and the moving of split points off the points
// where a function of the column is undefined live here, beside the other
// child creation.
#pragma once

#include <cstdint>

struct MipNode;
struct Model;
struct ModelData;
struct NLFuncConstrList;
struct NodeRelaxation;
struct WorkCounter;

// Moves the bounds of a split of column c (type: its column type) off the
// singular points of the functions c is the argument of: *down_ub, the
// down child's upper bound, and *up_lb, the up child's lower bound.
// starts/args are the per-column lists of function constraints by
// argument (NonlinearParts::nlfunc_arg_beg, nlfunc_arg_list).  LOG, LOGA
// and POW with a negative exponent: a bound within 1e-10 of 0 becomes -d
// (down) or d (up), d 1 for a non-continuous column and 1e-10 for a
// continuous one; TAN (continuous columns): a bound within 1e-10 of a
// pole moves off it.  2 work units per function constraint visited.
void nlfunc_move_split_off_singularity(const NLFuncConstrList *list, const int32_t *starts,
                                       const int32_t *args, int32_t c, char type,
                                       double *down_ub, double *up_lb, WorkCounter *work);

// The split point of column c with node bounds [l, u] for a relaxation
// value v (has_value 0: none): a point pulled from v toward the middle,
// 0 when the domain holds 0 strictly inside, moved to a characteristic
// point of c's functions (model: the search's) and kept off the bounds.
// Shared by the look-ahead of the selection and the child creation.
double spatial_split_point(const Model *model, int32_t c, double l, double u, double v,
                           int has_value, WorkCounter *work);

// Whether column c is a factor of a product-term row of d.
bool branch_column_is_product_factor(const ModelData *d, int32_t c);
// Whether column c is the argument of function constraints of d.
bool branch_column_has_functions(const ModelData *d, int32_t c);

// The children of a split of column c at the node (BRANCH_SPATIAL): slot 0
// the down child x_c <= d, slot 1 the up child x_c >= d + 1 (an integer
// column) or x_c >= p (a continuous one), each made only when it meets the
// node's bounds (the bound change only when it tightens them), the split
// point as branch value, the parent's estimate, the bound raised by a
// recorded objective bound; a node whose domain of c lies beyond 1e10 is
// held apart as one child.  0, 10003 for a column out of range, or an
// error code.
int branch_on_domain_point(MipNode *node, NodeRelaxation *relaxation, int32_t c,
                           MipNode *children[2], WorkCounter *work);
