// The barrier's termination tests.
#include "barrier/barrier_verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "barrier/barrier_work.h"
#include "barrier/cholesky_factor.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/limits.h"
#include "runtime/work.h"

namespace {

// Elementary operations of one verdict: the quantities and the history
// reads of its rules.
constexpr double VERDICT_OPS = 50.0;
// BarIterLimit at its default: only then (or with KEST_PAR_BARMAXITERMODE
// on) do the stall rules apply.
constexpr int32_t DEFAULT_ITER_LIMIT = 1000;

// The quantities the optimality and certificate rules share.
struct VerdictQuantities {
    double e;       // relative gap
    bool progressing;
    bool pf;        // primal feasible
    bool df;        // dual feasible
    double c1;      // complementarity of mu_tau relative to pobj
    double c2;      // complementarity of mu relative to pobj_int
    bool pres_rose; // the last step raised the primal residual
};

VerdictQuantities verdict_quantities(const BarrierWork *w, double obj_const, bool subsolve) {
    const int32_t k = w->iter;
    VerdictQuantities q;
    const double gap = std::fabs(w->objective.pobj - w->objective.dobj);
    q.e = gap / (std::fabs(w->objective.pobj - obj_const) + 1.0);
    if (w->settings.crossover_follows == 0)
        q.e = std::max(q.e, gap / (100.0 * std::fabs(w->objective.pobj) + 1.0));
    q.progressing = (k > 0 && w->res.mu_tau > w->tol.conv && 0.5 * w->hist.mu[k - 1] > w->hist.mu[k]) ||
                    subsolve;
    const double primal_norm = std::sqrt(w->res.pres * w->res.pres + w->res.ures_raw * w->res.ures_raw +
                                         w->res.lres_raw * w->res.lres_raw);
    q.pf = w->tol.pfeas > primal_norm || w->tol.pfeas10 > w->res.pinf_max;
    q.df = w->tol.dfeas > w->res.dres || w->tol.dfeas10 > w->res.dinf_max;
    const double pairs = double(w->lp.comp_pairs);
    q.c1 = pairs * w->res.mu_tau / (std::fabs(w->objective.pobj) + 1.0);
    q.c2 = pairs * w->res.mu / (std::fabs(w->objective.pobj_int) + 1.0);
    q.pres_rose = k > 0 && w->res.pres > w->hist.pres[k - 1];
    return q;
}

// SUB_OPTIMAL: the iterate has blown up or is not a number.
bool blown_up(const BarrierWork *w) {
    const int32_t k = w->iter;
    if (k >= 6 && w->res.mu > 1e20 && w->res.mu > 0.99 * w->hist.complementarity[k - 1]) return true;
    if (w->res.mu_tau > 1e100 || w->norms.x_norm2 > 1e100 || w->norms.y_norm2 > 1e100) return true;
    return std::isnan(w->res.mu_tau) || std::isnan(w->norms.x_norm2) || std::isnan(w->norms.y_norm2);
}

// The optimality rules; true when one accepts the iterate.
bool optimal(const Env *env, const BarrierWork *w, const VerdictQuantities &q, bool subsolve) {
    const int32_t k = w->iter;
    const double tol = w->tol.conv;
    const bool tau_ok = 100.0 * tol * w->tau > w->kappa;
    if (tol > q.e && q.pf && q.df && q.c1 < 100.0 * tol && tau_ok && !q.progressing) return true;
    // The gap may exceed the tolerance here, as long as complementarity is
    // spent and the residuals are within their tolerances: the gap then
    // comes from the residuals.  A step that raised the primal residual
    // (an inexact direction at the end) is not accepted that way: its
    // point is less feasible and its objective further off than the last
    // one's, and the next step, from a small mu, usually repairs it.
    if (w->lp.comp_pairs > 0 && tol > q.c2 && q.pf && q.df && q.c1 < 100.0 * tol && q.e < 0.1 &&
        !q.progressing && !q.pres_rose)
        return true;
    // The last step did not halve mu_tau: the iteration has slowed down.
    if (tol > q.e && q.pf && q.df && tol > q.c2 && k >= 2 && !subsolve &&
        w->hist.mu[k] > 0.5 * w->hist.mu[k - 1])
        return true;
    // A crossover-start sub-solve needs a primal point only.
    if (tol > q.c2 && subsolve && env->pv.FeasibilityTol > w->res.pinf_max && tau_ok) return true;
    if (w->lp.comp_pairs > 0 && w->res.mu_tau < 1e-16 && q.pf && q.df) return true;
    return false;
}

// A certificate of the homogeneous form stands only when its residual is
// small against its own objective.  A ray x (A x = 0 up to the residual,
// c x < 0) whose residual is r |c x| lets the objective fall by one unit
// for every r of row violation, and leaves room for dual solutions of
// size 1 / r; a Farkas vector y likewise for primal points.  A nearly
// singular model that has an optimum shows such near-certificates (free
// columns on the 8 x 8 Hilbert equalities, with costs whose duals reach
// 6e9, give rays with r near 1e-9); the certificates of infeasible or
// unbounded models hold far better.  So a ray stands when r is within
// FeasibilityTol, a Farkas vector when its r is within OptimalityTol, and
// a ray beside a feasible iterate (the model is then bounded or
// unbounded, and the near-ray of a bounded model has that iterate to go
// with it) only when r is within this fraction of FeasibilityTol: along
// it the feasible point keeps within the tolerance while the objective
// falls by a million units.
constexpr double RAY_BESIDE_FEASIBLE_FRACTION = 1e-6;

// One certificate: the status it proves, its residual and its objective.
struct Certificate {
    int status;
    double residual;
    double objective;
};

bool exact(const Env *env, const Certificate &c) {
    const ParamValues &pv = env->pv;
    const double limit = c.status == KSM_INFEASIBLE   ? pv.OptimalityTol
                         : c.status == KSM_UNBOUNDED ? RAY_BESIDE_FEASIBLE_FRACTION * pv.FeasibilityTol
                                                     : pv.FeasibilityTol;
    return c.residual <= limit * std::fabs(c.objective);
}

// The status of the first exact certificate of first and (when second is
// not null) second; SUB_OPTIMAL when neither is exact: the embedding is
// inconclusive, and the run ends with its best iterate, which goes on to
// crossover as other sub-optimal endings do.
int first_exact(const Env *env, const Certificate &first, const Certificate *second) {
    if (exact(env, first)) return first.status;
    if (second != nullptr && exact(env, *second)) return second->status;
    return KSM_SUBOPTIMAL;
}

// The certificates of the homogeneous form and of a vanishing tau: 3, 4,
// 5, SUB_OPTIMAL when one applies but none is exact (first_exact), or 1
// when none applies.  A primal ray (a direction of decreasing objective)
// proves unboundedness only together with a feasible point: without one
// seen during the run it leaves the model infeasible or unbounded, and a
// Farkas certificate found beside it proves infeasibility (or, when it is
// not exact, the ray alone decides).
int certificate(const Env *env, const BarrierWork *w) {
    const double tol = w->tol.conv;
    const int ray_status = w->run.primal_feasible_seen ? KSM_UNBOUNDED : KSM_INF_OR_UNBD;
    const double pobj = w->objective.pobj_int, dobj = w->objective.dobj_int;
    if (tol > w->res.mu && tol > w->tau && w->kappa > 1e6 * w->tau && w->tol.pfeas > w->res.pres_raw &&
        w->tol.dfeas > w->res.dres_raw) {
        const Certificate farkas{KSM_INFEASIBLE, w->res.dres_raw, dobj};
        const Certificate ray{ray_status, w->res.pres_raw, pobj};
        const bool has_ray = pobj < -1e-10;
        if (dobj > 1e-10) {
            if (has_ray && w->run.primal_feasible_seen && dobj <= -pobj)
                return first_exact(env, ray, &farkas);
            return first_exact(env, farkas, has_ray ? &ray : nullptr);
        }
        if (has_ray) return first_exact(env, ray, nullptr);
    }
    if (tol > w->tau) {
        const double feas = env->pv.FeasibilityTol;
        const double sx = std::sqrt(w->norms.x_norm2), sy = std::sqrt(w->norms.y_norm2);
        // The residuals of these rules are the largest entries of the
        // homogeneous iterate's own (pinf_max and dinf_max are those of
        // x / tau).
        if (w->res.pinf_max < 0.01 * sx * feas && pobj < -1000.0 * sx * tol)
            return first_exact(env, {ray_status, w->res.pinf_max * w->tau, pobj}, nullptr);
        if (w->kappa > 1e6 * w->tau && w->res.dinf_max < 0.01 * sy * feas && dobj > 1000.0 * sy * tol)
            return first_exact(env, {KSM_INFEASIBLE, w->res.dinf_max * w->tau, dobj}, nullptr);
    }
    return KSM_LOADED;
}

// The stall rules: SUB_OPTIMAL, or 1 to go on.
int stall(const BarrierWork *w) {
    const int32_t k = w->iter;
    const int32_t bi = w->best.iter, b2 = w->best.iter2;
    const int32_t ri = w->run.restart_iter, g = w->run.good_step_iter;
    if (k > std::max(bi, ri) + 200) return KSM_SUBOPTIMAL;

    // Progress over the last ten, five or one iterations goes on at once.
    if (k >= 11 && w->res.mu > 1e-10 && w->res.mu < 0.9 * w->hist.complementarity[k - 10]) return KSM_LOADED;
    const double r = barrier_rel_residual(w, k, 0);
    if (k >= 6 && r < 0.9 * barrier_rel_residual(w, k - 5, 0) && w->res.mu < 0.99 * w->hist.mu[k - 5])
        return KSM_LOADED;
    if (k >= 2 && r < 0.9 * barrier_rel_residual(w, k - 1, 0) && w->res.mu < 0.99 * w->hist.mu[k - 1])
        return KSM_LOADED;

    if (k > ri + 20 && ((w->settings.crossover_follows && k > g + 4) || k > g + 19)) return KSM_SUBOPTIMAL;
    const bool best_stale = k > bi + 9 && k > b2 + 9 && bi >= ri && b2 >= ri;
    if (k >= 31 && w->settings.crossover_follows && best_stale) return KSM_SUBOPTIMAL;
    if (k >= 51 && best_stale) return KSM_SUBOPTIMAL;
    if (w->lp.comp_pairs > 0 && w->res.mu_tau < 1e-16) return KSM_SUBOPTIMAL;
    if (w->step.hist[0] == 0.0 && w->step.hist[1] == 0.0 && k > ri + 2) return KSM_SUBOPTIMAL;
    return KSM_LOADED;
}

// Whether an earlier or the current iterate met an optimality rule in the
// scaled data but not FeasibilityTol in the model's units.
bool uncertified_optimum_seen(const BarrierWork *w) { return w->run.uncertified_optimum_iter > 0; }

int verdict(Model *model, BarrierWork *w, WorkCounter *counter) {
    if (model->status != KSM_LOADED) return model->status;
    Env *env = model->env;
    const int32_t k = w->iter;
    const bool subsolve = env->context.xbasis_subsolve != 0;
    const double obj_const = model->data != nullptr ? model->data->lin.obj_con : 0.0;
    const VerdictQuantities q = verdict_quantities(w, obj_const, subsolve);
    // Before the first iteration the residuals are not yet those of an
    // iterate.
    if (k >= 0 && q.pf) w->run.primal_feasible_seen = 1;

    if (blown_up(w)) return KSM_SUBOPTIMAL;
    if (w->best.dobj > w->objective.cutoff) return KSM_CUTOFF;
    // The optimality rules read the residuals of the scaled data; the point
    // must also meet the feasibility tolerance in the model's own units, or
    // the iterations go on.  An iterate that passes the rules but not that
    // check is remembered: the scaled data has shown a near-optimal point,
    // so a certificate of infeasibility or unboundedness found by the later
    // iterations (which on badly scaled data may walk the homogeneous
    // iterate towards zero) is not trusted, and neither the certificates
    // nor the iteration limit end the run worse than SUB_OPTIMAL.
    const bool certified = barrier_point_certified(env, w->res.pinf_model);
    if (optimal(env, w, q, subsolve)) {
        if (certified) return KSM_OPTIMAL;
        w->run.uncertified_optimum_iter = k + 1;
    }
    const int cert = certificate(env, w);
    if (cert != KSM_LOADED) return uncertified_optimum_seen(w) ? KSM_SUBOPTIMAL : cert;
    const double tol = w->tol.conv;
    if (k >= 11 && 100.0 * tol * w->tau > w->kappa && q.pf && q.df && 10.0 * tol > q.e &&
        w->res.mu > 0.8 * w->hist.complementarity[k - 3]) {
        if (certified) return KSM_OPTIMAL;
        w->run.uncertified_optimum_iter = k + 1;
    }

    const int32_t limit = env->pv.BarIterLimit;
    if (k >= limit) return uncertified_optimum_seen(w) ? KSM_SUBOPTIMAL : KSM_ITERATION_LIMIT;
    const int limit_status = check_limits(env, counter);
    if (limit_status != 0) return limit_status;
    // The deadline is lowered by other threads (the concurrent optimizer):
    // read through its atomic view.
    if (w->run.work_projection > env_vtime_limit(env)) return KSM_INTERRUPTED;
    if (limit != DEFAULT_ITER_LIMIT && env->pv.KEST_PAR_BARMAXITERMODE == 0) return KSM_LOADED;
    return stall(w);
}

}  // namespace

