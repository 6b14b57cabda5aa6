// Solutions of the dual model turned into solutions of the primal model
// (dual_form_solution.h).
#include "presolve/dual_form_solution.h"

#include <cstdint>

#include "model/attr_bind.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// The status, objective values, iteration counts and method of the
// primal record from the dual's; sv is made when missing.
int take_header(Model *dual, Model *primal, SolutionVectors **out) {
    // A record made here stays on the primal even if a later step fails. An existing one is
    // reused, so fields not written below keep their old values.
    if (primal->solution_vectors == nullptr) {
        primal->solution_vectors = solution_vectors_new(primal->env);
        if (primal->solution_vectors == nullptr) return ERR_OUT_OF_MEMORY;
    }
    SolutionVectors *sv = primal->solution_vectors;
    const SolutionVectors *dv = dual->solution_vectors;
    // The results are unbound before primal_vectors frees the arrays. Both conversions bind them
    // again only as their last step, once all four vectors are filled.
    attr_unbind_results(primal);
    int status = dv != nullptr ? dv->status : dual->status;
    // An unbounded dual proves the primal infeasible, while an infeasible dual leaves it either
    // infeasible or unbounded. The else keeps the two mappings apart: a status that has just
    // become KSM_INFEASIBLE must not be mapped a second time.
    if (status == KSM_INFEASIBLE)
        status = KSM_INF_OR_UNBD;
    else if (status == KSM_UNBOUNDED)
        status = KSM_INFEASIBLE;
    sv->status = status;
    primal->status = status;
    if (dv != nullptr) {
        // The two objectives trade places without a sign change, so a dual record with obj_val 7
        // and dual_obj_val 6 gives the primal obj_val 6 and dual_obj_val 7.
        sv->obj_val = dv->dual_obj_val;
        sv->dual_obj_val = dv->obj_val;
        sv->bar_iter_count = dv->bar_iter_count;
        sv->pdhg_iter_count = dv->pdhg_iter_count;
        sv->kind = dv->kind;
    }
    *out = sv;
    return 0;
}

// Fresh vectors for the primal record: X and RC (n), Slack (m_slack), Pi (m).
int primal_vectors(Env *env, SolutionVectors *sv, int32_t n, int32_t m_slack, int32_t m) {
    // Old arrays go first because their lengths may not fit this model. Each new one has at least
    // one element, so the null test below means a failed allocation and not an empty dimension.
    env_free_clear(env, sv->x);
    env_free_clear(env, sv->rc);
    env_free_clear(env, sv->slack);
    env_free_clear(env, sv->pi);
    sv->x = static_cast<double *>(env_calloc(env, size_t(n > 0 ? n : 1), sizeof(double)));
    sv->rc = static_cast<double *>(env_calloc(env, size_t(n > 0 ? n : 1), sizeof(double)));
    sv->slack =
        static_cast<double *>(env_calloc(env, size_t(m_slack > 0 ? m_slack : 1), sizeof(double)));
    sv->pi = static_cast<double *>(env_calloc(env, size_t(m > 0 ? m : 1), sizeof(double)));
    if (sv->x == nullptr || sv->rc == nullptr || sv->slack == nullptr || sv->pi == nullptr)
        return ERR_OUT_OF_MEMORY;
    return 0;
}

// The conversions read all four arrays, so a partly filled record counts as having none and only
// its header is carried over.
bool dual_has_vectors(const Model *dual) {
    const SolutionVectors *dv = dual->solution_vectors;
    return dv != nullptr && dv->x != nullptr && dv->slack != nullptr && dv->pi != nullptr &&
           dv->rc != nullptr;
}

}  // namespace

