// Small mixed-integer and quadratic models whose columns the aggregator
// substitutes out, checked against other solvers: the presolved model,
// written as MPS, has the optimum of the original model (CBC for the MIPs,
// CLP for the quadratic ones), and the presolved optimum mapped back
// through the reduction log is a feasible optimal point of the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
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

using presolved_check::Row;

// A model given by rows of (column, value) terms.
struct ModelSpec {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    // Diagonal quadratic objective terms q x_j^2 (column, q).
    std::vector<std::pair<int, double>> quad;
    const char *solver;  // "cbc" or "clp"
    int force_mip;       // a continuous model presolved as a MIP
};

class PresolvedAggregate : public presolved_check::WholeModelParamTest<ModelSpec> {
protected:
    PresolvedAggregate()
        : WholeModelFixture("ksm_presolved_agg", presolved_check::CbcUse::optional) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WholeModelFixture::SetUp());
        solver = peer_find(GetParam().solver);
        if (solver.empty()) GTEST_SKIP() << GetParam().solver << " is not installed";
        const ModelSpec &s = GetParam();
        const int n = int(s.obj.size());
        ASSERT_EQ(KSMnewmodel(env, &model, s.name, n, s.obj.data(), s.lb.data(), s.ub.data(),
                              s.vtype.c_str(), nullptr),
                  0);
        ASSERT_EQ(presolved_check::add_rows(model, s.rows), 0);
        for (auto [j, q] : s.quad) ASSERT_EQ(KSMaddqpterms(model, 1, &j, &j, &q), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    std::string solver;
};

int count_substitutions(const ReductionLog *log) {
    int count = 0;
    for (const ReductionRecord *r = reduction_log_records(log); r != nullptr; r = r->next)
        if (r->type == REDREC_SUBST_COL) count++;
    return count;
}

TEST_P(PresolvedAggregate, SubstitutedModelKeepsTheOptimumAndMapsBackFeasible) {
    model->env->pv.KEST_PAR_MOREPREINFO = 1;
    model->env->pv.KEST_PAR_FORCEMIP = GetParam().force_mip;
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    ASSERT_NE(model->presolve_link.log, nullptr);
    EXPECT_GT(count_substitutions(model->presolve_link.log), 0);
    int n = 0, npre = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
    EXPECT_LT(npre, n);

    const std::string original_mps = dir + "/original.mps";
    ASSERT_EQ(KSMwrite(model, original_mps.c_str()), 0) << KSMgeterrormsg(env);
    std::string log;
    const std::vector<double> x_original = peer_solve(solver, dir, original_mps, n, &log);
    if (PEER_SKIPPED()) return;
    ASSERT_FALSE(x_original.empty()) << log;
    const PointCheck orig = check_point(model, x_original);
    ASSERT_LE(orig.violation, 1e-6);

    const std::vector<double> x_pre = solve_presolved(presolved, solver, dir, &log);
    if (PEER_SKIPPED()) return;
    if (npre > 0) {
        ASSERT_FALSE(x_pre.empty()) << log;
    }
    expect_maps_back(model, presolved, x_pre, orig.objective);
}

constexpr double INF = 1e30;

INSTANTIATE_TEST_SUITE_P(
    Models, PresolvedAggregate,
    ::testing::Values(
        // A free continuous column defined by an equality over integers.
        ModelSpec{"free_continuous",
                  {3, 2, 1, 4, 1},
                  {-INF, 0, 0, 0, 0},
                  {INF, 5, 5, 3, 4},
                  "CCCII",
                  {{{{0, 1}, {1, 1}, {2, -1}, {3, -2}}, '=', 0},
                   {{{0, 1}, {4, 1}}, '>', 3},
                   {{{1, 1}, {3, 1}}, '>', 1},
                   {{{2, 1}, {4, -1}}, '<', 2},
                   {{{0, 1}, {1, 2}}, '<', 8}},
                  {},
                  "cbc",
                  0},
        // A free integer column through a row whose divisor is its
        // coefficient, next to an implied-free continuous one.
        ModelSpec{"integer_divisor",
                  {-1, 2, 1, 3, -2, 1},
                  {-INF, 0, 0, 0, 0, 0},
                  {INF, 6, 6, 10, 10, 10},
                  "IIICCC",
                  {{{{0, 2}, {1, 2}, {2, -4}}, '=', 6},
                   {{{0, 1}, {3, 1}, {4, -1}}, '<', 7},
                   {{{3, 1}, {5, 1}}, '=', 4},
                   {{{3, 1}, {4, 2}, {1, -1}}, '>', 2},
                   {{{0, 1}, {2, 1}, {5, 1}}, '<', 9}},
                  {},
                  "cbc",
                  0},
        // Convex quadratic objective on the columns that stay; the free
        // linear column leaves through the equality (presolved as a MIP,
        // the way the main presolve takes quadratic models).
        ModelSpec{"quadratic",
                  {0, 0, 1, -1},
                  {-INF, 0, 0, 0},
                  {INF, 10, 10, 10},
                  "CCCC",
                  {{{{0, 1}, {1, -1}, {2, -1}, {3, 1}}, '=', 0},
                   {{{0, 1}, {1, 1}}, '>', 3},
                   {{{2, 1}, {3, 1}}, '<', 8}},
                  {{1, 1.0}, {2, 1.0}, {3, 0.5}},
                  "clp",
                  1}),
    [](const ::testing::TestParamInfo<ModelSpec> &info) { return std::string(info.param.name); });

}  // namespace
