// The dual simplex on the LP relaxation of a capacitated facility-location
// model of some thousand rows, most of them variable upper bounds
// (x_ij <= y_i): the automatic pricing choice, full pricing and partial
// pricing (both merit kinds of each) end at an optimum proven by the
// returned point and duals (rows, bounds, signs of the duals and
// complementarity recomputed from the model), all at the same objective.
// The bounds are written both ways round (x_ij - y_i <= 0 and
// y_i - x_ij >= 0).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/small_lp.h"
#include "test_env.h"

namespace {

// F facilities, C customers: columns y_0..y_{F-1}, then x_ij at F + i*C + j.
small_lp::Lp facility_lp(int F, int C, bool bounds_as_ge, uint32_t seed) {
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    small_lp::Lp lp;
    std::vector<double> demand(static_cast<size_t>(C), 0.0);
    double total = 0;
    for (int j = 0; j < C; j++) total += demand[size_t(j)] = 5 + std::floor(30 * next());
    for (int i = 0; i < F; i++) {
        lp.obj.push_back(400 + std::floor(600 * next()));
        lp.lb.push_back(0);
        lp.ub.push_back(1);
    }
    for (int i = 0; i < F; i++)
        for (int j = 0; j < C; j++) {
            lp.obj.push_back(1 + std::floor(100 * next()));
            lp.lb.push_back(0);
            lp.ub.push_back(1);
        }
    auto x = [&](int i, int j) { return F + i * C + j; };
    for (int j = 0; j < C; j++) {
        std::vector<std::pair<int, double>> t;
        for (int i = 0; i < F; i++) t.push_back({x(i, j), 1.0});
        lp.rows.push_back(small_lp::eq(t, 1.0));
    }
    // Capacities: together 1.5 times the demand.
    for (int i = 0; i < F; i++) {
        std::vector<std::pair<int, double>> t;
        for (int j = 0; j < C; j++) t.push_back({x(i, j), demand[size_t(j)]});
        t.push_back({i, -std::floor(1.5 * total / F)});
        lp.rows.push_back(small_lp::le(t, 0.0));
    }
    for (int i = 0; i < F; i++)
        for (int j = 0; j < C; j++)
            lp.rows.push_back(bounds_as_ge ? small_lp::ge({{i, 1.0}, {x(i, j), -1.0}}, 0.0)
                                           : small_lp::le({{x(i, j), 1.0}, {i, -1.0}}, 0.0));
    return lp;
}

class LpDualVubPricing : public QuietEnvTest {};

TEST_F(LpDualVubPricing, EveryPricingModeProvesTheSameOptimum) {
    for (bool as_ge : {false, true}) {
        const small_lp::Lp lp = facility_lp(10, 100, as_ge, 7);
        ASSERT_GE(lp.rows.size(), 1000u);
        double first = NAN;
        for (int mode : {-1, 0, 1, 2, 3}) {
            char label[64];
            std::snprintf(label, sizeof label, "%s, NormAdjust %d", as_ge ? "y - x >= 0" : "x - y <= 0",
                          mode);
            const std::string what = label;
            KSMmodel *m = nullptr;
            ASSERT_EQ(small_lp::build(env, lp, &m), 0) << what;
            KSMenv *menv = KSMgetenv(m);
            ASSERT_EQ(small_lp::set_params(menv, {{"Method", 1},
                                                  {"Presolve", 0},
                                                  {"Threads", 1},
                                                  {"NormAdjust", double(mode)}}),
                      0)
                << what;
            ASSERT_EQ(KSMoptimize(m), 0) << what;
            int status = 0;
            double obj = NAN;
            ASSERT_EQ(KSMgetintattr(m, "Status", &status), 0) << what;
            ASSERT_EQ(status, KSM_OPTIMAL) << what;
            ASSERT_EQ(KSMgetdblattr(m, "ObjVal", &obj), 0) << what;
            expect_lp_solution_valid(m, 1e-6, what);
            std::vector<double> x(lp.obj.size());
            ASSERT_EQ(KSMgetdblattrarray(m, "X", 0, int(x.size()), x.data()), 0) << what;
            EXPECT_LE(small_lp::primal_violation(lp, x), 1e-6) << what;
            EXPECT_NEAR(small_lp::objective(lp, x), obj, 1e-6 * std::fabs(obj)) << what;
            if (std::isnan(first)) first = obj;
            EXPECT_NEAR(obj, first, 1e-6 * std::fabs(first)) << what;
            KSMfreemodel(m);
        }
    }
}

}  // namespace
