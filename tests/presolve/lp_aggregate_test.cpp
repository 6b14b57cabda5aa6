// The aggregation step of the LP presolve loop on small models held in the
// array form as the loop holds them: what the aggregator takes away (a
// free column through an equality, a doubleton equality, a homogeneous
// chain), the model back in a consistent array form with the activities of
// the changed rows current, the AggFill the aggregator sees, a model kept
// in the linked form, bad arguments and an allocation-failure sweep; and
// every Netlib model presolved with the step on, solved and mapped back
// with duals and basis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "presolve/lp/lp_aggregate.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/postsolve/uncrush_lp.h"
#include "simplex/lp_solution.h"
#include "test_env.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve_test_env.h"
#include "runtime/errors.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

struct Entry {
    int32_t row, col;
    double value;
};

struct SmallLp {
    std::vector<double> lb, ub, obj;
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<Entry> entries;
};

void set_param_defaults(Env *env) {
#define KSM_PARAM_INT(name, flags, mn, mx, def, doc) env->pv.name = def;
#define KSM_PARAM_DBL(name, flags, mn, mx, def, doc) env->pv.name = def;
#define KSM_PARAM_STR(name, flags, def, doc)
#define KSM_PARAM_END_PUBLIC
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
}

class AggEnv : public BudgetEnv {
public:
    AggEnv() { set_param_defaults(get()); }
};

// The model in array form with its activities and worklist, as the LP
// presolve loop holds it; nullptr when an allocation failed.
PresolveModel *build_lp(Env *env, const SmallLp &m, bool arrays = true) {
    PresolveModel *pm = nullptr;
    if (presolve_model_create(env, nullptr, &pm) != 0) return nullptr;
    if (presolve_worklist_create(env, pm) != 0 ||
        presolve_reserve_rows(env, pm, int32_t(m.rhs.size())) != 0 ||
        presolve_reserve_cols(env, pm, int32_t(m.lb.size())) != 0) {
        presolve_model_free(env, &pm);
        return nullptr;
    }
    for (size_t j = 0; j < m.lb.size(); j++) {
        pm->col_lb[j] = m.lb[j];
        pm->col_ub[j] = m.ub[j];
        pm->col_obj[j] = m.obj[j];
    }
    for (size_t r = 0; r < m.rhs.size(); r++) {
        pm->row_sense[r] = m.sense[r];
        pm->row_rhs[r] = m.rhs[r];
    }
    for (const Entry &e : m.entries)
        if (presolve_insert_nonzero(env, pm, e.row, e.col, e.value, nullptr) != 0) {
            presolve_model_free(env, &pm);
            return nullptr;
        }
    if (arrays) {
        if (presolve_linked_to_arrays(env, pm) != 0) {
            presolve_model_free(env, &pm);
            return nullptr;
        }
        pm->arr.mode = 1;
        presolve_refresh_row_activity(pm, env, 0, nullptr);
    } else {
        presolve_compute_row_activity(pm, env, 0, nullptr);
    }
    return pm;
}

// The array form agrees with the live counts: every live row and column
// lists exactly its live entries in live rows and columns, and the two
// copies hold the same entries.
void expect_arrays_consistent(const PresolveModel *pm) {
    int64_t by_rows = 0, by_cols = 0;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0) continue;
        int32_t live = 0;
        const PresolveArrSpan span = presolve_arr_row_span(pm, r);
        for (int64_t q = span.begin; q < span.end; q++) {
            const int32_t j = pm->arr.row_col[q];
            if (j < 0 || pm->col_len[j] < 0) continue;
            live++;
        }
        EXPECT_EQ(pm->row_len[r], live) << "row " << r;
        by_rows += live;
    }
    for (int32_t j = 0; j < pm->num_cols; j++) {
        if (pm->col_len[j] < 0) continue;
        int32_t live = 0;
        const PresolveArrSpan span = presolve_arr_col_span(pm, j);
        for (int64_t q = span.begin; q < span.end; q++) {
            const int32_t r = pm->arr.col_row[q];
            if (r < 0 || pm->row_len[r] < 0) continue;
            live++;
        }
        EXPECT_EQ(pm->col_len[j], live) << "column " << j;
        by_cols += live;
    }
    EXPECT_EQ(by_rows, by_cols);
}

