// Scenarios: NumScenarios, the ScenN* attributes, their pending record and
// the update step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../model/model_edit_fixture.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/scenario_data.h"

namespace {

// Drives the scenario attributes through the attribute calls and reads them back, where 1e101 is
// what a value reads as when the scenario does not change it. Which scenario a call means is set
// by the ScenarioNumber parameter of the model's environment; the helpers that take a scenario
// number set it first, and it stays selected for later calls. Setters queue pending edits that
// getters show after KSMupdatemodel, so the tests update between writing and reading.
class ScenarioDataTest : public ModelEditTest {
protected:
    // Takes any number unchecked; one out of range is reported by the attribute call that follows.
    void select(int s) { model->env->pv.ScenarioNumber = s; }

    int scenarios() {
        int n = -1;
        // A fatal assertion cannot be used in a function that returns a value, so a failed read is
        // recorded and -1 is returned, which matches no real count.
        EXPECT_EQ(KSMgetintattr(model, "NumScenarios", &n), 0);
        return n;
    }

    double get(const char *attr, int s, int k) {
        select(s);
        double v = 0;
        EXPECT_EQ(KSMgetdblattrelement(model, attr, k, &v), 0) << attr << ": " << message();
        return v;
    }

    // Hands back the return code instead of checking it, and leaves scenario s selected.
    int set(const char *attr, int s, int k, double v) {
        select(s);
        return KSMsetdblattrelement(model, attr, k, v);
    }

    std::string name(int s) {
        select(s);
        char *text = nullptr;
        EXPECT_EQ(KSMgetstrattr(model, "ScenNName", &text), 0) << message();
        // Copies the text, so the result does not depend on how long the library's pointer stays
        // valid.
        return text != nullptr ? text : "";
    }
};

TEST_F(ScenarioDataTest, NewScenariosKeepEveryBaseValue) {
    EXPECT_EQ(scenarios(), 0);
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 3), 0);
    EXPECT_EQ(scenarios(), 0);  // pending until the update
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(scenarios(), 3);
    for (int s = 0; s < 3; s++) {
        std::vector<double> lb(4);
        select(s);
        ASSERT_EQ(KSMgetdblattrarray(model, "ScenNLB", 0, 4, lb.data()), 0) << message();
        EXPECT_EQ(lb, std::vector<double>(4, 1e101));
        EXPECT_EQ(get("ScenNRHS", s, 4), 1e101);
        EXPECT_EQ(name(s), "");
    }
}

