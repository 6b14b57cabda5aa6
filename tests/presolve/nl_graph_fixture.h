// Hand-built expression graphs over a small working model: columns in
// their boxes, nodes added through the graph's own routines, and a column
// y tied to a node by a reference with its sense.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nl_items_fixture.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/nlgraph/nl_graph.h"

class NlGraphTest : public NlItemsTest {
public:
    // Columns in [lb, ub] and an empty graph over them, owned by the model
    // (a model of an earlier start is freed first).
    void start(const std::vector<double> &lb, const std::vector<double> &ub) {
        if (pm != nullptr) presolve_model_free(env, &pm);
        make(lb, ub);
        ASSERT_EQ(nl_graph_create(env, &pm->nl.graph, 16, 16, pm->num_cols), 0);
        ASSERT_EQ(nl_graph_make_tables_sized(env, pm->nl.graph, 16), 0);
    }
    NLGraph *g() const { return pm->nl.graph; }
    // A node with one child and a constant (PLUS, MULTIPLY, POW, EXPA,
    // LOGA), or a function of one child.
    int32_t one(int32_t op, int32_t child, double value = 0.0) {
        const bool param = nlg_has_constant(op, 1) || op == NLG_OP_SIGNPOW;
        int32_t id = -1;
        EXPECT_EQ(nl_graph_add_unary(env, pm, g(), op, '=', -1, child, value, param ? 1 : 0, 0, &id,
                                     &work),
                  0);
        return id;
    }
    int32_t nary(int32_t op, std::vector<int32_t> kids) {
        int32_t id = -1;
        EXPECT_EQ(nl_graph_add_nary(env, g(), op, '=', -1, kids.data(), int32_t(kids.size()), &id,
                                    &work),
                  0);
        return id;
    }
    int32_t quot(int32_t a, int32_t b) {
        int32_t id = -1;
        EXPECT_EQ(nl_graph_add_binary(env, g(), NLG_OP_DIVIDE, '=', -1, a, b, &id, &work), 0);
        return id;
    }
    int32_t pw(int32_t x, double p) { return one(NLG_OP_POW, x, p); }
    // Column y <sense> node; the order list then covers every node.
    void bind(int32_t y, char sense, int32_t node) {
        ASSERT_EQ(nl_node_add_ref(env, g(), g()->nodes[node], y, sense), 0);
        nl_graph_order_all(g());
    }
};
