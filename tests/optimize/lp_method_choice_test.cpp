// The method classifier: the statistics of value arrays, the storing of
// statistics by name, the walk of the two trees and the verdict, the gate
// of the classification, and the statistics of real models (also after a
// solve has left the model data scaled).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "optimize/lp_method_choice.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/solver_entries.h"
#include "runtime/env.h"
#include "runtime/method_values.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

class LpMethodChoiceTest : public QuietEnvTest {
public:
};

struct ValueStatsCase {
    const char *what;
    std::vector<double> values;
    double relmax;
    double relsame;
    double relgunk;
};

TEST_F(LpMethodChoiceTest, ValueStatistics) {
    const ValueStatsCase cases[] = {
        {"empty array", {}, 0.0, 0.0, 0.0},
        {"all zero", {0.0, 0.0, 0.0}, 0.0, 0.0, 0.0},
        // 1.0 and 1.0 + 1e-10 are the same at 1e-8 but not at 1e-12.
        {"near repeat", {1.0, 1.0 + 1e-10}, 2.0 * (1.0 + 1e-10) / (2.0 + 1e-10), 0.0, 0.5},
        // Zeros count for relsame (over all entries) but not for relgunk.
        {"exact repeat with a zero", {0.0, 2.0, 2.0, 4.0}, 4.0 * 3.0 / 8.0, 0.25, 0.0},
        {"signs ignored", {-3.0, 3.0, 1.0}, 3.0 * 3.0 / 7.0, 1.0 / 3.0, 0.0},
        // A cluster is anchored at its first value: 1 + 1.5e-8 repeats 1,
        // 1 + 3e-8 lies beyond 1's tolerance and opens a cluster of its own.
        {"anchored clusters", {1.0 + 3e-8, 1.0, 1.0 + 1.5e-8}, 3.0 * (1.0 + 3e-8) / (3.0 + 4.5e-8),
         0.0, 1.0 / 3.0},
        // Anchored at 1.0: 1.0 + 5e-13 repeats at both tolerances.
        {"tight repeat", {1.0, 1.0 + 5e-13, 7.0}, 7.0 * 3.0 / (9.0 + 5e-13), 1.0 / 3.0, 0.0},
    };
    for (const ValueStatsCase &c : cases) {
        double relmax = -1.0, relsame = -1.0, relgunk = -1.0;
        ASSERT_EQ(lp_value_stats(env, c.values.data(), int64_t(c.values.size()), &relmax, &relsame,
                                 &relgunk),
                  0)
            << c.what;
        EXPECT_NEAR(relmax, c.relmax, 1e-12) << c.what;
        EXPECT_NEAR(relsame, c.relsame, 1e-12) << c.what;
        EXPECT_NEAR(relgunk, c.relgunk, 1e-12) << c.what;
    }
    // The optional outputs may be left out.
    const double v[] = {1.0, 4.0};
    double relmax = 0.0;
    ASSERT_EQ(lp_value_stats(env, v, 2, &relmax, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(relmax, 8.0 / 5.0);
}

TEST_F(LpMethodChoiceTest, StatisticsAreStoredByName) {
    const char *const names[LP_STAT_COUNT] = {
        "density",    "nz_per_cols", "nz_per_rows", "rel_equality", "rel_dense8",  "ub_relinf",
        "obj_relmax", "obj_relsame", "rhs_relmax",  "rhs_relsame",  "coef_relmax", "coef_relgunk",
    };
    double stats[LP_STAT_COUNT] = {};
    for (int i = 0; i < LP_STAT_COUNT; i++) lp_stat_store(stats, names[i], 10.0 + i);
    for (int i = 0; i < LP_STAT_COUNT; i++) EXPECT_EQ(stats[i], 10.0 + i) << names[i];
    // Unknown names store nothing.
    lp_stat_store(stats, "rhs_relmin", -1.0);
    lp_stat_store(stats, "", -1.0);
    for (int i = 0; i < LP_STAT_COUNT; i++) EXPECT_EQ(stats[i], 10.0 + i);
}

// A large sparse model with mostly equality rows, distinct objective and
// right-hand-side values and near-repeated coefficients.
std::vector<double> barrier_like_stats() {
    std::vector<double> s(LP_STAT_COUNT, 0.0);
    s[LP_STAT_DENSITY] = 1e-4;
    s[LP_STAT_NZ_PER_COLS] = 4.0;
    s[LP_STAT_NZ_PER_ROWS] = 5.0;
    s[LP_STAT_REL_EQUALITY] = 0.9;
    s[LP_STAT_OBJ_RELMAX] = 10.0;
    s[LP_STAT_OBJ_RELSAME] = 0.01;
    s[LP_STAT_RHS_RELSAME] = 0.1;
    s[LP_STAT_COEF_RELMAX] = 20.0;
    s[LP_STAT_COEF_RELGUNK] = 1e-3;
    return s;
}

// A large sparse model of equality rows with near-repeated coefficients is
// left to the barrier alone; a network-like one (coefficients of one
// magnitude, no near repeats) to the concurrent solve.
TEST_F(LpMethodChoiceTest, ClassifierTellsBarrierLikeFromNetworkLikeModels) {
    std::vector<double> s = barrier_like_stats();
    EXPECT_EQ(lp_classifier_eval(s.data()), 0.0);
    s[LP_STAT_COEF_RELGUNK] = 0.0;
    s[LP_STAT_COEF_RELMAX] = 1.0;
    EXPECT_EQ(lp_classifier_eval(s.data()), 1.0);
}

// Loads a sparse LP with m rows and columns: column j has nonzeros in rows
// j and (j + 1) % m and (j * 7 + 3) % m; rows are '=' except every tenth,
// with right-hand sides that the point of all ones satisfies (all
// distinct); objective values all distinct; the two first coefficients of
// every column differ by 1e-10 (near repeats).
void load_sparse_equality_lp(KSMenv *env, KSMmodel **model, int m) {
    const int n = m;
    std::vector<int> beg(n), len(n), ind;
    std::vector<double> val, obj(n), rhs(m, 0.0), ub(n, 100.0);
    std::string sense(m, '=');
    for (int j = 0; j < n; j++) {
        beg[j] = int(ind.size());
        const int rows[3] = {j, (j + 1) % m, (j * 7 + 3) % m};
        const double base = 1.0 + 1e-3 * j;
        const double vals[3] = {base, base + 1e-10, 2.0 + 1e-3 * j};
        int count = 0;
        for (int k = 0; k < 3; k++) {
            bool dup = false;
            for (int q = 0; q < k; q++) dup = dup || rows[q] == rows[k];
            if (dup) continue;
            ind.push_back(rows[k]);
            val.push_back(vals[k]);
            rhs[rows[k]] += vals[k];
            count++;
        }
        len[j] = count;
        obj[j] = 1.0 + j;
    }
    for (int i = 0; i < m; i++) {
        if (i % 10 != 0) continue;
        sense[i] = '<';
        rhs[i] += 1.0;
    }
    ASSERT_EQ(KSMloadmodel(env, model, "sparse", n, m, 1, 0.0, obj.data(), sense.data(),
                           rhs.data(), beg.data(), len.data(), ind.data(), val.data(), nullptr,
                           ub.data(), nullptr, nullptr, nullptr),
              0)
        << KSMgeterrormsg(env);
}

TEST_F(LpMethodChoiceTest, ClassificationRunsOnlyForTheSolutionTarget) {
    load_sparse_equality_lp(env, &model, 4000);
    Env *menv = model->env;
    double stats[LP_STAT_COUNT];
    ASSERT_EQ(lp_statistics_compute(model, stats), 0);
    EXPECT_NEAR(stats[LP_STAT_REL_EQUALITY], 0.9, 1e-12);
    EXPECT_GT(stats[LP_STAT_COEF_RELGUNK], 0.3);
    EXPECT_LT(stats[LP_STAT_DENSITY], 1e-3);
    EXPECT_EQ(stats[LP_STAT_OBJ_RELSAME], 0.0);
    EXPECT_LT(stats[LP_STAT_RHS_RELSAME], 0.5);
    EXPECT_EQ(stats[LP_STAT_UB_RELINF], 0.0);

    struct GateCase {
        int solution_target;
        int ml_selection;
        int barrier_only;
    };
    const GateCase cases[] = {{1, -1, 1}, {1, 1, 1}, {1, 0, 0}, {0, -1, 0}, {-1, -1, 0}};
    for (const GateCase &c : cases) {
        menv->pv.SolutionTarget = c.solution_target;
        menv->pv.KEST_PAR_MLALGSELECTION = c.ml_selection;
        int barrier_only = -1;
        ASSERT_EQ(lp_statistics_classify(model, &barrier_only), 0);
        EXPECT_EQ(barrier_only, c.barrier_only)
            << "SolutionTarget " << c.solution_target << " selection " << c.ml_selection;
    }
}

TEST_F(LpMethodChoiceTest, ModelsWithoutRowsAreNotClassified) {
    const double obj[] = {1.0, 2.0};
    ASSERT_EQ(KSMnewmodel(env, &model, "cols", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
    model->env->pv.SolutionTarget = 1;
    int barrier_only = -1;
    ASSERT_EQ(lp_statistics_classify(model, &barrier_only), 0);
    EXPECT_EQ(barrier_only, 0);
}

// Loads an LP with m '<' rows and m columns that the slack basis solves:
// column j has nonzeros in rows j and (j + 1) % m, costs are positive and
// all values distinct.
void load_sparse_inequality_lp(KSMenv *env, KSMmodel **model, int m) {
    const int n = m;
    std::vector<int> beg(n), len(n, 2), ind;
    std::vector<double> val, obj(n), rhs(m);
    std::string sense(m, '<');
    for (int j = 0; j < n; j++) {
        beg[j] = 2 * j;
        ind.push_back(j);
        ind.push_back((j + 1) % m);
        val.push_back(1.0 + 1e-4 * j);
        val.push_back(1.5 + 1e-4 * j);
        obj[j] = 1.0 + 1e-3 * j;
    }
    for (int i = 0; i < m; i++) rhs[i] = 1.0 + 1e-3 * i;
    ASSERT_EQ(KSMloadmodel(env, model, "slack", n, m, 1, 0.0, obj.data(), sense.data(),
                           rhs.data(), beg.data(), len.data(), ind.data(), val.data(), nullptr,
                           nullptr, nullptr, nullptr, nullptr),
              0)
        << KSMgeterrormsg(env);
}

// The LP driver with a concurrent method: the concurrent solve runs only
// with two threads or more on a model of at least 500 columns, and a
// verdict for the barrier alone takes the barrier (while the build has no
// barrier, the concurrent solve instead).
TEST_F(LpMethodChoiceTest, DriverTakesTheConcurrentSolve) {
    struct DriverCase {
        const char *what;
        int size;
        int threads;
        int method;
        int solution_target;
        bool concurrent;
    };
    // ConcurrentMethod 3: the primal and the dual simplex race.  The
    // automatic method with SolutionTarget 1 becomes the concurrent method
    // with the classifier on.
    const DriverCase cases[] = {
        {"one thread", 5000, 1, 3, -1, false},
        {"fewer than 500 columns", 400, 2, 3, -1, false},
        {"two threads", 600, 2, 3, -1, true},
        {"barrier verdict", 5000, 2, -1, 1, lp_method_has_solver(METHOD_BARRIER) == 0},
    };
    for (const DriverCase &c : cases) {
        KSMfreemodel(model);
        model = nullptr;
        load_sparse_inequality_lp(env, &model, c.size);
        std::string log;
        capture_model_log(model, &log);
        Env *menv = model->env;
        ASSERT_EQ(KSMsetintparam(menv, "Method", c.method), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Threads", c.threads), 0);
        ASSERT_EQ(KSMsetintparam(menv, "ConcurrentMethod", 3), 0);
        ASSERT_EQ(KSMsetintparam(menv, "SolutionTarget", c.solution_target), 0);
        // Presolve alone would solve the model at its lower bounds.
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
        if (c.solution_target == 1) {
            int barrier_only = 0;
            ASSERT_EQ(lp_statistics_classify(model, &barrier_only), 0);
            ASSERT_EQ(barrier_only, 1) << c.what;
        }
        ASSERT_EQ(KSMoptimize(model), 0) << c.what << ": " << KSMgeterrormsg(env);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, 2) << c.what;
        if (status == 2) expect_lp_solution_valid(model, 1e-6, c.what);
        EXPECT_EQ(log.find("Solved with ") != std::string::npos, c.concurrent) << c.what << log;
        menv->callbacks.log_callback = nullptr;
    }
}

struct NetlibVerdict {
    const char *name;
    int barrier_only;
};

// Real models: the shape statistics against the model's own counts, the
// same statistics after a solve (which leaves the model data scaled), and
// a verdict that does not change from one call to the next.
TEST_F(LpMethodChoiceTest, NetlibModels) {
    // Small models, each reaching other leaves: all prefer the concurrent solve.
    const NetlibVerdict cases[] = {{"afiro", 0}, {"scorpion", 0}, {"fit1d", 0}};
    for (const NetlibVerdict &c : cases) {
        const fs::path file = netlib_file(c.name);
        if (const std::string missing = netlib_missing(c.name); !missing.empty())
            GTEST_SKIP() << missing;
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        int n = 0, m = 0, nz = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
        ASSERT_EQ(KSMgetintattr(model, "NumNZs", &nz), 0);
        std::vector<char> sense(m);
        ASSERT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, sense.data()), 0);
        int equalities = 0;
        for (char s : sense) equalities += s == '=';

        double before[LP_STAT_COUNT];
        ASSERT_EQ(lp_statistics_compute(model, before), 0);
        EXPECT_DOUBLE_EQ(before[LP_STAT_DENSITY], double(nz) / (double(m) * n)) << c.name;
        EXPECT_DOUBLE_EQ(before[LP_STAT_NZ_PER_COLS], double(nz) / n) << c.name;
        EXPECT_DOUBLE_EQ(before[LP_STAT_NZ_PER_ROWS], double(nz) / m) << c.name;
        EXPECT_DOUBLE_EQ(before[LP_STAT_REL_EQUALITY], double(equalities) / m) << c.name;
        for (int i = 0; i < LP_STAT_COUNT; i++) EXPECT_GE(before[i], 0.0) << i;

        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        const double optimum = netlib_optimum(c.name);
        double objective = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0) << c.name;
        EXPECT_NEAR(objective, optimum, 1e-6 * std::max(1.0, std::fabs(optimum))) << c.name;
        double after[LP_STAT_COUNT];
        ASSERT_EQ(lp_statistics_compute(model, after), 0);
        for (int i = 0; i < LP_STAT_COUNT; i++)
            EXPECT_NEAR(after[i], before[i], 1e-9 * (1.0 + before[i]))
                << c.name << " statistic " << i;

        model->env->pv.SolutionTarget = 1;
        int first = -1, second = -1;
        ASSERT_EQ(lp_statistics_classify(model, &first), 0);
        ASSERT_EQ(lp_statistics_classify(model, &second), 0);
        EXPECT_EQ(first, c.barrier_only) << c.name;
        EXPECT_EQ(second, first) << c.name;
    }
}

}  // namespace
