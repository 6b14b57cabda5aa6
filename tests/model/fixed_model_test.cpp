// Fixed models: the continuous model of a MIP-like model with its discrete
// decisions frozen at a solution, as a new model and in place.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "test_env.h"

namespace {

// Builds small models, freezes their discrete decisions at a MIP start or at the solution left by
// KSMoptimize, and checks which columns end up fixed and which keep their range. Tests fill the
// fixture's model through new_model or load_knapsack, then either get a separate model in fixed
// (KSMfixmodel, KSMresultmodel) or change the model itself (KSMconverttofixed). Results are read
// back as bounds, counts and IsMIP. The building helpers stop on fatal assertions, so callers wrap
// them in ASSERT_NO_FATAL_FAILURE. kUndef in a start marks an entry that has no value.
constexpr double kUndef = 1e101;

class FixedModelTest : public QuietEnvTest {
protected:
    void TearDown() override {
        // Freed before the base class tears down what it set up. A test that frees fixed itself
        // must set it back to nullptr, or it would be freed a second time here.
        KSMfreemodel(fixed);
        QuietEnvTest::TearDown();
    }

    // The length of lb sets the number of columns; ub and vtype are passed as bare pointers and
    // must be at least as long. The old model pointer is overwritten without being freed, so loops
    // free it before they call this again.
    void new_model(std::vector<double> lb, std::vector<double> ub, std::string vtype) {
        const int n = int(lb.size());
        std::vector<double> obj(size_t(n), 1.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "m", n, obj.data(), lb.data(), ub.data(),
                              vtype.data(), nullptr),
                  0);
    }

    // The values as the model's first MIP start.
    void set_start(std::vector<double> x) {
        ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, int(x.size()), x.data()), 0);
        // Applies the start. Until the update it is only a pending change.
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // Sizes the result from the model's own NumVars, so it works for both the source and the fixed
    // model. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
    static std::vector<double> dbl_array(KSMmodel *m, const char *attr) {
        int n = 0;
        EXPECT_EQ(KSMgetintattr(m, "NumVars", &n), 0);
        std::vector<double> v(size_t(n), 0.0);
        EXPECT_EQ(KSMgetdblattrarray(m, attr, 0, n, v.data()), 0) << attr;
        return v;
    }

    static int int_attr(KSMmodel *m, const char *attr) {
        // Starts at -1 so that a failed read is not mistaken for a count or flag of 0 or 1.
        int v = -1;
        EXPECT_EQ(KSMgetintattr(m, attr, &v), 0) << attr;
        return v;
    }

    // max 10a + 13b + 7c + 8d + y with 4a + 6b + 3c + 5d + y <= 11, binaries
    // a..d and y in [1, 3]: optimum 24 at a = b = 1, y = 1.
    void load_knapsack() {
        double obj[5] = {10, 13, 7, 8, 1};
        double lb[5] = {0, 0, 0, 0, 1}, ub[5] = {1, 1, 1, 1, 3};
        char vtype[5] = {'B', 'B', 'B', 'B', 'C'};
        // The matrix is given by columns: column j has its single entry at position j, and all
        // five entries lie in row 0. With a = b = 1 the row has 11 - 10 = 1 left for y, which
        // gives 10 + 13 + 1 = 24.
        int beg[5] = {0, 1, 2, 3, 4}, len[5] = {1, 1, 1, 1, 1}, ind[5] = {0, 0, 0, 0, 0};
        double val[5] = {4, 6, 3, 5, 1}, rhs[1] = {11};
        char sense[1] = {'<'};
        ASSERT_EQ(KSMloadmodel(env, &model, "knap", 5, 1, -1, 0.0, obj, sense, rhs, beg, len, ind,
                               val, lb, ub, vtype, nullptr, nullptr),
                  0);
    }

    KSMmodel *fixed = nullptr;
};

TEST_F(FixedModelTest, ContinuousModelGivesNoFixedModel) {
    ASSERT_NO_FATAL_FAILURE(new_model({0, 0}, {1, 2}, "CC"));
    // Having nothing to fix is a success with a null result, not an error, so a return code of 0
    // alone does not mean that a fixed model exists.
    EXPECT_EQ(KSMfixmodel(model, &fixed), 0);
    EXPECT_EQ(fixed, nullptr);
    EXPECT_EQ(KSMconverttofixed(model), 0);
    EXPECT_EQ(int_attr(model, "NumVars"), 2);
}

