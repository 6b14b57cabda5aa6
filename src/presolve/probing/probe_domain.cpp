// The probe domain of presolve's binary probing: set-up, reset and the
// listed bound changes.
#include "presolve/probing/probe_domain.h"

#include "runtime/errors.h"
#include "runtime/work.h"

int probe_state_init(Env *env, ProbeDomain *state, int32_t n, const char *col_type,
                     WorkCounter *work, const double *col_lb, const double *col_ub) {
    state->n = 0;
    state->n_raised = 0;
    state->n_lowered = 0;
    state->col_type = col_type;
    state->src_lb = col_lb;
    state->src_ub = col_ub;
    state->work = work;
    const int64_t size = n > 0 ? n : 1;
    KSM_TRY(state->lb.resize(env, size));
    KSM_TRY(state->ub.resize(env, size));
    KSM_TRY(state->raised.resize(env, size));
    KSM_TRY(state->raised_pos.resize(env, size));
    KSM_TRY(state->lowered.resize(env, size));
    KSM_TRY(state->lowered_pos.resize(env, size));
    for (int32_t k = 0; k < n; k++) {
        state->lb[k] = col_lb[k];
        state->ub[k] = col_ub[k];
        state->raised_pos[k] = -1;
        state->lowered_pos[k] = -1;
    }
    state->n = n;
    work_counter_charge(work, 3.0 * double(n));
    return 0;
}

void probe_state_reset(WorkCounter *work, ProbeDomain *state) {
    for (int32_t q = 0; q < state->n_raised; q++) {
        const int32_t k = state->raised[q];
        state->lb[k] = state->src_lb[k];
        state->raised_pos[k] = -1;
    }
    for (int32_t q = 0; q < state->n_lowered; q++) {
        const int32_t k = state->lowered[q];
        state->ub[k] = state->src_ub[k];
        state->lowered_pos[k] = -1;
    }
    work_counter_charge(work, 4.0 * double(state->n_raised + state->n_lowered));
    state->n_raised = 0;
    state->n_lowered = 0;
}

void probe_state_free(Env *, ProbeDomain *state) {
    state->lb.reset();
    state->ub.reset();
    state->raised.reset();
    state->raised_pos.reset();
    state->lowered.reset();
    state->lowered_pos.reset();
    state->n = 0;
    state->n_raised = 0;
    state->n_lowered = 0;
}

void probe_domain_raise_lb(ProbeDomain *state, int32_t k, double value) {
    if (state->raised_pos[k] < 0) {
        state->raised_pos[k] = state->n_raised;
        state->raised[state->n_raised++] = k;
    }
    state->lb[k] = value;
}

void probe_domain_lower_ub(ProbeDomain *state, int32_t k, double value) {
    if (state->lowered_pos[k] < 0) {
        state->lowered_pos[k] = state->n_lowered;
        state->lowered[state->n_lowered++] = k;
    }
    state->ub[k] = value;
}

double *domain_lower_bounds(ProbeDomain *state) { return state->lb.data(); }
double *domain_upper_bounds(ProbeDomain *state) { return state->ub.data(); }
