// Complementarity right-hand sides of the predictor and the correctors and
// the reduced right-hand side of the normal equations built from them,
// checked against the Newton equations of each pair eliminated by hand.
#include "barrier/barrier_compl_rhs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier_test_models_resid.h"
#include "runtime/work.h"

namespace {

using resid_test::Fixture;
using resid_test::kInf;
using resid_test::SmallModel;

// Columns: x >= 0; 0 <= x <= 4; x <= 3 only; free.  Rows '<', '=', '<'.
SmallModel bounded_lp() {
    SmallModel s;
    s.m = 3;
    s.n = 4;
    s.a = {{1, 1, 0, 1}, {1, 0, 1, 1}, {0, 2, 1, 0}};
    s.sense = {'<', '=', '<'};
    s.rhs = {1, 2, 3};
    s.obj = {1, 1, 1, 1};
    s.lb = {0, 0, -kInf, -kInf};
    s.ub = {kInf, 4, 3, kInf};
    return s;
}

void set_iterate(Fixture *f) {
    f->x = {0.5, 2.0, 1.0, -3.0, 0.25, 5.0, 4.0};
    f->z = {2.0, 0.3, 0.0, 0.0, 0.8, 7.0, 0.1};  // x z = 1 on column 0
    f->ubslack = {0, 2.0, 2.5, 0};
    f->ubdual = {0, 0.6, 0.4, 0};
    f->rd = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7};
    f->ru = {0, 0.05, -0.25, 0};
    f->w.tau = 1.5;
    f->w.kappa = 0.2;
    // The set-0 direction.
    f->dir[0] = {0.1, -0.5, 0.2, 1.0, -0.1, 3.0, 0.5};
    f->dir[4] = {-1.0, 0.2, 0.0, 0.0, 0.4, 2.0, -0.05};
    f->dir[6] = {0, 0.5, -0.2, 0};
    f->dir[8] = {0, -0.3, 0.1, 0};
    f->w.step_vals[0] = 0.3;
    f->w.step_vals[4] = -0.1;
}

// The x z pairs: structural columns with a lower bound and '<' slacks.
bool xz_pair(const Fixture &f, int j) {
    return (f.col_kind[size_t(j)] & 1) != 0;
}
bool ub_pair(const Fixture &f, int j) {
    return j < f.def.n && (f.col_kind[size_t(j)] & 2) != 0;
}

// The predictor: -p d for every pair; the residuals enter the reduced
// right-hand side, which by eliminating dz = (-x z - z dx) / x and the
// upper-bound pair is rd + z - zu (1 + ru / xu).
TEST(BarrierComplRhs, PredictorFromTheIterateAndTheResiduals) {
    Fixture f(bounded_lp());
    set_iterate(&f);
    barrier_compl_rhs(f.model(), &f.w, 0, 0.0, nullptr);
    for (int j = 0; j < 7; j++) {
        EXPECT_DOUBLE_EQ(f.comp_rhs[size_t(j)],
                         xz_pair(f, j) ? -f.x[size_t(j)] * f.z[size_t(j)] : 0.0)
            << j;
        double want = f.rd[size_t(j)] + (xz_pair(f, j) ? f.z[size_t(j)] : 0.0);
        if (ub_pair(f, j)) {
            EXPECT_DOUBLE_EQ(f.comp_rhs_u[size_t(j)], -f.ubslack[size_t(j)] * f.ubdual[size_t(j)])
                << j;
            want -= f.ubdual[size_t(j)] * (1.0 + f.ru[size_t(j)] / f.ubslack[size_t(j)]);
        } else if (j < 4) {
            EXPECT_EQ(f.comp_rhs_u[size_t(j)], 0.0) << j;
        }
        EXPECT_NEAR(f.nrhs[size_t(j)], want, 1e-14) << j;
    }
    // x0 z0 = 1: -1 and rd + z.
    EXPECT_DOUBLE_EQ(f.comp_rhs[0], -1.0);
    EXPECT_DOUBLE_EQ(f.nrhs[0], 0.1 + 2.0);
    // The equality row's slack has no pair, whatever its values.
    EXPECT_EQ(f.comp_rhs[5], 0.0);
    EXPECT_DOUBLE_EQ(f.nrhs[5], -0.6);
    EXPECT_DOUBLE_EQ(f.w.resid.comp_rhs_tk, -1.5 * 0.2);
}

