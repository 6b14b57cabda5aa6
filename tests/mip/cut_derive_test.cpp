// The cut derivation from one row: known rewrites of small rows in each
// mode, the scaled rounding on its own, and a sweep over random small rows
// in which every rewritten row must keep exactly the integral points of the
// row it replaces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mip/cutpool/cut_derive.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

struct EnvFree {
    void operator()(Env *env) const { free(env); }
};

// An environment with the tolerance the derivation reads.
std::unique_ptr<Env, EnvFree> make_env(double feastol = 1e-6) {
    std::unique_ptr<Env, EnvFree> env(static_cast<Env *>(calloc(1, sizeof(Env))));
    env->pv.FeasibilityTol = feastol;
    return env;
}

struct Row {
    std::vector<int32_t> ind;
    std::vector<double> val;
    double rhs;
};

struct Columns {
    std::vector<double> lb, ub;
    std::string types;
};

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
    int32_t len = int32_t(row.ind.size());
    out.rc = derive_cut_from_row(env.get(), &len, out.row.ind.data(), out.row.val.data(),
                                 &out.row.rhs, cols.lb.data(), cols.ub.data(), cols.types.c_str(),
                                 prepower, mode, &out.changed, &work);
    out.row.ind.resize(size_t(len));
    out.row.val.resize(size_t(len));
    return out;
}

void expect_row(const Row &got, const Row &want) {
    ASSERT_EQ(got.ind.size(), want.ind.size());
    for (size_t k = 0; k < want.ind.size(); k++) {
        EXPECT_EQ(got.ind[k], want.ind[k]) << "entry " << k;
        EXPECT_NEAR(got.val[k], want.val[k], 1e-9) << "entry " << k;
    }
    EXPECT_NEAR(got.rhs, want.rhs, 1e-9);
}

Columns binaries(int n) {
    return {std::vector<double>(size_t(n), 0.0), std::vector<double>(size_t(n), 1.0),
            std::string(size_t(n), 'B')};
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
        int32_t len = int32_t(row.ind.size());
        int changed = -1;
        WorkCounter work;
        work_counter_init(&work, 0);
        cut_row_scaled_round(1e-6, &len, row.ind.data(), row.val.data(), &row.rhs, cols.lb.data(),
                             cols.ub.data(), cols.types.c_str(), c.s, c.budget, &changed, &work);
        row.ind.resize(size_t(len));
        row.val.resize(size_t(len));
        EXPECT_EQ(changed, c.changed);
        expect_row(row, c.want);
    }
}

// ---- Random rows: the rewrite keeps the row's integral points ----

uint64_t next(uint64_t *state) {
    *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
    return *state >> 33;
}

int pick(uint64_t *state, int lo, int hi) { return lo + int(next(state) % uint64_t(hi - lo + 1)); }

// Every point of the box: integral columns at each integer of their
// range, continuous columns at a grid of nine values across theirs.
void for_each_point(const Columns &cols, std::vector<double> &x, size_t j,
                    const std::function<void()> &visit) {
    if (j == x.size()) {
        visit();
        return;
    }
    if (cols.types[j] == 'C') {
        for (int k = 0; k <= 8; k++) {
            x[j] = cols.lb[j] + (cols.ub[j] - cols.lb[j]) * double(k) / 8.0;
            for_each_point(cols, x, j + 1, visit);
        }
        return;
    }
    for (double v = cols.lb[j]; v <= cols.ub[j]; v += 1.0) {
        x[j] = v;
        for_each_point(cols, x, j + 1, visit);
    }
}

double activity(const Row &row, const std::vector<double> &x) {
    double sum = 0.0;
    for (size_t k = 0; k < row.ind.size(); k++) sum += row.val[k] * x[size_t(row.ind[k])];
    return sum;
}

TEST(CutDerive, RandomRowsKeepTheirIntegralPoints) {
    uint64_t state = 12345;
    int rewritten = 0;
    for (int trial = 0; trial < 400; trial++) {
        const int n = pick(&state, 2, 4);
        Columns cols;
        Row row;
        for (int j = 0; j < n; j++) {
            const int kind = pick(&state, 0, 5);
            const char type = kind == 0 ? 'C' : kind <= 2 ? 'B' : 'I';
            double lb = 0.0, ub = 1.0;
            if (type == 'I') {
                lb = double(pick(&state, -2, 1));
                ub = lb + double(pick(&state, 1, 3));
            } else if (type == 'C') {
                lb = double(pick(&state, -1, 0));
                ub = lb + double(pick(&state, 1, 2));
            }
            cols.lb.push_back(lb);
            cols.ub.push_back(ub);
            cols.types.push_back(type);
            double a = double(pick(&state, 1, 40)) / double(pick(&state, 1, 4));
            if (pick(&state, 0, 2) == 0) a = -a;
            if (type == 'C' && pick(&state, 0, 1) == 0) a /= 20.0;
            row.ind.push_back(j);
            row.val.push_back(a);
        }
        // A right-hand side strictly inside the activity range, mostly.
        double lo = 0.0, hi = 0.0;
        for (int k = 0; k < n; k++) {
            const double a = row.val[size_t(k)];
            lo += a * (a > 0 ? cols.lb[size_t(k)] : cols.ub[size_t(k)]);
            hi += a * (a > 0 ? cols.ub[size_t(k)] : cols.lb[size_t(k)]);
        }
        row.rhs = lo + (hi - lo) * double(pick(&state, 1, 99)) / 100.0;
        for (const int mode : {0, 1, 2}) {
            SCOPED_TRACE("trial " + std::to_string(trial) + " mode " + std::to_string(mode));
            const Result r = derive(cols, row, mode);
            ASSERT_EQ(r.rc, 0);
            if (r.changed == 0) {
                expect_row(r.row, row);
                continue;
            }
            rewritten++;
            std::vector<double> x(size_t(n), 0.0);
            for_each_point(cols, x, 0, [&] {
                const double scale_old = 1.0 + std::fabs(row.rhs);
                const double scale_new = 1.0 + std::fabs(r.row.rhs);
                const bool old_ok = activity(row, x) <= row.rhs + 1e-9 * scale_old;
                const bool new_ok = activity(r.row, x) <= r.row.rhs + 1e-9 * scale_new;
                // The new row implies the old one within the tolerance, and
                // cuts off no point the old one allows.
                if (old_ok) {
                    ASSERT_TRUE(new_ok) << "a point of the row is cut off";
                }
                if (new_ok) {
                    ASSERT_LE(activity(row, x), row.rhs + 1e-6 * scale_old)
                        << "the new row allows a point the row does not";
                }
            });
        }
    }
    // The sweep is worth something only when rows get rewritten.
    EXPECT_GT(rewritten, 0);
}

}  // namespace
