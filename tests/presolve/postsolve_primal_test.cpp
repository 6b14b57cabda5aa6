// Postsolve of primal vectors: the scatter, the rule of every record type
// that moves primal values, the interval replay, the split of merged
// parallel columns, the refusals and the allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/failing_heap.h"
#include "model/nl_store.h"
#include "model/simplex_codes.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "test_env.h"
#include "working_model_fixture.h"

namespace {

using working_model::LpData;

constexpr double INF = 1e30;

// A log written by hand: the working model of `lp` (primal-only) takes the
// records, and finish() hands them to a log with the given column map.
class PostsolveTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(KSMnewmodel(env, &model, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                  0);
    }
    void TearDown() override {
        presolve_model_free(menv(), &pm);
        reduction_log_release(menv(), log);
        QuietEnvTest::TearDown();
    }

    Env *menv() { return model->env; }

    // n columns without rows, or the rows of lp.
    void working(const LpData &lp) {
        ASSERT_EQ(working_model::fill_working(menv(), model, lp, 1, &pm), 0);
    }
    void columns(int n) {
        LpData lp;
        for (int j = 0; j < n; j++) {
            lp.obj.push_back(0);
            lp.lb.push_back(-INF);
            lp.ub.push_back(INF);
        }
        working(lp);
    }

    void finish(const std::vector<int> &col_map) {
        ASSERT_EQ(reduction_log_create(menv(), &log), 0);
        log->num_cols = int(col_map.size());
        ASSERT_EQ(env_array_resize(menv(), log->col_map, log->num_cols), 0);
        for (int j = 0; j < log->num_cols; j++) log->col_map[j] = col_map[size_t(j)];
        log->arena = pm->reductions.arena;
        log->records = pm->reductions.records;
        pm->reductions.arena = nullptr;
        pm->reductions.records = nullptr;
        log->primal_only = 1;
        log->inf_bound = INF;
        log->genconstr_max_nodes = pm->gencon.max_nodes;
    }

    // The replay of `point` over x (the log's full column count).
    std::vector<double> replay(const std::vector<double> &point, std::vector<double> x) {
        EXPECT_EQ(uncrush_replay(menv(), log, point.data(), x.data(), nullptr, nullptr), 0);
        return x;
    }

    PresolveModel *pm = nullptr;
    ReductionLog *log = nullptr;
};

TEST_F(PostsolveTest, WithoutRecordsThePointIsScattered) {
    ASSERT_NO_FATAL_FAILURE(columns(4));
    ASSERT_NO_FATAL_FAILURE(finish({1, -1, 0, -2}));
    std::vector<double> x = {-5, -6, -7, -8};
    ASSERT_EQ(uncrush_primal(menv(), log, std::vector<double>{10, 20}.data(), x.data(), 4), 0);
    // Removed columns keep the caller's values.
    EXPECT_EQ(x, (std::vector<double>{20, -6, 10, -8}));
}

// Columns that presolve added beyond the caller's n: the replay runs over
// all of them on a cleared temporary and only the first n come back.
TEST_F(PostsolveTest, ShortOutputReplaysOverAddedColumns) {
    ASSERT_NO_FATAL_FAILURE(columns(4));
    // Column 0 = 1 + 2 x3, where x3 is a column presolve added (kept).
    const int32_t other = 3;
    ASSERT_EQ(reduction_log_subst_col_single_counted(menv(), pm, 0, other, 2.0, 1.0), 0);
    // Column 2 removed without a record: 0, not the caller's value.
    ASSERT_NO_FATAL_FAILURE(finish({-1, 0, -1, 1}));
    std::vector<double> x = {-1, -1, -1};
    ASSERT_EQ(uncrush_primal(menv(), log, std::vector<double>{4, 3}.data(), x.data(), 3), 0);
    EXPECT_EQ(x, (std::vector<double>{7, 4, 0}));
}

