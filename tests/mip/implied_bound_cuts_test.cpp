// The implied-bound and projected implied-bound separators: cuts from the
// search's implications on small models with known cuts, the thresholds
// that decide whether a cut is made, where a cut is filed (global or local
// to the node), and validity over every integer point of small random
// models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "cut_separator_fixture.h"
#include "cuts/implied_bound_cuts.h"
#include "cuts/separator_rows.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/search/plugin_tables.h"

namespace {

class ImpliedBoundCuts : public CutSeparatorTest {
  protected:
    int separate(const std::vector<double> &x, int32_t *found) {
        const std::vector<double> p = point(x);
        return separate_implied_bound_cuts(node(), search, p.data(), found, &work);
    }
    int separate_projected(const std::vector<double> &x, const std::vector<int32_t> &cands,
                           int32_t *found) {
        const std::vector<double> p = point(x);
        return separate_proj_implied_cuts(node(), search, p.data(), int32_t(cands.size()),
                                          cands.data(), found, &work);
    }
};

// x in [0, 10] with y1 = 1 => x >= 4, y2 = 1 => x >= 6 and y1 + y2 <= 1,
// at x = 2, y1 = 0.5, y2 = 0.4: the implication of y2 is the tightest
// (2.4 > 2.001), y1 joins its clique, and the cut is 6 y2 + 4 y1 - x <= 0.
TEST_F(ImpliedBoundCuts, ACliqueOfImplicationsStrengthensTheCut) {
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0}, {10, 1, 1}, "CBB", {{{1, 2}, {1, 1}, '<', 1}}));
    implication(1, 1, 0, '>', 4.0);
    implication(2, 1, 0, '>', 6.0);
    clique({1, 2});
    int32_t found = 0;
    ASSERT_EQ(separate({2.0, 0.5, 0.4}, &found), 0);
    ASSERT_EQ(found, 1);
    const std::vector<HeldCut> held = cuts();
    ASSERT_EQ(held.size(), 1u);
    const HeldCut &c = held[0];
    EXPECT_EQ(c.type, CUT_IMPLIED_BOUND);
    EXPECT_EQ(c.sense, '<');
    EXPECT_EQ(c.valid_node, -1.0);
    EXPECT_NEAR(c.coef(0), -1.0, 1e-12);
    EXPECT_NEAR(c.coef(1), 4.0, 1e-12);
    EXPECT_NEAR(c.coef(2), 6.0, 1e-12);
    EXPECT_NEAR(c.rhs, 0.0, 1e-12);
    // Without the clique (no set-packing row either, from which the
    // search's creation reads one) the cut keeps the implication alone.
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0}, {10, 1, 1}, "CBB", {}));
    implication(1, 1, 0, '>', 4.0);
    implication(2, 1, 0, '>', 6.0);
    found = 0;
    ASSERT_EQ(separate({2.0, 0.5, 0.4}, &found), 0);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(cuts()[0].coef(1), 0.0);
    EXPECT_NEAR(cuts()[0].coef(2), 6.0, 1e-12);
}

