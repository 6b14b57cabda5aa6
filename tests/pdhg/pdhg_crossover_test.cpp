// The concurrent crossover of a PDHG run on points of Netlib models: tasks
// launched from a near-optimal point end at the optimum; the first result
// stops the others; the deterministic choice goes by work whatever the
// timing; every path joins the tasks, frees the copies and restores the
// work deadline; and a failing allocation in the set-up leaves nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/model_scaling.h"
#include "model/row_matrix.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "pdhg/pdhg_crossover.h"
#include "pdhg/pdhg_evaluate.h"
#include "pdhg/pdhg_kernels.h"
#include "pdhg/pdhg_state.h"
#include "runtime/env.h"
#include "runtime/limits.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// The primal and dual values of an interior solution of a model (barrier
// without crossover), in the user's space.
struct InteriorPoint {
    std::vector<double> x, pi;
};

InteriorPoint interior_point(KSMenv *env, const std::string &file) {
    InteriorPoint p;
    KSMmodel *m = nullptr;
    EXPECT_EQ(KSMreadmodel(env, file.c_str(), &m), 0);
    if (m == nullptr) return p;
    m->env->pv.Method = 2;
    m->env->pv.Crossover = 0;
    m->env->pv.Threads = 1;
    EXPECT_EQ(KSMoptimize(m), 0);
    int n = 0, rows = 0;
    KSMgetintattr(m, "NumVars", &n);
    KSMgetintattr(m, "NumConstrs", &rows);
    p.x.assign(size_t(n), 0.0);
    p.pi.assign(size_t(rows), 0.0);
    EXPECT_EQ(KSMgetdblattrarray(m, "X", 0, n, p.x.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(m, "Pi", 0, rows, p.pi.data()), 0);
    KSMfreemodel(m);
    return p;
}

// A PDHG run's state around a model that holds an evaluated point, with
// the run's mutex and the stop flag linked as a terminate flag of the
// model's environment, as the run sets them up.
class XoverRun {
  public:
    XoverRun(KSMenv *env, const std::string &file, const InteriorPoint &point) {
        EXPECT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        if (model == nullptr) return;
        capture_model_log(model, &log);
        const ModelData *d = model->data;
        n = d->num_vars;
        m = d->num_constrs;
        EXPECT_NE(d->cols_flipped, 1);
        EXPECT_EQ(d->scaling.col_scale, nullptr);
        x = point.x;
        y.assign(size_t(m), 0.0);
        // The stored form: minimization, '>' rows negated.
        const double sense = d->model_sense < 0 ? -1.0 : 1.0;
        for (int i = 0; i < m; i++)
            y[size_t(i)] = sense * (d->lin.sense[i] == '>' ? -point.pi[size_t(i)] : point.pi[size_t(i)]);
        multiplier.assign(size_t(n), 0.0);
        ax.assign(size_t(m), 0.0);
        aty.assign(size_t(n), 0.0);
        lower.assign(d->lin.lb, d->lin.lb + n);
        upper.assign(d->lin.ub, d->lin.ub + n);
        column_weight.assign(size_t(n), 1.0);
        row_weight.assign(size_t(m), 1.0);
        EXPECT_EQ(build_row_matrix(model), 0);
        EXPECT_EQ(pdhg_kernel_plan_build(&plan, model, nullptr, 1), 0);
        state.x = state.x_out = x.data();
        state.y = state.y_out = y.data();
        state.bound_multiplier = multiplier.data();
        state.ax = ax.data();
        state.aty = aty.data();
        state.lower = lower.data();
        state.upper = upper.data();
        state.column_weight = column_weight.data();
        state.row_weight = row_weight.data();
        state.kernel_plan = &plan;
        state.objective_sign = sense;
        state.pair_count = pdhg_count_complementarity_pairs(model, &state);
        state.threads = 1;
        work_counter_init(&work, 1);
        ctx.model = model;
        ctx.state = &state;
        ctx.scratch = &scratch;
        ctx.work = &work;
        ctx.thread_count = 1;
        ctx.error = &error;
        ctx.row_count = m;
        ctx.column_count = n;
        evaluate();
        EXPECT_EQ(mutex_create(&mutex), 0);
        env_push_terminate_flag(model->env, &stop_node, &state.stop);
    }
    ~XoverRun() {
        if (model != nullptr) {
            // The tasks' environments read the flag list: they end first.
            pdhg_early_crossover_release(&state);
            env_pop_terminate_flag(model->env);
            pdhg_kernel_plan_free(&plan);
            mutex_destroy(&mutex);
            KSMfreemodel(model);
        }
    }
    XoverRun(const XoverRun &) = delete;
    XoverRun &operator=(const XoverRun &) = delete;

    void evaluate() { pdhg_evaluate(model, &state, &ctx, 1, &work); }
    int setup() { return pdhg_early_crossover_setup(&state, model, 0, mutex); }
    // Launches every task the slots allow, each after `iterations` more
    // PDHG iterations and `work_between` more work.
    int launch_all(int64_t iterations, double work_between) {
        while (state.launched < state.slot_count - 1) {
            state.total_iterations += iterations;
            work.work += work_between;
            const int rc = pdhg_early_crossover_launch(model, &state, &work);
            if (rc != 0) return rc;
        }
        state.total_iterations += iterations;
        return 0;
    }
    // The run writes the final point as the model's solution, then ends
    // the concurrent crossover.
    int finish(int err) {
        if (err == 0) {
            const int rc = pdhg_build_solution(model, &state);
            if (rc != 0) return rc;
        }
        return pdhg_crossover_finish(&state, model, err, &work);
    }
    double objval() {
        double v = 0.0;
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &v), 0);
        return v;
    }
    std::vector<double> solution() {
        std::vector<double> v(size_t(n), 0.0);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, v.data()), 0);
        return v;
    }

    KSMmodel *model = nullptr;
    std::string log;
    int n = 0, m = 0;
    std::vector<double> x, y, multiplier, ax, aty, lower, upper, column_weight, row_weight;
    PdhgKernelPlan plan{};
    PdhgState state{};
    PdhgThreadCtx ctx{};
    WorkCounter work{};
    double scratch = 0.0;
    int error = 0;
    Mutex *mutex = nullptr;
    TerminateFlagNode stop_node{};
};

