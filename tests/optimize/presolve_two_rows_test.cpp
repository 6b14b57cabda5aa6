// The two-row reductions of the main presolve through KSMpresolvemodel:
// small integer models where one row, read under another, makes a row
// redundant, tightens a bound or a coefficient, or shows the model
// infeasible.  Each model is presolved with the reduction off and on (and
// at each setting of KEST_PAR_PRETWOROWS); the presolved model solved by
// CBC has the optimum found by enumerating the original's integer points,
// and that optimum mapped back through the reduction log is feasible and
// optimal in the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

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

double enumerate_optimum(const SmallModel &s) {
    return presolved_check::enumerate_optimum(s.obj, s.lb, s.ub, s.rows);
}

class PresolveTwoRows : public presolved_check::WholeModelTest {
protected:
    PresolveTwoRows() : WholeModelFixture("ksm_two_rows", presolved_check::CbcUse::optional) {}

    KSMmodel *make(const SmallModel &s, int two_rows, int presolve = -1) {
        KSMmodel *model =
            presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub, s.vtype, s.rows);
        if (model == nullptr) return nullptr;
        KSMenv *menv = KSMgetenv(model);
        // The dual arguments and the other reductions would take these
        // small models apart first.
        EXPECT_EQ(KSMsetintparam(menv, "DualReductions", 0), 0);
        EXPECT_EQ(presolved_check::isolate_reduction(menv, "KEST_PAR_PRETWOROWS"), 0);
        EXPECT_EQ(KSMsetintparam(menv, "KEST_PAR_PRETWOROWS", two_rows), 0);
        EXPECT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
        EXPECT_EQ(KSMsetintparam(menv, "KEST_PAR_MOREPREINFO", 1), 0);
        EXPECT_EQ(KSMupdatemodel(model), 0);
        return model;
    }

    // Presolves s at the setting, checks the presolved optimum (CBC) and
    // the point mapped back against the enumerated optimum, and hands out
    // the presolved model (the caller frees both) through *presolved.
    void presolve_and_check(const SmallModel &s, int two_rows, int presolve, KSMmodel **model_out,
                            KSMmodel **presolved_out) {
        const double optimum = enumerate_optimum(s);
        ASSERT_FALSE(std::isnan(optimum));
        KSMmodel *model = make(s, two_rows, presolve);
        ASSERT_NE(model, nullptr);
        *model_out = model;
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        ASSERT_NE(presolved, nullptr);
        *presolved_out = presolved;
        if (cbc.empty()) GTEST_SKIP() << "cbc is not installed";
        std::string log;
        const std::vector<double> x_pre =
            presolved_check::solve_presolved(presolved, cbc, dir, &log);
        if (PEER_SKIPPED()) return;
        int npre = 0;
        ASSERT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
        if (npre > 0) {
            ASSERT_FALSE(x_pre.empty()) << log;
        }
        presolved_check::expect_maps_back(model, presolved, x_pre, optimum);
    }

    struct Counts {
        int rows = 0, cols = 0, nzs = 0;
    };
    Counts counts(KSMmodel *presolved) {
        Counts c;
        EXPECT_EQ(KSMgetintattr(presolved, "NumConstrs", &c.rows), 0);
        EXPECT_EQ(KSMgetintattr(presolved, "NumVars", &c.cols), 0);
        EXPECT_EQ(KSMgetintattr(presolved, "NumNZs", &c.nzs), 0);
        return c;
    }

    // The presolved image of original column j and its bounds and largest
    // absolute coefficient.
    struct Image {
        int col = -1;
        double lb = 0.0, ub = 0.0, max_coef = 0.0;
    };
    Image image(KSMmodel *model, KSMmodel *presolved, int j) {
        Image im;
        int n = 0;
        EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        std::vector<int> stat(size_t(n) + 1);
        EXPECT_EQ(KSMgetintattrarray(model, "VarPreStat", 0, n, stat.data()), 0);
        im.col = stat[size_t(j)];
        if (im.col < 0) return im;
        EXPECT_EQ(KSMgetdblattrelement(presolved, "LB", im.col, &im.lb), 0);
        EXPECT_EQ(KSMgetdblattrelement(presolved, "UB", im.col, &im.ub), 0);
        int nz = 0, beg = 0;
        EXPECT_EQ(KSMgetvars(presolved, &nz, nullptr, nullptr, nullptr, im.col, 1), 0);
        std::vector<int> ind(size_t(nz) + 1);
        std::vector<double> val(size_t(nz) + 1);
        EXPECT_EQ(KSMgetvars(presolved, &nz, &beg, ind.data(), val.data(), im.col, 1), 0);
        for (int k = 0; k < nz; k++) im.max_coef = std::max(im.max_coef, std::fabs(val[size_t(k)]));
        return im;
    }
};

