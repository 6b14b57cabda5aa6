// Fixed-charge network repair: which models have the structure, the repair
// of a flow by pivots on hand-made networks, the heuristic's submission
// against the incumbent, whole solves of generated networks with the
// heuristic on and off, its limits, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../mip/counted_env.h"
#include "../mip/mip_run_figures.h"
#include "../mip/mip_test_models.h"
#include "heuristic_fixture.h"
#include "heuristics/fixed_charge_network.h"
#include "kestrum_c.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// Two nodes s (row 0) and t (row 1) joined by parallel arcs x0 and x1 of
// capacity 10 and costs 1 and 1.5, switched by y0 (fixed cost 5) and y1
// (fixed cost 4); t takes 6 units.  All flow on x0 costs 11, the optimum;
// all on x1 costs 13; the flow split 3 + 3 with both arcs open costs 16.5.
HeuristicModel parallel_arcs() {
    HeuristicModel m;
    m.add_column('C', 0, 10, 1.0);
    m.add_column('C', 0, 10, 1.5);
    m.add_column('B', 0, 1, 5.0);
    m.add_column('B', 0, 1, 4.0);
    m.add_row({0, 1}, {-1, -1}, '=', -6);
    m.add_row({0, 1}, {1, 1}, '=', 6);
    m.add_row({0, 2}, {1, -10}, '<', 0);
    m.add_row({1, 3}, {1, -10}, '<', 0);
    return m;
}

class FixedChargeNetworkTest : public QuietEnvTest {};

int32_t applicable_on(KSMenv *env, const HeuristicModel &m) {
    StrategySearch s(env, m);
    EXPECT_NE(s.get(), nullptr);
    if (s.get() == nullptr) return -1;
    FixedChargeNetwork rec;
    int32_t applicable = -1;
    EXPECT_EQ(fixed_charge_network_build(s.get(), &applicable, &rec, s.work()), 0);
    fixed_charge_network_free(s.env(), &rec);
    return applicable;
}

