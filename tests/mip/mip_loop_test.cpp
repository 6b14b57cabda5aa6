// The main loop's own records: the near-feasible slot of the search and of
// its workers, and the final status and results of a search.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kestrum_c.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "mip/search/mip_search_end.h"
#include "mip/search/near_feasible.h"
#include "model/model.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

class NearFeasibleSlot : public QuietEnvTest {
  protected:
    void make_model() {
        const double obj[] = {1.0, 2.0, -1.0};
        const double lb[] = {0, 0, 0};
        const double ub[] = {5, 5, 5};
        const char types[] = {'I', 'I', 'C'};
        ASSERT_EQ(KSMnewmodel(env, &model, "slot", 3, obj, lb, ub, types, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
};

// A point of strictly smaller rank stays; an equal or smaller rank
// replaces it; an objective of 1e101 is computed from the point.
TEST_F(NearFeasibleSlot, SmallerRankWinsAndObjectiveIsComputedOnRequest) {
    ASSERT_NO_FATAL_FAILURE(make_model());
    SearchBuilder search(env);
    search.model(model);
    MipSearch *s = search.get();

    int32_t rank = 0;
    const double *point = nullptr;
    mip_near_feasible_slot(s, nullptr, &point, nullptr, &rank);
    EXPECT_EQ(point, nullptr);
    EXPECT_EQ(rank, MIP_NEAR_FEASIBLE_NONE);

    const double a[] = {1, 1, 1};
    const double b[] = {2, 2, 2};
    const double c[] = {3, 3, 3};
    ASSERT_EQ(mip_store_near_feasible_point(env, s, nullptr, a, 10.0, 5), 0);
    ASSERT_EQ(mip_store_near_feasible_point(env, s, nullptr, b, 20.0, 7), 0);
    double objective = 0.0;
    mip_near_feasible_slot(s, nullptr, &point, &objective, &rank);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point[0], 1.0);
    EXPECT_EQ(objective, 10.0);
    EXPECT_EQ(rank, 5);

    ASSERT_EQ(mip_store_near_feasible_point(env, s, nullptr, c, 1e101, 5), 0);
    mip_near_feasible_slot(s, nullptr, &point, &objective, &rank);
    EXPECT_EQ(point[0], 3.0);
    EXPECT_DOUBLE_EQ(objective, 3.0 + 6.0 - 3.0);
    EXPECT_EQ(rank, 5);
}

// During a parallel phase a worker stores into its own slot and the
// search's stays as it was; outside the phase the worker argument is
// ignored.
TEST_F(NearFeasibleSlot, WorkerSlotOnlyDuringAParallelPhase) {
    ASSERT_NO_FATAL_FAILURE(make_model());
    SearchBuilder search(env);
    search.model(model);
    MipSearch *s = search.get();
    MipWorker worker;
    worker.thread.search = s;

    const double a[] = {1, 2, 3};
    s->header.in_parallel_phase = 1;
    ASSERT_EQ(mip_store_near_feasible_point(env, s, &worker, a, 4.0, 2), 0);
    EXPECT_EQ(worker.near_feasible.has_point, 1);
    EXPECT_EQ(worker.near_feasible.rank, 2);
    EXPECT_TRUE(s->near_feasible.near_feasible_point.empty());

    s->header.in_parallel_phase = 0;
    const double b[] = {4, 5, 6};
    ASSERT_EQ(mip_store_near_feasible_point(env, s, &worker, b, 9.0, 8), 0);
    int32_t rank = 0;
    const double *point = nullptr;
    mip_near_feasible_slot(s, &worker, &point, nullptr, &rank);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point[2], 6.0);
    EXPECT_EQ(rank, 8);
    EXPECT_EQ(worker.near_feasible.point[0], 1.0);
}

// The model-side questions go through the presolved model's stored search;
// without one there is no point and the rank is the "none" value.
TEST_F(NearFeasibleSlot, ModelQueriesThroughTheStoredSearch) {
    ASSERT_NO_FATAL_FAILURE(make_model());
    EXPECT_FALSE(mip_has_near_feasible_point(model));
    EXPECT_EQ(mip_near_feasible_rank(model), MIP_NEAR_FEASIBLE_NONE);
    double out[3] = {-1, -1, -1};
    int found = 7;
    ASSERT_EQ(mip_get_near_feasible_point(env, model, out, &found), 0);
    EXPECT_EQ(found, 0);

    // The model stands in for its own presolved model: no reductions.
    SearchBuilder search(env);
    search.model(model);
    model->presolve_link.presolved = model;
    model->mip_search = search.get();
    EXPECT_FALSE(mip_has_near_feasible_point(model));
    const double a[] = {1, 0, 4};
    EXPECT_EQ(mip_store_near_feasible_point(env, search.get(), nullptr, a, 1.0, 3), 0);
    EXPECT_TRUE(mip_has_near_feasible_point(model));
    EXPECT_EQ(mip_near_feasible_rank(model), 3);
    EXPECT_EQ(mip_get_near_feasible_point(env, model, out, &found), 0);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[2], 4.0);
    model->mip_search = nullptr;
    model->presolve_link.presolved = nullptr;
}

