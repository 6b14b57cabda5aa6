// RINS, agreement fixing and pool-average fixing: the RINS column order on
// hand-made model data, the fixing lists the strategies build at nodes of
// small searches, and the gates of their runners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "../mip/counted_env.h"
#include "heuristic_fixture.h"
#include "heuristics/guided_fixing.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_worker.h"
#include "mip/solutions/solution_pool.h"
#include "model/model.h"
#include "runtime/numeric.h"

namespace {

// Only the first count entries belong to the list, so comparing these copies ignores whatever the
// buffers hold behind them.
std::vector<int32_t> listed(const GuidedFixingList &list) {
    return std::vector<int32_t>(list.columns.data(), list.columns.data() + list.count);
}
std::vector<double> targets(const GuidedFixingList &list) {
    return std::vector<double>(list.values.data(), list.values.data() + list.count);
}

// Model data of six columns, four integer and two continuous, with the
// continuous ones forming an SOS constraint and a product term.
struct HandData {
    // The model data points into the arrays declared below it. A HandData must therefore stay
    // where it was built, since a copy would still refer to the arrays of its source. For the same
    // reason a test can edit an array after construction and the model data sees the change.
    ModelData d{};
    // Start offsets into sos_ind with one closing entry: constraint 0 covers entries 0 and 1,
    // which are columns 4 and 5.
    int32_t sos_beg[2] = {0, 2};
    int32_t sos_ind[2] = {4, 5};
    int32_t sos_type[1] = {1};
    int32_t factors[2] = {4, 5};
    int32_t bl_beg[2] = {0, 0};
    // One letter per column, in column order. The model data does not refer to it; the tests pass
    // it to rins_order_columns as a separate argument.
    std::string types = "IIIICC";
    HandData() {
        d.num_vars = 6;
        d.num_sos = 1;
        d.sos.beg = sos_beg;
        d.sos.ind = sos_ind;
        d.sos.type = sos_type;
        d.num_bilinear = 1;
        d.quad.bl_factor = factors;
        d.quad.bl_beg = bl_beg;
    }
};

TEST(RinsOrder, AgreeingColumnsLeadByReducedCostThenTheRestByDistance) {
    HandData h;
    const double lp[6] = {1.0, 0.5, 2.0, 0.0, 0.3, 0.7};
    const double cmp[6] = {1.0, 1.0, 2.0, 1.0, 0.0, 0.0};
    const double test[6] = {1.0, 0.5, 2.0, 0.0, 0.0, 0.7};
    const double rc[6] = {0.1, 0.0, 3.0, 0.0, 0.0, 0.0};
    double keys[6];
    int32_t out[6];
    // Both start at -1, a value no count can have, so an output that is left unwritten shows up in
    // the checks.
    int32_t total = -1, agreeing = -1;
    uint64_t rng = 7;
    const RinsOrderInputs in{.lp = lp, .comparison = cmp, .test = test, .redcost = rc};
    EXPECT_EQ(rins_order_columns(&h.d, h.types.c_str(), &rng, &in, keys, out, &total, &agreeing),
              0);
    // Columns 0 and 2 agree (2 has the larger reduced cost); the SOS member
    // 4 at 0 in the test point comes with key |LP| = 0.3, before the
    // integer columns at distances 0.5 and 1; column 5 (test value 0.7)
    // is left out, and the product has a listed factor.
    ASSERT_EQ(total, 5);
    // The agreeing columns form the head of the order, so this count is also the position where
    // the disagreeing ones start: here out[0] and out[1] hold columns 2 and 0, and column 4
    // follows at position 2.
    EXPECT_EQ(agreeing, 2);
    EXPECT_EQ(std::vector<int32_t>(out, out + 5), (std::vector<int32_t>{2, 0, 4, 1, 3}));
    // A column that is left out still gets a key, 1e101, which is far above the keys of the listed
    // ones.
    EXPECT_EQ(keys[5], 1e101);
    // Only a lower bound is checked for an agreeing column: its key may exceed the reduced cost
    // 3.0 but not fall below it.
    EXPECT_GE(keys[2], 3.0);
    EXPECT_NEAR(keys[4], 0.3, 1e-9);
    EXPECT_NEAR(keys[3], 1.0, 1e-5);
}

TEST(RinsOrder, PrefixLeadsAndAProductListsItsCloserFactor) {
    HandData h;
    h.types = "CCCI";
    h.d.num_vars = 4;
    h.d.num_sos = 0;
    // The product now joins columns 0 and 1. Their LP values are 0.5 and 0.05 away from the
    // comparison point, so column 1 is the closer factor and the one expected in the list.
    h.factors[0] = 0;
    h.factors[1] = 1;
    const double lp[4] = {0.5, 0.2, 0.0, 1.0};
    const double cmp[4] = {0.0, 0.15, 0.0, 1.0};
    const int32_t prefix[1] = {2};
    double keys[4];
    int32_t out[4];
    int32_t total = -1, agreeing = -1;
    uint64_t rng = 11;
    RinsOrderInputs in{.lp = lp, .comparison = cmp, .test = cmp, .k = 1, .prefix = prefix};
    EXPECT_EQ(rins_order_columns(&h.d, h.types.c_str(), &rng, &in, keys, out, &total, &agreeing),
              1);
    ASSERT_EQ(total, 3);
    EXPECT_EQ(agreeing, 2);
    // Column 2 leads as the prefix although it is continuous, column 3 follows because LP and
    // comparison value are both 1, and factor 1 comes last with its distance of 0.05. Factor 0
    // stays out, which its key 1e101 confirms.
    EXPECT_EQ(std::vector<int32_t>(out, out + 3), (std::vector<int32_t>{2, 3, 1}));
    EXPECT_EQ(keys[2], -1.0);
    EXPECT_EQ(keys[0], 1e101);

    // Without an LP point the first factor is taken, at key 0: every
    // listed column agrees.
    rng = 11;
    // Without LP values there is no distance by which to choose between the factors, so column 0
    // replaces column 1 in the list. The generator state was put back first, so both calls start
    // from the same draws.
    in.lp = nullptr;
    EXPECT_EQ(rins_order_columns(&h.d, h.types.c_str(), &rng, &in, keys, out, &total, &agreeing),
              1);
    ASSERT_EQ(total, 3);
    EXPECT_EQ(agreeing, 3);
    EXPECT_EQ(out[0], 2);
    // Columns 0 and 3 have nothing that ranks one before the other, so they are compared as a set
    // and only the prefix has a fixed position.
    EXPECT_EQ(std::set<int32_t>(out + 1, out + 3), (std::set<int32_t>{0, 3}));
    EXPECT_EQ(keys[1], 1e101);
}

TEST(RinsOrder, WithoutAnLpPointTheOrderIsTheReducedCostOrder) {
    HandData h;
    // Serves as comparison and test point at once. SOS member 4 is at 0 and gets listed, while
    // member 5 at 0.7 does not, which gives 5 of the 6 columns.
    const double ref[6] = {1.0, 1.0, 2.0, 1.0, 0.0, 0.7};
    const double rc[6] = {0.1, 0.0, 3.0, -0.5, 0.0, 0.0};
    double keys[6];
    int32_t out[6];
    int32_t total = -1, agreeing = -1;
    uint64_t rng = 3;
    const RinsOrderInputs in{.comparison = ref, .test = ref, .redcost = rc};
    rins_order_columns(&h.d, h.types.c_str(), &rng, &in, keys, out, &total, &agreeing);
    ASSERT_EQ(total, 5);
    EXPECT_EQ(agreeing, 5);
    EXPECT_EQ(out[0], 2);
    // The magnitude of the reduced cost counts, not its sign: column 3 with -0.5 comes after
    // column 2 with 3.0 and before column 0 with 0.1.
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(out[2], 0);
    // Columns 1 and 4 both have reduced cost 0, so their relative order is left open.
    EXPECT_EQ(std::set<int32_t>(out + 3, out + 5), (std::set<int32_t>{1, 4}));
}

// 20 binaries, 10 integer columns in [0, 5] and two continuous columns in
// [0, 10] that form an SOS constraint, for integer_columns 30; fewer
// integer columns leave out the last ones.
HeuristicModel guided_model(int integer_columns) {
    HeuristicModel m;
    for (int j = 0; j < integer_columns; j++) {
        if (j < 20) m.add_column('B', 0.0, 1.0, -1.0);
        else m.add_column('I', 0.0, 5.0, -1.0);
    }
    // The continuous columns are added last, so the tests can address them as n - 2 and n - 1 and
    // treat indices below the integer count as integer columns.
    const int a = m.add_column('C', 0.0, 10.0, 0.25);
    const int b = m.add_column('C', 0.0, 10.0, 0.5);
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < integer_columns; j++) {
        ind.push_back(j);
        val.push_back(1.0);
    }
    // This row cannot bind: with 30 integer columns its left side is at most 20 * 1 + 10 * 5 = 70.
    m.add_row(ind, val, '<', 1000.0);
    // Fractional coefficients keep the two from being taken as integer.
    m.add_row({a, b}, {1.5, 0.7}, '<', 10.3);
    m.sos.push_back({a, b});
    return m;
}

