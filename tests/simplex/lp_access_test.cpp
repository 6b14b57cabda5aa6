// The user-space solution of a workspace basis (values, slacks, duals and
// reduced costs with the sign rules of '>' rows and maximization), its
// check against the tolerances, and the user-space views of stored model
// data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "optimize/dense_lp_fixture.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/lp_access.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"

namespace {

class LpAccessTest : public DenseLpTest {
public:
    // Loads the workspace and installs a basis: basic lists the variables
    // (n + i for the slack of row i) in position order; every other
    // variable keeps the status the load gave it unless listed in upper.
    SimplexWork *install_basis(const std::vector<int> &basic, const std::vector<int> &upper = {}) {
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        EXPECT_EQ(simplex_work_load(model, 1, &counter), 0);
        SimplexWork *w = model->simplex;
        const int nm = w->lp.num_cols + w->lp.num_rows;
        for (int j = 0; j < w->lp.num_cols; j++) {
            if (w->basis.status[j] >= 0) w->basis.status[j] = NONBASIC_AT_LOWER;
        }
        for (int j = w->lp.num_cols; j < nm; j++) w->basis.status[j] = NONBASIC_AT_LOWER;
        for (int j : upper) w->basis.status[j] = NONBASIC_AT_UPPER;
        for (size_t p = 0; p < basic.size(); p++) {
            w->basis.status[basic[p]] = static_cast<int>(p);
            w->arrays_d.lu->head[p] = basic[p];
        }
        return w;
    }

    LpSolutionCheck publish() {
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        LpSolutionCheck check{};
        EXPECT_EQ(simplex_publish_solution(model, &counter, &check), 0);
        return check;
    }

    std::vector<double> read(const char *name, int len) { return dbl_array(name, len); }
};

void expect_near_all(const std::vector<double> &got, const std::vector<double> &want,
                     const char *what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); k++) EXPECT_NEAR(got[k], want[k], 1e-12) << what << k;
}

TEST_F(LpAccessTest, MaximizationOptimum) {
    // max 3x + 5y, x <= 4, 2y <= 12, 3x + 2y <= 18: x = 2, y = 6.
    load({-1, {3, 5}, {{1, 0}, {0, 2}, {3, 2}}, "<<<", {4, 12, 18}, {}, {}});
    install_basis({0, 1, 2});
    model->simplex->status = 2;
    model->status = 2;
    const LpSolutionCheck c = publish();
    EXPECT_NEAR(c.obj_val, 36.0, 1e-12);
    EXPECT_EQ(c.bound_vio, 0.0);
    EXPECT_LE(c.constr_vio, 1e-12);
    EXPECT_LE(c.dual_vio, 1e-12);
    expect_near_all(read("X", 2), {2, 6}, "X");
    expect_near_all(read("Slack", 3), {2, 0, 0}, "Slack");
    // Maximization: duals of binding '<' rows are positive.
    expect_near_all(read("Pi", 3), {0, 1.5, 1}, "Pi");
    expect_near_all(read("RC", 2), {0, 0}, "RC");
}

TEST_F(LpAccessTest, GreaterRowsOfAMinimization) {
    // min 2x + 3y, x + y >= 4, x + 2y >= 6, x >= 1 (slack basic).
    load({1, {2, 3}, {{1, 1}, {1, 2}, {1, 0}}, ">>>", {4, 6, 1}, {}, {}});
    install_basis({0, 1, 4});
    const LpSolutionCheck c = publish();
    EXPECT_NEAR(c.obj_val, 10.0, 1e-12);
    EXPECT_LE(c.dual_vio, 1e-12);
    EXPECT_LE(c.constr_vio, 1e-12);
    expect_near_all(read("X", 2), {2, 2}, "X");
    // The third row's slack is basic: rhs - activity = 1 - 2, dual 0.
    expect_near_all(read("Slack", 3), {0, 0, -1}, "Slack");
    expect_near_all(read("Pi", 3), {1, 1, 0}, "Pi");
}

