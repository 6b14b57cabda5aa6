// Access to the LP solution of a model: availability, warm-start state,
// copies from the solution vectors and from hand-built simplex workspaces.
#include <gtest/gtest.h>

#include <vector>

#include "model/model_edit_fixture.h"
#include "model/solution.h"
#include "model/warm_start.h"
#include "runtime/alloc.h"
#include "simplex/lp_solution.h"
#include "simplex/simplex_results.h"
#include "simplex/simplex_work.h"

namespace {

// Checks reads of an LP solution from two sources hung on the model by hand: a solution vectors
// record, and a simplex workspace with just the fields a test needs. No solve runs, so the
// expected values follow from the literals alone. Tests first see the refusal or zero answer of a
// bare model, then attach records and read again. Code 10005 marks data that is absent, 10006 a
// range or index outside the model.
constexpr int N = 4;
constexpr int M = 5;

class LpSolutionTest : public ModelEditTest {
public:
    // The element type must be named by the caller, since it cannot be deduced from a braced list.
    // The block comes from the model's environment and is handed to a record of the model.
    template <typename T>
    T *make_array(std::vector<T> values) {
        T *a = static_cast<T *>(env_malloc(model->env, values.size() * sizeof(T)));
        for (size_t i = 0; i < values.size(); i++) a[i] = values[i];
        return a;
    }

