// User callbacks through KSMoptimize on a small LP: the callback's result
// stops the primal and the dual simplex and becomes the optimize result,
// KSMterminate from a callback interrupts the solve, the simplex progress
// queries answer during the solve and during crossover from start vectors,
// and the statistics line counts the calls of every run since the callback
// was installed.  Calls from inside the callback that would free or rebuild
// what the run uses are refused, and the run goes on to the optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kestrum_c.h"
#include "lp_solution_checker.h"
#include "netlib_data.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

constexpr double AFIRO_OPTIMUM = -464.7531428571;

struct Host {
    KSMmodel *model = nullptr;
    int stop_with = 0;       // returned at the first simplex call when non-zero
    bool terminate = false;  // KSMterminate at the first simplex call
    int calls = 0;
    int simplex_calls = 0;
    int message_calls = 0;
    int query_failures = 0;
    std::vector<double> iterations;
    std::vector<double> objectives;
    std::string messages;
};

int host_callback(KSMmodel *model, void *cbdata, int where, void *usrdata) {
    Host *h = static_cast<Host *>(usrdata);
    h->calls++;
    if (model != h->model) h->query_failures++;
    if (where == CB_WHERE_MESSAGE) {
        h->message_calls++;
        const char *text = nullptr;
        if (KSMcbget(cbdata, where, CB_MESSAGE_TEXT, &text) != 0) h->query_failures++;
        else h->messages += text;
        return 0;
    }
    if (where != CB_WHERE_SIMPLEX) return 0;
    h->simplex_calls++;
    double iterations = -1, objective = 0, pinf = -1, dinf = -1, runtime = -1, work = -1;
    int perturbed = -1;
    if (KSMcbget(cbdata, where, CB_SIMPLEX_ITERATIONS, &iterations) != 0 ||
        KSMcbget(cbdata, where, CB_SIMPLEX_OBJECTIVE, &objective) != 0 ||
        KSMcbget(cbdata, where, CB_SIMPLEX_PRIMAL_INFEAS, &pinf) != 0 ||
        KSMcbget(cbdata, where, CB_SIMPLEX_DUAL_INFEAS, &dinf) != 0 ||
        KSMcbget(cbdata, where, CB_SIMPLEX_PERTURBED, &perturbed) != 0 ||
        KSMcbget(cbdata, where, CB_RUNTIME, &runtime) != 0 ||
        KSMcbget(cbdata, where, CB_WORK, &work) != 0)
        h->query_failures++;
    if (pinf < 0 || dinf < 0 || perturbed < 0 || perturbed > 2 || runtime < 0 || work < 0)
        h->query_failures++;
    h->iterations.push_back(iterations);
    h->objectives.push_back(objective);
    if (h->terminate) KSMterminate(model);
    return h->stop_with;
}

