// The background presolve job of a search: when a take finds the job's
// result and when it leaves it, what becomes of a presolved model that is
// clearly smaller or hardly smaller, and, through the public interface,
// runs on eight threads with the job on that repeat and reach the known
// optima, also through a restart after the job prepared its model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/helper_searches.h"
#include "mip/search/mip_search.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "model/model.h"
#include "model/presolve_link.h"
#include "model_search_fixture.h"
#include "runtime/work.h"

namespace {

class BackgroundPresolveTest : public ModelSearchTest {
  protected:
    // A block presolve keeps (tight_block) beside twelve binaries: x0..x5
    // fixed at 1 by their bounds, each with a row x_i + x_{i+6} <= 1 that
    // then fixes its partner at 0.  Presolve leaves the kept block's rows
    // of the nine.
    void build_reducible() {
        std::vector<double> obj, lb, ub;
        std::string types;
        std::vector<TestRow> rows;
        tight_block(&obj, &lb, &ub, &types, &rows);
        const int first = static_cast<int>(obj.size());
        for (int j = 0; j < 12; j++) {
            obj.push_back(-(1.0 + j % 5));
            lb.push_back(j < 6 ? 1.0 : 0.0);
            ub.push_back(1.0);
            types.push_back('B');
        }
        for (int i = 0; i < 6; i++) rows.push_back({{first + i, first + i + 6}, {1, 1}, '<', 1});
        ASSERT_NO_FATAL_FAILURE(build_with_domain(obj, lb, ub, types, rows));
    }

    // General integers in rows where each column meets coefficients of
    // both signs; with dual reductions off nothing for presolve to remove.
    void build_tight() {
        std::vector<double> obj, lb, ub;
        std::string types;
        std::vector<TestRow> rows;
        tight_block(&obj, &lb, &ub, &types, &rows);
        ASSERT_NO_FATAL_FAILURE(build_with_domain(obj, lb, ub, types, rows));
        search()->header.env->pv.DualReductions = 0;
    }

    static void tight_block(std::vector<double> *obj, std::vector<double> *lb,
                            std::vector<double> *ub, std::string *types,
                            std::vector<TestRow> *rows) {
        *obj = {-3, -2, -4, -1, -5, -2};
        *lb = std::vector<double>(6, 0.0);
        *ub = std::vector<double>(6, 9.0);
        *types = "IIIIII";
        *rows = {
            {{0, 1, 2, 3, 4, 5}, {3, 5, 2, 7, 4, 6}, '<', 37},
            {{0, 1, 2, 3, 4, 5}, {4, -3, 6, 2, -5, 3}, '<', 11},
            {{0, 1, 2, 3, 4, 5}, {-2, 6, -3, 5, 3, -4}, '<', 13},
        };
    }

    void build_with_domain(const std::vector<double> &obj, const std::vector<double> &lb,
                           const std::vector<double> &ub, const std::string &types,
                           const std::vector<TestRow> &rows) {
        ASSERT_NO_FATAL_FAILURE(build(obj, lb, ub, types, rows));
        builder_.reset();
        ASSERT_NO_FATAL_FAILURE(make_pooled_search(model, 0.0, nullptr, &builder_));
        WorkCounter w = counter();
        ASSERT_EQ(implication_table_create(search(), &w), 0);
    }

    static WorkCounter counter() {
        WorkCounter w;
        work_counter_init(&w, 0);
        return w;
    }

