// Refinement of the barrier's augmented-system solves: the residual of a
// candidate against the dense system; both modes bring a perturbed
// solution to the tolerance and to the dense solution; the number of
// corrections and passes they take (read from the work they charge) when
// the tolerance is met at once, when a correction gains less than 1%, and
// with a zero tolerance; the Krylov mode where the factor is a poor
// preconditioner of a badly scaled system; bad input; allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "augmented_test_system.h"
#include "barrier/barrier_refine.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/normal_solve.h"
#include "factor_test_env.h"
#include "model/model.h"
#include "normal_test_problem.h"
#include "normal_test_solved.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using factor_test::HookedEnv;
using namespace normal_test;

using RefineFn = int (*)(Model *, BarrierWork *, CholeskyFactor *, double *, double *, const double *,
                         const double *, double *, double *, WorkCounter *);

// A factored problem with its augmented system: the right-hand side and
// the dense solution of the system the residual uses.  With a mismatch the
// residual's theta_inv is moved off the factor's by up to that many
// decades, so that the factor solves a nearby system only.
struct Aug {
    HookedEnv h;
    Solved st;
    RefineScratch sc;
    ConeBlocks cb;
    std::vector<double> k, rhs, exact;
    int32_t n = 0, m = 0, nm = 0;

    BarrierWork *bw() { return &st.b.bw; }
    Model *model() { return h.model(); }
    const double *r_x() const { return rhs.data(); }
    const double *r_y() const { return rhs.data() + nm; }
    ~Aug() { release(&h, &st); }
};

// With cone sizes the leading columns become cones (add_scaled_cones).
void prepare(Aug *a, const Problem &base, double mismatch, uint32_t seed,
             const std::vector<int32_t> &cone_sizes = {}) {
    Problem pr = base;
    Cones cones;
    if (!cone_sizes.empty()) add_scaled_cones(&pr, cone_sizes, seed, &cones, &a->cb);
    ASSERT_NO_FATAL_FAILURE(factor_problem(&a->h, pr, cones, false, false, &a->st));
    BarrierWork &bw = a->st.b.bw;
    if (!cone_sizes.empty()) attach_cone_blocks(&bw, &a->cb);
    a->n = bw.cols;
    a->m = bw.rows;
    a->nm = a->n + a->m;
    if (mismatch > 0.0) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> d(-mismatch, mismatch);
        for (double &t : a->st.theta_inv) t *= std::pow(10.0, d(rng));
    }
    attach_refine_scratch(&bw, &a->sc);
    a->k = augmented_matrix(a->st.b, cone_sizes.empty() ? nullptr : &a->cb);
    a->rhs = random_vector(size_t(a->nm + a->m), seed + 1);
    a->exact = augmented_solve(a->k, a->rhs);
}

// The candidate split for the routines: dx (n + m) and dy (m).
struct Cand {
    std::vector<double> dx, dy;
};

Cand split(const Aug &a, const std::vector<double> &v) {
    return {std::vector<double>(v.begin(), v.begin() + a.nm), std::vector<double>(v.begin() + a.nm, v.end())};
}

std::vector<double> joined(const Cand &c) {
    std::vector<double> v = c.dx;
    v.insert(v.end(), c.dy.begin(), c.dy.end());
    return v;
}

// The exact solution moved by a relative amount.
Cand perturbed(const Aug &a, double amount, uint32_t seed) {
    std::vector<double> v = a.exact;
    const std::vector<double> e = random_vector(v.size(), seed);
    for (size_t i = 0; i < v.size(); i++) v[i] += amount * e[i] * (1.0 + std::fabs(v[i]));
    return split(a, v);
}

double rel_distance(const std::vector<double> &a, const std::vector<double> &b) {
    double d = 0.0, s = 0.0;
    for (size_t i = 0; i < a.size(); i++) {
        d = std::max(d, std::fabs(a[i] - b[i]));
        s = std::max(s, std::fabs(b[i]));
    }
    return d / s;
}

struct Outcome {
    int rc = -1;
    Cand out;
    double row = -1.0, col = -1.0;
    double solves = -1.0;  // solves made, from the work charged
};

