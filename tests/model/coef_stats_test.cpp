// Coefficient statistics, the coefficient report and its warnings read
// through the log callback, the relative MIP gap and the unbounded
// nonlinear variables warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/coef_stats.h"
#include "model/model.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// Checks the coefficient ranges computed for a model, the report and warnings printed from them,
// and the relative MIP gap. The fixture starts an environment, load builds a model of one row and
// two columns from a few numbers, and tests may add further terms, which KSMupdatemodel applies
// before anything is read. Results are read in two ways: stats returns the numbers, while
// print_coefficient_statistics sends text through the log callback into the shared string log.
// That string only grows, so a test that prints more than one report clears it in between. The gap
// test at the end uses no fixture.
class CoefStatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    // The model goes before the environment it was loaded from, and while log still exists, since
    // the callback data points to it. After the tests that free their models in a loop, model is
    // null here.
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // Static so that it fits a plain function pointer; the string to fill arrives through data.
    // Appending joins a report delivered in several calls into one text.
    static void capture(const char *text, void *data) {
        *static_cast<std::string *>(data) += text;
    }

    // One row holding the two matrix coefficients a and b, objective obj.
    void load(double a, double b, double obj0 = 1, double lb1 = 0, double ub1 = 1e100,
              double rhs = 1) {
        // Column-wise matrix: column 0 has its single entry a at position 0, column 1 its entry b
        // at position 1, and both lie in row 0.
        int vbeg[2] = {0, 1};
        int vlen[2] = {1, 1};
        int vind[2] = {0, 0};
        double vval[2] = {a, b};
        char sense[1] = {'<'};
        // Only column 0 has a cost, and column 0 keeps the bounds 0 and 1e100, which the
        // statistics skip. The bounds range therefore depends on lb1 and ub1 alone.
        double obj[2] = {obj0, 0};
        double lb[2] = {0, lb1};
        double ub[2] = {1e100, ub1};
        ASSERT_EQ(KSMloadmodel(env, &model, "stats", 2, 1, 1, 0.0, obj, sense, &rhs, vbeg, vlen,
                               vind, vval, lb, ub, nullptr, nullptr, nullptr),
                  0);
        // The output settings go on the model's own env pointer, so every load has to set them
        // again for its new model. As the callback is attached after KSMloadmodel, the load itself
        // adds nothing to log.
        Env *menv = model->env;
        menv->pv.OutputFlag = 1;
        menv->pv.LogToConsole = 0;
        menv->callbacks.log_callback = &CoefStatsTest::capture;
        menv->callbacks.log_callback_data = &log;
    }

    // Uses EXPECT because the ASSERT macros need a function returning void.
    CoefStats stats() {
        CoefStats s;
        EXPECT_EQ(coef_stats_fill(model, &s), 0);
        return s;
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
};

// Closes a report that has warnings, once after the last of them and not once per warning.
const char *const kAdvice =
    "         Consider reformulating model or setting NumericFocus parameter\n"
    "         to avoid numerical issues.\n";

TEST_F(CoefStatsTest, StatisticsOfALinearModel) {
    // The second column gets bounds -4 and 8. Ranges are taken over magnitudes, so -2 and 0.5 give
    // 0.5 to 2, and the bounds give 4 to 8.
    load(-2, 0.5, 3, -4, 8, 6);
    CoefStats s = stats();
    EXPECT_EQ(s.max_coef, 2);
    EXPECT_EQ(s.min_coef, 0.5);
    EXPECT_EQ(s.max_obj, 3);
    EXPECT_EQ(s.min_obj, 3);  // the zero coefficient does not count
    EXPECT_EQ(s.max_bound, 8);
    EXPECT_EQ(s.min_bound, 4);
    EXPECT_EQ(s.max_rhs, 6);
    EXPECT_EQ(s.min_rhs, 6);
    // Nothing quadratic: the pairs read 0 and 0.
    EXPECT_EQ(s.max_qc, 0);
    EXPECT_EQ(s.min_qc, 0);
    EXPECT_EQ(s.max_qcrhs, 0);
    EXPECT_EQ(s.min_qcrhs, 0);
    EXPECT_EQ(s.max_qobj, 0);

    // The other way to the same numbers: coef_stats_compute hands out a block through the pointer,
    // and coef_stats_free releases it and resets the pointer to null.
    CoefStats *cache = nullptr;
    ASSERT_EQ(coef_stats_compute(model, &cache), 0);
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->max_coef, 2);
    coef_stats_free(model->env, &cache);
    EXPECT_EQ(cache, nullptr);
}

