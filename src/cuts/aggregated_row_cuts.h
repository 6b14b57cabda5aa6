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
#include "cuts/aggregation_cut_forms.h"

struct MipNode;
struct MipSearch;
struct WorkCounter;

// What the generator knows of a row besides its entries.
struct AggregatedRowUse {
    int32_t rank = 0;
    int32_t level = 0;  // 0 for a start row, else the number of rows added
    // Enables the substitution through zero-rhs equality definitions.
    int32_t second_substitution = 0;
    int32_t store = 0;  // appends the cleaned row to ctx->mixing
};

// The source row sum dense[ind[e]] x_{ind[e]} <= b over n entries (sense
// '=': it also holds with equality; the sense matters to the MIR form
// only).  The row is only read; its arrays are the caller's own, not those
// of ctx->scratch, which the generator works in.  *out_count is the number
// of cuts added, or -1 when the row is or becomes empty.  0 or the first
// error of the propagation, a form, the pool or the list.
int aggregated_row_cuts(AggregationContext *ctx, const AggFormRow *source,
                        const AggregatedRowUse *use, int32_t *out_count, WorkCounter *work);

// A cut on its way to the node's pool: sum dense[ind[e]] x <= rhs over
// count entries (slack indices n + i of the store rows allowed; ind needs
// room for the model columns the slacks bring in, dense holds AGG_ABSENT
// elsewhere and is left so), and how it is tested and filed.
struct AggregatedCut {
    int32_t count = 0;
    double rhs = 0.0;
    int32_t *ind = nullptr;
    double *dense = nullptr;
    double *out_values = nullptr;  // receives the final coefficients
    int32_t type = 0;  // of the cut, with its rank
    int32_t rank = 0;
    // Nonzero: the cut holds only in the node's subtree (it rests on node
    // bounds).
    int32_t local = 0;
    // Above 0 either: row_violation_test at the point with these.
    double threshold_a = 0.0;
    double threshold_b = 0.0;
    // Tiny coefficients go when the ratio of the largest to the smallest
    // magnitude exceeds this (negative: 1e8 for rank below 2, else 1e6).
    double max_ratio = -1.0;
};

// Adds the cut to the node's pool: slacks rewritten through the store
// rows (their rhs, start, length, columns and coefs are read; a row's last
// entry is its slack), tiny coefficients dropped, then the violation test
// at the point.  The cut also becomes local when dropping coefficients
// used node bounds other than the global ones.  *added (may be null)
// rises by one when the cut reached the pool.  0 or the pool's error.
int aggregated_row_add_cut(MipNode *node, MipSearch *search, const double *point,
                           const AggregationRowStore *rows, const AggregatedCut *cut,
                           int32_t *added, WorkCounter *work);
