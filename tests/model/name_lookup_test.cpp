// Lookup by name and the search for a repeated name.  The fixture model has
// variables x0..x3 and constraints c0..c4.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/name_lookup.h"
#include "runtime/env.h"

namespace {

using NameTest = ModelEditTest;

// Returns the index that the lookup stores for the name. The start value -7 is neither a valid
// index nor the -1 for an absent name, so a call that succeeds without writing the index still
// fails the caller's comparison. The check is an EXPECT because ASSERT macros cannot be used in a
// function that returns a value.
int var_by_name(KSMmodel *model, const char *name) {
    int index = -7;
    EXPECT_EQ(KSMgetvarbyname(model, name, &index), 0) << name;
    return index;
}

int constr_by_name(KSMmodel *model, const char *name) {
    int index = -7;
    EXPECT_EQ(KSMgetconstrbyname(model, name, &index), 0) << name;
    return index;
}

TEST_F(NameTest, LookupFindsNamesAndAnswersMinusOneForAbsentOnes) {
    EXPECT_EQ(var_by_name(model, "x2"), 2);
    EXPECT_EQ(constr_by_name(model, "c4"), 4);
    EXPECT_EQ(var_by_name(model, "X2"), -1);  // case-sensitive
    EXPECT_EQ(var_by_name(model, "nope"), -1);
    // x0 names a variable, so the constraint lookup must not find it.
    EXPECT_EQ(constr_by_name(model, "x0"), -1);
}

TEST_F(NameTest, LookupFollowsAddsAndDeletions) {
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', "y"), 0);
    EXPECT_EQ(var_by_name(model, "y"), -1);  // not yet applied
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(var_by_name(model, "y"), 4);

    // Deleting variables 0 and 2 from x0, x1, x2, x3, y leaves x1, x3, y at 0, 1, 2, and dropping
    // c1 moves c4 from 4 to 3. As y was already found at 4, an answer kept from before the
    // deletion would show up here.
    int dv[2] = {0, 2}, dc = 1;
    ASSERT_EQ(KSMdelvars(model, 2, dv), 0);
    ASSERT_EQ(KSMdelconstrs(model, 1, &dc), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(var_by_name(model, "x0"), -1);
    EXPECT_EQ(var_by_name(model, "x1"), 0);
    EXPECT_EQ(var_by_name(model, "x3"), 1);
    EXPECT_EQ(var_by_name(model, "y"), 2);
    EXPECT_EQ(constr_by_name(model, "c1"), -1);
    EXPECT_EQ(constr_by_name(model, "c4"), 3);
}

TEST_F(NameTest, RepeatedNameAnswersTheLowestIndex) {
    // The second x1 lands at index 4 and the update accepts it, so the lookup has to choose
    // between 1 and 4.
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', "x1"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(var_by_name(model, "x1"), 1);
}

TEST_F(NameTest, LookupErrors) {
    int index = 5;
    EXPECT_EQ(KSMgetvarbyname(model, "x0", nullptr), 10002);
    EXPECT_STREQ(message(), "Failed to retrieve variable");
    EXPECT_EQ(KSMgetconstrbyname(model, "c0", nullptr), 10002);
    EXPECT_STREQ(message(), "Failed to retrieve constraint");
    EXPECT_EQ(KSMgetqconstrbyname(model, "q", nullptr), 10002);
    EXPECT_STREQ(message(), "Failed to retrieve quadratic constraint");
    EXPECT_EQ(KSMgetvarbyname(nullptr, "x0", &index), 10002);
    // The refused null model leaves the caller's index alone, whereas the 10005 case below
    // overwrites it with -1.
    EXPECT_EQ(index, 5);

    // The model has no quadratic constraints, so no names to index.
    EXPECT_EQ(KSMgetqconstrbyname(model, "q", &index), 10005);
    EXPECT_EQ(index, -1);
    EXPECT_STREQ(message(), "No quadratic constraint names available to index");

    // A freed model's handle is refused.
    KSMmodel *other = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &other, "o", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // The struct is copied while the model is live, because the handle must not be read after
    // KSMfreemodel. The copy still holds the live magic, so it is cleared by hand.
    KSMmodel copy_of_handle = *other;
    KSMfreemodel(other);
    copy_of_handle.magic = 0;
    EXPECT_EQ(KSMgetvarbyname(&copy_of_handle, "x", &index), 10003);
}

TEST_F(NameTest, ModelWithoutVariableNames) {
    ModelData *d = model->data;
    char **saved = d->names.var_name;
    d->names.var_name = nullptr;
    int index = 3;
    EXPECT_EQ(KSMgetvarbyname(model, "x0", &index), 10005);
    EXPECT_EQ(index, -1);
    EXPECT_STREQ(message(), "No variable names available to index");
    // The names go back before the fixture tears the model down. Only EXPECT checks come before
    // this line, so a failed one cannot skip it.
    d->names.var_name = saved;
}

TEST_F(NameTest, QuadraticConstraintLookup) {
    int li[1] = {0};
    double lv[1] = {1.0};
    ASSERT_EQ(KSMaddqconstr(model, 1, li, lv, 0, nullptr, nullptr, nullptr, '<', 1.0, "qa"), 0);
    ASSERT_EQ(KSMaddqconstr(model, 1, li, lv, 0, nullptr, nullptr, nullptr, '<', 1.0, "qb"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int index = -7;
    ASSERT_EQ(KSMgetqconstrbyname(model, "qb", &index), 0);
    EXPECT_EQ(index, 1);
    // c0 is a linear constraint. With quadratic names present, an absent name is a success with
    // -1, not error 10005.
    ASSERT_EQ(KSMgetqconstrbyname(model, "c0", &index), 0);
    EXPECT_EQ(index, -1);
}

TEST(NameFindDuplicate, Cases) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    struct Case {
        std::vector<const char *> names;
        int first, second;
    };
    // Many distinct names so that some share buckets, with one repeat late.
    std::vector<std::string> many;
    for (int k = 0; k < 500; k++) many.push_back("n" + std::to_string(k));
    // n0 to n499 take indices 0 to 499, so this repeat sits at 500 and pairs with 123.
    many.push_back("n123");
    std::vector<const char *> many_ptr;
    // Pointers are collected only once the list is complete, since a growing vector may move its
    // strings.
    for (const std::string &s : many) many_ptr.push_back(s.c_str());
    const Case cases[] = {
        {{}, -1, -1},
        {{"a"}, -1, -1},
        {{"a", "b", "c"}, -1, -1},
        {{"a", "a"}, 0, 1},
        {{"a", "b", "b", "a"}, 1, 2},  // the first repeat ends the search
        {{"x", "y", "z", "x"}, 0, 3},
        {many_ptr, 123, 500},
    };
    for (const Case &c : cases) {
        // No case expects 9, so the -1 pair must really be written by the call, even for the empty
        // list.
        int first = 9, second = 9;
        ASSERT_EQ(name_find_duplicate(env, int(c.names.size()), c.names.data(), &first, &second),
                  0);
        EXPECT_EQ(first, c.first) << c.names.size();
        EXPECT_EQ(second, c.second) << c.names.size();
    }
    KSMfreeenv(env);
}

}  // namespace
