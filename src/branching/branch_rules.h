// The branching rules the MIP search's funnel (select_branching) asks:
// the rows of the branching plugin table, one per rule, the level passes
// that the two pseudocost rules share, and the reliability stage, the
// implication look-ahead and full strong branching
// (branch_reliability.cpp).
#pragma once

#include <cstdint>

struct BranchSelection;
struct BranchingPlugin;
struct MipSearch;
struct MipWorker;
struct WorkCounter;

// The library's branching rows, in table order; *count their number.
const BranchingPlugin *branch_rule_rows(int32_t *count);

// The level passes of the pseudocost rules over the selection's
// candidates and SOS; under a selection-only call only the pseudocost
// scores of the strictest level.  0 or an error code.
int branch_level_passes(BranchSelection *sel);

// The weight of a strong-branching gain at a node of the given depth:
// (1/(depth + 1))^0.1 with an incumbent, else (1/(depth + 1))^0.2.
double branch_depth_factor(int has_incumbent, int32_t depth);

// The work the search's branching has used so far (its branching Timer)
// and the search's total work: the worker's own Timers in the parallel
// phase.
void branch_work_figures(MipSearch *search, const MipWorker *worker, WorkCounter *work,
                         double *branch_work, double *total);

// The reliability threshold of one selection from an automatic
// reliability of magnitude R: 2,000,000,000 (and *sb_mode -1) while the
// branching has used less than 1% of the search's work, else from the
// search's iterations per strong-branching iteration.
int32_t branch_auto_reliability(int32_t R, double branch_work, double total_work,
                                double iterations, double sb_iterations, int32_t *sb_mode);

// The reliability stage: strong branching (child solves or one-pivot
// estimates) of the unreliable fractional candidates, their observations
// and fixings, root records, then the estimates of the first C positions
// and the implication look-ahead.  May set C to -1 or -2 and pstar.  0 or
// an error code.
int branch_reliability_stage(BranchSelection *sel);

// The implication look-ahead over rows and cliques for the binary
// candidates among the first C positions.  0 or 10001.
int branch_implication_lookahead(BranchSelection *sel, int32_t U);

// Full strong branching (VarBranch 3) over the first C candidates: the
// chosen one ends at position 0 with C = 1.  *abandoned is set when a
// resource limit ended it (the final choice then decides).  0 or an error
// code.
int branch_full_strong(BranchSelection *sel, int *abandoned);
