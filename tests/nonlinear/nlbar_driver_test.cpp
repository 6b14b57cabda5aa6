// The nonlinear barrier driver and its iteration loop on small models:
// answers against closed forms, the log's statistics, header and rows, the
// iteration limit, restoration, the status test, the callback at where 11,
// the result line of the diagnostic switch, failures at the start and of
// every allocation, and determinism over evaluator thread counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "barrier/factor_test_env.h"
#include "barrier/kkt_factor.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "nlbar_model_fixture.h"
#include "nlbar_test_problem.h"
#include "nonlinear/nl_solve_data.h"
#include "nonlinear/nlbar_driver.h"
#include "nonlinear/nlbar_iterate.h"
#include "nonlinear/nlbar_kkt.h"
#include "nonlinear/nlbar_point.h"
#include "nonlinear/nlbar_problem.h"
#include "nonlinear/nlbar_records.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using nlbar_fix::BarModel;

// What one driver call returned.
struct Solve {
    int rc = -1;
    int32_t status = -1, iters = -1;
    double obj = 0.0, primal_res = 0.0, dual_res = 0.0;
    std::vector<double> x, slack, pi, rc_col;
    std::string log;
};

Solve solve(BarModel &b, bool full = true, bool capture = true, WorkCounter *work = nullptr) {
    Solve s;
    Model *m = b.model;
    const int32_t n = m->data->num_vars;
    const int32_t rows = b.rows();
    s.x.assign(size_t(n), -7.0);
    s.slack.assign(size_t(rows) + 1, -7.0);
    s.pi.assign(size_t(rows) + 1, -7.0);
    s.rc_col.assign(size_t(n), -7.0);
    if (capture) capture_model_log(m, &s.log);
    m->data->nl_solve_data = b.sd;
    s.rc = nlbar_solve(m, &s.status, s.x.data(), full ? s.slack.data() : nullptr,
                       full ? s.pi.data() : nullptr, full ? s.rc_col.data() : nullptr, &s.iters,
                       &s.obj, full ? &s.primal_res : nullptr, full ? &s.dual_res : nullptr,
                       work);
    m->data->nl_solve_data = nullptr;
    return s;
}

// Q1: x, y in [-10, 10], min sense * (x^2 + y^2), row x + y `sense` 1.
void make_q1(BarModel &b, char row_sense = '=', int model_sense = 1) {
    ASSERT_NO_FATAL_FAILURE(b.make_model(2, {-10, -10}, {10, 10}, {0, 0}));
    const int idx[2] = {0, 1};
    const double one[2] = {1, 1};
    ASSERT_EQ(KSMaddconstr(b.model, 2, idx, one, row_sense, 1.0, "c0"), 0);
    const double q = model_sense > 0 ? 1.0 : -1.0;
    const double qv[2] = {q, q};
    ASSERT_EQ(KSMaddqpterms(b.model, 2, idx, idx, qv), 0);
    if (model_sense < 0) {
        ASSERT_EQ(KSMsetintattr(b.model, "ModelSense", -1), 0);
    }
    ASSERT_NO_FATAL_FAILURE(b.finish());
}

void set_int(BarModel &b, const char *name, int value) {
    ASSERT_EQ(KSMsetintparam(KSMgetenv(b.model), name, value), 0) << name;
}
void set_dbl(BarModel &b, const char *name, double value) {
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(b.model), name, value), 0) << name;
}

// The iteration rows of the log (lines after the header).
std::vector<std::string> log_rows(const std::string &log) {
    std::vector<std::string> rows;
    const size_t h = log.find("Iter     Objective");
    if (h == std::string::npos) return rows;
    size_t p = log.find('\n', h) + 1;
    while (p < log.size()) {
        const size_t e = log.find('\n', p);
        const std::string line = log.substr(p, e - p);
        if (line.size() < 6 || line.back() != 's') break;
        rows.push_back(line);
        if (e == std::string::npos) break;
        p = e + 1;
    }
    return rows;
}

