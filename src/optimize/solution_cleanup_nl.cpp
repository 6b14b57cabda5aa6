// The clean-up of final solutions of models with nonlinear parts: a local
// nonlinear re-solve of the presolved model of a MIP whose final point
// still violates the model (cleanup_nl_solution), and the repair of
// violated quadratic constraints of a continuous, purely quadratically
// constrained model by moving one variable per constraint
// (cleanup_qcp_solution).  Objective values are in minimization form (the
// stored value times the model sense), violations those of
// solution_violations.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kestrum_c.h"
#include "mip/search/mip_search.h"
#include "model/derived_models.h"
#include "model/fixed_model.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "optimize/continuous_services.h"
#include "optimize/optimize.h"
#include "optimize/solution_cleanup.h"
#include "presolve/postsolve/crush.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/params.h"
#include "runtime/run_settings.h"

namespace {

double sense_of(const ModelData *d) { return d->model_sense < 0 ? -1.0 : 1.0; }

// The largest row, bound, integrality or other violation of x.
int violation_of(Model *model, const double *x, double *value) {
    double cv = 0.0, vv = 0.0;
    KSM_TRY(solution_violations(model, x, 1, &cv, &vv, 0));
    *value = cv > vv ? cv : vv;
    return 0;
}

// The objective limit a re-solve may reach: obj0 + 1e-7 + |obj0| * 1e-6.
double objective_limit(double obj0) { return obj0 + 1e-7 + std::fabs(obj0) * 1e-6; }

// Whether the fixed copy of the presolved model can be built: function
// constraints, nonlinear objectives and piecewise-linear objectives are
// parts whose variables the fixed copy cannot mark in this build.
bool nl_fixed_copy_possible(const Model *pre) {
    const ModelData *d = pre->data;
    return pre->remote_id <= 0 && d->num_pwl_obj_vars == 0 && d->num_nlfunc == 0 &&
           d->num_nl_genconstrs == 0 && model_has_nl_objective(pre) == 0 &&
           model_has_nl_constraints(pre) == 0;
}

// A value inside [lb, ub] for a variable the start leaves open: the middle
// of a finite range, else its finite end, else 0.
double open_start_value(double lb, double ub) {
    const bool lo = lb > -1e30, hi = ub < 1e30;
    if (lo && hi) return 0.5 * (lb + ub);
    if (lo) return lb;
    if (hi) return ub;
    return 0.0;
}

// The environment of the re-solve copy: silent, one thread, no dump, the
// local nonlinear barrier with a start pushed only slightly into the
// interior, and the disaggregation of the model's setting only when it is
// on; the user's callback does not see the re-solve, which counts one
// sub-solve level below the model.
int settle_nl_copy_env(Env *cenv, const Env *env) {
    cenv->callbacks.callback = nullptr;
    cenv->callbacks.active_callback = nullptr;
    const int32_t level = env->context.sub_solve_level;
    cenv->context.sub_solve_level = level < 2 ? level + 1 : 2;
    RunSettings run = run_settings_keep();
    run.job.output_flag = 0;
    run.job.threads = 1;
    run.job.dump = 0;
    run.lp.optimality_target = 1;
    run.limit.nl_bar_iter_limit = 1000;
    run.lp.nl_bar_disagg = env->pv.KEST_PAR_NLBARDISAGG == 1 ? 1 : 0;
    run_settings_apply(cenv, &run, nullptr);
    KSM_TRY(set_dbl_param(cenv, "NLBarStartPush", 1e-4, 1, 0));
    return set_dbl_param(cenv, "NLBarInitMu", 1e-3, 1, 0);
}

// The arrays and the copy of one nonlinear clean-up, freed on every way out.
struct NlCleanup {
    Model *model;
    WorkCounter *counter;
    Model *pre;
    Model *copy;
    EnvArray<double> x0;     // the final point, as it came
    EnvArray<double> start;  // the presolved start, then the re-solve's point
    EnvArray<double> x1;     // the re-solve's point in the model's space
};

// Builds the fixed copy of the presolved model at the crushed start and
// turns its objective into a constraint; *made is 0 when no copy results
// (a start that leaves a fixed variable without value).
int build_nl_copy(NlCleanup *c, double obj0, int *made) {
    *made = 0;
    Model *pre = c->pre;
    const ModelData *pd = pre->data;
    const int32_t np = pd->num_vars;
    std::atomic_ref<int32_t> busy(pre->run.busy);
    const int32_t was_busy = busy.load(std::memory_order_acquire);
    busy.store(0, std::memory_order_release);
    const int rc = copy_model_fixed(pre, c->start.data(), 0, 1, 1, &c->copy);
    busy.store(was_busy, std::memory_order_release);
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    KSM_TRY(rc);
    KSM_TRY(copy_model_take_own_env(&c->copy));
    for (int32_t j = 0; j < np; j++)
        if (c->start[j] >= CRUSH_UNKNOWN)
            c->start[j] = open_start_value(pd->lin.lb[j], pd->lin.ub[j]);
    KSM_TRY(model_objective_to_constraint(c->copy, objective_limit(obj0)));
    c->start[np] = obj0;
    KSM_TRY(KSMsetdblattrarray(c->copy, "PStart", 0, np + 1, c->start.data()));
    *made = 1;
    return 0;
}

int nl_cleanup_run(NlCleanup *c) {
    Model *model = c->model;
    Env *env = model->env;
    const ModelData *d = model->data;
    MipResult *r = model->mip_result;
    const int32_t n = d->num_vars;
    double viol0 = 0.0;
    KSM_TRY(violation_of(model, r->x, &viol0));
    if (viol0 < env->pv.FeasibilityTol) return 0;

    KSM_TRY(c->x0.reserve(env, int64_t(n) + 1));
    if (n > 0) std::memcpy(c->x0.data(), r->x, sizeof(double) * size_t(n));
    double obj0 = 0.0;
    KSM_TRY(solution_objective_value(model, c->x0.data(), &obj0));
    MipSearch *search = c->pre->mip_search;
    const Model *smodel = search->header.model != nullptr ? search->header.model : c->pre;
    const int32_t np = c->pre->data->num_vars;
    const int64_t slots = std::max<int64_t>(smodel->data->num_vars, np) + 1;
    KSM_TRY(c->start.reserve(env, slots));
    for (int64_t k = 0; k < slots; k++) c->start[k] = CRUSH_UNKNOWN;
    int incomplete = 0;
    KSM_TRY(crush_primal(env, model->presolve_link.log, search, c->pre, c->x0.data(),
                         c->start.data(), &incomplete, 0, c->counter));
    int made = 0;
    KSM_TRY(build_nl_copy(c, obj0, &made));
    if (!made) return 0;

    KSM_TRY(settle_nl_copy_env(c->copy->env, env));
    KSM_TRY(optimize_internal(c->copy, c->counter));
    int status = 0;
    KSM_TRY(KSMgetintattr(c->copy, "Status", &status));
    if (status == KSM_TIME_LIMIT || status == KSM_INTERRUPTED) return 0;
    const int rc = KSMgetdblattrarray(c->copy, "X", 0, np + 1, c->start.data());
    if (rc == ERR_DATA_NOT_AVAILABLE) return 0;
    KSM_TRY(rc);
    KSM_TRY(c->x1.reserve(env, int64_t(n) + 1));
    KSM_TRY(uncrush_primal(env, model->presolve_link.log, c->start.data(), c->x1.data(), n));
    double obj1 = 0.0, viol1 = 0.0;
    KSM_TRY(solution_objective_value(model, c->x1.data(), &obj1));
    KSM_TRY(violation_of(model, c->x1.data(), &viol1));
    if (viol1 > viol0) return 0;
    if (env->pv.KEST_PAR_MIPCLEANUP == -1 && obj1 > objective_limit(obj0)) return 0;

    const double sense = sense_of(d);
    const double entry_obj = sense * r->obj_val, entry_bound = sense * r->obj_bound;
    if (n > 0) std::memcpy(r->x, c->x1.data(), sizeof(double) * size_t(n));
    r->obj_val = sense * obj1;
    if (entry_bound - entry_obj == 0.0 || obj1 < entry_bound) r->obj_bound = sense * obj1;
    return cleanup_publish_solution(model, c->counter);
}

}  // namespace

