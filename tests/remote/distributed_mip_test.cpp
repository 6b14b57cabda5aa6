// The distributed MIP and distributed concurrent optimizers end to end on
// the loopback pool: loopback_service.py plays the pool's manager and
// hands out one job per worker request up to a count, each job served by
// a loopback worker with an environment of its own (Threads 1).  MIPLIB
// models are solved to their known optima with the point recomputed in
// the model; the log lines of the phases, the host's MIP-solution
// callback, the fallbacks and refusals, and pools that grant fewer jobs
// or none.
//
// Which worker finishes first depends on timing: the tests check the
// answers and the lines every run prints, never which instance wins.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kestrum_c.h"
#include "loopback_fixture.h"
#include "loopback_worker.h"
#include "mip/mip_answer_check.h"
#include "sanitizer_build.h"

namespace {

using loopback::Service;
using loopback::Worker;

std::string pool_scenario(int jobs, const std::vector<std::string> &workers) {
    std::string list;
    for (const std::string &w : workers) list += (list.empty() ? "\"" : ", \"") + w + "\"";
    // The service outlives the slowest run of a sanitizer build under load
    // (its own lifetime is only a guard against a service left behind).
    return "{\"lifetime\": 900, \"pool\": {\"jobs\": " + std::to_string(jobs) +
           ", \"workers\": [" + list + "]}}";
}

void append(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

class DistributedRun : public ::testing::Test {
  protected:
    // A pool granting `jobs` jobs over `servers` loopback workers.
    void start(int jobs, int servers) {
        std::vector<std::string> hosts;
        for (int k = 0; k < servers; k++) {
            workers.push_back(std::make_unique<Worker>());
            ASSERT_TRUE(workers.back()->start());
            hosts.push_back(workers.back()->host());
        }
        ASSERT_TRUE(pool.start(pool_scenario(jobs, hosts)));
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
        ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMsetstrparam(env, "WorkerPool", pool.url().c_str()), 0);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
        for (auto &w : workers) w->stop();
    }
    bool logged(const std::string &text) const { return log.find(text) != std::string::npos; }
    int count(const std::string &text) const {
        int n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
        return n;
    }
    void read(const std::string &path) {
        ASSERT_EQ(KSMreadmodel(env, path.c_str(), &model), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, &append, &log), 0);
        menv = KSMgetenv(model);
    }
    void read_mip(const std::string &name) { read((miplib_folder() / (name + ".mps.gz")).string()); }
    int optimize() {
        const int rc = KSMoptimize(model);
        if (rc != 0) error = KSMgeterrormsg(menv);
        return rc;
    }

    std::vector<std::unique_ptr<Worker>> workers;
    Service pool;
    KSMenv *env = nullptr;
    KSMenv *menv = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
    std::string error;
};

// ---- distributed MIP ----

TEST_F(DistributedRun, FourJobsReachTheOptimaOfMiplibModels) {
    const std::vector<std::string> names =
        SANITIZER_BUILD ? std::vector<std::string>{"p0033", "stein27"}
                        : std::vector<std::string>{"p0033", "stein27", "misc03", "lseu", "flugpl", "vpm2"};
    ASSERT_NO_FATAL_FAILURE(start(4 * static_cast<int>(names.size()), 4));
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_NO_FATAL_FAILURE(read_mip(name));
        ASSERT_EQ(KSMsetintparam(menv, "DistributedMIPJobs", 4), 0);
        ASSERT_EQ(optimize(), 0) << error << log;
        ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, miplib_optimum(miplib_folder(), name)));
        EXPECT_TRUE(logged("Distributed MIP job count: 4")) << log;
        // Four servers, one job each.
        EXPECT_FALSE(logged("NOTE: some servers received more than one job")) << log;
        // A run that ends in the ramp-up ends by a worker that solved the
        // model, or (on a slow machine, while the workers still search) by
        // the gap of the bounds merged from them; never at a worker that
        // merely stopped.
        if (!logged("Ramp-up phase complete")) {
            EXPECT_FALSE(logged(" stopped\n")) << log;
        }
    }
}

TEST_F(DistributedRun, MaximizationReportsValuesWithTheirSign) {
    ASSERT_NO_FATAL_FAILURE(start(4, 2));
    ASSERT_NO_FATAL_FAILURE(read_mip("p0033"));
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    std::vector<double> obj(n);
    ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, obj.data()), 0);
    for (double &c : obj) c = -c;
    ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, n, obj.data()), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "DistributedMIPJobs", 4), 0);
    ASSERT_EQ(optimize(), 0) << error << log;
    ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, -miplib_optimum(miplib_folder(), "p0033")));
    double bound_c = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjBoundC", &bound_c), 0);
    EXPECT_GE(bound_c, -3089.0 - 1e-6);
    // Two servers for four jobs.
    EXPECT_TRUE(logged("NOTE: some servers received more than one job (e.g., '")) << log;
}

