// The tree search on several workers in deterministic phases (switched on
// for these tests), through the public interface: every MIPLIB model
// reaches its known optimum on 2, 4 and 8 threads, and a second run with
// the same Threads and Seed repeats the figures and the node log (times
// aside); the user callback is called on the thread that called optimize
// and a terminate request from it interrupts the search; an allocation
// that fails on a worker thread during a phase is reported, never lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrum_c.h"
#include "log_times.h"
#include "mip/search/mip_parallel_loop.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "off_thread_heap.h"
#include "param_names.h"
#include "sos_pair_knapsack.h"

namespace {

// The phases are switched on for the tests of this file (they are by
// default), and the switch is left as it was found.
class PhasesOn {
public:
    PhasesOn() : was_(mip_parallel_loop_enabled()) { mip_parallel_loop_set_enabled(1); }
    ~PhasesOn() { mip_parallel_loop_set_enabled(was_); }

private:
    int was_;
};

// The workers pause at random after each node, so that two runs see
// different thread timings even on an idle machine.
class JitterOn {
public:
    JitterOn() { mip_parallel_loop_set_jitter(1); }
    ~JitterOn() { mip_parallel_loop_set_jitter(0); }
};

struct ParallelCase {
    std::string name;
    std::string model;
    int threads = 2;
};

void append_log(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

// The log with the times taken out: the seconds of the node lines and of
// the summary with the padding before them, rates per second, and the
// lines that report wall-clock figures only.
std::string without_times(const std::string &log) {
    static const std::regex rate(R"(\d+(\.\d+)?( work units)?/s)");
    std::istringstream in(log);
    std::string out, line;
    while (std::getline(in, line)) {
        if (line.find("Elapsed") != std::string::npos) continue;
        out += log_line_without_times(std::regex_replace(line, rate, "R/s")) + "\n";
    }
    return out;
}

// One solve of a MIPLIB model with Threads and Seed 0, its log captured.
struct ParallelRun {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
    ~ParallelRun() {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    void solve(const ParallelCase &c) {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", c.threads), 0);
        ASSERT_EQ(KSMsetintparam(env, "Seed", 0), 0);
        if (c.model == "bell5" || c.model == "dcmulti") {
            ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.0), 0);
        }
        ASSERT_EQ(KSMstartenv(env), 0);
        const std::string file = (miplib_folder() / (c.model + ".mps.gz")).string();
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
        // Progress lines come at wall-clock intervals; with the interval out
        // of reach the log holds only the lines the search's events print,
        // and those must be alike.
        ASSERT_EQ(KSMsetintparam(menv, "DisplayInterval", 2000000000), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log, &log), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    }
};

// The runs are made with the timing jitter on: the two runs of a model
// must agree however the workers' threads are scheduled.
class ParallelMiplib : public ::testing::TestWithParam<ParallelCase> {
    PhasesOn phases_;
    JitterOn jitter_;
};

TEST_P(ParallelMiplib, ReachesTheOptimumTwiceAlike) {
    const ParallelCase &c = GetParam();
    const double opt = miplib_optimum(miplib_folder(), c.model);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model;
    ParallelRun first, second;
    ASSERT_NO_FATAL_FAILURE(first.solve(c));
    int status = 0, sol_count = 0;
    double obj = 0.0, bound = 0.0;
    ASSERT_EQ(KSMgetintattr(first.model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    ASSERT_EQ(KSMgetintattr(first.model, "SolCount", &sol_count), 0);
    ASSERT_GE(sol_count, 1);
    ASSERT_EQ(KSMgetdblattr(first.model, "ObjVal", &obj), 0);
    ASSERT_EQ(KSMgetdblattr(first.model, "ObjBound", &bound), 0);
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    EXPECT_NEAR(obj, opt, tol);
    EXPECT_LE(bound, obj + 1e-6 * std::max(1.0, std::fabs(obj)));
    expect_feasible_incumbent(first.model);

    ASSERT_NO_FATAL_FAILURE(second.solve(c));
    MipRunFigures a, b;
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(first.model, &a));
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(second.model, &b));
    expect_same_run(a, b);
    EXPECT_EQ(without_times(first.log), without_times(second.log));
}

const char *const kModels[] = {"bell3a", "bell5",    "dcmulti", "egout", "enigma", "fiber",
                               "flugpl", "gt2",      "khb05250", "lseu", "misc03", "mod008",
                               "p0033",  "p0201",    "p0548",   "rgn",   "stein27", "vpm2"};

std::vector<ParallelCase> parallel_cases() {
    std::vector<ParallelCase> cases;
    for (const int threads : {2, 4, 8})
        for (const char *m : kModels)
            cases.push_back({"threads" + std::to_string(threads) + "_" + m, m, threads});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, ParallelMiplib, ::testing::ValuesIn(parallel_cases()),
                         CaseName());

// The user callback with four threads: every MIP and MIPNODE call comes
// on the thread that called optimize; a terminate request from one ends
// the search as interrupted, without an error.
struct CallbackWatch {
    std::thread::id caller;
    int calls = 0;
    int foreign = 0;
    int terminate_at = -1;  // the MIPNODE call that asks to terminate; -1 never
};

int watch_threads(KSMmodel *model, void *, int where, void *data) {
    auto *w = static_cast<CallbackWatch *>(data);
    if (where != CB_WHERE_MIP && where != CB_WHERE_MIPNODE) return 0;
    if (std::this_thread::get_id() != w->caller) w->foreign++;
    if (where == CB_WHERE_MIPNODE && w->calls++ == w->terminate_at) KSMterminate(model);
    return 0;
}

struct CallbackCase {
    std::string name;
    int terminate_at;
};

class ParallelCallbacks : public ::testing::TestWithParam<CallbackCase> {
    PhasesOn phases_;
};

TEST_P(ParallelCallbacks, ArriveOnTheCallingThread) {
    const CallbackCase &c = GetParam();
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 4), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    const std::string file = (miplib_folder() / "p0201.mps.gz").string();
    if (KSMreadmodel(env, file.c_str(), &model) != 0) {
        KSMfreeenv(env);
        GTEST_SKIP() << "no model p0201";
    }
    CallbackWatch watch;
    watch.caller = std::this_thread::get_id();
    watch.terminate_at = c.terminate_at;
    ASSERT_EQ(KSMsetcallbackfunc(model, watch_threads, &watch), 0);
    EXPECT_EQ(KSMoptimize(model), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_GT(watch.calls, 0);
    EXPECT_EQ(watch.foreign, 0);
    if (c.terminate_at >= 0) {
        EXPECT_EQ(status, KSM_INTERRUPTED);
    } else {
        EXPECT_EQ(status, KSM_OPTIMAL);
        expect_feasible_incumbent(model);
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Runs, ParallelCallbacks,
                         ::testing::Values(CallbackCase{"to_the_end", -1},
                                           CallbackCase{"terminate_at_first_node", 0},
                                           CallbackCase{"terminate_at_node_5", 5}),
                         CaseName());

// The heap is armed at the first MIPNODE call, at the root, so that only
// the allocations of the workers in the phases after it are counted.
int arm_callback(KSMmodel *, void *, int where, void *data) {
    auto *heap = static_cast<OffThreadHeap *>(data);
    if (where == CB_WHERE_MIPNODE) heap->armed.store(1);
    return 0;
}

// Solves p0201 on 4 threads in phases with the allocation hooks of `heap`
// and returns optimize's code in *rc.  A solve that ends 0 must be a whole
// solve: optimal at `optimum`, its point feasible in the model as read,
// its bound no higher than its objective.  The root makes one cut round:
// the root runs on the calling thread, where nothing fails, and with its
// full rounds it would take most of each solve under the sanitizers.
void solve_with_worker_heap(const std::string &file, double optimum, OffThreadHeap *heap,
                            int *rc) {
    heap->caller = std::this_thread::get_id();
    KSMenv *env = off_thread_heap_env(heap);
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 4), 0);
    // No helper searches beside the root: the only other threads are the
    // workers of the phases.
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTHELPER", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "CutPasses", 1), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << file;
    ASSERT_EQ(KSMsetcallbackfunc(model, arm_callback, heap), 0);
    *rc = KSMoptimize(model);
    if (*rc == 0) {
        int status = 0;
        double obj = 0.0, bound = 0.0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, optimum, 1e-6 * std::fabs(optimum));
        EXPECT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_LE(bound, obj + 1e-6 * std::fabs(obj));
        expect_feasible_incumbent(model);
    }
    heap->armed.store(0);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// A whole solve first counts the allocations the workers make after the
