// The two forms of the working matrix: the switches linked -> array ->
// linked on small and Netlib models, the values written back from the
// arrays, the load of an LP's matrix into the array form with its
// structure test, and failed allocations on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "netlib_data.h"
#include "param_names.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/driver/presolve_lp_loop.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/presolve_fixture.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

using EntryMap = std::map<std::pair<int32_t, int32_t>, double>;

// The entries of the array form, column-wise and row-wise; both must agree
// with the live counts (placeholders with index -1 are skipped).
EntryMap array_entries(const PresolveModel *pm, EntryMap *by_rows) {
    EntryMap cols;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        int32_t live = 0;
        for (int64_t p = pm->arr.col_start[j]; p < pm->arr.col_start[j] + pm->arr.col_len[j]; p++) {
            if (pm->arr.col_row[p] < 0) continue;
            cols[{pm->arr.col_row[p], j}] = pm->arr.col_val[p];
            live++;
        }
        if (pm->col_len[j] >= 0) {
            EXPECT_EQ(live, pm->col_len[j]) << "column " << j;
        }
    }
    by_rows->clear();
    for (int32_t i = 0; i < pm->num_rows; i++) {
        int32_t live = 0;
        for (int64_t p = pm->arr.row_start[i]; p < pm->arr.row_start[i] + pm->arr.row_len[i]; p++) {
            if (pm->arr.row_col[p] < 0) continue;
            (*by_rows)[{i, pm->arr.row_col[p]}] = pm->arr.row_val[p];
            live++;
        }
        if (pm->row_len[i] >= 0) {
            EXPECT_EQ(live, pm->row_len[i]) << "row " << i;
        }
    }
    return cols;
}

// Every row list of the linked form runs in increasing column order.
void expect_rows_sorted(const PresolveModel *pm) {
    for (int32_t i = 0; i < pm->num_rows; i++) {
        int32_t last = -1;
        for (const PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
            EXPECT_LT(last, e->column) << "row " << i;
            last = e->column;
        }
    }
}

// What a switch must leave alone: bounds, right-hand sides and the row
// activity data.
struct Snapshot {
    std::vector<double> lb, ub, rhs, max_gap, min_gap;
    std::vector<int32_t> max_inf, min_inf, row_len, col_len;

    explicit Snapshot(const PresolveModel *pm)
        : lb(pm->col_lb, pm->col_lb + pm->num_cols), ub(pm->col_ub, pm->col_ub + pm->num_cols),
          rhs(pm->row_rhs, pm->row_rhs + pm->num_rows),
          max_gap(pm->row_max_gap, pm->row_max_gap + pm->num_rows),
          min_gap(pm->row_min_gap, pm->row_min_gap + pm->num_rows),
          max_inf(pm->row_max_inf, pm->row_max_inf + pm->num_rows),
          min_inf(pm->row_min_inf, pm->row_min_inf + pm->num_rows),
          row_len(pm->row_len, pm->row_len + pm->num_rows),
          col_len(pm->col_len, pm->col_len + pm->num_cols) {}
    bool operator==(const Snapshot &) const = default;
};

// Linked -> array -> linked: the matrix, the bounds and the activities
// stay; the activities recomputed on the rebuilt lists are the same.
void expect_round_trip(PresolveModel *pm, Env *env) {
    const EntryMap linked = linked_entries(pm);
    const Snapshot before(pm);
    ASSERT_EQ(presolve_linked_to_arrays(env, pm), 0);
    EntryMap rows;
    EXPECT_EQ(array_entries(pm, &rows), linked);
    EXPECT_EQ(rows, linked);
    EXPECT_EQ(pm->arr.capacity, int64_t(linked.size()));
    const int64_t free_before = pm->nodes.free_count + pm->nodes.deferred_count;
    ASSERT_EQ(presolve_arrays_to_linked(pm, env), 0);
    EXPECT_EQ(linked_entries(pm), linked);
    expect_rows_sorted(pm);
    EXPECT_GE(pm->nodes.free_count, free_before);
    EXPECT_EQ(pm->nodes.deferred_count, 0);
    EXPECT_EQ(pm->num_nonzeros, int64_t(linked.size()));
    EXPECT_TRUE(Snapshot(pm) == before);
    presolve_compute_row_activity(pm, env, 0, nullptr);
    EXPECT_TRUE(Snapshot(pm) == before);
}