class LpCallbacksTest : public ::testing::Test {
public:
    void SetUp() override {
        const std::filesystem::path path = netlib_file("afiro");
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "Netlib data not found at " << path;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        ASSERT_EQ(KSMreadmodel(env, path.c_str(), &model), 0) << KSMgeterrormsg(env);
        menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
        host.model = model;
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    int status() {
        int s = -1;
        EXPECT_EQ(KSMgetintattr(model, "Status", &s), 0);
        return s;
    }

    // The call count of the statistics line in the captured messages, the
    // last one printed; -1 without one.
    double statistics_calls() const {
        const std::string key = "User-callback calls ";
        const size_t at = host.messages.rfind(key);
        if (at == std::string::npos) return -1;
        return std::stod(host.messages.substr(at + key.size()));
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    KSMenv *menv = nullptr;
    Host host;
};

TEST_F(LpCallbacksTest, SimplexProgressIsQueriedDuringTheSolve) {
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    std::vector<double> obj(n);
    ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, obj.data()), 0);
    // The minimisation as read, then the same LP as a maximisation of the
    // negated objective: the reported objective is in the user's sense.
    for (int sense : {1, -1}) {
        if (sense == -1) {
            for (double &c : obj) c = -c;
            ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, n, obj.data()), 0);
            ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        }
        const double optimum = sense * AFIRO_OPTIMUM;
        for (int method : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "sense " << sense << " method " << method);
            host = Host{};
            host.model = model;
            ASSERT_EQ(KSMsetintparam(menv, "Method", method), 0);
            ASSERT_EQ(KSMreset(model, 0), 0);
            ASSERT_EQ(KSMsetcallbackfunc(model, host_callback, &host), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(menv);
            EXPECT_EQ(status(), KSM_OPTIMAL);
            double objval = 0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
            EXPECT_NEAR(objval, optimum, 1e-6 * std::fabs(optimum));
            EXPECT_GT(host.simplex_calls, 0);
            EXPECT_GT(host.message_calls, 0);
            EXPECT_EQ(host.query_failures, 0);
            for (size_t k = 1; k < host.iterations.size(); k++)
                EXPECT_GE(host.iterations[k], host.iterations[k - 1]);
            double itercount = 0;
            ASSERT_EQ(KSMgetdblattr(model, "IterCount", &itercount), 0);
            EXPECT_LE(host.iterations.back(), itercount);
            // A call after the last pivot reports the optimal objective.
            double closest = 1e100;
            for (double v : host.objectives) closest = std::min(closest, std::fabs(v - optimum));
            EXPECT_LE(closest, 1e-6 * std::fabs(optimum));
        }
    }
}

TEST_F(LpCallbacksTest, CallbackResultStopsTheSolveAndIsReturned) {
    // Error codes and codes that could be mistaken for a status alike.
    for (int method : {0, 1}) {
        for (int code : {10011, 23456, 1, -7}) {
            SCOPED_TRACE(testing::Message() << "method " << method << " code " << code);
            host = Host{};
            host.model = model;
            host.stop_with = code;
            ASSERT_EQ(KSMsetintparam(menv, "Method", method), 0);
            ASSERT_EQ(KSMreset(model, 0), 0);
            ASSERT_EQ(KSMsetcallbackfunc(model, host_callback, &host), 0);
            EXPECT_EQ(KSMoptimize(model), code);
            EXPECT_STRNE(KSMgeterrormsg(menv), "");
            // The code is the call's result, never the model's status:
            // nothing was solved.
            EXPECT_EQ(status(), KSM_LOADED);
            EXPECT_EQ(host.simplex_calls, 1);
            // The model is usable again and its callback still registered.
            KSMcallbackfn fn = nullptr;
            ASSERT_EQ(KSMgetcallbackfunc(model, &fn), 0);
            EXPECT_EQ(fn, host_callback);
        }
    }
}

TEST_F(LpCallbacksTest, CallbackResultOfAStatusEndsTheSolveWithIt) {
    // A result between 2 and 19 is taken as the run's final status.
    for (int method : {0, 1}) {
        for (int code : {KSM_ITERATION_LIMIT, KSM_INTERRUPTED}) {
            SCOPED_TRACE(testing::Message() << "method " << method << " code " << code);
            host = Host{};
            host.model = model;
            host.stop_with = code;
            ASSERT_EQ(KSMsetintparam(menv, "Method", method), 0);
            ASSERT_EQ(KSMreset(model, 0), 0);
            ASSERT_EQ(KSMsetcallbackfunc(model, host_callback, &host), 0);
            EXPECT_EQ(KSMoptimize(model), 0);
            EXPECT_EQ(status(), code);
            EXPECT_EQ(host.simplex_calls, 1);
        }
    }
}

TEST_F(LpCallbacksTest, TerminateFromTheCallbackInterrupts) {
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        host = Host{};
        host.model = model;
        host.terminate = true;
        ASSERT_EQ(KSMsetintparam(menv, "Method", method), 0);
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_EQ(KSMsetcallbackfunc(model, host_callback, &host), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(menv);
        EXPECT_EQ(status(), KSM_INTERRUPTED);
        // After the request no further simplex call reached the host, while
        // log lines still did.
        EXPECT_EQ(host.simplex_calls, 1);
        EXPECT_GT(host.message_calls, 0);
    }
}

