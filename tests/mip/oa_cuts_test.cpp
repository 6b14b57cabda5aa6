// The outer-approximation separator on small searches: which rows give
// cuts at a point, in which sense a row is read, where the cuts go, and
// the square product-term rows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "../heuristics/heuristic_fixture.h"
#include "cuts/oa_cuts.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/cutpool/cut_round.h"
#include "mip/cutpool/cut_types.h"
#include "mip/solutions/node_deferred_buffer.h"

namespace {

struct Cut {
    std::vector<int32_t> ind;
    std::vector<double> val;
    double rhs;
    char sense;
    int32_t type;
    double at(const std::vector<double> &x) const {
        double s = 0.0;
        for (size_t k = 0; k < ind.size(); k++) s += val[k] * x[ind[k]];
        return s;
    }
};

std::vector<Cut> buffered_cuts(HeuristicNode &node) {
    std::vector<Cut> out;
    const CutPoolList &list = node.record()->deferred->cuts.list;
    for (int32_t k = 0; k < list.count; k++) {
        const PoolCut *c = list.cuts[k];
        Cut cut{{}, {}, c->rhs * c->scale, c->sense, c->type};
        for (int32_t e = 0; e < c->len; e++) {
            cut.ind.push_back(c->ind[e]);
            cut.val.push_back(c->val[e] * c->scale);
        }
        out.push_back(cut);
    }
    return out;
}

OaCutSettings violated(double e = 1e-4, double min_eff = 1e-6, double len_eff = 0.0) {
    return OaCutSettings{2, 0, e, min_eff, len_eff, 0, 0, 0.0};
}

// Two free columns in [-3, 3] and one quadratic row.
HeuristicModel ball(char sense, double sign, double rhs) {
    HeuristicModel m;
    m.add_column('I', -3.0, 3.0, -1.0);
    m.add_column('C', -3.0, 3.0, -1.0);
    m.quadratic.push_back({{}, {}, {0, 1}, {0, 1}, {sign, sign}, sense, rhs});
    return m;
}

class OaCutsTest : public QuietEnvTest {};

// x^2 + y^2 <= 4, and the same row as -x^2 - y^2 >= -4: one reading, one
// tangent at a point outside, nothing at a point inside.  The '=' row is
// read as its '<' side, so a point inside the ball gives no cut.
TEST_F(OaCutsTest, QuadraticRowsAreReadAsLessOrEqual) {
    struct Case {
        const char *name;
        char sense;
        double sign, rhs;
        std::vector<double> x;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"<= outside", '<', 1.0, 4.0, {2, 2}, true},
        {">= outside", '>', -1.0, -4.0, {2, 2}, true},
        {">= inside", '>', -1.0, -4.0, {1, 1}, false},
        {"= inside", '=', 1.0, 4.0, {0.5, 0.5}, false},
        {"= outside", '=', 1.0, 4.0, {2, 2}, true},
    };
    for (const Case &c : cases) {
        StrategySearch s(env, ball(c.sense, c.sign, c.rhs));
        ASSERT_NE(s.get(), nullptr);
        HeuristicNode node(s, c.x);
        int32_t added = 0;
        const OaCutSettings set = violated();
        ASSERT_EQ(separate_oa_cuts(node.get(), s.get(), nullptr, c.x.data(), &set, &added,
                                   s.work()),
                  0);
        const std::vector<Cut> cuts = buffered_cuts(node);
        ASSERT_EQ(static_cast<int32_t>(cuts.size()), added) << c.name;
        ASSERT_EQ(added, c.cut ? 1 : 0) << c.name;
        if (!c.cut) continue;
        const Cut &cut = cuts[0];
        EXPECT_EQ(cut.sense, '<');
        EXPECT_EQ(cut.type, CUT_OA);
        // x + y <= 2 sqrt 2 up to its scale: the tangent at (sqrt 2, sqrt 2).
        ASSERT_EQ(cut.ind.size(), 2u) << c.name;
        EXPECT_NEAR(cut.val[0], cut.val[1], 1e-9) << c.name;
        EXPECT_GT(cut.val[0], 0.0) << c.name;
        EXPECT_NEAR(cut.rhs / cut.val[0], 2.0 * std::sqrt(2.0), 1e-9) << c.name;
        for (double a = 0.0; a < 6.3; a += 0.1) {
            const std::vector<double> p = {2.0 * std::cos(a), 2.0 * std::sin(a)};
            EXPECT_LE(cut.at(p), cut.rhs + 1e-9) << c.name;
        }
    }
}

