// Netlib models through the load into presolve and the presolved-model
// build without reductions: the presolved model is the original one, and
// its optimum maps back to a feasible point of the original at the known
// optimum.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/model.h"
#include "netlib_data.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_load.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// Small models of every kind of row and bound, quick to solve twice.
const char *const NETLIB_SMALL[] = {"afiro", "adlittle", "blend",   "sc50a",  "sc105",
                                    "share2b", "kb2",    "stocfor1", "boeing2", "israel",
                                    "bore3d", "recipe"};

class PresolvedNetlibTest : public QuietEnvTest,
                            public ::testing::WithParamInterface<const char *> {};

// Largest violation of the stored rows and bounds of d at x (stored '>'
// rows hold the negated row, so every inequality reads activity <= rhs).
double stored_violation(const ModelData *d, const std::vector<double> &x) {
    std::vector<double> act(size_t(d->num_constrs), 0.0);
    double worst = 0.0;
    for (int j = 0; j < d->num_vars; j++) {
        worst = std::fmax(worst, d->lin.lb[j] - x[size_t(j)]);
        worst = std::fmax(worst, x[size_t(j)] - d->lin.ub[j]);
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j]; k++)
            act[size_t(d->matrix.row_ind[k])] += d->matrix.coef[k] * x[size_t(j)];
    }
    for (int i = 0; i < d->num_constrs; i++) {
        const double diff = act[size_t(i)] - d->lin.rhs[i];
        const double scale = 1.0 + std::fabs(d->lin.rhs[i]);
        worst = std::fmax(worst, (d->lin.sense[i] == '=' ? std::fabs(diff) : diff) / scale);
    }
    return worst;
}

TEST_P(PresolvedNetlibTest, WithoutReductionsTheOptimumMapsBack) {
    const std::string name = GetParam();
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).string().c_str(), &model), 0)
        << KSMgeterrormsg(env);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    PresolveModel *pm = nullptr;
    ASSERT_EQ(presolve_model_load(model, nullptr, 1, &counter, &pm), 0);
    const int rc = presolved_model_build(model, pm, nullptr, 0);
    presolve_model_free(model->env, &pm);
    ASSERT_EQ(rc, 0);

    const ModelData *d = model->data;
    Model *pre = model->presolve_link.presolved;
    ASSERT_NE(pre, nullptr);
    const ModelData *pd = pre->data;
    ASSERT_EQ(pd->num_vars, d->num_vars);
    ASSERT_EQ(pd->num_constrs, d->num_constrs);
    int64_t loaded = 0;  // the load leaves out entries of magnitude 1e-13 or less
    for (int64_t k = 0; k < d->num_nzs; k++) loaded += std::fabs(d->matrix.coef[k]) > 1e-13;
    EXPECT_EQ(pd->num_nzs, loaded);
    EXPECT_EQ(pd->lin.obj_con, d->lin.obj_con);
    EXPECT_EQ(reduction_log_records(model->presolve_link.log), nullptr);
    for (int j = 0; j < d->num_vars; j++) {
        EXPECT_EQ(pd->lin.obj[j], d->lin.obj[j]) << j;
        EXPECT_EQ(pd->lin.lb[j], d->lin.lb[j]) << j;
        EXPECT_EQ(pd->lin.ub[j], d->lin.ub[j]) << j;
    }
    for (int i = 0; i < d->num_constrs; i++) {
        EXPECT_EQ(pd->lin.rhs[i], d->lin.rhs[i]) << i;
        EXPECT_EQ(pd->lin.sense[i], d->lin.sense[i] == '>' ? '<' : d->lin.sense[i]) << i;
    }

    ASSERT_EQ(KSMoptimize(pre), 0) << KSMgetmerrormsg(pre);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(pre, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    std::vector<double> px(size_t(pd->num_vars));
    ASSERT_EQ(KSMgetdblattrarray(pre, "X", 0, pd->num_vars, px.data()), 0);
    std::vector<double> x(size_t(d->num_vars), 0.0);
    ASSERT_EQ(uncrush_primal(model->env, model->presolve_link.log, px.data(), x.data(),
                             d->num_vars),
              0);
    EXPECT_LE(stored_violation(d, x), 1e-6);
    double obj = d->lin.obj_con;
    for (int j = 0; j < d->num_vars; j++) obj += d->lin.obj[j] * x[size_t(j)];
    obj *= d->model_sense;
    const double optimum = netlib_optimum(name);
    EXPECT_NEAR(obj, optimum, 1e-6 * (1.0 + std::fabs(optimum)));
}

INSTANTIATE_TEST_SUITE_P(Netlib, PresolvedNetlibTest, ::testing::ValuesIn(NETLIB_SMALL),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

}  // namespace