TEST_F(LpCallbacksTest, StatisticsLineCountsTheCallsOfBothRuns) {
    ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
    ASSERT_EQ(KSMsetcallbackfunc(model, host_callback, &host), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    const double first = statistics_calls();
    const int calls_after_first = host.calls;
    EXPECT_GT(first, 0.0);
    EXPECT_LE(first, calls_after_first);
    // A second run without installing again or resetting the model counts
    // on from the first.
    ASSERT_EQ(KSMoptimize(model), 0);
    const double second = statistics_calls();
    EXPECT_GE(second, calls_after_first);
    EXPECT_LE(second, host.calls);
    // Resetting the model starts the count afresh.
    ASSERT_EQ(KSMreset(model, 0), 0);
    const int before = host.calls;
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_GT(statistics_calls(), 0.0);
    EXPECT_LE(statistics_calls(), host.calls - before);
}

// Optimal primal and dual values as PStart / DStart with both kept
// (KEST_PAR_SPXSTARTUSE 0) send the solve through crossover; the simplex
// progress queries answer in the calls made from crossover as well.
TEST_F(LpCallbacksTest, SimplexProgressIsQueriedDuringCrossover) {
    ASSERT_EQ(KSMsetintparam(menv, "Method", 0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(menv);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    int n = 0, m = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    std::vector<double> x(n), pi(m);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "Pi", 0, m, pi.data()), 0);

    ASSERT_EQ(KSMreset(model, 0), 0);
    ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_SPXSTARTUSE", 0), 0);
    ASSERT_EQ(KSMsetdblattrarray(model, "PStart", 0, n, x.data()), 0);
    ASSERT_EQ(KSMsetdblattrarray(model, "DStart", 0, m, pi.data()), 0);
    ASSERT_EQ(KSMsetcallbackfunc(model, host_callback, &host), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(menv);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_NE(host.messages.find(
                  "LP warm-start: perform crossover with primal and dual start vectors\n"),
              std::string::npos)
        << host.messages;
    EXPECT_GT(host.simplex_calls, 0);
    EXPECT_EQ(host.query_failures, 0);
    // The first call comes from crossover, at the objective of the start.
    ASSERT_FALSE(host.objectives.empty());
    EXPECT_NEAR(host.objectives.front(), AFIRO_OPTIMUM, 1e-6 * std::fabs(AFIRO_OPTIMUM));
}

// A callback result that stops crossover is the optimize result as well,
// also when it could be mistaken for a status, and the model reads as
// loaded.
TEST_F(LpCallbacksTest, CallbackResultStopsCrossoverAndIsReturned) {
    ASSERT_EQ(KSMsetintparam(menv, "Method", 0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(menv);
    int n = 0, m = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    std::vector<double> x(n), pi(m);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "Pi", 0, m, pi.data()), 0);
    ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_SPXSTARTUSE", 0), 0);
    for (int code : {23456, 12345, 10011}) {
        SCOPED_TRACE(code);
        host = Host{};
        host.model = model;
        host.stop_with = code;
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_EQ(KSMsetdblattrarray(model, "PStart", 0, n, x.data()), 0);
        ASSERT_EQ(KSMsetdblattrarray(model, "DStart", 0, m, pi.data()), 0);
        ASSERT_EQ(KSMsetcallbackfunc(model, host_callback, &host), 0);
        EXPECT_EQ(KSMoptimize(model), code);
        EXPECT_STRNE(KSMgeterrormsg(menv), "");
        EXPECT_EQ(status(), KSM_LOADED);
        EXPECT_EQ(host.simplex_calls, 1);
    }
}

void collect_log(const char *message, void *logdata) {
    *static_cast<std::string *>(logdata) += message;
}

TEST_F(LpCallbacksTest, LogCallbackReceivesTheLinesOfTheRun) {
    std::string text;
    ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
    ASSERT_EQ(KSMsetlogcallbackfunc(model, collect_log, &text), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_NE(text.find("Optimize"), std::string::npos) << text;
    // Without a user callback there is no statistics line.
    EXPECT_EQ(text.find("User-callback calls"), std::string::npos);
    ASSERT_EQ(KSMsetlogcallbackfunc(model, nullptr, nullptr), 0);
}

// A call that the host makes from inside its first simplex callback, on
// the model being solved or on that model's environment; prm names a
// parameter file.  Calls without a result report the code recorded on the
// environment.  A concurrent case makes the model a maximisation solved by
// the concurrent optimizer with a concurrent environment per simplex
// method, which the run reads again at its end.
struct InsideCall {
    const char *name;
    int (*call)(KSMmodel *model, const char *prm);
    int expected;
    bool concurrent = false;
};

struct InsideHost {
    const InsideCall *call = nullptr;
    const char *prm = nullptr;
    int simplex_calls = 0;
    int result = -1;
    std::string message;
};

int inside_callback(KSMmodel *model, void *, int where, void *usrdata) {
    InsideHost *h = static_cast<InsideHost *>(usrdata);
    if (where != CB_WHERE_SIMPLEX || h->simplex_calls++ > 0) return 0;
    h->result = h->call->call(model, h->prm);
    h->message = KSMgetmerrormsg(model);
    return 0;
}

// Turns the model into the maximisation of its negated objective, solved
// by the deterministic concurrent optimizer with one concurrent environment
// per simplex method.  Only the first worker calls the host; in the
// deterministic form it is stopped by the work the winner took, not by the
// winner's thread finishing first, so it always reaches a simplex callback.
void make_concurrent_maximisation(KSMmodel *model) {
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    std::vector<double> obj(n);
    ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, obj.data()), 0);
    for (double &c : obj) c = -c;
    ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, n, obj.data()), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Method", 4), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 2), 0);
    for (int method : {0, 1}) {
        KSMenv *child = KSMgetconcurrentenv(model, method);
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(KSMsetintparam(child, "Method", method), 0);
    }
}