// root; then 50 solves each fail one of them, at indices spread from the
// first to the last, ten of them in each test of the suite (so that the
// solves run side by side).  Every failure must meet its allocation, and
// each is reported as out of memory, except those recovered by design (the
// factor's space is retried smaller when its allocation fails), whose
// solve must end at the optimum.
class ParallelWorkerErrors : public ::testing::TestWithParam<int> {};

TEST_P(ParallelWorkerErrors, AFailedWorkerAllocationIsReported) {
    PhasesOn phases;
    const std::filesystem::path file = miplib_folder() / "p0201.mps.gz";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no model p0201";
    const double optimum = miplib_optimum(miplib_folder(), "p0201");
    ASSERT_FALSE(std::isnan(optimum));

    OffThreadHeap counting;
    int rc = -1;
    ASSERT_NO_FATAL_FAILURE(solve_with_worker_heap(file.string(), optimum, &counting, &rc));
    ASSERT_EQ(rc, 0);
    const long made = counting.made.load();
    // Fewer allocations than runs would give the same index twice.
    const long runs = 50, per_test = 10;
    ASSERT_GE(made, runs) << "the workers allocate in every phase";

    int reported = 0;
    for (long k = GetParam() * per_test; k < (GetParam() + 1) * per_test; k++) {
        OffThreadHeap heap;
        heap.fail_at = k * made / runs;
        SCOPED_TRACE("failure at worker allocation " + std::to_string(heap.fail_at) + " of " +
                     std::to_string(made));
        ASSERT_NO_FATAL_FAILURE(solve_with_worker_heap(file.string(), optimum, &heap, &rc));
        EXPECT_EQ(heap.failed.load(), 1);
        if (rc != 0) {
            EXPECT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY);
            reported++;
        }
    }
    EXPECT_GT(reported, 0);
}

