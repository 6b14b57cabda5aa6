// The solution a PDHG run leaves on the model: an optimal point of a small
// LP given in the run's stored (and scaled) form comes out as the simplex
// reports it in the user's form; an allocation failure keeps the previous
// solution; and the complementarity pair count.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "barrier/barrier_test_models_setup.h"
#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "model/solution.h"
#include "pdhg/pdhg_state.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

using factor_test::HookedEnv;
using setup_test::ModelSpec;
using setup_test::Row;

// max or min 3x + 2y + z s.t. x + y + z <= 4, x + 3y >= 2, x - z = 1,
// 0 <= x <= 3, 0 <= y, 0 <= z <= 2.
ModelSpec small_lp(int sense) {
    ModelSpec s;
    s.n = 3;
    s.obj = {3.0, 2.0, 1.0};
    s.ub = {3.0, 1e100, 2.0};
    s.sense = sense;
    // Minimizing has one optimum, x = 1, y = 1/3, z = 0 with value 11/3. Maximizing has ties: x =
    // z + 1, y = 3 - 2z gives 9 for z from 0 to 1.5, so a test has to compare against the same
    // point it feeds in, not against fixed numbers.
    s.rows = {Row{{{0, 1.0}, {1, 1.0}, {2, 1.0}}, '<', 4.0}, Row{{{0, 1.0}, {1, 3.0}}, '>', 2.0},
              Row{{{0, 1.0}, {2, -1.0}}, '=', 1.0}};
    return s;
}

std::vector<double> attr_array(KSMmodel *model, const char *name, int count) {
    // An entry the getter leaves unwritten stays NaN, and NaN fails the EXPECT_NEAR comparisons
    // made on these arrays.
    std::vector<double> v(size_t(count), std::nan(""));
    EXPECT_EQ(KSMgetdblattrarray(model, name, 0, count, v.data()), 0) << name;
    return v;
}

struct UserSolution {
    std::vector<double> x, pi, slack, rc;
    double obj = 0.0;
};

// The simplex's optimal solution of spec.
UserSolution simplex_solution(KSMenv *env, const ModelSpec &spec) {
    UserSolution u;
    KSMmodel *model = setup_test::build_model(env, spec);
    EXPECT_NE(model, nullptr);
    // The vectors are then empty, and the caller's check for three x values stops the test.
    if (model == nullptr) return u;
    EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 0), 0);
    EXPECT_EQ(KSMoptimize(model), 0);
    int status = 0;
    EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    const int n = spec.n, m = int(spec.rows.size());
    // The values are copied out before the model is freed, so the result outlives it.
    u.x = attr_array(model, "X", n);
    u.rc = attr_array(model, "RC", n);
    u.pi = attr_array(model, "Pi", m);
    u.slack = attr_array(model, "Slack", m);
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &u.obj), 0);
    KSMfreemodel(model);
    return u;
}

// The run's vectors of one point, in the model's stored form: objective
// times ModelSense, '>' rows negated, scaled by the model's factors when
// it has them.  y has the sign with which c - A^T y is the reduced cost.
struct StoredPoint {
    // ax and aty are the products A x and A^T y of the stored matrix with the stored x and y.
    std::vector<double> x, y, ax, aty;
    double objective = 0.0;
};

// Reads the matrix and factors as they are now, so a model that is to be scaled must be scaled
// before this call.
StoredPoint stored_point(const ModelData *d, const UserSolution &u) {
    StoredPoint p;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const double *s = d->scaling.col_scale, *t = d->scaling.row_scale;
    const double w = s != nullptr ? d->scaling.obj_scale : 1.0;
    p.x.resize(size_t(n));
    p.y.resize(size_t(m));
    // The stored column carries the factor s[j], so x is divided by it and the product of the two
    // stays the same: a user value of 3 with factor 2 is stored as 1.5.
    for (int32_t j = 0; j < n; j++) p.x[size_t(j)] = u.x[size_t(j)] / (s != nullptr ? s[j] : 1.0);
    for (int32_t i = 0; i < m; i++) {
        const double flip = d->lin.sense[i] == '>' ? -1.0 : 1.0;
        const double ti = t != nullptr ? t[i] : 1.0;
        // The row factor divides out and the objective's factor comes in, so that A^T y is in the
        // units of the scaled objective. For a maximized model, a '>' row with pi = -8, w = 0.5
        // and ti = 4 gives (-1)(-1)(-8)(0.5)/4 = -1.
        p.y[size_t(i)] = d->model_sense * flip * u.pi[size_t(i)] * w / ti;
    }
    p.ax.assign(size_t(m), 0.0);
    p.aty.assign(size_t(n), 0.0);
    const LinearMatrix &a = d->matrix;
    // A column's entries end at col_beg + col_len, which need not be where the next column begins.
    // One pass fills both products.
    for (int32_t j = 0; j < n; j++)
        for (int64_t k = a.col_beg[j]; k < a.col_beg[j] + a.col_len[j]; k++) {
            p.ax[size_t(a.row_ind[k])] += a.coef[k] * p.x[size_t(j)];
            p.aty[size_t(j)] += a.coef[k] * p.y[size_t(a.row_ind[k])];
        }
    // Carries the sense but not the scaling factor w, unlike y, so it is the same number for the
    // scaled and the unscaled model.
    p.objective = d->model_sense * u.obj;
    return p;
}

