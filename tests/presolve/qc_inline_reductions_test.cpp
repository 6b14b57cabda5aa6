// The small reductions over quadratic constraints, each run alone on a
// working model: the activity check empties what holds everywhere and
// finds what can never hold, compaction keeps order and origins; one- and
// two-column constraints become bounds, fixings, binaries or rows that
// keep exactly the feasible points (checked by enumeration over integer
// columns); binary squares, integral right-hand sides and complementarity
// equalities; and every allocating pass under failing allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/presolve_worklist.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/quadratic/qc_col_marks.h"
#include "presolve/quadratic/qc_inline_reductions.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"
#include "test_env.h"

namespace {

using presolve_test::BudgetEnv;

// The fixture stores this same value in KEST_PAR_INFBOUND, so a column bound written as INF in a
// table and the parameter agree on what counts as unbounded.
constexpr double INF = 1e30;

// One linear term, val times the column col.
struct Lin {
    int32_t col;
    double val;
};
// One quadratic term, val * x_a * x_b, with a == b for a square. The coefficient is the whole one:
// a product is listed once and there is no factor 1/2, so {0, 1, 4} means 4 x0 x1.
struct Quad {
    int32_t a, b;
    double val;
};
// One constraint, lin + quad (sense) rhs. The sense is '=' or '<', where '<' means less than or
// equal; a greater-or-equal constraint has to be written with its signs turned, as in -x^2 <= -4.
struct Qc {
    std::vector<Lin> lin;
    std::vector<Quad> quad;
    char sense;
    double rhs;
};

// A model description: column bounds and types, quadratic constraints.
struct QModel {
    // The number of columns is taken from lb alone, so ub needs at least as many entries, and so
    // does types when it is not empty.
    std::vector<double> lb, ub;
    std::string types;  // empty: no types
    std::vector<Qc> qcs;
};

// The working model in linked form, its constraints laid out with one free
// linear slot per quadratic term, origins 10, 11, ...; mip_presolve 1, the
// worklist armed and emptied.  Returns null (the test failed) on error.
PresolveModel *build(Env *env, const QModel &m) {
    const int32_t n = int32_t(m.lb.size());
    PresolveModel *pm = presolve_test::make_model(env, 0, n);
    if (pm == nullptr) return nullptr;
    // Some reductions depend on this flag. The test of coefficient tightening sets it back to 0
    // after the build to see the coefficients stay as they are.
    pm->load.mip_presolve = 1;
    for (int32_t j = 0; j < n; j++) {
        pm->col_lb[j] = m.lb[size_t(j)];
        pm->col_ub[j] = m.ub[size_t(j)];
    }
    if (!m.types.empty()) {
        // Sized by the column capacity and not by n, so that a column appended within the
        // capacity, like the binary a pass adds for two roots, has its type slot in the array.
        EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
        for (int32_t j = 0; j < n; j++) {
            pm->col_type[j] = m.types[size_t(j)];
            // Tests compare this counter after a pass turns a column into a binary or adds one, so
            // it has to start from the true number of 'B' columns.
            if (pm->col_type[j] == 'B') pm->load.num_binary++;
        }
    }
    const int32_t k = int32_t(m.qcs.size());
    // Has to come before the loop below, which writes origin, sense, rhs and the begin and end
    // arrays, with the begin arrays written up to entry k.
    EXPECT_EQ(0, presolve_reserve_qconstrs(env, pm, k));
    // Starting at 1 keeps both arrays nonempty even for a model without linear or without
    // quadratic terms.
    int64_t lin = 1, quad = 1;
    for (const Qc &c : m.qcs) {
        // A quadratic term counts once here as well, for its free linear slot. The constraint x^2
        // + 4 x b <= 6 has no linear term and still asks for two slots.
        lin += int64_t(c.lin.size() + c.quad.size());
        quad += int64_t(c.quad.size());
    }
    EXPECT_EQ(0, env_array_resize(env, pm->qc.lin_col, lin));
    EXPECT_EQ(0, env_array_resize(env, pm->qc.lin_val, lin));
    EXPECT_EQ(0, env_array_resize(env, pm->qc.quad_col1, quad));
    EXPECT_EQ(0, env_array_resize(env, pm->qc.quad_col2, quad));
    EXPECT_EQ(0, env_array_resize(env, pm->qc.quad_val, quad));
    // The capacities are kept apart from the arrays and have to match the sizes just allocated,
    // since a pass that lengthens a linear part goes by them.
    pm->qc.lin_capacity = lin;
    pm->qc.quad_capacity = quad;
    // The next free position in the linear and in the quadratic arrays. Both run on over the
    // constraints, so the segments follow one another in constraint order.
    int32_t lp = 0, qp = 0;
    for (int32_t q = 0; q < k; q++) {
        const Qc &c = m.qcs[size_t(q)];
        // An origin differs from the slot number, so a constraint that compaction moves can still
        // be told apart: origin 12 in slot 1 is the third constraint of the description.
        pm->qc.origin[q] = 10 + q;
        pm->qc.lin_begin[q] = lp;
        for (const Lin &t : c.lin) {
            pm->qc.lin_col[lp] = t.col;
            pm->qc.lin_val[lp++] = t.val;
        }
        // The linear part ends here, before the free slots. For two quadratic terms and no linear
        // ones at the start of the array, lin_begin and lin_end are both 0 and the next constraint
        // begins at 2. A pass may write a linear entry for each quadratic term there without
        // moving its neighbours.
        pm->qc.lin_end[q] = lp;
        lp += int32_t(c.quad.size());
        pm->qc.quad_begin[q] = qp;
        for (const Quad &t : c.quad) {
            pm->qc.quad_col1[qp] = t.a;
            pm->qc.quad_col2[qp] = t.b;
            pm->qc.quad_val[qp++] = t.val;
        }
        pm->qc.quad_end[q] = qp;
        pm->qc.sense[q] = c.sense;
        pm->qc.rhs[q] = c.rhs;
    }
    // One entry past the last constraint, so that lin_begin[q + 1] - lin_end[q] gives the free
    // room of the last constraint too.
    pm->qc.lin_begin[k] = lp;
    pm->qc.quad_begin[k] = qp;
    // The column marks are drawn from the stored terms, so this has to wait until the layout above
    // is complete.
    presolve_mark_qc_cols(pm, nullptr);
    presolve_worklist_set_current(pm->worklist, 1);
    // One call turns the columns queued so far into the pending list, which is how pending_cols
    // reads them. The second call, with nothing queued in between, leaves that list empty as well,
    // so a test later sees just what its pass queued.
    presolve_reset_pending(pm->worklist, pm);
    presolve_reset_pending(pm->worklist, pm);
    return pm;
}

// Frees the model when the scope ends, which also covers an ASSERT that returns early and each
// round of a loop. It is created after the null check and has to stay a plain local: a copy would
// free the same model a second time.
struct ModelDeleter {
    Env *env;
    PresolveModel *pm;
    ~ModelDeleter() { presolve_model_free(env, &pm); }
};

// Constraint q at x: left-hand side minus right-hand side.
double qc_slack(const PresolveModel *pm, int32_t q, const std::vector<double> &x) {
    // Starting from -rhs makes a negative result the room that is left and a positive one the
    // violation. For x^2 + y^2 <= 1 the point (1, 1) gives -1 + 1 + 1 = 1.
    double v = -pm->qc.rhs[q];
    // The sum stops at lin_end, so the free slots behind the linear part, which hold no valid
    // entry, are not read. For an emptied constraint both loops are empty and the result is just
    // -rhs.
    for (int32_t p = pm->qc.lin_begin[q]; p < pm->qc.lin_end[q]; p++)
        v += pm->qc.lin_val[p] * x[size_t(pm->qc.lin_col[p])];
    for (int32_t p = pm->qc.quad_begin[q]; p < pm->qc.quad_end[q]; p++)
        v += pm->qc.quad_val[p] * x[size_t(pm->qc.quad_col1[p])] * x[size_t(pm->qc.quad_col2[p])];
    return v;
}
// The tolerance of 1e-9 lies far below the 1e-6 the passes work with. The points tried here are
// integers or short binary fractions, so their activities carry next to no rounding error, and a
// wrong verdict shows up instead of hiding in the tolerance.
bool qc_holds(const PresolveModel *pm, int32_t q, const std::vector<double> &x) {
    const double s = qc_slack(pm, q, x);
    return pm->qc.sense[q] == '=' ? std::fabs(s) <= 1e-9 : s <= 1e-9;
}

// Row r of the linked form at x: its entries (column -> value) and whether
// it holds.
bool row_holds(const PresolveModel *pm, int32_t r, const std::vector<double> &x) {
    // A negative length marks a row that is no longer part of the model, so it restricts nothing.
    if (pm->row_len[r] < 0) return true;
    double v = -pm->row_rhs[r];
    // A node with a negative column can still be linked in the row; it is passed over here and in
    // row_entries.
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) v += e->value * x[size_t(e->column)];
    return pm->row_sense[r] == '=' ? std::fabs(v) <= 1e-9 : v <= 1e-9;
}

// The order of the linked nodes depends on how they were inserted. Sorting by column gives a list
// that can be compared with a fixed one, and it lets a test take entry 0 as the lowest column.
std::vector<std::pair<int32_t, double>> row_entries(const PresolveModel *pm, int32_t r) {
    std::vector<std::pair<int32_t, double>> out;
    for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
        if (e->column >= 0) out.push_back({e->column, e->value});
    std::sort(out.begin(), out.end());
    return out;
}

// The columns queued since the last reset. The reset has to come first, because queued columns
// move to the readable list with it; the call therefore uses the queue up and belongs once after
// the pass under test.
std::set<int32_t> pending_cols(PresolveModel *pm) {
    int32_t count = 0;
    int32_t *list = nullptr;
    presolve_reset_pending(pm->worklist, pm);
    presolve_pending_cols(pm->worklist, &count, &list);
    // Copied into a set, so neither the order in which a pass queued the columns nor a repeat
    // matters to the comparison, and the worklist keeps its own array.
    return std::set<int32_t>(list, list + count);
}

// Googletest makes a new fixture object for every test, so a parameter that one test changes is
// back at the value below in the next. Within a test the value stays changed from one case to the
// following one.
class QcInlineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cases around a tight right-hand side are built on this value: a violation of 1e-7 is
        // within it and counts as holding, one of 1e-3 does not.
        env.get()->pv.FeasibilityTol = 1e-6;
        env.get()->pv.IntFeasTol = 1e-5;
        env.get()->pv.KEST_PAR_INFBOUND = INF;
        // The value -1 selects the automatic limit on the bounds of complementary columns; a test
        // puts 1e4 here to let a column with upper bound 5000 through.
        env.get()->pv.PreSOS1BigM = -1;
        // At -1 the pass over binary disjunctions runs, at 0 it does nothing.
        env.get()->pv.KEST_PAR_PROBEQUAD = -1;
        env.get()->pv.OptimalityTarget = -1;
    }
    // The environment whose allocations can be made to fail after a given number. Outside the last
    // test that limit is not used.
    BudgetEnv env;
};

// ---------------------------------------------------------------------------
// Activity check, conversion to rows, compaction.

TEST_F(QcInlineTest, ActivityCheckDecidesWhatTheBoundsSettle) {
    // Each case holds one constraint, so left is 1 when it stays and 0 when it was emptied and
    // compacted away.
    struct Case {
        const char *what;
        QModel m;
        // A return of 3 means infeasible. The value of left is not looked at then and is just a
        // filler in those cases.
        int rc;
        int32_t left;  // constraints left after the check (when rc 0)
    };
    // The verdict comes from the least and greatest activity over the box. A sum of squares is at
    // least 0 even for free columns, so <= -1 fails; on [-1, 1]^2 it is at most 2, so <= 10 holds.
    // For -x + y^2 with x in [1, 2] the least value is -2, above -3. With x in [2, 2 + 1e-8] the
    // square stays within about 4e-8 of 4, which settles the equality from both sides.
    const Case cases[] = {
        {"x^2 + y^2 <= -1 can never hold",
         {{-INF, -INF}, {INF, INF}, "", {{{}, {{0, 0, 1}, {1, 1, 1}}, '<', -1}}}, 3, 0},
        {"x^2 + y^2 <= 10 on [-1, 1]^2 always holds",
         {{-1, -1}, {1, 1}, "", {{{}, {{0, 0, 1}, {1, 1, 1}}, '<', 10}}}, 0, 0},
        {"x y = 0 with y unbounded above settles nothing",
         {{0, 0}, {1, INF}, "", {{{}, {{0, 1, 1}}, '=', 0}}}, 0, 1},
        {"x^2 = 4 on [0, 1] cannot reach 4",
         {{0}, {1}, "", {{{}, {{0, 0, 1}}, '=', 4}}}, 3, 0},
        {"an equality pinned within 1e-6 on both sides is emptied",
         {{2}, {2 + 1e-8}, "", {{{}, {{0, 0, 1}}, '=', 4}}}, 0, 0},
        {"a greatest activity just 1e-7 past the right-hand side counts as holding",
         {{0, 0}, {1, 1}, "", {{{{1, 2.0}}, {{0, 0, 1}}, '<', 3 - 1e-7}}}, 0, 0},
        {"a greatest activity 1e-3 past the right-hand side stays",
         {{0, 0}, {1, 1}, "", {{{{1, 2.0}}, {{0, 0, 1}}, '<', 3 - 1e-3}}}, 0, 1},
        {"a negative linear coefficient takes the lower bound for the least activity",
         {{1, 0}, {2, 1}, "", {{{{0, -1.0}}, {{1, 1, 1}}, '<', -3}}}, 3, 0},
    };
    for (const Case &c : cases) {
        PresolveModel *pm = build(env.get(), c.m);
        ASSERT_NE(nullptr, pm) << c.what;
        ModelDeleter guard{env.get(), pm};
        EXPECT_EQ(c.rc, presolve_qc_activity_check(env.get(), pm, 1, nullptr)) << c.what;
        // After an infeasible verdict the model is given up, so the state of its constraint list
        // is not checked.
        if (c.rc == 0) {
            EXPECT_EQ(c.left, pm->qc.count) << c.what;
        }
    }
}

