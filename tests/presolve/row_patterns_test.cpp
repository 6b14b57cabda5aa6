// Repeated row blocks replaced by new columns: the patterns that pay off
// and those that do not, the rows and the column a substitution leaves, the
// hash and equality of patterns, and every allocation failure leaving each
// row equivalent.
#include "presolve/sparsify/row_patterns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "presolve/kernel/linked_purge.h"
#include "presolve_test_env.h"
#include "reduction_mip_fixture.h"
#include "runtime/errors.h"

namespace {

using presolve_test::BudgetEnv;
using reduction_mip::Row;
using reduction_mip::Spec;
using reduction_mip::Term;

constexpr int32_t NB = 20;  // binaries x0 .. x19 of the pattern

// The pattern's normalized values: 1, 2, 3, 1, 2, 3, ...
double u(int32_t k) { return double(1 + k % 3); }

// scale * sum u_k x_k over the binaries, then the extra terms.
Row block_row(double scale, std::vector<Term> extra, char sense, double rhs) {
    Row r{{}, sense, rhs};
    for (int32_t k = 0; k < NB; k++) r.terms.push_back({k, scale * u(k)});
    for (const Term &t : extra) r.terms.push_back(t);
    return r;
}

// NB binaries and `extra` continuous columns in [0, 10] after them.
Spec binaries_and(int32_t extra) {
    Spec s = reduction_mip::binaries(NB);
    for (int32_t j = 0; j < extra; j++) {
        s.lb.push_back(0.0);
        s.ub.push_back(10.0);
        s.obj.push_back(0.0);
        s.types.push_back('C');
    }
    return s;
}

// Four equality rows scale_i * pattern - w_i = 0: the saving 4 * 19 - 21 =
// 55 is above 49.
Spec four_rows() {
    Spec s = binaries_and(4);
    const double scales[] = {2.0, 3.0, -1.5, 4.0};
    for (int32_t i = 0; i < 4; i++) s.rows.push_back(block_row(scales[i], {{NB + i, -1}}, '=', 0));
    return s;
}

int run_pass(Env *env, PresolveModel *pm) { return presolve_extract_row_patterns(env, pm, nullptr); }

TEST(RowPatterns, PatternInFourRowsBecomesAColumnWithItsDefiningRow) {
    BudgetEnv env;
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), four_rows())};
    ASSERT_NE(g.pm, nullptr);
    const int32_t y = g.pm->num_cols, r = g.pm->num_rows;
    ASSERT_EQ(0, run_pass(env.get(), g.pm));
    ASSERT_EQ(y + 1, g.pm->num_cols);
    ASSERT_EQ(r + 1, g.pm->num_rows);
    // X is the smallest scale magnitude, 1.5.
    const double x = 1.5, scales[] = {2.0, 3.0, -1.5, 4.0};
    for (int32_t i = 0; i < 4; i++) {
        const std::map<int32_t, double> want{{y, scales[i] / x}, {NB + i, -1.0}};
        EXPECT_EQ(want, reduction_mip::row_terms(g.pm, i)) << "row " << i;
    }
    std::map<int32_t, double> def = reduction_mip::row_terms(g.pm, r);
    ASSERT_EQ(size_t(NB + 1), def.size());
    for (int32_t k = 0; k < NB; k++) EXPECT_DOUBLE_EQ(x * u(k), def[k]) << "member " << k;
    EXPECT_EQ(-1.0, def[y]);
    EXPECT_EQ('=', g.pm->row_sense[r]);
    EXPECT_EQ(0.0, g.pm->row_rhs[r]);
    EXPECT_EQ('C', g.pm->col_type[y]);
    EXPECT_EQ(0.0, g.pm->col_lb[y]);
    double sum = 0.0;
    for (int32_t k = 0; k < NB; k++) sum += x * u(k);
    EXPECT_NEAR(sum, g.pm->col_ub[y], 1e-12);
    EXPECT_GE(g.pm->col_ub[y], sum);
    // Every point of the original rows, extended by y, satisfies the new
    // ones: a point with x_k = 1 for even k.
    std::vector<double> p(size_t(g.pm->num_cols), 0.0);
    double block = 0.0;
    for (int32_t k = 0; k < NB; k += 2) {
        p[size_t(k)] = 1.0;
        block += u(k);
    }
    for (int32_t i = 0; i < 4; i++) p[size_t(NB + i)] = scales[i] * block;
    p[size_t(y)] = x * block;
    for (int32_t i = 0; i <= r; i++) {
        if (g.pm->row_len[i] < 0) continue;
        double a = 0.0;
        for (auto [j, v] : reduction_mip::row_terms(g.pm, i)) a += v * p[size_t(j)];
        EXPECT_NEAR(g.pm->row_rhs[i], a, 1e-9) << "row " << i;
    }
    presolve_test::expect_linked_form_consistent(g.pm);
}

struct Unchanged {
    const char *what;
    Spec spec;
};