INSTANTIATE_TEST_SUITE_P(Spread, ParallelWorkerErrors, ::testing::Range(0, 5));

// A search that restarts and is stopped by the work limit, wherever the
// limit falls in the restarted call (before, inside or between phases),
// is resumed by a third call without the limit to the optimum: no node
// held by a worker, dealt to its heap or finished in the stopped phase is
// lost or pruned by a stale cutoff.
struct RestartStopCase {
    std::string name;
    int threads;
};

class ParallelRestartStop : public ::testing::TestWithParam<RestartStopCase> {
    PhasesOn phases_;
};

TEST_P(ParallelRestartStop, ResumesToTheOptimum) {
    const RestartStopCase &c = GetParam();
    const TestMip m = generated_knapsack(30, 1);
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", c.threads), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    KSMmodel *model = nullptr;
    // One run up to the first solution, then the restarted call, stopped
    // by the limit (1e100: none); the model is rebuilt for every run.
    auto start = [&](double limit) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Cuts", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "SolutionLimit", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        int status = 0;
        double obj = 0.0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_SOLUTION_LIMIT);
        // The case needs a first solution worse than the optimum.
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        ASSERT_GT(obj, m.expected + 0.5);
        ASSERT_EQ(KSMsetintparam(menv, "SolutionLimit", 2000000000), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "WorkLimit", limit), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_TRIGGERRESTART", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "WorkLimit", 1e100), 0);
    };
    auto expect_optimum = [&]() {
        int status = 0;
        double obj = 0.0, bound = 0.0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        const double tol = 1e-6 * std::max(1.0, std::fabs(m.expected));
        EXPECT_NEAR(obj, m.expected, tol);
        EXPECT_LE(bound, obj + tol);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
    };
    ASSERT_NO_FATAL_FAILURE(start(1e100));
    ASSERT_NO_FATAL_FAILURE(expect_optimum());
    double whole = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "Work", &whole), 0);
    const int steps = 40;
    for (int k = 1; k <= steps; k++) {
        const double share = static_cast<double>(k) / steps;
        SCOPED_TRACE(share);
        ASSERT_NO_FATAL_FAILURE(start(whole * share * share));
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(expect_optimum());
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Threads, ParallelRestartStop,
                         ::testing::Values(RestartStopCase{"threads2", 2},
                                           RestartStopCase{"threads4", 4},
                                           RestartStopCase{"threads8", 8}),
                         CaseName());

// A search of a model with SOS constraints, stopped by its node limit and
// resumed with a restart asked for, branches on the SOS constraints and
// by reliability on several workers at once (with the timing jitter on):
// it reaches the optimum with a point that chooses at most one member of
// every pair, and a second run gives the same figures.
struct SosRestartCase {
    std::string name;
    int threads;
    std::vector<std::pair<const char *, int>> params;
};