TEST_F(QcInlineTest, CompactionKeepsOrderOriginsAndRenewsMarks) {
    // q0: x0 x1 <= 5 (x0, x1 in [0, 1]: always), q1: x2^2 + x3 <= 1,
    // q2: x1 x4 <= 0.5 (stays), q3: x2 <= 100 (always).
    QModel m{{0, 0, -2, -2, 0},
             {1, 1, 2, 2, 1},
             "",
             {{{}, {{0, 1, 1}}, '<', 5},
              {{{3, 1.0}}, {{2, 2, 1}}, '<', 1},
              {{}, {{1, 4, 1}}, '<', 0.5},
              {{{2, 1.0}}, {}, '<', 100}}};
    PresolveModel *pm = build(env.get(), m);
    ASSERT_NE(nullptr, pm);
    ModelDeleter guard{env.get(), pm};
    // A mark that has nothing to do with quadratic constraints, set by hand before the check, to
    // show that renewing the marks clears just the quadratic ones.
    pm->col_flags[0] |= COLFLAG_SOS1;
    // The greatest activities are 1 for q0 against 5 and 2 for q3 against 100, so both go. q1 can
    // reach 4 + 2 = 6 against 1 and q2 can reach 1 against 0.5, so both stay.
    ASSERT_EQ(0, presolve_qc_activity_check(env.get(), pm, 1, nullptr));
    ASSERT_EQ(2, pm->qc.count);
    // q1 and q2 moved down one position or kept their order around the gap: origin 11 comes before
    // origin 12, as in the description.
    EXPECT_EQ(11, pm->qc.origin[0]);
    EXPECT_EQ(12, pm->qc.origin[1]);
    EXPECT_EQ(1.0, pm->qc.rhs[0]);
    EXPECT_EQ(0.5, pm->qc.rhs[1]);
    EXPECT_EQ(2, pm->counts.qconstrs_removed);
    // The terms moved with their constraints.
    EXPECT_TRUE(qc_holds(pm, 0, {0, 0, 0, 1, 0}));
    // Slot 0 now has to be x2^2 + x3 <= 1, which gives 2 at this point. The next line does the
    // same for slot 1, where x1 x4 = 1 is above 0.5. Had the sides moved without their terms,
    // these verdicts would differ.
    EXPECT_FALSE(qc_holds(pm, 0, {0, 0, 1, 1, 0}));
    EXPECT_FALSE(qc_holds(pm, 1, {0, 1, 0, 0, 1}));
    // x0 lost its only mark and is queued; x2 keeps only its square.
    EXPECT_EQ(COLFLAG_SOS1, pm->col_flags[0]);
    // x1 was in q0 and in q2, and the mark stays because q2 does. x2 lost its linear mark, which
    // came from q3 alone, and kept the one of its square in q1.
    EXPECT_EQ(COLFLAG_QC_QUAD, pm->col_flags[1]);
    EXPECT_EQ(COLFLAG_QC_QUAD, pm->col_flags[2]);
    EXPECT_EQ(COLFLAG_QC_LIN, pm->col_flags[3]);
    // x1 and x2 also left a constraint, but both still occur in another one, so x0 is the one
    // column to look at again.
    EXPECT_EQ(std::set<int32_t>{0}, pending_cols(pm));

    // The compaction on its own skips a list without emptied slots and
    // removes emptied ones.
    presolve_qc_compact(pm, nullptr);
    EXPECT_EQ(2, pm->qc.count);
    // An emptied slot is one with both ranges empty. Setting the ends to the begins is all a pass
    // does to the ranges; the slot keeps its place until the next compaction.
    pm->qc.quad_end[0] = pm->qc.quad_begin[0];
    pm->qc.lin_end[0] = pm->qc.lin_begin[0];
    presolve_qc_compact(pm, nullptr);
    ASSERT_EQ(1, pm->qc.count);
    EXPECT_EQ(12, pm->qc.origin[0]);

    // A slot another pass emptied (and counted) goes with the next check,
    // without being counted again.
    pm->qc.quad_end[0] = pm->qc.quad_begin[0];
    // The constraint in slot 0 is x1 x4 <= 0.5 by now, without linear terms, so emptying its
    // quadratic range above is enough. The count is saved first because whoever empties a slot has
    // to count it, and the check that merely clears it away must not.
    const int32_t removed = pm->counts.qconstrs_removed;
    ASSERT_EQ(0, presolve_qc_activity_check(env.get(), pm, 0, nullptr));
    EXPECT_EQ(0, pm->qc.count);
    EXPECT_EQ(removed, pm->counts.qconstrs_removed);
}

TEST_F(QcInlineTest, LinearConstraintsBecomeRows) {
    // q0: 2x + y <= 3 (no quadratic terms left), q1: x^2 <= 4 stays, q2: x - y = 1.
    QModel m{{0, 0}, {5, 5}, "", {{{{0, 2.0}, {1, 1.0}}, {}, '<', 3}, {{}, {{0, 0, 1}}, '<', 4},
                                  {{{0, 1.0}, {1, -1.0}}, {}, '=', 1}}};
    PresolveModel *pm = build(env.get(), m);
    ASSERT_NE(nullptr, pm);
    ModelDeleter guard{env.get(), pm};
    // The model starts without rows, so q0 and q2 become rows 0 and 1 in the order of the
    // constraints. q1 has a quadratic term and is passed over.
    ASSERT_EQ(0, presolve_qc_to_rows(env.get(), pm));
    ASSERT_EQ(2, pm->num_rows);
    EXPECT_EQ('<', pm->row_sense[0]);
    EXPECT_EQ(3.0, pm->row_rhs[0]);
    EXPECT_EQ((std::vector<std::pair<int32_t, double>>{{0, 2.0}, {1, 1.0}}), row_entries(pm, 0));
    EXPECT_EQ('=', pm->row_sense[1]);
    EXPECT_EQ(1.0, pm->row_rhs[1]);
    EXPECT_EQ((std::vector<std::pair<int32_t, double>>{{0, 1.0}, {1, -1.0}}), row_entries(pm, 1));
    // The activity of the new rows is there: 2x + y reaches 15 - 3 = 12.
    EXPECT_EQ(0, pm->row_max_inf[0]);
    // The gap is the greatest activity minus the right-hand side. It has to be right as soon as
    // the row exists, since later row reductions read it without computing it anew.
    EXPECT_NEAR(12.0, pm->row_max_gap[0], 1e-12);
    // Column 0 is in both new rows, so the column side of the linked form must have grown with the
    // row side.
    EXPECT_EQ(2, pm->col_len[0]);
    presolve_test::expect_linked_form_consistent(pm);
    // Both columns gained row entries and are queued for the row reductions.
    EXPECT_EQ((std::set<int32_t>{0, 1}), pending_cols(pm));
    // The conversion leaves the emptied slots where they are. The compaction removes slots 0 and
    // 2, and the square constraint with origin 11 moves from slot 1 to slot 0.
    presolve_qc_compact(pm, nullptr);
    ASSERT_EQ(1, pm->qc.count);
    EXPECT_EQ(11, pm->qc.origin[0]);
}

// ---------------------------------------------------------------------------
// One and two columns.

// Runs one pass over a single-constraint model of one integer column and
// compares the feasible integer points of [lb, ub] before and after: the
// points left by the new bounds, the constraint if it is left, and the rows
// the pass added (with the added binary columns at either value).
void expect_same_integer_points(Env *env, const Qc &c, double lb, double ub, bool univariate,
                                const std::string &what) {
    // The column is integer, so a pass may round the bounds it derives, and the comparison over
    // integer points stays exact. The box itself has to have integral ends because the loops below
    // cast them to long.
    QModel m{{lb}, {ub}, "I", {c}};
    PresolveModel *pm = build(env, m);
    ASSERT_NE(nullptr, pm) << what;
    ModelDeleter guard{env, pm};
    // Collected before the pass runs, since the pass changes the constraint in place.
    std::set<long> before;
    for (long x = long(lb); x <= long(ub); x++)
        if (qc_holds(pm, 0, {double(x)})) before.insert(x);
    const int rc = univariate ? presolve_qc_univariate(env, pm, nullptr)
                              : presolve_qc_single_square(env, pm, nullptr);
    // Infeasible is a right answer just when no integer point of the box satisfied the constraint;
    // there is nothing left to compare after it.
    if (rc == 3) {
        EXPECT_TRUE(before.empty()) << what << ": infeasible with points left";
        return;
    }
    ASSERT_EQ(0, rc) << what;
    std::set<long> after;
    // The columns the pass appended. The point built below has room for one, which is enough
    // because a quadratic in one column has at most two roots and one binary tells them apart.
    const int32_t extra = pm->num_cols - 1;
    for (long x = long(lb); x <= long(ub); x++) {
        // A point outside the new bounds is lost, whatever the constraint and the rows say about
        // it.
        if (x < pm->col_lb[0] - 1e-9 || x > pm->col_ub[0] + 1e-9) continue;
        // A point survives if one of the two values of the added binary satisfies the rows. After
        // x^2 - 3x + 2 = 0 became x = 1 + z, the point 1 needs z = 0 and the point 2 needs z = 1.
        for (int32_t z = 0; z < (extra > 0 ? 2 : 1); z++) {
            std::vector<double> pt{double(x)};
            if (extra > 0) pt.push_back(double(z));
            // An emptied constraint is evaluated as well: with no terms it compares 0 with the
            // side it was left with, so that side must not cut anything off.
            bool ok = qc_holds(pm, 0, pt);
            for (int32_t r = 0; r < pm->num_rows; r++) ok = ok && row_holds(pm, r, pt);
            if (ok) after.insert(x);
        }
    }
    // Equal sets mean that no feasible point was lost and no infeasible one was let in.
    EXPECT_EQ(before, after) << what;
}

TEST_F(QcInlineTest, SingleSquaresKeepExactlyTheIntegerPoints) {
    // The sense is kept as a character code in the array of doubles, which is why it is cast back
    // to char below. The second number is the side for x^2 alone, before the coefficient is
    // multiplied in.
    const double sense_rhs[][2] = {{'<', 2}, {'<', 9}, {'<', 0}, {'<', -1}, {'=', 4}, {'=', 0},
                                   {'=', 2}, {'=', -3}};
    // A negative coefficient turns an inequality around when it is divided out: -3x^2 <= -27 means
    // x^2 >= 9, which on [-5, 5] leaves -5, -4, -3, 3, 4 and 5 and thus no single interval.
    const double coefs[] = {1.0, 2.0, -1.0, -3.0};
    // Boxes on both sides of zero, on either side alone, away from zero and with zero as the upper
    // end, because the sign of x decides which root counts.
    const double boxes[][2] = {{-5, 5}, {0, 5}, {-5, -1}, {2, 6}, {-1, 0}};
    // 8 sides, 4 coefficients and 5 boxes give 160 small models.
    for (const auto &sr : sense_rhs)
        for (double v : coefs)
            for (const auto &box : boxes) {
                const std::string what = std::string(1, char(sr[0])) + " " + std::to_string(sr[1]) +
                                         " v " + std::to_string(v) + " box [" +
                                         std::to_string(box[0]) + "," + std::to_string(box[1]) + "]";
                // Multiplying the side by v keeps the roots the same for every coefficient: for
                // '=' 4 the solutions stay -2 and 2 whether v is 1 or -3.
                expect_same_integer_points(env.get(), {{}, {{0, 0, v}}, char(sr[0]), sr[1] * v},
                                           box[0], box[1], false, what);
            }
}

