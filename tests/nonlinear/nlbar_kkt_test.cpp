// The nonlinear barrier's KKT system and Newton step on hand-made problems:
// the step solves the full seven-block system (normal phase and
// restoration, checked against the system written out densely); a convex
// problem factorizes once without regularization; negative curvature on
// the null space of J drives the primal regularization through its
// schedule (never onto the defined variables); a rank-deficient Jacobian
// brings in the dual regularization until it becomes permanent; a forced
// retry and the switch that turns the correction off; refinement reduces
// the residual of an inexact factor; bad input and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "barrier/kkt_factor.h"
#include "nlbar_test_problem.h"
#include "nonlinear/nlbar_kkt.h"
#include "nonlinear/nlbar_records.h"
#include "runtime/errors.h"

namespace {

using nlbar_test::Problem;
using nlbar_test::Spec;

// A hand-made problem with its KKT record, assembled and analysed once.
class KktProblem : public Problem {
  public:
    explicit KktProblem(const Spec &spec) : Problem(spec) {
        const int64_t cap = 2 * int64_t(spec.jac.size() + spec.hess.size());
        EXPECT_EQ(nlbar_kkt_create(model(), pr->n, pr->m, spec.nDef, cap, &kkt), 0);
        assemble();
        env()->pv.KEST_PAR_BARKKT = 2;
        EXPECT_EQ(kkt_factor_analyse(kkt->factor, model(), kkt->col_start.data(),
                                     kkt->row_index.data(), kkt->diag.data(), kkt->value.data(),
                                     nullptr),
                  0);
    }
    ~KktProblem() { nlbar_kkt_free(env(), &kkt); }

    // Reassembles the KKT matrix with the iterate's zeta and weights.
    void assemble() {
        ASSERT_EQ(nlbar_kkt_assemble(kkt, ev->jac_count, ev->jac_row.data(), ev->jac_col.data(),
                                     ev->jac_val.data(), ev->hess_count, ev->hess_row.data(),
                                     ev->hess_col.data(), ev->hess_val.data(), it->resto.zeta,
                                     it->resto.ref_weight.data(), nullptr),
                  0);
    }

    // Fresh (retry 0) or forced (retry 1) factorization at the current point.
    int factor(int32_t retry, int32_t *failed) {
        *failed = 0;
        return nlbar_kkt_factor(model(), pr, kkt, &l, it->mode, retry, it->primal.data(),
                                it->dual.data(), it->mu, it->rho, failed, nullptr);
    }

