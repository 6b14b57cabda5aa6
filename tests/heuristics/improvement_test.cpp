// The improvement heuristic: the column rules of one constraint item, the
// constraint-wise orders of its modes, the activity-based order and the
// gates of its runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "../mip/counted_env.h"
#include "heuristic_fixture.h"
#include "heuristics/guided_fixing.h"
#include "heuristics/improvement.h"
#include "mip/search/mip_worker.h"
#include "runtime/numeric.h"

namespace {

std::set<int32_t> as_set(const std::vector<int32_t> &v, int32_t count) {
    return std::set<int32_t>(v.begin(), v.begin() + count);
}

// Columns: 0 integer, 1 continuous at 0 in the reference, 2 continuous at
// 3, 3 integer fixed, 4 integer, 5 continuous.
struct ItemColumns {
    double lb[6] = {0, 0, 0, 2, 0, 0};
    double ub[6] = {5, 9, 9, 2, 1, 9};
    const char *types = "ICCIIC";
    double reference[6] = {1, 0, 3, 2, 0, 4};
    char marks[6] = {};
    int32_t out[6] = {};
    int32_t count = 0;
    ItemColumnList list(uint64_t *rng) {
        return ItemColumnList{lb, ub, types, reference, rng, &count, out, marks};
    }
};

TEST(ImproveItemColumns, RulesChooseTheColumnsOfAnItem) {
    struct Case {
        int32_t rule;
        std::vector<int32_t> linear;
        std::vector<int32_t> first, second;
        std::set<int32_t> expected;
    };
    const Case cases[] = {
        {0, {0, 1, 2, 3}, {}, {}, {0}},                 // integer, unfixed
        {1, {0, 1, 2, 3}, {}, {}, {0, 1, 2}},           // every unfixed column
        {2, {0, 1, 2, 3}, {}, {}, {0, 1}},              // and continuous ones at 0
        {3, {0, 1}, {}, {}, {0}},                       // linear columns as rule 0
        {3, {}, {1}, {2}, {1}},                         // two continuous: the first factor
        {3, {}, {2}, {4}, {4}},                         // one integer factor: that one
        {3, {}, {4}, {5}, {4}},
        {3, {}, {2, 5}, {5, 1}, {2, 5}},                // 2 lists, then 5 (partner 1 open)
        {0, {}, {1}, {2}, {}},                          // rule 0 takes integer factors only
        {1, {3}, {1}, {2}, {1, 2}},
    };
    for (const Case &c : cases) {
        ItemColumns h;
        uint64_t rng = 31;
        WorkCounter work;
        work_counter_init(&work, 0);
        const ItemColumnList list = h.list(&rng);
        const ItemTerms item{int32_t(c.linear.size()), c.linear.data(), int32_t(c.first.size()),
                             c.first.data(), c.second.data()};
        improve_add_item_columns(&list, c.rule, &item, &work);
        const std::set<int32_t> got(h.out, h.out + h.count);
        EXPECT_EQ(got, c.expected) << "rule " << c.rule;
        EXPECT_EQ(size_t(h.count), c.expected.size()) << "rule " << c.rule << ": listed twice";
        for (int32_t j = 0; j < 6; j++) EXPECT_EQ(h.marks[j], got.count(j) ? 1 : 0) << j;
    }
}

TEST(ImproveItemColumns, ListedColumnsStayAndAreNotListedAgain) {
    ItemColumns h;
    h.out[0] = 4;
    h.marks[4] = 1;
    h.count = 1;
    uint64_t rng = 5;
    WorkCounter work;
    work_counter_init(&work, 0);
    const int32_t linear[] = {4, 0, 1, 5};
    const ItemColumnList list = h.list(&rng);
    const ItemTerms row{4, linear, 0, nullptr, nullptr};
    improve_add_item_columns(&list, 1, &row, &work);
    ASSERT_EQ(h.count, 4);
    EXPECT_EQ(h.out[0], 4);
    EXPECT_EQ(std::set<int32_t>(h.out + 1, h.out + 4), (std::set<int32_t>{0, 1, 5}));
    // A product whose continuous partner is listed lists neither factor.
    const int32_t first[] = {2};
    const int32_t second[] = {1};
    const ItemTerms product{0, nullptr, 1, first, second};
    improve_add_item_columns(&list, 3, &product, &work);
    EXPECT_EQ(h.count, 4);
}

// Columns 0-3 binary, 4 integer in [0, 5], 5 and 6 continuous in [0, 10]
// with an SOS constraint on them, 7 a binary fixed at 1, 8 a continuous
// column that only rows hold; a quadratic constraint with the product of
// 5 and 6, and a product term of 4 and 6.
HeuristicModel improvement_model() {
    HeuristicModel m;
    m.add_columns(4, 'B', 0.0, 1.0);
    m.add_column('I', 0.0, 5.0, -1.0);
    m.add_column('C', 0.0, 10.0, 0.25);
    m.add_column('C', 0.0, 10.0, 0.5);
    m.add_column('B', 1.0, 1.0, -1.0);
    m.add_column('C', 0.0, 10.0, 0.75);
    m.add_row({0, 1, 8}, {1.0, 1.0, 1.5}, '<', 5.3);
    m.add_row({2, 3}, {1.0, 1.0}, '<', 1.0);
    m.add_row({4, 5, 7}, {1.0, 1.5, 1.0}, '<', 20.3);
    m.sos.push_back({5, 6});
    m.quadratic.push_back({{0}, {1.0}, {5}, {6}, {1.0}, '<', 30.5});
    m.products.push_back({{2}, {1.0}, 4, 6, 1.0, '<', 12.5});
    return m;
}

class Improvement : public QuietEnvTest {
  protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        s = std::make_unique<StrategySearch>(env, improvement_model());
        ASSERT_NE(s->get(), nullptr);
        n = s->data()->num_vars;
        ASSERT_EQ(n, 9);
        reference = {1, 0, 1, 0, 3, 2.5, 0, 1, 1.2};
        lp = {0.5, 0.5, 0.5, 0.5, 2.6, 2.0, 0.0, 1.0, 1.0};
        rc.assign(size_t(n), 0.0);
        rc[1] = 0.3;
    }
    void TearDown() override {
        s.reset();
        QuietEnvTest::TearDown();
    }
    void make_incumbent() { ASSERT_TRUE(s->incumbent(reference, -6.0)); }
    // The list of a mode at node, drawn from seed.
    std::vector<int32_t> order(HeuristicNode &node, int32_t mode, uint64_t seed,
                               int32_t *count) {
        std::vector<int32_t> out(size_t(n), -7);
        uint64_t rng = seed;
        EXPECT_EQ(improve_order_columns(s->env(), node.get(), reference.data(), &rng, mode, count,
                                        out.data(), s->work()),
                  0);
        return out;
    }

