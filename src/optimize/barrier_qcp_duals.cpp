// The duals of a model with quadratic constraints solved by the barrier.
//
// The barrier solves such a model in a reformulated (cone) form and leaves
// no duals for its rows.  They are obtained after the solve from the
// barrier's point x*: every quadratic row is replaced by its linearization
// at x* and the proximal term s (x - x*)^2 is added to the objective, which
// makes x* the unique optimum of the convex QP that results.  That QP is
// solved through the library's optimize path; at x* the linearized rows
// have the quadratic rows' gradients and the proximal term has none, so the
// QP's duals and reduced costs satisfy the optimality conditions of the
// model itself.
#include <cmath>

#include "kestrum_c.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "optimize/continuous_services.h"
#include "optimize/optimize.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/params.h"
#include "runtime/run_settings.h"

namespace {

// Gradient entries at or below this magnitude are left out of a
// linearized row.
constexpr double kGradientZero = 1e-10;
// A barrier point is accurate enough when its primal and dual objectives
// agree to kObjGapRel relative plus kObjGapAbs, and it violates no row or
// bound by more than kViolationTol.
constexpr double kObjGapRel = 1e-5;
constexpr double kObjGapAbs = 1e-5;
constexpr double kViolationTol = 1e-4;

// Work arrays of one computation (n entries each).
struct QcpDualWork {
    EnvArray<double> gradient;
    EnvArray<double> obj;
    EnvArray<int> ind;
    EnvArray<double> val;
    EnvArray<int> diag_ind;
    EnvArray<double> diag_val;
};

int reserve_work(Env *env, int32_t n, QcpDualWork *w) {
    const int64_t len = n > 0 ? n : 1;
    KSM_TRY(w->gradient.reserve(env, len));
    KSM_TRY(w->obj.reserve(env, len));
    KSM_TRY(w->ind.reserve(env, len));
    KSM_TRY(w->val.reserve(env, len));
    KSM_TRY(w->diag_ind.reserve(env, len));
    KSM_TRY(w->diag_val.reserve(env, len));
    for (int32_t j = 0; j < n; j++) w->gradient[j] = 0.0;
    return 0;
}

// Adds to copy the linearization at x of quadratic row i of d:
// g(x)' y  sense  g(x)' x + e, with g the row's gradient at x and e the
// slack x has in the row when it lies on the row's feasible side (0
// otherwise, and for an equality), so that x keeps that slack.  The
// gradient accumulator is zero on entry and on exit.
int add_linearized_row(Model *copy, const ModelData *d, int32_t i, const double *x,
                       QcpDualWork *w) {
    const QuadraticParts &q = d->quad;
    double *g = w->gradient.data();
    double linear = 0.0, quadratic = 0.0;
    for (int32_t k = q.qc_lbeg[i]; k < q.qc_lbeg[i + 1]; k++) {
        const int32_t j = q.qc_lind[k];
        linear += q.qc_lval[k] * x[j];
        g[j] += q.qc_lval[k];
    }
    for (int32_t k = q.qc_qbeg[i]; k < q.qc_qbeg[i + 1]; k++) {
        const int32_t a = q.qc_qrow[k], b = q.qc_qcol[k];
        const double coef = q.qc_qval[k];
        quadratic += x[a] * coef * x[b];
        g[a] += coef * x[b];
        g[b] += coef * x[a];
    }
    // Each column once, in the order of the row's terms; the accumulator
    // is cleared as it is read.
    int nz = 0;
    auto take = [&](int32_t j) {
        if (std::fabs(g[j]) > kGradientZero) {
            w->ind[nz] = j;
            w->val[nz] = g[j];
            nz++;
        }
        g[j] = 0.0;
    };
    for (int32_t k = q.qc_lbeg[i]; k < q.qc_lbeg[i + 1]; k++) take(q.qc_lind[k]);
    for (int32_t k = q.qc_qbeg[i]; k < q.qc_qbeg[i + 1]; k++) {
        take(q.qc_qrow[k]);
        take(q.qc_qcol[k]);
    }
    const char sense = q.qc_sense[i];
    double slack = q.qc_rhs[i] - (linear + quadratic);
    if (!((sense == '<' && slack > 0.0) || (sense == '>' && slack < 0.0))) slack = 0.0;
    return KSMaddconstr(copy, nz, w->ind.data(), w->val.data(), sense,
                        2.0 * quadratic + linear + slack, nullptr);
}

// The copy of model without its quadratic constraints, with their
// linearizations at x as rows m .. m + q - 1 and the proximal term
// s (x - x*)^2 in its objective, on an environment of its own.
int build_kkt_model(Model *model, const double *x, QcpDualWork *w, Model **out) {
    ModelData *d = model->data;
    const int32_t n = d->num_vars, q = d->num_qconstrs;
    const double s = d->model_sense == -1 ? -1.0 : 1.0;
    // The copy leaves the quadratic constraints out; the model's own count
    // comes back right after, whatever the copy's outcome.
    d->num_qconstrs = 0;
    const int copy_rc = copy_model_own_env(model, out);
    d->num_qconstrs = q;
    KSM_TRY(copy_rc);
    Model *copy = *out;
    for (int32_t i = 0; i < q; i++) KSM_TRY(add_linearized_row(copy, d, i, x, w));
    KSM_TRY(KSMupdatemodel(copy));
    // The objective plus s (x_j - x*_j)^2 for every column, whose value at
    // x* is the model's objective value there.
    KSM_TRY(KSMgetdblattrarray(copy, "Obj", 0, n, w->obj.data()));
    double constant = 0.0;
    for (int32_t j = 0; j < n; j++) {
        w->obj[j] -= 2.0 * s * x[j];
        w->diag_ind[j] = j;
        w->diag_val[j] = s;
        constant += s * x[j] * x[j];
    }
    double obj_con = 0.0;
    KSM_TRY(KSMgetdblattr(copy, "ObjCon", &obj_con));
    if (n > 0) {
        KSM_TRY(KSMsetdblattrarray(copy, "Obj", 0, n, w->obj.data()));
        KSM_TRY(KSMaddqpterms(copy, n, w->diag_ind.data(), w->diag_ind.data(),
                              w->diag_val.data()));
    }
    KSM_TRY(KSMsetdblattr(copy, "ObjCon", obj_con + constant));
    return KSMupdatemodel(copy);
}

// Solves the KKT model and, when it ends optimal, puts its duals and
// reduced costs into the model's solution vectors (in their minimization
// form) and its objective value as the dual objective; *solved says
// whether it did.
int solve_kkt_model(Model *model, Model *copy, WorkCounter *counter, int *solved) {
    Env *env = model->env;
    SolutionVectors *sv = model->solution_vectors;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs, q = d->num_qconstrs;
    *solved = 0;
    log_printf(env, "Solving KKT system to obtain QCP duals...\n");
    log_printf(env, "\n");
    RunSettings run = run_settings_keep();
    run.limit.cutoff = 1e100;
    const int method = copy->env->pv.Method;
    if (method == -1 || method > METHOD_BARRIER) run.lp.method = METHOD_BARRIER;
    run_settings_apply(copy->env, &run, nullptr);
    KSM_TRY(optimize_internal(copy, counter));
    int status = 0;
    KSM_TRY(KSMgetintattr(copy, "Status", &status));
    if (status != KSM_OPTIMAL) return 0;
    double obj = 0.0;
    KSM_TRY(KSMgetdblattr(copy, "ObjVal", &obj));
    const int64_t rows = int64_t(m) + q;
    double *pi = nullptr, *rc = nullptr;
    if (rows > 0) {
        pi = static_cast<double *>(env_malloc(env, size_t(rows) * sizeof(double)));
        if (pi == nullptr) return ERR_OUT_OF_MEMORY;
    }
    rc = static_cast<double *>(env_malloc(env, size_t(n > 0 ? n : 1) * sizeof(double)));
    int code = rc == nullptr ? ERR_OUT_OF_MEMORY : 0;
    if (code == 0 && rows > 0) code = KSMgetdblattrarray(copy, "Pi", 0, int(rows), pi);
    if (code == 0 && n > 0) code = KSMgetdblattrarray(copy, "RC", 0, n, rc);
    if (code != 0) {
        env_free(env, pi);
        env_free(env, rc);
        return code;
    }
    // The solution vectors keep duals and reduced costs without the
    // objective sense; the copy's are the model's own at x*.
    const double s = d->model_sense == -1 ? -1.0 : 1.0;
    for (int64_t i = 0; i < rows; i++) pi[i] *= s;
    for (int32_t j = 0; j < n; j++) rc[j] *= s;
    env_free(env, sv->pi);
    env_free(env, sv->rc);
    sv->pi = pi;
    sv->rc = rc;
    sv->dual_obj_val = obj;
    *solved = 1;
    return 0;
}

}  // namespace

