// The attributes selected by ObjNumber, ObjPassNumber and ScenarioNumber:
// selector checks against applied and pending counts with their messages,
// the objective data, the per-pass results, objective values at the
// selected solution and the per-scenario results.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"
#include "model/multiobj_attrs.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"

namespace {

// The tests set a selector parameter, read or write an attribute that depends on it, and compare
// the value, the return code and the exact message. Setters are checked against the count the next
// update will leave and getters against the applied one, so several tests repeat an access before
// and after update(). Results are planted directly in the model's MipResult; one test runs the
// optimizer, to show that a continuous solve leaves no such record.
constexpr const char *OBJ_LARGER =
    "Value of parameter ObjNumber is larger than the number of objectives";
constexpr const char *NOT_MULTIOBJ = "It isn't a multi-objective model";
constexpr const char *SCEN_LARGER =
    "Value of parameter ScenarioNumber is larger than the number of scenarios";
constexpr const char *NOT_MULTISCEN = "It isn't a multi-scenario model";

// The base fixture supplies the model, message() and count(), which counts occurrences of a text
// in the log. The tests rely on its model having four variables, so index 4 is the first invalid
// one.
class MultiObjAttrsTest : public ModelEditTest {
public:
    void param(const char *name, int value) {
        // The parameter is set on the environment obtained from the model, since that is where the
        // attribute calls look for the selectors.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
    }

    void update() { ASSERT_EQ(KSMupdatemodel(model), 0) << message(); }

    // A model with n objectives applied.
    void make_multiobj(int n) {
        // The new count is pending until the update. Even n = 1 makes the model multi-objective,
        // unlike a model whose NumObj was never set.
        ASSERT_EQ(KSMsetintattr(model, "NumObj", n), 0);
        update();
    }

    double dbl(const char *name, int *rc = nullptr) {
        // The value is returned even when the call fails. A test can then tell an output left
        // alone, still -7, from one that was set to 1e101.
        double v = -7;
        int code = KSMgetdblattr(model, name, &v);
        if (rc != nullptr) *rc = code;
        return v;
    }

    int get_int(const char *name, int *value) { return KSMgetintattr(model, name, value); }

