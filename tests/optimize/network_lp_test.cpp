// The network simplex inside the LP pipeline: when NetworkAlg and presolve
// send a network LP to it, what the log shows, the status it decides, and
// the optimum the simplex finishes from its tree basis, against the dual
// simplex without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "simplex/network_flow_models.h"
#include "test_env.h"

namespace {

using network_test::Arc;
using network_test::FlowModel;

constexpr double INF = 1e100;
constexpr const char *BANNER = "Starting network simplex...";

struct Outcome {
    int status = 0;
    double obj = 0.0;
    std::vector<double> x;
    std::string log;
};

struct Params {
    int network_alg = 1;
    int method = -1;
    int presolve = 0;
    int inf_unbd_info = 0;
};

void solve(KSMenv *env, const FlowModel &f, const Params &p, Outcome *run, int sense = 1) {
    KSMmodel *model = network_test::load_flow_model(env, f, sense);
    ASSERT_NE(model, nullptr);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "NetworkAlg", p.network_alg), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Method", p.method), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", p.presolve), 0);
    ASSERT_EQ(KSMsetintparam(menv, "InfUnbdInfo", p.inf_unbd_info), 0);
    capture_model_log(model, &run->log);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_EQ(KSMgetintattr(model, "Status", &run->status), 0);
    if (run->status == KSM_OPTIMAL) {
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &run->obj), 0);
        run->x.assign(f.arcs.size(), 0.0);
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, int(f.arcs.size()), run->x.data()), 0);
    }
    KSMfreemodel(model);
}

// The reference: the dual simplex alone, without presolve.
void reference(KSMenv *env, const FlowModel &f, Outcome *run, int sense = 1) {
    Params p;
    p.network_alg = 0;
    p.method = 1;
    solve(env, f, p, run, sense);
}

FlowModel transport3x3() {
    FlowModel f;
    f.balance = {-20, -30, -25, 10, 35, 30};
    const double cost[3][3] = {{8, 6, 10}, {9, 12, 13}, {14, 9, 16}};
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) f.arcs.push_back({i, 3 + k, cost[i][k], 0, INF});
    return f;
}

bool has_banner(const Outcome &r) { return r.log.find(BANNER) != std::string::npos; }

class NetworkLp : public QuietEnvTest {};

// The balanced 3x3 transportation model: NetworkAlg 1 runs the network
// simplex and reaches the optimum of the dual simplex.
TEST_F(NetworkLp, TransportSolvedThroughTheNetworkSimplex) {
    Outcome ref, run;
    ASSERT_NO_FATAL_FAILURE(reference(env, transport3x3(), &ref));
    ASSERT_EQ(ref.status, KSM_OPTIMAL);
    EXPECT_FALSE(has_banner(ref));
    ASSERT_NO_FATAL_FAILURE(solve(env, transport3x3(), Params{}, &run));
    EXPECT_TRUE(has_banner(run)) << run.log;
    EXPECT_EQ(run.status, KSM_OPTIMAL);
    EXPECT_NEAR(run.obj, ref.obj, 1e-9 * std::fabs(ref.obj));
    EXPECT_LE(network_test::flow_violation(transport3x3(), run.x), 1e-9);
}

// When the network simplex runs: NetworkAlg 1 with any simplex, -1 with
// the primal simplex only, 0 never; with presolve on, only for a network
// presolve hands over.
TEST_F(NetworkLp, RunsWhenTheParametersAskForIt) {
    struct Case {
        Params p;
        bool runs;
    };
    const Case cases[] = {
        {{1, -1, 0, 0}, true},  {{1, 1, 0, 0}, true},   {{1, 0, 0, 0}, true},
        {{-1, 0, 0, 0}, true},  {{-1, 1, 0, 0}, false}, {{-1, -1, 0, 0}, false},
        {{0, 0, 0, 0}, false},  {{1, 0, -1, 0}, false},
    };
    Outcome ref;
    ASSERT_NO_FATAL_FAILURE(reference(env, transport3x3(), &ref));
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "NetworkAlg " << c.p.network_alg << " Method "
                                          << c.p.method << " Presolve " << c.p.presolve);
        Outcome run;
        ASSERT_NO_FATAL_FAILURE(solve(env, transport3x3(), c.p, &run));
        EXPECT_EQ(has_banner(run), c.runs);
        EXPECT_EQ(run.status, KSM_OPTIMAL);
        EXPECT_NEAR(run.obj, ref.obj, 1e-9 * std::fabs(ref.obj));
    }
}

