// The attribute table and the attribute access interface: lookup by name,
// type/kind/shape checks with their messages, range checks, direct
// pointers, availability and the description functions.
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "model/attr_table.h"
#include "model/model_edit_fixture.h"
#include "reference_text.h"
#include "runtime/text.h"

namespace {

// The tests reach attributes by name on a model with four variables and five constraints, and
// check the value, return code and message of each access. A name leads to a table row, whose
// type, shape and settable mark decide whether the call fits; the model's own slots then supply
// the data or a handler. Setting array attributes goes through the pending record, so tests call
// KSMupdatemodel before they read such values back. Some tests write the model's run state or
// slots directly to produce conditions that the public calls do not give quickly.
class AttrAccessTest : public ModelEditTest {};

// Case and underscores inside the name are ignored, but a leading underscore is significant, and
// the error message repeats the name as the caller wrote it.
TEST_F(AttrAccessTest, NamesIgnoreCaseAndInnerUnderscores) {
    for (const char *name : {"NumVars", "numvars", "NUMVARS", "Num_Vars", "num__vars"}) {
        int n = -1;
        EXPECT_EQ(KSMgetintattr(model, name, &n), 0) << name;
        EXPECT_EQ(n, 4) << name;
    }
    int n = -1;
    EXPECT_EQ(KSMgetintattr(model, "_NumVars", &n), 10004);
    EXPECT_STREQ(message(), "Unknown attribute '_NumVars'");
}

TEST_F(AttrAccessTest, OverlongAndNullNamesAreRejected) {
    // A name of 5000 characters must end as an unknown attribute in the scalar, info and array
    // calls alike, while a null name has its own code.
    std::string huge(5000, 'A');
    int n = 0;
    EXPECT_EQ(KSMgetintattr(model, huge.c_str(), &n), 10004);
    EXPECT_EQ(KSMgetintattr(model, nullptr, &n), 10002);
    EXPECT_STREQ(message(), "NULL 'attrname' argument supplied");
    EXPECT_EQ(KSMgetattrinfo(model, huge.c_str(), nullptr, nullptr, nullptr), 10004);
    double v[4];
    EXPECT_EQ(KSMgetdblattrarray(model, huge.c_str(), 0, 4, v), 10004);
}

// The table below pins the numeric codes that callers see. Type 1 is int as in NumVars, 2 is
// double as in LB, 3 is string and 0 is char. Kind 0 is a scalar, 1 has one value per variable and
// 2 one per constraint.
TEST_F(AttrAccessTest, InfoByKindAndShape) {
    struct Case {
        const char *name;
        int type, kind, settable;
    };
    const Case cases[] = {
        {"NumVars", 1, 0, 0},        {"ModelName", 3, 0, 1},      {"ObjCon", 2, 0, 1},
        {"ObjVal", 2, 0, 0},         {"LB", 2, 1, 1},             {"VType", 0, 1, 1},
        {"VarName", 3, 1, 1},        {"X", 2, 1, 0},              {"VBasis", 1, 1, 1},
        {"Sense", 0, 2, 1},          {"Pi", 2, 2, 0},             {"IISSOSForce", 1, 3, 1},
        {"IISSOS", 1, 3, 0},         {"QCRHS", 2, 4, 1},          {"QCSense", 0, 4, 1},
        {"FuncPieces", 1, 5, 1},     {"GenConstrType", 1, 5, 0},  {"NLCName", 3, 6, 1},
        {"NLCSlack", 2, 6, 0},       {"TuneResultCount", 1, 0, 0}, {"MaxMemUsed", 2, 0, 0},
    };
    for (const Case &c : cases) {
        // Starting from -9, an output that the call failed to write cannot pass for a valid code.
        int type = -9, kind = -9, settable = -9;
        ASSERT_EQ(KSMgetattrinfo(model, c.name, &type, &kind, &settable), 0) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(settable, c.settable) << c.name;
    }
    // An unknown name overwrites all three outputs with -1, so a caller never goes on with old
    // values.
    int type = 5, kind = 5, settable = 5;
    EXPECT_EQ(KSMgetattrinfo(model, "NoSuchAttr", &type, &kind, &settable), 10004);
    EXPECT_EQ(type, -1);
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(settable, -1);
    EXPECT_STREQ(message(), "Unknown attribute 'NoSuchAttr'");
}

// Walks the indices from 0 to count - 1 and looks each name up again, which ties the enumeration
// to the lookup.
TEST_F(AttrAccessTest, EnumerationCoversEveryRowOnce) {
    const int count = KSMgetnumattributes(model);
    ASSERT_GT(count, 200);
    std::set<std::string> keys;
    for (int i = 0; i < count; i++) {
        const char *name = nullptr;
        ASSERT_EQ(KSMgetattrname(model, i, &name), 0);
        ASSERT_NE(name, nullptr);
        char key[NAME_BUFFER];
        // Names are compared in normalized form, because two rows that differ only in case or
        // inner underscores could not be told apart by a lookup.
        normalize_name(name, key);
        EXPECT_TRUE(keys.insert(key).second) << "duplicate " << name;
        int type = -1;
        EXPECT_EQ(KSMgetattrinfo(model, name, &type, nullptr, nullptr), 0) << name;
        EXPECT_GE(type, 0);
    }
    const char *first = nullptr, *last = nullptr;
    KSMgetattrname(model, 0, &first);
    KSMgetattrname(model, count - 1, &last);
    EXPECT_STREQ(first, "NumConstrs");
    EXPECT_STREQ(last, "MaxMemUsed");

    // The pointer starts non-null to show that a failing call clears it. The first index past the
    // end is the count itself.
    const char *name = "sentinel";
    EXPECT_EQ(KSMgetattrname(model, count, &name), 10003);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(KSMgetattrname(model, -1, &name), 10003);
    EXPECT_EQ(KSMgetattrname(model, 0, nullptr), 10002);
    // A count cannot carry an error code, so a null model is reported as -1.
    EXPECT_EQ(KSMgetnumattributes(nullptr), -1);
}

// Every attribute row says what it holds: the reference page
// docs/attributes.md is made from these texts.
TEST(AttrTableRows, EveryRowHasADescription) {
    const int rows = attr_table_rows();
    ASSERT_GT(rows, 200);
    for (int i = 0; i < rows; i++) {
        // An empty string means that no fault was found; otherwise the text says what is wrong and
        // shows up in the test output.
        const std::string fault = description_fault(ATTR_TABLE[i].description);
        EXPECT_EQ(fault, "") << ATTR_TABLE[i].name;
    }
    // The row count leaves out the closing row, so indexing with it is valid and reaches the "End"
    // entry, which has no description.
    EXPECT_STREQ(ATTR_TABLE[rows].name, "End");
    EXPECT_EQ(ATTR_TABLE[rows].description, nullptr);
}

// Separates four refusals: 10004 for a name used in the wrong way, 10005 for a value that does not
// exist now, 10006 for an index and 10002 for a null argument.
TEST_F(AttrAccessTest, ErrorTexts) {
    int i = 0;
    double d = 0;
    double arr[8];
    char *s = nullptr;
    // Index 1 is valid and 7 is not, so the list message must name the offending index.
    int bad_list[2] = {1, 7};

    // ObjVal has no value yet, but the wrong type is reported first; the same attribute read as a
    // double further down gives 10005.
    EXPECT_EQ(KSMgetintattr(model, "ObjVal", &i), 10004);
    EXPECT_STREQ(message(), "Requested int attribute 'ObjVal' is of type double");
    EXPECT_EQ(KSMgetstrattr(model, "NumVars", &s), 10004);
    EXPECT_STREQ(message(), "Requested string attribute 'NumVars' is of type int");
    // The type matches here, so only the shape can be at fault.
    EXPECT_EQ(KSMgetdblattrarray(model, "ObjCon", 0, 1, arr), 10004);
    EXPECT_STREQ(message(), "You tried to access scalar attribute 'ObjCon' as an array");
    EXPECT_EQ(KSMgetdblattr(model, "LB", &d), 10004);
    EXPECT_STREQ(message(), "You tried to access array attribute 'LB' as a scalar");
    EXPECT_EQ(KSMsetintattr(model, "NumVars", 3), 10004);
    EXPECT_STREQ(message(), "Attribute 'NumVars' may not be set");
    EXPECT_EQ(KSMsetdblattrarray(model, "X", 0, 1, arr), 10004);
    EXPECT_STREQ(message(), "Attribute 'X' may not be set");
    // Valid elements are 0 to 3, so 4 is the first one refused.
    EXPECT_EQ(KSMsetdblattrelement(model, "LB", 4, 1.0), 10006);
    EXPECT_STREQ(message(), "Index out of range for attribute 'LB'");
    // The start is valid but the range is not: 2 + 3 = 5 goes past the four variables.
    EXPECT_EQ(KSMgetdblattrarray(model, "UB", 2, 3, arr), 10006);
    EXPECT_STREQ(message(), "Index out of range for attribute 'UB'");
    EXPECT_EQ(KSMgetdblattrarray(model, "UB", -1, 2, arr), 10006);
    EXPECT_EQ(KSMgetdblattrlist(model, "LB", 2, bad_list, arr), 10006);
    EXPECT_STREQ(message(), "Index 7 out of range for attribute 'LB'");
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &d), 10005);
    EXPECT_STREQ(message(), "Unable to retrieve attribute 'ObjVal'");
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, 4, arr), 10005);
    EXPECT_STREQ(message(), "Unable to retrieve attribute 'X'");
    EXPECT_EQ(KSMgetdblattr(model, "ObjCon", nullptr), 10002);
    EXPECT_STREQ(message(), "NULL 'value' argument supplied");
    EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, 4, nullptr), 10002);
    EXPECT_STREQ(message(), "NULL 'value' argument supplied");
    EXPECT_EQ(KSMsetdblattr(model, "ObjCon", std::nan("")), 10003);
    EXPECT_STREQ(message(), "Double value is Nan.");
    double with_nan[2] = {1.0, std::nan("")};
    // The array form names the position of the NaN, here 1, where the scalar form above has none
    // to give.
    EXPECT_EQ(KSMsetdblattrarray(model, "LB", 0, 2, with_nan), 10003);
    EXPECT_STREQ(message(), "Element 1 of a double array is Nan.");
}

