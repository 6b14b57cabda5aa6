// Barrier search directions: every component of both direction sets
// against a dense solve of the full Newton system (LP, diagonal QP, upper
// bounds, explicit lower bounds, free columns; plain and homogeneous form);
// the homogeneous second system against the dense augmented solve; the
// tau/kappa components and residual norms outside and inside the
// homogeneous form; the vanishing gap denominator; the work charged; the
// refinement modes; bad input, a failing solve and a failing allocation of
// the refinement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "barrier/barrier_direction.h"
#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "barrier/normal_solve.h"
#include "barrier_test_models_dir.h"
#include "factor_test_env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

using dir_test::Direction;
using dir_test::Iterate;
using dir_test::Shape;
using factor_test::HookedEnv;

// max |a - b| / max(max |b|, 1) over the first count entries.
double gap(const double *a, const std::vector<double> &b, size_t count) {
    double d = 0.0, s = 1.0;
    for (size_t i = 0; i < count; i++) {
        d = std::max(d, std::fabs(a[i] - b[i]));
        s = std::max(s, std::fabs(b[i]));
    }
    return d / s;
}

// Checks direction set `set` of the record against the reference on the
// entries each component is defined on.
void expect_direction(const Iterate &it, int set, const Direction &ref, double tol) {
    const BarrierWork &bw = it.b.bw;
    const int32_t n = it.n(), m = it.m();
    EXPECT_LE(gap(bw.dir[set], ref.dx, size_t(n + m)), tol) << "dx";
    EXPECT_LE(gap(bw.dir[2 + set], ref.dy, size_t(m)), tol) << "dy";
    EXPECT_LE(gap(bw.dir[4 + set], ref.dz, size_t(n + m)), tol) << "dz";
    for (int32_t j = bw.lp.ub_begin; j < bw.lp.ub_end; j++) {
        EXPECT_NEAR(bw.dir[6 + set][j], ref.dw[size_t(j)], tol * (1.0 + std::fabs(ref.dw[size_t(j)]))) << "dw " << j;
        EXPECT_NEAR(bw.dir[8 + set][j], ref.dv[size_t(j)], tol * (1.0 + std::fabs(ref.dv[size_t(j)]))) << "dv " << j;
    }
    for (int32_t j = bw.lp.lbslack_begin; j < bw.lp.lbslack_end; j++) {
        EXPECT_NEAR(bw.dir[10 + set][j], ref.dg[size_t(j)], tol * (1.0 + std::fabs(ref.dg[size_t(j)]))) << "dg " << j;
        EXPECT_NEAR(bw.dir[12 + set][j], ref.dh[size_t(j)], tol * (1.0 + std::fabs(ref.dh[size_t(j)]))) << "dh " << j;
    }
    // The scaled cone parts: W dx and q - W dx.
    for (int32_t j = 0; j < it.k(); j++) {
        const double wdx = it.w_times(ref.dx, j);
        EXPECT_NEAR(bw.cone.dir_x[set][j], wdx, tol * (1.0 + std::fabs(wdx))) << "scaled dx " << j;
        EXPECT_NEAR(bw.cone.dir_z[set][j], it.comp_rhs[size_t(j)] - wdx, tol * (1.0 + std::fabs(wdx)))
            << "scaled dz " << j;
    }
}

