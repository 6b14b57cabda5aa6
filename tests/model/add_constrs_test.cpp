// Adding and deleting linear constraints: what reaches the pending row
// buffer (senses, sides, ranges, coefficients, names), the visible counts
// under both update modes, the refusals of bad input (each one empties the
// whole pending record and leaves the model data alone) and the row marks
// of deletions.
#include <gtest/gtest.h>

#include <cmath>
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

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

using AddConstrsTest = ModelEditTest;

TEST_F(AddConstrsTest, ZeroConstraintsChangeNothing) {
    EXPECT_EQ(KSMaddconstrs(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(KSMXaddconstrs(nullptr, -1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              10002);
    int ind[1] = {0};
    double val[1] = {1};
    ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '<', 1.0, nullptr), 0);
    EXPECT_EQ(KSMaddconstrs(model, 0, 1, nullptr, ind, val, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(pending()->rows, nullptr);
    EXPECT_EQ(pending()->rows->num_rows, 1);
}

TEST_F(AddConstrsTest, RowsAreBufferedAndModelDataWaitsForTheUpdate) {
    int beg[2] = {0, 2};
    int ind[3] = {0, 3, 1};
    double val[3] = {2.5, -1, 4};
    char sense[2] = {'<', '='};
    double rhs[2] = {7, 8};
    const char *names[2] = {"first", "second"};
    ASSERT_EQ(KSMaddconstrs(model, 2, 3, beg, ind, val, sense, rhs, const_cast<char **>(names)), 0)
        << message();
    expect_data_unchanged();

    PendingRows *rows = pending()->rows;
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->num_rows, 2);
    EXPECT_EQ(rows->num_nz, 3);
    EXPECT_EQ(rows->num_ranges, 0);
    EXPECT_EQ(std::vector<int64_t>(rows->beg.data(), rows->beg.data() + 3), (std::vector<int64_t>{0, 2, 3}));
    EXPECT_EQ(std::vector<int>(rows->ind.data(), rows->ind.data() + 3), (std::vector<int>{0, 3, 1}));
    EXPECT_EQ(std::vector<double>(rows->val.data(), rows->val.data() + 3), (std::vector<double>{2.5, -1, 4}));
    EXPECT_EQ(rows->sense[0], '<');
    EXPECT_EQ(rows->sense[1], '=');
    EXPECT_EQ(rows->rhs[1], 8);
    EXPECT_EQ(rows->range_lower[0], -1e100);
    EXPECT_STREQ(rows->name[0], "first");
    EXPECT_STREQ(rows->name[1], "second");
    // UpdateMode 1: the new rows can be addressed at once.
    EXPECT_EQ(pending()->vis_constrs, 7);
    EXPECT_EQ(pending()->vis_vars, 4);

    // A second call appends behind the first, with starts shifted.
    size_t beg64[1] = {0};
    int ind2[2] = {2, 3};
    double val2[2] = {1, 1};
    ASSERT_EQ(KSMXaddconstrs(model, 1, 2, beg64, ind2, val2, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rows->num_rows, 3);
    EXPECT_EQ(rows->beg[2], 3);
    EXPECT_EQ(rows->beg[3], 5);
    EXPECT_EQ(rows->sense[2], '<');  // no sense array
    EXPECT_EQ(rows->rhs[2], 0.0);    // no right-hand sides
    EXPECT_EQ(pending()->vis_constrs, 8);
}

TEST_F(AddConstrsTest, SenseCharactersAreNormalized) {
    const char given[] = "<=>LlEeGg";
    const char stored[] = "<=><<==>>";
    for (size_t i = 0; i + 1 < sizeof given; i++) {
        ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, given[i], 1.0, nullptr), 0) << given[i];
        EXPECT_EQ(pending()->rows->sense[i], stored[i]) << given[i];
    }
}

TEST_F(AddConstrsTest, RangeRowsAndClampedSides) {
    struct Case {
        double lower, upper;
        char sense;
        double rhs, range_lower;
    } cases[] = {
        {-1e30, 5, '<', 5, -1e100},     // no finite lower side
        {-1e20, 5, '<', 5, -1e100},     // -1e20 counts as infinite
        {2, 1e21, '>', 2, -1e100},      // no finite upper side
        {2, 5, '=', 5, 2},              // a range row
        {-Inf, 1e150, '<', 1e100, -1e100},
    };
    int n = 0;
    for (const Case &c : cases) {
        ASSERT_EQ(KSMaddrangeconstr(model, 0, nullptr, nullptr, c.lower, c.upper, nullptr), 0);
        PendingRows *rows = pending()->rows;
        EXPECT_EQ(rows->sense[n], c.sense) << c.lower << " " << c.upper;
        EXPECT_EQ(rows->rhs[n], c.rhs) << c.lower << " " << c.upper;
        EXPECT_EQ(rows->range_lower[n], c.range_lower) << c.lower << " " << c.upper;
        n++;
    }
    EXPECT_EQ(pending()->rows->num_ranges, 1);

    // Without upper sides a finite lower side makes a range row with rhs 0.
    double lower[2] = {3, -1e25};
    ASSERT_EQ(KSMaddrangeconstrs(model, 2, 0, nullptr, nullptr, nullptr, lower, nullptr, nullptr),
              0);
    PendingRows *rows = pending()->rows;
    EXPECT_EQ(rows->sense[n], '=');
    EXPECT_EQ(rows->rhs[n], 0.0);
    EXPECT_EQ(rows->range_lower[n], 3);
    EXPECT_EQ(rows->sense[n + 1], '<');
    EXPECT_EQ(rows->num_ranges, 2);

    // Ordinary right-hand sides are clamped to +-1e100.
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '>', 1e150, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '>', -Inf, nullptr), 0);
    EXPECT_EQ(rows->rhs[n + 2], 1e100);
    EXPECT_EQ(rows->rhs[n + 3], -1e100);
}