class PdhgCrossover : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 4)); }
    void TearDown() override { KSMfreeenv(env); }
    KSMenv *env = nullptr;
};

// A model, the slots asked for, and the deterministic setting.
struct SolveCase {
    const char *model;
    int crossover_threads;
    int deterministic;
};

const SolveCase SOLVE_CASES[] = {
    {"afiro", 0, -1}, {"afiro", 4, 1}, {"sc50a", 4, -1}, {"adlittle", 0, 1}, {"blend", 3, -1},
};

TEST_F(PdhgCrossover, NearOptimalPointsEndAtTheOptimum) {
    for (const SolveCase &c : SOLVE_CASES) {
        SCOPED_TRACE(std::string(c.model) + " slots " + std::to_string(c.crossover_threads) +
                     " deterministic " + std::to_string(c.deterministic));
        const std::string missing = netlib_missing(c.model);
        if (!missing.empty()) GTEST_SKIP() << missing;
        const std::string file = netlib_file(c.model).string();
        const InteriorPoint point = interior_point(env, file);
        XoverRun run(env, file, point);
        ASSERT_NE(run.model, nullptr);
        Env *menv = run.model->env;
        menv->pv.KEST_PAR_CROSSOVERTHREADS = c.crossover_threads;
        menv->pv.KEST_PAR_CROSSOVERDETERMINISTIC = c.deterministic;
        const double vtime = menv->pv.KEST_PAR_VTIMELIMIT;
        ASSERT_EQ(run.setup(), 0);
        ASSERT_NE(run.state.crossover_model, nullptr);
        EXPECT_EQ(run.state.slot_count, c.crossover_threads >= 2 ? c.crossover_threads : 3);
        ASSERT_EQ(run.launch_all(100, 1e6), 0);
        EXPECT_EQ(run.state.launched, run.state.slot_count - 1);
        ASSERT_EQ(run.finish(0), 0);
        EXPECT_EQ(run.model->status, KSM_OPTIMAL);
        EXPECT_NEAR(run.objval(), netlib_optimum(c.model),
                    1e-6 * (1.0 + std::fabs(netlib_optimum(c.model))));
        const LpCheckResult check = lp_check_solution(run.model);
        EXPECT_EQ(check.error, "");
        EXPECT_LT(check.primal, 1e-6);
        EXPECT_LT(check.dual, 1e-6);
        EXPECT_NE(run.log.find("Crossover completed on "), std::string::npos) << run.log;
        EXPECT_EQ(run.state.crossover_model, nullptr);
        EXPECT_EQ(menv->pv.KEST_PAR_VTIMELIMIT, vtime);
        for (const CrossoverSlot &s : run.state.slots) {
            EXPECT_EQ(s.task, nullptr);
            EXPECT_EQ(s.copy, nullptr);
        }
    }
}