TEST_F(FixedModelTest, NoSolutionAndNoUsableStartGiveDataNotAvailable) {
    ASSERT_NO_FATAL_FAILURE(new_model({0, 0}, {1, 2}, "BC"));
    EXPECT_EQ(KSMfixmodel(model, &fixed), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(fixed, nullptr);
    // This variant returns the model directly, so failure shows only as a null pointer.
    EXPECT_EQ(KSMfixedmodel(model), nullptr);
    // A start exists, but StartNumber names another one.
    ASSERT_NO_FATAL_FAILURE(set_start({1, 0.5}));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "StartNumber", 1), 0);
    EXPECT_EQ(KSMfixmodel(model, &fixed), KSM_ERROR_DATA_NOT_AVAILABLE);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "StartNumber", 0), 0);
    ASSERT_EQ(KSMfixmodel(model, &fixed), 0);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(int_attr(fixed, "IsMIP"), 0);
    // Only the binary is fixed, at its start value 1. The continuous column keeps [0, 2] although
    // its start value is 0.5.
    EXPECT_EQ(dbl_array(fixed, "LB"), (std::vector<double>{1, 0}));
    EXPECT_EQ(dbl_array(fixed, "UB"), (std::vector<double>{1, 2}));
}

TEST_F(FixedModelTest, UndefinedValueOfAFixedVariableFails) {
    ASSERT_NO_FATAL_FAILURE(new_model({0, 0}, {1, 2}, "IC"));
    ASSERT_NO_FATAL_FAILURE(set_start({kUndef, 0.5}));
    EXPECT_EQ(KSMfixmodel(model, &fixed), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(fixed, nullptr);
    // The in-place conversion fails before it discards the start.
    EXPECT_EQ(KSMconverttofixed(model), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(int_attr(model, "NumStart"), 1);
    EXPECT_EQ(int_attr(model, "IsMIP"), 1);
}

// One set with the start values of its members. For cases that expect an error, free stays empty,
// because the loop moves on before reading it.
struct SosCase {
    const char *name;
    int type;
    std::vector<double> values;
    std::vector<int> free;  // 1: the member keeps its bounds
    int rc = 0;
};

// A type 1 set leaves one member free: the undefined one if there is one, else the first of
// largest absolute value. A type 2 set leaves two neighbours free: the largest member and the
// larger of its neighbours, so {3, 4, 2, 0} frees 3 and 4. An undefined member takes the place of
// the largest, so {2, undefined, 1, 0} frees the first two. More undefined members than the set
// can leave free, or two that are not adjacent, give an error.
TEST_F(FixedModelTest, SosSetsKeepTheirChosenMembersFree) {
    const std::vector<SosCase> cases = {
        {"sos1_largest_abs", 1, {0, 3, -5}, {0, 0, 1}},
        {"sos1_first_of_equal", 1, {2, -2, 1}, {1, 0, 0}},
        {"sos1_one_undefined", 1, {4, kUndef, 0}, {0, 1, 0}},
        {"sos1_two_undefined", 1, {kUndef, 0, kUndef}, {}, KSM_ERROR_DATA_NOT_AVAILABLE},
        {"sos2_right_not_smaller", 2, {1, 4, 2, 0}, {0, 1, 1, 0}},
        {"sos2_right_smaller", 2, {3, 4, 2, 0}, {1, 1, 0, 0}},
        {"sos2_largest_first", 2, {5, 1, 2, 0}, {1, 1, 0, 0}},
        {"sos2_largest_last", 2, {0, 1, 2, 5}, {0, 0, 1, 1}},
        {"sos2_adjacent_undefined", 2, {0, kUndef, kUndef, 3}, {0, 1, 1, 0}},
        {"sos2_undefined_with_larger_left", 2, {2, kUndef, 1, 0}, {1, 1, 0, 0}},
        {"sos2_apart_undefined", 2, {kUndef, 0, kUndef, 0}, {}, KSM_ERROR_DATA_NOT_AVAILABLE},
        {"sos2_three_undefined", 2, {kUndef, kUndef, kUndef, 0}, {}, KSM_ERROR_DATA_NOT_AVAILABLE},
    };
    for (const SosCase &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        const size_t n = c.values.size();
        // One binary beside the set, so that the model needs the MIP search.
        std::vector<double> lb(n + 1, -10.0), ub(n + 1, 10.0);
        lb[n] = 0.0;
        ub[n] = 1.0;
        ASSERT_NO_FATAL_FAILURE(new_model(lb, ub, std::string(n, 'C') + "B"));
        std::vector<int> ind(n);
        std::vector<double> wt(n);
        for (size_t k = 0; k < n; k++) {
            ind[k] = int(k);
            // Rising weights make the set order equal the column order, which decides which
            // members of a type 2 set are neighbours.
            wt[k] = double(k + 1);
        }
        int beg = 0;
        ASSERT_EQ(KSMaddsos(model, 1, int(n), &c.type, &beg, ind.data(), wt.data()), 0);
        std::vector<double> start = c.values;
        // The value of the extra binary, which must come out fixed at 1 in the cases that succeed.
        start.push_back(1.0);
        ASSERT_NO_FATAL_FAILURE(set_start(start));
        ASSERT_EQ(KSMfixmodel(model, &fixed), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(fixed, nullptr);
            // There is no fixed model to free here; the source model is freed at the start of the
            // next pass.
            continue;
        }
        ASSERT_NE(fixed, nullptr);
        // The set itself is dropped, since the bounds on its members now enforce it.
        EXPECT_EQ(int_attr(fixed, "NumSOS"), 0);
        const std::vector<double> flb = dbl_array(fixed, "LB"), fub = dbl_array(fixed, "UB");
        for (size_t k = 0; k < n; k++) {
            if (c.free[k]) {
                EXPECT_EQ(flb[k], -10.0) << k;
                EXPECT_EQ(fub[k], 10.0) << k;
            } else {
                // A fixed member takes its signed start value, not its absolute value: in
                // sos1_first_of_equal the second member gets the bounds [-2, -2].
                EXPECT_EQ(flb[k], c.values[k]) << k;
                EXPECT_EQ(fub[k], c.values[k]) << k;
            }
        }
        EXPECT_EQ(flb[n], 1.0);
        EXPECT_EQ(fub[n], 1.0);
        KSMfreemodel(fixed);
        fixed = nullptr;
    }
}

TEST_F(FixedModelTest, SemiContinuousVariablesKeepTheirRangeWhenOn) {
    struct Case {
        double value, lb, ub;
    };
    // [2, 5]: on inside keeps the range, off is fixed at its value, a value
    // beyond the upper bound is fixed there.
    const std::vector<Case> cases = {{3, 2, 5}, {0, 0, 0}, {5, 2, 5}, {7, 7, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_model({2}, {5}, "S"));
        ASSERT_NO_FATAL_FAILURE(set_start({c.value}));
        ASSERT_EQ(KSMfixmodel(model, &fixed), 0);
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(dbl_array(fixed, "LB"), std::vector<double>{c.lb});
        EXPECT_EQ(dbl_array(fixed, "UB"), std::vector<double>{c.ub});
        // The variable is now an ordinary continuous one. With value 3 it has the range [2, 5] and
        // can no longer drop to 0.
        EXPECT_EQ(int_attr(fixed, "IsMIP"), 0);
        KSMfreemodel(fixed);
        fixed = nullptr;
    }
}

// Runs all four combinations of the binary's value and FixVarsInIndicators. Just one of them,
// value 1 with the parameter at 0, yields a row.
TEST_F(FixedModelTest, ActiveIndicatorBecomesALinearConstraint) {
    for (const double b : {1.0, 0.0}) {
        for (const int fix_in_indicators : {0, 1}) {
            SCOPED_TRACE("b " + std::to_string(b) + " FixVarsInIndicators " +
                         std::to_string(fix_in_indicators));
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_NO_FATAL_FAILURE(new_model({0, 0, 0}, {1, 10, 10}, "BCC"));
            const int ind[2] = {1, 2};
            const double val[2] = {1, 1};
            // When column 0 is 1, columns 1 and 2 must satisfy x1 + x2 <= 4. The start values 1
            // and 2 meet this with a sum of 3.
            ASSERT_EQ(KSMaddgenconstrIndicator(model, "ind", 0, 1, 2, ind, val, '<', 4.0), 0);
            ASSERT_NO_FATAL_FAILURE(set_start({b, 1, 2}));
            // The parameter is set through the environment obtained from the model, so this has to
            // follow new_model in each pass.
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "FixVarsInIndicators", fix_in_indicators), 0);
            ASSERT_EQ(KSMfixmodel(model, &fixed), 0);
            ASSERT_NE(fixed, nullptr);
            EXPECT_EQ(int_attr(fixed, "NumGenConstrs"), 0);
            const std::vector<double> flb = dbl_array(fixed, "LB"), fub = dbl_array(fixed, "UB");
            EXPECT_EQ(flb[0], b);
            EXPECT_EQ(fub[0], b);
            const bool row = fix_in_indicators == 0 && b == 1.0;
            ASSERT_EQ(int_attr(fixed, "NumConstrs"), row ? 1 : 0);
            if (row) {
                int idx = -1, nz = 0, cbeg = 0, cind[3] = {};
                double cval[3] = {}, rhs = 0;
                char sense = ' ';
                // The row takes over the name of the indicator constraint, and its terms keep
                // their column indices.
                ASSERT_EQ(KSMgetconstrbyname(fixed, "ind", &idx), 0);
                EXPECT_EQ(idx, 0);
                ASSERT_EQ(KSMgetconstrs(fixed, &nz, &cbeg, cind, cval, 0, 1), 0);
                EXPECT_EQ(nz, 2);
                EXPECT_EQ(cind[0], 1);
                EXPECT_EQ(cind[1], 2);
                ASSERT_EQ(KSMgetdblattrelement(fixed, "RHS", 0, &rhs), 0);
                ASSERT_EQ(KSMgetcharattrelement(fixed, "Sense", 0, &sense), 0);
                EXPECT_EQ(rhs, 4.0);
                EXPECT_EQ(sense, '<');
            }
            // With FixVarsInIndicators the term variables are fixed as well.
            const bool terms_fixed = fix_in_indicators == 1;
            // The terms are fixed even when the binary is 0 and no row would result. With the
            // parameter at 0 they stay free in both cases.
            EXPECT_EQ(flb[1] == fub[1], terms_fixed);
            EXPECT_EQ(flb[2] == fub[2], terms_fixed);
            KSMfreemodel(fixed);
            fixed = nullptr;
        }
    }
}