TEST(NLBarDriverQ1, SolvesToTheClosedFormWithStatisticsAndLog) {
    BarModel b;
    ASSERT_NO_FATAL_FAILURE(make_q1(b));
    const Solve s = solve(b);
    ASSERT_EQ(s.rc, 0) << s.log;
    EXPECT_EQ(s.status, KSM_LOCALLY_OPTIMAL) << s.log;
    EXPECT_EQ(b.model->status, s.status);
    EXPECT_NEAR(s.obj, 0.5, 1e-6);
    EXPECT_NEAR(s.x[0], 0.5, 1e-6);
    EXPECT_NEAR(s.x[1], 0.5, 1e-6);
    EXPECT_NEAR(s.x[0] + s.x[1], 1.0, 1e-6);  // the row, recomputed
    EXPECT_GE(s.iters, 1);
    // Multiplier of the row: 2x = pi, so |pi| = 1.
    EXPECT_NEAR(std::fabs(s.pi[0]), 1.0, 1e-5);
    EXPECT_LT(s.primal_res, 1e-6);
    EXPECT_LT(s.dual_res, 1e-5);
    for (const char *line : {"\nNL barrier statistics:\n", "  Hessian NZ  : ",
                             "  Jacobian NZ : ", "  Factor NZ   : ", "  Factor Ops  : ",
                             "  Threads     : "})
        EXPECT_NE(s.log.find(line), std::string::npos) << line << s.log;
    EXPECT_NE(s.log.find("\n" + std::string(27, ' ') + "Residuals\n"), std::string::npos)
        << s.log;
    EXPECT_NE(s.log.find("Iter     Objective      Primal     Dual      Compl     Step     Time\n"),
              std::string::npos)
        << s.log;
    const std::vector<std::string> rows = log_rows(s.log);
    ASSERT_EQ(int(rows.size()), s.iters + 1) << s.log;
    for (size_t k = 0; k < rows.size(); k++) {
        int iter = -1;
        char mark = '?';
        double obj = 0, pr = 0, du = 0, co = 0, st = 0, t = 0;
        ASSERT_EQ(std::sscanf(rows[k].c_str(), "%4d%c %lf %lf %lf %lf %lf %lfs", &iter, &mark,
                              &obj, &pr, &du, &co, &st, &t),
                  8)
            << rows[k];
        EXPECT_EQ(iter, int(k));
        EXPECT_EQ(mark, ' ');
        char again[128];
        std::snprintf(again, sizeof(again), "%4d%c %15.8e  %.2e  %.2e  %.2e  %.2e  %4.0fs", iter,
                      mark, obj, pr, du, co, st, t);
        EXPECT_EQ(rows[k], again);
        if (k == 0) {
            EXPECT_EQ(st, 0.0);
        }
    }
}

// Variants of Q1 through the driver: a '>' row keeps its direction, a
// maximisation reports its objective in the model's sense on the result
// line of the diagnostic switch, which prints while the output is off.
TEST(NLBarDriverQ1, GreaterRowAndMaximisation) {
    {
        BarModel b;
        ASSERT_NO_FATAL_FAILURE(make_q1(b, '>'));
        const Solve s = solve(b);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(s.status, KSM_LOCALLY_OPTIMAL) << s.log;
        EXPECT_NEAR(s.obj, 0.5, 1e-6);
        EXPECT_GE(s.x[0] + s.x[1], 1.0 - 1e-6);
        EXPECT_NEAR(s.x[0], 0.5, 1e-6);
    }
    for (const int noise : {0, 1}) {
        SCOPED_TRACE(noise);
        BarModel b;
        ASSERT_NO_FATAL_FAILURE(make_q1(b, '=', -1));
        ASSERT_NO_FATAL_FAILURE(set_int(b, "KEST_PAR_NLPNOISE", noise));
        std::string log;
        capture_model_log(b.model, &log);
        b.model->env->pv.OutputFlag = 0;
        const Solve s = solve(b, false, false);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(s.status, KSM_LOCALLY_OPTIMAL);
        EXPECT_NEAR(s.obj, 0.5, 1e-6);  // the minimisation form
        EXPECT_NEAR(s.x[0], 0.5, 1e-6);
        EXPECT_NEAR(s.x[1], 0.5, 1e-6);
        if (noise == 0) {
            EXPECT_EQ(log, "");
        } else {
            char line[128];
            std::snprintf(line, sizeof(line),
                          "NLbar: status 18, obj -5.000000e-01, iters %d, viol ", s.iters);
            EXPECT_EQ(log.rfind(line, 0), 0u) << log;
            EXPECT_EQ(log.find('\n'), log.size() - 1) << log;  // the only line
        }
        int flag = -1;
        ASSERT_EQ(KSMgetintparam(KSMgetenv(b.model), "OutputFlag", &flag), 0);
        EXPECT_EQ(flag, 0);
    }
}

