// Buffered changes of bounds, right-hand sides, senses, tags and names, and
// how the update writes them into the model data.
#include <gtest/gtest.h>

#include <string>

#include "model/add_items.h"
#include "model/change_elements.h"
#include "model/excluded_rows.h"
#include "model/model_edit_fixture.h"
#include "model/update.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

// The tests buffer changes, check the normalized values in the pending block, and then compare the
// stored data after update(). Stored data can differ in sign from what the user gave: rows of
// sense '>' and reflected columns are held negated, and the expected numbers below allow for that.
class ChangeElementsTest : public ModelEditTest {
public:
    ModelData *data() { return model->data; }

    int update() { return KSMupdatemodel(model); }

    // Coefficient of variable j in row r as stored (0 when absent).
    double stored_coef(int r, int j) {
        // Walks the col_len[j] entries that begin at col_beg[j] and returns the value with its
        // stored sign, so a user coefficient of 1.0 in a '>' row comes back as -1.0. A result of 0
        // does not tell an absent entry from an explicit zero.
        ModelData *d = data();
        for (int64_t e = d->matrix.col_beg[j]; e < d->matrix.col_beg[j] + d->matrix.col_len[j]; e++)
            if (d->matrix.row_ind[e] == r) return d->matrix.coef[e];
        return 0.0;
    }

    // True only if a block exists and is flagged as valid; a block that has been discarded may
    // stay allocated with the flag cleared.
    bool pending_valid() { return pending() != nullptr && (pending()->flags & PENDING_VALID); }
};

// ---- Bounds ----

struct BoundCase {
    // '<' and 1 change the upper bound, '>' and 0 the lower one; '=' and 'x' change both.
    char kind;
    double value;
    double lower;  // expected pending lower bound, -1e101 when untouched
    // Expected pending upper bound, 1e101 when untouched.
    double upper;
};

TEST_F(ChangeElementsTest, BoundValuesAreStoredWithInfiniteBoundsMapped) {
    // An upper bound of 1e20 becomes 1e30 while 9.9e19 stays as given, and a lower bound of -1e21
    // becomes -1e30. A lower bound of 1e25 is not mapped, as it is large on the wrong side for
    // that. With '=' both signs are mapped, so 1e25 gives 1e30 on both sides.
    const BoundCase cases[] = {
        {'<', 1e20, -1e101, 1e30},      {'<', 9.9e19, -1e101, 9.9e19},
        {'>', -1e21, -1e30, 1e101},     {'>', 1e25, 1e25, 1e101},
        {'=', 1e25, 1e30, 1e30},        {'=', -1e25, -1e30, -1e30},
        {'=', 3.5, 3.5, 3.5},           {0, -2.0, -2.0, 1e101},
        {1, 7.0, -1e101, 7.0},          {'x', 4.0, 4.0, 4.0},
    };
    for (const BoundCase &c : cases) {
        int j = 1;
        ASSERT_EQ(pending_bounds_change(model, 1, &j, &c.value, &c.kind), 0);
        PendingBounds *b = pending()->bounds;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->new_lb[1], c.lower) << "kind " << int(c.kind) << " value " << c.value;
        EXPECT_EQ(b->new_ub[1], c.upper) << "kind " << int(c.kind) << " value " << c.value;
        // A side is listed when its value is no longer the untouched marker, so '=' counts once in
        // each list and '<' just in the upper one.
        EXPECT_EQ(b->num_lower, c.lower != -1e101 ? 1 : 0);
        EXPECT_EQ(b->num_upper, c.upper != 1e101 ? 1 : 0);
        // Without this the next case would find the counts and values of the one before it, since
        // they all use variable 1.
        pending_update_clear(model->env, pending());
    }
}

TEST_F(ChangeElementsTest, InfiniteBoundFollowsTheInternalParameter) {
    // With the default setting 1e20 is stored as 1e30, as in the test above. The parameter
    // replaces that stored value, so the result here is 1e10, which is smaller than the value
    // given.
    model->env->pv.KEST_PAR_INFBOUND = 1e10;
    int j = 0;
    double v = 1e20;
    char kind = '<';
    ASSERT_EQ(pending_bounds_change(model, 1, &j, &v, &kind), 0);
    EXPECT_EQ(pending()->bounds->new_ub[0], 1e10);
}

