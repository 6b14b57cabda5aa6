// Tests of the cone step limits and the cone part of the complementarity
// right-hand side: the step reaches the boundary (det(lambda + alpha d) = 0)
// and not beyond, checked against a bisection on the cone's own definition,
// and the right-hand sides against the cone product identities
// lambda o (lambda^-1 o v) = v and lambda^-1 o (lambda o lambda) = lambda.
#include "barrier/cone_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "barrier/barrier_work.h"
#include "cone_test_work.h"

using namespace cone_test;

namespace {

// Whether p = lambda + a d is in the cone's interior (head positive and
// determinant positive), in long double.
bool in_cone(const LVec &lam, const DVec &d, long double a) {
    LVec p(lam.size());
    for (size_t i = 0; i < lam.size(); i++) p[i] = lam[i] + a * d[i];
    return p[0] > 0 && det(p) > 0;
}

// The largest step in [0, 1.001] along d that keeps lambda + a d inside,
// by bisection on the definition of the cone (lambda inside).
long double boundary_by_bisection(const LVec &lam, const DVec &d) {
    // The interior is convex: the points inside along the ray form one
    // interval from 0.
    if (in_cone(lam, d, 1.001L)) return 1.001L;
    long double lo = 0.0L, hi = 1.001L;
    for (int i = 0; i < 200; i++) {
        const long double mid = (lo + hi) / 2;
        (in_cone(lam, d, mid) ? lo : hi) = mid;
    }
    return lo;
}

TEST(ConeMaxStep, KnownSteps) {
    const DVec zero = {0, 0, 0};
    struct Case {
        const char *name;
        LVec lam;
        DVec d0, d1;
        double t;
        double expect;
    } cases[] = {
        {"moving away from the boundary", {2, 1, 0}, {1, 0, 0}, zero, 0.0, 1.001},
        {"double root at 1", {1, 0}, {-1, 0}, {0, 0}, 0.0, 1.0},
        {"hits the boundary at 1/4", {1, 0.5}, {-2, 0}, {0, 0}, 0.0, 0.25},
        {"combined sets", {1, 0.5}, {-1, 0}, {-2, 0}, 0.5, 0.25},
        // q(alpha) = H + C alpha with C >= 0: no limit.
        {"nearly linear, growing", {2, 1, 1}, {1, 1, 0}, zero, 0.0, 1.001},
        {"zero direction", {2, 1, 1}, zero, zero, 0.0, 1.001},
        {"one member shrinking", {2}, {-4}, {0}, 0.0, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double a = cone_max_step(int32_t(c.lam.size()), c.lam.data(), c.d0.data(), c.t, c.d1.data());
        EXPECT_NEAR(a, c.expect, 1e-12);
    }
}

TEST(ConeMaxStep, ReachesTheBoundaryAndStaysInside) {
    std::mt19937 rng(41);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int32_t len : {2, 3, 8, 30}) {
        for (double margin : {1.0, 1e-6}) {
            for (double size : {0.5, 3.0, 50.0}) {
                SCOPED_TRACE(testing::Message() << len << " " << margin << " " << size);
                const LVec lam = interior_point(rng, len, margin);
                DVec d0(static_cast<size_t>(len)), d1(static_cast<size_t>(len));
                for (int32_t i = 0; i < len; i++) {
                    d0[size_t(i)] = size * u(rng) * double(lam[0]);
                    d1[size_t(i)] = size * u(rng) * double(lam[0]);
                }
                const double t = 0.3;
                DVec d(static_cast<size_t>(len));
                for (int32_t i = 0; i < len; i++) d[size_t(i)] = d0[size_t(i)] + t * d1[size_t(i)];
                const double a = cone_max_step(len, lam.data(), d0.data(), t, d1.data());
                const long double want = boundary_by_bisection(lam, d);
                EXPECT_GE(a, 0.0);
                EXPECT_LE(a, 1.001);
                if (want >= 1.001L) {
                    EXPECT_EQ(a, 1.001);
                    continue;
                }
                EXPECT_NEAR(a / double(want), 1.0, 1e-6);
                EXPECT_TRUE(in_cone(lam, d, 0.999999L * a));
                // At the step the point is on the boundary: its determinant
                // vanishes relative to its size.
                LVec p(static_cast<size_t>(len));
                long double size2 = 0.0L;
                for (int32_t i = 0; i < len; i++) {
                    p[size_t(i)] = lam[size_t(i)] + a * d[size_t(i)];
                    size2 += p[size_t(i)] * p[size_t(i)];
                }
                EXPECT_LT(std::fabs(det(p)), 1e-5L * (size2 + det(lam)));
            }
        }
    }
}

TEST(ConeMaxStep, BackOffStopsAfterTwentyShrinks) {
    // lambda = (1 + 2^-60, 1) is inside in extended precision, but every
    // trial point rounds to the boundary (1, 1) in double, so no test
    // passes: the step is shrunk twenty times and returned untested.
    const long double eps = std::ldexp(1.0L, -60);
    const LVec lam = {1.0L + eps, 1.0L};
    ASSERT_GT(det(lam), 0.0L);
    const DVec d0 = {0.0, std::ldexp(1.0, -58)}, d1 = {0.0, 0.0};
    // q(alpha) is linear with root 2^-59 / 2^-57 = 1/4.
    double want = 0.25 * 0.99;
    for (int i = 0; i < 9; i++) want *= 0.9;
    for (int i = 0; i < 10; i++) want *= 0.5;
    EXPECT_DOUBLE_EQ(cone_max_step(2, lam.data(), d0.data(), 0.0, d1.data()), want);
}

TEST(ConeStepLimits, LowersBothStepsPerCone) {
    // Cone 0 limits the primal step through its head, cone 1 the dual step
    // through its determinant, a one-member cone reaches zero only at 1; the
    // empty cone last has sentinels behind it that would cut both steps if
    // read.
    ConeWork cw({2, 3, 1, 0});
    const LVec lam = {1, 0.5, 2, 1, 1, 3};
    for (size_t j = 0; j < lam.size(); j++) cw.lambda[j] = lam[j];
    const DVec dx0 = {-2, 0, 0, 0, 0, 1}, dx1 = {0, 0, 1, 0, 0, 0};
    const DVec dz0 = {0, 0, 0, 0, 1, -1}, dz1 = {0, 0, -1, 0, 0, -1};
    for (int32_t j = 0; j < 6; j++) {
        cw.dir_x[0][size_t(j)] = dx0[size_t(j)];
        cw.dir_x[1][size_t(j)] = dx1[size_t(j)];
        cw.dir_z[0][size_t(j)] = dz0[size_t(j)];
        cw.dir_z[1][size_t(j)] = dz1[size_t(j)];
    }
    cw.lambda[6] = 1.0L;
    for (int s = 0; s < 2; s++) cw.dir_x[s][6] = cw.dir_z[s][6] = -100.0;
    const double t = 2.0;
    double ap = 1.0, ad = 0.9;
    cone_step_limits(&cw.bw, t, &ap, &ad);
    // Primal: cone 0 along (-2, 0) from (1, 0.5) meets the boundary at 1/4.
    EXPECT_NEAR(ap, 0.25, 1e-12);
    // Dual: cone 1 along (-2, 0, 1) from (2, 1, 1): (2 - 2a)^2 = 1 + (1 + a)^2,
    // that is 3a^2 - 10a + 2 = 0, at a = (5 - sqrt(19)) / 3.
    EXPECT_NEAR(ad, (5.0 - std::sqrt(19.0)) / 3.0, 1e-12);

    // Steps already shorter than every limit stay.
    double sp = 0.1, sd = 0.2;
    cone_step_limits(&cw.bw, t, &sp, &sd);
    EXPECT_EQ(sp, 0.1);
    EXPECT_EQ(sd, 0.2);

    // The head test alone: lambda = (1, 0) along (-1, 0) meets zero exactly
    // at 1, which the head test leaves for the root finder.
    ConeWork one({2});
    one.lambda[0] = 1.0L;
    one.lambda[1] = 0.0L;
    for (int s = 0; s < 2; s++)
        for (int32_t j = 0; j < 2; j++) one.dir_x[s][size_t(j)] = one.dir_z[s][size_t(j)] = 0.0;
    one.dir_x[0][0] = -1.0;
    double p1 = 1.0, d1 = 1.0;
    cone_step_limits(&one.bw, 0.0, &p1, &d1);
    EXPECT_EQ(p1, 1.0);
    EXPECT_EQ(d1, 1.0);
}

// Fills the cone blocks of lambda with random interior points.
void random_lambda(ConeWork &cw, std::mt19937 &rng, double margin) {
    for (int32_t c = 0; c < cw.bw.cones; c++) {
        const LVec l = interior_point(rng, cw.len(c), margin);
        for (int32_t i = 0; i < cw.len(c); i++) cw.lambda[size_t(cw.begin(c) + i)] = l[size_t(i)];
    }
}

TEST(ConeJordanDiv, InvertsTheConeProduct) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    struct Case {
        const char *name;
        double margin, tol;
    } cases[] = {{"well inside", 1.0, 1e-14}, {"near the boundary", 1e-8, 1e-6}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        ConeWork cw({1, 2, 5, 0, 9});
        random_lambda(cw, rng, cs.margin);
        const int32_t k = cw.k();
        DVec v(size_t(k) + 1), sq(size_t(k) + 1);
        for (double &x : v) x = u(rng);
        v[size_t(k)] = sq[size_t(k)] = ConeWork::SENTINEL;
        DVec u_ = v;
        cone_jordan_div(&cw.bw, cw.lambda.data(), u_.data());
        for (int32_t c = 0; c < cw.bw.cones; c++) {
            if (cw.len(c) == 0) continue;
            SCOPED_TRACE(c);
            const LVec lam = block(cw, cw.lambda, c);
            EXPECT_LT(rel_diff(jordan(lam, block(cw, u_, c)), block(cw, v, c)), cs.tol);
            const LVec ll = jordan(lam, lam);
            for (int32_t i = 0; i < cw.len(c); i++) sq[size_t(cw.begin(c) + i)] = double(ll[size_t(i)]);
        }
        EXPECT_EQ(u_[size_t(k)], ConeWork::SENTINEL);
        // lambda^-1 o (lambda o lambda) = lambda.
        cone_jordan_div(&cw.bw, cw.lambda.data(), sq.data());
        for (int32_t c = 0; c < cw.bw.cones; c++) {
            if (cw.len(c) == 0) continue;
            EXPECT_LT(rel_diff(block(cw, sq, c), block(cw, cw.lambda, c)), cs.tol);
        }
    }
    // One member: v_0 / lambda_0.
    ConeWork one({1});
    one.lambda[0] = 4.0L;
    double v1[1] = {3.0};
    cone_jordan_div(&one.bw, one.lambda.data(), v1);
    EXPECT_EQ(v1[0], 0.75);
}

