// The branching rules the MIP search's funnel (select_branching) asks:
// the rows of the branching plugin table, one per rule, and the level
// passes that the two pseudocost rules share.
#pragma once

#include <cstdint>

struct BranchSelection;
struct BranchingPlugin;

// The library's branching rows, in table order; *count their number.
const BranchingPlugin *branch_rule_rows(int32_t *count);

// The level passes of the pseudocost rules over the selection's
// candidates and SOS; under a selection-only call only the pseudocost
// scores of the strictest level.  0 or an error code.
int branch_level_passes(BranchSelection *sel);
