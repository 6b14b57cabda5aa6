// Dependent equality rows and free columns: the cases that decide between
// removing, keeping and proving (rows that repeat one another with
// right-hand sides a little or far apart, free columns with equal or
// different costs, numerically empty rows), in both matrix forms; the
// stops that change nothing (the stop test, the Timer, the abandon rule);
// the runs through the public interface; and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "presolve/dependent/dependent_rows.h"
#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/driver/presolve_passes.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/load/presolve_load.h"
#include "presolve/presolve_test_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;
using presolve_test::DenseLp;

constexpr double INF = 1e30;
constexpr double TOL = 1e-6;  // FeasibilityTol at its default

void set_defaults(ParamValues &pv) {
#define KSM_PARAM_INT(name, flags, mn, mx, def, doc) pv.name = def;
#define KSM_PARAM_DBL(name, flags, mn, mx, def, doc) pv.name = def;
#define KSM_PARAM_STR(name, flags, def, doc)
#define KSM_PARAM_END_PUBLIC
#include "runtime/param_defs.inc"
#undef KSM_PARAM_INT
#undef KSM_PARAM_DBL
#undef KSM_PARAM_STR
#undef KSM_PARAM_END_PUBLIC
}

enum Form { ARRAYS, LINKED };

const char *form_name(Form f) { return f == ARRAYS ? "Arrays" : "Linked"; }

// The LP in the form asked for: the array form as the LP loop holds it, or
// the linked form alone (as the main loop holds it).  col_types, when not
// empty, gives the column types.
PresolveModel *load(Env *env, const DenseLp &lp, Form form, const std::string &col_types) {
    PresolveModel *pm = nullptr;
    if (form == ARRAYS) {
        pm = presolve_test::load_dense_lp(env, lp);
    } else {
        const int32_t n = int32_t(lp.lb.size()), m = int32_t(lp.rows.size());
        pm = presolve_test::make_model(env, m, n);
        if (pm == nullptr) return nullptr;
        for (int32_t j = 0; j < n; j++) {
            pm->col_lb[j] = lp.lb[j];
            pm->col_ub[j] = lp.ub[j];
            pm->col_obj[j] = lp.obj.empty() ? 0.0 : lp.obj[j];
        }
        for (int32_t i = 0; i < m; i++) {
            pm->row_sense[i] = lp.sense[i];
            pm->row_rhs[i] = lp.rhs[i];
            for (int32_t j = n - 1; j >= 0; j--) {
                if (lp.rows[i][j] == 0.0) continue;
                EXPECT_EQ(0, presolve_insert_nonzero(env, pm, i, j, lp.rows[i][j], nullptr));
            }
        }
        presolve_compute_row_activity(pm, env, 0, nullptr);
    }
    if (pm != nullptr && !col_types.empty()) {
        EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
        for (size_t j = 0; j < col_types.size(); j++) pm->col_type[j] = col_types[j];
    }
    return pm;
}

// What a case must leave: the result, and per row (per column) whether it
// is gone, as "k" kept, "g" gone, "?" either (two equal lines, one goes).
struct DepCase {
    std::string name;
    int mode;
    DenseLp lp;
    std::string col_types;  // empty: no type array
    int expect_rc_arrays;
    int expect_rc_linked;
    int removed;             // rows removed (mode 1) or columns fixed (mode 2)
    std::string pattern;     // per row (mode 1) or per column (mode 2)
};

DenseLp two_rows(double rhs2) {
    return {{0, 0}, {10, 10}, {}, {{1, 1}, {1, 1}}, {'=', '='}, {1.0, rhs2}};
}

// Free x, y with equal columns (and a bounded z beside them).
DenseLp free_pair(double cx, double cy) {
    return {{-INF, -INF, 0},
            {INF, INF, 1},
            {cx, cy, 0},
            {{1, 1, 1}, {2, 2, -1}},
            {'=', '<'},
            {1.0, 2.0}};
}

// Two regular equality rows and a third whose only entry is a in column
// col, with right-hand side b.
DenseLp tiny_row(double a, int col, double b) {
    std::vector<double> third = {0, 0, 0};
    third[col] = a;
    return {{0, 0, 0}, {10, 10, 10}, {}, {{1, 1, 0}, {1, -1, 0}, third}, {'=', '=', '='},
            {1.0, 0.0, b}};
}

