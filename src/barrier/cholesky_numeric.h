// Numeric supernodal L D L^T factorization on the structure that the
// symbolic analysis made (supernodes, panels, update lists, tasks).
//
// Left-looking: one panel at a time, its part of the matrix is assembled
// into a dense block and the rows below it in storage, the updates of all
// finished descendant panels are applied with level-3 kernels of the table
// dense_blas(), and the diagonal block is factored with a pivot rule that
// drops, replaces or shifts bad pivots instead of failing.  Every kernel has
// a double and a single-precision build chosen by factor->single_precision;
// D, its inverse, the reference diagonal and the quality stay double.
//
// A dropped pivot k gets D_k = 0, diag_inv[k] = 0 and a zero column k of L,
// in the diagonal block and below it alike, so a solve with the factor
// gives a zero component there whichever way the panels were cut.
#pragma once

#include <cstdint>

struct Model;
struct CholeskyFactor;
struct NormalMatrix;
struct WorkCounter;

// Factors the factor's matrix.  A single-precision run whose quality is
// below 1e-8 clears single_precision for good and is redone in double.
// 0 or an error of the run; a limit reached is left in the model's status.
int cholesky_numeric(Model *model, const NormalMatrix *normal, CholeskyFactor *factor,
                     WorkCounter *counter);

// One run in the factor's current precision: charges factor_cost to the
// counter, takes regular_dim (its rows), dense_quasidef (dense columns and
// KEST_PAR_BARDENSEGS at most 0) and refine_mode from the normal matrix
// (refine_mode 0 without one), factors the tasks on the factor's worker
// threads (factor_run_workers), and raises refine_mode on a poor quality.
// Explicit symmetric matrices (mode 1), KKT matrices (mode 2, with
// Bunch-Kaufman pivots inside panels and the inertia counted when the
// factor pivots) and normal equations (mode 0, assembled panel by panel
// from the normal matrix, which it then needs; 10003 for data that do not
// fit the factor) are factored here; with product_form the dense columns
// are then folded in as rank-one updates (factor_dense_updates; 10003 for a
// product form outside mode 0).  With KEST_PAR_BARKKT nonzero a
// normal-equations factor factors the normal matrix's augmented system into
// its kkt_factor instead (barrier_kkt_factor), and with the normal matrix's
// device set the device entry point runs instead.  10002 for a missing
// array; 10003 for a matrix entry outside the analysed pattern.  The run
// ends with 0 and an incomplete factor when a limit is reached (the model's
// status tells) or when the caller's projected work exceeds
// KEST_PAR_VTIMELIMIT.
int cholesky_numeric_run(Model *model, const NormalMatrix *normal, CholeskyFactor *factor,
                         WorkCounter *counter);

// Processes the panel starting at p: resume is -3 for a fresh panel or the
// first column of the panel it waited for.  Leaves panel_state[p] at -1
// when finished, or at the first column of an unfinished descendant panel
// it suspended on (the updates applied so far are kept in storage).
// quality, perturbed and blocks (2x2 pivots) are the thread's; map is its
// first dim-entry scratch map, scratch its scratch block.  A pivoting factor
// factors the block with panel_factor_pivoting.  0, or 10003 for a matrix
// entry outside the analysed pattern.
int factor_panel(CholeskyFactor *factor, int32_t p, int32_t resume, double *quality,
                 int32_t *perturbed, int32_t *blocks, int32_t *map, double *scratch);

// Column j of L as a sparse vector: the unit diagonal (j, 1.0) first, then
// the entries below whose magnitude exceeds 1e-10, values as doubles in
// both builds.  rows and values hold at least col_count[j] entries.
void factor_column(const CholeskyFactor *factor, int32_t j, int32_t *length, int32_t *rows,
                   double *values);
