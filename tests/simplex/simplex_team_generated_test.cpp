// The dual simplex on generated flow models large enough for the worker
// team: a multicommodity flow and a sparse transportation model (the
// families of bench/flow_lps.py, smaller) solved on 1, 2, 4 and 8 threads.
// The thread count spreads the pivot row over threads and must change
// nothing else: iterations, objective and every entry of X are the same
// bits on every thread count, and the optimum is the one an independent
// solver finds for the same model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "optimize/lp_solution_checker.h"
#include "sanitizer_build.h"
#include "simplex/simplex_team.h"

namespace {

// A column-wise LP for KSMloadmodel.
struct FlowLp {
    int n = 0;
    int m = 0;
    std::vector<double> obj, lb, ub, rhs;
    std::vector<char> sense;
    std::vector<int> beg, len, ind;
    std::vector<double> val;

    int add_row(char s, double b) {
        sense.push_back(s);
        rhs.push_back(b);
        return m++;
    }
    void add_col(double cost, const std::vector<std::pair<int, double>> &entries) {
        obj.push_back(cost);
        lb.push_back(0.0);
        ub.push_back(1e100);
        beg.push_back(static_cast<int>(ind.size()));
        len.push_back(static_cast<int>(entries.size()));
        for (const auto &e : entries) {
            ind.push_back(e.first);
            val.push_back(e.second);
        }
        n++;
    }
};

// A fixed 64-bit generator, so that the models are the same everywhere.
struct Lcg {
    uint64_t s;
    int below(int k) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((s >> 33) % static_cast<uint64_t>(k));
    }
    int between(int a, int b) { return a + below(b - a + 1); }
};

// Multicommodity flow on `nodes` nodes and 4 x nodes arcs: a ring of dear
// arcs with ample capacity keeps every commodity feasible, the other arcs
// have costs 1..100 and capacities 200..1000 shared by all commodities.
// Each commodity ships from one node to a tenth of the others.  Rows: one
// flow balance per (commodity, node), then one joint capacity per arc.
FlowLp multicommodity_flow(int nodes, int commodities, uint64_t seed) {
    Lcg rng{seed};
    struct Arc {
        int tail, head;
        double cost, cap;
    };
    std::vector<Arc> arcs;
    for (int i = 0; i < nodes; i++) arcs.push_back({i, (i + 1) % nodes, 1000.0, 1e6});
    while (static_cast<int>(arcs.size()) < 4 * nodes) {
        const int t = rng.below(nodes), h = rng.below(nodes);
        if (t != h)
            arcs.push_back({t, h, double(rng.between(1, 100)), double(rng.between(200, 1000))});
    }
    FlowLp lp;
    std::vector<double> balance(static_cast<size_t>(nodes) * commodities, 0.0);
    for (int k = 0; k < commodities; k++) {
        const int origin = rng.below(nodes);
        double total = 0;
        for (int d = 0; d < nodes / 10; d++) {
            const int dest = (origin + 1 + rng.below(nodes - 1)) % nodes;
            const double amount = rng.between(5, 50);
            balance[static_cast<size_t>(k) * nodes + dest] += amount;
            total += amount;
        }
        balance[static_cast<size_t>(k) * nodes + origin] -= total;
    }
    // inflow - outflow = balance
    for (double b : balance) lp.add_row('=', b);
    const int cap_row = lp.m;
    for (const Arc &a : arcs) lp.add_row('<', a.cap);
    for (int k = 0; k < commodities; k++) {
        const int base = k * nodes;
        for (size_t a = 0; a < arcs.size(); a++)
            lp.add_col(arcs[a].cost, {{base + arcs[a].tail, -1.0},
                                      {base + arcs[a].head, 1.0},
                                      {cap_row + static_cast<int>(a), 1.0}});
    }
    return lp;
}

