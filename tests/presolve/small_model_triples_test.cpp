// Small dense equality models of many binaries: the table of a row triple
// against enumeration of the subsets, the rows grouped in threes from 53
// binaries (solvable, unsolvable, one unit of slack), the explored-node
// gate of the larger models, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "presolve/mip/small_model_enum.h"
#include "runtime/work.h"
#include "small_mip_model.h"
#include "small_model_enum_fixture.h"

namespace {

using small_mip::Entry;
using small_mip::Model;

using small_enum_test::defaults;
using small_enum_test::enumerate;

// m equality rows over n binaries, coefficients in 1 .. 9 (slacks of
// coefficient 1, cost 1, at most 3).
Model equality_model(uint32_t seed, int n, int m, int odd_rows, bool slacks) {
    return small_enum_test::equality_model(seed, n, m, odd_rows, slacks, 9, 3.0);
}

struct Outcome {
    int rc = -1;
    bool all_fixed = false;
    bool any_fixed = false;
    std::vector<double> short_by;  // per row: rhs minus the binaries' activity
};

Outcome run(const Model &m, int n, double explored) {
    Outcome out;
    presolve_test::BudgetEnv env;
    defaults(env.get());
    PresolveModel *pm = small_mip::build(env.get(), m);
    EXPECT_NE(pm, nullptr);
    if (pm == nullptr) return out;
    out.rc = enumerate(env.get(), pm, explored);
    out.all_fixed = true;
    for (int j = 0; j < n; j++) {
        const bool fixed = pm->col_lb[j] == pm->col_ub[j];
        out.all_fixed = out.all_fixed && fixed;
        out.any_fixed = out.any_fixed || fixed;
    }
    out.short_by.assign(m.rhs.size(), 0.0);
    for (size_t i = 0; i < m.rhs.size(); i++) out.short_by[i] = m.rhs[i];
    for (const Entry &e : m.entries)
        if (e.col < n) out.short_by[size_t(e.row)] -= e.value * pm->col_lb[e.col];
    small_mip::expect_consistent(pm);
    presolve_model_free(env.get(), &pm);
    return out;
}

// Each entry of a triple table is the first column whose subsets reach the
// state, -1 for the zero state; the first column adds nothing to the
// second table.
TEST(SmallModelTriples, TripleTableAgainstEnumeration) {
    const std::vector<std::vector<int32_t>> columns_of[2] = {
        {{1, 0, 2, 1, 3}, {2, 1, 0, 2, 1}, {0, 3, 1, 1, 2}},
        {{0, 0, 2, 1, 3}, {0, 1, 0, 2, 1}, {0, 3, 1, 1, 2}},
    };
    const int32_t ra = 4, rb = 3, rc = 5, n = 5;
    for (const auto &rows : columns_of) {
        const std::vector<int32_t> &a = rows[0], &b = rows[1], &c = rows[2];
        std::vector<int8_t> table(size_t((ra + 1) * (rb + 1) * (rc + 1)));
        ASSERT_EQ(enum_build_triple_table(n, a.data(), b.data(), c.data(), ra, rb, rc,
                                          table.data(), nullptr, nullptr),
                  0);
        for (int32_t sa = 0; sa <= ra; sa++)
            for (int32_t sb = 0; sb <= rb; sb++)
                for (int32_t sc = 0; sc <= rc; sc++) {
                    int first = 127;
                    for (int mask = 0; mask < (1 << n); mask++) {
                        int32_t ta = 0, tb = 0, tc = 0, top = -1;
                        for (int j = 0; j < n; j++)
                            if (mask & (1 << j)) {
                                ta += a[size_t(j)];
                                tb += b[size_t(j)];
                                tc += c[size_t(j)];
                                top = j;
                            }
                        if (ta != sa || tb != sb || tc != sc) continue;
                        // A subset that adds nothing reaches the zero state
                        // with no column.
                        const int at = sa + sb + sc == 0 ? -1 : top;
                        first = std::min(first, at);
                    }
                    EXPECT_EQ(int(table[size_t((sa * (rb + 1) + sb) * (rc + 1) + sc)]), first)
                        << sa << " " << sb << " " << sc;
                }
    }
    // A stop asked after the first column ends the building.
    std::vector<int8_t> table(size_t((ra + 1) * (rb + 1) * (rc + 1)));
    const auto &r = columns_of[0];
    EXPECT_EQ(enum_build_triple_table(n, r[0].data(), r[1].data(), r[2].data(), ra, rb, rc,
                                      table.data(), nullptr, [] { return true; }),
              1);
}

// 56 binaries in 3 to 7 rows (the rows grouped in threes): a solvable
// system is solved exactly, every binary fixed; an unsolvable one without
// slacks is infeasible; with slacks one unit short in one row is allowed;
// two rows short fix nothing.
TEST(SmallModelTriples, RowsInThreesSolveTheSystem) {
    constexpr int n = 56;
    const double explored = 1e100;
    struct Case {
        const char *what;
        int odd_rows;
        bool slacks;
        int rc;
        bool fixed;
        int short_rows;  // rows one unit short when fixed
    };
    const Case cases[] = {
        {"solvable", 0, false, 0, true, 0},
        {"unsolvable without slacks", 1, false, 3, false, 0},
        {"solvable with slacks", 0, true, 0, true, 0},
        {"one unit of slack in the first row", 1, true, 0, true, 1},
        {"two rows short", 2, true, 0, false, 0},
    };
    for (int m : {3, 4, 5, 6, 7})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(m) + " rows");
            const Model md = equality_model(uint32_t(40 + m), n, m, c.odd_rows, c.slacks);
            const Outcome o = run(md, n, explored);
            EXPECT_EQ(o.rc, c.rc);
            if (!c.fixed) {
                EXPECT_FALSE(o.any_fixed);
                continue;
            }
            ASSERT_TRUE(o.all_fixed);
            for (int i = 0; i < m; i++) {
                const double expected = i < c.short_rows ? 1.0 : 0.0;
                EXPECT_EQ(o.short_by[size_t(i)], expected) << "row " << i;
            }
        }
}