// H x = H 1 with the n x n Hilbert matrix H_ij = 1 / (i + j + 1), its rows
// multiplied by `scale`, over free columns; with `sum_row` a last row, the
// sum of the first two, is a combination of the others.
DenseLp scaled_hilbert(int n, double scale, bool sum_row) {
    DenseLp lp{std::vector<double>(size_t(n), -INF), std::vector<double>(size_t(n), INF),
               std::vector<double>(size_t(n), 1.0), {}, {}, {}};
    for (int i = 0; i < n; i++) {
        std::vector<double> row;
        double rhs = 0.0;
        for (int j = 0; j < n; j++) {
            row.push_back(scale / (i + j + 1));
            rhs += scale / (i + j + 1);
        }
        lp.rows.push_back(row);
        lp.sense.push_back('=');
        lp.rhs.push_back(rhs);
    }
    if (sum_row) {
        std::vector<double> row;
        for (int j = 0; j < n; j++) row.push_back(lp.rows[0][size_t(j)] + lp.rows[1][size_t(j)]);
        lp.rows.push_back(row);
        lp.sense.push_back('=');
        lp.rhs.push_back(lp.rhs[0] + lp.rhs[1]);
    }
    return lp;
}

std::vector<DepCase> dep_cases() {
    return {
        // The Hilbert rows are independent at any scale: each stays.  The
        // remainders of their elimination are small in absolute terms
        // (1e-11 and less once the rows are scaled by 0.01), not in the
        // rows' own.
        {"HilbertEightRowsScaledByOneHundredthStay", 1, scaled_hilbert(8, 0.01, false), "", 0, 0,
         0, "kkkkkkkk"},
        {"HilbertEightRowsScaledByOneThousandthStay", 1, scaled_hilbert(8, 1e-3, false), "", 0,
         0, 0, "kkkkkkkk"},
        {"HilbertNineRowsScaledByOneHundredthStay", 1, scaled_hilbert(9, 0.01, false), "", 0, 0,
         0, "kkkkkkkkk"},
        {"HilbertNineRowsScaledByOneThousandthStay", 1, scaled_hilbert(9, 1e-3, false), "", 0, 0,
         0, "kkkkkkkkk"},
        // A row that is the sum of two others goes at these scales too.
        {"SumOfTwoHilbertRowsScaledByOneHundredthGoes", 1, scaled_hilbert(5, 0.01, true), "", 0,
         0, 1, "??kkk?"},
        {"SumOfTwoHilbertRowsScaledByOneThousandthGoes", 1, scaled_hilbert(5, 1e-3, true), "", 0,
         0, 1, "??kkk?"},
        {"EqualRowsFiveTolApartOneGoes", 1, two_rows(1.0 + 5 * TOL), "", 0, 0, 1, "??"},
        {"EqualRowsTenThousandTolApartInfeasible", 1, two_rows(1.0 + 1e4 * TOL), "",
         KSM_INFEASIBLE, KSM_INFEASIBLE, 0, "kk"},
        {"EqualRowsHundredTolApartBothStay", 1, two_rows(1.0 + 100 * TOL), "", 0, 0, 0, "kk"},
        {"NoEqualityRowsNothing", 1,
         {{0, 0}, {10, 10}, {}, {{1, 1}, {1, 1}}, {'<', '<'}, {1.0, 1.0}}, "", 0, 0, 0, "kk"},
        // 1e-8 is below the small-line tolerance but not numerically zero:
        // the row is dropped with the keep marker and stays, even with a
        // right-hand side that would otherwise prove infeasibility.
        {"OnlyEntryOneEMinus8Stays", 1, tiny_row(1e-8, 0, 1.0), "", 0, 0, 0, "kkk"},
        // 1e-11 is numerically zero: the row's own right-hand side decides.
        {"OnlyEntryOneEMinus11ZeroRhsGoes", 1, tiny_row(1e-11, 0, 0.0), "", 0, 0, 1, "kkg"},
        {"OnlyEntryOneEMinus11MiddleRhsStays", 1, tiny_row(1e-11, 0, 1e-3), "", 0, 0, 0, "kkk"},
        {"OnlyEntryOneEMinus11LargeRhsInfeasible", 1, tiny_row(1e-11, 0, 1.0), "",
         KSM_INFEASIBLE, KSM_INFEASIBLE, 0, "kkk"},
        // A column singleton is pivoted whatever its size: the row stays.
        {"OnlyEntryInItsOwnColumnIsPivoted", 1, tiny_row(1e-8, 2, 0.0), "", 0, 0, 0, "kkk"},
        {"FreeColumnsEqualCostsOneFixed", 2, free_pair(2, 2), "", 0, 0, 1, "??k"},
        {"FreeColumnsDifferentCostsUnbounded", 2, free_pair(2, 3), "", KSM_UNBOUNDED,
         KSM_UNBOUNDED, 0, "kkk"},
        {"NoFreeColumnsNothing", 2,
         {{0, 0, 0}, {INF, 5, 1}, {2, 2, 0}, {{1, 1, 1}, {2, 2, -1}}, {'=', '<'}, {1.0, 2.0}},
         "", 0, 0, 0, "kkk"},
        // An integer column is a candidate only where the types are not
        // looked at (the array form of the LP loop).
        {"FreeIntegerColumnInArraysOnly", 2, free_pair(2, 2), "CIC", 0, 0, -1, ""},
    };
}

