// Small mixed-integer and quadratic models that the column-singleton pass,
// the rows made equalities and the dual bound propagation of the main
// presolve reduce, through KSMpresolvemodel: the presolved sizes, the known
// optimum of the presolved model (solved by CBC, or CLP for the quadratic
// one, from its MPS file) and the presolved optimum mapped back through the
// reduction log, which must be a feasible point of the original with the
// same objective; and the verdicts of models that presolve decides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

using presolved_check::check_point;
using presolved_check::PointCheck;
using presolved_check::expect_maps_back;
using presolved_check::peer_solve;
using presolved_check::solve_presolved;
using presolved_check::within;

constexpr double INF = 1e30;

using presolved_check::Row;

struct ModelCase {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    std::vector<std::pair<int, double>> quad;  // diagonal terms q x_j^2
    int pre_vars, pre_constrs;                 // the presolved model's sizes
    double optimum;                            // of the original model
};

// A model of the case in env, updated; null (and a failure) when it cannot
// be made.
KSMmodel *load(KSMenv *env, const ModelCase &c) {
    KSMmodel *model = nullptr;
    const int n = int(c.obj.size());
    EXPECT_EQ(KSMnewmodel(env, &model, c.name, n, c.obj.data(), c.lb.data(), c.ub.data(),
                          c.vtype.c_str(), nullptr),
              0);
    if (model == nullptr) return nullptr;
    EXPECT_EQ(presolved_check::add_rows(model, c.rows), 0);
    for (auto [j, q] : c.quad) EXPECT_EQ(KSMaddqpterms(model, 1, &j, &j, &q), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

class PresolvedSingletonDual : public presolved_check::WholeModelParamTest<ModelCase> {
protected:
    PresolvedSingletonDual()
        : WholeModelFixture("ksm_presolved_single", presolved_check::CbcUse::optional) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WholeModelFixture::SetUp());
        solver = peer_find(GetParam().quad.empty() ? "cbc" : "clp");
        if (solver.empty()) GTEST_SKIP() << "no peer solver is installed";
        model = load(env, GetParam());
        ASSERT_NE(model, nullptr);
    }

    std::string solver;
};

TEST_P(PresolvedSingletonDual, PresolvedModelKeepsTheOptimumAndMapsBackFeasible) {
    const ModelCase &c = GetParam();
    model->env->pv.KEST_PAR_MOREPREINFO = 1;
    // The two-row reductions would solve some of these small models before
    // the reduction shown.
    model->env->pv.KEST_PAR_PRETWOROWS = 0;
    // A quadratic model goes through the main presolve as a MIP would.
    model->env->pv.KEST_PAR_FORCEMIP = c.quad.empty() ? 0 : 1;
    // The clique presolve of rows takes out the columns whose bounds have
    // met, which solves some of these small models before the reductions
    // shown here.
    model->env->pv.KEST_PAR_PRECLIQUE = 0;
    // The dual-redundant rows and the repair-cost fixing take some of them
    // further than the shapes listed here.
    model->env->pv.KEST_PAR_PREDUALREDUNDANT = 0;
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    ASSERT_NE(model->presolve_link.log, nullptr);
    int n = 0, npre = 0, mpre = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
    ASSERT_EQ(KSMgetintattr(presolved, "NumConstrs", &mpre), 0);
    EXPECT_EQ(c.pre_vars, npre);
    EXPECT_EQ(c.pre_constrs, mpre);

    std::string log;
    const std::vector<double> x_pre = solve_presolved(presolved, solver, dir, &log);
    if (PEER_SKIPPED()) return;
    if (npre > 0) {
        ASSERT_FALSE(x_pre.empty()) << log;
    }
    expect_maps_back(model, presolved, x_pre, c.optimum);
}

