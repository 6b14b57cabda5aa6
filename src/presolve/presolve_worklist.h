// The change tracker of a PresolveModel: which rows and columns changed
// since the passes last looked at them.
//
// The tracker holds three sets of pending lists, so that passes of
// different rhythm each see what changed since they last looked: the LP
// presolve loop reads set 2 in its inner rounds, set 1 in its outer rounds
// and set 0 around them.  Marking a row or column queues it in every set
// (once per set, until that set is reset); the pending lists are read and
// reset in the current set only.  The sizes grow with the working model.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Number of pending-list sets.
constexpr int32_t PRESOLVE_WORKLIST_SETS = 3;

// One set of pending lists: the rows and columns marked since the set was
// last reset, in the order they were first marked.
struct PresolveWorklistSet {
    uint8_t *row_changed;  // 1 when the row is queued; zero for new rows
    uint8_t *col_changed;
    int32_t num_pending_rows;
    int32_t num_pending_cols;
    int32_t *pending_rows;  // row_capacity entries
    int32_t *pending_cols;  // col_capacity entries
};

struct PresolveWorklist {
    int32_t num_rows;
    int32_t num_cols;
    int32_t row_capacity;
    int32_t col_capacity;
    int32_t current;  // the set that is read and reset: 0, 1 or 2
    PresolveWorklistSet sets[PRESOLVE_WORKLIST_SETS];
};

// Builds the tracker for the model's current rows and columns (nothing
// marked, set 0 current) and stores it in pm->worklist; 0 or 10001
// (pm->worklist null).
int presolve_worklist_create(Env *env, PresolveModel *pm);
// Frees the tracker and nulls the pointer; null accepted.
void presolve_worklist_free(PresolveWorklist **handle, Env *env);
// Room for n more rows (columns), unmarked; the capacity doubles or grows
// to the need.  n <= 0 changes nothing.  0 or 10001 (sizes unchanged).
int presolve_worklist_add_rows(PresolveWorklist *wl, Env *env, int32_t n);
int presolve_worklist_add_cols(PresolveWorklist *wl, Env *env, int32_t n);

// The current set (0, 1 or 2), and the choice of it; another value leaves
// the current set as it is.
int presolve_worklist_get_set(const PresolveWorklist *wl);
void presolve_worklist_select_set(PresolveWorklist *wl, int set);

// Marks a column (row) changed and queues it in the pending lists of every
// set.
void presolve_mark_col(PresolveWorklist *wl, int32_t column);
void presolve_mark_row(PresolveWorklist *wl, int32_t row);
// Marks every column of the row's live entries (every row of the column's
// live entries) changed; from the array form while the matrix lives there
// (array_mode), else from the linked form.
void presolve_mark_row_cols(PresolveWorklist *wl, const PresolveModel *pm, int32_t row);
void presolve_mark_col_rows(PresolveWorklist *wl, const PresolveModel *pm, int32_t column);
// The pending column (row) list of the current set and its length.
void presolve_pending_cols(PresolveWorklist *wl, int32_t *count, int32_t **list);
void presolve_pending_rows(PresolveWorklist *wl, int32_t *count, int32_t **list);
// The pending rows of the current set for a pass: removed rows are dropped
// from the list, and when few are pending (columns below a fifth of the
// columns, rows below a quarter of the rows) the live rows of the pending
// columns are added (from the array form in array_mode).
void presolve_take_pending_rows(PresolveWorklist *wl, const PresolveModel *pm, int32_t *count,
                                int32_t **list);
// Empties the pending lists of the current set and clears its marks.
void presolve_reset_pending(PresolveWorklist *wl, const PresolveModel *pm);
