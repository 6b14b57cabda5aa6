// The preparations of a simplex run: the bound check, a starting basis with
// start values, the install of given statuses with the row-wise copy kept in
// step, the QP basis load and the basis snapshot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/env.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_status_install.h"
#include "simplex/rowwise_matrix.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_starts.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace {

void capture(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

// min x0 + x1 - x2 + 0 x3 s.t. c0: x0 + x1 <= 4, c1: x1 + x2 = 2,
// c2: x0 - x2 >= -3; x0 in [0, 10], x1 in [0, 5], x2 in [-1, 1], x3 free and
// in no row.
class SimplexStartsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        int beg[4] = {0, 2, 4, 6};
        int len[4] = {2, 2, 2, 0};
        int ind[6] = {0, 2, 0, 1, 1, 2};
        double val[6] = {1, 1, 1, 1, 1, -1};
        double obj[4] = {1, 1, -1, 0};
        double lb[4] = {0, 0, -1, -1e30};
        double ub[4] = {10, 5, 1, 1e30};
        char sense[3] = {'<', '=', '>'};
        double rhs[3] = {4, 2, -3};
        const char *names[4] = {"x0", "x1", "x2", "x3"};
        ASSERT_EQ(KSMloadmodel(env, &model, "starts", 4, 3, 1, 0.0, obj, sense, rhs, beg, len, ind,
                               val, lb, ub, nullptr, const_cast<char **>(names), nullptr),
                  0);
        Env *menv = model->env;
        menv->pv.OutputFlag = 1;
        menv->pv.LogToConsole = 0;
        menv->callbacks.log_callback = &capture;
        menv->callbacks.log_callback_data = &log;
        // Unscaled, so that workspace values are the model's.
        menv->pv.ScaleFlag = 0;
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    SimplexWork *load() {
        EXPECT_EQ(simplex_work_load(model, 1, nullptr), 0);
        return model->simplex;
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
};

// Bounds at the wrong infinity or crossed settle the model before any
// iteration: unbounded when the cost pushes toward the open side.
TEST_F(SimplexStartsTest, BadBoundsSettleTheModel) {
    struct Case {
        double lb, ub, cost;
        int status;
        const char *line;
    };
    const Case cases[] = {
        {1e30, 1e30, -1.0, 5, "Warning: variable x3 has bad bounds, lower = 1e+30 and upper = 1e+30\n"},
        {1e30, 1e30, 0.0, 3, "Warning: variable x3 has bad bounds, lower = 1e+30 and upper = 1e+30\n"},
        {-1e30, -1e30, 2.0, 5, "Warning: variable x3 has bad bounds, lower = -1e+30 and upper = -1e+30\n"},
        {2.0, 1.0, -1.0, 3, "Warning: variable x3 has bad bounds, lower = 2 and upper = 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        SimplexWork *w = load();
        ASSERT_NE(w, nullptr);
        w->lp.lb[3] = c.lb;
        w->lp.ub[3] = c.ub;
        w->lp.obj[3] = c.cost;
        w->status = 1;
        log.clear();
        EXPECT_EQ(simplex_check_bad_bounds(model), c.status);
        EXPECT_EQ(w->status, c.status);
        EXPECT_EQ(w->lp.bad_bound_var, 3);
        EXPECT_EQ(w->lp.bounds_unchecked, 0);
        EXPECT_EQ(w->arrays_d.dual_pricing, nullptr);
        EXPECT_EQ(log, c.line);
        w->lp.lb[3] = -1e30;
        w->lp.ub[3] = 1e30;
        w->lp.obj[3] = 0.0;
        simplex_work_free(&model->simplex);
    }
    // Bounds crossed by less than the feasibility tolerance are accepted.
    SimplexWork *w = load();
    w->lp.lb[3] = 1.0;
    w->lp.ub[3] = 1.0 - 1e-9;
    EXPECT_EQ(simplex_check_bad_bounds(model), 0);
    EXPECT_EQ(w->lp.bad_bound_var, -1);
}

TEST_F(SimplexStartsTest, BadBoundsThroughOptimize) {
    // The simplex's own check on the model as loaded: presolve, which
    // would hand it a presolved model without the names, is off.
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "LB", 3, 1e30), 0);
    ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 3, -1.0), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, 5);
    double iters = -1.0;
    ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iters), 0);
    EXPECT_EQ(iters, 0.0);
    EXPECT_NE(log.find("Warning: variable x3 has bad bounds"), std::string::npos) << log;
}

