// Speed of the dense LU kernel against LAPACK's DGETRF on one thread.
//
// For each order n the program factorizes the same random n x n matrix
// (entries uniform in [-1, 1]) by dense_lu_factor, the row-major blocked
// LU with partial pivoting of the library's dense kernels, and by DGETRF of
// the LAPACK provider the program is linked with, on one thread, the way
// the basis factorization called it before: the row-major block transposed
// in place, DGETRF, transposed back.  Each time is the best of several
// runs on a fresh copy of the matrix.  Columns: n; `own`, the kernel's
// time in milliseconds and its rate in GFLOP/s (2/3 n^3 floating-point
// operations); `path`, the time of the former path (transposes and
// DGETRF); `dgetrf`, the time and rate of DGETRF alone; `ratio`, own time
// over each of those two; `pivots`, `same` when both chose the same row
// interchanges; and the relative residual max |P A - L U| / max |A| of
// each result over a sample of rows.
//
// Run: dense_lu_bench [--tile=avx2 | --tile=sse2] [n ...]
//   (default orders 500 1000 1500 2000 3000 4000; --tile runs the kernel
//   with a lesser tile kernel than the processor's best, to see how it
//   fares on processors without AVX-512 or without AVX2)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "kestrum_c.h"
#include "runtime/dense_kernels.h"

extern "C" void dgetrf_(const int *m, const int *n, double *a, const int *lda, int *ipiv,
                        int *info);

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

void transpose_square(double *a, int32_t n) {
    for (int32_t r = 0; r < n; r++)
        for (int32_t c = r + 1; c < n; c++) std::swap(a[int64_t(r) * n + c], a[int64_t(c) * n + r]);
}

// max |(P A - L U)[i][j]| / max |A| over every 7th row (all columns);
// lu row-major, pivots 0-based interchanges in order.
double residual(const std::vector<double> &a0, const std::vector<double> &lu,
                const std::vector<int32_t> &pivots, int32_t n) {
    std::vector<int32_t> rows(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++) rows[size_t(i)] = i;
    for (int32_t i = 0; i < n; i++) std::swap(rows[size_t(i)], rows[size_t(pivots[size_t(i)])]);
    double big = 0, worst = 0;
    for (double v : a0) big = std::max(big, std::fabs(v));
    std::vector<double> s(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i += 7) {
        std::fill(s.begin(), s.end(), 0.0);
        const double *li = lu.data() + int64_t(i) * n;
        for (int32_t t = 0; t <= i; t++) {
            const double l = t == i ? 1.0 : li[t];
            const double *ut = lu.data() + int64_t(t) * n;
            for (int32_t j = t; j < n; j++) s[size_t(j)] += l * ut[j];
        }
        const double *ai = a0.data() + int64_t(rows[size_t(i)]) * n;
        for (int32_t j = 0; j < n; j++) worst = std::max(worst, std::fabs(s[size_t(j)] - ai[j]));
    }
    return worst / big;
}

struct Timing {
    double best = -1;
    double best_core = -1;  // DGETRF alone, without the transposes
    std::vector<double> lu;
    std::vector<int32_t> pivots;
    int failed = 0;
};

// The kernel as the basis factorization calls it: a work record opened for
// the call (tile kernel `tile`, -1 the processor's best), the LU, closed.
Timing time_own(Env *env, int32_t tile, const std::vector<double> &a0, int32_t n) {
    Timing t;
    double spent = 0;
    for (int run = 0; run < 20 && (run < 2 || spent < kBudget); run++) {
        t.lu = a0;
        t.pivots.assign(size_t(n), 0);
        int32_t failed = -1;
        const Clock::time_point t0 = Clock::now();
        DenseWork w{};
        const int rc = dense_work_open(env, &w, n);
        if (rc == 0) {
            if (tile >= 0 && tile < w.tile) w.tile = tile;
            dense_lu_factor(&w, n, t.lu.data(), n, 1e-13, t.pivots.data(), &failed);
            dense_work_close(&w);
        }
        const double s = elapsed(t0);
        if (rc != 0 || failed >= 0) t.failed = 1;
        spent += s;
        if (t.best < 0 || s < t.best) t.best = s;
    }
    return t;
}

Timing time_dgetrf(const std::vector<double> &a0, int32_t n) {
    Timing t;
    std::vector<int> ipiv(static_cast<size_t>(n));
    double spent = 0;
    for (int run = 0; run < 20 && (run < 2 || spent < kBudget); run++) {
        t.lu = a0;
        int nn = n, info = 0;
        const Clock::time_point t0 = Clock::now();
        transpose_square(t.lu.data(), n);
        const Clock::time_point t1 = Clock::now();
        dgetrf_(&nn, &nn, t.lu.data(), &nn, ipiv.data(), &info);
        const double core = elapsed(t1);
        transpose_square(t.lu.data(), n);
        const double s = elapsed(t0);
        if (info != 0) t.failed = 1;
        spent += s;
        if (t.best < 0 || s < t.best) t.best = s;
        if (t.best_core < 0 || core < t.best_core) t.best_core = core;
    }
    t.pivots.resize(size_t(n));
    for (int32_t i = 0; i < n; i++) t.pivots[size_t(i)] = ipiv[size_t(i)] - 1;
    return t;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<int32_t> orders;
    int32_t tile = -1;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--tile=sse2")
            tile = DENSE_TILE_SSE2;
        else if (arg == "--tile=avx2")
            tile = DENSE_TILE_AVX2;
        else
            orders.push_back(int32_t(std::atoi(argv[i])));
    }
    if (orders.empty()) orders = {500, 1000, 1500, 2000, 3000, 4000};

    // This program is the host here: it runs its provider on one thread.
    using SetFn = void (*)(int);
    SetFn set = reinterpret_cast<SetFn>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (set != nullptr) set(1);

    KSMenv *env = nullptr;
    if (KSMemptyenv(&env) != 0) return 1;
    KSMsetintparam(env, "OutputFlag", 0);
    if (KSMstartenv(env) != 0) {
        KSMfreeenv(env);
        return 1;
    }
    std::printf("%6s %9s %8s %9s %9s %8s %6s %6s %7s %9s %9s\n", "n", "own", "own", "path",
                "dgetrf", "dgetrf", "ratio", "ratio", "pivots", "res-own", "res-lapack");
    std::printf("%6s %9s %8s %9s %9s %8s %6s %6s %7s %9s %9s\n", "", "ms", "GFLOP/s", "ms", "ms",
                "GFLOP/s", "path", "dgetrf", "", "", "");
    int failed = 0;
    for (int32_t n : orders) {
        if (n <= 0) continue;
        const std::vector<double> a0 = random_matrix(n, 1234567u + uint64_t(n));
        const Timing own = time_own(env, tile, a0, n);
        const Timing lapack = time_dgetrf(a0, n);
        if (own.failed || lapack.failed) failed = 1;
        const double flops = 2.0 / 3.0 * double(n) * double(n) * double(n);
        std::printf("%6d %9.1f %8.2f %9.1f %9.1f %8.2f %6.2f %6.2f %7s %9.1e %9.1e\n", n,
                    1e3 * own.best, flops / own.best * 1e-9, 1e3 * lapack.best,
                    1e3 * lapack.best_core, flops / lapack.best_core * 1e-9,
                    own.best / lapack.best, own.best / lapack.best_core,
                    own.pivots == lapack.pivots ? "same" : "differ",
                    residual(a0, own.lu, own.pivots, n), residual(a0, lapack.lu, lapack.pivots, n));
        std::fflush(stdout);
    }
    KSMfreeenv(env);
    return failed;
}
