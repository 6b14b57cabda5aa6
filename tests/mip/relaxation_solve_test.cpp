// The root and node relaxation solve: status conversion, the bounds of
// infeasible and cut-off nodes, the root relaxation line, the Crossover
// warnings, residual sampling, the adaptive method choice, and node solves
// checked against a cold solve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/branching/node_basis.h"
#include "mip/cutpool/cut_adds.h"
#include "mip/cutpool/cut_manager.h"
#include "mip/cutpool/cut_pool.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_model.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/relaxation/relaxation_results.h"
#include "mip/search/mip_search.h"
#include "model/callbacks.h"
#include "model/model_hooks.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "mip_test_models.h"
#include "netlib_data.h"
#include "runtime/logging.h"
#include "relaxation_fixture.h"
#include "simplex/node_resolve.h"

namespace {

// The root node of the search: node 0, which the search knows as its root
// while the node lives.
struct RootNode : TestNode {
    RootNode(MipSearch *search, KSMmodel *model) : TestNode(search, model, 0) {
        search->root.root_node = &node;
    }
};

// Solves the relaxation at the node with no worker, no cut round, no
// adaptive choice and no timers; raise_bound, the statistics and the work
// counter as given.
int solve(NodeRelaxation *relaxation, TestNode &t, int raise_bound = 0, double *stats = nullptr,
          WorkCounter *work = nullptr) {
    MipNode *node = &t.node;
    const NodeLpSolve node_lp{.node_ref = &node,
                              .relaxation = relaxation,
                              .raise_bound = raise_bound,
                              .statistics = stats};
    return mip_solve_relaxation(&node_lp, work);
}

// Gives the node the bounds lb and ub in place of the model's.
void set_bounds(TestNode &t, const std::vector<double> &lb, const std::vector<double> &ub) {
    t.lower = lb;
    t.upper = ub;
    t.record.lower = t.lower.data();
    t.record.upper = t.upper.data();
}

// Gives the node a copy of the basis that `from` keeps (its columns, then
// its rows), packed, as a node taken from the queue keeps its parent's.
int copy_basis(TestNode &to, const TestNode &from) {
    const int n = static_cast<int>(from.lower.size());
    const int m = from.record.basis_rows;
    to.record.basis_rows = m;
    KSM_TRY(to.record.basis.reserve(to.env, static_cast<int64_t>(n) + m));
    for (int k = 0; k < n + m; k++) to.record.basis[k] = from.record.basis[k];
    to.record.row_basis = to.record.basis.data() + n;
    return mip_node_pack_basis(&to.node);
}

// Gives the node a packed slack basis of n columns and m rows: each column
// at a finite bound (its lower one first), else superbasic.
int slack_basis(TestNode &t, int n, int m) {
    t.record.basis_rows = m;
    KSM_TRY(t.record.basis.reserve(t.env, static_cast<int64_t>(n) + m));
    for (int j = 0; j < n; j++) {
        t.record.basis[j] = t.lower[j] > -1e30 ? -1 : (t.upper[j] < 1e30 ? -2 : -3);
    }
    for (int i = 0; i < m; i++) t.record.basis[n + i] = 0;
    t.record.row_basis = t.record.basis.data() + n;
    return mip_node_pack_basis(&t.node);
}

TEST(RelaxationStatus, ConversionTable) {
    struct Case {
        int32_t status;
        double objective, incumbent, applied, lp_cutoff;
        int32_t at_root, pool, special, root_before;
        int32_t expected, root_after;
        double bound_after;
    };
    const double none = 1e101;
    const Case cases[] = {
        // Optimal below the incumbent stays optimal; the root status follows.
        {2, 5.0, 1e100, none, 1e100, 1, 0, 0, -1, 2, 2, -1e100},
        // Optimal at or above the incumbent is cut off.
        {2, 10.0, 10.0, none, 10.0, 0, 1, 0, 2, 6, 2, -1e100},
        // Cut off by the target-gap cutoff below the Cutoff setting: 11,
        // with the bound raised to that cutoff.
        {6, 8.0, 10.0, 9.0, 10.0, 1, 1, 0, 2, 11, 2, 9.0},
        {6, 9.5, 10.0, 9.0, 10.0, 1, 1, 0, 2, 11, 2, 9.5},
        // A cutoff at the Cutoff setting itself stays 6.
        {6, 10.0, 10.0, 9.0, 10.0, 1, 1, 0, 2, 6, 2, -1e100},
        {6, 8.0, 10.0, none, 10.0, 0, 1, 0, 2, 6, 2, -1e100},
        // Infeasible or unbounded: infeasible once the root was optimal,
        // unbounded at a root with a pool solution, numeric with special
        // rows, else as it is.
        {4, -1e100, 1e100, none, 1e100, 0, 0, 0, 2, 3, 2, -1e100},
        {4, -1e100, 5.0, none, 1e100, 1, 1, 0, -1, 5, 5, -1e100},
        {4, -1e100, 1e100, none, 1e100, 0, 0, 1, -1, 12, -1, -1e100},
        {4, -1e100, 1e100, none, 1e100, 1, 0, 0, -1, 4, 4, -1e100},
        // Unbounded after an optimal root relaxation is numerical trouble.
        {5, -1e100, 1e100, none, 1e100, 0, 0, 0, 2, 12, 2, -1e100},
        // An unbounded root is recorded as such.
        {5, -1e100, 1e100, none, 1e100, 1, 0, 0, -1, 5, 5, -1e100},
        {5, -1e100, 1e100, none, 1e100, 1, 0, 0, 3, 5, 5, -1e100},
        // A known root status becomes optimal with an optimal root solve.
        {2, 1.0, 1e100, none, 1e100, 1, 0, 0, 3, 2, 2, -1e100},
        {3, -1e100, 1e100, none, 1e100, 1, 0, 0, 2, 3, 2, -1e100},
    };
    int k = 0;
    for (const Case &c : cases) {
        RelaxationStatusInputs in{c.status, c.objective, c.incumbent, c.applied,
                                  c.lp_cutoff, c.at_root, c.pool, c.special};
        int32_t root = c.root_before;
        double bound = -1e100;
        EXPECT_EQ(mip_lp_convert_status(&in, &root, &bound), c.expected) << k;
        EXPECT_EQ(root, c.root_after) << k;
        EXPECT_EQ(bound, c.bound_after) << k;
        k++;
    }
}

TEST(RelaxationStatus, InfeasibleAndCutoffBound) {
    EXPECT_EQ(mip_lp_infeasible_bound(1e100), 1e100);
    EXPECT_EQ(mip_lp_infeasible_bound(10.0), 10.0 + 1e-10 + 1e-9);
    EXPECT_EQ(mip_lp_infeasible_bound(-10.0), -10.0 + 1e-10 + 1e-9);
    EXPECT_EQ(mip_lp_infeasible_bound(0.0), 1e-10);
}

TEST(RelaxationAdaptive, SlotChoice) {
    std::vector<double> stats(263, 0.0);
    int32_t slot = -1, plain = -2;
    double budget = 0.0;
    // Fewer than 10 dual solves: the method as chosen.
    stats[251] = 9;
    stats[254] = 9000;
    stats[257] = 9e6;
    mip_adaptive_choice(stats.data(), 0, -1, 0, &slot, &plain, &budget);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(budget, 1e100);
    // Fewer than 20 iterations a solve: likewise.
    stats[251] = 100;
    stats[254] = 1900;
    mip_adaptive_choice(stats.data(), 2, -1, 0, &slot, &plain, &budget);
    EXPECT_EQ(slot, 2);
    // Enough solves: an untried primal slot wins on its phantom solves over
    // a costly pricing slot, with a budget of twice the best dual average
    // plus 1e7.
    stats[254] = 100 * 200.0;
    stats[257] = 100 * 1e6;
    stats[252] = 10;
    stats[255] = 10 * 200.0;
    stats[258] = 10 * 1e8;
    mip_adaptive_choice(stats.data(), 0, -1, 1, &slot, &plain, &budget);
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(plain, 0);
    EXPECT_EQ(budget, 2.0 * 1e6 + 1e7);
    // The primal slot only with NodeMethod -1 or 0; the dual slots only
    // with -1 or 1.
    mip_adaptive_choice(stats.data(), 0, 1, 1, &slot, &plain, &budget);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(budget, 1e100);
    mip_adaptive_choice(stats.data(), 0, 0, 1, &slot, &plain, &budget);
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(plain, -1);
    // Away from the root bound the primal slot needs 3000 iterations a
    // solve.
    mip_adaptive_choice(stats.data(), 0, -1, 0, &slot, &plain, &budget);
    EXPECT_NE(slot, 2);
    int32_t method = -1, pricing = 0;
    mip_adaptive_slot_method(1, &method, &pricing);
    EXPECT_EQ(method, 1);
    EXPECT_EQ(pricing, 2);
    mip_adaptive_slot_method(2, &method, &pricing);
    EXPECT_EQ(method, 0);
    EXPECT_EQ(pricing, -1);
}

// The method of a solve: the node methods when the node keeps a basis
// (a concurrent kind only at the root node; PDHG everywhere), else the
// root methods with adaptive cleared.
TEST_F(RelaxationTest, MethodOfASolve) {
    load(1, {1, 1}, {0, 0}, {1, 1}, "CC", {{1, 1}}, ">", {1});
    struct Case {
        int32_t node_method;
        bool at_root, node_basis;
        int32_t method, uses_node;
    };
    const Case cases[] = {
        {0, false, true, 0, 1}, {1, false, true, 1, 1}, {2, false, true, 2, 1},
        {3, false, true, 1, 1}, {4, false, true, 1, 1}, {5, false, true, 1, 1},
        {6, false, true, 6, 1}, {4, true, true, 4, 1},  {6, true, true, 6, 1},
        {6, false, false, 2, 0}, {6, true, false, 2, 0},
    };
    int k = 0;
    for (const Case &c : cases) {
        NodeRelaxation relax{};
        relax.search = search;
        relax.root_method = 2;
        relax.root_concurrent_method = 1;
        relax.node_method = c.node_method;
        relax.node_concurrent_method = 3;
        RootNode root(search, model);
        TestNode other(search, model, 1);
        TestNode &t = c.at_root ? root : other;
        if (c.node_basis) {
            ASSERT_EQ(t.record.basis.reserve(model->env, 3), 0);
        }
        int32_t method = -9, concurrent = -9, uses = -9;
        int adaptive = 1;
        EXPECT_EQ(mip_relaxation_method(&t.node, &relax, &method, &concurrent, &uses, &adaptive),
                  c.uses_node)
            << k;
        EXPECT_EQ(method, c.method) << k;
        EXPECT_EQ(uses, c.uses_node) << k;
        EXPECT_EQ(concurrent, c.uses_node ? 3 : 1) << k;
        EXPECT_EQ(adaptive, c.uses_node ? 1 : 0) << k;
        k++;
    }
}

using RelaxationWarnings = QuietEnvTest;

TEST_F(RelaxationWarnings, CrossoverWarningsWithBarrierRoot) {
    std::string log;
    ASSERT_EQ(KSMnewmodel(env, &model, "w", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    capture_model_log(model, &log);
    Env *e = model->env;
    e->pv.Crossover = 0;
    e->pv.NodeLimit = 0;
    mip_relaxation_crossover_warnings(e, 2, 1);
    EXPECT_EQ(log, "");
    EXPECT_EQ(e->pv.Crossover, 0);
    e->pv.NodeLimit = 1e100;
    mip_relaxation_crossover_warnings(e, 2, 2);
    EXPECT_EQ(log, "");
    mip_relaxation_crossover_warnings(e, 2, 1);
    EXPECT_EQ(log,
              "Warning: Ignoring user setting 'Crossover=0', set 'NodeMethod=2' to disable "
              "Crossover\n");
    EXPECT_EQ(e->pv.Crossover, -1);
    log.clear();
    e->pv.Crossover = 0;
    mip_relaxation_crossover_warnings(e, 6, 1);
    EXPECT_EQ(log, "Warning: Ignoring user setting 'Crossover=0'\n");
}

TEST(RelaxationRootLine, TextByStatus) {
    struct Case {
        int32_t status;
        int stopped;
        const char *text;
    };
    const Case cases[] = {
        {2, 0, "objective -2.200000e+01"}, {3, 0, "infeasible"},
        {4, 0, "infeasible or unbounded"}, {5, 0, "unbounded"},
        {6, 0, "cutoff"},                  {7, 0, "iteration limit"},
        {9, 0, "time limit"},              {9, 1, "interrupted"},
        {11, 0, "interrupted"},            {12, 0, "numerical trouble"},
        {13, 0, "sub-optimal"},            {16, 0, "work limit"},
        {17, 0, "memory limit"},           {8, 0, "unknown termination status"},
    };
    for (const Case &c : cases) {
        char buffer[96];
        mip_root_relaxation_text(c.status, c.stopped, -22.0, buffer, sizeof(buffer));
        EXPECT_STREQ(buffer, c.text) << c.status;
    }
}

// max 8x1 + 11x2 + 6x3 + 4x4 s.t. 5x1 + 7x2 + 4x3 + 3x4 <= 14, binaries.
class RelaxationSolve : public RelaxationTest {
  protected:
    void SetUp() override {
        RelaxationTest::SetUp();
        load(-1, {8, 11, 6, 4}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {{5, 7, 4, 3}}, "<", {14});
    }
    // The optimum of the relaxation at the given bounds, by a cold solve of
    // a fresh copy of the model without integrality.
    double cold_optimum(const std::vector<double> &lb, const std::vector<double> &ub) {
        KSMmodel *copy = nullptr;
        EXPECT_EQ(KSMrelaxmodel(model, &copy), 0);
        if (copy == nullptr) return 0.0;
        EXPECT_EQ(KSMsetdblattrarray(copy, "LB", 0, 4, const_cast<double *>(lb.data())), 0);
        EXPECT_EQ(KSMsetdblattrarray(copy, "UB", 0, 4, const_cast<double *>(ub.data())), 0);
        EXPECT_EQ(KSMoptimize(copy), 0);
        double v = 0.0;
        EXPECT_EQ(KSMgetdblattr(copy, "ObjVal", &v), 0);
        KSMfreemodel(copy);
        return v;
    }
};

TEST_F(RelaxationSolve, RootLineOnceWithTheUsersSign) {
    std::string log;
    capture_model_log(model, &log);
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    RootNode root(search, model);
    std::vector<double> stats(263, 0.0);
    ASSERT_EQ(solve(relaxation, root, 1, stats.data()), 0);
    EXPECT_EQ(root.record.state, NODE_FRACTIONAL);
    EXPECT_NEAR(root.record.lp_objective, -22.0, 1e-9);
    EXPECT_NEAR(root.record.lower_bound, -22.0, 1e-9);
    EXPECT_EQ(root.record.heap_key, root.record.lower_bound);
    EXPECT_EQ(search->root.root_lp_status, KSM_OPTIMAL);
    EXPECT_NEAR(search->root.root_lp_first, -22.0, 1e-9);
    EXPECT_GE(search->root.root_lp_iterations, 0.0);
    // A second solve of the root prints no second line.
    ASSERT_EQ(solve(relaxation, root, 1, stats.data()), 0);
    const std::regex line(
        "^Root relaxation: objective -?\\d\\.\\d{6}e[+-]\\d\\d, \\d+ iterations, \\d+\\.\\d\\d "
        "seconds \\(\\d+\\.\\d\\d work units\\)$");
    std::istringstream lines(log);
    std::string text;
    int matches = 0;
    int mentions = 0;
    while (std::getline(lines, text)) {
        matches += std::regex_match(text, line);
        mentions += text.rfind("Root relaxation", 0) == 0;
        if (std::regex_match(text, line)) {
            EXPECT_NE(text.find("objective 2.200000e+01"), std::string::npos) << text;
        }
    }
    EXPECT_EQ(matches, 1) << log;
    EXPECT_EQ(mentions, 1) << log;
}

// A barrier root with Crossover 0 and simplex nodes: the warning reaches
// the search's log once (the relaxation's own output is off), crossover
// runs, and the root is solved to its optimum with a basis for the nodes.
TEST_F(RelaxationSolve, BarrierRootWithCrossoverOff) {
    Env *senv = model->env;
    senv->pv.Method = 2;
    senv->pv.Crossover = 0;
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    EXPECT_EQ(relaxation->root_method, 2);
    EXPECT_EQ(relaxation->node_method, 1);
    std::string log;
    capture_model_log(model, &log);
    EXPECT_EQ(relaxation->lp_model->env->pv.OutputFlag, 0);
    RootNode root(search, model);
    WorkCounter work{};
    work_counter_init(&work, 1);
    ASSERT_EQ(solve(relaxation, root, 0, nullptr, &work), 0);
    EXPECT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
    EXPECT_NEAR(root.record.lp_objective, -22.0, 1e-6);
    EXPECT_FALSE(root.record.basis.empty());
    const std::string warning =
        "Warning: Ignoring user setting 'Crossover=0', set 'NodeMethod=2' to disable Crossover";
    const size_t at = log.find(warning);
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, at + 1), std::string::npos);
    EXPECT_EQ(relaxation->lp_model->env->pv.Crossover, -1);
    EXPECT_EQ(senv->pv.Crossover, 0);
}

// A node relaxation solved after its bounds were pushed gives the optimum
// of a cold solve at the same bounds, at a point feasible in the model,
// without loading the simplex workspace again.
TEST_F(RelaxationSolve, NodeSolvesMatchColdSolves) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    RootNode root(search, model);
    ASSERT_EQ(solve(relaxation, root), 0);
    struct Bounds {
        std::vector<double> lb, ub;
    };
    const Bounds cases[] = {
        {{0, 0, 0, 0}, {1, 1, 0, 1}},  // x3 down
        {{0, 0, 1, 0}, {1, 1, 1, 1}},  // x3 up
        {{0, 1, 1, 0}, {1, 1, 1, 1}},
        {{1, 1, 1, 1}, {1, 1, 1, 1}},  // infeasible
    };
    const int64_t loads = lp_kept_full_loads(relaxation->lp_model);
    double number = 1;
    for (const Bounds &b : cases) {
        TestNode child(search, model, number++);
        set_bounds(child, b.lb, b.ub);
        ASSERT_EQ(mip_load_node_lp(&child.node, relaxation, nullptr), 0);
        ASSERT_EQ(solve(relaxation, child), 0);
        if (child.record.state == NODE_INFEASIBLE) {
            EXPECT_EQ(child.record.lower_bound, 1e100);
            EXPECT_EQ(b.lb[3], 1.0);
            continue;
        }
        const double cold = cold_optimum(b.lb, b.ub);
        EXPECT_NEAR(-child.record.lp_objective, cold, 1e-6 * std::max(1.0, std::fabs(cold)));
        const double *x = child.record.lp_data->x;
        const double w[4] = {5, 7, 4, 3};
        const double c4[4] = {8, 11, 6, 4};
        double row = 0.0, obj = 0.0;
        for (int j = 0; j < 4; j++) {
            EXPECT_GE(x[j], b.lb[j] - 1e-9);
            EXPECT_LE(x[j], b.ub[j] + 1e-9);
            row += w[j] * x[j];
            obj += c4[j] * x[j];
        }
        EXPECT_LE(row, 14.0 + 1e-6);
        EXPECT_NEAR(obj, cold, 1e-6 * std::max(1.0, std::fabs(cold)));
        EXPECT_TRUE(child.record.state == NODE_INTEGRAL || child.record.state == NODE_FRACTIONAL);
        // The node continued in the workspace the root solve loaded.
        EXPECT_EQ(lp_kept_full_loads(relaxation->lp_model), loads);
    }
}

