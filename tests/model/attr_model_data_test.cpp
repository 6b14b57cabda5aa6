// Handlers of the model-data attributes: counts and model type, objective
// sense and constant, per-variable and per-constraint data with their
// defaults, MIP starts and names under IgnoreNames.
#include <cstring>

#include "model/attr_table.h"
#include "model/model_edit_fixture.h"

namespace {

// Covers attributes of the model, its variables and its constraints by setting values, calling
// update and reading them back. The tests rely on the fixture's small model named "edit", which
// has four variables, five rows and five nonzeros. Values not written must keep their defaults or
// the fixture's data, and refused or ignored calls must leave the model as it was. Some tests also
// change environment parameters or a stored count, so the order of their steps matters.
class AttrModelDataTest : public ModelEditTest {
protected:
    void update() { ASSERT_EQ(KSMupdatemodel(model), 0) << message(); }
};

TEST_F(AttrModelDataTest, OptionalIntArraysReadDefaultsUntilSet) {
    struct Case {
        const char *name;
        // What an entry reads while nothing has been set for it.
        int unset;
    };
    const Case cases[] = {{"BranchPriority", 0}, {"Partition", -1}, {"VarHintPri", 0},
                          {"PoolIgnore", 0},     {"IISLBForce", -1}, {"IISUBForce", -1}};
    for (const Case &c : cases) {
        int v[4] = {9, 9, 9, 9};
        ASSERT_EQ(KSMgetintattrarray(model, c.name, 0, 4, v), 0) << c.name;
        for (int x : v) EXPECT_EQ(x, c.unset) << c.name;
        // Sets a single entry in each array; after the update entry 2 must read 1 while entry 0
        // still reads the default.
        ASSERT_EQ(KSMsetintattrelement(model, c.name, 2, 1), 0) << c.name;
    }
    // Lazy and IISConstrForce have an entry per row, hence five, where the arrays above have one
    // per variable.
    int lazy[5] = {9, 9, 9, 9, 9};
    ASSERT_EQ(KSMgetintattrarray(model, "Lazy", 0, 5, lazy), 0);
    for (int x : lazy) EXPECT_EQ(x, 0);
    int force[5] = {};
    ASSERT_EQ(KSMgetintattrarray(model, "IISConstrForce", 0, 5, force), 0);
    for (int x : force) EXPECT_EQ(x, -1);
    double hint[4] = {};
    ASSERT_EQ(KSMgetdblattrarray(model, "VarHintVal", 0, 4, hint), 0);
    // 1e101 is how an unset hint reads; Start uses the same value below.
    for (double x : hint) EXPECT_EQ(x, 1e101);
    ASSERT_EQ(KSMsetdblattrelement(model, "VarHintVal", 1, 0.5), 0);
    ASSERT_EQ(KSMsetintattrelement(model, "Lazy", 3, 2), 0);

    update();
    for (const Case &c : cases) {
        int v[4] = {};
        ASSERT_EQ(KSMgetintattrarray(model, c.name, 0, 4, v), 0) << c.name;
        EXPECT_EQ(v[2], 1) << c.name;
        EXPECT_EQ(v[0], c.unset) << c.name;
    }
    ASSERT_EQ(KSMgetdblattrarray(model, "VarHintVal", 0, 4, hint), 0);
    EXPECT_EQ(hint[1], 0.5);
    EXPECT_EQ(hint[0], 1e101);
    ASSERT_EQ(KSMgetintattrelement(model, "Lazy", 3, &lazy[0]), 0);
    EXPECT_EQ(lazy[0], 2);
}

TEST_F(AttrModelDataTest, StartFollowsStartNumber) {
    double start[4] = {};
    ASSERT_EQ(KSMgetdblattrarray(model, "Start", 0, 4, start), 0);
    for (double x : start) EXPECT_EQ(x, 1e101);
    // No start is stored yet, so number 1 does not exist and the read fails with 10008, while
    // number 0 reads as unset.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "StartNumber", 1), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "Start", 0, 4, start), 10008);
    // Must go back to 0 before the set below, which writes to the start that this parameter
    // selects.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "StartNumber", 0), 0);

    const double values[2] = {1.5, 2.5};
    const int list[2] = {0, 3};
    // Writing two entries creates the first start, so NumStart becomes 1; variables 1 and 2 are
    // not in the list and stay unset.
    ASSERT_EQ(KSMsetdblattrlist(model, "Start", 2, list, values), 0) << message();
    update();
    int num = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumStart", &num), 0);
    EXPECT_EQ(num, 1);
    ASSERT_EQ(KSMgetdblattrarray(model, "Start", 0, 4, start), 0);
    EXPECT_EQ(start[0], 1.5);
    EXPECT_EQ(start[1], 1e101);
    EXPECT_EQ(start[3], 2.5);

    // A negative count is ignored with a warning.
    ASSERT_EQ(KSMsetintattr(model, "NumStart", -3), 0);
    EXPECT_EQ(count("Setting attribute NumStart to a negative number, ignored"), 1u);
}

// 1 minimizes; -1 and 0 maximize (0 is stored as -1); anything else is
// refused.
TEST_F(AttrModelDataTest, ModelSenseTakesOneMinusOneOrZero) {
    for (int bad : {7, 2, -7}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(KSMsetintattr(model, "ModelSense", bad), 10003);
        EXPECT_NE(std::strstr(message(), "ModelSense"), nullptr) << message();
    }
    // Would apply anything a refused call had left pending; the sense must still be the initial 1.
    update();
    int sense = 0;
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    EXPECT_EQ(sense, 1);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    update();
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    EXPECT_EQ(sense, -1);
    // Returning to 1 gives the last step something to change: the final -1 then comes from setting
    // 0 and is not left over from before.
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", 1), 0);
    update();
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    EXPECT_EQ(sense, 1);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", 0), 0);
    update();
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    EXPECT_EQ(sense, -1);
}

TEST_F(AttrModelDataTest, BoundsObjectiveAndRhsInUserTerms) {
    const double lb[3] = {-5, -6, -7};
    // Starts at variable 1, so -5, -6 and -7 go to x1, x2 and x3, and x0 keeps its bound of 0.
    ASSERT_EQ(KSMsetdblattrarray(model, "LB", 1, 3, lb), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "UB", 0, 3.0), 0);
    const double obj[4] = {1, -2, 3, -4};
    ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, 4, obj), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    ASSERT_EQ(KSMsetdblattr(model, "ObjCon", 2.5), 0);
    // Row 0 becomes a '>' row with a negative right-hand side, which must read back as -1.5
    // without a change of sign.
    const char senses[2] = {'>', '='};
    ASSERT_EQ(KSMsetcharattrarray(model, "Sense", 0, 2, senses), 0);
    const double rhs[2] = {-1.5, 4};
    ASSERT_EQ(KSMsetdblattrarray(model, "RHS", 0, 2, rhs), 0);
    update();

    double v[4] = {};
    ASSERT_EQ(KSMgetdblattrarray(model, "LB", 0, 4, v), 0);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], -5);
    EXPECT_EQ(v[3], -7);
    double ub0 = 0;
    ASSERT_EQ(KSMgetdblattrelement(model, "UB", 0, &ub0), 0);
    EXPECT_EQ(ub0, 3.0);
    int sense = 0;
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    EXPECT_EQ(sense, -1);
    ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, 4, v), 0);
    // Under maximization the coefficients still read back with the signs they were given, whatever
    // form the model stores.
    for (int j = 0; j < 4; j++) EXPECT_EQ(v[j], obj[j]);
    double objcon = 0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjCon", &objcon), 0);
    EXPECT_EQ(objcon, 2.5);
    double r[5] = {};
    ASSERT_EQ(KSMgetdblattrarray(model, "RHS", 0, 5, r), 0);
    EXPECT_EQ(r[0], -1.5);
    EXPECT_EQ(r[1], 4);
    // Rows 0 and 1 were written; row 4 keeps the fixture's right-hand side.
    EXPECT_EQ(r[4], 5);
}

