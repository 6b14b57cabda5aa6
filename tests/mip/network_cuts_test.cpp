// Network cuts: the tree-cut flow cover cut of a hand-made ring network
// at a point where an arc's capacity is used up by a fractional opening,
// valid for every integral flow of the ring; the recognition limits (too
// few switched columns, rows that are no node rows, four node rows that
// switch the class off); the fixed-charge row cut and its optimality
// argument; and whole searches on generated fixed-charge networks with
// the class alone against the class off, under both DualReductions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cut_log_lines.h"
#include "cut_separator_fixture.h"
#include "cuts/fixed_charge_row_cuts.h"
#include "cuts/network_aggregation_cuts.h"
#include "cuts/network_cuts.h"
#include "kestrum_c.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/propagation/implication_queries.h"
#include "mip/search/mip_search.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "random_mip.h"
#include "test_env.h"

namespace {

// A ring of k nodes: ring arc v from node v to node v + 1 (columns 0 ..
// k-1), a supply arc into every node (k .. 2k-1) and `extra` more supply
// arcs into nodes 0, 1, ...; every arc a flow in [0, cap] opened by its
// own binary (the columns after the flows, in the same order), with the
// row flow - cap * open <= 0 and its implication.  Node v's row: ring in
// - ring out + its supplies = demand[v].
struct Ring {
    int k = 5;
    int extra = 0;
    double cap = 3.0;
    std::vector<double> demand = {0, 2, 1, 1, 1};
    // Rows of the node rows replaced: (node, coefficient of the ring out).
    double ring_out_coef = -1.0;
    // Ring arc 1 (held by node rows 1 and 2 already) also in the last node
    // row.
    bool shared_arc_in_last_row = false;
    int flows() const { return 2 * k + extra; }
    int n() const { return 2 * flows(); }
    int open(int a) const { return flows() + a; }
    int supply_node(int s) const { return s < k ? s : s - k; }
};

class NetworkCutsHand : public CutSeparatorTest {
  protected:
    void load_ring(const Ring &r) {
        const int f = r.flows();
        std::vector<double> lb(r.n(), 0.0), ub(r.n(), 1.0);
        std::string types(r.n(), 'B');
        for (int a = 0; a < f; a++) {
            ub[a] = r.cap;
            types[a] = 'C';
        }
        std::vector<SepRow> rows;
        for (int v = 0; v < r.k; v++) {
            SepRow row{{(v + r.k - 1) % r.k, v}, {1.0, r.ring_out_coef}, '=', r.demand[v]};
            for (int s = 0; s < r.k + r.extra; s++)
                if (r.supply_node(s) == v) {
                    row.ind.push_back(r.k + s);
                    row.val.push_back(1.0);
                }
            if (r.shared_arc_in_last_row && v == r.k - 1) {
                row.ind.push_back(1);
                row.val.push_back(1.0);
            }
            rows.push_back(row);
        }
        for (int a = 0; a < f; a++) rows.push_back({{a, r.open(a)}, {1.0, -r.cap}, '<', 0.0});
        ASSERT_NO_FATAL_FAILURE(load(lb, ub, types, rows));
        for (int a = 0; a < f; a++)
            ASSERT_NO_FATAL_FAILURE(implication(r.open(a), 0, a, '<', 0.0));
    }
    // The default ring's point: node 0 sends 2.5 on ring arc 0, opened at
    // 2.5 / 3, node 1 passes 0.5 on; the rest comes from the supplies.
    std::vector<double> ring_point(const Ring &r) {
        std::vector<double> x(r.n(), 0.0);
        const double flow[10] = {2.5, 0.5, 0, 0, 0, 2.5, 0, 0.5, 1, 1};
        for (int a = 0; a < 10; a++) {
            x[a] = flow[a];
            x[r.open(a)] = flow[a] / r.cap;
        }
        return x;
    }
    int32_t run_tree(const std::vector<double> &x) {
        int32_t count = 0;
        const std::vector<double> pt = point(x);
        EXPECT_EQ(separate_network_cuts(node(), search, pt.data(), &count, &work), 0);
        return count;
    }
};

// Every integral flow of the default ring with every choice of openings
// that carries it: the supplies and ring arc k-1 are free, conservation
// gives the other ring arcs.  The ring's flow polytope for fixed openings
// has integral vertices, so a linear cut that holds here holds on it.
void for_each_ring_point(const Ring &r, const std::function<void(const std::vector<double> &)> &f) {
    const int k = r.k, fl = r.flows();
    const int cap = int(r.cap);
    std::vector<double> x(r.n(), 0.0);
    std::vector<int> free_vals(k + 1, 0);  // supplies 0 .. k-1, then ring arc k-1
    while (true) {
        for (int s = 0; s < k; s++) x[k + s] = free_vals[s];
        x[k - 1] = free_vals[k];
        bool ok = true;
        for (int v = 0; v < k - 1 && ok; v++) {
            // node v: in (arc v-1) - out (arc v) + s_v = d_v.
            const double in = x[(v + k - 1) % k];
            x[v] = in + x[k + v] - r.demand[v];
            ok = x[v] >= 0 && x[v] <= cap;
        }
        // node k-1 closes the ring.
        if (ok) ok = std::fabs(x[k - 2] - x[k - 1] + x[2 * k - 1] - r.demand[k - 1]) < 1e-9;
        if (ok) {
            for (int mask = 0; mask < (1 << fl); mask++) {
                bool carried = true;
                for (int a = 0; a < fl && carried; a++) {
                    x[r.open(a)] = (mask >> a) & 1;
                    carried = x[a] <= r.cap * x[r.open(a)];
                }
                if (carried) f(x);
            }
        }
        int j = 0;
        while (j <= k && ++free_vals[j] > cap) free_vals[j++] = 0;
        if (j > k) break;
    }
}

TEST_F(NetworkCutsHand, UsedUpArcGivesAValidTreeCut) {
    const Ring r;
    ASSERT_NO_FATAL_FAILURE(load_ring(r));
    const std::vector<double> x = ring_point(r);
    ASSERT_TRUE(feasible(x));
    const int32_t count = run_tree(x);
    const std::vector<HeldCut> found = cuts();
    ASSERT_GE(found.size(), 1u);
    EXPECT_EQ(count, int32_t(found.size()));
    EXPECT_GT(search->settings.cuts.network_cuts, 0);
    bool violated = false;
    for (const HeldCut &c : found) {
        EXPECT_EQ(c.type, CUT_NETWORK);
        EXPECT_EQ(c.sense, '<');
        EXPECT_EQ(c.valid_node, -1.0);
        violated = violated || c.activity(x) > c.rhs + 1e-6;
    }
    EXPECT_TRUE(violated);
    int64_t points = 0;
    for_each_ring_point(r, [&](const std::vector<double> &p) {
        ASSERT_TRUE(feasible(p));
        points++;
        for (const HeldCut &c : found) ASSERT_LE(c.activity(p), c.rhs + 1e-9);
    });
    EXPECT_GT(points, 0);
}

// Below the root a tree cut reads the node's bounds: it is filed local.
TEST_F(NetworkCutsHand, TreeCutBelowTheRootIsLocal) {
    const Ring r;
    ASSERT_NO_FATAL_FAILURE(load_ring(r));
    node_->record()->depth = 3;
    const std::vector<double> x = ring_point(r);
    run_tree(x);
    const std::vector<HeldCut> found = cuts();
    ASSERT_GE(found.size(), 1u);
    for (const HeldCut &c : found) EXPECT_NE(c.valid_node, -1.0);
}

// The recognition limits: with k node rows (and enough switched columns)
// the class stays on from five rows on and goes off at four; nine
// switched columns leave the level alone; ring rows of coefficient 2 are
// no node rows, nor is a row holding a column two node rows hold already
// (both leave too few node rows); integral openings give no cut arc.
TEST_F(NetworkCutsHand, RecognitionLimits) {
    struct Case {
        const char *name;
        int k, extra;
        double ring_out_coef;
        bool shared;
        bool integral;  // every opening at 0 or 1
        bool level_stays;
        bool cuts;
    };
    const Case cases[] = {
        {"five rows", 5, 0, -1.0, false, false, true, true},
        {"four rows", 4, 2, -1.0, false, false, false, false},
        {"nine switched columns", 4, 1, -1.0, false, false, true, false},
        {"coefficient two", 5, 0, -2.0, false, false, false, false},
        {"column of two node rows", 5, 0, -1.0, true, false, false, false},
        {"integral openings", 5, 0, -1.0, false, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Ring r;
        r.k = c.k;
        r.extra = c.extra;
        r.ring_out_coef = c.ring_out_coef;
        r.shared_arc_in_last_row = c.shared;
        std::vector<double> x;
        if (c.k == 5) {
            ASSERT_NO_FATAL_FAILURE(load_ring(r));
            x = ring_point(r);
        } else {
            // Node 0 sends 2.5 on its ring arc at a fractional opening.
            r.demand.assign(c.k, 1.0);
            r.demand[0] = 0.0;
            ASSERT_NO_FATAL_FAILURE(load_ring(r));
            x.assign(r.n(), 0.0);
            x[0] = x[r.k] = 2.5;
            x[r.open(0)] = x[r.open(r.k)] = 2.5 / r.cap;
        }
        if (c.integral)
            for (int a = 0; a < r.flows(); a++) x[r.open(a)] = x[a] > 0.0 ? 1.0 : 0.0;
        const int32_t before = search->settings.cuts.network_cuts;
        ASSERT_GT(before, 0);
        const int32_t count = run_tree(x);
        EXPECT_EQ(search->settings.cuts.network_cuts == before, c.level_stays);
        EXPECT_EQ(count > 0, c.cuts);
        EXPECT_EQ(int32_t(cuts().size()), count);
    }
}

// Three nodes: node 0 sends 4 over a (to node 1, demand 2) and c (to
// node 2, demand 2), b links node 1 to node 2; every arc a flow in [0, 5]
// opened by its binary.  Contracting a (the largest opening) joins nodes
// 0 and 1, whose sum -b - c = -2 says the openings of b and c carry 2:
// y_b + y_c >= 1, violated at y_b = y_c = 0.2.
class NetworkAggregationHand : public CutSeparatorTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CutSeparatorTest::SetUp());
        // The flows' bounds and the point are the model's: the search domain
        // keeps them instead of propagating its rows at creation, which would
        // fix an opening.
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTBOUNDPROP", 0), 0);
    }
};

