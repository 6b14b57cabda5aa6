// The LP presolve loop: its gates, rounds, limits, budget, status
// translation and log line, run on a table of stand-in reductions that
// record what the loop asks of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "held_clock.h"
#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/postsolve/reduction_log.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "pass_table_stand_ins.h"
#include "test_env.h"

namespace {

// What the stand-in reductions saw and do.
struct FakeRun {
    std::vector<std::string> calls;
    std::map<std::string, int> codes;  // the code a pass returns (0 otherwise)
    // Called by every pass with its name before it returns.
    std::function<void(const std::string &, PresolveModel *)> act;
    int builds = 0;
    int32_t built_pass_count = -1;
    // The bound copies the reduction round read, lower and upper by column.
    std::vector<double> copies;

    int count(const std::string &name) const {
        return int(std::count(calls.begin(), calls.end(), name));
    }
};

FakeRun *g_run = nullptr;  // the run of the test in progress

int record(const char *name, PresolveModel *pm) {
    g_run->calls.push_back(name);
    if (g_run->act) g_run->act(name, pm);
    const auto it = g_run->codes.find(name);
    return it != g_run->codes.end() ? it->second : 0;
}

// A working model of the model's size with its bounds and costs, in array
// form without entries.
int fake_load(Model *model, MipSearch *, int, WorkCounter *counter, PresolveModel **out) {
    g_run->calls.push_back("load");
    Env *env = model->env;
    const ModelData *d = model->data;
    PresolveModel *pm = nullptr;
    int rc = presolve_model_create(env, model, &pm);
    if (rc != 0) return rc;
    pm->arr.mode = 1;
    pm->work = counter;
    timer_init_start(&pm->clock.timer, counter, 1);
    rc = presolve_reserve_cols(env, pm, d->num_vars);
    if (rc == 0) rc = presolve_reserve_rows(env, pm, d->num_constrs);
    if (rc != 0) {
        presolve_model_free(env, &pm);
        return rc;
    }
    for (int32_t j = 0; j < d->num_vars; j++) {
        pm->col_lb[j] = d->lin.lb[j];
        pm->col_ub[j] = d->lin.ub[j];
        pm->col_obj[j] = d->lin.obj[j];
    }
    pm->num_nonzeros = d->num_nzs;
    pm->load.orig_cols = d->num_vars;
    pm->load.orig_rows = d->num_constrs;
    *out = pm;
    return 0;
}

int fake_build(Model *model, PresolveModel *, MipSearch *, int32_t pass_count) {
    g_run->builds++;
    g_run->built_pass_count = pass_count;
    reduction_log_free(model->env, &model->presolve_link);
    model->presolve_link.log =
        static_cast<ReductionLog *>(env_calloc(model->env, 1, sizeof(ReductionLog)));
    return model->presolve_link.log != nullptr ? 0 : 10001;
}

#define FAKE_PASS(name)                                                  \
    int fake_##name(const PresolvePassCall *c, PresolvePassOutcome *o) { \
        return presolve_pass_report(record(#name, c->pm), o);            \
    }
FAKE_PASS(drop_empty_free_rows)
FAKE_PASS(fix_small_range_cols)
FAKE_PASS(row_singleton_cols)
FAKE_PASS(redundant_rows)
FAKE_PASS(col_pass)
FAKE_PASS(singleton_rows)
FAKE_PASS(forcing_rows)
FAKE_PASS(empty_cols)
FAKE_PASS(col_bound_pass)
FAKE_PASS(lp_dual_pass)
FAKE_PASS(dual_fix_cols)
FAKE_PASS(square_free_system)
FAKE_PASS(lp_aggregate)
FAKE_PASS(derived_bounds)
FAKE_PASS(bound_tightening_pass)
#undef FAKE_PASS

int fake_redundant_rows_tiny(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(record(c->mode ? "tiny_drop" : "tiny", c->pm), o);
}

int fake_parallel_objects(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(record(c->mode == 1 ? "parallel_rows" : "parallel_cols", c->pm), o);
}

int fake_two_row_pass(const PresolvePassCall *c, PresolvePassOutcome *o) {
    return presolve_pass_report(record("two_rows", c->pm), o);
}

// The quick reduction round: a model change that adds rows past the size of
// the scratch arrays, then a read and a tightening of the bound copies it
// was handed.
int fake_growing_round(const PresolvePassCall *c, PresolvePassOutcome *o) {
    PresolveModel *pm = c->pm;
    int rc = record("reduction_round", pm);
    if (rc == 0 && c->lower != nullptr && c->upper != nullptr) {
        rc = presolve_reserve_rows(c->env, pm, pm->scratch.dim_capacity + 1);
        for (int32_t j = 0; rc == 0 && j < pm->num_cols; j++) {
            g_run->copies.push_back(c->lower[j]);
            g_run->copies.push_back(c->upper[j]);
            c->upper[j] = 0.5 * (c->lower[j] + c->upper[j]);
        }
    }
    return presolve_pass_report(rc, o);
}

PresolvePassTable fake_passes() {
    PresolvePassTable p{};
    p.services.load = fake_load;
    p.services.build = fake_build;
    put_pass(&p, PRESOLVE_PASS_EMPTY_FREE_ROWS, fake_drop_empty_free_rows);
    put_pass(&p, PRESOLVE_PASS_SMALL_RANGE_COLS, fake_fix_small_range_cols);
    put_pass(&p, PRESOLVE_PASS_DOMINATED_SINGLETONS, fake_row_singleton_cols);
    put_pass(&p, PRESOLVE_PASS_REDUNDANT_ROWS, fake_redundant_rows);
    put_pass(&p, PRESOLVE_PASS_TINY_ENTRIES, fake_redundant_rows_tiny);
    put_pass(&p, PRESOLVE_PASS_LP_COLS, fake_col_pass);
    put_pass(&p, PRESOLVE_PASS_SINGLETON_ROWS, fake_singleton_rows);
    put_pass(&p, PRESOLVE_PASS_FORCING_ROWS, fake_forcing_rows);
    put_pass(&p, PRESOLVE_PASS_EMPTY_COLS, fake_empty_cols);
    put_pass(&p, PRESOLVE_PASS_DUAL_BOUNDS, fake_col_bound_pass);
    put_pass(&p, PRESOLVE_PASS_IMPLIED_DUAL, fake_lp_dual_pass);
    put_pass(&p, PRESOLVE_PASS_LP_ROWS_TO_EQUALITIES, fake_dual_fix_cols);
    put_pass(&p, PRESOLVE_PASS_SQUARE_FREE_SYSTEM, fake_square_free_system);
    put_pass(&p, PRESOLVE_PASS_LP_AGGREGATE, fake_lp_aggregate);
    put_pass(&p, PRESOLVE_PASS_DERIVED_BOUNDS, fake_derived_bounds);
    put_pass(&p, PRESOLVE_PASS_BOUND_PROPAGATION, fake_bound_tightening_pass);
    put_pass(&p, PRESOLVE_PASS_PARALLEL_OBJECTS, fake_parallel_objects);
    put_pass(&p, PRESOLVE_PASS_LP_TWO_ROWS, fake_two_row_pass);
    return p;
}

// A small LP: min x0 + x1 + x2 over 0 <= x <= 10 with x0 + x1 >= 1 and
// x1 + x2 <= 8 (or, for the free case, min -x0 with x0 unbounded above).
class LpLoopTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        g_run = &run;
        passes = fake_passes();
    }

