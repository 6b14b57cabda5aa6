// Row-driven fixing: the row step's repair and fixing order on a domain of
// a small search, the heap of rows by free columns, whole runs with and
// without a sub-MIP, the gates, and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../mip/counted_env.h"
#include "heuristic_fixture.h"
#include "heuristics/row_fixing.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "model/model.h"
#include "runtime/indexed_heap.h"
#include "runtime/work.h"

namespace {

// A domain over the search domain's bounds with its trail kept, and the
// arrays of the row steps.
class RowFixRun {
  public:
    RowFixRun(StrategySearch &s, const std::vector<double> &x, const std::vector<double> &rc = {})
        : s_(s), x_(x), rc_(rc) {
        const ModelData *d = s.data();
        const int32_t n = d->num_vars;
        const int32_t m = d->num_constrs;
        NodeDomainOptions options;
        options.keep_trail = 1;
        options.level = 2;
        options.with_cut_rows = 1;
        EXPECT_EQ(domain_create(s.env(), s.get(), mip_domain_lb(s.get()), mip_domain_ub(s.get()),
                                &options, &domain_, s.work()),
                  0);
        EXPECT_EQ(heap_create_int(s.env(), m, &heap_), 0);
        fixed_.assign(n, 0);
        tried_.assign(n, 0);
        free_.assign(m, 0);
        cols_.assign(n, 0);
        coef_.assign(n, 0.0);
        val_.assign(n, 0.0);
        key_.assign(n, 0.0);
        state.data = d;
        state.domain = domain_;
        state.heap = heap_;
        state.types = d->lin.vtype;
        state.x = x_.data();
        state.rc = rc_.empty() ? nullptr : rc_.data();
        state.fixed = fixed_.data();
        state.tried = tried_.data();
        state.free_count = free_.data();
        state.cols = cols_.data();
        state.coef = coef_.data();
        state.val = val_.data();
        state.key = key_.data();
    }
    ~RowFixRun() {
        heap_free(s_.env(), &heap_);
        domain_free(s_.env(), &domain_);
    }
    RowFixRun(const RowFixRun &) = delete;
    RowFixRun &operator=(const RowFixRun &) = delete;

    bool ok() const { return domain_ != nullptr && heap_ != nullptr; }
    double lb(int j) { return domain_lower_bounds(domain_)[j]; }
    double ub(int j) { return domain_upper_bounds(domain_)[j]; }
    NodeDomain *domain() { return domain_; }
    IndexedHeap *heap() { return heap_; }
    // Initialises the flags and counts and fills the heap.
    void init() {
        row_fix_init(&state, s_.work());
        for (int32_t r = 0; r < s_.data()->num_constrs; r++) heap_push_int(heap_, r, -free_[r]);
    }

    RowFixState state;
    std::vector<int32_t> fixed_, tried_, free_;