int cleanup_nl_solution(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->data == nullptr || model->mip_result == nullptr ||
        model->mip_result->x == nullptr || model->mip_result->sol_count < 1)
        return 0;
    const Env *env = model->env;
    const ParamValues &pv = env->pv;
    if (pv.KEST_PAR_MIPCLEANUP == 0 || pv.KEST_PAR_NLCLEANUP == 0 || pv.DualReductions == 0 ||
        pv.LazyConstraints != 0)
        return 0;
    Model *pre = model->presolve_link.presolved;
    if (pre == nullptr || pre->data == nullptr || pre->mip_search == nullptr ||
        model->presolve_link.log == nullptr || !nl_fixed_copy_possible(pre))
        return 0;
    for (int32_t j = 0; j < model->data->num_vars; j++)
        if (model->mip_result->x[j] >= MODEL_UNDEFINED) return 0;
    NlCleanup c{};
    c.model = model;
    c.counter = counter;
    c.pre = pre;
    const int rc = nl_cleanup_run(&c);
    model_destroy(&c.copy);
    return rc;
}

namespace {

// The step of the diagonal variable xv (coefficient m) that brings the
// row value q (h = q - rhs) to its right-hand side: the root of
// m w^2 + 2 m xv w + h = 0 of smaller magnitude, from the stable form of
// the quadratic formula; 0 when there is no real root.
double qcp_root_step(double m, double xv, double h) {
    const double o = 2.0 * m * xv;
    const double disc = o * o - 4.0 * m * h;
    if (!(disc >= 0.0)) return 0.0;
    const double t = std::sqrt(disc);
    double u, v;
    if (o <= 0.0) {
        v = (t - o) / (2.0 * m);
        u = v != 0.0 ? h / (v * m) : 0.0;
    } else {
        u = -(t + o) / (2.0 * m);
        v = u != 0.0 ? h / (u * m) : 0.0;
    }
    const double w = std::fabs(u) <= std::fabs(v) ? u : v;
    return std::isfinite(w) ? w : 0.0;
}

// The value of quadratic constraint q at x: linear part plus terms.
double qconstr_value(const ModelData *d, int32_t q, const double *x) {
    const QuadraticParts &p = d->quad;
    double value = 0.0;
    for (int32_t e = p.qc_lbeg[q]; e < p.qc_lbeg[q + 1]; e++) value += p.qc_lval[e] * x[p.qc_lind[e]];
    for (int32_t e = p.qc_qbeg[q]; e < p.qc_qbeg[q + 1]; e++)
        value += p.qc_qval[e] * x[p.qc_qrow[e]] * x[p.qc_qcol[e]];
    return value;
}

// Per variable its appearances in the linear parts and quadratic terms of
// all quadratic constraints (a product of two variables counts for both).
void qcp_count_uses(const ModelData *d, int32_t *uses) {
    const QuadraticParts &p = d->quad;
    for (int32_t q = 0; q < d->num_qconstrs; q++) {
        for (int32_t e = p.qc_lbeg[q]; e < p.qc_lbeg[q + 1]; e++) uses[p.qc_lind[e]]++;
        for (int32_t e = p.qc_qbeg[q]; e < p.qc_qbeg[q + 1]; e++) {
            uses[p.qc_qrow[e]]++;
            if (p.qc_qcol[e] != p.qc_qrow[e]) uses[p.qc_qcol[e]]++;
        }
    }
}

// Whether the violated constraint q is one the repair may touch: no
// linear part, and q above rhs for '<' or below it for '>'.
bool qcp_listed(const ModelData *d, int32_t q, double value, double tol) {
    const QuadraticParts &p = d->quad;
    if (p.qc_lbeg[q + 1] > p.qc_lbeg[q]) return false;
    const char sense = p.qc_sense[q];
    if (sense == '>') return value < p.qc_rhs[q] - tol;
    if (sense == '<') return value > p.qc_rhs[q] + tol;
    return false;
}

// The move of the repair for listed constraint q, or 0: the diagonal
// variable of largest |x| that occurs once over all quadratic constraints
// and in no linear row is moved onto the right-hand side, when the move
// goes the way that relaxes the constraint, within the objective share.
double qcp_repair_step(const ModelData *d, int32_t q, const double *x, double value,
                       const int32_t *uses, double share, int32_t *var) {
    const QuadraticParts &p = d->quad;
    int32_t best = -1;
    double m = 0.0;
    for (int32_t e = p.qc_qbeg[q]; e < p.qc_qbeg[q + 1]; e++) {
        const int32_t j = p.qc_qrow[e];
        if (j != p.qc_qcol[e] || p.qc_qval[e] == 0.0 || uses[j] != 1 || d->matrix.col_len[j] != 0)
            continue;
        if (best < 0 || std::fabs(x[j]) > std::fabs(x[best])) {
            best = j;
            m = p.qc_qval[e];
        }
    }
    *var = best;
    if (best < 0) return 0.0;
    const double xv = x[best];
    double w = qcp_root_step(m, xv, value - p.qc_rhs[q]);
    // '>' with m > 0 and '<' with m < 0 need |x| to grow; the others to
    // shrink.
    const bool grow = (p.qc_sense[q] == '>') == (m > 0.0);
    const double grows = std::fabs(xv + w) - std::fabs(xv);
    if ((grow && grows < 0.0) || (!grow && grows > 0.0)) w = 0.0;
    const double c = d->lin.obj[best];
    if (c > 0.0) w = std::fmin(w, share / c);
    else if (c < 0.0) w = std::fmax(w, share / c);
    return w;
}

}  // namespace

