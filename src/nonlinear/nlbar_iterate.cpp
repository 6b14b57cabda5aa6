// The iteration loop of the nonlinear barrier with its status test.
#include "nonlinear/nlbar_iterate.h"

#include <algorithm>
#include <cmath>

#include "kestrum_c.h"
#include "model/callback_query.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "nonlinear/nlbar_kkt.h"
#include "nonlinear/nlbar_point.h"
#include "nonlinear/nlbar_problem.h"
#include "nonlinear/nlbar_records.h"
#include "nonlinear/nlbar_residuals.h"
#include "nonlinear/nlbar_step.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

// Runs the interior-point loop in two phases: mode 0 works on the problem itself, mode 1 is a
// restoration phase with relaxations p and n that tries to bring the primal infeasibility down.
// Each pass updates mu, finds a Newton direction, steps, switches phase if needed, then refreshes
// derivatives, residuals and measures and assembles the KKT matrix for the next pass. The helpers
// share one Loop record and signal through it: restore_request asks for restoration, and a
// model->status other than KSM_LOADED ends the loop. The evaluation record must match the current
// point whenever residuals are built.
constexpr double BIG = 1e100;
// Relaxations and multipliers given at a change of phase.
constexpr double PHASE_START = 10.0;
// Largest multiple of rho a row multiplier keeps in restoration (1 - 2^-52).
constexpr double RHO_SHRINK = 0.9999999999999998;
constexpr int32_t MAX_ATTEMPTS = 100;
constexpr double START_RHO = 1000.0;  // penalty weight of the relaxations

// The records of one run of the loop.
struct Loop {
    Model *model;
    Env *env;
    const NLBarProblem *pr;
    NLBarEval *ev;
    const NLBarLayout *l;
    NLBarIterate *it;
    NLBarKKT *kkt;
    WorkCounter *work;
    NLSolveData *sd;
};

double elapsed_seconds(const WorkCounter *work) {
    // Without a work counter, or with a negative start time, there is no start to measure from and
    // the time shows as 0.
    return work != nullptr && work->start_time >= 0.0 ? wall_clock() - work->start_time : 0.0;
}

bool all_finite(const double *v, int64_t n) {
    for (int64_t k = 0; k < n; k++)
        if (!std::isfinite(v[k])) return false;
    return true;
}

// The trial evaluation of the line search: the x block of the trial point.
int eval_trial(void *data, Model *model, const NLBarProblem *problem, NLBarEval *eval,
               const NLBarLayout *layout, double *trial_primal, WorkCounter *counter) {
    // data is the NLSolveData pointer that iteration() stores in its NLBarTrialEval.
    nlbar_eval_trial(model, static_cast<NLSolveData *>(data), problem,
                     trial_primal + layout->x_off, eval, counter);
    return 0;
}

// Stores the status test's answer in the model; true while it is
// KSM_LOADED.
bool status_go_on(Loop &L) {
    // nlbar_status hands back a status that is already set, so a stop recorded earlier by another
    // step survives this assignment.
    L.model->status = nlbar_status(L.model, L.it, L.ev, L.work);
    return L.model->status == KSM_LOADED;
}

// The marks that start over at the beginning and at every change of phase.
void reset_marks(Loop &L) {
    NLBarKKT *k = L.kkt;
    k->always_delta_c = 0;
    k->factor_count = 0;
    k->delta_c_count = 0;
    k->last_delta_w = 0.0;
    NLBarStepHistory &h = L.it->steps;
    // -1 marks an empty slot. step_min therefore stays negative until four steps are recorded,
    // which keeps the vanishing-step test of nlbar_status off until then.
    std::fill(h.step_hist, h.step_hist + 4, -1.0);
    h.step_min = -1.0;
    h.step_max = -1.0;
    h.ls_trouble_iter = NLBAR_NO_ITER;
    NLBarMeasures &ms = L.it->measures;
    // BIG marks an empty slot here; stagnation_test does nothing while one of the ten is left.
    std::fill(ms.primal_hist, ms.primal_hist + 10, BIG);
    ms.prev_primal_res_inf = BIG;
    L.it->near_count = 0;
    L.it->tol_met_iter = NLBAR_NO_ITER;
}