class MatrixForms : public QuietEnvTest {
protected:
    void make(std::vector<double> obj, std::vector<double> lb, std::vector<double> ub) {
        ASSERT_EQ(KSMnewmodel(env, &model, "forms", int(obj.size()), obj.data(), lb.data(),
                              ub.data(), nullptr, nullptr),
                  0);
    }
    void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        ASSERT_EQ(
            KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, nullptr), 0);
    }
    // An LP load: the matrix in the array form, the linked lists built
    // from it as the LP loop's aggregation step builds them.
    void load_lp() {
        ASSERT_EQ(KSMupdatemodel(model), 0) << KSMgeterrormsg(env);
        presolve_model_free(lm.env, &lm.pm);
        ASSERT_EQ(load_model(model, 0, &lm), 0) << KSMgeterrormsg(env);
        pm = lm.pm;
        ASSERT_EQ(pm->arr.mode, 1);
    }
    void small_model() {
        make({1, 2, 3, 4}, {0, -1, 0, -1e30}, {4, 1, 1e30, 2});
        row({0, 1, 2}, {1, -2, 3}, '<', 4);
        row({1, 3}, {5, 1e-14}, '>', -1);
        row({0, 2, 3}, {1, 1, 1}, '=', 2);
        row({2}, {7}, '<', 9);
    }
    void TearDown() override {
        presolve_model_free(lm.env, &lm.pm);
        QuietEnvTest::TearDown();
    }
    LoadedModel lm;
    PresolveModel *pm = nullptr;
};

TEST_F(MatrixForms, RoundTripKeepsMatrixBoundsAndActivities) {
    small_model();
    load_lp();
    // The load dropped the tiny entry and negated the '>' row.
    EntryMap rows;
    const EntryMap loaded = array_entries(pm, &rows);
    EXPECT_EQ(loaded, model_entries(model));
    EXPECT_EQ(rows, loaded);
    EXPECT_EQ(pm->row_len[1], 1);
    EXPECT_EQ(pm->col_len[3], 1);
    ASSERT_EQ(presolve_arrays_to_linked(pm, lm.env), 0);
    EXPECT_EQ(linked_entries(pm), loaded);
    presolve_compute_row_activity(pm, lm.env, 0, nullptr);
    ASSERT_NO_FATAL_FAILURE(expect_round_trip(pm, lm.env));
}

// Deleted entries, a removed row and a removed column: the array form
// leaves them out, and the lists rebuilt from arrays that still hold them
// (index -1, entries of removed rows) leave them out too.
TEST_F(MatrixForms, RemovedRowsColumnsAndEntriesAreDropped) {
    small_model();
    load_lp();
    // In the array form: the entry (0, 1) deleted, row 3 removed with its
    // entry, column 3 removed with its entry in row 2.
    for (int64_t p = pm->arr.col_start[1]; p < pm->arr.col_start[1] + pm->arr.col_len[1]; p++)
        if (pm->arr.col_row[p] == 0) pm->arr.col_row[p] = -1;
    pm->row_len[0]--;
    pm->col_len[1]--;
    pm->row_len[3] = -1;
    pm->col_len[2]--;
    pm->col_len[3] = -2;
    pm->row_len[2]--;
    ASSERT_EQ(presolve_arrays_to_linked(pm, lm.env), 0);
    const EntryMap expected = {{{0, 0}, 1.0}, {{0, 2}, 3.0}, {{1, 1}, -5.0},
                               {{2, 0}, 1.0}, {{2, 2}, 1.0}};
    EXPECT_EQ(linked_entries(pm), expected);
    EXPECT_EQ(pm->row_head[3], nullptr);
    EXPECT_EQ(pm->col_head[3], nullptr);
    presolve_compute_row_activity(pm, lm.env, 0, nullptr);
    ASSERT_NO_FATAL_FAILURE(expect_round_trip(pm, lm.env));
}

