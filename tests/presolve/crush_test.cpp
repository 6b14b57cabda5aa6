// Crush of points, start vectors and sparse rows through reduction logs
// filled by hand, and the presolve attributes of variables.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "crush_fixture.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/crush_internal.h"
#include "presolve/postsolve/reduction_log.h"

namespace {

constexpr double U = CRUSH_UNKNOWN;

// A crushed row as (presolved column, coefficient) pairs in column order.
struct CrushedRow {
    int rc = 0;
    std::vector<std::pair<int, double>> entries;
    double constant = 0.0;
};

CrushedRow crushed(int rc, int count, const int *cols, const double *vals, double constant) {
    CrushedRow r;
    r.rc = rc;
    r.constant = constant;
    for (int k = 0; k < count; k++) r.entries.emplace_back(cols[k], vals[k]);
    std::sort(r.entries.begin(), r.entries.end());
    return r;
}

using Entries = std::vector<std::pair<int, double>>;

void expect_entries(const Entries &got, const Entries &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); k++) {
        EXPECT_EQ(got[k].first, want[k].first) << "entry " << k;
        EXPECT_NEAR(got[k].second, want[k].second, 1e-12) << "entry " << k;
    }
}

class CrushRows : public CrushTest {
protected:
    CrushedRow row(const std::vector<int> &cols, const std::vector<double> &vals,
                   bool simple = false) {
        std::vector<int> oc(log->num_cols + 1);
        std::vector<double> ov(log->num_cols + 1);
        int count = -1;
        double constant = -1.0;
        double *d = dense();
        const int rc =
            simple ? crush_sparse_row_simple(env, log, int(cols.size()), cols.data(),
                                             vals.data(), &count, &constant, oc.data(),
                                             ov.data(), d)
                   : crush_sparse_row(env, log, int(cols.size()), cols.data(), vals.data(),
                                      &count, &constant, oc.data(), ov.data(), d);
        EXPECT_TRUE(dense_empty()) << "the work vector is left empty";
        if (rc != 0) {
            EXPECT_EQ(count, 0);
            EXPECT_EQ(constant, 0.0);
        }
        return crushed(rc, count, oc.data(), ov.data(), constant);
    }
};

// ---- Points ----

TEST_F(CrushTest, LogWithoutRecordsMapsColumnByColumn) {
    ASSERT_NO_FATAL_FAILURE(make_model(3, 1));
    ASSERT_NO_FATAL_FAILURE(finish(3, {0, -1, 1}, {0}));
    const double x[3] = {1.5, 7.0, -2.0};
    double out[2] = {0, 0};
    int incomplete = -1;
    ASSERT_EQ(crush_primal(env, log, nullptr, nullptr, x, out, &incomplete, 0, nullptr), 0);
    EXPECT_EQ(out[0], 1.5);
    EXPECT_EQ(out[1], -2.0);
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(log->num_array_records, 0);

    double start[2] = {0, 0};
    ASSERT_EQ(crush_primal_start(env, log, x, start), 0);
    EXPECT_EQ(start[0], 1.5);
    EXPECT_EQ(start[1], -2.0);
}

TEST_F(CrushTest, ShiftedAndNegatedColumnsTakeTheirNewValues) {
    ASSERT_NO_FATAL_FAILURE(make_model(3, 0));
    // x0 = -x0' (negated), x1 = 2 x1' + 3, then x1' = -x1'' (both on x1).
    ASSERT_EQ(reduction_log_push_col_affine(env, pm, 0, 0.0, -1.0), 0);
    ASSERT_EQ(reduction_log_push_col_affine(env, pm, 1, 3.0, 2.0), 0);
    ASSERT_EQ(reduction_log_push_col_affine(env, pm, 1, 0.0, -1.0), 0);
    ASSERT_NO_FATAL_FAILURE(finish(3, {0, 1, 2}, {}));
    const double x[3] = {4.0, 7.0, U};
    double out[3];
    int incomplete = 0;
    ASSERT_EQ(crush_primal(env, log, nullptr, nullptr, x, out, &incomplete, 0, nullptr), 0);
    EXPECT_EQ(out[0], -4.0);
    EXPECT_EQ(out[1], -2.0);  // (7 - 3) / 2 = 2, negated
    EXPECT_EQ(out[2], U);
    EXPECT_EQ(incomplete, 1);
    // The start vector is restated the same way.
    double start[3];
    ASSERT_EQ(crush_primal_start(env, log, x, start), 0);
    EXPECT_EQ(start[0], -4.0);
    EXPECT_EQ(start[1], -2.0);
}

