// The parallel-objects pass on the linked form: candidates, classes,
// sweeps and the hidden singleton columns of the rows mode, with the row
// and column merges it hands its pairs to.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "parallel_test_model.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/parallel/parallel_objects.h"
#include "presolve/postsolve/reduction_records.h"
#include "runtime/work.h"

namespace {

using parallel_test::INF;
using parallel_test::Lp;
using presolve_test::BudgetEnv;

int count_records(const PresolveModel *pm, int32_t type) {
    int n = 0;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next)
        if (r->type == type) n++;
    return n;
}

// A negative row_len marks a removed row; a row of length 0 still counts as live.
int live_rows(const PresolveModel *pm) {
    int n = 0;
    for (int32_t r = 0; r < pm->num_rows; r++)
        if (pm->row_len[r] >= 0) n++;
    return n;
}

// The one live row as sense and right-hand side divided by its entry in
// column 0 (which of two parallel rows stays is the sort's choice).
struct Normalized {
    char sense;
    double rhs;
};
// Takes the first live row with an entry in column 0, so the result is meaningful once the model
// is down to one such row. Dividing by a negative entry turns an inequality round: -x - y <= -1
// becomes '>' with 1, while an equality keeps its sense. Without such a row '?' comes back, which
// matches no expected sense.
Normalized only_live_row(const PresolveModel *pm) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0) continue;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column == 0) {
                const char s = pm->row_sense[r] == '<' && e->value < 0 ? '>' : pm->row_sense[r];
                return {s, pm->row_rhs[r] / e->value};
            }
    }
    return {'?', 0.0};
}

// The linked form's invariants; the nonzero count is exact after a purge
// (column fixing leaves it to the purge).
void expect_consistent(PresolveModel *pm) {
    presolve_purge_deleted_nonzeros(pm, 1);
    presolve_test::expect_linked_form_consistent(pm);
}

// Every row has its entries and a sense of the model back: no hidden
// entry, lengths that count the live entries.
void expect_rows_restored(PresolveModel *pm, const char *what) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0) continue;
        // While a singleton is hidden its row carries 'T' or 'P' instead; neither may outlive the
        // pass.
        EXPECT_TRUE(pm->row_sense[r] == '<' || pm->row_sense[r] == '=') << what << " row " << r;
        int32_t live = 0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row) {
            // A column of -1 is a deleted entry waiting for the purge and may remain; anything
            // below it is a hidden column, -(j+2).
            EXPECT_GE(e->column, -1) << what << " hidden entry left in row " << r;
            if (e->column >= 0) live++;
        }
        EXPECT_EQ(live, pm->row_len[r]) << what << " row " << r;
    }
    expect_consistent(pm);
}

// One model with its environment and work counter. The model points at the counter inside this
// object, so a PassRun must stay where it was built. The destructor frees the model while env, a
// member, is still alive.
struct PassRun {
    BudgetEnv env;
    PresolveModel *pm = nullptr;
    WorkCounter work{};
    PassRun(const Lp &lp, int mip) {
        parallel_test::set_defaults(env.get());
        pm = parallel_test::load(env.get(), lp, mip);
        work_counter_init(&work, 0);
        work.rate = 1.0;
        // A failed load leaves pm null for the test to catch: gtest's ASSERT macros cannot be used
        // in a constructor, so the tests check R.pm before they use it.
        if (pm != nullptr) pm->work = &work;
    }
    ~PassRun() { presolve_model_free(env.get(), &pm); }
    // Flag 0: no follow-up after the merges (they have tests of their own).
    int pass(int mode, int flag = 0) {
        return presolve_parallel_objects(pm, env.get(), nullptr, mode, flag, 0);
    }
};

