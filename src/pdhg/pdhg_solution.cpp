// The solution a PDHG run leaves on the model, and its complementarity pairs.
#include "model/attr_bind.h"
#include "model/model.h"
#include "model/model_scaling.h"
#include "model/solution.h"
#include "pdhg/pdhg_state.h"
#include "runtime/alloc.h"
#include "runtime/errors.h"

namespace {

// Bound magnitude from which a bound counts as infinite.
constexpr double PAIR_INFINITE_BOUND = 1e30;

}  // namespace

int pdhg_build_solution(Model *model, PdhgState *state) {
    if (model == nullptr || model->env == nullptr || model->data == nullptr || state == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = model->env;
    const ModelData *d = model->data;
    const int32_t n = d->num_vars, m = d->num_constrs;
    if (model->solution_vectors == nullptr) {
        model->solution_vectors = solution_vectors_new(env);
        if (model->solution_vectors == nullptr) return ERR_OUT_OF_MEMORY;
    }
    // The new arrays come first, so that a failure leaves the model's
    // solution as it was.
    double *x = nullptr, *rc = nullptr, *slack = nullptr, *pi = nullptr;
    if (state->x != nullptr) {
        int fail = 0;
        x = env_calloc_array<double>(env, size_t(n), &fail);
        rc = env_calloc_array<double>(env, size_t(n), &fail);
        slack = env_calloc_array<double>(env, size_t(m), &fail);
        pi = env_calloc_array<double>(env, size_t(m), &fail);
        if (fail != 0) {
            env_free(env, x);
            env_free(env, rc);
            env_free(env, slack);
            env_free(env, pi);
            return fail;
        }
    }
    SolutionVectors *sv = model->solution_vectors;
    solution_vectors_reset(env, sv);
    sv->status = model->status;
    sv->pdhg_iter_count = double(state->power_iterations + state->pdhg_iterations);
    // The statistics of the run as well: a run with crossover reports
    // through them, also when a stop left the crossover out.
    if (model->solution_info != nullptr) model->solution_info->pdhg_iter_count = sv->pdhg_iter_count;
    sv->obj_val = state->objective_sign * state->primal_objective;
    sv->dual_obj_val = state->objective_sign * state->dual_objective;
    sv->obj_bound = state->objective_sign * -1e100;
    sv->primal_inf = state->primal_residual_max;
    sv->dual_inf = state->dual_residual_max;
    sv->kind = SOLUTION_KIND_PDHG;
    const double *b = d->lin.rhs, *c = d->lin.obj;
    if (x != nullptr) {
        for (int32_t j = 0; j < n; j++) {
            x[j] = state->x_out[j];
            rc[j] = c[j] - state->aty[j];
        }
        // The conversion to user space negates the duals (the sign the
        // simplex stores them with); PDHG's y already has the sign with
        // which RC = c - A^T y, so it goes in negated.
        for (int32_t i = 0; i < m; i++) {
            slack[i] = b[i] - state->ax[i];
            pi[i] = -state->y_out[i];
        }
        solution_vectors_take_arrays(env, sv, x, rc, slack, pi);
        model_solution_unscale(model);
        // A row without a finite side keeps its infinite side through the
        // scaling, so the difference above is not its slack: in the user's
        // form that is the infinite side itself (the activity is lost in
        // it).
        const double *rw = state->row_weight;
        for (int32_t i = 0; i < m; i++)
            if (pdhg_row_without_finite_side(d, i, rw != nullptr ? b[i] * rw[i] : b[i]))
                sv->slack[i] = d->lin.sense[i] == '<' ? MODEL_INFINITY : -MODEL_INFINITY;
    }
    attr_bind_solution_vectors(model);
    return 0;
}

bool pdhg_row_without_finite_side(const ModelData *d, int32_t i, double v) {
    // The scaling leaves an infinite side as it is: the stored value tells
    // as well as the unscaled one.
    const char sense = model_row_stored_sense(d, i);
    const double b = d->lin.rhs[i];
    if (sense == '<')
        return v >= MODEL_INFINITY || b >= MODEL_INFINITY;
    return sense == '>' && (v <= -MODEL_INFINITY || b <= -MODEL_INFINITY);
}

int pdhg_count_complementarity_pairs(Model *model, PdhgState *state) {
    if (model == nullptr || model->data == nullptr) return 0;
    const ModelData *d = model->data;
    // The run's own bounds when it has made them, else the model's.
    const double *lower = state != nullptr && state->lower != nullptr ? state->lower : d->lin.lb;
    const double *upper = state != nullptr && state->upper != nullptr ? state->upper : d->lin.ub;
    int pairs = 0;
    for (int32_t j = 0; j < d->num_vars; j++)
        if (lower[j] > -PAIR_INFINITE_BOUND || upper[j] < PAIR_INFINITE_BOUND) pairs++;
    for (int32_t i = 0; i < d->num_constrs; i++)
        if (d->lin.sense[i] != '=') pairs++;
    return pairs;
}