    void TearDown() override {
        g_run = nullptr;
        QuietEnvTest::TearDown();
    }

    void load(bool bounded_objective = true, bool with_rows = true) {
        const double obj[3] = {bounded_objective ? 1.0 : -1.0, 1.0, 1.0};
        const double ub[3] = {bounded_objective ? 10.0 : 1e100, 10.0, 10.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "lp", 3, obj, nullptr, ub, nullptr, nullptr), 0);
        if (with_rows) {
            const int c1[2] = {0, 1}, c2[2] = {1, 2};
            const double v[2] = {1.0, 1.0};
            ASSERT_EQ(KSMaddconstr(model, 2, c1, v, '>', 1.0, nullptr), 0);
            ASSERT_EQ(KSMaddconstr(model, 2, c2, v, '<', 8.0, nullptr), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        menv = model->env;
        work_counter_init(&counter, 1);
    }

    int presolve(int *status) { return presolve_lp_with(model, &counter, status, 0, &passes); }

    FakeRun run;
    PresolvePassTable passes{};
    Env *menv = nullptr;
    WorkCounter counter{};
};

TEST_F(LpLoopTest, PresolveOffBuildsWithoutPassesAndLeavesTheParameters) {
    load();
    menv->pv.Presolve = 0;
    int status = -1;
    ASSERT_EQ(presolve(&status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run.calls, std::vector<std::string>{"load"});
    EXPECT_EQ(run.builds, 1);
    EXPECT_EQ(run.built_pass_count, 0);
    // The loop's own settings for the call are not written to the
    // environment.
    EXPECT_EQ(menv->pv.DualReductions, 1);
    EXPECT_EQ(menv->pv.AggFill, -1);
    ASSERT_NE(model->presolve_link.log, nullptr);
    EXPECT_EQ(model->presolve_link.log->status, 0);
}

TEST_F(LpLoopTest, RoundsEndWhenNothingChanges) {
    load();
    int status = -1;
    ASSERT_EQ(presolve(&status), 0);
    EXPECT_EQ(status, 0);
    // One inner round, one outer round, then the final sequence and the
    // build.
    EXPECT_EQ(run.count("col_pass"), 1);
    EXPECT_EQ(run.count("col_bound_pass"), 1);
    EXPECT_EQ(run.count("bound_tightening_pass"), 1);
    EXPECT_EQ(run.builds, 1);
    EXPECT_EQ(menv->pv.AggFill, -1);
}

TEST_F(LpLoopTest, ProgressKeepsTheRoundsGoingUpToPrePasses) {
    load();
    menv->pv.PrePasses = 3;
    // Every outer round's row pass removes a row: enough progress for the
    // next outer round.
    run.act = [](const std::string &name, PresolveModel *pm) {
        if (name == "col_bound_pass") pm->counts.rows_removed++;
    };
    int status = -1;
    ASSERT_EQ(presolve(&status), 0);
    EXPECT_EQ(run.count("col_bound_pass"), 3);
}

TEST_F(LpLoopTest, PrePassesZeroRunsTheOpeningAndTheFinalSequence) {
    load();
    menv->pv.PrePasses = 0;
    int status = -1;
    ASSERT_EQ(presolve(&status), 0);
    EXPECT_EQ(run.count("col_pass"), 0);
    EXPECT_EQ(run.count("drop_empty_free_rows"), 1);
    EXPECT_EQ(run.count("tiny_drop"), 1);
    EXPECT_EQ(run.builds, 1);
}

TEST_F(LpLoopTest, ThePassLimitGoesStraightToTheBuild) {
    load();
    menv->pv.KEST_PAR_PRELIMIT = 1;
    int status = -1;
    ASSERT_EQ(presolve(&status), 0);
    EXPECT_EQ(run.calls, (std::vector<std::string>{"load", "drop_empty_free_rows"}));
    EXPECT_EQ(run.built_pass_count, 1);
}

TEST_F(LpLoopTest, ASpentBudgetEndsTheRoundsButNotTheFinalSequence) {
    load();  // PrePasses -1: up to 100 outer rounds
    run.act = [this](const std::string &name, PresolveModel *pm) {
        if (name != "col_bound_pass") return;
        pm->counts.rows_removed++;       // progress that would go on
        counter.work += 1e15;     // far beyond the budget
    };
    int status = -1;
    ASSERT_EQ(presolve(&status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run.count("col_bound_pass"), 1);
    EXPECT_EQ(run.count("bound_tightening_pass"), 1);
    EXPECT_EQ(run.builds, 1);
}

TEST_F(LpLoopTest, DualReductionsOffSkipsTheDualPasses) {
    load();
    menv->pv.DualReductions = 0;
    int status = -1;
    ASSERT_EQ(presolve(&status), 0);
    EXPECT_EQ(run.count("empty_cols"), 0);
    EXPECT_EQ(run.count("dual_fix_cols"), 0);
    EXPECT_EQ(run.count("parallel_rows"), 0);
    EXPECT_EQ(run.count("parallel_cols"), 1);
}

TEST_F(LpLoopTest, StatusesOfThePassesAreTranslated) {
    struct StatusCase {
        const char *name;
        bool bounded_objective;
        bool with_rows;
        int dual_reductions;
        int code;
        int expected;
    };
    const std::vector<StatusCase> cases = {
        {"infeasible, bounded objective", true, true, 1, KSM_INFEASIBLE, KSM_INFEASIBLE},
        {"infeasible under dual reductions, unbounded objective", false, true, 1,
         KSM_INFEASIBLE, KSM_INF_OR_UNBD},
        {"infeasible without dual reductions", false, true, 0, KSM_INFEASIBLE, KSM_INFEASIBLE},
        {"infeasible or unbounded, bounded objective", true, true, 1, KSM_INF_OR_UNBD,
         KSM_INFEASIBLE},
        {"infeasible or unbounded, unbounded objective", false, true, 1, KSM_INF_OR_UNBD,
         KSM_INF_OR_UNBD},
        {"unbounded, no constraints", false, false, 1, KSM_UNBOUNDED, KSM_UNBOUNDED},
        {"unbounded with rows, bounded objective", true, true, 1, KSM_UNBOUNDED,
         KSM_INFEASIBLE},
        {"unbounded with rows, unbounded objective", false, true, 1, KSM_UNBOUNDED,
         KSM_INF_OR_UNBD},
        {"a limit passes unchanged", true, true, 1, KSM_TIME_LIMIT, KSM_TIME_LIMIT},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.name);
        KSMfreemodel(model);
        model = nullptr;
        run = FakeRun{};
        load(c.bounded_objective, c.with_rows);
        menv->pv.DualReductions = c.dual_reductions;
        // The first pass of the opening proves it.
        run.codes["drop_empty_free_rows"] = c.code;
        int status = -1;
        ASSERT_EQ(presolve(&status), 0);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(run.builds, 0);
        EXPECT_EQ(model->presolve_link.presolved, nullptr);
    }
}

TEST_F(LpLoopTest, AnErrorOfAPassIsReturned) {
    load();
    run.codes["col_pass"] = KSM_ERROR_OUT_OF_MEMORY;
    int status = -1;
    EXPECT_EQ(presolve(&status), KSM_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run.builds, 0);
}

TEST_F(LpLoopTest, AnErrorOfAPassWhoseOutcomeIsUnusedIsReturned) {
    load();
    run.codes["dual_fix_cols"] = KSM_INFEASIBLE;  // an outcome: dropped
    int status = -1;
    ASSERT_EQ(presolve(&status), 0);
    EXPECT_EQ(status, 0);
    run = FakeRun{};
    run.codes["dual_fix_cols"] = KSM_ERROR_OUT_OF_MEMORY;  // an error: not dropped
    EXPECT_EQ(presolve(&status), KSM_ERROR_OUT_OF_MEMORY);
}

int terminate_at_presolve(KSMmodel *, void *, int where, void *usrdata) {
    if (where == CB_WHERE_PRESOLVE) KSMterminate(static_cast<KSMmodel *>(usrdata));
    return 0;
}

TEST_F(LpLoopTest, TerminateFromThePresolveCallbackInterrupts) {
    load();
    ASSERT_EQ(KSMsetcallbackfuncenv(menv, terminate_at_presolve, model), 0);
    int status = -1;
    ASSERT_EQ(presolve(&status), 0);
    EXPECT_EQ(status, KSM_INTERRUPTED);
    EXPECT_EQ(run.builds, 0);
    EXPECT_EQ(run.count("col_pass"), 0);
    EXPECT_EQ(menv->callbacks.callback_context->presolve_progress, nullptr);
}

int fake_load_tracked(Model *model, MipSearch *search, int mip, WorkCounter *counter,
                      PresolveModel **out) {
    const int rc = fake_load(model, search, mip, counter, out);
    return rc != 0 ? rc : presolve_worklist_create(model->env, *out);
}

// The change tracker's slots of this build's table: the inner rounds read
// set 2 and the outer passes set 1, each reset when its part of the round
// starts; a row an inner pass marks is pending for the passes after it in
// that round, and the final sequence runs in set 0.
TEST_F(LpLoopTest, RoundsReadTheirOwnPendingSets) {
    load();
    const PresolveServices *real = &presolve_pass_table()->services;
    ASSERT_NE(real->worklist_select_set, nullptr);
    ASSERT_NE(real->worklist_get_set, nullptr);
    ASSERT_NE(real->reset_pending, nullptr);
    ASSERT_NE(real->take_pending_rows, nullptr);
    ASSERT_NE(real->pending_cols, nullptr);
    passes.services.load = fake_load_tracked;
    passes.services.worklist_select_set = real->worklist_select_set;
    passes.services.worklist_get_set = real->worklist_get_set;
    passes.services.reset_pending = real->reset_pending;
    passes.services.take_pending_rows = real->take_pending_rows;
    passes.services.pending_cols = real->pending_cols;
    std::map<std::string, std::vector<int>> sets;
    std::map<std::string, std::vector<int>> pending;
    int rows = -1;
    run.act = [&](const std::string &name, PresolveModel *pm) {
        PresolveWorklist *wl = pm->worklist;
        rows = pm->num_rows;
        sets[name].push_back(presolve_worklist_current_set(wl));
        int32_t n = 0;
        int32_t *rows = nullptr;
        presolve_pending_rows(wl, &n, &rows);
        pending[name].push_back(n);
        if (name == "col_pass") presolve_mark_row(wl, 1);
    };
    int status = -1;
    ASSERT_EQ(presolve(&status), 0);
    // The first round of each set sees every row; a row marked during a
    // round waits for the set's next reset.
    EXPECT_EQ(sets["col_pass"], std::vector<int>{2});
    EXPECT_EQ(pending["col_pass"], std::vector<int>{rows});
    ASSERT_FALSE(pending["singleton_rows"].empty());
    EXPECT_EQ(pending["singleton_rows"].front(), rows);
    EXPECT_EQ(sets["col_bound_pass"], std::vector<int>{1});
    EXPECT_EQ(pending["col_bound_pass"], std::vector<int>{rows});
    EXPECT_EQ(sets["bound_tightening_pass"], std::vector<int>{0});
}

TEST_F(LpLoopTest, PrintsWhatWasRemoved) {
    HeldClock clock;  // no progress line falls due
    load();
    std::string log;
    capture_model_log(model, &log);
    run.act = [](const std::string &name, PresolveModel *pm) {
        if (name != "col_pass") return;
        pm->counts.rows_removed = 2;
        pm->counts.cols_removed = 3;
    };
    int status = -1;
    ASSERT_EQ(presolve(&status), 0);
    EXPECT_NE(log.find("Presolve removed 2 rows and 3 columns\n"), std::string::npos) << log;

    // Quiet presolve prints nothing; nor does a presolve that removed
    // nothing.
    for (const bool quiet : {true, false}) {
        log.clear();
        run = FakeRun{};
        menv->context.presolve_quiet = quiet ? 1 : 0;
        if (quiet)
            run.act = [](const std::string &name, PresolveModel *pm) {
                if (name == "col_pass") pm->counts.cols_removed = 3;
            };
        ASSERT_EQ(presolve(&status), 0);
        EXPECT_EQ(log.find("removed"), std::string::npos) << log;
    }
}

TEST_F(LpLoopTest, ArgumentsTheCallerMayLeaveOut) {
    load();
    // Without a counter of the caller's the call counts on one of its own.
    int status = -1;
    ASSERT_EQ(presolve_lp_with(model, nullptr, &status, 0, &passes), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run.builds, 1);
    ASSERT_EQ(presolve_lp_with(model, &counter, nullptr, 0, &passes), 0);
    EXPECT_EQ(presolve_lp_with(nullptr, &counter, &status, 0, &passes), KSM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(status, 0);
}

TEST_F(LpLoopTest, TheRoundsBoundCopiesOutliveAModelThatGrows) {
    load();
    put_pass(&passes, PRESOLVE_PASS_REDUCTION_ROUND, fake_growing_round);
    // A quadratic constraint from the first pass on, so that the opening
    // runs the round with its bound copies.
    run.act = [](const std::string &name, PresolveModel *pm) {
        if (name == "drop_empty_free_rows" && pm->qc.count == 0) {
            ASSERT_EQ(presolve_reserve_qconstrs(pm->model->env, pm, 1), 0);
        }
    };
    int status = -1;
    ASSERT_EQ(presolve(&status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_GE(run.count("reduction_round"), 1);
    // The copies hold the model's bounds after the growth, and the
    // round's own writes land in them without harm.
    EXPECT_EQ(run.copies, (std::vector<double>{0.0, 10.0, 0.0, 10.0, 0.0, 10.0}));
    EXPECT_EQ(run.builds, 1);
}

TEST_F(LpLoopTest, WithoutLoaderOrBuildNothingIsHandedOver) {
    load();
    passes.services.load = nullptr;
    int status = -1;
    ASSERT_EQ(presolve(&status), 0);
    EXPECT_EQ(status, PRESOLVE_OUTCOME_NOT_RUN);
    EXPECT_TRUE(run.calls.empty());

    passes = fake_passes();
    passes.services.build = nullptr;
    ASSERT_EQ(presolve(&status), 0);
    EXPECT_EQ(status, PRESOLVE_OUTCOME_NOT_RUN);
    EXPECT_GT(run.count("col_pass"), 0);
    EXPECT_EQ(model->presolve_link.log, nullptr);
    EXPECT_EQ(model->presolve_link.presolved, nullptr);
}

}  // namespace