class DependentRowsTest : public ::testing::TestWithParam<std::tuple<DepCase, Form>> {
protected:
    void SetUp() override {
        set_defaults(env.get()->pv);
        work_counter_init(&counter, 0);
    }
    void TearDown() override { presolve_model_free(env.get(), &pm); }
    PresolveModel *make(const DenseLp &lp, Form form, const std::string &types = "") {
        presolve_model_free(env.get(), &pm);
        pm = load(env.get(), lp, form, types);
        if (pm != nullptr) {
            pm->work = &counter;
            timer_init_start(&pm->clock.timer, &counter, 0);
        }
        return pm;
    }
    BudgetEnv env;
    WorkCounter counter;
    PresolveModel *pm = nullptr;
};

TEST_P(DependentRowsTest, RemovesKeepsOrProves) {
    const auto &[c, form] = GetParam();
    ASSERT_NE(make(c.lp, form, c.col_types), nullptr);
    const int32_t rows_before = pm->counts.rows_removed, cols_before = pm->counts.cols_removed;
    const std::vector<double> rhs_before(pm->row_rhs, pm->row_rhs + pm->num_rows);
    const int rc = find_dependent_rows(pm, nullptr, env.get(), nullptr, c.mode, pm->work);
    const int expect_rc = form == ARRAYS ? c.expect_rc_arrays : c.expect_rc_linked;
    EXPECT_EQ(expect_rc, rc);
    int removed = c.removed;
    std::string pattern = c.pattern;
    if (removed < 0) {
        // The integer-column case: one column fixed in arrays, none linked.
        removed = form == ARRAYS ? 1 : 0;
        pattern = form == ARRAYS ? "??k" : "kkk";
    }
    if (c.mode == 1) {
        EXPECT_EQ(rows_before + removed, pm->counts.rows_removed);
        EXPECT_EQ(cols_before, pm->counts.cols_removed);
        int gone = 0;
        for (int32_t i = 0; i < pm->num_rows; i++) {
            const bool is_gone = pm->row_len[i] < 0;
            gone += is_gone;
            if (pattern[size_t(i)] == 'k') {
                EXPECT_FALSE(is_gone) << "row " << i;
            }
            if (pattern[size_t(i)] == 'g') {
                EXPECT_TRUE(is_gone) << "row " << i;
            }
            // No right-hand side moves.
            EXPECT_EQ(rhs_before[size_t(i)], pm->row_rhs[i]);
        }
        EXPECT_EQ(removed, gone);
        // The columns of a removed row lost its entries.
        for (int32_t j = 0; j < pm->num_cols; j++) {
            int32_t live = 0;
            for (int32_t i = 0; i < pm->num_rows; i++)
                if (pm->row_len[i] >= 0 && c.lp.rows[size_t(i)][size_t(j)] != 0.0) live++;
            EXPECT_EQ(live, pm->col_len[j]) << "column " << j;
        }
    } else {
        EXPECT_EQ(rows_before, pm->counts.rows_removed);
        EXPECT_EQ(cols_before + removed, pm->counts.cols_removed);
        int gone = 0;
        for (int32_t j = 0; j < pm->num_cols; j++) {
            const bool is_gone = pm->col_len[j] < 0;
            gone += is_gone;
            if (pattern[size_t(j)] == 'k') {
                EXPECT_FALSE(is_gone) << "column " << j;
            }
            if (pattern[size_t(j)] == 'g') {
                EXPECT_TRUE(is_gone) << "column " << j;
            }
        }
        EXPECT_EQ(removed, gone);
        // A fixed column goes at 0: the right-hand sides stay.
        for (int32_t i = 0; i < pm->num_rows; i++) EXPECT_EQ(rhs_before[size_t(i)], pm->row_rhs[i]);
    }
    // Nothing names a culprit.
    EXPECT_EQ(-1, pm->infeas.row);
    EXPECT_EQ(-1, pm->infeas.col);
}

INSTANTIATE_TEST_SUITE_P(Cases, DependentRowsTest,
                         ::testing::Combine(::testing::ValuesIn(dep_cases()),
                                            ::testing::Values(ARRAYS, LINKED)),
                         [](const auto &info) {
                             return std::get<0>(info.param).name + "_" +
                                    form_name(std::get<1>(info.param));
                         });

