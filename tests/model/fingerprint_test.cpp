// The model fingerprint: a fixed function of the model's content.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kestrum_c.h"
#include "model/fingerprint.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

TEST(FingerprintSteps, IntegerAndDoubleSteps) {
    uint64_t h = 0;
    fingerprint_mix_int(&h, -1);  // sign-extended
    EXPECT_EQ(h, UINT64_MAX);
    h = 2;
    fingerprint_mix_int(&h, 5);
    EXPECT_EQ(h, 67u);

    // -0.0 and +0.0 fold alike; a value folds its scaled bit pattern plus
    // the shifted state.
    uint64_t a = uint64_t(1) << 60, b = uint64_t(1) << 60;
    fingerprint_fold_double(&a, 0.0);
    fingerprint_fold_double(&b, -0.0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, (uint64_t(1) << 60) * 31u + 256u);
    uint64_t c = 0;
    fingerprint_fold_double(&c, 1.0);
    double y = 1.9554777523817772;
    uint64_t bits;
    std::memcpy(&bits, &y, sizeof bits);
    EXPECT_EQ(c, bits);

    // A NaN is folded unchanged, without trouble.
    uint64_t d = 0;
    fingerprint_fold_double(&d, std::numeric_limits<double>::quiet_NaN());
    EXPECT_NE(d, 0u);
}

TEST(FingerprintSteps, ResultAddsHalvesAndNeverGivesZero) {
    EXPECT_EQ(fingerprint_result(0x0000000100000002ull), 3u);
    EXPECT_EQ(fingerprint_result(0xFFFFFFFF00000001ull), 1u);  // sums to 0 mod 2^32
    EXPECT_EQ(fingerprint_result(0), 1u);
    EXPECT_EQ(fingerprint_result(0x8000000080000001ull), 1u);
}

class FingerprintTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override { KSMfreeenv(env); }

    // Three variables and three rows, one of them '>'; obj0 is the first
    // objective coefficient.
    KSMmodel *build(double obj0 = 1.0, double coef = 2.0) {
        KSMmodel *m = nullptr;
        double obj[3] = {obj0, 0.0, -1.0};
        EXPECT_EQ(KSMnewmodel(env, &m, "f", 3, obj, nullptr, nullptr, nullptr, nullptr), 0);
        int i0[2] = {0, 1}, i1[2] = {0, 2};
        double v0[2] = {1, coef}, v1[2] = {3, 1};
        EXPECT_EQ(KSMaddconstr(m, 2, i0, v0, '<', 4.0, "r0"), 0);
        EXPECT_EQ(KSMaddconstr(m, 2, i1, v1, '>', 1.0, "r1"), 0);
        EXPECT_EQ(KSMupdatemodel(m), 0);
        return m;
    }

    uint32_t fp(KSMmodel *m) {
        uint32_t value = 0;
        EXPECT_EQ(model_fingerprint(m, &value), 0);
        EXPECT_NE(value, 0u);
        return value;
    }

    KSMenv *env = nullptr;
};

TEST_F(FingerprintTest, SameCallsGiveSameValueAndContentChangesIt) {
    KSMmodel *a = build(), *b = build(), *c = build(1.0, 2.5), *z = build(1.5);
    EXPECT_EQ(fp(a), fp(b));
    EXPECT_NE(fp(a), fp(c));
    EXPECT_NE(fp(a), fp(z));
    // A bound change reaches the value once applied.
    uint32_t before = fp(a);
    ASSERT_EQ(KSMaddvar(a, 0, nullptr, nullptr, 0, 0, 1, 'B', nullptr), 0);
    EXPECT_EQ(fp(a), before);  // pending
    ASSERT_EQ(KSMupdatemodel(a), 0);
    EXPECT_NE(fp(a), before);
    for (KSMmodel *m : {a, b, c, z}) KSMfreemodel(m);
}

TEST_F(FingerprintTest, NegativeZeroCoefficientCountsAsZero) {
    KSMmodel *a = build(0.0), *b = build(-0.0);
    EXPECT_EQ(fp(a), fp(b));
    KSMfreemodel(a);
    KSMfreemodel(b);
}

