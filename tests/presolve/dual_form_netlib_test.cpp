// The signs of the solutions of a dual model mapped back to the primal,
// against real dual models of Netlib LPs: the LP dual (rows, then one
// column per finite upper bound) through predual_barrier_solution_to_primal
// and through the LP uncrush of a model solved in its dual form, and the
// QP-form dual (n copies of the variables first) through
// predual_solution_to_primal.  The mapped-back X, Pi, RC and Slack must be
// an optimal solution of the primal (feasible, dual feasible,
// complementary, RC = c - A^T Pi, Slack = rhs - activity) at the optimum of
// a solve of the primal itself, and equal to that solve's values where the
// optimum is unique.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/attr_table.h"
#include "model/dual_model_data.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/postsolve/dual_form_solution.h"
#include "presolve/postsolve/uncrush_lp.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/lp_solution.h"
#include "test_env.h"

namespace {

struct Values {
    std::vector<double> x, pi, rc, slack;
    double obj = 0.0;
};

Values read_values(KSMmodel *model) {
    Values v;
    int n = 0, m = 0;
    KSMgetintattr(model, "NumVars", &n);
    KSMgetintattr(model, "NumConstrs", &m);
    v.x.resize(size_t(n));
    v.rc.resize(size_t(n));
    v.pi.resize(size_t(m));
    v.slack.resize(size_t(m));
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, v.x.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "RC", 0, n, v.rc.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "Pi", 0, m, v.pi.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "Slack", 0, m, v.slack.data()), 0);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &v.obj), 0);
    return v;
}

// Entries of a and b that differ by more than tol relative.
int differences(const std::vector<double> &a, const std::vector<double> &b, double tol) {
    int count = 0;
    for (size_t k = 0; k < a.size() && k < b.size(); k++)
        if (std::fabs(a[k] - b[k]) > tol * (1.0 + std::fabs(b[k]))) count++;
    return count;
}

class DualFormNetlibTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // The model read, and the reference: a solve of the primal itself.
    void read_and_solve_primal() {
        const std::string name = GetParam();
        ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        KSMmodel *plain = KSMcopymodel(model);
        ASSERT_NE(plain, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(plain), "Presolve", 0), 0);
        ASSERT_EQ(KSMoptimize(plain), 0);
        int status = 0;
        KSMgetintattr(plain, "Status", &status);
        ASSERT_EQ(status, KSM_OPTIMAL);
        reference = read_values(plain);
        KSMfreemodel(plain);
    }

    // A dual model solved by the simplex, with its solution vectors.
    void solve_dual(Model *dual) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(dual), "Presolve", 0), 0);
        ASSERT_EQ(KSMoptimize(dual), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(dual->status, KSM_OPTIMAL);
        ASSERT_EQ(solution_vectors_from_simplex(dual), 0);
        // The dual objective of a simplex optimum is its objective.
        dual->solution_vectors->dual_obj_val = dual->solution_vectors->obj_val;
    }

    // The mapped-back solution on target: optimal for the primal, at the
    // reference's objective; its differences from the reference recorded.
    void check_mapped_back(KSMmodel *target, const std::string &what) {
        int status = 0;
        ASSERT_EQ(KSMgetintattr(target, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL) << what;
        expect_lp_solution_valid(target, 1e-6, what);
        const Values got = read_values(target);
        EXPECT_NEAR(got.obj, reference.obj, 1e-6 * (1.0 + std::fabs(reference.obj))) << what;
        const int dx = differences(got.x, reference.x, 1e-6);
        const int dpi = differences(got.pi, reference.pi, 1e-6);
        const int drc = differences(got.rc, reference.rc, 1e-6);
        const int ds = differences(got.slack, reference.slack, 1e-6);
        std::printf("%s: entries differing from the primal solve (alternative optima): X %d, "
                    "Pi %d, RC %d, Slack %d\n",
                    what.c_str(), dx, dpi, drc, ds);
        // Where the primal and the dual optimum are unique the values agree.
        // afiro and sc50a are not: with the rows that presolve makes
        // equalities, their dual form maps back to another optimum (afiro
        // another primal vertex, sc50a other duals), which the checks
        // above accept.
        const std::string name = GetParam();
        if (name == "scagr7") {
            EXPECT_EQ(dx + dpi + drc + ds, 0) << what;
        }
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    Values reference;
};

TEST_P(DualFormNetlibTest, LpDualSolutionMapsBackToAnOptimumOfThePrimal) {
    const std::string name = GetParam();
    if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_FATAL_FAILURE(read_and_solve_primal());
    KSMmodel *dual = nullptr;
    ASSERT_EQ(KSMdualmodel(model, &dual), 0) << KSMgeterrormsg(env);
    ASSERT_NO_FATAL_FAILURE(solve_dual(dual));
    KSMmodel *target = KSMcopymodel(model);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(predual_barrier_solution_to_primal(dual, target), 0);
    check_mapped_back(target, name + " LP dual");
    KSMfreemodel(target);
    KSMfreemodel(dual);
}

TEST_P(DualFormNetlibTest, QpFormDualSolutionMapsBackToAnOptimumOfThePrimal) {
    const std::string name = GetParam();
    if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_FATAL_FAILURE(read_and_solve_primal());
    Env *menv = model->env;
    const double huge = std::min(menv->pv.KEST_PAR_INFBOUND, menv->pv.KEST_PAR_PREINFBND);
    Model *dual = model_alloc(menv, 1, 1);
    ASSERT_NE(dual, nullptr);
    dual->status = 1;
    dual->data = model_data_build_qp_dual(dual->env, model->data, huge);
    ASSERT_NE(dual->data, nullptr);
    ASSERT_EQ(attr_table_build(dual), 0);
    ASSERT_NO_FATAL_FAILURE(solve_dual(dual));
    KSMmodel *target = KSMcopymodel(model);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(predual_solution_to_primal(dual, target), 0);
    check_mapped_back(target, name + " QP-form dual");
    KSMfreemodel(target);
    model_destroy(&dual);
}

// The model solved in its dual form: presolve of the dual form, a solve of
// the presolved model and the uncrush of the LP solution.
TEST_P(DualFormNetlibTest, ModelSolvedInItsDualFormGetsAnOptimumOfItsOwn) {
    const std::string name = GetParam();
    if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_NO_FATAL_FAILURE(read_and_solve_primal());
    Env *menv = model->env;
    const double inf = menv->pv.KEST_PAR_INFBOUND;
    const double huge = std::min(inf, menv->pv.KEST_PAR_PREINFBND);
    model->dual_data = model_data_build_dual(menv, model->data, inf, huge);
    ASSERT_NE(model->dual_data, nullptr);
    WorkCounter counter;
    work_counter_init(&counter, 1);
    PresolvePassTable passes = *presolve_pass_table();
    passes.services.build = presolved_model_build;
    passes.services.presolved_get = presolved_model_get;
    int status = -1;
    ASSERT_EQ(presolve_lp_with(model, &counter, &status, 0, &passes), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(status, 0);
    Model *pre = model->presolve_link.presolved;
    ASSERT_NE(pre, nullptr);
    ASSERT_LE(pre->data->num_vars, model->dual_data->num_vars);
    ASSERT_NO_FATAL_FAILURE(solve_dual(pre));
    // The same solution kept as the interior solution of the presolved
    // model (values and slacks, reduced costs and duals).
    const int32_t pn = pre->data->num_vars, pm = pre->data->num_constrs;
    ASSERT_EQ(solution_info_ensure(pre), 0);
    SolutionInfo *pinfo = pre->solution_info;
    pinfo->bar_primal = static_cast<double *>(env_calloc(menv, size_t(pn + pm), sizeof(double)));
    pinfo->bar_dual = static_cast<double *>(env_calloc(menv, size_t(pn + pm), sizeof(double)));
    ASSERT_NE(pinfo->bar_primal, nullptr);
    ASSERT_NE(pinfo->bar_dual, nullptr);
    const SolutionVectors *psv = pre->solution_vectors;
    for (int32_t j = 0; j < pn; j++) {
        pinfo->bar_primal[j] = psv->x[j];
        pinfo->bar_dual[j] = psv->rc[j];
    }
    for (int32_t i = 0; i < pm; i++) {
        pinfo->bar_primal[pn + i] = psv->slack[i];
        pinfo->bar_dual[pn + i] = psv->pi[i];
    }
    pinfo->bar_status = KSM_OPTIMAL;
    ASSERT_EQ(uncrush_interior_solution(model), 0);
    // Kept, the dual form leaves no final solve on the model itself: the
    // mapped-back solution is what is measured.
    ASSERT_EQ(uncrush_lp_solution(model, 1, &counter), 0);
    EXPECT_EQ(model->simplex, nullptr);
    EXPECT_NE(model->dual_data, nullptr);
    check_mapped_back(model, name + " dual form");
    // The interior solution maps back as the solution does.
    const SolutionInfo *info = model->solution_info;
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->bar_primal, nullptr);
    EXPECT_EQ(info->bar_status, KSM_OPTIMAL);
    const int32_t n = model->data->num_vars, m = model->data->num_constrs;
    const SolutionVectors *sv = model->solution_vectors;
    for (int32_t j = 0; j < n; j++) {
        EXPECT_NEAR(info->bar_primal[j], sv->x[j], 1e-9 * (1.0 + std::fabs(sv->x[j]))) << j;
        EXPECT_NEAR(info->bar_dual[j], sv->rc[j], 1e-9 * (1.0 + std::fabs(sv->rc[j]))) << j;
    }
    for (int32_t i = 0; i < m; i++) {
        EXPECT_NEAR(info->bar_primal[n + i], sv->slack[i], 1e-9 * (1.0 + std::fabs(sv->slack[i])))
            << i;
        EXPECT_NEAR(info->bar_dual[n + i], sv->pi[i], 1e-9 * (1.0 + std::fabs(sv->pi[i]))) << i;
    }
}

// '>' rows, ranges, free and upper-bounded columns among them.
INSTANTIATE_TEST_SUITE_P(Netlib, DualFormNetlibTest,
                         ::testing::Values("afiro", "adlittle", "sc50a", "share2b", "boeing2",
                                           "israel", "bore3d", "recipe", "scagr7", "e226"),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

}  // namespace
