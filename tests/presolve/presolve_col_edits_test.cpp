// Column edits on the linked form: the affine substitution and its factor
// guard, shift and complement to a binary, the negligible-entry removal and
// the activity update for bound changes; every edit leaves activity data
// equal to a fresh computation, and presolved points of an edited model map
// back to points of the original model.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "model/model.h"
#include "presolve/kernel/linked_purge.h"
#include "presolve/kernel/presolve_col_edits.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/kernel/row_activity.h"
#include "presolve/load/presolved_model_build.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolve/postsolve/reduction_log.h"
#include "presolve/postsolve/reduction_records.h"
#include "presolve_test_env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "test_env.h"
#include "working_model_fixture.h"

namespace {

using presolve_test::BudgetEnv;

constexpr double INF = 1e30;

struct Entry {
    int32_t row, col;
    double value;
};

// A working model from bounds, rows and entries, with the activity data
// computed; with exact_pool the node pool holds exactly the entries, so that
// the next insertion has to grow it.
PresolveModel *build_model(Env *env, const std::vector<double> &lb, const std::vector<double> &ub,
                           const std::vector<double> &obj, const std::vector<char> &sense,
                           const std::vector<double> &rhs, const std::vector<Entry> &entries,
                           bool exact_pool = false) {
    PresolveModel *pm =
        presolve_test::make_model(env, int32_t(rhs.size()), int32_t(lb.size()));
    if (pm == nullptr) return nullptr;
    pm->load.mip_presolve = 1;
    EXPECT_EQ(0, env_array_resize(env, pm->col_type, pm->col_capacity));
    if (exact_pool) {
        EXPECT_EQ(0, presolve_alloc_first_block(env, pm, int64_t(entries.size())));
    }
    for (size_t j = 0; j < lb.size(); j++) {
        pm->col_lb[j] = lb[j];
        pm->col_ub[j] = ub[j];
        pm->col_obj[j] = obj[j];
        pm->col_type[j] = 'C';
    }
    for (size_t r = 0; r < rhs.size(); r++) {
        pm->row_rhs[r] = rhs[r];
        pm->row_sense[r] = sense[r];
    }
    for (size_t k = entries.size(); k-- > 0;)
        EXPECT_EQ(0, presolve_insert_nonzero(env, pm, entries[k].row, entries[k].col,
                                             entries[k].value, nullptr));
    presolve_compute_row_activity(pm, env, 0, nullptr);
    return pm;
}

std::map<std::pair<int32_t, int32_t>, double> live_entries(const PresolveModel *pm) {
    std::map<std::pair<int32_t, int32_t>, double> out;
    for (int32_t r = 0; r < pm->num_rows; r++)
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) out[{r, e->column}] = e->value;
    return out;
}

// The activity data of every live row equal those of a fresh computation.
void expect_activity_fresh(PresolveModel *pm, Env *env) {
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0) continue;
        const int32_t max_inf = pm->row_max_inf[r], min_inf = pm->row_min_inf[r];
        const double max_gap = pm->row_max_gap[r], min_gap = pm->row_min_gap[r];
        presolve_compute_row_activity(pm, env, 1, &r);
        EXPECT_EQ(pm->row_max_inf[r], max_inf) << "row " << r;
        EXPECT_EQ(pm->row_min_inf[r], min_inf) << "row " << r;
        EXPECT_NEAR(pm->row_max_gap[r], max_gap, 1e-12 * (1 + std::fabs(max_gap))) << "row " << r;
        EXPECT_NEAR(pm->row_min_gap[r], min_gap, 1e-12 * (1 + std::fabs(min_gap))) << "row " << r;
        // The stored bounds are outward: never inside the fresh ones.
        EXPECT_GE(max_gap, pm->row_max_gap[r] - 1e-12 * (1 + std::fabs(max_gap)));
        EXPECT_LE(min_gap, pm->row_min_gap[r] + 1e-12 * (1 + std::fabs(min_gap)));
    }
}

