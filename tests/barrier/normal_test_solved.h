// A barrier problem laid out and factored for the tests of the solves
// with its factor (normal_test_problem.h, normal_test_vectors.h): the
// factor and the solve's inputs kept together, dense columns made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "normal_test_problem.h"
#include "normal_test_vectors.h"
#include "barrier_work_builder.h"

namespace normal_test {

// A problem ready to solve: laid out, factored, with the solve's inputs.
struct Solved {
    Built b;
    SolveData sd;
    std::vector<double> theta_inv;  // all n + m entries, for the KKT form
    CholeskyFactor *f = nullptr;
};

// Builds and factors pr (dense columns as product-form updates when asked,
// L in single precision when asked).
inline void factor_problem(factor_test::HookedEnv *h, const Problem &pr, const Cones &cones, bool product_form, bool single,
                           Solved *st) {
    ASSERT_EQ(build(h->model(), pr, 7, false, &st->b, &st->f, product_form), 0);
    attach(&st->b, cones, &st->sd);
    BarrierWork &bw = st->b.bw;
    st->theta_inv.resize(st->b.theta.size());
    for (size_t j = 0; j < st->theta_inv.size(); j++) st->theta_inv[j] = 1.0 / st->b.theta[j];
    bw.scaling.theta_inv = st->theta_inv.data();
    st->f->single_precision = single ? 1 : 0;
    ASSERT_EQ(cholesky_numeric(h->model(), barrier_test::normal_view(h->model(), &bw), st->f, nullptr), 0);
    ASSERT_EQ(h->model()->status, KSM_LOADED);
}

inline void release(factor_test::HookedEnv *h, Solved *st) {
    cholesky_factor_free(h->env(), st->f);
    st->f = nullptr;
    h->model()->data = nullptr;
}

// Columns j of pr made dense: every other row (from j % 2) with values 1 +
// 0.01 i.
inline void make_dense(Problem *pr, const std::vector<int32_t> &cols) {
    for (int32_t j : cols) {
        pr->cols[size_t(j)].clear();
        for (int32_t i = j % 2; i < pr->m; i += 2) pr->cols[size_t(j)].push_back({i, 1.0 + 0.01 * i});
        pr->dense.push_back(j);
    }
}

}  // namespace normal_test
