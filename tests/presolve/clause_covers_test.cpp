// Clause rows: subsumption and strengthening by resolution on small
// working models whose result is known, the infeasible pair, the rows that
// are no clauses, and an allocation-failure sweep.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "presolve/cliques/clause_covers.h"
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
using reduction_mip::Spec;

Spec clauses(int32_t n, std::vector<reduction_mip::Row> rows) {
    Spec s = reduction_mip::binaries(n);
    s.rows = std::move(rows);
    return s;
}

struct Case {
    const char *name;
    Spec spec;
    std::vector<int32_t> live;  // rows left
};

std::vector<Case> unchanged_or_subsumed() {
    Spec general = clauses(3, {{{{0, 1}, {1, 1}}, '<', 1}, {{{0, 1}, {1, 1}, {2, 1}}, '<', 2}});
    general.types[2] = 'I';
    general.ub[2] = 3.0;
    return {
        // x = 0 or y = 0 subsumes x = 0 or y = 0 or z = 0.
        {"ShorterClauseSubsumesLonger",
         clauses(3, {{{{0, 1}, {1, 1}}, '<', 1}, {{{0, 1}, {1, 1}, {2, 1}}, '<', 2}}),
         {0}},
        // Literals of both kinds: x = 0 or y = 1, and x = 0 or y = 1 or z = 1.
        {"MixedLiteralsSubsume",
         clauses(3, {{{{0, 1}, {1, -1}}, '<', 0}, {{{0, 1}, {1, -1}, {2, -1}}, '<', 0}}),
         {0}},
        // x <= 0 would subsume x + y <= 1, but a one-entry row is no clause.
        {"SingleEntryRowIsNoClause",
         clauses(2, {{{{0, 1}}, '<', 0}, {{{0, 1}, {1, 1}}, '<', 1}}),
         {0, 1}},
        {"GeneralIntegerIsNoLiteral", general, {0, 1}},
        {"OtherCoefficientsAreNoClause",
         clauses(3, {{{{0, 2}, {1, 2}}, '<', 2}, {{{0, 1}, {1, 1}, {2, 1}}, '<', 2}}),
         {0, 1}},
        {"WrongRightHandSideIsNoClause",
         clauses(3, {{{{0, 1}, {1, 1}}, '<', 0}, {{{0, 1}, {1, 1}, {2, 1}}, '<', 2}}),
         {0, 1}},
        // x = 0 or y = 0 against x = 1 or z = 0: no literal set contains the
        // other, and no flip makes one.
        {"UnrelatedClausesStay",
         clauses(3, {{{{0, 1}, {1, 1}}, '<', 1}, {{{0, -1}, {2, 1}}, '<', 0}}),
         {0, 1}},
    };
}

class ClauseCovers : public ::testing::TestWithParam<Case> {};

