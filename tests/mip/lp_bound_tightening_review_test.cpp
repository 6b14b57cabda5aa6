// Bound tightening by LP over a maximising search model: the cutoff row in
// the minimisation sense, and the LP copy that minimises what it is asked
// to and gets the model's sense back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kestrum_c.h"
#include "mip/propagation/lp_bound_tightening.h"
#include "model/model.h"
#include "test_env.h"

namespace {

class LpBoundTighteningReview : public QuietEnvTest {};

// The cutoff row of a maximising search model: the incumbent objective z
// is in the minimisation sense (the negated objective), so the row reads
// -c x <= z + c0; c x <= z - c0 would cut off every better point.
TEST_F(LpBoundTighteningReview, CutoffRowOfAMaximisingModel) {
    WorkCounter work;
    work_counter_init(&work, 0);
    const double obj[] = {2.0, 1e-12, -3.0};
    const double lb[] = {-1, -1, -1}, ub[] = {1, 1, 1};
    KSMmodel *search_model = nullptr, *check = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &search_model, "max", 3, obj, lb, ub, nullptr, nullptr), 0);
    ASSERT_EQ(KSMsetintattr(search_model, "ModelSense", -1), 0);
    ASSERT_EQ(KSMsetdblattr(search_model, "ObjCon", 0.5), 0);
    ASSERT_EQ(KSMupdatemodel(search_model), 0);
    ASSERT_EQ(KSMnewmodel(env, &check, "check", 3, nullptr, lb, ub, nullptr, nullptr), 0);
    // Incumbent value 4 of the maximisation: z = -4.
    ObbtCutoffRow row;
    ASSERT_EQ(obbt_cutoff_row(search_model, check, -4.0, &row, &work), 0);
    ASSERT_EQ(row.len, 2);
    EXPECT_EQ(row.ind[0], 0);
    EXPECT_EQ(row.val[0], -2.0);
    EXPECT_EQ(row.ind[1], 2);
    EXPECT_EQ(row.val[1], 3.0);
    EXPECT_DOUBLE_EQ(row.rhs, -3.5);
    KSMfreemodel(check);
    KSMfreemodel(search_model);
}

// The copy minimises the zero objective and its cutoff row, and gets the
// search model's sense and objective back: max 2 x0 - x1 + 1 over
// x0 + x1 <= 3, x in [0, 2]^2 is 5 again after the round trip.
TEST_F(LpBoundTighteningReview, ObjectiveRoundTripKeepsTheSense) {
    WorkCounter work;
    work_counter_init(&work, 0);
    const double obj[] = {2.0, -1.0}, lb[] = {0, 0}, ub[] = {2, 2};
    KSMmodel *search_model = nullptr, *copy = nullptr;
    for (KSMmodel **m : {&search_model, &copy}) {
        ASSERT_EQ(KSMnewmodel(env, m, "max", 2, obj, lb, ub, nullptr, nullptr), 0);
        ASSERT_EQ(KSMsetintattr(*m, "ModelSense", -1), 0);
        ASSERT_EQ(KSMsetdblattr(*m, "ObjCon", 1.0), 0);
        const int ind[] = {0, 1};
        const double val[] = {1.0, 1.0};
        ASSERT_EQ(KSMaddconstr(*m, 2, ind, val, '<', 3.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(*m), 0);
    }
    const double zeros[] = {0.0, 0.0};
    const int32_t cut_ind[] = {0};
    const double cut_val[] = {1.0};
    ASSERT_EQ(obbt_set_cutoff_objective(copy, zeros, 1, cut_ind, cut_val, 2.0), 0);
    // Minimise x0 - x1 over the copy: -2 at x = (0, 2).
    ASSERT_EQ(KSMsetdblattrelement(copy, "Obj", 0, 1.0), 0);
    ASSERT_EQ(KSMsetdblattrelement(copy, "Obj", 1, -1.0), 0);
    ASSERT_EQ(KSMoptimize(copy), 0);
    double v = 0.0;
    ASSERT_EQ(KSMgetdblattr(copy, "ObjVal", &v), 0);
    EXPECT_NEAR(v, -2.0, 1e-9);
    int last = 1;
    ASSERT_EQ(KSMdelconstrs(copy, 1, &last), 0);
    ASSERT_EQ(obbt_restore_objective(copy, search_model, &work), 0);
    ASSERT_EQ(KSMoptimize(copy), 0);
    int sense = 0;
    ASSERT_EQ(KSMgetintattr(copy, "ModelSense", &sense), 0);
    EXPECT_EQ(sense, -1);
    ASSERT_EQ(KSMgetdblattr(copy, "ObjVal", &v), 0);
    EXPECT_NEAR(v, 5.0, 1e-9);
    KSMfreemodel(copy);
    KSMfreemodel(search_model);
}

}  // namespace