struct Case {
    std::string name;
    Shape shape;
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> cases() {
    std::vector<Case> out;
    for (bool homog : {false, true}) {
        const std::string form = homog ? "_homogeneous" : "_plain";
        Shape lp;
        lp.homogeneous = homog;
        lp.seed = 11;
        out.push_back({"lp" + form, lp});
        Shape qp = lp;
        qp.qp = true;
        qp.seed = 12;
        out.push_back({"diagonal_qp" + form, qp});
        Shape bounded = lp;
        bounded.upper = true;
        bounded.seed = 13;
        out.push_back({"upper_bounds" + form, bounded});
        Shape all = lp;
        all.upper = all.lower = all.free_cols = all.qp = true;
        all.m = 12;
        all.n = 25;
        all.seed = 14;
        out.push_back({"bounds_free_qp" + form, all});
        Shape soc = lp;
        soc.cones = {3, 4, 1};
        soc.upper = true;
        soc.seed = 15;
        out.push_back({"cones" + form, soc});
    }
    return out;
}

class Direction_ : public ::testing::TestWithParam<Case> {};

// Set 0 and then set 1 (with the corrector's x part and without residuals)
// from one factor; the homogeneous cases solve the second system first.
TEST_P(Direction_, MatchesTheDenseNewtonSystem) {
    const Case &c = GetParam();
    if (c.shape.homogeneous && !dir_test::vector_dot_ready()) GTEST_SKIP() << "needs vector_dot";
    HookedEnv h;
    Iterate it;
    ASSERT_NO_FATAL_FAILURE(dir_test::make_iterate(&h, c.shape, 0, &it));
    BarrierWork &bw = it.bw();
    if (it.k() > 0 && !dir_test::cone_scaling_ready(&it)) {
        dir_test::release(&h, &it);
        GTEST_SKIP() << "needs cone_scale_apply";
    }
    if (c.shape.homogeneous) {
        ASSERT_EQ(barrier_homog_system(h.model(), &bw, it.f, nullptr), 0);
    }
    const Direction ref0 = dir_test::newton_reference(it, 0);
    ASSERT_EQ(barrier_direction(h.model(), &bw, it.f, 0, nullptr), 0);
    expect_direction(it, 0, ref0, 1e-8);

    // The corrector: other complementarity right-hand sides, x part made
    // without bound residuals; the residual vectors stay as they are and
    // must be ignored.
    for (size_t j = 0; j < it.comp_rhs.size(); j++)
        if (int32_t(j) < it.k() || (it.col_kind[j] & 1)) it.comp_rhs[j] = 0.25 - 0.03 * double(j);
    for (size_t j = 0; j < it.comp_rhs_u.size(); j++) it.comp_rhs_u[j] = 0.1 * double(j % 7) - 0.3;
    for (size_t j = 0; j < it.comp_rhs_c.size(); j++) it.comp_rhs_c[j] = 0.5 - 0.05 * double(j);
    bw.resid.comp_rhs_tk = c.shape.homogeneous ? 0.4 : 0.0;
    dir_test::make_x_part(&it, it.zeros, it.zeros);
    const Direction ref1 = dir_test::newton_reference(it, 1);
    ASSERT_EQ(barrier_direction(h.model(), &bw, it.f, 1, nullptr), 0);
    expect_direction(it, 1, ref1, 1e-8);

    if (c.shape.homogeneous) {
        for (int s = 0; s < 2; s++) {
            const Direction &ref = s == 0 ? ref0 : ref1;
            EXPECT_NEAR(bw.step_vals[s], ref.dtau, 1e-8 * (1.0 + std::fabs(ref.dtau))) << "dtau of set " << s;
            EXPECT_EQ(bw.step_vals[2 + s], bw.step_vals[s]);
            EXPECT_NEAR(bw.step_vals[4 + s], ref.dkappa, 1e-8 * (1.0 + std::fabs(ref.dkappa))) << "dkappa of set " << s;
            EXPECT_EQ(bw.step_vals[6 + s], bw.step_vals[4 + s]);
        }
    } else {
        for (int s = 0; s < 8; s++) EXPECT_EQ(bw.step_vals[s], 0.0) << s;
    }
    // Refinement mode 0: no residual norms, also in the homogeneous form.
    for (int s = 0; s < 2; s++) {
        EXPECT_EQ(bw.dir_res_rows[s], 0.0);
        EXPECT_EQ(bw.dir_res_cols[s], 0.0);
    }
    dir_test::release(&h, &it);
}

INSTANTIATE_TEST_SUITE_P(Iterates, Direction_, ::testing::ValuesIn(cases()),
                         [](const auto &info) { return info.param.name; });

// The second system against the dense augmented solve with x part
// c - u v / w - l h / g and y part b.
TEST(HomogSystem, MatchesTheDenseAugmentedSolve) {
    HookedEnv h;
    Iterate it;
    Shape s;
    s.upper = s.lower = s.free_cols = true;
    s.homogeneous = true;
    s.seed = 21;
    ASSERT_NO_FATAL_FAILURE(dir_test::make_iterate(&h, s, 0, &it));
    BarrierWork &bw = it.bw();
    bw.homog.res_rows = bw.homog.res_cols = 5.0;
    ASSERT_EQ(barrier_homog_system(h.model(), &bw, it.f, nullptr), 0);
    EXPECT_EQ(bw.homog.res_rows, 0.0);
    EXPECT_EQ(bw.homog.res_cols, 0.0);

    // Dense reference: [-Theta^-1 A^T; A 0] (p, q) = (r, b), equality
    // slacks fixed at 0.
    const int32_t n = it.n(), m = it.m(), nm = n + m, k = nm + m;
    std::vector<long double> a(size_t(k) * size_t(k), 0.0L), r(size_t(k), 0.0L);
    auto at = [&](int32_t i, int32_t j) -> long double & { return a[size_t(i) * size_t(k) + size_t(j)]; };
    const normal_test::Built &b = it.b;
    for (int32_t j = 0; j < nm; j++) {
        if (it.equality_slack(j)) {
            at(j, j) = 1.0L;
            continue;
        }
        at(j, j) = -it.theta_inv[size_t(j)];
        if (j < n) {
            for (int64_t p = b.col_beg[size_t(j)]; p < b.col_beg[size_t(j) + 1]; p++) {
                at(j, nm + b.row_ind[size_t(p)]) = b.coef[size_t(p)];
                at(nm + b.row_ind[size_t(p)], j) = b.coef[size_t(p)];
            }
            double x = it.obj[size_t(j)];
            if (it.has_upper(j)) x -= it.ub[size_t(j)] * it.v[size_t(j)] / it.w[size_t(j)];
            if (it.has_lower(j)) x -= it.lb[size_t(j)] * it.h[size_t(j)] / it.g[size_t(j)];
            r[size_t(j)] = x;
        } else {
            at(j, nm + (j - n)) = 1.0L;
            at(nm + (j - n), j) = 1.0L;
        }
    }
    for (int32_t i = 0; i < m; i++) r[size_t(nm + i)] = it.rhs[size_t(i)];
    const std::vector<double> sol = dir_test::dense_solve(a, r, k);
    EXPECT_LE(gap(bw.homog.dx, std::vector<double>(sol.begin(), sol.begin() + nm), size_t(nm)), 1e-8);
    EXPECT_LE(gap(bw.homog.dy, std::vector<double>(sol.begin() + nm, sol.end()), size_t(m)), 1e-8);
    // Its right-hand side was built in dir[0].
    for (int32_t j = 0; j < nm; j++)
        if (!it.equality_slack(j)) {
            EXPECT_DOUBLE_EQ(bw.dir[0][j], double(r[size_t(j)])) << j;
        }
    dir_test::release(&h, &it);
}

// Outside the homogeneous form the tau/kappa components keep whatever they
// hold, the bound directions have no dtau term, and the cone arrays are not
// touched; dz is recovered from column 0 on.  Columns of the upper range
// without a finite bound and of the lower range without a finite bound
// get zero slack and dual directions.
TEST(Direction, PlainFormLeavesTauKappaAndConesAlone) {
    HookedEnv h;
    Iterate it;
    Shape s;
    s.upper = s.lower = true;
    s.seed = 31;
    ASSERT_NO_FATAL_FAILURE(dir_test::make_iterate(&h, s, 0, &it));
    BarrierWork &bw = it.bw();
    for (int k = 0; k < 8; k++) bw.step_vals[k] = 3.0 + k;
    std::vector<double> cone_x(4, 7.0), cone_z(4, 8.0);
    bw.cone.dir_x[0] = cone_x.data();
    bw.cone.dir_z[0] = cone_z.data();
    bw.homog.dx = nullptr;  // not needed while kappa is 0
    bw.homog.dy = nullptr;
    ASSERT_EQ(barrier_direction(h.model(), &bw, it.f, 0, nullptr), 0);
    for (int k = 0; k < 8; k++) EXPECT_EQ(bw.step_vals[k], 3.0 + k);
    for (double v : cone_x) EXPECT_EQ(v, 7.0);
    for (double v : cone_z) EXPECT_EQ(v, 8.0);
    const double *dx = bw.dir[0], *dz = bw.dir[4];
    EXPECT_EQ(it.col_kind[0] & 1, 1);
    EXPECT_DOUBLE_EQ(dz[0], (it.comp_rhs[0] - it.z[0] * dx[0]) / it.x[0]);
    bool saw_plain_upper = false, saw_missing_lower = false;
    for (int32_t j = bw.lp.ub_begin; j < bw.lp.ub_end; j++) {
        if (it.has_upper(j)) {
            EXPECT_DOUBLE_EQ(bw.dir[6][j], it.ru[size_t(j)] - dx[j]) << j;
        } else {
            saw_plain_upper = true;
            EXPECT_EQ(bw.dir[6][j], 0.0) << j;
            EXPECT_EQ(bw.dir[8][j], 0.0) << j;
        }
    }
    for (int32_t j = bw.lp.lbslack_begin; j < bw.lp.lbslack_end; j++) {
        if (it.has_lower(j)) {
            EXPECT_DOUBLE_EQ(bw.dir[10][j], dx[j] + it.rc[size_t(j)]) << j;
        } else {
            saw_missing_lower = true;
            EXPECT_EQ(bw.dir[10][j], 0.0) << j;
            EXPECT_EQ(bw.dir[12][j], 0.0) << j;
        }
    }
    EXPECT_TRUE(saw_plain_upper);
    EXPECT_TRUE(saw_missing_lower);
    // Entries without a dual slack (equality rows' slacks) get dz = 0.
    for (int32_t j = 0; j < it.n() + it.m(); j++)
        if (!(it.col_kind[size_t(j)] & 1)) {
            EXPECT_EQ(dz[j], 0.0) << j;
        }
    dir_test::release(&h, &it);
}

// The refinement norms of the second system move the set's norms by dtau,
// with its sign; a negative dtau takes them below zero and they are kept
// so.
TEST(Direction, HomogeneousNormsMoveByDtau) {
    if (!dir_test::vector_dot_ready()) GTEST_SKIP() << "needs vector_dot";
    HookedEnv h;
    Iterate it;
    Shape s;
    s.upper = true;
    s.homogeneous = true;
    s.seed = 41;
    ASSERT_NO_FATAL_FAILURE(dir_test::make_iterate(&h, s, 0, &it));
    BarrierWork &bw = it.bw();
    ASSERT_EQ(barrier_homog_system(h.model(), &bw, it.f, nullptr), 0);
    bw.homog.res_rows = 2.0;
    bw.homog.res_cols = 3.0;
    bool negative = false, positive = false;
    for (double tk : {-0.21, 40.0, -40.0}) {
        bw.resid.comp_rhs_tk = tk;
        ASSERT_EQ(barrier_direction(h.model(), &bw, it.f, 0, nullptr), 0);
        const double dtau = bw.step_vals[0];
        negative = negative || dtau < 0.0;
        positive = positive || dtau > 0.0;
        EXPECT_DOUBLE_EQ(bw.dir_res_rows[0], 2.0 * dtau);
        EXPECT_DOUBLE_EQ(bw.dir_res_cols[0], 3.0 * dtau);
    }
    EXPECT_TRUE(negative);
    EXPECT_TRUE(positive);
    dir_test::release(&h, &it);
}

// A gap denominator of at most 1e-30 (b = 0, c = 0, no bounds, kappa
// 1e-31) gives dtau = 0, and dkappa = q_tk / tau.
TEST(Direction, VanishingDenominatorGivesZeroDtau) {
    HookedEnv h;
    Iterate it;
    Shape s;
    s.homogeneous = true;
    s.seed = 51;
    ASSERT_NO_FATAL_FAILURE(dir_test::make_iterate(&h, s, 0, &it));
    BarrierWork &bw = it.bw();
    std::fill(it.rhs.begin(), it.rhs.end(), 0.0);
    std::fill(it.obj.begin(), it.obj.end(), 0.0);
    bw.kappa = 1e-31;
    bw.tau = 2.0;
    bw.resid.comp_rhs_tk = 0.6;
    ASSERT_EQ(barrier_homog_system(h.model(), &bw, it.f, nullptr), 0);
    std::vector<double> plain_dx;
    // The plain solution for comparison, from set 1's storage.
    ASSERT_EQ(
        barrier_solve_normal(h.model(), &bw, it.f, bw.dir[1], bw.dir[3], bw.resid.nrhs, bw.resid.rp, nullptr),
        0);
    plain_dx.assign(bw.dir[1], bw.dir[1] + it.n() + it.m());
    ASSERT_EQ(barrier_direction(h.model(), &bw, it.f, 0, nullptr), 0);
    EXPECT_EQ(bw.step_vals[0], 0.0);
    EXPECT_EQ(bw.step_vals[2], 0.0);
    EXPECT_DOUBLE_EQ(bw.step_vals[4], 0.3);
    EXPECT_DOUBLE_EQ(bw.step_vals[6], 0.3);
    for (size_t j = 0; j < plain_dx.size(); j++) EXPECT_EQ(bw.dir[0][j], plain_dx[j]) << j;
    dir_test::release(&h, &it);
}

// The work: the solve's own charge, then 5 (n + m) + 9 (upper range) per
// set, and 12 n + 4 m + 10 (upper range) more for the elimination of tau.
TEST(Direction, ChargesSolveAndPasses) {
    for (bool homog : {false, true}) {
        SCOPED_TRACE(homog ? "homogeneous" : "plain");
        HookedEnv h;
        Iterate it;
        Shape s;
        s.upper = true;
        s.homogeneous = homog;
        s.seed = 61;
        ASSERT_NO_FATAL_FAILURE(dir_test::make_iterate(&h, s, 0, &it));
        BarrierWork &bw = it.bw();
        WorkCounter solve{}, dir{};
        solve.rate = dir.rate = 2.0;
        ASSERT_EQ(barrier_solve_normal(h.model(), &bw, it.f, bw.dir[1], bw.dir[3], bw.resid.nrhs, bw.resid.rp,
                                       &solve),
                  0);
        ASSERT_EQ(barrier_direction(h.model(), &bw, it.f, 0, &dir), 0);
        const double n = it.n(), m = it.m(), u = bw.lp.ub_end - bw.lp.ub_begin;
        double own = 5.0 * (n + m) + 9.0 * u;
        if (homog) own += 12.0 * n + 4.0 * m + 10.0 * u;
        EXPECT_DOUBLE_EQ(dir.work, solve.work + 2.0 * own);
        dir_test::release(&h, &it);
    }
}

// Refinement modes 1 and 2 keep the direction and report the norms of the
// refined solution; the norms are those of the augmented residual.
TEST(Direction, RefinedDirectionsMatchAndReportTheirNorms) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE("refinement mode " + std::to_string(mode));
        HookedEnv h;
        Iterate it;
        Shape s;
        s.upper = s.qp = true;
        s.seed = 71;
        ASSERT_NO_FATAL_FAILURE(dir_test::make_iterate(&h, s, mode, &it));
        BarrierWork &bw = it.bw();
        bw.tol.refine = 0.0;
        const int rc = barrier_direction(h.model(), &bw, it.f, 0, nullptr);
        if (rc == ERR_NOT_SUPPORTED) GTEST_SKIP() << "needs barrier_refine and barrier_refine_krylov";
        ASSERT_EQ(rc, 0);
        expect_direction(it, 0, dir_test::newton_reference(it, 0), 1e-8);
        EXPECT_GE(bw.dir_res_rows[0], 0.0);
        EXPECT_GE(bw.dir_res_cols[0], 0.0);
        EXPECT_LE(bw.dir_res_rows[0], 1e-10);
        EXPECT_LE(bw.dir_res_cols[0], 1e-10);
        dir_test::release(&h, &it);
    }
}