// Without reduced costs only columns, count and objective are written; the
// residual outputs are not touched.
TEST(NLBarDriverQ1, ColumnsOnlyWithoutReducedCosts) {
    BarModel b;
    ASSERT_NO_FATAL_FAILURE(make_q1(b));
    Solve s = solve(b, false);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.status, KSM_LOCALLY_OPTIMAL);
    EXPECT_NEAR(s.obj, 0.5, 1e-6);
    EXPECT_EQ(s.primal_res, 0.0);
    EXPECT_EQ(s.slack[0], -7.0);
    EXPECT_EQ(s.pi[0], -7.0);
    int32_t status = 0;
    double x[2];
    EXPECT_EQ(nlbar_alt_solve(b.model, &status, x, nullptr), NLRC_UNAVAILABLE);
    EXPECT_EQ(status, 0);
}

// NLBarIterLimit 0: title, header and the row of iteration 0, one callback
// call, the iteration limit, and no point written.
struct CallbackLog {
    std::vector<int> iters;
    std::vector<double> values;
    int bad_what = 0;
    int stop_at = -1;
};

int nlbar_callback(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    auto *c = static_cast<CallbackLog *>(usrdata);
    if (where != CB_WHERE_NLBAR) return 0;
    int it = -1;
    if (KSMcbget(cbdata, where, 11001, &it) != 0) return 1;
    c->iters.push_back(it);
    for (int what = 11002; what <= 11005; what++) {
        double v = NAN;
        if (KSMcbget(cbdata, where, what, &v) != 0) return 1;
        c->values.push_back(v);
    }
    double unused = 0.0;
    c->bad_what = KSMcbget(cbdata, where, 11006, &unused);
    if (it == c->stop_at) KSMterminate(model);
    return 0;
}

// Registers the callback and arms it as an optimize entry would.
void arm_callback(BarModel &b, CallbackLog *cb) {
    ASSERT_EQ(KSMsetcallbackfunc(b.model, &nlbar_callback, cb), 0);
    Env *e = b.model->env;
    e->callbacks.active_callback = e->callbacks.callback;
}

TEST(NLBarDriverLoop, IterationLimitZeroAndCallback) {
    BarModel b;
    ASSERT_NO_FATAL_FAILURE(make_q1(b));
    ASSERT_NO_FATAL_FAILURE(set_int(b, "NLBarIterLimit", 0));
    CallbackLog cb;
    ASSERT_NO_FATAL_FAILURE(arm_callback(b, &cb));
    const Solve s = solve(b);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.status, KSM_ITERATION_LIMIT);
    EXPECT_EQ(s.iters, 0);
    EXPECT_EQ(s.obj, 1e100);
    EXPECT_EQ(s.x[0], -7.0);
    EXPECT_EQ(s.primal_res, 1e100);
    const std::vector<std::string> rows = log_rows(s.log);
    ASSERT_EQ(rows.size(), 1u) << s.log;
    EXPECT_EQ(rows[0].substr(0, 5), "   0 ");
    EXPECT_EQ(cb.iters, std::vector<int>{0});
    EXPECT_EQ(cb.bad_what, KSM_ERROR_CALLBACK);
}

// The callback runs count + 1 times with 0, 1, ... and finite values; a
// termination request at iteration 2 ends the run there, interrupted, at
// a point that is returned only when it is feasible.
TEST(NLBarDriverLoop, CallbackCountsAndTerminate) {
    for (const int stop : {-1, 2}) {
        SCOPED_TRACE(stop);
        BarModel b;
        ASSERT_NO_FATAL_FAILURE(make_q1(b));
        CallbackLog cb;
        cb.stop_at = stop;
        ASSERT_NO_FATAL_FAILURE(arm_callback(b, &cb));
        const Solve s = solve(b);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(s.status, stop < 0 ? KSM_LOCALLY_OPTIMAL : KSM_INTERRUPTED);
        if (stop >= 0) {
            EXPECT_EQ(s.iters, stop);
        }
        ASSERT_EQ(int(cb.iters.size()), s.iters + 1);
        for (int k = 0; k <= s.iters; k++) EXPECT_EQ(cb.iters[size_t(k)], k);
        for (double v : cb.values) EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(cb.bad_what, KSM_ERROR_CALLBACK);
        if (s.status == KSM_INTERRUPTED && s.obj < 1e100) {
            EXPECT_NEAR(s.x[0] + s.x[1], 1.0, 1e-6);
        }
    }
}

