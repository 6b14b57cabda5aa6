// The final check of a solution against the model: the violation record,
// every warning at its threshold, the advice lines after gross violations,
// the summary line, and the rounding of a MIP incumbent's integer values.
// Then the MIP quality attributes and report after an optimization.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/attr_table.h"
#include "model/final_check.h"
#include "model/genconstr_violation.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// A started environment and an empty model whose log goes to `log`.
class FinalCheckTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        ASSERT_EQ(KSMnewmodel(env, &model, "fc", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        Env *menv = model->env;
        menv->pv.OutputFlag = 1;
        menv->pv.LogToConsole = 0;
        menv->callbacks.log_callback = &FinalCheckTest::capture;
        menv->callbacks.log_callback_data = &log;
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    static void capture(const char *text, void *data) {
        *static_cast<std::string *>(data) += text;
    }
    void var(double obj, double lb, double ub, char type) {
        ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, obj, lb, ub, type, nullptr), 0);
    }
    void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, nullptr),
                  0);
    }
    void update() { ASSERT_EQ(KSMupdatemodel(model), 0) << KSMgetmerrormsg(model); }
    // Checks x with the report flag; the log of the check alone.
    std::string check(std::vector<double> x, SolutionCheck *record = nullptr, int report = 1) {
        log.clear();
        EXPECT_EQ(final_solution_check(model, x.data(), record, report), 0)
            << KSMgetmerrormsg(model);
        return log;
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
};

// x0 integer in [0, inf), x1 continuous in [0, 10], c0: x1 <= 5.
class FinalCheckWarningTest : public FinalCheckTest {
public:
    void SetUp() override {
        FinalCheckTest::SetUp();
        var(1, 0, 1e100, 'I');
        var(1, 0, 10, 'C');
        row({1}, {1}, '<', 5);
        update();
    }
};

TEST_F(FinalCheckWarningTest, FeasiblePointPrintsNothingAndSummaryHasZeros) {
    SolutionCheck c{};
    EXPECT_EQ(check({3, 5}, &c), "");
    EXPECT_EQ(c.max_vio, 0.0);
    EXPECT_EQ(c.bound_vio_index, -1);
    EXPECT_EQ(c.constr_vio_index, -1);
    EXPECT_EQ(c.int_vio_index, -1);
    EXPECT_EQ(check({3, 5}, nullptr, 0),
              "Violations: const 0.0000e+00, bound 0.0000e+00, int 0.0000e+00\n");
}

// Each warning just above its threshold, and nothing just below it.
TEST_F(FinalCheckWarningTest, EachWarningAtItsThreshold) {
    struct Case {
        std::vector<double> x;
        const char *expected;
    };
    const Case cases[] = {
        {{3e9, 1}, "Warning: max integer variable value (3.0000e+09) is larger than 2000000000\n"},
        {{2e9, 1}, ""},
        {{1, 5 + 2e-6}, "Warning: max constraint violation (2.0000e-06) exceeds tolerance\n"},
        {{1, 5 + 5e-7}, ""},
        {{1, -2e-6}, "Warning: max bound violation (2.0000e-06) exceeds tolerance\n"},
        {{1, -5e-7}, ""},
        {{1 + 2e-5, 1}, "Warning: max integrality violation (2.0000e-05) exceeds tolerance\n"},
        {{1 + 5e-6, 1}, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(check(c.x), c.expected) << c.x[0] << " " << c.x[1];
}

TEST_F(FinalCheckWarningTest, GrossViolationBringsTheAdviceLine) {
    const std::string gross = "Warning: max constraint violation (5.0000e-01) exceeds tolerance\n";
    const std::string advice =
        "         (model may be infeasible or unbounded - try turning presolve off)\n";
    EXPECT_EQ(check({1, 5.5}), gross + advice);
    // The bound and integrality violations have their own gross limits.
    EXPECT_EQ(check({1, -0.5}),
              "Warning: max bound violation (5.0000e-01) exceeds tolerance\n" + advice);
    EXPECT_EQ(check({1.25, 1}),
              "Warning: max integrality violation (2.5000e-01) exceeds tolerance\n" + advice);
    // No advice with presolve off, nor for a model run in the background.
    model->env->pv.Presolve = 0;
    EXPECT_EQ(check({1, 5.5}), gross);
    model->env->pv.Presolve = -1;
    model->optimize.async_state = 1;
    EXPECT_EQ(check({1, 5.5}), gross);
    model->optimize.async_state = 0;
    // The attribute reads do not leave the model marked idle.
    model->run.busy = 1;
    EXPECT_EQ(check({1, 5.5}), gross + advice);
    EXPECT_EQ(model->run.busy, 1);
}

// The first advice line whose cause the model shows.
TEST_F(FinalCheckTest, AdviceLineFollowsTheModelsNumbers) {
    struct Case {
        double coef, second_coef, ub, rhs;
        const char *advice;
    };
    const Case cases[] = {
        {1e8, 1, 10, 5, "(possibly due to large matrix coefficients)"},
        {5e6, 1e-3, 10, 5, "(possibly due to large matrix coefficient range)"},
        {1, 1, 1e8, 5, "(possibly due to large variable bounds)"},
        {1, 1, 10, 1e8, "(possibly due to large right hand sides)"},
        {1, 1, 10, 5, "(model may be infeasible or unbounded - try turning presolve off)"},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        var(0, 0, c.ub, 'C');
        var(0, 0, 10, 'C');
        row({0}, {c.coef}, '<', c.rhs);
        row({1}, {c.second_coef}, '<', 1e3);
        update();
        // Row 0 violated by 1.
        const std::string text = check({(c.rhs + 1) / c.coef, 0});
        EXPECT_NE(text.find("Warning: max constraint violation"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("         ") + c.advice + "\n"), std::string::npos)
            << c.advice << "\n" << text;
        EXPECT_EQ(text.find("(possibly") != text.rfind("(possibly"), false) << text;
    }
}

// With quadratic constraints the gross limit of constraint violations is
// a hundred times wider.
TEST_F(FinalCheckTest, QuadraticModelsHaveAWiderGrossLimit) {
    var(0, 0, 10, 'C');
    var(0, 0, 10, 'C');
    row({0}, {1}, '<', 1);
    update();
    const std::string warning = "Warning: max constraint violation (5.0000e-03) exceeds tolerance\n";
    EXPECT_EQ(check({1.005, 0}), warning +
                                     "         (model may be infeasible or unbounded - try "
                                     "turning presolve off)\n");
    int qrow = 1, qcol = 1;
    double qval = 1;
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, &qrow, &qcol, &qval, '<', 100, nullptr),
              0);
    update();
    EXPECT_EQ(check({1.005, 0}), warning);
    SolutionCheck c{};
    // The quadratic row x1^2 <= 100 violated by 21 is the worst constraint.
    check({1, 11}, &c);
    EXPECT_NEAR(c.constr_vio, 21.0, 1e-9);
    EXPECT_EQ(c.constr_vio_index, 1);
    EXPECT_EQ(check({1, 0}, nullptr, 0),
              "Violations: const 0.0000e+00 (qconstr = 0.0000e+00), bound 0.0000e+00, int "
              "0.0000e+00\n");
}