struct SolutionCalls {
    std::vector<double> objectives;
};

int count_solutions(KSMmodel *, void *cbdata, int where, void *usrdata) {
    if (where != CB_WHERE_MIPSOL) return 0;
    double obj = 0.0;
    if (KSMcbget(cbdata, where, CB_MIPSOL_OBJ, &obj) != 0) return 0;
    static_cast<SolutionCalls *>(usrdata)->objectives.push_back(obj);
    return 0;
}

// The runs that go through the distributed phase: vpm2 takes some ten
// seconds on four one-thread workers, misc03 a second, which keeps the
// sanitizer builds on a loaded machine well inside a test's time.
const char *const PHASE_MODEL = SANITIZER_BUILD ? "misc03" : "vpm2";

TEST_F(DistributedRun, HostSeesEachImprovingSolutionOnce) {
    ASSERT_NO_FATAL_FAILURE(start(4, 4));
    ASSERT_NO_FATAL_FAILURE(read_mip(PHASE_MODEL));
    SolutionCalls calls;
    ASSERT_EQ(KSMsetcallbackfunc(model, &count_solutions, &calls), 0);
    ASSERT_EQ(KSMsetintparam(menv, "DistributedMIPJobs", 4), 0);
    ASSERT_EQ(optimize(), 0) << error << log;
    const double optimum = miplib_optimum(miplib_folder(), PHASE_MODEL);
    ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, optimum));
    ASSERT_FALSE(calls.objectives.empty());
    // The final clean-up of the run's point may publish it once more (as
    // it does after a local search); the calls during the run come first.
    std::vector<double> during = calls.objectives;
    if (during.size() >= 2 && during.back() == during[during.size() - 2]) during.pop_back();
    // Strictly improving: an equal objective from another worker never
    // reaches the host.
    for (size_t k = 1; k < during.size(); k++)
        EXPECT_LT(during[k], during[k - 1] - 1e-10) << k;
    EXPECT_NEAR(during.back(), optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
    // One incumbent line per call: '*' for a solution of the search, 'H'
    // for a heuristic's.
    int lines = 0;
    size_t at = 0;
    while ((at = log.find('\n', at)) != std::string::npos) {
        at++;
        if (at + 1 < log.size() && (log[at] == '*' || log[at] == 'H') && log[at + 1] == ' ') lines++;
    }
    EXPECT_EQ(lines, static_cast<int>(during.size())) << log;
}

TEST_F(DistributedRun, RampUpThenDistributedPhase) {
    ASSERT_NO_FATAL_FAILURE(start(4, 4));
    ASSERT_NO_FATAL_FAILURE(read_mip(PHASE_MODEL));
    ASSERT_EQ(KSMsetintparam(menv, "DistributedMIPJobs", 4), 0);
    // Each worker's ramp-up ends after 50 nodes, well before the model is
    // solved.
    ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_RAMPUPNODES", 50), 0);
    ASSERT_EQ(optimize(), 0) << error << log;
    ASSERT_NO_FATAL_FAILURE(
        expect_run_at_optimum(model, miplib_optimum(miplib_folder(), PHASE_MODEL)));
    EXPECT_TRUE(logged("Ramp-up phase complete - continuing with instance ")) << log;
    const size_t at = log.find("Runtime breakdown:\n");
    ASSERT_NE(at, std::string::npos) << log;
    double active = 0, sync = 0, comm = 0, pa = 0, ps = 0, pc = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + at,
                          "Runtime breakdown:\n  Active: %lfs (%lf%%)\n  Sync:   %lfs (%lf%%)\n"
                          "  Comm:   %lfs (%lf%%)",
                          &active, &pa, &sync, &ps, &comm, &pc),
              6)
        << log.substr(at);
    EXPECT_GE(active, 0.0);
    EXPECT_GE(sync, 0.0);
    EXPECT_GE(comm, 0.0);
    // The shares are of one total: they add up to 100 within rounding.
    EXPECT_NEAR(pa + ps + pc, 100.0, 1.5) << log.substr(at);
}

// ---- settings and fallbacks ----

