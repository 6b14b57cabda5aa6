// The clique table of a MIP search: sets of binary literals of which at
// most one is true.
#pragma once

#include <cstdint>

struct MipSearch;

// Adds a clique of size literals (column j for x_j, -(j + 1) for its
// complement) to the search's clique table.  0 or 10001.
int add_clique(MipSearch *search, int32_t size, const int32_t *literals);