TEST_F(FinalCheckTest, SosViolationIsAConstraintViolation) {
    var(0, 0, 10, 'C');
    var(0, 0, 10, 'C');
    row({0, 1}, {1, 1}, '<', 100);
    int type = 1, beg = 0, ind[2] = {0, 1};
    double w[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, &type, &beg, ind, w), 0);
    update();
    SolutionCheck c{};
    const std::string text = check({0.5, 2}, &c);
    EXPECT_NE(text.find("Warning: max constraint violation (5.0000e-01) exceeds tolerance\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find("Warning: max SOS violation (5.0000e-01) exceeds tolerance\n"),
              std::string::npos) << text;
    EXPECT_EQ(c.constr_vio, 0.5);
    EXPECT_EQ(c.constr_vio_index, 1);  // after the one linear row
    // The linear sum does not count the SOS.
    EXPECT_EQ(c.constr_vio_sum, 0.0);
    EXPECT_EQ(check({0, 2}, nullptr, 0),
              "Violations: const 0.0000e+00, bound 0.0000e+00, int 0.0000e+00, sos 0.0000e+00\n");
}

// Several violations at once: maxima, sums and indices.
TEST_F(FinalCheckTest, RecordHoldsMaximaSumsAndIndices) {
    var(0, 0, 1, 'B');
    var(0, 0, 4, 'I');
    var(0, 1, 2, 'C');
    row({0, 1}, {1, 1}, '<', 3);    // 3.25 + 0.5 = 3.75: violated by 0.75
    row({2}, {1}, '>', 1.5);        // 0.5: violated by 1
    row({1, 2}, {1, -1}, '=', 3);   // 3.25 - 0.5 = 2.75: violated by 0.25
    update();
    SolutionCheck c{};
    check({0.5, 3.25, 0.5}, &c);
    EXPECT_DOUBLE_EQ(c.constr_vio, 1.0);
    EXPECT_EQ(c.constr_vio_index, 1);
    EXPECT_DOUBLE_EQ(c.constr_vio_sum, 2.0);
    EXPECT_DOUBLE_EQ(c.bound_vio, 0.5);  // x2 below 1
    EXPECT_EQ(c.bound_vio_index, 2);
    EXPECT_DOUBLE_EQ(c.bound_vio_sum, 0.5);
    EXPECT_DOUBLE_EQ(c.int_vio, 0.5);
    EXPECT_EQ(c.int_vio_index, 0);
    EXPECT_DOUBLE_EQ(c.int_vio_sum, 0.75);
    EXPECT_DOUBLE_EQ(c.max_vio, 1.0);
}

// A semi-continuous variable at 0 is within its bounds and never counts
// for integrality; a semi-integer one does.
TEST_F(FinalCheckTest, SemiVariablesMayRestAtZero) {
    var(0, 2, 5, 'S');
    var(0, 2, 5, 'N');
    update();
    SolutionCheck c{};
    check({0, 0}, &c);
    EXPECT_EQ(c.bound_vio, 0.0);
    check({1.5, 0.5}, &c);
    EXPECT_DOUBLE_EQ(c.bound_vio, 0.5);  // x0 0.5 below 2 and x1 0.5 from 0
    EXPECT_DOUBLE_EQ(c.int_vio, 0.5);
    EXPECT_EQ(c.int_vio_index, 1);
}

