// The network simplex on minimum-cost flow models: the outcome and the
// flows of each model of a table against the dual simplex, the statuses it
// hands back as a basis, the start on a single supply and demand pair, the
// candidate pricing, and the allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "barrier/factor_test_env.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/errors.h"
#include "simplex/network_flow_models.h"
#include "simplex/network_simplex.h"
#include "test_env.h"

namespace {

using network_test::Arc;
using network_test::FlowModel;

constexpr double INF = 1e100;

struct FlowCase {
    const char *what;
    FlowModel flow;
    int status;  // of the network simplex
};

// The status and objective of the dual simplex on the model (no presolve,
// no network simplex).
void dual_reference(KSMenv *env, const FlowModel &f, int *status, double *obj) {
    KSMmodel *ref = network_test::load_flow_model(env, f);
    ASSERT_NE(ref, nullptr);
    KSMenv *renv = KSMgetenv(ref);
    ASSERT_EQ(KSMsetintparam(renv, "Method", 1), 0);
    ASSERT_EQ(KSMsetintparam(renv, "NetworkAlg", 0), 0);
    ASSERT_EQ(KSMsetintparam(renv, "Presolve", 0), 0);
    ASSERT_EQ(KSMsetintparam(renv, "DualReductions", 0), 0);
    ASSERT_EQ(KSMoptimize(ref), 0);
    ASSERT_EQ(KSMgetintattr(ref, "Status", status), 0);
    *obj = 0.0;
    if (*status == KSM_OPTIMAL) {
        ASSERT_EQ(KSMgetdblattr(ref, "ObjVal", obj), 0);
    }
    KSMfreemodel(ref);
}

class NetworkSimplexCases : public QuietEnvTest,
                            public ::testing::WithParamInterface<FlowCase> {};

// The network simplex agrees with the dual simplex: the same status, an
// optimal objective to 1e-9 relative, and returned values that are a
// feasible flow of that cost, with one basic column or slack per row.
TEST_P(NetworkSimplexCases, AgreesWithTheDualSimplex) {
    const FlowCase &c = GetParam();
    int ref_status = 0;
    double ref_obj = 0.0;
    ASSERT_NO_FATAL_FAILURE(dual_reference(env, c.flow, &ref_status, &ref_obj));
    model = network_test::load_flow_model(env, c.flow);
    ASSERT_NE(model, nullptr);
    int status = 0;
    int32_t *basis = nullptr;
    double *values = nullptr;
    ASSERT_EQ(network_simplex(model, nullptr, &status, &basis, &values), 0);
    EXPECT_EQ(status, c.status);
    const int n = int(c.flow.arcs.size()), m = int(c.flow.balance.size());
    if (c.status == KSM_OPTIMAL) {
        EXPECT_EQ(ref_status, KSM_OPTIMAL);
        ASSERT_NE(values, nullptr);
        ASSERT_NE(basis, nullptr);
        const std::vector<double> x(values, values + n);
        EXPECT_LE(network_test::flow_violation(c.flow, x), 1e-9);
        const double cost = network_test::flow_cost(c.flow, x);
        EXPECT_NEAR(cost, ref_obj, 1e-9 * std::max(1.0, std::fabs(ref_obj)));
        int basic = 0;
        for (int k = 0; k < n + m; k++) {
            EXPECT_GE(basis[k], -2);
            if (basis[k] >= 0) basic++;
        }
        EXPECT_EQ(basic, m);
    } else if (c.status == KSM_INFEASIBLE) {
        EXPECT_EQ(ref_status, KSM_INFEASIBLE);
    } else if (c.status == KSM_UNBOUNDED) {
        EXPECT_TRUE(ref_status == KSM_UNBOUNDED || ref_status == KSM_INF_OR_UNBD) << ref_status;
    } else if (c.status == KSM_INF_OR_UNBD) {
        EXPECT_TRUE(ref_status == KSM_INFEASIBLE || ref_status == KSM_INF_OR_UNBD) << ref_status;
    }
    env_free(model->env, basis);
    env_free(model->env, values);
}

FlowModel transport3x3() {
    FlowModel f;
    f.balance = {-20, -30, -25, 10, 35, 30};
    const double cost[3][3] = {{8, 6, 10}, {9, 12, 13}, {14, 9, 16}};
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) f.arcs.push_back({i, 3 + k, cost[i][k], 0, INF});
    return f;
}

