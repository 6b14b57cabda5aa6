// The cut derivation from one row: known rewrites of small rows in each
// mode, the scaled rounding on its own, and sweeps over random small rows
// (mixed rows, big-coefficient rows, binary knapsack rows) in which every
// rewritten row must keep exactly the integral points of the row it
// replaces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cut_row_fixture.h"
#include "mip/cutpool/cut_derive.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

struct EnvFree {
    void operator()(Env *env) const { free(env); }
};

// An environment with the tolerance and the knapsack length limit the
// derivation reads (-1: rows up to 512 entries in mode 2).
std::unique_ptr<Env, EnvFree> make_env(double feastol = 1e-6) {
    std::unique_ptr<Env, EnvFree> env(static_cast<Env *>(calloc(1, sizeof(Env))));
    env->pv.FeasibilityTol = feastol;
    env->pv.KEST_PAR_PREKNAPLIFTLEN = -1;
    return env;
}

struct Result {
    Row row;
    int changed = 0;
    int rc = 0;
};

Result derive(const Columns &cols, const Row &row, int mode, int prepower = 0) {
    auto env = make_env();
    WorkCounter work;
    work_counter_init(&work, 0);
    Result out;
    out.row = row;
    DerivedRow in = derived_row(cols, out.row);
    out.rc = derive_cut_from_row(env.get(), &in, prepower, mode, &out.changed, &work);
    out.row.rhs = in.rhs;
    out.row.ind.resize(size_t(in.len));
    out.row.val.resize(size_t(in.len));
    return out;
}