int cleanup_qcp_solution(Model *model, double *x, WorkCounter *) {
    if (model == nullptr || model->data == nullptr || x == nullptr) return 0;
    if (!model_is_pure_qcp(model) || model_is_qp(model) || model_is_mip_like(model)) return 0;
    const ModelData *d = model->data;
    Env *env = model->env;
    const double tol = env->pv.FeasibilityTol;
    const int32_t n = d->num_vars, nq = d->num_qconstrs;
    double viol0 = 0.0;
    KSM_TRY(violation_of(model, x, &viol0));
    if (tol > viol0 || n == 0) return 0;
    EnvArray<double> saved;
    EnvArray<int32_t> uses;
    EnvArray<double> values;
    EnvArray<uint8_t> listed;
    KSM_TRY(saved.reserve(env, n));
    KSM_TRY(uses.reserve_zeroed(env, n));
    KSM_TRY(values.reserve(env, int64_t(nq) + 1));
    KSM_TRY(listed.reserve_zeroed(env, int64_t(nq) + 1));
    std::memcpy(saved.data(), x, sizeof(double) * size_t(n));
    double obj0 = 0.0;
    KSM_TRY(solution_objective_value(model, x, &obj0));
    qcp_count_uses(d, uses.data());
    int64_t count = 0;
    for (int32_t q = 0; q < nq; q++) {
        values[q] = qconstr_value(d, q, x);
        if (qcp_listed(d, q, values[q], tol)) {
            listed[q] = 1;
            count++;
        }
    }
    if (count == 0) return 0;
    const double share = (std::fabs(obj0) * 1e-10 + 1e-10) / double(count + 1);
    bool moved = false;
    for (int32_t q = 0; q < nq; q++) {
        if (!listed[q]) continue;
        int32_t var = -1;
        const double step = qcp_repair_step(d, q, x, values[q], uses.data(), share, &var);
        if (var < 0 || step == 0.0) continue;
        x[var] += step;
        moved = true;
    }
    if (!moved) return 0;
    // A failed evaluation of the moved point leaves the point as it came.
    double obj1 = 0.0, viol1 = 0.0;
    int rc = 0;
    KSM_TRY_GOTO(solution_objective_value(model, x, &obj1));
    KSM_TRY_GOTO(violation_of(model, x, &viol1));
    if (viol1 <= viol0 && obj1 <= obj0 + 1e-10 + std::fabs(obj0) * 1e-10) {
        SolutionVectors *sv = model->solution_vectors;
        if (sv != nullptr) {
            sv->obj_val = sense_of(d) * obj1;
            if (sv->slack != nullptr && sv->x == x)
                KSM_TRY(solution_qconstr_slacks(model, x, sv->slack + d->num_constrs));
        }
        return 0;
    }
cleanup:
    std::memcpy(x, saved.data(), sizeof(double) * size_t(n));
    return rc;
}