// Sparse transportation: `sources` supply rows (<=) and 4 x sources demand
// rows (>=); every sink is joined to its home source (sink j to source j
// mod sources), whose supply covers 1.3 times its home sinks' demand, and
// to 7 further sources; costs 1..1000.
FlowLp transportation(int sources, uint64_t seed) {
    Lcg rng{seed};
    const int sinks = 4 * sources;
    std::vector<double> demand(sinks), home(sources, 0.0);
    for (int j = 0; j < sinks; j++) {
        demand[j] = rng.between(1, 100);
        home[j % sources] += demand[j];
    }
    FlowLp lp;
    for (int i = 0; i < sources; i++) lp.add_row('<', std::ceil(1.3 * home[i]));
    for (int j = 0; j < sinks; j++) lp.add_row('>', demand[j]);
    for (int j = 0; j < sinks; j++) {
        std::vector<int> picked{j % sources};
        while (static_cast<int>(picked.size()) < 8) {
            const int i = rng.below(sources);
            bool seen = false;
            for (int p : picked) seen = seen || p == i;
            if (!seen) picked.push_back(i);
        }
        for (int i : picked) lp.add_col(rng.between(1, 1000), {{i, 1.0}, {sources + j, 1.0}});
    }
    return lp;
}

struct DualRun {
    int status = -1;
    double iterations = -1;
    double objective = 0;
    std::vector<double> x;
    LpCheckResult check;
};

DualRun solve_dual(const FlowLp &lp, int threads) {
    DualRun out;
    KSMenv *env = nullptr;
    EXPECT_EQ(KSMemptyenv(&env), 0);
    EXPECT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(KSMstartenv(env), 0);
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMloadmodel(env, &model, "flow", lp.n, lp.m, 1, 0.0, lp.obj.data(), lp.sense.data(),
                           lp.rhs.data(), lp.beg.data(), lp.len.data(), lp.ind.data(),
                           lp.val.data(), lp.lb.data(), lp.ub.data(), nullptr, nullptr, nullptr),
              0);
    if (model != nullptr) {
        KSMenv *menv = KSMgetenv(model);
        EXPECT_EQ(KSMsetintparam(menv, "Method", 1), 0);
        EXPECT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
        EXPECT_EQ(KSMsetintparam(menv, "Threads", threads), 0);
        EXPECT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(KSMgetintattr(model, "Status", &out.status), 0);
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &out.objective), 0);
        EXPECT_EQ(KSMgetdblattr(model, "IterCount", &out.iterations), 0);
        out.x.assign(lp.n, 0.0);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, lp.n, out.x.data()), 0);
        out.check = lp_check_solution(model);
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
    return out;
}

struct GeneratedCase {
    const char *name;
    FlowLp (*build)();
    double optimum;  // CLP's dual simplex on the same model
};

FlowLp mcf_case() {
    return SANITIZER_BUILD ? multicommodity_flow(30, 8, 11) : multicommodity_flow(60, 20, 11);
}
FlowLp transport_case() { return SANITIZER_BUILD ? transportation(150, 12) : transportation(600, 12); }

// Hands every parallel pivot row of the runs in its scope to the workers,
// however light, so that these small models exercise the team.
struct AllRowsToTheWorkers {
    int64_t saved = simplex_team_set_min_slice_load(0);
    ~AllRowsToTheWorkers() { simplex_team_set_min_slice_load(saved); }
};

TEST(TeamGeneratedModels, SameIteratesOnEveryThreadCount) {
    const AllRowsToTheWorkers all_rows;
    const GeneratedCase cases[] = {
        {"multicommodity flow", mcf_case, SANITIZER_BUILD ? 182056.0 : 1405657.0},
        {"transportation", transport_case, SANITIZER_BUILD ? 3400903.0 : 14385197.0},
    };
    for (const GeneratedCase &c : cases) {
        SCOPED_TRACE(c.name);
        const FlowLp lp = c.build();
        ASSERT_GE(lp.n, 500) << "too narrow for the team";
        const DualRun one = solve_dual(lp, 1);
        ASSERT_EQ(one.status, KSM_OPTIMAL);
        EXPECT_TRUE(one.check.error.empty()) << one.check.error;
        EXPECT_LE(one.check.primal, 1e-6);
        EXPECT_LE(one.check.dual, 1e-6);
        EXPECT_NEAR(one.objective, c.optimum, 1e-6 * std::max(1.0, std::abs(c.optimum)));
        for (int threads : {2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << "threads " << threads);
            const DualRun many = solve_dual(lp, threads);
            EXPECT_EQ(many.status, one.status);
            EXPECT_EQ(many.iterations, one.iterations);
            EXPECT_EQ(many.objective, one.objective);
            ASSERT_EQ(many.x.size(), one.x.size());
            int differ = 0;
            for (size_t j = 0; j < one.x.size(); j++) differ += many.x[j] != one.x[j] ? 1 : 0;
            EXPECT_EQ(differ, 0) << "entries of X that differ from the one-thread run";
        }
    }
}

}  // namespace