TEST_F(QcInlineTest, UnivariateConstraintsKeepExactlyTheIntegerPoints) {
    // F x^2 + h x (sense) G over integer x.
    const double fhg[][3] = {{1, -3, -2}, {1, -1, 0}, {-1, 3, 2}, {1, 0, 4}, {1, -4, -4},
                             {-1, 4, 4},  {2, 2, 12}, {1, 0, -1}, {-1, 0, 1}, {1, 1, 6}};
    // The box decides which side of a parabola counts. For {1, 1, 6} the roots are -3 and 2: [-5,
    // 5] contains both, while [0, 3] and [2, 6] contain just the 2.
    const double boxes[][2] = {{-5, 5}, {0, 3}, {2, 6}};
    for (const auto &c : fhg)
        for (char sense : {'<', '='})
            for (const auto &box : boxes) {
                const std::string what = std::to_string(c[0]) + "x^2 + " + std::to_string(c[1]) +
                                         "x " + sense + " " + std::to_string(c[2]) + " box [" +
                                         std::to_string(box[0]) + "," + std::to_string(box[1]) + "]";
                Qc qc{{{0, c[1]}}, {{0, 0, c[0]}}, sense, c[2]};
                // A coefficient of zero is left out, so that the constraint has no linear part at
                // all, as it would in a model, instead of a stored zero.
                if (c[1] == 0.0) qc.lin.clear();
                expect_same_integer_points(env.get(), qc, box[0], box[1], true, what);
            }
}

TEST_F(QcInlineTest, OneColumnCasesGiveTheirForms) {
    // The new bounds are compared when rc is 0; in the infeasible cases they and emptied are
    // fillers.
    struct Case {
        const char *what;
        Qc c;
        double lb, ub;
        char type;
        bool univariate;
        int rc;
        double new_lb, new_ub;
        bool emptied;
    };
    // Where the feasible set within the box is one interval, it moves into the bounds and the
    // constraint goes. x^2 <= 2 gives 1.41, rounded inward to 1 for an integer column. x^2 - 2x <=
    // 3 is (x - 3)(x + 1) <= 0, so [-1, 3]. -x^2 + 2x <= -3 leaves x <= -1 or x >= 3, and x >= 0
    // rules out the first part. With two roots inside the box there is no such interval, so the
    // single-square pass keeps the constraint.
    const Case cases[] = {
        {"2x^2 = 8 on [0, 5] fixes x at 2", {{}, {{0, 0, 2}}, '=', 8}, 0, 5, 'C', false, 0, 2, 2,
         true},
        {"2x^2 = 8 on [-5, 5] keeps both roots", {{}, {{0, 0, 2}}, '=', 8}, -5, 5, 'C', false, 0,
         -5, 5, false},
        {"x^2 <= 2 for an integer x in [-5, 5]", {{}, {{0, 0, 1}}, '<', 2}, -5, 5, 'I', false, 0,
         -1, 1, true},
        {"-x^2 <= -4 on [0, 10] raises lb to 2", {{}, {{0, 0, -1}}, '<', -4}, 0, 10, 'C', false, 0,
         2, 10, true},
        {"x^2 <= -1 cannot hold", {{}, {{0, 0, 1}}, '<', -1}, -5, 5, 'C', false, 3, 0, 0, false},
        {"x^2 + 1 <= 0 cannot hold", {{}, {{0, 0, 1}}, '<', -1}, -5, 5, 'C', true, 3, 0, 0, false},
        {"-x^2 - 1 <= 0 always holds", {{}, {{0, 0, -1}}, '<', 1}, -5, 5, 'C', true, 0, -5, 5,
         true},
        {"x^2 - 2x <= 3 on [-5, 5] gives [-1, 3]", {{{0, -2}}, {{0, 0, 1}}, '<', 3}, -5, 5, 'C',
         true, 0, -1, 3, true},
        {"-x^2 + 2x <= -3 with x >= 0 gives x >= 3", {{{0, 2}}, {{0, 0, -1}}, '<', -3}, 0, 10, 'C',
         true, 0, 3, 10, true},
        {"a double root fixes an equality", {{{0, -4}}, {{0, 0, 1}}, '=', -4}, -5, 5, 'C', true, 0,
         2, 2, true},
    };
    for (const Case &c : cases) {
        QModel m{{c.lb}, {c.ub}, std::string(1, c.type), {c.c}};
        PresolveModel *pm = build(env.get(), m);
        ASSERT_NE(nullptr, pm) << c.what;
        ModelDeleter guard{env.get(), pm};
        const int rc = c.univariate ? presolve_qc_univariate(env.get(), pm, nullptr)
                                    : presolve_qc_single_square(env.get(), pm, nullptr);
        ASSERT_EQ(c.rc, rc) << c.what;
        // After an infeasible verdict the column and the constraint may be in a half-changed
        // state, so nothing more is asked of them.
        if (rc != 0) continue;
        EXPECT_NEAR(c.new_lb, pm->col_lb[0], 1e-9) << c.what;
        EXPECT_NEAR(c.new_ub, pm->col_ub[0], 1e-9) << c.what;
        EXPECT_EQ(c.emptied, pm->qc.quad_end[0] == pm->qc.quad_begin[0]) << c.what;
        // Emptying and counting belong together: the constraint is counted by the pass that
        // empties it, although the slot itself is still there.
        EXPECT_EQ(c.emptied ? 1 : 0, pm->counts.qconstrs_removed) << c.what;
        // A single square that settles the column queues it.
        if (c.emptied && !c.univariate) {
            EXPECT_EQ(std::set<int32_t>{0}, pending_cols(pm)) << c.what;
        }
    }
}

TEST_F(QcInlineTest, SquareEqualToTheColumnMakesItBinary) {
    // x^2 - x = 0 with x in [-3, 0.5]: binary, and only 0 is left.
    PresolveModel *pm = build(env.get(), {{-3}, {0.5}, "C", {{{{0, -1}}, {{0, 0, 1}}, '=', 0}}});
    ASSERT_NE(nullptr, pm);
    ModelDeleter guard{env.get(), pm};
    ASSERT_EQ(0, presolve_qc_univariate(env.get(), pm, nullptr));
    // x^2 = x has the solutions 0 and 1, so the continuous column can change its type.
    EXPECT_EQ('B', pm->col_type[0]);
    EXPECT_EQ(0.0, pm->col_lb[0]);
    // The old bounds still apply: of 0 and 1 just 0 lies in [-3, 0.5], so the upper bound ends at
    // 0 and not at 1.
    EXPECT_EQ(0.0, pm->col_ub[0]);
    EXPECT_EQ(1, pm->load.num_binary);
    EXPECT_EQ(0, pm->qc.quad_end[0] - pm->qc.quad_begin[0]);
    // With the global target off, equalities are not taken.
    PresolveModel *local = build(env.get(), {{-3}, {3}, "C", {{{{0, -1}}, {{0, 0, 1}}, '=', 0}}});
    ASSERT_NE(nullptr, local);
    ModelDeleter guard2{env.get(), local};
    // Set after the build and before the pass. Here the box [-3, 3] contains both 0 and 1, so
    // nothing but this setting keeps the column continuous.
    local->settings.global_target = 0;
    ASSERT_EQ(0, presolve_qc_univariate(env.get(), local, nullptr));
    EXPECT_EQ('C', local->col_type[0]);
    EXPECT_EQ(1, local->qc.quad_end[0] - local->qc.quad_begin[0]);
}

TEST_F(QcInlineTest, TwoRootsAddABinaryAndARow) {
    // x^2 - 3x + 2 = 0: x = 1 + z with z binary.
    PresolveModel *pm =
        build(env.get(), {{-10}, {10}, "C", {{{{0, -3}}, {{0, 0, 1}}, '=', -2}}});
    ASSERT_NE(nullptr, pm);
    ModelDeleter guard{env.get(), pm};
    // The roots are (3 - 1) / 2 = 1 and (3 + 1) / 2 = 2. The column is written as the smaller root
    // plus z times the distance of the roots.
    ASSERT_EQ(0, presolve_qc_univariate(env.get(), pm, nullptr));
    // The binary is appended behind the existing column, so it has index 1 and the index of x does
    // not change.
    ASSERT_EQ(2, pm->num_cols);
    EXPECT_EQ('B', pm->col_type[1]);
    EXPECT_EQ(0.0, pm->col_lb[1]);
    EXPECT_EQ(1.0, pm->col_ub[1]);
    EXPECT_EQ(1, pm->load.num_binary);
    ASSERT_EQ(1, pm->num_rows);
    EXPECT_EQ('=', pm->row_sense[0]);
    // The row is x - (2 - 1) z = 1: the side is the smaller root and the coefficient of z is minus
    // the distance.
    EXPECT_NEAR(1.0, pm->row_rhs[0], 1e-12);
    const auto e = row_entries(pm, 0);
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(1.0, e[0].second);
    EXPECT_NEAR(-1.0, e[1].second, 1e-12);
    EXPECT_TRUE(pm->qc.quad_end[0] == pm->qc.quad_begin[0]);
    presolve_test::expect_linked_form_consistent(pm);
}

// A difference of two squares with right-hand side 0 compares two absolute values. It becomes
// linear when the signs of the columns are known from their bounds.
TEST_F(QcInlineTest, TwoSquaresBecomeRows) {
    // The flag emptied tells whether rows take the place of the constraint or whether it has to
    // stay untouched.
    struct Case {
        const char *what;
        QModel m;
        bool emptied;
    };
    // 3x^2 = 12y^2 with both columns nonnegative is x = 2y. x^2 <= 4y^2 with y >= 0 is |x| <= 2y,
    // the two rows x - 2y <= 0 and -x - 2y <= 0, whatever the sign of x. For 4x^2 = y^2 with x <=
    // 0 it is y = -2x. With y of either sign, |x| <= |y| is not a convex set, and with the side 1
    // the root no longer splits.
    const Case cases[] = {
        {"3x^2 - 12y^2 = 0 with x, y >= 0", {{0, 0}, {10, 10}, "", {{{}, {{0, 0, 3}, {1, 1, -12}}, '=', 0}}}, true},
        {"x^2 - 4y^2 <= 0 with y >= 0 and x in [-3, 3]",
         {{-3, 0}, {3, 10}, "", {{{}, {{0, 0, 1}, {1, 1, -4}}, '<', 0}}}, true},
        {"-4x^2 + y^2 = 0 with x <= 0 and y >= 0",
         {{-10, 0}, {0, 10}, "", {{{}, {{0, 0, -4}, {1, 1, 1}}, '=', 0}}}, true},
        {"x^2 - y^2 <= 0 with y free of sign is left",
         {{-3, -3}, {3, 3}, "", {{{}, {{0, 0, 1}, {1, 1, -1}}, '<', 0}}}, false},
        {"a nonzero right-hand side is left",
         {{0, 0}, {3, 3}, "", {{{}, {{0, 0, 1}, {1, 1, -1}}, '=', 1}}}, false},
    };
    for (const Case &c : cases) {
        PresolveModel *pm = build(env.get(), c.m);
        ASSERT_NE(nullptr, pm) << c.what;
        ModelDeleter guard{env.get(), pm};
        // The verdict of the constraint on a grid of the box.
        std::vector<std::vector<double>> pts;
        // Steps of 0.5 are exact in binary, so points such as (1, 0.5) lie exactly on x = 2y and
        // the equalities are met on the grid and not just missed.
        for (double x = c.m.lb[0]; x <= c.m.ub[0]; x += 0.5)
            for (double y = c.m.lb[1]; y <= c.m.ub[1]; y += 0.5) pts.push_back({x, y});
        std::vector<bool> before;
        // The verdicts are kept before the pass, because the constraint is gone or changed
        // afterwards.
        for (const auto &p : pts) before.push_back(qc_holds(pm, 0, p));
        ASSERT_EQ(0, presolve_qc_two_squares(env.get(), pm, nullptr)) << c.what;
        const bool emptied = pm->qc.quad_end[0] == pm->qc.quad_begin[0];
        EXPECT_EQ(c.emptied, emptied) << c.what;
        // A constraint that is left must not have brought rows with it either.
        if (!c.emptied) {
            EXPECT_EQ(0, pm->num_rows) << c.what;
        }
        for (size_t k = 0; k < pts.size(); k++) {
            // What remains of the constraint and the rows together have to give the old verdict at
            // every grid point, inside and outside the feasible set.
            bool now = qc_holds(pm, 0, pts[k]);
            for (int32_t r = 0; r < pm->num_rows; r++) now = now && row_holds(pm, r, pts[k]);
            EXPECT_EQ(before[k], now) << c.what << " at (" << pts[k][0] << ", " << pts[k][1] << ")";
        }
        presolve_test::expect_linked_form_consistent(pm);
    }
}

// ---------------------------------------------------------------------------
// Integer and binary structure.