TEST_F(DistributedRun, QuadraticConstraintFallsBackToConcurrentMip) {
    ASSERT_NO_FATAL_FAILURE(start(4, 4));
    ASSERT_NO_FATAL_FAILURE(read_mip("p0033"));
    // Binary columns: x0^2 + x1^2 <= 2 holds at every point.
    const int q[2] = {0, 1};
    const double qv[2] = {1.0, 1.0};
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 2, q, q, qv, '<', 2.0, "q"), 0);
    ASSERT_EQ(KSMsetintparam(menv, "DistributedMIPJobs", 4), 0);
    ASSERT_EQ(optimize(), 0) << error << log;
    EXPECT_TRUE(logged("Warning: Distributed MIP does not support quadratic constraints.\n")) << log;
    EXPECT_TRUE(logged("         Falling back to distributed concurrent MIP.\n")) << log;
    EXPECT_TRUE(logged("Concurrent MIP job count: 4")) << log;
    EXPECT_FALSE(logged("Ramp-up phase complete")) << log;
    ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, miplib_optimum(miplib_folder(), "p0033")));
}

TEST_F(DistributedRun, SeveralScenariosAreRefused) {
    ASSERT_NO_FATAL_FAILURE(start(4, 1));
    ASSERT_NO_FATAL_FAILURE(read_mip("p0033"));
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
    ASSERT_EQ(KSMsetintparam(menv, "DistributedMIPJobs", 4), 0);
    EXPECT_EQ(optimize(), KSM_ERROR_NOT_SUPPORTED) << log;
    EXPECT_NE(error.find("Distributed MIP with multiple scenarios not supported"), std::string::npos)
        << error;
}

TEST_F(DistributedRun, PoolSearchModeIsIgnoredWithAWarning) {
    ASSERT_NO_FATAL_FAILURE(start(2, 2));
    ASSERT_NO_FATAL_FAILURE(read_mip("p0033"));
    ASSERT_EQ(KSMsetintparam(menv, "PoolSearchMode", 2), 0);
    ASSERT_EQ(KSMsetintparam(menv, "DistributedMIPJobs", 2), 0);
    ASSERT_EQ(optimize(), 0) << error << log;
    EXPECT_TRUE(logged("Warning: Distributed MIP only supports the default search mode.\n")) << log;
    EXPECT_TRUE(logged("         Ignoring PoolSearchMode setting.\n")) << log;
    ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, miplib_optimum(miplib_folder(), "p0033")));
}

TEST_F(DistributedRun, PoolGrantingThreeOfFourJobs) {
    ASSERT_NO_FATAL_FAILURE(start(3, 3));
    ASSERT_NO_FATAL_FAILURE(read_mip("p0033"));
    ASSERT_EQ(KSMsetintparam(menv, "DistributedMIPJobs", 4), 0);
    ASSERT_EQ(optimize(), 0) << error << log;
    EXPECT_TRUE(logged("Unable to start worker - ")) << log;
    EXPECT_TRUE(logged("Distributed MIP job count: 3\n")) << log;
    EXPECT_TRUE(logged("Job count limited by machine availability\n")) << log;
    ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, miplib_optimum(miplib_folder(), "p0033")));
}

TEST_F(DistributedRun, NoWorkerAvailable) {
    ASSERT_NO_FATAL_FAILURE(start(0, 1));
    ASSERT_NO_FATAL_FAILURE(read_mip("p0033"));
    ASSERT_EQ(KSMsetintparam(menv, "DistributedMIPJobs", 4), 0);
    EXPECT_EQ(optimize(), KSM_ERROR_CSWORKER) << log;
    EXPECT_NE(error.find("No distributed workers available"), std::string::npos) << error;
    EXPECT_TRUE(logged("Unable to start worker - ")) << log;
}

// ---- lost workers ----

