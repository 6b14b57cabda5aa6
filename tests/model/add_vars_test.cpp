// Adding and deleting variables: types and bounds as the column buffer
// stores them, coefficients and the small-coefficient warning, names, the
// visible counts under both update modes, the refusals of bad input (each
// one empties the whole pending record and leaves the model data alone) and
// the variable marks of deletions.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/add_items.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/pending.h"
#include "runtime/env.h"

namespace {

// Each test here drives the add and delete calls on the fixture's model and then looks straight
// into the pending record, where additions wait as column buffers and deletions as marks until an
// update. Buffer positions start at 0 for the first pending column, while the variable indices in
// messages, names and marks continue after the fixture's four variables. Calls within a test share
// one record, so expected counts and indices depend on the calls before them. The last test goes
// below the model and calls the buffer's append function directly.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

using AddVarsTest = ModelEditTest;

TEST_F(AddVarsTest, TypesAndBoundsAsStored) {
    struct Case {
        char type;
        double lb, ub;
        char stored;
        double slb, sub;
    } cases[] = {
        {'i', 0.3, 4.99999, 'I', 1, 5},          // integral bounds, with slack
        {'B', -3, 7, 'B', 0, 1},                 // binaries stay within [0, 1]
        {'b', 0.2, 0.7, 'B', 1, 0},              // an empty integral range stays empty
        {'I', 2.5, 2.5, 'I', 2.5, 2.5},          // equal bounds are kept
        {'n', -2.5, 3.5, 'N', -2, 3},            // semi-integer rounds too
        {'s', 0.3, 4.5, 'S', 0.3, 4.5},          // semi-continuous does not
        {'c', -1e20, 1e25, 'C', -1e30, 1e30},    // infinite bounds
        {'C', -Inf, Inf, 'C', -1e30, 1e30},
        {'I', -1e22, 1e22, 'I', -1e30, 1e30},
        {'C', -1e19, 1e19, 'C', -1e19, 1e19},    // below the threshold: kept
    };
    // All cases add to the same pending record, so the n-th case sits at buffer position n, not at
    // its variable index in the model.
    int n = 0;
    for (const Case &c : cases) {
        ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, c.lb, c.ub, c.type, nullptr), 0)
            << c.type;
        PendingCols *cols = pending()->cols;
        EXPECT_EQ(cols->vtype[n], c.stored) << c.type << " " << c.lb << " " << c.ub;
        EXPECT_EQ(cols->lb[n], c.slb) << c.type << " " << c.lb << " " << c.ub;
        EXPECT_EQ(cols->ub[n], c.sub) << c.type << " " << c.lb << " " << c.ub;
        n++;
    }
    // Buffered columns must not reach the model data before an update.
    expect_data_unchanged();
}

// Left-out arrays give a continuous variable with bounds 0 and 1e30, objective 0 and an empty
// column.
TEST_F(AddVarsTest, DefaultsWithoutArrays) {
    ASSERT_EQ(KSMaddvars(model, 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr),
              0);
    PendingCols *cols = pending()->cols;
    ASSERT_NE(cols, nullptr);
    for (int j = 0; j < 2; j++) {
        EXPECT_EQ(cols->vtype[j], 'C');
        EXPECT_EQ(cols->lb[j], 0.0);
        EXPECT_EQ(cols->ub[j], 1e30);
        EXPECT_EQ(cols->obj[j], 0.0);
        // With no nonzeros, each column starts at 0, where the previous one ended.
        EXPECT_EQ(cols->beg[j], 0);
    }
    // Finite objective coefficients are clamped to +-1e100.
    double obj[2] = {1e200, -1e300};
    // The buffer object was fetched before this call, so the checks below rely on it staying in
    // place while its arrays grow. The two new columns land at positions 2 and 3.
    ASSERT_EQ(KSMaddvars(model, 2, 0, nullptr, nullptr, nullptr, obj, nullptr, nullptr, nullptr,
                         nullptr),
              0);
    EXPECT_EQ(cols->obj[2], 1e100);
    EXPECT_EQ(cols->obj[3], -1e100);
    // Four variables of the model plus two calls with two additions each; the additions count as
    // visible here.
    EXPECT_EQ(pending()->vis_vars, 8);
}