// A start's statuses with basics renumbered in index order; start values
// move nonbasic variables to the bound they sit on or make them superbasic.
TEST_F(SimplexStartsTest, StartValuesClassifyNonbasics) {
    SimplexWork *w = load();
    ASSERT_NE(w, nullptr);
    const int32_t vbasis[4] = {0, -1, -1, -3};
    const int32_t cbasis[3] = {-1, 0, 0};
    // x1 sits at its upper bound, x2 strictly inside, x3 free at 1e-14.
    const double xstart[4] = {3, 5, 0.25, 1e-14};
    // c0's slack strictly inside [0, inf).
    const double slack[3] = {0.5, 0, 0};
    w->arrays_d.lu->fresh = 1;
    ASSERT_EQ(simplex_load_start(w, vbasis, cbasis, xstart, slack), 0);
    EXPECT_EQ(w->basis.status[0], 0);
    EXPECT_EQ(w->basis.status[1], NONBASIC_AT_UPPER);
    EXPECT_EQ(w->basis.status[2], NONBASIC_FREE);
    EXPECT_EQ(w->basis.status[3], NONBASIC_FREE);  // an empty free column keeps its given status
    EXPECT_EQ(w->basis.status[4], NONBASIC_FREE);
    EXPECT_EQ(w->basis.status[5], 1);
    EXPECT_EQ(w->basis.status[6], 2);
    ASSERT_EQ(w->basis.superbasic_count, 2);
    EXPECT_EQ(w->basis.superbasic_idx[0], 2);
    EXPECT_EQ(w->basis.superbasic_val[0], 0.25);
    EXPECT_EQ(w->basis.superbasic_idx[1], 4);  // the slack of c0
    EXPECT_EQ(w->basis.superbasic_val[1], 0.5);
    EXPECT_EQ(w->arrays_d.lu->fresh, 0);
    EXPECT_EQ(rowwise_matrix_valid(&w->lp.rowwise), 0);

    // A value of 1e-14 strictly inside the bounds is superbasic but not listed.
    const double tiny[4] = {3, 5, 1e-14, 0};
    ASSERT_EQ(simplex_load_start(w, vbasis, cbasis, tiny, nullptr), 0);
    EXPECT_EQ(w->basis.status[2], NONBASIC_FREE);
    EXPECT_EQ(w->basis.superbasic_count, 0);
}