TEST_F(QcInlineTest, BinarySquaresMoveToTheLinearPart) {
    // 3x^2 + x y - 2z^2 + z <= 5, x and z binary, y continuous.
    QModel m{{0, 0, 0}, {1, 4, 1}, "BCB", {{{{2, 1.0}}, {{0, 0, 3}, {0, 1, 1}, {2, 2, -2}}, '<', 5}}};
    PresolveModel *pm = build(env.get(), m);
    ASSERT_NE(nullptr, pm);
    ModelDeleter guard{env.get(), pm};
    // A binary equals its own square, so a square may move to the linear part without changing the
    // value at 0 and 1. This does not hold for the continuous y, which is why the column type
    // matters.
    ASSERT_EQ(0, presolve_qc_binary_squares(env.get(), pm, nullptr));
    // 3x^2 stays (x is in the product and 3 > 0); -2z^2 merges with z into -z.
    ASSERT_EQ(2, pm->qc.quad_end[0] - pm->qc.quad_begin[0]);
    EXPECT_EQ(0, pm->qc.quad_col1[0]);
    EXPECT_EQ(0, pm->qc.quad_col2[0]);
    EXPECT_EQ(1, pm->qc.quad_col2[1]);
    // The square of z is added to the entry z already has, -2 + 1 = -1. A second entry for the
    // same column would leave this range with length 2.
    ASSERT_EQ(1, pm->qc.lin_end[0] - pm->qc.lin_begin[0]);
    EXPECT_EQ(2, pm->qc.lin_col[pm->qc.lin_begin[0]]);
    EXPECT_EQ(-1.0, pm->qc.lin_val[pm->qc.lin_begin[0]]);
    // A lone positive square of a binary moves as well.
    PresolveModel *lone = build(env.get(), {{0, 0}, {1, 1}, "BB", {{{}, {{0, 0, 2}, {1, 1, 1}}, '<', 2}}});
    ASSERT_NE(nullptr, lone);
    ModelDeleter guard2{env.get(), lone};
    // Neither column is in a product here, so both squares move. The linear part grows from 0 to 2
    // entries and fits the two free slots the layout keeps for the two quadratic terms.
    ASSERT_EQ(0, presolve_qc_binary_squares(env.get(), lone, nullptr));
    EXPECT_EQ(0, lone->qc.quad_end[0] - lone->qc.quad_begin[0]);
    EXPECT_EQ(2, lone->qc.lin_end[0] - lone->qc.lin_begin[0]);
    // Just a = b = 1 gives 3 and violates the side 2; the constraint has to say the same in its
    // linear form.
    for (double a : {0.0, 1.0})
        for (double b : {0.0, 1.0}) EXPECT_EQ(2 * a + b <= 2, qc_holds(lone, 0, {a, b}));
}

// When the columns are integer and the coefficients are multiples of a common divisor, the
// left-hand side is one too, and the side can drop to the next multiple below without losing an
// integer point.
TEST_F(QcInlineTest, IntegralRightHandSidesAreRoundedDown) {
    struct Case {
        const char *what;
        QModel m;
        double rhs;
    };
    // 2x^2 + 4xy is even, so 7 becomes 6. In -3xy + 6y^2 the divisor 3 is found in spite of the
    // sign, and 7 becomes 6. With 6x^2 + 3y the linear 3 lowers the divisor from 6 to 3, so 8
    // becomes 6. An equality with an odd side has no integer solution, but rounding its side would
    // give it some, so it is left alone.
    const Case cases[] = {
        {"2x^2 + 4xy <= 7 over integers", {{-3, -3}, {3, 3}, "II", {{{}, {{0, 0, 2}, {0, 1, 4}}, '<', 7}}}, 6},
        {"a negative first coefficient", {{-3, -3}, {3, 3}, "II", {{{}, {{0, 1, -3}, {1, 1, 6}}, '<', 7}}}, 6},
        {"linear terms join the divisor", {{-3, -3}, {3, 3}, "II", {{{{1, 3.0}}, {{0, 0, 6}}, '<', 8}}}, 6},
        {"a continuous column keeps the side", {{-3, -3}, {3, 3}, "IC", {{{}, {{0, 0, 2}, {0, 1, 4}}, '<', 7}}}, 7},
        {"an equality keeps its side", {{-3, -3}, {3, 3}, "II", {{{}, {{0, 0, 2}, {0, 1, 4}}, '=', 7}}}, 7},
        {"a side on a multiple stays", {{-3, -3}, {3, 3}, "II", {{{}, {{0, 0, 2}, {0, 1, 4}}, '<', 6}}}, 6},
    };
    for (const Case &c : cases) {
        PresolveModel *pm = build(env.get(), c.m);
        ASSERT_NE(nullptr, pm) << c.what;
        ModelDeleter guard{env.get(), pm};
        presolve_qc_round_rhs(pm, nullptr);
        EXPECT_NEAR(c.rhs, pm->qc.rhs[0], 1e-12) << c.what;
        // A side that did not move must not be counted as a change.
        EXPECT_EQ(c.rhs != c.m.qcs[0].rhs ? 1 : 0, pm->counts.coef_changes) << c.what;
    }
}

// If a sum of products that cannot have opposite signs is zero, each product is zero. In each pair
// at most one column may then be nonzero, which is a set of type 1 with two members.
TEST_F(QcInlineTest, ComplementarityEqualitiesBecomeSos1Sets) {
    struct Case {
        const char *what;
        QModel m;
        // The value for PreSOS1BigM in this case, with -1 for the automatic limit.
        double big_m;
        std::vector<int32_t> members;  // pairs; empty: the constraint stays
    };
    // In x y - z w = 0 the products may cancel, as for x = y = z = w = 1, so no pair follows from
    // it. For a single product the signs of the columns do not matter, and x in [-5, 5] is
    // accepted. A square or a linear term leaves something that a pair cannot express.
    const Case cases[] = {
        {"x y + z w = 0 on [0, 10]",
         {{0, 0, 0, 0}, {10, 10, 10, 10}, "", {{{}, {{0, 1, 1}, {2, 3, 1}}, '=', 0}}}, -1, {0, 1, 2, 3}},
        {"-x y - z w = 0: all terms one sign",
         {{0, 0, 0, 0}, {10, 10, 10, 10}, "", {{{}, {{0, 1, -1}, {2, 3, -2}}, '=', 0}}}, -1, {0, 1, 2, 3}},
        {"x y - z w = 0 has terms of both signs",
         {{0, 0, 0, 0}, {10, 10, 10, 10}, "", {{{}, {{0, 1, 1}, {2, 3, -1}}, '=', 0}}}, -1, {}},
        {"x y = 0 with x up to 5000 passes the automatic limit",
         {{0, 0}, {5000, 1}, "", {{{}, {{0, 1, 1}}, '=', 0}}}, -1, {}},
        {"x y = 0 with x up to 5000 under a limit of 1e4",
         {{0, 0}, {5000, 1}, "", {{{}, {{0, 1, 1}}, '=', 0}}}, 1e4, {0, 1}},
        {"x y = 0 with a free x inside the limit", {{-5, 0}, {5, 1}, "", {{{}, {{0, 1, 1}}, '=', 0}}}, -1, {0, 1}},
        {"x y <= 0 is no complementarity", {{0, 0}, {1, 1}, "", {{{}, {{0, 1, 1}}, '<', 0}}}, -1, {}},
        {"a linear term keeps it", {{0, 0}, {1, 1}, "", {{{{0, 1.0}}, {{0, 1, 1}}, '=', 0}}}, -1, {}},
        {"a square is no pair", {{0, 0}, {1, 1}, "", {{{}, {{0, 0, 1}, {0, 1, 1}}, '=', 0}}}, -1, {}},
    };
    for (const Case &c : cases) {
        // Set in each round, so that no case runs with the limit of the one before.
        env.get()->pv.PreSOS1BigM = c.big_m;
        PresolveModel *pm = build(env.get(), c.m);
        ASSERT_NE(nullptr, pm) << c.what;
        ModelDeleter guard{env.get(), pm};
        ASSERT_EQ(0, presolve_qc_complementarity_sos(env.get(), pm)) << c.what;
        const int32_t sets = int32_t(c.members.size() / 2);
        ASSERT_EQ(sets, pm->sos.count) << c.what;
        // The constraint is emptied exactly when sets stand in for it; having neither would lose
        // the condition.
        EXPECT_EQ(sets > 0, pm->qc.quad_end[0] == pm->qc.quad_begin[0]) << c.what;
        std::vector<int32_t> got;
        for (int32_t s = 0; s < pm->sos.count; s++) {
            EXPECT_EQ(1, pm->sos.type[s]) << c.what;
            // The members are read set after set, so the flat list compares both the pairing and
            // the order of the sets.
            for (int32_t p = pm->sos.begin[s]; p < pm->sos.end[s]; p++) got.push_back(pm->sos.member[p]);
        }
        EXPECT_EQ(c.members, got) << c.what;
        if (sets > 0) {
            // The member columns need the mark so that other reductions can see that they belong
            // to a set.
            EXPECT_NE(0u, pm->col_flags[c.members[0]] & COLFLAG_SOS1) << c.what;
        }
    }
}

TEST_F(QcInlineTest, SquaresOfColumnsDefinedOverABinaryCollapseIntoAProduct) {
    // b binary, z in [0, 5], d = b + z and e = b - z in [-10, 10], s in
    // [0, 3]: s^2 - d^2 + e^2 <= 4 is s^2 - 4 b z <= 4.
    struct Case {
        const char *what;
        double e_b, e_z;  // e = e_b b + e_z z
        double d_lb;      // lower bound of d
        // Whether the two squares were replaced by a product, or the three squares stay.
        bool merged;
    };
    // (b + z)^2 - (b - z)^2 is 4 b z, and turning the sign of e does not change its square. With e
    // = b + 2z the squares of z do not cancel. In the last case b + z runs over [0, 6] while d
    // must be at least 2, so the bounds of d say more than its row and the column cannot be
    // dropped from the constraint.
    const Case cases[] = {
        {"e = b - z", 1, -1, -10, true},
        {"e = -b + z", -1, 1, -10, true},
        {"e = b + 2z matches no sign pattern", 1, 2, -10, false},
        {"d's bounds cut into b + z", 1, -1, 2, false},
    };
    for (const Case &c : cases) {
        PresolveModel *pm = build(env.get(), {{0, 0, c.d_lb, -10, 0},
                                              {1, 5, 10, 10, 3},
                                              "BCCCC",
                                              {{{}, {{4, 4, 1}, {2, 2, -1}, {3, 3, 1}}, '<', 4}}});
        ASSERT_NE(nullptr, pm) << c.what;
        ModelDeleter guard{env.get(), pm};
        // The room has to be there before the sense, the side and the entries of the rows are
        // written.
        ASSERT_EQ(0, presolve_reserve_rows(env.get(), pm, 2));
        // Inserted back to front, so that both rows list b first.
        const double rows[2][3] = {{1, 1, -1}, {c.e_b, c.e_z, -1}};
        // Columns 2 and 3 are d and e. Their entry of -1 turns d = b + z into the row b + z - d =
        // 0.
        const int32_t defined[2] = {2, 3};
        for (int32_t r = 0; r < 2; r++) {
            pm->row_sense[r] = '=';
            pm->row_rhs[r] = 0.0;
            // An entry goes in at the head of its row, so the defined column comes first here and
            // ends up last in the row.
            ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, r, defined[r], rows[r][2], nullptr));
            ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, r, 1, rows[r][1], nullptr));
            ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, r, 0, rows[r][0], nullptr));
        }
        std::vector<std::vector<double>> pts;
        // d and e are computed from b and z, so every point lies on both rows. The old and the new
        // constraint agree just there; away from the rows their values may differ.
        for (double b : {0.0, 1.0})
            for (double z = 0; z <= 5; z += 0.5)
                for (double s = 0; s <= 3; s += 0.5)
                    pts.push_back({b, z, b + z, c.e_b * b + c.e_z * z, s});
        std::vector<double> before;
        for (const auto &p : pts) before.push_back(qc_slack(pm, 0, p));
        ASSERT_EQ(0, presolve_qc_binary_products(env.get(), pm, nullptr)) << c.what;
        const int32_t terms = pm->qc.quad_end[0] - pm->qc.quad_begin[0];
        EXPECT_EQ(c.merged ? 2 : 3, terms) << c.what;
        // The slack is compared and not just the verdict, which also catches a wrong coefficient
        // that happens to keep the verdicts.
        for (size_t k = 0; k < pts.size(); k++) EXPECT_NEAR(before[k], qc_slack(pm, 0, pts[k]), 1e-9) << c.what;
        if (c.merged) {
            // The product takes the place behind s^2, with the lower column first. Its coefficient
            // is that of -d^2 + e^2 = -4 b z.
            EXPECT_EQ(0, pm->qc.quad_col1[1]) << c.what;
            EXPECT_EQ(1, pm->qc.quad_col2[1]) << c.what;
            EXPECT_DOUBLE_EQ(-4.0, pm->qc.quad_val[1]) << c.what;
        }
    }
}

// ---------------------------------------------------------------------------
// Bound propagation.

