// The LU factor of a simplex basis: the factor record, its fact space, the
// working arrays and the working state of a factorization, and the factor
// operations (creation, factorization, transposed copies, level data, the
// dense phases, FTRAN and BTRAN).
//
// Everything is a template over the scalar type: `double` for the regular
// build and `long double` for the 80-bit extended build.  The definitions
// live in .cpp files that instantiate both.
//
// Index spaces: a right-hand side of FTRAN is indexed by row; inside the
// factor (after the renumbering done by basis installation) and in the
// results everything is indexed by basis position = elimination step.
//
// Notes for the authors of the dense phases and the solves:
//  * the dense phases are entered through lu_dense_enter with the state of
//    the running factorization (LuState); they make every remaining step
//    and set `dropped`, `dense_first` and `dense_keep` in the state;
//  * the final packing calls lu_dense_pack once after rebuilding
//    `row_step`/`pos_step`: it writes the U rows of the dense steps at the
//    U bottom (`u_next`, column indices as basis positions, like the sparse
//    phases) and their L columns at the top exactly like the sparse phases
//    do (each column's `l_start` = the top before its first entry, row
//    indices as rows, entries at `top`, `top` - 1, ...); the packing then
//    moves and renumbers sparse and dense entries together.
#pragma once

#include <cstdint>

struct Env;
struct SimplexWork;
struct WorkCounter;

// A simplex work vector: packed sparse (count >= 0, val[k] belongs to
// idx[k]) or dense (count < 0, val[i] for every i < m).  Both buffers hold
// m entries and belong to whoever owns the vector.
template <typename Real>
struct SparseVectorT {
    int32_t count;
    int32_t *idx;
    Real *val;
};

// The FTRAN spike kept for the update: `val` is indexed by position (a full
// array of m values, zero except at the `count` listed positions).
template <typename Real>
struct SpikeListT {
    int32_t count;
    int32_t *idx;
    Real *val;
};

// One row eta of the update: x[target] = sum of val[k] * x[idx[k]].
template <typename Real>
struct EtaRecordT {
    int32_t target;
    int32_t count;
    int32_t *idx;
    Real *val;
};

// An element of the active submatrix in the sparse Markowitz phase.
// col == -1 marks a deleted node.
template <typename Real>
struct FactNodeT {
    Real value;
    int32_t row;
    int32_t col;
    FactNodeT *next_in_row;
    FactNodeT *next_in_col;
};

// The nodes of one claim of the node pool.
template <typename Real>
struct FactNodeChunkT {
    FactNodeT<Real> *nodes;
    int64_t capacity;
};

// The working arrays of a factorization, each of the type of its one use.
// They stay with the factor, so that a refactorization allocates nothing
// once they have reached their size (only a node chunk may still grow), and
// like the factor's other arrays they are freed through the environment of
// the factor's release (a factor moves from a worker's environment copy to
// the model's).
//
// The node pool hands out nodes by claims.  A claim reserves a range of
// the fact space as if its nodes lay there (as many nodes as the range's
// value and index entries hold) and takes them from a chunk of its own, the
// k-th claim of a factorization from chunk k: so the fact space runs out,
// and grows, at the same points of a factorization as the space the nodes
// would have taken, and no node moves while the factorization runs.
template <typename Real>
struct FactorScratchT {
    // Bytes of the Markowitz arrays the last factorization set up (0 while
    // none did); the memory estimate of the workspace reads it.
    int64_t used;

    // Triangular phases (lu_triangular.cpp).
    int64_t *row_beg;     // m + 1: start of each row's row-wise copy
    int64_t *row_fill;    // m: fill position of each row
    int32_t *col_act;     // m: active entries of each unpivoted position
    int32_t *row_cnt;     // m: active entries of each row (+ m + 1 per slack)
    int32_t *stack;       // m
    int32_t *pairs;       // m + 2: the 2x2 pair list, two ids per pair
    int64_t *pair_key;    // m: the pair table's key of each id
    int32_t *pair_heads;  // the pair table's buckets (its largest size)

    // Markowitz phase (lu_factorize.cpp, lu_dense.cpp).
    int32_t *row_count;           // m: active entries - 1, -1 when inactive
    int32_t *col_count;           // m
    Real *col_max;                // m: cached largest magnitude, 0 when stale
    int32_t *row_list_head;       // m: per count value
    int32_t *col_list_head;       // m
    int32_t *row_link;            // 2m: prev, next
    int32_t *col_link;            // 2m
    FactNodeT<Real> **row_nodes;  // m
    FactNodeT<Real> **col_nodes;  // m
    int32_t *dense_pivots;        // m: row interchanges of the blocked dense LU