class DependentRowsStopTest : public ::testing::TestWithParam<Form> {
protected:
    void SetUp() override {
        set_defaults(env.get()->pv);
        work_counter_init(&counter, 0);
    }
    void TearDown() override { presolve_model_free(env.get(), &pm); }
    void make(const DenseLp &lp) {
        presolve_model_free(env.get(), &pm);
        pm = load(env.get(), lp, GetParam(), "");
        ASSERT_NE(pm, nullptr);
        pm->work = &counter;
        timer_init_start(&pm->clock.timer, &counter, 0);
    }
    int32_t rows_gone() const {
        int32_t n = 0;
        for (int32_t i = 0; i < pm->num_rows; i++) n += pm->row_len[i] < 0;
        return n;
    }
    BudgetEnv env;
    WorkCounter counter;
    PresolveModel *pm = nullptr;
};

TEST_P(DependentRowsStopTest, ALimitOfTheStopTestIsReturnedWithNothingRemoved) {
    ASSERT_NO_FATAL_FAILURE(make(two_rows(1.0)));
    counter.work = 1e12;
    env.get()->pv.WorkLimit = 1.0;  // one reported unit: long spent
    EXPECT_EQ(KSM_WORK_LIMIT, find_dependent_rows(pm, nullptr, env.get(), nullptr, 1, pm->work));
    EXPECT_EQ(0, rows_gone());
    EXPECT_EQ(0, pm->counts.rows_removed);
}

TEST_P(DependentRowsStopTest, AnExpiredTimerStopsBeforeAnythingIsFound) {
    ASSERT_NO_FATAL_FAILURE(make(two_rows(1.0)));
    Timer timer;
    timer_init_start(&timer, &counter, 0);
    timer_set_limit(&timer, -1.0);
    EXPECT_EQ(0, find_dependent_rows(pm, nullptr, env.get(), &timer, 1, pm->work));
    EXPECT_EQ(0, rows_gone());
    // A Timer with room lets the search run.
    timer_set_limit(&timer, 1e100);
    EXPECT_EQ(0, find_dependent_rows(pm, nullptr, env.get(), &timer, 1, pm->work));
    EXPECT_EQ(1, rows_gone());
}

TEST_P(DependentRowsStopTest, AnUnproductivePresolveIsAbandonedWhenTheCallerAllowsIt) {
    // A budget that the search's own start overspends tenfold; the stop
    // test's budget check (which counts from clock.work_start) is moved out of
    // the way, so that the rule alone decides.
    const auto tiny_budget = [&] {
        pm->settings.work_budget = 1.0;
        pm->clock.work_start = 1e30;
        pm->counts.ineqs_to_eqs = 1;
    };
    // Not allowed: the search runs.
    ASSERT_NO_FATAL_FAILURE(make(two_rows(1.0)));
    tiny_budget();
    EXPECT_EQ(0, find_dependent_rows(pm, nullptr, env.get(), nullptr, 1, pm->work));
    EXPECT_EQ(1, rows_gone());

    ASSERT_NO_FATAL_FAILURE(make(two_rows(1.0)));
    tiny_budget();
    pm->settings.deprow_flag = 1;
    EXPECT_EQ(PRESOLVE_OUTCOME_STOOD_ASIDE,
              find_dependent_rows(pm, nullptr, env.get(), nullptr, 1, pm->work));
    EXPECT_EQ(0, rows_gone());
    EXPECT_EQ(0, pm->counts.ineqs_to_eqs);
    EXPECT_EQ(0, pm->counts.rows_removed);
    EXPECT_EQ(0, pm->counts.cols_removed);

    // A presolve that has removed something is not abandoned (on two
    // columns, any removal is more than the rule allows).
    ASSERT_NO_FATAL_FAILURE(make(two_rows(1.0)));
    tiny_budget();
    pm->settings.deprow_flag = 1;
    pm->counts.cols_removed = 1;
    EXPECT_EQ(0, find_dependent_rows(pm, nullptr, env.get(), nullptr, 1, pm->work));
    EXPECT_EQ(1, rows_gone());

    // A spent presolve budget stops the search where it is: nothing found
    // yet, nothing removed, no abandon.
    ASSERT_NO_FATAL_FAILURE(make(two_rows(1.0)));
    pm->settings.work_budget = 1.0;
    pm->settings.deprow_flag = 1;
    EXPECT_EQ(0, find_dependent_rows(pm, nullptr, env.get(), nullptr, 1, pm->work));
    EXPECT_EQ(0, rows_gone());
    EXPECT_GT(0, pm->settings.pass_limit);
}

