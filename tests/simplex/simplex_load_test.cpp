// Loading the simplex workspace from small models: pointers into the model
// data, slack bounds, the row-wise copy, the starting statuses, parameter
// copies, refreshes and the bound check.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "model/model.h"
#include "optimize/dense_lp_fixture.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/lp_access.h"
#include "simplex/simplex_solve.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_work.h"

namespace {

class SimplexLoadTest : public DenseLpTest {
public:
    // The workspace of the stored data without scale factors (scaling has
    // tests of its own); columns with only an upper bound are still
    // stored negated.
    SimplexWork *load_work(int mode = 1) {
        model->env->pv.ScaleFlag = 0;
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        EXPECT_EQ(simplex_work_load(model, mode, &counter), 0) << KSMgeterrormsg(env);
        EXPECT_GT(counter.work, 0.0);
        return model->simplex;
    }

    // Solves the stored data (unscaled) with the dual simplex to its optimum.
    void solve_dual(WorkCounter *counter) {
        model->env->pv.ScaleFlag = 0;
        int32_t refused = 0;
        work_counter_init(counter, 0);
        ASSERT_EQ(simplex_solve(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                counter, &refused),
                  0);
        ASSERT_NE(model->simplex, nullptr);
        ASSERT_EQ(model->simplex->status, KSM_OPTIMAL);
    }
};

// Columns: x0 in [0, inf), x1 fixed at 2, x2 free, x3 in (-inf, 5],
// x4 in [1, 3].  Rows: '<', '=', '>'.
DenseLp mixed_lp() {
    return {1,
            {1, 2, 0, -1, 3},
            {{1, 1, 0, 0, 2}, {0, 1, 1, 0, 0}, {4, 0, 0, 1, -1}},
            "<=>",
            {10, 3, 1},
            {0, 2, -INF, -INF, 1},
            {INF, 2, INF, 5, 3}};
}

TEST_F(SimplexLoadTest, NewWorkspacePointsIntoTheModelData) {
    load(mixed_lp());
    SimplexWork *w = load_work();
    ASSERT_NE(w, nullptr);
    const ModelData *d = model->data;
    EXPECT_EQ(w->model, model);
    EXPECT_EQ(w->lp.num_cols, 5);
    EXPECT_EQ(w->lp.num_rows, 3);
    EXPECT_EQ(w->lp.nnz, 8);
    EXPECT_EQ(w->lp.col_start, d->matrix.col_beg);
    EXPECT_EQ(w->lp.values, d->matrix.coef);
    EXPECT_EQ(w->lp.lb, d->lin.lb);
    EXPECT_EQ(w->lp.ub, d->lin.ub);
    EXPECT_EQ(w->lp.obj, d->lin.obj);
    EXPECT_EQ(w->lp.rhs, d->lin.rhs);
    EXPECT_EQ(w->status, 1);
    EXPECT_EQ(w->lp.bad_bound_var, -1);
    EXPECT_EQ(w->extended, 0);
    EXPECT_EQ(w->factor.refactor_request, REFACTOR_FIRST);
    EXPECT_NE(w->arrays_d.lu, nullptr);
    EXPECT_EQ(w->lp.obj_scale, 1.0);
    EXPECT_EQ(w->lp.col_scale, nullptr);
}

TEST_F(SimplexLoadTest, SlackEntriesFollowTheRowSenses) {
    load(mixed_lp());
    SimplexWork *w = load_work();
    const int n = 5;
    struct Case {
        int row;
        double lb, ub;
    };
    // '>' rows are stored negated, so every inequality slack is [0, inf).
    const Case cases[] = {{0, 0, 1e30}, {1, 0, 0}, {2, 0, 1e30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(w->lp.lb[n + c.row], c.lb);
        EXPECT_EQ(w->lp.ub[n + c.row], c.ub);
        EXPECT_EQ(w->lp.obj[n + c.row], 0.0);
    }
}

TEST_F(SimplexLoadTest, StartingBasisIsTheSlackBasis) {
    load(mixed_lp());
    SimplexWork *w = load_work();
    // Nonbasic statuses by bounds: at lower, fixed, free, at lower (x3 is
    // stored negated, [-5, inf)), at lower.
    const int expected[5] = {-1, -4, -3, -1, -1};
    for (int j = 0; j < 5; j++) EXPECT_EQ(w->basis.status[j], expected[j]) << "column " << j;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(w->basis.status[5 + i], i);
        EXPECT_EQ(simplex_basis_header(w)[i], 5 + i);
    }
    EXPECT_EQ(factor_is_slack_basis(w), 1);
    EXPECT_EQ(factor_update_count(w), 0);
    EXPECT_EQ(factor_mode(w), 0);
}

TEST_F(SimplexLoadTest, RowwiseCopyHoldsTheStoredMatrix) {
    load(mixed_lp());
    SimplexWork *w = load_work();
    std::map<std::pair<int, int>, double> colwise, rowwise;
    for (int j = 0; j < w->lp.num_cols; j++)
        for (int64_t p = w->lp.col_start[j]; p < w->lp.col_start[j] + w->lp.col_len[j]; p++)
            colwise[{w->lp.row_ind[p], j}] = w->lp.values[p];
    for (int i = 0; i < w->lp.num_rows; i++) {
        EXPECT_EQ(w->lp.row_start[i + 1] - w->lp.row_start[i], w->lp.row_len[i]);
        for (int64_t p = w->lp.row_start[i]; p < w->lp.row_start[i] + w->lp.row_len[i]; p++)
            rowwise[{i, w->lp.row_col[p]}] = w->lp.row_val[p];
    }
    EXPECT_EQ(rowwise, colwise);
    // The '>' row is stored negated: 4 x0 + x3 - x4 >= 1.
    EXPECT_EQ((rowwise[{2, 0}]), -4.0);
    EXPECT_EQ(w->lp.rhs[2], -1.0);
}

TEST_F(SimplexLoadTest, ParameterCopies) {
    load(mixed_lp());
    Env *menv = model->env;
    menv->pv.PerturbValue = 0.0;
    menv->pv.FeasibilityTol = 1e-7;
    menv->pv.KEST_PAR_FIXTOL = 1e-6;
    menv->pv.Cutoff = 42.0;
    SimplexWork *w = load_work();
    EXPECT_EQ(w->run.perturb_iter, -1);
    EXPECT_EQ(w->run.feas_tol, 1e-7);
    EXPECT_EQ(w->run.fix_tol, 1e-7);  // min(FIXTOL, FeasibilityTol)
    EXPECT_EQ(w->run.cutoff, 42.0);
    EXPECT_EQ(w->factor.lu_update_limit, 20);  // few rows and NumericFocus 0
    EXPECT_EQ(w->lp.obj_nnz, 4);
    EXPECT_EQ(w->lp.obj_min_abs, 1.0);
    EXPECT_EQ(w->lp.obj_single, -1);
}

TEST_F(SimplexLoadTest, DefaultFixTolIsZero) {
    load(mixed_lp());
    SimplexWork *w = load_work();
    EXPECT_EQ(w->run.fix_tol, 0.0);
}

TEST_F(SimplexLoadTest, RefreshKeepsBasisAndFactor) {
    load(mixed_lp());
    SimplexWork *w = load_work();
    BasisFactorT<double> *factor = w->arrays_d.lu;
    w->basis.status[0] = 0;  // pretend a run left another basis
    w->status = 2;
    w->stats.iterations = 17;
    model->env->pv.OptimalityTol = 1e-8;
    SimplexWork *again = load_work();
    EXPECT_EQ(again, w);
    EXPECT_EQ(again->arrays_d.lu, factor);
    EXPECT_EQ(again->basis.status[0], 0);
    EXPECT_EQ(again->status, 1);
    EXPECT_EQ(again->stats.iterations, 0.0);
    EXPECT_EQ(again->run.opt_tol, 1e-8);
    EXPECT_EQ(again->run.last_log_time, -1.0);
}

// A refreshed workspace reads the objective as it stands in the data now
// (an update, a multi-objective pass or a feasibility solve writes the
// costs in place): the dual ratio test treats an LP without objective
// differently, so a count kept from an earlier load would apply that rule
// to an LP with costs, or leave it off an LP without.
TEST_F(SimplexLoadTest, RefreshRecountsTheObjective) {
    load(mixed_lp());
    SimplexWork *w = load_work();
    EXPECT_EQ(w->lp.obj_nnz, 4);
    ModelData *d = model->data;
    for (int32_t j = 0; j < 5; j++) d->lin.obj[j] = 0.0;
    const int64_t loads = w->stats.full_loads;
    SimplexWork *again = load_work();
    ASSERT_EQ(again, w);
    ASSERT_EQ(again->stats.full_loads, loads + 1);  // refreshed, not rebuilt
    EXPECT_EQ(again->lp.obj_nnz, 0);
    EXPECT_EQ(again->lp.obj_single, -1);
    d->lin.obj[4] = 3.0;
    again = load_work();
    ASSERT_EQ(again, w);
    EXPECT_EQ(again->lp.obj_nnz, 1);
    EXPECT_EQ(again->lp.obj_single, 4);
    EXPECT_EQ(again->lp.obj_min_abs, 3.0);
}

TEST_F(SimplexLoadTest, ChangedDimensionsRebuildTheWorkspace) {
    load(mixed_lp());
    load_work();
    int ind[1] = {0};
    double val[1] = {1.0};
    ASSERT_EQ(KSMaddconstr(model, 1, ind, val, '<', 7.0, "extra"), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    SimplexWork *w = load_work();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->lp.num_rows, 4);
    EXPECT_EQ(w->basis.status[5 + 3], 3);
    EXPECT_EQ(w->lp.ub[5 + 3], 1e30);
}

// Quad 1 loads the extended build; a later load under Quad 0 moves the
// workspace back to the double build with its basis, and logs it.
TEST_F(SimplexLoadTest, QuadChoosesTheBuild) {
    load(mixed_lp());
    model->env->pv.Quad = 1;
    WorkCounter counter{};
    work_counter_init(&counter, 0);
    ASSERT_EQ(simplex_work_load(model, 1, &counter), 0);
    SimplexWork *w = model->simplex;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->extended, 1);
    EXPECT_NE(w->arrays_x.lu, nullptr);
    EXPECT_EQ(w->arrays_d.lu, nullptr);
    EXPECT_NE(w->arrays_x.dj, nullptr);
    EXPECT_EQ(w->arrays_d.dj, nullptr);
    const int32_t total = w->lp.num_cols + w->lp.num_rows;
    const std::vector<int32_t> statuses(w->basis.status, w->basis.status + total);
    model->env->pv.Quad = 0;
    ASSERT_EQ(simplex_work_load(model, 1, &counter), 0);
    ASSERT_EQ(model->simplex, w);
    EXPECT_EQ(w->extended, 0);
    EXPECT_NE(w->arrays_d.lu, nullptr);
    EXPECT_EQ(w->arrays_x.lu, nullptr);
    EXPECT_EQ(std::vector<int32_t>(w->basis.status, w->basis.status + total), statuses);
    EXPECT_TRUE(logged("Switch to double precision")) << log;
    EXPECT_FALSE(logged("Switch to quad precision")) << log;
}

