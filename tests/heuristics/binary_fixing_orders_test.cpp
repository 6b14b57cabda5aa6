// Uniform binary fixing and lower-bound fixing: which columns each lists,
// in which order, at which values, with which parameters for
// fix-and-propagate; the gates that keep them from running; whole runs on
// small searches; allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "../mip/counted_env.h"
#include "heuristic_fixture.h"
#include "heuristics/binary_fixing_orders.h"
#include "mip/search/mip_analyses.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "model/model.h"
#include "runtime/work.h"

namespace {

using Entries = std::vector<std::pair<int32_t, double>>;

Entries entries(const LpFixingList &list) {
    Entries out;
    for (int32_t i = 0; i < list.count; i++) out.push_back({list.columns[i], list.values[i]});
    return out;
}

double total_work(StrategySearch &s) { return mip_timer_sum(s.get(), -1, s.work()); }

// Marks model row r of the search as a variable-bound row (or clears it).
void mark_variable_bound(StrategySearch &s, int32_t r, bool on) {
    ASSERT_NE(s.get()->analysis.row_class.data(), nullptr);
    uint32_t &cls = s.get()->analysis.row_class[r];
    if (on) cls |= ROW_CLASS_VB_AT_ONE;
    else cls &= ~(ROW_CLASS_VB_AT_ONE | ROW_CLASS_VB_AT_ZERO);
}

// Columns: 0 B, 1 B, 2 I [0,1], 3 I [0,2], 4 C, 5 C (an SOS with 4), 6 B.
// Row 0 (x1 + x2 + 3 x4 <= 3) is the variable-bound row; row 1 holds the
// rest.
HeuristicModel uniform_model() {
    HeuristicModel m;
    m.add_column('B', 0, 1);
    m.add_column('B', 0, 1);
    m.add_column('I', 0, 1);
    m.add_column('I', 0, 2);
    m.add_column('C', 0, 4);
    m.add_column('C', 0, 4);
    m.add_column('B', 0, 1);
    m.add_row({1, 2, 4}, {1, 1, 3}, '<', 3);
    m.add_row({0, 3, 5, 6}, {1, 1, 1, 1}, '<', 5);
    m.sos.push_back({4, 5});
    return m;
}

class BinaryFixingOrders : public QuietEnvTest {};

// The continuous SOS member at zero first, then the binaries of the
// variable-bound row, then the remaining free binaries in column order, all
// at the common value; the integer column over [0, 2] never.
TEST_F(BinaryFixingOrders, UniformListsSosZerosThenVariableBoundRowsThenFreeBinaries) {
    StrategySearch s(env, uniform_model());
    ASSERT_NE(s.get(), nullptr);
    for (int32_t r = 0; r < 2; r++) mark_variable_bound(s, r, r == 0);
    HeuristicNode node(s, {0.5, 0.5, 0.5, 1.5, 0.0, 2.0, 0.5});
    for (const int32_t one : {0, 1}) {
        SCOPED_TRACE(one);
        const double v = one;
        LpFixingList list;
        ASSERT_EQ(uniform_binary_fixing_list(node.get(), 0.7, one, 1e100, &list, s.work()), 0);
        ASSERT_EQ(list.run, 1);
        EXPECT_EQ(entries(list), (Entries{{4, 0.0}, {1, v}, {2, v}, {0, v}, {6, v}}));
        EXPECT_EQ(list.source, 55);
        EXPECT_EQ(list.stop_start, 0);
        EXPECT_EQ(list.min_fixed, 0);
        EXPECT_EQ(list.fraction, 0.7);
        EXPECT_EQ(list.keep_prefix, 1);
        EXPECT_TRUE(list.senses.empty());
        EXPECT_DOUBLE_EQ(list.work_limit, 1e4 * (2 + 7) + total_work(s));
    }
    // A smaller budget of the caller is the limit.
    LpFixingList list;
    ASSERT_EQ(uniform_binary_fixing_list(node.get(), 0.7, 1, 25.0, &list, s.work()), 0);
    EXPECT_EQ(list.work_limit, 25.0);
}

// A binary fixed at the node stays out of the free-column step but is
// listed from a variable-bound row; an SOS member away from zero, and
// one that is integer, are not listed at zero.
TEST_F(BinaryFixingOrders, UniformFixedBinaryOnlyFromVariableBoundRows) {
    HeuristicModel m = uniform_model();
    m.lb[1] = 1.0;  // x1 fixed at 1
    m.lb[0] = 1.0;  // x0 fixed at 1
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    for (int32_t r = 0; r < 2; r++) mark_variable_bound(s, r, r == 0);
    HeuristicNode node(s, {1.0, 1.0, 0.0, 1.0, 0.5, 0.0, 0.0});
    LpFixingList list;
    ASSERT_EQ(uniform_binary_fixing_list(node.get(), 0.9, 0, 1e100, &list, s.work()), 0);
    EXPECT_EQ(entries(list), (Entries{{5, 0.0}, {1, 0.0}, {2, 0.0}, {6, 0.0}}));
}

// Listing ends once the list holds more than 98 % of the integer columns:
// of 100 free binaries the last one is left to fix-and-propagate.
TEST_F(BinaryFixingOrders, UniformStopsPastNinetyEightPercentOfTheIntegers) {
    HeuristicModel m;
    for (int j = 0; j < 100; j++) m.add_column('B', 0, 1);
    std::vector<int> ind(100);
    std::vector<double> val(100, 1.0);
    for (int j = 0; j < 100; j++) ind[j] = j;
    m.add_row(ind, val, '<', 50);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    mark_variable_bound(s, 0, false);
    HeuristicNode node(s, std::vector<double>(100, 0.5));
    LpFixingList list;
    ASSERT_EQ(uniform_binary_fixing_list(node.get(), 0.9, 1, 1e100, &list, s.work()), 0);
    ASSERT_EQ(list.count, 99);
    for (int32_t i = 0; i < list.count; i++) EXPECT_EQ(list.columns[i], i);

    // From a variable-bound row the whole row is listed before the test
    // is made again: all 100.
    mark_variable_bound(s, 0, true);
    ASSERT_EQ(uniform_binary_fixing_list(node.get(), 0.9, 1, 1e100, &list, s.work()), 0);
    EXPECT_EQ(list.count, 100);
}

// Without an LP point nothing is listed and nothing runs, and the result
// reads 1e100; with quadratic constraints 80 % of the columns must be
// fixed.
TEST_F(BinaryFixingOrders, UniformGatesAndNonlinearMinimum) {
    HeuristicModel m = uniform_model();
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode bare(s);
    LpFixingList list;
    ASSERT_EQ(uniform_binary_fixing_list(bare.get(), 0.9, 1, 1e100, &list, s.work()), 0);
    EXPECT_EQ(list.run, 0);
    double best = 0.0;
    const double before = s.work()->work;
    EXPECT_EQ(run_uniform_binary_fixing(bare.get(), nullptr, 0.9, 1, 1e100, &best, s.work()), 0);
    EXPECT_EQ(best, 1e100);
    EXPECT_EQ(s.work()->work, before);

    HeuristicModel q = uniform_model();
    q.quadratic.push_back({{}, {}, {4}, {5}, {1.0}, '<', 4.0});
    StrategySearch sq(env, q);
    ASSERT_NE(sq.get(), nullptr);
    HeuristicNode node(sq, {0.5, 0.5, 0.5, 1.5, 0.0, 2.0, 0.5});
    ASSERT_EQ(uniform_binary_fixing_list(node.get(), 0.9, 1, 1e100, &list, sq.work()), 0);
    EXPECT_EQ(list.min_fixed, static_cast<int32_t>(0.8 * 7));
}

// A run fixes the binaries at the value and solves the rest: at 0 the
// covering row asks for the continuous column, which the sub-MIP sets.
TEST_F(BinaryFixingOrders, UniformRunFindsTheCompletion) {
    HeuristicModel m;
    for (int j = 0; j < 4; j++) m.add_column('B', 0, 1, 1.0);
    m.add_column('C', 0, 10, 5.0);
    m.add_row({0, 1, 2, 3, 4}, {-1, -1, -1, -1, -1}, '<', -2);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s, {0.5, 0.5, 0.5, 0.5, 0.0});
    double best = 0.0;
    ASSERT_EQ(run_uniform_binary_fixing(node.get(), nullptr, 1.0, 0, 1e100, &best, s.work()), 0);
    EXPECT_NEAR(best, 10.0, 1e-9);
    ASSERT_NE(mip_incumbent_x(s.get()), nullptr);
    EXPECT_EQ(mip_incumbent_source(s.get()), 55);
    EXPECT_NEAR(mip_incumbent_x(s.get())[4], 2.0, 1e-9);
}

