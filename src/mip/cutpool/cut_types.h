// Cut types of rows that reach the cut manager from outside the separators:
// cuts a user callback states, rows the search learns from combining or
// analysing model rows, and lazy constraints.  The values are the slots of
// the "Cutting planes:" summary of the node log.
#pragma once

#include <cstdint>

constexpr int32_t CUT_USER = 0;
constexpr int32_t CUT_LEARNED = 1;
constexpr int32_t CUT_GOMORY = 2;
constexpr int32_t CUT_MIR = 7;
constexpr int32_t CUT_LAZY = 16;
constexpr int32_t CUT_OA = 17;
constexpr int32_t CUT_STRONG_CG = 21;
// Cut types of the pools themselves: cuts loaded from a model's imported-cut
// block, and model rows with a positive Lazy value held outside the LP.
constexpr int32_t CUT_IMPORTED = 19;
constexpr int32_t CUT_MODEL_LAZY = 20;