    std::unique_ptr<StrategySearch> s;
    int32_t n = 0;
    std::vector<double> reference, lp, rc;
};

TEST_F(Improvement, SearchModelHoldsEveryKindOfItem) {
    const ImproveItemCounts c = improve_item_counts(s->get());
    EXPECT_EQ(c.rows, 3);
    EXPECT_EQ(c.sos, 1);
    EXPECT_EQ(c.quadratic, 1);
    EXPECT_EQ(c.products, 1);
    EXPECT_EQ(c.functions, 0);
}

TEST_F(Improvement, EveryModeListsUnfixedColumnsAtMostOnce) {
    HeuristicNode with_lp(*s, lp, rc, -7.0);
    HeuristicNode without_lp(*s);
    const double *lb = mip_node_domain_lb(s->get());
    const double *ub = mip_node_domain_ub(s->get());
    ASSERT_EQ(lb[7], ub[7]);
    for (HeuristicNode *node : {&with_lp, &without_lp}) {
        for (int32_t mode = 0; mode <= 7; mode++) {
            for (uint64_t seed : {1u, 2u, 3u, 77u}) {
                int32_t count = -1;
                const std::vector<int32_t> out = order(*node, mode, seed, &count);
                ASSERT_GE(count, 0);
                ASSERT_LE(count, n);
                expect_unfixed_once(out.data(), count, lb, ub, n);
                for (int32_t i = count; i < n; i++) EXPECT_EQ(out[size_t(i)], -7) << mode;
            }
        }
    }
    // The activity order ends with every column it pretended fixed: all
    // unfixed columns.
    int32_t count = 0;
    const std::vector<int32_t> out = order(with_lp, 0, 9, &count);
    EXPECT_EQ(count, n - 1);
}

