// Speed of the dense kernels' matrix product against OpenBLAS on one core.
//
// For each order n the program multiplies the same two random n x n
// matrices (entries uniform in [-1, 1]) with the dgemm of dense_blas(), the
// table the sparse factorizations' panels use, and with DGEMM of the
// threaded OpenBLAS the program is linked with, set to one thread: the
// rate one factorization worker can reach.  Each time is the best of
// several runs.  Columns: n; `table`, its time in milliseconds and rate in
// GFLOP/s (2 n^3 floating-point operations); `openblas-1`, the same for the
// linked OpenBLAS on one thread; `ratio`, the table's time over the linked
// one's; `diff`, the largest difference between the two products relative
// to the largest entry.
//
// Run: dense_blas_bench [n ...]   (default orders 1000 2000 3000 4000)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/dense_blas.h"

extern "C" {
void openblas_set_num_threads(int);
void dgemm_(const char *, const char *, const int *, const int *, const int *, const double *,
            const double *, const int *, const double *, const int *, const double *, double *,
            const int *, size_t, size_t);
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBudget = 2.0;  // seconds spent re-timing one method at one order

double elapsed(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::vector<double> random_matrix(int32_t n, uint64_t seed) {
    std::vector<double> a(size_t(n) * size_t(n));
    uint64_t s = seed;
    for (double &v : a) {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        v = 2.0 * double(s >> 11) * (1.0 / 9007199254740992.0) - 1.0;
    }
    return a;
}

// Best time of fn over runs until the budget is spent (at least two runs).
template <typename Fn>
double best_time(Fn fn) {
    double best = 1e300;
    const Clock::time_point start = Clock::now();
    for (int run = 0; run < 2 || elapsed(start) < kBudget; run++) {
        const Clock::time_point t0 = Clock::now();
        fn();
        best = std::min(best, elapsed(t0));
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<int> orders;
    for (int i = 1; i < argc; i++) orders.push_back(std::atoi(argv[i]));
    if (orders.empty()) orders = {1000, 2000, 3000, 4000};
    openblas_set_num_threads(1);
    const DenseBlas *table = dense_blas();
    const char *provider = dense_blas_provider();
    std::printf("table: %s\n", provider != nullptr ? provider : "reference loops");
    std::printf("%6s %9s %8s %10s %10s %6s %9s\n", "n", "table", "table", "openblas-1", "openblas-1",
                "ratio", "diff");
    std::printf("%6s %9s %8s %10s %10s\n", "", "ms", "GFLOP/s", "ms", "GFLOP/s");
    for (int n : orders) {
        if (n <= 0) continue;
        const std::vector<double> a = random_matrix(n, 1), b = random_matrix(n, 2);
        std::vector<double> c(size_t(n) * n), d(size_t(n) * n);
        const double t_table = best_time([&] {
            table->dgemm('N', 'N', n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(), n);
        });
        const double one = 1.0, zero = 0.0;
        const double t_linked = best_time([&] {
            dgemm_("N", "N", &n, &n, &n, &one, a.data(), &n, b.data(), &n, &zero, d.data(), &n,
                   1, 1);
        });
        double big = 0.0, diff = 0.0;
        for (size_t i = 0; i < c.size(); i++) {
            big = std::max(big, std::fabs(d[i]));
            diff = std::max(diff, std::fabs(c[i] - d[i]));
        }
        const double flops = 2.0 * double(n) * double(n) * double(n);
        std::printf("%6d %9.1f %8.2f %10.1f %10.2f %6.2f %9.1e\n", n, 1e3 * t_table,
                    flops / t_table * 1e-9, 1e3 * t_linked, flops / t_linked * 1e-9,
                    t_table / t_linked, diff / std::max(big, 1e-300));
    }
    return 0;
}