TEST_F(ChangeElementsTest, RepeatedBoundChangeListsOnceAndLastValueWins) {
    // Variable 2 gets two lower bounds in one call. It is listed once, so num_lower is 1, and -5.0
    // replaces -1.0.
    int ind[3] = {2, 2, 3};
    double val[3] = {-1.0, -5.0, 8.0};
    char kinds[3] = {'>', '>', '<'};
    ASSERT_EQ(pending_bounds_change(model, 3, ind, val, kinds), 0);
    PendingBounds *b = pending()->bounds;
    EXPECT_EQ(b->num_lower, 1);
    EXPECT_EQ(b->num_upper, 1);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(data()->lin.lb[2], -5.0);
    EXPECT_EQ(data()->lin.ub[3], 8.0);
    // Variable 2 still has no finite upper bound. Variable 3 received 8.0, which clears its upper
    // flag and leaves 0.
    EXPECT_EQ(data()->lin.inf_flags[2], INF_FLAG_UPPER);
    EXPECT_EQ(data()->lin.inf_flags[3], 0);
    // The applied changes leave nothing listed.
    EXPECT_EQ(b->num_lower, 0);
    // b still points at the pending bounds after the update: the arrays are kept and reset to
    // their untouched values for the next change.
    EXPECT_EQ(b->new_lb[2], PENDING_LB_UNCHANGED);
}

TEST_F(ChangeElementsTest, InfiniteBoundsSetTheInfiniteFlags) {
    int ind[2] = {0, 1};
    double val[2] = {-1e30, 1e30};
    char kinds[2] = {'>', '<'};
    ASSERT_EQ(pending_bounds_change(model, 2, ind, val, kinds), 0);
    ASSERT_EQ(update(), 0) << message();
    // Variable 0 was already infinite above and now loses its lower bound too, so both flags are
    // set.
    EXPECT_EQ(data()->lin.inf_flags[0], INF_FLAG_LOWER | INF_FLAG_UPPER);
    EXPECT_EQ(data()->lin.inf_flags[1], INF_FLAG_UPPER);
    // A finite value clears only its own side.
    double finite[2] = {-3.0, 4.0};
    ASSERT_EQ(pending_bounds_change(model, 2, ind, finite, kinds), 0);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(data()->lin.inf_flags[0], INF_FLAG_UPPER);
    EXPECT_EQ(data()->lin.inf_flags[1], 0);
}

// While reflection is on, a variable with only a finite upper bound is
// stored negated, with its objective and column.  Bound changes under the
// dual simplex keep scaled data as it is, reflection included (the unit
// factors here); any other update first returns the data to the user's
// form.
TEST_F(ChangeElementsTest, LowerBoundToMinusInfinityReflectsTheColumn) {
    ModelData *d = data();
    d->cols_flipped = 1;
    // One block holds the column factors followed by the row factors. row_scale points into the
    // middle of it, so it must not be freed by itself.
    const int32_t factors = d->num_vars + d->num_constrs;
    d->scaling.col_scale =
        static_cast<double *>(env_malloc(model->env, size_t(factors) * sizeof(double)));
    ASSERT_NE(d->scaling.col_scale, nullptr);
    for (int32_t k = 0; k < factors; k++) d->scaling.col_scale[k] = 1.0;
    d->scaling.row_scale = d->scaling.col_scale + d->num_vars;
    // Method 1 is the dual simplex. Without it the update would return the data to the user's
    // form, and the negated values checked below would not be there.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 1), 0);
    int j = 0;
    double ub = 10.0;
    char upper = '<';
    // First gives variable 0 the bounds [0, 10]. The lower bound is still finite, so the column is
    // not reflected yet.
    ASSERT_EQ(pending_bounds_change(model, 1, &j, &ub, &upper), 0);
    double obj = 2.0;
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // Written straight into the stored data, because a buffered objective change would make the
    // next update return the data to the user's form.
    d->lin.obj[0] = obj;
    double before0 = stored_coef(0, 0);
    double before4 = stored_coef(4, 0);

    double lb = -1e30;
    char lower = '>';
    ASSERT_EQ(pending_bounds_change(model, 1, &j, &lb, &lower), 0);
    ASSERT_EQ(update(), 0) << message();
    d = data();
    // The user's bounds are now (-inf, 10], held as [-10, inf). The flag goes on naming the user's
    // infinite side, so it reads lower although the stored infinity is in ub.
    EXPECT_EQ(d->lin.inf_flags[0], INF_FLAG_LOWER);
    EXPECT_EQ(d->lin.lb[0], -10.0);
    EXPECT_GE(d->lin.ub[0], 1e30);
    EXPECT_EQ(d->lin.obj[0], -obj);
    EXPECT_EQ(stored_coef(0, 0), -before0);
    EXPECT_EQ(stored_coef(4, 0), -before4);

    // A finite lower bound turns the column back.
    lb = -1.0;
    // With [-1, 10] the lower bound is finite again, so bounds, objective and coefficients all
    // return to the user's signs.
    ASSERT_EQ(pending_bounds_change(model, 1, &j, &lb, &lower), 0);
    ASSERT_EQ(update(), 0) << message();
    d = data();
    EXPECT_EQ(d->lin.lb[0], -1.0);
    EXPECT_EQ(d->lin.ub[0], 10.0);
    EXPECT_EQ(d->lin.obj[0], obj);
    EXPECT_EQ(stored_coef(0, 0), before0);
}

