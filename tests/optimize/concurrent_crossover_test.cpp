// Concurrent crossover: the workers and threads a thread budget gives, the
// run from a nearly optimal interior point of Netlib models to an optimal
// basis with the winner line, the workers' own log files, the single
// crossover that Crossover 5 falls back to, and the outcome the model takes
// from a winner that found the LP infeasible or from a run without winner.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "netlib_data.h"
#include "optimize/concurrent.h"
#include "optimize/interior_crossover.h"
#include "optimize/lp_solution_checker.h"
#include "runtime/env.h"
#include "simplex/crossover.h"
#include "simplex/interior_point.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace fs = std::filesystem;
using namespace interior_point;

namespace {

TEST(ConcurrentCrossoverPlanTest, WorkersStrategiesAndThreads) {
    struct Case {
        int threads;
        int crossover_threads;
        int count;
        std::vector<int> strategy;
        std::vector<int> per_worker;
    };
    const Case cases[] = {
        {8, 0, 2, {1, 3}, {1, 1}},
        {8, 8, 4, {1, 3, 2, 4}, {2, 2, 2, 2}},
        {2, 8, 2, {1, 3}, {1, 1}},
        {3, 8, 3, {1, 3, 2}, {1, 1, 1}},
        {8, 5, 4, {1, 3, 2, 4}, {1, 1, 1, 2}},
        {8, 6, 4, {1, 3, 2, 4}, {1, 1, 2, 2}},
        {16, 8, 4, {1, 3, 2, 4}, {2, 2, 2, 2}},
        {1, 8, 1, {1}, {1}},
    };
    for (const Case &c : cases) {
        CrossoverPlan plan{};
        concurrent_crossover_plan(c.threads, c.crossover_threads, &plan);
        const std::string what =
            std::to_string(c.threads) + " threads, " + std::to_string(c.crossover_threads);
        ASSERT_EQ(plan.count, c.count) << what;
        for (int j = 0; j < c.count; j++) {
            EXPECT_EQ(plan.strategy[j], c.strategy[j]) << what << " worker " << j;
            EXPECT_EQ(plan.threads[j], c.per_worker[j]) << what << " worker " << j;
        }
    }
}

class ConcurrentCrossoverTest : public ::testing::Test {
protected:
    void SetUp() override { start_quiet_env(&env); }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
        if (!dir.empty()) fs::remove_all(dir);
    }