TEST_F(SimplexStartsTest, StartWithoutBasisOrWithWrongBasicCountChangesNothing) {
    SimplexWork *w = load();
    ASSERT_NE(w, nullptr);
    const std::vector<int32_t> before(w->basis.status, w->basis.status + 7);
    const int32_t vbasis[4] = {0, 0, -1, -1};
    const int32_t cbasis[3] = {0, 0, -1};  // four basics for three rows
    w->arrays_d.lu->fresh = 1;
    EXPECT_EQ(simplex_load_start(w, vbasis, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(simplex_load_start(w, vbasis, cbasis, nullptr, nullptr), 0);
    EXPECT_EQ(std::vector<int32_t>(w->basis.status, w->basis.status + 7), before);
    EXPECT_EQ(w->arrays_d.lu->fresh, 1);
}

// A column the LP data stores negated (only an infinite lower bound) and
// given at its upper bound loads at the workspace's lower bound.
TEST_F(SimplexStartsTest, NegatedColumnAtUpperLoadsAtLower) {
    SimplexWork *w = load();
    ASSERT_NE(w, nullptr);
    ModelData *d = model->data;
    const int32_t saved_flipped = d->cols_flipped;
    const uint8_t saved_flags = d->lin.inf_flags[2];
    d->cols_flipped = 1;
    d->lin.inf_flags[2] = INF_FLAG_LOWER;
    const int32_t vbasis[4] = {0, -1, -2, -1};
    const int32_t cbasis[3] = {-1, 0, 0};
    ASSERT_EQ(simplex_load_start(w, vbasis, cbasis, nullptr, nullptr), 0);
    EXPECT_EQ(w->basis.status[2], NONBASIC_AT_LOWER);
    EXPECT_EQ(w->basis.status[1], NONBASIC_AT_LOWER);
    d->cols_flipped = saved_flipped;
    d->lin.inf_flags[2] = saved_flags;
}

// Given statuses reclassified by bounds, the row-wise copy kept in step and
// a scrambled header rebuilt in index order.
TEST_F(SimplexStartsTest, SyncBasisReclassifiesAndKeepsRowwiseCopy) {
    SimplexWork *w = load();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(rowwise_matrix_create(w, &w->lp.rowwise, 1), 0);
    rowwise_matrix_fill(&w->lp.rowwise, w, 0, nullptr);
    ASSERT_EQ(rowwise_matrix_valid(&w->lp.rowwise), 1);
    ASSERT_EQ(rowwise_matrix_debug_check(&w->lp.rowwise, w), 0);

    // x1 fixed at 2 from now on; x3 free, empty and without cost.
    w->lp.lb[1] = 2.0;
    w->lp.ub[1] = 2.0;
    std::vector<int32_t> header(3, -1);
    header[0] = 0;
    header[1] = 5;
    header[2] = 6;
    // Basics x2, c1, c0 in scrambled positions; x0 given at upper.
    const int32_t status[7] = {-2, -1, 2, -1, 1, 0, -1};
    int32_t free_count = -1;
    EXPECT_EQ(rowwise_matrix_sync_basis(w, status, header.data(), &free_count), 3);
    EXPECT_EQ(w->basis.status[0], NONBASIC_AT_UPPER);
    EXPECT_EQ(w->basis.status[1], NONBASIC_WIDE_LOWER);
    EXPECT_EQ(w->basis.status[3], NONBASIC_WIDE_FREE);
    EXPECT_EQ(free_count, 1);
    EXPECT_EQ(w->basis.status[2], 0);
    EXPECT_EQ(w->basis.status[4], 1);
    EXPECT_EQ(w->basis.status[5], 2);
    EXPECT_EQ(header, (std::vector<int32_t>{2, 4, 5}));
    EXPECT_EQ(w->basis.status[6], NONBASIC_AT_LOWER);
    EXPECT_EQ(rowwise_matrix_debug_check(&w->lp.rowwise, w), 0);

    // A consistent header is kept as given.
    const int32_t kept[7] = {-1, -4, 0, -6, 1, 2, -1};
    std::vector<int32_t> same = header;
    EXPECT_EQ(rowwise_matrix_sync_basis(w, kept, same.data(), nullptr), 3);
    EXPECT_EQ(same, header);
    EXPECT_EQ(rowwise_matrix_debug_check(&w->lp.rowwise, w), 0);
}

// Snapshots: a feasible basis replaces an infeasible one, never the
// reverse; nothing is kept while superbasics are pending.
TEST_F(SimplexStartsTest, SnapshotKeepsTheBetterBasis) {
    SimplexWork *w = load();
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->basis.saved_status, nullptr);
    w->basis.snapshot_kind = 0;
    w->pricing.primal_infeas_sum = 1.0;
    w->basis.status[0] = NONBASIC_AT_UPPER;
    simplex_save_basis_snapshot(w, 0);
    EXPECT_EQ(w->basis.snapshot_kind, 1);
    EXPECT_EQ(w->basis.saved_status[0], NONBASIC_AT_UPPER);

    w->pricing.primal_infeas_sum = 0.0;
    w->basis.status[0] = NONBASIC_AT_LOWER;
    simplex_save_basis_snapshot(w, 0);
    EXPECT_EQ(w->basis.snapshot_kind, 2);
    EXPECT_EQ(w->basis.snapshot_phase, 0);
    EXPECT_EQ(w->basis.saved_status[0], NONBASIC_AT_LOWER);

    w->pricing.dual_infeas_sum = 3.0;
    w->basis.status[0] = NONBASIC_AT_UPPER;
    simplex_save_basis_snapshot(w, 1);
    EXPECT_EQ(w->basis.snapshot_kind, 2);
    EXPECT_EQ(w->basis.saved_status[0], NONBASIC_AT_LOWER);

    w->basis.superbasic_count = 1;
    simplex_save_basis_snapshot(w, 0);
    EXPECT_EQ(w->basis.saved_status[0], NONBASIC_AT_LOWER);
    w->basis.superbasic_count = 0;
}

// An LP basis loaded into the QP simplex's KKT workspace: N = n + m
// columns and rows, the stationarity rows' slacks after N.
TEST_F(SimplexStartsTest, QpBasisStatusLoad) {
    const int32_t n = 4, m = 3, N = n + m;
    SimplexWork fake{};
    std::vector<int32_t> status(2 * N, 99);
    std::vector<double> lb(2 * N, 0.0), ub(2 * N, 1e30);
    lb[2] = -1;
    ub[2] = 1;  // x2 boxed
    lb[3] = -1e30;  // x3 free
    ub[0] = 10;
    lb[1] = 5;
    ub[1] = 5;  // x1 fixed
    fake.lp.num_cols = N;
    fake.lp.num_rows = N;
    fake.basis.status = status.data();
    fake.lp.lb = lb.data();
    fake.lp.ub = ub.data();
    fake.lp.inf_bound = 1e30;
    fake.run.fix_tol = 1e-9;
    fake.model = model;
    model->simplex = &fake;
    const int32_t vbasis[4] = {0, -1, -2, -1};
    const int32_t cbasis[3] = {-1, -1, 0};
    simplex_load_basis_status(model, vbasis, cbasis);
    model->simplex = nullptr;
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[N + 0], -3);
    EXPECT_EQ(status[1], -4);
    EXPECT_EQ(status[N + 1], 0);
    EXPECT_EQ(status[2], -2);
    EXPECT_EQ(status[3], -3);
    // Rows: c0 '<' nonbasic, c1 '=' nonbasic, c2 basic '>'.
    EXPECT_EQ(status[N + n + 0], -1);
    EXPECT_EQ(status[N + n + 1], -4);
    EXPECT_EQ(status[N + n + 2], 0);
    EXPECT_EQ(status[n + 0], 0);
    EXPECT_EQ(status[n + 1], 0);
    EXPECT_EQ(status[n + 2], -2);
}

}  // namespace

