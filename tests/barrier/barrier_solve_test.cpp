// The barrier's solve of a whole model: Netlib LPs to their known optima
// at a feasible point with consistent duals, infeasible and unbounded LPs certified by the
// homogeneous form, quadratic objectives (diagonal and general, the latter
// through the separable model), second-order cones, crossed bounds, the
// log, the crossover-start progress line, repeatable iterates and an
// allocation-failure sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "barrier/barrier_solve.h"
#include "barrier/barrier_work.h"
#include "barrier_test_feasibility.h"
#include "barrier_test_models_setup.h"
#include "factor_test_env.h"
#include "logged_test_env.h"
#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/solution.h"
#include "netlib_data.h"
#include "optimize/symmetric_lp_fixture.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

using setup_test::ModelSpec;
using setup_test::QTerm;
using setup_test::Row;

constexpr double INF = 1e100;

// What one solve left: code, status, objective, the primal values, the
// iteration count and the recorded history (objectives, residuals, mu).
struct Solved {
    int rc = -1;
    int status = 0;
    double obj = 0.0;
    int32_t iterations = -1;
    std::vector<double> x;
    std::vector<double> trace;
    bool team = false;  // the run's factorizations went to a worker team
};

Solved solve(KSMmodel *model) {
    Solved r;
    WorkCounter counter;
    work_counter_init(&counter, 1);
    BarrierWork *w = nullptr;
    r.rc = barrier_solve(model, &w, &counter);
    r.status = model->status;
    const SolutionVectors *sv = model->solution_vectors;
    if (sv != nullptr) {
        r.obj = sv->obj_val;
        r.iterations = sv->bar_iter_count;
        if (sv->x != nullptr) r.x.assign(sv->x, sv->x + model->data->num_vars);
    }
    if (w != nullptr) {
        r.team = w->run.factor_team != nullptr;
        for (int32_t k = 0; k <= w->iter && k < w->hist.cap; k++)
            r.trace.insert(r.trace.end(), {w->hist.pobj[k], w->hist.dobj[k], w->hist.pres[k], w->hist.dres[k],
                                           w->hist.mu[k]});
    }
    barrier_work_free(model->env, w);
    return r;
}

// A Netlib model read on an environment with the given threads; the model
// keeps its own copy of the environment.
KSMmodel *read_netlib(KSMenv *env, const std::string &name) {
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
    return model;
}

// The largest violation of x in a fresh copy of the model file (the solved
// model's data stay scaled).
double netlib_violation(KSMenv *env, const std::string &name, const std::vector<double> &x) {
    KSMmodel *fresh = read_netlib(env, name);
    if (fresh == nullptr) return INF;
    const double v = x.size() == size_t(fresh->data->num_vars) ? barrier_test::infeasibility(fresh, x) : INF;
    KSMfreemodel(fresh);
    return v;
}

// The duals of a solved LP in a fresh copy of its file: the largest
// relative violation of RC = c - A^T Pi, and of the signs of Pi (at most 0
// on a '<' row, at least 0 on a '>' row of a minimisation).
double netlib_dual_violation(KSMenv *env, const std::string &name, const SolutionVectors *sv) {
    KSMmodel *fresh = read_netlib(env, name);
    if (fresh == nullptr || sv->pi == nullptr || sv->rc == nullptr) return INF;
    const ModelData *d = fresh->data;
    double worst = 0.0, pi_max = 0.0;
    for (int32_t i = 0; i < d->num_constrs; i++) pi_max = std::max(pi_max, std::fabs(sv->pi[i]));
    for (int32_t j = 0; j < d->num_vars; j++) {
        double v = d->lin.obj[j] * d->model_sense, size = 1.0 + std::fabs(v);
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++) {
            const int32_t i = d->matrix.row_ind[p];
            // The stored coefficients of a '>' row are negated.
            const double a = d->lin.sense[i] == '>' && d->rows_negated != 0 ? -d->matrix.coef[p] : d->matrix.coef[p];
            v -= a * sv->pi[i];
            size += std::fabs(a * sv->pi[i]);
        }
        worst = std::max(worst, std::fabs(v - sv->rc[j]) / size);
    }
    for (int32_t i = 0; i < d->num_constrs; i++) {
        const double s = d->lin.sense[i] == '<' ? sv->pi[i] : d->lin.sense[i] == '>' ? -sv->pi[i] : 0.0;
        worst = std::max(worst, s / (1.0 + pi_max));
    }
    KSMfreemodel(fresh);
    return worst;
}

class BarrierSolveNetlib : public ::testing::TestWithParam<std::string> {};

TEST_P(BarrierSolveNetlib, ReachesTheOptimumAtAFeasiblePoint) {
    const std::string name = GetParam();
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    const double optimum = netlib_optimum(name);
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = read_netlib(env, name);
    ASSERT_NE(model, nullptr);
    const Solved r = solve(model);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.status, KSM_OPTIMAL) << r.iterations << " iterations";
    EXPECT_NEAR(r.obj, optimum, 1e-6 * std::fabs(optimum));
    EXPECT_LE(netlib_violation(env, name, r.x), 1e-6);
    EXPECT_LE(netlib_dual_violation(env, name, model->solution_vectors), 1e-6);
    double objval = 0.0;
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
    EXPECT_EQ(objval, r.obj);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