// Row prices of the dual become primal values, its slacks become reduced costs, its variables
// become row prices and its reduced costs become row slacks.
int predual_solution_to_primal(Model *dual, Model *primal) {
    if (dual == nullptr || primal == nullptr || primal->data == nullptr || primal->env == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = primal->env;
    const auto &hooks = model_hooks()->simplex;
    const ModelData *d = primal->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    // Not const, unlike in the barrier conversion, because the scaling hooks take these arrays as
    // writable.
    SolutionVectors *dv = dual->solution_vectors;
    // The dual's vectors are read in its scaled space and given back as
    // they came.
    const bool convert = dual_has_vectors(dual) && hooks.model_solution_scale != nullptr &&
                         hooks.solution_unscale != nullptr && hooks.solution_scale != nullptr &&
                         hooks.model_solution_unscale != nullptr;
    if (convert) hooks.model_solution_scale(dual);
    SolutionVectors *sv = nullptr;
    int rc = 0;
    KSM_TRY_GOTO(take_header(dual, primal, &sv));
    // Status and objectives are already set here. The primal's own vectors are neither freed nor
    // refilled on this path.
    if (!dual_has_vectors(dual)) goto cleanup;
    if (convert) hooks.solution_unscale(dual, dv->x, dv->slack, dv->rc, dv->pi);
    KSM_TRY_GOTO(primal_vectors(env, sv, n, m, m));
    {
        const double *xd = dv->x, *sd = dv->slack, *yd = dv->pi, *dd = dv->rc;
        for (int32_t j = 0; j < n; j++) {
            const double lb = d->lin.lb[j];
            // The dual's price measures the distance from the lower bound with its sign reversed:
            // lb 2 and price -3 give x = 5. An infinite bound is left out, as it would swamp the
            // value.
            sv->x[j] = lb > -inf ? lb - yd[j] : -yd[j];
            sv->rc[j] = sd[j];
        }
        for (int32_t i = 0; i < m; i++) {
            // The row variables follow the n column variables, hence the offset n + i. Their sign
            // is reversed here, while the barrier conversion takes them as they are.
            sv->pi[i] = -xd[n + i];
            sv->slack[i] = d->lin.sense[i] == '=' ? 0.0 : dd[n + i];
        }
        // t counts only columns with a finite upper bound, so it must advance in column order.
        // With n = 3, m = 2 and finite bounds on columns 0 and 2, they read xd[5] and xd[6].
        int32_t t = 0;
        for (int32_t j = 0; j < n; j++)
            if (d->lin.ub[j] < inf) sv->rc[j] -= xd[n + m + t++];
    }
    if (hooks.solution_undo_negation != nullptr)
        hooks.solution_undo_negation(d, sv->x, sv->slack, sv->rc, sv->pi);
    if (hooks.model_solution_unscale != nullptr) hooks.model_solution_unscale(primal);
    attr_bind_solution_vectors(primal);

cleanup:
    if (convert) {
        hooks.solution_scale(dual, dv->x, dv->slack, dv->rc, dv->pi);
        hooks.model_solution_unscale(dual);
    }
    return rc;
}

// Same exchange of roles as above, but this dual starts with the row variables and its prices and
// row variables enter with a plus sign. No scaling hook touches the dual's vectors here.
int predual_barrier_solution_to_primal(Model *dual, Model *primal) {
    if (dual == nullptr || primal == nullptr || primal->data == nullptr || primal->env == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = primal->env;
    const auto &hooks = model_hooks()->simplex;
    const ModelData *d = primal->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    SolutionVectors *sv = nullptr;
    KSM_TRY(take_header(dual, primal, &sv));
    if (!dual_has_vectors(dual)) return 0;
    const SolutionVectors *dv = dual->solution_vectors;
    // Slack also has room for the quadratic constraints. The loops below fill only the first m
    // entries, and the others start at zero.
    KSM_TRY(primal_vectors(env, sv, n, m + d->num_qconstrs, m));
    const double *xd = dv->x, *sd = dv->slack, *yd = dv->pi, *dd = dv->rc;
    for (int32_t j = 0; j < n; j++) {
        const double lb = d->lin.lb[j];
        sv->x[j] = yd[j] + (lb > -inf ? lb : 0.0);
        sv->rc[j] = sd[j];
    }
    for (int32_t i = 0; i < m; i++) {
        sv->pi[i] = xd[i];
        sv->slack[i] = dd[i];
    }
    // One cursor runs through the bound variables and then the cone members, so the loops cannot
    // be swapped. With m = 2 and one bounded column, cone members start at xd[3].
    int32_t next = m;
    for (int32_t j = 0; j < n; j++)
        if (d->lin.ub[j] < inf) sv->rc[j] += xd[next++];
    // The cone terms are added after this call, so it does not act on them.
    if (hooks.solution_undo_negation != nullptr)
        hooks.solution_undo_negation(d, sv->x, sv->slack, sv->rc, sv->pi);
    // One dual variable per cone member after the bound variables.
    for (int32_t c = 0; c < d->num_cones; c++)
        for (int32_t e = d->quad.cone_beg[c]; e < d->quad.cone_beg[c + 1]; e++)
            sv->rc[d->quad.cone_ind[e]] += xd[next++];
    if (hooks.model_solution_unscale != nullptr) hooks.model_solution_unscale(primal);
    attr_bind_solution_vectors(primal);
    return 0;
}