int record_count(const PresolveModel *pm) {
    int n = 0;
    for (const ReductionRecord *r = pm->reductions.records; r != nullptr; r = r->next) n++;
    return n;
}

class ColEditsTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.get()->pv.FeasibilityTol = 1e-6;
        env.get()->pv.KEST_PAR_AGGMULTLIMIT = 1e14;
    }
    void TearDown() override { presolve_model_free(env.get(), &pm); }

    // Column 0 is c, column 1 is t, column 2 another column:
    //   row 0: 4 x_c + x_t        <= 10
    //   row 1:   x_c       + x_2  <= 8
    //   row 2:         x_t + x_2  <= 6
    void make_substitution_model(bool exact_pool = false) {
        pm = build_model(env.get(), {3, 0, 0}, {23, 10, 5}, {5, 1, 2}, {'<', '<', '<'},
                         {10, 8, 6},
                         {{0, 0, 4}, {0, 1, 1}, {1, 0, 1}, {1, 2, 1}, {2, 1, 1}, {2, 2, 1}},
                         exact_pool);
        ASSERT_NE(nullptr, pm);
        scratch.assign(size_t(pm->num_rows), nullptr);
    }

    int substitute(double a, double b, int32_t *marks = nullptr) {
        return presolve_subst_col_affine_linked(pm, env.get(), 1, 0, a, b, scratch.data(), marks,
                                                &substs, &inserted);
    }

    BudgetEnv env;
    PresolveModel *pm = nullptr;
    std::vector<PresolveNode *> scratch;
    int32_t substs = 0;
    int32_t inserted = 0;
};

TEST_F(ColEditsTest, AffineSubstitutionRewritesRowsObjectiveAndWritesItsRecord) {
    ASSERT_NO_FATAL_FAILURE(make_substitution_model());
    ASSERT_EQ(0, substitute(2.0, 3.0));
    // 4 (2 x_t + 3) + x_t <= 10 is 9 x_t <= -2; x_c <= 8 - x_2 becomes
    // 2 x_t + x_2 <= 5 through a new entry of t.
    const auto entries = live_entries(pm);
    const std::map<std::pair<int32_t, int32_t>, double> expected = {
        {{0, 1}, 9.0}, {{1, 1}, 2.0}, {{1, 2}, 1.0}, {{2, 1}, 1.0}, {{2, 2}, 1.0}};
    EXPECT_EQ(expected, entries);
    EXPECT_EQ(-2.0, pm->row_rhs[0]);
    EXPECT_EQ(5.0, pm->row_rhs[1]);
    EXPECT_EQ(6.0, pm->row_rhs[2]);
    EXPECT_EQ(15.0, pm->obj_constant);  // 3 x col_obj[c]
    EXPECT_EQ(11.0, pm->col_obj[1]);    // 1 + 2 x 5
    EXPECT_EQ(0.0, pm->col_obj[0]);
    EXPECT_EQ(-3, pm->col_len[0]);
    EXPECT_EQ(3, pm->col_len[1]);
    EXPECT_EQ(1, pm->counts.cols_removed);
    EXPECT_EQ(1, substs);
    EXPECT_EQ(1, inserted);
    EXPECT_EQ(2.0, pm->col_subst_max_factor[1]);
    EXPECT_EQ(1.0, pm->col_subst_min_factor[1]);

    ASSERT_EQ(1, record_count(pm));
    ASSERT_EQ(REDREC_SUBST_COL, pm->reductions.records->type);
    const RedSubstColShort *p = redrec_payload<RedSubstColShort>(pm->reductions.records);
    EXPECT_EQ(0, p->column);
    EXPECT_EQ(3.0, p->constant);
    ASSERT_EQ(1, p->n);
    EXPECT_EQ(1, p->columns[0]);
    EXPECT_EQ(2.0, p->coefs[0]);

    expect_activity_fresh(pm, env.get());
    presolve_purge_deleted_nonzeros(pm, 1);
    presolve_test::expect_linked_form_consistent(pm);
}

