// Start vectors of the original model crushed through a real presolve: the
// LP presolve loop with the build of the presolved model, on models with
// '>' rows (held negated in presolve), so that the crushed duals must come
// out in the presolved model's signs.  A warm start of the presolved model
// from the crushed optimal vectors needs few or no iterations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "presolve_test_env.h"
#include "working_model_fixture.h"
#include "presolve/postsolve/crush.h"
#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// The presolve of this build with the presolved model built and kept.
int presolve_and_build(KSMmodel *model) {
    WorkCounter counter;
    work_counter_init(&counter, 1);
    PresolvePassTable passes = *presolve_pass_table();
    passes.services.build = presolved_model_build;
    passes.services.presolved_get = presolved_model_get;
    int status = -1;
    const int rc = presolve_lp_with(model, &counter, &status, 0, &passes);
    return rc != 0 ? rc : status;
}

struct Solved {
    std::vector<double> x, pi;
    double obj = 0.0;
    double iters = 0.0;
    int status = 0;
};

Solved solve(KSMmodel *model) {
    Solved s;
    EXPECT_EQ(KSMoptimize(model), 0);
    KSMgetintattr(model, "Status", &s.status);
    int n = 0, m = 0;
    KSMgetintattr(model, "NumVars", &n);
    KSMgetintattr(model, "NumConstrs", &m);
    s.x.resize(size_t(std::max(n, 1)));
    s.pi.resize(size_t(std::max(m, 1)));
    if (s.status == KSM_OPTIMAL) {
        KSMgetdblattrarray(model, "X", 0, n, s.x.data());
        if (m > 0) KSMgetdblattrarray(model, "Pi", 0, m, s.pi.data());
        KSMgetdblattr(model, "ObjVal", &s.obj);
    }
    KSMgetdblattr(model, "IterCount", &s.iters);
    return s;
}

class CrushStartsTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // min x0 + 2 x1 + x2 s.t. x0 + x1 >= 2, x1 + x2 >= 3, x0 - x2 <= 1,
    // x in [0, 10]: two '>' rows with nonzero duals.
    void small_model() {
        const double obj[3] = {1.0, 2.0, 1.0};
        const double ub[3] = {10.0, 10.0, 10.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "starts", 3, obj, nullptr, ub, nullptr, nullptr), 0);
        const int a[2] = {0, 1}, b[2] = {1, 2}, c[2] = {0, 2};
        const double one[2] = {1.0, 1.0}, diff[2] = {1.0, -1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, a, one, '>', 2.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, b, one, '>', 3.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, c, diff, '<', 1.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // Crushes the model's optimal duals and primal values, checks the duals
    // against the presolved model's own optimal duals, and warm starts the
    // presolved model from both.
    void check_crushed_optimum(const std::string &what) {
        KSMmodel *plain = KSMcopymodel(model);
        ASSERT_NE(plain, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(plain), "Presolve", 0), 0);
        const Solved original = solve(plain);
        KSMfreemodel(plain);
        ASSERT_EQ(original.status, KSM_OPTIMAL) << what;

        ASSERT_EQ(presolve_and_build(model), 0) << what;
        ReductionLog *log = model->presolve_link.log;
        KSMmodel *pre = model->presolve_link.presolved;
        ASSERT_NE(log, nullptr);
        ASSERT_NE(pre, nullptr);
        const int pn = pre->data->num_vars, pm = pre->data->num_constrs;
        std::vector<double> pstart(size_t(std::max(pn, 1))), dstart(size_t(std::max(pm, 1)));
        ASSERT_EQ(crush_primal_start(model->env, log, original.x.data(), pstart.data()), 0);
        ASSERT_EQ(crush_dual_start(model->env, log, model->data, original.pi.data(),
                                   dstart.data()), 0);

        KSMmodel *cold = KSMcopymodel(pre);
        ASSERT_NE(cold, nullptr);
        const Solved own = solve(cold);
        KSMfreemodel(cold);
        ASSERT_EQ(own.status, KSM_OPTIMAL) << what;
        EXPECT_NEAR(own.obj, original.obj, 1e-6 * (1.0 + std::fabs(original.obj))) << what;

        // The crushed duals have the signs of the presolved rows' duals.
        for (int i = 0; i < pm; i++) {
            const char sense = pre->data->lin.sense[i];
            if (sense == '<') {
                EXPECT_LE(dstart[size_t(i)], 1e-9) << what << " row " << i;
            }
            if (sense == '>') {
                EXPECT_GE(dstart[size_t(i)], -1e-9) << what << " row " << i;
            }
        }

        // The dual simplex from the crushed vectors (the start vectors are no
        // basis: the simplex builds its start from them).
        KSMmodel *cold_dual = KSMcopymodel(pre), *warm = KSMcopymodel(pre);
        ASSERT_NE(cold_dual, nullptr);
        ASSERT_NE(warm, nullptr);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(cold_dual), "Method", 1), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(warm), "Method", 1), 0);
        ASSERT_EQ(KSMsetdblattrarray(warm, "PStart", 0, pn, pstart.data()), 0);
        if (pm > 0) {
            ASSERT_EQ(KSMsetdblattrarray(warm, "DStart", 0, pm, dstart.data()), 0);
        }
        const Solved base = solve(cold_dual);
        const Solved again = solve(warm);
        KSMfreemodel(cold_dual);
        KSMfreemodel(warm);
        ASSERT_EQ(again.status, KSM_OPTIMAL) << what;
        EXPECT_NEAR(again.obj, original.obj, 1e-6 * (1.0 + std::fabs(original.obj))) << what;
        RecordProperty("cold_iterations", static_cast<int>(base.iters));
        RecordProperty("warm_iterations", static_cast<int>(again.iters));
        std::printf("%s: dual simplex cold %.0f, from the crushed start %.0f iterations\n",
                    what.c_str(), base.iters, again.iters);
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

