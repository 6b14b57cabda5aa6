// Steps shared by the primal and dual push phases of crossover.
#include "model/callbacks.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "simplex/basis_factor.h"
#include "simplex/basis_install.h"
#include "simplex/crossover.h"
#include "simplex/crossover_push.h"
#include "simplex/extended_real.h"
#include "simplex/refactor_control.h"
#include "simplex/run_outcome.h"
#include "simplex/simplex_results.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

Timer *push_begin(PushBase *b, SimplexWork *sw, int model_status, int final_pass, double *primal,
                  double *slack, Timer *timers, int timer_index, WorkCounter *wc) {
    Timer *timer = timers != nullptr ? &timers[timer_index] : nullptr;
    if (timer != nullptr) timer_start(timer, wc);
    b->sw = sw;
    b->env = sw->model->env;
    b->wc = wc;
    b->n = sw->lp.num_cols;
    b->m = sw->lp.num_rows;
    b->tau = sw->run.feas_tol;
    b->inf = sw->lp.inf_bound;
    b->primal = primal;
    b->slack = slack;
    b->final_pass = final_pass;
    b->model_status = model_status;
    b->trouble0 = sw->factor.numeric_trouble;
    b->failed = 0;
    return timer;
}

template <typename Real>
int push_vector_alloc(Env *env, int32_t m, PushVectorT<Real> *pv) {
    pv->env = env_block_owner(env);
    pv->v.count = 0;
    pv->v.idx = env_calloc_n<int32_t>(env, m);
    pv->v.val = env_calloc_n<Real>(env, m);
    if (pv->v.idx == nullptr || pv->v.val == nullptr) return ERR_OUT_OF_MEMORY;
    return 0;
}

template <typename Real>
void push_vector_release(PushVectorT<Real> *pv) {
    env_free(pv->env, pv->v.idx);
    env_free(pv->env, pv->v.val);
    pv->v = SparseVectorT<Real>{};
    pv->env = nullptr;
}

template <typename Real>
int push_accumulator_alloc(Env *env, int64_t size, PushAccumulatorT<Real> *acc) {
    acc->count = 0;
    KSM_TRY(acc->val.reserve_zeroed(env, size));
    KSM_TRY(acc->nz.reserve_zeroed(env, size));
    return acc->mark.reserve_zeroed(env, size);
}

template <typename Real>
void push_accumulator_clear(PushAccumulatorT<Real> *acc) {
    Real *val = acc->val.data();
    uint8_t *mark = acc->mark.data();
    const int32_t *nz = acc->nz.data();
    for (int32_t k = 0; k < acc->count; k++) {
        val[nz[k]] = 0;
        mark[nz[k]] = 0;
    }
    acc->count = 0;
}

#define PUSH_VECTORS_INSTANTIATE(Real)                                                   \
    template int push_vector_alloc<Real>(Env *, int32_t, PushVectorT<Real> *);           \
    template void push_vector_release<Real>(PushVectorT<Real> *);                        \
    template int push_accumulator_alloc<Real>(Env *, int64_t, PushAccumulatorT<Real> *); \
    template void push_accumulator_clear<Real>(PushAccumulatorT<Real> *);
PUSH_VECTORS_INSTANTIATE(double)
PUSH_VECTORS_INSTANTIATE(long double)
#undef PUSH_VECTORS_INSTANTIATE

void push_end(PushBase *b, Timer *timer) {
    SimplexWork *sw = b->sw;
    sw->basis.leave_pos = -1;
    sw->basis.enter_var = -1;
    rowwise_matrix_invalidate(&sw->lp.rowwise);
    if (timer != nullptr) timer_stop(timer, b->wc);
}

int push_check_limits(PushBase *b) {
    Env *env = b->env;
    if (env != nullptr && env->callbacks.callback != nullptr) {
        int status = 0;
        KSM_TRY(simplex_callback_result(
            invoke_user_callback(env, nullptr, CB_WHERE_SIMPLEX, nullptr, b->wc), &status));
        if (status != 0) {
            b->sw->status = status;
            return 0;
        }
    }
    crossover_check_limits(b->sw, b->wc);
    return 0;
}

namespace {

// What an installation by basis_install_repeat (its result rc and its
// outcome) means for the phase: 0 or the error.  A limit that stopped the
// factorization becomes the workspace's status, which ends the push as a
// limit met by its own check does; *failed is set on a numerical failure,
// a request of the run or repeated numeric trouble.  The crossover runs
// with the warm-basis refusal off, so a refused starting basis cannot
// come back; should one, the phase fails as on a basis that cannot be
// repaired.
// The installation loop of the workspace's build.
int install_in_build(SimplexWork *sw, WorkCounter *wc, int32_t *outcome) {
    return sw->extended != 0 ? basis_install_repeat<long double>(sw, wc, outcome)
                             : basis_install_repeat<double>(sw, wc, outcome);
}

int push_install_result(PushBase *b, int rc, int32_t outcome, bool *failed) {
    SimplexWork *sw = b->sw;
    KSM_TRY(rc);
    if (outcome == BASIS_INSTALL_NUMERIC || outcome == BASIS_INSTALL_REFUSED_END ||
        outcome == BASIS_INSTALL_REFUSED_SLACK) {
        *failed = true;
        return 0;
    }
    if (outcome != BASIS_INSTALL_DONE) {
        sw->status = outcome;
        return 0;
    }
    if (sw->status < SIMPLEX_STATUS_REQUEST_BOUND) {
        sw->status = 1;
        *failed = true;
        return 0;
    }
    if (!b->final_pass && sw->factor.numeric_trouble - b->trouble0 >= 10) *failed = true;
    return 0;
}

}  // namespace

int push_refactor_basis(PushBase *b, int request, bool first, bool *failed) {
    *failed = false;
    SimplexWork *sw = b->sw;
    sw->factor.refactor_request = request;
    // The header may have changed without the factor (a new starting basis
    // or pivots made on an old factor): never reuse the old factorization.
    sw->basis.start_basis_intact = 0;
    sw->basis.leave_pos = -1;
    sw->basis.enter_var = -1;
    int32_t outcome = BASIS_INSTALL_DONE;
    const int rc = install_in_build(sw, b->wc, &outcome);
    sw->factor.refactor_request = 0;
    KSM_TRY(push_install_result(b, rc, outcome, failed));
    if (first && request == REFACTOR_FIRST && sw->factor.numeric_trouble > b->trouble0) *failed = true;
    return 0;
}

int push_install_pivot(PushBase *b, int32_t r, int32_t j, bool *failed) {
    *failed = false;
    SimplexWork *sw = b->sw;
    sw->basis.leave_pos = r;
    sw->basis.enter_var = j;
    sw->basis.enter_dir = 0;
    int32_t outcome = BASIS_INSTALL_DONE;
    const int rc = install_in_build(sw, b->wc, &outcome);
    sw->factor.refactor_request = 0;
    sw->basis.leave_pos = -1;
    sw->basis.enter_var = -1;
    return push_install_result(b, rc, outcome, failed);
}

double push_condition(PushBase *b) {
    double kappa = 0.0;
    if (basis_kappa_dispatch(b->sw->model, &kappa, b->wc) != 0) kappa = 0.0;
    return kappa;
}

bool push_condition_gives_up(const PushBase *b, double kappa, double infeas_sum) {
    if (!b->final_pass) {
        const double c = b->model_status == 2 ? infeas_sum : 1.0;
        if (kappa > 1e14 || c > 1e10 || c * kappa > 1e16) return true;
    }
    return kappa > 1e30;
}