// Holds a search on the 32-column model together with a reference point, an LP point and reduced
// costs that match it. The search starts without an incumbent, so a test that needs a reference
// point calls make_incumbent first, and tests of the opposite case simply leave that out.
class GuidedFixing : public QuietEnvTest {
  protected:
    static constexpr int INTEGER = 30;
    void SetUp() override {
        QuietEnvTest::SetUp();
        s = std::make_unique<StrategySearch>(env, guided_model(INTEGER));
        ASSERT_NE(s->get(), nullptr);
        n = s->data()->num_vars;
        reference.assign(size_t(n), 0.0);
        // The binaries alternate 0, 1, 0, 1 and the general integers are all 3, strictly between
        // their bounds, so a test can move them either way.
        for (int j = 0; j < INTEGER; j++) reference[size_t(j)] = j < 20 ? j % 2 : 3.0;
        // The other SOS member stays at 0, so at most one of the two is nonzero and the constraint
        // holds.
        reference[size_t(n - 1)] = 2.0;
        lp = reference;
        lp[0] = 0.7;     // rounds to 1, the reference has 0
        lp[3] = 0.2;     // rounds to 0, the reference has 1
        lp[21] = 4.4;    // rounds to 4
        // Small but not exactly 0: the RINS tests expect this SOS member to be listed and to count
        // as agreeing, and its value to be passed on unrounded.
        lp[n - 2] = 4e-6;
        lp[n - 1] = 1.5;
        rc.assign(size_t(n), 0.0);
        // Columns 0, 7, 14, 21 and 28 get reduced cost 0 and the rest 0.01 to 0.06, so the
        // agreement keys are tested with and without their reduced cost term.
        for (int j = 0; j < INTEGER; j++) rc[size_t(j)] = 0.01 * (j % 7);
    }
    void TearDown() override {
        // The search was built on the environment of the base fixture, so it has to go before the
        // base TearDown runs.
        s.reset();
        QuietEnvTest::TearDown();
    }
    double objective(const std::vector<double> &x) const {
        double v = 0.0;
        // Adds up the integer columns alone, at cost -1 each. For the reference point that is 10
        // binaries at 1 and 10 columns at 3, so -40.
        for (int j = 0; j < INTEGER; j++) v -= x[size_t(j)];
        return v;
    }
    // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test goes
    // on.
    void make_incumbent() { ASSERT_TRUE(s->incumbent(reference, objective(reference))); }
    // A seed whose first random_int modulo period is (or is not) 0.
    static uint64_t seed_with(bool zero, int period) {
        // The draw works on a copy because random_int advances the state it is given. The seed
        // returned is the state before that draw, so the first draw of the caller repeats the
        // tested one. The loop has no upper limit and ends at the first seed that fits.
        for (uint64_t seed = 1;; seed++) {
            uint64_t r = seed;
            if ((random_int(&r) % period == 0) == zero) return seed;
        }
    }

