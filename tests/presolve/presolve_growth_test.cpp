// Growth of the presolve working model as the loader leaves it: SOS sets
// and quadratic constraints appended to loaded ones, refused input, and
// failed allocations.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "presolve/presolve_fixture.h"
#include "test_env.h"

namespace {

// A loaded model of n binaries in one row, with the given SOS sets.
class PresolveGrowth : public QuietEnvTest {
protected:
    void load(int n, int num_sos = 0) {
        std::vector<double> obj(size_t(n), 1.0), lb(size_t(n), 0.0), ub(size_t(n), 1.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "grow", n, obj.data(), lb.data(), ub.data(), nullptr,
                              nullptr),
                  0);
        std::vector<int> ind(static_cast<size_t>(n));
        std::vector<double> val(size_t(n), 1.0);
        for (int j = 0; j < n; j++) ind[j] = j;
        ASSERT_EQ(KSMaddconstr(model, n, ind.data(), val.data(), '<', 2.0, nullptr), 0);
        for (int s = 0; s < num_sos; s++) {
            int types[] = {1}, beg[] = {0}, members[] = {s % n, (s + 1) % n};
            double wt[] = {1, 2};
            ASSERT_EQ(KSMaddsos(model, 1, 2, types, beg, members, wt), 0);
        }
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(load_model(model, 1, &lm), 0) << KSMgeterrormsg(env);
        pm = lm.pm;
    }
    // The working model goes before the model and the environment.
    void TearDown() override {
        presolve_model_free(lm.env, &lm.pm);
        QuietEnvTest::TearDown();
    }
    LoadedModel lm;
    PresolveModel *pm = nullptr;
};

TEST_F(PresolveGrowth, AppendedSosSetsKeepTheOldOnesAndFlagTheirMembers) {
    load(8, 2);
    const int types[] = {2, 1, 0};
    const int starts[] = {0, 3, 5, 6};
    const int members[] = {4, 5, 6, 6, 7, 3};
    ASSERT_EQ(presolve_add_sos(lm.env, pm, 3, types, starts, members), 0);
    ASSERT_EQ(pm->num_sos, 5);
    ASSERT_GE(pm->sos_capacity, 5);
    ASSERT_GE(pm->dim_capacity, pm->sos_capacity);
    EXPECT_EQ(pm->num_sos_members, 4 + 6);
    // The loaded sets are untouched.
    EXPECT_EQ(pm->sos_type[0], 1);
    EXPECT_EQ(pm->sos_member[pm->sos_begin[1]], 1);
    // The new ones in order, members in SOS order.
    const int expect_begin[] = {4, 7, 9};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(pm->sos_type[2 + i], types[i]);
        EXPECT_EQ(pm->sos_begin[2 + i], expect_begin[i]);
        EXPECT_EQ(pm->sos_end[2 + i], expect_begin[i] + starts[i + 1] - starts[i]);
        for (int p = starts[i]; p < starts[i + 1]; p++)
            EXPECT_EQ(pm->sos_member[expect_begin[i] + p - starts[i]], members[p]);
    }
    EXPECT_EQ(pm->sos_begin[5], pm->num_sos_members);
    EXPECT_EQ(pm->col_flags[4], uint32_t(COLFLAG_SOS2));
    EXPECT_EQ(pm->col_flags[6], uint32_t(COLFLAG_SOS1 | COLFLAG_SOS2));
    EXPECT_EQ(pm->col_flags[7], uint32_t(COLFLAG_SOS1));
    // A removed-type set flags nobody.
    EXPECT_EQ(pm->col_flags[3], 0u);
    // The zero scratch is still zero over its whole length.
    for (int k = 0; k < pm->dim_capacity; k++) ASSERT_EQ(pm->dim_zero_i32[k], 0) << k;
}