  private:
    StrategySearch &s_;
    std::vector<double> x_, rc_;
    NodeDomain *domain_ = nullptr;
    IndexedHeap *heap_ = nullptr;
    std::vector<int32_t> cols_;
    std::vector<double> coef_, val_, key_;
};

class RowFixing : public QuietEnvTest {};

// The rounded point (1, 1, 1) violates x0 + x1 + x2 <= 2; the cheapest
// move (least distance from the LP value) lowers x2.  The columns that use
// most slack are fixed first and propagation fixes the last one.
TEST_F(RowFixing, StepRepairsAtLeastCostAndFixesByShareOfSlack) {
    HeuristicModel m;
    for (int j = 0; j < 3; j++) m.add_column('I', 0, 2);
    m.add_row({0, 1, 2}, {1, 1, 1}, '<', 2);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    RowFixRun run(s, {1.4, 0.9, 0.6});
    ASSERT_TRUE(run.ok());
    run.init();
    EXPECT_EQ(run.free_[0], 3);
    row_fix_step(&run.state, 0, s.work());
    EXPECT_EQ(domain_is_infeasible(run.domain()), 0);
    for (int j = 0; j < 3; j++) {
        SCOPED_TRACE(j);
        EXPECT_EQ(run.lb(j), run.ub(j));
        EXPECT_EQ(run.fixed_[j], 1);
        EXPECT_EQ(run.tried_[j], 0);
    }
    EXPECT_EQ(run.lb(0), 1.0);
    EXPECT_EQ(run.lb(1), 1.0);
    EXPECT_EQ(run.lb(2), 0.0);
    EXPECT_EQ(run.free_[0], 0);
}

// The repair on two-column rows over [0, 3], and what the fixing leaves:
// reduced costs break a tie of distances (the column with the larger
// |reduced cost| is moved), an equality row short of its right-hand side
// raises the column nearer to its next value, and equal continuous moves
// take the first column.  Fixing stops once the row is settled.
TEST_F(RowFixing, RepairTableOfRows) {
    struct Case {
        const char *name;
        char type;
        char sense;
        double rhs;
        std::vector<double> x, rc;
        std::vector<double> lo, up;  // the bounds after the step
    };
    const Case cases[] = {
        // x = (1.5, 1.5) rounds to (2, 2); both moves cost 0.5.  x0 is
        // fixed at 2 first and settles the row with x1 in [0, 1].
        {"tie_by_reduced_cost", 'I', '<', 3, {1.5, 1.5}, {2.0, 0.0}, {2, 0}, {2, 1}},
        {"tie_other_way", 'I', '<', 3, {1.5, 1.5}, {0.0, 2.0}, {0, 2}, {1, 2}},
        // (1, 1) is one short; raising x1 costs 0.6, x0 1.2.
        {"equality_raises", 'I', '=', 3, {0.8, 1.4}, {}, {1, 2}, {1, 2}},
        // Continuous columns: x0 takes the excess 0.3, x1 (the larger
        // share) is fixed at 1.8 and settles the row.
        {"continuous", 'C', '<', 2.5, {1.0, 1.8}, {}, {0.0, 1.8}, {0.7, 1.8}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicModel m;
        m.add_column(c.type, 0, 3);
        m.add_column(c.type, 0, 3);
        m.add_row({0, 1}, {1, 1}, c.sense, c.rhs);
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        RowFixRun run(s, c.x, c.rc);
        ASSERT_TRUE(run.ok());
        run.init();
        row_fix_step(&run.state, 0, s.work());
        ASSERT_EQ(domain_is_infeasible(run.domain()), 0);
        for (int j = 0; j < 2; j++) {
            SCOPED_TRACE(j);
            EXPECT_NEAR(run.lb(j), c.lo[j], 1e-9);
            EXPECT_NEAR(run.ub(j), c.up[j], 1e-9);
            EXPECT_EQ(run.fixed_[j], c.lo[j] == c.up[j] ? 1 : 0);
        }
    }
}

// A violation smaller than what one unit of any column moves (here 3 in
// a row of coefficients near 1e6) finds no column to move: the values stay
// as rounded and the fixing goes on, x0 (the larger share) first at 1,
// which leaves x1 at 0.
TEST_F(RowFixing, RepairWithoutMovableColumnFixesTheRoundedValues) {
    HeuristicModel m;
    m.add_column('I', 0, 1);
    m.add_column('I', 0, 1);
    m.add_row({0, 1}, {1e6 + 1.0, 1e6}, '<', 2e6 + 1.0 - 3.0);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    RowFixRun run(s, {0.9, 0.9}, {0.0, 1.0});
    ASSERT_TRUE(run.ok());
    run.init();
    row_fix_step(&run.state, 0, s.work());
    ASSERT_EQ(domain_is_infeasible(run.domain()), 0);
    EXPECT_EQ(run.lb(0), 1.0);
    EXPECT_EQ(run.ub(0), 1.0);
    EXPECT_EQ(run.lb(1), 0.0);
    EXPECT_EQ(run.ub(1), 0.0);
}

// A row that cannot exceed its right-hand side is left at once: its
// columns stay free.
TEST_F(RowFixing, SettledRowIsLeftAlone) {
    HeuristicModel m;
    m.add_column('I', 0, 2);
    m.add_column('C', 0, 2);
    m.add_row({0, 1}, {1, 1}, '<', 5);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    RowFixRun run(s, {1.2, 0.7});
    ASSERT_TRUE(run.ok());
    run.init();
    row_fix_step(&run.state, 0, s.work());
    for (int j = 0; j < 2; j++) {
        EXPECT_EQ(run.lb(j), 0.0);
        EXPECT_EQ(run.ub(j), 2.0);
        EXPECT_EQ(run.fixed_[j], 0);
    }
}

// Fixings that propagation makes are noted: each row that holds a newly
// fixed column has one free column less, and the heap's top is the row
// with the fewest free columns.
TEST_F(RowFixing, NotedFixingsReorderTheHeap) {
    HeuristicModel m;
    for (int j = 0; j < 5; j++) m.add_column('B', 0, 1);
    m.add_row({0, 1, 2, 3}, {1, 1, 1, 1}, '<', 3);  // row 0: four free
    m.add_row({0, 4}, {1, 1}, '<', 1);              // row 1: two free
    m.add_row({1, 2, 4}, {1, 1, 1}, '<', 2);        // row 2: three free
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    RowFixRun run(s, {0, 0, 0, 0, 0});
    ASSERT_TRUE(run.ok());
    run.init();
    EXPECT_EQ(heap_top(run.heap()), 1);
    // Out of the heap rows are not reordered.
    ASSERT_EQ(heap_pop_int(run.heap()), 1);
    // x0 = 1 fixes x4 = 0 through row 1.
    ASSERT_EQ(domain_change_bound(run.domain(), 0, '>', 1.0, s.work()), 0);
    row_heap_note_fixings(&run.state, s.work());
    domain_commit(run.domain());
    EXPECT_EQ(run.fixed_[0], 1);
    EXPECT_EQ(run.fixed_[4], 1);
    EXPECT_EQ(run.free_[0], 3);
    EXPECT_EQ(run.free_[1], 0);
    EXPECT_EQ(run.free_[2], 2);
    EXPECT_EQ(heap_top(run.heap()), 2);
    EXPECT_EQ(heap_key(run.heap(), 2), -2);
    EXPECT_EQ(heap_key(run.heap(), 0), -3);
    // Noting again changes nothing: the trail is empty.
    row_heap_note_fixings(&run.state, s.work());
    EXPECT_EQ(run.free_[2], 2);
}

// A knapsack with many more columns than rows: the run fixes by rows and
// the sub-MIP finishes; the point it submits is feasible.
HeuristicModel wide_model(int columns) {
    HeuristicModel m;
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < columns; j++) {
        m.add_column('B', 0, 1, -1.0 - (j % 7));
        ind.push_back(j);
        val.push_back(1.0 + (j % 5));
    }
    m.add_row(ind, val, '<', columns);
    return m;
}

TEST_F(RowFixing, RunSubmitsAFeasiblePoint) {
    const HeuristicModel m = wide_model(40);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    std::vector<double> x(40, 0.6);
    HeuristicNode node(s, x);
    double best = 0.0;
    ASSERT_EQ(run_row_fixing_heuristic(node.get(), nullptr, &best, s.work()), 0);
    ASSERT_LT(best, 1e100);
    const double *point = mip_incumbent_x(s.get());
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(mip_incumbent_source(s.get()), SOL_SRC_ROW_FIXING);
    double act = 0.0, obj = 0.0;
    for (int j = 0; j < 40; j++) {
        EXPECT_TRUE(point[j] == 0.0 || point[j] == 1.0) << j;
        act += m.rows[0].val[j] * point[j];
        obj += m.obj[j] * point[j];
    }
    EXPECT_LE(act, 40.0 + 1e-9);
    EXPECT_NEAR(obj, best, 1e-9);
}

// Rows that are settled from the start fix nothing: the heap empties
// below the target and no sub-MIP runs, although the box is easy.
TEST_F(RowFixing, EmptiedHeapRunsNoSubmip) {
    HeuristicModel m;
    m.add_columns(30, 'I', 0, 1);
    m.add_row({0, 1, 2}, {1, 1, 1}, '<', 10);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s, std::vector<double>(30, 0.5));
    double best = 0.0;
    ASSERT_EQ(run_row_fixing_heuristic(node.get(), nullptr, &best, s.work()), 0);
    EXPECT_EQ(best, 1e100);
    EXPECT_EQ(mip_incumbent_x(s.get()), nullptr);
}

