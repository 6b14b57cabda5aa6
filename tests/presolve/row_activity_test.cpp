// Row activity bounds against a brute recomputation after random bound
// changes (infinite bounds among them), the rounding of the sums, and the
// row passes of the linked form: empty, free, redundant and singleton rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "netlib_data.h"
#include "param_names.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/presolve_fixture.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// ---- Directed sums ----------------------------------------------------------

TEST(PresolveDirectedSum, ExactSumsStayAndInexactOnesMoveOutwards) {
    EXPECT_EQ(presolve_sum_up(1.0, 2.0), 3.0);
    EXPECT_EQ(presolve_sum_down(1.0, 2.0), 3.0);
    EXPECT_EQ(presolve_sum_up(-4.0, 4.0), 0.0);
    const double tiny = 1e-30;
    // 1 + 1e-30 rounds to 1: upwards it must exceed 1, downwards stay at
    // most 1.
    EXPECT_GT(presolve_sum_up(1.0, tiny), 1.0);
    EXPECT_LE(presolve_sum_down(1.0, tiny), 1.0);
    EXPECT_LT(presolve_sum_down(1.0, -tiny), 1.0);
    EXPECT_GE(presolve_sum_up(1.0, -tiny), 1.0);
    EXPECT_LT(presolve_sum_down(-1.0, -tiny), -1.0);
    EXPECT_GT(presolve_sum_up(-1.0, tiny), -1.0);
    // 0.1 + 0.2 is inexact in binary.
    const long double exact = 0.1L + 0.2L;
    EXPECT_GE((long double)presolve_sum_up(0.1, 0.2), (long double)0.1 + (long double)0.2);
    EXPECT_LE((long double)presolve_sum_down(0.1, 0.2), exact);
}

// ---- Activity data against a brute recomputation -----------------------------

class PresolveActivityFile : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        const fs::path file = netlib_file(GetParam());
        if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(load_model(model, 1, &lm), 0) << KSMgeterrormsg(env);
        pm = lm.pm;
    }
    void TearDown() override {
        presolve_model_free(lm.env, &lm.pm);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    LoadedModel lm;
    PresolveModel *pm = nullptr;
};

// The activity data of one row from scratch: infinite counts, and the
// finite parts summed in long double and rounded to double only at the end
// (an enclosure of the exact sum up to the products).
struct BruteActivity {
    int32_t min_inf = 0, max_inf = 0;
    long double min_sum = 0, max_sum = 0;
    // Magnitudes of the summed terms and their number: the rounding of the
    // double sums is bounded by them.
    long double min_abs = 0, max_abs = 0;
    int32_t terms = 0;
};

BruteActivity brute_activity(const PresolveModel *pm, int32_t r, double inf) {
    BruteActivity a;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
        if (e->column < 0 || e->value == 0.0) continue;
        const double l = pm->col_lb[e->column], u = pm->col_ub[e->column];
        const double hi_bound = e->value > 0 ? u : l, lo_bound = e->value > 0 ? l : u;
        a.terms++;
        if (std::fabs(hi_bound) >= inf) {
            a.max_inf++;
        } else {
            a.max_sum += (long double)e->value * hi_bound;
            a.max_abs += std::fabs((long double)e->value * hi_bound);
        }
        if (std::fabs(lo_bound) >= inf) {
            a.min_inf++;
        } else {
            a.min_sum += (long double)e->value * lo_bound;
            a.min_abs += std::fabs((long double)e->value * lo_bound);
        }
    }
    return a;
}