// Every row removed: empty arrays, empty lists, every node free.
TEST_F(MatrixForms, EveryRowRemoved) {
    small_model();
    load_lp();
    ASSERT_EQ(presolve_arrays_to_linked(pm, lm.env), 0);
    const int64_t nodes = pm->nodes.free_count + pm->num_nonzeros;
    for (int32_t i = 0; i < pm->num_rows; i++) {
        for (PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) e->column = -1;
        pm->row_len[i] = -1;
    }
    for (int32_t j = 0; j < pm->num_cols; j++) pm->col_len[j] = 0;
    ASSERT_EQ(presolve_linked_to_arrays(lm.env, pm), 0);
    for (int32_t i = 0; i < pm->num_rows; i++) EXPECT_EQ(pm->arr.row_len[i], 0);
    for (int32_t j = 0; j < pm->num_cols; j++) EXPECT_EQ(pm->arr.col_len[j], 0);
    ASSERT_EQ(presolve_arrays_to_linked(pm, lm.env), 0);
    EXPECT_EQ(linked_entries(pm), EntryMap{});
    EXPECT_EQ(pm->nodes.free_count, nodes);
    EXPECT_EQ(pm->num_nonzeros, 0);
}

// Counts that do not match the matrix are refused, not written past.
TEST_F(MatrixForms, CountsThatDisagreeWithTheMatrixAreRefused) {
    small_model();
    load_lp();
    pm->row_len[0]--;  // one entry more in the arrays than the row has room for
    EXPECT_EQ(presolve_arrays_to_linked(pm, lm.env), ERR_INVALID_ARGUMENT);
    pm->row_len[0] += 2;  // one entry fewer
    EXPECT_EQ(presolve_arrays_to_linked(pm, lm.env), ERR_INVALID_ARGUMENT);
    pm->row_len[0]--;
    ASSERT_EQ(presolve_arrays_to_linked(pm, lm.env), 0);
    pm->col_len[0]--;  // the lists hold one live entry more than counted
    EXPECT_EQ(presolve_linked_to_arrays(lm.env, pm), ERR_INVALID_ARGUMENT);
}

// Values changed in the arrays go back into the lists; a value that fell
// to zero deletes its node; counts stay.
TEST_F(MatrixForms, ArrayValuesAreWrittenBackIntoTheLists) {
    small_model();
    load_lp();
    ASSERT_EQ(presolve_arrays_to_linked(pm, lm.env), 0);
    EntryMap expected = linked_entries(pm);
    for (int64_t p = pm->arr.col_start[0]; p < pm->arr.col_start[0] + pm->arr.col_len[0]; p++) {
        const int32_t r = pm->arr.col_row[p];
        pm->arr.col_val[p] = r == 0 ? 0.0 : 2.5;
        if (r == 0) expected.erase({r, 0});
        else expected[{r, 0}] = 2.5;
    }
    for (int64_t p = pm->arr.col_start[2]; p < pm->arr.col_start[2] + pm->arr.col_len[2]; p++)
        pm->arr.col_val[p] += 1e-12;  // within the tolerance: kept as it was
    const int32_t len0 = pm->col_len[0];
    ASSERT_EQ(presolve_sync_linked_values(pm, lm.env), 0);
    EXPECT_EQ(pm->col_len[0], len0);
    // The node of (0, 0) is deleted; the counts are the caller's to lower.
    pm->col_len[0]--;
    pm->row_len[0]--;
    EXPECT_EQ(linked_entries(pm), expected);
}

// ---- Structure of the loaded matrix ----------------------------------------

struct StructureCase {
    const char *what;
    int code;
    int method;  // the Method parameter
    // Upper bounds after the load (1e30: removed).
    std::vector<double> ub_after;
};

class MatrixStructure : public MatrixForms,
                        public ::testing::WithParamInterface<StructureCase> {};