// A state holding the point as its evaluated output.
PdhgState state_of(StoredPoint &p, int sense) {
    // The state borrows the arrays of p, which must stay alive and keep their size while the state
    // is in use.
    PdhgState st{};
    st.x = p.x.data();
    // The iterate and the output point share one array here.
    st.x_out = p.x.data();
    st.y = p.y.data();
    st.y_out = p.y.data();
    st.ax = p.ax.data();
    st.aty = p.aty.data();
    st.primal_objective = p.objective;
    st.dual_objective = p.objective;
    st.objective_sign = sense;
    st.pdhg_iterations = 40;
    st.power_iterations = 7;
    st.primal_residual_max = 1e-9;
    st.dual_residual_max = 2e-9;
    return st;
}

void expect_near_all(const std::vector<double> &got, const std::vector<double> &want, const char *what) {
    // A fatal failure leaves this helper alone, not the calling test; it keeps the loop from
    // reading past the end of want.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-9) << what << "[" << i << "]";
}

struct SolutionCase {
    std::string name;
    int sense;
    bool scaled;
};

class PdhgBuildSolution : public QuietEnvTest, public ::testing::WithParamInterface<SolutionCase> {};

TEST_P(PdhgBuildSolution, GivesTheUserSolutionOfTheStoredPoint) {
    const SolutionCase &c = GetParam();
    const ModelSpec spec = small_lp(c.sense);
    // The reference comes from a separate model that is already freed, so the model under test has
    // never been optimized.
    const UserSolution want = simplex_solution(env, spec);
    ASSERT_EQ(want.x.size(), 3u);

    model = setup_test::build_model(env, spec);
    ASSERT_NE(model, nullptr);
    if (c.scaled) {
        ASSERT_EQ(model_scale(model, 1), 0);
        // Without factors stored_point would fall back to 1.0 and the scaled cases would repeat
        // the unscaled ones.
        ASSERT_NE(model->data->scaling.col_scale, nullptr);
    }
    StoredPoint p = stored_point(model->data, want);
    PdhgState st = state_of(p, c.sense);
    // No run has set a status here, so the test sets it before the solution is built.
    model->status = KSM_OPTIMAL;
    ASSERT_EQ(pdhg_build_solution(model, &st), 0);

    expect_near_all(attr_array(model, "X", 3), want.x, "X");
    expect_near_all(attr_array(model, "Pi", 3), want.pi, "Pi");
    expect_near_all(attr_array(model, "Slack", 3), want.slack, "Slack");
    expect_near_all(attr_array(model, "RC", 3), want.rc, "RC");
    double obj = 0.0, iters = 0.0;
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, want.obj, 1e-9);
    EXPECT_EQ(KSMgetdblattr(model, "PDHGIterCount", &iters), 0);
    // The attribute is the sum of both counts in the state: 40 PDHG plus 7 power iterations.
    EXPECT_EQ(iters, 47.0);
    const SolutionVectors *sv = model->solution_vectors;
    EXPECT_EQ(sv->kind, SOLUTION_KIND_PDHG);
    // No bound is claimed: -1e100 when minimizing, 1e100 when maximizing.
    EXPECT_EQ(sv->obj_bound, c.sense * -1e100);
    // The residuals pass through unchanged, also for a scaled model.
    EXPECT_EQ(sv->primal_inf, 1e-9);
    EXPECT_EQ(sv->dual_inf, 2e-9);
}

INSTANTIATE_TEST_SUITE_P(Forms, PdhgBuildSolution,
                         ::testing::Values(SolutionCase{"minimize", 1, false},
                                           SolutionCase{"maximize", -1, false},
                                           SolutionCase{"minimize_scaled", 1, true},
                                           SolutionCase{"maximize_scaled", -1, true}),
                         [](const ::testing::TestParamInfo<SolutionCase> &info) { return info.param.name; });

// A run without an iterate leaves the counts and objectives only.
TEST_F(QuietEnvTest, PdhgBuildSolutionWithoutIterateLeavesNoVectors) {
    model = setup_test::build_model(env, small_lp(1));
    ASSERT_NE(model, nullptr);
    // The vector pointers are null in a zeroed state, which is what marks a run without an
    // iterate.
    PdhgState st{};
    st.objective_sign = 1.0;
    st.primal_objective = 5.0;
    st.pdhg_iterations = 3;
    ASSERT_EQ(pdhg_build_solution(model, &st), 0);
    ASSERT_NE(model->solution_vectors, nullptr);
    EXPECT_EQ(model->solution_vectors->x, nullptr);
    EXPECT_EQ(model->solution_vectors->obj_val, 5.0);
    EXPECT_EQ(model->solution_vectors->pdhg_iter_count, 3.0);
    EXPECT_EQ(pdhg_build_solution(nullptr, &st), ERR_NULL_ARGUMENT);
    EXPECT_EQ(pdhg_build_solution(model, nullptr), ERR_NULL_ARGUMENT);
}

