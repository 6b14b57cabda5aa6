// The solution pool: arrival order among equal objectives, the duplicate
// replacement rule, a small capacity, original-space points, fingerprints
// of all-zero and tiny points, PoolIgnore duplicates in original space,
// the granular cutoff, the pool-gap trim, and allocation failures that
// leave the pool as it was and nothing allocated.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "counted_env.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/solution_pool.h"

namespace {

SolutionPoolSettings make_settings(int32_t capacity) {
    SolutionPoolSettings s{};
    s.capacity = capacity;
    s.is_root = 1;
    s.cutoff_param = 1e100;
    s.objective_step = 0.0;
    s.objective_constant = 0.0;
    s.int_feas_tol = 1e-5;
    s.optimality_tol = 1e-6;
    s.pool_gap = 1e100;
    s.pool_gap_abs = 1e100;
    return s;
}

// Four integer columns and two continuous ones.
struct SmallModel {
    std::vector<char> types{'I', 'I', 'B', 'I', 'C', 'C'};
    PoolModelView view{};
    SmallModel() {
        view.col_count = int32_t(types.size());
        view.col_types = types.data();
    }
};

class SolutionPoolTest : public CountedEnvTest {
  protected:
    void make(int32_t capacity, SolutionPoolSettings s = make_settings(10)) {
        s.capacity = capacity;
        ASSERT_EQ(solution_pool_create(env, &s, nullptr, nullptr, nullptr, &pool), 0);
    }
    void TearDown() override {
        solution_pool_free(env, &pool);
        EXPECT_EQ(pool, nullptr);
        EXPECT_EQ(live_blocks(), 0);
        CountedEnvTest::TearDown();
    }
    int insert(const std::vector<double> &x, double obj, int32_t source = 1, int *stored = nullptr) {
        const PoolOffer offer{.x = x.data(), .obj = obj, .source = source};
        return solution_pool_insert(env, pool, &model.view, nullptr, &offer, stored, nullptr);
    }
    std::vector<double> point(int32_t i) {
        std::vector<double> out(model.types.size());
        int found = 0;
        solution_pool_get_x(pool, int32_t(out.size()), i, out.data(), &found);
        EXPECT_EQ(found, 1) << "entry " << i;
        return out;
    }
    // The invariants every insertion keeps.
    void check_invariants() {
        for (int32_t i = 1; i < pool->count; i++) EXPECT_LE(pool->entries[i - 1].obj, pool->entries[i].obj);
        for (int32_t i = pool->count; i < pool->allocated; i++) {
            EXPECT_EQ(pool->entries[i].solution, nullptr);
            EXPECT_EQ(pool->entries[i].obj, 1e100);
        }
        int32_t first = -1;
        for (int32_t i = 0; i < pool->count; i++) {
            const PoolSolution *s = pool->entries[i].solution;
            ASSERT_NE(s, nullptr);
            EXPECT_TRUE((s->x != nullptr) != (s->x_orig != nullptr) || s->storage == 1);
            if (first < 0 && s->x != nullptr) first = i;
        }
        EXPECT_EQ(pool->first_model_point, first);
        if (first >= 0) {
            EXPECT_NE(pool->entries[first].solution->storage, 1);
        }
    }

