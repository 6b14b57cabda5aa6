// Single-row cut derivations offered to the combinatorial separators: the
// mixed-integer-rounding cut of an aggregated row, the lifted cover cut of
// a row over binary columns, and the cover cut of any '<' row after
// variable-bound substitution, added straight to the node's pool.  Each is
// a thin entry over the aggregation and cover code (mir_cut_from_row,
// cover_cut_from_row, cover_separate_row); the cut is valid wherever the
// bounds the caller passes and the source row hold.
#pragma once

#include <cstdint>

#include "cuts/aggregation_cut_forms.h"
#include "cuts/cover_cuts.h"
#include "runtime/env_array.h"

struct Env;
struct MipNode;
struct MipSearch;
struct WorkCounter;

// Scratch of derive_aggregated_row_cut for rows over up to ncols columns.
// out_dense holds 1e-200 in every entry between calls.
struct AggregatedRowCutWork {
    int32_t ncols = 0;
    EnvArray<int32_t> rec_col;
    EnvArray<double> rec_coef;
    EnvArray<int32_t> rec_kind;
    EnvArray<double> rec_dist;
    EnvArray<double> candidates;
    EnvArray<int32_t> out_ind;
    EnvArray<double> out_dense;
    EnvArray<int32_t> no_vub;  // all -1: no variable-upper-bound binary
};

// 0 or 10001.
int aggregated_row_cut_work_alloc(Env *env, int32_t ncols, AggregatedRowCutWork *w);

// The MIR cut of the source row (sense '=' also reads it as an equation)
// over the columns' bounds, types and point; their vb (-1 none; null:
// none) names the variable-upper-bound binaries that may replace a column.
// On return *out_len entries on w->out_ind with coefficients in
// w->out_dense and right-hand side *out_rhs form the cut in '<' form;
// *out_len is 0 when there is none.  The caller resets w->out_dense on the
// listed entries to 1e-200 after use.
void derive_aggregated_row_cut(AggregatedRowCutWork *w, const AggFormColumns *columns,
                               const AggFormRow *source, int32_t *out_len, double *out_rhs,
                               WorkCounter *work);

// The lifted cover cut of the source row <= b over binary columns at the
// columns' point over their bounds (their types and int_tol are read);
// abs_reduced_costs (per column, may be null) order ties among cover
// items.  The cut is *out_len entries on w->cut_ind, w->cut_val with
// right-hand side *out_rhs (0 entries: none).  0 or 10001.
int knapsack_cover_cut_from_binary_row(MipSearch *search, const AggFormColumns *columns,
                                       const AggFormRow *source,
                                       const double *abs_reduced_costs, CoverWork *w,
                                       int32_t *out_len, double *out_rhs, WorkCounter *work);

// A row offered to add_knapsack_cover_cut_from_row: sum coefs[e]
// x[cols[e]] <= rhs over len entries, the bounds and point it is relaxed
// over, and how its cut is filed.
struct KnapsackCoverCall {
    const double *lb = nullptr;
    const double *ub = nullptr;
    // The bounds of the whole tree (may be null): when the derivation read
    // a bound that differs from them, or local is set, the cut goes to the
    // node's subtree only.
    const double *global_lb = nullptr;
    const double *global_ub = nullptr;
    const double *point = nullptr;
    // Implications per column and row slack, -1 none; may be null.
    const int32_t *best_lower = nullptr;
    const int32_t *best_upper = nullptr;
    int32_t len = 0;
    const int32_t *cols = nullptr;
    const double *coefs = nullptr;
    double rhs = 0.0;
    int32_t type = 0;  // of the cut, with its rank
    int32_t rank = 0;
    int32_t local = 0;
};

// Derives a cover cut from the row of call after substituting bounds and
// the implications, and adds it to node's pool.  *counter (may be null)
// rises by one for a cut added.  0 or the error of the lifting or the
// pool.
int add_knapsack_cover_cut_from_row(MipNode *node, MipSearch *search,
                                    const KnapsackCoverCall *call, CoverWork *w, int32_t *counter,
                                    WorkCounter *work);
