// The QP simplex in both builds through the public interface: Quad 0 and
// Quad 1 reach the same optima (ObjVal within 1e-9 of each other and of the
// known optimum, the point checked against the program itself), detect
// infeasible and unbounded programs, an MIQP solves its node QPs in the
// extended build, a workspace re-solved many times never ends in numerical
// trouble from counts of earlier solves, an optimum is reported only within
// the user's tolerances, and a forced request for the extended build
// switches a run under Quad -1 only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "sanitizer_build.h"
#include "simplex/precision_dispatch.h"
#include "simplex/qp_random_programs.h"
#include "simplex/qp_work.h"
#include "simplex/simplex_resolve.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

// QP1: min x^2 + y^2 - 2x - 4y + 5 with x + y <= 2, x, y >= 0: 0.5 at
// (0.5, 1.5).
QpModel qp1() {
    QpModel q;
    q.name = "QP1";
    q.c = {-2, -4};
    q.lb = {0, 0};
    q.ub = {INF, INF};
    q.qi = {0, 1};
    q.qj = {0, 1};
    q.qv = {1, 1};
    q.A = {{1, 1}};
    q.row_sense = {'<'};
    q.b = {2};
    return q;
}

struct QpSolveResult {
    int status = -1;
    double obj = NAN;
    double max_vio = NAN;
    std::vector<double> x;
    std::string log;
};

// The largest violation of the bounds and rows of q at x.
double point_violation(const QpModel &q, const std::vector<double> &x) {
    double v = 0.0;
    for (size_t j = 0; j < x.size(); j++) {
        if (q.lb[j] > -INF) v = std::max(v, q.lb[j] - x[j]);
        if (q.ub[j] < INF) v = std::max(v, x[j] - q.ub[j]);
    }
    for (size_t r = 0; r < q.A.size(); r++) {
        double a = 0.0;
        for (size_t j = 0; j < x.size(); j++) a += q.A[r][j] * x[j];
        const double gap = a - q.b[r];
        const char s = q.row_sense[r];
        v = std::max(v, s == '<' ? gap : s == '>' ? -gap : std::fabs(gap));
    }
    return v;
}

class QpExtended : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override { KSMfreeenv(env); }

    // Optimizes q with the given Method and Quad (and ObjCon), logging into
    // the run's log.
    QpSolveResult solve(const QpModel &q, int method, int quad, double obj_con = 0.0) {
        QpSolveResult r;
        KSMmodel *model = nullptr;
        load_qp_model(env, q, &model);
        if (model == nullptr) return r;
        EXPECT_EQ(KSMsetdblattr(model, "ObjCon", obj_con), 0);
        KSMenv *menv = KSMgetenv(model);
        EXPECT_EQ(KSMsetintparam(menv, "Method", method), 0);
        EXPECT_EQ(KSMsetintparam(menv, "Quad", quad), 0);
        capture_model_log(model, &r.log);
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(KSMgetintattr(model, "Status", &r.status), 0);
        if (r.status == KSM_OPTIMAL) {
            r.x.assign(q.c.size(), NAN);
            EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &r.obj), 0);
            EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(q.c.size()), r.x.data()), 0);
            EXPECT_EQ(KSMgetdblattr(model, "MaxVio", &r.max_vio), 0);
        }
        // The start's feasibility solve runs with its own settings: the
        // caller's read as before.
        int value = -9;
        double cutoff = 0.0;
        EXPECT_EQ(KSMgetintparam(menv, "Method", &value), 0);
        EXPECT_EQ(value, method);
        EXPECT_EQ(KSMgetintparam(menv, "Quad", &value), 0);
        EXPECT_EQ(value, quad);
        EXPECT_EQ(KSMgetintparam(menv, "Threads", &value), 0);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(KSMgetdblparam(menv, "Cutoff", &cutoff), 0);
        EXPECT_EQ(cutoff, 1e100);
        KSMfreemodel(model);
        return r;
    }

    KSMenv *env = nullptr;
};

TEST_F(QpExtended, Qp1InBothBuildsAndBothMethods) {
    const QpModel q = qp1();
    for (int method : {0, 1}) {
        double objs[2] = {NAN, NAN};
        for (int quad : {0, 1}) {
            SCOPED_TRACE("Method " + std::to_string(method) + " Quad " + std::to_string(quad));
            const QpSolveResult r = solve(q, method, quad, 5.0);
            ASSERT_EQ(r.status, KSM_OPTIMAL) << r.log;
            EXPECT_NEAR(r.obj, 0.5, 1e-9);
            EXPECT_NEAR(r.x[0], 0.5, 1e-9);
            EXPECT_NEAR(r.x[1], 1.5, 1e-9);
            EXPECT_LE(point_violation(q, r.x), 1e-6);
            EXPECT_LE(r.max_vio, 1e-6);  // FeasibilityTol
            EXPECT_NE(r.log.find("Iteration    Objective       Primal Inf.    Dual Inf.      Time"),
                      std::string::npos)
                << r.log;
            objs[quad] = r.obj;
        }
        EXPECT_NEAR(objs[0], objs[1], 1e-9);
    }
}