TEST_F(PdhgCrossover, DeterministicRunsChooseTheSameResult) {
    // Tasks launched from points of different work; whichever finishes
    // first, the choice goes by work, so every repeat takes the same
    // computation and the same values.
    const std::string missing = netlib_missing("adlittle");
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string file = netlib_file("adlittle").string();
    const InteriorPoint point = interior_point(env, file);
    std::string first_line;
    std::vector<double> first_x;
    for (int repeat = 0; repeat < 3; repeat++) {
        SCOPED_TRACE(repeat);
        XoverRun run(env, file, point);
        ASSERT_NE(run.model, nullptr);
        run.model->env->pv.KEST_PAR_CROSSOVERTHREADS = 4;
        run.model->env->pv.KEST_PAR_CROSSOVERDETERMINISTIC = 1;
        ASSERT_EQ(run.setup(), 0);
        ASSERT_EQ(run.launch_all(100, 2e5), 0);
        ASSERT_EQ(run.finish(0), 0);
        EXPECT_EQ(run.model->status, KSM_OPTIMAL);
        const size_t at = run.log.find("Crossover completed on ");
        ASSERT_NE(at, std::string::npos) << run.log;
        const std::string line = run.log.substr(at, run.log.find('\n', at) - at);
        const std::vector<double> x = run.solution();
        if (repeat == 0) {
            first_line = line;
            first_x = x;
        } else {
            EXPECT_EQ(line, first_line);
            EXPECT_EQ(x, first_x);
        }
    }
}

TEST_F(PdhgCrossover, AMaximizationKeepsItsObjectiveSign) {
    // max 3 x + 2 y  s.t.  x + y <= 4, x + 3 y <= 6, x <= 3: optimum 11 at
    // (3, 1).  Crossover leaves the value in the user's sense, which the
    // finish must not turn round.
    const std::string file = ::testing::TempDir() + "pdhg_xover_max.lp";
    {
        FILE *f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("Maximize\n obj: 3 x + 2 y\nSubject To\n c1: x + y <= 4\n"
                   " c2: x + 3 y <= 6\nBounds\n x <= 3\nEnd\n",
                   f);
        std::fclose(f);
    }
    for (int slots : {0, 4}) {
        SCOPED_TRACE(slots);
        const InteriorPoint point = interior_point(env, file);
        XoverRun run(env, file, point);
        ASSERT_NE(run.model, nullptr);
        EXPECT_EQ(run.state.objective_sign, -1.0);
        run.model->env->pv.KEST_PAR_CROSSOVERTHREADS = slots;
        ASSERT_EQ(run.setup(), 0);
        ASSERT_EQ(run.launch_all(100, 0.0), 0);
        ASSERT_EQ(run.finish(0), 0);
        EXPECT_EQ(run.model->status, KSM_OPTIMAL);
        EXPECT_NEAR(run.objval(), 11.0, 1e-9);
        const LpCheckResult check = lp_check_solution(run.model);
        EXPECT_LT(check.obj, 1e-9);
    }
    std::remove(file.c_str());
}