// A node taken up away from the node solved last starts from its own
// stored basis: the root's optimal basis, stored packed with a node whose
// bounds are the root's, solves it again without an iteration.
TEST_F(RelaxationSolve, NodeAwayFromTheLastStartsFromItsStoredBasis) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    RootNode root(search, model);
    WorkCounter work{};
    work_counter_init(&work, 1);
    ASSERT_EQ(solve(relaxation, root, 0, nullptr, &work), 0);
    ASSERT_FALSE(root.record.basis.empty());
    TestNode away(search, model, 5);
    away.upper[2] = 0.0;
    ASSERT_EQ(mip_load_node_lp(&away.node, relaxation, &work), 0);
    ASSERT_EQ(solve(relaxation, away, 0, nullptr, &work), 0);
    ASSERT_EQ(away.record.lp_data->status, KSM_OPTIMAL);
    TestNode back(search, model, 6);
    ASSERT_EQ(copy_basis(back, root), 0);
    ASSERT_EQ(mip_load_node_lp(&back.node, relaxation, &work), 0);
    ASSERT_EQ(solve(relaxation, back, 0, nullptr, &work), 0);
    ASSERT_EQ(back.record.lp_data->status, KSM_OPTIMAL);
    EXPECT_NEAR(back.record.lp_objective, -22.0, 1e-9);
    EXPECT_EQ(back.record.lp_data->simplex_iterations, 0.0);
}