// Newest record first: a later shift is undone before an earlier
// substitution reads the shifted column.
TEST_F(PostsolveTest, RecordsReplayNewestFirst) {
    ASSERT_NO_FATAL_FAILURE(columns(3));
    Env *e = menv();
    ASSERT_EQ(reduction_log_subst_col_single_counted(e, pm, 0, 1, -1.0, 10.0), 0);  // x0 = 10 - x1
    ASSERT_EQ(reduction_log_push_col_affine(e, pm, 1, 2.0, -1.0), 0);  // x1 = 2 - x1'
    ASSERT_EQ(reduction_log_fix_col(e, pm, 2, 0.5), 0);
    ASSERT_NO_FATAL_FAILURE(finish({-1, 0, -1}));
    EXPECT_EQ(replay({3}, {0, 0, 0}), (std::vector<double>{11, -1, 0.5}));
}

// The rules of the affine, cancellation, bilinear and split records.
TEST_F(PostsolveTest, AffineCancelBilinearAndSplitRules) {
    ASSERT_NO_FATAL_FAILURE(columns(6));
    Env *e = menv();
    ASSERT_EQ(reduction_log_cancel(e, pm, 0, 1, 2.0, -3.0, 1.0), 0);  // x0 = 2 x0 - 3 x1 + 1
    const int32_t lin[1] = {1};
    const double lin_c[1] = {4.0};
    const int32_t f1[1] = {0};
    const int32_t f2[1] = {1};
    const double bil[1] = {0.5};
    ASSERT_EQ(reduction_log_subst_bilinear(e, pm, 2, 1.0, 1, lin, lin_c, 1, f1, f2, bil), 0);
    ASSERT_EQ(reduction_log_split_col(e, pm, 3, 4), 0);
    ASSERT_EQ(reduction_log_split_col(e, pm, 5, 4), 0);
    ASSERT_NO_FATAL_FAILURE(finish({0, 1, -1, 2, 3, 4}));
    // Split (5, 4) first: 0 and 3 leave both; then (3, 4): 5 and 3 give
    // 2 and 0; then the bilinear x2 = 1 + 4 x1 + 0.5 x0 x1 with the
    // original x0 = 2 * 5 - 3 * 2 + 1 = 5 written last.
    const std::vector<double> x = replay({5, 2, 5, 3, 0}, {0, 0, 0, 0, 0, 0});
    EXPECT_EQ(x[4], 0.0);
    EXPECT_EQ(x[3], 2.0);
    EXPECT_EQ(x[2], 1.0 + 8.0 + 0.5 * 5.0 * 2.0);
    EXPECT_EQ(x[0], 5.0);
}

// Types 3 and 19: the rule's value, rounded (type 3) or combined with the
// current value (type 19).
struct GroupCase {
    const char *name;
    int32_t kind;
    int32_t flag;
    double current;  // x[0] before the rule
    double expected;
};

class PostsolveGroupTest : public PostsolveTest,
                           public ::testing::WithParamInterface<GroupCase> {};

