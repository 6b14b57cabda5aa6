// Sifting through the library: wide random LPs solved with Sifting 2 end at
// the optimum of the dual simplex alone with a feasible point and the
// sifting log; the warning on too narrow an LP; infeasible and unbounded
// wide LPs end with the status of the dual simplex; an iteration limit met
// inside a sub-problem ends with the limit status; the parameters changed
// for the sub-solves are back afterwards; every allocation failing in turn
// gives 10001 without a leak and a model that solves afterwards.  Also the
// sifting choice of the workspace load, the length of the dual step and
// the restore of the statuses held outside the working set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "sanitizer_build.h"
#include "simplex/sifting.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

// A wide LP in column form.
struct WideLp {
    int m = 0;
    int n = 0;
    std::vector<double> obj, lb, ub, rhs;
    std::string sense;
    std::vector<int> beg, len, ind;
    std::vector<double> val;
};

enum class WideKind { Feasible, Infeasible, Unbounded, MixedBounds };

// A random wide LP min c x, A x (=, <=, >=) b, bounds on x, feasible by
// construction: every column has 2 to 5 entries (at most m) in [-1, 1], b is A x0 (with
// a margin on the inequality rows) for a sparse point x0 inside the bounds.
// eq_rows rows are equalities, then '<' and '>' rows alternate.  Costs are
// positive except for a few columns with a finite upper bound, so the LP is
// bounded.  MixedBounds: every tenth column has lower bound -5 and every
// 50th (from column 3) is free with cost 0.  Infeasible: one more equality row whose columns all have
// positive entries and bounds [0, ub] asks for -1.  Unbounded: column 0 has
// a negative cost, no upper bound, and only entries that lower '<' rows.
WideLp random_wide_lp(int m, int n, int eq_rows, uint32_t seed, WideKind kind = WideKind::Feasible) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    WideLp lp;
    lp.m = m + (kind == WideKind::Infeasible ? 1 : 0);
    lp.n = n;
    std::vector<std::vector<std::pair<int, double>>> cols(static_cast<size_t>(n));
    std::vector<double> x0(static_cast<size_t>(n), 0.0);
    for (int j = 0; j < n; j++) {
        const int k = std::min(m, 2 + int(rng() % 4));
        std::vector<int> rows;
        while (int(rows.size()) < k) {
            const int i = int(rng() % uint32_t(m));
            bool seen = false;
            for (int r : rows) seen = seen || r == i;
            if (!seen) rows.push_back(i);
        }
        for (int i : rows) cols[size_t(j)].push_back({i, std::round((2.0 * unit(rng) - 1.0) * 1e4) / 1e4});
        if (unit(rng) < 0.01) x0[size_t(j)] = unit(rng);
    }
    std::vector<double> act(static_cast<size_t>(m), 0.0);
    for (int j = 0; j < n; j++)
        for (auto [i, a] : cols[size_t(j)]) act[size_t(i)] += a * x0[size_t(j)];
    for (int i = 0; i < m; i++) {
        char s = i < eq_rows ? '=' : ((i - eq_rows) % 2 == 0 ? '<' : '>');
        lp.sense += s;
        lp.rhs.push_back(act[size_t(i)] + (s == '<' ? 1.0 : s == '>' ? -1.0 : 0.0));
    }
    for (int j = 0; j < n; j++) {
        const bool negative = unit(rng) < 0.02;
        lp.obj.push_back(negative ? -unit(rng) : 0.1 + 1.9 * unit(rng));
        lp.lb.push_back(0.0);
        lp.ub.push_back(negative || unit(rng) < 0.5 ? 10.0 : INF);
    }
    if (kind == WideKind::MixedBounds) {
        for (int j = 0; j < n; j += 10) lp.lb[size_t(j)] = -5.0;
        for (int j = 3; j < n; j += 50) {
            lp.lb[size_t(j)] = -INF;
            lp.ub[size_t(j)] = INF;
            lp.obj[size_t(j)] = 0.0;
        }
    }
    if (kind == WideKind::Unbounded) {
        // Column 0 lowers the first '<' row only and pays for nothing.
        const int row = eq_rows;
        cols[0] = {{row, -1.0}};
        lp.obj[0] = -1.0;
        lp.ub[0] = INF;
    }
    if (kind == WideKind::Infeasible) {
        for (int j = 0; j < n; j += 7) cols[size_t(j)].push_back({m, 1.0});
        lp.sense += '=';
        lp.rhs.push_back(-1.0);
        for (int j = 0; j < n; j += 7) lp.ub[size_t(j)] = 10.0;
    }
    for (int j = 0; j < n; j++) {
        lp.beg.push_back(int(lp.ind.size()));
        for (auto [i, a] : cols[size_t(j)]) {
            lp.ind.push_back(i);
            lp.val.push_back(a);
        }
        lp.len.push_back(int(lp.ind.size()) - lp.beg.back());
    }
    return lp;
}