TEST_F(CrushStartsTest, OptimalDualsOfGreaterRowsCrushToTheSignsOfThePresolvedRows) {
    ASSERT_NO_FATAL_FAILURE(small_model());
    ASSERT_NO_FATAL_FAILURE(check_crushed_optimum("small"));
}

TEST_P(CrushStartsTest, NetlibOptimumCrushedIsAWarmStart) {
    const std::string name = GetParam();
    if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_NO_FATAL_FAILURE(check_crushed_optimum(name));
}

// Models with '>' rows (and ranges and free columns among them).
INSTANTIATE_TEST_SUITE_P(Netlib, CrushStartsTest,
                         ::testing::Values("afiro", "sc50a", "share2b", "boeing2", "israel"),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

}  // namespace

// ---- MIP starts and hints ----

namespace {

using working_model::LpData;

// Every block of a test is made and freed under allocation hooks whose
// budget a test can limit.
class CrushMipStartsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        env->shared.hooks.malloc_hook = presolve_test::budget_malloc;
        env->shared.hooks.calloc_hook = presolve_test::budget_calloc;
        env->shared.hooks.realloc_hook = presolve_test::budget_realloc;
        env->shared.hooks.free_hook = presolve_test::budget_free;
        env->shared.hooks.hook_data = &budget;
    }
    void TearDown() override {
        budget.budget = -1;
        presolve_model_free(model != nullptr ? model->env : nullptr, &pm);
        KSMfreemodel(model);
        env->shared.hooks = EnvHooks{};
        KSMfreeenv(env);
    }

    // Integer x0, x1, x2 in [0, 5] with x0 + x1 + x2 <= 9; presolve fixes
    // x1 at 2 and complements x2 (x2 = 5 - x2'), so the presolved columns
    // are x0 and x2'.
    void presolve_model() {
        LpData lp;
        lp.obj = {1, 1, 1};
        lp.lb = {0, 0, 0};
        lp.ub = {5, 5, 5};
        lp.vtype = {'I', 'I', 'I'};
        lp.sense = {'<'};
        lp.rhs = {9};
        lp.rows = {{{0, 1.0}, {1, 1.0}, {2, 1.0}}};
        model = working_model::load_original(env, lp);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(KSMsetintattr(model, "NumStart", 2), 0);
        const double s0[3] = {1.0, 2.0, 4.0}, s1[3] = {1e101, 2.0, 3.0};
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "StartNumber", 0), 0);
        ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, 3, s0), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "StartNumber", 1), 0);
        ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, 3, s1), 0);
        const double hints[3] = {3.0, 2.0, 1.0};
        const int pri[3] = {7, 8, 9};
        ASSERT_EQ(KSMsetdblattrarray(model, "VarHintVal", 0, 3, hints), 0);
        ASSERT_EQ(KSMsetintattrarray(model, "VarHintPri", 0, 3, pri), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(working_model::fill_working(model->env, model, lp, 1, &pm), 0);
        ASSERT_EQ(working_model::fix_column(model->env, pm, 1, 2.0), 0);
        ASSERT_EQ(working_model::affine_column(model->env, pm, 2, 5.0, -1.0), 0);
        ASSERT_EQ(presolved_model_build(model, pm, nullptr, 0), 0);
        presolve_model_free(model->env, &pm);
        ASSERT_NE(model->presolve_link.presolved, nullptr);
        ASSERT_EQ(model->presolve_link.presolved->data->num_vars, 2);
    }

    KSMenv *env = nullptr;
    presolve_test::AllocBudget budget;
    KSMmodel *model = nullptr;
    PresolveModel *pm = nullptr;
};

