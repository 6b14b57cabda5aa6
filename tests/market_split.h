// A market-split model: rows sum_j a_ij x_j + p_i - q_i = d_i over binary
// x with coefficients a_ij in [0, 99] from a fixed generator and d_i half
// the row's sum, minimizing the deviations p + q.  Its relaxation's bound
// 0 is almost never met by a binary point, so with five rows and forty
// columns no search closes it quickly.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "kestrum_c.h"

inline void build_market_split(KSMenv *env, int rows, int cols, uint64_t seed, KSMmodel **out) {
    const int n = cols + 2 * rows;
    std::vector<double> obj(n, 0.0), lb(n, 0.0), ub(n, 1.0);
    std::vector<char> vtype(n, 'B');
    for (int k = cols; k < n; k++) {
        obj[k] = 1.0;
        ub[k] = KSM_INFINITY;
        vtype[k] = 'C';
    }
    ASSERT_EQ(KSMnewmodel(env, out, "market_split", n, obj.data(), lb.data(), ub.data(),
                          vtype.data(), nullptr),
              0);
    uint64_t state = seed;
    for (int i = 0; i < rows; i++) {
        std::vector<int> ind;
        std::vector<double> val;
        double sum = 0.0;
        for (int j = 0; j < cols; j++) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            const double a = static_cast<double>((state >> 33) % 100);
            if (a == 0.0) continue;
            ind.push_back(j);
            val.push_back(a);
            sum += a;
        }
        ind.push_back(cols + 2 * i);
        val.push_back(1.0);
        ind.push_back(cols + 2 * i + 1);
        val.push_back(-1.0);
        ASSERT_EQ(KSMaddconstr(*out, static_cast<int>(ind.size()), ind.data(), val.data(), '=',
                               std::floor(sum / 2.0), nullptr),
                  0);
    }
    ASSERT_EQ(KSMupdatemodel(*out), 0);
}
