// Two-row redundancy of the LP presolve loop on the array form of the
// working model.
//
// Single-row activity bounds let every column move freely within its
// bounds.  A row R can still be redundant when another row Z (the
// reference row) restricts the columns the two share: the pass bounds R's
// shared part under the one-row restriction Z places on those columns and
// compares R's resulting activity with its right-hand side.  The same
// bound proves a pair of rows that cannot hold together.
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// A breakpoint of the one-row bound: the multiplier at which a column
// moves from one bound to the other, and the growth of the slope there.
struct TwoRowBreak {
    double at;
    double before, after;  // the column's slope contributions (finite ones)
    int32_t kind;  // bit 1: the contribution before is infinite, bit 2: after
};

// The maximum and the minimum of sum c[k] x_k over lower[cols[k]] <= x_k
// <= upper[cols[k]] (k < n) subject to sum d[k] x_k >= beta.  A bound at or
// beyond inf in magnitude is infinite.  The maximum is 1e100 (the minimum
// -1e100) when the sum is unbounded on that side; when the restriction
// cannot be met within the bounds the maximum is -1e100 and the minimum
// 1e100, which tells the caller to ignore both.  The bounds are computed
// from the Lagrangian dual of the one-row problem, so each is a safe
// bound whatever the rounding of the multiplier.  scratch holds n
// breakpoints.  Charges its work to pm->work.
void presolve_two_row_bounds(PresolveModel *pm, int32_t n, double beta, const double *c,
                             const double *d, const int32_t *cols, const double *lower,
                             const double *upper, TwoRowBreak *scratch, double inf,
                             double *out_max, double *out_min);

// Over the pending rows of the current set widened through the pending
// columns (every row without a change tracker): each row Z with two or
// more live entries serves as the reference row of the rows that share at
// least half of the shorter row's entries with it (found through Z's
// columns of at most a mode-dependent number of entries).  A candidate
// inequality that Z's restriction makes redundant is removed (row_len -2,
// its entries killed, its columns marked; no record: its dual is 0).
// mode 1 (the default) limits the columns searched to 32 entries, or
// 2 sqrt(rows) on larger models; other modes to 2 sqrt(nonzeros) + 32.
// Returns 0; 3 when a pair of rows cannot hold together (infeas_row the
// reference row, infeas_aux[0] the candidate); 10001; or the code of the
// progress report or the stop test.  The pass ends early with 0 once
// presolve must stop or it has used a fifth of the work budget.  Without
// the array form it changes nothing.
int presolve_lp_two_rows(PresolveModel *pm, Env *env, int mode);