// Columns fixed, substituted out and merged: the walk over the records.
class CrushWalk : public CrushTest {
protected:
    // Columns 0..5: x1 fixed at 4; x2 = 3 + 2 x0; x3 and x4 merged into
    // y = x3 + 2 x4 (kept in x3's place); x5 kept.
    void SetUp() override {
        CrushTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(make_model(6, 0));
        pm->load.mip_presolve = 1;
        ASSERT_EQ(reduction_log_fix_col(env, pm, 1, 4.0), 0);
        ASSERT_EQ(reduction_log_subst_col_single_counted(env, pm, 2, 0, 2.0, 3.0), 0);
        ASSERT_EQ(reduction_log_merge_cols(env, pm, 3, 4, 0.0, 0.0, 10.0, 10.0, 2.0, 0), 0);
        ASSERT_NO_FATAL_FAILURE(finish(6, {0, -1, -1, 1, -1, 2}, {}));
    }
};

TEST_F(CrushWalk, KnownPointMapsThroughEveryRecord) {
    const double x[6] = {1.0, 4.0, 5.0, 2.0, 3.0, 9.0};
    double out[3];
    int incomplete = -1;
    ASSERT_EQ(crush_primal(env, log, nullptr, nullptr, x, out, &incomplete, 0, nullptr), 0);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], 2.0 + 2.0 * 3.0);
    EXPECT_EQ(out[2], 9.0);
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(log->num_derived_cols, 2);  // both merged columns
}

TEST_F(CrushWalk, UnknownEntriesReachEveryColumnThatDependsOnThem) {
    // x0 unknown but x2 = 3 + 2 x0 known gives x0 = 1; x4 unknown leaves
    // the merged column unknown.
    const double x[6] = {U, 4.0, 5.0, 2.0, U, 9.0};
    double out[3];
    int incomplete = 0;
    ASSERT_EQ(crush_primal(env, log, nullptr, nullptr, x, out, &incomplete, 0, nullptr), 0);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[1], U);
    EXPECT_EQ(out[2], 9.0);
    EXPECT_EQ(incomplete, 1);
}

TEST_F(CrushTest, RangeSlacksOfRangedRowsAreComputed) {
    // Row 0: x0 + 2 x1 <= 8 kept as a ranged row with range slack slot 0,
    // the slack being the first presolved column after the kept ones.
    ASSERT_NO_FATAL_FAILURE(make_model(2, 2));
    PresolveNode *node = nullptr;
    ASSERT_EQ(presolve_insert_nonzero(env, pm, 0, 0, 1.0, &node), 0);
    ASSERT_EQ(presolve_insert_nonzero(env, pm, 0, 1, 2.0, &node), 0);
    pm->row_rhs[0] = 8.0;
    ASSERT_EQ(reduction_log_ranged_row(env, pm, 0, 1, 0, 1.0, 1.0), 0);
    ASSERT_NO_FATAL_FAILURE(finish(2, {0, 1}, {0, -1}, 1));
    const double x[2] = {1.0, 2.5};
    double out[3];
    int incomplete = -1;
    ASSERT_EQ(crush_primal(env, log, nullptr, nullptr, x, out, &incomplete, 0, nullptr), 0);
    EXPECT_EQ(out[2], 8.0 - 1.0 - 5.0);
    EXPECT_EQ(incomplete, 0);
    double start[3];
    ASSERT_EQ(crush_primal_start(env, log, x, start), 0);
    EXPECT_EQ(start[2], 2.0);
}

TEST_F(CrushTest, IndicatorAndSlackColumnsOfTheBuildAreComputed) {
    // Row 0: x0 + x1 <= 5 made an equality with slack column 5; x0 and x1
    // semi-continuous with indicators 3 (big-M form) and 4 (SOS form).
    ASSERT_NO_FATAL_FAILURE(make_model(3, 1));
    PresolveNode *node = nullptr;
    ASSERT_EQ(presolve_insert_nonzero(env, pm, 0, 0, 1.0, &node), 0);
    ASSERT_EQ(presolve_insert_nonzero(env, pm, 0, 1, 1.0, &node), 0);
    ASSERT_NO_FATAL_FAILURE(finish(3, {0, 1, 2}, {0}, 3));
    ASSERT_EQ(reduction_log_semicont(env, log, REDREC_SEMICONT_BIGM, 0, 3), 0);
    ASSERT_EQ(reduction_log_semicont(env, log, REDREC_SEMICONT_SOS, 1, 4), 0);
    ASSERT_EQ(reduction_log_row_slack(env, log, 5, 5.0, pm->row_head[0], 2), 0);
    struct Case {
        double x[3];
        double indicators_and_slack[3];
    };
    const Case cases[] = {
        {{2.0, 0.0, 1.0}, {1.0, 1.0, 3.0}},
        {{0.0, 4.0, 1.0}, {0.0, 0.0, 1.0}},
        {{U, 4.0, 1.0}, {U, 0.0, U}},
    };
    for (const Case &c : cases) {
        double out[6];
        int incomplete = -1;
        ASSERT_EQ(crush_primal(env, log, nullptr, nullptr, c.x, out, &incomplete, 0, nullptr), 0);
        for (int k = 0; k < 3; k++) EXPECT_EQ(out[3 + k], c.indicators_and_slack[k]) << k;
        EXPECT_EQ(incomplete, c.x[0] == U ? 1 : 0);
    }
}