TEST_P(DependentRowsStopTest, AWorkingModelWithoutACounterOfItsOwnTakesTheCallers) {
    ASSERT_NO_FATAL_FAILURE(make(two_rows(1.0)));
    pm->work = nullptr;
    WorkCounter own;
    work_counter_init(&own, 0);
    EXPECT_EQ(0, find_dependent_rows(pm, nullptr, env.get(), nullptr, 1, &own));
    EXPECT_EQ(1, rows_gone());
    EXPECT_GT(own.work, 0.0);
}

TEST_P(DependentRowsStopTest, RefusesBadArguments) {
    ASSERT_NO_FATAL_FAILURE(make(two_rows(1.0)));
    EXPECT_EQ(ERR_INVALID_ARGUMENT, find_dependent_rows(pm, nullptr, env.get(), nullptr, 3, pm->work));
    EXPECT_EQ(ERR_NULL_ARGUMENT, find_dependent_rows(nullptr, nullptr, env.get(), nullptr, 1, nullptr));
    EXPECT_EQ(ERR_NULL_ARGUMENT, find_dependent_rows(pm, nullptr, env.get(), nullptr, 0, pm->work));
    EXPECT_EQ(0, rows_gone());
}

// Each allocation fails in turn: 10001 with nothing changed (in mode 2 a
// column fixed before the failure may stay fixed; there is one to fix
// here, so a failure leaves it as it was), until the search succeeds.
TEST_P(DependentRowsStopTest, AllocationFailuresReturnOutOfMemoryAndChangeNothing) {
    for (int mode = 1; mode <= 2; mode++) {
        const DenseLp lp = mode == 1 ? two_rows(1.0) : free_pair(2, 2);
        int final_rc = -1;
        for (long budget = 0; budget < 200 && final_rc != 0; budget++) {
            env.never_fail();
            ASSERT_NO_FATAL_FAILURE(make(lp));
            env.fail_after(budget);
            const int rc = find_dependent_rows(pm, nullptr, env.get(), nullptr, mode, pm->work);
            env.never_fail();
            ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "mode " << mode << " rc " << rc;
            if (rc == ERR_OUT_OF_MEMORY) {
                EXPECT_EQ(0, pm->counts.rows_removed) << "budget " << budget;
                EXPECT_EQ(0, pm->counts.cols_removed) << "budget " << budget;
                EXPECT_EQ(0, rows_gone());
                for (int32_t j = 0; j < pm->num_cols; j++) EXPECT_GE(pm->col_len[j], 0);
            }
            final_rc = rc;
        }
        EXPECT_EQ(0, final_rc) << "mode " << mode;
        EXPECT_EQ(mode == 1 ? 1 : 0, pm->counts.rows_removed);
        EXPECT_EQ(mode == 2 ? 1 : 0, pm->counts.cols_removed);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DependentRowsStopTest, ::testing::Values(ARRAYS, LINKED),
                         [](const auto &info) { return std::string(form_name(info.param)); });

// ---- on Netlib models -------------------------------------------------------

// The rank of the dense rows, by Gaussian elimination with partial
// pivoting; entries below tol times the largest magnitude count as zero.
int dense_rank(std::vector<std::vector<double>> a, double tol) {
    if (a.empty()) return 0;
    const size_t n = a[0].size();
    double largest = 0.0;
    for (const auto &row : a)
        for (const double v : row) largest = std::max(largest, std::fabs(v));
    const double zero = tol * std::max(largest, 1.0);
    size_t rank = 0;
    for (size_t col = 0; col < n && rank < a.size(); col++) {
        size_t pivot = rank;
        for (size_t i = rank + 1; i < a.size(); i++)
            if (std::fabs(a[i][col]) > std::fabs(a[pivot][col])) pivot = i;
        if (std::fabs(a[pivot][col]) <= zero) continue;
        std::swap(a[pivot], a[rank]);
        for (size_t i = rank + 1; i < a.size(); i++) {
            const double f = a[i][col] / a[rank][col];
            if (f == 0.0) continue;
            for (size_t k = col; k < n; k++) a[i][k] -= f * a[rank][k];
        }
        rank++;
    }
    return int(rank);
}

// Each test loads its Netlib model into the working model (array form).
class DependentRowsNetlibTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        const std::string name = GetParam();
        if (const std::string missing = netlib_missing(name); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        work_counter_init(&counter, 0);
        ASSERT_EQ(0, presolve_model_load(model, nullptr, 0, &counter, &pm));
        ASSERT_NE(nullptr, pm);
        ASSERT_NE(0, pm->arr.mode);
    }
    void TearDown() override {
        presolve_model_free(env, &pm);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    PresolveModel *pm = nullptr;
    WorkCounter counter;
};

// The vectors a search examined, each with its right-hand side or cost
// last, and which of them it kept: the kept ones have the rank of all of
// them, with and without the last entry, and the search took out as many
// as the rank says are dependent.
void expect_dependents_taken_out(const std::string &name,
                                 const std::vector<std::vector<double>> &vectors,
                                 const std::vector<bool> &kept_mask, int taken_out) {
    std::vector<std::vector<double>> kept, kept_lhs, all_lhs;
    for (size_t k = 0; k < vectors.size(); k++) {
        std::vector<double> lhs(vectors[k].begin(), vectors[k].end() - 1);
        all_lhs.push_back(lhs);
        if (!kept_mask[k]) continue;
        kept.push_back(vectors[k]);
        kept_lhs.push_back(lhs);
    }
    EXPECT_EQ(int(vectors.size()) - taken_out, int(kept.size())) << name;
    const int rank = dense_rank(all_lhs, 1e-9);
    EXPECT_EQ(rank, dense_rank(kept_lhs, 1e-9)) << name;
    EXPECT_EQ(rank, dense_rank(kept, 1e-9)) << name;
    EXPECT_EQ(int(vectors.size()) - rank, taken_out) << name;
}

// The rows the search removes are combinations of the equality rows it
// keeps, right-hand sides included: the kept rows have the rank of all of
// them, with and without the right-hand sides; and it removes as many as
// the rank says are dependent (bore3d 2, degen2 2, scorpion 30, shell 1,
// none in the others).
TEST_P(DependentRowsNetlibTest, RemovedRowsAreCombinationsOfTheKeptOnes) {
    const int32_t m = pm->num_rows, n = pm->num_cols;
    // The equality rows with entries, dense, with the right-hand side last.
    std::vector<int32_t> eq;
    std::vector<std::vector<double>> rows;
    for (int32_t i = 0; i < m; i++) {
        if (pm->row_sense[i] != '=' || pm->row_len[i] <= 0) continue;
        std::vector<double> row(size_t(n) + 1, 0.0);
        const PresolveArrSpan s = presolve_arr_row_span(pm, i);
        for (int64_t p = s.begin; p < s.end; p++) {
            const int32_t j = pm->arr.row_col[p];
            if (j >= 0 && pm->col_len[j] >= 0) row[size_t(j)] += pm->arr.row_val[p];
        }
        row[size_t(n)] = pm->row_rhs[i];
        eq.push_back(i);
        rows.push_back(row);
    }
    const int32_t removed_before = pm->counts.rows_removed;
    ASSERT_EQ(0, find_dependent_rows(pm, nullptr, env, nullptr, 1, pm->work));
    const int32_t removed = pm->counts.rows_removed - removed_before;
    std::vector<bool> kept;
    for (const int32_t i : eq) kept.push_back(pm->row_len[i] >= 0);
    expect_dependents_taken_out(GetParam(), rows, kept, removed);
}

INSTANTIATE_TEST_SUITE_P(Netlib, DependentRowsNetlibTest,
                         ::testing::Values("afiro", "adlittle", "blend", "bore3d", "brandy",
                                           "capri", "degen2", "e226", "israel", "kb2",
                                           "recipe", "sc50a", "scorpion", "share2b", "shell",
                                           "ship04s", "stocfor1", "tuff", "wood1p"),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

class DependentColsNetlibTest : public DependentRowsNetlibTest {};

// The free columns the search fixes are combinations of the free columns
// it keeps, costs included (over the live rows), and it fixes as many as
// the rank says are dependent (with equal costs).
TEST_P(DependentColsNetlibTest, FixedColumnsAreCombinationsOfTheKeptOnes) {
    const int32_t m = pm->num_rows, n = pm->num_cols;
    // The candidates as dense vectors over the rows, with the cost last.
    std::vector<int32_t> cand;
    std::vector<std::vector<double>> cols;
    for (int32_t j = 0; j < n; j++) {
        if (!presolve_freecol_candidate(pm, j, true)) continue;
        std::vector<double> col(size_t(m) + 1, 0.0);
        const PresolveArrSpan s = presolve_arr_col_span(pm, j);
        for (int64_t q = s.begin; q < s.end; q++) {
            const int32_t i = pm->arr.col_row[q];
            if (i >= 0 && pm->row_len[i] >= 0) col[size_t(i)] += pm->arr.col_val[q];
        }
        col[size_t(m)] = pm->col_obj[j];
        cand.push_back(j);
        cols.push_back(col);
    }
    ASSERT_GE(cand.size(), 2u) << GetParam() << " has too few free columns for the test";
    const int32_t fixed_before = pm->counts.cols_removed;
    ASSERT_EQ(0, find_dependent_rows(pm, nullptr, env, nullptr, 2, pm->work));
    const int32_t fixed = pm->counts.cols_removed - fixed_before;
    std::vector<bool> kept;
    for (const int32_t j : cand) kept.push_back(pm->col_len[j] >= 0);
    expect_dependents_taken_out(GetParam(), cols, kept, fixed);
}

// The Netlib models with free columns: their free columns are independent,
// and none may be fixed.
INSTANTIATE_TEST_SUITE_P(Netlib, DependentColsNetlibTest,
                         ::testing::Values("pilot4", "stair", "tuff"),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

// ---- through the public interface ------------------------------------------

class DependentRowsApiTest : public QuietEnvTest {
protected:
    // Free x, y, z with zero cost; dense rows.
    void load(const std::vector<std::vector<double>> &rows, const std::vector<double> &rhs,
              std::vector<double> lb = {}, std::vector<double> ub = {}) {
        const int n = int(rows[0].size()), m = int(rows.size());
        if (lb.empty()) lb.assign(size_t(n), -KSM_INFINITY);
        if (ub.empty()) ub.assign(size_t(n), KSM_INFINITY);
        ASSERT_EQ(KSMnewmodel(env, &model, "deprows", n, nullptr, lb.data(), ub.data(), nullptr,
                              nullptr),
                  0);
        for (int i = 0; i < m; i++) {
            std::vector<int> ind;
            std::vector<double> val;
            for (int j = 0; j < n; j++)
                if (rows[size_t(i)][size_t(j)] != 0.0) {
                    ind.push_back(j);
                    val.push_back(rows[size_t(i)][size_t(j)]);
                }
            ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), '=',
                                   rhs[size_t(i)], nullptr),
                      0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        capture_model_log(model, &log);
    }
    // The rows of the log line "Presolve removed %d rows and %d columns",
    // -1 without one.
    int presolve_removed_rows() const {
        const size_t at = log.find("Presolve removed ");
        if (at == std::string::npos) return -1;
        int rows = -1, cols = -1;
        if (std::sscanf(log.c_str() + at, "Presolve removed %d rows and %d columns", &rows,
                        &cols) != 2)
            return -1;
        return rows;
    }
    std::string log;
};

const std::vector<std::vector<double>> kThreeRows = {{1, 1, 0}, {0, 1, 1}, {1, 2, 1}};

TEST_F(DependentRowsApiTest, InconsistentDependentRowIsInfeasible) {
    ASSERT_NO_FATAL_FAILURE(load(kThreeRows, {1, 2, 4}));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PreDepRow", 1), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(KSM_INFEASIBLE, status());
    // Presolve decided: no presolved model was solved.
    EXPECT_EQ(std::string::npos, log.find("Presolved:")) << log;
}

TEST_F(DependentRowsApiTest, ConsistentDependentRowIsRemovedAndTheOptimumFound) {
    ASSERT_NO_FATAL_FAILURE(load(kThreeRows, {1, 2, 3}));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PreDepRow", 1), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSM_OPTIMAL, status());
    EXPECT_GE(presolve_removed_rows(), 1) << log;
    std::vector<double> x(3);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 3, x.data()), 0);
    EXPECT_NEAR(1.0, x[0] + x[1], 1e-6);
    EXPECT_NEAR(2.0, x[1] + x[2], 1e-6);
    EXPECT_NEAR(3.0, x[0] + 2 * x[1] + x[2], 1e-6);
}