TEST_F(PdhgCrossover, SetupDecidesTheSlots) {
    // Threads, KEST_PAR_CROSSOVERTHREADS and the PDHG threads, and the
    // slots and PDHG threads that result (0 slots: off).
    struct Case {
        int threads, asked, pdhg_threads, slots, pdhg_after;
    };
    const Case cases[] = {
        {4, 0, 4, 3, 2}, {2, 0, 2, 0, 2}, {2, 0, 1, 2, 1}, {3, 0, 1, 3, 1}, {8, 0, 8, 3, 6},
        {16, 0, 16, 5, 12}, {4, 6, 1, 4, 1}, {4, 1, 1, 0, 1}, {1, 0, 1, 0, 1},
    };
    const std::string missing = netlib_missing("afiro");
    if (!missing.empty()) GTEST_SKIP() << missing;
    const std::string file = netlib_file("afiro").string();
    const InteriorPoint point = interior_point(env, file);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, asked " + std::to_string(c.asked) +
                     ", PDHG threads " + std::to_string(c.pdhg_threads));
        XoverRun run(env, file, point);
        ASSERT_NE(run.model, nullptr);
        run.model->env->pv.Threads = c.threads;
        run.model->env->pv.KEST_PAR_CROSSOVERTHREADS = c.asked;
        run.state.threads = c.pdhg_threads;
        ASSERT_EQ(run.setup(), 0);
        EXPECT_EQ(run.state.crossover_model != nullptr, c.slots > 0);
        if (c.slots > 0) {
            EXPECT_EQ(run.state.slot_count, c.slots);
        }
        EXPECT_EQ(run.state.threads, c.pdhg_after);
    }
    // Off by the other settings.
    for (int which = 0; which < 3; which++) {
        XoverRun run(env, file, point);
        ASSERT_NE(run.model, nullptr);
        Env *menv = run.model->env;
        if (which == 0) menv->pv.SolutionTarget = 1;
        if (which == 1) menv->pv.PDHGEarlyCrossover = 0.0;
        if (which == 2) menv->pv.Crossover = 0;
        ASSERT_EQ(run.setup(), 0);
        EXPECT_EQ(run.state.crossover_model, nullptr) << which;
        EXPECT_EQ(run.finish(0), 0);
    }
}

// ---- crossover replaced by a stand-in through the hook table ----

// The stand-in's index of the main thread's crossover.
constexpr int MAIN = PDHG_CROSSOVER_SLOTS;

// What the stand-in does for each computation: slot k or the main thread
// (index MAIN) adds work and ends with a status; a computation
// marked `wait` instead waits until a limit of its environment stops it
// and ends interrupted.  `fail` returns that error.
struct StandIn {
    const PdhgState *state = nullptr;
    const Model *solved = nullptr;
    int status[PDHG_CROSSOVER_SLOTS + 1] = {};
    double work[PDHG_CROSSOVER_SLOTS + 1] = {};
    bool wait[PDHG_CROSSOVER_SLOTS + 1] = {};
    bool real[PDHG_CROSSOVER_SLOTS + 1] = {};
    int fail[PDHG_CROSSOVER_SLOTS + 1] = {};
    int (*crossover)(Model *, WorkCounter *) = nullptr;
};
StandIn stand_in;

int stand_in_index(const Model *model) {
    if (model == stand_in.solved) return MAIN;
    for (int k = 0; k < PDHG_CROSSOVER_SLOTS; k++)
        if (crossover_slot_copy_load(&stand_in.state->slots[k]) == model) return k;
    return -1;
}

int stand_in_crossover(Model *model, WorkCounter *counter) {
    const int k = stand_in_index(model);
    if (k < 0) return ERR_INVALID_ARGUMENT;
    if (stand_in.fail[k] != 0) return stand_in.fail[k];
    if (stand_in.real[k]) return stand_in.crossover(model, counter);
    if (stand_in.wait[k]) {
        while (check_limits(model->env, counter) == 0) std::this_thread::yield();
        model->status = KSM_INTERRUPTED;
        return 0;
    }
    counter->work += stand_in.work[k];
    model->status = stand_in.status[k];
    return 0;
}

