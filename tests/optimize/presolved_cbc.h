// Solving a small model and its presolved model with CBC, for the
// whole-model presolve tests: the presolved optimum must be the original's,
// and the presolved optimum mapped back through the reduction log a
// feasible optimal point of the original.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolved_point_check.h"
#include "runtime/env.h"

namespace presolved_check {

// Presolves model (the reduction log kept on it), solves the original and
// the presolved model with CBC and maps the presolved optimum back; the
// optimum of the original is `optimum` (NaN: whatever CBC finds), and the
// mapped point must be feasible and optimal in the original.
inline void expect_presolve_keeps_optimum(KSMmodel *model, const std::string &cbc,
                                   const std::string &dir, double optimum, int *rows_out,
                                   int *cols_out, int *nzs_out = nullptr) {
    model->env->pv.KEST_PAR_MOREPREINFO = 1;
    KSMmodel *presolved = nullptr;
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(KSMgetenv(model));
    ASSERT_NE(presolved, nullptr);
    ASSERT_NE(model->presolve_link.log, nullptr);
    int n = 0, npre = 0, mpre = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
    EXPECT_EQ(KSMgetintattr(presolved, "NumConstrs", &mpre), 0);
    if (rows_out != nullptr) *rows_out = mpre;
    if (cols_out != nullptr) *cols_out = npre;
    if (nzs_out != nullptr) {
        EXPECT_EQ(KSMgetintattr(presolved, "NumNZs", nzs_out), 0);
    }

    const std::string original_mps = dir + "/original.mps";
    EXPECT_EQ(KSMwrite(model, original_mps.c_str()), 0);
    std::string log;
    const std::vector<double> x_original = peer_solve(cbc, dir, original_mps, n, &log);
    if (PEER_SKIPPED()) {
        KSMfreemodel(presolved);
        return;
    }
    ASSERT_FALSE(x_original.empty()) << log;
    const PointCheck orig = check_point(model, x_original);
    ASSERT_LE(orig.violation, 1e-6);
    if (!std::isnan(optimum)) {
        EXPECT_TRUE(within(orig.objective, optimum)) << orig.objective;
    }

    const std::vector<double> x_pre = solve_presolved(presolved, cbc, dir, &log);
    if (PEER_SKIPPED()) {
        KSMfreemodel(presolved);
        return;
    }
    if (npre > 0) {
        ASSERT_FALSE(x_pre.empty()) << log;
    }
    expect_maps_back(model, presolved, x_pre, orig.objective);
    KSMfreemodel(presolved);
}

}  // namespace presolved_check
