// The type codes of general constraints (names both ways, the counts by
// type under the FuncNonlinear parameter), the name a constraint is shown
// under, and IIS forcing under the attribute's tag.
#include <gtest/gtest.h>

#include <string>

#include "kestrum_c.h"
#include "model/genconstr_queries.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"

namespace {

// Checks the lookups on plain integers first, then works through the C API on a fixture model. The
// model tests share one order: constraints are added, KSMupdatemodel commits them, and only then
// are they counted, named or given force values. Output arrays are often filled with odd values
// beforehand, so a query that skips an entry shows up. Refused calls are checked by their error
// code, and in places by the message or by what is left in the model.
TEST(GenConstrTypeNames, BothWays) {
    struct Case {
        const char *text;
        int code;
    };
    // The match is exact and case-sensitive: "max" and "MAXX" both miss MAX. An empty or null name
    // gives -1 instead of failing.
    const Case by_name[] = {{"MAX", 0},      {"max", -1},     {"INDICATOR", 7}, {"LOGISTIC", 18},
                            {"TANH", 19},    {"SIGNPOW", 20}, {"MAXX", -1},     {"", -1},
                            {nullptr, -1}};
    for (const Case &c : by_name) EXPECT_EQ(genconstr_type_by_name(c.text), c.code) << c.text;

    for (int t = 0; t < GENCONSTR_NUM_PUBLIC_TYPES; t++) {
        ASSERT_NE(genconstr_type_name(t), nullptr);
        EXPECT_EQ(genconstr_type_by_name(genconstr_type_name(t)), t);
        EXPECT_STREQ(genconstr_function_name(t), genconstr_type_name(t));
    }
    // Code 19 lies outside the public range, so only genconstr_function_name knows it, although
    // the lookup by name above does return 19 for "TANH".
    EXPECT_EQ(genconstr_type_name(19), nullptr);
    EXPECT_STREQ(genconstr_function_name(19), "TANH");
    EXPECT_STREQ(genconstr_function_name(20), "SIGNPOW");
    for (int t : {-1, 21, 99}) {
        EXPECT_EQ(genconstr_type_name(t), nullptr);
        EXPECT_EQ(genconstr_function_name(t), nullptr);
    }
    // The range runs one past each end, so -1 and 21 must answer false, as must 7 and 8, which sit
    // between the two accepted groups.
    for (int t = -1; t <= 21; t++)
        EXPECT_EQ(genconstr_type_is_nl_or_func(t), t == 6 || (t >= 9 && t <= 20)) << t;
}

class GenConstrTypesTest : public ModelEditTest {};

TEST_F(GenConstrTypesTest, CountsFollowTheFuncNonlinearParameter) {
    int v[1] = {1};
    ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 0, 1, v, 0.0), 0);
    ASSERT_EQ(KSMaddgenconstrExp(model, nullptr, 2, 3, nullptr), 0);  // FuncNonlinear -1
    ASSERT_EQ(KSMaddgenconstrSin(model, nullptr, 2, 3, "FuncNonlinear=1"), 0);
    ASSERT_EQ(KSMaddgenconstrCos(model, nullptr, 2, 3, "FuncNonlinear=0"), 0);
    const int op[1] = {1};
    const double data[1] = {1};
    const int parent[1] = {-1};
    ASSERT_EQ(KSMaddgenconstrNL(model, nullptr, 0, 1, op, data, parent), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();

    struct Case {
        int param;
        bool with_nl;
        int max, exp, sin, cos, nl;        // counts
        int nl_exp, nl_sin, nl_cos, nl_nl;  // nl_counts
    };
    // The Exp constraint has no setting of its own and follows the parameter: at 0 it is in
    // counts, at 1 it moves to nl_counts. Sin (own value 1) and Cos (own value 0) stay put
    // whatever the parameter says. In the last row no second array is passed, and Exp, Sin and NL
    // are then left out of counts altogether, not added under another type.
    const Case cases[] = {
        {0, true, 1, 1, 0, 1, 0, 0, 1, 0, 1},
        {1, true, 1, 0, 0, 1, 0, 1, 1, 0, 1},
        {1, false, 1, 0, 0, 1, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "FuncNonlinear " << c.param << " nl " << c.with_nl);
        // The parameter changes after the constraints were committed, so the split has to be
        // worked out when counting, not when adding.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "FuncNonlinear", c.param), 0);
        int32_t counts[GENCONSTR_NUM_PUBLIC_TYPES], nl[GENCONSTR_NUM_PUBLIC_TYPES];
        // With 77 in place beforehand, the zero expected for ABS, a type never added, proves that
        // the function clears entries itself.
        for (int32_t &k : counts) k = 77;
        for (int32_t &k : nl) k = 77;
        genconstr_count_by_type(model, counts, c.with_nl ? nl : nullptr);
        EXPECT_EQ(counts[GENCONSTR_MAX], c.max);
        EXPECT_EQ(counts[GENCONSTR_EXP], c.exp);
        EXPECT_EQ(counts[GENCONSTR_SIN], c.sin);
        EXPECT_EQ(counts[GENCONSTR_COS], c.cos);
        EXPECT_EQ(counts[GENCONSTR_NL], c.nl);
        EXPECT_EQ(counts[GENCONSTR_ABS], 0);
        // Without the second array nl still holds 77, so the checks below would fail.
        if (!c.with_nl) continue;
        EXPECT_EQ(nl[GENCONSTR_EXP], c.nl_exp);
        EXPECT_EQ(nl[GENCONSTR_SIN], c.nl_sin);
        EXPECT_EQ(nl[GENCONSTR_COS], c.nl_cos);
        EXPECT_EQ(nl[GENCONSTR_NL], c.nl_nl);
        EXPECT_EQ(nl[GENCONSTR_MAX], 0);
    }
}