// Lower-bound fixing lists the columns the LP point leaves at their lower
// bound in the search domain (continuous ones too), by |reduced cost|
// largest first, at that bound.
TEST_F(BinaryFixingOrders, LowerBoundListsColumnsAtTheirLowerBoundByReducedCost) {
    HeuristicModel m;
    m.add_column('I', 1, 5);
    m.add_column('C', 0, 3);
    m.add_column('I', 0, 4);
    m.add_column('C', -2, 2);
    m.add_column('B', 0, 1);
    m.add_row({0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}, '<', 20);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    // Column 2 is 0.5 above its bound, column 3 within 1e-5 of it.
    HeuristicNode node(s, {1.0, 0.0, 0.5, -2.0 + 5e-6, 0.0}, {0.5, -3.0, 9.0, 1.0, 0.1});
    LpFixingList list;
    ASSERT_EQ(lower_bound_fixing_list(node.get(), 0.5, &list, s.work()), 0);
    ASSERT_EQ(list.run, 1);
    EXPECT_EQ(entries(list), (Entries{{1, 0.0}, {3, -2.0}, {0, 1.0}, {4, 0.0}}));
    EXPECT_EQ(list.source, SOL_SRC_LOWER_BOUND_FIXING);
    EXPECT_EQ(list.stop_start, 0);
    EXPECT_EQ(list.min_fixed, 0);
    EXPECT_EQ(list.fraction, 1.0);
    EXPECT_EQ(list.keep_prefix, 1);
    EXPECT_DOUBLE_EQ(list.work_limit, 1e4 * (1 + 5) + total_work(s));

    // Four of five columns are below a share of 0.9.
    ASSERT_EQ(lower_bound_fixing_list(node.get(), 0.9, &list, s.work()), 0);
    EXPECT_EQ(list.run, 0);
    // Without reduced costs, or without a point, nothing runs.
    HeuristicNode no_rc(s, {1.0, 0.0, 0.5, -2.0, 0.0});
    ASSERT_EQ(lower_bound_fixing_list(no_rc.get(), 0.5, &list, s.work()), 0);
    EXPECT_EQ(list.run, 0);
    HeuristicNode bare(s);
    double best = 0.0;
    EXPECT_EQ(run_lower_bound_fixing(bare.get(), nullptr, 0.5, &best, s.work()), 0);
    EXPECT_EQ(best, 1e100);
}

