// The model's solution store and the reads by SolutionNumber: the order of
// held points, duplicates, the PoolSolutions and pool-gap limits, SolCount
// and ObjVal, and the pool of a kept search answering in its place.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/model_solution_store.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "model/solution.h"
#include "model/solution_query.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

class ModelSolutionStore : public QuietEnvTest {
  protected:
    // min x0 + x1 + 2 x2 over three integer columns in [0, 10].
    void SetUp() override {
        QuietEnvTest::SetUp();
        const double obj[3] = {1.0, 1.0, 2.0};
        const double ub[3] = {10.0, 10.0, 10.0};
        const char vtype[3] = {'I', 'I', 'I'};
        ASSERT_EQ(KSMnewmodel(env, &model, "store", 3, obj, nullptr, ub, vtype, nullptr), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    int add(std::vector<double> x) {
        int added = -1;
        EXPECT_EQ(model_solution_store_add(model, x.data(), &added), 0);
        return added;
    }
    int sol_count() {
        int n = -1;
        EXPECT_EQ(KSMgetintattr(model, "SolCount", &n), 0);
        return n;
    }
    // The values of solution number k, read as the attributes read them.
    std::vector<double> solution(int k) {
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionNumber", k), 0);
        std::vector<double> x(3, -1.0);
        EXPECT_EQ(solution_values_for_query(model, 0, 3, nullptr, x.data()), 0);
        return x;
    }
};

TEST_F(ModelSolutionStore, OrdersByObjectiveThenFingerprintAndKeepsNoDuplicate) {
    EXPECT_EQ(add({1, 1, 1}), 1);  // 4
    EXPECT_EQ(add({2, 0, 0}), 1);  // 2, fingerprint 2
    EXPECT_EQ(add({0, 2, 0}), 1);  // 2, fingerprint 1: before the previous one
    EXPECT_EQ(add({2, 0, 0}), 0);  // held already
    EXPECT_EQ(sol_count(), 3);
    const MipResult *r = model->mip_result;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->store_capacity, 100);
    EXPECT_DOUBLE_EQ(r->obj_val, 2.0);
    // Number 0 comes from the store while the result holds no best point.
    EXPECT_EQ(solution(0), (std::vector<double>{0, 2, 0}));
    EXPECT_EQ(solution(1), (std::vector<double>{2, 0, 0}));
    EXPECT_EQ(solution(2), (std::vector<double>{1, 1, 1}));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionNumber", 3), 0);
    double v[3];
    EXPECT_EQ(solution_values_for_query(model, 0, 3, nullptr, v), KSM_ERROR_DATA_NOT_AVAILABLE);
}

// Equal objective and fingerprint: the points are ordered value by value.
TEST_F(ModelSolutionStore, EqualFingerprintsOrderValueByValue) {
    EXPECT_EQ(add({4, 0, 3}), 1);   // objective 10, fingerprint 5
    EXPECT_EQ(add({0, 10, 0}), 1);  // objective 10, fingerprint 5, smaller first value
    EXPECT_EQ(add({4, 0, 3}), 0);
    EXPECT_EQ(solution(0), (std::vector<double>{0, 10, 0}));
    EXPECT_EQ(solution(1), (std::vector<double>{4, 0, 3}));
}

TEST_F(ModelSolutionStore, PoolSolutionsOneDropsAWorsePointButCountsItAdded) {
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PoolSolutions", 1), 0);
    EXPECT_EQ(add({1, 0, 0}), 1);
    EXPECT_EQ(add({5, 0, 0}), 1);  // stored, then dropped again
    EXPECT_EQ(sol_count(), 1);
    EXPECT_EQ(solution(0), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(add({0, 0, 0}), 1);  // better: replaces it
    EXPECT_EQ(sol_count(), 1);
    EXPECT_EQ(solution(0), (std::vector<double>{0, 0, 0}));
    EXPECT_DOUBLE_EQ(model->mip_result->obj_val, 0.0);
}

TEST_F(ModelSolutionStore, PoolGapDropsTheTailAfterANewBest) {
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "PoolGapAbs", 2.5), 0);
    EXPECT_EQ(add({5, 0, 0}), 1);
    EXPECT_EQ(add({9, 0, 0}), 1);  // last: 9 > 5 + 2.5, dropped
    EXPECT_EQ(sol_count(), 1);
    EXPECT_EQ(add({7, 0, 0}), 1);
    EXPECT_EQ(add({3, 0, 0}), 1);  // new best 3: 7 goes, 5 stays
    EXPECT_EQ(sol_count(), 2);
    EXPECT_EQ(solution(1), (std::vector<double>{5, 0, 0}));
}

