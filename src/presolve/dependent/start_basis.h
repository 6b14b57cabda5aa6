// Selection of a start basis from a list of candidate variables: the mode
// of the dependent-row finder that simplex and crossover use.  It picks,
// from structural columns and row slacks, a set of linearly independent
// columns of the constraint matrix by the sparse elimination of
// sparse_elimination.h (a remainder that is large and sparse goes to the
// ordering-based factorization of elim_remainder.h, a dense one to a dense
// completion), and completes them by the slacks of the rows they leave
// uncovered.
//
// Presolve sits below the simplex, so the selection sees the simplex
// workspace only through the fields and hooks of CrossoverBasisInput; the
// simplex side fills the record, lends its scratch and writes the basis
// header through the install hook.
#pragma once

#include <cstdint>

#include "runtime/work.h"

struct Env;

struct CrossoverBasisInput {
    // The LP's constraint matrix, column-wise: num_constrs rows, num_vars
    // structural columns.
    int32_t num_constrs;
    int32_t num_vars;
    const int64_t *col_beg;
    const int32_t *col_cnt;
    const int32_t *col_ind;
    const double *col_val;

    // Candidates: an index below num_vars is a structural column, num_vars
    // + i the slack of row i.
    uint32_t num_candidates;
    const int32_t *candidates;
    // Non-zero allows the LAPACK dense completion.
    uint32_t dense_permission;
    // KEST_PAR_CROSSOVERLU: -1 automatic, 0 Markowitz elimination only, 1
    // and 2 the ordering-based factorization of the remainder.  Set to 0
    // when the elimination stops on its own.
    int32_t mode;

    // The simplex workspace, opaque here, and the fields of it the
    // selection reads and writes.
    void *simplex;
    int32_t *status;        // KSM_LOADED while the selection runs; a limit ends it
    double *chosen;         // count of basic variables chosen (shown in the log line)
    double *markowitz_tol;  // read; raised to 0.5 on dense or costly remainders
    double pivot_tol;       // small-line tolerance of the elimination
    // Lent scratch for the ordering-based factorization: ints, all zero
    // between uses, max(num_constrs, num_candidates) entries; the selection
    // leaves them zero.  Null makes the selection allocate its own.  (The
    // elimination's flag and scatter arrays are its own: the simplex work
    // vectors hold only num_constrs entries, fewer than the candidates may
    // be.)
    int32_t *int_scratch;

    // One progress line " %7.0f variables added to crossover basis ..."
    // through the simplex log (throttled by the simplex side).
    void (*log_progress)(CrossoverBasisInput *in, WorkCounter *counter);
    // Writes the basis header: the candidates whose column count is
    // negative, in candidate order, then the slack of every row whose count
    // is not negative.  0 or an error code.
    int (*install_basis)(CrossoverBasisInput *in, const int32_t *row_count,
                         const int32_t *col_count);
};

// The periodic checks of the selection, in this order: the user callback
// (when one is installed and none is running; its non-zero code is
// returned), check_limits (a limit becomes *in->status), the work limit
// KEST_PAR_VTIMELIMIT (status KSM_TIME_LIMIT), else one progress line.
// Returns 0 or the callback's code; *in->status != KSM_LOADED afterwards
// tells the caller to stop without a basis.
int start_basis_checks(CrossoverBasisInput *in, Env *env, WorkCounter *counter);

// Selects the start basis and installs it through in->install_basis.
// Returns 0 (also when a limit ended the selection: the status says so and
// no basis is installed), 10001, 10025 when the ordering-based
// factorization's storage would exceed 2^63 entries, the user callback's
// non-zero code (no basis installed), 10002 for a missing record, pointer
// or hook, 10003 for a size out of range, or 10006 for a candidate or a
// row index out of range.
int presolve_select_start_basis(CrossoverBasisInput *in, Env *env, WorkCounter *counter);
