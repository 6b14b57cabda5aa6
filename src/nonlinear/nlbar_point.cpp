// Point evaluations of the nonlinear barrier, its start point and the
// mapping of its results to the model's columns and rows.
#include "nonlinear/nlbar_point.h"

#include <algorithm>

#include "kestrum_c.h"
#include "model/model.h"
#include "nonlinear/nlbar_model.h"
#include "nonlinear/nlbar_problem.h"
#include "nonlinear/nlbar_records.h"
#include "nonlinear/nlbar_residuals.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// An empty row_scale array is the mark of unscaled rows, so a null data pointer must mean a factor
// of 1 throughout. nlbar_scale allocates the array when some Jacobian entry exceeds its threshold.
bool rows_scaled(const NLBarProblem *p) { return p->row_scale.data() != nullptr; }
// Takes a barrier row index. The row signs are indexed by input row instead, so code that needs
// both goes through row_map.
double row_scale_of(const NLBarProblem *p, int32_t barrier_row) {
    return rows_scaled(p) ? p->row_scale[barrier_row] : 1.0;
}

// Objective and row values at barrier point x into *f_out and c_out.
void eval_values(Model *model, NLSolveData *sd, const NLBarProblem *p, double *x,
                 NLBarEval *eval, double *f_out, double *c_out, WorkCounter *work) {
    const int32_t n = p->num_cols;
    double *wx = eval->work_x.data();
    nlbar_x_to_model(p, x, wx);
    // A positive result means defined variables were recomputed in wx, so x is reloaded from it.
    // Multiplying by the column sign undoes the sign applied on the way out, because the sign is
    // +1 or -1. Without this step the caller's x would disagree with the values computed below.
    if (nlbar_define_vars(model, sd, wx, work) > 0) {
        for (int32_t v = 0; v < p->n; v++) {
            const int32_t j = p->var_col[v];
            x[v] = wx[j] * p->col_sign[j];
        }
    }
    *f_out = nlbar_obj_value(model, n, wx, work) * p->obj_scale;
    double *a = eval->work_a.data();
    nlbar_row_values(model, sd, p->m, wx, a, work);
    // Row values arrive by input row and leave by barrier row. The sign belongs to the input row,
    // while the scale below belongs to the barrier row, hence the two separate loops.
    for (int32_t i = 0; i < p->m; i++) c_out[p->row_map[i]] = a[i] * p->row_sign[i];
    if (rows_scaled(p))
        for (int32_t r = 0; r < p->m; r++) c_out[r] *= p->row_scale[r];
}

// Multipliers of the defining rows: zero first, then level by level from
// the last, each set so that grad_v + (J^T y)_v = 0 for its defined
// variable v.  A level's variables appear only in the rows of later
// levels, whose multipliers are known by then.
void defining_multipliers(const NLBarProblem *p, NLBarEval *eval, double *y, WorkCounter *work) {
    const int32_t nd = p->n_defined;
    if (nd <= 0) return;
    // Old multipliers of these rows must not enter the products below, since each formula assumes
    // its own row still contributes nothing to t.
    for (int32_t k = 0; k < nd; k++) y[p->defining_row[k]] = 0.0;
    double *t = eval->work_a.data();
    // The defined variables are the last nd barrier variables, in the same order as defining_row,
    // so index k names both the variable first + k and its row.
    const int32_t first = p->n - nd;
    for (int32_t lv = p->n_levels - 1; lv >= 0; lv--) {
        // The product is recomputed for each level because the multipliers just set in the level
        // above change J^T y for the variables of this one.
        nlbar_jt_mult(p->n, eval->jac_count, eval->jac_row.data(), eval->jac_col.data(),
                      eval->jac_val.data(), y, t, work);
        for (int32_t k = p->level_start[lv]; k < p->level_start[lv + 1]; k++) {
            const int32_t v = first + k, r = p->defining_row[k];
            // The defined variable's coefficient in its own row is taken as minus the row's scale.
            // With t = 3, gradient 1 and scale 0.5, y becomes 8, which contributes -4 and cancels
            // the 4.
            y[r] = (t[v] + eval->grad[v]) / row_scale_of(p, r);
        }
    }
    work_counter_charge(work, 7.0 * double(nd));
}

}  // namespace

void nlbar_x_to_model(const NLBarProblem *p, const double *x, double *out) {
    for (int32_t j = 0; j < p->num_cols; j++) {
        const int32_t v = p->col_map[j];
        // A negative map entry is the complement of a fixed index: -1 reads fixed_value[0] and -2
        // reads fixed_value[1]. Other entries index x directly.
        out[j] = v < 0 ? p->fixed_value[~v] : x[v] * p->col_sign[j];
    }
}

void nlbar_eval_point(Model *model, NLSolveData *sd, const NLBarProblem *problem, double *x,
                      NLBarEval *eval, WorkCounter *work) {
    eval_values(model, sd, problem, x, eval, &eval->f, eval->c.data(), work);
}