TEST_F(PresolveGrowth, RepeatedSingleAppendsGrowAsNeeded) {
    load(5);
    for (int s = 0; s < 100; s++) {
        const int types[] = {1 + s % 2};
        const int starts[] = {0, 2};
        const int members[] = {s % 5, (s + 2) % 5};
        ASSERT_EQ(presolve_add_sos(lm.env, pm, 1, types, starts, members), 0);
    }
    ASSERT_EQ(pm->num_sos, 100);
    EXPECT_EQ(pm->num_sos_members, 200);
    for (int s = 0; s < 100; s++) {
        EXPECT_EQ(pm->sos_end[s] - pm->sos_begin[s], 2);
        EXPECT_EQ(pm->sos_member[pm->sos_begin[s] + 1], (s + 2) % 5);
    }
}

// A column outside the model, or starts that do not begin at 0 and rise,
// are refused before anything changes.
TEST_F(PresolveGrowth, BadSetsAreRefusedWithNothingChanged) {
    load(4, 1);
    struct Case {
        const char *what;
        std::vector<int> starts;
        std::vector<int> members;
        int code;
    };
    const Case cases[] = {
        {"column out of range", {0, 2}, {1, 4}, ERR_INDEX_OUT_OF_RANGE},
        {"negative column", {0, 2}, {-1, 2}, ERR_INDEX_OUT_OF_RANGE},
        {"starts not from 0", {1, 3}, {0, 1, 2}, ERR_INVALID_ARGUMENT},
        {"falling starts", {0, 2, 1}, {0, 1}, ERR_INVALID_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> types(c.starts.size() - 1, 1);
        EXPECT_EQ(presolve_add_sos(lm.env, pm, int(types.size()), types.data(), c.starts.data(),
                                   c.members.data()),
                  c.code);
        EXPECT_EQ(pm->num_sos, 1);
        EXPECT_EQ(pm->num_sos_members, 2);
        EXPECT_EQ(pm->col_flags[2], 0u);
        for (int k = 0; k < pm->dim_capacity; k++) ASSERT_EQ(pm->dim_zero_i32[k], 0);
    }
    // The same column in two different sets is fine.
    const int types[] = {1, 1}, starts[] = {0, 2, 4}, members[] = {2, 3, 3, 2};
    EXPECT_EQ(presolve_add_sos(lm.env, pm, 2, types, starts, members), 0);
    EXPECT_EQ(presolve_add_sos(lm.env, pm, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pm->num_sos, 3);
}

TEST_F(PresolveGrowth, ReservedQuadraticConstraintsAreEmptyLessThanRows) {
    load(3);
    ASSERT_EQ(pm->num_qconstrs, 0);
    ASSERT_EQ(presolve_reserve_qconstrs(lm.env, pm, 2), 0);
    ASSERT_EQ(pm->num_qconstrs, 2);
    ASSERT_GE(pm->dim_capacity, pm->qconstr_capacity);
    for (int q = 0; q < 2; q++) {
        EXPECT_EQ(pm->qc_sense[q], '<');
        EXPECT_EQ(pm->qc_rhs[q], 0.0);
        EXPECT_EQ(pm->qc_origin[q], -1);
        EXPECT_EQ(pm->qc_lin_end[q], pm->qc_lin_begin[q]);
        EXPECT_EQ(pm->qc_quad_end[q], pm->qc_quad_begin[q]);
        EXPECT_EQ(pm->qc_lin_begin[q + 1], pm->qc_lin_begin[q]);
    }
    EXPECT_EQ(presolve_reserve_qconstrs(lm.env, pm, 0), 0);
    EXPECT_EQ(presolve_reserve_qconstrs(lm.env, pm, -3), 0);
    EXPECT_EQ(pm->num_qconstrs, 2);
}

// Appending to loaded quadratic constraints keeps them and their terms.
TEST_F(PresolveGrowth, ReservedQuadraticConstraintsFollowLoadedOnes) {
    std::vector<double> obj(3, 0.0), lb(3, 0.0), ub(3, 1.0);
    ASSERT_EQ(KSMnewmodel(env, &model, "qc", 3, obj.data(), lb.data(), ub.data(), nullptr, nullptr),
              0);
    int lind[] = {0, 1};
    double lval[] = {1, 2};
    int qr[] = {2}, qc[] = {2};
    double qv[] = {1};
    ASSERT_EQ(KSMaddqconstr(model, 2, lind, lval, 1, qr, qc, qv, '<', 3, nullptr), 0);
    ASSERT_EQ(KSMaddqconstr(model, 2, lind, lval, 1, qr, qc, qv, '=', 1, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(load_model(model, 1, &lm), 0);
    pm = lm.pm;
    const int32_t total_lin = pm->qc_lin_begin[2];
    ASSERT_EQ(presolve_reserve_qconstrs(lm.env, pm, 5), 0);
    ASSERT_EQ(pm->num_qconstrs, 7);
    EXPECT_EQ(pm->qc_sense[1], '=');
    EXPECT_EQ(pm->qc_rhs[1], 1.0);
    EXPECT_EQ(pm->qc_origin[1], 1);
    EXPECT_EQ(pm->qc_lin_val[pm->qc_lin_begin[1] + 1], 2.0);
    for (int q = 2; q < 7; q++) {
        EXPECT_EQ(pm->qc_lin_begin[q], total_lin);
        EXPECT_EQ(pm->qc_lin_end[q], total_lin);
        EXPECT_EQ(pm->qc_origin[q], -1);
    }
}

TEST(PresolveGrowthMemory, FailedAllocationsLeaveTheCountsAndReportOutOfMemory) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    KSMmodel *model = nullptr;
    std::vector<double> obj(6, 1.0), lb(6, 0.0), ub(6, 1.0);
    ASSERT_EQ(KSMnewmodel(env, &model, "grow", 6, obj.data(), lb.data(), ub.data(), nullptr, nullptr),
              0);
    int ind[] = {0, 1, 2, 3, 4, 5};
    double val[] = {1, 1, 1, 1, 1, 1};
    ASSERT_EQ(KSMaddconstr(model, 6, ind, val, '<', 2, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const int types[] = {1, 2};
    const int starts[] = {0, 3, 6};
    const int members[] = {0, 1, 2, 3, 4, 5};
    int sos_ok = 0, qc_ok = 0, failures = 0;
    for (long k = 0; k < 200 && (sos_ok == 0 || qc_ok == 0); k++) {
        LoadedModel lm;
        ASSERT_EQ(load_model(model, 1, &lm), 0);
        heap.countdown = k;
        const int rc_sos = presolve_add_sos(env, lm.pm, 2, types, starts, members);
        const int rc_qc = presolve_reserve_qconstrs(env, lm.pm, 3);
        heap.countdown = -1;
        ASSERT_TRUE(rc_sos == 0 || rc_sos == ERR_OUT_OF_MEMORY);
        ASSERT_TRUE(rc_qc == 0 || rc_qc == ERR_OUT_OF_MEMORY);
        EXPECT_EQ(lm.pm->num_sos, rc_sos == 0 ? 2 : 0);
        EXPECT_EQ(lm.pm->num_sos_members, rc_sos == 0 ? 6 : 0);
        EXPECT_EQ(lm.pm->num_qconstrs, rc_qc == 0 ? 3 : 0);
        if (rc_sos != 0) {
            EXPECT_EQ(lm.pm->col_flags[0], 0u);
        }
        failures += rc_sos != 0 || rc_qc != 0;
        sos_ok += rc_sos == 0;
        qc_ok += rc_qc == 0;
        // The record stays usable: the next append succeeds.
        EXPECT_EQ(presolve_add_sos(env, lm.pm, 2, types, starts, members), 0);
    }
    EXPECT_GT(sos_ok, 0);
    EXPECT_GT(qc_ok, 0);
    EXPECT_GT(failures, 0);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
