// Model statistics lines, variable-type lines and the general-constraint
// lists, read through the log callback; constraint labels and type helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_stats.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// The tests send the model's log output into a string and compare that string with the complete
// expected text. make creates a model and connects the callback; tests then add constraints, apply
// them with KSMupdatemodel and call a print function. Because the text accumulates, a test that
// prints more than once clears log in between. The label and type list tests call their helpers
// directly.
class ModelStatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    // model can be null here: ObjectiveLines frees its models itself and leaves the pointer
    // cleared.
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    // The callback has to be a plain function, so it is static, and the string to append to
    // arrives through the data pointer.
    static void capture(const char *text, void *data) {
        *static_cast<std::string *>(data) += text;
    }

    // n variables with the given objective (null: none) and types.
    void make(int n, const double *obj, double objcon = 0.0, const char *vtype = nullptr) {
        std::vector<double> ub(n, 10.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "m", n, obj, nullptr, ub.data(), vtype, nullptr), 0);
        if (objcon != 0.0) {
            // Setting the objective replaces the linear part as well.
            std::vector<int> ind(n);
            // The coefficients are passed again under the indices 0 to n-1, because an empty
            // linear part would wipe those given to KSMnewmodel.
            for (int j = 0; j < n; j++) ind[j] = j;
            ASSERT_EQ(KSMsetobjective(model, 0, objcon, obj != nullptr ? n : 0, ind.data(), obj, 0,
                                      nullptr, nullptr, nullptr),
                      0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        // Logging is switched on last and on the model's own environment, so nothing printed while
        // make builds the model ends up in log.
        Env *menv = model->env;
        menv->pv.OutputFlag = 1;
        menv->pv.LogToConsole = 0;
        menv->callbacks.log_callback = &ModelStatsTest::capture;
        // log is a member of the fixture, so it outlives the model, which TearDown frees first.
        menv->callbacks.log_callback_data = &log;
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
};

TEST_F(ModelStatsTest, ObjectiveLines) {
    // The second case shows that tiny values count as zero: of 1e-14 and 2 only the 2 is counted,
    // and a constant of 1e-14 is not mentioned.
    struct Case {
        std::vector<double> obj;
        double objcon;
        const char *expected;
    } cases[] = {
        {{0, 0}, 0.0, "Model has 0 linear objective coefficients\n"},
        {{1e-14, 2}, 1e-14, "Model has 1 linear objective coefficients\n"},
        {{1, -3, 0}, 3.0, "Model has 2 linear objective coefficients and an objective constant of 3\n"},
        {{1}, 2.5, "Model has 1 linear objective coefficients and an objective constant of 2.5\n"},
    };
    for (Case &c : cases) {
        make(int(c.obj.size()), c.obj.data(), c.objcon);
        ASSERT_EQ(print_model_statistics(model), 0);
        EXPECT_EQ(log, c.expected);
        // make overwrites model, so the old one must be freed first. Clearing the pointer keeps
        // TearDown from freeing it a second time.
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
    }
}

TEST_F(ModelStatsTest, CountLinesSingularAndPlural) {
    make(3, nullptr);
    int r[1] = {0}, c[1] = {1};
    double q[1] = {1};
    ASSERT_EQ(KSMaddqpterms(model, 1, r, c, q), 0);
    int lind[1] = {0};
    double lval[1] = {1};
    // Two equal constraints force the plural, while the single objective term and the single SOS
    // keep the singular. Passing r for both the row and the column makes the quadratic term x0 *
    // x0.
    for (int k = 0; k < 2; k++)
        ASSERT_EQ(KSMaddqconstr(model, 1, lind, lval, 1, r, r, q, '<', 1.0, nullptr), 0);
    int types[1] = {1}, beg[1] = {0}, ind[2] = {1, 2};
    double wt[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, types, beg, ind, wt), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(print_model_statistics(model), 0);
    EXPECT_EQ(log,
              "Model has 0 linear objective coefficients\n"
              "Model has 1 quadratic objective term\n"
              "Model has 2 quadratic constraints\n"
              "Model has 1 SOS constraint\n");
}

TEST_F(ModelStatsTest, SevenMaxConstraints) {
    make(8, nullptr);
    // Variable 7 is the shared operand and variables 0 to 6 are the results, hence eight
    // variables. The constant -1e100 is too low to affect a maximum.
    int vars[1] = {7};
    for (int i = 0; i < 7; i++) ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, i, 1, vars, -1e100), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(print_model_statistics(model), 0);
    EXPECT_EQ(log,
              "Model has 0 linear objective coefficients\n"
              "Model has 7 simple general constraints\n"
              "  7 MAX\n");
}

