// Pivoting factors of symmetric indefinite matrices: the 1x1 and 2x2
// pivots, the stored form of D, the quality and the counters on small
// matrices worked out by hand; on random KKT matrices [[H, A^T], [A,
// -delta I]] the inertia against the signs of the eigenvalues LAPACK
// computes, the backward error of solves with the factor, and the panel
// interchanges staying inside their panels, for every panel width, in
// both orders and both precisions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "barrier/cholesky_factor.h"
#include "barrier/cholesky_numeric.h"
#include "barrier/cholesky_pivoting.h"
#include "barrier/cholesky_solve.h"
#include "factor_test_env.h"
#include "kestrum_c.h"
#include "kkt_test_matrix.h"
#include "runtime/errors.h"

namespace {

using factor_test::build_factor;
using factor_test::dense;
using factor_test::eigen_inertia;
using factor_test::Inertia;
using factor_test::multiply;
using factor_test::HookedEnv;
using factor_test::random_kkt;
using factor_test::random_perm;
using factor_test::recut_panels;
using factor_test::set_threads;
using factor_test::SymMatrix;

SymMatrix from_dense(const std::vector<std::vector<double>> &d) {
    SymMatrix a(int32_t(d.size()));
    for (size_t r = 0; r < d.size(); r++) {
        a.diag[r] = d[r][r];
        for (size_t c = 0; c < r; c++)
            if (d[r][c] != 0.0) a.add(int32_t(r), int32_t(c), d[r][c]);
    }
    return a;
}

// ||A x - b|| / (||A|| ||x|| + ||b||), Frobenius norm for A.
double backward_error(const SymMatrix &a, const std::vector<double> &x, const std::vector<double> &b) {
    const std::vector<double> d = dense(a);
    const size_t n = size_t(a.n);
    double r = 0.0, na = 0.0, nx = 0.0, nb = 0.0;
    for (size_t i = 0; i < n; i++) {
        double s = 0.0;
        for (size_t j = 0; j < n; j++) {
            s += d[j * n + i] * x[j];
            na += d[j * n + i] * d[j * n + i];
        }
        r += (s - b[i]) * (s - b[i]);
        nx += x[i] * x[i];
        nb += b[i] * b[i];
    }
    return std::sqrt(r) / (std::sqrt(na) * std::sqrt(nx) + std::sqrt(nb));
}

// x = A^-1 b through cholesky_solve with the factor, in the caller's order.
std::vector<double> solve(Model *model, CholeskyFactor *f, const std::vector<double> &b) {
    std::vector<double> y(b.size());
    for (size_t i = 0; i < b.size(); i++) y[size_t(f->perm[i])] = b[i];
    EXPECT_EQ(cholesky_solve(model, f, y.data(), y.data()), 0);
    std::vector<double> x(b.size());
    for (size_t i = 0; i < b.size(); i++) x[i] = y[size_t(f->perm[i])];
    return x;
}

// The solution after steps rounds of iterative refinement with the factor.
// Pivots restricted to a panel bound the growth of L less than pivoting
// over the whole matrix would, so a single solve has a backward error
// above rounding level; refinement recovers it as long as the factor is a
// correct factor of the matrix, and does not when a kernel is wrong.
std::vector<double> refined_solve(Model *model, CholeskyFactor *f, const SymMatrix &a,
                                  const std::vector<double> &b, int steps) {
    std::vector<double> x = solve(model, f, b);
    for (int k = 0; k < steps; k++) {
        const std::vector<double> ax = multiply(a, x);
        std::vector<double> r(b.size());
        for (size_t i = 0; i < b.size(); i++) r[i] = b[i] - ax[i];
        const std::vector<double> dx = solve(model, f, r);
        for (size_t i = 0; i < b.size(); i++) x[i] += dx[i];
    }
    return x;
}

// Every panel's pivot order is a permutation of its own positions.
void expect_pivots_inside_panels(const CholeskyFactor *f) {
    for (int32_t p = 0; p < f->dim; p += f->panel_map[p]) {
        const int32_t w = f->panel_map[p];
        std::vector<int32_t> seen(f->panel_pivot + p, f->panel_pivot + p + w);
        std::sort(seen.begin(), seen.end());
        for (int32_t i = 0; i < w; i++) ASSERT_EQ(seen[size_t(i)], p + i) << "panel " << p;
    }
}

// Whether a 2x2 pivot lies in a panel with rows below its block, whose
// update of later panels then goes through the 2x2 form.
bool block_pivot_updates_others(const CholeskyFactor *f) {
    for (int32_t j = 0; j < f->dim; j++) {
        const int32_t p = j + std::min(f->panel_map[j], 0);
        if (pivot_block_at(f, j) && f->col_count[p] > f->panel_map[p]) return true;
    }
    return false;
}

struct HandCase {
    const char *name;
    std::vector<std::vector<double>> a;
    int32_t blocks, perturbed;
    Inertia inertia;
    double quality;  // NaN: not checked
    std::function<void(const CholeskyFactor *)> check;
};

std::vector<HandCase> hand_cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    return {
        {"swap_matrix", {{0, 1}, {1, 0}}, 1, 0, {1, 1, 0}, 1e100,
         [](const CholeskyFactor *f) {
             EXPECT_EQ(f->diag[0], 1e-100);
             EXPECT_EQ(f->diag_inv[0], 0.0);
             EXPECT_EQ(f->diag[1], 0.0);
             EXPECT_EQ(f->diag_inv[1], 1.0);
         }},
        // det -1.25 over the references' product -0.25.
        {"indefinite_block", {{0.5, 1}, {1, -0.5}}, 1, 0, {1, 1, 0}, 5.0, nullptr},
        {"diagonal", {{4, 0}, {0, -3}}, 0, 0, {1, 1, 0}, 1.0,
         [](const CholeskyFactor *f) {
             for (int32_t j = 0; j < 2; j++) EXPECT_EQ(f->diag_inv[j], 1.0 / f->diag[j]);
         }},
        // Both orders leave a second pivot of about 1e-14 against 1.
        {"tiny_positive_pivot", {{1, 1}, {1, 1 + 1e-14}}, 0, 1, {2, 0, 0}, nan,
         [](const CholeskyFactor *f) {
             EXPECT_NEAR(f->diag[1], 1e-10, 1e-22);
             EXPECT_LT(f->quality, 1e-13);
         }},
        {"tiny_negative_pivot", {{1, 1}, {1, 1 - 1e-14}}, 0, 1, {1, 1, 0}, nan,
         [](const CholeskyFactor *f) { EXPECT_NEAR(f->diag[1], -1e-10, 1e-22); }},
        // The growth test sends a large diagonal entry in by an interchange
        // (a 1x1 pivot 5), or a partner row in for a 2x2 block.
        {"swap_to_1x1", {{0, 1, 0}, {1, 5, 2}, {0, 2, 1}}, -1, 0, {2, 1, 0}, nan, nullptr},
        {"swap_to_2x2", {{0, 0.1, 1}, {0.1, 0, 0}, {1, 0, 0.05}}, -1, 0, {2, 1, 0}, nan, nullptr},
        {"nan_pivot", {{nan, 0}, {0, 1}}, 0, 0, {1, 0, 1}, 0.0, nullptr},
        // A NaN in a 2x2 block must show in the quality as a NaN 1x1 pivot does.
        {"nan_in_block", {{0, 1}, {1, nan}}, 1, 0, {1, 1, 0}, 0.0, nullptr},
        // 1/inf is 0: a 1x1 pivot that reads like the start of a 2x2 block
        // at the last position, with no partner.
        {"infinite_last_pivot", {{inf}}, 0, 0, {1, 0, 0}, nan, nullptr},
    };
}

class PivotHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(PivotHand, PivotsQualityAndInertia) {
    const HandCase &c = GetParam();
    HookedEnv h;
    const long before = h.live();
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), from_dense(c.a), {}, 1, &f, 1), 0);
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    if (c.blocks >= 0) {
        EXPECT_EQ(f->pivot_blocks, c.blocks);
    }
    EXPECT_EQ(f->perturbed_pivots, c.perturbed);
    EXPECT_EQ(f->n_pos, c.inertia.pos);
    EXPECT_EQ(f->n_neg, c.inertia.neg);
    EXPECT_EQ(f->n_zero, c.inertia.zero);
    if (!std::isnan(c.quality)) {
        EXPECT_DOUBLE_EQ(f->quality, c.quality);
    }
    if (c.check) c.check(f);
    ASSERT_NO_FATAL_FAILURE(expect_pivots_inside_panels(f));
    cholesky_factor_free(h.env(), f);
    EXPECT_EQ(h.live(), before);
}

INSTANTIATE_TEST_SUITE_P(Matrices, PivotHand, ::testing::ValuesIn(hand_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

// The swap matrix solves through its 2x2 block: [[0, 1], [1, 0]] x = b
// gives x = (b1, b0); a dropped-looking infinite pivot gives 0.
TEST(PivotSolve, TwoByTwoBlockAndInfinitePivot) {
    HookedEnv h;
    CholeskyFactor *f = nullptr;
    ASSERT_EQ(build_factor(h.model(), from_dense({{0, 1}, {1, 0}}), {}, 1, &f, 1), 0);
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    const std::vector<double> x = solve(h.model(), f, {3.0, -7.0});
    EXPECT_DOUBLE_EQ(x[0], -7.0);
    EXPECT_DOUBLE_EQ(x[1], 3.0);
    cholesky_factor_free(h.env(), f);
    ASSERT_EQ(build_factor(h.model(), from_dense({{std::numeric_limits<double>::infinity()}}), {}, 1, &f, 1), 0);
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    EXPECT_EQ(solve(h.model(), f, {2.0})[0], 0.0);
    cholesky_factor_free(h.env(), f);
}

struct KktCase {
    const char *name;
    int32_t nh, m, h_per_col, a_per_row;
    double delta, zero_share;
    uint32_t seed;
};

class PivotKkt : public ::testing::TestWithParam<KktCase> {};

// Every panel width, the natural and a random order.  Interchanges stay
// inside their panels; a factorization that replaced no pivot has the
// inertia of the eigenvalues and solves to a backward error at rounding
// level.  Zero diagonals that a panel cannot pair with a partner (a panel
// of width 1 has none) are replaced by the threshold instead: such a run is
// only checked for its panels.
TEST_P(PivotKkt, InertiaAndSolvesForEveryCut) {
    const KktCase &c = GetParam();
    const SymMatrix a = random_kkt(c.nh, c.m, c.delta, c.zero_share, c.seed, c.h_per_col, c.a_per_row);
    const Inertia want = eigen_inertia(a);
    ASSERT_EQ(want.zero, 0);
    std::mt19937 rng(c.seed + 1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> b(size_t(a.n));
    for (double &v : b) v = u(rng);
    int exact_runs = 0;
    bool updates_seen = false;
    for (bool shuffle : {false, true}) {
        for (int32_t width : {1, 2, 3, 7, 24, CHOLESKY_PANEL_MAX}) {
            SCOPED_TRACE(std::string(shuffle ? "random order" : "natural order") + ", width " + std::to_string(width));
            HookedEnv h;
            const long before = h.live();
            CholeskyFactor *f = nullptr;
            ASSERT_EQ(build_factor(h.model(), a, shuffle ? random_perm(a.n, c.seed) : std::vector<int32_t>{}, 1, &f, 1), 0);
            ASSERT_NO_FATAL_FAILURE(recut_panels(h.env(), f, width));
            ASSERT_NO_FATAL_FAILURE(set_threads(h.model(), f, 1));
            ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
            ASSERT_NO_FATAL_FAILURE(expect_pivots_inside_panels(f));
            EXPECT_EQ(f->n_pos + f->n_neg + f->n_zero, a.n);
            if (c.zero_share == 0.0) {
                EXPECT_EQ(f->perturbed_pivots, 0);
            }
            if (f->perturbed_pivots == 0) {
                exact_runs++;
                EXPECT_EQ(f->n_pos, want.pos);
                EXPECT_EQ(f->n_neg, want.neg);
                EXPECT_EQ(f->n_zero, 0);
                EXPECT_LE(backward_error(a, solve(h.model(), f, b), b), 1e-6);
                EXPECT_LE(backward_error(a, refined_solve(h.model(), f, a, b, 2), b), 1e-14);
                updates_seen = updates_seen || block_pivot_updates_others(f);
            }
            cholesky_factor_free(h.env(), f);
            EXPECT_EQ(h.live(), before);
        }
    }
    EXPECT_GE(exact_runs, 1);
    if (c.zero_share > 0) {
        EXPECT_TRUE(updates_seen) << "no exact run had a 2x2 pivot updating another panel";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, PivotKkt,
    ::testing::Values(KktCase{"small_regularized", 30, 12, 2, 3, 1e-8, 0.3, 1},
                      KktCase{"dense_zero_diagonals", 70, 30, 40, 30, 0.0, 0.5, 2},
                      KktCase{"sparse_indefinite", 200, 60, 3, 3, 1e-6, 0.0, 3},
                      KktCase{"many_rows", 90, 80, 2, 3, 1e-4, 0.0, 4},
                      KktCase{"h_mostly_zero", 60, 30, 30, 20, 1e-6, 0.8, 5},
                      // More than one full panel of 240 in one supernode.
                      KktCase{"dense_wide", 300, 100, 150, 100, 1e-8, 0.2, 6}),
    [](const auto &info) { return std::string(info.param.name); });

// Single precision: a run of poor quality (every 2x2 block of negative
// determinant is one) is redone in double; one kept in floats is accurate
// to their rounding.
TEST(PivotSingle, RedoneInDoubleOrAccurateInFloats) {
    for (double zero_share : {0.0, 0.4}) {
        SCOPED_TRACE("zero share " + std::to_string(zero_share));
        const SymMatrix a = random_kkt(150, 60, 1e-2, zero_share, 9, 20, 20);
        const Inertia want = eigen_inertia(a);
        HookedEnv h;
        CholeskyFactor *f = nullptr;
        ASSERT_EQ(build_factor(h.model(), a, random_perm(a.n, 4), 1, &f, 1), 0);
        f->single_precision = 1;
        ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
        if (f->pivot_blocks > 0) {
            EXPECT_EQ(f->single_precision, 0);
        }
        EXPECT_EQ(f->n_pos, want.pos);
        EXPECT_EQ(f->n_neg, want.neg);
        std::vector<double> b(size_t(a.n), 1.0);
        // As accurate as double arithmetic gets on n-term products: a few
        // units in the last place, whatever the compiler's order of them.
        EXPECT_LE(backward_error(a, refined_solve(h.model(), f, a, b, 3), b),
                  a.n * std::numeric_limits<double>::epsilon());
        cholesky_factor_free(h.env(), f);
    }
}

// A refactorization with new values of the same pattern starts afresh: the
// pivot order and D of the second run do not depend on the first.
TEST(PivotRefactor, SecondRunEqualsAFreshOne) {
    const SymMatrix first = random_kkt(80, 30, 1e-6, 0.4, 12, 20, 10);
    SymMatrix second = first;
    for (double &d : second.diag) d = -d + 0.25;
    HookedEnv h;
    CholeskyFactor *f = nullptr, *g = nullptr;
    ASSERT_EQ(build_factor(h.model(), first, {}, 1, &f, 1), 0);
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    // The same pattern with the new values, in the same caller's order.
    for (int32_t c = 0; c < second.n; c++) f->mat_diag[c] = second.diag[size_t(c)];
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, f, nullptr), 0);
    ASSERT_EQ(build_factor(h.model(), second, {}, 1, &g, 1), 0);
    ASSERT_EQ(cholesky_numeric(h.model(), nullptr, g, nullptr), 0);
    ASSERT_EQ(f->dim, g->dim);
    for (int32_t j = 0; j < f->dim; j++) {
        EXPECT_EQ(f->panel_pivot[j], g->panel_pivot[j]);
        EXPECT_EQ(f->diag[j], g->diag[j]);
    }
    EXPECT_EQ(f->n_pos, g->n_pos);
    EXPECT_EQ(f->n_neg, g->n_neg);
    cholesky_factor_free(h.env(), f);
    cholesky_factor_free(h.env(), g);
}

}  // namespace
