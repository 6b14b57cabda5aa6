// The change tracker of a PresolveModel: which rows and columns changed
// since the passes last looked at them.
//
// The tracker holds three sets of pending lists, so that passes of
// different rhythm each see what changed since they last looked.  Set 0
// (PRESOLVE_SET_ALL) lists every row and column; a reset drops the removed
// ones.  Sets 1 (PRESOLVE_SET_OUTER) and 2 (PRESOLVE_SET_INNER) list what
// was marked during the round before their last reset: the presolve loops
// reset set 2 at the start of each inner round, set 1 before the passes of
// each outer (middle) round.  The first reset of a set only arms it, so
// that the first round at every level sees everything (a new tracker lists
// all rows and columns in every set).  While a set is armed, what is
// marked goes behind the part its passes see and becomes visible at the
// next reset.  Reading and resetting apply to the current set only; a pass
// never changes the current set.
//
// A take operation gives a pass the live pending rows (columns) of the
// current set, widened to their neighbours in the row-column graph while
// few are pending, and all live ones otherwise; its result is cached until
// the set is reset.  Returned arrays belong to the tracker and stay valid
// until it is reset, grown or freed.
//
// The flag byte of each row and column also carries two bits of the
// aggregator: a prune bit (the row or column holds deleted nodes that
// presolve_compact_lists unlinks) and a change bit (changed in the
// aggregator's current sweep).
//
// Every array is sized by the capacity, so that rows and columns added
// within it never need more room.  Marking is constant time and never
// allocates; only creation and growth do.  One thread works on a tracker.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Number of pending-list sets, and their names.
constexpr int32_t PRESOLVE_WORKLIST_SETS = 3;
enum : int {
    PRESOLVE_SET_ALL = 0,
    PRESOLVE_SET_OUTER = 1,
    PRESOLVE_SET_INNER = 2,
};

// Bits of the flag bytes.
enum : uint8_t {
    WL_LISTED_OUTER = 0x01,  // in set 1's visible part
    WL_MARKED_OUTER = 0x02,  // marked in set 1 during its armed round
    WL_LISTED_INNER = 0x04,
    WL_MARKED_INNER = 0x08,
    WL_PRUNE = 0x10,        // holds deleted nodes to unlink
    WL_AGG_CHANGED = 0x20,  // changed by the aggregator in its sweep
    WL_COLLECTED = 0x40,    // scratch of the take operations, clear between calls
};

// A cached take result: count -1 when not computed since the last reset.
struct WorklistCache {
    int32_t n;
    int32_t *list;  // capacity entries (sets 1 and 2 only)
};

struct PresolveWorklist {
    int32_t nrows;  // rows tracked (the PresolveModel's num_rows)
    int32_t ncols;
    int32_t row_capacity;  // entries of every row array below
    int32_t col_capacity;
    int32_t current_set;  // 0, 1 or 2
    uint8_t *row_marks;
    uint8_t *col_marks;
    // Per set: the visible part (count) and the whole list (total,
    // including what was marked during the armed round).
    int32_t row_count[PRESOLVE_WORKLIST_SETS];
    int32_t row_total[PRESOLVE_WORKLIST_SETS];
    int32_t *row_list[PRESOLVE_WORKLIST_SETS];
    int32_t col_count[PRESOLVE_WORKLIST_SETS];
    int32_t col_total[PRESOLVE_WORKLIST_SETS];
    int32_t *col_list[PRESOLVE_WORKLIST_SETS];
    int32_t armed[PRESOLVE_WORKLIST_SETS];
    WorklistCache taken_rows[PRESOLVE_WORKLIST_SETS];
    WorklistCache taken_cols[PRESOLVE_WORKLIST_SETS];
    WorklistCache taken_rows_2hop[PRESOLVE_WORKLIST_SETS];
    WorklistCache taken_cols_2hop[PRESOLVE_WORKLIST_SETS];
    WorklistCache taken_rows_3hop[PRESOLVE_WORKLIST_SETS];
    WorklistCache taken_cols_3hop[PRESOLVE_WORKLIST_SETS];
};

// Builds the tracker for the model's rows and columns, sized by the
// model's capacities (every row and column listed in every set, set 0
// current) and stores it in pm->worklist; 0 or 10001 (pm->worklist null).
int presolve_worklist_create(Env *env, PresolveModel *pm);
// Frees the tracker and nulls the pointer; null accepted.
void presolve_worklist_free(PresolveWorklist **handle, Env *env);
// Tracks n more rows (columns), appended to the model: they join set 0 at
// once and are marked.  The capacity doubles or grows to the need.  n <= 0
// changes nothing.  0 or 10001 (counts unchanged).
int presolve_worklist_add_rows(PresolveWorklist *wl, Env *env, int32_t n);
int presolve_worklist_add_cols(PresolveWorklist *wl, Env *env, int32_t n);