// A slack beyond rows_normal takes no pair term.
TEST(BarrierComplRhs, OnlyTheNormalRowsSlacksHavePairs) {
    Fixture f(bounded_lp());
    set_iterate(&f);
    f.w.rows_normal = 2;
    barrier_compl_rhs(f.model(), &f.w, 0, 0.0, nullptr);
    EXPECT_DOUBLE_EQ(f.comp_rhs[4], -0.25 * 0.8);
    EXPECT_EQ(f.comp_rhs[6], 0.0);
    EXPECT_DOUBLE_EQ(f.nrhs[6], 0.7);
}

// The first corrector: target - dp dd with the set-0 direction; no
// residuals, so nrhs = -comp / x + comp_u / xu.
TEST(BarrierComplRhs, SecondOrderCorrectorIgnoresTheResiduals) {
    const double target = 0.05;
    std::vector<double> first;
    for (double scale : {1.0, -7.0}) {
        Fixture f(bounded_lp());
        set_iterate(&f);
        for (double &v : f.rd) v *= scale;
        for (double &v : f.ru) v *= scale;
        barrier_compl_rhs(f.model(), &f.w, 1, target, nullptr);
        for (int j = 0; j < 7; j++) {
            const double want = target - f.dir[0][size_t(j)] * f.dir[4][size_t(j)];
            EXPECT_DOUBLE_EQ(f.comp_rhs[size_t(j)], xz_pair(f, j) ? want : 0.0) << j;
            double n = xz_pair(f, j) ? -want / f.x[size_t(j)] : 0.0;
            if (ub_pair(f, j)) {
                const double wu = target - f.dir[6][size_t(j)] * f.dir[8][size_t(j)];
                EXPECT_DOUBLE_EQ(f.comp_rhs_u[size_t(j)], wu) << j;
                n += wu / f.ubslack[size_t(j)];
            }
            EXPECT_NEAR(f.nrhs[size_t(j)], n, 1e-15) << j;
        }
        EXPECT_DOUBLE_EQ(f.w.resid.comp_rhs_tk, target - 0.3 * -0.1);
        if (first.empty())
            first = f.nrhs;
        else
            EXPECT_EQ(f.nrhs, first);
    }
}

// Centrality correctors: the product at the trial steps min(1.5 alpha +
// 0.3, 1.001) is pushed into [0.1, 10] x target.
struct CentralCase {
    const char *what;
    double alpha_p, alpha_d, x, z, dx, dz;
    double want;  // with target 1
};

const CentralCase kCentralityCorrectorCases[] = {
    // alpha 1: the trial step is 1.001, not 1.8; (1 - 1.001) * 1 = -0.001.
    CentralCase{"full step is capped", 1.0, 1.0, 1.0, 1.0, -1.0, 0.0, 0.1 + 0.001},
    // Steps 0.6 and 0.45: (1 + 0.6) * (2 - 0.45 * 2) = 1.76.
    CentralCase{"inside the box", 0.2, 0.1, 1.0, 2.0, 1.0, -2.0, 0.0},
    CentralCase{"at the lower edge", 0.0, 0.0, 0.5, 0.2, 0.0, 0.0, 0.0},
    // (4 + 0.6 * 10) * (10 + 0.45 * 0) = 100: -10 target.
    CentralCase{"far above", 0.2, 0.1, 4.0, 10.0, 10.0, 0.0, -10.0},
    // 3 * (4 + 1.001 * 0) = 12: 10 - 12.
    CentralCase{"just above", 0.0, 0.5, 3.0, 4.0, 0.0, 0.0, -2.0},
    // The dual member takes the dual trial step: (1 + 0) * (1 - 1.001 * 0.9).
    CentralCase{"dual step on the dual member", 0.0, 2.0, 1.0, 1.0, 0.0, -0.9,
                0.1 - (1.0 - 1.001 * 0.9)},
};

TEST(BarrierComplRhs, CentralityCorrectorBoxesTheTrialProduct) {
    for (size_t i = 0; i < sizeof(kCentralityCorrectorCases) / sizeof(kCentralityCorrectorCases[0]);
         i++) {
        const CentralCase &c = kCentralityCorrectorCases[i];
        SCOPED_TRACE(::testing::Message() << "case " << i);
        SmallModel s;
        s.m = 1;
        s.n = 1;
        s.a = {{1}};
        s.sense = {'='};
        s.rhs = {1};
        s.obj = {0};
        s.lb = {0};
        s.ub = {kInf};
        Fixture f(s);
        f.x[0] = c.x;
        f.z[0] = c.z;
        f.dir[0][0] = c.dx;
        f.dir[4][0] = c.dz;
        f.w.step.alpha_p = c.alpha_p;
        f.w.step.alpha_d = c.alpha_d;
        f.rd[0] = 123.0;  // takes no part
        for (int k : {2, 5}) {
            barrier_compl_rhs(f.model(), &f.w, k, 1.0, nullptr);
            EXPECT_NEAR(f.comp_rhs[0], c.want, 1e-15) << c.what << ", corrector " << k;
            EXPECT_NEAR(f.nrhs[0], -c.want / c.x, 1e-15) << c.what;
        }
    }
}

