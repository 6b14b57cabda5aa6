// A host that links the threaded OpenBLAS itself and sets its thread count:
// the library's kernels leave that count as the host set it, and the host's
// own products still run on the host's copy.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "runtime/dense_blas.h"

extern "C" {
void openblas_set_num_threads(int);
int openblas_get_num_threads(void);
void dgemm_(const char *, const char *, const int *, const int *, const int *, const double *,
            const double *, const int *, const double *, const int *, const double *, double *,
            const int *, size_t, size_t);
}

namespace {

TEST(DenseBlasHostBlas, HostThreadCountIsKept) {
    openblas_set_num_threads(3);
    ASSERT_EQ(openblas_get_num_threads(), 3);

    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int n = 300;
    std::vector<double> a(size_t(n) * n), b(size_t(n) * n);
    for (double &v : a) v = u(rng);
    for (double &v : b) v = u(rng);
    std::vector<double> c(size_t(n) * n), want(size_t(n) * n), host(size_t(n) * n);
    const DenseBlas *k = dense_blas();
    k->dgemm('N', 'N', n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(), n);
    k->dtrsm('L', 'L', 'N', 'U', n, n, 1.0, a.data(), n, c.data(), n);
    k->dsyrk('U', 'T', n, n, 1.0, a.data(), n, 0.0, c.data(), n);
    EXPECT_EQ(openblas_get_num_threads(), 3);

    // The host's own product, on its own copy with its three threads.
    const double one = 1.0, zero = 0.0;
    dgemm_("N", "N", &n, &n, &n, &one, a.data(), &n, b.data(), &n, &zero, host.data(), &n, 1, 1);
    dense_blas_reference()->dgemm('N', 'N', n, n, n, 1.0, a.data(), n, b.data(), n, 0.0,
                                  want.data(), n);
    for (size_t i = 0; i < want.size(); i++) ASSERT_NEAR(host[i], want[i], 1e-10) << i;
    EXPECT_EQ(openblas_get_num_threads(), 3);
}

}  // namespace