// The final status from the search's figures.
TEST(MipFinalStatus, SettledFromStatusOpenNodesSolutionsAndCutoff) {
    struct Case {
        int32_t status;
        double open;
        int32_t solutions;
        double best;
        double cutoff;
        int32_t expected;
        int bound_to_infinity;
    } cases[] = {
        {1, 0, 1, 21.0, 1e100, KSM_OPTIMAL, 0},     // tree exhausted with a solution
        {1, 0, 0, 1e100, 1e100, KSM_INFEASIBLE, 0},  // exhausted without one
        {1, 0, 0, 1e100, 5.0, KSM_CUTOFF, 0},        // nothing better than Cutoff
        {1, 3, 1, 21.0, 1e100, 1, 0},                // nodes left: the status stays
        {KSM_INFEASIBLE, 0, 2, 7.0, 1e100, KSM_OPTIMAL, 1},  // proven with a solution
        {KSM_INFEASIBLE, 0, 0, 1e100, 1e100, KSM_INFEASIBLE, 0},
        {KSM_INFEASIBLE, 0, 0, 1e100, 10.0, KSM_CUTOFF, 0},
        {KSM_OPTIMAL, 0, 0, 1e100, 10.0, KSM_CUTOFF, 0},
        // An incumbent beyond Cutoff by more than the slack of 1e-8 absolute
        // and relative is cut off; within the slack it stays optimal.
        {KSM_OPTIMAL, 0, 1, 21.000001, 21.0, KSM_CUTOFF, 0},
        {KSM_OPTIMAL, 0, 1, 21.0000001, 21.0, KSM_OPTIMAL, 0},
        {KSM_OPTIMAL, 0, 1, 21.0, 21.0, KSM_OPTIMAL, 0},
        {KSM_OPTIMAL, 0, 1, 20.0, 21.5, KSM_OPTIMAL, 0},
        {1, 0, 1, 22.0, 21.5, KSM_CUTOFF, 0},
        {KSM_NODE_LIMIT, 4, 1, 22.0, 21.5, KSM_NODE_LIMIT, 0},  // limits stay
        {KSM_TIME_LIMIT, 4, 0, 1e100, 1e100, KSM_TIME_LIMIT, 0},
    };
    for (const Case &c : cases) {
        MipFinalFigures f;
        f.status = c.status;
        f.open_nodes = c.open;
        f.solutions = c.solutions;
        f.best = c.best;
        f.cutoff = c.cutoff;
        int to_infinity = -1;
        EXPECT_EQ(mip_final_status(&f, &to_infinity), c.expected)
            << "status " << c.status << " open " << c.open << " sols " << c.solutions
            << " best " << c.best << " cutoff " << c.cutoff;
        EXPECT_EQ(to_infinity, c.bound_to_infinity) << "status " << c.status;
    }
}

}  // namespace