// ObjVal is kept in the model's sense.
TEST_F(ModelSolutionStore, MaximizationKeepsObjValInTheModelsSense) {
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(add({1, 0, 0}), 1);
    EXPECT_EQ(add({3, 0, 0}), 1);
    EXPECT_DOUBLE_EQ(model->mip_result->obj_val, 3.0);
    EXPECT_EQ(solution(0), (std::vector<double>{3, 0, 0}));
}

// Reset, clear and a result reset leave nothing behind (the sanitizer
// build reports a lost block).
TEST_F(ModelSolutionStore, ResetClearAndResultResetEmptyTheStore) {
    EXPECT_EQ(add({1, 0, 0}), 1);
    ASSERT_EQ(model_solution_store_reset(model), 0);
    EXPECT_EQ(model->mip_result->store_count, 0);
    EXPECT_EQ(model->mip_result->store_capacity, 100);
    EXPECT_EQ(add({1, 0, 0}), 1);
    model_solution_store_clear(model);
    EXPECT_EQ(model->mip_result->store_capacity, 0);
    EXPECT_EQ(model->mip_result->store_points, nullptr);
    EXPECT_EQ(add({2, 0, 0}), 1);
    mip_result_reset(model);
    EXPECT_EQ(model->mip_result->store_count, 0);
    EXPECT_EQ(sol_count(), 0);
    EXPECT_EQ(add({2, 0, 0}), 1);
    mip_result_free(model);
}

// The store grows past its first hundred points, in order.
TEST_F(ModelSolutionStore, GrowsBeyondTheFirstCapacity) {
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PoolSolutions", 1000), 0);
    for (int k = 150; k > 0; k--) EXPECT_EQ(add({double(k % 11), double(k / 11), 0}), 1);
    EXPECT_EQ(sol_count(), 150);
    EXPECT_EQ(model->mip_result->store_capacity, 220);
    const MipResult *r = model->mip_result;
    for (int i = 1; i < r->store_count; i++) EXPECT_LE(r->store_objs[i - 1], r->store_objs[i]);
}

// A kept search answers the numbers from its pool, and its model-space
// points come back over the model's columns.
TEST_F(ModelSolutionStore, KeptSearchAnswersFromItsPool) {
    EXPECT_EQ(add({9, 9, 9}), 1);  // the store is not read while a search is kept
    SearchBuilder search(model->env);
    search.model(model);
    SolutionPoolSettings settings{};
    settings.capacity = 10;
    settings.is_root = 1;
    settings.cutoff_param = 1e100;
    settings.int_feas_tol = 1e-5;
    settings.pool_gap = 1e100;
    settings.pool_gap_abs = 1e100;
    ASSERT_EQ(solution_pool_create(model->env, &settings, search.get(), nullptr, nullptr,
                                   &search.get()->parts.solution_pool),
              0);
    model->mip_search = search.get();
    const PoolModelView view{3, model->data->lin.vtype, nullptr, nullptr, nullptr, 0,
                             nullptr, nullptr, 0};
    WorkCounter work{};
    const double a[3] = {1, 0, 0}, b[3] = {0, 3, 0};
    SolutionPool *pool = search.get()->parts.solution_pool;
    const PoolOffer second{.x = b, .obj = 3.0, .source = 1};
    ASSERT_EQ(solution_pool_insert(model->env, pool, &view, nullptr, &second, nullptr, &work), 0);
    const PoolOffer best{.x = a, .obj = 1.0, .source = 1};
    ASSERT_EQ(solution_pool_insert(model->env, pool, &view, nullptr, &best, nullptr, &work), 0);
    EXPECT_EQ(solution(1), (std::vector<double>{0, 3, 0}));
    EXPECT_EQ(solution(0), (std::vector<double>{1, 0, 0}));
    EXPECT_EQ(solution(1), (std::vector<double>{0, 3, 0}));  // from the cache
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "SolutionNumber", 2), 0);
    const double *point = nullptr;
    EXPECT_EQ(solution_point_for_number(model, &point), KSM_ERROR_DATA_NOT_AVAILABLE);

    // A point handed over to the kept search goes into its pool.
    const double c[3] = {0, 0, 0};
    ASSERT_EQ(retained_search_add_solution(model, c), 0);
    EXPECT_EQ(search.get()->parts.solution_pool->count, 3);
    EXPECT_EQ(solution(0), (std::vector<double>{0, 0, 0}));
    model->mip_search = nullptr;
}

}  // namespace
