// The minimum-degree ordering: orders of small graphs whose minimum-degree
// elimination is known (a path, a star, graphs without edges), the fill and
// operation counts against a symbolic elimination along the returned order
// (grids, random graphs), stages, supervariables, tie-breaking by the seed,
// the operation limit, the limits of a status word, bad input and
// allocation failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "barrier/ordering_min_degree.h"
#include "graph_builders.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/presolve_test_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using namespace graph_test;

using presolve_test::BudgetEnv;

Graph star_graph(int32_t n) {
    Graph g(n);
    for (int32_t i = 1; i < n; i++) g.edge(0, i);
    return g;
}

Graph complete_graph(int32_t n) {
    Graph g(n);
    for (int32_t a = 0; a < n; a++)
        for (int32_t b = a + 1; b < n; b++) g.edge(a, b);
    return g;
}

Graph random_density_graph(int32_t n, double density, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    Graph g(n);
    for (int32_t a = 0; a < n; a++)
        for (int32_t b = a + 1; b < n; b++)
            if (u(rng) < density) g.edge(a, b);
    // Lists in no particular order.
    for (auto &l : g.nbrs) std::shuffle(l.begin(), l.end(), rng);
    return g;
}

struct Result {
    int rc = -1;
    std::vector<int32_t> order;  // position of each node
    std::vector<int32_t> perm;   // nodes in elimination order
    int64_t nonzeros = -7;
    double ops = -7.0;
};

struct RunOptions {
    std::vector<int32_t> stages;  // empty: every node in stage 1
    const Model *model = nullptr;
    int32_t *status = nullptr;
    uint64_t *random_state = nullptr;
    double op_limit = 1e100;
    WorkCounter *counter = nullptr;
};

Result run_ordering(Env *env, const Graph &g, const RunOptions &opt = {}) {
    std::vector<int64_t> start(g.n + 1, 0);
    std::vector<int32_t> adj;
    for (int32_t i = 0; i < g.n; i++) {
        adj.insert(adj.end(), g.nbrs[i].begin(), g.nbrs[i].end());
        start[i + 1] = static_cast<int64_t>(adj.size());
    }
    Result r;
    r.order.assign(g.n, -1);
    for (int32_t i = 0; i < g.n && !opt.stages.empty(); i++) r.order[i] = -opt.stages[i];
    r.perm.assign(g.n, 0);
    r.rc = ordering_min_degree(env, opt.model, g.n, start.data(), adj.data(), r.perm.data(),
                               r.order.data(), &r.nonzeros, &r.ops, opt.status, opt.random_state, 0,
                               opt.op_limit, nullptr, nullptr, opt.counter);
    return r;
}

// The order is a permutation and perm is its inverse.
void expect_permutation(const Result &r) {
    const int32_t n = static_cast<int32_t>(r.order.size());
    std::vector<int> seen(n, 0);
    for (int32_t i = 0; i < n; i++) {
        ASSERT_GE(r.order[i], 0) << "node " << i;
        ASSERT_LT(r.order[i], n) << "node " << i;
        seen[r.order[i]]++;
    }
    for (int32_t k = 0; k < n; k++) {
        EXPECT_EQ(1, seen[k]) << "position " << k;
        EXPECT_EQ(k, r.order[r.perm[k]]) << "position " << k;
    }
}

// The degree of each node in the elimination graph at the moment it is
// eliminated.
std::vector<int32_t> elimination_degrees(const Graph &g, const std::vector<int32_t> &perm) {
    std::vector<std::set<int32_t>> adj(g.n);
    for (int32_t i = 0; i < g.n; i++) adj[i].insert(g.nbrs[i].begin(), g.nbrs[i].end());
    std::vector<bool> gone(g.n, false);
    std::vector<int32_t> deg;
    for (int32_t v : perm) {
        std::vector<int32_t> rest;
        for (int32_t w : adj[v])
            if (!gone[w]) rest.push_back(w);
        deg.push_back(static_cast<int32_t>(rest.size()));
        for (int32_t a : rest)
            for (int32_t b : rest)
                if (a != b) adj[a].insert(b);
        gone[v] = true;
    }
    return deg;
}

// ---- orders and counts --------------------------------------------------