TEST_F(DependentRowsApiTest, EqualRowsFarApartAreInfeasibleThroughOptimizeAndThePresolvedModel) {
    const std::vector<std::vector<double>> rows = {{1, 1}, {1, 1}};
    ASSERT_NO_FATAL_FAILURE(load(rows, {1.0, 1.0 + 1e4 * TOL}, {0, 0}, {10, 10}));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PreDepRow", 1), 0);
    KSMmodel *presolved = reinterpret_cast<KSMmodel *>(1);
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(nullptr, presolved);
    EXPECT_NE(std::string::npos, log.find("Model is infeasible")) << log;
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(KSM_INFEASIBLE, status());
}

// The LP loop ends with an abandoned presolve as its own final status:
// nothing is handed over, and the pipeline solves the model as it is.
TEST_F(DependentRowsApiTest, TheLpLoopHandsAnAbandonedPresolveOver) {
    ASSERT_NO_FATAL_FAILURE(load(kThreeRows, {1, 2, 3}));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PreDepRow", 1), 0);
    // Presolve is abandoned only when it has removed next to nothing: the
    // aggregation, which would remove two of the rows first, stays off.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Aggregate", 0), 0);
    PresolvePassTable passes = *presolve_pass_table();
    // Abandons as the search does: the counters of what was removed go.
    passes.passes[PRESOLVE_PASS_DEPENDENT_ROWS].exec = [](const PresolvePassCall *c,
                                                          PresolvePassOutcome *o) {
        PresolveModel *pm = c->pm;
        pm->counts.rows_removed = pm->counts.cols_removed = pm->counts.ineqs_to_eqs = 0;
        return presolve_pass_report(PRESOLVE_OUTCOME_STOOD_ASIDE, o);
    };
    WorkCounter counter;
    work_counter_init(&counter, 0);
    int outcome = 0;
    ASSERT_EQ(0, presolve_lp_with(model, &counter, &outcome, 1, &passes));
    EXPECT_EQ(PRESOLVE_OUTCOME_STOOD_ASIDE, outcome);
    EXPECT_EQ(nullptr, model->presolve_link.presolved);
    EXPECT_EQ(std::string::npos, log.find("Presolve removed")) << log;
    // The pipeline goes on without presolve.
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(KSM_OPTIMAL, status());
}