int barrier_qcp_duals(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    ModelData *d = model->data;
    SolutionVectors *sv = model->solution_vectors;
    bool inaccurate = false;
    int rc = 0;
    Model *copy = nullptr;
    QcpDualWork work;
    int solved = 0;

    // The refusals: a piecewise-linear objective beside quadratic
    // constraints, and bilinear or nonlinear constraints, which get no
    // duals with or without quadratic constraints beside them.
    if (d->num_qconstrs > 0 && d->num_pwl_obj_vars > 0) {
        log_printf(env, "Dual isn't supported for models with both Q constraints and PWL obj.\n");
        goto failed;
    }
    if (d->num_bilinear > 0) {
        log_printf(env, "Dual isn't supported for models with bilinear constraints.\n");
        goto failed;
    }
    if (d->num_nl_constrs > 0) {
        log_printf(env, "Dual isn't supported for models with nonlinear constraints.\n");
        goto failed;
    }
    // Without quadratic constraints the barrier's own duals of the rows
    // (and cones) stand.
    if (d->num_qconstrs == 0) return 0;
    if ((model->status != KSM_OPTIMAL && model->status != KSM_SUBOPTIMAL) || sv == nullptr ||
        sv->x == nullptr || sv->qcp_dual_failed)
        goto failed;
    if (sv->pi != nullptr && sv->rc != nullptr) return 0;
    {
        double constr_vio = 0.0, var_vio = 0.0;
        rc = solution_violations(model, sv->x, 1, &constr_vio, &var_vio, 0);
        if (rc != 0) goto failed;
        const double p = sv->obj_val, dual = sv->dual_obj_val;
        if (std::fabs(p - dual) > kObjGapRel * std::fabs(p) + kObjGapAbs ||
            std::fmax(constr_vio, var_vio) > kViolationTol) {
            inaccurate = true;
            goto failed;
        }
    }
    if (env->pv.QCPDual == 0) {
        if (!sv->qcp_dual_warned) {
            sv->qcp_dual_warned = 1;
            log_printf(env, "Warning: to get QCP duals, please set parameter QCPDual to 1\n");
        }
        return 0;
    }
    rc = reserve_work(env, d->num_vars, &work);
    if (rc != 0) goto failed;
    rc = build_kkt_model(model, sv->x, &work, &copy);
    if (rc != 0) goto failed;
    rc = solve_kkt_model(model, copy, counter, &solved);
    if (rc != 0 || !solved) goto failed;
    model_destroy(&copy);
    return 0;

failed:
    // No duals of a failed attempt are stated, and none is tried again for
    // this solution.
    if (sv != nullptr) {
        env_free_clear(env, sv->pi);
        env_free_clear(env, sv->rc);
        if (d->num_pwl_obj_vars == 0 && env->pv.QCPDual == 1 && !sv->qcp_dual_failed) {
            log_printf(env, "Warning: failed to compute QCP dual solution");
            if (inaccurate) {
                log_printf(env, " due to inaccurate barrier solution\n");
                log_printf(env, "         Try decreasing BarQCPConvTol for more accuracy\n");
            } else {
                log_printf(env, "\n");
            }
        }
        sv->qcp_dual_failed = 1;
    }
    model_destroy(&copy);
    return rc;
}