// The stored activity data of every live row equal a recomputation.
void expect_activities_current(PresolveModel *pm, Env *env) {
    const int32_t m = pm->num_rows;
    std::vector<int32_t> min_inf(pm->row_min_inf, pm->row_min_inf + m);
    std::vector<int32_t> max_inf(pm->row_max_inf, pm->row_max_inf + m);
    std::vector<double> min_gap(pm->row_min_gap, pm->row_min_gap + m);
    std::vector<double> max_gap(pm->row_max_gap, pm->row_max_gap + m);
    presolve_refresh_row_activity(pm, env, 0, nullptr);
    for (int32_t r = 0; r < m; r++) {
        if (pm->row_len[r] < 0) continue;
        EXPECT_EQ(min_inf[r], pm->row_min_inf[r]) << "row " << r;
        EXPECT_EQ(max_inf[r], pm->row_max_inf[r]) << "row " << r;
        const double tol = 1e-9 * (1.0 + std::fabs(pm->row_rhs[r]));
        if (pm->row_min_inf[r] == 0) {
            EXPECT_NEAR(min_gap[r], pm->row_min_gap[r], tol) << "row " << r;
        }
        if (pm->row_max_inf[r] == 0) {
            EXPECT_NEAR(max_gap[r], pm->row_max_gap[r], tol) << "row " << r;
        }
    }
}

// ---------------------------------------------------------------------
// What the step takes away

struct AggCase {
    std::string name;
    SmallLp lp;
    std::vector<int32_t> removed_cols;  // substituted out (col_len <= -3)
    std::vector<int32_t> removed_rows;  // consumed by a substitution (row_len -3)
    std::vector<int32_t> kept_cols;
    std::vector<int32_t> kept_rows;
};

class LpAggregateCases : public ::testing::TestWithParam<AggCase> {};

TEST_P(LpAggregateCases, AggregatesAndReturnsToTheArrayForm) {
    const AggCase &c = GetParam();
    AggEnv env;
    PresolveModel *pm = build_lp(env.get(), c.lp);
    ASSERT_NE(pm, nullptr);
    const int32_t rows_before = pm->counts.rows_removed, cols_before = pm->counts.cols_removed;
    ASSERT_EQ(0, presolve_lp_aggregate(pm, env.get()));
    EXPECT_EQ(1, pm->arr.mode);
    EXPECT_EQ(1, pm->pass_state.arrays_current);
    for (const int32_t j : c.removed_cols) EXPECT_LE(pm->col_len[j], -3) << "column " << j;
    for (const int32_t r : c.removed_rows) EXPECT_EQ(-3, pm->row_len[r]) << "row " << r;
    for (const int32_t j : c.kept_cols) EXPECT_GE(pm->col_len[j], 0) << "column " << j;
    for (const int32_t r : c.kept_rows) EXPECT_GE(pm->row_len[r], 0) << "row " << r;
    EXPECT_EQ(int32_t(c.removed_cols.size()), pm->counts.cols_removed - cols_before);
    EXPECT_EQ(int32_t(c.removed_rows.size()), pm->counts.rows_removed - rows_before);
    EXPECT_NE(pm->reductions.records, nullptr);
    expect_arrays_consistent(pm);
    expect_activities_current(pm, env.get());
    EXPECT_EQ(-1, env.get()->pv.AggFill);
    presolve_model_free(env.get(), &pm);
}