// The share test over 100 columns with share 0.95: 94 at their bound run
// nothing, 95 run.
TEST_F(BinaryFixingOrders, LowerBoundShareEdge) {
    HeuristicModel m;
    m.add_columns(100, 'C', 0.0, 1.0);
    std::vector<int> ind(100);
    for (int j = 0; j < 100; j++) ind[j] = j;
    m.add_row(ind, std::vector<double>(100, 1.0), '<', 100);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    for (const int at_bound : {94, 95}) {
        SCOPED_TRACE(at_bound);
        std::vector<double> x(100, 0.5), rc(100, 1.0);
        for (int j = 0; j < at_bound; j++) x[j] = 0.0;
        HeuristicNode node(s, x, rc);
        LpFixingList list;
        ASSERT_EQ(lower_bound_fixing_list(node.get(), 0.95, &list, s.work()), 0);
        EXPECT_EQ(list.run, at_bound == 95 ? 1 : 0);
        if (list.run) {
            EXPECT_EQ(list.count, 95);
        }
    }
}

// A run at the root: the columns at zero stay there and the sub-MIP
// completes the rest into the optimum of the restricted model.
TEST_F(BinaryFixingOrders, LowerBoundRunCompletesThePoint) {
    HeuristicModel m;
    for (int j = 0; j < 5; j++) m.add_column('I', 0, 3, -1.0 - j);
    m.add_row({0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}, '<', 3);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s, {0, 0, 0, 0, 3}, {4, 3, 2, 1, 0});
    double best = 0.0;
    ASSERT_EQ(run_lower_bound_fixing(node.get(), nullptr, 0.5, &best, s.work()), 0);
    EXPECT_NEAR(best, -15.0, 1e-9);
    EXPECT_EQ(mip_incumbent_source(s.get()), SOL_SRC_LOWER_BOUND_FIXING);
}

// A started environment whose allocations can be made to fail.
class BinaryFixingMemory : public StartedCountedEnvTest {};

TEST_F(BinaryFixingMemory, ListBuildersFailCleanly) {
    StrategySearch s(env, uniform_model());
    ASSERT_NE(s.get(), nullptr);
    mark_variable_bound(s, 0, true);
    HeuristicNode node(s, {0.0, 0.5, 0.5, 0.0, 0.0, 2.0, 0.0}, {1, 2, 3, 4, 5, 6, 7});
    auto live = [&] { return blocks.live; };
    for (int kind = 0; kind < 2; kind++) {
        SCOPED_TRACE(kind);
        expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
            LpFixingList list;
            const int rc = kind == 0
                               ? uniform_binary_fixing_list(node.get(), 0.9, 1, 1e100, &list,
                                                            s.work())
                               : lower_bound_fixing_list(node.get(), 0.5, &list, s.work());
            EXPECT_EQ(rc == 0, list.run == 1);
            return rc;
        });
    }
}

}  // namespace
