// Inequality rows implied by a combination of two other rows.
//
// A row U goes when, up to a positive factor, it equals row_a + O row_b
// for two rows a and b that share a column the combination cancels
// (O >= 0 unless b is an equality), and its right-hand side is no tighter
// than the combination's.  Candidates are found through a signature of
// each row, sum a_j / (j + 1.3712) divided by the magnitude of the
// coefficient of its smallest column index, which a row shares with its
// positive multiples: the signature of each combination follows from those
// of its two rows and is looked up by bisection in the sorted signatures
// of the inequality rows.  The removed rows need no reduction record.
#pragma once

#include "presolve/kernel/presolve_model.h"
#include "runtime/env.h"

// The pass.  Pairs are formed only through columns short enough that the
// number of pairs stays near (10 nonzeros + 1000) / log2(inequality rows),
// and the pass gives up after a tenth of that many pairs without a removal.
// Models with fewer than 10 rows or 10 live inequality rows are left
// alone.  0, 10001 when memory runs out (before any row is removed), or
// the code of the progress line or the stop test.
int presolve_two_row_implied_rows(PresolveModel *pm, Env *env);
