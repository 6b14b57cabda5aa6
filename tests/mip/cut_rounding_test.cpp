// The rounding steps of the cut derivation on their own: the divisor
// rounding by all coefficients but one, the subset tightening of small
// coefficients and its subset search, and sweeps over random rows in which
// each step (and the scaled rounding by every factor the derivation tries)
// must keep every integral point of the row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "counted_env.h"
#include "cut_row_fixture.h"
#include "mip/cutpool/cut_derive.h"
#include "runtime/work.h"

namespace {

struct Outcome {
    Row row;
    int rc = 0;
    int changed = 0;
};

// A random row over a small box of binary, general integer and (when
// asked for) continuous columns.
void random_row(uint64_t *state, bool continuous, int max_len, Columns &cols, Row &row) {
    const int n = pick(state, 2, max_len);
    for (int j = 0; j < n; j++) {
        add_random_column(state, cols, continuous);
        double a = double(pick(state, 1, 30)) / double(pick(state, 1, 3));
        if (pick(state, 0, 2) == 0) a = -a;
        if (cols.types[size_t(j)] == 'C' && pick(state, 0, 1) == 0) a /= 20.0;
        row.ind.push_back(j);
        row.val.push_back(a);
    }
    row.rhs = rhs_inside(cols, row, double(pick(state, 1, 99)) / 100.0);
}

class CutRounding : public CountedEnvTest {
  protected:
    void SetUp() override {
        CountedEnvTest::SetUp();
        work_counter_init(&work, 0);
    }
    Outcome divisor_round(const Columns &cols, const Row &row) {
        Outcome out;
        out.row = row;
        DerivedRow in = derived_row(cols, out.row);
        out.rc = cut_row_divisor_round(env, &in, &out.changed, &work);
        out.row.rhs = in.rhs;
        keep_entries(out.row, in.len);
        return out;
    }
    Outcome subset_tighten(const Columns &cols, const Row &row) {
        Outcome out;
        out.row = row;
        DerivedRow in = derived_row(cols, out.row);
        cut_row_subset_tighten(1e-6, &in, &out.changed, &work);
        out.row.rhs = in.rhs;
        return out;
    }
    Outcome scaled_round(const Columns &cols, const Row &row, double s, double budget) {
        Outcome out;
        out.row = row;
        DerivedRow in = derived_row(cols, out.row);
        cut_row_scaled_round(1e-6, &in, s, budget, &out.changed, &work);
        out.row.rhs = in.rhs;
        keep_entries(out.row, in.len);
        return out;
    }

    // Runs `trials` random rows over integral columns through one rounding
    // step: each row of at most max_len entries is drawn by random_row from
    // the seed's sequence and then reshaped by shape (which draws on from
    // the same sequence); a row the step rewrites keeps every integral
    // point of the row, and some rows are rewritten.
    void sweep(uint64_t seed, int trials, int max_len,
               const std::function<void(uint64_t *, Columns &, Row &)> &shape,
               const std::function<Outcome(const Columns &, const Row &)> &step) {
        uint64_t state = seed;
        int rewritten = 0;
        for (int trial = 0; trial < trials; trial++) {
            Columns cols;
            Row row;
            random_row(&state, false, max_len, cols, row);
            shape(&state, cols, row);
            SCOPED_TRACE("trial " + std::to_string(trial));
            const Outcome out = step(cols, row);
            ASSERT_EQ(out.rc, 0);
            if (out.changed == 0) continue;
            rewritten++;
            expect_no_point_lost(cols, row, out.row);
        }
        EXPECT_GT(rewritten, 0);
    }