TEST_F(RelaxationSolve, ResidualSamplingSlots) {
    model->env->pv.KEST_PAR_TREERESIDUALS = 1.0;
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    RootNode root(search, model);
    std::vector<double> stats(263, 0.0);
    stats[2] = stats[3] = 1e100;
    for (int k = 0; k < 2; k++) {
        ASSERT_EQ(solve(relaxation, root, 0, stats.data()), 0);
    }
    EXPECT_EQ(stats[30], 2.0);
    EXPECT_EQ(stats[32] + stats[33] + stats[34] + stats[35], 2.0);
    EXPECT_EQ(stats[37] + stats[38] + stats[39] + stats[40], 2.0);
    EXPECT_LT(stats[2], 1e-6);
    EXPECT_LT(stats[3], 1e-6);
    // Without sampling nothing is recorded.
    model->env->pv.KEST_PAR_TREERESIDUALS = 0.0;
    ASSERT_EQ(solve(relaxation, root, 0, stats.data()), 0);
    EXPECT_EQ(stats[30], 2.0);
}

TEST_F(RelaxationSolve, SettingsRestoredAfterTheSolve) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    Env *lenv = relaxation->lp_model->env;
    lenv->pv.KEST_PAR_WARMBASIS = 1;
    lenv->pv.KEST_PAR_UNSCALEDVIO = -2;
    const double cutoff = lenv->pv.Cutoff;
    RootNode root(search, model);
    ASSERT_EQ(solve(relaxation, root), 0);
    EXPECT_EQ(lenv->pv.KEST_PAR_WARMBASIS, 1);
    EXPECT_EQ(lenv->pv.KEST_PAR_UNSCALEDVIO, -2);
    EXPECT_EQ(lenv->pv.Threads, 1);
    EXPECT_EQ(lenv->pv.Method, 1);
    EXPECT_EQ(lenv->pv.Cutoff, cutoff);
}

