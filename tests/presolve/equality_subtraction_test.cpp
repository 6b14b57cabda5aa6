// Equality rows made sparser by subtracting other equality rows: the rows
// each case leaves, a part with a zero entry that no row may cancel, and
// every allocation failure leaving the row whole or untouched.
#include "presolve/sparsify/equality_subtraction.h"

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
using Terms = std::map<int32_t, double>;

// Columns x1 x2 y1 y2 y3 z w x0 (0 .. 7), continuous in [0, 10].
enum : int32_t { X1, X2, Y1, Y2, Y3, Z, W, X0, NCOLS };

Spec columns() {
    Spec s;
    s.lb.assign(NCOLS, 0.0);
    s.ub.assign(NCOLS, 10.0);
    s.obj.assign(NCOLS, 0.0);
    s.types.assign(NCOLS, 'C');
    return s;
}

// R: x1 + x2 - y1 - y2 - y3 = 0, always row 0.
const Row kR{{{X1, 1}, {X2, 1}, {Y1, -1}, {Y2, -1}, {Y3, -1}}, '=', 0};

struct Case {
    const char *what;
    std::vector<Row> others;  // rows 1 ...
    Terms expect;             // R afterwards
    double expect_rhs;
};

void expect_terms(const Terms &want, const Terms &got) {
    ASSERT_EQ(want.size(), got.size());
    for (auto [j, v] : want) {
        ASSERT_EQ(1u, got.count(j)) << "column " << j;
        EXPECT_NEAR(v, got.at(j), 1e-12) << "column " << j;
    }
}

// The activity data of row r as kept, against a fresh computation.
void expect_activity_current(PresolveModel *pm, Env *env, int32_t r) {
    const double lo = pm->row_min_gap[r], hi = pm->row_max_gap[r];
    const int32_t lo_inf = pm->row_min_inf[r], hi_inf = pm->row_max_inf[r];
    presolve_compute_row_activity(pm, env, 1, &r);
    EXPECT_NEAR(lo, pm->row_min_gap[r], 1e-9);
    EXPECT_NEAR(hi, pm->row_max_gap[r], 1e-9);
    EXPECT_EQ(lo_inf, pm->row_min_inf[r]);
    EXPECT_EQ(hi_inf, pm->row_max_inf[r]);
}

const Terms kOriginal{{X1, 1}, {X2, 1}, {Y1, -1}, {Y2, -1}, {Y3, -1}};

