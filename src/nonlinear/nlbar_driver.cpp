// The nonlinear barrier driver: records, reduced problem, KKT structure
// ordered once, statistics, the iteration loop and the mapping of the
// final or best point back to the model.
#include "nonlinear/nlbar_driver.h"

#include "barrier/kkt_factor.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "nonlinear/nl_solve_data.h"
#include "nonlinear/nlbar_iterate.h"
#include "nonlinear/nlbar_kkt.h"
#include "nonlinear/nlbar_model.h"
#include "nonlinear/nlbar_point.h"
#include "nonlinear/nlbar_problem.h"
#include "nonlinear/nlbar_records.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

// Carries one nonlinear barrier solve from the model's data to a returned point. nlbar_solve
// builds the input, the reduced problem and the evaluation record, then the layout and the
// iterate; set_up adds the starting point, its derivatives and the ordered KKT structure.
// nlbar_iterate then works on these records in place until model->status leaves KSM_LOADED, and
// take_result uses that status to choose the current or the best stored point. The records hang on
// one Run, which run_free releases on success and failure alike.
constexpr double NO_VALUE = 1e100;

// The records of one run; every one is freed at the end.
struct Run {
    // These first four are borrowed from the caller or the model, and run_free leaves them alone.
    Model *model;
    Env *env;
    NLSolveData *sd;
    WorkCounter *work;
    NLBarInput *input = nullptr;
    NLBarProblem *problem = nullptr;
    NLBarEval *eval = nullptr;
    NLBarLayout *layout = nullptr;
    NLBarIterate *iterate = nullptr;
    NLBarKKT *kkt = nullptr;
};

// Also runs after a partial build, so it relies on each free accepting a record that was never
// created; Run starts those pointers as null for this.
void run_free(Run &r) {
    nlbar_input_free(r.env, &r.input);
    nlbar_problem_free(r.env, &r.problem);
    nlbar_eval_free(r.env, &r.eval);
    env_free(r.env, r.layout);
    r.layout = nullptr;
    nlbar_iterate_free(r.env, &r.iterate);
    nlbar_kkt_free(r.env, &r.kkt);
}

// Input, reduced problem and evaluation record.
int build_problem(Run &r) {
    // The order is forced by the sizes: the input's counts size the problem, and the problem's
    // counts size the evaluation record.
    KSM_TRY(nlbar_input_create(r.model, r.sd, &r.input));
    const NLBarInput *in = r.input;
    KSM_TRY(nlbar_problem_create(r.env, in->num_vars, in->num_rows, in->num_defined,
                                 in->num_levels, in->jac_nnz, in->hess_nnz, &r.problem));
    KSM_TRY(nlbar_eval_create(r.env, r.problem->num_cols, r.problem->m, r.problem->jac_nnz,
                              r.problem->hess_nnz, &r.eval));
    return nlbar_problem_build(r.model, r.sd, in, r.problem, r.eval, r.work);
}

// Equal bounds pass, so a fixed column does not count as a crossing.
bool bounds_cross(const NLBarProblem *p) {
    for (int32_t j = 0; j < p->n; j++)
        if (p->lb[j] > p->ub[j]) return true;
    return false;
}