TEST_F(AttrAccessTest, InvalidModelHandles) {
    int i = 0;
    double d[4];
    EXPECT_EQ(KSMgetintattr(nullptr, "NumVars", &i), 10002);
    EXPECT_EQ(KSMsetintattr(nullptr, "ModelSense", -1), 10002);
    EXPECT_EQ(KSMgetdblattrarray(nullptr, "LB", 0, 4, d), 10002);
    EXPECT_EQ(KSMsetdblattrarray(nullptr, "LB", 0, 4, d), 10002);
    EXPECT_EQ(KSMgetattrinfo(nullptr, "LB", nullptr, nullptr, nullptr), 10002);
    EXPECT_EQ(KSMisattravailable(nullptr, "NumVars"), 0);
    // A zeroed model is not null, yet it is no valid handle either, and it gets 10003 in place of
    // 10002.
    Model dead{};
    EXPECT_EQ(KSMgetintattr(&dead, "NumVars", &i), 10003);
    EXPECT_EQ(KSMgetintattrlist(&dead, "VBasis", 1, &i, &i), 10003);
    const char *name = nullptr;
    EXPECT_EQ(KSMgetattrname(&dead, 0, &name), 10003);
}

// With a count of 0, null arrays are accepted, whereas the same null buffer with a count of 4 is
// an error. Callers need no special case for empty ranges.
TEST_F(AttrAccessTest, ZeroCountTouchesNothing) {
    EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, 0, nullptr), 0);
    EXPECT_EQ(KSMgetdblattrlist(model, "LB", 0, nullptr, nullptr), 0);
    EXPECT_EQ(KSMsetdblattrarray(model, "LB", 0, 0, nullptr), 0);
}