void expect_activity_encloses(const PresolveModel *pm, double inf) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0) continue;
        const BruteActivity a = brute_activity(pm, r, inf);
        ASSERT_EQ(pm->row_max_inf[r], a.max_inf) << "row " << r;
        ASSERT_EQ(pm->row_min_inf[r], a.min_inf) << "row " << r;
        const long double b = pm->row_rhs[r];
        const long double hi = a.max_sum - b, lo = a.min_sum - b;
        // Directed: the maximum gap is not below the exact one and the
        // minimum gap not above it, up to the rounding of the products (not
        // checked) and the clean-up of relative noise; and both stay within
        // the rounding bound of the sums.
        const long double eps = 0x1p-52L;
        const long double noise = std::fabs(b) * 1e-13L;
        const long double hi_mag = a.max_abs + std::fabs(b), lo_mag = a.min_abs + std::fabs(b);
        const long double hi_slack = 2 * (a.terms + 2) * eps * hi_mag;
        const long double lo_slack = 2 * (a.terms + 2) * eps * lo_mag;
        const long double max_gap = pm->row_max_gap[r], min_gap = pm->row_min_gap[r];
        EXPECT_GE(max_gap, hi - noise - eps * hi_mag) << "row " << r;
        EXPECT_LE(max_gap, hi + hi_slack) << "row " << r;
        EXPECT_LE(min_gap, lo + noise + eps * lo_mag) << "row " << r;
        EXPECT_GE(min_gap, lo - lo_slack) << "row " << r;
    }
}

TEST_P(PresolveActivityFile, ActivityDataMatchABruteRecomputationAfterBoundChanges) {
    const double inf = env->pv.KEST_PAR_INFBOUND;
    presolve_compute_row_activity(pm, env, 0, nullptr);
    expect_activity_encloses(pm, inf);
    std::mt19937_64 rng(20261219);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<int32_t> rows;
    for (int round = 0; round < 20; round++) {
        rows.clear();
        const int32_t changes = std::max(1, pm->num_cols / 10);
        for (int32_t k = 0; k < changes; k++) {
            const int32_t j = int32_t(rng() % uint64_t(pm->num_cols));
            const double pick = unit(rng);
            if (pick < 0.2) pm->col_lb[j] = -inf;
            else if (pick < 0.4) pm->col_ub[j] = inf;
            else if (pick < 0.7) {
                const double l = std::floor(unit(rng) * 200.0 - 100.0) / 8.0;
                pm->col_lb[j] = l;
                pm->col_ub[j] = l + unit(rng) * 1e3;
            } else {
                pm->col_lb[j] = -unit(rng) * 1e-3;
                pm->col_ub[j] = unit(rng) * 1e7;
            }
            for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
                if (e->column >= 0) rows.push_back(e->row);
        }
        // Half the rounds refresh the touched rows only, half all rows.
        if (round % 2 == 0) presolve_compute_row_activity(pm, env, int32_t(rows.size()), rows.data());
        else presolve_compute_row_activity(pm, env, 0, nullptr);
        ASSERT_NO_FATAL_FAILURE(expect_activity_encloses(pm, inf)) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Netlib, PresolveActivityFile,
                         ::testing::Values("afiro", "adlittle", "sc105", "share1b", "bandm",
                                           "scagr7", "ship04s", "finnis"),
                         CaseName());

// ---- Row passes on small models ------------------------------------------------

class PresolveRowPasses : public QuietEnvTest {
protected:
    void make(std::vector<double> lb, std::vector<double> ub, const std::string &vtype) {
        const int n = int(lb.size());
        std::vector<double> obj(size_t(n), 0.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "rows", n, obj.data(), lb.data(), ub.data(),
                              vtype.empty() ? nullptr : vtype.data(), nullptr),
                  0);
    }
    void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, nullptr),
                  0);
    }
    // Loads the model; an LP load (array form) gets its linked lists built
    // from the arrays, as the LP presolve loop builds them.
    void load(int mip_presolve = 1) {
        ASSERT_EQ(KSMupdatemodel(model), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(load_model(model, mip_presolve, &lm), 0) << KSMgeterrormsg(env);
        pm = lm.pm;
        if (pm->arr.mode == 1) {
            ASSERT_EQ(presolve_arrays_to_linked(pm, model->env), 0);
        }
        presolve_compute_row_activity(pm, model->env, 0, nullptr);
    }
    // The working model goes before the model and the environment.
    void TearDown() override {
        presolve_model_free(lm.env, &lm.pm);
        QuietEnvTest::TearDown();
    }
    LoadedModel lm;
    PresolveModel *pm = nullptr;
};