// The root relaxation's simplex log reaches the search's log, while the
// relaxation's own output is off, with the objective in the user's sense;
// afterwards the relaxation keeps no display sign and no forwarding, so
// node solves add nothing to the log.
TEST_F(RelaxationSolve, RootSimplexLogReachesTheSearchLog) {
    std::string log;
    capture_model_log(model, &log);
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    Env *lenv = relaxation->lp_model->env;
    ASSERT_EQ(lenv->pv.OutputFlag, 0);
    // A progress line at every iteration, not only one a display interval
    // or a hundred iterations.
    lenv->pv.DisplayInterval = 0;
    lenv->pv.KEST_PAR_SDISPINTERVAL = 1;
    RootNode root(search, model);
    ASSERT_EQ(solve(relaxation, root), 0);
    ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
    EXPECT_NE(log.find("Root simplex log..."), std::string::npos) << log;
    EXPECT_NE(log.find("Iteration    Objective"), std::string::npos) << log;
    // The maximization's objective is shown as the user states it.
    EXPECT_NE(log.find(" 2.2000000e+01"), std::string::npos) << log;
    EXPECT_EQ(log.find("-2.2000000e+01"), std::string::npos) << log;
    EXPECT_EQ(lenv->context.root_relaxation_sense, 0);
    EXPECT_EQ(lenv->callbacks.callback, nullptr);
    EXPECT_EQ(lenv->pv.OutputFlag, 0);
    log.clear();
    TestNode child(search, model, 1);
    child.upper[2] = 0.0;
    ASSERT_EQ(mip_load_node_lp(&child.node, relaxation, nullptr), 0);
    ASSERT_EQ(solve(relaxation, child), 0);
    ASSERT_EQ(child.record.lp_data->status, KSM_OPTIMAL);
    EXPECT_EQ(log, "");
}

// The forwarding callback passes a message to the search's log and polls
// the search's callback otherwise.
TEST_F(RelaxationSolve, LogForwardPassesMessagesOn) {
    std::string log;
    capture_model_log(model, &log);
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    Model *lp = relaxation->lp_model;
    ASSERT_EQ(relaxation_log_forward_install(lp, model->env, -1), 0);
    EXPECT_EQ(lp->env->context.root_relaxation_sense, -1);
    log_printf(lp->env, "a line of the relaxation\n");
    EXPECT_EQ(log, "a line of the relaxation\n");
    EXPECT_EQ(relaxation_log_forward(lp, nullptr, CB_WHERE_POLLING, model->env), 0);
    relaxation_log_forward_clear(lp);
    EXPECT_EQ(lp->env->callbacks.callback, nullptr);
    log_printf(lp->env, "not forwarded\n");
    EXPECT_EQ(log, "a line of the relaxation\n");
}

namespace {

struct WhereCounts {
    int mip = 0;
    int other = 0;
};

int count_where(KSMmodel *, void *, int where, void *usrdata) {
    WhereCounts *c = static_cast<WhereCounts *>(usrdata);
    if (where == CB_WHERE_MIP) c->mip++;
    else c->other++;
    return 0;
}

}  // namespace

// A fractional root relaxation that raises the best bound calls the user
// callback at its MIP where point once; without raise_bound it does not.
TEST_F(RelaxationSolve, FractionalRootCallsTheMipCallback) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    WhereCounts counts;
    ASSERT_EQ(install_callback(model->env, model, count_where, nullptr, &counts, 0,
                               CB_WHERE_MASK_ALL),
              0);
    RootNode root(search, model);
    ASSERT_EQ(solve(relaxation, root, 1), 0);
    EXPECT_EQ(root.record.state, NODE_FRACTIONAL);
    EXPECT_EQ(counts.mip, 1);
    ASSERT_EQ(solve(relaxation, root), 0);
    EXPECT_EQ(counts.mip, 1);
    ASSERT_EQ(install_callback(model->env, nullptr, nullptr, nullptr, nullptr, 0, 0), 0);
}

// The fixed-integer re-solve: with every binary fixed by the node, the
// copy's optimum (here the objective of the fixed point) becomes the
// node's; with a binary still free nothing is done.
TEST_F(RelaxationSolve, FixedRelaxationOfAFixedNode) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    TestNode fixed(search, model, 3);
    set_bounds(fixed, {1, 1, 0, 0}, {1, 1, 0, 0});
    ASSERT_EQ(mip_node_set_lifecycle(model->env, &fixed.node, nullptr, NODE_LEVEL_READY), 0);
    ASSERT_EQ(mip_solve_fixed_relaxation(relaxation->lp_model, &fixed.node, nullptr), 0);
    ASSERT_EQ(fixed.record.lp_data->status, KSM_OPTIMAL);
    EXPECT_NEAR(fixed.record.lp_objective, -19.0, 1e-6);
    const double *x = fixed.record.lp_data->x;
    ASSERT_NE(x, nullptr);
    for (int j = 0; j < 4; j++) EXPECT_NEAR(x[j], fixed.lower[j], 1e-6);
    // The relaxation itself is left as it was.
    double lb = -1.0;
    ASSERT_EQ(KSMgetdblattrelement(relaxation->lp_model, "LB", 0, &lb), 0);
    EXPECT_EQ(lb, 0.0);

    TestNode open(search, model, 4);
    set_bounds(open, {1, 1, 0, 0}, {1, 1, 0, 1});
    ASSERT_EQ(mip_node_set_lifecycle(model->env, &open.node, nullptr, NODE_LEVEL_READY), 0);
    const int32_t before = open.record.lp_data->status;
    ASSERT_EQ(mip_solve_fixed_relaxation(relaxation->lp_model, &open.node, nullptr), 0);
    EXPECT_EQ(open.record.lp_data->status, before);
    EXPECT_EQ(open.record.lp_data->x, nullptr);
}