// Supplies that do not balance (the sum is 0.5): infeasible at once,
// before the network simplex starts its run.
TEST_F(NetworkLp, UnbalancedSuppliesAreInfeasible) {
    FlowModel f = transport3x3();
    f.balance[5] += 0.5;
    Outcome run;
    ASSERT_NO_FATAL_FAILURE(solve(env, f, Params{}, &run));
    EXPECT_FALSE(has_banner(run));
    EXPECT_EQ(run.status, KSM_INFEASIBLE);
}

// Rows a, u, b, d: arcs a -> b of cost -10, u -> b and a -> d.  The
// artificial arc of d must cost more than the cheap arc can save, else the
// run ends with flow left on it and reports a feasible model infeasible.
TEST_F(NetworkLp, ANegativeArcDoesNotOutweighTheArtificialCost) {
    FlowModel f;
    f.balance = {-1, -1, 1, 1};
    f.arcs = {{0, 2, -10, 0, INF}, {1, 2, 0, 0, INF}, {0, 3, 0, 0, INF}};
    Outcome run;
    ASSERT_NO_FATAL_FAILURE(solve(env, f, Params{}, &run));
    EXPECT_TRUE(has_banner(run));
    EXPECT_EQ(run.status, KSM_OPTIMAL);
    EXPECT_NEAR(run.obj, 0.0, 1e-12);
}

// Min-cost flow models through the pipeline with NetworkAlg 1, against the
// dual simplex: the network simplex where it applies, the simplex alone
// for rows of sense '<' and '>', a maximization, outcomes without optimum.
TEST_F(NetworkLp, FlowModelsAgreeWithTheDualSimplex) {
    struct Case {
        const char *what;
        FlowModel f;
        int sense;
        bool network;
    };
    FlowModel capacities;
    capacities.balance = {-10, 0, 0, 10};
    capacities.arcs = {{0, 1, 1, 0, 4}, {0, 2, 2, 0, 8}, {1, 3, 1, 0, 5},
                       {2, 3, 1, 0, 10}, {1, 2, 0, 0, 3}, {0, 3, 10, 0, INF}};
    FlowModel lower = capacities;
    lower.arcs[3].lb = 7;
    lower.arcs[4].lb = 2;
    FlowModel less = capacities;  // node 0 may ship less than 10, node 3 take more
    less.balance = {-10, 0, 0, 6};
    less.sense = {'>', '=', '=', '<'};
    FlowModel maximize = capacities;
    for (Arc &a : maximize.arcs) a.cost = -a.cost;
    FlowModel infeasible;
    infeasible.balance = {-8, 0, 8};
    infeasible.arcs = {{0, 1, 1, 0, 3}, {0, 2, 4, 0, 2}, {1, 2, 1, 0, INF}};
    FlowModel disconnected;
    disconnected.balance = {-3, 3, -2, 0, 2};
    disconnected.arcs = {{0, 1, 2, 0, INF}, {2, 3, 1, 0, INF}, {3, 4, 1, 0, INF},
                         {2, 4, 5, 0, INF}};
    const Case cases[] = {
        {"capacities", capacities, 1, true},
        {"lower bounds", lower, 1, true},
        {"inequality rows", less, 1, false},
        {"maximize", maximize, -1, true},
        {"infeasible", infeasible, 1, true},
        {"disconnected", disconnected, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome ref, run;
        ASSERT_NO_FATAL_FAILURE(reference(env, c.f, &ref, c.sense));
        ASSERT_NO_FATAL_FAILURE(solve(env, c.f, Params{}, &run, c.sense));
        EXPECT_EQ(has_banner(run), c.network);
        EXPECT_EQ(run.status, ref.status);
        if (ref.status == KSM_OPTIMAL && run.status == KSM_OPTIMAL) {
            EXPECT_NEAR(run.obj, ref.obj, 1e-9 * std::max(1.0, std::fabs(ref.obj)));
            EXPECT_LE(network_test::flow_violation(c.f, run.x), 1e-9);
        }
    }
}

// An improving cycle without bound: unbounded, decided by the network
// simplex; with InfUnbdInfo the simplex decides it and gives the ray.
TEST_F(NetworkLp, UnboundedCycle) {
    FlowModel f;
    f.balance = {-2, 0, 0, 2};
    f.arcs = {{0, 1, 1, 0, INF}, {1, 2, -3, 0, INF}, {2, 1, 1, 0, INF}, {2, 3, 1, 0, INF}};
    Outcome run, certified;
    ASSERT_NO_FATAL_FAILURE(solve(env, f, Params{}, &run));
    EXPECT_TRUE(has_banner(run));
    EXPECT_EQ(run.status, KSM_UNBOUNDED);
    Params p;
    p.inf_unbd_info = 1;
    ASSERT_NO_FATAL_FAILURE(solve(env, f, p, &certified));
    EXPECT_EQ(certified.status, KSM_UNBOUNDED);
}

// A limit reached by the network simplex is the model's status.
TEST_F(NetworkLp, IterationLimitStopsTheRun) {
    KSMmodel *model = network_test::load_flow_model(env, transport3x3());
    ASSERT_NE(model, nullptr);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "NetworkAlg", 1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
    ASSERT_EQ(KSMsetdblparam(menv, "IterationLimit", 0.0), 0);
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_ITERATION_LIMIT);
    EXPECT_NE(log.find(BANNER), std::string::npos);
    KSMfreemodel(model);
}

