// The greedy fixing heuristic: the row sides its row stages choose and
// their order, what each stage fixes on small hand models, the cap that
// stops every stage, the gates of the heuristic, and clean failures when
// memory runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "../mip/counted_env.h"
#include "heuristic_fixture.h"
#include "heuristics/greedy_fixing.h"
#include "heuristics/heuristic_domain.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/solutions/node_deferred_buffer.h"
#include "runtime/work.h"

namespace {

// A search over a hand model, a node at an LP point with duals and
// reduced costs, the heuristic's domain at that node and a stage record
// over it.
struct StageBench {
    StrategySearch search;
    HeuristicNode node;
    NodeDomain *domain = nullptr;
    Timer timer{};
    GreedyFixingRun run;

    StageBench(KSMenv *env, const HeuristicModel &m, std::vector<double> x,
               std::vector<double> duals, std::vector<double> rc = {})
        : search(env, m), node(search, std::move(x), std::move(rc)) {
        node.with_duals(std::move(duals));
        if (search.get() == nullptr) return;
        timer_init(&timer, 0);
        EXPECT_EQ(create_node_heuristic_domain(node.get(), 1e100, &timer, &domain, search.work()),
                  0);
        const NodeLpData *lp = node.record()->lp_data;
        run.search = search.get();
        run.x = lp->x;
        run.duals = lp->duals;
        run.reduced_costs = lp->reduced_costs;
        run.dual_count = search.data()->num_constrs;
        run.domain = domain;
        run.timer = &timer;
        run.work = search.work();
        run.cap = 1e9;
    }
    ~StageBench() { domain_free(search.env(), &domain); }
    bool ok() const { return domain != nullptr && !domain_is_infeasible(domain); }
    double lb(int j) const { return domain->bounds.lower[j]; }
    double ub(int j) const { return domain->bounds.upper[j]; }
    bool fixed_at(int j, double v) const { return lb(j) == v && ub(j) == v; }
    bool open(int j) const { return lb(j) < ub(j); }
};

std::vector<int32_t> sides_of(const GreedySideList &list) {
    return std::vector<int32_t>(list.sides.data(), list.sides.data() + list.count);
}

class GreedyFixing : public QuietEnvTest {};

// Rows of binaries: row 0 has room 2 that no single move closes; rows 1
// and 2 close with one move; the equality row 3 has two such sides.
HeuristicModel side_model() {
    HeuristicModel m;
    m.add_columns(6, 'B', 0.0, 1.0);
    m.add_row({0, 1, 2}, {1, 1, 1}, '<', 1);
    m.add_row({0, 1}, {1, 1}, '<', 1);
    m.add_row({2, 3}, {2, 1}, '<', 2);
    m.add_row({4, 5}, {1, 1}, '=', 1);
    return m;
}

TEST_F(GreedyFixing, RedundancySidesAreThoseOneMoveSettlesByDual) {
    StageBench b(env, side_model(), {0.5, 0.5, 0.5, 0.0, 0.5, 0.5}, {0.0, 0.5, -3.0, 0.0});
    ASSERT_TRUE(b.ok());
    GreedySideList list;
    ASSERT_EQ(greedy_redundancy_sides(&b.run, &list), 0);
    const int m = 4;
    const std::vector<int32_t> sides = sides_of(list);
    ASSERT_EQ(sides.size(), 4u);
    // |dual| 3 before 0.5; the equality's two sides share the key 1e-6.
    EXPECT_EQ(sides[0], 2);
    EXPECT_EQ(sides[1], 1);
    EXPECT_EQ(std::set<int32_t>(sides.begin() + 2, sides.end()), (std::set<int32_t>{3, 3 + m}));
    EXPECT_EQ(list.keys[0], 3.0);
    EXPECT_EQ(list.keys[3], 1e-6);
}

TEST_F(GreedyFixing, TightSidesNeedTheLpPointOnTheRow) {
    // Row 1 holds with equality at x, row 2 does not (2 x2 + x3 = 1 < 2).
    StageBench b(env, side_model(), {0.7, 0.3, 0.5, 0.0, 0.5, 0.5}, {0.0, 1.0, 2.0, 0.25});
    ASSERT_TRUE(b.ok());
    GreedySideList list;
    ASSERT_EQ(greedy_tight_sides(&b.run, &list), 0);
    const int m = 4;
    const std::vector<int32_t> sides = sides_of(list);
    // Row 0 (x0 + x1 + x2 = 1.5 above 1) qualifies too: every move of one
    // unit meets u = -1.
    ASSERT_EQ(sides.size(), 4u);
    EXPECT_EQ(sides[0], 1);
    EXPECT_EQ(std::set<int32_t>(sides.begin() + 1, sides.begin() + 3),
              (std::set<int32_t>{3, 3 + m}));
    EXPECT_EQ(sides[3], 0);
}

// x0 + x1 <= 1 at x = (0.7, 0.3): the redundancy stage pushes down the
// column the point holds furthest from its upper bound; the tight-rows
// stage pushes up the one it holds furthest from its lower bound.
TEST_F(GreedyFixing, RowStagesPushOppositeColumnsOfATightRow) {
    HeuristicModel m;
    m.add_columns(2, 'B', 0.0, 1.0);
    m.add_row({0, 1}, {1, 1}, '<', 1);
    {
        StageBench b(env, m, {0.7, 0.3}, {1.0});
        ASSERT_TRUE(b.ok());
        ASSERT_EQ(greedy_stage_row_redundancy(&b.run), 0);
        EXPECT_TRUE(b.fixed_at(1, 0.0));
        EXPECT_TRUE(b.open(0));
        EXPECT_EQ(b.run.ended, 0);
    }
    {
        StageBench b(env, m, {0.7, 0.3}, {1.0});
        ASSERT_TRUE(b.ok());
        ASSERT_EQ(greedy_stage_tight_rows(&b.run), 0);
        EXPECT_TRUE(b.fixed_at(0, 1.0));
        EXPECT_TRUE(b.fixed_at(1, 0.0));
    }
}

// Integral columns: by |reduced cost| (5, 2), then the rest by
// |objective| (3, 1); the cap stops after as many fixings.
TEST_F(GreedyFixing, IntegralColumnsByReducedCostThenObjective) {
    HeuristicModel m;
    for (double c : {1.0, 0.0, -3.0, 0.0}) m.add_column('I', 0.0, 4.0, c);
    m.add_column('I', 0.0, 4.0, 0.0);  // fractional: never fixed by this stage
    m.add_row({0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}, '<', 20);
    const std::vector<double> x = {1.0, 2.0, 3.0, 0.0, 0.5};
    const std::vector<double> rc = {0.0, 2.0, 0.0, -5.0, 9.0};
    const std::vector<int> order = {3, 1, 2, 0};
    for (int k = 1; k <= 4; k++) {
        SCOPED_TRACE(k);
        StageBench b(env, m, x, {0.0}, rc);
        ASSERT_TRUE(b.ok());
        b.run.cap = k;
        ASSERT_EQ(greedy_stage_integral_columns(&b.run), 0);
        for (int i = 0; i < 4; i++) {
            const int j = order[i];
            if (i < k)
                EXPECT_TRUE(b.fixed_at(j, x[j])) << j;
            else
                EXPECT_TRUE(b.open(j)) << j;
        }
        EXPECT_TRUE(b.open(4));
    }
}

// Fractional columns: least fractional first, at their rounded values.
TEST_F(GreedyFixing, FractionalColumnsLeastFractionalFirstRounded) {
    HeuristicModel m;
    m.add_columns(4, 'I', 0.0, 5.0);
    m.add_column('I', 0.0, 5.0, 0.0);  // integral: never fixed by this stage
    m.add_row({0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}, '<', 25);
    const std::vector<double> x = {0.5, 0.1, 0.7, 2.45, 3.0};
    const std::vector<int> order = {1, 2, 3, 0};
    const std::vector<double> value = {1.0, 0.0, 1.0, 2.0};
    for (int k = 1; k <= 4; k++) {
        SCOPED_TRACE(k);
        StageBench b(env, m, x, {0.0});
        ASSERT_TRUE(b.ok());
        b.run.cap = k;
        ASSERT_EQ(greedy_stage_fractional_columns(&b.run), 0);
        for (int i = 0; i < 4; i++) {
            const int j = order[i];
            if (i < k)
                EXPECT_TRUE(b.fixed_at(j, value[j])) << j;
            else
                EXPECT_TRUE(b.open(j)) << j;
        }
        EXPECT_TRUE(b.open(4));
    }
}

// 3 x0 + 2 x1 + 2 x2 + x3 <= 3: x0 and x3 compete for the slack left by
// the others.  Weighted by coefficient (mode 1) x0 wins at LP value 0.4;
// by LP value alone x3 (0.7) wins.
TEST_F(GreedyFixing, BinaryRowsFixTheStrongestCompetingLiteral) {
    HeuristicModel m;
    m.add_columns(4, 'B', 0.0, 1.0);
    m.add_row({0, 1, 2, 3}, {3, 2, 2, 1}, '<', 3);
    const std::vector<double> x = {0.4, 0.1, 0.1, 0.7};
    struct Case {
        int mode;
        int one;
    };
    for (const Case c : {Case{1, 0}, Case{2, 3}}) {
        SCOPED_TRACE(c.mode);
        StageBench b(env, m, x, {1.0});
        ASSERT_TRUE(b.ok());
        ASSERT_EQ(greedy_stage_binary_rows(&b.run, c.mode), 0);
        EXPECT_TRUE(b.fixed_at(c.one, 1.0));
        EXPECT_TRUE(b.fixed_at(c.one == 0 ? 3 : 0, 0.0));
    }
    // Literals whose LP values sum to at most 0.95 compete for nothing.
    StageBench b(env, m, {0.4, 0.1, 0.1, 0.5}, {1.0});
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(greedy_stage_binary_rows(&b.run, 1), 0);
    for (int j = 0; j < 4; j++) EXPECT_TRUE(b.open(j)) << j;
}

// At the cap every stage changes nothing.
TEST_F(GreedyFixing, EveryStageStopsAtTheCap) {
    HeuristicModel m;
    m.add_columns(4, 'B', 0.0, 1.0);
    m.add_row({0, 1}, {1, 1}, '<', 1);
    m.add_row({0, 1, 2, 3}, {3, 2, 2, 1}, '<', 3);
    const std::vector<double> x = {0.7, 0.3, 0.0, 0.5};
    for (int stage = 0; stage < 5; stage++) {
        SCOPED_TRACE(stage);
        StageBench b(env, m, x, {1.0, 1.0}, {1.0, 1.0, 1.0, 1.0});
        ASSERT_TRUE(b.ok());
        b.run.cap = domain_fixed_count(b.domain);
        int rc = 0;
        if (stage == 0) rc = greedy_stage_row_redundancy(&b.run);
        if (stage == 1) rc = greedy_stage_binary_rows(&b.run, 1);
        if (stage == 2) rc = greedy_stage_tight_rows(&b.run);
        if (stage == 3) rc = greedy_stage_integral_columns(&b.run);
        if (stage == 4) rc = greedy_stage_fractional_columns(&b.run);
        EXPECT_EQ(rc, 0);
        for (int j = 0; j < 4; j++) EXPECT_TRUE(b.open(j)) << j;
    }
}

TEST_F(GreedyFixing, NeedsAnLpPointWithDuals) {
    HeuristicModel m;
    m.add_columns(2, 'B', 0.0, 1.0);
    m.add_row({0, 1}, {1, 1}, '<', 1);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s, {0.5, 0.5});
    const double before = s.work()->work;
    double best = 0.0;
    EXPECT_EQ(run_greedy_fixing(node.get(), nullptr, 0, 1e100, &best, s.work()), 0);
    EXPECT_EQ(best, 1e100);
    EXPECT_EQ(s.work()->work, before);  // no domain was built
}

