// What the tests of the small-model enumeration share: the environment's
// settings, one run of the pass on its own work counter, and random
// equality systems over binaries with a known solution.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "presolve/kernel/presolve_model.h"
#include "presolve/mip/small_model_enum.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "small_mip_model.h"

namespace small_enum_test {

inline void defaults(Env *env) {
    env->pv.DualReductions = 1;
    env->pv.FeasibilityTol = 1e-6;
    env->pv.TimeLimit = 1e100;
    env->pv.WorkLimit = 1e100;
    env->pv.KEST_PAR_VTIMELIMIT = 1e100;
}

// The pass on pm with a work counter of its own; explored is the root
// search's explored-node count the pass is given; *no_solution (when
// given) its verdict that no relaxation solves the system.
inline int enumerate(Env *env, PresolveModel *pm, double explored, double budget = 1e100,
                     int32_t *no_solution = nullptr) {
    WorkCounter counter;
    work_counter_init(&counter, 1);
    pm->work = &counter;
    pm->settings.work_budget = budget;
    int32_t verdict = -1;
    const int rc = presolve_enumerate_small_model(env, pm, explored, &verdict, &counter);
    if (no_solution != nullptr) *no_solution = verdict;
    pm->work = nullptr;
    return rc;
}

// m equality rows over the same n binaries, coefficients in 1 .. max_coef
// and right-hand sides a x* for a random x*; the first odd_rows rows get
// even coefficients and one more on the right-hand side (no exact
// solution).  With slacks, column n + i is the slack of row i (coefficient
// 1, cost 1, integer in [0, slack_ub]).
inline small_mip::Model equality_model(uint32_t seed, int n, int m, int odd_rows, bool slacks,
                                       int max_coef, double slack_ub) {
    std::mt19937 gen(seed);
    small_mip::Model md;
    const int cols = n + (slacks ? m : 0);
    md.lb.assign(cols, 0.0);
    md.ub.assign(cols, 1.0);
    md.obj.assign(cols, 0.0);
    md.types = std::string(cols, 'B');
    std::vector<int> x(n);
    for (int j = 0; j < n; j++) x[j] = int(gen() % 2);
    for (int i = 0; i < m; i++) {
        double rhs = 0.0;
        for (int j = 0; j < n; j++) {
            double a = double(1 + gen() % uint32_t(max_coef));
            if (i < odd_rows) a = 2.0 * std::ceil(a / 2.0);
            md.entries.push_back({i, j, a});
            rhs += a * x[j];
        }
        if (i < odd_rows) rhs += 1.0;
        if (slacks) {
            md.entries.push_back({i, n + i, 1.0});
            md.obj[n + i] = 1.0;
            md.types[n + i] = 'I';
            md.ub[n + i] = slack_ub;
        }
        md.sense += '=';
        md.rhs.push_back(rhs);
    }
    return md;
}

}  // namespace small_enum_test
