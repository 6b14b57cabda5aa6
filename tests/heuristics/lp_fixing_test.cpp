// The fixing lists of the LP-based fixing strategies: which columns each
// lists, in which order, with which targets and senses, and the
// parameters it hands to fix-and-propagate; the gates that keep a
// strategy from running.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../mip/model_search_fixture.h"
#include "heuristics/lp_fixing.h"
#include "kestrum_c.h"
#include "mip/branching/mip_node.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "mip/search/mip_worker.h"
#include "model/model.h"
#include "runtime/work.h"

namespace {

struct Entry {
    int column;
    char sense;
    double value;
    bool operator==(const Entry &o) const {
        return column == o.column && sense == o.sense && value == o.value;
    }
};

std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "(" << e.column << " " << e.sense << " " << e.value << ")";
}

std::vector<Entry> entries(const LpFixingList &list) {
    std::vector<Entry> out;
    for (int32_t i = 0; i < list.count; i++)
        out.push_back({list.columns[i], list.senses.empty() ? '=' : list.senses[i],
                       list.values[i]});
    return out;
}

// A node at the root of a search over the model of the last build, whose
// heuristic view is its own bounds (the model's unless changed), with an
// LP point and reduced costs set by the test.
class LpFixingTest : public ModelSearchTest {
  protected:
    void SetUp() override {
        ModelSearchTest::SetUp();
        work_counter_init(&work, 0);
    }
    void TearDown() override {
        lp_.candidates.reset();
        ModelSearchTest::TearDown();
    }
    // The node over the current model with point x and reduced costs rc
    // (empty: none).
    void at_point(const std::vector<double> &x, const std::vector<double> &rc = {}) {
        const int n = model->data->num_vars;
        x_ = x;
        rc_ = rc;
        lower_.assign(lb(), lb() + n);
        upper_.assign(ub(), ub() + n);
        record_.search = search();
        record_.lp_data = &lp_;
        record_.own_bounds = 1;
        record_.lower = lower_.data();
        record_.upper = upper_.data();
        node_.record = &record_;
        lp_.x = x_.empty() ? nullptr : x_.data();
        lp_.reduced_costs = rc_.empty() ? nullptr : rc_.data();
        lp_.fractional_count = 0;
    }
    // The node's fractional candidates with their branching estimates.
    void with_candidates(const std::vector<int> &columns, const std::vector<double> &down,
                         const std::vector<double> &up) {
        ASSERT_EQ(lp_.candidates.reserve(model->env, int64_t(columns.size()) + 1), 0);
        for (size_t i = 0; i < columns.size(); i++) lp_.candidates[int64_t(i)] = columns[i];
        lp_.fractional_count = static_cast<int32_t>(columns.size());
        down_ = down;
        up_ = up;
        lp_.cand_capacity = static_cast<int32_t>(columns.size());
        lp_.cand_down_est = down_.empty() ? nullptr : down_.data();
        lp_.cand_up_est = up_.empty() ? nullptr : up_.data();
        lp_.estimates_ready = down_.empty() ? 0 : 1;
    }
    MipNode *node() { return &node_; }
    double total_work() { return mip_timer_sum(search(), -1, &work); }
    int n() const { return model->data->num_vars; }
    int m() const { return model->data->num_constrs; }

    WorkCounter work{};
    std::vector<double> lower_, upper_;

  private:
    std::vector<double> x_, rc_, down_, up_;
    MipNode node_;
    MipNodeRecord record_;
    NodeLpData lp_;
};

