// KSMoptimize, KSMoptimizebatch and optimize_run: the bookkeeping around a
// run.  A probe stands in for the internal optimize where a test needs to
// see the run from inside or choose its code; without it the run reaches
// the real solvers (the LP simplex, or a solver that is still a
// placeholder).
#include <atomic>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <string>
#include <thread>

#include <locale.h>

#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "optimize_fixture.h"
#include "runtime/errors.h"
#include "runtime/params.h"

namespace {

// What the probe saw from inside a run.
struct RunView {
    int busy, in_api_call, terminate_flag, terminate_ptr_own, run_marker, solfile_counter;
    int optimizing, sigint_installed, num_vars;
    locale_t thread_locale;
    UserCallbackFn active;
    int ctx_internal, ctx_mask;
};
RunView seen;

int record_view(Model *model) {
    Env *env = model->env;
    seen.busy = model->run.busy;
    seen.in_api_call = env->run.in_api_call;
    seen.terminate_flag = env->stop.terminate_flag;
    seen.terminate_ptr_own = env->stop.terminate_ptr == &env->stop.terminate_flag;
    seen.run_marker = model->optimize.run_marker;
    seen.solfile_counter = model->optimize.solfile_counter;
    seen.optimizing = model->optimize.active;
    seen.sigint_installed = model->sigint.installed;
    seen.num_vars = model->data->num_vars;
    seen.thread_locale = uselocale(static_cast<locale_t>(0));
    seen.active = env->callbacks.active_callback;
    seen.ctx_internal =
        env->callbacks.callback_context ? env->callbacks.callback_context->internal : -1;
    seen.ctx_mask =
        env->callbacks.callback_context ? env->callbacks.callback_context->where_mask : -1;
    return OPTIMIZE_PROBE_CONTINUE;
}

}  // namespace

// The optimize fixture under the name of this file's subject.
class OptimizeEntryTest : public OptimizeTest {};

// Without the probe the run ends with the code of the solver it reached:
// the LP simplex, the barrier (Method 2), PDHG (Method 6) and the
// nonlinear barrier (Method 7, to its interior tolerance) solve the small
// model; the distributed concurrent optimizer, which finds no worker
// without a WorkerPool, ends the run with 10030.  Either way the model is released.
TEST_F(OptimizeEntryTest, SolverEndsTheRunWithItsCode) {
    struct SolverCase {
        int method;
        int jobs;  // ConcurrentJobs
        int code;
        const char *error;  // nullptr: the LP is solved
    };
    const SolverCase cases[] = {
        {-1, 0, 0, nullptr},
        {2, 0, 0, nullptr},
        {6, 0, 0, nullptr},
        {7, 0, 0, nullptr},
        {-1, 1, ERR_CSWORKER, "No distributed workers available"},
    };
    env->shared.test_hooks.optimize_probe = nullptr;
    // A worker pool nobody listens at: the distributed run finds no worker.
    ASSERT_EQ(KSMsetstrparam(menv(), "WorkerPool", "127.0.0.1:1"), 0);
    for (const SolverCase &c : cases) {
        SCOPED_TRACE("Method " + std::to_string(c.method) + ", ConcurrentJobs " +
                     std::to_string(c.jobs));
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "Method", c.method), 0);
        ASSERT_EQ(KSMsetintparam(menv(), "ConcurrentJobs", c.jobs), 0);
        EXPECT_EQ(KSMoptimize(model), c.code) << message();
        // The message first: the attribute queries clear it.
        if (c.error != nullptr) {
            EXPECT_STREQ(message(), c.error);
        }
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        if (c.error == nullptr) {
            EXPECT_EQ(status, 2);
            double obj = -1.0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
            EXPECT_NEAR(obj, 0.0, c.method == 7 ? 1e-6 : 1e-9);
        } else {
            // The error is the result; the model reads as loaded.
            EXPECT_EQ(status, KSM_LOADED);
        }
        EXPECT_EQ(model->run.busy, 0);
        EXPECT_EQ(menv()->run.in_api_call, 0);
    }
}

