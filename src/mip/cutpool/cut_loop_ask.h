// What the cut loop hands a separator row's own test of whether the row
// is asked in a call (the row's loop.asks): the call's round record, which
// the test may complete with what its class reads, the switches of every
// class for the call, and the loop's services that make the shared arrays
// a class needs before its separator runs.  A row without a test is asked
// while its class is switched on.
#pragma once

#include <cstdint>

#include "mip/search/mip_timers.h"

struct CutRound;
struct CutLoopState;

// The switches of one call, by cut type.
struct CutLoopSwitches {
    int32_t on[MIP_CUT_TYPE_SLOTS] = {};     // 1: the class runs in this call
    int32_t level[MIP_CUT_TYPE_SLOTS] = {};  // the search's level of the class
    // The class parameter (-1 automatic); 0 for a class without one.
    int32_t param[MIP_CUT_TYPE_SLOTS] = {};
    int32_t gomory_rounds = 0;  // G: Gomory cuts run while the round is below it
    int32_t gomory_rank = 0;    // P
};

struct CutAskCall {
    // The round the row would separate in: its point, depth, round
    // number, prepared tables and found counter.  A test may write the
    // fields its class's separator reads (the aggregation family's forms).
    CutRound *round = nullptr;
    const CutLoopSwitches *switches = nullptr;
    // The found counter as it stood when a row of each class last came up
    // in this call (before its test), by cut type.
    const int32_t *found_when_asked = nullptr;
    // In: the row's variant; out: the variant the row is called with.
    int32_t variant = 0;
    CutLoopState *loop = nullptr;  // the loop's own, for its services
};

// 1 when the class of cut type is switched on in this call; 0 for a type
// the loop keeps no switch for.
int32_t cut_ask_class_on(const CutAskCall *call, int32_t type);

// The loop's services to a row's test.  The row marks (model rows, then
// active cuts), zeroed, in round->row_marks: made on first need while the
// wide-split class, which reads them, is on; left null otherwise.  The
// Gomory tried list in round->gomory_tried, room for the round's
// candidates; made once a call.  0, or ERR_OUT_OF_MEMORY.
int cut_ask_make_row_marks(CutAskCall *call);
int cut_ask_make_tried_list(CutAskCall *call);
