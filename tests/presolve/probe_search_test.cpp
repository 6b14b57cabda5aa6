// The probing search on small binary models filled by hand: infeasible
// candidates, fixings, bounds that hold in both outcomes, affine links,
// fixing-literal and row-slack records, GUB rows made equalities, the
// objective cutoff, the candidate order, the work budget, a terminate
// request, determinism across worker indices, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/presolve_fixture.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/probing/probe_build.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/probing/probe_search.h"
#include "probe_test_fixture.h"
#include "runtime/env_array.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "test_env.h"

namespace {

using probe_test::Model;
using probe_test::Row;
using probe_test::Workspace;

int search(Workspace &w, std::vector<int32_t> &cands) {
    return presolve_probe_search(w.pm(), &w.ws(), cands.data(), int32_t(cands.size()),
                                 w.counter());
}

// The literals recorded for the k-th probed candidate: made false by its
// down (up = false) or its up fixing.
std::set<int32_t> lits_of(const ProbeWorkspace &ws, int k, bool up) {
    std::set<int32_t> out;
    for (int64_t p = ws.fixings.ofs[2 * k + (up ? 1 : 0)]; p < ws.fixings.ofs[2 * k + (up ? 2 : 1)]; p++)
        out.insert(ws.fixings.lits[p]);
    return out;
}

// ---- Outcomes of one candidate ----

TEST(ProbeSearchOutcomes, BothFixingsFailingMakeTheModelInfeasible) {
    // x0 = x1 and x0 + x1 = 1 have no binary solution; the search stops at
    // the first candidate, whose bounds cross, and counts it so that the
    // caller transfers them.
    Model m{{0, 0}, {1, 1}, "BB",
            {{'<', 0, {{0, 1}, {1, -1}}},
             {'<', 0, {{1, 1}, {0, -1}}},
             {'<', 1, {{0, 1}, {1, 1}}},
             {'<', -1, {{0, -1}, {1, -1}}}}};
    for (int record_lits : {0, 1}) {
        Workspace w(m);
        w.ws().fixings.record = record_lits;
        w.ws().keep_order = 1;
        std::vector<int32_t> cands{0, 1};
        ASSERT_EQ(search(w, cands), 0);
        EXPECT_EQ(w.lb_[0], 1.0);
        EXPECT_EQ(w.ub_[0], 0.0);
        EXPECT_EQ(w.lb_[1], 0.0);  // not probed
        EXPECT_EQ(w.ub_[1], 1.0);
        EXPECT_GE(w.ws().found.tightened, 1);
        if (record_lits) {
            EXPECT_EQ(w.ws().fixings.n_probed, 1);
        }
    }
}

TEST(ProbeSearchOutcomes, OneFailingFixingFixesTheCandidate) {
    // 10 x0 + y <= 5 rules out x0 = 1; y + 4 x0 >= 2 then gives y >= 2.
    Model m{{0, 0}, {1, 10}, "BC", {{'<', 5, {{0, 10}, {1, 1}}}, {'<', -2, {{0, -4}, {1, -1}}}}};
    Workspace w(m);
    w.ws().keep_order = 1;
    std::vector<int32_t> cands{0};
    ASSERT_EQ(search(w, cands), 0);
    EXPECT_EQ(w.ub_[0], 0.0);
    EXPECT_EQ(w.lb_[0], 0.0);
    EXPECT_DOUBLE_EQ(w.lb_[1], 2.0);
    EXPECT_EQ(w.ws().found.tightened, 2);
    EXPECT_EQ(w.ws().found.tightened_bin, 1);
    // The global activities follow the new bounds.
    auto [mn, mx] = probe_test::encoded_activity({'<', -2, {{0, -4}, {1, -1}}}, w.lb_, w.ub_);
    EXPECT_DOUBLE_EQ(w.ws().minact[1], mn);
    EXPECT_DOUBLE_EQ(w.ws().maxact[1], mx);
}

TEST(ProbeSearchOutcomes, BoundImpliedByBothFixingsBecomesGlobal) {
    // y - 5 x0 <= 3 gives y <= 3 for x0 = 0, y + 2 x0 <= 8 gives y <= 6 for
    // x0 = 1: y <= 6 holds either way.
    Model m{{0, 0}, {1, 10}, "BC", {{'<', 3, {{0, -5}, {1, 1}}}, {'<', 8, {{0, 2}, {1, 1}}}}};
    Workspace w(m);
    w.ws().keep_order = 1;
    std::vector<int32_t> cands{0};
    ASSERT_EQ(search(w, cands), 0);
    EXPECT_DOUBLE_EQ(w.ub_[1], 6.0);
    EXPECT_EQ(w.lb_[1], 0.0);
    EXPECT_EQ(w.lb_[0], 0.0);
    EXPECT_EQ(w.ub_[0], 1.0);
    EXPECT_EQ(w.ws().found.tightened, 1);
    EXPECT_EQ(w.ws().found.tightened_bin, 0);
    EXPECT_EQ(w.ws().links.col[1], -1);
    EXPECT_GT(w.ws().n_down[0], 0);
    EXPECT_GT(w.ws().n_up[0], 0);
}

TEST(ProbeSearchOutcomes, ColumnsFollowingTheBinaryAreLinked) {
    // y = 2 + 4 x0 and x1 = 1 - x0.
    Model m{{0, 0, 0}, {1, 10, 1}, "BCB",
            {{'=', 2, {{0, -4}, {1, 1}}}, {'=', 1, {{0, 1}, {2, 1}}}}};
    for (int record_lits : {0, 1}) {
        Workspace w(m);
        w.ws().fixings.record = record_lits;
        w.ws().keep_order = 1;
        std::vector<int32_t> cands{0};
        ASSERT_EQ(search(w, cands), 0);
        ProbeWorkspace &ws = w.ws();
        EXPECT_DOUBLE_EQ(w.lb_[1], 2.0);
        EXPECT_DOUBLE_EQ(w.ub_[1], 6.0);
        EXPECT_EQ(ws.links.col[1], 0);
        EXPECT_DOUBLE_EQ(ws.links.offset[1], 2.0);
        EXPECT_DOUBLE_EQ(ws.links.slope[1], 4.0);
        EXPECT_EQ(ws.links.col[2], 0);
        EXPECT_DOUBLE_EQ(ws.links.offset[2], 1.0);
        EXPECT_DOUBLE_EQ(ws.links.slope[2], -1.0);
        EXPECT_EQ(ws.links.count, 2);
        EXPECT_EQ(ws.links.col[0], -1);
        if (record_lits) {
            // A linked binary is not recorded as a literal.
            EXPECT_TRUE(lits_of(ws, 0, false).empty());
            EXPECT_TRUE(lits_of(ws, 0, true).empty());
        }
    }
}

TEST(ProbeSearchOutcomes, LinksNeedTheSubstitutionScaleToAllowThem) {
    Model m{{0, 0}, {1, 10}, "BC", {{'=', 2, {{0, -4}, {1, 1}}}}};
    Workspace w(m);
    w.pm()->col_subst_max_factor[1] = 1e7;  // beyond KEST_PAR_AGGMULTLIMIT
    w.ws().keep_order = 1;
    std::vector<int32_t> cands{0};
    ASSERT_EQ(search(w, cands), 0);
    EXPECT_EQ(w.ws().links.col[1], -1);
    EXPECT_DOUBLE_EQ(w.ub_[1], 6.0);  // the bounds are kept all the same
}

TEST(ProbeSearchOutcomes, ImplicationsBetweenBinariesAreRecordedAsLiterals) {
    // x0 - x1 <= 0 (x0 = 1 gives x1 = 1) and the clique pair (x0, x2)
    // (x0 = 1 gives x2 = 0); nothing follows from x0 = 0.  The continuous
    // candidate is skipped but gets its (empty) entry.
    Model m{{0, 0, 0, 0}, {1, 1, 1, 1}, "BBBC", {{'<', 0, {{0, 1}, {1, -1}}}}};
    m.clique_pairs = {{0, 2}};
    Workspace w(m);
    ProbeWorkspace &ws = w.ws();
    ws.fixings.record = 1;
    ws.keep_order = 1;
    std::vector<int32_t> cands{0, 3};
    ASSERT_EQ(search(w, cands), 0);
    ASSERT_EQ(ws.fixings.n_probed, 2);
    EXPECT_TRUE(lits_of(ws, 0, false).empty());
    EXPECT_EQ(lits_of(ws, 0, true), (std::set<int32_t>{~1, 2}));
    EXPECT_TRUE(lits_of(ws, 1, false).empty());
    EXPECT_TRUE(lits_of(ws, 1, true).empty());
    // Nothing became global.
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(w.lb_[size_t(j)], m.lb[size_t(j)]);
        EXPECT_EQ(w.ub_[size_t(j)], m.ub[size_t(j)]);
    }
    EXPECT_EQ(ws.found.tightened, 0);
}

