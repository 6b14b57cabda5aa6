// Two-row redundancy of the LP presolve loop on the array form of the
// working model.
//
// Single-row activity bounds let every column move freely within its
// bounds.  A row R can still be redundant when another row Z (the
// reference row) restricts the columns the two share: the pass bounds R's
// shared part under the one-row restriction Z places on those columns and
// compares R's resulting activity with its right-hand side.  The same
// bound proves a pair of rows that cannot hold together.  The bound is
// the range of the shared part under the reference row
// (presolve_knapsack_range, two_row_range.h).
#pragma once

#include <cstdint>

struct Env;
struct PresolveModel;

// Over the pending rows of the current set widened through the pending
// columns (every row without a change tracker): each row Z with two or
// more live entries serves as the reference row of the rows that share at
// least half of the shorter row's entries with it (found through Z's
// columns of at most a mode-dependent number of entries).  A candidate
// inequality that Z's restriction makes redundant is removed (row_len -2,
// its entries killed, its columns marked; no record: its dual is 0).
// mode 1 (the default) limits the columns searched to 32 entries, or
// 2 sqrt(rows) on larger models; other modes to 2 sqrt(nonzeros) + 32.
// Returns 0; 3 when a pair of rows cannot hold together (infeas.row the
// reference row, infeas.aux[0] the candidate); 10001; or the code of the
// progress report or the stop test.  The pass ends early with 0 once
// presolve must stop or it has used a fifth of the work budget.  Without
// the array form it changes nothing.
int presolve_lp_two_rows(PresolveModel *pm, Env *env, int mode);