// The Hilbert equalities with their rows scaled by 0.01 and 0.001 have one
// feasible point, x = 1, and the optimum n: presolve removed a row that
// was not dependent, the presolved model was unbounded, and the simplex
// said 4 (the barrier without crossover 5).  With a row that is the sum of
// two others the model is the same, and presolve removes that row.
TEST_F(DependentRowsApiTest, ScaledHilbertEqualitiesKeepTheirPoint) {
    struct Case {
        int n;
        bool sum_row;
    };
    for (const Case c : {Case{8, false}, Case{9, false}, Case{5, true}}) {
        for (double scale : {0.01, 1e-3}) {
            for (int method : {-1, 0, 1, 2}) {
                SCOPED_TRACE(testing::Message() << "n " << c.n << (c.sum_row ? " with sum row" : "")
                                                << ", scale " << scale << ", Method " << method);
                const DenseLp lp = scaled_hilbert(c.n, scale, c.sum_row);
                KSMfreemodel(model);
                model = nullptr;
                log.clear();
                ASSERT_NO_FATAL_FAILURE(load(lp.rows, lp.rhs));
                std::vector<double> ones(size_t(c.n), 1.0);
                ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, c.n, ones.data()), 0);
                ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", method), 0);
                // The barrier without crossover: its interior answer.
                if (method == 2) {
                    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Crossover", 0), 0);
                }
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
                const int st = status();
                EXPECT_TRUE(st != KSM_INFEASIBLE && st != KSM_INF_OR_UNBD && st != KSM_UNBOUNDED)
                    << st << "\n" << log;
                // The interior answer may end short of the optimum on these
                // ill-conditioned rows, never with a wrong verdict.
                if (method == 2 && st != KSM_OPTIMAL) continue;
                ASSERT_EQ(KSM_OPTIMAL, st) << log;
                const double tol = method == 2 ? 1e-5 : 1e-6;
                EXPECT_NEAR(double(c.n), objval(), tol * c.n) << log;
                std::vector<double> x(size_t(c.n));
                ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, c.n, x.data()), 0);
                for (size_t i = 0; i < lp.rows.size(); i++) {
                    double activity = 0.0;
                    for (int j = 0; j < c.n; j++) activity += lp.rows[i][size_t(j)] * x[size_t(j)];
                    EXPECT_NEAR(lp.rhs[i], activity, 1e-6) << "row " << i;
                }
            }
        }
    }
}

