// Sparse Gaussian elimination that finds linearly dependent lines.
//
// The elimination runs on a working copy of part of a matrix (rows and
// columns numbered from 0 by the caller) and does not keep a factor: it
// only finds out which lines (rows or columns) become empty without being
// pivoted.  Such a line is a linear combination of pivoted lines: a
// dependent equality row, a dependent free column, or a candidate column
// that a start basis leaves out.  A vector carried on one side (right-hand
// sides of rows, or objective coefficients of columns) goes through the
// same row or column operations, so that the caller can tell afterwards
// whether a dependent line is consistent.
//
// The pivots are chosen by the Markowitz count with threshold pivoting:
// column and row singletons first, then the line of smallest count found
// through count buckets.  Entries are deleted lazily (marked with column
// -1 and unlinked when their chain is next visited) and come from a pool
// that recycles them, so that a pivot costs time in proportion to the
// entries it touches.  All work is charged to a WorkCounter, so that the
// path of a run does not depend on the clock.
//
// Use: elim_work_init, elim_add_entry for every entry (each position at
// most once; a repeated position is summed), elim_work_start, elim_run,
// then read the line states; elim_work_free releases everything on every
// path.  Line states after the run: count -1 pivoted, 0 empty (empty from
// the start, dropped as numerically empty, set aside, or reduced to
// nothing: dependent), >= 1 still active when the elimination stopped.
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct Env;

// One entry of the working matrix (the layout of the presolve linked form's
// nodes).
struct ElimNode {
    double value;
    int32_t row;
    int32_t col;  // -1: the entry is deleted
    ElimNode *next_in_row;
    // Next entry of the column; also the link of the ready and pending lists.
    ElimNode *next_in_col;
};

// Lines of one side grouped by their count: bucket k holds the lines with k
// live entries, as a circular doubly linked list whose two closing links
// (last to first and first to last) are stored as -(index) - 2, so that a
// walk along the next links ends at the last line.
struct ElimBuckets {
    int32_t *head;  // per count (0 .. largest count), -1 for an empty bucket
    int32_t *prev;  // per line
    int32_t *next;  // per line
};

// Which side the carried vector lies on.
enum { ELIM_CARRY_NONE = 0, ELIM_CARRY_ROWS = 1, ELIM_CARRY_COLS = 2 };

// The density rule at which the Markowitz search gives up.
enum {
    // Stop when more than max(100, rows found empty) rows remain and the
    // remainder holds more than 8 R^2 or 0.3 R C entries.
    ELIM_DENSITY_AUTOMATIC = 0,
    // Stop beyond 0.3 R C entries and leave the remainder to a dense
    // completion by the caller.
    ELIM_DENSITY_PLAIN = 1,
};

// How an elimination ended.  In every case but ELIM_END_GIVEN_UP what was
// found stands: pivoted lines have count -1, dependent ones count 0.
enum {
    ELIM_END_DONE = 0,      // no row or no column left
    ELIM_END_STOPPED = 1,   // the Timer, a check, the first-remainder hook, the automatic density rule
    ELIM_END_DENSE = 2,     // the plain density rule: the remainder is left for a dense completion
    ELIM_END_NO_PIVOT = 3,  // lines remain, but the search finds neither a pivot nor a line to drop
    ELIM_END_GIVEN_UP = 4,  // the fill limit of a pivot or the node limit: the caller changes nothing
};

// Bits of the per-line flag word.
enum : int32_t {
    ELIM_FLAG_ROW_DIRTY = 1,  // the chain of row i holds deleted entries
    ELIM_FLAG_COL_DIRTY = 2,  // the chain of column i holds deleted entries
};

struct ElimSettings {
    double pivot_threshold;  // u: a candidate needs |a| > u * (largest magnitude of its line); 0 <= u < 1
    double small_tol;        // s: a line whose entries are all below it may be dropped
    // With relative_small the small-line tolerance, the tiny-entry test of
    // the keep marker and, on a side that may be dropped, the drop tolerance
    // of a cancelled entry are taken relative to each line's scale (the
    // largest magnitude of its entries when the elimination started), so
    // that lines scaled down as a whole are eliminated as they are
    // unscaled; a line whose entries all start below the small-line
    // tolerance keeps the absolute tests.  Without it all are absolute.
    int32_t relative_small;
    double drop_tol;         // z: entries below it are not created, and removed on cancellation
    int32_t drop_rows;       // rows may be dropped as numerically empty
    int32_t drop_cols;       // columns may be dropped as numerically empty
    // Carried value given to a dropped or set-aside line of the carried side
    // (a dropped line only when its largest entry exceeds 1e-10), so that the
    // caller keeps it whatever its own value.
    double keep_marker;
    int64_t fill_limit;  // most entries (n_r - 1)(n_c - 1) that one pivot may touch
    int64_t node_limit;  // most entry nodes allocated in all (the initial entries included)
    int32_t density_rule;  // ELIM_DENSITY_...
    // Set aside every row of a column of more than 3000 entries when more
    // than 3000 rows and columns remain after the first singleton phase.
    int32_t set_aside_dense_cols;
    // The elimination stops when the Timer's limit is reached; may be null
    // (a Timer needs the WorkCounter it runs on).
    Timer *timer;
};

struct ElimWork;