const std::vector<AggCase> kAggCases = {
    // x free in x + y + z = 4 and x + 2y <= 10, y, z in [0, 5]: x goes
    // out through the equality, which leaves -y + z >= -6 behind.
    {"FreeColumnThroughAnEquality",
     {{-INF, 0, 0},
      {INF, 5, 5},
      {1, 1, 1},
      {'=', '<'},
      {4, 10},
      {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 1, 2}}},
     {0},
     {0},
     {1, 2},
     {1}},
    // The doubleton equality x - 2y = 0 with x in [0, 8] and y in [0, 5]:
    // y, the column of the single entry, goes out as y = x / 2 (its bounds
    // carried over to x).
    {"DoubletonEquality",
     {{0, 0, 0},
      {8, 5, 5},
      {1, 1, 1},
      {'=', '<'},
      {0, 6},
      {{0, 0, 1}, {0, 1, -2}, {1, 0, 1}, {1, 2, 1}}},
     {1},
     {0},
     {0, 2},
     {1}},
    // The homogeneous chain x - 2y = 0, y - 3z = 0 with x, y free and z
    // in a bounded row: both free columns go out, z carries the rest.
    {"HomogeneousChain",
     {{-INF, -INF, 0, 0},
      {INF, INF, 10, 10},
      {1, 1, 1, 1},
      {'=', '=', '<'},
      {0, 0, 5},
      {{0, 0, 1}, {0, 1, -2}, {1, 1, 1}, {1, 2, -3}, {2, 0, 1}, {2, 3, 1}}},
     {0, 1},
     {0, 1},
     {2, 3},
     {2}},
};

INSTANTIATE_TEST_SUITE_P(Cases, LpAggregateCases, ::testing::ValuesIn(kAggCases),
                         [](const auto &info) { return info.param.name; });

// The chain's remaining row holds x = 6z: 6z + w <= 5.
TEST(LpAggregateChain, TheRemainingRowIsExpressedInTheBaseColumn) {
    AggEnv env;
    PresolveModel *pm = build_lp(env.get(), kAggCases[2].lp);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(0, presolve_lp_aggregate(pm, env.get()));
    double z = 0.0, w = 0.0;
    const PresolveArrSpan span = presolve_arr_row_span(pm, 2);
    for (int64_t q = span.begin; q < span.end; q++) {
        if (pm->arr.row_col[q] == 2) z = pm->arr.row_val[q];
        if (pm->arr.row_col[q] == 3) w = pm->arr.row_val[q];
    }
    EXPECT_NEAR(6.0, z, 1e-12);
    EXPECT_NEAR(1.0, w, 1e-12);
    EXPECT_NEAR(5.0, pm->row_rhs[2], 1e-12);
    presolve_model_free(env.get(), &pm);
}

// A model without an equality row loses nothing and keeps its matrix.
TEST(LpAggregateNothing, InequalitiesOnlyStayAsTheyAre) {
    AggEnv env;
    SmallLp lp{{0, 0}, {4, 4}, {1, 1}, {'<', '<'}, {3, 5},
               {{0, 0, 1}, {0, 1, 1}, {1, 0, 2}, {1, 1, 1}}};
    PresolveModel *pm = build_lp(env.get(), lp);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(0, presolve_lp_aggregate(pm, env.get()));
    EXPECT_EQ(0, pm->counts.rows_removed);
    EXPECT_EQ(0, pm->counts.cols_removed);
    EXPECT_EQ(1, pm->arr.mode);
    EXPECT_EQ(4, pm->num_nonzeros);
    expect_arrays_consistent(pm);
    presolve_model_free(env.get(), &pm);
}

// AggFill 0 allows no fill: a free column in an equality of three entries
// whose other rows would receive fill stays; the loop's default allows it.
TEST(LpAggregateFill, TheLoopDefaultStandsForMinusOne) {
    // x free in x + y + z = 4 and in two rows over other columns.
    SmallLp lp{{-INF, 0, 0, 0, 0},
               {INF, 5, 5, 5, 5},
               {1, 1, 1, 1, 1},
               {'=', '<', '<'},
               {4, 10, 10},
               {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}, {1, 3, 1}, {2, 0, 1}, {2, 4, 1}}};
    for (const int fill : {0, -1}) {
        AggEnv env;
        env.get()->pv.AggFill = fill;
        PresolveModel *pm = build_lp(env.get(), lp);
        ASSERT_NE(pm, nullptr);
        ASSERT_EQ(0, presolve_lp_aggregate(pm, env.get()));
        EXPECT_EQ(fill, env.get()->pv.AggFill);
        if (fill == -1) {
            EXPECT_LE(pm->col_len[0], -3);
        }
        expect_arrays_consistent(pm);
        presolve_model_free(env.get(), &pm);
    }
}