// The structure is found on the network and refused when a binary sits in
// an equality row, in a row with three entries or in a row with a nonzero
// right-hand side, or when an arc's lower bound is not zero.
TEST_F(FixedChargeNetworkTest, DetectionNeedsTheNetworkShape) {
    struct Case {
        const char *name;
        void (*change)(HeuristicModel *);
        int32_t applicable;
    };
    const std::vector<Case> cases = {
        {"network", [](HeuristicModel *) {}, 1},
        {"binary in an equality row",
         [](HeuristicModel *m) { m->add_row({2, 3}, {1, 1}, '=', 1); }, 0},
        {"linking row with three entries",
         [](HeuristicModel *m) { m->rows[2] = {{0, 2, 3}, {1, -10, -1}, '<', 0}; }, 0},
        {"linking row with a right-hand side",
         [](HeuristicModel *m) { m->rows[2].rhs = 1; }, 0},
        {"arc with a positive lower bound", [](HeuristicModel *m) { m->lb[1] = 1; }, 0},
        {"binary coefficients of both signs",
         [](HeuristicModel *m) { m->add_row({0, 2}, {-1, 1}, '<', 0); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicModel m = parallel_arcs();
        c.change(&m);
        EXPECT_EQ(applicable_on(env, m), c.applicable);
    }
}

// Detection at the search's creation sets the flag the heuristic runs
// behind, and clears it for a model without the structure.
TEST_F(FixedChargeNetworkTest, DetectionSetsTheSearchFlag) {
    for (int shaped = 0; shaped < 2; shaped++) {
        SCOPED_TRACE(shaped);
        HeuristicModel m = parallel_arcs();
        if (!shaped) m.lb[1] = 1;
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        s.get()->heuristics.fixed_charge = 1 - shaped;
        ASSERT_EQ(detect_fixed_charge_network(s.get(), s.work()), 0);
        EXPECT_EQ(s.get()->heuristics.fixed_charge, shaped);
    }
}

// The repair of flows: a split flow moves onto the cheaper arc, saving a
// fixed charge; a flow already on one arc keeps it; a flow that violates a
// balance row gives no result.  Every result is a feasible point of the
// model with the objective reported.
TEST_F(FixedChargeNetworkTest, RepairPivotsFlowOntoTheCheaperArc) {
    struct Case {
        const char *name;
        std::vector<double> flow;  // x0, x1
        double objective;          // 1e100: no result
    };
    const std::vector<Case> cases = {
        {"split flow", {3, 3}, 11.0},
        {"all on the dear arc", {0, 6}, 11.0},
        {"all on the cheap arc", {6, 0}, 11.0},
        {"unbalanced flow", {2, 2}, 1e100},
    };
    const HeuristicModel m = parallel_arcs();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        FixedChargeNetwork rec;
        int32_t applicable = 0;
        ASSERT_EQ(fixed_charge_network_build(s.get(), &applicable, &rec, s.work()), 0);
        ASSERT_EQ(applicable, 1);
        rec.point[0] = c.flow[0];
        rec.point[1] = c.flow[1];
        rec.point[2] = rec.point[3] = 0.5;
        double objective = 0.0;
        ASSERT_EQ(fixed_charge_network_repair(s.get()->header.model, &rec, &objective, s.work()),
                  0);
        EXPECT_DOUBLE_EQ(objective, c.objective);
        if (c.objective < 1e100) {
            const std::vector<double> x(rec.point.data(), rec.point.data() + 4);
            EXPECT_TRUE(m.linear_point_fits(x));
            EXPECT_NEAR(m.linear_objective(x), objective, 1e-9);
        }
        fixed_charge_network_free(s.env(), &rec);
    }
}

// A network without demand: the point has every binary at 0 and costs
// nothing.
TEST_F(FixedChargeNetworkTest, FlowWithoutPositiveArcOpensNothing) {
    HeuristicModel m = parallel_arcs();
    m.rows[0].rhs = 0;
    m.rows[1].rhs = 0;
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    FixedChargeNetwork rec;
    int32_t applicable = 0;
    ASSERT_EQ(fixed_charge_network_build(s.get(), &applicable, &rec, s.work()), 0);
    ASSERT_EQ(applicable, 1);
    for (int j = 0; j < 4; j++) rec.point[j] = 0.0;
    double objective = 1.0;
    ASSERT_EQ(fixed_charge_network_repair(s.get()->header.model, &rec, &objective, s.work()), 0);
    EXPECT_EQ(objective, 0.0);
    EXPECT_EQ(rec.point[2], 0.0);
    EXPECT_EQ(rec.point[3], 0.0);
    fixed_charge_network_free(s.env(), &rec);
}

// The improvement of a feasible point lowers its objective in place; a
// point at the optimum stays as it is.
TEST_F(FixedChargeNetworkTest, ImprovePointNeverWorsens) {
    const HeuristicModel m = parallel_arcs();
    struct Case {
        std::vector<double> x;
        double after;
    };
    const std::vector<Case> cases = {{{3, 3, 1, 1}, 11.0}, {{6, 0, 1, 0}, 11.0}, {{0, 6, 0, 1}, 11.0}};
    for (const Case &c : cases) {
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        std::vector<double> x = c.x;
        double objective = m.linear_objective(x);
        const double before = objective;
        ASSERT_EQ(fixed_charge_improve_point(s.get(), x.data(), &objective, s.work()), 0);
        EXPECT_LE(objective, before);
        EXPECT_DOUBLE_EQ(objective, c.after);
        EXPECT_TRUE(m.linear_point_fits(x));
        EXPECT_NEAR(m.linear_objective(x), objective, 1e-9);
    }
}

// The node heuristic submits its repaired point when it beats the
// incumbent, and nothing when the incumbent is as good.
TEST_F(FixedChargeNetworkTest, HeuristicSubmitsOnlyWhatBeatsTheIncumbent) {
    const HeuristicModel m = parallel_arcs();
    for (int with_incumbent = 0; with_incumbent < 2; with_incumbent++) {
        SCOPED_TRACE(with_incumbent);
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        if (with_incumbent) {
            ASSERT_TRUE(s.incumbent({6, 0, 1, 0}, 11.0));
        }
        const int before = mip_solution_count(s.get());
        HeuristicNode node(s, {3, 3, 0.3, 0.3});
        ASSERT_EQ(run_fixed_charge_heuristic(node.get(), nullptr, 0.0, s.work()), 0);
        EXPECT_EQ(mip_solution_count(s.get()) - before, with_incumbent ? 0 : 1);
        EXPECT_DOUBLE_EQ(mip_pool_best_obj(s.get()), 11.0);
    }
}

// A generated fixed-charge network: a chain 0 -> 1 -> ... -> V-1 that can
// carry every demand, and random further arcs; node 0 supplies what the
// others take.  Arc a is column 2a (flow), its binary column 2a + 1.
TestMip generated_network(int nodes, int extra_arcs, uint32_t seed) {
    uint32_t state = seed;
    auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    std::vector<int> demand(nodes, 0);
    int total = 0;
    for (int v = 1; v < nodes; v++) {
        demand[v] = next(3) == 0 ? 0 : 1 + int(next(6));
        total += demand[v];
    }
    demand[0] = -total;
    struct Arc {
        int from, to;
        double cap, cost, fixed;
    };
    std::vector<Arc> arcs;
    for (int v = 0; v + 1 < nodes; v++)
        arcs.push_back({v, v + 1, double(total), 4.0 + next(4), 80.0 + next(60)});
    for (int k = 0; k < extra_arcs; k++) {
        const int a = int(next(nodes)), b = int(next(nodes));
        if (a == b) continue;
        arcs.push_back({a, b, 3.0 + next(8), 1.0 + next(6), 10.0 + next(30)});
    }
    TestMip m;
    std::vector<TestRow> balance(nodes);
    for (int v = 0; v < nodes; v++) balance[v] = {{}, {}, '=', double(demand[v])};
    for (size_t a = 0; a < arcs.size(); a++) {
        const int x = int(2 * a), y = x + 1;
        m.obj.push_back(arcs[a].cost);
        m.lb.push_back(0);
        m.ub.push_back(arcs[a].cap);
        m.types.push_back('C');
        m.obj.push_back(arcs[a].fixed);
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types.push_back('B');
        balance[arcs[a].to].ind.push_back(x);
        balance[arcs[a].to].val.push_back(1.0);
        balance[arcs[a].from].ind.push_back(x);
        balance[arcs[a].from].val.push_back(-1.0);
        m.rows.push_back({{x, y}, {1.0, -arcs[a].cap}, '<', 0.0});
    }
    for (const TestRow &r : balance)
        if (!r.ind.empty()) m.rows.push_back(r);
    return m;
}

class FixedChargeNetworkSolves : public FixedChargeNetworkTest {
  protected:
    void solve(const TestMip &m, int fixed_charge, int presolve, MipRunFigures *f) {
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_FIXEDCHARGE", fixed_charge), 0);
        ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, presolve, f));
    }
};