TEST_F(SimplexLoadTest, BadBoundsDecideTheStatus) {
    struct Case {
        const char *what;
        double lb, ub, cost;
        int status;
    };
    const Case cases[] = {
        {"crossed bounds", 3, 1, 1, 3},
        {"crossed bounds with improving cost", 3, 1, -1, 3},
        {"consistent bounds", 1, 3, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load({1, {c.cost, 1}, {{1, 1}}, "<", {10}, {c.lb, 0}, {c.ub, INF}});
        SimplexWork *w = load_work();
        EXPECT_EQ(w->status, c.status);
        EXPECT_EQ(w->lp.bad_bound_var, c.status == 1 ? -1 : 0);
        EXPECT_EQ(w->lp.bounds_unchecked, 0);
        EXPECT_EQ(logged("has bad bounds"), c.status != 1) << log;
    }
}

TEST_F(SimplexLoadTest, VectorsOfTheDoubleBuild) {
    load(mixed_lp());
    SimplexWork *w = load_work();
    ASSERT_NE(w->arrays_d.dj, nullptr);
    ASSERT_NE(w->arrays_d.xb, nullptr);
    ASSERT_NE(w->arrays_d.ftran_col, nullptr);
    ASSERT_NE(w->arrays_d.work_vec_b, nullptr);
    ASSERT_NE(w->vec_table, nullptr);
    EXPECT_NE(w->vec_table[0], nullptr);
    EXPECT_EQ(w->vec_table[1], nullptr);
    for (int j = 0; j < 8; j++) EXPECT_EQ(w->arrays_d.scatter_work[j], 1e-200);
    EXPECT_EQ(w->arrays_x.dj, nullptr);
    // Switching the vectors to the other build frees this build's.
    ASSERT_EQ(simplex_alloc_vectors_ext(w), 0);
    EXPECT_EQ(w->arrays_d.dj, nullptr);
    EXPECT_EQ(w->arrays_d.ftran_col, nullptr);
    EXPECT_NE(w->arrays_x.dj, nullptr);
    EXPECT_EQ(w->arrays_x.scatter_work[7], static_cast<long double>(1e-200));
    ASSERT_EQ(simplex_alloc_vectors(w), 0);
    EXPECT_EQ(w->arrays_x.dj, nullptr);
    EXPECT_NE(w->arrays_d.dj, nullptr);
}

TEST_F(SimplexLoadTest, FactorReadersWithoutWorkspaceOrFactor) {
    EXPECT_EQ(simplex_basis_header(nullptr), nullptr);
    EXPECT_EQ(factor_update_count(nullptr), -1);
    EXPECT_EQ(factor_mode(nullptr), 0);
    EXPECT_EQ(factor_is_slack_basis(nullptr), -1);
    SimplexWork bare{};
    EXPECT_EQ(factor_update_count(&bare), -1);
    EXPECT_EQ(factor_is_slack_basis(&bare), -1);
}

TEST_F(SimplexLoadTest, VectorReleaseAcceptsNull) {
    sparse_vector_release(env, static_cast<SparseVectorT<double> **>(nullptr));
    SparseVectorT<double> *none = nullptr;
    sparse_vector_release(env, &none);
    SparseVectorT<double> **table = nullptr;
    vec_table_free(env, &table);
    vec_table_free(env, static_cast<SparseVectorT<double> ***>(nullptr));
    SUCCEED();
}

}  // namespace

