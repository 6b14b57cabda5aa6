// The steps of the probing pass: row selection, column scan, row
// candidates, the thread count and the deterministic split, the parallel
// run of the jobs with a stand-in search and its merge, and the transfer
// of bounds and equalities to the working model.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "presolve/cliques/presolve_clique_table.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/probing/probe_driver.h"
#include "presolve/probing/probe_driver_internal.h"
#include "presolve/probing/probe_workspace.h"
#include "presolve/kernel/row_activity.h"
#include "presolve_test_env.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;

// ---- Thread count and split ----

TEST(ProbeJobCount, GatesAndCap) {
    struct Case {
        int32_t cands;
        double entries;
        double budget;
        int32_t available;
        int32_t threads;
    };
    const Case cases[] = {
        {49, 1e9, 1e10, 8, 1},       // fewer than 50 candidates
        {50, 1e9, 1e10, 8, 8},       // enough of everything
        {1000, 1e5, 1e10, 8, 1},     // candidates x entries below 1e9
        {1000, 1e7, 1.9e9, 8, 1},    // budget below 2e9
        {1000, 1e7, 1e10, 16, 12},   // at most twelve
        {1000, 1e7, 1e10, 1, 1},     // one thread available
        {1000, 1e7, 1e10, 0, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.threads, probe_thread_count(c.cands, c.entries, c.budget, c.available))
            << c.cands << " candidates, " << c.available << " threads";
    }
}

// A round kept on one job by the rule above still splits into a fixed
// number of jobs when it is large; the jobs then share the one job's
// budget in plain work.
TEST(ProbeJobCount, LargeRoundsShareOneBudget) {
    struct Case {
        int32_t cands;
        double entries;
        int32_t jobs;
    };
    const Case cases[] = {
        {1000, 1e6, 8},
        {400, 2.5e5, 8},
        {399, 1e6, 1},   // fewer than 50 candidates per job
        {1000, 9e4, 1},  // candidates x entries below 1e8
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.jobs, probe_team_job_count(c.cands, c.entries))
            << c.cands << " candidates, " << c.entries << " entries";
    EXPECT_EQ(5e7, probe_team_job_budget(5e7, 1));
    // Eight jobs charge 8^0.33 times their plain work: each stops after an
    // eighth of the budget's plain work.
    EXPECT_NEAR(5e7 / 8.0, probe_team_job_budget(5e7, 8) / std::pow(8.0, 0.33), 1e-6);
}

// The chunks are contiguous, cover every candidate and balance the weight;
// a split whose chunks cannot all have 10 candidates falls back to fewer
// threads, down to one.
TEST(ProbeSplit, ByWeightWithFallback) {
    struct Case {
        const char *name;
        std::vector<double> weights;
        int32_t T;
        std::vector<int32_t> starts;  // expected chunk starts, then the end
    };
    std::vector<double> forty_equal(40, 1.0);
    std::vector<double> heavy_first(40, 1.0);
    heavy_first[0] = 100.0;  // the first chunk would hold one candidate
    std::vector<double> thirty_five(35, 2.0);
    std::vector<double> nine(9, 1.0);
    std::vector<double> rows_after(30, 1.0);
    for (int i = 20; i < 30; i++) rows_after[size_t(i)] = 2.0;  // row candidates: longer rows
    const Case cases[] = {
        {"four equal chunks", forty_equal, 4, {0, 10, 20, 30, 40}},
        {"twelve asked, four fit", forty_equal, 12, {0, 10, 20, 30, 40}},
        {"35 candidates into three", thirty_five, 3, {0, 11, 23, 35}},
        {"a heavy head leaves one thread", heavy_first, 4, {0, 40}},
        {"too few for two", nine, 2, {0, 9}},
        {"weights of the tail count", rows_after, 2, {0, 20, 30}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> start(size_t(c.T) + 1, -1);
        const int32_t got = probe_split_candidates(int32_t(c.weights.size()), c.weights.data(),
                                                   c.T, start.data());
        ASSERT_EQ(int32_t(c.starts.size()) - 1, got);
        start.resize(size_t(got) + 1);
        EXPECT_EQ(c.starts, start);
    }
}

// ---- Row selection, column scan and row candidates ----

struct SmallModel {
    int32_t n = 0;
    std::vector<std::vector<std::pair<int32_t, double>>> rows;
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<double> lb, ub;
    std::vector<char> type;
};

PresolveModel *build(Env *env, const SmallModel &d) {
    PresolveModel *pm = presolve_test::make_model(env, int32_t(d.rows.size()), d.n);
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    for (int32_t j = 0; j < d.n; j++) {
        pm->col_lb[j] = d.lb[size_t(j)];
        pm->col_ub[j] = d.ub[size_t(j)];
        pm->col_type[j] = d.type[size_t(j)];
    }
    for (size_t i = 0; i < d.rows.size(); i++) {
        pm->row_sense[i] = d.sense[i];
        pm->row_rhs[i] = d.rhs[i];
        for (auto [j, v] : d.rows[i])
            EXPECT_EQ(0, presolve_insert_nonzero(env, pm, int32_t(i), j, v, nullptr));
    }
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

class ProbeRoundSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        env.get()->pv.FeasibilityTol = 1e-6;
        env.get()->pv.IntFeasTol = 1e-5;
    }
    void TearDown() override { presolve_model_free(env.get(), &pm); }
    BudgetEnv env;
    PresolveModel *pm = nullptr;
    WorkCounter counter{};
};