class ParallelSosRestart : public ::testing::TestWithParam<SosRestartCase> {
    PhasesOn phases_;
    JitterOn jitter_;
};

TEST_P(ParallelSosRestart, ReachesTheOptimumTwiceAlike) {
    const SosRestartCase &c = GetParam();
    const PairKnapsack k = pair_knapsack(20);
    const double tol = 1e-6 * std::fabs(k.mip.expected);
    MipRunFigures first;
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run);
        KSMenv *env = nullptr;
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", c.threads), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        KSMmodel *model = nullptr;
        ASSERT_EQ(build_pair_knapsack(env, k, &model), 0);
        KSMenv *menv = KSMgetenv(model);
        std::string log;
        ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log, &log), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Cuts", 0), 0);
        // Without the root heuristics the search needs its tree; presolve
        // keeps the SOS constraints instead of rewriting them as rows.
        ASSERT_EQ(KSMsetdblparam(menv, "Heuristics", 0.0), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "PreSOS1BigM", 0.0), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "PreSOS2BigM", 0.0), 0);
        for (const auto &p : c.params) ASSERT_EQ(KSMsetintparam(menv, p.first, p.second), 0);
        ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 50), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_NODE_LIMIT);
        ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 1e100), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_TRIGGERRESTART", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_NE(log.find("Restarting search with another presolve...\n"), std::string::npos)
            << log;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL);
        double obj = 0.0, bound = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_NEAR(obj, k.mip.expected, tol);
        // Maximising: the bound is at or above the point's objective.
        EXPECT_GE(bound, obj - tol);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, k.mip));
        std::vector<double> x(k.mip.obj.size());
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, static_cast<int>(x.size()), x.data()), 0);
        for (const std::vector<int> &pair : k.pairs)
            EXPECT_LE(std::min(std::fabs(x[pair[0]]), std::fabs(x[pair[1]])), 1e-6);
        MipRunFigures figures;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &figures));
        if (run == 0)
            first = figures;
        else
            expect_same_run(first, figures);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

const std::vector<std::pair<const char *, int>> kRestartReductions = {
    {"KEST_PAR_ONEROWLP", 1}, {"KEST_PAR_DISAGGMULTIMPL", 1}, {"KEST_PAR_INACTIVETOLAZY", 2},
    {"KEST_PAR_OBJCUT", 1}};

INSTANTIATE_TEST_SUITE_P(
    Threads, ParallelSosRestart,
    ::testing::Values(SosRestartCase{"threads2", 2, {}}, SosRestartCase{"threads4", 4, {}},
                      SosRestartCase{"threads8", 8, {}}, SosRestartCase{"threads16", 16, {}},
                      SosRestartCase{"reductions_threads4", 4, kRestartReductions},
                      SosRestartCase{"reductions_threads8", 8, kRestartReductions}),
    CaseName());

// The search for the n best points on several workers in phases keeps
// exactly the n best points of a knapsack (counted by enumeration, equal
// objectives counted once per point): a node is pruned by the objective
// of the pool's n-th point, never by the best one alone.
// The pool search on `threads` threads keeps exactly the ten best points
// of a 14-column knapsack, counted by enumeration.
void expect_best_points_kept(int threads) {
    const int wanted = 10;
    const TestMip m = generated_knapsack(14, -1);
    const int n = static_cast<int>(m.obj.size());
    std::vector<double> all;
    std::vector<double> x(n);
    for (uint32_t bits = 0; bits < (1u << n); bits++) {
        for (int j = 0; j < n; j++) x[j] = (bits >> j) & 1u;
        if (test_rows_hold(m.rows, x)) all.push_back(test_mip_objective(m, x));
    }
    std::sort(all.begin(), all.end(), std::greater<double>());
    ASSERT_GE(all.size(), static_cast<size_t>(wanted));
    all.resize(wanted);

    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", threads), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    KSMmodel *model = nullptr;
    ASSERT_EQ(build_test_mip(env, m, &model), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "PoolSearchMode", 2), 0);
    ASSERT_EQ(KSMsetintparam(menv, "PoolSolutions", wanted), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    int status = 0, count = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
    std::vector<double> kept;
    for (int k = 0; k < count; k++) {
        ASSERT_EQ(KSMsetintparam(menv, "SolutionNumber", k), 0);
        ASSERT_EQ(KSMgetdblattrarray(model, "Xn", 0, n, x.data()), 0);
        for (int j = 0; j < n; j++) {
            EXPECT_LE(std::fabs(x[j] - std::round(x[j])), 1e-6) << "point " << k;
            x[j] = std::round(x[j]);
        }
        EXPECT_TRUE(test_rows_hold(m.rows, x)) << "point " << k;
        kept.push_back(test_mip_objective(m, x));
    }
    ASSERT_EQ(kept.size(), all.size());
    for (size_t k = 0; k < all.size(); k++) EXPECT_NEAR(kept[k], all[k], 1e-6) << "point " << k;
    KSMfreemodel(model);
    KSMfreeenv(env);
}