// The unscaled check of an integral optimum: a row or integrality
// violation beyond ten times its tolerance asks for an unscaled re-solve,
// a point within them does not.
TEST_F(RelaxationSolve, UnscaledCheckKinds) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    Model *lp = relaxation->lp_model;
    const double feas = lp->env->pv.FeasibilityTol;
    const double intfeas = model->env->pv.IntFeasTol;
    struct Case {
        std::vector<double> x;
        int kind;
    };
    const Case cases[] = {
        {{1, 1, 0, 0}, 0},
        // The row: 5 + 7 + 4 = 16 against 14.
        {{1, 1, 1, 0}, 1},
        // Off integrality, within and beyond ten times IntFeasTol.
        {{1, 1, 0, 5.0 * intfeas}, 0},
        {{1, 1, 0, 20.0 * intfeas}, 1},
        // Beyond a column bound, within and beyond ten times
        // FeasibilityTol (the column stays within IntFeasTol of 1).
        {{1, 1 + 5.0 * feas, 0, 0}, 0},
        {{1, 1 + 20.0 * feas, 0, 0}, 1},
    };
    for (const Case &c : cases) {
        int kind = -1;
        ASSERT_EQ(mip_unscaled_check_kind(search, lp, c.x.data(), &kind), 0);
        EXPECT_EQ(kind, c.kind) << c.x[1] << " " << c.x[3];
    }
}

TEST_F(RelaxationTest, RootUnscaledViolationRule) {
    // A plain LP, the same with an integer column, and with an SOS.
    load(1, {1, 1}, {0, 0}, {1, 1}, "CC", {{1, 1}}, ">", {1});
    Env *senv = model->env;
    KSMmodel *integer = nullptr;
    char types[] = "CI";
    ASSERT_EQ(KSMnewmodel(env, &integer, "i", 2, nullptr, nullptr, nullptr, types, nullptr), 0);
    KSMmodel *with_sos = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &with_sos, "s", 2, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    int beg[] = {0};
    int ind[] = {0, 1};
    double weight[] = {1, 2};
    int type[] = {1};
    ASSERT_EQ(KSMaddsos(with_sos, 1, 2, type, beg, ind, weight), 0);
    ASSERT_EQ(KSMupdatemodel(with_sos), 0);
    struct Case {
        KSMmodel *model;
        int at_root, level, param;
        int32_t expected;
    };
    const Case cases[] = {
        {model, 1, 0, -2, 1},     {model, 0, 0, -2, 7},     {model, 1, 1, -2, 7},
        {model, 1, 0, 0, 7},      {model, 1, 0, 1, 7},      {integer, 1, 0, -2, 7},
        {with_sos, 1, 0, -2, 7},
    };
    const int saved_level = senv->context.sub_solve_level;
    const int saved_param = senv->pv.KEST_PAR_UNSCALEDVIO;
    int k = 0;
    for (const Case &c : cases) {
        senv->context.sub_solve_level = c.level;
        senv->pv.KEST_PAR_UNSCALEDVIO = c.param;
        EXPECT_EQ(mip_root_unscaled_vio(senv, c.model, c.at_root, 7), c.expected) << k;
        k++;
    }
    senv->context.sub_solve_level = saved_level;
    senv->pv.KEST_PAR_UNSCALEDVIO = saved_param;
    KSMfreemodel(integer);
    KSMfreemodel(with_sos);
}

// A primal trial that the adaptive choice gives a work budget, on an LP
// that needs more work than that from a slack basis: the trial stops on
// the budget, is counted once with its work doubled, and the solve is
// repeated at once with dual simplex, unrecorded, to the known optimum.
TEST_F(RelaxationTest, AdaptiveBudgetHitIsRepeatedWithoutBudget) {
    const std::string name = "25fv47";
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
    make_search();
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    Model *lp = relaxation->lp_model;
    const int n = lp->data->num_vars;
    const int m = lp->data->num_constrs;
    RootNode root(search, model);
    // A node away from the root with a slack basis to start from.
    TestNode node(search, model, 1);
    ASSERT_EQ(slack_basis(node, n, m), 0);
    // Dual solves cheap on average, the pricing slot dear, the primal slot
    // untried: primal simplex gets its trial with a budget of about 1e7.
    std::vector<double> stats(263, 0.0);
    stats[251] = 10;
    stats[254] = 10 * 3000.0;
    stats[257] = 10 * 1.0;
    stats[252] = 10;
    stats[255] = 10 * 3000.0;
    stats[258] = 10 * 1e12;
    int32_t slot = -1, plain = -1;
    double budget = 0.0;
    mip_adaptive_choice(stats.data(), 0, model->env->pv.NodeMethod, 0, &slot, &plain, &budget);
    ASSERT_EQ(slot, 2);
    ASSERT_EQ(plain, 0);
    ASSERT_LT(budget, 2e7);
    int adaptive = 1;
    MipNode *nd = &node.node;
    WorkCounter work{};
    work_counter_init(&work, 1);
    const NodeLpSolve node_lp{.node_ref = &nd,
                              .relaxation = relaxation,
                              .adaptive = &adaptive,
                              .statistics = stats.data()};
    ASSERT_EQ(mip_solve_relaxation(&node_lp, &work), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(node.record.lp_data->status, KSM_OPTIMAL);
    const double optimum = netlib_optimum(name);
    EXPECT_NEAR(node.record.lp_objective, optimum, 1e-6 * std::fabs(optimum));
    // The trial is counted once in the primal slot, with doubled work; the
    // repeat is not counted.
    EXPECT_EQ(stats[253], 1.0);
    EXPECT_GE(stats[259], 2.0 * 1e7);
    EXPECT_EQ(stats[251], 10.0);
    EXPECT_EQ(stats[252], 10.0);
    // The point is feasible in the model.
    const double *x = node.record.lp_data->x;
    ASSERT_NE(x, nullptr);
    double rows = 0.0, integrality = 0.0;
    ASSERT_EQ(solution_violations(model, x, 1, &rows, &integrality, 0), 0);
    EXPECT_LE(rows, 1e-6);
    for (int j = 0; j < n; j++) {
        EXPECT_GE(x[j], node.lower[j] - 1e-6) << j;
        EXPECT_LE(x[j], node.upper[j] + 1e-6) << j;
    }
}

// A root relaxation through the LP pipeline (KEST_PAR_RELAXPREP 1) reaches
// the optimum, leaves the root a basis, and the nodes continue from it to
// the optima of cold solves.
TEST_F(RelaxationSolve, RootThroughTheLpPipeline) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    Env *lenv = relaxation->lp_model->env;
    lenv->pv.KEST_PAR_RELAXPREP = 1;
    const int presolve = lenv->pv.Presolve;
    RootNode root(search, model);
    ASSERT_EQ(solve(relaxation, root), 0);
    ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
    EXPECT_NEAR(root.record.lp_objective, -22.0, 1e-6);
    EXPECT_FALSE(root.record.basis.empty());
    EXPECT_EQ(lenv->pv.Presolve, presolve);
    TestNode child(search, model, 1);
    child.upper[2] = 0.0;
    ASSERT_EQ(mip_load_node_lp(&child.node, relaxation, nullptr), 0);
    ASSERT_EQ(solve(relaxation, child), 0);
    ASSERT_EQ(child.record.lp_data->status, KSM_OPTIMAL);
    const double cold = cold_optimum(child.lower, child.upper);
    EXPECT_NEAR(-child.record.lp_objective, cold, 1e-6 * std::max(1.0, std::fabs(cold)));
}

