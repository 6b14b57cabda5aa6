// The Newton step of the nonlinear barrier: the full system reduced to the
// KKT system and recovered from its solution, the residual of the full
// system, and iterative refinement against it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "kestrum_c.h"
#include "model/model.h"
#include "nonlinear/nlbar_kkt.h"
#include "nonlinear/nlbar_problem.h"
#include "nonlinear/nlbar_records.h"
#include "nonlinear/nlbar_residuals.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

constexpr double INF_NORM = 1e100;

// The length test keeps an empty block from reaching memcpy, whose pointers must be valid even for
// zero bytes and may be null for an empty vector. The two ranges must not overlap.
void copy(double *to, const double *from, int64_t len) {
    if (len > 0) std::memcpy(to, from, sizeof(double) * size_t(len));
}

}  // namespace

// Solves the full seven-block system by elimination: the bound multiplier, slack, p and n steps
// are each written in terms of dx or dy, their constant parts go into the right-hand side, and the
// remaining system in (dx, dy) goes to nlbar_kkt_solve. Each eliminated step is then recovered
// from its own equation. The divisions need x strictly inside its bounds, y nonzero on rows from
// mE on and, in mode 1, y strictly between -rho and rho on the rows from nDef on.
int nlbar_newton_reduce(Model *model, const NLBarProblem *problem, const NLBarLayout *layout,
                        NLBarIterate *iterate, NLBarKKT *kkt, const double *primal,
                        const double *dual, const double *rhs, double *primal_step,
                        double *dual_step, WorkCounter *counter) {
    const NLBarLayout &l = *layout;
    const int64_t N = problem->n, M = problem->m, nL = problem->n_lower, nB = problem->n_bounded;
    const int64_t nLU = problem->n_two, mE = problem->m_eq, nDef = problem->n_defined;
    const bool resto = iterate->mode == 1;
    const double rho = iterate->rho;
    const auto [x, s, p, n] = nlbar_primal_blocks(l, primal);
    const auto [y, zl, zu] = nlbar_dual_blocks(l, dual);
    const double *lb = problem->lb.data(), *ub = problem->ub.data();
    const double *r1 = rhs + l.r_dual_off, *r2 = rhs + l.r_primal_off, *r3 = rhs + l.r_slack_off;
    const double *r4 = rhs + l.r_zl_off, *r5 = rhs + l.r_zu_off;
    const double *r6 = rhs + l.r_p_off, *r7 = rhs + l.r_n_off;

    // One buffer holds both parts back to back, N entries for the columns and then M for the rows;
    // the solution uses the same split.
    double *b1 = iterate->newton.kkt_rhs.data(), *b2 = b1 + N;
    copy(b1, r1, N);
    // Columns are ordered by bound kind: below nL only a lower bound, from nL to nB both bounds,
    // from nB on none. With r4 = 0.2 and x - lb = 0.1 the entry grows by 2.
    for (int64_t j = 0; j < nB; j++) b1[j] += r4[j] / (x[j] - lb[j]);
    // The divisor is negative here, so r5 enters with the opposite sign to r4: r5 = 0.2 at
    // distance 0.1 below ub lowers the entry by 2.
    for (int64_t j = nL; j < nB; j++) b1[j] += r5[j] / (x[j] - ub[j]);
    copy(b2, r2, M);
    // Rows below mE are equations whose slack step is fixed at zero, so they have no slack term to
    // eliminate.
    for (int64_t i = mE; i < M; i++) b2[i] -= r3[i] / y[i];
    work_counter_charge(counter, double(2 * N + 4 * (nLU + nB) + M + 3 * (M - mE)));
    if (resto) {
        // The first nDef rows get neither p nor n, and n exists only up to mE. The recovery of dp
        // and dn below has to use the same ranges.
        for (int64_t i = nDef; i < M; i++) b2[i] += r6[i] / (rho - y[i]);
        for (int64_t i = nDef; i < mE; i++) b2[i] -= r7[i] / (y[i] + rho);
        work_counter_charge(counter, double(3 * (M + mE) - 6 * nDef));
    }

    double *sol = iterate->newton.kkt_sol.data();
    KSM_TRY(nlbar_kkt_solve(model, kkt, b1, sol, iterate->newton.kkt_residual.data(), counter));
    // A changed model status is reported through the model, not the return value: 0 comes back
    // with the step arrays unwritten, so the caller has to test the status too.
    if (model->status != KSM_LOADED) return 0;

    const auto [dx, ds, dp, dn] = nlbar_primal_blocks(l, primal_step);
    const auto [dy, dzl, dzu] = nlbar_dual_blocks(l, dual_step);
    copy(dx, sol, N);
    copy(dy, sol + N, M);
    // Solves ds y + s dy = r3 for ds. With r3 = 0.3, s = 0.5, dy = 0.2 and y = 2 this gives 0.1,
    // and 0.1 * 2 + 0.5 * 0.2 returns 0.3.
    for (int64_t i = 0; i < M; i++) ds[i] = i < mE ? 0.0 : (r3[i] - s[i] * dy[i]) / y[i];
    for (int64_t j = 0; j < N; j++)
        dzl[j] = j < nB ? (r4[j] - zl[j] * dx[j]) / (x[j] - lb[j]) : 0.0;
    for (int64_t j = 0; j < N; j++)
        dzu[j] = j >= nL && j < nB ? (r5[j] + zu[j] * dx[j]) / (ub[j] - x[j]) : 0.0;
    work_counter_charge(counter, double(2 * (problem->n_free + M + N) + nL + mE + 5 * (M - mE) +
                                        6 * (nLU + nB)));
    if (!resto) {
        // Outside mode 1 the p and n steps are still written, as zeros, because the refinement
        // adds and saves whole step vectors.
        for (int64_t i = 0; i < M; i++) dp[i] = dn[i] = 0.0;
        work_counter_charge(counter, double(2 * M));
        return 0;
    }
    for (int64_t i = 0; i < M; i++) {
        dp[i] = i < nDef ? 0.0 : (r6[i] + p[i] * dy[i]) / (rho - y[i]);
        dn[i] = i < nDef || i >= mE ? 0.0 : (r7[i] - n[i] * dy[i]) / (y[i] + rho);
    }
    work_counter_charge(counter, double(2 * nDef + 5 * ((mE - nDef) + (M - nDef)) + (M - mE)));
    return 0;
}

