// The relaxed, feasibility and single-scenario models, and the move of the
// objective into a constraint.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// Builds two small models and checks the models derived from them (relaxed, feasibility,
// single-scenario) and the in-place move of the objective into a constraint. A typical test loads
// a source model, derives a second one, compares attributes of both to see what changed and what
// the source kept, then frees the derived model. Warnings are checked through the shared log
// string, which the loaders connect right after the load, before a test derives anything. Edits
// that a derived model should contain have to be applied with KSMupdatemodel first. The scenario
// tests reuse the same small model through a subclass.
class DerivedRelaxTest : public QuietEnvTest {
protected:
    DerivedRelaxTest() : QuietEnvTest(1) {}

    // Knapsack: max 10a + 13b + 7c + 8d with 4a + 6b + 3c + 5d <= 10,
    // binaries; plus a continuous y in [1, 3] of objective 0 in the row.
    void load_knapsack() {
        double obj[5] = {10, 13, 7, 8, 0};
        double lb[5] = {0, 0, 0, 0, 1}, ub[5] = {1, 1, 1, 1, 3};
        char vtype[5] = {'B', 'B', 'B', 'B', 'C'};
        // The matrix is given by columns: each of the five columns has one entry, and all entries
        // lie in row 0.
        int beg[5] = {0, 1, 2, 3, 4}, len[5] = {1, 1, 1, 1, 1}, ind[5] = {0, 0, 0, 0, 0};
        // The right-hand side is 11 because y also takes room in the row: at its lower bound of 1
        // it uses 1 unit, which leaves 11 - 1 = 10 for the binaries.
        double val[5] = {4, 6, 3, 5, 1}, rhs[1] = {11};
        char sense[1] = {'<'};
        ASSERT_EQ(KSMloadmodel(env, &model, "knap", 5, 1, -1, 1.5, obj, sense, rhs, beg, len, ind,
                               val, lb, ub, vtype, nullptr, nullptr),
                  0);
        capture_log();
    }

    // max 2x + 3y + 4 with x + y <= 4 ('<'), x - y >= -2 ('>'), x integer
    // in [0, 3], y in [0, 10].
    void load_small_max() {
        double obj[2] = {2, 3}, lb[2] = {0, 0}, ub[2] = {3, 10};
        char vtype[2] = {'I', 'C'};
        // Column x owns entries 0 and 1, column y entries 2 and 3, each with rows 0 and 1. The
        // last value, -1, is thus y in row 1, which makes that row x - y.
        int beg[2] = {0, 2}, len[2] = {2, 2}, ind[4] = {0, 1, 0, 1};
        double val[4] = {1, 1, 1, -1}, rhs[2] = {4, -2};
        char sense[2] = {'<', '>'};
        ASSERT_EQ(KSMloadmodel(env, &model, "small", 2, 2, -1, 4.0, obj, sense, rhs, beg, len, ind,
                               val, lb, ub, vtype, nullptr, nullptr),
                  0);
        capture_log();
    }

    void capture_log() { capture_model_log(model, &log); }

    // The read helpers use EXPECT, since the ASSERT macros return without a value and compile only
    // in void functions. After a failed read the caller goes on with the initial zeros, and the
    // attribute name in the message tells which read it was.
    static std::vector<double> dbl_array(KSMmodel *m, const char *attr, int count) {
        std::vector<double> v(size_t(count), 0.0);
        EXPECT_EQ(KSMgetdblattrarray(m, attr, 0, count, v.data()), 0) << attr;
        return v;
    }
    static std::string char_array(KSMmodel *m, const char *attr, int count) {
        std::string v(size_t(count), ' ');
        EXPECT_EQ(KSMgetcharattrarray(m, attr, 0, count, v.data()), 0) << attr;
        return v;
    }
    static int int_attr(KSMmodel *m, const char *attr) {
        int v = 0;
        EXPECT_EQ(KSMgetintattr(m, attr, &v), 0) << attr;
        return v;
    }
    static double dbl_attr(KSMmodel *m, const char *attr) {
        double v = 0;
        EXPECT_EQ(KSMgetdblattr(m, attr, &v), 0) << attr;
        return v;
    }

    std::string log;
};

