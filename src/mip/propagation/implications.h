// The implication table of a MIP search: bounds that a binary column's
// value implies on another column.
#pragma once

#include <cstdint>

struct MipSearch;

// Whether the implied bound (sense '<' an upper bound, '>' a lower bound)
// is tighter than the current bounds [lower, upper] of the bounded column
// by more than 1e-6.
bool implied_bound_tightens(double lower, double upper, char sense, double bound);

// Adds "binary column at value (0 or 1) implies bound on bounded column"
// to the search's implication table, which keeps it for the whole tree
// when it is significant against the global bounds.  Positions out of
// range and other values add nothing.  0 or 10001.
int add_implication(MipSearch *search, int32_t binary_column, char value,
                    int32_t bounded_column, char sense, double bound);

// 1 when the search's implication table takes only implications that cut
// off the root point (restricted, or as full as its limit allows): the
// producers stop adding.  0 without a table.
int implication_table_is_restricted(const MipSearch *search);