struct GraphCase {
    std::string name;
    Graph graph;
    // The estimates are the counts of the elimination in pivot order, the
    // members of a supervariable after its pivot.  The order returned puts
    // them before it, which can only save fill: a node eliminated with the
    // pivot because it is joined to nothing but the new element is joined
    // to the whole element only once the pivot is gone.  On these graphs no
    // such node misses a neighbour, and the counts agree exactly.
    bool exact;
};

class OrderingCounts : public ::testing::TestWithParam<int> {};

std::vector<GraphCase> count_cases() {
    std::vector<GraphCase> cases;
    cases.push_back({"path7", path_graph(7), true});
    cases.push_back({"path2", path_graph(2), true});
    cases.push_back({"cycle9", cycle_graph(9), true});
    cases.push_back({"star6", star_graph(6), true});
    cases.push_back({"grid4x4", grid_graph(4, 4), true});
    cases.push_back({"grid3x7", grid_graph(3, 7), true});
    cases.push_back({"grid6x5", grid_graph(6, 5), true});
    cases.push_back({"complete6", complete_graph(6), true});
    Graph two(7);  // a triangle and a path of four, apart
    two.edge(0, 1);
    two.edge(1, 2);
    two.edge(2, 0);
    two.edge(3, 4);
    two.edge(4, 5);
    two.edge(5, 6);
    cases.push_back({"components", two, true});
    for (unsigned seed = 1; seed <= 8; seed++)
        cases.push_back({"random" + std::to_string(seed), random_density_graph(25 + 5 * seed, 0.12, seed), false});
    return cases;
}

// The counts of a symbolic elimination along the returned order are at
// most the estimates (no node is taken out as dense here), and equal to
// them on the structured graphs.
void expect_counts(const Graph &g, const Result &r, bool exact, const std::string &name) {
    const auto [nz, ops] = symbolic_counts(g, r.perm);
    if (exact) {
        EXPECT_EQ(nz, r.nonzeros) << name;
        EXPECT_DOUBLE_EQ(ops, r.ops) << name;
    } else {
        EXPECT_LE(nz, r.nonzeros) << name;
        EXPECT_LE(ops, r.ops * (1 + 1e-12)) << name;
    }
}

TEST_P(OrderingCounts, EstimatesBoundTheSymbolicElimination) {
    const GraphCase c = count_cases()[GetParam()];
    BudgetEnv env;
    const Result r = run_ordering(env.get(), c.graph);
    ASSERT_EQ(0, r.rc) << c.name;
    expect_permutation(r);
    expect_counts(c.graph, r, c.exact, c.name);
}

INSTANTIATE_TEST_SUITE_P(Graphs, OrderingCounts,
                         ::testing::Range(0, static_cast<int>(count_cases().size())),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return count_cases()[info.param].name;
                         });

TEST(OrderingMinDegree, PathIsEliminatedFromItsEndWithoutFill) {
    BudgetEnv env;
    const Graph g = path_graph(8);
    const Result r = run_ordering(env.get(), g);
    ASSERT_EQ(0, r.rc);
    expect_permutation(r);
    for (int32_t d : elimination_degrees(g, r.perm)) EXPECT_LE(d, 1);
    EXPECT_EQ(7, r.nonzeros);
    EXPECT_DOUBLE_EQ(4.0 * 7 + 1.0, r.ops);
    EXPECT_EQ(0, r.order[0]);
}

TEST(OrderingMinDegree, GridStartsAtACornerAndNeverPivotsAboveTheSmallestDegree) {
    BudgetEnv env;
    const Graph g = grid_graph(5, 5);
    const Result r = run_ordering(env.get(), g);
    ASSERT_EQ(0, r.rc);
    expect_permutation(r);
    // The four corners have degree 2, every other node at least 3; the
    // lowest-numbered corner goes first.
    EXPECT_EQ(0, r.perm[0]);
    EXPECT_EQ(2, elimination_degrees(g, r.perm)[0]);
}

TEST(OrderingMinDegree, GraphWithoutEdgesGivesTheIdentity) {
    BudgetEnv env;
    const Graph g(9);
    const Result r = run_ordering(env.get(), g);
    ASSERT_EQ(0, r.rc);
    for (int32_t i = 0; i < 9; i++) EXPECT_EQ(i, r.order[i]);
    EXPECT_EQ(0, r.nonzeros);
    EXPECT_DOUBLE_EQ(9.0, r.ops);
}

