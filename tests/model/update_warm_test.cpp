// Warm start across model updates: validation of host-given start data,
// the warm-start level, carrying the basis and applying bound changes to a
// kept simplex workspace.
#include <gtest/gtest.h>

#include <vector>

#include "model/change_attrs.h"
#include "model/change_elements.h"
#include "model/solution.h"
#include "model/update.h"
#include "model/warm_start.h"
#include "model_edit_fixture.h"
#include "runtime/alloc.h"
#include "simplex/simplex_work.h"

namespace {

// Drives a small model through queued edits and an update, then checks which warm-start data is
// left. Many tests plant a hand-built simplex workspace, queue a change and call update(). The
// workspace then either stays attached, hands its statuses to the model's basis record, or leaves
// no usable basis behind. Other tests hand in basis or start arrays and check the state an update
// gives them. Nothing is optimised here: statuses, norms and solution values are all planted. A
// few tests call the validation step or the bound step directly, outside an update.
constexpr int NG = BASIS_STATUS_NOT_GIVEN;
// Marks a start entry without a value. One such entry makes its half of the start vector
// incomplete, as in {5, 6, 7, 8, U}.
constexpr double U = MODEL_UNDEFINED;

// Status vectors list the variables first and the row slacks after them, so with four variables
// row i is entry 4 + i. A status of 0 or more is basic, -1 is nonbasic at the lower bound, -2
// nonbasic at the upper bound and -3 nonbasic free. A basis for a linear model needs as many basic
// entries as rows, which is why the planted vectors hold five.
class UpdateWarmTest : public ModelEditTest {
protected:
    // A workspace as a finished simplex leaves it: every slack basic (row i
    // at position i), every variable at its lower bound unless given.
    SimplexWork *give_workspace(std::vector<int> status = {}) {
        Env *e = model->env;
        const int n = 4, m = 5;
        if (status.empty()) status = {-1, -1, -1, -1, 0, 1, 2, 3, 4};
        // Zeroed memory leaves fields not set below at null or 0, so a test that needs solution
        // values has to add x and pi itself. The tests never free the workspace or its arrays;
        // once attached they are left to the model.
        SimplexWork *w = static_cast<SimplexWork *>(env_calloc(e, 1, sizeof(SimplexWork)));
        w->model = model;
        w->status = 2;
        w->lp.num_cols = n;
        w->lp.num_rows = m;
        // Callers pass n + m = 9 entries, so that entry k here lines up with dual_norms[k] below.
        w->basis.published = static_cast<int32_t *>(env_malloc(e, sizeof(int32_t) * status.size()));
        std::copy(status.begin(), status.end(), w->basis.published);
        w->basis.published_len = static_cast<int32_t>(status.size());
        w->basis.range_limit = 1e10;
        // Starts out valid so that a test can see whether a bound change cleared it.
        w->lp.rowwise.valid = 1;
        w->has_dual_norms = 1;
        w->dual_norms = static_cast<double *>(env_malloc(e, sizeof(double) * (n + m)));
        // The distinct values 10 to 18 show which entry a norm came from once deletions or
        // insertions have moved it: the slack of row 2, entry 6, has 16.
        for (int k = 0; k < n + m; k++) w->dual_norms[k] = 10.0 + k;
        model->simplex = w;
        return w;
    }

    // Needs a record with a status array and a nonnegative size, so tests check basis_usable()
    // before they call it.
    std::vector<int> statuses() {
        BasisRecord *b = model->basis;
        return std::vector<int>(b->status, b->status + b->size);
    }
    bool basis_usable() { return basis_record_usable(model) != 0; }
    int update() { return KSMupdatemodel(model); }