TEST_F(PresolveRowPasses, RowOfInfiniteBoundsCountsEveryEntry) {
    make({-1e30, -1e30, 0}, {1e30, 1e30, 1e30}, "");
    row({0, 1, 2}, {1, -2, 3}, '<', 4);
    load();
    EXPECT_EQ(pm->row_max_inf[0], 3);
    EXPECT_EQ(pm->row_min_inf[0], 2);
    EXPECT_EQ(pm->row_max_gap[0], -4.0);
    EXPECT_EQ(pm->row_min_gap[0], -4.0);
}

// A minimum gap of rounding noise size counts as meeting the right-hand
// side.
TEST_F(PresolveRowPasses, NoiseGapIsCleanedUp) {
    make({0.1, 0.2}, {1, 1}, "");
    row({0, 1}, {1, 1}, '<', 0.3);
    load();
    EXPECT_EQ(pm->row_min_gap[0], 0.0);
    EXPECT_FALSE(presolve_row_redundant(model->env, pm, 0));
}

TEST_F(PresolveRowPasses, EmptyAndFreeRows) {
    struct Case {
        double empty_rhs;
        char sense;
        int status;
    };
    const Case cases[] = {{1e-7, '=', 0}, {1e-5, '=', 3}, {-1e-5, '<', 3}, {5.0, '<', 0}};
    for (const Case c : cases) {
        SCOPED_TRACE(c.empty_rhs);
        presolve_model_free(lm.env, &lm.pm);
        KSMfreemodel(model);
        model = nullptr;
        make({0, 0}, {1, 1}, "");
        row({}, {}, c.sense, c.empty_rhs);
        row({0, 1}, {1, 1}, '<', 1e100);
        row({0, 1}, {1, 1}, '<', 1e25);  // finite: only 1e100 is infinite
        row({0, 1}, {1, 1}, '<', 1);
        load();
        const int status = presolve_drop_empty_free_rows_linked(pm, model->env);
        EXPECT_EQ(status, c.status);
        if (status == 3) {
            EXPECT_EQ(pm->infeas.row, 0);
            continue;
        }
        EXPECT_EQ(pm->row_len[0], -1);
        EXPECT_EQ(pm->row_len[1], -2);
        EXPECT_EQ(pm->row_len[2], 2);
        EXPECT_EQ(pm->row_len[3], 2);
        EXPECT_EQ(pm->col_len[0], 2);
        EXPECT_EQ(pm->counts.rows_removed, 2);
        linked_entries(pm);
    }
}

// Singleton rows become bounds: 2x <= 4 on [0, 10] gives x <= 2; on [0, 1]
// the row is redundant; -3x <= 6 on [-5, 5] gives x >= -2.
TEST_F(PresolveRowPasses, SingletonRowsBecomeBounds) {
    make({0, 0, -5}, {10, 1, 5}, "");
    row({0}, {2}, '<', 4);
    row({1}, {2}, '<', 4);
    row({2}, {-3}, '<', 6);
    row({0, 1, 2}, {1, 1, 1}, '<', 20);
    load(0);
    const int32_t rows[] = {0, 1, 2, 3};
    double removed = 0.0;
    ASSERT_EQ(presolve_singleton_rows_linked(pm, model->env, 4, rows, &removed), 0);
    EXPECT_EQ(pm->col_ub[0], 2.0);
    EXPECT_EQ(pm->col_lb[0], 0.0);
    EXPECT_EQ(pm->col_ub[1], 1.0);
    EXPECT_EQ(pm->col_lb[2], -2.0);
    EXPECT_EQ(pm->col_ub[2], 5.0);
    for (int r = 0; r < 3; r++) EXPECT_EQ(pm->row_len[r], -1);
    EXPECT_EQ(pm->row_len[3], 3);
    EXPECT_EQ(removed, 3.0);
    EXPECT_EQ(pm->counts.rows_removed, 3);
    // Two bound changes recorded (the redundant row writes none).
    int bound_records = 0;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
        if (r->type == REDREC_BOUND_CHANGE) bound_records++;
    EXPECT_EQ(bound_records, 2);
    // The activity of the remaining row follows the new bounds.
    EXPECT_EQ(pm->row_max_gap[3], 2.0 + 1.0 + 5.0 - 20.0);
}

