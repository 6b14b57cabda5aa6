// The scenarios of a multi-scenario search as the rest of the search reads
// them.
#pragma once

#include <cstdint>

struct MipSearch;

// The scenarios of the search that are still open at the current node.
int32_t scenario_count_open(const MipSearch *search);