// Quadratic constraints keep their place in the fixed model; what frees
// the rest of it from non-convexity is fixed at the start.  Columns i
// (integer), x in [0, 4], y in [0, 2], u in [0, 3], w in [0, 1]:
//   x y <= 1: a product of two free columns fixes the one of smaller
//   range, y;
//   u^2 <= 4: convex, u stays free;
//   w^2 >= 0.25: a square of the non-convex sign fixes w;
//   i u <= 3: i is fixed already as an integer, u stays free.
TEST_F(FixedModelTest, NonConvexQuadraticTermsFixOneOfTheirColumns) {
    ASSERT_NO_FATAL_FAILURE(new_model({0, 0, 0, 0, 0}, {5, 4, 2, 3, 1}, "ICCCC"));
    struct Q {
        int r, c;
        char sense;
        double rhs;
    };
    // Each entry is one quadratic term with coefficient 1 and no linear part; r and c are column
    // indices in the order i, x, y, u, w.
    const Q rows[] = {{1, 2, '<', 1.0}, {3, 3, '<', 4.0}, {4, 4, '>', 0.25}, {0, 3, '<', 3.0}};
    for (const Q &q : rows) {
        int r = q.r, c = q.c;
        double v = 1.0;
        ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, &r, &c, &v, q.sense, q.rhs, nullptr),
                  0);
    }
    // This point satisfies all four rows: 0.5 * 1.5 = 0.75, 1 * 1 = 1, 0.6 * 0.6 = 0.36 and 1 * 1
    // = 1.
    ASSERT_NO_FATAL_FAILURE(set_start({1, 0.5, 1.5, 1, 0.6}));
    ASSERT_EQ(KSMfixmodel(model, &fixed), 0) << KSMgetmerrormsg(model);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(int_attr(fixed, "NumQConstrs"), 4);
    EXPECT_EQ(int_attr(fixed, "IsMIP"), 0);
    const std::vector<double> lb = dbl_array(fixed, "LB"), ub = dbl_array(fixed, "UB");
    // y has range 2 against 4 for x, so y is fixed at 1.5 and x keeps [0, 4].
    EXPECT_EQ(lb, (std::vector<double>{1, 0, 1.5, 0, 0.6}));
    EXPECT_EQ(ub, (std::vector<double>{1, 4, 1.5, 3, 0.6}));
}