// Restricted selection keeps equalities, rows with one or two infinite
// contributions to the minimum activity and rows whose slack at the
// minimum is below five times their largest coefficient.
TEST_F(ProbeRoundSteps, RestrictedRowSelection) {
    // Columns 0-3 binary, 4 continuous and free below.
    SmallModel d;
    d.n = 5;
    d.lb = {0, 0, 0, 0, -1e30};
    d.ub = {1, 1, 1, 1, 1};
    d.type = {'B', 'B', 'B', 'B', 'C'};
    d.rows = {
        {{0, 1.0}, {1, 1.0}},             // 0: equality
        {{0, 1.0}, {4, 1.0}},             // 1: one infinite contribution
        {{0, 1.0}, {1, 1.0}},             // 2: slack 10 >= 5 * 1: not kept
        {{0, 3.0}, {2, 1.0}},             // 3: slack 10 < 5 * 3: kept
        {{1, -1.0}, {4, -1.0}, {3, 1.0}}, // 4: minimum finite (x4 <= 1): slack 1 + 1 + 1 = 3 < 5
        {},                               // 5: empty
    };
    d.sense = {'=', '<', '<', '<', '<', '<'};
    d.rhs = {1.0, 1.0, 10.0, 10.0, 1.0, 0.0};
    pm = build(env.get(), d);
    ASSERT_NE(pm, nullptr);
    for (const int restricted : {1, 0}) {
        SCOPED_TRACE(restricted);
        ProbeSelection sel;
        ASSERT_EQ(0, probe_select_rows(env.get(), pm, restricted, &sel, &counter));
        const std::vector<int32_t> expect_rows =
            restricted ? std::vector<int32_t>{0, 1, 3, 4} : std::vector<int32_t>{0, 1, 2, 3, 4};
        EXPECT_EQ(expect_rows, std::vector<int32_t>(sel.sel_rows.data(),
                                                    sel.sel_rows.data() + sel.n_sel));
        EXPECT_EQ(restricted ? -1 : 2, sel.row_map[2]);
        EXPECT_EQ(-1, sel.row_map[5]);
        const std::vector<int32_t> counts =
            restricted ? std::vector<int32_t>{3, 2, 1, 1, 2} : std::vector<int32_t>{4, 3, 1, 1, 2};
        EXPECT_EQ(counts, std::vector<int32_t>(sel.col_count.data(), sel.col_count.data() + 5));
    }
}

// The column scan fixes columns whose bounds meet (they are not probed),
// reports crossing bounds as infeasible, and makes binaries candidates
// weighted by their count.
TEST_F(ProbeRoundSteps, ColumnScan) {
    SmallModel d;
    d.n = 4;
    d.lb = {0, 1, 0, 0};
    d.ub = {1, 1, 5, 1};
    d.type = {'B', 'B', 'C', 'B'};
    d.rows = {{{0, 1.0}, {1, 1.0}, {2, 1.0}}, {{0, 1.0}, {3, 1.0}}};
    d.sense = {'<', '<'};
    d.rhs = {4.0, 1.0};
    pm = build(env.get(), d);
    ASSERT_NE(pm, nullptr);
    ProbeSelection sel;
    ASSERT_EQ(0, probe_select_rows(env.get(), pm, 0, &sel, &counter));
    ProbeCandidates cands;
    ASSERT_EQ(0, probe_scan_columns(env.get(), pm, &sel, &cands, &counter));
    EXPECT_EQ((std::vector<int32_t>{0, 3}), std::vector<int32_t>(cands.code.data(),
                                                                  cands.code.data() + cands.n));
    EXPECT_EQ((std::vector<double>{2, 1}), std::vector<double>(cands.weight.data(),
                                                                cands.weight.data() + cands.n));
    EXPECT_DOUBLE_EQ(4.0, cands.S);  // columns 0, 2 and 3
    EXPECT_DOUBLE_EQ(3.0, cands.W);
    EXPECT_LT(pm->col_len[1], 0);  // fixed at 1 and removed
    EXPECT_DOUBLE_EQ(3.0, pm->row_rhs[0]);

    // Crossing bounds: infeasible, the column named.
    pm->col_lb[3] = 1.0;
    pm->col_ub[3] = 0.0;
    ASSERT_EQ(0, probe_select_rows(env.get(), pm, 0, &sel, &counter));
    EXPECT_EQ(KSM_INFEASIBLE, probe_scan_columns(env.get(), pm, &sel, &cands, &counter));
    EXPECT_EQ(3, pm->infeas.col);
}

// Row candidates: '<' rows of binaries (or integers) of 2 to 100 entries
// with a finite minimum in which no entry alone uses up the slack.
TEST_F(ProbeRoundSteps, RowCandidates) {
    SmallModel d;
    d.n = 4;
    d.lb = {0, 0, 0, 0};
    d.ub = {1, 1, 1, 4};
    d.type = {'B', 'B', 'B', 'C'};
    d.rows = {
        {{0, 1.0}, {1, 1.0}, {2, 1.0}},   // 0: candidate (slack 1 >= each entry)
        {{0, 1.0}, {1, 1.0}},             // 1: slack 2 exceeds each entry
        {{0, 1.0}, {3, 1.0}},             // 2: continuous column
        {{0, 1.0}, {1, 1.0}},             // 3: equality
        {{1, 1.0}},                       // 4: one entry
        {{1, -1.0}, {2, -1.0}},           // 5: candidate: slack 1, entries -1
    };
    d.sense = {'<', '<', '<', '=', '<', '<'};
    d.rhs = {1.0, 2.0, 1.0, 1.0, 1.0, -1.0};
    pm = build(env.get(), d);
    ASSERT_NE(pm, nullptr);
    ProbeSelection sel;
    ASSERT_EQ(0, probe_select_rows(env.get(), pm, 0, &sel, &counter));
    ProbeCandidates cands;
    ASSERT_EQ(0, probe_scan_columns(env.get(), pm, &sel, &cands, &counter));
    const int32_t n_col_cands = cands.n;
    probe_add_row_candidates(pm, &sel, 7, &cands, &counter);
    std::vector<int32_t> rows;
    for (int32_t i = n_col_cands; i < cands.n; i++) rows.push_back(cands.code[i] - 7);
    EXPECT_EQ((std::vector<int32_t>{sel.row_map[0], sel.row_map[5]}), rows);
    EXPECT_DOUBLE_EQ(3.0, cands.weight[n_col_cands]);
}