    std::unique_ptr<StrategySearch> s;
    int32_t n = 0;
    std::vector<double> reference, lp, rc;
};

TEST_F(GuidedFixing, RinsWithoutLpPointFixesReferenceValuesOfAgreeingColumns) {
    make_incumbent();
    HeuristicNode node(*s);
    for (int32_t mode = 0; mode < 3; mode++) {
        GuidedFixingList list;
        uint64_t rng = 99;
        // The fraction passed in, 0.3, is expected back in the list for mode 0 only; modes 1 and 2
        // take the first heuristic frequency of the search instead.
        ASSERT_EQ(rins_build_fixing_list(node.get(), &rng, 0.3, mode, &list, s->work()), 0);
        // Every integer column, all agreeing; the SOS members are at 0 in
        // the test point only for the first one.
        std::set<int32_t> cols(list.columns.data(), list.columns.data() + list.count);
        // Equal sizes mean that no column is listed twice.
        EXPECT_EQ(cols.size(), size_t(list.count)) << "mode " << mode;
        // The 30 integer columns plus SOS member n - 2, which is 0 in the reference. Member n - 1
        // is 2 there and stays out.
        EXPECT_EQ(list.count, INTEGER + 1) << "mode " << mode;
        EXPECT_EQ(list.agreeing, INTEGER + 1);
        EXPECT_TRUE(cols.count(n - 2));
        EXPECT_FALSE(cols.count(n - 1));
        for (int32_t i = 0; i < list.count; i++) {
            const int32_t j = list.columns[i];
            EXPECT_EQ(list.values[i], reference[size_t(j)]) << "mode " << mode << " column " << j;
        }
        EXPECT_EQ(list.source, mode == 2 ? 25 : SOL_SRC_RINS);
        EXPECT_EQ(list.stop_start, mode == 0 ? list.agreeing : 0);
        EXPECT_EQ(list.fraction, mode == 0 ? 0.3 : s->get()->heuristics.heuristic_frequency[0]);
    }
}