namespace {

// simplex_solve from a caller's basis with reduced costs and duals: the
// optimal basis needs no iteration, and basic variables whose given value
// is not negligible are listed for the run.
TEST_F(SimplexStartsTest, SolveFromGivenBasisListsBasicsWithGivenDuals) {
    // Cold solve for the optimal basis.
    ASSERT_EQ(simplex_solve(model, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr),
              0);
    ASSERT_EQ(model->status, 2);
    int vbasis[4], cbasis[3];
    ASSERT_EQ(KSMgetintattrarray(model, "VBasis", 0, 4, vbasis), 0);
    ASSERT_EQ(KSMgetintattrarray(model, "CBasis", 0, 3, cbasis), 0);
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    simplex_work_free(&model->simplex);

    // Given reduced costs: a nonzero one on the first basic column.
    int first_basic = 0;
    while (first_basic < 4 && vbasis[first_basic] != 0) first_basic++;
    ASSERT_LT(first_basic, 4);
    double rc[4] = {0, 0, 0, 0};
    double pi[3] = {0, 0, 0};
    rc[first_basic] = 0.5;
    ASSERT_EQ(simplex_solve(model, 1, vbasis, cbasis, nullptr, nullptr, rc, pi, nullptr, nullptr),
              0);
    EXPECT_EQ(model->status, 2);
    double iters = -1.0, again = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "IterCount", &iters), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &again), 0);
    EXPECT_EQ(iters, 0.0);
    EXPECT_NEAR(again, obj, 1e-9);
    SimplexWork *w = model->simplex;
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->basis.start_basic_count, 1);
    EXPECT_EQ(w->basis.start_basic_list[0], first_basic);
}

}  // namespace
