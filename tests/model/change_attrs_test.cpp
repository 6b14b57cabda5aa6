// Buffered objective, type, name and per-element attribute changes, their
// getters, KSMchgcoeffs/KSMXchgcoeffs, and how the update applies them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/add_items.h"
#include "model/change_attrs.h"
#include "model/change_elements.h"
#include "model/excluded_rows.h"
#include "model/model_edit_fixture.h"
#include "model/warm_start.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"
#include "runtime/row_store.h"

namespace {

// Each test buffers changes through a setter, looks at them through pending(), and then calls
// update() to see what reaches data(). model, pending(), message() and set_update_mode() come from
// the base fixture. The checks below count on a model of four variables of type 'C' with zero
// objective and lower bound 0, and five '<' rows, with 1.0 as the right-hand side of row 0.
class ChangeAttrsTest : public ModelEditTest {
public:
    // Reads the pointer at the time of the call, so a check made after update() does not depend on
    // the data block staying where it was.
    ModelData *data() { return model->data; }

    int update() { return KSMupdatemodel(model); }

    // A discarded change can show as a missing pending block or as a block that is still there
    // with PENDING_VALID cleared, so both count as nothing pending. The null test has to come
    // first because flags is read through the pointer.
    bool pending_valid() { return pending() != nullptr && (pending()->flags & PENDING_VALID); }

    // A pending change that a failing call must take with it.
    void pend_rhs_change() {
        // 42.0 differs from the 1.0 that row 0 holds, so a later read of lin.rhs[0] tells whether
        // this change was applied or lost.
        int row = 0;
        double rhs = 42.0;
        // A failed ASSERT returns from this helper only, so the calling test carries on after it.
        ASSERT_EQ(pending_rhs_change(model, 0, 1, &row, &rhs), 0);
    }

    // Checks the loss in two steps: nothing is valid right after the failing call, and a following
    // update succeeds with row 0 still at 1.0. The helper runs that update itself, so whatever a
    // test buffers between the failure and this call is applied here as well.
    void expect_rhs_change_lost() {
        EXPECT_FALSE(pending_valid());
        ASSERT_EQ(update(), 0) << message();
        EXPECT_EQ(data()->lin.rhs[0], 1.0);
    }