TEST_F(GuidedFixing, RinsTakesLpValuesExceptOnceInAPeriodSetByTheGap) {
    make_incumbent();
    // Gap 0.3 between the best pool objective and the node's bound: one
    // call in 15 takes the reference point's values.
    const double w = objective(reference);
    // With w = -40 the bound becomes -52, and the gap computed below is 12 / 52, about 0.23. The
    // two assertions on it keep the test in the range where the period is 15 if the model or the
    // reference changes.
    const double z = w - 0.3 * std::fabs(w);
    HeuristicNode node(*s, lp, rc, z);
    const double gap = (w - z) / (std::max(std::fabs(w), std::fabs(z)) + 1e-6);
    ASSERT_GE(gap, 0.1);
    ASSERT_LT(gap, 0.5);
    for (bool from_reference : {true, false}) {
        // The first draw decides where the values come from: a multiple of 15 selects the
        // reference point, anything else the LP point.
        uint64_t rng = seed_with(from_reference, 15);
        GuidedFixingList list;
        ASSERT_EQ(rins_build_fixing_list(node.get(), &rng, 0.5, 1, &list, s->work()), 0);
        const std::vector<double> &source = from_reference ? reference : lp;
        for (int32_t i = 0; i < list.count; i++) {
            const int32_t j = list.columns[i];
            const double v = source[size_t(j)];
            // Integer targets are rounded to the nearest integer, so LP values 0.7, 0.2 and 4.4
            // become 1, 0 and 4. Continuous targets stay as they are.
            const double expected = j < INTEGER ? std::floor(v + 0.5) : v;
            EXPECT_EQ(list.values[i], expected) << from_reference << " column " << j;
        }
        // The LP point disagrees with the reference in columns 0, 3 and 21;
        // the SOS member at about 0 agrees.
        EXPECT_EQ(list.agreeing, INTEGER - 3 + 1);
    }
}

TEST_F(GuidedFixing, PerturbedRinsMirrorsPairsAndFixesIntegersAtTheReference) {
    make_incumbent();
    const double w = objective(reference);
    HeuristicNode node(*s, lp, rc, w - 100.0);  // gap at least 1: period 50
    // A first draw that is no multiple of the period keeps mode 1 on the LP values. Both builds
    // start from this seed, so their lists have the same order until the perturbation sets in.
    const uint64_t seed = seed_with(false, 50);
    uint64_t rng1 = seed;
    GuidedFixingList plain;
    ASSERT_EQ(rins_build_fixing_list(node.get(), &rng1, 0.5, 1, &plain, s->work()), 0);
    uint64_t rng2 = seed;
    GuidedFixingList perturbed;
    ASSERT_EQ(rins_build_fixing_list(node.get(), &rng2, 0.5, 2, &perturbed, s->work()), 0);
    ASSERT_EQ(perturbed.count, plain.count);
    ASSERT_GT(plain.count, 3);
    // The perturbation draws after everything mode 1 drew.
    uint64_t swaps = rng1;
    const int32_t c = plain.count;
    int swapped = 0;
    // Position i is paired with its mirror c - 1 - i. For c = 5 the pairs are (0, 4) and (1, 3),
    // and position 2 has no partner and keeps its column.
    for (int32_t i = 0; i < c / 2; i++) {
        const bool swap = random_double(&swaps) > 0.5;
        swapped += swap;
        EXPECT_EQ(perturbed.columns[i], swap ? plain.columns[c - 1 - i] : plain.columns[i]) << i;
        EXPECT_EQ(perturbed.columns[c - 1 - i], swap ? plain.columns[i] : plain.columns[c - 1 - i]);
    }
    if (c % 2 == 1) {
        EXPECT_EQ(perturbed.columns[c / 2], plain.columns[c / 2]);
    }
    // Without a single swap the checks above would also accept a list that was never perturbed.
    EXPECT_GT(swapped, 0);
    EXPECT_EQ(perturbed.source, 25);
    EXPECT_EQ(perturbed.stop_start, 0);
    bool continuous_seen = false;
    for (int32_t i = 0; i < c; i++) {
        const int32_t j = perturbed.columns[i];
        if (j < INTEGER) {
            EXPECT_EQ(perturbed.values[i], reference[size_t(j)]) << j;
        } else {
            continuous_seen = true;
            // Only the integer columns switch to the reference in mode 2; a continuous column
            // keeps its LP value.
            EXPECT_EQ(perturbed.values[i], lp[size_t(j)]) << j;
        }
    }
    EXPECT_TRUE(continuous_seen);
    // In mode 1 the integer columns take the rounded LP values.
    for (int32_t i = 0; i < plain.count; i++) {
        const int32_t j = plain.columns[i];
        // Columns 0, 3 and 21 are the ones where the rounded LP value differs from the reference,
        // so they tell the two sources apart. The -1.0 marks the columns that are not checked
        // here.
        const double expected = j == 0 ? 1.0 : j == 3 ? 0.0 : j == 21 ? 4.0 : -1.0;
        if (expected >= 0.0) {
            EXPECT_EQ(plain.values[i], expected) << j;
        }
    }
}

