// Per-column bound expressions over other columns, derived from single rows
// of the search's working model and kept when they beat the column's simple
// bound and its best implication bound at the LP point (VarBoundTables in
// cut_round.h).  The cut loop builds them once per round for the cover
// separators, which substitute them when they relax a row to binaries.
// The expressions fix columns at the search domain's bounds (the node's
// while a node is processed): they hold in that node's subtree, in the
// whole tree when those bounds are the global ones.
#pragma once

#include <cstdint>

struct MipSearch;
struct VarBoundTables;

// Fills the four per-column arrays of *tables (allocated by the caller,
// one slot per column) and allocates its two packed arrays to their exact
// length (the caller frees them with env_free), or leaves both null when no
// expression results.  mode 1: expressions over binaries only; mode 0:
// integer columns may stay as terms.  best_lower and best_upper are the
// best-implication arrays of the point.  0, or 10001 with both packed
// arrays null.
int build_variable_bound_tables(MipSearch *search, const double *x, int32_t mode,
                                const int32_t *best_lower, const int32_t *best_upper,
                                VarBoundTables *tables);
