// The defined-variable plan: candidates (one constraint per resultant,
// bounds implied by the function's range, the stricter rule of
// KEST_PAR_NLBARVARSUBST -2) and their levels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "nl_expr_fixture.h"
#include "nonlinear/nl_defined.h"
#include "nonlinear/nl_solve_data.h"
#include "runtime/alloc.h"
#include "test_env.h"

namespace {

class NlDefinedPlan : public QuietEnvTest {
protected:
    void TearDown() override {
        nl_solve_data_free(model != nullptr ? model->env : env, &sd);
        QuietEnvTest::TearDown();
    }
    // n free columns (or the given bounds) and objective obj.
    void make_model(int n, std::vector<double> lb = {}, std::vector<double> ub = {},
                    std::vector<double> obj = {}) {
        if (lb.empty()) lb.assign(size_t(n), -1e100);
        if (ub.empty()) ub.assign(size_t(n), 1e100);
        if (obj.empty()) obj.assign(size_t(n), 0.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "m", n, obj.data(), lb.data(), ub.data(), nullptr,
                              nullptr),
                  0);
    }
    void add_expr(int res, const std::string &text) {
        ASSERT_NO_FATAL_FAILURE(nlfix::queue_expr(model, res, text));
    }
    void add_sin(int res, int arg) {
        NLFuncArgs args{};
        ASSERT_EQ(model_add_nlfunc(model, nullptr, GENCONSTR_SIN, '=', res, arg, &args), 0);
    }
    // Runs the plan under the setting; the defined columns level by level.
    std::vector<std::vector<int>> plan(int setting) {
        EXPECT_EQ(KSMupdatemodel(model), 0);
        model->env->pv.KEST_PAR_NLBARVARSUBST = setting;
        nl_solve_data_free(model->env, &sd);
        sd = env_calloc_n<NLSolveData>(model->env, 1);
        EXPECT_EQ(nl_defined_plan(model, sd, nullptr), 0);
        std::vector<std::vector<int>> levels;
        for (int l = 0; l < sd->level_count; l++) {
            levels.emplace_back();
            for (int q = sd->level_start[l]; q < sd->level_start[l + 1]; q++)
                levels.back().push_back(sd->defined_cols[q]);
        }
        if (sd->level_count > 0) {
            EXPECT_EQ(sd->level_start[sd->level_count], sd->defined_count);
        }
        if (sd->defined_count == 0) {
            EXPECT_EQ(sd->defined_cols, nullptr);
        }
        return levels;
    }
    NLSolveData *sd = nullptr;
};

using Levels = std::vector<std::vector<int>>;

// y1 = exp(x0), y2 = sin(y1), y3 = y2^2 (columns 1, 2, 3).
TEST_F(NlDefinedPlan, ChainGivesOneLevelPerLink) {
    ASSERT_NO_FATAL_FAILURE(make_model(4));
    add_expr(1, "exp x0");
    add_sin(2, 1);
    add_expr(3, "sq x2");
    EXPECT_EQ(plan(-1), (Levels{{1}, {2}, {3}}));
    EXPECT_EQ(sd->defining_positions[0], 0);
    EXPECT_EQ(sd->defining_positions[2], 2);
    EXPECT_EQ(plan(2), (Levels{{1}, {2}}));
    EXPECT_EQ(plan(0), Levels{});
    EXPECT_EQ(sd->defined_count, 0);
}

// Independent resultants share the first level; a column defined twice and
// two resultants that use each other stay out.
TEST_F(NlDefinedPlan, DuplicatesAndCyclesAreLeftOut) {
    ASSERT_NO_FATAL_FAILURE(make_model(7));
    add_expr(1, "exp x0");
    add_expr(2, "sq x0");
    add_expr(3, "sq x0");
    add_expr(3, "exp x0");   // column 3 is the resultant of two
    add_expr(4, "sin x5");
    add_expr(5, "cos x4");   // 4 and 5 use each other
    add_expr(6, "*2 x1 x2");
    EXPECT_EQ(plan(-1), (Levels{{1, 2}, {6}}));
}

// A bounded resultant is a candidate only when the function's range over
// its arguments' bounds lies inside its bounds.
TEST_F(NlDefinedPlan, BoundsMustBeImpliedByTheRange) {
    const struct {
        double lo, hi;
        bool defined;
    } cases[] = {{0.0, 1.0, false}, {-5.0, 5.0, true}, {-6.0, 7.0, true}, {-1e100, 1e100, true},
                 {-4.0, 1e100, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lo);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(make_model(2, {-1.0, c.lo}, {1.0, c.hi}));
        add_expr(1, "*2 c5 x0");
        EXPECT_EQ(plan(-1).size(), c.defined ? 1u : 0u);
    }
}

// Under -2 only resultants that occur nowhere else and carry an objective
// coefficient are defined.
TEST_F(NlDefinedPlan, StrictSettingNeedsObjectiveAndNoOtherUse) {
    ASSERT_NO_FATAL_FAILURE(make_model(5, {}, {}, {0, 1, 1, 0, 1}));
    add_expr(1, "exp x0");
    add_expr(2, "exp x0");
    add_expr(3, "exp x0");
    add_expr(4, "sq x1");  // uses column 1
    const int ind[2] = {0, 2};
    const double val[2] = {1, 1};
    ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 3.0, "r"), 0);
    EXPECT_EQ(plan(-2), (Levels{{4}}));
    EXPECT_EQ(plan(-1), (Levels{{1, 2, 3}, {4}}));
}

}  // namespace
