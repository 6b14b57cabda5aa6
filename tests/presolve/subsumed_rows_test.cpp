// Subsumed rows: pairs of rows with nested supports and proportional
// coefficients, where one implies the other, on small working models whose
// result is known; and an allocation-failure sweep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presolve/mip/subsumed_rows.h"
#include "presolve/kernel/linked_purge.h"
#include "runtime/errors.h"
#include "reduction_mip_fixture.h"

namespace {

// The linked form after the deleted entries were unlinked (num_nonzeros
// is exact only then).
void expect_consistent(PresolveModel *pm) {
    presolve_purge_deleted_nonzeros(pm, 1);
    presolve_test::expect_linked_form_consistent(pm);
}

using presolve_test::BudgetEnv;
using reduction_mip::INF;
using reduction_mip::Spec;

// Continuous columns x, y, z with the given bounds and the two rows.
Spec two_rows(std::vector<double> lb, std::vector<double> ub, reduction_mip::Row k, reduction_mip::Row l) {
    Spec s;
    s.lb = std::move(lb);
    s.ub = std::move(ub);
    s.obj.assign(s.lb.size(), 0.0);
    s.types.assign(s.lb.size(), 'C');
    s.rows = {std::move(k), std::move(l)};
    return s;
}

struct Case {
    const char *name;
    Spec spec;
    std::vector<int32_t> live;  // rows left
};

std::vector<Case> cases() {
    const std::vector<double> lb0 = {0, 0, 0}, ub10 = {10, 10, 10};
    return {
        // L gives x + y <= 3.5.
        {"LargerRowImpliesSmaller",
         two_rows(lb0, ub10, {{{0, 1}, {1, 1}}, '<', 4}, {{{0, 2}, {1, 2}, {2, 1}}, '<', 7}),
         {1}},
        // 2(x + y) + z <= 6 + 1 holds whenever x + y <= 3.
        {"SmallerRowImpliesLarger",
         two_rows(lb0, {10, 10, 1}, {{{0, 1}, {1, 1}}, '<', 3}, {{{0, 2}, {1, 2}, {2, 1}}, '<', 7}),
         {0}},
        {"OppositeSignsNeverPair",
         two_rows(lb0, ub10, {{{0, 1}, {1, 1}}, '<', 4}, {{{0, -2}, {1, -2}, {2, 1}}, '<', 7}),
         {0, 1}},
        {"EqualityRemovesInequality",
         two_rows(lb0, ub10, {{{0, 1}, {1, 1}}, '<', 4}, {{{0, 2}, {1, 2}, {2, 1}}, '=', 7}),
         {1}},
        // K would imply L as an inequality; an equality stays.
        {"EqualityIsNeverRemoved",
         two_rows(lb0, {10, 10, 1}, {{{0, 1}, {1, 1}}, '<', 3}, {{{0, 2}, {1, 2}, {2, 1}}, '=', 7}),
         {0, 1}},
        {"CoefficientsNotProportional",
         two_rows(lb0, ub10, {{{0, 1}, {1, 1}}, '<', 4}, {{{0, 2}, {1, 3}, {2, 1}}, '<', 7}),
         {0, 1}},
        {"RatioOutOfRange",
         two_rows(lb0, ub10, {{{0, 1}, {1, 1}}, '<', 4},
                  {{{0, 2000}, {1, 2000}, {2, 1}}, '<', 7000}),
         {0, 1}},
        // z is free: neither activity bound of L is finite.
        {"InfiniteActivityDecidesNothing",
         two_rows({0, 0, -INF}, {10, 10, INF}, {{{0, 1}, {1, 1}}, '<', 4},
                  {{{0, 2}, {1, 2}, {2, 1}}, '<', 7}),
         {0, 1}},
        // L = 0.002 (x + y) <= 0.002 + 9e-7 only gives x + y <= 1 + 4.5e-4:
        // K stays (a slack of 1e-6 in L's units would have let it go), and
        // K implies L.
        {"SmallRatioKeepsTheLooselyImpliedRow",
         two_rows(lb0, ub10, {{{0, 1}, {1, 1}}, '<', 1},
                  {{{0, 0.002}, {1, 0.002}}, '<', 0.002 + 9e-7}),
         {0}},
    };
}

class SubsumedRows : public ::testing::TestWithParam<Case> {};

TEST_P(SubsumedRows, RemovesTheImpliedRow) {
    BudgetEnv env;
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), GetParam().spec)};
    ASSERT_NE(g.pm, nullptr);
    const int32_t removed_before = g.pm->counts.rows_removed;
    ASSERT_EQ(0, presolve_subsumed_rows(g.pm, env.get(), nullptr));
    EXPECT_EQ(GetParam().live, reduction_mip::live_rows(g.pm));
    EXPECT_EQ(removed_before + 2 - int32_t(GetParam().live.size()), g.pm->counts.rows_removed);
    expect_consistent(g.pm);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubsumedRows, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

TEST(SubsumedRowsInput, ModelWithoutInequalitiesIsLeftAlone) {
    BudgetEnv env;
    Spec s = two_rows({0, 0}, {1, 1}, {{{0, 1}, {1, 1}}, '=', 1}, {{{0, 2}, {1, 2}}, '=', 2});
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    ASSERT_EQ(0, presolve_subsumed_rows(g.pm, env.get(), nullptr));
    EXPECT_EQ((std::vector<int32_t>{0, 1}), reduction_mip::live_rows(g.pm));
}

TEST(SubsumedRowsInput, OneOfTwoEqualRowsGoes) {
    BudgetEnv env;
    Spec s = two_rows({0, 0, 0}, {10, 10, 10}, {{{0, 1}, {1, 1}, {2, 1}}, '<', 4},
                      {{{0, 1}, {1, 1}, {2, 1}}, '<', 4});
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    ASSERT_EQ(0, presolve_subsumed_rows(g.pm, env.get(), nullptr));
    EXPECT_EQ(1u, reduction_mip::live_rows(g.pm).size());
}

// Neither row implies the other; stale activity data saying that L does
// must not remove K.
TEST(SubsumedRowsInput, DecidesOnFreshActivityData) {
    BudgetEnv env;
    Spec s = two_rows({0, 0, 0}, {10, 10, 10}, {{{0, 1}, {1, 1}}, '<', 4},
                      {{{0, 2}, {1, 2}, {2, 1}}, '<', 9});
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    g.pm->row_min_gap[1] = 0.0;
    g.pm->row_max_gap[1] = -100.0;
    ASSERT_EQ(0, presolve_subsumed_rows(g.pm, env.get(), nullptr));
    EXPECT_EQ((std::vector<int32_t>{0, 1}), reduction_mip::live_rows(g.pm));
}

TEST(SubsumedRowsAllocation, EveryFailureReportsOutOfMemoryAndLeavesTheRows) {
    const Case c = cases()[0];
    for (long budget = 0;; budget++) {
        BudgetEnv env;
        reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), c.spec)};
        ASSERT_NE(g.pm, nullptr);
        env.fail_after(budget);
        const int rc = presolve_subsumed_rows(g.pm, env.get(), nullptr);
        env.never_fail();
        if (rc == 0) {
            EXPECT_EQ(c.live, reduction_mip::live_rows(g.pm));
            break;
        }
        ASSERT_EQ(ERR_OUT_OF_MEMORY, rc) << "allocation " << budget;
        EXPECT_EQ((std::vector<int32_t>{0, 1}), reduction_mip::live_rows(g.pm));
        ASSERT_LT(budget, 100);
    }
}

}  // namespace
