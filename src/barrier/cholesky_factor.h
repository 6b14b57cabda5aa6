// The sparse L D L^T factor of one symmetric matrix and its per-thread
// scratch.
//
// Positions and input indices: perm maps an index of the input matrix to
// its position in the factor, and every per-position array is in factor
// order.  For the barrier's normal equations the input indices are the m
// constraint rows followed by one index per dense column, regular_dim is m
// and the last k positions hold the dense columns.
//
// A partition of the positions into runs (supernodes, panels) is stored as
// one int per position: the run's width at its first position, minus the
// distance to the first position elsewhere.  The first position of the run
// holding j is j + min(map[j], 0).
//
// Row structure: col_count[j] rows in column j of L including the diagonal,
// listed ascending at col_rows[j].  The columns of a supernode s .. s+w-1
// share one list in row_index: its first w entries are s .. s+w-1, the rest
// its rows below the block, and col_rows[s+i] = col_rows[s] + i,
// col_count[s+i] = col_count[s] - i.
//
// Values: values_block holds 8 nnz + 56 bytes, the values start at its
// first 64-byte boundary and column j's at col_values[j], the start plus
// the counts of the columns before it.  A panel of width w at position d
// whose first column has r rows stores, row by row, the lower triangle of
// its diagonal block (row i: columns d .. d+i) and then each of its r - w
// rows below the block (w entries).  L has a unit diagonal; D is diag.  In
// single precision the entries are floats from the same addresses.
#pragma once

#include <cstdint>

struct Env;
struct Model;
struct Mutex;
struct PoolTask;
struct WorkCounter;
struct CholeskyFactor;
struct FactorTeam;
struct NormalMatrix;

// The widest panel: the dense block, the pivot loops and the solves hold
// at most this many columns of one panel.
constexpr int32_t CHOLESKY_PANEL_MAX = 240;

// The most columns of A in one column group: the formation's group buffers
// hold this many members next to a panel.
constexpr int32_t CHOLESKY_GROUP_MEMBERS_MAX = 64;

// Sizes of a thread's scratch block: two dense areas of the largest
// diagonal block of one panel, then the scatter area.
constexpr int64_t FACTOR_DENSE_AREA = int64_t(CHOLESKY_PANEL_MAX) * CHOLESKY_PANEL_MAX;
constexpr int64_t FACTOR_SCRATCH_ALIGN = 64;

struct FactorThreadWork {
    Model *model;  // allocates, and has its status polled
    CholeskyFactor *factor;
    PoolTask *started_task;  // the pool task running this record's thread; null for thread 0
    int32_t *scratch_vector;  // 2 dim 32-bit entries (8 dim bytes)
    void *scratch_raw;        // 8 (115200 + max(57600, dim) + 304 group_rows_max) + 56 bytes
    double *scratch_block;    // scratch_raw at its next 64-byte boundary
    double *vector;           // the vector of the current solve pass
    int32_t thread_index;
    WorkCounter *counter;
    double quality;
    int32_t perturbed;
    int32_t blocks;
    int32_t status;  // 10001 when this record's thread could not be started
    // The pass a team record serves besides the factorization's (the rows
    // of a panel's formation that its thread forms), null otherwise.
    const void *pass;
};