// One refinement from c at the given tolerance, on a counter of rate 1.
// The work is 2F for the first residual plus, per mode-1 correction, a
// solve S and a residual 2F, and for mode 2 one solve S and, per pass, a
// solve, the product with K and a residual: S + 4F (F = flops_est, S = the
// factor's solve work, its two single products and 11 m + 4 n).
Outcome refine_from(Aug *a, RefineFn fn, const Cand &c, double tol) {
    Outcome r;
    r.out = c;
    a->bw()->tol.refine = tol;
    WorkCounter counter;
    work_counter_init(&counter, 0);
    counter.rate = 1.0;
    r.rc = fn(a->model(), a->bw(), a->st.f, r.out.dx.data(), r.out.dy.data(), a->r_x(), a->r_y(), &r.row,
              &r.col, &counter);
    const double f = a->bw()->run.flops_est;
    const double s = a->st.f->solve_ops + 2.0 * f + 11.0 * a->m + 4.0 * a->n;
    const double w = counter.work - 2.0 * f;
    if (fn == barrier_refine) {
        r.solves = w / (s + 2.0 * f);
    } else {
        r.solves = w <= 0.0 ? 0.0 : 1.0 + (w - s) / (s + 4.0 * f);
    }
    return r;
}

bool all_zero(const std::vector<double> &v, size_t count) {
    return std::all_of(v.begin(), v.begin() + long(count), [](double x) { return x == 0.0; });
}

Problem problem_by_name(const std::string &name) {
    if (name == "random") return random_problem(30, 70, 5);
    if (name == "dense columns") {
        Problem pr = random_problem(40, 90, 6);
        make_dense(&pr, {3, 50});
        return pr;
    }
    return random_problem(12, 20, 7);
}

// The residual against the dense system: out = rhs - K cand, x part then
// y part, on problems with equality rows and with dense columns.
TEST(AugResidual, MatchesTheDenseSystem) {
    for (const char *name : {"random", "dense columns"}) {
        SCOPED_TRACE(name);
        Aug a;
        ASSERT_NO_FATAL_FAILURE(prepare(&a, problem_by_name(name), 0.0, 3));
        const std::vector<double> cand = random_vector(a.rhs.size(), 9, -5.0, 5.0);
        std::vector<double> out(cand.size(), 7.0);
        barrier_aug_residual(a.model(), a.bw(), cand.data(), a.r_x(), a.r_y(), out.data(), nullptr);
        const std::vector<double> kc = augmented_product(a.k, cand);
        for (size_t i = 0; i < out.size(); i++)
            EXPECT_NEAR(out[i], a.rhs[i] - kc[i], 1e-12 * (1.0 + std::fabs(kc[i]))) << "entry " << i;
    }
}

// From the dense solution moved by 1e-4, each mode meets the tolerance,
// reports the norms of the solution it returns and lands on the dense
// solution; mode 1 leaves its scratch zero.
TEST(Refine, BringsAPerturbedSolutionToTheTolerance) {
    struct Mode {
        const char *name;
        RefineFn fn;
    };
    for (const char *name : {"random", "dense columns", "small"}) {
        for (const Mode &mode : {Mode{"mode 1", barrier_refine}, Mode{"mode 2", barrier_refine_krylov}}) {
            SCOPED_TRACE(std::string(name) + ", " + mode.name);
            Aug a;
            ASSERT_NO_FATAL_FAILURE(prepare(&a, problem_by_name(name), 0.0, 11));
            const double tol = 1e-9;
            const Cand start = perturbed(a, 1e-4, 4);
            const Outcome r = refine_from(&a, mode.fn, start, tol);
            ASSERT_EQ(r.rc, 0);
            double row = 0.0, col = 0.0;
            residual_norms(a.k, joined(r.out), a.rhs, a.nm, &row, &col);
            EXPECT_LT(row * row + col * col, tol * tol);
            EXPECT_NEAR(r.row, row, 1e-12);
            EXPECT_NEAR(r.col, col, 1e-12);
            EXPECT_LT(rel_distance(joined(r.out), a.exact), 1e-10);
            EXPECT_GE(r.solves, 1.0);
            if (mode.fn == barrier_refine) {
                const size_t nm = size_t(a.nm);
                EXPECT_TRUE(all_zero(a.sc.d7, nm) && all_zero(a.sc.d9, nm) && all_zero(a.sc.d14, nm) &&
                            all_zero(a.sc.d15, nm));
            }
        }
    }
}