    const char *const discard_both =
        "Warning: LP warm-starts, PStart/DStart, discarded due to model modification\n";
};

// ---- Validation at the start of an update ----

TEST_F(UpdateWarmTest, StartVectorsAreJudgedAtTheNextUpdate) {
    // The two halves are judged separately, each counting only if no entry is undefined. An
    // incomplete primal half beside a full dual half therefore gives the dual state instead of
    // losing both.
    struct Case {
        const char *what;
        std::vector<double> primal;  // empty: not set
        std::vector<double> dual;
        int expected;
    };
    const Case cases[] = {
        {"both complete", {1, 2, 3, 4}, {5, 6, 7, 8, 9}, START_STATE_COMPLETE},
        {"one dual missing", {1, 2, 3, 4}, {5, 6, 7, 8, U}, START_STATE_PRIMAL},
        {"primal only", {1, 2, 3, 4}, {}, START_STATE_PRIMAL},
        {"dual only", {}, {5, 6, 7, 8, 9}, START_STATE_DUAL},
        {"dual incomplete", {}, {5, 6, 7, U, 9}, START_STATE_NONE},
        {"primal incomplete", {1, U, 3, 4}, {5, 6, 7, 8, 9}, START_STATE_DUAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A negative count with null values forgets primal and dual values alike, whichever half
        // is named, so one call resets the previous case.
        ASSERT_EQ(start_vectors_set(model, 2, 0, -1, nullptr, nullptr), 0);
        if (!c.primal.empty()) {
            // With values present, a count of -1 takes the whole half: four primal values here,
            // five dual ones below.
            ASSERT_EQ(start_vectors_set(model, 1, 0, -1, nullptr, c.primal.data()), 0);
        }
        if (!c.dual.empty()) {
            ASSERT_EQ(start_vectors_set(model, 2, 0, -1, nullptr, c.dual.data()), 0);
        }
        // An incomplete vector is no error; the update still returns 0 and only the resulting
        // state tells.
        ASSERT_EQ(update(), 0);
        EXPECT_EQ(model->basis->start_state, c.expected);
    }
}

// Validation runs twice, once inside the update and once directly, to show that a settled primal
// state is stable.
TEST_F(UpdateWarmTest, PrimalStartStaysPrimalWhenDualsArriveLater) {
    const double x[4] = {1, 2, 3, 4};
    ASSERT_EQ(start_vectors_set(model, 1, 0, -1, nullptr, x), 0);
    ASSERT_EQ(update(), 0);
    ASSERT_EQ(model->basis->start_state, START_STATE_PRIMAL);
    // Only a "given" state is raised to complete.
    update_warm_validate(model);
    EXPECT_EQ(model->basis->start_state, START_STATE_PRIMAL);
}

// With two variables and no rows, the two primal values already fill the whole start vector. The
// state must still fall back to none instead of staying primal or becoming complete.
TEST_F(UpdateWarmTest, CompleteStartsWithoutConstraintsAreDiscarded) {
    KSMmodel *bare = nullptr;
    ASSERT_EQ(KSMnewmodel(KSMgetenv(model), &bare, "bare", 2, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
              0);
    const double x[2] = {1, 2};
    ASSERT_EQ(start_vectors_set(bare, 1, 0, -1, nullptr, x), 0);
    ASSERT_EQ(KSMupdatemodel(bare), 0);
    EXPECT_EQ(bare->basis->start_state, START_STATE_NONE);
    // The fixture holds no pointer to this second model, so the test frees it itself.
    KSMfreemodel(bare);
}

// Basic entries are counted over variables and rows together and must equal the five rows: the
// first three cases have 5, 4 and 6. The last case fails on an entry that was never given.
// Rejection is not an error: update() returns 0, the state stays "given" and one warning is
// logged.
TEST_F(UpdateWarmTest, HostBasisIsValidated) {
    const char *warning = "Warning, invalid warm-start basis discarded\n";
    struct Case {
        const char *what;
        std::vector<int> vbasis, cbasis;
        bool valid;
    };
    const Case cases[] = {
        {"m basic entries", {-1, -2, -1, -3}, {0, 1, 2, 3, 4}, true},
        {"too few basic", {-1, -1, -1, -1}, {0, 1, 2, 3, -1}, false},
        {"too many basic", {0, -1, -1, -1}, {0, 1, 2, 3, 4}, false},
        {"an entry not given", {-1, -1, -1, -1}, {0, 1, NG, 3, 4}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The log collects messages across calls, so it is emptied for the count below to belong
        // to this case alone.
        log.clear();
        ASSERT_EQ(basis_set_arrays(model, c.vbasis.data(), c.cbasis.data()), 0);
        ASSERT_EQ(update(), 0);
        EXPECT_EQ(model->basis->basis_state, c.valid ? BASIS_STATE_VALIDATED : BASIS_STATE_GIVEN);
        EXPECT_EQ(count(warning), c.valid ? 0u : 1u);
        // Two null arrays put the stored basis out of use, so the next case does not build on this
        // one.
        ASSERT_EQ(basis_set_arrays(model, nullptr, nullptr), 0);
    }
}

// One basic variable and five basic slacks make six basic entries for five rows. A linear model
// rejects that count, but with a quadratic objective it is accepted.
TEST_F(UpdateWarmTest, QuadraticObjectiveAcceptsAnyBasicCount) {
    const int q[1] = {0};
    const double qv[1] = {1.0};
    ASSERT_EQ(KSMaddqpterms(model, 1, q, q, qv), 0);
    // The quadratic term goes in with its own update, so the basis set afterwards is judged
    // against a model that is already quadratic.
    ASSERT_EQ(update(), 0);
    const int vb[4] = {0, -1, -1, -1};
    const int cb[5] = {0, 1, 2, 3, 4};
    ASSERT_EQ(basis_set_arrays(model, vb, cb), 0);
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(model->basis->basis_state, BASIS_STATE_VALIDATED);
}

// ---- The warm-start level ----

TEST_F(UpdateWarmTest, BoundChangesKeepTheWorkspaceAndRecordRowShifts) {
    // Variable 0 (in rows 0 and 4) nonbasic at its lower bound, variable 1
    // (row 1) free and nonbasic.
    SimplexWork *w = give_workspace({-1, -3, -1, -1, 0, 1, 2, 3, 4});
    ModelData *d = model->data;
    // The planted status -3 only fits a variable without bounds, so the flags and the lower bound
    // are made to agree with it by hand.
    d->inf_flags[1] = INF_FLAG_LOWER | INF_FLAG_UPPER;
    d->lb[1] = -1e30;
    // Kind 0 moves a lower bound and kind 1 an upper one: variable 0 gets the range 2 to 7 and
    // variable 1 the lower bound 3.
    const int ind[3] = {0, 1, 0};
    const double val[3] = {2.0, 3.0, 7.0};
    const char kind[3] = {0, 0, 1};
    ASSERT_EQ(pending_bounds_change(model, 3, ind, val, kind), 0);
    ASSERT_EQ(update(), 0);

    // The same workspace must still be attached; a change that only carries the basis leaves this
    // pointer null.
    ASSERT_EQ(model->simplex, w);
    EXPECT_EQ(d->lb[0], 2.0);
    EXPECT_EQ(d->ub[0], 7.0);
    EXPECT_EQ(d->lb[1], 3.0);
    EXPECT_EQ(d->inf_flags[0], 0);
    EXPECT_EQ(d->inf_flags[1], INF_FLAG_UPPER);
    EXPECT_EQ(w->basis.published[1], -1);  // free variable now at its lower bound
    // A free variable gaining a bound is enough to invalidate the row-wise copy; moving a finite
    // bound the variable rests on is not.
    EXPECT_EQ(w->lp.rowwise.valid, 0);
    ASSERT_NE(model->basis, nullptr);
    const SparseVector *shift = model->basis->row_shift;
    ASSERT_NE(shift, nullptr);
    // With the count at -1 the test reads the values as a dense array, one per row.
    EXPECT_EQ(shift->count, -1);
    // A shift is the coefficient times the move of the bound the variable rests on. Variable 0
    // goes from 0 to 2 and appears in rows 0 and 4, giving 2 in both. Variable 1 was free, which
    // counts as resting at 0, and now rests at 3. The new upper bound of variable 0 adds nothing,
    // since the variable sits at its lower bound.
    EXPECT_EQ(std::vector<double>(shift->value, shift->value + 5),
              (std::vector<double>{2, 3, 0, 0, 2}));
    EXPECT_EQ(model->basis->num_constrs_seen, 5);
    // The bound record outlives the update, so its count and the touched entry must be reset, or
    // the next update would apply the old change again.
    EXPECT_EQ(pending()->bounds->num_lower, 0);
    EXPECT_EQ(pending()->bounds->new_lb[0], PENDING_LB_UNCHANGED);

    // A second bound-only update adds to the shifts.
    const double again[1] = {5.0};
    ASSERT_EQ(pending_bounds_change(model, 1, ind, again, kind), 0);
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(model->simplex, w);
    // The first update left 2 and this one adds 5 - 2 = 3. The pointer fetched before the second
    // update still works because the same vector is added to.
    EXPECT_EQ(shift->value[0], 5.0);
}

TEST_F(UpdateWarmTest, ScaledColumnsTakeScaledBounds) {
    SimplexWork *w = give_workspace();
    ModelData *d = model->data;
    std::vector<double> scales(9, 4.0);
    // The model only borrows this local array, so the pointer is set back to null before the
    // vector goes out of scope.
    d->col_scale = scales.data();
    const int ind[1] = {2};
    const double val[1] = {8.0};
    const char kind[1] = {0};
    ASSERT_EQ(pending_bounds_change(model, 1, ind, val, kind), 0);
    ASSERT_EQ(update(), 0);
    d->col_scale = nullptr;
    EXPECT_EQ(model->simplex, w);
    // The caller's bound of 8 is stored as 8 / 4 = 2, and the row shift is worked out from the
    // scaled value too.
    EXPECT_EQ(d->lb[2], 2.0);
    EXPECT_EQ(model->basis->row_shift->value[2], 2.0);
}

// Variable 3 rests at its lower bound, which goes to minus infinity and leaves 5 as its only
// finite bound. The workspace cannot be kept with that, so it is dropped once its statuses are in
// the basis record.
TEST_F(UpdateWarmTest, BoundLeavingOnlyAFiniteUpperBoundCarriesTheBasis) {
    give_workspace();
    const int ind[2] = {3, 3};
    const double val[2] = {-1e30, 5.0};
    const char kind[2] = {0, 1};
    ASSERT_EQ(pending_bounds_change(model, 2, ind, val, kind), 0);
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(model->simplex, nullptr);
    ASSERT_TRUE(basis_usable());
    EXPECT_EQ(model->basis->basis_state, BASIS_STATE_CARRIED);
    // Variable 3 is still listed as -1: statuses are carried as they were, not adapted to the new
    // bounds.
    EXPECT_EQ(statuses(), (std::vector<int>{-1, -1, -1, -1, 0, 1, 2, 3, 4}));
    EXPECT_EQ(model->data->lb[3], -model->env->pv.KEST_PAR_INFBOUND);
}

// A row can leave a basis only together with a basic slack, since then rows and basic entries both
// drop by one. In the second case the slack of row 1 is nonbasic, and five basic entries would
// remain for four rows.
TEST_F(UpdateWarmTest, DeletingConstraintsKeepsOnlyBasicSlacks) {
    struct Case {
        const char *what;
        std::vector<int> status;
        bool kept;
    };
    const Case cases[] = {
        {"basic slack", {-1, -1, -1, -1, 0, 1, 2, 3, 4}, true},
        {"nonbasic slack", {0, -1, -1, -1, 1, -1, 2, 3, 4}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy of the fixture's model for every case.
        TearDown();
        SetUp();
        give_workspace(c.status);
        const int del[1] = {1};
        ASSERT_EQ(KSMdelconstrs(model, 1, del), 0);
        ASSERT_EQ(update(), 0);
        EXPECT_EQ(model->simplex, nullptr);
        EXPECT_EQ(basis_usable(), c.kept);
        if (c.kept) {
            // Entry 5 is gone and the other positions are not renumbered, so 1 is simply absent.
            // The new entry 5 is the old entry 6, which is why its norm is 16.
            EXPECT_EQ(statuses(), (std::vector<int>{-1, -1, -1, -1, 0, 2, 3, 4}));
            // Dual norms follow their entries.
            EXPECT_EQ(model->basis->dual_norms[5], 16.0);
        }
    }
}

// The reverse of deleting rows: a nonbasic variable can go without changing the basic count, a
// basic one cannot.
TEST_F(UpdateWarmTest, DeletingVariablesKeepsOnlyNonbasicOnes) {
    give_workspace({-1, -2, 0, -1, 1, 2, -1, 3, 4});
    const int del[1] = {1};
    ASSERT_EQ(KSMdelvars(model, 1, del), 0);
    ASSERT_EQ(update(), 0);
    ASSERT_TRUE(basis_usable());
    EXPECT_EQ(statuses(), (std::vector<int>{-1, 0, -1, 1, 2, -1, 3, 4}));

    const int basic[1] = {1};  // variable 2 of before, basic
    // The first deletion moved the old variable 2 to index 1. Removing it would leave four basic
    // entries for five rows.
    ASSERT_EQ(KSMdelvars(model, 1, basic), 0);
    ASSERT_EQ(update(), 0);
    EXPECT_FALSE(basis_usable());
}

// A change in a nonbasic column does not touch the basis matrix, so the basis survives even with
// the parameter at 0. In a basic column the parameter decides: -1 keeps the basis and sets
// coef_changed, 0 gives it up.
TEST_F(UpdateWarmTest, CoefficientChangesInBasicColumns) {
    struct Case {
        int warmbasis;
        int column;
        bool kept;
        int coef_flag;
    };
    const Case cases[] = {
        {-1, 0, true, 1},  // basic column, default parameter
        {0, 0, false, 0},  // basic column, parameter 0
        {0, 1, true, 0},   // nonbasic column
    };
    for (const Case &c : cases) {
        // Gives each case its own trace number: -10, 0 and 1.
        SCOPED_TRACE(c.warmbasis * 10 + c.column);
        TearDown();
        SetUp();
        // Has to follow SetUp(), which replaces the model whose environment is set here.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_WARMBASIS", c.warmbasis), 0);
        // Variable 0 is basic in place of the slack of row 2, which keeps the basic count at five.
        give_workspace({0, -1, -1, -1, 1, 2, -1, 3, 4});
        const int row[1] = {2};
        const int col[1] = {c.column};
        const double val[1] = {3.0};
        ASSERT_EQ(KSMchgcoeffs(model, 1, row, col, val), 0);
        ASSERT_EQ(update(), 0);
        EXPECT_EQ(model->simplex, nullptr);
        EXPECT_EQ(basis_usable(), c.kept);
        if (c.kept) {
            EXPECT_EQ(model->basis->coef_changed, c.coef_flag);
        }
    }
}

TEST_F(UpdateWarmTest, TypeChangeToIntegerKeepsNoBasis) {
    const int vb[4] = {-1, -1, -1, -1};
    const int cb[5] = {0, 1, 2, 3, 4};
    ASSERT_EQ(basis_set_arrays(model, vb, cb), 0);
    ASSERT_EQ(update(), 0);
    // Confirms that the first update accepted the basis, so that its later loss can only come from
    // the type change.
    ASSERT_TRUE(basis_usable());
    const char type[1] = {'I'};
    ASSERT_EQ(var_type_set(model, 0, 1, nullptr, type), 0);
    ASSERT_EQ(update(), 0);
    EXPECT_FALSE(basis_usable());
}

// A cost change moves no row, column or bound, so statuses and all nine norms are copied entry for
// entry, although the workspace itself is not kept.
TEST_F(UpdateWarmTest, ObjectiveChangeCarriesTheWorkspaceBasis) {
    give_workspace();
    const double obj[1] = {2.0};
    ASSERT_EQ(pending_obj_change(model, 0, 1, nullptr, obj), 0);
    ASSERT_EQ(update(), 0);
    EXPECT_EQ(model->simplex, nullptr);
    ASSERT_TRUE(basis_usable());
    EXPECT_EQ(model->basis->basis_state, BASIS_STATE_CARRIED);
    EXPECT_EQ(model->basis->start_state, START_STATE_NONE);
    EXPECT_EQ(std::vector<double>(model->basis->dual_norms, model->basis->dual_norms + 9),
              (std::vector<double>{10, 11, 12, 13, 14, 15, 16, 17, 18}));
}

// Added entries get statuses that keep the basis square. The rows grow from five to seven, so two
// more basic entries are needed: the slack of "r" and the range column. The slack of the range row
// is nonbasic. The added variables follow their bounds: -1 for a finite lower bound, -2 for only
// an upper one, -3 for none.
TEST_F(UpdateWarmTest, AdditionsUnderUpdateModeZeroGetCarriedStatuses) {
    ASSERT_EQ(set_update_mode(0), 0);
    give_workspace();
    // Variables at a finite lower bound, with only a finite upper bound,
    // and free; a constraint; a range constraint.
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 1.0, 2.0, 'C', "a"), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, -1e30, 2.0, 'C', "b"), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, -1e30, 1e30, 'C', "c"), 0);
    const int cind[1] = {0};
    const double cval[1] = {1.0};
    ASSERT_EQ(KSMaddconstr(model, 1, cind, cval, '<', 1.0, "r"), 0);
    ASSERT_EQ(KSMaddrangeconstr(model, 1, cind, cval, 0.0, 1.0, "g"), 0);
    ASSERT_EQ(update(), 0);
    ASSERT_TRUE(basis_usable());
    // Variables: 4 old, 3 added, 1 range column; rows: 5 old, 2 added.
    EXPECT_EQ(statuses(), (std::vector<int>{-1, -1, -1, -1, -1, -2, -3, 0, 0, 1, 2, 3, 4, 1, -1}));
    const double *norms = model->basis->dual_norms;
    // Entry 4 is the added variable "a" and entry 13 the basic slack of "r". Entry 8 is the slack
    // of row 0, which was entry 4 before four columns went in ahead of it, so it still has 14.
    EXPECT_EQ(norms[4], 0.0);
    EXPECT_EQ(norms[13], 1e100);
    EXPECT_EQ(norms[8], 14.0);
}

// The added variable has a finite lower bound and gets -1; the added row's slack gets 0, although
// the slack of row 0 already has 0. Basic statuses need not be distinct, and six basic entries
// match the six rows.
TEST_F(UpdateWarmTest, AdditionsUnderUpdateModeOneAreBasicWithStatusZero) {
    give_workspace();
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 2.0, 'C', "a"), 0);
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1.0, "r"), 0);
    ASSERT_EQ(update(), 0);
    ASSERT_TRUE(basis_usable());
    EXPECT_EQ(statuses(), (std::vector<int>{-1, -1, -1, -1, -1, 0, 1, 2, 3, 4, 0}));
}