// Every allocation failing in turn while a second point is written: 10001,
// the first point's solution still there, nothing leaked.
TEST(PdhgBuildSolutionAllocation, FailureKeepsThePreviousSolution) {
    // Each round uses a fresh environment and moves the failure one step later, until the second
    // write succeeds.
    for (long budget = 0;; budget++) {
        HookedEnv h;
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        h.env()->pv.OutputFlag = 0;
        // Counted with the environment started but no model built, so the check after KSMfreemodel
        // covers the model and both solutions.
        const long before = h.live();
        KSMmodel *mdl = setup_test::build_model(h.env(), small_lp(1));
        ASSERT_NE(mdl, nullptr);
        std::vector<double> x1 = {1.0, 2.0, 0.0}, y1 = {0.0, 0.0, 0.0}, ax1(3, 0.0), aty1(3, 0.0);
        // Differs from x1 in all three entries, so a half-written solution would match neither
        // point.
        std::vector<double> x2 = {3.0, 0.5, 2.0};
        PdhgState first{};
        first.x = first.x_out = x1.data();
        first.y = first.y_out = y1.data();
        first.ax = ax1.data();
        first.aty = aty1.data();
        first.objective_sign = 1.0;
        ASSERT_EQ(pdhg_build_solution(mdl, &first), 0);
        // A shallow copy: y, ax and aty are still the first point's arrays, and x alone is
        // replaced.
        PdhgState second = first;
        second.x = second.x_out = x2.data();
        h.fail_after(budget);
        const int rc = pdhg_build_solution(mdl, &second);
        h.never_fail();
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "budget " << budget;
        const SolutionVectors *sv = mdl->solution_vectors;
        ASSERT_NE(sv, nullptr);
        ASSERT_NE(sv->x, nullptr);
        const std::vector<double> &want = rc == 0 ? x2 : x1;
        for (int j = 0; j < 3; j++) EXPECT_EQ(sv->x[j], want[size_t(j)]) << "budget " << budget;
        KSMfreemodel(mdl);
        EXPECT_EQ(h.live(), before) << "budget " << budget;
        // Leaves after the leak check, so the successful round is checked too.
        if (rc == 0) break;
    }
}

// Columns with a finite bound and rows that are not equations; the run's
// own bounds, when it has them, count instead of the model's.
struct PairCase {
    std::string name;
    std::vector<double> lb, ub;
    std::vector<char> senses;
    std::vector<double> own_lower, own_upper;  // the state's bounds when given
    // A column counts once even with two finite bounds: [-5, 5] adds 1, not 2.
    int pairs;
};

class PdhgPairCount : public QuietEnvTest, public ::testing::WithParamInterface<PairCase> {};

TEST_P(PdhgPairCount, CountsFiniteBoundsAndInequalities) {
    const PairCase &c = GetParam();
    ModelSpec s;
    s.n = int(c.lb.size());
    s.lb = c.lb;
    s.ub = c.ub;
    // Each row has a single entry in column 0, since the count depends on the sense and not on the
    // coefficients.
    for (char sense : c.senses) s.rows.push_back(Row{{{0, 1.0}}, sense, 1.0});
    model = setup_test::build_model(env, s);
    ASSERT_NE(model, nullptr);
    std::vector<double> lower = c.own_lower, upper = c.own_upper;
    PdhgState st{};
    // Empty vectors leave the state's bound pointers null, and the model's own bounds are counted.
    if (!lower.empty()) {
        st.lower = lower.data();
        st.upper = upper.data();
    }
    EXPECT_EQ(pdhg_count_complementarity_pairs(model, &st), c.pairs);
}

// In the first case columns 0, 2 and 3 have a finite bound and the '<' and '>' rows count, giving
// 3 + 2. In the threshold case column 0 drops out, while 0.9e30 and -0.9e30 keep columns 1 and 2,
// giving 2.
INSTANTIATE_TEST_SUITE_P(
    Models, PdhgPairCount,
    ::testing::Values(PairCase{"bounds_of_every_kind", {0.0, -1e100, -1e100, -5.0}, {1e100, 1e100, 4.0, 5.0},
                               {'<', '>', '='}, {}, {}, 3 + 2},
                      // Bounds at the infinity threshold count as infinite.
                      PairCase{"threshold", {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, {'='}, {-1e30, -1e30, -0.9e30},
                               {1e30, 0.9e30, 1e30}, 2},
                      PairCase{"own_bounds_infinite", {0.0, 0.0}, {1.0, 1.0}, {'<'}, {-1e100, -1e100},
                               {1e100, 1e100}, 1},
                      PairCase{"no_rows", {0.0}, {1e100}, {}, {}, {}, 1}),
    [](const ::testing::TestParamInfo<PairCase> &info) { return info.param.name; });

}  // namespace