// Rows a (0), u (1), b (2), d (3): a and u supply one unit each, b and d
// demand one.  The arc a -> b of cost -10 tempts the flow of a away from
// d, which then only the artificial arc could serve; u can reach only b.
FlowModel tempting_arc() {
    FlowModel f;
    f.balance = {-1, -1, 1, 1};
    f.arcs = {{0, 2, -10, 0, INF}, {1, 2, 0, 0, INF}, {0, 3, 0, 0, INF}};
    return f;
}

FlowModel with_capacities() {
    FlowModel f;
    f.balance = {-10, 0, 0, 10};
    f.arcs = {{0, 1, 1, 0, 4}, {0, 2, 2, 0, 8}, {1, 3, 1, 0, 5},
              {2, 3, 1, 0, 10}, {1, 2, 0, 0, 3}, {0, 3, 10, 0, INF}};
    return f;
}

FlowModel with_lower_bounds() {
    FlowModel f = with_capacities();
    f.arcs[3].lb = 7;   // 2 -> 3 must carry 7
    f.arcs[5].lb = 1;   // the expensive direct arc at least 1
    f.arcs[4].lb = 2;   // 1 -> 2 at least 2
    return f;
}

FlowModel negative_lower_bound() {
    // A backward flow allowed on 1 -> 2 (lower bound -3).
    FlowModel f;
    f.balance = {-4, 0, 4};
    f.arcs = {{0, 1, 1, 0, INF}, {1, 2, 1, 0, INF}, {0, 2, 5, 0, INF}, {2, 1, 1, -3, 2}};
    return f;
}

FlowModel unbounded_cycle() {
    FlowModel f;
    f.balance = {-2, 0, 0, 2};
    f.arcs = {{0, 1, 1, 0, INF}, {1, 2, -3, 0, INF}, {2, 1, 1, 0, INF}, {2, 3, 1, 0, INF}};
    return f;
}

FlowModel cycle_but_infeasible() {
    // The same improving cycle, but the demand node 3 is reached only from
    // node 4, which nothing reaches: the cycle is found while the demand
    // still sits on its artificial arc, so the run cannot tell unbounded
    // from infeasible (the model is infeasible).
    FlowModel f;
    f.balance = {-2, 0, 0, 2, 0};
    f.arcs = {{0, 1, 1, 0, INF}, {1, 2, -3, 0, INF}, {2, 1, 1, 0, INF}, {4, 3, 1, 0, INF}};
    return f;
}

FlowModel capacity_infeasible() {
    // Balanced, but the cut out of node 0 holds only 5 of the 8 units.
    FlowModel f;
    f.balance = {-8, 0, 8};
    f.arcs = {{0, 1, 1, 0, 3}, {0, 2, 4, 0, 2}, {1, 2, 1, 0, INF}};
    return f;
}

FlowModel disconnected_feasible() {
    FlowModel f;
    f.balance = {-3, 3, -2, 0, 2};
    f.arcs = {{0, 1, 2, 0, INF}, {2, 3, 1, 0, INF}, {3, 4, 1, 0, INF}, {2, 4, 5, 0, INF}};
    return f;
}

FlowModel disconnected_infeasible() {
    // Each component balances only together with the other.
    FlowModel f;
    f.balance = {-3, 2, -1, 2};
    f.arcs = {{0, 1, 1, 0, INF}, {2, 3, 1, 0, INF}};
    return f;
}

