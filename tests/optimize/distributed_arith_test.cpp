// The arithmetic of the distributed MIP driver, without workers: the
// ramp-up stop value, the dealing of MIP starts and of the winner's nodes,
// the election of the winner, the open-node balancing (with moves made by
// a stand-in that takes what a giver holds), the cycle length, the gap
// test, the worker seeds and the settings of the aggressive last worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "optimize/distributed_mip.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

// ---- ramp-up stop value ----

struct StopCase {
    const char *name;
    int time_mode;
    double fraction;
    std::vector<double> values;
    double expected;
};

TEST(DistributedRampupStop, SetOnceKWorkersStoppedAtKthSmallestPlusMargin) {
    const double R = 1e100;
    const StopCase cases[] = {
        // 4 workers, fraction 0.5: k = max(6 * 0.5, 2) = 3.
        {"two of four stopped", 1, 0.5, {5.0, R, 3.0, R}, R},
        {"three of four stopped, time mode", 1, 0.5, {5.0, R, 3.0, 7.0}, 107.0},
        {"three of four stopped, work mode", 0, 0.5, {5e9, R, 3e9, 7e9}, 7e9 + 1e11},
        {"all four stopped: still the third", 1, 0.5, {5.0, 1.0, 3.0, 7.0}, 105.0},
        // 2 workers: k = max(4 * 0.5, 2) = 2.
        {"one of two stopped", 1, 0.5, {4.0, R}, R},
        {"two of two stopped", 1, 0.5, {4.0, 2.0}, 104.0},
        // A small fraction never goes below two workers.
        {"fraction 0 keeps k = 2", 1, 0.0, {9.0, R, R, R}, R},
        {"no workers", 1, 0.5, {}, R},
    };
    for (const StopCase &c : cases) {
        std::vector<double> v = c.values;
        EXPECT_EQ(rampup_stop_value(static_cast<int32_t>(v.size()), c.time_mode, c.fraction, v.data()),
                  c.expected)
            << c.name;
    }
}

TEST(DistributedRampupStop, NeverRisesAsMoreWorkersFinish) {
    // The phase keeps the smallest value it saw; the value itself only
    // falls or stays as finish times arrive, so a later pass never undoes
    // a limit already set.
    const double R = 1e100;
    std::vector<std::vector<double>> passes = {
        {R, R, R, R}, {9.0, R, R, R}, {9.0, 4.0, R, R}, {9.0, 4.0, 6.0, R}, {9.0, 4.0, 6.0, 1.0}};
    double current = R;
    for (auto v : passes) {
        const double value = rampup_stop_value(4, 1, 0.5, v.data());
        EXPECT_LE(value, current);
        current = std::min(current, value);
    }
    EXPECT_EQ(current, 106.0);
}

// ---- MIP starts and winner nodes ----

std::vector<std::vector<int>> starts_by_worker(int32_t starts, int32_t n) {
    const int32_t per = distributed_starts_per_worker(starts, n);
    std::vector<int32_t> plan(static_cast<size_t>(per) * n);
    distributed_deal_starts(starts, n, plan.data());
    std::vector<std::vector<int>> out(n);
    for (int32_t w = 0; w < n; w++)
        for (int32_t k = 0; k < per; k++) out[w].push_back(plan[w * per + k]);
    return out;
}

TEST(DistributedStarts, ThreeStartsOverEightWorkers) {
    // Slot k of a worker is its StartNumber k; -1 is no start.
    const auto got = starts_by_worker(3, 8);
    const std::vector<std::vector<int>> want = {{0}, {1}, {2}, {-1}, {0}, {1}, {2}, {-1}};
    EXPECT_EQ(got, want);
}

TEST(DistributedStarts, TenStartsOverFourWorkers) {
    const auto got = starts_by_worker(10, 4);
    const std::vector<std::vector<int>> want = {{0, 4, 8}, {1, 5, 9}, {2, 6, -1}, {3, 7, -1}};
    EXPECT_EQ(got, want);
}

TEST(DistributedStarts, OneStartAndMoreWorkersThanStarts) {
    // Start count + 1 = 2 < 5: workers 2..4 take start (w mod 2) unless
    // that is the start count itself.
    const auto got = starts_by_worker(1, 5);
    const std::vector<std::vector<int>> want = {{0}, {-1}, {0}, {-1}, {0}};
    EXPECT_EQ(got, want);
}

