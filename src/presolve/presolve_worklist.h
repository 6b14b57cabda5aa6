// The change tracker of a PresolveModel: which rows and columns changed
// since the passes last looked at them.
//
// This holds the sizes, the per-row and per-column change marks that the
// working model's growth keeps in step, and one set of pending lists: a
// row or column is queued once, when it is first marked, and stays marked
// until the lists are reset.  (The further list sets that the presolve
// loops switch between are added with those loops.)
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

struct PresolveWorklist {
    int32_t num_rows;
    int32_t num_cols;
    int32_t row_capacity;
    int32_t col_capacity;
    uint8_t *row_changed;  // 1 when the row changed; zero for new rows
    uint8_t *col_changed;
    // The pending lists: the marked rows and columns in the order they were
    // first marked (row_capacity and col_capacity entries).
    int32_t num_pending_rows;
    int32_t num_pending_cols;
    int32_t *pending_rows;
    int32_t *pending_cols;
};

// Builds the tracker for the model's current rows and columns (nothing
// marked) and stores it in pm->worklist; 0 or 10001 (pm->worklist null).
int presolve_worklist_create(Env *env, PresolveModel *pm);
// Frees the tracker and nulls the pointer; null accepted.
void presolve_worklist_free(PresolveWorklist **handle, Env *env);
// Room for n more rows (columns), unmarked; the capacity doubles or grows
// to the need.  n <= 0 changes nothing.  0 or 10001 (sizes unchanged).
int presolve_worklist_add_rows(PresolveWorklist *wl, Env *env, int32_t n);
int presolve_worklist_add_cols(PresolveWorklist *wl, Env *env, int32_t n);

// Marks a column (row) changed and queues it in the pending lists.
void presolve_mark_col(PresolveWorklist *wl, int32_t column);
void presolve_mark_row(PresolveWorklist *wl, int32_t row);
// Marks every column of the row's live entries (every row of the column's
// live entries) changed.
void presolve_mark_row_cols(PresolveWorklist *wl, const PresolveModel *pm, int32_t row);
void presolve_mark_col_rows(PresolveWorklist *wl, const PresolveModel *pm, int32_t column);
// The pending column (row) list and its length.
void presolve_pending_cols(PresolveWorklist *wl, int32_t *count, int32_t **list);
void presolve_pending_rows(PresolveWorklist *wl, int32_t *count, int32_t **list);
// The pending rows for a pass: removed rows are dropped from the list, and
// when few are pending (columns below a fifth of the columns, rows below a
// quarter of the rows) the rows of the pending columns are added.
void presolve_take_pending_rows(PresolveWorklist *wl, const PresolveModel *pm, int32_t *count,
                                int32_t **list);
// Empties the pending lists and clears their marks.
void presolve_reset_pending(PresolveWorklist *wl, const PresolveModel *pm);