TEST_F(AddConstrsTest, SmallCoefficientsAreDroppedWithOneWarningPerBuffer) {
    const std::string warning =
        "Warning for adding constraints: zero or small (< 1e-13) coefficients, ignored\n";
    int ind[3] = {0, 1, 2};
    double val[3] = {1, 0, 1e-14};
    ASSERT_EQ(KSMaddconstr(model, 3, ind, val, '<', 1, nullptr), 0);
    PendingRows *rows = pending()->rows;
    EXPECT_EQ(rows->num_nz, 1);
    EXPECT_EQ(rows->ind[0], 0);
    EXPECT_EQ(rows->beg[1], 1);
    EXPECT_EQ(count(warning), 1u);

    // Rows after a dropped coefficient get correct starts.
    int beg[2] = {0, 2};
    int ind2[4] = {0, 1, 2, 3};
    double val2[4] = {1e-20, 3, 4, -1e-15};
    ASSERT_EQ(KSMaddconstrs(model, 2, 4, beg, ind2, val2, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(rows->num_nz, 3);
    EXPECT_EQ(rows->beg[1], 1);
    EXPECT_EQ(rows->beg[2], 2);
    EXPECT_EQ(rows->beg[3], 3);
    EXPECT_EQ(rows->ind[1], 1);
    EXPECT_EQ(rows->ind[2], 2);
    EXPECT_EQ(count(warning), 1u);

    // A failing call empties the record but keeps the buffer and its flag.
    EXPECT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, 'x', 1, nullptr), 10003);
    ASSERT_EQ(KSMaddconstr(model, 3, ind, val, '<', 1, nullptr), 0);
    EXPECT_EQ(count(warning), 1u);
}