int assemble(Loop &L) {
    const NLBarEval *e = L.ev;
    // Both phases share this call: zeta is 0 in the normal phase and sqrt(mu) in restoration.
    return nlbar_kkt_assemble(L.kkt, e->jac_count, e->jac_row.data(), e->jac_col.data(),
                              e->jac_val.data(), e->hess_count, e->hess_row.data(),
                              e->hess_col.data(), e->hess_val.data(), L.it->resto.zeta,
                              L.it->resto.ref_weight.data(), L.work);
}

// Refreshes the product of the transposed Jacobian and the row multipliers. It has to run after y
// or the Jacobian changes and before build_rhs, which reads the stored product; a change of mu
// alone does not need it.
void jt_y(Loop &L) {
    const NLBarEval *e = L.ev;
    nlbar_jt_mult(L.pr->n, e->jac_count, e->jac_row.data(), e->jac_col.data(), e->jac_val.data(),
                  L.it->dual.data() + L.l->y_off, L.it->jt_y.data(), L.work);
}

void build_rhs(Loop &L) {
    nlbar_residuals(L.pr, L.ev, L.l, L.it, L.it->jt_y.data(), L.it->primal.data(),
                    L.it->dual.data(), L.it->rhs.data(), L.work);
}

// True when the point (and the right-hand side, when given) is valid.
bool point_valid(Loop &L, const double *rhs) {
    return nlbar_check_point(L.pr, L.l, L.it->mode, L.it->rho, L.it->primal.data(),
                             L.it->dual.data(), rhs, L.work) == 0;
}

// Reads the right-hand side, so build_rhs for the same point has to come first. The displayed
// objective undoes the scaling: f = 50 with obj_mult -1 and obj_scale 10 shows as -5.
void measure(Loop &L) {
    L.it->measures.display_obj = L.ev->f * L.pr->obj_mult / L.pr->obj_scale;
    nlbar_measures(L.pr, L.l, L.it->primal.data(), L.it->dual.data(), L.it->rhs.data(),
                   L.ev->c.data(), L.it, L.work);
}

// An asterisk after the iteration number marks a row of the restoration phase.
void log_row(Loop &L, double step) {
    const NLBarMeasures &ms = L.it->measures;
    log_printf(L.env, "%4d%c %15.8e  %.2e  %.2e  %.2e  %.2e  %4.0fs\n", L.it->iter_count,
               L.it->mode == 1 ? '*' : ' ', ms.display_obj, ms.primal_inf, ms.dual_res_inf,
               ms.compl_avg, step, elapsed_seconds(L.work));
}

int user_callback(Loop &L) {
    const NLBarMeasures &ms = L.it->measures;
    CallbackNlBarrierProgress progress{L.it->iter_count, ms.display_obj, ms.primal_inf,
                                       ms.dual_res_inf, ms.compl_avg};
    return invoke_user_callback(L.env, nullptr, CB_WHERE_NLBAR, &progress, L.work);
}