FlowModel single_pair_with_shortcuts() {
    // One source (0) and one sink (5) joined by a chain of cheap arcs of
    // ample capacity, and small expensive-looking shortcuts that save cost.
    FlowModel f;
    f.balance = {-10, 0, 0, 0, 0, 10};
    f.arcs = {{0, 1, 3, 0, 20}, {1, 2, 3, 0, 20}, {2, 3, 3, 0, 20}, {3, 4, 3, 0, 20},
              {4, 5, 3, 0, 20}, {1, 4, 1, 0, 2},  {0, 3, 2, 0, 1},  {2, 5, 1, 0, 2},
              {0, 5, 40, 0, INF}};
    return f;
}

FlowModel single_pair_fractional() {
    FlowModel f;
    f.balance = {-2.5, 0, 0, 2.5};
    f.arcs = {{0, 1, 1, 0, 10}, {1, 3, 1, 0, 10}, {0, 2, 1, 0, 10}, {2, 3, 2, 0, 10}};
    return f;
}

FlowModel pair_and_a_fraction() {
    // Classified as one supply (-1.7) and one demand (1) node; the node of
    // 0.7 counts as neither, yet its demand must be met.
    FlowModel f;
    f.balance = {-1.7, 1, 0.7};
    f.arcs = {{0, 1, 1, 0, INF}, {0, 2, 1, 0, INF}, {1, 2, 1, 0, INF}};
    return f;
}

FlowModel two_demands() {
    FlowModel f;
    f.balance = {-5, -5, 4, 6};
    f.arcs = {{0, 2, 3, 0, INF}, {1, 2, 1, 0, INF}, {0, 3, 1, 0, INF},
              {1, 3, 4, 0, INF}, {0, 1, 1, 0, 2}};
    return f;
}

