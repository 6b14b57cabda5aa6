// Sparsification on small working models: which rows are combined with an
// equality pivot, the slack columns of inequality pivots and their removal,
// the records written for the dual postsolve, the array form, the
// automatic decision with its trial run, and running out of memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_arrays.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve/sparsify/sparsify.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"
#include "runtime/work.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

// A model given by dense rows; every column is continuous in [0, 10]
// unless told otherwise.
struct Dense {
    std::vector<std::vector<double>> rows;
    std::vector<char> sense;
    std::vector<double> rhs;
    std::string types;  // empty: all 'C'
};

// The working model of a test with its counter and the pass's timer.
struct Fixture {
    BudgetEnv env;
    WorkCounter work{};
    Timer timer{};
    PresolveModel *pm = nullptr;

    // mip 1: loaded by the main loop (linked form); mip 0: the LP presolve
    // (array form when arrays is set).
    void load(const Dense &m, int mip, bool arrays = false) {
        Env *e = env.get();
        e->context.presolve_quiet = 1;
        e->pv.FeasibilityTol = 1e-6;
        e->pv.TimeLimit = e->pv.WorkLimit = e->pv.KEST_PAR_VTIMELIMIT = 1e100;
        e->pv.MemLimit = 1e100;
        work_counter_init(&work, 0);
        timer_init(&timer, 0);
        timer_start(&timer, &work);
        const int32_t n = int32_t(m.rows[0].size()), rows = int32_t(m.rows.size());
        pm = presolve_test::make_model(e, rows, n);
        ASSERT_NE(pm, nullptr);
        pm->work = &work;
        pm->load.mip_presolve = mip;
        if (mip == 1) {
            ASSERT_EQ(0, env_array_resize(e, pm->col_type, pm->col_capacity));
        }
        int32_t binaries = 0;
        for (int32_t j = 0; j < n; j++) {
            const char t = m.types.empty() ? 'C' : m.types[size_t(j)];
            pm->col_lb[j] = 0.0;
            pm->col_ub[j] = t == 'B' ? 1.0 : 10.0;
            if (pm->col_type != nullptr) pm->col_type[j] = t;
            binaries += t == 'B';
        }
        pm->load.num_binary = binaries;
        for (int32_t i = 0; i < rows; i++) {
            pm->row_sense[i] = m.sense[size_t(i)];
            pm->row_rhs[i] = m.rhs[size_t(i)];
            for (int32_t j = 0; j < n; j++) {
                const double v = m.rows[size_t(i)][size_t(j)];
                if (v != 0.0) {
                    ASSERT_EQ(0, presolve_insert_nonzero(e, pm, i, j, v, nullptr));
                }
            }
        }
        if (arrays) {
            ASSERT_EQ(0, presolve_linked_to_arrays(e, pm));
            pm->arr.mode = 1;
        }
        presolve_compute_row_activity(pm, e, 0, nullptr);
    }

    int run(int pre_sparsify, int root_restarts = 0, int tree_restarts = 0) {
        env.get()->pv.PreSparsify = pre_sparsify;
        return presolve_sparsify(pm, env.get(), &timer, root_restarts, tree_restarts);
    }

    ~Fixture() { presolve_model_free(env.get(), &pm); }
};

// The live matrix over the first n columns as dense rows, from the linked
// form.
std::vector<std::vector<double>> dense_rows(const PresolveModel *pm, int32_t n) {
    std::vector<std::vector<double>> rows(size_t(pm->num_rows), std::vector<double>(size_t(n)));
    for (int32_t i = 0; i < pm->num_rows; i++)
        for (const PresolveNode *e = pm->row_head[i]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0 && e->column < n) rows[size_t(i)][size_t(e->column)] = e->value;
    return rows;
}

// The same from the row-wise arrays.
std::vector<std::vector<double>> array_rows(const PresolveModel *pm, int32_t n) {
    std::vector<std::vector<double>> rows(size_t(pm->num_rows), std::vector<double>(size_t(n)));
    for (int32_t i = 0; i < pm->num_rows; i++)
        for (int64_t k = presolve_arr_row_begin(pm, i); k < presolve_arr_row_end(pm, i); k++)
            if (pm->arr.row_col[k] >= 0 && pm->arr.row_col[k] < n)
                rows[size_t(i)][size_t(pm->arr.row_col[k])] = pm->arr.row_val[k];
    return rows;
}