// More than 40 binaries are tried only after 1.4^(binaries - 10) explored
// nodes of the root search.
TEST(SmallModelTriples, ExploredNodesGateTheLargerModels) {
    struct Case {
        int n;
        double explored;
        bool tried;
    };
    const Case cases[] = {
        {40, 0.0, true},
        {45, 0.9 * std::pow(1.4, 35), false},
        {45, 1.01 * std::pow(1.4, 35), true},
        {56, 0.9 * std::pow(1.4, 46), false},
        {56, 1.01 * std::pow(1.4, 46), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " binaries, " + std::to_string(c.explored) + " nodes");
        const Outcome o = run(equality_model(7, c.n, 4, 0, false), c.n, c.explored);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.all_fixed, c.tried);
        EXPECT_EQ(o.any_fixed, c.tried);
        if (c.tried) {
            for (double s : o.short_by) EXPECT_EQ(s, 0.0);
        }
    }
}

// The triple solver tells the search of its tables column by column (at
// a drawn depth) and of its search, and the bounds it proves: with one
// row short the optimum is 1, with two rows short 2.
TEST(SmallModelTriples, TellsTheSearchItsNodesAndBounds) {
    constexpr int n = 56;
    small_enum_test::FakeSearchHooks hooks;
    for (int odd_rows : {0, 1, 2}) {
        SCOPED_TRACE(std::to_string(odd_rows) + " rows short");
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), equality_model(45, n, 5, odd_rows, true));
        ASSERT_NE(pm, nullptr);
        small_enum_test::FakeSearch search;
        EXPECT_EQ(enumerate(env.get(), pm, 1e100, 1e100, nullptr, &search), 0);
        bool drawn = false;
        for (const auto &line : search.lines) drawn = drawn || line.first == -1;
        EXPECT_TRUE(drawn);
        EXPECT_GT(search.nodes(), 0.0);
        double top = -1.0;
        for (double b : search.bounds) {
            EXPECT_LE(b, double(odd_rows));
            top = std::max(top, b);
        }
        // Only a search without an exact solution proves a bound.
        EXPECT_EQ(top, odd_rows == 0 ? -1.0 : double(odd_rows));
        presolve_model_free(env.get(), &pm);
    }
}

// Coefficients up to 70 over 56 binaries give right-hand sides near 1000:
// a table of three rows would take a gigabyte, far more than a model of
// 56 columns and three rows warrants.  The rows are then grouped in pairs,
// whose tables are small; the system is still solved exactly, and no
// request of more than 256 MB is made (the environment refuses one).
// With MemLimit leaving no room for any table the pass fixes nothing.
TEST(SmallModelTriples, TablesFitTheModelAndTheMemoryLimit) {
    constexpr int n = 56;
    for (const bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "MemLimit" : "no MemLimit");
        const Model md = small_enum_test::equality_model(7, n, 3, 0, false, 70, 3.0);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), md);
        ASSERT_NE(pm, nullptr);
        env.refuse_above(size_t(256) << 20);
        if (limited) env.get()->pv.MemLimit = 1e-9;
        EXPECT_EQ(enumerate(env.get(), pm, 1e100), 0);
        env.get()->pv.MemLimit = 1e100;
        EXPECT_LE(env.largest_request(), size_t(256) << 20);
        for (int j = 0; j < n; j++)
            EXPECT_EQ(pm->col_lb[j] == pm->col_ub[j], !limited) << "column " << j;
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(SmallModelTriples, AllocationFailures) {
    for (const Model &m : {equality_model(3, 56, 5, 0, false), equality_model(3, 56, 6, 1, true)})
        small_mip::allocation_sweep(m, [](Env *env, PresolveModel *pm) {
            defaults(env);
            return enumerate(env, pm, 1e100);
        });
}

}  // namespace