// A convex QP with box and a binding row: min sum (x_i - a_i)^2 over
// [0, 10]^5 with sum x <= 15 has x_i = a_i - 1 (sum a = 20); with the row
// as '>' 25 it has x_i = a_i + 1, as '=' 20 x = a.
TEST(NLBarDriverQP, SeparableQuadraticMatchesTheClosedForm) {
    const std::vector<double> a = {2, 3, 4, 5, 6};
    struct Case {
        char sense;
        double rhs, shift;
    };
    for (const Case c : {Case{'<', 15.0, -1.0}, Case{'>', 25.0, 1.0}, Case{'=', 20.0, 0.0}}) {
        SCOPED_TRACE(c.sense);
        BarModel b;
        std::vector<double> obj(5);
        for (size_t j = 0; j < 5; j++) obj[j] = -2.0 * a[j];
        ASSERT_NO_FATAL_FAILURE(b.make_model(5, std::vector<double>(5, 0.0),
                                             std::vector<double>(5, 10.0), obj));
        std::vector<int> idx = {0, 1, 2, 3, 4};
        std::vector<double> one(5, 1.0);
        ASSERT_EQ(KSMaddconstr(b.model, 5, idx.data(), one.data(), c.sense, c.rhs, "sum"), 0);
        ASSERT_EQ(KSMaddqpterms(b.model, 5, idx.data(), idx.data(), one.data()), 0);
        double con = 0.0;
        for (double v : a) con += v * v;
        ASSERT_EQ(KSMsetdblattr(b.model, "ObjCon", con), 0);
        ASSERT_NO_FATAL_FAILURE(b.finish());
        const Solve s = solve(b);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(s.status, KSM_LOCALLY_OPTIMAL) << s.log;
        double sum = 0.0, f = con;
        for (size_t j = 0; j < 5; j++) {
            EXPECT_NEAR(s.x[j], a[j] + c.shift, 1e-6);
            EXPECT_GE(s.x[j], 0.0);
            EXPECT_LE(s.x[j], 10.0);
            sum += s.x[j];
            f += s.x[j] * s.x[j] + obj[j] * s.x[j];
        }
        const double optimum = 5.0 * c.shift * c.shift;
        EXPECT_NEAR(s.obj, optimum, 1e-6 * std::max(1.0, optimum));
        EXPECT_NEAR(f, s.obj, 1e-6 * std::max(1.0, optimum));
        const double slack = c.sense == '>' ? sum - c.rhs : c.rhs - sum;
        EXPECT_GE(slack, -1e-6);
        EXPECT_NEAR(sum, c.rhs, 1e-6);
    }
}

// An infeasible model: x^2 + y^2 <= 1 and x + y >= 3.
void make_infeasible(BarModel &b) {
    ASSERT_NO_FATAL_FAILURE(b.make_model(2, {-10, -10}, {10, 10}, {1, 1}));
    const int idx[2] = {0, 1};
    const double one[2] = {1, 1};
    ASSERT_EQ(KSMaddconstr(b.model, 2, idx, one, '>', 3.0, "c0"), 0);
    ASSERT_EQ(KSMaddqconstr(b.model, 0, nullptr, nullptr, 2, idx, idx, one, '<', 1.0, "q"), 0);
    ASSERT_NO_FATAL_FAILURE(b.finish());
}