void enter_restoration(Loop &L) {
    NLBarIterate *it = L.it;
    const NLBarProblem *pr = L.pr;
    NLBarRestoration &r = it->resto;
    const int32_t N = pr->n, M = pr->m, mE = pr->m_eq, nDef = pr->n_defined;
    // Both values are needed on the way back: leave_restoration resumes with this mu, and the
    // saved infeasibility is the yardstick for when to leave.
    r.saved_mu = it->mu;
    r.saved_primal_inf = it->measures.primal_inf;
    it->damping = 0.0;
    it->mode = 1;
    const double *x = it->primal.data() + L.l->x_off;
    std::copy(x, x + N, r.ref_point.data());
    work_counter_charge(L.work, 0.5 * N);
    it->mu = 1.0;
    reset_marks(L);
    double *p = it->primal.data() + L.l->p_off, *n = it->primal.data() + L.l->n_off;
    double *y = it->dual.data() + L.l->y_off;
    // Rows are ordered defined-variable rows, other equalities, inequalities. With n_defined 2,
    // m_eq 5 and m 8, rows 0-1 get no relaxation, rows 2-4 get p = n = 10 with y = 0, and rows 5-7
    // get p = y = 10 and no n.
    for (int32_t i = 0; i < nDef; i++) p[i] = n[i] = y[i] = 0.0;
    for (int32_t i = nDef; i < mE; i++) {
        p[i] = n[i] = PHASE_START;
        y[i] = 0.0;
    }
    for (int32_t i = mE; i < M; i++) p[i] = y[i] = PHASE_START;
    work_counter_charge(L.work, double(mE) + 2.0 * M);
    r.zeta = std::sqrt(it->mu);
    // Weights make the distance to the reference point relative for large entries: 4 gets 1/16,
    // while 0.5 keeps 1, which also avoids dividing by zero.
    for (int32_t j = 0; j < N; j++)
        r.ref_weight[j] = std::fabs(r.ref_point[j]) > 1.0 ? 1.0 / (r.ref_point[j] * r.ref_point[j])
                                                          : 1.0;
    work_counter_charge(L.work, 2.0 * N);
    // Computed last because the value depends on the zeta and weights just set; it becomes the
    // current point's share in the merit comparison with trial points.
    r.prox_value = nlbar_proximity_value(pr, it, x, L.work);
    // The request has been served. Left at 1, it would make the next pass skip the Newton step and
    // end with KSM_NUMERIC.
    it->restore_request = 0;
}

void leave_restoration(Loop &L) {
    NLBarIterate *it = L.it;
    const NLBarProblem *pr = L.pr;
    const int32_t M = pr->m, mE = pr->m_eq, nL = pr->n_lower, nB = pr->n_bounded;
    // The normal phase resumes with the mu it had on entry, and its damping is derived from that
    // value again.
    it->mu = it->resto.saved_mu;
    it->damping = 1e-4 * it->mu;
    it->mode = 0;
    reset_marks(L);
    it->resto.zeta = 0.0;
    double *p = it->primal.data() + L.l->p_off, *n = it->primal.data() + L.l->n_off;
    double *y = it->dual.data() + L.l->y_off;
    double *zl = it->dual.data() + L.l->zl_off, *zu = it->dual.data() + L.l->zu_off;
    for (int32_t i = 0; i < M; i++) p[i] = n[i] = 0.0;
    // The restoration multipliers belong to another problem, so they are dropped: equalities
    // restart at 0 and inequalities at 10.
    for (int32_t i = 0; i < M; i++) y[i] = i < mE ? 0.0 : PHASE_START;
    // Columns are ordered by bounds: the first n_lower have just a lower bound, those up to
    // n_bounded have both, hence the later start of the zu loop.
    for (int32_t j = 0; j < nB; j++) zl[j] = PHASE_START;
    for (int32_t j = nL; j < nB; j++) zu[j] = PHASE_START;
    work_counter_charge(L.work, double(pr->n_two) + nB + 3.0 * M);
}