TEST_F(QcInlineTest, PropagationTightensBoundsOfTheModelOrOfTheCopies) {
    // x^2 + y^2 <= 1 on [-10, 10]^2: both columns shrink to [-1, 1].
    {
        PresolveModel *pm = build(env.get(), {{-10, -10}, {10, 10}, "", {{{}, {{0, 0, 1}, {1, 1, 1}}, '<', 1}}});
        ASSERT_NE(nullptr, pm);
        ModelDeleter guard{env.get(), pm};
        // Without arrays for the bound copies, the tightened bounds go straight into the model.
        ASSERT_EQ(0, presolve_qc_propagate(env.get(), pm, nullptr, nullptr, nullptr));
        for (int32_t j = 0; j < 2; j++) {
            // y^2 is at least 0, so x^2 <= 1 and x lies in [-1, 1]; the same holds for y. The
            // tolerance leaves the pass room to relax a derived bound a little.
            EXPECT_NEAR(-1.0, pm->col_lb[j], 1e-6);
            EXPECT_NEAR(1.0, pm->col_ub[j], 1e-6);
        }
        // Two bounds on each of two columns.
        EXPECT_EQ(4, pm->counts.bound_changes);
        EXPECT_EQ((std::set<int32_t>{0, 1}), pending_cols(pm));
        // Now the constraint holds on the whole box up to rounding, or is
        // tight: a second run changes no bound.
        const int32_t changes = pm->counts.bound_changes;
        // A repeat must not shave off further tiny amounts, or a loop that runs the passes until
        // nothing changes would not come to rest.
        ASSERT_EQ(0, presolve_qc_propagate(env.get(), pm, nullptr, nullptr, nullptr));
        EXPECT_EQ(changes, pm->counts.bound_changes);
    }
    // x^2 = 4 with x in [0, 10], from both sides: x is fixed at 2 and the
    // equality stays.
    {
        PresolveModel *pm = build(env.get(), {{0}, {10}, "", {{{}, {{0, 0, 1}}, '=', 4}}});
        ASSERT_NE(nullptr, pm);
        ModelDeleter guard{env.get(), pm};
        ASSERT_EQ(0, presolve_qc_propagate(env.get(), pm, nullptr, nullptr, nullptr));
        // The upper bound comes from x^2 <= 4, the lower one from x^2 >= 4 together with x >= 0.
        EXPECT_NEAR(2.0, pm->col_lb[0], 1e-6);
        EXPECT_NEAR(2.0, pm->col_ub[0], 1e-6);
        // Once x is fixed the equality holds on the whole box, but unlike an inequality it is not
        // emptied by this pass.
        ASSERT_EQ(0, presolve_qc_propagate(env.get(), pm, nullptr, nullptr, nullptr));
        EXPECT_EQ(1, pm->qc.quad_end[0] - pm->qc.quad_begin[0]);
        EXPECT_EQ(0, pm->counts.qconstrs_removed);
    }
    // An inequality that holds on the box is emptied; one that cannot hold
    // is infeasible.
    {
        PresolveModel *pm = build(env.get(), {{0, 0}, {1, 1}, "", {{{{1, 1.0}}, {{0, 1, 1}}, '<', 2}}});
        ASSERT_NE(nullptr, pm);
        ModelDeleter guard{env.get(), pm};
        ASSERT_EQ(0, presolve_qc_propagate(env.get(), pm, nullptr, nullptr, nullptr));
        // x y + y is at most 1 + 1 = 2, which the side just allows.
        EXPECT_EQ(1, pm->counts.qconstrs_removed);
        PresolveModel *bad = build(env.get(), {{2}, {3}, "", {{{}, {{0, 0, 1}}, '<', 1}}});
        ASSERT_NE(nullptr, bad);
        ModelDeleter guard2{env.get(), bad};
        // With x >= 2 the square is at least 4, above the side 1.
        EXPECT_EQ(3, presolve_qc_propagate(env.get(), bad, nullptr, nullptr, nullptr));
    }
    // A derived upper bound 1e-7 below the lower bound meets it.
    {
        PresolveModel *pm = build(env.get(), {{1 + 1e-7}, {5}, "", {{{}, {{0, 0, 1}}, '<', 1}}});
        ASSERT_NE(nullptr, pm);
        ModelDeleter guard{env.get(), pm};
        ASSERT_EQ(0, presolve_qc_propagate(env.get(), pm, nullptr, nullptr, nullptr));
        // The two bounds cross by less than the tolerance, so this is not infeasible. They have to
        // end up exactly equal and not merely close, so that the column counts as fixed and its
        // bounds do not cross.
        EXPECT_EQ(pm->col_lb[0], pm->col_ub[0]);
    }
    // With the copies: under KEST_PAR_PREBOUND 1 only a column the derived
    // bounds fix moves in the model; under 2 every tightening.
    for (int prebound : {1, 2}) {
        // The parameter decides how far derived bounds may go into the model when the caller
        // passes arrays of its own.
        env.get()->pv.KEST_PAR_PREBOUND = prebound;
        // x^2 + y^2 <= 1 on [-10, 10]^2 and z^2 = 4 with z in [0, 10].
        PresolveModel *pm = build(env.get(), {{-10, -10, 0}, {10, 10, 10}, "",
                                              {{{}, {{0, 0, 1}, {1, 1, 1}}, '<', 1}, {{}, {{2, 2, 1}}, '=', 4}}});
        ASSERT_NE(nullptr, pm);
        ModelDeleter guard{env.get(), pm};
        // One entry per column. They start without any bound, so the finite values seen afterwards
        // were written by the pass.
        std::vector<double> lb(3, -INF), ub(3, INF);
        ASSERT_EQ(0, presolve_qc_propagate(env.get(), pm, lb.data(), ub.data(), nullptr));
        // The copy holds the derived bound under both settings; the settings differ in the model's
        // own bounds.
        EXPECT_NEAR(1.0, ub[0], 1e-6) << prebound;
        // z is fixed by z^2 = 4 and z >= 0, and a fixed column moves in the model under both
        // settings.
        EXPECT_NEAR(2.0, pm->col_lb[2], 1e-6) << prebound;
        EXPECT_NEAR(2.0, pm->col_ub[2], 1e-6) << prebound;
        EXPECT_NEAR(prebound == 1 ? 10.0 : 1.0, pm->col_ub[0], 1e-6) << prebound;
        EXPECT_NEAR(prebound == 1 ? -10.0 : -1.0, pm->col_lb[1], 1e-6) << prebound;
    }
}

