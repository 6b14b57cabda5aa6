// Fraction-to-the-boundary step lengths and the backtracking merit line
// search of the nonlinear barrier.
#include "nonlinear/nlbar_step.h"

#include <algorithm>
#include <cmath>

#include "nonlinear/nlbar_problem.h"
#include "nonlinear/nlbar_records.h"
#include "nonlinear/nlbar_residuals.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// At most MAX_TRIALS points are evaluated per step, each one costing a full evaluation of the
// objective and constraints through the caller's callback.
constexpr int32_t MAX_TRIALS = 64;
constexpr int32_t TROUBLE_HALVINGS = 5;  // halvings that mark a troubled line search
constexpr int32_t WATCHDOG_ITERS = 4;    // troubled iterations before a step without search
constexpr double MIN_ALPHA = 1e-10;

// The largest step length up to 1 with tau times the distance to the
// bound kept, over the quantities moving towards their bound.
struct Ratio {
    // Share of the gap one step may use up. With tau 0.99, gap 2 and speed 4 the limit is 0.99 * 2
    // / 4 = 0.495, which leaves a gap of 0.02.
    double tau;
    double value = 1.0;
    // gap > 0 the distance to the bound, towards > 0 the speed towards it.
    void take(double gap, double towards) {
        // Quantities that stand still or move away set no limit, which also keeps the division
        // away from zero. A gap of 0 with positive speed forces the step length to 0.
        if (towards > 0.0) value = std::min(value, tau * gap / towards);
    }
};

double primal_ratio(const NLBarProblem *pr, const NLBarLayout &l, bool resto, double tau,
                    const double *primal, const double *step) {
    const auto [x, s, p, n] = nlbar_primal_blocks(l, primal);
    const auto [dx, ds, dp, dn] = nlbar_primal_blocks(l, step);
    const double *lb = pr->lb.data(), *ub = pr->ub.data();
    Ratio r{tau};
    for (int32_t j = 0; j < pr->n_bounded; j++) r.take(x[j] - lb[j], -dx[j]);
    // Variables from n_lower up to n_bounded pass through both loops, so they are limited on
    // either side.
    for (int32_t j = pr->n_lower; j < pr->n_bounded; j++) r.take(ub[j] - x[j], dx[j]);
    for (int32_t i = pr->m_eq; i < pr->m; i++) r.take(s[i], -ds[i]);
    if (resto) {
        for (int32_t i = pr->n_defined; i < pr->m; i++) r.take(p[i], -dp[i]);
        for (int32_t i = pr->n_defined; i < pr->m_eq; i++) r.take(n[i], -dn[i]);
    }
    return r.value;
}

double dual_ratio(const NLBarProblem *pr, const NLBarLayout &l, bool resto, double tau,
                  double rho, const double *dual, const double *step) {
    const auto [y, zl, zu] = nlbar_dual_blocks(l, dual);
    const auto [dy, dzl, dzu] = nlbar_dual_blocks(l, step);
    Ratio r{tau};
    // Only multipliers of inequality rows are held positive; those of equality rows may take
    // either sign.
    for (int32_t i = pr->m_eq; i < pr->m; i++) r.take(y[i], -dy[i]);
    for (int32_t j = 0; j < pr->n_bounded; j++) r.take(zl[j], -dzl[j]);
    for (int32_t j = pr->n_lower; j < pr->n_bounded; j++) r.take(zu[j], -dzu[j]);
    if (resto) {
        // The multipliers of p and n are rho - y and rho + y.
        for (int32_t i = pr->n_defined; i < pr->m; i++) r.take(rho - y[i], dy[i]);
        // Inequality rows are left out here because y > 0 already bounds them from below. Equality
        // rows end up with -rho < y < rho.
        for (int32_t i = pr->n_defined; i < pr->m_eq; i++) r.take(y[i] + rho, -dy[i]);
    }
    return r.value;
}

// Sum over the rows of |p + rhs - (n + s + c)|.
double violation(const NLBarProblem *pr, const NLBarLayout &l, const double *primal,
                 const double *c, WorkCounter *counter) {
    const double *s = primal + l.s_off, *p = primal + l.p_off, *n = primal + l.n_off;
    const double *b = pr->rhs.data();
    double sum = 0.0;
    // The entries of s, p and n are read for every row in either mode, so whatever they hold for a
    // row counts towards the sum.
    for (int32_t i = 0; i < pr->m; i++) sum += std::fabs(p[i] + b[i] - (n[i] + s[i] + c[i]));
    work_counter_charge(counter, 5.0 * double(pr->m));
    return sum;
}