// Random convex programs with '<', '>' and '=' rows, free and boxed columns:
// both builds give the same objective and a point within the tolerances.
TEST_F(QpExtended, RandomProgramsAgreeAcrossBuilds) {
    for (const QpModel &q : random_qp_stream(SANITIZER_BUILD ? 3 : 6)) {
        SCOPED_TRACE(q.name + " of " + std::to_string(q.c.size()) + " columns");
        for (int method : {0, 1}) {
            SCOPED_TRACE(method);
            const QpSolveResult d = solve(q, method, 0);
            const QpSolveResult e = solve(q, method, 1);
            ASSERT_EQ(d.status, KSM_OPTIMAL) << d.log;
            ASSERT_EQ(e.status, KSM_OPTIMAL) << e.log;
            EXPECT_NEAR(d.obj, e.obj, 1e-9 * (1.0 + std::fabs(d.obj)));
            EXPECT_LE(point_violation(q, d.x), 1e-6);
            EXPECT_LE(point_violation(q, e.x), 1e-6);
            EXPECT_LE(d.max_vio, 1e-6);
            EXPECT_LE(e.max_vio, 1e-6);
        }
    }
}

TEST_F(QpExtended, InfeasibleAndUnboundedInBothBuilds) {
    // QP1 with x + y >= 3 and both variables at most 1.
    QpModel infeasible = qp1();
    infeasible.name = "infeasible";
    infeasible.ub = {1, 1};
    infeasible.row_sense = {'>'};
    infeasible.b = {3};
    // min x^2 - y with y >= 0 and x <= 10: y grows without limit.
    QpModel unbounded;
    unbounded.name = "unbounded";
    unbounded.c = {0, -1};
    unbounded.lb = {-INF, 0};
    unbounded.ub = {INF, INF};
    unbounded.qi = {0};
    unbounded.qj = {0};
    unbounded.qv = {1};
    unbounded.A = {{1, 0}};
    unbounded.row_sense = {'<'};
    unbounded.b = {10};
    for (int quad : {0, 1})
        for (int method : {0, 1}) {
            SCOPED_TRACE("Method " + std::to_string(method) + " Quad " + std::to_string(quad));
            const QpSolveResult a = solve(infeasible, method, quad);
            EXPECT_EQ(a.status, KSM_INFEASIBLE) << a.log;
            const QpSolveResult b = solve(unbounded, method, quad);
            EXPECT_TRUE(b.status == KSM_UNBOUNDED || b.status == KSM_INF_OR_UNBD) << b.status;
        }
}

struct MiqpRun {
    int status = -1;
    double obj = NAN, bound = NAN, nodes = NAN, iters = NAN, work = NAN;
    std::vector<double> x;
};

// Optimizes the MIQP min sum_j (q_j x_j^2 + c_j x_j) with the given rows
// (dense, '<'), all columns integer in [0, ub], on one thread; `bare` turns
// presolve, heuristics and cuts off, so that the search branches and
// solves its node QPs.
MiqpRun solve_miqp(KSMenv *env, const std::vector<double> &q, const std::vector<double> &c,
                   double ub, const std::vector<std::vector<double>> &rows,
                   const std::vector<double> &rhs, int quad, bool bare) {
    MiqpRun r;
    const int n = int(c.size());
    std::vector<double> obj = c, lb(size_t(n), 0.0), up(size_t(n), ub), qv = q;
    std::vector<char> vtype(size_t(n), 'I');
    std::vector<int> qi(static_cast<size_t>(n));
    for (int j = 0; j < n; j++) qi[size_t(j)] = j;
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "miqp", n, obj.data(), lb.data(), up.data(), vtype.data(),
                          nullptr),
              0);
    if (model == nullptr) return r;
    for (size_t i = 0; i < rows.size(); i++) {
        std::vector<double> row = rows[i];
        EXPECT_EQ(KSMaddconstr(model, n, qi.data(), row.data(), '<', rhs[i], nullptr), 0);
    }
    EXPECT_EQ(KSMaddqpterms(model, n, qi.data(), qi.data(), qv.data()), 0);
    KSMenv *menv = KSMgetenv(model);
    EXPECT_EQ(KSMsetintparam(menv, "Quad", quad), 0);
    EXPECT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    if (bare) {
        EXPECT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
        EXPECT_EQ(KSMsetdblparam(menv, "Heuristics", 0.0), 0);
        EXPECT_EQ(KSMsetintparam(menv, "Cuts", 0), 0);
    }
    EXPECT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(KSMgetintattr(model, "Status", &r.status), 0);
    if (r.status == KSM_OPTIMAL) {
        r.x.assign(size_t(n), NAN);
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &r.obj), 0);
        EXPECT_EQ(KSMgetdblattr(model, "ObjBound", &r.bound), 0);
        EXPECT_EQ(KSMgetdblattr(model, "NodeCount", &r.nodes), 0);
        EXPECT_EQ(KSMgetdblattr(model, "IterCount", &r.iters), 0);
        EXPECT_EQ(KSMgetdblattr(model, "Work", &r.work), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, r.x.data()), 0);
    }
    KSMfreemodel(model);
    return r;
}

