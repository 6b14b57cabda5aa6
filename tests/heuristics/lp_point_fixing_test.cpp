// LP-point fixing on small searches with product terms: when it applies
// and when its record switches it off, the point it reads, the fixing list
// with its SOS step, whole runs, the search's status left to the main
// thread, and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "../mip/counted_env.h"
#include "heuristic_fixture.h"
#include "heuristics/lp_point_fixing.h"
#include "kestrum_c.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"

namespace {

using Entries = std::vector<std::pair<int32_t, double>>;

Entries entries(const LpFixingList &list) {
    Entries out;
    for (int32_t i = 0; i < list.count; i++) out.push_back({list.columns[i], list.values[i]});
    return out;
}

// y0, y1 continuous in [0, 4] tied to the integer x2 by y0 = x2 + 0.5 and
// y1 = x2 + 0.5 (so that neither is integral), with the product
// y0 y1 <= 6.25; minimize -x2.  Fixing x2 fixes everything, and x2 = 2 is
// the optimum.
HeuristicModel product_model() {
    HeuristicModel m;
    m.add_column('C', 0, 4);
    m.add_column('C', 0, 4);
    m.add_column('I', 0, 3, -1.0);
    m.add_row({0, 2}, {1, -1}, '=', 0.5);
    m.add_row({1, 2}, {1, -1}, '=', 0.5);
    m.products.push_back({{}, {}, 0, 1, 1.0, '<', 6.25});
    return m;
}

class LpPointFixing : public QuietEnvTest {};

// A model whose columns are all integer, or whose product terms all have
// an integer factor, switches the heuristic off for good through its
// record; two continuous factors make it run.
TEST_F(LpPointFixing, ApplicabilityMarksTheRecord) {
    HeuristicModel integer = product_model();
    integer.types = {'I', 'I', 'I'};
    HeuristicModel mixed = product_model();
    mixed.types[1] = 'I';
    struct Case {
        const char *name;
        const HeuristicModel *model;
        bool applies;
    };
    const HeuristicModel product = product_model();
    for (const Case &c : {Case{"all_integer", &integer, false},
                          Case{"integer_factor", &mixed, false},
                          Case{"continuous_factors", &product, true}}) {
        SCOPED_TRACE(c.name);
        StrategySearch s(env, *c.model);
        ASSERT_NE(s.get(), nullptr);
        EXPECT_EQ(lp_point_fixing_applies(s.get(), s.work()), c.applies ? 1 : 0);
        HeuristicNode node(s, {2.7, 2.7, 2.2});
        double stats[3] = {0.0, 0.0, 0.0};
        double best = 0.0;
        ASSERT_EQ(run_lp_point_fixing_heuristic(47, node.get(), nullptr, nullptr, stats, &best,
                                                s.work()),
                  0);
        EXPECT_EQ(stats[0], c.applies ? 0.0 : 2e9);
        if (!c.applies) {
            EXPECT_EQ(best, 1e100);
            // Every later call ends at once.
            const double before = s.work()->work;
            ASSERT_EQ(run_lp_point_fixing_heuristic(50, node.get(), nullptr, nullptr, stats,
                                                    &best, s.work()),
                      0);
            EXPECT_EQ(s.work()->work, before);
            EXPECT_EQ(stats[0], 2e9);
        }
    }
}

// After more than 500 calls with fewer than 2 % successes the heuristic
// no longer runs: the all-integer model's mark shows whether a call got
// past the budget test.
TEST_F(LpPointFixing, RecordOfManyFailuresStopsIt) {
    HeuristicModel integer = product_model();
    integer.types = {'I', 'I', 'I'};
    StrategySearch s(env, integer);
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s, {2.5, 2.5, 2.0});
    struct Case {
        double calls, successes;
        bool runs;
    };
    for (const Case &c : {Case{501, 10, false}, Case{501, 11, true}, Case{500, 0, true},
                          Case{2000, 39, false}, Case{2000, 40, true}}) {
        SCOPED_TRACE(c.calls * 1000 + c.successes);
        double stats[3] = {c.calls, c.successes, 0.0};
        double best = 0.0;
        ASSERT_EQ(run_lp_point_fixing_heuristic(49, node.get(), nullptr, nullptr, stats, &best,
                                                s.work()),
                  0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(stats[0], c.runs ? 2e9 : c.calls);
    }
}

// The point is the node's LP point when it has one; without it every
// column takes the value of its bounds nearest to 0, which the integer
// columns are then fixed at.
TEST_F(LpPointFixing, PointWithoutLpValuesTakesTheBoundNearestZero) {
    HeuristicModel m;
    m.add_column('I', 2, 5);
    m.add_column('I', -3, -1);
    m.add_column('I', -1, 4);
    m.add_column('C', 0.5, 3);
    m.add_column('C', 0, 2);
    m.add_row({0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}, '<', 20);
    m.products.push_back({{}, {}, 3, 4, 1.0, '<', 5.0});
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    std::vector<double> point(5, -7.0);
    HeuristicNode bare(s);
    ASSERT_EQ(lp_point_fixing_point(bare.get(), nullptr, point.data(), s.work()), 0);
    EXPECT_EQ(point, (std::vector<double>{2, -1, 0, 0.5, 0}));
    LpFixingList list;
    ASSERT_EQ(lp_point_fixing_list(bare.get(), point.data(), &list, s.work()), 0);
    EXPECT_EQ(entries(list), (Entries{{0, 2}, {1, -1}, {2, 0}}));

    HeuristicNode node(s, {3.4, -2.5, 1.49, 1.0, 1.5});
    ASSERT_EQ(lp_point_fixing_point(node.get(), nullptr, point.data(), s.work()), 0);
    EXPECT_EQ(point, (std::vector<double>{3.4, -2.5, 1.49, 1.0, 1.5}));
    ASSERT_EQ(lp_point_fixing_list(node.get(), point.data(), &list, s.work()), 0);
    // Rounding is floor(v + 0.5): -2.5 goes to -2.
    EXPECT_EQ(entries(list), (Entries{{0, 3}, {1, -2}, {2, 1}}));
}

// With an unbounded relaxation the point is that of a copy of its model
// without objective (here its columns are fixed, so that the point is
// known); the relaxation's model is not touched.  A relaxation that is not
// unbounded leaves the node's LP point.
TEST_F(LpPointFixing, UnboundedRelaxationReadsACopyWithoutObjective) {
    StrategySearch s(env, product_model());
    ASSERT_NE(s.get(), nullptr);
    const double fixed[3] = {1.5, 3.0, 2.0};
    const double obj[3] = {1.0, -1.0, 1.0};
    KSMmodel *lp = nullptr;
    ASSERT_EQ(KSMnewmodel(KSMgetenv(s.model()), &lp, "relaxation", 3, const_cast<double *>(obj),
                          const_cast<double *>(fixed), const_cast<double *>(fixed), nullptr,
                          nullptr),
              0);
    ASSERT_EQ(KSMupdatemodel(lp), 0);
    NodeRelaxation relaxation;
    relaxation.lp_model = lp;
    HeuristicNode node(s, {0.1, 0.2, 0.3});
    std::vector<double> point(3, -1.0);
    for (const int status : {KSM_UNBOUNDED, KSM_OPTIMAL}) {
        SCOPED_TRACE(status);
        lp->status = status;
        ASSERT_EQ(lp_point_fixing_point(node.get(), &relaxation, point.data(), s.work()), 0);
        if (status == KSM_UNBOUNDED) {
            EXPECT_EQ(point, (std::vector<double>{1.5, 3.0, 2.0}));
        } else {
            EXPECT_EQ(point, (std::vector<double>{0.1, 0.2, 0.3}));
        }
        EXPECT_EQ(lp->status, status);
    }
    relaxation.lp_model = nullptr;
    KSMfreemodel(lp);
}

// The SOS step: an SOS1 keeps its member of largest LP value (the first of
// equal ones) and fixes the other free ones at 0; an SOS2 keeps its
// adjacent pair of largest sum; an SOS that the integer fixings already
// satisfy is left alone.
TEST_F(LpPointFixing, SosStepKeepsTheLargestMembers) {
    HeuristicModel m;
    for (int j = 0; j < 3; j++) m.add_column('C', 0, 1);  // 0..2: SOS1
    for (int j = 0; j < 4; j++) m.add_column('C', 0, 1);  // 3..6: SOS2
    m.add_column('I', 0, 1);                              // 7: with 8 in an SOS1
    m.add_column('C', 0, 1);                              // 8
    m.add_column('C', 0, 1);                              // 9: with 10, fixed at 0
    m.add_column('C', 0, 0);                              // 10
    std::vector<int> all(11);
    for (int j = 0; j < 11; j++) all[j] = j;
    m.add_row(all, std::vector<double>(11, 1.0), '<', 20);
    m.products.push_back({{}, {}, 0, 3, 1.0, '<', 5.0});
    m.sos = {{0, 1, 2}, {3, 4, 5, 6}, {7, 8}, {9, 10}};
    m.sos_types = {1, 2, 1, 1};
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    const std::vector<double> x = {0.2, 0.7, 0.7, 0.1, 0.5, 0.6, 0.2, 0.3, 0.4, 0.8, 0.0};
    HeuristicNode node(s, x);
    LpFixingList list;
    ASSERT_EQ(lp_point_fixing_list(node.get(), x.data(), &list, s.work()), 0);
    // x7 rounds to 0, which leaves its SOS with one member free.
    EXPECT_EQ(entries(list), (Entries{{7, 0}, {0, 0}, {2, 0}, {3, 0}, {6, 0}}));
}

// A run fixes x2 at its rounded LP value; propagation fixes the product's
// factors and the point is submitted under the caller's source.
TEST_F(LpPointFixing, RunSubmitsThePointOfTheFixings) {
    const HeuristicModel m = product_model();
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s, {2.7, 2.7, 2.2});
    double stats[3] = {0.0, 0.0, 0.0};
    double best = 0.0;
    ASSERT_EQ(run_lp_point_fixing_heuristic(47, node.get(), nullptr, nullptr, stats, &best,
                                            s.work()),
              0);
    EXPECT_NEAR(best, -2.0, 1e-9);
    const double *point = mip_incumbent_x(s.get());
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(mip_incumbent_source(s.get()), 47);
    EXPECT_NEAR(point[0], 2.5, 1e-9);
    EXPECT_NEAR(point[1], 2.5, 1e-9);
    EXPECT_NEAR(point[2], 2.0, 1e-9);
    EXPECT_LE(point[0] * point[1], 6.25 + 1e-9);
}

