// The root re-solve: how many solves one call makes and with which
// degenerate moves, its reactions to an integral, an unbounded and an
// infeasible-or-unbounded root, the callbacks of each call, what the root
// keeps of the solves (bounds, value ranges), and the aggregated equality
// row.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "mip/branching/node_queue.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/root_resolve.h"
#include "model/callbacks.h"
#include "root_fixture.h"
#include "test_env.h"

namespace {

class RootResolve : public QuietEnvTest {
  protected:
    RootResolve() : QuietEnvTest(1) {}
};

struct MovesCase {
    const char *what;
    int degen_moves_param;
    int32_t round;
    int32_t asked;
    int final;
    std::vector<int32_t> moves;  // of each solve, in order
};

// The first solve of round 0 takes its count from DegenMoves (0 and 1 as
// they are, else 1) and drops the caller's; later calls solve once without
// moves and once more with the count asked for, unless it is 0.
TEST_F(RootResolve, DegenerateMovesDecideTheSolves) {
    const MovesCase cases[] = {
        {"DegenMoves 0 in round 0: one solve", 0, 0, 3, 0, {0}},
        {"automatic DegenMoves in round 0", -1, 0, 3, 0, {1}},
        {"DegenMoves 1 in round 0", 1, 0, 3, 0, {1}},
        {"DegenMoves 5 in round 0", 5, 0, 3, 0, {1}},
        {"round 1 without moves", 0, 1, 0, 0, {0}},
        {"round 1 with moves", 0, 1, 4, 0, {0, 4}},
        {"final re-solve with moves", -1, 2, 5, 1, {0, 5}},
        {"final re-solve of round 0", 0, 0, 2, 1, {0, 2}},
    };
    for (const MovesCase &c : cases) {
        SCOPED_TRACE(c.what);
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        rs.search_env()->pv.DegenMoves = c.degen_moves_param;
        rs.fake.script = {fractional_outcome(-3.0)};
        ASSERT_EQ(root_resolve(rs.root(), nullptr, c.asked, c.round, c.final, 0, 0, rs.work()), 0);
        std::vector<int32_t> moves;
        for (const FakeRoot::Solve &s : rs.fake.solves) moves.push_back(s.moves);
        EXPECT_EQ(moves, c.moves);
        ASSERT_FALSE(rs.fake.solves.empty());
        EXPECT_EQ(rs.fake.solves[0].first, c.round == 0 ? 1 : 0);
        EXPECT_EQ(rs.fake.solves[0].round, c.round);
        EXPECT_EQ(rs.search()->header.status, 1);
    }
}

// Only the first root solve of the search is its first relaxation solve
// (the one that reports the root relaxation): neither pass 0 solved again
// on bounds the domain tightened meanwhile nor a later re-solve of round 0
// is.  The scripted solve marks the root LP solved as the real one does.
TEST_F(RootResolve, OnlyTheSearchsFirstSolveIsTheFirstRootSolve) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    MipSearch *search = rs.search();
    rs.search_env()->pv.DegenMoves = 0;
    rs.fake.script = {fractional_outcome(-3.0)};
    bool tightened = false;
    rs.fake.on_solve = [&] {
        if (search->root.root_lp_iterations < 0.0) search->root.root_lp_iterations = 10.0;
        if (!tightened) {
            tightened = true;
            ASSERT_EQ(change_node_bound(search, 0, '<', 0.0, rs.work()), 0);
        }
    };
    ASSERT_EQ(root_resolve(rs.root(), nullptr, 0, 0, 0, 0, 0, rs.work()), 0);
    ASSERT_GE(rs.fake.solves.size(), 2u) << "pass 0 is solved again on the tighter bound";
    const size_t first_call = rs.fake.solves.size();
    // A second call in round 0, as the activation of stored cuts makes.
    ASSERT_EQ(root_resolve(rs.root(), nullptr, 0, 0, 0, 0, 0, rs.work()), 0);
    ASSERT_GT(rs.fake.solves.size(), first_call);
    for (size_t k = 0; k < rs.fake.solves.size(); k++) {
        EXPECT_EQ(rs.fake.solves[k].first, k == 0 ? 1 : 0) << "solve " << k;
        EXPECT_EQ(rs.fake.solves[k].round, 0);
    }
}

