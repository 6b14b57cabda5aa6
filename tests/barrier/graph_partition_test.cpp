// The multilevel graph partitioner: on grids, Laplacians of 3-D meshes,
// paths, cycles, random graphs and the normal-matrix graphs of Netlib
// models the separator separates (no edge joins part 0 to part 1), is
// small and the parts are balanced; graphs without edges, disconnected
// graphs and tiny graphs; the same random state gives the same result and
// other states other ones; the matching rule of batch 3; bad input and
// allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "barrier/graph_partition.h"
#include "graph_builders.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "param_names.h"
#include "presolve/presolve_test_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using namespace graph_test;

using presolve_test::BudgetEnv;

struct Outcome {
    int rc = -1;
    std::vector<int32_t> part;
    uint64_t state_after = 0;
    double work = 0.0;
};

Outcome run_partition(Env *env, const Graph &g, uint64_t state, int32_t batch = -1) {
    const Lists l = lists_of(g);
    Outcome out;
    out.part.assign(g.n, -7);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    out.rc = graph_partition(env, g.n, l.start.data(), l.adj.data(), out.part.data(), batch,
                             &state, &counter);
    out.state_after = state;
    out.work = counter.work;
    return out;
}

struct Weights {
    int64_t part0 = 0, part1 = 0, separator = 0;
    int64_t heavier() const { return std::max(part0, part1); }
    int64_t lighter() const { return std::min(part0, part1); }
};

Weights weights_of(const std::vector<int32_t> &part) {
    Weights w;
    for (int32_t p : part) {
        if (p == 0) w.part0++;
        else if (p == 1) w.part1++;
        else w.separator++;
    }
    return w;
}

// Every node is in part 0, part 1 or the separator, and no edge joins the
// two parts.
void expect_separates(const Graph &g, const std::vector<int32_t> &part, const std::string &name) {
    ASSERT_EQ(static_cast<size_t>(g.n), part.size());
    for (int32_t i = 0; i < g.n; i++) {
        ASSERT_TRUE(part[i] == 0 || part[i] == 1 || part[i] == PARTITION_SEPARATOR)
            << name << ": node " << i << " has part " << part[i];
        if (part[i] == PARTITION_SEPARATOR) continue;
        for (int32_t j : g.nbrs[i])
            ASSERT_FALSE(part[j] == 1 - part[i]) << name << ": edge " << i << "-" << j << " joins the parts";
    }
}

// ---- separators of structured and real graphs -----------------------------

struct SeparatorCase {
    std::string name;
    Graph (*make)();
    int64_t max_separator;  // upper bound with slack over the best separator
};

// A k x k grid has separators of k nodes (a k x l grid of min(k, l)) and a
// k^3 mesh of k^2 nodes; the bounds leave half as much again for a
// heuristic.  A path needs one node and a cycle two.
std::vector<SeparatorCase> separator_cases() {
    return {
        {"grid_12x12", [] { return grid_graph(12, 12); }, 3 * 12 / 2},
        {"grid_40x40", [] { return grid_graph(40, 40); }, 3 * 40 / 2},
        {"grid_90x90", [] { return grid_graph(90, 90); }, 3 * 90 / 2},
        {"grid_30x120", [] { return grid_graph(30, 120); }, 3 * 30 / 2},
        {"mesh_8", [] { return mesh_graph(8); }, 3 * 8 * 8 / 2},
        {"mesh_16", [] { return mesh_graph(16); }, 3 * 16 * 16 / 2},
        {"path_2000", [] { return path_graph(2000); }, 2},
        {"cycle_1500", [] { return cycle_graph(1500); }, 4},
        // A sparse random graph has no small separator; the bound is a
        // sixth of the nodes, some half as much again as the search needs.
        {"random_3000", [] { return random_graph(3000, 1500, 7); }, 500},
    };
}

void PrintTo(const SeparatorCase &c, std::ostream *os) { *os << c.name; }

class PartitionSeparators : public ::testing::TestWithParam<SeparatorCase> {};

