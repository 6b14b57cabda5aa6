// Small models whose equality rows the equation aggregator of the main
// presolve takes out (doubletons eliminating a column or fixing both,
// switching rows, chains, quadratic-objective columns under each setting
// of KEST_PAR_PREQSUBST), through KSMpresolvemodel: the presolved model
// is no larger than the aggregator leaves it, the original and the
// presolved model solved by a peer solver (CBC, or CLP for the quadratic
// ones) reach the known optimum, and the presolved optimum mapped back
// through the reduction log is a feasible point of the original with that
// objective.  Infeasible equation systems end with status 3 under the
// default parameters.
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
using presolved_check::read_solution;
using presolved_check::Row;
using presolved_check::within;

struct ModelCase {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    std::vector<std::pair<int, double>> quad;  // diagonal terms q x_j^2
    int qsubst;                                // KEST_PAR_PREQSUBST
    int max_vars, max_constrs;  // the presolved model is at most this large
    double optimum;             // of the original model
};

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

class PresolvedEquationAggregator : public presolved_check::WholeModelParamTest<ModelCase> {
protected:
    PresolvedEquationAggregator()
        : WholeModelFixture("ksm_presolved_eqagg", presolved_check::CbcUse::optional) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WholeModelFixture::SetUp());
        solver = peer_find(GetParam().quad.empty() ? "cbc" : "clp");
        if (solver.empty()) GTEST_SKIP() << "no peer solver is installed";
        model = load(env, GetParam());
        ASSERT_NE(model, nullptr);
    }

    std::vector<double> solve(KSMmodel *m, const std::string &name, int n) {
        const std::string mps = dir + "/" + name + ".mps";
        EXPECT_EQ(KSMwrite(m, mps.c_str()), 0) << KSMgeterrormsg(env);
        const std::string sol = mps + ".sol", log = mps + ".log";
        const int rc =
            peer_run({solver, mps, "-solve", "-printingOptions", "all", "-solu", sol}, dir, log);
        if (PEER_SKIPPED()) return {};
        EXPECT_EQ(rc, 0) << peer_slurp(log);
        std::vector<double> x = read_solution(sol, n);
        EXPECT_FALSE(x.empty()) << peer_slurp(log);
        return x;
    }

    std::string solver;
};

TEST_P(PresolvedEquationAggregator, PresolvedModelKeepsTheOptimumAndMapsBackFeasible) {
    const ModelCase &c = GetParam();
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    // The stated optimum is the original's.
    const std::vector<double> x_orig = solve(model, "original", n);
    if (PEER_SKIPPED()) return;
    ASSERT_FALSE(x_orig.empty());
    const PointCheck orig = check_point(model, x_orig);
    EXPECT_LE(orig.violation, 1e-6);
    EXPECT_TRUE(within(orig.objective, c.optimum)) << orig.objective << " vs " << c.optimum;

    model->env->pv.KEST_PAR_MOREPREINFO = 1;
    model->env->pv.KEST_PAR_PREQSUBST = c.qsubst;
    // A quadratic model goes through the main presolve as a MIP would.
    model->env->pv.KEST_PAR_FORCEMIP = c.quad.empty() ? 0 : 1;
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    ASSERT_NE(model->presolve_link.log, nullptr);
    int npre = 0, mpre = 0;
    ASSERT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
    ASSERT_EQ(KSMgetintattr(presolved, "NumConstrs", &mpre), 0);
    EXPECT_LE(npre, c.max_vars);
    EXPECT_LE(mpre, c.max_constrs);

    std::vector<double> x_pre;
    if (npre > 0) {
        x_pre = solve(presolved, "presolved", npre);
        if (PEER_SKIPPED()) return;
        ASSERT_FALSE(x_pre.empty());
    }
    const PointCheck pre = check_point(presolved, x_pre);
    EXPECT_LE(pre.violation, 1e-6);
    EXPECT_TRUE(within(pre.objective, c.optimum)) << pre.objective << " vs " << c.optimum;

    std::vector<double> x(size_t(n) + 1, 0.0);
    ASSERT_EQ(uncrush_primal(model->env, model->presolve_link.log, x_pre.data(), x.data(), n), 0);
    const PointCheck back = check_point(model, x);
    EXPECT_LE(back.violation, 1e-6);
    EXPECT_TRUE(within(back.objective, c.optimum)) << back.objective << " vs " << c.optimum;
}

// min x0^2 + x1^2 + x2 with x0 + x1 = 2, x1 + x2 >= 1 and x0 - x2 <= 3,
// all in [0, 10]: 2 at (1, 1, 0).
ModelCase quadratic(const char *name, int qsubst) {
    return {name,
            {0, 0, 1},
            {0, 0, 0},
            {10, 10, 10},
            "CCC",
            {{{{0, 1}, {1, 1}}, '=', 2}, {{{1, 1}, {2, 1}}, '>', 1}, {{{0, 1}, {2, -1}}, '<', 3}},
            {{0, 1.0}, {1, 1.0}},
            qsubst,
            3,
            3,
            2.0};
}

