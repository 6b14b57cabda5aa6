// The aggregated-row cut generator: one row built by the aggregation
// separator (or by the cut-generating LP) is cleaned, used to tighten node
// bounds when a substitution took place, and tried with every cut form
// the levels allow (flow cover, knapsack cover, GUB cover, knapsack, MIR,
// strong CG); each cut found is rewritten over model columns and handed
// to the node's cut pool.
//
// Validity at nodes: the forms read the node's bounds (ctx->cols.lb/ub).
// Below the root, a cut whose source row met a column with bounds other
// than the global ones (aggregation_bounds_local), or whose store rows may
// rest on node bounds (ctx->store_local), holds only in the node's subtree
// and goes to the pool as a local cut.
#pragma once

#include <cstdint>

#include "cuts/aggregation_context.h"

struct MipNode;
struct MipSearch;
struct WorkCounter;

// The row sum dense[ind[e]] x_{ind[e]} <= rhs over count entries (sense
// '=': it also holds with equality; the sense matters to the MIR form
// only), of the given rank, at aggregation level `level` (0 for a start
// row, else the number of rows added).  second_substitution enables the
// substitution through zero-rhs equality definitions; store appends the
// cleaned row to ctx->mixing.  The row is only read; its arrays are the
// caller's own, not those of ctx->scratch, which the generator works in.
// *out_count is the number of cuts added, or -1 when the row is or becomes
// empty.  0 or the first error of the propagation, a form, the pool or the
// list.
int aggregated_row_cuts(AggregationContext *ctx, int32_t count, char sense, double rhs,
                        const int32_t *ind, const double *dense, int32_t rank, int32_t level,
                        int32_t second_substitution, int32_t store, int32_t *out_count,
                        WorkCounter *work);

// Adds the cut sum dense[ind[e]] x <= rhs over count entries (slack
// indices n + i of the store rows allowed; ind needs room for the model
// columns the slacks bring in, dense holds AGG_ABSENT elsewhere and is
// left so) to the node's pool: slacks rewritten through their store rows
// (row_rhs, row_start, row_length, row_columns, row_coefs; a row's last
// entry is its slack), tiny coefficients dropped when the ratio of the
// largest to the smallest magnitude exceeds max_ratio (negative: 1e8 for
// rank below 2, else 1e6), then, when threshold_a or threshold_b is above
// 0, row_violation_test at the point.  local nonzero: the cut holds only
// in the node's subtree (it rests on node bounds); the cut also becomes
// local when dropping coefficients used node bounds other than the
// global ones.  out_values receives the final coefficients.  *added (may
// be null) rises by one when the cut reached the pool.  0 or the pool's
// error.
int aggregated_row_add_cut(MipNode *node, MipSearch *search, const double *point, int32_t count,
                           double rhs, int32_t *ind, double *dense, double *out_values,
                           const double *row_rhs, const int64_t *row_start,
                           const int32_t *row_length, const int32_t *row_columns,
                           const double *row_coefs, int32_t type, int32_t rank, int32_t local,
                           double threshold_a, double threshold_b, double max_ratio,
                           int32_t *added, WorkCounter *work);
