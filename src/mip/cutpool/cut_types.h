// Cut types of rows that reach the cut manager from outside the separators:
// cuts a user callback states, rows the search learns from combining or
// analysing model rows, and lazy constraints.  The values are the slots of
// the "Cutting planes:" summary of the node log.
#pragma once

#include <cstdint>

constexpr int32_t CUT_USER = 0;
constexpr int32_t CUT_LEARNED = 1;
constexpr int32_t CUT_LAZY = 16;
