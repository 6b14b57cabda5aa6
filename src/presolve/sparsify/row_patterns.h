// Repeated row blocks replaced by new columns.
//
// A pattern is the block of a long row's entries of one sign and one
// column kind (continuous, general integer, the others), at least 20 of
// them, scaled so that its smallest magnitude is 1: the row's block is
// s sum u_k x_k.  A pattern met in enough rows that pays off gets a new
// continuous column y and a new equality row  sum X u_k x_k - y = 0; in
// every row holding the pattern its entries give way to the single entry
// s / X on y.  The member columns stay in the model, so the rows stay
// equivalent and no reduction record is written; the new column's value is
// dropped when a point is mapped back.  Rows left with one entry become
// bounds, equality rows left with two entries go to the equation
// aggregator.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct HashTable;
struct PresolveModel;
struct Timer;

// The patterns found in one call: the members of pattern p are
// member_col/member_val[start[p] .. start[p + 1] - 1] in increasing column
// order; an occurrence is a row with the pattern and its scale.  The probe
// is the block being looked up (hash index -1).
struct RowPatternStore {
    HashTable *table;
    int32_t count;
    EnvArray<int32_t> start;
    EnvArray<int32_t> member_col;
    EnvArray<double> member_val;
    int32_t num_occ;
    EnvArray<int32_t> occ_pattern;
    EnvArray<double> occ_scale;
    EnvArray<int32_t> occ_row;
    int32_t probe_len;
    EnvArray<int32_t> probe_col;
    EnvArray<double> probe_val;
};

// The hash of pattern index (-1: the probe) and the equality of a stored
// pattern with another pattern or the probe (0 when equal: the same columns
// in the same order, values within 1e-10).  The hash rounds the values to
// 1e-6, so that equal patterns meet in one bucket.
int32_t presolve_row_pattern_hash(void *store, int32_t index, const void *probe);
int32_t presolve_row_pattern_equal(void *store, int32_t stored, int32_t probe,
                                   const void *probe_data);

// Frees the store with its table and nulls the handle; null accepted.
void presolve_free_row_patterns(Env *env, RowPatternStore **handle);

// The pass, over the pending rows of the current list set and their
// neighbours.  timer (may be null) is the pass's own timer, running while
// the pass runs.  0; 10001 (columns and rows reserved before stay, empty
// or complete, every row still equivalent); 3 when the aggregator or the
// singleton rows prove the model infeasible; the code of a called routine.
int presolve_extract_row_patterns(Env *env, PresolveModel *pm, Timer *timer);
