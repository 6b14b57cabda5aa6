// The elimination tree and its postorder on patterns worked out by hand;
// the exact factor counts of an order against a node-by-node elimination
// on random and known patterns and on the normal-matrix patterns of Netlib
// models, where the symbolic analysis (which pads supernodes) must find at
// least as many entries, also for the order it renumbers to; bad input and
// allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_symbolic.h"
#include "barrier/ordering_counts.h"
#include "barrier/ordering_min_degree.h"
#include "factor_test_env.h"
#include "graph_builders.h"
#include "param_names.h"
#include "runtime/errors.h"

namespace {

using namespace graph_test;
using factor_test::HookedEnv;

Graph from_edges(int32_t n, const std::vector<std::pair<int32_t, int32_t>> &edges) {
    Graph g(n);
    for (const auto &e : edges) g.edge(e.first, e.second);
    return g;
}

// ---- elimination tree and postorder --------------------------------------

struct TreeCase {
    const char *name;
    int32_t n;
    std::vector<std::pair<int32_t, int32_t>> edges;
    std::vector<int32_t> parent;
    std::vector<int32_t> post;
};

std::vector<TreeCase> tree_cases() {
    return {
        {"path", 4, {{0, 1}, {1, 2}, {2, 3}}, {1, 2, 3, -1}, {0, 1, 2, 3}},
        // The centre first fills everything: a chain.
        {"star_centre_first", 5, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}, {1, 2, 3, 4, -1}, {0, 1, 2, 3, 4}},
        {"star_centre_last", 5, {{4, 0}, {4, 1}, {4, 2}, {4, 3}}, {4, 4, 4, 4, -1}, {0, 1, 2, 3, 4}},
        // Two trees: roots in increasing order, each depth first.
        {"two_components", 4, {{0, 2}, {1, 3}}, {2, 3, -1, -1}, {0, 2, 1, 3}},
        {"no_edges", 3, {}, {-1, -1, -1}, {0, 1, 2}},
        // Children of 4 are 2 and 3 (increasing), those of 3 are 0 and 1.
        {"branching", 5, {{0, 3}, {1, 3}, {2, 4}, {3, 4}}, {3, 3, 4, 4, -1}, {2, 0, 1, 3, 4}},
        // Node 2 reaches 1 only through the fill edge that 0 makes.
        {"fill_edge", 3, {{0, 1}, {0, 2}}, {1, 2, -1}, {0, 1, 2}},
        // The climb from 0 at column 4 passes 1 and 3 (ancestor links).
        {"climb", 5, {{0, 1}, {1, 3}, {2, 3}, {0, 4}}, {1, 3, 3, 4, -1}, {0, 1, 2, 3, 4}},
        {"empty", 0, {}, {}, {}},
    };
}

class EliminationTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(EliminationTree, ParentsAndPostorder) {
    const TreeCase &c = GetParam();
    HookedEnv h;
    const long before = h.live();
    const Lists l = lists_of(from_edges(c.n, c.edges));
    std::vector<int32_t> parent(size_t(c.n) + 1, -7), post(size_t(c.n) + 1, -7);
    ASSERT_EQ(elimination_tree_postorder(h.env(), c.n, l.start.data(), l.adj.data(), parent.data(),
                                         post.data()),
              0);
    parent.resize(size_t(c.n));
    post.resize(size_t(c.n));
    EXPECT_EQ(parent, c.parent);
    EXPECT_EQ(post, c.post);
    // Without the postorder the parents are the same.
    std::vector<int32_t> alone(size_t(c.n) + 1, -7);
    ASSERT_EQ(elimination_tree_postorder(h.env(), c.n, l.start.data(), l.adj.data(), alone.data(),
                                         nullptr),
              0);
    alone.resize(size_t(c.n));
    EXPECT_EQ(alone, c.parent);
    EXPECT_EQ(h.live(), before);
}