// Each model has four columns of bounds [0, 1] (column 3 of a covering
// model fixed at 0, costing 1).
TEST_P(MatrixStructure, CodeAndRemovedBounds) {
    const StructureCase &c = GetParam();
    const std::string what = c.what;
    std::vector<double> obj = {1, 1, 1, 1}, lb = {0, 0, 0, 0}, ub = {1, 1, 1, 1};
    if (what == "covering, no costs") obj = {0, 0, 0, 0};
    if (what == "covering, a column fixed at 0") ub[3] = 0;
    make(obj, lb, ub);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", c.method), 0);
    if (what == "network") {
        row({0, 2}, {1, 1}, '=', 1);
        row({0, 1}, {-1, 1}, '=', 0);
        row({1, 2}, {-1, -1}, '=', -1);
    } else if (what == "network with an inequality") {
        row({0, 2}, {1, 1}, '<', 1);
        row({0, 1}, {-1, 1}, '=', 0);
        row({1, 2}, {-1, -1}, '=', -1);
    } else if (what == "+-1, long columns, mostly equalities") {
        for (int r = 0; r < 5; r++) row({0, 1 + r % 3}, {1, r % 2 == 0 ? -1.0 : 1.0}, r < 3 ? '=' : '<', 1);
    } else if (what.rfind("covering", 0) == 0) {
        row({0, 1}, {1, 1}, '>', 1);
        row({1, 2, 3}, {1, 1, 1e-14}, '>', 1);  // the tiny entry is not loaded
        row({0, 3}, {1, 1}, '>', 1);
    } else if (what.rfind("packing", 0) == 0) {
        row({0, 1}, {1, 1}, '<', 1);
        row({1, 2}, {1, 1}, '=', 1);
    } else {
        row({0, 1}, {2, -1}, '<', 3);
        row({1, 2}, {1, 1}, '<', 1);
    }
    load_lp();
    EXPECT_EQ(pm->load.structure_code, c.code);
    EXPECT_EQ(pm->load.status, 0);
    EXPECT_EQ(pm->load.special_method, 0);
    for (int j = 0; j < 4; j++) EXPECT_EQ(pm->col_ub[j], c.ub_after[j]) << "column " << j;
    // The model's own bounds stay.
    double u = 0.0;
    ASSERT_EQ(KSMgetdblattrelement(model, "UB", 0, &u), 0);
    EXPECT_EQ(u, 1.0);
}

constexpr double INF = 1e30;

INSTANTIATE_TEST_SUITE_P(
    Models, MatrixStructure,
    ::testing::Values(
        StructureCase{"network", 4, -1, {1, 1, 1, 1}},
        StructureCase{"network with an inequality", 0, -1, {1, 1, 1, 1}},
        StructureCase{"+-1, long columns, mostly equalities", 1, -1, {1, 1, 1, 1}},
        StructureCase{"covering", 5, -1, {INF, INF, INF, INF}},
        StructureCase{"covering, no costs", 0, -1, {1, 1, 1, 1}},
        // Freeing the fixed column would let it cover rows 1 and 2.
        StructureCase{"covering, a column fixed at 0", 5, -1, {INF, INF, INF, 0}},
        StructureCase{"covering, barrier", 5, 2, {INF, INF, INF, INF}},
        // Column 3 has no entries: its bound is not implied.
        StructureCase{"packing", 6, -1, {INF, INF, INF, 1}},
        StructureCase{"packing, barrier", 0, 2, {1, 1, 1, 1}},
        StructureCase{"plain", 0, -1, {1, 1, 1, 1}}),
    [](const ::testing::TestParamInfo<StructureCase> &info) {
        std::string name;
        for (const char *p = info.param.what; *p != '\0'; p++)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

// A network of more than 500000 columns (arcs i -> i + 1 + j % 7 around a
// ring of 1000 nodes) under NetworkAlg 1: presolve stops and marks the
// model's data for the network simplex of the LP driver; when the supplies
// do not balance presolve ends with infeasible.
class LargeNetwork : public QuietEnvTest {
protected:
    void build(double supply, double demand, int m = 1000, int n = 500001) {
        std::vector<double> obj(n, 1.0), lb(n, 0.0), ub(n, 10.0), rhs(m, 0.0), val(2 * size_t(n));
        std::vector<int> beg(n), len(n, 2), ind(2 * size_t(n));
        std::vector<char> sense(m, '=');
        for (int j = 0; j < n; j++) {
            const int from = j % m, to = (from + 1 + j % 7) % m;
            beg[j] = 2 * j;
            ind[2 * size_t(j)] = std::min(from, to);
            ind[2 * size_t(j) + 1] = std::max(from, to);
            val[2 * size_t(j)] = from < to ? 1.0 : -1.0;
            val[2 * size_t(j) + 1] = from < to ? -1.0 : 1.0;
        }
        rhs[0] = supply;
        rhs[m / 2] = demand;
        ASSERT_EQ(KSMloadmodel(env, &model, "net", n, m, 1, 0.0, obj.data(), sense.data(),
                               rhs.data(), beg.data(), len.data(), ind.data(), val.data(),
                               lb.data(), ub.data(), nullptr, nullptr, nullptr),
                  0)
            << KSMgeterrormsg(env);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "NetworkAlg", 1), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
};

TEST_F(LargeNetwork, BalancedNetworkGoesToTheNetworkSimplex) {
    build(5.0, -5.0);
    LoadedModel lm;
    ASSERT_EQ(load_model(model, 0, &lm), 0);
    EXPECT_EQ(lm.pm->load.structure_code, 4);
    EXPECT_EQ(lm.pm->load.status, 0);
    EXPECT_EQ(lm.pm->load.special_method, 8);
    presolve_model_free(lm.env, &lm.pm);
    EXPECT_EQ(model->data->structure_code, 0);
    int status = -1;
    ASSERT_EQ(presolve_lp(model, nullptr, &status, 0), 0);
    EXPECT_EQ(status, PRESOLVE_OUTCOME_STOOD_ASIDE);
    EXPECT_EQ(model->data->structure_code, 8);
}

TEST_F(LargeNetwork, UnbalancedSuppliesAreInfeasible) {
    build(5.0, -4.0);
    LoadedModel lm;
    ASSERT_EQ(load_model(model, 0, &lm), 0);
    EXPECT_EQ(lm.pm->load.status, 3);
    presolve_model_free(lm.env, &lm.pm);
    int status = -1;
    ASSERT_EQ(presolve_lp(model, nullptr, &status, 0), 0);
    EXPECT_EQ(status, KSM_INFEASIBLE);
}

// A very wide network LP under the dual simplex would go to sifting, which
// this build has not: it stays with presolve.
TEST_F(LargeNetwork, VeryWideLpUnderTheDualSimplexStaysWithPresolve) {
    build(5.0, -5.0, 10, 60001);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "NetworkAlg", 0), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 1), 0);
    LoadedModel lm;
    ASSERT_EQ(load_model(model, 0, &lm), 0);
    EXPECT_EQ(lm.pm->load.structure_code, 4);
    EXPECT_EQ(lm.pm->load.special_method, 4);
    presolve_model_free(lm.env, &lm.pm);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Sifting", 0), 0);
    ASSERT_EQ(load_model(model, 0, &lm), 0);
    EXPECT_EQ(lm.pm->load.special_method, 0);
}

