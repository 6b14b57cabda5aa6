// Lookup by name, the names writers print, and the name check before a
// write.  The fixture model has variables x0..x3 and constraints c0..c4.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/name_lookup.h"
#include "runtime/env.h"

namespace {

using NameTest = ModelEditTest;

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
    EXPECT_EQ(constr_by_name(model, "x0"), -1);
}

TEST_F(NameTest, LookupFollowsAddsAndDeletions) {
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', "y"), 0);
    EXPECT_EQ(var_by_name(model, "y"), -1);  // not yet applied
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(var_by_name(model, "y"), 4);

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
    EXPECT_EQ(index, 5);

    // The model has no quadratic constraints, so no names to index.
    EXPECT_EQ(KSMgetqconstrbyname(model, "q", &index), 10005);
    EXPECT_EQ(index, -1);
    EXPECT_STREQ(message(), "No quadratic constraint names available to index");

    // A freed model's handle is refused.
    KSMmodel *other = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &other, "o", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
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
    ASSERT_EQ(KSMgetqconstrbyname(model, "c0", &index), 0);
    EXPECT_EQ(index, -1);
}

TEST_F(NameTest, WriterNamesAreMadeSafeOrDefaulted) {
    std::string longname(255, 'v');
    longname[10] = ':';
    longname[20] = ' ';
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', longname.c_str()), 0);
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 0, "a:b c"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);

    std::vector<char> buf(400, '#');
    ASSERT_EQ(var_name_or_default(model, 4, buf.data()), 0);
    std::string expect(254, 'v');
    expect[10] = '_';
    expect[20] = '_';
    EXPECT_EQ(std::string(buf.data()), expect);
    EXPECT_EQ(buf[255], '#');  // nothing written past the terminator

    char small[32];
    ASSERT_EQ(constr_name_or_default(model, 5, small), 0);
    EXPECT_STREQ(small, "a_b_c");
    ASSERT_EQ(qconstr_name_or_default(model, 0, small), 0);
    EXPECT_STREQ(small, "qc0");
    ASSERT_EQ(bilinear_name_or_default(model, 2, small), 0);
    EXPECT_STREQ(small, "bilin2");

    // Default names when the kind carries none.
    ModelData *d = model->data;
    char **saved_vars = d->names.var_name;
    char **saved_constrs = d->names.constr_name;
    char *saved_types = d->lin.vtype;
    d->names.var_name = nullptr;
    d->names.constr_name = nullptr;
    ASSERT_EQ(constr_name_or_default(model, 3, small), 0);
    EXPECT_STREQ(small, "c3");
    ASSERT_EQ(var_name_or_default(model, 0, small), 0);
    if (saved_types != nullptr) {
        EXPECT_STREQ(small, "C0(2)");
    }
    d->lin.vtype = nullptr;
    ASSERT_EQ(var_name_or_default(model, 0, small), 0);
    EXPECT_STREQ(small, "x0");
    d->lin.vtype = saved_types;
    d->names.var_name = saved_vars;
    d->names.constr_name = saved_constrs;

    EXPECT_EQ(var_name_or_default(model, 3, nullptr), 10002);
    EXPECT_STREQ(message(), "Failed to retrieve name for column 3");
    EXPECT_EQ(constr_name_or_default(model, 2, nullptr), 10002);
    EXPECT_STREQ(message(), "Failed to retrieve name for row 2");
    EXPECT_EQ(qconstr_name_or_default(model, 1, nullptr), 10002);
    EXPECT_STREQ(message(), "Failed to retrieve name for quadratic constraint 1");
    EXPECT_EQ(bilinear_name_or_default(model, 0, nullptr), 10002);
    EXPECT_STREQ(message(), "Failed to retrieve name for bilinear constraint 0");
}

TEST_F(NameTest, DefaultVariableNameCountsEntries) {
    // Variable 7 with 3 coefficients, integer, no names.
    KSMmodel *m8 = nullptr;
    int vbeg[8] = {0, 0, 0, 0, 0, 0, 0, 0}, vlen[8] = {0, 0, 0, 0, 0, 0, 0, 3};
    int vind[3] = {0, 1, 2};
    double vval[3] = {1, 2, 3}, rhs[3] = {1, 1, 1};
    char sense[3] = {'<', '<', '<'}, vtype[8] = {'C', 'C', 'C', 'C', 'C', 'C', 'C', 'I'};
    ASSERT_EQ(KSMloadmodel(env, &m8, "m8", 8, 3, 1, 0.0, nullptr, sense, rhs, vbeg, vlen, vind,
                           vval, nullptr, nullptr, vtype, nullptr, nullptr),
              0);
    char buf[32];
    char **saved = m8->data->names.var_name;
    m8->data->names.var_name = nullptr;
    ASSERT_EQ(var_name_or_default(m8, 7, buf), 0);
    EXPECT_STREQ(buf, "I7(3)");
    m8->data->names.var_name = saved;
    KSMfreemodel(m8);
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
    many.push_back("n123");
    std::vector<const char *> many_ptr;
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
        int first = 9, second = 9;
        ASSERT_EQ(name_find_duplicate(env, int(c.names.size()), c.names.data(), &first, &second),
                  0);
        EXPECT_EQ(first, c.first) << c.names.size();
        EXPECT_EQ(second, c.second) << c.names.size();
    }
    KSMfreeenv(env);
}