// Restoration: its rows carry '*', the pass that asked for it shows step
// 0, and meeting its own tolerances is not optimality.  With restoration
// off it is never entered.
TEST(NLBarDriverLoop, RestorationRowsAndOutcome) {
    {
        BarModel b;
        ASSERT_NO_FATAL_FAILURE(make_infeasible(b));
        const Solve s = solve(b);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(s.status, KSM_LOCALLY_INFEASIBLE) << s.log;
        EXPECT_EQ(s.obj, 1e100);
        EXPECT_EQ(s.x[0], -7.0);
        const std::vector<std::string> rows = log_rows(s.log);
        ASSERT_EQ(int(rows.size()), s.iters + 1) << s.log;
        size_t first = rows.size();
        for (size_t k = 0; k < rows.size(); k++)
            if (rows[k][4] == '*') {
                first = k;
                break;
            }
        ASSERT_LT(first, rows.size()) << s.log;
        ASSERT_GT(first, 0u);
        for (size_t k = first; k < rows.size(); k++) EXPECT_EQ(rows[k][4], '*') << rows[k];
        EXPECT_NE(rows[first].find("  0.00e+00 "), std::string::npos) << rows[first];
        EXPECT_EQ(rows.back()[4], '*');
    }
    {
        BarModel b;
        ASSERT_NO_FATAL_FAILURE(make_infeasible(b));
        ASSERT_NO_FATAL_FAILURE(set_int(b, "NLBarIterLimit", 60));
        ASSERT_NO_FATAL_FAILURE(set_dbl(b, "KEST_PAR_NLBARFEASRELAXTHRESH", 1e100));
        const Solve s = solve(b);
        ASSERT_EQ(s.rc, 0);
        EXPECT_NE(s.status, KSM_LOCALLY_OPTIMAL) << s.log;
        EXPECT_NE(s.status, KSM_LOADED);
        for (const std::string &row : log_rows(s.log)) EXPECT_EQ(row[4], ' ') << row;
    }
}