// A model whose matrix lives in the linked form only stays there.
TEST(LpAggregateLinked, ALinkedOnlyModelStaysLinked) {
    AggEnv env;
    PresolveModel *pm = build_lp(env.get(), kAggCases[0].lp, false);
    ASSERT_NE(pm, nullptr);
    ASSERT_EQ(0, presolve_lp_aggregate(pm, env.get()));
    EXPECT_EQ(0, pm->arr.mode);
    EXPECT_LE(pm->col_len[0], -3);
    EXPECT_EQ(-3, pm->row_len[0]);
    presolve_test::expect_linked_form_consistent(pm);
    presolve_model_free(env.get(), &pm);
}

TEST(LpAggregateArguments, NullModelEnvOrWorklist) {
    AggEnv env;
    EXPECT_EQ(ERR_NULL_ARGUMENT, presolve_lp_aggregate(nullptr, env.get()));
    PresolveModel *pm = build_lp(env.get(), kAggCases[0].lp);
    ASSERT_NE(pm, nullptr);
    EXPECT_EQ(ERR_NULL_ARGUMENT, presolve_lp_aggregate(pm, nullptr));
    PresolveWorklist *wl = pm->worklist;
    pm->worklist = nullptr;
    EXPECT_EQ(ERR_INVALID_ARGUMENT, presolve_lp_aggregate(pm, env.get()));
    EXPECT_EQ(1, pm->arr.mode);
    pm->worklist = wl;
    presolve_model_free(env.get(), &pm);
}

// Every allocation of the step failing in turn: 10001, AggFill restored
// and nothing leaked (the sweep runs under the sanitizer's leak check).
// A failure inside a substitution leaves the model half changed, as every
// reduction does; presolve ends on the code and frees it.
TEST(LpAggregateAllocation, EveryFailureReportsOutOfMemory) {
    bool completed = false;
    for (long budget = 0; budget < 2000 && !completed; budget++) {
        AggEnv env;
        PresolveModel *pm = build_lp(env.get(), kAggCases[2].lp);
        ASSERT_NE(pm, nullptr);
        env.fail_after(budget);
        const int rc = presolve_lp_aggregate(pm, env.get());
        env.never_fail();
        EXPECT_EQ(-1, env.get()->pv.AggFill);
        if (rc == 0) {
            completed = true;
            EXPECT_EQ(1, pm->arr.mode);
            expect_arrays_consistent(pm);
        } else {
            EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << "budget " << budget;
        }
        presolve_model_free(env.get(), &pm);
    }
    EXPECT_TRUE(completed);
}

// ---------------------------------------------------------------------
// Netlib: the LP presolve with this build's passes and the aggregation
// step on, the presolved model solved, and its solution mapped back
// without a final simplex: the optimum, a feasible point, dual
// feasibility and complementary slackness in the model.

class LpAggregateNetlib : public ::testing::TestWithParam<NetlibCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1)); }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

TEST_P(LpAggregateNetlib, MappedBackSolutionIsOptimalInTheModel) {
    const NetlibCase &c = GetParam();
    if (const std::string missing = netlib_missing(c.name); !missing.empty())
        GTEST_SKIP() << missing;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(c.name).c_str(), &model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // This build's table, whose aggregation step is presolve_lp_aggregate.
    PresolvePassTable passes = *presolve_pass_table();
    WorkCounter counter;
    work_counter_init(&counter, 0);
    int status = -1;
    ASSERT_EQ(presolve_lp_with(model, &counter, &status, 0, &passes), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(0, status);
    Model *pre = model->presolve_link.presolved;
    ASSERT_NE(pre, nullptr);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(pre), "Presolve", 0), 0);
    ASSERT_EQ(KSMoptimize(pre), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSM_OPTIMAL, pre->status);
    ASSERT_EQ(solution_vectors_from_simplex(pre), 0);
    ASSERT_EQ(uncrush_lp_solution(model, 1, &counter), 0);
    ASSERT_EQ(KSM_OPTIMAL, model->status);
    double objective = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objective), 0);
    EXPECT_LE(std::fabs(objective - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
        << objective << " vs " << c.optimum;
    expect_lp_solution_valid(model, 1e-6, c.name);
}

INSTANTIATE_TEST_SUITE_P(Netlib, LpAggregateNetlib, ::testing::ValuesIn(netlib_cases()),
                         [](const auto &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