// ---- Transfer ----

struct OwnWorkspace {
    std::vector<double> lb, ub;
    std::vector<char> sense;
    std::vector<int32_t> link_col;
    std::vector<double> slope, offset;
    ProbeWorkspace ws{};
    OwnWorkspace(const PresolveModel *pm, int32_t n_sel)
        : lb(pm->col_lb, pm->col_lb + pm->num_cols),
          ub(pm->col_ub, pm->col_ub + pm->num_cols),
          sense(size_t(n_sel), '<'),
          link_col(size_t(pm->num_cols), -1),
          slope(size_t(pm->num_cols), 0.0),
          offset(size_t(pm->num_cols), 0.0) {
        ws.n_cols = ws.n_cols_total = pm->num_cols;
        ws.n_sel_rows = n_sel;
        ws.lb = lb.data();
        ws.ub = ub.data();
        ws.row_sense = sense.data();
        ws.links.col = link_col.data();
        ws.links.slope = slope.data();
        ws.links.offset = offset.data();
    }
};

// Bounds come over when they tighten by more than 1e-6, rounded for
// integer columns; bounds that meet fix the column; crossing bounds are
// infeasible even when the search counted no tightening.
TEST_F(ProbeRoundSteps, BoundTransfer) {
    SmallModel d;
    d.n = 4;
    d.lb = {0, 0, 0, 0};
    d.ub = {1, 10, 10, 1};
    d.type = {'B', 'I', 'C', 'B'};
    d.rows = {{{0, 1.0}, {1, 1.0}, {2, 1.0}, {3, 1.0}}};
    d.sense = {'<'};
    d.rhs = {30.0};
    pm = build(env.get(), d);
    ASSERT_NE(pm, nullptr);
    env.get()->pv.IntFeasTol = 1e-5;
    env.get()->pv.FeasibilityTol = 1e-6;
    OwnWorkspace w(pm, 1);
    w.lb[1] = 2.3;
    w.ub[1] = 7.000001;
    w.lb[2] = 2.3;
    w.ub[2] = 10.0 - 1e-7;  // within 1e-6: not taken
    w.lb[3] = 1.0;          // fixes the column
    w.ws.found.tightened = 3;
    ASSERT_EQ(0, probe_transfer_bounds(env.get(), pm, &w.ws, &counter));
    EXPECT_DOUBLE_EQ(3.0, pm->col_lb[1]);
    EXPECT_DOUBLE_EQ(7.0, pm->col_ub[1]);
    EXPECT_DOUBLE_EQ(2.3, pm->col_lb[2]);
    EXPECT_DOUBLE_EQ(10.0, pm->col_ub[2]);
    EXPECT_EQ(4, pm->counts.bound_changes);
    EXPECT_LT(pm->col_len[3], 0);
    // The activity follows the new bounds: minimum 3 + 2.3 + 1 - 30.
    EXPECT_NEAR(6.3 - 30.0, pm->row_min_gap[0] + 0.0, 1e-9);

    // A probe that found both fixings of column 0 infeasible leaves it at
    // lower 1, upper 0 without counting a tightening.
    OwnWorkspace w2(pm, 1);
    w2.lb[0] = 1.0;
    w2.ub[0] = 0.0;
    w2.ws.found.tightened = 0;
    EXPECT_EQ(KSM_INFEASIBLE, probe_transfer_bounds(env.get(), pm, &w2.ws, &counter));
    EXPECT_EQ(0, pm->infeas.col);
}

TEST_F(ProbeRoundSteps, EqualityTransfer) {
    SmallModel d;
    d.n = 2;
    d.lb = {0, 0};
    d.ub = {1, 1};
    d.type = {'B', 'B'};
    d.rows = {{{0, 1.0}, {1, 1.0}}, {{0, 1.0}, {1, 1.0}}, {{0, 1.0}, {1, 1.0}}};
    d.sense = {'<', '<', '='};
    d.rhs = {1.0, 1.0, 1.0};
    pm = build(env.get(), d);
    ASSERT_NE(pm, nullptr);
    OwnWorkspace w(pm, 2);
    const int32_t sel_rows[2] = {1, 2};
    w.sense = {'=', '='};
    probe_transfer_equalities(pm, &w.ws, sel_rows);
    EXPECT_EQ('<', pm->row_sense[0]);
    EXPECT_EQ('=', pm->row_sense[1]);
    EXPECT_EQ(1, pm->counts.ineqs_to_eqs);
}

