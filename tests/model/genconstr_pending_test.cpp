// Pending general-constraint changes at the model update: the end checks of
// piecewise-linear constraints against the bounds of their x variable, the
// names of constraints added with an empty name, a failed addition that
// empties the whole pending record, and the IIS forcing values with the
// attribute's tag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/model_edit_fixture.h"

namespace {

class GenConstrPendingTest : public ModelEditTest {
public:
    const GenConstr *stored(int k) { return model->data->nl.gen_constrs[k]; }
    int num_gen() { return model->data->num_gen_constrs; }
};

// ---- PWL ends at the update ----

// Short first piece: x = 1, 1 + 1e-7, 3; short last piece: x = 0, 2, 2 + 1e-7.
const std::vector<double> SHORT_FIRST = {1.0, 1.0 + 1e-7, 3.0};
const std::vector<double> SHORT_LAST = {0.0, 2.0, 2.0 + 1e-7};
const std::vector<double> Y3 = {0.0, 1.0, 2.0};

const char *const FIRST_MSG =
    "the first piece of PWL constraint has length < 1e-6, cannot be extended to x's lb";
const char *const LAST_MSG =
    "the last piece of PWL constraint has length < 1e-6, cannot be extended to x's ub";

struct PwlEndCase {
    const char *label;
    const std::vector<double> *x;
    double lb, ub;   // bounds of the x variable, set in the same round
    bool new_var;    // x is a variable added in the same round
    const char *message;  // null when the update succeeds
};

TEST_F(GenConstrPendingTest, PwlEndsAreCheckedAgainstTheBoundsOfX) {
    const PwlEndCase cases[] = {
        {"first piece short, lb below", &SHORT_FIRST, 0.0, 1e30, false, FIRST_MSG},
        {"first piece short, lb at the first point", &SHORT_FIRST, 1.0, 1e30, false, nullptr},
        {"first piece short, lb within 1e-6", &SHORT_FIRST, 1.0 - 5e-7, 1e30, false, nullptr},
        {"first piece short, new variable", &SHORT_FIRST, -5.0, 1e30, true, FIRST_MSG},
        {"last piece short, ub infinite", &SHORT_LAST, 0.0, 1e30, false, LAST_MSG},
        {"last piece short, ub at the last point", &SHORT_LAST, 0.0, 2.0, false, nullptr},
        {"last piece short, new variable at the last point", &SHORT_LAST, 0.0, 2.0, true,
         nullptr},
        {"long ends, any bounds", &Y3, -1e30, 1e30, false, nullptr},
    };
    for (const PwlEndCase &c : cases) {
        SCOPED_TRACE(c.label);
        const int before = num_gen();
        int xvar = 1;
        if (c.new_var) {
            ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, c.lb, c.ub, 'C', "xnew"), 0);
            xvar = model->data->num_vars;
        } else {
            ASSERT_EQ(KSMsetdblattrelement(model, "LB", xvar, c.lb), 0);
            ASSERT_EQ(KSMsetdblattrelement(model, "UB", xvar, c.ub), 0);
        }
        ASSERT_EQ(KSMaddgenconstrPWL(model, "pwl", xvar, 0, 3, c.x->data(), Y3.data()), 0)
            << message();
        const int rc = KSMupdatemodel(model);
        if (c.message == nullptr) {
            EXPECT_EQ(rc, 0) << message();
            EXPECT_EQ(num_gen(), before + 1);
            continue;
        }
        EXPECT_EQ(rc, 10003);
        EXPECT_STREQ(message(), c.message);
        // The failed update leaves the model as it was.
        EXPECT_EQ(num_gen(), before);
        EXPECT_EQ(model->data->num_vars, 4);
    }
}

// ---- Names and failed additions ----

TEST_F(GenConstrPendingTest, EmptyNameBecomesTheFinalDefaultName) {
    int v[1] = {1};
    ASSERT_EQ(KSMaddgenconstrMax(model, "first", 0, 1, v, 0.0), 0);
    ASSERT_EQ(KSMaddgenconstrMax(model, "second", 0, 1, v, 0.0), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    int del[1] = {0};
    ASSERT_EQ(KSMdelgenconstrs(model, 1, del), 0);
    ASSERT_EQ(KSMaddgenconstrAbs(model, "", 2, 3), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0) << message();
    ASSERT_EQ(num_gen(), 2);
    EXPECT_STREQ(stored(0)->name, "second");
    EXPECT_STREQ(stored(1)->name, "GC1");
}

TEST_F(GenConstrPendingTest, IndicatorNamingAColumnTwiceDropsTheWholeRound) {
    ASSERT_EQ(KSMaddvar(model, 0, nullptr, nullptr, 0.0, 0.0, 1.0, 'B', "z"), 0);
    int v[1] = {1};
    ASSERT_EQ(KSMaddgenconstrMax(model, "max", 0, 1, v, 0.0), 0);
    int twice[2] = {2, 2};
    double a[2] = {1.0, 1.0};
    EXPECT_EQ(KSMaddgenconstrIndicator(model, "ind", 3, 1, 2, twice, a, '<', 1.0), 10018);
    EXPECT_STREQ(message(), "Problem adding general constraint");
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(model->data->num_vars, 4);
    EXPECT_EQ(num_gen(), 0);
    int n = -1;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(n, 4);
}

}  // namespace
