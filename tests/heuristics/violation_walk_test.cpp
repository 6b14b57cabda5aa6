// The weighted violation walk and the coefficient-sign point on small
// models with known feasible points: the returned point is checked against
// the model's rows and bounds, repeated walks are alike, and failed
// allocations give back every block.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../mip/counted_env.h"
#include "heuristic_fixture.h"
#include "heuristics/initial_heuristics.h"
#include "heuristics/violation_walk.h"
#include "kestrum_c.h"
#include "mip/solutions/model_solution_store.h"
#include "model/model.h"
#include "model/row_matrix.h"
#include "model/solution.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// The largest violation of x in m's rows and bounds (rows as given, '>'
// included), and whether integer columns hold integers.
double violation_of(const HeuristicModel &m, const std::vector<double> &x) {
    double worst = 0.0;
    for (size_t j = 0; j < x.size(); j++) {
        worst = std::max({worst, m.lb[j] - x[j], x[j] - m.ub[j]});
        if (m.types[j] != 'C') worst = std::max(worst, std::fabs(x[j] - std::round(x[j])));
    }
    for (const HeuristicRow &r : m.rows) {
        double activity = 0.0;
        for (size_t k = 0; k < r.ind.size(); k++) activity += r.val[k] * x[r.ind[k]];
        if (r.sense == '<') worst = std::max(worst, activity - r.rhs);
        if (r.sense == '>') worst = std::max(worst, r.rhs - activity);
        if (r.sense == '=') worst = std::max(worst, std::fabs(activity - r.rhs));
    }
    return worst;
}

struct WalkCase {
    std::string name;
    HeuristicModel model;
    std::vector<double> start;
    bool repairs;  // the walk ends with every row satisfied
};

// Models with a known feasible point each; the start is off it.
std::vector<WalkCase> walk_cases() {
    std::vector<WalkCase> cases;
    {
        // Satisfied already: nothing moves.
        HeuristicModel m;
        for (int j = 0; j < 3; j++) m.add_column('B', 0, 1, 1.0);
        m.add_row({0, 1, 2}, {1, 1, 1}, '<', 2);
        cases.push_back({"satisfied", m, {1, 0, 1}, true});
    }
    {
        // Covering rows in '>' form over binaries (feasible: all ones).
        HeuristicModel m;
        for (int j = 0; j < 12; j++) m.add_column('B', 0, 1, 1.0);
        for (int i = 0; i < 6; i++) m.add_row({i, i + 3, i + 6}, {1, 1, 1}, '>', 2);
        cases.push_back({"cover_ge", m, std::vector<double>(12, 0.0), true});
    }
    {
        // An equality over integers and a '<' row over a continuous column
        // (feasible: 3, 2, 0, y = 1).
        HeuristicModel m;
        for (int j = 0; j < 3; j++) m.add_column('I', 0, 3, 0.0);
        m.add_column('C', 0, 10, 1.0);
        m.add_row({0, 1, 2}, {1, 1, 1}, '=', 5);
        m.add_row({0, 3}, {1, -2}, '<', 1);
        cases.push_back({"equality_mixed", m, {0, 0, 0, 0}, true});
    }
    {
        // Negative coefficients and bounds below zero (feasible: -2, 1).
        HeuristicModel m;
        m.add_column('I', -5, 5, 0.0);
        m.add_column('I', -5, 5, 0.0);
        m.add_row({0, 1}, {-1, 2}, '>', 4);
        m.add_row({0, 1}, {1, 1}, '<', -1);
        cases.push_back({"negative", m, {5, -5}, true});
    }
    {
        // A violated row without entries cannot be repaired.
        HeuristicModel m;
        for (int j = 0; j < 2; j++) m.add_column('B', 0, 1, 0.0);
        m.add_row({0, 1}, {1, 1}, '>', 1);
        m.add_row({}, {}, '<', -1);
        cases.push_back({"empty_row", m, {0, 0}, false});
    }
    {
        // No point meets both rows: the walk ends after its iterations
        // with rows still violated.
        HeuristicModel m;
        for (int j = 0; j < 4; j++) m.add_column('B', 0, 1, 0.0);
        m.add_row({0, 1, 2, 3}, {1, 1, 1, 1}, '>', 3);
        m.add_row({0, 1, 2, 3}, {1, 1, 1, 1}, '<', 2);
        cases.push_back({"infeasible", m, {0, 0, 0, 0}, false});
    }
    return cases;
}