// x0^2 + x1^2 - t^2 <= 0 near its apex: (5e-4, 5e-4, 0) meets the squared
// form to 5e-7, yet t is 7.07e-4 below the norm.  With a least root-form
// violation the separator gives the root-form tangent, which holds on the
// cone and cuts the point off; not without one, nor when t may be negative
// (the row is then not a cone), nor at a point of the cone.
TEST_F(OaCutsTest, ConeRowsNearTheApexGetTheRootFormTangent) {
    struct Case {
        const char *name;
        double t_lb, min_root;
        std::vector<double> x;
        int32_t cuts;
    };
    const std::vector<Case> cases = {
        {"root form asked", 0.0, 1e-6, {5e-4, 5e-4, 0.0}, 1},
        {"root form off", 0.0, 0.0, {5e-4, 5e-4, 0.0}, 0},
        {"head may be negative", -3.0, 1e-6, {5e-4, 5e-4, 0.0}, 0},
        {"point of the cone", 0.0, 1e-6, {3e-4, 4e-4, 5e-4}, 0},
    };
    for (const Case &c : cases) {
        HeuristicModel m;
        m.add_column('C', -3.0, 3.0, 0.0);
        m.add_column('C', -3.0, 3.0, 0.0);
        m.add_column('C', c.t_lb, 3.0, 1.0);
        m.quadratic.push_back({{}, {}, {0, 1, 2}, {0, 1, 2}, {1.0, 1.0, -1.0}, '<', 0.0});
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        HeuristicNode node(s, c.x);
        int32_t added = 0;
        OaCutSettings set = violated();
        set.min_root_violation = c.min_root;
        ASSERT_EQ(separate_oa_cuts(node.get(), s.get(), nullptr, c.x.data(), &set, &added,
                                   s.work()),
                  0);
        ASSERT_EQ(added, c.cuts) << c.name;
        if (c.cuts == 0) continue;
        const Cut cut = buffered_cuts(node)[0];
        EXPECT_GT(cut.at(c.x), cut.rhs + 5e-4) << c.name;
        for (double a = 0.0; a < 6.3; a += 0.1)
            for (double t : {0.0, 1e-4, 1.0}) {
                const std::vector<double> p = {t * std::cos(a), t * std::sin(a), t};
                EXPECT_LE(cut.at(p), cut.rhs + 1e-9) << c.name;
            }
    }
}

TEST_F(OaCutsTest, EfficacyTestsRefuseShallowAndLongCuts) {
    // x^2 + y^2 <= 4 at (1.5, 1.5) + a little: the tangent x + y <= 2 sqrt 2
    // has efficacy (x + y - 2 sqrt 2).
    const double over = 0.0009 / 2.0;
    const std::vector<double> x = {std::sqrt(2.0) + over, std::sqrt(2.0) + over};
    struct Case {
        double min_eff, len_eff;
        int32_t cuts;
    };
    for (const Case c : {Case{0.0005, 0.0, 1}, Case{0.001, 0.0, 0}, Case{0.0, 0.0006, 0},
                         Case{0.0, 0.0004, 1}}) {
        StrategySearch s(env, ball('<', 1.0, 4.0));
        HeuristicNode node(s, x);
        int32_t added = 0;
        const OaCutSettings set = violated(1e-6, c.min_eff, c.len_eff);
        ASSERT_EQ(separate_oa_cuts(node.get(), s.get(), nullptr, x.data(), &set, &added,
                                   s.work()),
                  0);
        EXPECT_EQ(added, c.cuts) << c.min_eff << " " << c.len_eff;
    }
}