void expect_rows_near(const std::vector<std::vector<double>> &got,
                      const std::vector<std::vector<double>> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++)
        for (size_t j = 0; j < want[i].size(); j++)
            EXPECT_NEAR(got[i][j], want[i][j], 1e-12) << "entry (" << i << ", " << j << ")";
}

void expect_consistent(PresolveModel *pm) {
    presolve_purge_deleted_nonzeros(pm, 1);
    presolve_test::expect_linked_form_consistent(pm);
}

std::vector<const RedSparsify *> sparsify_records(const PresolveModel *pm) {
    std::vector<const RedSparsify *> out;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
        if (r->type == REDREC_SPARSIFY) out.push_back(static_cast<const RedSparsify *>(r->payload));
    return out;
}

// A row of len entries of value v in columns from, from + 1, ..., followed
// by the given extra entries; n columns in all.
std::vector<double> row_of(int32_t n, int32_t from, int32_t len, double v,
                           std::vector<std::pair<int32_t, double>> extra = {}) {
    std::vector<double> r(size_t(n), 0.0);
    for (int32_t j = from; j < from + len; j++) r[size_t(j)] = v;
    for (auto [j, a] : extra) r[size_t(j)] = a;
    return r;
}

// Row 0 (an equality over columns 0 .. len-1, all 1) and row 1 (a '<' row
// over the same columns with the coefficients given, and column n - 1
// with 1): which combinations happen.
TEST(Sparsify, CombinesTargetsWhoseEntriesCancel) {
    struct Case {
        const char *what;
        int32_t len;                       // pivot length
        std::vector<double> target;        // row 1's coefficients on the pivot's columns
        bool combined;
        double mult;                       // when combined
    };
    const std::vector<double> twos(10, 2.0);
    std::vector<double> one_off = twos;
    one_off[4] = 3.0;
    // 15 entries with ratio -2 and 5 with ratio -3, in alternating runs:
    // the smaller magnitude wins whatever the order in which they come.
    std::vector<double> mixed_small(20, 2.0), mixed_large(20, 3.0);
    for (int32_t j : {1, 6, 11, 16, 19}) {
        mixed_small[size_t(j)] = 3.0;
        mixed_large[size_t(j)] = 2.0;
    }
    const Case cases[] = {
        {"ten entries all cancel", 10, twos, true, -2.0},
        {"nine entries are no pivot", 9, std::vector<double>(9, 2.0), false, 0.0},
        {"one of ten does not cancel", 10, one_off, false, 0.0},
        {"smaller ratio wins and pays", 20, mixed_small, true, -2.0},
        // Only five entries share the smallest ratio: the larger ratio's
        // fifteen never count.
        {"larger ratio is ignored", 20, mixed_large, false, 0.0},
        {"multiplier too large", 10, std::vector<double>(10, 1e4), false, 0.0},
        {"multiplier too small", 10, std::vector<double>(10, 1e-7), false, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t n = c.len + 1;
        std::vector<double> target(size_t(n), 0.0);
        for (int32_t j = 0; j < c.len; j++) target[size_t(j)] = c.target[size_t(j)];
        target[size_t(n - 1)] = 1.0;
        const Dense m{{row_of(n, 0, c.len, 1.0), target}, {'=', '<'}, {4.0, 20.0}, ""};
        Fixture f;
        ASSERT_NO_FATAL_FAILURE(f.load(m, 0));
        // An LP presolve that wants a basis: the target gets no slack.
        ASSERT_EQ(0, f.run(2));
        std::vector<std::vector<double>> want = m.rows;
        double rhs = 20.0;
        if (c.combined) {
            for (int32_t j = 0; j < c.len; j++) want[1][size_t(j)] += c.mult;
            rhs += c.mult * 4.0;
        }
        expect_rows_near(dense_rows(f.pm, n), want);
        EXPECT_NEAR(f.pm->row_rhs[1], rhs, 1e-12);
        const auto records = sparsify_records(f.pm);
        ASSERT_EQ(records.size(), c.combined ? 1u : 0u);
        if (c.combined) {
            EXPECT_EQ(records[0]->row1, 0);
            EXPECT_EQ(records[0]->row2, 1);
            EXPECT_DOUBLE_EQ(records[0]->mult, c.mult);
        }
        EXPECT_EQ(f.pm->num_cols, n);
        EXPECT_EQ(f.pm->row_sense[1], '<');
        expect_consistent(f.pm);
    }
}

// The activity data of a combined row are those of its new entries.
TEST(Sparsify, CombinedRowHasFreshActivities) {
    const int32_t n = 11;
    const Dense m{{row_of(n, 0, 10, 1.0), row_of(n, 0, 10, 1.0, {{10, 1.0}})},
                  {'=', '<'}, {5.0, 7.0}, ""};
    Fixture f;
    ASSERT_NO_FATAL_FAILURE(f.load(m, 0));
    ASSERT_EQ(0, f.run(2));
    // Row 1 is now y <= 2 with y in [0, 10].
    EXPECT_EQ(f.pm->row_len[1], 1);
    EXPECT_NEAR(f.pm->row_rhs[1], 2.0, 1e-12);
    EXPECT_EQ(f.pm->row_max_inf[1], 0);
    EXPECT_EQ(f.pm->row_min_inf[1], 0);
    EXPECT_NEAR(f.pm->row_max_gap[1], 8.0, 1e-12);
    EXPECT_NEAR(f.pm->row_min_gap[1], -2.0, 1e-12);
}

// Who writes the dual records: only an LP presolve that carries duals.
TEST(Sparsify, RecordsOnlyWhereDualsComeBack) {
    struct Case {
        const char *what;
        int mip;
        int dual_lost;
        bool records;
    };
    const Case cases[] = {
        {"LP presolve with duals", 0, 0, true},
        {"LP presolve without duals", 0, 1, false},
        {"main loop", 1, 0, false},
    };
    const int32_t n = 11;
    const Dense m{{row_of(n, 0, 10, 1.0), row_of(n, 0, 10, 1.0, {{10, 1.0}})},
                  {'=', '<'}, {5.0, 7.0}, ""};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        ASSERT_NO_FATAL_FAILURE(f.load(m, c.mip));
        f.pm->load.dual_postsolve_lost = c.dual_lost;
        ASSERT_EQ(0, f.run(2));
        EXPECT_EQ(f.pm->row_len[1], 1);  // combined in every case
        EXPECT_EQ(sparsify_records(f.pm).size(), c.records ? 1u : 0u);
    }
}

