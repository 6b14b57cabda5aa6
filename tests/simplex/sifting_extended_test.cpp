// Sifting in both builds on a wide covering LP: Quad 1 sifts with the
// extended dual simplex, logs as the double build does and reaches the
// optimum of the double build and of a solve without sifting; the
// parameters that sifting sets for its sub-models read as before
// afterwards; the cutoff and the iteration limit end it with their
// statuses.  LP1 and its integer form agree across the builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "sanitizer_build.h"
#include "simplex/precision_dispatch.h"
#include "test_env.h"

namespace {

// W1: min c x with A x >= 1, x in [0, 1]: m rows, n columns, each entry of
// A present with probability 5% (value 1), every row covered, costs in
// [1, 2], from a fixed seed.
struct CoveringLp {
    // Dimensions first, then the column form: the entries of column j sit at ind and val positions
    // beg[j] up to beg[j] + len[j] - 1. obj, lb, ub, beg and len have n items, rhs and sense have
    // m.
    int m = 0, n = 0;
    std::vector<double> obj, lb, ub, rhs, val;
    std::vector<char> sense;
    std::vector<int> beg, len, ind;
};

CoveringLp covering_lp(int m, int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    CoveringLp lp;
    lp.m = m;
    lp.n = n;
    // Becomes 1 for a row once some column has an entry in it, so that the forced entry below is
    // added only where it is still needed.
    std::vector<int> covered(size_t(m), 0);
    for (int j = 0; j < n; j++) {
        lp.beg.push_back(int(lp.ind.size()));
        // The random number is drawn first for each pair, so the forced entry does not shift the
        // sequence. Row i is forced at column i % n: with n > m, row 7 gets an entry from column 7
        // if columns 0 to 6 and the draw gave none. Hence x = 1 everywhere satisfies each row and
        // the LP is feasible.
        for (int i = 0; i < m; i++)
            if (unit(rng) < 0.05 || (j == i % n && covered[size_t(i)] == 0)) {
                lp.ind.push_back(i);
                lp.val.push_back(1.0);
                covered[size_t(i)] = 1;
            }
        lp.len.push_back(int(lp.ind.size()) - lp.beg.back());
        lp.obj.push_back(1.0 + unit(rng));
        lp.lb.push_back(0.0);
        lp.ub.push_back(1.0);
    }
    lp.rhs.assign(size_t(m), 1.0);
    lp.sense.assign(size_t(m), '>');
    return lp;
}

// Largest violation of the bounds and rows by x, worked out from the LP data rather than taken
// from the solver. It starts at 0, so a feasible point gives 0; x[j] = -0.2 counts 0.2 and a row
// with activity 0.7 counts 0.3. The entries of A are all 1, so x[j] is added without reading val.
double covering_violation(const CoveringLp &lp, const std::vector<double> &x) {
    std::vector<double> act(size_t(lp.m), 0.0);
    double v = 0.0;
    for (int j = 0; j < lp.n; j++) {
        v = std::max({v, -x[size_t(j)], x[size_t(j)] - 1.0});
        for (int k = lp.beg[size_t(j)]; k < lp.beg[size_t(j)] + lp.len[size_t(j)]; k++)
            act[size_t(lp.ind[size_t(k)])] += x[size_t(j)];
    }
    for (int i = 0; i < lp.m; i++) v = std::max(v, 1.0 - act[size_t(i)]);
    return v;
}

// The start values mark what was not read: status -1 if the load failed, and NAN in the three
// numbers unless the solve ended optimal. A comparison with NAN is false, so such a run cannot
// pass a tolerance check.
struct SiftRun {
    int status = -1;
    double obj = NAN;
    double max_vio = NAN;
    double violation = NAN;
    std::string log;
};

// The tests fill this by position, so the order of the fields matters. Fields left out keep their
// defaults, where 1e100 stands for no cutoff and no iteration limit.
struct Settings {
    int quad = 0;
    int sifting = 1;
    int sift_method = 1;
    double cutoff = 1e100;
    double iteration_limit = 1e100;
};

// Loads, solves and frees one model. It returns a value, so it can only use EXPECT checks, as
// ASSERT needs a void function; callers assert on the returned status instead.
SiftRun solve(KSMenv *env, const CoveringLp &lp, const Settings &s) {
    SiftRun r;
    KSMmodel *model = nullptr;
    // The load gets copies, so lp stays unchanged and one LP can serve several solves of a test.
    std::vector<double> obj = lp.obj, lb = lp.lb, ub = lp.ub, rhs = lp.rhs, val = lp.val;
    std::vector<char> sense = lp.sense;
    std::vector<int> beg = lp.beg, len = lp.len, ind = lp.ind;
    EXPECT_EQ(KSMloadmodel(env, &model, "W1", lp.n, lp.m, 1, 0.0, obj.data(), sense.data(),
                           rhs.data(), beg.data(), len.data(), ind.data(), val.data(), lb.data(),
                           ub.data(), nullptr, nullptr, nullptr),
              0);
    if (model == nullptr) return r;
    // Capture begins before the solve so that the banner is in the log. r.log has to stay alive as
    // long as the model, which is freed before r is returned.
    capture_model_log(model, &r.log);
    KSMenv *menv = KSMgetenv(model);
    EXPECT_EQ(KSMsetintparam(menv, "Method", 1), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Quad", s.quad), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Sifting", s.sifting), 0);
    EXPECT_EQ(KSMsetintparam(menv, "SiftMethod", s.sift_method), 0);
    // Without presolve the simplex sees all columns of this inequality-only LP, and sifting keeps
    // the wide shape it needs.
    EXPECT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
    EXPECT_EQ(KSMsetdblparam(menv, "Cutoff", s.cutoff), 0);
    EXPECT_EQ(KSMsetdblparam(menv, "IterationLimit", s.iteration_limit), 0);
    EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(KSMgetintattr(model, "Status", &r.status), 0);
    if (r.status == KSM_OPTIMAL) {
        std::vector<double> x(size_t(lp.n), NAN);
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &r.obj), 0);
        EXPECT_EQ(KSMgetdblattr(model, "MaxVio", &r.max_vio), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, lp.n, x.data()), 0);
        r.violation = covering_violation(lp, x);
    }
    // The parameters sifting sets for its sub-models are the caller's again.
    int ival = -9;
    double dval = NAN;
    EXPECT_EQ(KSMgetintparam(menv, "Method", &ival), 0);
    EXPECT_EQ(ival, 1);
    EXPECT_EQ(KSMgetintparam(menv, "Quad", &ival), 0);
    EXPECT_EQ(ival, s.quad);
    EXPECT_EQ(KSMgetintparam(menv, "Sifting", &ival), 0);
    EXPECT_EQ(ival, s.sifting);
    // ScaleFlag and SimplexPricing are not set above, so -1 is the value they had before the
    // solve.
    EXPECT_EQ(KSMgetintparam(menv, "ScaleFlag", &ival), 0);
    EXPECT_EQ(ival, -1);
    EXPECT_EQ(KSMgetintparam(menv, "SimplexPricing", &ival), 0);
    EXPECT_EQ(ival, -1);
    EXPECT_EQ(KSMgetintparam(menv, "OutputFlag", &ival), 0);
    EXPECT_EQ(ival, 1);
    // Compared exactly: the caller's number has to come back unchanged, not merely close.
    EXPECT_EQ(KSMgetdblparam(menv, "Cutoff", &dval), 0);
    EXPECT_EQ(dval, s.cutoff);
    KSMfreemodel(model);
    return r;
}

