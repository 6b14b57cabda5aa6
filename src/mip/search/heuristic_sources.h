// The solution sources of the search, one row each: the id that names the
// source's heuristic Timer (MIP_TIMER_HEURISTIC_BASE + id) and its call and
// success statistics (mip_stat_heur_calls, mip_stat_heur_successes), its
// name, and the main Timer of its family, under which the dispatcher
// resumes a sub-problem that a heuristic of the source parked.  The
// heuristics' parameters are read by their rows' own tests in the
// heuristic table, each in one place, so the table keeps no copy of them.
#pragma once

#include <cstdint>

struct HeuristicSourceRow {
    int32_t source;  // the MipSolutionSource id
    const char *name;
    int32_t family_timer;  // a MipTimerSlot of the phase Timers
};

// The rows in the order of their ids; *count the number of rows.
const HeuristicSourceRow *mip_heuristic_sources(int32_t *count);
// The row of source (its flag bits ignored), or null for an id without one.
const HeuristicSourceRow *mip_heuristic_source(int32_t source);