// Function constraints held in the internal list are not measured: the
// check refuses rather than passing a point it did not measure.
TEST_F(FinalCheckTest, UnmeasuredConstraintsAreRefused) {
    var(0, -10, 10, 'C');
    var(0, 0, 10, 'C');
    update();
    model->data->num_nlfunc = 1;
    SolutionCheck c{};
    c.max_vio = -3;
    std::vector<double> x = {2, 7};
    log.clear();
    EXPECT_EQ(final_solution_check(model, x.data(), &c, 1), 10024);
    EXPECT_FALSE(final_solution_check_supported(model));
    model->data->num_nlfunc = 0;
    EXPECT_EQ(log, "");
    EXPECT_EQ(c.max_vio, -3);
}

// ---- General and nonlinear constraints ----

// Continuous x0..x3 in [-10, 10] and x4 in [0, 1], no rows; each case adds
// one general constraint and gives a point that satisfies it and one that
// breaks it by `violation` (above FeasibilityTol, below the advice limit
// of 1000 FeasibilityTol).
class GeneralCheckTest : public FinalCheckTest {
public:
    void SetUp() override {
        FinalCheckTest::SetUp();
        for (int j = 0; j < 4; j++) var(0, -10, 10, 'C');
        var(0, 0, 1, 'C');
    }
};