// With a mark array the touched rows are marked and their activity left to
// the caller.
TEST_F(ColEditsTest, AffineSubstitutionMarksRowsForTheCaller) {
    ASSERT_NO_FATAL_FAILURE(make_substitution_model());
    std::vector<int32_t> marks(3, 0);
    const double gap0 = pm->row_max_gap[0];
    ASSERT_EQ(0, substitute(2.0, 3.0, marks.data()));
    EXPECT_EQ((std::vector<int32_t>{1, 1, 0}), marks);
    EXPECT_EQ(gap0, pm->row_max_gap[0]);
    // 9 x_t <= -2 with x_t in [0, 10].
    presolve_compute_row_activity(pm, env.get(), 0, nullptr);
    EXPECT_EQ(2.0, pm->row_min_gap[0]);
    EXPECT_EQ(92.0, pm->row_max_gap[0]);
}

TEST_F(ColEditsTest, AffineSubstitutionThatCancelsLeavesAnEmptyRow) {
    // x_c + x_t <= 1 with x_c = -x_t.
    pm = build_model(env.get(), {-5, -5}, {5, 5}, {1, 1}, {'<'}, {1}, {{0, 0, 1}, {0, 1, 1}});
    ASSERT_NE(nullptr, pm);
    scratch.assign(1, nullptr);
    ASSERT_EQ(0, substitute(-1.0, 0.0));
    EXPECT_EQ(0, pm->row_len[0]);
    EXPECT_EQ(1.0, pm->row_rhs[0]);
    EXPECT_EQ(0, pm->col_len[1]);
    EXPECT_TRUE(live_entries(pm).empty());
    EXPECT_EQ(0.0, pm->col_obj[1]);
    expect_activity_fresh(pm, env.get());
}

// A remainder below 1e-10 that does not vanish goes only when it cannot
// matter over t's bounds; over an unbounded t it stays, so the row keeps
// its meaning.
TEST_F(ColEditsTest, TinyRemainderStaysUnlessNegligibleOverTheBounds) {
    const double a = -1.0 + 0x1p-40;  // leaves 2^-40 (about 9e-13) in the row
    struct Case {
        double t_ub;
        bool dropped;
    } cases[] = {{1.0, true}, {INF, false}, {1e8, false}};
    for (const Case &c : cases) {
        presolve_model_free(env.get(), &pm);
        pm = build_model(env.get(), {-5, 0}, {5, c.t_ub}, {0, 0}, {'<'}, {1},
                         {{0, 0, 1}, {0, 1, 1}});
        ASSERT_NE(nullptr, pm);
        scratch.assign(1, nullptr);
        ASSERT_EQ(0, substitute(a, 0.0));
        EXPECT_EQ(c.dropped ? 0 : 1, pm->row_len[0]) << "t_ub " << c.t_ub;
        if (!c.dropped) {
            EXPECT_EQ(0x1p-40, (live_entries(pm)[{0, 1}]));
        }
        expect_activity_fresh(pm, env.get());
    }
}

TEST_F(ColEditsTest, AffineSubstitutionRefusesBadArgumentsUnchanged) {
    ASSERT_NO_FATAL_FAILURE(make_substitution_model());
    const auto before = live_entries(pm);
    EXPECT_EQ(ERR_INVALID_ARGUMENT, presolve_subst_col_affine_linked(
                                        pm, env.get(), 0, 0, 2.0, 0.0, scratch.data(), nullptr,
                                        nullptr, nullptr));
    EXPECT_EQ(ERR_INVALID_ARGUMENT, presolve_subst_col_affine_linked(
                                        pm, env.get(), 7, 0, 2.0, 0.0, scratch.data(), nullptr,
                                        nullptr, nullptr));
    // A column with quadratic objective terms is still named by them.
    pm->col_flags[0] |= COLFLAG_QOBJ;
    EXPECT_EQ(ERR_INVALID_ARGUMENT, substitute(2.0, 3.0));
    int32_t accepted = 1;
    EXPECT_EQ(0, presolve_try_subst_col_affine(env.get(), pm, 0, 1, 2.0, 3.0, scratch.data(),
                                               nullptr, &substs, &inserted, 0, &accepted));
    EXPECT_EQ(0, accepted);
    EXPECT_EQ(before, live_entries(pm));
    EXPECT_EQ(nullptr, pm->reductions.records);
    EXPECT_EQ(0, substs);
}