// An inequality pivot through its slack: rows 0 and 1 are '<' rows over
// the same twenty columns, row 1 with an extra column.  Row 0's slack
// spreads into row 1 and stays; row 1's own slack is alone and goes.
TEST(Sparsify, SlackOfAnInequalityPivotSpreadsAndStays) {
    const int32_t n = 21;
    const Dense m{{row_of(n, 0, 20, 1.0), row_of(n, 0, 20, 1.0, {{20, 1.0}})},
                  {'<', '<'}, {5.0, 7.0}, ""};
    Fixture f;
    ASSERT_NO_FATAL_FAILURE(f.load(m, 1));
    const int32_t removed_before = f.pm->counts.cols_removed;
    ASSERT_EQ(0, f.run(1));
    ASSERT_EQ(f.pm->num_cols, n + 2);
    const int32_t s0 = n, s1 = n + 1;
    // Row 0: x + s0 = 5; row 1: y - s0 + s1 ... with s1 removed: y - s0 <= 2.
    EXPECT_EQ(f.pm->row_sense[0], '=');
    EXPECT_EQ(f.pm->row_sense[1], '<');
    EXPECT_EQ(f.pm->col_len[s0], 2);
    EXPECT_EQ(f.pm->col_len[s1], -1);
    EXPECT_EQ(f.pm->counts.cols_removed, removed_before + 1);
    EXPECT_EQ(f.pm->col_lb[s0], 0.0);
    EXPECT_GE(f.pm->col_ub[s0], INF);
    const auto rows = dense_rows(f.pm, n + 2);
    EXPECT_EQ(rows[0][size_t(s0)], 1.0);
    EXPECT_EQ(rows[1][size_t(s0)], -1.0);
    EXPECT_EQ(rows[1][size_t(s1)], 0.0);
    EXPECT_EQ(f.pm->row_len[1], 2);
    EXPECT_NEAR(f.pm->row_rhs[1], 2.0, 1e-12);
    // Row 0 keeps its slack: its largest activity is infinite.
    EXPECT_EQ(f.pm->row_max_inf[0], 1);
    EXPECT_EQ(f.pm->row_max_inf[1], 0);
    expect_consistent(f.pm);
}

