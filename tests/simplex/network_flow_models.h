// Minimum-cost flow models for the network simplex tests: arcs with costs
// and bounds, node balances (inflow minus outflow), loaded as LPs whose
// columns hold +1 in the head row and -1 in the tail row; the flow
// conservation check of a solution; and random transportation models.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kestrum_c.h"

namespace network_test {

struct Arc {
    int tail, head;
    double cost, lb, ub;
};

struct FlowModel {
    std::vector<double> balance;  // per node: inflow - outflow
    std::vector<Arc> arcs;
    std::vector<char> sense;      // per node; empty: all '='
};

// Loads the model into env (model sense minimize unless max is set).
inline KSMmodel *load_flow_model(KSMenv *env, const FlowModel &f, int model_sense = 1) {
    const int m = int(f.balance.size()), n = int(f.arcs.size());
    std::vector<double> obj, lb, ub, val;
    std::vector<int> beg, len, ind;
    for (int j = 0; j < n; j++) {
        const Arc &a = f.arcs[size_t(j)];
        obj.push_back(a.cost);
        lb.push_back(a.lb);
        ub.push_back(a.ub);
        beg.push_back(int(ind.size()));
        len.push_back(2);
        ind.push_back(a.tail);
        val.push_back(-1.0);
        ind.push_back(a.head);
        val.push_back(1.0);
    }
    std::vector<char> sense = f.sense.empty() ? std::vector<char>(size_t(m), '=') : f.sense;
    std::vector<double> rhs = f.balance;
    KSMmodel *model = nullptr;
    const int rc = KSMloadmodel(env, &model, "flow", n, m, model_sense, 0.0, obj.data(),
                                sense.data(), rhs.data(), beg.data(), len.data(), ind.data(),
                                val.data(), lb.data(), ub.data(), nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, 0) << KSMgeterrormsg(env);
    if (rc != 0) return nullptr;
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

// Largest violation of the bounds and of the node balances by the flows x
// (rows of sense '<' / '>' allow inflow - outflow below / above the
// balance).
inline double flow_violation(const FlowModel &f, const std::vector<double> &x) {
    double worst = 0.0;
    std::vector<double> net(f.balance.size(), 0.0);
    for (size_t j = 0; j < f.arcs.size(); j++) {
        const Arc &a = f.arcs[j];
        worst = std::max(worst, std::max(a.lb - x[j], x[j] - a.ub));
        net[size_t(a.head)] += x[j];
        net[size_t(a.tail)] -= x[j];
    }
    for (size_t i = 0; i < net.size(); i++) {
        const char s = f.sense.empty() ? '=' : f.sense[i];
        const double r = net[i] - f.balance[i];
        if (s == '=') worst = std::max(worst, std::fabs(r));
        if (s == '<') worst = std::max(worst, r);
        if (s == '>') worst = std::max(worst, -r);
    }
    return worst;
}

inline double flow_cost(const FlowModel &f, const std::vector<double> &x) {
    double c = 0.0;
    for (size_t j = 0; j < f.arcs.size(); j++) c += f.arcs[j].cost * x[j];
    return c;
}

// A balanced transportation model: sources 0 .. s-1 with integer supplies,
// sinks s .. s+t-1 with the matching demands, every source joined to every
// sink with a random cost in [1, 100] and, when capacitated, a random
// capacity.  Fixed by the seed.
inline FlowModel random_transport(int sources, int sinks, unsigned seed, bool capacitated) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> supply(1, 50), cost(1, 100);
    FlowModel f;
    f.balance.assign(size_t(sources + sinks), 0.0);
    double total = 0.0;
    for (int i = 0; i < sources; i++) {
        const double s = supply(gen);
        f.balance[size_t(i)] = -s;
        total += s;
    }
    // Demands: an even share, the rest on the last sink.
    double left = total;
    for (int k = 0; k < sinks; k++) {
        const double d = k + 1 < sinks ? std::floor(total / sinks) : left;
        f.balance[size_t(sources + k)] = d;
        left -= d;
    }
    std::uniform_int_distribution<int> cap(int(total / sinks / 2) + 1, int(total) + 1);
    for (int i = 0; i < sources; i++)
        for (int k = 0; k < sinks; k++)
            f.arcs.push_back({i, sources + k, double(cost(gen)), 0.0,
                              capacitated ? double(cap(gen)) : 1e100});
    return f;
}

}  // namespace network_test