// Fixings that change nothing at the node (x2 is fixed there already)
// reach no sub-MIP: the worker spaces the next deep calls further apart.
TEST_F(LpPointFixing, NoSubmipWidensTheWorkersSpacing) {
    HeuristicModel m = product_model();
    m.lb[2] = m.ub[2] = 2.0;
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s, {2.5, 2.5, 2.0});
    MipWorker worker;
    worker.thread.search = s.get();
    const double growth = worker.heuristics.depth_growth;
    double best = 0.0;
    ASSERT_EQ(run_lp_point_fixing_heuristic(50, node.get(), &worker, nullptr, nullptr, &best,
                                            s.work()),
              0);
    EXPECT_EQ(best, 1e100);
    EXPECT_DOUBLE_EQ(worker.heuristics.depth_growth, 1.2 * growth);
}

// The heuristic never writes the search's status: a limit it sees ends it
// with the status still running (the main thread's test sets it), and a
// status that ended the search stays as it was.
TEST_F(LpPointFixing, SearchStatusIsLeftToTheMainThread) {
    const HeuristicModel m = product_model();
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    MipSearch *search = s.get();
    Env *senv = search->header.env;
    HeuristicNode node(s, {2.7, 2.7, 2.2});
    struct Case {
        const char *name;
        int status;        // the search's status before the call
        double work_limit;  // of the search's environment
    };
    const double limit = senv->pv.WorkLimit;
    for (const Case &c : {Case{"limit_reached", KSM_LOADED, 1e-12},
                          Case{"interrupted", KSM_INTERRUPTED, limit},
                          Case{"time_limit", KSM_TIME_LIMIT, limit}}) {
        SCOPED_TRACE(c.name);
        search->header.status = c.status;
        senv->pv.WorkLimit = c.work_limit;
        double stats[3] = {0.0, 0.0, 0.0};
        double best = 0.0;
        EXPECT_EQ(run_lp_point_fixing_heuristic(48, node.get(), nullptr, nullptr, stats, &best,
                                                s.work()),
                  0);
        EXPECT_EQ(search->header.status, c.status);
        senv->pv.WorkLimit = limit;
    }
    search->header.status = KSM_LOADED;
}

