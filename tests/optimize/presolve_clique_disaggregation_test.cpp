// Switch rows disaggregated through a clique row of their switches, through
// KSMpresolvemodel: small integer models in which x and y must drop to
// their least-contributing bounds whenever one of the switches forces,
// presolved with the reduction on (threshold 2) and off, dual reductions
// off (they would merge or fix x and y first).  With it on the
// presolved model holds one row per disaggregated column linking it to
// every switch; in every setting the presolved model solved by CBC has the
// optimum found by enumerating the original's integer points, and that
// optimum mapped back through the reduction log is feasible and optimal in
// the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "presolved_point_check.h"
#include "presolved_fixture.h"
#include "test_env.h"

namespace {

using presolved_check::Row;

struct SmallModel {
    const char *name;
    std::vector<double> obj, lb, ub;  // finite bounds: the optimum is found by enumeration
    std::string vtype;                // integer columns only
    std::vector<Row> rows;
};

// Integer x in [0, 4] and y in [0, 3] (columns 0 and 1) and k switches
// b_i (columns 2 ..): b_i = 1 forces x = y = 0 through x + y + 7 b_i <= 7,
// and at most one b_i is 1.  The objective prefers x, y and one switch.
SmallModel switches_at_one(const char *name, std::vector<double> switch_costs) {
    const int k = int(switch_costs.size());
    SmallModel s{name, {-2, -1}, {0, 0}, {4, 3}, "CC", {}};
    Row clique{{}, '<', 1};
    for (int i = 0; i < k; i++) {
        s.obj.push_back(switch_costs[size_t(i)]);
        s.lb.push_back(0);
        s.ub.push_back(1);
        s.vtype += "B";
        s.rows.push_back({{{0, 1}, {1, 2}, {2 + i, 10}}, '<', 10});
        clique.terms.push_back({2 + i, 1});
    }
    s.rows.push_back(clique);
    return s;
}

// The mirror image: b_i = 0 forces x = y = 0 through x + y <= 7 b_i, and
// at least k - 1 of the b_i are 1.
SmallModel switches_at_zero(const char *name, std::vector<double> switch_costs) {
    const int k = int(switch_costs.size());
    SmallModel s{name, {-2, -1}, {0, 0}, {4, 3}, "CC", {}};
    Row clique{{}, '>', double(k - 1)};
    for (int i = 0; i < k; i++) {
        s.obj.push_back(switch_costs[size_t(i)]);
        s.lb.push_back(0);
        s.ub.push_back(1);
        s.vtype += "B";
        s.rows.push_back({{{0, 1}, {1, 2}, {2 + i, -10}}, '<', 0});
        clique.terms.push_back({2 + i, 1});
    }
    s.rows.push_back(clique);
    return s;
}

// The rows of a model, each with its terms in column order, ordered by
// their terms.
std::vector<Row> presolved_rows(KSMmodel *model) {
    int m = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    std::vector<Row> rows;
    for (int i = 0; i < m; i++) {
        int nz = 0, beg = 0;
        EXPECT_EQ(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, i, 1), 0);
        std::vector<int> ind(size_t(nz) + 1);
        std::vector<double> val(size_t(nz) + 1);
        EXPECT_EQ(KSMgetconstrs(model, &nz, &beg, ind.data(), val.data(), i, 1), 0);
        Row row{{}, '<', 0.0};
        for (int k = 0; k < nz; k++) row.terms.push_back({ind[size_t(k)], val[size_t(k)]});
        std::sort(row.terms.begin(), row.terms.end());
        EXPECT_EQ(KSMgetcharattrelement(model, "Sense", i, &row.sense), 0);
        EXPECT_EQ(KSMgetdblattrelement(model, "RHS", i, &row.rhs), 0);
        rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(),
              [](const Row &a, const Row &b) { return a.terms < b.terms; });
    return rows;
}

std::string describe(const std::vector<Row> &rows) {
    std::string text;
    for (const Row &row : rows) {
        for (auto [j, v] : row.terms) text += " " + std::to_string(v) + " x" + std::to_string(j);
        text += std::string(" ") + row.sense + " " + std::to_string(row.rhs) + "\n";
    }
    return text;
}