INSTANTIATE_TEST_SUITE_P(
    Models, PresolvedEquationAggregator,
    ::testing::Values(
        // x0 + x1 = 10 with x0 continuous in [2, 5] and x1 integer: x0 goes,
        // x1 takes [5, 8]; the objective becomes 10 - 3 x2 with x2 <= 12 -
        // x1 and x2 <= 2 x1 - 4: x2 = 6, -8.
        ModelCase{"doubleton_eliminates",
                  {1, 1, -3},
                  {2, 0, 0},
                  {5, 20, 10},
                  "CII",
                  {{{{0, 1}, {1, 1}}, '=', 10},
                   {{{1, 1}, {2, 1}}, '<', 12},
                   {{{1, 2}, {2, -1}}, '>', 4}},
                  {},
                  -1,
                  2,
                  2,
                  -8.0},
        // x0 + x1 = 3 with x0 in [2, 2.5] and x1 integer: x1 = 1, x0 = 2;
        // then x2 <= 3 and the objective x0 - x2 is -1.
        ModelCase{"doubleton_fixes_both",
                  {1, 0, -1},
                  {2, 0, 0},
                  {2.5, 5, 10},
                  "CII",
                  {{{{0, 1}, {1, 1}}, '=', 3}, {{{1, 1}, {2, 1}}, '<', 4}},
                  {},
                  -1,
                  1,
                  1,
                  -1.0},
        // x0 + x1 + 10 z = 10 with x0, x1 in [0, 5]: both follow z, and
        // x0 + y <= 8 becomes 5 - 5 z + y <= 8.  z = 0 (x0 = x1 = 5) allows
        // y = 3 at 2 z - y + x1 = 2; z = 1 (x0 = x1 = 0) allows y = 4 at -2.
        ModelCase{"switching_row",
                  {0, 1, 2, -1},
                  {0, 0, 0, 0},
                  {5, 5, 1, 4},
                  "CCBI",
                  {{{{0, 1}, {1, 1}, {2, 10}}, '=', 10}, {{{0, 1}, {3, 1}}, '<', 8}},
                  {},
                  -1,
                  2,
                  1,
                  -2.0},
        // x0 = x3 with x3 in [0, 4], and x0 + x1 + 10 z = 10: z = 0 would
        // need x0 = 5, so z = 1 at the cost 5.
        ModelCase{"switching_row_through_a_representative",
                  {0, 0, 5, 0},
                  {0, 0, 0, 0},
                  {5, 5, 1, 4},
                  "CCBC",
                  {{{{0, 1}, {3, -1}}, '=', 0},
                   {{{0, 1}, {1, 1}, {2, 10}}, '=', 10},
                   {{{3, 1}, {1, 1}}, '<', 20}},
                  {},
                  -1,
                  4,
                  3,
                  5.0},
        // x0 - x1 = 0 and x2 - x0 = 1 chain x1 and x0 to x2; x2 + x1 <= 9
        // becomes x2 <= 5: min -x1 - x2 is -9.
        ModelCase{"chain",
                  {0, -1, -1},
                  {0, 0, 0},
                  {10, 10, 10},
                  "III",
                  {{{{0, 1}, {1, -1}}, '=', 0},
                   {{{2, 1}, {0, -1}}, '=', 1},
                   {{{2, 1}, {1, 1}}, '<', 9}},
                  {},
                  -1,
                  1,
                  1,
                  -9.0},
        quadratic("quadratic_default", -1), quadratic("quadratic_none", 0),
        quadratic("quadratic_linear_only", 1), quadratic("quadratic_all", 2)),
    [](const ::testing::TestParamInfo<ModelCase> &info) { return std::string(info.param.name); });

// Equation systems without a solution, under the default parameters: an
// LP ends its optimize with status 3; the presolve of a model with integer
// columns (which the MIP search would run on) reports the verdict and
// makes no presolved model.
TEST(PresolvedEquationAggregatorVerdicts, InfeasibleEquationsAreReported) {
    struct Case {
        const char *what;
        std::vector<double> obj, lb, ub;
        std::string vtype;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"x + y = 1 and x + y + w = 3 on [0, 1]", {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, "CCC",
         {{{{0, 1}, {1, 1}}, '=', 1}, {{{0, 1}, {1, 1}, {2, 1}}, '=', 3}}},
        {"the same over binaries", {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, "BBB",
         {{{{0, 1}, {1, 1}}, '=', 1}, {{{0, 1}, {1, 1}, {2, 1}}, '=', 3}}},
        {"the same with w integer", {1, 1, 1}, {0, 0, 0}, {1, 1, 1}, "CCI",
         {{{{0, 1}, {1, 1}}, '=', 1}, {{{0, 1}, {1, 1}, {2, 1}}, '=', 3}}},
        {"2x + 4y = 7 over integers", {1, 1}, {-10, -10}, {10, 10}, "II",
         {{{{0, 2}, {1, 4}}, '=', 7}}},
        {"2x + 4y = 7 over integers with a second row", {1, -1}, {0, 0}, {10, 10}, "II",
         {{{{0, 2}, {1, 4}}, '=', 7}, {{{0, 1}, {1, 1}}, '<', 8}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        const ModelCase mc{"verdict", c.obj, c.lb, c.ub, c.vtype, c.rows, {}, -1, 0, 0, 0.0};
        KSMmodel *model = load(env, mc);
        ASSERT_NE(model, nullptr);
        if (c.vtype.find_first_not_of('C') == std::string::npos) {
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            int status = 0;
            ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
            EXPECT_EQ(status, 3);
        } else {
            std::string log;
            capture_model_log(model, &log);
            KSMmodel *presolved = nullptr;
            EXPECT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
            EXPECT_EQ(presolved, nullptr);
            EXPECT_NE(log.find("Model is infeasible\n"), std::string::npos) << log;
            KSMfreemodel(presolved);
        }
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

}  // namespace