TEST_F(NetworkAggregationHand, ContractedNodesGiveTheCutSetCut) {
    constexpr int A = 0, B = 1, C = 2, YA = 3, YB = 4, YC = 5;
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0, 0, 0}, {5, 5, 5, 1, 1, 1}, "CCCBBB",
                                 {{{A, C}, {-1, -1}, '=', -4},
                                  {{A, B}, {1, -1}, '=', 2},
                                  {{B, C}, {1, 1}, '=', 2},
                                  {{A, YA}, {1, -5}, '<', 0},
                                  {{B, YB}, {1, -5}, '<', 0},
                                  {{C, YC}, {1, -5}, '<', 0}}));
    for (const auto &[y, flow] : {std::pair{YA, A}, std::pair{YB, B}, std::pair{YC, C}})
        ASSERT_NO_FATAL_FAILURE(implication(y, 0, flow, '<', 0.0));
    const std::vector<double> x = {3, 1, 1, 0.6, 0.2, 0.2};
    ASSERT_TRUE(feasible(x));
    const std::vector<double> pt = point(x);
    std::vector<int32_t> best_lower(pt.size()), best_upper(pt.size());
    int32_t *const best[2] = {best_lower.data(), best_upper.data()};
    ASSERT_EQ(best_variable_bounds_at_point(store(), pt.data(), best, 0, &work), 0);
    int32_t count = 0;
    CutRound round;
    round.node = node();
    round.search = search;
    round.point = pt.data();
    round.lp_point = pt.data();
    round.at_root = 1;
    round.best_lower_implication = best_lower.data();
    round.best_upper_implication = best_upper.data();
    round.found = &count;
    ASSERT_EQ(separate_network_aggregation_cuts(&round, &work), 0);
    const std::vector<HeldCut> found = cuts();
    ASSERT_GE(found.size(), 1u);
    EXPECT_EQ(count, int32_t(found.size()));
    bool cut_set = false;
    for (const HeldCut &c : found) {
        EXPECT_EQ(c.type, CUT_NETWORK);
        EXPECT_GT(c.activity(x), c.rhs + 0.05);
        cut_set = cut_set || (c.coef(YB) < 0.0 && c.coef(YC) < 0.0 &&
                              std::fabs(c.coef(YB) - c.coef(YC)) < 1e-9);
    }
    EXPECT_TRUE(cut_set);
    // Every feasible point with integral flows (the flow polytope of fixed
    // openings has integral vertices) satisfies every cut.
    int64_t points = 0;
    for_each_point({{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}, [&](const std::vector<double> &p) {
        if (!feasible(p)) return;
        points++;
        for (const HeldCut &c : found) EXPECT_LE(c.activity(p), c.rhs + 1e-9);
    });
    EXPECT_GT(points, 0);
}

