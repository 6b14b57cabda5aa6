// The count of equality quadratic constraints and its work charge.
#include <gtest/gtest.h>

#include "presolve/kernel/presolve_model.h"
#include "presolve/quadratic/qconstr_counts.h"
#include "presolve_test_env.h"
#include "runtime/work.h"

namespace {

TEST(QconstrCounts, EqualitiesAreCountedAndEachConstraintCharged) {
    presolve_test::BudgetEnv env;
    PresolveModel *pm = presolve_test::make_model(env.get(), 1, 2);
    ASSERT_NE(nullptr, pm);
    WorkCounter work{};
    work.rate = 1.0;
    // None yet: nothing counted and nothing charged.
    EXPECT_EQ(0, presolve_count_equality_qcs(pm, &work));
    EXPECT_EQ(0.0, work.work);
    ASSERT_EQ(0, presolve_reserve_qconstrs(env.get(), pm, 4));
    const char senses[] = {'=', '<', '=', '='};
    // Three of the four senses are '=', so the expected count (3) differs from the expected charge
    // (4.0), and a charge per equality would not pass.
    for (int32_t q = 0; q < 4; q++) pm->qc.sense[q] = senses[q];
    EXPECT_EQ(3, presolve_count_equality_qcs(pm, &work));
    EXPECT_EQ(4.0, work.work);
    // Turning one '=' into '<' must lower the count from 3 to 2, so the senses are read afresh on
    // each call; the null counter must be accepted too.
    pm->qc.sense[0] = '<';
    EXPECT_EQ(2, presolve_count_equality_qcs(pm, nullptr));
    // A null model counts as having no equalities.
    EXPECT_EQ(0, presolve_count_equality_qcs(nullptr, &work));
    presolve_model_free(env.get(), &pm);
}

}  // namespace