class PdhgCrossoverStandIn : public PdhgCrossover {
  protected:
    void SetUp() override {
        PdhgCrossover::SetUp();
        saved = model_hooks();
        fake = *saved;
        fake.pdhg.crossover_optimize = stand_in_crossover;
        stand_in = StandIn{};
        stand_in.crossover = saved->pdhg.crossover_optimize;
        model_hooks_install(&fake);
    }
    void TearDown() override {
        model_hooks_install(saved);
        PdhgCrossover::TearDown();
    }
    // A run on afiro with `slots` slots, its tasks launched; the stand-in
    // knows the run.
    std::unique_ptr<XoverRun> start(int slots, int deterministic, int concurrent_mode) {
        const std::string missing = netlib_missing("afiro");
        if (!missing.empty()) return nullptr;
        const std::string file = netlib_file("afiro").string();
        if (point.x.empty()) point = interior_point(env, file);
        auto run = std::make_unique<XoverRun>(env, file, point);
        Env *menv = run->model->env;
        menv->pv.KEST_PAR_CROSSOVERTHREADS = slots;
        menv->pv.KEST_PAR_CROSSOVERDETERMINISTIC = deterministic;
        menv->pv.KEST_PAR_CONCURRENTMODE = concurrent_mode;
        stand_in.state = &run->state;
        stand_in.solved = run->model;
        EXPECT_EQ(run->setup(), 0);
        EXPECT_EQ(run->state.slot_count, slots);
        return run;
    }
    const ModelHooks *saved = nullptr;
    ModelHooks fake{};
    InteriorPoint point;
};

TEST_F(PdhgCrossoverStandIn, FirstResultStopsTheOthers) {
    // Slot 1 runs the real crossover and reports; slots 0 and 2 and the
    // main thread wait until the run's stop flag reaches them.
    stand_in.real[1] = true;
    stand_in.wait[0] = stand_in.wait[2] = stand_in.wait[MAIN] = true;
    auto run = start(4, -1, -1);
    if (run == nullptr) GTEST_SKIP() << "no afiro";
    ASSERT_EQ(run->launch_all(100, 0.0), 0);
    ASSERT_EQ(run->finish(0), 0);
    EXPECT_EQ(run->state.winner, 1);
    EXPECT_EQ(pdhg_stop_read(&run->state), 1);
    EXPECT_EQ(run->model->status, KSM_OPTIMAL);
    EXPECT_NEAR(run->objval(), netlib_optimum("afiro"), 1e-6 * std::fabs(netlib_optimum("afiro")));
    EXPECT_NE(run->log.find("Crossover completed on thread 1 after 200 PDHG iterations\n"),
              std::string::npos)
        << run->log;
    double iterations = 0.0;
    EXPECT_EQ(KSMgetdblattr(run->model, "PDHGIterCount", &iterations), 0);
    EXPECT_EQ(iterations, 200.0);
}

// Deterministic and concurrent-mode choices: statuses and work of the
// tasks of slots 0 to 2 and of the main thread (entry 3), and the
// computation chosen (3: main, -1: none).
struct ChoiceCase {
    const char *name;
    int deterministic;
    int concurrent_mode;
    int status[4];
    double work[4];
    int chosen;
};

const ChoiceCase CHOICE_CASES[] = {
    {"least work wins", 1, -1, {2, 2, 2, 2}, {3e6, 2e6, 4e6, 5e6}, 1},
    {"a worse class never wins by work", 1, -1, {2, 9, 2, 2}, {3e6, 2e6, 4e6, 5e6}, 0},
    {"equal work, better class", 1, -1, {2, 2, 2, 9}, {5e6, 6e6, 7e6, 5e6}, 0},
    {"the main thread keeps a tie", 1, -1, {2, 2, 2, 2}, {5e6, 5e6, 5e6, 5e6}, 3},
    {"only optimal counts in concurrent mode 1", 1, 1, {3, 2, 11, 2}, {1e6, 4e6, 1e6, 5e6}, 1},
    {"nothing usable", 1, -1, {11, 11, 11, 11}, {1e6, 1e6, 1e6, 1e6}, -1},
};