TEST_F(Improvement, ColumnRuleFlagDecidesOnContinuousRowColumns) {
    HeuristicNode node(*s, lp, rc, -7.0);
    for (uint64_t seed = 1; seed <= 6; seed++) {
        int32_t count = 0;
        std::vector<int32_t> out = order(node, 1, seed, &count);
        EXPECT_EQ(as_set(out, count).count(8), 0u) << "mode 1, seed " << seed;
        out = order(node, 4, seed, &count);
        EXPECT_EQ(as_set(out, count).count(8), 1u) << "mode 4, seed " << seed;
        // Mode 4 lists every unfixed column that an item holds.
        EXPECT_EQ(as_set(out, count), (std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 8}));
        out = order(node, 2, seed, &count);
        EXPECT_EQ(as_set(out, count), (std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 8}));
    }
}

TEST_F(Improvement, ProductsOfContinuousColumnsListOneFactor) {
    // Without the SOS constraint (which lists continuous members at 0 in
    // the reference) the products decide alone on 5 and 6.
    HeuristicModel m = improvement_model();
    m.sos.clear();
    StrategySearch t(env, m);
    ASSERT_NE(t.get(), nullptr);
    ASSERT_TRUE(t.incumbent(reference, -6.0));
    HeuristicNode node(t, lp, rc, -7.0);
    for (int32_t mode : {1, 5, 6}) {
        for (uint64_t seed = 1; seed <= 8; seed++) {
            std::vector<int32_t> out(size_t(n), -1);
            int32_t count = 0;
            uint64_t rng = seed;
            ASSERT_EQ(improve_order_columns(t.env(), node.get(), reference.data(), &rng, mode,
                                            &count, out.data(), t.work()),
                      0);
            const std::set<int32_t> got = as_set(out, count);
            // The quadratic product 5 x 6 lists its first factor; the
            // product term 4 x 6 its integer factor 4; rows their integer
            // columns.  When the product term comes first, 6 is a partner
            // of an integer factor and stays out all the same.
            EXPECT_EQ(got, (std::set<int32_t>{0, 1, 2, 3, 4, 5})) << "mode " << mode << " seed "
                                                                  << seed;
        }
    }
}

