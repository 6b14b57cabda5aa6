// Symmetry detection on linear models: the coarsest equitable partition of
// the bipartite column-row graph (edges weighted by the matrix
// coefficients) that refines a start partition by the columns' and rows'
// own data, found by colour refinement with 64-bit random hashing and
// then checked exactly on the real coefficients.  Cells of integer columns
// are also certified as independent blocks.  The routine keeps no state
// between calls; only the result arrays outlive it.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;
struct WorkCounter;

// Result codes of detect_symmetry (*code).
enum {
    SYMMETRY_NONE = 0,         // no symmetry (cut-off, no entries, all cells single)
    SYMMETRY_REJECTED = -2,    // the exact check refused the partition
    SYMMETRY_FOUND = 1,        // rows and columns exactly equitable
    SYMMETRY_STRONG = 2,       // as 1, and fewer than a fifth as many cells as elements
    SYMMETRY_APPROXIMATE = -1  // rows equitable, some column cells only nearly alike
};

// Partitions the columns and rows into cells of interchangeable elements.
// Inputs: the column-wise matrix (col_beg with ncols + 1 entries when
// col_len is null), objective, optional dense quadratic diagonal, bounds
// (or any two per-column vectors), right-hand sides and senses ('<', '>',
// '='); optional column/row status (negative: excluded), column types
// ('C' continuous, else integer; null: all continuous) and column flag
// words (non-zero: excluded).  approximate lets right-hand sides and
// objective coefficients be rounded first; reduction_factor is the
// cut-off factor, settings.pass_limit and early_pass (0: none) bound the
// refinement, work_limit is in counter units (>= 1e100: none).
// Outputs (each may be null, cleared on entry): cell counts, cell id of
// every element and the order (cells in id order, members ascending),
// filled for codes 1, 2 and -1 with env_malloc'ed arrays the caller owns.
// Returns 0; 10001 when out of memory; 10002 for a null code, environment
// or required vector, 10003 for a negative count; or the non-zero result
// of the periodic limit check (9, 11, 16, 17, or -1 for a presolve
// budget).  Work arrays are freed on every path; after a non-zero return
// *code is 0 and nothing is handed out.  With a presolve model the
// periodic check prints presolve's progress line and runs its stop test
// (-1 once the presolve's work budget is used up); with null it runs
// check_limits.  The work
// is charged to counter (a local one when null); the same input always
// gives the same partition.
int detect_symmetry(Env *env, PresolveModel *presolve, int32_t ncols, int32_t nrows,
                    const int64_t *col_beg, const int32_t *col_len, const int32_t *row_ind,
                    const double *values, const double *obj, const double *qdiag, const double *lb,
                    const double *ub, const double *rhs, const char *sense,
                    const int32_t *col_status, const int32_t *row_status, const char *col_type,
                    const int32_t *col_flags, int approximate, double reduction_factor,
                    int32_t pass_limit, int32_t early_pass, double work_limit,
                    int32_t *num_col_cells, int32_t **col_cell, int32_t **col_order,
                    int32_t *num_row_cells, int32_t **row_cell, int32_t **row_order, int32_t *code,
                    WorkCounter *counter);
