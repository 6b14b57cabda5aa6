// The cut loop's call and success counts per cut type.  They live in the
// search's statistics block (calls from MIP_STAT_CUT_CALLS, successes from
// MIP_STAT_CUT_SUCCESSES, one slot per type 0 .. 37), so that a worker's
// copy of the block carries them through a deterministic phase and the
// merge adds them back in worker order like every other sum.
#pragma once

#include <cstdint>

#include "mip/search/mip_codes.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_timers.h"

static_assert(MIP_STAT_CUT_CALLS + MIP_CUT_TYPE_SLOTS <= MIP_STAT_CUT_SUCCESSES,
              "the call counts end before the success counts");
static_assert(MIP_STAT_CUT_SUCCESSES + MIP_CUT_TYPE_SLOTS <= MIP_STAT_ADAPTIVE_FIRST,
              "the success counts end before the next slots in use");
static_assert(MIP_STAT_CUT_SUCCESSES + MIP_CUT_TYPE_SLOTS <= MIP_STAT_SLOTS,
              "the counts lie inside the block");

// A view of the counts inside a statistics block: calls[t], successes[t].
struct CutStats {
    double *calls = nullptr;
    double *successes = nullptr;
};

// The view of block; both pointers null for a null block.
inline CutStats cut_stats_of_block(double *block) {
    CutStats stats;
    if (block == nullptr) return stats;
    stats.calls = block + MIP_STAT_CUT_CALLS;
    stats.successes = block + MIP_STAT_CUT_SUCCESSES;
    return stats;
}
