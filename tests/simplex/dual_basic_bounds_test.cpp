// The dual pricing's position-ordered copy of the basic bounds against the
// bounds read through the basis header, checked at every pass of dual runs
// on Netlib models (through the user callback, which the driver calls
// after each pricing step: after basis changes, bound flips and rejected
// rows, between and right after factorizations).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "param_names.h"
#include "simplex/dual_pricing.h"
#include "simplex/simplex_work.h"

namespace {

struct Watch {
    int passes = 0;  // callback calls inside the dual
    int held = 0;    // of which with the copy in force
    int wrong = 0;   // of which with a position that disagrees
    int32_t first_wrong = -1;
};

// Where the copy is in force, every position must hold the bounds of the
// variable the basis header puts there, bit for bit.
int inspect(KSMmodel *model, void *, int where, void *usrdata) {
    auto *w = static_cast<Watch *>(usrdata);
    const SimplexWork *sw = model->simplex;
    if (where != CB_WHERE_SIMPLEX || sw == nullptr || sw->run.method_in_use != 1) return 0;
    w->passes++;
    const DualPricingT<double> *dp = sw->arrays_d.dual_pricing;
    if (dp == nullptr || dp->basic_bounds == nullptr ||
        dp->basic_bounds_epoch != sw->factor.factor_count)
        return 0;
    w->held++;
    const int32_t *head = sw->arrays_d.lu->head;
    for (int32_t i = 0; i < sw->lp.num_rows; i++) {
        const int32_t j = head[i];
        if (dp->basic_bounds[2 * i] != sw->lp.lb[j] || dp->basic_bounds[2 * i + 1] != sw->lp.ub[j]) {
            if (w->wrong++ == 0) w->first_wrong = i;
            break;
        }
    }
    return 0;
}

class DualBasicBoundsTest : public ::testing::TestWithParam<const char *> {};

TEST_P(DualBasicBoundsTest, CopyFollowsTheBasisThroughTheRun) {
    const std::string name = GetParam();
    if (const std::string missing = netlib_missing(name); !missing.empty()) GTEST_SKIP() << missing;
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
    Watch w;
    ASSERT_EQ(KSMsetcallbackfunc(model, inspect, &w), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    int status = 0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    EXPECT_EQ(w.wrong, 0) << "first at position " << w.first_wrong;
    // The copy must be in force for most of the run, or the test proves
    // nothing (and the pricing gains nothing).
    EXPECT_GT(w.held, w.passes / 2) << w.held << " of " << w.passes;
    KSMfreemodel(model);
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Models, DualBasicBoundsTest,
                         ::testing::Values("25fv47", "pilot4", "scsd8", "boeing1", "degen2",
                                           "bnl1"),
                         CaseName());

}  // namespace