    std::vector<int> int_attr(int code) {
        // 12345 is a value that no test sets, so an entry the getter leaves unwritten shows up in
        // the comparison.
        std::vector<int> out(size_t(data()->num_vars), 12345);
        EXPECT_EQ(var_int_attr_get(model, code, 0, data()->num_vars, nullptr, out.data()), 0);
        return out;
    }
};

// ---- Objective ----

TEST_F(ChangeAttrsTest, ObjIsClippedAndReplacesAPiecewiseLinearChange) {
    // A mark can be planted by hand only once the pending block exists and its column marks are
    // armed, in this order, since the second call takes the block as its argument.
    ASSERT_EQ(pending_update_ensure(model), 0);
    ASSERT_EQ(pending_arm_col_marks(model->env, pending()), 0);
    // Set directly so that the equality check on col_marks[1] below proves replacement: it would
    // fail if the piecewise-linear mark stayed beside the objective mark.
    pending()->col_marks[1] = COL_MARK_PWL;
    // Values beyond 1e100 in magnitude are clipped with their sign, 1e200 to 1e100 and -1e300 to
    // -1e100, while 2.5 passes unchanged. All three are finite; an infinite value is refused
    // instead of clipped.
    const double obj[3] = {1e200, -1e300, 2.5};
    ASSERT_EQ(pending_obj_change(model, 0, 3, nullptr, obj), 0);
    // The clipping is done when the change is buffered, so the pending array already holds the
    // values that the update will store.
    EXPECT_EQ(pending()->new_obj[0], 1e100);
    EXPECT_EQ(pending()->new_obj[1], -1e100);
    EXPECT_EQ(pending()->col_marks[1], COL_MARK_OBJ);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(data()->lin.obj[0], 1e100);
    EXPECT_EQ(data()->lin.obj[1], -1e100);
    EXPECT_EQ(data()->lin.obj[2], 2.5);
    // Start 0 and count 3 cover columns 0 to 2, so column 3 keeps its zero.
    EXPECT_EQ(data()->lin.obj[3], 0.0);
}

// An infinite objective coefficient is refused, through every setter of
// Obj, and takes what is pending with it.
TEST_F(ChangeAttrsTest, InfiniteObjIsRefused) {
    const double inf = std::numeric_limits<double>::infinity();
    pend_rhs_change();
    // Without an index list, start 1 maps obj[1] to variable 2. The message therefore names 2, the
    // index in the model, and not 1, the position in the array.
    const double obj[2] = {1.0, -inf};
    EXPECT_EQ(pending_obj_change(model, 1, 2, nullptr, obj), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(message(), "Objective coefficient -inf of variable 2 is not finite");
    expect_rhs_change_lost();
    EXPECT_EQ(KSMsetdblattrelement(model, "Obj", 3, inf), ERR_INVALID_ARGUMENT);
    // Compares just the part of the message that names the variable.
    EXPECT_NE(std::string(message()).find("variable 3 is not finite"), std::string::npos)
        << message();
    // Here the bad value comes first and a valid one for variable 0 follows. The loop after the
    // update finds all four objectives still 0, so the valid entry was not kept either.
    const int list[2] = {3, 0};
    const double bad[2] = {inf, 1.0};
    EXPECT_EQ(KSMsetdblattrlist(model, "Obj", 2, list, bad), ERR_INVALID_ARGUMENT);
    ASSERT_EQ(update(), 0) << message();
    for (int j = 0; j < 4; j++) EXPECT_EQ(data()->lin.obj[j], 0.0) << j;
}

// The stored objective is in minimization form: under sense -1 the user's 4.0 for variable 3 is
// held as -4.0 and -2.0 for variable 1 as 2.0. Sense and coefficients are buffered together, so
// the update has to use the new sense for the sign.
TEST_F(ChangeAttrsTest, ObjOfAMaximizationIsStoredNegated) {
    ASSERT_EQ(pending_set_model_sense(model, -1), 0);
    // The list need not be sorted; obj[k] belongs to ind[k].
    int ind[2] = {3, 1};
    const double obj[2] = {4.0, -2.0};
    ASSERT_EQ(pending_obj_change(model, 0, 2, ind, obj), 0);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(data()->model_sense, -1);
    EXPECT_EQ(data()->lin.obj[3], -4.0);
    EXPECT_EQ(data()->lin.obj[1], 2.0);
}

// An objective change first returns reflected data to the user's form, so
// the new cost is stored as given and the column is no longer negated.
TEST_F(ChangeAttrsTest, ObjOfAReflectedColumnIsNegated) {
    ModelData *d = data();
    d->cols_flipped = 1;
    // The flag names the side that is infinite for the user, the lower one, although in the stored
    // form it is the upper bound that is infinite.
    d->lin.inf_flags[2] = INF_FLAG_LOWER;
    d->lin.lb[2] = -5.0;  // stored form of the bounds (-inf, 5]
    d->lin.ub[2] = 1e30;
    int j = 2;
    double obj = 3.0;
    ASSERT_EQ(pending_obj_change(model, 0, 1, &j, &obj), 0);
    ASSERT_EQ(update(), 0) << message();
    // Turning the column back swaps the bounds and their signs: the stored lower bound -5 becomes
    // the upper bound 5, and the stored upper bound 1e30 becomes a lower bound of -1e30 or less.
    // If the column had stayed reflected, the cost would be held as -3.
    EXPECT_EQ(d->cols_flipped, 0);
    EXPECT_EQ(d->lin.obj[2], 3.0);
    EXPECT_LE(d->lin.lb[2], -1e30);
    EXPECT_EQ(d->lin.ub[2], 5.0);
}

TEST_F(ChangeAttrsTest, ObjConValues) {
    ModelData *d = data();
    // lin.obj_con includes the piecewise-linear constant, so equal values of 0.5 mean that the
    // user's own constant is 0 at the start.
    d->pwl.obj_con = 0.5;
    d->lin.obj_con = 0.5;
    // 1e100 is accepted and changes nothing.
    ASSERT_EQ(pending_objcon_set(model, 1e100), 0);
    EXPECT_FALSE(pending_update_needs_update(model));
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(d->lin.obj_con, 0.5);
    // NaN and infinity are refused and leave what is pending.
    pend_rhs_change();
    // Unlike an infinite coefficient, a bad constant costs nothing that is pending, and the
    // right-hand side of 42 still arrives with the update below. The message is cleared for each
    // value so that the second refusal has to write it again.
    for (double bad : {std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        KSMcheckmodel(model);  // clears the message
        EXPECT_EQ(pending_objcon_set(model, bad), ERR_INVALID_ARGUMENT);
        EXPECT_STREQ(message(), "Double value is Nan or Inf.");
        EXPECT_TRUE(pending_valid());
    }
    // On a maximization the constant is stored negated, plus the
    // piecewise-linear constant.
    ASSERT_EQ(pending_set_model_sense(model, -1), 0);
    ASSERT_EQ(pending_objcon_set(model, 5.0), 0);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(d->lin.rhs[0], 42.0);
    // The sign applies to the user's constant alone: -5.0 + 0.5 gives -4.5, and not -(5.0 + 0.5).
    EXPECT_EQ(d->lin.obj_con, -5.0 + 0.5);
}

// Objectives defined through the multi-objective interface: objective 0
// of the store follows Obj.
TEST_F(ChangeAttrsTest, ObjectiveZeroOfTheStoreFollowsObj) {
    ModelData *d = data();
    Env *env = model->env;
    ASSERT_EQ(row_store_create(env, &d->objn.rows, d->cap.cols, 2, 0.0), 0);
    d->num_obj = 1;
    // The store's row 0 is filled below with the same single coefficient, 6.0 for variable 1, so
    // that the two places agree before the change.
    d->lin.obj[1] = 6.0;
    const int32_t idx[1] = {1};
    const double val[1] = {6.0};
    ASSERT_EQ(row_store_set_row(env, d->objn.rows, 0, 1, idx, val), 0);

    ASSERT_EQ(pending_set_model_sense(model, -1), 0);
    // Variable 3 receives 2.0 and variable 1 receives 0.0, so the row has to gain one entry and
    // lose another in a single update.
    int ind[2] = {3, 1};
    const double obj[2] = {2.0, 0.0};
    ASSERT_EQ(pending_obj_change(model, 0, 2, ind, obj), 0);
    ASSERT_EQ(update(), 0) << message();
    int32_t len = -1;
    int32_t *index = nullptr;
    double *value = nullptr;
    ASSERT_EQ(row_store_get_row(env, d->objn.rows, 0, &len, &index, &value), 0);
    // The zero given for variable 1 removes its entry instead of being kept as an explicit 0.0,
    // which leaves one entry.
    ASSERT_EQ(len, 1);
    EXPECT_EQ(index[0], 3);
    // The store keeps the sign the user gave, 2.0, whereas lin.obj holds -2.0 under the
    // maximization.
    EXPECT_EQ(value[0], 2.0);
    EXPECT_EQ(d->lin.obj[3], -2.0);
}

// ---- Types and names ----

TEST_F(ChangeAttrsTest, VariableTypesAreStoredUpperCase) {
    // The letters are turned into upper case when the change is buffered, as the checks on
    // new_vtype before the update show.
    const char types[4] = {'b', 'i', 'n', 's'};
    ASSERT_EQ(var_type_set(model, 0, 4, nullptr, types), 0);
    const char stored[4] = {'B', 'I', 'N', 'S'};
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(pending()->new_vtype[j], stored[j]);
        EXPECT_EQ(pending()->col_marks[j], COL_MARK_VTYPE);
    }
    ASSERT_EQ(update(), 0) << message();
    for (int j = 0; j < 4; j++) EXPECT_EQ(data()->lin.vtype[j], stored[j]);
    const char back = 'c';
    // Takes variable 2 from 'N' back to 'C' in a second update, again from a lower-case letter.
    int j = 2;
    ASSERT_EQ(var_type_set(model, 0, 1, &j, &back), 0);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(data()->lin.vtype[2], 'C');
}

TEST_F(ChangeAttrsTest, InvalidVariableTypeDiscardsEveryPendingChange) {
    pend_rhs_change();
    // The bad letter stands between two valid ones. The 'B' ahead of it must not survive, so all
    // four types are still 'C' after the next update.
    const char types[3] = {'B', 'X', 'I'};
    EXPECT_EQ(var_type_set(model, 0, 3, nullptr, types), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(message(), "Invalid variable type 'X'");
    expect_rhs_change_lost();
    for (int j = 0; j < 4; j++) EXPECT_EQ(data()->lin.vtype[j], 'C');
}

TEST_F(ChangeAttrsTest, VariableNamesWithDefaults) {
    // With start 1, names[k] goes to variable k + 1. A null name and an empty one both give the
    // default, the letter C followed by the variable's index, so variables 1 and 2 become C1 and
    // C2.
    const char *names[3] = {nullptr, "", "speed"};
    ASSERT_EQ(var_name_set(model, 1, 3, nullptr, names), 0);
    EXPECT_STREQ(pending()->new_var_name[1], "C1");
    EXPECT_STREQ(pending()->new_var_name[2], "C2");
    EXPECT_STREQ(pending()->new_var_name[3], "speed");
    EXPECT_EQ(pending()->col_marks[3], COL_MARK_NAME);
    // A count of -1 covers all variables, and a null name array gives each one its default. The
    // pending "speed" of variable 3 is overwritten by C3.
    ASSERT_EQ(var_name_set(model, 0, -1, nullptr, nullptr), 0);
    EXPECT_STREQ(pending()->new_var_name[0], "C0");
    EXPECT_STREQ(pending()->new_var_name[3], "C3");

    // One character over the limit is enough for a refusal, which also drops the default names
    // buffered above.
    const std::string too_long(MODEL_MAX_NAME_LENGTH + 1, 'v');
    const char *bad[1] = {too_long.c_str()};
    EXPECT_EQ(var_name_set(model, 0, 1, nullptr, bad), ERR_INVALID_ARGUMENT);
    EXPECT_STREQ(message(), "Name too long (maximum name length is 255 characters)");
    EXPECT_FALSE(pending_valid());
}

// ---- Per-element attributes ----

struct IntAttrCase {
    // The same bit selects the attribute in the setter and the getter and marks the changed column
    // in col_marks.
    int code;
    // What the getter reports for a variable that was not given a value, 0 or -1 depending on the
    // attribute.
    int unset;
    // A pointer to member lets one loop look at the array behind each attribute, which is null
    // until an update brings in the first value.
    int32_t *ElementAttrs::*array;
};

// The attributes that go through var_int_attr_set and var_int_attr_get. Hint values are doubles
// with functions of their own, and their mark is refused by the integer setter.
const IntAttrCase INT_ATTRS[] = {
    {COL_MARK_BRANCH_PRIORITY, 0, &ElementAttrs::branch_priority},
    {COL_MARK_PARTITION, -1, &ElementAttrs::partition},
    {COL_MARK_HINT_PRI, 0, &ElementAttrs::var_hint_pri},
    {COL_MARK_POOL_IGNORE, 0, &ElementAttrs::pool_ignore},
    {COL_MARK_IIS_LB_FORCE, -1, &ElementAttrs::iis_lb_force},
    {COL_MARK_IIS_UB_FORCE, -1, &ElementAttrs::iis_ub_force},
};

TEST_F(ChangeAttrsTest, IntegerVariableAttributesBecomeVisibleAtTheUpdate) {
    // The cases run one after another on the same model, so each attribute must still read as
    // unset after the ones before it have been stored.
    for (const IntAttrCase &c : INT_ATTRS) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(int_attr(c.code), std::vector<int>(4, c.unset));
        // Variable 2 gets 7 and variable 0 gets 3. Once the update has created the array,
        // variables 1 and 3 must read as unset, giving {3, unset, 7, unset}.
        int ind[2] = {2, 0};
        const int values[2] = {7, 3};
        ASSERT_EQ(var_int_attr_set(model, c.code, 0, 2, ind, values), 0);
        EXPECT_EQ(pending()->col_marks[2] & c.code, c.code);
        // Pending values are not visible before the update.
        EXPECT_EQ(int_attr(c.code), std::vector<int>(4, c.unset));
        // The setter does not create the stored array; that is left to the update.
        EXPECT_EQ(model->elem_attrs.*(c.array), nullptr);
        ASSERT_EQ(update(), 0) << message();
        EXPECT_EQ(int_attr(c.code), (std::vector<int>{3, c.unset, 7, c.unset}));
        // A listed read.
        int list[2] = {2, 1};
        int out[2] = {0, 0};
        ASSERT_EQ(var_int_attr_get(model, c.code, 0, 2, list, out), 0);
        EXPECT_EQ(out[0], 7);
        EXPECT_EQ(out[1], c.unset);
    }
}

TEST_F(ChangeAttrsTest, UnknownAttributeCodeDiscardsEveryPendingChange) {
    pend_rhs_change();
    const int value = 1;
    // COL_MARK_HINT_VAL is a real column mark but not an integer attribute, so the setter refuses
    // it and drops the pending right-hand side.
    EXPECT_EQ(var_int_attr_set(model, COL_MARK_HINT_VAL, 0, 1, nullptr, &value),
              ERR_INVALID_ARGUMENT);
    int out = 0;
    EXPECT_EQ(var_int_attr_get(model, 3, 0, 1, nullptr, &out), ERR_INVALID_ARGUMENT);
    expect_rhs_change_lost();
}

TEST_F(ChangeAttrsTest, HintValuesAndNegativeCounts) {
    double out[4];
    ASSERT_EQ(var_hint_val_get(model, 0, 4, nullptr, out), 0);
    // 1e101 is reported for a hint that was not set, the same value that an absent entry of a MIP
    // start holds further down.
    for (double v : out) EXPECT_EQ(v, 1e101);
    const double hints[4] = {0.5, 1.5, 2.5, 3.5};
    // Start 9 would be out of range for four variables, but a negative count covers all of them
    // and the start is ignored.
    ASSERT_EQ(var_hint_val_set(model, 9, -1, nullptr, hints), 0);
    ASSERT_EQ(update(), 0) << message();
    // Reading from start 1 shifts the result: out[0] is the hint of variable 1, 1.5, and out[2]
    // that of variable 3, 3.5.
    ASSERT_EQ(var_hint_val_get(model, 1, 3, nullptr, out), 0);
    EXPECT_EQ(out[0], 1.5);
    EXPECT_EQ(out[2], 3.5);
    // A count of 0 or less reads nothing.
    out[0] = -1.0;
    ASSERT_EQ(var_hint_val_get(model, 0, -1, nullptr, out), 0);
    EXPECT_EQ(out[0], -1.0);
}

TEST_F(ChangeAttrsTest, ConstraintAttributes) {
    int out[5];
    ASSERT_EQ(constr_iis_force_get(model, 0, 5, nullptr, out), 0);
    for (int v : out) EXPECT_EQ(v, -1);
    // Row 4 gets force 1 and Lazy 2, row 1 gets force 0 and Lazy 3. A force of 0 is a value in its
    // own right, distinct from the -1 of an unset row.
    int rows[2] = {4, 1};
    const int force[2] = {1, 0};
    const int lazy[2] = {2, 3};
    ASSERT_EQ(constr_iis_force_set(model, 0, 2, rows, force), 0);
    ASSERT_EQ(constr_lazy_set(model, 0, 2, rows, lazy), 0);
    // The two setters add their bits to the same mark word, so the later call must not wipe out
    // the mark of the earlier one.
    EXPECT_EQ(pending()->row_marks[4], ROW_MARK_IIS_FORCE | ROW_MARK_LAZY);
    ASSERT_EQ(update(), 0) << message();
    ASSERT_EQ(constr_iis_force_get(model, 0, 5, nullptr, out), 0);
    EXPECT_EQ(std::vector<int>(out, out + 5), (std::vector<int>{-1, 0, -1, -1, 1}));
    ASSERT_NE(model->elem_attrs.lazy, nullptr);
    EXPECT_EQ(model->elem_attrs.lazy[4], 2);
    EXPECT_EQ(model->elem_attrs.lazy[1], 3);
    // An untouched row reads 0 for Lazy, whereas its IIS force reads -1.
    EXPECT_EQ(model->elem_attrs.lazy[0], 0);
}

// Rows entering the excluded row set make the update drop Lazy and
// IISConstrForce with their pending changes.
TEST_F(ChangeAttrsTest, RowsEnteringTheExcludedSetDropRowAttributes) {
    const int lazy = 1;
    int row = 3;
    ASSERT_EQ(constr_lazy_set(model, 0, 1, &row, &lazy), 0);
    // Lazy gets an update of its own so that it is already stored when the set changes, while the
    // force set below is still pending. The test thus covers both stored and buffered attributes.
    ASSERT_EQ(update(), 0) << message();
    ASSERT_NE(model->elem_attrs.lazy, nullptr);
    const int force = 1;
    ASSERT_EQ(constr_iis_force_set(model, 0, 1, &row, &force), 0);
    // Row 0 enters the set although the attributes belong to row 3: the whole arrays go, not just
    // the entry of the row that enters.
    int32_t excluded = 0;
    ASSERT_EQ(excluded_rows_add(model, 1, &excluded), 0);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(model->elem_attrs.lazy, nullptr);
    EXPECT_EQ(model->elem_attrs.iis_constr_force, nullptr);
}

// Deleting elements keeps the per-element values of the survivors,
// renumbered, with the pending changes of the same update.
TEST_F(ChangeAttrsTest, PerElementValuesSurviveDeletions) {
    const int pri[4] = {10, 11, 12, 13};
    ASSERT_EQ(var_int_attr_set(model, COL_MARK_BRANCH_PRIORITY, 0, 4, nullptr, pri), 0);
    ASSERT_EQ(update(), 0) << message();
    int del = 0;
    ASSERT_EQ(KSMdelvars(model, 1, &del), 0);
    // Indices given before the update use the old numbering, even after KSMdelvars was called.
    // Variable 2 moves to position 1 when variable 0 goes, so {10, 11, 12, 13} becomes {11, 99,
    // 13}.
    int j = 2;
    const int changed = 99;
    ASSERT_EQ(var_int_attr_set(model, COL_MARK_BRANCH_PRIORITY, 0, 1, &j, &changed), 0);
    // For rows the change comes before the deletion call. Row 1 becomes row 0, and its Lazy value
    // of 2 moves with it.
    int row = 1;
    const int lazy = 2;
    ASSERT_EQ(constr_lazy_set(model, 0, 1, &row, &lazy), 0);
    int del_row = 0;
    ASSERT_EQ(KSMdelconstrs(model, 1, &del_row), 0);
    ASSERT_EQ(update(), 0) << message();
    ASSERT_EQ(data()->num_vars, 3);
    EXPECT_EQ(int_attr(COL_MARK_BRANCH_PRIORITY), (std::vector<int>{11, 99, 13}));
    ASSERT_NE(model->elem_attrs.lazy, nullptr);
    EXPECT_EQ(model->elem_attrs.lazy[0], 2);
}

// ---- Coefficient changes ----

TEST_F(ChangeAttrsTest, ChgcoeffsAppendsInCallOrder) {
    // The pair (0, 0) appears twice, with 2.0 and 4.0. Both entries stay in the buffer, since
    // nothing is merged at this stage.
    int cind[3] = {0, 4, 0};
    int vind[3] = {0, 3, 0};
    double val[3] = {2.0, 3.0, 4.0};
    ASSERT_EQ(KSMchgcoeffs(model, 3, cind, vind, val), 0);
    // Appends to the same buffer as KSMchgcoeffs. The shifted index arrays give the pair (4, 3),
    // with val[0] as its value, so entry 3 holds 2.0 and the count becomes 4.
    ASSERT_EQ(KSMXchgcoeffs(model, 1, cind + 1, vind + 1, val), 0);
    PendingTriplets *t = pending()->coef_changes;
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->count, 4);
    EXPECT_GE(t->cap, 1003);
    EXPECT_EQ(t->row[1], 4);
    EXPECT_EQ(t->col[1], 3);
    EXPECT_EQ(t->val[3], 2.0);
    // A count of 0 is nothing at all.
    EXPECT_EQ(KSMchgcoeffs(model, 0, nullptr, nullptr, nullptr), 0);
    // Null arrays do no harm when the count is 0; with a count of 2 a null array gives
    // ERR_NULL_ARGUMENT, as the next test shows.
    EXPECT_EQ(KSMXchgcoeffs(model, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(t->count, 4);
}

TEST_F(ChangeAttrsTest, ChgcoeffsFailuresDiscardEveryPendingChange) {
    // These arrays are valid, and each case below puts one bad ingredient among them, so the
    // expected error can have no other cause.
    int cind[2] = {0, 1};
    int vind[2] = {0, 1};
    double val[2] = {1.0, 2.0};
    double nan_val[2] = {1.0, std::nan("")};
    // The limit is on the magnitude, so -2e30 is refused although it is negative.
    double huge_val[2] = {1.0, -2e30};
    int bad_row[2] = {0, 5};
    int bad_col[2] = {-1, 1};
    struct {
        const char *what;
        // The count is unsigned, so -5 arrives as a huge number. The message shows that it is read
        // back as a signed value before it is judged.
        size_t count;
        const int *cind;
        const int *vind;
        const double *val;
        // A null array and an index out of range share one message text, so the code is what tells
        // them apart.
        int code;
        const char *msg;
    } cases[] = {
        {"negative count", size_t(-5), cind, vind, val, ERR_INVALID_ARGUMENT,
         "Invalid argument: numchgs is negative (-5)"},
        {"null array", 2, cind, nullptr, val, ERR_NULL_ARGUMENT, "Problem changing coefficient"},
        {"NaN value", 2, cind, vind, nan_val, ERR_INVALID_ARGUMENT,
         "Element 1 of a double array is Nan or Inf."},
        {"coefficient of 1e30 or more", 2, cind, vind, huge_val, ERR_INVALID_ARGUMENT,
         "Coefficient -2e+30 of variable 1 in constraint 1 is too large (1e+30 or more in "
         "magnitude)"},
        {"row out of range", 2, bad_row, vind, val, ERR_INDEX_OUT_OF_RANGE,
         "Problem changing coefficient"},
        {"variable out of range", 2, cind, bad_col, val, ERR_INDEX_OUT_OF_RANGE,
         "Problem changing coefficient"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Buffered again for each case, because the check at the end of the loop body leaves
        // nothing pending and row 0 at 1.0.
        pend_rhs_change();
        EXPECT_EQ(KSMXchgcoeffs(model, c.count, c.cind, c.vind, c.val), c.code);
        EXPECT_STREQ(message(), c.msg);
        expect_rhs_change_lost();
    }
}

TEST_F(ChangeAttrsTest, ChgcoeffsOnABusyModel) {
    int cind = 0;
    int vind = 0;
    double val = 1.0;
    // Setting this flag is enough for the refusal; no optimization has to be running.
    model->run.busy = 1;
    EXPECT_EQ(KSMchgcoeffs(model, 1, &cind, &vind, &val), ERR_IN_PROGRESS);
    model->run.busy = 0;
    // The call is turned down before it creates a triplet buffer, so either there is no pending
    // block or the block has no coefficient changes.
    EXPECT_TRUE(pending() == nullptr || pending()->coef_changes == nullptr);
}

TEST_F(ChangeAttrsTest, ChgcoeffsReachesAddedItemsOnlyUnderUpdateMode1) {
    ASSERT_EQ(set_update_mode(0), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'C', "y"), 0);
    int cind = 0;
    // Index 4 is the variable just added. Under mode 0 the valid indices stay at 0 to 3 until the
    // update, so the change is refused.
    int vind = 4;
    double val = 5.0;
    EXPECT_EQ(KSMchgcoeffs(model, 1, &cind, &vind, &val), ERR_INDEX_OUT_OF_RANGE);
    ASSERT_EQ(set_update_mode(1), 0);
    // The refused call took the first "y" with it, so this update adds nothing and the second "y"
    // gets index 4 again. Otherwise num_vars would end at 6, not 5.
    ASSERT_EQ(update(), 0) << message();
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'C', "y"), 0);
    EXPECT_EQ(KSMchgcoeffs(model, 1, &cind, &vind, &val), 0) << message();
    ASSERT_EQ(update(), 0) << message();
    ASSERT_EQ(data()->num_vars, 5);
    // The variable was added without coefficients, so its one entry, 5.0 in row 0, comes from the
    // buffered change.
    ASSERT_EQ(data()->matrix.col_len[4], 1);
    EXPECT_EQ(data()->matrix.row_ind[data()->matrix.col_beg[4]], 0);
    EXPECT_EQ(data()->matrix.coef[data()->matrix.col_beg[4]], 5.0);
}

}  // namespace

