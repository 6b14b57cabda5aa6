// The recovery ladders while the extended-precision build cannot take over
// a run: the rung that would hand the run over is skipped and the ladder
// goes on, so numerical trouble never ends in "not supported".
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "optimize/lp_variants.h"
#include "test_env.h"

namespace {

// Adds the row c^T x <= optimum - 1 - 1% (>= for a maximization): no
// point of the model reaches it, so the model becomes infeasible through
// many rows and bounds at once.
void cut_below_optimum(KSMmodel *model, double optimum) {
    int n = 0, sense = 1;
    double objcon = 0.0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjCon", &objcon), 0);
    std::vector<double> obj(n);
    ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, obj.data()), 0);
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < n; j++) {
        if (obj[j] == 0.0) continue;
        ind.push_back(j);
        val.push_back(obj[j]);
    }
    const double rhs = optimum - objcon - sense * (1.0 + 0.01 * std::fabs(optimum));
    ASSERT_EQ(KSMaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(),
                           sense == 1 ? '<' : '>', rhs, nullptr),
              0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
}

// pilot4 with its rows scaled by 10^k (|k| <= 3) and cut below its
// optimum: the dual simplex runs into numerical trouble that would hand
// the run over to the extended build.  Without that build the ladder goes
// on and the run proves the model infeasible, as the primal does.
class RescaledInfeasibleTest : public QuietEnvTest {};

TEST_F(RescaledInfeasibleTest, TroubleEndsInAStatus) {
    const std::string name = "pilot4";
    const std::filesystem::path file = netlib_file(name);
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no model file " << file;
    KSMmodel *src = nullptr;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &src), 0) << KSMgeterrormsg(env);
    LpVariantSpec spec;
    spec.row_exp = 3;
    spec.seed = 5;
    make_lp_variant(env, src, spec, &model);
    KSMfreemodel(src);
    ASSERT_NE(model, nullptr);
    ASSERT_NO_FATAL_FAILURE(cut_below_optimum(model, netlib_optimum(name)));
    KSMenv *menv = KSMgetenv(model);
    for (int method : {-1, 0, 1}) {
        SCOPED_TRACE("Method " + std::to_string(method));
        ASSERT_EQ(KSMsetintparam(menv, "Method", method), 0);
        ASSERT_EQ(KSMreset(model, 0), 0);
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_INFEASIBLE);
    }
}

}  // namespace
