// The recovery ladders while the extended-precision build cannot take over
// a run: the rung that would hand the run over is skipped and the ladder
// goes on, so numerical trouble never ends in "not supported".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "optimize/lp_variants.h"
#include "test_env.h"

namespace {

// pilot4 with its rows scaled by 10^k (|k| <= 3) and cut below its
// optimum: the dual simplex runs into numerical trouble that would hand
// the run over to the extended build.  Without that build the ladder goes
// on and the run proves the model infeasible, as the primal does.
class RescaledInfeasibleTest : public QuietEnvTest {};

TEST_F(RescaledInfeasibleTest, TroubleEndsInAStatus) {
    const std::string name = "pilot4";
    const std::filesystem::path file = netlib_file(name);
    if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
    LpVariantSpec spec;
    spec.row_exp = 3;
    spec.seed = 5;
    ASSERT_NO_FATAL_FAILURE(read_lp_variant(env, file.c_str(), spec, &model));
    ASSERT_NE(model, nullptr);
    ASSERT_NO_FATAL_FAILURE(cut_below_optimum(model, netlib_optimum(name)));
    KSMenv *menv = KSMgetenv(model);
    // The trouble is the simplex's: presolve, which may prove the cut model
    // infeasible first, is off.
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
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

// The largest violation of r as a ray of the model, whose columns are all
// free: A r must keep the sense of each row; *gain gets c^T r in the
// model's sense (positive when the objective improves along r), scaled
// like the violation by the largest |r_j|.
double ray_violation(KSMmodel *model, const std::vector<double> &r, double *gain) {
    int n = 0, m = 0, nz = 0, sense = 1;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    EXPECT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    std::vector<double> obj(n);
    std::vector<char> senses(m);
    EXPECT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, obj.data()), 0);
    EXPECT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, senses.data()), 0);
    EXPECT_EQ(KSMgetvars(model, &nz, nullptr, nullptr, nullptr, 0, n), 0);
    std::vector<int> beg(n + 1), ind(nz + 1);
    std::vector<double> val(nz + 1);
    EXPECT_EQ(KSMgetvars(model, &nz, beg.data(), ind.data(), val.data(), 0, n), 0);
    beg[n] = nz;
    double scale = 0.0, cr = 0.0;
    std::vector<double> ar(m, 0.0), size(m, 0.0);
    for (int j = 0; j < n; j++) {
        scale = std::max(scale, std::fabs(r[j]));
        cr += obj[j] * r[j];
        for (int k = beg[j]; k < beg[j + 1]; k++) {
            ar[ind[k]] += val[k] * r[j];
            size[ind[k]] += std::fabs(val[k] * r[j]);
        }
    }
    double worst = 0.0;
    for (int i = 0; i < m; i++) {
        const double v = senses[i] == '<' ? ar[i] : senses[i] == '>' ? -ar[i] : std::fabs(ar[i]);
        worst = std::max(worst, v / std::max(1.0, size[i]));
    }
    *gain = scale > 0.0 ? -sense * cr / scale : 0.0;
    return scale > 0.0 ? worst / scale : 1.0;
}

// 25fv47 turned the other way round with every column free is unbounded.
// On its unscaled data the primal's ray check finds the duals too
// inaccurate to trust the reduced cost of its free column, the rung that
// would hand the run to the extended build; the dual simplex decides in
// its place and the ray it reports holds.
class PrimalRayRungTest : public QuietEnvTest {};

TEST_F(PrimalRayRungTest, UndecidedRayGoesToTheDual) {
    const std::filesystem::path file = netlib_file("25fv47");
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no model file " << file;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
    int n = 0, sense = 1;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -sense), 0);
    const std::vector<double> lb(n, -KSM_INFINITY), ub(n, KSM_INFINITY);
    ASSERT_EQ(KSMsetdblattrarray(model, "LB", 0, n, lb.data()), 0);
    ASSERT_EQ(KSMsetdblattrarray(model, "UB", 0, n, ub.data()), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Method", 0), 0);
    ASSERT_EQ(KSMsetintparam(menv, "ScaleFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(menv, "InfUnbdInfo", 1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "DualReductions", 0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_UNBOUNDED);
    std::vector<double> ray(n);
    ASSERT_EQ(KSMgetdblattrarray(model, "UnbdRay", 0, n, ray.data()), 0);
    double gain = 0.0;
    EXPECT_LE(ray_violation(model, ray, &gain), 1e-9);
    EXPECT_GT(gain, 1e-6);
}

}  // namespace