// Slacks that no combination used go again: the model is as before, the
// rows are '<' rows and the removed-columns count has them all.
TEST(Sparsify, UnusedSlacksAreRemovedAgain) {
    const int32_t n = 12;
    const Dense m{{row_of(n, 0, 10, 1.0), row_of(n, 2, 10, 3.0), row_of(n, 0, 9, 1.0)},
                  {'<', '<', '<'}, {5.0, 7.0, 3.0}, ""};
    Fixture f;
    ASSERT_NO_FATAL_FAILURE(f.load(m, 1));
    const int64_t nz = f.pm->num_nonzeros;
    std::vector<int32_t> inf_before(3);
    for (int32_t i = 0; i < 3; i++) inf_before[size_t(i)] = f.pm->row_max_inf[i];
    ASSERT_EQ(0, f.run(1));
    // The 9-entry row got no slack.
    EXPECT_EQ(f.pm->num_cols, n + 2);
    EXPECT_EQ(f.pm->counts.cols_removed, 2);
    for (int32_t j = n; j < f.pm->num_cols; j++) EXPECT_EQ(f.pm->col_len[j], -1);
    for (int32_t i = 0; i < 3; i++) {
        EXPECT_EQ(f.pm->row_sense[i], '<');
        EXPECT_EQ(f.pm->row_max_inf[i], inf_before[size_t(i)]);
    }
    expect_rows_near(dense_rows(f.pm, n), m.rows);
    EXPECT_EQ(f.pm->num_nonzeros, nz);
    expect_consistent(f.pm);
}

// The array form of the LP presolve: with a basis wanted no slacks, so an
// inequality row is no pivot; without one it is.  The array form is
// current afterwards either way.
TEST(Sparsify, ArrayFormAndBasis) {
    struct Case {
        const char *what;
        char pivot_sense;
        int lp_target;  // 1: no basis wanted
        bool combined;
    };
    const Case cases[] = {
        {"equality pivot with a basis", '=', 0, true},
        {"inequality pivot with a basis", '<', 0, false},
        {"inequality pivot without a basis", '<', 1, true},
    };
    const int32_t n = 31;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Dense m{{row_of(n, 0, 30, 1.0), row_of(n, 0, 30, 2.0, {{30, 1.0}})},
                      {c.pivot_sense, '='}, {5.0, 12.0}, ""};
        Fixture f;
        ASSERT_NO_FATAL_FAILURE(f.load(m, 0, true));
        f.pm->load.lp_target = c.lp_target;
        ASSERT_EQ(0, f.run(2));
        EXPECT_EQ(f.pm->arr.mode, 1);
        const auto rows = array_rows(f.pm, n);
        EXPECT_EQ(rows, dense_rows(f.pm, n));
        EXPECT_EQ(f.pm->row_len[1], c.combined ? (c.pivot_sense == '=' ? 1 : 2) : 31);
        EXPECT_NEAR(f.pm->row_rhs[1], c.combined ? 2.0 : 12.0, 1e-12);
        EXPECT_EQ(f.pm->num_cols > n, c.lp_target == 1 && c.pivot_sense == '<');
        EXPECT_EQ(f.pm->row_sense[0], c.combined ? '=' : c.pivot_sense);
    }
}

