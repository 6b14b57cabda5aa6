// An LP whose only feasible point sits behind a nearly singular matrix:
// H x = b with the Hilbert matrix H of order 8 to 14 (condition 1e10 to
// beyond 1e17), b = H 1, x free, no presolve.  The simplex methods may fail
// to factor a basis this ill-conditioned, but the model has exactly one
// feasible point and a bounded objective, so an infeasible or unbounded
// verdict is always wrong: every run must end optimal at a point that
// satisfies the rows, with the numeric status, or (after the unscaled
// re-solve still misses the tolerances) suboptimal.  The double build, the
// default, which may hand the run to the extended build, and the extended
// build are run.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "test_env.h"

namespace {

class IllConditionedLp : public QuietEnvTest {
protected:
    // min obj * sum x s.t. H x = H 1 (rows as '='), x free.
    void build(int n, double obj) {
        KSMfreemodel(model);
        model = nullptr;
        const std::vector<double> c(n, obj);
        const std::vector<double> lb(n, -KSM_INFINITY);
        ASSERT_EQ(KSMnewmodel(env, &model, "hilbert", n, c.data(), lb.data(), nullptr, nullptr,
                              nullptr),
                  0);
        std::vector<int> ind(n);
        std::vector<double> val(n);
        for (int i = 0; i < n; i++) {
            double rhs = 0.0;
            for (int j = 0; j < n; j++) {
                ind[j] = j;
                val[j] = 1.0 / (i + j + 1);
                rhs += val[j];
            }
            ASSERT_EQ(KSMaddconstr(model, n, ind.data(), val.data(), '=', rhs, nullptr), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // Solves the order-n system with the settings: optimal at a point that
    // meets the rows, numeric, or suboptimal.
    void expect_sound_verdict(int n, double obj, int method, int scale, int quad) {
        ASSERT_NO_FATAL_FAILURE(build(n, obj));
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Method", method), 0);
        ASSERT_EQ(KSMsetintparam(menv, "ScaleFlag", scale), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Quad", quad), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        const int s = status();
        EXPECT_TRUE(s == KSM_OPTIMAL || s == KSM_NUMERIC || s == KSM_SUBOPTIMAL) << "status " << s;
        if (s != KSM_OPTIMAL) return;
        // The returned point satisfies the rows as built.
        std::vector<double> x(n, 0.0);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        double worst_row = 0.0;
        for (int i = 0; i < n; i++) {
            double lhs = 0.0;
            double rhs = 0.0;
            for (int j = 0; j < n; j++) {
                lhs += x[j] / (i + j + 1);
                rhs += 1.0 / (i + j + 1);
            }
            worst_row = std::fmax(worst_row, std::fabs(lhs - rhs));
        }
        EXPECT_LE(worst_row, 1e-6);
        // The point need not be the ones: at condition 1e10 and more,
        // points far from them meet the rows within the feasibility
        // tolerance.  The objective is that of the point.
        double sum = 0.0;
        for (int j = 0; j < n; j++) sum += obj * x[j];
        EXPECT_NEAR(objval(), sum, 1e-6 * std::fmax(1.0, std::fabs(sum)));
    }

    // Every order, objective, method and scaling with the given Quad.
    void expect_sound_verdicts(int quad) {
        for (int n = 8; n <= 14; n++)
            for (double obj : {1.0, 0.0})
                for (int method : {0, 1})
                    for (int scale : {0, -1}) {
                        SCOPED_TRACE(testing::Message()
                                     << "order " << n << ", objective " << obj << ", Method "
                                     << method << ", ScaleFlag " << scale << ", Quad " << quad);
                        ASSERT_NO_FATAL_FAILURE(expect_sound_verdict(n, obj, method, scale, quad));
                    }
    }
};

TEST_F(IllConditionedLp, HilbertSystemEndsOptimalOrNumericNeverInfeasibleOrUnbounded) {
    ASSERT_NO_FATAL_FAILURE(expect_sound_verdicts(0));   // double build
    ASSERT_NO_FATAL_FAILURE(expect_sound_verdicts(-1));  // the library's choice
}

// With Quad 1 the run stays in the extended build, whose certificates are
// checked in its own arithmetic.
TEST_F(IllConditionedLp, HilbertSystemInTheExtendedBuild) {
    ASSERT_NO_FATAL_FAILURE(expect_sound_verdicts(1));
}

}  // namespace