namespace {

// The switch on numerical trouble: the workspace of a solved double run
// moves to the extended build with its basis, logs the warning once, and
// the dual simplex of the extended build finishes at the same optimum.
TEST_F(SimplexLoadTest, SwitchToExtendedGoesOnFromTheBasis) {
    load(mixed_lp());
    WorkCounter counter{};
    ASSERT_NO_FATAL_FAILURE(solve_dual(&counter));
    SimplexWork *w = model->simplex;
    LpSolutionCheck before{};
    ASSERT_EQ(simplex_publish_solution(model, &counter, &before), 0);
    const int32_t total = w->lp.num_cols + w->lp.num_rows;
    const std::vector<int32_t> statuses(w->basis.status, w->basis.status + total);

    log.clear();
    ASSERT_EQ(switch_to_extended(w, &counter), 0);
    EXPECT_EQ(w->extended, 1);
    EXPECT_EQ(w->status, 1);
    EXPECT_EQ(counter.kind, WORK_KIND_SIMPLEX_EXT);
    EXPECT_NE(w->arrays_x.lu, nullptr);
    EXPECT_EQ(w->arrays_d.lu, nullptr);
    EXPECT_EQ(std::vector<int32_t>(w->basis.status, w->basis.status + total), statuses);
    const std::string warning = "Warning: switch to quad precision\n";
    const size_t at = log.find(warning);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << log;
    EXPECT_FALSE(logged("Switch to quad precision")) << log;

    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    ASSERT_EQ(dual_simplex_dispatch(model, &counter, &outcome, &final_status), 0);
    EXPECT_EQ(outcome, SIMPLEX_RUN_NONE);
    EXPECT_EQ(w->status, KSM_OPTIMAL);
    EXPECT_EQ(w->stats.iterations, 0.0);  // the optimal basis stays optimal
    LpSolutionCheck after{};
    ASSERT_EQ(simplex_publish_solution(model, &counter, &after), 0);
    EXPECT_NEAR(after.obj_val, before.obj_val, 1e-12 * (1 + std::fabs(before.obj_val)));
    EXPECT_LE(after.constr_vio, 1e-9);
}

}  // namespace