namespace {

// An update that fails (here on duplicate tags, checked after every other
// prepare step) leaves the model data as it was.
TEST_F(ChangeAttrsTest, FailedUpdateChangesNothing) {
    ModelData *d = data();
    int row = 1;
    char sense = '>';
    double rhs = 9.0;
    ASSERT_EQ(pending_sense_change(model, 0, 1, &row, &sense), 0);
    ASSERT_EQ(pending_rhs_change(model, 0, 1, &row, &rhs), 0);
    // Sets the existing entry (0, 0) to 0.0 and gives a value to (3, 1), which has no entry yet,
    // so that both values and column lengths would change if the update went through.
    int cind[2] = {0, 3};
    int vind[2] = {0, 1};
    double cval[2] = {0.0, 4.0};
    ASSERT_EQ(KSMchgcoeffs(model, 2, cind, vind, cval), 0);
    const double obj[4] = {1, 2, 3, 4};
    ASSERT_EQ(pending_obj_change(model, 0, 4, nullptr, obj), 0);
    int j = 2;
    double lb = -3.0;
    char lower = '>';
    ASSERT_EQ(pending_bounds_change(model, 1, &j, &lb, &lower), 0);
    const int pri = 5;
    ASSERT_EQ(var_int_attr_set(model, COL_MARK_BRANCH_PRIORITY, 0, 1, &j, &pri), 0);
    const char types[1] = {'I'};
    ASSERT_EQ(var_type_set(model, 0, 1, &j, types), 0);
    ASSERT_EQ(pending_set_model_sense(model, -1), 0);
    // Each tag is valid by itself and the setter accepts both; the clash is found when the update
    // compares them.
    const char *tags[2] = {"same", "same"};
    ASSERT_EQ(pending_vtag_change(model, 0, 2, nullptr, tags), 0);

    EXPECT_EQ(update(), ERR_INVALID_ARGUMENT);
    expect_data_unchanged();
    for (int i = 0; i < 5; i++) EXPECT_EQ(d->lin.sense[i], '<');
    EXPECT_EQ(d->model_sense, 1);
    for (int v = 0; v < 4; v++) {
        EXPECT_EQ(d->lin.obj[v], 0.0);
        EXPECT_EQ(d->lin.vtype[v], 'C');
        EXPECT_EQ(d->lin.lb[v], 0.0);
    }
    EXPECT_EQ(int_attr(COL_MARK_BRANCH_PRIORITY), std::vector<int>(4, 0));
    for (int v = 0; v < 4; v++)
        for (int64_t e = d->matrix.col_beg[v]; e < d->matrix.col_beg[v] + d->matrix.col_len[v]; e++)
            EXPECT_EQ(d->matrix.coef[e], 1.0);
    // Column 1 still has its single entry, so (3, 1) was not inserted.
    EXPECT_EQ(d->matrix.col_len[1], 1);
    // The failed update discarded what was pending.
    EXPECT_EQ(pending(), nullptr);
}

}  // namespace

