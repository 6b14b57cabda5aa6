// Branching at a node that is not fractional: the column chosen from an
// unbounded ray or from the unfixed integer columns with its branching
// value, and the node that has nothing left to branch on.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "branch_fixture.h"
#include "mip/branching/branching.h"
#include "mip/branching/pseudocost.h"
#include "mip/solutions/solution_pool.h"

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
// are continuous is cut off without a child.
TEST_F(BranchNode, IntegralNodeWithOnlyContinuousFreedomIsCutOff) {
    ASSERT_NO_FATAL_FAILURE(build("BC", {1, 2}, {1, 3}, {1, 2}));
    rec_.state = NODE_INTEGRAL;
    MipNode *children[2] = {nullptr, nullptr};
    MipNode *handle = &node_;
    ASSERT_EQ(branch_node(&handle, nullptr, nullptr, children, 1, 1e100, nullptr), 0);
    EXPECT_EQ(rec_.state, NODE_CUTOFF);
    EXPECT_EQ(children[0], nullptr);
    EXPECT_EQ(children[1], nullptr);
}

// A node whose every column is fixed submits that point, which the
// search's pool takes, and is cut off.
TEST_F(BranchNode, FixedNodeSubmitsItsPoint) {
    PresolvedMip mip(env, 3, 2);
    CreatedSearch created(mip);
    ASSERT_EQ(created.rc(), 0);
    MipSearch *s = created.get();
    MipNode *root = s->root.root_node;
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(mip_node_take_bounds(root, nullptr, created.work()), 0);
    // x0 + x1 <= 1, x1 + x2 <= 2 over x0 in [0, 3] and binaries x1, x2:
    // (1, 0, 1) is feasible with objective -1 - 3.
    const double point[3] = {1, 0, 1};
    for (int j = 0; j < 3; j++) root->record->lower[j] = root->record->upper[j] = point[j];
    root->record->state = NODE_POSTPONED;
    MipNode *children[2] = {nullptr, nullptr};
    MipNode *handle = root;
    ASSERT_EQ(branch_node(&handle, nullptr, nullptr, children, 1, 1e100, created.work()), 0);
    EXPECT_EQ(root->record->state, NODE_CUTOFF);
    EXPECT_EQ(children[0], nullptr);
    EXPECT_EQ(children[1], nullptr);
    ASSERT_NE(s->parts.solution_pool, nullptr);
    EXPECT_EQ(solution_pool_best_obj(s->parts.solution_pool), -4.0);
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

// A depth-first branch and bound over small random models whose node
// relaxations are solved as LPs: branching (with the dominance reductions
// on) ends at the optimum that enumeration finds, and the point it ends
// with satisfies the model's rows, bounds and integrality.
TEST_F(BranchNode, TreeSearchReachesTheEnumeratedOptimum) {
    std::mt19937 rng(2027);
    std::uniform_int_distribution<int> coef(-4, 6), cost(-9, 5), pick(0, 99);
    const int n = 6;
    const std::string types = "BBBBII";
    for (int trial = 0; trial < 25; trial++) {
        SCOPED_TRACE(trial);
        std::vector<double> c(n), lb(n, 0.0), ub(n, 1.0);
        ub[4] = ub[5] = 3.0;
        for (int j = 0; j < n; j++) c[j] = cost(rng);
        std::vector<std::vector<double>> rows(3, std::vector<double>(n, 0.0));
        std::vector<double> rhs(3);
        for (int r = 0; r < 3; r++) {
            for (int j = 0; j < n; j++) rows[r][j] = pick(rng) < 70 ? coef(rng) : 0;
            rhs[r] = pick(rng) % 9;
        }
        ASSERT_NO_FATAL_FAILURE(build(types, lb, ub, std::vector<double>(n, 0.0)));
        ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, n, c.data()), 0);
        for (int r = 0; r < 3; r++) {
            std::vector<int> ind;
            std::vector<double> val;
            for (int j = 0; j < n; j++)
                if (rows[r][j] != 0) {
                    ind.push_back(j);
                    val.push_back(rows[r][j]);
                }
            ASSERT_EQ(KSMaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(),
                                   '<', rhs[r], nullptr),
                      0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        auto feasible = [&](const std::vector<double> &x) {
            for (int r = 0; r < 3; r++) {
                double act = 0.0;
                for (int j = 0; j < n; j++) act += rows[r][j] * x[j];
                if (act > rhs[r] + 1e-6) return false;
            }
            for (int j = 0; j < n; j++)
                if (x[j] < lb[j] - 1e-6 || x[j] > ub[j] + 1e-6 ||
                    std::fabs(x[j] - std::round(x[j])) > 1e-6)
                    return false;
            return true;
        };
        auto value = [&](const std::vector<double> &x) {
            double v = 0.0;
            for (int j = 0; j < n; j++) v += c[j] * x[j];
            return v;
        };
        double optimum = 1e100;
        for (int code = 0; code < 16 * 16; code++) {
            std::vector<double> x(n);
            for (int j = 0; j < 4; j++) x[j] = (code >> j) & 1;
            x[4] = (code >> 4) & 3;
            x[5] = (code >> 6) & 3;
            if (feasible(x)) optimum = std::fmin(optimum, value(x));
        }
        KSMmodel *relaxed = nullptr;
        ASSERT_EQ(KSMrelaxmodel(model, &relaxed), 0);
        MipNode *root = nullptr;
        ASSERT_EQ(mip_node_create(nullptr, search(), &root), 0);
        if (root == nullptr) GTEST_SKIP() << "node creation is not available in this build";
        std::vector<MipNode *> open = {root};
        double best = 1e100;
        std::vector<double> best_x;
        int processed = 0;
        while (!open.empty() && processed < 5000) {
            MipNode *node = open.back();
            open.pop_back();
            processed++;
            MipNodeRecord *rec = node->record;
            ASSERT_EQ(mip_node_take_bounds(node, nullptr, nullptr), 0);
            bool prune = false;
            for (int j = 0; j < n; j++)
                if (rec->lower[j] > rec->upper[j] + 1e-9) prune = true;
            double obj = 1e100;
            std::vector<double> x(n, 0.0);
            if (!prune) {
                ASSERT_EQ(KSMsetdblattrarray(relaxed, "LB", 0, n, rec->lower), 0);
                ASSERT_EQ(KSMsetdblattrarray(relaxed, "UB", 0, n, rec->upper), 0);
                ASSERT_EQ(KSMoptimize(relaxed), 0);
                int status = 0;
                ASSERT_EQ(KSMgetintattr(relaxed, "Status", &status), 0);
                if (status != KSM_OPTIMAL) {
                    prune = true;
                } else {
                    ASSERT_EQ(KSMgetdblattr(relaxed, "ObjVal", &obj), 0);
                    ASSERT_EQ(KSMgetdblattrarray(relaxed, "X", 0, n, x.data()), 0);
                    if (obj >= best - 1e-9) prune = true;
                }
            }
            NodeLpData lp;
            int32_t fractional = 0;
            if (!prune) {
                ASSERT_EQ(lp.candidates.reserve(model->env, n), 0);
                for (int j = 0; j < n; j++)
                    if (std::fabs(x[j] - std::round(x[j])) > 1e-6) lp.candidates[fractional++] = j;
                if (fractional == 0) {
                    best = obj;
                    best_x = x;
                    prune = true;
                }
            }
            if (prune) {
                lp.candidates.reset();
                ASSERT_EQ(mip_node_set_lifecycle(model->env, node, nullptr, NODE_LEVEL_DISCARDED),
                          0);
                continue;
            }
            lp.x = x.data();
            lp.fractional_count = fractional;
            lp.sos_candidate_count = lp.bilinear_candidate_count = lp.nlfunc_candidate_count = 0;
            rec->lp_data = &lp;
            rec->lp_objective = obj;
            rec->lower_bound = std::fmax(rec->lower_bound, obj);
            rec->state = NODE_FRACTIONAL;
            MipNode *children[2] = {nullptr, nullptr};
            MipNode *handle = node;
            ASSERT_EQ(branch_node(&handle, nullptr, nullptr, children, 1, 1e100, nullptr), 0);
            rec->lp_data = nullptr;
            lp.candidates.reset();
            lp.cand_block.reset();
            if (children[0] == nullptr && children[1] == nullptr) {
                ASSERT_EQ(mip_node_set_lifecycle(model->env, node, nullptr, NODE_LEVEL_DISCARDED),
                          0);
                continue;
            }
            for (MipNode *child : children)
                if (child != nullptr) open.push_back(child);
        }
        EXPECT_TRUE(open.empty());
        for (MipNode *left : open)
            mip_node_set_lifecycle(model->env, left, nullptr, NODE_LEVEL_DISCARDED);
        KSMfreemodel(relaxed);
        if (optimum >= 1e100) {
            EXPECT_EQ(best, 1e100);
        } else {
            EXPECT_NEAR(best, optimum, 1e-6 * std::fmax(1.0, std::fabs(optimum)));
            ASSERT_EQ(best_x.size(), static_cast<size_t>(n));
            EXPECT_TRUE(feasible(best_x));
            EXPECT_NEAR(value(best_x), optimum, 1e-6 * std::fmax(1.0, std::fabs(optimum)));
        }
        restart();
    }
}

}  // namespace