// The barrier parameter's schedule; true when mu changed.
bool update_mu(Loop &L) {
    NLBarIterate *it = L.it;
    const ParamValues &pv = L.env->pv;
    // The floor mu may reach, tied to the complementarity tolerance: a tolerance of 1e-8 gives
    // 1e-9.
    const double tol_mu = std::max(0.1 * pv.NLBarCFeasTol, 1e-12);
    const double mu = it->mu;
    if (mu <= tol_mu) return false;
    const NLBarMeasures &ms = it->measures;
    const double P = ms.primal_res_inf, D = ms.dual_res_inf, C = ms.compl_err_inf;
    bool decrease = false;
    // All three errors must be small against the current mu, or well inside their tolerances,
    // before mu is lowered at once.
    if (P < std::max(0.095 * mu, 0.01 * pv.NLBarPFeasTol) &&
        D < std::max(0.095 * mu, 0.01 * pv.NLBarDFeasTol) &&
        C < std::max(0.095 * mu, 0.9 * pv.NLBarCFeasTol)) {
        decrease = true;
    } else if (P < pv.NLBarPFeasTol && D < pv.NLBarDFeasTol &&
               C < std::max(0.5 * mu, pv.NLBarCFeasTol)) {
        // The looser test has to hold on five calls in a row: the counter is read before it is
        // raised, so the first four (0 to 3) just count.
        decrease = it->near_count >= 4;
        it->near_count++;
    } else {
        it->near_count = 0;
    }
    if (!decrease) return false;
    // The linear cut wins for large mu and the power for small: 0.1 goes to 0.015, while 1e-4 goes
    // to about 2.5e-6, not 1.5e-5.
    it->mu = std::max(tol_mu, std::min(0.15 * mu, std::pow(mu, 1.4)));
    it->near_count = 0;
    return it->mu != mu;
}

// The stagnation test of the normal phase: the primal infeasibility has
// settled above the restoration threshold while the row multipliers grow.
void stagnation_test(Loop &L) {
    NLBarIterate *it = L.it;
    const double *h = it->measures.primal_hist;
    double lo = h[0], hi = h[0];
    bool full = true;
    for (int k = 0; k < 10; k++) {
        full = full && h[k] < BIG;
        lo = std::min(lo, h[k]);
        hi = std::max(hi, h[k]);
    }
    const double y_max = vector_norm(L.pr->m, it->dual.data() + L.l->y_off, BIG);
    work_counter_charge(L.work, double(L.pr->m));
    // Settled means that the ten values spread by less than a tenth of the largest: 0.95 to 1.0
    // qualifies, 0.8 to 1.0 does not. A threshold of BIG or more keeps this from firing, since a
    // full history lies below BIG.
    it->restore_request = full && 0.1 * hi > hi - lo && y_max > 1e6 &&
                                  L.env->pv.KEST_PAR_NLBARFEASRELAXTHRESH < lo
                              ? 1
                              : 0;
}

// Factorization and Newton solve with retries.  0 or an error code; the
// outcome is in the model's status and the iterate's restore_request.
int newton_direction(Loop &L) {
    NLBarIterate *it = L.it;
    const bool relax_on = L.env->pv.KEST_PAR_NLBARFEASRELAXTHRESH < BIG;
    int32_t retry = 0;
    for (int32_t attempt = 0; attempt < MAX_ATTEMPTS; attempt++) {
        int32_t failed = 0;
        // retry tells the factorization that the previous solve with this matrix was inaccurate;
        // it is 0 on the first attempt.
        KSM_TRY(nlbar_kkt_factor(L.model, L.pr, L.kkt, L.l, it->mode, retry, it->primal.data(),
                                 it->dual.data(), it->mu, it->rho, &failed, L.work));
        if (!status_go_on(L)) return 0;
        if (failed != 0 && relax_on) {
            it->restore_request = 1;
            // The normal phase can fall back on restoration, but restoration has no further
            // fallback, so there the failure is final.
            if (it->mode == 1) {
                L.model->status = KSM_NUMERIC;
            } else {
                // Clears the steps so that no direction from an earlier pass is left behind when
                // this one is given up.
                std::fill(it->primal_step.data(), it->primal_step.data() + L.l->primal_len, 0.0);
                std::fill(it->dual_step.data(), it->dual_step.data() + L.l->dual_len, 0.0);
                work_counter_charge(L.work, 0.5 * double(L.l->primal_len + L.l->dual_len));
            }
            return 0;
        }
        int32_t inaccurate = 0;
        KSM_TRY(nlbar_newton_solve(L.model, L.pr, L.ev, L.l, it, L.kkt, it->primal.data(),
                                   it->dual.data(), it->rhs.data(), it->primal_step.data(),
                                   it->dual_step.data(), &inaccurate, L.work));
        if (!status_go_on(L)) return 0;
        retry = inaccurate;
        if (retry == 0) return 0;
    }
    // Reached when all 100 attempts gave an inaccurate solve.
    L.model->status = KSM_NUMERIC;
    return 0;
}