namespace {

TEST_F(ChangeAttrsTest, MipStartsChangeOnlyTheGivenEntries) {
    const double x3 = 2.5;
    // With start 3 and count 1 the value goes to variable 3 of MIP start 0. The other entries of
    // the new start are filled with 1e101, which means no value given.
    ASSERT_EQ(mip_start_set(model, 3, 1, nullptr, &x3, 0), 0);
    ASSERT_EQ(update(), 0) << message();
    ASSERT_EQ(model->mip_starts.count, 1);
    EXPECT_EQ(std::vector<double>(model->mip_starts.x[0], model->mip_starts.x[0] + 4),
              (std::vector<double>{1e101, 1e101, 1e101, 2.5}));
    // The pending block outlives the update, but its buffered MIP starts are gone.
    EXPECT_EQ(pending()->mip_starts, nullptr);

    const double x1 = -1.0;
    // This change meets a start that is already stored. Variable 1 becomes -1.0 while the 2.5 of
    // variable 3 from the earlier update stays.
    ASSERT_EQ(mip_start_set(model, 1, 1, nullptr, &x1, 0), 0);
    // Raising the count to 2 creates a second start with no values, which reads as 1e101
    // throughout.
    ASSERT_EQ(mip_start_set_count(model, 2), 0);
    ASSERT_EQ(update(), 0) << message();
    ASSERT_EQ(model->mip_starts.count, 2);
    EXPECT_EQ(std::vector<double>(model->mip_starts.x[0], model->mip_starts.x[0] + 4),
              (std::vector<double>{1e101, -1.0, 1e101, 2.5}));
    EXPECT_EQ(std::vector<double>(model->mip_starts.x[1], model->mip_starts.x[1] + 4),
              std::vector<double>(4, 1e101));

    // Deleting a variable keeps the other start values, renumbered.
    int del = 0;
    ASSERT_EQ(KSMdelvars(model, 1, &del), 0);
    ASSERT_EQ(update(), 0) << message();
    ASSERT_EQ(model->mip_starts.count, 2);
    EXPECT_EQ(std::vector<double>(model->mip_starts.x[0], model->mip_starts.x[0] + 3),
              (std::vector<double>{-1.0, 1e101, 2.5}));

    // A count of 0 removes the stored starts.
    ASSERT_EQ(mip_start_set_count(model, 0), 0);
    ASSERT_EQ(update(), 0) << message();
    EXPECT_EQ(model->mip_starts.count, 0);
}

}  // namespace