// A linked column is substituted by slope * binary + offset in its rows;
// a linked column whose bounds met is left to the bound transfer.
TEST_F(ProbeRoundSteps, LinkTransfer) {
    SmallModel d;
    d.n = 4;
    d.lb = {0, 0, 0, 0};
    d.ub = {1, 1, 1, 1};
    d.type = {'B', 'B', 'B', 'B'};
    d.rows = {{{0, 1.0}, {2, 2.0}, {3, 1.0}}, {{1, 1.0}, {2, 1.0}}};
    d.sense = {'<', '<'};
    d.rhs = {3.0, 1.0};
    pm = build(env.get(), d);
    ASSERT_NE(pm, nullptr);
    pm->col_obj[2] = 5.0;
    env.get()->pv.KEST_PAR_AGGMULTLIMIT = 1e14;
    OwnWorkspace w(pm, 2);
    w.link_col[2] = 0;  // x2 = 1 - x0
    w.slope[2] = -1.0;
    w.offset[2] = 1.0;
    w.link_col[3] = 1;  // fixed in the workspace: not substituted
    w.slope[3] = 1.0;
    w.lb[3] = w.ub[3] = 0.0;
    w.ws.links.count = 2;
    int32_t substituted = 0;
    ASSERT_EQ(0, probe_transfer_links(env.get(), pm, &w.ws, &substituted, &counter));
    EXPECT_EQ(1, substituted);
    EXPECT_LT(pm->col_len[2], 0);
    EXPECT_EQ(1, pm->col_len[3]);
    std::map<std::pair<int32_t, int32_t>, double> entries;
    for (int32_t r = 0; r < 2; r++)
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) entries[{r, e->column}] += e->value;
    // Row 0: x0 + 2 (1 - x0) + x3 <= 3 is -x0 + x3 <= 1; row 1: x1 - x0 <= 0.
    const std::map<std::pair<int32_t, int32_t>, double> expect = {
        {{0, 0}, -1.0}, {{0, 3}, 1.0}, {{1, 0}, -1.0}, {{1, 1}, 1.0}};
    EXPECT_EQ(expect, entries);
    EXPECT_DOUBLE_EQ(1.0, pm->row_rhs[0]);
    EXPECT_DOUBLE_EQ(0.0, pm->row_rhs[1]);
    EXPECT_DOUBLE_EQ(-5.0, pm->col_obj[0]);
    EXPECT_DOUBLE_EQ(5.0, pm->obj_constant);
}

// The literal records become conflict pairs: x_c = 0 making L false is the
// pair (~c, L), x_c = 1 making L false the pair (c, L); literals of
// columns that are fixed or gone, and candidates that are rows, add none.
TEST_F(ProbeRoundSteps, CliquePairsFromLiteralRecords) {
    SmallModel d;
    d.n = 5;
    d.lb = {0, 0, 0, 0, 1};
    d.ub = {1, 1, 1, 1, 1};
    d.type = {'B', 'B', 'B', 'B', 'B'};
    d.rows = {{{0, 1.0}, {1, 1.0}, {2, 1.0}, {3, 1.0}, {4, 1.0}}};
    d.sense = {'<'};
    d.rhs = {3.0};
    pm = build(env.get(), d);
    ASSERT_NE(pm, nullptr);
    PresolveCliqueTable *table = nullptr;
    ASSERT_EQ(0, presolve_clique_table_create(env.get(), &table));
    OwnWorkspace w(pm, 1);
    // Candidates in processing order: column 0, a row, column 1.
    std::vector<int32_t> cands = {0, 5, 1};
    std::vector<int64_t> ofs = {0, 1, 3, 3, 3, 3, 4};
    std::vector<int32_t> lits = {2, ~3, 4, ~2};
    w.ws.fixings.ofs = ofs.data();
    w.ws.fixings.lits = lits.data();
    w.ws.fixings.n_probed = 3;
    ProbeJob job{};
    job.ws = &w.ws;
    job.cands = cands.data();
    job.n_cands = 3;
    int64_t pairs = -1, added = 0;
    ASSERT_EQ(0, probe_add_clique_pairs(env.get(), pm, table, &job, 1, &pairs, &counter));
    EXPECT_EQ(3, pairs);  // (~0, 2), (0, ~3), (1, ~2); the literal of fixed x4 adds none
    ASSERT_EQ(0, presolve_clique_merge(env.get(), pm, table, 0, &added, &counter));
    EXPECT_GT(added, 0);
    // The slot of literal ~0 lists 2, that of 0 lists ~3, that of 1 lists ~2.
    auto slot = [&](int32_t code) {
        const int64_t s = code >= 0 ? 2 * int64_t(code) : 2 * int64_t(~code) + 1;
        std::vector<int32_t> out;
        if (s + 1 < 2 * int64_t(table->n_indexed) + 1)
            for (int64_t p = table->starts[s]; p < table->starts[s + 1]; p++)
                out.push_back(table->entries[p]);
        return out;
    };
    EXPECT_EQ((std::vector<int32_t>{2}), slot(~0));
    EXPECT_EQ((std::vector<int32_t>{~3}), slot(0));
    EXPECT_EQ((std::vector<int32_t>{~2}), slot(1));
    EXPECT_EQ((std::vector<int32_t>{}), slot(~1));
    presolve_clique_table_free(env.get(), &table);
}