// The check hides a kind by nulling its array; a test puts them back, as
// the writer does.
class WriteCheckTest : public ModelEditTest {
public:
    void save() {
        ModelData *d = model->data;
        vars = d->names.var_name;
        constrs = d->names.constr_name;
        qcs = d->names.qc_name;
        bls = d->quad.bl_name;
    }
    void restore() {
        ModelData *d = model->data;
        d->names.var_name = vars;
        d->names.constr_name = constrs;
        d->names.qc_name = qcs;
        d->quad.bl_name = bls;
    }
    char **vars, **constrs, **qcs, **bls;
};

TEST_F(WriteCheckTest, CleanNamesStay) {
    save();
    log.clear();
    ASSERT_EQ(check_names_for_writing(model, 1, 1, 1, 1, 1), 0);
    EXPECT_EQ(model->data->names.var_name, vars);
    EXPECT_EQ(model->data->names.constr_name, constrs);
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
}

TEST_F(WriteCheckTest, DuplicateVariableNamesHideVariableNames) {
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', "x1"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    save();
    log.clear();
    ASSERT_EQ(check_names_for_writing(model, 1, 1, 0, 0, 0), 0);
    EXPECT_NE(log.find("Warning: variables 1 and 4 have the same name \"x1\"\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(model->data->names.var_name, nullptr);
    EXPECT_EQ(model->data->names.constr_name, constrs);
    restore();
}

TEST_F(WriteCheckTest, UnsafeOrMissingNamesHideTheirKind) {
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 0, "bad:name"), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', "has space"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    save();
    log.clear();
    ASSERT_EQ(check_names_for_writing(model, 1, 1, 0, 0, 0), 0);
    EXPECT_NE(log.find("Warning: variable name \"has space\" has a space\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Warning: constraint name \"bad:name\" has a colon\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(model->data->names.var_name, nullptr);
    EXPECT_EQ(model->data->names.constr_name, nullptr);
    restore();

    // Only the selected kinds are checked.
    log.clear();
    ASSERT_EQ(check_names_for_writing(model, 0, 0, 1, 1, 1), 0);
    EXPECT_EQ(model->data->names.var_name, vars);
    EXPECT_EQ(model->data->names.constr_name, constrs);

    // An element without a name.
    char *saved = model->data->names.var_name[2];
    model->data->names.var_name[2] = nullptr;
    log.clear();
    ASSERT_EQ(check_names_for_writing(model, 1, 0, 0, 0, 0), 0);
    EXPECT_NE(log.find("Warning: variable 2 doesn't have a name\n"), std::string::npos) << log;
    restore();
    model->data->names.var_name[2] = saved;
}

TEST_F(WriteCheckTest, DuplicatesAcrossConstraintKinds) {
    int li[1] = {0};
    double lv[1] = {1.0};
    ASSERT_EQ(KSMaddqconstr(model, 1, li, lv, 0, nullptr, nullptr, nullptr, '<', 1.0, "c3"), 0);
    ASSERT_EQ(KSMaddgenconstrAbs(model, "c0", 0, 1), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    save();
    log.clear();
    ASSERT_EQ(check_names_for_writing(model, 1, 1, 1, 1, 1), 0);
    EXPECT_NE(log.find("Warning: linear constraint 3 and quadratic constraint 0 have the same "
                       "name \"c3\"\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Warning: linear constraint 0 and general constraint 0 have the same "
                       "name \"c0\"\n"),
              std::string::npos)
        << log;
    // The later kind of each pair is hidden; the linear names stay.
    EXPECT_EQ(model->data->names.constr_name, constrs);
    EXPECT_EQ(model->data->names.qc_name, nullptr);
    EXPECT_EQ(model->data->names.var_name, vars);
    restore();
}

}  // namespace