TEST(DistributedNodes, SevenWinnerNodesRoundRobinOverThree) {
    std::vector<std::vector<int>> owner(3);
    for (int32_t j = 0; j < 7; j++) owner[distributed_node_owner(j, 3)].push_back(j);
    const std::vector<std::vector<int>> want = {{0, 3, 6}, {1, 4}, {2, 5}};
    EXPECT_EQ(owner, want);
}

TEST(DistributedWinner, AggressiveWorkerNeverWinsAndTiesGoToFewerCuts) {
    const double R = 1e100;
    // Worker 3 (aggressive) has the best bound; worker 1 finished past the
    // stop value; worker 2 ties worker 0 within 1e-10 with fewer cuts.
    const double finish[] = {10.0, 50.0, 12.0, 11.0};
    const double bound[] = {5.0, 9.0, 5.0 + 1e-11, 8.0};
    const int32_t cuts[] = {30, 1, 20, 0};
    EXPECT_EQ(rampup_elect_winner(4, 3, 20.0, finish, bound, cuts), 2);
    // A clearly greater bound wins over fewer cuts.
    const double bound2[] = {5.0, 9.0, 4.0, 8.0};
    EXPECT_EQ(rampup_elect_winner(4, 3, 20.0, finish, bound2, cuts), 0);
    EXPECT_EQ(rampup_elect_winner(4, 3, 60.0, finish, bound2, cuts), 1);
    // Only the aggressive worker finished in time: no winner.
    const double late[] = {R, R, R, 1.0};
    EXPECT_EQ(rampup_elect_winner(4, 3, 20.0, late, bound, cuts), -1);
}

// ---- open-node balancing ----

struct MoveLog {
    std::vector<double> *open;  // the nodes each stand-in worker holds
    int moves = 0;
    bool give_nothing = false;
};

int stand_in_move(void *ctx, int32_t giver, int32_t receiver, int32_t *count) {
    MoveLog *log = static_cast<MoveLog *>(ctx);
    log->moves++;
    const int32_t held = static_cast<int32_t>((*log->open)[giver]);
    const int32_t t = log->give_nothing ? 0 : std::min(*count, held);
    (*log->open)[giver] -= t;
    (*log->open)[receiver] += t;
    *count = t;
    return 0;
}

class DistributedBalance : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        ASSERT_EQ(KSMnewmodel(env, &model, "balance", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    }
    // Runs the balancing on open/good; returns the counts after the moves
    // and checks that the stand-in workers hold what the balancing reports.
    std::vector<double> balance(std::vector<double> open, std::vector<uint64_t> good, int32_t target,
                                std::vector<double> *bounds_out = nullptr, bool give_nothing = false,
                                int *moves = nullptr) {
        const int32_t n = static_cast<int32_t>(open.size());
        std::vector<double> held = open;
        std::vector<double> bounds(n, 7.0);
        MoveLog log{&held, 0, give_nothing};
        EXPECT_EQ(worker_balance_nodes_with(model, n, open.data(), good.data(), bounds.data(), target,
                                            stand_in_move, &log),
                  0);
        EXPECT_EQ(open, held);
        if (bounds_out != nullptr) *bounds_out = bounds;
        if (moves != nullptr) *moves = log.moves;
        return open;
    }
};

TEST_F(DistributedBalance, ShortWorkerFilledFromTheLoadedOnes) {
    std::vector<double> bounds;
    const auto open = balance({100, 100, 100, 0}, {0, 0, 0, 0}, 40, &bounds);
    EXPECT_EQ(open, (std::vector<double>{94, 94, 94, 18}));
    // Only the receiver's bound is forgotten.
    EXPECT_EQ(bounds, (std::vector<double>{7.0, 7.0, 7.0, -1e100}));
}

TEST_F(DistributedBalance, NothingMovesWithoutNeedOrWithOneWorker) {
    int moves = -1;
    // Nobody short, 20 good nodes per worker at most.
    EXPECT_EQ(balance({50, 50, 50, 50}, {20, 20, 20, 20}, 40, nullptr, false, &moves),
              (std::vector<double>{50, 50, 50, 50}));
    EXPECT_EQ(moves, 0);
    // One worker, short of nodes or not.
    EXPECT_EQ(balance({0}, {0}, 40, nullptr, false, &moves), (std::vector<double>{0}));
    EXPECT_EQ(moves, 0);
    EXPECT_EQ(balance({300}, {300}, 40, nullptr, false, &moves), (std::vector<double>{300}));
    EXPECT_EQ(moves, 0);
}