TEST_F(AttrModelDataTest, SetterErrorsPassUp) {
    // Bad values are refused in the set call itself, so no update is needed, and the message
    // quotes the offending character.
    EXPECT_EQ(KSMsetcharattrelement(model, "VType", 0, 'X'), 10003);
    EXPECT_STREQ(message(), "Invalid variable type 'X'");
    EXPECT_EQ(KSMsetcharattrelement(model, "Sense", 0, 'Q'), 10003);
    EXPECT_STREQ(message(), "Invalid constraint sense: 'Q'");
    std::string long_name(300, 'n');
    EXPECT_EQ(KSMsetstrattr(model, "ModelName", long_name.c_str()), 10003);
    EXPECT_STREQ(message(), "Name too long (maximum name length is 255 characters)");
}

TEST_F(AttrModelDataTest, ModelTypeFlagsFollowTheData) {
    int is_mip = -1, int_vars = -1;
    ASSERT_EQ(KSMgetintattr(model, "IsMIP", &is_mip), 0);
    EXPECT_EQ(is_mip, 0);
    ASSERT_EQ(KSMsetcharattrelement(model, "VType", 1, 'I'), 0);
    // The type flags follow applied data, so IsMIP and NumIntVars are read after the change to x1
    // has been applied.
    update();
    ASSERT_EQ(KSMgetintattr(model, "IsMIP", &is_mip), 0);
    EXPECT_EQ(is_mip, 1);
    ASSERT_EQ(KSMgetintattr(model, "NumIntVars", &int_vars), 0);
    EXPECT_EQ(int_vars, 1);
    char vt[4] = {};
    ASSERT_EQ(KSMgetcharattrarray(model, "VType", 0, 4, vt), 0);
    EXPECT_EQ(vt[1], 'I');
    EXPECT_EQ(vt[0], 'C');
    for (const char *name : {"IsQP", "IsQCP", "IsNLP", "IsMultiObj", "NumTagged", "NumNLConstrs"}) {
        int v = -1;
        EXPECT_EQ(KSMgetintattr(model, name, &v), 0) << name;
        EXPECT_EQ(v, 0) << name;
    }
    double mem = -1;
    ASSERT_EQ(KSMgetdblattr(model, "MemUsed", &mem), 0);
    // Memory figures differ from run to run, so just their sign is checked.
    EXPECT_GE(mem, 0.0);
    ASSERT_EQ(KSMgetdblattr(model, "MaxMemUsed", &mem), 0);
    EXPECT_GE(mem, 0.0);
}