// The Krylov refinement's allocation failing: 10001 passed up by both
// routines, nothing left allocated; with memory the same calls succeed.
TEST(Direction, KrylovAllocationFailureIsPassedUp) {
    HookedEnv h;
    Iterate it;
    Shape s;
    s.upper = true;
    s.homogeneous = true;
    s.seed = 75;
    ASSERT_NO_FATAL_FAILURE(dir_test::make_iterate(&h, s, 2, &it));
    BarrierWork &bw = it.bw();
    bw.tol.refine = 0.0;
    const long live = h.live();
    h.fail_after(0);
    const int rc_homog = barrier_homog_system(h.model(), &bw, it.f, nullptr);
    const int rc_dir = barrier_direction(h.model(), &bw, it.f, 0, nullptr);
    h.never_fail();
    if (rc_homog == ERR_NOT_SUPPORTED) GTEST_SKIP() << "needs barrier_refine_krylov";
    EXPECT_EQ(rc_homog, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(rc_dir, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(h.live(), live);
    EXPECT_EQ(barrier_homog_system(h.model(), &bw, it.f, nullptr), 0);
    EXPECT_EQ(barrier_direction(h.model(), &bw, it.f, 0, nullptr), 0);
    EXPECT_EQ(h.live(), live);
    dir_test::release(&h, &it);
}

// Bad input is refused before anything is written; a failing solve's code
// is passed up.
TEST(Direction, BadInputAndFailingSolve) {
    HookedEnv h;
    Iterate it;
    Shape s;
    s.homogeneous = true;
    s.seed = 81;
    ASSERT_NO_FATAL_FAILURE(dir_test::make_iterate(&h, s, 0, &it));
    BarrierWork &bw = it.bw();
    Model *model = h.model();
    EXPECT_EQ(barrier_direction(nullptr, &bw, it.f, 0, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_direction(model, nullptr, it.f, 0, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_direction(model, &bw, nullptr, 0, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_homog_system(nullptr, &bw, it.f, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_homog_system(model, nullptr, it.f, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_homog_system(model, &bw, nullptr, nullptr), ERR_NULL_ARGUMENT);
    for (int set : {-1, 2}) EXPECT_EQ(barrier_direction(model, &bw, it.f, set, nullptr), ERR_INVALID_ARGUMENT);

    // kappa > 0 without the second system's vectors.
    bw.homog.dx = nullptr;
    EXPECT_EQ(barrier_direction(model, &bw, it.f, 0, nullptr), ERR_NULL_ARGUMENT);
    EXPECT_EQ(barrier_homog_system(model, &bw, it.f, nullptr), ERR_NULL_ARGUMENT);
    for (double v : it.dirs[0]) EXPECT_EQ(v, 99.0);
    bw.homog.dx = it.homog_dx.data();

    // A record whose dimensions do not fit the model: the solve's 10003.
    bw.cols += 1;
    EXPECT_EQ(barrier_direction(model, &bw, it.f, 0, nullptr), ERR_INVALID_ARGUMENT);
    EXPECT_EQ(barrier_homog_system(model, &bw, it.f, nullptr), ERR_INVALID_ARGUMENT);
    bw.cols -= 1;
    dir_test::release(&h, &it);
}

}  // namespace
