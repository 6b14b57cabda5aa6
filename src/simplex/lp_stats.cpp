// Recording values in the LP statistics groups.
#include "simplex/lp_stats.h"

void lp_stats_record(LpStatsGroup *group, double v) {
    if (group->count == 0) {
        group->min = v;
        group->max = v;
        group->sum = v;
        group->count = 1;
    } else {
        if (v < group->min)
            group->min = v;
        else if (v > group->max)
            group->max = v;
        group->sum += v;
        group->count += 1;
    }
    group->last = v;
}
