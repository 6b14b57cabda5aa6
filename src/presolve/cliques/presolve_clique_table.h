// The presolve clique table: the conflict graph of binary literals that
// presolve carries along.  An entry says that two literals are never true
// at the same time.  Literal code j stands for x_j = 1 and ~j for x_j = 0;
// every column has two literal slots, 2j for code j and 2j + 1 for ~j.
//
// New pairs are appended to a pending list; presolve_clique_merge folds
// them into per-slot adjacency lists (both directions), drops entries of
// removed and marked columns and removes duplicates.  The table has a size
// budget tied to the model's size; once reached, new pairs are refused.
// Stored entries may still name columns removed since the last sweep:
// readers skip entries whose column has a negative col_len.
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct Env;
struct PresolveModel;

struct PresolveCliqueTable {
    int32_t n_indexed;          // columns covered by the index; 0 without one
    int32_t removed_at_sweep;   // counts.cols_removed at the last full clean-up sweep
    int64_t *starts;            // 2 n_indexed + 1: list of slot s is entries[starts[s], starts[s+1])
    int32_t *entries;           // literal codes
    int64_t n_pending;
    uint64_t pending_cap;
    int32_t *pending_a;         // the smaller code of each pending pair
    int32_t *pending_b;         // the larger one
    int32_t n_marks;
    uint8_t *marks;             // per column, 1: drop every entry naming it at the next merge
};

// The column of a literal code.
inline int32_t clique_lit_col(int32_t code) { return code ^ (code >> 31); }

// Creates an empty table (*table null on entry).  0 or 10001.
int presolve_clique_table_create(Env *env, PresolveCliqueTable **table);
// Frees the table and its arrays and clears the handle (null is ignored).
void presolve_clique_table_free(Env *env, PresolveCliqueTable **table);

// 1 when stored + pending entries exceed the budget, else 0.
int presolve_clique_table_full(Env *env, const PresolveModel *pm, const PresolveCliqueTable *table);
// Appends the pair (a, b) to the pending list unless the table is full
// (then *full = 1, nothing stored) or `forced` is set.  0, 10001, or
// 10006 for a code whose column is not one of the model's.
int presolve_clique_add_pair(Env *env, const PresolveModel *pm, PresolveCliqueTable *table,
                             int32_t a, int32_t b, int forced, int *full, WorkCounter *counter);
// Marks a column whose entries have become invalid.  0, 10001, or 10006
// for a column out of range.
int presolve_clique_mark_col(Env *env, const PresolveModel *pm, PresolveCliqueTable *table,
                             int32_t col);
// Makes the marks cover at least n columns (they never shrink, so that
// no mark is lost).  0 or 10001.
int presolve_clique_reserve_marks(Env *env, int32_t n, PresolveCliqueTable *table);
// Folds the pending pairs in and sweeps; *added (may be null) receives the
// net new entries.  sweep_mode is 0 for every caller (10003 otherwise).
// 0 or 10001; the index is consistent after a failure, the pairs not yet
// inserted stay pending, and the marks are consumed only on success.
int presolve_clique_merge(Env *env, const PresolveModel *pm, PresolveCliqueTable *table,
                          int sweep_mode, int64_t *added, WorkCounter *counter);
// Merges when more than 10000 pairs are pending.  0 or 10001.
int presolve_clique_flush(Env *env, const PresolveModel *pm, PresolveCliqueTable *table,
                          WorkCounter *counter);