// The clique of implications is read through the rows at the search's
// bounds, not only from the clique table: y1 + y2 + w <= 2 makes y1 and y2
// conflict once w >= 1 holds in the whole tree, although the table, read
// over the model's bounds, has no clique of them.  Two implications of one
// binary in the list join the clique once, and a literal on a column the
// search fixed joins none.
TEST_F(ImpliedBoundCuts, TheCliqueIsExtendedThroughTheRowsAtTheSearchBounds) {
    const std::vector<SepRow> rows = {{{1, 2, 3}, {1, 1, 1}, '<', 2}};
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0, 0}, {10, 1, 1, 1, 1}, "CBBCB", rows));
    implication(1, 1, 0, '>', 4.0);
    implication(1, 1, 0, '>', 3.0);
    implication(2, 1, 0, '>', 6.0);
    implication(4, 1, 0, '>', 5.0);
    int32_t found = 0;
    ASSERT_EQ(separate({2.0, 0.5, 0.4, 1.0, 0.0}, &found), 0);
    ASSERT_EQ(found, 1);
    EXPECT_EQ(cuts()[0].coef(1), 0.0) << "no conflict at the model's bounds";

    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0, 0}, {10, 1, 1, 1, 1}, "CBBCB", rows));
    implication(1, 1, 0, '>', 4.0);
    implication(1, 1, 0, '>', 3.0);
    implication(2, 1, 0, '>', 6.0);
    implication(4, 1, 0, '>', 5.0);
    ASSERT_EQ(change_node_bound(search, 3, '>', 1.0, &work), 0);
    ASSERT_EQ(change_node_bound(search, 4, '<', 0.0, &work), 0);
    found = 0;
    ASSERT_EQ(separate({2.0, 0.5, 0.4, 1.0, 0.0}, &found), 0);
    ASSERT_EQ(found, 1);
    const HeldCut c = cuts()[0];
    EXPECT_EQ(c.valid_node, -1.0);
    EXPECT_NEAR(c.coef(0), -1.0, 1e-12);
    EXPECT_NEAR(c.coef(1), 4.0, 1e-12);
    EXPECT_NEAR(c.coef(2), 6.0, 1e-12);
    EXPECT_EQ(c.coef(4), 0.0);
    EXPECT_NEAR(c.rhs, 0.0, 1e-12);
    // Every point that meets the row, the raised bound and the
    // implications meets the cut.
    for (double y1 = 0; y1 <= 1; y1++)
        for (double y2 = 0; y2 <= 1; y2++) {
            if (y1 + y2 + 1.0 > 2.0) continue;
            const double lo = std::max({0.0, 4.0 * y1, 6.0 * y2});
            EXPECT_LE(c.activity({lo, y1, y2, 1.0, 0.0}), c.rhs + 1e-9) << y1 << " " << y2;
        }
}

// The point must violate the implication by more than 0.001.
TEST_F(ImpliedBoundCuts, AViolationOfAtMostTheThresholdGivesNoCut) {
    struct Case {
        const char *name;
        double x;
        int32_t cuts;
    };
    // y = 0.5 with y = 1 => x >= 4: the implied bound is 2 at the point.
    const Case cases[] = {
        {"not violated", 2.5, 0},
        {"violated by less than 0.001", 2.0 - 0.0009765625, 0},
        {"violated by more", 2.0 - 0.0011, 1},
        {"violated by much more", 0.5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load({0, 0}, {10, 1}, "CB", {{{0, 1}, {1, -4}, '>', 0}}));
        implication(1, 1, 0, '>', 4.0);
        int32_t found = 0;
        ASSERT_EQ(separate({c.x, 0.5}, &found), 0);
        EXPECT_EQ(found, c.cuts);
        ASSERT_EQ(int32_t(cuts().size()), c.cuts);
        if (c.cuts == 1) {
            // 4 y - x <= 0.
            EXPECT_NEAR(cuts()[0].coef(0), -1.0, 1e-12);
            EXPECT_NEAR(cuts()[0].coef(1), 4.0, 1e-12);
            EXPECT_NEAR(cuts()[0].rhs, 0.0, 1e-12);
        }
    }
}

// A fixed-charge column: x <= 100 y with x in [0, 10] gives y = 0 => x <= 0,
// whose cut x - 10 y <= 0 is violated at y = 0.05, x = 5; a column bounded
// on both sides gives its two cuts in one call.
TEST_F(ImpliedBoundCuts, FixedChargeAndBothSidesOfOneColumn) {
    ASSERT_NO_FATAL_FAILURE(load({0, 0}, {10, 1}, "CB", {{{0, 1}, {1, -100}, '<', 0}}));
    implication(1, 0, 0, '<', 0.0);
    int32_t found = 0;
    ASSERT_EQ(separate({5.0, 0.05}, &found), 0);
    ASSERT_EQ(found, 1);
    HeldCut c = cuts()[0];
    EXPECT_NEAR(c.coef(0), 1.0, 1e-12);
    EXPECT_NEAR(c.coef(1), -10.0, 1e-12);
    EXPECT_NEAR(c.rhs, 0.0, 1e-12);

    // y2 = 0 => x <= 0 and y1 = 1 => x >= 4 at x = 3, y1 = 0.9, y2 = 0.2.
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0}, {10, 1, 1}, "CBB",
                                 {{{0, 2}, {1, -10}, '<', 0}, {{0, 1}, {1, -4}, '>', 0}}));
    implication(2, 0, 0, '<', 0.0);
    implication(1, 1, 0, '>', 4.0);
    found = 0;
    ASSERT_EQ(separate({3.0, 0.9, 0.2}, &found), 0);
    ASSERT_EQ(found, 2);
    const std::vector<HeldCut> held = cuts();
    ASSERT_EQ(held.size(), 2u);
    // Lower side first: 4 y1 - x <= 0; then x - 10 y2 <= 0.
    EXPECT_NEAR(held[0].coef(1), 4.0, 1e-12);
    EXPECT_NEAR(held[0].coef(0), -1.0, 1e-12);
    EXPECT_NEAR(held[1].coef(2), -10.0, 1e-12);
    EXPECT_NEAR(held[1].coef(0), 1.0, 1e-12);
}

