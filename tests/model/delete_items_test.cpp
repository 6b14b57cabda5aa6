// Deleting quadratic constraints and the quadratic objective: what is
// recorded, and how a refused call empties the pending record.
#include <gtest/gtest.h>

#include "model_edit_fixture.h"

namespace {

class DeleteItemsTest : public ModelEditTest {};

TEST_F(DeleteItemsTest, DelqSetsTheFlagAndDropsEarlierTerms) {
    ASSERT_EQ(KSMdelq(model), 0);
    ASSERT_NE(pending(), nullptr);
    EXPECT_EQ(pending()->delete_q, 1);
    expect_data_unchanged();
}

TEST_F(DeleteItemsTest, RefusedQuadraticDeletions) {
    struct Case {
        int numdel;
        const int *ind;
        int code;
    };
    const int bad[1] = {0};  // the model has no quadratic constraints
    const Case cases[] = {{1, nullptr, KSM_ERROR_NULL_ARGUMENT},
                          {1, bad, KSM_ERROR_INDEX_OUT_OF_RANGE}};
    for (const Case &c : cases) {
        // An earlier successful edit is lost with the failing call.
        ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', "y"), 0);
        EXPECT_EQ(KSMdelqconstrs(model, c.numdel, c.ind), c.code);
        EXPECT_STREQ(message(), "Problem deleting quadratic constraint");
        EXPECT_TRUE(pending_empty());
        expect_data_unchanged();
    }
}

TEST_F(DeleteItemsTest, NothingToDeleteIsNoError) {
    EXPECT_EQ(KSMdelqconstrs(model, 0, nullptr), 0);
}

TEST_F(DeleteItemsTest, BusyModelIsRefusedWithoutTouchingTheRecord) {
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', "y"), 0);
    model->run.busy = 1;
    EXPECT_EQ(KSMdelq(model), KSM_ERROR_OPTIMIZATION_IN_PROGRESS);
    EXPECT_EQ(KSMdelqconstrs(model, 0, nullptr), KSM_ERROR_OPTIMIZATION_IN_PROGRESS);
    model->run.busy = 0;
    EXPECT_FALSE(pending_empty());
}

TEST_F(DeleteItemsTest, UpdateWithNothingPendingSucceeds) {
    EXPECT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(KSMupdatemodel(nullptr), KSM_ERROR_NULL_ARGUMENT);
    expect_data_unchanged();
}

}  // namespace