// The linear coefficient of a binary column (and the right-hand side) move
// where the constraint is slack by its whole value at one of the column's
// values; the constraint then keeps exactly its points.  A binary without
// a linear entry gets one in the room of its quadratic terms; a linear
// part that grew leaves every constraint that room again.  The equality
// and the LP presolve's constraints (no full presolve) stay as they are.
TEST_F(QcInlineTest, PropagationTightensCoefficientsOfBinaries) {
    struct Case {
        const char *what;
        QModel m;
        // Whether mip_presolve is on for the case.
        bool full;
        std::vector<Lin> lin;  // the linear part after the pass
        double rhs;
        int32_t changes;
    };
    // Where b = 0 leaves the constraint slack by d, both the coefficient of b and the side drop by
    // d: with x^2 <= 4 the first case has d = 10 - 4 = 6, giving 8 - 6 = 2 and 10 - 6 = 4, and b =
    // 1 still means x^2 <= 2. Where b = 1 leaves it slack, just the coefficient rises: 3 + 5 - 4 =
    // 4, giving -5 + 4 = -1 with the side still 3.
    const Case cases[] = {
        // x^2 + 8 b <= 10 on x in [0, 2]: b = 0 leaves it slack by 6.
        {"slack at 0", {{0, 0}, {2, 1}, "CB", {{{{1, 8.0}}, {{0, 0, 1}}, '<', 10}}}, true,
         {{1, 2.0}}, 4.0, 1},
        // x^2 - 5 b <= 3: b = 1 leaves it slack by 4.
        {"slack at 1", {{0, 0}, {2, 1}, "CB", {{{{1, -5.0}}, {{0, 0, 1}}, '<', 3}}}, true,
         {{1, -1.0}}, 3.0, 1},
        // x^2 + 4 x b <= 6: b = 0 leaves it slack by 2, and b gets a linear
        // entry -2.
        {"a new entry", {{0, 0}, {2, 1}, "CB", {{{}, {{0, 0, 1}, {0, 1, 4}}, '<', 6}}}, true,
         {{1, -2.0}}, 4.0, 1},
        {"an equality", {{0, 0}, {2, 1}, "CB", {{{{1, 3.0}}, {{0, 0, 1}}, '=', 5}}}, true,
         {{1, 3.0}}, 5.0, 0},
        {"LP presolve", {{0, 0}, {2, 1}, "CB", {{{{1, 8.0}}, {{0, 0, 1}}, '<', 10}}}, false,
         {{1, 8.0}}, 10.0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PresolveModel *pm = build(env.get(), c.m);
        ASSERT_NE(nullptr, pm);
        ModelDeleter guard{env.get(), pm};
        // Set after the build, which always turns it on.
        pm->load.mip_presolve = c.full ? 1 : 0;
        // Every point of the box with b at 0 or 1, on a grid of x.
        std::vector<std::vector<double>> grid;
        for (double x = 0.0; x <= 2.0; x += 0.25)
            for (double b : {0.0, 1.0}) grid.push_back({x, b});
        std::vector<bool> held;
        // Taken before the pass; the tightened constraint must give the same verdict at b = 0 and
        // b = 1, though not for values in between, where it is meant to be stronger.
        for (const auto &pt : grid) held.push_back(qc_holds(pm, 0, pt));
        ASSERT_EQ(0, presolve_qc_propagate(env.get(), pm, nullptr, nullptr, nullptr));
        EXPECT_EQ(c.changes, pm->counts.coef_changes);
        std::vector<Lin> lin;
        for (int32_t p = pm->qc.lin_begin[0]; p < pm->qc.lin_end[0]; p++)
            lin.push_back({pm->qc.lin_col[p], pm->qc.lin_val[p]});
        // Stops the test if the lengths differ, because the loop below reads both lists by the
        // same index.
        ASSERT_EQ(c.lin.size(), lin.size());
        for (size_t k = 0; k < lin.size(); k++) {
            EXPECT_EQ(c.lin[k].col, lin[k].col);
            EXPECT_NEAR(c.lin[k].val, lin[k].val, 1e-9);
        }
        EXPECT_NEAR(c.rhs, pm->qc.rhs[0], 1e-9);
        for (size_t k = 0; k < grid.size(); k++)
            EXPECT_EQ(held[k], qc_holds(pm, 0, grid[k])) << grid[k][0] << " " << grid[k][1];
        // Room for the quadratic terms after the linear part.
        EXPECT_GE(pm->qc.lin_begin[1] - pm->qc.lin_end[0],
                  pm->qc.quad_end[0] - pm->qc.quad_begin[0]);
        // Column 1 is the binary whose coefficient changed, so it has to be looked at again. Other
        // columns may be queued with it.
        if (c.changes > 0) {
            EXPECT_EQ(1u, pending_cols(pm).count(1));
        }
    }
}

// Two constraints whose binary gets a new linear entry around one that
// keeps its linear part: after the re-layout every constraint has its own
// entries, disjoint segments with room for its quadratic terms, and the
// same points on the box.
TEST_F(QcInlineTest, PropagationGrowsLinearPartsWithoutMovingOthers) {
    // x^2 + 4 x b <= 6;  x^2 + z^2 + x + 3 z <= 15;  z^2 + 4 z b <= 6.
    const QModel m{{0, 0, 0},
                   {2, 1, 2},
                   "CBC",
                   {{{}, {{0, 0, 1}, {0, 1, 4}}, '<', 6},
                    {{{0, 1.0}, {2, 3.0}}, {{0, 0, 1}, {2, 2, 1}}, '<', 15},
                    {{}, {{2, 2, 1}, {2, 1, 4}}, '<', 6}}};
    PresolveModel *pm = build(env.get(), m);
    ASSERT_NE(nullptr, pm);
    ModelDeleter guard{env.get(), pm};
    // The points list x, b and z in column order. Steps of 0.25 over [0, 2] give 9 values each, so
    // there are 162 points.
    std::vector<std::vector<double>> grid;
    for (double x = 0.0; x <= 2.0; x += 0.25)
        for (double z = 0.0; z <= 2.0; z += 0.25)
            for (double b : {0.0, 1.0}) grid.push_back({x, b, z});
    std::vector<std::vector<bool>> held(3);
    for (int32_t q = 0; q < 3; q++)
        for (const auto &pt : grid) held[size_t(q)].push_back(qc_holds(pm, q, pt));
    // The first and the third constraint each gain an entry for b. With the free slots that makes
    // 3 + 4 + 3 = 10 linear slots, while the build reserved 1 + 2 + 4 + 2 = 9, so the arrays have
    // to grow and the segments have to be laid out anew.
    ASSERT_EQ(0, presolve_qc_propagate(env.get(), pm, nullptr, nullptr, nullptr));
    // A reference to the struct inside the model, so the array pointers are read as they are after
    // the pass, even where it replaced the arrays.
    const PresolveQConstrs &qc = pm->qc;
    ASSERT_EQ(3, qc.count);
    EXPECT_EQ(2, pm->counts.coef_changes);
    const auto lin_of = [&](int32_t q) {
        std::vector<std::pair<int32_t, double>> v;
        for (int32_t p = qc.lin_begin[q]; p < qc.lin_end[q]; p++)
            v.push_back({qc.lin_col[p], qc.lin_val[p]});
        return v;
    };
    // Each outer constraint gets -2 for b, from the slack 6 - 4 = 2 at b = 0. The middle one has
    // no binary and must keep its own two entries, which would be the first to be overwritten if a
    // neighbour grew in place.
    const std::vector<std::pair<int32_t, double>> want[3] = {
        {{1, -2.0}}, {{0, 1.0}, {2, 3.0}}, {{1, -2.0}}};
    for (int32_t q = 0; q < 3; q++) {
        const auto got = lin_of(q);
        ASSERT_EQ(want[q].size(), got.size()) << q;
        for (size_t k = 0; k < got.size(); k++) {
            EXPECT_EQ(want[q][k].first, got[k].first) << q;
            EXPECT_NEAR(want[q][k].second, got[k].second, 1e-9) << q;
        }
    }
    EXPECT_NEAR(4.0, qc.rhs[0], 1e-9);
    // The middle constraint can reach 4 + 4 + 2 + 6 = 16, above 15, so it is neither emptied nor
    // changed.
    EXPECT_NEAR(15.0, qc.rhs[1], 1e-9);
    EXPECT_NEAR(4.0, qc.rhs[2], 1e-9);
    for (int32_t q = 0; q < 3; q++) {
        SCOPED_TRACE(q);
        EXPECT_LE(qc.lin_begin[q], qc.lin_end[q]);
        // With room between each end and the next begin the segments cannot overlap. For the last
        // constraint the next begin is the entry past the end.
        EXPECT_GE(qc.lin_begin[q + 1] - qc.lin_end[q], qc.quad_end[q] - qc.quad_begin[q]);
        for (size_t k = 0; k < grid.size(); k++)
            EXPECT_EQ(held[size_t(q)][k], qc_holds(pm, q, grid[k]))
                << grid[k][0] << " " << grid[k][1] << " " << grid[k][2];
    }
    // The layout has to end within the capacity the model records, which must have been raised
    // along with the arrays.
    EXPECT_LE(int64_t(qc.lin_begin[3]), qc.lin_capacity);
}

// ---------------------------------------------------------------------------
// Dual bounds.

TEST_F(QcInlineTest, DualBoundsMoveAColumnOnlyAsFarAsItsConstraintsAllow) {
    // The objective pulls column 0 upwards. The pass may raise its lower bound as far as the
    // constraint holds for every value of the other column, because some optimal solution then
    // lies above that bound.
    struct Case {
        const char *what;
        QModel m;
        std::vector<double> obj;
        double lb0, ub0;  // column 0 afterwards
    };
    // The other column is taken at its worst: 3x <= 10 - 2 gives 8/3, and x^2 <= 10 - 1 gives 3.
    // With y up to 100 the room is 1 - 100, below zero, so no value of x is covered. In an
    // equality a larger x may break the balance, and a column with both a linear and a quadratic
    // entry has no single term to solve for.
    const Case cases[] = {
        // Raising x up to 8/3 keeps 3x + y <= 10 for every y in [0, 2].
        {"a linear term limits the raise", {{0, 0}, {100, 2}, "", {{{{0, 3.0}, {1, 1.0}}, {}, '<', 10}}},
         {-2, 0}, 8.0 / 3.0, 100},
        // x^2 <= 10 - y for every y in [0, 1]: x up to 3.
        {"a square limits the raise", {{0, 0}, {10, 1}, "", {{{{1, 1.0}}, {{0, 0, 1}}, '<', 10}}},
         {-1, 0}, 3, 10},
        // x^2 + y <= 1 with y up to 100: no value of x above 0 holds for
        // every y, so x is not raised at all.
        {"a square without room keeps the column", {{0, 0}, {10, 100}, "", {{{{1, 1.0}}, {{0, 0, 1}}, '<', 1}}},
         {-1, 0}, 0, 10},
        {"an equality gives no limit", {{0, 0}, {100, 2}, "", {{{{0, 3.0}, {1, 1.0}}, {}, '=', 10}}},
         {-2, 0}, 0, 100},
        {"a column twice in one constraint gives no limit",
         {{0, 0}, {100, 2}, "", {{{{0, 3.0}, {1, 1.0}}, {{0, 0, 1}}, '<', 10}}}, {-2, 0}, 0, 100},
    };
    for (const Case &c : cases) {
        PresolveModel *pm = build(env.get(), c.m);
        ASSERT_NE(nullptr, pm) << c.what;
        ModelDeleter guard{env.get(), pm};
        // The description has no objective, so it is written into the model after the build.
        for (size_t j = 0; j < c.obj.size(); j++) pm->col_obj[j] = c.obj[j];
        ASSERT_EQ(0, presolve_qc_dual_bounds(env.get(), pm, 1)) << c.what;
        EXPECT_NEAR(c.lb0, pm->col_lb[0], 1e-9) << c.what;
        EXPECT_NEAR(c.ub0, pm->col_ub[0], 1e-9) << c.what;
        // A working field of the pass that has to be back at 0 when it returns; the test with
        // failing allocations asks the same after an error.
        EXPECT_EQ(0, pm->pass_state.dual_fix_dir) << c.what;
        // A raised lower bound keeps the constraint for every value of the
        // other column.
        for (double y : {c.m.lb[1], c.m.ub[1]}) {
            // A bound that did not move gives nothing to check, and the old one need not satisfy
            // the constraint for every y: x = 0 and y = 100 violate x^2 + y <= 1.
            if (c.lb0 == c.m.lb[0]) break;
            std::vector<double> x{pm->col_lb[0], y};
            EXPECT_TRUE(qc_holds(pm, 0, x)) << c.what << " at y " << y;
        }
        // The marks of the quadratic constraints are back.
        EXPECT_NE(0u, pm->col_flags[0] & (COLFLAG_QC_QUAD | COLFLAG_QC_LIN)) << c.what;
    }
    // Without tighten nothing moves.
    PresolveModel *pm = build(env.get(), cases[0].m);
    ASSERT_NE(nullptr, pm);
    ModelDeleter guard{env.get(), pm};
    pm->col_obj[0] = -2;
    // The same model and objective as the first case, where the bound moved to 8/3; the last
    // argument alone makes the difference.
    ASSERT_EQ(0, presolve_qc_dual_bounds(env.get(), pm, 0));
    EXPECT_EQ(0.0, pm->col_lb[0]);
}

// ---------------------------------------------------------------------------
// Substitution for linearization.

TEST_F(QcInlineTest, ProductsOfNonBinariesGetABinaryFactorThroughEqualityRows) {
    // The fixture does not set these three parameters, so the test fixes them itself; the first
    // one is set again for each case.
    env.get()->pv.PreQLinearize = 1;
    env.get()->pv.DualReductions = 1;
    env.get()->pv.Presolve = -1;
    // The row is meant to define x through binaries, so that x y turns into products that each
    // have a binary factor.
    struct Case {
        const char *what;
        std::vector<double> row;  // over x, y, b1, b2; rhs 4, '='
        double y_ub;
        int linearize;
        bool rewritten;
    };
    // From x = 4 - 2 b1 - 3 b2 the product x y becomes 4y - 2 b1 y - 3 b2 y. When y has an entry
    // in the row as well, solving for x would bring y^2 into the constraint. With y up to 1e6,
    // linearizing b y later would need coefficients of that size, so the product is kept.
    const Case cases[] = {
        {"x + 2b1 + 3b2 = 4 defines x", {1, 0, 2, 3}, 10, 1, true},
        {"a two-entry row x + 2b1 = 4 is not worth it", {1, 0, 2, 0}, 10, 1, false},
        {"no defining row", {1, 1, 2, 3}, 10, 1, false},
        {"a kept factor of range 1e6", {1, 0, 2, 3}, 1e6, 1, false},
        {"PreQLinearize 0", {1, 0, 2, 3}, 10, 0, false},
    };
    for (const Case &c : cases) {
        env.get()->pv.PreQLinearize = c.linearize;
        // x y <= 10 with x, y continuous, b1, b2 binary.
        PresolveModel *pm = build(env.get(), {{0, 0, 0, 0}, {10, c.y_ub, 1, 1}, "CCBB",
                                              {{{}, {{0, 1, 1}}, '<', 10}}});
        ASSERT_NE(nullptr, pm) << c.what;
        ModelDeleter guard{env.get(), pm};
        ASSERT_EQ(0, presolve_reserve_rows(env.get(), pm, 1));
        pm->row_sense[0] = '=';
        pm->row_rhs[0] = 4;
        // Inserting from the last column to the first makes the row list its columns in rising
        // order, since a new entry goes in at the head.
        for (int32_t j = 3; j >= 0; j--) {
            // A zero in the table means that the column is not in the row, and it must not be
            // stored as an entry.
            if (c.row[size_t(j)] != 0.0) {
                ASSERT_EQ(0, presolve_insert_nonzero(env.get(), pm, 0, j, c.row[size_t(j)], nullptr));
            }
        }
        // The row was put together by hand, so its activity has to be computed before a pass may
        // rely on it.
        presolve_compute_row_activity(pm, env.get(), 0, nullptr);
        std::vector<std::vector<double>> pts;
        for (double b1 : {0.0, 1.0})
            for (double b2 : {0.0, 1.0})
                for (double y = 0; y <= 10; y += 0.5) {
                    // x is solved from the row, so each point satisfies it. It may leave its box,
                    // for example x = -1 at b1 = b2 = 1 in the first case. That does no harm,
                    // because the slacks must agree on the whole row.
                    const double x = 4 - c.row[2] * b1 - c.row[3] * b2 - c.row[1] * y;
                    pts.push_back({x, y, b1, b2});
                }
        std::vector<double> before;
        for (const auto &p : pts) before.push_back(qc_slack(pm, 0, p));
        ASSERT_EQ(0, presolve_qc_subst_for_linearize(env.get(), pm)) << c.what;
        ASSERT_EQ(1, pm->qc.count) << c.what;
        const int32_t nq = pm->qc.quad_end[0] - pm->qc.quad_begin[0];
        // The single product became two, or it is still the one.
        EXPECT_EQ(c.rewritten ? 2 : 1, nq) << c.what;
        for (size_t k = 0; k < pts.size(); k++) {
            EXPECT_NEAR(before[k], qc_slack(pm, 0, pts[k]), 1e-9) << c.what;
        }
        if (!c.rewritten) continue;
        // 4y - 2 b1 y - 3 b2 y <= 10, the products ordered by column.
        const int32_t qb = pm->qc.quad_begin[0], lb = pm->qc.lin_begin[0];
        // The constant 4 of the row times y gives the linear term; x itself has no entry left.
        EXPECT_EQ(1, pm->qc.lin_end[0] - lb) << c.what;
        EXPECT_EQ(1, pm->qc.lin_col[lb]) << c.what;
        EXPECT_DOUBLE_EQ(4.0, pm->qc.lin_val[lb]) << c.what;
        EXPECT_EQ(1, pm->qc.quad_col1[qb]) << c.what;
        EXPECT_EQ(2, pm->qc.quad_col2[qb]) << c.what;
        EXPECT_DOUBLE_EQ(-2.0, pm->qc.quad_val[qb]) << c.what;
        EXPECT_EQ(3, pm->qc.quad_col2[qb + 1]) << c.what;
        EXPECT_DOUBLE_EQ(-3.0, pm->qc.quad_val[qb + 1]) << c.what;
        // The room rule: the storage end leaves a slot per product.
        EXPECT_EQ(pm->qc.lin_end[0] + nq, pm->qc.lin_begin[1]) << c.what;
        // The marks follow the new terms: x has left the constraint.
        EXPECT_EQ(0u, pm->col_flags[0] & (COLFLAG_QC_QUAD | COLFLAG_QC_LIN)) << c.what;
        // y now occurs in the linear part and in both products, so it has to carry both marks.
        EXPECT_EQ(COLFLAG_QC_QUAD | COLFLAG_QC_LIN, pm->col_flags[1] & (COLFLAG_QC_QUAD | COLFLAG_QC_LIN)) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Binary disjunctions.

TEST_F(QcInlineTest, ConstraintsOverOneBinaryBecomeLinearRows) {
    // b x + b y + 2x <= 5, b binary, x and y in [0, 3]: 2x <= 5 for b = 0
    // and 3x + y <= 5 for b = 1.
    const QModel m{{0, 0, 0}, {1, 3, 3}, "BCC", {{{{1, 2.0}}, {{0, 1, 1}, {0, 2, 1}}, '<', 5}}};
    PresolveModel *pm = build(env.get(), m);
    ASSERT_NE(nullptr, pm);
    ModelDeleter guard{env.get(), pm};
    // Both values of b with 13 steps each for x and y, 338 points on either side of the two limits
    // 2x <= 5 and 3x + y <= 5.
    std::vector<std::vector<double>> pts;
    for (double b : {0.0, 1.0})
        for (double x = 0; x <= 3; x += 0.25)
            for (double y = 0; y <= 3; y += 0.25) pts.push_back({b, x, y});
    std::vector<bool> before;
    for (const auto &p : pts) before.push_back(qc_holds(pm, 0, p));
    // For a fixed value of b the constraint is linear. The pass sets b to 0 and to 1 and writes a
    // row for each outcome that has to be switched off at the other value.
    ASSERT_EQ(0, presolve_qc_probe_binaries(env.get(), pm, nullptr));
    ASSERT_EQ(1, pm->counts.qconstrs_removed);
    ASSERT_EQ(3, pm->num_cols);  // big-M rows, no slack columns
    // Without this check an empty set of rows would hold at every point, and the comparison would
    // then fail without saying why.
    ASSERT_GT(pm->num_rows, 0);
    for (size_t k = 0; k < pts.size(); k++) {
        // The rows alone have to give the verdict now, as the constraint was removed; so the
        // constraint is not evaluated here.
        bool now = true;
        for (int32_t r = 0; r < pm->num_rows; r++) now = now && row_holds(pm, r, pts[k]);
        EXPECT_EQ(before[k], now) << "at (" << pts[k][0] << ", " << pts[k][1] << ", " << pts[k][2] << ")";
    }
    // All three columns were in the constraint and now stand in the new rows.
    EXPECT_EQ((std::set<int32_t>{0, 1, 2}), pending_cols(pm));
    presolve_test::expect_linked_form_consistent(pm);
}

// The pass needs one binary that is a factor of every product: fixing it is what makes the
// constraint linear.
TEST_F(QcInlineTest, ConstraintsWithoutACommonBinaryOrTheLevelStay) {
    struct Case {
        const char *what;
        QModel m;
        // The value for KEST_PAR_PROBEQUAD in this case.
        int level;
    };
    // In b x + x y the binary b is missing from x y, so fixing it leaves a product. The last case
    // is the model of the test before, which is rewritten at level -1 and must stay at level 0.
    const Case cases[] = {
        {"x y <= 1 over binaries without linear terms", {{0, 0}, {1, 1}, "BB", {{{}, {{0, 1, 1}}, '<', 1}}}, -1},
        {"no binary in every product",
         {{0, 0, 0}, {1, 3, 3}, "BCC", {{{{1, 1.0}}, {{0, 1, 1}, {1, 2, 1}}, '<', 5}}}, -1},
        {"a continuous factor only", {{0, 0}, {3, 3}, "CC", {{{{0, 1.0}}, {{0, 1, 1}}, '<', 5}}}, -1},
        {"level 0 turns the pass off",
         {{0, 0, 0}, {1, 3, 3}, "BCC", {{{{1, 2.0}}, {{0, 1, 1}, {0, 2, 1}}, '<', 5}}}, 0},
    };
    for (const Case &c : cases) {
        env.get()->pv.KEST_PAR_PROBEQUAD = c.level;
        PresolveModel *pm = build(env.get(), c.m);
        ASSERT_NE(nullptr, pm) << c.what;
        ModelDeleter guard{env.get(), pm};
        ASSERT_EQ(0, presolve_qc_probe_binaries(env.get(), pm, nullptr)) << c.what;
        EXPECT_EQ(0, pm->counts.qconstrs_removed) << c.what;
        EXPECT_EQ(0, pm->num_rows) << c.what;
    }
    env.get()->pv.KEST_PAR_PROBEQUAD = -1;
}

// ---------------------------------------------------------------------------
// Objective cancellation.

// Sets the quadratic objective 1/2 x'Hx from the coefficients of x_i x_j
// (i <= j; for i = j the coefficient of x_i^2).
void set_qobj(Env *env, PresolveModel *pm, const std::vector<Quad> &terms) {
    const int32_t n = pm->num_cols;
    // Zeroed, because columns without a square keep the entry 0. An ASSERT here ends just this
    // helper and not the test that called it.
    ASSERT_EQ(0, env_array_resize_zeroed(env, pm->qobj.diag, 0, pm->col_capacity));
    std::vector<std::vector<std::pair<int32_t, double>>> cols(static_cast<size_t>(n));
    for (const Quad &t : terms) {
        if (t.a == t.b) {
            // The factor 1/2 in front of the matrix is made up for here: x^2 needs the entry 2,
            // since 1/2 * 2 * x^2 = x^2.
            pm->qobj.diag[t.a] = 2.0 * t.val;
        } else {
            // A product is stored in both of its columns with its full coefficient. The two halves
            // 1/2 v + 1/2 v add up to v again.
            cols[size_t(t.a)].push_back({t.b, t.val});
            cols[size_t(t.b)].push_back({t.a, t.val});
        }
        pm->col_flags[t.a] |= COLFLAG_QOBJ;
        pm->col_flags[t.b] |= COLFLAG_QOBJ;
    }
    int64_t off = 0;
    for (const auto &c : cols) off += int64_t(c.size());
    // With squares alone the column arrays stay unallocated, and objective_at tells this case by
    // the null count.
    if (off == 0) return;
    // One entry more than the columns, for the end offset written last.
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.start, pm->col_capacity + 1));
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.count, pm->col_capacity));
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.index, off));
    ASSERT_EQ(0, env_array_resize(env, pm->qobj.value, off));
    // The running offset: column j owns the entries from start[j] up to start[j] + count[j].
    int32_t s = 0;
    for (int32_t j = 0; j < n; j++) {
        pm->qobj.start[j] = s;
        pm->qobj.count[j] = int32_t(cols[size_t(j)].size());
        for (const auto &e : cols[size_t(j)]) {
            pm->qobj.index[s] = e.first;
            pm->qobj.value[s++] = e.second;
        }
    }
    pm->qobj.start[n] = s;
}