// An implication whose binary is the slack s = 1 - y1 - y2 of the row
// y1 + y2 <= 1 (s = 0 => x >= 5, so x >= 5 - 5 s): the cut writes the slack
// out through its row, 5 y1 + 5 y2 - x <= 0, and takes no clique terms
// (the implication of y1 on x stays out of it).
TEST_F(ImpliedBoundCuts, ASlackBinaryIsWrittenOutThroughItsRow) {
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0}, {10, 1, 1}, "CBB", {{{1, 2}, {1, 1}, '<', 1}}));
    ASSERT_NO_FATAL_FAILURE(working_type(n() + 0, 'B'));
    implication(n() + 0, 0, 0, '>', 5.0);
    implication(1, 1, 0, '>', 4.0);
    int32_t found = 0;
    ASSERT_EQ(separate({1.0, 0.5, 0.5}, &found), 0);
    ASSERT_EQ(found, 1);
    const HeldCut c = cuts()[0];
    EXPECT_EQ(c.ind.size(), 3u);
    EXPECT_NEAR(c.coef(0), -1.0, 1e-12);
    EXPECT_NEAR(c.coef(1), 5.0, 1e-12);
    EXPECT_NEAR(c.coef(2), 5.0, 1e-12);
    EXPECT_NEAR(c.rhs, 0.0, 1e-12);
}

// The separator read the node's bounds only to weaken the clique terms: a
// cut found at a node with x's lower bound raised still holds in the whole
// tree, and it is filed global.
TEST_F(ImpliedBoundCuts, ACutFoundUnderANodeBoundHoldsGlobally) {
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0}, {10, 1, 1}, "CBB", {{{1, 2}, {1, 1}, '<', 1}}));
    implication(1, 1, 0, '>', 4.0);
    implication(2, 1, 0, '>', 6.0);
    clique({1, 2});
    node_bound(0, '>', 1.0);
    int32_t found = 0;
    ASSERT_EQ(separate({2.0, 0.5, 0.4}, &found), 0);
    ASSERT_EQ(found, 1);
    const HeldCut c = cuts()[0];
    EXPECT_EQ(c.valid_node, -1.0);
    // Every point of the global box that meets the implications and the
    // clique meets the cut.
    for (double y1 = 0; y1 <= 1; y1++)
        for (double y2 = 0; y2 <= 1; y2++) {
            if (y1 + y2 > 1) continue;
            const double lo = std::max({0.0, 4.0 * y1, 6.0 * y2});
            EXPECT_LE(c.activity({lo, y1, y2}), c.rhs + 1e-9) << y1 << " " << y2;
        }
    // The cut uses the raised bound: 6 y2 + 3 y1 - x <= 0 at L = 1.
    EXPECT_NEAR(c.coef(1), 3.0, 1e-12);
}