// For several random states: the separator separates, is within its
// bound, and neither part is more than ten times the other (the balance
// factor of a call lies between 5 and 10).
TEST_P(PartitionSeparators, SeparateWithinBoundAndBalance) {
    const SeparatorCase &c = GetParam();
    const Graph g = c.make();
    BudgetEnv env;
    for (uint64_t state : {1ull, 20041221ull, 0x9e3779b97f4a7c15ull}) {
        const Outcome out = run_partition(env.get(), g, state);
        ASSERT_EQ(0, out.rc);
        ASSERT_NO_FATAL_FAILURE(expect_separates(g, out.part, c.name));
        const Weights w = weights_of(out.part);
        EXPECT_LE(w.separator, c.max_separator) << c.name << " state " << state;
        EXPECT_GT(w.lighter(), 0) << c.name << " state " << state;
        EXPECT_LE(w.heavier(), 10 * w.lighter()) << c.name << " state " << state;
    }
}

INSTANTIATE_TEST_SUITE_P(Graphs, PartitionSeparators, ::testing::ValuesIn(separator_cases()),
                         [](const auto &info) { return info.param.name; });

class PartitionNetlib : public ::testing::TestWithParam<std::string> {};

// The normal-matrix graphs of real models: the separator separates and
// leaves both parts non-empty, and it holds at most an eighth of the rows
// (the search finds separators of 2 to 7 percent).  Their parts are not
// balanced as closely: these graphs hold components and dense rows.
TEST_P(PartitionNetlib, SeparatesTheNormalMatrixGraph) {
    const std::string name = GetParam();
    if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
    const Graph g = normal_matrix_graph(name);
    ASSERT_GT(g.n, 0);
    BudgetEnv env;
    for (uint64_t state : {3ull, 99ull}) {
        const Outcome out = run_partition(env.get(), g, state);
        ASSERT_EQ(0, out.rc);
        ASSERT_NO_FATAL_FAILURE(expect_separates(g, out.part, name));
        const Weights w = weights_of(out.part);
        EXPECT_GT(w.lighter(), 0) << name;
        EXPECT_LE(8 * w.separator, g.n) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, PartitionNetlib,
                         ::testing::Values("25fv47", "ship08l", "scsd8", "pilot87", "d2q06c"),
                         CaseName());

// ---- special graphs ---------------------------------------------------------

// Without edges every node leaves the separator: each move takes one out
// without pulling any in, into the lighter part (the last move, which
// empties the separator, ties and goes into part 1).
TEST(GraphPartition, GraphWithoutEdgesEndsWithEmptySeparator) {
    BudgetEnv env;
    for (int32_t n : {2, 57, 450}) {
        const Graph g(n);
        const Outcome out = run_partition(env.get(), g, 5);
        ASSERT_EQ(0, out.rc);
        const Weights w = weights_of(out.part);
        EXPECT_EQ(0, w.separator) << n;
        EXPECT_LE(w.heavier() - w.lighter(), 2) << n;
    }
}

// Components side by side: no edge between parts across them either, and
// whole components can go to either part, so the separator is no larger
// than one component needs.
TEST(GraphPartition, DisconnectedGraphs) {
    struct Case {
        std::string name;
        Graph g;
        int64_t max_separator;
    };
    const std::vector<Case> cases = {
        {"two_grids", disjoint_copies(grid_graph(25, 25), 2), 25},
        {"eight_meshes", disjoint_copies(mesh_graph(5), 8), 25},
        {"many_paths", disjoint_copies(path_graph(30), 40), 1},
        {"grid_and_isolated_nodes", [] {
             Graph g = grid_graph(20, 20);
             g.n += 300;
             g.nbrs.resize(g.n);
             return g;
         }(), 20},
    };
    BudgetEnv env;
    for (const Case &c : cases) {
        const Outcome out = run_partition(env.get(), c.g, 11);
        ASSERT_EQ(0, out.rc) << c.name;
        ASSERT_NO_FATAL_FAILURE(expect_separates(c.g, out.part, c.name));
        const Weights w = weights_of(out.part);
        EXPECT_LE(w.separator, c.max_separator) << c.name;
        EXPECT_GT(w.lighter(), 0) << c.name;
        EXPECT_LE(w.heavier(), 10 * w.lighter()) << c.name;
    }
}

// Graphs of up to five nodes: a valid result; nothing is written or drawn
// for no node; the obvious separators are found (two nodes without an
// edge go one to each part, the middle of a path of three and the centre
// of a star separate the rest).
TEST(GraphPartition, TinyGraphs) {
    BudgetEnv env;
    {
        uint64_t state = 1;
        const int64_t start[1] = {0};
        EXPECT_EQ(0, graph_partition(env.get(), 0, start, nullptr, nullptr, -1, &state, nullptr));
        EXPECT_EQ(1u, state);
    }
    struct Case {
        std::string name;
        Graph g;
        int32_t separator_node;  // the node that must form the separator, -1 none
        int64_t separator;       // its weight when known, -1 otherwise
    };
    Graph star(5);
    for (int32_t i = 1; i < 5; i++) star.edge(0, i);
    const std::vector<Case> cases = {
        {"one_node", Graph(1), -1, -1},
        {"two_joined", path_graph(2), -1, -1},
        {"two_apart", Graph(2), -1, 0},
        {"path_of_three", path_graph(3), 1, 1},
        {"triangle", cycle_graph(3), -1, -1},
        {"path_of_four", path_graph(4), -1, 1},
        {"star", star, 0, 1},
    };
    for (const Case &c : cases)
        for (uint64_t state : {1ull, 2ull, 3ull, 4ull}) {
            const Outcome out = run_partition(env.get(), c.g, state);
            ASSERT_EQ(0, out.rc) << c.name;
            ASSERT_NO_FATAL_FAILURE(expect_separates(c.g, out.part, c.name));
            const Weights w = weights_of(out.part);
            if (c.separator >= 0) {
                EXPECT_EQ(c.separator, w.separator) << c.name << " state " << state;
                EXPECT_GT(w.lighter(), 0) << c.name << " state " << state;
            }
            if (c.separator_node >= 0) {
                EXPECT_EQ(PARTITION_SEPARATOR, out.part[c.separator_node]) << c.name << " state " << state;
            }
        }
}

// ---- randomness and determinism ---------------------------------------------

// The same state gives the same parts, leaves the state the same and
// charges the same work; other states give other partitions.
TEST(GraphPartition, SameStateSameResultOtherStatesOtherResults) {
    const Graph g = grid_graph(35, 35);
    BudgetEnv env;
    std::set<std::vector<int32_t>> distinct;
    for (uint64_t state = 1; state <= 6; state++) {
        const Outcome first = run_partition(env.get(), g, state);
        const Outcome again = run_partition(env.get(), g, state);
        ASSERT_EQ(0, first.rc);
        ASSERT_EQ(0, again.rc);
        EXPECT_EQ(first.part, again.part) << "state " << state;
        EXPECT_EQ(first.state_after, again.state_after) << "state " << state;
        EXPECT_NE(state, first.state_after) << "the state is drawn from";
        EXPECT_GT(first.work, 0.0);
        EXPECT_EQ(first.work, again.work) << "state " << state;
        distinct.insert(first.part);
    }
    EXPECT_GT(distinct.size(), 1u);
}

// Batch 3 matches by list order instead of least degree: another
// hierarchy, so another result from the same state, still valid; other
// batch numbers match alike.
TEST(GraphPartition, BatchThreeChangesTheMatching) {
    const Graph g = grid_graph(30, 30);
    BudgetEnv env;
    const Outcome first = run_partition(env.get(), g, 8, -1);
    const Outcome batch0 = run_partition(env.get(), g, 8, 0);
    const Outcome batch3 = run_partition(env.get(), g, 8, 3);
    ASSERT_EQ(0, first.rc);
    ASSERT_EQ(0, batch0.rc);
    ASSERT_EQ(0, batch3.rc);
    EXPECT_EQ(first.part, batch0.part);
    EXPECT_NE(first.part, batch3.part);
    ASSERT_NO_FATAL_FAILURE(expect_separates(g, batch3.part, "batch 3"));
    EXPECT_LE(weights_of(batch3.part).separator, 2 * 30);
}

// ---- bad input and memory ---------------------------------------------------

TEST(GraphPartition, RefusesBadInput) {
    struct Bad {
        std::string name;
        int32_t n;
        std::vector<int64_t> start;
        std::vector<int32_t> adj;
        int expected;
    };
    const std::vector<Bad> cases = {
        {"negative_count", -1, {0}, {0}, ERR_INVALID_ARGUMENT},
        {"neighbour_out_of_range", 2, {0, 1, 2}, {2, 0}, ERR_INVALID_ARGUMENT},
        {"negative_neighbour", 2, {0, 1, 2}, {-1, 0}, ERR_INVALID_ARGUMENT},
        {"node_in_its_own_list", 2, {0, 2, 3}, {1, 0, 0}, ERR_INVALID_ARGUMENT},
        {"neighbour_twice", 2, {0, 2, 4}, {1, 1, 0, 0}, ERR_INVALID_ARGUMENT},
        {"decreasing_starts", 3, {0, 2, 1, 2}, {1, 2}, ERR_INVALID_ARGUMENT},
        {"negative_first_start", 1, {-1, 0}, {0}, ERR_INVALID_ARGUMENT},
    };
    BudgetEnv env;
    for (const Bad &c : cases) {
        uint64_t state = 1;
        std::vector<int32_t> part(std::max(c.n, 1));
        EXPECT_EQ(c.expected, graph_partition(env.get(), c.n, c.start.data(), c.adj.data(), part.data(),
                                              -1, &state, nullptr))
            << c.name;
    }
    const int64_t start[3] = {0, 1, 2};
    const int32_t adj[2] = {1, 0};
    int32_t part[2];
    uint64_t state = 1;
    EXPECT_EQ(ERR_NULL_ARGUMENT, graph_partition(env.get(), 2, nullptr, adj, part, -1, &state, nullptr));
    EXPECT_EQ(ERR_NULL_ARGUMENT, graph_partition(env.get(), 2, start, nullptr, part, -1, &state, nullptr));
    EXPECT_EQ(ERR_NULL_ARGUMENT, graph_partition(env.get(), 2, start, adj, nullptr, -1, &state, nullptr));
    EXPECT_EQ(ERR_NULL_ARGUMENT, graph_partition(env.get(), 2, start, adj, part, -1, nullptr, nullptr));
}

// An environment whose allocations fail after a budget of successful ones
// and which keeps the blocks that are live, so that a leak shows.
struct LiveBlocks {
    long budget = -1;  // successful allocations left; -1: never fail
    std::set<void *> live;
    bool take() {
        if (budget == 0) return false;
        if (budget > 0) budget--;
        return true;
    }
};

void *live_malloc(size_t n, void *data) {
    LiveBlocks *b = static_cast<LiveBlocks *>(data);
    void *p = b->take() ? malloc(n) : nullptr;
    if (p != nullptr) b->live.insert(p);
    return p;
}
void *live_calloc(size_t c, size_t n, void *data) {
    LiveBlocks *b = static_cast<LiveBlocks *>(data);
    void *p = b->take() ? calloc(c, n) : nullptr;
    if (p != nullptr) b->live.insert(p);
    return p;
}
void *live_realloc(void *old, size_t n, void *data) {
    LiveBlocks *b = static_cast<LiveBlocks *>(data);
    if (!b->take()) return nullptr;
    void *p = realloc(old, n);
    if (p != nullptr) {
        b->live.erase(old);
        b->live.insert(p);
    }
    return p;
}
void live_free(void *p, void *data) {
    if (p == nullptr) return;
    static_cast<LiveBlocks *>(data)->live.erase(p);
    free(p);
}

// Every allocation that fails gives 10001 and releases every block the
// call had taken; with enough memory the result is the one of an
// unlimited run.  The grid is large enough for several levels.
TEST(GraphPartition, EveryAllocationFailureGivesOutOfMemory) {
    const Graph g = grid_graph(45, 45);
    BudgetEnv ref;
    const Outcome want = run_partition(ref.get(), g, 17);
    ASSERT_EQ(0, want.rc);
    bool completed = false;
    for (long budget = 0; budget < 500 && !completed; budget++) {
        LiveBlocks blocks;
        blocks.budget = budget;
        Env *env = static_cast<Env *>(calloc(1, sizeof(Env)));
        env->shared.hooks.malloc_hook = live_malloc;
        env->shared.hooks.calloc_hook = live_calloc;
        env->shared.hooks.realloc_hook = live_realloc;
        env->shared.hooks.free_hook = live_free;
        env->shared.hooks.hook_data = &blocks;
        const Outcome out = run_partition(env, g, 17);
        free(env);
        EXPECT_TRUE(blocks.live.empty()) << blocks.live.size() << " blocks left, budget " << budget;
        if (out.rc == 0) {
            completed = true;
            EXPECT_EQ(want.part, out.part);
        } else {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, out.rc) << "budget " << budget;
        }
    }
    EXPECT_TRUE(completed);
}

}  // namespace
