// Models with approximated function constraints solved as MIPs: piece
// counts of the constraint and of the parameter, polynomials of degree at
// most 1, fixed arguments, and a presolve stopped while breakpoints are
// placed.  Each answer is checked in the original model, its general
// constraints within the error the approximation may make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "held_clock.h"
#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "model/genconstr_violation.h"
#include "test_env.h"

namespace {

struct Setting {
    int presolve;
    int dual_reductions;
};
const Setting SETTINGS[] = {{-1, 1}, {0, 1}, {-1, 0}};

class GenconstrFuncAnswersTest : public QuietEnvTest {
public:
    void make(int n, const std::vector<double> &lb, const std::vector<double> &ub,
              const std::vector<double> &obj) {
        ASSERT_EQ(KSMnewmodel(env, &model, "fn", n, const_cast<double *>(obj.data()),
                              const_cast<double *>(lb.data()), const_cast<double *>(ub.data()),
                              nullptr, nullptr),
                  0);
        ASSERT_EQ(KSMsetintparam(menv(), "FuncNonlinear", 0), 0);
    }
    KSMenv *menv() { return KSMgetenv(model); }

    // Solves under every setting and expects the optimum, with X feasible
    // in the model as built and its general constraints within gc_tol.
    void expect_optimum(int sense, double optimum, double gc_tol) {
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
        for (const Setting &s : SETTINGS) {
            SCOPED_TRACE(testing::Message() << "Presolve " << s.presolve << " DualReductions "
                                            << s.dual_reductions << " sense " << sense);
            ASSERT_EQ(KSMsetintparam(menv(), "Presolve", s.presolve), 0);
            ASSERT_EQ(KSMsetintparam(menv(), "DualReductions", s.dual_reductions), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, optimum));
            int n = 0;
            ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
            std::vector<double> x(n);
            ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
            double worst = 0.0;
            int at = -1;
            ASSERT_EQ(genconstr_max_violation(model, x.data(), &worst, &at), 0);
            EXPECT_LE(worst, gc_tol) << "general constraint " << at;
        }
    }
};

// min e^x - c x over the breakpoints xs of an interpolating approximation:
// e^x is convex, so the approximation's minimum lies at a breakpoint.
double min_over_breakpoints(const std::vector<double> &xs, double c) {
    double best = INFINITY;
    for (double x : xs) best = std::min(best, std::exp(x) - c * x);
    return best;
}

// The largest error of the interpolation of e^x between breakpoints h apart
// on [0, u].
double interpolation_error(double h, double u) { return h * h / 8.0 * std::exp(u); }

TEST_F(GenconstrFuncAnswersTest, PiecesOfTheConstraintGiveItsBreakpoints) {
    // min y - 1.5 x with y = e^x on [0, 1] in 4 pieces: the breakpoint 0.5
    // wins, not the true minimiser ln 1.5.
    make(2, {0, -1e30}, {1, 1e30}, {-1.5, 1});
    ASSERT_EQ(KSMaddgenconstrExp(model, "e", 0, 1, "FuncPieces=4"), 0);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(
        1, min_over_breakpoints({0, 0.25, 0.5, 0.75, 1}, 1.5), interpolation_error(0.25, 1)));
}

TEST_F(GenconstrFuncAnswersTest, PiecesOfTheParameterSpreadOverAllConstraints) {
    // Widths 1 and 3 share FuncPieces 8: both are cut every 0.5.
    make(4, {0, -1e30, 0, -1e30}, {1, 1e30, 3, 1e30}, {-1.5, 1, -10, 1});
    ASSERT_EQ(KSMaddgenconstrExp(model, "e1", 0, 1, ""), 0);
    ASSERT_EQ(KSMaddgenconstrExp(model, "e2", 2, 3, ""), 0);
    ASSERT_EQ(KSMsetintparam(menv(), "FuncPieces", 8), 0);
    const double optimum = min_over_breakpoints({0, 0.5, 1}, 1.5) +
                           min_over_breakpoints({0, 0.5, 1, 1.5, 2, 2.5, 3}, 10);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(1, optimum, interpolation_error(0.5, 3)));
    int pieces = 0;
    ASSERT_EQ(KSMgetintparam(menv(), "FuncPieces", &pieces), 0);
    EXPECT_EQ(pieces, 8);
}

