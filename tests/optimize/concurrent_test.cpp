// The concurrent LP optimizers: the choice of the method table's row, the
// winner rule, the error override and the fallback on hand-filled worker
// records, the dual-preference measure, and whole runs on Netlib models
// (Method 3 and 4 through KSMoptimize, the deterministic variant repeated,
// the concurrent solve of the LP pipeline from a start basis).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/solution.h"
#include "netlib_data.h"
#include "param_names.h"
#include "optimize/concurrent.h"
#include "optimize/lp_prefer_dual.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/lp_variants.h"
#include "optimize/param_restore_sweep.h"
#include "optimize/solver_entries.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

class ConcurrentTest : public QuietEnvTest {
protected:
    // Routes the model's log lines into `log`.
    void capture_log() {
        log.clear();
        capture_model_log(model, &log);
    }

    // A model with n variables and m empty constraints; enough for the
    // choice of methods, which looks at the shape only.
    void shape_model(int n, int m) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, "shape", n, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        for (int i = 0; i < m; i++)
            ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        capture_log();
    }

    // Reads a Netlib model; false (with the test skipped) without data.
    bool read_netlib(const std::string &name) {
        KSMfreemodel(model);
        model = nullptr;
        const fs::path file = netlib_file(name);
        if (!fs::exists(file)) return false;
        EXPECT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        if (model == nullptr) return false;
        capture_log();
        return true;
    }

    void set_int(const char *name, int value) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
    }

    std::string log;
};

// ---- choice of methods ----

struct RowCase {
    const char *what;
    int vars;
    int budget;
    int method;
    int preferred;
    int concurrent_method;
    int root_hint;
    int workers;
    int row;
    const char *warning;  // expected in the log, or "" for no log at all
};

TEST_F(ConcurrentTest, ChooseRowFollowsTheTable) {
    const RowCase cases[] = {
        {"499 variables", 499, 8, 3, 1, -1, 0, 1, 1, ""},
        {"one thread", 500, 1, 3, 1, -1, 0, 1, 1, ""},
        {"CM 0, two threads", 500, 2, 3, 1, 0, 0, 2, 1,
         "Warning: not enough threads for concurrent method 0.\n"},
        {"CM 0, three threads", 500, 3, 3, 1, 0, 0, 3, 0, ""},
        {"auto, five threads", 500, 5, 3, 1, -1, 0, 3, 0, ""},
        {"auto, three threads, root hint", 500, 3, 3, 1, -1, 1, 3, 0, ""},
        {"auto, three threads, dual preferred", 500, 3, 3, 1, -1, 0, 2, 1, ""},
        {"auto, four threads, primal preferred", 500, 4, 3, 0, -1, 0, 2, 2, ""},
        {"CM 4, two threads", 500, 2, 3, 1, 4, 0, 2, 5,
         "Warning: not enough threads for concurrent method 4.\n"},
        {"CM 4, three threads", 500, 3, 3, 1, 4, 0, 3, 4, ""},
        {"CM 1", 500, 8, 3, 1, 1, 0, 2, 1, ""},
        {"CM 2", 500, 8, 3, 1, 2, 0, 2, 2, ""},
        {"CM 5", 500, 8, 3, 1, 5, 0, 2, 5, ""},
        {"CM 6", 500, 8, 3, 1, 6, 0, 2, 6, ""},
        {"CM 7", 500, 8, 3, 1, 7, 0, 1, 1, ""},
        {"CM 3, small model", 500, 8, 3, 1, 3, 0, 2, 3, ""},
        {"Method 5", 500, 8, 5, 1, -1, 0, 2, 3,
         "Warning: Method KSM_METHOD_DETERMINISTIC_CONCURRENT_SIMPLEX (5) has been "
         "deprecated.\n"},
        {"Method 5 with CM 2", 500, 8, 5, 1, 2, 0, 2, 3,
         "Warning: Method KSM_METHOD_DETERMINISTIC_CONCURRENT_SIMPLEX (5) has been "
         "deprecated.\nWarning: Ignoring non-default concurrent method 2.\n"},
    };
    for (const RowCase &c : cases) {
        shape_model(c.vars, 10);
        int row = -1;
        const int n = concurrent_choose_row(model->env, c.budget, model, c.method, c.preferred,
                                            c.concurrent_method, c.root_hint, 0, 1, &row);
        EXPECT_EQ(n, c.workers) << c.what;
        EXPECT_EQ(row, c.row) << c.what;
        EXPECT_EQ(log, c.warning) << c.what;
        // Without warn nothing is logged.
        log.clear();
        concurrent_choose_row(model->env, c.budget, model, c.method, c.preferred,
                              c.concurrent_method, c.root_hint, 0, 0, &row);
        EXPECT_EQ(log, "") << c.what;
    }
}

// Row 7 (both simplex methods on both forms) is taken for CM 3 when the
// dual form looks preferable: many rows, few columns.
TEST_F(ConcurrentTest, ChooseRowSevenForModelsThatPreferTheDual) {
    shape_model(500, 2001);
    int row = -1;
    EXPECT_EQ(concurrent_choose_row(model->env, 3, model, 3, 1, 3, 0, 0, 1, &row), 3);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(concurrent_choose_row(model->env, 8, model, 3, 1, 3, 0, 0, 1, &row), 4);
    EXPECT_EQ(row, 7);
    EXPECT_EQ(concurrent_choose_row(model->env, 2, model, 3, 1, 3, 0, 0, 1, &row), 2);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(concurrent_choose_row(model->env, 8, model, 3, 1, 3, 0, 1, 1, &row), 2);
    EXPECT_EQ(row, 3) << "no_row7";
    model->env->pv.PreDual = 0;
    EXPECT_EQ(concurrent_choose_row(model->env, 8, model, 3, 1, 3, 0, 0, 1, &row), 2);
    EXPECT_EQ(row, 3) << "PreDual 0";
    // The same row stays when only simplex methods are in it.
    model->env->pv.PreDual = -1;
    EXPECT_EQ(concurrent_choose_methods(model->env, 8, model, 3, 1, 3, 0, 0, 1, &row), 4);
    EXPECT_EQ(row, 7);
}

// Rows with a method that has no solver in the build (the barrier or PDHG
// until their solvers are in it) shrink to the row of the methods that
// remain, or to one method; rows whose methods all run stay as they are.
TEST_F(ConcurrentTest, ChooseMethodsDropsMethodsWithoutASolver) {
    const bool barrier = lp_method_has_solver(2) != 0;
    const bool pdhg = lp_method_has_solver(6) != 0;
    EXPECT_EQ(concurrent_method_available(0), 1);
    EXPECT_EQ(concurrent_method_available(1), 1);
    EXPECT_EQ(concurrent_method_available(2), barrier ? 1 : 0);
    EXPECT_EQ(concurrent_method_available(6), pdhg ? 1 : 0);
    shape_model(500, 10);
    struct Case {
        int budget, concurrent_method, preferred, workers, row, single;
    } cases[] = {
        // row 0 (primal, dual, barrier); without barrier it is row 3
        {5, -1, 1, barrier ? 3 : 2, barrier ? 0 : 3, barrier ? 2 : 0},
        // row 4 (PDHG, dual, primal); without PDHG it is row 3
        {3, 4, 1, pdhg ? 3 : 2, pdhg ? 4 : 3, pdhg ? 6 : 0},
        // rows 1 and 2 (one simplex and the barrier); without barrier
        // the dual simplex alone, the primal simplex alone
        {2, -1, 1, barrier ? 2 : 1, 1, barrier ? 2 : 1},
        {2, -1, 0, barrier ? 2 : 1, 2, barrier ? 2 : 0},
        // row 6 (PDHG, primal); without PDHG the primal simplex alone
        {8, 6, 1, pdhg ? 2 : 1, 6, pdhg ? 6 : 0},
        {8, 3, 1, 2, 3, 0},  // row 3 as it is
    };
    for (const Case &c : cases) {
        int row = -1;
        EXPECT_EQ(concurrent_choose_methods(model->env, c.budget, model, 3, c.preferred,
                                            c.concurrent_method, 0, 0, 0, &row),
                  c.workers)
            << c.concurrent_method << " " << c.budget;
        EXPECT_EQ(row, c.row) << c.concurrent_method << " " << c.budget;
        EXPECT_EQ(concurrent_single_method(row), c.single) << row;
    }
}

