// The normal-matrix graph: small models with known lists (dense columns,
// empty rows, cone columns sparse and dense), rows whose lists come from
// the walk and rows whose lists come from the scan, random models and
// Netlib models against a graph built pair by pair, the memory limits, a
// limit while building, bad input and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier/dense_columns.h"
#include "barrier/normal_graph.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "netlib_data.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/threads.h"
#include "runtime/alloc.h"
#include "runtime/work.h"
#include "test_env.h"
#include "barrier_work_builder.h"

namespace {

using Column = std::vector<int>;  // row indices
using Lists = std::vector<std::vector<int32_t>>;

KSMmodel *model_with_columns(KSMenv *env, int m, const std::vector<Column> &cols) {
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "graph", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    if (model == nullptr) return nullptr;
    std::vector<char> sense(size_t(m), '<');
    std::vector<double> rhs(size_t(m), 1.0);
    std::vector<int> beg(size_t(m), 0);
    EXPECT_EQ(KSMaddconstrs(model, m, 0, beg.data(), nullptr, nullptr, sense.data(), rhs.data(),
                            nullptr),
              0);
    for (const Column &c : cols) {
        const std::vector<double> ones(c.size(), 1.0);
        EXPECT_EQ(KSMaddvar(model, int(c.size()), c.data(), ones.data(), 0.0, 0.0, 1.0, 'C',
                            nullptr),
                  0);
    }
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

// The columns of a loaded model.
std::vector<Column> columns_of(const Model *model) {
    const ModelData *d = model->data;
    std::vector<Column> cols(size_t(d->num_vars));
    for (int32_t j = 0; j < d->num_vars; j++)
        for (int64_t p = d->matrix.col_beg[j]; p < d->matrix.col_beg[j] + d->matrix.col_len[j]; p++)
            cols[size_t(j)].push_back(d->matrix.row_ind[p]);
    return cols;
}

// What the graph is made of: the model's columns, the dense list (entries
// j < n a model column, n + c cone c) and the cones (their member columns).
struct GraphInput {
    int m = 0;
    std::vector<Column> cols;
    std::vector<int32_t> dense;
    std::vector<std::vector<int>> cones;
};

std::vector<int32_t> cone_pattern(const GraphInput &in, int c) {
    std::set<int32_t> rows;
    for (int j : in.cones[size_t(c)]) rows.insert(in.cols[size_t(j)].begin(), in.cols[size_t(j)].end());
    return {rows.begin(), rows.end()};
}

// The graph pair by pair: every two rows of a column that is not dense,
// every two rows of a cone pattern that is not dense, and each row of a
// dense column or cone with its node.
Lists brute_force_graph(const GraphInput &in) {
    const int n = int(in.cols.size()), k = int(in.dense.size()), nodes = in.m + k;
    std::vector<std::set<int32_t>> adj(static_cast<size_t>(nodes));
    std::vector<int> dense_of(size_t(n + int(in.cones.size())), -1);
    for (int t = 0; t < k; t++) dense_of[size_t(in.dense[size_t(t)])] = t;
    auto clique = [&](const std::vector<int32_t> &rows) {
        for (int32_t a : rows)
            for (int32_t b : rows)
                if (a != b) adj[size_t(a)].insert(b);
    };
    auto star = [&](const std::vector<int32_t> &rows, int32_t node) {
        for (int32_t r : rows) {
            adj[size_t(r)].insert(node);
            adj[size_t(node)].insert(r);
        }
    };
    for (int j = 0; j < n; j++) {
        const std::vector<int32_t> rows(in.cols[size_t(j)].begin(), in.cols[size_t(j)].end());
        if (dense_of[size_t(j)] >= 0)
            star(rows, in.m + dense_of[size_t(j)]);
        else
            clique(rows);
    }
    for (int c = 0; c < int(in.cones.size()); c++) {
        const std::vector<int32_t> rows = cone_pattern(in, c);
        if (dense_of[size_t(n + c)] >= 0)
            star(rows, in.m + dense_of[size_t(n + c)]);
        else
            clique(rows);
    }
    Lists out(static_cast<size_t>(nodes));
    for (int i = 0; i < nodes; i++) out[size_t(i)].assign(adj[size_t(i)].begin(), adj[size_t(i)].end());
    return out;
}

// The barrier work's fields for an input, in arrays the fixture owns (the
// graph itself comes from the environment and goes with
// normal_graph_free).
struct WorkFields {
    std::vector<int32_t> dense_pos, dense_list, cone_mark;
    std::vector<int64_t> cone_row_begin, row_cone_begin, reduced_beg;
    std::vector<int32_t> cone_rows, row_cones, densest, reduced_rows;
    BarrierWork bw{};

    // with_densest: also the densest sparse cone of each row and the
    // reduced row sets of the cones.
    void setup(const GraphInput &in, bool with_densest = false) {
        const int n = int(in.cols.size()), nc = int(in.cones.size());
        bw = BarrierWork{};
        bw.rows = in.m;
        bw.cols = n;
        bw.dense.count = int32_t(in.dense.size());
        dense_pos.assign(size_t(n), -1);
        cone_mark.assign(size_t(std::max(nc, 1)), -1);
        dense_list = in.dense;
        for (size_t t = 0; t < in.dense.size(); t++) {
            if (in.dense[t] < n)
                dense_pos[size_t(in.dense[t])] = int32_t(t);
            else
                cone_mark[size_t(in.dense[t] - n)] = int32_t(t);
        }
        // The first column of each cone is marked -2, a regular column.
        for (const auto &members : in.cones)
            if (dense_pos[size_t(members[0])] < 0) dense_pos[size_t(members[0])] = -2;
        bw.dense.pos = dense_pos.data();
        bw.dense.list = dense_list.empty() ? nullptr : dense_list.data();
        if (nc == 0) return;
        bw.cones = nc;
        bw.cone.mark = cone_mark.data();
        std::vector<std::vector<int32_t>> patterns, of_row(size_t(in.m));
        cone_row_begin = {0};
        for (int c = 0; c < nc; c++) {
            patterns.push_back(cone_pattern(in, c));
            for (int32_t r : patterns.back()) {
                cone_rows.push_back(r);
                of_row[size_t(r)].push_back(c);
            }
            cone_row_begin.push_back(int64_t(cone_rows.size()));
        }
        row_cone_begin = {0};
        for (int i = 0; i < in.m; i++) {
            row_cones.insert(row_cones.end(), of_row[size_t(i)].begin(), of_row[size_t(i)].end());
            row_cone_begin.push_back(int64_t(row_cones.size()));
        }
        bw.cone_map.row_begin = cone_row_begin.data();
        bw.cone_map.rows = cone_rows.empty() ? nullptr : cone_rows.data();
        bw.cone_map.row_cone_begin = row_cone_begin.data();
        bw.cone_map.row_cones = row_cones.empty() ? nullptr : row_cones.data();
        if (!with_densest) return;
        // The densest sparse cone column D: each of its rows names it, and
        // the reduced set of every other cone is its rows outside D (D keeps
        // all its rows).
        int32_t top = -1;
        for (int c = 0; c < nc; c++)
            if (cone_mark[size_t(c)] < 0 &&
                (top < 0 || patterns[size_t(c)].size() > patterns[size_t(top)].size()))
                top = c;
        densest.assign(size_t(in.m), -1);
        if (top >= 0)
            for (int32_t r : patterns[size_t(top)]) densest[size_t(r)] = top;
        reduced_beg = {0};
        for (int c = 0; c < nc; c++) {
            for (int32_t r : patterns[size_t(c)])
                if (c == top || top < 0 || densest[size_t(r)] != top) reduced_rows.push_back(r);
            reduced_beg.push_back(int64_t(reduced_rows.size()));
        }
        bw.cone_map.dominant = densest.data();
        bw.cone_map.row_begin2 = reduced_beg.data();
        bw.cone_map.rows2 = reduced_rows.empty() ? nullptr : reduced_rows.data();
    }
};

Lists graph_lists(const BarrierWork &bw) {
    Lists out(size_t(bw.graph.nodes));
    for (int32_t i = 0; i < bw.graph.nodes; i++)
        out[size_t(i)].assign(bw.graph.adj + bw.graph.beg[i], bw.graph.adj + bw.graph.beg[i + 1]);
    return out;
}

// The stored graph is well formed: starts from 0 rising to the length.
void expect_consistent(const BarrierWork &bw, int32_t nodes) {
    ASSERT_EQ(nodes, bw.graph.nodes);
    ASSERT_NE(nullptr, bw.graph.beg);
    EXPECT_EQ(0, bw.graph.beg[0]);
    for (int32_t i = 0; i < nodes; i++) ASSERT_LE(bw.graph.beg[i], bw.graph.beg[i + 1]);
    EXPECT_EQ(bw.graph.len, bw.graph.beg[nodes]);
}

class NormalGraphTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override { KSMfreeenv(env); }

    // Builds the graph of `in` and compares it with `want` (the pair-by-pair
    // graph when empty).
    void expect_graph(const GraphInput &in, const Lists &want, bool with_densest = false) {
        KSMmodel *model = model_with_columns(env, in.m, in.cols);
        ASSERT_NE(model, nullptr);
        WorkFields w;
        w.setup(in, with_densest);
        WorkCounter counter;
        work_counter_init(&counter, 0);
        ASSERT_EQ(0, normal_graph_build(model, barrier_test::normal_view(model, &w.bw), &w.bw.graph, &counter));
        EXPECT_EQ(KSM_LOADED, model->status);
        ASSERT_NO_FATAL_FAILURE(expect_consistent(w.bw, in.m + int32_t(in.dense.size())));
        EXPECT_EQ(want.empty() ? brute_force_graph(in) : want, graph_lists(w.bw));
        EXPECT_GT(counter.work, 0.0);
        normal_graph_free(model->env, &w.bw.graph);
        EXPECT_EQ(nullptr, w.bw.graph.beg);
        EXPECT_EQ(nullptr, w.bw.graph.adj);
        KSMfreemodel(model);
    }

    KSMenv *env = nullptr;
};

struct KnownCase {
    const char *name;
    GraphInput in;
    Lists want;
};

// Six rows; rows are nodes 0-5, dense columns 6 and up.
std::vector<KnownCase> known_cases() {
    return {
        // Rows 0 and 1 share only the dense column 0: not adjacent, each
        // adjacent to its node 6; column 1 joins rows 2 and 3.
        {"rows_sharing_only_a_dense_column",
         {4, {{0, 1}, {2, 3}}, {0}, {}},
         {{4}, {4}, {3}, {2}, {0, 1}}},
        // Rows 0 and 1 share the dense column and a regular one.
        {"rows_sharing_a_dense_and_a_regular_column",
         {3, {{0, 1, 2}, {0, 1}}, {0}, {}},
         {{1, 3}, {0, 3}, {3}, {0, 1, 2}}},
        // Row 1 holds no entry.
        {"empty_row", {3, {{0, 2}}, {}, {}}, {{2}, {}, {0}}},
        {"no_rows_at_all", {0, {}, {}, {}}, {}},
        // Two dense columns in the same rows: both nodes, no edge between
        // the nodes themselves nor between the rows.
        {"two_dense_columns_over_the_same_rows",
         {2, {{0, 1}, {0, 1}}, {1, 0}, {}},
         {{2, 3}, {2, 3}, {0, 1}, {0, 1}}},
        // A cone of columns 0 (rows 0, 1) and 1 (rows 2, 3): its cone column
        // couples all four rows, though no model column joins 1 and 2.
        {"sparse_cone_couples_its_rows",
         {5, {{0, 1}, {2, 3}, {4}}, {}, {{0, 1}}},
         {{1, 2, 3}, {0, 2, 3}, {0, 1, 3}, {0, 1, 2}, {}}},
        // The same cone dense (entry n + 0 = 3): its node 5 has the four
        // rows; rows 0, 1 and 2, 3 keep their own columns.
        {"dense_cone_has_a_node",
         {5, {{0, 1}, {2, 3}, {4}}, {3}, {{0, 1}}},
         {{1, 5}, {0, 5}, {3, 5}, {2, 5}, {}, {0, 1, 2, 3}}},
        // The cone's second column dense as a model column as well.
        {"dense_cone_and_its_dense_column",
         {4, {{0, 1}, {2, 3}}, {1, 2}, {{0, 1}}},
         {{1, 5}, {0, 5}, {4, 5}, {4, 5}, {2, 3}, {0, 1, 2, 3}}},
    };
}

TEST_F(NormalGraphTest, KnownLists) {
    for (const KnownCase &c : known_cases()) {
        SCOPED_TRACE(c.name);
        // The pair-by-pair graph agrees with the lists written out, which
        // vouches for it in the larger tests.
        EXPECT_EQ(c.want, brute_force_graph(c.in));
        if (c.want.empty()) {
            KSMmodel *model = model_with_columns(env, c.in.m, c.in.cols);
            ASSERT_NE(model, nullptr);
            WorkFields w;
            w.setup(c.in);
            ASSERT_EQ(0, normal_graph_build(model, barrier_test::normal_view(model, &w.bw), &w.bw.graph, nullptr));
            EXPECT_EQ(0, w.bw.graph.nodes);
            EXPECT_EQ(0, w.bw.graph.len);
            normal_graph_free(model->env, &w.bw.graph);
            KSMfreemodel(model);
            continue;
        }
        expect_graph(c.in, c.want);
    }
}

// Lists through the walk and through the scan.  Twenty long columns cover
// the same 300 rows (and a few random ones each): once a row of that block
// has walked one of them, the rows left to scan are far cheaper than the
// columns left to walk, so those rows finish by the scan; the rows outside
// the block walk their short path columns to the end.  Dense columns and
// dense cones in the block make the scan add dense nodes, both ones the
// walk met before it stopped and ones it never reached; sparse cones over
// the block give the scan rows taken before the walk began.
std::vector<std::pair<const char *, GraphInput>> walk_and_scan_cases() {
    std::vector<std::pair<const char *, GraphInput>> cases;
    const int m = 1000;
    GraphInput base;
    base.m = m;
    for (int i = 0; i + 1 < m; i++) base.cols.push_back({i, i + 1});
    std::mt19937 rng(7);
    for (int t = 0; t < 20; t++) {
        Column c;
        for (int i = 0; i < 300; i++) c.push_back(i);
        for (int e = 0; e < 5; e++) c.push_back(300 + int(rng() % 700));
        std::sort(c.begin(), c.end());
        c.erase(std::unique(c.begin(), c.end()), c.end());
        base.cols.push_back(c);
    }
    cases.push_back({"walk_and_scan", base});
    const int n = int(base.cols.size());
    GraphInput with_dense = base;
    with_dense.dense = {n - 1, n - 20, 5, 700};
    cases.push_back({"scan_with_dense_columns", with_dense});
    GraphInput with_cones = base;
    with_cones.cones = {{n - 2, n - 3}, {10, 500}, {900, 901, 902}};
    cases.push_back({"scan_with_sparse_cones", with_cones});
    GraphInput dense_cone = with_cones;
    dense_cone.dense = {n + 0, n - 5, n + 2};
    cases.push_back({"scan_with_dense_cones", dense_cone});
    // A column in every row: every list is full at once.
    GraphInput full = base;
    full.cols.push_back(Column());
    for (int i = 0; i < m; i++) full.cols.back().push_back(i);
    cases.push_back({"every_list_full", full});
    return cases;
}

TEST_F(NormalGraphTest, WalkAndScanGiveTheSameLists) {
    for (const auto &[name, in] : walk_and_scan_cases()) {
        SCOPED_TRACE(name);
        expect_graph(in, {});
    }
}

// Random models: columns of random lengths (some long), random dense
// columns and cones, with and without the densest-cone data.
TEST_F(NormalGraphTest, RandomModelsMatchThePairByPairGraph) {
    std::mt19937 rng(20261220);
    for (int trial = 0; trial < 40; trial++) {
        SCOPED_TRACE(trial);
        GraphInput in;
        in.m = 1 + int(rng() % 120);
        const int n = int(rng() % 150);
        for (int j = 0; j < n; j++) {
            const int len = rng() % 10 == 0 ? int(rng() % uint32_t(in.m)) : int(rng() % 4);
            std::set<int> rows;
            while (int(rows.size()) < len) rows.insert(int(rng() % uint32_t(in.m)));
            in.cols.emplace_back(rows.begin(), rows.end());
        }
        std::vector<int> free_cols(static_cast<size_t>(n));
        for (int j = 0; j < n; j++) free_cols[size_t(j)] = j;
        std::shuffle(free_cols.begin(), free_cols.end(), rng);
        size_t next = 0;
        const int nc = trial % 2 == 0 ? 0 : int(rng() % 5);
        for (int c = 0; c < nc && next + 2 <= free_cols.size(); c++) {
            const size_t size = 1 + rng() % 3;
            std::vector<int> members;
            for (size_t t = 0; t < size && next < free_cols.size(); t++)
                members.push_back(free_cols[next++]);
            in.cones.push_back(members);
        }
        const int ncones = int(in.cones.size());
        std::set<int32_t> dense;
        const int want_dense = int(rng() % 6);
        for (int t = 0; t < want_dense && n + ncones > 0; t++)
            dense.insert(int32_t(rng() % uint32_t(n + ncones)));
        in.dense.assign(dense.begin(), dense.end());
        std::shuffle(in.dense.begin(), in.dense.end(), rng);
        expect_graph(in, {}, trial % 4 == 3);
    }
}

// Netlib models with the dense columns that the selection picks: by length
// with a wanted count (the derived thresholds pick none on most of them),
// by separation (a separator's worth), and none.
class NormalGraphNetlib : public NormalGraphTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(NormalGraphNetlib, MatchesThePairByPairGraph) {
    const std::string name = GetParam();
    const std::string missing = netlib_missing(name);
    if (!missing.empty()) GTEST_SKIP() << missing;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_BARDENSECOUNT", 8), 0);
    GraphInput in;
    in.m = model->data->num_constrs;
    in.cols = columns_of(model);
    std::vector<std::vector<int32_t>> selections;
    for (int sep : {0, 1}) {
        std::vector<int32_t> col_index(in.cols.size(), -1);
        DenseColumns dc{};
        dc.col_index = col_index.data();
        dc.dense_sep = sep;
        ASSERT_EQ(0, dense_columns_select(model, &dc, nullptr));
        selections.emplace_back(dc.list, dc.list + dc.count);
        dense_columns_clear(model, &dc);
    }
    if (in.m >= 1000) {
        EXPECT_EQ(8u, selections[0].size());
    }
    selections.emplace_back();
    KSMfreemodel(model);
    for (const std::vector<int32_t> &dense : selections) {
        SCOPED_TRACE(dense.size());
        in.dense = dense;
        expect_graph(in, {});
    }
}

INSTANTIATE_TEST_SUITE_P(Models, NormalGraphNetlib,
                         ::testing::Values("afiro", "25fv47", "fit1p", "ship08l", "pilot87",
                                           "d2q06c"),
                         [](const auto &info) { return std::string(info.param); });

// A graph whose 8 bytes per entry pass KEST_PAR_BARMEMLIMIT or the soft
// memory limit: status 17, result 0, the graph stored, and the
// environment's soft-memory mark set (check_limits answers 17 from then
// on).  Within the limits nothing is reported.
TEST_F(NormalGraphTest, MemoryLimitsGiveStatusSeventeen) {
    GraphInput in;
    in.m = 50;
    for (int i = 0; i + 1 < in.m; i++) in.cols.push_back({i, i + 1});
    const int64_t entries = 2 * (in.m - 1);
    struct Case {
        const char *name, *param;
        double value;
        int want_status;
    } cases[] = {
        {"bar_limit_below_the_graph", "KEST_PAR_BARMEMLIMIT", (8.0 * double(entries) - 4) * 1e-9,
         KSM_MEM_LIMIT},
        {"bar_limit_above_the_graph", "KEST_PAR_BARMEMLIMIT", (8.0 * double(entries) + 4) * 1e-9,
         KSM_LOADED},
        {"soft_limit", "SoftMemLimit", 1e-9, KSM_MEM_LIMIT},
        {"no_limit", "KEST_PAR_BARMEMLIMIT", 1e100, KSM_LOADED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KSMmodel *model = model_with_columns(env, in.m, in.cols);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(0, KSMsetdblparam(KSMgetenv(model), c.param, c.value));
        WorkFields w;
        w.setup(in);
        ASSERT_EQ(0, normal_graph_build(model, barrier_test::normal_view(model, &w.bw), &w.bw.graph, nullptr));
        EXPECT_EQ(c.want_status, model->status);
        ASSERT_NO_FATAL_FAILURE(expect_consistent(w.bw, in.m));
        EXPECT_EQ(entries, w.bw.graph.len);
        EXPECT_EQ(brute_force_graph(in), graph_lists(w.bw));
        EXPECT_EQ(c.want_status == KSM_MEM_LIMIT ? KSM_MEM_LIMIT : 0,
                  check_limits(model->env, nullptr));
        limits_begin_optimization(model->env);
        normal_graph_free(model->env, &w.bw.graph);
        KSMfreemodel(model);
    }
}

// A graph whose 8 bytes per entry would take the memory in use past
// MemLimit: 10001, with the graph stored in full for the caller to free.
// Counted from nothing in use, the limit of 10 bytes per entry leaves room
// for the graph itself (4 bytes per entry and the growth of its array) but
// not for the 8 more of the test.
TEST_F(NormalGraphTest, MemLimitGivesOutOfMemory) {
    GraphInput in;
    in.m = 1000;
    in.cols.push_back(Column());
    for (int i = 0; i < in.m; i++) in.cols.back().push_back(i);
    const double entries = double(in.m) * double(in.m - 1);
    // Memory counted from here on, starting from nothing in use.
    Env *master = env->shared.master != nullptr ? env->shared.master : env;
    if (master->owner.mem_count_lock == nullptr) {
        ASSERT_EQ(mutex_create(&master->owner.mem_count_lock), 0);
    }
    KSMmodel *model = model_with_columns(env, in.m, in.cols);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(0, build_row_matrix(model));
    mem_flush_thread_delta(env, current_worker_record(env));
    master->owner.mem_in_use = 0;
    ASSERT_EQ(0, KSMsetdblparam(KSMgetenv(model), "MemLimit", 10.0 * entries * 1e-9));
    WorkFields w;
    w.setup(in);
    EXPECT_EQ(ERR_OUT_OF_MEMORY, normal_graph_build(model, barrier_test::normal_view(model, &w.bw), &w.bw.graph, nullptr));
    EXPECT_EQ(KSM_LOADED, model->status);
    ASSERT_NO_FATAL_FAILURE(expect_consistent(w.bw, in.m));
    EXPECT_EQ(brute_force_graph(in), graph_lists(w.bw));
    normal_graph_free(model->env, &w.bw.graph);
    // With room for the test as well the same graph is built.
    ASSERT_EQ(0, KSMsetdblparam(KSMgetenv(model), "MemLimit", 20.0 * entries * 1e-9));
    EXPECT_EQ(0, normal_graph_build(model, barrier_test::normal_view(model, &w.bw), &w.bw.graph, nullptr));
    normal_graph_free(model->env, &w.bw.graph);
    KSMfreemodel(model);
}

// A work limit found while building: status word, result 0, a stored graph
// that is well formed, holding the lists built so far and empty lists for
// the nodes not reached.
TEST_F(NormalGraphTest, LimitWhileBuildingGoesToTheStatusWord) {
    GraphInput in;
    in.m = 3000;
    std::mt19937 rng(3);
    for (int j = 0; j < 3000; j++) {
        std::set<int> rows;
        while (rows.size() < 40) rows.insert(int(rng() % 3000));
        in.cols.emplace_back(rows.begin(), rows.end());
    }
    KSMmodel *model = model_with_columns(env, in.m, in.cols);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(0, KSMsetdblparam(KSMgetenv(model), "WorkLimit", 0.0));
    WorkFields w;
    w.setup(in);
    WorkCounter counter;
    work_counter_init(&counter, 0);
    ASSERT_EQ(0, normal_graph_build(model, barrier_test::normal_view(model, &w.bw), &w.bw.graph, &counter));
    EXPECT_EQ(KSM_WORK_LIMIT, model->status);
    ASSERT_NO_FATAL_FAILURE(expect_consistent(w.bw, in.m));
    const Lists got = graph_lists(w.bw), want = brute_force_graph(in);
    int built = 0;
    while (built < in.m && !got[size_t(built)].empty()) built++;
    EXPECT_GT(built, 0);
    EXPECT_LT(built, in.m);
    for (int i = 0; i < in.m; i++)
        EXPECT_EQ(i < built ? want[size_t(i)] : std::vector<int32_t>(), got[size_t(i)]) << i;
    normal_graph_free(model->env, &w.bw.graph);
    KSMfreemodel(model);
}

TEST_F(NormalGraphTest, BadInput) {
    GraphInput in;
    in.m = 3;
    in.cols = {{0, 1}, {1, 2}, {0, 2}, {0}};
    in.dense = {1, 4};
    in.cones = {{2, 3}};
    KSMmodel *model = model_with_columns(env, in.m, in.cols);
    ASSERT_NE(model, nullptr);
    WorkFields ok;
    ok.setup(in);
    EXPECT_EQ(ERR_NULL_ARGUMENT, normal_graph_build(nullptr, barrier_test::normal_view(nullptr, &ok.bw), &ok.bw.graph, nullptr));
    EXPECT_EQ(ERR_NULL_ARGUMENT, normal_graph_build(model, nullptr, nullptr, nullptr));
    struct {
        const char *what;
        void (*spoil)(WorkFields *);
        int want;
    } cases[] = {
        {"rows differ from the model's", [](WorkFields *f) { f->bw.rows = 4; }, ERR_INVALID_ARGUMENT},
        {"negative dense count", [](WorkFields *f) { f->bw.dense.count = -1; }, ERR_INVALID_ARGUMENT},
        {"no dense list", [](WorkFields *f) { f->bw.dense.list = nullptr; }, ERR_NULL_ARGUMENT},
        {"list entry past the cones", [](WorkFields *f) { f->dense_list[1] = 5; },
         ERR_INVALID_ARGUMENT},
        {"list names a column that is not dense", [](WorkFields *f) { f->dense_list[0] = 0; },
         ERR_INVALID_ARGUMENT},
        {"dense index past the list", [](WorkFields *f) { f->dense_pos[0] = 2; },
         ERR_INVALID_ARGUMENT},
        {"two columns on one position", [](WorkFields *f) { f->dense_pos[0] = 0; },
         ERR_INVALID_ARGUMENT},
        {"cone position disagrees", [](WorkFields *f) { f->cone_mark[0] = 0; },
         ERR_INVALID_ARGUMENT},
        {"negative cone count", [](WorkFields *f) { f->bw.cones = -1; }, ERR_INVALID_ARGUMENT},
        {"no cone rows", [](WorkFields *f) { f->bw.cone_map.rows = nullptr; }, ERR_NULL_ARGUMENT},
        {"cone row out of range", [](WorkFields *f) { f->cone_rows[0] = 3; }, ERR_INVALID_ARGUMENT},
        {"row's cone out of range", [](WorkFields *f) { f->row_cones[0] = 1; }, ERR_INVALID_ARGUMENT},
        {"decreasing cone starts", [](WorkFields *f) { f->row_cone_begin[1] = 5; },
         ERR_INVALID_ARGUMENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WorkFields w;
        w.setup(in);
        c.spoil(&w);
        EXPECT_EQ(c.want, normal_graph_build(model, barrier_test::normal_view(model, &w.bw), &w.bw.graph, nullptr));
        EXPECT_EQ(nullptr, w.bw.graph.beg);
        EXPECT_EQ(nullptr, w.bw.graph.adj);
    }
    // The unspoilt input builds.
    ASSERT_EQ(0, normal_graph_build(model, barrier_test::normal_view(model, &ok.bw), &ok.bw.graph, nullptr));
    EXPECT_EQ(brute_force_graph(in), graph_lists(ok.bw));
    normal_graph_free(model->env, &ok.bw.graph);
    KSMfreemodel(model);
}

// Allocation failures: every allocation of the build fails in turn (the
// row-wise copy, the starts, the entries and their growth, the marks).
// Each gives 10001 with a well-formed stored graph, nothing is left once
// the graph is freed, and the first run that gets through gives the full
// graph.
long live_blocks = 0;
long fail_budget = -1;
bool take_alloc() {
    if (fail_budget == 0) return false;
    if (fail_budget > 0) fail_budget--;
    return true;
}
void *fail_malloc(size_t n, void *) {
    void *p = take_alloc() ? std::malloc(n) : nullptr;
    if (p) live_blocks++;
    return p;
}
void *fail_calloc(size_t c, size_t n, void *) {
    void *p = take_alloc() ? std::calloc(c, n) : nullptr;
    if (p) live_blocks++;
    return p;
}
void *fail_realloc(void *old, size_t n, void *) {
    void *p = take_alloc() ? std::realloc(old, n) : nullptr;
    if (p && !old) live_blocks++;
    return p;
}
void fail_free(void *p, void *) {
    if (p) live_blocks--;
    std::free(p);
}

TEST(NormalGraphAllocation, FailuresReturnOutOfMemoryAndLeakNothing) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    // Rows whose lists outgrow the first capacity of ten entries per node,
    // dense columns and a cone.
    GraphInput in;
    in.m = 60;
    std::mt19937 rng(5);
    for (int j = 0; j < 80; j++) {
        std::set<int> rows;
        while (rows.size() < 6) rows.insert(int(rng() % 60));
        in.cols.emplace_back(rows.begin(), rows.end());
    }
    in.dense = {3, 81, 40};
    in.cones = {{0, 1}, {2, 5}};
    env->shared.hooks.malloc_hook = fail_malloc;
    env->shared.hooks.calloc_hook = fail_calloc;
    env->shared.hooks.realloc_hook = fail_realloc;
    env->shared.hooks.free_hook = fail_free;
    KSMmodel *model = model_with_columns(env, in.m, in.cols);
    ASSERT_NE(model, nullptr);
    const Lists want = brute_force_graph(in);
    bool passed = false;
    int failures = 0;
    for (long budget = 0; budget < 200 && !passed; budget++) {
        SCOPED_TRACE(budget);
        free_row_matrix(model);
        WorkFields w;
        w.setup(in);
        const long before = live_blocks;
        fail_budget = budget;
        const int rc = normal_graph_build(model, barrier_test::normal_view(model, &w.bw), &w.bw.graph, nullptr);
        fail_budget = -1;
        if (rc == 0) {
            EXPECT_EQ(want, graph_lists(w.bw));
            passed = true;
        } else {
            ASSERT_EQ(ERR_OUT_OF_MEMORY, rc);
            failures++;
            if (w.bw.graph.beg != nullptr) {
                ASSERT_NO_FATAL_FAILURE(expect_consistent(w.bw, in.m + 3));
            }
        }
        free_row_matrix(model);
        normal_graph_free(model->env, &w.bw.graph);
        EXPECT_EQ(before, live_blocks);
    }
    EXPECT_TRUE(passed);
    EXPECT_GT(failures, 4);
    KSMfreemodel(model);
    env->shared.hooks = EnvHooks{};
    KSMfreeenv(env);
}

}  // namespace