KSMmodel *load_wide(KSMenv *env, const WideLp &lp) {
    KSMmodel *model = nullptr;
    std::string sense = lp.sense;
    EXPECT_EQ(KSMloadmodel(env, &model, "wide", lp.n, lp.m, 1, 0.0, lp.obj.data(), sense.data(),
                           lp.rhs.data(), lp.beg.data(), lp.len.data(), lp.ind.data(),
                           lp.val.data(), lp.lb.data(), lp.ub.data(), nullptr, nullptr, nullptr),
              0)
        << KSMgeterrormsg(env);
    return model;
}

// The largest violation of the rows and bounds by x.
double max_violation(const WideLp &lp, const std::vector<double> &x) {
    std::vector<double> act(static_cast<size_t>(lp.m), 0.0);
    double vio = 0.0;
    for (int j = 0; j < lp.n; j++) {
        vio = std::max(vio, lp.lb[size_t(j)] - x[size_t(j)]);
        if (lp.ub[size_t(j)] < INF) vio = std::max(vio, x[size_t(j)] - lp.ub[size_t(j)]);
        for (int k = lp.beg[size_t(j)]; k < lp.beg[size_t(j)] + lp.len[size_t(j)]; k++)
            act[size_t(lp.ind[size_t(k)])] += lp.val[size_t(k)] * x[size_t(j)];
    }
    for (int i = 0; i < lp.m; i++) {
        const double d = act[size_t(i)] - lp.rhs[size_t(i)];
        const char s = lp.sense[size_t(i)];
        vio = std::max(vio, s == '=' ? std::fabs(d) : s == '<' ? d : -d);
    }
    return vio;
}

// What one solve left.
struct Solved {
    int rc = -1;
    int status = 0;
    double obj = 0.0;
    double iters = 0.0;
    std::vector<double> x;
    std::string log;
};

// Solves lp in env with the given Sifting (and SiftMethod, Presolve,
// IterationLimit) under the dual simplex.
Solved solve_wide(KSMenv *env, const WideLp &lp, int sifting, int sift_method = -1,
                  int presolve = -1, double iteration_limit = 1e100) {
    Solved s;
    KSMmodel *model = load_wide(env, lp);
    if (model == nullptr) return s;
    capture_model_log(model, &s.log);
    KSMenv *menv = KSMgetenv(model);
    EXPECT_EQ(KSMsetintparam(menv, "Method", 1), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Sifting", sifting), 0);
    EXPECT_EQ(KSMsetintparam(menv, "SiftMethod", sift_method), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
    EXPECT_EQ(KSMsetdblparam(menv, "IterationLimit", iteration_limit), 0);
    s.rc = KSMoptimize(model);
    EXPECT_EQ(KSMgetintattr(model, "Status", &s.status), 0);
    KSMgetdblattr(model, "IterCount", &s.iters);
    if (s.status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &s.obj), 0);
        s.x.resize(size_t(lp.n));
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, lp.n, s.x.data()), 0);
    }
    KSMfreemodel(model);
    return s;
}

bool has(const std::string &log, const std::string &text) {
    return log.find(text) != std::string::npos;
}

class SiftingLp : public QuietEnvTest {
protected:
    SiftingLp() : QuietEnvTest(1) {}
};