TEST_F(Improvement, WithoutAnLpPointTheActivityOrderIsNotBuilt) {
    HeuristicNode node(*s);
    std::vector<int32_t> out(size_t(n), -3);
    out[0] = 2;
    int32_t count = 1;
    uint64_t rng = 12;
    ASSERT_EQ(improve_order_by_activity(s->env(), node.get(), reference.data(), &rng, &count,
                                        out.data(), s->work()),
              0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(out[0], 2);
    for (int32_t i = 1; i < n; i++) EXPECT_EQ(out[size_t(i)], -3);
    EXPECT_EQ(rng, 12u);
    node.lp_record_without_point();
    ASSERT_EQ(improve_order_by_activity(s->env(), node.get(), reference.data(), &rng, &count,
                                        out.data(), s->work()),
              0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(rng, 12u);

    // Modes 0 and 3 then take the orders of modes 1 and 5.
    for (uint64_t seed : {4u, 5u, 6u}) {
        int32_t c0 = 0, c1 = 0, c3 = 0, c5 = 0;
        EXPECT_EQ(order(node, 0, seed, &c0), order(node, 1, seed, &c1));
        EXPECT_EQ(c0, c1);
        EXPECT_EQ(order(node, 3, seed, &c3), order(node, 5, seed, &c5));
        EXPECT_EQ(c3, c5);
    }
}

TEST_F(Improvement, ActivityOrderLeadsWithTheListedColumnsOnce) {
    HeuristicNode node(*s, lp, rc, -7.0);
    const double *lb = mip_node_domain_lb(s->get());
    const double *ub = mip_node_domain_ub(s->get());
    for (uint64_t seed = 1; seed <= 5; seed++) {
        // Column 6 twice on entry: it still leads, and is listed once.
        std::vector<int32_t> out(size_t(n), -1);
        out[0] = 6;
        out[1] = 6;
        out[2] = 8;
        int32_t count = 3;
        uint64_t rng = seed;
        ASSERT_EQ(improve_order_by_activity(s->env(), node.get(), reference.data(), &rng, &count,
                                            out.data(), s->work()),
                  0);
        ASSERT_EQ(count, n - 1);
        expect_unfixed_once(out.data(), count, lb, ub, n);
    }
}

TEST_F(Improvement, EqualRandomStatesGiveEqualOrders) {
    HeuristicNode node(*s, lp, rc, -7.0);
    for (int32_t mode = 0; mode <= 6; mode++) {
        int32_t a = 0, b = 0;
        EXPECT_EQ(order(node, mode, 999, &a), order(node, mode, 999, &b)) << mode;
        EXPECT_EQ(a, b);
    }
}

TEST_F(Improvement, FixingListTakesTheReferenceValuesAndTheFactor) {
    make_incumbent();
    s->get()->heuristics.heuristic_frequency[1] = 0.37;
    HeuristicNode node(*s, lp, rc, -7.0);
    for (int32_t mode = 0; mode <= 5; mode++) {
        GuidedFixingList list;
        uint64_t rng = 21;
        ASSERT_EQ(improve_build_fixing_list(node.get(), &rng, mode, &list, s->work()), 0);
        ASSERT_GT(list.count, 0) << mode;
        EXPECT_EQ(list.source, 39);
        EXPECT_EQ(list.stop_start, 0);
        EXPECT_EQ(list.fraction, 0.37);
        for (int32_t i = 0; i < list.count; i++) {
            const int32_t j = list.columns[i];
            EXPECT_EQ(list.values[i], reference[size_t(j)]) << "mode " << mode << " column " << j;
        }
    }
    // Without a reference point nothing is listed.
    StrategySearch bare(env, improvement_model());
    HeuristicNode other(bare, lp, rc, -7.0);
    GuidedFixingList list;
    uint64_t rng = 21;
    ASSERT_EQ(improve_build_fixing_list(other.get(), &rng, 0, &list, bare.work()), 0);
    EXPECT_EQ(list.count, 0);
}

TEST_F(Improvement, RunnerNeedsConstraintsAReferenceAndNoKeptSubMip) {
    uint64_t rng = 3;
    int32_t runs = 0;
    double sum = 0.0;
    double best = 0.0;
    {
        HeuristicNode node(*s, lp, rc, -7.0);  // no reference point yet
        EXPECT_EQ(run_improvement_heuristic(node.get(), nullptr, &rng, 1, 1e6, &runs, &sum, &best,
                                            s->work()),
                  0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(node.events()[3], 0);
    }
    make_incumbent();
    {
        HeuristicNode node(*s, lp, rc, -7.0);
        auto worker = std::make_unique<MipWorker>();
        worker->parts.pending_submip.model = s->model();
        best = 0.0;
        EXPECT_EQ(run_improvement_heuristic(node.get(), worker.get(), &rng, 1, 1e6, &runs, &sum,
                                            &best, s->work()),
                  0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(node.events()[3], 0);
        worker->parts.pending_submip.model = nullptr;
        EXPECT_EQ(run_improvement_heuristic(node.get(), worker.get(), &rng, 1, 1e6, nullptr,
                                            nullptr, nullptr, s->work()),
                  0);
        EXPECT_EQ(node.events()[3], 1);
        for (int32_t k = 0; k < 3; k++) EXPECT_EQ(node.events()[k], 0);
    }
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(sum, 0.0);

    // A model with bounds only never runs it.
    HeuristicModel bounds_only;
    bounds_only.add_columns(5, 'I', 0.0, 3.0);
    StrategySearch bare(env, bounds_only);
    ASSERT_NE(bare.get(), nullptr);
    ASSERT_TRUE(bare.incumbent({1, 1, 1, 1, 1}, -5.0));
    HeuristicNode node(bare, {1, 1, 1, 1, 1}, {}, -5.0);
    for (int32_t mode = 0; mode <= 5; mode++) {
        best = 0.0;
        EXPECT_EQ(run_improvement_heuristic(node.get(), nullptr, &rng, mode, 1e6, &runs, &sum,
                                            &best, bare.work()),
                  0);
        EXPECT_EQ(best, 1e100);
        EXPECT_EQ(node.events()[3], 0);
    }
    EXPECT_EQ(runs, 0);
}

// Activity order on binaries: row 0 (x0 + x1 <= 5) holds at any point,
// row 1 (x2 + x3 <= 1) only once both of its columns are pretended fixed.
TEST(ImproveActivityOrder, RowSatisfiedFromTheStartNeverListsItsColumns) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    {
        HeuristicModel m;
        m.add_columns(4, 'B', 0.0, 1.0);
        m.add_row({0, 1}, {1.0, 1.0}, '<', 5.0);
        m.add_row({2, 3}, {1.0, 1.0}, '<', 1.0);
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        const std::vector<double> ref = {1, 1, 1, 0};
        ASSERT_TRUE(s.incumbent(ref, -3.0));
        HeuristicNode node(s, {0.5, 0.5, 0.5, 0.5}, {}, -3.5);
        for (uint64_t seed = 1; seed <= 10; seed++) {
            std::vector<int32_t> out(4, -1);
            int32_t count = 0;
            uint64_t rng = seed;
            ASSERT_EQ(improve_order_by_activity(s.env(), node.get(), ref.data(), &rng, &count,
                                                out.data(), s.work()),
                      0);
            ASSERT_EQ(count, 4);
            // Row 1 finishes with its second column and lists both in row
            // order; the columns of row 0 follow at the end.
            EXPECT_EQ(out[0], 2) << seed;
            EXPECT_EQ(out[1], 3) << seed;
            EXPECT_EQ(std::set<int32_t>(out.begin() + 2, out.end()), (std::set<int32_t>{0, 1}));
        }
    }
    KSMfreeenv(env);
}

TEST(ImproveActivityOrder, RowsOfEverySenseListTheirColumnsOnceSettled) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    {
        // x0 + x1 = 1 and x4 + x5 <= 1 settle with their second column;
        // x2 + x3 >= 1 with x2 (first in the walk by its reduced cost) at
        // 1 alone, so x2 is listed at once and x3 only at the end.
        HeuristicModel m;
        m.add_columns(6, 'B', 0.0, 1.0);
        m.add_row({0, 1}, {1.0, 1.0}, '=', 1.0);
        m.add_row({2, 3}, {1.0, 1.0}, '>', 1.0);
        m.add_row({4, 5}, {1.0, 1.0}, '<', 1.0);
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        const std::vector<double> ref = {1, 0, 1, 0, 0, 1};
        ASSERT_TRUE(s.incumbent(ref, -3.0));
        HeuristicNode node(s, {1.0, 0.0, 1.0, 0.0, 0.5, 0.5}, {0, 0, 5.0, 0, 0, 0}, -3.0);
        for (uint64_t seed = 1; seed <= 10; seed++) {
            std::vector<int32_t> out(6, -1);
            int32_t count = 0;
            uint64_t rng = seed;
            ASSERT_EQ(improve_order_by_activity(s.env(), node.get(), ref.data(), &rng, &count,
                                                out.data(), s.work()),
                      0);
            ASSERT_EQ(count, 6);
            EXPECT_EQ(std::set<int32_t>(out.begin(), out.end()),
                      (std::set<int32_t>{0, 1, 2, 3, 4, 5}));
            EXPECT_EQ(out[0], 2) << seed;
            EXPECT_EQ(out[5], 3) << seed;
            auto at = [&](int32_t j) { return std::find(out.begin(), out.end(), j) - out.begin(); };
            EXPECT_EQ(at(1), at(0) + 1) << seed;
            EXPECT_EQ(at(5), at(4) + 1) << seed;
        }
    }
    KSMfreeenv(env);
}

TEST(ImproveActivityOrder, ContinuousProductListsItsFirstProcessedFactorAtOnce) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    {
        // Column 0 binary in a row that stays open (column 3 is unbounded
        // above in it); the product term of the continuous 1 and 2.
        HeuristicModel m;
        m.add_column('B', 0.0, 1.0, -1.0);
        m.add_column('C', 0.0, 4.0, 0.25);
        m.add_column('C', 0.0, 4.0, 0.5);
        m.add_column('C', 0.0, 1e30, 0.75);
        m.add_row({0, 3}, {1.0, 1.5}, '<', 10.3);
        m.products.push_back({{}, {}, 1, 2, 1.0, '<', 2.5});
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        ASSERT_EQ(s.data()->num_bilinear, 1);
        const std::vector<double> ref = {1, 1, 2, 0};
        ASSERT_TRUE(s.incumbent(ref, -0.75 + 0.25 + 1.0));
        // Factor 2 is nearer its reference value, so the order takes it;
        // it comes after the binary column.
        HeuristicNode node(s, {1.0, 0.4, 1.9, 0.5}, {}, -1.0);
        for (uint64_t seed = 1; seed <= 10; seed++) {
            std::vector<int32_t> out(4, -1);
            int32_t count = 0;
            uint64_t rng = seed;
            ASSERT_EQ(improve_order_by_activity(s.env(), node.get(), ref.data(), &rng, &count,
                                                out.data(), s.work()),
                      0);
            ASSERT_EQ(count, 4);
            EXPECT_EQ(out[0], 2) << seed;
            EXPECT_EQ(std::set<int32_t>(out.begin() + 1, out.end()), (std::set<int32_t>{0, 1, 3}));
        }
    }
    KSMfreeenv(env);
}

TEST(ImproveActivityOrder, SosWithEveryMemberAwayFromZeroStartsFinished) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    {
        // Columns 1 and 2 form an SOS; column 0 binary in a row that
        // finishes once it is pretended fixed; column 3 continuous.
        HeuristicModel m;
        m.add_column('B', 0.0, 1.0, -1.0);
        m.add_column('C', 0.0, 4.0, 0.25);
        m.add_column('C', 0.0, 4.0, 0.5);
        m.add_column('C', 0.0, 4.0, 0.75);
        m.add_row({0, 3}, {1.0, 1.5}, '<', 10.3);
        m.sos.push_back({1, 2});
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        for (bool away : {true, false}) {
            // The reference values of the members decide.
            const std::vector<double> ref = {1, away ? 1.0 : 0.0, away ? 2.0 : 0.0, 0};
            HeuristicNode node(s, {1.0, 0.0, 0.0, 0.5}, {}, -1.0);
            std::vector<int32_t> out(4, -1);
            int32_t count = 0;
            uint64_t rng = 5;
            ASSERT_EQ(improve_order_by_activity(s.env(), node.get(), ref.data(), &rng, &count,
                                                out.data(), s.work()),
                      0);
            ASSERT_EQ(count, 4);
            std::set<int32_t> all(out.begin(), out.end());
            EXPECT_EQ(all, (std::set<int32_t>{0, 1, 2, 3}));
            if (!away) {
                // Both members at 0: the SOS finishes when the second of
                // them is pretended fixed and lists them together.
                const auto p1 = std::find(out.begin(), out.end(), 1) - out.begin();
                const auto p2 = std::find(out.begin(), out.end(), 2) - out.begin();
                EXPECT_EQ(std::abs(p1 - p2), 1);
            }
        }
    }
    KSMfreeenv(env);
}