TEST(SparsifyEqualities, RowsLeftByEachCase) {
    const Case cases[] = {
        {"positive part matched at ratio 1/2",
         {{{{X1, 2}, {X2, 2}, {Z, -1}}, '=', 4}},
         {{Y1, -1}, {Y2, -1}, {Y3, -1}, {Z, 0.5}},
         -2},
        {"as many extra entries as the part: not used",
         {{{{X1, 2}, {X2, 2}, {Z, -1}, {W, -1}}, '=', 4}},
         kOriginal,
         0},
        {"of two rows of one length the ratio nearer 1 in magnitude wins",
         {{{{X1, 0.5}, {X2, 0.5}, {Z, -1}}, '=', 1}, {{{X1, -1}, {X2, -1}, {W, 1}}, '=', 3}},
         {{Y1, -1}, {Y2, -1}, {Y3, -1}, {W, 1}},
         3},
        {"the shorter row wins over a ratio of 1",
         {{{{X1, 1}, {X2, 1}, {Z, 1}, {W, 1}, {X0, 1}}, '=', 1}, {{{X1, 4}, {X2, 4}, {Z, 1}}, '=', 8}},
         {{Y1, -1}, {Y2, -1}, {Y3, -1}, {Z, -0.25}},
         -2},
        {"a ratio of 1e6 never counts",
         {{{{X1, 1e-6}, {X2, 1e-6}, {Z, -1}}, '=', 1}},
         kOriginal,
         0},
        {"an extra entry cancels an entry of the other part",
         {{{{X1, 2}, {X2, 2}, {Y1, -2}}, '=', 4}},
         {{Y2, -1}, {Y3, -1}},
         -2},
        {"the negative part when the positive one has no match",
         {{{{Y1, 1}, {Y2, 1}, {Y3, 1}, {Z, 1}}, '=', 6}},
         {{X1, 1}, {X2, 1}, {Z, 1}},
         6},
        {"an inequality row is never subtracted",
         {{{{X1, 2}, {X2, 2}, {Z, -1}}, '<', 4}},
         kOriginal,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BudgetEnv env;
        Spec s = columns();
        s.rows = {kR};
        for (const Row &r : c.others) s.rows.push_back(r);
        reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
        ASSERT_NE(g.pm, nullptr);
        ASSERT_EQ(0, presolve_sparsify_equalities(env.get(), g.pm, nullptr));
        expect_terms(c.expect, reduction_mip::row_terms(g.pm, 0));
        EXPECT_NEAR(c.expect_rhs, g.pm->row_rhs[0], 1e-12);
        // The subtracted rows stay as they were.
        for (size_t k = 0; k < c.others.size(); k++) {
            Terms want;
            for (const reduction_mip::Term &t : c.others[k].terms) want[t.col] = t.value;
            expect_terms(want, reduction_mip::row_terms(g.pm, int32_t(k + 1)));
        }
        expect_activity_current(g.pm, env.get(), 0);
        presolve_purge_deleted_nonzeros(g.pm, 1);
        presolve_test::expect_linked_form_consistent(g.pm);
    }
}

// A live zero entry in the part: a row holding that column with any value
// would not cancel it, so the part gives no subtraction.  Two inequality
// rows make x1 and x2 longer, so that x0 comes first in the part's order.
TEST(SparsifyEqualities, ZeroEntryOfThePartIsNeverCancelled) {
    BudgetEnv env;
    Spec s = columns();
    s.rows = {{{{X0, 0}, {X1, 1}, {X2, 1}, {Y1, -1}, {Y2, -1}}, '=', 0},
              {{{X0, 5}, {X1, 2}, {X2, 2}, {Z, -1}}, '=', 4},
              {{{X1, 1}, {X2, 1}, {W, 1}}, '<', 9},
              {{{X1, 1}, {X2, 1}, {W, -1}}, '<', 9}};
    reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
    ASSERT_NE(g.pm, nullptr);
    ASSERT_EQ(0, presolve_sparsify_equalities(env.get(), g.pm, nullptr));
    expect_terms({{X0, 0}, {X1, 1}, {X2, 1}, {Y1, -1}, {Y2, -1}}, reduction_mip::row_terms(g.pm, 0));
    EXPECT_EQ(0.0, g.pm->row_rhs[0]);
}

// A subtraction that brings in new entries, under every allocation failure:
// the row is either the original or the subtracted one, and the lists stay
// consistent.
TEST(SparsifyEqualities, EveryAllocationFailureLeavesTheRowWholeOrUntouched) {
    const Terms original{{X1, 1}, {X2, 1}, {X0, 1}, {Y1, -1}, {Y2, -1}, {Y3, -1}};
    const Terms subtracted{{Y1, -1}, {Y2, -1}, {Y3, -1}, {Z, 0.5}, {W, -1.5}};
    for (long budget = 0;; budget++) {
        SCOPED_TRACE("allocation " + std::to_string(budget));
        BudgetEnv env;
        Spec s = columns();
        s.rows = {{{{X1, 1}, {X2, 1}, {X0, 1}, {Y1, -1}, {Y2, -1}, {Y3, -1}}, '=', 0},
                  {{{X1, 2}, {X2, 2}, {X0, 2}, {Z, -1}, {W, 3}}, '=', 4}};
        reduction_mip::Guard g{env.get(), reduction_mip::build(env.get(), s)};
        ASSERT_NE(g.pm, nullptr);
        // An empty free list: the new entries need a new block of nodes.
        g.pm->nodes.free_head = nullptr;
        g.pm->nodes.free_count = 0;
        env.fail_after(budget);
        const int rc = presolve_sparsify_equalities(env.get(), g.pm, nullptr);
        env.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << rc;
        const Terms got = reduction_mip::row_terms(g.pm, 0);
        presolve_purge_deleted_nonzeros(g.pm, 1);
        presolve_test::expect_linked_form_consistent(g.pm);
        if (rc == 0) {
            expect_terms(subtracted, got);
            EXPECT_NEAR(-2.0, g.pm->row_rhs[0], 1e-12);
            break;
        }
        expect_terms(original, got);
        EXPECT_EQ(0.0, g.pm->row_rhs[0]);
        expect_activity_current(g.pm, env.get(), 0);
    }
}

}  // namespace