TEST_F(FingerprintTest, GreaterRowsHashInTheUsersSign) {
    KSMmodel *m = build();
    uint32_t stored_negated = fp(m);
    ModelData *d = m->data;
    ASSERT_NE(d->rows_negated, 0);
    // Store the '>' row unnegated and switch the mode off: same content.
    for (int j = 0; j < d->num_vars; j++)
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j]; k++)
            if (d->lin.sense[d->matrix.row_ind[k]] == '>') d->matrix.coef[k] = -d->matrix.coef[k];
    for (int i = 0; i < d->num_constrs; i++)
        if (d->lin.sense[i] == '>') d->lin.rhs[i] = -d->lin.rhs[i];
    int saved_mode = d->rows_negated;
    d->rows_negated = 0;
    EXPECT_EQ(fp(m), stored_negated);
    d->rows_negated = saved_mode;
    KSMfreemodel(m);
}

TEST_F(FingerprintTest, MarkerBlocksOfSettings) {
    KSMmodel *m = build();
    uint32_t plain = fp(m);
    Env *menv = m->env;

    // All-zero Lazy values leave the value alone.
    m->elem_attrs.lazy = static_cast<int32_t *>(env_calloc(menv, size_t(m->data->cap.rows), sizeof(int32_t)));
    ASSERT_NE(m->elem_attrs.lazy, nullptr);
    EXPECT_EQ(fp(m), plain);
    m->elem_attrs.lazy[1] = 1;
    EXPECT_NE(fp(m), plain);
    m->elem_attrs.lazy[1] = 0;

    // All-zero branch priorities change it: the block marker is mixed in.
    m->elem_attrs.branch_priority =
        static_cast<int32_t *>(env_calloc(menv, size_t(m->data->cap.cols), sizeof(int32_t)));
    ASSERT_NE(m->elem_attrs.branch_priority, nullptr);
    EXPECT_NE(fp(m), plain);
    KSMfreemodel(m);
}

TEST_F(FingerprintTest, QuadraticObjectiveIgnoredWithSeveralObjectives) {
    int qr[1] = {0}, qc[1] = {1};
    double q1[1] = {1.0}, q2[1] = {7.0};
    KSMmodel *a = build(), *b = build();
    ASSERT_EQ(KSMaddqpterms(a, 1, qr, qc, q1), 0);
    ASSERT_EQ(KSMaddqpterms(b, 1, qr, qc, q2), 0);
    ASSERT_EQ(KSMupdatemodel(a), 0);
    ASSERT_EQ(KSMupdatemodel(b), 0);
    EXPECT_NE(fp(a), fp(b));  // single objective: the Q values count

    int li[1] = {0};
    double lv[1] = {1.0};
    for (KSMmodel *m : {a, b}) {
        ASSERT_EQ(KSMsetobjectiven(m, 0, 1, 1.0, 0, 0, "o0", 0, 1, li, lv), 0);
        ASSERT_EQ(KSMsetobjectiven(m, 1, 0, 1.0, 0, 0, "o1", 0, 1, li, lv), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        ASSERT_EQ(m->data->num_obj, 2);
    }
    EXPECT_EQ(fp(a), fp(b));
    KSMfreemodel(a);
    KSMfreemodel(b);
}

// A pending objective-constant change counts as pending in a maximization
// model too: the Fingerprint attribute is not available until it is applied.
TEST_F(FingerprintTest, PendingObjConChangeInMaximizationModel) {
    KSMmodel *m = build();
    ASSERT_EQ(KSMsetintattr(m, "ModelSense", -1), 0);
    ASSERT_EQ(KSMsetdblattr(m, "ObjCon", 5.0), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    int value = 0;
    ASSERT_EQ(KSMgetintattr(m, "Fingerprint", &value), 0);
    ASSERT_EQ(KSMsetdblattr(m, "ObjCon", -5.0), 0);
    EXPECT_EQ(KSMgetintattr(m, "Fingerprint", &value), KSM_ERROR_DATA_NOT_AVAILABLE);
    // Setting the value it already has leaves nothing pending.
    ASSERT_EQ(KSMupdatemodel(m), 0);
    ASSERT_EQ(KSMsetdblattr(m, "ObjCon", -5.0), 0);
    EXPECT_EQ(KSMgetintattr(m, "Fingerprint", &value), 0);
    double con = 0;
    ASSERT_EQ(KSMgetdblattr(m, "ObjCon", &con), 0);
    EXPECT_EQ(con, -5.0);
    KSMfreemodel(m);
}

}  // namespace