// The same three nodes without implications and without tables lent by
// the caller: the flows' bounds x <= 5 y are known from their rows only,
// which the separator reads for itself at the point, so the arcs are
// still design arcs and the cut-set cut is still found.
TEST_F(NetworkAggregationHand, DesignArcsFromTheirRowsAtThePoint) {
    constexpr int A = 0, B = 1, C = 2, YA = 3, YB = 4, YC = 5;
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0, 0, 0}, {5, 5, 5, 1, 1, 1}, "CCCBBB",
                                 {{{A, C}, {-1, -1}, '=', -4},
                                  {{A, B}, {1, -1}, '=', 2},
                                  {{B, C}, {1, 1}, '=', 2},
                                  {{A, YA}, {1, -5}, '<', 0},
                                  {{B, YB}, {1, -5}, '<', 0},
                                  {{C, YC}, {1, -5}, '<', 0}}));
    const std::vector<double> x = {3, 1, 1, 0.6, 0.2, 0.2};
    const std::vector<double> pt = point(x);
    std::vector<int32_t> best_lower(pt.size(), -1), best_upper(pt.size(), -1);
    int32_t count = 0;
    CutRound round;
    round.node = node();
    round.search = search;
    round.point = pt.data();
    round.lp_point = pt.data();
    round.at_root = 1;
    round.best_lower_implication = best_lower.data();
    round.best_upper_implication = best_upper.data();
    round.found = &count;
    ASSERT_EQ(separate_network_aggregation_cuts(&round, &work), 0);
    const std::vector<HeldCut> found = cuts();
    ASSERT_GE(found.size(), 1u);
    EXPECT_EQ(count, int32_t(found.size()));
    for (const HeldCut &c : found) EXPECT_GT(c.activity(x), c.rhs + 0.05);
    for_each_point({{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}, [&](const std::vector<double> &p) {
        if (!feasible(p)) return;
        for (const HeldCut &c : found) EXPECT_LE(c.activity(p), c.rhs + 1e-9);
    });
}

// A fixed-charge row: 2 z1 + 2 z2 + x <= 4 with z integer in [0, 1]
// (general integers) and x in [0, 4] switched by y of cost 1 (x - 4 y <=
// 0).  With z1 = z2 = 1, x must be 0 and y = 1 only costs: z1 + z2 + y
// <= 2 keeps every optimal solution.
class FixedChargeRowHand : public CutSeparatorTest {};

