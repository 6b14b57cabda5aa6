// The translation of general constraints in presolve, seen through the
// presolved model: which rows, columns and SOS a MAX becomes by the
// direction the rest of the model needs, the refusals with their messages,
// the breakpoint budget of approximated function constraints and the
// settings the pass must leave as it found them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/nl_model_data.h"
#include "model/nlfunc.h"
#include "presolve/genconstr/genconstr_translators.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

class GenconstrTranslateTest : public QuietEnvTest {
public:
    void TearDown() override {
        KSMfreemodel(presolved);
        QuietEnvTest::TearDown();
    }

    void make(int n, const std::vector<double> &lb, const std::vector<double> &ub,
              const std::vector<double> &obj, const char *vtype = nullptr) {
        ASSERT_EQ(KSMnewmodel(env, &model, "gc", n, const_cast<double *>(obj.data()),
                              const_cast<double *>(lb.data()), const_cast<double *>(ub.data()),
                              const_cast<char *>(vtype), nullptr),
                  0);
    }

    void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, nullptr),
                  0);
    }

    int presolve() { return KSMpresolvemodel(model, &presolved); }

    int attr(KSMmodel *m, const char *name) {
        int v = -1;
        EXPECT_EQ(KSMgetintattr(m, name, &v), 0) << name;
        return v;
    }

    // The number of presolved columns of each type.
    int count_type(char type) {
        const int n = attr(presolved, "NumVars");
        std::vector<char> vtype(std::max(n, 1));
        if (n > 0) {
            EXPECT_EQ(KSMgetcharattrarray(presolved, "VType", 0, n, vtype.data()), 0);
        }
        int k = 0;
        for (int j = 0; j < n; j++) k += vtype[j] == type;
        return k;
    }

    KSMmodel *presolved = nullptr;
};

// y = max(x1, x2) where x1 and x2 also pay for a cover row the rest of
// the model needs: presolve keeps them, so the translation shows.
void max_model(GenconstrTranslateTest *t, double y_cost) {
    // y, x1, x2, w: min y_cost y + x1 + x2 + w with x1 + x2 + w >= 3,
    // x1 - w <= 1, x2 integer.
    t->make(4, {0, 0, 0, 0}, {1e30, 2, 4, 10}, {y_cost, 1, 1, 1}, "CCIC");
}