    // Node pool: chunk k serves the k-th claim; chunks keep their nodes
    // across factorizations and are freed with the record.
    FactNodeChunkT<Real> *node_chunks;  // num_chunks, those not made yet empty
    int64_t num_chunks;
};

template <typename Real>
struct BasisFactorT {
    SimplexWork *work;
    int32_t dim;    // m
    int32_t fresh;  // 1 after creation and a slack restart
    double drop_tol;

    int32_t *head;      // variable at each basis position
    int32_t *step_row;  // pivot row of each step
    int32_t *step_pos;  // basis position pivoted at each step
    int32_t *row_step;  // row -> step; -1 not yet pivoted
    int32_t *pos_step;  // position -> step; u_order_cap entries
    int32_t *u_slot;    // view: step_pos after a factorization
    int32_t *u_order;   // view: pos_step after a factorization
    int32_t u_order_len;
    int32_t u_order_cap;
    int32_t order_mode;
    double reorder_cost;
    double reorder_limit;

    Real *pivot;  // m + 1: U diagonal of each step

    int64_t *l_start;  // m + 1: L columns in the packed L file
    Real *l_val;       // view
    int32_t *l_idx;    // view
    int64_t *lr_start;  // m + 1: row-wise L copy
    Real *lr_val;       // view
    int32_t *lr_idx;    // view
    int64_t *uc_start;  // m + 1: column-wise U copy
    int64_t *uc_end;    // m
    int64_t *uc_mid;    // m
    Real *uc_val;       // view
    int32_t *uc_idx;    // view
    int64_t *u_start;   // m + 1: packed U rows
    int64_t *u_end;     // m
    int64_t *u_cap;     // m
    Real *u_val;        // view: fact_val
    int32_t *u_idx;     // view: fact_idx

    int32_t n_rowsing;  // end step of the row singletons
    int32_t n_slack;    // end step of the pure slack rows
    int32_t n_colsing;  // end step of the block steps
    int32_t n_tri;      // end step of the triangular phases
    int32_t lead_hint;
    int32_t blk_count;
    int32_t *blk_list;  // m
    int32_t *u_kind;    // m
    int32_t n_lead;
    int32_t l_sparse_limit;
    double u_avg_tail;
    double u_avg_mid;

    int32_t *l_level;        // m; null when levels are off
    int32_t *l_level_start;  // m + 1
    int32_t l_levels;        // highest level; -1 no level data
    int32_t *lt_level;
    int32_t *lt_level_start;
    int32_t lt_levels;

    int32_t *fact_idx;  // the fact space: two parallel arrays
    Real *fact_val;
    int64_t fact_cap;
    int64_t fact_low;
    int64_t fact_high;
    int32_t fact_grows;

    FactorScratchT<Real> *scratch;
    int32_t eta_count;
    int32_t eta_nnz;
    int32_t update_limit;
    int32_t updates;
    int64_t update_work;
    EtaRecordT<Real> *etas;  // update_limit
    int32_t *eta_first;      // m
    int32_t *work_list;      // 2 (m + n + 1): lists of the solves and the ratio test

    int32_t *mark;      // m, zero between calls
    Real *dense_work;   // m, zero between calls
    Real *dense_work2;  // m
    SpikeListT<Real> *spike;
    SparseVectorT<Real> *saved_row;
    int32_t saved_row_step;
    int64_t l_size;
    int64_t u_size;
    int32_t avg_update_work;
    int32_t mode;  // 0 owns its arrays; 1 or 2 shares them
    double op_count;
};

// ---------------------------------------------------------------------------
// Working state of one lu_factorize call, shared by the sparse phases and
// the dense phases.  The count arrays and list arrays follow the sparse
// Markowitz phase's conventions: counts are (active entries - 1), -1 empty.
template <typename Real>
struct LuState {
    BasisFactorT<Real> *f;
    SimplexWork *work;
    Env *env;
    WorkCounter *counter;
    int32_t m;
    int32_t n;
    const int64_t *col_start;
    const int32_t *col_len;
    const int32_t *row_ind;
    const double *values;
    double drop_tol;
    double markowitz_tol;  // u
    double pivot_limit;    // H
    int32_t border_start;  // s

    int32_t steps;      // steps made so far (= next step number)
    int64_t e;          // size of the U region [0, e)
    int64_t u_next;     // next free entry of the U region
    int64_t top;        // next L entry goes here; moves down
    int64_t floor;      // L may not go below this
    int64_t z;          // basis nonzeros
    double estimate;    // running estimate A of active entries
    double pending;     // work not yet added to the counter
    int32_t rej_rows;   // rows rejected (written to step_row from m-1 down)
    int32_t rej_pos;    // positions rejected (written to step_pos from m-1 down)
    int32_t dropped;
    int32_t error;      // a limit reported by check_limits
    int32_t dense_first;  // first step of the dense block; -1 none
    int64_t dense_keep;   // entries the dense block keeps (for the packing)