// With the heuristic on, the generated networks reach the optimum of the
// run without it, with a feasible point and the bound below it; a second
// run repeats the figures, Work included.
TEST_F(FixedChargeNetworkSolves, HeuristicKeepsTheOptimumAndRepeatsItsWork) {
    struct Case {
        int nodes, extra;
        uint32_t seed;
        int presolve;
    };
    const std::vector<Case> cases = {{8, 14, 3, 0}, {12, 26, 29, -1}, {30, 90, 8, 0}, {40, 140, 9, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seed);
        TestMip m = generated_network(c.nodes, c.extra, c.seed);
        MipRunFigures off, on, again;
        ASSERT_NO_FATAL_FAILURE(solve(m, 0, c.presolve, &off));
        ASSERT_EQ(off.status, KSM_OPTIMAL);
        m.expected = off.obj_val;
        ASSERT_NO_FATAL_FAILURE(solve(m, 1, c.presolve, &on));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, on));
        ASSERT_NO_FATAL_FAILURE(solve(m, 1, c.presolve, &again));
        expect_same_run(on, again);
    }
}

// A tiny work limit ends the run with the work-limit status, the same way
// in two runs; a zero time limit ends it with the time-limit status.
TEST_F(FixedChargeNetworkSolves, LimitsHoldWithTheHeuristicOn) {
    const TestMip m = generated_network(14, 40, 7);
    MipRunFigures first, second;
    ASSERT_EQ(KSMsetdblparam(env, "WorkLimit", 1e-4), 0);
    ASSERT_NO_FATAL_FAILURE(solve(m, 1, 0, &first));
    ASSERT_EQ(KSMsetdblparam(env, "WorkLimit", 1e-4), 0);
    ASSERT_NO_FATAL_FAILURE(solve(m, 1, 0, &second));
    EXPECT_EQ(first.status, KSM_WORK_LIMIT);
    expect_same_run(first, second);
    ASSERT_EQ(KSMsetdblparam(env, "WorkLimit", 1e100), 0);
    ASSERT_EQ(KSMsetdblparam(env, "TimeLimit", 0.0), 0);
    ASSERT_NO_FATAL_FAILURE(solve(m, 1, 0, &first));
    EXPECT_EQ(first.status, KSM_TIME_LIMIT);
}

class FixedChargeNetworkMemory : public StartedCountedEnvTest {};

// Every allocation failure of the build and the repair returns 10001 and
// gives every block back.
TEST_F(FixedChargeNetworkMemory, AllocationFailuresAreClean) {
    StrategySearch s(env, parallel_arcs());
    ASSERT_NE(s.get(), nullptr);
    auto live = [&] { return blocks.live; };
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        std::vector<double> x = {3, 3, 1, 1};
        double objective = 16.5;
        return fixed_charge_improve_point(s.get(), x.data(), &objective, s.work());
    });
}

}  // namespace