INSTANTIATE_TEST_SUITE_P(
    Models, PresolvedSingletonDual,
    ::testing::Values(
        // x0 free of cost 2 in x0 + x1 + 2 x2 = 7 leaves through the row:
        // the objective becomes 14 - 3 x1 - 6 x2, best at x1 = x2 = 2.
        ModelCase{"free_singleton",
                  {2, -1, -2},
                  {-INF, 0, 0},
                  {INF, 5, 5},
                  "CII",
                  {{{{0, 1}, {1, 1}, {2, 2}}, '=', 7},
                   {{{1, 1}, {2, 1}}, '<', 4},
                   {{{1, 1}, {2, -1}}, '>', -1}},
                  {},
                  0,
                  0,
                  -4.0},
        // x0 in [-5, 100] with x0 + x1 - x2 = 3 over x1, x2 in [0, 4]: the row
        // keeps x0 in [-1, 7], so x0 is implied free; the objective becomes
        // -3 + 2 x1 - 0.5 x2, best at x1 = 0, x2 = 2.
        ModelCase{"implied_free",
                  {-1, 1, 0.5},
                  {-5, 0, 0},
                  {100, 4, 4},
                  "CII",
                  {{{{0, 1}, {1, 1}, {2, -1}}, '=', 3},
                   {{{1, 1}, {2, 1}}, '>', 2},
                   {{{1, -1}, {2, 1}}, '<', 2}},
                  {},
                  2,
                  1,
                  -4.0},
        // min -x0 - 0.5 x1 over x0 + x1 <= 4: x0 pushes the row tight (it
        // becomes an equality) and x1, whose reduced cost is then 0.5, sits
        // at 0; the integer part 2 x2 + 3 x3 <= 12 gives -5.
        ModelCase{"tight_row_and_dual_bound",
                  {-1, -0.5, -1, -1},
                  {0, 0, 0, 0},
                  {10, 10, 5, 5},
                  "CCII",
                  {{{{0, 1}, {1, 1}}, '<', 4}, {{{2, 2}, {3, 3}}, '<', 12}},
                  {},
                  0,
                  0,
                  -9.0},
        // min x1^2 + x2^2 + x0 with x0 = x1 + x2 - 2 (x0 free) and
        // x1 + x2 >= 1: 1.5 - 2 at x1 = x2 = 0.5.
        ModelCase{"quadratic_free_singleton",
                  {1, 0, 0},
                  {-INF, 0, 0},
                  {INF, 10, 10},
                  "CCC",
                  {{{{0, 1}, {1, -1}, {2, -1}}, '=', -2}, {{{1, 1}, {2, 1}}, '>', 1}},
                  {{1, 1.0}, {2, 1.0}},
                  2,
                  1,
                  -0.5}),
    [](const ::testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.name); });

// Models that presolve decides by itself: no presolved model, and the
// verdict in the log.
TEST(PresolvedSingletonDualVerdicts, DecidedModelsReportTheirStatus) {
    struct Case {
        ModelCase model;
        const char *line;
    };
    const Case cases[] = {
        // x1 has no rows and a cost that improves without bound, in a
        // model without rows.
        {{"empty_unbounded_column", {1, -1}, {0, 0}, {3, INF}, "IC", {}, {}, 0, 0, 0.0},
         "Model is unbounded\n"},
        // With rows an unbounded column leaves the verdict open.
        {{"empty_unbounded_column_with_rows",
          {1, -1},
          {0, 0},
          {3, INF},
          "IC",
          {{{{0, 1}}, '<', 2}},
          {},
          0,
          0,
          0.0},
         "Model is infeasible or unbounded\n"},
        // Bounds that cross, with an objective bounded by the bounds.
        {{"crossed_bounds",
          {1, 1},
          {3, 0},
          {1, 2},
          "IC",
          {{{{0, 1}, {1, 1}}, '<', 10}},
          {},
          0,
          0,
          0.0},
         "Model is infeasible\n"},
        // min x0 + x1 with x0 free below in two rows of positive entries:
        // no dual value gives x0 a reduced cost of 0, and the rows do not
        // hold at the bounds, so the objective may be unbounded.
        {{"dual_infeasible_column",
          {1, 1, 0},
          {-INF, 0, 0},
          {5, 3, 2},
          "CCI",
          {{{{0, 1}, {1, 1}}, '<', 4}, {{{0, 1}, {1, -1}, {2, 1}}, '<', 2},
           {{{1, 1}, {2, 1}}, '>', 1}},
          {},
          0,
          0,
          0.0},
         "Model is infeasible or unbounded\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model.name);
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        KSMmodel *model = load(env, c.model);
        ASSERT_NE(model, nullptr);
        std::string log;
        capture_model_log(model, &log);
        KSMmodel *presolved = nullptr;
        EXPECT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(presolved, nullptr);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        KSMfreemodel(presolved);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

}  // namespace