    // Markowitz structures (views of the factor's scratch record).
    int32_t *row_count;
    int32_t *col_count;
    Real *col_max;
    int32_t *row_list_head;  // per count value
    int32_t *col_list_head;
    int32_t *row_link;  // 2m: prev, next
    int32_t *col_link;
    FactNodeT<Real> **row_nodes;
    FactNodeT<Real> **col_nodes;

    // Node pool: free nodes [pool_next, pool_end) of the current claim, the
    // claims made so far, and 10001 once a chunk could not be had (a node
    // request then fails with that code rather than for want of fact space).
    FactNodeT<Real> *pool_next;
    FactNodeT<Real> *pool_end;
    int64_t pool_claims;
    int32_t pool_error;
};

// Kinds of dense phase.
enum { LU_DENSE_ARRAY = 0, LU_DENSE_LU = 1 };

// ---------------------------------------------------------------------------
// Storage (lu_storage.cpp).

// Allocates a zero-filled factor record for the workspace's active build;
// 0 or 10001.
int factor_alloc(SimplexWork *work);
// Creates the factor of the workspace with its arrays and a fact space
// sized from the model; 0 or 10001 (a partly built record stays attached).
template <typename Real>
int factor_create(SimplexWork *work);
// Precision dispatcher of factor_create.
int factor_create_dispatch(SimplexWork *work);
// Releases both factor records of the workspace; safe without factor.
void factor_free(SimplexWork *work);
// Releases one factor record and clears the pointer.
template <typename Real>
void factor_release(Env *env, BasisFactorT<Real> **handle);
// Releases the fact arrays and allocates them with the given capacity
// (nothing is copied); 0 or 10001.
template <typename Real>
int factor_fact_realloc(Env *env, BasisFactorT<Real> *f, int64_t cap);

// A deep copy of the storage a factor may share with another (the per-step
// arrays, the L and U starts and ends, the level data and the fact space
// with the L, U and eta entries), taken so that the data can be written
// back after the factor has been changed in place; the strong-branching
// snapshot keeps one.  Slots follow the factor's storage order.
constexpr int32_t FACTOR_STORAGE_COPY_SLOTS = 24;
struct FactorStorageCopy {
    int32_t count;
    void *data[FACTOR_STORAGE_COPY_SLOTS];
    int64_t bytes[FACTOR_STORAGE_COPY_SLOTS];
};
// Copies every storage array of f; 0 or 10001 (nothing kept).
template <typename Real>
int factor_storage_copy(Env *env, BasisFactorT<Real> *f, FactorStorageCopy *out);
// Writes the copy back into the storage arrays f points at, which must be
// the arrays (or arrays of the same sizes) the copy was taken from.
template <typename Real>
void factor_storage_write_back(const FactorStorageCopy *copy, BasisFactorT<Real> *f);
// Frees the copied arrays and clears the record.
void factor_storage_copy_free(Env *env, FactorStorageCopy *copy);
// Frees the factor's storage arrays and fact space when it owns them
// (mode 0) and clears every pointer into them, shared or owned.
template <typename Real>
void factor_storage_release(Env *env, BasisFactorT<Real> *f);
// Makes dst the factor src is: every scalar, every storage pointer and its
// sharing mode, the basis heading, the eta records and their first
// positions, while dst keeps the arrays of its own (heading, marks, work
// arrays, eta records, spike, saved row, scratch), its update limit and
// its operation count.  Both factors have the same dimension.
template <typename Real>
void factor_header_copy(const BasisFactorT<Real> *src, BasisFactorT<Real> *dst);

void lu_transpose_l(int32_t m, const int64_t *l_start, const int32_t *l_idx, const double *l_val,
                    int64_t *lr_start, int32_t *lr_idx, double *lr_val);
void lu_transpose_l(int32_t m, const int64_t *l_start, const int32_t *l_idx,
                    const long double *l_val, int64_t *lr_start, int32_t *lr_idx,
                    long double *lr_val);
void lu_transpose_u(int32_t m, const int64_t *u_start, const int32_t *u_idx, const double *u_val,
                    int64_t *uc_start, int64_t *uc_mid, int32_t *uc_idx, double *uc_val,
                    int32_t first_block, int32_t first_main);
void lu_transpose_u(int32_t m, const int64_t *u_start, const int32_t *u_idx,
                    const long double *u_val, int64_t *uc_start, int64_t *uc_mid, int32_t *uc_idx,
                    long double *uc_val, int32_t first_block, int32_t first_main);
template <typename Real>
void lu_levels(BasisFactorT<Real> *f, int32_t m);

