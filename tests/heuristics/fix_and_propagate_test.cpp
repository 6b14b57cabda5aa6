// Fix-and-propagate: the fixing phase on its own (fix_and_propagate_domain,
// whose domain bounds are what the sub-MIP would be solved over) and the
// whole routine's outputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heuristic_search.h"
#include "heuristics/fix_and_propagate.h"
#include "kestrum_c.h"
#include "mip/counted_env.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_queries.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// One fixing list.
struct FixList {
    std::vector<int32_t> cols;
    std::string senses;  // empty: all '='
    std::vector<double> values;
};

// What the fixing phase gave.
struct FixOutcome {
    int rc = -1;
    int32_t status = -1;
    bool submip = false;  // a domain was handed over for the sub-MIP
    std::vector<double> lo, up;  // its column bounds
    int32_t fixed = 0;
    FixList list;  // the list as the call left it
};

struct FixArgs {
    int32_t stop_start = -1;  // -1: the list's length
    int32_t min_fixed = 0;
    double fraction = 1.0;
    int32_t keep_prefix = 0;
    double work_limit = 1e100;
    int32_t integer_target = 0;
};

FixOutcome run_fixing(HeuristicSearch &s, FixList list, const FixArgs &a, int32_t source = 8) {
    FixOutcome out;
    const int32_t count = static_cast<int32_t>(list.cols.size());
    NodeDomain *domain = nullptr;
    FixingPlan plan;
    plan.source = source;
    plan.count = count;
    plan.columns = list.cols.data();
    plan.senses = list.senses.empty() ? nullptr : list.senses.data();
    plan.values = list.values.data();
    plan.stop_start = a.stop_start < 0 ? count : a.stop_start;
    plan.min_fixed = a.min_fixed;
    plan.fraction = a.fraction;
    plan.keep_prefix = a.keep_prefix;
    plan.work_limit = a.work_limit;
    plan.integer_target = a.integer_target;
    out.rc = fix_and_propagate_domain(s.node(), nullptr, &plan, &domain, &out.status, s.work());
    out.list = list;
    if (domain != nullptr) {
        out.submip = true;
        const double *lo = domain_lower_bounds(domain);
        const double *up = domain_upper_bounds(domain);
        out.lo.assign(lo, lo + s.cols());
        out.up.assign(up, up + s.cols());
        out.fixed = domain_fixed_count(domain);
        EXPECT_EQ(domain_is_infeasible(domain), 0);
        domain_free(s.search_env(), &domain);
    }
    return out;
}

void expect_box(const FixOutcome &o, const std::vector<double> &lo, const std::vector<double> &up) {
    ASSERT_TRUE(o.submip);
    for (size_t j = 0; j < lo.size(); j++) {
        EXPECT_EQ(o.lo[j], lo[j]) << "lower bound of column " << j;
        EXPECT_EQ(o.up[j], up[j]) << "upper bound of column " << j;
    }
}

class FixAndPropagate : public QuietEnvTest {};

// ---------------------------------------------------------------------
// Senses, clamping and the opposite side.

TEST_F(FixAndPropagate, EachSenseMovesItsSideAndTargetsOutsideTheBoundsAreClamped) {
    TestMip m = blank_mip({0, 0, 0, 0, 0, 0}, {10, 10, 10, 10, 10, 10}, {'I', 'I', 'I', 'I', 'I', 'C'});
    m.rows = {{{0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}, '<', 100}};
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    // '>' raises the lower bound, '<' lowers the upper one, '=' both; a
    // '>' above the upper bound fixes at it, a '<' below the lower bound
    // fixes at it; a huge target is skipped.
    const FixOutcome o = run_fixing(s, {{0, 1, 2, 3, 4, 5}, "><=><=", {3, 4, 5, 20, -3, 1e9}}, {});
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.status, 0);
    expect_box(o, {3, 0, 5, 10, 0, 0}, {10, 4, 5, 10, 0, 10});
    EXPECT_EQ(o.fixed, 3);
    // No sense array: every entry is '='.
    const FixOutcome e = run_fixing(s, {{0, 5}, "", {2, 2.5}}, {});
    expect_box(e, {2, 0, 0, 0, 0, 2.5}, {2, 10, 10, 10, 10, 2.5});
}