TEST_F(PdhgCrossoverStandIn, DeterministicChoiceGoesByWork) {
    for (const ChoiceCase &c : CHOICE_CASES) {
        SCOPED_TRACE(c.name);
        stand_in = StandIn{};
        for (int k = 0; k < 4; k++) {
            stand_in.status[k < 3 ? k : MAIN] = c.status[k];
            stand_in.work[k < 3 ? k : MAIN] = c.work[k];
        }
        auto run = start(4, c.deterministic, c.concurrent_mode);
        if (run == nullptr) GTEST_SKIP() << "no afiro";
        const double w0 = run->work.work;
        ASSERT_EQ(run->launch_all(100, 0.0), 0);
        ASSERT_EQ(run->finish(0), 0);
        if (c.chosen == 3) {
            EXPECT_NE(run->log.find("Crossover completed on main thread after 400 PDHG iterations\n"),
                      std::string::npos)
                << run->log;
        } else if (c.chosen >= 0) {
            const std::string line = "Crossover completed on thread " + std::to_string(c.chosen) +
                                     " after " + std::to_string(100 * (c.chosen + 1)) +
                                     " PDHG iterations\n";
            EXPECT_NE(run->log.find(line), std::string::npos) << run->log;
            EXPECT_EQ(run->model->status, c.status[c.chosen]);
            // The run's counter takes the chosen task's.
            EXPECT_EQ(run->work.work, w0 + c.work[c.chosen]);
        } else {
            EXPECT_EQ(run->log.find("Crossover completed"), std::string::npos) << run->log;
        }
    }
}

TEST_F(PdhgCrossoverStandIn, DeterministicReportsLowerTheDeadlinesUntilTheFinish) {
    stand_in.status[0] = stand_in.status[1] = stand_in.status[2] = stand_in.status[MAIN] = 2;
    stand_in.work[0] = 1e6;
    stand_in.work[1] = stand_in.work[2] = stand_in.work[MAIN] = 9e6;
    auto run = start(4, 1, -1);
    if (run == nullptr) GTEST_SKIP() << "no afiro";
    Env *menv = run->model->env;
    const double vtime = menv->pv.KEST_PAR_VTIMELIMIT;
    const double w0 = run->work.work;
    ASSERT_EQ(run->launch_all(100, 0.0), 0);
    // Slot 0's report lowers the solved model's deadline to its work.
    thread_join(menv, run->state.slots[0].task);
    run->state.slots[0].task = nullptr;
    EXPECT_EQ(env_vtime_limit(menv), w0 + 1e6);
    ASSERT_EQ(run->finish(0), 0);
    EXPECT_EQ(menv->pv.KEST_PAR_VTIMELIMIT, vtime);
    EXPECT_NE(run->log.find("Crossover completed on thread 0 after 100 PDHG iterations\n"),
              std::string::npos)
        << run->log;
}

