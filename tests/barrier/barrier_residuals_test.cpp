// Residuals, objectives, complementarity and scaling of a barrier iterate,
// checked against dense reference loops over small models, a linear
// program solved by GLPK, and the rules of the scaling diagonal, the free
// columns' regularisation and the recentring of the dual slacks.
#include "barrier/barrier_residuals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "barrier/barrier_work.h"
#include "barrier_test_models_resid.h"
#include "runtime/work.h"

namespace {

using resid_test::Fixture;
using resid_test::kInf;
using resid_test::SmallModel;

// min -3x1 - 2x2 - x3 + 0.5x4 over
//   r0: x1 + x2 + x3 + x4 <= 10
//   r1: 2x1 + x2 - x4 <= 14
//   r2: x1 - x2 + x3 = 2
//   r3: x2 + 2x4 <= 20
// with 0 <= x1 <= 5, 0 <= x2 <= 3, x3 free, x4 >= 0.  GLPK solves it to
// -21 at x = (5, 3, 0, 0), row duals (0, 0, -1, 0), reduced costs
// (-2, -3, 0, 0.5).
SmallModel small_lp() {
    SmallModel s;
    s.m = 4;
    s.n = 4;
    s.a = {{1, 1, 1, 1}, {2, 1, 0, -1}, {1, -1, 1, 0}, {0, 1, 0, 2}};
    s.sense = {'<', '<', '=', '<'};
    s.rhs = {10, 14, 2, 20};
    s.obj = {-3, -2, -1, 0.5};
    s.lb = {0, 0, -kInf, 0};
    s.ub = {5, 3, kInf, kInf};
    return s;
}

// An interior iterate with no particular meaning, every residual nonzero.
void set_arbitrary_iterate(Fixture *f) {
    const double x[] = {1.5, 0.7, -0.4, 2.2, 3.0, 1.1, 0.0, 9.0};
    const double z[] = {0.3, 1.2, 0.0, 0.05, 0.4, 2.5, 0.0, 0.8};
    const double y[] = {-0.6, 0.25, 1.4, -0.1};
    for (int j = 0; j < 8; j++) {
        f->x[size_t(j)] = x[j];
        f->z[size_t(j)] = z[j];
    }
    for (int i = 0; i < 4; i++) f->y[size_t(i)] = y[i];
    f->ubslack[0] = 3.2;
    f->ubslack[1] = 2.0;
    f->ubdual[0] = 0.9;
    f->ubdual[1] = 0.15;
}

// The dual residual's largest entry by its meaning: a column with a lower
// bound counts only the part of a negative residual that a non-negative
// dual slack cannot take up; positive duals of inequality rows count.
double dense_dual_max(const Fixture &f, const std::vector<double> &rd) {
    double mx = 0.0;
    for (int32_t j = 0; j < f.def.n; j++) {
        const bool lower =
            j < f.w.cone_vars ? resid_test::has_cone_lower(f, j) : (f.col_kind[size_t(j)] & 1) != 0;
        const double slack = j < f.w.cone_vars ? f.lbdual[size_t(j)] : f.z[size_t(j)];
        const double reduced = rd[size_t(j)] + slack;  // residual with the slack taken out
        mx = std::max(
            mx, lower && rd[size_t(j)] < 0.0 ? std::max(0.0, -reduced) : std::fabs(rd[size_t(j)]));
    }
    for (int32_t i = 0; i < f.def.m; i++)
        if (f.def.sense[size_t(i)] != '=') mx = std::max(mx, f.y[size_t(i)]);
    return mx;
}

void expect_vector_near(const std::vector<double> &want, const double *got, double tol,
                        const char *what) {
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_NEAR(got[i], want[i], tol * (1.0 + std::fabs(want[i]))) << what << "[" << i << "]";
}

struct TauCase {
    double tau, kappa;
    int32_t rows_normal;
};

const TauCase kResidualsOfIterateCases[] = {
    TauCase{1.0, 0.0, 4},
    TauCase{0.5, 0.25, 4},
    TauCase{2.0, 1e-3, 3},
};

TEST(BarrierResiduals, MatchTheModelsEquations) {
    for (size_t i = 0; i < sizeof(kResidualsOfIterateCases) / sizeof(kResidualsOfIterateCases[0]);
         i++) {
        const TauCase &c = kResidualsOfIterateCases[i];
        SCOPED_TRACE(::testing::Message() << "case " << i);
        Fixture f(small_lp());
        set_arbitrary_iterate(&f);
        f.w.tau = c.tau;
        f.w.kappa = c.kappa;
        f.w.rows_normal = c.rows_normal;
        f.w.lp.obj_const_q = 0.7;
        f.md.lin.obj_con = -4.0;
        const resid_test::Residuals want = resid_test::dense_residuals(f);

        barrier_residuals(f.model(), &f.w, 1, nullptr);

        expect_vector_near(want.rp, f.w.resid.rp, 1e-14, "rp");
        expect_vector_near(want.rd, f.w.resid.rd, 1e-14, "rd");
        expect_vector_near(want.ru, f.w.resid.ru, 1e-14, "ru");
        double pmax = 0.0;
        for (double v : want.rp) pmax = std::max(pmax, std::fabs(v));
        for (double v : want.ru) pmax = std::max(pmax, std::fabs(v));
        EXPECT_DOUBLE_EQ(f.w.res.pinf_max, pmax / c.tau);
        EXPECT_DOUBLE_EQ(f.w.res.dinf_max, dense_dual_max(f, want.rd) / c.tau);

        RESID_NEEDS_VECTOR_DOT();
        const std::vector<double> rp_normal(want.rp.begin(), want.rp.begin() + c.rows_normal);
        EXPECT_NEAR(f.w.res.pres_raw, resid_test::norm2(rp_normal), 1e-12);
        EXPECT_NEAR(f.w.res.pres_all_raw, resid_test::norm2(want.rp), 1e-12);
        EXPECT_NEAR(f.w.res.dres_raw, resid_test::norm2(want.rd), 1e-12);
        EXPECT_NEAR(f.w.res.ures_raw, resid_test::norm2(want.ru), 1e-12);
        EXPECT_EQ(f.w.res.lres_raw, 0.0);
        EXPECT_NEAR(f.w.res.pres, f.w.res.pres_raw / c.tau, 1e-12);
        EXPECT_NEAR(f.w.res.pres_all, f.w.res.pres_all_raw / c.tau, 1e-12);
        EXPECT_NEAR(f.w.res.dres, f.w.res.dres_raw / c.tau, 1e-12);
        EXPECT_NEAR(f.w.res.ures, f.w.res.ures_raw / c.tau, 1e-12);

        // Objectives: c'x + 0.7 tau and b'y - u'zu + 0.7 tau, divided by tau,
        // plus the model's constant.
        double cx = 0.7 * c.tau, by = 0.7 * c.tau;
        for (int j = 0; j < 4; j++) cx += f.def.obj[size_t(j)] * f.x[size_t(j)];
        for (int i = 0; i < 4; i++) by += f.def.rhs[size_t(i)] * f.y[size_t(i)];
        by -= 5.0 * f.ubdual[0] + 3.0 * f.ubdual[1];
        EXPECT_NEAR(f.w.objective.pobj_int, cx, 1e-12);
        EXPECT_NEAR(f.w.objective.dobj_int, by, 1e-12);
        EXPECT_NEAR(f.w.objective.pobj, cx / c.tau - 4.0, 1e-12);
        EXPECT_NEAR(f.w.objective.dobj, by / c.tau - 4.0, 1e-12);
        EXPECT_NEAR(f.w.resid.gap_val, c.kappa - by + cx, 1e-12);

        RESID_NEEDS_CONE_SUMS();
        // Pairs: lower bounds of x1, x2, x4, upper bounds of x1, x2, three '<'
        // slacks.
        EXPECT_EQ(f.w.lp.comp_pairs, 8);
        double xz = c.kappa * c.tau;
        for (int j = 0; j < 8; j++) xz += f.x[size_t(j)] * f.z[size_t(j)];
        xz += f.ubslack[0] * f.ubdual[0] + f.ubslack[1] * f.ubdual[1];
        EXPECT_NEAR(f.w.res.mu, xz / 8.0, 1e-14);
        EXPECT_NEAR(f.w.res.mu_tau, xz / 8.0 / (c.tau * c.tau), 1e-13);
    }
}

// Scaling the whole iterate, tau and kappa by 2 scales every raw residual by
// 2 and mu by 4 and leaves the tau-divided measures and the objectives.
TEST(BarrierResiduals, ScalingTheHomogeneousIterateKeepsTheDividedMeasures) {
    RESID_NEEDS_VECTOR_DOT();
    RESID_NEEDS_CONE_SUMS();
    Fixture a(small_lp()), b(small_lp());
    set_arbitrary_iterate(&a);
    set_arbitrary_iterate(&b);
    a.w.kappa = 0.3;
    for (auto *v : {&b.x, &b.y, &b.z, &b.ubslack, &b.ubdual})
        for (double &e : *v) e *= 2.0;
    b.w.tau = 2.0;
    b.w.kappa = 0.6;
    barrier_residuals(a.model(), &a.w, 1, nullptr);
    barrier_residuals(b.model(), &b.w, 1, nullptr);
    EXPECT_NEAR(b.w.res.pres_raw, 2.0 * a.w.res.pres_raw, 1e-12);
    EXPECT_NEAR(b.w.res.dres_raw, 2.0 * a.w.res.dres_raw, 1e-12);
    EXPECT_NEAR(b.w.res.ures_raw, 2.0 * a.w.res.ures_raw, 1e-12);
    EXPECT_NEAR(b.w.res.pres, a.w.res.pres, 1e-12);
    EXPECT_NEAR(b.w.res.pres_all, a.w.res.pres_all, 1e-12);
    EXPECT_NEAR(b.w.res.dres, a.w.res.dres, 1e-12);
    EXPECT_NEAR(b.w.res.ures, a.w.res.ures, 1e-12);
    EXPECT_NEAR(b.w.res.pinf_max, a.w.res.pinf_max, 1e-12);
    EXPECT_NEAR(b.w.res.dinf_max, a.w.res.dinf_max, 1e-12);
    EXPECT_NEAR(b.w.objective.pobj, a.w.objective.pobj, 1e-12);
    EXPECT_NEAR(b.w.objective.dobj, a.w.objective.dobj, 1e-12);
    EXPECT_NEAR(b.w.res.mu, 4.0 * a.w.res.mu, 1e-12);
    EXPECT_NEAR(b.w.res.mu_tau, a.w.res.mu_tau, 1e-12);
}

// The model small_lp scaled by row factors t and column factors s as the
// model's scaling does it: a' = t a s, rhs' = t rhs, finite upper bounds
// u / s.
SmallModel scaled_lp(const std::vector<double> &t, const std::vector<double> &s) {
    SmallModel m = small_lp();
    for (int32_t i = 0; i < m.m; i++) {
        for (int32_t j = 0; j < m.n; j++) m.a[size_t(i)][size_t(j)] *= t[size_t(i)] * s[size_t(j)];
        m.rhs[size_t(i)] *= t[size_t(i)];
    }
    for (int32_t j = 0; j < m.n; j++)
        if (m.ub[size_t(j)] < kInf) m.ub[size_t(j)] /= s[size_t(j)];
    return m;
}

struct ScaledCase {
    std::vector<double> row_factors, col_factors;
    double tau;
};

// Powers of two, as the scaling chooses them: the scaled and the unscaled
// residuals then differ by exact factors.
const ScaledCase kScaledCases[] = {
    ScaledCase{{1.0 / 32.0, 4.0, 1.0, 0.125}, {2.0, 0.25, 8.0, 1.0}, 1.0},
    ScaledCase{{1.0 / 32.0, 4.0, 1.0, 0.125}, {2.0, 0.25, 8.0, 1.0}, 0.5},
    ScaledCase{{1.0, 1.0, 1.0, 1.0}, {1.0 / 64.0, 16.0, 1.0, 1.0}, 1.0},
};

// The primal residual in the model's own units: an iterate of the scaled
// model, with the factors in the record, is measured as the same point of
// the unscaled model is, each row and bound relative to 1 plus the size of
// its right-hand side or bound there; a small row factor hides most of a
// row's residual from the scaled data.
TEST(BarrierResiduals, ModelUnitsResidualIsTheUnscaledModels) {
    for (size_t c = 0; c < sizeof(kScaledCases) / sizeof(kScaledCases[0]); c++) {
        const ScaledCase &sc = kScaledCases[c];
        SCOPED_TRACE(::testing::Message() << "case " << c);
        Fixture plain(small_lp());
        set_arbitrary_iterate(&plain);
        plain.w.tau = sc.tau;
        const resid_test::Residuals want = resid_test::dense_residuals(plain);
        double expected = 0.0;
        for (int32_t i = 0; i < 4; i++)
            expected = std::max(expected, std::fabs(want.rp[size_t(i)]) /
                                              (1.0 + std::fabs(plain.def.rhs[size_t(i)])));
        for (int32_t j = 0; j < 2; j++)  // the columns with finite upper bounds
            expected = std::max(expected, std::fabs(want.ru[size_t(j)]) /
                                              (1.0 + std::fabs(plain.def.ub[size_t(j)])));
        expected /= sc.tau;

        // The same point in the scaled model: x / s, slacks t slack, upper
        // slacks / s.
        Fixture scaled(scaled_lp(sc.row_factors, sc.col_factors));
        set_arbitrary_iterate(&scaled);
        scaled.w.tau = sc.tau;
        for (int32_t j = 0; j < 4; j++) {
            scaled.x[size_t(j)] /= sc.col_factors[size_t(j)];
            scaled.ubslack[size_t(j)] /= sc.col_factors[size_t(j)];
        }
        for (int32_t i = 0; i < 4; i++) scaled.x[size_t(4 + i)] *= sc.row_factors[size_t(i)];
        std::vector<double> col_scale = sc.col_factors, row_scale = sc.row_factors;
        scaled.w.lp.col_scale = col_scale.data();
        scaled.w.lp.row_scale = row_scale.data();

        barrier_residuals(plain.model(), &plain.w, 1, nullptr);
        barrier_residuals(scaled.model(), &scaled.w, 1, nullptr);
        // Without factors the model's units are the record's own.
        EXPECT_NEAR(plain.w.res.pinf_model, expected, 1e-13 * expected);
        EXPECT_NEAR(scaled.w.res.pinf_model, expected, 1e-13 * expected);
    }
}

// A row whose factor is small: the residual of the scaled data is within
// every tolerance while the row misses by far more in the model's units.
TEST(BarrierResiduals, ModelUnitsResidualSeesWhatASmallRowFactorHides) {
    const std::vector<double> t = {1.0 / 1024.0, 1.0, 1.0, 1.0}, s = {1.0, 1.0, 1.0, 1.0};
    Fixture f(scaled_lp(t, s));
    // x = (5, 3, 0, 0) with the slacks that make every row hold, then the
    // first row's slack off by 1e-9 in the scaled data.
    const double x[] = {5.0, 3.0, 0.0, 0.0, 2.0 / 1024.0 - 1e-9, 1.0, 0.0, 17.0};
    for (int j = 0; j < 8; j++) f.x[size_t(j)] = x[j];
    f.ubslack[0] = f.ubslack[1] = 0.0;
    std::vector<double> col_scale = s, row_scale = t;
    f.w.lp.col_scale = col_scale.data();
    f.w.lp.row_scale = row_scale.data();
    barrier_residuals(f.model(), &f.w, 1, nullptr);
    EXPECT_NEAR(f.w.res.pinf_max, 1e-9, 1e-15);
    // 1e-9 * 1024 against 1 + 10 in the model's units.
    EXPECT_NEAR(f.w.res.pinf_model, 1024e-9 / 11.0, 1e-15);
}

// min x1^2 + x2^2 - 2 x1 - 4 x2 (Q = diag(2, 2) in the stored form) over
// x1 + x2 <= 2, x >= 0: the KKT conditions 2 x1 - 2 = 2 x2 - 4 = y with
// x1 + x2 = 2 give x = (0.5, 1.5), y = -1 and the optimum -4.5.
SmallModel small_qp() {
    SmallModel s;
    s.m = 1;
    s.n = 2;
    s.a = {{1, 1}};
    s.sense = {'<'};
    s.rhs = {2};
    s.obj = {-2, -4};
    s.lb = {0, 0};
    s.ub = {kInf, kInf};
    s.q_diag = {2, 2};
    return s;
}

// A known optimum (x*, y*) of a model and its objective value.
struct SolvedCase {
    const char *what;
    SmallModel (*model)();
    std::vector<double> x, y;
    double optimum;
};

// Sets an interior iterate within e of (x*, y*): values at a bound move
// inside by e, the reduced costs c + Q x* - A'y* split into z and zu (each
// pair's dual raised by e), slacks from the rows (at least e), and the
// duals of the inequality rows lowered by e (their slacks' duals are
// -y).
void set_near_optimal(Fixture *f, const SolvedCase &c, double e) {
    const SmallModel &s = f->def;
    const int32_t n = s.n, m = s.m;
    for (int32_t j = 0; j < n; j++) {
        const uint8_t kind = f->col_kind[size_t(j)];
        double d =
            s.obj[size_t(j)] + (s.q_diag.empty() ? 0.0 : s.q_diag[size_t(j)] * c.x[size_t(j)]);
        for (int32_t i = 0; i < m; i++) d -= s.a[size_t(i)][size_t(j)] * c.y[size_t(i)];
        double x = c.x[size_t(j)];
        if ((kind & 1) && x == 0.0) x = e;
        if ((kind & 2) && x == s.ub[size_t(j)]) x -= e;
        f->x[size_t(j)] = x;
        if (kind & 1) f->z[size_t(j)] = std::max(d, 0.0) + e;
        if (kind & 2) {
            f->ubdual[size_t(j)] = std::max(-d, 0.0) + e;
            f->ubslack[size_t(j)] = s.ub[size_t(j)] - x;
        }
    }
    for (int32_t i = 0; i < m; i++) {
        f->y[size_t(i)] = c.y[size_t(i)];
        if (s.sense[size_t(i)] == '=') continue;
        double ax = 0.0;
        for (int32_t j = 0; j < n; j++) ax += s.a[size_t(i)][size_t(j)] * f->x[size_t(j)];
        f->y[size_t(i)] -= e;
        f->x[size_t(n + i)] = std::max(s.rhs[size_t(i)] - ax, e);
        f->z[size_t(n + i)] = -f->y[size_t(i)];
    }
}

// Near an optimum found independently (GLPK for the LP, the KKT conditions
// for the QP) the residuals vanish and both objectives reach the optimum.
TEST(BarrierResiduals, NearOptimalIteratesOfSolvedModels) {
    RESID_NEEDS_VECTOR_DOT();
    RESID_NEEDS_CONE_SUMS();
    const SolvedCase cases[] = {
        {"LP", small_lp, {5, 3, 0, 0}, {0, 0, -1, 0}, -21.0},
        {"QP", small_qp, {0.5, 1.5}, {-1}, -4.5},
    };
    for (const SolvedCase &c : cases) {
        Fixture f(c.model());
        set_near_optimal(&f, c, 1e-9);
        barrier_residuals(f.model(), &f.w, 1, nullptr);
        EXPECT_LT(f.w.res.pres_all, 1e-8) << c.what;
        EXPECT_LT(f.w.res.dres, 1e-7) << c.what;
        EXPECT_LT(f.w.res.ures, 1e-8) << c.what;
        EXPECT_NEAR(f.w.objective.pobj, c.optimum, 1e-6 * std::fabs(c.optimum)) << c.what;
        EXPECT_NEAR(f.w.objective.dobj, c.optimum, 1e-6 * std::fabs(c.optimum)) << c.what;
        EXPECT_NEAR(f.w.resid.gap_val, 0.0, 1e-6) << c.what;
        EXPECT_LT(f.w.res.mu, 1e-7) << c.what;
        EXPECT_GT(f.w.res.mu, 0.0) << c.what;
    }
}

// The dual maximum: a lower-bounded column's negative residual counts only
// beyond its dual slack, a free column's fully, and only positive duals of
// inequality rows count.
struct DualMaxCase {
    const char *what;
    double lb;    // column 0's shifted lower bound (0) or none
    double z0;    // its dual slack
    double obj0;  // its cost, so that rd_0 = obj0 - y0 - z0
    char sense0;  // row 0's sense
    double y0;    // row 0's dual
    double want;  // dinf_max
};

const DualMaxCase kDualMaxCases[] = {
    // rd_0 = 1 - (-1) - 3 = -1; z0 = 3 could drop to 2: nothing left.
    DualMaxCase{"lower bound, slack absorbs", 0, 3.0, 1.0, '=', -1.0, 0.0},
    // rd_0 = -2 - 0 - 0.5 = -2.5; z0 = 0.5 absorbs 0.5, 2 remain.
    DualMaxCase{"lower bound, slack too small", 0, 0.5, -2.0, '=', 0.0, 2.0},
    DualMaxCase{"free column counts fully", -kInf, 0.0, -2.0, '=', 0.0, 2.0},
    DualMaxCase{"positive residual counts", 0, 0.5, 3.0, '=', 0.0, 2.5},
    // rd_0 = 1 - 4 - 0 = -3 with z0 = 0 counts 3; y0 = 4 does not.
    DualMaxCase{"positive dual of an equality row is no infeasibility", 0, 0.0, 1.0, '=', 4.0, 3.0},
    // rd_0 = 5 - 4 - 1 = 0; the '<' row's dual 4 counts.
    DualMaxCase{"positive dual of an inequality row counts", 0, 1.0, 5.0, '<', 4.0, 4.0},
    DualMaxCase{"negative dual of an inequality row does not", 0, 1.0, -3.0, '<', -4.0, 0.0},
};

TEST(BarrierResiduals, DualMaxCountsWhatNoDualSlackCanTakeUp) {
    for (size_t i = 0; i < sizeof(kDualMaxCases) / sizeof(kDualMaxCases[0]); i++) {
        const DualMaxCase &c = kDualMaxCases[i];
        SCOPED_TRACE(::testing::Message() << "case " << i);
        SmallModel s;
        s.m = 1;
        s.n = 1;
        s.a = {{1}};
        s.sense = {c.sense0};
        s.rhs = {0};
        s.obj = {c.obj0};
        s.lb = {c.lb};
        s.ub = {kInf};
        Fixture f(s);
        f.x[0] = 1.0;
        f.z[0] = c.z0;
        f.y[0] = c.y0;
        if (c.sense0 != '=') {
            f.x[1] = 1.0;
            f.z[1] = -c.y0;  // slack residual zero
        }
        barrier_residuals(f.model(), &f.w, 1, nullptr);
        EXPECT_DOUBLE_EQ(f.w.res.dinf_max, c.want) << c.what;
    }
}

TEST(BarrierResiduals, NoComplementaryPairsGiveZeroMu) {
    SmallModel s;
    s.m = 1;
    s.n = 2;
    s.a = {{1, 1}};
    s.sense = {'='};
    s.rhs = {1};
    s.obj = {1, 1};
    s.lb = {-kInf, -kInf};
    s.ub = {kInf, kInf};
    Fixture f(s);
    ASSERT_EQ(f.w.lp.comp_pairs, 0);
    f.x[0] = 0.5;
    f.x[1] = 0.5;
    f.w.kappa = 2.0;
    barrier_residuals(f.model(), &f.w, 1, nullptr);
    EXPECT_EQ(f.w.res.mu, 0.0);
    EXPECT_EQ(f.w.res.mu_tau, 0.0);
}

// The scaling diagonal of the columns and the slacks.
TEST(BarrierResiduals, ScalingDiagonalOfBoundedColumnsAndSlacks) {
    SmallModel s;
    s.m = 2;
    s.n = 4;
    s.a = {{1, 1, 1, 1}, {1, -1, 0, 0}};
    s.sense = {'<', '='};
    s.rhs = {4, 0};
    s.obj = {0, 0, 0, 0};
    s.lb = {0, 0, -kInf, 0};
    s.ub = {kInf, 2, 3, kInf};
    Fixture f(s);
    const double x[] = {2.0, 0.5, 1.0, 1e8, 0.25, 7.0};
    const double z[] = {0.5, 1.0, 0.0, 1e-6, 2.0, 9.0};
    for (int j = 0; j < 6; j++) {
        f.x[size_t(j)] = x[j];
        f.z[size_t(j)] = z[j];
    }
    f.ubslack[1] = 1.5;
    f.ubdual[1] = 3.0;
    f.ubslack[2] = 2.0;
    f.ubdual[2] = 0.5;
    barrier_residuals(f.model(), &f.w, 1, nullptr);
    // x >= 0: z/x.
    EXPECT_DOUBLE_EQ(f.theta_inv[0], 0.25);
    EXPECT_DOUBLE_EQ(f.theta[0], 4.0);
    // Both bounds: z/x + zu/xu.
    EXPECT_DOUBLE_EQ(f.theta_inv[1], 2.0 + 2.0);
    EXPECT_DOUBLE_EQ(f.theta[1], 0.25);
    // Upper bound only.
    EXPECT_DOUBLE_EQ(f.theta_inv[2], 0.25);
    EXPECT_DOUBLE_EQ(f.theta[2], 4.0);
    // A tiny diagonal is capped at 1e12.
    EXPECT_DOUBLE_EQ(f.theta_inv[3], 1e-14);
    EXPECT_EQ(f.theta[3], 1e12);
    // The '<' row's slack; the equality row's slack has none.
    EXPECT_DOUBLE_EQ(f.theta_inv[4], 8.0);
    EXPECT_DOUBLE_EQ(f.theta[4], 0.125);
    EXPECT_EQ(f.theta_inv[5], 0.0);
    EXPECT_EQ(f.theta[5], 0.0);
}

// A free column's diagonal with the free perturbation on (the default on a
// model without cones, or 1) and off (0: 1 / free_reg).
struct FreeCase {
    const char *what;
    int pert;        // KEST_PAR_BARFREEPERT
    double x;        // the free column's value
    double obj_con;  // sets pobj (the column has cost 0)
    double theta;
};

const FreeCase kFreeColumnCases[] = {
    // 1e-8 / (1e-10)^2 = 1e12, clamped to 1e-6.
    FreeCase{"tiny x uses 1e-10", -1, 1e-14, 0.0, 1e6},
    FreeCase{"x = 0", 1, 0.0, 0.0, 1e6},
    // 1e-8 / 100 = 1e-10.
    FreeCase{"inside the clamp", -1, -10.0, 0.0, 1e10},
    // (1e-8 * 999 + 1e-8) / 1e4 = 1e-9.
    FreeCase{"pobj enters the numerator", -1, 100.0, -999.0, 1e9},
    // 1e-8 / 1e8 = 1e-16, clamped to 1e-12.
    FreeCase{"large x clamps at 1e-12", 1, 1e4, 0.0, 1e12},
    // free_reg: iter 0 gives 1e-6.
    FreeCase{"perturbation off", 0, 1e-14, 0.0, 1e6},
};

TEST(BarrierResiduals, FreeColumnDiagonal) {
    for (size_t i = 0; i < sizeof(kFreeColumnCases) / sizeof(kFreeColumnCases[0]); i++) {
        const FreeCase &c = kFreeColumnCases[i];
        SCOPED_TRACE(::testing::Message() << "case " << i);
        SmallModel s;
        s.m = 1;
        s.n = 1;
        s.a = {{1}};
        s.sense = {'='};
        s.rhs = {0};
        s.obj = {0};
        s.lb = {-kInf};
        s.ub = {kInf};
        s.obj_con = c.obj_con;
        Fixture f(s);
        f.environment()->pv.KEST_PAR_BARFREEPERT = c.pert;
        f.x[0] = c.x;
        barrier_residuals(f.model(), &f.w, 1, nullptr);
        EXPECT_EQ(f.theta_inv[0], 0.0) << c.what;
        EXPECT_NEAR(f.theta[0], c.theta, 1e-9 * c.theta) << c.what;
    }
}

// With cones the default turns the perturbation off and the free column
// takes 1 / free_reg.
TEST(BarrierResiduals, FreePerturbationDefaultsOffWithCones) {
    SmallModel s;
    s.m = 1;
    s.n = 3;
    s.a = {{0, 1, 1}};
    s.sense = {'='};
    s.rhs = {0};
    s.obj = {0, 0, 0};
    s.lb = {0, -kInf, -kInf};
    s.ub = {kInf, kInf, kInf};
    s.cone_sizes = {2};
    Fixture f(s);
    f.x[0] = 2.0;
    f.x[2] = 10.0;  // perturbation on would give 1e10
    f.w.iter = 3;
    f.w.norms.free_x_norm = 10.0;
    f.w.res.mu = 1.0;
    f.cone_lambda = {1.0L, 0.0L};
    barrier_residuals(f.model(), &f.w, 0, nullptr);
    ASSERT_GT(f.w.norms.free_reg, 0.0);
    EXPECT_DOUBLE_EQ(f.theta[2], 1.0 / f.w.norms.free_reg);
}

// The regularisation of free columns: 0.05 mu / free_x_norm within
// [1e-12, 1e-6] once iterating, else 1e-6.
struct RegCase {
    const char *what;
    int32_t iter;
    double free_x_norm;
    double xz;  // the only pair's product, so mu = xz
    double want;
};

const RegCase kFreeRegularisationCases[] = {
    RegCase{"first iteration", 0, 1.0, 1e-4, 1e-6}, RegCase{"no free norm", 5, 0.0, 1e-4, 1e-6},
    RegCase{"inside", 5, 2.0, 1e-6, 2.5e-8},        RegCase{"above", 5, 1.0, 1.0, 1e-6},
    RegCase{"below", 5, 1e6, 1e-8, 1e-12},
};

TEST(BarrierResiduals, FreeRegularisationFollowsMu) {
    for (size_t i = 0; i < sizeof(kFreeRegularisationCases) / sizeof(kFreeRegularisationCases[0]);
         i++) {
        const RegCase &c = kFreeRegularisationCases[i];
        SCOPED_TRACE(::testing::Message() << "case " << i);
        RESID_NEEDS_CONE_SUMS();
        SmallModel s;
        s.m = 1;
        s.n = 2;
        s.a = {{1, 1}};
        s.sense = {'='};
        s.rhs = {1};
        s.obj = {0, 0};
        s.lb = {0, -kInf};
        s.ub = {kInf, kInf};
        Fixture f(s);
        ASSERT_EQ(f.w.lp.comp_pairs, 1);
        f.x[0] = 1.0;
        f.z[0] = c.xz;
        f.w.iter = c.iter;
        f.w.norms.free_x_norm = c.free_x_norm;
        barrier_residuals(f.model(), &f.w, 1, nullptr);
        EXPECT_NEAR(f.w.norms.free_reg, c.want, 1e-9 * c.want) << c.what;
    }
}

// Recentring inside the residuals: only after iteration 10, and only when
// hist_mu fell by less than 1 % in the last iteration.
struct StallCase {
    int32_t iter;
    double before, last;  // hist_mu[iter - 2], hist_mu[iter - 1]
    bool recentres;
};

const StallCase kStallRecentringCases[] = {
    StallCase{10, 1.0, 0.999, false},
    StallCase{11, 1.0, 0.995, true},
    StallCase{11, 1.0, 0.98, false},
    StallCase{30, 1.0, 1.5, true},
};

TEST(BarrierResiduals, StallRecentringRunsOnlyOnAStall) {
    for (size_t i = 0; i < sizeof(kStallRecentringCases) / sizeof(kStallRecentringCases[0]); i++) {
        const StallCase &c = kStallRecentringCases[i];
        SCOPED_TRACE(::testing::Message() << "case " << i);
        RESID_NEEDS_CONE_SUMS();
        SmallModel s;
        s.m = 1;
        s.n = 2;
        s.a = {{1, 1}};
        s.sense = {'='};
        s.rhs = {2};
        s.obj = {1, 3};
        s.lb = {0, 0};
        s.ub = {kInf, kInf};
        Fixture f(s);
        // mu = (1*1 + 1*3) / 2 = 2; rd = (1 - 0 - 1, 3 - 0 - 3) = 0 on the left
        // side, so move z_0 away: rd_0 = 1 - 0.25 = 0.75 leaves room.
        f.x = {1, 1, 0};
        f.z = {0.25, 3, 0};
        f.w.iter = c.iter;
        f.hist_mu[size_t(c.iter - 2)] = c.before;
        f.hist_mu[size_t(c.iter - 1)] = c.last;
        barrier_residuals(f.model(), &f.w, 1, nullptr);
        // mu = (0.25 + 3) / 2 = 1.625; z_0 moves by min(1.375, 0.75) = 0.75.
        EXPECT_DOUBLE_EQ(f.z[0], c.recentres ? 1.0 : 0.25);
        EXPECT_DOUBLE_EQ(f.rd[0], c.recentres ? 0.0 : 0.75);
    }
}

// barrier_recenter_duals: each dual slack moves towards mu / x within the
// room its dual residual leaves (and 1e-20 beyond); c tau - A'y - z + zu -
// rd stays.
struct RecenterCase {
    const char *what;
    uint8_t kind;
    double x, z, xu, zu, rd;
    double want_z, want_zu;
};

const RecenterCase kRecenterDualsCases[] = {
    // mu / x = 0.5.
    RecenterCase{"up, room enough", 1, 2.0, 0.1, 0, 0, 1.0, 0.5, 0},
    RecenterCase{"up, room short", 1, 2.0, 0.1, 0, 0, 0.1, 0.2, 0},
    RecenterCase{"up, no room: 1e-20 only", 1, 2.0, 0.1, 0, 0, -1.0, 0.1 + 1e-20, 0},
    RecenterCase{"down, room enough", 1, 2.0, 0.9, 0, 0, -1.0, 0.5, 0},
    RecenterCase{"down, room short", 1, 2.0, 0.9, 0, 0, -0.1, 0.8, 0},
    // The upper-bound dual sees the room -rd, on rd as the first rule left it.
    RecenterCase{"upper dual up", 2, 0, 0, 4.0, 0.05, -1.0, 0, 0.25},
    RecenterCase{"upper dual down", 2, 0, 0, 4.0, 0.5, 0.1, 0, 0.4},
    RecenterCase{"both on one residual", 3, 2.0, 0.1, 4.0, 0.05, 0.3, 0.4, 0.05 + 1e-20},
};

TEST(BarrierRecenterDuals, MovesWithinTheResidualsRoom) {
    for (size_t i = 0; i < sizeof(kRecenterDualsCases) / sizeof(kRecenterDualsCases[0]); i++) {
        const RecenterCase &c = kRecenterDualsCases[i];
        SCOPED_TRACE(::testing::Message() << "case " << i);
        SmallModel s;
        s.m = 1;
        s.n = 1;
        s.a = {{1}};
        s.sense = {'='};
        s.rhs = {0};
        s.obj = {0};
        s.lb = {0};
        s.ub = {kInf};
        Fixture f(s);
        f.col_kind[0] = c.kind;
        f.w.res.mu = 1.0;
        f.x[0] = c.x;
        f.z[0] = c.z;
        f.ubslack[0] = c.xu;
        f.ubdual[0] = c.zu;
        f.rd[0] = c.rd;
        const double invariant = -c.z + c.zu - c.rd;
        barrier_recenter_duals(&f.w);
        EXPECT_DOUBLE_EQ(f.z[0], c.want_z) << c.what;
        EXPECT_DOUBLE_EQ(f.ubdual[0], c.want_zu) << c.what;
        EXPECT_NEAR(-f.z[0] + f.ubdual[0] - f.rd[0], invariant, 1e-15) << c.what;
    }
}

TEST(BarrierRecenterDuals, SlackRulesAndCones) {
    SmallModel s;
    s.m = 3;
    s.n = 1;
    s.a = {{1}, {1}, {1}};
    s.sense = {'<', '<', '='};
    s.rhs = {1, 1, 1};
    s.obj = {0};
    s.lb = {-kInf};
    s.ub = {kInf};
    Fixture f(s);
    f.w.rows_normal = 1;  // the second '<' row is outside the normal rows
    f.w.res.mu = 1.0;
    for (int j = 1; j < 4; j++) {
        f.x[size_t(j)] = 1.0;
        f.z[size_t(j)] = 0.5;
        f.rd[size_t(j)] = 1.0;
    }
    barrier_recenter_duals(&f.w);
    EXPECT_DOUBLE_EQ(f.z[1], 1.0);
    EXPECT_DOUBLE_EQ(f.rd[1], 0.5);
    EXPECT_DOUBLE_EQ(f.z[2], 0.5);
    EXPECT_DOUBLE_EQ(f.z[3], 0.5);

    SmallModel c;
    c.m = 1;
    c.n = 3;
    c.a = {{1, 1, 1}};
    c.sense = {'<'};
    c.rhs = {1};
    c.obj = {0, 0, 0};
    c.lb = {0, -kInf, 0};
    c.ub = {kInf, kInf, kInf};
    c.cone_sizes = {2};
    Fixture g(c);
    g.w.res.mu = 1.0;
    g.x = {1, 0.5, 1, 1};
    g.z = {1, 0.5, 0.1, 0.1};
    g.rd = {1, 1, 1, 1};
    const std::vector<double> z = g.z, rd = g.rd;
    barrier_recenter_duals(&g.w);
    EXPECT_EQ(g.z, z);
    EXPECT_EQ(g.rd, rd);
}

// best_dobj grows only while the dual residual's largest entry is below
// 0.1 FeasibilityTol.
TEST(BarrierResiduals, BestDualObjectiveOnlyGrowsWhileDualFeasible) {
    RESID_NEEDS_VECTOR_DOT();
    SmallModel s;
    s.m = 1;
    s.n = 1;
    s.a = {{1}};
    s.sense = {'='};
    s.rhs = {2};
    s.obj = {1};
    s.lb = {0};
    s.ub = {kInf};
    Fixture f(s);
    f.x[0] = 1.0;
    struct Step {
        double y, z, best;
    } steps[] = {
        {0.5, 0.5, 1.0},           // dual feasible, dobj = 1
        {0.25, 0.75, 1.0},         // dobj = 0.5 < 1
        {0.9, 0.1, 1.8},           // dobj = 1.8
        {2.0, 0.0, 1.8},           // dobj 4, but rd = -1
        {0.95, 0.05 - 2e-7, 1.8},  // dobj 1.9, but rd = 2e-7 is above 0.1 FeasibilityTol
        {0.95, 0.05 - 2e-8, 1.9},  // rd = 2e-8 is below it
    };
    for (const Step &st : steps) {
        f.y[0] = st.y;
        f.z[0] = st.z;
        barrier_residuals(f.model(), &f.w, 1, nullptr);
        EXPECT_DOUBLE_EQ(f.w.best.dobj, st.best) << "y = " << st.y;
    }
}

// A diagonal objective Q: Q x enters the dual residual, q = x'Qx / (2 tau)
// both objectives, Q_jj the diagonal (a free column with Q_jj > 0 uses it).
TEST(BarrierResiduals, DiagonalQuadraticObjective) {
    SmallModel s;
    s.m = 1;
    s.n = 2;
    s.a = {{1, 2}};
    s.sense = {'<'};
    s.rhs = {3};
    s.obj = {1, -1};
    s.lb = {0, -kInf};
    s.ub = {kInf, kInf};
    s.q_diag = {4, 2};
    Fixture f(s);
    f.x = {0.5, 1.5, 0.25};
    f.z = {2.0, 0.0, 0.5};
    f.y = {-0.5};
    f.w.tau = 0.5;
    const resid_test::Residuals want = resid_test::dense_residuals(f);
    barrier_residuals(f.model(), &f.w, 1, nullptr);
    expect_vector_near(want.rd, f.w.resid.rd, 1e-14, "rd");
    EXPECT_DOUBLE_EQ(f.theta_inv[0], 4.0 + 4.0);
    EXPECT_DOUBLE_EQ(f.theta_inv[1], 2.0);
    EXPECT_DOUBLE_EQ(f.theta[1], 0.5);

    RESID_NEEDS_VECTOR_DOT();
    const double q = 0.5 * (4 * 0.25 + 2 * 2.25) / 0.5;  // 5.5
    const double cx = 0.5 - 1.5 + q, by = 3 * -0.5 - q;
    EXPECT_NEAR(f.w.objective.pobj_int, cx, 1e-14);
    EXPECT_NEAR(f.w.objective.dobj_int, by, 1e-14);
    EXPECT_NEAR(f.w.objective.pobj, cx / 0.5, 1e-14);
    EXPECT_NEAR(f.w.objective.dobj, by / 0.5, 1e-14);
}

// Second-order cones on the leading columns: the explicit lower-bound
// pairs, the cone diagonal from the cone scale and the bound terms, and the
// cones' complementarity from the scaled point.
SmallModel cone_model() {
    SmallModel s;
    s.m = 2;
    s.n = 6;
    // Cone 0: columns 0..2, head lower bound 1 (explicit), member 1 bounded
    // below by -5 and above by 4; cone 1: columns 3, 4 with head bound 0
    // (not explicit); column 5 ordinary.
    s.a = {{1, 0, 1, 1, 0, 2}, {0, 1, 1, 0, 1, -1}};
    s.sense = {'=', '<'};
    s.rhs = {3, 1};
    s.obj = {1, 0, 0, 1, 0.5, -1};
    s.lb = {1, -5, -kInf, 0, -kInf, 0};
    s.ub = {kInf, 4, kInf, kInf, kInf, kInf};
    s.cone_sizes = {3, 2};
    return s;
}

void set_cone_iterate(Fixture *f) {
    f->x = {3.0, 0.5, -1.0, 2.0, 1.0, 0.7, 0.0, 0.4};
    f->z = {0.0, 0.0, 0.0, 0.0, 0.0, 0.6, 0.0, 1.5};
    f->y = {0.2, -0.3};
    f->lbslack = {1.9, 5.4, 0, 0, 0};
    f->lbdual = {0.5, 0.1, 0, 0, 0};
    f->ubslack[1] = 3.4;
    f->ubdual[1] = 0.2;
    f->cone_scale = {2.0L, 0.5L};
    f->cone_lambda = {1.5L, 0.25L, -0.5L, 1.25L, 0.75L};
}

TEST(BarrierResiduals, ConeColumns) {
    Fixture f(cone_model());
    set_cone_iterate(&f);
    f.w.tau = 0.8;
    const resid_test::Residuals want = resid_test::dense_residuals(f);
    barrier_residuals(f.model(), &f.w, 0, nullptr);
    expect_vector_near(want.rp, f.w.resid.rp, 1e-14, "rp");
    expect_vector_near(want.rd, f.w.resid.rd, 1e-14, "rd");
    expect_vector_near(want.ru, f.w.resid.ru, 1e-14, "ru");
    expect_vector_near(want.rc, f.w.resid.rc, 1e-14, "rc");
    EXPECT_EQ(f.w.resid.rc[2], 0.0);  // no lower bound
    EXPECT_EQ(f.w.resid.rc[3], 0.0);  // head bound 0 is the cone's own
    EXPECT_DOUBLE_EQ(f.w.res.dinf_max, dense_dual_max(f, want.rd) / 0.8);

    // Cone diagonal: -eta^2 on the head, eta^2 elsewhere, plus the bounds.
    const long double want_inv[] = {-4.0L + 0.5L / 1.9L, 4.0L + 0.2L / 3.4L + 0.1L / 5.4L, 4.0L,
                                    -0.25L, 0.25L};
    for (int j = 0; j < 5; j++) {
        EXPECT_NEAR(double(f.cone_theta_inv[size_t(j)]), double(want_inv[j]), 1e-15) << j;
        EXPECT_NEAR(double(f.cone_theta[size_t(j)] * f.cone_theta_inv[size_t(j)]), 1.0, 1e-18) << j;
        EXPECT_EQ(f.theta_inv[size_t(j)], double(f.cone_theta_inv[size_t(j)])) << j;
        EXPECT_EQ(f.theta[size_t(j)], double(f.cone_theta[size_t(j)])) << j;
    }
    EXPECT_DOUBLE_EQ(f.theta_inv[5], 0.6 / 0.7);

    RESID_NEEDS_VECTOR_DOT();
    EXPECT_NEAR(f.w.res.lres_raw, resid_test::norm2(want.rc), 1e-12);
    EXPECT_NEAR(f.w.res.lres, resid_test::norm2(want.rc) / 0.8, 1e-12);
    // The dual objective books lb'zc over the explicit range.
    const double by = 3 * 0.2 + 1 * -0.3 - 4 * 0.2 + (1 * 0.5 + -5 * 0.1);
    EXPECT_NEAR(f.w.objective.dobj_int, by, 1e-14);

    RESID_NEEDS_CONE_SUMS();
    // lambda'lambda + xc'zc + x'z + xu'zu over the pairs: 5 cone columns,
    // x5 >= 0, member 1's upper bound, the '<' slack, plus 2 explicit lower
    // bounds.
    EXPECT_EQ(f.w.lp.comp_pairs, 5 + 2 + 1 + 1 + 1);
    const double lam = 2.25 + 0.0625 + 0.25 + 1.5625 + 0.5625;
    const double total = lam + (1.9 * 0.5 + 5.4 * 0.1) + (0.7 * 0.6 + 0.4 * 1.5) + 3.4 * 0.2;
    EXPECT_NEAR(f.w.res.mu, total / 10.0, 1e-15);
}

// A cone diagonal entry that cancels to below 1e-30 in magnitude becomes
// +1e-30.
TEST(BarrierResiduals, VanishingConeDiagonalIsRaised) {
    SmallModel s;
    s.m = 1;
    s.n = 2;
    s.a = {{1, 1}};
    s.sense = {'='};
    s.rhs = {1};
    s.obj = {0, 0};
    s.lb = {2, -kInf};
    s.ub = {kInf, kInf};
    s.cone_sizes = {2};
    Fixture f(s);
    f.x = {3, 1, 0};
    f.cone_scale = {1.0L};
    f.lbslack = {1.0, 0.0};
    f.lbdual = {1.0, 0.0};  // -1 + 1 = 0 on the head
    f.cone_lambda = {1.0L, 0.0L};
    barrier_residuals(f.model(), &f.w, 0, nullptr);
    EXPECT_EQ(f.cone_theta_inv[0], 1e-30L);
    EXPECT_EQ(f.theta_inv[0], 1e-30);
    EXPECT_EQ(f.theta[0], double(1.0L / 1e-30L));
}

// With update_cones = 1 the cone scaling is renewed from the scaled points
// after the step; at x~ = z~ = e with the unit scaling it stays and the
// scaled point becomes e, so the cone's complementarity is 1.
TEST(BarrierResiduals, RenewsTheConeScalingWhenAsked) {
    RESID_NEEDS_CONE_SUMS();
    RESID_NEEDS_CONE_SCALING();
    SmallModel s;
    s.m = 1;
    s.n = 3;
    s.a = {{1, 1, 1}};
    s.sense = {'='};
    s.rhs = {1};
    s.obj = {0, 0, 0};
    s.lb = {0, -kInf, -kInf};
    s.ub = {kInf, kInf, kInf};
    s.cone_sizes = {3};
    Fixture f(s);
    f.x = {1, 0, 0, 0};
    f.z = {1, 0, 0, 0};
    f.cone_new_x = {1, 0, 0};
    f.cone_new_z = {1, 0, 0};
    f.cone_w = {1.0L, 0.0L, 0.0L};
    f.cone_lambda = {7.0L, 7.0L, 7.0L};  // stale, to be replaced
    barrier_residuals(f.model(), &f.w, 1, nullptr);
    EXPECT_NEAR(double(f.cone_scale[0]), 1.0, 1e-15);
    EXPECT_NEAR(double(f.cone_lambda[0]), 1.0, 1e-15);
    EXPECT_NEAR(double(f.cone_lambda[1]), 0.0, 1e-15);
    EXPECT_NEAR(f.w.res.mu, 1.0 / 3.0, 1e-15);
    EXPECT_NEAR(double(f.cone_theta_inv[0]), -1.0, 1e-15);

    // update_cones = 0 keeps the stale point.
    Fixture g(s);
    g.cone_lambda = {7.0L, 7.0L, 7.0L};
    g.cone_new_x = {1, 0, 0};
    g.cone_new_z = {1, 0, 0};
    barrier_residuals(g.model(), &g.w, 0, nullptr);
    EXPECT_EQ(g.cone_lambda[0], 7.0L);
    EXPECT_NEAR(g.w.res.mu, 49.0, 1e-12);
}

// The residuals end with the predictor's right-hand side of the iterate
// just measured.
TEST(BarrierResiduals, EndsWithThePredictorRightHandSide) {
    Fixture f(small_lp());
    set_arbitrary_iterate(&f);
    barrier_residuals(f.model(), &f.w, 1, nullptr);
    for (int j = 0; j < 8; j++) {
        const bool pair = (f.col_kind[size_t(j)] & 1) != 0;
        EXPECT_DOUBLE_EQ(f.comp_rhs[size_t(j)], pair ? -f.x[size_t(j)] * f.z[size_t(j)] : 0.0) << j;
        double want = f.rd[size_t(j)] + (pair ? f.z[size_t(j)] : 0.0);
        if (f.col_kind[size_t(j)] & 2)
            want += (-f.ubslack[size_t(j)] * f.ubdual[size_t(j)] -
                     f.ubdual[size_t(j)] * f.ru[size_t(j)]) /
                    f.ubslack[size_t(j)];
        EXPECT_NEAR(f.nrhs[size_t(j)], want, 1e-14) << j;
    }
}

// Work: the two products (twice the nonzeros each), the residual passes and
// the predictor's right-hand side, at the counter's rate.
TEST(BarrierResiduals, ChargesItsWorkAtTheCountersRate) {
    Fixture f(small_lp());
    set_arbitrary_iterate(&f);
    WorkCounter counter{};
    counter.rate = 2.0;
    counter.kind_factor = 2.0;
    counter.scale = 1.0;
    barrier_residuals(f.model(), &f.w, 1, &counter);
    const double n = 4, m = 4, nz = 12, nub = 4;
    const double units =
        2 * (2 * nz) + (6 * n + 4 * m) + (17 * n + 6 * m + 4 * nub) + (13 * n + 3 * (nub + m));
    EXPECT_DOUBLE_EQ(counter.work, 2.0 * units);
}

}  // namespace