// Waits (a bounded while) until one of the worker's runs is parked.
void wait_until_held(Worker *w) {
    for (int i = 0; i < 3000 && w->runs_held() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Loses the worker once one of its runs is parked, so that the job is lost
// while the ramp-up polls it.  The worker goes away at once: a graceful
// stop would end its run first, and the run would read as a worker that
// finished, not as a lost one.
std::thread lose_worker_when_held(Worker *w) {
    return std::thread([w] {
        wait_until_held(w);
        w->lose();
    });
}

TEST_F(DistributedRun, LostWorkerEndsADistributedRun) {
    ASSERT_NO_FATAL_FAILURE(start(2, 2));
    ASSERT_NO_FATAL_FAILURE(read_mip("vpm2"));
    loopback::WorkerFaults hold;
    hold.hold_runs = true;
    workers[1]->faults(hold);
    ASSERT_EQ(KSMsetintparam(menv, "DistributedMIPJobs", 2), 0);
    std::thread loser = lose_worker_when_held(workers[1].get());
    const int rc = optimize();
    loser.join();
    // On a slow machine worker 0 may solve the model before worker 1 is
    // lost; the loss is then not seen by the run.
    if (!logged("Lost contact with worker - exiting\n") && logged("Optimal solution found"))
        GTEST_SKIP() << "the run ended before the worker was lost";
    EXPECT_NE(rc, 0) << log;
    EXPECT_TRUE(logged("Lost contact with worker - exiting\n")) << log;
}

TEST_F(DistributedRun, LostWorkerLeavesADistributedConcurrentRunGoing) {
    ASSERT_NO_FATAL_FAILURE(start(3, 3));
    ASSERT_NO_FATAL_FAILURE(read_mip("p0033"));
    loopback::WorkerFaults hold;
    hold.hold_runs = true;
    workers[1]->faults(hold);
    workers[2]->faults(hold);
    ASSERT_EQ(KSMsetintparam(menv, "ConcurrentJobs", 3), 0);
    std::thread loser = lose_worker_when_held(workers[1].get());
    const int rc = optimize();
    loser.join();
    EXPECT_EQ(rc, 0) << error << log;
    EXPECT_TRUE(logged("Warning: lost contact with worker ")) << log;
    EXPECT_TRUE(logged(" - job count now 2\n")) << log;
}

// A worker that stops answering in the middle of the ramp-up (its machine
// hung: connections stay open, no byte comes back) is lost once the
// client's deadlines have passed: no byte moved for the transfer's stall
// time, then failed retries for ServerTimeout.  The run ends with the
// lost-worker error; it never waits for the worker.  Slow by those
// deadlines (some two minutes), hence a suite of its own.
class DistributedSilentWorker : public DistributedRun {};

TEST_F(DistributedSilentWorker, SilentWorkerEndsADistributedRun) {
    ASSERT_NO_FATAL_FAILURE(start(2, 2));
    ASSERT_NO_FATAL_FAILURE(read_mip("vpm2"));
    loopback::WorkerFaults faults;
    faults.hold_runs = true;
    workers[1]->faults(faults);
    ASSERT_EQ(KSMsetintparam(menv, "DistributedMIPJobs", 2), 0);
    // Worker 0 stops at its small tree, well before vpm2 is solved, and
    // the ramp-up waits for worker 1.
    ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_RAMPUPNODES", 50), 0);
    Worker *silenced = workers[1].get();
    std::thread silence([silenced, faults]() mutable {
        wait_until_held(silenced);
        faults.silent = true;
        silenced->faults(faults);
    });
    const int rc = optimize();
    silence.join();
    if (!logged("Lost contact with worker - exiting\n") && logged("Optimal solution found"))
        GTEST_SKIP() << "the run ended before the worker went silent";
    EXPECT_EQ(rc, KSM_ERROR_NETWORK) << error << log;
    EXPECT_TRUE(logged("Lost contact with worker - exiting\n")) << log;
}

// ---- distributed concurrent ----

TEST_F(DistributedRun, ConcurrentJobsOnAnLpRunThreeMethods) {
    ASSERT_NO_FATAL_FAILURE(start(5, 3));
    ASSERT_NO_FATAL_FAILURE(read(netlib_file("afiro").string()));
    ASSERT_EQ(KSMsetintparam(menv, "ConcurrentJobs", 5), 0);
    ASSERT_EQ(optimize(), 0) << error << log;
    EXPECT_TRUE(logged("Distributed concurrent optimizer job count: 3\n")) << log;
    EXPECT_TRUE(logged("Solved with ")) << log;
    int status = 0;
    double obj = 0.0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, -4.6475314286e+02, 1e-6 * 464.75);
    // The point solves the rows of the model as read.
    MipPointViolations v;
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    std::vector<double> x(n);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    ASSERT_EQ(mip_point_violations(model, x, &v), 0);
    EXPECT_LE(v.row, 1e-6);
    EXPECT_LE(v.bound, 1e-6);
}

TEST_F(DistributedRun, ConcurrentGoesOnWithTheJobsThatStarted) {
    ASSERT_NO_FATAL_FAILURE(start(1, 1));
    ASSERT_NO_FATAL_FAILURE(read(netlib_file("afiro").string()));
    ASSERT_EQ(KSMsetintparam(menv, "ConcurrentJobs", 3), 0);
    ASSERT_EQ(optimize(), 0) << error << log;
    EXPECT_TRUE(logged("Unable to start worker - ")) << log;
    EXPECT_TRUE(logged("Distributed concurrent optimizer job count: 1\n")) << log;
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, -4.6475314286e+02, 1e-6 * 464.75);
}

TEST_F(DistributedRun, ConcurrentWithoutWorkers) {
    ASSERT_NO_FATAL_FAILURE(start(0, 1));
    ASSERT_NO_FATAL_FAILURE(read(netlib_file("afiro").string()));
    ASSERT_EQ(KSMsetintparam(menv, "ConcurrentJobs", 3), 0);
    EXPECT_EQ(optimize(), KSM_ERROR_CSWORKER) << log;
    EXPECT_NE(error.find("No distributed workers available"), std::string::npos) << error;
}

}  // namespace
