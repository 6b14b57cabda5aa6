// Rounding of candidate points, the row violation of rounding, the repair
// by an LP over fixed integers and the point signatures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "counted_env.h"
#include "hand_node.h"
#include "kestrum_c.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/candidate_repair.h"
#include "model/model.h"
#include "model_search_fixture.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The models of these tests get their rows one at a time, each row
// updating the model.
class CandidateRepair : public ModelSearchTest {
  protected:
    void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    WorkCounter work{};
};

struct RoundCase {
    double value;
    double cost;
    double expected;  // NAN: left alone
};

// The value chosen for a fractional column without blocking rows.
TEST_F(CandidateRepair, RoundsTowardTheObjectiveElseToTheSmallerMagnitude) {
    const RoundCase cases[] = {
        {2.5, 3.0, 2.0}, {2.5, 0.0, 2.0}, {-2.5, 0.0, -2.0}, {2.5, -3.0, 3.0},
        {-2.5, 3.0, -3.0}, {2.0, 3.0, NAN}, {2.0 + 1e-14, 3.0, NAN},
    };
    for (const RoundCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " with cost " << c.cost);
        build({c.cost, 1.0}, {-10.0, 0.0}, {10.0, 10.0}, "IC", {});
        const double x[2] = {c.value, 0.25};
        double *rounded = nullptr, change = 0.0;
        ASSERT_EQ(improve_by_rounding(model->env, search(), x, &rounded, &change, &work), 0);
        if (std::isnan(c.expected)) {
            EXPECT_EQ(rounded, nullptr);
            EXPECT_EQ(change, 0.0);
            continue;
        }
        ASSERT_NE(rounded, nullptr);
        EXPECT_EQ(rounded[0], c.expected);
        EXPECT_EQ(rounded[1], 0.25);
        EXPECT_DOUBLE_EQ(change, (c.expected - c.value) * c.cost);
        env_free(model->env, rounded);
    }
}

