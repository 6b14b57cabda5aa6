// The literal graph that a search builds at its set-up from rows of two
// and three entries (classes of equivalent binaries, distances between
// switched pairs, switch fixings, equality and complement arcs), and the
// cuts of the pair-variable separator at hand-made points: the families
// on small groups, cycles and precedences, each cut checked at every
// feasible integer point of the model's box; and allocation failures of
// the build.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "counted_env.h"
#include "cut_separator_fixture.h"
#include "cuts/pair_variable_cuts.h"
#include "mip/cutpool/cut_types.h"
#include "mip/cutpool/literal_graph.h"
#include "mip_test_models.h"
#include "runtime/errors.h"
#include "runtime/threads.h"

namespace {

// Integer starts s_0 .. s_{count-1} in [lo, hi], then one binary per pair
// i < j: z = 1 puts s_j at least after[i] above s_i, z = 0 puts s_i at
// least after[j] above s_j (M = 100).
struct Spaced {
    std::vector<double> lb, ub;
    std::string types;
    std::vector<SepRow> rows;
};

Spaced spaced(int count, double lo, double hi, const std::vector<double> &after) {
    Spaced s;
    for (int i = 0; i < count; i++) {
        s.lb.push_back(lo);
        s.ub.push_back(hi);
        s.types += 'I';
    }
    int z = count;
    for (int i = 0; i < count; i++)
        for (int j = i + 1; j < count; j++, z++) {
            s.lb.push_back(0);
            s.ub.push_back(1);
            s.types += 'B';
            s.rows.push_back({{i, j, z}, {1, -1, 100}, '<', 100 - after[i]});
            s.rows.push_back({{j, i, z}, {1, -1, -100}, '<', -after[j]});
        }
    return s;
}

class PairVarCuts : public CutSeparatorTest {
protected:
    void load_spaced(const Spaced &s) { load(s.lb, s.ub, s.types, s.rows); }
    const LiteralGraph *graph() const { return search->parts.literal_graph; }

