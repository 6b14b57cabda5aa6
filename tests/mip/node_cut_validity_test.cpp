// Cuts at the nodes of the tree stay valid: generated knapsack,
// multi-knapsack with GUB rows, set-cover, fixed-charge, lot-sizing,
// single-node flow, fixed-charge network and one-machine job models, solved
// without presolve with each cut class alone at the root and at nodes and
// with all of them together, on one thread and on four, give the optimum of
// an independent answer: enumeration of every binary point for the pure
// binary models, the search without cuts for the others.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "random_mip.h"
#include "test_env.h"

namespace {

enum Family {
    KNAPSACK,
    GUB_KNAPSACK,
    SET_COVER,
    FIXED_CHARGE,
    LOT_SIZING,
    SINGLE_NODE_FLOW,
    FLOW_NETWORK,
    PLAIN_LOT_SIZING,
    NETWORK,
    SPACED_JOBS
};

void add_binaries(TestMip *m, Lcg *g, int n, int obj_lo, int obj_hi) {
    for (int j = 0; j < n; j++) {
        m->obj.push_back(g->range(obj_lo, obj_hi));
        m->lb.push_back(0);
        m->ub.push_back(1);
        m->types.push_back('B');
    }
}

// A knapsack row over the columns [first, first + count) with weights in
// [lo, hi] and a capacity of `share` of their sum.
TestRow knapsack_row(Lcg *g, int first, int count, int lo, int hi, double share) {
    TestRow r;
    double total = 0.0;
    for (int j = first; j < first + count; j++) {
        const int a = g->range(lo, hi);
        r.ind.push_back(j);
        r.val.push_back(a);
        total += a;
    }
    r.sense = '<';
    r.rhs = std::floor(share * total);
    return r;
}

// A continuous column with bounds [0, ub] and objective c; its index.
int add_continuous(TestMip *m, double c, double ub) {
    m->obj.push_back(c);
    m->lb.push_back(0);
    m->ub.push_back(ub);
    m->types.push_back('C');
    return static_cast<int>(m->obj.size()) - 1;
}

int add_binary(TestMip *m, double c) {
    m->obj.push_back(c);
    m->lb.push_back(0);
    m->ub.push_back(1);
    m->types.push_back('B');
    return static_cast<int>(m->obj.size()) - 1;
}

TestMip make_model(Family family, uint64_t seed) {
    TestMip m;
    Lcg g{seed * 7919 + static_cast<uint64_t>(family)};
    switch (family) {
    case KNAPSACK:
        // Two knapsack rows over twenty binaries, maximized.
        m.sense = -1;
        add_binaries(&m, &g, 20, 5, 40);
        m.rows.push_back(knapsack_row(&g, 0, 20, 5, 40, 0.45));
        m.rows.push_back(knapsack_row(&g, 0, 20, 1, 60, 0.5));
        break;
    case GUB_KNAPSACK:
        // Three knapsack rows and a GUB row over each group of four.
        m.sense = -1;
        add_binaries(&m, &g, 20, 5, 40);
        for (int i = 0; i < 3; i++) m.rows.push_back(knapsack_row(&g, 0, 20, 1, 50, 0.35));
        for (int k = 0; k < 5; k++) m.rows.push_back({{4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 3},
                                                      {1, 1, 1, 1}, '<', 1});
        break;
    case SET_COVER:
        // Fifteen covering rows of three to six columns, minimized.
        m.sense = 1;
        add_binaries(&m, &g, 20, 1, 20);
        for (int i = 0; i < 15; i++) {
            TestRow r;
            const int len = g.range(3, 6);
            std::vector<bool> used(20, false);
            while (static_cast<int>(r.ind.size()) < len) {
                const int j = g.range(0, 19);
                if (used[j]) continue;
                used[j] = true;
                r.ind.push_back(j);
                r.val.push_back(1);
            }
            r.sense = '>';
            r.rhs = 1;
            m.rows.push_back(r);
        }
        break;
    case FIXED_CHARGE: {
        // Twelve flows x_j <= u_j y_j with fixed charges on y_j, three
        // demand rows over subsets of the flows, minimized.
        m.sense = 1;
        const int n = 12;
        std::vector<double> cap(n);
        for (int j = 0; j < n; j++) {
            m.obj.push_back(g.range(1, 9));
            m.lb.push_back(0);
            cap[j] = g.range(5, 25);
            m.ub.push_back(1e30);
            m.types.push_back('C');
        }
        for (int j = 0; j < n; j++) {
            m.obj.push_back(g.range(10, 80));
            m.lb.push_back(0);
            m.ub.push_back(1);
            m.types.push_back('B');
        }
        for (int j = 0; j < n; j++) m.rows.push_back({{j, n + j}, {1, -cap[j]}, '<', 0});
        for (int i = 0; i < 3; i++) {
            TestRow r;
            double reach = 0.0;
            for (int j = 0; j < n; j++) {
                if (g.range(0, 2) == 0) continue;
                r.ind.push_back(j);
                r.val.push_back(1);
                reach += cap[j];
            }
            r.sense = '>';
            r.rhs = std::floor(0.4 * reach);
            m.rows.push_back(r);
        }
        break;
    }
    case LOT_SIZING: {
        // Eight periods: production x_t <= C y_t with a setup y_t, stock
        // s_t, s_{t-1} + x_t - s_t = d_t, the demands as '>' rows of the
        // cumulative production where t is even.
        m.sense = 1;
        const int T = 8;
        const double C = g.range(30, 60);
        std::vector<int> x(T), y(T), st(T);
        std::vector<double> d(T);
        for (int t = 0; t < T; t++) {
            x[t] = add_continuous(&m, g.range(1, 5), 1e30);
            y[t] = add_binary(&m, g.range(40, 120));
            st[t] = add_continuous(&m, g.range(1, 3), 1e30);
            d[t] = g.range(5, 40);
        }
        double cumulative = 0.0;
        for (int t = 0; t < T; t++) {
            cumulative += d[t];
            m.rows.push_back({{x[t], y[t]}, {1, -C}, '<', 0});
            TestRow balance;
            if (t > 0) {
                balance.ind.push_back(st[t - 1]);
                balance.val.push_back(1);
            }
            balance.ind.push_back(x[t]);
            balance.val.push_back(1);
            balance.ind.push_back(st[t]);
            balance.val.push_back(-1);
            balance.sense = '=';
            balance.rhs = d[t];
            m.rows.push_back(balance);
            if (t % 2 == 0) {
                TestRow need;
                for (int k = 0; k <= t; k++) {
                    need.ind.push_back(x[k]);
                    need.val.push_back(1);
                }
                need.sense = '>';
                need.rhs = cumulative;
                m.rows.push_back(need);
            }
        }
        break;
    }
    case SINGLE_NODE_FLOW: {
        // Inflows and outflows of one node, each x_j <= u_j y_j with a fixed
        // charge; the inflows minus the outflows cover a demand D and stay
        // below D + 40; the outflows earn.
        m.sense = 1;
        const int in = 8, out = 4;
        std::vector<int> x, y;
        std::vector<double> u;
        for (int j = 0; j < in + out; j++) {
            const double cap = g.range(8, 30);
            x.push_back(add_continuous(&m, j < in ? g.range(1, 4) : -g.range(2, 6), cap));
            y.push_back(add_binary(&m, g.range(15, 60)));
            u.push_back(cap);
        }
        TestRow flow;
        for (int j = 0; j < in + out; j++) {
            m.rows.push_back({{x[j], y[j]}, {1, -u[j]}, '<', 0});
            flow.ind.push_back(x[j]);
            flow.val.push_back(j < in ? 1 : -1);
        }
        const double D = g.range(40, 70);
        flow.sense = '>';
        flow.rhs = D;
        m.rows.push_back(flow);
        flow.sense = '<';
        flow.rhs = D + 40;
        m.rows.push_back(flow);
        break;
    }
    case FLOW_NETWORK: {
        // Five nodes, node 0 supplies what nodes 3 and 4 demand; every arc
        // i -> j (i < j) carries x_ij <= u_ij y_ij at a fixed charge.
        m.sense = 1;
        const int nodes = 5;
        std::vector<TestRow> balance(nodes);
        for (int i = 0; i < nodes; i++)
            for (int j = i + 1; j < nodes; j++) {
                const double cap = g.range(10, 35);
                const int x = add_continuous(&m, g.range(1, 6), cap);
                const int y = add_binary(&m, g.range(20, 70));
                m.rows.push_back({{x, y}, {1, -cap}, '<', 0});
                balance[i].ind.push_back(x);
                balance[i].val.push_back(-1);
                balance[j].ind.push_back(x);
                balance[j].val.push_back(1);
            }
        const double d3 = g.range(10, 30), d4 = g.range(10, 30);
        const double rhs[nodes] = {-(d3 + d4), 0, 0, d3, d4};
        for (int i = 0; i < nodes; i++) {
            balance[i].sense = '=';
            balance[i].rhs = rhs[i];
            m.rows.push_back(balance[i]);
        }
        break;
    }
    case PLAIN_LOT_SIZING: {
        // Twelve periods of production x_t <= 60 y_t with set-up y_t and
        // stock s_t: s_{t-1} + x_t - s_t = d_t, minimized.
        m.sense = 1;
        const int T = 12;
        auto col = [&](double obj, double ub, char type) {
            m.obj.push_back(obj);
            m.lb.push_back(0);
            m.ub.push_back(ub);
            m.types.push_back(type);
            return int(m.obj.size()) - 1;
        };
        std::vector<int> x(T), s(T), y(T);
        for (int t = 0; t < T; t++) {
            x[t] = col(g.range(1, 3), 60, 'C');
            s[t] = col(1, 1e30, 'C');
            y[t] = col(g.range(20, 60), 1, 'B');
        }
        for (int t = 0; t < T; t++) {
            TestRow r{{x[t], s[t]}, {1, -1}, '=', double(g.range(0, 25))};
            if (t > 0) {
                r.ind.push_back(s[t - 1]);
                r.val.push_back(1);
            }
            m.rows.push_back(r);
            m.rows.push_back({{x[t], y[t]}, {1, -60}, '<', 0});
        }
        break;
    }
    case NETWORK: {
        // Eight nodes in topological order; node 0 supplies the demands of
        // the others over arcs i -> j (i < j) with flow x <= u y: an arc
        // wide enough for every demand from node 0 to each node, and up to
        // two more into each node.
        m.sense = 1;
        const int N = 8;
        std::vector<double> demand(N, 0.0);
        double total = 0.0;
        for (int j = 1; j < N; j++) {
            demand[j] = g.range(0, 2) == 0 ? 0.0 : g.range(3, 15);
            total += demand[j];
        }
        std::vector<TestRow> balance(N);
        for (int j = 1; j < N; j++) balance[j] = {{}, {}, '=', demand[j]};
        balance[0] = {{}, {}, '<', total};
        auto arc = [&](int from, int to, bool wide) {
            const int f = int(m.obj.size());
            const double u = wide || g.range(0, 1) == 0 ? total : g.range(5, 20);
            m.obj.push_back(g.range(1, 5));
            m.lb.push_back(0);
            m.ub.push_back(u);
            m.types.push_back('C');
            m.obj.push_back(g.range(10, 40));
            m.lb.push_back(0);
            m.ub.push_back(1);
            m.types.push_back('B');
            balance[from].ind.push_back(f);
            balance[from].val.push_back(from == 0 ? 1 : -1);
            balance[to].ind.push_back(f);
            balance[to].val.push_back(1);
            m.rows.push_back({{f, f + 1}, {1, -u}, '<', 0});
        };
        for (int j = 1; j < N; j++) {
            arc(0, j, true);
            for (int k = 0; k < 2; k++) {
                const int i = g.range(1, N - 1);
                if (i < j) arc(i, j, false);
            }
        }
        for (int j = 0; j < N; j++)
            if (!balance[j].ind.empty()) m.rows.push_back(balance[j]);
        break;
    }
    case SPACED_JOBS: {
        // Five jobs on one machine: starts s_j in [0, 40] (continuous for
        // even seeds), durations 1 to 6, a binary per pair that orders it
        // (z = 1: j after i; z = 0: i after j, big-M rows), and the end
        // C >= s_j + p_j of the last one; minimize C plus a small weighted
        // sum of the starts.
        m.sense = 1;
        const int n = 5;
        const double horizon = 40;
        const char type = seed % 2 == 0 ? 'C' : 'I';
        std::vector<double> p(n);
        for (int j = 0; j < n; j++) {
            p[j] = g.range(1, 6);
            m.obj.push_back(0.1 * g.range(1, 5));
            m.lb.push_back(g.range(0, 4));
            m.ub.push_back(horizon);
            m.types.push_back(type);
        }
        const int end = n;
        m.obj.push_back(1);
        m.lb.push_back(0);
        m.ub.push_back(horizon + 6);
        m.types.push_back(type);
        int z = n + 1;
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++, z++) {
                m.obj.push_back(0);
                m.lb.push_back(0);
                m.ub.push_back(1);
                m.types.push_back('B');
                m.rows.push_back({{i, j, z}, {1, -1, horizon}, '<', horizon - p[i]});
                m.rows.push_back({{j, i, z}, {1, -1, -horizon}, '<', -p[j]});
            }
        for (int j = 0; j < n; j++) m.rows.push_back({{j, end}, {1, -1}, '<', -p[j]});
        break;
    }
    }
    return m;
}