// Covering and packing LPs whose bounds the load removed reach the optimum
// of the model without presolve, at a point within the original bounds.
TEST_F(MatrixForms, CoveringAndPackingSolveToTheOptimum) {
    for (int packing : {0, 1}) {
        SCOPED_TRACE(packing ? "packing" : "covering");
        KSMfreemodel(model);
        model = nullptr;
        // Costs favour the columns of many rows; column 4 is fixed at 0.
        const double sign = packing ? -1.0 : 1.0;
        make({sign * 3, sign * 2, sign * 2, sign * 1, sign * 0.5}, {0, 0, 0, 0, 0},
             {1, 1, 1, 1, 0});
        const char sense = packing ? '<' : '>';
        row({0, 1, 4}, {1, 1, 1}, sense, 1);
        row({0, 2}, {1, 1}, sense, 1);
        row({1, 2, 3}, {1, 1, 1}, sense, 1);
        row({3, 4}, {1, 1}, sense, 1);
        load_lp();
        EXPECT_EQ(pm->load.structure_code, packing ? 6 : 5);
        presolve_model_free(lm.env, &lm.pm);
        double optimum[2] = {0, 0};
        for (int presolve : {0, -1}) {
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", presolve), 0);
            ASSERT_EQ(KSMreset(model, 0), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            ASSERT_EQ(status(), KSM_OPTIMAL);
            optimum[presolve == 0 ? 0 : 1] = objval();
            double x[5];
            ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 5, x), 0);
            for (int j = 0; j < 5; j++) {
                EXPECT_GE(x[j], -1e-6) << j;
                EXPECT_LE(x[j], (j == 4 ? 0.0 : 1.0) + 1e-6) << j;
            }
        }
        EXPECT_NEAR(optimum[1], optimum[0], 1e-6 * (1.0 + std::fabs(optimum[0])));
    }
}

// ---- Failed allocations ----------------------------------------------------