TEST_P(ClauseCovers, RemovesSubsumedRows) {
    BudgetEnv env;
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), GetParam().spec)};
    ASSERT_NE(g.pm, nullptr);
    ASSERT_EQ(0, presolve_clause_covers(g.pm, env.get(), nullptr));
    EXPECT_EQ(GetParam().live, reduction_mip::live_rows(g.pm));
    for (const int32_t r : GetParam().live)
        EXPECT_EQ(GetParam().spec.rows[size_t(r)].terms.size(),
                  reduction_mip::row_terms(g.pm, r).size());
    expect_consistent(g.pm);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClauseCovers, ::testing::ValuesIn(unchanged_or_subsumed()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// x + y <= 1 (x = 0 or y = 0) and x - y <= 0 (x = 0 or y = 1) resolve to
// x = 0: one row becomes x <= 0, and that one subsumes the other.
TEST(ClauseCoversResolution, StrengthenedRowLosesTheResolvedLiteral) {
    BudgetEnv env;
    const Spec s = clauses(2, {{{{0, 1}, {1, 1}}, '<', 1}, {{{0, 1}, {1, -1}}, '<', 0}});
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    ASSERT_EQ(0, presolve_clause_covers(g.pm, env.get(), nullptr));
    const std::vector<int32_t> live = reduction_mip::live_rows(g.pm);
    ASSERT_EQ(1u, live.size());
    EXPECT_EQ((std::map<int32_t, double>{{0, 1.0}}), reduction_mip::row_terms(g.pm, live[0]));
    EXPECT_EQ(0.0, g.pm->row_rhs[live[0]]);
    EXPECT_EQ(1, g.pm->counts.coef_changes);
    EXPECT_EQ(1, g.pm->counts.rows_removed);
    EXPECT_EQ(0, g.pm->col_len[1]);
    // The activity data follow the shorter row: x <= 0 over [0, 1].
    EXPECT_EQ(0, g.pm->row_max_inf[live[0]]);
    EXPECT_DOUBLE_EQ(1.0, g.pm->row_max_gap[live[0]]);
    expect_consistent(g.pm);
}

// A positive literal that leaves takes one off the right-hand side:
// x - y <= 0 (x = 0 or y = 1) resolves x + y + z <= 2 on y to x = 0 or
// z = 0, i.e. x + z <= 1.
TEST(ClauseCoversResolution, RemovedPositiveLiteralLowersTheRightHandSide) {
    BudgetEnv env;
    const Spec s =
        clauses(3, {{{{0, 1}, {1, -1}}, '<', 0}, {{{0, 1}, {1, 1}, {2, 1}}, '<', 2}});
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    ASSERT_EQ(0, presolve_clause_covers(g.pm, env.get(), nullptr));
    EXPECT_EQ((std::vector<int32_t>{0, 1}), reduction_mip::live_rows(g.pm));
    EXPECT_EQ((std::map<int32_t, double>{{0, 1.0}, {1, -1.0}}), reduction_mip::row_terms(g.pm, 0));
    EXPECT_EQ((std::map<int32_t, double>{{0, 1.0}, {2, 1.0}}), reduction_mip::row_terms(g.pm, 1));
    EXPECT_EQ(1.0, g.pm->row_rhs[1]);
}

// All four clauses over x and y: resolution empties one, the model is
// infeasible, and nothing was changed.
TEST(ClauseCoversResolution, EmptiedClauseProvesInfeasibility) {
    BudgetEnv env;
    const Spec s = clauses(2, {{{{0, 1}, {1, 1}}, '<', 1},
                               {{{0, 1}, {1, -1}}, '<', 0},
                               {{{0, -1}, {1, 1}}, '<', 0},
                               {{{0, -1}, {1, -1}}, '<', -1}});
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    ASSERT_EQ(3, presolve_clause_covers(g.pm, env.get(), nullptr));
    EXPECT_TRUE(g.pm->infeas.col == 0 || g.pm->infeas.col == 1);
    EXPECT_GE(g.pm->infeas.row, 0);
    EXPECT_GE(g.pm->infeas.aux[0], 0);
    EXPECT_NE(g.pm->infeas.row, g.pm->infeas.aux[0]);
    for (int32_t r = 0; r < 4; r++) {
        EXPECT_EQ(2, g.pm->row_len[r]);
        EXPECT_EQ(s.rows[size_t(r)].rhs, g.pm->row_rhs[r]);
    }
}

TEST(ClauseCoversAllocation, EveryFailureReportsOutOfMemoryAndLeavesTheRows) {
    const Spec s = clauses(3, {{{{0, 1}, {1, 1}}, '<', 1},
                               {{{0, 1}, {1, 1}, {2, 1}}, '<', 2},
                               {{{0, 1}, {2, -1}}, '<', 0}});
    for (long budget = 0;; budget++) {
        BudgetEnv env;
        reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
        ASSERT_NE(g.pm, nullptr);
        env.fail_after(budget);
        const int rc = presolve_clause_covers(g.pm, env.get(), nullptr);
        env.never_fail();
        if (rc == 0) {
            EXPECT_LT(reduction_mip::live_rows(g.pm).size(), 3u);
            break;
        }
        ASSERT_EQ(ERR_OUT_OF_MEMORY, rc) << "allocation " << budget;
        EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), reduction_mip::live_rows(g.pm));
        ASSERT_LT(budget, 100);
    }
}

}  // namespace
