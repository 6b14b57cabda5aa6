// Probing propagation on small hand-filled workspaces: one fixing followed
// through '<' rows, equalities, SOS constraints and clique-table
// implications, the significant-change rule that decides what is queued,
// infinite contributions, and activities that stay valid bounds under
// outward rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "presolve/probing/probe_propagate.h"
#include "probe_test_fixture.h"
#include "runtime/errors.h"
#include "runtime/index_set.h"

namespace {

using probe_test::Model;
using probe_test::Row;
using probe_test::Workspace;

// The search state of a fixture's workspace for the length of a test.
class State {
public:
    explicit State(Workspace &w) : w_(w) {
        EXPECT_EQ(presolve_probe_state_create(&w.ws(), w.counter()), 0);
    }
    ~State() { presolve_probe_state_free(&w_.ws()); }
    State(const State &) = delete;
    State &operator=(const State &) = delete;

    // Fixes column j's upper bound (up = false) or lower bound to v in the
    // slot and propagates in full mode; 1 when infeasible.
    int fix(int32_t j, bool up, double v, int depth = PROBE_DEPTH_NO_CLIQUES, int slot = 0) {
        ProbeWorkspace &ws = w_.ws();
        presolve_probe_clear_queues(&ws, w_.counter());
        int inf;
        if (up) {
            const double old = ws.search.slot_lb[slot][j];
            ws.search.slot_lb[slot][j] = v;
            inf = presolve_probe_fix(&ws, slot, depth, 1, j, -1, old, v, w_.counter());
        } else {
            const double old = ws.search.slot_ub[slot][j];
            ws.search.slot_ub[slot][j] = v;
            inf = presolve_probe_fix(&ws, slot, depth, 1, j, +1, old, v, w_.counter());
        }
        if (inf) return 1;
        return presolve_probe_propagate(&ws, slot, 0, w_.counter());
    }
    double lb(int j, int slot = 0) { return w_.ws().search.slot_lb[slot][j]; }
    double ub(int j, int slot = 0) { return w_.ws().search.slot_ub[slot][j]; }

private:
    Workspace &w_;
};

// ---- Rows ----

TEST(ProbePropagateRows, FixingThroughLessOrEqualRow) {
    // x0 + x1 + x2 <= 1 (binaries) and 2 x0 + y <= 5 with y in [0, 10].
    Model m{{0, 0, 0, 0}, {1, 1, 1, 10}, "BBBC",
            {{'<', 1, {{0, 1}, {1, 1}, {2, 1}}}, {'<', 5, {{0, 2}, {3, 1}}}}};
    Workspace w(m);
    State s(w);
    ASSERT_EQ(s.fix(0, true, 1.0), 0);
    EXPECT_EQ(s.ub(1), 0.0);
    EXPECT_EQ(s.ub(2), 0.0);
    EXPECT_DOUBLE_EQ(s.ub(3), 3.0);
    EXPECT_EQ(s.lb(3), 0.0);
    // The change list holds x0 and everything it implied, each once.
    EXPECT_EQ(w.ws().search.slot_n_changed[0], 4);
}

TEST(ProbePropagateRows, FixingThroughEquality) {
    // y - 4 x0 = 2, y in [0, 10]: each value of x0 fixes y.
    Model m{{0, 0}, {1, 10}, "BC", {{'=', 2, {{0, -4}, {1, 1}}}}};
    Workspace w(m);
    {
        State s(w);
        ASSERT_EQ(s.fix(0, false, 0.0), 0);
        EXPECT_DOUBLE_EQ(s.lb(1), 2.0);
        EXPECT_DOUBLE_EQ(s.ub(1), 2.0);
    }
    {
        State s(w);
        ASSERT_EQ(s.fix(0, true, 1.0), 0);
        EXPECT_DOUBLE_EQ(s.lb(1), 6.0);
        EXPECT_DOUBLE_EQ(s.ub(1), 6.0);
    }
}

TEST(ProbePropagateRows, EqualityOfBinariesForcesTheLastOne) {
    Model m{{0, 0, 0}, {1, 1, 1}, "BBB", {{'=', 1, {{0, 1}, {1, 1}, {2, 1}}}}};
    Workspace w(m);
    State s(w);
    ASSERT_EQ(s.fix(0, false, 0.0), 0);
    EXPECT_EQ(s.lb(2), 0.0);  // two choices are left
    ASSERT_EQ(s.fix(1, false, 0.0), 0);
    EXPECT_EQ(s.lb(2), 1.0);
}

TEST(ProbePropagateRows, EqualityOutOfReachIsInfeasible) {
    // x0 + y = 3 with y in [0, 2]: x0 = 0 leaves the maximum 1 short.
    Model m{{0, 0}, {1, 2}, "BC", {{'=', 3, {{0, 1}, {1, 1}}}}};
    Workspace w(m);
    State s(w);
    EXPECT_EQ(s.fix(0, false, 0.0), 1);
}

TEST(ProbePropagateRows, IntegerBoundsAreRounded) {
    // 3 x0 + 2 z <= 8, z integer in [0, 10]: x0 = 1 gives z <= 2.5, so 2.
    Model m{{0, 0}, {1, 10}, "BI", {{'<', 8, {{0, 3}, {1, 2}}}}};
    Workspace w(m);
    State s(w);
    ASSERT_EQ(s.fix(0, true, 1.0), 0);
    EXPECT_EQ(s.ub(1), 2.0);
}

TEST(ProbePropagateRows, TwoInfiniteContributionsThenOne) {
    // 5 x0 + y1 + y2 <= 1 with y1, y2 in (-inf, 10]: with both unbounded
    // below nothing follows; once y1 >= 0 the row bounds exactly y2.
    Model m{{0, -1e30, -1e30}, {1, 10, 10}, "BCC", {{'<', 1, {{0, 5}, {1, 1}, {2, 1}}}}};
    Workspace w(m);
    ASSERT_EQ(w.ws().minact[0], -3.0 * PROBE_INF_UNIT);
    State s(w);
    ASSERT_EQ(s.fix(0, true, 1.0), 0);
    EXPECT_EQ(s.ub(1), 10.0);
    EXPECT_EQ(s.ub(2), 10.0);
    ASSERT_EQ(s.fix(1, true, 0.0), 0);
    EXPECT_EQ(s.ub(1), 10.0);
    EXPECT_DOUBLE_EQ(s.ub(2), -4.0);
    EXPECT_EQ(s.lb(2), -1e30);
    // The minimum counts the one infinite contribution left.
    EXPECT_EQ(w.ws().search.work_minact[0], -2.0 * PROBE_INF_UNIT);
}

TEST(ProbePropagateRows, LastInfiniteContributionGoneRecomputesTheRow) {
    Model m{{-1e30, 0}, {5, 1}, "CB", {{'<', 4, {{0, 1}, {1, 3}}}}};
    Workspace w(m);
    State s(w);
    ASSERT_EQ(w.ws().search.work_minact[0], -2.0 * PROBE_INF_UNIT);
    ASSERT_EQ(s.fix(0, true, -2.0), 0);
    EXPECT_EQ(w.ws().search.work_minact[0], -6.0);  // -2 + 0 - 4
}

// ---- Significant changes ----

TEST(ProbePropagateRows, OnlySignificantChangesQueueTheirRows) {
    // y + a x0 <= 1000 and z - y <= 0, y, z in [0, 1000]: x0 = 1 lowers y's
    // bound by a.  A step of 5 is neither 1% of the range nor the size of
    // the bound, so z's row is not looked at again; a step of 50 is.
    struct Case {
        double a;
        double z_ub;
    };
    for (Case c : {Case{5.0, 1000.0}, Case{50.0, 950.0}}) {
        Model m{{0, 0, 0}, {1, 1000, 1000}, "BCC",
                {{'<', 1000, {{0, c.a}, {1, 1}}}, {'<', 0, {{2, 1}, {1, -1}}}}};
        Workspace w(m);
        State s(w);
        ASSERT_EQ(s.fix(0, true, 1.0), 0);
        EXPECT_DOUBLE_EQ(s.ub(1), 1000.0 - c.a);
        EXPECT_DOUBLE_EQ(s.ub(2), c.z_ub) << "a = " << c.a;
    }
}

TEST(ProbePropagateRows, SlackRowsAreFlagged) {
    // y + 3 x0 <= 7 with y in [0, 5]: x0 = 0 leaves a slack of 2.
    Model m{{0, 0}, {1, 5}, "BC", {{'<', 7, {{0, 3}, {1, 1}}}}};
    Workspace w(m);
    State s(w);
    ASSERT_EQ(s.fix(0, false, 0.0), 0);
    EXPECT_TRUE(w.ws().search.row_flags[0] & PROBE_ROW_SLACK);
    EXPECT_DOUBLE_EQ(w.ws().search.work_maxact[0], -2.0);
    presolve_probe_touched_restore(&w.ws(), w.counter());
    EXPECT_EQ(w.ws().search.row_flags[0], 0);
    EXPECT_EQ(w.ws().search.work_maxact[0], w.ws().maxact[0]);
    EXPECT_EQ(w.ws().search.n_touched, 0);
}

// ---- Outward rounding ----

TEST(ProbePropagateRows, ActivitiesStayValidBoundsUnderRounding) {
    // Coefficients and bounds that are not exact in binary; after every
    // change the working minimum must not exceed the true minimum (and the
    // maximum not fall below the true maximum), computed in quadruple
    // precision, where the products are exact.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> coef(-3.0, 3.0);
    const int n = 8;
    Row row{'<', 100.0, {}};
    Model m{std::vector<double>(n, 0.1), std::vector<double>(n, 9.7), std::string(n, 'C'), {}};
    for (int j = 0; j < n; j++) row.entries.push_back({j, coef(rng) / 3.0});
    m.rows.push_back(row);
    Workspace w(m);
    State s(w);
    ProbeWorkspace &ws = w.ws();
    std::uniform_int_distribution<int> pick(0, n - 1);
    for (int step = 0; step < 200; step++) {
        const int j = pick(rng);
        const double lo = ws.search.slot_lb[0][j], hi = ws.search.slot_ub[0][j];
        if (hi - lo < 1e-3) continue;
        const double v = lo + (hi - lo) * 0.1 * (1 + step % 7) / 7.0;
        if (step % 2) {
            ws.search.slot_lb[0][j] = v;
            ASSERT_EQ(presolve_probe_fix(&ws, 0, PROBE_DEPTH_NO_CLIQUES, 0, j, -1, lo, v,
                                         w.counter()),
                      0);
        } else {
            const double u = hi - (v - lo);
            ws.search.slot_ub[0][j] = u;
            ASSERT_EQ(presolve_probe_fix(&ws, 0, PROBE_DEPTH_NO_CLIQUES, 0, j, +1, hi, u,
                                         w.counter()),
                      0);
        }
        __float128 true_min = -(__float128)row.rhs, true_max = true_min;
        for (auto [k, a] : row.entries) {
            true_min += (__float128)a * (a > 0 ? ws.search.slot_lb[0][k] : ws.search.slot_ub[0][k]);
            true_max += (__float128)a * (a > 0 ? ws.search.slot_ub[0][k] : ws.search.slot_lb[0][k]);
        }
        ASSERT_TRUE((__float128)ws.search.work_minact[0] <= true_min) << "step " << step;
        ASSERT_TRUE((__float128)ws.search.work_maxact[0] >= true_max) << "step " << step;
        ASSERT_NEAR(double(ws.search.work_minact[0] - true_min), 0.0, 1e-6);
    }
}

// ---- GUB piece rows ----

// x0, x1, x2 form a '<' piece w (at most one of them 1) in 3 w + y <= 5.
Model gub_model() {
    Model m{{0, 0, 0, 0}, {1, 1, 1, 5}, "BBBC", {{'<', 5, {{4, 3}, {3, 1}}}}};
    m.pieces = {{'<', {{0, 1}, {1, 1}, {2, 1}}}};
    return m;
}

TEST(ProbePropagatePieces, PieceColumnBoundsPruneTheLiterals) {
    // y >= 3 leaves 3 w <= 2: no literal of the piece can be true.
    Workspace w(gub_model());
    ASSERT_EQ(w.ws().ub[4], 1.0);
    State s(w);
    ASSERT_EQ(s.fix(3, true, 3.0), 0);
    for (int j = 0; j < 3; j++) EXPECT_EQ(s.ub(j), 0.0) << j;
    EXPECT_EQ(s.ub(4), 0.0);
    EXPECT_EQ(s.lb(4), 0.0);
}

TEST(ProbePropagatePieces, TrueExtremeLiteralDecidesThePiece) {
    // x2 = 1 (the member giving the largest value) sets w = 1, the other
    // members to 0, and y <= 2 through the GUB row.
    Workspace w(gub_model());
    State s(w);
    ASSERT_EQ(s.fix(2, true, 1.0), 0);
    EXPECT_EQ(s.lb(4), 1.0);
    EXPECT_EQ(s.ub(0), 0.0);
    EXPECT_EQ(s.ub(1), 0.0);
    EXPECT_DOUBLE_EQ(s.ub(3), 2.0);
}

TEST(ProbePropagatePieces, ComplementedLiteralsOfAnEqualityPiece) {
    // Exactly one of x0 = 1 (value c + 2 = 3) and x1 = 0 (value c - 1 = 0),
    // c = 1: w = 2 x0 + x1 with x0 = x1.
    Model m{{0, 0}, {1, 1}, "BB", {}};
    m.pieces = {{'=', {{0, 2}, {~1, 1}}}};
    {
        Workspace w(m);
        EXPECT_EQ(w.ws().lb[2], 0.0);
        EXPECT_EQ(w.ws().ub[2], 3.0);
        State s(w);
        // w <= 2 rules out x0 = 1, so ~x1 is the literal left: x1 = 0.
        ASSERT_EQ(s.fix(2, false, 2.0), 0);
        EXPECT_EQ(s.ub(0), 0.0);
        EXPECT_EQ(s.ub(1), 0.0);
        EXPECT_EQ(s.ub(2), 0.0);
    }
    {
        // x0 = 0 and x1 = 1 make both literals false: infeasible.
        Workspace w(m);
        State s(w);
        ASSERT_EQ(s.fix(0, false, 0.0), 0);
        EXPECT_EQ(s.lb(1), 0.0);
        EXPECT_EQ(s.ub(1), 0.0);  // the piece row already sees it
        Workspace w2(m);
        State s2(w2);
        ASSERT_EQ(s2.fix(1, true, 1.0), 0);
        EXPECT_EQ(s2.lb(0), 1.0);
        EXPECT_EQ(s2.fix(0, false, 0.0, PROBE_DEPTH_NO_CLIQUES), 1);
    }
}

// ---- SOS constraints ----

TEST(ProbePropagateSos, ForcedMembersDecideTheWindow) {
    // Continuous members in [-1, 2]; forcing a member non-zero raises its
    // lower bound to 0.5.
    struct Case {
        int type;
        std::vector<int> forced;
        int infeasible;
        std::vector<int> left_free;  // members whose bounds stay [-1, 2]
    };
    const Case cases[] = {
        {1, {2}, 0, {2}},
        {1, {1, 3}, 1, {}},
        {2, {2}, 0, {1, 2, 3}},
        {2, {3, 4}, 0, {3, 4}},
        {2, {3, 5}, 1, {}},
    };
    for (const Case &c : cases) {
        const int n = 7;
        Model m{std::vector<double>(n, -1.0), std::vector<double>(n, 2.0), std::string(n, 'C'),
                {}};
        m.sos = {{0, 1, 2, 3, 4, 5, 6}};
        m.sos_types = {c.type};
        Workspace w(m);
        State s(w);
        int inf = 0;
        for (int j : c.forced) inf = inf ? inf : s.fix(j, true, 0.5);
        ASSERT_EQ(inf, c.infeasible) << "type " << c.type;
        if (inf) continue;
        for (int j = 0; j < n; j++) {
            const bool forced = std::find(c.forced.begin(), c.forced.end(), j) != c.forced.end();
            const bool free =
                std::find(c.left_free.begin(), c.left_free.end(), j) != c.left_free.end();
            if (forced) continue;
            if (free) {
                EXPECT_EQ(s.lb(j), -1.0) << j;
                EXPECT_EQ(s.ub(j), 2.0) << j;
            } else {
                EXPECT_EQ(s.lb(j), 0.0) << j;
                EXPECT_EQ(s.ub(j), 0.0) << j;
            }
        }
    }
}

// ---- Clique implications ----

TEST(ProbePropagateCliques, ConflictsFixTheOtherLiterals) {
    // x0 = 1 excludes x1 = 1 and x2 = 0; x2 = 1 then excludes x3 = 1.
    Model m{{0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {}};
    m.clique_pairs = {{0, 1}, {0, ~2}, {2, 3}};
    Workspace w(m);
    {
        State s(w);
        ASSERT_EQ(s.fix(0, true, 1.0, 0), 0);
        EXPECT_EQ(s.ub(1), 0.0);
        EXPECT_EQ(s.lb(2), 1.0);
        EXPECT_EQ(s.ub(3), 0.0);
    }
    {
        // Without clique implications nothing follows.
        State s(w);
        ASSERT_EQ(s.fix(0, true, 1.0), 0);
        EXPECT_EQ(s.ub(1), 1.0);
        EXPECT_EQ(s.lb(2), 0.0);
    }
    {
        // A literal already true that must be false is a conflict.
        State s(w);
        w.ws().search.slot_lb[0][1] = 1.0;
        EXPECT_EQ(s.fix(0, true, 1.0, 0), 1);
    }
}

TEST(ProbePropagateCliques, ChainsStopAtTheDepthLimit) {
    // x_j = 1 forces x_{j+1} = 1 along a chain longer than the limit.
    const int n = PROBE_DEPTH_LIMIT + 3;
    Model m{std::vector<double>(n, 0.0), std::vector<double>(n, 1.0), std::string(n, 'B'), {}};
    for (int j = 0; j + 1 < n; j++) m.clique_pairs.push_back({j, ~(j + 1)});
    Workspace w(m);
    State s(w);
    ASSERT_EQ(s.fix(0, true, 1.0, 0), 0);
    EXPECT_EQ(s.lb(PROBE_DEPTH_LIMIT), 1.0);
    EXPECT_EQ(s.lb(PROBE_DEPTH_LIMIT + 1), 0.0);
}

TEST(ProbePropagateCliques, PendingLiteralsGoToTheLiteralQueue) {
    // x0 = 1 excludes x2 = 1 (pending), and the row x0 - x2 <= 0 then asks
    // for x2 = 1: a conflict, found without changing x2's bounds.
    Model m{{0, 0, 0}, {1, 1, 1}, "BBB", {{'<', 0, {{0, 1}, {2, -1}}}}};
    m.clique_pairs = {{0, 2}, {0, 1}};
    Workspace w(m);
    w.ws().fixings.record = 1;
    State s(w);
    ProbeWorkspace &ws = w.ws();
    presolve_probe_clear_queues(&ws, w.counter());
    ws.search.slot_lb[0][0] = 1.0;
    ASSERT_EQ(presolve_probe_fix(&ws, 0, PROBE_DEPTH_PENDING, 1, 0, -1, 0.0, 1.0, w.counter()), 0);
    EXPECT_TRUE(index_set_contains(ws.search.lit_queue, 2));
    EXPECT_TRUE(index_set_contains(ws.search.lit_queue, 1));
    EXPECT_EQ(s.ub(1), 1.0);  // pending only
    EXPECT_EQ(presolve_probe_propagate(&ws, 0, 1, w.counter()), 1);
    EXPECT_EQ(s.lb(2), 0.0);
    EXPECT_EQ(s.ub(2), 1.0);
}

TEST(ProbePropagateCliques, LiteralModeDefersRowsWithGeneralEntries) {
    // y + x0 <= 1: in literal mode the row waits; it is queued again when
    // the loop ends, and full mode then bounds y.
    Model m{{0, 0}, {1, 5}, "BC", {{'<', 1, {{0, 1}, {1, 1}}}}};
    Workspace w(m);
    w.ws().fixings.record = 1;
    State s(w);
    ProbeWorkspace &ws = w.ws();
    presolve_probe_clear_queues(&ws, w.counter());
    ws.search.slot_lb[0][0] = 1.0;
    ASSERT_EQ(presolve_probe_fix(&ws, 0, PROBE_DEPTH_PENDING, 1, 0, -1, 0.0, 1.0, w.counter()), 0);
    ASSERT_EQ(presolve_probe_propagate(&ws, 0, 1, w.counter()), 0);
    EXPECT_EQ(s.ub(1), 5.0);
    EXPECT_EQ(index_set_size(ws.search.queue_tight) + index_set_size(ws.search.queue_other), 1);
    ASSERT_EQ(presolve_probe_propagate(&ws, 0, 0, w.counter()), 0);
    EXPECT_EQ(s.ub(1), 0.0);
}

// ---- State ----

TEST(ProbePropagateState, BudgetEndsTheLoopWithQueuesKept) {
    Model m{{0, 0, 0}, {1, 1, 1}, "BBB", {{'<', 1, {{0, 1}, {1, 1}, {2, 1}}}}};
    Workspace w(m);
    w.ws().budget = 0.0;
    State s(w);
    EXPECT_EQ(s.fix(0, true, 1.0), 0);
    EXPECT_EQ(s.ub(1), 1.0);
    EXPECT_GT(index_set_size(w.ws().search.queue_tight) + index_set_size(w.ws().search.queue_other), 0);
}

TEST(ProbePropagateState, SlotRestoreUndoesTheFixing) {
    Model m{{0, 0, 0, 0}, {1, 1, 1, 10}, "BBBC",
            {{'<', 1, {{0, 1}, {1, 1}, {2, 1}}}, {'<', 5, {{0, 2}, {3, 1}}}}};
    Workspace w(m);
    State s(w);
    ASSERT_EQ(s.fix(0, true, 1.0), 0);
    presolve_probe_slot_restore(&w.ws(), 0, w.counter());
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(s.lb(j), m.lb[size_t(j)]);
        EXPECT_EQ(s.ub(j), m.ub[size_t(j)]);
        EXPECT_EQ(w.ws().search.slot_mark[0][j], 0);
    }
    EXPECT_EQ(w.ws().search.slot_n_changed[0], 0);
}

TEST(ProbePropagateState, CreationFailsCleanlyWhenMemoryRunsOut) {
    Model m{{0, 0, 0}, {1, 1, 1}, "BBB", {{'<', 1, {{0, 1}, {1, 1}, {2, 1}}}}};
    m.sos = {{0, 1, 2}};
    m.sos_types = {1};
    Workspace w(m);
    w.ws().fixings.record = 1;
    int rc = ERR_OUT_OF_MEMORY;
    for (long k = 0; rc != 0; k++) {
        w.env().fail_after(k);
        rc = presolve_probe_state_create(&w.ws(), w.counter());
        w.env().never_fail();
        if (rc != 0) {
            ASSERT_EQ(rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(w.ws().search.queue_tight, nullptr);
            EXPECT_EQ(w.ws().search.slot_lb[0], nullptr);
            EXPECT_EQ(w.ws().search.touched, nullptr);
        }
        ASSERT_LT(k, 100);
    }
    presolve_probe_state_free(&w.ws());
    presolve_probe_state_free(&w.ws());  // twice is harmless
}

}  // namespace
