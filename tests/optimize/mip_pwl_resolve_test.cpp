// A mixed-integer model with a piecewise-linear objective that is not
// convex, solved, changed so that its optimum is cut off, and solved again
// on the same model: the points the first solve left behind are offered to
// the second one, and one that no longer satisfies the model must not be
// taken.  The answer is the optimum an enumeration of the integer box
// finds, at a point feasible in the changed model whose cost recomputed
// from the function's points is ObjVal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

struct Column {
    double ub;
    std::vector<double> px, py;
};

double cost_at(const Column &c, double v) {
    size_t k = 1;
    while (k + 1 < c.px.size() && v > c.px[k]) k++;
    const double t = (v - c.px[k - 1]) / (c.px[k] - c.px[k - 1]);
    return c.py[k - 1] + t * (c.py[k] - c.py[k - 1]);
}

// The smallest cost over the integer points of [0, ub] that meet demand.
double enumerated_optimum(const std::vector<Column> &cols, const std::vector<double> &ub,
                          double demand) {
    std::vector<double> x(cols.size(), 0.0);
    double best = INFINITY;
    for (;;) {
        double sum = 0.0, f = 0.0;
        for (size_t j = 0; j < x.size(); j++) {
            sum += x[j];
            f += cost_at(cols[j], x[j]);
        }
        if (sum >= demand - 1e-9) best = std::min(best, f);
        size_t k = 0;
        while (k < x.size() && x[k] >= ub[k]) x[k++] = 0.0;
        if (k == x.size()) break;
        x[k] += 1.0;
    }
    return best;
}

struct Setting {
    int presolve;
    int sense;  // 1: the cost minimised, -1: its negation maximised
};

void PrintTo(const Setting &s, std::ostream *os) {
    *os << "Presolve " << s.presolve << (s.sense < 0 ? ", maximised" : ", minimised");
}

class MipPwlResolve : public ::testing::TestWithParam<Setting> {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    // Solves the model and checks the answer against the enumeration over
    // the box [0, ub] (negated when the model maximises the negated cost).
    void solve_and_check(const std::vector<Column> &cols, const std::vector<double> &ub,
                         double demand, int sense, const std::string &what) {
        const int n = int(cols.size());
        ASSERT_EQ(KSMoptimize(model), 0) << what << ": " << KSMgeterrormsg(env);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL) << what;
        double objective = NAN, bound = NAN;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        const double optimum = sense * enumerated_optimum(cols, ub, demand);
        EXPECT_TRUE(presolved_check::within(objective, optimum))
            << what << ": " << objective << " vs " << optimum;
        EXPECT_LE(sense * bound, sense * objective + 1e-6 * std::max(1.0, std::fabs(objective)))
            << what;
        std::vector<double> x(size_t(n), 0.0);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        double sum = 0.0, f = 0.0;
        for (int j = 0; j < n; j++) {
            const double v = x[size_t(j)];
            EXPECT_NEAR(v, std::round(v), 1e-6) << what << ": column " << j;
            EXPECT_GE(v, -1e-6) << what << ": column " << j;
            EXPECT_LE(v, ub[size_t(j)] + 1e-6) << what << ": column " << j;
            sum += v;
            f += sense * cost_at(cols[size_t(j)], v);
        }
        EXPECT_GE(sum, demand - 1e-6) << what;
        EXPECT_TRUE(presolved_check::within(f, objective))
            << what << ": the point's cost " << f << " vs ObjVal " << objective;
    }
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

// The first optimum, 51 at (7, 1), is found again by a second solve of the
// unchanged model, which starts from it; it is cut off by the upper bound
// 6 on the first column (then 6 + 2 costs 57); a bound raised again
// brings it back.
TEST_P(MipPwlResolve, PointsOfAnEarlierSolveAreTakenOnlyWhereTheyHold) {
    const int presolve = GetParam().presolve, sense = GetParam().sense;
    const std::vector<Column> cols = {{7, {0, 3, 7}, {0, 24, 42}},      {3, {0, 2, 3}, {0, 18, 23}},
                                      {6, {0, 2, 4, 6}, {0, 12, 6, 30}}, {5, {0, 1, 5}, {0, 9, 29}},
                                      {6, {0, 3, 6}, {0, 20, 26}},       {4, {0, 2, 4}, {0, 11, 19}}};
    const double demand = 19;
    const int n = int(cols.size());
    std::vector<double> obj(size_t(n), 0.0), lb(size_t(n), 0.0), ub;
    std::vector<presolved_check::Row> rows(1);
    rows[0].sense = '>';
    rows[0].rhs = demand;
    for (int j = 0; j < n; j++) {
        ub.push_back(cols[size_t(j)].ub);
        rows[0].terms.push_back({j, 1.0});
    }
    model = presolved_check::new_small_model(env, "pwl", obj, lb, ub, std::string(size_t(n), 'I'),
                                             rows);
    ASSERT_NE(model, nullptr);
    for (int j = 0; j < n; j++) {
        std::vector<double> py = cols[size_t(j)].py;
        for (double &v : py) v *= sense;
        ASSERT_EQ(KSMsetpwlobj(model, j, int(py.size()), cols[size_t(j)].px.data(), py.data()), 0);
    }
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", presolve), 0);
    const std::string tag =
        "Presolve " + std::to_string(presolve) + (sense < 0 ? ", maximised" : ", minimised");
    ASSERT_NO_FATAL_FAILURE(solve_and_check(cols, ub, demand, sense, tag + ", first solve"));
    ASSERT_NO_FATAL_FAILURE(solve_and_check(cols, ub, demand, sense, tag + ", solved again"));

    ub[0] = 6;
    ASSERT_EQ(KSMsetdblattrelement(model, "UB", 0, ub[0]), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_NO_FATAL_FAILURE(solve_and_check(cols, ub, demand, sense, tag + ", first column at most 6"));

    ub[0] = 7;
    ASSERT_EQ(KSMsetdblattrelement(model, "UB", 0, ub[0]), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_NO_FATAL_FAILURE(solve_and_check(cols, ub, demand, sense, tag + ", bound raised again"));
}

INSTANTIATE_TEST_SUITE_P(Settings, MipPwlResolve,
                         ::testing::Values(Setting{-1, 1}, Setting{2, 1}, Setting{-1, -1},
                                           Setting{2, -1}));

}  // namespace
