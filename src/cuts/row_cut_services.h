// Single-row cut derivations offered to the combinatorial separators: the
// mixed-integer-rounding cut of an aggregated row, the lifted cover cut of
// a row over binary columns, and the cover cut of any '<' row after
// variable-bound substitution, added straight to the node's pool.  Each is
// a thin entry over the aggregation and cover code (mir_cut_from_row,
// cover_cut_from_row, cover_separate_row); the cut is valid wherever the
// bounds the caller passes and the source row hold.
#pragma once

#include <cstdint>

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

// The MIR cut of the row sum dense[ind[e]] x <= rhs over len entries
// (sense '=' also reads it as an equation) over the bounds lb, ub, the
// column types and the point; vub (per column, -1 none; null: none) names
// the variable-upper-bound binaries that may replace a column.  On return
// *out_len entries on w->out_ind with coefficients in w->out_dense and
// right-hand side *out_rhs form the cut in '<' form; *out_len is 0 when
// there is none.  The caller resets w->out_dense on the listed entries to
// 1e-200 after use.
void derive_aggregated_row_cut(int32_t len, char sense, double rhs, const int32_t *ind,
                               const double *dense, int32_t ncols, const double *lb,
                               const double *ub, int32_t *vub, const double *point,
                               const char *types, AggregatedRowCutWork *w, int32_t *out_len,
                               double *out_rhs, double infbound, double int_tol,
                               double min_efficacy, WorkCounter *work);

// The lifted cover cut of the row sum dense[cols[e]] x <= rhs over len
// binary columns at the point over the bounds lb, ub; abs_reduced_costs
// (per column, may be null) order ties among cover items.  The cut is
// *out_len entries on w->cut_ind, w->cut_val with right-hand side
// *out_rhs (0 entries: none).  0 or 10001.
int knapsack_cover_cut_from_binary_row(MipSearch *search, int32_t ncols, const char *types,
                                       const double *lb, const double *ub, const double *point,
                                       const double *abs_reduced_costs, int32_t len, double rhs,
                                       const int32_t *cols, const double *dense, CoverWork *w,
                                       int32_t *out_len, double *out_rhs, double int_tol,
                                       WorkCounter *work);

// Derives a cover cut from the row sum coefs[e] x[cols[e]] <= rhs after
// substituting bounds and the implications best_lower / best_upper (per
// column and row slack, -1 none; may be null) over the bounds lb, ub, and
// adds it to node's pool with the type and rank.  global_lb, global_ub
// (may be null) are the bounds of the whole tree: when the derivation
// read a bound that differs from them, or local is set, the cut goes to
// the node's subtree only.  *counter (may be null) rises by one for a cut
// added.  0 or the error of the lifting or the pool.
int add_knapsack_cover_cut_from_row(MipNode *node, MipSearch *search, const double *lb,
                                    const double *ub, const double *global_lb,
                                    const double *global_ub, const double *point,
                                    const int32_t *best_lower, const int32_t *best_upper,
                                    int32_t len, const int32_t *cols, const double *coefs,
                                    double rhs, CoverWork *w, int32_t type, int32_t rank,
                                    int32_t local, int32_t *counter, WorkCounter *work);
