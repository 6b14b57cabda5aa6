// The aggregator's later stages on small models whose aggregated form is
// known: slack substitution through inequality rows, paired aggregation
// of four-entry equality rows, doubleton equality rows.  Each aggregated
// model is checked against the original through the postsolve replays
// (every point of the columns that stay maps to a point of the original
// with the same row activities and objective); small MIPs keep their
// optimum through the whole presolve; an allocation-failure sweep.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/aggregation/aggregator.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/postsolve_lp.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve_test_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

struct Entry {
    int32_t row, col;
    double value;
};

// Columns and rows of a small working model; types empty: no column types
// (the LP presolve loop's model), else the main presolve's.
struct SmallModel {
    std::vector<double> lb, ub, obj;
    std::vector<char> types;
    std::vector<char> sense;
    std::vector<double> rhs;
    std::vector<Entry> entries;
};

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

// Every parameter at its default, AggFill 0 as the main presolve runs it.
struct StageEnv {
    BudgetEnv budget;
    StageEnv() {
        set_defaults(budget.get()->pv);
        budget.get()->pv.AggFill = 0;
    }
    Env *get() { return budget.get(); }
};

PresolveModel *build(Env *env, const SmallModel &s) {
    PresolveModel *pm =
        presolve_test::make_model(env, int32_t(s.rhs.size()), int32_t(s.lb.size()));
    if (pm == nullptr) return nullptr;
    if (!s.types.empty()) {
        pm->load.mip_presolve = 1;
        EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    }
    for (size_t j = 0; j < s.lb.size(); j++) {
        pm->col_lb[j] = s.lb[j];
        pm->col_ub[j] = s.ub[j];
        pm->col_obj[j] = s.obj[j];
        if (!s.types.empty()) {
            pm->col_type[j] = s.types[j];
            if (s.types[j] != 'C') pm->load.num_integer++;
            if (s.types[j] == 'B') pm->load.num_binary++;
        }
    }
    pm->load.orig_cols = pm->num_cols;
    for (size_t r = 0; r < s.rhs.size(); r++) {
        pm->row_rhs[r] = s.rhs[r];
        pm->row_sense[r] = s.sense[r];
    }
    // Inserted back to front, so that every list runs in entry order.
    for (size_t k = s.entries.size(); k-- > 0;)
        EXPECT_EQ(0, presolve_insert_nonzero(env, pm, s.entries[k].row, s.entries[k].col,
                                             s.entries[k].value, nullptr));
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

struct ModelGuard {
    Env *env;
    PresolveModel *pm;
    ~ModelGuard() { presolve_model_free(env, &pm); }
};

enum class Stage { Slack, Pairs, Doubletons, Whole };

// Runs one stage on a call set up as presolve_aggregate sets it up (or
// the whole pass); 0 or the stage's code.
int run_stage(Env *env, PresolveModel *pm, Stage stage) {
    if (stage == Stage::Whole) return presolve_aggregate(pm, env, nullptr);
    AggregateCall call{};
    int rc = presolve_agg_call_begin(&call, pm, env, nullptr);
    if (rc == 0) {
        switch (stage) {
            case Stage::Slack: rc = presolve_agg_slack_substitute(&call); break;
            case Stage::Pairs: rc = presolve_agg_pair_rows(&call); break;
            default: rc = presolve_agg_doubleton_rows(&call); break;
        }
    }
    if (rc == 0) presolve_agg_call_end(&call);
    return rc;
}

// The postsolve replay of the model's records at a point of the columns
// that stay: the primal replay on the main presolve's (primal-only)
// records, the LP replay on the full ones.
std::vector<double> replay(Env *env, const PresolveModel *pm, std::vector<double> x) {
    ReductionLog log{};
    log.records = pm->reductions.records;
    log.num_cols = pm->num_cols;
    log.num_rows = pm->num_rows;
    log.primal_only = reduction_log_primal_only(pm);
    log.inf_bound = INF;
    log.num_array_records = -1;
    if (log.primal_only != 0) {
        EXPECT_EQ(0, uncrush_replay(env, &log, nullptr, x.data(), nullptr, nullptr));
        return x;
    }
    std::vector<double> s(size_t(pm->num_rows), 0.0), d(x.size(), 0.0), y(s.size(), 0.0);
    LpReplayVectors v{};
    v.n = pm->num_cols;
    v.m = pm->num_rows;
    v.x = x.data();
    v.s = s.data();
    v.d = d.data();
    v.y = y.data();
    v.inf_bound = INF;
    uncrush_lp_walk(&log, &v);
    return x;
}

// Whether row r of the original went with a slack substitution, and the
// column that holds its slack: its REDREC_AGG_PAIR record.
const RedAggPair *slack_record(const PresolveModel *pm, int32_t r) {
    for (const ReductionRecord *rec = pm->reductions.records; rec != nullptr; rec = rec->next)
        if (rec->type == REDREC_AGG_PAIR && redrec_payload<RedAggPair>(rec)->row == r)
            return redrec_payload<RedAggPair>(rec);
    return nullptr;
}

// At random points of the columns that stay, mapped back by postsolve:
// every removed equality row holds, a row removed by a slack substitution
// has the slack the column holds, every other row the activity it has in
// the aggregated model, and the objective is the same (up to adjust, the
// objective's change that the aggregated model made on purpose).
void expect_equivalent(Env *env, const SmallModel &orig, const PresolveModel *pm,
                       double obj_tol = 1e-9) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> value(0.0, 3.0);
    for (int trial = 0; trial < 4; trial++) {
        std::vector<double> kept(size_t(pm->num_cols), 0.0);
        for (int32_t j = 0; j < pm->num_cols; j++)
            if (pm->col_len[j] >= 0) kept[size_t(j)] = value(rng);
        const std::vector<double> x = replay(env, pm, kept);
        std::vector<double> act(orig.rhs.size(), 0.0);
        for (const Entry &e : orig.entries) act[size_t(e.row)] += e.value * x[size_t(e.col)];
        for (int32_t r = 0; r < int32_t(orig.rhs.size()); r++) {
            SCOPED_TRACE(r);
            const double slack = act[size_t(r)] - orig.rhs[size_t(r)];
            if (pm->row_len[r] == -3) {
                const RedAggPair *p = slack_record(pm, r);
                const double expected = p != nullptr ? -p->factor * kept[size_t(p->column)] : 0.0;
                EXPECT_NEAR(expected, slack, 1e-9);
                continue;
            }
            double now = -pm->row_rhs[r];
            for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
                if (e->column >= 0) now += e->value * kept[size_t(e->column)];
            EXPECT_NEAR(slack, now, 1e-9 * (1.0 + std::fabs(slack)));
        }
        double obj = 0.0, now = pm->obj_constant;
        for (size_t j = 0; j < orig.obj.size(); j++) {
            obj += orig.obj[j] * x[j];
            if (pm->col_len[j] >= 0) now += pm->col_obj[j] * kept[j];
        }
        EXPECT_NEAR(obj, now, obj_tol);
    }
}

