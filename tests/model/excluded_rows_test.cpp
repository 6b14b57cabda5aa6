// The excluded row set: marking through the pending update, hidden mode and
// growth.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "model/change_elements.h"
#include "model/excluded_rows.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/pending.h"
#include "runtime/errors.h"

namespace {

class ExcludedRowsTest : public ModelEditTest {
public:
    ExcludedRowSet *set() { return model->data->excluded_rows; }

    std::vector<int> members() {
        int32_t count = 0;
        const int32_t *rows = excluded_rows_list(model, &count);
        return std::vector<int>(rows, rows + count);
    }

    // Enters the rows and applies the update.
    void exclude(std::vector<int> rows) {
        ASSERT_EQ(excluded_rows_add(model, int(rows.size()), rows.data()), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    }

    // The invariant between the member list and the positions.
    void expect_consistent() {
        ExcludedRowSet *s = set();
        ASSERT_NE(s, nullptr);
        int in_set = 0;
        for (int i = 0; i < model->data->cap.rows; i++) {
            if (s->position[i] < 0) continue;
            in_set++;
            ASSERT_LT(s->position[i], s->count);
            EXPECT_EQ(s->rows[s->position[i]], i);
        }
        EXPECT_EQ(in_set, s->count);
    }
};

TEST_F(ExcludedRowsTest, NoSetUntilARowEnters) {
    int32_t count = 7;
    EXPECT_EQ(excluded_rows_list(model, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(excluded_rows_contains(model->data, 0));
    // Hide, restore and release are no-ops without a set.
    excluded_rows_hide(model->data);
    excluded_rows_restore(model->data);
    EXPECT_EQ(excluded_rows_release(model), 0);
    expect_data_unchanged();
}

TEST_F(ExcludedRowsTest, MarksApplyAtTheUpdateOnly) {
    int rows[2] = {1, 3};
    ASSERT_EQ(excluded_rows_add(model, 2, rows), 0);
    EXPECT_EQ(set(), nullptr);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(members(), (std::vector<int>{1, 3}));
    expect_consistent();

    // Entering a member again and releasing a non-member change nothing.
    int again = 1, outside = 2;
    ASSERT_EQ(excluded_rows_add(model, 1, &again), 0);
    ASSERT_EQ(excluded_rows_mark(model, 1, &outside, ROW_MARK_EXCLUDE_ENTER, ROW_MARK_EXCLUDE_LEAVE), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(members(), (std::vector<int>{1, 3}));

    // A leaving row's place is taken by the last member.
    exclude({0});
    int leave = 1;
    ASSERT_EQ(excluded_rows_mark(model, 1, &leave, ROW_MARK_EXCLUDE_ENTER, ROW_MARK_EXCLUDE_LEAVE), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(members(), (std::vector<int>{0, 3}));
    expect_consistent();
}

TEST_F(ExcludedRowsTest, BadRowKeepsEarlierMarks) {
    int rows[2] = {3, 5};  // 5 == NumConstrs
    EXPECT_EQ(excluded_rows_add(model, 2, rows), ERR_INDEX_OUT_OF_RANGE);
    int negative = -1;
    EXPECT_EQ(excluded_rows_add(model, 1, &negative), ERR_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(excluded_rows_add(model, 1, nullptr), ERR_NULL_ARGUMENT);
    ASSERT_NE(model->pending, nullptr);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(members(), (std::vector<int>{3}));
}

TEST_F(ExcludedRowsTest, HideSwapsInTheViewWithoutExcludedRows) {
    // Row 4 holds the second entry of column 0; row 1 is column 1's only
    // entry.
    exclude({4, 1});
    ModelData *d = model->data;
    int32_t *col_len = d->matrix.col_len;
    double *rhs = d->lin.rhs;

    excluded_rows_hide(d);
    excluded_rows_hide(d);  // nested: no second swap
    EXPECT_EQ(d->num_nzs, 3);
    EXPECT_EQ(d->matrix.col_len[0], 1);
    EXPECT_EQ(d->matrix.row_ind[d->matrix.col_beg[0]], 0);  // the kept entry comes first
    EXPECT_EQ(d->matrix.col_len[1], 0);                     // every entry excluded
    EXPECT_EQ(d->matrix.col_len[2], 1);
    EXPECT_EQ(d->lin.rhs[1], 0.0);
    EXPECT_EQ(d->lin.rhs[4], 0.0);
    EXPECT_EQ(d->lin.rhs[2], 3.0);
    EXPECT_TRUE(excluded_rows_contains(d, 4));

    excluded_rows_restore(d);
    EXPECT_EQ(d->num_nzs, 3);  // still hidden after one of two restores
    excluded_rows_restore(d);
    EXPECT_EQ(d->matrix.col_len, col_len);
    EXPECT_EQ(d->lin.rhs, rhs);
    expect_data_unchanged();
    EXPECT_EQ(d->matrix.col_len[0], 2);
    // An unmatched restore does not swap the views out of step.
    excluded_rows_restore(d);
    EXPECT_EQ(d->matrix.col_len, col_len);

    // The cache stays valid: hiding again needs no rebuild and gives the
    // same view.
    EXPECT_EQ(set()->cache_valid, 1);
    excluded_rows_hide(d);
    EXPECT_EQ(d->num_nzs, 3);
    excluded_rows_restore(d);
}

TEST_F(ExcludedRowsTest, ScaleRhsOnlyInsideThreshold) {
    exclude({0});
    ModelData *d = model->data;
    excluded_rows_hide(d);
    excluded_rows_restore(d);
    ASSERT_EQ(set()->cache_valid, 1);
    // Alternate rhs: 0, 2, 3, 4, 5.  Threshold 4: 0, 2 and 3 are scaled.
    excluded_rows_scale_rhs(d, 4.0, 0.5);
    std::vector<double> alt(set()->alt_rhs, set()->alt_rhs + 5);
    EXPECT_EQ(alt, (std::vector<double>{0.0, 1.0, 1.5, 4.0, 5.0}));
    expect_data_unchanged();
}

TEST_F(ExcludedRowsTest, ReleaseAppliesPendingChangesFirst) {
    exclude({2, 3});
    int zero = 0;
    double rhs = 42.0;
    ASSERT_EQ(pending_rhs_change(model, 0, 1, &zero, &rhs), 0);
    ASSERT_EQ(excluded_rows_release(model), 0) << message();
    EXPECT_EQ(model->data->lin.rhs[0], 42.0);
    EXPECT_EQ(members().size(), 2u);  // still members until the next update
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_TRUE(members().empty());
    expect_consistent();
}

TEST_F(ExcludedRowsTest, GrowthKeepsMembersAndMarksNewRowsOutside) {
    exclude({4});
    ModelData *d = model->data;
    int32_t old_cap = d->cap.rows;
    // The set follows the row capacity when rows are added.
    std::vector<int> beg(300, 0);
    std::vector<char> sense(300, '<');
    std::vector<double> rhs(300, 1.0);
    ASSERT_EQ(KSMaddconstrs(model, 300, 0, beg.data(), nullptr, nullptr, sense.data(), rhs.data(),
                            nullptr),
              0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_GT(d->cap.rows, old_cap);
    EXPECT_EQ(members(), (std::vector<int>{4}));
    expect_consistent();
    EXPECT_EQ(set()->cache_valid, 0);

    ASSERT_EQ(excluded_rows_resize(model->env, d, d->cap.rows + 10, d->cap.cols + 10), 0);
    for (int i = d->cap.rows; i < d->cap.rows + 10; i++) EXPECT_EQ(set()->position[i], -1);
}

}  // namespace