TEST_F(PresolveRowPasses, SingletonEqualityOnAnIntegerColumnIsInfeasible) {
    make({0, 0}, {5, 5}, "IC");
    row({0}, {4}, '=', 10);
    row({0, 1}, {1, 1}, '<', 8);
    load();
    const int32_t rows[] = {0};
    EXPECT_EQ(presolve_singleton_rows_linked(pm, model->env, 1, rows, nullptr), 3);
    EXPECT_EQ(pm->infeas.col, 0);
    EXPECT_EQ(pm->infeas.row, 0);
}

// A continuous column fixed by a singleton equality leaves its other rows
// with the fixed part in their right-hand sides.
TEST_F(PresolveRowPasses, SingletonEqualityFixesAContinuousColumn) {
    make({0, 0}, {5, 5}, "CC");
    row({0}, {4}, '=', 10);
    row({0, 1}, {2, 1}, '<', 8);
    load();
    const int32_t rows[] = {0};
    double removed = 0.0;
    ASSERT_EQ(presolve_singleton_rows_linked(pm, model->env, 1, rows, &removed), 0);
    EXPECT_EQ(pm->col_lb[0], 2.5);
    EXPECT_EQ(pm->col_ub[0], 2.5);
    EXPECT_LT(pm->col_len[0], 0);
    EXPECT_EQ(pm->row_len[0], -1);
    EXPECT_EQ(pm->row_len[1], 1);
    EXPECT_EQ(pm->row_rhs[1], 3.0);
    EXPECT_EQ(removed, 2.0);
    EXPECT_EQ(pm->row_max_gap[1], 5.0 - 3.0);
    const auto held = linked_entries(pm);
    EXPECT_EQ(held.size(), 1u);
    EXPECT_EQ(held.at({1, 1}), 1.0);
}

// Over the pending rows: an empty row and a row that its bounds show
// redundant go (-1 and -2); a tiny entry whose whole range cannot matter
// leaves its row with its lower-bound part in the right-hand side.
TEST_F(PresolveRowPasses, RedundantRowsAndTinyEntries) {
    make({0, 0, 2, 0}, {1, 1, 3, 10}, "");
    row({0, 1}, {1, 1}, '<', 5);
    row({}, {}, '<', 1);
    row({0, 2, 3}, {1, 1e-9, 1}, '<', 7);
    row({0, 3}, {1, 1}, '=', 4);
    load();
    for (int32_t r = 0; r < 4; r++) presolve_mark_row(pm->worklist, r);
    ASSERT_EQ(presolve_redundant_rows_linked(pm, model->env), 0);
    EXPECT_EQ(pm->row_len[0], -2);
    EXPECT_EQ(pm->row_len[1], -1);
    EXPECT_EQ(pm->counts.rows_removed, 2);
    ASSERT_EQ(pm->row_len[2], 2);
    EXPECT_EQ(pm->row_rhs[2], 7.0 - 2.0 * 1e-9);
    EXPECT_EQ(pm->counts.coef_changes, 1);
    EXPECT_EQ(pm->col_len[2], 0);
    EXPECT_EQ(pm->row_len[3], 2);
    // Fresh activity data for the row that lost its entry.
    EXPECT_NEAR(pm->row_max_gap[2], 1.0 + 10.0 - pm->row_rhs[2], 1e-12);
    EXPECT_EQ(linked_entries(pm).size(), 4u);
}