// Wide LPs of several shapes, with the dual and the primal simplex for the
// sub-problems: the optimum of the dual simplex alone, a feasible point,
// and the sifting log with its banner, header, first line and end line.
TEST_F(SiftingLp, WideRandomLpsEndAtTheDualSimplexOptimum) {
    struct Case {
        int m, n, eq_rows, sift_method, presolve;
        uint32_t seed;
        const char *banner;
        WideKind kind = WideKind::Feasible;
    };
    // Presolve removes most columns of an LP without equality rows, so the
    // cases after the first run without it.
    const Case cases[] = {
        {20, 30000, 10, -1, -1, 1, "Starting sifting (using dual simplex for sub-problems)...\n"},
        {20, 30000, 10, 0, 0, 2, "Starting sifting (using primal simplex for sub-problems)...\n"},
        {40, 12000, 0, 1, 0, 3, "Starting sifting (using dual simplex for sub-problems)...\n"},
        {30, 9000, 30, 1, 0, 4, "Starting sifting (using dual simplex for sub-problems)...\n"},
        {25, 10000, 8, 1, 0, 5, "Starting sifting (using dual simplex for sub-problems)...\n",
         WideKind::MixedBounds},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("m " + std::to_string(c.m) + " n " + std::to_string(c.n) + " eq " +
                     std::to_string(c.eq_rows) + " SiftMethod " + std::to_string(c.sift_method));
        const WideLp lp = random_wide_lp(c.m, c.n, c.eq_rows, c.seed, c.kind);
        const Solved ref = solve_wide(env, lp, 0, -1, c.presolve);
        ASSERT_EQ(ref.rc, 0);
        ASSERT_EQ(ref.status, KSM_OPTIMAL);
        EXPECT_FALSE(has(ref.log, "sifting"));
        const Solved s = solve_wide(env, lp, 2, c.sift_method, c.presolve);
        ASSERT_EQ(s.rc, 0);
        ASSERT_EQ(s.status, KSM_OPTIMAL) << s.log;
        EXPECT_NEAR(s.obj, ref.obj, 1e-9 * std::fabs(ref.obj));
        EXPECT_LE(max_violation(lp, s.x), 1e-6);
        EXPECT_TRUE(has(s.log, std::string("\n") + c.banner + "\n")) << s.log;
        EXPECT_TRUE(has(s.log, "    Iter     Pivots    Primal Obj      Dual Obj        Time\n"));
        // The first progress line: iteration 0, the dual's pivots so far,
        // no sub-problem objective yet.
        const std::string header = "Dual Obj        Time\n";
        const size_t first = s.log.find(header);
        ASSERT_NE(first, std::string::npos) << s.log;
        const size_t from = first + header.size();
        const std::string line = s.log.substr(from, s.log.find('\n', from) - from);
        EXPECT_EQ(line.compare(0, 12, "       0    "), 0) << "[" << line << "]";
        EXPECT_NE(line.find("     infinity     "), std::string::npos) << "[" << line << "]";
        EXPECT_TRUE(has(s.log, "\nSifting complete\n\n")) << s.log;
        EXPECT_FALSE(has(s.log, "Warning"));
    }
}

// Sifting asked for on an LP too narrow for it: the warning, once, and the
// dual simplex's optimum; without the request no warning.
TEST_F(SiftingLp, TooNarrowLpWarnsAndSolves) {
    const WideLp lp = random_wide_lp(10, 100, 4, 7);
    const Solved ref = solve_wide(env, lp, 0);
    ASSERT_EQ(ref.status, KSM_OPTIMAL);
    const char *warning = "Warning: sifting step skipped - too few columns\n";
    EXPECT_FALSE(has(ref.log, warning));
    for (int sifting : {1, 2}) {
        const Solved s = solve_wide(env, lp, sifting);
        ASSERT_EQ(s.status, KSM_OPTIMAL);
        EXPECT_NEAR(s.obj, ref.obj, 1e-9 * std::fabs(ref.obj));
        const size_t at = s.log.find(warning);
        ASSERT_NE(at, std::string::npos) << s.log;
        EXPECT_EQ(s.log.find(warning, at + 1), std::string::npos);
        EXPECT_FALSE(has(s.log, "Starting sifting"));
    }
}