std::vector<std::string> netlib_models() {
    std::vector<std::string> names = {"afiro",  "sc50a",  "sc50b",   "adlittle", "blend",  "share2b",
                                      "sc105",  "kb2",    "share1b", "israel",   "lotfi",  "boeing1",
                                      "brandy", "e226",   "scagr7",  "bore3d",   "capri",  "stocfor1",
                                      "agg",    "bandm",  "degen2",  "scsd1",    "ship04s"};
    if (!SANITIZER_BUILD)
        for (const char *big : {"25fv47", "pilot4", "degen3", "scfxm2", "ship12l", "d2q06c"})
            names.push_back(big);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Models, BarrierSolveNetlib, ::testing::ValuesIn(netlib_models()),
                         [](const auto &info) { return std::string(info.param); });

// The same model solved twice on one thread count gives the same iterates
// bit for bit; one and four threads give the same result.
TEST(BarrierSolveRepeat, IteratesRepeatForEqualThreadCounts) {
    const std::string name = SANITIZER_BUILD ? "adlittle" : "scagr7";
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    std::vector<Solved> runs;
    for (int threads : {1, 1, 4, 4}) {
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, threads));
        KSMmodel *model = read_netlib(env, name);
        ASSERT_NE(model, nullptr);
        runs.push_back(solve(model));
        EXPECT_EQ(runs.back().status, KSM_OPTIMAL);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    for (size_t a : {size_t(0), size_t(2)}) {
        const Solved &p = runs[a], &q = runs[a + 1];
        ASSERT_EQ(p.trace.size(), q.trace.size());
        EXPECT_EQ(std::memcmp(p.trace.data(), q.trace.data(), sizeof(double) * p.trace.size()), 0);
        ASSERT_EQ(p.x.size(), q.x.size());
        EXPECT_EQ(std::memcmp(p.x.data(), q.x.data(), sizeof(double) * p.x.size()), 0);
    }
    const double opt = netlib_optimum(name);
    EXPECT_NEAR(runs[0].obj, runs[2].obj, 1e-7 * std::fabs(opt));
}

// Pairs of runs whose iterates and solutions must agree bit for bit: the
// same Threads on a factor that takes several threads (its factorizations
// and solves on the run's worker team), two Threads values that the
// factor's work cuts down to the same count, and two that it cuts down to
// one thread.
TEST(BarrierSolveRepeat, IteratesRepeatWhereTheFactorTakesTheSameThreads) {
    struct Case {
        const char *name;
        int threads_a, threads_b;
        bool team;
    };
    const Case cases[] = {
        {"fit1p", 4, 4, true},
        {"fit1p", 2, 8, true},
        {SANITIZER_BUILD ? "scagr7" : "25fv47", 1, 8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " threads " + std::to_string(c.threads_a) + " and " +
                     std::to_string(c.threads_b));
        const std::string missing = netlib_missing(c.name);
        if (!missing.empty()) {
            std::printf("skipped: %s\n", missing.c_str());
            continue;
        }
        std::vector<Solved> runs;
        for (int threads : {c.threads_a, c.threads_b}) {
            KSMenv *env = nullptr;
            ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, threads));
            KSMmodel *model = read_netlib(env, c.name);
            ASSERT_NE(model, nullptr);
            runs.push_back(solve(model));
            EXPECT_EQ(runs.back().status, KSM_OPTIMAL);
            EXPECT_EQ(runs.back().team, c.team);
            KSMfreemodel(model);
            KSMfreeenv(env);
        }
        const Solved &p = runs[0], &q = runs[1];
        EXPECT_EQ(p.iterations, q.iterations);
        ASSERT_EQ(p.trace.size(), q.trace.size());
        EXPECT_EQ(std::memcmp(p.trace.data(), q.trace.data(), sizeof(double) * p.trace.size()), 0);
        ASSERT_EQ(p.x.size(), q.x.size());
        EXPECT_EQ(std::memcmp(p.x.data(), q.x.data(), sizeof(double) * p.x.size()), 0);
        const double opt = netlib_optimum(c.name);
        EXPECT_NEAR(p.obj, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
    }
}

// The two netlib models whose factor keeps several threads reach the known
// optimum at a feasible point on one thread and on eight, the factor's
// work deciding its threads (pilot87 three, fit1p two) and the solves
// staying on the calling thread beside them.
TEST(BarrierSolveThreads, ThreadedFactorsReachTheOptimumOnOneAndEightThreads) {
    if (SANITIZER_BUILD) GTEST_SKIP() << "the largest models take too long under a sanitizer";
    for (const char *name : {"fit1p", "pilot87"}) {
        const std::string missing = netlib_missing(name);
        if (!missing.empty()) {
            std::printf("skipped: %s\n", missing.c_str());
            continue;
        }
        const double opt = netlib_optimum(name);
        for (int threads : {1, 8}) {
            SCOPED_TRACE(std::string(name) + " threads " + std::to_string(threads));
            KSMenv *env = nullptr;
            ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, threads));
            KSMmodel *model = read_netlib(env, name);
            ASSERT_NE(model, nullptr);
            const Solved r = solve(model);
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.status, KSM_OPTIMAL) << r.iterations << " iterations";
            EXPECT_NEAR(r.obj, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
            EXPECT_LE(netlib_violation(env, name, r.x), 1e-6);
            EXPECT_EQ(r.team, threads > 1);
            KSMfreemodel(model);
            KSMfreeenv(env);
        }
    }
}