TEST_F(OptimizeEntryTest, RunStateIsSetForTheRunAndClearedAfter) {
    // A thread locale of the host's own: the run switches to "C" and puts
    // it back.
    // (A thread locale made from "C" would be the C library's own "C"
    // object, the one the run switches to.)
    locale_t host = newlocale(LC_ALL_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (host == static_cast<locale_t>(0)) GTEST_SKIP() << "no C.UTF-8 locale";
    locale_t before = uselocale(host);
    menv()->stop.terminate_flag = 1;  // a request made before the run
    model->optimize.run_marker = 5;
    model->optimize.solfile_counter = 7;
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', "extra"), 0);
    probe_state.action = record_view;
    probe_state.result = 0;

    EXPECT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(seen.busy, 1);
    EXPECT_EQ(seen.in_api_call, 1);
    EXPECT_EQ(seen.terminate_flag, 0);
    EXPECT_EQ(seen.terminate_ptr_own, 1);
    EXPECT_EQ(seen.run_marker, 0);
    EXPECT_EQ(seen.solfile_counter, 0);
    EXPECT_EQ(seen.optimizing, 1);
    EXPECT_EQ(seen.num_vars, 5);  // pending updates are applied
    EXPECT_NE(seen.thread_locale, host);
    int wants_sigint = (menv()->context.api_type == 0 || menv()->context.api_type == 6) &&
                       menv()->pv.KEST_PAR_NOSIGNALS == 0;
    EXPECT_EQ(seen.sigint_installed, wants_sigint);

    EXPECT_EQ(model->run.busy, 0);
    EXPECT_EQ(menv()->run.in_api_call, 0);
    EXPECT_EQ(model->optimize.active, 0);
    EXPECT_EQ(model->sigint.installed, 0);
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), host);
    EXPECT_EQ(menv()->callbacks.active_callback, nullptr);
    EXPECT_GE(model->run.runtime, 0.0);
    EXPECT_EQ(model->run.work, model->run.run_vtime * 1e-9);

    uselocale(before);
    freelocale(host);
}

TEST_F(OptimizeEntryTest, ModelCheckFailuresAreReturnedAtOnce) {
    EXPECT_EQ(KSMoptimize(nullptr), ERR_NULL_ARGUMENT);
    model->run.busy = 1;
    EXPECT_EQ(KSMoptimize(model), ERR_IN_PROGRESS);
    // Inside the model's own callback queries pass the check, a second run
    // does not.
    model->run.in_callback = 1;
    EXPECT_EQ(KSMcheckmodel(model), 0);
    EXPECT_EQ(KSMoptimize(model), ERR_IN_PROGRESS);
    EXPECT_EQ(KSMoptimizeasync(model), ERR_IN_PROGRESS);
    char batchid[KSM_MAX_STRLEN + 1];
    EXPECT_EQ(KSMoptimizebatch(model, batchid), ERR_IN_PROGRESS);
    model->run.in_callback = 0;
    EXPECT_EQ(probe_state.entered.load(), 0);
    EXPECT_EQ(model->run.busy, 1);
    model->run.busy = 0;
}

TEST_F(OptimizeEntryTest, BannerOpensEveryRun) {
    probe_state.result = 0;
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    std::string version = std::string("Kestrum Optimizer version 14.0.0 build ") +
                          KSMgitrevision() + " (linux64";
    EXPECT_EQ(count(version), 2u) << log;
    EXPECT_EQ(count("\nCPU model: "), 2u);
    EXPECT_EQ(count("Thread count: "), 2u);
    EXPECT_EQ(count("physical cores, "), 2u);
    EXPECT_EQ(count("User-callback calls"), 0u);  // no host callback
}

TEST_F(OptimizeEntryTest, BannerGoesToAnActiveCallbackWhenOutputIsOff) {
    register_host_callback();
    menv()->pv.OutputFlag = 0;
    probe_state.result = 0;
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(log, "");
    EXPECT_NE(host_log.messages.find("Kestrum Optimizer version 14.0.0"), std::string::npos);
    EXPECT_NE(host_log.messages.find("User-callback calls"), std::string::npos);

    // Without a callback nothing is printed at all.
    install_callback(menv(), nullptr, nullptr, nullptr, nullptr, 0, 0);
    host_log.messages.clear();
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(log, "");
    EXPECT_EQ(host_log.messages, "");
}