TEST(OrderingMinDegree, EmptyGraphOfNoNodes) {
    BudgetEnv env;
    const Result r = run_ordering(env.get(), Graph(0));
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ(0, r.nonzeros);
    EXPECT_DOUBLE_EQ(0.0, r.ops);
}

// The centre of a large star is taken out as dense at the start: the leaves
// are isolated and come first in node order, the centre last as a full
// column.
TEST(OrderingMinDegree, CentreOfALargeStarGoesLast) {
    BudgetEnv env;
    const int32_t n = 120;
    const Result r = run_ordering(env.get(), star_graph(n));
    ASSERT_EQ(0, r.rc);
    expect_permutation(r);
    for (int32_t i = 1; i < n; i++) EXPECT_EQ(i - 1, r.order[i]);
    EXPECT_EQ(n - 1, r.order[0]);
    EXPECT_EQ(n - 1, r.nonzeros);
    EXPECT_DOUBLE_EQ(n - 1.0, r.ops);
}

// ---- stages -------------------------------------------------------------

TEST(OrderingMinDegree, LaterStagesFollowEarlierOnes) {
    BudgetEnv env;
    for (unsigned seed = 1; seed <= 4; seed++) {
        const Graph g = random_density_graph(40, 0.1, 100 + seed);
        std::mt19937 rng(seed);
        RunOptions opt;
        for (int32_t i = 0; i < g.n; i++) opt.stages.push_back(1 + static_cast<int32_t>(rng() % 3));
        const Result r = run_ordering(env.get(), g, opt);
        ASSERT_EQ(0, r.rc);
        expect_permutation(r);
        for (int32_t k = 1; k < g.n; k++)
            EXPECT_LE(opt.stages[r.perm[k - 1]], opt.stages[r.perm[k]]) << "seed " << seed << " position " << k;
        expect_counts(g, r, false, "seed " + std::to_string(seed));
    }
}

TEST(OrderingMinDegree, LowDegreeNodeOfStageTwoWaitsForStageOne) {
    BudgetEnv env;
    // A path whose end nodes (degree 1) are in stage 2.
    const Graph g = path_graph(6);
    RunOptions opt;
    opt.stages = {2, 1, 1, 1, 1, 2};
    const Result r = run_ordering(env.get(), g, opt);
    ASSERT_EQ(0, r.rc);
    expect_permutation(r);
    EXPECT_GE(r.order[0], 4);
    EXPECT_GE(r.order[5], 4);
}

// ---- supervariables -------------------------------------------------------

// Nodes 1 and 2 are both joined to 0 and to the rest through the same
// neighbours.  Eliminating 0 (the first node of smallest degree) makes
// their lists equal: merged, 1 represents both, 2 takes the position just
// before 1's.
TEST(OrderingMinDegree, EqualListsAreMergedIntoOneSupervariable) {
    BudgetEnv env;
    Graph g(6);
    g.edge(0, 1);
    g.edge(0, 2);
    g.edge(1, 3);
    g.edge(2, 3);
    g.edge(3, 4);
    g.edge(4, 5);
    g.edge(5, 3);
    const Result r = run_ordering(env.get(), g);
    ASSERT_EQ(0, r.rc);
    expect_permutation(r);
    EXPECT_EQ(0, r.order[0]);
    EXPECT_EQ(r.order[2] + 1, r.order[1]);
    const auto [nz, ops] = symbolic_counts(g, r.perm);
    EXPECT_EQ(nz, r.nonzeros);
    EXPECT_DOUBLE_EQ(ops, r.ops);
}

// The same neighbours in another order are not merged: 2, pushed last, is
// pivoted first, and 1, left adjacent to nothing but 2's element, goes with
// it and takes the position before it.
TEST(OrderingMinDegree, ListsInAnotherOrderAreNotMerged) {
    BudgetEnv env;
    Graph g(7);
    g.nbrs = {{1, 2}, {0, 3, 6}, {0, 6, 3}, {1, 2, 4, 5}, {3, 6, 5}, {3, 6, 4}, {1, 2, 4, 5}};
    const Result r = run_ordering(env.get(), g);
    ASSERT_EQ(0, r.rc);
    expect_permutation(r);
    EXPECT_EQ(0, r.order[0]);
    EXPECT_EQ(r.order[1] + 1, r.order[2]);
    const auto [nz, ops] = symbolic_counts(g, r.perm);
    EXPECT_EQ(nz, r.nonzeros);
    EXPECT_DOUBLE_EQ(ops, r.ops);
}