// A started environment whose allocations can be made to fail.
class ImprovementMemory : public StartedCountedEnvTest {};

TEST_F(ImprovementMemory, OrdersAndListFailCleanly) {
    StrategySearch s(env, improvement_model());
    ASSERT_NE(s.get(), nullptr);
    const int32_t n = s.data()->num_vars;
    const std::vector<double> reference = {1, 0, 1, 0, 3, 2.5, 0, 1, 1.2};
    ASSERT_TRUE(s.incumbent(reference, -6.0));
    HeuristicNode node(s, {0.5, 0.5, 0.5, 0.5, 2.6, 2.0, 0.0, 1.0, 1.0}, {}, -7.0);
    auto live = [&] { return blocks.live; };
    for (int32_t mode = 0; mode <= 5; mode++) {
        expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
            std::vector<int32_t> out(size_t(n), -1);
            int32_t count = -1;
            uint64_t rng = 4;
            const int rc = improve_order_columns(s.env(), node.get(), reference.data(), &rng, mode,
                                                 &count, out.data(), s.work());
            if (rc != 0) {
                EXPECT_EQ(count, 0) << mode;
            }
            return rc;
        });
        expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
            GuidedFixingList list;
            uint64_t rng = 4;
            const int rc = improve_build_fixing_list(node.get(), &rng, mode, &list, s.work());
            if (rc != 0) {
                EXPECT_EQ(list.count, 0) << mode;
            }
            return rc;
        });
    }
    // The activity order keeps the count it was given when it fails.
    expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
        std::vector<int32_t> out(size_t(n), -1);
        out[0] = 4;
        int32_t count = 1;
        uint64_t rng = 4;
        const int rc = improve_order_by_activity(s.env(), node.get(), reference.data(), &rng,
                                                 &count, out.data(), s.work());
        if (rc != 0) {
            EXPECT_EQ(count, 1);
            EXPECT_EQ(out[0], 4);
        }
        return rc;
    });
}

}  // namespace