// Merging two jobs: the tighter bound of either, '=' of either, and the
// main job's link first; a job's link that would close a cycle with the
// links merged so far is left out.
TEST_F(ProbeRoundSteps, MergeOfTwoJobs) {
    SmallModel d;
    d.n = 4;
    d.lb = {0, 0, 0, 0};
    d.ub = {1, 1, 1, 5};
    d.type = {'B', 'B', 'B', 'C'};
    d.rows = {{{0, 1.0}, {3, 1.0}}, {{1, 1.0}, {2, 1.0}}};
    d.sense = {'<', '<'};
    d.rhs = {4.0, 1.0};
    pm = build(env.get(), d);
    ASSERT_NE(pm, nullptr);
    OwnWorkspace a(pm, 2), b(pm, 2);
    a.ub[3] = 4.0;
    b.ub[3] = 3.0;
    b.lb[3] = 1.0;
    b.sense[1] = '=';
    a.link_col[0] = 1;  // x0 = 1 - x1 in job 0
    a.slope[0] = -1.0;
    a.offset[0] = 1.0;
    a.ws.links.count = 1;
    b.link_col[1] = 0;  // x1 = 1 - x0 in job 1: closes the cycle
    b.link_col[2] = 0;  // x2 = x0 in job 1
    b.slope[2] = 1.0;
    b.link_col[0] = 2;  // job 0 has a link for x0 already
    b.ws.links.count = 3;
    b.ws.found.tightened = 2;
    b.ws.found.gub_eq = 1;
    b.ws.stopped = 1;  // only job 1 ran out of its budget
    ProbeJob jobs[2]{};
    jobs[0].ws = &a.ws;
    jobs[1].ws = &b.ws;
    probe_merge_jobs(jobs, 2);
    EXPECT_DOUBLE_EQ(1.0, a.lb[3]);
    EXPECT_DOUBLE_EQ(3.0, a.ub[3]);
    EXPECT_EQ((std::vector<char>{'<', '='}), a.sense);
    EXPECT_EQ((std::vector<int32_t>{1, -1, 0, -1}), a.link_col);
    EXPECT_DOUBLE_EQ(-1.0, a.slope[0]);
    EXPECT_DOUBLE_EQ(1.0, a.slope[2]);
    EXPECT_EQ(2, a.ws.found.tightened);
    EXPECT_EQ(1, a.ws.found.gub_eq);
    EXPECT_EQ(1, a.ws.stopped);
}

// ---- Parallel run and merge ----

// A stand-in for the probing search: every candidate c (a column code
// below n_cols, or a row code) raises the lower bound of column c mod
// n_cols to a value that depends on c alone, links column c mod n_cols to
// its neighbour, and counts one tightening; it fails when told to.
std::atomic<int32_t> fail_code{0};
std::atomic<int32_t> fail_worker{-1};
int stand_in_search(PresolveModel *, ProbeWorkspace *ws, int32_t *cands, int32_t n,
                    WorkCounter *counter) {
    for (int32_t i = 0; i < n; i++) {
        const int32_t j = cands[i] % ws->n_cols;
        const double v = double(cands[i]) / 1000.0;
        if (v > ws->lb[j]) ws->lb[j] = v;
        ws->found.tightened++;
        if (ws->links.col[j] < 0 && j + 1 < ws->n_cols) {
            ws->links.col[j] = (j + 1) % ws->n_cols;
            ws->links.slope[j] = double(ws->worker + 1);
            ws->links.count++;
        }
        work_counter_charge(counter, 100.0);
    }
    if (ws->worker == fail_worker.load()) return fail_code.load();
    return 0;
}

class ProbeParallelRun : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(KSMnewmodel(env, &model, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        e = model->env;
        pm = presolve_test::make_model(e, 1, n_cols);
        ASSERT_NE(pm, nullptr);
        work_counter_init(&work, 0);
        pm->work = &work;
    }
    void TearDown() override {
        presolve_model_free(e, &pm);
        QuietEnvTest::TearDown();
    }

    // Runs n candidates on T jobs; the merged bounds and links of the main
    // workspace.
    struct Result {
        int rc;
        std::vector<double> lb;
        std::vector<int32_t> link;
        std::vector<double> slope;
        int32_t tightened;
        bool all_done;
        std::vector<int32_t> start;  // the chunks
    };
    Result run(int32_t n, int32_t T, int32_t threads) {
        std::vector<int32_t> cands(static_cast<size_t>(n));
        std::iota(cands.begin(), cands.end(), 0);
        std::vector<double> weight(static_cast<size_t>(n), 1.0);
        std::vector<int32_t> start(static_cast<size_t>(T) + 1);
        const int32_t chunks = probe_split_candidates(n, weight.data(), T, start.data());
        std::vector<OwnWorkspace> spaces;
        spaces.reserve(size_t(chunks));
        std::vector<ProbeJob> jobs(static_cast<size_t>(chunks));
        for (int32_t t = 0; t < chunks; t++) {
            spaces.emplace_back(pm, 1);
            spaces.back().ws.worker = t;
            jobs[size_t(t)].ws = &spaces.back().ws;
            jobs[size_t(t)].cands = cands.data() + start[size_t(t)];
            jobs[size_t(t)].n_cands = start[size_t(t) + 1] - start[size_t(t)];
        }
        jobs[0].counter = pm->work;
        Result r;
        r.start.assign(start.begin(), start.begin() + chunks + 1);
        r.rc = probe_run_jobs(e, pm, jobs.data(), chunks, threads, stand_in_search);
        r.all_done = true;
        for (const ProbeJob &j : jobs) r.all_done = r.all_done && j.done == 1;
        if (r.rc == 0) probe_merge_jobs(jobs.data(), chunks);
        const ProbeWorkspace &ws = spaces[0].ws;
        r.lb.assign(ws.lb, ws.lb + n_cols);
        r.link.assign(ws.links.col, ws.links.col + n_cols);
        r.slope.assign(ws.links.slope, ws.links.slope + n_cols);
        r.tightened = ws.found.tightened;
        return r;
    }

    static constexpr int32_t n_cols = 16;
    Env *e = nullptr;
    PresolveModel *pm = nullptr;
    WorkCounter work{};
};

