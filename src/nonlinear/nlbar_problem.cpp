// Creation and release of the nonlinear barrier's reduced-problem record,
// and the vector layout of its iterations.
#include "nonlinear/nlbar_problem.h"

#include "runtime/env_array.h"
#include "runtime/errors.h"

int nlbar_problem_create(Env *env, int32_t columns, int32_t rows, int32_t defined, int32_t levels,
                         int64_t jac_entries, int64_t hess_entries, NLBarProblem **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = env_new<NLBarProblem>(env);
    if (*out == nullptr) return ERR_OUT_OF_MEMORY;
    NLBarProblem *p = *out;
    p->num_cols = columns;
    p->m = rows;
    p->n_defined = defined;
    p->n_levels = levels;
    p->jac_nnz = jac_entries;
    p->hess_nnz = hess_entries;
    return 0;
}

void nlbar_problem_free(Env *env, NLBarProblem **problem) {
    if (problem != nullptr) env_delete(env, *problem);
}

void nlbar_layout_init(const NLBarProblem *problem, NLBarLayout *layout) {
    const int64_t N = problem->n < 0 ? 0 : problem->n, M = problem->m;
    const int64_t nL = problem->n_lower, nLU = problem->n_two;
    NLBarLayout &l = *layout;
    l.primal_len = N + 3 * M;
    l.x_off = 0;
    l.lower_off = 0;
    l.two_off = nL;
    l.free_off = nL + nLU;
    l.s_off = N;
    l.p_off = N + M;
    l.n_off = N + 2 * M;
    l.dual_len = M + 2 * N;
    l.y_off = 0;
    l.zl_off = M;
    l.zu_off = M + N;
    l.rhs_len = 3 * N + 4 * M;
    l.r_dual_off = 0;
    l.r_primal_off = N;
    l.r_slack_off = N + M;
    l.r_zl_off = N + 2 * M;
    l.r_zu_off = 2 * N + 2 * M;
    l.r_p_off = 3 * N + 2 * M;
    l.r_n_off = 3 * N + 3 * M;
}