struct SmallCase {
    const char *name;
    ModelSpec spec;
    int homogeneous;
    int status;
    double optimum;          // in the user's sense (status 2 only)
    std::vector<double> x;   // the unique optimum, when checked
    std::vector<double> slack = {};  // its row slacks (rhs - row activity), when checked
};

std::vector<SmallCase> small_cases() {
    std::vector<SmallCase> c;
    ModelSpec qp;  // min x^2 + xy + y^2, x + y >= 2: (1, 1), 3
    qp.n = 2;
    qp.lb = {-INF, -INF};
    qp.rows = {Row{{{0, 1}, {1, 1}}, '>', 2}};
    qp.q = {QTerm{0, 0, 1}, QTerm{0, 1, 1}, QTerm{1, 1, 1}};
    c.push_back({"general_qp_greater_row", qp, 0, KSM_OPTIMAL, 3.0, {1.0, 1.0}});
    // min x^2 + xy + y^2 - 3x - 3y, x <= 5 (only an upper bound), x + y >= 0.5
    // inactive: (1, 1), -3, slack 0.5 - 2.
    ModelSpec qp_free = qp;
    qp_free.ub = {5, INF};
    qp_free.obj = {-3, -3};
    qp_free.rows = {Row{{{0, 1}, {1, 1}}, '>', 0.5}};
    c.push_back({"general_qp_inactive_greater_row", qp_free, 0, KSM_OPTIMAL, -3.0, {1.0, 1.0}, {-1.5}});
    ModelSpec qp_max = qp;  // max -(x^2 + xy + y^2) over the same row
    qp_max.sense = -1;
    qp_max.q = {QTerm{0, 0, -1}, QTerm{0, 1, -1}, QTerm{1, 1, -1}};
    c.push_back({"general_qp_maximised", qp_max, 0, KSM_OPTIMAL, -3.0, {1.0, 1.0}});
    // min x^2 + 2xy + 3y^2 - 2x, x - y = 1, x, y free: y = -1/6, -7/6
    ModelSpec qp_eq;
    qp_eq.n = 2;
    qp_eq.lb = {-INF, -INF};
    qp_eq.obj = {-2, 0};
    qp_eq.rows = {Row{{{0, 1}, {1, -1}}, '=', 1}};
    qp_eq.q = {QTerm{0, 0, 1}, QTerm{0, 1, 2}, QTerm{1, 1, 3}};
    c.push_back({"general_qp_equality", qp_eq, 0, KSM_OPTIMAL, -7.0 / 6.0, {5.0 / 6.0, -1.0 / 6.0}});
    ModelSpec diag;  // min x1^2 + x2^2, x1 + x2 = 2, x1 <= 0.5: (0.5, 1.5), 2.5
    diag.n = 2;
    diag.ub = {0.5, INF};
    diag.rows = {Row{{{0, 1}, {1, 1}}, '=', 2}};
    diag.q = {QTerm{0, 0, 1.0}, QTerm{1, 1, 1.0}};
    c.push_back({"diagonal_qp", diag, 0, KSM_OPTIMAL, 2.5, {0.5, 1.5}});
    ModelSpec soc;  // min t, t >= |(x1, x2)|, x1 + x2 = 1
    soc.n = 3;
    soc.lb = {0, -INF, -INF};
    soc.obj = {1, 0, 0};
    soc.rows = {Row{{{1, 1}, {2, 1}}, '=', 1}};
    soc.cone_sizes = {3};
    c.push_back({"second_order_cone", soc, 0, KSM_OPTIMAL, std::sqrt(0.5), {std::sqrt(0.5), 0.5, 0.5}});
    ModelSpec ball;  // max x1 + x2 in the unit ball
    ball.n = 3;
    ball.lb = {0, -INF, -INF};
    ball.obj = {0, 1, 1};
    ball.sense = -1;
    ball.rows = {Row{{{0, 1}}, '=', 1}};
    ball.cone_sizes = {3};
    c.push_back({"ball_maximum", ball, 1, KSM_OPTIMAL, std::sqrt(2.0), {1.0, std::sqrt(0.5), std::sqrt(0.5)}});
    // min -x1 - x2 over the cone t >= |(x1, x2)| with t <= 2: no rows at
    // all, so the cone touches none.
    ModelSpec disk;
    disk.n = 3;
    disk.ub = {2, INF, INF};
    disk.lb = {0, -INF, -INF};
    disk.obj = {0, -1, -1};
    disk.cone_sizes = {3};
    const double r2 = std::sqrt(2.0);
    c.push_back({"cone_without_rows", disk, 0, KSM_OPTIMAL, -2.0 * r2, {2.0, r2, r2}});
    // The same beside a row the cone does not touch: z >= 1 with cost 1.
    ModelSpec beside = disk;
    beside.n = 4;
    beside.lb.push_back(-INF);
    beside.obj.push_back(1);
    beside.rows = {Row{{{3, 1}}, '>', 1}};
    c.push_back({"cone_beside_a_row", beside, 0, KSM_OPTIMAL, 1.0 - 2.0 * r2, {2.0, r2, r2, 1.0}, {0.0}});
    // Cone columns are not shifted by their lower bounds, so each keeps its
    // own upper bound: the head's bound 2 holds whatever its lower bound,
    // and a member's range [l, u] is not read as [0, u - l].
    for (double head_lb : {-5.0, 0.5}) {
        ModelSpec h = disk;
        h.lb[0] = head_lb;
        c.push_back({head_lb < 0 ? "cone_head_with_negative_lower_bound" : "cone_head_with_positive_lower_bound",
                     h, 0, KSM_OPTIMAL, -2.0 * r2, {2.0, r2, r2}});
    }
    ModelSpec fixed = disk;  // x1 = 1: x2 = sqrt 3
    fixed.lb[1] = 1;
    fixed.ub[1] = 1;
    c.push_back({"cone_member_fixed", fixed, 0, KSM_OPTIMAL, -1.0 - std::sqrt(3.0), {2.0, 1.0, std::sqrt(3.0)}});
    ModelSpec ranged = disk;  // x1 in [-1, 0.5]: x1 = 0.5, x2 = sqrt 3.75
    ranged.lb[1] = -1;
    ranged.ub[1] = 0.5;
    c.push_back({"cone_member_with_a_range", ranged, 0, KSM_OPTIMAL, -0.5 - std::sqrt(3.75),
                 {2.0, 0.5, std::sqrt(3.75)}});
    // min t over t >= |x1| with t >= -5: the cone keeps the head at 0 or
    // above, below the bound's reach.
    ModelSpec low;
    low.n = 2;
    low.lb = {-5, -INF};
    low.obj = {1, 0};
    low.cone_sizes = {2};
    c.push_back({"cone_head_stays_nonnegative", low, 0, KSM_OPTIMAL, 0.0, {0.0, 0.0}});
    ModelSpec lp;  // min -x1 - 2 x2 + x3 with bounds on both sides
    lp.n = 3;
    lp.lb = {-1, 0, 1};
    lp.ub = {3, 2, INF};
    lp.obj = {-1, -2, 1};
    lp.rows = {Row{{{0, 1}, {1, 1}, {2, 1}}, '<', 4}, Row{{{0, 1}, {1, -1}}, '>', -1}};
    c.push_back({"bounded_lp", lp, 0, KSM_OPTIMAL, -4.0, {1.0, 2.0, 1.0}});
    ModelSpec no_rows;  // min x^2 - 2x + y^2, y >= 1, no rows: (1, 1), 0
    no_rows.n = 2;
    no_rows.lb = {-INF, 1};
    no_rows.obj = {-2, 0};
    no_rows.q = {QTerm{0, 0, 1}, QTerm{1, 1, 1}};
    c.push_back({"qp_without_rows", no_rows, 0, KSM_OPTIMAL, 0.0, {1.0, 1.0}});
    ModelSpec infeasible;
    infeasible.n = 2;
    infeasible.obj = {1, 1};
    infeasible.rows = {Row{{{0, 1}, {1, 1}}, '<', 1}, Row{{{0, 1}, {1, 1}}, '>', 2}};
    c.push_back({"infeasible_lp", infeasible, 1, KSM_INFEASIBLE, 0.0, {}});
    ModelSpec unbounded;
    unbounded.n = 2;
    unbounded.obj = {-1, 0};
    unbounded.rows = {Row{{{0, 1}, {1, -1}}, '<', 1}};
    // A ray proves unboundedness beside a feasible iterate: the default
    // start reaches one, the homogeneous form from the start does not.
    c.push_back({"unbounded_lp", unbounded, -1, KSM_UNBOUNDED, 0.0, {}});
    c.push_back({"unbounded_lp_homogeneous", unbounded, 1, KSM_INF_OR_UNBD, 0.0, {}});
    return c;
}