TEST_F(FixedChargeRowHand, TightCoverGivesTheCutAndKeepsTheOptimum) {
    constexpr int Z1 = 0, Z2 = 1, X = 2, Y = 3;
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {1, 1, 4, 1}, "IICB",
                                 {{{Z1, Z2, X}, {2, 2, 1}, '<', 4}, {{X, Y}, {1, -4}, '<', 0}}));
    // The pairing reads the cost of y from the search's model; x stays a
    // continuous column (the search's analysis would find it integral).
    search->header.model->data->lin.obj[Y] = 1.0;
    ASSERT_NO_FATAL_FAILURE(working_type(X, 'C'));
    const std::vector<double> x = {0.9, 0.9, 0.4, 0.6};
    const std::vector<double> pt = point(x);
    int32_t count = 0;
    ASSERT_EQ(separate_fixed_charge_row_cuts(node(), search, pt.data(), nullptr, nullptr, &count,
                                             &work),
              0);
    const std::vector<HeldCut> found = cuts();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(count, 1);
    const HeldCut &c = found[0];
    EXPECT_EQ(c.type, CUT_NETWORK);
    EXPECT_DOUBLE_EQ(c.coef(Z1), 1.0);
    EXPECT_DOUBLE_EQ(c.coef(Z2), 1.0);
    EXPECT_DOUBLE_EQ(c.coef(Y), 1.0);
    EXPECT_DOUBLE_EQ(c.rhs, 2.0);
    // Every feasible point with y = 1 only where x > 0 (an optimal
    // solution opens nothing it does not use) satisfies it.
    for_each_point({{}, {}, {1, 2, 3}}, [&](const std::vector<double> &p) {
        if (!feasible(p) || (p[Y] > 0.5 && p[X] <= 0.0)) return;
        EXPECT_LE(c.activity(p), c.rhs + 1e-9);
    });
    // Where the search may not argue from optimality there is no cut.
    release();
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {1, 1, 4, 1}, "IICB",
                                 {{{Z1, Z2, X}, {2, 2, 1}, '<', 4}, {{X, Y}, {1, -4}, '<', 0}}));
    search->header.model->data->lin.obj[Y] = 1.0;
    ASSERT_NO_FATAL_FAILURE(working_type(X, 'C'));
    search->settings.strategy.dual_reductions = 0;
    count = 0;
    const std::vector<double> pt2 = point(x);
    ASSERT_EQ(separate_fixed_charge_row_cuts(node(), search, pt2.data(), nullptr, nullptr, &count,
                                             &work),
              0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(cuts().empty());
}

// Rows that give no fixed-charge cut, against the one that does: the
// cover overshoots the slack, the opening is below 0.05, the violation is
// exactly 0.05, an integer bound reaches 10000; an equation gives the cut
// in its negated reading.
TEST_F(FixedChargeRowHand, RowCases) {
    constexpr int Z1 = 0, Z2 = 1, X = 2, Y = 3;
    struct Case {
        const char *name;
        std::vector<double> coefs;  // of z1, z2, x
        char sense;
        double rhs;
        double z_ub;
        std::vector<double> x;
        bool cut;
    };
    const Case cases[] = {
        {"tight cover", {2, 2, 1}, '<', 4, 1, {0.9, 0.9, 0.4, 0.6}, true},
        {"equation", {-2, -2, -1}, '=', -4, 1, {0.9, 0.9, 0.4, 0.6}, true},
        {"overshoot", {2, 3, 1}, '<', 4, 1, {0.9, 0.9, 0.1, 0.6}, false},
        {"small opening", {2, 2, 1}, '<', 4, 1, {0.9, 0.9, 0.1, 0.04}, false},
        {"violation 0.05", {2, 2, 1}, '<', 4, 1, {0.75, 0.75, 1.0, 0.55}, false},
        {"large bound", {2, 2, 1}, '<', 40000, 10000, {9999.9, 9999.9, 0.4, 0.6}, false},
        // 2 z1 + 2 z2 + x >= 4 holds at z1 = z2 = x = y = 1: no cut may
        // read it as a '<=' row.
        {"greater-equal row", {2, 2, 1}, '>', 4, 1, {0.9, 0.9, 0.4, 0.6}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {c.z_ub, c.z_ub, 4, 1}, "IICB",
                                     {{{Z1, Z2, X}, c.coefs, c.sense, c.rhs},
                                      {{X, Y}, {1, -4}, '<', 0}}));
        search->header.model->data->lin.obj[Y] = 1.0;
        ASSERT_NO_FATAL_FAILURE(working_type(X, 'C'));
        const std::vector<double> pt = point(c.x);
        int32_t count = 0;
        ASSERT_EQ(separate_fixed_charge_row_cuts(node(), search, pt.data(), nullptr, nullptr,
                                                 &count, &work),
                  0);
        EXPECT_EQ(count, c.cut ? 1 : 0);
        EXPECT_EQ(cuts().size(), c.cut ? 1u : 0u);
    }
}