// The root of a search over a plain LP checks its optimum without scaling
// (the environment leaves that check automatic): netlib LPs reach their
// known optima at points feasible in the model, with the relaxation's
// setting restored afterwards.
TEST_F(RelaxationTest, PlainLpRootsAreCheckedUnscaled) {
    for (const std::string name : {"afiro", "sc50a", "adlittle", "blend"}) {
        const std::string missing = netlib_missing(name);
        if (!missing.empty()) GTEST_SKIP() << missing;
        ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
        model->env->pv.KEST_PAR_UNSCALEDVIO = -2;
        make_search();
        ASSERT_NO_FATAL_FAILURE(create_relaxation());
        Env *lenv = relaxation->lp_model->env;
        // Tight tolerances make the check look hard at the point.
        lenv->pv.FeasibilityTol = 1e-9;
        const int before = lenv->pv.KEST_PAR_UNSCALEDVIO;
        {
            RootNode root(search, model);
            ASSERT_EQ(solve(relaxation, root), 0) << name;
            ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL) << name;
            const double optimum = netlib_optimum(name);
            EXPECT_NEAR(root.record.lp_objective, optimum,
                        1e-6 * std::max(1.0, std::fabs(optimum)))
                << name;
            const double *x = root.record.lp_data->x;
            ASSERT_NE(x, nullptr);
            double rows = 0.0;
            ASSERT_EQ(solution_violations(model, x, 1, &rows, nullptr, 0), 0);
            EXPECT_LE(rows, 1e-6) << name;
            for (size_t j = 0; j < root.lower.size(); j++) {
                EXPECT_GE(x[j], root.lower[j] - 1e-6) << name << " " << j;
                EXPECT_LE(x[j], root.upper[j] + 1e-6) << name << " " << j;
            }
            EXPECT_EQ(lenv->pv.KEST_PAR_UNSCALEDVIO, before) << name;
        }
        unload();
    }
}

// An optimum that violates a lazy cut the LP holds, while no lazy cut
// outside the LP is violated, is solved again on the unscaled data: the
// re-solve from the optimal basis keeps the optimum, and the root's
// bookkeeping and line are not repeated for it.
TEST_F(RelaxationTest, ViolatedLpCutAsksForAnUnscaledResolve) {
    // max x + y s.t. x + 2y <= 4, 3x + y <= 6: x = 1.6, y = 1.2, 2.8.
    load(-1, {1, 1}, {0, 0}, {1e100, 1e100}, "CC", {{1, 2}, {3, 1}}, "<<", {4, 6});
    model->env->pv.KEST_PAR_UNSCALEDVIO = -2;
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(cut_manager_create(search), 0);
    PoolCut *cut = nullptr;
    const int32_t ind[2] = {0, 1};
    const double val[2] = {1, 1};
    ASSERT_EQ(pool_cut_build(model->env, 2, ind, val, '<', 0.0, 0, &cut), 0);
    cut->lp_row = 0;
    int added = 0;
    ASSERT_EQ(cut_pool_take(model->env, &search->parts.cut_manager->lazy, cut,
                           &added),
              0);
    ASSERT_EQ(added, 1);
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    RootNode root(search, model);
    int kind = -1;
    const double point[2] = {1.6, 1.2};
    ASSERT_EQ(mip_unscaled_check_kind(search, relaxation->lp_model, point, &kind), 0);
    EXPECT_EQ(kind, 1);
    ASSERT_EQ(solve(relaxation, root), 0);
    ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
    EXPECT_NEAR(root.record.lp_objective, -2.8, 1e-9);
    EXPECT_NEAR(root.record.lp_data->x[0], 1.6, 1e-9);
    EXPECT_NEAR(root.record.lp_data->x[1], 1.2, 1e-9);
    EXPECT_NEAR(search->root.root_lp_first, -2.8, 1e-9);
    EXPECT_EQ(root.record.state, NODE_INTEGRAL);
    size_t lines = 0;
    for (size_t at = log.find("Root relaxation:"); at != std::string::npos;
         at = log.find("Root relaxation:", at + 1))
        lines++;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_EQ(relaxation->lp_model->env->pv.ScaleFlag, model->env->pv.ScaleFlag);
}

// A deterministic concurrent root under an automatic Method reaches the
// optimum with the start hint of the objective's kind, and later root
// solves use primal simplex only when primal simplex won.
TEST_F(RelaxationSolve, ConcurrentRootHintAndWinner) {
    ASSERT_EQ(model->env->pv.Method, -1);
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    Env *lenv = relaxation->lp_model->env;
    for (const double step : {0.0, -1e100}) {
        search->objective.objective_step = step;
        relaxation->root_method = 4;
        relaxation->root_concurrent_method = 3;
        // Without a basis the root methods are used.
        model_hooks()->simplex.workspace_free(&relaxation->lp_model->simplex);
        RootNode root(search, model);
        search->root.root_lp_iterations = -1;
        ASSERT_EQ(solve(relaxation, root), 0);
        ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
        EXPECT_NEAR(root.record.lp_objective, -22.0, 1e-6);
        EXPECT_EQ(lenv->context.root_method_hint, step == -1e100 ? 2 : 1);
        int winner = -1;
        ASSERT_EQ(KSMgetintattr(relaxation->lp_model, "ConcurrentWinMethod", &winner), 0);
        EXPECT_EQ(relaxation->root_method, winner == 0 ? 0 : 4);
    }
}