TEST_F(GenconstrTranslateTest, MaxMinimisedIsTwoRowsWithoutBinaries) {
    max_model(this, 1.0);
    row({1, 2, 3}, {1, 1, 1}, '>', 3);
    row({1, 3}, {1, -1}, '<', 1);
    int vars[2] = {1, 2};
    ASSERT_EQ(KSMaddgenconstrMax(model, "m", 0, 2, vars, -1e30), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 1), 0);
    ASSERT_EQ(presolve(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(attr(presolved, "NumGenConstrs"), 0);
    EXPECT_EQ(attr(presolved, "NumSOS"), 0);
    EXPECT_EQ(count_type('B'), 0);
    // Only y >= x1 and y >= x2 were written: nothing adds a column.
    EXPECT_LE(attr(presolved, "NumVars"), 4);
}

TEST_F(GenconstrTranslateTest, MaxMaximisedIsSlacksAndOneSos1) {
    max_model(this, -1.0);
    row({1, 2, 3}, {1, 1, 1}, '>', 3);
    row({1, 3}, {1, -1}, '<', 1);
    row({0, 3}, {1, 1}, '<', 12);
    int vars[2] = {1, 2};
    ASSERT_EQ(KSMaddgenconstrMax(model, "m", 0, 2, vars, -1e30), 0);
    // With presolve the direction y <= max(x1, x2) is needed, and the SOS1
    // (or the binary a later pass makes of a small one) appears.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 1), 0);
    ASSERT_EQ(presolve(), 0) << KSMgeterrormsg(env);
    EXPECT_GE(attr(presolved, "NumSOS") + count_type('B'), 1);
    KSMfreemodel(presolved);
    presolved = nullptr;
    // Without presolve's later passes the construction stands as made.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
    ASSERT_EQ(presolve(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(attr(presolved, "NumGenConstrs"), 0);
    EXPECT_EQ(attr(presolved, "NumVars"), 4 + 2);
    EXPECT_EQ(attr(presolved, "NumSOS"), 1);
    EXPECT_EQ(count_type('B'), 0);
    int members = 0;
    ASSERT_EQ(KSMgetsos(presolved, &members, nullptr, nullptr, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(members, 2);
}

// Bounds beyond the SOS1 big-M limit take the general construction: one
// slack and one binary per term, their sum 1 and an SOS1 per term.
TEST_F(GenconstrTranslateTest, MaxBeyondTheLimitIsBinariesAndTwoSos1) {
    make(3, {0, -5000, 0}, {1e30, 2, 4}, {-1, 0, 0});
    row({0}, {1}, '<', 100);
    int vars[2] = {1, 2};
    ASSERT_EQ(KSMaddgenconstrMax(model, "m", 0, 2, vars, -1e30), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
    ASSERT_EQ(presolve(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(attr(presolved, "NumSOS"), 2);
    EXPECT_EQ(count_type('B'), 2);
}

TEST_F(GenconstrTranslateTest, EmptyMaxWithInfiniteConstantIsRefusedByName) {
    make(1, {0}, {10}, {1});
    ASSERT_EQ(KSMaddgenconstrMax(model, "empty max", 0, 0, nullptr, 1e30), 0);
    for (int p : {-1, 0}) {
        SCOPED_TRACE(p);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", p), 0);
        EXPECT_EQ(presolve(), 10003);
        EXPECT_EQ(std::string(KSMgeterrormsg(env)),
                  "Empty general constraint \"empty max\" with infinite constant");
        EXPECT_EQ(KSMoptimize(model), 10003);
    }
}

// MIN with constant -infinity: without presolve's bound reasoning the
// constant is refused; with it and a finite lower bound of y the model is
// infeasible.
TEST_F(GenconstrTranslateTest, MinWithMinusInfiniteConstant) {
    make(2, {0, 0}, {10, 10}, {1, 1});
    int vars[1] = {1};
    ASSERT_EQ(KSMaddgenconstrMin(model, "low", 0, 1, vars, -1e30), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
    EXPECT_EQ(KSMoptimize(model), 10003);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)),
              "General constraint \"low\" with infinite constant");
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", -1), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(status(), KSM_INFEASIBLE);
}

// Local optimization takes no discrete structure: the SOS1 of a MAX that
// needs its hard direction is refused after the warning.
TEST_F(GenconstrTranslateTest, LocalOptimizationRefusesTheSos1OfAMax) {
    max_model(this, -1.0);
    row({0, 3}, {1, 1}, '<', 12);
    int vars[2] = {1, 2};
    ASSERT_EQ(KSMaddgenconstrMax(model, "m", 0, 2, vars, -1e30), 0);
    ASSERT_EQ(KSMsetcharattrelement(model, "VType", 2, 'C'), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "OptimalityTarget", 1), 0);
    std::string log;
    ASSERT_EQ(KSMupdatemodel(model), 0);
    capture_model_log(model, &log);
    EXPECT_EQ(presolve(), 10016);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)),
              "Local optimization cannot be used with discrete variables or SOS constraints");
    EXPECT_NE(log.find("\nWarning: A general constraint introduced discrete structures into the "
                       "model\n"),
              std::string::npos)
        << log;
}

// ---- Function constraints that are approximated ----

TEST(GenconstrPieceBudget, EstimatesAreExactAndCannotOverflow) {
    // A free argument clamped to +-1e6 with pieces of 1e-5: 2e11 pieces,
    // far beyond an int, counted exactly.
    EXPECT_NEAR(gencon_length_estimate(18, 2e6, 1e-5, 0, -1.0, 0), 2e11 + 4.0, 2.0);
    EXPECT_EQ(gencon_length_estimate(10, 1.0, 0.3, 0, -1.0, 0), 3.0 + 4.0);
    // Ratio 0 or more: SIN, COS and TAN add two more, POLY its coefficients.
    EXPECT_EQ(gencon_length_estimate(15, 6.0, 1.0, 0, 0.0, 0), 6.0 + 6.0);
    EXPECT_EQ(gencon_length_estimate(9, 1.0, 0.5, 0, 0.5, 5), 2.0 + 6.0);
    EXPECT_EQ(gencon_length_estimate(10, 1.0, 0.0, 7, -1.0, 0), 7.0 + 4.0);

    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    std::string log;
    env->pv.OutputFlag = 1;
    env->pv.LogToConsole = 0;
    env->callbacks.log_callback = &append_log_line;
    env->callbacks.log_callback_data = &log;
    EXPECT_EQ(gencon_check_piece_budget(env, 200000000.0), 0);
    EXPECT_EQ(log, "");
    EXPECT_EQ(gencon_check_piece_budget(env, 200000001.0), 10003);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)), "GC function PWL translation");
    EXPECT_EQ(log, "Error: exceeding piece limit 200000000 for function PWL tanslation\n");
    EXPECT_EQ(gencon_check_piece_budget(env, std::nan("")), 10003);
    KSMfreeenv(env);
}