// Rounding fixing: fractional columns nearest to an integer first, then
// the integral ones by reduced cost; fixed columns stay out; targets are
// rounded and clamped; the work of its scans is charged.
TEST_F(LpFixingTest, RoundingListsFractionalThenIntegralColumns) {
    build({1, 1, 1, 1, 1}, {0, 0, 0, 0, 2}, {3, 3, 3, 3, 2}, "IIIII",
          {{{0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}, '<', 10}});
    at_point({0.4, 1.8, 2.0, 3.0, 2.0}, {0.0, 0.0, 0.5, -2.0, 9.0});
    upper_[1] = 1.0;  // the view holds x1 <= 1: 1.8 rounds to 2, clamped to 1
    LpFixingList list;
    const double before = work.work;
    ASSERT_EQ(lp_rounding_fixing_list(node(), 0.95, 1e100, &list, &work), 0);
    ASSERT_EQ(list.run, 1);
    EXPECT_EQ(entries(list), (std::vector<Entry>{{1, '=', 1}, {0, '=', 0}, {3, '=', 3}, {2, '=', 2}}));
    EXPECT_TRUE(list.senses.empty());
    EXPECT_EQ(list.source, SOL_SRC_LP_ROUND_FIX);
    EXPECT_EQ(list.stop_start, 0);
    EXPECT_EQ(list.min_fixed, 0);
    EXPECT_EQ(list.fraction, 0.95);
    EXPECT_EQ(list.keep_prefix, 1);
    EXPECT_DOUBLE_EQ(list.work_limit, 1e4 * (m() + n()) + total_work());
    EXPECT_DOUBLE_EQ(work.work - before, 5.0 * n() * 2 + 5.0 * 4);

    // A smaller limit of the caller wins.
    ASSERT_EQ(lp_rounding_fixing_list(node(), 0.9, 7.0, &list, &work), 0);
    EXPECT_EQ(list.work_limit, 7.0);
    EXPECT_EQ(list.count, 4);
}

// Rounding fixing needs the LP point and the reduced costs.
TEST_F(LpFixingTest, RoundingNeedsPointAndReducedCosts) {
    build({1, 1}, {0, 0}, {3, 3}, "II", {{{0, 1}, {1, 1}, '<', 5}});
    LpFixingList list;
    at_point({0.5, 1.0});
    ASSERT_EQ(lp_rounding_fixing_list(node(), 0.9, 1e100, &list, &work), 0);
    EXPECT_EQ(list.run, 0);
    at_point({}, {1.0, 1.0});
    ASSERT_EQ(lp_rounding_fixing_list(node(), 0.9, 1e100, &list, &work), 0);
    EXPECT_EQ(list.run, 0);
    double best = 0.0;
    ASSERT_EQ(run_lp_rounding_fixing(node(), nullptr, 0.9, 1e100, &best, &work), 0);
    EXPECT_EQ(best, 1e100);
}