TEST(ProbeSearchOutcomes, WithoutLiteralRecordsCliquesAreFollowedAtOnce) {
    // The model above: x0 = 1 still fixes x1 (row) and x2 (clique), and no
    // literal entry is made.
    Model m{{0, 0, 0, 0}, {1, 1, 1, 1}, "BBBC", {{'<', 0, {{0, 1}, {1, -1}}}}};
    m.clique_pairs = {{0, 2}};
    Workspace w(m);
    ProbeWorkspace &ws = w.ws();
    ws.keep_order = 1;
    std::vector<int32_t> cands{0, 3};
    ASSERT_EQ(search(w, cands), 0);
    EXPECT_EQ(ws.n_up[0], 3);
    EXPECT_EQ(ws.n_down[0], 1);
    EXPECT_EQ(ws.fixings.ofs, nullptr);
    EXPECT_EQ(ws.fixings.n_probed, 0);
}

TEST(ProbeSearchOutcomes, RowSlacksUnderAFixingAreRecorded) {
    // y + 3 x0 <= 7 with y in [0, 5]: x0 = 0 leaves a slack of 2.
    Model m{{0, 0}, {1, 5}, "BC", {{'<', 7, {{0, 3}, {1, 1}}}}};
    Workspace w(m);
    ProbeWorkspace &ws = w.ws();
    ws.impl.record = 1;
    ws.keep_order = 1;
    std::vector<int32_t> cands{0};
    ASSERT_EQ(search(w, cands), 0);
    ASSERT_EQ(ws.impl.count, 1);
    const int64_t e = ws.impl.head[0];
    ASSERT_EQ(e, 0);
    EXPECT_EQ(ws.impl.code[e], 0);  // x0 = 0, the literal x0 = 1 false
    EXPECT_DOUBLE_EQ(ws.impl.val[e], 2.0);
    EXPECT_EQ(ws.impl.next[e], -1);
}