// ---- ties by the seed ---------------------------------------------------

TEST(OrderingMinDegree, SeedDecidesTiesOnlyWhenSet) {
    BudgetEnv env;
    Model *model = static_cast<Model *>(calloc(1, sizeof(Model)));
    model->env = env.get();
    const Graph g = cycle_graph(40);
    RunOptions opt;
    opt.model = model;

    std::vector<std::vector<int32_t>> orders;
    env.get()->pv.Seed = 0;
    for (uint64_t state : {1u, 77u, 12345u}) {
        uint64_t st = state;
        opt.random_state = &st;
        const Result r = run_ordering(env.get(), g, opt);
        ASSERT_EQ(0, r.rc);
        orders.push_back(r.order);
    }
    EXPECT_EQ(orders[0], orders[1]);
    EXPECT_EQ(orders[0], orders[2]);
    EXPECT_EQ(orders[0], run_ordering(env.get(), g).order);

    env.get()->pv.Seed = 5;
    std::set<std::vector<int32_t>> seeded;
    for (uint64_t state : {1u, 77u, 12345u, 999u}) {
        uint64_t st = state;
        opt.random_state = &st;
        const Result r = run_ordering(env.get(), g, opt);
        ASSERT_EQ(0, r.rc);
        expect_permutation(r);
        expect_counts(g, r, true, "cycle");
        // The same state gives the same order.
        uint64_t again = state;
        opt.random_state = &again;
        EXPECT_EQ(r.order, run_ordering(env.get(), g, opt).order);
        seeded.insert(r.order);
    }
    EXPECT_GT(seeded.size(), 1u);
    free(model);
}

// ---- limits ---------------------------------------------------------------

TEST(OrderingMinDegree, OperationLimitBelowTheCountGivesMinusOne) {
    BudgetEnv env;
    const Graph g = grid_graph(6, 6);
    const Result full = run_ordering(env.get(), g);
    ASSERT_EQ(0, full.rc);
    RunOptions opt;
    opt.op_limit = full.ops;  // not exceeded
    const Result same = run_ordering(env.get(), g, opt);
    EXPECT_EQ(0, same.rc);
    EXPECT_EQ(full.ops, same.ops);
    EXPECT_EQ(full.order, same.order);
    opt.op_limit = full.ops - 1.0;
    const Result cut = run_ordering(env.get(), g, opt);
    EXPECT_EQ(0, cut.rc);
    EXPECT_EQ(-1.0, cut.ops);
    opt.op_limit = 0.5;  // passed already by the first isolated node
    Graph isolated(3);
    EXPECT_EQ(-1.0, run_ordering(env.get(), isolated, opt).ops);
}

TEST(OrderingMinDegree, LimitFoundWithAStatusWordStopsTheRun) {
    KSMenv *kenv = nullptr;
    ASSERT_EQ(0, KSMemptyenv(&kenv));
    ASSERT_EQ(0, KSMsetintparam(kenv, "OutputFlag", 0));
    ASSERT_EQ(0, KSMstartenv(kenv));
    Env *env = kenv;
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    counter.work = 1e12;
    env->pv.WorkLimit = 1.0;  // 1e9 units: passed
    const Graph g = grid_graph(4, 4);
    int32_t status = 0;
    RunOptions opt;
    opt.status = &status;
    opt.counter = &counter;
    const Result stopped = run_ordering(env, g, opt);
    EXPECT_EQ(0, stopped.rc);
    EXPECT_EQ(KSM_WORK_LIMIT, status);
    // Without a status word no limit is tested.
    opt.status = nullptr;
    const Result r = run_ordering(env, g, opt);
    EXPECT_EQ(0, r.rc);
    expect_permutation(r);
    KSMfreeenv(kenv);
}