// The objective at x.
double objective_at(const PresolveModel *pm, const std::vector<double> &x) {
    // The constant has to be part of the value, because the right-hand side of a cancelled
    // equality ends up there.
    double v = pm->obj_constant;
    for (int32_t j = 0; j < pm->num_cols; j++) {
        v += pm->col_obj[j] * x[size_t(j)];
        // The diagonal is null in a model whose quadratic objective is gone, which is the state a
        // full cancellation leaves.
        if (pm->qobj.diag != nullptr) v += 0.5 * pm->qobj.diag[j] * x[size_t(j)] * x[size_t(j)];
        if (pm->qobj.count == nullptr) continue;
        for (int32_t p = pm->qobj.start[j]; p < pm->qobj.start[j] + pm->qobj.count[j]; p++)
            v += 0.5 * pm->qobj.value[p] * x[size_t(j)] * x[size_t(pm->qobj.index[p])];
    }
    return v;
}

// A multiple of an equality may be added to the objective without changing it at feasible points.
// Where that removes the quadratic terms, the objective becomes linear.
TEST_F(QcInlineTest, EqualitiesCancelObjectiveTerms) {
    struct Case {
        const char *what;
        std::vector<Quad> obj;
        Qc c;
        bool linear_after;  // the quadratic objective is gone
        bool unchanged;
    };
    // On x^2 + y^2 = 1 the squares are the constant 1. From 2xy + x = 3 the product x y is 1.5 -
    // 0.5 x. In the second case cancelling the squares would leave x y, which is not convex, so
    // the objective stays. In the last one the constraint would bring in a product the objective
    // does not have.
    const Case cases[] = {
        {"x^2 + y^2 with x^2 + y^2 = 1", {{0, 0, 1}, {1, 1, 1}}, {{}, {{0, 0, 1}, {1, 1, 1}}, '=', 1},
         true, false},
        {"x^2 + y^2 + xy with x^2 + y^2 = 1 looks convex and keeps an off-diagonal entry",
         {{0, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {{}, {{0, 0, 1}, {1, 1, 1}}, '=', 1}, false, true},
        {"xy (nonconvex) with 2xy + x = 3", {{0, 1, 1}}, {{{0, 1.0}}, {{0, 1, 2}}, '=', 3}, true,
         false},
        {"an inequality cancels nothing", {{0, 0, 1}}, {{}, {{0, 0, 1}}, '<', 1}, false, true},
        {"a product missing in the objective", {{0, 0, 1}}, {{}, {{0, 0, 1}, {0, 1, 1}}, '=', 1},
         false, true},
    };
    for (const Case &c : cases) {
        PresolveModel *pm = build(env.get(), {{-3, -3}, {3, 3}, "", {c.c}});
        ASSERT_NE(nullptr, pm) << c.what;
        ModelDeleter guard{env.get(), pm};
        // The quadratic objective is not part of the description and is added to the finished
        // model.
        set_qobj(env.get(), pm, c.obj);
        // A linear term that was there before has to survive when the constraint's linear terms
        // are added.
        pm->col_obj[1] = 0.5;
        // Points on the constraint (where the objective must keep its
        // value) and points off it.
        std::vector<std::vector<double>> pts;
        // Steps of 0.25 are exact, so the grid really hits the equalities: (1, 0) lies on the
        // circle, and (1, 1) and (2, 0.25) satisfy 2xy + x = 3.
        for (double x = -3; x <= 3; x += 0.25)
            for (double y = -3; y <= 3; y += 0.25) pts.push_back({x, y});
        std::vector<double> before;
        for (const auto &p : pts) before.push_back(objective_at(pm, p));
        ASSERT_EQ(0, presolve_qc_partial_objective(env.get(), pm, nullptr)) << c.what;
        EXPECT_EQ(c.linear_after, pm->qobj.diag == nullptr) << c.what;
        for (size_t k = 0; k < pts.size(); k++) {
            const double now = objective_at(pm, pts[k]);
            // Off the constraint the new objective may differ: at (0, 0) the first case goes from
            // 0 to 1. An objective that was to stay as it is must agree at every point.
            if (c.unchanged || std::fabs(qc_slack(pm, 0, pts[k])) < 1e-12) {
                EXPECT_NEAR(before[k], now, 1e-9) << c.what;
            }
        }
        if (c.linear_after) {
            EXPECT_EQ(0u, pm->col_flags[0] & COLFLAG_QOBJ) << c.what;
            EXPECT_GT(pm->counts.qobj_changes, 0) << c.what;
        }
        // The constraint stays.
        EXPECT_EQ(int32_t(c.c.quad.size()), pm->qc.quad_end[0] - pm->qc.quad_begin[0]) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Random constraints against enumeration.

// Small random constraints over three integer columns in [-3, 3]: no pass
// that reasons on the constraint alone may lose an integer point that
// satisfies it, nor report infeasibility while one exists; a constraint a
// pass empties holds at every point left in the new bounds.
TEST_F(QcInlineTest, PassesKeepEveryIntegerPointOfRandomConstraints) {
    // A fixed seed gives the same constraints in each run, so the trial number in a message is
    // enough to find a failing one again.
    uint64_t state = 12345;
    // A linear congruential generator with a result from 0 to mod - 1. The unsigned product wraps
    // around as intended, and the result is taken from the upper bits because the low ones of such
    // a generator repeat after few steps.
    auto next = [&state](int mod) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return int((state >> 33) % uint64_t(mod));
    };
    using Pass = int (*)(Env *, PresolveModel *);
    // One signature for every pass, so that the loop below can run them by index; the lambdas
    // capture nothing and convert to plain function pointers.
    const Pass passes[] = {
        [](Env *e, PresolveModel *pm) { return presolve_qc_activity_check(e, pm, 1, nullptr); },
        [](Env *e, PresolveModel *pm) { return presolve_qc_single_square(e, pm, nullptr); },
        [](Env *e, PresolveModel *pm) { return presolve_qc_univariate(e, pm, nullptr); },
        [](Env *e, PresolveModel *pm) { return presolve_qc_propagate(e, pm, nullptr, nullptr, nullptr); },
        [](Env *e, PresolveModel *pm) {
            // Rounding returns no verdict of its own. The activity check behind it finds a side
            // that can no longer be reached, so a side rounded too far shows up as a lost point or
            // a false infeasibility.
            presolve_qc_round_rhs(pm, nullptr);
            return presolve_qc_activity_check(e, pm, 0, nullptr);
        },
        [](Env *e, PresolveModel *pm) { return presolve_qc_two_squares(e, pm, nullptr); },
    };
    for (int trial = 0; trial < 600; trial++) {
        // Every other trial makes the first column binary, so that the
        // propagation also tightens its coefficients.
        const bool binary = trial % 2 == 1;
        const std::string types = binary ? "BII" : "III";
        Qc c;
        const int nquad = 1 + next(2), nlin = trial % 5 == 0 ? 0 : next(3);
        for (int k = 0; k < nquad; k++) {
            int32_t a = int32_t(next(3)), b = int32_t(next(3));
            // Equal columns in every third trial, because the passes over one column and over two
            // squares need squares and would seldom find a match otherwise.
            if (trial % 3 == 0) b = a;  // squares often
            // The lower column comes first, as in the tables above. The coefficients run from -3
            // to 3, so zero occurs, and the same term may be drawn twice; a pass has to cope with
            // both.
            c.quad.push_back({std::min(a, b), std::max(a, b), double(next(7) - 3)});
        }
        for (int k = 0; k < nlin; k++) c.lin.push_back({int32_t(next(3)), double(next(7) - 3)});
        c.sense = next(3) == 0 ? '=' : '<';
        c.rhs = double(next(13) - 4);
        if (trial % 5 == 0) c.rhs = 0.0;  // the two-square form
        std::vector<double> lb(3), ub(3);
        for (int j = 0; j < 3; j++) {
            // The lower bounds lie in -3 to 0 and the upper ones in 0 to 3, so the box is never
            // empty and always contains 0, and a column may already be fixed.
            lb[size_t(j)] = -double(next(4));
            ub[size_t(j)] = double(next(4));
        }
        // Replaced after the draws, so the number of random values taken does not depend on the
        // kind of trial.
        if (binary) {
            lb[0] = 0.0;
            ub[0] = 1.0;
        }
        for (size_t k = 0; k < std::size(passes); k++) {
            // Each pass gets a new model, since the one before has changed bounds, rows or the
            // constraint.
            PresolveModel *pm = build(env.get(), {lb, ub, types, {c}});
            ASSERT_NE(nullptr, pm);
            ModelDeleter guard{env.get(), pm};
            std::vector<std::vector<double>> feasible;
            for (double x = lb[0]; x <= ub[0]; x++)
                for (double y = lb[1]; y <= ub[1]; y++)
                    for (double z = lb[2]; z <= ub[2]; z++)
                        if (qc_holds(pm, 0, {x, y, z})) feasible.push_back({x, y, z});
            const int rc = passes[k](env.get(), pm);
            std::string what = "trial " + std::to_string(trial) + " pass " + std::to_string(k) + ":";
            for (const Quad &t : c.quad)
                what += " " + std::to_string(t.val) + " x" + std::to_string(t.a) + " x" + std::to_string(t.b);
            for (const Lin &t : c.lin) what += " + " + std::to_string(t.val) + " x" + std::to_string(t.col);
            what += std::string(" ") + c.sense + " " + std::to_string(c.rhs);
            // No integer point may exist when a pass reports this. The reverse is not asked: a
            // pass need not notice that a constraint has no solution.
            if (rc == KSM_INFEASIBLE) {
                EXPECT_TRUE(feasible.empty()) << what;
                continue;
            }
            ASSERT_EQ(0, rc) << what;
            // A binary added by the pass may take either value.
            const bool added = pm->num_cols > 3;
            for (const auto &pt : feasible) {
                bool in_box = true;
                for (int j = 0; j < 3; j++)
                    in_box = in_box && pt[size_t(j)] >= pm->col_lb[j] - 1e-9 &&
                             pt[size_t(j)] <= pm->col_ub[j] + 1e-9;
                bool kept = false;
                // The point is kept if one value of the added column satisfies the rows; without
                // such a column a single round is enough.
                for (double zv : {0.0, 1.0}) {
                    if (!added && zv > 0.0) break;
                    std::vector<double> full = pt;
                    if (added) full.push_back(zv);
                    bool rows_ok = true;
                    for (int32_t r = 0; r < pm->num_rows; r++) rows_ok = rows_ok && row_holds(pm, r, full);
                    kept = kept || rows_ok;
                }
                EXPECT_TRUE(in_box && kept) << what << " lost (" << pt[0] << ", " << pt[1] << ", " << pt[2] << ")";
            }
            // What is left holds only points that held before.
            if (pm->qc.count == 1 && pm->num_cols == 3) {
                // Propagation may leave fractional bounds, so the walk starts at the first integer
                // inside them; from -1.4 that is -1.
                for (double x = std::ceil(pm->col_lb[0]); x <= pm->col_ub[0]; x++)
                    for (double y = std::ceil(pm->col_lb[1]); y <= pm->col_ub[1]; y++)
                        for (double z = std::ceil(pm->col_lb[2]); z <= pm->col_ub[2]; z++) {
                            const std::vector<double> pt{x, y, z};
                            bool now = qc_holds(pm, 0, pt);
                            for (int32_t r = 0; r < pm->num_rows; r++) now = now && row_holds(pm, r, pt);
                            if (!now) continue;
                            // The constraint in pm may have been rewritten, so the verdict is
                            // taken from a model built anew from the description.
                            PresolveModel *orig = build(env.get(), {lb, ub, types, {c}});
                            ModelDeleter og{env.get(), orig};
                            EXPECT_TRUE(qc_holds(orig, 0, pt)) << what << " gained (" << x << ", " << y << ", " << z << ")";
                        }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Failing allocations: each pass returns 10001 or finishes, never leaves a
// model that fails the checks, and with enough allocations gives the same
// result as without a limit.

TEST_F(QcInlineTest, PassesSurviveFailingAllocations) {
    // One pass with a model on which it has work to do, so that its allocations are really
    // reached.
    struct Run {
        const char *what;
        QModel m;
        int (*pass)(Env *, PresolveModel *);
        // Compared with the counter when the pass succeeds. It is 0 for the passes that rewrite
        // the constraint and leave it in place.
        int32_t removed;  // constraints the pass empties
        void (*setup)(Env *, PresolveModel *) = nullptr;  // before the limit
    };
    const Run runs[] = {
        {"activity check",
         {{0, 0}, {1, 1}, "", {{{}, {{0, 1, 1}}, '<', 5}, {{}, {{0, 0, 1}}, '<', 0.5}}},
         [](Env *e, PresolveModel *pm) { return presolve_qc_activity_check(e, pm, 1, nullptr); }, 1},
        {"rows", {{0, 0}, {5, 5}, "", {{{{0, 2.0}, {1, 1.0}}, {}, '<', 3}}},
         [](Env *e, PresolveModel *pm) { return presolve_qc_to_rows(e, pm); }, 1},
        {"two squares", {{0, 0}, {10, 10}, "", {{{}, {{0, 0, 3}, {1, 1, -12}}, '=', 0}}},
         [](Env *e, PresolveModel *pm) { return presolve_qc_two_squares(e, pm, nullptr); }, 1},
        {"univariate", {{-10}, {10}, "C", {{{{0, -3}}, {{0, 0, 1}}, '=', -2}}},
         [](Env *e, PresolveModel *pm) { return presolve_qc_univariate(e, pm, nullptr); }, 1},
        {"binary squares", {{0, 0}, {1, 1}, "BB", {{{}, {{0, 0, -2}, {1, 1, 1}}, '<', 2}}},
         [](Env *e, PresolveModel *pm) {
             // The lengths are checked here, inside the pass, because the loop below knows just
             // the number of removed constraints. After a failure the squares need not have moved.
             const int rc = presolve_qc_binary_squares(e, pm, nullptr);
             if (rc == 0) {
                 EXPECT_EQ(2, pm->qc.lin_end[0] - pm->qc.lin_begin[0]);
             }
             return rc;
         },
         0},
        {"propagation", {{0, 0}, {1, 1}, "", {{{{1, 1.0}}, {{0, 1, 1}}, '<', 2}}},
         [](Env *e, PresolveModel *pm) {
             return presolve_qc_propagate(e, pm, nullptr, nullptr, nullptr);
         },
         1},
        {"propagation with a new binary entry",
         {{0, 0}, {2, 1}, "CB", {{{}, {{0, 0, 1}, {0, 1, 4}}, '<', 6}}},
         [](Env *e, PresolveModel *pm) {
             const int rc = presolve_qc_propagate(e, pm, nullptr, nullptr, nullptr);
             if (rc == 0) {
                 // The new entry for b, which needs the linear arrays to be laid out again; this
                 // is the allocation the run is after.
                 EXPECT_EQ(1, pm->qc.lin_end[0] - pm->qc.lin_begin[0]);
             }
             return rc;
         },
         0},
        {"dual bounds", {{0, 0}, {100, 2}, "", {{{{0, 3.0}, {1, 1.0}}, {}, '<', 10}}},
         [](Env *e, PresolveModel *pm) {
             // A plain store into an existing array, so it does not use up the budget.
             pm->col_obj[0] = -2;
             const int rc = presolve_qc_dual_bounds(e, pm, 1);
             // Asked before looking at rc, since the working field has to be back at 0 after a
             // failure too.
             EXPECT_EQ(0, pm->pass_state.dual_fix_dir);
             if (rc == 0) {
                 EXPECT_NEAR(8.0 / 3.0, pm->col_lb[0], 1e-9);
             }
             return rc;
         },
         0},
        {"binary disjunction", {{0, 0, 0}, {1, 3, 3}, "BCC", {{{{1, 2.0}}, {{0, 1, 1}, {0, 2, 1}}, '<', 5}}},
         [](Env *e, PresolveModel *pm) { return presolve_qc_probe_binaries(e, pm, nullptr); }, 1},
        {"objective cancellation", {{-3, -3}, {3, 3}, "", {{{}, {{0, 0, 1}, {1, 1, 1}}, '=', 1}}},
         [](Env *e, PresolveModel *pm) {
             const int rc = presolve_qc_partial_objective(e, pm, nullptr);
             // Nothing changed on a failure; the cancellation on success.
             if (rc != 0) {
                 // 2.0 is the entry set_qobj stored for x^2, so the objective is still the one
                 // from before.
                 EXPECT_EQ(2.0, pm->qobj.diag[0]);
             } else {
                 EXPECT_EQ(nullptr, pm->qobj.diag);
             }
             return rc;
         },
         0, [](Env *e, PresolveModel *pm) { set_qobj(e, pm, {{0, 0, 1}, {1, 1, 1}}); }},
        {"binary products",
         {{0, 0, -10, -10, 0}, {1, 5, 10, 10, 3}, "BCCCC",
          {{{}, {{4, 4, 1}, {2, 2, -1}, {3, 3, 1}}, '<', 4}}},
         [](Env *e, PresolveModel *pm) {
             const int rc = presolve_qc_binary_products(e, pm, nullptr);
             if (rc == 0) {
                 EXPECT_EQ(2, pm->qc.quad_end[0] - pm->qc.quad_begin[0]);
             }
             return rc;
         },
         0,
         [](Env *e, PresolveModel *pm) {
             // d = b + z and e = b - z, both rows listing b first.
             ASSERT_EQ(0, presolve_reserve_rows(e, pm, 2));
             // The coefficients of z in the two rows, 1 for d = b + z and -1 for e = b - z.
             const double zc[2] = {1, -1};
             for (int32_t r = 0; r < 2; r++) {
                 pm->row_sense[r] = '=';
                 ASSERT_EQ(0, presolve_insert_nonzero(e, pm, r, 2 + r, -1.0, nullptr));
                 ASSERT_EQ(0, presolve_insert_nonzero(e, pm, r, 1, zc[r], nullptr));
                 ASSERT_EQ(0, presolve_insert_nonzero(e, pm, r, 0, 1.0, nullptr));
             }
         }},
        {"substitution for linearization",
         {{0, 0, 0, 0}, {10, 10, 1, 1}, "CCBB", {{{}, {{0, 1, 1}}, '<', 10}}},
         [](Env *e, PresolveModel *pm) {
             e->pv.PreQLinearize = 1;
             const int rc = presolve_qc_subst_for_linearize(e, pm);
             // The constraint is either rewritten whole or left as it was.
             const int32_t nq = pm->qc.quad_end[0] - pm->qc.quad_begin[0];
             // Two products after success and the single old one after a failure; a state in
             // between would be a constraint with a different meaning.
             EXPECT_EQ(rc == 0 ? 2 : 1, nq);
             return rc;
         },
         0,
         [](Env *e, PresolveModel *pm) {
             ASSERT_EQ(0, presolve_reserve_rows(e, pm, 1));
             pm->row_sense[0] = '=';
             pm->row_rhs[0] = 4;
             // The row x + 2 b1 + 3 b2 = 4, entered from the last column to the first so that it
             // lists them in rising order.
             const double row[4] = {1, 0, 2, 3};
             for (int32_t j = 3; j >= 0; j--) {
                 if (row[j] != 0.0) {
                     ASSERT_EQ(0, presolve_insert_nonzero(e, pm, 0, j, row[j], nullptr));
                 }
             }
         }},
        {"complementarity", {{0, 0, 0, 0}, {10, 10, 10, 10}, "", {{{}, {{0, 1, 1}, {2, 3, 1}}, '=', 0}}},
         [](Env *e, PresolveModel *pm) { return presolve_qc_complementarity_sos(e, pm); }, 1},
    };
    for (const Run &run : runs) {
        bool finished = false;
        // The budget goes up by one each round, so the failure moves from the first allocation to
        // the next until the pass gets through. The limit of 200 ends the loop for a pass that
        // never does, and finished then stays false.
        for (long budget = 0; budget < 200 && !finished; budget++) {
            // The build and the setup must not run into the limit; just the pass is to see a
            // failure.
            env.never_fail();
            PresolveModel *pm = build(env.get(), run.m);
            ASSERT_NE(nullptr, pm) << run.what;
            ModelDeleter guard{env.get(), pm};
            if (run.setup != nullptr) run.setup(env.get(), pm);
            // From here on that many allocations succeed and the next one fails.
            env.fail_after(budget);
            const int rc = run.pass(env.get(), pm);
            // Lifted before the checks, so that a failure seen below comes from what the pass left
            // behind.
            env.never_fail();
            ASSERT_TRUE(rc == 0 || rc == KSM_ERROR_OUT_OF_MEMORY) << run.what << " rc " << rc;
            // Asked after a failure as well: the rows and columns have to agree with each other
            // even when the pass stopped halfway.
            presolve_test::expect_linked_form_consistent(pm);
            if (rc == 0) {
                finished = true;
                EXPECT_EQ(run.removed, pm->counts.qconstrs_removed) << run.what;
            }
        }
        EXPECT_TRUE(finished) << run.what;
    }
}

}  // namespace