TEST_F(FixAndPropagate, AnInfeasibleSideIsUndoneAndTheOppositeSideBounded) {
    // x (column 0) >= 5 forces b1 = 1 (x - 7 b1 <= 4.5), which the
    // triangle b1, b2, b3 forbids; x <= 1 forces c1 = 1 (x + 7 c1 >= 1.5),
    // forbidden by the triangle c1, c2, c3.  (The fractional right-hand
    // sides keep a continuous x continuous for the search.)
    struct Case {
        const char *name;
        char type;
        char sense;
        double value;
        double lo, up;  // x's bounds after the call
    };
    const Case cases[] = {
        {"integer '>' 5: x <= 4", 'I', '>', 5, 0, 4},
        {"continuous '>' 5: x <= 5", 'C', '>', 5, 0, 5},
        {"integer '<' 1: x >= 2", 'I', '<', 1, 2, 10},
        {"continuous '<' 1: x >= 1", 'C', '<', 1, 1, 10},
        {"integer '=' 5: x <= 4, then fixed at 4 by the next passes", 'I', '=', 5, 4, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestMip m = blank_mip({0, 0, 0, 0, 0, 0, 0}, {10, 1, 1, 1, 1, 1, 1},
                              {c.type, 'B', 'B', 'B', 'B', 'B', 'B'});
        add_triangle_rows(&m.rows, 1, 2, 3);
        add_triangle_rows(&m.rows, 4, 5, 6);
        m.rows.push_back({{0, 1}, {1, -7}, '<', 4.5});
        m.rows.push_back({{0, 4}, {-1, -7}, '<', -1.5});
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        const FixOutcome o = run_fixing(s, {{0}, std::string(1, c.sense), {c.value}}, {});
        ASSERT_EQ(o.rc, 0);
        EXPECT_EQ(o.status, 0);
        ASSERT_TRUE(o.submip);
        EXPECT_EQ(o.lo[0], c.lo);
        EXPECT_EQ(o.up[0], c.up);
        // The forbidden binaries were not kept at 1.
        EXPECT_EQ(o.lo[1], 0);
        EXPECT_EQ(o.lo[4], 0);
    }
}

TEST_F(FixAndPropagate, UnfixedEqualEntriesGetMorePassesOnlyWithTheStopTestAtTheEnd) {
    // As above: '=' 5 on the integer x leaves x in [0, 4] after the first
    // pass; the second pass raises it to 4.  A stop-test start below the
    // list's length allows one pass only.
    TestMip m = blank_mip({0, 0, 0, 0}, {10, 1, 1, 1}, {'I', 'B', 'B', 'B'});
    add_triangle_rows(&m.rows, 1, 2, 3);
    m.rows.push_back({{0, 1}, {1, -7}, '<', 4});
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    FixArgs one_pass;
    one_pass.stop_start = 0;
    const FixOutcome a = run_fixing(s, {{0}, "=", {5}}, one_pass);
    ASSERT_TRUE(a.submip);
    EXPECT_EQ(a.lo[0], 0);
    EXPECT_EQ(a.up[0], 4);
    const FixOutcome b = run_fixing(s, {{0}, "=", {5}}, {});
    ASSERT_TRUE(b.submip);
    EXPECT_EQ(b.lo[0], 4);
    EXPECT_EQ(b.up[0], 4);
}

// ---------------------------------------------------------------------
// Failing entries.

// Columns: d (0); x, y, w (1..3), pairwise sums at most 1 with
// x + y + w >= 2 d, so that d = 1 leaves x no value (x = 1 forces y = w =
// 0; x = 0 forces y = w = 1); e (4) the same for the triangle p, q, r
// (5..7); then free binaries z0 .. (8 ..).
TestMip failing_mip(int free_binaries) {
    const int n = 8 + free_binaries;
    TestMip m = blank_mip(std::vector<double>(n, 0.0), std::vector<double>(n, 1.0),
                          std::vector<char>(n, 'B'));
    for (int t = 0; t < 2; t++) {
        const int d = 4 * t, a = d + 1, b = d + 2, c = d + 3;
        m.rows.push_back({{a, b}, {1, 1}, '<', 1});
        m.rows.push_back({{a, c}, {1, 1}, '<', 1});
        m.rows.push_back({{b, c}, {1, 1}, '<', 1});
        m.rows.push_back({{a, b, c, d}, {-1, -1, -1, 2}, '<', 0});
    }
    return m;
}

TEST_F(FixAndPropagate, AFailingEntryMovesToTheFrontAndTheRestCompletes) {
    TestMip m = failing_mip(2);
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    // d = 1, z0 = 1, then x = 1 fails both ways: x moves to the front, the
    // domain restarts, x = 1 forces y = w = 0 and d = 0, and z0, z1 follow.
    const FixOutcome o = run_fixing(s, {{0, 8, 1, 9}, "====", {1, 1, 1, 1}}, {});
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.list.cols, (std::vector<int32_t>{1, 0, 8, 9}));
    EXPECT_EQ(o.list.values, (std::vector<double>{1, 1, 1, 1}));
    expect_box(o, {0, 1, 0, 0, 0, 0, 0, 0, 1, 1}, {0, 1, 0, 0, 1, 1, 1, 1, 1, 1});
    std::vector<double> point(o.lo);
    point[4] = point[5] = point[6] = point[7] = 0;
    EXPECT_TRUE(test_rows_hold(m.rows, point));
}