// The status test, first match wins: a converged iterate is locally
// optimal in the normal phase only; in restoration it is suboptimal at a
// point within FeasibilityTol and locally infeasible otherwise.  Limits,
// NaN measures and vanished steps come before or after as listed.
TEST(NLBarLoopStatus, ConvergenceByPhaseAndLimits) {
    nlbar_test::Spec spec;
    spec.nL = 1;
    spec.lb = {0.0};
    spec.ub = {1e30};
    nlbar_test::Problem t(spec);
    struct Case {
        const char *what;
        int32_t mode;
        double viol, compl_avg, step_max;
        int32_t iters, limit;
        int expect;
    };
    const Case cases[] = {
        {"normal, converged", 0, 0.0, 0.0, -1.0, 3, 100, KSM_LOCALLY_OPTIMAL},
        {"restoration, feasible", 1, 1e-9, 0.0, -1.0, 3, 100, KSM_SUBOPTIMAL},
        {"restoration, infeasible", 1, 1.0, 0.0, -1.0, 3, 100, KSM_LOCALLY_INFEASIBLE},
        {"iteration limit first", 0, 0.0, 0.0, -1.0, 3, 3, KSM_ITERATION_LIMIT},
        {"NaN measure", 0, 0.0, NAN, -1.0, 3, 100, KSM_NUMERIC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NLBarIterate &it = *t.it;
        it.mode = c.mode;
        it.iter_count = c.iters;
        it.measures = NLBarMeasures{};
        it.measures.max_viol = c.viol;
        it.measures.compl_avg = c.compl_avg;
        t.model()->env->pv.NLBarIterLimit = c.limit;
        t.model()->status = KSM_LOADED;
        EXPECT_EQ(nlbar_status(t.model(), &it, t.ev, nullptr), c.expect);
    }
    // Not converged: four vanished steps are numerical trouble, otherwise
    // the run goes on.
    NLBarIterate &it = *t.it;
    it.mode = 0;
    it.measures.compl_avg = 0.0;
    it.measures.primal_res_inf = 1.0;
    it.tol_met_iter = NLBAR_NO_ITER;
    t.model()->env->pv.NLBarIterLimit = 100;
    EXPECT_EQ(nlbar_status(t.model(), &it, t.ev, nullptr), KSM_LOADED);
    it.steps.step_min = 0.0;
    it.steps.step_max = 1e-31;
    EXPECT_EQ(nlbar_status(t.model(), &it, t.ev, nullptr), KSM_NUMERIC);
    // Past the sloppy limit a primal residual that no longer falls stops
    // the run; one that falls fast enough goes on.
    it.steps.step_min = it.steps.step_max = -1.0;
    t.model()->env->pv.KEST_PAR_NLBARSLOPPYLIMIT = 3;
    it.measures.prev_primal_res_inf = 1.1;
    EXPECT_EQ(nlbar_status(t.model(), &it, t.ev, nullptr), KSM_ITERATION_LIMIT);
    it.measures.prev_primal_res_inf = 2.0;
    EXPECT_EQ(nlbar_status(t.model(), &it, t.ev, nullptr), KSM_LOADED);
    t.model()->env->pv.KEST_PAR_NLBARSLOPPYLIMIT = 2000000000;
    // Tolerances met over four iterations converge without the strict test.
    it.tol_met_iter = it.iter_count - 4;
    EXPECT_EQ(nlbar_status(t.model(), &it, t.ev, nullptr), KSM_LOCALLY_OPTIMAL);
    it.tol_met_iter = it.iter_count - 3;
    EXPECT_EQ(nlbar_status(t.model(), &it, t.ev, nullptr), KSM_LOADED);
}

// k sine constraints y_j = sin x_j, x_j in [0, 10], y_j free, min sum y_j,
// from x_j = 4, y_j = -0.75 (k = 1 is F1).
void make_sines(BarModel &b, int k) {
    std::vector<double> lb, ub, obj, start;
    for (int j = 0; j < k; j++) {
        lb.insert(lb.end(), {0.0, -1e30});
        ub.insert(ub.end(), {10.0, 1e30});
        obj.insert(obj.end(), {0.0, 1.0});
        start.insert(start.end(), {4.0, -0.75});
    }
    ASSERT_NO_FATAL_FAILURE(b.make_model(2 * k, lb, ub, obj));
    for (int j = 0; j < k; j++) ASSERT_NO_FATAL_FAILURE(b.add_sin(2 * j + 1, 2 * j));
    ASSERT_NO_FATAL_FAILURE(b.finish());
    ASSERT_EQ(KSMsetdblattrarray(b.model, "PStart", 0, 2 * k, start.data()), 0);
    ASSERT_EQ(KSMupdatemodel(b.model), 0);
}

// The local minimum at 3 pi / 2 through the function constraints, with the
// same X, iterations and work for one evaluator thread and the default.
TEST(NLBarDriverF1, SineMinimumAndDeterminism) {
    for (const int k : {1, 6}) {
        SCOPED_TRACE(k);
        std::vector<Solve> runs;
        std::vector<double> work;
        for (const int threads : {1, 0, 0}) {
            SCOPED_TRACE(threads);
            BarModel b;
            ASSERT_NO_FATAL_FAILURE(make_sines(b, k));
            ASSERT_NO_FATAL_FAILURE(set_int(b, "KEST_PAR_NLBARMAXADTHREADS", threads));
            WorkCounter wc;
            work_counter_init(&wc, 0);
            runs.push_back(solve(b, true, true, &wc));
            work.push_back(wc.work);
            const Solve &s = runs.back();
            ASSERT_EQ(s.rc, 0);
            EXPECT_EQ(s.status, KSM_LOCALLY_OPTIMAL) << s.log;
            for (int j = 0; j < k; j++) {
                EXPECT_NEAR(s.x[size_t(2 * j)], 1.5 * M_PI, 1e-6);
                // The constraint, recomputed.
                EXPECT_NEAR(s.x[size_t(2 * j + 1)], std::sin(s.x[size_t(2 * j)]), 1e-6);
            }
            EXPECT_NEAR(s.obj, -double(k), 1e-6 * k);
        }
        for (size_t r = 1; r < runs.size(); r++) {
            EXPECT_EQ(runs[r].x, runs[0].x);
            EXPECT_EQ(runs[r].iters, runs[0].iters);
            EXPECT_EQ(work[r], work[0]);
        }
        EXPECT_GT(work[0], 0.0);
    }
}

// A non-convex row: min -x0 - x1 with x0 x1 <= 1 on [-10, 10]^2 from
// (5, 0.1) ends at a corner of the hyperbola, x0 = 10 and x1 = 0.1, with
// the row holding at the returned point.
TEST(NLBarDriverQP, BilinearRowFromAWarmStart) {
    BarModel b;
    ASSERT_NO_FATAL_FAILURE(b.make_model(2, {-10, -10}, {10, 10}, {-1, -1}));
    const int r0[1] = {0}, c1[1] = {1};
    const double one[1] = {1.0};
    ASSERT_EQ(KSMaddqconstr(b.model, 0, nullptr, nullptr, 1, r0, c1, one, '<', 1.0, "h"), 0);
    ASSERT_NO_FATAL_FAILURE(b.finish());
    const double start[2] = {5.0, 0.1};
    ASSERT_EQ(KSMsetdblattrarray(b.model, "PStart", 0, 2, start), 0);
    ASSERT_EQ(KSMupdatemodel(b.model), 0);
    const Solve s = solve(b);
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.status, KSM_LOCALLY_OPTIMAL) << s.log;
    EXPECT_NEAR(s.obj, -10.1, 1e-6 * 10.1) << s.log;
    EXPECT_LE(s.x[0] * s.x[1], 1.0 + 1e-6);
    EXPECT_NEAR(s.x[0], 10.0, 1e-6);
    EXPECT_NEAR(s.x[1], 0.1, 1e-6);
}

