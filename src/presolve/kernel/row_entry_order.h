// The order of the entries of a row that the row-based algorithms of
// presolve and the MIP search read: the non-binary entries first, widest
// activity range first, then the binary entries (type 'B'), largest
// |coefficient| first.  Ties keep whatever order the sort gives.
#pragma once

#include <cstdint>

struct Model;
struct WorkCounter;

// Orders one row of n entries in place (columns and coefficients move
// together).  The key of a non-binary entry is its activity range
// (ub - lb) * |a|, 1e100 when a bound of its column is infinite (lb <=
// -1e30 or ub >= 1e30); the key of a binary entry is |a|, its sign kept.
// key_scratch holds at least n doubles.  *non_binary (optional) gets the
// number of non-binary entries, which come first.  vtype, lb and ub are
// indexed by column.
void row_sort_entries_binary_last(int64_t n, int32_t *columns, double *coefs, const char *vtype,
                                  const double *lb, const double *ub, double *key_scratch,
                                  int64_t *non_binary, WorkCounter *counter);

// The variant of probing: flags travel with their entries, the non-binary
// entries come first in no particular order, and the binary entries follow
// by the signed key a when their flag is set and -a when it is 0, largest
// first.
void row_sort_entries_binary_last_flags(int64_t n, int32_t *columns, double *coefs,
                                        uint8_t *flags, const char *vtype,
                                        WorkCounter *counter);

// Orders every row of the model data's row-wise copy with the variable
// types vtype and the model's bounds, and records in matrix.row_bin_beg
// where each row's binary entries begin.  Does nothing without a row-wise
// copy.  0, 10002 without vtype, or 10001 with the rows as they were.
int model_rowwise_sort_entries(Model *model, const char *vtype, WorkCounter *counter);