class ViolationWalk : public QuietEnvTest {};

TEST_F(ViolationWalk, RepairsSmallModelsWithinTheirBounds) {
    for (const WalkCase &c : walk_cases()) {
        SCOPED_TRACE(c.name);
        KSMmodel *model = nullptr;
        ASSERT_EQ(c.model.load(env, &model), 0);
        const ModelData *d = model->data;
        std::vector<double> x = c.start, ref = c.start;
        uint64_t rng = 7;
        int32_t best = -1;
        WorkCounter work;
        work_counter_init(&work, 0);
        ASSERT_EQ(weighted_violation_walk(model, &rng, x.data(), ref.data(), d->lin.vtype,
                                          d->lin.lb, d->lin.ub, &best, 1e7, &work),
                  0);
        if (c.repairs) {
            EXPECT_EQ(best, 0);
            EXPECT_LE(violation_of(c.model, x), 1e-6);
        } else {
            EXPECT_GT(best, 0);
            for (size_t j = 0; j < x.size(); j++) {
                EXPECT_GE(x[j], c.model.lb[j]) << j;
                EXPECT_LE(x[j], c.model.ub[j]) << j;
            }
        }
        if (c.name == "satisfied" || c.name == "empty_row") {
            EXPECT_EQ(x, c.start);
        }
        EXPECT_GT(work.work, 0.0);
        KSMfreemodel(model);
    }
}

TEST_F(ViolationWalk, SameSeedGivesTheSamePoint) {
    const WalkCase c = walk_cases()[1];
    std::vector<double> points[2];
    double works[2] = {0.0, 0.0};
    for (int r = 0; r < 2; r++) {
        KSMmodel *model = nullptr;
        ASSERT_EQ(c.model.load(env, &model), 0);
        const ModelData *d = model->data;
        points[r] = c.start;
        std::vector<double> ref = c.start;
        uint64_t rng = 11;
        int32_t best = -1;
        WorkCounter work;
        work_counter_init(&work, 0);
        ASSERT_EQ(weighted_violation_walk(model, &rng, points[r].data(), ref.data(), d->lin.vtype,
                                          d->lin.lb, d->lin.ub, &best, 1e7, &work),
                  0);
        works[r] = work.work;
        KSMfreemodel(model);
    }
    EXPECT_EQ(points[0], points[1]);
    EXPECT_EQ(works[0], works[1]);
}

// A work limit spent at once ends the walk normally with the violations it
// started from.
TEST_F(ViolationWalk, SpentWorkLimitEndsTheWalk) {
    const WalkCase c = walk_cases()[1];
    KSMmodel *model = nullptr;
    ASSERT_EQ(c.model.load(env, &model), 0);
    const ModelData *d = model->data;
    std::vector<double> x = c.start, ref = c.start;
    uint64_t rng = 3;
    int32_t best = -1;
    WorkCounter work;
    work_counter_init(&work, 0);
    ASSERT_EQ(weighted_violation_walk(model, &rng, x.data(), ref.data(), d->lin.vtype, d->lin.lb,
                                      d->lin.ub, &best, -1.0, &work),
              0);
    EXPECT_EQ(best, 6);
    EXPECT_EQ(x, c.start);
    KSMfreemodel(model);
}

