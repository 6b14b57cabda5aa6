// Sparse term merging: brings lists of (index, value) terms and (row,
// column, value) triples into canonical form in place: sorted, one entry
// per index, negligible sums removed.
#pragma once

#include <cstdint>

// Sorts the terms by index, adds the values of repeated indices and removes
// the groups whose sum is dropped: a sum is kept when |sum| > tolerance and,
// for a positive tolerance without keep_small, when it is more than
// cancellation noise (|sum| > 10 eps times the largest magnitude seen in its
// group).  A tolerance of 0 drops exactly the zero sums, a negative one keeps
// every sum that is not NaN; NaN sums are always dropped.  Sets *count to the
// number of terms kept and returns the number of dropped groups (also stored
// through dropped_out when given).
int merge_sparse_terms(int *count, int32_t *indices, double *values, double tolerance,
                       int *dropped_out, int keep_small);

// Sorts the triples by row and then column, merging repeated (row, column)
// entries by the rule of merge_sparse_terms without keep_small.  The number
// of dropped groups is stored through dropped_out when given.
void merge_sparse_triples(int *count, int32_t *rows, int32_t *columns, double *values,
                          double tolerance, int *dropped_out);
