// Spatial branching: the split bounds moved off the singular points of a
// column's functions, the split point of a domain, the children of a
// split, the choice among the factors of violated product-term rows and
// the arguments of violated function constraints (on hand-made searches),
// its place in the selection funnel and in branching from the bounds, and
// the look-ahead over the two child relaxations of a candidate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "branch_estimates_fixture.h"
#include "branching/branch_spatial.h"
#include "kestrum_c.h"
#include "mip/branching/branch_domain.h"
#include "mip/branching/branch_selection.h"
#include "mip/branching/branching.h"
#include "mip/branching/pseudocost.h"
#include "mip/solutions/solution_pool.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nlfunc.h"
#include "model/quadratic.h"
#include "model/row_matrix.h"
#include "runtime/env.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class SpatialBranch : public BranchRowsFixture {
  protected:
    // A product-term row lin + coef * x_p * x_q <sense> rhs of the model.
    void add_product_row(int p, int q, double coef, char sense, double rhs,
                         std::vector<int> lind = {}, std::vector<double> lval = {}) {
        ASSERT_EQ(pending_bilinear_add(model->env, model, static_cast<int>(lind.size()),
                                       lind.data(), lval.data(), p, q, coef, sense, rhs, nullptr,
                                       0),
                  0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(build_row_matrix(model), 0);
    }
    // A function constraint y = f(x) of the model.
    void add_function(int32_t type, int32_t y, int32_t x, double a = 0.0) {
        NLFuncArgs args{};
        args.a = a;
        ASSERT_EQ(model_add_nlfunc(model, nullptr, type, '=', y, x, &args), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(build_row_matrix(model), 0);
    }
    // A node made by mip_node_create over the fixture's relaxation result
    // (its bounds the model's), for routines that make children.
    MipNode *make_node() {
        MipNode *node = nullptr;
        EXPECT_EQ(mip_node_create(nullptr, search(), &node), 0);
        if (node == nullptr) return nullptr;
        MipNodeRecord *rec = node->record;
        rec->lp_data = &lp_;
        rec->lp_objective = rec->lower_bound = rec->estimate = 10.0;
        rec->state = NODE_FRACTIONAL;
        return node;
    }
    // Discards the children and the node (whose relaxation result is the
    // fixture's).
    void discard(MipNode *node, MipNode *children[2]) {
        // The last child to go takes the node with it; a node without
        // children goes by itself.
        node->record->lp_data = nullptr;
        if (children[0] == nullptr && children[1] == nullptr) {
            EXPECT_EQ(mip_node_set_lifecycle(model->env, node, nullptr, NODE_LEVEL_DISCARDED), 0);
            return;
        }
        for (int k = 0; k < 2; k++)
            if (children[k] != nullptr) {
                EXPECT_EQ(mip_node_set_lifecycle(model->env, children[k], nullptr,
                                                 NODE_LEVEL_DISCARDED),
                          0);
            }
    }
    // A fractional node without integer candidates whose relaxation
    // violates product rows (and function constraints).
    void spatial_node(int violated_rows, int violated_functions) {
        lp_.fractional_count = 0;
        lp_.violated_bilinear_count = violated_rows;
        lp_.violated_nlfunc_count = violated_functions;
    }
    struct Choice {
        int32_t column = -1, kind = BRANCH_NONE, count = 0;
    };
    Choice select_spatial(int32_t count = 0) {
        Choice c;
        c.count = count;
        MipNode *handle = &node_;
        EXPECT_EQ(spatial_branch_select(model, &handle, &relax_, nullptr, &c.count, &c.column,
                                        &c.kind, nullptr),
                  0);
        return c;
    }
};

// The split bounds of an argument step off 0 for LOG, LOGA and negative
// powers (by 1 for an integer column: x <= -1 and x >= 1) and off the
// poles of TAN for a continuous column; other functions leave them.
TEST_F(SpatialBranch, SplitBoundsMoveOffSingularPoints) {
    const double pole = kPi / 2.0;
    struct Case {
        const char *what;
        int32_t type;
        double a;
        char column_type;
        double down, up;
        double want_down, want_up;
    };
    const std::vector<Case> cases = {
        {"integer LOG split at 0", GENCONSTR_LOG, 0, 'I', 0, 1, -1, 1},
        {"integer LOG split at -1 and 0", GENCONSTR_LOG, 0, 'I', -1, 0, -1, 1},
        {"continuous LOG split at 0", GENCONSTR_LOG, 0, 'C', 0, 0, -1e-10, 1e-10},
        {"LOGA", GENCONSTR_LOGA, 2.0, 'I', 0, 1, -1, 1},
        {"negative power", GENCONSTR_POW, -1.5, 'C', 0, 0, -1e-10, 1e-10},
        {"positive power", GENCONSTR_POW, 2.0, 'I', 0, 1, 0, 1},
        {"LOG away from 0", GENCONSTR_LOG, 0, 'C', 0.5, 0.5, 0.5, 0.5},
        {"TAN just below a pole", GENCONSTR_TAN, 0, 'C', pole - 5e-11, pole - 5e-11,
         pole - 5e-11 - 1e-10, pole - 5e-11 + 2e-10},
        {"TAN just above a pole", GENCONSTR_TAN, 0, 'C', -pole + 5e-11, -pole + 5e-11,
         -pole + 5e-11 - 2e-10, -pole + 5e-11 + 1e-10},
        {"TAN of an integer column", GENCONSTR_TAN, 0, 'I', 1, 2, 1, 2},
        {"EXP", GENCONSTR_EXP, 0, 'I', 0, 1, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string types = std::string(1, c.column_type) + "C";
        ASSERT_NO_FATAL_FAILURE(build(types, {-5, -1e30}, {5, 1e30}, {0, 0}));
        ASSERT_NO_FATAL_FAILURE(add_function(c.type, 1, 0, c.a));
        const ModelData *d = model->data;
        double down = c.down, up = c.up;
        nlfunc_move_split_off_singularity(d->nl.nlfunc, d->nl.nlfunc_arg_beg,
                                          d->nl.nlfunc_arg_list, 0, c.column_type, &down, &up,
                                          nullptr);
        EXPECT_DOUBLE_EQ(down, c.want_down);
        EXPECT_DOUBLE_EQ(up, c.want_up);
        // The resultant column is no argument: nothing moves.
        down = up = 0.0;
        nlfunc_move_split_off_singularity(d->nl.nlfunc, d->nl.nlfunc_arg_beg,
                                          d->nl.nlfunc_arg_list, 1, 'C', &down, &up, nullptr);
        EXPECT_EQ(down, 0.0);
        EXPECT_EQ(up, 0.0);
        restart();
    }
}

// The split point: 0 when the domain holds 0 strictly inside, else pulled
// from the value toward the middle, a moderate point for a value far out
// on an unbounded side, and never on a bound.
TEST_F(SpatialBranch, SplitPointOfADomain) {
    ASSERT_NO_FATAL_FAILURE(build("C", {0}, {1}, {0}));
    struct Case {
        const char *what;
        double l, u, v;
        int has_value;
        double want;
    };
    const std::vector<Case> cases = {
        {"0 inside, value near the top", -5, 8, 7.9, 1, 0.0},
        {"0 inside, no value", -5, 8, 0, 0, 0.0},
        {"value below the middle", 2, 10, 3, 1, 3 - 1 + std::sqrt(4.0)},
        {"value above the middle", 2, 10, 9, 1, 9 + 1 - std::sqrt(4.0)},
        {"value at the middle", 2, 10, 6, 1, 6},
        {"no value: the middle", 2, 10, 0, 0, 6},
        {"value on the lower bound", 0, 4, 0, 1, -1 + std::sqrt(3.0)},
        {"value far up an unbounded side", 3, 1e100, 5e7, 1, 1e6},
        {"value far below on an unbounded side", -1e100, -4e6, -9e7, 1, -8e6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const double p = spatial_split_point(model, 0, c.l, c.u, c.v, c.has_value, nullptr);
        EXPECT_NEAR(p, c.want, 1e-12 * (1 + std::fabs(c.want)));
        EXPECT_GT(p, c.l);
        EXPECT_LT(p, c.u);
    }
}

// The children of a split: a continuous column in [-5, 8] is split at 0
// whatever its value (x <= 0 and x >= 0); an integer argument of a LOG
// split at 0 gets x <= -1 and x >= 1; an integer column split between two
// integers; each child keeps the parent's bound and estimate.
TEST_F(SpatialBranch, ChildrenOfASplit) {
    struct Case {
        const char *what;
        std::string types;
        double l, u, x;
        bool log;
        double want_down, want_up;
    };
    const std::vector<Case> cases = {
        {"continuous domain around 0", "CC", -5, 8, 7.0, false, 0.0, 0.0},
        {"integer LOG argument", "IC", -5, 5, 2.5, true, -1.0, 1.0},
        {"integer column", "IC", 0, 3, 2.9, false, 2.0, 3.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build(c.types, {c.l, -1e30}, {c.u, 1e30}, {c.x, 0}));
        if (c.log) {
            ASSERT_NO_FATAL_FAILURE(add_function(GENCONSTR_LOG, 1, 0));
        }
        MipNode *node = make_node();
        ASSERT_NE(node, nullptr);
        MipNode *children[2] = {nullptr, nullptr};
        ASSERT_EQ(branch_on_domain_point(node, nullptr, 0, children, nullptr), 0);
        ASSERT_NE(children[0], nullptr);
        ASSERT_NE(children[1], nullptr);
        const double want[2] = {c.want_down, c.want_up};
        for (int dir = 0; dir < 2; dir++) {
            const MipNodeRecord *cr = children[dir]->record;
            double lower[2] = {c.l, -1e30}, upper[2] = {c.u, 1e30};
            mip_node_apply_branch_bounds(children[dir], lower, upper, nullptr);
            EXPECT_EQ(dir == 0 ? upper[0] : lower[0], want[dir]);
            EXPECT_EQ(dir == 0 ? lower[0] : upper[0], dir == 0 ? c.l : c.u);
            EXPECT_EQ(cr->branch_column, 0);
            EXPECT_EQ(cr->branch_sense, dir == 0 ? '<' : '>');
            EXPECT_GE(cr->lower_bound, 10.0);
            EXPECT_EQ(cr->estimate, 10.0);
        }
        discard(node, children);
        restart();
    }
}

// The factors of violated product rows: a row whose two factors are fixed
// adds no score; a factor at a bound scores next to nothing beside the
// factors of a row strictly inside; of two factors strictly inside, the
// one whose split closes more of the gap.  VarBranch 2: no LP scores, no
// look-ahead.
TEST_F(SpatialBranch, FactorsOfViolatedProductRows) {
    struct Case {
        const char *what;
        std::vector<double> lb, ub, x;
        bool second_row;  // x2 * x3 <= 1, violated at (2, 2)
        int32_t want;
    };
    const std::vector<Case> cases = {
        {"both factors fixed", {2, 3, 0, 0}, {2, 3, 4, 4}, {2, 3, 0, 0}, false, -1},
        {"a factor at its bound", {0, 3, 0, 0}, {2, 9, 4, 4}, {2, 4, 2, 2}, true, 2},
        {"the wider split", {0, 0, 0, 0}, {4, 10, 4, 4}, {2, 2, 0, 0}, false, 0},
        {"the wider split, second factor", {0, 0, 0, 0}, {10, 4, 4, 4}, {2, 2, 0, 0}, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build("CCCC", c.lb, c.ub, c.x));
        search()->settings.strategy.var_branch = 2;
        // x0 * x1 <= 1, violated at each point.
        ASSERT_NO_FATAL_FAILURE(add_product_row(0, 1, 1.0, '<', 1.0));
        if (c.second_row) {
            ASSERT_NO_FATAL_FAILURE(add_product_row(2, 3, 1.0, '<', 1.0));
        }
        spatial_node(c.second_row ? 2 : 1, 0);
        const Choice got = select_spatial();
        EXPECT_EQ(got.column, c.want);
        EXPECT_EQ(got.kind, c.want >= 0 ? BRANCH_SPATIAL : BRANCH_NONE);
        EXPECT_EQ(got.count, 0);
        restart();
    }
}

// Function constraints: the argument of a violated one scores above any
// product factor; an argument whose domain is fixed scores nothing; a
// point outside the function's domain still gives a score.
TEST_F(SpatialBranch, ArgumentsOfViolatedFunctionConstraints) {
    struct Case {
        const char *what;
        double arg_lb, arg_ub, arg_x;
        int32_t want;
    };
    // Columns: 0 and 1 the product factors, 2 the argument, 3 the result
    // y = log(x2) with y at 0.
    const std::vector<Case> cases = {
        {"the argument first", 1, 10, 5, 2},
        {"a fixed argument gives way", 5, 5, 5, 0},
        {"an argument outside the domain", -4, 10, -2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build("CCCC", {0, 0, c.arg_lb, -10}, {4, 10, c.arg_ub, 10},
                                      {2, 2, c.arg_x, 0}));
        search()->settings.strategy.var_branch = 2;
        ASSERT_NO_FATAL_FAILURE(add_product_row(0, 1, 1.0, '<', 1.0));
        ASSERT_NO_FATAL_FAILURE(add_function(GENCONSTR_LOG, 3, 2));
        spatial_node(1, 1);
        const Choice got = select_spatial();
        EXPECT_EQ(got.column, c.want);
        EXPECT_EQ(got.kind, BRANCH_SPATIAL);
        restart();
    }
}

// With integer candidates in play the rule stays out unless
// KEST_PAR_SPATIALBRANCH asks for it; at 1 it splits only when the split
// promises more than the integer candidate's estimates.
TEST_F(SpatialBranch, IntegerCandidatesComeFirst) {
    struct Case {
        const char *what;
        int sp;
        bool ready;  // estimates of the integer candidate
        double estimate;
        int32_t want;
    };
    const std::vector<Case> cases = {
        {"automatic: the integer candidates", -1, false, 0, -1},
        {"off", 0, false, 0, -1},
        {"always", 2, true, 1e6, 0},
        {"when better, no estimates", 1, false, 0, 0},
        {"when better, a dearer integer candidate", 1, true, 1e6, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build("CCI", {0, 0, 0}, {4, 10, 3}, {2, 2, 1.5}));
        search()->settings.strategy.var_branch = 2;
        model->env->pv.KEST_PAR_SPATIALBRANCH = c.sp;
        ASSERT_NO_FATAL_FAILURE(add_product_row(0, 1, 1.0, '<', 1.0));
        spatial_node(1, 0);
        cand_arrays(3);
        lp_.estimates_ready = c.ready ? 1 : 0;
        lp_.cand_down_est[0] = lp_.cand_up_est[0] = c.estimate;
        const Choice got = select_spatial(1);
        EXPECT_EQ(got.column, c.want);
        EXPECT_EQ(got.count, 1);
        restart();
    }
}

// The funnel asks the rule for a node without integer candidates: the
// split it reports, or, with both factors fixed, nothing left to branch
// on (the node integral).  branch_node then makes the split's children.
TEST_F(SpatialBranch, FunnelAndBranchNode) {
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed factors" : "open factors");
        const double w = fixed ? 0.0 : 4.0;
        ASSERT_NO_FATAL_FAILURE(build("CC", {2, 3}, {2 + w, 3 + w}, {3, 4}));
        search()->settings.strategy.var_branch = 2;
        ASSERT_NO_FATAL_FAILURE(add_product_row(0, 1, 1.0, '<', 1.0));
        spatial_node(1, 0);
        int32_t index = -2, row1 = -2, row2 = -2, kind = -2;
        double bounds[2] = {0, 0};
        const BranchChoice out{&index, &row1, &row2, &kind, bounds};
        MipNode *node = make_node();
        ASSERT_NE(node, nullptr);
        MipNode *handle = node;
        ASSERT_EQ(select_branching(&handle, nullptr, nullptr, &out, 0, 1e100, nullptr), 0);
        MipNode *children[2] = {nullptr, nullptr};
        if (fixed) {
            EXPECT_EQ(kind, BRANCH_NONE);
            EXPECT_EQ(index, -1);
            EXPECT_EQ(node->record->state, NODE_INTEGRAL);
        } else {
            EXPECT_EQ(kind, BRANCH_SPATIAL);
            EXPECT_GE(index, 0);
            EXPECT_EQ(node->record->state, NODE_FRACTIONAL);
            ASSERT_EQ(branch_node(&handle, nullptr, nullptr, children, 1, 1e100, nullptr), 0);
            ASSERT_NE(children[0], nullptr);
            ASSERT_NE(children[1], nullptr);
            EXPECT_EQ(children[0]->record->branch_column, index);
            EXPECT_EQ(children[1]->record->branch_column, index);
        }
        discard(node, children);
        restart();
    }
}

// A violated product row whose factors are narrower than any split (here
// 5e-8 wide): the selection finds nothing to branch on and marks the node
// integral, but its point violates the row (2 * 3 > 1).  Such a point is
// no trusted LP solution: it goes through the full check of a found point
// (which refuses it), and the node is settled without staying integral.
TEST_F(SpatialBranch, NodeWithNothingToSplitOffersItsPointChecked) {
    const double w = 5e-8;
    ASSERT_NO_FATAL_FAILURE(build("CC", {2, 3}, {2 + w, 3 + w}, {2, 3}));
    search()->settings.strategy.var_branch = 2;
    ASSERT_NO_FATAL_FAILURE(add_product_row(0, 1, 1.0, '<', 1.0));
    if (search()->parts.solution_pool == nullptr) {
        ASSERT_EQ(solution_pool_create_for_search(search()), 0);
    }
    spatial_node(1, 0);
    MipNode *node = make_node();
    ASSERT_NE(node, nullptr);
    MipNode *children[2] = {nullptr, nullptr};
    MipNode *handle = node;
    ASSERT_EQ(branch_node(&handle, nullptr, nullptr, children, 1, 1e100, nullptr), 0);
    EXPECT_EQ(children[0], nullptr);
    EXPECT_EQ(children[1], nullptr);
    EXPECT_NE(node->record->state, NODE_INTEGRAL);
    EXPECT_EQ(node->record->state, NODE_CUTOFF);
    EXPECT_EQ(search()->parts.solution_pool->count, 0);
    discard(node, children);
}

// A split moves from an argument whose function is huge at a bound of its
// domain to the function's resultant when that is a factor of a product
// row (y = exp(x), x in [0, 20], y * z <= 1), but only while the
// resultant's domain is open: a fixed resultant would give two children
// equal to their parent, and the same choice again in each.
TEST_F(SpatialBranch, HugeFunctionValuesMoveToAnOpenResultant) {
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed resultant" : "open resultant");
        const std::vector<double> lb = {0, 5, 0}, ub = {20, fixed ? 5.0 : 50.0, 4};
        ASSERT_NO_FATAL_FAILURE(build("CCC", lb, ub, {1, 5, 1}));
        search()->settings.strategy.var_branch = 2;
        ASSERT_NO_FATAL_FAILURE(add_function(GENCONSTR_EXP, 1, 0));
        ASSERT_NO_FATAL_FAILURE(add_product_row(1, 2, 1.0, '<', 1.0));
        spatial_node(0, 1);
        MipNode *node = make_node();
        ASSERT_NE(node, nullptr);
        MipNode *children[2] = {nullptr, nullptr};
        MipNode *handle = node;
        ASSERT_EQ(branch_node(&handle, nullptr, nullptr, children, 1, 1e100, nullptr), 0);
        ASSERT_NE(children[0], nullptr);
        ASSERT_NE(children[1], nullptr);
        const int32_t c = children[0]->record->branch_column;
        EXPECT_EQ(c, fixed ? 0 : 1);
        // Each child is strictly smaller than the parent in that column.
        for (int dir = 0; dir < 2; dir++) {
            std::vector<double> lower = lb, upper = ub;
            mip_node_apply_branch_bounds(children[dir], lower.data(), upper.data(), nullptr);
            EXPECT_LT(upper[c] - lower[c], ub[c] - lb[c]) << dir;
        }
        discard(node, children);
        restart();
    }
}

// A node that is not fractional branches from its bounds on a factor of a
// product row x0 * x1 <= rhs the bounds leave open: an integer factor
// before a continuous one, a moderate domain before a far one, then the
// narrower; a row with a fixed factor or one that holds over the bounds
// gives nothing.
TEST_F(SpatialBranch, FromTheBoundsOnProductFactors) {
    struct Case {
        const char *what;
        std::string types;
        std::vector<double> lb, ub;
        double rhs;
        int32_t want;
    };
    const std::vector<Case> cases = {
        {"the narrower", "CC", {0, 0}, {8, 5}, 1.0, 1},
        {"the integer factor", "IC", {0, 0}, {8, 5}, 1.0, 0},
        {"a moderate domain first", "CC", {2e6, 0}, {3e6, 50}, 1.0, 1},
        {"a fixed factor", "CC", {2, 0}, {2, 5}, 1.0, -1},
        {"a row that holds over the bounds", "CC", {0, 0}, {8, 5}, 40.0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build(c.types, c.lb, c.ub, {0, 0}));
        ASSERT_NO_FATAL_FAILURE(add_product_row(0, 1, 1.0, '<', c.rhs));
        int32_t kind = BRANCH_NONE;
        EXPECT_EQ(branch_nonlinear_by_bounds(search(), c.lb.data(), c.ub.data(), &kind, nullptr),
                  c.want);
        EXPECT_EQ(kind, c.want >= 0 ? BRANCH_SPATIAL : BRANCH_NONE);
        restart();
    }
}

// Function constraints from the bounds: the argument of one the bounds do
// not imply, or, with its argument fixed, one child that bounds the
// resultant by the function's values.
TEST_F(SpatialBranch, FromTheBoundsOnFunctionConstraints) {
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed argument" : "open argument");
        // y = exp(x) with x in [0, 2] (or fixed at 1) and y in [0, 100].
        const double xl = fixed ? 1.0 : 0.0, xu = fixed ? 1.0 : 2.0;
        ASSERT_NO_FATAL_FAILURE(build("CC", {xl, 0}, {xu, 100}, {0, 0}));
        ASSERT_NO_FATAL_FAILURE(add_function(GENCONSTR_EXP, 1, 0));
        const std::vector<double> lb = {xl, 0}, ub = {xu, 100};
        int32_t kind = BRANCH_NONE;
        const int32_t chosen =
            branch_nonlinear_by_bounds(search(), lb.data(), ub.data(), &kind, nullptr);
        EXPECT_EQ(chosen, 0);
        EXPECT_EQ(kind, fixed ? BRANCH_FUNCTION_VALUE : BRANCH_SPATIAL);
        if (fixed) {
            MipNode *node = make_node();
            ASSERT_NE(node, nullptr);
            node->record->state = NODE_INTEGRAL;
            MipNode *children[2] = {nullptr, nullptr};
            MipNode *handle = node;
            ASSERT_EQ(branch_node(&handle, nullptr, nullptr, children, 1, 1e100, nullptr), 0);
            ASSERT_NE(children[0], nullptr);
            EXPECT_EQ(children[1], nullptr);
            EXPECT_EQ(children[0]->record->state, NODE_HELD);
            double lower[2] = {xl, 0}, upper[2] = {xu, 100};
            mip_node_apply_branch_bounds(children[0], lower, upper, nullptr);
            EXPECT_NEAR(lower[1], std::exp(1.0), 1e-9);
            EXPECT_NEAR(upper[1], std::exp(1.0), 1e-9);
            discard(node, children);
        }
        restart();
    }
}