// A ranged row (its other side kept in a range slot) moves both sides when
// it is combined, and gets no slack of its own.
TEST(Sparsify, RangedTargetMovesBothSides) {
    const int32_t n = 11;
    const Dense m{{row_of(n, 0, 10, 1.0), row_of(n, 0, 10, 1.0, {{10, 1.0}})},
                  {'=', '<'}, {5.0, 7.0}, ""};
    Fixture f;
    ASSERT_NO_FATAL_FAILURE(f.load(m, 1));
    Env *e = f.env.get();
    ASSERT_EQ(0, env_array_resize(e, f.pm->ranges.rows, 1));
    ASSERT_EQ(0, env_array_resize(e, f.pm->ranges.other, 1));
    f.pm->ranges.capacity = 1;
    f.pm->ranges.rows[0] = 1;
    f.pm->ranges.other[0] = 6.0;  // 6 <= sum x + y <= 7
    f.pm->ranges.slots = 1;
    ASSERT_EQ(0, f.run(1));
    EXPECT_EQ(f.pm->num_cols, n);
    EXPECT_EQ(f.pm->row_len[1], 1);
    EXPECT_NEAR(f.pm->row_rhs[1], 2.0, 1e-12);
    EXPECT_NEAR(f.pm->ranges.other[0], 1.0, 1e-12);
}

// A remainder below 1e-10 goes when it cannot matter over its column's
// range, and stays when the column's range is infinite: row 1 is exactly
// itself plus the recorded multiple of row 0 but for dropped remainders
// of bounded columns.
TEST(Sparsify, TinyRemaindersGoOnlyWhereHarmless) {
    for (double ub : {10.0, INF}) {
        SCOPED_TRACE(ub);
        const int32_t n = 11;
        std::vector<double> target = row_of(n, 0, 10, 1.0, {{10, 1.0}});
        target[3] = 1.0 + 1e-11;
        const Dense m{{row_of(n, 0, 10, 1.0), target}, {'=', '<'}, {5.0, 7.0}, ""};
        Fixture f;
        ASSERT_NO_FATAL_FAILURE(f.load(m, 0));
        f.pm->col_ub[3] = ub;
        presolve_compute_row_activity(f.pm, f.env.get(), 0, nullptr);
        ASSERT_EQ(0, f.run(2));
        const auto records = sparsify_records(f.pm);
        ASSERT_EQ(records.size(), 1u);
        const double mult = records[0]->mult;
        const auto rows = dense_rows(f.pm, n);
        for (int32_t j = 0; j < n; j++) {
            const double want = target[size_t(j)] + mult * m.rows[0][size_t(j)];
            const bool dropped = std::fabs(want) < 1e-10 && f.pm->col_ub[j] < INF;
            EXPECT_EQ(rows[1][size_t(j)], dropped ? 0.0 : want) << j;
        }
        if (ub < INF) {
            EXPECT_EQ(f.pm->row_len[1], 1);
        }
        expect_consistent(f.pm);
    }
}

// A model for the automatic decision: 60 binary columns in every one of
// 50 rows, ten more columns of lengths 40 to 49 outside row 0, and `targets` rows that
// are multiples of the equality row 0 on the common columns; the other
// rows have unrelated coefficients.
Dense auto_model(int32_t targets) {
    const int32_t common = 60, rows = 50, n = common + 10;
    Dense m;
    uint32_t seed = 12345;
    for (int32_t i = 0; i < rows; i++) {
        std::vector<double> r(size_t(n), 0.0);
        for (int32_t j = 0; j < common; j++) {
            if (i == 0) r[size_t(j)] = 1.0;
            else if (i <= targets) r[size_t(j)] = 2.0;
            else {
                seed = seed * 1103515245u + 12345u;
                r[size_t(j)] = 1.0 + double((seed >> 16) % 97);
            }
        }
        for (int32_t t = 0; t < 10; t++)
            if (i >= 1 && i <= 40 + t) r[size_t(common + t)] = 1.0 + t;
        m.rows.push_back(r);
        m.sense.push_back(i == 0 ? '=' : '<');
        m.rhs.push_back(i == 0 ? 30.0 : 1000.0);
    }
    m.types = std::string(size_t(n), 'B');
    return m;
}