    // A Netlib model solved by the dual simplex, whose optimum moved into
    // the interior is handed back as an optimal barrier result; false when
    // the data are absent.
    bool load_interior(const std::string &name) {
        const auto file = netlib_file(name);
        if (!fs::exists(file)) return false;
        EXPECT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        if (model == nullptr) return false;
        Env *menv = model->env;
        menv->pv.Threads = 1;
        menv->pv.Method = 1;
        EXPECT_EQ(KSMoptimize(model), 0);
        menv->pv.Method = -1;
        const InteriorPoint p = interior_from_optimum(model, 1e-4);
        simplex_work_free(&model->simplex);
        basis_record_free(model);
        install_solution(model, p);
        model->solution_vectors->status = 2;
        model->status = 2;
        return true;
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    fs::path dir;
};

// The winner's Crossover value in the winner line, -1 without the line.
int winner_method(const std::string &log) {
    const std::string key = "Winner crossover method ";
    const size_t at = log.find(key);
    if (at == std::string::npos) return -1;
    if (log.find(", concurrent spin time: ", at) == std::string::npos) return -1;
    return std::atoi(log.c_str() + at + key.size());
}

TEST_F(ConcurrentCrossoverTest, StrategiesRaceToTheOptimum) {
    struct Case {
        const char *name;
        int crossover_threads;
        std::vector<int> strategies;
        int deterministic = -1;  // KEST_PAR_CROSSOVERDETERMINISTIC
    };
    const Case cases[] = {
        {"sc105", 0, {1, 3}},
        {"adlittle", 8, {1, 3, 2, 4}},
        {"scagr7", 8, {1, 3, 2, 4}},
        // The first finisher stops the others.
        {"scagr7", 8, {1, 3, 2, 4}, 0},
    };
    for (const Case &c : cases) {
        const std::string what =
            std::string(c.name) + " crossover threads " + std::to_string(c.crossover_threads);
        if (const std::string missing = netlib_missing(c.name); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(load_interior(c.name));
        Env *menv = model->env;
        menv->pv.Threads = 8;
        menv->pv.Crossover = 5;
        menv->pv.KEST_PAR_CROSSOVERTHREADS = c.crossover_threads;
        menv->pv.KEST_PAR_CROSSOVERDETERMINISTIC = c.deterministic;
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(crossover_optimize(model, nullptr), 0) << what << "\n" << log;
        const int winner = winner_method(log);
        EXPECT_NE(std::find(c.strategies.begin(), c.strategies.end(), winner),
                  c.strategies.end())
            << what << "\n" << log;
        EXPECT_EQ(menv->pv.Crossover, 5);
        expect_lp_basic_optimum(model, netlib_optimum(c.name), what);
        // The barrier attributes read the interior point.
        double barx = 0.0;
        EXPECT_EQ(KSMgetdblattrelement(model, "BarX", 0, &barx), 0);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// A concurrent crossover from the crossover start while another thread
// reads the caller's settings: the start's sub-solve works on its own
// environment, so the reader sees Crossover, Cutoff and the sub-solve
// marks unchanged throughout (and a thread sanitizer sees no write to
// race with), and the crossover ends at the optimum.
TEST_F(ConcurrentCrossoverTest, CrossoverStartLeavesTheCallersSettingsToOtherThreads) {
    if (!load_interior("sc105")) GTEST_SKIP() << "no Netlib data";
    Env *menv = model->env;
    menv->pv.Threads = 4;
    menv->pv.Crossover = 5;
    menv->pv.CrossoverBasis = 1;
    menv->pv.Cutoff = 1e20;  // no bound on this minimization
    std::atomic<bool> finished{false};
    long reads = 0;
    long changed = 0;
    std::thread reader([&] {
        // Read at least once even when crossover finishes first.
        do {
            const int crossover = std::atomic_ref<int>(menv->pv.Crossover).load();
            const double cutoff = std::atomic_ref<double>(menv->pv.Cutoff).load();
            const int32_t subsolve = std::atomic_ref<int32_t>(menv->context.xbasis_subsolve).load();
            const int32_t flag = std::atomic_ref<int32_t>(menv->context.xbasis_output_flag).load();
            if (crossover != 5 || cutoff != 1e20 || subsolve != 0 || flag != -1) changed++;
            reads++;
        } while (!finished.load(std::memory_order_acquire));
    });
    const int rc = crossover_optimize(model, nullptr);
    finished.store(true, std::memory_order_release);
    reader.join();
    ASSERT_EQ(rc, 0);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(menv->pv.Crossover, 5);
    EXPECT_EQ(menv->pv.Cutoff, 1e20);
    expect_lp_basic_optimum(model, netlib_optimum("sc105"), "sc105");
}

// Crossover 5 on one thread, or with the single crossover forced, runs the
// crossover with the automatic strategy; Crossover reads 5 afterwards.
TEST_F(ConcurrentCrossoverTest, SingleCrossoverWhenNotConcurrent) {
    struct Case {
        int threads;
        int crossover_threads;
    };
    const Case cases[] = {{1, 0}, {8, 1}};
    for (const Case &c : cases) {
        if (const std::string missing = netlib_missing("sc105"); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(load_interior("sc105"));
        Env *menv = model->env;
        menv->pv.Crossover = 5;
        menv->pv.Threads = c.threads;
        menv->pv.KEST_PAR_CROSSOVERTHREADS = c.crossover_threads;
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(crossover_entry(model, c.threads, nullptr), 0) << log;
        EXPECT_EQ(winner_method(log), -1) << log;
        EXPECT_NE(log.find("Crossover time: "), std::string::npos) << log;
        EXPECT_EQ(menv->pv.Crossover, 5);
        expect_lp_basic_optimum(model, netlib_optimum("sc105"),
                          "threads " + std::to_string(c.threads) + ", crossover threads " +
                              std::to_string(c.crossover_threads));
        KSMfreemodel(model);
        model = nullptr;
    }
}

// With KEST_PAR_CONCURRENTLOGS 1 every worker but the first writes a log
// file of its own, named after LogFile with its index.
TEST_F(ConcurrentCrossoverTest, WorkersWriteTheirOwnLogs) {
    if (const std::string missing = netlib_missing("sc105"); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(load_interior("sc105"));
    dir = fs::temp_directory_path() / ("ksm_xover_logs_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string base = (dir / "run.log").string();
    Env *menv = model->env;
    menv->pv.Threads = 8;
    menv->pv.Crossover = 5;
    menv->pv.KEST_PAR_CROSSOVERTHREADS = 8;
    menv->pv.KEST_PAR_CONCURRENTLOGS = 1;
    menv->pv.LogToConsole = 0;
    ASSERT_EQ(KSMsetstrparam(menv, "LogFile", base.c_str()), 0);
    menv->pv.OutputFlag = 1;
    ASSERT_EQ(crossover_optimize(model, nullptr), 0);
    for (int j = 1; j < 4; j++) {
        std::ifstream in(base + std::to_string(j));
        ASSERT_TRUE(in.good()) << "worker " << j;
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("concurrent crossover"), std::string::npos) << text.str();
    }
    EXPECT_FALSE(fs::exists(base + "4"));
    EXPECT_FALSE(fs::exists(base + "0"));
    ASSERT_EQ(KSMsetstrparam(menv, "LogFile", ""), 0);
    expect_lp_basic_optimum(model, netlib_optimum("sc105"), "sc105 with worker logs");
}

// An infeasible LP: whichever way the winner's status reaches the model, it
// reports no primal values (the interior point is no solution), while the
// barrier attributes still read the interior point.
TEST_F(ConcurrentCrossoverTest, InfeasibleWinnerLeavesNoPrimalValues) {
    for (int inf_unbd_info : {0, 1}) {
        const std::string what = "InfUnbdInfo " + std::to_string(inf_unbd_info);
        // x + y <= 1 and x + y >= 3.
        double obj[2] = {1.0, 1.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "infeasible", 2, obj, nullptr, nullptr, nullptr,
                              nullptr),
                  0);
        int ind[2] = {0, 1};
        double ones[2] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, ones, '<', 1.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, ind, ones, '>', 3.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        Env *menv = model->env;
        menv->pv.Threads = 1;
        ASSERT_EQ(KSMoptimize(model), 0);
        // The point a barrier that stalled between the two rows might leave.
        InteriorPoint p;
        p.x = {1.0, 1.0};
        p.slack = {-1.0, 1.0};
        p.pi = {0.0, 0.0};
        p.rc = {1.0, 1.0};
        p.primal_obj = p.dual_obj = 2.0;
        simplex_work_free(&model->simplex);
        basis_record_free(model);
        install_solution(model, p);
        model->solution_vectors->status = 13;
        model->status = 13;
        menv->pv.Threads = 8;
        menv->pv.Crossover = 5;
        menv->pv.KEST_PAR_CROSSOVERTHREADS = 8;
        menv->pv.InfUnbdInfo = inf_unbd_info;
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(crossover_optimize(model, nullptr), 0) << what << "\n" << log;
        EXPECT_GE(winner_method(log), 1) << what << "\n" << log;
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, 3) << what;
        double x[2] = {0.0, 0.0};
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x), 10005) << what;
        double barx[2] = {0.0, 0.0};
        ASSERT_EQ(KSMgetdblattrarray(model, "BarX", 0, 2, barx), 0) << what;
        EXPECT_EQ(barx[0], 1.0) << what;
        EXPECT_EQ(barx[1], 1.0) << what;
        KSMfreemodel(model);
        model = nullptr;
    }
}

// A limit that one strategy reaches stops the others through the run's stop
// flag; without a winner the model reports that limit, not the interrupt
// the other strategies saw (each run repeated, as the order of finishing
// varies).
TEST_F(ConcurrentCrossoverTest, LimitReachedWithoutWinnerIsReported) {
    for (int run = 0; run < 8; run++) {
        if (!load_interior("sc105")) GTEST_SKIP() << "no Netlib data";
        Env *menv = model->env;
        menv->pv.Threads = 8;
        menv->pv.Crossover = 5;
        menv->pv.KEST_PAR_CROSSOVERTHREADS = 8;
        menv->pv.KEST_PAR_CROSSOVERDETERMINISTIC = 0;
        menv->pv.WorkLimit = 1e-12;
        ASSERT_EQ(crossover_optimize(model, nullptr), 0) << "run " << run;
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_WORK_LIMIT) << "run " << run;
        KSMfreemodel(model);
        model = nullptr;
    }
}

}  // namespace