bool has_continuous(const TestMip &m) {
    for (const char t : m.types)
        if (t == 'C') return true;
    return false;
}

// The optimum over every binary point of a pure binary model.
double enumerated_optimum(const TestMip &m) {
    double best = m.sense * std::numeric_limits<double>::infinity();
    for_each_box_point(m.lb, m.ub, [&](const std::vector<double> &x) {
        if (!test_rows_hold(m.rows, x)) return;
        const double v = test_mip_objective(m, x);
        if (m.sense * v < m.sense * best) best = v;
    });
    return best;
}

struct CutSetting {
    const char *name;
    std::vector<std::pair<const char *, int>> params;
};

const CutSetting kSettings[] = {
    {"Cover", {{"Cuts", 0}, {"CoverCuts", 2}}},
    {"Implied", {{"Cuts", 0}, {"ImpliedCuts", 2}}},
    {"ProjImplied", {{"Cuts", 0}, {"ProjImpliedCuts", 2}}},
    {"Clique", {{"Cuts", 0}, {"CliqueCuts", 2}}},
    {"Knapsack", {{"Cuts", 0}, {"MasterKnapsackCuts", 2}}},
    {"GUBCover", {{"Cuts", 0}, {"GUBCoverCuts", 2}}},
    {"Gomory", {{"Cuts", 0}, {"GomoryPasses", 5}}},
    {"MIR", {{"Cuts", 0}, {"MIRCuts", 2}}},
    {"FlowCover", {{"Cuts", 0}, {"FlowCoverCuts", 2}}},
    {"StrongCG", {{"Cuts", 0}, {"StrongCGCuts", 2}}},
    {"Mixing", {{"Cuts", 0}, {"MixingCuts", 2}}},
    {"MIRLongAggregations", {{"Cuts", 0}, {"MIRCuts", 2}, {"CutAggPasses", 5}}},
    {"FlowPath", {{"Cuts", 0}, {"FlowPathCuts", 2}}},
    // Without presolve the search makes no dual reductions: presolve stays
    // on for the class that rests on them.
    {"DualImplied", {{"Cuts", 0}, {"DualImpliedCuts", 2}, {"Presolve", -1}}},
    {"PairVar", {{"Cuts", 0}, {"KEST_PAR_PAIRVARCUT", 2}}},
    {"All", {{"CoverCuts", 2}, {"ImpliedCuts", 2}, {"ProjImpliedCuts", 2}, {"CliqueCuts", 2},
             {"MasterKnapsackCuts", 2}, {"GUBCoverCuts", 2}, {"GomoryPasses", 5},
             {"MIRCuts", 2}, {"FlowCoverCuts", 2}, {"StrongCGCuts", 2}, {"MixingCuts", 2},
             {"FlowPathCuts", 2}, {"DualImpliedCuts", 2}, {"KEST_PAR_PAIRVARCUT", 2}}},
};

