// Tests of the cones' scaling W = eta Wbar(w): the products against the
// dense matrix and its algebra (W^-1 W = I, det(W v) = eta^2 det(v)), and
// the starting scaling and its update checked against what defines them:
// W x = W^-1 z = lambda, det(w) = 1, eta^2 = sqrt(det z / det x) and
// |lambda|^2 = x'z.
#include "barrier/cone_scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "barrier/barrier_work.h"
#include "cone_test_work.h"

using namespace cone_test;

namespace {

// Random unit scaling vectors and scales on every cone of cw.
void random_scaling(ConeWork &cw, std::mt19937 &rng, double spread) {
    std::uniform_real_distribution<double> e(0.3, 3.0);
    for (int32_t c = 0; c < cw.bw.cones; c++) {
        const LVec w = unit_vector(rng, cw.len(c), spread);
        for (int32_t i = 0; i < cw.len(c); i++) cw.w[size_t(cw.begin(c) + i)] = w[size_t(i)];
        cw.scale[size_t(c)] = e(rng);
    }
}

TEST(ConeScaleApply, IdentityAndPureScales) {
    struct Case {
        const char *name;
        long double eta;
        double factor1, factor_inv;  // kind 1 and kind -1 multiply by these
    } cases[] = {{"identity", 1.0L, 1.0, 1.0}, {"eta 2", 2.0L, 2.0, 0.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConeWork cw({3, 1, 2}, 2);
        for (long double &s : cw.scale) s = c.eta;
        DVec v = {1.5, -2.0, 0.25, 3.0, -1.0, 4.0, 9.0, 8.0, ConeWork::SENTINEL};
        for (int kind : {1, -1}) {
            DVec r = v;
            cone_scale_apply(&cw.bw, kind, r.data());
            const double f = kind == 1 ? c.factor1 : c.factor_inv;
            for (int32_t j = 0; j < cw.k(); j++) EXPECT_EQ(r[size_t(j)], v[size_t(j)] * f) << j;
            for (size_t j = size_t(cw.k()); j < v.size(); j++) EXPECT_EQ(r[j], v[j]);
        }
    }
}

TEST(ConeScaleApply, MatchesTheScalingAlgebra) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Cones of one, two and several members, an empty cone last.
    ConeWork cw({1, 2, 6, 0}, 1);
    random_scaling(cw, rng, 2.0);
    const int32_t k = cw.k();
    DVec v(size_t(k) + 2);
    for (double &x : v) x = u(rng);

    DVec fwd = v;
    cone_scale_apply(&cw.bw, 1, fwd.data());
    DVec back = fwd;
    cone_scale_apply(&cw.bw, -1, back.data());
    DVec inv = v;
    cone_scale_apply(&cw.bw, -1, inv.data());
    DVec inv_back = inv;
    cone_scale_apply(&cw.bw, 1, inv_back.data());
    for (int32_t c = 0; c < 3; c++) {
        SCOPED_TRACE(c);
        const LVec w = block(cw, cw.w, c), x = block(cw, v, c);
        const long double eta = cw.scale[size_t(c)];
        const LVec want = mat_vec(scaling_matrix(w, eta), x);
        EXPECT_LT(rel_diff(block(cw, fwd, c), want), 1e-15);
        // W^-1 is the inverse of the dense W.
        EXPECT_LT(rel_diff(block(cw, inv, c), dense_solve(scaling_matrix(w, eta), x)), 1e-14);
        EXPECT_LT(rel_diff(block(cw, back, c), x), 1e-14);
        EXPECT_LT(rel_diff(block(cw, inv_back, c), x), 1e-14);
        // The scaling keeps the cone: det(W v) = eta^2 det(v).
        EXPECT_NEAR(double(det(block(cw, fwd, c))), double(eta * eta * det(x)), 1e-13 * double(eta * eta));
    }
    // One member: eta w_0 v_0 and w_0 v_0 / eta.
    EXPECT_EQ(fwd[0], double(cw.scale[0] * (cw.w[0] * (long double)v[0])));
    for (size_t j = size_t(k); j < v.size(); j++) {
        EXPECT_EQ(fwd[j], v[j]);
        EXPECT_EQ(inv[j], v[j]);
    }
}

// Checks that the scaling on every cone maps x and z onto lambda and is
// normalised; the scaling is applied as a dense long double matrix, so that
// only the kernel's own rounding is measured.
template <class V>
void expect_scaling_of(ConeWork &cw, const V &x, const V &z, double tol) {
    for (int32_t c = 0; c < cw.bw.cones; c++) {
        if (cw.len(c) == 0) continue;
        SCOPED_TRACE(c);
        const LVec lam = block(cw, cw.lambda, c), xc = block(cw, x, c), zc = block(cw, z, c);
        const LVec W = scaling_matrix(block(cw, cw.w, c), cw.scale[size_t(c)]);
        EXPECT_LT(rel_diff(mat_vec(W, xc), lam), tol);
        EXPECT_LT(rel_diff(dense_solve(W, zc), lam), tol);
        EXPECT_NEAR(double(det(block(cw, cw.w, c))), 1.0, tol);
        const long double eta = cw.scale[size_t(c)];
        EXPECT_NEAR(double(eta * eta / std::sqrt(det(zc) / det(xc))), 1.0, tol);
        long double xz = 0.0L, ll = 0.0L;
        for (size_t i = 0; i < lam.size(); i++) {
            xz += xc[i] * zc[i];
            ll += lam[i] * lam[i];
        }
        EXPECT_NEAR(double(ll / xz), 1.0, tol);
        EXPECT_GT(det(block(cw, cw.w, c)), 1e-30L);
        EXPECT_GT(det(lam), 1e-30L);
    }
}

TEST(ConeStartScaling, KnownScalings) {
    struct Case {
        const char *name;
        DVec x, z;
        long double eta;
        LVec w, lambda;
    } cases[] = {
        {"unit points", {1, 0, 0}, {1, 0, 0}, 1.0L, {1, 0, 0}, {1, 0, 0}},
        {"scaled heads", {2, 0}, {8, 0}, 2.0L, {1, 0}, {4, 0}},
        {"one member", {3}, {12}, 2.0L, {1}, {6}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConeWork cw({int32_t(c.x.size())});
        for (size_t i = 0; i < c.x.size(); i++) {
            cw.x[i] = c.x[i];
            cw.z[i] = c.z[i];
        }
        cone_start_scaling(&cw.bw);
        EXPECT_NEAR(double(cw.scale[0]), double(c.eta), 1e-18);
        EXPECT_LT(rel_diff(block(cw, cw.w, 0), c.w), 1e-18);
        EXPECT_LT(rel_diff(block(cw, cw.lambda, 0), c.lambda), 1e-18);
        for (size_t i = 0; i < c.x.size(); i++) {
            EXPECT_EQ(cw.new_x[i], double(cw.lambda[i]));
            EXPECT_EQ(cw.new_z[i], double(cw.lambda[i]));
        }
        EXPECT_EQ(cw.new_x[c.x.size()], ConeWork::SENTINEL);
    }
}

TEST(ConeStartScaling, ScaledPointsCoincide) {
    std::mt19937 rng(17);
    struct Case {
        const char *name;
        double margin;  // det relative to the tail's squared norm
        double tol;
    } cases[] = {{"well inside", 1.0, 1e-14}, {"near the boundary", 1e-10, 1e-9}};
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        ConeWork cw({4, 1, 0, 7, 2}, 2);
        for (int32_t c = 0; c < cw.bw.cones; c++) {
            const LVec x = interior_point(rng, cw.len(c), cs.margin);
            const LVec z = interior_point(rng, cw.len(c), 0.5);
            for (int32_t i = 0; i < cw.len(c); i++) {
                cw.x[size_t(cw.begin(c) + i)] = double(x[size_t(i)]);
                cw.z[size_t(cw.begin(c) + i)] = double(z[size_t(i)] * 3.0L);
            }
        }
        cone_start_scaling(&cw.bw);
        expect_scaling_of(cw, cw.x, cw.z, cs.tol);
        for (int32_t j = 0; j < cw.k(); j++) EXPECT_EQ(cw.new_x[size_t(j)], double(cw.lambda[size_t(j)]));
        EXPECT_EQ(cw.new_x[size_t(cw.k())], ConeWork::SENTINEL);
    }
}

TEST(ConeStartScaling, NoConesTouchesNothing) {
    ConeWork cw({}, 2);
    cone_start_scaling(&cw.bw);
    cone_scaling_update(&cw.bw);
    EXPECT_EQ(cw.scale[0], 1.0L);
    EXPECT_EQ(cw.new_x[0], ConeWork::SENTINEL);
}

TEST(ConeScalingUpdate, UnitPointsKeepTheIdentityScaling) {
    ConeWork cw({3, 1});
    for (int32_t j = 0; j < 4; j++) cw.new_x[size_t(j)] = cw.new_z[size_t(j)] = 0.0;
    cw.new_x[0] = cw.new_z[0] = cw.new_x[3] = cw.new_z[3] = 1.0;
    cone_scaling_update(&cw.bw);
    const LVec e3 = {1, 0, 0}, e1 = {1};
    for (int32_t c = 0; c < 2; c++) {
        SCOPED_TRACE(c);
        EXPECT_NEAR(double(cw.scale[size_t(c)]), 1.0, 1e-18);
        EXPECT_LT(rel_diff(block(cw, cw.w, c), c == 0 ? e3 : e1), 1e-18);
        EXPECT_LT(rel_diff(block(cw, cw.lambda, c), c == 0 ? e3 : e1), 1e-18);
    }
}

// From a scaling of an earlier iterate, the update of a new iterate given
// in the old scaled space gives the new iterate's own scaling.
TEST(ConeScalingUpdate, NewScalingOfTheNewIterate) {
    std::mt19937 rng(29);
    struct Case {
        const char *name;
        double margin_x, margin_z, spread;
        double tol;
    } cases[] = {
        {"well inside", 1.0, 0.7, 1.0, 1e-13},
        {"old scaling far from the identity", 0.5, 2.0, 20.0, 1e-10},
        {"primal near the boundary", 1e-9, 1.0, 1.0, 1e-9},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        ConeWork cw({5, 1, 2, 0, 3}, 1);
        random_scaling(cw, rng, cs.spread);
        // The new iterate's blocks in the old scaled space, and the iterate
        // itself: x = W_old^-1 xs, z = W_old zs in long double.
        const int32_t k = cw.k();
        LVec x(size_t(k), 0.0L), z(size_t(k), 0.0L);
        for (int32_t c = 0; c < cw.bw.cones; c++) {
            const LVec xc = interior_point(rng, cw.len(c), cs.margin_x);
            const LVec zc = interior_point(rng, cw.len(c), cs.margin_z);
            LVec xs(xc.size()), zs(zc.size());
            for (int32_t i = 0; i < cw.len(c); i++) {
                xs[size_t(i)] = cw.new_x[size_t(cw.begin(c) + i)] = double(xc[size_t(i)]);
                zs[size_t(i)] = cw.new_z[size_t(cw.begin(c) + i)] = double(2.0L * zc[size_t(i)]);
            }
            if (cw.len(c) == 0) continue;
            const LVec W = scaling_matrix(block(cw, cw.w, c), cw.scale[size_t(c)]);
            const LVec xo = dense_solve(W, xs), zo = mat_vec(W, zs);
            for (int32_t i = 0; i < cw.len(c); i++) {
                x[size_t(cw.begin(c) + i)] = xo[size_t(i)];
                z[size_t(cw.begin(c) + i)] = zo[size_t(i)];
            }
        }
        cone_scaling_update(&cw.bw);
        expect_scaling_of(cw, x, z, cs.tol);
        EXPECT_EQ(cw.w[size_t(k)], ConeWork::SENTINEL);
        EXPECT_EQ(cw.lambda[size_t(k)], ConeWork::SENTINEL);
    }
}

}  // namespace
