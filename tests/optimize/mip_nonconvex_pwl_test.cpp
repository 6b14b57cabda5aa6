// Mixed-integer models whose piecewise-linear objective is not convex,
// solved through KSMoptimize with presolve off, at its default and at its
// strongest: the search must see the function's pieces as they are (the
// LP relaxation of a concave cost alone would price every point at the
// chord), so the optimum is the one an enumeration of the integer box
// finds, the point is feasible, and its objective recomputed from the
// function's points is ObjVal.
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
    double ub;                   // integer column in [0, ub]
    std::vector<double> px, py;  // the points of its cost
};

struct Case {
    const char *what;
    std::vector<Column> cols;
    double demand;  // sum of the columns >= demand
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

// The cost of a column at v, interpolated between its points.
double cost_at(const Column &c, double v) {
    size_t k = 1;
    while (k + 1 < c.px.size() && v > c.px[k]) k++;
    const double t = (v - c.px[k - 1]) / (c.px[k] - c.px[k - 1]);
    return c.py[k - 1] + t * (c.py[k] - c.py[k - 1]);
}

// The smallest cost over the integer points of the box that meet the
// demand.
double enumerated_optimum(const Case &c) {
    std::vector<double> x(c.cols.size(), 0.0);
    double best = INFINITY;
    for (;;) {
        double sum = 0.0, f = 0.0;
        for (size_t j = 0; j < x.size(); j++) {
            sum += x[j];
            f += cost_at(c.cols[j], x[j]);
        }
        if (sum >= c.demand - 1e-9) best = std::min(best, f);
        size_t k = 0;
        while (k < x.size() && x[k] >= c.cols[k].ub) x[k++] = 0.0;
        if (k == x.size()) break;
        x[k] += 1.0;
    }
    return best;
}

const Case kCases[] = {
    // Optimum 51 at (7, 1); both columns at their upper bounds cost 65.
    {"two concave costs, demand 8",
     {{7, {0, 3, 7}, {0, 24, 42}}, {3, {0, 2, 3}, {0, 18, 23}}},
     8},
    {"two concave costs of three pieces, demand 2",
     {{4, {0, 1, 2, 4}, {0, 10, 17, 27}}, {7, {0, 1, 4, 7}, {0, 8, 28, 42}}},
     2},
    // Neither convex nor concave: a dip at 4 in the first column.
    {"a cost with a dip and a concave one, demand 5",
     {{8, {0, 2, 4, 8}, {0, 12, 6, 30}}, {6, {0, 3, 6}, {0, 15, 21}}},
     5},
};

class MipNonconvexPwl : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

TEST_P(MipNonconvexPwl, OptimumOfTheEnumeration) {
    const Case &c = GetParam();
    const double optimum = enumerated_optimum(c);
    const int n = int(c.cols.size());
    for (const int presolve : {0, -1, 2}) {
        const std::string what = std::string(c.what) + ", Presolve " + std::to_string(presolve);
        KSMfreemodel(model);
        model = nullptr;
        std::vector<double> obj(size_t(n), 0.0), lb(size_t(n), 0.0), ub;
        std::vector<presolved_check::Row> rows(1);
        rows[0].sense = '>';
        rows[0].rhs = c.demand;
        for (int j = 0; j < n; j++) {
            ub.push_back(c.cols[size_t(j)].ub);
            rows[0].terms.push_back({j, 1.0});
        }
        model = presolved_check::new_small_model(env, "pwl", obj, lb, ub, std::string(size_t(n), 'I'),
                                                 rows);
        ASSERT_NE(model, nullptr) << what;
        for (int j = 0; j < n; j++) {
            const Column &col = c.cols[size_t(j)];
            ASSERT_EQ(KSMsetpwlobj(model, j, int(col.px.size()), col.px.data(), col.py.data()), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", presolve), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << what << ": " << KSMgeterrormsg(env);
        int status = 0;
        double objective = NAN, bound = NAN;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL) << what;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_TRUE(presolved_check::within(objective, optimum))
            << what << ": " << objective << " vs " << optimum;
        EXPECT_LE(bound, objective + 1e-6 * std::max(1.0, std::fabs(objective))) << what;
        std::vector<double> x(static_cast<size_t>(n), 0.0);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
        double sum = 0.0, f = 0.0;
        for (int j = 0; j < n; j++) {
            const double v = x[size_t(j)];
            EXPECT_NEAR(v, std::round(v), 1e-6) << what << ": column " << j;
            EXPECT_GE(v, -1e-6) << what;
            EXPECT_LE(v, c.cols[size_t(j)].ub + 1e-6) << what;
            sum += v;
            f += cost_at(c.cols[size_t(j)], v);
        }
        EXPECT_GE(sum, c.demand - 1e-6) << what;
        EXPECT_TRUE(presolved_check::within(f, objective))
            << what << ": the point's cost " << f << " vs ObjVal " << objective;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MipNonconvexPwl, ::testing::ValuesIn(kCases));

}  // namespace