class LpPointFixingMemory : public StartedCountedEnvTest {};

// The list builder with its SOS copies, and a run, each with every
// allocation failing in turn.  The run's box is tried once before, so
// that the search's record of tried boxes, which it keeps, exists.
TEST_F(LpPointFixingMemory, ListAndRunFailCleanly) {
    HeuristicModel m = product_model();
    m.add_column('C', 0, 1);
    m.add_column('C', 0, 1);
    m.sos = {{3, 4}};
    m.lb[2] = m.ub[2] = 2.0;
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    const std::vector<double> x = {2.5, 2.5, 2.0, 0.3, 0.4};
    HeuristicNode node(s, x);
    auto live = [&] { return blocks.live; };
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        LpFixingList list;
        const int rc = lp_point_fixing_list(node.get(), x.data(), &list, s.work());
        if (rc == 0) {
            EXPECT_EQ(list.count, 2);
        }
        return rc;
    });
    double first = 0.0;
    ASSERT_EQ(run_lp_point_fixing_heuristic(49, node.get(), nullptr, nullptr, nullptr, &first,
                                            s.work()),
              0);
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        double stats[3] = {0.0, 0.0, 0.0};
        double best = 0.0;
        const int rc = run_lp_point_fixing_heuristic(49, node.get(), nullptr, nullptr, stats,
                                                     &best, s.work());
        EXPECT_EQ(best, 1e100);
        return rc;
    });
}

}  // namespace