// With bounds 0, 1e100, -1e100 and 1e100 no value is left to count, and the pair must read 0 and 0
// rather than some starting value of the search.
TEST_F(CoefStatsTest, ZeroAndInfiniteBoundsGiveAnEmptyPair) {
    load(1, 1, 1, -1e100, 1e100);
    CoefStats s = stats();
    EXPECT_EQ(s.max_bound, 0);
    EXPECT_EQ(s.min_bound, 0);
}

// For 1e-4 and 1e9 the range warning replaces the one for large coefficients, although 1e9 alone
// is enough to raise the latter, as the next case shows.
TEST_F(CoefStatsTest, ReportLinesAndWarnings) {
    struct Case {
        double a, b;
        const char *expected;
    } cases[] = {
        {1, 2,
         "Coefficient statistics:\n"
         "  Matrix range     [1e+00, 2e+00]\n"
         "  Objective range  [1e+00, 1e+00]\n"
         "  Bounds range     [0e+00, 0e+00]\n"
         "  RHS range        [1e+00, 1e+00]\n"},
        // log10 range about 13: the range warning alone, then the advice.
        {1e-4, 1e9,
         "Coefficient statistics:\n"
         "  Matrix range     [1e-04, 1e+09]\n"
         "  Objective range  [1e+00, 1e+00]\n"
         "  Bounds range     [0e+00, 0e+00]\n"
         "  RHS range        [1e+00, 1e+00]\n"
         "Warning: Model contains large matrix coefficient range\n"},
        // Just short of 12 because of the added 1e-10.
        {1e-3, 1e9,
         "Coefficient statistics:\n"
         "  Matrix range     [1e-03, 1e+09]\n"
         "  Objective range  [1e+00, 1e+00]\n"
         "  Bounds range     [0e+00, 0e+00]\n"
         "  RHS range        [1e+00, 1e+00]\n"
         "Warning: Model contains large matrix coefficients\n"},
        // A linear range of 1e-6 .. 1e5 is fine.
        {1e-6, 1e5,
         "Coefficient statistics:\n"
         "  Matrix range     [1e-06, 1e+05]\n"
         "  Objective range  [1e+00, 1e+00]\n"
         "  Bounds range     [0e+00, 0e+00]\n"
         "  RHS range        [1e+00, 1e+00]\n"},
    };
    for (const Case &c : cases) {
        load(c.a, c.b);
        ASSERT_EQ(print_coefficient_statistics(model, 1), 0);
        std::string expected = c.expected;
        if (expected.find("Warning") != std::string::npos) expected += kAdvice;
        // Compares the whole text, so an extra line, a missing line or a changed order fails.
        EXPECT_EQ(log, expected) << c.a << " " << c.b;
        KSMfreemodel(model);
        // Keeps TearDown from freeing the same model again when the loop ends.
        model = nullptr;
        log.clear();
    }
}

// Mode 0 prints nothing, 1 gives the plain heading and 2 the heading for the scaled model. A
// NumericFocus of 1 drops the advice but keeps the warning.
TEST_F(CoefStatsTest, ModesAndNumericFocus) {
    load(1e-4, 1e9);
    ASSERT_EQ(print_coefficient_statistics(model, 0), 0);
    EXPECT_EQ(log, "");
    ASSERT_EQ(print_coefficient_statistics(model, 2), 0);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(log.rfind("Coefficient statistics after scaling:\n", 0), 0u);
    log.clear();
    model->env->pv.NumericFocus = 1;
    ASSERT_EQ(print_coefficient_statistics(model, 1), 0);
    EXPECT_NE(log.find("large matrix coefficient range\n"), std::string::npos);
    EXPECT_EQ(log.find("Consider reformulating"), std::string::npos);
}