// min x^2 - 4.8 x, x integer in [0, 10]: -5.6 at x = 2 (x = 3 gives -5.4).
// Then min sum (x_j - a_j)^2 - a_j^2 over eight integer columns in [0, 5]
// with sum x <= 13.1 (sum a = 13.4): each x_j at a_j rounded, 3.5 down,
// -30.6; solved without presolve, heuristics and cuts, its node QPs run in
// the extended build under Quad 1.  Both builds agree, the bound meets the
// objective, and a second run repeats the first.
TEST_F(QpExtended, MiqpUnderQuad1) {
    const std::vector<double> a = {0.3, 1.7, 2.4, 0.6, 3.5, 1.2, 2.8, 0.9};
    std::vector<double> c8, q8(a.size(), 1.0), ones(a.size(), 1.0);
    for (double v : a) c8.push_back(-2.0 * v);
    for (int quad : {0, 1}) {
        SCOPED_TRACE(quad);
        const MiqpRun one = solve_miqp(env, {1.0}, {-4.8}, 10.0, {}, {}, quad, false);
        ASSERT_EQ(one.status, KSM_OPTIMAL);
        EXPECT_NEAR(one.obj, -5.6, 1e-6);
        EXPECT_NEAR(one.x[0], 2.0, 1e-6);
        EXPECT_LE(one.bound, one.obj + 1e-6);
        EXPECT_GE(one.bound, one.obj - 1e-4 * std::fabs(one.obj));

        const MiqpRun eight = solve_miqp(env, q8, c8, 5.0, {ones}, {13.1}, quad, true);
        ASSERT_EQ(eight.status, KSM_OPTIMAL);
        EXPECT_NEAR(eight.obj, -30.6, 1e-6);
        double sum = 0.0;
        for (double v : eight.x) {
            EXPECT_NEAR(v, std::round(v), 1e-6);
            EXPECT_GE(v, -1e-6);
            EXPECT_LE(v, 5.0 + 1e-6);
            sum += v;
        }
        EXPECT_LE(sum, 13.1 + 1e-6);
        EXPECT_LE(eight.bound, eight.obj + 1e-6);
        EXPECT_GE(eight.bound, eight.obj - 1e-4 * std::fabs(eight.obj));
        EXPECT_GT(eight.nodes, 0.0);
        const MiqpRun again = solve_miqp(env, q8, c8, 5.0, {ones}, {13.1}, quad, true);
        EXPECT_EQ(again.nodes, eight.nodes);
        EXPECT_EQ(again.iters, eight.iters);
        EXPECT_EQ(again.obj, eight.obj);
        EXPECT_EQ(again.work, eight.work);
    }
}