TEST_F(GenconstrFuncAnswersTest, LinearPolyIsExact) {
    // y = 2x + 1 with a free x and pieces that would be far too many, and
    // z = 5: max y + z with y <= 10 is 15, x = 4.5.
    make(4, {-1e30, -1e30, 0, -1e30}, {1e30, 10, 3, 1e30}, {0, 1, 0, 1});
    const double line[2] = {2, 1}, constant[1] = {5};
    ASSERT_EQ(KSMaddgenconstrPoly(model, "p", 0, 1, 2, line, "FuncPieces=1 FuncPieceLength=1e-5"),
              0);
    ASSERT_EQ(KSMaddgenconstrPoly(model, "c", 2, 3, 1, constant, ""), 0);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(-1, 15.0, 1e-6));
    double x = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(model, "X", 0, &x), 0);
    EXPECT_NEAR(x, 4.5, 1e-6);
}

TEST_F(GenconstrFuncAnswersTest, FixedArgumentGivesTheValue) {
    // y = e^x with x fixed at 0.5: min and max y are both e^0.5, exactly.
    make(2, {0.5, -1e30}, {0.5, 1e30}, {0, 1});
    ASSERT_EQ(KSMaddgenconstrExp(model, "e", 0, 1, ""), 0);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(1, std::exp(0.5), 1e-6));
    ASSERT_NO_FATAL_FAILURE(expect_optimum(-1, std::exp(0.5), 1e-6));
}

// ---- A presolve stopped while breakpoints are placed ----

// Lets one second pass on the held clock at every presolve callback.
int advance_clock(KSMmodel *, void *, int where, void *usrdata) {
    if (where == CB_WHERE_PRESOLVE) static_cast<HeldClock *>(usrdata)->advance(1.0);
    return 0;
}

TEST_F(GenconstrFuncAnswersTest, LimitDuringThePlacementEndsPresolveCleanly) {
    // y = e^x on [0, 14] within an absolute error of 1e-6 takes hundreds of
    // thousands of breakpoints; the placement reports every 10000 of them
    // (a second passes on the held clock each time) and charges its work.
    struct Limit {
        const char *param;
        double value;
        int status;
    };
    const Limit limits[] = {{"TimeLimit", 30, KSM_TIME_LIMIT}, {"WorkLimit", 0.05, KSM_WORK_LIMIT}};
    HeldClock clock;
    make(2, {0, -1e30}, {14, 1e30}, {-1, 1});
    ASSERT_EQ(KSMaddgenconstrExp(model, "e", 0, 1, "FuncPieces=-1 FuncPieceError=1e-6"), 0);
    ASSERT_EQ(KSMsetcallbackfunc(model, advance_clock, &clock), 0);
    for (const Limit &l : limits) {
        for (const int presolve : {0, -1}) {
            SCOPED_TRACE(testing::Message() << l.param << " Presolve " << presolve);
            ASSERT_EQ(KSMsetdblparam(menv(), l.param, l.value), 0);
            ASSERT_EQ(KSMsetintparam(menv(), "Presolve", presolve), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            EXPECT_EQ(status(), l.status);
            int solutions = -1;
            ASSERT_EQ(KSMgetintattr(model, "SolCount", &solutions), 0);
            EXPECT_EQ(solutions, 0);
            int pieces = -5;
            ASSERT_EQ(KSMgetintparam(menv(), "FuncPieces", &pieces), 0);
            EXPECT_EQ(pieces, 0);
        }
        ASSERT_EQ(KSMsetdblparam(menv(), l.param, 1e100), 0);
    }
    // The model is as it was: with coarser pieces it solves, min e^x - x
    // being 1 at x = 0.
    int vars = 0, gcs = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &vars), 0);
    ASSERT_EQ(KSMgetintattr(model, "NumGenConstrs", &gcs), 0);
    EXPECT_EQ(vars, 2);
    EXPECT_EQ(gcs, 1);
    ASSERT_EQ(KSMsetdblattrelement(model, "FuncPieceError", 0, 1e-3), 0);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(1, 1.0, 1e-3));
}

}  // namespace