// Numerical trouble at the root of a background job (KEST_PAR_FEASHELPER
// -2) is not repaired: the search ends sub-optimal and the node is kept
// unevaluated.  Elsewhere the relaxation is solved again and the node is
// classified.  An unbounded-or-infeasible relaxation of a model with SOS
// constraints counts as numerical trouble.
TEST_F(RelaxationTest, NumericRootOfABackgroundJob) {
    for (const int helper : {-2, -1}) {
        // min -x - y over x, y >= 0 with x + y >= 1 and an SOS1 on {x, y},
        // whose root relaxation the LP pipeline's presolve finds infeasible
        // or unbounded.
        load(1, {-1, -1}, {0, 0}, {1e100, 1e100}, "CC", {{1, 1}}, ">", {1});
        int beg[] = {0};
        int ind[] = {0, 1};
        double weight[] = {1, 2};
        int type[] = {1};
        ASSERT_EQ(KSMaddsos(model, 1, 2, type, beg, ind, weight), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        model->env->pv.KEST_PAR_FEASHELPER = helper;
        ASSERT_NO_FATAL_FAILURE(create_relaxation());
        relaxation->lp_model->env->pv.KEST_PAR_RELAXPREP = 1;
        ASSERT_TRUE(relaxation->root_method == 0 || relaxation->root_method == 1);
        {
            RootNode root(search, model);
            ASSERT_EQ(solve(relaxation, root), 0);
            EXPECT_EQ(root.record.lp_data->status, KSM_NUMERIC) << helper;
            if (helper == -2) {
                EXPECT_EQ(search->header.status, KSM_SUBOPTIMAL);
                EXPECT_EQ(root.record.state, NODE_POSTPONED);
            } else {
                // Still in trouble after the re-solve: the node loses its
                // basis and LP objective, and the search goes on.
                EXPECT_EQ(search->header.status, 1);
                EXPECT_EQ(root.record.lp_objective, -1e100);
                EXPECT_TRUE(root.record.basis.empty());
            }
        }
        unload();
    }
}


// A barrier root whose solve ends sub-optimal (no convergence tolerance to
// meet, no crossover to repair it) is solved once more by the homogeneous
// barrier: the node counts the iterations of both solves and takes the
// second one's status, and the settings the re-solve changed are back.
TEST_F(RelaxationSolve, SubOptimalBarrierRootGetsTheHomogeneousResolve) {
    Env *senv = model->env;
    senv->pv.Method = 2;
    senv->pv.NodeMethod = 2;
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    ASSERT_EQ(relaxation->root_method, 2);
    Env *lenv = relaxation->lp_model->env;
    lenv->pv.BarConvTol = 0.0;
    lenv->pv.Crossover = 0;
    const int homogeneous = lenv->pv.BarHomogeneous;
    const int presolve = lenv->pv.Presolve;
    // The first solve alone, on a copy of the relaxation.
    KSMmodel *copy = nullptr;
    ASSERT_EQ(KSMupdatemodel(relaxation->lp_model), 0);
    ASSERT_NE(copy = KSMcopymodel(relaxation->lp_model), nullptr);
    Env *cenv = copy->env;
    cenv->pv.Method = 2;
    ASSERT_EQ(KSMoptimize(copy), 0);
    int first_status = 0, first_iterations = 0;
    ASSERT_EQ(KSMgetintattr(copy, "Status", &first_status), 0);
    ASSERT_EQ(KSMgetintattr(copy, "BarIterCount", &first_iterations), 0);
    KSMfreemodel(copy);
    ASSERT_EQ(first_status, KSM_SUBOPTIMAL);
    std::string log;
    capture_model_log(model, &log);
    RootNode root(search, model);
    ASSERT_EQ(solve(relaxation, root), 0);
    int last_iterations = 0;
    ASSERT_EQ(KSMgetintattr(relaxation->lp_model, "BarIterCount", &last_iterations), 0);
    EXPECT_GT(last_iterations, 0);
    EXPECT_EQ(root.record.lp_data->barrier_iterations, first_iterations + last_iterations);
    EXPECT_EQ(root.record.lp_data->status, relaxation->lp_model->status);
    EXPECT_EQ(lenv->pv.BarHomogeneous, homogeneous);
    EXPECT_EQ(lenv->pv.Presolve, presolve);
    EXPECT_EQ(lenv->context.careful_barrier, 0);
    EXPECT_NE(log.find("Root relaxation: sub-optimal"), std::string::npos) << log;
}

// A deterministic concurrent root under an automatic Method that primal
// simplex wins sends later root solves to primal simplex; a win of the
// dual simplex, or a Method the user set, keeps the concurrent root.  The
// concurrent environments of the relaxation choose the winner.
TEST_F(RelaxationSolve, ConcurrentRootWonByPrimalSimplex) {
    struct Case {
        int user_method;
        int worker_method;
        int32_t root_after;
    };
    const Case cases[] = {{-1, 0, 0}, {-1, 1, 4}, {4, 0, 4}};
    for (const Case &c : cases) {
        model->env->pv.Method = c.user_method;
        model->env->pv.Threads = 3;
        ASSERT_NO_FATAL_FAILURE(create_relaxation());
        Model *lp = relaxation->lp_model;
        lp->env->pv.Threads = 2;
        for (int k = 0; k < 2; k++) {
            KSMenv *worker = KSMgetconcurrentenv(lp, k);
            ASSERT_NE(worker, nullptr);
            ASSERT_EQ(KSMsetintparam(worker, "OutputFlag", 0), 0);
            ASSERT_EQ(KSMsetintparam(worker, "Method", c.worker_method), 0);
        }
        relaxation->root_method = 4;
        {
            RootNode root(search, model);
            ASSERT_EQ(solve(relaxation, root), 0);
            ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
            EXPECT_NEAR(root.record.lp_objective, -22.0, 1e-9);
            int winner = -1;
            ASSERT_EQ(KSMgetintattr(lp, "ConcurrentWinMethod", &winner), 0);
            EXPECT_EQ(winner, c.worker_method);
            EXPECT_EQ(relaxation->root_method, c.root_after) << c.user_method;
        }
        node_relaxation_free(env, &relaxation);
    }
}

// A basis given to the relaxation model itself (checked complete by the
// model update) is where the solve starts, before a basis the node keeps:
// the optimal basis of an earlier solve, given after the workspace is
// gone, solves the root again without an iteration; the settings of that
// solve are restored.
TEST_F(RelaxationSolve, GivenBasisOfTheRelaxationIsTheStart) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    Model *lp = relaxation->lp_model;
    RootNode root(search, model);
    ASSERT_EQ(solve(relaxation, root), 0);
    ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
    const int n = lp->data->num_vars;
    const int m = lp->data->num_constrs;
    std::vector<int> vbasis(n), cbasis(m);
    ASSERT_EQ(KSMgetintattrarray(lp, "VBasis", 0, n, vbasis.data()), 0);
    ASSERT_EQ(KSMgetintattrarray(lp, "CBasis", 0, m, cbasis.data()), 0);
    model_hooks()->simplex.workspace_free(&lp->simplex);
    ASSERT_EQ(KSMsetintattrarray(lp, "VBasis", 0, n, vbasis.data()), 0);
    ASSERT_EQ(KSMsetintattrarray(lp, "CBasis", 0, m, cbasis.data()), 0);
    ASSERT_EQ(KSMupdatemodel(lp), 0);
    ASSERT_EQ(lp->basis->basis_state, BASIS_STATE_VALIDATED);
    Env *lenv = lp->env;
    const int presolve = lenv->pv.Presolve;
    const int method = lenv->pv.Method;
    const int threads = lenv->pv.Threads;
    // The node carries a slack basis of its own (every column at its lower
    // bound), which the given basis overrides.
    TestNode again(search, model, 1);
    ASSERT_EQ(slack_basis(again, n, m), 0);
    ASSERT_EQ(solve(relaxation, again), 0);
    ASSERT_EQ(again.record.lp_data->status, KSM_OPTIMAL);
    EXPECT_NEAR(again.record.lp_objective, -22.0, 1e-9);
    EXPECT_EQ(again.record.lp_data->simplex_iterations, 0.0);
    EXPECT_EQ(lenv->pv.Presolve, presolve);
    EXPECT_EQ(lenv->pv.Method, method);
    EXPECT_EQ(lenv->pv.Threads, threads);
}