TEST_F(DistributedBalance, WorkersWithoutGoodNodesAskTheBestForTen) {
    // Nobody is short, 200 good nodes > 20 per worker, workers 2 and 3
    // have none: each receives 10 from the workers with the most good nodes.
    std::vector<double> bounds;
    const auto open = balance({50, 50, 50, 50}, {100, 100, 0, 0}, 40, &bounds);
    EXPECT_EQ(open, (std::vector<double>{40, 40, 60, 60}));
    EXPECT_EQ(bounds[0], 7.0);
    EXPECT_EQ(bounds[2], -1e100);
    EXPECT_EQ(bounds[3], -1e100);
}

TEST_F(DistributedBalance, GiverWithNothingToGiveEndsTheMoves) {
    int moves = 0;
    const auto open = balance({100, 100, 100, 0}, {0, 0, 0, 0}, 40, nullptr, true, &moves);
    EXPECT_EQ(open, (std::vector<double>{100, 100, 100, 0}));
    EXPECT_EQ(moves, 3);  // one try per giver, then the receiver is given up
}

// ---- cycle length ----

TEST(DistributedCycle, ShrinksWithDryWorkersAndGrowsOtherwise) {
    // 8 workers, 3 dry (9 > 8): quartered; 2 dry (6 <= 8): halved.
    EXPECT_DOUBLE_EQ(distributed_cycle_length(4.0, 1, 3, 8, 1000, 500, 8.0, 1e6), 1.0);
    EXPECT_DOUBLE_EQ(distributed_cycle_length(4.0, 1, 2, 8, 1000, 500, 8.0, 1e6), 2.0);
    // None dry: doubled, or grown by half when the last target exceeded
    // twice the smallest open count.
    EXPECT_DOUBLE_EQ(distributed_cycle_length(2.0, 1, 0, 8, 1000, 500, 8e-3, 8.0), 4.0);
    EXPECT_DOUBLE_EQ(distributed_cycle_length(2.0, 1, 0, 8, 1000, 400, 8e-3, 8.0), 3.0);
    // Floors: 0.1 s in time mode, 1e8 in work mode; also before any node.
    EXPECT_DOUBLE_EQ(distributed_cycle_length(0.2, 1, 8, 8, 1000, 0, 1.0, 100), 0.1);
    EXPECT_DOUBLE_EQ(distributed_cycle_length(1e8, 0, 8, 8, 1000, 0, 1.0, 100), 1e8);
    EXPECT_DOUBLE_EQ(distributed_cycle_length(0.01, 1, 0, 8, 1000, 0, 0.0, 0.0), 0.1);
}

TEST(DistributedCycle, CappedAtTheCostOf5000And1e5Nodes) {
    // Time mode, 1 ms per node: doubling 8 s to 16 s passes 10 s and 16000
    // nodes, so it is cut to 5000 nodes' time, never below 10 s.
    EXPECT_DOUBLE_EQ(distributed_cycle_length(8.0, 1, 0, 4, 1000, 500, 1.0, 1000), 10.0);
    // 20 ms per node: 16 s is 800 nodes, no cut.
    EXPECT_DOUBLE_EQ(distributed_cycle_length(8.0, 1, 0, 4, 1000, 500, 20.0, 1000), 16.0);
    // 1 us per node: 4 s is 4e6 nodes, cut to 1e5 nodes' time, at least 1 s.
    EXPECT_DOUBLE_EQ(distributed_cycle_length(2.0, 1, 0, 4, 1000, 500, 1.0, 1e6), 1.0);
    // 1e-4 s per node: 4 s is 4e4 nodes: below both caps.
    EXPECT_DOUBLE_EQ(distributed_cycle_length(2.0, 1, 0, 4, 1000, 500, 100.0, 1e6), 4.0);
    // Work mode: 1e6 units per node; 2e10 is 2e4 nodes > 5000 and above
    // 1e10: cut to max(5e9, 1e10).
    EXPECT_DOUBLE_EQ(distributed_cycle_length(1e10, 0, 0, 4, 1000, 500, 1e9, 1000), 1e10);
}

// ---- gap test ----

class DistributedGap : public QuietEnvTest {};