TEST_F(GeneralCheckTest, EachKindWarnsWithItsViolationOnlyWhenBroken) {
    const int two[2] = {1, 2};
    const int ind[2] = {0, 1};
    const double coef[2] = {1, 2};
    const double px[4] = {0, 1, 1, 2}, py[4] = {0, 1, 2, 2};  // a jump at 1
    struct Case {
        const char *what;
        int (*add)(KSMmodel *, const int *, const int *, const double *, const double *,
                   const double *);
        std::vector<double> good, bad;
        double violation;
    };
    const Case cases[] = {
        {"max with constant",
         [](KSMmodel *m, const int *v, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrMax(m, nullptr, 0, 2, v, 1.5); },
         {1.5, 1, -2, 0, 0}, {1.5001, 1, -2, 0, 0}, 1e-4},
        {"max of operands",
         [](KSMmodel *m, const int *v, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrMax(m, nullptr, 0, 2, v, -1e30); },
         {3, 3, -2, 0, 0}, {3, 2.9998, -2, 0, 0}, 2e-4},
        {"min",
         [](KSMmodel *m, const int *v, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrMin(m, nullptr, 0, 2, v, 1e30); },
         {-2, 1, -2, 0, 0}, {-2.0004, 1, -2, 0, 0}, 4e-4},
        {"abs",
         [](KSMmodel *m, const int *, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrAbs(m, nullptr, 0, 3); },
         {4, 0, 0, -4, 0}, {4, 0, 0, -4.0003, 0}, 3e-4},
        {"and",
         [](KSMmodel *m, const int *v, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrAnd(m, nullptr, 0, 2, v); },
         {0, 1, 0, 0, 0}, {0.0002, 1, 0, 0, 0}, 2e-4},
        {"or",
         [](KSMmodel *m, const int *v, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrOr(m, nullptr, 0, 2, v); },
         {0, 0, 0, 0, 0}, {0, 0, 0.0005, 0, 0}, 5e-4},
        // The 0-norm counts 2e-5 and not 1e-5.
        {"0-norm",
         [](KSMmodel *m, const int *v, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrNorm(m, nullptr, 0, 2, v, 0); },
         {1, 2e-5, 1e-5, 0, 0}, {1.0001, 2e-5, 1e-5, 0, 0}, 1e-4},
        {"1-norm",
         [](KSMmodel *m, const int *v, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrNorm(m, nullptr, 0, 2, v, 1); },
         {5, -2, 3, 0, 0}, {4.9998, -2, 3, 0, 0}, 2e-4},
        {"2-norm",
         [](KSMmodel *m, const int *v, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrNorm(m, nullptr, 0, 2, v, 2); },
         {5, -3, 4, 0, 0}, {5.0001, -3, 4, 0, 0}, 1e-4},
        {"inf-norm",
         [](KSMmodel *m, const int *v, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrNorm(m, nullptr, 0, 2, v, 1e100); },
         {4, -4, 3, 0, 0}, {4.0002, -4, 3, 0, 0}, 2e-4},
        // x4 = 1 -> x0 + 2 x1 <= 3; x4 = 0 leaves any point alone.
        {"indicator active",
         [](KSMmodel *m, const int *, const int *i, const double *c, const double *,
            const double *) { return KSMaddgenconstrIndicator(m, nullptr, 4, 1, 2, i, c, '<', 3); },
         {1, 1, 0, 0, 1}, {1.0003, 1, 0, 0, 1}, 3e-4},
        {"indicator inactive",
         [](KSMmodel *m, const int *, const int *i, const double *c, const double *,
            const double *) { return KSMaddgenconstrIndicator(m, nullptr, 4, 1, 2, i, c, '<', 3); },
         {9, 9, 0, 0, 0}, {9, 9, 0, 0, 1}, 24},
        // x4 = 0 -> x0 + 2 x1 = 3, so 0.3 is active and 0.7 is not.
        {"indicator on zero",
         [](KSMmodel *m, const int *, const int *i, const double *c, const double *,
            const double *) { return KSMaddgenconstrIndicator(m, nullptr, 4, 0, 2, i, c, '=', 3); },
         {9, 9, 0, 0, 0.7}, {3, -0.0001, 0, 0, 0.3}, 2e-4},
        {"indicator at or above",
         [](KSMmodel *m, const int *, const int *i, const double *c, const double *,
            const double *) { return KSMaddgenconstrIndicator(m, nullptr, 4, 1, 2, i, c, '>', 3); },
         {5, 0, 0, 0, 1}, {2.9995, 0, 0, 0, 1}, 5e-4},
        // y = x3 on the points (0,0), (1,1), (1,2), (2,2) of x2.
        {"pwl on a piece",
         [](KSMmodel *m, const int *, const int *, const double *, const double *x,
            const double *y) { return KSMaddgenconstrPWL(m, nullptr, 2, 3, 4, x, y); },
         {0, 0, 0.5, 0.5, 0}, {0, 0, 0.5, 0.5001, 0}, 1e-4},
        {"pwl at the jump takes either value",
         [](KSMmodel *m, const int *, const int *, const double *, const double *x,
            const double *y) { return KSMaddgenconstrPWL(m, nullptr, 2, 3, 4, x, y); },
         {0, 0, 1, 1, 0}, {0, 0, 1, 2.0002, 0}, 2e-4},
        {"pwl at the other jump value",
         [](KSMmodel *m, const int *, const int *, const double *, const double *x,
            const double *y) { return KSMaddgenconstrPWL(m, nullptr, 2, 3, 4, x, y); },
         {0, 0, 1, 2, 0}, {0, 0, 1, 0.9999, 0}, 1e-4},
        {"pwl after the jump",
         [](KSMmodel *m, const int *, const int *, const double *, const double *x,
            const double *y) { return KSMaddgenconstrPWL(m, nullptr, 2, 3, 4, x, y); },
         {0, 0, 1.5, 2, 0}, {0, 0, 1.5, 1.9998, 0}, 2e-4},
        // Beyond the last point the last piece (flat) extends.
        {"pwl beyond the points",
         [](KSMmodel *m, const int *, const int *, const double *, const double *x,
            const double *y) { return KSMaddgenconstrPWL(m, nullptr, 2, 3, 4, x, y); },
         {0, 0, 7, 2, 0}, {0, 0, 7, 2.0004, 0}, 4e-4},
        {"pwl before the points",
         [](KSMmodel *m, const int *, const int *, const double *, const double *x,
            const double *y) { return KSMaddgenconstrPWL(m, nullptr, 2, 3, 4, x, y); },
         {0, 0, -3, -3, 0}, {0, 0, -3, -2.9999, 0}, 1e-4},
        // Outside the bounds of x2 the distance to the bound counts.
        {"pwl argument out of its bounds",
         [](KSMmodel *m, const int *, const int *, const double *, const double *x,
            const double *y) { return KSMaddgenconstrPWL(m, nullptr, 2, 3, 4, x, y); },
         {0, 0, 10, 2, 0}, {0, 0, 10.0003, 2, 0}, 3e-4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_EQ(c.add(model, two, ind, coef, px, py), 0) << KSMgetmerrormsg(model);
        update();
        ASSERT_TRUE(final_solution_check_supported(model));
        SolutionCheck rec{};
        EXPECT_EQ(check(c.good, &rec), "");
        EXPECT_EQ(rec.constr_vio, 0.0);
        EXPECT_EQ(rec.constr_vio_index, -1);
        const std::string text = check(c.bad, &rec);
        char value[32];
        std::snprintf(value, sizeof value, "%.4e", c.violation);
        std::string expected = std::string("Warning: max constraint violation (") + value +
                               ") exceeds tolerance\n";
        if (c.violation >= 1.0) {
            // The inactive case: the bad point turns the indicator on.
            EXPECT_EQ(text.find(expected), 0u) << text;
        } else {
            // Only the argument out of its bounds breaks a bound as well.
            const bool out = c.bad[2] > 10;
            EXPECT_EQ(text, expected +
                                (out ? "Warning: max bound violation (3.0000e-04) exceeds "
                                       "tolerance\n"
                                     : "") +
                                "Warning: max general constraint violation (" + value +
                                ") exceeds tolerance\n");
        }
        EXPECT_NEAR(rec.constr_vio, c.violation, 1e-9);
        EXPECT_NEAR(rec.max_vio, c.violation, 1e-9);
        EXPECT_EQ(rec.constr_vio_index, 0);
        // The sum counts the linear rows only.
        EXPECT_EQ(rec.constr_vio_sum, 0.0);
    }
}

// A function constraint is measured by its distance to the graph; a gross
// violation of one brings its own advice instead of the general one.
TEST_F(GeneralCheckTest, FunctionConstraintsWarnAndAdvise) {
    ASSERT_EQ(KSMaddgenconstrPow(model, nullptr, 0, 1, 2, ""), 0);  // x1 = x0^2
    ASSERT_EQ(KSMaddgenconstrExp(model, nullptr, 2, 3, ""), 0);     // x3 = e^x2
    update();
    ASSERT_TRUE(final_solution_check_supported(model));
    SolutionCheck rec{};
    EXPECT_EQ(check({3, 9, 0, 1, 0}, &rec), "");
    EXPECT_EQ(rec.constr_vio, 0.0);
    // 1e-4 above the parabola lies 1.67e-5 beside it.
    EXPECT_EQ(check({3, 9.0001, 0, 1, 0}, &rec),
              "Warning: max constraint violation (1.6667e-05) exceeds tolerance\n"
              "Warning: max general constraint violation (1.6667e-05) exceeds tolerance\n");
    EXPECT_EQ(rec.constr_vio_index, 0);
    // e^0 = 1, not 2: ln 2 along x.
    const std::string gross =
        "Warning: max constraint violation (6.9315e-01) exceeds tolerance\n"
        "Warning: max general constraint violation (6.9315e-01) exceeds tolerance\n"
        "  Piecewise linearization of function constraints often causes big violation.\n";
    EXPECT_EQ(check({3, 9, 0, 2, 0}, &rec),
              gross + "  Try to adjust the settings of the related parameters, such as "
                      "FuncPieces.\n");
    EXPECT_EQ(rec.constr_vio_index, 1);
    model->env->pv.Presolve = 0;
    EXPECT_EQ(check({3, 9, 0, 2, 0}),
              gross + "  Try turning presolve on to tighten the bounds of the functional "
                      "variables.\n");
}

// The tolerance is FeasibilityTol, and a gross violation brings the advice
// line; the summary line names the general and nonlinear maxima.
TEST_F(GeneralCheckTest, ThresholdAdviceAndSummary) {
    const int two[2] = {1, 2};
    ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 0, 2, two, -1e30), 0);
    update();
    EXPECT_EQ(check({1 + 5e-7, 1, 0, 0, 0}), "");
    EXPECT_EQ(check({1 + 2e-6, 1, 0, 0, 0}),
              "Warning: max constraint violation (2.0000e-06) exceeds tolerance\n"
              "Warning: max general constraint violation (2.0000e-06) exceeds tolerance\n");
    EXPECT_EQ(check({2, 1, 0, 0, 0}),
              "Warning: max constraint violation (1.0000e+00) exceeds tolerance\n"
              "Warning: max general constraint violation (1.0000e+00) exceeds tolerance\n"
              "         (model may be infeasible or unbounded - try turning presolve off)\n");
    EXPECT_EQ(check({1.5, 1, 0, 0, 0}, nullptr, 0),
              "Violations: const 5.0000e-01, bound 0.0000e+00, int 0.0000e+00, genconstr "
              "5.0000e-01\n");
    model->env->pv.Presolve = 0;
    EXPECT_EQ(check({2, 1, 0, 0, 0}),
              "Warning: max constraint violation (1.0000e+00) exceeds tolerance\n"
              "Warning: max general constraint violation (1.0000e+00) exceeds tolerance\n");
}

