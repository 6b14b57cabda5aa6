// Branching at a node that is not fractional: the column chosen from an
// unbounded ray or from the unfixed integer columns with its branching
// value, and the node that has nothing left to branch on.  Branching on
// sets: SOS constraints and branching sets split in two children whose
// union keeps every point the set allows, and the two-row branching; the
// SOS a fractional or a postponed node branches on.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "branch_fixture.h"
#include "mip/branching/branching.h"
#include "mip/branching/pseudocost.h"
#include "mip/solutions/solution_pool.h"
#include "mip_test_models.h"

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

// A postponed node branches from its bounds on its general integer column
// at the midpoint.  (With only continuous columns unfixed it is settled by
// its final LP: FixedIntegersSettledByTheirFinalLp.)
TEST_F(BranchNode, PostponedNodeBranchesFromItsBounds) {
    ASSERT_NO_FATAL_FAILURE(build("IC", {0, 0}, {9.0, 1}, {0, 0}));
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
    for (MipNode *child : children)
        EXPECT_EQ(mip_node_set_lifecycle(model->env, child, nullptr, NODE_LEVEL_DISCARDED), 0);
    restart();
}

// A node whose split would pass infinity (a general integer column far out
// on its unbounded side, from its bounds or along an unbounded ray) is held
// apart as one child, the way far-out domains are: its children x <= 2 lb
// and x >= 2 lb + 1 would carry a bound at or past infinity.
TEST_F(BranchNode, SplitPastInfinityHoldsTheNode) {
    struct Case {
        const char *what;
        double lb, ub;
        double ray;  // 0: a postponed node with a bounded relaxation
    };
    const std::vector<Case> cases = {
        {"far above, from the bounds", 6e29, 1e30, 0.0},
        {"far below, from the bounds", -1e30, -6e29, 0.0},
        {"far above, along the ray", 6e29, 1e30, 1.0},
        {"far below, along the ray", -1e30, -6e29, -1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build("I", {c.lb}, {c.ub}, {c.ray}));
        lp_.status = c.ray != 0.0 ? 5 : 2;
        MipNode *node = nullptr;
        ASSERT_EQ(mip_node_create(nullptr, search(), &node), 0);
        if (node == nullptr) GTEST_SKIP() << "node creation is not available in this build";
        MipNodeRecord *rec = node->record;
        rec->lp_data = &lp_;
        rec->lp_objective = rec->lower_bound = rec->estimate = 3.0;
        rec->state = NODE_POSTPONED;
        MipNode *children[2] = {nullptr, nullptr};
        MipNode *handle = node;
        ASSERT_EQ(branch_node(&handle, nullptr, nullptr, children, 1, 1e100, nullptr), 0)
            << KSMgetmerrormsg(model);
        ASSERT_NE(children[0], nullptr);
        EXPECT_EQ(children[0]->record->state, NODE_HELD);
        EXPECT_EQ(children[1], nullptr);
        rec->lp_data = nullptr;
        for (MipNode *child : children) {
            if (child == nullptr) continue;
            EXPECT_EQ(mip_node_set_lifecycle(model->env, child, nullptr, NODE_LEVEL_DISCARDED), 0);
        }
        restart();
    }
}