// The factor guard with KEST_PAR_AGGMULTLIMIT M: |a| times the largest
// factor of c at most M, |a| times the smallest at least 1/M.
TEST_F(ColEditsTest, FactorGuardRefusesAndTestOnlyChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(make_substitution_model());
    env.get()->pv.KEST_PAR_AGGMULTLIMIT = 1e6;
    pm->col_subst_max_factor[0] = 1e3;
    pm->col_subst_min_factor[0] = 1e-3;
    const auto before = live_entries(pm);
    struct Case {
        double a;
        int32_t test_only;
        int32_t accepted;
    } cases[] = {{2e3, 0, 0}, {1e-4, 0, 0}, {0.0, 0, 0}, {1e3, 1, 1}, {-1e-3, 1, 1}};
    for (const Case &c : cases) {
        int32_t accepted = -1;
        EXPECT_EQ(0, presolve_try_subst_col_affine(env.get(), pm, 0, 1, c.a, 0.0, scratch.data(),
                                                   nullptr, &substs, &inserted, c.test_only,
                                                   &accepted));
        EXPECT_EQ(c.accepted, accepted) << "a " << c.a;
    }
    EXPECT_EQ(before, live_entries(pm));
    EXPECT_EQ(nullptr, pm->reductions.records);

    int32_t accepted = 0;
    ASSERT_EQ(0, presolve_try_subst_col_affine(env.get(), pm, 0, 1, 1e3, 0.0, scratch.data(),
                                               nullptr, &substs, &inserted, 0, &accepted));
    EXPECT_EQ(1, accepted);
    EXPECT_EQ(-3, pm->col_len[0]);
    EXPECT_EQ(1e6, pm->col_subst_max_factor[1]);
    EXPECT_EQ(1, substs);
}

// Each allocation of the substitution failing in turn (the node block for
// the new entry of t, the record) gives 10001 with the model as it was.
TEST_F(ColEditsTest, AffineSubstitutionAllocationFailuresChangeNothing) {
    for (long budget = 0;; budget++) {
        ASSERT_LT(budget, 50);
        presolve_model_free(env.get(), &pm);
        env.never_fail();
        ASSERT_NO_FATAL_FAILURE(make_substitution_model(true));
        const auto before = live_entries(pm);
        const std::vector<double> rhs(pm->row_rhs, pm->row_rhs + 3);
        env.fail_after(budget);
        const int rc = substitute(2.0, 3.0);
        env.never_fail();
        if (rc == 0) {
            EXPECT_GT(budget, 0);
            break;
        }
        EXPECT_EQ(ERR_OUT_OF_MEMORY, rc);
        EXPECT_EQ(before, live_entries(pm));
        EXPECT_EQ(rhs, std::vector<double>(pm->row_rhs, pm->row_rhs + 3));
        EXPECT_EQ(2, pm->col_len[0]);
        EXPECT_EQ(2, pm->col_len[1]);
        EXPECT_EQ(0.0, pm->obj_constant);
        EXPECT_EQ(nullptr, pm->reductions.records);
        EXPECT_EQ(0, pm->counts.cols_removed);
        EXPECT_EQ(1.0, pm->col_subst_max_factor[1]);
        presolve_test::expect_linked_form_consistent(pm);
    }
}

