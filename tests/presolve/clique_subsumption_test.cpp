// Clique subsumption: clique rows over binaries that a tighter row with
// the same literals implies, on small working models whose result is
// known; the plain row deletion; and an allocation-failure sweep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "presolve/cliques/clique_subsumption.h"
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

struct Case {
    const char *name;
    Spec spec;
    std::vector<int32_t> live;  // rows left
};

Spec with_rows(Spec s, std::vector<reduction_mip::Row> rows) {
    s.rows = std::move(rows);
    return s;
}

std::vector<Case> cases() {
    const Spec b4 = reduction_mip::binaries(4);
    Spec fixed = reduction_mip::binaries(2);
    fixed.lb[0] = 1.0;
    Spec free_cont = reduction_mip::binaries(4);
    free_cont.types[3] = 'C';
    free_cont.lb[3] = -INF;
    return {
        // -3 + 2 + 2 > 0: two literals at 1 violate the second row.
        {"TightRowImpliesClique",
         with_rows(b4, {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1},
                        {{{0, 2}, {1, 2}, {2, 2}, {3, 1}}, '<', 3}}),
         {1}},
        // -2 + 1 + 1 = 0: x1 = x2 = 1 fits the second row.
        {"LooseRowKeepsClique",
         with_rows(b4, {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1},
                        {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, '<', 2}}),
         {0, 1}},
        // (1 - x1) + (1 - x2) <= 1, implied by 2 x1 + 2 x2 >= 1 + x3.
        {"ComplementedLiterals",
         with_rows(b4, {{{{0, -1}, {1, -1}}, '<', -1},
                        {{{0, -2}, {1, -2}, {2, 1}}, '<', -1}}),
         {1}},
        {"SignsMustAgree",
         with_rows(b4, {{{{0, 1}, {1, 1}}, '<', 1},
                        {{{0, 2}, {1, -2}, {2, 1}}, '<', 0}}),
         {0, 1}},
        {"InfiniteMinimumActivityKeepsClique",
         with_rows(free_cont, {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1},
                               {{{0, 2}, {1, 2}, {2, 2}, {3, 1}}, '<', 3}}),
         {0, 1}},
        {"EqualityIsNotExamined",
         with_rows(b4, {{{{0, 1}, {1, 1}, {2, 1}}, '=', 1},
                        {{{0, 2}, {1, 2}, {2, 2}, {3, 1}}, '<', 3}}),
         {0, 1}},
        // x1 is fixed at 1 and already counted in the second row's minimum:
        // x1 = x2 = 1 gives 2 <= 2.5 there, so the clique is not implied.
        {"FixedBinaryIsNoLiteral",
         with_rows(fixed, {{{{0, 1}, {1, 1}}, '<', 1}, {{{0, 1}, {1, 1}}, '<', 2.5}}),
         {0, 1}},
        {"UnequalCoefficientsAreNoClique",
         with_rows(b4, {{{{0, 1}, {1, 2}}, '<', 2},
                        {{{0, 4}, {1, 4}, {2, 1}}, '<', 5}}),
         {0, 1}},
    };
}

class CliqueSubsumption : public ::testing::TestWithParam<Case> {};

TEST_P(CliqueSubsumption, RemovesTheImpliedClique) {
    BudgetEnv env;
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), GetParam().spec)};
    ASSERT_NE(g.pm, nullptr);
    ASSERT_EQ(0, presolve_clique_subsumption(g.pm, env.get(), nullptr));
    EXPECT_EQ(GetParam().live, reduction_mip::live_rows(g.pm));
    const bool removed = GetParam().live.size() < GetParam().spec.rows.size();
    EXPECT_EQ(removed ? 1 : 0, g.pm->counts.rows_implied_removed);
    EXPECT_EQ(removed ? 1 : 0, g.pm->counts.rows_removed);
    expect_consistent(g.pm);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliqueSubsumption, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

TEST(CliqueSubsumptionRemoveRow, DeletesEntriesAndCountsTheRow) {
    BudgetEnv env;
    Spec s = with_rows(reduction_mip::binaries(3), {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1},
                                                {{{0, 1}, {2, 1}}, '<', 1}});
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    EXPECT_EQ(0, presolve_remove_row_linked(g.pm, 0));
    EXPECT_EQ(-2, g.pm->row_len[0]);
    EXPECT_EQ(1, g.pm->counts.rows_removed);
    EXPECT_EQ((std::vector<int32_t>{1, 0, 1}),
              (std::vector<int32_t>{g.pm->col_len[0], g.pm->col_len[1], g.pm->col_len[2]}));
    EXPECT_EQ(1.0, g.pm->row_rhs[0]);
    expect_consistent(g.pm);
}

// The other row is loose; stale activity data saying it is tight must not
// remove the clique.
TEST(CliqueSubsumptionRemoveRow, DecidesOnFreshActivityData) {
    BudgetEnv env;
    Spec s = with_rows(reduction_mip::binaries(4), {{{{0, 1}, {1, 1}, {2, 1}}, '<', 1},
                                                {{{0, 1}, {1, 1}, {2, 1}, {3, 1}}, '<', 2}});
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    g.pm->row_min_gap[1] = 0.0;
    ASSERT_EQ(0, presolve_clique_subsumption(g.pm, env.get(), nullptr));
    EXPECT_EQ((std::vector<int32_t>{0, 1}), reduction_mip::live_rows(g.pm));
}

TEST(CliqueSubsumptionAllocation, EveryFailureReportsOutOfMemoryAndLeavesTheRows) {
    const Case c = cases()[0];
    for (long budget = 0;; budget++) {
        BudgetEnv env;
        reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), c.spec)};
        ASSERT_NE(g.pm, nullptr);
        env.fail_after(budget);
        const int rc = presolve_clique_subsumption(g.pm, env.get(), nullptr);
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