// Without an LP point, without rows, or with quadratic constraints the
// heuristic does nothing.
TEST_F(RowFixing, GatesDoNothing) {
    HeuristicModel plain = wide_model(12);
    HeuristicModel no_rows;
    no_rows.add_columns(4, 'B', 0, 1);
    HeuristicModel quadratic = wide_model(12);
    quadratic.quadratic.push_back({{}, {}, {0}, {1}, {1.0}, '<', 1.0});
    struct Case {
        const char *name;
        const HeuristicModel *model;
        bool point;
    };
    for (const Case &c : {Case{"no_point", &plain, false}, Case{"no_rows", &no_rows, true},
                          Case{"quadratic", &quadratic, true}}) {
        SCOPED_TRACE(c.name);
        StrategySearch s(env, *c.model);
        ASSERT_NE(s.get(), nullptr);
        const int n = static_cast<int>(c.model->types.size());
        HeuristicNode node(s, c.point ? std::vector<double>(n, 0.5) : std::vector<double>{});
        const double before = s.work()->work;
        double best = 0.0;
        ASSERT_EQ(run_row_fixing_heuristic(node.get(), nullptr, &best, s.work()), 0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(s.work()->work, before);
        EXPECT_EQ(mip_incumbent_x(s.get()), nullptr);
    }
}

class RowFixingMemory : public StartedCountedEnvTest {};

// Every allocation of a run failing in turn returns 10001 and leaves
// nothing behind (a run whose rows fix nothing, so that no sub-MIP runs).
TEST_F(RowFixingMemory, RunFailsCleanly) {
    HeuristicModel m;
    m.add_columns(30, 'I', 0, 1);
    m.add_row({0, 1, 2}, {1, 1, 1}, '<', 2);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s, std::vector<double>(30, 0.9));
    auto live = [&] { return blocks.live; };
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        double best = 0.0;
        const int rc = run_row_fixing_heuristic(node.get(), nullptr, &best, s.work());
        EXPECT_EQ(best, 1e100);
        return rc;
    });
}

}  // namespace
