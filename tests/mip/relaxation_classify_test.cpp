// From a node's relaxation result to its state, and the soundness of an
// unbounded relaxation: the MIP is unbounded only with an integer-feasible
// point besides the ray.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_classify.h"
#include "mip/relaxation/relaxation_results.h"
#include "mip/relaxation/relaxation_solve.h"
#include "mip/search/mip_queries.h"
#include "mip/solutions/solution_pool.h"
#include "relaxation_fixture.h"

namespace {

class RelaxationClassify : public RelaxationTest {
  protected:
    void TearDown() override {
        if (search != nullptr) solution_pool_free(model->env, &search->parts.solution_pool);
        RelaxationTest::TearDown();
    }
    // An integer-feasible point of objective obj in the search's pool.
    void add_incumbent(const std::vector<double> &x, double obj) {
        ASSERT_EQ(solution_pool_create_for_search(search), 0);
        const int n = static_cast<int>(x.size());
        std::vector<char> types(n, 'I');
        PoolModelView view{};
        view.col_count = n;
        view.col_types = types.data();
        view.selector_begin = -1;
        int stored = 0;
        const PoolOffer offer{.x = x.data(), .obj = obj, .source = 0};
        ASSERT_EQ(solution_pool_insert(model->env, search->parts.solution_pool, &view, nullptr,
                                       &offer, &stored, nullptr),
                  0);
        ASSERT_EQ(stored, 1);
    }
    // Solves the root relaxation of the search through the relaxation
    // solve, which classifies the root node.
    void solve_root(TestNode *root) {
        ASSERT_NO_FATAL_FAILURE(create_relaxation());
        search->root.root_node = &root->node;
        MipNode *node = &root->node;
        WorkCounter work{};
        work_counter_init(&work, 1);
        const NodeLpSolve node_lp{.node_ref = &node, .relaxation = relaxation, .raise_bound = 1};
        ASSERT_EQ(mip_solve_relaxation(&node_lp, &work), 0) << KSMgeterrormsg(env);
    }
};

// min x over 0 <= x <= 1 as a one-column model for the table.
TEST_F(RelaxationClassify, StateByRelaxationStatus) {
    load(1, {1}, {0}, {1}, "I", {}, "", {});
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    struct Case {
        int32_t status;
        int32_t fractional;
        int32_t root_lp_status;
        int32_t state;
        int troubled;
    };
    const Case cases[] = {
        {KSM_OPTIMAL, 0, 2, NODE_INTEGRAL, 0},
        {KSM_OPTIMAL, 3, 2, NODE_FRACTIONAL, 0},
        {KSM_INFEASIBLE, -1, 2, NODE_INFEASIBLE, 0},
        {KSM_INF_OR_UNBD, -1, 2, NODE_INF_OR_UNBD, 0},
        {KSM_CUTOFF, -1, 2, NODE_CUTOFF, 0},
        {KSM_ITERATION_LIMIT, -1, 2, NODE_POSTPONED, 0},
        {KSM_ITERATION_LIMIT, -1, 3, NODE_POSTPONED, 1},
        {KSM_TIME_LIMIT, -1, 2, NODE_LIMIT_HIT, 0},
        {KSM_WORK_LIMIT, -1, 2, NODE_LIMIT_HIT, 0},
        {KSM_INTERRUPTED, -1, 2, NODE_INTERRUPTED, 0},
        {KSM_MEM_LIMIT, -1, 2, NODE_INTERRUPTED, 0},
        {KSM_NUMERIC, -1, 2, NODE_POSTPONED, 1},
        {KSM_SUBOPTIMAL, -1, 2, NODE_POSTPONED, 1},
        // Unbounded while the root relaxation was not: a failed solve.
        {KSM_UNBOUNDED, -1, 2, NODE_POSTPONED, 1},
    };
    for (const Case &c : cases) {
        TestNode node(search, model, 1);
        ASSERT_EQ(mip_node_set_lifecycle(model->env, &node.node, nullptr, NODE_LEVEL_READY), 0);
        NodeLpData *data = node.record.lp_data;
        data->status = c.status;
        data->fractional_count = c.fractional;
        data->violated_sos_count = 0;
        data->violated_bilinear_count = 0;
        data->violated_nlfunc_count = 0;
        search->root.root_lp_status = c.root_lp_status;
        const int32_t before = search->nodes.troubled_node_lps;
        ASSERT_EQ(mip_node_classify_lp_result(&node.node, data, relaxation, nullptr), 0);
        EXPECT_EQ(node.record.state, c.state) << c.status;
        EXPECT_EQ(search->nodes.troubled_node_lps - before, c.troubled) << c.status;
    }
    EXPECT_EQ(search->header.status, 1);
}

// min -y, y - x >= 0, x integer in [0, 10], y >= 0 unbounded above.
constexpr double INF = 1e100;

TEST_F(RelaxationClassify, UnboundedRootWithAnIntegerPointIsUnbounded) {
    load(1, {0, -1}, {0, 0}, {10, INF}, "IC", {{-1, 1}}, ">", {0});
    ASSERT_NO_FATAL_FAILURE(add_incumbent({1.0, 1.0}, -1.0));
    TestNode root(search, model, 0);
    ASSERT_NO_FATAL_FAILURE(solve_root(&root));
    EXPECT_EQ(search->root.root_lp_status, KSM_UNBOUNDED);
    EXPECT_EQ(root.record.state, NODE_UNBOUNDED);
    EXPECT_EQ(search->header.status, KSM_UNBOUNDED);
    int valid = -1;
    ASSERT_EQ(mip_check_unbounded_ray(search, relaxation, &valid, nullptr), 0);
    EXPECT_EQ(valid, 1);
}

// The ray of the same root read against a quadratic row added to the
// model afterwards: the incumbent (1, 1) moved along the ray (0, 1) must
// keep the row for the ray to prove anything.
TEST_F(RelaxationClassify, UnboundedRayMustKeepTheQuadraticRows) {
    struct Case {
        const char *name;
        int col;        // the squared column
        double linear;  // coefficient of y in the row
        char sense;
        double rhs;
        int valid;
    };
    const Case cases[] = {
        {"x^2 <= 100", 0, 0.0, '<', 100.0, 1},
        {"y^2 <= 100", 1, 0.0, '<', 100.0, 0},
        {"-y^2 >= -100", 1, 0.0, '>', -100.0, 0},
        {"x^2 + y <= 100", 0, 1.0, '<', 100.0, 0},
        {"x^2 - y <= 100", 0, -1.0, '<', 100.0, 1},
        {"x^2 - y >= -100", 0, -1.0, '>', -100.0, 0},
    };
    for (const Case &c : cases) {
        ASSERT_NO_FATAL_FAILURE(unload());
        load(1, {0, -1}, {0, 0}, {10, INF}, "IC", {{-1, 1}}, ">", {0});
        ASSERT_NO_FATAL_FAILURE(add_incumbent({1.0, 1.0}, -1.0));
        TestNode root(search, model, 0);
        ASSERT_NO_FATAL_FAILURE(solve_root(&root));
        ASSERT_EQ(search->root.root_lp_status, KSM_UNBOUNDED);
        int qi[] = {c.col};
        double qv[] = {c.sense == '>' ? -1.0 : 1.0};
        int li[] = {1};
        double lv[] = {c.linear};
        ASSERT_EQ(KSMaddqconstr(model, c.linear != 0.0 ? 1 : 0, li, lv, 1, qi, qi, qv, c.sense,
                                c.rhs, nullptr),
                  0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        int valid = -1;
        ASSERT_EQ(mip_check_unbounded_ray(search, relaxation, &valid, nullptr), 0) << c.name;
        EXPECT_EQ(valid, c.valid) << c.name;
        solution_pool_free(model->env, &search->parts.solution_pool);
    }
}

// The same with 2x = 1: no integer point, so never unbounded.
TEST_F(RelaxationClassify, UnboundedRootWithoutAnIntegerPointIsNeverUnbounded) {
    load(1, {0, -1}, {0, 0}, {10, INF}, "IC", {{-1, 1}, {2, 0}}, ">=", {0, 1});
    TestNode root(search, model, 0);
    ASSERT_NO_FATAL_FAILURE(solve_root(&root));
    EXPECT_EQ(search->root.root_lp_status, KSM_UNBOUNDED);
    EXPECT_NE(root.record.state, NODE_UNBOUNDED);
    EXPECT_TRUE(root.record.state == NODE_INFEASIBLE || root.record.state == NODE_INF_OR_UNBD)
        << root.record.state;
    EXPECT_NE(search->header.status, KSM_UNBOUNDED);
    // Without an incumbent the ray proves nothing.
    int valid = -1;
    ASSERT_EQ(mip_check_unbounded_ray(search, relaxation, &valid, nullptr), 0);
    EXPECT_EQ(valid, 0);
}

// Without an incumbent the objective-free model decides: a point found
// there makes the MIP unbounded and becomes the search's solution; none
// known leaves it open.
TEST_F(RelaxationClassify, UnboundedRootWithoutIncumbentAsksTheFeasibilityCheck) {
    load(1, {0, -1}, {0, 0}, {10, INF}, "IC", {{-1, 1}}, ">", {0});
    int outcome = 0;
    ASSERT_EQ(mip_unbounded_feasibility_check(search, nullptr, nullptr, &outcome, nullptr, nullptr),
              0);
    ASSERT_EQ(solution_pool_create_for_search(search), 0);
    TestNode root(search, model, 0);
    ASSERT_NO_FATAL_FAILURE(solve_root(&root));
    if (outcome == 5) {
        EXPECT_EQ(root.record.state, NODE_UNBOUNDED);
        EXPECT_EQ(search->header.status, KSM_UNBOUNDED);
        const double *x = mip_incumbent_x(search);
        ASSERT_NE(x, nullptr);
        // y >= x with x integer in [0, 10].
        EXPECT_EQ(x[0], std::round(x[0]));
        EXPECT_GE(x[0], 0.0);
        EXPECT_LE(x[0], 10.0);
        EXPECT_GE(x[1], x[0] - 1e-9);
    } else {
        EXPECT_EQ(outcome, 4);
        EXPECT_EQ(root.record.state, NODE_INF_OR_UNBD);
        EXPECT_NE(search->header.status, KSM_UNBOUNDED);
    }
}

}  // namespace