// The bounds alone would give this variable a plain -1, but an integer type ends the basis just as
// a later type change does.
TEST_F(UpdateWarmTest, AddedIntegerVariableKeepsNoBasis) {
    ASSERT_EQ(set_update_mode(0), 0);
    give_workspace();
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'B', "a"), 0);
    ASSERT_EQ(update(), 0);
    EXPECT_FALSE(basis_usable());
}

TEST_F(UpdateWarmTest, StructuralChangesDiscardStartVectors) {
    const double x[4] = {1, 2, 3, 4};
    ASSERT_EQ(start_vectors_set(model, 1, 0, -1, nullptr, x), 0);
    const int del[1] = {0};
    ASSERT_EQ(KSMdelconstrs(model, 1, del), 0);
    ASSERT_EQ(update(), 0);
    // Only PStart is named because no dual values had been set.
    EXPECT_EQ(count("Warning: LP warm-start, PStart, discarded due to model modification\n"), 1u);
    EXPECT_EQ(model->basis->start, nullptr);
    EXPECT_LT(model->basis->size, 0);

    // An objective change keeps the start values.
    const double y[4] = {1, 2, 3, 4};
    // Four dual values are enough now, since the deletion left four rows.
    const double pi[4] = {1, 2, 3, 4};
    ASSERT_EQ(start_vectors_set(model, 1, 0, -1, nullptr, y), 0);
    ASSERT_EQ(start_vectors_set(model, 2, 0, -1, nullptr, pi), 0);
    const double obj[1] = {2.0};
    ASSERT_EQ(pending_obj_change(model, 0, 1, nullptr, obj), 0);
    ASSERT_EQ(update(), 0);
    // The log still holds the warning from the first half of the test, but that one names PStart
    // alone and does not match this text.
    EXPECT_EQ(count(discard_both), 0u);
    EXPECT_EQ(model->basis->start_state, START_STATE_COMPLETE);
}

