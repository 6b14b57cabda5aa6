// Aggregation of equalities with bound rows: which columns go, the rows
// their finite bounds become, the columns that stay, and an
// allocation-failure sweep.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "presolve/aggregation/equality_aggregation.h"
#include "presolve/postsolve/reduction_records.h"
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

using Terms = std::map<int32_t, double>;

// Continuous x, y in [0, 10] and z with the given bounds: x + y + z = 4
// and x + 2y <= 6.  z is the shortest column of the equality and goes.
Spec chain(double z_lb, double z_ub) {
    Spec s;
    s.lb = {0, 0, z_lb};
    s.ub = {10, 10, z_ub};
    s.obj = {1, 2, 3};
    s.types = "CCC";
    s.rows = {{{{0, 1}, {1, 1}, {2, 1}}, '=', 4}, {{{0, 1}, {1, 2}}, '<', 6}};
    return s;
}

struct NewRow {
    Terms terms;
    double rhs;
};
struct Case {
    const char *name;
    Spec spec;
    std::vector<NewRow> rows;  // the rows added, in order
};

std::vector<Case> cases() {
    return {
        // z = 4 - x - y in [0, 7]: -x - y <= 3 (upper) and x + y <= 4.
        {"BothBoundsBecomeRowsUpperFirst",
         chain(0, 7),
         {{{{0, -1.0}, {1, -1.0}}, 3.0}, {{{0, 1.0}, {1, 1.0}}, 4.0}}},
        {"FreeColumnAddsNoRow", chain(-INF, INF), {}},
        {"LowerBoundOnly", chain(1, INF), {{{{0, 1.0}, {1, 1.0}}, 3.0}}},
        {"UpperBoundOnly", chain(-INF, 2), {{{{0, -1.0}, {1, -1.0}}, -2.0}}},
    };
}

class EqualityAggregation : public ::testing::TestWithParam<Case> {};

TEST_P(EqualityAggregation, ColumnLeavesAndItsBoundsBecomeRows) {
    BudgetEnv env;
    reduction_mip::aggregation_defaults(env.get());
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), GetParam().spec)};
    ASSERT_NE(g.pm, nullptr);
    int aggregated = -1;
    ASSERT_EQ(0, presolve_aggregate_equalities(g.pm, env.get(), &aggregated));
    EXPECT_EQ(1, aggregated);
    PresolveModel *pm = g.pm;
    EXPECT_EQ(-3, pm->col_len[2]);  // through row 0
    EXPECT_LT(pm->row_len[0], 0);
    EXPECT_EQ(1, pm->counts.cols_removed);
    ASSERT_EQ(int32_t(2 + GetParam().rows.size()), pm->num_rows);
    for (size_t k = 0; k < GetParam().rows.size(); k++) {
        const int32_t r = int32_t(2 + k);
        EXPECT_EQ('<', pm->row_sense[r]);
        EXPECT_EQ(GetParam().rows[k].terms, reduction_mip::row_terms(pm, r)) << "new row " << k;
        EXPECT_DOUBLE_EQ(GetParam().rows[k].rhs, pm->row_rhs[r]) << "new row " << k;
    }
    // The objective 3 z moved onto x and y: 12 - 3x - 3y.
    EXPECT_DOUBLE_EQ(12.0, pm->obj_constant);
    EXPECT_DOUBLE_EQ(-2.0, pm->col_obj[0]);
    EXPECT_DOUBLE_EQ(-1.0, pm->col_obj[1]);
    ASSERT_NE(pm->reductions.records, nullptr);
    EXPECT_EQ(REDREC_SUBST_COL, pm->reductions.records->type);
    expect_consistent(pm);
}

INSTANTIATE_TEST_SUITE_P(Cases, EqualityAggregation, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

// The models in which no column goes.
std::vector<std::pair<const char *, Spec>> unchanged() {
    std::vector<std::pair<const char *, Spec>> out;
    Spec integers = chain(0, 7);
    integers.types = "III";
    out.push_back({"OnlyIntegerColumns", integers});
    // x sits in the singleton equality x = 2, which the singleton rows
    // take; y and w are integers that the mixed row cannot keep integral.
    Spec singleton;
    singleton.lb = {0, 0, 0};
    singleton.ub = {10, 10, 10};
    singleton.obj = {1, 1, 1};
    singleton.types = "CII";
    singleton.rows = {{{{0, 1}}, '=', 2}, {{{0, 1}, {1, 1}, {2, 1}}, '=', 3}};
    out.push_back({"SingletonEqualityBlocksTheColumn", singleton});
    // One equality row of 1001 entries.
    Spec wide;
    for (int32_t j = 0; j < 1001; j++) {
        wide.lb.push_back(0.0);
        wide.ub.push_back(1.0);
        wide.obj.push_back(1.0);
        wide.types.push_back('C');
    }
    wide.rows.push_back({{}, '=', 10});
    for (int32_t j = 0; j < 1001; j++) wide.rows[0].terms.push_back({j, 1.0});
    out.push_back({"EqualityRowTooLong", wide});
    return out;
}

TEST(EqualityAggregationUnchanged, NoColumnGoes) {
    for (const auto &[name, spec] : unchanged()) {
        SCOPED_TRACE(name);
        BudgetEnv env;
        reduction_mip::aggregation_defaults(env.get());
        reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), spec)};
        ASSERT_NE(g.pm, nullptr);
        int aggregated = -1;
        ASSERT_EQ(0, presolve_aggregate_equalities(g.pm, env.get(), &aggregated));
        EXPECT_EQ(0, aggregated);
        EXPECT_EQ(0, g.pm->counts.cols_removed);
        EXPECT_EQ(int32_t(spec.rows.size()), g.pm->num_rows);
        EXPECT_EQ(nullptr, g.pm->reductions.records);
    }
}

// A coefficient at or below KEST_PAR_ZERO against the pivot stays out of
// the bound rows.
TEST(EqualityAggregationRows, TinyCoefficientsAreLeftOut) {
    BudgetEnv env;
    reduction_mip::aggregation_defaults(env.get());
    Spec s = chain(0, 7);
    s.rows[0].terms[0].value = 1e-14;
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    int aggregated = 0;
    ASSERT_EQ(0, presolve_aggregate_equalities(g.pm, env.get(), &aggregated));
    ASSERT_EQ(1, aggregated);
    ASSERT_EQ(4, g.pm->num_rows);
    EXPECT_EQ((Terms{{1, -1.0}}), reduction_mip::row_terms(g.pm, 2));
    EXPECT_EQ((Terms{{1, 1.0}}), reduction_mip::row_terms(g.pm, 3));
}

TEST(EqualityAggregationAllocation, EveryFailureReportsOutOfMemory) {
    const Spec s = chain(0, 7);
    for (long budget = 0;; budget++) {
        BudgetEnv env;
        reduction_mip::aggregation_defaults(env.get());
        reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
        ASSERT_NE(g.pm, nullptr);
        env.fail_after(budget);
        int aggregated = -1;
        const int rc = presolve_aggregate_equalities(g.pm, env.get(), &aggregated);
        env.never_fail();
        if (rc == 0) {
            EXPECT_EQ(1, aggregated);
            EXPECT_EQ(4, g.pm->num_rows);
            break;
        }
        ASSERT_EQ(ERR_OUT_OF_MEMORY, rc) << "allocation " << budget;
        ASSERT_LT(budget, 200);
    }
}

}  // namespace