// A postponed node (its relaxation unsettled, as when the LP ended optimal
// on the scaled data only) whose integer columns are all fixed is decided
// by the LP over its continuous columns at the node's bounds: an optimum
// is offered as a solution and the node cut off, and an infeasible LP
// cuts it off without one.
// The model: x0 + x1 <= 1, x1 + x2 <= 2, integer x0 in [0, 3], binary x1,
// continuous x2; minimize -x0 - 2 x1 + c2 x2.
TEST_F(BranchNode, FixedIntegersSettledByTheirFinalLp) {
    struct Case {
        const char *name;
        double x0, x1;       // the fixed integer columns
        double lo2, up2, c2; // the node's bounds on x2 and its cost
        int32_t state;       // the node's state after branching
        bool held_child;     // one held child made
        double best;         // the pool's best objective; 1e100: none
    } cases[] = {
        {"optimum at the node's bound", 1, 0, 0.0, 1.5, -3.0, NODE_CUTOFF, false, -5.5},
        {"optimum at a row", 0, 1, 0.0, 3.0, -3.0, NODE_CUTOFF, false, -5.0},
        {"infeasible rows", 1, 1, 0.0, 1.0, -3.0, NODE_CUTOFF, false, 1e100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PresolvedMip mip(env, 3, 2);
        // The user's model and the presolved copy the search works on alike.
        for (int pass = 0; pass < 2; pass++) {
            KSMmodel *m = pass == 0 ? mip.model() : mip.presolved();
            ASSERT_EQ(KSMsetcharattrelement(m, "VType", 2, 'C'), 0);
            ASSERT_EQ(KSMsetdblattrelement(m, "LB", 2, -1e100), 0);
            ASSERT_EQ(KSMsetdblattrelement(m, "UB", 2, 1e100), 0);
            ASSERT_EQ(KSMsetdblattrelement(m, "Obj", 2, c.c2), 0);
            ASSERT_EQ(KSMupdatemodel(m), 0);
            if (pass == 0) mip.refresh();
        }
        // Without dual reductions x2 is not typed integer by the search.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(mip.model()), "DualReductions", 0), 0);
        CreatedSearch created(mip);
        ASSERT_EQ(created.rc(), 0);
        MipSearch *s = created.get();
        MipNode *root = s->root.root_node;
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(mip_node_take_bounds(root, nullptr, created.work()), 0);
        ASSERT_EQ(s->header.model->data->lin.vtype[2], 'C');
        MipNodeRecord *rec = root->record;
        rec->lower[0] = rec->upper[0] = c.x0;
        rec->lower[1] = rec->upper[1] = c.x1;
        rec->lower[2] = c.lo2;
        rec->upper[2] = c.up2;
        rec->state = NODE_POSTPONED;
        MipNode *children[2] = {nullptr, nullptr};
        MipNode *handle = root;
        ASSERT_EQ(branch_node(&handle, nullptr, nullptr, children, 1, 1e100, created.work()), 0);
        EXPECT_EQ(rec->state, c.state);
        EXPECT_EQ(children[0] != nullptr, c.held_child);
        EXPECT_EQ(children[1], nullptr);
        if (children[0] != nullptr) {
            EXPECT_EQ(children[0]->record->state, NODE_HELD);
        }
        ASSERT_NE(s->parts.solution_pool, nullptr);
        EXPECT_NEAR(solution_pool_best_obj(s->parts.solution_pool), c.best, 1e-9);
        for (MipNode *child : children) {
            if (child == nullptr) continue;
            EXPECT_EQ(mip_node_set_lifecycle(env, child, nullptr, NODE_LEVEL_DISCARDED), 0);
        }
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

// The children of a set branching, made on a root node of the search
// with the parent's bounds lb/ub and, for a fractional node, the point x.
class BranchSets : public BranchFixture {
  protected:
    // A model of the given columns with one SOS over members (in weight
    // order) of the type; x empty for a node without a point.
    void build_sos(const std::string &types, const std::vector<double> &lb,
                   const std::vector<double> &ub, const std::vector<double> &x, int type,
                   const std::vector<int> &members) {
        ASSERT_NO_FATAL_FAILURE(build(types, lb, ub, x.empty() ? lb : x));
        std::vector<double> w;
        for (size_t k = 0; k < members.size(); k++) w.push_back(static_cast<double>(k + 1));
        const int beg = 0;
        ASSERT_EQ(KSMaddsos(model, 1, static_cast<int>(members.size()), &type, &beg,
                            members.data(), w.data()),
                  0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        lb_ = lb;
        ub_ = ub;
        with_point_ = !x.empty();
    }
    // The root node in the given state, its own bounds the parent's.
    void make_root(int32_t state) {
        ASSERT_EQ(mip_node_create(nullptr, search(), &root_), 0);
        ASSERT_NE(root_, nullptr);
        MipNodeRecord *rec = root_->record;
        rec->lp_data = &lp_;
        rec->lp_objective = rec->lower_bound = 10.0;
        rec->estimate = 12.0;
        rec->progress_score = 3;
        rec->state = state;
        rec->lower = lb_.data();
        rec->upper = ub_.data();
        if (!with_point_) lp_.x = nullptr;
    }
    // The bounds of the child in slot k: the parent's with its changes.
    void child_bounds(int k, std::vector<double> *lo, std::vector<double> *hi) {
        *lo = lb_;
        *hi = ub_;
        ASSERT_NE(children_[k], nullptr);
        mip_node_apply_branch_bounds(children_[k], lo->data(), hi->data(), nullptr);
    }
    void release() {
        if (root_ == nullptr) return;
        root_->record->lp_data = nullptr;
        root_->record->lower = root_->record->upper = nullptr;
        bool any = false;
        for (MipNode *&child : children_) {
            if (child == nullptr) continue;
            any = true;
            EXPECT_EQ(mip_node_set_lifecycle(model->env, child, nullptr, NODE_LEVEL_DISCARDED), 0);
            child = nullptr;
        }
        if (!any) {
            EXPECT_EQ(mip_node_set_lifecycle(model->env, root_, nullptr, NODE_LEVEL_DISCARDED),
                      0);
        }
        root_ = nullptr;
    }
    void TearDown() override {
        release();
        BranchFixture::TearDown();
    }
    void next_case() {
        release();
        restart();
    }

    std::vector<double> lb_, ub_;
    bool with_point_ = false;
    MipNode *root_ = nullptr;
    MipNode *children_[2] = {nullptr, nullptr};
};

// Whether the SOS (members in order, type) holds at x within 1e-9.
bool sos_holds(const std::vector<int> &members, int type, const std::vector<double> &x) {
    int first = -1, last = -1;
    for (int p = 0; p < static_cast<int>(members.size()); p++)
        if (std::fabs(x[members[p]]) > 1e-9) {
            if (first < 0) first = p;
            last = p;
        }
    return first < 0 || last - first < type;
}

bool within(const std::vector<double> &lo, const std::vector<double> &hi,
            const std::vector<double> &x) {
    for (size_t j = 0; j < x.size(); j++)
        if (x[j] < lo[j] - 1e-9 || x[j] > hi[j] + 1e-9) return false;
    return true;
}

// Whether the SOS holds for every point within the bounds, by the rule
// and against a walk over the box's grid points.
TEST_F(BranchSets, SosSatisfiedByBounds) {
    struct Case {
        const char *what;
        int type;
        std::vector<double> lb, ub;
        bool holds;
    };
    const std::vector<Case> cases = {
        {"type 1, one free member", 1, {0, 0, 0}, {0, 2, 0}, true},
        {"type 1, two free members", 1, {0, 0, 0}, {1, 0, 1}, false},
        {"type 1, a negative side counts", 1, {-1, 0, 0}, {0, 0, 1}, false},
        {"type 1, all fixed at 0", 1, {0, 0, 0}, {0, 0, 0}, true},
        {"type 2, two adjacent free members", 2, {0, 0, 0}, {0, 1, 1}, true},
        {"type 2, a gap between free members", 2, {0, 0, 0}, {1, 0, 1}, false},
        {"type 2, three free members", 2, {0, -1, 0}, {1, 0, 1}, false},
        {"bounds within the tolerance count as 0", 1, {0, -1e-7, 0}, {1e-7, 1, 0}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build_sos("CCC", c.lb, c.ub, {}, c.type, {0, 1, 2}));
        const bool holds = sos_satisfied_by_bounds(model->data, 0, c.lb.data(), c.ub.data(), 1e-6);
        EXPECT_EQ(holds, c.holds);
        // Against the grid of the box (with the tolerance bounds as 0).
        std::vector<double> lo(3), hi(3);
        for (int j = 0; j < 3; j++) {
            lo[j] = std::fabs(c.lb[j]) <= 1e-6 ? 0.0 : c.lb[j];
            hi[j] = std::fabs(c.ub[j]) <= 1e-6 ? 0.0 : c.ub[j];
        }
        bool all = true;
        for_each_grid_point(lo, hi, nullptr, [&](const std::vector<double> &x) {
            all = all && sos_holds({0, 1, 2}, c.type, x);
        });
        EXPECT_EQ(all, c.holds);
        int32_t kind = -7;
        EXPECT_EQ(branch_sos_violated_by_bounds(search(), c.lb.data(), c.ub.data(), &kind),
                  c.holds ? -1 : 0);
        EXPECT_EQ(kind, c.holds ? BRANCH_NONE : c.type);
        next_case();
    }
}

// The children of hand-made SOS and their exact bounds: the members before
// the middle of the nonzero span go to 0 in child 1, those from the middle
// (one further for an SOS2) in child 2, and an integer member left alone
// in one child is forced away from 0 in the other.
TEST_F(BranchSets, SosChildrenBounds) {
    struct Case {
        const char *what;
        std::string types;
        int type;
        std::vector<double> lb, ub, x;  // x empty: a postponed node
        // The bounds of child 1 and child 2.
        std::vector<double> lo1, hi1, lo2, hi2;
    };
    const std::vector<Case> cases = {
        {"two binaries, both positive", "BB", 1, {0, 0}, {1, 1}, {0.5, 0.5},
         {0, 0}, {0, 1}, {1, 0}, {1, 0}},
        {"SOS1 over four continuous", "CCCC", 1, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0.3, 0, 0.4},
         {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 0}, {1, 1, 0, 0}},
        {"SOS2 over five continuous", "CCCCC", 2, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1},
         {0.2, 0, 0, 0.3, 0}, {0, 0, 0, 0, 0}, {0, 0, 1, 1, 1}, {0, 0, 0, 0, 0},
         {1, 1, 1, 0, 0}},
        {"SOS2, last member integer", "CCCI", 2, {0, 0, 0, 0}, {1, 1, 1, 3}, {0.5, 0, 0, 1},
         {0, 0, 0, 1}, {0, 0, 1, 3}, {0, 0, 0, 0}, {1, 1, 1, 0}},
        {"negative bounds go to 0 too", "CCC", 1, {-2, -1, 0}, {1, 0, 2}, {-1, -0.5, 1},
         {0, -1, 0}, {0, 0, 2}, {-2, 0, 0}, {1, 0, 0}},
        {"from the bounds of a postponed node", "CCCC", 1, {0, 0, 0, 0}, {0, 1, 0, 1}, {},
         {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}, {0, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> members(c.types.size());
        for (size_t j = 0; j < members.size(); j++) members[j] = static_cast<int>(j);
        ASSERT_NO_FATAL_FAILURE(build_sos(c.types, c.lb, c.ub, c.x, c.type, members));
        ASSERT_NO_FATAL_FAILURE(make_root(c.x.empty() ? NODE_POSTPONED : NODE_FRACTIONAL));
        ASSERT_EQ(branch_on_set(root_, nullptr, 0, c.type, children_, nullptr), 0);
        std::vector<double> lo, hi;
        ASSERT_NO_FATAL_FAILURE(child_bounds(0, &lo, &hi));
        EXPECT_EQ(lo, c.lo1);
        EXPECT_EQ(hi, c.hi1);
        ASSERT_NO_FATAL_FAILURE(child_bounds(1, &lo, &hi));
        EXPECT_EQ(lo, c.lo2);
        EXPECT_EQ(hi, c.hi2);
        for (MipNode *child : children_) {
            const MipNodeRecord *cr = child->record;
            EXPECT_EQ(cr->lower_bound, 10.0);
            EXPECT_EQ(cr->estimate, 10.0);
            EXPECT_EQ(cr->heap_key, 10.0);
            EXPECT_EQ(cr->progress_score, 3);
            EXPECT_EQ(cr->orbital_mode, 0);
            EXPECT_EQ(cr->branch_column, -1);
        }
        next_case();
    }
}

// Random SOS of both types over continuous and integer members, each at a
// point (or with bounds) that violates it: neither child keeps that point
// (or the parent's bounds), and every point of the parent's box on a grid
// of step 1/2 that the SOS allows lies in one of the children.
TEST_F(BranchSets, SosChildrenKeepEveryAllowedPoint) {
    std::mt19937 rng(3011);
    std::uniform_int_distribution<int> pick(0, 99);
    int checked = 0;
    for (int trial = 0; trial < 60; trial++) {
        SCOPED_TRACE(trial);
        const int n = 2 + pick(rng) % 4;
        const int type = 1 + pick(rng) % 2;
        const bool point = pick(rng) < 60;
        std::string types;
        std::vector<double> lb(n), ub(n), x(n, 0.0);
        for (int j = 0; j < n; j++) {
            types += pick(rng) < 50 ? 'C' : 'I';
            lb[j] = pick(rng) < 20 ? -1.0 : 0.0;
            ub[j] = pick(rng) < 15 ? 0.0 : 1.0 + pick(rng) % 2;
        }
        // A violating point: nonzero members more than `type` apart.
        std::vector<int> free;
        for (int j = 0; j < n; j++)
            if (lb[j] < 0 || ub[j] > 0) free.push_back(j);
        if (free.size() < 2 || free.back() - free.front() < type) continue;
        for (int j : free)
            if (pick(rng) < 60 || j == free.front() || j == free.back())
                x[j] = ub[j] > 0 ? 0.5 * ub[j] : 0.5 * lb[j];
        std::vector<int> members(n);
        for (int j = 0; j < n; j++) members[j] = j;
        ASSERT_NO_FATAL_FAILURE(build_sos(types, lb, ub, point ? x : std::vector<double>{}, type,
                                          members));
        ASSERT_NO_FATAL_FAILURE(make_root(point ? NODE_FRACTIONAL : NODE_POSTPONED));
        ASSERT_EQ(branch_on_set(root_, nullptr, 0, type, children_, nullptr), 0);
        std::vector<double> lo[2], hi[2];
        for (int k = 0; k < 2; k++) {
            ASSERT_NO_FATAL_FAILURE(child_bounds(k, &lo[k], &hi[k]));
            if (point) {
                EXPECT_FALSE(within(lo[k], hi[k], x)) << "child " << k;
            } else {
                EXPECT_TRUE(lo[k] != lb || hi[k] != ub) << "child " << k;
            }
        }
        const std::vector<char> grid_types(types.begin(), types.end());
        for_each_grid_point(lb, ub, &grid_types, [&](const std::vector<double> &y) {
            if (!sos_holds(members, type, y)) return;
            EXPECT_TRUE(within(lo[0], hi[0], y) || within(lo[1], hi[1], y));
        });
        checked++;
        next_case();
    }
    EXPECT_GT(checked, 0);
}

// A branching set of the search (partitioning binaries in chain order):
// split like an SOS1, and every point with exactly one member at 1 lies in
// one child.
TEST_F(BranchSets, BranchingSetChildren) {
    const int n = 5;
    ASSERT_NO_FATAL_FAILURE(build("BBBBB", std::vector<double>(n, 0.0),
                                  std::vector<double>(n, 1.0), {0, 0.5, 0, 0, 0.5}));
    lb_.assign(n, 0.0);
    ub_.assign(n, 1.0);
    with_point_ = true;
    MipModelAnalysis &an = search()->analysis;
    const int32_t order[n] = {4, 2, 0, 1, 3};
    ASSERT_EQ(an.ordered_set_begin.reserve(model->env, 2), 0);
    ASSERT_EQ(an.ordered_set_members.reserve(model->env, n), 0);
    an.ordered_set_begin[0] = 0;
    an.ordered_set_begin[1] = n;
    for (int k = 0; k < n; k++) an.ordered_set_members[k] = order[k];
    an.ordered_set_count = 1;
    ASSERT_NO_FATAL_FAILURE(make_root(NODE_FRACTIONAL));
    // An index beyond the sets names none.
    EXPECT_EQ(branch_on_set(root_, nullptr, 1, BRANCH_SET, children_, nullptr), 10003);
    EXPECT_EQ(children_[0], nullptr);
    ASSERT_EQ(branch_on_set(root_, nullptr, 0, BRANCH_SET, children_, nullptr), 0);
    // Nonzero at positions 0 (column 4) and 3 (column 1): the middle is 2.
    std::vector<double> lo, hi;
    ASSERT_NO_FATAL_FAILURE(child_bounds(0, &lo, &hi));
    EXPECT_EQ(hi, (std::vector<double>{1, 1, 0, 1, 0}));
    ASSERT_NO_FATAL_FAILURE(child_bounds(1, &lo, &hi));
    EXPECT_EQ(hi, (std::vector<double>{0, 0, 1, 0, 1}));
    for (int one = 0; one < n; one++) {
        std::vector<double> y(n, 0.0);
        y[one] = 1.0;
        std::vector<double> l0, h0, l1, h1;
        child_bounds(0, &l0, &h0);
        child_bounds(1, &l1, &h1);
        EXPECT_NE(within(l0, h0, y), within(l1, h1, y)) << one;
    }
}

// Two-row branching on rows of binaries with at most one 1 each: child 1
// fixes the columns of one row only, child 2 the shared ones; every
// binary point of the two rows lies in exactly one child.  Progress
// scores, estimates and heap keys as the rule gives them.
TEST_F(BranchSets, RowPairChildren) {
    const int n = 5;
    ASSERT_NO_FATAL_FAILURE(build("BBBBB", std::vector<double>(n, 0.0),
                                  std::vector<double>(n, 1.0), {0.5, 0.25, 0.25, 0, 0.5}));
    const TestRow rows[2] = {{{0, 1, 2}, {1, 1, 1}, '=', 1}, {{1, 2, 3, 4}, {1, 1, 1, 1}, '<', 1}};
    for (const TestRow &r : rows)
        ASSERT_EQ(KSMaddconstr(model, static_cast<int>(r.ind.size()), r.ind.data(), r.val.data(),
                               r.sense, r.rhs, nullptr),
                  0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    lb_.assign(n, 0.0);
    ub_.assign(n, 1.0);
    ub_[3] = 0.0;  // already at 0: no change for it
    with_point_ = true;
    ASSERT_NO_FATAL_FAILURE(make_root(NODE_FRACTIONAL));
    // Fractional candidates 0 (in one row) and 1 (in both), with estimates.
    lp_.fractional_count = 2;
    lp_.candidates[0] = 0;
    lp_.candidates[1] = 1;
    // Candidate 0: down 3, up 1; candidate 1: down 4, up 0.5.
    double down[2] = {3.0, 4.0}, up[2] = {1.0, 0.5};
    lp_.cand_down_est = down;
    lp_.cand_up_est = up;
    lp_.estimates_ready = 1;
    search()->root.root_fractional = 4;
    EXPECT_EQ(branch_on_row_pair(root_, nullptr, 0, 0, children_, nullptr), 10003);
    ASSERT_EQ(branch_on_row_pair(root_, nullptr, 0, 1, children_, nullptr), 0);
    std::vector<double> lo[2], hi[2];
    for (int k = 0; k < 2; k++) ASSERT_NO_FATAL_FAILURE(child_bounds(k, &lo[k], &hi[k]));
    EXPECT_EQ(hi[0], (std::vector<double>{0, 1, 1, 0, 0}));
    EXPECT_EQ(hi[1], (std::vector<double>{1, 0, 0, 0, 1}));
    const MipNodeRecord *c0 = children_[0]->record, *c1 = children_[1]->record;
    EXPECT_EQ(c0->progress_score, 3 + 2);  // columns 0 and 4
    EXPECT_EQ(c1->progress_score, 3 + 2);  // columns 1 and 2
    EXPECT_EQ(c0->orbital_mode, 0);
    EXPECT_EQ(c1->lower_bound, 10.0);
    EXPECT_DOUBLE_EQ(c0->estimate, 12.0 + (3.0 - 1.0));
    EXPECT_DOUBLE_EQ(c1->estimate, 12.0 + (4.0 - 0.5));
    EXPECT_EQ(c0->heap_key, 10.0 + 10.0 * std::ldexp(1.0, -48) * 0.5);
    // The binary points of the two rows (x3 within its bound 0).
    std::vector<double> zero(n, 0.0);
    for_each_box_point(zero, ub_, [&](const std::vector<double> &y) {
        if (!test_row_holds(rows[0], y) || !test_row_holds(rows[1], y)) return;
        EXPECT_NE(within(lo[0], hi[0], y), within(lo[1], hi[1], y));
    });
    // Without an objective: the progress score over the column count plus
    // the fractional count.
    release();
    search()->objective.objective_step = -1e100;
    ASSERT_NO_FATAL_FAILURE(make_root(NODE_FRACTIONAL));
    ASSERT_EQ(branch_on_row_pair(root_, nullptr, 0, 1, children_, nullptr), 0);
    EXPECT_DOUBLE_EQ(children_[0]->record->heap_key, 5.0 / n + 2.0);
    lp_.cand_down_est = lp_.cand_up_est = nullptr;
}

// What branch_node does with SOS: a fractional node without fractional
// columns whose point violates an SOS branches on the first violated one
// (not when only the selection runs, nor when the result lists none); a
// postponed node branches on the first SOS its bounds do not satisfy.
TEST_F(BranchSets, BranchNodeOnSos) {
    struct Case {
        const char *what;
        int32_t state;
        int32_t violated;  // the result's violated SOS count
        int create;
        bool branched;
    };
    const std::vector<Case> cases = {
        {"fractional, SOS violated", NODE_FRACTIONAL, 1, 1, true},
        {"selection only", NODE_FRACTIONAL, 1, 0, false},
        {"no violated SOS listed", NODE_FRACTIONAL, 0, 1, false},
        {"postponed, SOS open by bounds", NODE_POSTPONED, 0, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool point = c.state == NODE_FRACTIONAL;
        // SOS 0 holds at the point and by the bounds; SOS 1 (type 2) is
        // violated by both.
        ASSERT_NO_FATAL_FAILURE(build_sos("CCCC", {0, 0, 0, 0}, {1, 0, 1, 1},
                                          point ? std::vector<double>{0.5, 0, 0.5, 0}
                                                : std::vector<double>{},
                                          1, {1, 3}));
        const int type = 2, beg = 0, ind[3] = {0, 1, 2};
        const double w[3] = {1, 2, 3};
        ASSERT_EQ(KSMaddsos(model, 1, 3, &type, &beg, ind, w), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        model->env->pv.KEST_PAR_DISJOINT = 0;
        ASSERT_NO_FATAL_FAILURE(make_root(c.state));
        lp_.fractional_count = 0;
        // As the relaxation lists them: the violated SOS (the second one).
        lp_.violated_sos_count = c.violated;
        if (c.violated > 0) {
            ASSERT_EQ(lp_.violated_sos.resize(model->env, c.violated), 0);
            lp_.violated_sos[0] = 1;
        }
        MipNode *handle = root_;
        ASSERT_EQ(branch_node(&handle, nullptr, nullptr, c.create ? children_ : nullptr,
                              c.create, 1e100, nullptr),
                  0);
        EXPECT_EQ(children_[0] != nullptr, c.branched);
        EXPECT_EQ(children_[1] != nullptr, c.branched);
        if (c.branched) {
            // SOS 1 over x0, x1, x2: x0 to 0 in child 1, x2 in child 2.
            std::vector<double> lo, hi;
            ASSERT_NO_FATAL_FAILURE(child_bounds(0, &lo, &hi));
            EXPECT_EQ(hi, (std::vector<double>{0, 0, 1, 1}));
            ASSERT_NO_FATAL_FAILURE(child_bounds(1, &lo, &hi));
            EXPECT_EQ(hi, (std::vector<double>{1, 0, 0, 1}));
            EXPECT_EQ(root_->record->state, c.state);
        }
        next_case();
    }
}

}  // namespace