TEST_F(GuidedFixing, NearFeasiblePointServesAsReferenceWithValuesClamped) {
    // No incumbent: the stored near-feasible point is the reference, and
    // its values outside the bounds are clamped into them.
    std::vector<double> x = reference;
    x[20] = 7.6;   // above the upper bound 5
    x[21] = -2.2;  // below the lower bound 0
    x[22] = 2.5;   // rounds up
    MipSearch *search = s->get();
    // The near-feasible point is tested as the fallback, so there must be no incumbent that could
    // serve as the reference.
    ASSERT_EQ(mip_incumbent_x(search), nullptr);
    HeuristicNode node(*s);
    EXPECT_EQ(guided_reference_point(node.get()), nullptr);
    // Reserving the buffer and filling it is what turns the missing reference of the check above
    // into an existing one.
    ASSERT_EQ(search->near_feasible.near_feasible_point.reserve(s->env(), n), 0);
    std::copy(x.begin(), x.end(), search->near_feasible.near_feasible_point.data());
    // Comparing addresses shows that the stored point itself is handed out and not a copy of it.
    ASSERT_EQ(guided_reference_point(node.get()), search->near_feasible.near_feasible_point.data());
    GuidedFixingList list;
    uint64_t rng = 5;
    ASSERT_EQ(rins_build_fixing_list(node.get(), &rng, 0.5, 0, &list, s->work()), 0);
    ASSERT_EQ(list.count, INTEGER + 1);
    for (int32_t i = 0; i < list.count; i++) {
        const int32_t j = list.columns[i];
        const double ub = j < 20 ? 1.0 : j < INTEGER ? 5.0 : 10.0;
        // Rounding and clamping together turn 7.6 into 5, -2.2 into 0 and 2.5 into 3. The other
        // listed columns are already integral and within their bounds.
        const double expected = j == 20 ? 5.0 : j == 21 ? 0.0 : j == 22 ? 3.0 : x[size_t(j)];
        EXPECT_EQ(list.values[i], expected) << j;
        EXPECT_GE(list.values[i], 0.0);
        EXPECT_LE(list.values[i], ub);
    }
    // Halves round up and not away from zero: floor(-2.5 + 0.5) is -2. The next two calls show a
    // continuous value that is kept and one that is only clamped.
    EXPECT_EQ(guided_target_value(-2.5, true, -5.0, 5.0), -2.0);
    EXPECT_EQ(guided_target_value(2.5, false, 0.0, 5.0), 2.5);
    EXPECT_EQ(guided_target_value(12.5, false, 0.0, 10.0), 10.0);
}