// ---- Right-hand sides and senses ----

TEST_F(ChangeElementsTest, RhsIsClampedAndSignedByTheSense) {
    // 1e200 is cut to 1e100 when it is buffered. Both rows have sense '<', so the update stores
    // the values without changing their sign.
    int rows[2] = {0, 1};
    double rhs[2] = {1e200, -7.0};
    ASSERT_EQ(pending_rhs_change(model, 0, 2, rows, rhs), 0);
    EXPECT_EQ(pending()->new_rhs[0], 1e100);
    EXPECT_EQ(pending()->row_marks[0], ROW_MARK_RHS);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(data()->lin.rhs[0], 1e100);
    EXPECT_EQ(data()->lin.rhs[1], -7.0);
}

TEST_F(ChangeElementsTest, NegativeCountChangesEveryRow) {
    double rhs[5] = {10, 11, 12, 13, 14};
    // A negative count covers all rows and makes the start of 3 irrelevant: rhs[0] goes to row 0,
    // not to row 3.
    ASSERT_EQ(pending_rhs_change(model, 3, -1, nullptr, rhs), 0);
    ASSERT_EQ(update(), 0) << message();
    for (int i = 0; i < 5; i++) EXPECT_EQ(data()->lin.rhs[i], 10.0 + i);
    // A count of 0 records nothing.
    ASSERT_EQ(pending_rhs_change(model, 0, 0, nullptr, rhs), 0);
    EXPECT_FALSE(pending_update_needs_update(model));
}

TEST_F(ChangeElementsTest, SenseLettersAreNormalized) {
    // Letters and symbols are accepted in either case and buffered as one of '<', '>' and '='.
    const char given[5] = {'e', 'G', 'l', '<', 'E'};
    const char stored[5] = {'=', '>', '<', '<', '='};
    ASSERT_EQ(pending_sense_change(model, 0, 5, nullptr, given), 0);
    for (int i = 0; i < 5; i++) EXPECT_EQ(pending()->new_sense[i], stored[i]);
    ASSERT_EQ(update(), 0) << message();
    for (int i = 0; i < 5; i++) EXPECT_EQ(data()->lin.sense[i], stored[i]);
    // Row 1 became '>': its right-hand side and coefficient are negated.
    EXPECT_EQ(data()->lin.rhs[1], -2.0);
    // A '>' row is held as the equivalent '<' row: x1 >= 2 becomes -x1 <= -2. The sense array
    // still says '>', which records that the row is negated.
    EXPECT_EQ(stored_coef(1, 1), -1.0);
}