// One column over [2, 7] in two rows, with quadratic objective terms:
//   row 0: 3 x0 + x1 <= 30,  row 1: -2 x0 + x1 = 1
//   objective x0 + x1 + 1/2 (4 x0^2 + 2 x0 x1 + 2 x1 x0 + 6 x1^2)
class ShiftComplementTest : public ColEditsTest {
protected:
    void SetUp() override {
        ColEditsTest::SetUp();
        pm = build_model(env.get(), {2, 0}, {7, 10}, {1, 1}, {'<', '='}, {30, 1},
                         {{0, 0, 3}, {0, 1, 1}, {1, 0, -2}, {1, 1, 1}});
        ASSERT_NE(nullptr, pm);
        Env *e = env.get();
        ASSERT_EQ(0, env_array_resize(e, pm->qobj.diag, pm->col_capacity));
        ASSERT_EQ(0, env_array_resize(e, pm->qobj.start, pm->col_capacity + 1));
        ASSERT_EQ(0, env_array_resize(e, pm->qobj.count, pm->col_capacity));
        ASSERT_EQ(0, env_array_resize(e, pm->qobj.index, 2));
        ASSERT_EQ(0, env_array_resize(e, pm->qobj.value, 2));
        pm->qobj.diag[0] = 4.0;
        pm->qobj.diag[1] = 6.0;
        pm->qobj.start[0] = 0;
        pm->qobj.start[1] = 1;
        pm->qobj.start[2] = 2;
        pm->qobj.count[0] = 1;
        pm->qobj.count[1] = 1;
        pm->qobj.index[0] = 1;
        pm->qobj.value[0] = 2.0;
        pm->qobj.index[1] = 0;
        pm->qobj.value[1] = 2.0;
        pm->col_flags[0] |= COLFLAG_QOBJ;
        pm->col_flags[1] |= COLFLAG_QOBJ;
    }

    double objective(const double *x) const {
        double v = pm->obj_constant;
        for (int32_t j = 0; j < 2; j++)
            v += pm->col_obj[j] * x[j] + 0.5 * pm->qobj.diag[j] * x[j] * x[j];
        for (int32_t j = 0; j < 2; j++)
            for (int32_t p = pm->qobj.start[j]; p < pm->qobj.start[j] + pm->qobj.count[j]; p++)
                v += 0.5 * pm->qobj.value[p] * x[j] * x[pm->qobj.index[p]];
        return v;
    }
    double activity(int32_t r, const double *x) const {
        double v = 0.0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) v += e->value * x[e->column];
        return v - pm->row_rhs[r];
    }
};

TEST_F(ShiftComplementTest, BoundsTwoSevenBecomeABinaryWithItsRecord) {
    struct Case {
        int32_t complement;
        double offset, scale;
    } cases[] = {{0, 2.0, 5.0}, {1, 7.0, -5.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.complement);
        presolve_model_free(env.get(), &pm);
        SetUp();  // a fresh model for each case
        // Objective and row values at x0 in {2, 7} and a few x1, before.
        const double x1s[] = {0.0, 1.5, 10.0};
        std::vector<double> obj_before, act_before;
        for (double x0 : {2.0, 7.0})
            for (double x1 : x1s) {
                const double x[] = {x0, x1};
                obj_before.push_back(objective(x));
                act_before.push_back(activity(0, x));
                act_before.push_back(activity(1, x));
            }
        ASSERT_EQ(0, presolve_shift_or_complement_col(env.get(), pm, 0, c.complement, pm->work));
        EXPECT_EQ(0.0, pm->col_lb[0]);
        EXPECT_EQ(1.0, pm->col_ub[0]);
        EXPECT_EQ('B', pm->col_type[0]);
        EXPECT_EQ(1, pm->counts.col_transforms);
        EXPECT_EQ(2, pm->counts.bound_changes);
        EXPECT_EQ(2, pm->counts.coef_changes);
        ASSERT_NE(nullptr, pm->reductions.records);
        ASSERT_EQ(REDREC_COL_AFFINE, pm->reductions.records->type);
        const RedColAffine *p = redrec_payload<RedColAffine>(pm->reductions.records);
        EXPECT_EQ(0, p->column);
        EXPECT_EQ(c.offset, p->offset);
        EXPECT_EQ(c.scale, p->scale);
        // The same values at y with x0 = offset + scale y.
        size_t k = 0, o = 0;
        for (double x0 : {2.0, 7.0})
            for (double x1 : x1s) {
                const double x[] = {(x0 - c.offset) / c.scale, x1};
                EXPECT_NEAR(obj_before[o++], objective(x), 1e-9);
                EXPECT_NEAR(act_before[k++], activity(0, x), 1e-9);
                EXPECT_NEAR(act_before[k++], activity(1, x), 1e-9);
            }
        expect_activity_fresh(pm, env.get());
        presolve_model_free(env.get(), &pm);
    }
}

