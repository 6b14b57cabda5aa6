// What the search's implication table tells the model analyses and the
// branching about single columns: the binary that switches a column, the
// continuous columns a binary at 0 forces to 0, and the objective bounds
// recorded for branchings.
#pragma once

#include <cstdint>

struct MipSearch;

// For each column of the search model (map has one entry per column):
// the binary literal that switches it, as k >= 0 for the plain literal of
// binary k and -2 - k for its complement; -1 when none.
void switching_binary_map(const MipSearch *search, int32_t *map);

// marks (one per column) := 1 for a continuous column with lower bound 0
// and upper bound at most 1e9 that a binary at 0 forces to 0, else 0.
void implication_switch_marks(const MipSearch *search, int32_t *marks);

// The objective bound recorded for the child that branches column j in
// direction dir ('<' or '>') at value v; -1e100 when none applies.
double branch_objective_bound(const MipSearch *search, int32_t j, char dir, double v);
