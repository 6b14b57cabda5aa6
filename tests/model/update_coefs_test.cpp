// Coefficient changes at update: the last change of a coefficient wins,
// zeros and tiny values remove entries, missing entries are appended at the
// end of their column, and the stored form of '>' rows and reflected
// columns is kept.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "model/change_elements.h"
#include "model/excluded_rows.h"
#include "model/model_edit_fixture.h"
#include "model/update_changes.h"
#include "runtime/errors.h"

namespace {

class UpdateCoefsTest : public ModelEditTest {
public:
    ModelData *data() { return model->data; }

    int update() { return KSMupdatemodel(model); }

    int chg(int row, int var, double value) { return KSMchgcoeffs(model, 1, &row, &var, &value); }

    // The matrix as stored, dense by row; a row appearing twice in one
    // column fails the test.
    std::vector<std::vector<double>> dense() {
        ModelData *d = data();
        std::vector<std::vector<double>> a(size_t(d->num_constrs),
                                           std::vector<double>(size_t(d->num_vars), 0.0));
        int64_t nzs = 0;
        for (int j = 0; j < d->num_vars; j++) {
            std::set<int> seen;
            for (int64_t e = d->matrix.col_beg[j]; e < d->matrix.col_beg[j] + d->matrix.col_len[j];
                 e++) {
                int r = d->matrix.row_ind[e];
                EXPECT_TRUE(seen.insert(r).second) << "row " << r << " twice in column " << j;
                EXPECT_NE(d->matrix.coef[e], 0.0);
                a[size_t(r)][size_t(j)] = d->matrix.coef[e];
                nzs++;
            }
        }
        EXPECT_EQ(nzs, d->num_nzs);
        return a;
    }

