// The parts of the cut loop that decide which classes run in a call: the
// class switches with the Gomory round and rank limits, the automatic
// gates and the work figures they read, the close point, and the
// outer-approximation step.  cut_loop itself is declared in cut_manager.h.
#pragma once

#include <cstdint>

#include "mip/cutpool/cut_loop_ask.h"
#include "mip/search/cut_stats.h"

struct MipNode;
struct MipSearch;
struct MipWorker;
struct Timer;
struct WorkCounter;

// The work figures every gate of a call reads, taken once when the call
// starts: the total work T of the root search and its nested searches,
// the root search's node count N, and per cut type the work charged to
// that type over the searches.  The searches' own Timers are written only
// between deterministic phases (workers count on their copies), so a
// reading at the start of a call is the same in every run.
struct CutGateFigures {
    double total_work = 0.0;
    double node_count = 0.0;
    double type_work[MIP_CUT_TYPE_SLOTS] = {};
};
void cut_gate_figures_read(MipSearch *search, const WorkCounter *work, CutGateFigures *out);

// Steps 2 and 3 of the loop: G and P, and the switch of every class, for
// a call at node with the given round (below 100 at the root).
void cut_loop_switches(MipNode *node, MipWorker *worker, int32_t round, CutLoopSwitches *out);

// The automatic on/off test of one cut type: writes 0 into *on when the
// class has been called, its work (timers[type]) has grown large and the
// work of the type over the searches is large against the total, by the
// class's success rate; leaves *on as it is otherwise.
void cut_class_gate(MipNode *node, const Timer *timers, const CutStats *stats,
                    const CutGateFigures *figures, int32_t type, int32_t *on, WorkCounter *work);
// Step 4: the gates of the class table (mip/search/cut_classes.h) by
// their positions, each for its group when a class of it is switched on
// and one has the parameter -1.  Only called with both timers and stats.
void cut_loop_gates(const CutGateFigures *figures, const Timer *timers, const CutStats *stats,
                    WorkCounter *work, CutLoopSwitches *sw);

// out (columns + rows + active cuts) := 0.8 x + (1 - 0.8) incumbent over
// the columns, and the row and active-cut slacks of that point.  Only
// called when an incumbent exists.
void close_cut_point(MipSearch *search, const double *x, double *out);