namespace {

TEST_F(ChangeAttrsTest, SosAndQuadraticConstraintIisForces) {
    const int types[2] = {1, 1};
    // Set 0 covers ind[0] and ind[1], set 1 covers ind[2] and ind[3], with weights 1 and 2 in
    // each.
    const int beg[2] = {0, 2};
    const int ind[4] = {0, 1, 2, 3};
    const double wt[4] = {1, 2, 1, 2};
    ASSERT_EQ(KSMaddsos(model, 2, 4, types, beg, ind, wt), 0) << message();
    int qrow[1] = {0};
    int qcol[1] = {1};
    double qval[1] = {1.0};
    // Two of each kind are needed so that element 1 can be changed while element 0 shows the unset
    // value.
    for (int k = 0; k < 2; k++)
        ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, qrow, qcol, qval, '<', 1.0,
                                nullptr),
                  0)
            << message();
    // Puts the sets and constraints into the model, so that the setters below can address them by
    // index and num_existing counts both sets.
    ASSERT_EQ(update(), 0) << message();

    int k = 1;
    const int force = 1;
    ASSERT_EQ(sos_iis_force_set(model, 0, 1, &k, &force), 0);
    ASSERT_EQ(qconstr_iis_force_set(model, 0, 1, &k, &force), 0);
    PendingSos *s = pending()->sos;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->num_existing, 2);
    EXPECT_EQ(s->iis_marks[0], 0);
    EXPECT_EQ(s->iis_marks[1], 0x800);
    EXPECT_EQ(s->iis_force[1], 1);
    EXPECT_EQ(pending()->qconstrs->flags[1], QC_MARK_IIS_FORCE);
    EXPECT_EQ(pending()->qconstrs->new_iis_force[1], 1);

    int out[2] = {0, 0};
    // The getter reads stored values, so both sets still report -1 while the force of set 1 is
    // pending.
    ASSERT_EQ(sos_iis_force_get(model, 0, 2, nullptr, out), 0);
    EXPECT_EQ(std::vector<int>(out, out + 2), (std::vector<int>{-1, -1}));
    ASSERT_EQ(update(), 0) << message();
    ASSERT_EQ(sos_iis_force_get(model, 0, 2, nullptr, out), 0);
    EXPECT_EQ(std::vector<int>(out, out + 2), (std::vector<int>{-1, 1}));
    ASSERT_EQ(qconstr_iis_force_get(model, 0, 2, nullptr, out), 0);
    EXPECT_EQ(std::vector<int>(out, out + 2), (std::vector<int>{-1, 1}));
}

}  // namespace
