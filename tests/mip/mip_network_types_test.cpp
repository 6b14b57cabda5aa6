// Network-implied types end to end: MIPs whose continuous columns form
// networks, solved through the public interface with the network pass on
// and off.  The optimum stays, the returned point is recomputed feasible
// in the model as built, and a repeated run gives the same figures.  A
// fractional bound of a network column is data the pass must not round:
// rounding it up admits points the model forbids, rounding it down cuts
// off the optimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip/propagation/implication_table.h"
#include "mip/propagation/search_domain.h"
#include "mip/search/mip_search.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "random_mip.h"
#include "runtime/work.h"
#include "search_builder.h"
#include "test_env.h"

namespace {

// min y - x2 over x0 + x1 - 2y = 0, -x1 + x2 <= 1, x0, x1 in [0, 3]
// continuous, x2 in [0, u2] continuous and y in {0, ..., 3}: a path of
// continuous columns with an integer column beside it.  With y = 1, x1 = 2
// and x2 = min(u2, 3) the optimum is 1 - min(u2, 3).
TestMip path_mip(double u2) {
    TestMip m;
    m.obj = {0, 0, -1, 1};
    m.lb = {0, 0, 0, 0};
    m.ub = {3, 3, u2, 3};
    m.types = {'C', 'C', 'C', 'I'};
    m.rows = {{{0, 1, 3}, {1, 1, -2}, '=', 0}, {{1, 2}, {-1, 1}, '<', 1}};
    m.expected = 1.0 - std::min(u2, 3.0);
    return m;
}

// A fixed-charge flow model: nodes on a ring with arcs both ways round
// it and a few chords, every arc a continuous flow in [0, u] and a binary
// that opens it (flow - M open <= 0, M the arc's integral capacity), flow
// conservation with integral supplies at every node, costs on flows and
// openings.  Every node has at
// least two arcs, so no conservation row makes a flow integral on its own
// and the flows are left to the network pass.  With a cut above 0, one
// arc's flow bound is M - cut and its flow earns 10 a unit, so that the
// optimum tends to fill the arc up to that bound.
TestMip flow_mip(uint64_t seed, double cut) {
    Lcg g{seed};
    TestMip m;
    const int nodes = g.range(4, 5);
    std::vector<std::pair<int, int>> arcs;
    for (int v = 0; v < nodes; v++) {
        arcs.push_back({v, (v + 1) % nodes});
        arcs.push_back({(v + 1) % nodes, v});
    }
    const int chords = g.range(1, 3);
    for (int k = 0; k < chords; k++) {
        const int v = g.range(0, nodes - 1);
        const int w = (v + g.range(2, nodes - 2)) % nodes;
        arcs.push_back({v, w});
    }
    const int a_count = static_cast<int>(arcs.size());
    const int odd = cut > 0.0 ? g.range(0, a_count - 1) : -1;
    std::vector<int> capacity(a_count);
    // Columns: the flows 0 .. a_count - 1, then the openings.
    for (int a = 0; a < a_count; a++) {
        capacity[a] = g.range(2, 6);
        const int cost = g.range(-2, 5);
        m.obj.push_back(a == odd ? -10.0 : cost);
        m.lb.push_back(0.0);
        m.ub.push_back(a == odd ? capacity[a] - cut : capacity[a]);
        m.types.push_back('C');
    }
    for (int a = 0; a < a_count; a++) {
        m.obj.push_back(g.range(1, 6));
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types.push_back('B');
    }
    std::vector<int> supply(nodes);
    int total = 0;
    for (int v = 0; v + 1 < nodes; v++) {
        supply[v] = g.range(-3, 3);
        total += supply[v];
    }
    supply[nodes - 1] = -total;
    for (int v = 0; v < nodes; v++) {
        TestRow r;
        for (int a = 0; a < a_count; a++) {
            if (arcs[a].first == v) {
                r.ind.push_back(a);
                r.val.push_back(1.0);
            } else if (arcs[a].second == v) {
                r.ind.push_back(a);
                r.val.push_back(-1.0);
            }
        }
        r.sense = '=';
        r.rhs = supply[v];
        m.rows.push_back(r);
    }
    for (int a = 0; a < a_count; a++)
        m.rows.push_back({{a, a_count + a}, {1.0, -static_cast<double>(capacity[a])}, '<', 0.0});
    return m;
}

class MipNetworkTypes : public QuietEnvTest, public ::testing::WithParamInterface<int> {
  protected:
    // One optimization of m on a fresh model, with Presolve from the
    // parameter and KEST_PAR_NETIMPLIED as given; the figures of the run.
    void run(const TestMip &m, int net_implied, MipRunFigures *f) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "Presolve", GetParam()), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_NETIMPLIED", net_implied), 0);
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
        if (f->status == KSM_OPTIMAL) {
            ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
        }
    }

    // Whether a search made on m (without presolve) holds network-implied
    // types, and the global upper bounds of its columns.
    void network_copy(const TestMip &m, bool *made, std::vector<double> *upper) {
        KSMmodel *user = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_NETIMPLIED", 1), 0);
        ASSERT_EQ(build_test_mip(env, m, &user), 0);
        // The pass is to see the model's bounds, fractional ones among them:
        // the search domain keeps them instead of propagating its rows.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(user), "KEST_PAR_ROOTBOUNDPROP", 0), 0);
        WorkCounter work;
        MipSearch *search = nullptr;
        const int rc = create_search_over_copy(user, &work, &search);
        EXPECT_EQ(rc, 0);
        if (search != nullptr) {
            *made = !search->copies.network_implied_types.empty();
            const double *global = search->parts.implications->store->global_upper.data();
            upper->assign(global, global + m.obj.size());
            mip_free_search(user->env, &search);
        }
        KSMfreemodel(user);
    }

    // Solves m with the network pass on, twice, and off: the same status
    // and optimum, feasible points, and the figures of the repeated run.
    void expect_same_optimum(const TestMip &m, const double *expected) {
        MipRunFigures on, again, off;
        ASSERT_NO_FATAL_FAILURE(run(m, 1, &on));
        ASSERT_NO_FATAL_FAILURE(run(m, 1, &again));
        expect_same_run(on, again);
        ASSERT_NO_FATAL_FAILURE(run(m, 0, &off));
        EXPECT_EQ(on.status, off.status);
        if (on.status != KSM_OPTIMAL || off.status != KSM_OPTIMAL) {
            EXPECT_TRUE(on.status == KSM_INFEASIBLE || on.status == KSM_INF_OR_UNBD)
                << "status " << on.status;
            return;
        }
        EXPECT_NEAR(on.obj_val, off.obj_val, 1e-6 * std::max(1.0, std::fabs(off.obj_val)));
        if (expected != nullptr) {
            EXPECT_NEAR(on.obj_val, *expected, 1e-6 * std::max(1.0, std::fabs(*expected)));
        }
    }
};