// Compares the relaxation with a MIP optimum found by brute force, so the integer model itself
// need not be solved. Both values are also known by hand: 24.5 for the MIP and 25 for the
// relaxation.
TEST_F(DerivedRelaxTest, RelaxedKnapsackBoundsTheMipOptimum) {
    load_knapsack();
    KSMmodel *relaxed = nullptr;
    ASSERT_EQ(KSMrelaxmodel(model, &relaxed), 0) << KSMgetmerrormsg(model);
    ASSERT_NE(relaxed, nullptr);
    EXPECT_EQ(char_array(relaxed, "VType", 5), "CCCCC");
    EXPECT_EQ(dbl_array(relaxed, "LB", 5), dbl_array(model, "LB", 5));
    EXPECT_EQ(dbl_array(relaxed, "UB", 5), dbl_array(model, "UB", 5));
    EXPECT_EQ(int_attr(relaxed, "ModelSense"), -1);
    EXPECT_EQ(int_attr(relaxed, "IsMIP"), 0);
    // The source keeps its types.
    EXPECT_EQ(char_array(model, "VType", 5), "BBBBC");
    // Dropping integrality is what the call is for, so it must not count as something that cannot
    // be relaxed.
    EXPECT_EQ(log.find("cannot be relaxed"), std::string::npos);

    // The MIP optimum by enumeration (y at its lower bound leaves the most
    // room): capacity 10 for the binaries.
    const double w[4] = {4, 6, 3, 5}, p[4] = {10, 13, 7, 8};
    // Starts below every possible profit; the empty set (weight 0, profit 0) already replaces it.
    double best = -1.0;
    // Each of the 2^4 = 16 masks is one choice of items, bit i standing for item i.
    for (int mask = 0; mask < 16; mask++) {
        double weight = 0, profit = 0;
        for (int i = 0; i < 4; i++)
            if (mask & (1 << i)) {
                weight += w[i];
                profit += p[i];
            }
        // The comparison must allow equality: the best set, a and b, weighs 4 + 6 = 10 and earns
        // 23.
        if (weight <= 10 && profit > best) best = profit;
    }
    // ObjVal includes the objective constant 1.5 given at load time, so the enumerated profit
    // needs it too: 23 + 1.5 = 24.5.
    best += 1.5;
    EXPECT_DOUBLE_EQ(best, 24.5);  // a and b fill the capacity exactly
    ASSERT_EQ(KSMoptimize(relaxed), 0);
    ASSERT_EQ(int_attr(relaxed, "Status"), KSM_OPTIMAL);
    // With y at 1, a and c use 7 of the 10 units and the remaining 3 take half of b: 10 + 7 + 6.5
    // + 1.5 = 25.
    const double lp = dbl_attr(relaxed, "ObjVal");
    // A maximization: the relaxation's optimum is at least the MIP's.
    EXPECT_GE(lp, best - 1e-9);
    // Fractional optimum by ratio: a (10/4), c (7/3), then half of b.
    EXPECT_NEAR(lp, 7 + 10 + 13 * 3.0 / 6.0 + 1.5, 1e-6);
    KSMfreemodel(relaxed);
}