// Every refused call discards everything pending: a successful addition,
// variable addition and deletion made before it are gone, the model data is
// untouched, and the message explains the failure.
TEST_F(AddConstrsTest, RefusedCallsEmptyThePendingRecord) {
    std::string long_name(256, 'n');
    int one_ind[1] = {0};
    double one_val[1] = {1};
    struct Case {
        const char *label;
        std::function<int(KSMmodel *)> call;
        int code;
        const char *text;
    } cases[] = {
        {"sense",
         [](KSMmodel *m) { return KSMaddconstr(m, 0, nullptr, nullptr, 'x', 1, nullptr); }, 10003,
         "Invalid constraint sense: 'x'"},
        {"NaN coefficient",
         [](KSMmodel *m) {
             int ind[2] = {0, 1};
             double val[2] = {1, NaN};
             return KSMaddconstr(m, 2, ind, val, '<', 1, nullptr);
         },
         10003, "Element 1 of a double array is Nan or Inf."},
        {"infinite coefficient",
         [](KSMmodel *m) {
             int ind[1] = {0};
             double val[1] = {-Inf};
             return KSMaddconstr(m, 1, ind, val, '<', 1, nullptr);
         },
         10003, "Element 0 of a double array is Nan or Inf."},
        // Coefficients the solvers would take for infinite: the message
        // names the variable and the constraint the row would become.
        {"coefficient of 1e30 or more",
         [](KSMmodel *m) {
             int beg[2] = {0, 1};
             int ind[2] = {0, 1};
             double val[2] = {1, -1e30};
             return KSMaddconstrs(m, 2, 2, beg, ind, val, nullptr, nullptr, nullptr);
         },
         10003,
         "Coefficient -1e+30 of variable 1 in constraint 7 is too large (1e+30 or more in "
         "magnitude)"},
        {"NaN right-hand side",
         [](KSMmodel *m) { return KSMaddconstr(m, 0, nullptr, nullptr, '<', NaN, nullptr); },
         10003, "Element 0 of a double array is Nan."},
        {"NaN lower side",
         [](KSMmodel *m) {
             double lower[2] = {0, NaN}, upper[2] = {1, 1};
             return KSMaddrangeconstrs(m, 2, 0, nullptr, nullptr, nullptr, lower, upper, nullptr);
         },
         10003, "Element 1 of a double array is Nan."},
        {"negative index",
         [](KSMmodel *m) {
             int ind[1] = {-1};
             double val[1] = {1};
             return KSMaddconstr(m, 1, ind, val, '<', 1, nullptr);
         },
         10006, "Problem adding constraints"},
        {"index at the visible count",
         [](KSMmodel *m) {
             int ind[1] = {m->pending->vis_vars};
             double val[1] = {1};
             return KSMaddconstr(m, 1, ind, val, '<', 1, nullptr);
         },
         10006, "Problem adding constraints"},
        {"variable twice in one row",
         [](KSMmodel *m) {
             int beg[2] = {0, 1};
             int ind[3] = {0, 2, 2};
             double val[3] = {1, 1, 1};
             return KSMaddconstrs(m, 2, 3, beg, ind, val, nullptr, nullptr, nullptr);
         },
         10018, "Problem adding constraints"},
        {"name too long",
         [&long_name](KSMmodel *m) {
             return KSMaddconstr(m, 0, nullptr, nullptr, '<', 1, long_name.c_str());
         },
         10003, "Name too long (maximum name length is 255 characters)"},
        {"null index array",
         [](KSMmodel *m) {
             double val[1] = {1};
             return KSMaddconstr(m, 1, nullptr, val, '<', 1, nullptr);
         },
         10002, "Problem adding constraints"},
        {"negative nonzero count",
         [](KSMmodel *m) {
             int beg[1] = {0};
             return KSMaddconstrs(m, 1, -2, beg, nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         10003, "Invalid argument: numnz is negative (-2)"},
        {"negative constraint count",
         [](KSMmodel *m) {
             return KSMaddrangeconstrs(m, -3, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr);
         },
         10003, "Invalid argument: numconstrs is negative (-3)"},
        {"decreasing starts",
         [](KSMmodel *m) {
             int beg[3] = {0, 2, 1};
             int ind[3] = {0, 1, 2};
             double val[3] = {1, 1, 1};
             return KSMaddconstrs(m, 3, 3, beg, ind, val, nullptr, nullptr, nullptr);
         },
         10003, "Element 2 of start array cbeg is 1, outside 2 to 3"},
        {"start beyond the nonzero count",
         [](KSMmodel *m) {
             size_t beg[2] = {0, 4};
             int ind[3] = {0, 1, 2};
             double val[3] = {1, 1, 1};
             return KSMXaddconstrs(m, 2, 3, beg, ind, val, nullptr, nullptr, nullptr);
         },
         10003, "Element 1 of start array cbeg is 4, outside 0 to 3"},
        {"negative first start",
         [](KSMmodel *m) {
             int beg[1] = {-1};
             int ind[1] = {0};
             double val[1] = {1};
             return KSMaddconstrs(m, 1, 1, beg, ind, val, nullptr, nullptr, nullptr);
         },
         10003, "Element 0 of start array cbeg is -1, outside 0 to 1"},
        {"starts with no nonzeros",
         [](KSMmodel *m) {
             int beg[2] = {0, 1};
             return KSMaddconstrs(m, 2, 0, beg, nullptr, nullptr, nullptr, nullptr, nullptr);
         },
         10003, "Element 1 of start array cbeg is 1, outside 0 to 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(KSMaddconstr(model, 1, one_ind, one_val, '<', 1, "kept"), 0);
        ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 1, 0, 1, 'C', nullptr), 0);
        int del[1] = {2};
        ASSERT_EQ(KSMdelconstrs(model, 1, del), 0);
        ASSERT_FALSE(pending_empty());

        EXPECT_EQ(c.call(model), c.code);
        EXPECT_STREQ(message(), c.text);
        EXPECT_TRUE(pending_empty());
        EXPECT_EQ(pending()->flags & PENDING_ROW_MARKS_ARMED, 0u);
        expect_data_unchanged();
    }
}

TEST_F(AddConstrsTest, NameOfMaximumLengthIsAccepted) {
    std::string name(255, 'a');
    EXPECT_EQ(check_name_length(model, nullptr), 0);
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1, name.c_str()), 0);
    EXPECT_EQ(std::string(pending()->rows->name[0]), name);
}