TEST_F(GuidedFixing, AgreementNeedsAnLpPointAndOrdersByItsKeys) {
    make_incumbent();
    {
        HeuristicNode none(*s);
        GuidedFixingList list;
        uint64_t rng = 1;
        // A missing LP point is no error: the builder returns 0 and leaves the list empty. The
        // second call covers a node that has an LP record but no point in it.
        ASSERT_EQ(agreement_build_fixing_list(none.get(), &rng, &list, s->work()), 0);
        EXPECT_EQ(list.count, 0);
        none.lp_record_without_point();
        ASSERT_EQ(agreement_build_fixing_list(none.get(), &rng, &list, s->work()), 0);
        EXPECT_EQ(list.count, 0);
    }
    // A second pool solution that agrees with the incumbent except in
    // columns 1 and 22, found well before the node count of now.
    std::vector<double> second = reference;
    second[1] = 0.0;
    second[22] = 2.0;
    // The objective passed is -38 + 0.5 = -37.5, worse than the -40 of the incumbent, so the
    // reference point stays the best solution.
    ASSERT_TRUE(s->incumbent(second, objective(second) + 0.5));
    s->get()->nodes.explored_nodes = 400.0;
    HeuristicNode node(*s, lp, rc, 0.0);
    const uint64_t seed = 2024;
    uint64_t rng = seed;
    GuidedFixingList list;
    ASSERT_EQ(agreement_build_fixing_list(node.get(), &rng, &list, s->work()), 0);
    // Just the integer columns are listed; unlike in RINS, the SOS member near 0 does not take
    // part.
    ASSERT_EQ(list.count, INTEGER);
    EXPECT_EQ(list.source, SOL_SRC_AGREEMENT_FIX);
    EXPECT_EQ(list.stop_start, 0);
    EXPECT_EQ(list.fraction, s->get()->heuristics.heuristic_frequency[0]);

    // The keys by their definition, from the same draws.
    uint64_t r = seed;
    // The order of the draws matters: first these four weights, then one draw per integer column
    // in column order. Any other order would give different keys from the same seed.
    const double r0 = random_double(&r), r1 = random_double(&r), r2 = random_double(&r),
                 r3 = random_double(&r);
    const double since = 400.0 - mip_best_solution_node(s->get());
    // The weight of pool agreement grows with the nodes explored since the best solution was found
    // and is capped at 1000 nodes. For 400 nodes it is 0.4 * r3, from 1000 nodes on it stays at
    // r3.
    const double stable = std::min(since, 1000.0) * 0.001 * r3;
    ASSERT_GT(stable, 0.0);
    std::vector<double> key(size_t(n), 0.0);
    for (int j = 0; j < INTEGER; j++) {
        // Every key starts with noise below 0.2 * r0. Column 1 adds r1 and r2, as its LP value
        // agrees and its reduced cost is 0.01, but not stable, because the second solution differs
        // there. Column 0 adds only stable, since its LP value 0.7 is off the reference 0.
        double k = random_double(&r) * 0.2 * r0;
        if (std::fabs(lp[size_t(j)] - reference[size_t(j)]) < 1e-6) {
            k += r1;
            if (std::fabs(rc[size_t(j)]) > 1e-6) k += r2;
        }
        if (std::fabs(second[size_t(j)] - reference[size_t(j)]) < 1e-6) k += stable;
        key[size_t(j)] = k;
    }
    for (int32_t i = 0; i < list.count; i++) {
        const int32_t j = list.columns[i];
        EXPECT_LT(j, INTEGER);
        EXPECT_EQ(list.values[i], reference[size_t(j)]);
        if (i > 0) {
            // The keys must not increase along the list. Equal keys may come in either order.
            EXPECT_GE(key[size_t(list.columns[i - 1])], key[size_t(j)]) << i;
        }
    }
}

TEST_F(GuidedFixing, PoolAverageNeedsThreeStoredPoints) {
    make_incumbent();
    std::vector<double> second = reference, third = reference;
    second[2] = 1.0;
    second[4] = 1.0;
    second[n - 1] = 3.0;
    // Worse objectives than the incumbent's: the reference stays first.
    const double best = objective(reference);
    ASSERT_TRUE(s->incumbent(second, best + 1.0));
    HeuristicNode node(*s, lp, rc, 0.0);
    GuidedFixingList list;
    uint64_t rng = 8;
    // With two stored points the builder returns 0 with an empty list and leaves the generator
    // state alone.
    ASSERT_EQ(pool_average_build_fixing_list(node.get(), &rng, &list, s->work()), 0);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(rng, 8u) << "nothing drawn before the pool test";

    third[2] = 1.0;
    third[25] = 5.0;
    ASSERT_TRUE(s->incumbent(third, best + 2.0));
    ASSERT_EQ(mip_solution_count(s->get()), 3);
    // Column 2 is 0 in the incumbent and 1 in both other points, so this confirms which of the
    // three is the reference.
    ASSERT_EQ(guided_reference_point(node.get())[2], 0.0);
    for (bool odd : {true, false}) {
        uint64_t seed = 1;
        for (;; seed++) {
            uint64_t t = seed;
            // The lowest bit of the first draw decides whether continuous columns take part, so
            // one seed is looked up for each case.
            if (((random_int(&t) & 1) != 0) == odd) break;
        }
        rng = seed;
        ASSERT_EQ(pool_average_build_fixing_list(node.get(), &rng, &list, s->work()), 0);
        EXPECT_EQ(list.source, SOL_SRC_POOL_AVERAGE_FIX);
        // Columns 2 (average 2/3 off), 25 (2/3) and 4 (1/3) lead.
        ASSERT_GE(list.count, INTEGER);
        // Column 2 averages 2/3 against 0 and column 25 averages 11/3 against 3. Both are 2/3 off,
        // so their order is open, while column 4 with 1/3 has to be third.
        EXPECT_EQ(std::set<int32_t>(list.columns.data(), list.columns.data() + 2),
                  (std::set<int32_t>{2, 25}));
        EXPECT_EQ(list.columns[2], 4);
        std::set<int32_t> cols(list.columns.data(), list.columns.data() + list.count);
        for (int j = 0; j < INTEGER; j++) EXPECT_TRUE(cols.count(j)) << j;
        // Continuous columns take part on an odd draw when the average
        // equals the reference: column n - 2 does, n - 1 (average 7/3 vs 2)
        // does not.
        EXPECT_EQ(cols.count(n - 2), odd ? 1u : 0u);
        EXPECT_EQ(cols.count(n - 1), 0u);
        // The averages only order the columns. The values they are fixed at are those of the
        // reference point.
        for (int32_t i = 0; i < list.count; i++)
            EXPECT_EQ(list.values[i], reference[size_t(list.columns[i])]);
    }
}

