// The names printed for a model's elements and the check of the names
// before a write.  The fixture model has variables x0..x3 and constraints
// c0..c4.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/written_names.h"
#include "runtime/env.h"
#include "runtime/env_array.h"

namespace {

using WrittenNameTest = ModelEditTest;

TEST_F(WrittenNameTest, NamesAreMadeSafeOrDefaulted) {
    // The two bad characters sit well inside the 254 characters that survive the cut, so one name
    // exercises both the replacement and the length limit.
    std::string longname(255, 'v');
    longname[10] = ':';
    longname[20] = ' ';
    // The fixture ends at x3 and c4, so the new variable gets index 4 and the new constraint index
    // 5. Neither can be read from model->data until KSMupdatemodel has run.
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', longname.c_str()), 0);
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 0, "a:b c"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ModelData *d = model->data;
    EnvArray<const char *> gen;
    WrittenNames own = {};
    ASSERT_EQ(written_names_of_model(model->env, d, &gen, &own), 0);

    // The buffer is larger than the 255-character name and filled with a marker, so a write that
    // runs too far stays in bounds and shows up as a changed '#'.
    std::vector<char> buf(400, '#');
    written_var_name(d, &own, 4, buf.data());
    // Of the 255 characters 254 are kept. They fill indexes 0 to 253, the terminator goes to 254,
    // and 255 is the first byte that must still hold the marker.
    std::string expect(254, 'v');
    expect[10] = '_';
    expect[20] = '_';
    EXPECT_EQ(std::string(buf.data()), expect);
    EXPECT_EQ(buf[255], '#');  // nothing written past the terminator

    char small[32];
    written_constr_name(&own, 5, small);
    EXPECT_STREQ(small, "a_b_c");
    // This test adds no quadratic or bilinear constraint, so the expected text is the kind's
    // prefix followed by the index passed in.
    written_qconstr_name(&own, 0, small);
    EXPECT_STREQ(small, "qc0");
    written_bilinear_name(&own, 2, small);
    EXPECT_STREQ(small, "bilin2");

    // Default names when a write prints none of a kind.
    const WrittenNames none = {};
    written_constr_name(&none, 3, small);
    EXPECT_STREQ(small, "c3");
    // The default name is built from the type letter, the index and, in parentheses, the number of
    // coefficients: a continuous variable 0 with 2 entries gives C0(2). Without a type array it is
    // just x and the index, hence the guard.
    written_var_name(d, &none, 0, small);
    if (d->lin.vtype != nullptr) {
        EXPECT_STREQ(small, "C0(2)");
    }
    // The type array is only detached for one call. The pointer must go back afterwards, or the
    // model would lose its types and its hold on the array.
    char *saved_types = d->lin.vtype;
    d->lin.vtype = nullptr;
    written_var_name(d, &none, 0, small);
    EXPECT_STREQ(small, "x0");
    d->lin.vtype = saved_types;
}

TEST_F(WrittenNameTest, DefaultVariableNameCountsEntries) {
    // Variable 7 with 3 coefficients, integer.
    KSMmodel *m8 = nullptr;
    // Columns 0 to 6 are empty and column 7 owns all three entries from offset 0, so the 3 in the
    // expected I7(3) can only come from its own length.
    int vbeg[8] = {0, 0, 0, 0, 0, 0, 0, 0}, vlen[8] = {0, 0, 0, 0, 0, 0, 0, 3};
    int vind[3] = {0, 1, 2};
    double vval[3] = {1, 2, 3}, rhs[3] = {1, 1, 1};
    char sense[3] = {'<', '<', '<'}, vtype[8] = {'C', 'C', 'C', 'C', 'C', 'C', 'C', 'I'};
    ASSERT_EQ(KSMloadmodel(env, &m8, "m8", 8, 3, 1, 0.0, nullptr, sense, rhs, vbeg, vlen, vind,
                           vval, nullptr, nullptr, vtype, nullptr, nullptr),
              0);
    char buf[32];
    const WrittenNames none = {};
    written_var_name(m8->data, &none, 7, buf);
    EXPECT_STREQ(buf, "I7(3)");
    KSMfreemodel(m8);
}

// The check hides a kind by nulling its array in the record of names; the
// model keeps its own arrays.
class WriteCheckTest : public ModelEditTest {
public:
    // The model's own names after the check of the selected kinds, with the
    // log of the check alone in `log`.
    WrittenNames checked(EnvArray<const char *> *gen, int vars, int constrs, int qconstrs,
                         int bilinear, int general) {
        // The array behind gen belongs to the caller, so it is still alive when the test looks at
        // the returned record.
        WrittenNames names = {};
        EXPECT_EQ(written_names_of_model(model->env, model->data, gen, &names), 0);
        return check(&names, vars, constrs, qconstrs, bilinear, general);
    }
    WrittenNames check(WrittenNames *names, int vars, int constrs, int qconstrs, int bilinear,
                       int general) {
        // Clearing here keeps a warning from an earlier check in the same test from satisfying a
        // later search of the log.
        log.clear();
        // The result is 0 even when names are rejected: a bad name is reported by a warning and a
        // nulled array, not by an error code.
        EXPECT_EQ(written_names_check(model->env, model->data, vars, constrs, qconstrs, bilinear,
                                      general, names),
                  0);
        return *names;
    }
};

TEST_F(WriteCheckTest, CleanNamesStay) {
    EnvArray<const char *> gen;
    WrittenNames names = checked(&gen, 1, 1, 1, 1, 1);
    // These compare addresses, not text: the record must still point at the model's own arrays.
    EXPECT_EQ(names.var, model->data->names.var_name);
    EXPECT_EQ(names.constr, model->data->names.constr_name);
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
}

TEST_F(WriteCheckTest, DuplicateVariableNamesHideVariableNames) {
    // The new variable has index 4 and repeats the name of variable 1, which is the pair the
    // warning lists, lower index first.
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', "x1"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EnvArray<const char *> gen;
    WrittenNames names = checked(&gen, 1, 1, 0, 0, 0);
    EXPECT_NE(log.find("Warning: variables 1 and 4 have the same name \"x1\"\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(names.var, nullptr);
    // Constraints were checked in the same call, yet a clash among variables leaves their names in
    // place.
    EXPECT_EQ(names.constr, model->data->names.constr_name);
    EXPECT_NE(model->data->names.var_name, nullptr);
}

TEST_F(WriteCheckTest, UnsafeOrMissingNamesHideTheirKind) {
    ASSERT_EQ(KSMaddconstr(model, 0, nullptr, nullptr, '<', 0, "bad:name"), 0);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', "has space"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EnvArray<const char *> gen;
    WrittenNames names = checked(&gen, 1, 1, 0, 0, 0);
    EXPECT_NE(log.find("Warning: variable name \"has space\" has a space\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Warning: constraint name \"bad:name\" has a colon\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(names.var, nullptr);
    EXPECT_EQ(names.constr, nullptr);

    // Only the selected kinds are checked.
    names = checked(&gen, 0, 0, 1, 1, 1);
    // The bad names are still in the model, but neither kind was selected. The record was filled
    // afresh, so the nulls of the previous check do not carry over.
    EXPECT_EQ(names.var, model->data->names.var_name);
    EXPECT_EQ(names.constr, model->data->names.constr_name);

    // An element without a name.
    std::vector<const char *> vars(model->data->names.var_name,
                                   model->data->names.var_name + model->data->num_vars);
    // Only the copied list of pointers gets the gap; the model's own array keeps its entry for
    // variable 2.
    vars[2] = nullptr;
    WrittenNames own = {};
    own.var = vars.data();
    names = check(&own, 1, 0, 0, 0, 0);
    // The copy also still holds "has space" at index 4, so this message is what shows that the
    // missing name itself was noticed.
    EXPECT_NE(log.find("Warning: variable 2 doesn't have a name\n"), std::string::npos) << log;
    EXPECT_EQ(names.var, nullptr);
}

TEST_F(WriteCheckTest, DuplicatesAcrossConstraintKinds) {
    int li[1] = {0};
    double lv[1] = {1.0};
    // One linear term and no quadratic ones are enough here, since only the name matters: it
    // repeats that of linear constraint 3.
    ASSERT_EQ(KSMaddqconstr(model, 1, li, lv, 0, nullptr, nullptr, nullptr, '<', 1.0, "c3"), 0);
    ASSERT_EQ(KSMaddgenconstrAbs(model, "c0", 0, 1), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EnvArray<const char *> gen;
    WrittenNames names = checked(&gen, 1, 1, 1, 1, 1);
    EXPECT_NE(log.find("Warning: linear constraint 3 and quadratic constraint 0 have the same "
                       "name \"c3\"\n"),
              std::string::npos)
        << log;
    // Both clashes are expected from a single check, so finding the quadratic one must not end the
    // search.
    EXPECT_NE(log.find("Warning: linear constraint 0 and general constraint 0 have the same "
                       "name \"c0\"\n"),
              std::string::npos)
        << log;
    // The later kind of each pair is hidden; the linear names stay.
    EXPECT_EQ(names.constr, model->data->names.constr_name);
    EXPECT_EQ(names.qc, nullptr);
    EXPECT_EQ(names.var, model->data->names.var_name);
}

}  // namespace