// The coefficient-sign point: a column all of whose entries ask it down
// ('<' rows with positive and '>' rows with negative coefficients) takes
// its lower bound, the opposite its upper bound, any other (mixed signs,
// an equality row, no entries) the value of its box nearest 0; values are
// clamped to 1e8 and to the bounds, integer types rounded, SOS members 0.
TEST_F(ViolationWalk, LockPointFollowsTheCoefficientSigns) {
    HeuristicModel m;
    m.add_column('C', -3, 4);        // 0: '<' positive -> lb
    m.add_column('C', -3, 4);        // 1: '>' negative -> lb
    m.add_column('C', -3, 4);        // 2: '<' negative -> ub
    m.add_column('C', -3, 4);        // 3: '>' positive -> ub
    m.add_column('C', 2, 5);         // 4: mixed -> nearest 0: 2
    m.add_column('C', -6, -1);       // 5: equality -> nearest 0: -1
    m.add_column('C', -1e30, 1e30);  // 6: '<' positive, no finite bound -> -1e8
    m.add_column('I', -3, 9);        // 7: '<' positive -> lb
    m.add_column('I', 0, 7);         // 8: '>' positive, but an SOS member -> 0
    m.add_column('C', 0, 8);         // 9: '<' negative, but an SOS member -> 0
    m.add_column('C', 3, 8);         // 10: no entries -> 3
    m.add_column('C', -2.5, -0.5);   // 11: no entries -> -0.5
    m.add_row({0, 2, 4, 6, 7, 9}, {1, -1, 1, 1, 2, -1}, '<', 10);
    m.add_row({1, 3, 4, 8}, {-1, 1, 1, 1}, '>', -10);
    m.add_row({5}, {1}, '=', -2);
    m.sos.push_back({8, 9});
    KSMmodel *model = nullptr;
    ASSERT_EQ(m.load(env, &model), 0);
    const ModelData *d = model->data;
    std::vector<double> x(12, 99.0);
    WorkCounter work;
    work_counter_init(&work, 0);
    lock_directed_point(model, x.data(), d->lin.lb, d->lin.ub, &work);
    const std::vector<double> expected = {-3, -3, 4, 4, 2, -1, -1e8, -3, 0, 0, 3, -0.5};
    EXPECT_EQ(x, expected);
    EXPECT_EQ(work.work, 84.0 * work.rate);
    KSMfreemodel(model);
}

// A started environment whose allocations can be made to fail.
class ViolationWalkMemory : public StartedCountedEnvTest {};

TEST_F(ViolationWalkMemory, FailedAllocationsLeaveNothingBehind) {
    const WalkCase c = walk_cases()[2];
    KSMmodel *model = nullptr;
    ASSERT_EQ(c.model.load(env, &model), 0);
    // Without a row-wise copy the walk builds one first.
    free_row_matrix(model);
    auto live = [&] { return blocks.live; };
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        const ModelData *d = model->data;
        std::vector<double> x = c.start, ref = c.start;
        uint64_t rng = 7;
        int32_t best = -1;
        WorkCounter work;
        work_counter_init(&work, 0);
        const int rc = weighted_violation_walk(model, &rng, x.data(), ref.data(), d->lin.vtype,
                                               d->lin.lb, d->lin.ub, &best, 1e7, &work);
        EXPECT_EQ(best, rc != 0 ? VIOLATION_WALK_FAILED : 0);
        free_row_matrix(model);
        return rc;
    });
    KSMfreemodel(model);
}

// The whole run on a model of its own: with allocations failing, the
// store and every working array are given back (the store is emptied
// after each call, so that only the run's own blocks count).
TEST_F(ViolationWalkMemory, InitialRunFailsCleanly) {
    HeuristicModel m;
    for (int j = 0; j < 14; j++) m.add_column('B', 0, 1, -(j % 4 + 1.0));
    for (int i = 0; i < 5; i++) m.add_row({i, i + 4, i + 8}, {1, 2, 1}, '<', 2);
    m.add_row({0, 1, 2, 3}, {1, 1, 1, 1}, '>', 1);
    KSMmodel *model = nullptr;
    ASSERT_EQ(m.load(env, &model), 0);
    ASSERT_EQ(mip_result_set(model, nullptr), 0);
    ASSERT_EQ(build_row_matrix(model), 0);
    auto live = [&] { return blocks.live; };
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        WorkCounter work;
        work_counter_init(&work, 0);
        const int rc = run_initial_heuristics(model, &work);
        if (rc == 0) {
            EXPECT_GE(model_solution_store_count(model), 1);
            std::vector<double> x(model_solution_store_point(model, 0),
                                  model_solution_store_point(model, 0) + 14);
            EXPECT_LE(violation_of(m, x), 1e-6);
        }
        model_solution_store_clear(model);
        EXPECT_EQ(mip_result_set(model, nullptr), 0);
        return rc;
    });
    KSMfreemodel(model);
}

}  // namespace