FlowModel fixed_and_upper() {
    // A fixed arc and an arc that ends at its upper bound.
    FlowModel f;
    f.balance = {-6, 0, 6};
    f.arcs = {{0, 1, 1, 0, 4}, {1, 2, 1, 0, INF}, {0, 2, 3, 0, INF}, {0, 2, 0, 1, 1}};
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Models, NetworkSimplexCases,
    ::testing::Values(FlowCase{"transport", transport3x3(), KSM_OPTIMAL},
                      FlowCase{"tempting arc", tempting_arc(), KSM_OPTIMAL},
                      FlowCase{"capacities", with_capacities(), KSM_OPTIMAL},
                      FlowCase{"lower bounds", with_lower_bounds(), KSM_OPTIMAL},
                      FlowCase{"negative lower bound", negative_lower_bound(), KSM_OPTIMAL},
                      FlowCase{"unbounded cycle", unbounded_cycle(), KSM_UNBOUNDED},
                      FlowCase{"cycle but infeasible", cycle_but_infeasible(), KSM_INF_OR_UNBD},
                      FlowCase{"capacity infeasible", capacity_infeasible(), KSM_INFEASIBLE},
                      FlowCase{"disconnected", disconnected_feasible(), KSM_OPTIMAL},
                      FlowCase{"disconnected infeasible", disconnected_infeasible(),
                               KSM_INFEASIBLE},
                      FlowCase{"single pair", single_pair_with_shortcuts(), KSM_OPTIMAL},
                      FlowCase{"fractional pair", single_pair_fractional(), KSM_OPTIMAL},
                      FlowCase{"pair and a fraction", pair_and_a_fraction(), KSM_OPTIMAL},
                      FlowCase{"two demands", two_demands(), KSM_OPTIMAL},
                      FlowCase{"fixed and upper", fixed_and_upper(), KSM_OPTIMAL}),
    [](const ::testing::TestParamInfo<FlowCase> &info) {
        std::string name;
        for (const char *p = info.param.what; *p != '\0'; p++)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

// Random transportation models, with and without capacities, against the
// dual simplex.
TEST(NetworkSimplexRandom, TransportModelsAgreeWithTheDualSimplex) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    for (unsigned seed = 1; seed <= 12; seed++) {
        const bool capacitated = seed % 2 == 0;
        const network_test::FlowModel f =
            network_test::random_transport(3 + int(seed % 5), 4 + int(seed % 7), seed, capacitated);
        SCOPED_TRACE(seed);
        int ref_status = 0;
        double ref_obj = 0.0;
        ASSERT_NO_FATAL_FAILURE(dual_reference(env, f, &ref_status, &ref_obj));
        KSMmodel *model = network_test::load_flow_model(env, f);
        ASSERT_NE(model, nullptr);
        int status = 0;
        double *values = nullptr;
        ASSERT_EQ(network_simplex(model, nullptr, &status, nullptr, &values), 0);
        EXPECT_EQ(status, ref_status);
        if (status == KSM_OPTIMAL) {
            const std::vector<double> x(values, values + f.arcs.size());
            EXPECT_LE(network_test::flow_violation(f, x), 1e-9);
            EXPECT_NEAR(network_test::flow_cost(f, x), ref_obj, 1e-9 * std::fabs(ref_obj));
        }
        env_free(model->env, values);
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
}

class NetworkSimplexRecord : public QuietEnvTest {};

// Models the routine does not take: not a network (status 1, nothing
// returned), or supplies that do not balance (status 3 at once).
TEST_F(NetworkSimplexRecord, RefusesWhatIsNoBalancedNetwork) {
    struct Case {
        const char *what;
        int status;
    };
    for (const Case c : {Case{"inequality", 1}, Case{"half unit", KSM_INFEASIBLE},
                         Case{"nothing to ship", 1}, Case{"crossed bounds", 1}}) {
        SCOPED_TRACE(c.what);
        FlowModel f = transport3x3();
        const std::string what = c.what;
        if (what == "inequality") f.sense = {'<', '=', '=', '=', '=', '='};
        if (what == "half unit") f.balance[3] += 0.5;
        if (what == "nothing to ship") f.balance.assign(6, 0.0);
        if (what == "crossed bounds") f.arcs[0] = {0, 3, 1.0, 2.0, 1.0};
        KSMfreemodel(model);
        model = network_test::load_flow_model(env, f);
        ASSERT_NE(model, nullptr);
        int status = 0;
        int32_t *basis = nullptr;
        double *values = nullptr;
        ASSERT_EQ(network_simplex(model, nullptr, &status, &basis, &values), 0);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(basis, nullptr);
        EXPECT_EQ(values, nullptr);
    }
}

// The start on one supply and one demand node ships the whole demand along
// the cheapest path of arcs that can carry it; the arc too small to carry
// it and the dear one stay empty.
TEST_F(NetworkSimplexRecord, SinglePairStartShipsAlongTheShortestPath) {
    FlowModel f;
    f.balance = {-4, 0, 0, 4};
    f.arcs = {{0, 1, 1, 0, 10}, {1, 2, 1, 0, 10}, {2, 3, 1, 0, 10}, {0, 3, 5, 0, 2},
              {0, 2, 9, 0, 10}};
    model = network_test::load_flow_model(env, f);
    ASSERT_NE(model, nullptr);
    int status = 0;
    double *values = nullptr;
    ASSERT_EQ(network_simplex(model, nullptr, &status, nullptr, &values), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    const std::vector<double> expected = {4, 4, 4, 0, 0};
    for (size_t j = 0; j < expected.size(); j++) EXPECT_NEAR(values[j], expected[j], 1e-12) << j;
    env_free(model->env, values);
}

// The pricing on a hand-made record: the first improving arc of the list is
// found, the block scan takes the best one behind it, the good candidates
// are kept for the next call (the entering arc first), the others dropped;
// an exhausted list leaves the position alone.
TEST(NetworkPrice, CandidateListAndBlockScan) {
    // Two nodes and a root; arcs 0..5 from node 0 to node 1 with costs
    // chosen for their reduced costs (potentials 0 and 0): -1, 2, -5, -4.5,
    // -0.5, -6; arc 5 lies beyond the block.
    NetworkWork nw{};
    int32_t tail[6] = {0, 0, 0, 0, 0, 0}, head[6] = {1, 1, 1, 1, 1, 1};
    double cost[6] = {-1, 2, -5, -4.5, -0.5, -6};
    int8_t state[6] = {1, 1, 1, 1, 1, 1};
    double pot[3] = {0, 0, 0};
    int32_t list[6] = {1, 0, 2, 3, 4, 5};
    double rc[6] = {};
    nw.arc_tail = tail;
    nw.arc_head = head;
    nw.arc_cost = cost;
    nw.arc_state = state;
    nw.potential = pot;
    nw.cand_list = list;
    nw.cand_rc = rc;
    nw.cand_next = 0;
    nw.cand_end = 6;
    nw.block = 3;
    nw.opt_tol = 1e-6;
    nw.inv_arcs = 1.0 / 6;
    ASSERT_EQ(network_price(&nw), 1);
    // Found arc 0 at position 1; block scans positions 2..4: arcs 2 (-5)
    // improves, 3 (-4.5) and 4 do not.
    EXPECT_EQ(nw.entering, 2);
    EXPECT_DOUBLE_EQ(nw.entering_rc, -5.0);
    // Kept: values below 0.85 * -5 = -4.25 among the recorded (0: -1, 2:
    // -5): only arc 2, placed just before the scan end (position 4).
    EXPECT_EQ(nw.cand_next, 4);
    EXPECT_EQ(list[4], 2);
    EXPECT_EQ(list[5], 5);
    // Next call: arc 2 first (its value is unchanged here), then arc 5 in
    // the block: -6 wins.
    ASSERT_EQ(network_price(&nw), 1);
    EXPECT_EQ(nw.entering, 5);
    EXPECT_EQ(nw.cand_next, 6);
    // Nothing improving is left: 0, position unchanged.
    EXPECT_EQ(network_price(&nw), 0);
    EXPECT_EQ(nw.cand_next, 6);
    nw.cand_next = 0;
    state[0] = state[2] = state[3] = state[4] = state[5] = 0;  // in the tree
    EXPECT_EQ(network_price(&nw), 0);
    EXPECT_EQ(nw.cand_next, 0);
}

// Every allocation of a run failing in turn: 10001, nothing leaked, and
// then the same optimum as without failures.
TEST(NetworkSimplexMemory, AllocationFailuresLeakNothing) {
    for (const FlowModel &f : {transport3x3(), single_pair_with_shortcuts()}) {
        for (long budget = 0;; budget++) {
            factor_test::HookedEnv h;
            ASSERT_EQ(KSMsetintparam(h.env(), "OutputFlag", 0), 0);
            ASSERT_EQ(KSMstartenv(h.env()), 0);
            KSMmodel *model = network_test::load_flow_model(h.env(), f);
            ASSERT_NE(model, nullptr);
            const long live = h.live();
            h.fail_after(budget);
            int status = 0;
            int32_t *basis = nullptr;
            double *values = nullptr;
            const int rc = network_simplex(model, nullptr, &status, &basis, &values);
            h.never_fail();
            ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << budget;
            if (rc != 0) {
                EXPECT_EQ(basis, nullptr);
                EXPECT_EQ(values, nullptr);
                EXPECT_EQ(h.live(), live) << "budget " << budget;
            } else {
                EXPECT_EQ(status, KSM_OPTIMAL);
                const std::vector<double> x(values, values + f.arcs.size());
                EXPECT_LE(network_test::flow_violation(f, x), 1e-9);
                env_free(model->env, basis);
                env_free(model->env, values);
                EXPECT_EQ(h.live(), live);
            }
            KSMfreemodel(model);
            if (rc == 0) break;
        }
    }
}

}  // namespace