TEST_F(OptimizeEntryTest, RegisteredCallbackIsArmedOnlyDuringTheRun) {
    register_host_callback();
    probe_state.action = record_view;
    probe_state.result = 0;
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(seen.active, host_callback);
    EXPECT_EQ(menv()->callbacks.active_callback, nullptr);
    EXPECT_EQ(menv()->callbacks.callback, host_callback);
    // The statistics line follows the run.
    size_t stats = log.find("\nUser-callback calls ");
    ASSERT_NE(stats, std::string::npos) << log;
    EXPECT_NE(log.find(", time in user-callback ", stats), std::string::npos);
    EXPECT_NE(log.find(" sec\n", stats), std::string::npos);
}

TEST_F(OptimizeEntryTest, CallbackStatisticsAreLeftToHostsThatPrintTheirOwn) {
    register_host_callback();
    probe_state.result = 0;
    for (int api : {API_TYPE_MATLAB, API_TYPE_R, API_TYPE_BATCH_WORKER}) {
        menv()->context.api_type = api;
        log.clear();
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(count("User-callback calls"), 0u) << api;
    }
    menv()->context.api_type = API_TYPE_CPP;
    log.clear();
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(count("User-callback calls"), 1u);
}

TEST_F(OptimizeEntryTest, SolFilesInstallsTheInternalCallbackOnlyWithoutAHostOne) {
    ASSERT_EQ(KSMsetstrparam(menv(), "SolFiles", "sol"), 0);
    probe_state.action = record_view;
    probe_state.result = 0;
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(seen.active, solfiles_noop_callback);
    EXPECT_EQ(seen.ctx_internal, 1);
    EXPECT_EQ(seen.ctx_mask, 1 << CB_WHERE_MIPSOL);
    EXPECT_EQ(menv()->callbacks.active_callback, nullptr);
    EXPECT_EQ(menv()->callbacks.callback, nullptr);  // nothing registered for the host
    EXPECT_EQ(count("User-callback calls"), 0u);
    EXPECT_EQ(solfiles_noop_callback(nullptr, nullptr, CB_WHERE_MIPSOL, nullptr), 0);

    register_host_callback();
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(seen.active, host_callback);
    EXPECT_EQ(seen.ctx_internal, 0);
}

TEST_F(OptimizeEntryTest, FirstErrorMessageOfAFailedRunIsKept) {
    struct Case {
        int code;
        const char *message_set;  // by the run, or null
        const char *expected;
    } cases[] = {
        {ERR_OUT_OF_MEMORY, nullptr, "Optimization exhausted available memory"},
        {ERR_OUT_OF_MEMORY, "Out of memory in the factor", "Out of memory in the factor"},
        {ERR_NUMERIC, "Numeric trouble in the first pass", "Numeric trouble in the first pass"},
    };
    for (const Case &c : cases) {
        static const Case *current;
        current = &c;
        probe_state.action = [](Model *m) {
            if (current->message_set != nullptr)
                set_model_error(m, current->code, 1, "%s", current->message_set);
            return current->code;
        };
        EXPECT_EQ(KSMoptimize(model), c.code);
        EXPECT_STREQ(message(), c.expected);
        EXPECT_EQ(model->run.busy, 0);
    }
}

