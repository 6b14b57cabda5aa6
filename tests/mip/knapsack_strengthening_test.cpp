// The knapsack strengthening of binary cut rows on its own: the exact
// lifting of short rows, the structures recognised on the sorted weights of
// long rows, the rows it leaves alone, the length limits, and the failure
// of its allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "counted_env.h"
#include "cut_row_fixture.h"
#include "mip/cutpool/cut_derive.h"
#include "mip/cutpool/cut_row.h"
#include "runtime/work.h"

namespace {

struct Outcome {
    Row row;
    int rc = 0;
    int changed = 0;
    int final_row = 0;
};

class KnapsackStrengthen : public CountedEnvTest {
  protected:
    Outcome run(const Columns &cols, const Row &row, int length_class) {
        WorkCounter work;
        work_counter_init(&work, 0);
        Outcome out;
        out.row = row;
        CutRow c = cut_row_make(env->pv.FeasibilityTol, int32_t(row.ind.size()),
                                out.row.ind.data(), out.row.val.data(), out.row.rhs,
                                cols.lb.data(), cols.ub.data(), cols.types.c_str(), &work);
        out.rc = cut_row_strengthen_knapsack(env, c, length_class, &out.changed, &out.final_row);
        out.row.rhs = c.rhs;
        keep_entries(out.row, c.n);
        return out;
    }