// Random fixed-charge rows: general integers z0, z1 in [0, 2], flows x0,
// x1 in [0, 3] switched by binaries y0, y1 of cost 1, and one random row
// over z and x ('<', '>' or '='), at the root and below it.
// Every cut keeps every feasible point that opens only what it uses
// (y = 1 exactly where x > 0), a local cut those within the node's bounds.
TEST_F(FixedChargeRowHand, RandomRowsKeepEveryPointThatOpensWhatItUses) {
    constexpr int Z0 = 0, Z1 = 1, X0 = 2, X1 = 3, Y0 = 4, Y1 = 5;
    size_t total = 0;
    for (uint64_t seed = 1; seed <= 40; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937_64 rng(seed);
        auto coef = [&]() { return double(int(rng() % 7) - 2); };
        const std::vector<double> a = {coef(), coef(), 1.0 + double(rng() % 2), coef()};
        const uint64_t pick = rng() % 4;
        const char sense = pick == 0 ? '=' : (pick == 1 ? '>' : '<');
        const double w = double(rng() % 6);
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0, 0, 0}, {2, 2, 3, 3, 1, 1}, "IICCBB",
                                     {{{Z0, Z1, X0, X1}, a, sense, w},
                                      {{X0, Y0}, {1, -3}, '<', 0},
                                      {{X1, Y1}, {1, -3}, '<', 0}}));
        search->header.model->data->lin.obj[Y0] = 1.0;
        search->header.model->data->lin.obj[Y1] = 1.0;
        ASSERT_NO_FATAL_FAILURE(working_type(X0, 'C'));
        ASSERT_NO_FATAL_FAILURE(working_type(X1, 'C'));
        const bool below = seed % 3 == 0;
        if (below) {
            node_->record()->depth = 2;
            node_bound(int32_t(rng() % 2), '<', 1.0);
        }
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (int t = 0; t < 20; t++) {
            std::vector<double> x = {2 * u(rng), 2 * u(rng), 3 * u(rng), 3 * u(rng), 0, 0};
            x[Y0] = std::min(1.0, x[X0] / 3 + 0.5 * u(rng));
            x[Y1] = std::min(1.0, x[X1] / 3 + 0.5 * u(rng));
            const std::vector<double> pt = point(x);
            int32_t count = 0;
            ASSERT_EQ(separate_fixed_charge_row_cuts(node(), search, pt.data(), nullptr, nullptr,
                                                     &count, &work),
                      0);
        }
        const std::vector<HeldCut> found = cuts();
        total += found.size();
        const NodeDomain *dom = search->parts.implications->domain;
        const double *nlb = domain_lower_bounds(const_cast<NodeDomain *>(dom));
        const double *nub = domain_upper_bounds(const_cast<NodeDomain *>(dom));
        for_each_point({{}, {}, {0.01, 0.5, 1.5, 2.5}, {0.01, 0.5, 1.5, 2.5}},
                       [&](const std::vector<double> &p) {
                           if (!feasible(p) || (p[Y0] > 0.5) != (p[X0] > 0.0) ||
                               (p[Y1] > 0.5) != (p[X1] > 0.0))
                               return;
                           bool in_node = true;
                           for (size_t j = 0; j < p.size() && in_node; j++)
                               in_node = p[j] >= nlb[j] - 1e-9 && p[j] <= nub[j] + 1e-9;
                           for (const HeldCut &c : found) {
                               if (c.valid_node == -1.0 || in_node) {
                                   ASSERT_LE(c.activity(p), c.rhs + 1e-9);
                               }
                           }
                       });
        release();
    }
    EXPECT_GT(total, 0u);
}

// Random small networks: nodes with rows in =, <= or >= form (in - out of
// each node against its demand), arcs between nodes and from outside,
// every arc a flow in [0, cap] opened by its binary.  The tree cuts and
// the super-node aggregation cuts found at many random points must hold
// at every integral point of the model (flows integral: for fixed openings
// the flow polytope has integral vertices).
struct RandomNetwork {
    int nodes = 4;
    int cap = 2;
    std::vector<std::pair<int, int>> arcs;  // (from, to), -1 outside
    std::vector<char> sense;
    std::vector<double> demand;
    int flows() const { return int(arcs.size()); }
};

RandomNetwork random_network(uint64_t seed, int nodes, int chords, int cap, bool inequalities) {
    std::mt19937_64 rng(seed);
    RandomNetwork g;
    g.nodes = nodes;
    g.cap = cap;
    for (int v = 0; v < nodes; v++) g.arcs.push_back({-1, v});
    for (int v = 0; v < nodes; v++) g.arcs.push_back({v, (v + 1) % nodes});
    for (int c = 0; c < chords; c++) {
        const int a = int(rng() % nodes), b = int(rng() % nodes);
        if (a != b) g.arcs.push_back({a, b});
    }
    for (int v = 0; v < nodes; v++) {
        const uint64_t pick = inequalities ? rng() % 3 : 0;
        g.sense.push_back(pick == 0 ? '=' : (pick == 1 ? '<' : '>'));
        g.demand.push_back(double(rng() % 3) - (v == 0 ? 1.0 : 0.0));
    }
    return g;
}

