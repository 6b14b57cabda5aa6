// The partition and hint heuristics on small searches: the partition sets
// of the passes, the partition fixing list, the hint fixing order, the
// gates that leave a call without effect, the partition heuristic's
// outcome on one and on four threads, and their allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../mip/counted_env.h"
#include "heuristic_fixture.h"
#include "heuristics/hint_fixing.h"
#include "heuristics/partition_heuristics.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "runtime/env.h"
#include "runtime/numeric.h"
#include "test_env.h"

namespace {

std::set<int32_t> freed(const PartitionSet &s, int32_t P) {
    std::set<int32_t> out;
    for (int32_t k = 0; k <= P; k++)
        if (s.flags[k] != 0) out.insert(k);
    return out;
}

class PartitionSetsTest : public QuietEnvTest {};

// Pass 0 frees 0 and k; a later pass also frees one j != k, and the same
// j on every later pass; with two partitions a later pass frees both.
TEST_F(PartitionSetsTest, PassesFreeTheirPartitions) {
    Env *e = env;
    for (int32_t P : {1, 2, 5}) {
        for (int32_t pass : {0, 1, 2}) {
            if (P == 1 && pass > 0) continue;  // never asked for
            SCOPED_TRACE("P " + std::to_string(P) + ", pass " + std::to_string(pass));
            std::vector<PartitionSet> sets(P);
            int32_t count = 0;
            ASSERT_EQ(build_partition_sets(e, sets.data(), pass, P, &count), 0);
            ASSERT_EQ(count, P);
            for (int32_t k = 1; k <= P; k++) {
                const std::set<int32_t> f = freed(sets[k - 1], P);
                EXPECT_TRUE(f.count(0) && f.count(k));
                EXPECT_EQ(f.size(), pass == 0 ? 2u : 3u);
            }
            if (pass == 2) {
                std::vector<PartitionSet> first(P);
                ASSERT_EQ(build_partition_sets(e, first.data(), 1, P, &count), 0);
                for (int32_t k = 0; k < P; k++) EXPECT_EQ(freed(sets[k], P), freed(first[k], P));
            }
        }
    }
}

// The partition order is a permutation of 1..P after 0: shuffled, or, one
// draw in ten, by growing distance from a drawn partition, the higher
// first.  Partition 0 is always chosen, at most P - 3 positive ones, the
// last chosen is the one that makes the total reach f n, and the list
// holds exactly the columns of the chosen partitions, negative ones never.
TEST(PartitionFixingList, OrderChoiceAndList) {
    const int32_t P = 7;
    std::vector<int32_t> part;
    for (int32_t j = 0; j < 70; j++) part.push_back(j % 9 - 1);  // -1 .. 7
    const int32_t n = static_cast<int32_t>(part.size());
    std::vector<int32_t> sizes(P + 1, 0);
    for (int32_t p : part)
        if (p >= 0) sizes[p]++;
    bool saw_distance = false, saw_shuffle = false;
    for (double f : {0.1, 0.3, 0.9}) {
        for (uint64_t seed = 1; seed <= 60; seed++) {
            SCOPED_TRACE("f " + std::to_string(f) + ", seed " + std::to_string(seed));
            uint64_t rng = seed, peek = seed;
            const bool distance = random_int(&peek) % 10 == 0;
            std::vector<int32_t> order(P + 1), chosen(P + 1), columns(n);
            int32_t count = -1;
            partition_fixing_list(part.data(), n, P, f, sizes.data(), &rng, order.data(),
                                  chosen.data(), columns.data(), &count);
            ASSERT_EQ(order[0], 0);
            std::vector<int32_t> sorted(order.begin() + 1, order.end());
            std::sort(sorted.begin(), sorted.end());
            for (int32_t k = 1; k <= P; k++) ASSERT_EQ(sorted[k - 1], k);
            if (distance) {
                saw_distance = true;
                const int32_t c = order[1];
                for (int32_t i = 2; i <= P; i++)
                    EXPECT_GE(std::abs(order[i] - c), std::abs(order[i - 1] - c));
                for (int32_t i = 2; i < P; i++) {
                    if (std::abs(order[i] - c) == std::abs(order[i + 1] - c)) {
                        EXPECT_GT(order[i], order[i + 1]);
                    }
                }
            } else {
                saw_shuffle = true;
            }
            EXPECT_EQ(chosen[0], 1);
            int32_t positive = 0, last = -1;
            double t = 0.0;
            for (int32_t i = 0; i <= P; i++) {
                if (chosen[order[i]] == 0) break;
                if (order[i] > 0) positive++;
                last = i;
                if (i > 0) t += sizes[order[i - 1]];
            }
            EXPECT_LE(positive, P - 3);
            for (int32_t i = last + 1; i <= P; i++) EXPECT_EQ(chosen[order[i]], 0);
            // Short of the goal before the last choice, unless the cap
            // stopped the walk.
            if (last + 1 < P - 2) {
                EXPECT_GE(t + sizes[order[last]], f * n);
            }
            EXPECT_LT(t, f * n);
            std::multiset<int32_t> listed(columns.begin(), columns.begin() + count);
            for (int32_t j = 0; j < n; j++) {
                const bool want = part[j] >= 0 && chosen[part[j]] != 0;
                EXPECT_EQ(listed.count(j), want ? 1u : 0u) << "column " << j;
            }
        }
    }
    EXPECT_TRUE(saw_distance && saw_shuffle);
}

// Fewer than three partitions choose nothing.
TEST(PartitionFixingList, FewPartitionsChooseNothing) {
    for (int32_t P : {1, 2}) {
        std::vector<int32_t> part(40);
        for (int32_t j = 0; j < 40; j++) part[j] = j % (P + 1);
        std::vector<int32_t> sizes(P + 1, 0);
        for (int32_t p : part) sizes[p]++;
        std::vector<int32_t> order(P + 1), chosen(P + 1), columns(40);
        int32_t count = -1;
        uint64_t rng = 3;
        partition_fixing_list(part.data(), 40, P, 0.5, sizes.data(), &rng, order.data(),
                              chosen.data(), columns.data(), &count);
        EXPECT_EQ(count, 0) << P;
    }
}

// A 0-1 knapsack of n items (minimising the negated profits) whose
// all-zero point is a poor incumbent.
HeuristicModel knapsack(int n) {
    HeuristicModel m;
    HeuristicRow row;
    double total = 0.0;
    for (int j = 0; j < n; j++) {
        const double w = 10.0 + (j * 37) % 23;
        m.add_column('B', 0.0, 1.0, -(w + (j * 11) % 7 - 3));
        row.ind.push_back(j);
        row.val.push_back(w);
        total += w;
    }
    row.sense = '<';
    row.rhs = std::floor(total / 2.0);
    m.rows.push_back(row);
    return m;
}

// The optimal point of such a knapsack, by dynamic programming over the
// (integer) capacity.
std::vector<double> knapsack_optimum(const HeuristicModel &m) {
    const HeuristicRow &row = m.rows[0];
    const int n = static_cast<int>(m.obj.size());
    const int cap = static_cast<int>(row.rhs);
    std::vector<std::vector<double>> v(n + 1, std::vector<double>(cap + 1, 0.0));
    for (int j = 0; j < n; j++) {
        const int w = static_cast<int>(row.val[j]);
        for (int c = 0; c <= cap; c++) {
            v[j + 1][c] = v[j][c];
            if (c >= w) v[j + 1][c] = std::max(v[j + 1][c], v[j][c - w] - m.obj[j]);
        }
    }
    std::vector<double> x(n, 0.0);
    for (int j = n - 1, c = cap; j >= 0; j--) {
        if (v[j + 1][c] != v[j][c]) {
            x[j] = 1.0;
            c -= static_cast<int>(row.val[j]);
        }
    }
    return x;
}

void set_partitions(MipSearch *search, const std::vector<int32_t> &part) {
    Env *e = search->header.env;
    ASSERT_EQ(search->takeovers.partition.reserve(e, int64_t(part.size())), 0);
    for (size_t j = 0; j < part.size(); j++) search->takeovers.partition[j] = part[j];
}

std::vector<int32_t> partition_blocks(int n, int P) {
    std::vector<int32_t> part(n);
    for (int j = 0; j < n; j++) part[j] = 1 + j * P / n;
    return part;
}

class PartitionCallTest : public QuietEnvTest {};

// The calls that have nothing to do leave out at 1e100 and the pool as it
// was.
TEST_F(PartitionCallTest, GatesLeaveNothingChanged) {
    struct Case {
        const char *name;
        int n;
        std::vector<int32_t> part;  // empty: none
        bool incumbent;
    };
    std::vector<int32_t> zeros(40, 0), mostly_zero(40, 0);
    for (int j = 0; j < 4; j++) mostly_zero[j] = 1 + j;
    const std::vector<Case> cases = {
        {"no partitions", 40, {}, true},
        {"fewer than 30 columns", 20, partition_blocks(20, 4), true},
        {"no positive partition", 40, std::vector<int32_t>(40, -1), true},
        {"partition 0 everywhere", 40, zeros, true},
        {"partition 0 covers the fraction", 40, mostly_zero, true},
        {"a single positive partition", 40, std::vector<int32_t>(40, 1), true},
        {"no reference point", 40, partition_blocks(40, 4), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HeuristicModel m = knapsack(c.n);
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        if (!c.part.empty()) {
            ASSERT_NO_FATAL_FAILURE(set_partitions(s.get(), c.part));
        }
        if (c.incumbent) {
            ASSERT_TRUE(s.incumbent(std::vector<double>(c.n, 0.0), 0.0));
        }
        const double before = mip_pool_best_obj(s.get());
        HeuristicNode node(s);
        uint64_t rng = 5;
        double out = 0.0;
        ASSERT_EQ(run_partition_fixing_heuristic(node.get(), nullptr, &rng, 1e100, &out, s.work()),
                  0);
        EXPECT_EQ(out, 1e100);
        EXPECT_EQ(mip_pool_best_obj(s.get()), before);
        // Relax-and-fix needs two distinct positive partitions.
        std::set<int32_t> positive;
        for (int32_t p : c.part)
            if (p > 0) positive.insert(p);
        if (positive.size() >= 2) continue;
        ASSERT_EQ(run_relax_and_fix_heuristic(node.get(), nullptr, 1, &out, s.work()), 0);
        EXPECT_EQ(out, 1e100);
    }
}

// The partition heuristic's entry tests: a search no longer running, no
// incumbent, no thread left beside the concurrent searches, or no positive
// partition; each returns without a line and with out at 1e100.  With
// them passed the call writes its first and last lines.
TEST_F(PartitionCallTest, PartitionHeuristicGatesWriteNothing) {
    struct Case {
        const char *name;
        std::vector<int32_t> part;
        bool incumbent;
        int32_t status;
        int32_t threads;
    };
    const std::vector<Case> cases = {
        {"search ended", partition_blocks(40, 4), true, 2, 1},
        {"no incumbent", partition_blocks(40, 4), false, 1, 1},
        {"no thread left", partition_blocks(40, 4), true, 1, 0},
        {"partitions -1 and 0", std::vector<int32_t>(40, -1), true, 1, 1},
        {"runs", partition_blocks(40, 4), true, 1, 1},
    };
    const HeuristicModel m = knapsack(40);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        std::vector<int32_t> part = c.part;
        part[0] = 0;
        ASSERT_NO_FATAL_FAILURE(set_partitions(s.get(), part));
        if (c.incumbent) {
            ASSERT_TRUE(s.incumbent(std::vector<double>(40, 0.0), 0.0));
        }
        s.get()->header.thread_count = c.threads;
        std::string log;
        capture_model_log(s.model(), &log);
        HeuristicNode node(s);
        s.get()->header.status = c.status;
        double out = 0.0;
        const int rc = run_partition_heuristic(node.get(), 0, &out, s.work());
        s.get()->header.status = 1;
        ASSERT_EQ(rc, 0);
        if (std::string(c.name) == "runs") {
            EXPECT_EQ(log.find("Starting partition heuristic: 4 partitions, 1 threads\n"), 0u)
                << log;
            EXPECT_NE(log.find("Completed partition heuristic\n"), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(out, 1e100);
        EXPECT_EQ(log.find("partition heuristic"), std::string::npos) << log;
    }
}

// The partition heuristic improves a poor incumbent into a feasible point;
// the pool's best point and the reported objective are the same on one
// and on four threads, and two runs on four threads charge the same work.
TEST_F(PartitionCallTest, PartitionHeuristicOutcomeIsIndependentOfThreads) {
    const HeuristicModel m = knapsack(40);
    struct Outcome {
        double out = 0.0;
        std::vector<double> x;
        double work = 0.0;
    };
    auto run = [&](int threads, Outcome *o) {
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        s.get()->header.thread_count = threads;
        ASSERT_NO_FATAL_FAILURE(set_partitions(s.get(), partition_blocks(40, 8)));
        ASSERT_TRUE(s.incumbent(std::vector<double>(40, 0.0), 0.0));
        HeuristicNode node(s);
        const double work_before = s.work()->work;
        ASSERT_EQ(run_partition_heuristic(node.get(), 0, &o->out, s.work()), 0);
        o->work = s.work()->work - work_before;
        const double *x = mip_incumbent_x(s.get());
        ASSERT_NE(x, nullptr);
        o->x.assign(x, x + 40);
        EXPECT_EQ(mip_pool_best_obj(s.get()), o->out);
    };
    Outcome one, four, again;
    ASSERT_NO_FATAL_FAILURE(run(1, &one));
    ASSERT_NO_FATAL_FAILURE(run(4, &four));
    ASSERT_NO_FATAL_FAILURE(run(4, &again));
    EXPECT_LT(one.out, 0.0);
    EXPECT_TRUE(m.linear_point_fits(one.x));
    EXPECT_NEAR(m.linear_objective(one.x), one.out, 1e-9);
    EXPECT_EQ(four.out, one.out);
    EXPECT_EQ(four.x, one.x);
    EXPECT_EQ(again.out, four.out);
    EXPECT_EQ(again.x, four.x);
    EXPECT_EQ(again.work, four.work);
}

// Hint order: priorities are relative (the smallest gets -1e6, one higher
// -2e6), the distance term is 100 |x - hint| / (ub - lb) or a flat 100 for
// a range of 1e6 or more, a reduced cost takes 1 off; unhinted integer
// columns follow at 1e6 plus 100 times their distance to an integer;
// fixed and unhinted continuous columns are left out.  A hinted
// continuous column keeps its hint as value; integer ones are rounded.
TEST(HintOrder, KeysAndValues) {
    KSMenv *e = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&e));
    HeuristicModel m;
    m.add_column('I', 0, 10);   // 0: hinted, priority 5
    m.add_column('I', 0, 10);   // 1: hinted, priority 6
    m.add_column('C', 0, 4, -0.5);   // 2: hinted continuous, priority 5
    m.add_column('I', 0, 2e6);  // 3: hinted, wide range, priority 5
    m.add_column('I', 0, 10);   // 4: unhinted
    m.add_column('C', 0, 10, -0.5);  // 5: unhinted continuous: left out
    m.add_column('I', 3, 3);    // 6: fixed, hinted: left out
    // Fractional coefficients keep the continuous columns from being taken
    // for implied integers.
    m.add_row({0, 1, 2, 3, 4, 5, 6}, {1, 1, 0.37, 1, 1, 0.61, 1}, '<', 100.5);
    {
        StrategySearch s(e, m);
        ASSERT_NE(s.get(), nullptr);
        MipSearch *search = s.get();
        Env *se = search->header.env;
        const double none = 1e101;
        const std::vector<double> hint = {2.4, 7.0, 1.3, 5.0, none, none, 3.0};
        const std::vector<int32_t> pri = {5, 6, 5, 5, 0, 0, 5};
        ASSERT_EQ(search->takeovers.hint_values.reserve(se, 7), 0);
        ASSERT_EQ(search->takeovers.hint_priorities.reserve(se, 7), 0);
        for (int j = 0; j < 7; j++) {
            search->takeovers.hint_values[j] = hint[j];
            search->takeovers.hint_priorities[j] = pri[j];
        }
        const std::vector<double> x = {3.4, 7.0, 1.0, 5.0, 2.3, 1.0, 3.0};
        const std::vector<double> rc = {0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0};
        std::vector<int32_t> columns(7);
        std::vector<double> kv(14);
        int32_t count = 0;
        uint64_t rng = 9;
        order_hint_fixings(search, x.data(), rc.data(), &rng, m.lb.data(), m.ub.data(), &count,
                           columns.data(), kv.data(), s.work());
        ASSERT_EQ(count, 5) << ::testing::PrintToString(columns);
        EXPECT_EQ(std::vector<int32_t>(columns.begin(), columns.begin() + 5),
                  (std::vector<int32_t>{1, 2, 0, 3, 4}));
        const std::vector<double> keys = {-2e6, -1e6 + 7.5, -1e6 + 10, -1e6 + 100 - 1,
                                          1e6 + 30};
        const std::vector<double> values = {7, 1.3, 2, 5, 2};
        for (int i = 0; i < 5; i++) {
            EXPECT_NEAR(kv[i], keys[i], 1.1e-4) << i;
            EXPECT_EQ(kv[7 + i], values[i]) << i;
        }
    }
    KSMfreeenv(e);
}

// Relax-and-fix over three blocks of a knapsack, ascending and
// descending: at each partition's turn the columns of the partitions
// before it are fixed, its own are integer and those after it relaxed;
// the completion step submits a feasible point.
TEST_F(PartitionCallTest, RelaxAndFixFixesThePartitionsBeforeTheCurrentOne) {
    const HeuristicModel m = knapsack(30);
    const std::vector<int32_t> part = partition_blocks(30, 3);
    std::vector<int32_t> size(4, 0);
    for (int32_t p : part) size[p]++;
    for (int32_t direction : {1, -1}) {
        SCOPED_TRACE(direction);
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        ASSERT_NO_FATAL_FAILURE(set_partitions(s.get(), part));
        std::string log;
        capture_model_log(s.model(), &log);
        HeuristicNode node(s);
        double out = 0.0;
        ASSERT_EQ(run_relax_and_fix_heuristic(node.get(), nullptr, direction, &out, s.work()), 0);
        std::vector<int32_t> seen;
        std::istringstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            int p = 0, ints = 0, fixed = 0, relaxed = 0;
            if (std::sscanf(line.c_str(),
                            "Relax-and-fix partition %d: intvars %d, fixedvars %d, relaxedvars %d",
                            &p, &ints, &fixed, &relaxed) != 4)
                continue;
            seen.push_back(p);
            int32_t before = 0, after = 0;
            for (int32_t q = 1; q <= 3; q++) {
                if (direction == 1 ? q < p : q > p) before += size[q];
                if (direction == 1 ? q > p : q < p) after += size[q];
            }
            EXPECT_EQ(ints, size[p]) << line;
            EXPECT_EQ(fixed, before) << line;
            EXPECT_EQ(relaxed, after) << line;
        }
        EXPECT_EQ(seen, direction == 1 ? (std::vector<int32_t>{1, 2, 3})
                                       : (std::vector<int32_t>{3, 2, 1}));
        ASSERT_LT(out, 1e100) << log;
        EXPECT_NE(log.find("Relax-and-fix partition " + std::to_string(seen.back()) +
                           ": found solution at objective"),
                  std::string::npos)
            << log;
        const double *x = mip_incumbent_x(s.get());
        ASSERT_NE(x, nullptr);
        const std::vector<double> point(x, x + 30);
        EXPECT_TRUE(m.linear_point_fits(point));
        EXPECT_NEAR(m.linear_objective(point), mip_pool_best_obj(s.get()), 1e-9);
        EXPECT_LE(mip_pool_best_obj(s.get()), out);
    }
}

