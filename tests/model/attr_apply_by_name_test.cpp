// Attribute values applied by object name: parsing and skipping with their
// log lines, the reset of attributes replaced as a whole, object lookup by
// name or index, and the refusals that leave the attribute untouched.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "model/attr_apply_by_name.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Runs the calls under test on the fixture's model and reads the outcome back through the public
// attribute calls. The test data implies four variables, x0 to x3, and five constraints, up to c4.
class AttrApplyByNameTest : public ModelEditTest {
public:
    int apply(int type, const char *attr, int kind, const Pairs &pairs) {
        // An empty text stands for a missing entry, as the readers pass it.
        std::vector<const char *> names, values;
        // The loop must bind by reference: the arrays hold c_str() pointers into the caller's
        // pairs, and a copied pair would be gone, with its text, before the call below.
        for (const auto &p : pairs) {
            names.push_back(p.first.empty() ? nullptr : p.first.c_str());
            values.push_back(p.second.empty() ? nullptr : p.second.c_str());
        }
        return attr_apply_by_name_list(model, attr, type, kind, int(pairs.size()), names.data(),
                                       values.data());
    }
    int apply_int(const char *attr, int kind, const Pairs &pairs) {
        return apply(ATTR_TYPE_INT, attr, kind, pairs);
    }
    int apply_dbl(const char *attr, int kind, const Pairs &pairs) {
        return apply(ATTR_TYPE_DOUBLE, attr, kind, pairs);
    }

    // ASSERT stops this helper, not the test that called it, so a failed update shows up as a
    // failure here while the test runs on.
    void update() { ASSERT_EQ(KSMupdatemodel(model), 0) << message(); }

    // Uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value. The
    // -99 fill keeps a failed read from looking like a result some test expects.
    std::vector<int> ints(const char *attr, int n) {
        std::vector<int> v(size_t(n), -99);
        EXPECT_EQ(KSMgetintattrarray(model, attr, 0, n, v.data()), 0) << attr << ": " << message();
        return v;
    }
    std::vector<double> dbls(const char *attr, int n) {
        std::vector<double> v(size_t(n), -99);
        EXPECT_EQ(KSMgetdblattrarray(model, attr, 0, n, v.data()), 0) << attr << ": " << message();
        return v;
    }
    void set_ints(const char *attr, std::vector<int> v) {
        ASSERT_EQ(KSMsetintattrarray(model, attr, 0, int(v.size()), v.data()), 0) << message();
    }
    void set_dbls(const char *attr, std::vector<double> v) {
        ASSERT_EQ(KSMsetdblattrarray(model, attr, 0, int(v.size()), v.data()), 0) << message();
    }
};

// What these tests read back from a double start or hint element that has no value.
constexpr double U = 1e101;

TEST_F(AttrApplyByNameTest, IntListReplacesTheWholeAttribute) {
    set_ints("BranchPriority", {5, 5, 5, 5});
    update();
    // A value still pending when the list arrives is replaced as well.
    ASSERT_EQ(KSMsetintattrelement(model, "BranchPriority", 3, 7), 0);
    // x0 had 5 and its new text is refused, yet it ends at 0, not 5: the reset covers the whole
    // attribute, and a skipped entry does not bring the old value back. The same reset drops the
    // pending 7 on x3.
    ASSERT_EQ(apply_int("BranchPriority", 1, {{"x0", "2.5"}, {"x1", "3"}}), 0) << message();
    EXPECT_EQ(count("Warning: BranchPriority attribute must be integral - ignoring value '2.5' for "
                    "'x0'\n"),
              1u)
        << log;
    update();
    EXPECT_EQ(ints("BranchPriority", 4), (std::vector<int>{0, 3, 0, 0}));
}