TEST_F(OptimizeEntryTest, MaximizationNegatesObjectiveLimitsForTheRun) {
    // Applied before the run: optimize_begin loosens Cutoff by the sense the
    // model data has when the run starts.
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    Env *worker = KSMgetconcurrentenv(model, 1);  // slot 0 stays empty
    ASSERT_NE(worker, nullptr);
    ASSERT_EQ(model->child_envs.num_concurrent, 2);

    struct Case {
        double cutoff, obj_stop, bd_stop;
    } cases[] = {
        {10.0, 5.0, 7.0},
        {1e100, -1e100, 1e100},  // inactive defaults keep their values
        {-3.0, -2.5, -1e99},
    };
    static double during[2][3];
    for (const Case &c : cases) {
        for (Env *e : {menv(), worker}) {
            e->pv.Cutoff = c.cutoff;
            e->pv.BestObjStop = c.obj_stop;
            e->pv.BestBdStop = c.bd_stop;
        }
        probe_state.action = [](Model *m) {
            Env *envs[2] = {m->env, m->child_envs.concurrent[1]};
            for (int i = 0; i < 2; i++) {
                during[i][0] = envs[i]->pv.Cutoff;
                during[i][1] = envs[i]->pv.BestObjStop;
                during[i][2] = envs[i]->pv.BestBdStop;
            }
            return 0;
        };
        ASSERT_EQ(KSMoptimize(model), 0);

        // The model's Env also has the loosened Cutoff of optimize_begin.
        double loose = c.cutoff;
        if (c.cutoff < 1e100) {
            loose = c.cutoff - (std::fabs(c.cutoff) * 1e-10 + 1e-10);
            loose *= loose < 0 ? 1.0000000000000002 : 0.9999999999999998;
        }
        double expect_cutoff[2] = {c.cutoff < 1e100 ? -loose : loose,
                                   c.cutoff < 1e100 ? -c.cutoff : c.cutoff};
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(during[i][0], expect_cutoff[i]) << i << " " << c.cutoff;
            EXPECT_EQ(during[i][1], c.obj_stop > -1e100 ? -c.obj_stop : c.obj_stop) << i;
            EXPECT_EQ(during[i][2], c.bd_stop < 1e100 ? -c.bd_stop : c.bd_stop) << i;
        }
        for (Env *e : {menv(), worker}) {
            EXPECT_EQ(e->pv.Cutoff, c.cutoff);
            EXPECT_EQ(e->pv.BestObjStop, c.obj_stop);
            EXPECT_EQ(e->pv.BestBdStop, c.bd_stop);
        }
    }
}

TEST_F(OptimizeEntryTest, MinimizationLeavesObjectiveLimitsUnsigned) {
    static double during[3];
    menv()->pv.BestObjStop = 5.0;
    menv()->pv.BestBdStop = 7.0;
    probe_state.action = [](Model *m) {
        during[0] = m->env->pv.Cutoff;
        during[1] = m->env->pv.BestObjStop;
        during[2] = m->env->pv.BestBdStop;
        return 0;
    };
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(during[0], 1e100);
    EXPECT_EQ(during[1], 5.0);
    EXPECT_EQ(during[2], 7.0);
}

TEST_F(OptimizeEntryTest, UpdateWorkWarningAtTheThreshold) {
    ModelData *d = model->data;
    double threshold = 10.0 * (d->num_vars + d->num_constrs + double(d->num_vars) * d->num_obj) +
                       1e7 + 1000.0 * (double(d->num_nzs) + d->num_qnzs + d->num_qcnzs);
    struct Case {
        double work;
        size_t warnings;
    } cases[] = {{0.0, 0}, {threshold, 0}, {threshold + 1.0, 1}, {1e12, 1}};
    for (const Case &c : cases) {
        log.clear();
        model->updates.work = c.work;
        optimize_update_work_check(model);
        EXPECT_EQ(count("\nWarning: excessive time spent in model updates.\n"
                        "Consider calling update less frequently.\n\n"),
                  c.warnings)
            << c.work;
        EXPECT_EQ(model->updates.work, 0.0);
    }

    // Through a run: once, and the accumulated work starts again from 0.
    probe_state.result = 0;
    log.clear();
    model->updates.work = 1e12;
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(count("excessive time spent in model updates"), 1u);
    EXPECT_EQ(model->updates.work, 0.0);
    log.clear();
    ASSERT_EQ(KSMoptimize(model), 0);
    EXPECT_EQ(count("excessive time spent in model updates"), 0u);
}