// A knapsack whose LP point the stages round to its optimum: the sub-MIP
// over what is left submits it under the heuristic's source.
TEST_F(GreedyFixing, FindsASolutionThroughItsSubMip) {
    HeuristicModel m;
    const double value[] = {-5, -4, -3, -2, -1, -1};
    const double weight[] = {4, 3, 2, 2, 1, 1};
    for (double c : value) m.add_column('B', 0.0, 1.0, c);
    m.add_row({0, 1, 2, 3, 4, 5}, std::vector<double>(weight, weight + 6), '<', 7);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s, {1.0, 1.0, 0.0, 0.0, 0.0, 0.0}, {-1, -0.25, 0.5, 0.5, 0.25, 0.25});
    node.with_duals({-1.0});
    double best = 0.0;
    ASSERT_EQ(run_greedy_fixing(node.get(), nullptr, 0, 1e100, &best, s.work()), 0);
    EXPECT_LT(best, 1e100);
    EXPECT_LE(best, -9.0 + 1e-9);
    EXPECT_EQ(s.env()->pv.SubMIPNodes, 500);
}

// With quadratic constraints the sub-MIP needs 80 % of the columns fixed:
// of ten columns, seven fixed integers are too few, nine are enough.  A
// box the sub-MIP takes up leaves its signature in the node's buffer.
TEST_F(GreedyFixing, NonlinearModelsNeedMostColumnsFixedForTheSubMip) {
    struct Case {
        int integers;
        int submip;
    };
    for (const Case c : {Case{7, 0}, Case{9, 1}}) {
        SCOPED_TRACE(c.integers);
        HeuristicModel m;
        m.add_columns(c.integers, 'I', 0.0, 3.0);
        const int first_continuous = c.integers;
        for (int j = c.integers; j < 10; j++) m.add_column('C', 0.0, 10.0, -1.0);
        std::vector<int> all(10);
        for (int j = 0; j < 10; j++) all[size_t(j)] = j;
        m.add_row(all, std::vector<double>(10, 1.0), '<', 100);
        HeuristicQuadRow q;
        q.qrow = {first_continuous};
        q.qcol = {first_continuous};
        q.qval = {1.0};
        q.rhs = 100;
        m.quadratic.push_back(q);
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        HeuristicNode node(s, std::vector<double>(10, 1.0), std::vector<double>(10, 0.0));
        node.with_duals({0.0});
        double best = 0.0;
        ASSERT_EQ(run_greedy_fixing(node.get(), nullptr, 0, 1e100, &best, s.work()), 0);
        if (c.submip == 0) {
            EXPECT_EQ(best, 1e100);
        }
        EXPECT_EQ(node.record()->deferred->sig_count[0], c.submip);
    }
}