// The path with x2's bound integral, fractional rounding up (2.5 -> 3
// would give 1 - 3 at x2 = 3) and fractional rounding down (2.4 -> 2
// would give 1 - 2): the optimum of the model as built in each case, and
// the network copy only with the integral bound.
TEST_P(MipNetworkTypes, FractionalBoundKeepsThePathOptimum) {
    struct Case {
        const char *name;
        double u2;
        bool network;
    };
    for (const Case &c : {Case{"integral bound", 3.0, true}, Case{"rounding up", 2.5, false},
                          Case{"rounding down", 2.4, false}}) {
        SCOPED_TRACE(c.name);
        const TestMip m = path_mip(c.u2);
        bool made = false;
        std::vector<double> upper;
        ASSERT_NO_FATAL_FAILURE(network_copy(m, &made, &upper));
        EXPECT_EQ(made, c.network);
        ASSERT_EQ(upper.size(), m.ub.size());
        EXPECT_EQ(upper[2], c.u2);
        ASSERT_NO_FATAL_FAILURE(expect_same_optimum(m, &m.expected));
    }
}

// Random fixed-charge flow models with integral data, whose flows the
// network pass types, and the same with one fractional flow bound (one
// that rounding would raise, one it would lower), which leaves them and
// that bound alone.
TEST_P(MipNetworkTypes, RandomFlowModelsKeepTheirOptimum) {
    for (uint64_t seed = 1; seed <= 30; seed++) {
        for (double cut : {0.0, 0.5, 0.6}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " cut " + std::to_string(cut));
            const TestMip m = flow_mip(seed, cut);
            bool made = false;
            std::vector<double> upper;
            ASSERT_NO_FATAL_FAILURE(network_copy(m, &made, &upper));
            EXPECT_EQ(made, cut == 0.0);
            ASSERT_EQ(upper.size(), m.ub.size());
            // Propagation may tighten a bound; nothing may loosen one.
            for (size_t j = 0; j < m.ub.size(); j++) {
                EXPECT_LE(upper[j], m.ub[j]) << "column " << j;
            }
            ASSERT_NO_FATAL_FAILURE(expect_same_optimum(m, nullptr));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PresolveOffAndDefault, MipNetworkTypes, ::testing::Values(0, -1),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == 0 ? "Presolve0" : "Default");
                         });

}  // namespace