TEST_F(DistributedGap, RoundsTheBoundToTheGranularity) {
    ASSERT_EQ(KSMnewmodel(env, &model, "gap", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    Env *e = model->env;
    e->pv.MIPGap = 1e-4;
    e->pv.MIPGapAbs = 1e-10;
    EXPECT_EQ(distributed_gap_reached(model, 0.0, 0.0, 10.0, 1e100), 0);
    EXPECT_EQ(distributed_gap_reached(model, 0.0, 0.0, 10.0, 9.5), 0);
    // With integral objective values a bound of 9.5 means 10.
    EXPECT_EQ(distributed_gap_reached(model, 1.0, 0.0, 10.0, 9.5), 2);
    // No incumbent: the relative gap never holds.
    EXPECT_EQ(distributed_gap_reached(model, 1.0, 0.0, 1e100, 9.5), 0);
    e->pv.MIPGap = 0.0;
    e->pv.MIPGapAbs = 0.6;
    EXPECT_EQ(distributed_gap_reached(model, 0.0, 0.0, 10.0, 9.5), 2);
}

// ---- seeds and the aggressive worker ----

TEST(DistributedSeeds, WorkerSeedsStayInRange) {
    for (int64_t i = 0; i <= 100; i++) EXPECT_EQ(distributed_worker_seed(0, i), 19760722 * i) << i;
    EXPECT_EQ(distributed_worker_seed(7, 3), 7 + 3 * 19760722);
    // Large seeds wrap modulo 2,000,000,001 instead of leaving the range.
    EXPECT_EQ(distributed_worker_seed(2000000000, 3), (2000000000LL + 3LL * 19760722) % 2000000001LL);
    EXPECT_EQ(distributed_worker_seed(2000000000, 0), 2000000000);
    for (int64_t i = 0; i < 1000; i += 37) {
        const int32_t s = distributed_worker_seed(1999999999, i);
        EXPECT_GE(s, 0);
        EXPECT_LE(s, 2000000000);
    }
}

TEST(DistributedSeeds, WorkerSetupTakesTheReducedSeed) {
    KSMenv *menv = nullptr;
    KSMenv *wenv = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&menv));
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&wenv));
    ASSERT_EQ(KSMsetintparam(menv, "Seed", 2000000000), 0);
    ASSERT_EQ(KSMsetdblparam(menv, "TimeLimit", 50.0), 0);
    EXPECT_EQ(distributed_worker_setup(wenv, menv, 5, 1), 0);
    int seed = -1, mark = -1, jobs = -1, output = -1;
    double limit = 0.0;
    EXPECT_EQ(KSMgetintparam(wenv, "Seed", &seed), 0);
    EXPECT_EQ(seed, static_cast<int>((2000000000LL + 5LL * 19760722) % 2000000001LL));
    EXPECT_EQ(KSMgetintparam(wenv, "KEST_PAR_DISTRIBUTED", &mark), 0);
    EXPECT_EQ(mark, 1);
    EXPECT_EQ(KSMgetintparam(wenv, "DistributedMIPJobs", &jobs), 0);
    EXPECT_EQ(jobs, 0);
    EXPECT_EQ(KSMgetintparam(wenv, "OutputFlag", &output), 0);
    EXPECT_EQ(output, 0);
    // The worker runs without the host's limits: the driver enforces them.
    EXPECT_EQ(KSMgetdblparam(wenv, "TimeLimit", &limit), 0);
    EXPECT_GE(limit, 1e100);
    KSMfreeenv(wenv);
    KSMfreeenv(menv);
}

TEST(DistributedSeeds, AggressiveWorkerSettings) {
    for (int distributed : {1, 0}) {
        KSMenv *e = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&e));
        ASSERT_EQ(distributed_aggressive_settings(e, distributed), 0);
        int cuts = 0, passes = 0, presolve = 0, branch = 0;
        double nodes = 0.0;
        KSMgetintparam(e, "Cuts", &cuts);
        KSMgetintparam(e, "CutPasses", &passes);
        KSMgetintparam(e, "Presolve", &presolve);
        KSMgetintparam(e, "VarBranch", &branch);
        KSMgetdblparam(e, "NodeLimit", &nodes);
        EXPECT_EQ(cuts, 2);
        EXPECT_EQ(passes, 20);
        EXPECT_EQ(presolve, 2);
        EXPECT_EQ(branch, 1);
        EXPECT_EQ(nodes, distributed ? 300.0 : 1e100) << distributed;
        KSMfreeenv(e);
    }
}

}  // namespace