TEST(RowPatterns, PatternsThatDoNotPayOffLeaveTheModelAlone) {
    Spec two = binaries_and(2);
    two.rows = {block_row(2.0, {{NB, 1}}, '<', 5), block_row(3.0, {{NB + 1, -1}}, '=', 0)};
    Spec alone = binaries_and(0);
    for (int32_t i = 0; i < 4; i++) alone.rows.push_back(block_row(1.0 + i, {}, '<', 10.0 + i));
    Spec tiny = four_rows();
    for (Row &r : tiny.rows) r.terms[0].value = 0.0005;
    Spec inequality = four_rows();
    for (Row &r : inequality.rows) r.sense = '<';
    const Unchanged cases[] = {
        {"two rows: a saving of 17 is not above 49", two},
        {"every row holding the pattern is the pattern alone", alone},
        {"an entry of 0.0005 leaves 19 entries in the block", tiny},
        {"an inequality row is not covered by its block", inequality},
    };
    for (const Unchanged &c : cases) {
        SCOPED_TRACE(c.what);
        BudgetEnv env;
        reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), c.spec)};
        ASSERT_NE(g.pm, nullptr);
        const int32_t n = g.pm->num_cols, m = g.pm->num_rows;
        ASSERT_EQ(0, run_pass(env.get(), g.pm));
        EXPECT_EQ(n, g.pm->num_cols);
        EXPECT_EQ(m, g.pm->num_rows);
        for (int32_t i = 0; i < m; i++)
            EXPECT_EQ(c.spec.rows[size_t(i)].terms.size(), reduction_mip::row_terms(g.pm, i).size());
    }
}

// A row left with one entry (the block's y alone) becomes a bound of y.
TEST(RowPatterns, RowLeftWithOneEntryBecomesABoundOfTheNewColumn) {
    BudgetEnv env;
    Spec s = four_rows();
    s.rows.push_back(block_row(1.0, {}, '<', 6.0));
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    ASSERT_NE(g.pm, nullptr);
    const int32_t y = g.pm->num_cols;
    ASSERT_EQ(0, run_pass(env.get(), g.pm));
    ASSERT_EQ(y + 1, g.pm->num_cols);
    EXPECT_LT(g.pm->row_len[4], 0);
    // 1.0 * pattern <= 6 with X = 1: y <= 6.
    EXPECT_NEAR(6.0, g.pm->col_ub[y], 1e-9);
}

TEST(RowPatterns, HashAndEqualityOfPatterns) {
    BudgetEnv env;
    RowPatternStore S{};
    ASSERT_EQ(0, S.start.reserve(env.get(), 3));
    ASSERT_EQ(0, S.member_col.reserve(env.get(), 8));
    ASSERT_EQ(0, S.member_val.reserve(env.get(), 8));
    ASSERT_EQ(0, S.probe_col.reserve(env.get(), 4));
    ASSERT_EQ(0, S.probe_val.reserve(env.get(), 4));
    const int32_t cols[] = {1, 4, 1, 4};
    const double vals[] = {1.0, 2.5, 1.0, 2.5 + 1e-9};
    S.start[0] = 0;
    S.start[1] = 2;
    S.start[2] = 4;
    for (int k = 0; k < 4; k++) {
        S.member_col[k] = cols[k];
        S.member_val[k] = vals[k];
    }
    S.count = 2;
    S.probe_len = 2;
    S.probe_col[0] = 1;
    S.probe_col[1] = 4;
    S.probe_val[0] = 1.0;
    S.probe_val[1] = 2.5 + 5e-11;
    // h = 961 (31 * 1 + 1000000) + 31 * 4 + 2500000.
    const uint32_t h = 961u * (31u + 1000000u) + 124u + 2500000u;
    EXPECT_EQ(int32_t(h), presolve_row_pattern_hash(&S, 0, nullptr));
    EXPECT_EQ(int32_t(h), presolve_row_pattern_hash(&S, 1, nullptr));
    EXPECT_EQ(0, presolve_row_pattern_equal(&S, 0, -1, nullptr));
    EXPECT_NE(0, presolve_row_pattern_equal(&S, 1, -1, nullptr));  // 1e-9 apart
    S.probe_col[1] = 5;
    EXPECT_NE(0, presolve_row_pattern_equal(&S, 0, -1, nullptr));
    S.probe_len = 1;
    EXPECT_NE(0, presolve_row_pattern_equal(&S, 0, -1, nullptr));
    RowPatternStore *none = nullptr;
    presolve_free_row_patterns(env.get(), &none);
    EXPECT_EQ(nullptr, none);
}

// Under every allocation failure the rows stay equivalent: each row holds
// its block, or y defined by a complete row, and the lists stay consistent.
TEST(RowPatterns, EveryAllocationFailureLeavesEachRowEquivalent) {
    for (long budget = 0;; budget++) {
        SCOPED_TRACE("allocation " + std::to_string(budget));
        BudgetEnv env;
        reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), four_rows())};
        ASSERT_NE(g.pm, nullptr);
        const int32_t n = g.pm->num_cols, m = g.pm->num_rows;
        env.fail_after(budget);
        const int rc = run_pass(env.get(), g.pm);
        env.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        presolve_purge_deleted_nonzeros(g.pm, 1);
        presolve_test::expect_linked_form_consistent(g.pm);
        // A substituted row refers to y = n only when y's row is complete.
        const bool defined = g.pm->num_rows > m && g.pm->row_len[m] == NB + 1;
        for (int32_t i = 0; i < 4; i++) {
            const size_t len = reduction_mip::row_terms(g.pm, i).size();
            EXPECT_EQ(defined ? 2u : size_t(NB + 1), len) << "row " << i;
        }
        if (!defined) {
            for (int32_t i = m; i < g.pm->num_rows; i++) EXPECT_EQ(0, g.pm->row_len[i]);
            for (int32_t j = n; j < g.pm->num_cols; j++) EXPECT_EQ(0, g.pm->col_len[j]);
        }
        if (rc == 0) {
            EXPECT_TRUE(defined);
            break;
        }
    }
}

}  // namespace
