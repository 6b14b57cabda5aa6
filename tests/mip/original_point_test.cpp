// Points from another space offered to a search: fitted to the search's
// bounds and integrality, then checked with the force their round trip
// earns (2 when they come back unchanged, 1 with the flag 0x2000 when
// not), or stored as original points; and the points a nested search is
// offered from its parent when it is made.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/solutions/original_point.h"
#include "mip/solutions/solution_pool.h"
#include "mip_test_models.h"
#include "model/model.h"
#include "presolve/driver/presolve_main.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// min -x0 - x1 - x2 with x0 integer in [0, 5], x1 binary, x2 in [0, 10]
// and x0 + x2 <= 8.
TestMip small_mip() {
    TestMip m;
    m.obj = {-1, -1, -1};
    m.lb = {0, 0, 0};
    m.ub = {5, 1, 10};
    m.types = {'I', 'B', 'C'};
    m.rows = {{{0, 2}, {1, 1}, '<', 8}};
    return m;
}

// The pool entry of the search's pool holding x (within 1e-5), or -1.
int32_t entry_of(const MipSearch *search, const std::vector<double> &x) {
    const SolutionPool *pool = search->parts.solution_pool;
    const int32_t n = static_cast<int32_t>(x.size());
    std::vector<double> got(x.size());
    for (int32_t k = 0; k < pool->count; k++) {
        int found = 0;
        solution_pool_get_x(pool, n, k, got.data(), &found);
        if (!found) continue;
        bool same = true;
        for (int32_t j = 0; j < n && same; j++) same = std::fabs(got[j] - x[j]) <= 1e-5;
        if (same) return k;
    }
    return -1;
}

class OriginalPointTest : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(build_test_mip(env, small_mip(), &model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        ASSERT_NE(search, nullptr);
    }
    void TearDown() override {
        mip_free_search(env, &search);
        QuietEnvTest::TearDown();
    }
    WorkCounter work{};
    MipSearch *search = nullptr;
};

// Values beyond a bound move onto it, fractional integers are rounded, a
// missing value becomes 0, a value within 1e-5 of an integer stays; a
// point that changed is checked as force 1 with the flag 0x2000, one that
// comes back as given as force 2 with its source.  Stored as an original
// point it carries the flag either way, at the objective it has as given.
TEST_F(OriginalPointTest, PointsAreFittedAndFlaggedByTheirRoundTrip) {
    struct Case {
        const char *what;
        std::vector<double> point;
        int store_original;
        std::vector<double> want;  // the point the pool holds
        int32_t want_source;
    };
    constexpr int32_t kSource = 5;
    const int32_t flagged = kSource | SOL_SRC_AROUND_SOLUTION;
    // Every point ends on x1 = 1 and x0 + x2 = 8, where nothing improves
    // it; the pool keeps integer values as integers (x2 is one too for
    // the search: the row makes it integral).
    const Case cases[] = {
        {"unchanged", {1, 1, 7}, 0, {1, 1, 7}, kSource},
        {"integer rounded down", {3.4, 1, 5}, 0, {3, 1, 5}, flagged},
        {"near-integer kept", {4.000001, 1, 4}, 0, {4, 1, 4}, kSource},
        {"above the upper bound", {6, 1, 3}, 0, {5, 1, 3}, flagged},
        {"missing value", {1e101, 1, 8}, 0, {0, 1, 8}, flagged},
        {"stored as given", {2, 1, 6}, 1, {2, 1, 6}, flagged},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A search of its own: an incumbent tightens the search's bounds
        // by the objective, which would fit the next point differently.
        mip_free_search(env, &search);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, small_mip(), &model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        int32_t result = 0;
        ASSERT_EQ(mip_check_original_point(c.store_original ? model : nullptr, search,
                                           c.point.data(), c.store_original, 1, kSource, &result,
                                           &work),
                  0);
        EXPECT_GT(result, 0) << result;
        const int32_t k = entry_of(search, c.want);
        ASSERT_GE(k, 0);
        const PoolEntry &e = search->parts.solution_pool->entries[k];
        EXPECT_EQ(e.solution->source, c.want_source);
        EXPECT_NEAR(e.obj, -9, 1e-5);
    }
}

