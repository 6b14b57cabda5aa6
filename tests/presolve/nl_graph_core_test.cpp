// The expression graph of the nonlinear presolve: hash-consed nodes and
// the reference rule, the build from function constraints (items without a
// node form kept), the write-back with shared subexpressions, fixings with
// their bounds on the bound columns, propagation, compaction and the
// merging of duplicate univariate constraints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "model/genconstr_store.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "nl_items_fixture.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_nlfuncs.h"
#include "presolve/nlgraph/nl_graph.h"
#include "presolve_test_env.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/numeric.h"
#include "test_env.h"

namespace {

// Result columns get bounds of this size when the test wants them open, so a finite bound found
// afterwards must come from the function. The value passes through unchanged and can be compared
// exactly, as the fixed sine test does.
constexpr double INF = 1e30;
// A child of a node is either the id of another node or an encoded column. Column numbers
// therefore go through this helper, while ids returned by the add calls are passed as they are.
inline int32_t col(int32_t j) { return nlg_column_ref(j); }

// Tests work in one of two ways. Some fill the member graph by hand after make() and make_graph().
// Others queue items with expr() and func() and call build(), which leaves the graph in
// pm->nl.graph and the member null.
class NlGraphTest : public NlItemsTest {
public:
    // The hand-made graph is freed before the base class tears down, because freeing it takes env.
    // In tests that went through build() the member is still null here.
    void TearDown() override {
        nl_graph_free(env, &graph);
        NlItemsTest::TearDown();
    }

    // A graph with its tables over the model's columns.
    void make_graph() {
        // Needs the model from make(), whose column count sizes the graph. The small starting
        // sizes let the test with thousands of nodes run past them.
        ASSERT_EQ(nl_graph_create(env, &graph, 16, 16, pm->num_cols), 0);
        ASSERT_EQ(nl_graph_make_tables_sized(env, graph, 16), 0);
    }

    // Queues y <sense> expression, given as parallel arrays with one entry per operation. parent
    // holds the index of the enclosing operation and -1 for the root; data holds the column of a
    // variable or the value of a constant. For example PLUS, EXP, SIN, VARIABLE, CONSTANT with
    // parents -1, 0, 1, 2, 0 and data 0, 0, 0, 0, 1 reads exp(sin(x0)) + 1.
    void expr(int32_t y, char sense, std::vector<int> op, std::vector<double> data,
              std::vector<int> parent) {
        NLFuncArgs args{};
        args.n = int32_t(op.size());
        args.opcode = op.data();
        args.data = data.data();
        args.parent = parent.data();
        NLFuncConstr *f = nullptr;
        ASSERT_EQ(nlfunc_make(env, &f, pm->num_cols, nullptr, GENCONSTR_NL, sense, y, -1, &args), 0);
        items.push_back(f);
    }
    // Hands the items to the model and builds its graph.
    int build() {
        // The items have to be in the model first, since the build reads them from pm. Its status
        // is returned unchecked so that a test can also expect a refusal.
        hand_over();
        return nl_graph_build(env, pm, &work);
    }
    // The function constraint of the model with resultant y.
    const NLFuncConstr *item_of(int32_t y) const {
        // The first match wins, so a test should ask only for a column that is the resultant of
        // one item. Null is a useful answer too: it shows that the item of a fixed column was not
        // written back.
        for (int32_t i = 0; i < pm->nl.num_funcs; i++)
            if (nlfunc_resvar(pm->nl.funcs[i]) == y) return pm->nl.funcs[i];
        return nullptr;
    }
    // Copies the operation codes in stored order so that they compare with a literal list. The
    // item must hold an expression.
    std::vector<int32_t> opcodes(const NLFuncConstr *f) const {
        int32_t n = 0, *op = nullptr, *parent = nullptr;
        double *data = nullptr;
        nl_expr_get_arrays(nlfunc_expr(f), &n, &op, &data, &parent);
        return std::vector<int32_t>(op, op + n);
    }

