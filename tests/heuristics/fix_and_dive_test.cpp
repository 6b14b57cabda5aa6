// The fix-and-dive heuristic on a small knapsack search: what it finds is
// feasible and no better than the optimum, the search's model, its domain
// and the node stay as they were, equal runs repeat, and failed
// allocations leave nothing behind.
#include "heuristics/fix_and_dive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "heuristic_search.h"
#include "mip/counted_env.h"
#include "mip/relaxation/node_relaxation.h"
#include "mip/relaxation/relaxation_search_view.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "test_env.h"

namespace {

// Twelve binaries and an integer column y in [0, 4] under two knapsack
// rows.
TestMip two_knapsacks() {
    const std::vector<double> values = {10, 13, 7, 8, 11, 9, 6, 12, 5, 14, 4, 9, 3};
    const std::vector<double> w1 = {5, 7, 4, 4, 6, 5, 3, 7, 2, 8, 2, 5, 3};
    const std::vector<double> w2 = {3, 2, 6, 5, 2, 4, 5, 3, 4, 2, 6, 3, 2};
    const int n = static_cast<int>(values.size());
    std::vector<char> types(n, 'B');
    types[n - 1] = 'I';
    std::vector<double> ub(n, 1.0);
    ub[n - 1] = 4.0;
    TestMip m = blank_mip(std::vector<double>(n, 0.0), ub, types);
    TestRow a, b;
    for (int j = 0; j < n; j++) {
        m.obj[j] = -values[j];
        a.ind.push_back(j);
        a.val.push_back(w1[j]);
        b.ind.push_back(j);
        b.val.push_back(w2[j]);
    }
    a.sense = b.sense = '<';
    a.rhs = 25;
    b.rhs = 18;
    m.rows = {a, b};
    return m;
}

// The optimum of two_knapsacks by enumeration.
double knapsack_optimum(const TestMip &m) {
    const int n = static_cast<int>(m.obj.size());
    double best = 1e100;
    std::vector<double> x(size_t(n), 0.0);
    for (int mask = 0; mask < (1 << (n - 1)); mask++)
        for (int y = 0; y <= 4; y++) {
            for (int j = 0; j + 1 < n; j++) x[j] = (mask >> j) & 1;
            x[n - 1] = y;
            if (test_rows_hold(m.rows, x)) best = std::min(best, test_mip_objective(m, x));
        }
    return best;
}

// copies of a set partitioning of six elements {0, .., 5}: pairs inside
// {0, 1, 2} and {3, 4, 5} of cost 2, the cross pairs (0, 3), (1, 4),
// (2, 5) of cost 3, singletons of cost 5; each element's row is an
// equality.  The LP takes each triangle's pairs at 1/2.  With more than
// 100 columns the dive ends its rounds once fewer than 50 are free and
// hands the rest to its sub-MIP.
TestMip partitions(int copies) {
    const std::vector<std::vector<int>> sets = {{0, 1}, {1, 2}, {0, 2}, {3, 4}, {4, 5}, {3, 5},
                                                {0, 3}, {1, 4}, {2, 5}, {0},    {1},    {2},
                                                {3},    {4},    {5}};
    const int per = static_cast<int>(sets.size()), n = copies * per;
    TestMip m = blank_mip(std::vector<double>(n, 0.0), std::vector<double>(n, 1.0),
                          std::vector<char>(n, 'B'));
    m.rows.resize(size_t(6 * copies));
    for (int c = 0; c < copies; c++)
        for (int j = 0; j < per; j++) {
            m.obj[c * per + j] = sets[j].size() == 1 ? 5.0 : (j >= 6 ? 3.0 : 2.0);
            for (int e : sets[j]) {
                TestRow &row = m.rows[6 * c + e];
                row.sense = '=';
                row.rhs = 1;
                row.ind.push_back(c * per + j);
                row.val.push_back(1.0);
            }
        }
    return m;
}

// The optimum of partitions(copies): copies times that of one copy, by
// enumeration.
double partitions_optimum(int copies) {
    const TestMip one = partitions(1);
    const int n = static_cast<int>(one.obj.size());
    double best = 1e100;
    std::vector<double> x(static_cast<size_t>(n), 0.0);
    for (int mask = 0; mask < (1 << n); mask++) {
        for (int j = 0; j < n; j++) x[j] = (mask >> j) & 1;
        if (test_rows_hold(one.rows, x)) best = std::min(best, test_mip_objective(one, x));
    }
    return copies * best;
}

// What a run must leave as it found it.
struct SearchSnapshot {
    std::vector<double> lb, ub, obj, rhs, coef, domain_lb, domain_ub, lp_x;
    std::vector<char> sense;
    double node_bound = 0.0;
    int32_t node_state = 0;
    const double *node_lower = nullptr;
    const double *node_upper = nullptr;