struct CholeskyFactor {
    int32_t dim;
    int32_t regular_dim;
    CholeskyFactor *kkt_factor;  // owned, may be null
    FactorThreadWork *thread_work;
    // Records in thread_work: the thread count when they were made, which
    // later changes of threads do not move.
    int32_t thread_work_count;
    int32_t threads;
    // Threads of the forward and backward solves, at most threads; 0 means
    // threads.  The barrier chooses it by the work of a solve
    // (factor_threads_choose), which is far less than that of a
    // factorization on the same structure.
    int32_t solve_threads;
    // Threads of the formation of the panels of a factor whose panels run on
    // one thread (f->threads 1), at most FORMATION_THREADS_MAX; 0 or 1: the
    // calling thread alone.  The barrier chooses it by the formation's work.
    int32_t form_threads;
    Mutex *lock;
    // Where the caller keeps the worker team of the factor's passes
    // (factor_workers_team.h), lent by cholesky_thread_work_create; null:
    // each pass on several threads starts pool threads of its own.
    FactorTeam **team_slot;
    // The normal matrix that a numeric run in mode 0 assembles and whose
    // caller's projected work stops the workers, lent for the workers'
    // pass; null otherwise.
    const NormalMatrix *normal;
    int32_t *iperm;  // position -> input index (explicit modes), may be null
    int32_t *perm;   // input index -> position
    int64_t nnz;
    int64_t index_len;
    double formation_ops;
    double group_share;
    double dense_ops;
    double ops;
    double narrow_ops;
    int32_t *supernode_map;
    int32_t *panel_map;
    int32_t scatter_len;
    int32_t *update_ptr;  // dim + 1
    int32_t *update_src;
    int32_t *update_row;
    int32_t *panel_pivot;  // pivoting factors only
    int32_t *col_count;
    int32_t **col_rows;
    double **col_values;
    int32_t single_precision;
    int32_t *row_index;
    int64_t row_index_cap;
    void *values_block;
    double *diag;
    double *diag_inv;
    double *diag_orig;
    double *diag_added;  // optional
    double quality;
    int32_t dense_quasidef;
    int32_t perturbed_pivots;
    int32_t pivot_blocks;
    int64_t *dense_src_ptr;  // k + 1
    int32_t *dense_src_sn;
    int64_t *dense_src_pos;
    int32_t product_form;
    int32_t pf_count;
    int64_t *pf_ptr;  // k + 1
    int32_t *pf_index;
    double *pf_beta;
    double *pf_p;
    double solve_ops;
    double factor_cost;
    double factor_cost_serial;
    int32_t refine_mode;
    int32_t task_count;
    int32_t *task_start;
    int32_t *task_end;
    int32_t task_cursor;
    int32_t *panel_state;  // -3 not started, -2 claimed, -1 finished, >= 0 waiting for that panel
    int32_t group_count;
    int32_t *group_first_row;
    int32_t *group_cols;
    int32_t *group_ptr;
    int32_t *group_size;
    int32_t group_rows_max;
    int32_t *panel_groups_ptr;  // dim + 1
    int32_t *panel_groups;
    int32_t matrix_mode;  // 0 normal equations, 1 explicit symmetric, 2 explicit KKT
    // The explicit matrix (modes 1 and 2): both triangles by input column,
    // off-diagonal entries only, and the diagonal.  Freed with the factor;
    // a caller that only lends its arrays clears the four fields before the
    // factor is freed.
    int64_t *mat_colptr;  // dim + 1
    int32_t *mat_rowidx;
    double *mat_values;
    double *mat_diag;
    int32_t n_pos;
    int32_t n_neg;
    int32_t n_zero;
};

enum { FACTOR_MODE_NORMAL = 0, FACTOR_MODE_EXPLICIT = 1, FACTOR_MODE_KKT = 2 };

// A zeroed factor of dimension dim (mode 0, regular_dim 0, threads from
// get_thread_count); for dim > 0 with col_rows, col_count, diag, diag_inv,
// diag_orig, panel_state and, with pivoting, panel_pivot; and its lock.
// 0 with *out set, or 10001 (10003 for a negative dim) with *out null and
// nothing left allocated.
int cholesky_factor_create(Env *env, int pivoting, int32_t dim, CholeskyFactor **out);

// Frees every owned array, the lock, the per-thread scratch and records,
// the nested KKT factor and the record; null is accepted.
void cholesky_factor_free(Env *env, CholeskyFactor *factor);

// Makes factor->threads records of per-thread scratch (scatter_len computed
// here, the first scatter_len doubles of each scatter area zeroed) and
// lends the factor team_slot (may be null), where the caller keeps the
// worker team of the factor's passes.  The array is stored in the factor
// also after a failure, with null buffers where an allocation failed, so
// that cholesky_factor_free releases it.  0 or 10001.
int cholesky_thread_work_create(Model *model, FactorTeam **team_slot, CholeskyFactor *factor,
                                WorkCounter *counter);

// Frees the scratch of every per-thread record (the records stay); a null
// factor or one without records is accepted.
void cholesky_thread_work_release(Env *env, CholeskyFactor *factor);

// (Re)allocates col_values and values_block for the current structure and
// points col_values at each column's values.  0 or 10001 (both then null).
int cholesky_values_alloc(Env *env, CholeskyFactor *factor);