// The merge takes the tighter bound of any job and the link of the lowest
// job that has one; every candidate is probed once, whatever the number of
// jobs, the result of a split does not depend on the threads that run it,
// and the counter's scale is back where it was.
TEST_F(ProbeParallelRun, MergeInJobOrder) {
    const double rate = work.rate;
    const Result one = run(120, 1, 1);
    ASSERT_EQ(0, one.rc);
    for (const int32_t T : {2, 4, 8, 12}) {
        SCOPED_TRACE(T);
        const Result r = run(120, T, T);
        ASSERT_EQ(0, r.rc);
        EXPECT_TRUE(r.all_done);
        EXPECT_EQ(one.lb, r.lb);  // candidate c sets lb of c mod 16 to c / 1000: the largest wins
        EXPECT_EQ(120, r.tightened);
        // Column j < 15 is linked by the lowest job holding a candidate
        // c = j mod 16 (the one holding c = j).
        for (int32_t j = 0; j + 1 < n_cols; j++) {
            int32_t job = 0;
            while (r.start[size_t(job) + 1] <= j) job++;
            EXPECT_EQ(double(job + 1), r.slope[size_t(j)]) << j;
        }
        EXPECT_EQ(rate, work.rate);
        for (const int32_t threads : {1, 3}) {
            const Result fewer = run(120, T, threads);
            ASSERT_EQ(0, fewer.rc);
            EXPECT_EQ(r.lb, fewer.lb) << threads << " threads";
            EXPECT_EQ(r.link, fewer.link) << threads << " threads";
            EXPECT_EQ(r.slope, fewer.slope) << threads << " threads";
        }
    }
}

// A job that fails ends the run with its code after every job has run
// and every lane has been joined.
TEST_F(ProbeParallelRun, FailedJobJoinsAll) {
    for (const int32_t worker : {0, 2}) {
        SCOPED_TRACE(worker);
        fail_worker = worker;
        fail_code = ERR_OUT_OF_MEMORY;
        for (const int32_t threads : {4, 2}) {
            const Result r = run(120, 4, threads);
            EXPECT_EQ(ERR_OUT_OF_MEMORY, r.rc);
            EXPECT_TRUE(r.all_done);
        }
    }
    fail_worker = -1;
    fail_code = 0;
}


// ---- The whole pass ----

// The infeasible chain model: x0 = 1 forces x3 = 1 and x1 = 0, then x2 = 1,
// which x3 = 1 forbids; x0 = 0 forces x4 = x5 = 1, which cannot both hold.
// The fixing model: x0 = 1 empties x1 and x2, which must cover a unit.
SmallModel chain_model(bool infeasible) {
    SmallModel d;
    if (infeasible) {
        d.n = 6;
        d.rows = {{{0, 1.0}, {1, 1.0}}, {{1, 1.0}, {2, 1.0}}, {{2, 1.0}, {3, 1.0}},
                  {{0, 1.0}, {3, -1.0}}, {{0, 1.0}, {4, 1.0}}, {{4, 1.0}, {5, 1.0}},
                  {{0, 1.0}, {5, 1.0}}};
        // '>' rows held as '<' rows times -1.
        d.sense = {'<', '<', '<', '<', '<', '<', '<'};
        d.rhs = {1.0, -1.0, 1.0, 0.0, -1.0, 1.0, -1.0};
        for (const int i : {1, 4, 6})
            for (auto &e : d.rows[size_t(i)]) e.second = -e.second;
    } else {
        d.n = 3;
        d.rows = {{{0, 1.0}, {1, 1.0}}, {{0, 1.0}, {2, 1.0}}, {{1, -1.0}, {2, -1.0}}};
        d.sense = {'<', '<', '<'};
        d.rhs = {1.0, 1.0, -1.0};
    }
    d.lb.assign(size_t(d.n), 0.0);
    d.ub.assign(size_t(d.n), 1.0);
    d.type.assign(size_t(d.n), 'B');
    return d;
}

