// Read-only queries over a model's nonlinear objective and constraints:
// violations at a point, column marks, names, statistics lines and
// coefficient ranges, and the fingerprint of the nonlinear part.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../model/model_edit_fixture.h"
#include "kestrum_c.h"
#include "model/coef_stats.h"
#include "model/fingerprint.h"
#include "model/model.h"
#include "model/model_stats.h"
#include "model/nl_eval.h"
#include "model/nl_store.h"

namespace {

struct Expr {
    std::vector<int> op;
    std::vector<double> data;
    std::vector<int> parent;
    int n() const { return int(op.size()); }
};

constexpr int C = NL_OP_CONSTANT;
constexpr int V = NL_OP_VARIABLE;

Expr var(int j) { return {{V}, {double(j)}, {-1}}; }
// a * x_j + b
Expr affine(double a, int j, double b) {
    return {{NL_OP_PLUS, NL_OP_MULTIPLY, C, V, C}, {-1, -1, a, double(j), b}, {-1, 0, 1, 1, 0}};
}

class NlQueriesTest : public ModelEditTest {
protected:
    void add(const Expr &e, char sense, double rhs, const char *name = nullptr) {
        ASSERT_EQ(KSMaddnlconstr(model, e.n(), e.op.data(), e.data.data(), e.parent.data(), sense,
                                 rhs, name),
                  0)
            << message();
    }
    void set_objective(const Expr &e) {
        ASSERT_EQ(KSMsetnlobj(model, e.n(), e.op.data(), e.data.data(), e.parent.data()), 0)
            << message();
    }
    void update() { ASSERT_EQ(KSMupdatemodel(model), 0) << message(); }
    const NLStore *store() { return model->data->nl.store; }
    uint32_t fingerprint() {
        uint32_t v = 0;
        EXPECT_EQ(model_fingerprint(model, &v), 0);
        return v;
    }
};

// The violation of one constraint and the maximum over a model.
TEST_F(NlQueriesTest, ViolationsBySenseAndTheirMaximum) {
    struct Case {
        const char *label;
        char sense;
        double rhs;
        double value;  // of x0
        double violation;
    } cases[] = {
        {"'>' below its rhs", '>', 5, 3, 2},
        {"'>' above its rhs", '>', 5, 7, 0},
        {"'<' above its rhs", '<', 5, 7, 2},
        {"'=' on either side", '=', 5, 4, 1},
        {"'=' at NaN", '=', 5, std::nan(""), 1e100},
        {"undefined", '<', 5, NL_VALUE_UNKNOWN, NL_VALUE_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TearDown();
        SetUp();
        add(var(0), c.sense, c.rhs);
        update();
        const double x[4] = {c.value, 0, 0, 0};
        double v = -1;
        ASSERT_EQ(nlconstr_violation(model->env, store(), 0, x, &v), 0);
        EXPECT_EQ(v, c.violation);
        double max = -1;
        int at = -2;
        ASSERT_EQ(nlconstrs_max_violation(model, x, &max, &at), 0);
        // An undefined value never counts.
        const bool counts = c.violation != NL_VALUE_UNKNOWN && c.violation > 0;
        EXPECT_EQ(max, counts ? c.violation : 0.0);
        EXPECT_EQ(at, counts ? 0 : -1);
    }
}

TEST_F(NlQueriesTest, MaximumSkipsUndefinedAndKeepsTheLowerIndexOnTies) {
    add(var(0), '<', 0);  // undefined at x: x0 unknown
    add(var(1), '<', 1);  // 2 above
    add(var(2), '>', 5);  // 2 below
    add(var(3), '=', 0);  // 1 off
    update();
    const double x[4] = {NL_VALUE_UNKNOWN, 3, 3, 1};
    double max = -1;
    int at = -2;
    ASSERT_EQ(nlconstrs_max_violation(model, x, &max, &at), 0);
    EXPECT_EQ(max, 2.0);
    EXPECT_EQ(at, 1);
    double slack[4] = {};
    ASSERT_EQ(nlconstrs_slack(model, x, slack), 0);
    EXPECT_EQ(slack[0], NL_VALUE_UNKNOWN);  // not available, as its value
    EXPECT_EQ(slack[1], -2.0);
    EXPECT_EQ(slack[2], 2.0);
    EXPECT_EQ(slack[3], -1.0);
}

// Optimize refuses a model with nonlinear constraints, so no solve fills
// the slacks: NLCSlack answers that it has no data rather than a value.
TEST_F(NlQueriesTest, SlackIsNotAvailableWithoutASolve) {
    add(var(1), '<', 1);
    update();
    double slack = 0;
    EXPECT_EQ(KSMgetdblattrelement(model, "NLCSlack", 0, &slack), KSM_ERROR_DATA_NOT_AVAILABLE);

}

TEST_F(NlQueriesTest, ColumnMarksAndNames) {
    // The objective uses x3; the constraints x0, x1 (twice) and x2.
    set_objective(affine(2, 3, 0));
    Expr product{{NL_OP_MULTIPLY, V, V, V}, {-1, 1, 0, 1}, {-1, 0, 0, 0}};
    add(product, '<', 1, "a b:c");
    add(var(2), '<', 1, "");
    update();
    std::vector<int32_t> flags(4, 1);  // another subsystem's bit stays
    nl_mark_all_vars(model, flags.data());
    EXPECT_EQ(flags, (std::vector<int32_t>{1 | 1024, 1 | 1024, 1 | 1024, 1 | 2048}));
    std::fill(flags.begin(), flags.end(), 0);
    const int32_t selection[2] = {0, 1};
    nlconstrs_mark_vars(model, selection, flags.data());
    EXPECT_EQ(flags, (std::vector<int32_t>{0, 0, 1024, 0}));

    std::vector<int32_t> scratch(4, 0), list(4, -1);
    int32_t count = 0;
    nlconstr_collect_vars(model, 0, scratch.data(), &count, list.data());
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 0);
    EXPECT_EQ(scratch, (std::vector<int32_t>(4, 0)));

    char buf[256];
    ASSERT_EQ(nlconstr_name_or_default(model, 0, buf), 0);
    EXPECT_STREQ(buf, "a_b_c");
    ASSERT_EQ(nlconstr_name_or_default(model, 1, buf), 0);
    EXPECT_STREQ(buf, "NLC1");
    EXPECT_EQ(nlconstr_name_or_default(model, 2, buf), KSM_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(nlconstr_name_or_default(model, 0, nullptr), KSM_ERROR_NULL_ARGUMENT);
}

// The summary's lines for the nonlinear objective terms and constraints,
// and the coefficient ranges of the statistics.
TEST_F(NlQueriesTest, StatisticsLinesAndCoefficientRanges) {
    // x0 * x1 * x2 + exp(2 * x3) + sin(7): three terms (two of the product,
    // one of exp), the constants 2 counted, 7 (under sin) not.
    Expr obj{{NL_OP_PLUS, NL_OP_MULTIPLY, V, V, V, NL_OP_EXP, NL_OP_MULTIPLY, C, V, NL_OP_SIN, C},
             {-1, -1, 0, 1, 2, -1, -1, 2, 3, -1, 7},
             {-1, 0, 1, 1, 1, 0, 5, 6, 6, 0, 9}};
    set_objective(obj);
    add(affine(3, 0, 2), '<', -40);
    update();
    log.clear();
    ASSERT_EQ(print_model_statistics(model), 0);
    EXPECT_NE(log.find("Model has 3 nonlinear objective terms\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Model has 1 nonlinear constraint\n"), std::string::npos) << log;
    double omax, omin, cmax, cmin, rmax;
    nl_coef_ranges(model, &omax, &omin, &cmax, &cmin, &rmax);
    EXPECT_EQ(omax, 2.0);
    EXPECT_EQ(omin, 2.0);
    EXPECT_EQ(cmax, 3.0);
    EXPECT_EQ(cmin, 2.0);
    EXPECT_EQ(rmax, 40.0);
    log.clear();
    ASSERT_EQ(print_coefficient_statistics(model, 1), 0);
    EXPECT_NE(log.find("  NLObj coe range  [2e+00, 2e+00]\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  NLCon coe range  [2e+00, 3e+00]\n"), std::string::npos) << log;

    // One term and two constraints.
    Expr sine{{NL_OP_SIN, V}, {-1, 0}, {-1, 0}};
    set_objective(sine);
    add(var(1), '<', 1);
    update();
    log.clear();
    ASSERT_EQ(print_model_statistics(model), 0);
    EXPECT_NE(log.find("Model has 1 nonlinear objective term\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Model has 2 nonlinear constraints\n"), std::string::npos) << log;
}

// The fingerprint covers the nonlinear part: equal for a zero of either
// sign, different for another sense.
TEST_F(NlQueriesTest, FingerprintOfTheNonlinearPart) {
    const uint32_t linear = fingerprint();
    add(affine(2, 1, 0.0), '<', 0.0);
    update();
    const uint32_t plus = fingerprint();
    EXPECT_NE(plus, linear);
    EXPECT_EQ(fingerprint(), plus);

    ASSERT_EQ(KSMdelnlconstrs(model, -1, nullptr), 0);
    add(affine(2, 1, -0.0), '<', -0.0);
    update();
    EXPECT_EQ(fingerprint(), plus);

    ASSERT_EQ(KSMsetcharattrelement(model, "NLCSense", 0, '>'), 0);
    update();
    EXPECT_NE(fingerprint(), plus);

    uint64_t a = 7, b = 7;
    nl_store_hash(store(), &a);
    nl_store_hash(store(), &b);
    EXPECT_EQ(a, b);
}

}  // namespace