// 2 x0 + 3 x1 + x2 <= 6 leaves 2 x0 + 3 x1 <= 6, so 2 x0 + 3 x1 + 2 x3 <= 12
// can never be violated; alone its largest activity is 18.
const SmallModel kRedundant{"redundant",
                            {-1, -2, -1, -1},
                            {0, 0, 0, 0},
                            {3, 3, 3, 3},
                            "IIII",
                            {{{{0, 2}, {1, 3}, {2, 1}}, '<', 6},
                             {{{0, 2}, {1, 3}, {3, 2}}, '<', 12},
                             {{{2, 1}, {3, 1}}, '<', 4}}};

// Under 2 x0 + 3 x1 <= 4, 2 x0 + 3 x1 + 5 b <= 7 has at most 2 of room for
// b: its coefficient becomes 2 (and the right-hand side 4).
const SmallModel kCoefficient{"coefficient",
                              {-2, -3, -4},
                              {0, 0, 0},
                              {3, 3, 1},
                              "IIB",
                              {{{{0, 2}, {1, 3}}, '<', 4}, {{{0, 2}, {1, 3}, {2, 5}}, '<', 7}}};

// 2 x0 + 3 x1 >= 6 leaves 2 x0 + 3 x1 + 4 y <= 20 room 14 for 4 y: y <= 3
// where the row alone gives y <= 5.
const SmallModel kBound{"bound",
                        {1, 1, -3},
                        {0, 0, 0},
                        {3, 3, 10},
                        "III",
                        {{{{0, 2}, {1, 3}}, '>', 6}, {{{0, 2}, {1, 3}, {2, 4}}, '<', 20}}};

TEST_F(PresolveTwoRows, RedundantRowGoes) {
    KSMmodel *m0 = nullptr, *p0 = nullptr, *m1 = nullptr, *p1 = nullptr;
    ASSERT_NO_FATAL_FAILURE(presolve_and_check(kRedundant, 0, -1, &m0, &p0));
    ASSERT_NO_FATAL_FAILURE(presolve_and_check(kRedundant, 2, -1, &m1, &p1));
    EXPECT_EQ(counts(p1).rows, counts(p0).rows - 1);
    EXPECT_EQ(counts(p1).cols, counts(p0).cols);
    KSMfreemodel(p0);
    KSMfreemodel(m0);
    KSMfreemodel(p1);
    KSMfreemodel(m1);
}

TEST_F(PresolveTwoRows, CoefficientIsTightened) {
    KSMmodel *m0 = nullptr, *p0 = nullptr, *m1 = nullptr, *p1 = nullptr;
    ASSERT_NO_FATAL_FAILURE(presolve_and_check(kCoefficient, 0, -1, &m0, &p0));
    ASSERT_NO_FATAL_FAILURE(presolve_and_check(kCoefficient, 2, -1, &m1, &p1));
    const Image off = image(m0, p0, 2), on = image(m1, p1, 2);
    ASSERT_GE(off.col, 0);
    ASSERT_GE(on.col, 0);
    EXPECT_DOUBLE_EQ(off.max_coef, 5.0);
    EXPECT_DOUBLE_EQ(on.max_coef, 2.0);
    KSMfreemodel(p0);
    KSMfreemodel(m0);
    KSMfreemodel(p1);
    KSMfreemodel(m1);
}