// The projected cut of x1 + x2 <= 15 with y = 0 => x1 <= 0 and x2 <= 0:
// x1 + x2 - 15 y <= 0, violated at y = 0.5, x1 = x2 = 6.
TEST_F(ImpliedBoundCuts, ProjectedCutJoinsTheRowThroughTheBinary) {
    const std::vector<SepRow> rows = {{{0, 1}, {1, 1}, '<', 15},
                                      {{0, 2}, {1, -10}, '<', 0},
                                      {{1, 2}, {1, -10}, '<', 0}};
    ASSERT_NO_FATAL_FAILURE(load({0, 0, 0}, {10, 10, 1}, "CCB", rows));
    implication(2, 0, 0, '<', 0.0);
    implication(2, 0, 1, '<', 0.0);
    int32_t found = 0;
    ASSERT_EQ(separate_projected({6.0, 6.0, 0.7}, {2}, &found), 0);
    ASSERT_EQ(found, 1);
    const HeldCut c = cuts()[0];
    EXPECT_EQ(c.type, CUT_PROJ_IMPLIED_BOUND);
    EXPECT_EQ(c.valid_node, -1.0);
    EXPECT_NEAR(c.coef(0), 1.0, 1e-12);
    EXPECT_NEAR(c.coef(1), 1.0, 1e-12);
    EXPECT_NEAR(c.coef(2), -15.0, 1e-12);
    EXPECT_NEAR(c.rhs, 0.0, 1e-12);
}

// What keeps a candidate or a row from giving a projected cut.
TEST_F(ImpliedBoundCuts, ProjectedCutsNeedTwoDependentColumnsAndASoundCandidate) {
    struct Case {
        const char *name;
        std::vector<SepRow> extra;  // rows besides the switch-offs
        std::vector<double> x;      // x1, x2, x3, y
        double node_ub_y;           // the node's upper bound of y
        int32_t cuts;
    };
    const Case cases[] = {
        {"two dependent columns", {{{0, 1}, {1, 1}, '<', 15}}, {6, 6, 0, 0.7}, 1, 1},
        // x3 has no implication: one column depending on y.
        {"one dependent column", {{{0, 2}, {1, 1}, '<', 15}}, {6, 0, 9.5, 0.7}, 1, 0},
        // y fixed at the node.
        {"fixed candidate", {{{0, 1}, {1, 1}, '<', 15}}, {6, 6, 0, 0.0}, 0, 0},
        // The point violates y = 0 => x1 <= 0 (x1 > 10 y): y is passed over.
        {"violated implication", {{{0, 1}, {1, 1}, '<', 15}}, {6, 6, 0, 0.1}, 1, 0},
        // Not violated by more than 0.1: x1 + x2 - 15 y = 0.05.
        {"too little violation", {{{0, 1}, {1, 1}, '<', 15}}, {5.05, 5, 0, 2.0 / 3.0}, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SepRow> rows = {{{0, 3}, {1, -10}, '<', 0}, {{1, 3}, {1, -10}, '<', 0}};
        rows.insert(rows.end(), c.extra.begin(), c.extra.end());
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {10, 10, 10, 1}, "CCCB", rows));
        implication(3, 0, 0, '<', 0.0);
        implication(3, 0, 1, '<', 0.0);
        if (c.node_ub_y < 1) node_bound(3, '<', c.node_ub_y);
        int32_t found = 0;
        ASSERT_EQ(separate_projected(c.x, {3}, &found), 0);
        EXPECT_EQ(found, c.cuts);
        EXPECT_EQ(int32_t(cuts().size()), c.cuts);
    }
}

// A projected cut that starts from a node bound tighter than the global
// one holds only below that node: it is filed local to it.
TEST_F(ImpliedBoundCuts, AProjectedCutOverANodeBoundIsLocal) {
    const std::vector<SepRow> rows = {{{0, 1}, {1, 1}, '<', 15},
                                      {{0, 2}, {1, -10}, '<', 0},
                                      {{1, 2}, {1, -10}, '<', 0}};
    for (double node_ub : {10.0, 8.0}) {
        SCOPED_TRACE(node_ub);
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0}, {10, 10, 1}, "CCB", rows));
        implication(2, 0, 0, '<', 0.0);
        implication(2, 0, 1, '<', 0.0);
        if (node_ub < 10.0) node_bound(0, '<', node_ub);
        int32_t found = 0;
        ASSERT_EQ(separate_projected({5.0, 6.0, 0.7}, {2}, &found), 0);
        ASSERT_EQ(found, 1);
        EXPECT_EQ(cuts()[0].valid_node, node_ub < 10.0 ? node()->number : -1.0);
    }
}