namespace {

// The way back after an escalation: a workspace the switch put in the
// extended build returns to double with its basis (not under Quad 1, which
// asked for the extended build), and the double run finishes at the same
// optimum without an iteration.
TEST_F(SimplexLoadTest, ReturnToDoubleGoesOnFromTheBasis) {
    load(mixed_lp());
    WorkCounter counter{};
    ASSERT_NO_FATAL_FAILURE(solve_dual(&counter));
    SimplexWork *w = model->simplex;
    LpSolutionCheck before{};
    ASSERT_EQ(simplex_publish_solution(model, &counter, &before), 0);
    const int32_t total = w->lp.num_cols + w->lp.num_rows;
    const std::vector<int32_t> statuses(w->basis.status, w->basis.status + total);
    ASSERT_EQ(switch_to_extended(w, &counter), 0);
    SimplexRunOutcome outcome = SIMPLEX_RUN_NONE;
    int final_status = 0;
    ASSERT_EQ(dual_simplex_dispatch(model, &counter, &outcome, &final_status), 0);
    ASSERT_EQ(w->status, KSM_OPTIMAL);

    model->env->pv.Quad = 1;
    ASSERT_EQ(simplex_return_to_double(model), 0);
    EXPECT_EQ(w->extended, 1);
    EXPECT_EQ(w->status, KSM_OPTIMAL);
    model->env->pv.Quad = -1;
    ASSERT_EQ(simplex_return_to_double(model), 0);
    EXPECT_EQ(w->extended, 0);
    EXPECT_EQ(w->status, 1);
    EXPECT_NE(w->arrays_d.lu, nullptr);
    EXPECT_EQ(w->arrays_x.lu, nullptr);
    EXPECT_EQ(std::vector<int32_t>(w->basis.status, w->basis.status + total), statuses);
    ASSERT_EQ(simplex_return_to_double(model), 0);  // nothing more to do
    EXPECT_EQ(w->extended, 0);

    work_counter_init(&counter, 0);
    ASSERT_EQ(dual_simplex_dispatch(model, &counter, &outcome, &final_status), 0);
    EXPECT_EQ(outcome, SIMPLEX_RUN_NONE);
    EXPECT_EQ(w->status, KSM_OPTIMAL);
    EXPECT_EQ(w->stats.iterations, 0.0);
    LpSolutionCheck after{};
    ASSERT_EQ(simplex_publish_solution(model, &counter, &after), 0);
    EXPECT_NEAR(after.obj_val, before.obj_val, 1e-12 * (1 + std::fabs(before.obj_val)));
    EXPECT_LE(after.constr_vio, 1e-9);
}

}  // namespace