TEST_F(FixAndPropagate, ASecondFailingEntryEndsTheCallAsInfeasible) {
    TestMip m = failing_mip(1);
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    // x = 1 fails under d = 1 and moves to the front; after the restart p =
    // 1 fails under e = 1.
    const FixOutcome o = run_fixing(s, {{0, 1, 4, 8, 5}, "", {1, 1, 1, 1, 1}}, {});
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.status, KSM_INFEASIBLE);
    EXPECT_FALSE(o.submip);
    EXPECT_EQ(o.list.cols, (std::vector<int32_t>{1, 0, 4, 8, 5}));
    // The whole routine reports the same without a sub-MIP.
    std::vector<int32_t> cols = {0, 1, 4, 8, 5};
    std::vector<double> values = {1, 1, 1, 1, 1};
    double best = 0, nodes = 0;
    int32_t status = -1;
    FixingPlan plan;
    plan.source = 8;
    plan.count = 5;
    plan.columns = cols.data();
    plan.values = values.data();
    plan.stop_start = 5;
    plan.fraction = 1.0;
    ASSERT_EQ(fix_and_propagate(s.node(), nullptr, &plan, &best, &status, &nodes,
                                s.work()),
              0);
    EXPECT_EQ(status, KSM_INFEASIBLE);
    EXPECT_EQ(best, 1e100);
    EXPECT_EQ(nodes, -1.0);
}

TEST_F(FixAndPropagate, AFirstEntryThatFailsEndsTheCallAtOnce) {
    TestMip m = failing_mip(0);
    // d fixed at 1 by its bounds: x has no value from the start.
    m.lb[0] = 1;
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    const FixOutcome o = run_fixing(s, {{1, 4}, "", {1, 1}}, {});
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.status, KSM_INFEASIBLE);
    EXPECT_FALSE(o.submip);
}

// ---------------------------------------------------------------------
// Empty and complete lists.

TEST_F(FixAndPropagate, AnEmptyListSolvesNothingUnlessTheMinimumIsMinusOne) {
    TestMip m = failing_mip(1);
    m.lb[8] = m.ub[8] = 1;  // one column fixed by its bounds
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    const FixOutcome none = run_fixing(s, {}, {});
    ASSERT_EQ(none.rc, 0);
    EXPECT_EQ(none.status, 0);
    EXPECT_FALSE(none.submip);
    FixArgs any;
    any.min_fixed = -1;
    const FixOutcome start = run_fixing(s, {}, any);
    ASSERT_EQ(start.rc, 0);
    EXPECT_EQ(start.status, 0);
    // The starting bounds, as the search domain has them.
    expect_box(start, m.lb, m.ub);
    // The whole routine: no sub-MIP, status 0, node count -1.
    double best = 0, nodes = 0;
    int32_t status = -1;
    FixingPlan empty;
    empty.source = 8;
    empty.fraction = 1.0;
    ASSERT_EQ(fix_and_propagate(s.node(), nullptr, &empty, &best, &status, &nodes,
                                s.work()),
              0);
    EXPECT_EQ(best, 1e100);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(nodes, -1.0);
}

TEST_F(FixAndPropagate, AListFixingEveryColumnHandsOverAFixedFeasiblePoint) {
    TestMip m = failing_mip(2);
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    const std::vector<double> point = {0, 1, 0, 0, 0, 0, 1, 0, 0, 1};
    ASSERT_TRUE(test_rows_hold(m.rows, point));
    const FixOutcome o = run_fixing(s, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "", point}, {});
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.status, 0);
    ASSERT_TRUE(o.submip);
    EXPECT_EQ(o.fixed, s.cols());
    EXPECT_EQ(o.lo, point);
    EXPECT_EQ(o.up, point);
}

