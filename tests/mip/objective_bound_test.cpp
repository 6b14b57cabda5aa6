// The objective bound from the column bounds over hand-filled model data:
// the improving bound of each cost, semi-columns that may stop at 0, the
// infinite bounds that leave no bound, and the scale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mip/propagation/objective_bound.h"
#include "model/model.h"

namespace {

// The three vectors run in parallel, one entry per column; the column count is taken from obj
// alone, so lb and ub need at least that many entries.
struct BoundCase {
    const char *label;
    std::vector<double> obj, lb, ub;
    std::string types;  // empty: no types
    double constant;
    // Multiplies the cost terms but not the constant: the last row gives 1 + 0.5 * 2 * 1 + 0.5 *
    // (-1) * 4 = 0.
    double scale;
    // Where no finite bound exists this is -1e100, even if the column's own bound is -1e30.
    double expected;
};

TEST(ObjectiveBoundFromBounds, Cases) {
    const BoundCase cases[] = {
        {"lower bound for a positive cost, upper for a negative one",
         {2.0, -3.0}, {1.0, -4.0}, {5.0, 2.0}, "CC", 0.5, 1.0, 0.5 + 2.0 - 6.0},
        {"zero cost ignores an infinite bound", {0.0, 1.0}, {-1e100, 0.0}, {1e100, 1.0}, "CC", 0.0,
         1.0, 0.0},
        {"infinite improving bound", {1.0}, {-1e30}, {1.0}, "C", 0.0, 1.0, -1e100},
        {"infinite bound on the other side", {1.0}, {-2.0}, {1e30}, "I", 0.0, 1.0, -2.0},
        {"semi-continuous at lower bound 3 may stop at 0", {1.0}, {3.0}, {5.0}, "S", 0.0, 1.0, 0.0},
        {"semi-integer with a negative cost uses its upper bound", {-1.0}, {3.0}, {5.0}, "N", 0.0,
         1.0, -5.0},
        {"semi-continuous below 0 with a negative cost stops at 0", {-1.0}, {-5.0}, {-3.0}, "S",
         0.0, 1.0, 0.0},
        {"semi-continuous with a negative lower bound", {1.0}, {-2.0}, {5.0}, "S", 0.0, 1.0, -2.0},
        {"no types: all continuous", {1.0}, {3.0}, {5.0}, "", 0.0, 1.0, 3.0},
        {"scale", {2.0, -1.0}, {1.0, 0.0}, {3.0, 4.0}, "CC", 1.0, 0.5, 1.0 + 1.0 - 2.0},
    };
    for (const BoundCase &c : cases) {
        SCOPED_TRACE(c.label);
        // The model data keeps only a pointer to these costs, so the copy must outlive the call
        // below.
        std::vector<double> obj = c.obj;
        std::string types = c.types;
        ModelData data{};
        data.model_sense = 1;
        data.num_vars = int(obj.size());
        data.lin.obj = obj.data();
        data.lin.obj_con = c.constant;
        Model model{};
        model.data = &data;
        // An empty string still has a non-null data(), so the case without types has to pass null
        // explicitly.
        const double got = objective_bound_from_bounds(&model, c.lb.data(), c.ub.data(),
                                                       types.empty() ? nullptr : types.data(),
                                                       c.scale);
        EXPECT_DOUBLE_EQ(got, c.expected);
    }
}

TEST(ObjectiveBoundFromBounds, WithoutDataThereIsNoBound) {
    double lb = 0.0, ub = 1.0;
    EXPECT_EQ(objective_bound_from_bounds(nullptr, &lb, &ub, nullptr, 1.0), -1e100);
    // Here the model exists but its data pointer is null, unlike the null model above.
    Model model{};
    EXPECT_EQ(objective_bound_from_bounds(&model, &lb, &ub, nullptr, 1.0), -1e100);
}

}  // namespace