    MipBackgroundJob *job() { return search()->parts.background_jobs[MIP_PRESOLVE_JOB]; }
    Model *prepared() { return search()->restarts.restart_model; }
};

TEST_F(BackgroundPresolveTest, ATakeBelowTheJobsEndTakesNothingAndLeavesItRunning) {
    ASSERT_NO_FATAL_FAILURE(build_reducible());
    WorkCounter work = counter();
    work.work = 1e9;
    ASSERT_EQ(background_presolve_start(search(), &work), 0);
    ASSERT_NE(job(), nullptr);
    // The job counts from the owner's work: its end lies above the point a
    // take at the same work reads at, however fast its thread ran.
    ASSERT_EQ(background_presolve_take(search(), 0, &work), 0);
    EXPECT_NE(job(), nullptr);
    EXPECT_EQ(prepared(), nullptr);
    // Waiting for its end takes the result over.
    ASSERT_EQ(background_presolve_take(search(), 2, &work), 0);
    EXPECT_EQ(job(), nullptr);
    EXPECT_NE(prepared(), nullptr);
}

TEST_F(BackgroundPresolveTest, ClearlySmallerResultBecomesThePreparedModelOnTheOwnersEnvironment) {
    struct TakeCase {
        const char *name;
        int32_t mode;
        double owner_work;  // the owner's work at the take
        bool prepared;
    };
    // The job starts at work 1e9.
    const TakeCase cases[] = {
        {"mode 0 far past the job's end", 0, 1e300, true},
        {"mode 2 at the starting work", 2, 1e9, true},
        {"mode 1 at the starting work stops it first", 1, 1e9, false},
        {"mode 1 far past the job's end", 1, 1e300, true},
    };
    for (const TakeCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build_reducible());
        WorkCounter work = counter();
        work.work = 1e9;
        ASSERT_EQ(background_presolve_start(search(), &work), 0);
        ASSERT_NE(job(), nullptr);
        work.work = c.owner_work;
        ASSERT_EQ(background_presolve_take(search(), c.mode, &work), 0);
        EXPECT_EQ(job(), nullptr);
        if (!c.prepared) {
            EXPECT_EQ(prepared(), nullptr);
            continue;
        }
        Model *copy = prepared();
        ASSERT_NE(copy, nullptr);
        Model *pre = copy->presolve_link.presolved;
        ASSERT_NE(pre, nullptr);
        // Taken over by the owner: no environment of the job's is left.
        EXPECT_EQ(copy->env, search()->header.env);
        EXPECT_EQ(pre->env, search()->header.env);
        EXPECT_EQ(copy->owns_env, 0);
        EXPECT_LE(pre->data->num_constrs, 0.8 * model->data->num_constrs);
        // The presolve settings of the job stayed on its own environment.
        EXPECT_EQ(search()->header.env->pv.AggFill, -1);
        EXPECT_EQ(search()->header.env->pv.Presolve, -1);
    }
}

// Before the first root solve, a concurrent root LP that would run more
// workers than the search's threads leave beside its jobs takes the
// presolve job's thread: the job is ended there (what it finds past that
// point is dropped).  A simplex root LP, an LP too small to run
// concurrently and a search with threads enough leave the job running.
TEST_F(BackgroundPresolveTest, AConcurrentRootLpShortOfThreadsEndsTheJob) {
    struct Case {
        const char *name;
        int columns;     // of the root LP
        int32_t method;  // its root method
        int32_t threads;
        bool ends;
    };
    const Case cases[] = {
        {"concurrent on three threads", 600, 3, 3, true},
        {"dual simplex on three threads", 600, 1, 3, false},
        {"concurrent on a small LP", 100, 3, 3, false},
        {"concurrent on eight threads", 600, 3, 8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build_reducible());
        KSMmodel *lp = nullptr;
        std::vector<double> obj(c.columns, 1.0);
        ASSERT_EQ(KSMnewmodel(model->env, &lp, "root", c.columns, obj.data(), nullptr, nullptr,
                              nullptr, nullptr),
                  0);
        ASSERT_EQ(KSMupdatemodel(lp), 0);
        search()->header.thread_count = c.threads;
        WorkCounter work = counter();
        work.work = 1e9;
        ASSERT_EQ(background_presolve_start(search(), &work), 0);
        ASSERT_NE(job(), nullptr);
        EXPECT_EQ(background_presolve_yield_threads(search(), lp, c.method, -1, &work), 0);
        EXPECT_EQ(job() == nullptr, c.ends);
        EXPECT_EQ(prepared(), nullptr);
        KSMfreemodel(lp);
        release();
    }
}

TEST_F(BackgroundPresolveTest, AResultHardlySmallerIsDropped) {
    ASSERT_NO_FATAL_FAILURE(build_tight());
    WorkCounter work = counter();
    ASSERT_EQ(background_presolve_start(search(), &work), 0);
    ASSERT_NE(job(), nullptr);
    ASSERT_EQ(background_presolve_take(search(), 2, &work), 0);
    EXPECT_EQ(job(), nullptr);
    EXPECT_EQ(prepared(), nullptr);
}

TEST_F(BackgroundPresolveTest, PresolveSettingsOfTheUsersOwnStartNoJob) {
    struct SettingCase {
        const char *name;
        int presolve;
        int aggfill;
        bool starts;
    };
    const SettingCase cases[] = {
        {"both automatic", -1, -1, true},
        {"presolve set, aggregation automatic", 1, -1, true},
        {"aggregation set, presolve automatic", -1, 5, true},
        {"both set", 1, 5, false},
    };
    for (const SettingCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(build_reducible());
        Env *e = search()->header.env;
        e->pv.Presolve = c.presolve;
        e->pv.AggFill = c.aggfill;
        WorkCounter work = counter();
        ASSERT_EQ(background_presolve_start(search(), &work), 0);
        EXPECT_EQ(job() != nullptr, c.starts);
        // Freeing the search stops a job that was never taken.
        release();
    }
}