TEST_F(ShiftComplementTest, ZeroOneShiftOnlyRetypesAndUnboundedIsRefused) {
    pm->col_lb[0] = 0.0;
    pm->col_ub[0] = 1.0;
    ASSERT_EQ(0, presolve_shift_or_complement_col(env.get(), pm, 0, 0, pm->work));
    EXPECT_EQ(nullptr, pm->reductions.records);
    EXPECT_EQ('B', pm->col_type[0]);
    EXPECT_EQ(0, pm->counts.bound_changes);
    EXPECT_EQ(1, pm->counts.col_transforms);
    EXPECT_EQ(3.0, (live_entries(pm)[{0, 0}]));

    pm->col_ub[1] = INF;
    EXPECT_EQ(ERR_INVALID_ARGUMENT,
              presolve_shift_or_complement_col(env.get(), pm, 1, 0, pm->work));
    pm->col_ub[1] = 10.0;
    pm->col_flags[1] |= COLFLAG_SOS1;
    EXPECT_EQ(ERR_INVALID_ARGUMENT,
              presolve_shift_or_complement_col(env.get(), pm, 1, 1, pm->work));
    EXPECT_EQ(nullptr, pm->reductions.records);
    EXPECT_EQ(10.0, pm->col_ub[1]);
}

TEST_F(ShiftComplementTest, RecordAllocationFailureChangesNothing) {
    const auto before = live_entries(pm);
    env.fail_after(0);
    EXPECT_EQ(ERR_OUT_OF_MEMORY, presolve_shift_or_complement_col(env.get(), pm, 0, 1, pm->work));
    env.never_fail();
    EXPECT_EQ(before, live_entries(pm));
    EXPECT_EQ(2.0, pm->col_lb[0]);
    EXPECT_EQ(7.0, pm->col_ub[0]);
    EXPECT_EQ('C', pm->col_type[0]);
    EXPECT_EQ(0.0, pm->obj_constant);
    EXPECT_EQ(0, pm->counts.col_transforms);
}

