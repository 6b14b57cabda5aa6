// Bound tightening by LP over a maximising search model: the cutoff row in
// the minimisation sense, and the LP copy that minimises what it is asked
// to and gets the model's sense back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/propagation/lp_bound_tightening.h"
#include "mip/relaxation/product_relaxation.h"
#include "mip/search/mip_search.h"
#include "mip_answer_check.h"
#include "model/model.h"
#include "test_env.h"

namespace {

class LpBoundTighteningReview : public QuietEnvTest {};

// The cutoff row of a maximising search model: the incumbent objective z
// is in the minimisation sense (the negated objective), so the row reads
// -c x <= z + c0; c x <= z - c0 would cut off every better point.  A
// concave square maximised is convex and keeps the row; a convex one
// maximised is not proven convex and gets none.
TEST_F(LpBoundTighteningReview, CutoffRowOfAMaximisingModel) {
    WorkCounter work;
    work_counter_init(&work, 0);
    struct Case {
        const char *what;
        double square;  // coefficient of x0^2, 0 for none
        bool row;
    };
    for (const Case k : {Case{"linear", 0.0, true}, Case{"concave square", -1.0, true},
                         Case{"convex square", 1.0, false}}) {
        SCOPED_TRACE(k.what);
        const double obj[] = {2.0, 1e-12, -3.0};
        const double lb[] = {-1, -1, -1}, ub[] = {1, 1, 1};
        KSMmodel *search_model = nullptr, *check = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &search_model, "max", 3, obj, lb, ub, nullptr, nullptr), 0);
        ASSERT_EQ(KSMsetintattr(search_model, "ModelSense", -1), 0);
        ASSERT_EQ(KSMsetdblattr(search_model, "ObjCon", 0.5), 0);
        if (k.square != 0.0) {
            int q = 0;
            ASSERT_EQ(KSMaddqpterms(search_model, 1, &q, &q, &k.square), 0);
        }
        ASSERT_EQ(KSMupdatemodel(search_model), 0);
        ASSERT_EQ(KSMnewmodel(env, &check, "check", 3, nullptr, lb, ub, nullptr, nullptr), 0);
        // Incumbent value 4 of the maximisation: z = -4.
        ObbtCutoffRow row;
        ASSERT_EQ(obbt_cutoff_row(search_model, check, -4.0, &row, &work), 0);
        if (k.row) {
            ASSERT_EQ(row.len, 2);
            EXPECT_EQ(row.ind[0], 0);
            EXPECT_EQ(row.val[0], -2.0);
            EXPECT_EQ(row.ind[1], 2);
            EXPECT_EQ(row.val[1], 3.0);
            EXPECT_DOUBLE_EQ(row.rhs, -3.5);
        } else {
            EXPECT_EQ(row.len, 0);
        }
        KSMfreemodel(check);
        KSMfreemodel(search_model);
    }
}

// The copy minimises the zero objective and its cutoff row, and gets the
// search model's sense and objective back: max 2 x0 - x0^2 - x1 + 1 over
// x0 + x1 <= 3, x in [0, 2]^2 is 2 (x = (1, 0)) again after the round
// trip.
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
        int q = 0;
        double qv = -1.0;
        ASSERT_EQ(KSMaddqpterms(*m, 1, &q, &q, &qv), 0);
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
    EXPECT_NEAR(v, 2.0, 1e-6);
    KSMfreemodel(copy);
    KSMfreemodel(search_model);
}

// The row changes that bound tightening queues for a restart are stated
// in the rows of the search's model.  A restart that takes the model the
// background presolve prepared (a presolved model with rows of its own)
// cannot take them, and no later restart may: their row numbers mean
// other rows there.  The queue goes with the model it was made for.
TEST(LpBoundTighteningRestart, APreparedRestartModelDropsTheQueuedRowChanges) {
    const std::string name = "p0201";
    const double opt = miplib_optimum(miplib_folder(), name);
    if (std::isnan(opt)) GTEST_SKIP() << "no optimum for " << name;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 8), 0);
    ASSERT_EQ(KSMsetintparam(env, "Seed", 5), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PARPRE", 3), 0);
    ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
    ASSERT_EQ(KSMsetdblparam(env, "NodeLimit", 2), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    const std::string file = (miplib_folder() / (name + ".mps.gz")).string();
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    Model *pre = model->presolve_link.presolved;
    MipSearch *root = pre != nullptr && pre->mip_search != nullptr ? pre->mip_search
                                                                   : model->mip_search;
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->restarts.restart_model, nullptr) << "the case needs a prepared model";
    // A rewritten row of the search's model waits for the restart: row 0
    // with a right-hand side no point of the model meets.
    Env *senv = root->header.env;
    ASSERT_EQ(product_relax_create_empty(senv, &root->parts.product_relaxation, 1), 0);
    ASSERT_EQ(product_relax_queue_rhs(senv, root->parts.product_relaxation, 0, -1e6), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 1e100), 0);
    ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_TRIGGERRESTART", 1), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    int status = 0;
    double obj = 0.0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
    EXPECT_EQ(root->restarts.restart_model, nullptr);
    EXPECT_EQ(root->parts.product_relaxation, nullptr);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