    WorkCounter work;
};

TEST_F(CutRounding, DivisorRounding) {
    struct Case {
        const char *what;
        Columns cols;
        Row row;
        Row want;
        int changed;
    };
    const Columns ints{{0, 0, 0}, {3, 3, 3}, "III"};
    const Case cases[] = {
        {"the divisor 2 of the first two coefficients rounds the third up", binaries(3),
         row_of({2, 2, 3}, 4), row_of({1, 1, 2}, 2), 1},
        {"a row of two entries is left alone", binaries(2), row_of({2, 3}, 4), row_of({2, 3}, 4),
         0},
        {"equal magnitudes are left alone", binaries(3), row_of({2, -2, 2}, 3),
         row_of({2, -2, 2}, 3), 0},
        {"a fractional coefficient is left alone", binaries(3), row_of({2, 2, 3.5}, 4),
         row_of({2, 2, 3.5}, 4), 0},
        {"a coefficient above 2e7 is left alone", binaries(3), row_of({2, 2, 3e7}, 4),
         row_of({2, 2, 3e7}, 4), 0},
        {"a continuous entry is left alone", {{0, 0, 0}, {1, 1, 1}, "BBC"},
         row_of({2, 2, 3}, 4), row_of({2, 2, 3}, 4), 0},
        {"no shared divisor above 1", ints, row_of({2, 3, 5}, 7), row_of({2, 3, 5}, 7), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = divisor_round(c.cols, c.row);
        ASSERT_EQ(out.rc, 0);
        EXPECT_EQ(out.changed, c.changed);
        expect_row(out.row, c.want);
    }
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(CutRounding, DivisorRoundingWithoutMemory) {
    const Row row = row_of({2, 2, 3}, 4);
    blocks.fail_after = 0;
    const Outcome out = divisor_round(binaries(3), row);
    blocks.fail_after = -1;
    EXPECT_EQ(out.rc, 10001);
    EXPECT_EQ(out.changed, 0);
    expect_row(out.row, row);
    EXPECT_EQ(live_blocks(), 0);
}

TEST_F(CutRounding, SubsetTightening) {
    struct Case {
        const char *what;
        Columns cols;
        Row row;
        Row want;
        int changed;
    };
    // The small entries are visited by swapping each into the front, which
    // leaves the row in another order.
    const Case cases[] = {
        {"the big small coefficient loses what the others overshoot", binaries(3),
         row_of({5, 3, 3}, 5), {{2, 0, 1}, {3, 3, 3}, 3}, 1},
        {"small coefficients that never make up the violation go to zero", binaries(3),
         row_of({10, 1, 1}, 3), row_of({10, 0, 0}, 1), 1},
        {"a general integer whose two units cover the violation is reduced by at most half",
         {{0, 0, 0}, {2, 1, 1}, "IBB"}, row_of({4, 5, 3}, 10), {{2, 0, 1}, {3, 3, 3}, 6}, 1},
        {"a reduction never exceeds the coefficient: a big entry alone still covers",
         binaries(4), row_of({0.5, 3, 3, 4}, 6.5), {{2, 0, 1, 3}, {3, 0, 1, 4}, 4}, 1},
        {"a continuous entry stops the step", {{0, 0, 0}, {1, 1, 1}, "BBC"},
         row_of({5, 3, 3}, 5), row_of({5, 3, 3}, 5), 0},
        {"a general integer with a small doubled coefficient stops the step",
         {{0, 0, 0}, {3, 1, 1}, "IBB"}, row_of({2, 5, 3}, 8), row_of({2, 5, 3}, 8), 0},
        {"small coefficients of one magnitude are left alone", binaries(3),
         row_of({3, 3, 3}, 5), row_of({3, 3, 3}, 5), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = subset_tighten(c.cols, c.row);
        EXPECT_EQ(out.changed, c.changed);
        expect_row(out.row, c.want);
        expect_no_point_lost(c.cols, c.row, out.row);
    }
}

TEST(SubsetMinOvershoot, Cases) {
    struct Case {
        double x;
        std::vector<double> values;
        double want;
    };
    const Case cases[] = {
        {5, {2, 2, 4}, 1},         // 2 + 4 = 6
        {4, {2, 2, 4}, 0},         // 4, or 2 + 2
        {4.0000005, {2, 2, 4}, 0},  // within 1e-6 of a subset sum
        {-2, {2, 2, 4}, 2},        // the empty subset already exceeds x
        {9, {2, 2, 4}, 1e100},     // no subset reaches 9
        {1, {}, 1e100},
        {3, {-2, -2}, 1},  // magnitudes count
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_DOUBLE_EQ(subset_min_overshoot(c.x, int(c.values.size()), c.values.data()),
                         c.want);
    }
}

TEST_F(CutRounding, RandomRowsKeepTheirPointsUnderEveryScaleFactor) {
    uint64_t state = 2024;
    int rewritten = 0;
    for (int trial = 0; trial < 300; trial++) {
        Columns cols;
        Row row;
        random_row(&state, true, 4, cols, row);
        double budget = 0.0, smallest = 1e100, largest = 0.0;
        for (size_t k = 0; k < row.ind.size(); k++) {
            const size_t j = size_t(row.ind[k]);
            const double mag = std::fabs(row.val[k]);
            if (cols.types[j] == 'C') budget += (cols.ub[j] - cols.lb[j]) * mag;
            smallest = std::min(smallest, mag);
            largest = std::max(largest, mag);
        }
        std::vector<double> factors{1.0};
        for (int k = 1; k <= 5; k++) factors.push_back(double(k) / largest);
        for (int k = 1; k <= 10; k++) factors.push_back(0.5 * double(k) / smallest);
        for (const double s : factors) {
            SCOPED_TRACE("trial " + std::to_string(trial) + " factor " + std::to_string(s));
            const Outcome out = scaled_round(cols, row, s, budget);
            if (out.changed == 0) continue;
            rewritten++;
            expect_no_point_lost(cols, row, out.row);
        }
    }
    EXPECT_GT(rewritten, 0);
}

TEST_F(CutRounding, RandomRowsKeepTheirPointsUnderDivisorRounding) {
    const auto shape = [](uint64_t *state, Columns &, Row &row) {
        // Integral coefficients, most of them sharing a divisor.
        const double g = double(pick(state, 2, 4));
        for (double &a : row.val) a = std::round(a) * (pick(state, 0, 3) == 0 ? 1.0 : g);
        for (double &a : row.val)
            if (a == 0.0) a = 1.0;
    };
    ASSERT_NO_FATAL_FAILURE(sweep(31, 400, 5, shape, [this](const Columns &cols, const Row &row) {
        return divisor_round(cols, row);
    }));
}

TEST_F(CutRounding, RandomRowsKeepTheirPointsUnderSubsetTightening) {
    const auto shape = [](uint64_t *state, Columns &cols, Row &row) {
        // Mostly binary columns, with a general integer now and then.
        for (size_t j = 0; j < cols.lb.size(); j++)
            if (cols.types[j] != 'I' || pick(state, 0, 2) != 0) {
                cols.types[j] = 'B';
                cols.lb[j] = 0.0;
                cols.ub[j] = 1.0;
            }
        row.rhs = rhs_inside(cols, row, double(pick(state, 1, 99)) / 100.0);
    };
    ASSERT_NO_FATAL_FAILURE(sweep(8, 400, 6, shape, [this](const Columns &cols, const Row &row) {
        return subset_tighten(cols, row);
    }));
}

}  // namespace