// Shifts the last four step lengths and stores the larger of the two new ones, so a step counts as
// vanishing just when both the primal and the dual step are tiny. A pass that requests restoration
// without stepping records 0.
void record_step(Loop &L, double alpha_p, double alpha_d) {
    NLBarStepHistory &h = L.it->steps;
    for (int k = 3; k > 0; k--) h.step_hist[k] = h.step_hist[k - 1];
    h.step_hist[0] = std::max(alpha_p, alpha_d);
    h.step_min = *std::min_element(h.step_hist, h.step_hist + 4);
    h.step_max = *std::max_element(h.step_hist, h.step_hist + 4);
}

void accept_step(Loop &L, double alpha_d) {
    NLBarIterate *it = L.it;
    const NLBarProblem *pr = L.pr;
    const NLBarLayout &l = *L.l;
    const int32_t M = pr->m, mE = pr->m_eq, nL = pr->n_lower, nB = pr->n_bounded;
    // The trial point already contains the primal step, so it is copied whole; the multipliers are
    // advanced here with their own step length.
    std::copy(it->trial_primal.data(), it->trial_primal.data() + l.primal_len, it->primal.data());
    double *y = it->dual.data() + l.y_off, *zl = it->dual.data() + l.zl_off,
           *zu = it->dual.data() + l.zu_off;
    const double *dy = it->dual_step.data() + l.y_off, *dzl = it->dual_step.data() + l.zl_off,
                 *dzu = it->dual_step.data() + l.zu_off;
    for (int32_t j = 0; j < nB; j++) zl[j] += alpha_d * dzl[j];
    for (int32_t j = nL; j < nB; j++) zu[j] += alpha_d * dzu[j];
    for (int32_t i = 0; i < M; i++) y[i] += alpha_d * dy[i];
    work_counter_charge(L.work,
                        2.0 * double(l.primal_len) + 2.0 * nB + 2.0 * (nB - nL) + 2.0 * M);
    if (it->mode == 1) {
        // The multipliers of p and n (rho - y and rho + y) stay positive.
        const double cap = RHO_SHRINK * it->rho;
        // With rho = 1000 a multiplier of 1000 or more is set just below 1000. The lower side is
        // limited for equalities alone, because inequality rows have no n.
        for (int32_t i = 0; i < M; i++) {
            if (y[i] >= it->rho) y[i] = cap;
            if (i < mE && y[i] <= -it->rho) y[i] = -cap;
        }
        work_counter_charge(L.work, double(M) + mE);
    }
    // The trial's function values become current together with the point, and its proximity value
    // follows, so that the next line search compares against matching numbers.
    nlbar_eval_accept_trial(pr, L.ev);
    it->resto.prox_value = it->resto.trial_prox_value;
}

void keep_best(Loop &L, int32_t pass) {
    NLBarIterate *it = L.it;
    const NLBarMeasures &ms = it->measures;
    NLBarBest &b = it->best;
    // The first feasible point beats the initial 1e100; later ones must improve by more than
    // 1e-10. Written as a negation, the test also turns away NaN values.
    if (!(ms.max_viol < L.env->pv.FeasibilityTol && L.ev->f < b.obj - 1e-10)) return;
    std::copy(it->primal.data(), it->primal.data() + L.l->primal_len, b.primal.data());
    std::copy(it->dual.data(), it->dual.data() + L.l->dual_len, b.dual.data());
    b.obj = L.ev->f;
    b.iter = pass;
    b.viol = ms.max_viol;
    b.primal_res_2 = ms.primal_res_2;
    b.dual_res_2 = ms.dual_res_2;
    work_counter_charge(L.work, 0.5 * L.pr->n);
}