struct ValidityCase {
    Family family;
    uint64_t seed;
};

std::string case_name(const ValidityCase &c) {
    const char *names[] = {"Knapsack",    "GubKnapsack",    "SetCover",
                           "FixedCharge", "LotSizing",      "SingleNodeFlow",
                           "FlowNetwork", "PlainLotSizing", "Network",
                           "SpacedJobs"};
    return names[c.family] + std::string("_seed") + std::to_string(c.seed);
}

class NodeCutValidity : public ::testing::TestWithParam<ValidityCase> {
protected:
    void TearDown() override {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
    }

    // One search of m with Presolve 0, `threads` and the setting's
    // parameters on a fresh environment; its figures.  Models with
    // continuous columns run without heuristics: their answer, and the
    // reference of the search without cuts, rest on the tree and its cuts.
    void solve(const TestMip &m, int threads, const CutSetting *setting, MipRunFigures *f) {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
        model_ = nullptr;
        env_ = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env_, threads));
        ASSERT_EQ(KSMsetintparam(env_, "Presolve", 0), 0);
        if (has_continuous(m)) {
            ASSERT_EQ(KSMsetdblparam(env_, "Heuristics", 0.0), 0);
        }
        if (setting != nullptr) {
            for (const auto &[name, value] : setting->params) {
                ASSERT_EQ(KSMsetintparam(env_, name, value), 0) << name;
            }
        } else {
            ASSERT_EQ(KSMsetintparam(env_, "Cuts", 0), 0);
        }
        ASSERT_EQ(build_test_mip(env_, m, &model_), 0);
        ASSERT_EQ(KSMoptimize(model_), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model_, f));
    }

    KSMenv *env_ = nullptr;
    KSMmodel *model_ = nullptr;
};