// A fractional root whose bounds do not move is solved once; the root LP
// objective of round 0 becomes the root bound and raises the search's
// bound, and a later round moves the root bound only.
TEST_F(RootResolve, FractionalRootSetsTheRootBound) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    rs.search_env()->pv.DegenMoves = 0;
    rs.fake.script = {fractional_outcome(-3.0), fractional_outcome(-2.5)};
    ASSERT_EQ(root_resolve(rs.root(), nullptr, 0, 0, 0, 0, 0, rs.work()), 0);
    EXPECT_EQ(rs.fake.solves.size(), 1u);
    MipSearch *search = rs.search();
    EXPECT_EQ(search->root.root_lp_obj, -3.0);
    EXPECT_EQ(search->root.root_bound, -3.0);
    EXPECT_EQ(search->root.root_fractional, 3);
    EXPECT_EQ(search->root.root_first_fractional, 3);
    EXPECT_EQ(search->root.root_lp_iterations_total, 10.0);
    EXPECT_EQ(mip_objective_bound(search, 0), -3.0);
    EXPECT_EQ(rs.node()->record->state, NODE_FRACTIONAL);
    EXPECT_TRUE(rs.fake.submissions.empty());

    ASSERT_EQ(root_resolve(rs.root(), nullptr, 0, 1, 0, 0, 0, rs.work()), 0);
    EXPECT_EQ(search->root.root_lp_obj, -3.0);
    EXPECT_EQ(search->root.root_bound, -2.5);
    EXPECT_EQ(search->root.root_lp_iterations_total, 20.0);
    EXPECT_EQ(mip_objective_bound(search, 0), -2.5);
}

// An integral root offers its point as an LP solution; a point not taken
// with no new cut and no bound change ends the call after the one solve.
TEST_F(RootResolve, IntegralRootSubmitsItsPoint) {
    for (const int32_t after : {-1, NODE_INTEGRAL_REJECTED}) {
        SCOPED_TRACE(after);
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        rs.search_env()->pv.DegenMoves = 0;
        rs.fake.script = {integral_outcome(-4.0)};
        rs.fake.state_after_submit = after;
        ASSERT_EQ(root_resolve(rs.root(), nullptr, 0, 0, 0, 0, 0, rs.work()), 0);
        EXPECT_EQ(rs.fake.solves.size(), 1u);
        ASSERT_EQ(rs.fake.submissions.size(), 1u);
        const FakeRoot::Submission &s = rs.fake.submissions[0];
        EXPECT_EQ(s.node_lp, 0);
        EXPECT_EQ(s.source, SOL_SRC_LP);
        EXPECT_EQ(s.objective, -4.0);
        EXPECT_EQ(s.x, (std::vector<double>{1.0, 0.0, 1.0}));
        EXPECT_EQ(rs.search()->header.status, 1);
        EXPECT_EQ(rs.search()->root.root_bound, -4.0);
    }
}

// A held integral root of a linear model settles the search as
// suboptimal: there is no outer approximation to switch to.
TEST_F(RootResolve, HeldIntegralRootIsSuboptimal) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    rs.fake.script = {integral_outcome(-4.0)};
    rs.fake.state_after_submit = NODE_HELD;
    ASSERT_EQ(root_resolve(rs.root(), nullptr, 0, 0, 0, 0, 0, rs.work()), 0);
    EXPECT_EQ(rs.search()->header.status, KSM_SUBOPTIMAL);
    EXPECT_EQ(rs.node()->record->state, NODE_INTEGRAL_REJECTED);
}

// A root relaxation that is infeasible or unbounded gives a linear search
// the status infeasible-or-unbounded, never unbounded: the relaxation
// alone does not show that the model has an integer point.
TEST_F(RootResolve, InfeasibleOrUnboundedRootIsNeverUnbounded) {
    for (const int32_t lp_status : {KSM_INF_OR_UNBD, KSM_UNBOUNDED}) {
        SCOPED_TRACE(lp_status);
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        FakeOutcome o;
        o.state = NODE_INF_OR_UNBD;
        o.lp_status = lp_status;
        o.objective = -1e100;
        rs.fake.script = {o};
        ASSERT_EQ(root_resolve(rs.root(), nullptr, 0, 0, 0, 0, 0, rs.work()), 0);
        EXPECT_EQ(rs.search()->header.status, KSM_INF_OR_UNBD);
        EXPECT_EQ(rs.fake.solves.size(), 1u);
        EXPECT_TRUE(rs.fake.submissions.empty());
    }
}

// An infeasible root relaxation raises the bound to infinity, and the
// status test settles the search as infeasible.
TEST_F(RootResolve, InfeasibleRootSettlesTheSearch) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    FakeOutcome o;
    o.state = NODE_INFEASIBLE;
    o.lp_status = KSM_INFEASIBLE;
    o.objective = 1e100;
    rs.fake.script = {o};
    ASSERT_EQ(root_resolve(rs.root(), nullptr, 0, 0, 0, 0, 0, rs.work()), 0);
    EXPECT_EQ(rs.search()->header.status, KSM_INFEASIBLE);
    EXPECT_EQ(rs.fake.solves.size(), 1u);
}

