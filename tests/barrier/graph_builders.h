// Graphs for the ordering tests as neighbour lists: paths, cycles, grids,
// 3-D meshes, random connected graphs, disjoint copies and the normal-matrix
// graphs of Netlib models; their flat lists; and the fill of an elimination
// order counted by eliminating node by node.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "test_env.h"

namespace graph_test {

// A graph as neighbour lists, each edge in both lists.
struct Graph {
    int32_t n = 0;
    std::vector<std::vector<int32_t>> nbrs;
    explicit Graph(int32_t nodes) : n(nodes), nbrs(nodes) {}
    void edge(int32_t a, int32_t b) {
        nbrs[a].push_back(b);
        nbrs[b].push_back(a);
    }
};

inline Graph path_graph(int32_t n) {
    Graph g(n);
    for (int32_t i = 0; i + 1 < n; i++) g.edge(i, i + 1);
    return g;
}

inline Graph cycle_graph(int32_t n) {
    Graph g = path_graph(n);
    g.edge(n - 1, 0);
    return g;
}

inline Graph grid_graph(int32_t rows, int32_t cols) {
    Graph g(rows * cols);
    for (int32_t r = 0; r < rows; r++)
        for (int32_t c = 0; c < cols; c++) {
            if (c + 1 < cols) g.edge(r * cols + c, r * cols + c + 1);
            if (r + 1 < rows) g.edge(r * cols + c, (r + 1) * cols + c);
        }
    return g;
}

// The 7-point Laplacian of a k x k x k mesh.
inline Graph mesh_graph(int32_t k) {
    Graph g(k * k * k);
    auto id = [k](int32_t x, int32_t y, int32_t z) { return (x * k + y) * k + z; };
    for (int32_t x = 0; x < k; x++)
        for (int32_t y = 0; y < k; y++)
            for (int32_t z = 0; z < k; z++) {
                if (x + 1 < k) g.edge(id(x, y, z), id(x + 1, y, z));
                if (y + 1 < k) g.edge(id(x, y, z), id(x, y + 1, z));
                if (z + 1 < k) g.edge(id(x, y, z), id(x, y, z + 1));
            }
    return g;
}

// A path through all nodes plus random chords, so that it is connected.
inline Graph random_graph(int32_t n, int32_t chords, unsigned seed) {
    Graph g = path_graph(n);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> node(0, n - 1);
    std::set<std::pair<int32_t, int32_t>> have;
    for (int32_t i = 0; i + 1 < n; i++) have.insert({i, i + 1});
    while (chords > 0) {
        int32_t a = node(rng), b = node(rng);
        if (a == b) continue;
        if (a > b) std::swap(a, b);
        if (!have.insert({a, b}).second) continue;
        g.edge(a, b);
        chords--;
    }
    return g;
}

// Copies of g side by side, the nodes of copy c numbered from c * g.n.
inline Graph disjoint_copies(const Graph &g, int32_t copies) {
    Graph u(g.n * copies);
    for (int32_t c = 0; c < copies; c++)
        for (int32_t i = 0; i < g.n; i++)
            for (int32_t j : g.nbrs[i]) u.nbrs[c * g.n + i].push_back(c * g.n + j);
    return u;
}

// The graph of the rows of A A^T of a Netlib model: two rows are
// neighbours when a column has entries in both.
inline Graph normal_matrix_graph(const std::string &name) {
    KSMenv *env = nullptr;
    start_quiet_env(&env);
    KSMmodel *model = nullptr;
    EXPECT_EQ(0, KSMreadmodel(env, netlib_file(name).c_str(), &model)) << KSMgeterrormsg(env);
    int m = 0, nvars = 0, nnz = 0;
    EXPECT_EQ(0, KSMgetintattr(model, "NumConstrs", &m));
    EXPECT_EQ(0, KSMgetintattr(model, "NumVars", &nvars));
    EXPECT_EQ(0, KSMgetvars(model, &nnz, nullptr, nullptr, nullptr, 0, nvars));
    std::vector<int> beg(nvars + 1), ind(nnz);
    std::vector<double> val(nnz);
    EXPECT_EQ(0, KSMgetvars(model, &nnz, beg.data(), ind.data(), val.data(), 0, nvars));
    beg[nvars] = nnz;
    KSMfreemodel(model);
    KSMfreeenv(env);
    std::vector<std::set<int32_t>> sets(m);
    for (int j = 0; j < nvars; j++)
        for (int a = beg[j]; a < beg[j + 1]; a++)
            for (int b = a + 1; b < beg[j + 1]; b++)
                if (ind[a] != ind[b]) {
                    sets[ind[a]].insert(ind[b]);
                    sets[ind[b]].insert(ind[a]);
                }
    Graph g(m);
    for (int32_t i = 0; i < m; i++) g.nbrs[i].assign(sets[i].begin(), sets[i].end());
    return g;
}

struct Lists {
    std::vector<int64_t> start;
    std::vector<int32_t> adj;
};

inline Lists lists_of(const Graph &g) {
    Lists l;
    l.start.assign(g.n + 1, 0);
    for (int32_t i = 0; i < g.n; i++) {
        l.adj.insert(l.adj.end(), g.nbrs[i].begin(), g.nbrs[i].end());
        l.start[i + 1] = static_cast<int64_t>(l.adj.size());
    }
    if (l.adj.empty()) l.adj.push_back(-1);  // a valid pointer; no list reads it
    return l;
}

// Off-diagonal nonzeros and the sum of squared column counts of the factor
// of a matrix with the graph's pattern, eliminated in the order perm.
inline std::pair<int64_t, double> symbolic_counts(const Graph &g, const std::vector<int32_t> &perm) {
    std::vector<std::set<int32_t>> adj(g.n);
    for (int32_t i = 0; i < g.n; i++) adj[i].insert(g.nbrs[i].begin(), g.nbrs[i].end());
    std::vector<bool> gone(g.n, false);
    int64_t nz = 0;
    double ops = 0.0;
    for (int32_t v : perm) {
        std::vector<int32_t> rest;
        for (int32_t w : adj[v])
            if (!gone[w]) rest.push_back(w);
        nz += static_cast<int64_t>(rest.size());
        ops += static_cast<double>((rest.size() + 1) * (rest.size() + 1));
        for (int32_t a : rest)
            for (int32_t b : rest)
                if (a != b) adj[a].insert(b);
        gone[v] = true;
    }
    return {nz, ops};
}

}  // namespace graph_test
