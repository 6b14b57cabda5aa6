// Single-column moves on a point of the search's model, with the row
// slacks and the objective they change kept up to date, the SOS checks of
// such a point, and the local search that repairs violated rows and SOS
// constraints of a rounded point by single-column moves.
//
// Row slacks are kept in '<' form: for row i with the factor s_i that
// turns it into a '<' (or '=') row (model_row_le_sign), the slack is
// s_i (rhs_i - a_i x).  A row is violated when its slack is below -1e-6,
// an equality row also when it is above 1e-6.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct IndexedHeap;
struct MipSearch;
struct ModelData;
struct WorkCounter;

// The repair level of a constraint that has none.
constexpr int32_t REPAIR_NO_LEVEL = 2000000000;

// Moves (column, change) in the order they were found.
struct RepairMoveList {
    int32_t count = 0;
    EnvArray<int32_t> columns;
    EnvArray<double> changes;
};

// Makes the search model's row-wise copy and its per-column SOS lists
// when they are missing (they belong to the model).  0 or 10001.
int repair_model_index(MipSearch *search);

// The '<'-form slack of every row of the search's model at x.
void repair_row_slacks(const ModelData *d, const double *x, double *slack, WorkCounter *work);
// Whether a '<'-form slack violates row r.
bool repair_row_violated(const ModelData *d, int32_t r, double slack);

// The change of the search's objective (linear and quadratic parts) when
// x[j] moves by change.
double repair_objective_change(const MipSearch *search, const double *x, int32_t j,
                               double change);

// Adds change to x[j], to *objective (may be null) and to the slacks of
// the rows of column j (may be null).  With a heap, every row of the
// column whose slack is then violated and that is not yet in the heap is
// pushed with its level (levels null or empty: REPAIR_NO_LEVEL).
void heur_shift_column(MipSearch *search, const int32_t *levels, IndexedHeap *heap, double *x,
                       double *row_slack, double *objective, int32_t j, double change,
                       WorkCounter *work);
// heur_shift_column without a heap; the move is appended to moves when
// given.  0 or 10001 (the move is applied, not listed).
int heur_shift_column_logged(MipSearch *search, double *objective, double *x, double *row_slack,
                             RepairMoveList *moves, int32_t j, double change, WorkCounter *work);

// Per SOS of d: counts[s] its members with |x| > tol, first[s] the
// position (within the set) of its first such member, -1 when none.
// *violated (may be null) is 1 when some SOS has two such members at
// least its type apart; with stop_at_first the scan ends at the first
// violated SOS (the later ones are not written).  Charges 2 per member.
void sos_check_all(const ModelData *d, const double *x, double tol, int32_t *counts,
                   int32_t *first, int32_t stop_at_first, int32_t *violated, WorkCounter *work);
// Recounts SOS s (counts[s], first[s]) after a move of one of its members.
void sos_recount(const ModelData *d, const double *x, double tol, int32_t *counts,
                 int32_t *first, int32_t s, WorkCounter *work);
// Whether SOS s has more non-zero members than its type allows, or for a
// count of 2, its two non-zero members are not adjacent.
bool sos_is_violated(const ModelData *d, const double *x, double tol, const int32_t *counts,
                     const int32_t *first, int32_t s, WorkCounter *work);

// What local_repair_search works on: the point, its '<'-form row slacks
// and SOS counts and first positions (kept up to date by the search), and
// the node bounds a move must respect.
struct RepairPoint {
    double *x;
    double *row_slack;
    int32_t *sos_count;  // null when the model has no SOS
    int32_t *sos_first;
    const double *lb;
    const double *ub;
};

// Looks for single-column moves that repair the listed constraints
// (indices: rows, then SOS constraints R + s), in list order.  A move is
// accepted only when the column stays within its bounds (1e-6), every
// row of the column stays feasible, no SOS becomes violated and, when
// *objective_slack exceeds -1e100, the objective slack plus the move's
// objective change stays below -1e-6 (the slack then grows by the
// change).  A violated constraint without such a move, or the work limit
// reached before a listed constraint, fails the search.  The moves are
// taken back before the return: *moves lists them, with count -1 on
// failure; the point is as on entry.  0 or 10001.
int local_repair_search(MipSearch *search, int32_t count, const int32_t *list,
                        RepairPoint *point, RepairMoveList *moves, double *objective_slack,
                        double work_limit, WorkCounter *work);
