// Pivoting factors on the factor's worker threads: one and eight threads
// give the same values, pivot orders, D, inertia and counters bit for bit,
// and the threaded solves the serial solution up to rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_solve.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "kkt_test_matrix.h"
#include "runtime/threads.h"
#include "sanitizer_build.h"

namespace {

using factor_test::build_factor;
using factor_test::HookedEnv;
using factor_test::random_kkt;
using factor_test::random_perm;
using factor_test::recut_panels;
using factor_test::set_threads;
using factor_test::SymMatrix;

// Factors one matrix twice through the same factor object, with one thread and then with eight,
// and compares copies of everything the factorization left behind. Each run overwrites the
// factor's arrays and counters, so the first outcome must be copied out before the second run
// starts. The factor itself is compared exactly, the solution only within a tolerance. The
// comparison is repeated for several panel widths, each with a fresh environment and factor.
struct Result {
    std::vector<unsigned char> values;
    std::vector<double> diag, diag_inv, x;
    std::vector<int32_t> pivot;
    int32_t pos = 0, neg = 0, zero = 0, perturbed = 0, blocks = 0;
    double quality = 0.0;
};

Result factor_and_solve(Model *model, CholeskyFactor *f, int32_t threads) {
    f->threads = threads;
    // Both runs write into the same storage, so the old values are wiped first; otherwise entries
    // the second run failed to compute would still hold the first run's results and compare equal.
    // The fill makes each double a huge finite number, about 1e306, which also spoils any sum that
    // reads an entry too early.
    std::memset(f->col_values[0], 0x7f, size_t(f->nnz) * sizeof(double));
    // A fatal assertion needs a void function, so a failure here is recorded and the copying goes
    // on.
    EXPECT_EQ(cholesky_numeric(model, nullptr, f, nullptr), 0);
    Result r;
    const auto *v = reinterpret_cast<const unsigned char *>(f->col_values[0]);
    r.values.assign(v, v + size_t(f->nnz) * sizeof(double));
    r.diag.assign(f->diag, f->diag + f->dim);
    r.diag_inv.assign(f->diag_inv, f->diag_inv + f->dim);
    r.pivot.assign(f->panel_pivot, f->panel_pivot + f->dim);
    r.pos = f->n_pos;
    r.neg = f->n_neg;
    r.zero = f->n_zero;
    r.perturbed = f->perturbed_pivots;
    r.blocks = f->pivot_blocks;
    r.quality = f->quality;
    r.x.assign(size_t(f->dim), 0.0);
    // The right-hand side varies by position, 1.0 at 0 and 1.5 at 500, so misplaced components
    // show up.
    for (int32_t i = 0; i < f->dim; i++) r.x[size_t(i)] = 1.0 + 0.001 * i;
    EXPECT_EQ(cholesky_solve(model, f, r.x.data(), r.x.data()), 0);
    return r;
}

TEST(PivotThreads, OneAndEightThreadsGiveTheSameFactor) {
    const int32_t threads = 8;
    for (int32_t width : {4, 24, CHOLESKY_PANEL_MAX}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const SymMatrix a = SANITIZER_BUILD ? random_kkt(300, 100, 1e-6, 0.0, 21, 4, 4)
                                            : random_kkt(900, 300, 1e-6, 0.0, 21, 4, 4);
        HookedEnv h(threads);
        ASSERT_EQ(KSMstartenv(h.env()), 0);
        // Counted after the environment has started, so its own allocations are on both sides of
        // the final check.
        const long before = h.live();
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build_factor(h.model(), a, random_perm(a.n, 8), threads, &f, 1), 0);
        ASSERT_NO_FATAL_FAILURE(recut_panels(h.env(), f, width));
        ASSERT_NO_FATAL_FAILURE(set_threads(h.model(), f, threads));
        // With a single task there would be nothing to share between threads.
        ASSERT_GT(f->task_count, 1);
        const Result one = factor_and_solve(h.model(), f, 1);
        const Result many = factor_and_solve(h.model(), f, threads);
        // Ensures the matrix really led to pivot blocks.
        EXPECT_GT(one.blocks, 0);
        EXPECT_EQ(one.perturbed, 0);
        EXPECT_TRUE(one.values == many.values);
        // Comparing bytes also tells 0.0 from -0.0, which == would not.
        EXPECT_EQ(std::memcmp(one.diag.data(), many.diag.data(), sizeof(double) * one.diag.size()), 0);
        EXPECT_EQ(std::memcmp(one.diag_inv.data(), many.diag_inv.data(), sizeof(double) * one.diag.size()), 0);
        EXPECT_TRUE(one.pivot == many.pivot);
        EXPECT_EQ(one.pos, many.pos);
        EXPECT_EQ(one.neg, many.neg);
        EXPECT_EQ(one.zero, many.zero);
        EXPECT_EQ(one.perturbed, many.perturbed);
        EXPECT_EQ(one.blocks, many.blocks);
        EXPECT_EQ(one.quality, many.quality);
        // The threaded solve gathers where the serial one pushes: the same
        // solution up to the order of the sums.
        double big = 0.0;
        // The tolerance scales with the largest component: a maximum of 50 allows 5e-5.
        for (double v : one.x) big = std::max(big, std::fabs(v));
        for (size_t i = 0; i < one.x.size(); i++) EXPECT_NEAR(many.x[i], one.x[i], 1e-6 * big) << i;
        cholesky_factor_free(h.env(), f);
        // Idle pool workers hold allocations, so they must stop before the count.
        thread_pool_stop_idle(h.env());
        EXPECT_EQ(h.live(), before);
    }
}

}  // namespace
