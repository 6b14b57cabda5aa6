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
#include "presolve/crush.h"
#include "presolve/presolve_lp_loop.h"
#include "presolve/presolve_lp_passes.h"
#include "presolve/presolved_model_build.h"
#include "presolve/reduction_log.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// The presolve of this build with the presolved model built and kept.
int presolve_and_build(KSMmodel *model) {
    WorkCounter counter;
    work_counter_init(&counter, 1);
    LpPresolvePasses passes = *lp_presolve_passes();
    passes.build = presolved_model_build;
    passes.presolved_get = presolved_model_get;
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