// Random models of binaries and continuous columns tied by variable
// bounds x <= c y, x >= b y and set-packing rows over the binaries: every
// feasible point meets every cut of both separators, at several fractional
// points per model.
TEST_F(ImpliedBoundCuts, EveryFeasiblePointOfRandomModelsMeetsEveryCut) {
    int32_t implied = 0, projected = 0;
    for (uint32_t seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const int nb = uni(6, 9), nc = uni(2, 3);
        const int n = nc + nb;
        std::vector<double> lb(n, 0.0), ub(n, 1.0);
        std::string types(nc, 'C');
        types.append(nb, 'B');
        for (int j = 0; j < nc; j++) ub[j] = 10;
        struct Vb {
            int x, y;
            char sense;
            double c;
        };
        std::vector<Vb> vbs;
        std::vector<SepRow> rows;
        // The first binary switches both x0 and x1, which share a row below.
        for (int j = 0; j < 2; j++) {
            vbs.push_back({j, nc, '<', double(uni(5, 12))});
            rows.push_back({{j, nc}, {1, -vbs.back().c}, '<', 0});
        }
        for (int j = 0; j < nc; j++) {
            const int k = uni(0, 2);
            for (int q = 0; q < k; q++) {
                const int y = nc + uni(0, nb - 1);
                if (uni(0, 1) == 0) {
                    vbs.push_back({j, y, '<', double(uni(3, 12))});
                    rows.push_back({{j, y}, {1, -vbs.back().c}, '<', 0});
                } else {
                    vbs.push_back({j, y, '>', double(uni(1, 6))});
                    rows.push_back({{j, y}, {1, -vbs.back().c}, '>', 0});
                }
            }
        }
        std::vector<std::vector<int32_t>> cliques;
        for (int q = 0; q < 3; q++) {
            const int a = nc + uni(0, nb - 1), b = nc + uni(0, nb - 1);
            if (a == b) continue;
            cliques.push_back({a, b});
            rows.push_back({{a, b}, {1, 1}, '<', 1});
        }
        // A row joining the continuous columns, so that projected cuts have
        // rows with several dependent columns.
        rows.push_back({{0, 1}, {1, 1}, '<', double(uni(6, 14))});
        ASSERT_NO_FATAL_FAILURE(load(lb, ub, types, rows));
        for (const Vb &v : vbs) {
            if (v.sense == '<') {
                implication(v.y, 0, v.x, '<', 0.0);  // y = 0 => x <= 0
                if (v.c < 10) implication(v.y, 1, v.x, '<', v.c);
            } else {
                implication(v.y, 1, v.x, '>', v.c);  // y = 1 => x >= c
            }
        }
        for (const auto &c : cliques) clique(c);
        std::vector<int32_t> cands;
        for (int j = nc; j < n; j++) cands.push_back(j);
        int32_t total = 0;
        for (int trial = 0; trial < 6; trial++) {
            // Binaries anywhere in [0, 1]; on odd trials the continuous
            // columns within their variable bounds at the binaries' values
            // (as an LP point would be), else anywhere in their box.
            std::vector<double> x(n);
            for (int j = 0; j < n; j++)
                x[j] = std::uniform_real_distribution<double>(0.0, ub[j])(rng);
            if (trial % 2 == 1) {
                for (int j = 0; j < nc; j++) {
                    double lo = 0.0, hi = ub[j];
                    for (const Vb &v : vbs) {
                        if (v.x != j) continue;
                        if (v.sense == '<') hi = std::min(hi, v.c * x[v.y]);
                        else lo = std::max(lo, v.c * x[v.y]);
                    }
                    if (lo <= hi) x[j] = lo + (hi - lo) * std::uniform_real_distribution<double>(0.5, 1.0)(rng);
                }
            }
            int32_t found = 0;
            ASSERT_EQ(separate(x, &found), 0);
            ASSERT_EQ(separate_projected(x, cands, &found), 0);
            total += found;
        }
        // The buffer keeps one copy of a cut found again at a later point.
        const std::vector<HeldCut> held = cuts();
        EXPECT_LE(int32_t(held.size()), total);
        EXPECT_EQ(held.empty(), total == 0);
        for (const HeldCut &c : held) (c.type == CUT_IMPLIED_BOUND ? implied : projected)++;
        // For fixed binaries the continuous columns range over a polytope
        // whose vertices are integral (integral rows over integral bounds):
        // the integer grid of the box holds them all.
        std::vector<std::vector<double>> extra(nc);
        for (int j = 0; j < nc; j++)
            for (double v = 1; v < 10; v += 1.0) extra[j].push_back(v);
        for_each_point(extra, [&](const std::vector<double> &pt) {
            if (!feasible(pt)) return;
            for (const HeldCut &c : held)
                ASSERT_LE(c.activity(pt), c.rhs + 1e-7) << "cut type " << c.type;
        });
    }
    // Both separators had cuts to check.
    EXPECT_GT(implied, 0);
    EXPECT_GT(projected, 0);
}