class NetworkCutsRandom : public CutSeparatorTest {
  protected:
    void load_network(const RandomNetwork &g) {
        const int f = g.flows();
        std::vector<double> lb(2 * f, 0.0), ub(2 * f, 1.0);
        std::string types(2 * f, 'B');
        for (int a = 0; a < f; a++) {
            ub[a] = g.cap;
            types[a] = 'C';
        }
        std::vector<SepRow> rows;
        for (int v = 0; v < g.nodes; v++) {
            SepRow row{{}, {}, g.sense[v], g.demand[v]};
            for (int a = 0; a < f; a++) {
                if (g.arcs[a].second == v) {
                    row.ind.push_back(a);
                    row.val.push_back(1.0);
                } else if (g.arcs[a].first == v) {
                    row.ind.push_back(a);
                    row.val.push_back(-1.0);
                }
            }
            rows.push_back(row);
        }
        for (int a = 0; a < f; a++) rows.push_back({{a, f + a}, {1.0, -double(g.cap)}, '<', 0.0});
        ASSERT_NO_FATAL_FAILURE(load(lb, ub, types, rows));
        for (int a = 0; a < f; a++) ASSERT_NO_FATAL_FAILURE(implication(f + a, 0, a, '<', 0.0));
    }
    // Integral flows, then every opening that carries them.
    void for_each_network_point(const RandomNetwork &g,
                                const std::function<void(const std::vector<double> &)> &f) {
        const int fl = g.flows();
        std::vector<double> x(2 * fl, 0.0);
        std::vector<int> at(fl, 0);
        while (true) {
            for (int a = 0; a < fl; a++) x[a] = at[a];
            bool rows_ok = true;
            for (int v = 0; v < g.nodes && rows_ok; v++) {
                double act = 0.0;
                for (int a = 0; a < fl; a++) {
                    if (g.arcs[a].second == v) act += x[a];
                    else if (g.arcs[a].first == v) act -= x[a];
                }
                if (g.sense[v] == '=') rows_ok = std::fabs(act - g.demand[v]) < 1e-9;
                else if (g.sense[v] == '<') rows_ok = act <= g.demand[v] + 1e-9;
                else rows_ok = act >= g.demand[v] - 1e-9;
            }
            if (rows_ok) {
                std::vector<int> zero;
                for (int a = 0; a < fl; a++) {
                    x[fl + a] = at[a] > 0 ? 1.0 : 0.0;
                    if (at[a] == 0) zero.push_back(a);
                }
                for (uint64_t mask = 0; mask < (uint64_t(1) << zero.size()); mask++) {
                    for (size_t t = 0; t < zero.size(); t++) x[fl + zero[t]] = (mask >> t) & 1;
                    f(x);
                }
            }
            int j = 0;
            while (j < fl && ++at[j] > g.cap) at[j++] = 0;
            if (j == fl) break;
        }
    }
    std::vector<double> random_point(const RandomNetwork &g, std::mt19937_64 &rng) {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const int fl = g.flows();
        std::vector<double> x(2 * fl, 0.0);
        for (int a = 0; a < fl; a++) {
            x[a] = u(rng) < 0.3 ? 0.0 : g.cap * u(rng);
            x[fl + a] = std::min(1.0, x[a] / g.cap + (u(rng) < 0.5 ? 0.0 : 0.3 * u(rng)));
        }
        return x;
    }
    void run_aggregation(const std::vector<double> &x) {
        const std::vector<double> pt = point(x);
        std::vector<int32_t> best_lower(pt.size()), best_upper(pt.size());
        int32_t *const best[2] = {best_lower.data(), best_upper.data()};
        ASSERT_EQ(best_variable_bounds_at_point(store(), pt.data(), best, 0, &work), 0);
        int32_t count = 0;
        CutRound round;
        round.node = node();
        round.search = search;
        round.point = pt.data();
        round.lp_point = pt.data();
        round.at_root = 1;
        round.best_lower_implication = best_lower.data();
        round.best_upper_implication = best_upper.data();
        round.found = &count;
        ASSERT_EQ(separate_network_aggregation_cuts(&round, &work), 0);
    }
    void run_tree(const std::vector<double> &x) {
        const std::vector<double> pt = point(x);
        int32_t count = 0;
        ASSERT_EQ(separate_network_cuts(node(), search, pt.data(), &count, &work), 0);
    }
    // Every cut held against every integral point (a local cut against
    // those within the node's bounds); the number of cuts seen.
    size_t check_cuts(const RandomNetwork &g) {
        const std::vector<HeldCut> found = cuts();
        const NodeDomain *dom = search->parts.implications->domain;
        const double *nlb = domain_lower_bounds(const_cast<NodeDomain *>(dom));
        const double *nub = domain_upper_bounds(const_cast<NodeDomain *>(dom));
        for_each_network_point(g, [&](const std::vector<double> &p) {
            ASSERT_TRUE(feasible(p));
            bool in_node = true;
            for (size_t j = 0; j < p.size() && in_node; j++)
                in_node = p[j] >= nlb[j] - 1e-9 && p[j] <= nub[j] + 1e-9;
            for (const HeldCut &c : found) {
                if (c.valid_node != -1.0 && !in_node) continue;
                ASSERT_EQ(c.sense, '<');
                ASSERT_LE(c.activity(p), c.rhs + 1e-6);
            }
        });
        return found.size();
    }
    // Below the root: a node that closes one arc and opens another.
    void go_below_root(const RandomNetwork &g, uint64_t seed) {
        const int f = g.flows();
        node_->record()->depth = 3;
        const int closed = int(seed % f), opened = int((seed / 3 + 1) % f);
        node_bound(f + closed, '<', 0.0);
        node_bound(closed, '<', 0.0);
        if (opened != closed) node_bound(f + opened, '>', 1.0);
    }
};