    SmallModel model;
    SolutionPool *pool = nullptr;
};

TEST_F(SolutionPoolTest, EqualObjectivesKeepArrivalOrderAndPointsReadBack) {
    make(10);
    const std::vector<double> a{1, 0, 0, 0, 0, 0}, b{0, 1, 0, 0, 0, 0}, c{0, 0, 1, 0, 2.5, 0},
        d{3, 2, 1, 4, 0.5, 7};
    ASSERT_EQ(insert(a, 5.0, 11), 0);
    ASSERT_EQ(insert(b, 5.0, 12), 0);
    ASSERT_EQ(insert(d, 7.0, 14), 0);
    ASSERT_EQ(insert(c, 4.0, 13), 0);
    ASSERT_EQ(pool->count, 4);
    EXPECT_EQ(pool->insert_count, 4);
    const int32_t sources[] = {13, 11, 12, 14};
    for (int32_t i = 0; i < 4; i++) EXPECT_EQ(pool->entries[i].solution->source, sources[i]) << i;
    // Sparse and dense entries read back exactly.
    EXPECT_EQ(point(0), c);
    EXPECT_EQ(point(1), a);
    EXPECT_EQ(point(2), b);
    EXPECT_EQ(point(3), d);
    EXPECT_EQ(pool->entries[1].solution->storage, 1);   // mostly zero: sparse
    EXPECT_EQ(pool->entries[3].solution->storage, -1);  // dense
    check_invariants();
    int found = 1;
    std::vector<double> out(6);
    solution_pool_get_x(pool, 6, 4, out.data(), &found);
    EXPECT_EQ(found, 0);
}

// A better duplicate of the incumbent takes its place: the sparse entry
// behind it is read dense while the old incumbent goes, then stored sparse
// again, and none of its arrays is left behind (the teardown counts them).
TEST_F(SolutionPoolTest, AnIncumbentReplacedByItsDuplicateLeavesNoSparseArraysBehind) {
    make(10);
    const std::vector<double> a{1, 0, 0, 0, 0, 0}, c{3, 2, 1, 4, 0.5, 7};
    ASSERT_EQ(insert(a, 5.0), 0);
    ASSERT_EQ(insert(c, 4.0), 0);
    ASSERT_EQ(pool->entries[1].solution->storage, 1);
    ASSERT_EQ(insert(c, 3.0), 0);
    ASSERT_EQ(pool->count, 2);
    EXPECT_EQ(pool->entries[0].obj, 3.0);
    EXPECT_EQ(point(0), c);
    EXPECT_EQ(point(1), a);
    check_invariants();
}

TEST_F(SolutionPoolTest, DuplicateReplacedOnlyWhenBetterByMoreThanEps) {
    make(10);
    const std::vector<double> a{1, 2, 0, 1, 0.3, 0};
    // The same integer values with other continuous values: a duplicate.
    const std::vector<double> a2{1, 2, 0, 1, 0.9, 4};
    const std::vector<double> other{1, 2, 1, 1, 0.3, 0};
    ASSERT_EQ(insert(a, 100.0, 1), 0);
    ASSERT_EQ(insert(other, 120.0, 3), 0);
    const double eps = 100.0 * 1e-10 + 1e-10;
    struct Case {
        double obj;
        bool replaces;
    } cases[] = {{100.0, false}, {100.0 - 0.5 * eps, false}, {101.0, false}, {100.0 - 2 * eps, true}};
    int32_t source = 10;
    for (const Case &c : cases) {
        const double before = pool->entries[0].obj;
        int stored = -1;
        ASSERT_EQ(insert(a2, c.obj, source, &stored), 0);
        EXPECT_EQ(pool->count, 2) << c.obj;
        EXPECT_EQ(stored, c.replaces ? 1 : 0) << c.obj;
        EXPECT_EQ(pool->entries[0].obj, c.replaces ? c.obj : before) << c.obj;
        EXPECT_EQ(pool->entries[0].solution->source, c.replaces ? source : 1) << c.obj;
        source++;
    }
    EXPECT_EQ(point(0), a2);
    int32_t index = -2;
    ASSERT_EQ(solution_list_find_duplicate(&model.view, env, pool, a.data(), 100.0, &index, nullptr), 0);
    EXPECT_EQ(index, 0);
    ASSERT_EQ(solution_list_find_duplicate(&model.view, env, pool, other.data(), 120.0, &index, nullptr), 0);
    EXPECT_EQ(index, 1);
    const std::vector<double> fresh{0, 0, 0, 5, 0, 0};
    ASSERT_EQ(solution_list_find_duplicate(&model.view, env, pool, fresh.data(), 90.0, &index, nullptr), 0);
    EXPECT_EQ(index, -1);
    check_invariants();
}

TEST_F(SolutionPoolTest, CapacityThreeDisplacesWorstAndRefusesWorse) {
    make(3);
    for (int k = 0; k < 3; k++) ASSERT_EQ(insert({double(k), 0, 0, 0, 0, 0}, 10.0 + k, k), 0);
    int stored = -1;
    ASSERT_EQ(insert({9, 0, 0, 0, 0, 0}, 20.0, 9, &stored), 0);  // worse: not stored
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(pool->count, 3);
    EXPECT_EQ(pool->entries[2].obj, 12.0);
    ASSERT_EQ(insert({8, 0, 0, 0, 0, 0}, 11.5, 8, &stored), 0);  // pushes 12 out
    EXPECT_EQ(stored, 1);
    ASSERT_EQ(pool->count, 3);
    EXPECT_EQ(pool->entries[0].obj, 10.0);
    EXPECT_EQ(pool->entries[1].obj, 11.0);
    EXPECT_EQ(pool->entries[2].obj, 11.5);
    ASSERT_EQ(insert({7, 0, 0, 0, 0, 0}, 1.0, 7), 0);  // a new best always lands
    EXPECT_EQ(pool->entries[0].obj, 1.0);
    EXPECT_EQ(pool->entries[2].obj, 11.0);
    EXPECT_LE(pool->allocated, 4);
    EXPECT_EQ(pool->best_cutoff, 1.0);
    check_invariants();
}

TEST_F(SolutionPoolTest, OriginalSpacePointStaysDenseAndIsNoIncumbent) {
    make(10);
    const std::vector<char> otypes{'I', 'C', 'C', 'C'};
    const PoolOriginalView orig{4, otypes.data(), nullptr, nullptr, nullptr, 0, 0, nullptr};
    const std::vector<double> xo{0, 0, 0, 1};  // mostly zero, yet kept dense
    const PoolOffer offer{.x_orig = xo.data(), .obj = 1.0, .orig_cols = 4, .source = 5};
    ASSERT_EQ(solution_pool_insert(env, pool, &model.view, &orig, &offer, nullptr, nullptr), 0);
    ASSERT_EQ(pool->count, 1);
    EXPECT_EQ(pool->first_model_point, -1);
    EXPECT_EQ(pool->entries[0].fingerprint, 0.0);
    ASSERT_EQ(insert({1, 0, 0, 0, 0, 0}, 2.0), 0);
    ASSERT_EQ(insert({0, 1, 0, 0, 0, 0}, 3.0), 0);
    EXPECT_EQ(pool->first_model_point, 1);
    const PoolSolution *s = pool->entries[0].solution;
    ASSERT_NE(s->x_orig, nullptr);
    EXPECT_EQ(s->x, nullptr);
    EXPECT_EQ(s->storage, 0);
    EXPECT_EQ(std::vector<double>(s->x_orig, s->x_orig + 4), xo);
    EXPECT_EQ(pool->entries[2].solution->storage, 1);
    std::vector<double> out(6);
    int found = 1;
    solution_pool_get_x(pool, 6, 0, out.data(), &found);
    EXPECT_EQ(found, 0);
    check_invariants();
}

// A point that duplicates a held original-space point (which is kept) and
// a worse model-space one (which goes): the model-space entry behind it,
// stored sparse, becomes the incumbent and is read dense.
TEST_F(SolutionPoolTest, KeptOriginalDuplicateLeavesTheNextModelPointAsIncumbent) {
    make(10);
    const std::vector<char> otypes{'I', 'I', 'C'};
    const PoolOriginalView orig{3, otypes.data(), nullptr, nullptr, nullptr, 0, 0, nullptr};
    auto insert_both = [&](const double *x, std::vector<double> xo, double obj, int *stored) {
        const PoolOffer offer{.x = x, .x_orig = xo.data(), .obj = obj, .orig_cols = 3, .source = 1};
        return solution_pool_insert(env, pool, &model.view, &orig, &offer, stored, nullptr);
    };
    int stored = -1;
    ASSERT_EQ(insert_both(nullptr, {1, 1, 0}, 5.0, &stored), 0);
    const std::vector<double> held{2, 0, 0, 0, 0, 0};
    ASSERT_EQ(insert_both(held.data(), {2, 0, 0}, 7.0, &stored), 0);
    const std::vector<double> behind{3, 0, 0, 0, 0, 0};
    ASSERT_EQ(insert_both(behind.data(), {3, 0, 0}, 8.0, &stored), 0);
    ASSERT_EQ(pool->count, 3);
    ASSERT_EQ(pool->first_model_point, 1);
    ASSERT_EQ(pool->entries[2].solution->storage, 1);

    ASSERT_EQ(insert_both(held.data(), {1, 1, 0}, 5.0, &stored), 0);
    EXPECT_EQ(stored, 0);
    ASSERT_EQ(pool->count, 2);
    EXPECT_EQ(pool->entries[0].obj, 5.0);
    EXPECT_EQ(pool->entries[1].obj, 8.0);
    EXPECT_EQ(pool->first_model_point, 1);
    ASSERT_NE(pool->entries[1].solution->x, nullptr);
    EXPECT_EQ(std::vector<double>(pool->entries[1].solution->x, pool->entries[1].solution->x + 6),
              behind);
    check_invariants();
}

TEST_F(SolutionPoolTest, FingerprintOfZeroAndTinyPointsIsNeverZero) {
    const std::vector<double> zero(6, 0.0);
    EXPECT_EQ(solution_fingerprint(&model.view, 1e-5, zero.data()), 1e-100);
    // Tiny values round to zero in integer columns and are below the
    // tolerance in the compared continuous columns.
    const std::vector<double> tiny{1e-100, -1e-100, 1e-100, 0, 1e-100, 1e-100};
    EXPECT_EQ(solution_fingerprint(&model.view, 1e-5, tiny.data()), 1e-100);
    const std::vector<char> sos{0, 0, 0, 0, 1, 0};
    PoolModelView with_sos = model.view;
    with_sos.sos_member = sos.data();
    EXPECT_EQ(solution_fingerprint(&with_sos, 1e-5, tiny.data()), 1e-100);
    const std::vector<double> member{0, 0, 0, 0, 0.5, 0};
    EXPECT_DOUBLE_EQ(solution_fingerprint(&with_sos, 1e-5, member.data()), 1.0 / 6.0);
    const std::vector<char> otypes{'I', 'S', 'C'};
    const PoolOriginalView orig{3, otypes.data(), nullptr, nullptr, nullptr, 0, 0, nullptr};
    const double otiny[] = {1e-100, 1e-100, 1e-100};
    EXPECT_EQ(solution_orig_fingerprint(&orig, otiny), 1e-100);

    // An all-zero point is stored with its nonzero fingerprint and found
    // again as a duplicate.
    make(10);
    ASSERT_EQ(insert(zero, 0.0), 0);
    EXPECT_EQ(pool->entries[0].fingerprint, 1e-100);
    int stored = -1;
    ASSERT_EQ(insert(tiny, 0.0, 2, &stored), 0);
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(pool->count, 1);
}

TEST_F(SolutionPoolTest, PoolIgnoreColumnsMakeOriginalDuplicates) {
    make(10);
    const std::vector<char> otypes{'I', 'I', 'C'};
    const std::vector<int32_t> ignore{0, 1, 0};
    const PoolOriginalView orig{3, otypes.data(), ignore.data(), nullptr, nullptr, 0, 0, nullptr};
    auto insert_orig = [&](std::vector<double> xo, double obj, int32_t source, int *stored) {
        const PoolOffer offer{.x_orig = xo.data(), .obj = obj, .orig_cols = 3, .source = source};
        return solution_pool_insert(env, pool, &model.view, &orig, &offer, stored, nullptr);
    };
    int stored = -1;
    ASSERT_EQ(insert_orig({1, 0, 0.25}, 50.0, 1, &stored), 0);
    ASSERT_EQ(stored, 1);
    // Differs only in the ignored column: a duplicate, not better.
    ASSERT_EQ(insert_orig({1, 7, 0.25}, 50.0, 2, &stored), 0);
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(pool->count, 1);
    // Differs in a compared column: a new solution.
    ASSERT_EQ(insert_orig({1, 7, 0.5}, 50.0, 3, &stored), 0);
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(pool->count, 2);
    // Better by more than eps: replaces the held one.
    const double eps = 50.0 * 1e-10 + 1e-10;
    ASSERT_EQ(insert_orig({1, 3, 0.25}, 50.0 - 5 * eps, 4, &stored), 0);
    EXPECT_EQ(stored, 1);
    ASSERT_EQ(pool->count, 2);
    EXPECT_EQ(pool->entries[0].solution->source, 4);
    EXPECT_EQ(pool->entries[1].solution->source, 3);
    check_invariants();
}

TEST(SolutionPoolCutoff, GranularAndPlainCutoff) {
    SolutionPoolSettings s = make_settings(10);
    s.objective_step = 1.0;
    const double c = cutoff_from_objective(&s, 10.0);
    const double tol = std::fmax(std::fmax(1.1e-5, s.int_feas_tol), s.optimality_tol);
    EXPECT_NEAR(c, 9.0 + tol, 1e-14);
    EXPECT_GT(c, 9.0);
    EXPECT_LE(c, 10.0 - (10.0 * 1e-10 + 1e-10));
    // With an objective constant the granular values are shifted by it:
    // below -3.5 with constant 0.5 the next one is -4.5.
    s.objective_constant = 0.5;
    EXPECT_NEAR(cutoff_from_objective(&s, -3.5), -4.5 + std::fmax(1e-6 + 3.5e-6, 1e-5), 1e-12);
    s.objective_constant = 0.0;
    s.objective_step = 0.0;
    EXPECT_DOUBLE_EQ(cutoff_from_objective(&s, 10.0), 10.0 - (1e-9 + 1e-10));
    EXPECT_EQ(cutoff_from_objective(&s, 1e100), 1e100);
    s.cutoff_param = 4.0;
    EXPECT_EQ(cutoff_from_objective(&s, 10.0), 4.0);
}

TEST_F(SolutionPoolTest, PoolGapTrimsAfterNewBestButKeepsBest) {
    SolutionPoolSettings s = make_settings(10);
    s.pool_gap = 0.1;
    make(10, s);
    const double limit100 = 100.0 + 1e-10 + 0.1000000001 * 100.0;
    ASSERT_EQ(insert({1, 0, 0, 0, 0, 0}, 115.0), 0);
    ASSERT_EQ(insert({2, 0, 0, 0, 0, 0}, 120.0), 0);  // placed last, within 10% of 115
    ASSERT_EQ(insert({3, 0, 0, 0, 0, 0}, 118.0), 0);  // in the middle: no trim
    EXPECT_EQ(pool->count, 3);
    ASSERT_EQ(insert({4, 0, 0, 0, 0, 0}, 108.0), 0);  // new best: 120 goes
    ASSERT_EQ(pool->count, 3);
    EXPECT_EQ(pool->entries[2].obj, 118.0);
    ASSERT_EQ(insert({5, 0, 0, 0, 0, 0}, 100.0), 0);  // new best: 108 stays, 115 and 118 go
    EXPECT_DOUBLE_EQ(pool_gap_limit(pool), limit100);
    ASSERT_EQ(pool->count, 2);
    EXPECT_EQ(pool->entries[0].obj, 100.0);
    EXPECT_EQ(pool->entries[1].obj, 108.0);
    ASSERT_EQ(insert({6, 0, 0, 0, 0, 0}, 110.0), 0);  // placed last, just within the gap
    EXPECT_EQ(pool->count, 3);
    ASSERT_EQ(insert({7, 0, 0, 0, 0, 0}, 110.1), 0);  // placed last, beyond it
    EXPECT_EQ(pool->count, 3);
    EXPECT_EQ(pool->entries[2].obj, 110.0);
    check_invariants();
    // A lone entry is never trimmed.
    SolutionPool *single = nullptr;
    ASSERT_EQ(solution_pool_create(env, &s, nullptr, nullptr, nullptr, &single), 0);
    const std::vector<double> x{1, 1, 1, 1, 0, 0};
    const PoolOffer offer{.x = x.data(), .obj = 1e6, .source = 1};
    ASSERT_EQ(solution_pool_insert(env, single, &model.view, nullptr, &offer, nullptr, nullptr), 0);
    EXPECT_EQ(single->count, 1);
    solution_pool_free(env, &single);
}

// Every allocation of create and insert fails in turn: the call reports
// 10001, the pool is left as it was, and nothing stays allocated.
TEST_F(SolutionPoolTest, AllocationFailuresLeavePoolUnchanged) {
    const SolutionPoolSettings s = make_settings(10);
    for (int budget = 0; budget < 2; budget++) {
        SolutionPool *p = nullptr;
        blocks.fail_after = budget;
        EXPECT_EQ(solution_pool_create(env, &s, nullptr, nullptr, nullptr, &p), 10001);
        blocks.fail_after = -1;
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(live_blocks(), 0);
    }
    make(10);
    const std::vector<double> a{1, 0, 0, 0, 0, 0}, dup{1, 0, 0, 0, 0.5, 0};
    ASSERT_EQ(insert(a, 10.0, 1), 0);
    ASSERT_EQ(insert({0, 2, 0, 0, 0, 0}, 11.0, 2), 0);
    for (int budget = 0;; budget++) {
        const int live = live_blocks();
        blocks.fail_after = budget;
        // A better duplicate of the first entry: would replace it.
        const int rc = insert(dup, 5.0, 3);
        blocks.fail_after = -1;
        if (rc == 0) break;
        ASSERT_EQ(rc, 10001);
        EXPECT_EQ(live_blocks(), live);
        ASSERT_EQ(pool->count, 2);
        EXPECT_EQ(pool->entries[0].obj, 10.0);
        EXPECT_EQ(pool->entries[0].solution->source, 1);
        EXPECT_EQ(pool->insert_count, 2);
        ASSERT_LT(budget, 10);
    }
    EXPECT_EQ(pool->count, 2);
    EXPECT_EQ(pool->entries[0].obj, 5.0);
    // Filling past the allocated entries grows the array; failures there
    // also leave the pool as it was.
    for (int k = 0; k < 6; k++) {
        for (int budget = 0;; budget++) {
            const int count = pool->count;
            blocks.fail_after = budget;
            const int rc = insert({0, 0, 0, double(k + 3), 0, 0}, 20.0 + k, 10 + k);
            blocks.fail_after = -1;
            if (rc == 0) break;
            ASSERT_EQ(rc, 10001);
            EXPECT_EQ(pool->count, count);
            ASSERT_LT(budget, 10);
        }
    }
    EXPECT_EQ(pool->count, 8);
    check_invariants();
}

// Model-space points are compared in original space through the map: two
// points that differ only in a model column that maps to an ignored
// original column are duplicates there, though not in model space.  A map
// that fails leaves the pool as it was, and so do allocation failures.
int map_to_original(void *context, const double *x, double *out) {
    if (context != nullptr && *static_cast<int *>(context) != 0) return 10003;
    out[0] = x[0];
    out[1] = x[1] + x[2];  // ignored column
    out[2] = x[4];
    return 0;
}

TEST_F(SolutionPoolTest, ModelPointsComparedInOriginalSpaceThroughTheMap) {
    make(10);
    const std::vector<char> otypes{'I', 'I', 'C'};
    const std::vector<int32_t> ignore{0, 1, 0};
    int fail_map = 0;
    const PoolOriginalView orig{3, otypes.data(), ignore.data(), map_to_original, &fail_map, 0, 0, nullptr};
    auto put = [&](std::vector<double> x, double obj, int32_t source, int *stored) {
        const PoolOffer offer{.x = x.data(), .obj = obj, .source = source};
        return solution_pool_insert(env, pool, &model.view, &orig, &offer, stored, nullptr);
    };
    int stored = -1;
    ASSERT_EQ(put({2, 0, 1, 0, 0.5, 0}, 30.0, 1, &stored), 0);
    ASSERT_EQ(put({0, 0, 0, 9, 0, 0}, 31.0, 2, &stored), 0);  // sparse, held behind
    ASSERT_EQ(put({2, 1, 0, 0, 0.5, 0}, 30.0, 3, &stored), 0);
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(pool->count, 2);
    // Differs from the sparse entry in model space but not in original
    // space, and is better by more than eps: replaces it.
    ASSERT_EQ(put({0, 1, 0, 9, 0, 0}, 31.0 - 1e-7, 4, &stored), 0);
    EXPECT_EQ(stored, 1);
    ASSERT_EQ(pool->count, 2);
    EXPECT_EQ(pool->entries[1].solution->source, 4);
    fail_map = 1;
    EXPECT_EQ(put({2, 0, 1, 0, 0.5, 0}, 20.0, 5, &stored), 10003);
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(pool->count, 2);
    EXPECT_EQ(pool->entries[0].obj, 30.0);
    fail_map = 0;
    for (int budget = 0;; budget++) {
        const int live = live_blocks();
        blocks.fail_after = budget;
        const int rc = put({2, 0, 1, 0, 0.5, 0}, 20.0, 6, &stored);
        blocks.fail_after = -1;
        if (rc == 0) break;
        ASSERT_EQ(rc, 10001);
        EXPECT_EQ(live_blocks(), live);
        ASSERT_LT(budget, 10);
    }
    ASSERT_EQ(pool->count, 2);
    EXPECT_EQ(pool->entries[0].obj, 20.0);
    EXPECT_EQ(pool->entries[1].obj, 31.0 - 1e-7);
    check_invariants();
}

// With scenarios each scenario keeps its best point, also one that the
// main list has no room for, and a nested search's pool starts its
// scenario cutoffs from the root's through the scenario map.
TEST_F(SolutionPoolTest, ScenarioEntriesKeepBestPerScenario) {
    SolutionPoolSettings s = make_settings(1);
    s.scenario_count = 2;
    model.view.selector_begin = 2;  // columns 2 and 3 select the scenario
    make(1, s);
    for (int32_t k = 0; k < 2; k++) {
        EXPECT_EQ(pool->scenario_entries[k].obj, 1e100);
        EXPECT_NE(pool->scenario_entries[k].solution, nullptr);
        EXPECT_EQ(pool->scenario_bound[k], 1e100);
    }
    int stored = -1;
    ASSERT_EQ(insert({0, 0, 1, 0, 0, 0}, 10.0, 1, &stored), 0);
    EXPECT_EQ(stored, 1);
    ASSERT_EQ(insert({0, 0, 0, 1, 0, 0}, 12.0, 2, &stored), 0);  // no room in the list
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(pool->count, 1);
    ASSERT_EQ(insert({5, 0, 1, 0, 0, 0}, 11.0, 3, &stored), 0);  // not the best of scenario 0
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(pool->scenario_entries[0].obj, 10.0);
    EXPECT_EQ(pool->scenario_entries[0].solution->source, 1);
    EXPECT_EQ(pool->scenario_entries[1].obj, 12.0);
    EXPECT_EQ(pool->scenario_entries[1].solution->source, 2);
    EXPECT_EQ(pool->scenario_bound[0], cutoff_from_objective(&s, 10.0));
    EXPECT_EQ(pool->scenario_bound[1], cutoff_from_objective(&s, 12.0));
    // An original-space point finds its scenario through the map.
    const std::vector<char> otypes{'B', 'B', 'B'};
    const std::vector<int32_t> to_search{1, -1};
    const PoolOriginalView orig{3, otypes.data(), nullptr, nullptr, nullptr, 1, 2, to_search.data()};
    const std::vector<double> xo{0, 1, 0};  // original scenario 0, scenario 1 here
    const PoolOffer offer{.x_orig = xo.data(), .obj = 11.5, .orig_cols = 3, .source = 4};
    ASSERT_EQ(solution_pool_insert(env, pool, &model.view, &orig, &offer, &stored, nullptr), 0);
    EXPECT_EQ(stored, 1);
    EXPECT_EQ(pool->scenario_entries[1].obj, 11.5);
    EXPECT_NE(pool->scenario_entries[1].solution->x_orig, nullptr);

    SolutionPoolSettings nested_settings = s;
    nested_settings.is_root = 0;
    nested_settings.capacity = 3;
    const std::vector<int32_t> map{1, 0};
    for (int budget = 0;; budget++) {
        SolutionPool *nested = nullptr;
        blocks.fail_after = budget;
        const int rc = solution_pool_create(env, &nested_settings, nullptr, pool, map.data(), &nested);
        blocks.fail_after = -1;
        if (rc == 0) {
            EXPECT_EQ(nested->scenario_bound[0], cutoff_from_objective(&s, 11.5));
            EXPECT_EQ(nested->scenario_bound[1], cutoff_from_objective(&s, 10.0));
            solution_pool_free(env, &nested);
            break;
        }
        ASSERT_EQ(rc, 10001);
        EXPECT_EQ(nested, nullptr);
        ASSERT_LT(budget, 20);
    }
    check_invariants();
}

// A search's pool: the root keeps PoolSolutions entries, a nested search 3
// unless its PoolSearchMode is above 0; both start from Cutoff and the
// search's granularity, and the pool lands in the search's pool field.
TEST_F(SolutionPoolTest, SearchPoolTakesItsSettingsFromTheSearch) {
    ASSERT_EQ(KSMsetintparam(env, "PoolSolutions", 7), 0);
    ASSERT_EQ(KSMsetdblparam(env, "Cutoff", 55.0), 0);
    ASSERT_EQ(KSMsetdblparam(env, "PoolGap", 0.25), 0);
    MipSearch *root = nullptr;
    MipSearch *nested = nullptr;
    ASSERT_EQ(mip_search_new(env, &root), 0);
    ASSERT_EQ(mip_search_new(env, &nested), 0);
    nested->links.parent = root;
    nested->links.root = root;
    root->objective.objective_step = 1.0;
    SolutionPoolSettings s{};
    solution_pool_settings_for_search(root, &s);
    EXPECT_EQ(s.capacity, 7);
    EXPECT_EQ(s.is_root, 1);
    EXPECT_EQ(s.cutoff_param, 55.0);
    EXPECT_EQ(s.objective_step, 1.0);
    EXPECT_EQ(s.pool_gap, 0.25);
    solution_pool_settings_for_search(nested, &s);
    EXPECT_EQ(s.capacity, 3);
    EXPECT_EQ(s.is_root, 0);
    nested->settings.strategy.pool_search_mode = 2;
    solution_pool_settings_for_search(nested, &s);
    EXPECT_EQ(s.capacity, 7);
    ASSERT_EQ(solution_pool_create_for_search(root), 0);
    SolutionPool *pool_of_root = root->parts.solution_pool;
    ASSERT_NE(pool_of_root, nullptr);
    EXPECT_EQ(pool_of_root->search, root);
    EXPECT_EQ(pool_of_root->capacity, 7);
    EXPECT_EQ(pool_of_root->cutoff, 55.0);
    EXPECT_EQ(pool_of_root->best_cutoff, 55.0);
    EXPECT_EQ(pool_of_root->count, 0);
    EXPECT_EQ(pool_of_root->first_model_point, -1);
    EXPECT_EQ(pool_of_root->lp_solution_node, -1.0);
    solution_pool_free(env, &root->parts.solution_pool);
    mip_free_search(env, &nested);
    mip_free_search(env, &root);
}

}  // namespace