    // The group holding column a, or -1.
    int32_t group_of(int32_t a) const {
        const LiteralGraph *g = graph();
        if (g == nullptr) return -1;
        for (int32_t k = 0; k < g->groups.count; k++)
            for (int64_t t = g->groups.starts[k]; t < g->groups.starts[k + 1]; t++)
                if (g->groups.members[t] == a) return k;
        return -1;
    }
    std::vector<int32_t> members(int32_t grp) const {
        const LiteralGraph *g = graph();
        std::vector<int32_t> out;
        for (int64_t t = g->groups.starts[grp]; t < g->groups.starts[grp + 1]; t++)
            out.push_back(g->groups.members[t]);
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<HeldCut> separate(const std::vector<double> &x) {
        int32_t found = 0;
        const std::vector<double> p = point(x);
        EXPECT_EQ(separate_pair_var_cuts(node(), search, p.data(), &found, &work), 0);
        std::vector<HeldCut> held = cuts();
        EXPECT_EQ(found, int32_t(held.size()));
        for (const HeldCut &c : held) EXPECT_EQ(c.type, CUT_PAIR_VAR);
        return held;
    }

    // Every cut holds at every feasible integer point of the box.
    void expect_valid(const std::vector<HeldCut> &held) {
        int64_t feasible_points = 0;
        for_each_point({}, [&](const std::vector<double> &x) {
            if (!feasible(x)) return;
            feasible_points++;
            for (const HeldCut &c : held)
                ASSERT_LE(c.activity(x), c.rhs + 1e-6) << "cut cuts off a feasible point";
        });
        EXPECT_GT(feasible_points, 0);
    }
};

// ---- the graph ----

// s1 - s2 + 100 z <= 97 and s2 - s1 - 100 z <= -5: z = 1 gives
// s1 - s2 <= -3, z = 0 gives s1 - s2 >= 5, so |s1 - s2| >= 3 whatever z.
TEST_F(PairVarCuts, TwoValuesOfASwitchGiveTheSmallerDistance) {
    load({0, 0, 0}, {10, 10, 1}, "IIB",
         {{{0, 1, 2}, {1, -1, 100}, '<', 97}, {{1, 0, 2}, {1, -1, -100}, '<', -5}});
    ASSERT_NE(graph(), nullptr);
    const int32_t g = group_of(0);
    ASSERT_GE(g, 0);
    EXPECT_EQ(members(g), (std::vector<int32_t>{0, 1}));
    EXPECT_DOUBLE_EQ(graph()->groups.gap[g], 3.0);
}

// x - y = 0 and y + w = 1 make w = 1 - x: the row switched by w and the
// row switched by x are the two values of one switch.  Without the two
// equalities they are two switches, each with one value only, and give
// no distance.
TEST_F(PairVarCuts, EquivalentBinariesShareTheirRelations) {
    // Columns s1, s2, x, y, w.
    const std::vector<SepRow> switched = {{{0, 1, 4}, {1, -1, 100}, '<', 97},
                                          {{1, 0, 2}, {1, -1, 100}, '<', 95}};
    struct Case {
        const char *name;
        bool with_equalities;
        bool grouped;
    };
    for (const Case c : {Case{"tied", true, true}, Case{"untied", false, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<SepRow> rows = switched;
        if (c.with_equalities) {
            rows.push_back({{2, 3}, {1, -1}, '=', 0});
            rows.push_back({{3, 4}, {1, 1}, '=', 1});
        }
        load({0, 0, 0, 0, 0}, {10, 10, 1, 1, 1}, "IIBBB", rows);
        const int32_t g = group_of(0);
        EXPECT_EQ(g >= 0, c.grouped);
        if (g >= 0) {
            EXPECT_EQ(members(g), (std::vector<int32_t>{0, 1}));
            // w = 0 (x = 1): s1 - s2 >= 5; w = 1 (x = 0): s1 - s2 <= -3.
            EXPECT_DOUBLE_EQ(graph()->groups.gap[g], 3.0);
        }
    }
}

// z = 1 asks s1 - s2 <= -4 and s1 - s2 >= 2 at once: the build fixes z
// to 0.  (The search's set-up may find this by combining the two rows as
// well, so the build runs again here over z's bound reopened.)  With
// s1 - s2 >= -6 instead the two agree and z stays free.
TEST_F(PairVarCuts, ContradictingSwitchIsFixed) {
    struct Case {
        const char *name;
        double second_rhs;  // of s2 - s1 + 100 z <= rhs
        double z_upper;
    };
    for (const Case c : {Case{"contradicting", 98, 0.0}, Case{"agreeing", 106, 1.0}}) {
        SCOPED_TRACE(c.name);
        load({0, 0, 0}, {10, 10, 1}, "IIB",
             {{{0, 1, 2}, {1, -1, 100}, '<', 96}, {{1, 0, 2}, {1, -1, 100}, '<', c.second_rhs}});
        node_bound(2, '<', 1.0);
        ASSERT_EQ(literal_graph_build(search, &work), 0);
        EXPECT_EQ(mip_domain_ub(search)[2], c.z_upper);
    }
}

// Rows of three binaries relate each pair with the third as switch:
// x0 - x1 + x2 <= 0 and x0 + x1 - x2 <= 0 give, for x0 = 1, both
// x1 - x2 >= 1 and x1 - x2 <= -1, so x0 is fixed to 0.  One of the rows
// alone relates x1 and x2 one way only and fixes nothing.
TEST_F(PairVarCuts, ThreeBinaryRowsRelateEachPairUnderTheThird) {
    const SepRow first = {{0, 1, 2}, {1, -1, 1}, '<', 0};
    const SepRow second = {{0, 1, 2}, {1, 1, -1}, '<', 0};
    struct Case {
        const char *name;
        std::vector<SepRow> rows;
        double x0_upper;
    };
    const Case cases[] = {{"both rows", {first, second}, 0.0}, {"one row", {first}, 1.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load({0, 0, 0}, {1, 1, 1}, "BBB", c.rows);
        node_bound(0, '<', 1.0);
        ASSERT_EQ(literal_graph_build(search, &work), 0);
        EXPECT_EQ(mip_domain_ub(search)[0], c.x0_upper);
    }
}

// Relations that leave a and b equal when z = 1 are an equality arc; with
// a complemented b they are a complement arc.  Equality arcs alone serve
// no cycle with a complement arc, so such a graph is not kept.
TEST_F(PairVarCuts, EqualityArcsNeedAComplementArc) {
    // Columns a, b, z.  a - b <= 1 - z and b - a <= 1 - z.
    load({0, 0, 0}, {1, 1, 1}, "BBB",
         {{{0, 1, 2}, {1, -1, 1}, '<', 1}, {{1, 0, 2}, {1, -1, 1}, '<', 1}});
    EXPECT_EQ(graph(), nullptr);
    // a + b <= 2 - z and a + b >= z: z = 1 gives a = 1 - b.
    load({0, 0, 0}, {1, 1, 1}, "BBB",
         {{{0, 1, 2}, {1, 1, 1}, '<', 2}, {{0, 1, 2}, {-1, -1, 1}, '<', 0}});
    ASSERT_NE(graph(), nullptr);
    const LiteralComplementArcs &ca = graph()->complements;
    ASSERT_FALSE(ca.starts.empty());
    bool found = false;
    for (int32_t t = ca.starts[0]; t < ca.starts[1]; t++)
        if (ca.own[t] == 0 && ca.neighbour[t] == 1 && ca.switch_col[t] == 2 &&
            ca.switch_val[t] == 1)
            found = true;
    EXPECT_TRUE(found);
}

// Three starts 2 apart in [0, 3] cannot be placed: the set-up's tightening
// makes the search infeasible.  In [0, 4] they can, and nothing moves.
TEST_F(PairVarCuts, GroupWithoutRoomMakesTheSearchInfeasible) {
    load_spaced(spaced(3, 0, 3, {2, 2, 2}));
    EXPECT_EQ(search->header.status, KSM_INFEASIBLE);
    load_spaced(spaced(3, 0, 4, {2, 2, 2}));
    EXPECT_EQ(search->header.status, 1);
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(mip_domain_lb(search)[j], 0.0);
        EXPECT_EQ(mip_domain_ub(search)[j], 4.0);
    }
}

// ---- difference-group cuts ----

// Gap 2, lower bounds 0, x = (0, 0.5, 1): the lower pass rises through
// 0, 1.5, 4.5 and cuts x1 + x2 + x3 >= 6 at the end of the list.
TEST_F(PairVarCuts, LowerGroupCutAtTheEndOfTheList) {
    load_spaced(spaced(3, 0, 6, {2, 2, 2}));
    const std::vector<HeldCut> held = separate({0, 0.5, 1, 0.5, 0.5, 0.5});
    bool found = false;
    for (const HeldCut &c : held) {
        if (c.ind.size() != 3 || c.coef(0) >= 0.0) continue;
        if (c.coef(0) == c.coef(1) && c.coef(1) == c.coef(2) &&
            std::fabs(c.rhs / c.coef(0) - 6.0) < 1e-9)
            found = true;
        EXPECT_EQ(c.valid_node, -1.0);
    }
    EXPECT_TRUE(found);
    expect_valid(held);
}

// A member unbounded below ends the lower pass.  First in LP order it
// leaves no lower cut; later in LP order the cut over the members before
// it rests on their own bounds (s2 + s3 >= 0 + 0 + 2), not on the
// unbounded one.  The upper pass mirrors this above.
TEST_F(PairVarCuts, UnboundedMemberEndsItsPass) {
    struct Case {
        const char *name;
        char sense;  // of the unbounded side of s1 in the node's domain
        std::vector<double> x;
        // The cut over s2 and s3 expected: coefficient sign and bound of
        // the sum; sign 0 when no cut over group members is expected.
        double sign, sum;
    };
    const Case cases[] = {
        {"below, first", '>', {-5, 0.5, 1, 0.5, 0.5, 0.5}, 0.0, 0.0},
        {"below, last", '>', {1, 0, 0.5, 0.5, 0.5, 0.5}, -1.0, 2.0},
        {"above, first", '<', {12, 5.5, 5, 0.5, 0.5, 0.5}, 0.0, 0.0},
        {"above, last", '<', {5, 6, 5.5, 0.5, 0.5, 0.5}, 1.0, 10.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load_spaced(spaced(3, 0, 6, {2, 2, 2}));
        ASSERT_GE(group_of(0), 0);
        node_bound(0, c.sense, c.sense == '>' ? -1e30 : 1e30);
        bool found = false;
        for (const HeldCut &cut : separate(c.x)) {
            if (cut.coef(3) != 0.0 || cut.coef(4) != 0.0 || cut.coef(5) != 0.0) continue;
            EXPECT_LT(std::fabs(cut.rhs), 1e6) << "a cut over an unbounded bound";
            EXPECT_EQ(cut.coef(0), 0.0) << "a group cut over the unbounded member";
            if (c.sign != 0.0 && cut.ind.size() == 2 && cut.coef(1) * c.sign > 0.0 &&
                cut.coef(2) == cut.coef(1) && std::fabs(cut.rhs / cut.coef(1) - c.sum) < 1e-9)
                found = true;
        }
        EXPECT_EQ(found, c.sign != 0.0);
    }
}

// A group cut over a node bound above the global one holds below the
// node only; over the global bounds, or at the root, it holds everywhere.
TEST_F(PairVarCuts, GroupCutsOverNodeBoundsStayLocal) {
    struct Case {
        const char *name;
        int32_t depth;
        bool node_bound;
        bool local;
    };
    const Case cases[] = {{"node bound at depth 2", 2, true, true},
                          {"global bounds at depth 2", 2, false, false},
                          {"root", 0, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        load_spaced(spaced(3, 0, 8, {2, 2, 2}));
        node()->record->depth = c.depth;
        if (c.node_bound)
            for (int32_t j = 0; j < 3; j++) node_bound(j, '>', 1.0);
        const double base = c.node_bound ? 1.0 : 0.0;
        const std::vector<HeldCut> held =
            separate({base, base + 0.5, base + 1, 0.5, 0.5, 0.5});
        int32_t group_cuts = 0;
        for (const HeldCut &cut : held) {
            if (cut.ind.size() != 3 || cut.coef(0) >= 0.0) continue;
            group_cuts++;
            EXPECT_EQ(cut.valid_node, c.local ? node()->number : -1.0);
        }
        EXPECT_GT(group_cuts, 0);
    }
}

// ---- cycle cuts ----

// a = 1 - b when z1 = 1 and a = b when z2 = 1: both switches on is
// impossible.  At a = b = 1/2 with both on the cut z1 + z2 <= 1 is found;
// with z1 off by 0.999 or more its arc is not tested.
TEST_F(PairVarCuts, OddCycleOfSwitchedArcs) {
    // Columns a, b, z1, z2.
    const std::vector<SepRow> rows = {{{0, 1, 2}, {1, 1, 1}, '<', 2},
                                      {{0, 1, 2}, {-1, -1, 1}, '<', 0},
                                      {{0, 1, 3}, {1, -1, 1}, '<', 1},
                                      {{1, 0, 3}, {1, -1, 1}, '<', 1}};
    struct Case {
        const char *name;
        double z1;
        bool cut;
    };
    for (const Case c : {Case{"both on", 1.0, true}, Case{"z1 nearly off", 0.0005, false}}) {
        SCOPED_TRACE(c.name);
        load({0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", rows);
        ASSERT_NE(graph(), nullptr);
        const std::vector<HeldCut> held = separate({0.5, 0.5, c.z1, 1.0});
        bool found = false;
        for (const HeldCut &cut : held)
            if (cut.ind.size() == 2 && cut.coef(2) > 0.0 && cut.coef(3) > 0.0 &&
                std::fabs(cut.rhs / cut.coef(2) - 1.0) < 1e-9)
                found = true;
        EXPECT_EQ(found, c.cut);
        expect_valid(held);
    }
}

// ---- precedence cuts ----

// Pairs ordered by switches both ways (z = 1: j at least after[i] above
// i; z = 0: i at least after[j] above j): a start is at least the
// smallest lower bound plus the distances of the predecessors switched
// on.  The cuts found at a fractional point hold at every feasible point.
TEST_F(PairVarCuts, PrecedenceCutsOfDecidedPairsHold) {
    load_spaced(spaced(3, 0, 9, {4, 1, 1}));
    ASSERT_NE(graph(), nullptr);
    ASSERT_GT(graph()->precedences.count, 0u);
    // s3 below what its predecessors s1 (by 4) and s2 (by 1) ask.
    const std::vector<HeldCut> held = separate({0, 4, 2, 1, 1, 1});
    EXPECT_FALSE(held.empty());
    expect_valid(held);
}

// Rows that fix the order s1 < s2 < s3 by 3, and switches that move s2 10
// after s1 (z1), s3 10 after s1 (z2) and s3 3 after s2 (z3).  With z1 off,
// s = (0, 3, 10) is feasible: s1 has no switch back from s2, so its
// distance 10 must not be counted between s1 and s2 in a cut on s3.
TEST_F(PairVarCuts, PrecedenceWithoutADecisionBackKeepsTheGroupGap) {
    load({0, 0, 0, 0, 0, 0}, {20, 20, 20, 1, 1, 1}, "IIIBBB",
         {{{0, 1}, {1, -1}, '<', -3},
          {{0, 2}, {1, -1}, '<', -3},
          {{1, 2}, {1, -1}, '<', -3},
          {{0, 1, 3}, {1, -1, 100}, '<', 90},
          {{0, 2, 4}, {1, -1, 100}, '<', 90},
          {{1, 2, 5}, {1, -1, 100}, '<', 97}});
    ASSERT_NE(graph(), nullptr);
    ASSERT_GT(graph()->precedences.count, 0u);
    expect_valid(separate({0, 3, 10, 0, 1, 1}));
}

}  // namespace

namespace {

// Allocation failures in the build: 10001, no graph, nothing leaked; the
// first build that gets all its memory gives the graph.
class PairVarMemory : public StartedCountedEnvTest {
protected:
    void TearDown() override {
        blocks.fail_after = -1;
        if (search != nullptr) mip_free_search(model->env, &search);
        KSMfreemodel(model);
        CountedEnvTest::TearDown();
    }
    KSMmodel *model = nullptr;
    MipSearch *search = nullptr;
    WorkCounter work{};
};

TEST_F(PairVarMemory, FailedBuildsLeaveNoGraph) {
    const Spaced s = spaced(4, 0, 9, {2, 3, 1, 2});
    TestMip m;
    m.obj.assign(s.lb.size(), 0.0);
    m.lb = s.lb;
    m.ub = s.ub;
    m.types.assign(s.types.begin(), s.types.end());
    for (const SepRow &r : s.rows) m.rows.push_back({r.ind, r.val, r.sense, r.rhs});
    ASSERT_EQ(build_test_mip(env, m, &model), 0);
    ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
    ASSERT_NE(search->parts.literal_graph, nullptr);
    const int32_t groups = search->parts.literal_graph->groups.count;
    bool failed = false, built = false;
    for (int k = 0; k < 400 && !built; k++) {
        literal_graph_free(search->header.env, &search->parts.literal_graph);
        const int before = live_blocks();
        blocks.fail_after = k;
        const int rc = literal_graph_build(search, &work);
        blocks.fail_after = -1;
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        if (rc != 0) {
            failed = true;
            EXPECT_EQ(search->parts.literal_graph, nullptr);
            EXPECT_EQ(live_blocks(), before) << "after failing allocation " << k;
            continue;
        }
        built = true;
        ASSERT_NE(search->parts.literal_graph, nullptr);
        EXPECT_EQ(search->parts.literal_graph->groups.count, groups);
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(built);
}

}  // namespace