// Each call is refused with a message; the run still reaches the optimum,
// and the parameters stay as they were (the file would turn presolve on).
// Run under the sanitizer build, a call let through shows as a use of
// freed memory.  Every case solves a fresh copy of the model.
TEST_F(LpCallbacksTest, CallsThatWouldFreeOrRebuildTheRunAreRefused) {
    const std::filesystem::path prm =
        std::filesystem::temp_directory_path() /
        ("ksm_inside_" + std::to_string(::getpid()) + ".prm");
    std::ofstream(prm) << "Presolve 1\n";
    const InsideCall calls[] = {
        {"KSMreset 0", [](KSMmodel *m, const char *) { return KSMreset(m, 0); }, 10017},
        {"KSMreset 1", [](KSMmodel *m, const char *) { return KSMreset(m, 1); }, 10017},
        {"KSMfreemodel", [](KSMmodel *m, const char *) { return KSMfreemodel(m); }, 10017},
        {"KSMupdatemodel", [](KSMmodel *m, const char *) { return KSMupdatemodel(m); }, 10017},
        {"KSMoptimize", [](KSMmodel *m, const char *) { return KSMoptimize(m); }, 10017},
        {"KSMread", [](KSMmodel *m, const char *file) { return KSMread(m, file); }, 10017},
        {"KSMdiscardconcurrentenvs",
         [](KSMmodel *m, const char *) { return KSMdiscardconcurrentenvs(m); }, 10017, true},
        {"KSMfreeenv of the model's environment",
         [](KSMmodel *m, const char *) {
             KSMenv *menv = KSMgetenv(m);
             KSMfreeenv(menv);
             return env_is_live(menv) ? menv->context.error_code : 0;
         },
         10011},
        {"KSMreadparams",
         [](KSMmodel *m, const char *file) { return KSMreadparams(KSMgetenv(m), file); }, 10011},
        {"KSMresetparams", [](KSMmodel *m, const char *) { return KSMresetparams(KSMgetenv(m)); },
         10011},
        {"KSMsetintparam",
         [](KSMmodel *m, const char *) { return KSMsetintparam(KSMgetenv(m), "Presolve", 1); },
         10011},
    };
    for (int method : {0, 1}) {
        for (const InsideCall &c : calls) {
            SCOPED_TRACE(testing::Message() << c.name << ", method " << method);
            KSMmodel *solved = nullptr;
            ASSERT_EQ(KSMreadmodel(env, netlib_file("afiro").c_str(), &solved), 0);
            KSMenv *senv = KSMgetenv(solved);
            ASSERT_EQ(KSMsetintparam(senv, "Threads", 1), 0);
            ASSERT_EQ(KSMsetintparam(senv, "Presolve", 0), 0);
            ASSERT_EQ(KSMsetintparam(senv, "Method", method), 0);
            if (c.concurrent) {
                ASSERT_NO_FATAL_FAILURE(make_concurrent_maximisation(solved));
            }
            InsideHost h;
            h.call = &c;
            h.prm = prm.c_str();
            ASSERT_EQ(KSMsetcallbackfunc(solved, inside_callback, &h), 0);
            ASSERT_EQ(KSMoptimize(solved), 0) << KSMgeterrormsg(senv);
            ASSERT_GT(h.simplex_calls, 0);
            EXPECT_EQ(h.result, c.expected);
            EXPECT_NE(h.message, "");
            expect_lp_basic_optimum(solved, c.concurrent ? -AFIRO_OPTIMUM : AFIRO_OPTIMUM,
                                    c.name);
            int presolve = -5;
            ASSERT_EQ(KSMgetintparam(senv, "Presolve", &presolve), 0);
            EXPECT_EQ(presolve, 0);
            EXPECT_EQ(KSMfreemodel(solved), 0);
        }
    }
    std::filesystem::remove(prm);
}