TEST_F(AttrModelDataTest, NonzeroCountBeyondIntRange) {
    int nz = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumNZs", &nz), 0);
    EXPECT_EQ(nz, 5);
    // The true count is put back at the end. The checks in between are EXPECTs, which do not
    // return early, so a failure cannot leave the false count in the model.
    const int64_t saved = model->data->num_nzs;
    // 3000000000 is above the largest 32-bit int, 2147483647. The integer attribute must fail with
    // 10025 and give -1, while the double one returns the full count.
    model->data->num_nzs = 3000000000LL;
    EXPECT_EQ(KSMgetintattr(model, "NumNZs", &nz), 10025);
    EXPECT_EQ(nz, -1);
    double dnz = 0;
    EXPECT_EQ(KSMgetdblattr(model, "DNumNZs", &dnz), 0);
    EXPECT_EQ(dnz, 3e9);
    model->data->num_nzs = saved;
}

TEST_F(AttrModelDataTest, NamesIgnoredUnderIgnoreNames) {
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "IgnoreNames", 1), 0);
    const char *vnew = "renamed";
    // Under IgnoreNames the setters report success but change nothing, which the reads after the
    // update confirm.
    EXPECT_EQ(KSMsetstrattr(model, "ModelName", "other"), 0);
    EXPECT_EQ(KSMsetstrattrelement(model, "VarName", 0, vnew), 0);
    EXPECT_EQ(KSMsetstrattrelement(model, "ConstrName", 0, vnew), 0);
    update();
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattr(model, "ModelName", &name), 0);
    EXPECT_STREQ(name, "edit");
    ASSERT_EQ(KSMgetstrattrelement(model, "VarName", 0, &name), 0);
    EXPECT_STREQ(name, "x0");
    ASSERT_EQ(KSMgetstrattrelement(model, "ConstrName", 0, &name), 0);
    EXPECT_STREQ(name, "c0");

    // The same kind of calls now take effect, which shows that the parameter alone held the names
    // back.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "IgnoreNames", 0), 0);
    EXPECT_EQ(KSMsetstrattrelement(model, "VarName", 0, vnew), 0);
    EXPECT_EQ(KSMsetstrattr(model, "ModelName", "other"), 0);
    update();
    ASSERT_EQ(KSMgetstrattrelement(model, "VarName", 0, &name), 0);
    EXPECT_STREQ(name, "renamed");
    ASSERT_EQ(KSMgetstrattr(model, "ModelName", &name), 0);
    EXPECT_STREQ(name, "other");
}

TEST_F(AttrModelDataTest, PrimalStartNeedsStoredStart) {
    double v[4] = {};
    // No start is stored in this model, so the read fails with 10005 instead of returning a
    // default as Start does.
    EXPECT_EQ(KSMgetdblattrarray(model, "PStart", 0, 4, v), 10005);
    EXPECT_EQ(KSMgetdblattrarray(model, "DStart", 0, 5, v), 10005);
}

TEST_F(AttrModelDataTest, PiecewiseConvexityDefaultsToConvex) {
    // Starts at zero so that the expected 1 has to be written by the call.
    int v[4] = {};
    ASSERT_EQ(KSMgetintattrarray(model, "PWLObjCvx", 0, 4, v), 0);
    for (int x : v) EXPECT_EQ(x, 1);
}

}  // namespace

namespace {

TEST_F(AttrModelDataTest, FingerprintWaitsForUpdate) {
    int first = 0, again = 0;
    ASSERT_EQ(KSMgetintattr(model, "Fingerprint", &first), 0) << message();
    EXPECT_NE(first, 0);
    // A second read without a change in between must give the same value.
    ASSERT_EQ(KSMgetintattr(model, "Fingerprint", &again), 0);
    EXPECT_EQ(again, first);
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 1.0, 0.0, 1.0, 'C', "extra"), 0);
    // A pending variable makes the fingerprint unavailable; the update brings it back with a new
    // value, because the variable is now part of the model.
    EXPECT_EQ(KSMgetintattr(model, "Fingerprint", &again), 10005);
    update();
    ASSERT_EQ(KSMgetintattr(model, "Fingerprint", &again), 0);
    EXPECT_NE(again, first);
}

}  // namespace