class BarrierSolveSmall : public ::testing::TestWithParam<SmallCase> {};

TEST_P(BarrierSolveSmall, EndsWithTheKnownResult) {
    const SmallCase &c = GetParam();
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    ASSERT_EQ(KSMsetintparam(env, "BarHomogeneous", c.homogeneous), 0);
    KSMmodel *model = setup_test::build_model(env, c.spec);
    ASSERT_NE(model, nullptr);
    std::string log;
    capture_model_log(model, &log);
    const Solved r = solve(model);
    EXPECT_EQ(r.rc, 0);
    ASSERT_EQ(r.status, c.status) << log;
    if (c.status == KSM_OPTIMAL) {
        EXPECT_NEAR(r.obj, c.optimum, 1e-6 * (1.0 + std::fabs(c.optimum))) << log;
        ASSERT_EQ(r.x.size(), c.x.size());
        for (size_t j = 0; j < c.x.size(); j++) EXPECT_NEAR(r.x[j], c.x[j], 1e-5) << "column " << j;
        for (size_t i = 0; i < c.slack.size(); i++)
            EXPECT_NEAR(model->solution_vectors->slack[i], c.slack[i], 1e-5) << "row " << i;
        KSMmodel *fresh = setup_test::build_model(env, c.spec);
        ASSERT_NE(fresh, nullptr);
        EXPECT_LE(barrier_test::infeasibility(fresh, r.x), 1e-6);
        KSMfreemodel(fresh);
        EXPECT_NE(log.find("Optimal objective"), std::string::npos);
    } else {
        const char *line = c.status == KSM_INFEASIBLE    ? "Infeasible model\n"
                           : c.status == KSM_INF_OR_UNBD ? "Infeasible or unbounded model\n"
                                                         : "Unbounded model\n";
        EXPECT_NE(log.find(line), std::string::npos) << log;
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Models, BarrierSolveSmall, ::testing::ValuesIn(small_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// An infeasible LP without the homogeneous form: the iterates diverge, the
// best one has a large gap, and the run ends as NUMERIC with the advice to
// use the homogeneous algorithm, which the homogeneous run does not print.
TEST(BarrierSolveEdges, DivergingRunEndsNumericWithTheHomogeneousAdvice) {
    ModelSpec s;
    s.n = 2;
    s.obj = {1, 1};
    s.rows = {Row{{{0, 1}, {1, 1}}, '<', 1}, Row{{{0, 1}, {1, 1}}, '>', 2}};
    for (int homogeneous : {0, 1}) {
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        ASSERT_EQ(KSMsetintparam(env, "BarHomogeneous", homogeneous), 0);
        KSMmodel *model = setup_test::build_model(env, s);
        ASSERT_NE(model, nullptr);
        std::string log;
        capture_model_log(model, &log);
        const Solved r = solve(model);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.status, homogeneous ? KSM_INFEASIBLE : KSM_NUMERIC) << log;
        const bool advice = log.find("Numerical trouble encountered\n\nModel may be infeasible or unbounded.  "
                                     "Consider using the\nhomogeneous algorithm (through parameter "
                                     "'BarHomogeneous')\n") != std::string::npos;
        EXPECT_EQ(advice, homogeneous == 0) << log;
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

// A cone model without rows also on the iterative path: the normal
// system is empty, and its arrays of length 0 are null.
TEST(BarrierSolveEdges, ConeWithoutRowsOnBothSolvePaths) {
    ModelSpec s;
    s.n = 3;
    s.ub = {2, INF, INF};
    s.lb = {0, -INF, -INF};
    s.obj = {0, -1, -1};
    s.cone_sizes = {3};
    for (int iterative : {0, 5}) {
        SCOPED_TRACE(iterative);
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = setup_test::build_model(env, s);
        ASSERT_NE(model, nullptr);
        model->env->pv.KEST_PAR_BARITERATIVE = iterative;
        const Solved r = solve(model);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.status, KSM_OPTIMAL);
        EXPECT_NEAR(r.obj, -2.0 * std::sqrt(2.0), 1e-6 * 2.0 * std::sqrt(2.0));
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

// A quadratic constraint that presolve has not turned into a cone is
// refused with an error and a message, not solved as its linear part.
TEST(BarrierSolveEdges, UnconvertedQuadraticConstraintIsRefused) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = nullptr;
    double obj[2] = {-1, -1}, lb[2] = {-INF, -INF};
    ASSERT_EQ(KSMnewmodel(env, &model, "disk", 2, obj, lb, nullptr, nullptr, nullptr), 0);
    int q[2] = {0, 1};
    double v[2] = {1, 1};
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 2, q, q, v, '<', 4.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const Solved r = solve(model);
    EXPECT_EQ(r.rc, ERR_NOT_SUPPORTED);
    EXPECT_STREQ(KSMgetmerrormsg(model), "Barrier needs quadratic constraints in second-order cone form");
    EXPECT_NE(r.status, KSM_OPTIMAL);
    EXPECT_NE(r.status, KSM_SUBOPTIMAL);
    EXPECT_TRUE(r.x.empty());
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// A column whose lower bound exceeds its upper bound ends the solve at once.
TEST(BarrierSolveEdges, CrossedBoundsAreInfeasibleAtOnce) {
    for (int sense : {1, -1}) {
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        ModelSpec s;
        s.n = 2;
        s.lb = {0, 3};
        s.ub = {1, 2};
        s.obj = {1, 1};
        s.sense = sense;
        s.rows = {Row{{{0, 1}, {1, 1}}, '<', 4}};
        KSMmodel *model = setup_test::build_model(env, s);
        ASSERT_NE(model, nullptr);
        std::string log;
        capture_model_log(model, &log);
        const Solved r = solve(model);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.status, KSM_INFEASIBLE);
        EXPECT_EQ(model->solution_vectors->status, KSM_INFEASIBLE);
        EXPECT_EQ(r.obj, sense * 1e100);
        EXPECT_EQ(r.iterations, 0);
        EXPECT_EQ(log.rfind("Barrier solved model in 0 iterations and ", 0), 0u) << log;
        EXPECT_NE(log.find("Model is infeasible\n"), std::string::npos);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

// The log of a solve: the iteration header, one line per iteration and the
// final lines.
TEST(BarrierSolveEdges, LogHasHeaderIterationLinesAndFinalLines) {
    const std::string missing = netlib_missing("afiro");
    if (!missing.empty()) GTEST_SKIP() << missing;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    KSMmodel *model = read_netlib(env, "afiro");
    ASSERT_NE(model, nullptr);
    std::string log;
    capture_model_log(model, &log);
    const Solved r = solve(model);
    ASSERT_EQ(r.status, KSM_OPTIMAL);
    EXPECT_NE(log.find("Iter       Primal          Dual         Primal    Dual     Compl     Time\n"),
              std::string::npos);
    const std::string final_line = "Barrier solved model in " + std::to_string(r.iterations) + " iterations and ";
    EXPECT_NE(log.find(final_line), std::string::npos) << log;
    EXPECT_NE(log.find("Optimal objective -4.64753143e+02\n"), std::string::npos) << log;
    // One line per iteration 0 .. k.
    for (int k = 0; k <= r.iterations; k++) {
        char head[16];
        std::snprintf(head, sizeof head, "\n %3d ", k);
        EXPECT_NE(log.find(head), std::string::npos) << "iteration " << k;
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// A model whose starting point is already optimal: the header, the line of
// iteration 0 and the final line with 0 iterations, at a feasible point.
TEST(BarrierSolveEdges, OptimalStartEndsAtIterationZero) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    ModelSpec s;
    s.n = 2;
    s.lb = {-INF, -INF};
    s.rows = {Row{{{0, 1}, {1, 1}}, '=', 1}};
    KSMmodel *model = setup_test::build_model(env, s);
    ASSERT_NE(model, nullptr);
    std::string log;
    capture_model_log(model, &log);
    const Solved r = solve(model);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.status, KSM_OPTIMAL);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_NE(log.find("Iter       Primal"), std::string::npos) << log;
    EXPECT_NE(log.find("\n   0 "), std::string::npos) << log;
    EXPECT_EQ(log.find("\n   1 "), std::string::npos) << log;
    EXPECT_NE(log.find("Barrier solved model in 0 iterations and "), std::string::npos) << log;
    ASSERT_EQ(r.x.size(), 2u);
    EXPECT_NEAR(r.x[0] + r.x[1], 1.0, 1e-9);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// Parameters that change the path but not the answer: no or one corrector
// (BarCorrectors 0 computes exactly one, so the later-corrector timer never
// runs), several correctors, a single-precision start, and the private
// copy of the matrix.  The model's matrix arrays are its own after a
// solve with the private copy.  With KEST_PAR_BARITERATIVE 5 the
// iterative solve serves the first iterations.
TEST(BarrierSolveEdges, PathParametersKeepTheOptimum) {
    const std::string name = "adlittle";
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    struct Setting {
        const char *what;
        int correctors, quick, save, iterative;
    };
    for (const Setting &s :
         {Setting{"BarCorrectors 0", 0, -1, -1, -1}, Setting{"BarCorrectors 3", 3, -1, -1, -1},
          Setting{"single-precision start", -1, 1, -1, -1}, Setting{"private matrix", -1, -1, 1, -1},
          Setting{"iterative solve for the first iterations", -1, -1, -1, 5}}) {
        SCOPED_TRACE(s.what);
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = read_netlib(env, name);
        ASSERT_NE(model, nullptr);
        Env *menv = model->env;
        menv->pv.BarCorrectors = s.correctors;
        menv->pv.KEST_PAR_BARQUICKSTART = s.quick;
        menv->pv.KEST_PAR_BARSAVEMATRIX = s.save;
        menv->pv.KEST_PAR_BARITERATIVE = s.iterative;
        const int32_t *rows = model->data->matrix.row_ind;
        const double *coef = model->data->matrix.coef;
        WorkCounter counter;
        work_counter_init(&counter, 1);
        BarrierWork *w = nullptr;
        ASSERT_EQ(barrier_solve(model, &w, &counter), 0);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(model->status, KSM_OPTIMAL);
        const double opt = netlib_optimum(name);
        EXPECT_NEAR(model->solution_vectors->obj_val, opt, 1e-6 * std::fabs(opt));
        std::vector<double> x(model->solution_vectors->x, model->solution_vectors->x + model->data->num_vars);
        EXPECT_LE(netlib_violation(env, name, x), 1e-6);
        if (s.correctors == 0) {
            EXPECT_GT(w->run.timers[BARRIER_TIMER_CORRECTOR1].value, 0.0);
            EXPECT_EQ(w->run.timers[BARRIER_TIMER_CORRECTORS].value, 0.0);
        }
        if (s.save == 1) {
            EXPECT_EQ(model->data->matrix.row_ind, rows);
            EXPECT_EQ(model->data->matrix.coef, coef);
        }
        barrier_work_free(menv, w);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

// The iterative normal-equations solve really serves the first iterations
// of KEST_PAR_BARITERATIVE 5 (0 to 3) and the starting point: the run
// reaches the optimum; the starting point, whose solves stop at a
// hundredth of the right-hand side's norm, agrees with the direct run's to
// about that; and every one of iterations 0 to 3 cuts the primal residual
// and mu at least in half (a solve that ran no iteration left them where
// the start put them).  Later iterates are not compared with the direct
// run's: in iterative mode the loop centres more (t at least a tenth of
// mu), takes one corrector and shorter steps, so its path differs by
// design.
TEST(BarrierSolveEdges, IterativeSolveServesTheFirstIterations) {
    const std::string name = "afiro";
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    Solved runs[2];
    for (int iterative : {0, 1}) {
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = read_netlib(env, name);
        ASSERT_NE(model, nullptr);
        model->env->pv.KEST_PAR_BARITERATIVE = iterative ? 5 : 0;
        runs[iterative] = solve(model);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    const double opt = netlib_optimum(name);
    for (const Solved &r : runs) {
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.status, KSM_OPTIMAL);
        EXPECT_NEAR(r.obj, opt, 1e-6 * std::fabs(opt));
    }
    // Five entries per iteration: primal and dual objective, primal and
    // dual residual, mu.
    const std::vector<double> &direct = runs[0].trace, &iter = runs[1].trace;
    ASSERT_GE(direct.size(), 5u);
    ASSERT_GE(iter.size(), 25u);
    for (int f = 0; f < 5; f++)
        EXPECT_NEAR(iter[size_t(f)], direct[size_t(f)], 2e-2 * (1.0 + std::fabs(direct[size_t(f)]))) << "entry " << f;
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE("iteration " + std::to_string(k));
        EXPECT_LT(iter[size_t(5 * (k + 1) + 2)], 0.5 * iter[size_t(5 * k + 2)]);
        EXPECT_LT(iter[size_t(5 * (k + 1) + 4)], 0.5 * iter[size_t(5 * k + 4)]);
    }
}

// A crossover-start sub-solve prints nothing but the progress line, at most
// once per DisplayInterval seconds, with the caller's OutputFlag.
TEST(BarrierSolveEdges, CrossoverStartPrintsOnlyItsProgressLines) {
    factor_test::StartedEnv e;
    Env *env = e.env();
    env->pv.DisplayInterval = 5;
    env->context.xbasis_output_flag = 1;
    env->pv.OutputFlag = -1;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    counter.start_time = 2e6;
    double last = 3.0;
    wall_clock_hold(2e6 + 12.0);
    barrier_log_xbasis_progress(env, &last, &counter);
    EXPECT_EQ(last, 12.0);
    EXPECT_EQ(env->pv.OutputFlag, -1);
    wall_clock_hold(2e6 + 14.0);
    barrier_log_xbasis_progress(env, &last, &counter);
    EXPECT_EQ(last, 12.0);
    wall_clock_hold(0.0);
    char line[80];
    std::snprintf(line, sizeof line, "  Building initial crossover basis %33.0fs\n", 12.0);
    EXPECT_EQ(e.log, line);

    // A whole sub-solve on that environment prints no other line.
    e.log.clear();
    env->context.xbasis_subsolve = 1;
    ModelSpec s;
    s.n = 3;
    s.lb = {-1, 0, 1};
    s.ub = {3, 2, INF};
    s.obj = {-1, -2, 1};
    s.rows = {Row{{{0, 1}, {1, 1}, {2, 1}}, '<', 4}, Row{{{0, 1}, {1, -1}}, '>', -1}};
    KSMmodel *model = setup_test::build_model(env, s);
    ASSERT_NE(model, nullptr);
    Env *menv = model->env;
    menv->pv.OutputFlag = -1;
    menv->context.xbasis_output_flag = 1;
    menv->context.xbasis_subsolve = 1;
    menv->pv.LogToConsole = 0;
    menv->callbacks.log_callback = &append_log_line;
    menv->callbacks.log_callback_data = &e.log;
    const Solved r = solve(model);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.status, KSM_OPTIMAL);
    EXPECT_EQ(menv->pv.OutputFlag, -1);
    size_t at = 0;
    while (at < e.log.size()) {
        const size_t end = e.log.find('\n', at);
        EXPECT_EQ(e.log.compare(at, 34, "  Building initial crossover basis"), 0) << e.log;
        at = end == std::string::npos ? e.log.size() : end + 1;
    }
    KSMfreemodel(model);
}

// Every allocation of a solve failing in turn: 10001, nothing leaked once
// the work record is freed, the parameters and the rows as they were, and
// the model solves afterwards.
TEST(BarrierSolveEdges, AllocationFailuresLeaveTheModelUsable) {
    factor_test::HookedEnv h(1);
    Env *env = h.env();
    env->pv.OutputFlag = 0;
    ASSERT_EQ(KSMstartenv(env), 0);
    ModelSpec s;
    s.n = 3;
    s.lb = {-1, 0, 1};
    s.ub = {3, 2, INF};
    s.obj = {-1, -2, 1};
    s.rows = {Row{{{0, 1}, {1, 1}, {2, 1}}, '<', 4}, Row{{{0, 1}, {1, -1}}, '>', -1},
              Row{{{1, 1}, {2, 2}}, '<', 10}};
    bool solved = false;
    for (long budget = 0; !solved; budget++) {
        const long live0 = h.live();
        KSMmodel *model = setup_test::build_model(env, s);
        ASSERT_NE(model, nullptr);
        Env *menv = model->env;
        const std::vector<double> rhs(model->data->lin.rhs, model->data->lin.rhs + 3);
        const std::vector<char> sense(model->data->lin.sense, model->data->lin.sense + 3);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        BarrierWork *w = nullptr;
        h.fail_after(budget);
        const int rc = barrier_solve(model, &w, &counter);
        h.never_fail();
        barrier_work_free(menv, w);
        EXPECT_EQ(menv->pv.OutputFlag, 0);
        EXPECT_EQ(menv->pv.KEST_PAR_PRESYMMPASSES, -1);
        if (rc == 0) {
            solved = true;
            EXPECT_EQ(model->status, KSM_OPTIMAL);
        } else {
            ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << "budget " << budget;
            // The rows are in the model's order; what the solve keeps
            // (scaling, solution record) belongs to the model.
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(model->data->lin.sense[i], sense[size_t(i)]) << "budget " << budget;
            }
            const Solved again = solve(model);
            EXPECT_EQ(again.rc, 0) << "budget " << budget;
            EXPECT_EQ(again.status, KSM_OPTIMAL) << "budget " << budget;
            EXPECT_NEAR(again.obj, -4.0, 1e-6) << "budget " << budget;
        }
        KSMfreemodel(model);
        EXPECT_EQ(h.live(), live0) << "budget " << budget;
    }
}

// A symmetric LP, reduced by symmetry (asked for by the model's request or
// by KEST_PAR_PRESYMMPASSES), with and without the presolve of the reduced
// model: the optimum of the full model at a feasible point, and the
// request, the reduced model and the parameter cleared afterwards.
TEST(BarrierSolveSymmetry, ReducedSolveMapsBackToTheFullOptimum) {
    const LpSpec spec = replicate_block(transportation(4, 9.0), 3);
    double optimum = 0.0;
    {
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *full = build_lp(env, spec, "full");
        ASSERT_NE(full, nullptr);
        ASSERT_EQ(KSMoptimize(full), 0);
        ASSERT_EQ(KSMgetdblattr(full, "ObjVal", &optimum), 0);
        KSMfreemodel(full);
        KSMfreeenv(env);
    }
    for (int presolve : {0, -1})
        for (int by_request : {1, 0}) {
            SCOPED_TRACE("presolve " + std::to_string(presolve) + (by_request ? ", request" : ", passes"));
            KSMenv *env = nullptr;
            ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
            KSMmodel *model = build_lp(env, spec);
            ASSERT_NE(model, nullptr);
            Env *menv = model->env;
            menv->pv.Presolve = presolve;
            menv->pv.KEST_PAR_PRESYMMPASSES = by_request ? -1 : 10;
            if (by_request) model->sym.request = 1;
            const Solved r = solve(model);
            ASSERT_EQ(r.rc, 0);
            EXPECT_EQ(r.status, KSM_OPTIMAL);
            EXPECT_NEAR(r.obj, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
            ASSERT_EQ(r.x.size(), spec.obj.size());
            EXPECT_LE(max_violation(spec, r.x), 1e-6);
            EXPECT_EQ(model->sym.request, 0);
            EXPECT_EQ(model->sym.model, nullptr);
            EXPECT_EQ(menv->pv.KEST_PAR_PRESYMMPASSES, by_request ? -1 : 10);
            KSMfreemodel(model);
            KSMfreeenv(env);
        }
}

// Every allocation of a symmetry-reduced solve failing in turn: 10001 or
// the optimum, and on every way out the caller's KEST_PAR_PRESYMMPASSES and
// OutputFlag as they were, the reduced model gone and nothing leaked.
TEST(BarrierSolveSymmetry, AllocationFailuresRestoreTheParameters) {
    const LpSpec spec = replicate_block(transportation(4, 9.0), 3);
    factor_test::HookedEnv h(1);
    Env *env = h.env();
    env->pv.OutputFlag = 0;
    ASSERT_EQ(KSMstartenv(env), 0);
    for (int presolve : {0, -1}) {
        bool solved = false;
        for (long budget = 0; !solved; budget++) {
            SCOPED_TRACE("presolve " + std::to_string(presolve) + ", budget " + std::to_string(budget));
            const long live0 = h.live();
            KSMmodel *model = build_lp(env, spec);
            ASSERT_NE(model, nullptr);
            Env *menv = model->env;
            menv->pv.Presolve = presolve;
            menv->pv.KEST_PAR_PRESYMMPASSES = 10;
            WorkCounter counter;
            work_counter_init(&counter, 0);
            BarrierWork *w = nullptr;
            h.fail_after(budget);
            const int rc = barrier_solve(model, &w, &counter);
            h.never_fail();
            barrier_work_free(menv, w);
            EXPECT_EQ(menv->pv.KEST_PAR_PRESYMMPASSES, 10);
            EXPECT_EQ(menv->pv.OutputFlag, 0);
            EXPECT_EQ(model->sym.model, nullptr);
            EXPECT_EQ(model->sym.request, 0);
            if (rc == 0) {
                solved = true;
                EXPECT_EQ(model->status, KSM_OPTIMAL);
            } else {
                ASSERT_EQ(rc, ERR_OUT_OF_MEMORY);
            }
            KSMfreemodel(model);
            EXPECT_EQ(h.live(), live0);
        }
    }
}

// The barrier callback is called once per iteration; a non-zero result
// ends the run with that code ("Error termination"), a termination request
// with INTERRUPTED.
struct CallbackPlan {
    int calls = 0;
    int stop_at = 0;
    int result = 0;     // returned at stop_at
    bool terminate = false;  // or KSMterminate at stop_at
};

int barrier_callback(Model *model, void *, int where, void *usrdata) {
    CallbackPlan *p = static_cast<CallbackPlan *>(usrdata);
    if (where != CB_WHERE_BARRIER) return 0;
    if (++p->calls != p->stop_at) return 0;
    if (p->terminate) KSMterminate(model);
    return p->terminate ? 0 : p->result;
}

TEST(BarrierSolveEdges, CallbackEndsTheRun) {
    const std::string missing = netlib_missing("afiro");
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (bool terminate : {false, true}) {
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = read_netlib(env, "afiro");
        ASSERT_NE(model, nullptr);
        std::string log;
        capture_model_log(model, &log);
        CallbackPlan plan;
        plan.stop_at = 3;
        plan.result = 10011;
        plan.terminate = terminate;
        ASSERT_EQ(install_callback(model->env, model, barrier_callback, nullptr, &plan, 0, CB_WHERE_MASK_ALL), 0);
        const Solved r = solve(model);
        EXPECT_EQ(plan.calls, 3);
        if (terminate) {
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.status, KSM_INTERRUPTED);
            EXPECT_NE(log.find("Optimization interrupted\n"), std::string::npos) << log;
        } else {
            EXPECT_EQ(r.rc, 10011);
            EXPECT_NE(log.find("Barrier performed 2 iterations in "), std::string::npos) << log;
            EXPECT_NE(log.find("Error termination\n"), std::string::npos) << log;
        }
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

}  // namespace
