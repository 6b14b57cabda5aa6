// Upkeep of the linked form: partial and full purges of deleted entries,
// compaction of the node storage, and the rebuilds between the linked
// lists and the array form.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "netlib_data.h"
#include "param_names.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/presolve_fixture.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

using EntryMap = std::map<std::pair<int32_t, int32_t>, double>;

// Deletes about `fraction` of the live entries as a reduction does (column
// -1, lengths down, row and column marked); returns what stays.
EntryMap delete_entries(PresolveModel *pm, double fraction, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    EntryMap kept;
    for (int32_t j = 0; j < pm->num_cols; j++)
        for (PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col) {
            if (e->column < 0) continue;
            if (unit(rng) < fraction) {
                presolve_mark_col(pm->worklist, j);
                presolve_mark_row(pm->worklist, e->row);
                pm->row_len[e->row]--;
                pm->col_len[j]--;
                e->column = -1;
            } else {
                kept[{e->row, j}] = e->value;
            }
        }
    return kept;
}

// No deleted node is left in any list.
void expect_no_deleted_nodes(const PresolveModel *pm) {
    for (int32_t r = 0; r < pm->num_rows; r++)
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            ASSERT_GE(e->column, 0) << "row " << r;
    for (int32_t j = 0; j < pm->num_cols; j++)
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
            ASSERT_GE(e->column, 0) << "column " << j;
}

int64_t list_length(const PresolveNode *head) {
    int64_t n = 0;
    for (; head != nullptr; head = head->next_in_col) n++;
    return n;
}

class PresolvePurgeFile : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        const fs::path file = netlib_file(GetParam());
        if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
    }
    void TearDown() override {
        presolve_model_free(lm.env, &lm.pm);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    LoadedModel lm;
};

// A partial purge moves the deleted entries of the pending columns to the
// deferred list and leaves the free list; the full purge then merges both
// and makes the nonzero count exact.
TEST_P(PresolvePurgeFile, PartialPurgeDefersAndFullPurgeFrees) {
    ASSERT_EQ(load_model(model, 1, &lm), 0);
    PresolveModel *pm = lm.pm;
    const int64_t free_before = pm->nodes.free_count, total_before = pm->num_nonzeros;
    const EntryMap kept = delete_entries(pm, 0.3, 7);
    const int64_t deleted = total_before - int64_t(kept.size());

    presolve_purge_deleted_nonzeros(pm, 0);
    EXPECT_EQ(pm->nodes.free_count, free_before);
    EXPECT_EQ(pm->nodes.deferred_count, deleted);
    EXPECT_EQ(list_length(pm->nodes.deferred_head), deleted);
    EXPECT_EQ(pm->num_nonzeros, int64_t(kept.size()));
    EXPECT_EQ(linked_entries(pm), kept);
    // No column list holds a deleted node any more.
    for (int32_t j = 0; j < pm->num_cols; j++)
        for (const PresolveNode *e = pm->col_head[j]; e != nullptr; e = e->next_in_col)
            ASSERT_GE(e->column, 0);

    // A second round of deletions, not marked this time, then the full purge.
    EntryMap still = kept;
    int64_t more = 0;
    for (int32_t r = 0; r < pm->num_rows; r += 3)
        for (PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            still.erase({r, e->column});
            pm->row_len[r]--;
            pm->col_len[e->column]--;
            e->column = -1;
            more++;
        }
    presolve_purge_deleted_nonzeros(pm, 1);
    EXPECT_EQ(pm->nodes.deferred_count, 0);
    EXPECT_EQ(pm->nodes.deferred_head, nullptr);
    EXPECT_EQ(pm->nodes.free_count, free_before + deleted + more);
    EXPECT_EQ(pm->num_nonzeros, int64_t(still.size()));
    expect_no_deleted_nodes(pm);
    EXPECT_EQ(linked_entries(pm), still);

    // Freed nodes are reused by insertions.
    presolve_reset_pending(pm->worklist, pm);
    ASSERT_EQ(presolve_insert_nonzero(lm.env, pm, 0, 0, 42.0, nullptr), 0);
    still[{0, 0}] = 42.0;
    EXPECT_EQ(pm->nodes.free_count, free_before + deleted + more - 1);
    if (!kept.count({0, 0})) {
        EXPECT_EQ(linked_entries(pm), still);
    }
}