TEST_F(OaCutsTest, ActiveRowsGetTangentsUnlessACoefficientIsOutOfRange) {
    // x^2 + y^2 <= 2 at (1, 1) is active; scaled by 1e8 its gradient leaves
    // the range 10 / FeasibilityTol.
    for (double scale : {1.0, 1e8}) {
        HeuristicModel m;
        m.add_column('C', -3.0, 3.0, -1.0);
        m.add_column('C', -3.0, 3.0, -1.0);
        m.quadratic.push_back({{}, {}, {0, 1}, {0, 1}, {scale, scale}, '<', 2.0 * scale});
        StrategySearch s(env, m);
        HeuristicNode node(s, {1, 1});
        const std::vector<double> x = {1, 1};
        int32_t added = 0;
        const OaCutSettings set{4, 0, 1e-9, 0.0, 0.0, 1, 0, 0.0};
        ASSERT_EQ(separate_oa_cuts(node.get(), s.get(), nullptr, x.data(), &set, &added,
                                   s.work()),
                  0);
        const std::vector<Cut> cuts = buffered_cuts(node);
        ASSERT_EQ(added, scale == 1.0 ? 1 : 0) << scale;
        if (added == 0) continue;
        EXPECT_NEAR(cuts[0].val[0], 2.0, 1e-12);
        EXPECT_NEAR(cuts[0].val[1], 2.0, 1e-12);
        EXPECT_NEAR(cuts[0].rhs, 4.0, 1e-12);
    }
}

// The cut loop's row: quadratic rows only under an MIQCP method of 1 or
// more, product-term rows always; one count of what both found.
TEST_F(OaCutsTest, LoopRowSeparatesQuadraticRowsOnlyUnderOuterApproximation) {
    for (int32_t method : {0, 1}) {
        HeuristicModel m = ball('<', 1.0, 4.0);
        m.add_column('C', -5.0, 5.0, 0.0);
        m.products.push_back({{2}, {1.0}, 0, 0, 1.0, '<', 1.0});  // x_0^2 + x_2 <= 1
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        s.get()->settings.relaxation.miqcp_method = method;
        const std::vector<double> x = {2.0, 2.0, 0.0};
        HeuristicNode node(s, x);
        int32_t found = 3;  // the loop's counter is never reset
        CutRound round;
        round.node = node.get();
        round.search = s.get();
        round.round = 0;
        round.at_root = 1;
        round.point = round.lp_point = x.data();
        round.found = &found;
        SeparatorCall call{};
        call.site.search = s.get();
        call.site.x = x.data();
        call.cut_round = &round;
        SeparatorPlugin row{"outer approximation", CUT_OA, {0, 1, 0, -1}, oa_separator_exec,
                            nullptr, oa_separator_free};
        PluginOutcome outcome = PLUGIN_DID_NOT_RUN;
        ASSERT_EQ(oa_separator_exec(&row, &call, &outcome, s.work()), 0);
        const int32_t expected = method == 1 ? 2 : 1;
        EXPECT_EQ(found, 3 + expected) << method;
        EXPECT_EQ(static_cast<int32_t>(buffered_cuts(node).size()), expected) << method;
        EXPECT_EQ(outcome, PLUGIN_SEPARATED);
        EXPECT_EQ(row.data != nullptr, method == 1) << method;
        oa_separator_free(s.env(), row.data);
    }
}

// Without a node the cuts go to the search's cut manager.
TEST_F(OaCutsTest, WithoutANodeCutsReachTheCutManager) {
    StrategySearch s(env, ball('<', 1.0, 4.0));
    ASSERT_NE(s.get()->parts.cut_manager, nullptr);
    const int32_t before = s.get()->parts.cut_manager->stored.list.count;
    const std::vector<double> x = {2, 2};
    int32_t added = 0;
    OaCutSettings set = violated();
    set.direct = 1;
    ASSERT_EQ(separate_oa_cuts(nullptr, s.get(), nullptr, x.data(), &set, &added, s.work()), 0);
    EXPECT_EQ(added, s.get()->parts.cut_manager->stored.list.count - before);
    EXPECT_EQ(added, 1);
}