// One kept workspace re-solved 60 times after small bound changes, as the
// node QPs of a search are: no re-solve ends in numerical trouble, and each
// optimum is that of the program with the bounds of the moment.  Before
// every re-solve the run counts of the workspace are set where an earlier
// solve could have left them, just short of the limits that end a run as
// numerical trouble: every solve counts afresh.
TEST_F(QpExtended, SixtyResolvesOfOneWorkspace) {
    const QpModel q = random_qp_stream(3)[2];
    const int n = int(q.c.size()), m = int(q.b.size());
    const int resolves = SANITIZER_BUILD ? 20 : 60;
    for (int quad : {0, 1})
        for (int method : {0, 1}) {
            SCOPED_TRACE("Method " + std::to_string(method) + " Quad " + std::to_string(quad));
            KSMmodel *model = nullptr;
            load_qp_model(env, q, &model);
            ASSERT_NE(model, nullptr);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Quad", quad), 0);
            std::mt19937 rng(115);
            std::vector<double> lb = q.lb, ub = q.ub;
            for (int t = 0; t < resolves; t++) {
                SCOPED_TRACE(t);
                const int j = std::uniform_int_distribution<int>(0, n - 1)(rng);
                const double delta = std::uniform_real_distribution<double>(0.0, 0.05)(rng);
                // Tighten a little, or give back the program's own bounds.
                if (t % 3 == 2) {
                    lb[size_t(j)] = q.lb[size_t(j)];
                    ub[size_t(j)] = q.ub[size_t(j)];
                } else if (ub[size_t(j)] < INF) {
                    ub[size_t(j)] = std::max(lb[size_t(j)], ub[size_t(j)] - delta);
                } else if (lb[size_t(j)] > -INF) {
                    lb[size_t(j)] = lb[size_t(j)] + delta;
                }
                ASSERT_EQ(KSMsetdblattrelement(model, "LB", j, lb[size_t(j)]), 0);
                ASSERT_EQ(KSMsetdblattrelement(model, "UB", j, ub[size_t(j)]), 0);
                ASSERT_EQ(KSMupdatemodel(model), 0);
                if (SimplexWork *w = model->simplex; w != nullptr && w->qp_work != nullptr) {
                    w->run.primdual_switch = 50;
                    w->factor.numeric_trouble = 50;
                    w->ratio.degen_count = 1e6;
                    w->qp_work->perturb_count = 1000;
                }
                WorkCounter counter{};
                ASSERT_EQ(simplex_resolve(model, method, &counter), 0);
                ASSERT_NE(model->simplex, nullptr);
                EXPECT_EQ(model->simplex->extended, quad);
                const Answer a = read_answer(model, n, m);
                ASSERT_NE(a.status, KSM_NUMERIC);
                ASSERT_EQ(a.status, KSM_OPTIMAL);
                EXPECT_LE(kkt_violation(q, lb, ub, a), 1e-6);
            }
            KSMfreemodel(model);
        }
}

int force_extended_request(Model *) { return 1; }

// The test hook makes the double build ask for the extended build after a
// factorization: under Quad -1 the run switches, logs it and still ends at
// the optimum; under Quad 0 it stays in the double build.
TEST_F(QpExtended, ForcedRequestSwitchesUnderAutomaticQuadOnly) {
    if (!simplex_extended_available()) GTEST_SKIP() << "no 80-bit arithmetic here";
    env->shared.test_hooks.qp_extended_request = &force_extended_request;
    const QpModel q = qp1();
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        const QpSolveResult automatic = solve(q, method, -1, 5.0);
        ASSERT_EQ(automatic.status, KSM_OPTIMAL) << automatic.log;
        EXPECT_NEAR(automatic.obj, 0.5, 1e-9);
        EXPECT_LE(automatic.max_vio, 1e-6);
        EXPECT_NE(automatic.log.find("Warning: switch to quad precision"), std::string::npos)
            << automatic.log;
        const QpSolveResult fixed = solve(q, method, 0, 5.0);
        ASSERT_EQ(fixed.status, KSM_OPTIMAL) << fixed.log;
        EXPECT_NEAR(fixed.obj, 0.5, 1e-9);
        EXPECT_EQ(fixed.log.find("switch to quad precision"), std::string::npos) << fixed.log;
    }
    env->shared.test_hooks.qp_extended_request = nullptr;
}

// An optimum whose point the run itself found within its working
// tolerances but that misses the user's is no optimum: Status 13 with the
// warning.  The run's working tolerance is loosened from outside (as its
// perturbations may loosen it); the program's optimum lies on a row that
// the KKT point then may miss by more than FeasibilityTol.
TEST_F(QpExtended, OptimumOnlyWithinTheUserTolerances) {
    QpModel q = qp1();
    KSMmodel *model = nullptr;
    load_qp_model(env, q, &model);
    ASSERT_NE(model, nullptr);
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(qp_resolve_load(model, 1, nullptr), 0);
    SimplexWork *w = model->simplex;
    ASSERT_NE(w, nullptr);
    // The program as solved says x + y <= 2 + 1e-3: the KKT data's row
    // right-hand side moves while the user's model keeps 2.
    const int32_t n = 2;
    w->lp.rhs[n + 0] += 1e-3;
    WorkCounter counter{};
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    ASSERT_EQ(qp_simplex_dispatch(model, 0, &counter, &outcome, &final_status), 0);
    ASSERT_EQ(outcome, SIMPLEX_RUN_NONE);
    ASSERT_EQ(w->status, KSM_OPTIMAL);
    ASSERT_EQ(qp_resolve_finish(model), 0);
    int status = -1;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_SUBOPTIMAL);
    EXPECT_NE(log.find("solution violates tolerances"), std::string::npos) << log;
    KSMfreemodel(model);
}

}  // namespace