// Values written in one form are read back through another, so the three forms must agree on the
// indexing.
TEST_F(AttrAccessTest, ArrayElementAndListFormsAgree) {
    const double lb[4] = {-1, -2, -3, -4};
    ASSERT_EQ(KSMsetdblattrarray(model, "LB", 0, 4, lb), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "UB", 2, 7.5), 0);
    const int list[2] = {3, 1};
    const double ub[2] = {9, 8};
    // Values follow the order of the list, not of the variables: UB[3] becomes 9 and UB[1] becomes
    // 8.
    ASSERT_EQ(KSMsetdblattrlist(model, "UB", 2, list, ub), 0);
    // The getters read applied data, so the changes show only after this call.
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();

    double all[4];
    // A length of -1 from element 0 means the whole array, so the buffer must have room for all
    // four variables.
    ASSERT_EQ(KSMgetdblattrarray(model, "LB", 0, -1, all), 0);
    for (int j = 0; j < 4; j++) EXPECT_EQ(all[j], lb[j]);
    double one = 0;
    ASSERT_EQ(KSMgetdblattrelement(model, "UB", 2, &one), 0);
    EXPECT_EQ(one, 7.5);
    double picked[2];
    ASSERT_EQ(KSMgetdblattrlist(model, "UB", 2, list, picked), 0);
    EXPECT_EQ(picked[0], 9);
    EXPECT_EQ(picked[1], 8);
    double part[2];
    // The arguments are a first index and a length, not an end: 1 and 2 give elements 1 and 2.
    ASSERT_EQ(KSMgetdblattrarray(model, "LB", 1, 2, part), 0);
    EXPECT_EQ(part[0], -2);
    EXPECT_EQ(part[1], -3);

    // A negative list count reads as many indices as there are variables.
    const int rev[4] = {3, 2, 1, 0};
    double back[4];
    ASSERT_EQ(KSMgetdblattrlist(model, "LB", -1, rev, back), 0);
    // The list runs backwards, so back[0] is lb[3] = -4.
    for (int j = 0; j < 4; j++) EXPECT_EQ(back[j], lb[3 - j]);

    // The whole array is asked for from element 0 only; any other negative
    // range is refused, and nothing is written.
    double untouched[4] = {7, 7, 7, 7};
    EXPECT_EQ(KSMgetdblattrarray(model, "LB", 1, -1, untouched), 10006);
    EXPECT_STREQ(message(), "Index out of range for attribute 'LB'");
    EXPECT_EQ(KSMsetdblattrarray(model, "UB", 2, -3, untouched), 10006);
    for (double v : untouched) EXPECT_EQ(v, 7);
}

