// Small dense equality models: the exact solve of the binaries, the one
// unit of slack, the shapes that leave the model alone, and the tables.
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

// The pass on pm with a work counter of its own.
int enumerate(Env *env, PresolveModel *pm, double budget = 1e100,
              int32_t *no_solution = nullptr) {
    return small_enum_test::enumerate(env, pm, 0.0, budget, no_solution);
}

constexpr int N = 30;
constexpr int M = 4;

// Four equality rows over the same 30 binaries with coefficients in
// 1 .. 100 and right-hand sides a x* for a random x*; odd_rows get even
// coefficients and an odd right-hand side (no exact solution, one unit of
// slack short each).  With slacks, column 30 + i is the slack of row i.
struct EqualityModel {
    Model m;
    std::vector<double> target;  // the right-hand sides the binaries must meet
};

EqualityModel equality_model(uint32_t seed, int odd_rows, bool slacks) {
    EqualityModel em;
    em.m = small_enum_test::equality_model(seed, N, M, odd_rows, slacks, 100, 5.0);
    em.target = em.m.rhs;
    return em;
}

// The binaries' activity in row i when all are fixed; -1 when one is not.
double activity(const PresolveModel *pm, const Model &m, int i) {
    double act = 0.0;
    for (const Entry &e : m.entries) {
        if (e.row != i || e.col >= N) continue;
        if (pm->col_lb[e.col] != pm->col_ub[e.col]) return -1.0;
        act += e.value * pm->col_lb[e.col];
    }
    return act;
}

bool any_fixed(const PresolveModel *pm) {
    for (int j = 0; j < N; j++)
        if (pm->col_lb[j] == pm->col_ub[j]) return true;
    return false;
}

// *short_by: how far each row's binaries fall below its right-hand side.
void run(const Model &m, int *rc, bool *fixed_any, std::vector<double> *short_by,
         double work_limit = 1e100, double budget = 1e100, int32_t *no_solution = nullptr) {
    presolve_test::BudgetEnv env;
    defaults(env.get());
    env.get()->pv.WorkLimit = work_limit;
    PresolveModel *pm = small_mip::build(env.get(), m);
    ASSERT_NE(pm, nullptr);
    *rc = enumerate(env.get(), pm, budget, no_solution);
    *fixed_any = any_fixed(pm);
    short_by->clear();
    for (int i = 0; i < M; i++) {
        const double act = activity(pm, m, i);
        short_by->push_back(act < 0 ? -1.0 : m.rhs[size_t(i)] - act);
    }
    small_mip::expect_consistent(pm);
    presolve_model_free(env.get(), &pm);
}

TEST(SmallModelEnum, SolvesTheEqualitySystem) {
    struct Case {
        const char *what;
        int odd_rows;
        bool slacks;
        int rc;
        std::vector<double> short_by;  // empty: nothing fixed
        int32_t no_solution;           // the verdict that tells the search to stop trying
    };
    const std::vector<Case> cases = {
        {"solvable", 0, false, 0, {0, 0, 0, 0}, 0},
        {"unsolvable without slacks", 1, false, 3, {}, 0},
        {"solvable with slacks", 0, true, 0, {0, 0, 0, 0}, 0},
        {"one unit of slack in the first row", 1, true, 0, {1, 0, 0, 0}, 0},
        {"two rows short: no single unit helps", 2, true, 0, {}, 1},
    };
    for (const Case &c : cases)
        for (uint32_t seed = 1; seed <= 3; seed++) {
            SCOPED_TRACE(std::string(c.what) + " seed " + std::to_string(seed));
            const EqualityModel em = equality_model(seed, c.odd_rows, c.slacks);
            int rc = -1;
            bool fixed = false;
            std::vector<double> short_by;
            int32_t no_solution = -1;
            ASSERT_NO_FATAL_FAILURE(
                run(em.m, &rc, &fixed, &short_by, 1e100, 1e100, &no_solution));
            EXPECT_EQ(rc, c.rc);
            EXPECT_EQ(no_solution, c.no_solution);
            if (c.short_by.empty()) {
                EXPECT_FALSE(fixed);
            } else {
                for (int i = 0; i < M; i++) EXPECT_EQ(short_by[size_t(i)], c.short_by[size_t(i)]);
            }
        }
}

