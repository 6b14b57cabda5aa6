// The kernels in force called from eight threads at once give what they give
// on one: the provider keeps no state that concurrent calls share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "runtime/dense_blas.h"
#include "sanitizer_build.h"

namespace {

std::vector<double> random_matrix(std::mt19937 &rng, int rows, int cols) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> m(size_t(rows) * cols);
    for (double &v : m) v = u(rng);
    return m;
}

// One round of work: each kernel on square panels of size n, large enough
// that the provider packs its operands into work buffers.
struct Round {
    int n;
    std::vector<double> a, b, tri;
    std::vector<float> fa, fb, ftri;
};

struct Results {
    std::vector<double> gemm, trsm, syrk;
    std::vector<float> sgemm, strsm;
};

Round make_round(std::mt19937 &rng, int n) {
    Round r;
    r.n = n;
    r.a = random_matrix(rng, n, n);
    r.b = random_matrix(rng, n, n);
    r.tri = random_matrix(rng, n, n);
    for (int i = 0; i < n; i++) {
        for (int j = 0; j < n; j++) r.tri[size_t(i) + size_t(j) * n] /= n;
        r.tri[size_t(i) + size_t(i) * n] = 2.0 + std::fabs(r.tri[size_t(i) + size_t(i) * n]);
    }
    r.fa.assign(r.a.begin(), r.a.end());
    r.fb.assign(r.b.begin(), r.b.end());
    r.ftri.assign(r.tri.begin(), r.tri.end());
    return r;
}

Results run_round(const Round &r) {
    const DenseBlas *k = dense_blas();
    const int n = r.n;
    Results out;
    out.gemm.assign(size_t(n) * n, 0.0);
    k->dgemm('N', 'T', n, n, n, -1.0, r.a.data(), n, r.b.data(), n, 0.0, out.gemm.data(), n);
    out.trsm = r.b;
    k->dtrsm('R', 'L', 'T', 'N', n, n, 1.0, r.tri.data(), n, out.trsm.data(), n);
    out.syrk = r.b;
    k->dsyrk('L', 'N', n, n, -1.0, r.a.data(), n, 1.0, out.syrk.data(), n);
    out.sgemm.assign(size_t(n) * n, 0.0f);
    k->sgemm('T', 'N', n, n, n, 1.0f, r.fa.data(), n, r.fb.data(), n, 0.0f, out.sgemm.data(), n);
    out.strsm = r.fb;
    k->strsm('L', 'U', 'N', 'N', n, n, 1.0f, r.ftri.data(), n, out.strsm.data(), n);
    return out;
}

template <typename T>
double max_rel_diff(const std::vector<T> &x, const std::vector<T> &y) {
    double scale = 1.0, diff = 0.0;
    for (size_t i = 0; i < x.size(); i++) {
        scale = std::max(scale, std::fabs(double(y[i])));
        diff = std::max(diff, std::fabs(double(x[i]) - double(y[i])));
    }
    return diff / scale;
}

TEST(DenseBlasThreads, EightThreadsAtOnceGiveTheResultsOfOne) {
    std::mt19937 rng(3);
    std::vector<Round> rounds;
    for (int n : {64, 129, 200, 257}) rounds.push_back(make_round(rng, n));
    std::vector<Results> alone;
    for (const Round &r : rounds) alone.push_back(run_round(r));

    // The sanitizer builds check every access of the kernels, which makes
    // each call tens of times slower: there each thread goes through the
    // rounds three times, enough for every size to overlap every other one
    // and for the sanitizer to see the accesses of concurrent calls, and the
    // optimised build repeats them often, for the interleavings a timing
    // shows only now and then.
    const int threads = 8, repeats = SANITIZER_BUILD ? 12 : 100;
    // The largest difference from the one-thread results, relative to the
    // largest entry: double and single precision apart.
    std::vector<double> worst(threads, 0.0), worst_single(threads, 0.0);
    std::vector<std::thread> team;
    for (int t = 0; t < threads; t++)
        team.emplace_back([&, t] {
            for (int it = 0; it < repeats; it++) {
                // The threads start on different rounds, so that calls of
                // different sizes overlap.
                const size_t i = size_t(t + it) % rounds.size();
                const Results got = run_round(rounds[i]);
                const Results &want = alone[i];
                worst[t] = std::max({worst[t], max_rel_diff(got.gemm, want.gemm),
                                     max_rel_diff(got.trsm, want.trsm),
                                     max_rel_diff(got.syrk, want.syrk)});
                worst_single[t] = std::max({worst_single[t], max_rel_diff(got.sgemm, want.sgemm),
                                            max_rel_diff(got.strsm, want.strsm)});
            }
        });
    for (std::thread &t : team) t.join();
    for (int t = 0; t < threads; t++) {
        EXPECT_LE(worst[t], 1e-12) << "thread " << t;
        EXPECT_LE(worst_single[t], 1e-5) << "thread " << t;
    }
}

}  // namespace