TEST_F(OptimizeEntryTest, ResultFileNamesAndTheIisStep) {
    struct Case {
        const char *name;
        int status;
        bool iis;
    } cases[] = {
        {"a.ilp", KSM_INFEASIBLE, true},
        {"a.ilp", KSM_INF_OR_UNBD, true},
        {"a.ilp", KSM_OPTIMAL, false},
        {".ilp", KSM_INFEASIBLE, false},      // 4 characters: only the ending
        {"a.ilp.gz", KSM_INFEASIBLE, true},
        {".ilp.gz", KSM_INFEASIBLE, false},   // 7 characters
        {"a.ilp.bz2", KSM_INFEASIBLE, true},
        {".ilp.bz2", KSM_INFEASIBLE, false},  // 8 characters
        {"result.sol", KSM_INFEASIBLE, false},
        {"a.ilp.zip", KSM_INFEASIBLE, false},
    };
    static int status;
    probe_state.action = [](Model *m) {
        m->status = status;
        return 0;
    };
    for (const Case &c : cases) {
        status = c.status;
        ASSERT_EQ(KSMsetstrparam(menv(), "ResultFile", c.name), 0);
        log.clear();
        // The result file is not written (no IIS here): the run's code stays 0.
        EXPECT_EQ(KSMoptimize(model), 0) << c.name;
        std::string warning =
            std::string("\nWarning: unable to write requested result file '") + c.name + "'\n\n";
        EXPECT_EQ(count(warning), 1u) << c.name << "\n" << log;
        // The probe only sets the status: the model itself is feasible, so
        // the IIS step runs and stops with 10015.
        EXPECT_EQ(count("Error: IIS computation stopped with error code 10015\n"), c.iis ? 1u : 0u)
            << c.name << "\n" << log;
    }

    // A failed run writes no result file.
    probe_state.action = nullptr;
    probe_state.result = ERR_NUMERIC;
    log.clear();
    EXPECT_EQ(KSMoptimize(model), ERR_NUMERIC);
    EXPECT_EQ(count("result file"), 0u);
}

