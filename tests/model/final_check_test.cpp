// The final check of a solution against the model: the violation record,
// every warning at its threshold, the advice lines after gross violations,
// the summary line, and the rounding of a MIP incumbent's integer values.
// Then the MIP quality attributes and report after an optimization.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/final_check.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"

namespace {

// A started environment and an empty model whose log goes to `log`.
class FinalCheckTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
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

// General constraints are not measured: the check refuses rather than
// passing a point it did not measure.
TEST_F(FinalCheckTest, GeneralConstraintsAreRefused) {
    var(0, -10, 10, 'C');
    var(0, 0, 10, 'C');
    ASSERT_EQ(KSMaddgenconstrAbs(model, nullptr, 1, 0), 0);
    update();
    SolutionCheck c{};
    c.max_vio = -3;
    std::vector<double> x = {2, 7};
    log.clear();
    EXPECT_EQ(final_solution_check(model, x.data(), &c, 1), 10024);
    EXPECT_EQ(log, "");
    EXPECT_EQ(c.max_vio, -3);
    EXPECT_FALSE(final_solution_check_supported(model));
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
