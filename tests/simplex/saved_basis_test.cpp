// The best basis that the primal simplex keeps while it counts fractional
// basic integer columns, as a model hands it out after a solve.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/simplex_codes.h"
#include "runtime/env.h"
#include "simplex/fractional_basis.h"
#include "simplex/simplex_solve.h"
#include "test_env.h"

namespace {

// max x0 + x1 with x0 + x1 <= 4.5 and x0 - x1 <= 1, both integer and
// nonnegative: the optimum has fractional basic columns, the slack start
// none.
class SavedBasis : public QuietEnvTest {
  protected:
    void load() {
        double obj[2] = {1, 1};
        char types[2] = {'I', 'I'};
        ASSERT_EQ(KSMnewmodel(env, &model, "saved", 2, obj, nullptr, nullptr, types, nullptr), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        int ind[2] = {0, 1};
        double a0[2] = {1, 1};
        double a1[2] = {1, -1};
        ASSERT_EQ(KSMaddconstr(model, 2, ind, a0, '<', 4.5, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(model, 2, ind, a1, '<', 1.0, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    // A primal (method 0) or dual (method 1) simplex solve with the given
    // tracking mode: optimal, except that mode 4 stops the primal at once
    // on its integral slack start.
    void solve(int method, int mode) {
        model->env->pv.KEST_PAR_INTBASIS = mode;
        ASSERT_EQ(simplex_solve(model, method, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr),
                  0);
        ASSERT_EQ(status(), method == 0 && mode == 4 ? SIMPLEX_STATUS_INTBASIS_STOP : KSM_OPTIMAL);
    }
};

TEST_F(SavedBasis, PrimalRunHandsOutItsBestBasis) {
    ASSERT_NO_FATAL_FAILURE(load());
    int32_t count = -7;
    std::vector<int32_t> vb(2, 9), cb(2, 9);
    // Nothing solved yet: no workspace, nothing kept, outputs untouched.
    EXPECT_EQ(simplex_saved_basis_get(model, &count, vb.data(), cb.data()), 1);
    EXPECT_EQ(count, -7);
    EXPECT_EQ(simplex_saved_basis_get(nullptr, &count, vb.data(), cb.data()), 1);

    for (int mode : {3, 4}) {
        SCOPED_TRACE(mode);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(load());
        ASSERT_NO_FATAL_FAILURE(solve(0, mode));
        count = -7;
        vb.assign(2, 9);
        cb.assign(2, 9);
        ASSERT_EQ(simplex_saved_basis_get(model, &count, vb.data(), cb.data()), 0);
        // The best basis is the integral slack start: both columns at
        // their lower bound, both rows basic.
        EXPECT_EQ(count, 0);
        EXPECT_EQ(vb, (std::vector<int32_t>{-1, -1}));
        EXPECT_EQ(cb, (std::vector<int32_t>{0, 0}));
        // The arrays may be left out.
        count = -7;
        EXPECT_EQ(simplex_saved_basis_get(model, &count, nullptr, nullptr), 0);
        EXPECT_EQ(count, 0);
    }
}

TEST_F(SavedBasis, NothingKeptBelowModeThree) {
    for (int mode : {-1, 0, 1, 2}) {
        SCOPED_TRACE(mode);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(load());
        ASSERT_NO_FATAL_FAILURE(solve(0, mode));
        double x[2] = {0, 0};
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x), 0);
        EXPECT_NEAR(x[0] + x[1], 4.5, 1e-9);
        int32_t count = -7;
        EXPECT_EQ(simplex_saved_basis_get(model, &count, nullptr, nullptr), 1);
        EXPECT_EQ(count, -7);
    }
}

// The basis comes from the primal simplex only: a dual solve keeps none.
TEST_F(SavedBasis, DualRunKeepsNone) {
    ASSERT_NO_FATAL_FAILURE(load());
    ASSERT_NO_FATAL_FAILURE(solve(1, 3));
    int32_t count = -7;
    EXPECT_EQ(simplex_saved_basis_get(model, &count, nullptr, nullptr), 1);
    EXPECT_EQ(count, -7);
}

}  // namespace