// The error paths: an error handed to the finish, a task's crossover
// error, the main thread's crossover error, and a release without a
// finish while tasks still run.  None leaves a task or a copy, all restore
// the deadline, and none logs a completion line.
TEST_F(PdhgCrossoverStandIn, ErrorsReleaseEverything) {
    for (int path = 0; path < 4; path++) {
        SCOPED_TRACE(path);
        stand_in = StandIn{};
        for (int k = 0; k <= MAIN; k++) stand_in.status[k] = KSM_OPTIMAL;
        if (path == 0 || path == 3) stand_in.wait[0] = stand_in.wait[1] = stand_in.wait[2] = true;
        if (path == 1) stand_in.fail[1] = ERR_OUT_OF_MEMORY;
        if (path == 2) stand_in.fail[MAIN] = ERR_NUMERIC;
        auto run = start(4, 1, -1);
        if (run == nullptr) GTEST_SKIP() << "no afiro";
        Env *menv = run->model->env;
        const double vtime = menv->pv.KEST_PAR_VTIMELIMIT;
        const int threads = menv->pv.Threads;
        ASSERT_EQ(run->launch_all(100, 0.0), 0);
        // The error each path must end with (0: released without a finish).
        const int expected[4] = {ERR_CALLBACK, ERR_OUT_OF_MEMORY, ERR_NUMERIC, 0};
        if (path == 3) {
            pdhg_early_crossover_release(&run->state);
        } else {
            EXPECT_EQ(run->finish(path == 0 ? ERR_CALLBACK : 0), expected[path]);
        }
        EXPECT_EQ(run->state.crossover_model, nullptr);
        for (const CrossoverSlot &s : run->state.slots) {
            EXPECT_EQ(s.task, nullptr);
            EXPECT_EQ(s.copy, nullptr);
        }
        EXPECT_EQ(menv->pv.KEST_PAR_VTIMELIMIT, vtime);
        EXPECT_EQ(menv->pv.Threads, threads);
        EXPECT_EQ(run->log.find("Crossover completed"), std::string::npos) << run->log;
        // A second finish has nothing left to do.
        EXPECT_EQ(run->finish(0), 0);
    }
}

}  // namespace