// What the search the pass runs for hears of it: node lines that count
// explored nodes, at depths within the binaries (or drawn), and bounds
// that hold: with slacks the optimum is the number of rows short (each
// short row takes one unit of slack), and the bound reaches it when one
// or two rows are short.  An empty column of cost 2 at least 1 adds 2 to
// the least objective; one that can run to minus infinity leaves it
// unknown (no bound).
TEST(SmallModelEnum, TellsTheSearchItsNodesAndBounds) {
    struct Case {
        const char *what;
        int odd_rows;
        bool slacks;
        int empty_col;  // 0 none, 1 cost 2 in [1, 3], 2 cost -1 unbounded above
        double top_bound;  // the largest bound reported; -1: none
    };
    const Case cases[] = {
        {"solvable", 0, false, 0, 0.0},
        {"solvable with slacks", 0, true, 0, 0.0},
        {"one row short", 1, true, 0, 1.0},
        {"two rows short", 2, true, 0, 2.0},
        {"one row short, an empty column of cost 2", 1, true, 1, 3.0},
        {"one row short, an unbounded empty column", 1, true, 2, -1.0},
    };
    small_enum_test::FakeSearchHooks hooks;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Model m = equality_model(4, c.odd_rows, c.slacks).m;
        if (c.empty_col != 0) {
            m.lb.push_back(c.empty_col == 1 ? 1.0 : 0.0);
            m.ub.push_back(c.empty_col == 1 ? 3.0 : 1e100);
            m.obj.push_back(c.empty_col == 1 ? 2.0 : -1.0);
            m.types += 'C';
        }
        const double optimum = c.odd_rows + (c.empty_col == 1 ? 2.0 : 0.0);
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), m);
        ASSERT_NE(pm, nullptr);
        small_enum_test::FakeSearch search;
        EXPECT_EQ(small_enum_test::enumerate(env.get(), pm, 0.0, 1e100, nullptr, &search), 0);
        EXPECT_FALSE(search.lines.empty());
        EXPECT_GT(search.nodes(), 0.0);
        for (const auto &[depth, nodes] : search.lines) {
            EXPECT_TRUE(depth == -1 || (depth >= 1 && depth <= N + 1)) << depth;
            EXPECT_GE(nodes, 0.0);
        }
        double top = -1.0;
        for (double b : search.bounds) {
            EXPECT_LE(b, optimum + 1e-9);
            top = std::max(top, b);
        }
        EXPECT_EQ(top, c.top_bound);
        presolve_model_free(env.get(), &pm);
    }
}