// The tau kappa pair takes the primal trial step on both members.
TEST(BarrierComplRhs, TauKappaUsesThePrimalTrialStep) {
    Fixture f(bounded_lp());
    set_iterate(&f);
    f.w.tau = 1.0;
    f.w.kappa = 0.5;
    f.w.step_vals[0] = 0.1;
    f.w.step_vals[4] = -1.0;
    f.w.step.alpha_p = 0.2;  // 0.6
    f.w.step.alpha_d = 0.6;  // 1.001
    barrier_compl_rhs(f.model(), &f.w, 3, 1.0, nullptr);
    const double v = (1.0 + 0.6 * 0.1) * (0.5 - 0.6);
    EXPECT_NEAR(f.w.resid.comp_rhs_tk, 0.1 - v, 1e-15);
}

// Cone columns: the explicit lower-bound pairs and the cones' own part.
SmallModel cone_lp() {
    SmallModel s;
    s.m = 1;
    s.n = 6;
    // Cone 0: columns 0..2 (head bound 2, member bounds -3 and none); cone
    // 1: columns 3, 4 (head bound 0: the cone's own, no pair); column 5.
    s.a = {{1, 1, 1, 1, 1, 1}};
    s.sense = {'<'};
    s.rhs = {1};
    s.obj = {0, 0, 0, 0, 0, 0};
    s.lb = {2, -3, -kInf, 0, -1e31, 0};
    s.ub = {kInf, 5, kInf, kInf, kInf, kInf};
    s.cone_sizes = {3, 2};
    return s;
}

void set_cone_iterate(Fixture *f) {
    f->x = {4.0, 0.5, 1.0, 2.0, 1.0, 0.5, 0.5};
    f->z = {0, 0, 0, 0, 0, 1.0, 2.0};
    f->lbslack = {2.0, 3.5, 9.0, 9.0, 9.0};
    f->lbdual = {0.25, 0.1, 5.0, 5.0, 5.0};  // beyond the pairs: never read
    f->ubslack[1] = 4.5;
    f->ubdual[1] = 0.2;
    f->rd = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
    f->ru[1] = -0.1;
    f->rc = {0.05, -0.02, 0.0, 0.0, 0.0};
    // Unit scaling and the scaled point.
    f->cone_w = {1.0L, 0.0L, 0.0L, 1.0L, 0.0L};
    f->cone_lambda = {2.0L, 0.5L, -1.0L, 1.0L, 0.0L};
    f->dir[10] = {0.5, 1.0, 0, 0, 0};
    f->dir[12] = {-0.1, 0.3, 0, 0, 0};
}