TEST_F(AttrApplyByNameTest, EmptyListClearsTheAttribute) {
    set_ints("BranchPriority", {1, 2, 3, 4});
    set_ints("IISConstrForce", {1, 0, 1, 0, 1});
    set_dbls("VarHintVal", {1, 2, 3, 4});
    update();
    EXPECT_EQ(apply_int("BranchPriority", 1, {}), 0);
    EXPECT_EQ(apply_int("IISConstrForce", 2, {}), 0);
    EXPECT_EQ(apply_dbl("VarHintVal", 1, {}), 0);
    update();
    // Cleared means back to the default of the attribute at hand: 0 for a priority, -1 for an IIS
    // force flag, 1e101 for a hint value.
    EXPECT_EQ(ints("BranchPriority", 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(ints("IISConstrForce", 5), (std::vector<int>{-1, -1, -1, -1, -1}));
    EXPECT_EQ(dbls("VarHintVal", 4), (std::vector<double>{U, U, U, U}));
}

// The accepted texts show a number read from the front of the text and then tested for being
// integral: "6x" gives 6 and "2e0" gives 2. "1e10" is integral but too large for a 32-bit int, so
// it is skipped like "2.5". Since -1 marks a skipped row, no row can expect -1 as a real value.
TEST_F(AttrApplyByNameTest, IntegralValueTexts) {
    struct Case {
        const char *text;
        int value;  // -1: skipped with the warning
    } cases[] = {{"3", 3},     {"-4", -4},     {" 7", 7},       {"6x", 6},
                 {"2.5", -1},  {"abc", -1},    {"1e10", -1},    {"", -1},
                 {"nan", -1},  {"inf", -1},    {"2e0", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The log is compared as a whole below, so lines from the previous row must go first.
        log.clear();
        ASSERT_EQ(apply_int("VarHintPri", 1, {{"x2", c.text}}), 0) << message();
        update();
        const int got = ints("VarHintPri", 4)[2];
        if (c.value == -1) {
            // The value from an earlier row does not survive either: "6x" leaves 6, and the "2.5"
            // that follows leaves 0.
            EXPECT_EQ(got, 0);
            EXPECT_EQ(log, std::string("Warning: VarHintPri attribute must be integral - ignoring "
                                       "value '") +
                               c.text + "' for 'x2'\n");
        } else {
            EXPECT_EQ(got, c.value);
            EXPECT_EQ(log, "");
        }
    }
}

TEST_F(AttrApplyByNameTest, UnknownNamesAreLoggedAndSkipped) {
    // Three of the four entries are bad in different ways, and the call still returns 0 and stores
    // the 4 for x3. The log lines follow the order of the list.
    ASSERT_EQ(apply_dbl("Start", 1, {{"x9", "1"}, {"x3", "4"}, {"", "2"}, {"x0", "oops"}}), 0)
        << message();
    EXPECT_EQ(log, "Unknown name 'x9' for Start - ignored\n"
                   "Unknown name '' for Start - ignored\n"
                   "Warning: Start attribute must be numerical value - ignoring value 'oops' for "
                   "'x0'\n");
    update();
    EXPECT_EQ(dbls("Start", 4), (std::vector<double>{U, U, U, 4}));
}

// Start is merged: naming x1 changes that element alone. PStart and DStart are replaced, so their
// unnamed elements become 1e101. Resetting one of the two must not touch the other, which is why
// both are read after each call. They are read here without an update in between.
TEST_F(AttrApplyByNameTest, StartKeepsUnnamedValuesStartVectorsDoNot) {
    set_dbls("Start", {1, 2, 3, 4});
    update();
    ASSERT_EQ(apply_dbl("Start", 1, {{"x1", "9"}}), 0) << message();
    update();
    EXPECT_EQ(dbls("Start", 4), (std::vector<double>{1, 9, 3, 4}));

    set_dbls("PStart", {1, 2, 3, 4});
    set_dbls("DStart", {5, 6, 7, 8, 9});
    ASSERT_EQ(apply_dbl("PStart", 1, {{"x2", "5.5"}}), 0) << message();
    EXPECT_EQ(dbls("PStart", 4), (std::vector<double>{U, U, 5.5, U}));
    EXPECT_EQ(dbls("DStart", 5), (std::vector<double>{5, 6, 7, 8, 9}));
    ASSERT_EQ(apply_dbl("DStart", 2, {{"c4", "-1"}}), 0) << message();
    EXPECT_EQ(dbls("DStart", 5), (std::vector<double>{U, U, U, U, -1}));
    EXPECT_EQ(dbls("PStart", 4), (std::vector<double>{U, U, 5.5, U}));
}

TEST_F(AttrApplyByNameTest, SosAndGeneralConstraintsByIndex) {
    // Eight constraints make 0 to 7 the valid indices, so the "7" below addresses the last one.
    for (int k = 0; k < 8; k++) ASSERT_EQ(KSMaddgenconstrAbs(model, nullptr, 0, 1), 0);
    int type = 1, beg = 0, ind[2] = {0, 1};
    double weight[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, &type, &beg, ind, weight), 0);
    update();
    // Kind 5 entries are addressed by number, and a leading plus sign is accepted: "7" sets the
    // last element and "+2" the third.
    ASSERT_EQ(apply_int("IISGenConstrForce", 5, {{"7", "1"}, {"+2", "0"}}), 0) << message();
    update();
    EXPECT_EQ(ints("IISGenConstrForce", 8), (std::vector<int>{-1, -1, 0, -1, -1, -1, -1, 1}));

    // A text that is not an index ends the call; nothing is reset or set.
    EXPECT_EQ(apply_int("IISGenConstrForce", 5, {{"3", "1"}, {"abc", "1"}}),
              KSM_ERROR_INVALID_ARGUMENT);
    // The update would bring out a pending change. The valid entry "3" stands before the bad
    // "abc", so element 3 staying at -1 shows that the names are resolved before anything is
    // written.
    update();
    EXPECT_EQ(ints("IISGenConstrForce", 8), (std::vector<int>{-1, -1, 0, -1, -1, -1, -1, 1}));

    set_ints("IISSOSForce", {1});
    update();
    // The model has a single SOS constraint, so 0 is the one valid index. The 1 read back below
    // shows that the range check also comes before the reset.
    EXPECT_EQ(apply_int("IISSOSForce", 3, {{"5", "0"}}), KSM_ERROR_INDEX_OUT_OF_RANGE);
    EXPECT_STREQ(message(), "Index 5 out of range for attribute 'IISSOSForce'");
    update();
    EXPECT_EQ(ints("IISSOSForce", 1), (std::vector<int>{1}));
}

TEST_F(AttrApplyByNameTest, RefusalsLeaveTheAttributeUntouched) {
    set_ints("BranchPriority", {1, 2, 3, 4});
    set_dbls("VarHintVal", {1, 2, 3, 4});
    update();
    const char *const names[] = {"x0"}, *const values[] = {"5"};
    // Passes the count and the value block straight through, which apply() cannot do: it takes the
    // count from the list and always hands over its own array.
    auto apply_one = [&](const char *attr, int kind, int count, const char *const *value_list) {
        return attr_apply_by_name_list(model, attr, ATTR_TYPE_INT, kind, count, names, value_list);
    };
    struct Case {
        const char *what;
        int rc;
        // Null where the return code alone is checked.
        const char *message;
    } cases[] = {
        {"unknown attribute", KSM_ERROR_UNKNOWN_ATTRIBUTE, "Unknown attribute 'NoSuchAttr'"},
        {"wrong type", KSM_ERROR_UNKNOWN_ATTRIBUTE,
         "Requested int attribute 'VarHintVal' is of type double"},
        {"scalar", KSM_ERROR_UNKNOWN_ATTRIBUTE,
         "You tried to access scalar attribute 'NumStart' as an array"},
        {"wrong kind", KSM_ERROR_INVALID_ARGUMENT, nullptr},
        {"negative count", KSM_ERROR_INVALID_ARGUMENT, nullptr},
        {"null block", KSM_ERROR_NULL_ARGUMENT, "NULL 'value' argument supplied"},
        {"NaN", KSM_ERROR_INVALID_ARGUMENT, "Element 1 of a double array is Nan."},
        {"busy", 10017, "Unable to set attribute 'BranchPriority'"},
    };
    // In the NaN row, x0 is variable 0 but second in the list, so "Element 1" counts list
    // positions, not variables. A NaN ends the whole call for this double attribute, while
    // IntegralValueTexts shows an int attribute skipping the text "nan" with a warning.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        int rc = -1;
        if (what == "unknown attribute")
            rc = apply_one("NoSuchAttr", 1, 1, values);
        else if (what == "wrong type")
            rc = apply_one("VarHintVal", 1, 1, values);
        else if (what == "scalar")
            rc = apply_one("NumStart", 0, 1, values);
        else if (what == "wrong kind")
            rc = apply_one("BranchPriority", 2, 1, values);
        else if (what == "negative count")
            rc = apply_one("BranchPriority", 1, -1, values);
        else if (what == "null block")
            rc = apply_one("BranchPriority", 1, 1, nullptr);
        else if (what == "NaN")
            rc = apply_dbl("VarHintVal", 1, {{"x1", "2"}, {"x0", "nan"}});
        else {
            // Set by hand to stand for a model in use, and cleared again so that the update and
            // reads below work on an idle one.
            model->run.busy = 1;
            rc = apply_one("BranchPriority", 1, 1, values);
            model->run.busy = 0;
        }
        EXPECT_EQ(rc, c.rc);
        if (c.message != nullptr) {
            EXPECT_STREQ(message(), c.message);
        }
        update();
        // Both attributes are checked after every row, because the rows aim at different ones and
        // a refusal must change neither.
        EXPECT_EQ(ints("BranchPriority", 4), (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(dbls("VarHintVal", 4), (std::vector<double>{1, 2, 3, 4}));
    }
}

TEST_F(AttrApplyByNameTest, StringValues) {
    ASSERT_EQ(apply(ATTR_TYPE_STRING, "VarName", 1,
                    {{"x1", "renamed"}, {"zz", "other"}, {"x2", ""}}),
              0)
        << message();
    EXPECT_EQ(log, "Unknown name 'zz' for VarName - ignored\n");
    update();
    int index = -1;
    // The lookup by the new name must lead to index 1, so the rename has reached the name search
    // and not just the attribute.
    ASSERT_EQ(KSMgetvarbyname(model, "renamed", &index), 0);
    EXPECT_EQ(index, 1);
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(model, "VarName", 2, &name), 0);
    EXPECT_STREQ(name, "C2");  // an empty text is a missing name: the default
}

// Kinds 1 and 2 look the text up as a name, and an unknown name is no error: the result is 0 with
// index -1. Kinds 3 and 5 read a number and leave the range to the caller, so "12x" gives 12 and
// "-1" gives -1 on a model without such constraints. Kind 0 has no objects to find and gives -1.
TEST_F(AttrApplyByNameTest, ObjectIndexByKind) {
    struct Case {
        int kind;
        const char *text;
        int rc, index;
    } cases[] = {
        {1, "x2", 0, 2},      {1, "nope", 0, -1},  {2, "c4", 0, 4},
        {3, "0", 0, 0},       {3, "12x", 0, 12},   {5, "-1", 0, -1},
        {3, "", KSM_ERROR_INVALID_ARGUMENT, -1},   {5, "x", KSM_ERROR_INVALID_ARGUMENT, -1},
        {0, "x0", 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A start value that no row expects, so the test fails if a refused text leaves the index
        // unwritten.
        int index = 99;
        EXPECT_EQ(attr_object_index(model, c.kind, c.text, &index), c.rc);
        EXPECT_EQ(index, c.index);
    }
}

}  // namespace