// A piecewise-linear objective that cannot be relaxed does not make the call fail: it still
// returns a model with continuous variables and reports the rest as a warning.
TEST_F(DerivedRelaxTest, RelaxNonConvexPwlWarns) {
    load_small_max();
    // A concave (for minimization: non-convex) piece list on y.
    double x[3] = {0, 5, 10}, y[3] = {0, 10, 12};
    // The slopes fall from 10/5 = 2 to 2/5 = 0.4. That is harmless in a maximization, so the sense
    // is switched to minimization next; without the switch the pieces would not be non-convex.
    ASSERT_EQ(KSMsetpwlobj(model, 1, 3, x, y), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", 1), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    KSMmodel *relaxed = nullptr;
    ASSERT_EQ(KSMrelaxmodel(model, &relaxed), 0) << KSMgetmerrormsg(model);
    ASSERT_NE(relaxed, nullptr);
    EXPECT_NE(log.find("Warning: model attributes, such as non-convex PWL objective, cannot be "
                       "relaxed\n"),
              std::string::npos);
    EXPECT_EQ(char_array(relaxed, "VType", 2), "CC");
    KSMfreemodel(relaxed);
}

// Unlike the relaxation, this model keeps the integer type of x. Only the objective, its constant
// and the maximization sense are reset.
TEST_F(DerivedRelaxTest, FeasibilityModelDropsTheObjective) {
    load_small_max();
    KSMmodel *feas = nullptr;
    ASSERT_EQ(KSMfeasibility(model, &feas), 0) << KSMgetmerrormsg(model);
    ASSERT_NE(feas, nullptr);
    EXPECT_EQ(int_attr(feas, "ModelSense"), 1);
    EXPECT_EQ(dbl_attr(feas, "ObjCon"), 0.0);
    EXPECT_EQ(dbl_array(feas, "Obj", 2), std::vector<double>({0, 0}));
    // Constraints, bounds and types as in the source, '>' row as stated.
    EXPECT_EQ(char_array(feas, "VType", 2), "IC");
    EXPECT_EQ(dbl_array(feas, "UB", 2), std::vector<double>({3, 10}));
    EXPECT_EQ(char_array(feas, "Sense", 2), "<>");
    EXPECT_EQ(dbl_array(feas, "RHS", 2), std::vector<double>({4, -2}));
    double v = 0;
    // Reads y in the row x - y >= -2. The coefficient must come back as -1, matching the unflipped
    // sense and right-hand side checked above.
    ASSERT_EQ(KSMgetcoeff(feas, 1, 1, &v), 0);
    EXPECT_EQ(v, -1.0);
    // The source keeps its objective.
    EXPECT_EQ(int_attr(model, "ModelSense"), -1);
    EXPECT_EQ(dbl_attr(model, "ObjCon"), 4.0);
    EXPECT_EQ(dbl_array(model, "Obj", 2), std::vector<double>({2, 3}));
    KSMfreemodel(feas);
}

TEST_F(DerivedRelaxTest, PendingChangesAreWarnedAndLeftPending) {
    load_small_max();
    // Deliberately left without an update, so the new bound 5 is still pending when the model is
    // derived.
    ASSERT_EQ(KSMsetdblattrelement(model, "UB", 1, 5.0), 0);
    KSMmodel *relaxed = nullptr;
    ASSERT_EQ(KSMrelaxmodel(model, &relaxed), 0);
    EXPECT_NE(log.find("Warning: model has pending changes.\nDerived model does not contain "
                       "these changes.\n"),
              std::string::npos);
    EXPECT_EQ(dbl_array(relaxed, "UB", 2), std::vector<double>({3, 10}));
    KSMfreemodel(relaxed);
    // Applying the edit only now shows that deriving neither applied nor discarded it: the bound
    // of y goes from 10 to 5 in the source.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(dbl_array(model, "UB", 2), std::vector<double>({3, 5}));
}

// The objective moved into a constraint: min x + y + 3 with the bound 10
// becomes min t with x + y - t <= -3, t in [-1e30, 10]; a maximization
// moves its minimization form (the negated coefficients), and a quadratic
// objective (x^2 here) goes into a quadratic constraint with the same
// quadratic part.
TEST_F(DerivedRelaxTest, ObjectiveMovesIntoAConstraint) {
    struct Case {
        const char *what;
        int sense;
        bool square;
    };
    const Case cases[] = {{"linear", 1, false}, {"maximized", -1, false}, {"quadratic", 1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The move rewrites the model in place, so each case needs a new one. The pointer is
        // cleared so that it does not dangle if a later ASSERT ends the test.
        KSMfreemodel(model);
        model = nullptr;
        double obj[2] = {1, 1}, lb[2] = {0, 0}, ub[2] = {5, 5};
        ASSERT_EQ(KSMnewmodel(env, &model, "o", 2, obj, lb, ub, nullptr, nullptr), 0);
        // No KSMupdatemodel call follows these edits, yet the values expected below include the
        // sense, the constant and the x^2 term.
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", c.sense), 0);
        ASSERT_EQ(KSMsetdblattr(model, "ObjCon", 3.0), 0);
        int q = 0;
        double qv = 1.0;
        if (c.square) {
            ASSERT_EQ(KSMaddqpterms(model, 1, &q, &q, &qv), 0);
        }
        ASSERT_EQ(model_objective_to_constraint(model, 10.0), 0);
        int n = 0, sense = 0, rows = 0, qrows = 0, qnz = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
        ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &rows), 0);
        ASSERT_EQ(KSMgetintattr(model, "NumQConstrs", &qrows), 0);
        ASSERT_EQ(KSMgetintattr(model, "NumQNZs", &qnz), 0);
        EXPECT_EQ(n, 3);
        EXPECT_EQ(sense, 1);
        EXPECT_EQ(qnz, 0);
        // Exactly one constraint is added, and its kind depends on the objective: linear for the
        // first two cases, quadratic for the third.
        EXPECT_EQ(rows, c.square ? 0 : 1);
        EXPECT_EQ(qrows, c.square ? 1 : 0);
        // con starts at 1 because the expected value is 0; a read that wrote nothing would
        // otherwise pass.
        double o[3] = {}, tlb = 0, tub = 0, con = 1;
        ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, 3, o), 0);
        ASSERT_EQ(KSMgetdblattrelement(model, "LB", 2, &tlb), 0);
        ASSERT_EQ(KSMgetdblattrelement(model, "UB", 2, &tub), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjCon", &con), 0);
        EXPECT_EQ(std::vector<double>(o, o + 3), (std::vector<double>{0, 0, 1}));
        EXPECT_EQ(tlb, -1e30);
        EXPECT_EQ(tub, 10.0);
        EXPECT_EQ(con, 0.0);
        // The sign of the minimization form. For the maximized case a = -1: min -x - y - 3 becomes
        // -x - y - t <= 3, so the coefficients are -1, -1, -1 and the right-hand side is -a * 3 =
        // 3.
        const double a = double(c.sense);
        if (!c.square) {
            double coef[3] = {}, rhs = 0;
            for (int j = 0; j < 3; j++) ASSERT_EQ(KSMgetcoeff(model, 0, j, &coef[j]), 0);
            ASSERT_EQ(KSMgetdblattrelement(model, "RHS", 0, &rhs), 0);
            EXPECT_EQ(std::vector<double>(coef, coef + 3), (std::vector<double>{a, a, -1}));
            EXPECT_EQ(rhs, -a * 3.0);
        } else {
            int nl = 0, nq = 0, li[3], qi[1], qj[1];
            double lv[3], qval[1], rhs = 0;
            ASSERT_EQ(KSMgetqconstr(model, 0, &nl, li, lv, &nq, qi, qj, qval), 0);
            ASSERT_EQ(KSMgetdblattrelement(model, "QCRHS", 0, &rhs), 0);
            EXPECT_EQ(nl, 3);
            // Asserted rather than expected, since the index and value arrays are uninitialized
            // and their first entries mean something only if a term was written.
            ASSERT_EQ(nq, 1);
            EXPECT_EQ(qi[0], 0);
            EXPECT_EQ(qj[0], 0);
            EXPECT_EQ(qval[0], 1.0);
            EXPECT_EQ(rhs, -3.0);
        }
    }
}