namespace {

// The final check of an extended run: an optimal status whose published
// point fails the user's tolerances (here a basis that is not dual
// feasible, as a run on loosened tolerances may leave) becomes 13 with
// the warning that names the loosened tolerances.
TEST_F(SimplexLoadTest, FinalCheckOfAnExtendedRunOnLoosenedTolerances) {
    // max 3x + 2y; x + y <= 4; x + 3y <= 7; 0 <= x <= 3.
    load({-1, {3, 2}, {{1, 1}, {1, 3}}, "<<", {4, 7}, {0, 0}, {3, INF}});
    model->env->pv.Quad = 1;
    WorkCounter counter{};
    ASSERT_NO_FATAL_FAILURE(solve_dual(&counter));
    SimplexWork *w = model->simplex;
    ASSERT_EQ(w->extended, 1);
    // The slack basis, read as optimal on a tolerance ten times the user's.
    const int32_t n = w->lp.num_cols, m = w->lp.num_rows;
    int32_t *head = simplex_basis_header(w);
    ASSERT_NE(head, nullptr);
    for (int32_t j = 0; j < n; j++) w->basis.status[j] = NONBASIC_AT_LOWER;
    for (int32_t i = 0; i < m; i++) {
        w->basis.status[n + i] = i;
        head[i] = n + i;
    }
    w->run.opt_tol = 10.0 * w->run.user_opt_tol;
    w->status = KSM_OPTIMAL;
    log.clear();
    ASSERT_EQ(simplex_finish_run(model, &counter), 0);
    EXPECT_EQ(w->status, KSM_SUBOPTIMAL);
    EXPECT_TRUE(logged("Warning: loosened tolerances used; solution violates tolerances (primal 0, dual "))
        << log;
}

}  // namespace