// Each allocation of the two switches failing in turn: 10001, the form
// switched from intact, nothing leaked once the model is freed.
TEST(MatrixFormsMemory, EveryFailedAllocationIsReported) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    KSMmodel *model = nullptr;
    const double obj[] = {1, 2, 3}, lb[] = {0, 0, 0}, ub[] = {4, 4, 4};
    ASSERT_EQ(KSMnewmodel(env, &model, "sweep", 3, obj, lb, ub, nullptr, nullptr), 0);
    int r0[] = {0, 1, 2}, r1[] = {0, 2};
    double v0[] = {1, 2, 3}, v1[] = {-1, 1};
    ASSERT_EQ(KSMaddconstr(model, 3, r0, v0, '<', 5, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 2, r1, v1, '=', 0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const EntryMap expected = model_entries(model);
    for (int step = 0; step < 2; step++) {
        int successes = 0, failures = 0;
        for (long k = 0; k < 200 && successes == 0; k++) {
            const int64_t before = env->owner.mem_in_use;
            {
                LoadedModel lm;
                ASSERT_EQ(load_model(model, 0, &lm), 0);
                PresolveModel *pm = lm.pm;
                if (step == 0) {
                    ASSERT_EQ(presolve_arrays_to_linked(pm, env), 0);
                }
                // Step 1 switches back from lists of a block grown by an
                // insertion, so that the lists move to a new block.
                if (step == 1) {
                    ASSERT_EQ(presolve_arrays_to_linked(pm, env), 0);
                    // An empty free list: the insertion adds a block.
                    while (pm->nodes.free_head != nullptr) {
                        pm->nodes.free_head = pm->nodes.free_head->next_in_col;
                        pm->nodes.free_count--;
                    }
                    ASSERT_EQ(presolve_insert_nonzero(env, pm, 1, 1, 7.0, nullptr), 0);
                    ASSERT_EQ(presolve_linked_to_arrays(env, pm), 0);
                }
                EntryMap want = expected;
                if (step == 1) want[{1, 1}] = 7.0;
                heap.countdown = k;
                const int rc = step == 0 ? presolve_linked_to_arrays(env, pm) == 0
                                               ? presolve_arrays_to_linked(pm, env)
                                               : ERR_OUT_OF_MEMORY
                                         : presolve_arrays_to_linked(pm, env);
                heap.countdown = -1;
                ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "allocation " << k << ": " << rc;
                EntryMap rows;
                EXPECT_EQ(array_entries(pm, &rows), want) << "allocation " << k;
                if (rc == 0) {
                    successes++;
                    EXPECT_EQ(linked_entries(pm), want);
                } else {
                    failures++;
                }
            }
            EXPECT_EQ(env->owner.mem_in_use, before) << "allocation " << k;
        }
        EXPECT_EQ(successes, 1) << "step " << step;
        EXPECT_GT(failures, 0) << "step " << step;
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// ---- Netlib models ---------------------------------------------------------

class MatrixFormsFile : public ::testing::TestWithParam<const char *> {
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

// The LP load holds the model's matrix in both array forms; round trips
// keep it, also after deletions and removed rows in the linked form.
TEST_P(MatrixFormsFile, RoundTripsKeepTheModel) {
    ASSERT_EQ(load_model(model, 0, &lm), 0);
    PresolveModel *pm = lm.pm;
    const EntryMap expected = model_entries(model);
    EntryMap rows;
    EXPECT_EQ(array_entries(pm, &rows), expected);
    EXPECT_EQ(rows, expected);
    ASSERT_EQ(presolve_arrays_to_linked(pm, lm.env), 0);
    EXPECT_EQ(linked_entries(pm), expected);
    presolve_compute_row_activity(pm, lm.env, 0, nullptr);
    ASSERT_NO_FATAL_FAILURE(expect_round_trip(pm, lm.env));

    // Every third row removed with its entries, as a reduction does.
    for (int32_t i = 0; i < pm->num_rows; i += 3) {
        for (PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row) {
            if (e->column < 0) continue;
            pm->col_len[e->column]--;
            e->column = -1;
        }
        pm->row_len[i] = -1;
    }
    ASSERT_NO_FATAL_FAILURE(expect_round_trip(pm, lm.env));
    // And once more from the arrays the switch left.
    ASSERT_NO_FATAL_FAILURE(expect_round_trip(pm, lm.env));
}

INSTANTIATE_TEST_SUITE_P(Netlib, MatrixFormsFile,
                         ::testing::Values("afiro", "sc105", "bandm", "ship04s", "scsd6", "25fv47"),
                         CaseName());

}  // namespace