// A missing output slot and a missing source model give different codes. In the second case the
// slot is still cleared.
TEST_F(DerivedRelaxTest, FrameErrors) {
    load_small_max();
    EXPECT_EQ(KSMrelaxmodel(model, nullptr), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(KSMfeasibility(model, nullptr), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(KSMsinglescenariomodel(model, nullptr), KSM_ERROR_INVALID_ARGUMENT);
    // Starts non-null so that the check for null proves the call wrote the slot; it is set again
    // before the second call for the same reason.
    KSMmodel *out = model;
    EXPECT_EQ(KSMrelaxmodel(nullptr, &out), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    out = model;
    EXPECT_EQ(KSMfeasibility(nullptr, &out), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(out, nullptr);
}

// ---- Single-scenario models ----

class ScenarioModelTest : public DerivedRelaxTest {
protected:
    // small_max with two scenarios: scenario 0 changes the RHS of row 0
    // only; scenario 1 changes LB and UB of y, the Obj of x and the RHS of
    // row 1.
    void load_scenarios() {
        load_small_max();
        ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
        // Applied before any scenario value is set, so that both scenarios exist by then.
        ASSERT_EQ(KSMupdatemodel(model), 0);
        KSMenv *menv = KSMgetenv(model);
        // ScenarioNumber selects the scenario that the following ScenN writes go to, so it has to
        // be set before each group.
        ASSERT_EQ(KSMsetintparam(menv, "ScenarioNumber", 0), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "ScenNRHS", 0, 7.0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "ScenarioNumber", 1), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "ScenNLB", 1, 1.0), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "ScenNUB", 1, 6.0), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "ScenNObj", 0, -5.0), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "ScenNRHS", 1, -1.0), 0);
        // The scenario values are pending until this update, and a derived model leaves pending
        // changes out.
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }

    // Selects scenario s and derives its model. The caller frees the result and must check it for
    // null, because a failure here is recorded without ending the test.
    KSMmodel *scenario(int s) {
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "ScenarioNumber", s), 0);
        KSMmodel *out = nullptr;
        EXPECT_EQ(KSMsinglescenariomodel(model, &out), 0) << KSMgetmerrormsg(model);
        return out;
    }
};