// Each case leaves fewer than two candidates: a row of one entry does not count, the ranges mode
// takes no equalities, and a column needs an entry, which column 1 of the last case lacks.
TEST(ParallelObjectsPass, FewerThanTwoCandidatesDoNothing) {
    struct Case {
        const char *what;
        Lp lp;
        int mode;
    };
    const Case cases[] = {
        {"one row", {{0, 0}, {5, 5}, {}, "", {{1, 1}}, "<", {4}}, PARALLEL_MODE_ROWS},
        {"rows of one entry", {{0, 0}, {5, 5}, {}, "", {{1, 0}, {2, 0}}, "<<", {4, 6}},
         PARALLEL_MODE_ROWS},
        {"equalities only, for ranges", {{0, 0}, {5, 5}, {}, "", {{1, 1}, {2, 2}}, "==", {4, 8}},
         PARALLEL_MODE_RANGES},
        {"one column with entries", {{0, 0}, {5, 5}, {1, 1}, "", {{1, 0}, {2, 0}}, "<<", {4, 6}},
         PARALLEL_MODE_COLS},
    };
    for (const Case &c : cases) {
        PassRun R(c.lp, 0);
        ASSERT_NE(R.pm, nullptr);
        // Range lists of an earlier pass go when none is left.
        R.pm->ranges.rows = static_cast<int32_t *>(env_malloc(R.env.get(), 8));
        R.pm->ranges.other = static_cast<double *>(env_malloc(R.env.get(), 8));
        R.pm->ranges.capacity = 1;
        const double before = R.work.work;
        EXPECT_EQ(0, R.pass(c.mode)) << c.what;
        // Exact equality is intended: the pass must return before it charges any work.
        EXPECT_EQ(before, R.work.work) << c.what;
        EXPECT_EQ(live_rows(R.pm), R.pm->num_rows) << c.what;
        if (c.mode == PARALLEL_MODE_RANGES) {
            EXPECT_EQ(nullptr, R.pm->ranges.rows) << c.what;
            EXPECT_EQ(nullptr, R.pm->ranges.other) << c.what;
            EXPECT_EQ(0, R.pm->ranges.capacity) << c.what;
        }
    }
}

// The keys alone cannot tell these rows apart. With the weights 1 / (j + 1), rows 1 and 2 have the
// value keys 1 + 3/2 and 2 + 1/2, both 2.5, and the same support, so it takes the comparison entry
// by entry to separate (1, 3) from (2, 1).
TEST(ParallelObjectsPass, SameSupportWithOtherValuesIsNeverMerged) {
    const Lp lp{{0, 0, 0},
                {5, 5, 5},
                {},
                "",
                {{1, 2, 0}, {1, 3, 0}, {2, 1, 0}, {1, 2, 1}, {1, 2, 2}},
                "<<<<<",
                {3, 4, 5, 6, 7}};
    for (int mip = 0; mip <= 1; mip++) {
        PassRun R(lp, mip);
        ASSERT_NE(R.pm, nullptr);
        EXPECT_EQ(0, R.pass(PARALLEL_MODE_ROWS));
        EXPECT_EQ(5, live_rows(R.pm));
        EXPECT_EQ(0, R.pm->counts.rows_removed);
        EXPECT_GT(R.work.work, 0.0);
    }
}