// Whole runs on eight threads with the job on.
MipSearch *kept_root_search(KSMmodel *model) {
    Model *pre = model->presolve_link.presolved;
    if (pre != nullptr && pre->mip_search != nullptr) return pre->mip_search;
    return model->mip_search;
}

struct RunSettings {
    int parpre = -1;
    int presolve = -1;
    double node_limit = 1e100;
};

void open_model(const std::string &name, const RunSettings &s, KSMenv **env, KSMmodel **model) {
    ASSERT_EQ(KSMemptyenv(env), 0);
    ASSERT_EQ(KSMsetintparam(*env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(*env, "Threads", 8), 0);
    ASSERT_EQ(KSMsetintparam(*env, "Seed", 5), 0);
    ASSERT_EQ(KSMsetintparam(*env, "KEST_PAR_PARPRE", s.parpre), 0);
    ASSERT_EQ(KSMsetintparam(*env, "Presolve", s.presolve), 0);
    ASSERT_EQ(KSMsetdblparam(*env, "NodeLimit", s.node_limit), 0);
    ASSERT_EQ(KSMstartenv(*env), 0);
    const std::string file = (miplib_folder() / (name + ".mps.gz")).string();
    ASSERT_EQ(KSMreadmodel(*env, file.c_str(), model), 0);
}

// The run's figures after checking its answer: the known optimum, X
// feasible and integral in the model as read, the bound below the value.
void expect_optimal_run(KSMmodel *model, double opt, MipRunFigures *f) {
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
    ASSERT_EQ(f->status, KSM_OPTIMAL);
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    EXPECT_NEAR(f->obj_val, opt, tol);
    EXPECT_LE(f->obj_bound, f->obj_val + tol);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
}

void solve_model(const std::string &name, const RunSettings &s, double opt, MipRunFigures *f) {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_model(name, s, &env, &model));
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    expect_optimal_run(model, opt, f);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

class BackgroundPresolveRuns : public ::testing::TestWithParam<const char *> {};

TEST_P(BackgroundPresolveRuns, EachJobSettingRepeatsAndReachesTheOptimum) {
    const std::string name = GetParam();
    const double opt = miplib_optimum(miplib_folder(), name);
    if (std::isnan(opt)) GTEST_SKIP() << "no optimum for " << name;
    MipRunFigures without;
    ASSERT_NO_FATAL_FAILURE(solve_model(name, RunSettings{}, opt, &without));
    for (const int parpre : {1, 2, 3}) {
        SCOPED_TRACE("KEST_PAR_PARPRE " + std::to_string(parpre));
        RunSettings s;
        s.parpre = parpre;
        MipRunFigures first, second;
        ASSERT_NO_FATAL_FAILURE(solve_model(name, s, opt, &first));
        ASSERT_NO_FATAL_FAILURE(solve_model(name, s, opt, &second));
        EXPECT_EQ(first.obj_val, without.obj_val);
        expect_same_run(first, second);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, BackgroundPresolveRuns,
                         ::testing::Values("p0033", "stein27", "misc03", "p0201"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// The search stops at a node limit with the model the job prepared kept
// for a restart; the restart asked for on the next call reaches the
// optimum, the same on every run.
TEST(BackgroundPresolveRestart, ARestartAfterThePreparedModelReachesTheOptimum) {
    const std::string name = "p0201";
    const double opt = miplib_optimum(miplib_folder(), name);
    if (std::isnan(opt)) GTEST_SKIP() << "no optimum for " << name;
    MipRunFigures runs[2];
    for (MipRunFigures &f : runs) {
        RunSettings s;
        s.parpre = 3;
        // The job's aggressive presolve then has the reductions of the
        // model as read to make.
        s.presolve = 0;
        s.node_limit = 2;
        KSMenv *env = nullptr;
        KSMmodel *model = nullptr;
        ASSERT_NO_FATAL_FAILURE(open_model(name, s, &env, &model));
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_NODE_LIMIT) << "the case needs a tree beyond the node limit";
        const MipSearch *root = kept_root_search(model);
        ASSERT_NE(root, nullptr);
        ASSERT_NE(root->restarts.restart_model, nullptr) << "the case needs a prepared model";
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 1e100), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_TRIGGERRESTART", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        ASSERT_NO_FATAL_FAILURE(expect_optimal_run(model, opt, &f));
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    expect_same_run(runs[0], runs[1]);
}

}  // namespace