// Three warnings in a fixed order, followed by a single advice. The zero cost, the zero lower
// bounds and the 1e100 upper bound stay out of the ranges, so each pair holds one value twice.
TEST_F(CoefStatsTest, LargeObjectiveRhsAndBounds) {
    load(1, 1, 2e9, 0, 5e9, 3e9);
    ASSERT_EQ(print_coefficient_statistics(model, 1), 0);
    EXPECT_EQ(log,
              "Coefficient statistics:\n"
              "  Matrix range     [1e+00, 1e+00]\n"
              "  Objective range  [2e+09, 2e+09]\n"
              "  Bounds range     [5e+09, 5e+09]\n"
              "  RHS range        [3e+09, 3e+09]\n"
              "Warning: Model contains large objective coefficients\n"
              "Warning: Model contains large rhs\n"
              "Warning: Model contains large bounds\n" +
                  std::string(kAdvice));
}

TEST_F(CoefStatsTest, QuadraticConstraintRangeUsesThresholdTen) {
    load(1, 1);
    int lind[1] = {0};
    double lval[1] = {1};
    // Two squares, 1e-6 on variable 0 and 1e5 on variable 1. They span 11 powers of ten, which
    // passes without a warning for linear coefficients in ReportLinesAndWarnings but not here.
    int qr[2] = {0, 1}, qc[2] = {0, 1};
    double qv[2] = {1e-6, 1e5};
    ASSERT_EQ(KSMaddqconstr(model, 1, lind, lval, 2, qr, qc, qv, '<', 2.0, "q"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    CoefStats s = stats();
    EXPECT_EQ(s.max_qc, 1e5);
    EXPECT_EQ(s.min_qc, 1e-6);
    EXPECT_EQ(s.max_qcl, 1);
    EXPECT_EQ(s.max_qcrhs, 2);
    ASSERT_EQ(print_coefficient_statistics(model, 1), 0);
    EXPECT_EQ(log,
              "Coefficient statistics:\n"
              "  Matrix range     [1e+00, 1e+00]\n"
              "  QMatrix range    [1e-06, 1e+05]\n"
              "  QLMatrix range   [1e+00, 1e+00]\n"
              "  Objective range  [1e+00, 1e+00]\n"
              "  Bounds range     [0e+00, 0e+00]\n"
              "  RHS range        [1e+00, 1e+00]\n"
              "  QRHS range       [2e+00, 2e+00]\n"
              "Warning: Quadratic constraint contains large coefficient range\n" +
                  std::string(kAdvice));
}

TEST_F(CoefStatsTest, QuadraticObjectiveCoefficientsAsGiven) {
    load(1, 1);
    // One product of variables 0 and 1. Its coefficient must read 3, neither halved nor doubled as
    // it could be if taken from a symmetric matrix.
    int r[1] = {0}, c[1] = {1};
    double q[1] = {3.0};
    ASSERT_EQ(KSMaddqpterms(model, 1, r, c, q), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    CoefStats s = stats();
    EXPECT_EQ(s.max_qobj, 3.0);
    EXPECT_EQ(s.min_qobj, 3.0);
}

TEST_F(CoefStatsTest, GeneralConstraintRanges) {
    load(1, 1);
    int vars[1] = {1};
    // Variable 0 is the maximum of variable 1 and the constant 5e9; that constant is what the
    // range and the warning pick up.
    ASSERT_EQ(KSMaddgenconstrMax(model, "m", 0, 1, vars, 5e9), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(print_coefficient_statistics(model, 1), 0);
    EXPECT_NE(log.find("  GenCon const rng [5e+09, 5e+09]\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Warning: Model contains large constants on general MAX constraints\n"),
              std::string::npos);
}

// The piecewise-linear objective lines: magnitudes of the middle points
// (all but the first and last of a variable with three or more), zeros
// included, and no lines when no variable has a middle point.
TEST_F(CoefStatsTest, PiecewiseLinearObjectiveRangesOfTheMiddlePoints) {
    // One piecewise-linear objective: the points (x[i], y[i]) of variable var.
    struct Term {
        int var;
        std::vector<double> x, y;
    };
    struct Case {
        const char *what;
        std::vector<Term> terms;
        int deleted;  // variable deleted before the report, -1 none
        // In the first case the middle points are (1, 1) and (2, 4) of variable 0 and (0, 0) of
        // variable 1, hence 0 to 2 and 0 to 4.
        const char *lines;  // the two report lines, or "" for none
    } cases[] = {
        {"two terms",
         {{0, {0, 1, 2, 4}, {0, 1, 4, 16}}, {1, {-1, 0, 1}, {2, 0, 0.5}}},
         -1,
         "  PWLObj x range   [0e+00, 2e+00]\n  PWLObj obj range [0e+00, 4e+00]\n"},
        {"negative middle points count by magnitude",
         {{0, {-3, -2, 5}, {5, -7, 1}}},
         -1,
         "  PWLObj x range   [2e+00, 2e+00]\n  PWLObj obj range [7e+00, 7e+00]\n"},
        {"every middle point at the origin",
         {{0, {-1, 0, 1}, {1, 0, 1}}},
         -1,
         "  PWLObj x range   [0e+00, 0e+00]\n  PWLObj obj range [0e+00, 0e+00]\n"},
        {"two points: no middle point", {{0, {0, 1}, {0, 3}}}, -1, ""},
        {"the point lists move with a deletion",
         {{0, {0, 1, 2}, {0, 1, 4}}, {1, {0, 3, 5}, {0, 1, 9}}},
         0,
         "  PWLObj x range   [3e+00, 3e+00]\n  PWLObj obj range [1e+00, 1e+00]\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(1, 2);
        for (const Term &t : c.terms)
            ASSERT_EQ(KSMsetpwlobj(model, t.var, int(t.x.size()), const_cast<double *>(t.x.data()),
                                   const_cast<double *>(t.y.data())),
                      0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        // Deletes after the points were applied. Variable 1 then moves to index 0 and must bring
        // its own middle point (3, 1); the deleted variable's would give 1 and 1.
        if (c.deleted >= 0) {
            int del[1] = {c.deleted};
            ASSERT_EQ(KSMdelvars(model, 1, del), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        log.clear();
        ASSERT_EQ(print_coefficient_statistics(model, 1), 0);
        const std::string lines = c.lines;
        if (lines.empty()) {
            EXPECT_EQ(log.find("PWLObj"), std::string::npos) << log;
        } else {
            // Searching for the RHS line together with the new lines also fixes their place,
            // directly after it.
            EXPECT_NE(log.find("  RHS range        [1e+00, 1e+00]\n" + lines), std::string::npos)
                << log;
        }
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
    }
}

// Sense 1 minimises and -1 maximises. Bound 90 with objective 100 gives 10/100 = 0.1 when
// minimising, but 0 when maximising, where the bound is already passed. A zero or 1e100 objective
// gives 1e100, and a bound of 1e101 comes back unchanged. The comparison allows only a few units
// in the last place, so the first row needs a true zero, not 1e-12.
TEST(MipGapTest, Table) {
    struct Case {
        int sense;
        double bound, objective, expected;
    } cases[] = {
        {1, 10, 10 + 1e-11, 0},       {1, -1, 0, 1e100},   {1, 90, 100, 0.1},
        {1, 1e101, 5, 1e101},         {1, 1, 1e100, 1e100}, {-1, 110, 100, 0.1},
        {-1, 90, 100, 0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(mip_gap(c.sense, c.bound, c.objective), c.expected)
            << c.sense << " " << c.bound << " " << c.objective;
}

}  // namespace