TEST_F(LpAccessTest, ReducedCostsFollowTheSense) {
    // One row x + y <= 4 with the slack basic: the reduced costs are the
    // user's costs, whatever the sense.
    for (int sense : {1, -1}) {
        SCOPED_TRACE(sense);
        load({sense, {2, -3}, {{1, 1}}, "<", {4}, {0, 0}, {INF, 1}});
        install_basis({2}, {1});  // y at its upper bound 1
        const LpSolutionCheck c = publish();
        expect_near_all(read("X", 2), {0, 1}, "X");
        expect_near_all(read("RC", 2), {2, -3}, "RC");
        expect_near_all(read("Pi", 1), {0}, "Pi");
        EXPECT_NEAR(c.obj_val, -3.0, 1e-12);
        // Minimizing, x at 0 with rc 2 and y at 1 with rc -3 is optimal;
        // maximizing, both signs are wrong.
        if (sense == 1)
            EXPECT_EQ(c.dual_vio, 0.0);
        else
            EXPECT_NEAR(c.dual_vio, 3.0, 1e-12);
    }
}

TEST_F(LpAccessTest, ViolationsOfANonOptimalBasis) {
    // min x + y, x + y >= 2: the slack basis leaves the row violated by 2.
    load({1, {1, 1}, {{1, 1}}, ">", {2}, {}, {}});
    install_basis({2});
    const LpSolutionCheck c = publish();
    EXPECT_NEAR(c.constr_vio, 2.0, 1e-12);
    EXPECT_EQ(c.bound_vio, 0.0);
    expect_near_all(read("Slack", 1), {2}, "Slack");
}

TEST_F(LpAccessTest, FreeBasicColumnTakesItsValueWithoutShift) {
    // x free and basic in x = -3.
    load({1, {1}, {{1}}, "=", {-3}, {-INF}, {INF}});
    install_basis({0});
    const LpSolutionCheck c = publish();
    expect_near_all(read("X", 1), {-3}, "X");
    EXPECT_NEAR(c.obj_val, -3.0, 1e-12);
    expect_near_all(read("Pi", 1), {1}, "Pi");
}

// A strong-branching child that makes no end factorization (a restored
// factor, KEST_PAR_SIMPLEXENDFAC 0) publishes from its run's factor when
// that gives the solution as accurately as a new factorization; a factor
// whose solves are wrong is caught by the check and the basis factorized
// afresh, so the published values are those of any other solve.
TEST_F(LpAccessTest, AChildPublishesFromItsOwnFactorOnlyWhenItIsAccurate) {
    // max 3x + 5y, x <= 4, 2y <= 12, 3x + 2y <= 18: x = 2, y = 6.
    load({-1, {3, 5}, {{1, 0}, {0, 2}, {3, 2}}, "<<<", {4, 12, 18}, {}, {}});
    SimplexWork *w = install_basis({0, 1, 2});
    w->status = 2;
    model->status = 2;
    const LpSolutionCheck first = publish();
    const std::vector<double> x = read("X", 2), pi = read("Pi", 3), slack = read("Slack", 3);
    expect_near_all(x, {2, 6}, "X");
    struct Case {
        const char *what;
        bool corrupt;  // the factor's values doubled: its solves are wrong
    };
    for (const Case &c : {Case{"accurate factor", false}, Case{"wrong factor", true}}) {
        SCOPED_TRACE(c.what);
        BasisFactorT<double> *f = w->arrays_d.lu;
        ASSERT_EQ(f->updates, 0);
        if (c.corrupt) {
            for (int64_t k = 0; k < f->fact_cap; k++) f->fact_val[k] *= 2.0;
            for (int32_t p = 0; p <= f->dim; p++) f->pivot[p] *= 2.0;
        }
        w->factor.restored = 1;
        w->factor.endfac = 0;
        w->factor.refactor_request = 0;
        w->basis.leave_pos = -1;
        const int64_t before = w->stats.factorizations;
        const LpSolutionCheck again = publish();
        EXPECT_EQ(w->stats.factorizations - before, c.corrupt ? 1 : 0);
        EXPECT_EQ(again.primal_residual, 0.0);
        EXPECT_EQ(again.dual_residual, 0.0);
        EXPECT_NEAR(again.obj_val, first.obj_val, 1e-12);
        expect_near_all(read("X", 2), x, "X");
        expect_near_all(read("Pi", 3), pi, "Pi");
        expect_near_all(read("Slack", 3), slack, "Slack");
    }
}