class HintFixingTest : public QuietEnvTest {};

// Without an LP point at the node both hint heuristics' node entry does
// nothing.
TEST_F(HintFixingTest, NodeWithoutLpPointDoesNothing) {
    const HeuristicModel m = knapsack(10);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s);
    uint64_t rng = 1;
    double out = 0.0;
    ASSERT_EQ(run_hint_fixing_heuristic(node.get(), nullptr, &rng, 1, &out, s.work()), 0);
    EXPECT_EQ(out, 1e100);
}

class PartitionMemory : public StartedCountedEnvTest {
  protected:
    // Runs call with allocation k failing, k = 0, 1, ..., until a run has
    // none fail: each run gives back every block it took and returns 0 or
    // 10001 (a failure inside a sub-model ends that attempt only).
    template <typename Call>
    void expect_clean_failures(Call call) {
        for (int k = 0; k < 5000; k++) {
            const int before = blocks.live;
            blocks.fail_once = true;
            blocks.fail_after = k;
            const int rc = call();
            const bool failed = blocks.fail_after == -1;
            blocks.fail_after = -1;
            blocks.fail_once = false;
            EXPECT_EQ(blocks.live, before) << "allocation " << k;
            if (blocks.live != before) return;
            EXPECT_TRUE(rc == 0 || rc == 10001) << "allocation " << k << ": " << rc;
            if (!failed) {
                EXPECT_EQ(rc, 0);
                EXPECT_GT(k, 0) << "the call allocates nothing";
                return;
            }
        }
        ADD_FAILURE() << "the call never ran without an allocation failure";
    }
};

