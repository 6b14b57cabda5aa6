// Transitive reduction of implication rows: which rows become edges of the
// implication graph (binaries, scaled continuous columns, unit rows of
// general integers), columns merged through strongly connected components
// (equal or complementary; a binary equal to its own complement is an
// infeasible model; the bounds of merged general integers), rows implied
// by longer chains removed, a cycle left by a refused merge removing
// nothing, and allocation failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presolve/cliques/transitive_reduction.h"
#include "presolve/kernel/presolve_model.h"
#include "small_mip_model.h"

namespace {

using small_mip::Entry;
using small_mip::Model;

void defaults(Env *env) {
    env->pv.DualReductions = 1;
    env->pv.FeasibilityTol = 1e-6;
    env->pv.KEST_PAR_AGGMULTLIMIT = 1e14;
    env->pv.KEST_PAR_PRETRANSRED = -1;
}

// Binaries x0 .. x{n-1} with the given rows, all '<'.
Model binaries(int n, std::vector<double> rhs, std::vector<Entry> entries) {
    Model m;
    m.lb.assign(size_t(n), 0.0);
    m.ub.assign(size_t(n), 1.0);
    m.obj.assign(size_t(n), 0.0);
    m.types.assign(size_t(n), 'B');
    m.sense.assign(rhs.size(), '<');
    m.rhs = std::move(rhs);
    m.entries = std::move(entries);
    return m;
}

struct Working {
    presolve_test::BudgetEnv env;
    PresolveModel *pm = nullptr;
    explicit Working(const Model &m, int param = -1) {
        defaults(env.get());
        env.get()->pv.KEST_PAR_PRETRANSRED = param;
        pm = small_mip::build(env.get(), m);
    }
    ~Working() { presolve_model_free(env.get(), &pm); }
};

// The edges of the graph as (from, to) pairs in adjacency order.
std::vector<std::pair<int32_t, int32_t>> edges_of(const ImplicationGraph &g) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t u = 0; u < g.num_nodes; u++)
        for (int64_t p = g.start[u]; p < g.start[u + 1]; p++) out.push_back({u, g.target[p]});
    return out;
}

