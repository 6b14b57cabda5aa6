// The stored inequalities of a MIP search.  A PoolCut is one inequality
// sum val[k] x[ind[k]] (sense) rhs; a CutPool is a growable list of them
// with two optional search aids, a column index over its cuts and a hash
// index for the duplicate test.  The cut manager of a search holds four
// pools; node buffers and some separators hold pools of their own.
//
// A cut and its two arrays belong to exactly one owning pool; the manager's
// active pool only refers to cuts owned by the other pools and never frees
// them, which is why a pool frees its cuts only when told to
// (cut_pool_clear), never when its own arrays go.
#pragma once

#include <cstdint>

#include "runtime/env_array.h"

struct Env;
struct HashTable;

struct PoolCut {
    // The row: len entries (0 allowed), sorted by column once the cut is
    // normalised, and stored divided by scale (1: not rescaled).
    EnvArray<int32_t> ind;
    EnvArray<double> val;
    int32_t len = 0;
    char sense = 0;  // '<', '=' or '>'
    // 'I' when the row times scale has integral coefficients and
    // right-hand side over non-continuous columns only, else 'C'.
    char int_class = 'C';
    double rhs = 0.0;
    double scale = 1.0;
    // A lower bound on the objective of every solution in which the cut's
    // slack is positive.
    double init_value = -1e100;
    int32_t lp_row = -1;  // position among the LP's active cuts; -1 not in the LP
    int32_t type = 0;     // a CUT_ constant
    int32_t rank = 0;
    int32_t readd = 0;   // offered again while stored: enters the LP at the next activation
    int32_t direct = 0;  // added without strengthening, never hashed for duplicates
    int32_t lazy = 0;    // every accepted solution must satisfy it
    int32_t lazy_level = 0;    // of a model-lazy cut: the row's Lazy value, -1 once moved
    int32_t select_count = 0;  // activations that found it violated; drives trimming
};

// The cuts of a pool in insertion order.
struct CutPoolList {
    int32_t count = 0;
    // Cut slots; the pointer array has capacity + 1 slots, the spare one
    // holding a probe cut during the duplicate test.
    int32_t capacity = 0;
    int64_t nonzeros = 0;  // sum of the cuts' len
    // The first cut that later moves consider: in the lazy pool the first
    // not yet offered to the LP, in the stored pool the first the
    // activation looks at; kept at most count.
    int32_t first_unmerged = 0;
    // Raised each time the pool is compacted and its cuts renumbered, so
    // that a record lined up with the pool's positions can tell it is
    // stale.
    int32_t compactions = 0;
    EnvArray<PoolCut *> cuts;
};

// The search aids: a column index over the first indexed_count cuts and a
// hash index over the positions beyond them.  For column j, col_cut from
// col_begin[j] up to col_begin[j + 1] lists, in ascending position, every
// indexed cut with an entry for j, with that entry's coefficient in
// col_coef.
struct CutPoolIndex {
    int32_t index_version = 0;  // raised by every rebuild of the column index
    int32_t indexed_count = 0;  // 0: no column index
    EnvArray<int64_t> col_begin;  // columns + 1
    EnvArray<int32_t> col_cut;
    EnvArray<double> col_coef;
    HashTable *dup_hash = nullptr;  // null until first needed
};

struct CutPool {
    CutPoolList list;
    CutPoolIndex index;
};

// Frees the cut with its arrays and clears the pointer; a null pointer or
// a pointer to null is ignored.
void pool_cut_free(Env *env, PoolCut **cut);

// By how much point violates the cut as stored: activity minus
// right-hand side for '<', right-hand side minus activity for '>', their
// distance for '='; negative when satisfied with room.
double pool_cut_violation(const PoolCut *cut, const double *point);

// A pool with every field zero or null, for a pool whose cuts are gone.
void cut_pool_init(CutPool *pool);
// Frees every cut of the pool and both indexes; count and nonzeros become
// 0, the capacity and the pointer array are kept.
void cut_pool_clear(Env *env, CutPool *pool);
// Frees the pointer array and both indexes, not the cuts (a pool that only
// refers to cuts of other pools); the pool is left empty.
void cut_pool_free_arrays(Env *env, CutPool *pool);
// Frees the column index and the hash index; indexed_count becomes 0.
void cut_pool_drop_index(Env *env, CutPool *pool);