    // Zeroed allocation leaves every array pointer null, so a test attaches the arrays its calls
    // read. The dimensions must match the N and M used to size those arrays.
    SimplexWork *give_workspace() {
        SimplexWork *w =
            static_cast<SimplexWork *>(env_calloc(model->env, 1, sizeof(SimplexWork)));
        w->model = model;
        w->lp.num_cols = N;
        w->lp.num_rows = M;
        model->simplex = w;
        return w;
    }
};

TEST_F(LpSolutionTest, AvailabilityFollowsTheRecords) {
    for (int kind : {LP_SOLUTION_BASIS, LP_SOLUTION_PRIMAL, LP_SOLUTION_DUAL})
        EXPECT_EQ(lp_solution_available(model, kind), 0);
    EXPECT_EQ(lp_has_basis_info(model), 0);

    SolutionVectors *v =
        static_cast<SolutionVectors *>(env_calloc(model->env, 1, sizeof(SolutionVectors)));
    solution_vectors_reset(model->env, v);
    model->solution_vectors = v;
    v->x = make_array<double>({1, 2, 3, 4});
    v->pi = make_array<double>({0, 0, 0, 0, 0});
    EXPECT_EQ(lp_solution_available(model, LP_SOLUTION_PRIMAL), 1);
    EXPECT_EQ(lp_solution_available(model, LP_SOLUTION_DUAL), 0);  // no reduced costs
    // Duals alone were not enough: the dual solution counts as available once both pi and rc are
    // present.
    v->rc = make_array<double>({0, 0, 0, 0});
    EXPECT_EQ(lp_solution_available(model, LP_SOLUTION_DUAL), 1);
    EXPECT_EQ(lp_solution_available(model, LP_SOLUTION_BASIS), 0);

    SimplexWork *w = give_workspace();
    EXPECT_EQ(lp_has_basis_info(model), 1);
    // Five entries are nonnegative, one for each of the M rows, as a basis needs.
    w->basis.published = make_array<int32_t>({0, 1, 2, 3, 4, -1, -1, -1, -1});
    EXPECT_EQ(lp_solution_available(model, LP_SOLUTION_BASIS), 1);
    EXPECT_EQ(lp_warmstart_mode(model->env, model), 1);
}

TEST_F(LpSolutionTest, WarmStartStates) {
    EXPECT_EQ(warm_start_ready(model), 0);
    const double pstart[N] = {1, 2, 3, 4};
    ASSERT_EQ(start_vectors_set(model, 1, 0, N, nullptr, pstart), 0);
    ASSERT_NE(model->basis, nullptr);
    // Having a basis record is not having a basis: this one holds primal start values alone.
    EXPECT_EQ(lp_has_basis_info(model), 0);  // start values only
    struct Case {
        int state;
        int ready, full;
    };
    const Case cases[] = {{START_STATE_GIVEN, 0, 0},
                          {START_STATE_COMPLETE, 1, 1},
                          {START_STATE_PRIMAL, 1, 0},
                          {START_STATE_DUAL, 1, 0}};
    for (const Case &c : cases) {
        model->basis->start_state = c.state;
        // The size covers columns and rows, so the outcome of each case depends on the state
        // alone.
        model->basis->size = N + M;
        EXPECT_EQ(warm_start_ready(model), c.ready) << c.state;
        EXPECT_EQ(warm_start_full(model), c.full) << c.state;
        EXPECT_EQ(lp_warmstart_mode(model->env, model), c.ready ? 2 : 0) << c.state;
    }
}

TEST_F(LpSolutionTest, VectorCopiesTakeTheUsersSense) {
    EXPECT_EQ(lp_solution_x(model, 0, N, nullptr, nullptr), 10005);
    SolutionVectors *v =
        static_cast<SolutionVectors *>(env_calloc(model->env, 1, sizeof(SolutionVectors)));
    solution_vectors_reset(model->env, v);
    model->solution_vectors = v;
    v->x = make_array<double>({1, 2, 3, 4});
    v->rc = make_array<double>({1, -1, 2, -2});
    double out[N];
    EXPECT_EQ(lp_solution_slack(model, 0, 1, nullptr, out), 10005);  // no slacks
    // For a maximization the stored reduced costs come back negated, so 1, -1, 2, -2 reads as -1,
    // 1, -2, 2. The length -1 asks for all columns.
    model->data->model_sense = -1;
    ASSERT_EQ(lp_solution_rc(model, 0, -1, nullptr, out), 0);
    EXPECT_EQ(std::vector<double>(out, out + N), (std::vector<double>{-1, 1, -2, 2}));
    // Columns 3 and 4 are requested, but the last valid index is N - 1 = 3.
    EXPECT_EQ(lp_solution_x(model, 3, 2, nullptr, out), 10006);
    const int bad[1] = {N};
    EXPECT_EQ(lp_solution_x(model, 0, 1, bad, out), 10006);
    double x[N];
    EXPECT_EQ(lp_solution_primal(model, x, nullptr), 0);
    EXPECT_EQ(x[3], 4);
    // Asking for slacks as well makes the call fail, because the record has x but no slack array.
    EXPECT_EQ(lp_solution_primal(model, x, out), 10005);
}

TEST_F(LpSolutionTest, WorkspaceBasisAndHeader) {
    SimplexWork *w = give_workspace();
    int vb[N], cb[M];
    EXPECT_EQ(lp_solution_basis(model, vb, cb), 10005);
    // Columns come first, then rows. A nonnegative entry is a position in the basis header and
    // reads as 0 (basic); -1 and -3 pass through, while -5 reads as -2 and -6 as -3.
    w->basis.published = make_array<int32_t>({3, -5, -3, -1, 0, -2, 1, -6, 2});
    w->basis.published_len = N + M;
    ASSERT_EQ(lp_solution_basis(model, vb, cb), 0);
    EXPECT_EQ(std::vector<int>(vb, vb + N), (std::vector<int>{0, -2, -3, -1}));
    EXPECT_EQ(std::vector<int>(cb, cb + M), (std::vector<int>{0, -2, 0, -3, 0}));
    EXPECT_EQ(simplex_basis_head(w, 3), 0);
    // Position 2 is held by entry 8, the row 4, hence N + 4. No entry holds position 4, and M lies
    // past the last position, so both give -1.
    EXPECT_EQ(simplex_basis_head(w, 2), N + 4);
    EXPECT_EQ(simplex_basis_head(w, 4), -1);
    EXPECT_EQ(simplex_basis_head(w, M), -1);
    EXPECT_EQ(lp_solution_cbasis(model, M - 1, 2, nullptr, cb), 10006);
}

TEST_F(LpSolutionTest, PrimalPointIsRefreshedFromTheColumns) {
    SimplexWork *w = give_workspace();
    // Column j has a 1 in row j; row 4 is empty.
    w->lp.col_start = make_array<int64_t>({0, 1, 2, 3, 4});
    w->lp.col_len = make_array<int32_t>({1, 1, 1, 1});
    w->lp.row_ind = make_array<int32_t>({0, 1, 2, 3});
    w->lp.values = make_array<double>({1, 1, 1, 1});
    w->lp.rhs = make_array<double>({1, 2, 3, 4, 5});
    // The trailing 9s are stale row values that must not be returned: slacks are recomputed as rhs
    // minus row activity, for example 1 - 0.5 = 0.5 in row 0 and 5 - 0 = 5 in the empty row 4.
    w->x = make_array<double>({0.5, 1, 0, 4, 9, 9, 9, 9, 9});
    double x[N], slack[M];
    ASSERT_EQ(simplex_get_x_slack_dispatch(w, x, slack), 0);
    EXPECT_EQ(std::vector<double>(slack, slack + M), (std::vector<double>{0.5, 1, 3, 0, 5}));
    EXPECT_EQ(x[3], 4);
    double s[2];
    ASSERT_EQ(simplex_get_slack_dispatch(model, 3, 2, nullptr, s), 0);
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[1], 5);
    ASSERT_EQ(lp_solution_primal(model, x, slack), 0);
    EXPECT_EQ(slack[2], 3);
}

}  // namespace