TEST_F(FixedModelTest, FixedModelOfTheOptimumHasItsValueAndDuals) {
    ASSERT_NO_FATAL_FAILURE(load_knapsack());
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    const double mip_obj = objval();
    EXPECT_NEAR(mip_obj, 24.0, 1e-6);
    // No start was set, so the values come from the solution just found. The source must therefore
    // be optimized first.
    ASSERT_EQ(KSMresultmodel(model, "fixed", &fixed), 0);
    ASSERT_NE(fixed, nullptr);
    ASSERT_EQ(KSMoptimize(fixed), 0);
    int s = 0;
    ASSERT_EQ(KSMgetintattr(fixed, "Status", &s), 0);
    ASSERT_EQ(s, KSM_OPTIMAL);
    double obj = 0, pi = 0;
    ASSERT_EQ(KSMgetdblattr(fixed, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, mip_obj, 1e-9 * std::fabs(mip_obj));
    // Only the availability of the duals and reduced costs is checked, not their values.
    EXPECT_EQ(KSMgetdblattrelement(fixed, "Pi", 0, &pi), 0);
    EXPECT_EQ(dbl_array(fixed, "RC").size(), 5u);
    // The source keeps its integer variables and solution.
    EXPECT_EQ(int_attr(model, "IsMIP"), 1);
    EXPECT_NEAR(objval(), mip_obj, 1e-12);
}

TEST_F(FixedModelTest, ConvertToFixedTurnsTheModelIntoItsFixedLp) {
    ASSERT_NO_FATAL_FAILURE(load_knapsack());
    ASSERT_EQ(KSMoptimize(model), 0);
    const double mip_obj = objval();
    // Read before the conversion, which changes this same model; the new bounds are compared with
    // these values.
    const std::vector<double> x = dbl_array(model, "X");
    ASSERT_EQ(KSMconverttofixed(model), 0);
    EXPECT_EQ(int_attr(model, "IsMIP"), 0);
    EXPECT_EQ(int_attr(model, "NumIntVars"), 0);
    EXPECT_EQ(int_attr(model, "NumBinVars"), 0);
    const std::vector<double> lb = dbl_array(model, "LB"), ub = dbl_array(model, "UB");
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(lb[size_t(j)], x[size_t(j)]);
        EXPECT_EQ(ub[size_t(j)], x[size_t(j)]);
    }
    // y is continuous and keeps [1, 3], although the solution has it at 1.
    EXPECT_EQ(lb[4], 1.0);
    EXPECT_EQ(ub[4], 3.0);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    // With a and b fixed at 1, the row still limits y to 1, so solving again gives 24 once more.
    EXPECT_NEAR(objval(), mip_obj, 1e-9 * std::fabs(mip_obj));
}