// ---------------------------------------------------------------------------
// Factorization (lu_factorize.cpp, lu_triangular.cpp).

// Factorizes the basis named by f->head.  0 with *error 0: done, *dropped
// positions left without pivot (the last steps); 0 with *error set: a
// limit; -1: fact space exhausted; SIMPLEX_CODE_OVERFLOW: the Markowitz
// search found no acceptable pivot or one beyond the growth limit; 10014:
// the dense-array phase found no acceptable pivot.
template <typename Real>
int lu_factorize(SimplexWork *work, BasisFactorT<Real> *f, int32_t *dropped, int32_t *error,
                 WorkCounter *counter);

// Triangular and 2x2-block phases: 0 or -1.
template <typename Real>
int lu_triangular(LuState<Real> *st);

// Markowitz helpers used by the dense phases.
// Count lists: circular doubly linked lists, link[2 id] = prev,
// link[2 id + 1] = next; heads[count] = -1 when empty.
void lu_list_unlink(int32_t *heads, int32_t *link, int32_t id, int32_t count);
// Links id as the new head of the list of count.
void lu_list_link(int32_t *heads, int32_t *link, int32_t id, int32_t count);

// ---------------------------------------------------------------------------
// Dense phases (lu_dense.cpp).

// Takes over the remaining nucleus (kind LU_DENSE_ARRAY from the Markowitz
// search, LU_DENSE_LU when the nucleus is dense); makes every remaining
// step.  0 (st->error may hold a limit), -1 fact space, 10014 no pivot.
template <typename Real>
int lu_dense_enter(LuState<Real> *st, int kind);
// Final packing of a dense block (see the notes at the top).
template <typename Real>
void lu_dense_pack(LuState<Real> *st);

// ---------------------------------------------------------------------------
// Solves (FTRAN, BTRAN, paired FTRAN).

template <typename Real>
double factor_ftran(BasisFactorT<Real> *f, SparseVectorT<Real> *in, SparseVectorT<Real> *out,
                    int mode, WorkCounter *counter);
template <typename Real>
int factor_ftran_spike(BasisFactorT<Real> *f, SparseVectorT<Real> *in, SparseVectorT<Real> *out,
                       WorkCounter *counter);
// FTRAN that computes only the listed positions: x[positions[i]] goes to
// out->val[i] and out->count becomes count (out->idx is scratch); a vector
// that is zero after L and the etas gives out->count 0 and no values.
template <typename Real>
void factor_ftran_partial(BasisFactorT<Real> *f, SparseVectorT<Real> *in,
                          SparseVectorT<Real> *out, int32_t count, const int32_t *positions,
                          WorkCounter *counter);
template <typename Real>
double factor_ftran_scratch(BasisFactorT<Real> *f, SparseVectorT<Real> *in,
                            SparseVectorT<Real> *out, SpikeListT<Real> *spike, Real *dense,
                            int32_t *marks, int32_t *list, WorkCounter *counter);
template <typename Real>
int32_t factor_eta_count(const BasisFactorT<Real> *f);
template <typename Real>
void factor_apply_etas_from(BasisFactorT<Real> *f, int32_t first, SpikeListT<Real> *vec,
                            WorkCounter *counter);
template <typename Real>
int32_t sparse_vector_swap(SparseVectorT<Real> *a, SparseVectorT<Real> *b);
template <typename Real>
void sparse_vector_pack(SparseVectorT<Real> *v, int32_t m, double tol);

template <typename Real>
void factor_btran(BasisFactorT<Real> *f, SparseVectorT<Real> *in, SparseVectorT<Real> *out,
                  WorkCounter *counter);
template <typename Real>
double factor_btran_keep_row(BasisFactorT<Real> *f, SparseVectorT<Real> *in,
                             SparseVectorT<Real> *out, WorkCounter *counter);
template <typename Real>
void factor_save_urow(BasisFactorT<Real> *f, SparseVectorT<Real> *scratch, int32_t r,
                      WorkCounter *counter);
template <typename Real>
void factor_btran_estimates(BasisFactorT<Real> *f, int *mode, int32_t m, double *estimates,
                            WorkCounter *counter);
template <typename Real>
void factor_btran_estimates_update(int32_t m, const SparseVectorT<Real> *entering, int32_t r,
                                   double x, double *estimates);

template <typename Real>
void factor_ftran_pair(BasisFactorT<Real> *f, SparseVectorT<Real> *out1, SparseVectorT<Real> *in1,
                       SparseVectorT<Real> *out2, SparseVectorT<Real> *in2, int32_t *count,
                       int32_t r, WorkCounter *counter);
int simplex_ftran_entering(SimplexWork *work, WorkCounter *counter);