void track_tolerances(Loop &L) {
    NLBarIterate *it = L.it;
    const NLBarMeasures &ms = it->measures;
    const ParamValues &pv = L.env->pv;
    if (ms.primal_res_inf < pv.NLBarPFeasTol && ms.dual_res_inf < pv.NLBarDFeasTol &&
        ms.compl_max < pv.NLBarCFeasTol && ms.max_viol < pv.FeasibilityTol) {
        // Keeps the first iteration of an unbroken run within tolerance. If that is 12 and the run
        // holds, nlbar_status stops at 16; a single miss starts the count over.
        if (it->tol_met_iter == NLBAR_NO_ITER) it->tol_met_iter = it->iter_count;
    } else {
        it->tol_met_iter = NLBAR_NO_ITER;
    }
}

// Start of the loop: state, starting-point check, first right-hand side,
// log header and row 0, first callback.  *go_on false ends the loop.
int start(Loop &L, bool *go_on) {
    *go_on = false;
    NLBarIterate *it = L.it;
    const NLBarProblem *pr = L.pr;
    const NLBarEval *e = L.ev;
    it->mode = 0;
    it->mu = L.env->pv.NLBarInitMu;
    it->damping = 1e-4 * it->mu;
    it->iter_count = 0;
    it->best.obj = BIG;
    it->best.iter = -1;
    it->best.viol = BIG;
    it->restore_request = 0;
    it->rho = START_RHO;
    it->resto.zeta = 0.0;
    it->resto.prox_value = 0.0;
    it->resto.trial_prox_value = 0.0;
    reset_marks(L);

    // The loop evaluates nothing before this point, so the values come from the caller's setup; a
    // NaN or infinity here would spread into the first right-hand side and matrix.
    if (!std::isfinite(e->f) || !all_finite(e->grad.data(), pr->n) ||
        !all_finite(e->c.data(), pr->m) || !all_finite(e->jac_val.data(), e->jac_count) ||
        !all_finite(e->hess_val.data(), e->hess_count)) {
        log_printf(L.env, "Warning: a nonlinear function could not be evaluated at starting point\n");
        L.model->status = KSM_NUMERIC;
        return 0;
    }
    double *s = it->primal.data() + L.l->s_off;
    // Raises each inequality slack to at least rhs - c: with rhs 10 and c 4, a slack of 1 becomes
    // 6, while 8 is kept.
    for (int32_t i = pr->m_eq; i < pr->m; i++) s[i] = std::max(s[i], pr->rhs[i] - e->c[i]);
    work_counter_charge(L.work, 3.0 * (pr->m - pr->m_eq));

    jt_y(L);
    KSM_TRY(assemble(L));
    build_rhs(L);
    if (!point_valid(L, it->rhs.data())) {
        L.model->status = KSM_NUMERIC;
        return 0;
    }
    measure(L);
    log_printf(L.env, "\n%36s\n", "Residuals");
    log_printf(L.env, "%4s %13s %11s %8s %10s %8s  %7s\n", "Iter", "Objective", "Primal", "Dual",
               "Compl", "Step", "Time");
    log_row(L, 0.0);
    poll_user_callback(L.env, nullptr);
    // A nonzero code from the callback leaves the loop as an error, unlike a stop through the
    // status, which returns 0.
    KSM_TRY(user_callback(L));
    *go_on = status_go_on(L);
    return 0;
}