// Starts from the right-hand side and subtracts the full system applied to the step, block by
// block, so a perfect step leaves zeros. The signs must mirror the elimination in
// nlbar_newton_reduce, since the refinement feeds this residual back into it. The residual array
// must not overlap rhs, which is read again for the relative norm.
void nlbar_newton_residual(const NLBarProblem *problem, const NLBarEval *eval,
                           const NLBarLayout *layout, NLBarIterate *iterate, const NLBarKKT *kkt,
                           const double *primal, const double *dual, const double *rhs,
                           const double *primal_step, const double *dual_step, double *residual,
                           double *abs_out, double *rel_out, double *rowsum_out,
                           WorkCounter *counter) {
    const NLBarLayout &l = *layout;
    const int64_t N = problem->n, M = problem->m, nDef = problem->n_defined;
    const bool resto = iterate->mode == 1;
    const double rho = iterate->rho;
    const auto [x, s, p, n] = nlbar_primal_blocks(l, primal);
    const auto [y, zl, zu] = nlbar_dual_blocks(l, dual);
    const double *lb = problem->lb.data(), *ub = problem->ub.data();
    const auto [dx, ds, dp, dn] = nlbar_primal_blocks(l, primal_step);
    const auto [dy, dzl, dzu] = nlbar_dual_blocks(l, dual_step);

    copy(residual, rhs, l.rhs_len);
    work_counter_charge(counter, 0.5 * double(l.rhs_len));

    double *t = iterate->newton.prod_tmp_a.data(), *u = iterate->newton.prod_tmp_b.data();
    nlbar_sym_mult(int32_t(N), eval->hess_count, eval->hess_row.data(), eval->hess_col.data(),
                   eval->hess_val.data(), dx, t, counter);
    // The last nDef columns get no delta_w; the mode 1 weight term below covers all columns.
    for (int64_t j = 0; j < N - nDef; j++) t[j] += kkt->delta_w * dx[j];
    if (resto) {
        const double *w = iterate->resto.ref_weight.data();
        for (int64_t j = 0; j < N; j++) t[j] += w[j] * iterate->resto.zeta * dx[j];
    }
    nlbar_jt_mult(int32_t(N), eval->jac_count, eval->jac_row.data(), eval->jac_col.data(),
                  eval->jac_val.data(), dy, u, counter);
    double *q1 = residual + l.r_dual_off;
    for (int64_t j = 0; j < N; j++) q1[j] += dzl[j] - (t[j] + u[j] + dzu[j]);

    // J dx: the transposed product with rows and columns exchanged.
    double *v = t;
    // This overwrites the Hessian product, as v is the same buffer as t, so the first block must
    // be finished before it. The buffer has to hold the larger of N and M entries.
    nlbar_jt_mult(int32_t(M), eval->jac_count, eval->jac_col.data(), eval->jac_row.data(),
                  eval->jac_val.data(), dx, v, counter);
    double *q2 = residual + l.r_primal_off;
    double rowsum = 0.0;
    for (int64_t i = 0; i < M; i++) {
        q2[i] += kkt->delta_c * dy[i] - (v[i] + ds[i]);
        if (resto) q2[i] += dp[i] - dn[i];
        // Takes the delta_c term out again, so the sum measures how far the step misses the row
        // equations without that regularization.
        rowsum += std::fabs(q2[i] - kkt->delta_c * dy[i]);
    }

    double *q3 = residual + l.r_slack_off;
    for (int64_t i = 0; i < M; i++) q3[i] -= ds[i] * y[i] + dy[i] * s[i];
    // Blocks 4 and 5 vanish by structure outside the bounded variables.
    double *q4 = residual + l.r_zl_off, *q5 = residual + l.r_zu_off;
    for (int64_t j = 0; j < problem->n_bounded; j++)
        q4[j] += (lb[j] - x[j]) * dzl[j] - dx[j] * zl[j];
    for (int64_t j = problem->n_lower; j < problem->n_bounded; j++)
        q5[j] += (x[j] - ub[j]) * dzu[j] + dx[j] * zu[j];
    work_counter_charge(counter, double(19 * N + 9 * M));
    if (resto) {
        double *q6 = residual + l.r_p_off, *q7 = residual + l.r_n_off;
        for (int64_t i = nDef; i < M; i++) {
            q6[i] += (y[i] - rho) * dp[i] + dy[i] * p[i];
            q7[i] -= dy[i] * n[i] + (y[i] + rho) * dn[i];
        }
        work_counter_charge(counter, double(3 * N + 3 * M + 8 * (M - nDef)));
    }

    const double abs = vector_norm(l.rhs_len, residual, INF_NORM);
    const double scale = vector_norm(l.rhs_len, rhs, INF_NORM);
    work_counter_charge(counter, 2.0 * double(l.rhs_len));
    *abs_out = abs;
    // A zero residual is exact also for a zero right-hand side.
    *rel_out = abs == 0.0 ? 0.0 : abs / scale;
    *rowsum_out = rowsum;
}

