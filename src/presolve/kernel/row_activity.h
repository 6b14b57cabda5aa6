// Row activity bounds of the presolve working model and the row utilities
// of its linked form: the redundancy test of a row, the removal of empty,
// free and redundant rows, singleton rows turned into column bounds.
//
// The activity data of a live row r with right-hand side b: row_max_inf[r]
// and row_min_inf[r] count the entries whose contribution to the largest
// and the smallest activity is infinite (a bound at or beyond
// KEST_PAR_INFBOUND, or a product that overflows); row_max_gap[r] is the
// finite part of the largest activity minus b, rounded upwards, and
// row_min_gap[r] that of the smallest, rounded downwards.  So a '<' row can
// never be violated when row_max_inf is 0 and row_max_gap <= 0, and never
// be satisfied when row_min_inf is 0 and row_min_gap > 0.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct PresolveNode;
struct WorkCounter;

// Sums with directed rounding that leave the processor's rounding mode
// alone: an inexact sum is pushed one relative step of 2^-52 outwards.
double presolve_sum_up(double x, double y);
double presolve_sum_down(double x, double y);

// The activity data of one row: the infinite counts and the finite sums of
// the smallest and the largest activity (not yet reduced by the
// right-hand side).  Deleted entries are skipped.
void presolve_row_activity_one(PresolveModel *pm, double infinity, int32_t row, int32_t *min_inf,
                               double *min_sum, int32_t *max_inf, double *max_sum,
                               WorkCounter *work);

// Recomputes the activity data of every live row (rows null) or of the n
// listed rows, from the linked form; a finite part within 1e-13 |rhs| of
// meeting the right-hand side is snapped onto it.
void presolve_compute_row_activity(PresolveModel *pm, Env *env, int32_t n, const int32_t *rows);
// The same from the row-wise arrays, without the snap (the LP presolve
// loop's form): entries of deleted placeholders and of removed columns are
// skipped.  Infinity KEST_PAR_INFBOUND.
void presolve_refresh_row_activity(PresolveModel *pm, Env *env, int32_t n, const int32_t *rows);

// Moves the contribution of one bound of a column with coefficient a into
// (sign +1) or out of (sign -1) row r's activity data, rounding outwards:
// an upper bound (upper true) counts in the maximum for a > 0 and in the
// minimum for a < 0, a lower bound the other way round; a bound at or
// beyond inf, or a product that overflows, in the infinite count.  A zero
// coefficient contributes nothing.
void presolve_activity_move_bound(PresolveModel *pm, int32_t row, double a, double bound,
                                  bool upper, double inf, int sign);
// Both bounds of a column: the upper bound's contribution, then the lower
// bound's.
void presolve_activity_move_col(PresolveModel *pm, int32_t row, double a, double lb, double ub,
                                double inf, int sign);

// One entry's contribution to its row's activity data, with the column's
// current bounds (infinity KEST_PAR_INFBOUND): put in before an entry is
// changed back or after it was made, taken out before it changes.  Both
// sides round outwards, so a removal after an addition may leave the finite
// parts a little wider than before, never narrower; the infinite counts
// come back exactly.  A deleted entry (negative column) or a zero entry is
// left alone.
void presolve_entry_activity_add(PresolveModel *pm, Env *env, const PresolveNode *entry);
void presolve_entry_activity_remove(PresolveModel *pm, Env *env, const PresolveNode *entry);

// Keeps the activity data of the column's rows right for its bound change
// from [old_lb, old_ub] to [new_lb, new_ub]: per row the old upper bound
// goes out, the old lower bound, then the new upper and the new lower bound
// come in, each only when it changed (NaN counts as a change).  Called
// before the caller stores the new bounds.  Nothing happens, and nothing is
// charged, when neither bound changed.  presolve_update_row_activity reads
// the column-wise arrays (entries of live rows), the linked twin the
// column's list.
void presolve_update_row_activity(PresolveModel *pm, int32_t column, double old_lb,
                                  double old_ub, double new_lb, double new_ub, double inf);
void presolve_update_activity_linked(PresolveModel *pm, int32_t column, double old_lb,
                                     double old_ub, double new_lb, double new_ub, double inf);

// Whether the activity data show that the row can never be violated.
bool presolve_row_redundant(Env *env, const PresolveModel *pm, int32_t row);

// One pass over all rows: empty rows are removed (code -1), or status 3
// when their right-hand side cannot be met; '<' rows with an infinite
// right-hand side (1e100) are removed with their entries (code -2).  0 or
// 3.
int presolve_drop_empty_free_rows_linked(PresolveModel *pm, Env *env);

// Over the pending rows: empty rows and rows that the activity data show
// redundant are removed; entries too small to matter are dropped from the
// others (their lower-bound contribution moves into the right-hand side).
// 0 or 3.
int presolve_redundant_rows_linked(PresolveModel *pm, Env *env);

// Rows with exactly one live entry become bounds of its column (n = -1:
// the pending rows).  *removed (may be null) receives the number of
// nonzeros removed.  0, 3 (infeasible; infeas.col and infeas.row name the
// witnesses) or an error code.
int presolve_singleton_rows_linked(PresolveModel *pm, Env *env, int32_t n, const int32_t *rows,
                                   double *removed);