struct CallbackCounts {
    int mip = 0;
    int mipnode = 0;
    int result = 0;  // returned at the MIP where point
};

int count_where(Model *, void *, int where, void *usrdata) {
    auto *counts = static_cast<CallbackCounts *>(usrdata);
    if (where == CB_WHERE_MIP) {
        counts->mip++;
        return counts->result;
    }
    if (where == CB_WHERE_MIPNODE) counts->mipnode++;
    return 0;
}

// Every re-solve reaches the user callback at the MIP where point; the
// node where point only from round 1 on.
TEST_F(RootResolve, CallbacksOfEachResolve) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    CallbackCounts counts;
    ASSERT_EQ(install_callback(rs.search_env(), rs.model(), count_where, nullptr, &counts, 0,
                               CB_WHERE_MASK_ALL),
              0);
    rs.fake.script = {fractional_outcome(-3.0)};
    ASSERT_EQ(root_resolve(rs.root(), nullptr, 0, 0, 0, 0, 0, rs.work()), 0);
    EXPECT_GE(counts.mip, 1);
    EXPECT_EQ(counts.mipnode, 0);
    const int after_round0 = counts.mip;
    ASSERT_EQ(root_resolve(rs.root(), nullptr, 0, 1, 0, 0, 0, rs.work()), 0);
    EXPECT_GT(counts.mip, after_round0);
    EXPECT_GE(counts.mipnode, 1);
    // A callback's non-zero result ends the re-solve with it.
    counts.result = 7;
    const size_t solves = rs.fake.solves.size();
    EXPECT_EQ(root_resolve(rs.root(), nullptr, 0, 2, 0, 0, 0, rs.work()), 7);
    EXPECT_EQ(rs.fake.solves.size(), solves);
    ASSERT_EQ(install_callback(rs.search_env(), rs.model(), nullptr, nullptr, nullptr, 0, 0), 0);
}

// The ranges of the root relaxation values over the solves: per column the
// smallest and largest value, per row the smallest row value.
TEST_F(RootResolve, RootValueRangesCoverEverySolve) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    FakeOutcome a = fractional_outcome(-3.0);
    a.x = {0.25, 0.75, 0.5};
    a.slack = {0.0, 0.75};  // row values 1 and 0.25
    FakeOutcome b = fractional_outcome(-2.5);
    b.x = {0.5, 0.5, 0.0};
    b.slack = {0.0, 0.5};
    rs.fake.script = {a, b};
    ASSERT_EQ(root_resolve(rs.root(), nullptr, 0, 0, 0, 0, 0, rs.work()), 0);
    ASSERT_EQ(root_resolve(rs.root(), nullptr, 0, 1, 0, 0, 0, rs.work()), 0);
    const MipRelaxationRanges &g = rs.search()->ranges;
    ASSERT_NE(g.root_x_min.data(), nullptr);
    const double x_min[3] = {0.25, 0.5, 0.0};
    const double x_max[3] = {0.5, 0.75, 0.5};
    for (int j = 0; j < 3; j++) {
        EXPECT_EQ(g.root_x_min.data()[j], x_min[j]) << j;
        EXPECT_EQ(g.root_x_max.data()[j], x_max[j]) << j;
    }
    // Row values are rhs - slack: row 0 stays 1, row 1 is 0.25 then 0.5.
    EXPECT_EQ(g.root_row_min.data()[0], 1.0);
    EXPECT_EQ(g.root_row_min.data()[1], 0.25);
}

// The root's own bound changes on its handle go into the search domain and
// leave the handle.
TEST_F(RootResolve, RootChangesBecomeGlobal) {
    RootSearch rs(env, small_binary_model());
    ASSERT_NE(rs.search(), nullptr);
    MipNode *node = rs.node();
    ASSERT_EQ(node->changes.reserve(rs.search_env(), 1), 0);
    node->changes.data()[0] = NodeBoundChange{0.0, 1, '<'};
    node->change_count = 1;
    rs.fake.script = {fractional_outcome(-3.0)};
    ASSERT_EQ(root_resolve(rs.root(), nullptr, 0, 0, 0, 0, 0, rs.work()), 0);
    EXPECT_EQ(node->change_count, 0);
    EXPECT_EQ(mip_domain_ub(rs.search())[1], 0.0);
    EXPECT_EQ(mip_domain_ub(rs.search())[0], 1.0);
    ASSERT_NE(node->record->upper, nullptr);
    EXPECT_EQ(node->record->upper[1], 0.0);
}