TEST_F(GuidedFixing, EqualRandomStatesGiveEqualLists) {
    make_incumbent();
    std::vector<double> second = reference, third = reference;
    second[6] = 1.0;
    third[7] = 0.0;
    // Together with the incumbent this makes the three stored points that pool averaging needs;
    // with fewer its list would be empty and the count check below would fail.
    ASSERT_TRUE(s->incumbent(second, objective(reference) + 1.0));
    ASSERT_TRUE(s->incumbent(third, objective(reference) + 2.0));
    HeuristicNode node(*s, lp, rc, objective(reference) - 1.0);
    for (int kind = 0; kind < 5; kind++) {
        GuidedFixingList a, b;
        uint64_t ra = 4242, rb = 4242;
        // Kinds 0 to 2 are the RINS modes, 3 is agreement fixing and 4 is pool averaging.
        auto build = [&](uint64_t *r, GuidedFixingList *l) {
            if (kind < 3) return rins_build_fixing_list(node.get(), r, 0.5, kind, l, s->work());
            if (kind == 3) return agreement_build_fixing_list(node.get(), r, l, s->work());
            return pool_average_build_fixing_list(node.get(), r, l, s->work());
        };
        ASSERT_EQ(build(&ra, &a), 0);
        ASSERT_EQ(build(&rb, &b), 0);
        ASSERT_GT(a.count, 0) << kind;
        EXPECT_EQ(listed(a), listed(b)) << kind;
        EXPECT_EQ(targets(a), targets(b)) << kind;
        // The final states must match as well, or whatever is drawn next from the same generator
        // would differ between equal runs.
        EXPECT_EQ(ra, rb) << kind;
    }
}

TEST_F(GuidedFixing, RunnersWithoutAReferencePointDoNothing) {
    HeuristicNode node(*s, lp, rc, 0.0);
    uint64_t rng = 1;
    int32_t adjust = 3;
    // Set to 0 before each call so that the 1e100 found afterwards must have been written by the
    // runner, even though it did nothing else.
    double best = 0.0;
    EXPECT_EQ(run_rins_heuristic(node.get(), nullptr, &rng, 0.5, 0, 1e6, &adjust, &best,
                                 s->work()),
              0);
    EXPECT_EQ(best, 1e100);
    EXPECT_EQ(node.events()[0], 0);
    best = 0.0;
    EXPECT_EQ(run_agreement_fixing(node.get(), nullptr, &rng, 1e6, &adjust, &best, s->work()), 0);
    EXPECT_EQ(best, 1e100);
    best = 0.0;
    EXPECT_EQ(run_pool_average_fixing(node.get(), nullptr, &rng, 1e6, &best, s->work()), 0);
    EXPECT_EQ(best, 1e100);
    EXPECT_EQ(adjust, 3);
    // None of the three runners drew a number, so a call that stops at this gate does not shift
    // the random sequence of later calls.
    EXPECT_EQ(rng, 1u);
}

TEST_F(GuidedFixing, RunnersWaitWhileTheWorkerKeepsASubMip) {
    make_incumbent();
    HeuristicNode node(*s, lp, rc, 0.0);
    auto worker = std::make_unique<MipWorker>();
    // A model set here is what makes the runners hold back. The node has an incumbent and an LP
    // point, so a missing reference is not the reason they stop.
    worker->parts.pending_submip.model = s->model();
    uint64_t rng = 1;
    double best = 0.0;
    EXPECT_EQ(run_rins_heuristic(node.get(), worker.get(), &rng, 0.5, 1, 1e6, nullptr, &best,
                                 s->work()),
              0);
    EXPECT_EQ(best, 1e100);
    EXPECT_EQ(node.events()[1], 0);
    EXPECT_EQ(run_agreement_fixing(node.get(), worker.get(), &rng, 1e6, nullptr, &best,
                                   s->work()),
              0);
    EXPECT_EQ(run_pool_average_fixing(node.get(), worker.get(), &rng, 1e6, &best, s->work()), 0);
    EXPECT_EQ(rng, 1u);
    // The model belongs to the search and was only lent to the worker, so it is taken back before
    // the worker is destroyed.
    worker->parts.pending_submip.model = nullptr;
}