// The pass on an environment with the default parameters whose
// allocations can be made to fail.
class ProbePass : public ::testing::Test {
  protected:
    void SetUp() override {
        kenv = failing_heap_env(&heap, "OutputFlag");
        ASSERT_NE(kenv, nullptr);
        ASSERT_EQ(KSMnewmodel(kenv, &model, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
        e = model->env;
    }
    void TearDown() override {
        heap.countdown = -1;
        presolve_model_free(e, &pm);
        KSMfreemodel(model);
        KSMfreeenv(kenv);
    }
    // Loads d with a clique table and a counter; false when that fails.
    bool load(const SmallModel &d) {
        presolve_model_free(e, &pm);
        pm = build(e, d);
        if (pm == nullptr) return false;
        for (int32_t j = 0; j < d.n; j++) pm->col_obj[j] = j % 2 == 0 ? 1.0 : -1.0;
        work_counter_init(&counter, 0);
        pm->work = &counter;
        return presolve_clique_table_create(e, &pm->clique_table) == 0;
    }
    int run_pass() {
        Timer timer{};
        return presolve_probe_pass(nullptr, nullptr, pm, e, &timer, 2, 1, 1, 1, 1);
    }
    int run_pass(const SmallModel &d) { return load(d) ? run_pass() : -1; }

    FailingHeap heap;
    KSMenv *kenv = nullptr;
    KSMmodel *model = nullptr;
    Env *e = nullptr;
    PresolveModel *pm = nullptr;
    WorkCounter counter{};
};

// A probe whose two fixings both fail proves the model infeasible, even
// though the search counts no tightening for it: with the other columns
// general integers x0 is the only candidate.
TEST_F(ProbePass, InfeasibleProbeEndsThePass) {
    SmallModel d = chain_model(true);
    for (int32_t j = 1; j < d.n; j++) d.type[size_t(j)] = 'I';
    EXPECT_EQ(KSM_INFEASIBLE, run_pass(d));
    EXPECT_EQ(0, pm->infeas.col);
}

TEST_F(ProbePass, FixesWhatOneFixingRulesOut) {
    ASSERT_EQ(0, run_pass(chain_model(false)));
    EXPECT_EQ(0.0, pm->col_ub[0]);
    EXPECT_GT(pm->counts.bound_changes, 0);
    presolve_purge_deleted_nonzeros(pm, 1);
    presolve_test::expect_linked_form_consistent(pm);
}

// Probing records the literals each fixing makes false and hands them to
// the clique table as conflict pairs, except in a sub-MIP environment.
TEST_F(ProbePass, CliquePairsOutsideSubMipOnly) {
    // x0 = 1 makes x1 = 0 and x2 = 0 through the first two rows; x1 and x2
    // stay open after probing.
    SmallModel d;
    d.n = 4;
    d.rows = {{{0, 1.0}, {1, 1.0}, {3, 1.0}}, {{0, 1.0}, {2, 1.0}, {3, -1.0}},
              {{1, 1.0}, {2, 1.0}, {3, 1.0}}};
    d.sense = {'<', '<', '<'};
    d.rhs = {1.0, 1.0, 2.0};
    d.lb.assign(4, 0.0);
    d.ub.assign(4, 1.0);
    d.type.assign(4, 'B');
    for (const int level : {0, 1}) {
        SCOPED_TRACE(level);
        e->context.sub_solve_level = level;
        ASSERT_EQ(0, run_pass(d));
        const PresolveCliqueTable *t = pm->clique_table;
        const int64_t entries =
            t->starts != nullptr ? t->starts[2 * int64_t(t->n_indexed)] + t->n_pending : t->n_pending;
        if (level == 0) {
            EXPECT_GT(entries, 0);
        } else {
            EXPECT_EQ(0, entries);
        }
    }
    e->context.sub_solve_level = 0;
}

// Every allocation of a whole pass failing in turn: 10001 and a consistent
// model, until the budget covers the whole pass (several budgets in a row
// then give the pass's own result).
TEST_F(ProbePass, AllocationFailureSweep) {
    for (const bool infeasible : {false, true}) {
        SCOPED_TRACE(infeasible);
        const int expect = infeasible ? KSM_INFEASIBLE : 0;
        int in_a_row = 0;
        for (long budget = 0; in_a_row < 5 && budget < 5000; budget++) {
            heap.countdown = -1;
            ASSERT_TRUE(load(chain_model(infeasible)));
            heap.countdown = budget;
            const int rc = run_pass();
            heap.countdown = -1;
            if (rc == expect) {
                in_a_row++;
            } else {
                in_a_row = 0;
                ASSERT_EQ(ERR_OUT_OF_MEMORY, rc) << "budget " << budget;
            }
            presolve_purge_deleted_nonzeros(pm, 1);
    presolve_test::expect_linked_form_consistent(pm);
        }
        EXPECT_EQ(5, in_a_row);
    }
}

// A pass large enough for the shared-budget split: 1,002 binaries in 110
// rows that hold them all (never binding) and, on every third column, the
// fixing triple of chain_model (x_a + x_b <= 1, x_a + x_c <= 1,
// x_b + x_c >= 1 rule x_a = 1 out).  On one, two, four and eight threads
// every x_a goes to 0, and the bounds, the counts and the clique pairs do
// not depend on how many threads run the jobs.
TEST_F(ProbePass, SharedBudgetSplitFindsTheSameOnAnyThreadCount) {
    SmallModel d;
    d.n = 1002;
    for (int32_t r = 0; r < 110; r++) {
        std::vector<std::pair<int32_t, double>> row;
        for (int32_t j = 0; j < d.n; j++) row.push_back({j, 1.0});
        d.rows.push_back(row);
        d.sense.push_back('<');
        d.rhs.push_back(double(d.n));
    }
    for (int32_t a = 0; a + 2 < d.n; a += 3) {
        d.rows.push_back({{a, 1.0}, {a + 1, 1.0}});
        d.rows.push_back({{a, 1.0}, {a + 2, 1.0}});
        d.rows.push_back({{a + 1, -1.0}, {a + 2, -1.0}});
        for (const double rhs : {1.0, 1.0, -1.0}) {
            d.sense.push_back('<');
            d.rhs.push_back(rhs);
        }
    }
    d.lb.assign(size_t(d.n), 0.0);
    d.ub.assign(size_t(d.n), 1.0);
    d.type.assign(size_t(d.n), 'B');
    struct Result {
        std::vector<double> lb, ub;
        int64_t bound_changes = 0;
        int64_t clique_entries = 0;
    };
    std::vector<Result> results;
    const int saved = e->pv.Threads;
    for (const int threads : {1, 2, 4, 8}) {
        SCOPED_TRACE(threads);
        e->pv.Threads = threads;
        ASSERT_EQ(0, run_pass(d));
        Result got;
        got.lb.assign(pm->col_lb, pm->col_lb + d.n);
        got.ub.assign(pm->col_ub, pm->col_ub + d.n);
        got.bound_changes = pm->counts.bound_changes;
        const PresolveCliqueTable *t = pm->clique_table;
        got.clique_entries =
            t->starts != nullptr ? t->starts[2 * int64_t(t->n_indexed)] + t->n_pending : t->n_pending;
        for (int32_t a = 0; a + 2 < d.n; a += 3) EXPECT_EQ(0.0, got.ub[size_t(a)]) << a;
        presolve_purge_deleted_nonzeros(pm, 1);
        presolve_test::expect_linked_form_consistent(pm);
        results.push_back(got);
    }
    e->pv.Threads = saved;
    for (size_t k = 1; k < results.size(); k++) {
        EXPECT_EQ(results[0].lb, results[k].lb);
        EXPECT_EQ(results[0].ub, results[k].ub);
        EXPECT_EQ(results[0].bound_changes, results[k].bound_changes);
        EXPECT_EQ(results[0].clique_entries, results[k].clique_entries);
    }
}

// The symmetry orbits of the search the presolve runs in keep the row
// lifting off their columns.  x0 = 1 empties x1 (x0 + x1 <= 1), which
// leaves x1 + x2 <= 2 slack by 1; so do x1 = 0 and x2 = 0.  With x1 and x2
// one orbit (equal coefficients in the row) only x0 lifts the row, to x0 +
// x1 + x2 <= 2; with x0 and x1 one orbit the row holds part of it and
// stays as it is.
std::vector<int32_t> fake_orbit;
int32_t fake_entries = 0;
void fake_presolve_view(MipSearch *, MipPresolveView *out) {
    *out = MipPresolveView{};
    out->num_cols = int32_t(fake_orbit.size());
    out->symmetry_entries = fake_entries;
    out->symmetry_orbit = fake_orbit.empty() ? nullptr : fake_orbit.data();
}

TEST_F(ProbePass, LiftingKeepsOffSymmetricColumns) {
    SmallModel d;
    d.n = 3;
    d.rows = {{{0, 1.0}, {1, 1.0}}, {{1, 1.0}, {2, 1.0}}};
    d.sense = {'<', '<'};
    d.rhs = {1.0, 2.0};
    d.lb.assign(3, 0.0);
    d.ub.assign(3, 1.0);
    d.type.assign(3, 'B');
    struct Case {
        const char *name;
        std::vector<int32_t> orbit;
        int32_t entries;
        std::map<int32_t, double> row;  // row 1 afterwards
        double rhs;
    };
    const Case cases[] = {
        {"x1, x2 one orbit", {0, 1, 1}, 4, {{0, 1.0}, {1, 1.0}, {2, 1.0}}, 2.0},
        {"x0, x1 one orbit", {0, 0, 2}, 4, {{1, 1.0}, {2, 1.0}}, 2.0},
        // An empty record counts as none: x2 = 0 or x0 = 1 lifts the row.
        {"empty record", {0, 1, 1}, 0, {}, 0.0},
    };
    const ModelHooks *saved = model_hooks();
    ModelHooks fake = *saved;
    fake.mip.presolve_view = fake_presolve_view;
    // Only the view is read of the search.
    MipSearch *search = reinterpret_cast<MipSearch *>(&fake);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(load(d));
        fake_orbit = c.orbit;
        fake_entries = c.entries;
        model_hooks_install(&fake);
        Timer timer{};
        const int rc = presolve_probe_pass(nullptr, search, pm, e, &timer, 2, 1, 1, 1, 1);
        model_hooks_install(saved);
        ASSERT_EQ(0, rc);
        std::map<int32_t, double> row;
        for (const PresolveNode *n = pm->row_head[1]; n != nullptr; n = n->next_in_row)
            if (n->column >= 0) row[n->column] += n->value;
        if (c.entries > 0) {
            EXPECT_EQ(c.row, row);
            EXPECT_EQ(c.rhs, pm->row_rhs[1]);
        } else {
            EXPECT_TRUE(row.size() != 2 || pm->row_rhs[1] != 2.0) << "row 1 not lifted";
        }
    }
    fake_orbit.clear();
    fake_entries = 0;
}

// The parameters of probing: their defaults, and values outside their
// ranges refused with the range in the message.
TEST(ProbeParameters, DefaultsAndRanges) {
    KSMenv *kenv = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&kenv));
    struct Case {
        const char *name;
        int def, low, high;
    };
    const Case cases[] = {
        {"KEST_PAR_PREPROBE", 1, 0, 3},
        {"KEST_PAR_PREGUBPROBE", -1, -1, 1},
        {"KEST_PAR_PRECLIQUE", 1, 0, 2},
        {"KEST_PAR_PRELIFTGROW", 1, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int value = -99;
        ASSERT_EQ(0, KSMgetintparam(kenv, c.name, &value));
        EXPECT_EQ(c.def, value);
        const std::string name = c.name;
        EXPECT_EQ(10008, KSMsetintparam(kenv, c.name, c.high + 1));
        EXPECT_EQ("Unable to set parameter " + name + " to value " + std::to_string(c.high + 1) +
                      " (maximum is " + std::to_string(c.high) + ")",
                  std::string(KSMgeterrormsg(kenv)));
        EXPECT_EQ(10008, KSMsetintparam(kenv, c.name, c.low - 1));
        EXPECT_EQ("Unable to set parameter " + name + " to value " + std::to_string(c.low - 1) +
                      " (minimum is " + std::to_string(c.low) + ")",
                  std::string(KSMgeterrormsg(kenv)));
        ASSERT_EQ(0, KSMsetintparam(kenv, c.name, c.high));
        ASSERT_EQ(0, KSMgetintparam(kenv, c.name, &value));
        EXPECT_EQ(c.high, value);
    }
    KSMfreeenv(kenv);
}

}  // namespace