TEST_F(AttrAccessTest, DirectArraysByType) {
    char sense[5] = {};
    ASSERT_EQ(KSMgetcharattrarray(model, "Sense", 0, 5, sense), 0);
    for (char c : sense) EXPECT_EQ(c, '<');
    // The string getters fill in pointers, not character buffers, and the test releases none of
    // them.
    char *names[4] = {};
    ASSERT_EQ(KSMgetstrattrarray(model, "VarName", 0, 4, names), 0);
    EXPECT_STREQ(names[0], "x0");
    EXPECT_STREQ(names[3], "x3");
    char *cname = nullptr;
    ASSERT_EQ(KSMgetstrattrelement(model, "ConstrName", 4, &cname), 0);
    EXPECT_STREQ(cname, "c4");
    const int list[2] = {2, 0};
    char *two[2] = {};
    // Like the values, names come back in list order, c2 before c0.
    ASSERT_EQ(KSMgetstrattrlist(model, "ConstrName", 2, list, two), 0);
    EXPECT_STREQ(two[0], "c2");
    EXPECT_STREQ(two[1], "c0");
    char sc = 0;
    ASSERT_EQ(KSMsetcharattrelement(model, "Sense", 1, '>'), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMgetcharattrelement(model, "Sense", 1, &sc), 0);
    EXPECT_EQ(sc, '>');
    int nc = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &nc), 0);
    EXPECT_EQ(nc, 5);
}

// Under mode 1 a variable that is still pending can already be changed through its index. Under
// mode 0 the same call is out of range until the update.
TEST_F(AttrAccessTest, SettingAddedVariablesUnderUpdateMode) {
    ASSERT_EQ(set_update_mode(1), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 10.0, 'C', "x4"), 0) << message();
    EXPECT_EQ(KSMsetdblattrelement(model, "LB", 4, 2.0), 0) << message();
    // Reading still addresses the applied variables only.
    double v = 0;
    EXPECT_EQ(KSMgetdblattrelement(model, "LB", 4, &v), 10006);
    // The update applies the addition and the change together, so the bound is the 2.0 set later
    // and not the 0.0 given when adding.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(KSMgetdblattrelement(model, "LB", 4, &v), 0);
    EXPECT_EQ(v, 2.0);

    // The mode changes right after an update, when nothing is pending. There are five applied
    // variables now, so x5 would have index 5.
    ASSERT_EQ(set_update_mode(0), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 10.0, 'C', "x5"), 0);
    EXPECT_EQ(KSMsetdblattrelement(model, "LB", 5, 2.0), 10006);
}

TEST_F(AttrAccessTest, UndefinedScalarIsNotAvailable) {
    // A value this large stands for undefined: the call returns 10005 but still writes it to the
    // output, so callers must go by the return code.
    model->run.runtime = 1e101;
    double v = 0;
    EXPECT_EQ(KSMgetdblattr(model, "Runtime", &v), 10005);
    EXPECT_EQ(v, 1e101);
    model->run.runtime = 2.5;
    EXPECT_EQ(KSMgetdblattr(model, "Runtime", &v), 0);
    EXPECT_EQ(v, 2.5);
}

