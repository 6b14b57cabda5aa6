// The depth-first enumeration of set-partitioning models (every row asks
// that exactly one of its binary columns be 1; source 45).  It takes the
// uncovered row with the fewest unassigned columns, sets one of them to 1
// (every other unassigned column of that column's rows goes to 0), and
// backtracks when a row is left with no unassigned column.  The state stays
// with the worker between calls, so each call goes on where the last one
// stopped.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct WorkCounter;

// Where the enumeration is.
struct SetPartitionStack {
    EnvArray<int32_t> columns;  // assigned columns in assignment order (n)
    int32_t top = 0;
    int32_t base = 0;           // the top after the fixings made at creation
};

struct SetPartitionState {
    MipSearch *search = nullptr;  // the search it was built for
    int32_t m = 0;
    int32_t n = 0;
    // The search model's column-wise and row-wise matrices, read again at
    // every call.
    const int64_t *col_beg = nullptr;
    const int32_t *col_len = nullptr;
    const int32_t *col_row = nullptr;
    const int64_t *row_beg = nullptr;
    const int64_t *row_end = nullptr;
    const int32_t *row_col = nullptr;
    // Per row: unassigned columns of an uncovered row, -1 for a covered one.
    EnvArray<int32_t> count;
    EnvArray<int8_t> value;  // per column: -1 unassigned, 0 or 1
    SetPartitionStack stack;
    int32_t lower = 0;        // a lower bound on the smallest row count
    int32_t cache_count = 0;  // the cached best count (n + 1 when none)
    int32_t cache_row = -1;   // its row (-1 when none)
    double start = 0.5;       // the worker's start fraction inside a row
    // The bounds the state was built from held no reduction that depends
    // on an incumbent or a cutoff: an exhausted enumeration then proves
    // that no cover exists at all.
    int32_t clean_bounds = 0;
    int32_t exhausted = 0;    // every choice has been tried
};

// One step of the enumeration from the worker's state (made from the
// search domain's bounds at its first call in a search, and kept), within
// work_limit.  A complete cover is submitted; once taken the state is
// freed.  When the enumeration is exhausted the node is closed: as
// infeasible when the state's bounds were clean (at the search's root node
// this settles the search), as cut off otherwise below the root, and left
// alone at the root.  Nothing runs without a worker or on a model that is
// not set partitioning.  *best_out is 1e100 or the objective of the cover
// taken.  0, 10001 or the error of the objective or the submission.
int run_set_partition_search(MipNode *node, MipWorker *worker, double work_limit,
                             double *best_out, WorkCounter *work);

// Assigns column j (unassigned) the value v with the row bookkeeping: at
// 1 every other unassigned column of its rows goes to 0 and its rows are
// covered; at 0 the counts of its uncovered rows drop.
void set_partition_fix(SetPartitionState *state, int32_t j, int32_t v, WorkCounter *work);

// Frees the state and clears the reference; a null state is accepted.
void set_partition_state_free(Env *env, SetPartitionState **state);

// The start fraction of worker k inside a row: (2i + 1) / 2^(d + 1) for
// k = 2^d - 1 + i with 0 <= i < 2^d.
double set_partition_start_fraction(int32_t worker_index);