TEST_F(AddConstrsTest, FirstStartAboveZeroSkipsTheLeadingEntries) {
    // Positions 0 and 1 belong to no row: they are neither checked nor
    // copied.  The rows own [2, 3) and [3, 4).
    int beg[2] = {2, 3};
    int ind[4] = {-7, 99, 1, 2};
    double val[4] = {0, 0, 5, 6};
    ASSERT_EQ(KSMaddconstrs(model, 2, 4, beg, ind, val, nullptr, nullptr, nullptr), 0) << message();
    PendingRows *rows = pending()->rows;
    EXPECT_EQ(rows->num_nz, 2);
    EXPECT_EQ(std::vector<int64_t>(rows->beg.data(), rows->beg.data() + 3), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(std::vector<int>(rows->ind.data(), rows->ind.data() + 2), (std::vector<int>{1, 2}));
    EXPECT_EQ(std::vector<double>(rows->val.data(), rows->val.data() + 2), (std::vector<double>{5, 6}));
}

TEST_F(AddConstrsTest, DefaultNamesContinueTheCounter) {
    // The loaded model has 5 constraints and num_constr_names 5.
    ASSERT_EQ(KSMaddconstrs(model, 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    const char *names[2] = {nullptr, ""};
    ASSERT_EQ(KSMaddconstrs(model, 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                            const_cast<char **>(names)),
              0);
    PendingRows *rows = pending()->rows;
    EXPECT_STREQ(rows->name[0], "R5");
    EXPECT_STREQ(rows->name[1], "R6");
    EXPECT_STREQ(rows->name[2], "R7");
    EXPECT_STREQ(rows->name[3], "R8");
    EXPECT_EQ(model->data->num_constr_names, 9);

    // IgnoreNames: given names give way to defaults.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "IgnoreNames", 1), 0);
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1, "given"), 0);
    EXPECT_STREQ(rows->name[4], "R9");
}

TEST_F(AddConstrsTest, UpdateModeDecidesWhatNewVariablesRowsMayUse) {
    int ind[1] = {4};  // the first added variable
    double val[1] = {1};

    // UpdateMode 1: a new variable can be used at once.
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
    EXPECT_EQ(pending()->vis_vars, 5);
    EXPECT_EQ(KSMaddconstr(model, 1, ind, val, '<', 1, nullptr), 0) << message();
    EXPECT_EQ(pending()->vis_constrs, 6);

    // UpdateMode 0 (a fresh record after a failure): not before the update.
    ASSERT_EQ(set_update_mode(0), 0);
    EXPECT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, 'x', 1, nullptr), 10003);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
    EXPECT_EQ(pending()->vis_vars, 4);
    EXPECT_EQ(KSMaddconstr(model, 1, ind, val, '<', 1, nullptr), 10006);
    EXPECT_TRUE(pending_empty());

    // Under UpdateMode 0 added rows stay invisible.
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1, nullptr), 0);
    EXPECT_EQ(pending()->vis_constrs, 5);
    int del[1] = {5};
    EXPECT_EQ(KSMdelconstrs(model, 1, del), 10006);
}