// Indices run after the rows and SOS constraints; the worst constraint of
// any kind is the constraint maximum, and an unknown value is skipped.
TEST_F(GeneralCheckTest, IndexSpaceAndUnknownValues) {
    row({0}, {1}, '<', 5);
    int beg[1] = {0}, ind[2] = {2, 3}, type[1] = {1};
    double wt[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, type, beg, ind, wt), 0);
    const int two[2] = {1, 2};
    ASSERT_EQ(KSMaddgenconstrAbs(model, nullptr, 0, 1), 0);
    ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 3, 2, two, -1e30), 0);
    update();
    SolutionCheck rec{};
    // Row 0 broken by 1e-3, the second general constraint by 2e-3.
    check({5.001, 5.001, 0, 5.003, 0}, &rec);
    EXPECT_NEAR(rec.constr_vio, 2e-3, 1e-12);
    EXPECT_EQ(rec.constr_vio_index, 1 + 1 + 1);
    EXPECT_NEAR(rec.constr_vio_sum, 1e-3, 1e-12);
    // The SOS (0.8) is worse than every general constraint (0.1).
    check({0.5, 0.5, 0.8, 0.9, 0}, &rec);
    EXPECT_EQ(rec.constr_vio, 0.8);
    EXPECT_EQ(rec.constr_vio_index, 1);
    // x1 has no value: the constraints over it are not counted.
    check({1, 1e101, 0, 0, 0}, &rec);
    EXPECT_EQ(rec.constr_vio, 0.0);
    EXPECT_EQ(rec.constr_vio_index, -1);
}