// How far each mode goes: a solution already within the tolerance comes
// back unchanged with its norms and no solve (mode 1 still zeroes its
// scratch, filled with 3 here).  From where mode 1 with a zero tolerance
// stopped (its last correction gained less than 1%), mode 1 makes that
// correction once more and discards it, and mode 2 (on a right-hand side
// scaled up so that no quiet stop comes first) stops after three passes
// without gain.  With a factor of a nearby system each correction
// gains, and a zero tolerance lets mode 1 take exactly five.
TEST(Refine, StopsAsTheRulesSay) {
    struct Case {
        const char *name;
        RefineFn fn;
        double mismatch;
        double perturb;  // relative move of the start from the dense solution;
                         // 0: where mode 1 with a zero tolerance stops
        double tol;
        double solves;
        bool unchanged;
        // Scales the right-hand side: a large one keeps the products of
        // passes at rounding level above the quiet stop at 1e-16.
        double rhs_scale = 1.0;
    };
    const std::vector<Case> cases = {
        {"mode 1, within the tolerance", barrier_refine, 0.0, 1e-6, 1.0, 0.0, true},
        {"mode 2, within the tolerance", barrier_refine_krylov, 0.0, 1e-6, 1.0, 0.0, true},
        {"mode 1, no gain", barrier_refine, 0.0, 0.0, 0.0, 1.0, true},
        {"mode 1, five corrections", barrier_refine, 0.15, 1e-2, 0.0, 5.0, false},
        {"mode 2, no gain in three passes", barrier_refine_krylov, 0.0, 0.0, 0.0, 4.0, true, 1e40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Aug a;
        ASSERT_NO_FATAL_FAILURE(prepare(&a, problem_by_name("random"), c.mismatch, 21));
        for (size_t i = 0; i < a.rhs.size(); i++) {
            a.rhs[i] *= c.rhs_scale;
            a.exact[i] *= c.rhs_scale;
        }
        a.sc.d7.assign(a.sc.d7.size(), 3.0);
        a.sc.d9.assign(a.sc.d9.size(), 3.0);
        a.sc.d14.assign(a.sc.d14.size(), 3.0);
        a.sc.d15.assign(a.sc.d15.size(), 3.0);
        Cand start = perturbed(a, c.perturb, 8);
        Outcome first;
        if (c.perturb == 0.0) {
            first = refine_from(&a, barrier_refine, start, 0.0);
            ASSERT_EQ(first.rc, 0);
            start = first.out;
        }
        const Outcome r = refine_from(&a, c.fn, start, c.tol);
        ASSERT_EQ(r.rc, 0);
        EXPECT_DOUBLE_EQ(r.solves, c.solves);
        double row = 0.0, col = 0.0;
        residual_norms(a.k, joined(r.out), a.rhs, a.nm, &row, &col);
        if (c.perturb == 0.0) {
            // At rounding level only the routines' own residual is
            // meaningful: the start's norms as the first run found them.
            EXPECT_EQ(r.row, first.row);
            EXPECT_EQ(r.col, first.col);
        } else {
            EXPECT_NEAR(r.row, row, 1e-12 + 1e-9 * row);
            EXPECT_NEAR(r.col, col, 1e-12 + 1e-9 * col);
        }
        if (c.unchanged) {
            EXPECT_TRUE(r.out.dx == start.dx && r.out.dy == start.dy);
        } else {
            double row0 = 0.0, col0 = 0.0;
            residual_norms(a.k, joined(start), a.rhs, a.nm, &row0, &col0);
            EXPECT_LT(row * row + col * col, 0.99 * (row0 * row0 + col0 * col0));
        }
        if (c.fn == barrier_refine) {
            const size_t nm = size_t(a.nm);
            EXPECT_TRUE(all_zero(a.sc.d7, nm) && all_zero(a.sc.d9, nm) && all_zero(a.sc.d14, nm) &&
                        all_zero(a.sc.d15, nm));
        }
    }
}

// A badly scaled system (theta from 1e-4 to 1e4) whose factor belongs to a
// system up to half a decade away on every diagonal entry: plain refinement
// gets nowhere near the tolerance, the Krylov mode meets it and lands on
// the dense solution.
TEST(RefineKrylov, PoorPreconditionerOfABadlyScaledSystem) {
    Problem pr = random_problem(30, 70, 13);
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> lt(-4.0, 4.0);
    for (double &t : pr.theta) t = std::pow(10.0, lt(rng));
    const double tol = 1e-8;
    Aug a1, a2;
    ASSERT_NO_FATAL_FAILURE(prepare(&a1, pr, 0.5, 31));
    ASSERT_NO_FATAL_FAILURE(prepare(&a2, pr, 0.5, 31));
    // The start is the factor's own solve, as in the barrier.
    Cand start = split(a1, std::vector<double>(a1.rhs.size(), 0.0));
    std::vector<double> dy(size_t(a1.st.f->dim), 0.0);
    ASSERT_EQ(barrier_solve_normal(a1.model(), a1.bw(), a1.st.f, start.dx.data(), dy.data(), a1.r_x(), a1.r_y(),
                                   nullptr),
              0);
    std::copy(dy.begin(), dy.begin() + a1.m, start.dy.begin());
    const Outcome plain = refine_from(&a1, barrier_refine, start, tol);
    const Outcome krylov = refine_from(&a2, barrier_refine_krylov, start, tol);
    ASSERT_EQ(plain.rc, 0);
    ASSERT_EQ(krylov.rc, 0);
    EXPECT_GT(plain.row * plain.row + plain.col * plain.col, tol * tol);
    double row = 0.0, col = 0.0;
    residual_norms(a2.k, joined(krylov.out), a2.rhs, a2.nm, &row, &col);
    EXPECT_LT(row * row + col * col, tol * tol);
    EXPECT_NEAR(krylov.row, row, 1e-12);
    EXPECT_NEAR(krylov.col, col, 1e-12);
    EXPECT_LT(rel_distance(joined(krylov.out), a2.exact), 1e-6);

    // With a zero tolerance it goes on, within its 100 passes, to a
    // solution at least as good.
    const Outcome careful = refine_from(&a2, barrier_refine_krylov, start, 0.0);
    ASSERT_EQ(careful.rc, 0);
    EXPECT_LT(careful.solves, 101.0);
    EXPECT_LE(careful.row * careful.row + careful.col * careful.col, row * row + col * col);
}

// Cones on the leading columns: the residual subtracts the products
// with the cone blocks (Lorentz-scaled blocks, their heads' diagonal negative), and
// both modes refine a perturbed solution to the tolerance.
TEST(RefineCones, ResidualAndRefinement) {
    const std::vector<int32_t> sizes = {3, 4, 2};
    {
        SCOPED_TRACE("residual");
        Aug a;
        ASSERT_NO_FATAL_FAILURE(prepare(&a, random_problem(30, 70, 8), 0.0, 3, sizes));
        const std::vector<double> cand = random_vector(a.rhs.size(), 9, -5.0, 5.0);
        std::vector<double> out(cand.size(), 7.0);
        barrier_aug_residual(a.model(), a.bw(), cand.data(), a.r_x(), a.r_y(), out.data(), nullptr);
        const std::vector<double> kc = augmented_product(a.k, cand);
        for (size_t i = 0; i < out.size(); i++)
            EXPECT_NEAR(out[i], a.rhs[i] - kc[i], 1e-12 * (1.0 + std::fabs(kc[i]))) << "entry " << i;
    }
    for (RefineFn fn : {barrier_refine, barrier_refine_krylov}) {
        SCOPED_TRACE(fn == barrier_refine ? "mode 1" : "mode 2");
        Aug a;
        ASSERT_NO_FATAL_FAILURE(prepare(&a, random_problem(30, 70, 8), 0.0, 11, sizes));
        const double tol = 1e-9;
        const Outcome r = refine_from(&a, fn, perturbed(a, 1e-4, 4), tol);
        ASSERT_EQ(r.rc, 0);
        double row = 0.0, col = 0.0;
        residual_norms(a.k, joined(r.out), a.rhs, a.nm, &row, &col);
        EXPECT_LT(row * row + col * col, tol * tol);
        EXPECT_NEAR(r.row, row, 1e-12);
        EXPECT_NEAR(r.col, col, 1e-12);
        EXPECT_LT(rel_distance(joined(r.out), a.exact), 1e-10);
    }
}

// Missing records or arrays and dimensions that disagree are refused
// before anything is written; the norms are 0.
TEST(Refine, BadInputIsRefused) {
    struct Bad {
        const char *what;
        int rc;
        bool mode1_only;
        std::function<void(Aug *)> spoil;
    };
    const std::vector<Bad> bads = {
        {"no model data", ERR_NULL_ARGUMENT, false, [](Aug *a) { a->model()->data = nullptr; }},
        {"no theta_inv", ERR_NULL_ARGUMENT, false, [](Aug *a) { a->bw()->scaling.theta_inv = nullptr; }},
        {"no refinement vector", ERR_NULL_ARGUMENT, false, [](Aug *a) { a->bw()->dir[15] = nullptr; }},
        {"no residual vector", ERR_NULL_ARGUMENT, true, [](Aug *a) { a->bw()->dir[7] = nullptr; }},
        {"cones without their scratch", ERR_NULL_ARGUMENT, false,
         [](Aug *a) {
             a->bw()->cone_vars = 2;
             a->bw()->cone.work = nullptr;
         }},
        {"columns disagree", ERR_INVALID_ARGUMENT, false, [](Aug *a) { a->bw()->cols--; }},
        {"rows disagree", ERR_INVALID_ARGUMENT, false, [](Aug *a) { a->bw()->rows++; }},
        {"cone columns beyond n", ERR_INVALID_ARGUMENT, false,
         [](Aug *a) { a->bw()->cone_vars = a->bw()->cols + 1; }},
        {"row side too long for the trial vector", ERR_INVALID_ARGUMENT, true,
         [](Aug *a) { a->bw()->row_len = 2 * a->nm + 1; }},
    };
    for (const Bad &b : bads) {
        for (RefineFn fn : {barrier_refine, barrier_refine_krylov}) {
            if (b.mode1_only && fn != barrier_refine) continue;
            SCOPED_TRACE(std::string(b.what) + (fn == barrier_refine ? ", mode 1" : ", mode 2"));
            Aug a;
            ASSERT_NO_FATAL_FAILURE(prepare(&a, problem_by_name("small"), 0.0, 2));
            ModelData *md = a.model()->data;
            b.spoil(&a);
            const Cand start = perturbed(a, 1e-3, 1);
            const Outcome r = refine_from(&a, fn, start, 0.0);
            a.model()->data = md;
            EXPECT_EQ(r.rc, b.rc);
            EXPECT_EQ(r.row, 0.0);
            EXPECT_EQ(r.col, 0.0);
            EXPECT_TRUE(r.out.dx == start.dx && r.out.dy == start.dy);
        }
    }
    Aug a;
    ASSERT_NO_FATAL_FAILURE(prepare(&a, problem_by_name("small"), 0.0, 2));
    Cand c = perturbed(a, 1e-3, 1);
    double row = 1.0, col = 1.0;
    EXPECT_EQ(barrier_refine(nullptr, a.bw(), a.st.f, c.dx.data(), c.dy.data(), a.r_x(), a.r_y(), &row, &col,
                             nullptr),
              ERR_NULL_ARGUMENT);
    EXPECT_EQ(row, 0.0);
    EXPECT_EQ(barrier_refine_krylov(a.model(), a.bw(), nullptr, c.dx.data(), c.dy.data(), a.r_x(), a.r_y(),
                                    &row, &col, nullptr),
              ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_refine(a.model(), a.bw(), a.st.f, c.dx.data(), c.dy.data(), a.r_x(), a.r_y(), nullptr,
                             &col, nullptr),
              ERR_NULL_ARGUMENT);
}

// A row-side length beyond the rows and the dense positions: the solve
// clears the y part of each Krylov vector up to it, so the vectors take
// that room, and the answer is the same.
TEST(RefineKrylov, LongRowSide) {
    Aug a;
    ASSERT_NO_FATAL_FAILURE(prepare(&a, problem_by_name("dense columns"), 0.5, 19));
    const Cand start = perturbed(a, 1e-3, 6);
    const Outcome want = refine_from(&a, barrier_refine_krylov, start, 1e-10);
    ASSERT_EQ(want.rc, 0);
    a.bw()->row_len = 2 * a.nm + 3;
    const Outcome r = refine_from(&a, barrier_refine_krylov, start, 1e-10);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(r.out.dx == want.out.dx && r.out.dy == want.out.dy);
}

// The Krylov mode's work vectors failing in turn: 10001 with dx, dy and
// the norms of the start, nothing kept; once they all succeed, the
// unhindered answer bit for bit.  Mode 1 allocates nothing.
TEST(RefineKrylov, AllocationFailureSweep) {
    Aug a;
    ASSERT_NO_FATAL_FAILURE(prepare(&a, problem_by_name("dense columns"), 0.5, 17));
    const Cand start = perturbed(a, 1e-3, 5);
    const Outcome want = refine_from(&a, barrier_refine_krylov, start, 1e-10);
    ASSERT_EQ(want.rc, 0);
    const long before = a.h.live();
    {
        a.h.fail_after(0);
        const Outcome r = refine_from(&a, barrier_refine, start, 1e-10);
        a.h.never_fail();
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(a.h.live(), before);
    }
    int failures = 0;
    for (long budget = 0;; budget++) {
        SCOPED_TRACE(budget);
        a.h.fail_after(budget);
        const Outcome r = refine_from(&a, barrier_refine_krylov, start, 1e-10);
        a.h.never_fail();
        EXPECT_EQ(a.h.live(), before);
        if (r.rc == 0) {
            EXPECT_TRUE(r.out.dx == want.out.dx && r.out.dy == want.out.dy);
            EXPECT_EQ(r.row, want.row);
            EXPECT_EQ(r.col, want.col);
            break;
        }
        failures++;
        ASSERT_EQ(r.rc, ERR_OUT_OF_MEMORY);
        EXPECT_TRUE(r.out.dx == start.dx && r.out.dy == start.dy);
        ASSERT_LT(budget, 100);
    }
    EXPECT_GT(failures, 0);
}

}  // namespace