// Each call passes starts that count from its own first nonzero; the buffer joins them into one
// sequence. The first call leaves three nonzeros, so the second call's starts 0 and 0 become 3 and
// 3.
TEST_F(AddVarsTest, ColumnsAreBufferedWithShiftedStarts) {
    int beg[2] = {0, 2};
    int ind[3] = {4, 0, 2};
    double val[3] = {1.5, -2, 3};
    ASSERT_EQ(KSMaddvars(model, 2, 3, beg, ind, val, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    // Two equal starts make the first column of this call empty; its single coefficient belongs to
    // the second. The 64-bit form must append to the same buffer as the 32-bit one.
    size_t beg64[2] = {0, 0};
    int ind2[1] = {1};
    double val2[1] = {9};
    ASSERT_EQ(KSMXaddvars(model, 2, 1, beg64, ind2, val2, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
              0);
    PendingCols *cols = pending()->cols;
    EXPECT_EQ(cols->num_cols, 4);
    EXPECT_EQ(cols->num_nz, 4);
    // Four columns have five starts: the last one closes the final column and equals the nonzero
    // count.
    EXPECT_EQ(std::vector<int64_t>(cols->beg.data(), cols->beg.data() + 5),
              (std::vector<int64_t>{0, 2, 3, 3, 4}));
    EXPECT_EQ(std::vector<int>(cols->ind.data(), cols->ind.data() + 4), (std::vector<int>{4, 0, 2, 1}));
    EXPECT_EQ(std::vector<double>(cols->val.data(), cols->val.data() + 4), (std::vector<double>{1.5, -2, 3, 9}));
    expect_data_unchanged();
}

TEST_F(AddVarsTest, SmallCoefficientsAreDroppedWithOneWarningPerBuffer) {
    const std::string warning =
        "Warning for adding variables: zero or small (< 1e-13) coefficients, ignored\n";
    int beg[2] = {0, 2};
    int ind[4] = {0, 1, 2, 3};
    // Column 0 loses the 0 and keeps 2 in constraint 1; column 1 loses -1e-14 and keeps 4 in
    // constraint 3. The starts therefore shrink from 0, 2, 4 to 0, 1, 2.
    double val[4] = {0, 2, -1e-14, 4};
    ASSERT_EQ(KSMaddvars(model, 2, 4, beg, ind, val, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    PendingCols *cols = pending()->cols;
    EXPECT_EQ(cols->num_nz, 2);
    EXPECT_EQ(std::vector<int64_t>(cols->beg.data(), cols->beg.data() + 3), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(std::vector<int>(cols->ind.data(), cols->ind.data() + 2), (std::vector<int>{1, 3}));
    // Drops two more coefficients in the same buffer, yet the warning count below must stay at
    // one.
    ASSERT_EQ(KSMaddvar(model, 4, ind, val, 0, 0, 1, 'C', nullptr), 0);
    EXPECT_EQ(count(warning), 1u);

    // The tolerance is the parameter's value; the text always says 1e-13.
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "KEST_PAR_ZERO", 1e-10), 0);
    // 1e-11 lies above the 1e-13 of the warning text but below the new tolerance of 1e-10, so it
    // is dropped only if the parameter is really consulted.
    double small[1] = {1e-11};
    ASSERT_EQ(KSMaddvar(model, 1, ind, small, 0, 0, 1, 'C', nullptr), 0);
    // The column at position 3 starts where the nonzeros end, so it is empty, but the column
    // itself is still added.
    EXPECT_EQ(cols->beg[3], cols->num_nz);
    EXPECT_EQ(cols->num_cols, 4);
}

// A refusal costs the caller all pending work, not just the failing call, so each case first fills
// the record with a variable, a constraint and a deletion. This also fixes the indices in the
// messages: the kept variable has index 4, so a refused call's own variables start at 5.
TEST_F(AddVarsTest, RefusedCallsEmptyThePendingRecord) {
    std::string long_name(300, 'v');
    struct Case {
        const char *label;
        std::function<int(KSMmodel *)> call;
        int code;
        const char *text;
    } cases[] = {
        {"NaN objective",
         [](KSMmodel *m) {
             // The NaN is in the second element, so the message has to name the position within
             // the array and not the variable's index.
             double obj[2] = {0, NaN};
             return KSMaddvars(m, 2, 0, nullptr, nullptr, nullptr, obj, nullptr, nullptr,
                               nullptr, nullptr);
         },
         10003, "Element 1 of a double array is Nan."},
        {"NaN lower bound",
         [](KSMmodel *m) { return KSMaddvar(m, 0, nullptr, nullptr, 0, NaN, 1, 'C', nullptr); },
         10003, "Element 0 of a double array is Nan."},
        {"NaN upper bound",
         [](KSMmodel *m) { return KSMaddvar(m, 0, nullptr, nullptr, 0, 0, NaN, 'C', nullptr); },
         10003, "Element 0 of a double array is Nan."},
        {"infinite coefficient",
         [](KSMmodel *m) {
             int ind[2] = {0, 1};
             double val[2] = {1, Inf};
             return KSMaddvar(m, 2, ind, val, 0, 0, 1, 'C', nullptr);
         },
         10003, "Element 1 of a double array is Nan or Inf."},
        {"coefficient of 1e30 or more",
         [](KSMmodel *m) {
             // 1e31 is finite and passes the Nan or Inf test, so the separate size limit must
             // catch it. The message gives the model-wide variable index 5 and the constraint
             // index 2 from ind, not the position 1 in the array.
             int ind[2] = {0, 2};
             double val[2] = {1, 1e31};
             return KSMaddvar(m, 2, ind, val, 0, 0, 1, 'C', nullptr);
         },
         10003,
         "Coefficient 1e+31 of variable 5 in constraint 2 is too large (1e+30 or more in "
         "magnitude)"},
        {"infinite objective",
         [](KSMmodel *m) {
             // 1e200 is finite and acceptable, since it gets clamped; only the infinite second
             // entry is refused. That entry belongs to variable 5 + 1 = 6.
             double obj[2] = {1e200, -Inf};
             return KSMaddvars(m, 2, 0, nullptr, nullptr, nullptr, obj, nullptr, nullptr,
                               nullptr, nullptr);
         },
         10003, "Objective coefficient -inf of variable 6 is not finite"},
        {"type",
         [](KSMmodel *m) { return KSMaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'x', nullptr); },
         10003, "Invalid variable type 'x'"},
        {"constraint index out of range",
         [](KSMmodel *m) {
             // The first index past the visible constraints. It is read when the case runs, so it
             // takes account of the constraint the loop has just added.
             int ind[1] = {m->pending->vis_constrs};
             double val[1] = {1};
             return KSMaddvar(m, 1, ind, val, 0, 0, 1, 'C', nullptr);
         },
         10006, "Problem adding variables"},
        {"negative constraint index",
         [](KSMmodel *m) {
             int ind[1] = {-3};
             double val[1] = {1};
             return KSMaddvar(m, 1, ind, val, 0, 0, 1, 'C', nullptr);
         },
         10006, "Problem adding variables"},
        {"constraint twice in one column",
         [](KSMmodel *m) {
             int beg[2] = {0, 2};
             // Column 0 holds constraints 0 and 1, column 1 holds constraint 3 twice. Only a
             // repeat within one column is an error, and it has its own code, apart from an index
             // out of range.
             int ind[4] = {0, 1, 3, 3};
             double val[4] = {1, 1, 1, 1};
             return KSMaddvars(m, 2, 4, beg, ind, val, nullptr, nullptr, nullptr, nullptr,
                               nullptr);
         },
         10018, "Problem adding variables"},
        {"negative nonzero count",
         [](KSMmodel *m) {
             size_t beg[1] = {0};
             // The unsigned count wraps to the largest size_t, and the call must read it as the
             // signed value -1 instead of as a huge length.
             return KSMXaddvars(m, 1, size_t(-1), beg, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
         },
         10003, "Invalid argument: numnz is negative (-1)"},
        {"negative variable count",
         [](KSMmodel *m) {
             return KSMaddvars(m, -3, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr);
         },
         10003, "Invalid argument: numvars is negative (-3)"},
        {"null value array",
         [](KSMmodel *m) {
             int ind[1] = {0};
             // The index array is given and only the values are missing. The code is that of a
             // null argument, but the text is the general one.
             return KSMaddvar(m, 1, ind, nullptr, 0, 0, 1, 'C', nullptr);
         },
         10002, "Problem adding variables"},
        {"name too long",
         [&long_name](KSMmodel *m) {
             return KSMaddvar(m, 0, nullptr, nullptr, 0, 0, 1, 'C', long_name.c_str());
         },
         10003, "Name too long (maximum name length is 255 characters)"},
        {"starts out of order",
         [](KSMmodel *m) {
             // A start must lie between the previous start and the nonzero count. After a first
             // start of 1 with two nonzeros, the second may be 1 or 2, so 0 is refused.
             int beg[2] = {1, 0};
             int ind[2] = {0, 1};
             double val[2] = {1, 1};
             return KSMaddvars(m, 2, 2, beg, ind, val, nullptr, nullptr, nullptr, nullptr,
                               nullptr);
         },
         10003, "Element 1 of start array vbeg is 0, outside 1 to 2"},
        {"start beyond the nonzero count",
         [](KSMmodel *m) {
             // 2 to the power 40 has 32 zero low bits: cut to 32 bits it would be 0, a valid
             // start. The case therefore also shows that the check is made on the full width.
             size_t beg[1] = {size_t(1) << 40};
             int ind[1] = {0};
             double val[1] = {1};
             return KSMXaddvars(m, 1, 1, beg, ind, val, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
         },
         10003, "Element 0 of start array vbeg is 1099511627776, outside 0 to 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Must be repeated for each case, because the refusal before it emptied the record.
        ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 1, 0, 1, 'C', "kept"), 0);
        ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1, nullptr), 0);
        int del[1] = {1};
        ASSERT_EQ(KSMdelvars(model, 1, del), 0);
        ASSERT_FALSE(pending_empty());

        EXPECT_EQ(c.call(model), c.code);
        EXPECT_STREQ(message(), c.text);
        EXPECT_TRUE(pending_empty());
        // The flag for armed deletion marks is checked apart from emptiness, as the deletion above
        // has set it.
        EXPECT_EQ(pending()->flags & PENDING_COL_MARKS_ARMED, 0u);
        expect_data_unchanged();
    }
}

// The 32-bit call has two exits that leave earlier pending work in place: no variables to add,
// which succeeds even with a nonzero count of 1, and missing arrays for a positive nonzero count.
// The second returns 10002 like the null value array among the refusals, but with another text and
// without emptying the record.
TEST_F(AddVarsTest, ThirtyTwoBitEarlyReturnsKeepThePendingRecord) {
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 1, 0, 1, 'C', nullptr), 0);
    EXPECT_EQ(KSMaddvars(model, 0, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr),
              0);
    EXPECT_EQ(KSMaddvars(model, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr),
              10002);
    EXPECT_STREQ(message(), "NULL argument for required parameter");
    EXPECT_EQ(pending()->cols->num_cols, 1);
    EXPECT_TRUE(pending()->flags & PENDING_VALID);
    EXPECT_EQ(KSMaddvars(nullptr, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr),
              10002);
}