TEST_F(FixedModelTest, ConvertToFixedWithPendingChangesLeavesTheModel) {
    ASSERT_NO_FATAL_FAILURE(load_knapsack());
    ASSERT_EQ(KSMoptimize(model), 0);
    // Left without an update on purpose, so that the conversion meets a pending change.
    ASSERT_EQ(KSMsetdblattrelement(model, "UB", 4, 2.0), 0);
    EXPECT_EQ(KSMconverttofixed(model), KSM_ERROR_NOT_SUPPORTED);
    EXPECT_NE(std::string(KSMgeterrormsg(KSMgetenv(model))).find("pending changes"), std::string::npos);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(int_attr(model, "IsMIP"), 1);
    // The refused call did not lose the pending change: the update still applies the bound of 2,
    // and the other columns are not fixed.
    EXPECT_EQ(dbl_array(model, "UB"), (std::vector<double>{1, 1, 1, 1, 2}));
}

TEST_F(FixedModelTest, ConvertToFixedRefusesMultipleObjectives) {
    ASSERT_NO_FATAL_FAILURE(new_model({0, 0}, {1, 2}, "BC"));
    ASSERT_NO_FATAL_FAILURE(set_start({1, 0.5}));
    ASSERT_EQ(KSMsetintattr(model, "NumObj", 2), 0);
    // Applied before the conversion, so that the refusal comes from the two objectives and not
    // from a pending change. The start is complete, so missing values are not the reason either.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(KSMconverttofixed(model), KSM_ERROR_NOT_SUPPORTED);
    EXPECT_NE(std::string(KSMgeterrormsg(KSMgetenv(model)))
                  .find("KSMconverttofixed not supported for models with multi-objectives"),
              std::string::npos);
    EXPECT_EQ(int_attr(model, "IsMIP"), 1);
}

}  // namespace
