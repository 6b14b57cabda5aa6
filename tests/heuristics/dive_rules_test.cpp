// The fixing rules of the fix-and-dive heuristic on small hand models with
// a domain over the model's bounds: which columns each rule takes, in
// which order, what it fixes them at, that it stops at the target and at
// an infeasible domain, and that a failed allocation leaves nothing behind.
#include "heuristics/dive_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "heuristic_fixture.h"
#include "mip/counted_env.h"
#include "mip/propagation/node_domain.h"
#include "mip/propagation/search_domain.h"
#include "test_env.h"

namespace {

// A search over the model and a domain over its bounds (row slacks over
// their senses), with the LP arrays a rule reads.
class RuleCase {
  public:
    RuleCase(KSMenv *env, const HeuristicModel &m, std::vector<double> x,
             std::vector<double> rc = {}, std::vector<double> duals = {})
        : s_(env, m), x_(std::move(x)), rc_(std::move(rc)), duals_(std::move(duals)) {
        if (s_.get() == nullptr) return;
        EXPECT_EQ(make_domain(), 0);
    }
    ~RuleCase() { domain_free(s_.env(), &domain_); }
    RuleCase(const RuleCase &) = delete;
    RuleCase &operator=(const RuleCase &) = delete;

    // 0, or the domain creation's code.
    int make_domain() {
        const ModelData *d = s_.data();
        const int32_t n = d->num_vars, m = d->num_constrs;
        std::vector<double> lower(size_t(n + m)), upper(size_t(n + m));
        for (int32_t j = 0; j < n; j++) {
            lower[j] = d->lin.lb[j];
            upper[j] = d->lin.ub[j];
        }
        for (int32_t r = 0; r < m; r++) {
            lower[n + r] = 0.0;
            upper[n + r] = d->lin.sense[r] == '=' ? 0.0 : 1e100;
        }
        NodeDomainOptions options;
        options.keep_trail = 1;
        options.level = 2;
        return domain_create(s_.get()->header.env, s_.get(), lower.data(), upper.data(), &options,
                             &domain_, s_.work());
    }
    void free_domain() { domain_free(s_.env(), &domain_); }

    DiveRuleInput input(int32_t target) {
        DiveRuleInput in;
        in.search = s_.get();
        in.domain = domain_;
        in.x = x_.data();
        in.rc = rc_.empty() ? nullptr : rc_.data();
        in.duals = duals_.empty() ? nullptr : duals_.data();
        in.rng = &rng;
        in.target = target;
        return in;
    }
    bool ok() const { return s_.get() != nullptr && domain_ != nullptr; }
    NodeDomain *domain() { return domain_; }
    WorkCounter *work() { return s_.work(); }
    MipSearch *search() { return s_.get(); }
    int32_t fixed() const { return domain_fixed_count(domain_); }
    // The fixed columns with their values.
    std::map<int, double> fixings() const {
        std::map<int, double> out;
        const double *lb = domain_->bounds.lower.data();
        const double *ub = domain_->bounds.upper.data();
        for (int32_t j = 0; j < domain_->counts.num_cols; j++)
            if (lb[j] == ub[j]) out[j] = lb[j];
        return out;
    }
    // The columns whose bounds differ from the model's, with their bounds.
    std::map<int, std::pair<double, double>> changes() const {
        std::map<int, std::pair<double, double>> out;
        const ModelData *d = s_.data();
        for (int32_t j = 0; j < d->num_vars; j++)
            if (lb(j) != d->lin.lb[j] || ub(j) != d->lin.ub[j]) out[j] = {lb(j), ub(j)};
        return out;
    }
    double lb(int j) const { return domain_->bounds.lower[j]; }
    double ub(int j) const { return domain_->bounds.upper[j]; }

    uint64_t rng = 7;

  private:
    StrategySearch s_;
    std::vector<double> x_, rc_, duals_;
    NodeDomain *domain_ = nullptr;
};

HeuristicModel columns_only(int n, char type, double lower, double upper) {
    HeuristicModel m;
    for (int j = 0; j < n; j++) m.add_column(type, lower, upper, 0.0);
    return m;
}

class DiveRules : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env)); }
    void TearDown() override { KSMfreeenv(env); }
    KSMenv *env = nullptr;
};