    // The fixture's matrix: row i holds variable i % 4 with coefficient 1.
    std::vector<std::vector<double>> initial() {
        std::vector<std::vector<double>> a(5, std::vector<double>(4, 0.0));
        for (int i = 0; i < 5; i++) a[size_t(i)][size_t(i % 4)] = 1.0;
        return a;
    }
};

TEST_F(UpdateCoefsTest, DedupKeepsTheLastChangeOfEachCoefficient) {
    PendingTriplets t{};
    const int32_t rows[6] = {0, 1, 0, 0, 2, 1};
    const int32_t cols[6] = {0, 1, 0, 0, 1, 2};
    const double vals[6] = {3, 4, 5, 6, 1, 2};
    ASSERT_EQ(t.row.reserve(model->env, 6), 0);
    ASSERT_EQ(t.col.reserve(model->env, 6), 0);
    ASSERT_EQ(t.val.reserve(model->env, 6), 0);
    std::copy(rows, rows + 6, t.row.data());
    std::copy(cols, cols + 6, t.col.data());
    std::copy(vals, vals + 6, t.val.data());
    t.count = 6;
    t.cap = 6;
    ASSERT_EQ(update_dedup_coef_changes(model->env, &t), 0);
    const int32_t expected[6] = {-1, 1, -1, 0, 2, 1};
    for (int k = 0; k < 6; k++) EXPECT_EQ(t.row[k], expected[k]) << k;
}

TEST_F(UpdateCoefsTest, LastOfSeveralCallsWins) {
    ASSERT_EQ(chg(2, 2, 3.0), 0);
    ASSERT_EQ(chg(0, 3, 7.0), 0);
    ASSERT_EQ(chg(2, 2, 5.0), 0);
    ASSERT_EQ(chg(0, 3, 8.0), 0);
    ASSERT_EQ(update(), 0) << message();
    auto a = initial();
    a[2][2] = 5.0;
    a[0][3] = 8.0;
    EXPECT_EQ(dense(), a);
    EXPECT_EQ(data()->num_nzs, 6);
}

TEST_F(UpdateCoefsTest, ZeroAndTinyValuesRemoveEntries) {
    ASSERT_EQ(chg(1, 1, 0.0), 0);    // stored, exactly 0
    ASSERT_EQ(chg(4, 0, 1e-14), 0);  // stored, below KEST_PAR_ZERO
    ASSERT_EQ(chg(3, 0, 1e-14), 0);  // not stored: nothing is added
    ASSERT_EQ(chg(2, 1, 0.0), 0);    // not stored: void
    ASSERT_EQ(update(), 0) << message();
    auto a = initial();
    a[1][1] = 0.0;
    a[4][0] = 0.0;
    EXPECT_EQ(dense(), a);
    EXPECT_EQ(data()->num_nzs, 3);
    EXPECT_EQ(data()->matrix.col_len[1], 0);
    EXPECT_EQ(data()->matrix.col_len[0], 1);
}

TEST_F(UpdateCoefsTest, NewEntriesGoToTheEndOfTheirColumn) {
    ASSERT_EQ(chg(3, 0, 4.0), 0);
    ASSERT_EQ(chg(2, 0, 6.0), 0);
    ASSERT_EQ(chg(0, 2, -1.5), 0);
    ASSERT_EQ(update(), 0) << message();
    ModelData *d = data();
    // Column 0 held rows 0 and 4; the new rows follow in call order.
    ASSERT_EQ(d->matrix.col_len[0], 4);
    const int32_t *rows = d->matrix.row_ind + d->matrix.col_beg[0];
    EXPECT_EQ(std::vector<int32_t>(rows, rows + 4), (std::vector<int32_t>{0, 4, 3, 2}));
    auto a = initial();
    a[3][0] = 4.0;
    a[2][0] = 6.0;
    a[0][2] = -1.5;
    EXPECT_EQ(dense(), a);
    // Columns stay in index order, one after the other.
    for (int j = 0; j + 1 < d->num_vars; j++)
        EXPECT_EQ(d->matrix.col_beg[j] + d->matrix.col_len[j], d->matrix.col_beg[j + 1]);
}

TEST_F(UpdateCoefsTest, InsertionsAndRemovalsInOneUpdate) {
    ASSERT_EQ(chg(0, 0, 0.0), 0);
    ASSERT_EQ(chg(1, 0, 2.0), 0);
    ASSERT_EQ(chg(3, 3, 0.0), 0);
    ASSERT_EQ(chg(4, 3, 9.0), 0);
    ASSERT_EQ(chg(2, 1, 3.0), 0);
    ASSERT_EQ(update(), 0) << message();
    auto a = initial();
    a[0][0] = 0.0;
    a[1][0] = 2.0;
    a[3][3] = 0.0;
    a[4][3] = 9.0;
    a[2][1] = 3.0;
    EXPECT_EQ(dense(), a);
}

TEST_F(UpdateCoefsTest, RowsOfSenseGreaterHoldNegatedCoefficients) {
    int row = 1;
    char sense = '>';
    ASSERT_EQ(pending_sense_change(model, 0, 1, &row, &sense), 0);
    ASSERT_EQ(update(), 0) << message();
    ASSERT_EQ(chg(1, 1, 2.0), 0);  // stored
    ASSERT_EQ(chg(1, 3, 4.0), 0);  // new
    ASSERT_EQ(update(), 0) << message();
    auto a = initial();
    a[1][1] = -2.0;
    a[1][3] = -4.0;
    EXPECT_EQ(dense(), a);
}

// A coefficient change first returns reflected data to the user's form:
// the column is stored as the user gave it, changes included.
TEST_F(UpdateCoefsTest, ReflectedColumnsHoldNegatedCoefficients) {
    ModelData *d = data();
    d->cols_flipped = 1;
    d->lin.inf_flags[2] = INF_FLAG_LOWER;
    d->lin.lb[2] = -5.0;
    d->lin.ub[2] = 1e30;
    d->matrix.coef[d->matrix.col_beg[2]] = -1.0;
    ASSERT_EQ(chg(2, 2, 3.0), 0);
    ASSERT_EQ(chg(4, 2, 6.0), 0);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(d->cols_flipped, 0);
    auto a = initial();
    a[2][2] = 3.0;
    a[4][2] = 6.0;
    EXPECT_EQ(dense(), a);
}

// Changes of many new coefficients make the matrix grow; additions of the
// same update get their room too.
TEST_F(UpdateCoefsTest, ChangesWithAdditionsGrowTheMatrix) {
    ASSERT_EQ(set_update_mode(0), 0);
    std::vector<int> rows, cols;
    std::vector<double> vals;
    for (int r = 0; r < 5; r++)
        for (int j = 0; j < 4; j++) {
            rows.push_back(r);
            cols.push_back(j);
            vals.push_back(10.0 * r + j + 1);
        }
    ASSERT_EQ(KSMchgcoeffs(model, int(rows.size()), rows.data(), cols.data(), vals.data()), 0);
    int cind[2] = {0, 4};
    double cval[2] = {7.0, 8.0};
    ASSERT_EQ(KSMaddvar(model, 2, cind, cval, 0.0, 0.0, 1.0, 'C', "y"), 0);
    int vind[3] = {0, 1, 2};
    double vval[3] = {1.0, 1.0, 1.0};
    ASSERT_EQ(KSMaddconstr(model, 3, vind, vval, '<', 1.0, "sum"), 0);
    ASSERT_EQ(update(), 0) << message();
    ModelData *d = data();
    ASSERT_EQ(d->num_vars, 5);
    ASSERT_EQ(d->num_constrs, 6);
    EXPECT_GE(d->cap.nzs, int64_t(25));
    std::vector<std::vector<double>> a(6, std::vector<double>(5, 0.0));
    for (int r = 0; r < 5; r++)
        for (int j = 0; j < 4; j++) a[size_t(r)][size_t(j)] = 10.0 * r + j + 1;
    a[0][4] = 7.0;
    a[4][4] = 8.0;
    a[5][0] = a[5][1] = a[5][2] = 1.0;
    EXPECT_EQ(dense(), a);
}

// The excluded row set's hidden view is rebuilt after the matrix changed.
TEST_F(UpdateCoefsTest, ExcludedRowViewFollowsTheNewEntries) {
    int32_t excluded = 1;
    ASSERT_EQ(excluded_rows_add(model, 1, &excluded), 0);
    ASSERT_EQ(update(), 0) << message();
    ModelData *d = data();
    excluded_rows_hide(d);
    excluded_rows_restore(d);
    ASSERT_EQ(chg(1, 0, 5.0), 0);  // a new entry in the excluded row
    ASSERT_EQ(chg(2, 0, 6.0), 0);
    ASSERT_EQ(update(), 0) << message();
    excluded_rows_hide(d);
    EXPECT_EQ(d->matrix.col_len[0], 3);  // rows 0, 4 and 2
    EXPECT_EQ(d->matrix.col_len[1], 0);
    for (int64_t e = d->matrix.col_beg[0]; e < d->matrix.col_beg[0] + d->matrix.col_len[0]; e++)
        EXPECT_NE(d->matrix.row_ind[e], 1);
    excluded_rows_restore(d);
    EXPECT_EQ(d->matrix.col_len[0], 4);
}

}  // namespace