// Binding makes the attribute read through the given address. The variable bound here is local to
// the test, so it has to outlive the binding.
TEST_F(AttrAccessTest, ResultBindingAndUnbinding) {
    double objval = 42.0;
    EXPECT_EQ(KSMisattravailable(model, "ObjVal"), 0);
    ASSERT_EQ(attr_bind_pointer(model, "objval", &objval), 0);
    EXPECT_EQ(KSMisattravailable(model, "ObjVal"), 1);
    double v = 0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &v), 0);
    EXPECT_EQ(v, 42.0);
    attr_unbind_results(model);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &v), 10005);
    EXPECT_EQ(KSMisattravailable(model, "ObjVal"), 0);
    // Model-data pointers are not results and stay bound.
    int n = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(attr_bind_pointer(model, "NoSuchAttr", &objval), 10004);
}

// Availability is a yes or no answer, so an unknown name also gives 0; only the message it leaves
// tells it from a known attribute without a value.
TEST_F(AttrAccessTest, Availability) {
    EXPECT_EQ(KSMisattravailable(model, "NumVars"), 1);
    EXPECT_EQ(KSMisattravailable(model, "LB"), 1);
    EXPECT_EQ(KSMisattravailable(model, "ObjCon"), 1);
    EXPECT_EQ(KSMisattravailable(model, "Kappa"), 0);
    EXPECT_EQ(KSMisattravailable(model, "nonsense"), 0);
    EXPECT_STREQ(message(), "Unknown attribute 'nonsense'");
}

// Availability for array attributes does not promise that a read succeeds. X counts as available
// on a model with no variables, and VTag is available even though reading it has just failed.
TEST_F(AttrAccessTest, ModelWithoutVariablesOrNames) {
    KSMmodel *empty = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &empty, "empty", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(KSMisattravailable(empty, "X"), 1);
    EXPECT_EQ(KSMisattravailable(empty, "VarName"), 1);
    ASSERT_EQ(KSMaddvars(empty, 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr),
              0);
    ASSERT_EQ(KSMupdatemodel(empty), 0);
    // Tags are reached only through their array, which does not exist until
    // a tag is set.
    char *tags[2] = {};
    EXPECT_EQ(KSMgetstrattrarray(empty, "VTag", 0, 2, tags), 10005);
    // The message is asked of this second model, since the failing call was made on it and not on
    // the fixture's model.
    EXPECT_STREQ(KSMgetmerrormsg(empty), "Unable to retrieve attribute 'VTag'");
    EXPECT_EQ(KSMisattravailable(empty, "VTag"), 1);
    // Setting one tag and updating brings the whole array into being, so both elements can be read
    // afterwards.
    ASSERT_EQ(KSMsetstrattrelement(empty, "VTag", 1, "tagged"), 0);
    ASSERT_EQ(KSMupdatemodel(empty), 0);
    ASSERT_EQ(KSMgetstrattrarray(empty, "VTag", 0, 2, tags), 0);
    EXPECT_STREQ(tags[1], "tagged");
    KSMfreemodel(empty);
}

// While the model is marked busy, scalar and array setters alike return 10017. Once the flags are
// cleared the same scalar call succeeds, which shows that the flags alone caused the refusal.
TEST_F(AttrAccessTest, BusyModelRefusesSetting) {
    model->run.busy = 1;
    model->run.in_callback = 1;
    EXPECT_EQ(KSMsetdblattr(model, "ObjCon", 1.0), 10017);
    EXPECT_EQ(KSMsetdblattrelement(model, "LB", 0, 1.0), 10017);
    model->run.busy = 0;
    model->run.in_callback = 0;
    EXPECT_EQ(KSMsetdblattr(model, "ObjCon", 1.0), 0);
}

// The table still marks these attributes as settable, so the answer is 10005, unable to set, and
// not the 10004 given for attributes that may never be set.
TEST_F(AttrAccessTest, SettableWithoutHandlerReportsNotAvailable) {
    // A settable slot whose handlers are missing can be named but neither
    // read nor written (the model's own slot copies are stripped here).
    for (const char *name : {"NumObj", "ObjN"}) {
        // The name gives an index, and the index gives this model's own slot, so the shared table
        // is not altered.
        AttrSlot *slot = attr_slot_at(model, attr_find(model, name));
        slot->get = nullptr;
        slot->set = nullptr;
    }
    EXPECT_EQ(KSMsetintattr(model, "NumObj", 2), 10005);
    EXPECT_STREQ(message(), "Unable to set attribute 'NumObj'");
    double v[4] = {};
    EXPECT_EQ(KSMsetdblattrarray(model, "ObjN", 0, 4, v), 10005);
}

}  // namespace