// Random transportation models: the pipeline with the network simplex
// against the dual simplex alone.
TEST_F(NetworkLp, RandomTransportModels) {
    for (unsigned seed = 100; seed < 110; seed++) {
        SCOPED_TRACE(seed);
        const FlowModel f = network_test::random_transport(5 + int(seed % 4), 6 + int(seed % 5),
                                                           seed, seed % 2 == 1);
        Outcome ref, run;
        ASSERT_NO_FATAL_FAILURE(reference(env, f, &ref));
        ASSERT_NO_FATAL_FAILURE(solve(env, f, Params{}, &run));
        EXPECT_TRUE(has_banner(run));
        EXPECT_EQ(run.status, ref.status);
        if (ref.status == KSM_OPTIMAL) {
            EXPECT_NEAR(run.obj, ref.obj, 1e-9 * std::fabs(ref.obj));
            EXPECT_LE(network_test::flow_violation(f, run.x), 1e-9);
        }
    }
}

// A network of more than 500000 arcs (a ring of 1000 nodes, arcs i -> i + 1
// + j % 7) with presolve at its default: presolve hands it to the network
// simplex.  Unit costs and ample capacities: the optimum ships the demand
// along a path of fewest arcs.
TEST_F(NetworkLp, PresolveHandsALargeNetworkOver) {
    const int m = 1000, n = 500001;
    FlowModel f;
    f.balance.assign(m, 0.0);
    f.balance[0] = 5.0;
    f.balance[m / 2] = -5.0;
    for (int j = 0; j < n; j++) {
        const int from = j % m, to = (from + 1 + j % 7) % m;
        f.arcs.push_back({from, to, 1.0, 0.0, 10.0});
    }
    // Fewest arcs from the supply (m / 2) to the demand (0).
    std::vector<int> hops(m, -1);
    std::deque<int> queue{m / 2};
    hops[m / 2] = 0;
    while (!queue.empty()) {
        const int v = queue.front();
        queue.pop_front();
        for (int s = 1; s <= 7; s++) {
            const int w = (v + s) % m;
            if (hops[w] < 0) {
                hops[w] = hops[v] + 1;
                queue.push_back(w);
            }
        }
    }
    Params p;
    p.presolve = -1;
    Outcome run;
    ASSERT_NO_FATAL_FAILURE(solve(env, f, p, &run));
    EXPECT_TRUE(has_banner(run));
    EXPECT_EQ(run.status, KSM_OPTIMAL);
    EXPECT_NEAR(run.obj, 5.0 * hops[0], 1e-9 * 5.0 * hops[0]);
    EXPECT_LE(network_test::flow_violation(f, run.x), 1e-9);
}

}  // namespace
