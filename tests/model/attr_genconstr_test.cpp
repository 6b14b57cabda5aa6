// General-constraint attributes through the attribute interface: type
// codes, names, function-constraint options and IIS forcing, with their
// pending semantics (nothing changes before the model update), range and
// type errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/pending.h"
#include "runtime/env.h"

namespace {

// Exercises attribute reads and writes on general constraints through the C interface, where reads
// come from the applied model and writes wait for KSMupdatemodel. Most tests begin with add_four,
// which fixes indices 0 to 3 as MAX, ABS, EXP and NORM, so index 2 is the one that accepts
// function options. names, int_at and dbl_at read applied values back, while add_other_change
// plants an unrelated pending row and other_change_kept tells whether a refused call threw it
// away.
class AttrGenConstrTest : public ModelEditTest {
public:
    // MAX, ABS, EXP (a function constraint) and NORM over x0..x3, applied.
    void add_four() {
        // A failed ASSERT leaves this helper but not the calling test, so the first failure
        // reported is the one to look at; later ones may just follow from it.
        int v12[2] = {1, 2};
        ASSERT_EQ(KSMaddgenconstrMax(model, "max", 0, 2, v12, 0.0), 0);
        ASSERT_EQ(KSMaddgenconstrAbs(model, "abs", 3, 1), 0);
        // FuncPieces and FuncNonlinear are given here and the other three options are left out, so
        // that FunctionOptionsChangeAtTheUpdate can see both given values and defaults.
        ASSERT_EQ(KSMaddgenconstrExp(model, "exp", 2, 3, "FuncPieces=5 FuncNonlinear=0"), 0);
        int v3[1] = {3};
        ASSERT_EQ(KSMaddgenconstrNorm(model, "norm", 0, 1, v3, 2.0), 0);
        // The constraints have no usable index until this update; without it the element calls of
        // the tests would return 10006.
        ASSERT_EQ(KSMupdatemodel(model), 0) << message();
        ASSERT_EQ(model->data->num_gen_constrs, 4);
    }

    std::vector<std::string> names() {
        // This count covers applied constraints, so a pending addition or deletion does not change
        // the length of the result.
        const int n = model->data->num_gen_constrs;
        std::vector<char *> out(size_t(n), nullptr);
        EXPECT_EQ(KSMgetstrattrarray(model, "GenConstrName", 0, n, out.data()), 0) << message();
        std::vector<std::string> result;
        // Copying keeps the result independent of the pointers handed out by the library, and a
        // null entry becomes readable text instead of undefined behavior in the string
        // constructor.
        for (char *s : out) result.push_back(s != nullptr ? s : "(null)");
        return result;
    }

    int int_at(const char *attr, int i) {
        // No test expects -99, so a getter that reports success without writing its output still
        // fails the caller's comparison.
        int v = -99;
        EXPECT_EQ(KSMgetintattrelement(model, attr, i, &v), 0) << attr << ": " << message();
        return v;
    }

    double dbl_at(const char *attr, int i) {
        double v = -99;
        EXPECT_EQ(KSMgetdblattrelement(model, attr, i, &v), 0) << attr << ": " << message();
        return v;
    }

    // Adds one row on x0 and leaves it pending on purpose: callers must not update before they ask
    // other_change_kept.
    void add_other_change() {
        int ind[1] = {0};
        double val[1] = {1.0};
        ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '<', 1.0, "extra"), 0);
    }
    // Exactly one row must be waiting, so two calls of add_other_change without a drop or an
    // update between them also read as false.
    bool other_change_kept() {
        PendingUpdate *p = pending();
        return p != nullptr && (p->flags & PENDING_VALID) && p->rows != nullptr &&
               p->rows->num_rows == 1;
    }
};

TEST_F(AttrGenConstrTest, TypeCodesOfEveryAccessShape) {
    add_four();
    int types[4] = {-1, -1, -1, -1};
    ASSERT_EQ(KSMgetintattrarray(model, "GenConstrType", 0, 4, types), 0) << message();
    EXPECT_EQ(types[0], GENCONSTR_MAX);
    EXPECT_EQ(types[1], GENCONSTR_ABS);
    EXPECT_EQ(types[2], GENCONSTR_EXP);
    EXPECT_EQ(types[3], GENCONSTR_NORM);

    // The list runs against index order, so the results must follow the list: picked[0] belongs to
    // constraint 3 and picked[1] to constraint 1.
    int list[2] = {3, 1};
    int picked[2] = {-1, -1};
    ASSERT_EQ(KSMgetintattrlist(model, "GenConstrType", 2, list, picked), 0);
    EXPECT_EQ(picked[0], GENCONSTR_NORM);
    EXPECT_EQ(picked[1], GENCONSTR_ABS);
    EXPECT_EQ(int_at("GenConstrType", 2), GENCONSTR_EXP);

    // The arguments are a start and a length, so 1 and 2 cover constraints 1 and 2.
    int sub[2] = {-1, -1};
    ASSERT_EQ(KSMgetintattrarray(model, "GenConstrType", 1, 2, sub), 0);
    EXPECT_EQ(sub[0], GENCONSTR_ABS);
    EXPECT_EQ(sub[1], GENCONSTR_EXP);

    // Not settable.
    EXPECT_EQ(KSMsetintattrelement(model, "GenConstrType", 0, GENCONSTR_MIN), 10004);
}