// ---- dual preference ----

TEST(LpPreferDual, ComparesRowsWithColumns) {
    struct Case {
        int rows, cols, col_len, intbasis, expected;
    } cases[] = {
        {1000, 100, 2, -1, 0},
        {2001, 100, 2, -1, 2},  // few columns count as none
        {5001, 100, 2, -1, 1},
        {6000, 100, 2, 1, 0},    // KEST_PAR_INTBASIS 1 asks for five times more rows
        {9000, 3000, 2, -1, 2},  // 2000 + 1.5 * 3000 < 9000 < 5000 + 2.5 * 3000
        {5000, 3000, 2, -1, 0},
        {5000, 3000, 1, -1, 2},  // singleton columns in equality rows do not count
    };
    Env env{};
    for (const Case &c : cases) {
        env.pv.KEST_PAR_INTBASIS = c.intbasis;
        std::vector<int32_t> len(c.cols, c.col_len), ind(size_t(c.cols) * 2, 0);
        std::vector<int64_t> beg(c.cols + 1);
        for (int j = 0; j <= c.cols; j++) beg[j] = 2 * int64_t(j);
        std::vector<double> lb(c.cols, 0.0), ub(c.cols, 10.0);
        std::vector<char> sense(c.rows, '=');
        ModelData d{};
        d.num_constrs = c.rows;
        d.num_vars = c.cols;
        d.matrix.col_beg = beg.data();
        d.matrix.col_len = len.data();
        d.matrix.row_ind = ind.data();
        d.lin.lb = lb.data();
        d.lin.ub = ub.data();
        d.lin.sense = sense.data();
        double bias = 1.0;
        EXPECT_EQ(lp_prefer_dual(&env, nullptr, &d, nullptr, &bias), c.expected)
            << c.rows << " x " << c.cols;
        EXPECT_GE(bias, 1.0);
    }
}

// ---- winner rule, error override, fallback ----

struct Outcome {
    int result;
    int status;
    double work;
};

class ConcurrentRuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        env->pv.OutputFlag = 1;
        env->pv.LogToConsole = 0;
        env->callbacks.log_callback = &append_log_line;
        env->callbacks.log_callback_data = &log;
    }
    void TearDown() override { KSMfreeenv(env); }
    void fill(std::initializer_list<Outcome> outcomes) {
        count = 0;
        for (const Outcome &o : outcomes) {
            ConcurrentWorker &w = workers[count];
            w = ConcurrentWorker{};
            w.index = count;
            w.result = o.result;
            w.status = o.status;
            w.finish_work = o.work;
            w.done = 1;
            count++;
        }
    }
    int collect(int *winner) { return concurrent_collect_results(env, count, workers, winner, nullptr); }
    // Makes the workers those of a deterministic run, in which the listed
    // ones lowered the others' limits as they ended.
    void deterministic(std::initializer_list<int> ended) {
        for (int i = 0; i < count; i++) workers[i].deterministic = 1;
        for (int i : ended) workers[i].ended_run = 1;
    }

    KSMenv *env = nullptr;
    std::string log;
    ConcurrentWorker workers[8];
    int count = 0;
};

TEST_F(ConcurrentRuleTest, LeastWorkWinsAndTiesGoToTheLowerIndex) {
    int winner = -1;
    fill({{0, 9, 5.0}, {0, 2, 30.0}, {0, 3, 20.0}, {0, 2, 20.0}});
    EXPECT_EQ(collect(&winner), 0);
    EXPECT_EQ(winner, 2) << "a cheaper infeasible result wins in the default mode";
    fill({{0, 2, 10.0}, {0, 2, 10.0}});
    EXPECT_EQ(collect(&winner), 0);
    EXPECT_EQ(winner, 0);
    fill({{0, SIMPLEX_STATUS_CONCURRENT_WAIT, 1.0}, {0, 11, 2.0}, {0, 5, 8.0}});
    EXPECT_EQ(collect(&winner), 0);
    EXPECT_EQ(winner, 2) << "waiting and interrupted workers never win";
    fill({{0, 9, 1.0}, {0, 11, 2.0}});
    EXPECT_EQ(collect(&winner), 0);
    EXPECT_EQ(winner, -1);
    EXPECT_EQ(log, "");
}

TEST_F(ConcurrentRuleTest, ModeOnePrefersOptimalResults) {
    env->pv.KEST_PAR_CONCURRENTMODE = 1;
    int winner = -1;
    fill({{0, 3, 10.0}, {0, 2, 20.0}});
    EXPECT_EQ(collect(&winner), 0);
    EXPECT_EQ(winner, 1) << "a cheaper infeasible result loses to an optimal one";
    fill({{0, 2, 20.0}, {0, 3, 10.0}});
    EXPECT_EQ(collect(&winner), 0);
    EXPECT_EQ(winner, 0);
    fill({{0, 3, 20.0}, {0, 5, 10.0}});
    EXPECT_EQ(collect(&winner), 0);
    EXPECT_EQ(winner, 1) << "without an optimal result the cheapest wins";
}

TEST_F(ConcurrentRuleTest, MemoryLimitWinsUnlessErrorsAreTolerated) {
    int winner = -1;
    fill({{0, 17, 5.0}, {0, 2, 10.0}});
    EXPECT_EQ(collect(&winner), 0);
    EXPECT_EQ(winner, 0);
    env->pv.KEST_PAR_CONCURRENTERROR = 2;
    EXPECT_EQ(collect(&winner), 0);
    EXPECT_EQ(winner, 1);
}