TEST_F(AddConstrsTest, RaisingUpdateModeBetweenAdditionsFails) {
    ASSERT_EQ(set_update_mode(0), 0);
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1, nullptr), 0);
    ASSERT_EQ(set_update_mode(1), 0);
    EXPECT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 2, nullptr), 10027);
    EXPECT_STREQ(message(), "Model update mode change between the update calls");
    EXPECT_EQ(count("Model update mode is changed between the update calls\n"), 1u);
    EXPECT_TRUE(pending_empty());

    // Lowering it is accepted: the rows just stay invisible.
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1, nullptr), 0);
    ASSERT_EQ(set_update_mode(0), 0);
    EXPECT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 2, nullptr), 0);
    EXPECT_EQ(pending()->rows->num_rows, 2);
    EXPECT_EQ(pending()->vis_constrs, 6);
}

TEST_F(AddConstrsTest, DeletionMarksRows) {
    int twice[2] = {3, 3};
    ASSERT_EQ(KSMdelconstrs(model, 2, twice), 0);
    ASSERT_TRUE(pending()->flags & PENDING_ROW_MARKS_ARMED);
    EXPECT_EQ(pending()->row_marks[3], ROW_MARK_DELETE);
    EXPECT_EQ(pending()->row_marks[2], 0);
    expect_data_unchanged();

    // Nothing to delete: success, marks armed.
    EXPECT_EQ(KSMdelconstrs(model, 0, nullptr), 0);

    // Rows added under UpdateMode 1 can be deleted before the update.
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1, nullptr), 0);
    int added[1] = {5};
    EXPECT_EQ(KSMdelconstrs(model, 1, added), 0);
    EXPECT_EQ(pending()->row_marks[5], ROW_MARK_DELETE);

    int out[2] = {1, 6};
    EXPECT_EQ(KSMdelconstrs(model, 2, out), 10006);
    EXPECT_STREQ(message(), "Problem deleting constraint");
    EXPECT_TRUE(pending_empty());
    EXPECT_EQ(pending()->flags & PENDING_ROW_MARKS_ARMED, 0u);

    EXPECT_EQ(KSMdelconstrs(model, 1, nullptr), 10002);
    int negative[1] = {-1};
    EXPECT_EQ(KSMdelconstrs(model, 1, negative), 10006);
    EXPECT_EQ(KSMdelconstrs(nullptr, 1, twice), 10002);
}

TEST_F(AddConstrsTest, BusyModelIsRefusedWithoutTouchingTheRecord) {
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1, nullptr), 0);
    model->run.busy = 1;
    EXPECT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1, nullptr), 10017);
    int del[1] = {0};
    EXPECT_EQ(KSMdelconstrs(model, 1, del), 10017);
    model->run.in_callback = 1;  // inside its own callback the model stays busy for edits
    EXPECT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 1, nullptr), 10017);
    model->run.in_callback = 0;
    model->run.busy = 0;
    EXPECT_EQ(pending()->rows->num_rows, 1);
    EXPECT_TRUE(pending()->flags & PENDING_VALID);
}

TEST(PendingRowsAppend, WorksWithoutAModel) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    PendingRows *rows = nullptr;
    int64_t beg[2] = {0, 1};
    int ind[2] = {4, 5};
    double val[2] = {1, 2};
    char sense[2] = {'G', '='};
    double rhs[2] = {1, 2};
    ASSERT_EQ(pending_rows_append(env, nullptr, &rows, 2, 2, 0, beg, ind, val, sense, nullptr, rhs),
              0);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->sense[0], '>');
    EXPECT_EQ(rows->num_nz, 2);
    EXPECT_EQ(rows->name[0], nullptr);

    char bad[1] = {'?'};
    EXPECT_EQ(pending_rows_append(env, nullptr, &rows, 1, 0, 0, nullptr, nullptr, nullptr, bad,
                                  nullptr, nullptr),
              10003);
    EXPECT_STREQ(KSMgeterrormsg(env), "Invalid constraint sense: '?'");
    EXPECT_EQ(rows->num_rows, 2);
    pending_rows_free(env, &rows);
    KSMfreeenv(env);
}

}  // namespace