// KKT record, starting point with its derivatives, the KKT structure
// assembled and ordered for fill, and the statistics.  Stops early (0)
// when the model's status leaves KSM_LOADED.
int set_up(Run &r) {
    const NLBarProblem *p = r.problem;
    NLBarEval *e = r.eval;
    NLBarIterate *it = r.iterate;
    KSM_TRY(nlbar_kkt_create(r.model, p->n, p->m, p->n_defined,
                             2 * (e->hess_count + e->jac_count), &r.kkt));
    // The point has to be written first, because the derivatives are taken at the primal and dual
    // vectors filled here.
    nlbar_initial_point(r.model, r.sd, p, e, r.layout, it->primal.data(), it->dual.data(),
                        r.work);
    nlbar_point_derivatives(r.model, r.sd, p, it, it->primal.data(), it->dual.data(), e, r.work);
    // The derivative call's result is not a return code; trouble shows in the model's status,
    // which nlbar_solve tests again after this early return.
    if (r.model->status != KSM_LOADED) return 0;
    NLBarKKT *k = r.kkt;
    // Restoration is not active yet, hence the zero weight and the null reference weights. The
    // loop's start() assembles the matrix again after adjusting the slacks.
    KSM_TRY(nlbar_kkt_assemble(k, e->jac_count, e->jac_row.data(), e->jac_col.data(),
                               e->jac_val.data(), e->hess_count, e->hess_row.data(),
                               e->hess_col.data(), e->hess_val.data(), 0.0, nullptr, r.work));
    KSM_TRY(kkt_factor_analyse_fill(k->factor, r.model, k->col_start.data(), k->row_index.data(),
                                    k->diag.data(), k->value.data(), r.work));
    if (r.model->status != KSM_LOADED) return 0;
    double nonzeros = 0.0, ops = 0.0;
    int32_t threads = 0;
    kkt_factor_info(k->factor, &nonzeros, &ops, nullptr, nullptr, nullptr, nullptr, &threads);
    nonzeros += double(p->n) + double(p->m);
    log_printf(r.env, "\nNL barrier statistics:\n");
    log_printf(r.env, "  Hessian NZ  : %.3e\n", double(e->hess_count));
    log_printf(r.env, "  Jacobian NZ : %.3e\n", double(e->jac_count));
    log_printf(r.env, "  Factor NZ   : %.3e\n", nonzeros);
    log_printf(r.env, "  Factor Ops  : %.3e\n", ops);
    log_printf(r.env, "  Threads     : %d\n", threads);
    return 0;
}

// Where the caller wants the result. redcost is the switch: when it is null, take_point writes x
// and obj and leaves the other pointers untouched, as they may be null too.
struct Outputs {
    double *x, *slack, *dual, *redcost, *primal_res, *dual_res, *obj;
};

// The point (primal, dual) in the model's terms; *viol_out the violation
// the result line shows.
int take_point(Run &r, const Outputs &o, const double *primal, const double *dual, double obj,
               double primal_res_2, double dual_res_2) {
    const NLBarLayout &l = *r.layout;
    // primal and dual are whole vectors in the layout's order, so the offsets pick out the x and
    // slack blocks. The objective is unscaled below: 50 with obj_scale 10 is returned as 5.
    nlbar_x_to_model(r.problem, primal + l.x_off, o.x);
    if (o.redcost != nullptr) {
        nlbar_slack_to_model(r.problem, primal + l.s_off, o.slack);
        KSM_TRY(nlbar_duals_to_model(r.model, r.sd, r.problem, r.layout, r.eval, primal, dual,
                                     o.dual, o.redcost, r.work));
        *o.primal_res = primal_res_2;
        *o.dual_res = dual_res_2;
    }
    *o.obj = obj / r.problem->obj_scale;
    return 0;
}

// The result by the model's status after the loop: the current point on
// success (or an interruption at a feasible point), else the best feasible
// point met, else nothing.
int take_result(Run &r, const Outputs &o, double *viol_out) {
    Model *model = r.model;
    const NLBarIterate *it = r.iterate;
    const int32_t st = model->status;
    // KSM_SUBOPTIMAL is not in this list, so a run that ends with it in restoration returns the
    // best stored point, if there is one, and not the current point.
    const bool current = st == KSM_OPTIMAL || st == KSM_LOCALLY_OPTIMAL ||
                         (st == KSM_INTERRUPTED &&
                          it->measures.max_viol < r.env->pv.FeasibilityTol);
    if (current) {
        *viol_out = it->measures.max_viol;
        return take_point(r, o, it->primal.data(), it->dual.data(), r.eval->f,
                          it->measures.primal_res_2, it->measures.dual_res_2);
    }
    // The loop starts best.obj at 1e100, so a smaller value proves that a feasible point was
    // stored.
    if (it->best.obj < NO_VALUE) {
        *viol_out = it->best.viol;
        KSM_TRY(take_point(r, o, it->best.primal.data(), it->best.dual.data(), it->best.obj,
                           it->best.primal_res_2, it->best.dual_res_2));
        // A feasible point is in hand, so a failure status is raised to KSM_SUBOPTIMAL; limit and
        // interruption statuses stay, to tell the caller why the run ended.
        if (st == KSM_LOCALLY_INFEASIBLE || st == KSM_NUMERIC) model->status = KSM_SUBOPTIMAL;
        return 0;
    }
    *viol_out = NO_VALUE;
    return 0;
}

}  // namespace