// The pending rows a pass takes: removed rows leave the list, and while
// few are pending the rows of the pending columns join it, each once.
TEST_F(PresolveRowPasses, PendingRowsTakeTheRowsOfPendingColumns) {
    std::vector<double> lb(10, 0.0), ub(10, 1.0);
    make(lb, ub, "");
    for (int r = 0; r < 8; r++) row({r, r + 1}, {1, 1}, '<', 1);
    load();
    PresolveWorklist *wl = pm->worklist;
    // A round of set 2 that marks row 6 twice and column 3.
    presolve_worklist_set_current(wl, PRESOLVE_SET_INNER);
    presolve_reset_pending(wl, pm);
    presolve_reset_pending(wl, pm);
    presolve_mark_row(wl, 6);
    presolve_mark_row(wl, 6);
    presolve_mark_col(wl, 3);
    presolve_reset_pending(wl, pm);
    pm->row_len[6] = -1;  // taken as removed for this call
    int32_t n = 0;
    int32_t *rows = nullptr;
    presolve_take_pending_rows(wl, pm, &n, &rows);
    std::vector<int32_t> got(rows, rows + n);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int32_t>{2, 3}));
    presolve_reset_pending(wl, pm);
    presolve_pending_rows(wl, &n, &rows);
    EXPECT_EQ(n, 0);
    presolve_mark_row(wl, 2);
    presolve_reset_pending(wl, pm);
    presolve_pending_rows(wl, &n, &rows);
    EXPECT_EQ(n, 1);
    pm->row_len[6] = 2;
}

TEST_F(PresolveRowPasses, RedundantRowsReportAnEmptyRowThatCannotHold) {
    make({0, 0}, {1, 1}, "");
    row({0, 1}, {1, 1}, '<', 5);
    row({}, {}, '=', 0.5);
    load();
    presolve_mark_row(pm->worklist, 0);
    presolve_mark_row(pm->worklist, 1);
    EXPECT_EQ(presolve_redundant_rows_linked(pm, model->env), 3);
    EXPECT_EQ(pm->infeas.row, 1);
}

// A bound record that cannot be written ends the pass with 10001; the rows
// handled before keep their new bounds, the others are untouched.
TEST(PresolveRowPassesMemory, FailedBoundRecordIsReported) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    KSMmodel *model = nullptr;
    const double zero[] = {0, 0, 0}, lb[] = {0, 0, 0}, ub[] = {10, 10, 10};
    ASSERT_EQ(KSMnewmodel(env, &model, "single", 3, zero, lb, ub, nullptr, nullptr), 0);
    for (int j = 0; j < 3; j++) {
        double two = 2.0;
        ASSERT_EQ(KSMaddconstr(model, 1, &j, &two, '<', 4.0 + j, nullptr), 0);
    }
    int all[] = {0, 1, 2};
    double ones[] = {1, 1, 1};
    ASSERT_EQ(KSMaddconstr(model, 3, all, ones, '<', 20, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int failures = 0, successes = 0;
    for (long k = 0; k < 50 && successes == 0; k++) {
        LoadedModel lm;
        ASSERT_EQ(load_model(model, 0, &lm), 0);
        ASSERT_EQ(presolve_arrays_to_linked(lm.pm, env), 0);
        presolve_compute_row_activity(lm.pm, env, 0, nullptr);
        const int32_t rows[] = {0, 1, 2, 3};
        heap.countdown = k;
        const int rc = presolve_singleton_rows_linked(lm.pm, env, 4, rows, nullptr);
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        int changed = 0;
        for (int j = 0; j < 3; j++) {
            if (lm.pm->col_ub[j] == 2.0 + 0.5 * j) {
                changed++;
                EXPECT_EQ(lm.pm->row_len[j], -1);
            } else {
                EXPECT_EQ(lm.pm->col_ub[j], 10.0);
                EXPECT_EQ(lm.pm->row_len[j], 1);
            }
        }
        if (rc == 0) {
            successes++;
            EXPECT_EQ(changed, 3);
        } else {
            failures++;
            EXPECT_LT(changed, 3);
        }
        linked_entries(lm.pm);
    }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(successes, 1);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