// The model keeps a row's terms in column order: the cone x^2 + y^2 <= t^2
// gets its tangent through the cone whichever column holds the head, and
// so does the rotated cone z^2 <= x y; convex rows with cross terms keep
// their ordinary tangents.
TEST_F(OaCutsTest, ConeHeadIsFoundWhereverItsColumnSits) {
    struct Case {
        const char *name;
        HeuristicQuadRow row;
        std::vector<double> lb, ub, x;
        std::function<bool(const std::vector<double> &)> inside;
    };
    const std::vector<Case> cases = {
        {"head last", {{}, {}, {0, 1, 2}, {0, 1, 2}, {1.0, 1.0, -1.0}, '<', 0.0}, {-4, -4, 0},
         {4, 4, 6}, {3.0, 1.0, 1.0},
         [](const std::vector<double> &p) { return p[0] * p[0] + p[1] * p[1] <= p[2] * p[2]; }},
        {"head in the middle", {{}, {}, {0, 1, 2}, {0, 1, 2}, {1.0, -1.0, 1.0}, '<', 0.0},
         {-4, 0, -4}, {4, 6, 4}, {3.0, 1.0, -2.0},
         [](const std::vector<double> &p) { return p[0] * p[0] + p[2] * p[2] <= p[1] * p[1]; }},
        {"rotated, square first", {{}, {}, {0, 1}, {0, 2}, {1.0, -1.0}, '<', 0.0}, {-4, 0, 0},
         {4, 6, 6}, {3.0, 1.0, 1.0},
         [](const std::vector<double> &p) { return p[0] * p[0] <= p[1] * p[2]; }},
        // Convex rows with a cross term keep their square first.
        {"convex, negative cross term", {{}, {}, {0, 0, 1}, {0, 1, 1}, {1.0, -1.0, 1.0}, '<', 1.0},
         {-3, -3, 0}, {3, 3, 1}, {1.5, -1.0, 0.0},
         [](const std::vector<double> &p) { return p[0] * p[0] - p[0] * p[1] + p[1] * p[1] <= 1.0; }},
        {"convex, positive cross term", {{}, {}, {0, 0, 1}, {0, 1, 1}, {1.0, 1.0, 1.0}, '<', 1.0},
         {-3, -3, 0}, {3, 3, 1}, {1.5, 1.0, 0.0},
         [](const std::vector<double> &p) { return p[0] * p[0] + p[0] * p[1] + p[1] * p[1] <= 1.0; }},
    };
    std::mt19937 rng(11);
    for (const Case &c : cases) {
        HeuristicModel m;
        for (size_t j = 0; j < c.lb.size(); j++) m.add_column('C', c.lb[j], c.ub[j], -1.0);
        m.quadratic.push_back(c.row);
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        HeuristicNode node(s, c.x);
        int32_t added = 0;
        const OaCutSettings set = violated();
        ASSERT_EQ(separate_oa_cuts(node.get(), s.get(), nullptr, c.x.data(), &set, &added,
                                   s.work()),
                  0);
        ASSERT_EQ(added, 1) << c.name;
        const Cut cut = buffered_cuts(node)[0];
        EXPECT_GT(cut.at(c.x), cut.rhs) << c.name;
        int32_t inside = 0;
        for (int32_t t = 0; t < 20000; t++) {
            std::vector<double> p(c.lb.size());
            for (size_t j = 0; j < p.size(); j++)
                p[j] = std::uniform_real_distribution<double>(c.lb[j], c.ub[j])(rng);
            if (!c.inside(p)) continue;
            inside++;
            ASSERT_LE(cut.at(p), cut.rhs + 1e-7) << c.name << " cuts off a point of the row";
        }
        EXPECT_GT(inside, 100) << c.name;
    }
}

// A violation beyond 1e10 with coefficients past 1e8 is linearized again at
// the point scaled back to about 1000 above the row: a cut of moderate
// coefficients that keeps the ball, for each of two rows.
TEST_F(OaCutsTest, ExtremeViolationsAreLinearizedAtAScaledPoint) {
    HeuristicModel m;
    m.add_column('C', -1e10, 1e10, -1.0);
    m.add_column('C', -1e10, 1e10, -1.0);
    for (double r2 : {1.0, 4.0}) m.quadratic.push_back({{}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, '<', r2});
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    const std::vector<double> x = {1e9, 1e9};
    HeuristicNode node(s, x);
    int32_t added = 0;
    const OaCutSettings set = violated();
    ASSERT_EQ(separate_oa_cuts(node.get(), s.get(), nullptr, x.data(), &set, &added, s.work()),
              0);
    ASSERT_EQ(added, 2);
    const std::vector<Cut> cuts = buffered_cuts(node);
    ASSERT_EQ(cuts.size(), 2u);
    for (const Cut &cut : cuts) {
        ASSERT_EQ(cut.ind.size(), 2u);
        EXPECT_LT(std::fabs(cut.val[0]), 1e3);
        EXPECT_GT(cut.at(x), cut.rhs);
        EXPECT_NEAR(cut.val[1], cut.val[0], 1e-9 * std::fabs(cut.val[0]));
        // Both keep the smaller ball.
        for (double a = 0.0; a < 6.3; a += 0.1)
            EXPECT_LE(cut.at({std::cos(a), std::sin(a)}), cut.rhs + 1e-9);
    }
}