int nlbar_solve(Model *model, int32_t *status_out, double *x_out, double *slack_out,
                double *dual_out, double *redcost_out, int32_t *iters_out, double *obj_out,
                double *primal_res_out, double *dual_res_out, WorkCounter *work) {
    if (model == nullptr || model->data == nullptr || x_out == nullptr || status_out == nullptr ||
        iters_out == nullptr || obj_out == nullptr)
        return ERR_NULL_ARGUMENT;
    const bool full = redcost_out != nullptr;
    // The optional outputs come as a set: asking for reduced costs makes the other four mandatory.
    if (full && (slack_out == nullptr || dual_out == nullptr || primal_res_out == nullptr ||
                 dual_res_out == nullptr))
        return ERR_NULL_ARGUMENT;
    Run r{model, model->env, model->data->nl_solve_data, work};
    *iters_out = 0;
    *obj_out = NO_VALUE;
    if (full) {
        *primal_res_out = NO_VALUE;
        *dual_res_out = NO_VALUE;
    }
    // The status doubles as the go-on flag of the whole run, so a value left by an earlier solve
    // has to be cleared before the first test.
    model->status = KSM_LOADED;

    int rc = build_problem(r);
    // This path frees and returns by itself: a goto cleanup from here would jump over the
    // initialisation of viol and out, which C++ does not allow.
    if (rc != 0 || model->status != KSM_LOADED) {
        *status_out = model->status;
        run_free(r);
        return rc;
    }
    double viol = NO_VALUE;
    const Outputs out{x_out, slack_out, dual_out, redcost_out, primal_res_out, dual_res_out,
                      obj_out};
    r.layout = env_calloc_n<NLBarLayout>(r.env, 1);
    if (r.layout == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
        goto cleanup;
    }
    nlbar_layout_init(r.problem, r.layout);
    // The layout is derived from the problem, and no later step reads the input, so its memory is
    // released before the iterate and the KKT record are allocated.
    nlbar_input_free(r.env, &r.input);
    KSM_TRY_GOTO(nlbar_iterate_create(r.env, r.problem->n, r.problem->m, &r.iterate));
    // Crossed bounds are a result and not an error: rc stays 0, the status tells the caller, and
    // the objective keeps its 1e100.
    if (bounds_cross(r.problem)) {
        model->status = KSM_INFEASIBLE;
        goto cleanup;
    }
    KSM_TRY_GOTO(set_up(r));
    if (model->status != KSM_LOADED) goto cleanup;
    KSM_TRY_GOTO(nlbar_iterate(model, r.problem, r.eval, r.layout, r.iterate, r.kkt, work));
    // Skipped when the loop returned an error code, in which case the objective and residual
    // outputs keep their initial 1e100.
    KSM_TRY_GOTO(take_result(r, out, &viol));
    if (r.env->pv.KEST_PAR_NLPNOISE > 0) {
        // Asked for by the diagnostic switch also while the output is off.
        log_printf_output_on(r.env, "NLbar: status %d, obj %.6e, iters %d, viol %.2e\n",
                             model->status, double(model->data->model_sense) * *obj_out,
                             r.iterate->iter_count, viol);
    }
cleanup:
    // The iterate is still null when its creation or the layout's allocation failed; the count
    // then stays at the 0 set above.
    if (r.iterate != nullptr) *iters_out = r.iterate->iter_count;
    *status_out = model->status;
    run_free(r);
    return rc;
}

int nlbar_alt_solve(Model *model, int32_t *status_out, double *x_out, double *slack_out) {
    (void)model;
    (void)status_out;
    (void)x_out;
    (void)slack_out;
    return NLRC_UNAVAILABLE;
}
