// Global bound changes of a MIP search: tightenings that hold for every
// node, applied to the search domain.
#pragma once

#include <cstdint>

struct MipSearch;
struct WorkCounter;

// Applies one global bound change at once (sense '<' upper, '>' lower).
// 0 or the error of the domain.
int apply_global_bound_change(MipSearch *search, int32_t column, char sense, double value,
                              WorkCounter *work);
// Propagates the bound changes made through change_node_bound since the
// last flush.  0 or the error of the propagation.
int flush_node_bound_changes(MipSearch *search, WorkCounter *work);