// A value that is not a number breaks every kind of general constraint it
// appears in; comparisons with it are false, so without care an operand
// would drop out of a max or a norm, a resultant would give a measure the
// maximum skips, and an indicator would count as off.
TEST_F(GeneralCheckTest, ValueThatIsNotANumberNeverPasses) {
    const double nan = std::nan("");
    const int two[2] = {1, 2};
    const int ind[2] = {0, 1};
    const double coef[2] = {1, 2};
    const double px[2] = {0, 4}, py[2] = {0, 4};
    struct Case {
        const char *what;
        int (*add)(KSMmodel *, const int *, const int *, const double *, const double *,
                   const double *);
        std::vector<double> x;
    };
    const Case cases[] = {
        {"max operand",
         [](KSMmodel *m, const int *v, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrMax(m, nullptr, 0, 2, v, -1e30); },
         {0, nan, 0, 0, 0}},
        {"min resultant",
         [](KSMmodel *m, const int *v, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrMin(m, nullptr, 0, 2, v, 1e30); },
         {nan, 1, 2, 0, 0}},
        {"abs argument",
         [](KSMmodel *m, const int *, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrAbs(m, nullptr, 0, 3); },
         {0, 0, 0, nan, 0}},
        {"and operand",
         [](KSMmodel *m, const int *v, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrAnd(m, nullptr, 0, 2, v); },
         {1, nan, 1, 0, 0}},
        {"0-norm operand",
         [](KSMmodel *m, const int *v, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrNorm(m, nullptr, 0, 2, v, 0); },
         {1, nan, 2, 0, 0}},
        {"inf-norm operand",
         [](KSMmodel *m, const int *v, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrNorm(m, nullptr, 0, 2, v, 1e100); },
         {2, nan, 2, 0, 0}},
        {"indicator binary",
         [](KSMmodel *m, const int *, const int *i, const double *c, const double *,
            const double *) { return KSMaddgenconstrIndicator(m, nullptr, 4, 1, 2, i, c, '<', 3); },
         {9, 9, 0, 0, nan}},
        {"indicator term",
         [](KSMmodel *m, const int *, const int *i, const double *c, const double *,
            const double *) { return KSMaddgenconstrIndicator(m, nullptr, 4, 1, 2, i, c, '<', 3); },
         {nan, 1, 0, 0, 1}},
        {"pwl argument",
         [](KSMmodel *m, const int *, const int *, const double *, const double *x,
            const double *y) { return KSMaddgenconstrPWL(m, nullptr, 2, 3, 2, x, y); },
         {0, 0, nan, 2, 0}},
        {"function resultant",
         [](KSMmodel *m, const int *, const int *, const double *, const double *,
            const double *) { return KSMaddgenconstrExp(m, nullptr, 2, 3, ""); },
         {0, 0, 0, nan, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_EQ(c.add(model, two, ind, coef, px, py), 0) << KSMgetmerrormsg(model);
        update();
        double max = -1;
        int at = -7;
        ASSERT_EQ(genconstr_max_violation(model, c.x.data(), &max, &at), 0);
        EXPECT_EQ(max, 1e100);
        EXPECT_EQ(at, 0);
        SolutionCheck rec{};
        check(c.x, &rec);
        EXPECT_EQ(rec.constr_vio, 1e100);
    }
}

// The largest measure keeps the first constraint on ties.
TEST_F(GeneralCheckTest, LargestMeasureKeepsTheFirstOfTies) {
    const double px[2] = {0, 4}, py[2] = {3, 3};
    ASSERT_EQ(KSMaddgenconstrPWL(model, nullptr, 2, 3, 2, px, py), 0);
    ASSERT_EQ(KSMaddgenconstrAbs(model, nullptr, 0, 1), 0);
    ASSERT_EQ(KSMaddgenconstrAbs(model, nullptr, 1, 0), 0);
    update();
    double max = -1;
    int at = -7;
    std::vector<double> x = {0, 0, -5, 3, 0};
    ASSERT_EQ(genconstr_max_violation(model, x.data(), &max, &at), 0);
    EXPECT_EQ(max, 0.0);
    EXPECT_EQ(at, -1);
    x = {-1, -1, 9, 2.5, 0};  // 0.5 for the PWL, 2 for both others
    ASSERT_EQ(genconstr_max_violation(model, x.data(), &max, &at), 0);
    EXPECT_EQ(max, 2.0);
    EXPECT_EQ(at, 1);
    x = {1, 1, 9, 2.5, 0};
    ASSERT_EQ(genconstr_max_violation(model, x.data(), &max, nullptr), 0);
    EXPECT_EQ(max, 0.5);
}

// Nonlinear constraints of the expression store, by sense; a value that is
// not a number counts as 1e100.
TEST_F(GeneralCheckTest, NonlinearConstraintsWarnWithTheirViolation) {
    // x0 * x1 sense 4, and log(x2) sense 0 after it.
    const int mult_op[3] = {4, 1, 1};
    const double mult_data[3] = {-1, 0, 1};
    const int mult_parent[3] = {-1, 0, 0};
    const int log_op[2] = {14, 1};
    const double log_data[2] = {-1, 2};
    const int log_parent[2] = {-1, 0};
    struct Case {
        char sense;
        std::vector<double> good, bad;
        double violation;
        int index;
    };
    const Case cases[] = {
        {'<', {2, 2, 1, 0, 0}, {2, 2.0001, 1, 0, 0}, 2e-4, 0},
        {'>', {2, 2, 1, 0, 0}, {2, 1.9999, 1, 0, 0}, 2e-4, 0},
        {'=', {2, 2, 1, 0, 0}, {2.00005, 2, 1, 0, 0}, 1e-4, 0},
        {'=', {2, 2, 1, 0, 0}, {2, 2, 1.0001, 0, 0}, std::log(1.0001), 1},
        {'=', {2, 2, 1, 0, 0}, {2, 2, -1, 0, 0}, 1e100, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bad));
        TearDown();
        SetUp();
        ASSERT_EQ(KSMaddnlconstr(model, 3, mult_op, mult_data, mult_parent, c.sense, 4, "p"), 0)
            << KSMgetmerrormsg(model);
        ASSERT_EQ(KSMaddnlconstr(model, 2, log_op, log_data, log_parent, '=', 0, "l"), 0);
        ASSERT_EQ(KSMaddgenconstrAbs(model, nullptr, 3, 3), 0);  // x3 = |x3|, at 0
        update();
        ASSERT_TRUE(final_solution_check_supported(model));
        SolutionCheck rec{};
        EXPECT_EQ(check(c.good, &rec), "");
        EXPECT_EQ(rec.constr_vio, 0.0);
        const std::string text = check(c.bad, &rec);
        char value[32];
        std::snprintf(value, sizeof value, "%.4e", c.violation);
        std::string warnings = std::string("Warning: max constraint violation (") + value +
                               ") exceeds tolerance\n" +
                               "Warning: max nonlinear constraint violation (" + value +
                               ") exceeds tolerance\n";
        // Beyond 1000 FeasibilityTol the advice line follows.
        if (c.violation > 1e-3)
            warnings +=
                "         (model may be infeasible or unbounded - try turning presolve off)\n";
        EXPECT_EQ(text, warnings);
        EXPECT_NEAR(rec.constr_vio, c.violation, 1e-9 * std::max(1.0, c.violation));
        // After the one general constraint.
        EXPECT_EQ(rec.constr_vio_index, 1 + c.index);
        EXPECT_EQ(check(c.bad, nullptr, 0),
                  std::string("Violations: const ") + value +
                      ", bound 0.0000e+00, int 0.0000e+00, genconstr 0.0000e+00, nlconstr " +
                      value + "\n");
    }
}

// ---- Rounding the incumbent ----

class RoundIncumbentTest : public FinalCheckTest {
public:
    // Gives the model a MIP result with incumbent x and objective value.
    void give_incumbent(std::vector<double> x, double obj_val) {
        MipResult source{};
        ASSERT_EQ(mip_result_set(model, &source), 0);
        MipResult *r = model->mip_result;
        r->x = static_cast<double *>(env_malloc(model->env, x.size() * sizeof(double)));
        std::memcpy(r->x, x.data(), x.size() * sizeof(double));
        r->obj_val = obj_val;
    }
    std::vector<double> incumbent() {
        const MipResult *r = model->mip_result;
        return std::vector<double>(r->x, r->x + model->data->num_vars);
    }
};

TEST_F(RoundIncumbentTest, RoundsWhenFeasibleAndNoWorse) {
    // min x1 s.t. x0 + x1 >= 2.4, x0 integer.
    var(0, 0, 10, 'I');
    var(1, 0, 10, 'C');
    row({0, 1}, {1, 1}, '>', 2.4);
    update();
    give_incumbent({2.0000001, 0.4}, 0.4);
    ASSERT_EQ(mip_result_round_incumbent(model), 0);
    EXPECT_EQ(incumbent(), (std::vector<double>{2, 0.4}));
    EXPECT_DOUBLE_EQ(model->mip_result->obj_val, 0.4);
}

TEST_F(RoundIncumbentTest, KeepsThePointWhenRoundingHurts) {
    struct Case {
        const char *what;
        double obj0;
        double rhs;
        int sense;
    };
    const Case cases[] = {
        // Rounding down raises min -x0 by 1e-4.
        {"objective rises", -1, 2.4, 1},
        // Rounding down breaks x0 + x1 >= 2.40001.
        {"row breaks", 0, 2.40001, 1},
        // Maximize x0: rounding down lowers the user's objective.
        {"maximization loses", 1, 2.4, -1},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        var(c.obj0, 0, 10, 'I');
        var(0, 0, 10, 'C');
        row({0, 1}, {1, 1}, '>', c.rhs);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", c.sense), 0);
        update();
        give_incumbent({2.0001, 0.4}, 2.0001 * c.obj0);
        ASSERT_EQ(mip_result_round_incumbent(model), 0);
        EXPECT_EQ(incumbent(), (std::vector<double>{2.0001, 0.4})) << c.what;
    }
}

// Rounding an indicator's binary may switch its constraint on.
TEST_F(RoundIncumbentTest, RoundedPointMustKeepTheGeneralConstraints) {
    struct Case {
        double x1;
        bool rounds;
    };
    for (const Case &c : {Case{0.5, true}, Case{5, false}}) {
        SCOPED_TRACE(c.x1);
        TearDown();
        SetUp();
        var(0, 0, 1, 'B');
        var(0, 0, 10, 'C');
        const int ind[1] = {1};
        const double val[1] = {1};
        // x0 = 1 -> x1 <= 1
        ASSERT_EQ(KSMaddgenconstrIndicator(model, nullptr, 0, 1, 1, ind, val, '<', 1), 0);
        update();
        give_incumbent({0.9999999, c.x1}, 0);
        ASSERT_EQ(mip_result_round_incumbent(model), 0);
        EXPECT_EQ(incumbent(), (std::vector<double>{c.rounds ? 1 : 0.9999999, c.x1}));
    }
}

TEST_F(RoundIncumbentTest, MaximizationObjValFollowsInTheUsersSense) {
    // max -x0 + x1 : rounding 2.0001 down raises the user's objective.
    var(-1, 0, 10, 'I');
    var(1, 0, 10, 'C');
    row({0, 1}, {1, 1}, '<', 5);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    update();
    give_incumbent({2.0001, 0.4}, -2.0001 + 0.4);
    ASSERT_EQ(mip_result_round_incumbent(model), 0);
    EXPECT_EQ(incumbent(), (std::vector<double>{2, 0.4}));
    EXPECT_NEAR(model->mip_result->obj_val, -1.6, 1e-12);
}

// ---- After an optimization ----

// B3: binaries x0, x1, x2, min x0 + 2 x1 + 3 x2 s.t. c0: x0 + x1 + x2 >= 1.
TEST_F(FinalCheckTest, MipQualityAttributesAndReportAfterASolve) {
    for (double c : {1.0, 2.0, 3.0}) var(c, 0, 1, 'B');
    ASSERT_EQ(KSMaddconstr(model, 3, std::vector<int>{0, 1, 2}.data(),
                           std::vector<double>{1, 1, 1}.data(), '>', 1, "c0"),
              0);
    update();
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    double obj = 0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 1.0, 1e-6);
    for (const char *name : {"MaxVio", "BoundVio", "ConstrVio", "IntVio", "BoundVioSum",
                             "ConstrVioSum", "IntVioSum"}) {
        double v = -1;
        EXPECT_EQ(KSMgetdblattr(model, name, &v), 0) << name;
        EXPECT_EQ(v, 0.0) << name;
    }
    for (const char *name : {"BoundVioIndex", "ConstrVioIndex", "IntVioIndex"}) {
        int v = -7;
        EXPECT_EQ(KSMgetintattr(model, name, &v), 0) << name;
        EXPECT_EQ(v, -1) << name;
    }
    double v = 0;
    EXPECT_EQ(KSMgetdblattr(model, "ConstrResidual", &v), 10005);
    log.clear();
    EXPECT_EQ(KSMprintquality(model), 0);
    EXPECT_EQ(log.rfind("Solution quality statistics for model 'fc' :\n", 0), 0u) << log;
    EXPECT_EQ(log.find("No solution information available."), std::string::npos) << log;
}