// The look-ahead on a solved relaxation: min -z over z + x <= 4.5,
// z - 2x <= 0, integer x in [0, 4], z in [0, 10]; optimum x = 1.5, z = 3
// (objective -3).  Candidate x is split at 1 and 2: the children's
// optima are -2 (x <= 1) and -2.5 (x >= 2).
// A search with a relaxation of its own for the look-ahead: the LP model,
// the node's basis and the pseudocost table, given back after each test.
class SpatialLookaheadFixture : public SpatialBranch {
  protected:
    void TearDown() override {
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = nullptr;
        pseudocost_table_free(model->env, &table_);
        relax_.lp_model = nullptr;
        KSMfreemodel(lp_model_);
        lp_model_ = nullptr;
        rec_.basis.reset();
        rec_.row_basis = nullptr;
        node_.change_count = node_.zero_count = node_.one_count = 0;
        SpatialBranch::TearDown();
    }
    KSMmodel *lp_model_ = nullptr;
    PseudocostTable *table_ = nullptr;
};

class SpatialLookahead : public SpatialLookaheadFixture {
  protected:
    // The relaxation of a case: column types and bounds, rows, objective.
    struct LpCase {
        std::string types;
        std::vector<double> lb, ub;
        std::vector<HandRow> rows;
        std::vector<double> obj;
        double x0;  // the optimal value of column 0
    };
    virtual LpCase lp_case() const {
        return {"IC",
                {0, 0},
                {4, 10},
                {{{{1, 1.0}, {0, 1.0}}, '<', 4.5}, {{{1, 1.0}, {0, -2.0}}, '<', 0.0}},
                {0.0, -1.0},
                1.5};
    }
    void SetUp() override {
        SpatialBranch::SetUp();
        const LpCase c = lp_case();
        rows_ = c.rows;
        lb_ = c.lb;
        ub_ = c.ub;
        ASSERT_NO_FATAL_FAILURE(build_rows(c.types, c.lb, c.ub, {0, 0}, rows_));
        lp_model_ = solved_rows_lp(env, rows_, c.obj, c.lb, c.ub);
        ASSERT_NE(lp_model_, nullptr);
        relax_.lp_model = lp_model_;
        ASSERT_EQ(KSMgetintattr(lp_model_, "Status", &status_), 0);
        ASSERT_EQ(status_, KSM_OPTIMAL);
        ASSERT_EQ(KSMgetdblattr(lp_model_, "ObjVal", &objective_), 0);
        ASSERT_EQ(KSMgetdblattrarray(lp_model_, "X", 0, 2, x_.data()), 0);
        ASSERT_NEAR(x_[0], c.x0, 1e-9);
        rec_.lp_objective = objective_;
        // The node's basis is the relaxation's optimal one.
        ASSERT_EQ(rec_.basis.reserve(model->env, 4), 0);
        ASSERT_EQ(KSMgetintattrarray(lp_model_, "VBasis", 0, 2, rec_.basis.data()), 0);
        ASSERT_EQ(KSMgetintattrarray(lp_model_, "CBasis", 0, 2, rec_.basis.data() + 2), 0);
        rec_.row_basis = rec_.basis.data() + 2;
        rec_.basis_rows = 2;
        ASSERT_EQ(pseudocost_table_alloc(model->env, search(), 2, 2, &table_), 0);
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = table_;
    }
    void set_incumbent(double cutoff) {
        if (search()->parts.solution_pool == nullptr) {
            ASSERT_EQ(solution_pool_create_for_search(search()), 0);
        }
        search()->parts.solution_pool->cutoff = cutoff;
    }
    struct Result {
        int32_t list = -1, fix = -2, count = 0;
        uint8_t flag = 9;
        double down = 0, up = 0;
    };
    Result lookahead() {
        Result r;
        double s = 1.0;
        r.list = 0;
        MipNode *handle = &node_;
        EXPECT_EQ(spatial_lookahead(model->env, &handle, &relax_, nullptr, 1, &r.list, &s, &r.flag,
                                    &r.down, &r.up, &r.fix, &r.count, nullptr),
                  0);
        return r;
    }
    // The node's own bound changes applied to the model's bounds.
    void node_bounds(double lower[2], double upper[2]) {
        for (int j = 0; j < 2; j++) {
            lower[j] = lb_[j];
            upper[j] = ub_[j];
        }
        mip_node_apply_branch_bounds(&node_, lower, upper, nullptr);
    }
    void expect_relaxation_restored() {
        double lb[2], ub[2];
        ASSERT_EQ(KSMgetdblattrarray(lp_model_, "LB", 0, 2, lb), 0);
        ASSERT_EQ(KSMgetdblattrarray(lp_model_, "UB", 0, 2, ub), 0);
        for (int j = 0; j < 2; j++) {
            EXPECT_EQ(lb[j], lb_[j]);
            EXPECT_EQ(ub[j], ub_[j]);
        }
        // At the node's optimum again, which later branching steps read.
        int status = 0;
        double obj = 0.0;
        ASSERT_EQ(KSMgetintattr(lp_model_, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        ASSERT_EQ(KSMgetdblattr(lp_model_, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, objective_, 1e-9);
    }

    std::vector<HandRow> rows_;
    std::vector<double> lb_, ub_;
    int status_ = 0;
    double objective_ = 0.0;
};

// Both children solved and below the cutoff: their gains, one observation
// each way, and the relaxation as it was (bounds and optimum).
TEST_F(SpatialLookahead, BothChildrenObserved) {
    const Result r = lookahead();
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.flag, 1);
    EXPECT_EQ(r.fix, -1);
    EXPECT_NEAR(r.down, 1.0, 1e-9);
    EXPECT_NEAR(r.up, 0.5, 1e-9);
    EXPECT_EQ(table_->count_down[0], 1);
    EXPECT_EQ(table_->count_up[0], 1);
    EXPECT_NEAR(table_->sum_down[0], 1.0 / 0.501, 1e-7);
    EXPECT_NEAR(table_->sum_up[0], 0.5 / 0.501, 1e-7);
    EXPECT_GT(table_->sb_iterations, 0.0);
    EXPECT_EQ(table_->reliability, 1);
    expect_relaxation_restored();
}

// A cut-off down child fixes the column's up side at the node (with
// KEST_PAR_SBFIX), and that position is reported; without SBFIX nothing
// changes at the node.
TEST_F(SpatialLookahead, CutOffChildFixesTheOtherSide) {
    for (int sbfix : {1, 0}) {
        SCOPED_TRACE(sbfix);
        ASSERT_NO_FATAL_FAILURE(set_incumbent(-2.25));
        model->env->pv.KEST_PAR_SBFIX = sbfix;
        const Result r = lookahead();
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(r.flag, 0);
        EXPECT_EQ(r.down, 1e100);
        EXPECT_NEAR(r.up, 0.5, 1e-9);
        EXPECT_EQ(r.fix, sbfix ? 0 : -1);
        double lower[2], upper[2];
        node_bounds(lower, upper);
        EXPECT_EQ(lower[0], sbfix ? 2.0 : 0.0);
        EXPECT_EQ(upper[0], 4.0);
        expect_relaxation_restored();
        node_.changes.reset();
        node_.fixed_columns.reset();
        node_.change_count = node_.zero_count = node_.one_count = 0;
        // The column is unreliable again for the next case.
        for (int j = 0; j < 2; j++) {
            table_->count_down[j] = table_->count_up[j] = 0;
            table_->sum_down[j] = table_->sum_up[j] = 0.0;
        }
    }
}

// Both children above the cutoff: the node is infeasible (count -1) and
// no bound change is applied.
TEST_F(SpatialLookahead, BothChildrenCutOffMakeTheNodeInfeasible) {
    ASSERT_NO_FATAL_FAILURE(set_incumbent(-2.75));
    model->env->pv.KEST_PAR_SBFIX = 1;
    const Result r = lookahead();
    EXPECT_EQ(r.count, -1);
    double lower[2], upper[2];
    node_bounds(lower, upper);
    EXPECT_EQ(lower[0], 0.0);
    EXPECT_EQ(upper[0], 4.0);
    EXPECT_EQ(node_.change_count + node_.zero_count + node_.one_count, 0);
    expect_relaxation_restored();
}

// With KEST_PAR_SBMAXCANDS 0 nothing is solved: the position takes the
// pseudocosts' estimates.
TEST_F(SpatialLookahead, NoCandidatesSolvedWithoutRoom) {
    model->env->pv.KEST_PAR_SBMAXCANDS = 0;
    update_pseudocost(table_, 0, -0.5, 3.0);
    const Result r = lookahead();
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.flag, 0);
    double d = 0, u = 0;
    pseudocost_estimate(nullptr, table_, nullptr, 0, 0.5, &d, &u);
    EXPECT_EQ(r.down, d);
    EXPECT_EQ(r.up, u);
    EXPECT_EQ(table_->sb_iterations, 0.0);
    EXPECT_EQ(table_->count_down[0], 1);
    EXPECT_EQ(table_->count_up[0], 0);
}

// The whole rule under VarBranch 0 on the product row x * z <= 1 at the
// relaxation's point: the look-ahead finds the up child of z (z >= 3.73)
// infeasible, fixes z's upper bound at the node and chooses z; a second
// run on the same state does exactly the same.
TEST_F(SpatialLookahead, RuleWithLookaheadIsDeterministic) {
    struct Run {
        int32_t column, kind, count;
        double upper_z;
        double sums[4];
        double iterations;
    };
    std::vector<Run> runs;
    for (int k = 0; k < 2; k++) {
        if (k > 0) restart();
        ASSERT_NO_FATAL_FAILURE(add_product_row(0, 1, 1.0, '<', 1.0));
        search()->settings.strategy.var_branch = 0;
        model->env->pv.KEST_PAR_SBFIX = 1;
        spatial_node(1, 0);
        const Choice got = select_spatial();
        double lower[2], upper[2];
        node_bounds(lower, upper);
        runs.push_back({got.column,
                        got.kind,
                        got.count,
                        upper[1],
                        {table_->sum_down[0], table_->sum_up[0], table_->sum_down[1],
                         table_->sum_up[1]},
                        table_->sb_iterations});
        expect_relaxation_restored();
    }
    EXPECT_EQ(runs[0].column, 1);
    EXPECT_EQ(runs[0].kind, BRANCH_SPATIAL);
    EXPECT_EQ(runs[0].count, 0);
    EXPECT_NEAR(runs[0].upper_z, 3 - 1 + std::sqrt(3.0), 1e-12);
    EXPECT_EQ(runs[1].column, runs[0].column);
    EXPECT_EQ(runs[1].upper_z, runs[0].upper_z);
    for (int e = 0; e < 4; e++) EXPECT_EQ(runs[1].sums[e], runs[0].sums[e]);
    EXPECT_EQ(runs[1].iterations, runs[0].iterations);
}

// Outside VarBranch 0 the rule does not look ahead: the pseudocosts and
// the node's bounds stay as they were.  Under VarBranch 2 and 3 (no LP
// estimates either) the split goes to the factor whose split closes more
// of the McCormick gap: x, split between 1 and 2.
TEST_F(SpatialLookahead, NoLookaheadOutsideVarBranchZero) {
    for (int32_t vb : {1, 2, 3}) {
        SCOPED_TRACE(vb);
        ASSERT_NO_FATAL_FAILURE(add_product_row(0, 1, 1.0, '<', 1.0));
        search()->settings.strategy.var_branch = vb;
        model->env->pv.KEST_PAR_SBFIX = 1;
        spatial_node(1, 0);
        const Choice got = select_spatial();
        EXPECT_EQ(got.kind, BRANCH_SPATIAL);
        if (vb >= 2) {
            EXPECT_EQ(got.column, 0);
        }
        EXPECT_EQ(got.count, 0);
        EXPECT_EQ(table_->sb_iterations, 0.0);
        for (int j = 0; j < 2; j++) {
            EXPECT_EQ(table_->count_down[j] + table_->count_up[j], 0);
        }
        EXPECT_EQ(node_.change_count + node_.zero_count + node_.one_count, 0);
        expect_relaxation_restored();
        restart();
    }
}

// A continuous column whose domain holds 0 strictly inside is split at 0
// by the look-ahead: min -z over z - x <= 2, z + x <= 1, x in [-2, 3],
// optimum x = -0.5, z = 1.5.  The up child x >= 0 costs 0.5 (a split at
// the value pulled toward the middle, -0.09, would cost 0.41).
class SpatialLookaheadAroundZero : public SpatialLookahead {
  protected:
    LpCase lp_case() const override {
        return {"CC",
                {-2, 0},
                {3, 10},
                {{{{1, 1.0}, {0, -1.0}}, '<', 2.0}, {{{1, 1.0}, {0, 1.0}}, '<', 1.0}},
                {0.0, -1.0},
                -0.5};
    }
};

TEST_F(SpatialLookaheadAroundZero, SplitsAtZero) {
    const Result r = lookahead();
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(r.flag, 1);
    EXPECT_NEAR(r.down, 0.0, 1e-9);
    EXPECT_NEAR(r.up, 0.5, 1e-9);
    expect_relaxation_restored();
}

// The look-ahead on a QP relaxation: min sum_j (x_j^2 - 2 a_j x_j) - 100 w
// with a_j = j / 100 for x_1..x_60 in [0, 1], x_0 in [0, 1000] free of
// cost, w in [0, 1], and x_0 + x_1 + ... + x_60 <= 22.  At the node's
// optimum x_0 = 0, x_j = a_j, w = 1 (objective -107.381).  Candidate x_0
// splits at 21.38; its up child squeezes the others into 0.62, driving
// most of them to 0 (its optimum stays below -99), more pivots than the
// look-ahead's 30.  A child stopped that way has no bound of its own (the
// QP simplex is primal): with the incumbent at -50 the up child is not
// cut off, and no fixing x_0 <= 21.38 is made.
class SpatialLookaheadQp : public SpatialLookaheadFixture {
  protected:
    static constexpr int kN = 62;
    void SetUp() override {
        SpatialBranch::SetUp();
        const std::string types(kN, 'C');
        std::vector<double> lb(kN, 0.0), ub(kN, 1.0), x(kN, 0.0), obj(kN, 0.0);
        ub[0] = 1000.0;
        obj[kN - 1] = -100.0;
        x[kN - 1] = 1.0;
        for (int j = 1; j < kN - 1; j++) {
            x[j] = j / 100.0;
            obj[j] = -2.0 * x[j];
        }
        ASSERT_NO_FATAL_FAILURE(build(types, lb, ub, x));
        ASSERT_EQ(KSMnewmodel(env, &lp_model_, "relaxation", kN, obj.data(), lb.data(), ub.data(),
                              nullptr, nullptr),
                  0);
        std::vector<int> ind, q;
        std::vector<double> ones;
        for (int j = 0; j < kN - 1; j++) {
            ind.push_back(j);
            ones.push_back(1.0);
            if (j > 0) q.push_back(j);
        }
        ASSERT_EQ(KSMaddconstr(lp_model_, kN - 1, ind.data(), ones.data(), '<', 22.0, nullptr), 0);
        ASSERT_EQ(KSMaddqpterms(lp_model_, kN - 2, q.data(), q.data(), ones.data()), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lp_model_), "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lp_model_), "Method", 0), 0);
        ASSERT_EQ(KSMoptimize(lp_model_), 0);
        int status = 0;
        double objective = 0.0;
        ASSERT_EQ(KSMgetintattr(lp_model_, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL);
        ASSERT_EQ(KSMgetdblattr(lp_model_, "ObjVal", &objective), 0);
        ASSERT_NEAR(objective, -107.381, 1e-6);
        relax_.lp_model = lp_model_;
        rec_.lp_objective = objective;
        ASSERT_EQ(rec_.basis.reserve(model->env, kN + 1), 0);
        ASSERT_EQ(KSMgetintattrarray(lp_model_, "VBasis", 0, kN, rec_.basis.data()), 0);
        ASSERT_EQ(KSMgetintattrarray(lp_model_, "CBasis", 0, 1, rec_.basis.data() + kN), 0);
        rec_.row_basis = rec_.basis.data() + kN;
        rec_.basis_rows = 1;
        ASSERT_EQ(pseudocost_table_alloc(model->env, search(), kN, kN, &table_), 0);
        search()->parts.pseudocosts[PSEUDOCOST_OBJECTIVE] = table_;
        ASSERT_EQ(solution_pool_create_for_search(search()), 0);
        search()->parts.solution_pool->cutoff = -50.0;
        model->env->pv.KEST_PAR_SBFIX = 1;
    }
};

TEST_F(SpatialLookaheadQp, ChildStoppedByTheIterationLimitIsNotCutOff) {
    int32_t list = 0, fix = -2, count = 0;
    double s = 1.0, down = 0.0, up = 0.0;
    uint8_t flag = 9;
    MipNode *handle = &node_;
    ASSERT_EQ(spatial_lookahead(model->env, &handle, &relax_, nullptr, 1, &list, &s, &flag, &down,
                                &up, &fix, &count, nullptr),
              0);
    // The premise: the up child ran into the iteration limit.
    EXPECT_GE(table_->sb_iterations, 30.0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(fix, -1);
    EXPECT_LT(down, 1e100);
    EXPECT_LT(up, 1e100);
    EXPECT_EQ(node_.change_count + node_.zero_count + node_.one_count, 0);
}

}  // namespace