// Mode 3: a cut for every row that the unbounded direction leaves, taken
// where the ray (moved along a cone's head) meets the row's boundary.
TEST_F(OaCutsTest, UnboundedDirectionsGetCutsWhereTheRayLeavesTheRow) {
    struct Case {
        const char *name;
        HeuristicQuadRow row;
        std::vector<double> lb, ub, direction;
        std::vector<double> cut;  // coefficients per column, then rhs; empty: no cut
    };
    const std::vector<Case> cases = {
        {"ball", {{}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, '<', 4.0}, {-5, -5}, {5, 5}, {1, 0},
         {4.0, 0.0, 8.0}},
        {"cone, head shifted", {{}, {}, {1, 0}, {1, 0}, {-1.0, 1.0}, '<', 0.0}, {-5, 0}, {5, 10},
         {1, 0}, {2.0, -2.0, 0.0}},
        {"product the ray keeps at zero", {{}, {}, {0}, {1}, {1.0}, '<', 4.0}, {0, 0}, {5, 5},
         {1, 0}, {}},
    };
    for (const Case &c : cases) {
        HeuristicModel m;
        for (size_t j = 0; j < c.lb.size(); j++) m.add_column('C', c.lb[j], c.ub[j], -1.0);
        m.quadratic.push_back(c.row);
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        HeuristicNode node(s, c.direction);
        int32_t added = 0;
        const OaCutSettings set{3, 1, 1e-4, 1e-6, 0.0, 0, 0, 0.0};
        ASSERT_EQ(separate_oa_cuts(node.get(), s.get(), nullptr, c.direction.data(), &set,
                                   &added, s.work()),
                  0);
        ASSERT_EQ(added, c.cut.empty() ? 0 : 1) << c.name;
        if (added == 0) continue;
        const Cut cut = buffered_cuts(node)[0];
        const size_t n = c.lb.size();
        std::vector<double> coef(n, 0.0);
        for (size_t k = 0; k < cut.ind.size(); k++) coef[cut.ind[k]] = cut.val[k];
        for (size_t j = 0; j < n; j++) EXPECT_NEAR(coef[j], c.cut[j], 1e-9) << c.name << " " << j;
        EXPECT_NEAR(cut.rhs, c.cut[n], 1e-9) << c.name;
        // The direction itself leaves the cut.
        EXPECT_GT(cut.at(c.direction), 0.0) << c.name;
    }
}

// The structure codes send a fractional row to the secant kernel: at
// (1, -0.5) the row x_a + 2 x_b - 2 x_a x_b <= 0 gets a cut that keeps
// every integer point, (6/7, -3) among them.
TEST_F(OaCutsTest, StructuredRowsUseTheirIntegerSecant) {
    HeuristicModel m;
    m.add_column('C', 0.0, 10.0, -1.0);
    m.add_column('I', -3.0, 0.0, 0.0);
    m.quadratic.push_back({{0, 1}, {1.0, 2.0}, {0}, {1}, {-2.0}, '<', 0.0});
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    OaRowStructure structure;
    ASSERT_EQ(oa_row_structure_build(s.get(), &structure, s.work()), 0);
    ASSERT_FALSE(structure.codes.empty());
    EXPECT_EQ(structure.codes[0], QROW_FRACTIONAL);
    for (const std::vector<double> &x :
         {std::vector<double>{1.0, -0.5}, std::vector<double>{1.0, 0.0},
          std::vector<double>{0.99, -2.5}}) {
        HeuristicNode node(s, x);
        int32_t added = 0;
        const OaCutSettings set = violated();
        ASSERT_EQ(separate_oa_cuts(node.get(), s.get(), &structure, x.data(), &set, &added,
                                   s.work()),
                  0);
        ASSERT_EQ(added, 1) << x[1];
        const Cut cut = buffered_cuts(node)[0];
        EXPECT_GT(cut.at(x), cut.rhs) << x[1];
        for (int32_t b = -3; b <= 0; b++) {
            const double v = -2.0 * b;
            EXPECT_LE(cut.at({v / (1.0 + v), double(b)}), cut.rhs + 1e-12) << x[1] << " " << b;
        }
    }
    oa_row_structure_free(s.env(), &structure);
}

