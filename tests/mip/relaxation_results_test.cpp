// Reading relaxation results into a node: objective, solution, basis and
// norms, branching candidates, the unbounded ray.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_results.h"
#include "relaxation_fixture.h"
#include "simplex/node_resolve.h"
#include "simplex/simplex_solve.h"

namespace {

TEST(RelaxationCandidates, FractionalTestAtTheTolerance) {
    const double tol = 1e-6;
    struct Case {
        char type;
        double lower, upper, x;
        bool listed;
    };
    const Case cases[] = {
        {'I', 0.0, 5.0, 0.0 + tol, false},      // at lb + IntFeasTol: integral
        {'I', 0.0, 5.0, 0.0 + 2 * tol, true},   // at lb + 2 IntFeasTol: fractional
        {'I', 0.0, 5.0, 3.0 - tol, false},      // within the tolerance below 3
        {'B', 0.0, 1.0, 0.5, true},
        {'C', 0.0, 5.0, 2.5, false},            // continuous columns never
        {'I', 0.0, 2.5, 2.5, false},            // not strictly inside its bounds
        {'I', 2.5, 5.0, 2.5, false},
        {'I', -5.0, 5.0, -1.5, true},
    };
    const int n = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
    std::vector<char> types(n);
    std::vector<double> lower(n), upper(n), x(n);
    for (int j = 0; j < n; j++) {
        types[j] = cases[j].type;
        lower[j] = cases[j].lower;
        upper[j] = cases[j].upper;
        x[j] = cases[j].x;
    }
    std::vector<int32_t> list(n, -1);
    const int32_t count = mip_fractional_candidates(n, types.data(), lower.data(), upper.data(),
                                                    x.data(), tol, list.data(), nullptr);
    std::vector<int32_t> expected;
    for (int j = 0; j < n; j++)
        if (cases[j].listed) expected.push_back(j);
    ASSERT_EQ(count, static_cast<int32_t>(expected.size()));
    for (int32_t k = 0; k < count; k++) EXPECT_EQ(list[k], expected[k]);
}

// max 8x1 + 11x2 + 6x3 + 4x4 s.t. 5x1 + 7x2 + 4x3 + 3x4 <= 14, binaries:
// the relaxation's optimum 22 has x3 = 1/2.
class RelaxationResults : public RelaxationTest {
  protected:
    void SetUp() override {
        RelaxationTest::SetUp();
        load(-1, {8, 11, 6, 4}, {0, 0, 0, 0}, {1, 1, 1, 1}, "BBBB", {{5, 7, 4, 3}}, "<", {14});
    }
};

TEST_F(RelaxationResults, OptimalSolutionIsReadWithBasisAndCandidates) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    KSMmodel *lp = relaxation->lp_model;
    ASSERT_EQ(simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr),
              0);
    TestNode node(search, model, 0);
    ASSERT_EQ(mip_node_set_lifecycle(model->env, &node.node, nullptr, NODE_LEVEL_READY), 0);
    ASSERT_EQ(mip_read_relaxation_result(lp, &node.node, nullptr), 0);
    const NodeLpData *data = node.record.lp_data;
    // The search minimizes: the objective of a max model has its sign
    // turned.
    EXPECT_NEAR(node.record.lp_objective, -22.0, 1e-9);
    ASSERT_NE(data->x, nullptr);
    const double expected[4] = {1.0, 1.0, 0.5, 0.0};
    for (int j = 0; j < 4; j++) EXPECT_NEAR(data->x[j], expected[j], 1e-9);
    EXPECT_NEAR(data->slack[0], 0.0, 1e-9);
    EXPECT_EQ(data->row_count, 1);
    ASSERT_EQ(data->fractional_count, 1);
    EXPECT_EQ(data->candidates[0], 2);
    EXPECT_EQ(data->violated_sos_count, 0);
    // The basis: one basic variable for the one row (x3), the others at a
    // bound.
    ASSERT_FALSE(node.record.basis.empty());
    EXPECT_EQ(node.record.basis_rows, 1);
    int basic = 0;
    for (int k = 0; k < 5; k++) basic += node.record.basis[k] == 0;
    EXPECT_EQ(basic, 1);
    EXPECT_EQ(node.record.basis[2], 0);
    EXPECT_EQ(node.record.row_basis, node.record.basis.data() + 4);
}

// Dual norms are stored only with pricing weights for the basis (the
// workspace's, or the norms the model publishes): without them the node
// keeps its basis and no norms.
TEST_F(RelaxationResults, NormsOnlyWithWeights) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    KSMmodel *lp = relaxation->lp_model;
    // The dual simplex ends with pricing weights, the primal simplex
    // without.
    int with_norms = 0;
    for (int method : {1, 0}) {
        ASSERT_EQ(KSMreset(lp, 0), 0);
        ASSERT_EQ(simplex_solve(lp, method, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
                  0);
        std::vector<double> weights(1, 0.0);
        bool has_weights = lp_kept_basic_weights(lp, weights.data()) == 0;
        int published = 0;
        if (!has_weights && KSMgetintattr(lp, "HasDualNorm", &published) == 0 &&
            published == 2) {
            // The published norm of the one basic variable, x3.
            ASSERT_EQ(KSMgetdblattrelement(lp, "VDualNorm", 2, &weights[0]), 0);
            has_weights = true;
        }
        TestNode node(search, model, method);
        ASSERT_EQ(mip_lp_read_basis_norms(model->env, &node.record, lp, nullptr), 0);
        EXPECT_FALSE(node.record.basis.empty()) << method;
        EXPECT_EQ(node.record.dual_norms.empty(), !has_weights) << method;
        if (has_weights) {
            EXPECT_EQ(node.record.dual_norms[0], weights[0]);
            with_norms++;
        }
    }
    // One of the two runs exercises each side.
    EXPECT_EQ(with_norms, 1);
}

