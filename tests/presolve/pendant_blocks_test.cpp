// The column graph of the pendant-block pass (a row's columns in a cycle,
// quadratic objective pairs) and the depth-first search for the blocks
// that hang on a two-valued column, and allocation failures of the graph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presolve/kernel/presolve_model.h"
#include "presolve/mip/pendant_blocks.h"
#include "runtime/alloc.h"
#include "runtime/env_array.h"
#include "small_mip_model.h"

namespace {

using small_mip::Entry;
using small_mip::Model;

// Columns of the given types in [0, 1] ([0, 2] for 'J', an integer of
// three values), and rows of the listed columns with coefficient 1.
Model model_of(const std::string &types, const std::vector<std::vector<int32_t>> &rows) {
    Model m;
    for (char t : types) {
        m.lb.push_back(0);
        // 'J' exists only in this helper: it becomes type 'I' with upper bound 2, which separates
        // an integer of three values from a two-valued column.
        m.ub.push_back(t == 'J' ? 2 : 1);
        m.obj.push_back(0);
        m.types += t == 'J' ? 'I' : t;
    }
    for (size_t r = 0; r < rows.size(); r++) {
        for (int32_t j : rows[r]) m.entries.push_back({int32_t(r), j, 1.0});
        m.sense += '<';
        m.rhs.push_back(1.0);
    }
    return m;
}

// The neighbours of column j are adj[start[j]] up to but not including adj[start[j + 1]], so start
// holds one offset more than there are columns.
std::vector<std::vector<int32_t>> neighbours(const PresolveModel *pm, const int64_t *start,
                                             const int32_t *adj) {
    std::vector<std::vector<int32_t>> out(size_t(pm->num_cols));
    // A null start reads as a graph without edges, so the case of a one-column row accepts either
    // form.
    if (start == nullptr) return out;
    for (int32_t j = 0; j < pm->num_cols; j++)
        for (int64_t p = start[j]; p < start[j + 1]; p++) out[size_t(j)].push_back(adj[p]);
    return out;
}

TEST(PendantBlockGraph, RowsBecomeCycles) {
    struct Case {
        const char *what;
        Model model;
        bool q_pair;  // adds the objective term x0 * x3
        std::vector<std::vector<int32_t>> adj;
    };
    // The lists are compared in order, not as sets. A row of k columns, k >= 3, gives k edges
    // instead of one per pair: four columns give 4 edges, not 6, with 0 next to 1 and 3 but not 2.
    // The columns of a row still stay connected when any one of them is taken out. Two columns
    // give a single edge, not a doubled one.
    const Case cases[] = {
        {"a row of three columns", model_of("CCCC", {{0, 1, 2}}), false, {{1, 2}, {0, 2}, {0, 1}, {}}},
        {"a row of two columns: one edge", model_of("CCCC", {{0, 1}}), false, {{1}, {0}, {}, {}}},
        {"a row of one column: no edge", model_of("CCCC", {{2}}), false, {{}, {}, {}, {}}},
        {"a row and an objective pair", model_of("CCCC", {{0, 1}}), true, {{1, 3}, {0}, {}, {0}}},
        {"a row of four columns", model_of("CCCC", {{0, 1, 2, 3}}), false,
         {{1, 3}, {0, 2}, {1, 3}, {0, 2}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        if (c.q_pair) {
            ASSERT_EQ(0, env_array_resize(env.get(), pm->qobj.start, pm->col_capacity + 1));
            ASSERT_EQ(0, env_array_resize(env.get(), pm->qobj.count, pm->col_capacity));
            ASSERT_EQ(0, env_array_resize(env.get(), pm->qobj.index, 2));
            ASSERT_EQ(0, env_array_resize(env.get(), pm->qobj.value, 2));
            // The pair is stored from both sides: column 0 has its one entry at position 0, naming
            // column 3, and column 3 has its entry at position 1, naming column 0.
            const int32_t start[] = {0, 1, 1, 1, 2}, count[] = {1, 0, 0, 1};
            for (int j = 0; j < 4; j++) {
                pm->qobj.start[j] = start[j];
                pm->qobj.count[j] = count[j];
            }
            pm->qobj.index[0] = 3;
            pm->qobj.index[1] = 0;
            pm->qobj.value[0] = pm->qobj.value[1] = 1.0;
        }
        int64_t *start = nullptr;
        int32_t *adj = nullptr;
        ASSERT_EQ(0, presolve_block_graph_build(pm, env.get(), &start, &adj, nullptr));
        EXPECT_EQ(c.adj, neighbours(pm, start, adj));
        // Both arrays belong to the caller and are released through the environment that built
        // them.
        env_free(env.get(), start);
        env_free(env.get(), adj);
        presolve_model_free(env.get(), &pm);
    }
}

TEST(PendantBlockSearch, BlocksOnTwoValuedArticulations) {
    struct Case {
        const char *what;
        Model model;
        std::vector<std::vector<int32_t>> blocks;  // columns in discovery order
    };
    // x0 - x1 by a row, x1 with x2 and x3 in one row: {x2, x3} hang on x1.
    const std::vector<std::vector<int32_t>> hang = {{0, 1}, {1, 2, 3}};
    // The search starts at column 0. A block lists the columns beyond the link, without the link
    // itself: in the first case x1 separates {2, 3} from x0. In the chain 0-1-2-3 the search
    // finishes below x2 first, giving {3}, then below x1, giving {2, 3}, so blocks can be nested.
    // In the root case x0 does separate x1 from x2, yet it yields no block.
    const Case cases[] = {
        {"block on a binary", model_of("CBCC", hang), {{2, 3}}},
        {"block on a continuous column", model_of("CCCC", hang), {}},
        {"block on an integer of three values", model_of("CJCC", hang), {}},
        {"the root is never a link", model_of("BCC", {{0, 1}, {0, 2}}), {}},
        {"deeper blocks first", model_of("CBBC", {{0, 1}, {1, 2}, {2, 3}}), {{3}, {2, 3}}},
        {"a cycle has no articulation", model_of("CBCC", {{0, 1}, {1, 2}, {2, 3}, {3, 0}}), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        presolve_test::BudgetEnv env;
        PresolveModel *pm = small_mip::build(env.get(), c.model);
        ASSERT_NE(pm, nullptr);
        int64_t *start = nullptr;
        int32_t *adj = nullptr;
        ASSERT_EQ(0, presolve_block_graph_build(pm, env.get(), &start, &adj, nullptr));
        ASSERT_NE(start, nullptr);
        const size_t n = size_t(pm->num_cols);
        // The search expects parent, disc and low at -1 on entry. Each array has one slot per
        // column, and the vectors must not be resized while search points into them.
        std::vector<int32_t> parent(n, -1), disc(n, -1), low(n, -1), order(n), stack(n),
            begin(n), end(n);
        std::vector<int64_t> next(n);
        BlockSearch search{parent.data(), disc.data(), low.data(),   order.data(),
                           stack.data(),  next.data(), begin.data(), end.data(), 0};
        // The result is the number of columns reached from the root, which is n here because each
        // of these graphs is connected.
        EXPECT_EQ(int32_t(n), presolve_block_dfs(pm, start, adj, 0, &search, nullptr));
        std::vector<std::vector<int32_t>> blocks;
        // begin and end are half-open positions in order, so nested blocks share its entries: {3}
        // is [3, 4) and {2, 3} is [2, 4).
        for (int32_t b = 0; b < search.num_blocks; b++)
            blocks.push_back({order.begin() + begin[size_t(b)], order.begin() + end[size_t(b)]});
        EXPECT_EQ(c.blocks, blocks);
        for (size_t j = 0; j < n; j++) {
            // disc is back at -1 after the search, while parent stays set, even for the root, and
            // so marks the columns already searched.
            EXPECT_EQ(-1, disc[j]);
            EXPECT_GE(parent[j], 0) << "column " << j << " searched";
        }
        env_free(env.get(), start);
        env_free(env.get(), adj);
        presolve_model_free(env.get(), &pm);
    }
}

// Parts the pass does not carry into its sub-models leave the model as it
// is, before any graph is built.
TEST(PendantBlockSearch, PassLeavesModelsWithOtherParts) {
    presolve_test::BudgetEnv env;
    // The model of the "block on a binary" case, which has a block to find, so the unchanged rows
    // are due to the count set below.
    PresolveModel *pm = small_mip::build(env.get(), model_of("CBCC", {{0, 1}, {1, 2, 3}}));
    ASSERT_NE(pm, nullptr);
    // Only the count is set, with no constraint behind it, so the pass has to stop on the count
    // alone; it goes back to 0 before the model is freed.
    pm->gencon.count = 1;
    EXPECT_EQ(0, presolve_biconnected_blocks(pm, env.get(), nullptr));
    EXPECT_EQ(2, pm->row_len[0]);
    EXPECT_EQ(3, pm->row_len[1]);
    pm->gencon.count = 0;
    presolve_model_free(env.get(), &pm);
}

TEST(PendantBlockGraph, AllocationFailures) {
    small_mip::allocation_sweep(model_of("CBCC", {{0, 1}, {1, 2, 3}}), [](Env *env, PresolveModel *pm) {
        int64_t *start = nullptr;
        int32_t *adj = nullptr;
        const int rc = presolve_block_graph_build(pm, env, &start, &adj, nullptr);
        if (rc == 0) {
            EXPECT_NE(start, nullptr);
        }
        // Runs after a failed build too, which is why both pointers start out null.
        env_free(env, start);
        env_free(env, adj);
        return rc;
    });
}

}  // namespace