// Infeasible and unbounded wide LPs end with the status of the dual
// simplex alone, presolve off so that the simplex decides.  The infeasible
// one goes through sub-problems with artificial columns; on the unbounded
// one the dual simplex finds the ray before it would hand over, and the
// warning says that sifting did not start.
TEST_F(SiftingLp, InfeasibleAndUnboundedEndAsTheDualSimplex) {
    struct Case {
        WideKind kind;
        const char *name;
        const char *logged;
    };
    const Case cases[] = {
        {WideKind::Infeasible, "infeasible", "Starting sifting"},
        {WideKind::Unbounded, "unbounded",
         "\nWarning: unable to find a good dual feasible start for sifting\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const WideLp lp = random_wide_lp(20, 20000, 6, 11, c.kind);
        const Solved ref = solve_wide(env, lp, 0, -1, 0);
        const Solved s = solve_wide(env, lp, 2, -1, 0);
        ASSERT_EQ(ref.rc, 0);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(ref.status, c.kind == WideKind::Infeasible ? KSM_INFEASIBLE : KSM_UNBOUNDED);
        EXPECT_EQ(s.status, ref.status) << s.log;
        EXPECT_TRUE(has(s.log, c.logged)) << s.log;
    }
}

// An iteration limit met inside a sub-problem ends the solve with the
// limit status, within the limit.
TEST_F(SiftingLp, IterationLimitInsideSubProblem) {
    const WideLp lp = random_wide_lp(20, 30000, 10, 1);
    const Solved s = solve_wide(env, lp, 2, -1, -1, 8);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.status, KSM_ITERATION_LIMIT) << s.log;
    EXPECT_LE(s.iters, 8.0);
    EXPECT_TRUE(has(s.log, "Starting sifting")) << s.log;
}

// What a callback during a solve read of its environment's IterationLimit.
struct LimitsSeen {
    int calls = 0;
    double lowest = INF;
    double highest = -INF;
};

int record_iteration_limit(KSMmodel *model, void *, int where, void *usrdata) {
    if (where != 2) return 0;
    auto *seen = static_cast<LimitsSeen *>(usrdata);
    double limit = 0.0;
    if (KSMgetdblparam(KSMgetenv(model), "IterationLimit", &limit) != 0) return 0;
    seen->calls++;
    seen->lowest = std::min(seen->lowest, limit);
    seen->highest = std::max(seen->highest, limit);
    return 0;
}

// The iterations a sub-problem may take (what the full solve has left)
// travel to its solve apart from IterationLimit: a callback reads the
// caller's value all through the solve, and the limit still holds.
TEST_F(SiftingLp, SubProblemBudgetLeavesIterationLimitAlone) {
    const WideLp lp = random_wide_lp(20, 30000, 10, 1);
    for (const double limit : {8.0, 1e6}) {
        SCOPED_TRACE("IterationLimit " + std::to_string(limit));
        KSMmodel *m = load_wide(env, lp);
        ASSERT_NE(m, nullptr);
        std::string log;
        capture_model_log(m, &log);
        KSMenv *menv = KSMgetenv(m);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Sifting", 2), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "IterationLimit", limit), 0);
        LimitsSeen seen;
        ASSERT_EQ(KSMsetcallbackfunc(m, record_iteration_limit, &seen), 0);
        ASSERT_EQ(KSMoptimize(m), 0);
        int status = 0;
        double iters = 0.0;
        ASSERT_EQ(KSMgetintattr(m, "Status", &status), 0);
        ASSERT_EQ(KSMgetdblattr(m, "IterCount", &iters), 0);
        EXPECT_TRUE(has(log, "Starting sifting")) << log;
        EXPECT_EQ(status, limit < 10.0 ? KSM_ITERATION_LIMIT : KSM_OPTIMAL) << log;
        EXPECT_LE(iters, limit);
        EXPECT_GT(seen.calls, 0);
        EXPECT_EQ(seen.lowest, limit);
        EXPECT_EQ(seen.highest, limit);
        KSMfreemodel(m);
    }
}

// A Cutoff below the optimum ends with status 6, as without sifting; one
// above it leaves the optimum.
TEST_F(SiftingLp, CutoffEndsAsWithoutSifting) {
    const WideLp lp = random_wide_lp(20, 30000, 10, 1);
    const Solved ref = solve_wide(env, lp, 0);
    ASSERT_EQ(ref.status, KSM_OPTIMAL);
    struct Case {
        double cutoff;
        int status;
    };
    const Case cases[] = {{ref.obj - 1.0, KSM_CUTOFF}, {ref.obj + 1.0, KSM_OPTIMAL}};
    for (const Case &c : cases) {
        SCOPED_TRACE("Cutoff " + std::to_string(c.cutoff));
        for (int sifting : {0, 2}) {
            KSMmodel *m = load_wide(env, lp);
            ASSERT_NE(m, nullptr);
            std::string log;
            capture_model_log(m, &log);
            KSMenv *menv = KSMgetenv(m);
            ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
            ASSERT_EQ(KSMsetintparam(menv, "Sifting", sifting), 0);
            ASSERT_EQ(KSMsetdblparam(menv, "Cutoff", c.cutoff), 0);
            ASSERT_EQ(KSMoptimize(m), 0);
            int status = 0;
            ASSERT_EQ(KSMgetintattr(m, "Status", &status), 0);
            EXPECT_EQ(status, c.status) << "Sifting " << sifting << "\n" << log;
            if (status == KSM_OPTIMAL) {
                double obj = 0.0;
                EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &obj), 0);
                EXPECT_NEAR(obj, ref.obj, 1e-9 * std::fabs(ref.obj));
            }
            if (sifting == 2) {
                EXPECT_TRUE(has(log, "Starting sifting")) << log;
            }
            KSMfreemodel(m);
        }
    }
}