// ---------------------------------------------------------------------
// fix_in_order and its flip.

using Bounds = std::map<int, std::pair<double, double>>;

TEST_F(DiveRules, EachDirectionMovesItsBound) {
    struct Case {
        int32_t direction;
        double x;
        Bounds expected;
    };
    // An integer column in [0, 5]: rounding moves one bound, the bound
    // directions fix it.
    const Case cases[] = {{DIVE_ROUND_NEAREST, 2.4, {{0, {0.0, 2.0}}}},
                          {DIVE_ROUND_NEAREST, 2.6, {{0, {3.0, 5.0}}}},
                          {DIVE_ROUND_UP, 2.4, {{0, {3.0, 5.0}}}},
                          {DIVE_ROUND_DOWN, 2.4, {{0, {0.0, 2.0}}}},
                          {DIVE_AT_LOWER, 2.4, {{0, {0.0, 0.0}}}},
                          {DIVE_AT_UPPER, 2.4, {{0, {5.0, 5.0}}}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction << " at " << c.x);
        RuleCase rc(env, columns_only(1, 'I', 0.0, 5.0), {c.x});
        ASSERT_TRUE(rc.ok());
        const int32_t column = 0;
        int32_t infeasible = -1;
        fix_in_order(rc.search(), rc.domain(), 1, &column, &c.direction, 1, rc.input(1).x,
                     &infeasible, rc.work());
        EXPECT_EQ(infeasible, 0);
        EXPECT_EQ(rc.changes(), c.expected);
    }
}

TEST_F(DiveRules, AnInfeasibleFixingFlipsAndADoubleFailureStops) {
    // Triangle: a + b <= 1, a + c <= 1, b + c >= 1: a at 1 is infeasible.
    HeuristicModel tri = columns_only(3, 'B', 0.0, 1.0);
    tri.add_row({0, 1}, {1, 1}, '<', 1);
    tri.add_row({0, 2}, {1, 1}, '<', 1);
    tri.add_row({1, 2}, {-1, -1}, '<', -1);
    {
        RuleCase rc(env, tri, {1.0, 0.0, 0.0});
        ASSERT_TRUE(rc.ok());
        const int32_t column = 0, direction = DIVE_AT_UPPER;
        int32_t infeasible = -1;
        fix_in_order(rc.search(), rc.domain(), 1, &column, &direction, 3, rc.input(3).x,
                     &infeasible, rc.work());
        EXPECT_EQ(infeasible, 0);
        EXPECT_FALSE(domain_is_infeasible(rc.domain()));
        EXPECT_EQ(rc.lb(0), 0.0);
        EXPECT_EQ(rc.ub(0), 0.0);
    }
    // x0 + x1 = 1 and x0 - x1 = 0 hold for no binary value of x0: the
    // failure is reported and the columns behind it are left alone.
    HeuristicModel none = columns_only(3, 'B', 0.0, 1.0);
    none.add_row({0, 1}, {1, 1}, '=', 1);
    none.add_row({0, 1}, {1, -1}, '=', 0);
    RuleCase rc(env, none, {0.5, 0.5, 0.5});
    ASSERT_TRUE(rc.ok());
    ASSERT_FALSE(domain_is_infeasible(rc.domain()));
    const int32_t columns[] = {0, 2};
    int32_t infeasible = -1;
    fix_in_order(rc.search(), rc.domain(), 2, columns, nullptr, 3, rc.input(3).x, &infeasible,
                 rc.work());
    EXPECT_EQ(infeasible, 1);
    EXPECT_TRUE(domain_is_infeasible(rc.domain()));
    EXPECT_EQ(rc.lb(2), 0.0);
    EXPECT_EQ(rc.ub(2), 1.0);
}

// ---------------------------------------------------------------------
// The column rules.