TEST(ProbeSearchOutcomes, ObjectiveCutoffRulesOutAFixing) {
    // Cost 5 on x0 with a cutoff of 3: x0 = 1 cannot improve on it.
    for (int dual : {1, 0}) {
        Model m{{0, 0}, {1, 1}, "BB", {{'<', 1, {{0, 1}, {1, 1}}}}};
        m.obj = {5, 0};
        Workspace w(m);
        w.env().get()->pv.DualReductions = dual;
        w.pm()->settings.dual_reductions = dual;  // as a model made now takes it
        w.pm()->objective.cutoff = 3.0;
        w.ws().keep_order = 1;
        std::vector<int32_t> cands{0};
        ASSERT_EQ(search(w, cands), 0);
        EXPECT_EQ(w.ub_[0], dual ? 0.0 : 1.0) << "DualReductions " << dual;
    }
}

// ---- GUB rows ----

TEST(ProbeSearchGubRows, RowThatCannotSitAtItsMinimumBecomesEquality) {
    struct Case {
        bool covered;  // x0 + x1 + x2 >= 1 as well
        char sense;
    };
    for (Case c : {Case{true, '='}, Case{false, '<'}}) {
        Model m{{0, 0, 0}, {1, 1, 1}, "BBB", {{'<', 1, {{0, 1}, {1, 1}, {2, 1}}}}};
        if (c.covered) m.rows.push_back({'<', -1, {{0, -1}, {1, -1}, {2, -1}}});
        Workspace w(m);
        w.ws().keep_order = 1;
        std::vector<int32_t> cands{w.ws().n_cols_total + 0};
        ASSERT_EQ(search(w, cands), 0);
        EXPECT_EQ(w.ws().row_sense[0], c.sense);
        EXPECT_EQ(w.ws().found.gub_eq, c.sense == '=' ? 1 : 0);
        for (int j = 0; j < 3; j++) EXPECT_EQ(w.ub_[size_t(j)], 1.0);  // nothing else changes
    }
}