TEST_F(PresolveTwoRows, BoundIsTightened) {
    KSMmodel *m0 = nullptr, *p0 = nullptr, *m1 = nullptr, *p1 = nullptr;
    ASSERT_NO_FATAL_FAILURE(presolve_and_check(kBound, 0, -1, &m0, &p0));
    ASSERT_NO_FATAL_FAILURE(presolve_and_check(kBound, 2, -1, &m1, &p1));
    const Image off = image(m0, p0, 2), on = image(m1, p1, 2);
    ASSERT_GE(off.col, 0);
    ASSERT_GE(on.col, 0);
    EXPECT_DOUBLE_EQ(off.ub, 5.0);
    EXPECT_DOUBLE_EQ(on.ub, 3.0);
    KSMfreemodel(p0);
    KSMfreemodel(m0);
    KSMfreemodel(p1);
    KSMfreemodel(m1);
}

// Every setting keeps the optimum; the default (-1) and 1 run the cheaper
// mode, which finds the redundant row of this model as well, and the
// conservative Presolve 1 runs neither call.
TEST_F(PresolveTwoRows, SettingsKeepTheOptimum) {
    struct Setting {
        int two_rows, presolve;
        bool removes;
    };
    const Setting settings[] = {{-1, -1, true}, {0, -1, false}, {1, -1, true},
                                {2, -1, true},  {-1, 1, false}, {0, 1, false}};
    int rows_off = -1, rows_off_conservative = -1;
    std::vector<std::pair<Setting, int>> got;
    for (const Setting &st : settings) {
        SCOPED_TRACE("KEST_PAR_PRETWOROWS " + std::to_string(st.two_rows) + ", Presolve " +
                     std::to_string(st.presolve));
        KSMmodel *m = nullptr, *p = nullptr;
        ASSERT_NO_FATAL_FAILURE(presolve_and_check(kRedundant, st.two_rows, st.presolve, &m, &p));
        const int rows = counts(p).rows;
        if (st.two_rows == 0 && st.presolve == -1) rows_off = rows;
        if (st.two_rows == 0 && st.presolve == 1) rows_off_conservative = rows;
        got.push_back({st, rows});
        KSMfreemodel(p);
        KSMfreemodel(m);
    }
    for (auto [st, rows] : got) {
        const int base = st.presolve == 1 ? rows_off_conservative : rows_off;
        EXPECT_EQ(rows, base - (st.removes ? 1 : 0))
            << "KEST_PAR_PRETWOROWS " << st.two_rows << ", Presolve " << st.presolve;
    }
}

// x + y = 1 and x + y + w = 3 over [0, 1] cannot hold together: the main
// presolve of the binary model finds it, and the continuous model solves
// to Status 3.
TEST_F(PresolveTwoRows, PairThatCannotHoldIsInfeasible) {
    for (const char *types : {"BBB", "CCC"}) {
        SCOPED_TRACE(types);
        const SmallModel s{"pair_infeasible",
                           {1, 1, 1},
                           {0, 0, 0},
                           {1, 1, 1},
                           types,
                           {{{{0, 1}, {1, 1}}, '=', 1}, {{{0, 1}, {1, 1}, {2, 1}}, '=', 3}}};
        KSMmodel *model = make(s, 2);
        ASSERT_NE(model, nullptr);
        if (std::string(types) == "BBB") {
            std::string log;
            capture_model_log(model, &log);
            KSMmodel *presolved = nullptr;
            ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
            EXPECT_EQ(presolved, nullptr);
            EXPECT_NE(log.find("Model is infeasible\n"), std::string::npos) << log;
            KSMfreemodel(presolved);
        } else {
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            int status = 0;
            ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
            EXPECT_EQ(status, KSM_INFEASIBLE);
        }
        KSMfreemodel(model);
    }
}

}  // namespace