TEST(BarrierComplRhs, ConeLowerBoundPairsAndConeParts) {
    for (int k : {0, 1, 2}) {
        const double target = 0.3;
        Fixture f(cone_lp());
        set_cone_iterate(&f);
        barrier_compl_rhs(f.model(), &f.w, k, target, nullptr);
        // Pairs on the head (bound 2 > 0) and member 1 (bound -3); none on
        // member 2, the second head (bound 0) or member 4 (-1e31).
        const double xc[] = {2.0, 3.5}, zc[] = {0.25, 0.1}, dxc[] = {0.5, 1.0}, dzc[] = {-0.1, 0.3};
        const double sp = std::fmin(1.5 * f.w.step.alpha_p + 0.3, 1.001),
                     sd = std::fmin(1.5 * f.w.step.alpha_d + 0.3, 1.001);
        double want_c[2];
        for (int j = 0; j < 2; j++) {
            if (k == 0) want_c[j] = -xc[j] * zc[j];
            if (k == 1) want_c[j] = target - dxc[j] * dzc[j];
            if (k == 2) {
                const double v = (xc[j] + sp * dxc[j]) * (zc[j] + sd * dzc[j]);
                want_c[j] = v < 0.1 * target  ? 0.1 * target - v
                            : v > 10 * target ? std::fmax(10 * target - v, -10 * target)
                                              : 0.0;
            }
            EXPECT_DOUBLE_EQ(f.comp_rhs_c[size_t(j)], want_c[j])
                << "corrector " << k << " column " << j;
        }
        for (int j = 2; j < 5; j++) EXPECT_EQ(f.comp_rhs_c[size_t(j)], 0.0) << j;

        RESID_NEEDS_CONE_RHS();
        // With the unit scaling W = I: the predictor's cone part is
        // lambda^-1 o (-lambda o lambda) = -lambda, every corrector's is
        // lambda^-1 o (target e) with the zero scaled direction.
        std::vector<double> cone(5);
        for (int c = 0; c < 2; c++) {
            const int h = c == 0 ? 0 : 3, len = c == 0 ? 3 : 2;
            if (k == 0) {
                for (int i = 0; i < len; i++)
                    cone[size_t(h + i)] = -double(f.cone_lambda[size_t(h + i)]);
            } else {
                // u with lambda o u = target e: u_0 = target lambda_0 / det,
                // u_i = -target lambda_i / det.
                double det = double(f.cone_lambda[size_t(h)] * f.cone_lambda[size_t(h)]);
                for (int i = 1; i < len; i++)
                    det -= double(f.cone_lambda[size_t(h + i)] * f.cone_lambda[size_t(h + i)]);
                cone[size_t(h)] = target * double(f.cone_lambda[size_t(h)]) / det;
                for (int i = 1; i < len; i++)
                    cone[size_t(h + i)] = -target * double(f.cone_lambda[size_t(h + i)]) / det;
            }
        }
        const double *rd = k == 0 ? f.rd.data() : f.zeros.data();
        const double *ru = k == 0 ? f.ru.data() : f.zeros.data();
        const double *rc = k == 0 ? f.rc.data() : f.zeros.data();
        for (int j = 0; j < 5; j++) {
            EXPECT_NEAR(f.comp_rhs[size_t(j)], cone[size_t(j)], 1e-14)
                << "corrector " << k << " column " << j;
            double want = rd[j] - cone[size_t(j)];
            if (j < 2) want += (zc[j] * rc[j] - want_c[j]) / xc[j];
            if (j == 1) want += (f.comp_rhs_u[1] - f.ubdual[1] * ru[1]) / f.ubslack[1];
            EXPECT_NEAR(f.nrhs[size_t(j)], want, 1e-13) << "corrector " << k << " column " << j;
        }
    }
}

// With a scaling W that is not the identity (lambda = W x = W^-1 z), the
// predictor's cone part of the reduced right-hand side is rd - W (-lambda)
// = rd + W W^-1 z = rd + z, as for a column with a plain pair.
TEST(BarrierComplRhs, PredictorConePartWithAScaling) {
    SmallModel s;
    s.m = 1;
    s.n = 4;
    s.a = {{1, 2, -1, 1}};
    s.sense = {'<'};
    s.rhs = {1};
    s.obj = {0, 0, 0, 0};
    s.lb = {0, -kInf, -kInf, 0};  // no explicit lower-bound pair in the cone
    s.ub = {kInf, kInf, kInf, kInf};
    s.cone_sizes = {3};
    Fixture f(s);
    f.x = {3.0, 1.0, 0.5, 0.5, 2.0};
    f.z = {2.0, -0.5, 1.0, 1.5, 0.25};
    f.rd = {0.1, -0.2, 0.3, 0.4, 0.5};
    cone_start_scaling(&f.w);
    ASSERT_NE(f.cone_scale[0], 1.0L);
    barrier_compl_rhs(f.model(), &f.w, 0, 0.0, nullptr);
    for (int j = 0; j < 3; j++) {
        EXPECT_NEAR(f.comp_rhs[size_t(j)], -double(f.cone_lambda[size_t(j)]), 1e-13) << j;
        EXPECT_NEAR(f.nrhs[size_t(j)], f.rd[size_t(j)] + f.z[size_t(j)], 1e-12) << j;
    }
    for (int j = 3; j < 5; j++) EXPECT_NEAR(f.nrhs[size_t(j)], f.rd[size_t(j)] + f.z[size_t(j)], 1e-14) << j;
}

TEST(BarrierComplRhs, ChargesItsWorkAtTheCountersRate) {
    Fixture f(bounded_lp());
    set_iterate(&f);
    f.w.lp.ub_begin = 1;
    f.w.lp.ub_end = 3;
    WorkCounter counter{};
    counter.rate = 0.5;
    barrier_compl_rhs(f.model(), &f.w, 1, 0.1, &counter);
    EXPECT_DOUBLE_EQ(counter.work, 0.5 * (13.0 * 4 + 3.0 * (2 + 3)));
}

}  // namespace
