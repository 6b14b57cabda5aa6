// Settings and the answer check of the general-constraint answer tests:
// status, objective against a known optimum, the bound against the
// objective, and the point in the original model, general constraints
// included.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "model/genconstr_violation.h"

namespace genconstr_answers {

struct Setting {
    const char *label;
    int presolve;
    int dual_reductions;
    int threads;
};

inline const Setting kAnswerSettings[] = {
    {"default", -1, 1, 1},
    {"Presolve 0", 0, 1, 1},
    {"DualReductions 0", -1, 0, 1},
};

inline void apply(KSMmodel *model, const Setting &s) {
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", s.presolve), 0);
    ASSERT_EQ(KSMsetintparam(menv, "DualReductions", s.dual_reductions), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", s.threads), 0);
}

// Solves and checks status, objective, bound and the point in the
// original model, general constraints included; the point goes to *x.
inline void solve_and_check(KSMmodel *model, double optimum,
                            std::vector<double> *x_out = nullptr) {
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(KSMgetenv(model));
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    double obj = 0.0, bound = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    const double scale = std::max(1.0, std::fabs(optimum));
    EXPECT_NEAR(obj, optimum, 1e-6 * scale);
    int sense = 1;
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    EXPECT_LE(sense * (bound - obj), 1e-6 * scale);
    EXPECT_NEAR(bound, obj, 1e-4 * scale);
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    std::vector<double> x(n);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    MipPointViolations v;
    ASSERT_EQ(mip_point_violations(model, x, &v), 0);
    EXPECT_LE(v.bound, 1e-6);
    EXPECT_LE(v.row, 1e-6);
    EXPECT_LE(v.integrality, 1e-5);
    double general = 0.0;
    int at = -1;
    ASSERT_EQ(genconstr_max_violation(model, x.data(), &general, &at), 0);
    EXPECT_LE(general, 1e-6) << "general constraint " << at;
    if (x_out != nullptr) *x_out = x;
}

}  // namespace genconstr_answers