// Keeps the bounded x of a trial point strictly inside their bounds.
void push_inside(const NLBarProblem *pr, const NLBarLayout &l, double *trial) {
    // Floor for the size of the shift, so that a bound of 0 still yields a nonzero one.
    constexpr double TINY = 0x1p-52;
    double *x = trial + l.x_off;
    const double *lb = pr->lb.data(), *ub = pr->ub.data();
    for (int32_t j = 0; j < pr->n_bounded; j++)
        if (lb[j] >= x[j]) x[j] = lb[j] + std::max(TINY, std::fabs(lb[j])) * NLBAR_BOUND_EPS;
    for (int32_t j = pr->n_lower; j < pr->n_bounded; j++)
        if (ub[j] <= x[j]) x[j] = ub[j] - std::max(TINY, std::fabs(ub[j])) * NLBAR_BOUND_EPS;
}

}  // namespace

// Every distance must be strictly positive: a zero gives an infinite logarithm and a negative one
// NaN. nlbar_step relies on this, since it rejects trial points whose merit is not finite.
double nlbar_merit(const NLBarProblem *problem, const NLBarLayout *layout, int32_t mode,
                   double objective, double prox_value, double mu, const double *primal,
                   WorkCounter *counter) {
    const NLBarLayout &l = *layout;
    const auto [x, s, p, n] = nlbar_primal_blocks(l, primal);
    const double *lb = problem->lb.data(), *ub = problem->ub.data();
    const bool resto = mode == 1;
    double logs = 0.0;
    for (int32_t j = 0; j < problem->n_bounded; j++) logs += std::log(x[j] - lb[j]);
    for (int32_t j = problem->n_lower; j < problem->n_bounded; j++) logs += std::log(ub[j] - x[j]);
    for (int32_t i = problem->m_eq; i < problem->m; i++) logs += std::log(s[i]);
    const int64_t nB = problem->n_bounded, nLU = problem->n_two;
    work_counter_charge(counter, double(2 * nB + 2 * nLU + (problem->m - problem->m_eq)));
    if (resto) {
        for (int32_t i = problem->n_defined; i < problem->m; i++) logs += std::log(p[i]);
        for (int32_t i = problem->n_defined; i < problem->m_eq; i++) logs += std::log(n[i]);
        work_counter_charge(counter, double((problem->m - problem->n_defined) +
                                            (problem->m_eq - problem->n_defined)));
    }
    return (resto ? prox_value : objective) - mu * logs;
}