    NLBarKKT *kkt = nullptr;
};

// The full Newton system applied to a step, written from its block
// equations with dense H (with zeta W and dw on the non-defined variables)
// and J: the infinity norm of rhs - (system) step.
double full_residual(KktProblem &t, const double *rhs, const double *pstep,
                            const double *dstep) {
    const NLBarProblem &pr = *t.pr;
    const NLBarLayout &l = t.l;
    const NLBarIterate &it = *t.it;
    const int32_t N = pr.n, M = pr.m, nL = pr.n_lower, nB = pr.n_bounded, mE = pr.m_eq,
                  nDef = pr.n_defined;
    const bool resto = it.mode == 1;
    const double rho = it.rho, dw = t.kkt->delta_w, dc = t.kkt->delta_c;
    std::vector<double> H(size_t(N) * size_t(N), 0.0), J(size_t(M) * size_t(N), 0.0);
    for (int64_t k = 0; k < t.ev->hess_count; k++) {
        const int32_t r = t.ev->hess_row[k], c = t.ev->hess_col[k];
        H[size_t(r) * size_t(N) + size_t(c)] += t.ev->hess_val[k];
        if (r != c) H[size_t(c) * size_t(N) + size_t(r)] += t.ev->hess_val[k];
    }
    for (int64_t k = 0; k < t.ev->jac_count; k++)
        J[size_t(t.ev->jac_row[k]) * size_t(N) + size_t(t.ev->jac_col[k])] += t.ev->jac_val[k];
    const double *x = t.it->primal.data() + l.x_off, *sl = t.it->primal.data() + l.s_off;
    const double *p = t.it->primal.data() + l.p_off, *n = t.it->primal.data() + l.n_off;
    const double *y = t.it->dual.data() + l.y_off, *zl = t.it->dual.data() + l.zl_off,
                 *zu = t.it->dual.data() + l.zu_off;
    const double *dx = pstep + l.x_off, *ds = pstep + l.s_off, *dp = pstep + l.p_off,
                 *dn = pstep + l.n_off;
    const double *dy = dstep + l.y_off, *dzl = dstep + l.zl_off, *dzu = dstep + l.zu_off;
    const double *lb = pr.lb.data(), *ub = pr.ub.data();
    double worst = 0.0;
    auto take = [&](double want, double got) { worst = std::max(worst, std::fabs(want - got)); };
    for (int32_t j = 0; j < N; j++) {
        double v = 0.0;
        for (int32_t k = 0; k < N; k++) v += H[size_t(j) * size_t(N) + size_t(k)] * dx[k];
        if (j < N - nDef) v += dw * dx[j];
        if (resto) v += it.resto.zeta * it.resto.ref_weight[j] * dx[j];
        for (int32_t i = 0; i < M; i++) v += J[size_t(i) * size_t(N) + size_t(j)] * dy[i];
        take(rhs[l.r_dual_off + j], v - dzl[j] + dzu[j]);
    }
    for (int32_t i = 0; i < M; i++) {
        double v = 0.0;
        for (int32_t k = 0; k < N; k++) v += J[size_t(i) * size_t(N) + size_t(k)] * dx[k];
        take(rhs[l.r_primal_off + i], v + ds[i] - dp[i] + dn[i] - dc * dy[i]);
        if (i >= mE) take(rhs[l.r_slack_off + i], y[i] * ds[i] + sl[i] * dy[i]);
        else take(0.0, ds[i]);
        if (resto && i >= nDef) take(rhs[l.r_p_off + i], (rho - y[i]) * dp[i] - p[i] * dy[i]);
        else take(0.0, dp[i]);
        if (resto && i >= nDef && i < mE)
            take(rhs[l.r_n_off + i], (rho + y[i]) * dn[i] + n[i] * dy[i]);
        else take(0.0, dn[i]);
    }
    for (int32_t j = 0; j < N; j++) {
        if (j < nB) take(rhs[l.r_zl_off + j], (x[j] - lb[j]) * dzl[j] + zl[j] * dx[j]);
        else take(0.0, dzl[j]);
        if (j >= nL && j < nB) take(rhs[l.r_zu_off + j], (ub[j] - x[j]) * dzu[j] - zu[j] * dx[j]);
        else take(0.0, dzu[j]);
    }
    return worst;
}


// Variables v0 (lower only, >= -5), v1 in [0, 10], v2 free; rows
// v0 + v1 + v2 = 1 and v1 - v2 <= 2; a convex Hessian with off-diagonal
// entries.  Triplets out of order on purpose.
Spec convex_qp() {
    Spec s;
    s.nL = 1;
    s.nLU = 1;
    s.nF = 1;
    s.mE = 1;
    s.mI = 1;
    s.lb = {-5.0, 0.0, -1e30};
    s.ub = {1e30, 10.0, 1e30};
    s.rhs = {1.0, 2.0};
    s.jac = {{1, 2, -1.0}, {0, 0, 1.0}, {0, 2, 1.0}, {1, 1, 1.0}, {0, 1, 1.0}};
    s.hess = {{2, 1, 0.25}, {0, 0, 2.0}, {1, 1, 1.0}, {2, 2, 3.0}, {1, 0, 0.5}};
    return s;
}

void set_qp_point(KktProblem &t) {
    const double x[3] = {2.0, 0.5, -1.0};
    for (int j = 0; j < 3; j++) t.x()[j] = x[j];
    t.s()[1] = 1.5;
    t.y()[0] = 0.3;
    t.y()[1] = 0.7;
    t.zl()[0] = 0.2;
    t.zl()[1] = 0.4;
    t.zu()[1] = 0.1;
    t.it->mu = 0.1;
}

// A right-hand side with every entry that may be nonzero set.
std::vector<double> some_rhs(const KktProblem &t) {
    const NLBarProblem &pr = *t.pr;
    const NLBarLayout &l = t.l;
    std::vector<double> r(size_t(l.rhs_len), 0.0);
    int k = 0;
    auto v = [&k]() { return 0.37 * double((k++ % 7) - 3) + 0.11; };
    for (int32_t j = 0; j < pr.n; j++) r[size_t(l.r_dual_off + j)] = v();
    for (int32_t i = 0; i < pr.m; i++) r[size_t(l.r_primal_off + i)] = v();
    for (int32_t i = pr.m_eq; i < pr.m; i++) r[size_t(l.r_slack_off + i)] = v();
    for (int32_t j = 0; j < pr.n_bounded; j++) r[size_t(l.r_zl_off + j)] = v();
    for (int32_t j = pr.n_lower; j < pr.n_bounded; j++) r[size_t(l.r_zu_off + j)] = v();
    if (t.it->mode == 1) {
        for (int32_t i = pr.n_defined; i < pr.m; i++) r[size_t(l.r_p_off + i)] = v();
        for (int32_t i = pr.n_defined; i < pr.m_eq; i++) r[size_t(l.r_n_off + i)] = v();
    }
    return r;
}

double inf_norm(const std::vector<double> &v) {
    double m = 0.0;
    for (double e : v) m = std::max(m, std::fabs(e));
    return m;
}

int newton(KktProblem &t, const std::vector<double> &rhs, int32_t *inaccurate) {
    *inaccurate = 0;
    return nlbar_newton_solve(t.model(), t.pr, t.ev, &t.l, t.it, t.kkt, t.it->primal.data(),
                              t.it->dual.data(), rhs.data(), t.it->primal_step.data(),
                              t.it->dual_step.data(), inaccurate, nullptr);
}

// The Newton step for rhs is accurate and solves the full system.
void expect_step_solves(KktProblem &t, const std::vector<double> &rhs) {
    int32_t inaccurate = 0;
    ASSERT_EQ(newton(t, rhs, &inaccurate), 0);
    EXPECT_EQ(inaccurate, 0);
    EXPECT_LT(full_residual(t, rhs.data(), t.it->primal_step.data(), t.it->dual_step.data()),
              1e-12 * (1.0 + inf_norm(rhs)));
}

TEST(NlbarKkt, ConvexStepSolvesFullSystemWithOneFactorization) {
    KktProblem t(convex_qp());
    set_qp_point(t);
    int32_t failed = 0;
    ASSERT_EQ(t.factor(0, &failed), 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(t.kkt->delta_w, 0.0);
    EXPECT_EQ(t.kkt->delta_c, 0.0);
    EXPECT_EQ(t.kkt->factor_count, 1);
    ASSERT_NO_FATAL_FAILURE(expect_step_solves(t, some_rhs(t)));
    // Normal phase: no relaxation steps.
    for (int32_t i = 0; i < t.pr->m; i++) {
        EXPECT_EQ(t.it->primal_step[t.l.p_off + i], 0.0);
        EXPECT_EQ(t.it->primal_step[t.l.n_off + i], 0.0);
    }
}

TEST(NlbarKkt, RestorationStepSolvesFullSystemWithProximityTerm) {
    KktProblem t(convex_qp());
    set_qp_point(t);
    t.it->mode = 1;
    t.it->rho = 1000.0;
    t.it->resto.zeta = 0.3;
    const double w[3] = {1.0, 0.25, 1.0};
    for (int j = 0; j < 3; j++) t.it->resto.ref_weight[j] = w[j];
    t.p()[0] = 0.2;
    t.p()[1] = 0.05;
    t.nn()[0] = 0.4;
    t.assemble();
    int32_t failed = 0;
    ASSERT_EQ(t.factor(0, &failed), 0);
    ASSERT_EQ(failed, 0);
    ASSERT_NO_FATAL_FAILURE(expect_step_solves(t, some_rhs(t)));
    EXPECT_NE(t.it->primal_step[t.l.p_off + 1], 0.0);
    EXPECT_NE(t.it->primal_step[t.l.n_off + 0], 0.0);
    EXPECT_EQ(t.it->primal_step[t.l.n_off + 1], 0.0);  // no n on an inequality row
}

// v0, v1 free, v2 defined by row 0 (v2 - v0 = 0); row 1: v0 = 0.  The
// Hessian diag(1, -1, 1) is negative on v1, the null space of J.
Spec null_space_negative() {
    Spec s;
    s.nF = 3;
    s.nDef = 1;
    s.mE = 2;
    s.lb = {-1e30, -1e30, -1e30};
    s.ub = {1e30, 1e30, 1e30};
    s.rhs = {0.0, 0.0};
    s.jac = {{0, 2, 1.0}, {0, 0, -1.0}, {1, 0, 1.0}};
    s.hess = {{0, 0, 1.0}, {1, 1, -1.0}, {2, 2, 1.0}};
    return s;
}

TEST(NlbarKkt, NegativeCurvatureFollowsThePrimalSchedule) {
    KktProblem t(null_space_negative());
    t.it->mu = 0.01;
    int32_t failed = 0;
    ASSERT_EQ(t.factor(0, &failed), 0);
    ASSERT_EQ(failed, 0);
    double expect = 1e-4;
    while (expect <= 1.0) expect *= NLBAR_KKT_INCREASE;
    EXPECT_DOUBLE_EQ(t.kkt->delta_w, expect);
    EXPECT_EQ(t.kkt->delta_c, 0.0);
    EXPECT_DOUBLE_EQ(t.kkt->last_delta_w, expect);
    EXPECT_EQ(t.kkt->factor_count, 1);
    int32_t positive = 0;
    kkt_factor_info(t.kkt->factor, nullptr, nullptr, &positive, nullptr, nullptr, nullptr,
                    nullptr);
    EXPECT_EQ(positive, 3);
    // The defined variable keeps its diagonal.
    EXPECT_EQ(t.kkt->diag[2], 1.0);
    EXPECT_DOUBLE_EQ(t.kkt->diag[0], 1.0 + expect);

    // The next fresh factorization starts its retries from the last one.
    ASSERT_EQ(t.factor(0, &failed), 0);
    ASSERT_EQ(failed, 0);
    EXPECT_DOUBLE_EQ(t.kkt->delta_w, NLBAR_KKT_DECREASE * expect);

    // A forced retry first brings in the dual regularization.
    const double dw = t.kkt->delta_w;
    ASSERT_EQ(t.factor(1, &failed), 0);
    ASSERT_EQ(failed, 0);
    EXPECT_EQ(t.kkt->delta_w, dw);
    EXPECT_DOUBLE_EQ(t.kkt->delta_c, 1e-8 * std::pow(0.01, 0.25));
    EXPECT_EQ(t.kkt->factor_count, 3);
    EXPECT_EQ(t.kkt->delta_c_count, 1);

    // The step with the regularization in force solves the regularized system.
    std::vector<double> rhs(size_t(t.l.rhs_len), 0.0);
    rhs[0] = 1.0;
    rhs[1] = -2.0;
    rhs[size_t(t.l.r_primal_off + 1)] = 0.5;
    expect_step_solves(t, rhs);
}

TEST(NlbarKkt, CorrectionOffRefusesRetryAndTakesAnyInertia) {
    KktProblem t(null_space_negative());
    t.it->mu = 0.01;
    t.env()->pv.KEST_PAR_NLBARIC = 0;
    int32_t failed = 0;
    ASSERT_EQ(t.factor(0, &failed), 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(t.kkt->delta_w, 0.0);
    int32_t positive = 0;
    kkt_factor_info(t.kkt->factor, nullptr, nullptr, &positive, nullptr, nullptr, nullptr,
                    nullptr);
    EXPECT_EQ(positive, 2);
    EXPECT_EQ(t.factor(1, &failed), NLBAR_RESULT_NO_RETRY);
}

// Two equal equality rows v0 + v1 = 1 over two free variables, H = I.
Spec rank_deficient() {
    Spec s;
    s.nF = 2;
    s.mE = 2;
    s.lb = {-1e30, -1e30};
    s.ub = {1e30, 1e30};
    s.rhs = {1.0, 1.0};
    s.jac = {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 1.0}};
    s.hess = {{0, 0, 1.0}, {1, 1, 1.0}};
    return s;
}

TEST(NlbarKkt, RankDeficientJacobianMakesDualRegularizationPermanent) {
    KktProblem t(rank_deficient());
    t.it->mu = 0.1;
    const double dc = 1e-8 * std::pow(0.1, 0.25);
    for (int call = 1; call <= 4; call++) {
        int32_t failed = 0;
        ASSERT_EQ(t.factor(0, &failed), 0);
        ASSERT_EQ(failed, 0);
        EXPECT_DOUBLE_EQ(t.kkt->delta_c, dc) << call;
        EXPECT_EQ(t.kkt->delta_c_count, call);
        // Permanent from the fourth accepted factorization on.
        EXPECT_EQ(t.kkt->always_delta_c, call >= 4 ? 1 : 0) << call;
    }
}

// One free variable whose Hessian entry 5e-13 is below the factor's
// smallest pivot, so that the factor solves a system off by a factor 2.
TEST(NlbarKkt, RefinementReducesTheResidualOfAnInexactFactor) {
    Spec s;
    s.nF = 1;
    s.lb = {-1e30};
    s.ub = {1e30};
    s.hess = {{0, 0, 5e-13}};
    KktProblem t(s);
    t.env()->pv.KEST_PAR_NLBARIC = 0;
    int32_t failed = 0;
    ASSERT_EQ(t.factor(0, &failed), 0);
    std::vector<double> rhs(size_t(t.l.rhs_len), 0.0);
    rhs[0] = 1.0;
    // One solve alone.
    ASSERT_EQ(nlbar_newton_reduce(t.model(), t.pr, &t.l, t.it, t.kkt, t.it->primal.data(),
                                  t.it->dual.data(), rhs.data(), t.it->primal_step.data(),
                                  t.it->dual_step.data(), nullptr),
              0);
    const double once = full_residual(t, rhs.data(), t.it->primal_step.data(),
                                                  t.it->dual_step.data());
    EXPECT_GT(once, 0.1);
    int32_t inaccurate = 0;
    ASSERT_EQ(newton(t, rhs, &inaccurate), 0);
    const double refined = full_residual(t, rhs.data(), t.it->primal_step.data(),
                                                     t.it->dual_step.data());
    EXPECT_LT(refined, 0.05 * once);
    EXPECT_EQ(inaccurate, 0);
}

TEST(NlbarKkt, AssemblyRefusesEntriesOutsideTheMatrix) {
    KktProblem t(convex_qp());
    const int32_t bad_row[1] = {2}, col[1] = {0};
    const double val[1] = {1.0};
    EXPECT_EQ(nlbar_kkt_assemble(t.kkt, 1, bad_row, col, val, 0, nullptr, nullptr, nullptr, 0.0,
                                 nullptr, nullptr),
              ERR_INVALID_ARGUMENT);
    const int32_t hr[1] = {3}, hc[1] = {0};
    EXPECT_EQ(nlbar_kkt_assemble(t.kkt, 0, nullptr, nullptr, nullptr, 1, hr, hc, val, 0.0,
                                 nullptr, nullptr),
              ERR_INVALID_ARGUMENT);
}

TEST(NlbarKkt, CreateFreesEverythingWhenMemoryRunsOut) {
    factor_test::HookedEnv he(1);
    const long base = he.live();
    for (long budget = 0;; budget++) {
        he.fail_after(budget);
        NLBarKKT *kkt = nullptr;
        const int rc = nlbar_kkt_create(he.model(), 3, 2, 1, 16, &kkt);
        he.never_fail();
        if (rc == 0) {
            nlbar_kkt_free(he.env(), &kkt);
            EXPECT_EQ(kkt, nullptr);
            EXPECT_EQ(he.live(), base);
            break;
        }
        EXPECT_EQ(rc, ERR_OUT_OF_MEMORY);
        EXPECT_EQ(kkt, nullptr);
        EXPECT_EQ(he.live(), base) << budget;
    }
    nlbar_kkt_free(he.env(), nullptr);
}

}  // namespace