TEST(ProbeSearchGubRows, RowWithAPieceBecomesEquality) {
    // 3 w + 3 x3 <= 3 with w the '<' piece of x0, x1, x2, and the cover
    // x0 + x1 + x2 + x3 >= 1: the members count with their own
    // coefficients (3 each), and the row cannot sit at its minimum.
    Model m{{0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB",
            {{'<', 3, {{4, 3}, {3, 3}}}, {'<', -1, {{0, -1}, {1, -1}, {2, -1}, {3, -1}}}}};
    m.pieces = {{'<', {{0, 1}, {1, 1}, {2, 1}}}};
    Workspace w(m);
    w.ws().keep_order = 1;
    std::vector<int32_t> cands{w.ws().n_cols_total + 0};
    ASSERT_EQ(search(w, cands), 0);
    EXPECT_EQ(w.ws().row_sense[0], '=');
    EXPECT_EQ(w.ws().found.gub_eq, 1);
}

TEST(ProbeSearchOutcomes, PieceMembersFollowTheProbedColumn) {
    // x3 = 1 forces w <= 0 through 3 w + 3 x3 <= 3 and so every member to
    // 0; with x3 = 0 the cover x0 + x1 + x2 + x3 >= 1 asks for one of them.
    Model m{{0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB",
            {{'<', 3, {{4, 3}, {3, 3}}}, {'<', -1, {{0, -1}, {1, -1}, {2, -1}, {3, -1}}}}};
    m.pieces = {{'<', {{0, 1}, {1, 1}, {2, 1}}}};
    Workspace w(m);
    ProbeWorkspace &ws = w.ws();
    ws.fixings.record = 1;
    ws.keep_order = 1;
    std::vector<int32_t> cands{3};
    ASSERT_EQ(search(w, cands), 0);
    // The up fixing changed x3, w and the three members; they follow from
    // full propagation (the GUB row has a general entry), not from the
    // literal phase, so they are not recorded as literals.
    EXPECT_EQ(ws.n_up[3], 5);
    EXPECT_TRUE(lits_of(ws, 0, true).empty());
    // The piece column is w = 1 - x3 in both outcomes, but only columns of
    // the PresolveModel are linked.
    EXPECT_EQ(ws.links.col[4], -1);
    EXPECT_EQ(ws.links.count, 0);
}

TEST(ProbeSearchGubRows, RowsWhoseEntriesCannotUseUpTheSlackAreNotProbed) {
    // x0 + x1 + x2 <= 2: one entry away from its minimum leaves slack, so
    // the row cannot be made an equality from the minimum being infeasible.
    Model m{{0, 0, 0}, {1, 1, 1}, "BBB",
            {{'<', 2, {{0, 1}, {1, 1}, {2, 1}}}, {'<', -1, {{0, -1}, {1, -1}, {2, -1}}}}};
    Workspace w(m);
    w.ws().keep_order = 1;
    std::vector<int32_t> cands{w.ws().n_cols_total + 0};
    ASSERT_EQ(search(w, cands), 0);
    EXPECT_EQ(w.ws().row_sense[0], '<');
    EXPECT_EQ(w.ws().found.gub_eq, 0);
}

// ---- Order, budget, determinism ----

TEST(ProbeSearchOrder, PrioritiesOrderTheCandidates) {
    Model m{{0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {{'<', 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}}}};
    Workspace w(m);
    ASSERT_EQ(env_array_resize(w.env().get(), w.pm()->scratch.probe_rank, w.pm()->col_capacity), 0);
    const int32_t rank[] = {2, 9, 0, 5};
    for (int j = 0; j < 4; j++) w.pm()->scratch.probe_rank[j] = rank[j];
    w.ws().keep_order = 1;  // priorities order the candidates all the same
    std::vector<int32_t> cands{w.ws().n_cols_total + 0, 0, 1, 2, 3};
    ASSERT_EQ(search(w, cands), 0);
    EXPECT_EQ(cands, (std::vector<int32_t>{1, 3, 0, 2, w.ws().n_cols_total + 0}));
}

// A random model of binaries and a few integer and continuous columns:
// every fourth model has right-hand sides drawn from the rows' activity
// ranges (often infeasible), the others keep a random point feasible (rows
// and clique pairs), with a little slack on the inequalities.
Model random_model(unsigned seed) {
    std::mt19937 rng(seed);
    const int n = 14;
    std::vector<double> lb(n, 0.0), ub(n, 1.0);
    std::string types(n, 'B');
    for (int j = 10; j < n; j++) {
        types[size_t(j)] = j % 2 ? 'C' : 'I';
        ub[size_t(j)] = 2;
    }
    std::vector<double> point(n);
    for (int j = 0; j < n; j++) point[size_t(j)] = double(rng() % (j < 10 ? 2 : 3));
    const bool keep_point = seed % 4 != 0;
    Model m{lb, ub, types, {}};
    std::uniform_int_distribution<int> col(0, n - 1), coef(-4, 4), len(2, 5);
    for (int r = 0; r < 10; r++) {
        Row row{r % 4 == 0 ? '=' : '<', 0.0, {}};
        std::set<int> used;
        const int k = len(rng);
        double lo = 0, hi = 0, at = 0;
        while (int(used.size()) < k) {
            const int j = col(rng);
            const int a = coef(rng);
            if (a == 0 || !used.insert(j).second) continue;
            row.entries.push_back({j, double(a)});
            lo += a > 0 ? a * lb[size_t(j)] : a * ub[size_t(j)];
            hi += a > 0 ? a * ub[size_t(j)] : a * lb[size_t(j)];
            at += a * point[size_t(j)];
        }
        if (keep_point)
            row.rhs = row.sense == '=' ? at : at + double(rng() % 2);
        else
            row.rhs = std::floor(lo + (hi - lo) * 0.4);
        m.rows.push_back(row);
    }
    // A set-packing row over three binaries with at most one of them 1 at
    // the point, and, when one is, the covering row as well.
    if (keep_point) {
        int a = int(rng() % 10), b = (a + 1 + int(rng() % 9)) % 10, c = 0;
        while (c == a || c == b) c++;
        if (point[size_t(a)] + point[size_t(b)] + point[size_t(c)] <= 1) {
            m.rows.push_back({'<', 1, {{a, 1}, {b, 1}, {c, 1}}});
            if (point[size_t(a)] + point[size_t(b)] + point[size_t(c)] == 1)
                m.rows.push_back({'<', -1, {{a, -1}, {b, -1}, {c, -1}}});
        }
    }
    // Clique pairs among the binaries that the point meets.
    for (int t = 0; t < 4; t++) {
        const int i = int(rng() % 10), j = int(rng() % 10);
        if (i == j) continue;
        const int32_t a = point[size_t(i)] == 1 ? ~i : i;  // false at the point
        const int32_t b = rng() % 2 ? j : ~j;
        m.clique_pairs.push_back({a, b});
    }
    return m;
}

struct Outcome {
    std::vector<double> lb, ub, slope, offset;
    std::vector<int32_t> link, cands, lits;
    std::vector<int64_t> ofs;
    std::vector<char> sense;
    int tightened, links, gub_eq;
};

Outcome run_search(const Model &m, int worker, int seed) {
    Workspace w(m);
    ProbeWorkspace &ws = w.ws();
    ws.worker = worker;
    ws.fixings.record = 1;
    ws.impl.record = 1;
    w.env().get()->pv.Seed = seed;
    std::vector<int32_t> cands;
    for (int j = 0; j < 10; j++) cands.push_back(j);
    for (int r = 0; r < ws.n_sel_rows; r++) cands.push_back(ws.n_cols_total + r);
    EXPECT_EQ(search(w, cands), 0);
    Outcome o;
    o.lb = w.lb_;
    o.ub = w.ub_;
    o.link.assign(ws.links.col, ws.links.col + ws.n_cols);
    o.slope.assign(ws.links.slope, ws.links.slope + ws.n_cols);
    o.offset.assign(ws.links.offset, ws.links.offset + ws.n_cols);
    o.cands = cands;
    o.lits.assign(ws.fixings.lits, ws.fixings.lits + ws.fixings.count);
    o.ofs.assign(ws.fixings.ofs, ws.fixings.ofs + 2 * ws.fixings.n_probed + 1);
    o.sense.assign(ws.row_sense, ws.row_sense + ws.n_sel_rows);
    o.tightened = ws.found.tightened;
    o.links = ws.links.count;
    o.gub_eq = ws.found.gub_eq;
    return o;
}

bool same(const Outcome &a, const Outcome &b) {
    return a.lb == b.lb && a.ub == b.ub && a.link == b.link && a.slope == b.slope &&
           a.offset == b.offset && a.cands == b.cands && a.lits == b.lits && a.ofs == b.ofs &&
           a.sense == b.sense && a.tightened == b.tightened && a.links == b.links &&
           a.gub_eq == b.gub_eq;
}

TEST(ProbeSearchOrder, OutcomeDoesNotDependOnTheWorker) {
    for (unsigned s = 1; s <= 20; s++) {
        const Model m = random_model(s);
        const Outcome first = run_search(m, 0, 0);
        EXPECT_TRUE(same(first, run_search(m, 0, 0))) << "model " << s;
        EXPECT_TRUE(same(first, run_search(m, 3, 0))) << "model " << s;
        EXPECT_TRUE(same(first, run_search(m, 11, 0))) << "model " << s;
    }
}

// What one search concluded, in the terms of the model's columns and rows.
struct Conclusions {
    std::vector<double> lb, ub;
    std::vector<int32_t> link_col;
    std::vector<double> link_slope, link_offset;
    std::vector<int32_t> probed;  // candidate codes in processing order
    std::vector<std::set<int32_t>> down_lits, up_lits;
    std::vector<std::vector<std::pair<int32_t, double>>> slacks;  // per row: (code, slack)
    std::vector<char> sense;
    bool crossed = false;
};

Conclusions conclusions_of(const ProbeWorkspace &ws, const std::vector<int32_t> &cands, int n,
                           int m) {
    Conclusions c;
    c.lb.assign(ws.lb, ws.lb + n);
    c.ub.assign(ws.ub, ws.ub + n);
    for (int j = 0; j < n; j++) c.crossed = c.crossed || c.lb[size_t(j)] > c.ub[size_t(j)];
    c.link_col.assign(ws.links.col, ws.links.col + n);
    c.link_slope.assign(ws.links.slope, ws.links.slope + n);
    c.link_offset.assign(ws.links.offset, ws.links.offset + n);
    for (int k = 0; k < ws.fixings.n_probed; k++) {
        c.probed.push_back(cands[size_t(k)]);
        c.down_lits.push_back(lits_of(ws, k, false));
        c.up_lits.push_back(lits_of(ws, k, true));
    }
    c.slacks.resize(size_t(m));
    for (int r = 0; r < m && ws.impl.head != nullptr; r++)
        for (int64_t e = ws.impl.head[r]; e >= 0; e = ws.impl.next[e])
            c.slacks[size_t(r)].push_back({ws.impl.code[e], ws.impl.val[e]});
    c.sense.assign(ws.row_sense, ws.row_sense + m);
    return c;
}

// Checks the conclusions at every point of the model with binaries 0 .. 9
// and integers 10 .. 13 in [0, 2] that meets the rows and clique pairs:
// the points keep within the new bounds, links and recorded literals hold,
// recorded row slacks are there, rows made equalities are met with
// equality.  An infeasible outcome leaves no point.
void expect_conclusions_hold(const Model &m, const Conclusions &c, unsigned s) {
    std::vector<double> x(14);
    for (int code = 0; code < (1 << 10) * 81; code++) {
        int rest = code;
        for (int j = 0; j < 10; j++, rest >>= 1) x[size_t(j)] = rest & 1;
        for (int j = 10; j < 14; j++, rest /= 3) x[size_t(j)] = rest % 3;
        auto activity = [&](const Row &row) {
            double a = 0;
            for (auto [j, v] : row.entries) a += v * x[size_t(j)];
            return a;
        };
        bool feasible = true;
        for (const Row &row : m.rows) {
            const double a = activity(row);
            feasible = feasible && (row.sense == '=' ? a == row.rhs : a <= row.rhs);
        }
        auto lit_true = [&](int32_t lit) {
            return lit >= 0 ? x[size_t(lit)] == 1 : x[size_t(~lit)] == 0;
        };
        for (auto [a, b] : m.clique_pairs) feasible = feasible && !(lit_true(a) && lit_true(b));
        if (!feasible) continue;
        ASSERT_FALSE(c.crossed) << "model " << s << ": infeasible outcome, point " << code;
        for (int j = 0; j < 14; j++) {
            ASSERT_GE(x[size_t(j)], c.lb[size_t(j)] - 1e-9) << "model " << s << " col " << j;
            ASSERT_LE(x[size_t(j)], c.ub[size_t(j)] + 1e-9) << "model " << s << " col " << j;
            if (c.link_col[size_t(j)] >= 0) {
                ASSERT_NEAR(x[size_t(j)],
                            c.link_offset[size_t(j)] +
                                c.link_slope[size_t(j)] * x[size_t(c.link_col[size_t(j)])],
                            1e-9)
                    << "model " << s << " col " << j;
            }
        }
        for (size_t k = 0; k < c.probed.size(); k++) {
            const int32_t u = c.probed[k];
            if (u >= 14) continue;
            for (int32_t lit : x[size_t(u)] == 1 ? c.up_lits[k] : c.down_lits[k])
                ASSERT_FALSE(lit_true(lit)) << "model " << s << " candidate " << u;
        }
        for (size_t r = 0; r < m.rows.size(); r++) {
            for (auto [code, slack] : c.slacks[r]) {
                if (!lit_true(code)) {
                    ASSERT_LE(activity(m.rows[r]), m.rows[r].rhs - slack + 1e-9)
                        << "model " << s << " row " << r;
                }
            }
            if (c.sense[r] == '=') {
                ASSERT_EQ(activity(m.rows[r]), m.rows[r].rhs) << "model " << s << " row " << r;
            }
        }
    }
}

Model integer_model(unsigned s) {
    Model m = random_model(s);
    for (int j = 10; j < 14; j++) m.types[size_t(j)] = 'I';
    return m;
}

TEST(ProbeSearchOrder, ConclusionsHoldAtEveryFeasiblePoint) {
    int infeasible_models = 0, tightened_models = 0, linked_models = 0, literal_models = 0;
    int gub_models = 0, impl_models = 0;
    for (unsigned s = 1; s <= 40; s++) {
        const Model m = integer_model(s);
        Workspace w(m);
        ProbeWorkspace &ws = w.ws();
        ws.fixings.record = 1;
        ws.impl.record = 1;
        std::vector<int32_t> cands;
        for (int j = 0; j < 10; j++) cands.push_back(j);
        for (int r = 0; r < ws.n_sel_rows; r++) cands.push_back(ws.n_cols_total + r);
        ASSERT_EQ(search(w, cands), 0);
        const Conclusions c = conclusions_of(ws, cands, 14, ws.n_sel_rows);
        infeasible_models += c.crossed;
        tightened_models += ws.found.tightened > 0 && !c.crossed;
        linked_models += ws.links.count > 0;
        literal_models += ws.fixings.count > 0;
        gub_models += ws.found.gub_eq > 0;
        impl_models += ws.impl.count > 0;
        expect_conclusions_hold(m, c, s);
    }
    // The models exercise every kind of conclusion.
    EXPECT_GT(infeasible_models, 0);
    EXPECT_GT(tightened_models, 0);
    EXPECT_GT(linked_models, 0);
    EXPECT_GT(literal_models, 0);
    EXPECT_GT(impl_models, 0);
    EXPECT_GT(gub_models, 0);
}

// The same on workspaces that the probing builder makes from a working
// model (rows in the builder's order, its activities), with the clique
// table of the working model holding the pairs.
TEST(ProbeSearchOrder, ConclusionsHoldOnBuiltWorkspaces) {
    for (unsigned s = 1; s <= 40; s++) {
        const Model m = integer_model(s);
        presolve_test::BudgetEnv benv;
        Env *env = benv.get();
        env->pv.FeasibilityTol = 1e-6;
        env->pv.KEST_PAR_AGGMULTLIMIT = 1e6;
        env->pv.DualReductions = 1;
        WorkCounter counter;
        work_counter_init(&counter, 0);
        counter.rate = 1.0;
        const int32_t nrows = int32_t(m.rows.size());
        PresolveModel *pm = presolve_test::make_model(env, nrows, 14);
        ASSERT_NE(pm, nullptr);
        pm->load.mip_presolve = 1;
        pm->work = &counter;
        ASSERT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
        for (int j = 0; j < 14; j++) {
            pm->col_lb[j] = m.lb[size_t(j)];
            pm->col_ub[j] = m.ub[size_t(j)];
            pm->col_type[j] = m.types[size_t(j)];
        }
        for (int32_t r = 0; r < nrows; r++) {
            pm->row_sense[r] = m.rows[size_t(r)].sense;
            pm->row_rhs[r] = m.rows[size_t(r)].rhs;
            for (auto [j, a] : m.rows[size_t(r)].entries)
                ASSERT_EQ(0, presolve_insert_nonzero(env, pm, r, j, a, nullptr));
        }
        presolve_compute_row_activity(pm, env, 0, nullptr);
        ASSERT_EQ(0, presolve_clique_table_create(env, &pm->clique_table));
        for (auto [a, b] : m.clique_pairs)
            ASSERT_EQ(0, presolve_clique_add_pair(env, pm, pm->clique_table, a, b, 1, nullptr,
                                                  &counter));
        ASSERT_EQ(0, presolve_clique_merge(env, pm, pm->clique_table, 0, nullptr, &counter));

        std::vector<int32_t> sel;
        for (int32_t r = 0; r < nrows; r++) sel.push_back(r);
        ProbeBuildArgs args{};
        args.budget = 1e12;
        args.record_lits = 1;
        args.record_impl = 1;
        args.int_tol = 1e-5;
        ProbeWorkspace *ws = nullptr;
        ASSERT_EQ(0, probe_workspace_build(env, pm, &args, nrows, sel.data(), nullptr, &ws));
        std::vector<int32_t> cands;
        for (int j = 0; j < 10; j++) cands.push_back(j);
        for (int r = 0; r < ws->n_sel_rows; r++) cands.push_back(ws->n_cols_total + r);
        ASSERT_EQ(0, probe_workspace_alloc_lits(env, ws, int32_t(cands.size()), 1000));
        ASSERT_EQ(0, presolve_probe_search(pm, ws, cands.data(), int32_t(cands.size()), &counter));
        const Conclusions c = conclusions_of(*ws, cands, 14, nrows);
        probe_workspace_free(env, &ws);
        presolve_model_free(env, &pm);
        expect_conclusions_hold(m, c, s);
    }
}

TEST(ProbeSearchOrder, WorkBudgetEndsTheSearch) {
    // A chain x_i + x_{i+1} <= 1 of many candidates and a budget that is
    // used up long before the end.
    const int n = 40;
    Model m{std::vector<double>(n, 0.0), std::vector<double>(n, 1.0), std::string(n, 'B'), {}};
    for (int j = 0; j + 1 < n; j++) m.rows.push_back({'<', 1, {{j, 1}, {j + 1, 1}}});
    Workspace w(m);
    ProbeWorkspace &ws = w.ws();
    ws.fixings.record = 1;
    ws.keep_order = 1;
    ws.budget = 200.0;
    std::vector<int32_t> cands;
    for (int j = 0; j < n; j++) cands.push_back(j);
    ASSERT_EQ(search(w, cands), 0);
    EXPECT_EQ(ws.stopped, 1);
    EXPECT_LT(ws.fixings.n_probed, n);
    EXPECT_GT(ws.fixings.n_probed, 0);
}

TEST(ProbeSearchOrder, PresolveWorkBudgetEndsTheSearchAlikeOnEveryWorker) {
    // Worker 0 learns of the used-up presolve budget from the stop test,
    // the others from their own counters: the same candidates are probed.
    const int n = 40;
    Model m{std::vector<double>(n, 0.0), std::vector<double>(n, 1.0), std::string(n, 'B'), {}};
    for (int j = 0; j + 1 < n; j++) m.rows.push_back({'<', 1, {{j, 1}, {j + 1, 1}}});
    std::vector<int32_t> probed;
    for (int worker : {0, 5}) {
        Workspace w(m);
        ProbeWorkspace &ws = w.ws();
        ws.worker = worker;
        ws.fixings.record = 1;
        ws.keep_order = 1;
        w.counter()->rate = 1e5;  // every charge counts for much
        w.pm()->clock.work_start = 0.0;
        w.pm()->settings.work_budget = 2e8;
        std::vector<int32_t> cands;
        for (int j = 0; j < n; j++) cands.push_back(j);
        ASSERT_EQ(search(w, cands), 0);
        EXPECT_EQ(ws.stopped, 0);
        EXPECT_LT(ws.fixings.n_probed, n);
        EXPECT_GT(ws.fixings.n_probed, 1);
        probed.push_back(ws.fixings.n_probed);
    }
    EXPECT_EQ(probed[0], probed[1]);
}

TEST(ProbeSearchOrder, PeriodicChecksPublishTheWorkReachedToTheWorkWatch) {
    // The owner of a helper search waits until the helper's work passes
    // its own and reads that work from the environment's work watch: the
    // checks of a long search, on the calling thread's workspace and on a
    // worker's (whose counter joins the presolve's only at the end), raise
    // it while the search runs, never past the work the search ends at.
    const int n = 40;
    Model m{std::vector<double>(n, 0.0), std::vector<double>(n, 1.0), std::string(n, 'B'), {}};
    for (int j = 0; j + 1 < n; j++) m.rows.push_back({'<', 1, {{j, 1}, {j + 1, 1}}});
    for (int worker : {0, 5}) {
        Workspace w(m);
        double watch = 0.0;
        Env *env = w.env().get();
        env->stop.work_watch = &watch;
        ProbeWorkspace &ws = w.ws();
        ws.worker = worker;
        ws.keep_order = 1;
        w.counter()->rate = 1e5;  // every charge counts for much
        std::vector<int32_t> cands;
        for (int j = 0; j < n; j++) cands.push_back(j);
        ASSERT_EQ(search(w, cands), 0);
        env->stop.work_watch = nullptr;
        EXPECT_GT(watch, 0.0) << "worker " << worker;
        EXPECT_LE(watch, w.counter()->work) << "worker " << worker;
    }
}

TEST(ProbeSearchOrder, TerminateRequestEndsTheSearchBeforeTheNextCandidate) {
    // A helper search told to stop, or a user's terminate, ends a long
    // probing search at the next candidate, not at its next periodic check
    // (which this short search never reaches).
    const int n = 40;
    Model m{std::vector<double>(n, 0.0), std::vector<double>(n, 1.0), std::string(n, 'B'), {}};
    for (int j = 0; j + 1 < n; j++) m.rows.push_back({'<', 1, {{j, 1}, {j + 1, 1}}});
    for (int worker : {0, 5}) {
        for (int32_t flag : {0, 1}) {
            Workspace w(m);
            Env *env = w.env().get();
            volatile int32_t terminate = flag;
            TerminateFlagNode node{};
            env_push_terminate_flag(env, &node, &terminate);
            ProbeWorkspace &ws = w.ws();
            ws.worker = worker;
            ws.fixings.record = 1;
            ws.keep_order = 1;
            std::vector<int32_t> cands;
            for (int j = 0; j < n; j++) cands.push_back(j);
            const int rc = search(w, cands);
            env_pop_terminate_flag(env);
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(ws.fixings.n_probed, flag != 0 ? 0 : n)
                << "worker " << worker << ", flag " << flag;
        }
    }
}

// ---- Real models ----

struct MiplibSearch : public ::testing::TestWithParam<const char *> {};

// The search on the working model of a MIPLIB model, once on the main
// workspace (worker 0, the presolve's counter) and once on a worker copy
// with a copy of that counter: the same conclusions, and no infeasibility
// on these feasible models.
TEST_P(MiplibSearch, WorkerCopyConcludesTheSameAndFindsNoInfeasibility) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    const auto file = test_data_folder() / "miplib" / (std::string(GetParam()) + ".mps.gz");
    if (!std::filesystem::exists(file)) {
        KSMfreeenv(env);
        GTEST_SKIP() << "no model file " << file;
    }
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
    {
        LoadedModel lm;
        ASSERT_EQ(load_model(model, 1, &lm), 0) << KSMgeterrormsg(env);
        PresolveModel *pm = lm.pm;
        for (int32_t j = 0; j < pm->num_cols; j++)
            if (pm->col_type[j] == 'I' && pm->col_lb[j] == 0.0 && pm->col_ub[j] == 1.0)
                pm->col_type[j] = 'B';
        ASSERT_EQ(0, presolve_clique_table_create(env, &pm->clique_table));
        std::vector<int32_t> sel;
        for (int32_t r = 0; r < pm->num_rows; r++)
            if (pm->row_len[r] > 0) sel.push_back(r);
        ProbeBuildArgs args{};
        args.budget = 1e9;
        args.record_lits = 1;
        args.record_impl = 1;
        args.int_tol = 1e-5;
        ProbeWorkspace *ws = nullptr, *copy = nullptr;
        ASSERT_EQ(0, probe_workspace_build(env, pm, &args, int32_t(sel.size()), sel.data(),
                                           nullptr, &ws));
        std::vector<int32_t> cands;
        for (int32_t j = 0; j < pm->num_cols; j++)
            if (pm->col_type[j] == 'B') cands.push_back(j);
        const int32_t n = int32_t(cands.size());
        ASSERT_GT(n, 0);
        ASSERT_EQ(0, probe_workspace_alloc_lits(env, ws, n, 2 * int64_t(n) + 1000));
        ASSERT_EQ(0, probe_workspace_copy(env, ws, 2, n, 2 * int64_t(n) + 1000, &copy));
        std::vector<int32_t> copy_cands = cands;
        WorkCounter copy_counter;
        work_counter_copy(&copy_counter, pm->work);
        ASSERT_EQ(0, presolve_probe_search(pm, ws, cands.data(), n, pm->work));
        ASSERT_EQ(0, presolve_probe_search(pm, copy, copy_cands.data(), n, &copy_counter));
        const Conclusions a = conclusions_of(*ws, cands, ws->n_cols, ws->n_sel_rows);
        const Conclusions b = conclusions_of(*copy, copy_cands, copy->n_cols, copy->n_sel_rows);
        EXPECT_FALSE(a.crossed);
        EXPECT_EQ(a.lb, b.lb);
        EXPECT_EQ(a.ub, b.ub);
        EXPECT_EQ(a.link_col, b.link_col);
        EXPECT_EQ(a.link_slope, b.link_slope);
        EXPECT_EQ(a.link_offset, b.link_offset);
        EXPECT_EQ(a.probed, b.probed);
        EXPECT_EQ(a.down_lits, b.down_lits);
        EXPECT_EQ(a.up_lits, b.up_lits);
        EXPECT_EQ(a.slacks, b.slacks);
        EXPECT_EQ(a.sense, b.sense);
        EXPECT_EQ(ws->found.tightened, copy->found.tightened);
        EXPECT_GT(ws->fixings.n_probed, 0);
        probe_workspace_free(env, &copy);
        probe_workspace_free(env, &ws);
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(SharedData, MiplibSearch,
                         ::testing::Values("p0033", "lseu", "p0201", "stein27", "mod008",
                                           "egout", "bell5", "misc03"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// ---- Allocation failures ----

TEST(ProbeSearchMemory, EveryAllocationFailureReturnsOutOfMemory) {
    Model m = random_model(5);
    m.sos = {{10, 11, 12, 13}};
    m.sos_types = {2};
    Workspace w(m);
    ProbeWorkspace &ws = w.ws();
    int rc = ERR_OUT_OF_MEMORY;
    for (long k = 0; rc != 0; k++) {
        ASSERT_LT(k, 1000);
        w.reset();
        w.free_records();
        ws.fixings.record = 1;
        ws.impl.record = 1;
        std::vector<int32_t> cands;
        for (int j = 0; j < 10; j++) cands.push_back(j);
        cands.push_back(ws.n_cols_total + 1);
        w.env().fail_after(k);
        rc = search(w, cands);
        w.env().never_fail();
        if (rc != 0) {
            ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << "after " << k << " allocations";
            EXPECT_EQ(ws.search.queue_tight, nullptr);
            EXPECT_EQ(ws.search.slot_lb[0], nullptr);
        }
    }
}

}  // namespace