// A point with a value at an infinite bound (or beyond, in magnitude) is
// no solution: fitted to the search's bounds it may become one and is
// checked as such, but the given point never enters the pool, stored as
// an original point or not.  x2 costs nothing in the last case, so that
// the fitted point has the given point's objective.
TEST_F(OriginalPointTest, APointAtAnInfiniteValueIsNeverStoredAsGiven) {
    struct Case {
        const char *what;
        double x2_cost;
        std::vector<double> point;
        int store_original;
        std::vector<double> fitted;  // the point the pool holds
    } cases[] = {
        {"checked", -1, {1e30, 1, 0}, 0, {5, 1, 0}},
        {"stored, another objective", -1, {1e30, 1, 0}, 1, {5, 1, 0}},
        {"stored, beyond infinity", -1, {0, -2e30, 3}, 1, {0, 0, 3}},
        {"stored, the same objective", 0, {1, 1, -1e30}, 1, {1, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mip_free_search(env, &search);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, small_mip(), &model), 0);
        ASSERT_EQ(KSMsetdblattrelement(model, "Obj", 2, c.x2_cost), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        ASSERT_EQ(create_search_over_copy(model, &work, &search), 0);
        int32_t result = 0;
        ASSERT_EQ(mip_check_original_point(c.store_original ? model : nullptr, search,
                                           c.point.data(), c.store_original, 1, 5, &result,
                                           &work),
                  0);
        EXPECT_GE(entry_of(search, c.fitted), 0);
        const SolutionPool *pool = search->parts.solution_pool;
        for (int32_t k = 0; k < pool->count; k++) {
            const PoolEntry &e = pool->entries[k];
            EXPECT_GT(e.obj, -1e29) << k;
            for (const double *x : {e.solution->x, e.solution->x_orig}) {
                if (x == nullptr) continue;
                for (int j = 0; j < 3; j++) EXPECT_LT(std::fabs(x[j]), 1e30) << k << " " << j;
            }
        }
    }
}

// A point that violates a row beyond the tolerances goes to the repair:
// the pool takes the repaired point, never the given one, and with an
// incumbent found the near-feasible slot stays empty.
TEST_F(OriginalPointTest, AnInfeasiblePointIsRepairedBeforeItIsTaken) {
    // x0 = 5 and x2 = 10 break x0 + x2 <= 8.
    const std::vector<double> point = {5, 1, 10};
    int32_t result = 0;
    ASSERT_EQ(mip_check_original_point(nullptr, search, point.data(), 0, 1, 5, &result, &work), 0);
    ASSERT_EQ(search->parts.solution_pool->count, 1);
    std::vector<double> x(3);
    int found = 0;
    solution_pool_get_x(search->parts.solution_pool, 3, 0, x.data(), &found);
    ASSERT_TRUE(found);
    EXPECT_LE(x[0] + x[2], 8 + 1e-6);
    EXPECT_GE(x[0], 0);
    EXPECT_LE(x[0], 5);
    EXPECT_TRUE(x[1] == 0 || x[1] == 1);
    EXPECT_EQ(x[0], std::floor(x[0]));
    EXPECT_EQ(entry_of(search, point), -1);
    EXPECT_TRUE(search->near_feasible.near_feasible_point.empty());
}

// A nested search takes its parent's solutions, best first, until its
// pool is full, and the parent's near-feasible point only when it has
// rank 0 and nothing else gave the new search an incumbent.  The parent
// works over the user's columns, min x0 + x1 + x2 with 3 x0 + 5 x1 >= 19,
// 5 x0 + 3 x1 >= 19, x0 and x1 integers in [0, 10] and x2 fixed at 2; the
// new search over the columns presolve keeps (x2 goes).
class ParentPointsTest : public QuietEnvTest {
  protected:
    void load(KSMmodel **m) {
        TestMip t;
        t.obj = {1, 1, 1};
        t.lb = {0, 0, 2};
        t.ub = {10, 10, 2};
        t.types = {'I', 'I', 'I'};
        t.rows = {{{0, 1}, {3, 5}, '>', 19}, {{0, 1}, {5, 3}, '>', 19}};
        ASSERT_EQ(build_test_mip(env, t, m), 0);
    }
    // The nested search, made under the parent after a presolve.
    void make_child() {
        ASSERT_NO_FATAL_FAILURE(load(&model));
        WorkCounter pre;
        work_counter_init(&pre, 0);
        int status = 0;
        ASSERT_EQ(presolve_run(model, 0, nullptr, &pre, &status), 0);
        ASSERT_NE(model->presolve_link.log, nullptr) << status;
        MipCreateOptions options;
        options.skip_root_processing = 1;
        ASSERT_EQ(mip_create_search_with(model, parent, 0, 0, &options, &child, &work), 0);
    }
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(load(&upper));
        ASSERT_EQ(create_search_over_copy(upper, &work, &parent), 0);
    }
    void TearDown() override {
        mip_free_search(env, &parent);
        KSMfreemodel(upper);
        QuietEnvTest::TearDown();
    }
    // The child's pool point k over the user's columns.
    std::vector<double> child_point(int32_t k) {
        std::vector<double> x(2), up(3, -1);
        int found = 0;
        solution_pool_get_x(child->parts.solution_pool, 2, k, x.data(), &found);
        EXPECT_TRUE(found);
        EXPECT_EQ(mip_uncrush_to_root(child, x.data(), up.data()), 0);
        return up;
    }
    KSMmodel *upper = nullptr;
    MipSearch *parent = nullptr;
    MipSearch *child = nullptr;
    WorkCounter work{};
};