bool has(const std::string &log, const char *text) { return log.find(text) != std::string::npos; }

class SiftingExtended : public QuietEnvTest {
protected:
    SiftingExtended() : QuietEnvTest(1) {}
    // The base runs first because TearDown still follows a skip here. A skip in SetUp keeps the
    // test body from running.
    void SetUp() override {
        QuietEnvTest::SetUp();
        if (!simplex_extended_available()) GTEST_SKIP() << "no 80-bit arithmetic here";
    }
    // Each test has its own fixture, and the fixed seed gives each the same LP. Even the smaller
    // 2000 columns meet both limits for requested sifting: 1000 columns and 5 m = 500.
    CoveringLp w1 = covering_lp(100, SANITIZER_BUILD ? 2000 : 20000, 115);
};

TEST_F(SiftingExtended, W1InBothBuildsMatchesTheSolveWithoutSifting) {
    // The reference run: double build, sifting off.
    const SiftRun plain = solve(env, w1, Settings{0, 0, 1});
    ASSERT_EQ(plain.status, KSM_OPTIMAL) << plain.log;
    EXPECT_FALSE(has(plain.log, "Starting sifting"));
    double objs[2] = {NAN, NAN};
    for (int quad : {0, 1}) {
        SCOPED_TRACE(quad);
        const SiftRun r = solve(env, w1, Settings{quad, 1, 1});
        ASSERT_EQ(r.status, KSM_OPTIMAL) << r.log;
        EXPECT_TRUE(has(r.log, "Starting sifting (using dual simplex for sub-problems)...\n"))
            << r.log;
        EXPECT_TRUE(has(r.log, "    Iter     Pivots    Primal Obj      Dual Obj        Time\n"));
        EXPECT_TRUE(has(r.log, "\n       0    "));  // the line of pass 0
        EXPECT_TRUE(has(r.log, "Sifting complete\n"));
        EXPECT_EQ(has(r.log, "Warning: switch to quad precision"), false);
        // Relative for large optima and absolute near 0: an optimum of 9 allows a difference of
        // 1e-6. The two sifting runs are held to a tighter 1e-9 after the loop.
        EXPECT_NEAR(r.obj, plain.obj, 1e-7 * (1.0 + std::fabs(plain.obj)));
        EXPECT_LE(r.max_vio, 1e-6);
        EXPECT_LE(r.violation, 1e-6);
        objs[quad] = r.obj;
    }
    EXPECT_NEAR(objs[0], objs[1], 1e-9 * (1.0 + std::fabs(objs[0])));
}