// The two rows of the separator table call their separators from the cut
// round and report what they found.
TEST_F(ImpliedBoundCuts, TheTableRowsUnpackTheCutRound) {
    ASSERT_NO_FATAL_FAILURE(load({0, 0}, {10, 1}, "CB", {{{0, 1}, {1, -100}, '<', 0}}));
    implication(1, 0, 0, '<', 0.0);
    int32_t count = 0;
    const SeparatorPlugin *rows = cut_separator_rows(&count);
    const SeparatorPlugin *implied = nullptr, *projected = nullptr;
    for (int32_t k = 0; k < count; k++) {
        if (rows[k].cut_type == CUT_IMPLIED_BOUND) implied = &rows[k];
        if (rows[k].cut_type == CUT_PROJ_IMPLIED_BOUND) projected = &rows[k];
    }
    ASSERT_NE(implied, nullptr);
    ASSERT_NE(projected, nullptr);
    const std::vector<double> p = point({5.0, 0.05});
    const int32_t cands[] = {1};
    int32_t found = 3;
    CutRound round;
    round.node = node();
    round.search = search;
    round.point = p.data();
    round.lp_point = p.data();
    round.candidate_count = 1;
    round.candidates = cands;
    round.found = &found;
    SeparatorCall call{};
    call.cut_round = &round;
    PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
    SeparatorPlugin row = *implied;
    ASSERT_EQ(row.exec(&row, &call, &outcome, &work), 0);
    EXPECT_EQ(outcome, PLUGIN_SEPARATED);
    EXPECT_EQ(found, 4);
    // The projected row finds nothing here (one column depends on y).
    row = *projected;
    ASSERT_EQ(row.exec(&row, &call, &outcome, &work), 0);
    EXPECT_EQ(outcome, PLUGIN_FOUND_NOTHING);
    EXPECT_EQ(found, 4);
    // Outside the cut loop there is no round: the row does not run.
    call.cut_round = nullptr;
    ASSERT_EQ(row.exec(&row, &call, &outcome, &work), 0);
    EXPECT_EQ(outcome, PLUGIN_DID_NOT_RUN);
    EXPECT_EQ(found, 4);
}

// Equal inputs give equal cuts.
TEST_F(ImpliedBoundCuts, EqualInputsGiveEqualCuts) {
    std::vector<std::vector<HeldCut>> runs;
    for (int run = 0; run < 2; run++) {
        ASSERT_NO_FATAL_FAILURE(load({0, 0, 0, 0}, {10, 1, 1, 1}, "CBBB",
                                     {{{1, 2, 3}, {1, 1, 1}, '<', 1}}));
        implication(1, 1, 0, '>', 4.0);
        implication(2, 1, 0, '>', 6.0);
        implication(3, 1, 0, '>', 5.0);
        clique({1, 2, 3});
        int32_t found = 0;
        ASSERT_EQ(separate({1.0, 0.2, 0.3, 0.3}, &found), 0);
        ASSERT_EQ(found, 1);
        runs.push_back(cuts());
    }
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (size_t k = 0; k < runs[0].size(); k++) {
        EXPECT_EQ(runs[0][k].ind, runs[1][k].ind);
        EXPECT_EQ(runs[0][k].val, runs[1][k].val);
        EXPECT_EQ(runs[0][k].rhs, runs[1][k].rhs);
    }
    // The three implications form one clique: 6 y2 + 5 y3 + 4 y1 - x <= 0.
    EXPECT_NEAR(runs[0][0].coef(1), 4.0, 1e-12);
    EXPECT_NEAR(runs[0][0].coef(2), 6.0, 1e-12);
    EXPECT_NEAR(runs[0][0].coef(3), 5.0, 1e-12);
}

}  // namespace