TEST_F(GenConstrTypesTest, NameOrDefault) {
    int v[1] = {1};
    ASSERT_EQ(KSMaddgenconstrMax(model, "a b:c", 0, 1, v, 0.0), 0);
    // At 255 characters the name must come back uncut, so the buffer needs room for the terminator
    // as well.
    ASSERT_EQ(KSMaddgenconstrMax(model, std::string(255, 'n').c_str(), 0, 1, v, 0.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    char buf[GENCONSTR_NAME_BUFFER];
    ASSERT_EQ(genconstr_name_or_default(model, 0, buf), 0);
    // The space and the colon each become an underscore in the shown name.
    EXPECT_STREQ(buf, "a_b_c");
    ASSERT_EQ(genconstr_name_or_default(model, 1, buf), 0);
    EXPECT_EQ(std::string(buf), std::string(255, 'n'));
    // A null buffer with a valid index gives 10002, while an index outside 0 to 1 gives 10006; the
    // message names the index in both cases.
    EXPECT_EQ(genconstr_name_or_default(model, 0, nullptr), 10002);
    EXPECT_STREQ(message(), "Failed to retrieve name for general constraint 0");
    EXPECT_EQ(genconstr_name_or_default(model, 2, buf), 10006);
    EXPECT_STREQ(message(), "Failed to retrieve name for general constraint 2");
    EXPECT_EQ(genconstr_name_or_default(model, -1, buf), 10006);
}

TEST_F(GenConstrTypesTest, IisForceAnswersOnlyItsTag) {
    int v[1] = {1};
    ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 0, 1, v, 0.0), 0);
    ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 0, 1, v, 0.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    const int values[2] = {1, 0};
    ASSERT_EQ(genconstr_set_iis_force(model, GENCONSTR_IIS_FORCE_TAG, 0, 2, nullptr, values), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int out[2] = {-7, -7};
    ASSERT_EQ(genconstr_get_iis_force(model, GENCONSTR_IIS_FORCE_TAG, 0, 2, nullptr, out), 0);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 0);
    // A different tag reads as zeros without an error. out[0] held 1 from the previous read, so
    // its 0 was really written.
    ASSERT_EQ(genconstr_get_iis_force(model, 1024, 0, -1, nullptr, out), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);

    // Another tag is refused and empties the pending record.
    ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 0, 1, v, 0.0), 0);
    EXPECT_EQ(genconstr_set_iis_force(model, 4096, 0, 1, nullptr, values), 10003);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The third constraint was still pending when the set call was refused, so it is gone and the
    // two committed ones remain.
    EXPECT_EQ(model->data->num_gen_constrs, 2);
    // The refusal leaves the force value committed earlier untouched.
    ASSERT_EQ(genconstr_get_iis_force(model, GENCONSTR_IIS_FORCE_TAG, 0, 1, nullptr, out), 0);
    EXPECT_EQ(out[0], 1);
}

}  // namespace