TEST_F(ChangeElementsTest, RefusedSenseDiscardsEveryPendingChange) {
    double rhs = 9.0;
    int row = 4;
    ASSERT_EQ(pending_rhs_change(model, 0, 1, &row, &rhs), 0);
    // The valid '>' for row 0 comes before the bad letter, and it is dropped together with the
    // right-hand side of row 4.
    const char senses[3] = {'>', 'X', '<'};
    EXPECT_EQ(pending_sense_change(model, 0, 3, nullptr, senses), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(message(), "Invalid constraint sense: 'X'");
    EXPECT_FALSE(pending_valid());
    ASSERT_EQ(update(), 0) << message();
    expect_data_unchanged();
    for (int i = 0; i < 5; i++) EXPECT_EQ(data()->lin.sense[i], '<');
}

TEST_F(ChangeElementsTest, SenseFlipAndNewRhsInOneUpdate) {
    int row = 2;
    char sense = '>';
    // The new right-hand side is in the user's form and has to take the sign of the new sense, so
    // 4.0 is stored as -4.0.
    double rhs = 4.0;
    ASSERT_EQ(pending_sense_change(model, 0, 1, &row, &sense), 0);
    ASSERT_EQ(pending_rhs_change(model, 0, 1, &row, &rhs), 0);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(data()->lin.sense[2], '>');
    EXPECT_EQ(data()->lin.rhs[2], -4.0);
    EXPECT_EQ(stored_coef(2, 2), -1.0);
    // Back to '<': the row returns to its plain form.
    sense = '<';
    // No right-hand side is given this time, so the update has to negate the stored one: -4.0
    // becomes 4.0, and the coefficient goes from -1.0 to 1.0.
    ASSERT_EQ(pending_sense_change(model, 0, 1, &row, &sense), 0);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(data()->lin.rhs[2], 4.0);
    EXPECT_EQ(stored_coef(2, 2), 1.0);
    // Other rows of the same column keep their sign.
    EXPECT_EQ(stored_coef(0, 0), 1.0);
}

// ---- Quadratic constraints ----

class QConstrChangeTest : public ChangeElementsTest {
public:
    // Adds two identical constraints, x0 * x1 <= 1 without linear terms, to the model built by the
    // base class, which must therefore be set up first. The update makes them part of the model so
    // that the tests can address them as 0 and 1. A fatal failure here keeps the test body from
    // running.
    void SetUp() override {
        ChangeElementsTest::SetUp();
        int qrow[1] = {0};
        int qcol[1] = {1};
        double qval[1] = {1.0};
        for (int k = 0; k < 2; k++)
            ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, qrow, qcol, qval, '<', 1.0,
                                    nullptr),
                      0)
                << message();
        ASSERT_EQ(update(), 0) << message();
        ASSERT_EQ(data()->num_qconstrs, 2);
    }
};