bool same_rows(const std::vector<Row> &a, const std::vector<Row> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].terms.size() != b[i].terms.size() || a[i].sense != b[i].sense ||
            !presolved_check::within(a[i].rhs, b[i].rhs))
            return false;
        for (size_t k = 0; k < a[i].terms.size(); k++)
            if (a[i].terms[k].first != b[i].terms[k].first ||
                !presolved_check::within(a[i].terms[k].second, b[i].terms[k].second))
                return false;
    }
    return true;
}

struct Case {
    SmallModel model;
    std::vector<Row> disaggregated;  // the presolved rows with the reduction on
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.model.name; }

class PresolvedCliqueDisaggregation : public presolved_check::WholeModelParamTest<Case> {
protected:
    PresolvedCliqueDisaggregation()
        : WholeModelFixture("ksm_clique_disagg", presolved_check::CbcUse::optional) {}

    // Presolves s with the given threshold and checks the optimum; the
    // presolved model's rows go to *rows.
    void presolve_and_check(const SmallModel &s, int threshold, std::vector<Row> *rows) {
        const double optimum = presolved_check::enumerate_optimum(s.obj, s.lb, s.ub, s.rows);
        ASSERT_FALSE(std::isnan(optimum));
        KSMmodel *model = presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub,
                                                           s.vtype, s.rows);
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(presolved_check::isolate_reduction(menv, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_PRESMARTDISAGG", threshold), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_MOREPREINFO", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "DualReductions", 0), 0);
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        ASSERT_NE(presolved, nullptr);
        *rows = presolved_rows(presolved);
        if (cbc.empty()) {
            KSMfreemodel(presolved);
            KSMfreemodel(model);
            GTEST_SKIP() << "cbc is not installed";
        }
        std::string log;
        const std::vector<double> x_pre =
            presolved_check::solve_presolved(presolved, cbc, dir, &log);
        if (PEER_SKIPPED()) {
            KSMfreemodel(presolved);
            KSMfreemodel(model);
            return;
        }
        int npre = 0;
        EXPECT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
        if (npre > 0) {
            EXPECT_FALSE(x_pre.empty()) << log;
        }
        if (npre == 0 || !x_pre.empty())
            presolved_check::expect_maps_back(model, presolved, x_pre, optimum);
        KSMfreemodel(presolved);
        KSMfreemodel(model);
    }
};

TEST_P(PresolvedCliqueDisaggregation, OptimumKeptAndPointMapsBack) {
    const Case &c = GetParam();
    std::vector<Row> on, off;
    ASSERT_NO_FATAL_FAILURE(presolve_and_check(c.model, 2, &on));
    // x and y each get a row of their own over all switches, with their
    // ranges as the switches' coefficients; the switch rows are gone.
    EXPECT_TRUE(same_rows(on, c.disaggregated)) << describe(on);
    ASSERT_NO_FATAL_FAILURE(presolve_and_check(c.model, 0, &off));
    EXPECT_FALSE(same_rows(off, c.disaggregated)) << describe(off);
}

// The presolved rows with the reduction on, over x (column 0), y (1) and
// the three switches (2, 3, 4), in the order of presolved_rows.
const std::vector<Row> kAtOne{{{{0, 1}, {2, 4}, {3, 4}, {4, 4}}, '<', 4},
                              {{{1, 1}, {2, 3}, {3, 3}, {4, 3}}, '<', 3},
                              {{{2, 1}, {3, 1}, {4, 1}}, '<', 1}};
const std::vector<Row> kAtZero{{{{0, 1}, {2, -4}, {3, -4}, {4, -4}}, '<', -8},
                               {{{1, 1}, {2, -3}, {3, -3}, {4, -3}}, '<', -6},
                               {{{2, -1}, {3, -1}, {4, -1}}, '<', -2}};

INSTANTIATE_TEST_SUITE_P(
    Models, PresolvedCliqueDisaggregation,
    ::testing::Values(Case{switches_at_one("at_one_free", {-1, -1, -1}), kAtOne},
                      Case{switches_at_one("at_one_paid", {-8, -2, -9}), kAtOne},
                      Case{switches_at_zero("at_zero_free", {1, 1, 1}), kAtZero},
                      Case{switches_at_zero("at_zero_paid", {-8, 2, -9}), kAtZero}),
    [](const ::testing::TestParamInfo<Case> &info) { return info.param.model.name; });

}  // namespace