TEST_F(CrushTest, SymmetricColumnsTakeTheirMean) {
    ASSERT_NO_FATAL_FAILURE(make_model(3, 0));
    const int32_t cls[3] = {0, 1, 2};
    ASSERT_EQ(reduction_log_symmetry(env, pm, 0, 3, cls), 0);
    ASSERT_NO_FATAL_FAILURE(finish(3, {0, 1, 2}, {}));
    const double x[3] = {1.0, 2.0, 6.0};
    double out[3];
    ASSERT_EQ(crush_primal(env, log, nullptr, nullptr, x, out, nullptr, 0, nullptr), 0);
    for (double v : out) EXPECT_EQ(v, 3.0);
    const double partial[3] = {1.0, U, 6.0};
    int incomplete = 0;
    ASSERT_EQ(crush_primal(env, log, nullptr, nullptr, partial, out, &incomplete, 0, nullptr), 0);
    for (double v : out) EXPECT_EQ(v, U);
    EXPECT_EQ(incomplete, 1);
}

TEST_F(CrushTest, ColumnsThatPresolveAddedStayUnknownUnlessTheTargetFixesThem) {
    // Column 2 was added by presolve (not an original column).
    ASSERT_NO_FATAL_FAILURE(make_model(3, 0));
    ASSERT_NO_FATAL_FAILURE(finish(2, {0, 1, 2}, {}));
    const double x[2] = {1.0, 2.0};
    double out[3];
    int incomplete = 0;
    ASSERT_EQ(crush_primal(env, log, nullptr, nullptr, x, out, &incomplete, 0, nullptr), 0);
    EXPECT_EQ(out[2], U);
    EXPECT_EQ(incomplete, 1);

    KSMmodel *target = nullptr;
    const double lb[3] = {0, 0, 6.5}, ub[3] = {10, 10, 6.5};
    ASSERT_EQ(KSMnewmodel(env, &target, "t", 3, nullptr, lb, ub, nullptr, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(target), 0);
    ASSERT_EQ(crush_primal(env, log, nullptr, target, x, out, &incomplete, 0, nullptr), 0);
    EXPECT_EQ(out[2], 6.5);
    EXPECT_EQ(incomplete, 0);
    KSMfreemodel(target);
}

TEST_F(CrushTest, ColumnDefinedByAnExpressionTakesItsValue) {
    // Column 2, added by presolve and kept, is x0 * x1 + 1; column 3, also
    // added, is sqrt(x0 - 5), not a number at x0 < 5.
    ASSERT_NO_FATAL_FAILURE(make_model(4, 0));
    const int32_t ops[5] = {NL_OP_PLUS, NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE,
                            NL_OP_CONSTANT};
    const double data[5] = {0.0, 0.0, 0.0, 1.0, 1.0};
    const int32_t parents[5] = {-1, 0, 1, 1, 0};
    ASSERT_EQ(reduction_log_genconstr_b(env, pm, 2, 5, ops, data, parents), 0);
    const int32_t ops2[4] = {NL_OP_SQRT, NL_OP_MINUS, NL_OP_VARIABLE, NL_OP_CONSTANT};
    const double data2[4] = {0.0, 0.0, 0.0, 5.0};
    const int32_t parents2[4] = {-1, 0, 1, 1};
    ASSERT_EQ(reduction_log_genconstr_b(env, pm, 3, 4, ops2, data2, parents2), 0);
    ASSERT_NO_FATAL_FAILURE(finish(2, {0, 1, 2, 3}, {}));
    struct Case {
        double x0, x1;
        double want2, want3;
        int incomplete;
    };
    const Case cases[] = {
        {6.0, 3.0, 19.0, 1.0, 0},  // both defined
        {2.0, 3.0, 7.0, U, 1},     // the root of a negative number
        {9.0, U, U, 2.0, 1},       // an unknown operand
    };
    for (const Case &c : cases) {
        const double x[2] = {c.x0, c.x1};
        double out[4];
        int incomplete = -1;
        ASSERT_EQ(crush_primal(env, log, nullptr, nullptr, x, out, &incomplete, 0, nullptr), 0);
        EXPECT_EQ(out[0], c.x0);
        EXPECT_EQ(out[2], c.want2) << c.x0 << " " << c.x1;
        EXPECT_EQ(out[3], c.want3) << c.x0 << " " << c.x1;
        EXPECT_EQ(incomplete, c.incomplete);
    }
}

TEST_F(CrushTest, DualStartMovesRemovedRowsOntoTheirKeptRows) {
    ASSERT_NO_FATAL_FAILURE(make_model(1, 3));
    // Row 2 parallel to row 0 with ratio 2; row 1 kept.
    ASSERT_EQ(reduction_log_parallel_row_eq(env, pm, 0, 2, 2.0), 0);
    ASSERT_NO_FATAL_FAILURE(finish(1, {0}, {0, 1, -1}));
    const double y[3] = {1.0, -3.0, 4.0};
    double out[2] = {9, 9};
    // The model data the log came from: row 1 is a '>' row, stored (and
    // presolved) negated, so its dual changes sign.
    char sense[3] = {'<', '>', '<'};
    ModelData data{};
    data.num_constrs = 3;
    data.lin.sense = sense;
    data.rows_negated = 1;
    ASSERT_EQ(crush_dual_start(env, log, &data, y, out), 0);
    EXPECT_EQ(out[0], 1.0 + 4.0 / 2.0);
    EXPECT_EQ(out[1], 3.0);
    // Without stored negation the '>' row keeps its sign.
    data.rows_negated = 0;
    ASSERT_EQ(crush_dual_start(env, log, &data, y, out), 0);
    EXPECT_EQ(out[1], -3.0);
    // A start of a model of another size is refused.
    data.num_constrs = 2;
    EXPECT_EQ(crush_dual_start(env, log, &data, y, out), 10003);
}

TEST_F(CrushTest, NullArgumentsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(make_model(1, 0));
    ASSERT_NO_FATAL_FAILURE(finish(1, {0}, {}));
    double out[1];
    int incomplete = 7;
    EXPECT_EQ(crush_primal(env, log, nullptr, nullptr, nullptr, out, &incomplete, 0, nullptr),
              10002);
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(crush_primal_start(env, nullptr, out, out), 10002);
    ModelData data{};
    EXPECT_EQ(crush_dual_start(env, log, &data, nullptr, out), 10002);
    EXPECT_EQ(crush_dual_start(env, log, nullptr, out, out), 10002);
}

// ---- Sparse rows ----

TEST_F(CrushRows, RowOverFixedColumnsBecomesAConstant) {
    ASSERT_NO_FATAL_FAILURE(make_model(3, 0));
    pm->load.mip_presolve = 1;
    ASSERT_EQ(reduction_log_fix_col(env, pm, 0, 2.0), 0);
    ASSERT_EQ(reduction_log_fix_col(env, pm, 2, -1.5), 0);
    ASSERT_NO_FATAL_FAILURE(finish(3, {-1, 0, -1}, {}));
    const CrushedRow r = row({0, 2}, {3.0, 2.0});
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(r.entries.empty());
    EXPECT_DOUBLE_EQ(r.constant, 6.0 - 3.0);

    // With a right-hand side: 3 x0 + 2 x2 <= 10 becomes 0 <= 7.
    int cols[2] = {0, 2};
    double vals[2] = {3.0, 2.0};
    int oc[3], count = -1;
    double ov[3], rhs = 10.0;
    ASSERT_EQ(crush_sparse_row_rhs(env, log, 2, cols, vals, &count, &rhs, oc, ov, dense(),
                                   nullptr, nullptr),
              0);
    EXPECT_EQ(count, 0);
    EXPECT_DOUBLE_EQ(rhs, 7.0);
}

TEST_F(CrushRows, SubstitutedColumnIsReplacedByItsTerms) {
    // x2 = 3 - x0 - 2 x1 through the row x0 + 2 x1 + x2 = 3 (pivot 1).
    ASSERT_NO_FATAL_FAILURE(make_model(4, 1));
    pm->load.mip_presolve = 1;
    PresolveNode *node = nullptr;
    for (int j = 0; j < 3; j++)
        ASSERT_EQ(presolve_insert_nonzero(env, pm, 0, j, j == 1 ? 2.0 : 1.0, &node), 0);
    ASSERT_EQ(reduction_log_subst_col_short(env, pm, 2, 3.0, 1.0, pm->row_head[0], 3), 0);
    ASSERT_NO_FATAL_FAILURE(finish(4, {0, 1, -1, 2}, {-1}));
    // 4 x2 + x0 + x3 = 12 - 3 x0 - 8 x1 + x3.
    const CrushedRow r = row({2, 0, 3}, {4.0, 1.0, 1.0});
    ASSERT_EQ(r.rc, 0);
    expect_entries(r.entries, {{0, -3.0}, {1, -8.0}, {2, 1.0}});
    EXPECT_DOUBLE_EQ(r.constant, 12.0);
}

TEST_F(CrushRows, RepeatedColumnsOfARowAreSummed) {
    ASSERT_NO_FATAL_FAILURE(make_model(2, 0));
    ASSERT_NO_FATAL_FAILURE(finish(2, {0, 1}, {}));
    const CrushedRow r = row({1, 0, 1}, {1.0, 2.0, 0.5});
    ASSERT_EQ(r.rc, 0);
    expect_entries(r.entries, {{0, 2.0}, {1, 1.5}});
}

TEST_F(CrushRows, RecordsApplyOnlyToTheCoefficientsTheyMeet) {
    // Oldest first: x0 = -x0' (negation); x1 = 1 + 2 x0' (substitution of
    // x1 through the negated x0); x0' = 3 x0'' + 1 (newer, on x0 again).
    // The coefficient that x1's substitution moves onto x0 meets only the
    // newer record; the row's own x0 coefficient meets both.
    ASSERT_NO_FATAL_FAILURE(make_model(2, 0));
    pm->load.mip_presolve = 1;
    ASSERT_EQ(reduction_log_push_col_affine(env, pm, 0, 0.0, -1.0), 0);
    ASSERT_EQ(reduction_log_subst_col_single_counted(env, pm, 1, 0, 2.0, 1.0), 0);
    ASSERT_EQ(reduction_log_push_col_affine(env, pm, 0, 1.0, 3.0), 0);
    ASSERT_NO_FATAL_FAILURE(finish(2, {0, -1}, {}));
    // Row 5 x0 + 1 x1:
    //   5 x0 = -5 x0' = -5 (3 x0'' + 1) = -15 x0'' - 5
    //   x1 = 1 + 2 x0' = 1 + 2 (3 x0'' + 1) = 6 x0'' + 3
    const CrushedRow r = row({0, 1}, {5.0, 1.0});
    ASSERT_EQ(r.rc, 0);
    expect_entries(r.entries, {{0, -9.0}});
    EXPECT_DOUBLE_EQ(r.constant, -2.0);

    // The row's value at a point equals the crushed row at the crushed
    // point plus the constant.
    const double x[2] = {-4.0, 1.0 + 2.0 * 4.0};
    double out[1];
    ASSERT_EQ(crush_primal(env, log, nullptr, nullptr, x, out, nullptr, 0, nullptr), 0);
    EXPECT_DOUBLE_EQ(5.0 * x[0] + x[1], -9.0 * out[0] + r.constant);
}

TEST_F(CrushRows, CancelledColumnMovesPartOfItsCoefficientToTheOther) {
    // a = 2 a' + 3 b + 1.
    ASSERT_NO_FATAL_FAILURE(make_model(2, 0));
    ASSERT_EQ(reduction_log_cancel(env, pm, 0, 1, 2.0, 3.0, 1.0), 0);
    ASSERT_NO_FATAL_FAILURE(finish(2, {0, 1}, {}));
    const CrushedRow r = row({0}, {1.5});
    ASSERT_EQ(r.rc, 0);
    expect_entries(r.entries, {{0, 3.0}, {1, 4.5}});
    EXPECT_DOUBLE_EQ(r.constant, 1.5);
}

TEST_F(CrushRows, RowsThatCannotBeStatedArePassedBackUnchanged) {
    ASSERT_NO_FATAL_FAILURE(make_model(5, 1));
    pm->load.mip_presolve = 1;
    // x0 and x1 merged (kept x0); x2 defined by a general constraint over
    // x3; x4 = 2 x0 (a substitution through a merged column).
    ASSERT_EQ(reduction_log_merge_cols(env, pm, 0, 1, 0.0, 0.0, 10.0, 10.0, 1.0, 0), 0);
    const int32_t arg = 3;
    ASSERT_EQ(reduction_log_genconstr(env, pm, 2, 1, 0, 0.0, 1, &arg, nullptr), 0);
    ASSERT_EQ(reduction_log_subst_col_single_counted(env, pm, 4, 0, 2.0, 0.0), 0);
    ASSERT_NO_FATAL_FAILURE(finish(5, {0, -1, -1, 1, -1}, {0}));
    struct Case {
        const char *what;
        std::vector<int> cols;
    };
    const Case cases[] = {
        {"kept column of a merge", {3, 0}},
        {"removed column of a merge", {1}},
        {"column of a general constraint", {3, 2}},
        {"substitution through a merged column", {4}},
    };
    for (const Case &c : cases) {
        const CrushedRow r = row(c.cols, std::vector<double>(c.cols.size(), 1.0));
        EXPECT_EQ(r.rc, CRUSH_REFUSED) << c.what;
        EXPECT_TRUE(r.entries.empty()) << c.what;
    }
    // A row over the kept column alone passes.
    const CrushedRow ok = row({3}, {2.0});
    ASSERT_EQ(ok.rc, 0);
    expect_entries(ok.entries, {{1, 2.0}});
}

TEST_F(CrushRows, ColumnsOutsideTheLogAreRefused) {
    ASSERT_NO_FATAL_FAILURE(make_model(2, 0));
    ASSERT_NO_FATAL_FAILURE(finish(2, {0, 1}, {}));
    EXPECT_EQ(row({0, 2}, {1.0, 1.0}).rc, 10006);
    EXPECT_EQ(row({-1}, {1.0}).rc, 10006);
}

TEST_F(CrushRows, RightHandSideWithBoundsDropsTinyCoefficients) {
    ASSERT_NO_FATAL_FAILURE(make_model(3, 0));
    pm->load.mip_presolve = 1;
    ASSERT_EQ(reduction_log_fix_col(env, pm, 2, 1e12), 0);
    ASSERT_NO_FATAL_FAILURE(finish(3, {0, 1, -1}, {}));
    const double lb[2] = {2.0, -1e30}, ub[2] = {4.0, 1e30};
    struct Case {
        const char *what;
        std::vector<int> cols;
        std::vector<double> vals;
        double rhs;
        int count;
        double rhs_after;
    };
    const Case cases[] = {
        // 1e-11 x0 + x1 <= 5: the tiny entry moves 1e-11 * 2 to the side.
        {"tiny entry over a finite bound", {0, 1}, {1e-11, 1.0}, 5.0, 1, 5.0 - 2e-11},
        // x0 + 1e-11 x1 <= 5: x1 is unbounded below, so nothing can cover it.
        {"tiny entry over an infinite bound", {0, 1}, {1.0, 1e-11}, 5.0, 0, 0.0},
        // x0 + x2 <= 5 with x2 fixed at 1e12: the side is -1e12 + 5.
        {"side beyond 1e10", {0, 2}, {1.0, 1.0}, 5.0, 0, 0.0},
    };
    for (const Case &c : cases) {
        int oc[3], count = -1;
        double ov[3], rhs = c.rhs;
        ASSERT_EQ(crush_sparse_row_rhs(env, log, int(c.cols.size()), c.cols.data(),
                                       c.vals.data(), &count, &rhs, oc, ov, dense(), lb, ub),
                  0)
            << c.what;
        EXPECT_EQ(count, c.count) << c.what;
        EXPECT_NEAR(rhs, c.rhs_after, 1e-20) << c.what;
    }
    // Without bounds the side beyond 1e10 is kept as it is.
    int cols[2] = {0, 2}, oc[3], count = -1;
    double vals[2] = {1.0, 1.0}, ov[3], rhs = 5.0;
    ASSERT_EQ(crush_sparse_row_rhs(env, log, 2, cols, vals, &count, &rhs, oc, ov, dense(),
                                   nullptr, nullptr),
              0);
    EXPECT_EQ(count, 1);
    EXPECT_DOUBLE_EQ(rhs, 5.0 - 1e12);
}

TEST_F(CrushRows, FullFormRowsFollowSubstitutionsAndAffineColumns) {
    // A log of the LP presolve (full form): x1 negated (x1 = -x1'), then
    // x2 substituted out through row 0 (x0 + x1' + x2 = 3).
    ASSERT_NO_FATAL_FAILURE(make_model(3, 1));
    ASSERT_EQ(reduction_log_push_col_affine(env, pm, 1, 0.0, -1.0), 0);
    PresolveNode *node = nullptr;
    for (int j = 0; j < 3; j++) ASSERT_EQ(presolve_insert_nonzero(env, pm, 0, j, 1.0, &node), 0);
    ASSERT_EQ(reduction_log_subst_col(env, pm, 0, 2, 0, 3.0, 1.0, pm->row_head[0], 3), 0);
    ASSERT_NO_FATAL_FAILURE(finish(3, {0, 1, -1}, {-1}));
    ASSERT_EQ(log->primal_only, 0);
    // The substitution names the negated column: x2 = 3 - x0 - x1'.  So
    // 2 x1 + x2 = -2 x1' + 3 - x0 - x1' = 3 - x0 - 3 x1'.
    const CrushedRow r = row({1, 2}, {2.0, 1.0}, true);
    ASSERT_EQ(r.rc, 0);
    expect_entries(r.entries, {{0, -1.0}, {1, -3.0}});
    EXPECT_DOUBLE_EQ(r.constant, 3.0);
}

// ---- Caches ----

TEST_F(CrushTest, ArrayFormRunsOldestFirst) {
    ASSERT_NO_FATAL_FAILURE(make_model(3, 0));
    ASSERT_EQ(reduction_log_fix_col(env, pm, 0, 1.0), 0);
    ASSERT_EQ(reduction_log_push_col_affine(env, pm, 1, 0.0, -1.0), 0);
    ASSERT_EQ(reduction_log_cancel(env, pm, 2, 1, 1.0, 1.0, 0.0), 0);
    ASSERT_NO_FATAL_FAILURE(finish(3, {-1, 0, 1}, {}));
    ASSERT_EQ(reduction_log_to_arrays(env, log), 0);
    ASSERT_EQ(log->num_array_records, 3);
    EXPECT_EQ(log->array_types[0], REDREC_FIX_COL);
    EXPECT_EQ(log->array_types[1], REDREC_COL_AFFINE);
    EXPECT_EQ(log->array_types[2], REDREC_CANCEL);
    EXPECT_EQ(log->array_payloads[2], log->records->payload);
    // Crush finds a record's head (its form) from the payload.
    for (const ReductionRecord *r = log->records; r != nullptr; r = r->next)
        EXPECT_EQ(record_of_payload(r->payload), r);

    ASSERT_EQ(reduction_log_col_chains(env, log), 0);
    EXPECT_EQ(log->col_first_record[0], 0);
    EXPECT_EQ(log->col_first_record[1], 1);
    EXPECT_EQ(log->record_next_same_col[1], -1);
    EXPECT_EQ(log->col_first_record[2], 2);
}

TEST_F(CrushTest, FailedAllocationsLeaveTheCachesToBeBuiltAgain) {
    ASSERT_NO_FATAL_FAILURE(make_model(4, 1));
    pm->load.mip_presolve = 1;
    PresolveNode *node = nullptr;
    for (int j = 0; j < 3; j++) ASSERT_EQ(presolve_insert_nonzero(env, pm, 0, j, 1.0, &node), 0);
    ASSERT_EQ(reduction_log_fix_col(env, pm, 3, 2.0), 0);
    ASSERT_EQ(reduction_log_subst_col_short(env, pm, 2, 3.0, 1.0, pm->row_head[0], 3), 0);
    ASSERT_EQ(reduction_log_merge_cols(env, pm, 0, 1, 0.0, 0.0, 10.0, 10.0, 1.0, 0), 0);
    ASSERT_NO_FATAL_FAILURE(finish(4, {0, -1, -1, -1}, {-1}));
    double *d = dense();
    const double x[4] = {1.0, 2.0, 0.0, 2.0};
    const int cols[2] = {3, 0};
    const double vals[2] = {1.0, 1.0};
    bool finished = false;
    for (long budget = 0; budget < 50 && !finished; budget++) {
        alloc.budget = budget;
        double out[1] = {0};
        int incomplete = 0;
        const int rc = crush_primal(env, log, nullptr, nullptr, x, out, &incomplete, 0, nullptr);
        int oc[4], count = -1;
        double ov[4], constant = -1;
        const int rrc = rc == 0 ? crush_sparse_row(env, log, 2, cols, vals, &count, &constant,
                                                   oc, ov, d)
                                : 10001;
        alloc.budget = -1;
        EXPECT_TRUE(dense_empty());
        if (rc == 10001 || rrc == 10001) {
            // Every cache is either complete or absent.
            if (log->num_array_records < 0) {
                EXPECT_EQ(log->array_types, nullptr);
            }
            if (rrc == 10001 && rc == 0) {
                EXPECT_EQ(count, 0);
            }
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(out[0], 3.0);
        EXPECT_EQ(rrc, CRUSH_REFUSED);  // x0 is the kept column of the merge
        finished = true;
    }
    EXPECT_TRUE(finished);
}

TEST_F(CrushTest, PlainColumnMapAlsoMarksTransformedColumns) {
    // x0 negated, x1 rewritten through x2 (a cancellation), x6 = 1 + x3,
    // then x3 and x4 merged and x5 fixed; x7 untouched.
    ASSERT_NO_FATAL_FAILURE(make_model(8, 0));
    pm->load.mip_presolve = 1;
    ASSERT_EQ(reduction_log_push_col_affine(env, pm, 0, 0.0, -1.0), 0);
    ASSERT_EQ(reduction_log_cancel(env, pm, 1, 2, 1.0, 1.0, 0.0), 0);
    ASSERT_EQ(reduction_log_subst_col_single_counted(env, pm, 6, 3, 1.0, 1.0), 0);
    ASSERT_EQ(reduction_log_merge_cols(env, pm, 3, 4, 0.0, 0.0, 10.0, 10.0, 1.0, 0), 0);
    ASSERT_EQ(reduction_log_fix_col(env, pm, 5, 1.0), 0);
    ASSERT_NO_FATAL_FAILURE(finish(8, {0, 1, 2, 3, -1, -1, -1, 4}, {}));
    std::vector<int> plain(8, 9);
    ASSERT_EQ(crush_col_map_plain(log, plain.data()), 0);
    EXPECT_EQ(plain, (std::vector<int>{-2, -2, 2, -2, -2, -1, -2, 4}));
    // The crush column map marks only what ties columns together.
    ASSERT_EQ(crush_col_map_prepare(env, log), 0);
    const std::vector<int> cmap(log->crush_col_map, log->crush_col_map + 8);
    EXPECT_EQ(cmap, (std::vector<int>{0, 1, 2, -2, -2, -1, -2, 4}));
    EXPECT_EQ(log->num_derived_cols, 3);
    EXPECT_EQ(log->num_affine_records, 1);
    EXPECT_EQ(log->num_cancel_records, 1);
    EXPECT_EQ(crush_col_map_plain(nullptr, plain.data()), 10002);
}

// ---- Attributes ----

class CrushAttrs : public CrushTest {
protected:
    void TearDown() override {
        if (model != nullptr) {
            // The model frees the log it holds.
            log = nullptr;
            KSMfreemodel(model);
        }
        CrushTest::TearDown();
    }

    KSMmodel *model = nullptr;
};

TEST_F(CrushAttrs, PresolveStatusesOfVariables) {
    ASSERT_EQ(KSMnewmodel(env, &model, "m", 5, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int stat[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(KSMgetintattrarray(model, "VarPreStat", 0, 5, stat), 10005);
    double fix[5];
    EXPECT_EQ(KSMgetdblattrarray(model, "PreFixVal", 0, 5, fix), 10005);

    // x0 fixed; x1 kept; x2 and x3 merged; x4 = 2 + x1 substituted out.
    ASSERT_NO_FATAL_FAILURE(make_model(5, 0));
    pm->load.mip_presolve = 1;
    ASSERT_EQ(reduction_log_fix_col(env, pm, 0, 7.0), 0);
    ASSERT_EQ(reduction_log_merge_cols(env, pm, 2, 3, 0.0, 0.0, 10.0, 10.0, 1.0, 0), 0);
    ASSERT_EQ(reduction_log_subst_col_single_counted(env, pm, 4, 1, 1.0, 2.0), 0);
    ASSERT_NO_FATAL_FAILURE(finish(5, {-1, 0, 1, -1, -1}, {}));
    model->presolve_link.log = log;
    ASSERT_EQ(KSMgetintattrarray(model, "VarPreStat", 0, 5, stat), 0);
    EXPECT_EQ(stat[0], -1);
    EXPECT_EQ(stat[1], 0);
    EXPECT_EQ(stat[2], -2);
    EXPECT_EQ(stat[3], -2);
    EXPECT_EQ(stat[4], -1);
    int listed[2] = {0, 0};
    const int ind[2] = {4, 1};
    ASSERT_EQ(KSMgetintattrlist(model, "VarPreStat", 2, ind, listed), 0);
    EXPECT_EQ(listed[0], -1);
    EXPECT_EQ(listed[1], 0);
    EXPECT_EQ(KSMgetintattrarray(model, "VarPreStat", 3, 3, stat), 10006);

    // PreFixVal: a removed column's value when every presolved column is 0
    // (x4 = 2 + x1 gives 2); 1e101 for kept and merged columns.
    ASSERT_EQ(KSMgetdblattrarray(model, "PreFixVal", 0, 5, fix), 0);
    EXPECT_EQ(fix[0], 7.0);
    EXPECT_EQ(fix[1], 1e101);
    EXPECT_EQ(fix[2], 1e101);
    EXPECT_EQ(fix[3], 1e101);
    EXPECT_EQ(fix[4], 2.0);
}

// ---- Workspace ----

TEST_F(CrushTest, WorkspaceGrowsWithEmptyEntries) {
    ASSERT_EQ(crush_row_workspace_reserve(env, &workspace, 3), 0);
    workspace.dense[1] = 5.0;
    ASSERT_EQ(crush_row_workspace_reserve(env, &workspace, 2), 0);  // no change
    ASSERT_EQ(crush_row_workspace_reserve(env, &workspace, 6), 0);
    EXPECT_EQ(workspace.dense[1], 5.0);
    for (int j = 3; j < 6; j++) EXPECT_EQ(workspace.dense[j], CRUSH_EMPTY);
    workspace.dense[1] = CRUSH_EMPTY;
    alloc.budget = 0;
    EXPECT_EQ(crush_row_workspace_reserve(env, &workspace, 100), 10001);
    EXPECT_EQ(workspace.size, 6);
}

}  // namespace
