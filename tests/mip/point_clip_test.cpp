// Fitting a point into column bounds: clipping beyond the tolerances,
// rounding of integer values, filling undefined values, and the count
// of changed values.
#include <gtest/gtest.h>

#include <vector>

#include "mip/solutions/point_clip.h"
#include "model_search_fixture.h"

namespace {

class PointClip : public ModelSearchTest {};

TEST_F(PointClip, ClipsRoundsAndFillsThePoint) {
    // x0 integer in [0, 5], x1 integer in [-4, -1], y continuous in [1, 3],
    // z continuous in [-2, 2].
    build({1, 1, 1, 1}, {0, -4, 1, -2}, {5, -1, 3, 2}, "IICC", {{{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 9}});
    struct Case {
        const char *name;
        std::vector<double> point;
        std::vector<double> expected;
        int32_t changed;
    };
    const std::vector<Case> cases = {
        {"inside", {2, -2, 1.5, 0.25}, {2, -2, 1.5, 0.25}, 0},
        {"within the tolerances", {5.000009, -0.999991, 3.0000009, -2.0000009},
         {5.000009, -0.999991, 3.0000009, -2.0000009}, 0},
        {"beyond the tolerances", {5.00002, -4.00002, 3.000002, -2.000002}, {5, -4, 3, -2}, 4},
        {"fractional integers", {2.4, -1.6, 2, 0}, {2, -2, 2, 0}, 2},
        {"nearly integral", {2.000009, -2, 2, 0}, {2.000009, -2, 2, 0}, 0},
        {"undefined values", {1e101, 1e101, 1e101, 1e101}, {0, -1, 1, 0}, 4},
        {"far out and fractional", {-7.3, 9.6, 0.2, 7}, {0, -1, 1, 2}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> x = c.point;
        int32_t changed = -1;
        mip_clip_round_point(search(), x.data(), lb(), ub(), &changed);
        EXPECT_EQ(x, c.expected);
        EXPECT_EQ(changed, c.changed);
    }
}

// Rounding never leaves the bounds: an integer column whose bounds are
// not integral takes the nearest integer inside them.
TEST_F(PointClip, RoundingStaysInsideFractionalBounds) {
    build({1}, {0}, {10}, "I", {{{0}, {1}, '<', 9}});
    struct Case {
        double lower, upper, value;
    };
    for (const Case &c : {Case{1.3, 3.0, 1.4}, Case{0.0, 2.7, 2.6}}) {
        std::vector<double> x = {c.value};
        int32_t changed = 0;
        mip_clip_round_point(search(), x.data(), &c.lower, &c.upper, &changed);
        EXPECT_EQ(x[0], 2.0) << c.value;
        EXPECT_EQ(changed, 1);
    }
}

}  // namespace
