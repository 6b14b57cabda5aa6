// Linear dependence in the presolve working model, and the start basis of
// simplex and crossover: three uses of one sparse elimination
// (sparse_elimination.h).
//
// - Equality rows (DEPROWS_EQUALITY_ROWS): the live equality rows are
//   eliminated with their right-hand sides carried along.  A row that
//   becomes empty without being pivoted is a combination of the others:
//   it is removed when its carried right-hand side is zero within
//   10 FeasibilityTol, and proves the model infeasible from 1e4
//   FeasibilityTol on; in between it stays.
// - Free columns (DEPROWS_FREE_COLS, a dual reduction): the free continuous
//   columns without special structure are eliminated with their objective
//   coefficients carried along.  A dependent column is fixed at 0 when its
//   carried objective is zero within 10 FeasibilityTol (the other free
//   columns take its part), and proves the model unbounded (when feasible)
//   from 1e4 FeasibilityTol on.
// - Start basis (DEPROWS_START_BASIS): the selection of start_basis.h on a
//   CrossoverBasisInput.
//
// In the two presolve modes the elimination works on a copy of one part of
// the matrix; the working model changes only in the final step, which
// removes rows without a reduction record (a dependent row's dual is 0) or
// fixes columns through the fixing primitives (with their records).
#pragma once

#include <cstdint>

#include "presolve/dependent/sparse_elimination.h"
#include "presolve/kernel/presolve_outcomes.h"
#include "runtime/env_array.h"

struct CrossoverBasisInput;
struct Env;
struct PresolveModel;
struct Timer;
struct WorkCounter;

enum {
    DEPROWS_START_BASIS = 0,
    DEPROWS_EQUALITY_ROWS = 1,
    DEPROWS_FREE_COLS = 2,
};

// Runs one mode.  pm is the working model (null for the start basis),
// basis the selection's input (null in the presolve modes); timer, when
// given, ends the elimination once its limit is reached (its findings
// stand); counter takes the work (pm->work when null in the presolve
// modes).  Returns 0 (also when the elimination stopped early or gave up
// on its fill or node limit, which changes nothing), 10001, KSM_INFEASIBLE
// (equality rows), KSM_UNBOUNDED (free columns),
// PRESOLVE_OUTCOME_STOOD_ASIDE (presolve given up as unproductive), the
// non-zero code of presolve_log_progress or presolve_check_stop (nothing
// changed), the non-zero code of a fixing primitive (the columns fixed
// before it stay fixed), or the start-basis selection's result; 10002 for
// a missing record, 10003 for an unknown mode.  No culprit row or column
// is named in the working model.
int find_dependent_rows(PresolveModel *pm, CrossoverBasisInput *basis, Env *env, Timer *timer,
                        int mode, WorkCounter *counter);

// The presolve modes as the pass tables of the two presolve loops call
// them: find_dependent_rows without a start-basis input.
int presolve_dependent_rows(PresolveModel *pm, Env *env, Timer *timer, int mode,
                            WorkCounter *counter);

// Whether column j is a free-column candidate: entries, no flags, both
// bounds infinite (beyond 1e30), and continuous when the working model is
// in linked form with column types (the array form makes no type test).
bool presolve_freecol_candidate(const PresolveModel *pm, int32_t j, bool array_form);

// The working matrices, built into *work (initialised, not started; valid
// for elim_work_free on every result, also when nothing is taken).
//
// presolve_eqrow_matrix: the row side is the equality rows with entries,
// numbered in row order (rows[k] the working model's row of line k); the
// column side is every column by index; the right-hand sides are carried
// on the rows.  A row's entries come in increasing column order, a
// column's in the order of the column's arrays.
//
// presolve_freecol_matrix: the row side is every row by index; the column
// side is the candidates, numbered in column order (cols[k] the working
// model's column of line k); the objective coefficients are carried on the
// columns.  A column's entries come in increasing row order, a row's in
// the order of the row's arrays.
//
// Both read the array form and charge their work to pm->work; the _linked
// twins read the linked form (the lists' orders) and charge nothing.
// 0 or 10001.
int presolve_eqrow_matrix(Env *env, PresolveModel *pm, ElimWork *work, EnvArray<int32_t> *rows);
int presolve_freecol_matrix(Env *env, PresolveModel *pm, ElimWork *work,
                            EnvArray<int32_t> *cols);
int presolve_eqrow_matrix_linked(Env *env, PresolveModel *pm, ElimWork *work,
                                 EnvArray<int32_t> *rows);
int presolve_freecol_matrix_linked(Env *env, PresolveModel *pm, ElimWork *work,
                                   EnvArray<int32_t> *cols);