INSTANTIATE_TEST_SUITE_P(Patterns, EliminationTree, ::testing::ValuesIn(tree_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- exact counts ---------------------------------------------------------

struct Counts {
    int rc = -1;
    int64_t nnz = -7;
    double ops = -7.0;
};

Counts exact(Env *env, const Graph &g, const std::vector<int32_t> &order) {
    const Lists l = lists_of(g);
    Counts c;
    c.rc = ordering_exact_counts(env, g.n, l.start.data(), l.adj.data(), order.data(), &c.nnz, &c.ops);
    return c;
}

// The order as positions from the nodes in elimination order.
std::vector<int32_t> positions(const std::vector<int32_t> &sequence) {
    std::vector<int32_t> order(sequence.size());
    for (size_t k = 0; k < sequence.size(); k++) order[size_t(sequence[k])] = int32_t(k);
    return order;
}

std::vector<int32_t> shuffled(int32_t n, unsigned seed) {
    std::vector<int32_t> s(static_cast<size_t>(n));
    std::iota(s.begin(), s.end(), 0);
    std::mt19937 rng(seed);
    std::shuffle(s.begin(), s.end(), rng);
    return s;
}

// Compares the exact counts of the order with the node-by-node elimination.
void expect_counts_match(Env *env, const Graph &g, const std::vector<int32_t> &sequence) {
    const Counts c = exact(env, g, positions(sequence));
    ASSERT_EQ(c.rc, 0);
    const auto brute = symbolic_counts(g, sequence);
    EXPECT_EQ(c.nnz, brute.first + g.n);
    EXPECT_EQ(c.ops, brute.second);
}

TEST(ExactCounts, KnownFactors) {
    HookedEnv h;
    const long before = h.live();
    struct Known {
        const char *name;
        Graph g;
        std::vector<int32_t> sequence;
        int64_t nnz;
        double ops;
    };
    Graph k5(5);
    for (int32_t a = 0; a < 5; a++)
        for (int32_t b = a + 1; b < 5; b++) k5.edge(a, b);
    Graph star(6);
    for (int32_t i = 1; i < 6; i++) star.edge(0, i);
    const std::vector<Known> cases = {
        // Columns of 2 entries and the last of 1.
        {"path", path_graph(10), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 19, 37.0},
        {"complete", k5, {3, 1, 4, 0, 2}, 15, 55.0},
        // The centre first makes a full factor; last, no fill at all.
        {"star_centre_first", star, {0, 1, 2, 3, 4, 5}, 21, 91.0},
        {"star_centre_last", star, {1, 2, 3, 4, 5, 0}, 11, 21.0},
        // A cycle: every elimination but the last two leaves 3 entries.
        {"cycle", cycle_graph(8), {5, 2, 7, 0, 1, 6, 3, 4}, 6 * 3 + 2 + 1, 6 * 9.0 + 4 + 1},
    };
    for (const Known &k : cases) {
        SCOPED_TRACE(k.name);
        const Counts c = exact(h.env(), k.g, positions(k.sequence));
        ASSERT_EQ(c.rc, 0);
        EXPECT_EQ(c.nnz, k.nnz);
        EXPECT_EQ(c.ops, k.ops);
    }
    EXPECT_EQ(h.live(), before);
}

TEST(ExactCounts, RandomPatternsAgreeWithElimination) {
    HookedEnv h;
    const long before = h.live();
    for (unsigned seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const int32_t n = int32_t(20 + 13 * seed);
        // Sparse and denser random graphs, and one of three disjoint copies.
        Graph g = random_graph(n, int32_t(seed % 3 == 0 ? 4 * n : n / 2), seed);
        if (seed % 4 == 1) g = disjoint_copies(g, 3);
        // The node order, a random order and the reverse order.
        std::vector<int32_t> natural(size_t(g.n));
        std::iota(natural.begin(), natural.end(), 0);
        std::vector<int32_t> reverse(natural.rbegin(), natural.rend());
        expect_counts_match(h.env(), g, natural);
        expect_counts_match(h.env(), g, shuffled(g.n, seed));
        expect_counts_match(h.env(), g, reverse);
    }
    // Lists in any order, with isolated nodes among them.
    Graph g(9);
    g.edge(7, 2);
    g.edge(2, 5);
    g.edge(5, 7);
    g.edge(0, 8);
    expect_counts_match(h.env(), g, {8, 4, 2, 6, 0, 5, 1, 7, 3});
    EXPECT_EQ(h.live(), before);
}

// The normal-matrix pattern of a Netlib model in a minimum-degree order and
// in a random order: the node-by-node elimination and the symbolic analysis.
class ExactCountsNetlib : public ::testing::TestWithParam<const char *> {};

TEST_P(ExactCountsNetlib, AgreeWithEliminationAndSymbolicAnalysis) {
    const std::string name = GetParam();
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const Graph g = normal_matrix_graph(name);
    ASSERT_GT(g.n, 0);
    HookedEnv h;
    const long before = h.live();
    const Lists l = lists_of(g);
    std::vector<int32_t> md_order(size_t(g.n), -1), md_sequence(size_t(g.n));
    int64_t md_nnz = 0;
    double md_ops = 0;
    ASSERT_EQ(ordering_min_degree(h.env(), nullptr, g.n, l.start.data(), l.adj.data(), md_sequence.data(),
                                  md_order.data(), &md_nnz, &md_ops, nullptr, nullptr, 0, 1e100, nullptr,
                                  nullptr, nullptr),
              0);
    // A random order of a larger model fills most of its factor, which the
    // node-by-node count takes long to follow: there only the first.
    std::vector<std::vector<int32_t>> sequences = {md_sequence};
    if (g.n <= 500) sequences.push_back(shuffled(g.n, 11));
    for (const auto &sequence : sequences) {
        const std::vector<int32_t> order = positions(sequence);
        const Counts c = exact(h.env(), g, order);
        ASSERT_EQ(c.rc, 0);
        const auto brute = symbolic_counts(g, sequence);
        EXPECT_EQ(c.nnz, brute.first + g.n);
        EXPECT_EQ(c.ops, brute.second);

        factor_test::Pattern p(g.n);
        for (int32_t a = 0; a < g.n; a++)
            for (int32_t b : g.nbrs[size_t(a)]) p.edge(a, b);
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(cholesky_factor_create(h.env(), 0, g.n, &f), 0);
        ASSERT_NO_FATAL_FAILURE(factor_test::load_explicit(h.env(), f, p, order));
        ASSERT_EQ(cholesky_symbolic(h.model(), nullptr, f, nullptr), 0);
        // Padded supernodes can only add entries.
        EXPECT_GE(f->nnz, c.nnz);
        EXPECT_GE(f->ops, c.ops);
        // The analysis renumbers its supernodes (their columns in any order
        // within the dense block); its structure still holds the whole fill
        // of the order it leaves in perm.
        const std::vector<int32_t> renumbered(f->perm, f->perm + g.n);
        const Counts again = exact(h.env(), g, renumbered);
        ASSERT_EQ(again.rc, 0);
        EXPECT_GE(f->nnz, again.nnz);
        EXPECT_GE(f->ops, again.ops);
        cholesky_factor_free(h.env(), f);
    }
    EXPECT_EQ(h.live(), before);
}

INSTANTIATE_TEST_SUITE_P(Models, ExactCountsNetlib,
                         ::testing::Values("afiro", "adlittle", "israel", "bandm", "25fv47"),
                         CaseName());

TEST(ExactCounts, BadInputIsRefused) {
    HookedEnv h;
    const long before = h.live();
    const Lists l = lists_of(path_graph(4));
    int64_t nnz = 0;
    double ops = 0;
    const std::vector<int32_t> twice = {0, 1, 1, 3}, outside = {0, 1, 2, 4}, good = {0, 1, 2, 3};
    EXPECT_EQ(ordering_exact_counts(h.env(), 4, l.start.data(), l.adj.data(), twice.data(), &nnz, &ops),
              ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ordering_exact_counts(h.env(), 4, l.start.data(), l.adj.data(), outside.data(), &nnz, &ops),
              ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ordering_exact_counts(h.env(), -1, l.start.data(), l.adj.data(), good.data(), &nnz, &ops),
              ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ordering_exact_counts(h.env(), 4, l.start.data(), l.adj.data(), nullptr, &nnz, &ops),
              ERR_NULL_ARGUMENT);
    EXPECT_EQ(ordering_exact_counts(h.env(), 4, nullptr, l.adj.data(), good.data(), &nnz, &ops),
              ERR_NULL_ARGUMENT);
    EXPECT_EQ(ordering_exact_counts(h.env(), 4, l.start.data(), l.adj.data(), good.data(), nullptr, &ops),
              ERR_NULL_ARGUMENT);
    // A neighbour outside the nodes.
    std::vector<int32_t> bad_adj = l.adj;
    bad_adj[0] = 9;
    EXPECT_EQ(ordering_exact_counts(h.env(), 4, l.start.data(), bad_adj.data(), good.data(), &nnz, &ops),
              ERR_INVALID_ARGUMENT);
    std::vector<int32_t> parent(4);
    EXPECT_EQ(elimination_tree_postorder(h.env(), 4, l.start.data(), bad_adj.data(), parent.data(), nullptr),
              ERR_INVALID_ARGUMENT);
    EXPECT_EQ(elimination_tree_postorder(h.env(), 4, l.start.data(), l.adj.data(), nullptr, nullptr),
              ERR_NULL_ARGUMENT);
    // No nodes: zero counts.
    nnz = 5;
    ops = 5;
    EXPECT_EQ(ordering_exact_counts(h.env(), 0, l.start.data(), nullptr, nullptr, &nnz, &ops), 0);
    EXPECT_EQ(nnz, 0);
    EXPECT_EQ(ops, 0.0);
    EXPECT_EQ(h.live(), before);
}

TEST(ExactCountsAllocation, FailureSweep) {
    HookedEnv h;
    const long before = h.live();
    const Graph g = random_graph(60, 90, 4);
    const Lists l = lists_of(g);
    const std::vector<int32_t> order = positions(shuffled(g.n, 4));
    int64_t want_nnz = 0;
    double want_ops = 0;
    ASSERT_EQ(ordering_exact_counts(h.env(), g.n, l.start.data(), l.adj.data(), order.data(), &want_nnz,
                                    &want_ops),
              0);
    bool counts_done = false, tree_done = false;
    for (long budget = 0; budget < 50 && !(counts_done && tree_done); budget++) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        h.fail_after(budget);
        int64_t nnz = 0;
        double ops = 0;
        const int rc = ordering_exact_counts(h.env(), g.n, l.start.data(), l.adj.data(), order.data(), &nnz, &ops);
        h.never_fail();
        if (rc == 0) {
            EXPECT_EQ(nnz, want_nnz);
            EXPECT_EQ(ops, want_ops);
            counts_done = true;
        } else {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
        }
        EXPECT_EQ(h.live(), before);
        std::vector<int32_t> parent(size_t(g.n)), post(size_t(g.n));
        h.fail_after(budget);
        const int trc = elimination_tree_postorder(h.env(), g.n, l.start.data(), l.adj.data(), parent.data(),
                                                   post.data());
        h.never_fail();
        if (trc == 0)
            tree_done = true;
        else
            EXPECT_EQ(trc, ERR_OUT_OF_MEMORY);
        EXPECT_EQ(h.live(), before);
    }
    EXPECT_TRUE(counts_done && tree_done);
}

}  // namespace