TEST_F(GuidedFixing, RinsRunsOnlyOnModelsOfThirtyColumnsOrMore) {
    struct Case {
        int integer;  // the model has two continuous columns more
        bool runs;
    };
    // The cases have 29, 30 and 32 columns in total, so the first two lie on either side of the
    // limit. The continuous columns count towards it.
    for (const Case c : {Case{27, false}, Case{28, true}, Case{INTEGER, true}}) {
        StrategySearch small(env, guided_model(c.integer));
        ASSERT_NE(small.get(), nullptr);
        const int32_t cols = small.data()->num_vars;
        std::vector<double> x(size_t(cols), 0.0);
        ASSERT_TRUE(small.incumbent(x, 0.0));
        for (int32_t mode = 0; mode < 3; mode++) {
            // Each mode gets a new node, because the loop below expects the counters of the other
            // modes to be 0 although some of those modes ran in earlier passes.
            HeuristicNode node(small);
            uint64_t rng = 17;
            int32_t adjust = -2;
            double best = 0.0;
            ASSERT_EQ(run_rins_heuristic(node.get(), nullptr, &rng, 0.5, mode, 1e6, &adjust, &best,
                                         small.work()),
                      0);
            EXPECT_EQ(node.events()[mode], c.runs ? 1 : 0) << cols << " columns, mode " << mode;
            // When the size gate stops the run, best is still set to 1e100, but the adjustment and
            // the generator state keep their values.
            if (!c.runs) {
                EXPECT_EQ(best, 1e100);
                EXPECT_EQ(adjust, -2);
                EXPECT_EQ(rng, 17u);
            }
            for (int32_t other = 0; other < 4; other++) {
                if (other != mode) {
                    EXPECT_EQ(node.events()[other], 0);
                }
            }
        }
    }
    // A mode outside 0..2 runs nothing.
    make_incumbent();
    HeuristicNode node(*s);
    uint64_t rng = 17;
    // The model of the fixture has 32 columns and an incumbent, so the mode alone is what stops
    // these calls.
    for (int32_t mode : {-1, 3}) {
        double best = 0.0;
        EXPECT_EQ(run_rins_heuristic(node.get(), nullptr, &rng, 0.5, mode, 1e6, nullptr, &best,
                                     s->work()),
                  0);
        EXPECT_EQ(best, 1e100);
    }
    for (int32_t k = 0; k < 4; k++) EXPECT_EQ(node.events()[k], 0);
}

// A started environment whose allocations can be made to fail.
class GuidedFixingMemory : public StartedCountedEnvTest {};

TEST_F(GuidedFixingMemory, EveryListBuilderFailsCleanly) {
    StrategySearch s(env, guided_model(30));
    ASSERT_NE(s.get(), nullptr);
    const int32_t n = s.data()->num_vars;
    std::vector<double> x(size_t(n), 0.0), y(size_t(n), 0.0), z(size_t(n), 0.0);
    y[1] = 1.0;
    z[2] = 1.0;
    ASSERT_TRUE(s.incumbent(x, 0.0));
    ASSERT_TRUE(s.incumbent(y, 1.0));
    // The third point is needed for kind 4, which would otherwise return an empty list without an
    // error and fail the count check.
    ASSERT_TRUE(s.incumbent(z, 2.0));
    std::vector<double> lp(size_t(n), 0.25);
    HeuristicNode node(s, lp, {}, -1.0);
    auto live = [&] { return blocks.live; };
    for (int kind = 0; kind < 5; kind++) {
        expect_clean_memory_failures(&blocks.fail_after, &blocks.fail_once, live, [&] {
            // The list lives inside the callback, so its buffers are gone by the time the callback
            // returns and do not count as live blocks. The fixed seed makes each attempt start
            // from the same state.
            GuidedFixingList list;
            uint64_t rng = 3;
            int rc = 0;
            if (kind < 3) rc = rins_build_fixing_list(node.get(), &rng, 0.5, kind, &list, s.work());
            else if (kind == 3) rc = agreement_build_fixing_list(node.get(), &rng, &list, s.work());
            else rc = pool_average_build_fixing_list(node.get(), &rng, &list, s.work());
            // Both sides must be true or both false: a failure has to leave an empty list and
            // return exactly 10001, and another nonzero code fails the check. For success the next
            // check demands a filled list, so an allocation failure cannot pass as an empty
            // result.
            EXPECT_EQ(rc != 0, list.count == 0 && rc == 10001) << kind;
            if (rc == 0) {
                EXPECT_GT(list.count, 0) << kind;
            }
            return rc;
        });
    }
}

}  // namespace