// The linked lists rebuilt from the arrays of an LP load hold the model,
// and the arrays rebuilt from the lists hold the lists.
TEST_P(PresolvePurgeFile, ArrayFormAndLinkedFormAgree) {
    ASSERT_EQ(load_model(model, 0, &lm), 0);
    PresolveModel *pm = lm.pm;
    ASSERT_EQ(pm->arr.mode, 1);
    const EntryMap expected = model_entries(model);
    ASSERT_EQ(pm->arr.capacity, int64_t(expected.size()));
    EntryMap from_arrays, from_rows;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        ASSERT_EQ(pm->arr.col_len[j], pm->col_len[j]);
        for (int64_t p = pm->arr.col_start[j]; p < pm->arr.col_start[j] + pm->arr.col_len[j]; p++)
            from_arrays[{pm->arr.col_row[p], j}] = pm->arr.col_val[p];
    }
    for (int32_t i = 0; i < pm->num_rows; i++) {
        ASSERT_EQ(pm->arr.row_len[i], pm->row_len[i]);
        for (int64_t p = pm->arr.row_start[i]; p < pm->arr.row_start[i] + pm->arr.row_len[i]; p++)
            from_rows[{i, pm->arr.row_col[p]}] = pm->arr.row_val[p];
    }
    EXPECT_EQ(from_arrays, expected);
    EXPECT_EQ(from_rows, expected);

    ASSERT_EQ(presolve_arrays_to_linked(pm, lm.env), 0);
    EXPECT_EQ(linked_entries(pm), expected);
    const EntryMap kept = delete_entries(pm, 0.5, 11);
    ASSERT_EQ(presolve_linked_to_arrays(lm.env, pm), 0);
    EntryMap rebuilt;
    for (int32_t j = 0; j < pm->num_cols; j++)
        for (int64_t p = pm->arr.col_start[j]; p < pm->arr.col_start[j] + pm->arr.col_len[j]; p++)
            rebuilt[{pm->arr.col_row[p], j}] = pm->arr.col_val[p];
    EXPECT_EQ(rebuilt, kept);
}

INSTANTIATE_TEST_SUITE_P(Netlib, PresolvePurgeFile,
                         ::testing::Values("afiro", "sc105", "bandm", "ship04s", "scsd6"),
                         CaseName());

// ---- Compaction ------------------------------------------------------------

// A model of m rows with k entries each (columns in a band), so that most
// of a large node storage can be freed.
class PresolveCompaction : public QuietEnvTest {
protected:
    void load_band(int m, int k) {
        const int n = m + k;
        std::vector<double> zero(size_t(n), 0.0), ub(size_t(n), 1.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "band", n, zero.data(), zero.data(), ub.data(), nullptr,
                              nullptr),
                  0);
        std::vector<int> beg(static_cast<size_t>(m)), ind(static_cast<size_t>(m) * k);
        std::vector<double> val(size_t(m) * k);
        std::vector<char> sense(size_t(m), '<');
        std::vector<double> rhs(size_t(m), 1.0);
        for (int i = 0; i < m; i++) {
            beg[i] = i * k;
            for (int t = 0; t < k; t++) {
                ind[size_t(i) * k + t] = i + t;
                val[size_t(i) * k + t] = 1.0 + t;
            }
        }
        ASSERT_EQ(KSMaddconstrs(model, m, m * k, beg.data(), ind.data(), val.data(), sense.data(),
                                rhs.data(), nullptr),
                  0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(load_model(model, 1, &lm), 0);
        pm = lm.pm;
    }
    // The working model goes before the model and the environment.
    void TearDown() override {
        presolve_model_free(lm.env, &lm.pm);
        QuietEnvTest::TearDown();
    }
    LoadedModel lm;
    PresolveModel *pm = nullptr;
};

// Every node of the linked form lies in the first block, and the nodes of
// each row in consecutive slots in increasing column order.
void expect_rows_adjacent(const PresolveModel *pm) {
    EXPECT_EQ(pm->nodes.blocks, nullptr);
    for (int32_t i = 0; i < pm->num_rows; i++) {
        const PresolveNode *prev = nullptr;
        for (const PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
            ASSERT_GE(e, pm->nodes.pool);
            ASSERT_LT(e, pm->nodes.pool + pm->nodes.reserve);
            if (prev != nullptr) {
                EXPECT_EQ(e, prev + 1);
                EXPECT_LT(prev->column, e->column);
            }
            prev = e;
        }
    }
}