// With a quadratic row, rounding fixing asks fix-and-propagate to fix
// most columns before a sub-MIP, and integral and bound fixing do not run.
TEST_F(LpFixingTest, QuadraticRowsChangeTheLpPointLists) {
    build({1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {3, 3, 3, 3, 3}, "IIIII",
          {{{0, 1, 2, 3, 4}, {1, 1, 1, 1, 1}, '<', 10}});
    const int qi[1] = {0};
    const double qv[1] = {1.0};
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 1, qi, qi, qv, '<', 100.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    at_point({0.0, 0.0, 0.0, 3.0, 3.0}, {1.0, 1.0, 1.0, 1.0, 1.0});
    LpFixingList list;
    ASSERT_EQ(lp_rounding_fixing_list(node(), 0.9, 1e100, &list, &work), 0);
    ASSERT_EQ(list.run, 1);
    EXPECT_EQ(list.count, 5);
    EXPECT_EQ(list.min_fixed, 4);
    ASSERT_EQ(lp_integral_fixing_list(node(), 0.8, &list, &work), 0);
    EXPECT_EQ(list.run, 0);
    ASSERT_EQ(lp_bound_fixing_list(node(), &list, &work), 0);
    EXPECT_EQ(list.run, 0);
}

// Continuous SOS members at zero follow the integer columns, those in more
// SOS constraints first, with target 0.
TEST_F(LpFixingTest, RoundingAddsContinuousSosMembersAtZero) {
    build({1, 1, 1, 1}, {0, 0, 0, 0}, {3, 5, 5, 5}, "ICCC",
          {{{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 10}});
    const int types[2] = {1, 1};
    const int beg[2] = {0, 2};
    const int ind[5] = {1, 2, 2, 3, 1};
    const double weight[5] = {1, 2, 1, 2, 3};
    ASSERT_EQ(KSMaddsos(model, 2, 5, types, beg, ind, weight), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    // x2 sits in both SOS, x1 too but away from zero, x3 in one.
    at_point({1.0, 2.0, 0.000001, 0.0}, {1.0, 0.0, 0.0, 0.0});
    LpFixingList list;
    ASSERT_EQ(lp_rounding_fixing_list(node(), 0.9, 1e100, &list, &work), 0);
    EXPECT_EQ(entries(list), (std::vector<Entry>{{0, '=', 1}, {2, '=', 0}, {3, '=', 0}}));
}

// Continuous fixing does nothing on a pure integer model and on one whose
// continuous columns are all exempt (one entry, or entries of one sign
// outside equality rows, or none).
TEST_F(LpFixingTest, ContinuousFixingSkipsModelsWithoutFixableContinuousColumns) {
    struct Case {
        const char *name;
        std::string types;
        std::vector<TestRow> rows;
    };
    const std::vector<Case> cases = {
        {"pure integer", "III", {{{0, 1, 2}, {1, -1, 1}, '<', 4}, {{0, 1}, {1, 1}, '<', 3}}},
        {"single entries", "ICC", {{{0, 1}, {1, 1}, '<', 4}, {{0, 2}, {1, -1}, '<', 3}}},
        {"one sign", "ICC", {{{0, 1, 2}, {1, 2, 3}, '<', 4}, {{0, 1, 2}, {-1, 1, 1}, '<', 3}}},
        {"non-positive", "ICC", {{{0, 1, 2}, {1, -2, -3}, '<', 4}, {{0, 1}, {1, -1}, '<', 3}}},
        {"no entries", "ICC", {{{0, 1}, {1, 1}, '<', 4}, {{0, 1}, {2, 3}, '<', 9}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        build({1, 1, 1}, {0, 0, 0}, {5, 5, 5}, c.types, c.rows);
        at_point({1.0, 2.5, 1.5}, {1.0, 2.0, 3.0});
        LpFixingList list;
        ASSERT_EQ(continuous_fixing_list(node(), 1.0, &list, &work), 0);
        EXPECT_EQ(list.run, 0);
        EXPECT_EQ(list.count, 0);
        double best = 0.0;
        ASSERT_EQ(run_continuous_fixing(node(), nullptr, 1.0, &best, &work), 0);
        EXPECT_EQ(best, 1e100);
    }
}

// A continuous column with entries of both signs, or one in an equality
// row, is listed (by reduced cost) before the integer columns of several
// entries; integer targets are rounded, continuous ones kept.
TEST_F(LpFixingTest, ContinuousFixingListsContinuousThenIntegerColumns) {
    build({1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {5, 5, 5, 5, 5}, "ICCIC",
          {{{0, 1, 2, 3, 4}, {1, 1, -1, 1, 1}, '<', 8},
           {{0, 1, 2, 3}, {1, -1, 1, 1}, '<', 6},
           {{4, 0}, {1, 1}, '=', 3}});
    // x4 has one inequality entry and one equality entry: both kinds.
    at_point({1.4, 2.25, 1.5, 2.6, 1.6}, {-0.5, 1.0, -3.0, 2.0, 0.25});
    LpFixingList list;
    ASSERT_EQ(continuous_fixing_list(node(), 1.0, &list, &work), 0);
    ASSERT_EQ(list.run, 1);
    EXPECT_EQ(entries(list), (std::vector<Entry>{{2, '=', 1.5},
                                                 {1, '=', 2.25},
                                                 {4, '=', 1.6},
                                                 {3, '=', 3},
                                                 {0, '=', 1}}));
    EXPECT_EQ(list.source, SOL_SRC_CONTINUOUS_FIX);
    EXPECT_EQ(list.min_fixed, 0);
    EXPECT_EQ(list.fraction, 1.0);
    EXPECT_EQ(list.keep_prefix, 1);
    EXPECT_DOUBLE_EQ(list.work_limit, 1e4 * (m() + n()) + total_work());
}

// Integral fixing: integral integer columns of several entries and SOS
// members at zero by reduced cost, then the node's fractional candidates
// nearest to an integer first.
TEST_F(LpFixingTest, IntegralFixingListsSettledColumnsThenCandidates) {
    build({1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}, {4, 4, 4, 4, 4}, "IIIII",
          {{{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 9}, {{0, 1, 2, 3}, {1, 2, 3, 4}, '<', 20},
           {{4}, {1}, '<', 3}});
    // x4 has one entry: not listed in the first group.
    at_point({2.0, 1.0, 0.3, 2.45, 1.0}, {0.0, -4.0, 0.0, 0.0, 1.0});
    with_candidates({2, 3}, {}, {});
    LpFixingList list;
    ASSERT_EQ(lp_integral_fixing_list(node(), 0.8, &list, &work), 0);
    ASSERT_EQ(list.run, 1);
    EXPECT_EQ(entries(list),
              (std::vector<Entry>{{1, '=', 1}, {0, '=', 2}, {2, '=', 0}, {3, '=', 2}}));
    EXPECT_EQ(list.source, SOL_SRC_LP_INTEGRAL_FIX);
    EXPECT_EQ(list.min_fixed, static_cast<int32_t>(0.8 * n()));
    EXPECT_EQ(list.keep_prefix, 0);
    EXPECT_EQ(list.fraction, 0.8);
    EXPECT_DOUBLE_EQ(list.work_limit, 0.05 * total_work());
}

// Bound fixing runs only when at least half of the unfixed integer columns
// sit at a bound of the search domain: 4 of 10 is too few, 5 of 10 lists
// those 5 in column order with their rounded values.
TEST_F(LpFixingTest, BoundFixingNeedsHalfTheIntegerColumnsAtABound) {
    const int cols = 10;
    std::vector<double> obj(cols, 1.0), lo(cols, 0.0), hi(cols, 3.0);
    std::vector<int> all(cols);
    for (int j = 0; j < cols; j++) all[j] = j;
    build(obj, lo, hi, std::string(cols, 'I'), {{all, std::vector<double>(cols, 1.0), '<', 20}});
    search()->root.root_timer_sum = 50.0;
    std::vector<double> x(cols, 1.5);
    x[1] = 3.0;
    x[4] = 0.000001;
    x[6] = 2.9999999;
    x[9] = 0.0;
    at_point(x);
    LpFixingList list;
    ASSERT_EQ(lp_bound_fixing_list(node(), &list, &work), 0);
    EXPECT_EQ(list.run, 0);
    double best = 0.0;
    ASSERT_EQ(run_lp_bound_fixing(node(), nullptr, &best, &work), 0);
    EXPECT_EQ(best, 1e100);

    x[7] = 3.0;
    at_point(x);
    ASSERT_EQ(lp_bound_fixing_list(node(), &list, &work), 0);
    ASSERT_EQ(list.run, 1);
    EXPECT_EQ(entries(list), (std::vector<Entry>{
                                 {1, '=', 3}, {4, '=', 0}, {6, '=', 3}, {7, '=', 3}, {9, '=', 0}}));
    EXPECT_EQ(list.stop_start, 5);
    EXPECT_EQ(list.min_fixed, 0);
    EXPECT_EQ(list.fraction, 1.0);
    EXPECT_EQ(list.keep_prefix, 1);
    EXPECT_DOUBLE_EQ(list.work_limit, 1e4 * (m() + n()) + 0.1 * total_work() + 3.0 * 50.0);
}

// Estimate rounding rounds a candidate up unless rounding down is
// estimated cheaper (up estimate above the down one); the candidates go
// by the difference of their estimates, largest first, then the integral
// columns keep their values.
TEST_F(LpFixingTest, EstimateRoundingRoundsAwayFromTheCostlierSide) {
    build({1, 1, 1, 1}, {0, 0, 0, 0}, {5, 5, 5, 5}, "IIII",
          {{{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 12}});
    at_point({2.5, 1.5, 3.5, 4.0}, {0.0, 0.0, 0.0, 1.0});
    // x0: down 5, up 2 -> up; x1: equal -> up; x2: down 1, up 4 -> down.
    with_candidates({0, 1, 2}, {5.0, 2.0, 1.0}, {2.0, 2.0, 4.0});
    LpFixingList list;
    ASSERT_EQ(estimate_rounding_fixing_list(node(), 0.9, &list, &work), 0);
    ASSERT_EQ(list.run, 1);
    const std::vector<Entry> got = entries(list);
    ASSERT_EQ(got.size(), 4u);
    // x0 and x2 both differ by 3: their order between them is the sort's.
    const std::vector<Entry> first_two(got.begin(), got.begin() + 2);
    EXPECT_TRUE((first_two == std::vector<Entry>{{0, '=', 3}, {2, '=', 3}}) ||
                (first_two == std::vector<Entry>{{2, '=', 3}, {0, '=', 3}}))
        << got[0] << got[1];
    EXPECT_EQ(got[2], (Entry{1, '=', 2}));
    EXPECT_EQ(got[3], (Entry{3, '=', 4}));
    EXPECT_EQ(list.source, SOL_SRC_ESTIMATE_FIX);
    EXPECT_EQ(list.keep_prefix, 1);
    EXPECT_EQ(list.fraction, 0.9);
    EXPECT_DOUBLE_EQ(list.work_limit, 1e4 * (m() + n()) + total_work());

    // Estimates decide the direction, and the view clamps it.
    upper_[0] = 2.0;
    ASSERT_EQ(estimate_rounding_fixing_list(node(), 0.9, &list, &work), 0);
    for (const Entry &e : entries(list))
        if (e.column == 0) {
            EXPECT_EQ(e.value, 2.0);
        }
}

// Without branching estimates, or on a model with quadratic rows,
// estimate rounding does not run; with estimates and nothing to list it
// still does.
TEST_F(LpFixingTest, EstimateRoundingGates) {
    build({1, 1}, {0, 0}, {5, 5}, "II", {{{0, 1}, {1, 1}, '<', 12}});
    at_point({2.5, 1.5});
    LpFixingList list;
    ASSERT_EQ(estimate_rounding_fixing_list(node(), 0.9, &list, &work), 0);
    EXPECT_EQ(list.run, 0);
    with_candidates({}, {0.0}, {0.0});
    ASSERT_EQ(estimate_rounding_fixing_list(node(), 0.9, &list, &work), 0);
    EXPECT_EQ(list.run, 1);
    EXPECT_EQ(list.count, 0);

    const int qi[2] = {0, 1};
    const double qv[2] = {1.0, 1.0};
    ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 2, qi, qi, qv, '<', 30.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    at_point({2.5, 1.5});
    with_candidates({0}, {1.0}, {2.0});
    ASSERT_EQ(estimate_rounding_fixing_list(node(), 0.9, &list, &work), 0);
    EXPECT_EQ(list.run, 0);
}

// Range fixing: per column the range of LP values seen; an integer column
// seen in [2.3, 2.6] gets >= 2 and <= 3, a column never seen targets
// beyond 1e8 (fix-and-propagate skips those), a continuous column keeps
// its range; only bounds that tighten the view are listed, narrowest
// range first.
TEST_F(LpFixingTest, RangeFixingBoundsColumnsToTheirSeenRange) {
    build({1, 1, 1, 1}, {0, 0, 0, 0}, {5, 5, 5, 5}, "IIIC",
          {{{0, 1, 2, 3}, {1, 1, 1, 1}, '<', 12}});
    MipRelaxationRanges &r = search()->ranges;
    ASSERT_EQ(r.lp_value_min.reserve(model->env, 4), 0);
    ASSERT_EQ(r.lp_value_max.reserve(model->env, 4), 0);
    const double lo[4] = {2.3, 1.0, 1e30, 0.5};
    const double hi[4] = {2.6, 1.0, -1e30, 4.5};
    for (int j = 0; j < 4; j++) {
        r.lp_value_min[j] = lo[j];
        r.lp_value_max[j] = hi[j];
    }
    at_point({2.4, 1.0, 0.0, 1.0});
    LpFixingList list;
    ASSERT_EQ(lp_range_fixing_list(node(), nullptr, &list, &work), 0);
    ASSERT_EQ(list.run, 1);
    const std::vector<Entry> got = entries(list);
    ASSERT_EQ(got.size(), 8u);
    // x2 (key -2e30), x1 (0), x0 (0.3), x3 (4); the two entries of a column
    // share the key.
    const int order[4] = {2, 1, 0, 3};
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got[2 * k].column, order[k]);
        EXPECT_EQ(got[2 * k + 1].column, order[k]);
    }
    auto bound_of = [&](int column, char sense) {
        for (const Entry &e : got)
            if (e.column == column && e.sense == sense) return e.value;
        return -7.0;
    };
    EXPECT_EQ(bound_of(0, '>'), 2.0);
    EXPECT_EQ(bound_of(0, '<'), 3.0);
    EXPECT_EQ(bound_of(1, '>'), 1.0);
    EXPECT_EQ(bound_of(1, '<'), 1.0);
    EXPECT_GE(std::fabs(bound_of(2, '>')), 1e8);
    EXPECT_GE(std::fabs(bound_of(2, '<')), 1e8);
    EXPECT_EQ(bound_of(3, '>'), 0.5);
    EXPECT_EQ(bound_of(3, '<'), 4.5);
    EXPECT_EQ(list.source, SOL_SRC_LP_RANGE_FIX);
    EXPECT_EQ(list.min_fixed, static_cast<int32_t>(0.5 * n()));
    EXPECT_EQ(list.fraction, 0.9);
    EXPECT_EQ(list.keep_prefix, 0);
    EXPECT_DOUBLE_EQ(list.work_limit, 0.05 * total_work());

    // A view that is already as tight lists only what still tightens: x0
    // in [2, 5] keeps only <= 3; x1 fixed at 1 nothing.  Then too few
    // entries remain for 4 columns (at most 0.1 n + 5) and nothing runs.
    lower_[0] = 2.0;
    lower_[1] = 1.0;
    upper_[1] = 1.0;
    ASSERT_EQ(lp_range_fixing_list(node(), nullptr, &list, &work), 0);
    EXPECT_EQ(list.run, 0);
    double best = 0.0;
    ASSERT_EQ(run_lp_range_fixing(node(), nullptr, &best, &work), 0);
    EXPECT_EQ(best, 1e100);
}

// The incumbent's values widen the ranges: x0 seen in [2.3, 2.6] with the
// incumbent at 4 gets >= 3 and <= 4; x1 seen at 1 with the incumbent at 3
// gets >= 1 and <= 3.
TEST_F(LpFixingTest, RangeFixingTakesTheIncumbentIn) {
    build({1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, {5, 5, 5, 5, 5, 5}, "IIIIII",
          {{{0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}, '<', 30}});
    ASSERT_EQ(solution_pool_create_for_search(search()), 0);
    // The pool reads the search's copy of the column types.
    ASSERT_EQ(search()->copies.col_types.reserve(model->env, 6), 0);
    for (int j = 0; j < 6; j++) search()->copies.col_types[j] = 'I';
    int stored = 0;
    const std::vector<double> incumbent = {4, 3, 1, 1, 1, 1};
    ASSERT_EQ(store_pool_point(search(), incumbent, 11.0, &stored, &work), 0);
    ASSERT_EQ(stored, 1);
    ASSERT_NE(mip_incumbent_x(search()), nullptr);
    MipRelaxationRanges &r = search()->ranges;
    ASSERT_EQ(r.lp_value_min.reserve(model->env, 6), 0);
    ASSERT_EQ(r.lp_value_max.reserve(model->env, 6), 0);
    const double lo[6] = {2.3, 1.0, 1.0, 1.0, 1.0, 1.0};
    const double hi[6] = {2.6, 1.0, 1.0, 1.0, 1.0, 1.0};
    for (int j = 0; j < 6; j++) {
        r.lp_value_min[j] = lo[j];
        r.lp_value_max[j] = hi[j];
    }
    at_point({2.4, 1.0, 1.0, 1.0, 1.0, 1.0});
    LpFixingList list;
    ASSERT_EQ(lp_range_fixing_list(node(), nullptr, &list, &work), 0);
    ASSERT_EQ(list.run, 1);
    const std::vector<Entry> got = entries(list);
    auto bound_of = [&](int column, char sense) {
        for (const Entry &e : got)
            if (e.column == column && e.sense == sense) return e.value;
        return -7.0;
    };
    EXPECT_EQ(bound_of(0, '>'), 3.0);
    EXPECT_EQ(bound_of(0, '<'), 4.0);
    EXPECT_EQ(bound_of(1, '>'), 1.0);
    EXPECT_EQ(bound_of(1, '<'), 3.0);
    for (int j = 2; j < 6; j++) {
        EXPECT_EQ(bound_of(j, '>'), 1.0) << j;
        EXPECT_EQ(bound_of(j, '<'), 1.0) << j;
    }
    EXPECT_EQ(got.size(), 12u);
}

// During a parallel phase the worker's own ranges count with the
// search's: x0 seen in [2.3, 2.6] by the search gets >= 2 and <= 3, and
// seen at 4.2 by the worker too the integers inside [2.3, 4.2], >= 3 and
// <= 4; outside a phase the worker's ranges are not read.
TEST_F(LpFixingTest, RangeFixingReadsTheWorkersRangesInAParallelPhase) {
    build({1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, {6, 6, 6, 6, 6, 6}, "IIIIII",
          {{{0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}, '<', 30}});
    MipRelaxationRanges &r = search()->ranges;
    ASSERT_EQ(r.lp_value_min.reserve(model->env, 6), 0);
    ASSERT_EQ(r.lp_value_max.reserve(model->env, 6), 0);
    for (int j = 0; j < 6; j++) {
        r.lp_value_min[j] = j == 0 ? 2.3 : 1.0;
        r.lp_value_max[j] = j == 0 ? 2.6 : 1.0;
    }
    MipWorker worker;
    ASSERT_EQ(worker.phase.value_ranges.reserve(model->env, 2 * 6 + 1), 0);
    for (int j = 0; j < 6; j++) {
        worker.phase.value_ranges[j] = 1e30;
        worker.phase.value_ranges[6 + j] = j == 0 ? 4.2 : -1e30;
    }
    worker.phase.value_ranges[12] = 1e30;
    at_point({2.4, 1.0, 1.0, 1.0, 1.0, 1.0});
    auto bounds_of_x0 = [&](double *low, double *high) {
        LpFixingList list;
        ASSERT_EQ(lp_range_fixing_list(node(), &worker, &list, &work), 0);
        ASSERT_EQ(list.run, 1);
        for (const Entry &e : entries(list))
            if (e.column == 0) (e.sense == '>' ? *low : *high) = e.value;
    };
    double low = -1.0, high = -1.0;
    bounds_of_x0(&low, &high);
    EXPECT_EQ(low, 2.0);
    EXPECT_EQ(high, 3.0);
    search()->header.in_parallel_phase = 1;
    low = high = -1.0;
    bounds_of_x0(&low, &high);
    search()->header.in_parallel_phase = 0;
    EXPECT_EQ(low, 3.0);
    EXPECT_EQ(high, 4.0);
}

}  // namespace