    bool operator==(const SearchSnapshot &o) const {
        return lb == o.lb && ub == o.ub && obj == o.obj && rhs == o.rhs && coef == o.coef &&
               domain_lb == o.domain_lb && domain_ub == o.domain_ub && lp_x == o.lp_x &&
               sense == o.sense && node_bound == o.node_bound && node_state == o.node_state &&
               node_lower == o.node_lower && node_upper == o.node_upper;
    }
};

SearchSnapshot snapshot(HeuristicSearch &s) {
    SearchSnapshot snap;
    const ModelData *d = s.search()->header.model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    snap.lb.assign(d->lin.lb, d->lin.lb + n);
    snap.ub.assign(d->lin.ub, d->lin.ub + n);
    snap.obj.assign(d->lin.obj, d->lin.obj + n);
    snap.rhs.assign(d->lin.rhs, d->lin.rhs + m);
    snap.sense.assign(d->lin.sense, d->lin.sense + m);
    snap.coef.assign(d->matrix.coef, d->matrix.coef + d->matrix.col_beg[n]);
    const double *dl = mip_domain_lb(s.search());
    const double *du = mip_domain_ub(s.search());
    if (dl != nullptr) snap.domain_lb.assign(dl, dl + n + m);
    if (du != nullptr) snap.domain_ub.assign(du, du + n + m);
    const MipNodeRecord *rec = s.record();
    if (rec->lp_data != nullptr && rec->lp_data->x != nullptr)
        snap.lp_x.assign(rec->lp_data->x, rec->lp_data->x + n);
    snap.node_bound = rec->lower_bound;
    snap.node_state = rec->state;
    snap.node_lower = rec->lower;
    snap.node_upper = rec->upper;
    return snap;
}

// The node's LP record: a fractional point (only its presence matters to
// the heuristic, which solves the node's LP again itself).
struct NodeLp {
    explicit NodeLp(HeuristicSearch &s) : x(size_t(s.cols()), 0.5) {
        data.x = x.data();
        data.status = 2;
        s.record()->lp_data = &data;
        s.record()->state = NODE_FRACTIONAL;
        s.record()->lower_bound = -1e100;
    }
    std::vector<double> x;
    NodeLpData data;
};

struct RunResult {
    int rc = -1;
    double best = 0.0;
    double work = 0.0;
    std::vector<double> incumbent;
    int32_t source = -1;
};

RunResult run_once(HeuristicSearch &s, int32_t source, std::vector<double> *stats) {
    RunResult r;
    MipWorker *worker = &s.search()->header.workers[0];
    r.rc = run_fix_and_dive(s.node(), worker, nullptr, stats->data(), source, 1e100, &r.best,
                            s.work());
    r.work = s.work()->work;
    const double *x = mip_incumbent_x(s.search());
    if (x != nullptr) r.incumbent.assign(x, x + s.cols());
    r.source = mip_incumbent_source(s.search());
    return r;
}

class FixAndDive : public QuietEnvTest {};

TEST_F(FixAndDive, ANodeWithoutAnLpPointIsLeftAlone) {
    HeuristicSearch s(env, two_knapsacks());
    ASSERT_TRUE(s.ok());
    std::vector<double> stats(MIP_STAT_SLOTS, 0.0);
    NodeLpData without_point;
    for (int with_record = 0; with_record < 2; with_record++) {
        SCOPED_TRACE(with_record);
        s.record()->lp_data = with_record != 0 ? &without_point : nullptr;
        const double work_before = s.work()->work;
        double best = 0.0;
        EXPECT_EQ(run_fix_and_dive(s.node(), nullptr, nullptr, stats.data(),
                                   SOL_SRC_FIX_DIVE_REDCOST, 1e100, &best, s.work()),
                  0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(s.work()->work, work_before);
        EXPECT_EQ(mip_incumbent_x(s.search()), nullptr);
    }
    s.record()->lp_data = nullptr;
    EXPECT_EQ(stats, std::vector<double>(MIP_STAT_SLOTS, 0.0));
}

TEST_F(FixAndDive, EachVariantKeepsTheSearchAsItWasAndFindsOnlyFeasiblePoints) {
    struct Case {
        const char *what;
        TestMip mip;
        double optimum;
    };
    const TestMip knapsacks = two_knapsacks();
    const Case cases[] = {{"two knapsacks", knapsacks, knapsack_optimum(knapsacks)},
                          {"partitions", partitions(8), partitions_optimum(8)}};
    for (const Case &c : cases) {
        int found = 0;
        for (int32_t source : {SOL_SRC_FIX_DIVE_SWITCHING, SOL_SRC_FIX_DIVE_REDCOST,
                               SOL_SRC_FIX_DIVE_INTEGRAL}) {
            SCOPED_TRACE(testing::Message() << c.what << ", source " << source);
            HeuristicSearch s(env, c.mip);
            ASSERT_TRUE(s.ok());
            NodeLp lp(s);
            std::vector<double> stats(MIP_STAT_SLOTS, 0.0);
            const SearchSnapshot before = snapshot(s);
            const RunResult r = run_once(s, source, &stats);
            ASSERT_EQ(r.rc, 0);
            EXPECT_TRUE(snapshot(s) == before);
            s.record()->lp_data = nullptr;
            if (r.best >= 1e100) continue;
            found++;
            // The search accepted the point: it satisfies the model, and
            // its objective is the one reported, no better than the
            // optimum.
            ASSERT_EQ(r.incumbent.size(), size_t(s.cols()));
            for (int32_t j = 0; j < s.cols(); j++) {
                EXPECT_NEAR(r.incumbent[j], std::floor(r.incumbent[j] + 0.5), 1e-6) << j;
                EXPECT_GE(r.incumbent[j], c.mip.lb[j] - 1e-9) << j;
                EXPECT_LE(r.incumbent[j], c.mip.ub[j] + 1e-9) << j;
            }
            EXPECT_TRUE(test_rows_hold(c.mip.rows, r.incumbent));
            EXPECT_NEAR(test_mip_objective(c.mip, r.incumbent), r.best,
                        1e-6 * (1 + std::fabs(r.best)));
            EXPECT_GE(r.best, c.optimum - 1e-6 * (1 + std::fabs(c.optimum)));
        }
        // Each model gives some variant a point (on the partitions through
        // the sub-MIP, where no rounding repairs the equalities).
        EXPECT_GT(found, 0) << c.what;
    }
}

TEST(FixAndDiveTargets, RoundTargetsGrowToTheFinalShare) {
    struct Case {
        int32_t rounds, f0, n, m;
        std::vector<int32_t> targets;
    };
    const Case cases[] = {
        // 60 columns, 20 fixed: four even steps, then 95% of the free ones.
        {5, 20, 60, 10, {28, 36, 44, 52, 58}},
        // Few rows: n - 10 m lifts the last target.
        {5, 20, 60, 0, {28, 36, 44, 52, 60}},
        {5, 20, 60, 1, {28, 36, 44, 52, 58}},
        // Three rounds; 0.95 x 100 stays 95 after truncation.
        {3, 0, 100, 50, {33, 66, 95}},
    };
    for (const Case &c : cases)
        for (int32_t i = 1; i <= c.rounds; i++)
            EXPECT_EQ(dive_round_target(i, c.rounds, c.f0, c.n, c.m), c.targets[i - 1])
                << c.n << " columns, " << c.f0 << " fixed, round " << i;
}

TEST_F(FixAndDive, WithFirstOrderNodeLpsOnlyASolvedCallerRelaxationStartsTheDive) {
    // The partitions give the switching-row variant its sub-MIP point when
    // it dives; under NodeMethod 6 it may dive only from the caller's
    // solved relaxation, and there is none here.
    HeuristicSearch s(env, partitions(8));
    ASSERT_TRUE(s.ok());
    s.search_env()->pv.NodeMethod = 6;
    NodeLp lp(s);
    std::vector<double> stats(MIP_STAT_SLOTS, 0.0);
    NodeRelaxation *caller = nullptr;
    ASSERT_EQ(node_relaxation_create(s.search(), 1, &caller, 1, s.work()), 0);
    for (NodeRelaxation *given : {static_cast<NodeRelaxation *>(nullptr), caller}) {
        SCOPED_TRACE(given == nullptr ? "no relaxation" : "an unsolved relaxation");
        double best = 0.0;
        EXPECT_EQ(run_fix_and_dive(s.node(), &s.search()->header.workers[0], given, stats.data(),
                                   SOL_SRC_FIX_DIVE_SWITCHING, 1e100, &best, s.work()),
                  0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(mip_incumbent_x(s.search()), nullptr);
    }
    node_relaxation_free(s.search_env(), &caller);
    s.record()->lp_data = nullptr;
}

// Under NodeMethod 6 a dive that takes over the caller's solved relaxation
// ends the warm starts of the search's node re-solves.
TEST_F(FixAndDive, TakingOverASolvedFirstOrderRelaxationEndsTheNodeWarmStarts) {
    HeuristicSearch s(env, partitions(8));
    ASSERT_TRUE(s.ok());
    s.search_env()->pv.NodeMethod = 6;
    // The switch as the node LP solve reads it.
    Env *senv = relaxation_search_env(s.search());
    senv->context.pdhg_node_warm_start = 1;
    NodeLp lp(s);
    std::vector<double> stats(MIP_STAT_SLOTS, 0.0);
    NodeRelaxation *caller = nullptr;
    ASSERT_EQ(node_relaxation_create(s.search(), 1, &caller, 1, s.work()), 0);
    ASSERT_EQ(KSMoptimize(caller->lp_model), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(caller->lp_model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    double best = 0.0;
    EXPECT_EQ(run_fix_and_dive(s.node(), &s.search()->header.workers[0], caller, stats.data(),
                               SOL_SRC_FIX_DIVE_SWITCHING, 1e100, &best, s.work()),
              0);
    EXPECT_EQ(senv->context.pdhg_node_warm_start, 0);
    node_relaxation_free(s.search_env(), &caller);
    s.record()->lp_data = nullptr;
}

TEST_F(FixAndDive, EqualRunsRepeat) {
    RunResult runs[2];
    for (RunResult &r : runs) {
        HeuristicSearch s(env, two_knapsacks());
        ASSERT_TRUE(s.ok());
        NodeLp lp(s);
        std::vector<double> stats(MIP_STAT_SLOTS, 0.0);
        r = run_once(s, SOL_SRC_FIX_DIVE_INTEGRAL, &stats);
        ASSERT_EQ(r.rc, 0);
        s.record()->lp_data = nullptr;
    }
    EXPECT_EQ(runs[0].best, runs[1].best);
    EXPECT_EQ(runs[0].work, runs[1].work);
    EXPECT_EQ(runs[0].incumbent, runs[1].incumbent);
}

class FixAndDiveMemory : public StartedCountedEnvTest {};

// Every allocation of a run failing in turn: the run reports 10001 or goes
// on without it (a sub-MIP's own failure only ends that attempt), and
// leaves no block behind.
TEST_F(FixAndDiveMemory, FailedAllocationsLeaveNothingBehind) {
    bool completed = false;
    int failures = 0;
    for (int fail = 0; !completed && fail < 20000; fail++) {
        SCOPED_TRACE(fail);
        const int before = blocks.live;
        {
            HeuristicSearch s(env, partitions(8));
            ASSERT_TRUE(s.ok());
            NodeLp lp(s);
            std::vector<double> stats(MIP_STAT_SLOTS, 0.0);
            blocks.fail_once = true;
            blocks.fail_after = fail;
            double best = 0.0;
            const int rc = run_fix_and_dive(s.node(), &s.search()->header.workers[0], nullptr,
                                            stats.data(), SOL_SRC_FIX_DIVE_SWITCHING, 1e100, &best,
                                            s.work());
            completed = blocks.fail_after != -1;
            blocks.fail_after = -1;
            blocks.fail_once = false;
            ASSERT_TRUE(rc == 0 || rc == 10001) << rc;
            if (rc == 10001) failures++;
            s.record()->lp_data = nullptr;
        }
        // What the run left in the search (an accepted point) goes with it.
        EXPECT_EQ(blocks.live, before);
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(failures, 0);
}

}  // namespace