TEST_F(PresolveCompaction, MostlyFreeStorageIsCompactedWithTheSameEntries) {
    load_band(3000, 50);
    const EntryMap kept = delete_entries(pm, 0.9, 5);
    presolve_purge_deleted_nonzeros(pm, 1);
    ASSERT_LT(pm->num_nonzeros, pm->nodes.free_count);
    const int64_t live = pm->num_nonzeros, free_before = pm->nodes.free_count;
    ASSERT_EQ(presolve_compact_nodes(lm.env, pm), 0);
    EXPECT_EQ(pm->num_nonzeros, live);
    // The free nodes stay (later insertions need no new block), and every
    // row's nodes now lie next to each other in one block.
    EXPECT_EQ(pm->nodes.free_count, free_before);
    expect_rows_adjacent(pm);
    EXPECT_EQ(linked_entries(pm), kept);
    EXPECT_EQ(pm->arr.capacity, 0);
    EXPECT_EQ(pm->arr.col_start, nullptr);
    // The rebuilt lists take insertions and purges like the old ones.
    ASSERT_EQ(presolve_insert_nonzero(lm.env, pm, 1, 0, -3.0, nullptr), 0);
    EntryMap more = kept;
    more[{1, 0}] = -3.0;
    if (!kept.count({1, 0})) {
        EXPECT_EQ(linked_entries(pm), more);
    }
    // A second call right after finds nothing to do.
    const PresolveNode *new_pool = pm->nodes.pool;
    ASSERT_EQ(presolve_compact_nodes(lm.env, pm), 0);
    EXPECT_EQ(pm->nodes.pool, new_pool);
}

TEST_F(PresolveCompaction, StorageInUseIsLeftAlone) {
    load_band(200, 5);
    const EntryMap kept = delete_entries(pm, 0.2, 3);
    presolve_purge_deleted_nonzeros(pm, 1);
    const PresolveNode *old_pool = pm->nodes.pool;
    ASSERT_EQ(presolve_compact_nodes(lm.env, pm), 0);
    EXPECT_EQ(pm->nodes.pool, old_pool);
    EXPECT_EQ(linked_entries(pm), kept);
}

// A compaction that cannot allocate its new storage leaves the lists as
// they were and says so.
TEST(PresolveCompactionMemory, FailedRebuildKeepsTheLists) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    KSMmodel *model = nullptr;
    const int m = 2500, k = 50, n = m + k;
    std::vector<double> zero(static_cast<size_t>(n), 0.0), ub(static_cast<size_t>(n), 1.0);
    ASSERT_EQ(KSMnewmodel(env, &model, "band", n, zero.data(), zero.data(), ub.data(), nullptr,
                          nullptr),
              0);
    for (int i = 0; i < m; i++) {
        std::vector<int> ind(static_cast<size_t>(k));
        std::vector<double> val(static_cast<size_t>(k), 2.0);
        for (int t = 0; t < k; t++) ind[t] = i + t;
        ASSERT_EQ(KSMaddconstr(model, k, ind.data(), val.data(), '<', 1.0, nullptr), 0);
    }
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int done = 0, failed = 0;
    for (long c = 0; c < 40 && done == 0; c++) {
        LoadedModel lm;
        ASSERT_EQ(load_model(model, 1, &lm), 0);
        const EntryMap kept = delete_entries(lm.pm, 0.95, 9);
        presolve_purge_deleted_nonzeros(lm.pm, 1);
        const PresolveNode *old_pool = lm.pm->nodes.pool;
        heap.countdown = c;
        const int rc = presolve_compact_nodes(env, lm.pm);
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        if (rc == 0) {
            done++;
            expect_rows_adjacent(lm.pm);
        } else {
            failed++;
            EXPECT_EQ(lm.pm->nodes.pool, old_pool);
        }
        EXPECT_EQ(linked_entries(lm.pm), kept);
    }
    EXPECT_EQ(done, 1);
    EXPECT_GT(failed, 0);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
