// Branching at a node that is not fractional: the column chosen from an
// unbounded ray or from the unfixed integer columns with its branching
// value, and the node that has nothing left to branch on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "branch_fixture.h"
#include "mip/branching/branching.h"
#include "mip/branching/pseudocost.h"

namespace {

class BranchNode : public BranchFixture {};

// The branching value of a general integer column keeps both children
// x <= v and x >= v + 1 within the bounds.
TEST_F(BranchNode, GeneralIntegerValues) {
    struct Case {
        double lb, ub, v;
    };
    const std::vector<Case> cases = {
        {-1e30, 5, -1e4}, {-1e30, -2e4, -4e4}, {3, 1e30, 9999},  {2e4, 1e30, 4e4},
        {-1e30, 1e30, 0}, {2, 7, 4},           {-7, -2, -5},     {0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.lb) + " " + std::to_string(c.ub));
        const double v = branch_general_value(c.lb, c.ub);
        EXPECT_EQ(v, c.v);
        EXPECT_GE(v, c.lb);
        EXPECT_LE(v + 1, c.ub);
    }
}

// Rule by rule over the unfixed columns: a binary beats any general
// integer, a later binary needs a strictly better propagation score, a
// general integer column of smaller width replaces a wider one, and
// continuous columns are only counted.
TEST_F(BranchNode, UnfixedColumnChoice) {
    struct Case {
        const char *what;
        std::string types;
        std::vector<double> lb, ub;
        int32_t chosen;
        double value;
        int32_t continuous;
    };
    const std::vector<Case> cases = {
        {"binary first", "IBC", {0, 0, 0}, {9, 1, 4}, 1, 0.0, 1},
        {"first binary on equal scores", "BB", {0, 0}, {1, 1}, 0, 0.0, 0},
        {"smaller width", "II", {0, 0}, {9, 4}, 1, 2.0, 0},
        {"fixed columns skipped", "IBI", {3, 1, 0}, {3, 1, 6}, 2, 3.0, 0},
        {"only continuous", "CC", {0, 0}, {1, 2}, -1, 0.0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build(c.types, c.lb, c.ub, std::vector<double>(c.lb.size(), 0.0)));
        double v = -7.0;
        int32_t continuous = -1;
        const int32_t j = branch_unfixed_column(search(), nullptr, c.lb.data(), c.ub.data(), &v,
                                                &continuous);
        EXPECT_EQ(j, c.chosen);
        if (j >= 0) {
            EXPECT_EQ(v, c.value);
        }
        EXPECT_EQ(continuous, c.continuous);
        restart();
    }
}

// A later binary with observations in both directions scores above the
// unobserved first one.
TEST_F(BranchNode, BinaryWithTheBetterPropagationScore) {
    ASSERT_NO_FATAL_FAILURE(build("BB", {0, 0}, {1, 1}, {0, 0}));
    PseudocostTable *inference = nullptr;
    ASSERT_EQ(pseudocost_table_alloc(model->env, search(), 2, 0, &inference), 0);
    update_pseudocost(inference, 1, -1.0, 3.0);
    update_pseudocost(inference, 1, 1.0, 2.0);
    search()->parts.pseudocosts[PSEUDOCOST_INFERENCE] = inference;
    const double lb[2] = {0, 0}, ub[2] = {1, 1};
    double v = -1;
    int32_t continuous = 0;
    EXPECT_EQ(branch_unfixed_column(search(), nullptr, lb, ub, &v, &continuous), 1);
    search()->parts.pseudocosts[PSEUDOCOST_INFERENCE] = nullptr;
    pseudocost_table_free(model->env, &inference);
}

// An unbounded relaxation: the non-continuous column with the largest
// unbounded part of the ray, branched inside its bounds (a split at 0
// would leave a column in [5, inf) with an empty down child and an up
// child equal to the node).
TEST_F(BranchNode, UnboundedRayColumnAndSoundValue) {
    ASSERT_NO_FATAL_FAILURE(build("CII", {0, 5, -1e30}, {1e30, 1e30, 0}, {0, 0, 0}));
    double ray[3] = {9.0, 1.0, -0.5};
    lp_.x = ray;
    lp_.status = 5;
    const double *lb = model->data->lin.lb, *ub = model->data->lin.ub;
    double v = 0.0;
    // Column 0 is continuous and not column-branched; column 1 has the
    // largest unbounded part.
    EXPECT_EQ(branch_unbounded_column(search(), &lp_, lb, ub, &v), 1);
    EXPECT_EQ(v, 9999.0);
    EXPECT_GE(v, lb[1]);
    ray[1] = 0.0;
    EXPECT_EQ(branch_unbounded_column(search(), &lp_, lb, ub, &v), 2);
    EXPECT_EQ(v, -1e4);
    lp_.status = 2;
    EXPECT_EQ(branch_unbounded_column(search(), &lp_, lb, ub, &v), -1);
}