// A function that cannot be evaluated at the start (log of a negative
// column) prints only the warning and ends with numerical trouble; bounds
// that cross end infeasible with no statistics and no iterations.
TEST(NLBarDriverLoop, StartFailuresAndCrossingBounds) {
    {
        BarModel b;
        ASSERT_NO_FATAL_FAILURE(b.make_model(2, {-10, -1e30}, {-1, 1e30}, {0, 1}));
        ASSERT_NO_FATAL_FAILURE(b.add_expr(1, "log x0"));
        ASSERT_NO_FATAL_FAILURE(b.finish());
        const Solve s = solve(b);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(s.status, KSM_NUMERIC);
        EXPECT_EQ(s.iters, 0);
        EXPECT_NE(s.log.find("Warning: a nonlinear function could not be evaluated at starting "
                             "point\n"),
                  std::string::npos)
            << s.log;
        EXPECT_EQ(s.log.find("Residuals"), std::string::npos) << s.log;
    }
    {
        BarModel b;
        ASSERT_NO_FATAL_FAILURE(make_q1(b));
        b.model->data->lin.lb[0] = 3.0;
        b.model->data->lin.ub[0] = 2.0;
        const Solve s = solve(b);
        ASSERT_EQ(s.rc, 0);
        EXPECT_EQ(s.status, KSM_INFEASIBLE) << s.log;
        EXPECT_EQ(s.iters, 0);
        EXPECT_EQ(s.obj, 1e100);
        EXPECT_EQ(s.log.find("NL barrier statistics"), std::string::npos) << s.log;
        EXPECT_EQ(s.log.find("Residuals"), std::string::npos) << s.log;
    }
}

// Every allocation of a run failing in turn: 10001, the model's status as
// the status output, and nothing left allocated; past the last one the run
// solves Q1.
TEST(NLBarDriverMemory, EveryAllocationFailureIsCleanedUp) {
    factor_test::HookState hooks;
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenvadvnocheck(&env, factor_test::hook_malloc, factor_test::hook_calloc,
                                    factor_test::hook_realloc, factor_test::hook_free, nullptr,
                                    nullptr, &hooks),
              0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    {
        BarModel b(env);
        ASSERT_NO_FATAL_FAILURE(make_q1(b));
        bool solved = false;
        long failures = 0;
        for (long k = 0; k < 2000 && !solved; k++) {
            const long live = hooks.live;
            hooks.budget = k;
            const Solve s = solve(b, true, false);
            hooks.budget = -1;
            EXPECT_EQ(hooks.live.load(), live) << k;
            if (s.rc == 0) {
                solved = true;
                EXPECT_EQ(s.status, KSM_LOCALLY_OPTIMAL);
                EXPECT_NEAR(s.obj, 0.5, 1e-6);
            } else {
                failures++;
                EXPECT_EQ(s.rc, KSM_ERROR_OUT_OF_MEMORY) << k;
                EXPECT_EQ(s.status, b.model->status) << k;
            }
        }
        EXPECT_TRUE(solved);
        EXPECT_GT(failures, 10);
    }
    KSMfreeenv(env);
}