// The activity data of every live row equal a fresh computation.
void expect_activity_current(PresolveModel *pm, Env *env) {
    const int32_t m = pm->num_rows;
    std::vector<double> max_gap(pm->row_max_gap, pm->row_max_gap + m),
        min_gap(pm->row_min_gap, pm->row_min_gap + m);
    std::vector<int32_t> max_inf(pm->row_max_inf, pm->row_max_inf + m),
        min_inf(pm->row_min_inf, pm->row_min_inf + m);
    presolve_compute_row_activity(pm, env, 0, nullptr);
    for (int32_t r = 0; r < m; r++) {
        if (pm->row_len[r] < 0) continue;
        SCOPED_TRACE(r);
        EXPECT_EQ(max_inf[size_t(r)], pm->row_max_inf[r]);
        EXPECT_EQ(min_inf[size_t(r)], pm->row_min_inf[r]);
        const double tol = 1e-9 * (1.0 + std::fabs(pm->row_rhs[r]));
        EXPECT_NEAR(max_gap[size_t(r)], pm->row_max_gap[r], tol);
        EXPECT_NEAR(min_gap[size_t(r)], pm->row_min_gap[r], tol);
    }
}

void expect_consistent(PresolveModel *pm) {
    presolve_purge_deleted_nonzeros(pm, 1);
    presolve_test::expect_linked_form_consistent(pm);
    for (int32_t j = 0; j < pm->num_cols; j++) EXPECT_EQ(0u, pm->col_flags[j] & 0x2000u);
}

// ---- Slack substitution ----

// x0 continuous in two '<' rows: r0 with x1, r1 with x2 (x0's entries in
// the order r1, r0).  binary: x1 is binary (r0 a switch row).
SmallModel switch_model(double a0, bool binary) {
    SmallModel s;
    s.lb = {-INF, 0, 0};
    s.ub = {INF, 1, 3};
    s.obj = {-1, 2, 1};
    s.types = {'C', binary ? 'B' : 'C', 'C'};
    s.sense = {'<', '<'};
    s.rhs = {0, 5};
    s.entries = {{1, 0, 1}, {1, 2, 1}, {0, 0, a0}, {0, 1, -5}};
    return s;
}

// x0 in [-10, 10] with both bounds implied: r0: 2 x0 - 2 x1 <= 0 (x0 <=
// x1 <= 3) and r1: -x0 + x2 <= 0 (x0 >= x2 >= 1).
SmallModel implied_model(bool types) {
    SmallModel s;
    s.lb = {-10, 0, 1};
    s.ub = {10, 3, 4};
    s.obj = {1, 0, 1};
    if (types) s.types = {'C', 'C', 'C'};
    s.sense = {'<', '<'};
    s.rhs = {0, 0};
    s.entries = {{0, 0, 2}, {0, 1, -2}, {1, 0, -1}, {1, 2, 1}};
    return s;
}

// The LP loop's model: x0 free in r0: -2 x0 + x1 <= 4 and r1: x0 + x2 <= 3.
SmallModel lp_free_model() {
    SmallModel s;
    s.lb = {-INF, 0, 0};
    s.ub = {INF, 2, 2};
    s.obj = {3, 1, 1};
    s.sense = {'<', '<'};
    s.rhs = {4, 3};
    s.entries = {{0, 0, -2}, {0, 1, 1}, {1, 0, 1}, {1, 2, 1}};
    return s;
}