// Expects eval->f and eval->c to belong to primal, as they supply the reference merit and
// violation. The dual step length comes from the ratio test alone; only the primal one is
// shortened by the search.
int nlbar_step(Model *model, const NLBarProblem *problem, NLBarEval *eval,
               const NLBarLayout *layout, NLBarIterate *iterate, int32_t line_search,
               const double *primal, const double *dual, const double *primal_step,
               const double *dual_step, double *trial_primal, double *alpha_p_out,
               double *alpha_d_out, const NLBarTrialEval *trial, WorkCounter *counter) {
    if (trial == nullptr || trial->eval == nullptr) return ERR_NULL_ARGUMENT;
    const NLBarLayout &l = *layout;
    const bool resto = iterate->mode == 1;
    const double mu = iterate->mu;
    NLBarStepHistory &hist = iterate->steps;

    bool search = line_search != 0;
    // The mark holds the first of a run of troubled iterations. With a mark of 10, iteration 14
    // goes without search, and clearing the mark starts the count afresh.
    if (int64_t(iterate->iter_count) - hist.ls_trouble_iter >= WATCHDOG_ITERS) {
        hist.ls_trouble_iter = NLBAR_NO_ITER;
        search = false;
    }

    // Steps may go closer to the bounds as mu shrinks: mu 0.1 gives 0.99, mu 0.001 gives 0.999.
    const double tau = std::max(0.99, 1.0 - mu);
    const double alpha_max = primal_ratio(problem, l, resto, tau, primal, primal_step);
    *alpha_d_out = dual_ratio(problem, l, resto, tau, iterate->rho, dual, dual_step);
    {
        const int64_t nB = problem->n_bounded, nLU = problem->n_two;
        const int64_t ineq = problem->m - problem->m_eq;
        double ops = double(2 * nB + 2 * nLU) + 3.0 * double(ineq) + 1.5 * double(nB + nLU);
        if (resto)
            ops += double(3 * (problem->m - problem->n_defined) +
                          3 * (problem->m_eq - problem->n_defined));
        work_counter_charge(counter, ops);
    }

    const double theta = violation(problem, l, primal, eval->c.data(), counter);
    const double phi =
        nlbar_merit(problem, &l, iterate->mode, eval->f, iterate->resto.prox_value, mu, primal,
                    counter);
    // The merit may rise slightly, by 1e-4 * max(1, |phi|), rather than having to fall. For phi =
    // -250 the limit is -249.975.
    const double merit_limit = std::fabs(phi) < 1.0 ? phi + 1e-4 : phi + 1e-4 * std::fabs(phi);
    // Caps the violation even when the merit improves: theta 0.5 gives 100, theta 3 gives 300.
    const double ceiling = 100.0 * std::max(1.0, theta);
    const double viol_limit = theta + 1e-4 * std::max(1.0, theta);
    const bool rows_free = problem->m > problem->n_defined;

    double alpha = alpha_max, reported = alpha_max;
    int32_t halvings = 0;
    for (int32_t t = 0; t < MAX_TRIALS; t++) {
        // Rebuilt from primal on each trial, so shifts made by push_inside do not carry over to
        // the next one.
        for (int64_t k = 0; k < l.primal_len; k++)
            trial_primal[k] = primal[k] + alpha * primal_step[k];
        // Rounding can put x exactly on a bound despite the ratio test, and the logarithm in the
        // merit would then be infinite.
        push_inside(problem, l, trial_primal);
        work_counter_charge(counter, 3.0 * double(l.primal_len) +
                                         double(2 * problem->n_bounded + 2 * problem->n_two));
        // Must run before the merit and violation, which use trial_f, trial_c and the defined
        // variables it recomputes in trial_primal. An error returns at once, with alpha_p_out
        // unwritten.
        KSM_TRY(trial->eval(trial->data, model, problem, eval, &l, trial_primal, counter));
        if (resto)
            iterate->resto.trial_prox_value =
                nlbar_proximity_value(problem, iterate, trial_primal, counter);
        const double phi_t = nlbar_merit(problem, &l, iterate->mode, eval->trial_f,
                                         iterate->resto.trial_prox_value, mu, trial_primal,
                                         counter);
        const double theta_t = violation(problem, l, trial_primal, eval->trial_c.data(), counter);
        const bool finite = std::isfinite(phi_t) && std::isfinite(theta_t);
        const bool below_ceiling = theta_t <= ceiling;
        // With the search off any finite point passes. Otherwise either a good merit or a good
        // violation is enough, the latter loosened by the inexactness of the linear solve: theta
        // 3, alpha 0.5 and inexactness 0.2 allow up to 3.1003.
        const bool ok =
            finite && (!search || (below_ceiling && phi_t < merit_limit) ||
                       (below_ceiling && rows_free &&
                        theta_t < viol_limit + alpha * hist.solve_inexactness));
        reported = alpha;
        if (ok) break;
        // Starting from 1, the 34th halving gives about 5.8e-11, so the search gives up after the
        // 35th rejected trial.
        if (alpha < MIN_ALPHA) {
            if (rows_free)
                iterate->restore_request = 1;
            else
                reported = alpha_max;  // every row defines a defined variable
            break;
        }
        alpha *= 0.5;
        halvings++;
        reported = alpha;
        if (halvings == MAX_TRIALS) iterate->restore_request = 1;
    }
    *alpha_p_out = reported;

    // Five halvings mean the step was cut to 1/32 of alpha_max or less. An existing mark is kept
    // so that the watchdog counts from the first troubled iteration; one easier iteration clears
    // it.
    if (halvings >= TROUBLE_HALVINGS) {
        if (hist.ls_trouble_iter == NLBAR_NO_ITER) hist.ls_trouble_iter = iterate->iter_count;
    } else {
        hist.ls_trouble_iter = NLBAR_NO_ITER;
    }
    // Success is also returned when no acceptable point was found, so the caller has to look at
    // restore_request.
    return 0;
}