    // A MIP result holding one solution x as the incumbent.
    void give_incumbent(const std::vector<double> &x) {
        // A null source creates an empty record, which is then filled by hand.
        ASSERT_EQ(mip_result_set(model, nullptr), 0);
        MipResult *r = model->mip_result;
        // The solution comes from the model's environment allocator because the record owns it
        // from here on.
        r->x = static_cast<double *>(env_malloc(model->env, sizeof(double) * x.size()));
        ASSERT_NE(r->x, nullptr);
        for (size_t j = 0; j < x.size(); j++) r->x[j] = x[j];
        r->sol_count = 1;
    }
};

// ---- Objective data ----

TEST_F(MultiObjAttrsTest, SingleObjectiveModelIsNotMultiObjective) {
    int n = 0;
    // A plain model reports one objective, yet it is refused below as not multi-objective. The
    // count alone does not tell the two kinds apart.
    ASSERT_EQ(get_int("NumObj", &n), 0);
    EXPECT_EQ(n, 1);
    int rc = 0;
    // The -7 shows that a refused selector leaves the output untouched.
    EXPECT_EQ(dbl("ObjNWeight", &rc), -7);
    EXPECT_EQ(rc, KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_STREQ(message(), NOT_MULTIOBJ);
    double row[4];
    EXPECT_EQ(KSMgetdblattrarray(model, "ObjN", 0, 4, row), KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_STREQ(message(), NOT_MULTIOBJ);
    // Setters compare with the count after update and have one wording.
    EXPECT_EQ(KSMsetdblattr(model, "ObjNWeight", 2.0), KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_STREQ(message(), OBJ_LARGER);
}

TEST_F(MultiObjAttrsTest, SelectorRefusalKeepsOtherPendingChanges) {
    ASSERT_EQ(KSMsetdblattrelement(model, "UB", 1, 7.0), 0);
    param("ObjNumber", 3);
    // The refusal must drop only this change. The bound set above is still pending and has to
    // arrive with the update.
    EXPECT_EQ(KSMsetdblattr(model, "ObjNCon", 1.0), KSM_ERROR_VALUE_OUT_OF_RANGE);
    update();
    EXPECT_EQ(model->data->lin.ub[1], 7.0);
}

TEST_F(MultiObjAttrsTest, SettersSeePendingCountGettersTheApplied) {
    ASSERT_EQ(KSMsetintattr(model, "NumObj", 3), 0);
    param("ObjNumber", 2);
    // Objective 2 exists only in the pending count of 3, which is enough for a setter. The getter
    // below still sees a plain model and says so.
    ASSERT_EQ(KSMsetdblattr(model, "ObjNWeight", 2.5), 0) << message();
    int rc = 0;
    dbl("ObjNWeight", &rc);
    EXPECT_EQ(rc, KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_STREQ(message(), NOT_MULTIOBJ);
    int n = 0;
    ASSERT_EQ(get_int("NumObj", &n), 0);
    EXPECT_EQ(n, 1);
    update();
    EXPECT_EQ(dbl("ObjNWeight"), 2.5);
    ASSERT_EQ(get_int("NumObj", &n), 0);
    EXPECT_EQ(n, 3);

    // Raising the count: the new objective is settable at once and readable
    // after the update; until then the getter names the larger number.
    ASSERT_EQ(KSMsetintattr(model, "NumObj", 5), 0);
    // 4 is valid for the pending count of 5 but not for the applied count of 3. As the model is
    // already multi-objective, the getter complains about the number and not about the kind of
    // model.
    param("ObjNumber", 4);
    ASSERT_EQ(KSMsetintattr(model, "ObjNPriority", 9), 0) << message();
    int prio = 0;
    EXPECT_EQ(get_int("ObjNPriority", &prio), KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_STREQ(message(), OBJ_LARGER);
    update();
    ASSERT_EQ(get_int("ObjNPriority", &prio), 0);
    EXPECT_EQ(prio, 9);
}

TEST_F(MultiObjAttrsTest, ObjectiveDataRoundTrips) {
    make_multiobj(2);
    param("ObjNumber", 1);
    const int ind[2] = {3, 1};
    const double val[2] = {4.5, -2.0};
    // A list sets only the variables it names: x3 becomes 4.5 and x1 becomes -2, and the other two
    // read back as 0.
    ASSERT_EQ(KSMsetdblattrlist(model, "ObjN", 2, ind, val), 0) << message();
    ASSERT_EQ(KSMsetdblattr(model, "ObjNCon", 1.25), 0);
    ASSERT_EQ(KSMsetdblattr(model, "ObjNWeight", 3.0), 0);
    ASSERT_EQ(KSMsetintattr(model, "ObjNPriority", -2), 0);
    ASSERT_EQ(KSMsetdblattr(model, "ObjNRelTol", 0.1), 0);
    ASSERT_EQ(KSMsetdblattr(model, "ObjNAbsTol", 0.5), 0);
    ASSERT_EQ(KSMsetstrattr(model, "ObjNName", "second"), 0);
    update();

    // The row is prefilled with -1, so a 0 in the result was really written by the getter.
    std::vector<double> row(4, -1);
    ASSERT_EQ(KSMgetdblattrarray(model, "ObjN", 0, 4, row.data()), 0) << message();
    EXPECT_EQ(row, (std::vector<double>{0, -2, 0, 4.5}));
    double two[2] = {};
    // Values come back in the order of the request: x3 first, then x0.
    const int pick[2] = {3, 0};
    ASSERT_EQ(KSMgetdblattrlist(model, "ObjN", 2, pick, two), 0);
    EXPECT_EQ(two[0], 4.5);
    EXPECT_EQ(two[1], 0.0);
    EXPECT_EQ(dbl("ObjNCon"), 1.25);
    EXPECT_EQ(dbl("ObjNWeight"), 3.0);
    EXPECT_EQ(dbl("ObjNRelTol"), 0.1);
    EXPECT_EQ(dbl("ObjNAbsTol"), 0.5);
    int prio = 0;
    ASSERT_EQ(get_int("ObjNPriority", &prio), 0);
    EXPECT_EQ(prio, -2);
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattr(model, "ObjNName", &name), 0);
    EXPECT_STREQ(name, "second");

    // Objective 0 was never given settings: the defaults, no name.
    param("ObjNumber", 0);
    // Giving settings to objective 1 must not change those of objective 0.
    EXPECT_EQ(dbl("ObjNWeight"), 1.0);
    EXPECT_EQ(dbl("ObjNAbsTol"), 1e-6);
    ASSERT_EQ(KSMgetstrattr(model, "ObjNName", &name), 0);
    EXPECT_STREQ(name, "");

    // The element range is checked against the variables.
    EXPECT_EQ(KSMgetdblattrelement(model, "ObjN", 4, two), KSM_ERROR_INDEX_OUT_OF_RANGE);
}

// An infinite coefficient of objective ObjNumber is refused like one of
// Obj, by the attribute and by KSMsetobjectiven.
TEST_F(MultiObjAttrsTest, InfiniteObjectiveCoefficientsAreRefused) {
    make_multiobj(2);
    param("ObjNumber", 1);
    const int ind[2] = {3, 1};
    const double val[2] = {4.5, -INFINITY};
    EXPECT_EQ(KSMsetdblattrlist(model, "ObjN", 2, ind, val), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_NE(std::string(message()).find("variable 1 is not finite"), std::string::npos)
        << message();
    // This call takes the objective number as an argument, here 1, and must refuse the same list.
    EXPECT_EQ(KSMsetobjectiven(model, 1, 0, 1.0, 0.0, 0.0, nullptr, 0.0, 2, ind, val),
              KSM_ERROR_INVALID_ARGUMENT);
    update();
    std::vector<double> row(4, -1);
    ASSERT_EQ(KSMgetdblattrarray(model, "ObjN", 0, 4, row.data()), 0) << message();
    // The list is refused as a whole: even the finite 4.5 for x3 was not stored.
    EXPECT_EQ(row, (std::vector<double>{0, 0, 0, 0}));
}

TEST_F(MultiObjAttrsTest, ObjectiveNameIgnoredUnderIgnoreNames) {
    make_multiobj(1);
    param("IgnoreNames", 1);
    // The setter reports success but keeps nothing, so a caller that sets names needs no special
    // case for IgnoreNames.
    ASSERT_EQ(KSMsetstrattr(model, "ObjNName", "kept out"), 0);
    update();
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattr(model, "ObjNName", &name), 0);
    EXPECT_STREQ(name, "");
    // The selector is still checked first.
    param("ObjNumber", 1);
    // With a single objective, number 1 is out of range. That must be reported even though the
    // name would have been dropped anyway.
    EXPECT_EQ(KSMsetstrattr(model, "ObjNName", "x"), KSM_ERROR_VALUE_OUT_OF_RANGE);
}

TEST_F(MultiObjAttrsTest, BadObjectiveCountsAreLoggedAndIgnored) {
    make_multiobj(2);
    // Both calls return 0 and leave the count at 2. The log message is the only sign that the
    // value was ignored.
    EXPECT_EQ(KSMsetintattr(model, "NumObj", -1), 0);
    EXPECT_EQ(KSMsetintattr(model, "NumObj", 2000000001), 0);
    update();
    int n = 0;
    ASSERT_EQ(get_int("NumObj", &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(count("Setting attribute NumObj to a negative number, ignored\n"), 1u);
    EXPECT_EQ(count("Setting attribute NumObj to a too big number 2000000001, ignore\n"), 1u);
}

// ---- Pass results ----

struct PassAttr {
    // Name of the attribute that reads one of the result arrays.
    const char *name;
    double base;  // pass p holds base + p
};

// The order must match the arrays in PassResultsFollowTheSelectors, which pairs the two by
// position. The bases are 100 apart, so a value read from the wrong array or the wrong pass cannot
// match by chance.
const PassAttr PASS_ATTRS[] = {
    {"ObjPassNIterCount", 100},  {"ObjPassNMIPGap", 200},       {"ObjPassNNodeCount", 300},
    {"ObjPassNObjBound", 400},   {"ObjPassNObjVal", 500},       {"ObjPassNOpenNodeCount", 600},
    {"ObjPassNRuntime", 700},    {"ObjPassNWork", 800},
};

TEST_F(MultiObjAttrsTest, PassAttributesNeedAMultiObjectiveModel) {
    int v = 0;
    // The text is the one used for the objective data, but the code differs: results are "not
    // available", while a bad selector for the data is "out of range".
    EXPECT_EQ(get_int("NumObjPasses", &v), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(message(), NOT_MULTIOBJ);
    EXPECT_EQ(get_int("ObjNPass", &v), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(message(), NOT_MULTIOBJ);
    int rc = 0;
    dbl("ObjPassNObjVal", &rc);
    EXPECT_EQ(rc, KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(message(), NOT_MULTIOBJ);
    // Even with pass data present the model must be multi-objective.
    ASSERT_EQ(mip_result_set(model, nullptr), 0);
    // A block with one objective and one pass is planted, so only the missing NumObj setting can
    // be the cause of the refusal.
    ASSERT_EQ(multiobj_pass_results_make(model, 1, 1, nullptr), 0);
    dbl("ObjPassNObjVal", &rc);
    EXPECT_EQ(rc, KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(message(), NOT_MULTIOBJ);
}

TEST_F(MultiObjAttrsTest, PassesNotRunAreRefused) {
    make_multiobj(3);
    int v = -5;
    // Without results the two counters still succeed, with 0 passes and -1 for "in no pass". Only
    // the per-pass values are refused.
    ASSERT_EQ(get_int("NumObjPasses", &v), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(get_int("ObjNPass", &v), 0);
    EXPECT_EQ(v, -1);
    int rc = 0;
    dbl("ObjPassNObjVal", &rc);
    EXPECT_EQ(rc, KSM_ERROR_DATA_NOT_AVAILABLE);
    // ObjPassNumber has not been set, so the pass is looked up through ObjNumber and the message
    // speaks of the objective. After it is set to 0 the message speaks of the pass.
    EXPECT_STREQ(message(), "Requested objective function was not processed");
    param("ObjPassNumber", 0);
    dbl("ObjPassNObjVal", &rc);
    EXPECT_EQ(rc, KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(message(), "Requested optimization pass was not processed");
    param("ObjNumber", 3);
    // The selector is checked before the results are looked at: 3 is out of range for three
    // objectives, so the call fails instead of returning -1.
    EXPECT_EQ(get_int("ObjNPass", &v), KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_STREQ(message(), OBJ_LARGER);
}

TEST_F(MultiObjAttrsTest, PassResultsFollowTheSelectors) {
    make_multiobj(3);
    ASSERT_EQ(mip_result_set(model, nullptr), 0);
    MultiObjPassResults *r = nullptr;
    ASSERT_EQ(multiobj_pass_results_make(model, 3, 2, &r), 0);
    ASSERT_NE(r, nullptr);
    // Listed in the order of PASS_ATTRS, so that arrays[a] is what attribute a reads.
    double *arrays[8] = {r->iter_count, r->mip_gap, r->node_count, r->obj_bound,
                         r->obj_val,    r->open_node_count, r->runtime, r->work};
    for (int a = 0; a < 8; a++)
        for (int p = 0; p < 2; p++) arrays[a][p] = PASS_ATTRS[a].base + p;
    r->status[0] = 2;
    r->status[1] = 9;
    // Objectives and passes are numbered differently on purpose: objective 0 ran in pass 1 and
    // objective 1 in pass 0. A getter that confused the two numbers would read the wrong value.
    r->objn_pass[0] = 1;
    r->objn_pass[1] = 0;  // objective 2 was in no pass

    int v = 0;
    ASSERT_EQ(get_int("NumObjPasses", &v), 0);
    EXPECT_EQ(v, 2);
    // Objective 2 was not assigned above, so its -1 is what multiobj_pass_results_make put there.
    const int expected_pass[3] = {1, 0, -1};
    for (int i = 0; i < 3; i++) {
        param("ObjNumber", i);
        ASSERT_EQ(get_int("ObjNPass", &v), 0);
        EXPECT_EQ(v, expected_pass[i]) << i;
    }

    // ObjPassNumber -1: the pass of objective ObjNumber.
    param("ObjNumber", 0);
    for (const PassAttr &a : PASS_ATTRS) {
        int rc = -1;
        // Objective 0 ran in pass 1, so ObjPassNIterCount gives 100 + 1 = 101.
        EXPECT_EQ(dbl(a.name, &rc), a.base + 1) << a.name;
        EXPECT_EQ(rc, 0) << a.name;
    }
    ASSERT_EQ(get_int("ObjPassNStatus", &v), 0);
    EXPECT_EQ(v, 9);
    param("ObjNumber", 2);
    int rc = 0;
    dbl("ObjPassNObjVal", &rc);
    EXPECT_EQ(rc, KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(message(), "Requested objective function was not processed");

    // An explicit pass number wins over ObjNumber.
    param("ObjPassNumber", 0);
    // ObjNumber is still 2, which has no pass, yet pass 0 is read and gives 500 + 0.
    EXPECT_EQ(dbl("ObjPassNObjVal"), 500);
    ASSERT_EQ(get_int("ObjPassNStatus", &v), 0);
    EXPECT_EQ(v, 2);
    // Two passes were recorded, so 2 is the first number without one.
    param("ObjPassNumber", 2);
    dbl("ObjPassNRuntime", &rc);
    EXPECT_EQ(rc, KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(message(), "Requested optimization pass was not processed");

    // An update discards the results with the MIP result.
    ASSERT_EQ(KSMsetdblattrelement(model, "LB", 0, 0.5), 0);
    update();
    ASSERT_EQ(get_int("NumObjPasses", &v), 0);
    EXPECT_EQ(v, 0);
}

TEST_F(MultiObjAttrsTest, PassRecordWithFewerObjectivesNamesTheSelector) {
    make_multiobj(3);
    ASSERT_EQ(mip_result_set(model, nullptr), 0);
    MultiObjPassResults *r = nullptr;
    // The record covers two objectives while the model has three, so ObjNumber 2 is valid for the
    // model but beyond the record. The pass value is refused with the selector's message, whereas
    // ObjNPass just answers -1.
    ASSERT_EQ(multiobj_pass_results_make(model, 2, 1, &r), 0);
    r->objn_pass[0] = 0;
    param("ObjNumber", 2);
    int rc = 0;
    dbl("ObjPassNWork", &rc);
    EXPECT_EQ(rc, KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(message(), OBJ_LARGER);
    int v = 0;
    ASSERT_EQ(get_int("ObjNPass", &v), 0);
    EXPECT_EQ(v, -1);
}

// ---- Objective values at the selected solution ----

TEST_F(MultiObjAttrsTest, ObjectiveValuesNeedAMipResult) {
    const double obj[4] = {-1, -1, -1, -1};
    ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, 4, obj), 0);
    param("Threads", 1);
    ASSERT_EQ(KSMoptimize(model), 0) << message();
    int status = 0;
    ASSERT_EQ(get_int("Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    // The solve did produce an objective value, so the refusals below are not due to a missing
    // optimum.
    EXPECT_EQ(dbl("ObjVal"), -10.0);
    // A continuous solve leaves no MIP result: nothing to evaluate.
    for (const char *name : {"PoolObjVal", "PoolNObjVal"}) {
        int rc = 0;
        // Here a failed call does write its output: 1e101 replaces the -7 that dbl starts from.
        EXPECT_EQ(dbl(name, &rc), 1e101) << name;
        EXPECT_EQ(rc, KSM_ERROR_DATA_NOT_AVAILABLE) << name;
        EXPECT_STREQ(message(), "No solution available");
    }
    int rc = 0;
    EXPECT_EQ(dbl("ObjNVal", &rc), 1e101);
    EXPECT_EQ(rc, KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(message(), "No solution available");
}

TEST_F(MultiObjAttrsTest, ObjectiveValuesAtTheIncumbent) {
    const double obj[4] = {1, 2, 0, -1};
    ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, 4, obj), 0);
    ASSERT_EQ(KSMsetdblattr(model, "ObjCon", 0.5), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    make_multiobj(2);  // objective 0 takes over Obj and ObjCon
    param("ObjNumber", 1);
    const double second[4] = {0, 0, 3, 1};
    ASSERT_EQ(KSMsetdblattrarray(model, "ObjN", 0, 4, second), 0);
    ASSERT_EQ(KSMsetdblattr(model, "ObjNCon", -4.0), 0);
    update();
    // The solution is planted after the last update, because an update discards the MIP result.
    give_incumbent({1, 2, 3, 4});

    // In the user's sense: 1 + 4 - 4 + 0.5 for the model's objective.
    EXPECT_EQ(dbl("PoolObjVal"), 1.5);
    EXPECT_EQ(dbl("PoolNObjVal"), 1.5);
    // The second objective is 3 * 3 + 1 * 4 - 4 = 9. ModelSense is -1, but the value is not
    // negated.
    EXPECT_EQ(dbl("ObjNVal"), -4.0 + 9 + 4);
    param("ObjNumber", 0);
    EXPECT_EQ(dbl("ObjNVal"), 1.5);

    // For ObjNVal a selector that is too large gives "not available" with its own wording, not the
    // code and text used for ObjNWeight.
    param("ObjNumber", 2);
    int rc = 0;
    EXPECT_EQ(dbl("ObjNVal", &rc), 1e101);
    EXPECT_EQ(rc, KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(message(), "Out of range for parameter value of ObjNumber");

    // Only the incumbent exists: other solution numbers have no values.
    param("ObjNumber", 0);
    // The planted record holds one solution, number 0. The choice affects ObjNVal as well as
    // PoolNObjVal.
    param("SolutionNumber", 1);
    EXPECT_EQ(dbl("PoolNObjVal", &rc), 1e101);
    EXPECT_EQ(rc, KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_STREQ(message(), "No solution available");
    EXPECT_EQ(dbl("ObjNVal", &rc), 1e101);
    EXPECT_EQ(rc, KSM_ERROR_DATA_NOT_AVAILABLE);
}

// ---- Scenarios ----

TEST_F(MultiObjAttrsTest, ScenarioSelectorMessagesFollowTheCountAfterUpdate) {
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
    update();
    // Two scenarios are numbered 0 and 1, so 2 is the first number out of range.
    param("ScenarioNumber", 2);
    double v = 0;
    EXPECT_EQ(KSMgetdblattrelement(model, "ScenNLB", 0, &v), KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_STREQ(message(), SCEN_LARGER);

    // Set before the update: the setter accepts a scenario the update adds,
    // the getter refuses it with the wording of a multi-scenario model.
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 3), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "ScenNLB", 1, -4.0), 0) << message();
    ASSERT_EQ(KSMsetstrattr(model, "ScenNName", "third"), 0);
    EXPECT_EQ(KSMgetdblattrelement(model, "ScenNLB", 1, &v), KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_STREQ(message(), SCEN_LARGER);
    update();
    ASSERT_EQ(KSMgetdblattrelement(model, "ScenNLB", 1, &v), 0);
    EXPECT_EQ(v, -4.0);
    char *name = nullptr;
    ASSERT_EQ(KSMgetstrattr(model, "ScenNName", &name), 0);
    EXPECT_STREQ(name, "third");

    // Scenarios about to be removed: both sides see a model without them.
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 0), 0);
    // Scenario 1 still exists in the applied model, but the setter goes by the pending count of 0
    // and refuses it as not multi-scenario.
    param("ScenarioNumber", 1);
    EXPECT_EQ(KSMsetdblattrelement(model, "ScenNUB", 0, 1.0), KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_STREQ(message(), NOT_MULTISCEN);
    // The applied count is 3, so number 3 is out of range for the getter. The wording follows the
    // pending count of 0, hence not SCEN_LARGER.
    param("ScenarioNumber", 3);
    EXPECT_EQ(KSMgetdblattrelement(model, "ScenNUB", 0, &v), KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_STREQ(message(), NOT_MULTISCEN);
}

TEST_F(MultiObjAttrsTest, ScenarioResults) {
    double v = 0;
    EXPECT_EQ(KSMgetdblattr(model, "ScenNObjVal", &v), KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_STREQ(message(), NOT_MULTISCEN);
    // Maximizing makes the sign change between stored and reported values visible further down.
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
    update();

    // Before any optimization there is no solution and no objective value;
    // the bound is the infinite one.
    double x[4];
    EXPECT_EQ(KSMgetdblattrarray(model, "ScenNX", 0, 4, x), KSM_ERROR_DATA_NOT_AVAILABLE);
    EXPECT_EQ(KSMgetdblattr(model, "ScenNObjVal", &v), KSM_ERROR_DATA_NOT_AVAILABLE);
    ASSERT_EQ(KSMgetdblattr(model, "ScenNObjBound", &v), 0);
    EXPECT_EQ(v, -1e100);

    ASSERT_EQ(mip_result_set(model, nullptr), 0);
    ScenarioResults *r = nullptr;
    // The block is made for two scenarios and four variables, the size of the loop below and of
    // the array reads.
    ASSERT_EQ(scenario_results_make(model, 2, 4, &r), 0);
    for (int j = 0; j < 4; j++) r->x[0][j] = 10 + j;
    r->obj_val[0] = 5.0;  // minimization form
    r->x[1] = nullptr;    // scenario 1 found no solution

    // Start 1 and length 3 skip x0, so x[0] receives the value of variable 1, which is 11.
    ASSERT_EQ(KSMgetdblattrarray(model, "ScenNX", 1, 3, x), 0);
    EXPECT_EQ(x[0], 11);
    EXPECT_EQ(x[2], 13);
    ASSERT_EQ(KSMgetdblattr(model, "ScenNObjVal", &v), 0);
    // The stored 5.0 is in minimization form and the model maximizes, so the user sees -5.
    EXPECT_EQ(v, -5.0);
    ASSERT_EQ(KSMgetdblattr(model, "ScenNObjBound", &v), 0);
    EXPECT_EQ(v, -5.0);

    // The null x[1] marks a scenario without a solution. Its vector is refused, while its
    // objective value is still readable, as the infinite one.
    param("ScenarioNumber", 1);
    EXPECT_EQ(KSMgetdblattrarray(model, "ScenNX", 0, 4, x), KSM_ERROR_DATA_NOT_AVAILABLE);
    ASSERT_EQ(KSMgetdblattr(model, "ScenNObjVal", &v), 0);
    EXPECT_EQ(v, -1e100);

    param("ScenarioNumber", 2);
    EXPECT_EQ(KSMgetdblattr(model, "ScenNObjBound", &v), KSM_ERROR_VALUE_OUT_OF_RANGE);
    EXPECT_STREQ(message(), SCEN_LARGER);
}

// The two result blocks live in their own fields of the MipResult: making
// them leaves the solution store alone, a reset frees them, a copied
// record starts without them (the sanitizer build reports a block left
// behind).
TEST_F(MultiObjAttrsTest, ResultBlocksAreOwnedByTheirOwnFields) {
    ASSERT_EQ(mip_result_set(model, nullptr), 0);
    MipResult *r = model->mip_result;
    // The store arrays come from the model's environment allocator because mip_result_reset has to
    // free them together with the point below.
    r->store_points = static_cast<double **>(env_calloc(model->env, 2, sizeof(double *)));
    r->store_objs = static_cast<double *>(env_calloc(model->env, 2, sizeof(double)));
    r->store_fingerprints = static_cast<double *>(env_calloc(model->env, 2, sizeof(double)));
    ASSERT_NE(r->store_points, nullptr);
    ASSERT_NE(r->store_objs, nullptr);
    ASSERT_NE(r->store_fingerprints, nullptr);
    r->store_capacity = 2;
    r->store_points[0] = static_cast<double *>(env_calloc(model->env, 3, sizeof(double)));
    ASSERT_NE(r->store_points[0], nullptr);
    // One of the two slots is in use and the other stays null from env_calloc.
    r->store_count = 1;
    // Remembered so the checks below can tell that making the blocks neither moved nor replaced
    // the stored point.
    double *const held = r->store_points[0];

    MultiObjPassResults *passes = nullptr;
    ScenarioResults *scen = nullptr;
    ASSERT_EQ(multiobj_pass_results_make(model, 2, 1, &passes), 0);
    ASSERT_EQ(scenario_results_make(model, 2, 3, &scen), 0);
    EXPECT_EQ(r->multiobj_passes, passes);
    EXPECT_EQ(r->scenarios, scen);
    EXPECT_EQ(multiobj_pass_results(model), passes);
    EXPECT_EQ(scenario_results(model), scen);
    EXPECT_EQ(r->store_count, 1);
    EXPECT_EQ(r->store_points[0], held);
    // Remaking a block replaces it without touching the other.
    ASSERT_EQ(multiobj_pass_results_make(model, 3, 2, &passes), 0);
    EXPECT_EQ(scenario_results(model), scen);
    // The first block was made for 2 objectives, so a 3 here means that the new block is the one
    // in place.
    EXPECT_EQ(multiobj_pass_results(model)->num_obj, 3);

    // A reset empties the record but keeps it, so r may still be used in the checks that follow.
    mip_result_reset(model);
    EXPECT_EQ(r->multiobj_passes, nullptr);
    EXPECT_EQ(r->scenarios, nullptr);
    EXPECT_EQ(r->store_points, nullptr);
    EXPECT_EQ(r->store_objs, nullptr);
    EXPECT_EQ(r->store_fingerprints, nullptr);
    EXPECT_EQ(r->store_count, 0);
    EXPECT_EQ(r->store_capacity, 0);

    // A copied record never takes over the source's blocks.
    MultiObjPassResults foreign_passes{};
    ScenarioResults foreign_scen{};
    // source and both blocks live on the stack. If the copy took over their pointers, freeing the
    // record at the end would release memory that never came from the allocator.
    MipResult source{};
    source.multiobj_passes = &foreign_passes;
    source.scenarios = &foreign_scen;
    ASSERT_EQ(mip_result_set(model, &source), 0);
    EXPECT_EQ(multiobj_pass_results(model), nullptr);
    EXPECT_EQ(scenario_results(model), nullptr);

    // Blocks still held when the record is freed go with it.
    ASSERT_EQ(multiobj_pass_results_make(model, 1, 1, nullptr), 0);
    ASSERT_EQ(scenario_results_make(model, 1, 2, nullptr), 0);
    // Unlike a reset, this removes the record itself, so r must not be used after it.
    mip_result_free(model);
    EXPECT_EQ(model->mip_result, nullptr);
}

TEST_F(MultiObjAttrsTest, ResultBlocksRefuseNegativeCounts) {
    EXPECT_EQ(multiobj_pass_results_make(model, -1, 0, nullptr), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(scenario_results_make(model, 1, -1, nullptr), KSM_ERROR_INVALID_ARGUMENT);
    // The counts are refused before any record is created, so a failed call leaves the model as it
    // was.
    EXPECT_EQ(model->mip_result, nullptr);
}

}  // namespace