// Nothing left to branch on: an integral node whose only unfixed columns
// are continuous is cut off without a child; a node whose every column is
// fixed submits its point and is cut off.
TEST_F(BranchNode, NothingLeftToBranchOn) {
    for (const char *types : {"BC", "BI"}) {
        SCOPED_TRACE(types);
        const bool continuous = std::string(types) == "BC";
        ASSERT_NO_FATAL_FAILURE(build(types, {1, 2}, {1, continuous ? 3.0 : 2.0}, {1, 2}));
        rec_.state = NODE_INTEGRAL;
        MipNode *children[2] = {nullptr, nullptr};
        MipNode *handle = &node_;
        ASSERT_EQ(branch_node(&handle, nullptr, nullptr, children, 1, 1e100, nullptr), 0);
        EXPECT_EQ(rec_.state, NODE_CUTOFF);
        EXPECT_EQ(children[0], nullptr);
        EXPECT_EQ(children[1], nullptr);
        restart();
    }
}

// A fractional node branches on the chosen column: two children with the
// branching recorded.
TEST_F(BranchNode, FractionalNodeMakesTwoChildren) {
    ASSERT_NO_FATAL_FAILURE(build("II", {0, 0}, {4, 4}, {1.0, 2.5}));
    lp_.fractional_count = 1;
    lp_.candidates[0] = 1;
    model->env->pv.KEST_PAR_DISJOINT = 0;
    MipNode *node = nullptr;
    ASSERT_EQ(mip_node_create(nullptr, search(), &node), 0);
    if (node == nullptr) GTEST_SKIP() << "node creation is not available in this build";
    MipNodeRecord *rec = node->record;
    rec->lp_data = &lp_;
    rec->lp_objective = rec->lower_bound = rec->estimate = 10.0;
    rec->state = NODE_FRACTIONAL;
    MipNode *children[2] = {nullptr, nullptr};
    MipNode *handle = node;
    ASSERT_EQ(branch_node(&handle, nullptr, nullptr, children, 1, 1e100, nullptr), 0);
    ASSERT_NE(children[0], nullptr);
    ASSERT_NE(children[1], nullptr);
    EXPECT_EQ(children[0]->record->branch_column, 1);
    EXPECT_EQ(children[0]->record->branch_sense, '<');
    EXPECT_EQ(children[1]->record->branch_sense, '>');
    EXPECT_EQ(children[0]->record->branch_value, 2.5);
    // The last child to go takes the node with it.
    rec->lp_data = nullptr;
    for (MipNode *child : children)
        EXPECT_EQ(mip_node_set_lifecycle(model->env, child, nullptr, NODE_LEVEL_DISCARDED), 0);
}

// A postponed node branches from its bounds: on its general integer
// column at the midpoint, or, with only a continuous column unfixed, into
// one held copy.
TEST_F(BranchNode, PostponedNodeBranchesFromItsBounds) {
    for (const char *types : {"IC", "BC"}) {
        SCOPED_TRACE(types);
        const bool integer = types[0] == 'I';
        ASSERT_NO_FATAL_FAILURE(build(types, {0, 0}, {integer ? 9.0 : 0.0, 1}, {0, 0}));
        MipNode *node = nullptr;
        ASSERT_EQ(mip_node_create(nullptr, search(), &node), 0);
        if (node == nullptr) GTEST_SKIP() << "node creation is not available in this build";
        MipNodeRecord *rec = node->record;
        rec->lp_objective = rec->lower_bound = rec->estimate = 3.0;
        rec->state = NODE_POSTPONED;
        MipNode *children[2] = {nullptr, nullptr};
        MipNode *handle = node;
        ASSERT_EQ(branch_node(&handle, nullptr, nullptr, children, 1, 1e100, nullptr), 0);
        ASSERT_NE(children[0], nullptr);
        if (integer) {
            ASSERT_NE(children[1], nullptr);
            for (int dir = 0; dir < 2; dir++) {
                const MipNodeRecord *cr = children[dir]->record;
                EXPECT_EQ(cr->branch_column, 0);
                EXPECT_EQ(cr->branch_value, 4.0);
                EXPECT_EQ(cr->branch_sense, dir == 0 ? '<' : '>');
                EXPECT_EQ(cr->lower_bound, 3.0);
                EXPECT_EQ(cr->heap_key, 3.0);
                EXPECT_EQ(cr->estimate, 3.0);
            }
        } else {
            EXPECT_EQ(children[1], nullptr);
            EXPECT_EQ(children[0]->record->state, NODE_HELD);
        }
        for (MipNode *child : children) {
            if (child == nullptr) continue;
            EXPECT_EQ(mip_node_set_lifecycle(model->env, child, nullptr, NODE_LEVEL_DISCARDED), 0);
        }
        restart();
    }
}

}  // namespace