    // Strengthens `trials` random rows over binary columns, each drawn from
    // the seed's sequence by draw: a row left alone comes back as it was, a
    // rewritten one keeps every 0/1 point of the row, some rows are
    // rewritten, and no block is left allocated.
    void sweep(uint64_t seed, int trials, const std::function<Row(uint64_t *)> &draw) {
        uint64_t state = seed;
        int rewritten = 0;
        for (int trial = 0; trial < trials; trial++) {
            const Row row = draw(&state);
            const Columns cols = binaries(int(row.ind.size()));
            SCOPED_TRACE("trial " + std::to_string(trial));
            const Outcome out = run(cols, row, CUT_DERIVE_PRESOLVE);
            ASSERT_EQ(out.rc, 0);
            if (out.changed == 0) {
                expect_row(out.row, row);
                continue;
            }
            rewritten++;
            expect_no_point_lost(cols, row, out.row);
        }
        EXPECT_GT(rewritten, 0);
        EXPECT_EQ(live_blocks(), 0);
    }
};

// The row over columns 0 .. n-1 with the given weights, each complemented
// one time in six at random (its weight negated and added to *shift).
Row complement_some(uint64_t *state, const std::vector<double> &weights, double *shift) {
    Row row;
    for (size_t j = 0; j < weights.size(); j++) {
        double a = weights[j];
        if (pick(state, 0, 5) == 0) {
            *shift += a;
            a = -a;
        }
        row.ind.push_back(int32_t(j));
        row.val.push_back(a);
    }
    return row;
}

std::vector<double> repeat(std::vector<double> head, int count, double value) {
    head.insert(head.end(), size_t(count), value);
    return head;
}

TEST_F(KnapsackStrengthen, KnownRewrites) {
    struct Case {
        const char *what;
        Row row;
        int length_class;
        Row want;
        int changed;
        int final_row;
    };
    const Case cases[] = {
        {"three equal weights: lowered with the capacity, then raised back", row_of({3, 3, 3}, 4),
         CUT_DERIVE_FULL, row_of({3, 3, 3}, 3), 1, 1},
        {"a complemented column lifts the same way", row_of({3, -3, 3}, 1), CUT_DERIVE_FULL,
         row_of({3, -3, 3}, 0), 1, 1},
        {"the lightest item is lowered with the capacity", row_of({2, 3, 4}, 5),
         CUT_DERIVE_FULL, row_of({1, 3, 4}, 4), 1, 1},
        {"a short row that nothing lifts is still final", row_of({2, 3, 5}, 5), CUT_DERIVE_FULL,
         row_of({2, 3, 5}, 5), 0, 1},
        {"a short row none of whose items fits keeps its entries", row_of({3, 3, 3}, 2),
         CUT_DERIVE_FULL, row_of({1, 3, 3}, 0), 1, 1},
        {"long row, no item fits: sum x <= 0", row_of(repeat({5, 6, 7}, 8, 9), 4),
         CUT_DERIVE_PRESOLVE, row_of(repeat({1, 1, 1}, 8, 1), 0), 1, 1},
        {"long row, no item fits, complemented columns", row_of(repeat({-5, 6, -7}, 8, 9), -8),
         CUT_DERIVE_PRESOLVE, row_of(repeat({-1, 1, -1}, 8, 1), -2), 1, 1},
        {"long row, any ten of eleven fit: a cover",
         row_of({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 155), CUT_DERIVE_PRESOLVE,
         row_of(repeat({}, 11, 1), 10), 1, 1},
        {"long row, no two items fit: a clique with the big items out",
         row_of(repeat({4, 5, 6}, 8, 20), 7), CUT_DERIVE_PRESOLVE,
         row_of(repeat({1, 1, 1}, 8, 2), 1), 1, 1},
        {"long row of equal weights: a cardinality row", row_of(repeat({}, 11, 3), 8),
         CUT_DERIVE_PRESOLVE, row_of(repeat({}, 11, 1), 2), 1, 1},
        {"long row of unit weights: only the capacity comes down",
         row_of(repeat({}, 11, 1), 4.5), CUT_DERIVE_PRESOLVE, row_of(repeat({}, 11, 1), 4), 1,
         1},
        {"long row of equal weights with capacity n - 1 is final as it is",
         row_of(repeat({}, 11, 1), 10), CUT_DERIVE_PRESOLVE, row_of(repeat({}, 11, 1), 10), 0,
         1},
        {"long row: light items fit together, each heavy one excludes the rest",
         row_of(repeat({1, 1, 1, 1}, 7, 8), 8.5), CUT_DERIVE_PRESOLVE,
         row_of(repeat({1, 1, 1, 1}, 7, 4), 4), 1, 1},
        {"long row: the heavy items take the capacity as their weight",
         row_of(repeat({1, 5}, 9, 6), 6.5), CUT_DERIVE_PRESOLVE,
         row_of(repeat({1, 5}, 9, 6.5), 6.5), 1, 1},
        {"long row: any two of the three light items fit, the rest are big",
         row_of(repeat({3, 3, 3}, 8, 20), 8), CUT_DERIVE_PRESOLVE,
         row_of(repeat({1, 1, 1}, 8, 4), 2), 1, 1},
        {"long row: the heavy items that exclude the rest take the capacity",
         row_of({2, 3, 3, 4, 4, 5, 5, 6, 9, 9, 9}, 10), CUT_DERIVE_PRESOLVE,
         row_of({2, 3, 3, 4, 4, 5, 5, 6, 10, 10, 10}, 10), 1, 1},
        {"long row: the capacity comes down to the largest packing of the light items",
         row_of(repeat({3, 3, 3, 3}, 7, 8), 10), CUT_DERIVE_PRESOLVE,
         row_of(repeat({3, 3, 3, 3}, 7, 9), 9), 1, 1},
        {"long row: the lightest item is raised by what its packings leave over",
         row_of(repeat({3, 4, 4, 4, 5}, 6, 12), 13), CUT_DERIVE_PRESOLVE,
         row_of(repeat({4, 4, 4, 4, 5}, 6, 13), 13), 1, 0},
        {"long row: the light items never make up the excess, a heavy one must stay out",
         row_of({1, 1, 5, 7, 7, 6, 7, 5, 6, 8, 7}, 55), CUT_DERIVE_PRESOLVE,
         {{2, 3, 4, 5, 6, 7, 8, 9, 10}, std::vector<double>(9, 1.0), 8}, 1, 0},
        {"long row: only all light items together make up the excess",
         row_of({1, 2, 2, 8, 6, 5, 5, 6, 8, 5, 7}, 50), CUT_DERIVE_PRESOLVE,
         row_of({1, 2, 2, 5, 5, 5, 5, 5, 5, 5, 5}, 40), 1, 0},
        {"long row whose items all fit together is left alone", row_of(repeat({}, 11, 1), 11),
         CUT_DERIVE_PRESOLVE, row_of(repeat({}, 11, 1), 11), 0, 0},
        {"long row with a negative capacity is final as it is", row_of(repeat({}, 11, 1), -1),
         CUT_DERIVE_PRESOLVE, row_of(repeat({}, 11, 1), -1), 0, 1},
        {"mode 1 leaves a row of eleven entries alone", row_of(repeat({5, 6, 7}, 8, 9), 4),
         CUT_DERIVE_FULL, row_of(repeat({5, 6, 7}, 8, 9), 4), 0, 0},
        {"a row of two entries is left alone", row_of({3, 3}, 4), CUT_DERIVE_FULL,
         row_of({3, 3}, 4), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Columns cols = binaries(int(c.row.ind.size()));
        const Outcome out = run(cols, c.row, c.length_class);
        ASSERT_EQ(out.rc, 0);
        EXPECT_EQ(out.changed, c.changed);
        EXPECT_EQ(out.final_row, c.final_row);
        expect_row(out.row, c.want);
        expect_no_point_lost(cols, c.row, out.row);
    }
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(KnapsackStrengthen, RowsThatAreNotBinaryAreLeftAlone) {
    struct Case {
        const char *what;
        Columns cols;
    };
    const Case cases[] = {
        {"a continuous column", {{0, 0, 0}, {1, 1, 1}, "BBC"}},
        {"a general integer column", {{0, 0, 0}, {1, 1, 2}, "BBI"}},
        {"a binary fixed at 0", {{0, 0, 0}, {1, 1, 0}, "BBB"}},
        {"a binary fixed at 1", {{0, 0, 1}, {1, 1, 1}, "BBB"}},
    };
    const Row row = row_of({3, 3, 3}, 4);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = run(c.cols, row, CUT_DERIVE_PRESOLVE);
        ASSERT_EQ(out.rc, 0);
        EXPECT_EQ(out.changed, 0);
        EXPECT_EQ(out.final_row, 0);
        expect_row(out.row, row);
    }
}

TEST_F(KnapsackStrengthen, LengthLimitOfTheParameter) {
    env->pv.KEST_PAR_PREKNAPLIFTLEN = 20;
    for (const int n : {20, 21}) {
        SCOPED_TRACE(n);
        const Row row = row_of(std::vector<double>(size_t(n), 5.0), 4);
        const Outcome out = run(binaries(n), row, CUT_DERIVE_PRESOLVE);
        ASSERT_EQ(out.rc, 0);
        EXPECT_EQ(out.changed, n <= 20 ? 1 : 0);
    }
}

TEST_F(KnapsackStrengthen, FailedAllocationLeavesTheRowAlone) {
    for (const int n : {3, 11}) {
        SCOPED_TRACE(n);
        const Row row = row_of(std::vector<double>(size_t(n), 5.0), 4);
        blocks.fail_after = 0;
        const Outcome out = run(binaries(n), row, CUT_DERIVE_PRESOLVE);
        blocks.fail_after = -1;
        EXPECT_EQ(out.rc, 10001);
        EXPECT_EQ(out.changed, 0);
        expect_row(out.row, row);
        EXPECT_EQ(live_blocks(), 0);
    }
}

// Random binary rows, short and long: every 0/1 point that satisfies the
// row satisfies the rewritten one.
TEST_F(KnapsackStrengthen, RandomRowsKeepTheirPoints) {
    ASSERT_NO_FATAL_FAILURE(sweep(99, 300, [](uint64_t *state) {
        const int n = pick(state, 3, 13);
        const Columns cols = binaries(n);
        Row row;
        const int base = pick(state, 1, 12);
        for (int j = 0; j < n; j++) {
            double a = double(base + pick(state, 0, pick(state, 0, 4) * base));
            if (pick(state, 0, 4) == 0) a = -a;
            row.ind.push_back(j);
            row.val.push_back(a);
        }
        row.rhs = rhs_inside(cols, row, double(pick(state, 0, 100)) / 100.0);
        if (pick(state, 0, 1) == 0) row.rhs = std::floor(row.rhs);
        return row;
    }));
}

// Long rows of light items and heavy ones that fit only alone (and big
// ones that never fit): the sequential lifting over the subset sums of the
// light items, in both its packing and its cover form.
TEST_F(KnapsackStrengthen, RandomRowsWithExclusiveItemsKeepTheirPoints) {
    ASSERT_NO_FATAL_FAILURE(sweep(7, 400, [](uint64_t *state) {
        const int n = pick(state, 11, 13);
        const int light = pick(state, 3, 10);
        // Fractional weights make many distinct subset sums, more than the
        // list keeps, now and then.
        const bool fractional = pick(state, 0, 1) == 0;
        const double cap = double(pick(state, 8, 20)) + (pick(state, 0, 2) == 0 ? 0.5 : 0.0);
        double lightest = 1e100;
        std::vector<double> weights;
        for (int j = 0; j < light; j++) {
            weights.push_back(fractional ? double(pick(state, 20, 70)) / 10.0 + 0.01 * double(j)
                                         : double(pick(state, 2, 7)));
            lightest = std::min(lightest, weights.back());
        }
        for (int j = light; j < n; j++) {
            // A big item, or a heavy one that fits only alone.
            const double heavy = cap - lightest + double(pick(state, 1, 10)) / 10.0 * lightest;
            weights.push_back(pick(state, 0, 4) == 0 ? cap + double(pick(state, 1, 5)) : heavy);
        }
        for (double &w : weights) w = std::min(w, 2.0 * cap);
        double shift = 0.0;
        Row row = complement_some(state, weights, &shift);
        row.rhs = cap - shift;
        return row;
    }));
}

// Long rows of a few light items and many heavier ones that all fit with
// the lightest: the cover structures of the excess.
TEST_F(KnapsackStrengthen, RandomRowsOfFewLightItemsKeepTheirPoints) {
    ASSERT_NO_FATAL_FAILURE(sweep(1, 300, [](uint64_t *state) {
        const int n = pick(state, 11, 12);
        const int light = pick(state, 1, 4);
        std::vector<double> weights;
        double total = 0.0;
        for (int j = 0; j < n; j++) {
            weights.push_back(double(j < light ? pick(state, 1, 3) : pick(state, 4, 9)));
            total += weights.back();
        }
        return row_of(weights, total - double(pick(state, 1, 12)));
    }));
}

// Long rows whose small items all fit with the lightest, with a few light
// items that reach the excess E only past it and heavier items of weight
// near E: the heavy items and the capacity come down to the least sum the
// light items or one heavy item make at or above E, followed by the cover
// pass.  Weights and excess are either whole or fractional.
TEST_F(KnapsackStrengthen, RandomRowsWhoseLightItemsStepOverTheExcessKeepTheirPoints) {
    ASSERT_NO_FATAL_FAILURE(sweep(5, 400, [](uint64_t *state) {
        const int n = pick(state, 11, 13);
        const int light = pick(state, 3, 6);
        const bool fractional = pick(state, 0, 1) == 0;
        const double unit = fractional ? 0.5 + double(pick(state, 0, 10)) / 20.0 : 1.0;
        std::vector<double> weights;
        double light_sum = 0.0;
        for (int j = 0; j < light; j++) {
            weights.push_back(unit * double(pick(state, 2, 5)));
            light_sum += weights.back();
        }
        std::sort(weights.begin(), weights.end());
        // Above the two lightest together, at most all but the lightest.
        const double low = weights[0] + weights[1];
        const double high = light_sum - weights[0];
        const double excess =
            low + (high - low) * double(pick(state, 1, 10)) / 10.0 + (fractional ? 0.3 : 0.0);
        double total = light_sum;
        for (int j = light; j < n; j++) {
            weights.push_back(excess + unit * double(pick(state, 0, 6)) / 2.0);
            total += weights.back();
        }
        double shift = 0.0;
        Row row = complement_some(state, weights, &shift);
        row.rhs = total - excess - shift;
        return row;
    }));
}

}  // namespace