TEST(OrderingMinDegree, ChargesWork) {
    BudgetEnv env;
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    RunOptions opt;
    opt.counter = &counter;
    const Result r = run_ordering(env.get(), grid_graph(5, 5), opt);
    ASSERT_EQ(0, r.rc);
    EXPECT_GT(counter.work, 0.0);
}

// ---- bad input ------------------------------------------------------------

TEST(OrderingMinDegree, RefusesListsThatAreNoGraph) {
    BudgetEnv env;
    struct Bad {
        const char *what;
        std::vector<int64_t> start;
        std::vector<int32_t> adj;
        std::vector<int32_t> stage;
    };
    const std::vector<Bad> cases = {
        {"self entry", {0, 2, 3, 4}, {1, 0, 0, 0}, {-1, -1, -1}},
        {"neighbour out of range", {0, 1, 2, 2}, {1, 3}, {-1, -1, -1}},
        {"negative neighbour", {0, 1, 2, 2}, {1, -1}, {-1, -1, -1}},
        {"neighbour twice", {0, 2, 4, 4}, {1, 1, 0, 0}, {-1, -1, -1}},
        {"decreasing starts", {0, 2, 1, 2}, {1, 0}, {-1, -1, -1}},
        {"stage zero", {0, 1, 2, 2}, {1, 0}, {-1, 0, -1}},
        {"position as stage", {0, 1, 2, 2}, {1, 0}, {-1, 2, -1}},
        {"stage too large for n", {0, 1, 2, 2}, {1, 0}, {-1, INT32_MIN, -1}},
    };
    for (const Bad &c : cases) {
        std::vector<int32_t> order = c.stage, perm(3);
        int64_t nz = 0;
        double ops = 0.0;
        EXPECT_EQ(ERR_INVALID_ARGUMENT,
                  ordering_min_degree(env.get(), nullptr, 3, c.start.data(), c.adj.data(), perm.data(),
                                      order.data(), &nz, &ops, nullptr, nullptr, 0, 1e100, nullptr,
                                      nullptr, nullptr))
            << c.what;
    }
    int64_t nz = 0;
    double ops = 0.0;
    EXPECT_EQ(ERR_INVALID_ARGUMENT, ordering_min_degree(env.get(), nullptr, -1, nullptr, nullptr, nullptr,
                                                        nullptr, &nz, &ops, nullptr, nullptr, 0, 1e100,
                                                        nullptr, nullptr, nullptr));
    EXPECT_EQ(ERR_NULL_ARGUMENT, ordering_min_degree(env.get(), nullptr, 2, nullptr, nullptr, nullptr,
                                                     nullptr, &nz, &ops, nullptr, nullptr, 0, 1e100,
                                                     nullptr, nullptr, nullptr));
}

// Edges given in one direction only: the run either refuses the lists or
// returns a permutation; it never reads or writes out of bounds (the
// sanitizer build checks that).
TEST(OrderingMinDegree, OneSidedEdgesAreHandledSafely) {
    BudgetEnv env;
    for (unsigned seed = 1; seed <= 20; seed++) {
        Graph g = random_density_graph(30, 0.15, 500 + seed);
        std::mt19937 rng(seed);
        for (auto &l : g.nbrs)
            if (!l.empty() && rng() % 2 == 0) l.pop_back();
        const Result r = run_ordering(env.get(), g);
        if (r.rc == 0) {
            expect_permutation(r);
        } else {
            EXPECT_EQ(ERR_INVALID_ARGUMENT, r.rc) << "seed " << seed;
        }
    }
}

// ---- allocation failures --------------------------------------------------

TEST(OrderingMinDegree, EveryAllocationFailureGivesOutOfMemory) {
    const Graph g = grid_graph(5, 6);
    BudgetEnv ref;
    const Result want = run_ordering(ref.get(), g);
    ASSERT_EQ(0, want.rc);
    bool completed = false;
    for (long budget = 0; budget < 200 && !completed; budget++) {
        BudgetEnv env;
        env.fail_after(budget);
        const Result r = run_ordering(env.get(), g);
        if (r.rc == 0) {
            completed = true;
            EXPECT_EQ(want.order, r.order);
        } else {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, r.rc) << "budget " << budget;
        }
    }
    EXPECT_TRUE(completed);
}

}  // namespace