// One iteration; *go_on false ends the loop.
int iteration(Loop &L, int32_t *pass, bool *go_on) {
    *go_on = false;
    NLBarIterate *it = L.it;
    const NLBarProblem *pr = L.pr;
    const ParamValues &pv = L.env->pv;
    const bool relax_on = pv.KEST_PAR_NLBARFEASRELAXTHRESH < BIG;

    if (update_mu(L)) {
        // In restoration zeta follows mu and enters the matrix, so the proximity terms and the KKT
        // matrix are redone. In the normal phase just the damping changes, and a new right-hand
        // side is enough.
        if (it->mode == 1) {
            it->resto.zeta = std::sqrt(it->mu);
            nlbar_proximity_gradient(pr, it, it->primal.data() + L.l->x_off, L.work);
            // The merit of the current point has to use the same weight as
            // the trial points' proximity values.
            it->resto.prox_value =
                nlbar_proximity_value(pr, it, it->primal.data() + L.l->x_off, L.work);
            KSM_TRY(assemble(L));
        } else {
            it->damping = 1e-4 * it->mu;
        }
        build_rhs(L);
    }
    if (it->mode == 0) stagnation_test(L);

    // stagnation_test may have asked for restoration already, in which case no direction is
    // computed for this pass.
    if (it->restore_request == 0) {
        KSM_TRY(newton_direction(L));
        if (!status_go_on(L)) return 0;
    }

    double alpha_p = 0.0, alpha_d = 0.0;
    // Tested again because newton_direction can raise the request itself after a failed
    // factorization.
    if (it->restore_request == 0) {
        const NLBarTrialEval trial{&eval_trial, L.sd};
        KSM_TRY(nlbar_step(L.model, pr, L.ev, L.l, it, pv.KEST_PAR_NLBARLS, it->primal.data(),
                           it->dual.data(), it->primal_step.data(), it->dual_step.data(),
                           it->trial_primal.data(), &alpha_p, &alpha_d, &trial, L.work));
    }
    // Restoration cannot be requested from within restoration, and with nothing but
    // defined-variable rows there is no row to relax, so both cases end the run.
    if (it->mode == 1 && (it->restore_request != 0 || pr->m == pr->n_defined)) {
        L.model->status = KSM_NUMERIC;
        return 0;
    }
    // With the relaxation switched off there is no phase to change to; the request is dropped and
    // the pass goes on to accept_step.
    if (!relax_on) it->restore_request = 0;
    record_step(L, alpha_p, alpha_d);
    if (!status_go_on(L)) return 0;

    if (it->restore_request == 0) accept_step(L, alpha_d);
    // The right-hand side still belongs to the previous point, so just the point is checked; the
    // full check follows once build_rhs has run.
    if (!point_valid(L, nullptr)) {
        L.model->status = KSM_NUMERIC;
        return 0;
    }
    poll_user_callback(L.env, nullptr);

    if (it->mode == 1) {
        // Leaves after a tenfold reduction: entered at 2.0, the phase ends below 0.2. measure()
        // runs further down, after the switch.
        if (it->measures.primal_inf < 0.1 * it->resto.saved_primal_inf) leave_restoration(L);
    } else if (it->restore_request != 0) {
        enter_restoration(L);
    }

    // Comes after the phase switch, which may have replaced the multipliers the derivatives are
    // taken at.
    nlbar_point_derivatives(L.model, L.sd, pr, it, it->primal.data(), it->dual.data(), L.ev,
                            L.work);
    if (L.model->status != KSM_LOADED) return 0;
    if (!status_go_on(L)) return 0;

    jt_y(L);
    // Saved before measure() renews the measures; nlbar_status compares the two values to judge
    // progress near the sloppy limit.
    it->measures.prev_primal_res_inf = it->measures.primal_res_inf;
    build_rhs(L);
    if (!point_valid(L, it->rhs.data())) {
        L.model->status = KSM_NUMERIC;
        return 0;
    }
    it->iter_count++;
    measure(L);
    // pass is raised at the end of the iteration, so the stored best.iter is one below iter_count.
    keep_best(L, *pass);
    track_tolerances(L);
    log_row(L, alpha_p);
    poll_user_callback(L.env, nullptr);

    KSM_TRY(user_callback(L));
    if (!status_go_on(L)) return 0;
    // Prepares the matrix for the next pass, whose update_mu assembles it again just when zeta
    // changes.
    KSM_TRY(assemble(L));
    (*pass)++;
    *go_on = status_go_on(L);
    return 0;
}

}  // namespace