// Leaves eval->f and eval->c alone, so a rejected trial costs nothing to undo there. The defined
// entries of the x passed in may still be rewritten, and work_x and work_a are overwritten.
void nlbar_eval_trial(Model *model, NLSolveData *sd, const NLBarProblem *problem, double *x,
                      NLBarEval *eval, WorkCounter *work) {
    eval_values(model, sd, problem, x, eval, &eval->trial_f, eval->trial_c.data(), work);
}

// Copies without evaluating, so it must follow the nlbar_eval_trial call whose values are wanted.
// Gradient, Jacobian and Hessian stay those of the earlier point until nlbar_eval_derivs runs.
void nlbar_eval_accept_trial(const NLBarProblem *problem, NLBarEval *eval) {
    eval->f = eval->trial_f;
    std::copy(eval->trial_c.data(), eval->trial_c.data() + problem->m, eval->c.data());
}

// The steps depend on each other: the gradient and the scaled Jacobian feed the defining
// multipliers, and the completed y then weights the Hessian. Since x is const, the defined
// variables are used as they stand, without being recomputed from their functions.
void nlbar_eval_derivs(Model *model, NLSolveData *sd, const NLBarProblem *p, const double *x,
                       double obj_factor, double *y, NLBarEval *eval, WorkCounter *work) {
    const int32_t n = p->num_cols;
    double *wx = eval->work_x.data(), *a = eval->work_a.data(), *b = eval->work_b.data();
    nlbar_x_to_model(p, x, wx);
    nlbar_obj_gradient(model, n, wx, a, work);
    for (int32_t v = 0; v < p->n; v++) {
        const int32_t j = p->var_col[v];
        eval->grad[v] = p->col_sign[j] * p->obj_scale * a[j];
    }
    double *buf = eval->deriv_buf.data();
    nlbar_jacobian(model, sd, wx, nullptr, nullptr, buf, work);
    nlbar_gather(p->jac_map.data(), p->jac_nnz, buf, eval->jac_count, eval->jac_val.data());
    // Scaling comes after the gather because jac_row holds barrier rows of the merged entries, not
    // of the raw input entries in buf.
    if (rows_scaled(p))
        for (int64_t k = 0; k < eval->jac_count; k++)
            eval->jac_val[k] *= p->row_scale[eval->jac_row[k]];

    // Reuses work_a, whose objective gradient has already been copied into eval->grad with the
    // barrier's signs and scale.
    defining_multipliers(p, eval, y, work);

    for (int32_t i = 0; i < p->m; i++) {
        const int32_t r = p->row_map[i];
        // Moves sign and scale from the row onto its multiplier, so the Hessian can be evaluated
        // on the model's own functions. A multiplier of 2 on a >= row scaled by 0.5 is passed as
        // -1.
        b[i] = y[r] * p->row_sign[i] * row_scale_of(p, r);
    }
    nlbar_hessian(model, sd, obj_factor * p->obj_scale, wx, b, p->hess_nnz, nullptr, nullptr, buf,
                  work);
    // After a failed evaluation buf may not hold usable values, so the previous hess_val is kept
    // and the caller sees the status.
    if (model->status != KSM_LOADED) return;
    nlbar_gather(p->hess_map.data(), p->hess_nnz, buf, eval->hess_count, eval->hess_val.data());
}

void nlbar_initial_point(Model *model, NLSolveData *sd, const NLBarProblem *p, NLBarEval *eval,
                         const NLBarLayout *l, double *primal, double *dual, WorkCounter *work) {
    const int32_t N = p->n, M = p->m, mE = p->m_eq, nL = p->n_lower, nB = p->n_bounded;
    std::fill(primal, primal + l->primal_len, 0.0);
    std::fill(dual, dual + l->dual_len, 0.0);
    work_counter_charge(work, 0.5 * double(l->primal_len + l->dual_len));
    const NLBarPrimalBlocks<double> pb = nlbar_primal_blocks(*l, primal);
    const NLBarDualBlocks<double> db = nlbar_dual_blocks(*l, dual);
    std::copy(p->x0.data(), p->x0.data() + N, pb.x);
    work_counter_charge(work, 2.0 * N);
    // The evaluation must precede the slacks, which read eval->c. It also may replace the defined
    // entries of pb.x.
    nlbar_eval_point(model, sd, p, pb.x, eval, work);
    const double push = model->env->pv.NLBarStartPush;
    // Slacks start at least push above zero even where the row is violated. With push 1, rhs 5 and
    // c 3 give 2, while rhs 5 and c 7 give 1.
    for (int32_t i = mE; i < M; i++) pb.s[i] = std::max(p->rhs[i] - eval->c[i], push);
    work_counter_charge(work, 3.0 * (M - mE));
    for (int32_t i = mE; i < M; i++) db.y[i] = 10.0;
    for (int32_t j = 0; j < nB; j++) db.zl[j] = 10.0;
    // Upper-bound multipliers start at nL because the variables before it have no upper bound. The
    // unused entries of both bound blocks stay 0 from the fill.
    for (int32_t j = nL; j < nB; j++) db.zu[j] = 10.0;
    work_counter_charge(work, double(M - mE) + nB + (nB - nL));
}