TEST_F(ScenarioModelTest, RhsOnlyScenarioDiffersInThatRhs) {
    load_scenarios();
    KSMmodel *s0 = scenario(0);
    ASSERT_NE(s0, nullptr);
    EXPECT_EQ(int_attr(s0, "NumScenarios"), 0);
    // Row 0 takes the scenario's 7 in place of 4; row 1 has no change in scenario 0 and falls back
    // to the base value -2.
    EXPECT_EQ(dbl_array(s0, "RHS", 2), std::vector<double>({7, -2}));
    EXPECT_EQ(dbl_array(s0, "LB", 2), dbl_array(model, "LB", 2));
    EXPECT_EQ(dbl_array(s0, "UB", 2), dbl_array(model, "UB", 2));
    EXPECT_EQ(dbl_array(s0, "Obj", 2), dbl_array(model, "Obj", 2));
    EXPECT_EQ(char_array(s0, "Sense", 2), "<>");
    EXPECT_EQ(int_attr(s0, "ModelSense"), -1);
    EXPECT_EQ(dbl_attr(s0, "ObjCon"), 4.0);
    EXPECT_EQ(char_array(s0, "VType", 2), "IC");
    KSMfreemodel(s0);
}

// Each array mixes base and scenario values: the objective, for example, is -5 for x from the
// scenario and 3 for y from the base.
TEST_F(ScenarioModelTest, AllFourKindsOfChange) {
    load_scenarios();
    KSMmodel *s1 = scenario(1);
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(dbl_array(s1, "LB", 2), std::vector<double>({0, 1}));
    EXPECT_EQ(dbl_array(s1, "UB", 2), std::vector<double>({3, 6}));
    EXPECT_EQ(dbl_array(s1, "Obj", 2), std::vector<double>({-5, 3}));
    EXPECT_EQ(dbl_array(s1, "RHS", 2), std::vector<double>({4, -1}));
    // The source is untouched.
    EXPECT_EQ(int_attr(model, "NumScenarios"), 2);
    // Scenario 1 is still selected here, yet the plain RHS attribute returns the base values and
    // not the scenario's.
    EXPECT_EQ(dbl_array(model, "RHS", 2), std::vector<double>({4, -2}));
    KSMfreemodel(s1);
}

TEST_F(ScenarioModelTest, Errors) {
    load_scenarios();
    KSMmodel *out = model;
    // The scenarios are numbered 0 and 1, so 2 is the first number out of range. Setting the
    // parameter succeeds; only the derivation checks it against the model.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "ScenarioNumber", 2), 0);
    EXPECT_EQ(KSMsinglescenariomodel(model, &out), KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(KSMgetmerrormsg(model), "Specified scenario number does not exist");

    KSMmodel *plain = nullptr;
    double obj[1] = {1};
    // A model whose NumScenarios was never set fails with another code than a wrong number does,
    // and the message is read from that model.
    ASSERT_EQ(KSMnewmodel(env, &plain, "plain", 1, obj, nullptr, nullptr, nullptr, nullptr), 0);
    out = plain;
    EXPECT_EQ(KSMsinglescenariomodel(plain, &out), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(out, nullptr);
    EXPECT_STREQ(KSMgetmerrormsg(plain), "Model is not a multi-scenario model");
    KSMfreemodel(plain);
}

// ---- The objective moved into a constraint ----

}  // namespace