// Iterative refinement: each pass solves the same system for the current residual and adds the
// result to the step.
int nlbar_newton_solve(Model *model, const NLBarProblem *problem, const NLBarEval *eval,
                       const NLBarLayout *layout, NLBarIterate *iterate, NLBarKKT *kkt,
                       const double *primal, const double *dual, const double *rhs,
                       double *primal_step, double *dual_step, int32_t *inaccurate_out,
                       WorkCounter *counter) {
    const int64_t P = layout->primal_len, D = layout->dual_len;
    NLBarNewtonWork &nw = iterate->newton;
    double *res = nw.newton_residual.data();
    KSM_TRY(nlbar_newton_reduce(model, problem, layout, iterate, kkt, primal, dual, rhs,
                                primal_step, dual_step, counter));
    if (model->status != KSM_LOADED) return 0;
    double abs = 0.0, rel = 0.0, rowsum = 0.0;
    nlbar_newton_residual(problem, eval, layout, iterate, kkt, primal, dual, rhs, primal_step,
                          dual_step, res, &abs, &rel, &rowsum, counter);
    double prev = 1e100;
    for (int32_t pass = 1;; pass++) {
        if (rel > prev) {
            // The last correction made the step worse: take back the one
            // before it, with its residual.
            copy(primal_step, nw.saved_primal_step.data(), P);
            copy(dual_step, nw.saved_dual_step.data(), D);
            work_counter_charge(counter, 2.0 * double(P + D));
            nlbar_newton_residual(problem, eval, layout, iterate, kkt, primal, dual, rhs,
                                  primal_step, dual_step, res, &abs, &rel, &rowsum, counter);
            break;
        }
        // At least one correction is tried, even after a tiny first residual, and at most five are
        // made. Going from 1e-5 to 9.5e-6 stops here with the new step kept, as 9.5e-6 exceeds 0.9
        // * 1e-5; a rise to 2e-5 is caught by the test above, which also covers the fifth
        // correction.
        if (pass >= 6 || (pass >= 2 && (rel > 0.9 * prev || rel <= 1e-12))) break;
        KSM_TRY(nlbar_newton_reduce(model, problem, layout, iterate, kkt, primal, dual, res,
                                    nw.corr_primal.data(), nw.corr_dual.data(), counter));
        if (model->status != KSM_LOADED) return 0;
        double *cp = nw.corr_primal.data(), *cd = nw.corr_dual.data();
        // The step must be saved before the correction is added, because the rollback above has no
        // other copy.
        copy(nw.saved_primal_step.data(), primal_step, P);
        copy(nw.saved_dual_step.data(), dual_step, D);
        for (int64_t k = 0; k < P; k++) primal_step[k] += cp[k];
        for (int64_t k = 0; k < D; k++) dual_step[k] += cd[k];
        work_counter_charge(counter, 3.0 * double(P + D));
        prev = rel;
        nlbar_newton_residual(problem, eval, layout, iterate, kkt, primal, dual, rhs, primal_step,
                              dual_step, res, &abs, &rel, &rowsum, counter);
    }
    // After a rollback this is the row sum of the restored step, as the residual was evaluated
    // again for it.
    iterate->steps.solve_inexactness = rowsum;
    // Both tests must fail the step: abs = 0.5 against a right-hand side norm of 1000 passes,
    // against 10 it is flagged. The flag is only ever raised here, so the caller has to clear it
    // beforehand.
    if (abs > 0.1 && rel > 0.01) *inaccurate_out = 1;
    return 0;
}