TEST_F(QConstrChangeTest, QcRhsIsStoredUnclampedAndQcSenseNormalized) {
    int k = 1;
    // A linear row would have this value cut to 1e100; for a quadratic constraint it is buffered
    // as it is.
    double rhs = 1e200;
    char sense = 'g';
    ASSERT_EQ(pending_qc_rhs_change(model, 0, 1, &k, &rhs), 0);
    ASSERT_EQ(pending_qc_sense_change(model, 0, 1, &k, &sense), 0);
    PendingQConstrs *q = pending()->qconstrs;
    ASSERT_NE(q, nullptr);
    // The flag array has one entry for each constraint in the model, not for each change, so
    // constraint 0 is present with no marks.
    EXPECT_EQ(q->num_flags, 2);
    EXPECT_EQ(q->flags[0], 0);
    EXPECT_EQ(q->flags[1], QC_MARK_RHS | QC_MARK_SENSE);
    EXPECT_EQ(q->new_rhs[1], 1e200);
    EXPECT_EQ(q->new_sense[1], '>');
    // The refusal also takes the right-hand side and the valid sense buffered above.
    sense = '?';
    EXPECT_EQ(pending_qc_sense_change(model, 0, 1, &k, &sense), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(message(), "Invalid constraint sense: '?'");
    EXPECT_FALSE(pending_valid());
}

TEST_F(QConstrChangeTest, QcNamesAndTags) {
    const char *names[2] = {nullptr, "cone"};
    // The count of -1 covers both constraints, and the null name gives constraint 0 the default
    // made of QC and its index.
    ASSERT_EQ(pending_qc_name_change(model, 0, -1, nullptr, names), 0);
    PendingQConstrs *q = pending()->qconstrs;
    EXPECT_STREQ(q->new_name[0], "QC0");
    EXPECT_STREQ(q->new_name[1], "cone");
    const char *tags[1] = {"t1"};
    int k = 1;
    ASSERT_EQ(pending_qctag_change(model, 0, 1, &k, tags), 0);
    // The tag's bit joins the one left by the name change. Constraint 0 received a name but no
    // tag, so its new_tag stays null.
    EXPECT_EQ(q->flags[1], QC_MARK_NAME | QC_MARK_TAG);
    EXPECT_STREQ(q->new_tag[1], "t1");
    EXPECT_EQ(q->new_tag[0], nullptr);
}

// ---- Tags ----

TEST_F(ChangeElementsTest, TagValidity) {
    // The length limit is inclusive: a tag of exactly MODEL_MAX_TAG_LENGTH characters is valid and
    // one more is not. Null and empty tags are valid, while control characters, the byte 0x7f and
    // bytes beyond ASCII are not.
    const std::string longest(MODEL_MAX_TAG_LENGTH, 'a');
    const std::string too_long(MODEL_MAX_TAG_LENGTH + 1, 'a');
    struct {
        const char *tag;
        int valid;
    } cases[] = {
        {nullptr, 1},           {"", 1},   {"plain tag ~!", 1}, {"tab\there", 0},
        {"new\nline", 0},       {"\x7f", 0}, {"\xc3\xa9", 0},   {longest.c_str(), 1},
        {too_long.c_str(), 0},
    };
    // The failure text tests for null because a std::string cannot be built from a null pointer,
    // and it is cut to 20 characters for the sake of the long tags.
    for (const auto &c : cases)
        EXPECT_EQ(tag_is_valid(c.tag), c.valid) << (c.tag ? std::string(c.tag).substr(0, 20) : "");
}

TEST_F(ChangeElementsTest, ConstraintTagsAreCopiedIntoTheTagPool) {
    std::string tag = "first";
    // With start 1 these go to rows 1 to 3. An empty tag is buffered as null, just like a null
    // one, yet its row is marked as changed all the same.
    const char *tags[3] = {tag.c_str(), "", nullptr};
    ASSERT_EQ(pending_ctag_change(model, 1, 3, nullptr, tags), 0);
    tag = "XXXXX";  // the pending copy is the library's own
    PendingUpdate *p = pending();
    EXPECT_STREQ(p->new_ctag[1], "first");
    EXPECT_EQ(p->new_ctag[2], nullptr);
    EXPECT_EQ(p->new_ctag[3], nullptr);
    for (int r = 1; r <= 3; r++) EXPECT_EQ(p->row_marks[r], ROW_MARK_TAG);
    EXPECT_NE(data()->names.tag_pool, nullptr);
}

TEST_F(ChangeElementsTest, InvalidTagDiscardsEveryPendingChange) {
    int row = 0;
    double rhs = 3.0;
    ASSERT_EQ(pending_rhs_change(model, 0, 1, &row, &rhs), 0);
    // The valid first tag must not be kept when the second one fails.
    const char *tags[2] = {"fine", "bad\ttag"};
    EXPECT_EQ(pending_ctag_change(model, 0, 2, nullptr, tags), ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(pending_valid());
    // Nothing is pending at this point, so this shows that variable tags go through the same
    // check.
    EXPECT_EQ(pending_vtag_change(model, 0, 2, nullptr, tags), ERR_INVALID_ARGUMENT);
    EXPECT_FALSE(pending_valid());
    ASSERT_EQ(update(), 0) << message();
    expect_data_unchanged();
}

TEST_F(ChangeElementsTest, VariableTagsIgnoreANegativeCount) {
    const char *tags[4] = {"a", "b", "c", "d"};
    // In the setters for right-hand sides and for variable names a negative count means all
    // elements. Here the call succeeds and records nothing.
    ASSERT_EQ(pending_vtag_change(model, 0, -1, nullptr, tags), 0);
    EXPECT_FALSE(pending_update_needs_update(model));
    // tags[k] belongs to ind[k], so variable 3 gets "a" and variable 1 gets "b".
    int ind[2] = {3, 1};
    ASSERT_EQ(pending_vtag_change(model, 0, 2, ind, tags), 0);
    EXPECT_STREQ(pending()->new_vtag[3], "a");
    EXPECT_STREQ(pending()->new_vtag[1], "b");
    EXPECT_EQ(pending()->col_marks[3], COL_MARK_TAG);
}

// ---- Names ----

TEST_F(ChangeElementsTest, ConstraintNamesWithDefaults) {
    // The default name uses the row's own index, so the empty name gives R3 although it stands at
    // position 0 of the list.
    const char *names[2] = {"", "cap"};
    int rows[2] = {3, 4};
    ASSERT_EQ(pending_constr_name_change(model, 0, 2, rows, names), 0);
    EXPECT_STREQ(pending()->new_constr_name[3], "R3");
    EXPECT_STREQ(pending()->new_constr_name[4], "cap");
    EXPECT_EQ(pending()->row_marks[3], ROW_MARK_NAME);
}

TEST_F(ChangeElementsTest, NameTooLongDiscardsEveryPendingChange) {
    int row = 0;
    double rhs = 3.0;
    ASSERT_EQ(pending_rhs_change(model, 0, 1, &row, &rhs), 0);
    // A name of exactly the maximum length is accepted. One character more is refused, and the
    // refusal drops the accepted name along with the right-hand side.
    const std::string longest(MODEL_MAX_NAME_LENGTH, 'n');
    const std::string too_long(MODEL_MAX_NAME_LENGTH + 1, 'n');
    const char *ok[1] = {longest.c_str()};
    ASSERT_EQ(pending_constr_name_change(model, 0, 1, &row, ok), 0);
    const char *bad[1] = {too_long.c_str()};
    EXPECT_EQ(pending_constr_name_change(model, 0, 1, &row, bad), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(message(), "Name too long (maximum name length is 255 characters)");
    EXPECT_FALSE(pending_valid());
}

TEST_F(ChangeElementsTest, ModelWithoutNamesIgnoresNameChanges) {
    // A null name pool is how a model without names is recognized. The pointer is kept aside,
    // because overwriting it would leave the pool unreachable from the model.
    MemPool *pool = data()->names.name_pool;
    data()->names.name_pool = nullptr;
    const char *names[1] = {"x"};
    int row = 1;
    EXPECT_EQ(pending_constr_name_change(model, 0, 1, &row, names), 0);
    data()->names.name_pool = pool;
    EXPECT_FALSE(pending_update_needs_update(model));
}

// ---- Model name and sense ----

TEST_F(ChangeElementsTest, ModelName) {
    ASSERT_EQ(pending_set_model_name(model, "short"), 0);
    EXPECT_STREQ(pending()->new_model_name, "short");
    // The second name is longer than the first, so a buffer sized for "short" could not simply be
    // reused.
    ASSERT_EQ(pending_set_model_name(model, "a longer model name"), 0);
    EXPECT_STREQ(pending()->new_model_name, "a longer model name");
    // A null name is buffered as an empty string, which keeps it distinct from a null
    // new_model_name, where no change is pending.
    ASSERT_EQ(pending_set_model_name(model, nullptr), 0);
    EXPECT_STREQ(pending()->new_model_name, "");

    // A name that is too long keeps what is pending.
    int row = 0;
    double rhs = 6.0;
    ASSERT_EQ(pending_rhs_change(model, 0, 1, &row, &rhs), 0);
    const std::string too_long(MODEL_MAX_NAME_LENGTH + 1, 'm');
    // This differs from a row name that is too long, which discards the pending changes: here the
    // right-hand side of 6.0 is still applied.
    EXPECT_EQ(pending_set_model_name(model, too_long.c_str()), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(message(), "Name too long (maximum name length is 255 characters)");
    EXPECT_TRUE(pending_valid());
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(data()->lin.rhs[0], 6.0);

    // Under IgnoreNames the call does nothing.
    model->env->pv.IgnoreNames = 1;
    ASSERT_EQ(pending_set_model_name(model, "ignored"), 0);
    EXPECT_TRUE(pending() == nullptr || pending()->new_model_name == nullptr);
}

TEST_F(ChangeElementsTest, ModelSenseValues) {
    // Zero and negative values are stored as -1, positive ones as 1, so 0 selects maximization.
    const int given[4] = {0, -3, 1, 7};
    const int stored[4] = {-1, -1, 1, 1};
    for (int i = 0; i < 4; i++) {
        ASSERT_EQ(pending_set_model_sense(model, given[i]), 0);
        EXPECT_EQ(pending()->new_model_sense, stored[i]);
    }
}

TEST_F(ChangeElementsTest, ModelSenseFlipNegatesTheStoredObjective) {
    ModelData *d = data();
    // The values 1 to 4 are written directly into the stored objective to give the flip something
    // to negate; no objective change is buffered.
    for (int j = 0; j < 4; j++) d->lin.obj[j] = j + 1.0;
    d->lin.obj_con = 2.5;
    ASSERT_EQ(pending_set_model_sense(model, -1), 0);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(d->model_sense, -1);
    EXPECT_EQ(d->lin.obj_con, -2.5);
    for (int j = 0; j < 4; j++) EXPECT_EQ(d->lin.obj[j], -(j + 1.0));

    // There and back again before one update: nothing flips.
    ASSERT_EQ(pending_set_model_sense(model, 1), 0);
    // The model already has sense -1, so the last request matches it and no update is needed.
    // Acting on the two requests separately would be pointless, as the second undoes the first.
    ASSERT_EQ(pending_set_model_sense(model, -1), 0);
    EXPECT_FALSE(pending_update_needs_update(model));
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(d->model_sense, -1);
    for (int j = 0; j < 4; j++) EXPECT_EQ(d->lin.obj[j], -(j + 1.0));
}

// ---- The excluded row set ----

TEST_F(ChangeElementsTest, ExcludedRowMarks) {
    int32_t rows[2] = {1, 3};
    ASSERT_EQ(excluded_rows_add(model, 2, rows), 0);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_TRUE(excluded_rows_contains(data(), 1));
    EXPECT_TRUE(excluded_rows_contains(data(), 3));
    EXPECT_FALSE(excluded_rows_contains(data(), 0));

    // Entering and leaving before one update leaves the set as it was.
    int32_t row = 2;
    ASSERT_EQ(excluded_rows_add(model, 1, &row), 0);
    // The same call covers two situations. For row 2, whose entry is still pending, it cancels
    // that entry; for row 1 below, which is already in the set, it makes the update take the row
    // out.
    ASSERT_EQ(excluded_rows_mark(model, 1, &row, ROW_MARK_EXCLUDE_ENTER, ROW_MARK_EXCLUDE_LEAVE),
              0);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_FALSE(excluded_rows_contains(data(), 2));

    // Row 1 leaves; row 3 is swapped into its place.
    row = 1;
    ASSERT_EQ(excluded_rows_mark(model, 1, &row, ROW_MARK_EXCLUDE_ENTER, ROW_MARK_EXCLUDE_LEAVE),
              0);
    ASSERT_EQ(update(), 0) << message();
    int32_t count = 0;
    const int32_t *list = excluded_rows_list(model, &count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0], 3);
    // The list was {1, 3}. Removing row 1 moves the last row, 3, into slot 0, so position[3] has
    // to follow and becomes 0; -1 means not in the set.
    EXPECT_EQ(data()->excluded_rows->position[3], 0);
    EXPECT_EQ(data()->excluded_rows->position[1], -1);
}

// Marks are numbered as before the update's deletions.
TEST_F(ChangeElementsTest, ExcludedRowMarksFollowRowDeletions) {
    // These indices are given before row 0 is deleted, so rows 2 and 4 end up as 1 and 3. The last
    // check makes sure that the old index 2 is not left behind.
    int32_t rows[2] = {2, 4};
    ASSERT_EQ(excluded_rows_add(model, 2, rows), 0);
    int del = 0;
    ASSERT_EQ(KSMdelconstrs(model, 1, &del), 0);
    ASSERT_EQ(update(), 0) << message();
    ASSERT_EQ(data()->num_constrs, 4);
    EXPECT_TRUE(excluded_rows_contains(data(), 1));
    EXPECT_TRUE(excluded_rows_contains(data(), 3));
    EXPECT_FALSE(excluded_rows_contains(data(), 2));
}

TEST_F(ChangeElementsTest, SwapViewTwiceRestoresTheModelData) {
    int32_t row = 0;
    ASSERT_EQ(excluded_rows_add(model, 1, &row), 0);
    ASSERT_EQ(update(), 0) << message();
    ModelData *d = data();
    // The test compares pointers, because hiding rows puts a different col_len array in place
    // instead of altering this one.
    int32_t *full_len = d->matrix.col_len;
    excluded_rows_hide(d);
    int32_t *hidden_len = d->matrix.col_len;
    int64_t hidden_nzs = d->num_nzs;
    // Row 0 holds one of the five nonzeros, so four are left while it is hidden.
    EXPECT_EQ(hidden_nzs, 4);
    // While rows are hidden, one swap brings back the full view and a second returns to the hidden
    // one, with the nonzero count switching along with the array.
    excluded_rows_swap_view(d);
    EXPECT_EQ(d->matrix.col_len, full_len);
    EXPECT_EQ(d->num_nzs, 5);
    excluded_rows_swap_view(d);
    EXPECT_EQ(d->matrix.col_len, hidden_len);
    EXPECT_EQ(d->num_nzs, hidden_nzs);
    // Ends hidden mode with the full array in place, whichever swaps came before.
    excluded_rows_restore(d);
    EXPECT_EQ(d->matrix.col_len, full_len);
    // Outside hidden mode the view stays.
    excluded_rows_swap_view(d);
    EXPECT_EQ(d->matrix.col_len, full_len);
}

}  // namespace

namespace {

// Bound changes of data held scaled (only bounds and attributes changed,
// so the update keeps the scaling), and of the model-data copy of a kept
// simplex workspace.
TEST_F(ChangeElementsTest, BoundsOfScaledDataAndOfAKeptWorkspaceCopy) {
    Env *env = model->env;
    ModelData *d = data();
    double scale[4] = {2.0, 4.0, 1.0, 1.0};
    // Points at an array on the stack, so it has to be detached again before the model data is
    // freed.
    d->scaling.col_scale = scale;
    ASSERT_EQ(model_data_new(env, &model->workspace_data), 0);
    ModelData *aux = model->workspace_data;
    // The copy gets just the number of variables and the three arrays that a bound change writes.
    aux->num_vars = 4;
    aux->lin.lb = static_cast<double *>(env_calloc(env, 4, sizeof(double)));
    aux->lin.ub = static_cast<double *>(env_calloc(env, 4, sizeof(double)));
    aux->lin.inf_flags = static_cast<uint8_t *>(env_calloc(env, 4, 1));
    ASSERT_NE(aux->lin.inf_flags, nullptr);

    int ind[3] = {0, 1, 1};
    // A finite bound is stored divided by its column factor: 3.0 / 2.0 = 1.5 for variable 0 and
    // -8.0 / 4.0 = -2.0 for variable 1.
    double val[3] = {3.0, 1e30, -8.0};
    char kinds[3] = {'>', '<', '>'};
    ASSERT_EQ(pending_bounds_change(model, 3, ind, val, kinds), 0);
    // The commit step is called directly with a context that has just these four fields filled in
    // and the rest zero, so no other step of an update touches the hand-made scaling or the copy.
    UpdateContext uc{};
    uc.model = model;
    uc.env = env;
    uc.data = d;
    uc.pending = pending();
    update_apply_bounds_commit(&uc);
    d->scaling.col_scale = nullptr;

    EXPECT_EQ(d->lin.lb[0], 1.5);
    EXPECT_EQ(d->lin.ub[1], 1e30);  // infinite bounds are not scaled
    EXPECT_EQ(d->lin.lb[1], -2.0);
    EXPECT_EQ(d->lin.inf_flags[1], INF_FLAG_UPPER);
    // The copy receives the same scaled values as the model data.
    EXPECT_EQ(aux->lin.lb[0], 1.5);
    EXPECT_EQ(aux->lin.ub[1], 1e30);
    EXPECT_EQ(aux->lin.lb[1], -2.0);
    EXPECT_EQ(aux->lin.inf_flags[1], INF_FLAG_UPPER);
    // The commit step itself empties the lists, so a later update would not apply these bounds
    // again.
    EXPECT_EQ(pending()->bounds->num_lower, 0);
    EXPECT_EQ(pending()->bounds->num_upper, 0);
    model_data_free(env, &model->workspace_data);
}

}  // namespace