// The parameters a sub-solve changes are the caller's again afterwards.
TEST_F(SiftingLp, ParametersChangedForSubSolvesAreRestored) {
    const WideLp lp = random_wide_lp(20, 30000, 10, 5);
    KSMmodel *m = load_wide(env, lp);
    ASSERT_NE(m, nullptr);
    std::string log;
    capture_model_log(m, &log);
    KSMenv *menv = KSMgetenv(m);
    struct IntParam {
        const char *name;
        int value;
    };
    const IntParam ints[] = {{"Method", 1},   {"ScaleFlag", 1},      {"Presolve", 1},
                             {"Sifting", 2},  {"Quad", 0},           {"SimplexPricing", -1},
                             {"SiftMethod", 1}, {"KEST_PAR_EXACTNORM", -1}, {"OutputFlag", 1}};
    for (const IntParam &p : ints) ASSERT_EQ(KSMsetintparam(menv, p.name, p.value), 0) << p.name;
    ASSERT_EQ(KSMsetdblparam(menv, "Cutoff", 1e9), 0);
    ASSERT_EQ(KSMsetdblparam(menv, "IterationLimit", 1e6), 0);
    ASSERT_EQ(KSMoptimize(m), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(m, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_TRUE(has(log, "Sifting complete")) << log;
    for (const IntParam &p : ints) {
        int v = -99;
        EXPECT_EQ(KSMgetintparam(menv, p.name, &v), 0);
        EXPECT_EQ(v, p.value) << p.name;
    }
    double cutoff = 0.0, limit = 0.0;
    EXPECT_EQ(KSMgetdblparam(menv, "Cutoff", &cutoff), 0);
    EXPECT_EQ(KSMgetdblparam(menv, "IterationLimit", &limit), 0);
    EXPECT_EQ(cutoff, 1e9);
    EXPECT_EQ(limit, 1e6);
    KSMfreemodel(m);
}

// The choice of the workspace load from Sifting and the LP's shape.
TEST(SiftingChoice, FromParameterAndShape) {
    struct Case {
        int sifting;
        int32_t m, n;
        int special;
        int32_t want;
    };
    const Case cases[] = {
        {-2, 100, 100000, 0, -1},  // a sub-problem of sifting
        {0, 100, 100000, 0, 0},    {1, 1, 100000, 0, 0},     // too few rows
        {2, 10, 999, 0, 0},        {2, 10, 1000, 0, 1},      // at least 1000 columns
        {1, 400, 1999, 0, 0},      {1, 400, 2000, 0, 1},     // at least 5 m columns
        {2, 100, 100000, 1, 0},    // not a plain LP
        {-1, 100, 19999, 0, 0},    {-1, 100, 20000, 0, 1},   // automatic: 20000 columns
        {-1, 1000, 49999, 0, 0},   {-1, 1000, 50000, 0, 1},  // and 50 m
    };
    for (const Case &c : cases)
        EXPECT_EQ(sifting_choice_for_shape(c.sifting, c.m, c.n, c.special), c.want)
            << "Sifting " << c.sifting << " m " << c.m << " n " << c.n;
}

// Statuses held outside the working set come back; with start flag 0 the
// slacks of the rows with an artificial become basic.
TEST(SiftingRestore, StatusesAndSlacks) {
    const int32_t n = 5, m = 3;
    const std::vector<int32_t> held = {-11, -12, 0, -1, -4, 1, -1, -1};
    const std::vector<int32_t> marks = {0, 1, -1};
    struct Case {
        int start_flag;
        std::vector<int32_t> want;
    };
    const Case cases[] = {
        {1, {-1, -2, 0, -1, -4, 1, -1, -1}},
        {-1, {-1, -2, 0, -1, -4, 1, -1, -1}},
        {0, {-1, -2, 0, -1, -4, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        std::vector<int32_t> s = held;
        sifting_restore_status(m, n, s.data(), c.start_flag, marks.data());
        EXPECT_EQ(s, c.want) << "start flag " << c.start_flag;
    }
}

// The dual step stops where the first column outside the working set
// that was not improving becomes improving; columns in the working set, or
// improving already, do not limit it.
TEST(SiftingStep, LengthFromTheOutsideColumns) {
    struct Case {
        const char *name;
        std::vector<double> old_rc, new_rc;
        std::vector<int32_t> status, marks;
        double want;
    };
    const Case cases[] = {
        {"one crossing", {0.5}, {-0.5}, {-11}, {0}, 0.5},
        {"smallest of two", {0.3, 1.0}, {-0.1, -3.0}, {-11, -12}, {0, 0}, 0.25},
        {"no outside column improves", {0.5, 0.2}, {0.1, 0.0}, {-11, -12}, {0, 0}, 2.0},
        {"improving before", {-0.2, 0.4}, {-0.6, -0.4}, {-11, -11}, {0, 0}, 0.5},
        {"improving before, alone", {-0.2}, {-0.1}, {-11}, {0}, 2.0},
        {"in the working set", {0.5, 0.5}, {-0.5, -4.5}, {-11, -1}, {1, 0}, 2.0},
        {"basic", {0.5}, {-0.5}, {3}, {0}, 2.0},
        {"reduced cost 0 before", {0.0, 1.0}, {-1.0, -1.0}, {-12, -11}, {0, 0}, 0.0},
    };
    for (const Case &c : cases) {
        const int32_t n = int32_t(c.old_rc.size());
        EXPECT_DOUBLE_EQ(sifting_step_length(n, c.old_rc.data(), c.new_rc.data(), c.status.data(),
                                             c.marks.data()),
                         c.want)
            << c.name;
    }
}

// Every allocation of a sifting solve failing in turn: the optimize ends
// with 10001, nothing leaks once the model is freed, the parameters are
// the caller's, and the model solves afterwards to the optimum.
TEST(SiftingAllocation, FailuresLeaveTheModelUsable) {
    factor_test::HookedEnv h(1);
    Env *env = h.env();
    env->pv.OutputFlag = 0;
    ASSERT_EQ(KSMstartenv(env), 0);
    const WideLp lp = random_wide_lp(4, 1200, 2, 9);
    double want = 0.0;
    {
        KSMmodel *model = load_wide(env, lp);
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Sifting", 0), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &want), 0);
        KSMfreemodel(model);
    }
    {
        // The sweep's solve goes through sifting.
        KSMmodel *model = load_wide(env, lp);
        ASSERT_NE(model, nullptr);
        std::string log;
        capture_model_log(model, &log);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Sifting", 2), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_TRUE(has(log, "Sifting complete")) << log;
        KSMfreemodel(model);
    }
    bool solved = false;
    int failures = 0;
    for (long budget = 0; !solved; budget++) {
        const long live0 = h.live();
        KSMmodel *model = load_wide(env, lp);
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Sifting", 2), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
        h.fail_after(budget);
        const int rc = KSMoptimize(model);
        h.never_fail();
        int sifting = -9, presolve = -9, output = -9;
        EXPECT_EQ(KSMgetintparam(menv, "Sifting", &sifting), 0);
        EXPECT_EQ(KSMgetintparam(menv, "Presolve", &presolve), 0);
        EXPECT_EQ(KSMgetintparam(menv, "OutputFlag", &output), 0);
        EXPECT_EQ(sifting, 2) << "budget " << budget;
        EXPECT_EQ(presolve, 0) << "budget " << budget;
        EXPECT_EQ(output, 0) << "budget " << budget;
        if (rc == 0) {
            int status = 0;
            EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
            if (status == KSM_OPTIMAL) {
                solved = true;
                double obj = 0.0;
                EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
                EXPECT_NEAR(obj, want, 1e-9 * std::fabs(want));
            }
        } else {
            failures++;
            ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << "budget " << budget;
            ASSERT_EQ(KSMoptimize(model), 0) << "budget " << budget;
            double obj = 0.0;
            EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0) << "budget " << budget;
            EXPECT_NEAR(obj, want, 1e-9 * std::fabs(want)) << "budget " << budget;
        }
        KSMfreemodel(model);
        EXPECT_EQ(h.live(), live0) << "budget " << budget;
    }
    EXPECT_GT(failures, 0);
}

}  // namespace