TEST_F(CrushMipStartsTest, StartsAndHintsAreRestatedForThePresolvedColumns) {
    ASSERT_NO_FATAL_FAILURE(presolve_model());
    ASSERT_EQ(crush_mip_starts(model), 0);
    ASSERT_EQ(crush_var_hints(model), 0);
    KSMmodel *pre = model->presolve_link.presolved;
    int num_start = 0;
    ASSERT_EQ(KSMgetintattr(pre, "NumStart", &num_start), 0);
    ASSERT_EQ(num_start, 2);
    double start[2];
    ASSERT_EQ(KSMsetintparam(KSMgetenv(pre), "StartNumber", 0), 0);
    ASSERT_EQ(KSMgetdblattrarray(pre, "Start", 0, 2, start), 0);
    EXPECT_EQ(start[0], 1.0);
    EXPECT_EQ(start[1], 1.0);  // 5 - 4
    // A partial start stays partial.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(pre), "StartNumber", 1), 0);
    ASSERT_EQ(KSMgetdblattrarray(pre, "Start", 0, 2, start), 0);
    EXPECT_EQ(start[0], 1e101);
    EXPECT_EQ(start[1], 2.0);
    double hints[2];
    int pri[2];
    ASSERT_EQ(KSMgetdblattrarray(pre, "VarHintVal", 0, 2, hints), 0);
    ASSERT_EQ(KSMgetintattrarray(pre, "VarHintPri", 0, 2, pri), 0);
    EXPECT_EQ(hints[0], 3.0);
    EXPECT_EQ(hints[1], 4.0);
    EXPECT_EQ(pri[0], 7);
    EXPECT_EQ(pri[1], 9);
}

TEST_F(CrushMipStartsTest, FailedAllocationsLeaveThePresolvedModelAsItWas) {
    ASSERT_NO_FATAL_FAILURE(presolve_model());
    Model *pre = model->presolve_link.presolved;
    // Fail the n-th allocation in turn until the calls go through; each
    // failure reports 10001 and changes nothing.
    int rc = ERR_OUT_OF_MEMORY;
    for (long k = 0; k < 50 && rc != 0; k++) {
        budget.budget = k;
        rc = crush_mip_starts(model);
        if (rc != 0) {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(pre->mip_starts.count, 0);
        }
    }
    EXPECT_EQ(rc, 0);
    rc = ERR_OUT_OF_MEMORY;
    for (long k = 0; k < 50 && rc != 0; k++) {
        budget.budget = k;
        rc = crush_var_hints(model);
        if (rc != 0) {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
            EXPECT_EQ(pre->elem_attrs.var_hint_val, nullptr);
        }
    }
    EXPECT_EQ(rc, 0);
    budget.budget = -1;
    EXPECT_EQ(pre->mip_starts.count, 2);
    EXPECT_NE(pre->elem_attrs.var_hint_val, nullptr);
}

}  // namespace