// The MIP quality attributes of an incumbent on a model with general
// constraints (a MIP of this kind cannot be solved in this build, so the
// incumbent is given): x0 = max(x1, x2, 1.5) and x3 = 1 -> x1 + x2 <= 3,
// after one row x1 + x2 <= 8.
TEST_F(FinalCheckTest, MipQualityAttributesCountGeneralConstraints) {
    struct Case {
        std::vector<double> x;
        double constr_vio;
        int constr_vio_index;
    };
    const Case cases[] = {
        {{2, 1, 2, 1}, 0.0, -1},
        {{1.5, 1, 1, 0}, 0.0, -1},
        {{2.5, 1, 2, 1}, 0.5, 1},          // the max constraint
        {{6, 1, 6, 1}, 4.0, 2},            // the indicator
        {{6, 1, 6, 0}, 0.0, -1},           // ... which is off
        {{1.5, 1.5, 7.5, 0}, 6.0, 1},      // the row breaks by 1, the max by 6
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.x));
        TearDown();
        SetUp();
        for (int j = 0; j < 3; j++) var(0, 0, 10, 'C');
        var(0, 0, 1, 'B');
        row({1, 2}, {1, 1}, '<', 8);
        const int two[2] = {1, 2};
        const double ones[2] = {1, 1};
        ASSERT_EQ(KSMaddgenconstrMax(model, "mx", 0, 2, two, 1.5), 0);
        ASSERT_EQ(KSMaddgenconstrIndicator(model, "ind", 3, 1, 2, two, ones, '<', 3), 0);
        update();
        MipResult source{};
        ASSERT_EQ(mip_result_set(model, &source), 0);
        MipResult *r = model->mip_result;
        r->x = static_cast<double *>(env_malloc(model->env, c.x.size() * sizeof(double)));
        std::memcpy(r->x, c.x.data(), c.x.size() * sizeof(double));
        ASSERT_EQ(attr_bind_array(model, "X", &r->x, &model->data->num_vars), 0);
        double constr = -1, max = -1, sum = -1;
        int index = -7;
        ASSERT_EQ(KSMgetdblattr(model, "ConstrVio", &constr), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(KSMgetdblattr(model, "MaxVio", &max), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ConstrVioSum", &sum), 0);
        ASSERT_EQ(KSMgetintattr(model, "ConstrVioIndex", &index), 0);
        EXPECT_NEAR(constr, c.constr_vio, 1e-12);
        EXPECT_NEAR(max, c.constr_vio, 1e-12);
        EXPECT_EQ(index, c.constr_vio_index);
        // The sum counts the linear rows.
        EXPECT_NEAR(sum, std::max(c.x[1] + c.x[2] - 8, 0.0), 1e-12);
        if (c.constr_vio == 0.0) {
            EXPECT_LE(constr, model->env->pv.FeasibilityTol);
        }
    }
}

TEST_F(FinalCheckTest, MipReportWithoutSolution) {
    var(1, 0, 1, 'B');
    row({0}, {1}, '>', 2);  // infeasible
    update();
    ASSERT_EQ(KSMoptimize(model), 0);
    log.clear();
    EXPECT_EQ(KSMprintquality(model), 0);
    EXPECT_EQ(log,
              "Solution quality statistics for model 'fc' :\nNo solution information available.\n");
}

}  // namespace