class ParallelPoolSearch : public ::testing::TestWithParam<RestartStopCase> {
    PhasesOn phases_;
};

TEST_P(ParallelPoolSearch, KeepsTheBestPoints) { expect_best_points_kept(GetParam().threads); }

// On four threads the root starts helper searches; what they find beside
// their own incumbent (bounds, cuts) must not cut off a point the pool
// still needs.
TEST(PoolSearchHelpers, KeepTheBestPointsBesideRootHelpers) { expect_best_points_kept(4); }

INSTANTIATE_TEST_SUITE_P(Threads, ParallelPoolSearch,
                         ::testing::Values(RestartStopCase{"threads2", 2},
                                           RestartStopCase{"threads4", 4},
                                           RestartStopCase{"threads8", 8}),
                         CaseName());


// The phases of a small tree on eight workers, as the phase record shows
// them: while the tree has at most two nodes per worker every worker that
// holds a node completes exactly one; no phase has more holders than open
// nodes or workers, a worker keeps more than one node only when every
// worker holds one (the others' share goes back for the deal), and a
// worker without a node takes one of the queue's before the deal.  A second
// run with other thread timings gives the same phases and the same
// figures.
class ParallelPhaseSizes : public ::testing::Test {
    PhasesOn phases_;
    JitterOn jitter_;
};

struct PhaseRun {
    std::vector<MipPhaseRecord> phases;
    MipRunFigures figures;
};

void run_small_tree(const TestMip &m, PhaseRun *out) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 8), 0);
    ASSERT_EQ(KSMsetintparam(env, "Seed", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    KSMmodel *model = nullptr;
    ASSERT_EQ(build_test_mip(env, m, &model), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Cuts", 0), 0);
    // The local improvement of the incumbent settles the knapsack at the
    // root: the heuristics stay off to keep a tree.
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "Heuristics", 0.0), 0);
    // The knapsack must reach the tree: presolve would solve a model left
    // with one row outright.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_SOLREDUCTION", 0), 0);
    mip_parallel_loop_record_phases(1);
    const int rc = KSMoptimize(model);
    const int64_t count = mip_parallel_loop_phases(nullptr, 0);
    out->phases.resize(static_cast<size_t>(std::min<int64_t>(count, 4096)));
    mip_parallel_loop_phases(out->phases.data(), static_cast<int64_t>(out->phases.size()));
    mip_parallel_loop_record_phases(0);
    ASSERT_EQ(rc, 0);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &out->figures));
    EXPECT_NO_FATAL_FAILURE(expect_known_optimum(model, m, out->figures));
    KSMfreemodel(model);
    KSMfreeenv(env);
}

TEST_F(ParallelPhaseSizes, EarlyPhasesTakeOneNodePerHolderAndHeldNodesAreShared) {
    const TestMip m = generated_knapsack(30, 1);
    PhaseRun first, second;
    ASSERT_NO_FATAL_FAILURE(run_small_tree(m, &first));
    ASSERT_FALSE(first.phases.empty());
    for (size_t k = 0; k < first.phases.size(); k++) {
        const MipPhaseRecord &p = first.phases[k];
        SCOPED_TRACE("phase " + std::to_string(k));
        EXPECT_LE(p.holders, std::min(p.taking_part, p.open_nodes));
        if (p.tree_nodes <= 2.0 * p.taking_part) {
            EXPECT_EQ(p.node_budget, 1.0);
            EXPECT_EQ(p.completed, static_cast<double>(p.holders));
        }
        // Nodes a worker holds beyond one go back to the queue for the
        // deal while other workers would hold none.
        if (p.holders < p.taking_part) {
            EXPECT_LE(p.most_held, 1);
        }
        // A worker that holds no node takes the queue's best before the
        // deal: with a node queued for each, every worker holds one of its
        // own.
        if (p.queued >= p.taking_part) {
            EXPECT_EQ(p.held, p.taking_part);
        }
    }

    ASSERT_NO_FATAL_FAILURE(run_small_tree(m, &second));
    expect_same_run(first.figures, second.figures);
    ASSERT_EQ(second.phases.size(), first.phases.size());
    for (size_t k = 0; k < first.phases.size(); k++) {
        const MipPhaseRecord &a = first.phases[k], &b = second.phases[k];
        SCOPED_TRACE("phase " + std::to_string(k));
        EXPECT_EQ(a.tree_nodes, b.tree_nodes);
        EXPECT_EQ(a.open_nodes, b.open_nodes);
        EXPECT_EQ(a.holders, b.holders);
        EXPECT_EQ(a.held, b.held);
        EXPECT_EQ(a.most_held, b.most_held);
        EXPECT_EQ(a.node_budget, b.node_budget);
        EXPECT_EQ(a.completed, b.completed);
    }
}