// Calls that would presolve, derive from or change the model being solved,
// made from the first callback of each kind a run makes (polling, presolve,
// simplex, message, barrier, PDHG), by every method family, with presolve
// on and off.  Each call is refused with 10017 and a message, and the run
// goes on to the optimum.  Let through, the presolved-model calls free or change
// what the running solve works on (a use of freed memory in the simplex
// under the sanitizer build, a null matrix in PDHG), and the nonlinear
// objective calls and the feasibility relaxation change the model under the
// run.
struct RunningModelCall {
    const char *name;
    int (*call)(KSMmodel *model);
};

struct EveryWhereHost {
    const RunningModelCall *call = nullptr;
    unsigned fired = 0;  // bit w: the call was made from a where-w callback
    std::vector<int> wheres;
    std::vector<int> results;
    std::vector<std::string> messages;
};

int every_where_callback(KSMmodel *model, void *, int where, void *usrdata) {
    EveryWhereHost *h = static_cast<EveryWhereHost *>(usrdata);
    const bool watched = where == CB_WHERE_POLLING || where == CB_WHERE_PRESOLVE ||
                         where == CB_WHERE_SIMPLEX || where == CB_WHERE_MESSAGE ||
                         where == CB_WHERE_BARRIER || where == CB_WHERE_PDHG;
    if (!watched || (h->fired & (1u << where)) != 0) return 0;
    h->fired |= 1u << where;
    h->wheres.push_back(where);
    h->results.push_back(h->call->call(model));
    h->messages.push_back(KSMgetmerrormsg(model));
    return 0;
}

