// Helpers of the ordering driver tests: a factor holding a graph as its
// explicit pattern, work counters of a chosen rate, one ordering run as the
// driver runs it, and a call of the driver with what it leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/ordering_driver.h"
#include "factor_test_env.h"
#include "graph_builders.h"
#include "runtime/work.h"

namespace ordering_test {

using graph_test::Graph;

// Step between the random states of two threaded orderings.
constexpr uint64_t STATE_STEP = 20041221;

// A factor of dimension g.n holding g as its explicit pattern.
inline CholeskyFactor *explicit_factor(Env *env, const Graph &g, int32_t threads = 1) {
    CholeskyFactor *f = nullptr;
    EXPECT_EQ(cholesky_factor_create(env, 0, g.n, &f), 0);
    if (f == nullptr) return nullptr;
    factor_test::Pattern p(g.n);
    for (int32_t a = 0; a < g.n; a++)
        for (int32_t b : g.nbrs[size_t(a)]) p.edge(a, b);
    factor_test::load_explicit(env, f, p);
    f->threads = threads;
    return f;
}

// A counter charging rate units per operation: a tiny rate makes every
// ordering look cheap next to its factor, a large one costly.
inline WorkCounter counter_at_rate(double rate) {
    WorkCounter c;
    work_counter_init(&c, 0);
    c.scale = rate;
    c.rate = rate;
    return c;
}

struct OneRun {
    int rc = -1;
    std::vector<int32_t> order;
    int64_t nnz = -7;
    double ops = -7.0;
    int32_t status = 1;
    uint64_t state = 0;  // after the run
};

// One ordering on the factor's graph (or the normal matrix's), as the driver runs it.
inline OneRun run_one(Model *model, const OrderingNormal *normal, CholeskyFactor *f, int32_t kind, uint64_t state,
                      int32_t batch, WorkCounter *counter, int32_t n) {
    OneRun r;
    r.order.assign(size_t(n) + 1, -1);
    r.state = state;
    double progress = 1e100;
    r.rc = ordering_run(model, normal, f, kind, &r.state, r.order.data(), &r.nnz, &r.ops, &r.status, counter,
                        0, batch, 1e100, nullptr, &progress);
    r.order.resize(size_t(n));
    return r;
}

struct Computed {
    int rc = -1;
    std::vector<int32_t> perm;
    bool perm_null = true;
    int64_t nnz = -7;
    double ops = -7.0;
    double work = 0.0;
};

inline Computed compute(Model *model, const OrderingNormal *normal, CholeskyFactor *f, int memory_test,
                        WorkCounter *counter,
                 Timer *timer = nullptr) {
    Computed c;
    c.rc = ordering_compute(model, normal, f, memory_test, &f->nnz, &f->ops, timer, counter);
    c.perm_null = f->perm == nullptr;
    if (f->perm != nullptr) c.perm.assign(f->perm, f->perm + f->dim);
    c.nnz = f->nnz;
    c.ops = f->ops;
    c.work = counter->work;
    return c;
}

inline bool is_permutation(const std::vector<int32_t> &order) {
    std::vector<int32_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (size_t k = 0; k < sorted.size(); k++)
        if (sorted[k] != int32_t(k)) return false;
    return true;
}

}  // namespace ordering_test
