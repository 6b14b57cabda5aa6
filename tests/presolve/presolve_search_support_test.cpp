// The support passes around a MIP search: the probing order and the root
// vectors taken from a search's view, the rewrite of ordering rows over
// one-hot encodings, and the export of tightened bounds through the model
// hook table (a fake table swapped in by the test).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "model/model.h"
#include "model/model_hooks.h"
#include "presolve/driver/presolve_search_support.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "test_env.h"
#include "working_model_fixture.h"

namespace {

using presolve_test::BudgetEnv;

// A working model of n columns of the given types, no rows.
PresolveModel *typed_model(Env *env, const std::vector<char> &types, int32_t rows = 0) {
    PresolveModel *pm = presolve_test::make_model(env, rows, int32_t(types.size()));
    if (pm == nullptr) return nullptr;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    for (size_t j = 0; j < types.size(); j++) {
        pm->col_type[j] = types[j];
        pm->col_lb[j] = 0.0;
        pm->col_ub[j] = types[j] == 'C' ? 10.0 : 1.0;
    }
    return pm;
}

class ProbeRankTest : public ::testing::Test {
protected:
    void SetUp() override {
        pm = typed_model(env.get(), {'B', 'B', 'B', 'B', 'B', 'C', 'I'});
        ASSERT_NE(nullptr, pm);
        view.num_cols = 7;
        view.root_x = x;
        view.root_redcost = v;
        view.root_vec_b = second;
    }
    void TearDown() override { presolve_model_free(env.get(), &pm); }