// The installed node basis is where the next solve starts: re-solving
// from the optimal basis takes no iteration.
TEST_F(RelaxationResults, InstalledBasisStartsTheNextSolve) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    KSMmodel *lp = relaxation->lp_model;
    ASSERT_EQ(simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr),
              0);
    TestNode node(search, model, 0);
    ASSERT_EQ(mip_lp_read_basis_norms(model->env, &node.record, lp, nullptr), 0);
    ASSERT_EQ(KSMreset(lp, 0), 0);
    ASSERT_EQ(lp_install_basis_with_norms(lp, 1, node.record.basis.data(), node.record.row_basis,
                                          nullptr, nullptr),
              0);
    ASSERT_EQ(simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr),
              0);
    double iterations = -1.0;
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(lp, "IterCount", &iterations), 0);
    ASSERT_EQ(KSMgetdblattr(lp, "ObjVal", &obj), 0);
    EXPECT_EQ(iterations, 0.0);
    EXPECT_NEAR(obj, 22.0, 1e-9);
    EXPECT_EQ(lp_install_basis_with_norms(lp, 2, node.record.basis.data(), node.record.row_basis,
                                          nullptr, nullptr),
              10003);
}

// A start for a relaxation with more rows than the stored duals pads the
// new rows' duals with 0.
TEST_F(RelaxationResults, StartVectorsPadTheNewRows) {
    unload();
    load(1, {1, 1}, {0, 0}, {4, 4}, "CC", {{1, 1}, {1, -1}, {1, 0}}, "<<<", {4, 1, 3});
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    KSMmodel *lp = relaxation->lp_model;
    const double x[2] = {1.5, 2.5};
    const double duals[1] = {-3.0};
    ASSERT_EQ(mip_lp_set_pdhg_start(x, duals, 1, lp), 0);
    double p[2], d[3];
    ASSERT_EQ(KSMgetdblattrarray(lp, "PStart", 0, 2, p), 0);
    ASSERT_EQ(KSMgetdblattrarray(lp, "DStart", 0, 3, d), 0);
    EXPECT_EQ(p[0], 1.5);
    EXPECT_EQ(p[1], 2.5);
    EXPECT_EQ(d[0], -3.0);
    EXPECT_EQ(d[1], 0.0);
    EXPECT_EQ(d[2], 0.0);
}

// A node whose relaxation the caller solved is evaluated from the model's
// result: bound, state, candidates.
TEST_F(RelaxationResults, NodeSolvedElsewhereIsEvaluated) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    KSMmodel *lp = relaxation->lp_model;
    TestNode node(search, model, 3);
    int evaluated = -1;
    ASSERT_EQ(mip_node_evaluate_solved_lp(&node.node, relaxation, &evaluated, nullptr), 0);
    EXPECT_EQ(evaluated, 0);  // nothing solved yet
    ASSERT_EQ(simplex_solve(lp, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr),
              0);
    ASSERT_EQ(mip_node_evaluate_solved_lp(&node.node, relaxation, &evaluated, nullptr), 0);
    EXPECT_EQ(evaluated, 1);
    EXPECT_NEAR(node.record.lower_bound, -22.0, 1e-9);
    EXPECT_EQ(node.record.state, NODE_FRACTIONAL);
    EXPECT_EQ(node.record.lp_data->fractional_count, 1);
}

TEST_F(RelaxationResults, NoRelRunsOnceAtTheRoot) {
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    TestNode root(search, model, 0);
    TestNode other(search, model, 1);
    search->root.root_node = &root.node;
    Env *senv = model->env;
    senv->pv.KEST_PAR_NORELHEURSTAGE = 1;
    ASSERT_EQ(mip_root_norel_trigger(&root.node, relaxation->lp_model, nullptr, nullptr), 0);
    EXPECT_EQ(search->heuristics.norel_done, 0);  // no NoRel limit set
    senv->pv.NoRelHeurSolutions = 1;
    ASSERT_EQ(mip_root_norel_trigger(&other.node, relaxation->lp_model, nullptr, nullptr), 0);
    EXPECT_EQ(search->heuristics.norel_done, 0);  // not the root
    ASSERT_EQ(mip_root_norel_trigger(&root.node, relaxation->lp_model, nullptr, nullptr), 0);
    EXPECT_EQ(search->heuristics.norel_done, 1);
}

// min -y, y - x >= 0, x in [0, 10], y >= 0 unbounded above.
TEST_F(RelaxationResults, UnboundedRayIsRead) {
    unload();
    load(1, {0, -1}, {0, 0}, {10, 1e100}, "IC", {{-1, 1}}, ">", {0});
    ASSERT_NO_FATAL_FAILURE(create_relaxation());
    KSMmodel *lp = relaxation->lp_model;
    ASSERT_EQ(simplex_solve(lp, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr),
              0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(lp, "Status", &status), 0);
    ASSERT_EQ(status, KSM_UNBOUNDED);
    TestNode node(search, model, 0);
    ASSERT_EQ(mip_node_set_lifecycle(model->env, &node.node, nullptr, NODE_LEVEL_READY), 0);
    NodeLpData *data = node.record.lp_data;
    ASSERT_EQ(mip_lp_read_unbounded_ray(lp, data), 0);
    ASSERT_NE(data->x, nullptr);
    // Wherever the ray is available it improves the objective (-y falls).
    EXPECT_GE(data->x[1], 0.0);
}

}  // namespace