    // Owned by the fixture. A test that hands it to pm->nl.graph must set it to null, or it would
    // be freed twice.
    NLGraph *graph = nullptr;
};

TEST_F(NlGraphTest, EqualSubexpressionsShareOneNode) {
    make({0, 0, 0}, {1, 1, 1});
    make_graph();
    int32_t a = -1, b = -1;
    // The -1 adds the node without a reference column. The second call names column 2, so the
    // shared node ends with one reference and becomes the only root.
    ASSERT_EQ(nl_graph_add_unary(env, pm, graph, NLG_OP_SIN, '=', -1, col(0), 0, 0, 0, &a, &work), 0);
    ASSERT_EQ(nl_graph_add_unary(env, pm, graph, NLG_OP_SIN, '=', 2, col(0), 0, 0, 0, &b, &work), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(graph->node_count, 1);
    EXPECT_EQ(graph->nodes[a]->ref_count, 1);  // the second add's reference
    EXPECT_EQ(graph->root_count, 1);

    // A sum does not depend on the order of its children, so x + y and y + x are one node. The
    // quotients below do, so x / y and y / x must stay apart.
    const int32_t xy[2] = {col(0), col(1)}, yx[2] = {col(1), col(0)};
    ASSERT_EQ(nl_graph_add_nary(env, graph, NLG_OP_PLUS, '=', -1, xy, 2, &a, &work), 0);
    ASSERT_EQ(nl_graph_add_nary(env, graph, NLG_OP_PLUS, '=', -1, yx, 2, &b, &work), 0);
    EXPECT_EQ(a, b);
    ASSERT_EQ(nl_graph_add_binary(env, graph, NLG_OP_DIVIDE, '=', -1, col(0), col(1), &a, &work), 0);
    ASSERT_EQ(nl_graph_add_binary(env, graph, NLG_OP_DIVIDE, '=', -1, col(1), col(0), &b, &work), 0);
    EXPECT_NE(a, b);

    struct Case {
        double e1, e2;
        bool shared;
    } cases[] = {{2.0, 2.0 + 1e-10, true}, {2.0, 2.001, false}, {0.5, -0.5, false}};
    // Exponents are compared with a tolerance: a gap of 1e-10 still shares the node, a gap of
    // 0.001 does not. The pair 0.5 and -0.5 guards against comparing magnitudes only.
    for (const Case &c : cases) {
        ASSERT_EQ(nl_graph_add_unary(env, pm, graph, NLG_OP_POW, '=', -1, col(2), c.e1, 1, 0, &a, &work), 0);
        ASSERT_EQ(nl_graph_add_unary(env, pm, graph, NLG_OP_POW, '=', -1, col(2), c.e2, 1, 0, &b, &work), 0);
        EXPECT_EQ(a == b, c.shared) << c.e1 << " " << c.e2;
    }
    // An exponential of base 0 has no value: infeasible, no node.
    const int32_t before = graph->node_count;
    EXPECT_EQ(nl_graph_add_unary(env, pm, graph, NLG_OP_EXPA, '=', -1, col(0), 0.0, 1, 0, &a, &work), 3);
    // a held a valid id from the last power, so this also checks that a failed add overwrites its
    // output.
    EXPECT_EQ(a, -1);
    EXPECT_EQ(graph->node_count, before);
}

// Sums are one node exactly when their children are equal as multisets,
// for short lists and for lists past the in-place comparison.
TEST_F(NlGraphTest, SumsShareByTheMultisetOfTheirChildren) {
    make({0, 0, 0}, {1, 1, 1});
    make_graph();
    std::vector<int32_t> long_a, long_b, long_c;
    for (int32_t k = 0; k < 40; k++) {
        long_a.push_back(col(k % 3));
        long_b.push_back(col((k * 7) % 3));  // the same counts, another order
    }
    long_c = long_a;
    // The last entry, k = 39, is column 0 and becomes column 1. The counts go from 14, 13, 13 to
    // 13, 14, 13: the same length and the same set of columns, so only the multiplicities tell the
    // two sums apart.
    long_c.back() = col(long_c.back() == col(0) ? 1 : 0);
    struct Case {
        std::vector<int32_t> first, second;
        bool shared;
    } cases[] = {
        {{col(0), col(1), col(0)}, {col(0), col(0), col(1)}, true},
        {{col(0), col(0), col(1)}, {col(0), col(1), col(1)}, false},
        {{col(2), col(0), col(1)}, {col(1), col(2), col(0)}, true},
        {{col(0), col(1)}, {col(0), col(1), col(1)}, false},
        {long_a, long_b, true},
        {long_a, long_c, false},
    };
    // The cases share one graph, so each lookup also has to pass over the sums left by earlier
    // cases.
    for (const Case &c : cases) {
        int32_t a = -1, b = -1;
        ASSERT_EQ(nl_graph_add_nary(env, graph, NLG_OP_PLUS, '=', -1, c.first.data(),
                                    int32_t(c.first.size()), &a, &work),
                  0);
        ASSERT_EQ(nl_graph_add_nary(env, graph, NLG_OP_PLUS, '=', -1, c.second.data(),
                                    int32_t(c.second.size()), &b, &work),
                  0);
        EXPECT_EQ(a == b, c.shared) << c.first.size() << " children";
    }
    // The scratch array must be all zero again once the adds return, over the node slots and the
    // column slots behind them. An entry left behind would be carried into the next use of the
    // array.
    for (int32_t k = 0; k < graph->node_capacity + graph->column_count; k++)
        ASSERT_EQ(graph->scratch[k], 0) << k;
}

// Past the first sizes of the tables, of the node storage and of a list
// block, equal nodes are still found and the parent list of a node shared
// by thousands stays consistent with its parents' child slots.
TEST_F(NlGraphTest, SharingHoldsAsTablesAndListsGrow) {
    make({0, 0}, {1, 1});
    make_graph();
    int32_t s = -1;
    ASSERT_EQ(nl_graph_add_unary(env, pm, graph, NLG_OP_SIN, '=', -1, col(0), 0, 0, 0, &s, &work), 0);
    constexpr int32_t n = 3000;
    std::vector<int32_t> ids(n);
    // The first round creates the powers s^2 to s^3001, the second asks for the same ones again.
    // Each must come back with its old id, although the storage has grown since the early ones
    // were added.
    for (int32_t round = 0; round < 2; round++) {
        for (int32_t i = 0; i < n; i++) {
            int32_t id = -1;
            ASSERT_EQ(nl_graph_add_unary(env, pm, graph, NLG_OP_POW, '=', -1, s, 2.0 + i, 1, 0, &id,
                                         &work),
                      0);
            if (round == 0) ids[i] = id;
            else ASSERT_EQ(id, ids[i]) << i;
        }
    }
    EXPECT_EQ(graph->node_count, n + 1);
    const NLGraphNode *shared = graph->nodes[s];
    // The second round found existing nodes, so it must not have entered any parent twice.
    ASSERT_EQ(shared->parent_count, n);
    // The links run both ways: entry k of the parent list names a parent and the slot in it that
    // holds s, and that slot's child_slot must lead back to k. Growing a list must keep both sides
    // in step.
    for (int32_t k = 0; k < shared->parent_count; k++) {
        const NLGraphNode *p = graph->nodes[shared->parents[k]];
        EXPECT_EQ(p->children[shared->parent_slot[k]], s);
        EXPECT_EQ(p->child_slot[shared->parent_slot[k]], k);
    }
}

TEST_F(NlGraphTest, ReferenceRuleKeepsOneEqualityAndMakesLinks) {
    make({0, 0, 0, 0, 0}, {9, 9, 9, 9, 9});
    make_graph();
    int32_t id = -1;
    // The node starts as y3 = exp(x0), with column 3 as its reference.
    ASSERT_EQ(nl_graph_add_unary(env, pm, graph, NLG_OP_EXP, '=', 3, col(0), 0, 0, 0, &id, &work), 0);
    NLGraphNode *n = graph->nodes[id];
    // Column 1 takes over the equality because it is smaller than 3. The displaced column is not
    // lost: y1 = y3 is recorded as a link.
    ASSERT_EQ(nl_node_add_ref(env, graph, n, 1, '='), 0);
    ASSERT_EQ(n->ref_count, 1);
    EXPECT_EQ(n->ref_columns[0], 1);  // the smallest column stays
    ASSERT_EQ(graph->link_count, 1);
    EXPECT_EQ(graph->link_first[0], 1);
    EXPECT_EQ(graph->link_second[0], 3);
    EXPECT_EQ(graph->link_sense[0], '=');
    // A reference of the column to its own node adds nothing; an inequality
    // becomes a link.
    ASSERT_EQ(nl_node_add_ref(env, graph, n, 1, '='), 0);
    ASSERT_EQ(nl_node_add_ref(env, graph, n, 4, '<'), 0);
    ASSERT_EQ(graph->link_count, 2);
    // The node already equals y1, so y4 <= node is the same as y4 <= y1 and needs no second
    // reference.
    EXPECT_EQ(graph->link_first[1], 4);
    EXPECT_EQ(graph->link_second[1], 1);
    EXPECT_EQ(graph->link_sense[1], '<');

    // The links become rows y1 - y3 = 0 and y4 - y1 <= 0.
    pm->nl.graph = graph;
    // The model owns the graph from here on; clearing the member keeps TearDown from freeing it as
    // well.
    graph = nullptr;
    ASSERT_EQ(nl_graph_flush_links(env, pm, &work), 0);
    ASSERT_EQ(pm->num_rows, 2);
    // The first column of a link gets coefficient 1 and the second -1. The pairs are listed by
    // column, which is why row 1 shows column 1 with -1 ahead of column 4.
    EXPECT_EQ(row(0), (std::vector<std::pair<int32_t, double>>{{1, 1.0}, {3, -1.0}}));
    EXPECT_EQ(pm->row_sense[0], '=');
    EXPECT_EQ(row(1), (std::vector<std::pair<int32_t, double>>{{1, -1.0}, {4, 1.0}}));
    EXPECT_EQ(pm->row_sense[1], '<');
    // Flushed links must leave the list, or another flush would add the same rows again.
    EXPECT_EQ(pm->nl.graph->link_count, 0);
}

TEST_F(NlGraphTest, WriteBackNamesSharedSubexpressionsByTheirColumn) {
    // y = exp(sin(x)) + 1 and z = sin(x): columns x 0, y 1, z 2.
    make({-1, -INF, -INF}, {1, INF, INF});
    expr(1, '=', {NL_OP_PLUS, NL_OP_EXP, NL_OP_SIN, NL_OP_VARIABLE, NL_OP_CONSTANT},
         {0, 0, 0, 0, 1}, {-1, 0, 1, 2, 0});
    expr(2, '=', {NL_OP_SIN, NL_OP_VARIABLE}, {0, 0}, {-1, 0});
    ASSERT_EQ(build(), 0);
    ASSERT_NE(pm->nl.graph, nullptr);
    // Both items became nodes, so the list stays empty until the write-back fills it.
    EXPECT_EQ(pm->nl.num_funcs, 0);
    EXPECT_EQ(pm->nl.graph->node_count, 3);  // sin, exp, + 1
    ASSERT_EQ(nl_graph_to_funcs(env, pm, &work), 0);
    EXPECT_EQ(pm->nl.graph, nullptr);
    ASSERT_EQ(pm->nl.num_funcs, 2);
    const NLFuncConstr *fy = item_of(1), *fz = item_of(2);
    ASSERT_NE(fy, nullptr);
    ASSERT_NE(fz, nullptr);
    EXPECT_EQ(opcodes(fy),
              (std::vector<int32_t>{NL_OP_PLUS, NL_OP_CONSTANT, NL_OP_EXP, NL_OP_VARIABLE}));
    int32_t n = 0, *op = nullptr, *parent = nullptr;
    double *data = nullptr;
    nl_expr_get_arrays(nlfunc_expr(fy), &n, &op, &data, &parent);
    EXPECT_EQ(data[1], 1.0);
    EXPECT_EQ(data[3], 2.0);  // z stands for sin(x)
    // The constant and the exponential hang under the sum at index 0, and the variable under the
    // exponential at index 2.
    EXPECT_EQ(std::vector<int32_t>(parent, parent + n), (std::vector<int32_t>{-1, 0, 0, 2}));
    EXPECT_EQ(opcodes(fz), (std::vector<int32_t>{NL_OP_SIN, NL_OP_VARIABLE}));
    EXPECT_EQ(pm->nl.reform_count, 3);
    EXPECT_EQ(pm->nl.has_expr_func, 1);
}

TEST_F(NlGraphTest, BuildKeepsItemsWithoutANodeForm) {
    // z = x1 * x2 beside POLY y = x3^2 - 2 x3 + 2, TANH and SIGNPOW items:
    // columns x1 0, x2 1, x3 2, y 3, z 4, t 5, s 6.
    make({0, 0, -5, -INF, -INF, -INF, -INF}, {2, 2, 5, INF, INF, INF, INF});
    // Only an expression item makes the build create a graph, so this product is what brings the
    // plain EXP item below into the graph too.
    expr(4, '=', {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE}, {0, 0, 1}, {-1, 0, 0});
    func(GENCONSTR_POLY, '=', 3, 2, 0.0, {1.0, -2.0, 2.0});
    func(GENCONSTR_TANH, '=', 5, 2);
    func(GENCONSTR_SIGNPOW, '=', 6, 2, 2.0);
    func(GENCONSTR_EXP, '<', 5, 0);
    ASSERT_EQ(build(), 0);
    // Three of the five items have no node form and keep their order; the product and the
    // exponential are now nodes.
    ASSERT_EQ(pm->nl.num_funcs, 3);
    EXPECT_EQ(nlfunc_type(pm->nl.funcs[0]), GENCONSTR_POLY);
    EXPECT_EQ(nlfunc_type(pm->nl.funcs[1]), GENCONSTR_TANH);
    EXPECT_EQ(nlfunc_type(pm->nl.funcs[2]), GENCONSTR_SIGNPOW);
    ASSERT_EQ(nl_presolve_passes(env, pm, &work), 0);
    ASSERT_EQ(nl_graph_to_funcs(env, pm, &work), 0);
    // The write-back appends after the kept items.
    ASSERT_EQ(pm->nl.num_funcs, 5);
    EXPECT_EQ(nlfunc_type(pm->nl.funcs[0]), GENCONSTR_POLY);
    const NLFuncConstr *fz = item_of(4);
    ASSERT_NE(fz, nullptr);
    EXPECT_EQ(nlfunc_type(fz), GENCONSTR_NL);
    // The position of the exponential after the write-back is left open, so it is searched for. It
    // must come back as a plain EXP item with its sense and argument, not as a general expression.
    int32_t exp_items = 0;
    for (int32_t i = 0; i < pm->nl.num_funcs; i++)
        if (nlfunc_type(pm->nl.funcs[i]) == GENCONSTR_EXP) {
            exp_items++;
            EXPECT_EQ(nlfunc_sense(pm->nl.funcs[i]), '<');
            EXPECT_EQ(nlfunc_argvar(pm->nl.funcs[i]), 0);
        }
    EXPECT_EQ(exp_items, 1);
}

// A power of a constant base of 0 or less with a column exponent has real
// values at some exponents, but no exponential node: its item stays in the
// list beside the graph, with the expression flag, and the model is not
// declared infeasible.  A positive base makes the node.
TEST_F(NlGraphTest, PowerOfANonpositiveBaseStaysInTheList) {
    struct Case {
        const char *name;
        double base;
        bool graph;
    };
    const Case cases[] = {{"base -2", -2.0, false}, {"base 0", 0.0, false}, {"base 2", 2.0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (pm != nullptr) presolve_model_free(env, &pm);
        ASSERT_NO_FATAL_FAILURE(make({0, -INF, -INF}, {3, INF, INF}));
        // y = base^x and z = exp(x) + 1.
        expr(1, '=', {NL_OP_POW, NL_OP_CONSTANT, NL_OP_VARIABLE}, {-1, c.base, 0}, {-1, 0, 0});
        // This item always has a node form, so the graph exists even when the power is left out of
        // it.
        expr(2, '=', {NL_OP_PLUS, NL_OP_EXP, NL_OP_VARIABLE, NL_OP_CONSTANT}, {-1, -1, 0, 1},
             {-1, 0, 1, 0});
        ASSERT_EQ(build(), 0);
        ASSERT_NE(pm->nl.graph, nullptr);
        ASSERT_EQ(pm->nl.num_funcs, c.graph ? 0 : 1);
        EXPECT_EQ(pm->nl.has_expr_func, c.graph ? 0 : 1);
        if (!c.graph) {
            EXPECT_EQ(nlfunc_resvar(pm->nl.funcs[0]), 1);
        }
        ASSERT_EQ(nl_presolve_passes(env, pm, &work), 0);
        ASSERT_EQ(nl_graph_to_funcs(env, pm, &work), 0);
        // Kept in the list or written back from the graph, the power ends up beside z either way.
        ASSERT_EQ(pm->nl.num_funcs, 2);
    }
}

TEST_F(NlGraphTest, BuildWithoutExpressionsMakesNoGraph) {
    make({0, -INF}, {1, INF});
    func(GENCONSTR_EXP, '=', 1, 0);
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(pm->nl.graph, nullptr);
    EXPECT_EQ(pm->nl.num_funcs, 1);
}

TEST_F(NlGraphTest, VariablePowerIsRefusedAndTheListStays) {
    make({1, 1, -INF}, {2, 2, INF});
    expr(2, '=', {NL_OP_POW, NL_OP_VARIABLE, NL_OP_VARIABLE}, {0, 0, 1}, {-1, 0, 0});
    // Unlike a power with a nonpositive constant base, which is just left in the list, a power
    // with a column in both places makes the whole build fail. The model must then be as before:
    // no graph, and the item still in place.
    EXPECT_EQ(build(), 10024);
    EXPECT_EQ(pm->nl.graph, nullptr);
    EXPECT_EQ(pm->nl.num_funcs, 1);
}

TEST_F(NlGraphTest, PropagationBoundsAProduct) {
    make({1, 1, -INF}, {2, 2, INF});
    expr(2, '=', {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE}, {0, 0, 1}, {-1, 0, 0});
    ASSERT_EQ(build(), 0);
    ASSERT_EQ(nl_graph_propagate(env, pm, &work), 0);
    EXPECT_NEAR(pm->col_lb[2], 1.0, 1e-12);
    EXPECT_NEAR(pm->col_ub[2], 4.0, 1e-12);
    // The computed bounds may be off by rounding, but only outwards. An upper bound just below 4
    // would cut off x1 = x2 = 2.
    EXPECT_LE(pm->col_lb[2], 1.0);
    EXPECT_GE(pm->col_ub[2], 4.0);
}

TEST_F(NlGraphTest, PropagationOfASumTightensItsTerms) {
    // y = x1 + x2 with y in [0, 1], x1 in [0, 10], x2 in [0.5, 10].
    make({0, 0.5, 0}, {10, 10, 1});
    expr(2, '=', {NL_OP_PLUS, NL_OP_VARIABLE, NL_OP_VARIABLE}, {0, 0, 1}, {-1, 0, 0});
    ASSERT_EQ(build(), 0);
    ASSERT_EQ(nl_graph_propagate(env, pm, &work), 0);
    // The lower bounds 0 + 0.5 give y >= 0.5. In the other direction y <= 1 leaves x1 at most 1 -
    // 0.5 = 0.5 and x2 at most 1 - 0 = 1.
    EXPECT_NEAR(pm->col_lb[2], 0.5, 1e-12);
    EXPECT_NEAR(pm->col_ub[0], 0.5, 1e-12);
    EXPECT_NEAR(pm->col_ub[1], 1.0, 1e-12);
}

TEST_F(NlGraphTest, ColumnTighteningRoundsIntegralColumnsAndIgnoresTinyMoves) {
    make({0, 0}, {10, 10});
    // Column types exist in the presolve of a MIP.
    pm->col_type = env_calloc_n<char>(env, pm->col_capacity);
    ASSERT_NE(pm->col_type, nullptr);
    for (int32_t j = 0; j < pm->col_capacity; j++) pm->col_type[j] = 'C';
    pm->col_type[0] = 'I';
    // Column 0 is integral: 2.99999 is close enough to 3 to round up, while 2.9 drops to 2. Column
    // 1 is continuous: a move of 1e-8 is not worth taking, a move to 7.5 is.
    struct Case {
        int32_t j;
        double u;
        double ub;
    } cases[] = {{0, 2.99999, 3.0}, {0, 2.9, 2.0}, {1, 10.0 - 1e-8, 10.0}, {1, 7.5, 7.5}};
    for (const Case &c : cases) {
        pm->col_ub[c.j] = 10;
        double lo = 0, hi = c.u;
        ASSERT_EQ(nl_graph_tighten_column(env, pm, c.j, '=', &lo, &hi, &work), 0);
        EXPECT_EQ(pm->col_ub[c.j], c.ub) << c.u;
    }
    // The last case left column 1 with an upper bound of 7.5, so a lower bound of 11 cannot be
    // met. The column is recorded as the cause.
    double lo = 11, hi = 12;
    EXPECT_EQ(nl_graph_tighten_column(env, pm, 1, '=', &lo, &hi, &work), 3);
    EXPECT_EQ(pm->infeas.col, 1);
}

TEST_F(NlGraphTest, FixingsFoldZeroProductsAndRefuseAQuotientByZero) {
    // y = 0 * x * w: columns x 0, w 1, y 2.
    make({-5, -5, -INF}, {5, 5, INF});
    expr(2, '=', {NL_OP_MULTIPLY, NL_OP_CONSTANT, NL_OP_VARIABLE, NL_OP_VARIABLE}, {0, 0, 0, 1},
         {-1, 0, 0, 0});
    expr(1, '<', {NL_OP_SIN, NL_OP_VARIABLE}, {0, 0}, {-1, 0});
    ASSERT_EQ(build(), 0);
    ASSERT_EQ(nl_presolve_passes(env, pm, &work), 0);
    // x and w both range over [-5, 5], so y is fixed by the zero factor alone.
    EXPECT_EQ(pm->col_lb[2], 0.0);
    EXPECT_EQ(pm->col_ub[2], 0.0);
    ASSERT_EQ(nl_graph_to_funcs(env, pm, &work), 0);
    EXPECT_EQ(pm->nl.num_funcs, 1);  // only w <= sin(x)
    EXPECT_EQ(item_of(2), nullptr);
}

TEST_F(NlGraphTest, QuotientByAFixedZeroIsInfeasible) {
    // The denominator is fixed through its bounds, not written as a constant. The build therefore
    // succeeds and the passes find the conflict.
    make({1, 0, -INF}, {2, 0, INF});
    expr(2, '=', {NL_OP_DIVIDE, NL_OP_VARIABLE, NL_OP_VARIABLE}, {0, 0, 1}, {-1, 0, 0});
    ASSERT_EQ(build(), 0);
    EXPECT_EQ(nl_presolve_passes(env, pm, &work), 3);
}

TEST_F(NlGraphTest, FixedNodeGivesItsReferenceColumnsTheirBounds) {
    // y <sense> r for a function fixed at r = 4.
    struct Case {
        // Bounds that miss r = 4 by 1e-7 still count as met, those that miss it by 1 do not. An
        // equality then moves both bounds to 4. An inequality closes the gap at the column's own
        // bound: y <= 4 with lower bound 4.0000001 fixes y at 4.0000001, so the bounds never
        // cross.
        char sense;
        double lb, ub;
        int status;
        double new_lb, new_ub;
    } cases[] = {
        {'=', 0, 10, 0, 4, 4},        {'=', 0, 3.9999999, 0, 4, 4}, {'=', 0, 3, 3, 0, 3},
        {'<', 0, 10, 0, 0, 4},        {'<', 5, 10, 3, 5, 10},       {'<', 4.0000001, 10, 0, 4.0000001, 4.0000001},
        {'<', -3, 2, 0, -3, 2},       {'>', 0, 10, 0, 4, 10},       {'>', 0, 3, 3, 0, 3},
        {'>', 5, 10, 0, 5, 10},       {'>', 0, 3.9999999, 0, 3.9999999, 3.9999999},
    };
    make({0}, {10});
    for (const Case &c : cases) {
        pm->col_lb[0] = c.lb;
        pm->col_ub[0] = c.ub;
        EXPECT_EQ(nl_graph_bound_ref_column(env, pm, 0, c.sense, 4.0), c.status)
            << c.sense << " [" << c.lb << ", " << c.ub << "]";
        // After an infeasible result the bounds are not compared, so the last two numbers of those
        // cases are not used.
        if (c.status != 0) continue;
        EXPECT_EQ(pm->col_lb[0], c.new_lb) << c.sense << " [" << c.lb << ", " << c.ub << "]";
        EXPECT_EQ(pm->col_ub[0], c.new_ub) << c.sense << " [" << c.lb << ", " << c.ub << "]";
    }
}

TEST_F(NlGraphTest, FixedSineBoundsItsInequalityColumns) {
    // y1 <= sin(x), y2 >= sin(x) with x fixed at 0.5.
    make({0.5, -INF, -INF}, {0.5, INF, INF});
    expr(1, '<', {NL_OP_SIN, NL_OP_VARIABLE}, {0, 0}, {-1, 0});
    expr(2, '>', {NL_OP_SIN, NL_OP_VARIABLE}, {0, 0}, {-1, 0});
    ASSERT_EQ(build(), 0);
    ASSERT_EQ(nl_presolve_passes(env, pm, &work), 0);
    // Each inequality bounds its column on one side only; the other side must stay open.
    EXPECT_EQ(pm->col_lb[1], -INF);
    EXPECT_DOUBLE_EQ(pm->col_ub[1], std::sin(0.5));
    EXPECT_DOUBLE_EQ(pm->col_lb[2], std::sin(0.5));
    EXPECT_EQ(pm->col_ub[2], INF);
}

TEST_F(NlGraphTest, TinyExponentialBaseFixesOnlyForPositiveArguments) {
    // y = (1e-11)^x beside an expression, which makes the graph.
    struct Case {
        // With x = -1 the value is 1e11 and with x = 0 it is 1, so y cannot be fixed while the
        // interval reaches 0. From x = 1 on it is at most 1e-11 and is taken as 0.
        double xlb, xub;
        bool fixed;
    } cases[] = {{-1, 1, false}, {0, 1, false}, {1, 2, true}};
    for (const Case &c : cases) {
        make({c.xlb, -INF, -INF}, {c.xub, INF, INF});
        func(GENCONSTR_EXPA, '=', 1, 0, 1e-11);
        expr(2, '=', {NL_OP_COS, NL_OP_VARIABLE}, {0, 0}, {-1, 0});
        ASSERT_EQ(build(), 0);
        ASSERT_EQ(nl_presolve_passes(env, pm, &work), 0);
        EXPECT_EQ(pm->col_ub[1] == 0.0 && pm->col_lb[1] == 0.0, c.fixed) << c.xlb;
        // The next round's make() builds a new model, so the old one is released first.
        presolve_model_free(env, &pm);
    }
}

TEST_F(NlGraphTest, CompactionNeedsTenThousandNodesHalfDead) {
    make({0}, {1});
    struct Case {
        // Both conditions are tested at their edge: 9999 nodes are too few even with 9998 dead,
        // and among 10000 nodes 5000 dead are enough but 4999 are not.
        int32_t nodes, dead;
        bool compacted;
    } cases[] = {{9999, 9998, false}, {10000, 5000, true}, {10000, 4999, false}};
    for (const Case &c : cases) {
        ASSERT_EQ(nl_graph_create(env, &graph, 16, 16, pm->num_cols), 0);
        int32_t id = -1;
        // Without tables nothing is merged: a chain sin(sin(...(x))).
        int32_t child = col(0);
        for (int32_t i = 0; i < c.nodes; i++) {
            ASSERT_EQ(nl_graph_add_unary(env, pm, graph, NLG_OP_SIN, '=', -1, child, 0, 0, 0, &id, &work), 0);
            child = id;
        }
        nl_graph_order_all(graph);
        // The first nodes of the chain are dead and have left the order.
        for (int32_t i = 0; i < c.dead; i++) {
            graph->nodes[i]->dead = NLG_SWEPT;
            graph->nodes[i]->parent_count = 0;
        }
        // The first living node still points at a dead one. It is given the column as its child,
        // so that no living node refers to a dropped one.
        graph->nodes[c.dead]->children[0] = col(0);
        // The nodes were marked by hand, so the dead count and the order must be brought in line
        // by hand too.
        graph->dead_count = c.dead;
        for (int32_t i = c.dead; i < c.nodes; i++) graph->order[i - c.dead] = i;
        graph->order_count = c.nodes - c.dead;
        ASSERT_EQ(nl_graph_compact(env, graph, &work), 0);
        EXPECT_EQ(graph->node_count, c.compacted ? c.nodes - c.dead : c.nodes);
        if (c.compacted) {
            EXPECT_EQ(graph->dead_count, 0);
            // Compaction renumbers the survivors, so ids, order and child references must all have
            // moved together. The chain is intact if each node's child is the one before it in the
            // order; the first has the column as child and is skipped.
            for (int32_t i = 0; i < graph->order_count; i++) {
                const NLGraphNode *n = graph->nodes[graph->order[i]];
                EXPECT_EQ(n->id, graph->order[i]);
                if (i > 0) {
                    EXPECT_EQ(n->children[0], graph->order[i - 1]);
                }
            }
        }
        nl_graph_free(env, &graph);
    }
}

TEST_F(NlGraphTest, DuplicateUnivariateConstraintsMerge) {
    // Columns x 0, y1 1, y2 2.
    struct Case {
        // An equality absorbs the other constraint and leaves a row between the two result
        // columns. Opposite inequalities on the same column become one equality without a row. Two
        // inequalities of the same sense on different columns do not imply each other, so both
        // stay. Parameters match within a tolerance: 2.5 and 2.5000000001 merge, 2.5 and 2.6 do
        // not.
        int32_t type;
        char s1;
        int32_t y1;
        double a1;
        char s2;
        int32_t y2;
        double a2;
        int32_t kept;
        char sense;    // of the first kept item
        int32_t resvar;
        int32_t rows;
    } cases[] = {
        {GENCONSTR_EXP, '=', 1, 0, '=', 2, 0, 1, '=', 1, 1},
        {GENCONSTR_EXP, '<', 1, 0, '>', 1, 0, 1, '=', 1, 0},
        {GENCONSTR_LOG, '<', 1, 0, '=', 2, 0, 1, '=', 2, 1},
        {GENCONSTR_SIN, '<', 1, 0, '<', 2, 0, 2, '<', 1, 0},
        {GENCONSTR_POW, '=', 1, 2.5, '=', 2, 2.5000000001, 1, '=', 1, 1},
        {GENCONSTR_POW, '=', 1, 2.5, '=', 2, 2.6, 2, '=', 1, 0},
    };
    for (const Case &c : cases) {
        make({1, -INF, -INF}, {2, INF, INF});
        func(c.type, c.s1, c.y1, 0, c.a1);
        func(c.type, c.s2, c.y2, 0, c.a2);
        ASSERT_EQ(presolve_set_nlfuncs(env, pm, int32_t(items.size()), items.data()), 0);
        // The items are released before the merge, which then works on the model's list alone. f
        // is only a copy of the pointer, so the vector has to be cleared as well.
        for (NLFuncConstr *f : items) nlfunc_free(env, &f);
        items.clear();
        ASSERT_EQ(nl_merge_duplicate_funcs(env, pm, &work), 0);
        ASSERT_EQ(pm->nl.num_funcs, c.kept) << c.type << c.s1 << c.s2;
        EXPECT_EQ(nlfunc_sense(pm->nl.funcs[0]), c.sense) << c.type << c.s1 << c.s2;
        EXPECT_EQ(nlfunc_resvar(pm->nl.funcs[0]), c.resvar) << c.type << c.s1 << c.s2;
        ASSERT_EQ(pm->num_rows, c.rows);
        // An absorbed constraint counts as removed even when a row takes its place.
        EXPECT_EQ(pm->counts.nl_removed, 2 - c.kept);
        presolve_model_free(env, &pm);
    }
}

TEST_F(NlGraphTest, MergedLinksReadAsRows) {
    make({1, -INF, -INF}, {2, INF, INF});
    func(GENCONSTR_LOG, '<', 1, 0);
    func(GENCONSTR_LOG, '=', 2, 0);
    ASSERT_EQ(presolve_set_nlfuncs(env, pm, int32_t(items.size()), items.data()), 0);
    for (NLFuncConstr *f : items) nlfunc_free(env, &f);
    items.clear();
    ASSERT_EQ(nl_merge_duplicate_funcs(env, pm, &work), 0);
    // y1 - y2 <= 0.
    ASSERT_EQ(pm->num_rows, 1);
    EXPECT_EQ(row(0), (std::vector<std::pair<int32_t, double>>{{1, 1.0}, {2, -1.0}}));
    EXPECT_EQ(pm->row_sense[0], '<');
    // Column 2 is still the result of the kept logarithm, so it must stay marked as nonlinear
    // after the merge.
    EXPECT_TRUE(pm->col_flags[2] & COLFLAG_NL);
}

}  // namespace