TEST_F(LpCallbacksTest, PresolvedModelAndObjectiveCallsOnTheRunningModelAreRefused) {
    const RunningModelCall calls[] = {
        {"KSMpresolvemodel",
         [](KSMmodel *m) {
             KSMmodel *pre = nullptr;
             const int rc = KSMpresolvemodel(m, &pre);
             if (pre != nullptr) KSMfreemodel(pre);
             return rc;
         }},
        {"KSMresultmodel presolve",
         [](KSMmodel *m) {
             KSMmodel *pre = nullptr;
             const int rc = KSMresultmodel(m, "presolve", &pre);
             if (pre != nullptr) KSMfreemodel(pre);
             return rc;
         }},
        {"KSMresultmodel transpresolve",
         [](KSMmodel *m) {
             KSMmodel *pre = nullptr;
             const int rc = KSMresultmodel(m, "transpresolve", &pre);
             if (pre != nullptr) KSMfreemodel(pre);
             return rc;
         }},
        {"KSMsetnlobj",
         [](KSMmodel *m) {
             const int opcode[2] = {7, 1};  // the square of the first variable
             const double data[2] = {0.0, 0.0};
             const int parent[2] = {-1, 0};
             return KSMsetnlobj(m, 2, opcode, data, parent);
         }},
        {"KSMdelnlobj", [](KSMmodel *m) { return KSMdelnlobj(m); }},
        // Derived models built from the model the run works on, and the
        // feasibility relaxation, which changes it in place.
        {"KSMrelaxmodel",
         [](KSMmodel *m) {
             KSMmodel *relaxed = nullptr;
             const int rc = KSMrelaxmodel(m, &relaxed);
             if (relaxed != nullptr) KSMfreemodel(relaxed);
             return rc;
         }},
        {"KSMfixmodel",
         [](KSMmodel *m) {
             KSMmodel *fixed = nullptr;
             const int rc = KSMfixmodel(m, &fixed);
             if (fixed != nullptr) KSMfreemodel(fixed);
             return rc;
         }},
        {"KSMfeasrelax",
         [](KSMmodel *m) {
             double objective = 0.0;
             return KSMfeasrelax(m, 0, 0, nullptr, nullptr, nullptr, &objective);
         }},
    };
    struct Family {
        const char *name;
        int method;
        int own_where;  // the callback every run of the family makes
    };
    const Family families[] = {
        {"dual", 0, CB_WHERE_SIMPLEX},     {"primal", 1, CB_WHERE_SIMPLEX},
        {"barrier", 2, CB_WHERE_BARRIER},  {"PDHG", 6, CB_WHERE_PDHG},
        {"concurrent", 3, CB_WHERE_SIMPLEX}, {"deterministic concurrent", 4, CB_WHERE_SIMPLEX},
    };
    for (const Family &f : families) {
        for (int presolve : {-1, 0}) {
            for (const RunningModelCall &c : calls) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", " << f.name << ", Presolve " << presolve);
                KSMmodel *solved = nullptr;
                ASSERT_EQ(KSMreadmodel(env, netlib_file("afiro").c_str(), &solved), 0);
                KSMenv *senv = KSMgetenv(solved);
                ASSERT_EQ(KSMsetintparam(senv, "Threads", f.method >= 3 ? 2 : 1), 0);
                ASSERT_EQ(KSMsetintparam(senv, "Presolve", presolve), 0);
                ASSERT_EQ(KSMsetintparam(senv, "Method", f.method), 0);
                EveryWhereHost h;
                h.call = &c;
                ASSERT_EQ(KSMsetcallbackfunc(solved, every_where_callback, &h), 0);
                ASSERT_EQ(KSMoptimize(solved), 0) << KSMgeterrormsg(senv);
                EXPECT_NE(h.fired & (1u << f.own_where), 0u);
                for (size_t k = 0; k < h.results.size(); k++) {
                    EXPECT_EQ(h.results[k], KSM_ERROR_OPTIMIZATION_IN_PROGRESS)
                        << "where " << h.wheres[k];
                    EXPECT_NE(h.messages[k], "") << "where " << h.wheres[k];
                }
                expect_lp_basic_optimum(solved, AFIRO_OPTIMUM, c.name);
                int nlobj = -1;
                ASSERT_EQ(KSMgetnlobj(solved, &nlobj, nullptr, nullptr, nullptr), 0);
                EXPECT_EQ(nlobj, 0);
                EXPECT_EQ(KSMfreemodel(solved), 0);
            }
        }
    }
}

}  // namespace