TEST_F(CandidateRepair, RowsBlockRounding) {
    // x0 + x1 = 3 blocks x0 entirely; x2 + x3 <= 3 with slack 0 blocks
    // the ceiling of x2; x4 is free of rows.
    build({0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {9, 9, 9, 9, 9}, "ICICI", {});
    row({0, 1}, {1, 1}, '=', 3);
    row({2, 3}, {1, 1}, '<', 3);
    const double x[5] = {2.5, 0.5, 2.5, 0.5, 1.5};
    double *rounded = nullptr, change = 0.0;
    ASSERT_EQ(improve_by_rounding(model->env, search(), x, &rounded, &change, &work), 0);
    ASSERT_NE(rounded, nullptr);
    EXPECT_EQ(rounded[0], 2.5);
    EXPECT_EQ(rounded[2], 2.0);
    EXPECT_EQ(rounded[4], 1.0);
    env_free(model->env, rounded);

    // Only the equality-blocked column: nothing changes.
    const double y[5] = {2.5, 0.5, 2.0, 0.5, 1.0};
    ASSERT_EQ(improve_by_rounding(model->env, search(), y, &rounded, &change, &work), 0);
    EXPECT_EQ(rounded, nullptr);

    // With a negative coefficient in a '<' row the ceiling frees slack.
    row({4, 3}, {-1, 1}, '<', -1);  // x3 - x4 <= -1: slack 0 at x4 = 1.5, x3 = 0.5
    ASSERT_EQ(improve_by_rounding(model->env, search(), x, &rounded, &change, &work), 0);
    ASSERT_NE(rounded, nullptr);
    EXPECT_EQ(rounded[4], 2.0);
    env_free(model->env, rounded);
}

TEST_F(CandidateRepair, LazyConstraintsTurnRoundingOff) {
    build({1.0}, {0.0}, {5.0}, "I", {});
    const double x[1] = {2.5};
    double *rounded = nullptr, change = 0.0;
    model->env->pv.LazyConstraints = 1;
    ASSERT_EQ(improve_by_rounding(model->env, search(), x, &rounded, &change, &work), 0);
    EXPECT_EQ(rounded, nullptr);
}

TEST_F(CandidateRepair, RowViolationOfRoundingAndTheColumnsThatCauseIt) {
    // x0 + x1 <= 1 holds at (0.5, 0.5) and breaks at (1, 1); x2 = 0.4
    // rounds to 0 without harm; an equality 2 x3 = 1 breaks both ways.
    build({0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, "IIII", {});
    row({0, 1}, {1, 1}, '<', 1);
    row({2}, {1}, '<', 1);
    const double x[4] = {0.5, 0.5, 0.4, 1.0};
    const double lb[4] = {0, 0, 0, 0}, ub[4] = {1, 1, 1, 1};
    std::vector<int32_t> cols(4, -1);
    int32_t count = -1;
    double worst = -1.0;
    ASSERT_EQ(rounding_row_violation(search(), x, lb, ub, cols.data(), &count, &worst), 0);
    EXPECT_DOUBLE_EQ(worst, 1.0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(cols[0], 0);
    EXPECT_EQ(cols[1], 1);

    // A column at its bound is not listed.
    const double ub2[4] = {0.5, 1, 1, 1};
    ASSERT_EQ(rounding_row_violation(search(), x, lb, ub2, cols.data(), &count, &worst), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(cols[0], 1);

    row({3}, {2}, '=', 1);
    ASSERT_EQ(rounding_row_violation(search(), x, lb, ub, nullptr, nullptr, &worst), 0);
    EXPECT_DOUBLE_EQ(worst, 1.0);
}

// min x + y, x + y >= 1.5, x integer: fixing x at 1 leaves y = 0.5.
TEST_F(CandidateRepair, RepairSolvesTheLpOverTheFixedIntegers) {
    build({1, 1}, {0, 0}, {3, 10}, "IC", {});
    row({0, 1}, {-1, -1}, '<', -1.5);
    const double x[2] = {1.2, 0.0};
    double out[2] = {-1, -1};
    int ok = -1, tried = -1, status = 0;
    ASSERT_EQ(repair_by_fixed_lp(search(), x, out, 1, 0, 0, &ok, &tried, &status, &work), 0);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(tried, 1);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_NEAR(out[0], 1.0, 1e-9);
    EXPECT_NEAR(out[1], 0.5, 1e-6);
    EXPECT_EQ(search()->repair.repair_attempts, 1.0);
    // The search's model keeps its types and bounds.
    char type = 0;
    ASSERT_EQ(KSMgetcharattrelement(model, "VType", 0, &type), 0);
    EXPECT_EQ(type, 'I');

    // Fixed at 0 the LP is infeasible (y <= 1): no repair, the status kept.
    const double z[2] = {0.0, 0.0};
    ASSERT_EQ(KSMsetdblattrelement(model, "UB", 1, 1.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(repair_by_fixed_lp(search(), z, out, 1, 1, -1, &ok, &tried, &status, &work), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(tried, 1);
    EXPECT_NE(status, KSM_OPTIMAL);
}

TEST_F(CandidateRepair, RepairBudgetSpentTriesNothingInMode0) {
    build({1, 1}, {0, 0}, {3, 10}, "IC", {});
    row({0, 1}, {-1, -1}, '<', -1.5);
    search()->repair.repair_timer.value = 1e8 + 1.0;  // above 0.2 * 0 + 1e8
    const double x[2] = {1.2, 0.0};
    double out[2] = {-1, -1};
    int ok = -1, tried = -1, status = 0;
    ASSERT_EQ(repair_by_fixed_lp(search(), x, out, 1, 0, 0, &ok, &tried, &status, &work), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(tried, 0);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(out[0], -1);
    // Mode 1 has no budget.
    ASSERT_EQ(repair_by_fixed_lp(search(), x, out, 1, 1, 0, &ok, &tried, &status, &work), 0);
    EXPECT_EQ(ok, 1);
}

TEST_F(CandidateRepair, KindChoiceAfterFiveAttempts) {
    build({1}, {0}, {1}, "I", {});
    MipCandidateRepair &r = search()->repair;
    struct {
        double attempts, failures;
        int with_model, expected;
    } cases[] = {
        {4, 4, 1, 1},   {5, 2, 1, 1},   {5, 3, 1, 1},  {30, 14, 1, 1},
        {30, 15, 1, 0}, {12, 9, 1, 1},  {12, 10, 1, 0}, {0, 2e9, 1, 0},
        {0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        r.repair_attempts = c.attempts;
        r.repair_failures = c.failures;
        EXPECT_EQ(repair_kind_choice(search(), c.with_model), c.expected)
            << c.attempts << " attempts, " << c.failures << " failures";
    }
}

TEST_F(CandidateRepair, SignaturesAreRecordedOnceAndCappedAtTheColumnCount) {
    build({0, 0}, {0, 0}, {5, 5}, "IC", {});
    MipSearch *s = search();
    const double a[2] = {1, 0.25}, b[2] = {2, 0.25}, c[2] = {3, 0.25};
    int is_new = -1;
    ASSERT_EQ(point_signature_check_and_record(nullptr, s, a, a, 1, &is_new), 0);
    EXPECT_EQ(is_new, 1);
    ASSERT_EQ(point_signature_check_and_record(nullptr, s, a, a, 1, &is_new), 0);
    EXPECT_EQ(is_new, 0);
    // Kinds keep lists of their own.
    ASSERT_EQ(point_signature_check_and_record(nullptr, s, a, a, 0, &is_new), 0);
    EXPECT_EQ(is_new, 1);
    // Without SOS or product terms only the integer column counts.
    const double a2[2] = {1, 0.75};
    double sig = 0.0;
    EXPECT_EQ(point_signature_is_new(nullptr, s, a2, a2, 1, &sig), 0);
    EXPECT_DOUBLE_EQ(sig, 1.5 / 2.0);
    // Only bit-equal columns of the pair count.
    EXPECT_EQ(point_signature_is_new(nullptr, s, a, b, 1, &sig), 1);
    EXPECT_DOUBLE_EQ(sig, 0.0);

    ASSERT_EQ(point_signature_check_and_record(nullptr, s, b, b, 1, &is_new), 0);
    EXPECT_EQ(s->repair.sig_count[1], 2);
    ASSERT_EQ(point_signature_check_and_record(nullptr, s, c, c, 1, &is_new), 0);
    EXPECT_EQ(is_new, 1);
    EXPECT_EQ(s->repair.sig_count[1], 2);  // two columns: the list is full
}

TEST_F(CandidateRepair, SignaturesOfANodeGoToItsBuffer) {
    build({0, 0}, {0, 0}, {5, 5}, "II", {});
    MipSearch *s = search();
    HandNode node(model->env, s, 3.0, true);
    const double a[2] = {1, 2};
    int is_new = -1;
    ASSERT_EQ(point_signature_check_and_record(node.get(), s, a, a, 1, &is_new), 0);
    EXPECT_EQ(is_new, 1);
    EXPECT_EQ(node.buffer()->sig_count[1], 1);
    EXPECT_EQ(s->repair.sig_count[1], 0);
    // Seen in the buffer: not new, for the node and for no other.
    ASSERT_EQ(point_signature_check_and_record(node.get(), s, a, a, 1, &is_new), 0);
    EXPECT_EQ(is_new, 0);
    ASSERT_EQ(point_signature_check_and_record(nullptr, s, a, a, 1, &is_new), 0);
    EXPECT_EQ(is_new, 1);
}

// Every allocation of a repair may fail, those of the fixed copy of the
// model first: the repair passes the failure up, leaves the output alone
// and releases the copy and its environment with everything else.
using CandidateRepairMemory = StartedCountedEnvTest;

TEST_F(CandidateRepairMemory, FailedAllocationsAreReturnedAndLeaveNothingBehind) {
    // min x + y with x + y >= 1.5, x integer in [0, 3]: fixing x at 1
    // leaves y = 0.5.
    TestMip m;
    m.obj = {1, 1};
    m.lb = {0, 0};
    m.ub = {3, 10};
    m.types = {'I', 'C'};
    m.rows = {{{0, 1}, {-1, -1}, '<', -1.5}};
    KSMmodel *model = nullptr;
    ASSERT_EQ(build_test_mip(env, m, &model), 0);
    WorkCounter work;
    work_counter_init(&work, 0);
    const double x[2] = {1.2, 0.0};
    bool succeeded = false;
    int build_failures = 0;
    {
        SearchBuilder builder(model->env);
        builder.model(model);
        MipSearch *search = builder.get();
        const int before = live_blocks();
        for (int k = 0; k < 100000 && !succeeded; k++) {
            double out[2] = {-1, -1};
            int ok = -1, tried = -1, status = 0;
            blocks.fail_after = k;
            const int rc = repair_by_fixed_lp(search, x, out, 1, 1, 0, &ok, &tried, &status, &work);
            blocks.fail_after = -1;
            EXPECT_EQ(live_blocks(), before) << "after failing allocation " << k;
            if (rc == 0 && ok == 1) {
                EXPECT_NEAR(out[0], 1.0, 1e-9);
                EXPECT_NEAR(out[1], 0.5, 1e-6);
                succeeded = true;
                break;
            }
            // An allocation failure inside the solve may also end it with
            // a status that gives no point; every other end is the error.
            ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc << " at " << k;
            EXPECT_EQ(ok, 0) << k;
            EXPECT_EQ(out[0], -1.0) << k;
            EXPECT_EQ(out[1], -1.0) << k;
            if (tried == 0) {
                // It failed before the solve: no status.
                EXPECT_EQ(rc, ERR_OUT_OF_MEMORY) << k;
                EXPECT_EQ(status, -1) << k;
                build_failures++;
            }
        }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(build_failures, 0);
    KSMfreemodel(model);
}

}  // namespace