// Every allocation failure of partition fixing and of the partition
// heuristic gives back every block: partition fixing passes each up as
// 10001, the partition heuristic ends a failing task alone.  The calls
// stop short of building sub-models (two partitions leave partition fixing
// an empty list; an LP point at the incumbent leaves every partition task
// nothing to change), whose own failure paths are not theirs.
TEST_F(PartitionMemory, AllocationFailuresAreClean) {
    const HeuristicModel m = knapsack(40);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    // One thread: the counted allocator is not to be shared.
    s.get()->header.thread_count = 1;
    const std::vector<double> best = knapsack_optimum(m);
    ASSERT_TRUE(s.incumbent(best, m.linear_objective(best)));
    HeuristicNode node(s, best);
    auto live = [&] { return blocks.live; };
    ASSERT_NO_FATAL_FAILURE(set_partitions(s.get(), partition_blocks(40, 2)));
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        uint64_t rng = 11;
        double out = 0.0;
        return run_partition_fixing_heuristic(node.get(), nullptr, &rng, 1e100, &out, s.work());
    });
    ASSERT_NO_FATAL_FAILURE(set_partitions(s.get(), partition_blocks(40, 5)));
    expect_clean_failures([&] {
        double out = 0.0;
        const int rc = run_partition_heuristic(node.get(), 0, &out, s.work());
        EXPECT_EQ(out, 1e100);
        return rc;
    });
}

}  // namespace