TEST(AggregatorSlack, ColumnTakesTheSlackOfTheExpectedRow) {
    struct Case {
        const char *name;
        SmallModel model;
        int dual_reductions;
        int32_t row;  // removed row, -1 for none
        double ub;    // of x0 afterwards
        double obj;   // of x0 afterwards
    } cases[] = {
        {"switch row with a binary: only that row", switch_model(1, true), 1, 0, INF, 1},
        {"switch row, coefficient above 1e6: no row", switch_model(2e6, true), 1, -1, INF, -1},
        {"no switch: the larger coefficient of equal lengths", switch_model(2, false), 1, 0,
         INF, 1},
        {"DualReductions 0", switch_model(1, true), 0, -1, INF, -1},
        {"implied bounds: upper bound from the row's minimum", implied_model(true), 1, 0, 13,
         -1},
        {"LP model: finite bounds are not tested", implied_model(false), 1, -1, 10, 1},
        {"LP model, negative pivot: [0, inf) and the cost kept", lp_free_model(), 1, 0, INF, 3},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        StageEnv env;
        env.get()->pv.DualReductions = c.dual_reductions;
        ModelGuard g{env.get(), build(env.get(), c.model)};
        PresolveModel *pm = g.pm;
        ASSERT_EQ(0, run_stage(env.get(), pm, Stage::Slack));
        EXPECT_GE(pm->col_len[0], 0);
        for (int32_t r = 0; r < pm->num_rows; r++)
            EXPECT_EQ(r == c.row, pm->row_len[r] == -3) << "row " << r;
        if (c.row >= 0) {
            EXPECT_EQ(0.0, pm->col_lb[0]);
            EXPECT_EQ(0, pm->counts.cols_removed);
            EXPECT_EQ(1, pm->counts.rows_removed);
            ASSERT_NE(nullptr, pm->reductions.records);
            EXPECT_EQ(REDREC_AGG_PAIR, pm->reductions.records->type);
        }
        EXPECT_DOUBLE_EQ(c.ub, pm->col_ub[0]);
        EXPECT_DOUBLE_EQ(c.obj, pm->col_obj[0]);
        expect_activity_current(pm, env.get());
        expect_equivalent(env.get(), c.model, pm);
        expect_consistent(pm);
    }
}

TEST(AggregatorSlack, OtherRowsReceiveTheSlackRow) {
    // switch_model(1, true): x0 = 5 x1 - t, so r1 becomes -t + 5 x1 + x2 <= 5.
    StageEnv env;
    const SmallModel s = switch_model(1, true);
    ModelGuard g{env.get(), build(env.get(), s)};
    PresolveModel *pm = g.pm;
    ASSERT_EQ(0, run_stage(env.get(), pm, Stage::Slack));
    std::vector<double> row1(3, 0.0);
    for (const PresolveNode *e = pm->row_head[1]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) row1[size_t(e->column)] = e->value;
    EXPECT_EQ((std::vector<double>{-1, 5, 1}), row1);
    EXPECT_DOUBLE_EQ(5.0, pm->row_rhs[1]);
    // c_x1 = 2 - (-5)(-1)/1.
    EXPECT_DOUBLE_EQ(-3.0, pm->col_obj[1]);
}

TEST(AggregatorSlack, LpRecordsMapTheOptimumAndItsDualsBack) {
    // lp_free_model: x0 = -2 + x1 / 2 + t through r0 (pivot -2); the
    // presolved LP  min 2.5 x1 + 3 t + x2 - 6  s.t.  0.5 x1 + t + x2 <= 5
    // has its optimum at 0 with the row's dual 0 and reduced costs equal
    // to the costs.  Postsolve gives the original optimum x0 = -2 with
    // r0 tight, its dual -1.5, and d = c - A'y for every column.
    StageEnv env;
    const SmallModel s = lp_free_model();
    ModelGuard g{env.get(), build(env.get(), s)};
    PresolveModel *pm = g.pm;
    ASSERT_EQ(0, run_stage(env.get(), pm, Stage::Slack));
    ASSERT_EQ(-3, pm->row_len[0]);
    EXPECT_DOUBLE_EQ(2.5, pm->col_obj[1]);
    EXPECT_DOUBLE_EQ(3.0, pm->col_obj[0]);
    EXPECT_DOUBLE_EQ(-6.0, pm->obj_constant);
    EXPECT_DOUBLE_EQ(5.0, pm->row_rhs[1]);
    ReductionLog log{};
    log.records = pm->reductions.records;
    log.num_cols = pm->num_cols;
    log.num_rows = pm->num_rows;
    std::vector<double> x = {0, 0, 0}, d = {3, 2.5, 1}, sl = {0, 5}, y = {0, 0};
    std::vector<int32_t> status = {-1, -1, -1, 0, 1};
    LpReplayVectors v{};
    v.n = 3;
    v.m = 2;
    v.x = x.data();
    v.s = sl.data();
    v.d = d.data();
    v.y = y.data();
    v.status = status.data();
    v.inf_bound = INF;
    uncrush_lp_walk(&log, &v);
    EXPECT_DOUBLE_EQ(-2.0, x[0]);
    EXPECT_NEAR(0.0, sl[0], 1e-12);
    EXPECT_DOUBLE_EQ(-1.5, y[0]);
    std::vector<double> reduced(s.obj);
    for (const Entry &e : s.entries) reduced[size_t(e.col)] -= e.value * y[size_t(e.row)];
    for (int32_t j = 0; j < 3; j++) EXPECT_NEAR(reduced[size_t(j)], d[size_t(j)], 1e-12) << j;
    // x0 is basic (free), r0's slack takes t's place at its bound.
    EXPECT_GE(status[0], 0);
    EXPECT_EQ(-1, status[3]);
}

TEST(AggregatorSlack, PerfectFillTakesARowTightAtTheRootSolution) {
    // x0 free in three '<' rows of length 3 (longer than AggFill 0 allows
    // for a column of three entries); at the root LP solution r0 is tight
    // with x1 and x2 at their upper bounds, r1 and r2 are not.
    SmallModel s;
    s.lb = {-INF, 0, 0, 0, 0, 0, 0};
    s.ub = {INF, 1, 1, 1, 1, 1, 1};
    s.obj = {-1, 1, 1, 1, 1, 1, 1};
    s.types.assign(7, 'C');
    s.sense = {'<', '<', '<'};
    s.rhs = {4, 5, 3};
    s.entries = {{0, 0, 1}, {0, 1, 1},  {0, 2, 1}, {1, 0, 1}, {1, 3, 1},
                 {1, 4, 1}, {2, 0, -1}, {2, 5, 1}, {2, 6, 1}};
    const std::vector<double> root_x = {2, 1, 1, 0, 0, 0, 0};
    const std::vector<double> root_lb = {-INF, 0, 0, 0, 0, 0, 0};
    const std::vector<double> root_ub = {INF, 1, 1, 1, 1, 1, 1};
    for (bool with_root : {true, false}) {
        SCOPED_TRACE(with_root);
        StageEnv env;
        ModelGuard g{env.get(), build(env.get(), s)};
        PresolveModel *pm = g.pm;
        AggregateCall call{};
        ASSERT_EQ(0, presolve_agg_call_begin(&call, pm, env.get(), nullptr));
        ASSERT_GE(call.perfect_fill, 1);
        if (with_root) {
            call.root_x = root_x.data();
            call.root_lb = root_lb.data();
            call.root_ub = root_ub.data();
            call.root_cols = 7;
        }
        ASSERT_EQ(0, presolve_agg_slack_substitute(&call));
        presolve_agg_call_end(&call);
        EXPECT_EQ(with_root, pm->row_len[0] == -3);
        EXPECT_NE(-3, pm->row_len[1]);
        EXPECT_NE(-3, pm->row_len[2]);
        expect_activity_current(pm, env.get());
        expect_equivalent(env.get(), s, pm);
    }
}