TEST_F(DependentRowsApiTest, PreDepRowTakesMinusOneToOneWithMinusOneTheDefault) {
    int value = 0;
    ASSERT_EQ(KSMgetintparam(env, "PreDepRow", &value), 0);
    EXPECT_EQ(-1, value);
    int lo = 0, hi = 0, def = 0;
    ASSERT_EQ(KSMgetintparaminfo(env, "PreDepRow", &value, &lo, &hi, &def), 0);
    EXPECT_EQ(-1, lo);
    EXPECT_EQ(1, hi);
    EXPECT_EQ(-1, def);
    EXPECT_EQ(ERR_VALUE_OUT_OF_RANGE, KSMsetintparam(env, "PreDepRow", 2));
    EXPECT_STREQ("Unable to set parameter PreDepRow to value 2 (maximum is 1)",
                 KSMgeterrormsg(env));
    EXPECT_EQ(ERR_VALUE_OUT_OF_RANGE, KSMsetintparam(env, "PreDepRow", -2));
    EXPECT_STREQ("Unable to set parameter PreDepRow to value -2 (minimum is -1)",
                 KSMgeterrormsg(env));
    ASSERT_EQ(KSMgetintparam(env, "PreDepRow", &value), 0);
    EXPECT_EQ(-1, value);
}

}  // namespace
