// Statistics groups of the LP statistics: for each observed quantity its
// smallest, largest, summed and last value and the number of values.
#pragma once

#include <cstdint>

struct LpStatsGroup {
    double min;
    double max;
    double sum;
    double last;
    int32_t count;
};

// Records one value v in the group.
void lp_stats_record(LpStatsGroup *group, double v);