TEST_F(NetworkCutsRandom, AggregationCutsHoldAtEveryIntegralPoint) {
    size_t total = 0;
    for (uint64_t seed = 1; seed <= 12; seed++) {
        for (int variant = 0; variant < 3; variant++) {
            const bool ineq = variant > 0, below = variant == 2;
            SCOPED_TRACE(testing::Message() << "seed " << seed << " variant " << variant);
            const RandomNetwork g = random_network(seed, 4, 2, 2, ineq);
            ASSERT_NO_FATAL_FAILURE(load_network(g));
            if (below) go_below_root(g, seed);
            std::mt19937_64 rng(seed * 7919 + variant);
            for (int t = 0; t < 15; t++) ASSERT_NO_FATAL_FAILURE(run_aggregation(random_point(g, rng)));
            ASSERT_NO_FATAL_FAILURE(total += check_cuts(g));
            release();
        }
    }
    EXPECT_GT(total, 0u);
}

TEST_F(NetworkCutsRandom, TreeCutsHoldAtEveryIntegralPoint) {
    size_t total = 0;
    for (uint64_t seed = 1; seed <= 16; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const RandomNetwork g = random_network(seed, 5, 1, 2, false);
        ASSERT_NO_FATAL_FAILURE(load_network(g));
        if (seed % 2 == 0) go_below_root(g, seed);
        std::mt19937_64 rng(seed * 104729);
        for (int t = 0; t < 15; t++) ASSERT_NO_FATAL_FAILURE(run_tree(random_point(g, rng)));
        ASSERT_NO_FATAL_FAILURE(total += check_cuts(g));
        release();
    }
    EXPECT_GT(total, 0u);
}

void append_log_text(const char *msg, void *text) { *static_cast<std::string *>(text) += msg; }

// A fixed-charge network of `nodes` nodes: arcs both ways round a ring
// and a few chords, every arc a continuous flow in [0, u] with an opening
// binary of positive cost (flow - u open <= 0), flow costs, and balanced
// integral demands at the nodes (extra_chords more chords than drawn).
// The ring arcs carry the total supply, so the model is feasible.
TestMip fixed_charge_network(uint64_t seed, int nodes, int extra_chords = 0) {
    Lcg g{seed};
    TestMip m;
    std::vector<std::pair<int, int>> arcs;
    for (int v = 0; v < nodes; v++) {
        arcs.push_back({v, (v + 1) % nodes});
        arcs.push_back({(v + 1) % nodes, v});
    }
    const int chords = g.range(nodes / 4, nodes / 2) + extra_chords;
    for (int c = 0; c < chords; c++) {
        const int v = g.range(0, nodes - 1);
        const int w = (v + g.range(2, nodes - 2)) % nodes;
        arcs.push_back({v, w});
    }
    std::vector<double> demand(nodes, 0.0);
    double supply = 0.0;
    for (int v = 0; v + 1 < nodes; v += 2) {
        const int d = g.range(1, 4);
        demand[v] = d;
        demand[v + 1] = -d;
        supply += d;
    }
    const int a_count = int(arcs.size());
    std::vector<double> cap(a_count);
    for (int a = 0; a < a_count; a++) {
        cap[a] = a < 2 * nodes ? supply : g.range(2, 6);
        m.obj.push_back(g.range(1, 4));
        m.lb.push_back(0.0);
        m.ub.push_back(cap[a]);
        m.types.push_back('C');
    }
    for (int a = 0; a < a_count; a++) {
        m.obj.push_back(g.range(5, 20));
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types.push_back('B');
    }
    for (int v = 0; v < nodes; v++) {
        TestRow r;
        for (int a = 0; a < a_count; a++) {
            if (arcs[a].second == v) {
                r.ind.push_back(a);
                r.val.push_back(1.0);
            } else if (arcs[a].first == v) {
                r.ind.push_back(a);
                r.val.push_back(-1.0);
            }
        }
        r.sense = '=';
        r.rhs = demand[v];
        m.rows.push_back(r);
    }
    for (int a = 0; a < a_count; a++) m.rows.push_back({{a, a_count + a}, {1.0, -cap[a]}, '<', 0});
    return m;
}

// Customers served from facilities with capacity modules: flow x_ij in
// [0, d_i] opened by y_ij of positive cost (x_ij - d_i y_ij <= 0), demand
// rows sum_j x_ij = d_i, and capacity rows sum_i x_ij - 8 z_j <= 0 with
// z_j in {0, 1, 2} modules of positive cost.  No module leaves no room:
// y_ij <= z_j is a fixed-charge row cut.
TestMip module_facilities(uint64_t seed, int customers, int facilities) {
    Lcg g{seed};
    TestMip m;
    const int arcs = customers * facilities;
    std::vector<double> d(customers);
    for (int i = 0; i < customers; i++) d[i] = g.range(1, 3);
    for (int a = 0; a < arcs; a++) {
        m.obj.push_back(g.range(1, 3));
        m.lb.push_back(0.0);
        m.ub.push_back(d[a / facilities]);
        m.types.push_back('C');
    }
    for (int a = 0; a < arcs; a++) {
        m.obj.push_back(g.range(2, 8));
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types.push_back('B');
    }
    for (int j = 0; j < facilities; j++) {
        m.obj.push_back(g.range(6, 12));
        m.lb.push_back(0.0);
        m.ub.push_back(2.0);
        m.types.push_back('I');
    }
    for (int i = 0; i < customers; i++) {
        TestRow r{{}, {}, '=', d[i]};
        for (int j = 0; j < facilities; j++) {
            r.ind.push_back(i * facilities + j);
            r.val.push_back(1.0);
        }
        m.rows.push_back(r);
    }
    for (int j = 0; j < facilities; j++) {
        TestRow r{{}, {}, '<', 0.0};
        for (int i = 0; i < customers; i++) {
            r.ind.push_back(i * facilities + j);
            r.val.push_back(1.0);
        }
        r.ind.push_back(2 * arcs + j);
        r.val.push_back(-8.0);
        m.rows.push_back(r);
    }
    for (int a = 0; a < arcs; a++)
        m.rows.push_back({{a, arcs + a}, {1.0, -d[a / facilities]}, '<', 0.0});
    return m;
}