TEST_P(NodeCutValidity, EveryClassKeepsTheIndependentOptimum) {
    const ValidityCase &c = GetParam();
    TestMip m = make_model(c.family, c.seed);
    // Job starts are general integers where they are not continuous: too
    // many points to enumerate.
    if (has_continuous(m) || c.family == SPACED_JOBS) {
        MipRunFigures plain;
        ASSERT_NO_FATAL_FAILURE(solve(m, 1, nullptr, &plain));
        ASSERT_EQ(plain.status, KSM_OPTIMAL);
        m.expected = plain.obj_val;
    } else {
        m.expected = enumerated_optimum(m);
        ASSERT_TRUE(std::isfinite(m.expected));
    }
    for (const CutSetting &s : kSettings) {
        for (const int threads : {1, 4}) {
            SCOPED_TRACE(std::string(s.name) + " threads " + std::to_string(threads));
            MipRunFigures f;
            ASSERT_NO_FATAL_FAILURE(solve(m, threads, &s, &f));
            ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model_, m, f));
        }
    }
}

std::vector<ValidityCase> validity_cases() {
    std::vector<ValidityCase> cases;
    for (const Family f : {KNAPSACK, GUB_KNAPSACK, SET_COVER, FIXED_CHARGE, LOT_SIZING,
                           SINGLE_NODE_FLOW, FLOW_NETWORK, PLAIN_LOT_SIZING, NETWORK, SPACED_JOBS})
        for (const uint64_t seed : {1, 2, 3}) cases.push_back({f, seed});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, NodeCutValidity, ::testing::ValuesIn(validity_cases()),
                         [](const ::testing::TestParamInfo<ValidityCase> &info) {
                             return case_name(info.param);
                         });

}  // namespace