// What a caller adds to the loop.  Every member may be null (check_every 0).
struct ElimHooks {
    void *context;
    // The caller's periodic check, at the top of the first iteration and of
    // every check_every-th one after it: returns 0 or a code that the
    // elimination returns at once; *stop = 1 ends the elimination (its
    // findings stand).
    int32_t check_every;
    int (*check)(void *context, ElimWork *work, int *stop);
    // Once, after the first singleton phase, when rows and columns remain:
    // the caller may take the remainder over (and then sets *stop = 1).
    int (*first_remainder)(void *context, ElimWork *work, int *stop);
    // After every pivot of the Markowitz search, with the counts of its row
    // and column; the caller may change the settings (the threshold, say).
    void (*after_pivot)(void *context, ElimWork *work, int32_t n_r, int32_t n_c,
                        ElimSettings *settings);
};

// The workspace of one elimination.  Arrays are the workspace's own unless
// the caller lends the flag and scatter scratch at elim_work_init.
struct ElimWork {
    Env *env;
    int32_t nrows;
    int32_t ncols;
    // Per line: live entries (>= 1 active, 0 empty, -1 pivoted) and the head
    // of its chain.
    int32_t *row_count;
    int32_t *col_count;
    ElimNode **row_head;
    ElimNode **col_head;
    // One word per index: ELIM_FLAG_... bits (max(nrows, ncols) entries).
    int32_t *flags;
    // Node pointers by row or by column index, all null between uses.
    ElimNode **scatter;
    int32_t owns_flags;
    int32_t owns_scatter;
    ElimBuckets row_buckets;  // counts 1 .. ncols
    ElimBuckets col_buckets;  // counts 1 .. nrows
    // Per line the largest magnitude of its entries after elim_work_start
    // (the line's scale; 1 for an empty line).
    double *row_scale;
    double *col_scale;
    // The carried vector: per row or per column (null for ELIM_CARRY_NONE),
    // zero after elim_work_init; the caller sets it before elim_run.
    int32_t carried_side;
    double *carried;
    // Counters.
    int32_t pivots;
    int32_t empty_rows;  // rows with count 0
    int32_t empty_cols;
    int64_t remaining;   // live entries
    int64_t iterations;  // iterations of the main loop begun
    // The node pool: chunk 0 holds the caller's entries, the later chunks
    // the nodes that fill takes.  A node is in use, deleted (still in at
    // most two chains), pending (released while a row chain may still hold
    // it) or ready (no chain refers to it).
    ElimNode **chunks;
    int32_t chunk_count;
    int32_t chunk_capacity;
    int64_t entries_capacity;  // nodes of chunk 0
    int64_t entries_used;
    ElimNode *ready;
    int64_t ready_len;
    ElimNode *pending;
    int64_t pending_len;
    int64_t nodes_allocated;
    int64_t first_chunk;  // nodes of the first pool chunk (also the least later one)
    int32_t started;
};

// Prepares an empty working matrix of nrows x ncols with room for `entries`
// entries and a carried vector on `carried_side` (ELIM_CARRY_...).
// flag_scratch (max(nrows, ncols) ints, cleared here) and scatter_scratch
// (as many pointers, all null) may be lent by the caller; null makes the
// workspace allocate its own.  0, 10001, or 10003 on a negative size or an
// unknown side.  The workspace is valid for elim_work_free on every result.
int elim_work_init(Env *env, ElimWork *work, int32_t nrows, int32_t ncols, int64_t entries,
                   int32_t carried_side, int32_t *flag_scratch, ElimNode **scatter_scratch);

// Adds a_{row,col} = value.  Entries of value 0 carry nothing and are left
// out.  A row's chain keeps the order in which its entries are added, and
// so does a column's.  0, 10006 for an index out of range, 10003 when the
// room given to elim_work_init is used up or after elim_work_start.
int elim_add_entry(ElimWork *work, int32_t row, int32_t col, double value);

// Ends the building: sums entries added twice at one position, records
// each line's scale, fills the count buckets and allocates the first pool
// chunk.  0 or 10001.
int elim_work_start(ElimWork *work);

// Runs the elimination (settings may be changed by the after_pivot hook);
// *end receives ELIM_END_....  Returns 0, 10001, 10003 for settings out of
// range, a Timer without a counter or a workspace not started, or the
// non-zero code of a hook.
int elim_run(ElimWork *work, ElimSettings *settings, const ElimHooks *hooks, WorkCounter *counter,
             int *end);

// Frees what the workspace holds (never the lent scratch, whose scatter
// entries are null again); the workspace is left empty.
void elim_work_free(ElimWork *work);

// Removes every live entry of column `col` from the row side: each row
// loses one count and moves to the end of the bucket of its new count (at 0
// it is counted in *empty_rows) and is flagged ELIM_FLAG_ROW_DIRTY; every
// node of the chain, live or already deleted, is marked deleted and pushed
// on the pending list.  The caller empties the column's chain.
void elim_detach_col(int32_t *row_count, ElimNode **pending, int64_t *pending_len,
                     ElimNode *const *col_head, int32_t *flags, ElimBuckets *row_buckets,
                     int32_t *empty_rows, int32_t col);

// The same for row `row` on the column side; its entries are marked deleted
// (ELIM_FLAG_COL_DIRTY on each column) but not released, since their
// column chains still hold them.  The caller empties the row's chain.
void elim_detach_row(int32_t *col_count, ElimNode *const *row_head, int32_t *flags,
                     ElimBuckets *col_buckets, int32_t *empty_cols, int32_t row);