    BudgetEnv env;
    PresolveModel *pm = nullptr;
    MipPresolveView view{};
    // Group 1 (fractional): columns 0 (key 0.5) and 1 (key 0.2); group 2
    // (|v| < 1e-6): column 2; group 3: columns 3 (|v| 3) and 4 (|v| 0.5).
    const double x[7] = {0.5, 0.8, 0.0, 1.0, 0.0, 0.5, 0.5};
    const double v[7] = {2.0, 0.0, 1e-7, -3.0, 0.5, 0.0, 0.0};
    const double second[7] = {7, 6, 5, 4, 3, 2, 1};
};

TEST_F(ProbeRankTest, ThreeGroupsInTheirOrderNonBinaryColumnsZero) {
    ASSERT_EQ(0, presolve_rank_probe_cols(pm, env.get(), &view));
    ASSERT_NE(nullptr, pm->scratch.probe_rank);
    const std::vector<int32_t> expected = {5, 4, 3, 1, 2, 0, 0};
    EXPECT_EQ(expected, std::vector<int32_t>(pm->scratch.probe_rank, pm->scratch.probe_rank + 7));
}

// A view of fewer columns ranks only those; columns the working model adds
// later get rank 0.
TEST_F(ProbeRankTest, ShortViewAndGrowthAndMissingData) {
    view.num_cols = 3;
    ASSERT_EQ(0, presolve_rank_probe_cols(pm, env.get(), &view));
    EXPECT_EQ((std::vector<int32_t>{3, 2, 1, 0, 0, 0, 0}),
              std::vector<int32_t>(pm->scratch.probe_rank, pm->scratch.probe_rank + 7));
    ASSERT_EQ(0, presolve_reserve_cols(env.get(), pm, 40));
    for (int32_t j = 7; j < pm->num_cols; j++) EXPECT_EQ(0, pm->scratch.probe_rank[j]);

    presolve_model_free(env.get(), &pm);
    pm = typed_model(env.get(), {'B', 'B'});
    ASSERT_NE(nullptr, pm);
    EXPECT_EQ(0, presolve_rank_probe_cols(pm, env.get(), nullptr));
    view.root_redcost = nullptr;
    EXPECT_EQ(0, presolve_rank_probe_cols(pm, env.get(), &view));
    EXPECT_EQ(nullptr, pm->scratch.probe_rank);
}

TEST_F(ProbeRankTest, RootVectorsCopiedAndDropped) {
    ASSERT_EQ(0, presolve_copy_root_vectors(pm, 7, env.get(), &view));
    ASSERT_NE(nullptr, pm->scratch.root_vec_a);
    ASSERT_NE(nullptr, pm->scratch.root_vec_b);
    for (int32_t j = 0; j < 7; j++) {
        EXPECT_EQ(x[j], pm->scratch.root_vec_a[j]);
        EXPECT_EQ(second[j], pm->scratch.root_vec_b[j]);
    }
    // A search's model of fewer columns: the rest is 0.
    ASSERT_EQ(0, presolve_copy_root_vectors(pm, 2, env.get(), &view));
    EXPECT_EQ(x[1], pm->scratch.root_vec_a[1]);
    EXPECT_EQ(0.0, pm->scratch.root_vec_a[2]);
    // No second vector: the old one goes.
    view.root_vec_b = nullptr;
    ASSERT_EQ(0, presolve_copy_root_vectors(pm, 7, env.get(), &view));
    EXPECT_NE(nullptr, pm->scratch.root_vec_a);
    EXPECT_EQ(nullptr, pm->scratch.root_vec_b);
    ASSERT_EQ(0, presolve_copy_root_vectors(pm, 0, env.get(), &view));
    EXPECT_EQ(nullptr, pm->scratch.root_vec_a);
    EXPECT_EQ(nullptr, pm->scratch.root_vec_b);
}

// Every allocation failing in turn: 10001 with the arrays as they were.
TEST_F(ProbeRankTest, AllocationFailuresLeaveTheArraysAsTheyWere) {
    for (long budget = 0;; budget++) {
        ASSERT_LT(budget, 20);
        env.fail_after(budget);
        const int rc = presolve_rank_probe_cols(pm, env.get(), &view);
        env.never_fail();
        if (rc == 0) break;
        EXPECT_EQ(ERR_OUT_OF_MEMORY, rc);
        EXPECT_EQ(nullptr, pm->scratch.probe_rank);
    }
    EXPECT_EQ(5, pm->scratch.probe_rank[0]);
    for (long budget = 0;; budget++) {
        ASSERT_LT(budget, 20);
        env.fail_after(budget);
        const int rc = presolve_copy_root_vectors(pm, 7, env.get(), &view);
        env.never_fail();
        if (rc == 0) break;
        EXPECT_EQ(ERR_OUT_OF_MEMORY, rc);
        EXPECT_EQ(nullptr, pm->scratch.root_vec_a);
        EXPECT_EQ(nullptr, pm->scratch.root_vec_b);
    }
    EXPECT_EQ(7.0, pm->scratch.root_vec_b[0]);
}

// Groups of three binary columns g (columns 3g, 3g + 1, 3g + 2), each with
// a partition row x + y + z = 1 when asked, and ordering rows between
// groups: 1 a + 2 b + 3 c - 1 d - 2 e - 3 f <= 0.
class EncodingRowsTest : public ::testing::Test {
protected:
    void TearDown() override { presolve_model_free(env.get(), &pm); }

    void make(int32_t groups, int32_t partitions, const std::vector<std::pair<int, int>> &orders,
              const std::vector<std::vector<int32_t>> &mixed = {}) {
        const int32_t rows = partitions + int32_t(orders.size() + mixed.size());
        pm = typed_model(env.get(), std::vector<char>(size_t(3 * groups), 'B'), rows);
        ASSERT_NE(nullptr, pm);
        int32_t r = 0;
        for (int32_t g = 0; g < partitions; g++, r++) {
            pm->row_sense[r] = '=';
            pm->row_rhs[r] = 1.0;
            for (int32_t k = 0; k < 3; k++)
                ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, r, 3 * g + k, 1.0, nullptr));
        }
        // Each ordering row by its three positive columns and the first of
        // its three negative ones: the group pairs first, then the mixed
        // rows.
        std::vector<std::vector<int32_t>> lists;
        for (const auto &[lo, hi] : orders)
            lists.push_back({3 * lo, 3 * lo + 1, 3 * lo + 2, 3 * hi});
        for (const auto &cols : mixed) lists.push_back(cols);
        first_order = r;
        for (const auto &cols : lists) {
            pm->row_sense[r] = '<';
            pm->row_rhs[r] = 0.0;
            const int32_t neg = cols[3];
            for (int32_t k = 0; k < 3; k++) {
                ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, r, cols[size_t(k)], k + 1.0,
                                                     nullptr));
                ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, r, neg + k, -(k + 1.0),
                                                     nullptr));
            }
            r++;
        }
        presolve_compute_row_activity(pm, env.get(), 0, nullptr);
    }

    // The coefficients of row r by column.
    std::vector<std::pair<int32_t, double>> row(int32_t r) {
        std::vector<std::pair<int32_t, double>> out;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) out.push_back({e->column, e->value});
        std::sort(out.begin(), out.end());
        return out;
    }

    // The largest coefficient of row r (3 before a rewrite, 4 after).
    double largest(int32_t r) {
        double m = -1e300;
        for (const auto &e : row(r)) m = std::max(m, e.second);
        return m;
    }

    BudgetEnv env;
    PresolveModel *pm = nullptr;
    int32_t first_order = 0;
};