TEST_F(ParentPointsTest, ANestedSearchTakesTheParentsPointsUntilItsPoolIsFull) {
    const std::vector<std::vector<double>> points = {
        {3, 2, 2}, {2, 3, 2}, {4, 2, 2}, {2, 4, 2}, {3, 3, 2}, {5, 1, 2}, {1, 5, 2}};
    for (const std::vector<double> &x : points) {
        int stored = 0;
        ASSERT_EQ(store_pool_point(parent, x, x[0] + x[1] + x[2], &stored, &work), 0);
        ASSERT_EQ(stored, 1);
    }
    ASSERT_NO_FATAL_FAILURE(make_child());
    const SolutionPool *pool = child->parts.solution_pool;
    ASSERT_GT(pool->capacity, 0);
    ASSERT_LT(pool->capacity, static_cast<int32_t>(points.size()));
    ASSERT_EQ(pool->count, pool->capacity);
    // The parent's pool runs best first: the new pool holds its head.
    const SolutionPool *parent_pool = parent->parts.solution_pool;
    for (int32_t k = 0; k < pool->count; k++) {
        std::vector<double> want(3);
        int found = 0;
        solution_pool_get_x(parent_pool, 3, k, want.data(), &found);
        ASSERT_TRUE(found);
        EXPECT_EQ(child_point(k), want) << k;
    }
}

TEST_F(ParentPointsTest, TheNearFeasiblePointNeedsRankZeroAndNoIncumbent) {
    struct Case {
        int32_t rank;
        bool parent_solution;
        std::vector<double> want_best;  // empty: the new pool stays empty
    };
    const Case cases[] = {
        {0, false, {4, 4, 2}},
        {1, false, {}},
        {0, true, {3, 2, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "rank " << c.rank << " solution "
                                          << c.parent_solution);
        if (c.parent_solution) {
            int stored = 0;
            ASSERT_EQ(store_pool_point(parent, {3, 2, 2}, 7, &stored, &work), 0);
        }
        MipNearFeasible &near = parent->near_feasible;
        ASSERT_EQ(near.near_feasible_point.reserve(parent->header.env, 3), 0);
        const double x[] = {4, 4, 2};
        for (int j = 0; j < 3; j++) near.near_feasible_point[j] = x[j];
        near.near_feasible_objective = 10;
        near.near_feasible_rank = c.rank;
        ASSERT_NO_FATAL_FAILURE(make_child());
        const SolutionPool *pool = child->parts.solution_pool;
        if (c.want_best.empty()) {
            EXPECT_EQ(pool->count, 0);
        } else {
            ASSERT_EQ(pool->count, 1);
            EXPECT_EQ(child_point(0), c.want_best);
        }
        // The nested search belongs to the parent's list; a fresh parent
        // for the next case.
        mip_free_search(env, &parent);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(create_search_over_copy(upper, &work, &parent), 0);
    }
}

}  // namespace
