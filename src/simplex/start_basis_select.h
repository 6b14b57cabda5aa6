// A start basis for a simplex workspace chosen from a list of candidate
// variables by the selection of presolve (presolve/start_basis.h): the
// workspace lends its fields and scratch to the selection's input record,
// and the basis found is installed as the workspace's basis header.
#pragma once

#include <cstdint>

struct CrossoverBasisInput;
struct SimplexWork;
struct WorkCounter;

// The install hook of the selection: writes the basis header of the
// workspace (in->simplex): first every candidate whose column count is
// negative (selected), in candidate order, then the slack n + i of every
// row i whose count is not negative, in row order; each basic variable's
// status becomes its position.  With at least one candidate selected the
// factor is marked for a fresh factorization.  *in->chosen becomes the
// number of candidates selected.  Returns 0.
int simplex_basis_from_selection(CrossoverBasisInput *in, const int32_t *row_count,
                                 const int32_t *col_count);

// Selects a start basis for the workspace from `count` candidates
// (variable indices, n + i the slack of row i, preferred first) on the
// workspace's matrix, with its Markowitz tolerance (which the selection may
// raise) and its pivot tolerance as the small-line tolerance.
// dense_permission allows the partial-pivoting dense completion; mode is
// the elimination mode (KEST_PAR_CROSSOVERLU: -1 automatic, 0 Markowitz
// elimination only, 1 and 2 the ordering-based factorization of the
// remainder).  Returns 0 with the basis header installed while the status
// stays loaded; 0 with the status set (no basis) when a limit, or a user
// callback's result of 2 to 19, ended the selection; 10025 when the
// ordering-based factorization's storage would not fit (the caller may try
// mode 0); 10001, the user callback's other non-zero results, or another
// error of the selection.  A final progress line reports the variables
// selected.
int simplex_select_start_basis(SimplexWork *work, const int32_t *candidates, int32_t count,
                               uint32_t dense_permission, int32_t mode, WorkCounter *counter);