TEST_F(EncodingRowsTest, OrderingRowsOverPartitionsGetPowersOfTwo) {
    // Five ordering rows over five partitions, and one more whose positive
    // columns lie in two different partition rows.
    ASSERT_NO_FATAL_FAILURE(make(6, 6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}, {{0, 1, 5, 12}}));
    const auto before = row(first_order);
    int32_t count = -1;
    ASSERT_EQ(0, presolve_rescale_encoding_rows(env.get(), pm, &count));
    EXPECT_EQ(5, count);
    EXPECT_EQ(1, pm->counts.enc_rows_rescaled);
    // The rewritten row orders the encoded values as before: group 0 at
    // value i (column i - 1 set, none for 0) and group 1 at value j.
    const auto after = row(first_order);
    for (int32_t i = 0; i <= 3; i++)
        for (int32_t j = 0; j <= 3; j++) {
            auto activity = [&](const std::vector<std::pair<int32_t, double>> &entries) {
                double act = 0.0;
                for (const auto &[col, v] : entries)
                    if (col == i - 1 || col == 3 + j - 1) act += v;
                return act;
            };
            EXPECT_EQ(activity(before) <= 0.0, activity(after) <= 0.0) << i << " " << j;
        }
    // x1 + 2 x2 + 3 x3 - y1 - 2 y2 - 3 y3 <= 0 becomes ... + 4 x3 ... - 4 y3.
    for (int32_t r = first_order; r < first_order + 5; r++) {
        const auto entries = row(r);
        ASSERT_EQ(6u, entries.size());
        const double expected[] = {1, 2, 4, -1, -2, -4};
        for (size_t k = 0; k < 6; k++) EXPECT_EQ(expected[k], entries[k].second) << "row " << r;
    }
    // The mixed row stays.
    const auto mixed = row(first_order + 5);
    EXPECT_EQ(3.0, (std::find_if(mixed.begin(), mixed.end(), [](auto &p) { return p.first == 5; })
                        ->second));
    // Activity of a rewritten row: largest 1 + 2 + 4, smallest -7.
    EXPECT_EQ(7.0, pm->row_max_gap[first_order]);
    EXPECT_EQ(-7.0, pm->row_min_gap[first_order]);
}

TEST_F(EncodingRowsTest, NothingWithoutMoreThanFourRowsOfEachKind) {
    struct Case {
        int32_t partitions;
        std::vector<std::pair<int, int>> orders;
    } cases[] = {{4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}},
                 {5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
                 {4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {1, 0}}}};
    for (const Case &c : cases) {
        presolve_model_free(env.get(), &pm);
        ASSERT_NO_FATAL_FAILURE(make(6, c.partitions, c.orders));
        int32_t count = -1;
        ASSERT_EQ(0, presolve_rescale_encoding_rows(env.get(), pm, &count));
        EXPECT_EQ(0, count);
        EXPECT_EQ(0, pm->counts.enc_rows_rescaled);
        EXPECT_EQ(3.0, largest(first_order));
    }
}