// A null and an empty name both get the default, the letter C and the variable's model-wide index.
// The second new variable follows four existing ones and "alpha", so it is C5 and not C1.
TEST_F(AddVarsTest, NamesAndDefaultNames) {
    const char *names[3] = {"alpha", nullptr, ""};
    ASSERT_EQ(KSMaddvars(model, 3, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, const_cast<char **>(names)),
              0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
    PendingCols *cols = pending()->cols;
    EXPECT_STREQ(cols->name[0], "alpha");
    EXPECT_STREQ(cols->name[1], "C5");
    EXPECT_STREQ(cols->name[2], "C6");
    EXPECT_STREQ(cols->name[3], "C7");
    // The name count lives in the model data and already covers the four pending variables, before
    // any update.
    EXPECT_EQ(model->data->num_var_names, 8);
    // The names live in the model's name pool, not in the caller's memory.
    EXPECT_NE(cols->name[0], names[0]);
}

// Under mode 0 an added variable cannot be addressed until the update, so index 4 is out of range
// although the variable is pending. Under mode 1 it counts at once.
TEST_F(AddVarsTest, UpdateModeRules) {
    ASSERT_EQ(set_update_mode(0), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
    EXPECT_EQ(pending()->vis_vars, 4);
    int added[1] = {4};
    EXPECT_EQ(KSMdelvars(model, 1, added), 10006);
    EXPECT_STREQ(message(), "Problem deleting variable");

    // Puts an addition on record under mode 0, so that the next one meets a record begun under the
    // other mode.
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
    ASSERT_EQ(set_update_mode(1), 0);
    EXPECT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 10027);
    EXPECT_STREQ(message(), "Model update mode change between the update calls");
    EXPECT_TRUE(pending_empty());

    // The record started afresh under UpdateMode 1: additions are visible.
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
    EXPECT_EQ(pending()->vis_vars, 5);
    EXPECT_EQ(KSMdelvars(model, 1, added), 0);
    EXPECT_EQ(pending()->col_marks[4], COL_MARK_DELETE);
    // The switch from 1 to 0 with work pending is accepted, unlike the one from 0 to 1. The new
    // variable is buffered but not counted, so the visible count stays at 5.
    ASSERT_EQ(set_update_mode(0), 0);
    EXPECT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
    EXPECT_EQ(pending()->vis_vars, 5);
}

// Naming variable 0 twice in one list is accepted and leaves the same single mark. Nothing is
// removed yet; the model data stay as they were.
TEST_F(AddVarsTest, DeletionMarksVariables) {
    int ind[3] = {0, 3, 0};
    ASSERT_EQ(KSMdelvars(model, 3, ind), 0);
    EXPECT_EQ(pending()->col_marks[0], COL_MARK_DELETE);
    EXPECT_EQ(pending()->col_marks[1], 0);
    EXPECT_EQ(pending()->col_marks[3], COL_MARK_DELETE);
    EXPECT_EQ(KSMdelvars(model, -1, nullptr), 10003);
    EXPECT_STREQ(message(), "Invalid argument: numdel is negative (-1)");
    EXPECT_EQ(KSMdelvars(model, 2, nullptr), 10002);
    EXPECT_TRUE(pending_empty());
    expect_data_unchanged();
}

// The append function is called here without a model, so the test makes its own environment. With
// no type array the default type fills the column, and the bounds skip the rounding and clamping
// that a given type brings: 0.5 stays 0.5 for a binary. The infinite-bound rule still applies,
// turning -1e21 into -1e30.
TEST(PendingColsAppend, DefaultTypeBinaryWithoutTypes) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    PendingCols *cols = nullptr;
    double lb[2] = {-1e21, 0.5};
    ASSERT_EQ(pending_cols_append(env, &cols, 2, 0, 0, nullptr, nullptr, nullptr, nullptr, lb,
                                  nullptr, nullptr, 'B'),
              0);
    ASSERT_NE(cols, nullptr);
    EXPECT_EQ(cols->vtype[0], 'B');
    EXPECT_EQ(cols->ub[0], 1.0);  // no type array: binaries default to 1
    EXPECT_EQ(cols->lb[0], -1e30);
    EXPECT_EQ(cols->lb[1], 0.5);  // no type array: bounds stay unrounded
    // The buffer is released through its environment, so it has to go before the environment does.
    pending_cols_free(env, &cols);
    KSMfreeenv(env);
}

}  // namespace