TEST_F(AttrGenConstrTest, AdditionsAreInvisibleUntilTheUpdate) {
    int v12[2] = {1, 2};
    ASSERT_EQ(KSMaddgenconstrMax(model, "max", 0, 2, v12, 0.0), 0);
    int type = -1;
    // The model still has no applied constraints, so even index 0 is out of range for both the
    // getter and the setter.
    EXPECT_EQ(KSMgetintattrelement(model, "GenConstrType", 0, &type), 10006);
    EXPECT_EQ(KSMsetintattrelement(model, "FuncPieces", 0, 3), 10006);
    // The refused set above leaves the pending addition alone: the MAX constraint still arrives
    // here. Compare the 10003 and 10005 refusals in later tests, which drop pending changes.
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(int_at("GenConstrType", 0), GENCONSTR_MAX);
}

TEST_F(AttrGenConstrTest, NamesChangeAtTheUpdate) {
    add_four();
    EXPECT_EQ(names(), (std::vector<std::string>{"max", "abs", "exp", "norm"}));

    // Names pair with the list by position: "first" goes to constraint 0 and "third" to constraint
    // 2, while 1 and 3 keep theirs.
    const char *renamed[2] = {"first", "third"};
    int list[2] = {0, 2};
    ASSERT_EQ(KSMsetstrattrlist(model, "GenConstrName", 2, list, const_cast<char **>(renamed)), 0)
        << message();
    EXPECT_EQ(names(), (std::vector<std::string>{"max", "abs", "exp", "norm"}));
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(names(), (std::vector<std::string>{"first", "abs", "third", "norm"}));

    // A later name for the same constraint replaces an earlier pending one;
    // null and empty names give the default name.
    ASSERT_EQ(KSMsetstrattrelement(model, "GenConstrName", 1, "tmp"), 0);
    ASSERT_EQ(KSMsetstrattrelement(model, "GenConstrName", 1, "second"), 0);
    ASSERT_EQ(KSMsetstrattrelement(model, "GenConstrName", 3, ""), 0);
    ASSERT_EQ(KSMsetstrattrelement(model, "GenConstrName", 0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    // A default name is GC followed by the index, so null at 0 gives GC0 and the empty string at 3
    // gives GC3. Index 2 was not set this time and keeps "third".
    EXPECT_EQ(names(), (std::vector<std::string>{"GC0", "second", "third", "GC3"}));
}

TEST_F(AttrGenConstrTest, NamesAreIgnoredUnderIgnoreNames) {
    add_four();
    // Set after add_four, so the four names are already stored and "max" can serve as the value
    // that must survive.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "IgnoreNames", 1), 0);
    EXPECT_EQ(KSMsetstrattrelement(model, "GenConstrName", 0, "renamed"), 0);
    // The call reports success yet buffers nothing; either there is no pending block or it has no
    // general-constraint part.
    EXPECT_TRUE(pending() == nullptr || pending()->gen_constrs == nullptr);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(names()[0], "max");
}

TEST_F(AttrGenConstrTest, TooLongNameIsRefusedAndDropsPendingChanges) {
    add_four();
    add_other_change();
    // 300 characters exceed the maximum name length of 255.
    std::string long_name(300, 'n');
    EXPECT_EQ(KSMsetstrattrelement(model, "GenConstrName", 0, long_name.c_str()), 10003);
    EXPECT_NE(std::strstr(message(), "Name too long"), nullptr) << message();
    // The refusal discards the whole pending set, including the row that has nothing to do with
    // names.
    EXPECT_FALSE(other_change_kept());
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(names()[0], "max");
}

TEST_F(AttrGenConstrTest, FunctionOptionsChangeAtTheUpdate) {
    add_four();
    // The function constraint has the options it was given, and the
    // defaults for the others.
    EXPECT_EQ(int_at("FuncPieces", 2), 5);
    EXPECT_EQ(int_at("FuncNonlinear", 2), 0);
    EXPECT_DOUBLE_EQ(dbl_at("FuncPieceLength", 2), 0.01);
    EXPECT_DOUBLE_EQ(dbl_at("FuncPieceError", 2), 0.001);
    EXPECT_EQ(dbl_at("FuncPieceRatio", 2), -1.0);

    // Each new value differs from the current one, for example 1 against 5 pieces, so a stale read
    // cannot pass for an applied change.
    ASSERT_EQ(KSMsetintattrelement(model, "FuncPieces", 2, 1), 0) << message();
    ASSERT_EQ(KSMsetdblattrelement(model, "FuncPieceLength", 2, 0.5), 0) << message();
    ASSERT_EQ(KSMsetdblattrelement(model, "FuncPieceError", 2, 0.25), 0) << message();
    ASSERT_EQ(KSMsetdblattrelement(model, "FuncPieceRatio", 2, 0.75), 0) << message();
    ASSERT_EQ(KSMsetintattrelement(model, "FuncNonlinear", 2, 1), 0) << message();
    EXPECT_EQ(int_at("FuncPieces", 2), 5);
    EXPECT_DOUBLE_EQ(dbl_at("FuncPieceLength", 2), 0.01);
    EXPECT_EQ(int_at("FuncNonlinear", 2), 0);
    // The counter must wait for the update as well; moving it in the set call would put it out of
    // step with the stored options.
    EXPECT_EQ(model->data->num_func_nonlinear, 0);

    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(int_at("FuncPieces", 2), 1);
    EXPECT_EQ(dbl_at("FuncPieceLength", 2), 0.5);
    EXPECT_EQ(dbl_at("FuncPieceError", 2), 0.25);
    EXPECT_EQ(dbl_at("FuncPieceRatio", 2), 0.75);
    EXPECT_EQ(int_at("FuncNonlinear", 2), 1);
    // The counters kept beside the list follow the new option.
    EXPECT_EQ(model->data->num_func_nonlinear, 1);

    // A whole-array set that covers constraints without options is
    // refused as a whole.
    double ratios[4] = {0.0, 0.1, 0.2, -2.0};
    // Index 0 is a MAX constraint, so the call returns 10005 and the 0.2 meant for index 2 never
    // lands: it still reads 0.75.
    EXPECT_EQ(KSMsetdblattrarray(model, "FuncPieceRatio", 0, 4, ratios), 10005);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(dbl_at("FuncPieceRatio", 2), 0.75);
}

TEST_F(AttrGenConstrTest, OptionsBelongToFunctionConstraintsOnly) {
    add_four();
    for (const char *attr :
         {"FuncPieces", "FuncPieceLength", "FuncPieceError", "FuncPieceRatio", "FuncNonlinear"}) {
        SCOPED_TRACE(attr);
        // The accessor has to match the attribute type, because a mismatch returns 10004 before
        // the kind of constraint is looked at.
        const bool is_int = std::strcmp(attr, "FuncPieces") == 0 ||
                            std::strcmp(attr, "FuncNonlinear") == 0;
        int iv = 0;
        double dv = 0.0;
        // Index 0 is a MAX constraint.
        int rc = is_int ? KSMgetintattrelement(model, attr, 0, &iv)
                        : KSMgetdblattrelement(model, attr, 0, &dv);
        EXPECT_EQ(rc, 10005);
        EXPECT_STREQ(message(), "Not a general function constraint");
        // Planted anew in each round, since the refused set of the round before has dropped it.
        add_other_change();
        // 1 and 0.5 are acceptable values for these options, so the refusal can only come from the
        // kind of constraint.
        rc = is_int ? KSMsetintattrelement(model, attr, 0, 1)
                    : KSMsetdblattrelement(model, attr, 0, 0.5);
        EXPECT_EQ(rc, 10005);
        EXPECT_STREQ(message(), "Not a general function constraint");
        EXPECT_FALSE(other_change_kept());
    }
}

TEST_F(AttrGenConstrTest, InvalidOptionValuesAreRefused) {
    add_four();
    struct Case {
        const char *attr;
        bool is_int;
        // Held as double for both attribute types and cast to int for the integer ones.
        double value;
        const char *text;
    };
    // The values sit just outside what is accepted: -3 is below the lowest FuncPieces, and zero is
    // already refused as a length. A ratio of -0.5 is refused although the default -1 is negative
    // too.
    const Case cases[] = {
        {"FuncPieces", true, -3, "FuncPieces < -2"},
        {"FuncPieceLength", false, 0.0, "non-positive FuncPieceLen"},
        {"FuncPieceError", false, -1.0, "FuncPieceError"},
        {"FuncPieceRatio", false, 1.5, "FuncPieceRatio either"},
        {"FuncPieceRatio", false, -0.5, "FuncPieceRatio either"},
        {"FuncNonlinear", true, 2, "FuncNonlinear either"},
        {"FuncNonlinear", true, -2, "FuncNonlinear either"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " " + std::to_string(c.value));
        add_other_change();
        // A list whose second value is bad: nothing of the call is kept.
        int list[2] = {2, 2};
        // Both entries address constraint 2 and the first value is valid, so a partly kept call
        // would show after the loop: FuncPieces would read 0 instead of 5, or FuncPieceLength 0.5
        // instead of 0.01.
        int ivals[2] = {0, int(c.value)};
        double dvals[2] = {0.5, c.value};
        int rc = c.is_int ? KSMsetintattrlist(model, c.attr, 2, list, ivals)
                          : KSMsetdblattrlist(model, c.attr, 2, list, dvals);
        EXPECT_EQ(rc, 10003);
        EXPECT_NE(std::strstr(message(), c.text), nullptr) << message();
        EXPECT_FALSE(other_change_kept());
        // Applies whatever a refused call might have left behind, so the reads after the loop
        // would reveal it.
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    EXPECT_EQ(int_at("FuncPieces", 2), 5);
    EXPECT_EQ(int_at("FuncNonlinear", 2), 0);
    EXPECT_DOUBLE_EQ(dbl_at("FuncPieceLength", 2), 0.01);
}

TEST_F(AttrGenConstrTest, OptionValuesBeyondTheLimitsAreMovedWithAWarning) {
    add_four();
    // Empties the captured log so that the counts below cover just the three set calls.
    log.clear();
    ASSERT_EQ(KSMsetintattrelement(model, "FuncPieces", 2, 30000000), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "FuncPieceLength", 2, 1e-9), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "FuncPieceError", 2, 1e-9), 0);
    // The warnings are expected before the update, so the limits have to be applied in the set
    // call and not when the change is stored.
    EXPECT_EQ(count("Warning: FuncPieces too large, set to 20000000\n"), 1u) << log;
    EXPECT_EQ(count("Warning: FuncPieceLength too small, set to 1E-5\n"), 1u) << log;
    EXPECT_EQ(count("Warning: FuncPieceError too small, set to 1E-6\n"), 1u) << log;
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(int_at("FuncPieces", 2), 20000000);
    EXPECT_EQ(dbl_at("FuncPieceLength", 2), 1e-5);
    EXPECT_EQ(dbl_at("FuncPieceError", 2), 1e-6);
}

TEST_F(AttrGenConstrTest, IisForceDefaultsAndFollowsDeletions) {
    add_four();
    int force[4] = {};
    ASSERT_EQ(KSMgetintattrarray(model, "IISGenConstrForce", 0, 4, force), 0) << message();
    for (int v : force) EXPECT_EQ(v, -1);

    ASSERT_EQ(KSMsetintattrelement(model, "IISGenConstrForce", 2, 1), 0) << message();
    ASSERT_EQ(KSMsetintattrelement(model, "IISGenConstrForce", 3, 0), 0);
    EXPECT_EQ(int_at("IISGenConstrForce", 2), -1);
    // Deleting the first constraint in the same update puts every
    // constraint back at -1, the new values included.
    int del[1] = {0};
    // The remaining constraints move down by one: ABS, EXP and NORM become 0, 1 and 2. The pending
    // force values had been set under the old indices 2 and 3.
    ASSERT_EQ(KSMdelgenconstrs(model, 1, del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(model->data->num_gen_constrs, 3);
    int after[3] = {};
    ASSERT_EQ(KSMgetintattrarray(model, "IISGenConstrForce", 0, 3, after), 0);
    for (int v : after) EXPECT_EQ(v, -1);
    EXPECT_EQ(names()[0], "abs");

    // Values set without a deletion stay; a later deletion resets them.
    ASSERT_EQ(KSMsetintattrelement(model, "IISGenConstrForce", 1, 1), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(int_at("IISGenConstrForce", 1), 1);
    // Index 2 is now NORM, the last constraint, so its deletion shifts nothing; the force value at
    // index 1 is reset all the same.
    del[0] = 2;
    ASSERT_EQ(KSMdelgenconstrs(model, 1, del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(int_at("IISGenConstrForce", 1), -1);

    // A constraint added later starts at -1.
    ASSERT_EQ(KSMaddgenconstrAbs(model, "abs2", 0, 1), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // Two constraints were left after the deletions, so the new one has index 2.
    EXPECT_EQ(int_at("IISGenConstrForce", 2), -1);
}

TEST_F(AttrGenConstrTest, ChangesAreDroppedWithTheirConstraint) {
    add_four();
    ASSERT_EQ(KSMsetintattrelement(model, "FuncPieces", 2, 7), 0);
    ASSERT_EQ(KSMsetstrattrelement(model, "GenConstrName", 2, "gone"), 0);
    int del[1] = {2};
    // Queued after the two changes and before any update, so the update has to reconcile edits and
    // a deletion of the same constraint.
    ASSERT_EQ(KSMdelgenconstrs(model, 1, del), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(model->data->num_gen_constrs, 3);
    int types[3] = {};
    ASSERT_EQ(KSMgetintattrarray(model, "GenConstrType", 0, 3, types), 0);
    // NORM moves from index 3 to 2, the very index that the dropped changes named.
    EXPECT_EQ(types[2], GENCONSTR_NORM);
}

TEST_F(AttrGenConstrTest, RangeErrors) {
    add_four();
    int iv = 0;
    double dv = 0;
    char *sv = nullptr;
    // With four constraints the valid indices are 0 to 3, so 4 is the first one outside.
    EXPECT_EQ(KSMgetintattrelement(model, "GenConstrType", 4, &iv), 10006);
    EXPECT_EQ(KSMgetintattrelement(model, "FuncPieces", -1, &iv), 10006);
    EXPECT_EQ(KSMgetdblattrelement(model, "FuncPieceError", 4, &dv), 10006);
    EXPECT_EQ(KSMgetstrattrelement(model, "GenConstrName", 4, &sv), 10006);
    EXPECT_EQ(KSMsetintattrelement(model, "IISGenConstrForce", 4, 1), 10006);
    EXPECT_EQ(KSMsetdblattrelement(model, "FuncPieceRatio", 4, 0.5), 10006);
    EXPECT_EQ(KSMsetstrattrelement(model, "GenConstrName", 7, "x"), 10006);
    int out[3] = {};
    // Start 2 with length 3 reaches index 4, one past the end, although its first two indices are
    // valid.
    EXPECT_EQ(KSMgetintattrarray(model, "GenConstrType", 2, 3, out), 10006);
    // Index 1 is in range but is an ABS constraint without options. The expected 10006 means that
    // the bad index 4 takes precedence over the 10005 for a wrong kind.
    int list[2] = {1, 4};
    EXPECT_EQ(KSMgetintattrlist(model, "FuncNonlinear", 2, list, out), 10006);
    int vals[2] = {1, 1};
    EXPECT_EQ(KSMsetintattrlist(model, "FuncNonlinear", 2, list, vals), 10006);
    // Nothing was buffered by the refused calls.
    EXPECT_TRUE(pending() == nullptr || pending()->gen_constrs == nullptr);
}

TEST_F(AttrGenConstrTest, TypeAndShapeErrors) {
    add_four();
    double dv = 0;
    int iv = 0;
    // Constraint 0 has no function options either, which would give 10005; the 10004 shows that
    // the data type is checked first.
    EXPECT_EQ(KSMgetdblattrelement(model, "FuncPieces", 0, &dv), 10004);
    EXPECT_EQ(KSMgetintattrelement(model, "FuncPieceError", 0, &iv), 10004);
    EXPECT_EQ(KSMsetdblattrelement(model, "FuncNonlinear", 0, 1.0), 10004);
    EXPECT_EQ(KSMsetintattrelement(model, "GenConstrName", 0, 1), 10004);
    // Reading or setting a per-constraint attribute through the whole-model calls gives the same
    // code as a wrong data type.
    EXPECT_EQ(KSMgetintattr(model, "FuncPieces", &iv), 10004);
    EXPECT_EQ(KSMsetintattr(model, "IISGenConstrForce", 1), 10004);
}

TEST_F(AttrGenConstrTest, ModelWithoutGeneralConstraints) {
    // 7 marks the buffer, so the last check can tell that neither call wrote to it.
    int out[1] = {7};
    // An empty range is valid even when there are no constraints, whereas asking for element 0 is
    // not.
    EXPECT_EQ(KSMgetintattrarray(model, "GenConstrType", 0, 0, out), 0);
    EXPECT_EQ(KSMgetintattrelement(model, "GenConstrType", 0, out), 10006);
    EXPECT_EQ(out[0], 7);
}

}  // namespace
