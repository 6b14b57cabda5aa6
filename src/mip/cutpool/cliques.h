// The clique table of a MIP search: sets of binary literals of which at
// most one is true.  The table itself is in mip/cutpool/clique_table.h.
#pragma once

#include <cstdint>

struct MipSearch;

// Adds a clique of size literals (column j for x_j = 1, ~j = -(j + 1) for
// x_j = 0) to the search table of the search (parts.cliques[0]); nothing
// while the search has none.  0 or 10001.
int add_clique(MipSearch *search, int32_t size, const int32_t *literals);