TEST_F(LpAccessTest, ClearedSolutionIsNotAvailable) {
    load({1, {1}, {{1}}, "<", {3}, {}, {}});
    install_basis({1});
    publish();
    ASSERT_NE(model->simplex->x, nullptr);
    simplex_clear_solution(model->simplex);
    EXPECT_EQ(model->simplex->x, nullptr);
    EXPECT_EQ(model->simplex->rc, nullptr);
    double x = 0;
    EXPECT_NE(KSMgetdblattrarray(model, "X", 0, 1, &x), 0);
}

TEST_F(LpAccessTest, RelaxedTolerancesAreReported) {
    load({1, {1}, {{1}}, "<", {3}, {}, {}});
    EXPECT_EQ(simplex_tolerances_relaxed(model), 0);  // no workspace
    SimplexWork *w = install_basis({1});
    EXPECT_EQ(simplex_tolerances_relaxed(model), 0);
    w->run.opt_tol = 10 * model->env->pv.OptimalityTol;
    EXPECT_NE(simplex_tolerances_relaxed(model), 0);
    w->run.opt_tol = model->env->pv.OptimalityTol;
    w->run.feas_tol = 2 * model->env->pv.FeasibilityTol;
    EXPECT_NE(simplex_tolerances_relaxed(model), 0);
}

TEST_F(LpAccessTest, UserViewsOfStoredData) {
    // Maximization with a '>' row and a column bounded only above.
    load({-1, {4, -2}, {{1, 1}, {2, 0}}, "><", {3, 8}, {-INF, 1}, {5, 1e30}});
    double lb[2], ub[2], obj[2], rhs[2];
    model_user_lb(model, 0, -1, nullptr, lb);
    model_user_ub(model, 0, -1, nullptr, ub);
    model_user_obj(model, 0, -1, nullptr, obj);
    model_user_rhs(model, 0, -1, nullptr, rhs);
    EXPECT_EQ(lb[0], -1e100);
    EXPECT_EQ(lb[1], 1.0);
    EXPECT_EQ(ub[0], 5.0);
    EXPECT_EQ(ub[1], 1e100);
    EXPECT_EQ(obj[0], 4.0);  // stored minimized, read with the user's sign
    EXPECT_EQ(obj[1], -2.0);
    EXPECT_EQ(rhs[0], 3.0);  // stored negated for the '>' row
    EXPECT_EQ(rhs[1], 8.0);
    // A list reads the listed entries; start is ignored then.
    const int list[2] = {1, 0};
    model_user_obj(model, 7, 2, list, obj);
    EXPECT_EQ(obj[0], -2.0);
    EXPECT_EQ(obj[1], 4.0);
    // A range from start.
    model_user_rhs(model, 1, 1, nullptr, rhs);
    EXPECT_EQ(rhs[0], 8.0);
}

TEST_F(LpAccessTest, TagViews) {
    load({1, {1, 1}, {{1, 1}}, "<", {3}, {}, {}});
    const char *tags[2] = {"set", "set"};
    model_get_vtags(model, 0, -1, nullptr, tags);
    EXPECT_EQ(tags[0], nullptr);
    EXPECT_EQ(tags[1], nullptr);
    ASSERT_EQ(KSMsetstrattrelement(model, "VTag", 1, "second"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    model_get_vtags(model, 0, -1, nullptr, tags);
    EXPECT_EQ(tags[0], nullptr);
    ASSERT_NE(tags[1], nullptr);
    EXPECT_EQ(std::string(tags[1]), "second");
    const char *ctag[1] = {"set"};
    model_get_ctags(model, 0, 1, nullptr, ctag);
    EXPECT_EQ(ctag[0], nullptr);
}

}  // namespace