// The trial measures the entries the pass would remove; the automatic
// decision asks 80% of them in a first presolve and 50% after a tree
// restart.
TEST(Sparsify, AutomaticDecisionFollowsTheTrial) {
    const Dense m = auto_model(36);
    int64_t n_live = 0;
    for (const auto &r : m.rows)
        for (double v : r) n_live += v != 0.0;
    {
        Fixture f;
        ASSERT_NO_FATAL_FAILURE(f.load(m, 1));
        int64_t removed = -1;
        ASSERT_EQ(0, presolve_sparsify_trial(f.pm, f.env.get(), &f.timer, n_live, &removed));
        // The precondition of the cases below: between the two shares.
        ASSERT_GE(double(removed), 0.5 * double(n_live));
        ASSERT_LT(double(removed), 0.8 * double(n_live));
        EXPECT_EQ(removed % 60, 0);
        // The trial leaves the working model alone.
        expect_rows_near(dense_rows(f.pm, int32_t(m.rows[0].size())), m.rows);
    }
    struct Case {
        const char *what;
        int root, tree;
        bool runs;
    };
    const Case cases[] = {
        {"first presolve", 0, 0, false},
        {"after a tree restart", 0, 1, true},
        {"after a root restart", 1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        ASSERT_NO_FATAL_FAILURE(f.load(m, 1));
        ASSERT_EQ(0, f.run(-1, c.root, c.tree));
        EXPECT_EQ(f.pm->row_len[1] < 60, c.runs);
    }
    // With nearly every row a multiple of the pivot the first presolve
    // runs it too.
    Fixture f;
    ASSERT_NO_FATAL_FAILURE(f.load(auto_model(49), 1));
    ASSERT_EQ(0, f.run(-1));
    EXPECT_LT(f.pm->row_len[1], 60);
}

// The trial's pool holds 1.3 times the live entries: row 0 (an equality
// over 40 columns) cancels 30 entries of each '<' target and brings 10 of
// fill, so five targets fit and twenty exhaust the pool, which ends the
// trial with 1 and nothing removed.
TEST(Sparsify, TrialGivesUpWhenTheFillOutgrowsItsPool) {
    struct Case {
        int32_t targets;
        int rc;
        int64_t removed;
    };
    const Case cases[] = {{5, 0, 5 * 20}, {20, 1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.targets);
        const int32_t n = 40;
        Dense m{{row_of(n, 0, 40, 1.0)}, {'='}, {20.0}, ""};
        for (int32_t t = 0; t < c.targets; t++) {
            m.rows.push_back(row_of(n, 0, 30, 2.0));
            m.sense.push_back('<');
            m.rhs.push_back(50.0);
        }
        Fixture f;
        ASSERT_NO_FATAL_FAILURE(f.load(m, 1));
        const int64_t live = 40 + 30 * int64_t(c.targets);
        int64_t removed = -1;
        EXPECT_EQ(c.rc, presolve_sparsify_trial(f.pm, f.env.get(), &f.timer, live, &removed));
        EXPECT_EQ(removed, c.removed);
        expect_rows_near(dense_rows(f.pm, n), m.rows);
    }
}

// The shape tests of the automatic decision reject a model before any
// trial: too few rows or columns, short rows, a column that is not binary
// in a first presolve, or an LP presolve's model.
TEST(Sparsify, AutomaticDecisionShapeTests) {
    struct Case {
        const char *what;
        Dense model;
        int mip;
    };
    Dense continuous = auto_model(49);
    continuous.types[5] = 'C';
    const int32_t n = 11;
    const Case cases[] = {
        {"two rows", Dense{{row_of(n, 0, 10, 1.0), row_of(n, 0, 10, 2.0, {{10, 1.0}})},
                           {'=', '<'}, {5.0, 7.0}, std::string(size_t(n), 'B')}, 1},
        {"a continuous column", continuous, 1},
        {"LP presolve", auto_model(49), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        ASSERT_NO_FATAL_FAILURE(f.load(c.model, c.mip));
        ASSERT_EQ(0, f.run(-1));
        expect_rows_near(dense_rows(f.pm, int32_t(c.model.rows[0].size())), c.model.rows);
        EXPECT_EQ(f.pm->num_cols, int32_t(c.model.rows[0].size()));
    }
}

// A timer at its limit or a spent work budget stop the pass before it
// changes anything.
TEST(Sparsify, StopsBeforeWorkWhenOutOfTimeOrBudget) {
    const int32_t n = 11;
    const Dense m{{row_of(n, 0, 10, 1.0), row_of(n, 0, 10, 1.0, {{10, 1.0}})},
                  {'=', '<'}, {5.0, 7.0}, ""};
    for (int which = 0; which < 2; which++) {
        SCOPED_TRACE(which);
        Fixture f;
        ASSERT_NO_FATAL_FAILURE(f.load(m, 0));
        if (which == 0) timer_set_limit(&f.timer, -1.0);
        else f.pm->settings.pass_limit = -1;
        ASSERT_EQ(0, f.run(2));
        EXPECT_EQ(f.pm->row_len[1], 11);
        EXPECT_EQ(f.pm->num_cols, n);
    }
}

// Every allocation failing in turn: 10001 and a consistent model, or the
// finished pass; each target row either combined with row 0 or as it was
// (on the model's own columns), never half of it; in the array form the
// arrays are current either way.
TEST(Sparsify, AllocationFailures) {
    const int32_t n = 21;
    const Dense m{{row_of(n, 0, 20, 1.0), row_of(n, 0, 20, 1.0, {{20, 1.0}}),
                   row_of(n, 1, 20, 1.0)},
                  {'<', '<', '='}, {5.0, 7.0, 6.0}, ""};
    // Row 1 less row 0, and row 2 less row 0.
    const std::vector<double> combined1 = row_of(n, 0, 0, 0.0, {{20, 1.0}});
    const std::vector<double> combined2 = row_of(n, 0, 0, 0.0, {{0, -1.0}, {20, 1.0}});
    for (int arrays = 0; arrays < 2; arrays++) {
        SCOPED_TRACE(arrays);
        bool finished = false;
        for (long k = 0; k < 200 && !finished; k++) {
            SCOPED_TRACE(k);
            Fixture f;
            ASSERT_NO_FATAL_FAILURE(f.load(m, arrays != 0 ? 0 : 1, arrays != 0));
            f.pm->load.lp_target = 1;
            f.env.fail_after(k);
            const int rc = f.run(1);
            f.env.never_fail();
            if (rc == 0) {
                finished = true;
                EXPECT_LT(f.pm->row_len[1], 21);
            } else {
                EXPECT_EQ(rc, 10001);
            }
            if (arrays != 0 && f.pm->arr.mode == 1) {
                EXPECT_EQ(array_rows(f.pm, n), dense_rows(f.pm, n));
            }
            const auto rows = dense_rows(f.pm, n);
            EXPECT_TRUE(rows[1] == m.rows[1] || rows[1] == combined1);
            EXPECT_TRUE(rows[2] == m.rows[2] || rows[2] == combined2);
            EXPECT_NEAR(f.pm->row_rhs[1], rows[1] == m.rows[1] ? 7.0 : 2.0, 1e-12);
            EXPECT_NEAR(f.pm->row_rhs[2], rows[2] == m.rows[2] ? 6.0 : 1.0, 1e-12);
            expect_consistent(f.pm);
        }
        EXPECT_TRUE(finished);
    }
}

// The same for the automatic decision with its trial run.
TEST(Sparsify, AllocationFailuresOfTheTrial) {
    const Dense m = auto_model(49);
    bool finished = false;
    for (long k = 0; k < 400 && !finished; k++) {
        SCOPED_TRACE(k);
        Fixture f;
        ASSERT_NO_FATAL_FAILURE(f.load(m, 1));
        f.env.fail_after(k);
        const int rc = f.run(-1, 0, 1);
        f.env.never_fail();
        if (rc == 0) {
            finished = true;
            EXPECT_LT(f.pm->row_len[1], 60);
        } else {
            EXPECT_EQ(rc, 10001);
        }
        expect_consistent(f.pm);
    }
    EXPECT_TRUE(finished);
}

}  // namespace