namespace {

// An environment on the counting allocation hooks of the factor tests,
// with a small scaled LP on it and a run's state around the model.
class HookedXover {
  public:
    HookedXover() {
        EXPECT_EQ(KSMemptyenvadvnocheck(&env, factor_test::hook_malloc, factor_test::hook_calloc,
                                        factor_test::hook_realloc, factor_test::hook_free,
                                        nullptr, nullptr, &hooks),
                  0);
        KSMsetintparam(env, "OutputFlag", 0);
        KSMsetintparam(env, "Threads", 4);
        EXPECT_EQ(KSMstartenv(env), 0);
        const double obj[3] = {1, 2, 3};
        const double lb[3] = {0, 0, 0};
        const double ub[3] = {4, KSM_INFINITY, 8};
        EXPECT_EQ(KSMnewmodel(env, &model, "hooked", 3, obj, lb, ub, nullptr, nullptr), 0);
        const int i0[] = {0, 1, 2}, i1[] = {0, 2};
        const double v0[] = {1, 1, 1}, v1[] = {1000, -1};
        EXPECT_EQ(KSMaddconstr(model, 3, i0, v0, '>', 2.0, nullptr), 0);
        EXPECT_EQ(KSMaddconstr(model, 2, i1, v1, '<', 500.0, nullptr), 0);
        EXPECT_EQ(KSMupdatemodel(model), 0);
        // Scaled, so that the copies take the scale factors as well.
        EXPECT_EQ(model_scale(model, 1), 0);
        EXPECT_NE(model->data->scaling.col_scale, nullptr);
        EXPECT_EQ(mutex_create(&mutex), 0);
        state.threads = 1;
    }
    ~HookedXover() {
        pdhg_early_crossover_release(&state);
        mutex_destroy(&mutex);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    HookedXover(const HookedXover &) = delete;
    HookedXover &operator=(const HookedXover &) = delete;

    factor_test::HookState hooks;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    Mutex *mutex = nullptr;
    PdhgState state{};
};

TEST(PdhgCrossoverMemory, SetupFailingAtAnyAllocationLeavesNothing) {
    for (int on_model = 0; on_model < 2; on_model++) {
        bool made = false;
        for (long budget = 0; !made; budget++) {
            HookedXover h;
            const double vtime = h.model->env->pv.KEST_PAR_VTIMELIMIT;
            const long before = h.hooks.live;
            h.hooks.budget = budget;
            const int rc = pdhg_early_crossover_setup(&h.state, h.model, on_model, h.mutex);
            h.hooks.budget = -1;
            if (rc == 0) {
                made = true;
                ASSERT_NE(h.state.crossover_model, nullptr);
                const ModelData *from = h.model->data;
                const ModelData *to = h.state.crossover_model->data;
                // The copy keeps the model's factors for its own scaling;
                // rounded to powers of two when the run keeps the data.
                ASSERT_NE(to->scaling.saved, nullptr);
                ASSERT_EQ(to->scaling.saved_len, from->num_vars + from->num_constrs);
                for (int k = 0; k < to->scaling.saved_len; k++) {
                    const double f = from->scaling.col_scale[k];
                    const double g = to->scaling.saved[k];
                    if (on_model) {
                        EXPECT_EQ(g, std::ldexp(1.0, std::ilogb(f))) << k;
                    } else {
                        EXPECT_EQ(g, f) << k;
                    }
                }
                pdhg_early_crossover_release(&h.state);
            } else {
                EXPECT_EQ(rc, ERR_OUT_OF_MEMORY) << "budget " << budget;
                EXPECT_EQ(h.state.crossover_model, nullptr) << "budget " << budget;
            }
            EXPECT_EQ(h.model->env->pv.KEST_PAR_VTIMELIMIT, vtime);
            EXPECT_EQ(h.hooks.live, before) << "budget " << budget;
        }
    }
}

}  // namespace

namespace {

TEST(PdhgCrossoverMemory, LaunchFailingAtAnyAllocationLeavesNothing) {
    const ModelHooks *saved = model_hooks();
    ModelHooks fake = *saved;
    fake.pdhg.crossover_optimize = stand_in_crossover;
    bool made = false;
    for (long budget = 0; !made; budget++) {
        HookedXover h;
        // A point of the run: x inside the bounds, y = 0, and the products.
        std::vector<double> x = {1, 1, 1}, y = {0, 0}, ax = {-3, 999}, aty = {0, 0, 0};
        h.state.x = h.state.x_out = x.data();
        h.state.y = h.state.y_out = y.data();
        h.state.ax = ax.data();
        h.state.aty = aty.data();
        h.state.objective_sign = 1.0;
        h.state.primal_residual_max = h.state.dual_residual_max = h.state.relative_gap = 1e-7;
        WorkCounter work{};
        work_counter_init(&work, 0);
        stand_in = StandIn{};
        stand_in.state = &h.state;
        stand_in.solved = h.model;
        for (int k = 0; k <= MAIN; k++) stand_in.status[k] = KSM_OPTIMAL;
        model_hooks_install(&fake);
        // The pool keeps the worker it starts: one is started (and left
        // idle) before the count is taken.
        PoolTask *warm = thread_create(h.model->env, [](void *) {}, nullptr);
        ASSERT_NE(warm, nullptr);
        thread_join(h.model->env, warm);
        const long before = h.hooks.live;
        ASSERT_EQ(pdhg_early_crossover_setup(&h.state, h.model, 0, h.mutex), 0);
        ASSERT_NE(h.state.crossover_model, nullptr);
        h.hooks.budget = budget;
        const int rc = pdhg_early_crossover_launch(h.model, &h.state, &work);
        h.hooks.budget = -1;
        const CrossoverSlot &slot = h.state.slots[0];
        if (rc == 0) {
            made = true;
            EXPECT_EQ(h.state.launched, 1);
            EXPECT_NE(slot.task, nullptr);
            EXPECT_NE(slot.copy, nullptr);
        } else {
            EXPECT_EQ(rc, ERR_OUT_OF_MEMORY) << "budget " << budget;
            // Either no copy was made, or the task could not start and the
            // copy waits in its slot for the finish.
            if (h.state.launched == 0) {
                EXPECT_EQ(slot.copy, nullptr) << "budget " << budget;
            } else {
                EXPECT_EQ(slot.task, nullptr) << "budget " << budget;
            }
        }
        EXPECT_EQ(pdhg_crossover_finish(&h.state, h.model, rc, &work), rc);
        model_hooks_install(saved);
        EXPECT_EQ(slot.copy, nullptr);
        EXPECT_EQ(h.hooks.live, before) << "budget " << budget;
    }
}

}  // namespace