// At x0 = 0 with reduced cost 5 and the incumbent 1 above the LP, the
// root's reduced-cost fixing fixes x0 at 0, in the node and in the domain
// at once.  After a tree restart it runs among the reactions to each
// solve, and the bound it set counts as a change of the node: the
// relaxation is solved again on it.  Without a restart it runs once after
// the solves, on the relaxation itself, and one solve ends the call.
TEST_F(RootResolve, RestartFixingSolvesOnTheFixedBounds) {
    for (const int32_t restarts : {0, 1}) {
        SCOPED_TRACE(restarts);
        RootSearch rs(env, small_binary_model());
        ASSERT_NE(rs.search(), nullptr);
        MipSearch *search = rs.search();
        rs.search_env()->pv.DegenMoves = 0;
        search->restarts.tree_restarts = restarts;
        rs.search_env()->pv.Disconnected = 0;  // no dual reductions without a relaxation
        ASSERT_NE(search->parts.solution_pool, nullptr);
        search->parts.solution_pool->cutoff = 1.0;
        FakeOutcome out = fractional_outcome(0.0);
        out.x = {0.0, 0.5, 0.5};
        out.fractional = 2;
        rs.fake.script = {out};
        std::vector<double> rc = {5.0, 0.0, 0.0, 0.0, 0.0};
        rs.fake.on_solve = [&] { rs.node()->record->lp_data->reduced_costs = rc.data(); };
        ASSERT_EQ(root_resolve(rs.root(), nullptr, 0, 0, 0, 0, 0, rs.work()), 0);
        rs.node()->record->lp_data->reduced_costs = nullptr;
        ASSERT_NE(rs.node()->record->upper, nullptr);
        EXPECT_EQ(rs.node()->record->upper[0], 0.0);
        EXPECT_EQ(mip_domain_ub(search)[0], 0.0);
        EXPECT_EQ(rs.fake.solves.size(), restarts > 0 ? 2u : 1u);
    }
}

// The aggregated equality row: each used row divided by the gcd of its
// unfixed integer coefficients, fixed columns moved to the right-hand
// side.
TEST_F(RootResolve, GcdAggregateRowSumsDividedRows) {
    // 2x0 + 4x1 + 6x2 + 10x4 = 18 (x4 fixed at 1, gcd 2) and 3x1 + 3x3 = 3
    // (gcd 3) sum to x0 + 3x1 + 3x2 + x3 = 10 - 5.
    RootSearch rs(env, model_with({'I', 'I', 'I', 'I', 'I'}, {5, 5, 5, 5, 1},
                                  {{{0, 1, 2, 4}, {2, 4, 6, 10}, '=', 18.0},
                                   {{1, 3}, {3, 3}, '=', 3.0},
                                   {{0, 3}, {1, 1}, '<', 4.0}},
                                  {0, 0, 0, 0, 1}));
    ASSERT_NE(rs.search(), nullptr);
    RootAggregatedRow row;
    int made = 0;
    ASSERT_EQ(root_gcd_aggregate_build(rs.search(), &row, &made, rs.work()), 0);
    EXPECT_EQ(made, 1);
    ASSERT_EQ(row.count, 4);
    const int cols[4] = {0, 1, 2, 3};
    const double coefs[4] = {1.0, 3.0, 3.0, 1.0};
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(row.cols.data()[k], cols[k]);
        EXPECT_DOUBLE_EQ(row.coefs.data()[k], coefs[k]);
    }
    EXPECT_DOUBLE_EQ(row.rhs, 5.0);
    EXPECT_EQ(root_gcd_aggregate_row(rs.search(), rs.work()), 0);
}

// A continuous column in an equality row keeps the row out; with no other
// row nothing is aggregated.  Two joined columns are not enough.
TEST_F(RootResolve, GcdAggregateRowNeedsIntegerRows) {
    struct Case {
        const char *what;
        MipBuilder build;
    };
    const Case cases[] = {
        // 3 x2 = 4 - 2 x0 - 4 x1 leaves x2 fractional: it stays continuous.
        {"continuous column in the only equality row",
         model_with({'I', 'I', 'C'}, {5, 5, 5}, {{{0, 1, 2}, {2, 4, 3}, '=', 4.0}})},
        {"two integer columns only", model_with({'I', 'I'}, {5, 5}, {{{0, 1}, {2, 4}, '=', 4.0}})},
        {"no equality row",
         model_with({'I', 'I', 'I'}, {5, 5, 5}, {{{0, 1, 2}, {1, 1, 1}, '<', 4.0}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RootSearch rs(env, c.build);
        ASSERT_NE(rs.search(), nullptr);
        RootAggregatedRow row;
        int made = 1;
        ASSERT_EQ(root_gcd_aggregate_build(rs.search(), &row, &made, rs.work()), 0);
        EXPECT_EQ(made, 0);
    }
}

}  // namespace