// Pairs of parallel rows and what the merge makes of them.  Columns 0 and
// 1 (x, y) lie in both rows; columns 2 and 3 (s, t) are singletons.
TEST(ParallelObjectsPass, ParallelRowPairsMerge) {
    struct Case {
        const char *what;
        Lp lp;
        // 0 is the LP presolve and 1 the main presolve, which may hide singleton columns. The
        // status below is 0 for a normal end and 3 for an infeasible pair, after which both rows
        // must still be there.
        int mip;
        int status;
        int live;                    // rows left
        std::function<void(const PresolveModel *)> check;  // may be empty
    };
    const std::vector<double> b4 = {0, 0, 0, 0}, u10 = {10, 10, 10, 10};
    // a is the entry of both x and y, so any two rows built here are parallel once s and t are
    // left out.
    auto xy = [](double a, double s, double t) { return std::vector<double>{a, a, s, t}; };
    const Case cases[] = {
        {"the weaker upper bound goes",
         {b4, u10, {}, "CCCC", {xy(1, 0, 0), xy(2, 0, 0)}, "<<", {4, 10}}, 0, 0, 1,
         [](const PresolveModel *pm) {
             // 2x + 2y <= 10 is x + y <= 5, weaker than x + y <= 4, so row 1 goes; its length of
             // -2 marks it as removed.
             EXPECT_EQ(-2, pm->row_len[1]);
             EXPECT_EQ(1, pm->counts.rows_removed);
         }},
        {"a tie removes the first row",
         {b4, u10, {}, "CCCC", {xy(1, 0, 0), xy(2, 0, 0)}, "<<", {4, 8}}, 0, 0, 1,
         [](const PresolveModel *pm) {
             const Normalized n = only_live_row(pm);
             EXPECT_EQ('<', n.sense);
             EXPECT_DOUBLE_EQ(4.0, n.rhs);
         }},
        {"opposite bounds meeting make an equality (LP presolve records it)",
         {b4, u10, {}, "CCCC", {xy(1, 0, 0), xy(-1, 0, 0)}, "<<", {4, -4}}, 0, 0, 1,
         [](const PresolveModel *pm) {
             const Normalized n = only_live_row(pm);
             EXPECT_EQ('=', n.sense);
             EXPECT_DOUBLE_EQ(4.0, n.rhs);
             EXPECT_EQ(1, count_records(pm, REDREC_PARALLEL_ROW_EQ));
         }},
        {"the same equality in the main presolve has no record",
         {b4, u10, {}, "CCCC", {xy(1, 0, 0), xy(-1, 0, 0)}, "<<", {4, -4}}, 1, 0, 1,
         [](const PresolveModel *pm) {
             EXPECT_EQ('=', only_live_row(pm).sense);
             EXPECT_EQ(0, count_records(pm, REDREC_PARALLEL_ROW_EQ));
         }},
        {"opposite bounds apart are a range pair",
         {b4, u10, {}, "CCCC", {xy(1, 0, 0), xy(-1, 0, 0)}, "<<", {4, -3}}, 0, 0, 2,
         [](const PresolveModel *pm) { EXPECT_EQ(1, pm->ranges.slots); }},
        {"opposite bounds crossing are infeasible",
         {b4, u10, {}, "CCCC", {xy(1, 0, 0), xy(-1, 0, 0)}, "<<", {4, -4.5}}, 0, 3, 2,
         [](const PresolveModel *pm) {
             // x + y >= 4.5 contradicts x + y <= 4. Both rows are reported, and which of them
             // comes first is left open.
             EXPECT_GE(pm->infeas.row, 0);
             EXPECT_GE(pm->infeas.aux[0], 0);
             EXPECT_NE(pm->infeas.row, pm->infeas.aux[0]);
         }},
        {"two equalities that disagree are infeasible",
         {b4, u10, {}, "CCCC", {xy(1, 0, 0), xy(2, 0, 0)}, "==", {4, 9}}, 1, 3, 2, {}},
        {"scales a factor 1e7 apart are left alone",
         {b4, u10, {}, "CCCC", {xy(1, 0, 0), xy(1e7, 0, 0)}, "<<", {4, 5e7}}, 0, 0, 2, {}},
        {"an equality with a singleton fixes it",
         {b4, u10, {}, "CCCC", {xy(1, 1, 0), xy(1, 0, 0)}, "==", {5, 3}}, 1, 0, 1,
         [](const PresolveModel *pm) {
             // x + y + s = 5 minus x + y = 3 leaves s = 2. The row that held s goes and s is
             // fixed, so its length turns negative.
             EXPECT_EQ(2.0, pm->col_lb[2]);
             EXPECT_EQ(2.0, pm->col_ub[2]);
             EXPECT_LT(pm->col_len[2], 0);
             const Normalized n = only_live_row(pm);
             EXPECT_EQ('=', n.sense);
             EXPECT_DOUBLE_EQ(3.0, n.rhs);
         }},
        {"the LP presolve hides no singleton",
         {b4, u10, {}, "CCCC", {xy(1, 1, 0), xy(1, 0, 0)}, "==", {5, 3}}, 0, 0, 2, {}},
        {"an integer singleton fixed at a fraction is infeasible",
         {b4, u10, {}, "CCIC", {xy(2, 2, 0), xy(1, 0, 0)}, "==", {5, 2}}, 1, 3, 2, {}},
        {"an inequality with a singleton under an equality bounds it",
         {b4, u10, {}, "CCCC", {xy(1, 1, 0), xy(1, 0, 0)}, "<=", {5, 3}}, 1, 0, 1,
         [](const PresolveModel *pm) {
             // With x + y = 3, the row x + y + s <= 5 says no more than s <= 2, so it becomes a
             // bound. s is not fixed but has lost its last entry, hence the length 0 below.
             EXPECT_EQ(2.0, pm->col_ub[2]);
             EXPECT_EQ(0, pm->col_len[2]);
         }},
        {"an equality with a singleton over an inequality bounds it",
         {b4, u10, {}, "CCCC", {xy(1, 1, 0), xy(1, 0, 0)}, "=<", {5, 3}}, 1, 0, 1,
         [](const PresolveModel *pm) {
             // s = 5 - (x + y) with x + y <= 3 gives s >= 2. The equality and the new bound then
             // imply the inequality, so it is the equality that stays.
             EXPECT_EQ(2.0, pm->col_lb[2]);
             EXPECT_EQ(10.0, pm->col_ub[2]);
             EXPECT_EQ('=', only_live_row(pm).sense);
         }},
        {"two equalities with singletons substitute one of them",
         {b4, u10, {1, 1, 1, 2}, "CCCC", {xy(1, 1, 0), xy(1, 0, 1)}, "==", {5, 3}}, 1, 0, 1,
         [](const PresolveModel *pm) {
             // s = t + 2: s leaves with t's range [0, 8], or t leaves
             // with s's range [2, 10].
             const bool s_gone = pm->col_len[2] == -3;
             // A length of -3 marks a substituted column, and exactly one of s and t must have it:
             // two equal flags fail.
             EXPECT_NE(s_gone, pm->col_len[3] == -3);
             const int kept = s_gone ? 3 : 2;
             EXPECT_EQ(s_gone ? 0.0 : 2.0, pm->col_lb[kept]);
             EXPECT_EQ(s_gone ? 8.0 : 10.0, pm->col_ub[kept]);
             // The costs 1 of s and 2 of t add up on whichever column is kept; the shift by 2 adds
             // a constant that does not show here.
             EXPECT_EQ(3.0, pm->col_obj[kept]);
             EXPECT_EQ(1, count_records(pm, REDREC_SUBST_COL));
         }},
        {"two alike inequalities with singletons share one",
         {b4, u10, {1, 1, 1, 1}, "CCCC", {xy(1, 1, 0), xy(1, 0, 1)}, "<<", {5, 5}}, 1, 0, 1,
         [](const PresolveModel *pm) {
             // The two rows differ just in the name of their singleton, so one column can serve
             // for both; the one kept carries both costs, 1 + 1 = 2.
             EXPECT_NE(pm->col_len[2] == -3, pm->col_len[3] == -3);
             EXPECT_EQ(2.0, pm->col_obj[pm->col_len[2] == -3 ? 3 : 2]);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PassRun R(c.lp, c.mip);
        ASSERT_NE(R.pm, nullptr);
        EXPECT_EQ(c.status, R.pass(PARALLEL_MODE_ROWS));
        EXPECT_EQ(c.live, live_rows(R.pm));
        // The check sees the model as the pass left it; expect_rows_restored ends with a purge and
        // so has to come second. It runs for the infeasible cases too, where hidden entries must
        // be back as well.
        if (c.check) c.check(R.pm);
        expect_rows_restored(R.pm, c.what);
    }
}

// Seven parallel rows in one class; the first in class order (x + y >= 1)
// goes at its first merge with the equality, which then takes every other
// row with it.
TEST(ParallelObjectsPass, SweepsReduceALargeClass) {
    struct Case {
        const char *what;
        std::vector<double> coef;  // of x and y per row
        std::string sense;
        std::vector<double> rhs;
        Normalized left;
    };
    // In the first case row 0 is x + y >= 1, and the equality x + y = 2 implies it and the upper
    // bounds 3 to 7. In the second, dividing by the coefficients gives 5, 4, 3, 5, 7, 9 and 8, so
    // the third row is the tightest.
    const Case cases[] = {
        {"the first member removed first",
         {-1, 1, 1, 1, 1, 1, 1},
         "<=<<<<<",
         {-1, 2, 3, 4, 5, 6, 7},
         {'=', 2.0}},
        {"upper bounds only: the tightest stays",
         {1, 2, 1, 3, 1, 1, 2},
         "<<<<<<<",
         {5, 8, 3, 15, 7, 9, 16},
         {'<', 3.0}},
    };
    for (const Case &c : cases) {
        for (int mip = 0; mip <= 1; mip++) {
            SCOPED_TRACE(c.what);
            Lp lp{{0, 0}, {10, 10}, {}, "CC", {}, c.sense, c.rhs};
            for (double a : c.coef) lp.rows.push_back({a, a});
            PassRun R(lp, mip);
            ASSERT_NE(R.pm, nullptr);
            EXPECT_EQ(0, R.pass(PARALLEL_MODE_ROWS));
            EXPECT_EQ(1, live_rows(R.pm));
            const Normalized n = only_live_row(R.pm);
            EXPECT_EQ(c.left.sense, n.sense);
            EXPECT_DOUBLE_EQ(c.left.rhs, n.rhs);
            EXPECT_EQ(6, R.pm->counts.rows_removed);
            expect_rows_restored(R.pm, c.what);
        }
    }
}

// Rows whose singletons stay hidden through the pass get them back on
// every way out: the end, an infeasible pair, a failed allocation.
TEST(ParallelObjectsPass, HiddenSingletonsComeBackOnEveryWayOut) {
    // r0: x + 2y + s <= 4 and r1: 2x + 4y <= 9 are parallel once s is
    // hidden but stay; r2, r3 bound x - y from both sides.
    const Lp feasible{{0, 0, 0}, {10, 10, 10}, {0, 0, 1}, "CCC",
                      {{1, 2, 1}, {2, 4, 0}, {1, -1, 0}, {-1, 1, 0}}, "<<<<", {4, 9, 4, -3}};
    Lp infeasible = feasible;
    // r3 now says x - y >= 4.5, against x - y <= 4 in r2; with -3 the two leave room between 3 and
    // 4. r0 and its singleton are the same in both models.
    infeasible.rhs[3] = -4.5;
    struct Case {
        const char *what;
        const Lp *lp;
        int status;
    };
    const Case cases[] = {{"normal end", &feasible, 0}, {"infeasible pair", &infeasible, 3}};
    for (const Case &c : cases) {
        PassRun R(*c.lp, 1);
        ASSERT_NE(R.pm, nullptr);
        EXPECT_EQ(c.status, R.pass(PARALLEL_MODE_ROWS)) << c.what;
        // r0 is the row whose singleton gets hidden; its sense and its full length of 3, s
        // included, must be back even after the infeasible pair.
        EXPECT_EQ('<', R.pm->row_sense[0]) << c.what;
        EXPECT_EQ(3, R.pm->row_len[0]) << c.what;
        expect_rows_restored(R.pm, c.what);
    }
    bool finished = false;
    // Each round builds a fresh model and lets one more allocation succeed, so the failure moves
    // through the pass step by step. The limit of 200 ends the loop if the pass does not come
    // through, and the final check then fails.
    for (long budget = 0; budget < 200 && !finished; budget++) {
        PassRun R(feasible, 1);
        ASSERT_NE(R.pm, nullptr);
        // Set after the model is loaded, so that the failure falls inside the pass.
        R.env.fail_after(budget);
        const int rc = R.pass(PARALLEL_MODE_ROWS);
        R.env.never_fail();
        ASSERT_TRUE(rc == 0 || rc == 10001) << "budget " << budget << " gave " << rc;
        finished = rc == 0;
        EXPECT_EQ('<', R.pm->row_sense[0]);
        expect_rows_restored(R.pm, "allocation failure");
    }
    EXPECT_TRUE(finished);
}

// Every allocation of the pass failing in turn: 10001 with the model
// whole (rows with their entries and senses), until the pass goes through
// and merges what it merges without failures.
TEST(ParallelObjectsPass, AllocationFailuresLeaveTheModelWhole) {
    struct Case {
        const char *what;
        Lp lp;
        int mode;
        int live;  // rows left after a pass without failures
    };
    // First case: x + y <= 3 outdoes 2x + 2y <= 8, and with x + y + s = 5 it becomes s >= 2, so
    // one row is left. The column case keeps its two rows, since merging columns 0 and 1 removes
    // no row. The ranges case folds 3 <= x + y <= 4 into one row.
    const Case cases[] = {
        {"rows with a hidden singleton",
         {{0, 0, 0}, {10, 10, 10}, {0, 0, 1}, "CCC", {{1, 1, 1}, {1, 1, 0}, {2, 2, 0}}, "=<<",
          {5, 3, 8}},
         PARALLEL_MODE_ROWS, 1},
        {"columns",
         {{0, 0, 0}, {3, 4, 5}, {1, 1, 2}, "CCC", {{1, 1, 1}, {-1, -1, 1}}, "<<", {6, 2}},
         PARALLEL_MODE_COLS, 2},
        {"ranges",
         {{0, 0}, {10, 10}, {}, "CC", {{1, 1}, {-1, -1}}, "<<", {4, -3}}, PARALLEL_MODE_RANGES,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool finished = false;
        for (long budget = 0; budget < 200 && !finished; budget++) {
            // The ranges case needs the LP presolve: in the main presolve such short rows stay two
            // and live would not be 1.
            PassRun R(c.lp, c.mode == PARALLEL_MODE_RANGES ? 0 : 1);
            ASSERT_NE(R.pm, nullptr);
            R.env.fail_after(budget);
            const int rc = R.pass(c.mode);
            R.env.never_fail();
            ASSERT_TRUE(rc == 0 || rc == 10001) << "budget " << budget << " gave " << rc;
            finished = rc == 0;
            // A pass that failed may have stopped at any point between merges, so the row count is
            // checked just for the round that came through.
            if (finished) {
                EXPECT_EQ(c.live, live_rows(R.pm));
            }
            expect_rows_restored(R.pm, c.what);
        }
        EXPECT_TRUE(finished);
    }
}

TEST(ParallelObjectsPass, OppositeInequalitiesBecomeOneRangedRow) {
    const Lp lp{{0, 0}, {10, 10}, {}, "CC", {{1, 1}, {-1, -1}, {1, -1}}, "<<<", {4, -3, 5}};
    for (int mip = 0; mip <= 1; mip++) {
        SCOPED_TRACE(mip ? "main presolve" : "LP presolve");
        PassRun R(lp, mip);
        ASSERT_NE(R.pm, nullptr);
        EXPECT_EQ(0, R.pass(PARALLEL_MODE_RANGES));
        if (mip) {
            // Short rows over columns with types stay two rows.
            EXPECT_EQ(0, R.pm->ranges.slots);
            EXPECT_EQ(3, live_rows(R.pm));
            continue;
        }
        ASSERT_EQ(1, R.pm->ranges.slots);
        EXPECT_EQ(1, count_records(R.pm, REDREC_RANGED_ROW));
        const int32_t *rows = R.pm->ranges.rows;
        const double *other = R.pm->ranges.other;
        ASSERT_NE(rows, nullptr);
        ASSERT_NE(other, nullptr);
        // Slot 0 belongs to row 0. Row 1, -x - y <= -3, supplies the other end: x + y >= 3.
        EXPECT_EQ(0, rows[0]);
        EXPECT_DOUBLE_EQ(3.0, other[0]);
        // The ranged row is kept as an equality at its upper end 4, with the lower end 3 in
        // ranges.other. Its sense must therefore be read together with the ranges, or the row
        // looks like a plain equality.
        EXPECT_EQ('=', R.pm->row_sense[0]);
        EXPECT_EQ(4.0, R.pm->row_rhs[0]);
        EXPECT_EQ(-2, R.pm->row_len[1]);
        EXPECT_EQ(1, R.pm->counts.rows_removed);
        expect_rows_restored(R.pm, "ranges");
    }
}

// Pairs of parallel columns handed to the merge directly (a first).
TEST(ParallelColsMerge, PairsOfParallelColumns) {
    struct Case {
        const char *what;
        Lp lp;
        int mode;
        // preparallel has to be 2 before an integer and a continuous column merge; precrush 1
        // blocks merges but not fixings.
        int preparallel, precrush;
        int status;
        std::function<void(const PresolveModel *)> check;
    };
    // Rows x0 + x1 >= 1 and x0 + x1 <= 100 bind neither column's bounds.
    const std::vector<std::vector<double>> both = {{-1, -1}, {1, 1}};
    const std::string le = "<<";
    const std::vector<double> rhs = {-1, 100};
    const Case cases[] = {
        {"the cheaper column goes to its bound",
         {{-INF, 0}, {INF, 4}, {2, 1}, "CC", both, le, rhs}, PARALLEL_MODE_COLS, 1, 0, 0,
         [](const PresolveModel *pm) {
             // Shifting one unit from x0 to x1 leaves both rows unchanged and saves 2 - 1. x0 is
             // free and can give way without limit, so x1 goes to its upper bound 4.
             EXPECT_EQ(4.0, pm->col_lb[1]);
             EXPECT_EQ(4.0, pm->col_ub[1]);
             EXPECT_LT(pm->col_len[1], 0);
         }},
        {"with no bound to go to the model is unbounded",
         {{-INF, 0}, {INF, INF}, {2, 1}, "CC", both, le, rhs}, PARALLEL_MODE_COLS, 1, 0, 5,
         [](const PresolveModel *pm) {
             // The same shift has no end when x1 has no upper bound: the status is 5, both columns
             // are named, and x1 keeps its two entries.
             EXPECT_EQ(0, pm->infeas.col);
             EXPECT_EQ(1, pm->infeas.col2);
             EXPECT_EQ(2, pm->col_len[1]);
         }},
        {"proportional costs merge the columns",
         {{0, 0}, {3, 4}, {1, 1 + 5e-11}, "CC", both, le, rhs}, PARALLEL_MODE_COLS, 1, 0, 0,
         [](const PresolveModel *pm) {
             // The merged column stands for x0 + x1, so the ranges [0, 3] and [0, 4] add up to [0,
             // 7]. The costs 1 and 1 + 5e-11 still count as proportional.
             EXPECT_EQ(0.0, pm->col_lb[0]);
             EXPECT_EQ(7.0, pm->col_ub[0]);
             EXPECT_EQ(-1, pm->col_len[1]);
             EXPECT_EQ(1, count_records(pm, REDREC_PARALLEL_MERGE));
         }},
        {"no merge with PreCrush on",
         {{0, 0}, {3, 4}, {1, 1}, "CC", both, le, rhs}, PARALLEL_MODE_COLS, 1, 1, 0,
         [](const PresolveModel *pm) {
             EXPECT_EQ(2, pm->col_len[1]);
             EXPECT_EQ(0, count_records(pm, REDREC_PARALLEL_MERGE));
         }},
        {"the fixing still holds with PreCrush on",
         {{-INF, 0}, {INF, 4}, {2, 1}, "CC", both, le, rhs}, PARALLEL_MODE_COLS, 1, 1, 0,
         [](const PresolveModel *pm) { EXPECT_EQ(4.0, pm->col_lb[1]); }},
        {"integer columns with scales 1 and 3 become one",
         {{0, 0}, {2, 5}, {1, 3}, "II", {{1, 3}}, "<", {100}}, PARALLEL_MODE_INT_COLS, 1, 0, 0,
         [](const PresolveModel *pm) {
             // x0 + 3 x1 takes each integer from 0 to 2 + 3 * 5 = 17, because x0 in 0..2 fills the
             // steps of 3.
             EXPECT_EQ(0.0, pm->col_lb[0]);
             EXPECT_EQ(17.0, pm->col_ub[0]);
             EXPECT_EQ('I', pm->col_type[0]);
             EXPECT_EQ(-1, pm->col_len[1]);
         }},
        {"an integer column with too few values stays",
         {{0, 0}, {1, 5}, {1, 3}, "II", {{1, 3}}, "<", {100}}, PARALLEL_MODE_INT_COLS, 1, 0, 0,
         [](const PresolveModel *pm) {
             // With x0 in 0..1 the sum x0 + 3 x1 misses 2, 5 and so on; a single integer column
             // would allow values that the pair cannot reach.
             EXPECT_EQ(1, pm->col_len[1]);
             EXPECT_EQ(1.0, pm->col_ub[0]);
         }},
        {"integer and continuous stay apart by default",
         {{0, 0}, {5, 10}, {1, 1}, "IC", both, le, rhs}, PARALLEL_MODE_COLS, 1, 0, 0,
         [](const PresolveModel *pm) { EXPECT_EQ(2, pm->col_len[0]); }},
        {"integer and continuous merge into the continuous one",
         {{0, 0}, {5, 10}, {1, 1}, "IC", both, le, rhs}, PARALLEL_MODE_COLS, 2, 0, 0,
         [](const PresolveModel *pm) {
             // The order of the arguments does not decide: column 0 comes first but is the integer
             // one, so it goes. Its range adds 5 to the 10 of column 1.
             EXPECT_EQ(-1, pm->col_len[0]);
             EXPECT_EQ(15.0, pm->col_ub[1]);
             EXPECT_EQ('C', pm->col_type[1]);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PassRun R(c.lp, 1);
        ASSERT_NE(R.pm, nullptr);
        // Set after the constructor, which loads the defaults.
        R.env.get()->pv.KEST_PAR_PREPARALLEL = c.preparallel;
        R.pm->settings.precrush = c.precrush;
        double sa = 0.0, sb = 0.0;
        parallel_col_value_key(R.pm, 0, &sa);
        parallel_col_value_key(R.pm, 1, &sb);
        // The merge is handed the pair as parallel, so the test first makes sure that it is.
        ASSERT_EQ(0, parallel_col_compare(R.pm, 0, 1, sa, sb));
        EXPECT_EQ(c.status, parallel_cols_merge(R.pm, R.env.get(), 0, 1, sa, sb, c.mode));
        // Called without a test for an empty function, unlike in the row cases, so each case here
        // must bring a check.
        c.check(R.pm);
        expect_consistent(R.pm);
    }
}

}  // namespace