TEST_F(ModelStatsTest, TypeListWrapsAfterFiveItems) {
    make(1, nullptr);
    // The position in the array is the type. The first call skips the 4 at position 6 and the 5 at
    // position 9; the latter is printed only when the second flag is set. The sixth printed item
    // starts a new line, and the comma stays at the end of the line before.
    int counts[GENCONSTR_NUM_PUBLIC_TYPES] = {2, 1, 1, 1, 1, 1, 4, 3, 1, 5};
    print_genconstr_type_list(model->env, counts, 1, 0);
    EXPECT_EQ(log, "  2 MAX, 1 MIN, 1 ABS, 1 AND, 1 OR,\n  1 NORM, 3 INDICATOR, 1 PWL\n");
    log.clear();
    print_genconstr_type_list(model->env, counts, 0, 1);
    EXPECT_EQ(log, "  5 POLY\n");
}

TEST_F(ModelStatsTest, FunctionConstraintsBySolveMode) {
    make(4, nullptr);
    // The option string sets the treatment for one constraint: 1 keeps the function nonlinear, 0
    // has it approximated. The approximated group is printed first although its constraint is
    // added second.
    ASSERT_EQ(KSMaddgenconstrExp(model, nullptr, 0, 1, "FuncNonlinear=1"), 0);
    ASSERT_EQ(KSMaddgenconstrExp(model, nullptr, 2, 3, "FuncNonlinear=0"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(print_model_statistics(model), 0);
    EXPECT_EQ(log,
              "Model has 0 linear objective coefficients\n"
              "Model has 1 function constraint approximated by PWL\n"
              "  1 EXP\n"
              "Model has 1 function constraint treated as nonlinear\n"
              "  1 EXP\n");
}

TEST_F(ModelStatsTest, VariableTypes) {
    char vtype[6] = {'C', 'B', 'I', 'S', 'N', 'C'};
    make(6, nullptr, 0.0, vtype);
    ASSERT_EQ(print_variable_types(model), 0);
    EXPECT_EQ(log,
              "Variable types: 2 continuous, 2 integer (1 binary)\n"
              "Semi-Variable types: 1 continuous, 1 integer\n");
    KSMfreemodel(model);
    model = nullptr;
    log.clear();
    make(3, nullptr);
    ASSERT_EQ(print_variable_types(model), 0);
    // Without semi-variables their line is left out and not printed with zeros.
    EXPECT_EQ(log, "Variable types: 3 continuous, 0 integer (0 binary)\n");
}

TEST_F(ModelStatsTest, ConstraintLabels) {
    make(3, nullptr);
    int ind[1] = {0};
    double val[1] = {1};
    ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '<', 1, "first"), 0);
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, ind, ind, val, '<', 1.0, "quad"), 0);
    int types[1] = {1}, beg[1] = {0}, sind[2] = {1, 2};
    double wt[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, types, beg, sind, wt), 0);
    int vars[1] = {2};
    ASSERT_EQ(KSMaddgenconstrMax(model, "gmax", 1, 1, vars, -1e100), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // One index runs through linear, quadratic, SOS and general constraints in that order. The SOS
    // has no name, so its label is made up from its number within its own kind: index 2 gives
    // SOS0.
    char buffer[16];
    EXPECT_STREQ(quality_constraint_label(model, 0, buffer), "first");
    EXPECT_STREQ(quality_constraint_label(model, 1, buffer), "quad");
    EXPECT_STREQ(quality_constraint_label(model, 2, buffer), "SOS0");
    EXPECT_STREQ(quality_constraint_label(model, 3, buffer), "gmax");
}