// The search's status test ends the pass at once, while the tables are
// built or while it searches: nothing is fixed, nothing proven.
TEST(SmallModelEnum, SearchStatusEndsThePass) {
    small_enum_test::FakeSearchHooks hooks;
    // The first pair table, the second, and the end of the exact search.
    for (int stop_at : {0, 1, 2}) {
        SCOPED_TRACE("stopped at status test " + std::to_string(stop_at));
        presolve_test::BudgetEnv env;
        defaults(env.get());
        PresolveModel *pm = small_mip::build(env.get(), equality_model(6, 1, true).m);
        ASSERT_NE(pm, nullptr);
        small_enum_test::FakeSearch search;
        search.stop_at = stop_at;
        int32_t no_solution = -1;
        EXPECT_EQ(small_enum_test::enumerate(env.get(), pm, 0.0, 1e100, &no_solution, &search), 0);
        EXPECT_FALSE(any_fixed(pm));
        EXPECT_EQ(no_solution, 0);
        EXPECT_TRUE(search.bounds.empty());
        EXPECT_EQ(search.status_tests, stop_at + 1);
        small_mip::expect_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// A first column without entries in the first two rows (the system built
// with it at 0): the zero state of their table stays reachable with no
// column at all, so the search still finds the solution.
TEST(SmallModelEnum, FirstColumnOutsideAPair) {
    for (uint32_t seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Model m = equality_model(seed, 0, false).m;
        std::mt19937 gen(seed);
        const bool at_one = gen() % 2 == 1;  // x*_0 as equality_model draws it
        std::vector<Entry> kept;
        for (const Entry &e : m.entries) {
            if (e.col == 0 && at_one) m.rhs[size_t(e.row)] -= e.value;
            if (e.col == 0 && e.row < 2) continue;
            kept.push_back(e);
        }
        m.entries = kept;
        // Column 0 at 0 throughout.
        int rc = -1;
        bool fixed = false;
        std::vector<double> short_by;
        ASSERT_NO_FATAL_FAILURE(run(m, &rc, &fixed, &short_by));
        EXPECT_EQ(rc, 0);
        for (int i = 0; i < M; i++) EXPECT_EQ(short_by[size_t(i)], 0.0);
    }
}

// A limit reached, or the presolve's work budget used up, while the
// tables are built fixes nothing.
TEST(SmallModelEnum, LimitFixesNothing) {
    for (const bool budget : {false, true}) {
        SCOPED_TRACE(budget ? "work budget" : "work limit");
        int rc = -1;
        bool fixed = true;
        std::vector<double> short_by;
        ASSERT_NO_FATAL_FAILURE(run(equality_model(5, 0, false).m, &rc, &fixed, &short_by,
                                    budget ? 1e100 : 0.0, budget ? 0.0 : 1e100));
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(fixed);
    }
}

TEST(SmallModelEnum, LeavesOtherShapes) {
    struct Case {
        const char *what;
        Model m;
    };
    std::vector<Case> cases;
    const Model base = equality_model(11, 0, false).m;
    const Model slacked = equality_model(11, 1, true).m;
    auto with = [](Model m, auto edit) {
        edit(m);
        return m;
    };
    cases.push_back({"a row of 24 entries", with(base, [](Model &m) {
                         std::vector<Entry> kept;
                         for (const Entry &e : m.entries)
                             if (!(e.row == 0 && e.col >= 24)) kept.push_back(e);
                         m.entries = kept;
                     })});
    cases.push_back({"a '<' row", with(base, [](Model &m) { m.sense[1] = '<'; })});
    cases.push_back({"a right-hand side of 4", with(base, [](Model &m) { m.rhs[2] = 4; })});
    cases.push_back({"a right-hand side of 5001", with(base, [](Model &m) { m.rhs[2] = 5001; })});
    cases.push_back({"a coefficient of 2.5", with(base, [](Model &m) { m.entries[3].value = 2.5; })});
    cases.push_back({"a coefficient of 5001", with(base, [](Model &m) { m.entries[3].value = 5001; })});
    cases.push_back({"a continuous column", with(base, [](Model &m) { m.types[5] = 'C'; })});
    cases.push_back({"a general integer column", with(base, [](Model &m) {
                         m.types[5] = 'I';
                         m.ub[5] = 3;
                     })});
    cases.push_back({"two singleton columns in one row", with(slacked, [](Model &m) {
                         m.lb.push_back(0);
                         m.ub.push_back(1);
                         m.obj.push_back(1);
                         m.types += 'I';
                         m.entries.push_back({0, int32_t(m.lb.size()) - 1, 1.0});
                     })});
    cases.push_back({"slacks in only some rows", with(slacked, [](Model &m) {
                         std::vector<Entry> kept;
                         for (const Entry &e : m.entries)
                             if (e.col != N + 3) kept.push_back(e);
                         m.entries = kept;
                     })});
    cases.push_back({"a slack of coefficient 2", with(slacked, [](Model &m) {
                         for (Entry &e : m.entries)
                             if (e.col == N) e.value = 2.0;
                     })});
    cases.push_back({"a slack with upper bound 0", with(slacked, [](Model &m) { m.ub[N] = 0; })});
    cases.push_back({"a slack below 0", with(slacked, [](Model &m) { m.lb[N] = -1; })});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int rc = -1;
        bool fixed = true;
        std::vector<double> short_by;
        ASSERT_NO_FATAL_FAILURE(run(c.m, &rc, &fixed, &short_by));
        EXPECT_EQ(rc, 0);
        EXPECT_FALSE(fixed);
    }
}

// Each entry of a table is the first column whose subsets reach the state.
TEST(SmallModelEnum, PairTable) {
    const std::vector<int32_t> a = {0, 2, 1, 2}, b = {0, 1, 3, 0};
    const int32_t ra = 4, rb = 4;
    std::vector<int8_t> table((ra + 1) * (rb + 1));
    enum_build_pair_table(4, a.data(), b.data(), ra, rb, table.data(), nullptr);
    for (int32_t sa = 0; sa <= ra; sa++)
        for (int32_t sb = 0; sb <= rb; sb++) {
            int first = 127;
            for (int mask = 0; mask < 16; mask++) {
                int32_t ta = 0, tb = 0, top = -1;
                for (int j = 0; j < 4; j++)
                    if (mask & (1 << j)) {
                        ta += a[size_t(j)];
                        tb += b[size_t(j)];
                        top = j;
                    }
                // Column 0 adds nothing: its subsets reach only the zero state.
                if (ta == sa && tb == sb) first = std::min(first, top < 1 && sa + sb == 0 ? -1 : top);
            }
            EXPECT_EQ(int(table[size_t(sa * (rb + 1) + sb)]), first) << sa << " " << sb;
        }
}

TEST(SmallModelEnum, AllocationFailures) {
    small_enum_test::FakeSearchHooks hooks;
    for (const bool with_search : {false, true})
        for (const Model &m : {equality_model(3, 0, false).m, equality_model(3, 1, true).m})
            small_mip::allocation_sweep(m, [with_search](Env *env, PresolveModel *pm) {
                defaults(env);
                small_enum_test::FakeSearch search;
                return small_enum_test::enumerate(env, pm, 0.0, 1e100, nullptr,
                                                  with_search ? &search : nullptr);
            });
}

}  // namespace
