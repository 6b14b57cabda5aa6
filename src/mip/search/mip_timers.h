// The Timers of a MIP search, in four consecutive groups.  The search keeps
// one set and every worker a copy of its own, which the main loop merges
// back after a deterministic phase; heuristic budgets and the phase
// planning read the sum of the phase Timers as the search's own measure of
// its work.
#pragma once

#include <cstdint>

#include "runtime/work.h"

// Sizes of the four groups.
constexpr int32_t MIP_PHASE_TIMERS = 23;      // summed into the search's total
constexpr int32_t MIP_ACTIVITY_TIMERS = 18;   // not summed
constexpr int32_t MIP_HEURISTIC_TIMERS = 61;  // one per solution-source id
// Cut types 0 .. 37, each with a Timer, a call and a success slot of the
// statistics block and a count in the log's summary.
constexpr int32_t MIP_CUT_TYPE_SLOTS = 38;
constexpr int32_t MIP_TIMER_COUNT =
    MIP_PHASE_TIMERS + MIP_ACTIVITY_TIMERS + MIP_HEURISTIC_TIMERS + MIP_CUT_TYPE_SLOTS;

// The four groups, one after the other.
struct MipSearchTimerGroup {
    // The search's main activities.  Among them 4 times the heuristics
    // (also those run in place of the root), 18 the presolve that produced
    // the search's model, 20 the creation of the search and 22 the work of
    // the parent search when the model belongs to a helper search.
    Timer phase[MIP_PHASE_TIMERS];
    // The first holds the idle work of workers in deterministic phases.
    Timer activity[MIP_ACTIVITY_TIMERS];
    Timer heuristic[MIP_HEURISTIC_TIMERS];
    Timer cut[MIP_CUT_TYPE_SLOTS];
};
static_assert(sizeof(MipSearchTimerGroup) == MIP_TIMER_COUNT * sizeof(Timer),
              "the groups hold the search's Timers and nothing else");

// Every Timer of the group stopped and at zero.  The phase Timers also
// keep wall-clock seconds, from which the search's time profile is read
// after a run; the others count work only.
inline void mip_timers_init(MipSearchTimerGroup *timers) {
    for (Timer &t : timers->phase) timer_init(&t, 1);
    for (Timer &t : timers->activity) timer_init(&t, 0);
    for (Timer &t : timers->heuristic) timer_init(&t, 0);
    for (Timer &t : timers->cut) timer_init(&t, 0);
}