TEST_P(PostsolveGroupTest, GeneralConstraintRuleCombines) {
    const GroupCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(columns(3));
    const int32_t cols[2] = {1, 2};
    const double coefs[2] = {1.0, -2.0};
    const double start = c.kind == REDGROUP_MIN ? INF : -INF;
    ASSERT_EQ(reduction_log_genconstr(menv(), pm, 0, c.kind, c.flag, start, 2, cols, coefs), 0);
    ASSERT_NO_FATAL_FAILURE(finish({-1, 0, 1}));
    // Members 3 and -1: min -> 2 * ... groups are 3 and 2, so min 2, max 3;
    // count 1 - 2 = -1; l1 3 + -2 = 1; l2 sqrt(9 - 2); linf 3.
    EXPECT_DOUBLE_EQ(replay({3, -1}, {c.current, 0, 0})[0], c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PostsolveGroupTest,
    ::testing::Values(
        // A current value is kept only where it satisfies the rule within
        // FeasibilityTol (1e-6): the original model's general constraint
        // is measured with it.
        GroupCase{"MaxKeepsWithinFeasibilityTol", REDGROUP_MAX, 0, 3.0 - 9e-7, 3.0 - 9e-7},
        GroupCase{"MaxReplacesBeyondFeasibilityTol", REDGROUP_MAX, 0, 3.0 - 9e-6, 3.0},
        GroupCase{"MaxReplacesFarBelow", REDGROUP_MAX, 0, 3.0 - 2e-5, 3.0},
        GroupCase{"MaxReplacesAbove", REDGROUP_MAX, 0, 3.0 + 1e-7, 3.0},
        GroupCase{"MaxFlagOneReplaces", REDGROUP_MAX, 1, 3.0 - 9e-6, 3.0},
        GroupCase{"MinFlagOneKeepsWithinFeasibilityTol", REDGROUP_MIN, 1, 2.0 + 9e-7,
                  2.0 + 9e-7},
        GroupCase{"MinFlagOneReplacesBeyondFeasibilityTol", REDGROUP_MIN, 1, 2.0 + 9e-6, 2.0},
        GroupCase{"MinFlagZeroReplaces", REDGROUP_MIN, 0, 2.0 + 9e-6, 2.0},
        GroupCase{"CountReplaces", REDGROUP_COUNT, 0, 7.0, -1.0},
        GroupCase{"L1FlagZeroTakesMin", REDGROUP_L1, 0, 7.0, 1.0},
        GroupCase{"L1FlagOneTakesMax", REDGROUP_L1, 1, 0.5, 1.0},
        GroupCase{"L2FlagZeroTakesMin", REDGROUP_L2, 0, 7.0, std::sqrt(7.0)},
        GroupCase{"LinfFlagOneTakesMax", REDGROUP_LINF, 1, 0.0, 3.0},
        GroupCase{"FlagTwoTakesTheValue", REDGROUP_L1, 2, 7.0, 1.0},
        GroupCase{"ZeroKind", REDGROUP_ZERO, 0, 7.0, 0.0}),
    [](const ::testing::TestParamInfo<GroupCase> &info) { return std::string(info.param.name); });

// Kind-6 records: x3 = x1 * x2 + sin(x1) in prefix-array form, replayed
// with the expression scratch that uncrush_primal sizes by the log's
// largest node count; how the value combines follows the record's flag.
struct ExpressionCase {
    const char *name;
    int32_t flag;
    double x1;
    double current;  // x3 before the rule
    double expected;
};

class PostsolveExpressionTest : public PostsolveTest,
                                public ::testing::WithParamInterface<ExpressionCase> {
protected:
    void write_records() {
        ASSERT_NO_FATAL_FAILURE(columns(4));
        const ExpressionCase &c = GetParam();
        // A smaller expression first (x0 = -x2), so that the larger one
        // sets the scratch size.
        const int32_t small_parents[2] = {-1, 0};
        const int32_t small_opcodes[2] = {NL_OP_UMINUS, NL_OP_VARIABLE};
        const double small_data[2] = {0, 2};
        ASSERT_EQ(reduction_log_genconstr_groups(menv(), pm, 0, 2, 2, small_parents,
                                                 small_opcodes, small_data),
                  0);
        const int32_t parents[6] = {-1, 0, 1, 1, 0, 4};
        const int32_t opcodes[6] = {NL_OP_PLUS,     NL_OP_MULTIPLY, NL_OP_VARIABLE,
                                    NL_OP_VARIABLE, NL_OP_SIN,      NL_OP_VARIABLE};
        const double data[6] = {0, 0, 1, 2, 0, 1};
        ASSERT_EQ(reduction_log_genconstr_groups(menv(), pm, 3, c.flag, 6, parents, opcodes,
                                                 data),
                  0);
        ASSERT_NO_FATAL_FAILURE(finish({-1, 0, 1, -1}));
        EXPECT_EQ(log->genconstr_max_nodes, 6);
    }
};

TEST_P(PostsolveExpressionTest, ExpressionRecordGivesItsValue) {
    ASSERT_NO_FATAL_FAILURE(write_records());
    const ExpressionCase &c = GetParam();
    const double point[2] = {c.x1, -2.0};
    std::vector<double> x = {-9, -9, -9, c.current};
    ASSERT_EQ(uncrush_primal(menv(), log, point, x.data(), 4), 0);
    EXPECT_DOUBLE_EQ(x[3], c.expected) << c.name;
    EXPECT_EQ(x[0], 2.0) << "the smaller expression replays with the same scratch";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PostsolveExpressionTest,
    ::testing::Values(
        ExpressionCase{"FlagTwoTakesTheValue", 2, 1.5, 100.0, -3.0 + std::sin(1.5)},
        ExpressionCase{"FlagZeroTakesTheSmaller", 0, 1.5, -100.0, -100.0},
        ExpressionCase{"FlagZeroReplacesALarger", 0, 1.5, 100.0, -3.0 + std::sin(1.5)},
        ExpressionCase{"FlagOneTakesTheLarger", 1, 0.5, 100.0, 100.0},
        ExpressionCase{"UnknownInputGivesUnknown", 2, 1e101, 0.0, 1e101}),
    [](const ::testing::TestParamInfo<ExpressionCase> &info) {
        return std::string(info.param.name);
    });

// The replay proper evaluates expressions with the caller's scratch;
// without it the value is unknown.
TEST_F(PostsolveTest, ExpressionReplayWithoutScratchGivesUnknown) {
    ASSERT_NO_FATAL_FAILURE(columns(2));
    const int32_t parents[2] = {-1, 0};
    const int32_t opcodes[2] = {NL_OP_SQUARE, NL_OP_VARIABLE};
    const double data[2] = {0, 1};
    ASSERT_EQ(reduction_log_genconstr_groups(menv(), pm, 0, 2, 2, parents, opcodes, data), 0);
    ASSERT_NO_FATAL_FAILURE(finish({-1, 0}));
    const double point = 3.0;
    std::vector<double> x = {-1, -1};
    ASSERT_EQ(uncrush_replay(menv(), log, &point, x.data(), nullptr, nullptr), 0);
    EXPECT_EQ(x, (std::vector<double>{1e101, 3}));
    std::vector<double> values(2);
    std::vector<int32_t> counts(2, 7);  // any content on entry
    ASSERT_EQ(uncrush_replay(menv(), log, &point, x.data(), values.data(), counts.data()), 0);
    EXPECT_EQ(x, (std::vector<double>{9, 3}));
}

// A type-3 record rounds its value: up for a maximum, down otherwise.
TEST_F(PostsolveTest, ColumnFromRowsRoundsItsValue) {
    // Rows c - y = 0.3 (twice): each group is 0.3 + y.
    LpData lp;
    lp.obj = {0, 0};
    lp.lb = {-INF, -INF};
    lp.ub = {INF, INF};
    lp.sense = {'=', '='};
    lp.rhs = {0.3, 0.3};
    lp.rows = {{{0, 1}, {1, -1}}, {{0, 1}, {1, -1}}};
    for (int32_t kind : {REDGROUP_MAX, REDGROUP_MIN}) {
        ASSERT_NO_FATAL_FAILURE(working(lp));
        const double start = kind == REDGROUP_MAX ? -INF : INF;
        ASSERT_EQ(reduction_log_col_from_rows(menv(), pm, 0, start, kind), 0);
        ASSERT_NO_FATAL_FAILURE(finish({-1, 0}));
        EXPECT_EQ(replay({2.0}, {0, 0})[0], kind == REDGROUP_MAX ? 3.0 : 2.0);
        presolve_model_free(menv(), &pm);
        reduction_log_release(menv(), log);
        log = nullptr;
    }
}

// Type 21: removed entries of a row  sum coefs * x >= rhs  start at their
// bound of least activity; a deficit moves them in their order, each as far
// as needed.
TEST_F(PostsolveTest, ParallelRowFillsOnlyWhatTheRowNeeds) {
    ASSERT_NO_FATAL_FAILURE(columns(3));
    // x0 known; x1 in [0, 4] and x2 in [0, 10] removed.
    const int32_t cols[3] = {0, 1, 2};
    const double coefs[3] = {1.0, 1.0, 1.0};
    const double lbs[2] = {0.0, 0.0};
    const double ubs[2] = {4.0, 10.0};
    ASSERT_EQ(reduction_log_parallel_rows(menv(), pm, 1, 2, 6.0, cols, coefs, lbs, ubs), 0);
    ASSERT_NO_FATAL_FAILURE(finish({0, -1, -1}));
    // 7 >= 6 at the bounds of least activity: both stay at 0.
    EXPECT_EQ(replay({7.0}, {0, -1, -1}), (std::vector<double>{7, 0, 0}));
    // A deficit of 3 is covered by x1 alone.
    EXPECT_EQ(replay({3.0}, {0, -1, -1}), (std::vector<double>{3, 3, 0}));
    // A deficit of 9: x1 at 4, x2 takes the remaining 5.
    EXPECT_EQ(replay({-3.0}, {0, -1, -1}), (std::vector<double>{-3, 4, 5}));
}

TEST_F(PostsolveTest, ParallelRowSatisfiedAtItsBoundsStops) {
    ASSERT_NO_FATAL_FAILURE(columns(2));
    const int32_t cols[2] = {0, 1};
    const double coefs[2] = {2.0, -1.0};
    const double lbs[1] = {-3.0};
    const double ubs[1] = {5.0};
    ASSERT_EQ(reduction_log_parallel_rows(menv(), pm, 1, 1, 1.0, cols, coefs, lbs, ubs), 0);
    ASSERT_NO_FATAL_FAILURE(finish({0, -1}));
    // 2 * 4 - 5 = 3 >= 1: x1 stays at its upper bound 5.
    EXPECT_EQ(replay({4.0}, {0, 0})[1], 5.0);
    // 2 * 1 - 5 = -3: x1 moves down by 4 to 1.
    EXPECT_EQ(replay({1.0}, {0, 0})[1], 1.0);
}

// Type 25: a column recomputed from its rows, rounded for an integer
// column, at 0 when its interval holds 0.
struct CrushCase {
    const char *name;
    char vtype;
    double y;  // the other column's value
    double expected;
};

class PostsolveCrushTest : public PostsolveTest,
                           public ::testing::WithParamInterface<CrushCase> {};

TEST_P(PostsolveCrushTest, ColumnFollowsFromItsRows) {
    const CrushCase &c = GetParam();
    // Rows x + y <= 0.7 + 2 y and -x - y <= 0.4 - 2 y, i.e. x - y <= 0.7
    // and -x + y <= 0.4: x in [y - 0.4, y + 0.7].
    LpData lp;
    lp.obj = {0, 0};
    lp.lb = {-INF, -INF};
    lp.ub = {INF, INF};
    lp.vtype = {c.vtype, 'C'};
    lp.sense = {'<', '<'};
    lp.rhs = {0.7, 0.4};
    lp.rows = {{{0, 1}, {1, -1}}, {{0, -1}, {1, 1}}};
    ASSERT_NO_FATAL_FAILURE(working(lp));
    ASSERT_EQ(reduction_log_col_with_rows(menv(), pm, 0), 0);
    ASSERT_NO_FATAL_FAILURE(finish({-1, 0}));
    EXPECT_DOUBLE_EQ(replay({c.y}, {0, 0})[0], c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PostsolveCrushTest,
    ::testing::Values(CrushCase{"IntegerAroundZeroIsZero", 'I', 0.0, 0.0},
                      CrushCase{"IntegerRoundsTheLowerEndUp", 'I', 3.6, 4.0},
                      CrushCase{"ContinuousTakesTheLowerEnd", 'C', 3.6, 3.2},
                      CrushCase{"ContinuousAroundZeroIsZero", 'C', 0.1, 0.0}),
    [](const ::testing::TestParamInfo<CrushCase> &info) { return std::string(info.param.name); });

// Type 26: the parity column from the parity of the others.
TEST_F(PostsolveTest, XorRestoresTheParityColumn) {
    LpData lp;
    for (int j = 0; j < 4; j++) {
        lp.obj.push_back(0);
        lp.lb.push_back(0);
        lp.ub.push_back(1);
    }
    lp.sense = {'='};
    lp.rhs = {1};
    lp.rows = {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}};
    ASSERT_NO_FATAL_FAILURE(working(lp));
    const int32_t cols[4] = {0, 1, 2, 3};
    const int32_t rows[1] = {0};
    ASSERT_EQ(reduction_log_xor(menv(), pm, 1, cols, 4, rows, 1, 0), 0);
    ASSERT_NO_FATAL_FAILURE(finish({-1, 0, 1, 2}));
    // 1 XOR 1 XOR 0 XOR 1 = 1.
    EXPECT_EQ(replay({1, 0, 1}, {0, 0, 0, 0})[0], 1.0);
    EXPECT_EQ(replay({1, 1, 1}, {0, 0, 0, 0})[0], 0.0);
}

// The split of two merged parallel columns y = x_j + r x_k.
struct SplitCase {
    const char *name;
    double lbj, ubj, lbk, ubk, ratio;
    int32_t int_mode;
    double merged;
    double xj, xk;
    int32_t status_k;  // with the kept column's status NONBASIC_FREE on entry
};

class ParallelSplitTest : public PostsolveTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(ParallelSplitTest, SplitsTheMergedValue) {
    const SplitCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(columns(2));
    ASSERT_EQ(reduction_log_merge_cols(menv(), pm, 0, 1, c.lbj, c.lbk, c.ubj, c.ubk, c.ratio,
                                       c.int_mode),
              0);
    ASSERT_NO_FATAL_FAILURE(finish({0, -1}));
    double x[2] = {c.merged, -9.0};
    double dj[2] = {2.0, 0.0};
    int32_t status[2] = {NONBASIC_FREE, 0};
    uncrush_parallel_split(log->records, INF, x, dj, status);
    EXPECT_DOUBLE_EQ(x[0], c.xj) << c.name;
    EXPECT_DOUBLE_EQ(x[1], c.xk) << c.name;
    EXPECT_DOUBLE_EQ(x[0] + c.ratio * x[1], c.merged) << c.name;
    EXPECT_EQ(dj[1], 2.0 * c.ratio);
    EXPECT_EQ(status[1], c.status_k) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, ParallelSplitTest,
    ::testing::Values(
        // A (x_k = 0) would need x_j = 12 > 5: B puts x_k at 10.
        SplitCase{"RemovedAtUpper", 0, 5, 0, 10, 1.0, 0, 12.0, 2.0, 10.0, NONBASIC_AT_UPPER},
        SplitCase{"RemovedAtLower", 0, 5, 0, 10, 1.0, 0, 3.0, 3.0, 0.0, NONBASIC_AT_LOWER},
        // No finite bound: x_j keeps the merged value.
        SplitCase{"AllInfinite", -INF, INF, -INF, INF, 2.0, 0, 7.0, 7.0, 0.0, NONBASIC_FREE},
        // Only x_j bounded below: C, x_k = (t - 1) / r with x_j's status.
        SplitCase{"KeptAtLower", 1, INF, -INF, INF, 2.0, 0, 7.0, 1.0, 3.0, NONBASIC_FREE},
        // Integral removed column: 2.5 rounds to 3, x_j takes the rest.
        // Integral removed column: 2.5 rounds to 3, which leaves x_j = 0
        // below its bound, so one unit goes back: x_k = 2, x_j = 2.
        SplitCase{"IntegralRemoved", 1, INF, -INF, INF, 2.0, 2, 6.0, 2.0, 2.0, NONBASIC_FREE}),
    [](const ::testing::TestParamInfo<SplitCase> &info) { return std::string(info.param.name); });

// The interval replay of a pair of bound vectors.
TEST_F(PostsolveTest, BoundsFollowTheRecords) {
    ASSERT_NO_FATAL_FAILURE(columns(5));
    Env *e = menv();
    ASSERT_EQ(reduction_log_subst_col_single_counted(e, pm, 0, 1, -2.0, 1.0), 0);  // x0 = 1 - 2 x1
    ASSERT_EQ(reduction_log_push_col_affine(e, pm, 1, 10.0, -1.0), 0);  // x1 = 10 - x1'
    ASSERT_EQ(reduction_log_fix_col(e, pm, 2, 4.0), 0);
    ASSERT_EQ(reduction_log_subst_product(e, pm, 3, 1, 4, 1.0, 0.0), 0);  // x3 = x1 x4
    ASSERT_NO_FATAL_FAILURE(finish({-1, 0, -1, -1, 1}));
    const std::vector<double> plb = {2, -1}, pub = {3, INF};
    std::vector<double> lb(5, 0.0), ub(5, 0.0);
    ASSERT_EQ(uncrush_vector_pair(e, log, plb.data(), pub.data(), lb.data(), ub.data(), 5), 0);
    // x1' in [2, 3] gives x1 in [7, 8]; x0 in [-15, -13]; x2 = 4.
    EXPECT_EQ(lb[1], 7.0);
    EXPECT_EQ(ub[1], 8.0);
    EXPECT_EQ(lb[0], -15.0);
    EXPECT_EQ(ub[0], -13.0);
    EXPECT_EQ(lb[2], 4.0);
    EXPECT_EQ(ub[2], 4.0);
    // The product record is the newest: it reads x1' in [2, 3], and with
    // x4 in [-1, inf) the product is bounded below by -3, not above.
    EXPECT_EQ(lb[3], -3.0);
    EXPECT_EQ(ub[3], INF);
}

// The bounds of the result of a norm record are the range of the norm
// over the bounds of its operands, with their weights.
TEST_F(PostsolveTest, BoundsOfANormResultAreTheNormRange) {
    struct Case {
        int32_t kind;
        double lo, hi;
    };
    // x1 in [-3, 2] with weight 1, x2 in [1, 4] with weight 2.
    const Case cases[] = {{REDGROUP_COUNT, 2.0, 3.0},
                          {REDGROUP_L1, 2.0, 11.0},
                          {REDGROUP_L2, std::sqrt(2.0), std::sqrt(41.0)},
                          {REDGROUP_LINF, 0.0, 4.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_NO_FATAL_FAILURE(columns(3));
        const int32_t cols[2] = {1, 2};
        const double weights[2] = {1.0, 2.0};
        ASSERT_EQ(reduction_log_genconstr(menv(), pm, 0, c.kind, 0, 0.0, 2, cols, weights), 0);
        ASSERT_NO_FATAL_FAILURE(finish({-1, 0, 1}));
        const std::vector<double> plb = {-3, 1}, pub = {2, 4};
        std::vector<double> lb(3, 0.0), ub(3, 0.0);
        ASSERT_EQ(uncrush_vector_pair(menv(), log, plb.data(), pub.data(), lb.data(), ub.data(), 3),
                  0);
        EXPECT_DOUBLE_EQ(lb[0], c.lo);
        EXPECT_DOUBLE_EQ(ub[0], c.hi);
        presolve_model_free(menv(), &pm);
        reduction_log_release(menv(), log);
        log = nullptr;
    }
}

TEST_F(PostsolveTest, BoundsOfAColumnFromItsRows) {
    // x in [y - 0.4, y + 0.7] for y in [3.6, 3.6]: integer x in [4, 4].
    LpData lp;
    lp.obj = {0, 0};
    lp.lb = {-INF, -INF};
    lp.ub = {INF, INF};
    lp.vtype = {'I', 'C'};
    lp.sense = {'<', '<'};
    lp.rhs = {0.7, 0.4};
    lp.rows = {{{0, 1}, {1, -1}}, {{0, -1}, {1, 1}}};
    ASSERT_NO_FATAL_FAILURE(working(lp));
    ASSERT_EQ(reduction_log_col_with_rows(menv(), pm, 0), 0);
    ASSERT_NO_FATAL_FAILURE(finish({-1, 0}));
    std::vector<double> lb(2, 0.0), ub(2, 0.0);
    const double p = 3.6;
    ASSERT_EQ(uncrush_vector_pair(menv(), log, &p, &p, lb.data(), ub.data(), 2), 0);
    EXPECT_EQ(lb[0], 4.0);
    EXPECT_EQ(ub[0], 4.0);
    // y in [0, 10]: x in [-0.4, 10.7], integer [0, 10].
    const double l = 0.0, u = 10.0;
    ASSERT_EQ(uncrush_vector_pair(menv(), log, &l, &u, lb.data(), ub.data(), 2), 0);
    EXPECT_EQ(lb[0], 0.0);
    EXPECT_EQ(ub[0], 10.0);
}

// What the replay refuses, before it writes anything.
TEST_F(PostsolveTest, RefusalsLeaveTheOutputAlone) {
    ASSERT_NO_FATAL_FAILURE(columns(2));
    ASSERT_EQ(reduction_log_fix_col(menv(), pm, 1, 3.0), 0);
    ASSERT_NO_FATAL_FAILURE(finish({0, -1}));
    std::vector<double> x = {-1, -1};
    const double point = 5.0;
    EXPECT_EQ(uncrush_primal(menv(), nullptr, &point, x.data(), 2), ERR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(uncrush_primal(menv(), log, nullptr, x.data(), 2), ERR_NULL_ARGUMENT);
    EXPECT_EQ(uncrush_primal(menv(), log, &point, x.data(), -1), ERR_INVALID_ARGUMENT);
    log->primal_only = 0;
    EXPECT_EQ(uncrush_primal(menv(), log, &point, x.data(), 2), ERR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(x, (std::vector<double>{-1, -1}));
    log->primal_only = 1;
    ASSERT_EQ(uncrush_primal(menv(), log, &point, x.data(), 2), 0);
    EXPECT_EQ(x, (std::vector<double>{5, 3}));
}

// A full-form substitution record in a log that claims the short form is
// refused as well: its payload is not the short one.
TEST_F(PostsolveTest, FullFormRecordIsRefused) {
    LpData lp;
    lp.obj = {0, 0};
    lp.lb = {-INF, -INF};
    lp.ub = {INF, INF};
    lp.sense = {'='};
    lp.rhs = {1};
    lp.rows = {{{0, 1}, {1, 1}}};
    ASSERT_NO_FATAL_FAILURE(working(lp));
    pm->load.mip_presolve = 0;
    ASSERT_EQ(reduction_log_subst_col(menv(), pm, 0, 0, 0, 1.0, 1.0, pm->row_head[0], 1), 0);
    ASSERT_NO_FATAL_FAILURE(finish({-1, 0}));
    std::vector<double> x = {-1, -1};
    const double point = 5.0;
    EXPECT_EQ(uncrush_primal(menv(), log, &point, x.data(), 2), ERR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(x, (std::vector<double>{-1, -1}));
}

// Every allocation of uncrush_primal failing in turn (expression scratch
// and temporary): 10001 with x untouched.
TEST(PostsolveAllocation, FailedScratchLeavesTheOutputAlone) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    Env *e = model->env;
    LpData lp;
    for (int j = 0; j < 3; j++) {
        lp.obj.push_back(0);
        lp.lb.push_back(0);
        lp.ub.push_back(1);
    }
    PresolveModel *pm = nullptr;
    ASSERT_EQ(working_model::fill_working(e, model, lp, 1, &pm), 0);
    ASSERT_EQ(reduction_log_fix_col(e, pm, 0, 2.0), 0);
    ReductionLog *log = nullptr;
    ASSERT_EQ(reduction_log_create(e, &log), 0);
    log->num_cols = 3;
    ASSERT_EQ(env_array_resize(e, log->col_map, 3), 0);
    log->col_map[0] = -1;
    log->col_map[1] = 0;
    log->col_map[2] = 1;
    log->arena = pm->reductions.arena;
    log->records = pm->reductions.records;
    pm->reductions.arena = nullptr;
    pm->reductions.records = nullptr;
    log->primal_only = 1;
    log->genconstr_max_nodes = 4;
    const double point[2] = {0.25, 0.75};
    bool done = false;
    long k = 0;
    for (; k < 100 && !done; k++) {
        double x[2] = {-1, -1};
        heap.countdown = k;
        const int rc = uncrush_primal(e, log, point, x, 2);
        heap.countdown = -1;
        done = rc == 0;
        if (!done) {
            ASSERT_EQ(rc, ERR_OUT_OF_MEMORY) << "allocation " << k;
            EXPECT_EQ(x[0], -1.0);
            EXPECT_EQ(x[1], -1.0);
        } else {
            EXPECT_EQ(x[0], 2.0);
            EXPECT_EQ(x[1], 0.25);
        }
    }
    EXPECT_TRUE(done);
    EXPECT_GT(k, 1);
    reduction_log_release(e, log);
    presolve_model_free(e, &pm);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