TEST_F(SiftingExtended, PrimalSubProblemsUnderQuad1) {
    const SiftRun r = solve(env, w1, Settings{1, 1, 0});
    ASSERT_EQ(r.status, KSM_OPTIMAL) << r.log;
    EXPECT_TRUE(has(r.log, "Starting sifting (using primal simplex for sub-problems)...\n"))
        << r.log;
    EXPECT_LE(r.max_vio, 1e-6);
    EXPECT_LE(r.violation, 1e-6);
}

TEST_F(SiftingExtended, CutoffAndIterationLimitUnderQuad1) {
    const SiftRun plain = solve(env, w1, Settings{1, 1, 1});
    ASSERT_EQ(plain.status, KSM_OPTIMAL) << plain.log;
    // Costs are at least 1 and a covered row needs a total x of at least 1, so the optimum is
    // positive and half of it lies below it. With an optimum of 8 the cutoff is 4, which no
    // feasible point reaches.
    const SiftRun cut = solve(env, w1, Settings{1, 1, 1, 0.5 * plain.obj});
    EXPECT_EQ(cut.status, KSM_CUTOFF) << cut.log;
    // The cutoff is given as 1e100 only to reach the next field. At x = 0 all 100 rows are
    // violated, so five iterations are expected to fall short of the optimum.
    const SiftRun limited = solve(env, w1, Settings{1, 1, 1, 1e100, 5});
    EXPECT_EQ(limited.status, KSM_ITERATION_LIMIT) << limited.log;
}

// LP1: min -5x - 4y with 6x + 4y <= 24, x + 2y <= 6, x, y >= 0: -21 at
// (3, 1.5); with x and y integer, -20.
TEST_F(SiftingExtended, Lp1AndIntegerLp1AgreeAcrossBuilds) {
    for (char vtype : {'C', 'I'}) {
        SCOPED_TRACE(vtype);
        double objs[2] = {NAN, NAN};
        for (int quad : {0, 1}) {
            SCOPED_TRACE(quad);
            double obj[2] = {-5, -4}, lb[2] = {0, 0}, ub[2] = {1e100, 1e100};
            char vt[2] = {vtype, vtype};
            KSMmodel *model = nullptr;
            ASSERT_EQ(KSMnewmodel(env, &model, "LP1", 2, obj, lb, ub, vt, nullptr), 0);
            int ind[2] = {0, 1};
            double r1[2] = {6, 4}, r2[2] = {1, 2};
            ASSERT_EQ(KSMaddconstr(model, 2, ind, r1, '<', 24, nullptr), 0);
            ASSERT_EQ(KSMaddconstr(model, 2, ind, r2, '<', 6, nullptr), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Quad", quad), 0);
            ASSERT_EQ(KSMoptimize(model), 0);
            int status = -1;
            double x[2] = {NAN, NAN}, max_vio = NAN;
            ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
            ASSERT_EQ(status, KSM_OPTIMAL);
            ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objs[quad]), 0);
            ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x), 0);
            ASSERT_EQ(KSMgetdblattr(model, "MaxVio", &max_vio), 0);
            // The integer optimum is (4, 0): 6 * 4 = 24 meets the first row, 4 <= 6 the second,
            // and -5 * 4 = -20.
            EXPECT_NEAR(objs[quad], vtype == 'C' ? -21.0 : -20.0, 1e-9);
            EXPECT_LE(max_vio, 1e-6);
            EXPECT_LE(6 * x[0] + 4 * x[1], 24 + 1e-6);
            EXPECT_LE(x[0] + 2 * x[1], 6 + 1e-6);
            if (vtype == 'I') {
                double bound = NAN;
                ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
                // In a minimization the bound lies at or below the objective of the solution
                // found.
                EXPECT_LE(bound, objs[quad] + 1e-6);
                EXPECT_NEAR(x[0], std::round(x[0]), 1e-6);
                EXPECT_NEAR(x[1], std::round(x[1]), 1e-6);
            } else {
                // Both rows are tight at the continuous optimum: twice the second row taken from
                // the first gives 4x = 12, so x = 3 and y = 1.5. No other point is optimal, so x
                // can be compared directly.
                EXPECT_NEAR(x[0], 3.0, 1e-9);
                EXPECT_NEAR(x[1], 1.5, 1e-9);
            }
            KSMfreemodel(model);
        }
        EXPECT_NEAR(objs[0], objs[1], 1e-9);
    }
}

}  // namespace