class GreedyFixingMemory : public StartedCountedEnvTest {};

TEST_F(GreedyFixingMemory, DomainAndStagesFailCleanly) {
    HeuristicModel m;
    m.add_columns(4, 'B', 0.0, 1.0);
    m.add_column('I', 0.0, 5.0, -1.0);
    m.add_row({0, 1}, {1, 1}, '<', 1);
    m.add_row({0, 1, 2, 3}, {3, 2, 2, 1}, '<', 3);
    m.add_row({2, 4}, {1, 1}, '=', 2);
    const std::vector<double> x = {0.4, 0.1, 0.1, 0.7, 1.5};
    auto live = [&] { return blocks.live; };
    StageBench b(env, m, x, {1.0, 1.0, 1.0}, {0.0, 1.0, 0.0, 0.0, 0.0});
    ASSERT_TRUE(b.ok());
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        NodeDomain *d = nullptr;
        const int rc = create_node_heuristic_domain(b.node.get(), 1e100, nullptr, &d, b.run.work);
        EXPECT_EQ(rc != 0, d == nullptr);
        domain_free(b.search.env(), &d);
        return rc;
    });
    for (int stage = 0; stage < 5; stage++) {
        SCOPED_TRACE(stage);
        expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
            // Each run starts from the domain's committed bounds.
            if (stage == 0) return greedy_stage_row_redundancy(&b.run);
            if (stage == 1) return greedy_stage_binary_rows(&b.run, 1);
            if (stage == 2) return greedy_stage_tight_rows(&b.run);
            if (stage == 3) return greedy_stage_integral_columns(&b.run);
            return greedy_stage_fractional_columns(&b.run);
        });
    }
}

}  // namespace