TEST_F(EncodingRowsTest, AllocationFailuresRewriteNothing) {
    for (long budget = 0;; budget++) {
        ASSERT_LT(budget, 30);
        presolve_model_free(env.get(), &pm);
        env.never_fail();
        ASSERT_NO_FATAL_FAILURE(make(6, 6, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}));
        int32_t count = -1;
        env.fail_after(budget);
        const int rc = presolve_rescale_encoding_rows(env.get(), pm, &count);
        env.never_fail();
        if (rc == 0) {
            EXPECT_EQ(5, count);
            break;
        }
        EXPECT_EQ(ERR_OUT_OF_MEMORY, rc);
        EXPECT_EQ(0, pm->counts.enc_rows_rescaled);
        EXPECT_EQ(3.0, largest(first_order));
    }
}

// The export of tightened bounds through a fake hook table that keeps a
// bound-change list on every model.
std::vector<std::tuple<int32_t, char, double>> pushed;
int fail_pushes_after = -1;
int keeps_list(Model *) { return 1; }
int record_push(Model *, int32_t col, char sense, double value) {
    if (fail_pushes_after == 0) return ERR_OUT_OF_MEMORY;
    if (fail_pushes_after > 0) fail_pushes_after--;
    pushed.emplace_back(col, sense, value);
    return 0;
}

class ExportBoundsTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        pushed.clear();
        fail_pushes_after = -1;
        // Four columns in [0, 10] and one row x0 + x1 + x2 + x3 <= 30.
        data.obj = {1, 1, 1, 1};
        data.lb = {0, 0, 0, 0};
        data.ub = {10, 10, 10, 10};
        data.vtype = {'C', 'C', 'C', 'C'};
        data.sense = {'<'};
        data.rhs = {30};
        data.rows = {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}};
        model = working_model::load_original(env, data);
        ASSERT_NE(nullptr, model);
        ASSERT_EQ(0, working_model::fill_working(model->env, model, data, 1, &pm));
        // Column 0 tightened to [2, 9.9999995] (the upper change is within
        // 1e-6), column 1 fixed at 4 and removed, column 2 replaced by an
        // affine image (derived), column 3 as it was.
        pm->col_lb[0] = 2.0;
        pm->col_ub[0] = 10.0 - 5e-7;
        ASSERT_EQ(0, working_model::fix_column(model->env, pm, 1, 4.0));
        pm->col_lb[1] = pm->col_ub[1] = 4.0;
        ASSERT_EQ(0, working_model::affine_column(model->env, pm, 2, 3.0, 1.0));
        ASSERT_EQ(0, presolved_model_build(model, pm, nullptr, 1));
        saved = model_hooks();
        fake = *saved;
        fake.mip.has_bound_changes = keeps_list;
        fake.mip.push_bound_change = record_push;
    }
    void TearDown() override {
        model_hooks_install(saved);
        presolve_model_free(model != nullptr ? model->env : nullptr, &pm);
        QuietEnvTest::TearDown();
    }

    int run() {
        model_hooks_install(&fake);
        const int rc = presolve_export_tightened_bounds(model->env, model, 4, pm->col_lb,
                                                        pm->col_ub, pm->work);
        model_hooks_install(saved);
        return rc;
    }

    working_model::LpData data;
    PresolveModel *pm = nullptr;
    const ModelHooks *saved = nullptr;
    ModelHooks fake{};
};

TEST_F(ExportBoundsTest, KeptAndRemovedColumnsTightenedBeyondTheToleranceGoOut) {
    ASSERT_EQ(0, run());
    const std::vector<std::tuple<int32_t, char, double>> expected = {
        {0, '>', 2.0}, {1, '>', 4.0}, {1, '<', 4.0}};
    EXPECT_EQ(expected, pushed);
}

TEST_F(ExportBoundsTest, NothingWithoutAListAndFailuresPassUp) {
    // The installed table keeps no list today.
    ASSERT_EQ(0, presolve_export_tightened_bounds(model->env, model, 4, pm->col_lb, pm->col_ub,
                                                  pm->work));
    EXPECT_TRUE(pushed.empty());
    fail_pushes_after = 1;
    EXPECT_EQ(ERR_OUT_OF_MEMORY, run());
    EXPECT_EQ(1u, pushed.size());
    // A model without a presolve log.
    reduction_log_free(model->env, &model->presolve_link);
    EXPECT_EQ(ERR_NULL_ARGUMENT, run());
}

}  // namespace