// Removing an entry's old contribution keeps the activity data equal to a
// fresh computation without the entry, finite and infinite bounds alike.
TEST_F(ColEditsTest, DropTinyCoefKeepsActivityExact) {
    pm = build_model(env.get(), {0, -INF, 1}, {INF, 4, 3}, {0, 0, 0}, {'<'}, {5},
                     {{0, 0, 3}, {0, 1, -2}, {0, 2, 0.1}});
    ASSERT_NE(nullptr, pm);
    struct Case {
        int32_t col;
        double new_coef;
        bool dropped;
    } cases[] = {{2, 1e-12, false}, {2, -1e-14, true}, {0, 0.0, true}, {1, 1e-13, true}};
    for (const Case &c : cases) {
        PresolveNode *e = working_model::find_node(pm, 0, c.col);
        ASSERT_NE(nullptr, e);
        const double old = e->value;
        const double removed = presolve_drop_tiny_coef(pm, 0, &e->column, c.col, c.new_coef, old,
                                                       INF, pm->col_lb, pm->col_ub);
        EXPECT_EQ(c.dropped ? old : 0.0, removed) << "column " << c.col;
        EXPECT_EQ(c.dropped, e->column < 0);
        expect_activity_fresh(pm, env.get());
    }
    EXPECT_EQ(0, pm->row_len[0]);
    EXPECT_EQ(0, pm->row_max_inf[0]);
    EXPECT_EQ(0, pm->row_min_inf[0]);
    EXPECT_EQ(-5.0, pm->row_max_gap[0]);
    // An entry already deleted is left alone.
    PresolveNode *gone = pm->col_head[0];
    EXPECT_EQ(0.0, presolve_drop_tiny_coef(pm, 0, &gone->column, 0, 0.0, 3.0, INF, pm->col_lb,
                                           pm->col_ub));
    EXPECT_EQ(0, pm->row_len[0]);
}

// Bound changes between finite and infinite, in both directions, against a
// fresh computation.
TEST_F(ColEditsTest, ActivityUpdateMatchesAFreshComputation) {
    pm = build_model(env.get(), {0, -INF, 1}, {INF, 4, 3}, {0, 0, 0}, {'<', '='}, {5, 2},
                     {{0, 0, 3}, {0, 1, -2}, {0, 2, 0.1}, {1, 0, -1.5}, {1, 2, 7}});
    ASSERT_NE(nullptr, pm);
    struct Change {
        int32_t col;
        double lb, ub;
    } changes[] = {{0, 0, 10}, {1, -3, 4}, {0, -INF, 10}, {2, 2, 2}, {1, -INF, INF}, {0, 1, 1}};
    for (const Change &c : changes) {
        presolve_update_activity_linked(pm, c.col, pm->col_lb[c.col], pm->col_ub[c.col], c.lb,
                                        c.ub, INF);
        pm->col_lb[c.col] = c.lb;
        pm->col_ub[c.col] = c.ub;
        SCOPED_TRACE(c.col);
        expect_activity_fresh(pm, env.get());
    }
}

// Postsolve round trip: after an affine substitution and a complement the
// presolved model is built; every presolved point that meets the presolved
// rows maps back (uncrush_primal) to a point that meets the original rows
// and bounds with the same objective value.
class ColEditsRoundTripTest : public QuietEnvTest {
protected:
    void TearDown() override {
        presolve_model_free(menv(), &pm);
        QuietEnvTest::TearDown();
    }
    Env *menv() { return model != nullptr ? model->env : nullptr; }

    // Value of the presolved model's rows and objective at px; the largest
    // violation of rows and bounds.
    double presolved_violation(const std::vector<double> &px, double *obj) {
        const ModelData *d = model->presolve_link.presolved->data;
        std::vector<double> act(size_t(d->num_constrs), 0.0);
        double v = d->lin.obj_con;
        double worst = 0.0;
        for (int j = 0; j < d->num_vars; j++) {
            v += d->lin.obj[j] * px[size_t(j)];
            worst = std::fmax(worst, d->lin.lb[j] - px[size_t(j)]);
            worst = std::fmax(worst, px[size_t(j)] - d->lin.ub[j]);
            for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j];
                 k++)
                act[size_t(d->matrix.row_ind[k])] += d->matrix.coef[k] * px[size_t(j)];
        }
        for (int i = 0; i < d->num_constrs; i++) {
            const double g = act[size_t(i)] - d->lin.rhs[i];
            worst = std::fmax(worst, d->lin.sense[i] == '=' ? std::fabs(g)
                                     : d->lin.sense[i] == '>' ? -g
                                                              : g);
        }
        *obj = v;
        return worst;
    }

    // Substitutes x0 = 2 x1 + 3, shifts or complements x2, builds and maps
    // presolved points back.
    void run_round_trip(int32_t complement);

    working_model::LpData data;
    PresolveModel *pm = nullptr;
};

