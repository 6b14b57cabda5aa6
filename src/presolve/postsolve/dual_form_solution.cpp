// Solutions of the dual model turned into solutions of the primal model
// (dual_form_solution.h).
#include "presolve/postsolve/dual_form_solution.h"

#include <cstdint>

#include "model/attr_bind.h"
#include "model/attr_table.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"

namespace {

// The status, objective values, iteration counts and method of the
// primal record from the dual's; sv is made when missing.
int take_header(Model *dual, Model *primal, SolutionVectors **out) {
    if (primal->solution_vectors == nullptr) {
        primal->solution_vectors = solution_vectors_new(primal->env);
        if (primal->solution_vectors == nullptr) return ERR_OUT_OF_MEMORY;
    }
    SolutionVectors *sv = primal->solution_vectors;
    const SolutionVectors *dv = dual->solution_vectors;
    attr_unbind_results(primal);
    int status = dv != nullptr ? dv->status : dual->status;
    if (status == KSM_INFEASIBLE)
        status = KSM_INF_OR_UNBD;
    else if (status == KSM_UNBOUNDED)
        status = KSM_INFEASIBLE;
    sv->status = status;
    primal->status = status;
    if (dv != nullptr) {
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

bool dual_has_vectors(const Model *dual) {
    const SolutionVectors *dv = dual->solution_vectors;
    return dv != nullptr && dv->x != nullptr && dv->slack != nullptr && dv->pi != nullptr &&
           dv->rc != nullptr;
}

// The primal vectors from the dual's, read as a solved dual model holds
// them (the signs of its Pi and RC attributes).  The dual of column j is a
// row whose dual is the column's value shifted to a lower bound of 0 with
// its sign turned; the dual variable of row i (a '>' row taken as the '<'
// row of its negation) gives the row's dual with its sign turned, and its
// reduced cost the row's slack; the variable of a finite upper bound
// carries that bound's share of the column's reduced cost.  first_row and
// first_bound are the positions of the row and bound variables among the
// dual's columns.
void primal_from_dual(const ModelData *d, double inf, const SolutionVectors *dv,
                      int32_t first_row, int32_t first_bound, bool zero_eq_slack,
                      SolutionVectors *sv) {
    const int32_t n = d->num_vars, m = d->num_constrs;
    for (int32_t j = 0; j < n; j++) {
        const double lb = d->lin.lb[j];
        sv->x[j] = (lb > -inf ? lb : 0.0) - dv->pi[j];
        sv->rc[j] = dv->slack[j];
    }
    for (int32_t i = 0; i < m; i++) {
        // The dual is built on a '>' row turned into a '<' row.
        const double sign = d->lin.sense[i] == '>' ? 1.0 : -1.0;
        sv->pi[i] = sign * dv->x[first_row + i];
        sv->slack[i] = zero_eq_slack && d->lin.sense[i] == '='
                           ? 0.0
                           : -sign * dv->rc[first_row + i];
    }
    int32_t t = 0;
    for (int32_t j = 0; j < n; j++)
        if (d->lin.ub[j] < inf) sv->rc[j] -= dv->x[first_bound + t++];
}

}  // namespace

int predual_solution_to_primal(Model *dual, Model *primal) {
    if (dual == nullptr || primal == nullptr || primal->data == nullptr || primal->env == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = primal->env;
    const ModelData *d = primal->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    SolutionVectors *sv = nullptr;
    KSM_TRY(take_header(dual, primal, &sv));
    if (!dual_has_vectors(dual)) return 0;
    KSM_TRY(primal_vectors(env, sv, n, m, m));
    primal_from_dual(d, env->pv.KEST_PAR_INFBOUND, dual->solution_vectors, n, n + m, true, sv);
    attr_bind_solution_vectors(primal);
    return 0;
}

int predual_barrier_solution_to_primal(Model *dual, Model *primal) {
    if (dual == nullptr || primal == nullptr || primal->data == nullptr || primal->env == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = primal->env;
    const ModelData *d = primal->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    const double inf = env->pv.KEST_PAR_INFBOUND;
    SolutionVectors *sv = nullptr;
    KSM_TRY(take_header(dual, primal, &sv));
    if (!dual_has_vectors(dual)) return 0;
    const SolutionVectors *dv = dual->solution_vectors;
    KSM_TRY(primal_vectors(env, sv, n, m + d->num_qconstrs, m));
    int32_t k = 0;
    for (int32_t j = 0; j < n; j++) k += d->lin.ub[j] < inf;
    primal_from_dual(d, inf, dv, 0, m, false, sv);
    // One dual variable per cone member after the bound variables.
    int32_t next = m + k;
    for (int32_t c = 0; c < d->num_cones; c++)
        for (int32_t e = d->quad.cone_beg[c]; e < d->quad.cone_beg[c + 1]; e++)
            sv->rc[d->quad.cone_ind[e]] += dv->x[next++];
    attr_bind_solution_vectors(primal);
    return 0;
}