TEST_F(GenconstrTranslateTest, FreeLogisticArgumentWithTinyPiecesExceedsTheBudget) {
    make(2, {-1e30, -1e30}, {1e30, 1e30}, {0, 1});
    ASSERT_EQ(KSMaddgenconstrLogistic(model, "lg", 0, 1, "FuncPieces=1 FuncPieceLength=1e-5"), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "FuncNonlinear", 0), 0);
    std::string log;
    ASSERT_EQ(KSMupdatemodel(model), 0);
    capture_model_log(model, &log);
    EXPECT_EQ(KSMoptimize(model), 10003);
    EXPECT_EQ(std::string(KSMgeterrormsg(env)), "GC function PWL translation");
    EXPECT_NE(log.find("Error: exceeding piece limit 200000000 for function PWL tanslation\n"),
              std::string::npos);
    // The pass reads FuncPieces 0 as -2 without writing the parameter.
    int pieces = -5;
    ASSERT_EQ(KSMgetintparam(menv, "FuncPieces", &pieces), 0);
    EXPECT_EQ(pieces, 0);
}

// A constraint the translation keeps nonlinear reaches the presolved model
// as a function constraint, never lost.
TEST_F(GenconstrTranslateTest, NonlinearFunctionConstraintIsHandedOn) {
    make(2, {0.1, -1e30}, {5, 1e30}, {0, 1});
    ASSERT_EQ(KSMaddgenconstrLog(model, "lg", 0, 1, ""), 0);
    ASSERT_EQ(presolve(), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(attr(presolved, "NumGenConstrs"), 0);
    EXPECT_EQ(presolved->data->num_nlfunc, 1);
    // The global search solves it: min y with y = log x on [0.1, 5].
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(attr(model, "Status"), 2);
    double obj = 0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, std::log(0.1), 1e-6);
}

// y = sin(x) as an NL constraint: a free y that the objective only pushes
// down needs y >= sin(x) alone; a y also used elsewhere, or PreCrush 1,
// keeps the equation.
TEST_F(GenconstrTranslateTest, NlConstraintKeepsOnlyTheSenseTheModelNeeds) {
    struct Case {
        const char *label;
        bool second_use;
        int precrush;
        char sense;
    };
    const Case cases[] = {{"alone", false, 0, '>'},
                          {"used twice", true, 0, '='},
                          {"PreCrush 1", false, 1, '='}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        make(3, {0, -1e30, -1e30}, {3, 1e30, 1e30}, {0, 1, 0});
        int opcode[2] = {9, 1};
        double data[2] = {-1, 0};
        int parent[2] = {-1, 0};
        ASSERT_EQ(KSMaddgenconstrNL(model, "s", 1, 2, opcode, data, parent), 0);
        if (c.second_use) {
            double data2[2] = {-1, 1};
            ASSERT_EQ(KSMaddgenconstrNL(model, "t", 2, 2, opcode, data2, parent), 0);
        }
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PreCrush", c.precrush), 0);
        ASSERT_EQ(presolve(), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(attr(presolved, "NumGenConstrs"), 0);
        const ModelData *d = presolved->data;
        ASSERT_EQ(d->num_nlfunc, c.second_use ? 2 : 1);
        EXPECT_EQ(nlfunc_sense(d->nl.nlfunc->items[0]), c.sense);
        KSMfreemodel(presolved);
        presolved = nullptr;
        KSMfreemodel(model);
        model = nullptr;
    }
}

}  // namespace