TEST_F(ColEditsRoundTripTest, PresolvedPointsMapBackToFeasibleOriginalPoints) {
    for (int32_t complement : {0, 1}) {
        SCOPED_TRACE(complement);
        presolve_model_free(menv(), &pm);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(run_round_trip(complement));
    }
}

void ColEditsRoundTripTest::run_round_trip(int32_t complement) {
    // min x0 + 2 x1 - x2 + 3 x3
    //   r0:  x0 - 2 x1      = 3     (defines x0 = 2 x1 + 3)
    //   r1: 4 x0 + x1 + x3 <= 40
    //   r2:  x0 + x2 - x3  <= 20
    //   r3:  x1 + x2       >= 2 (held as -x1 - x2 <= -2)
    // x0 in [3, 23], x1 in [0, 10], x2 in [2, 7] (two-valued), x3 in [0, 4].
    data.obj = {1, 2, -1, 3};
    data.lb = {3, 0, 2, 0};
    data.ub = {23, 10, 7, 4};
    data.vtype = {'C', 'C', 'C', 'C'};
    data.sense = {'=', '<', '<', '<'};
    data.rhs = {3, 40, 20, -2};
    data.rows = {{{0, 1}, {1, -2}},
                 {{0, 4}, {1, 1}, {3, 1}},
                 {{0, 1}, {2, 1}, {3, -1}},
                 {{1, -1}, {2, -1}}};
    model = working_model::load_original(env, data);
    ASSERT_NE(nullptr, model) << KSMgeterrormsg(env);
    ASSERT_EQ(0, working_model::fill_working(menv(), model, data, 1, &pm));
    presolve_compute_row_activity(pm, menv(), 0, nullptr);

    std::vector<PresolveNode *> scratch(size_t(pm->num_rows), nullptr);
    ASSERT_EQ(0, presolve_subst_col_affine_linked(pm, menv(), 1, 0, 2.0, 3.0, scratch.data(),
                                                  nullptr, nullptr, nullptr));
    // r0 cancels to 0 = 0 and goes.
    ASSERT_EQ(0, pm->row_len[0]);
    EXPECT_EQ(0.0, pm->row_rhs[0]);
    pm->row_len[0] = -1;
    pm->counts.rows_removed++;
    ASSERT_EQ(0, presolve_shift_or_complement_col(menv(), pm, 2, complement, pm->work));
    ASSERT_EQ(0, presolved_model_build(model, pm, nullptr, 1));
    const Model *pre = model->presolve_link.presolved;
    ASSERT_NE(nullptr, pre);
    const int np = pre->data->num_vars;
    ASSERT_EQ(3, np);  // x1, y (for x2), x3
    EXPECT_EQ('B', pre->data->lin.vtype[1]);

    int checked = 0;
    for (double x1 : {0.0, 1.0, 2.5, 8.0, 10.0})
        for (double y : {0.0, 1.0})
            for (double x3 : {0.0, 1.0, 4.0}) {
                const std::vector<double> px = {x1, y, x3};
                double pobj = 0.0;
                if (presolved_violation(px, &pobj) > 1e-9) continue;
                std::vector<double> x(4, -99.0);
                ASSERT_EQ(0, uncrush_primal(menv(), model->presolve_link.log, px.data(),
                                            x.data(), 4));
                EXPECT_LE(working_model::max_violation(data, x), 1e-9)
                    << x1 << " " << y << " " << x3;
                EXPECT_NEAR(pobj, working_model::objective(data, x), 1e-9);
                EXPECT_TRUE(x[2] == 2.0 || x[2] == 7.0);
                checked++;
            }
    EXPECT_GT(checked, 5);
}

}  // namespace