// The loop run by hand on the records the driver makes, so that the KKT
// record can be read afterwards.
struct LoopRecords {
    Env *env;
    NLBarInput *in = nullptr;
    NLBarProblem *pr = nullptr;
    NLBarEval *ev = nullptr;
    NLBarIterate *it = nullptr;
    NLBarKKT *kkt = nullptr;
    NLBarLayout l{};
    explicit LoopRecords(Env *e) : env(e) {}
    ~LoopRecords() {
        nlbar_kkt_free(env, &kkt);
        nlbar_iterate_free(env, &it);
        nlbar_eval_free(env, &ev);
        nlbar_problem_free(env, &pr);
        nlbar_input_free(env, &in);
    }
    void run(Model *m, NLSolveData *sd) {
        ASSERT_EQ(nlbar_input_create(m, sd, &in), 0);
        ASSERT_EQ(nlbar_problem_create(env, in->num_vars, in->num_rows, in->num_defined,
                                       in->num_levels, in->jac_nnz, in->hess_nnz, &pr),
                  0);
        ASSERT_EQ(nlbar_eval_create(env, pr->num_cols, pr->m, pr->jac_nnz, pr->hess_nnz, &ev), 0);
        ASSERT_EQ(nlbar_problem_build(m, sd, in, pr, ev, nullptr), 0);
        nlbar_layout_init(pr, &l);
        ASSERT_EQ(nlbar_iterate_create(env, pr->n, pr->m, &it), 0);
        ASSERT_EQ(nlbar_kkt_create(m, pr->n, pr->m, pr->n_defined,
                                   2 * (ev->hess_count + ev->jac_count), &kkt),
                  0);
        nlbar_initial_point(m, sd, pr, ev, &l, it->primal.data(), it->dual.data(), nullptr);
        nlbar_point_derivatives(m, sd, pr, it, it->primal.data(), it->dual.data(), ev, nullptr);
        ASSERT_EQ(nlbar_kkt_assemble(kkt, ev->jac_count, ev->jac_row.data(), ev->jac_col.data(),
                                     ev->jac_val.data(), ev->hess_count, ev->hess_row.data(),
                                     ev->hess_col.data(), ev->hess_val.data(), 0.0, nullptr,
                                     nullptr),
                  0);
        ASSERT_EQ(kkt_factor_analyse_fill(kkt->factor, m, kkt->col_start.data(),
                                          kkt->row_index.data(), kkt->diag.data(),
                                          kkt->value.data(), nullptr),
                  0);
        m->data->nl_solve_data = sd;
        ASSERT_EQ(nlbar_iterate(m, pr, ev, &l, it, kkt, nullptr), 0);
        m->data->nl_solve_data = nullptr;
    }
};

// A convex model factorizes once per iteration, without a primal
// regularization, and never enters restoration.
TEST(NLBarLoopKkt, ConvexModelFactorizesOncePerIteration) {
    for (const char sense : {'=', '<', '>'}) {
        SCOPED_TRACE(sense);
        BarModel b;
        ASSERT_NO_FATAL_FAILURE(make_q1(b, sense));
        b.model->status = KSM_LOADED;
        LoopRecords r(b.model->env);
        ASSERT_NO_FATAL_FAILURE(r.run(b.model, b.sd));
        EXPECT_EQ(b.model->status, KSM_LOCALLY_OPTIMAL);
        EXPECT_GE(r.it->iter_count, 1);
        EXPECT_EQ(r.kkt->factor_count, r.it->iter_count);
        EXPECT_EQ(r.kkt->last_delta_w, 0.0);
        EXPECT_EQ(r.it->mode, 0);
        const double cfeas = b.model->env->pv.NLBarCFeasTol;
        EXPECT_GE(r.it->mu, std::max(0.1 * cfeas, 1e-12));
        // The best point is one met after the start, within FeasibilityTol.
        EXPECT_LT(r.it->best.obj, 1e100);
        EXPECT_GE(r.it->best.iter, 0);
        EXPECT_LT(r.it->best.viol, b.model->env->pv.FeasibilityTol);
    }
}

}  // namespace