TEST_F(FixAndPropagate, TooFewFixedColumnsSolveNothing) {
    TestMip m = failing_mip(2);
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    FixArgs a;
    a.min_fixed = 3;
    const FixOutcome two = run_fixing(s, {{8, 9}, "", {1, 1}}, a);
    ASSERT_EQ(two.rc, 0);
    EXPECT_EQ(two.status, 0);
    EXPECT_FALSE(two.submip);
    const FixOutcome three = run_fixing(s, {{8, 9, 4}, "", {1, 1, 0}}, a);
    EXPECT_TRUE(three.submip);
    EXPECT_EQ(three.fixed, 3);
}

// ---------------------------------------------------------------------
// The fixing target.

TEST_F(FixAndPropagate, TheTargetStopsThePassesOneFixingBeyondIt) {
    struct Case {
        const char *name;
        int n;
        int prefixed;  // leading columns fixed by their bounds
        double fraction;
        int32_t min_fixed;
        int32_t fixed;  // fixed columns at the end
    };
    const Case cases[] = {
        // 15 columns, fraction 1: G = 15, max(n - 10, F0 + 5) = 5, T = 5.
        {"15 columns, fraction 1", 15, 0, 1.0, 0, 6},
        {"15 columns, fraction 1, minimum 8", 15, 0, 1.0, 8, 9},
        // 30 columns, fraction 0.5: G = 15, max(20, 5) = 20, T = 15.
        {"30 columns, fraction 0.5", 30, 0, 0.5, 0, 16},
        {"30 columns, fraction 1", 30, 0, 1.0, 0, 21},
        // 3 of 15 fixed, fraction 0.5: G = 9, max(5, 8) = 8, T = 8.
        {"15 columns, 3 fixed, fraction 0.5", 15, 3, 0.5, 0, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> ub(c.n, 1.0);
        for (int j = 0; j < c.prefixed; j++) ub[j] = 0;
        TestMip m = blank_mip(std::vector<double>(c.n, 0.0), ub, std::vector<char>(c.n, 'B'));
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        FixList list;
        for (int j = c.prefixed; j < c.n; j++) {
            list.cols.push_back(j);
            list.values.push_back(1);
        }
        FixArgs a;
        a.stop_start = 0;
        a.fraction = c.fraction;
        a.min_fixed = c.min_fixed;
        const FixOutcome o = run_fixing(s, list, a);
        ASSERT_EQ(o.rc, 0);
        ASSERT_TRUE(o.submip);
        EXPECT_EQ(o.fixed, c.fixed);
        // The fixings are the list's first ones.
        for (int j = c.prefixed; j < c.n; j++)
            EXPECT_EQ(o.lo[j], j < c.fixed ? 1.0 : 0.0) << j;
        // With the stop test from the end of the list on, every entry is
        // applied.
        a.stop_start = static_cast<int32_t>(list.cols.size());
        const FixOutcome all = run_fixing(s, list, a);
        EXPECT_EQ(all.fixed, c.n);
    }
}

TEST_F(FixAndPropagate, AnIntegerTargetCountsTheIntegerColumnsOfAMixedModel) {
    // 20 binaries y_i, each sharing a row x_ik + y_i <= 1.5 with 4
    // continuous x_ik: 100 columns, of which fixing the binaries fixes no
    // other.  Over all columns the target of fraction 0.5 is
    // T = min(max(90, 5), 50) = 50, out of reach of the 20 binaries; over
    // the integer columns it is T = min(max(10, 5), 10) = 10.
    constexpr int kBinaries = 20, kEach = 4;
    const int n = kBinaries * (1 + kEach);
    std::vector<char> types(n, 'C');
    for (int i = 0; i < kBinaries; i++) types[i] = 'B';
    TestMip m = blank_mip(std::vector<double>(n, 0.0), std::vector<double>(n, 1.0), types);
    // Costs that leave no column to a dual fixing.
    for (int j = 0; j < n; j++) m.obj[j] = j < kBinaries ? 3.0 : -1.0;
    for (int i = 0; i < kBinaries; i++)
        for (int k = 0; k < kEach; k++)
            m.rows.push_back({{kBinaries + i * kEach + k, i}, {1, 1}, '<', 1.5});
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    struct Case {
        const char *name;
        int32_t integer_target;
        int32_t min_fixed;
        bool submip;
        int32_t fixed;  // fixed columns, all of them binaries
    };
    const Case cases[] = {
        {"all columns: every binary fixed", 0, 0, true, 20},
        {"integer columns: one beyond the target", 1, 0, true, 11},
        // The minimum of fixed columns still counts all columns: it keeps
        // the passes going and, out of reach, leaves no sub-MIP.
        {"integer columns, minimum 15", 1, 15, true, 15},
        {"integer columns, minimum 50", 1, 50, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FixList list;
        for (int i = 0; i < kBinaries; i++) {
            list.cols.push_back(i);
            list.values.push_back(1);
        }
        FixArgs a;
        a.stop_start = 0;
        a.fraction = 0.5;
        a.min_fixed = c.min_fixed;
        a.integer_target = c.integer_target;
        const FixOutcome o = run_fixing(s, list, a);
        ASSERT_EQ(o.rc, 0);
        EXPECT_EQ(o.status, 0);
        ASSERT_EQ(o.submip, c.submip);
        if (!c.submip) continue;
        EXPECT_EQ(o.fixed, c.fixed);
        // The fixings are the list's first ones.
        for (int i = 0; i < kBinaries; i++) EXPECT_EQ(o.lo[i], i < c.fixed ? 1.0 : 0.0) << i;
    }
}

// ---------------------------------------------------------------------
// The incumbent prefix.

TEST_F(FixAndPropagate, TheIncumbentPrefixEndsAtTheFirstEntryTheIncumbentViolates) {
    // failing_mip(8) (16 columns) with z0 + ... + z7 <= 1: z0 = 1 fixes
    // eight columns once propagated.
    TestMip m = failing_mip(8);
    m.rows.push_back({{8, 9, 10, 11, 12, 13, 14, 15}, {1, 1, 1, 1, 1, 1, 1, 1}, '<', 1});
    // d = 0, x = 1, z0 = 1, the rest 0.
    std::vector<double> incumbent(16, 0.0);
    incumbent[1] = 1;
    incumbent[8] = 1;
    ASSERT_TRUE(test_rows_hold(m.rows, incumbent));
    struct Case {
        const char *name;
        FixList list;
        FixArgs args;
        std::vector<int32_t> order;  // the list's columns after the call
    };
    FixArgs plain;  // T = 6 (n = 16): prefix of 1 entry
    FixArgs keep;   // T = 6: prefix up to 5 entries
    keep.keep_prefix = 1;
    const Case cases[] = {
        // z6 = 0 and z7 = 0 hold at the incumbent, d = 1 does not: the
        // prefix is two entries long, so x, which fails under d = 1, moves
        // to position 2.
        {"the prefix stops at d = 1", {{14, 15, 0, 1}, "", {0, 0, 1, 1}}, keep, {14, 15, 1, 0}},
        // '<' and '>' entries the incumbent satisfies extend the prefix.
        {"senses of the prefix", {{14, 15, 0, 1}, "<>==", {0, 0, 1, 1}}, keep, {14, 15, 1, 0}},
        // z4 >= 1 does not hold at the incumbent (z4 = 0): a prefix of one.
        {"a '>' the incumbent violates", {{14, 12, 0, 1}, "=>==", {0, 1, 1, 1}}, keep,
         {14, 1, 12, 0}},
        // z0 = 1 holds at the incumbent, but fixes more than T columns: the
        // prefix is dropped and x moves to the very front.
        {"an over-fixing prefix is dropped", {{8, 0, 1, 15}, "", {1, 1, 1, 0}}, plain,
         {1, 8, 0, 15}},
        // With the keep flag it stays: x moves behind z0.
        {"an over-fixing prefix is kept on request", {{8, 0, 1, 15}, "", {1, 1, 1, 0}}, keep,
         {8, 1, 0, 15}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        ASSERT_NO_FATAL_FAILURE(s.set_incumbent(incumbent));
        const FixOutcome o = run_fixing(s, c.list, c.args);
        ASSERT_EQ(o.rc, 0);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.list.cols, c.order);
        ASSERT_TRUE(o.submip);
        // x is fixed at 1 in every case, d at 0.
        EXPECT_EQ(o.lo[1], 1);
        EXPECT_EQ(o.up[0], 0);
        // Without an incumbent there is no prefix: x moves to the front.
        HeuristicSearch bare(env, m);
        ASSERT_TRUE(bare.ok());
        const FixOutcome b = run_fixing(bare, c.list, c.args);
        ASSERT_EQ(b.rc, 0);
        EXPECT_EQ(b.list.cols[0], 1);
    }
}

// ---------------------------------------------------------------------
// Where the starting bounds come from.

TEST_F(FixAndPropagate, TheStartingBoundsAreTheNodesViewOrItsOwnArraysForSource50) {
    TestMip m = failing_mip(2);
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    // The node's own column bounds fix z0 at 1 (the search domain leaves it
    // free).
    std::vector<double> own_lo(m.lb), own_up(m.ub);
    own_lo[8] = 1;
    MipNodeRecord *rec = s.record();
    rec->lower = own_lo.data();
    rec->upper = own_up.data();
    FixArgs any;
    any.min_fixed = -1;
    struct Case {
        const char *name;
        int32_t source;
        int32_t own_bounds;
        double z0_lower;
    };
    const Case cases[] = {
        {"the search domain's bounds", 8, 0, 0},
        {"source 50: the node's own arrays", 50, 0, 1},
        {"the node's own bounds in its view", 8, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rec->own_bounds = c.own_bounds;
        const FixOutcome o = run_fixing(s, {}, any, c.source);
        ASSERT_EQ(o.rc, 0);
        ASSERT_TRUE(o.submip);
        EXPECT_EQ(o.lo[8], c.z0_lower);
        EXPECT_EQ(o.up[8], 1);
        EXPECT_EQ(o.lo[9], 0);
    }
    rec->own_bounds = 0;
    rec->lower = nullptr;
    rec->upper = nullptr;
}

// ---------------------------------------------------------------------
// Limits and memory.

TEST_F(FixAndPropagate, AReachedWorkLimitSolvesNothing) {
    TestMip m = failing_mip(2);
    HeuristicSearch s(env, m);
    ASSERT_TRUE(s.ok());
    FixArgs a;
    a.work_limit = -1;  // reached at once
    const FixOutcome o = run_fixing(s, {{8, 9}, "", {1, 1}}, a);
    ASSERT_EQ(o.rc, 0);
    EXPECT_EQ(o.status, 0);
    EXPECT_FALSE(o.submip);
}

class FixAndPropagateMemory : public StartedCountedEnvTest {};

TEST_F(FixAndPropagateMemory, FailedAllocationsReturn10001AndLeaveNothingBehind) {
    TestMip m = failing_mip(2);
    bool failed = false;
    int rc = -1;
    for (int k = 0; k < 2000 && rc != 0; k++) {
        // A search of its own per try: what the sub-MIP step keeps in the
        // search (the boxes it tried) goes with it, and everything else
        // must go with the call.
        const int before = blocks.live;
        {
            HeuristicSearch s(env, m);
            ASSERT_TRUE(s.ok());
            // The list of the restart case: both domain creations, the
            // reset and the hand-over are reached.
            std::vector<int32_t> cols = {0, 8, 1, 9};
            std::vector<double> values = {1, 1, 1, 1};
            double best = 0, nodes = 0;
            int32_t status = -1;
            blocks.fail_after = k;
            FixingPlan plan;
            plan.source = 8;
            plan.count = 4;
            plan.columns = cols.data();
            plan.values = values.data();
            plan.stop_start = 4;
            plan.fraction = 1.0;
            rc = fix_and_propagate(s.node(), nullptr, &plan, &best, &status, &nodes,
                                   s.work());
            blocks.fail_after = -1;
            ASSERT_TRUE(rc == 0 || rc == 10001) << k << " " << rc;
            if (rc != 0) {
                failed = true;
                // No solution, or one the search took before a later
                // allocation failed.
                EXPECT_TRUE(best == 1e100 || mip_pool_best_obj(s.search()) <= best)
                    << k << " " << best;
                // Nothing solved: no node count, or the sub-MIP's 0 before
                // its solve when the failure came inside it.
                EXPECT_TRUE(nodes == -1.0 || nodes == 0.0) << k << " " << nodes;
            }
        }
        EXPECT_EQ(blocks.live, before) << k;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(rc, 0);
}

}  // namespace