TEST(ConeComplRhs, AffineAndCorrectorRightHandSides) {
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // An empty cone last: nothing may be written behind the cone columns.
    ConeWork cw({3, 1, 6, 0});
    random_lambda(cw, rng, 0.5);
    const int32_t k = cw.k();
    for (int32_t j = 0; j < k; j++) {
        cw.dir_x[0][size_t(j)] = u(rng);
        cw.dir_z[0][size_t(j)] = u(rng);
        cw.dir_x[1][size_t(j)] = cw.dir_z[1][size_t(j)] = 1e300;  // set 1 is not read
    }
    const double target = 0.37;
    DVec affine(size_t(k) + 1, ConeWork::SENTINEL), corr(size_t(k) + 1, ConeWork::SENTINEL);
    cone_compl_rhs(&cw.bw, 0, target, affine.data());
    cone_compl_rhs(&cw.bw, 1, target, corr.data());
    EXPECT_EQ(affine[size_t(k)], ConeWork::SENTINEL);
    EXPECT_EQ(corr[size_t(k)], ConeWork::SENTINEL);
    for (int32_t c = 0; c < 3; c++) {
        SCOPED_TRACE(c);
        const LVec lam = block(cw, cw.lambda, c);
        // lambda^-1 o (-(lambda o lambda)) = -lambda.
        LVec neg = lam;
        for (long double &x : neg) x = -x;
        EXPECT_LT(rel_diff(block(cw, affine, c), neg), 1e-15);
        // lambda o u = target e - dx o dz.
        LVec want = jordan(block(cw, cw.dir_x[0], c), block(cw, cw.dir_z[0], c));
        for (long double &x : want) x = -x;
        want[0] += target;
        EXPECT_LT(rel_diff(jordan(lam, block(cw, corr, c)), want), 1e-14);
    }
}

}  // namespace