// A background job's preemption point on the search environment stops the
// root relaxation of a top-level search once the work passes it; the
// relaxation does not keep the point, and a node other than the root is
// not stopped by it.
TEST_F(RelaxationSolve, PreemptionPointOfABackgroundJobStopsTheRoot) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    Env *senv = model->env;
    Env *lenv = relaxation->lp_model->env;
    senv->stop.work_deadline = 0.0;
    senv->stop.work_deadline_ptr = &senv->stop.work_deadline;
    WorkCounter work{};
    work_counter_init(&work, 1);
    {
        RootNode root(search, model);
        ASSERT_EQ(solve(relaxation, root, 0, nullptr, &work), 0);
        EXPECT_EQ(root.record.lp_data->status, KSM_TIME_LIMIT);
        EXPECT_EQ(lenv->stop.work_deadline_ptr, nullptr);
    }
    TestNode other(search, model, 1);
    other.upper[2] = 0.0;
    RootNode root(search, model);
    ASSERT_EQ(mip_load_node_lp(&other.node, relaxation, &work), 0);
    ASSERT_EQ(solve(relaxation, other, 0, nullptr, &work), 0);
    ASSERT_EQ(other.record.lp_data->status, KSM_OPTIMAL);
    const double cold = cold_optimum(other.lower, other.upper);
    EXPECT_NEAR(-other.record.lp_objective, cold, 1e-6 * std::max(1.0, std::fabs(cold)));
    senv->stop.work_deadline_ptr = nullptr;
    senv->stop.work_deadline = 1e100;
}

// Nodes solved by PDHG after a root solved by the dual simplex (whose
// scaling the model keeps): the nodes, which keep the root's basis as
// queued nodes keep their parent's, are solved by PDHG to the optima of
// cold solves at their bounds, at points feasible in the model.
TEST_F(RelaxationSolve, PdhgNodesAfterASimplexRoot) {
    model->env->pv.NodeMethod = 6;
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    ASSERT_EQ(relaxation->node_method, 6);
    ASSERT_EQ(relaxation->root_method, 1);
    RootNode root(search, model);
    ASSERT_EQ(solve(relaxation, root), 0);
    ASSERT_EQ(root.record.lp_data->status, KSM_OPTIMAL);
    EXPECT_NEAR(root.record.lp_objective, -22.0, 1e-6);
    struct Bounds {
        std::vector<double> lb, ub;
    };
    const Bounds cases[] = {
        {{0, 0, 0, 0}, {1, 1, 0, 1}},
        {{0, 0, 1, 0}, {1, 1, 1, 1}},
        {{0, 1, 1, 0}, {1, 1, 1, 1}},
    };
    double number = 1;
    for (const Bounds &b : cases) {
        TestNode child(search, model, number++);
        set_bounds(child, b.lb, b.ub);
        // The node keeps the root's basis, as a node taken from the queue
        // keeps its parent's.
        ASSERT_EQ(copy_basis(child, root), 0);
        ASSERT_EQ(mip_load_node_lp(&child.node, relaxation, nullptr), 0);
        ASSERT_EQ(solve(relaxation, child), 0);
        ASSERT_EQ(child.record.lp_data->status, KSM_OPTIMAL);
        EXPECT_GT(child.record.lp_data->pdhg_iterations, 0.0);
        const double cold = cold_optimum(b.lb, b.ub);
        EXPECT_NEAR(-child.record.lp_objective, cold, 1e-6 * std::max(1.0, std::fabs(cold)));
        const double *x = child.record.lp_data->x;
        ASSERT_NE(x, nullptr);
        const double w[4] = {5, 7, 4, 3};
        double row = 0.0;
        for (int j = 0; j < 4; j++) {
            EXPECT_GE(x[j], b.lb[j] - 1e-6);
            EXPECT_LE(x[j], b.ub[j] + 1e-6);
            row += w[j] * x[j];
        }
        EXPECT_LE(row, 14.0 + 1e-6);
    }
}

// A node solved again by PDHG while it holds the optimal solution of its
// last solve (here after a bound change that moves its optimum a little)
// starts from that solution when the search's environment asks for PDHG
// warm starts, as the first-order heuristics do with Method and NodeMethod
// 6: that re-solve needs fewer iterations than the one from scratch and
// reaches the same optimum.
TEST_F(RelaxationSolve, PdhgNodeResolveStartsFromItsSolution) {
    model->env->pv.Method = 6;
    model->env->pv.NodeMethod = 6;
    model->env->pv.Crossover = 0;
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    ASSERT_EQ(relaxation->root_method, 6);
    ASSERT_EQ(relaxation->node_method, 6);
    double iterations[2] = {0, 0}, objectives[2] = {0, 0};
    double number = 1;
    for (int warm : {0, 1}) {
        SCOPED_TRACE(warm);
        model->env->context.pdhg_node_warm_start = warm;
        TestNode child(search, model, number++);
        set_bounds(child, {0, 0, 1, 0}, {1, 1, 1, 1});
        ASSERT_EQ(mip_load_node_lp(&child.node, relaxation, nullptr), 0);
        ASSERT_EQ(solve(relaxation, child), 0);
        ASSERT_EQ(child.record.lp_data->status, KSM_OPTIMAL);
        ASSERT_NEAR(child.record.lp_data->x[0], 1.0, 1e-4);
        child.upper[0] = 0.9;
        ASSERT_EQ(mip_load_node_lp(&child.node, relaxation, nullptr), 0);
        ASSERT_EQ(solve(relaxation, child), 0);
        ASSERT_EQ(child.record.lp_data->status, KSM_OPTIMAL);
        iterations[warm] = child.record.lp_data->pdhg_iterations;
        objectives[warm] = child.record.lp_objective;
        ASSERT_GT(iterations[warm], 0.0);
    }
    model->env->context.pdhg_node_warm_start = 0;
    const double cold = cold_optimum({0, 0, 1, 0}, {0.9, 1, 1, 1});
    for (double z : objectives) EXPECT_NEAR(-z, cold, 1e-6 * std::max(1.0, std::fabs(cold)));
    EXPECT_LT(iterations[1], iterations[0]);
}

// Small MIPs solved through the public interface with PDHG as the node
// method reach their known optima at feasible points.
using RelaxationPdhgNodes = QuietEnvTest;

TEST_F(RelaxationPdhgNodes, SmallMipsReachTheirOptima) {
    ASSERT_EQ(KSMsetintparam(env, "NodeMethod", 6), 0);
    for (TestMip (*make)() : {mip_f1, mip_f4, mip_f5, mip_f9}) {
        const TestMip m = make();
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), m.expected, 1e-6 * std::max(1.0, std::fabs(m.expected)));
        expect_feasible_point(model, m);
    }
}

}  // namespace
