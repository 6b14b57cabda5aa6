// A knapsack over pairs of binaries with at most one member of each pair
// chosen, for the tests that solve a model with SOS constraints through
// the whole search.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "mip_test_models.h"
#include "random_mip.h"

// A knapsack over pairs of binaries of which at most one may be chosen
// (an SOS1 each), maximised, with near-ties between profits and weights
// so that the search needs a tree; the optimum by dynamic programming.
struct PairKnapsack {
    TestMip mip;
    std::vector<std::vector<int>> pairs;
};

inline PairKnapsack pair_knapsack(int pairs) {
    PairKnapsack k;
    TestMip &m = k.mip;
    m.sense = -1;
    Lcg g{777u};
    TestRow row{{}, {}, '<', 0.0};
    double total = 0.0;
    for (int j = 0; j < 2 * pairs; j++) {
        const int weight = g.range(20, 99);
        m.obj.push_back(weight + g.range(-8, 8));
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types.push_back('B');
        row.ind.push_back(j);
        row.val.push_back(weight);
        total += weight;
    }
    row.rhs = std::floor(total / 4.0);
    m.rows.push_back(row);
    const int capacity = static_cast<int>(row.rhs);
    std::vector<double> best(capacity + 1, 0.0);
    for (int p = 0; p < pairs; p++) {
        k.pairs.push_back({2 * p, 2 * p + 1});
        std::vector<double> next = best;
        for (int j : {2 * p, 2 * p + 1}) {
            const int w = static_cast<int>(row.val[j]);
            for (int c = capacity; c >= w; c--)
                next[c] = std::max(next[c], best[c - w] + m.obj[j]);
        }
        best = next;
    }
    m.expected = best[capacity];
    return k;
}

// The model of k with one SOS1 constraint (weights 1, 2) per pair.
inline int build_pair_knapsack(KSMenv *env, const PairKnapsack &k, KSMmodel **out) {
    int rc = build_test_mip(env, k.mip, out);
    for (const std::vector<int> &pair : k.pairs) {
        if (rc != 0) break;
        const int type = 1;
        const int beg = 0;
        const double weights[2] = {1.0, 2.0};
        rc = KSMaddsos(*out, 1, 2, &type, &beg, pair.data(), weights);
    }
    return rc != 0 ? rc : KSMupdatemodel(*out);
}