TEST_F(ModelStatsTest, PrintQualityOfAContinuousSolution) {
    // The matrix is given by columns: each of the two columns has one entry, a 1 in row 0, so r0
    // is x0 + x1 <= 4.
    int vbeg[2] = {0, 1}, vlen[2] = {1, 1}, vind[2] = {0, 0};
    double vval[2] = {1, 1}, rhs[1] = {4}, obj[2] = {1, 1}, ub[2] = {10, 10};
    char sense[1] = {'<'};
    const char *vn[2] = {"x0", "x1"};
    const char *cn[1] = {"r0"};
    ASSERT_EQ(KSMloadmodel(env, &model, "lp", 2, 1, 1, 0.0, obj, sense, rhs, vbeg, vlen, vind, vval,
                           nullptr, ub, nullptr, const_cast<char **>(vn), const_cast<char **>(cn)),
              0);
    Env *menv = model->env;
    menv->pv.OutputFlag = 1;
    menv->pv.LogToConsole = 0;
    menv->callbacks.log_callback = &ModelStatsTest::capture;
    menv->callbacks.log_callback_data = &log;

    // Without a solution: the header, then the notice.
    EXPECT_EQ(KSMprintquality(model), 10005);
    EXPECT_EQ(log, "Solution quality statistics for model 'lp' :\n"
                   "No solution information available.\n");
    log.clear();

    // x0 = 11 is one above its bound and makes r0 violated by 7.
    auto *v = static_cast<SolutionVectors *>(env_calloc(menv, 1, sizeof(SolutionVectors)));
    ASSERT_NE(v, nullptr);
    // Once attached, the vectors belong to the model, and the test does not free them.
    model->solution_vectors = v;
    v->x = static_cast<double *>(env_malloc(menv, 2 * sizeof(double)));
    v->rc = static_cast<double *>(env_malloc(menv, 2 * sizeof(double)));
    v->slack = static_cast<double *>(env_malloc(menv, sizeof(double)));
    v->pi = static_cast<double *>(env_malloc(menv, sizeof(double)));
    ASSERT_TRUE(v->x && v->rc && v->slack && v->pi);
    // The slack is 4 - 11 = -7, which agrees with the row, so the primal residual is 0. With pi =
    // 0 the reduced costs equal the objective coefficients, so the dual residual is 0 too. The
    // dual violation of 1 comes from x0, which sits above its upper bound with a positive reduced
    // cost while minimizing.
    v->x[0] = 11, v->x[1] = 0, v->rc[0] = 1, v->rc[1] = 1, v->slack[0] = -7, v->pi[0] = 0;
    ASSERT_EQ(KSMprintquality(model), 0);
    EXPECT_EQ(log,
              "Solution quality statistics for model 'lp' :\n"
              "  Maximum violation (unscaled/scaled):\n"
              "    Bound           : 1.00000000e+00 / 1.00000000e+00 (x0)\n"
              "    Constraint      : 7.00000000e+00 / 7.00000000e+00 (r0)\n"
              "    Dual            : 1.00000000e+00 / 1.00000000e+00\n"
              "    Complementarity : 0.00000000e+00\n"
              "  Maximum absolute residual (unscaled/scaled):\n"
              "    Primal          : 0.00000000e+00 / 0.00000000e+00\n"
              "    Dual            : 0.00000000e+00 / 0.00000000e+00\n");
    // Printing does not change the model's OutputFlag.
    EXPECT_EQ(menv->pv.OutputFlag, 1);
}

TEST_F(ModelStatsTest, PrintQualityOfAMipWithoutSolution) {
    char vtype[2] = {'I', 'C'};
    make(2, nullptr, 0.0, vtype);
    // Unlike the continuous model above, which returns 10005, a MIP without a solution prints the
    // same notice and succeeds.
    EXPECT_EQ(KSMprintquality(model), 0);
    EXPECT_EQ(log, "Solution quality statistics for model 'm' :\n"
                   "No solution information available.\n");
    EXPECT_EQ(KSMprintquality(nullptr), 10002);
}

}  // namespace