TEST_F(ScenarioDataTest, ValuesAreStoredTransformedAndCanBeTakenBack) {
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // Huge values are replaced when stored: bounds of size 1e20 and 1e25 read back as 1e30, while
    // right-hand sides and objective coefficients are cut to 1e100. Ordinary values such as 2.5
    // stay as given.
    struct Case {
        const char *attr;
        double given, stored;
    } cases[] = {
        {"ScenNUB", 1e25, 1e30},   {"ScenNLB", -1e20, -1e30}, {"ScenNLB", 2.5, 2.5},
        {"ScenNRHS", -1e120, -1e100}, {"ScenNObj", 1e300, 1e100}, {"ScenNObj", -3, -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " " + std::to_string(c.given));
        ASSERT_EQ(set(c.attr, 1, 2, c.given), 0) << message();
        ASSERT_EQ(KSMupdatemodel(model), 0) << message();
        EXPECT_EQ(get(c.attr, 1, 2), c.stored);
        EXPECT_EQ(get(c.attr, 0, 2), 1e101);  // other scenarios untouched
        // Writing 1e101 takes the change back. It has to be recognised before large values are
        // cut, or it would be stored as 1e30 or 1e100.
        ASSERT_EQ(set(c.attr, 1, 2, 1e101), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        EXPECT_EQ(get(c.attr, 1, 2), 1e101);
    }
}

TEST_F(ScenarioDataTest, NamesAreKeptPerScenario) {
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
    // Scenario 1 can be selected and edited although the count of 2 is still pending.
    select(1);
    ASSERT_EQ(KSMsetstrattr(model, "ScenNName", "high demand"), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(name(0), "");
    EXPECT_EQ(name(1), "high demand");
    std::string long_name(256, 'n');
    select(0);
    // The setter itself refuses the 256 characters, so no update is needed to see the error.
    EXPECT_EQ(KSMsetstrattr(model, "ScenNName", long_name.c_str()), KSM_ERROR_INVALID_ARGUMENT);
    EXPECT_NE(std::string(message()).find("Name too long"), std::string::npos) << message();
}

TEST_F(ScenarioDataTest, ShrinkingBeforeTheUpdateDropsTheLastScenario) {
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 3), 0);
    ASSERT_EQ(set("ScenNObj", 2, 0, 4.0), 0);
    select(2);
    ASSERT_EQ(KSMsetstrattr(model, "ScenNName", "last"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(get("ScenNObj", 2, 0), 4.0);

    // Shrinking drops the pending edits of the dropped scenario and, at the
    // update, its stored changes and name.
    ASSERT_EQ(set("ScenNObj", 2, 1, 5.0), 0);
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(scenarios(), 2);
    // Growing back to three shows whether anything of the old scenario 2 survived: its stored 4.0,
    // its pending 5.0 and its name must all be gone.
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 3), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(scenarios(), 3);
    EXPECT_EQ(get("ScenNObj", 2, 0), 1e101);
    EXPECT_EQ(get("ScenNObj", 2, 1), 1e101);
    EXPECT_EQ(name(2), "");

    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(scenarios(), 0);
    // With no scenarios left the change arrays are released and their pointer is null.
    EXPECT_EQ(model->data->scen.lb, nullptr);
}

TEST_F(ScenarioDataTest, BadCountsAreLoggedAndIgnored) {
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // The call succeeds and only logs a warning, so a caller cannot tell from the return code that
    // the count stays at 2.
    EXPECT_EQ(KSMsetintattr(model, "NumScenarios", -1), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(scenarios(), 2);
    EXPECT_NE(log.find("Warning: Setting attribute NumScenarios to a negative number, ignored"),
              std::string::npos)
        << log;
}

TEST_F(ScenarioDataTest, ScenarioNumberOutOfRangeNamesTheCase) {
    // With no scenarios even number 0 is out of range, and it gets a message of its own.
    struct Case {
        int count, number;
        const char *text;
    } cases[] = {
        {0, 0, "It isn't a multi-scenario model"},
        {3, 5, "Value of parameter ScenarioNumber is larger than the number of scenarios"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        ASSERT_EQ(KSMsetintattr(model, "NumScenarios", c.count), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        select(c.number);
        EXPECT_EQ(KSMsetdblattrelement(model, "ScenNUB", 0, 1.0), KSM_ERROR_VALUE_OUT_OF_RANGE);
        EXPECT_NE(std::string(message()).find(c.text), std::string::npos) << message();
        double v = 0;
        // Reading is refused with the same code as writing.
        EXPECT_EQ(KSMgetdblattrelement(model, "ScenNUB", 0, &v), KSM_ERROR_VALUE_OUT_OF_RANGE);
    }
}

TEST_F(ScenarioDataTest, ChangesFollowDeletedAndAddedElements) {
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 1), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(set("ScenNLB", 0, 3, -2.0), 0);
    ASSERT_EQ(set("ScenNRHS", 0, 4, 9.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // Deleting variable 1 moves variable 3 to index 2, and deleting row 0 moves row 4 to index 3;
    // the stored changes must move with them.
    int var = 1, row = 0;
    ASSERT_EQ(KSMdelvars(model, 1, &var), 0);
    ASSERT_EQ(KSMdelconstrs(model, 1, &row), 0);
    for (int k = 0; k < 30; k++) ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0, 0, 1, 'C', nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(get("ScenNLB", 0, 2), -2.0);
    EXPECT_EQ(get("ScenNRHS", 0, 3), 9.0);
    // There are now 4 - 1 + 30 = 33 variables, so 32 is the last index and lies among the added
    // ones.
    ASSERT_EQ(set("ScenNUB", 0, 32, 3.0), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(get("ScenNUB", 0, 32), 3.0);
}

TEST_F(ScenarioDataTest, ChangesMadeWithNewScenariosInOneRound) {
    // Count and values before the first update, and a list setter.
    ASSERT_EQ(KSMsetintattr(model, "NumScenarios", 2), 0);
    select(1);
    int ind[2] = {0, 3};
    double val[2] = {7, 8};
    // The scenarios do not exist in the model data yet, so the update has to create them before it
    // applies these values.
    ASSERT_EQ(KSMsetdblattrlist(model, "ScenNObj", 2, ind, val), 0) << message();
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    EXPECT_EQ(get("ScenNObj", 1, 0), 7.0);
    EXPECT_EQ(get("ScenNObj", 1, 3), 8.0);
    // Variable 1 lies between the two listed indices and must stay unchanged.
    EXPECT_EQ(get("ScenNObj", 1, 1), 1e101);
}

}  // namespace
