// The rows of the MIP search's heuristic table, which the install file
// hands to the search core; the heuristic dispatcher asks them at its
// call points.
#pragma once

#include <cstdint>

#include "mip/search/plugin_tables.h"

// The rows, and their number in *count.  Read-only static data.
const HeuristicPlugin *heuristic_rows(int32_t *count);

// The outcome of a dispatcher row's run from the objective it reported
// (1e100: nothing found); its code is passed through.
int heuristic_row_ran(int rc, const HeuristicCall *call, PluginOutcome *outcome);