TEST_F(ConcurrentRuleTest, OutOfMemoryBeforeTheWinnerDecidesTheRun) {
    int winner = -1;
    fill({{0, 2, 50.0}, {ERR_OUT_OF_MEMORY, 1, 10.0}});
    EXPECT_EQ(collect(&winner), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(winner, 1);
    EXPECT_EQ(log, "Warning: Possible non-determinism after error\n");
    // An error after the winner's work does not count.
    log.clear();
    fill({{0, 2, 5.0}, {ERR_OUT_OF_MEMORY, 1, 10.0}});
    EXPECT_EQ(collect(&winner), 0);
    EXPECT_EQ(winner, 0);
    EXPECT_EQ(log, "");
}

TEST_F(ConcurrentRuleTest, ErrorOverrideByConcurrentError) {
    struct Case {
        int concurrent_error;
        int winner_in;
        int code;
        int winner_out;
        bool warns;
    } cases[] = {
        // Workers: 0 error 10003 at 4, 1 out of memory at 6, 2 optimal at 50.
        {-1, 2, ERR_INVALID_ARGUMENT, 0, true},  // the earlier error wins
        {1, 2, ERR_OUT_OF_MEMORY, 1, true},      // out of memory is preferred
        {2, 2, 0, 2, false},                     // a winner stays
        {2, -1, ERR_INVALID_ARGUMENT, 0, true},  // without a winner the earlier error
    };
    fill({{ERR_INVALID_ARGUMENT, 1, 4.0}, {ERR_OUT_OF_MEMORY, 1, 6.0}, {0, 2, 50.0}});
    for (const Case &c : cases) {
        env->pv.KEST_PAR_CONCURRENTERROR = c.concurrent_error;
        log.clear();
        int winner = c.winner_in;
        EXPECT_EQ(concurrent_error_override(env, count, workers, 1e100, &winner), c.code)
            << c.concurrent_error;
        EXPECT_EQ(winner, c.winner_out) << c.concurrent_error;
        EXPECT_EQ(log.find("non-determinism") != std::string::npos, c.warns)
            << c.concurrent_error;
    }
    // ConcurrentError 1 without an out-of-memory error keeps a winner.
    fill({{ERR_INVALID_ARGUMENT, 1, 4.0}, {0, 2, 50.0}});
    env->pv.KEST_PAR_CONCURRENTERROR = 1;
    int winner = 1;
    EXPECT_EQ(concurrent_error_override(env, count, workers, 1e100, &winner), 0);
    EXPECT_EQ(winner, 1);
    winner = -1;
    EXPECT_EQ(concurrent_error_override(env, count, workers, 1e100, &winner),
              ERR_INVALID_ARGUMENT);
    EXPECT_EQ(winner, 0);
    // The threshold excludes later errors.
    winner = -1;
    EXPECT_EQ(concurrent_error_override(env, count, workers, 3.0, &winner), 0);
    EXPECT_EQ(winner, -1);
}

TEST_F(ConcurrentRuleTest, FallbackPicksTheReportedWorker) {
    fill({{0, SIMPLEX_STATUS_CONCURRENT_WAIT, 1.0}, {0, 11, 9.0}, {0, 17, 3.0}, {0, 9, 4.0}});
    EXPECT_EQ(concurrent_pick_fallback(env, workers, 3, count, 1), 3) << "a winner is kept";
    EXPECT_EQ(concurrent_pick_fallback(env, workers, -1, count, 1), 2) << "least work";
    env->pv.KEST_PAR_CONCURRENTERROR = 2;
    EXPECT_EQ(concurrent_pick_fallback(env, workers, -1, count, 1), 3)
        << "memory limit passed over";
    // Not deterministic: the first worker that did not wait, unless it hit
    // the memory limit or was interrupted; then a limit status is returned.
    EXPECT_EQ(concurrent_pick_fallback(env, workers, -1, count, 0), 3);
    fill({{0, SIMPLEX_STATUS_CONCURRENT_WAIT, 1.0}, {0, 11, 9.0}, {0, 17, 3.0}, {0, 12, 4.0}});
    EXPECT_EQ(concurrent_pick_fallback(env, workers, -1, count, 0), 2);
    fill({{0, 12, 9.0}, {0, 9, 3.0}});
    EXPECT_EQ(concurrent_pick_fallback(env, workers, -1, count, 0), 0);
    fill({{0, SIMPLEX_STATUS_CONCURRENT_WAIT, 9.0}, {0, SIMPLEX_STATUS_CONCURRENT_WAIT, 3.0}});
    EXPECT_EQ(concurrent_pick_fallback(env, workers, -1, count, 0), 0);
}

// Deterministic: a worker that reached a limit of its own (iteration,
// work, objective) is reported before the workers its end stopped, which
// end interrupted or at the time limit, with less work or more.
TEST_F(ConcurrentRuleTest, DeterministicFallbackReportsTheWorkerThatReachedItsLimit) {
    env->pv.KEST_PAR_CONCURRENTERROR = 0;
    for (int limit : {KSM_ITERATION_LIMIT, KSM_WORK_LIMIT, KSM_USER_OBJ_LIMIT}) {
        fill({{0, KSM_INTERRUPTED, 3.101}, {0, limit, 3.104}, {0, KSM_TIME_LIMIT, 3.179}});
        EXPECT_EQ(concurrent_pick_fallback(env, workers, -1, count, 1), 1) << limit;
        // The least work among several of them; a failed worker is none.
        fill({{0, KSM_TIME_LIMIT, 1.0}, {0, limit, 5.0}, {0, limit, 4.0}, {10003, limit, 2.0}});
        EXPECT_EQ(concurrent_pick_fallback(env, workers, -1, count, 1), 2) << limit;
    }
    // Without one, the least work as before.
    fill({{0, KSM_INTERRUPTED, 3.101}, {0, KSM_TIME_LIMIT, 3.0}});
    EXPECT_EQ(concurrent_pick_fallback(env, workers, -1, count, 1), 1);
}

// Deterministic: the run ends at the least work of the workers whose end,
// reached by their own work, lowered the others' limits.  A worker that
// finished past it, with any result or error, finished only because that
// end reached it late, and does not count; an end by the clock (the time
// limit) or the machine (memory) sets no such work; without such an end, or
// in a run that is not deterministic, every result counts as before.
TEST_F(ConcurrentRuleTest, DeterministicResultsPastTheEndOfTheRunDoNotCount) {
    struct Case {
        const char *what;
        std::initializer_list<Outcome> outcomes;
        std::initializer_list<int> ended;
        int concurrent_error;
        int code;         // deterministic: the run's code, its winner, the reported worker
        int winner;
        int reported;
        int free_code;    // the same records in a run that is not deterministic
        int free_winner;
    } cases[] = {
        {"optimal past an iteration limit",
         {{0, KSM_OPTIMAL, 9.0}, {0, KSM_ITERATION_LIMIT, 5.0}, {0, KSM_TIME_LIMIT, 5.2}},
         {0, 1, 2}, -1, 0, -1, 1, 0, 0},
        {"optimal past a work limit", {{0, KSM_WORK_LIMIT, 4.0}, {0, KSM_OPTIMAL, 4.5}}, {0, 1},
         -1, 0, -1, 0, 0, 1},
        {"optimal at the end", {{0, KSM_OPTIMAL, 5.0}, {0, KSM_ITERATION_LIMIT, 5.0}}, {0, 1},
         -1, 0, 0, 0, 0, 0},
        {"interrupted early without ending the run",
         {{0, KSM_OPTIMAL, 9.0}, {0, KSM_INTERRUPTED, 3.0}}, {0}, -1, 0, 0, 0, 0, 0},
        // The clock, not the work, ends these: the optimum still wins.
        {"time limit with less work",
         {{0, KSM_OPTIMAL, 9.0}, {0, KSM_TIME_LIMIT, 2.0}}, {0, 1}, -1, 0, 0, 0, 0, 0},
        {"memory limit with less work, tolerated",
         {{0, KSM_OPTIMAL, 9.0}, {0, KSM_MEM_LIMIT, 2.0}}, {0, 1}, 2, 0, 0, 0, 0, 0},
        {"infeasible before an optimal result past the end",
         {{0, KSM_OPTIMAL, 9.0}, {0, KSM_INFEASIBLE, 6.0}, {0, KSM_ITERATION_LIMIT, 7.0}},
         {0, 1, 2}, -1, 0, 1, 1, 0, 1},
        {"tolerated error past the end",
         {{ERR_OUT_OF_MEMORY, 1, 9.0}, {0, KSM_ITERATION_LIMIT, 5.0}}, {1}, 2, 0, -1, 1,
         ERR_OUT_OF_MEMORY, 0},
        {"tolerated error before the end",
         {{ERR_OUT_OF_MEMORY, 1, 4.0}, {0, KSM_ITERATION_LIMIT, 5.0}}, {1}, 2,
         ERR_OUT_OF_MEMORY, 0, 0, ERR_OUT_OF_MEMORY, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        env->pv.KEST_PAR_CONCURRENTERROR = c.concurrent_error;
        fill(c.outcomes);
        for (int i : c.ended) workers[i].ended_run = 1;
        int winner = -2;
        EXPECT_EQ(collect(&winner), c.free_code) << "not deterministic";
        EXPECT_EQ(winner, c.free_winner) << "not deterministic";
        deterministic(c.ended);
        winner = -2;
        EXPECT_EQ(collect(&winner), c.code);
        EXPECT_EQ(winner, c.winner);
        EXPECT_EQ(concurrent_pick_fallback(env, workers, winner, count, 1), c.reported);
    }
}

TEST_F(ConcurrentRuleTest, VirtualTimeBiasesByMethod) {
    fill({{0, 1, 0.0}, {0, 1, 0.0}, {0, 1, 0.0}});
    const int methods[] = {0, 1, 2};
    for (int i = 0; i < count; i++) {
        workers[i].method = methods[i];
        work_counter_init(&workers[i].counter, 0);
    }
    env->pv.KEST_PAR_CONCURRENTVTOFS = 0.0;
    env->pv.KEST_PAR_CONCURRENTVTSCALE = 0.0;
    concurrent_bias_virtual_time(env, count, workers);
    EXPECT_DOUBLE_EQ(workers[0].counter.scale, 1.1);
    EXPECT_DOUBLE_EQ(workers[1].counter.scale, 1.0);
    EXPECT_DOUBLE_EQ(workers[2].counter.scale, 0.6);
    for (int i = 0; i < count; i++) work_counter_init(&workers[i].counter, 0);
    env->pv.KEST_PAR_CONCURRENTVTOFS = 100.0;
    env->pv.KEST_PAR_CONCURRENTVTSCALE = 2.0;
    concurrent_bias_virtual_time(env, count, workers);
    EXPECT_DOUBLE_EQ(workers[1].counter.work, 0.0);
    EXPECT_DOUBLE_EQ(workers[2].counter.work, 100.0 * workers[2].counter.kind_factor);
    EXPECT_DOUBLE_EQ(workers[2].counter.scale, 2.0 * 0.6);
}

// ---- concurrent environments ----

TEST_F(ConcurrentTest, ConcurrentEnvironmentsAreChecked) {
    shape_model(500, 10);
    // A sub-algorithm that is not primal, dual, barrier or PDHG.
    KSMenv *first = KSMgetconcurrentenv(model, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(KSMsetintparam(first, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(first, "Method", 3), 0);
    EXPECT_EQ(concurrent_optimize(model, nullptr), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(model->env->shared.error_text,
                 "Concurrent sub-algorithm must be Primal, Dual, Barrier, or PDHG");
    // A missing one.
    ASSERT_EQ(KSMsetintparam(first, "Method", 1), 0);
    ASSERT_NE(KSMgetconcurrentenv(model, 1), nullptr);
    Env *saved = model->child_envs.concurrent[1];
    model->child_envs.concurrent[1] = nullptr;
    EXPECT_EQ(concurrent_optimize(model, nullptr), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(model->env->shared.error_text, "Concurrent environment 1 missing");
    model->child_envs.concurrent[1] = saved;
    EXPECT_EQ(KSMdiscardconcurrentenvs(model), 0);
}

TEST_F(ConcurrentTest, InsufficientThreadsNameTheLimit) {
    shape_model(500, 10);
    for (int i = 0; i < 5; i++) {
        KSMenv *child = KSMgetconcurrentenv(model, i);
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(KSMsetintparam(child, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(child, "Method", i % 2), 0);
    }
    Env *master = model->env->shared.master != nullptr ? model->env->shared.master : model->env;
    ParamTable *table = master->shared.param_table;
    const int at = param_index(model->env, "Threads");
    ASSERT_GE(at, 0);
    const double limit = table->entries[at].limit;
    table->entries[at].limit = 3;
    EXPECT_EQ(concurrent_optimize(model, nullptr), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(model->env->shared.error_text,
                 "Insufficient total thread count for concurrent LP (\"Threads\" parameter set "
                 "to 0 (limit 3), total requested threads 5)");
    table->entries[at].limit = limit;
    // With Threads 2 and no lower limit the message names the setting only.
    set_int("Threads", 2);
    EXPECT_EQ(concurrent_optimize(model, nullptr), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(model->env->shared.error_text,
                 "Insufficient total thread count for concurrent LP (\"Threads\" parameter set "
                 "to 2, total requested threads 5)");
}

// ---- whole runs on Netlib models ----

struct RunResult {
    int status = -1;
    double objective = 0.0;
    double iterations = -1.0;
    int win_method = -2;
    std::vector<int> vbasis;
};

class ConcurrentNetlibTest : public ConcurrentTest {
protected:
    // Optimizes the model through KSMoptimize with the concurrent
    // optimizer itself (not the LP pipeline's concurrent solve).
    RunResult optimize(int method, int threads, int concurrent_method) {
        RunResult r;
        set_int("Method", method);
        set_int("Threads", threads);
        set_int("ConcurrentMethod", concurrent_method);
        set_int("KEST_PAR_PLPCONCURRENT", 0);
        log.clear();
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(KSMgetenv(model));
        EXPECT_EQ(KSMgetintattr(model, "Status", &r.status), 0);
        if (r.status != 2) return r;
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &r.objective), 0);
        EXPECT_EQ(KSMgetdblattr(model, "IterCount", &r.iterations), 0);
        EXPECT_EQ(KSMgetintattr(model, "ConcurrentWinMethod", &r.win_method), 0);
        int n = 0;
        EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        r.vbasis.assign(n, 0);
        EXPECT_EQ(KSMgetintattrarray(model, "VBasis", 0, n, r.vbasis.data()), 0);
        return r;
    }

    void expect_optimum(const std::string &name, const RunResult &r) {
        const double opt = netlib_optimum(name);
        ASSERT_EQ(r.status, 2) << name;
        EXPECT_LE(std::fabs(r.objective - opt), 1e-6 * std::max(1.0, std::fabs(opt)))
            << name << ": " << r.objective << " vs " << opt;
        const bool barrier = lp_method_has_solver(2) != 0;
        EXPECT_TRUE(r.win_method == 0 || r.win_method == 1 || (barrier && r.win_method == 2))
            << r.win_method;
        expect_lp_solution_valid(model, 1e-6, name);
    }
};

TEST_F(ConcurrentNetlibTest, MethodsThreeAndFourReachTheOptimum) {
    // Five threads under the automatic ConcurrentMethod race the barrier
    // too, once it is in the build.
    const bool barrier = lp_method_has_solver(2) != 0;
    struct Case {
        const char *name;
        int method, threads, concurrent_method;
        const char *header;
        const char *shown;
    } cases[] = {
        {"fit1d", 3, 2, 3, "Concurrent LP optimizer: primal and dual simplex\n",
         "Showing primal log only...\n"},
        {"degen2", 4, 3, 3, "Deterministic concurrent LP optimizer: primal and dual simplex\n",
         "Showing primal log only...\n"},
        {"finnis", 4, 5, -1,
         barrier ? "Deterministic concurrent LP optimizer: primal simplex, dual simplex, and "
                   "barrier\n"
                 : "Deterministic concurrent LP optimizer: primal and dual simplex\n",
         barrier ? "Showing barrier log only...\n" : "Showing primal log only...\n"},
        {"ship04l", 3, 4, 3, "Concurrent LP optimizer: primal and dual simplex\n",
         "Showing primal log only...\n"},
    };
    for (const Case &c : cases) {
        if (const std::string missing = netlib_missing(c.name); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(read_netlib(c.name));
        char *name = nullptr;
        ASSERT_EQ(KSMgetstrattr(model, "ModelName", &name), 0);
        const std::string name_before = name != nullptr ? name : "";
        const RunResult r = optimize(c.method, c.threads, c.concurrent_method);
        expect_optimum(c.name, r);
        EXPECT_NE(log.find(c.header), std::string::npos) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.shown), std::string::npos) << c.name;
        const char *solved = r.win_method == 0   ? "Solved with primal simplex\n"
                             : r.win_method == 1 ? "Solved with dual simplex\n"
                                                 : "Solved with barrier\n";
        EXPECT_NE(log.find(solved), std::string::npos) << c.name << "\n" << log;
        EXPECT_NE(log.find("Optimal objective"), std::string::npos) << c.name;
        // The model keeps its own name and can be solved again.
        char *model_name = nullptr;
        EXPECT_EQ(KSMgetstrattr(model, "ModelName", &model_name), 0);
        EXPECT_STREQ(model_name, name_before.c_str());
        const RunResult again = optimize(1, 1, -1);
        expect_optimum(c.name, again);
    }
}

TEST_F(ConcurrentNetlibTest, DeterministicRunsRepeatExactly) {
    if (const std::string missing = netlib_missing("degen2"); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(read_netlib("degen2"));
    const RunResult first = optimize(4, 4, 3);
    expect_optimum("degen2", first);
    for (int run = 0; run < 3; run++) {
        ASSERT_EQ(KSMreset(model, 0), 0);
        const RunResult again = optimize(4, 4, 3);
        EXPECT_EQ(again.status, first.status);
        EXPECT_EQ(again.objective, first.objective);
        EXPECT_EQ(again.iterations, first.iterations);
        EXPECT_EQ(again.win_method, first.win_method);
        EXPECT_EQ(again.vbasis, first.vbasis);
    }
}

TEST_F(ConcurrentNetlibTest, CrossoverFiveIsRevertedForTheRunOnly) {
    if (const std::string missing = netlib_missing("fit1d"); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(read_netlib("fit1d"));
    set_int("Crossover", 5);
    const RunResult r = optimize(3, 2, 3);
    expect_optimum("fit1d", r);
    EXPECT_NE(log.find("Crossover 5 incompatible with concurrent optimization: Reverting to 1.\n"),
              std::string::npos);
    int crossover = 0;
    EXPECT_EQ(KSMgetintparam(KSMgetenv(model), "Crossover", &crossover), 0);
    EXPECT_EQ(crossover, 5);
}

// Concurrent environments: one worker per environment whose method has a
// solver here, with the "user settings" header; a single such environment
// runs alone.
TEST_F(ConcurrentNetlibTest, ConcurrentEnvironmentsRunTheirMethods) {
    if (const std::string missing = netlib_missing("fit1d"); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(read_netlib("fit1d"));
    const int methods[] = {0, 2, 1};
    for (int i = 0; i < 3; i++) {
        KSMenv *child = KSMgetconcurrentenv(model, i);
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(KSMsetintparam(child, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(child, "Method", methods[i]), 0);
    }
    const RunResult r = optimize(4, 0, -1);
    expect_optimum("fit1d", r);
    EXPECT_NE(log.find("Deterministic concurrent LP optimizer: user settings\n"
                       "Showing first log only...\n"),
              std::string::npos)
        << log;

    ASSERT_EQ(KSMdiscardconcurrentenvs(model), 0);
    ASSERT_EQ(KSMreset(model, 0), 0);
    for (int i = 0; i < 2; i++) {
        KSMenv *child = KSMgetconcurrentenv(model, i);
        ASSERT_NE(child, nullptr);
        ASSERT_EQ(KSMsetintparam(child, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(child, "Method", 2 - 2 * i), 0);
    }
    // Without a barrier in the build the primal simplex runs alone.
    const RunResult alone = optimize(3, 0, -1);
    expect_optimum("fit1d", alone);
    EXPECT_EQ(log.find("oncurrent LP optimizer") != std::string::npos,
              lp_method_has_solver(2) != 0)
        << log;
}

// The worker body: a finisher of a non-deterministic run marks the others
// and raises the stop flag; a terminate request on the model being
// optimized reaches the worker although it watches its own flag.
TEST_F(ConcurrentNetlibTest, WorkerBodyStopsOthersAndHearsTheParent) {
    if (!read_netlib("fit1d")) GTEST_SKIP() << "no Netlib data";
    Mutex *mutex = nullptr;
    ASSERT_EQ(mutex_create(&mutex), 0);
    Env *penv = model->env;
    volatile int32_t *parent_flag =
        penv->stop.terminate_ptr != nullptr ? penv->stop.terminate_ptr : &penv->stop.terminate_flag;
    for (int terminate : {0, 1}) {
        int32_t stop = 0;
        ConcurrentWorker w{};
        w.parent = model;
        w.all = &w;
        w.mutex = mutex;
        w.count = 1;
        w.index = 1;
        w.stop_flag = &stop;
        w.parent_method = 3;
        work_counter_init(&w.counter, 1);
        ASSERT_EQ(copy_model_simple(model, nullptr, &w.worker), 0);
        ASSERT_EQ(concurrent_own_env(w.worker), 0);
        Env *we = w.worker->env;
        we->stop.terminate_ptr = &we->stop.terminate_flag;
        we->pv.OutputFlag = -1;
        we->pv.Method = 1;
        *parent_flag = terminate;
        concurrent_worker_run(&w);
        *parent_flag = 0;
        EXPECT_EQ(w.done, 1);
        EXPECT_EQ(w.result, 0);
        EXPECT_EQ(w.status, terminate ? 11 : 2) << terminate;
        EXPECT_EQ(stop, terminate ? 0 : 1) << terminate;
        EXPECT_EQ(we->stop.solved_elsewhere, terminate ? 0 : 1) << terminate;
        EXPECT_EQ(we->stop.extra_terminate_flags, nullptr);
        EXPECT_EQ(we->context.concurrent_role, 0);
        EXPECT_EQ(w.finish_work, w.counter.work);
        KSMfreemodel(w.worker);
    }
    mutex_destroy(&mutex);
}

// Freeing the workers of a run keeps the message a failed worker left in
// the environment it shares with the model, so that the run's error code
// comes with the worker's explanation.
TEST_F(ConcurrentNetlibTest, FreeingWorkersKeepsTheirErrorMessage) {
    if (!read_netlib("afiro")) GTEST_SKIP() << "no Netlib data";
    ConcurrentWorker workers[2]{};
    for (ConcurrentWorker &w : workers) {
        ASSERT_EQ(copy_model_simple(model, nullptr, &w.worker), 0);
        ASSERT_EQ(concurrent_own_env(w.worker), 0);
    }
    set_model_error(workers[1].worker, ERR_NOT_SUPPORTED, 0, "The worker's solver failed");
    concurrent_free_workers(model->env, workers, 2);
    EXPECT_EQ(workers[0].worker, nullptr);
    EXPECT_EQ(workers[1].worker, nullptr);
    EXPECT_STREQ(KSMgetmerrormsg(model), "The worker's solver failed");
}

// A model whose presolved form keeps more than 500 columns, so that the LP
// pipeline sends it to the concurrent solve.
constexpr const char *kLargePresolved = "scfxm2";

// The names, tags and model name a host read before a concurrent run stay
// where they were: the model takes the winner's workspace and data, but
// keeps its own strings, under the LP pipeline's concurrent solve (where
// the default method sends large LPs) and the concurrent optimizer itself,
// with either worker winning.
TEST_F(ConcurrentNetlibTest, StringsReadBeforeARunStayInPlace) {
    struct Case {
        const char *what;
        int method;
        int plp_concurrent;
    } cases[] = {
        {"LP pipeline", 3, -1},
        {"concurrent optimizer", 3, 0},
        {"deterministic concurrent optimizer", 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (const std::string missing = netlib_missing(kLargePresolved); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(read_netlib(kLargePresolved));
        int n = 0, m = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
        ASSERT_GE(n, 500);
        ASSERT_EQ(KSMsetstrattrelement(model, "VTag", 0, "first_column"), 0);
        ASSERT_EQ(KSMsetstrattrelement(model, "CTag", m - 1, "last_row"), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        struct Held {
            const char *attr;
            int element;  // -1: a model attribute
            const char *value;
            std::string text;
        };
        std::vector<Held> held = {{"ModelName", -1, nullptr, ""}, {"VTag", 0, nullptr, ""},
                                  {"CTag", m - 1, nullptr, ""}};
        for (int j = 0; j < n; j++) held.push_back({"VarName", j, nullptr, ""});
        for (int i = 0; i < m; i++) held.push_back({"ConstrName", i, nullptr, ""});
        for (Held &h : held) {
            char *value = nullptr;
            ASSERT_EQ(h.element < 0 ? KSMgetstrattr(model, h.attr, &value)
                                    : KSMgetstrattrelement(model, h.attr, h.element, &value),
                      0);
            ASSERT_NE(value, nullptr) << h.attr << " " << h.element;
            h.value = value;
            h.text = value;
        }
        set_int("Method", c.method);
        set_int("Threads", 2);
        set_int("ConcurrentMethod", 3);
        set_int("KEST_PAR_PLPCONCURRENT", c.plp_concurrent);
        log.clear();
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_NE(log.find("oncurrent LP optimizer: primal and dual simplex\n"), std::string::npos)
            << log;
        ASSERT_EQ(status(), 2);
        const double opt = netlib_optimum(kLargePresolved);
        EXPECT_LE(std::fabs(objval() - opt), 1e-6 * std::fabs(opt)) << objval();
        expect_lp_solution_valid(model, 1e-6, kLargePresolved);
        for (const Held &h : held) {
            // Read through the pointer handed out before the run (the
            // address sanitizer sees a read of freed memory), and ask again.
            EXPECT_EQ(std::string(h.value), h.text) << h.attr << " " << h.element;
            char *value = nullptr;
            ASSERT_EQ(h.element < 0 ? KSMgetstrattr(model, h.attr, &value)
                                    : KSMgetstrattrelement(model, h.attr, h.element, &value),
                      0);
            EXPECT_EQ(static_cast<const char *>(value), h.value) << h.attr << " " << h.element;
        }
        int index = -1;
        EXPECT_EQ(KSMgetvarbyname(model, held[3].text.c_str(), &index), 0);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(KSMgetconstrbyname(model, held.back().text.c_str(), &index), 0);
        EXPECT_EQ(index, m - 1);
    }
}

// Fewer than 500 variables: the dual simplex alone, without a header.
TEST_F(ConcurrentNetlibTest, SmallModelsRunOneMethod) {
    if (const std::string missing = netlib_missing("afiro"); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(read_netlib("afiro"));
    const RunResult r = optimize(3, 4, 3);
    expect_optimum("afiro", r);
    EXPECT_EQ(log.find("concurrent LP optimizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("Concurrent LP optimizer"), std::string::npos) << log;
}

// The LP pipeline's concurrent solve from a start basis: the dual and the
// primal simplex, no header, and the closing lines of the winner.
TEST_F(ConcurrentNetlibTest, LpSolveFromAStartBasisRunsDualAndPrimal) {
    if (const std::string missing = netlib_missing("degen2"); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(read_netlib("degen2"));
    set_int("Threads", 2);
    set_int("Method", 4);
    const ModelData *d = model->data;
    const int n = d->num_vars;
    const int m = d->num_constrs;
    // The slack basis in the workspace's convention.
    std::vector<int32_t> basis(size_t(n) + size_t(m));
    for (int j = 0; j < n; j++)
        basis[j] = d->lin.lb[j] > -1e30 ? -1 : d->lin.ub[j] < 1e30 ? -2 : -3;
    for (int i = 0; i < m; i++) basis[size_t(n) + i] = i;
    WorkCounter counter;
    work_counter_init(&counter, 1);
    int method = -2;
    log.clear();
    EXPECT_EQ(concurrent_lp_optimize(model, model, 1, basis.data(), nullptr, nullptr, nullptr,
                                     nullptr, &method, &counter),
              0)
        << KSMgeterrormsg(KSMgetenv(model));
    EXPECT_TRUE(method == 0 || method == 1) << method;
    EXPECT_EQ(log.find("oncurrent LP optimizer"), std::string::npos) << log;
    const char *solved =
        method == 0 ? "Solved with primal simplex\n" : "Solved with dual simplex\n";
    EXPECT_NE(log.find(solved), std::string::npos) << log;
    EXPECT_NE(log.find("Solved in "), std::string::npos) << log;
    int status = 0;
    double obj = 0.0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, netlib_optimum("degen2"), 1e-6 * std::fabs(netlib_optimum("degen2")));
    expect_lp_solution_valid(model, 1e-6, "degen2");

    // With dual norms the dual simplex starts from the basis stored on its
    // copy, with those norms kept exact.
    ASSERT_EQ(KSMreset(model, 0), 0);
    std::vector<double> col_norms(n, 1.0), row_norms(m, 1.0);
    std::vector<double> pstart(size_t(n) + size_t(m), 0.0), dstart(size_t(n) + size_t(m), 0.0);
    work_counter_init(&counter, 1);
    EXPECT_EQ(concurrent_lp_optimize(model, model, 1, basis.data(), pstart.data(), dstart.data(),
                                     col_norms.data(), row_norms.data(), &method, &counter),
              0)
        << KSMgeterrormsg(KSMgetenv(model));
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, netlib_optimum("degen2"), 1e-6 * std::fabs(netlib_optimum("degen2")));
    expect_lp_solution_valid(model, 1e-6, "degen2");
}

// The LP pipeline's concurrent solve without a start basis: the method
// table's row with its header.
TEST_F(ConcurrentNetlibTest, LpSolveWithoutABasisUsesTheTable) {
    if (const std::string missing = netlib_missing("degen2"); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(read_netlib("degen2"));
    set_int("Threads", 3);
    set_int("Method", 4);
    set_int("ConcurrentMethod", 3);
    WorkCounter counter;
    work_counter_init(&counter, 1);
    int method = -2;
    log.clear();
    EXPECT_EQ(concurrent_lp_optimize(model, model, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     &method, &counter),
              0)
        << KSMgeterrormsg(KSMgetenv(model));
    EXPECT_TRUE(method == 0 || method == 1) << method;
    EXPECT_NE(log.find("Deterministic concurrent LP optimizer: primal and dual simplex\n"),
              std::string::npos)
        << log;
    int status = 0;
    double obj = 0.0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, netlib_optimum("degen2"), 1e-6 * std::fabs(netlib_optimum("degen2")));
    expect_lp_solution_valid(model, 1e-6, "degen2");
}

// With presolve the LP pipeline hands the presolved model to the
// concurrent solve and maps the winner's optimum back onto the model.
TEST_F(ConcurrentNetlibTest, PresolvedModelGoesToTheConcurrentSolve) {
    if (const std::string missing = netlib_missing(kLargePresolved); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(read_netlib(kLargePresolved));
    set_int("Threads", 3);
    set_int("Method", 4);
    set_int("ConcurrentMethod", 3);
    set_int("Presolve", 1);
    log.clear();
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(KSMgetenv(model));
    const size_t presolved = log.find("Presolved: ");
    const size_t concurrent =
        log.find("Deterministic concurrent LP optimizer: primal and dual simplex\n");
    ASSERT_NE(presolved, std::string::npos) << log;
    ASSERT_NE(concurrent, std::string::npos) << log;
    EXPECT_LT(presolved, concurrent);
    int status = 0;
    double obj = 0.0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    const double opt = netlib_optimum(kLargePresolved);
    EXPECT_NEAR(obj, opt, 1e-6 * std::fabs(opt));
    expect_lp_solution_valid(model, 1e-6, "scfxm2 presolved");
    EXPECT_EQ(model->presolve_link.presolved, nullptr);
}

// Workers that all stop at the iteration limit: none wins, and the model
// takes the result of the worker the fallback reports, with its status and
// its solution as that method alone would leave it, under either concurrent
// optimizer; no line speaks of a method that did not run.
TEST_F(ConcurrentNetlibTest, RunWithoutWinnerKeepsTheReportedSolution) {
    struct Case {
        const char *what;
        int method;
        int plp_concurrent;  // 0: the concurrent optimizer itself, -1: the LP pipeline's
        const char *header;
    } cases[] = {
        {"pipeline, deterministic", 4, -1,
         "Deterministic concurrent LP optimizer: primal and dual simplex\n"},
        {"pipeline, first finisher", 3, -1, "Concurrent LP optimizer: primal and dual simplex\n"},
        {"optimizer, deterministic", 4, 0,
         "Deterministic concurrent LP optimizer: primal and dual simplex\n"},
        {"optimizer, first finisher", 3, 0, "Concurrent LP optimizer: primal and dual simplex\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (const std::string missing = netlib_missing("degen2"); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(read_netlib("degen2"));
        // Without presolve: a stopped solve of a presolved model keeps its
        // point on the presolved model for a resume.
        set_int("Presolve", 0);
        set_int("Method", c.method);
        set_int("Threads", 2);
        set_int("ConcurrentMethod", 3);
        set_int("KEST_PAR_PLPCONCURRENT", c.plp_concurrent);
        // The workers run on the model itself: a limit stop on a presolved
        // model (degen2 has dependent rows) keeps that model for a resume
        // and leaves no point on the original.
        set_int("Presolve", 0);
        ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "IterationLimit", 20.0), 0);
        log.clear();
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_NE(log.find(c.header), std::string::npos) << log;
        EXPECT_EQ(log.find("Barrier"), std::string::npos) << log;
        EXPECT_EQ(status(), 7);
        int win_method = -2;
        EXPECT_EQ(KSMgetintattr(model, "ConcurrentWinMethod", &win_method), 0);
        EXPECT_TRUE(win_method == 0 || win_method == 1) << win_method;
        double iterations = -1.0;
        EXPECT_EQ(KSMgetdblattr(model, "IterCount", &iterations), 0);
        EXPECT_GT(iterations, 0.0);
        // X, Slack, Pi and RC read back, and ObjVal is the objective of X.
        const LpCheckResult r = lp_check_solution(model);
        ASSERT_TRUE(r.error.empty()) << "cannot read " << r.error;
        EXPECT_LE(r.obj, 1e-9);
        EXPECT_LE(r.slack, 1e-9);
        EXPECT_LE(r.rc_def, 1e-9);
        EXPECT_NE(log.find("Iteration limit reached\n"), std::string::npos) << log;
    }
}

// The deterministic optimizer with the barrier beside the simplex workers:
// the dual simplex reaches the iteration limit first, and the workers its
// end stops (the barrier, whose work would pass the dual's, and the
// primal at the dual's work) do not make the run's outcome, which is the
// iteration limit with the dual's iterations, under either concurrent
// optimizer.
TEST_F(ConcurrentNetlibTest, IterationLimitBesideTheBarrierGivesIterationLimit) {
    if (lp_method_has_solver(2) == 0) GTEST_SKIP() << "no barrier in this build";
    for (const char *name : {"scfxm2", "pilot4"}) {
        if (const std::string missing = netlib_missing(name); !missing.empty())
            GTEST_SKIP() << missing;
        for (int plp_concurrent : {-1, 0}) {
            for (double limit : {100.0, 200.0}) {
                SCOPED_TRACE(std::string(name) + " limit " + std::to_string(limit) +
                             (plp_concurrent == 0 ? ", optimizer" : ", pipeline"));
                ASSERT_TRUE(read_netlib(name));
                set_int("Method", 4);
                set_int("Threads", 5);
                set_int("KEST_PAR_PLPCONCURRENT", plp_concurrent);
                ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "IterationLimit", limit), 0);
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
                EXPECT_NE(log.find("primal simplex, dual simplex, and barrier"),
                          std::string::npos);
                EXPECT_EQ(status(), KSM_ITERATION_LIMIT);
                double iterations = -1.0;
                EXPECT_EQ(KSMgetdblattr(model, "IterCount", &iterations), 0);
                EXPECT_GT(iterations, 0.0);
                EXPECT_LE(iterations, limit);
            }
        }
    }
}

// Runs the workers of a concurrent run one after the other, in the order of
// their methods: through the environment's concurrent-worker hook, a worker
// begins only once those before it have ended and their end has reached the
// others.  Workers of other methods run freely.
struct WorkerOrder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> methods;
    size_t ended = 0;  // the workers of the first `ended` methods have ended

    static void hook(void *data, int, int method, int finished) {
        WorkerOrder *o = static_cast<WorkerOrder *>(data);
        std::unique_lock<std::mutex> lock(o->mutex);
        const auto at = std::find(o->methods.begin(), o->methods.end(), method);
        if (at == o->methods.end()) return;
        const size_t place = size_t(at - o->methods.begin());
        if (!finished) {
            o->changed.wait(lock, [o, place] { return o->ended >= place; });
        } else {
            o->ended = std::max(o->ended, place + 1);
            o->changed.notify_all();
        }
    }
};

// The deterministic optimizer's outcome does not depend on the timing of
// its workers: with the barrier run to its end before the simplex workers
// begin (so that its optimum, reached with more work than the dual's
// iteration limit, is there first), after them, or freely beside them,
// the status, iterations, objective and work are the same, and the run
// ends at the iteration limit, under either concurrent optimizer.
TEST_F(ConcurrentNetlibTest, DeterministicOutcomeDoesNotDependOnTheWorkersTiming) {
    if (lp_method_has_solver(2) == 0) GTEST_SKIP() << "no barrier in this build";
    struct RunOutcome {
        int status = -1;
        int objective_rc = -1;  // no objective at an iteration limit of the dual simplex
        double iterations = -1.0, objective = 0.0, work = -1.0;
    };
    const std::vector<std::vector<int>> orders = {{}, {2, 1, 0}, {1, 0, 2}, {0, 2, 1}};
    for (const char *name : {"scfxm2", "pilot4"}) {
        if (const std::string missing = netlib_missing(name); !missing.empty())
            GTEST_SKIP() << missing;
        for (int plp_concurrent : {-1, 0}) {
            RunOutcome first;
            for (size_t k = 0; k < orders.size(); k++) {
                std::string order = orders[k].empty() ? "free" : "";
                for (int m : orders[k]) order += std::to_string(m);
                SCOPED_TRACE(std::string(name) + ", order " + order +
                             (plp_concurrent == 0 ? ", optimizer" : ", pipeline"));
                ASSERT_TRUE(read_netlib(name));
                set_int("Method", 4);
                set_int("Threads", 5);
                set_int("KEST_PAR_PLPCONCURRENT", plp_concurrent);
                ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "IterationLimit", 200.0), 0);
                WorkerOrder hold;
                hold.methods = orders[k];
                env->shared.test_hooks.concurrent_worker = WorkerOrder::hook;
                env->shared.test_hooks.concurrent_worker_data = &hold;
                const int rc = KSMoptimize(model);
                env->shared.test_hooks.concurrent_worker = nullptr;
                env->shared.test_hooks.concurrent_worker_data = nullptr;
                ASSERT_EQ(rc, 0) << KSMgetmerrormsg(model);
                EXPECT_NE(log.find("primal simplex, dual simplex, and barrier"),
                          std::string::npos);
                RunOutcome o;
                o.status = status();
                EXPECT_EQ(KSMgetdblattr(model, "IterCount", &o.iterations), 0);
                o.objective_rc = KSMgetdblattr(model, "ObjVal", &o.objective);
                EXPECT_EQ(KSMgetdblattr(model, "Work", &o.work), 0);
                EXPECT_EQ(o.status, KSM_ITERATION_LIMIT);
                EXPECT_GT(o.iterations, 0.0);
                EXPECT_LE(o.iterations, 200.0);
                if (k == 0) {
                    first = o;
                    continue;
                }
                EXPECT_EQ(o.status, first.status);
                EXPECT_EQ(o.iterations, first.iterations);
                EXPECT_EQ(o.objective_rc, first.objective_rc);
                EXPECT_EQ(o.objective, first.objective);
                EXPECT_EQ(o.work, first.work);
            }
        }
    }
}

// The rescaled d2q06c (every row times 10^k, k in -3..3) under the default
// method goes to the LP pipeline's concurrent solve (two threads and
// ConcurrentMethod 3 fix its workers to the primal and the dual simplex).
// Whatever status the simplex workers end with, the model holds the
// solution of the worker it reports: its objective is the optimum the
// simplex finds, X reads back and is feasible, and no line is printed for
// the barrier, which does not run.  The solve takes seconds in the
// optimised build and far longer under the sanitizers, where it is
// skipped.
TEST_F(ConcurrentNetlibTest, RescaledModelReportsTheWorkersSolution) {
    if (SANITIZER_BUILD) GTEST_SKIP() << "d2q06c is too slow under the sanitizers";
    if (const std::string missing = netlib_missing("d2q06c"); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_TRUE(read_netlib("d2q06c"));
    KSMmodel *variant = nullptr;
    LpVariantSpec spec;
    spec.row_exp = 3;
    spec.seed = 1;
    ASSERT_NO_FATAL_FAILURE(make_lp_variant(env, model, spec, &variant));
    ASSERT_NE(variant, nullptr);
    KSMfreemodel(model);
    model = variant;
    capture_log();
    set_int("Method", -1);
    set_int("Threads", 2);
    set_int("ConcurrentMethod", 3);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_NE(log.find("Concurrent LP optimizer: primal and dual simplex\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Barrier"), std::string::npos) << log;
    const int s = status();
    EXPECT_TRUE(s == 2 || s == 13) << s;
    const double opt = netlib_optimum("d2q06c");
    EXPECT_LE(std::fabs(objval() - opt), 1e-6 * std::fabs(opt)) << objval() << " vs " << opt;
    const LpCheckResult r = lp_check_solution(model);
    ASSERT_TRUE(r.error.empty()) << "cannot read " << r.error;
    EXPECT_LE(r.primal, 1e-6);
    EXPECT_LE(r.obj, 1e-9);
}

// The parameters the concurrent runs change for the length of a call, of
// their own environment and of the workers' copies, read as the caller set
// them once the call returns, on every way out (param_restore_sweep.h), on
// three threads: the concurrent and deterministic concurrent optimizers,
// the concurrent solve of the LP driver, the parallel presolve of both
// forms (through the simplex pipeline and the barrier, PDHG and
// continuous-model drivers, whose solve and map back read the huge-bound
// threshold that presolve sets), the concurrent crossover and PDHG with
// its crossover tasks.
class ConcurrentParamRestore : public param_restore::RestoreSweep {
protected:
    ConcurrentParamRestore() : RestoreSweep(3) {}
};

TEST_P(ConcurrentParamRestore, EveryParameterReadsAsSetAfterEachWayOut) { sweep(); }

std::vector<param_restore::Case> concurrent_restore_cases() {
    using namespace param_restore;
    // Wide enough for the concurrent solve of the LP driver (500 columns).
    const LpSpec lp = random_lp(150, 600, 11);
    return {
        {"concurrent_optimizer", lp_model(lp), params({{"Method", 3}}), call_optimize},
        {"deterministic_concurrent_optimizer", lp_model(lp), params({{"Method", 4}}),
         call_optimize},
        {"concurrent_solve_of_the_lp_driver", lp_model(lp), params({{"Method", 3}}),
         inner(lp_optimize)},
        {"parallel_presolve_of_both_forms", lp_model(lp), params({{"Method", 1}, {"PreDual", 2}}),
         call_optimize},
        {"parallel_presolve_of_the_barrier_driver", lp_model(lp),
         params({{"KEST_PAR_CONTOPT", 0}, {"Crossover", 0}, {"PreDual", 2}}),
         inner(barrier_optimize)},
        {"parallel_presolve_of_the_pdhg_driver", lp_model(lp),
         params({{"KEST_PAR_CONTOPT", 0}, {"Crossover", 0}, {"PreDual", 2}}),
         inner(pdhg_optimize)},
        {"parallel_presolve_of_the_continuous_driver", lp_model(lp),
         params({{"Crossover", 0}, {"PreDual", 2}}),
         inner([](Model *model, WorkCounter *counter) {
             return continuous_optimize(model, 2, counter);
         })},
        {"barrier_with_parallel_presolve", lp_model(lp),
         params({{"Method", 2}, {"KEST_PAR_CONTOPT", 0}, {"Crossover", 0}, {"PreDual", 2}}),
         call_optimize},
        {"concurrent_crossover", lp_model(lp), params({{"Method", 2}, {"Crossover", 5}}),
         call_optimize},
        {"pdhg_with_crossover_tasks", lp_model(lp), params({{"Method", 6}}), call_optimize},
    };
}

INSTANTIATE_TEST_SUITE_P(Runs, ConcurrentParamRestore,
                         ::testing::ValuesIn(concurrent_restore_cases()), CaseName{});

}  // namespace