bool barrier_point_certified(const Env *env, double pinf_model) {
    return pinf_model <= env->pv.FeasibilityTol;
}

bool barrier_iterate_feasible(const BarrierWork *w) {
    const VerdictQuantities q = verdict_quantities(w, 0.0, false);
    return q.pf && q.df;
}

double barrier_rel_residual(const BarrierWork *w, int32_t j, int kind) {
    double p, d;
    if (j < 0) {
        p = kind == 0 ? w->best.min_pres : w->best.min_pres_raw;
        d = kind == 0 ? w->best.min_dres : w->best.min_dres_raw;
    } else {
        p = kind == 0 ? w->hist.pres[j] : w->hist.pres_raw[j];
        d = kind == 0 ? w->hist.dres[j] : w->hist.dres_raw[j];
    }
    return std::max(p / (w->norms.b_norm2 + 1.0), d / (w->norms.c_norm2 + 1.0));
}

int barrier_termination_verdict(Model *model, BarrierWork *w, WorkCounter *counter) {
    const int status = verdict(model, w, counter);
    // One charge at the counter's rate on every way out.
    work_counter_charge(counter, VERDICT_OPS);
    return status;
}

void barrier_project_work(int bar_iter_limit, BarrierWork *w, CholeskyFactor *factor,
                          WorkCounter *counter) {
    if (w == nullptr || counter == nullptr) return;
    const int32_t k = w->iter;
    const double solve_cost = factor != nullptr ? factor->solve_ops : 0.0;
    const double factor_cost = factor != nullptr ? factor->factor_cost : 0.0;
    double n, cost, ratio;
    if (k < 0) {
        cost = factor_cost * counter->rate;
        n = 1.0;
        ratio = 0.01;
    } else {
        n = w->settings.crossover_follows ? std::min(double(bar_iter_limit) - double(k), 5.0) : 1.0;
        cost = (solve_cost + factor_cost + 2.0 * w->run.flops_est) * counter->rate;
        ratio = k > 0 && w->hist.mu[k - 1] > 1e-20 ? w->res.mu_tau / w->hist.mu[k - 1] : 0.01;
    }

    // Iterations counted: those needed to bring mu_tau down to the target
    // at the current rate, at most n.
    double counted = 1.0;
    if (!(w->res.mu_tau < 1e-20)) {
        const double target = 1000.0 * w->tol.conv;
        const double est =
            ratio >= 1.0 ? 5.0 : (std::log(target) - std::log(w->res.mu_tau)) / std::log(ratio);
        if (est < 2.0 || w->res.mu_tau < target)
            counted = 1.0;
        else
            counted = std::isnan(est) ? n : std::min(n, std::floor(est));
    }
    const double projected = counter->work + counted * cost;
    if (projected > w->run.work_projection) w->run.work_projection = projected;
}