TEST_F(DiveRules, NearIntegralTakesTheClosestFractionalColumnsFirst) {
    struct Case {
        const char *what;
        double distance;
        int32_t target;
        Bounds changed;
    };
    // x0 0.02 away, x2 0.03 away, x1 and x3 far, x4 integral.
    const std::vector<double> x = {0.02, 1.5, 2.97, 0.3, 1.0};
    const Case cases[] = {
        {"within the distance", 0.05, 100, {{0, {0.0, 0.0}}, {2, {3.0, 3.0}}}},
        {"up to the target", 0.05, 1, {{0, {0.0, 0.0}}}},
        {"every fractional column", 1e100, 100,
         {{0, {0.0, 0.0}}, {1, {2.0, 3.0}}, {2, {3.0, 3.0}}, {3, {0.0, 0.0}}}},
        {"target already met", 1e100, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RuleCase rc(env, columns_only(5, 'I', 0.0, 3.0), x);
        ASSERT_TRUE(rc.ok());
        const DiveRuleInput in = rc.input(c.target);
        ASSERT_EQ(dive_rule_near_integral(&in, c.distance, rc.work()), 0);
        EXPECT_EQ(rc.changes(), c.changed);
    }
}

TEST_F(DiveRules, ReducedCostRulesOrderTheirColumns) {
    struct Case {
        const char *what;
        int rule;  // 0 reduced cost, 1 zero reduced cost, 2 integral columns
        std::vector<double> x, rc;
        int32_t target;
        std::map<int, double> fixed;
    };
    // Column entries: x0 1, x1 3, x2 2, x3 0 (rows that never bind).
    HeuristicModel m = columns_only(4, 'B', 0.0, 1.0);
    m.obj = {1.0, 0.0, -5.0, 3.0};
    m.add_row({1, 2}, {1, 1}, '<', 2);
    m.add_row({0, 1, 2}, {1, 1, 1}, '<', 3);
    m.add_row({1}, {1}, '<', 1);
    const std::vector<double> half = {0.5, 0.5, 0.5, 0.5};
    const std::vector<double> zero = {0.0, 0.0, 0.0, 0.0};
    const Case cases[] = {
        {"largest reduced cost first", 0, half, {0, 5, -3, 1e-7}, 1, {{1, 1.0}}},
        {"only reduced costs above 1e-6", 0, half, {0, 5, -3, 1e-7}, 4, {{1, 1.0}, {2, 1.0}}},
        {"without reduced costs nothing", 0, half, {}, 4, {}},
        {"most entries first", 1, {0, 0, 0, 0.5}, {0, 0, 0, 0}, 1, {{1, 0.0}}},
        {"then fewer entries", 1, {0, 0, 0, 0.5}, {0, 0, 0, 0}, 2, {{1, 0.0}, {2, 0.0}}},
        {"integral and zero reduced cost only", 1, {0, 0, 0, 0.5}, {0, 0, 2, 0}, 4,
         {{0, 0.0}, {1, 0.0}}},
        {"reduced cost first", 2, zero, {0, 2, 0, 0}, 1, {{1, 0.0}}},
        {"then the largest objective", 2, zero, {0, 2, 0, 0}, 2, {{1, 0.0}, {2, 0.0}}},
        {"the objective's tail in order", 2, zero, {0, 2, 0, 0}, 3,
         {{1, 0.0}, {2, 0.0}, {3, 0.0}}},
        {"no reduced costs: the objective alone", 2, zero, {}, 1, {{2, 0.0}}},
        {"fractional columns are not integral", 2, {0.5, 0, 0.5, 0}, {}, 4,
         {{1, 0.0}, {3, 0.0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RuleCase rc(env, m, c.x, c.rc);
        ASSERT_TRUE(rc.ok());
        ASSERT_EQ(rc.fixed(), 0);
        const DiveRuleInput in = rc.input(c.target);
        int code = 0;
        if (c.rule == 0) code = dive_rule_reduced_cost(&in, rc.work());
        else if (c.rule == 1) code = dive_rule_zero_reduced_cost(&in, rc.work());
        else code = dive_rule_integral_columns(&in, rc.work());
        ASSERT_EQ(code, 0);
        EXPECT_EQ(rc.fixings(), c.fixed);
    }
}

TEST_F(DiveRules, EqualKeysAreOrderedByTheRandomState) {
    // Two columns equally near an integer: the noise of the random state
    // decides, alike for alike states.
    std::set<int> chosen;
    for (uint64_t seed = 1; seed <= 20; seed++) {
        int first = -1;
        for (int repeat = 0; repeat < 2; repeat++) {
            RuleCase rc(env, columns_only(2, 'B', 0.0, 1.0), {0.02, 0.98});
            ASSERT_TRUE(rc.ok());
            rc.rng = seed;
            const DiveRuleInput in = rc.input(1);
            ASSERT_EQ(dive_rule_near_integral(&in, 0.05, rc.work()), 0);
            const std::map<int, double> f = rc.fixings();
            ASSERT_EQ(f.size(), 1u);
            if (repeat == 0) first = f.begin()->first;
            else EXPECT_EQ(f.begin()->first, first) << seed;
            EXPECT_NE(rc.rng, seed);
        }
        chosen.insert(first);
    }
    EXPECT_EQ(chosen.size(), 2u);
}

// ---------------------------------------------------------------------
// SOS.

TEST_F(DiveRules, SosKeepsTheWindowAroundTheLargestMember) {
    struct Case {
        const char *what;
        int type;
        std::vector<double> x;
        double lower2;                 // lower bound of member 2
        std::vector<int> zeroed;       // members whose upper bound becomes 0
    };
    const Case cases[] = {
        {"type 1", 1, {0.2, 0.7, 0.1}, 0.0, {0, 2}},
        {"type 1, a member forced nonzero", 1, {0.2, 0.7, 0.6}, 0.5, {0, 1}},
        {"type 2, largest last", 2, {0.1, 0.2, 0.9}, 0.0, {0}},
        {"type 2, largest first", 2, {0.9, 0.1, 0.05}, 0.0, {2}},
        {"type 2, right neighbour larger", 2, {0.1, 0.8, 0.3}, 0.0, {0}},
        {"type 2, left neighbour larger", 2, {0.4, 0.8, 0.3}, 0.0, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HeuristicModel m = columns_only(3, 'C', 0.0, 2.0);
        m.lb[2] = c.lower2;
        m.sos = {{0, 1, 2}};
        m.sos_types = {c.type};
        RuleCase rc(env, m, c.x);
        ASSERT_TRUE(rc.ok());
        const DiveRuleInput in = rc.input(100);
        ASSERT_EQ(dive_rule_sos(&in, rc.work()), 0);
        for (int j = 0; j < 3; j++) {
            const bool zeroed = std::find(c.zeroed.begin(), c.zeroed.end(), j) != c.zeroed.end();
            EXPECT_EQ(rc.ub(j), zeroed ? 0.0 : 2.0) << j;
        }
        EXPECT_FALSE(domain_is_infeasible(rc.domain()));
    }
    // An SOS the bounds already satisfy is left alone.
    HeuristicModel m = columns_only(3, 'C', 0.0, 2.0);
    m.ub[1] = 0.0;
    m.ub[2] = 0.0;
    m.sos = {{0, 1, 2}};
    RuleCase rc(env, m, {0.1, 0.0, 0.0});
    ASSERT_TRUE(rc.ok());
    const DiveRuleInput in = rc.input(100);
    ASSERT_EQ(dive_rule_sos(&in, rc.work()), 0);
    EXPECT_EQ(rc.ub(0), 2.0);
}

// ---------------------------------------------------------------------
// The row rules and their side collections.

TEST_F(DiveRules, RowRulesSettleTheirSides) {
    struct Case {
        const char *what;
        int rule;  // 0 row redundancy, 1 tight rows
        HeuristicRow row;
        std::vector<double> x;
        std::map<int, double> fixed;
    };
    const Case cases[] = {
        // One unit off the column nearest its target ends the excess.
        {"redundancy, one move", 0, {{0, 1, 2}, {1, 1, 1}, '<', 2}, {0.9, 0.8, 0.3}, {{2, 0.0}}},
        {"redundancy of an equality row", 0, {{0, 1, 2}, {1, 1, 1}, '=', 2}, {0.9, 0.8, 0.3},
         {{0, 1.0}, {1, 1.0}, {2, 0.0}}},
        {"redundancy needs coefficients that cover the excess", 0,
         {{0, 1, 2}, {1, 1, 2}, '<', 2}, {0.9, 0.8, 0.3}, {}},
        // The column nearest its bound goes there; propagation does the rest.
        {"tight row", 1, {{0, 1, 2}, {1, 1, 1}, '<', 1}, {0.5, 0.5, 0.0},
         {{0, 1.0}, {1, 0.0}, {2, 0.0}}},
        {"tight equality row", 1, {{0, 1, 2}, {1, 1, 1}, '=', 1}, {0.2, 0.7, 0.1},
         {{0, 0.0}, {1, 1.0}, {2, 0.0}}},
        {"a row with room is not tight", 1, {{0, 1, 2}, {1, 1, 1}, '<', 1}, {0.3, 0.3, 0.0}, {}},
        {"one column cannot settle the row", 1, {{0, 1, 2}, {1, 1, 1}, '<', 1.2},
         {0.4, 0.4, 0.4}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HeuristicModel m = columns_only(3, 'B', 0.0, 1.0);
        m.rows = {c.row};
        RuleCase rc(env, m, c.x);
        ASSERT_TRUE(rc.ok());
        const DiveRuleInput in = rc.input(100);
        ASSERT_EQ(c.rule == 0 ? dive_rule_row_redundancy(&in, rc.work())
                              : dive_rule_tight_rows(&in, rc.work()),
                  0);
        EXPECT_EQ(rc.fixings(), c.fixed);
        EXPECT_FALSE(domain_is_infeasible(rc.domain()));
    }
}

TEST_F(DiveRules, RowSideCollectionsNameAndOrderTheSides) {
    // Row 0: x0 + x1 + x2 <= 2, row 1: x3 + x4 + x5 = 1, row 2: x6 + x7 <= 1.
    HeuristicModel m = columns_only(8, 'B', 0.0, 1.0);
    m.add_row({0, 1, 2}, {1, 1, 1}, '<', 2);
    m.add_row({3, 4, 5}, {1, 1, 1}, '=', 1);
    m.add_row({6, 7}, {1, 1}, '<', 1);
    const std::vector<double> x = {0.5, 0.5, 1.0, 0.5, 0.5, 0.0, 0.5, 0.5};
    struct Case {
        const char *what;
        std::vector<double> duals;
        std::vector<int> redundancy, tight;
    };
    // Sides: r the upper side, r + 3 the lower side.  Redundancy: row 0
    // upper, row 1 lower (one column at 1 ends it), row 2 upper.  Tight at
    // x: row 1's upper side and row 2 (row 0 is tight too, but no single
    // column takes up its room).
    const Case cases[] = {
        {"by the duals", {1.0, 3.0, 2.0}, {4, 2, 0}, {1, 2}},
        {"small duals count as 1e-6", {1e-9, 3.0, -2.0}, {4, 2, 0}, {1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RuleCase rc(env, m, x, {}, c.duals);
        ASSERT_TRUE(rc.ok());
        DiveRowSides sides;
        ASSERT_EQ(collect_redundancy_row_sides(rc.search(), rc.domain(), c.duals.data(), &rc.rng,
                                               &sides, rc.work()),
                  0);
        EXPECT_EQ(std::vector<int>(sides.sides.data(), sides.sides.data() + sides.count),
                  c.redundancy);
        ASSERT_EQ(collect_tight_row_sides(rc.search(), rc.domain(), x.data(), c.duals.data(),
                                          &rc.rng, &sides, rc.work()),
                  0);
        EXPECT_EQ(std::vector<int>(sides.sides.data(), sides.sides.data() + sides.count),
                  c.tight);
    }
    // Without duals every side is there, in the noise's order.
    RuleCase rc(env, m, x);
    ASSERT_TRUE(rc.ok());
    DiveRowSides sides;
    ASSERT_EQ(collect_redundancy_row_sides(rc.search(), rc.domain(), nullptr, &rc.rng, &sides,
                                           rc.work()),
              0);
    EXPECT_EQ(std::set<int>(sides.sides.data(), sides.sides.data() + sides.count),
              (std::set<int>{0, 4, 2}));
}

// ---------------------------------------------------------------------
// Target, infeasibility and the switching-row gate, over every rule.

int run_rule(int rule, const DiveRuleInput *in, WorkCounter *work) {
    switch (rule) {
        case 0: return dive_rule_switching_rows(in, work);
        case 1: return dive_rule_near_integral(in, 1e100, work);
        case 2: return dive_rule_row_redundancy(in, work);
        case 3: return dive_rule_sos(in, work);
        case 4: return dive_rule_tight_rows(in, work);
        case 5: return dive_rule_reduced_cost(in, work);
        case 6: return dive_rule_zero_reduced_cost(in, work);
        default: return dive_rule_integral_columns(in, work);
    }
}

// Binaries x0..x5 with a tight knapsack row, a redundancy row and an SOS,
// an LP point that gives every rule candidates.
HeuristicModel every_rule_model() {
    HeuristicModel m = columns_only(6, 'B', 0.0, 1.0);
    m.obj = {-1, -2, -3, -1, -2, -3};
    m.add_row({0, 1, 2}, {1, 1, 1}, '<', 1);
    m.add_row({3, 4, 5}, {1, 1, 1}, '<', 2);
    m.sos = {{3, 4, 5}};
    return m;
}
const std::vector<double> kEveryX = {0.5, 0.5, 0.0, 0.96, 0.8, 1.0};
const std::vector<double> kEveryRc = {0.0, 2.0, 1.0, 0.0, 0.0, 0.0};

TEST_F(DiveRules, NoRuleFixesBeyondAMetTargetOrOnAnInfeasibleDomain) {
    for (int rule = 0; rule < 8; rule++) {
        SCOPED_TRACE(rule);
        {
            RuleCase rc(env, every_rule_model(), kEveryX, kEveryRc, {1, 1});
            ASSERT_TRUE(rc.ok());
            const DiveRuleInput in = rc.input(rc.fixed());
            ASSERT_EQ(run_rule(rule, &in, rc.work()), 0);
            EXPECT_TRUE(rc.fixings().empty());
            EXPECT_EQ(rc.ub(3), 1.0);
        }
        {
            // An infeasible domain is not changed.
            RuleCase rc(env, every_rule_model(), kEveryX, kEveryRc, {1, 1});
            ASSERT_TRUE(rc.ok());
            rc.domain()->state.infeasible = 1;
            const DiveRuleInput in = rc.input(100);
            ASSERT_EQ(run_rule(rule, &in, rc.work()), 0);
            EXPECT_TRUE(rc.fixings().empty());
        }
    }
    // A model without quadratic parts has no switching rows to work on.
    RuleCase rc(env, every_rule_model(), kEveryX, kEveryRc, {1, 1});
    ASSERT_TRUE(rc.ok());
    const DiveRuleInput in = rc.input(100);
    ASSERT_EQ(dive_rule_switching_rows(&in, rc.work()), 0);
    EXPECT_TRUE(rc.fixings().empty());
}

// ---------------------------------------------------------------------
// Failed allocations.

class DiveRulesMemory : public StartedCountedEnvTest {};

TEST_F(DiveRulesMemory, EveryRuleFailsCleanly) {
    // Rule 0 (switching rows) allocates nothing on this model.
    for (int rule = 1; rule < 8; rule++) {
        SCOPED_TRACE(rule);
        RuleCase rc(env, every_rule_model(), kEveryX, kEveryRc, {1, 1});
        ASSERT_TRUE(rc.ok());
        rc.free_domain();
        auto live = [&] { return blocks.live; };
        expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
            int code = rc.make_domain();
            if (code == 0) {
                const DiveRuleInput in = rc.input(100);
                code = run_rule(rule, &in, rc.work());
            }
            rc.free_domain();
            return code;
        });
    }
}

}  // namespace
