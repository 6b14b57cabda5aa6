// The LP presolve (the loop with the reductions of this build and the build
// of the presolved model) on Netlib models: it runs, leaves the model's data
// as they were, and a solve of the presolved model reaches the known
// optimum with a feasible point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "presolve/driver/presolve_lp.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// The stored data of a model: what presolve must not change.
struct DataImage {
    std::vector<double> obj, lb, ub, rhs, coef;
    std::vector<char> sense;
    std::vector<int64_t> col_beg;
    std::vector<int32_t> col_len, row_ind;
    double obj_con = 0.0;

    explicit DataImage(const ModelData *d) {
        const int32_t n = d->num_vars, m = d->num_constrs;
        obj.assign(d->lin.obj, d->lin.obj + n);
        lb.assign(d->lin.lb, d->lin.lb + n);
        ub.assign(d->lin.ub, d->lin.ub + n);
        rhs.assign(d->lin.rhs, d->lin.rhs + m);
        sense.assign(d->lin.sense, d->lin.sense + m);
        col_beg.assign(d->matrix.col_beg, d->matrix.col_beg + n);
        col_len.assign(d->matrix.col_len, d->matrix.col_len + n);
        for (int32_t j = 0; j < n; j++)
            for (int64_t k = col_beg[j]; k < col_beg[j] + col_len[j]; k++) {
                row_ind.push_back(d->matrix.row_ind[k]);
                coef.push_back(d->matrix.coef[k]);
            }
        obj_con = d->lin.obj_con;
    }

    bool operator==(const DataImage &) const = default;
};

class PresolveLpNetlibTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

TEST_P(PresolveLpNetlibTest, LeavesTheModelIntactAndASolveThroughItReachesTheOptimum) {
    const std::string name = GetParam();
    if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
    const double optimum = netlib_optimum(name);
    ASSERT_FALSE(std::isnan(optimum)) << name << " is not in optima.tsv";
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const DataImage before(model->data);

    WorkCounter counter;
    work_counter_init(&counter, 1);
    int status = -1;
    ASSERT_EQ(presolve_lp(model, &counter, &status, 0), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(DataImage(model->data) == before);

    // The reductions only take rows and columns away.
    KSMmodel *solved = model->presolve_link.presolved;
    ASSERT_NE(solved, nullptr);
    EXPECT_LE(solved->data->num_vars, model->data->num_vars);
    EXPECT_LE(solved->data->num_constrs, model->data->num_constrs);
    ASSERT_EQ(KSMoptimize(solved), 0) << KSMgeterrormsg(env);
    int solve_status = 0;
    ASSERT_EQ(KSMgetintattr(solved, "Status", &solve_status), 0);
    ASSERT_EQ(solve_status, KSM_OPTIMAL);
    double objective = 0.0;
    ASSERT_EQ(KSMgetdblattr(solved, "ObjVal", &objective), 0);
    EXPECT_LE(std::fabs(objective - optimum), 1e-6 * std::max(1.0, std::fabs(optimum)))
        << objective << " vs " << optimum;
    expect_lp_solution_valid(solved, 1e-6, name);
}

// Small and medium models of different shapes: free rows and columns,
// equality-heavy, degenerate, with ranges.
INSTANTIATE_TEST_SUITE_P(Netlib, PresolveLpNetlibTest,
                         ::testing::Values("afiro", "adlittle", "blend", "sc50a", "kb2",
                                           "share2b", "israel", "boeing2", "bore3d",
                                           "e226"),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

}  // namespace
