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
//
// Normal form: a cut that went through pool_cut_normalize has its entries
// sorted by column and unit Euclidean norm (unless it became empty), with
// scale holding the product of the factors divided out so far;
// pool_cut_apply_scale multiplies it back.
#pragma once

#include <cstdint>

#include "mip/cutpool/cut_offer.h"
#include "mip/cutpool/cut_types.h"
#include "runtime/env_array.h"

struct Env;
struct HashTable;
struct MipSearch;
struct WorkCounter;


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
    // Where the cut holds: -1 in the whole tree of the search, otherwise
    // only in the subtree of the node with this number (the cut was
    // derived from that node's bounds or from rows valid only there).
    double valid_node = -1.0;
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
// col_coef.  col_begin has exactly columns + 1 entries.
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

// A new cut of the offer's len entries whose coefficients and right-hand
// side are the offer's times scale (the scale field stays 1), with the
// offer's sense, type, rank, readd and lazy flags (its direct and
// lazy_level are not read), entries sorted by column, lp_row -1 and every
// other field at its initial value.  Charges 2 len work units.  0, 10001,
// 10002 for missing arrays or 10003 for a negative length; *out is null on
// failure and nothing stays allocated.
int pool_cut_create(MipSearch *search, const CutOffer *offer, double scale, PoolCut **out,
                    WorkCounter *work);
// Brings the cut to normal form.  int_class becomes 'I' when vtype (per
// column, null for none) is given, the right-hand side and every
// coefficient times scale are integral within 1e-13 and no column is
// continuous, else 'C'.  A cut of norm at most 1e-6 is emptied (len 0,
// rhs 0, scale 1).
void pool_cut_normalize(PoolCut *cut, const char *vtype);
// Multiplies the coefficients and right-hand side by scale and sets scale
// to 1: the cut as it was added.
void pool_cut_apply_scale(PoolCut *cut);
// A new cut with every field of cut and copies of its arrays.  0 or
// 10001 (*out null).
int pool_cut_copy(Env *env, const PoolCut *cut, PoolCut **out);
// Frees the cut with its arrays and clears the pointer; a null pointer or
// a pointer to null is ignored.
void pool_cut_free(Env *env, PoolCut **cut);

// By how much point violates the cut as stored: activity minus
// right-hand side for '<', right-hand side minus activity for '>', their
// distance for '='; negative when satisfied with room.
double pool_cut_violation(const PoolCut *cut, const double *point);

// A pool with every field zero or null, for a pool whose cuts are gone.
void cut_pool_init(CutPool *pool);
// Frees every cut of the pool and both indexes; count, nonzeros and
// first_unmerged become 0, the capacity and the pointer array are kept.
void cut_pool_clear(Env *env, CutPool *pool);
// Frees the pointer array and both indexes, not the cuts (a pool that only
// refers to cuts of other pools); the pool is left empty.
void cut_pool_free_arrays(Env *env, CutPool *pool);
// Frees the column index and the hash index; indexed_count becomes 0.
void cut_pool_drop_index(Env *env, CutPool *pool);

// Appends the cut.  With check set, a cut that is neither lazy nor of type
// CUT_MODEL_LAZY nor direct is first normalised (int_class 'C') and looked
// up by cut_pool_find_duplicate: a duplicate sets *dup, is not added and
// stays the caller's (when it carries readd and the stored copy is not in
// the LP, the copy gets readd).  Otherwise the pool owns the cut.  The
// pointer array grows to 11 slots, then to 2 capacity + 1.  0 or 10001
// (the pool unchanged, the cut still the caller's).
int cut_pool_add(Env *env, CutPool *pool, PoolCut *cut, int check, int *dup);
// pool_cut_create, pool_cut_normalize with the search's column types and
// cut_pool_add without check; the new cut is freed on failure.
int cut_pool_add_new(MipSearch *search, const CutOffer *offer, double scale, CutPool *pool,
                     WorkCounter *work);

// The duplicate test of a normalised cut against the pool (null: only the
// test of an empty cut).  An empty cut counts as a duplicate when it is
// trivially satisfied (0 = rhs with |rhs| below 1e-5, 0 <= rhs or 0 >=
// rhs within 1e-5).  Otherwise a stored cut is a duplicate when it has the
// same sense and length, the same columns, and coefficients and
// right-hand side within 1e-10.  The indexed cuts are searched through the
// column of the cut with the fewest index entries, the later ones through
// the hash index, made here when missing.  *pos (may be null) is the
// duplicate's position, -1 when there is none or the cut is empty.  0 or
// 10001.
int cut_pool_find_duplicate(Env *env, CutPool *pool, const PoolCut *cut, int *found,
                            int32_t *pos);
// Rebuilds the column index over all cuts for ncols columns and frees the
// hash index; index_version is raised also when the rebuild fails, which
// leaves no column index.  0, 10001, or 10003 for a cut with a column
// outside [0, ncols).
int cut_pool_index_columns(Env *env, CutPool *pool, int32_t ncols);
// cut_pool_index_columns over the columns of the search's model (an empty
// pool only drops its indexes).  For the search's active pool also
// extends the search's row senses and working column types to the model's
// rows and columns plus the active cuts, with each cut's sense and type 'C'
// for its slack.  0, 10001 or 10003.
int cut_pool_cleanup(MipSearch *search, CutPool *pool);
// Removes every cut with an entry for a column at or beyond ncols_kept or
// equal to col, keeping the order of the others.  With is_active the pool
// only refers to its cuts: removed ones are unlinked with lp_row -1 and the
// kept ones get their new positions as lp_row; otherwise removed cuts are
// freed.  first_unmerged follows the cut it pointed at.  Removing any cut
// drops both indexes.
void cut_pool_drop_columns(Env *env, CutPool *pool, int32_t ncols_kept, int32_t col,
                           int is_active);

// 1 when some cut (with skip_in_lp, only cuts not in the LP) is violated at
// x by more than tol in its stored scaling, else 0.
int cut_pool_any_violated(const CutPool *pool, int skip_in_lp, const double *x, double tol);
// 1 as soon as a cut of the search's stored pool cannot be satisfied within
// the bounds [lb, ub]: its minimum activity exceeds the right-hand side of
// a '<' or '=' cut, or its maximum activity falls below that of a '>' or
// '=' cut, by more than 1e-6; else 0 (also without a cut manager).
int cut_pool_min_activity_violated(MipSearch *search, const double *lb, const double *ub,
                                   WorkCounter *work);