class NetworkCutsSearch : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1)); }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    // One run of m with the parameters; its log when asked.
    void run(const TestMip &m, const std::vector<std::pair<const char *, int>> &params,
             MipRunFigures *f, std::string *log = nullptr) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        KSMenv *menv = KSMgetenv(model);
        for (const auto &[name, value] : params) ASSERT_EQ(KSMsetintparam(menv, name, value), 0);
        if (log != nullptr) {
            ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
            ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
            ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log_text, log), 0);
        }
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
    }
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

// Four node rows with twelve switched arcs: the class switches itself off
// before any cut, with and without presolve.
TEST_F(NetworkCutsSearch, FourNodeNetworkNeverLogsTheNetworkLine) {
    for (const int presolve : {-1, 0}) {
        SCOPED_TRACE(presolve);
        TestMip m = fixed_charge_network(7, 4, 3);
        // Ten switched arcs at least, so that the recognition gets as far
        // as counting the node rows.
        ASSERT_GE(std::count(m.types.begin(), m.types.end(), 'B'), 10);
        std::string log;
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(
            run(m, {{"Presolve", presolve}, {"Cuts", 0}, {"NetworkCuts", 2}}, &f, &log));
        EXPECT_EQ(f.status, KSM_OPTIMAL);
        EXPECT_FALSE(block_has(log, "  Network: ")) << log;
    }
}

// A 20-node network: the same optimum with the class at 0 and 2 and under
// both DualReductions; with the class on its line is logged, at 0 not.
TEST_F(NetworkCutsSearch, TwentyNodeNetworkKeepsItsOptimum) {
    TestMip m = fixed_charge_network(20270101, 20);
    MipRunFigures ref;
    ASSERT_NO_FATAL_FAILURE(run(m, {{"NetworkCuts", 0}}, &ref));
    ASSERT_EQ(ref.status, KSM_OPTIMAL);
    m.expected = ref.obj_val;
    bool logged = false;
    for (const int level : {0, 2})
        for (const int dual : {0, 1}) {
            SCOPED_TRACE(std::to_string(level) + " " + std::to_string(dual));
            std::string log;
            MipRunFigures f;
            ASSERT_NO_FATAL_FAILURE(
                run(m, {{"NetworkCuts", level}, {"DualReductions", dual}}, &f, &log));
            ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
            if (level == 0) {
                EXPECT_FALSE(block_has(log, "  Network: "));
            }
            logged = logged || block_has(log, "  Network: ");
        }
    EXPECT_TRUE(logged);
}

// Generated networks, the class alone at 2 without presolve, against the
// class off; the same seed and threads repeat the run.
TEST_F(NetworkCutsSearch, ClassAloneKeepsTheOptimumOfGeneratedNetworks) {
    for (const uint64_t seed : {11u, 12u, 13u, 14u}) {
        for (const int nodes : {6, 9}) {
            SCOPED_TRACE(std::to_string(seed) + " " + std::to_string(nodes));
            TestMip m = fixed_charge_network(seed, nodes);
            MipRunFigures ref;
            ASSERT_NO_FATAL_FAILURE(
                run(m, {{"Presolve", 0}, {"Cuts", 0}, {"NetworkCuts", 0}}, &ref));
            ASSERT_EQ(ref.status, KSM_OPTIMAL);
            m.expected = ref.obj_val;
            MipRunFigures f, again;
            const std::vector<std::pair<const char *, int>> alone = {
                {"Presolve", 0}, {"Cuts", 0}, {"NetworkCuts", 2}};
            ASSERT_NO_FATAL_FAILURE(run(m, alone, &f));
            ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
            ASSERT_NO_FATAL_FAILURE(run(m, alone, &again));
            expect_same_run(f, again);
        }
    }
}

// Module facilities, the class alone at 2, under both DualReductions
// (presolve stays on: without it the search makes no dual arguments):
// the optimum of the class off.
TEST_F(NetworkCutsSearch, ModuleFacilitiesKeepTheirOptimum) {
    for (const uint64_t seed : {21u, 22u, 23u}) {
        SCOPED_TRACE(seed);
        TestMip m = module_facilities(seed, 6, 3);
        MipRunFigures ref;
        ASSERT_NO_FATAL_FAILURE(run(m, {{"Cuts", 0}, {"NetworkCuts", 0}}, &ref));
        ASSERT_EQ(ref.status, KSM_OPTIMAL);
        m.expected = ref.obj_val;
        for (const int dual : {0, 1}) {
            MipRunFigures f;
            ASSERT_NO_FATAL_FAILURE(
                run(m, {{"Cuts", 0}, {"NetworkCuts", 2}, {"DualReductions", dual}}, &f));
            ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
        }
    }
}

}  // namespace
