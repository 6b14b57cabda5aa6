// Piecewise-linear objectives of a mixed-integer model cut to the bounds
// of their columns by the main presolve, through KSMpresolvemodel and
// KSMoptimize: the presolved model keeps only the functions its bounds do
// not reduce to one piece, and the optimum matches the run without
// presolve, its point feasible in the original.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

struct Case {
    const char *what;
    double x_lb, x_ub;
    std::vector<double> px, py;  // the points of x's function
    int presolved_pwl;           // functions left in the presolved model
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

// x (continuous) with a piecewise-linear cost and y integer in [0, 4]
// with cost -1, and x + y <= 5.5.
const Case kCases[] = {
    {"bounds [2, 3] inside the piece from 1 to 5", 2, 3, {0, 1, 5, 10}, {0, -2, 2, -3}, 0},
    {"bounds [0.5, 7] over three pieces", 0.5, 7, {0, 1, 5, 10}, {0, -2, 2, -3}, 1},
    {"bounds [0, 10] with a concave part", 0, 10, {0, 2, 4, 10}, {0, 3, 1, 10}, 1},
};

class PresolvePwlObjective : public presolved_check::WholeModelParamTest<Case> {
protected:
    PresolvePwlObjective()
        : WholeModelFixture("ksm_pwl_objective", presolved_check::CbcUse::optional) {}

    KSMmodel *make(const Case &c, int presolve) {
        const std::vector<presolved_check::Row> rows = {{{{0, 1}, {1, 1}}, '<', 5.5}};
        KSMmodel *m = presolved_check::new_small_model(env, "pwl", {0, -1}, {c.x_lb, 0},
                                                       {c.x_ub, 4}, "CI", rows);
        if (m == nullptr) return nullptr;
        EXPECT_EQ(KSMsetpwlobj(m, 0, int(c.px.size()), c.px.data(), c.py.data()), 0);
        EXPECT_EQ(KSMupdatemodel(m), 0);
        KSMenv *menv = KSMgetenv(m);
        EXPECT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
        EXPECT_EQ(KSMsetintparam(menv, "KEST_PAR_MOREPREINFO", 1), 0);
        return m;
    }

    // The optimum of the model solved without presolve.
    double reference(const Case &c) {
        KSMmodel *m = make(c, 0);
        EXPECT_NE(m, nullptr);
        if (m == nullptr) return NAN;
        double objective = NAN;
        int status = 0;
        EXPECT_EQ(KSMoptimize(m), 0);
        EXPECT_EQ(KSMgetintattr(m, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &objective), 0);
        KSMfreemodel(m);
        return objective;
    }
};

// The objective of x under its function plus -y.
double objective_at(const Case &c, double x, double y) {
    size_t k = 1;
    while (k + 1 < c.px.size() && x > c.px[k]) k++;
    const double t = (x - c.px[k - 1]) / (c.px[k] - c.px[k - 1]);
    return c.py[k - 1] + t * (c.py[k] - c.py[k - 1]) - y;
}

TEST_P(PresolvePwlObjective, OptimumOfTheRunWithoutPresolve) {
    const Case &c = GetParam();
    const double optimum = reference(c);
    ASSERT_FALSE(std::isnan(optimum));
    model = make(c, -1);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    int pwl = -1;
    ASSERT_EQ(KSMgetintattr(presolved, "NumPWLObjVars", &pwl), 0);
    EXPECT_LE(pwl, c.presolved_pwl);
    ASSERT_EQ(KSMoptimize(model), 0);
    int status = 0;
    double objective = 0.0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
    EXPECT_TRUE(presolved_check::within(objective, optimum)) << objective << " vs " << optimum;
    double x[2] = {};
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x), 0);
    EXPECT_GE(x[0], c.x_lb - 1e-6);
    EXPECT_LE(x[0], c.x_ub + 1e-6);
    EXPECT_NEAR(x[1], std::round(x[1]), 1e-6);
    EXPECT_LE(x[0] + x[1], 5.5 + 1e-6);
    EXPECT_TRUE(presolved_check::within(objective_at(c, x[0], x[1]), optimum))
        << objective_at(c, x[0], x[1]);
    double bound = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    EXPECT_LE(bound, objective + 1e-6 * std::max(1.0, std::fabs(objective)));
}

INSTANTIATE_TEST_SUITE_P(Cases, PresolvePwlObjective, ::testing::ValuesIn(kCases));

}  // namespace
