// One round of cut separation at one node: what the cut loop prepares once
// and hands to every separator it calls, and the tables it builds for
// them.  The loop owns every array here for the length of one call; a
// separator reads them, never frees them, and writes only the node's
// deferred buffer (add_cut_to_pool, add_local_cut_to_pool), the found
// counter and, where it says so, the row marks and the Gomory tried list.
//
// Index space of a point: columns 0 .. n-1, the slack of model row i at
// n + i, and the slack of active-pool cut p at n + m + p.
#pragma once

#include <cstdint>

struct GubTable;
struct MipNode;
struct MipSearch;
struct MipWorker;
struct NodeRelaxation;

// Per-column bound expressions over other columns, derived from single
// rows: x_j <= constant + sum coefficient * z (upper) or >= (lower).  At a
// start position s of the packed arrays: packed_int[s] the number of terms
// t, packed_int[s+1 .. s+t] the term columns; packed_val[s] the constant,
// packed_val[s+1 .. s+t] the coefficients.  An entry of -1 means none.
struct VarBoundTables {
    int32_t *lower_entry = nullptr;   // one per column
    int32_t *upper_entry = nullptr;   // one per column
    int32_t *lower_source = nullptr;  // row reading that gave the lower expression, -1 none
    int32_t *upper_source = nullptr;  // the same for the upper expression
    int32_t *packed_int = nullptr;    // null when no expression exists
    double *packed_val = nullptr;     // null when no expression exists
};

// Levels handed to the aggregation family and its cut forms (0 off).
struct CutFormLevels {
    int32_t mir = 0;
    int32_t flow_cover = 0;
    int32_t cover = 0;
    int32_t gub = 0;  // 1: the GUB table may be used by the forms
    int32_t strong_cg = 0;
    int32_t knapsack = 0;
    int32_t mixing = 0;
};

struct CutRound {
    MipNode *node = nullptr;  // the node cut; its deferred buffer takes the cuts
    MipSearch *search = nullptr;
    MipWorker *worker = nullptr;  // null at root calls
    NodeRelaxation *relaxation = nullptr;
    int32_t round = 0;  // root round from 0; 100 at node calls
    int32_t depth = 0;  // of the node, 0 at the root node
    int32_t at_root = 0;  // round < 100
    // The point to separate (the LP point, or the close point of a first
    // pass) and the LP point itself; both in the index space above.
    const double *point = nullptr;
    const double *lp_point = nullptr;
    const double *reduced_costs = nullptr;  // one per column
    int32_t candidate_count = 0;            // fractional branching candidates
    const int32_t *candidates = nullptr;
    // Best implication at the LP point for each column and row slack
    // (columns + rows entries each), or null when no class that reads them
    // is on.
    const int32_t *best_lower_implication = nullptr;
    const int32_t *best_upper_implication = nullptr;
    const VarBoundTables *bound_tables = nullptr;  // null when none were built
    const GubTable *gub_table = nullptr;           // null when the GUB class is off
    // Rows (model rows, then active cuts) a separator used; zeroed by the
    // loop, null when the wide-split class is off.
    int32_t *row_marks = nullptr;
    int32_t inf_proof_rows = 0;  // 1: the cover separator also reads the worker's learned rows
    CutFormLevels forms;
    int32_t zero_half_level = 0;
    int32_t gomory_rank_limit = 0;  // P of the round
    int32_t dual_reductions = 1;    // DualReductions of the search's model
    // Candidate columns the Gomory separator took up without a cut, and
    // their count; null when no tried list is kept.
    int32_t *gomory_tried = nullptr;
    int32_t *gomory_tried_count = nullptr;
    // Which of a class's calls this is, for the classes the loop calls more
    // than once or with more than one switch: the modulus (3, then 5) for
    // mod-k; for type 11 0 the LP-basis cuts, 1 the LP-copy cuts of round
    // 4; for BQP/PSD bit 0 the BQP switch, bit 1 the PSD switch; 0 else.
    int32_t variant = 0;
    // The caller's counter of cuts found: a separator raises it by the
    // number of cuts it added.
    int32_t *found = nullptr;
};