// Worker threads are created only for thread starts that hand work out:
// on these models every thread start but some asks for a restart (or ends
// the search) at its first phase, before any node is dealt.  Every thread
// start that creates its threads runs at least one phase, so the threads
// created stay within (Threads - 1) per recorded phase, none are created
// when no phase runs and some when one does; the answer is the known
// optimum, feasible in the model.
class ParallelThreadStarts : public ::testing::TestWithParam<ParallelCase> {
    PhasesOn phases_;
};

TEST_P(ParallelThreadStarts, CreateThreadsOnlyForPhasesThatRun) {
    const ParallelCase &c = GetParam();
    const double opt = miplib_optimum(miplib_folder(), c.model);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model;
    mip_parallel_loop_record_phases(1);
    ParallelRun run;
    run.solve(c);
    const int64_t phases = mip_parallel_loop_phases(nullptr, 0);
    const int64_t created = mip_parallel_loop_threads_created();
    mip_parallel_loop_record_phases(0);
    ASSERT_FALSE(HasFatalFailure());
    // No phase, no thread; a phase runs on threads created for it.
    if (phases == 0) {
        EXPECT_EQ(created, 0);
    } else {
        EXPECT_GE(created, 1);
    }
    EXPECT_LE(created, (c.threads - 1) * phases);
    int status = 0;
    double obj = 0.0, bound = 0.0;
    ASSERT_EQ(KSMgetintattr(run.model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    ASSERT_EQ(KSMgetdblattr(run.model, "ObjVal", &obj), 0);
    ASSERT_EQ(KSMgetdblattr(run.model, "ObjBound", &bound), 0);
    EXPECT_NEAR(obj, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
    EXPECT_LE(bound, obj + 1e-6 * std::max(1.0, std::fabs(obj)));
    expect_feasible_incumbent(run.model);
}

INSTANTIATE_TEST_SUITE_P(Models, ParallelThreadStarts,
                         ::testing::Values(ParallelCase{"mod008", "mod008", 4},
                                           ParallelCase{"p0548", "p0548", 4},
                                           ParallelCase{"rgn", "rgn", 4},
                                           ParallelCase{"bell3a", "bell3a", 4}),
                         CaseName());

}  // namespace

namespace {

// Host thread hooks that start the first `allowed` threads and refuse every
// later one, and count the threads still running.
struct ThreadQuota {
    std::atomic<long> allowed{0};
    std::atomic<long> refused{0};
    std::atomic<long> running{0};
};
struct HostThread {
    std::thread thread;
};
int quota_thread_create(void **out, void (*start)(void *), void *arg, void *data) {
    auto *quota = static_cast<ThreadQuota *>(data);
    if (quota->allowed.fetch_sub(1) <= 0) {
        quota->refused.fetch_add(1);
        return KSM_ERROR_OUT_OF_MEMORY;
    }
    quota->running.fetch_add(1);
    auto *t = new HostThread;
    t->thread = std::thread([start, arg, quota] {
        start(arg);
        quota->running.fetch_sub(1);
    });
    *out = t;
    return 0;
}
void quota_thread_join(void *handle, void *) {
    auto *t = static_cast<HostThread *>(handle);
    t->thread.join();
    delete t;
}
void *plain_malloc(size_t size, void *) { return std::malloc(size); }
void *plain_calloc(size_t count, size_t size, void *) { return std::calloc(count, size); }
void *plain_realloc(void *ptr, size_t size, void *) { return std::realloc(ptr, size); }
void plain_free(void *ptr, void *) { std::free(ptr); }

}  // namespace

// A worker thread that cannot be started ends the solve with the
// out-of-memory error (or, where the thread was not needed, with the
// optimum); the threads already started are stopped and joined, and the
// solve never hangs waiting for a worker that has no thread.
TEST(ParallelThreadStartErrors, AThreadThatCannotStartIsReported) {
    PhasesOn phases;
    const std::string file = (miplib_folder() / "p0201.mps.gz").string();
    int reported = 0;
    for (long allowed = 0; allowed < 4; allowed++) {
        ThreadQuota quota;
        quota.allowed.store(allowed);
        KSMenv *env = nullptr;
        ASSERT_EQ(KSMemptyenvadvnocheck(&env, plain_malloc, plain_calloc, plain_realloc,
                                        plain_free, quota_thread_create, quota_thread_join,
                                        &quota),
                  0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", 4), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTHELPER", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0);
        KSMmodel *model = nullptr;
        if (KSMreadmodel(env, file.c_str(), &model) != 0) {
            KSMfreeenv(env);
            GTEST_SKIP() << "no model p0201";
        }
        const int rc = KSMoptimize(model);
        if (rc == 0) {
            int status = 0;
            double obj = 0.0;
            EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
            EXPECT_EQ(status, KSM_OPTIMAL) << allowed << " threads allowed";
            EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
            EXPECT_NEAR(obj, 7615.0, 1e-6 * 7615.0) << allowed << " threads allowed";
            expect_feasible_incumbent(model);
        } else {
            EXPECT_EQ(rc, KSM_ERROR_OUT_OF_MEMORY) << allowed << " threads allowed";
            EXPECT_GT(quota.refused.load(), 0) << allowed << " threads allowed";
            reported++;
        }
        KSMfreemodel(model);
        KSMfreeenv(env);
        EXPECT_EQ(quota.running.load(), 0) << allowed << " threads allowed";
    }
    // Three worker threads are needed: with fewer allowed, the phases
    // cannot start and say so.
    EXPECT_GT(reported, 0);
}

// A node relaxation solve in a phase may run only a little past what is
// left of its worker's work budget: with the limit at a hundredth of the
// budget and no offset, the solves that reach it are cut short and their
// nodes solved again in a later phase, and the search still reaches the
// optimum with the same figures on a second run; with the limit off no
// solve is cut short.
TEST(ParallelPreemption, LongNodeSolvesAreCutShortAndSolvedAgain) {
    PhasesOn phases;
    JitterOn jitter;
    const std::string model_name = "misc03";
    const double opt = miplib_optimum(miplib_folder(), model_name);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << model_name;
    const std::string file = (miplib_folder() / (model_name + ".mps.gz")).string();
    struct Case {
        const char *name;
        double factor;
        bool preempts;
    };
    const Case cases[] = {{"a hundredth of the budget", 0.01, true}, {"limit off", 1e100, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MipRunFigures figures[2];
        for (MipRunFigures &f : figures) {
            KSMenv *env = nullptr;
            ASSERT_EQ(KSMemptyenv(&env), 0);
            ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
            ASSERT_EQ(KSMsetintparam(env, "Threads", 4), 0);
            ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_PREEMPTNODELP", c.factor), 0);
            ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_PREEMPTNODELPOFS", 0.0), 0);
            ASSERT_EQ(KSMstartenv(env), 0);
            KSMmodel *model = nullptr;
            ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
            mip_parallel_loop_record_phases(1);
            ASSERT_EQ(KSMoptimize(model), 0);
            std::vector<MipPhaseRecord> records(4096);
            const int64_t n = std::min<int64_t>(
                mip_parallel_loop_phases(records.data(), static_cast<int64_t>(records.size())),
                static_cast<int64_t>(records.size()));
            mip_parallel_loop_record_phases(0);
            double preempted = 0.0;
            for (int64_t k = 0; k < n; k++) preempted += records[k].preempted;
            if (c.preempts)
                EXPECT_GT(preempted, 0.0);
            else
                EXPECT_EQ(preempted, 0.0);
            expect_run_at_optimum(model, opt);
            read_mip_run_figures(model, &f);
            KSMfreemodel(model);
            KSMfreeenv(env);
        }
        expect_same_run(figures[0], figures[1]);
    }
}
