// Reduction of the superbasic list of a simplex warm start: before the
// first factorization, superbasic columns that are the only candidate of an
// available row are made basic in place of that row's slack, at no cost.
#pragma once

struct SimplexWork;

// x holds the primal start values, n columns then m rows; its row part is
// recomputed from the columns.  Rows touched by a basic structural column,
// rows whose slack is not basic and rows whose recomputed value exceeds the
// primal tolerance are not available.  Returns 0, or 10001 when the bucket
// storage cannot be allocated (list and basis unchanged, the row part of x
// already recomputed).
int warm_start_reduce_superbasics(SimplexWork *work, double *x);