// The current set; another value than 0, 1 or 2 leaves it as it is.
int presolve_worklist_current_set(const PresolveWorklist *wl);
void presolve_worklist_set_current(PresolveWorklist *wl, int set);

// Marks a row (column) changed: it is queued in sets 1 and 2.
void presolve_mark_row(PresolveWorklist *wl, int32_t row);
void presolve_mark_col(PresolveWorklist *wl, int32_t column);
void presolve_mark_rows(PresolveWorklist *wl, int32_t n, const int32_t *rows);
void presolve_mark_cols(PresolveWorklist *wl, int32_t n, const int32_t *cols);
// Marks every column of the row's live entries (every row of the
// column's), from the array form while it is current, else from the
// linked form.
void presolve_mark_row_cols(PresolveWorklist *wl, const PresolveModel *pm, int32_t row);
void presolve_mark_col_rows(PresolveWorklist *wl, const PresolveModel *pm, int32_t column);

// The current set's visible list (count) or whole list (total), unfiltered:
// readers skip removed rows and columns.
void presolve_pending_rows(PresolveWorklist *wl, int32_t *count, int32_t **list);
void presolve_pending_cols(PresolveWorklist *wl, int32_t *count, int32_t **list);
void presolve_pending_rows_all(PresolveWorklist *wl, int32_t *count, int32_t **list);
void presolve_pending_cols_all(PresolveWorklist *wl, int32_t *count, int32_t **list);

// The live pending rows of the current set followed by the rows of its
// pending columns, or every live row when too many are pending; with set 0
// current its list as it stands.  The column twin likewise; the 2hop and
// 3hop versions widen by two and three steps.
void presolve_take_pending_rows(PresolveWorklist *wl, const PresolveModel *pm, int32_t *count,
                                int32_t **list);
void presolve_take_pending_cols(PresolveWorklist *wl, const PresolveModel *pm, int32_t *count,
                                int32_t **list);
void presolve_take_pending_rows_2hop(PresolveWorklist *wl, const PresolveModel *pm,
                                     int32_t *count, int32_t **list);
void presolve_take_pending_cols_2hop(PresolveWorklist *wl, const PresolveModel *pm,
                                     int32_t *count, int32_t **list);
void presolve_take_pending_rows_3hop(PresolveWorklist *wl, const PresolveModel *pm,
                                     int32_t *count, int32_t **list);
void presolve_take_pending_cols_3hop(PresolveWorklist *wl, const PresolveModel *pm,
                                     int32_t *count, int32_t **list);

// Starts a new round of the current set (see the top of this file).
void presolve_reset_pending(PresolveWorklist *wl, const PresolveModel *pm);

// The aggregator's bits (linked form).  touch_pending sets the change bit
// on every visible pending row and column of the current set, untouch
// clears it; touch_row/touch_col mark and set the prune and change bits;
// touch_row_cols and touch_col_rows do so for the live neighbours.
void presolve_touch_pending(PresolveWorklist *wl, const PresolveModel *pm);
void presolve_untouch_pending(PresolveWorklist *wl, const PresolveModel *pm);
void presolve_touch_row(PresolveWorklist *wl, int32_t row);
void presolve_touch_col(PresolveWorklist *wl, int32_t column);
void presolve_touch_row_cols(PresolveWorklist *wl, const PresolveModel *pm, int32_t row);
void presolve_touch_col_rows(PresolveWorklist *wl, const PresolveModel *pm, int32_t column);
// Into cols (room for ncols entries): the visible pending columns with the
// change bit, then the columns of the visible pending rows with it (the
// bits cleared), live ones only; their number in *count.
void presolve_take_changed_cols(PresolveWorklist *wl, const PresolveModel *pm, int32_t *count,
                                int32_t *cols);
// Returns the deferred nodes to the free list, then unlinks the deleted
// nodes of every listed column and row with the prune bit (clearing it).
// The caller has flagged every row that holds a deleted node of a flagged
// column.
void presolve_compact_lists(PresolveWorklist *wl, PresolveModel *pm);
int presolve_row_needs_prune(const PresolveWorklist *wl, int32_t row);
int presolve_col_needs_prune(const PresolveWorklist *wl, int32_t column);
int presolve_row_agg_changed(const PresolveWorklist *wl, int32_t row);
int presolve_col_agg_changed(const PresolveWorklist *wl, int32_t column);
