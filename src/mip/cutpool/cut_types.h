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
// Outer-approximation rows the relaxation adds for nonlinear rows; the
// summary counts them with the outer-approximation cuts.
constexpr int32_t CUT_OA_ROW = 18;
// Cut types of the pools themselves: cuts loaded from a model's imported-cut
// block, and model rows with a positive Lazy value held outside the LP.
constexpr int32_t CUT_IMPORTED = 19;
constexpr int32_t CUT_MODEL_LAZY = 20;
// Cut classes of the separators the cut loop runs.
constexpr int32_t CUT_COVER = 3;
constexpr int32_t CUT_IMPLIED_BOUND = 4;
constexpr int32_t CUT_PROJ_IMPLIED_BOUND = 5;
constexpr int32_t CUT_CLIQUE = 6;
constexpr int32_t CUT_FLOW_COVER = 8;
constexpr int32_t CUT_FLOW_PATH = 9;
constexpr int32_t CUT_GUB_COVER = 10;
constexpr int32_t CUT_LP_BASIS = 11;
constexpr int32_t CUT_ZERO_HALF = 12;
constexpr int32_t CUT_INF_PROOF = 13;
constexpr int32_t CUT_NETWORK = 14;
constexpr int32_t CUT_MOD_K = 15;
constexpr int32_t CUT_PAIR_VAR = 22;
constexpr int32_t CUT_RLT = 23;
constexpr int32_t CUT_RELAX_LIFT = 24;
constexpr int32_t CUT_BQP = 25;
constexpr int32_t CUT_PSD = 26;
constexpr int32_t CUT_AUX_MODEL = 27;
constexpr int32_t CUT_LIFT_PROJECT = 28;
constexpr int32_t CUT_WIDE_SPLIT = 29;
constexpr int32_t CUT_MIXING = 30;
constexpr int32_t CUT_DUAL_IMPLIED_BOUND = 31;
constexpr int32_t CUT_KNAPSACK = 32;
constexpr int32_t CUT_SUBMIP = 33;
constexpr int32_t CUT_SEPMIP = 34;
constexpr int32_t CUT_SYMMETRY = 35;
constexpr int32_t CUT_REL_SUBMIP = 36;
// Not a class: the cut loop times the preparation of its shared tables in
// the cut Timer of this type, and no cut carries it.
constexpr int32_t CUT_PREP_SLOT = 37;