void nlbar_proximity_gradient(const NLBarProblem *p, NLBarIterate *iterate, const double *x,
                              WorkCounter *work) {
    NLBarRestoration &r = iterate->resto;
    const int32_t free_end = p->n - p->n_defined;
    // With x 3, reference 1, zeta 0.5 and weight 0.25 the entry is 0.25.
    for (int32_t j = 0; j < free_end; j++)
        r.prox_grad[j] = (x[j] - r.ref_point[j]) * r.zeta * r.ref_weight[j];
    for (int32_t j = free_end; j < p->n; j++) r.prox_grad[j] = 0.0;
    work_counter_charge(work, 3.0 * free_end + p->n_defined);
}

void nlbar_point_derivatives(Model *model, NLSolveData *sd, const NLBarProblem *p,
                             NLBarIterate *iterate, const double *primal, double *dual,
                             NLBarEval *eval, WorkCounter *work) {
    NLBarLayout l;
    nlbar_layout_init(p, &l);
    const double *x = primal + l.x_off;
    double obj_factor = 1.0;
    if (iterate->mode == 1) {
        nlbar_proximity_gradient(p, iterate, x, work);
        obj_factor = 0.0;
    }
    nlbar_eval_derivs(model, sd, p, x, obj_factor, dual + l.y_off, eval, work);
}

void nlbar_slack_to_model(const NLBarProblem *p, const double *s, double *out) {
    for (int32_t i = 0; i < p->m; i++) {
        const int32_t r = p->row_map[i];
        // Undoes scale and sign. A slack of 2 on a <= row scaled by 0.5 gives -4, so the row lies
        // 4 below its right-hand side; on a >= row it gives +4.
        out[i] = -p->row_sign[i] * s[r] / row_scale_of(p, r);
    }
}

int nlbar_duals_to_model(Model *model, NLSolveData *sd, const NLBarProblem *p,
                         const NLBarLayout *l, NLBarEval *eval, const double *primal,
                         const double *dual, double *out_pi, double *out_rc, WorkCounter *work) {
    // The check comes before any output is written. Only fixed columns need the full input
    // Jacobian, which can have more entries than the merged one.
    if (p->n_fixed > 0 &&
        (eval->jac_row.capacity() < p->jac_nnz || eval->jac_col.capacity() < p->jac_nnz ||
         eval->jac_val.capacity() < p->jac_nnz))
        return ERR_INVALID_ARGUMENT;
    const NLBarDualBlocks<const double> db = nlbar_dual_blocks(*l, dual);
    const double inv_obj = 1.0 / p->obj_scale;
    for (int32_t i = 0; i < p->m; i++) {
        const int32_t r = p->row_map[i];
        // Takes the barrier's row sign, row scale and objective scale back out. For a >= row with
        // y 6, row scale 0.5 and objective scale 0.25 the result is -12.
        out_pi[i] = db.y[r] * p->row_sign[i] * row_scale_of(p, r) * inv_obj;
    }
    // zL lives on the bounded variables (j < nB), zU on the two-sided ones.
    for (int32_t v = 0; v < p->n; v++) {
        const double zl = v < p->n_bounded ? db.zl[v] : 0.0;
        const double zu = v >= p->n_lower && v < p->n_bounded ? db.zu[v] : 0.0;
        const int32_t j = p->var_col[v];
        out_rc[j] = (zl - zu) * p->col_sign[j] * inv_obj;
    }
    // Fixed columns have no barrier variable and so no bound multipliers; the rest of the method
    // derives their reduced costs from the gradient.
    if (p->n_fixed == 0) return 0;
    const int32_t n = p->num_cols;
    double *wx = eval->work_x.data(), *g = eval->work_a.data(), *t = eval->work_b.data();
    nlbar_x_to_model(p, primal + l->x_off, wx);
    nlbar_obj_gradient(model, n, wx, g, work);
    // The pattern comes back in input rows and columns, matching out_pi and out_rc. The entry
    // count passed on is therefore jac_nnz, not eval->jac_count.
    nlbar_jacobian(model, sd, nullptr, eval->jac_row.data(), eval->jac_col.data(), nullptr, work);
    nlbar_jacobian(model, sd, wx, nullptr, nullptr, eval->jac_val.data(), work);
    nlbar_jt_mult(n, p->jac_nnz, eval->jac_row.data(), eval->jac_col.data(), eval->jac_val.data(),
                  out_pi, t, work);
    for (int32_t f = 0; f < p->n_fixed; f++) {
        const int32_t j = p->fixed_col[f];
        // Gradient, Jacobian and out_pi are all in the model's own units here, so no sign or scale
        // is applied. out_pi must already be complete.
        out_rc[j] = t[j] + g[j];
    }
    return 0;
}
