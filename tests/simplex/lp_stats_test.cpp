// The LP statistics groups.
#include "simplex/lp_stats.h"

#include <gtest/gtest.h>

namespace {

// Recording 3, 1, 5, 2 into a zeroed group shows that the first value replaces the zero minimum,
// which would otherwise stay below every later value.
TEST(LpStats, GroupKeepsMinMaxSumLastAndCount) {
    LpStatsGroup g{};
    lp_stats_record(&g, 3.0);
    EXPECT_EQ(g.min, 3.0);
    EXPECT_EQ(g.max, 3.0);
    EXPECT_EQ(g.sum, 3.0);
    EXPECT_EQ(g.count, 1);
    for (double v : {1.0, 5.0, 2.0}) lp_stats_record(&g, v);
    EXPECT_EQ(g.min, 1.0);
    EXPECT_EQ(g.max, 5.0);
    EXPECT_EQ(g.sum, 11.0);
    EXPECT_EQ(g.last, 2.0);
    EXPECT_EQ(g.count, 4);
}

}  // namespace