// ---- Paired aggregation ----

// q: a (x0 - x1) + b (x2 - x3) = 0 over columns with bounds [0, ub], and a
// '<' row over all four with non-negative entries.
SmallModel pair_model(double a, double b, std::vector<double> ub, std::vector<double> obj,
                      std::vector<char> types) {
    SmallModel s;
    s.lb = {0, 0, 0, 0};
    s.ub = std::move(ub);
    s.obj = std::move(obj);
    s.types = std::move(types);
    s.sense = {'=', '<'};
    s.rhs = {0, 10};
    s.entries = {{0, 0, a}, {0, 1, -a}, {0, 2, b}, {0, 3, -b},
                 {1, 0, 1}, {1, 1, 1}, {1, 2, 2}, {1, 3, 1}};
    return s;
}

TEST(AggregatorPairs, RowsPairedAsExpected) {
    struct Case {
        const char *name;
        SmallModel model;
        std::vector<int32_t> removed;  // columns
        std::vector<double> ub;        // of the four columns afterwards (kept ones)
        std::vector<double> obj;
    } cases[] = {
        // E1 = x0 into x3 (ub 5 <= 8), E2 = x1 into x2 (ub 6 < 7).
        {"continuous LP row", pair_model(1, 1, {5, 6, 7, 8}, {1, 1, 1, 1}, {}), {0, 1},
         {5, 6, 6, 5}, {0, 0, 2, 2}},
        // r = 2: x0 = 2 x3 (ub 4 <= 2 * 8) and x1 = 2 x2 (ub 6 < 2 * 7).
        {"ratio 2", pair_model(1, 2, {4, 6, 7, 8}, {1, 1, 1, 1}, {}), {0, 1},
         {4, 6, 3, 2}, {0, 0, 3, 3}},
        {"integers with ratio 1",
         pair_model(1, 1, {5, 6, 7, 8}, {1, 1, 1, 1}, {'I', 'I', 'C', 'C'}), {0, 1},
         {5, 6, 6, 5}, {0, 0, 2, 2}},
        {"integers with ratio 2 stay", pair_model(1, 2, {4, 6, 7, 8}, {1, 1, 1, 1},
                                                  {'I', 'I', 'C', 'C'}),
         {}, {4, 6, 7, 8}, {1, 1, 1, 1}},
        {"four binaries are never paired",
         pair_model(1, 1, {1, 1, 1, 1}, {1, 1, 1, 1}, {'B', 'B', 'B', 'B'}), {}, {1, 1, 1, 1},
         {1, 1, 1, 1}},
        {"costs of a pair below zero", pair_model(1, 1, {5, 6, 7, 8}, {1, -2, 1, 1}, {}), {},
         {5, 6, 7, 8}, {1, -2, 1, 1}},
        {"ratio beyond 1e6", pair_model(1, 2e6, {5, 6, 7, 8}, {1, 1, 1, 1}, {}), {},
         {5, 6, 7, 8}, {1, 1, 1, 1}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        StageEnv env;
        ModelGuard g{env.get(), build(env.get(), c.model)};
        PresolveModel *pm = g.pm;
        ASSERT_EQ(0, run_stage(env.get(), pm, Stage::Pairs));
        EXPECT_EQ(!c.removed.empty(), pm->row_len[0] == -3);
        for (int32_t j = 0; j < 4; j++) {
            SCOPED_TRACE(j);
            const bool gone = std::count(c.removed.begin(), c.removed.end(), j) > 0;
            EXPECT_EQ(gone, pm->col_len[j] == -3);
            if (gone) continue;
            EXPECT_DOUBLE_EQ(c.ub[size_t(j)], pm->col_ub[j]);
            EXPECT_DOUBLE_EQ(c.obj[size_t(j)], pm->col_obj[j]);
        }
        EXPECT_EQ(int32_t(c.removed.size()), pm->counts.cols_removed);
        expect_equivalent(env.get(), c.model, pm);
        expect_consistent(pm);
    }
}

TEST(AggregatorPairs, FailedRowBlocksItsColumnsForLaterRows) {
    // q0 over four binaries fails; q1: x0 - x4 + x5 - x6 = 0 could be paired
    // (x0, x4 binary; x5, x6 continuous) but x0 is blocked.
    for (bool with_q0 : {true, false}) {
        SCOPED_TRACE(with_q0);
        SmallModel s;
        s.lb.assign(7, 0.0);
        s.ub = {1, 1, 1, 1, 1, 4, 4};
        s.obj.assign(7, 1.0);
        s.types = {'B', 'B', 'B', 'B', 'B', 'C', 'C'};
        s.sense = {'=', '='};
        s.rhs = {0, 0};
        if (with_q0) s.entries = {{0, 0, 1}, {0, 1, -1}, {0, 2, 1}, {0, 3, -1}};
        for (Entry e : {Entry{1, 0, 1}, Entry{1, 4, -1}, Entry{1, 5, 1}, Entry{1, 6, -1}})
            s.entries.push_back(e);
        StageEnv env;
        ModelGuard g{env.get(), build(env.get(), s)};
        PresolveModel *pm = g.pm;
        ASSERT_EQ(0, run_stage(env.get(), pm, Stage::Pairs));
        EXPECT_NE(-3, pm->row_len[0]);
        EXPECT_EQ(!with_q0, pm->row_len[1] == -3);
        expect_equivalent(env.get(), s, pm);
        expect_consistent(pm);
    }
}

TEST(AggregatorPairs, GatesAndTheObjectiveAdjustment) {
    struct Case {
        const char *name;
        int dual_reductions;
        int pair_agg;
        bool types;
        bool paired;
    } cases[] = {
        {"DualReductions 0", 0, 3, false, false},
        {"PrePairAgg 0", 1, 0, false, false},
        {"PrePairAgg 1 on the LP loop's model", 1, 1, false, true},
        {"PrePairAgg 1 on the main presolve's model", 1, 1, true, false},
        {"PrePairAgg 2 on the main presolve's model", 1, 2, true, true},
        {"PrePairAgg 2 on the LP loop's model", 1, 2, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StageEnv env;
        env.get()->pv.DualReductions = c.dual_reductions;
        env.get()->pv.KEST_PAR_PREPAIRAGG = c.pair_agg;
        const SmallModel s = pair_model(1, 1, {5, 6, 7, 8}, {1, 1, 1, 1},
                                        c.types ? std::vector<char>{'C', 'C', 'C', 'C'}
                                                : std::vector<char>{});
        ModelGuard g{env.get(), build(env.get(), s)};
        ASSERT_EQ(0, run_stage(env.get(), g.pm, Stage::Pairs));
        EXPECT_EQ(c.paired, g.pm->row_len[0] == -3);
    }
    // Costs summing to less than 2 OptimalityTol: the kept columns take
    // what is missing on the LP loop's model, nothing on the main one.
    for (bool types : {false, true}) {
        SCOPED_TRACE(types);
        StageEnv env;
        const double tol = env.get()->pv.OptimalityTol;
        const SmallModel s = pair_model(1, 1, {5, 6, 7, 8}, {0, 0, 0, 0},
                                        types ? std::vector<char>{'C', 'C', 'C', 'C'}
                                              : std::vector<char>{});
        ModelGuard g{env.get(), build(env.get(), s)};
        ASSERT_EQ(0, run_stage(env.get(), g.pm, Stage::Pairs));
        ASSERT_EQ(-3, g.pm->row_len[0]);
        EXPECT_DOUBLE_EQ(types ? 0.0 : tol, g.pm->col_obj[2]);
        EXPECT_DOUBLE_EQ(types ? 0.0 : tol, g.pm->col_obj[3]);
        expect_equivalent(env.get(), s, g.pm, types ? 1e-9 : 1e-4);
    }
}

TEST(AggregatorPairs, RowSkippedForWantOfNodesLeavesTheCostsAlone) {
    StageEnv env;
    const SmallModel s = pair_model(1, 1, {5, 6, 7, 8}, {0, 0, 0, 0}, {});
    ModelGuard g{env.get(), build(env.get(), s)};
    PresolveModel *pm = g.pm;
    // No free node at all (the nodes stay in their block, which the model
    // frees).
    PresolveNode *free_head = pm->nodes.free_head;
    const int64_t free_count = pm->nodes.free_count;
    pm->nodes.free_head = nullptr;
    pm->nodes.free_count = 0;
    ASSERT_EQ(0, run_stage(env.get(), pm, Stage::Pairs));
    EXPECT_EQ(4, pm->row_len[0]);
    for (int32_t j = 0; j < 4; j++) EXPECT_EQ(0.0, pm->col_obj[j]) << j;
    EXPECT_EQ(nullptr, pm->reductions.records);
    pm->nodes.free_head = free_head;
    pm->nodes.free_count = free_count;
}

TEST(AggregatorPairs, CompatibilityOfTwoColumns) {
    // Columns p = 0, n = 1 with rows of the given entries (value of p,
    // value of n, 0 for none) and senses.
    struct Row {
        double ap, an;
        char sense;
    };
    struct Case {
        const char *name;
        std::vector<Row> rows;
        double cost_n;
        bool mixed_types;
        int expected;
    } cases[] = {
        {"equality row with opposite entries", {{1, -1, '='}, {1, 2, '<'}}, 0, false, 1},
        {"inequality row whose sum is negative", {{1, -1, '='}, {1, -2, '<'}}, 0, false, 0},
        {"equality row whose sum is not zero", {{1, -1, '='}, {1, -2, '='}}, 0, false, 0},
        {"p alone in an equality row", {{1, -1, '='}, {1, 0, '='}}, 0, false, 0},
        {"p alone with a negative entry", {{1, -1, '='}, {-1, 0, '<'}}, 0, false, 0},
        {"n alone with a positive entry", {{1, -1, '='}, {0, 3, '<'}}, 0, false, 1},
        {"n alone with a negative entry", {{1, -1, '='}, {0, -3, '<'}}, 0, false, 0},
        {"costs summing below zero", {{1, -1, '='}}, -2, false, 0},
        {"continuous and integer on the main presolve", {{1, -1, '='}}, 0, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SmallModel s;
        s.lb = {0, 0};
        s.ub = {1, 1};
        s.obj = {1, c.cost_n};
        if (c.mixed_types) s.types = {'C', 'I'};
        for (size_t r = 0; r < c.rows.size(); r++) {
            s.sense.push_back(c.rows[r].sense);
            s.rhs.push_back(1);
            if (c.rows[r].ap != 0) s.entries.push_back({int32_t(r), 0, c.rows[r].ap});
            if (c.rows[r].an != 0) s.entries.push_back({int32_t(r), 1, c.rows[r].an});
        }
        StageEnv env;
        ModelGuard g{env.get(), build(env.get(), s)};
        AggregateCall call{};
        ASSERT_EQ(0, presolve_agg_call_begin(&call, g.pm, env.get(), nullptr));
        EXPECT_EQ(c.expected, presolve_agg_pair_compatible(&call, 0, 1));
        for (int32_t i = 0; i < g.pm->num_rows; i++) EXPECT_EQ(nullptr, call.scatter[i]);
    }
}

// ---- Doubleton rows ----

// t: 2 x0 + 4 x1 = 8 with x0 in [0, 3] and x1 in [0, 1] (neither implied
// free), and r1: x0 + x1 + x2 <= 5.
SmallModel doubleton_model(double a0, double a1) {
    SmallModel s;
    s.lb = {0, 0, 0};
    s.ub = {3, 1, 2};
    s.obj = {1, 2, 1};
    s.sense = {'=', '<'};
    s.rhs = {8, 5};
    s.entries = {{0, 0, a0}, {0, 1, a1}, {1, 0, 1}, {1, 1, 1}, {1, 2, 1}};
    return s;
}

// Row t: 1e-7 e + y = 0; rows g1, g2: e - h <= 0, -e + h <= 0; h free with
// a third entry in row q (its first entry), whose other entries are large.
//   columns: e 0, y 1, h 2, w 3, v 4
SmallModel pattern_model(double q_entry) {
    SmallModel s;
    s.lb = {0, 0, -INF, 0, 0};
    s.ub = {10, 10, INF, 10, 10};
    s.obj = {0, 1, 0, 1, 1};
    s.sense = {'=', '<', '<', '='};
    s.rhs = {0, 0, 0, 1};
    s.entries = {{3, 2, 1},    {3, 3, q_entry}, {3, 4, q_entry},  // q
                 {0, 0, 1e-7}, {0, 1, 1},                          // t
                 {1, 0, 1},    {1, 2, -1},                         // g1
                 {2, 0, -1},   {2, 2, 1}};                         // g2
    return s;
}

TEST(AggregatorDoubletons, ColumnsSubstitutedAsExpected) {
    struct Case {
        const char *name;
        SmallModel model;
        uint32_t flags1;   // status word of x1
        int32_t removed;   // column substituted through row 0, -1 for none
        double lb0, ub0;   // bounds of x0 afterwards (when it stays)
    } cases[] = {
        // x1 = 2 - x0 / 2: x1 <= 1 gives x0 >= 2.
        {"the larger coefficient goes", doubleton_model(2, 4), 0, 1, 2, 3},
        // x0 = 4 - 2 x1 in [2, 4]; x1 = 2 - x0 / 2 >= 0.5 from x0 <= 3.
        {"a flagged column stays", doubleton_model(2, 4), COLFLAG_QC_LIN, 0, 0, 3},
        {"a tiny coefficient outside the pattern", doubleton_model(1e-7, 4), 0, -1, 0, 3},
        {"the tiny-coefficient pattern", pattern_model(2e4), 0, 0, 0, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        StageEnv env;
        ModelGuard g{env.get(), build(env.get(), c.model)};
        PresolveModel *pm = g.pm;
        pm->col_flags[1] = c.flags1;
        ASSERT_EQ(0, run_stage(env.get(), pm, Stage::Doubletons));
        for (int32_t j = 0; j < 2; j++)
            EXPECT_EQ(j == c.removed, pm->col_len[j] == -3) << "column " << j;
        EXPECT_EQ(c.removed >= 0, pm->row_len[0] == -3);
        if (c.removed == 1) {
            EXPECT_DOUBLE_EQ(c.lb0, pm->col_lb[0]);
            EXPECT_DOUBLE_EQ(c.ub0, pm->col_ub[0]);
        }
        if (c.removed == 0 && c.flags1 != 0) {
            EXPECT_DOUBLE_EQ(0.5, pm->col_lb[1]);
            EXPECT_DOUBLE_EQ(1.0, pm->col_ub[1]);
        }
        expect_equivalent(env.get(), c.model, pm);
        expect_consistent(pm);
    }
}

TEST(AggregatorDoubletons, PatternCounterCountsThePatternRows) {
    StageEnv env;
    ModelGuard g{env.get(), build(env.get(), pattern_model(2e4))};
    PresolveModel *pm = g.pm;
    ASSERT_EQ(0, run_stage(env.get(), pm, Stage::Doubletons));
    // The prescan's find and the row handled here.
    EXPECT_EQ(2, pm->pass_state.agg_pattern_count);
    // y carries e's bounds: y = -1e-7 e in [-1e-6, 0], within [0, 10].
    EXPECT_DOUBLE_EQ(0.0, pm->col_ub[1]);
    // No pattern: the counter says so and later rows are left alone.
    ModelGuard g2{env.get(), build(env.get(), doubleton_model(2, 4))};
    ASSERT_EQ(0, run_stage(env.get(), g2.pm, Stage::Doubletons));
    EXPECT_EQ(-1, g2.pm->pass_state.agg_pattern_count);
}

TEST(AggregatorDoubletons, OnlyOnTheLpLoopsModelAndWithoutDualReductionsToo) {
    struct Case {
        const char *name;
        bool types;
        int dual_reductions;
        bool substituted;
    } cases[] = {
        {"LP loop's model", false, 1, true},
        {"LP loop's model, DualReductions 0", false, 0, true},
        {"main presolve's model", true, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StageEnv env;
        env.get()->pv.DualReductions = c.dual_reductions;
        SmallModel s = doubleton_model(2, 4);
        if (c.types) s.types = {'C', 'C', 'C'};
        ModelGuard g{env.get(), build(env.get(), s)};
        // The whole pass: the equality row's columns are not implied free,
        // so only the doubleton stage can take the row.
        ASSERT_EQ(0, run_stage(env.get(), g.pm, Stage::Whole));
        EXPECT_EQ(c.substituted, g.pm->col_len[1] == -3);
        expect_equivalent(env.get(), s, g.pm);
    }
}

TEST(AggregatorDoubletons, LpRecordsCarryTheBoundMove) {
    StageEnv env;
    ModelGuard g{env.get(), build(env.get(), doubleton_model(2, 4))};
    PresolveModel *pm = g.pm;
    ASSERT_EQ(0, run_stage(env.get(), pm, Stage::Doubletons));
    // Newest first: the substitution, then the bound x0 >= 2 taken from x1.
    ASSERT_NE(nullptr, pm->reductions.records);
    EXPECT_EQ(REDREC_SUBST_COL, pm->reductions.records->type);
    EXPECT_EQ(REDREC_FORM_FULL, pm->reductions.records->form);
    ASSERT_NE(nullptr, pm->reductions.records->next);
    ASSERT_EQ(REDREC_AGG_BOUND, pm->reductions.records->next->type);
    const RedAggBound *b = redrec_payload<RedAggBound>(pm->reductions.records->next);
    EXPECT_EQ(1, b->flags);
    EXPECT_EQ(1, b->col_a);
    EXPECT_EQ(0, b->col_c);
    EXPECT_EQ(0, b->row_b);
    // Dual postsolve of a presolved state with x0 at its new lower bound 2
    // (reduced cost 0.5, made by the dual -1 of r1, where x0 now has 0.5):
    // the row's dual makes x0 basic, x1 goes to its upper bound, and the
    // reduced costs are those of the original, d = c - A'y.
    ReductionLog log{};
    log.records = pm->reductions.records;
    log.num_cols = pm->num_cols;
    log.num_rows = pm->num_rows;
    std::vector<double> x = {2, 0, 0}, d = {0.5, 0, 2}, s(2, 0.0), y = {0, -1};
    std::vector<int32_t> status = {-1, 0, -1, 0, 0};
    LpReplayVectors v{};
    v.n = 3;
    v.m = 2;
    v.x = x.data();
    v.s = s.data();
    v.d = d.data();
    v.y = y.data();
    v.status = status.data();
    v.inf_bound = INF;
    uncrush_lp_walk(&log, &v);
    EXPECT_DOUBLE_EQ(1.0, x[1]);
    EXPECT_NEAR(1.0 - 2.0 * y[0] - y[1], d[0], 1e-12);
    EXPECT_NEAR(2.0 - 4.0 * y[0] - y[1], d[1], 1e-12);
    EXPECT_NEAR(0.0, d[0], 1e-12);
    EXPECT_LE(d[1], 0.0);
    EXPECT_GE(status[0], 0);
    EXPECT_EQ(-2, status[1]);
}

// ---- Allocation failures ----

TEST(AggregatorLaterStages, AllocationFailuresReturnOutOfMemory) {
    struct Case {
        const char *name;
        SmallModel model;
        Stage stage;
    } cases[] = {
        {"slack substitution", switch_model(1, true), Stage::Slack},
        {"paired rows", pair_model(1, 1, {5, 6, 7, 8}, {1, 1, 1, 1}, {}), Stage::Pairs},
        {"doubleton rows", doubleton_model(2, 4), Stage::Doubletons},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool succeeded = false;
        for (long budget = 0; budget < 300 && !succeeded; budget++) {
            StageEnv env;
            ModelGuard g{env.get(), build(env.get(), c.model)};
            env.budget.fail_after(budget);
            const int rc = run_stage(env.get(), g.pm, c.stage);
            env.budget.never_fail();
            if (rc == 0)
                succeeded = true;
            else
                EXPECT_EQ(ERR_OUT_OF_MEMORY, rc) << "budget " << budget;
        }
        EXPECT_TRUE(succeeded);
    }
}

// ---- Whole models ----

// Small MIPs where the main presolve's aggregator replaces a column by a
// slack and pairs a row: the presolved model, solved by CBC, has the
// optimum of the original, and its optimum mapped back through postsolve
// is a feasible optimal point of the original.
struct MipSpec {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<std::vector<std::pair<int, double>>> rows;
    std::string senses;
    std::vector<double> rhs;
};

// The column values of a CBC solution file written with all rows and
// columns (rows first, then the n columns); empty when not optimal.
std::vector<double> read_solution(const std::string &file, int n) {
    std::ifstream in(file);
    std::string line;
    if (!std::getline(in, line) || line.find("ptimal") == std::string::npos) return {};
    std::vector<double> values;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string first, name;
        double value = 0.0;
        if (!(fields >> first)) continue;
        if (first == "**") fields >> first;
        if (!(fields >> name >> value)) return {};
        values.push_back(value);
    }
    if (values.size() < size_t(n)) return {};
    return std::vector<double>(values.end() - n, values.end());
}

std::vector<double> cbc_solve(const std::string &cbc, const std::string &dir,
                              const std::string &mps, int n) {
    const std::string sol = mps + ".sol";
    if (peer_run({cbc, mps, "-solve", "-printingOptions", "all", "-solu", sol}, dir,
                 mps + ".log") != 0)
        return {};
    return read_solution(sol, n);
}

double violation(const MipSpec &s, const std::vector<double> &x) {
    double worst = 0.0;
    for (size_t j = 0; j < s.obj.size(); j++) {
        worst = std::max({worst, s.lb[j] - x[j], x[j] - s.ub[j]});
        if (s.vtype[j] != 'C') worst = std::max(worst, std::fabs(x[j] - std::round(x[j])));
    }
    for (size_t r = 0; r < s.rows.size(); r++) {
        double act = 0.0;
        for (auto [j, v] : s.rows[r]) act += v * x[size_t(j)];
        const double d = act - s.rhs[r];
        worst = std::max(worst, s.senses[r] == '<' ? d : s.senses[r] == '>' ? -d : std::fabs(d));
    }
    return worst;
}

double objective(const MipSpec &s, const std::vector<double> &x) {
    double v = 0.0;
    for (size_t j = 0; j < s.obj.size(); j++) v += s.obj[j] * x[j];
    return v;
}

int count_records(const ReductionLog *log, int32_t type) {
    int n = 0;
    for (const ReductionRecord *r = reduction_log_records(log); r != nullptr; r = r->next)
        if (r->type == type) n++;
    return n;
}

TEST(AggregatorLaterStages, PresolvedMipsKeepTheirOptimumAndMapBackFeasible) {
    const double big = 1e30;
    const MipSpec specs[] = {
        // A free continuous x0 under a switch row x0 <= 4 z (z binary),
        // in a row with integers.
        {"switch",
         {-3, 1, 2, 1},
         {-big, 0, 0, 0},
         {big, 1, 5, 5},
         "CBII",
         {{{0, 1}, {1, -4}}, {{0, 1}, {2, 1}, {3, -1}}, {{2, 1}, {3, 1}}},
         "<<>",
         {0, 6, 2}},
        // A paired row over two integer pairs, a knapsack over all, and a
        // row on x0 - x1 only.
        {"pairs",
         {1, 1, 1, 1, -2},
         {0, 0, 0, 0, 0},
         {5, 6, 7, 8, 3},
         "IIIIC",
         {{{0, 1}, {1, -1}, {2, 1}, {3, -1}},
          {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 1}},
          {{0, -1}, {1, 1}, {4, 1}}},
         "=<<",
         {0, 12, 1}},
    };
    const std::string cbc = peer_find("cbc");
    if (cbc.empty()) GTEST_SKIP() << "cbc is not installed";
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    char templ[] = "/tmp/ksm_agg_later_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    const std::string dir = templ;
    for (const MipSpec &s : specs) {
        SCOPED_TRACE(s.name);
        const int n = int(s.obj.size());
        KSMmodel *model = nullptr, *presolved = nullptr;
        ASSERT_EQ(0, KSMnewmodel(env, &model, s.name, n, const_cast<double *>(s.obj.data()),
                                 const_cast<double *>(s.lb.data()),
                                 const_cast<double *>(s.ub.data()), s.vtype.c_str(), nullptr));
        for (size_t r = 0; r < s.rows.size(); r++) {
            std::vector<int> ind;
            std::vector<double> val;
            for (auto [j, v] : s.rows[r]) {
                ind.push_back(j);
                val.push_back(v);
            }
            ASSERT_EQ(0, KSMaddconstr(model, int(ind.size()), ind.data(), val.data(),
                                      s.senses[r], s.rhs[r], nullptr));
        }
        ASSERT_EQ(0, KSMupdatemodel(model));
        // Keep the reduction log with the model.
        model->env->pv.KEST_PAR_MOREPREINFO = 1;
        // The aggregator's records are what is checked: the dominated
        // columns would fix every column of "switch" first.
        model->env->pv.KEST_PAR_PREDOMINATE = 0;
        ASSERT_EQ(0, KSMpresolvemodel(model, &presolved)) << KSMgeterrormsg(env);
        const ReductionLog *log = model->presolve_link.log;
        ASSERT_NE(nullptr, log);
        if (std::string(s.name) == "switch") {
            EXPECT_GT(count_records(log, REDREC_AGG_PAIR), 0);
        } else {
            // The paired row in primal-only form: two x_E = f x_K records.
            int pairs = 0;
            for (const ReductionRecord *r = reduction_log_records(log); r != nullptr; r = r->next) {
                if (r->type != REDREC_SUBST_COL) continue;
                const RedSubstColShort *p = redrec_payload<RedSubstColShort>(r);
                if (p->n == 1 && p->constant == 0.0) pairs++;
            }
            EXPECT_EQ(2, pairs);
        }
        int npre = 0;
        ASSERT_EQ(0, KSMgetintattr(presolved, "NumVars", &npre));
        const std::string original = dir + "/" + s.name + ".mps";
        const std::string reduced = dir + "/" + s.name + "_pre.mps";
        ASSERT_EQ(0, KSMwrite(model, original.c_str()));
        const std::vector<double> x_orig = cbc_solve(cbc, dir, original, n);
        std::vector<double> x_pre;
        if (npre > 0 && !PEER_SKIPPED()) {
            ASSERT_EQ(0, KSMwrite(presolved, reduced.c_str()));
            x_pre = cbc_solve(cbc, dir, reduced, npre);
        }
        if (PEER_SKIPPED()) {
            KSMfreemodel(presolved);
            KSMfreemodel(model);
            break;
        }
        ASSERT_FALSE(x_orig.empty());
        if (npre > 0) {
            ASSERT_FALSE(x_pre.empty());
        }
        std::vector<double> x(size_t(n) + 1, 0.0);
        ASSERT_EQ(0, uncrush_primal(model->env, log, x_pre.data(), x.data(), n));
        EXPECT_LE(violation(s, x), 1e-6);
        const double best = objective(s, x_orig);
        EXPECT_NEAR(best, objective(s, x), 1e-6 * std::max(1.0, std::fabs(best)));
        KSMfreemodel(presolved);
        KSMfreemodel(model);
    }
    std::filesystem::remove_all(dir);
    KSMfreeenv(env);
}

}  // namespace