// A failing update must not be half applied: the bound, the row-wise flag and the attached
// workspace all stay as they were, and no basis record appears.
TEST_F(UpdateWarmTest, FailedUpdateLeavesWarmStartAlone) {
    SimplexWork *w = give_workspace();
    const int ind[1] = {0};
    const double val[1] = {2.0};
    const char kind[1] = {0};
    ASSERT_EQ(pending_bounds_change(model, 1, ind, val, kind), 0);
    // Lowered only after the change is queued, so that the update is the call that fails.
    model->env->pv.MemLimit = 1e-12;  // no block fits
    EXPECT_EQ(update(), KSM_ERROR_OUT_OF_MEMORY);
    model->env->pv.MemLimit = 1e100;
    EXPECT_EQ(model->simplex, w);
    EXPECT_EQ(model->data->lb[0], 0.0);
    EXPECT_EQ(w->lp.rowwise.valid, 1);
    EXPECT_EQ(model->basis, nullptr);
}

// ---- update_bounds_keep_simplex on its own ----

TEST_F(UpdateWarmTest, KeepSimplexBoundCases) {
    // Each case makes one bound change to variable 0, which starts with the range 0 to 10. Only a
    // move of the bound it rests on shifts the row; moving the opposite bound, or a bound of a
    // basic variable, gives 0.
    struct Case {
        const char *what;
        int status;
        int lower;  // 1: lower-bound change, 0: upper
        double value;
        int new_status;
        double shift;  // of row 0 (variable 0 has coefficient 1 there)
        int invalid;
    };
    // An infinite value enters the shift as it stands, so the upper bound going from 10 to
    // infinity gives 1e30 - 10. Losing the bound it rests on, like a free variable gaining one,
    // invalidates the row-wise copy.
    const double inf = 1e30;
    const Case cases[] = {
        {"at lower, lower moves", -1, 1, 3.0, -1, 3.0, 0},
        {"at lower, lower to -inf", -1, 1, -inf, -1, -inf, 1},
        {"at upper, lower moves", -2, 1, 3.0, -2, 0.0, 0},
        {"at upper, upper moves", -2, 0, 4.0, -2, 4.0 - 10.0, 0},
        {"at upper, upper to inf", -2, 0, inf, -2, inf - 10.0, 1},
        {"free, finite lower", -3, 1, 2.0, -1, 2.0, 1},
        {"basic", 0, 1, 2.0, 0, 0.0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        SimplexWork *w = give_workspace({c.status, -1, -1, -1, 0, 1, 2, 3, 4});
        model->data->ub[0] = 10.0;
        model->data->inf_flags[0] = 0;
        const int ind[1] = {0};
        const double val[1] = {c.value};
        // The table uses 1 for a lower bound while the setter expects 0, so the value is flipped
        // here.
        const char kind[1] = {char(c.lower ? 0 : 1)};
        ASSERT_EQ(pending_bounds_change(model, 1, ind, val, kind), 0);
        // Called without the update around it, this step has to create the basis record for the
        // row shifts itself.
        ASSERT_EQ(update_bounds_keep_simplex(model), 0);
        EXPECT_EQ(w->basis.published[0], c.new_status);
        EXPECT_EQ(model->basis->row_shift->value[0], c.shift);
        EXPECT_EQ(w->lp.rowwise.valid, c.invalid ? 0 : 1);
        EXPECT_EQ(model->status, 1);
    }
}

// The new upper bound 500 over the lower bound 0 gives a range of 500, above the limit of 100 set
// here, and that clears the row-wise flag.
TEST_F(UpdateWarmTest, WideRangeVariantInvalidatesTheRowwiseCopy) {
    SimplexWork *w = give_workspace({-4, -1, -1, -1, 0, 1, 2, 3, 4});
    w->basis.range_limit = 100.0;
    const int ind[1] = {0};
    const double val[1] = {500.0};
    const char kind[1] = {1};
    ASSERT_EQ(pending_bounds_change(model, 1, ind, val, kind), 0);
    ASSERT_EQ(update_bounds_keep_simplex(model), 0);
    EXPECT_EQ(w->lp.rowwise.valid, 0);
    EXPECT_EQ(model->data->inf_flags[0], 0);
}

// A quadratic term on the nonbasic variable 1 leaves the basis usable; one on the basic variable 0
// does not.
TEST_F(UpdateWarmTest, QuadraticTermsNeedNonbasicVariables) {
    struct Case {
        int var;
        bool kept;
    };
    const Case cases[] = {{1, true}, {0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.var);
        TearDown();
        SetUp();
        give_workspace({0, -1, -1, -1, 1, 2, -1, 3, 4});
        const int q[1] = {c.var};
        const double qv[1] = {1.0};
        ASSERT_EQ(KSMaddqpterms(model, 1, q, q, qv), 0);
        ASSERT_EQ(update(), 0);
        EXPECT_EQ(basis_usable(), c.kept);
    }
}

// An active piecewise-linear cost on the changed variable keeps the workspace from surviving a
// plain bound change. Its statuses and solution values are carried over instead.
TEST_F(UpdateWarmTest, PiecewiseLinearObjectiveCarriesStartValues) {
    Env *e = model->env;
    SimplexWork *w = give_workspace();
    w->x = static_cast<double *>(env_malloc(e, sizeof(double) * 9));
    w->pi = static_cast<double *>(env_malloc(e, sizeof(double) * 5));
    for (int k = 0; k < 9; k++) w->x[k] = k + 0.5;
    for (int i = 0; i < 5; i++) w->pi[i] = -i;
    // Variable 2 has an active piecewise-linear objective.
    ModelData *d = model->data;
    d->num_pwl_obj_vars = 1;
    d->pwl_active = 1;
    // Zeroed so that only variable 2 has points, in agreement with the count of one set above.
    d->pwl_npts = static_cast<int32_t *>(env_calloc(e, 4, sizeof(int32_t)));
    d->pwl_npts[2] = 2;
    const int ind[1] = {2};
    const double val[1] = {1.0};
    const char kind[1] = {0};
    ASSERT_EQ(pending_bounds_change(model, 1, ind, val, kind), 0);
    ASSERT_EQ(update(), 0);

    EXPECT_EQ(model->simplex, nullptr);
    ASSERT_TRUE(basis_usable());
    EXPECT_EQ(model->basis->start_state, START_STATE_COMPLETE);
    // The start vector takes x for the four variables and then the five values of pi; the slack
    // part of x, 4.5 to 8.5, is left out.
    EXPECT_EQ(std::vector<double>(model->basis->start, model->basis->start + 9),
              (std::vector<double>{0.5, 1.5, 2.5, 3.5, 0, -1, -2, -3, -4}));
    EXPECT_EQ(d->lb[2], 1.0);
}

TEST_F(UpdateWarmTest, CarriedBasisUsesTheNumberingAfterDeletions) {
    // Variable 0 basic in place of row 0's slack; row 1's slack basic.
    ASSERT_EQ(set_update_mode(0), 0);
    give_workspace({0, -1, -1, -1, -1, 1, 2, 3, 4});
    const int row[1] = {1};
    const int var[1] = {1};
    // Both deletions are of the kind a basis survives: row 1 has a basic slack and variable 1 is
    // nonbasic.
    ASSERT_EQ(KSMdelconstrs(model, 1, row), 0);
    ASSERT_EQ(KSMdelvars(model, 1, var), 0);
    const int cind[1] = {0};
    const double cval[1] = {1.0};
    ASSERT_EQ(KSMaddrangeconstr(model, 1, cind, cval, 0.0, 1.0, "g"), 0);
    // Dropping old entries 1 and 5 leaves {0, -1, -1} for the variables and {-1, 2, 3, 4} for the
    // rows. The range column then joins the variables as basic and its row comes last as nonbasic,
    // which gives five basic entries for five rows.
    ASSERT_EQ(update(), 0);
    ASSERT_TRUE(basis_usable());
    // Variables 0, 2, 3 and the range column; rows 0, 2, 3, 4 and the
    // range row.
    EXPECT_EQ(statuses(), (std::vector<int>{0, -1, -1, 0, -1, 2, 3, 4, -1}));
}

}  // namespace