TEST(CutDerive, KnownRewrites) {
    struct Case {
        const char *what;
        Columns cols;
        Row row;
        int mode;
        Row want;
        int changed;
    };
    const Columns ints{{0, 0}, {10, 10}, "II"};
    const Columns mixed{{0, 0, 0}, {1, 1, 1}, "BBC"};
    const Case cases[] = {
        {"a row that can never be violated comes back empty", binaries(2), {{0, 1}, {1, 1}, 2},
         CUT_DERIVE_REDUNDANCY, {{}, {}, 0}, 1},
        {"the redundancy test in the full mode", binaries(2), {{0, 1}, {1, 1}, 2},
         CUT_DERIVE_PRESOLVE, {{}, {}, 0}, 1},
        {"the redundancy mode rounds nothing", binaries(3), {{0, 1, 2}, {1, 1, 5}, 5},
         CUT_DERIVE_REDUNDANCY, {{0, 1, 2}, {1, 1, 5}, 5}, 0},
        {"dropping fixed entries rounds nothing", binaries(3), {{0, 1, 2}, {1, 1, 5}, 5},
         CUT_DERIVE_DROP_FIXED, {{0, 1, 2}, {1, 1, 5}, 5}, 0},
        {"a fixed column's term moves into the right-hand side",
         {{0, 2, 0}, {1, 2, 1}, "BIB"}, {{0, 1, 2}, {1, 3, 1}, 7}, CUT_DERIVE_DROP_FIXED,
         {{0, 2}, {1, 1}, 1}, 1},
        {"one pass: the big coefficient comes down to the violation", binaries(3),
         {{0, 1, 2}, {1, 1, 5}, 5}, CUT_DERIVE_ONE_PASS, {{0, 1, 2}, {1, 1, 2}, 2}, 1},
        {"a general integer's coefficient below the violation shrinks to half of it",
         {{0, 0}, {2, 1}, "IB"}, {{0, 1}, {3, 4}, 6}, CUT_DERIVE_ONE_PASS, {{0, 1}, {2, 4}, 4},
         1},
        {"a cardinality row with an integral bound stays", binaries(3),
         {{0, 1, 2}, {2, 2, 2}, 2}, CUT_DERIVE_PRESOLVE, {{0, 1, 2}, {2, 2, 2}, 2}, 0},
        {"the right-hand side goes down to the coefficients' divisor", ints,
         {{0, 1}, {2, 4}, 7.5}, CUT_DERIVE_FULL, {{0, 1}, {2, 4}, 6}, 1},
        {"continuous columns only: nothing to strengthen", {{0, 0}, {1, 1}, "CC"},
         {{0, 1}, {3, 1}, 3.5}, CUT_DERIVE_PRESOLVE, {{0, 1}, {3, 1}, 3.5}, 0},
        {"an integer column with a fractional bound counts as continuous",
         {{0, 0}, {1.5, 1}, "IC"}, {{0, 1}, {3, 1}, 3.5}, CUT_DERIVE_PRESOLVE,
         {{0, 1}, {3, 1}, 3.5}, 0},
        {"the big coefficient over a continuous column is tightened", {{0, 0}, {1, 1}, "BC"},
         {{0, 1}, {3, 1}, 3.5}, CUT_DERIVE_PRESOLVE, {{0, 1}, {0.5, 1}, 1}, 1},
        {"a big-M row over a binary", {{0, 0}, {10, 1}, "CB"}, {{0, 1}, {1, -1000}, 0},
         CUT_DERIVE_PRESOLVE, {{0, 1}, {1, -10}, 0}, 1},
        {"a continuous entry whose range fits the rounding's slack leaves the row", mixed,
         {{0, 1, 2}, {2, 2, 0.1}, 3}, CUT_DERIVE_PRESOLVE, {{0, 1}, {1, 1}, 1}, 1},
        {"three equal binary weights: the capacity comes down to one item", binaries(3),
         row_of({3, 3, 3}, 4), CUT_DERIVE_FULL, row_of({3, 3, 3}, 3), 1},
        {"mode 0 tightens the coefficients instead of lifting them", binaries(3),
         row_of({3, 3, 3}, 4), CUT_DERIVE_ONE_PASS, row_of({2.5, 2.5, 2.5}, 2.5), 1},
        {"a long row none of whose items fits says that none is packed", binaries(11),
         row_of({-5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, -1), CUT_DERIVE_PRESOLVE,
         row_of({-1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, -1), 1},
        {"a long row any ten of whose eleven items fit becomes a cover", binaries(11),
         row_of({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 155), CUT_DERIVE_PRESOLVE,
         row_of({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 10), 1},
        {"a tiny coefficient on a wide column stays", {{0, 0}, {1, 1e9}, "BC"},
         {{0, 1}, {1, 1e-11}, 0.5}, CUT_DERIVE_DROP_FIXED, {{0, 1}, {1, 1e-11}, 0.5}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = derive(c.cols, c.row, c.mode);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.changed, c.changed);
        expect_row(r.row, c.want);
    }
}

TEST(CutDerive, RedundantRowsComeBackEmptyInEveryMode) {
    for (const int mode : {-2, -1, 0, 1, 2}) {
        SCOPED_TRACE(mode);
        // The largest activity is 3 + 1e-14: within 1e-13 of the bound.
        const Result r = derive(binaries(2), {{0, 1}, {2, 1 + 1e-14}, 3}, mode);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.changed, 1);
        EXPECT_TRUE(r.row.ind.empty());
        EXPECT_EQ(r.row.rhs, 0.0);
    }
}

TEST(CutDerive, ScaledRounding) {
    struct Case {
        const char *what;
        Row row;
        double s;
        double budget;
        Row want;
        int changed;
    };
    const Row knap{{0, 1}, {3, 5}, 6};
    const Case cases[] = {
        {"by a third the row rounds to x1 + 2 x2 <= 2", knap, 1.0 / 3.0, 0, {{0, 1}, {1, 2}, 2}, 1},
        {"by a half rounding loses too much", knap, 0.5, 0, knap, 0},
        {"a factor below the range does nothing", knap, 1e-5, 0, knap, 0},
        {"a factor above the range does nothing", knap, 2000, 0, knap, 0},
        {"a continuous budget that the factor makes whole does nothing", knap, 1.0 / 3.0, 3,
         knap, 0},
        {"a row of one entry does nothing", {{0}, {3}, 2}, 1.0 / 3.0, 0, {{0}, {3}, 2}, 0},
    };
    const Columns cols = binaries(2);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Row row = c.row;
        DerivedRow in = derived_row(cols, row);
        int changed = -1;
        WorkCounter work;
        work_counter_init(&work, 0);
        cut_row_scaled_round(1e-6, &in, c.s, c.budget, &changed, &work);
        row.rhs = in.rhs;
        row.ind.resize(size_t(in.len));
        row.val.resize(size_t(in.len));
        EXPECT_EQ(changed, c.changed);
        expect_row(row, c.want);
    }
}

// ---- Random rows: the rewrite keeps the row's integral points ----

// Derives the row in the mode and checks it against the row it replaces on
// every point of the box: the new row implies the old one within the
// tolerance and cuts off no point the old one allows.  Whether it changed.
bool check_derived(const Columns &cols, const Row &row, int mode, int prepower) {
    const Result r = derive(cols, row, mode, prepower);
    EXPECT_EQ(r.rc, 0);
    if (r.changed == 0) {
        expect_row(r.row, row);
        return false;
    }
    std::vector<double> x(cols.lb.size(), 0.0);
    bool failed = false;
    for_each_point(cols, x, 0, [&] {
        if (failed) return;
        const double scale_old = 1.0 + std::fabs(row.rhs);
        const bool old_ok = satisfies(row, x);
        const bool new_ok = satisfies(r.row, x);
        if (old_ok && !new_ok) {
            ADD_FAILURE() << "a point of the row is cut off";
            failed = true;
        }
        if (new_ok && activity(row, x) > row.rhs + 1e-6 * scale_old) {
            ADD_FAILURE() << "the new row allows a point the row does not";
            failed = true;
        }
    });
    return true;
}

// Runs every mode (with and without the subset tightening) on the row;
// the number of rewrites.
int check_every_mode(const Columns &cols, const Row &row, const std::string &what) {
    int rewritten = 0;
    for (const int mode : {0, 1, 2})
        for (const int prepower : {0, 1}) {
            SCOPED_TRACE(what + " mode " + std::to_string(mode) + " prepower " +
                         std::to_string(prepower));
            if (check_derived(cols, row, mode, prepower)) rewritten++;
        }
    return rewritten;
}

// Runs every mode on `trials` random rows, each drawn with its box from
// the seed's sequence by draw; some rows must be rewritten, for the sweep
// to be worth something.
void sweep(uint64_t seed, int trials,
           const std::function<void(uint64_t *, Columns &, Row &)> &draw) {
    uint64_t state = seed;
    int rewritten = 0;
    for (int trial = 0; trial < trials; trial++) {
        Columns cols;
        Row row;
        draw(&state, cols, row);
        rewritten += check_every_mode(cols, row, "trial " + std::to_string(trial));
    }
    EXPECT_GT(rewritten, 0);
}

TEST(CutDerive, RandomRowsKeepTheirIntegralPoints) {
    sweep(12345, 400, [](uint64_t *state, Columns &cols, Row &row) {
        const int n = pick(state, 2, 4);
        for (int j = 0; j < n; j++) {
            add_random_column(state, cols, true);
            double a = double(pick(state, 1, 40)) / double(pick(state, 1, 4));
            if (pick(state, 0, 2) == 0) a = -a;
            if (cols.types[size_t(j)] == 'C' && pick(state, 0, 1) == 0) a /= 20.0;
            row.ind.push_back(j);
            row.val.push_back(a);
        }
        // A right-hand side strictly inside the activity range, mostly.
        row.rhs = rhs_inside(cols, row, double(pick(state, 1, 99)) / 100.0);
    });
}

// An integer column with a fractional bound is treated as continuous by
// every step, the knapsack test of binary rows included.
TEST(CutDerive, IntegerColumnWithFractionalBoundStaysContinuous) {
    // With the third column integral, x1 and x2 could shrink to 1.6 against
    // the violation 2.6; with it continuous they cannot.
    const Columns cols{{0, 0, 0}, {1, 1, 3.5}, "BBI"};
    const Columns grid{{0, 0, 0}, {1, 1, 3.5}, "BBC"};
    for (const int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        const Row row = row_of({2, 2, 1}, 4.9);
        const Result r = derive(cols, row, mode);
        ASSERT_EQ(r.rc, 0);
        expect_no_point_lost(grid, row, r.row);
    }
}

// Rows with one or two coefficients near or above the slack at minimum
// activity and small ones beside them: the shape the normalisation of big
// coefficients rewrites.
TEST(CutDerive, RandomBigCoefficientRowsKeepTheirIntegralPoints) {
    sweep(777, 300, [](uint64_t *state, Columns &cols, Row &row) {
        const int n = pick(state, 3, 5);
        const int bigs = pick(state, 1, 2);
        for (int j = 0; j < n; j++) {
            add_random_column(state, cols, j >= bigs);
            double a = double(pick(state, 1, 12)) / double(pick(state, 1, 2));
            if (j < bigs) a = double(pick(state, 20, 60));
            if (pick(state, 0, 3) == 0) a = -a;
            row.ind.push_back(j);
            row.val.push_back(a);
        }
        row.rhs = rhs_inside(cols, row, double(pick(state, 5, 60)) / 100.0);
    });
}

// Binary rows of 3 to 13 entries: the exact lifting of short rows and the
// structures of long ones (mode 2), with weights drawn around a few values
// so that equal weights, covers and cliques all occur.
TEST(CutDerive, RandomBinaryRowsKeepTheirPoints) {
    sweep(4242, 250, [](uint64_t *state, Columns &cols, Row &row) {
        const int n = pick(state, 3, 13);
        cols = binaries(n);
        const int base = pick(state, 1, 20);
        for (int j = 0; j < n; j++) {
            double a = double(base + pick(state, 0, pick(state, 0, 3) * base));
            if (pick(state, 0, 4) == 0) a = -a;
            row.ind.push_back(j);
            row.val.push_back(a);
        }
        row.rhs = std::floor(rhs_inside(cols, row, double(pick(state, 1, 99)) / 100.0));
        if (pick(state, 0, 3) == 0) row.rhs += 0.5;
    });
}

}  // namespace