TEST(ImplicationGraph, RowsReadAsImplications) {
    struct Case {
        const char *what;
        Model model;
        std::vector<std::pair<int32_t, int32_t>> edges;  // n = 2: nodes 0, 1, 2 = ~0, 3 = ~1
        bool unit_rows;
    };
    // 3 x - y <= -2, x binary, y continuous in [2, 5]: x <= (y - 2) / 3.
    const Model scaled{{0, 2}, {1, 5}, {0, 0}, "BC", "<", {-2}, {{0, 0, 3}, {0, 1, -1}}};
    Model wide = scaled;
    wide.ub[1] = 20002;
    // x + y <= 0.5 with y continuous in [0, 1]: 0.5 after scaling.
    const Model half{{0, 0}, {1, 1}, {0, 0}, "BC", "<", {0.5}, {{0, 0, 1}, {0, 1, 1}}};
    // x0 - x1 <= 0 over general integers in [0, 3]: ignored by the unit
    // mode, but a unit row.
    const Model integers{{0, 0}, {3, 3}, {0, 0}, "II", "<", {0}, {{0, 0, 1}, {0, 1, -1}}};
    const Case cases[] = {
        {"x <= y", binaries(2, {0}, {{0, 0, 1}, {0, 1, -1}}), {{0, 1}, {3, 2}}, false},
        {"-x + y <= 0 reads y <= x", binaries(2, {0}, {{0, 0, -1}, {0, 1, 1}}), {{1, 0}, {2, 3}},
         false},
        {"x + y <= 1", binaries(2, {1}, {{0, 0, 1}, {0, 1, 1}}), {{0, 3}, {1, 2}}, false},
        {"x + y >= 1", binaries(2, {-1}, {{0, 0, -1}, {0, 1, -1}}), {{2, 1}, {3, 0}}, false},
        {"-x - y <= 0 says nothing", binaries(2, {0}, {{0, 0, -1}, {0, 1, -1}}), {}, false},
        {"x - y <= 1 says nothing", binaries(2, {1}, {{0, 0, 1}, {0, 1, -1}}), {}, false},
        {"coefficients of different magnitude", binaries(2, {0}, {{0, 0, 1}, {0, 1, -2}}), {},
         false},
        {"scaled continuous column", scaled, {{0, 1}, {3, 2}}, false},
        {"range beyond 10000", wide, {}, false},
        {"right-hand side 0.5 after scaling", half, {}, false},
        {"general integers", integers, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Working run(c.model);
        ASSERT_NE(run.pm, nullptr);
        ImplicationGraph g{};
        int unit_rows = 0;
        ASSERT_EQ(0, presolve_build_implication_graph(run.env.get(), run.pm,
                                                      TRANSRED_MODE_UNIT, &g, &unit_rows,
                                                      nullptr));
        EXPECT_EQ(c.edges, edges_of(g));
        EXPECT_EQ(int64_t(c.edges.size()), g.num_edges);
        EXPECT_EQ(c.unit_rows, unit_rows != 0);
    }
}

TEST(ImplicationGraph, ZeroOneIntegersBecomeBinaries) {
    struct Case {
        const char *what;
        uint32_t flags;
        bool retyped;
    };
    const Case cases[] = {
        {"plain integer", 0, true},
        {"semi-integer", COLFLAG_SEMICONT, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Model m = binaries(2, {0}, {{0, 0, 1}, {0, 1, -1}});
        m.types = "IB";
        Working run(m);
        run.pm->col_flags[0] = c.flags;
        const int32_t binaries_before = run.pm->load.num_binary;
        ImplicationGraph g{};
        ASSERT_EQ(0, presolve_build_implication_graph(run.env.get(), run.pm, TRANSRED_MODE_UNIT,
                                                      &g, nullptr, nullptr));
        EXPECT_EQ(c.retyped ? 'B' : 'I', run.pm->col_type[0]);
        EXPECT_EQ(binaries_before + (c.retyped ? 1 : 0), run.pm->load.num_binary);
        EXPECT_EQ(c.retyped ? 2 : 0, g.num_edges);
    }
}

TEST(TransitiveReduction, ChainImpliesItsShortcut) {
    // x0 <= x1, x1 <= x2, x0 <= x2: the third row follows from the others.
    Working run(binaries(3, {0, 0, 0},
                     {{0, 0, 1}, {0, 1, -1}, {1, 1, 1}, {1, 2, -1}, {2, 0, 1}, {2, 2, -1}}));
    ASSERT_EQ(0, presolve_transitive_reduction(run.pm, run.env.get()));
    EXPECT_EQ(2, run.pm->row_len[0]);
    EXPECT_EQ(2, run.pm->row_len[1]);
    EXPECT_EQ(-2, run.pm->row_len[2]);
    EXPECT_EQ(1, run.pm->counts.rows_implied_removed);
    small_mip::expect_consistent(run.pm);
}

TEST(TransitiveReduction, LongerChainsAndPackingRows) {
    // x0 <= x1 <= x2 <= x3 with shortcuts x0 <= x3 and x1 <= x3, and the
    // packing row x3 + x4 <= 1 with its shortcut x0 + x4 <= 1.
    Working run(binaries(5, {0, 0, 0, 0, 0, 1, 1},
                     {{0, 0, 1}, {0, 1, -1}, {1, 1, 1}, {1, 2, -1}, {2, 2, 1}, {2, 3, -1},
                      {3, 0, 1}, {3, 3, -1}, {4, 1, 1}, {4, 3, -1}, {5, 3, 1}, {5, 4, 1},
                      {6, 0, 1}, {6, 4, 1}}));
    ASSERT_EQ(0, presolve_transitive_reduction(run.pm, run.env.get()));
    const std::vector<int32_t> kept = {2, 2, 2, -2, -2, 2, -2};
    for (size_t r = 0; r < kept.size(); r++) EXPECT_EQ(kept[r], run.pm->row_len[r]) << r;
    small_mip::expect_consistent(run.pm);
}

TEST(TransitiveReduction, ComponentsMergeColumns) {
    struct Case {
        const char *what;
        Model model;
        int32_t eliminated, kept;
    };
    // x0 <= x1 <= x0 with x0 continuous in [0, 1] and x1 binary.
    const Model mixed{{0, 0}, {1, 1}, {1, 2}, "CB", "<<", {0, 0},
                      {{0, 0, 1}, {0, 1, -1}, {1, 1, 1}, {1, 0, -1}}};
    const Case cases[] = {
        {"continuous equal to a binary", mixed, 0, 1},
        // x + y <= 1 and x + y >= 1: y = 1 - x.
        {"complementary binaries", binaries(2, {1, -1}, {{0, 0, 1}, {0, 1, 1}, {1, 0, -1}, {1, 1, -1}}),
         1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Working run(c.model);
        ASSERT_EQ(0, presolve_transitive_reduction(run.pm, run.env.get()));
        EXPECT_LE(run.pm->col_len[c.eliminated], -3);
        EXPECT_GE(run.pm->col_len[c.kept], 0);
        small_mip::expect_consistent(run.pm);
    }
}

TEST(TransitiveReduction, CycleThroughBothPolaritiesIsInfeasible) {
    // x <= y, x + y <= 1, x + z >= 1, z <= x: x = 1 - x.
    Working run(binaries(3, {0, 1, -1, 0},
                     {{0, 0, 1}, {0, 1, -1}, {1, 0, 1}, {1, 1, 1}, {2, 0, -1}, {2, 2, -1},
                      {3, 2, 1}, {3, 0, -1}}));
    EXPECT_EQ(3, presolve_transitive_reduction(run.pm, run.env.get()));
    EXPECT_EQ(0, run.pm->infeas.col);
}

TEST(TransitiveReduction, ContinuousColumnEqualToItsComplementIsFixedAtItsMiddle) {
    // y, w continuous in [2, 6] with y = w and y + w = 8: on the scaled
    // range y equals its own complement, so y = 4 and w = 8 - y.
    const Model m{{2, 2}, {6, 6}, {0, 0}, "CC", "<<<<", {0, 0, 8, -8},
                  {{0, 0, 1}, {0, 1, -1}, {1, 1, 1}, {1, 0, -1}, {2, 0, 1}, {2, 1, 1},
                   {3, 0, -1}, {3, 1, -1}}};
    Working run(m);
    ASSERT_EQ(0, presolve_transitive_reduction(run.pm, run.env.get()));
    EXPECT_EQ(-2, run.pm->col_len[0]);
    EXPECT_DOUBLE_EQ(4.0, run.pm->col_lb[0]);
    EXPECT_DOUBLE_EQ(4.0, run.pm->col_ub[0]);
    EXPECT_LE(run.pm->col_len[1], -3);
    small_mip::expect_consistent(run.pm);
}

TEST(TransitiveReduction, CycleLeftByFlaggedColumnsRemovesNothing) {
    // x0 = x1 through two rows, both kept by their flags; x0 <= x2 and
    // x1 <= x2 would otherwise lose one row.
    Working run(binaries(3, {0, 0, 0, 0},
                     {{0, 0, 1}, {0, 1, -1}, {1, 1, 1}, {1, 0, -1}, {2, 0, 1}, {2, 2, -1},
                      {3, 1, 1}, {3, 2, -1}}));
    run.pm->col_flags[0] = COLFLAG_KEEP;
    run.pm->col_flags[1] = COLFLAG_KEEP;
    ASSERT_EQ(0, presolve_transitive_reduction(run.pm, run.env.get()));
    for (int32_t r = 0; r < 4; r++) EXPECT_EQ(2, run.pm->row_len[r]) << r;
    EXPECT_GE(run.pm->col_len[0], 0);
    EXPECT_GE(run.pm->col_len[1], 0);
}

TEST(TransitiveReduction, GeneralIntegersMergeInTheSecondMode) {
    struct Case {
        const char *what;
        double y_lb, y_ub;
        int param;
        int status;
        bool merged;
    };
    const Case cases[] = {
        {"bounds that do not meet", 5, 9, 2, 3, false},
        {"bounds that meet", 0, 9, 2, 0, true},
        {"the unit mode alone", 0, 9, -1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // x in [0, 3], y general integers, x - y <= 0 and y - x <= 0.
        const Model m{{0, c.y_lb}, {3, c.y_ub}, {0, 0}, "II", "<<", {0, 0},
                      {{0, 0, 1}, {0, 1, -1}, {1, 1, 1}, {1, 0, -1}}};
        Working run(m, c.param);
        EXPECT_EQ(c.status, presolve_transitive_reduction(run.pm, run.env.get()));
        if (c.status != 0) continue;
        const bool gone0 = run.pm->col_len[0] < 0, gone1 = run.pm->col_len[1] < 0;
        EXPECT_EQ(c.merged, gone0 || gone1);
        if (!c.merged) continue;
        const int32_t kept = gone0 ? 1 : 0;
        EXPECT_FALSE(gone0 && gone1);
        EXPECT_EQ(0.0, run.pm->col_lb[kept]);
        EXPECT_EQ(3.0, run.pm->col_ub[kept]);
        small_mip::expect_consistent(run.pm);
    }
}

TEST(TransitiveReduction, WorkBudgetEndsTheRowRemoval) {
    // The shortcut of the chain goes under an ordinary work rate; at a rate
    // that spends the removal's budget on its first charge nothing goes.
    struct Case {
        double rate;
        int32_t shortcut_len;
    };
    for (const Case &c : {Case{1.0, -2}, Case{1e9, 2}}) {
        SCOPED_TRACE(c.rate);
        Working run(binaries(3, {0, 0, 0},
                             {{0, 0, 1}, {0, 1, -1}, {1, 1, 1}, {1, 2, -1}, {2, 0, 1}, {2, 2, -1}}));
        WorkCounter work{};
        work.rate = c.rate;
        ASSERT_EQ(0, presolve_transred_pass(run.env.get(), run.pm, TRANSRED_MODE_UNIT, nullptr,
                                            &work));
        EXPECT_EQ(c.shortcut_len, run.pm->row_len[2]);
        EXPECT_EQ(2, run.pm->row_len[0]);
        EXPECT_EQ(2, run.pm->row_len[1]);
    }
}

TEST(TransitiveReduction, TooManyColumnsDoNothing) {
    Working run(binaries(3, {0, 0, 0},
                     {{0, 0, 1}, {0, 1, -1}, {1, 1, 1}, {1, 2, -1}, {2, 0, 1}, {2, 2, -1}}));
    const int32_t n = run.pm->num_cols;
    run.pm->num_cols = 1000000001;
    EXPECT_EQ(0, presolve_transitive_reduction(run.pm, run.env.get()));
    run.pm->num_cols = n;
    EXPECT_EQ(2, run.pm->row_len[2]);
}

TEST(TransitiveReduction, AllocationFailures) {
    const Model chain = binaries(
        3, {0, 0, 0}, {{0, 0, 1}, {0, 1, -1}, {1, 1, 1}, {1, 2, -1}, {2, 0, 1}, {2, 2, -1}});
    // A merge (x3 = x0 through a cycle) before the reduction of the chain.
    Model merged = chain;
    merged.lb.push_back(0);
    merged.ub.push_back(1);
    merged.obj.push_back(0);
    merged.types += "B";
    merged.sense += "<<";
    merged.rhs.insert(merged.rhs.end(), {0, 0});
    merged.entries.insert(merged.entries.end(), {{3, 3, 1}, {3, 0, -1}, {4, 0, 1}, {4, 3, -1}});
    for (const Model *m : std::vector<const Model *>{&chain, &merged}) {
        small_mip::allocation_sweep(*m, [](Env *env, PresolveModel *pm) {
            defaults(env);
            return presolve_transitive_reduction(pm, env);
        });
    }
}

}  // namespace
