// Knapsack cuts (CUT_KNAPSACK): one row sum a_j x_j <= rhs is relaxed to
// an integer knapsack sum w_j z_j <= B over complemented integer columns
// (continuous columns replaced by a bound or a variable bound, the weights
// scaled to integers and rounded down), and the inequality sum c_j z_j <= 1
// whose coefficients take the values 1/k, 1/2, 1 - 1/k and 1 (k = 2, 3
// or 4), arranged by increasing weight, that the point violates most is
// turned back into the columns of the row.
//
// The relaxation reads the bounds it is given (the node's, in the cut
// loop): a cut found at a node below the root whose columns have bounds
// there that differ from the global ones holds only in the node's subtree
// and is added as a local cut.
#pragma once

#include <cstdint>

#include "cuts/row_cut_out.h"

#include "mip/search/plugin_tables.h"

struct MipNode;
struct MipSearch;
struct MipWorker;
struct WorkCounter;

// Scratch of one knapsack cut, one slot per column of the search's model
// each, owned by the caller.  The position map needs no clearing between
// rows: an entry counts only when it lies below the current work-row
// length and the work row holds that column there.
struct KnapsackWorkArrays {
    int32_t *row_cols = nullptr;   // the work row's columns
    double *row_coefs = nullptr;   // its coefficients
    double *cut_coefs = nullptr;   // scratch of the scaling and the pattern search
    int32_t *position = nullptr;   // column -> work-row position
    int32_t *weights = nullptr;    // rounded weight per work-row position
    int32_t *complement = nullptr;  // per column: 1 when z = ub - x, 0 when z = x - lb
    double *distance = nullptr;     // per column: z at the point
};

// Rows longer than this are never used.
constexpr int32_t KNAPSACK_MAX_ROW_LENGTH = 5000;

// The point a knapsack cut is separated at (columns, then row slacks),
// the bounds and the column types ('C' continuous, anything else integer)
// it is derived over, and the point's best-implication arrays (-1 none;
// either may be null: no variable bounds).
struct KnapsackPoint {
    const double *x = nullptr;
    const double *lb = nullptr;
    const double *ub = nullptr;
    const char *types = nullptr;
    const int32_t *best_lower = nullptr;
    const int32_t *best_upper = nullptr;
};

// The most violated knapsack cut of the row sum coefs[k] x[cols[k]] <= rhs
// over len entries at the point.  On return cut->count is 0 when there is
// no cut; otherwise sum cut->val[k] x[cut->ind[k]] <= cut->rhs is the cut
// (its local flag is not written).  cut->ind and cut->val hold one slot
// per column; cut->ind may be work->row_cols.
void knapsack_cut_from_row(MipSearch *search, const KnapsackPoint *at, int32_t len, double rhs,
                           const int32_t *cols, const double *coefs, KnapsackWorkArrays *w,
                           RowCutOut *cut, WorkCounter *work);

// The same for a row whose coefficients sit in a dense array indexed by
// column (dense[cols[k]] for k < len), as the aggregated-row cut generator
// holds them.  The work is timed on the knapsack cut Timer of worker, or
// of the search when worker is null.  A row of more than
// KNAPSACK_MAX_ROW_LENGTH entries gives no cut and charges nothing.
void knapsack_cut_from_dense_row(MipSearch *search, MipWorker *worker, const KnapsackPoint *at,
                                 int32_t len, double rhs, const int32_t *cols,
                                 const double *dense, KnapsackWorkArrays *w, RowCutOut *cut,
                                 WorkCounter *work);

// One knapsack cut from each tight row of the search's model at point
// (columns, then row slacks), over the node bounds of the search domain,
// into the node's deferred buffer; *found (may be null) rises by the cuts
// added.  Rows whose coefficients all have one magnitude are not used.
// 0, 10001 when the scratch cannot be made, or the error of adding a cut
// (the cuts added before stay); a limit of the search ends the call with 0.
int separate_knapsack_cuts(MipNode *node, MipSearch *search, const int32_t *best_lower,
                           const int32_t *best_upper, const double *point, int32_t *found,
                           WorkCounter *work);

// The plugin row's exec: separate_knapsack_cuts with the cut round's node,
// search, best-implication arrays, point and found counter.
// PLUGIN_SEPARATED when cuts were added, else PLUGIN_FOUND_NOTHING
// (PLUGIN_DID_NOT_RUN outside the cut loop).
int knapsack_separator_exec(SeparatorPlugin *self, const SeparatorCall *call,
                            PluginOutcome *outcome, WorkCounter *work);