TEST_F(OptimizeEntryTest, BatchRefusals) {
    // A null batchid is refused after the model check.
    EXPECT_EQ(KSMoptimizebatch(nullptr, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(KSMoptimizebatch(model, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_STREQ(message(), "Must provide a valid pointer to store the resulting batchID");

    char batchid[KSM_MAX_STRLEN + 1];
    std::strcpy(batchid, "stale");
    EXPECT_EQ(KSMoptimizebatch(model, batchid), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(batchid, "");
    EXPECT_STREQ(message(),
                 "Cannot submit a batch-job optimization without tagging at least one model "
                 "element");
    EXPECT_EQ(menv()->run.in_api_call, 0);

    // With a tagged element the submission itself is reached, which needs a
    // cluster manager the environment is not connected to.
    ASSERT_EQ(KSMsetstrattrelement(model, "VTag", 0, "x0tag"), 0);
    log.clear();
    EXPECT_EQ(KSMoptimizebatch(model, batchid), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(message(),
                 "Batch optimization needs an environment connected to a cluster manager");
    EXPECT_EQ(count("Kestrum Optimizer version 14.0.0 build "), 1u) << log;
    EXPECT_EQ(count("CPU model"), 0u);
    EXPECT_EQ(menv()->run.in_api_call, 0);
}

// ---- runs on several threads ----
//
// These tests pass whatever the order in which the threads run; the
// thread sanitizer build reports any access they make without atomics or a
// lock.

namespace {

void quiet_sigint_handler(int) {}

sighandler_t current_sigint_handler() {
    struct sigaction now;
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler;
}

// A user callback that counts its calls: its presence makes the run go
// through the callback path at every where point.
int counting_callback(KSMmodel *, void *, int, void *usrdata) {
    static_cast<std::atomic<int> *>(usrdata)->fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Reads a Netlib model into a started environment of its own with output
// off; false without the data.
bool read_netlib_model(const char *name, KSMenv **env, KSMmodel **model) {
    const std::filesystem::path file = netlib_file(name);
    if (!std::filesystem::exists(file)) return false;
    EXPECT_EQ(KSMemptyenv(env), 0);
    EXPECT_EQ(KSMsetintparam(*env, "OutputFlag", 0), 0);
    EXPECT_EQ(KSMstartenv(*env), 0);
    EXPECT_EQ(KSMreadmodel(*env, file.c_str(), model), 0) << KSMgeterrormsg(*env);
    return *model != nullptr;
}

// The run ended at the optimum (objective and point checked) or, stopped
// by the request, with KSM_INTERRUPTED.
void expect_optimum_or_interrupted(KSMmodel *model, const char *name, bool may_interrupt) {
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    if (may_interrupt && status == KSM_INTERRUPTED) return;
    ASSERT_EQ(status, KSM_OPTIMAL) << name;
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    const double opt = netlib_optimum(name);
    EXPECT_LE(std::fabs(obj - opt), 1e-6 * std::max(1.0, std::fabs(opt))) << name << ": " << obj;
    expect_lp_solution_valid(model, 1e-6, name);
}

}  // namespace

// KSMterminate from another thread while the model is optimized, through
// the start of the run, the callback path and the solve, by one simplex
// and by the concurrent optimizer: the run ends interrupted, or optimal when
// it finished first.
TEST(OptimizeThreads, TerminateFromAnotherThreadDuringARun) {
    struct Case {
        const char *what;
        int method, threads;
    } cases[] = {{"dual simplex", 1, 1}, {"concurrent", 3, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KSMenv *env = nullptr;
        KSMmodel *model = nullptr;
        if (!read_netlib_model("degen2", &env, &model)) {
            KSMfreeenv(env);
            GTEST_SKIP() << "no Netlib data";
        }
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", c.method), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", c.threads), 0);
        std::atomic<int> calls{0};
        ASSERT_EQ(KSMsetcallbackfunc(model, counting_callback, &calls), 0);
        std::atomic<int> done{0};
        std::thread terminator([&] {
            while (done.load(std::memory_order_acquire) == 0) {
                KSMterminate(model);
                sched_yield();
            }
        });
        const int rc = KSMoptimize(model);
        done.store(1, std::memory_order_release);
        terminator.join();
        EXPECT_EQ(rc, 0) << KSMgetmerrormsg(model);
        expect_optimum_or_interrupted(model, "degen2", true);
        // The next run starts without the old request.
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        expect_optimum_or_interrupted(model, "degen2", false);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

// Two environments optimizing on two threads, with the interrupt handler
// wanted by both (the default calling interface): each reaches its
// optimum, and the host's handler is in force when both have ended,
// whichever run began or ended first.
TEST(OptimizeThreads, TwoEnvironmentsLeaveTheHostsInterruptHandler) {
    struct sigaction host;
    std::memset(&host, 0, sizeof host);
    host.sa_handler = quiet_sigint_handler;
    sigemptyset(&host.sa_mask);
    struct sigaction previous;
    sigaction(SIGINT, &host, &previous);
    const char *names[2] = {"afiro", "sc50a"};
    KSMenv *envs[2] = {nullptr, nullptr};
    KSMmodel *models[2] = {nullptr, nullptr};
    bool have_data = true;
    for (int k = 0; k < 2 && have_data; k++) {
        have_data = read_netlib_model(names[k], &envs[k], &models[k]);
        // A calling interface that wants the handler.
        if (have_data) KSMgetenv(models[k])->context.api_type = API_TYPE_CL;
    }
    if (have_data) {
        std::thread runs[2];
        int codes[2][4] = {};
        for (int k = 0; k < 2; k++) {
            runs[k] = std::thread([&, k] {
                for (int r = 0; r < 4; r++) {
                    KSMreset(models[k], 0);
                    codes[k][r] = KSMoptimize(models[k]);
                }
            });
        }
        for (std::thread &t : runs) t.join();
        for (int k = 0; k < 2; k++) {
            for (int r = 0; r < 4; r++) EXPECT_EQ(codes[k][r], 0) << names[k] << " run " << r;
            EXPECT_EQ(models[k]->sigint.installed, 0);
            expect_optimum_or_interrupted(models[k], names[k], false);
        }
        EXPECT_EQ(current_sigint_handler(), quiet_sigint_handler);
    }
    for (int k = 0; k < 2; k++) {
        KSMfreemodel(models[k]);
        KSMfreeenv(envs[k]);
    }
    sigaction(SIGINT, &previous, nullptr);
    if (!have_data) GTEST_SKIP() << "no Netlib data";
}