// Product-term rows c x_p^2 + a x <= b (or >=, =): tangents on the convex
// side only, at a point that violates the row by more than 0.1, or, with
// force, at an accepted point where the row is active.
TEST_F(OaCutsTest, SquareProductRowsGetTangentsOnTheirConvexSide) {
    struct Case {
        const char *name;
        int first, second;
        double coef;
        char sense;
        double rhs;
        std::vector<double> x;
        int32_t force;
        int32_t cuts;
    };
    // Row: coef x_0 x_second + x_1 (sense) rhs.
    const std::vector<Case> cases = {
        {"convex <= violated", 0, 0, 1.0, '<', 1.0, {2.0, 0.0}, 0, 1},
        {"two factors", 0, 2, 1.0, '<', 1.0, {2.0, 0.0, 2.0}, 0, 0},
        {"concave <=", 0, 0, -2.0, '<', -9.0, {2.0, 0.0}, 0, 0},
        {"concave >=", 0, 0, -2.0, '>', -1.0, {2.0, 0.0}, 0, 1},
        {"= either sign", 0, 0, -2.0, '=', -1.0, {2.0, 0.0}, 0, 1},
        {"violated by 0.05", 0, 0, 1.0, '<', 3.95, {2.0, 0.0}, 0, 0},
        {"violated by 0.05, forced", 0, 0, 1.0, '<', 3.95, {2.0, 0.0}, 1, 0},
        {"active, forced", 0, 0, 1.0, '<', 4.0, {2.0, 0.0}, 1, 1},
    };
    for (const Case &c : cases) {
        HeuristicModel m;
        m.add_column('C', -5.0, 5.0, -1.0);
        m.add_column('C', -5.0, 5.0, 0.0);
        m.add_column('C', -5.0, 5.0, 0.0);
        m.products.push_back({{1}, {1.0}, c.first, c.second, c.coef, c.sense, c.rhs});
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        std::vector<double> x = c.x;
        x.resize(3, 0.0);
        HeuristicNode node(s, x);
        int32_t added = 0;
        ASSERT_EQ(separate_product_oa_cuts(node.get(), s.get(), x.data(), &added, c.force,
                                           s.work()),
                  0);
        ASSERT_EQ(added, c.cuts) << c.name;
        if (added == 0) continue;
        const Cut cut = buffered_cuts(node)[0];
        EXPECT_EQ(cut.type, CUT_OA);
        EXPECT_EQ(cut.sense, '<');
        // Valid on the convex side: every point of the row's boundary keeps it
        // (the cut's x_1 coefficient has the sign that makes it the worst).
        for (double p = -5.0; p <= 5.0; p += 0.25) {
            const double x1 = c.rhs - c.coef * p * p;
            if (x1 < -5.0 || x1 > 5.0) continue;
            EXPECT_LE(cut.at({p, x1, 0.0}), cut.rhs + 1e-9) << c.name << " at " << p;
        }
        if (c.force == 0) {
            EXPECT_GT(cut.at(x), cut.rhs + 0.05) << c.name;
        }
    }
}

TEST_F(OaCutsTest, SquareProductCutWithWideCoefficientRangeIsDropped) {
    // 100 x_0^2 + 0.001 x_1 <= 1 at x_0 = 1: coefficients 200 and 0.001.
    HeuristicModel m;
    m.add_column('C', -5.0, 5.0, -1.0);
    m.add_column('C', -5.0, 5.0, 0.0);
    m.products.push_back({{1}, {0.001}, 0, 0, 100.0, '<', 1.0});
    StrategySearch s(env, m);
    const std::vector<double> x = {1.0, 0.0};
    HeuristicNode node(s, x);
    int32_t added = 0;
    ASSERT_EQ(separate_product_oa_cuts(node.get(), s.get(), x.data(), &added, 0, s.work()), 0);
    EXPECT_EQ(added, 0);
}

}  // namespace