int nlbar_iterate(Model *model, const NLBarProblem *problem, NLBarEval *eval,
                  const NLBarLayout *layout, NLBarIterate *iterate, NLBarKKT *kkt,
                  WorkCounter *work) {
    if (model == nullptr || problem == nullptr || eval == nullptr || layout == nullptr ||
        iterate == nullptr || kkt == nullptr)
        return ERR_NULL_ARGUMENT;
    Loop L{model,  model->env, problem, eval, layout, iterate,
           kkt,    work,       model->data != nullptr ? model->data->nl_solve_data : nullptr};
    bool go_on = false;
    // Expects the starting point, its function values and derivatives, and an analysed KKT
    // structure to be in place, as set_up in the driver leaves them.
    KSM_TRY(start(L, &go_on));
    int32_t pass = 0;
    while (go_on) KSM_TRY(iteration(L, &pass, &go_on));
    return 0;
}

int nlbar_status(Model *model, const NLBarIterate *iterate, const NLBarEval *eval,
                 WorkCounter *work) {
    if (model->status != KSM_LOADED) return model->status;
    const NLBarMeasures &ms = iterate->measures;
    if (ms.compl_max > BIG || ms.norm_x > BIG || ms.norm_pn > BIG || ms.norm_y > BIG ||
        ms.norm_z > BIG)
        return KSM_NUMERIC;
    // Needs its own test, because a NaN compares false with BIG above.
    if (std::isnan(ms.compl_avg) || std::isnan(ms.norm_x) || std::isnan(ms.norm_pn) ||
        std::isnan(ms.norm_y) || std::isnan(ms.norm_z) || std::isnan(eval->f))
        return KSM_NUMERIC;
    const ParamValues &pv = model->env->pv;
    const int64_t iters = iterate->iter_count;
    if (iters >= pv.NLBarIterLimit) return KSM_ITERATION_LIMIT;
    const double L = pv.KEST_PAR_NLBARSLOPPYLIMIT;
    const double P = ms.primal_res_inf, prev = ms.prev_primal_res_inf;
    // Past the sloppy limit the run continues only while the primal residual falls fast enough.
    // With a limit of 100 it must drop by more than 20% per iteration from 100, by more than half
    // from 105 and by more than 90% from 110.
    if ((double(iters) >= L && P >= 0.8 * prev) || (double(iters) >= 1.05 * L && P >= 0.5 * prev) ||
        (double(iters) >= 1.1 * L && P >= 0.1 * prev))
        return KSM_ITERATION_LIMIT;
    // Limits are tested before convergence, so a limit reached in the same call decides the
    // status.
    const int limit = check_limits(model->env, work);
    if (limit != 0) return limit;
    const bool strict = ms.compl_max < pv.NLBarCFeasTol && P < 0.01 * pv.NLBarPFeasTol &&
                        ms.dual_res_inf < 0.01 * pv.NLBarDFeasTol;
    // Either the residuals are a hundred times below their tolerances, or the plain tolerances
    // have held for four further iterations.
    if (strict || iters - iterate->tol_met_iter >= 4) {
        // Convergence in restoration solves the relaxed problem, not the model's, so it counts as
        // suboptimal at a feasible point and as local infeasibility otherwise.
        if (iterate->mode == 0) return KSM_LOCALLY_OPTIMAL;
        return ms.max_viol < pv.FeasibilityTol ? KSM_SUBOPTIMAL : KSM_LOCALLY_INFEASIBLE;
    }
    // Four recorded steps in a row below 1e-30 mean that the point no longer moves.
    if (iterate->steps.step_min >= 0.0 && iterate->steps.step_max < 1e-30) return KSM_NUMERIC;
    return KSM_LOADED;
}
