// The precision dispatchers of the simplex family.  Each reads the
// workspace's `extended` flag at the time of the call and runs the
// extended twin under the x87 control-word guard; members whose extended
// twin is not built answer 10024 naming what is missing.
#include "simplex/precision_dispatch.h"

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#define KSM_X87 1
#endif

#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "simplex/basis_inverse.h"
#include "simplex/basis_products.h"
#include "simplex/dual_simplex.h"
#include "simplex/lp_analysis.h"
#include "simplex/primal_simplex.h"
#include "simplex/pwl_primal.h"
#include "simplex/qp_simplex.h"
#include "simplex/sifting.h"
#include "simplex/simplex_work.h"

namespace {

bool model_extended(const Model *model) {
    return model != nullptr && model->simplex != nullptr && model->simplex->extended != 0;
}

// Whether the model's LP data has columns with piecewise-linear costs.
bool model_has_pieces(Model *model) {
    const ModelData *d = model_lp_data(model);
    return d != nullptr && d->pwl.aux_count > 0;
}

// A double-build run of an LP with pieces that the environment's test hook
// sends to the extended build: the run ends at once with the request
// (status -1005) that numerical trouble would make.
bool pwl_extended_requested(Model *model) {
    if (model == nullptr || model->simplex == nullptr || !model_has_pieces(model)) return false;
    const EnvTestHooks *hooks = env_test_hooks(model->env);
    if (hooks == nullptr || hooks->pwl_extended_request == nullptr ||
        hooks->pwl_extended_request(model) == 0)
        return false;
    model->simplex->status = SIMPLEX_STATUS_EXTENDED;
    return true;
}

}  // namespace

bool simplex_work_extended(const SimplexWork *work) {
    return work != nullptr && work->extended != 0;
}

int simplex_extended_unavailable(Model *model) {
    if (model != nullptr)
        set_model_error(model, ERR_NOT_SUPPORTED, 0,
                        "Extended-precision simplex is not supported");
    return ERR_NOT_SUPPORTED;
}

int simplex_extended_missing(Model *model, const char *member) {
    if (model != nullptr)
        set_model_error(model, ERR_NOT_SUPPORTED, 0, "Extended precision is not supported for %s",
                        member);
    return ERR_NOT_SUPPORTED;
}

#ifdef KSM_X87
namespace {

// The precision-control field of the x87 control word (bits 8 and 9) and
// its setting for the 64-bit significand.
constexpr fpu_control_t X87_PRECISION_MASK = 0x300;
constexpr fpu_control_t X87_PRECISION_EXTENDED = 0x300;

// Reads and writes of the control word that the compiler keeps in order
// with the memory accesses around them (the system's macros let an
// optimiser move arithmetic across the write).
fpu_control_t x87_word() {
    fpu_control_t word;
    __asm__ __volatile__("fnstcw %0" : "=m"(word) : : "memory");
    return word;
}

void x87_set_word(fpu_control_t word) {
    __asm__ __volatile__("fldcw %0" : : "m"(word) : "memory");
}

}  // namespace
#endif

void extended_guard_enter(ExtendedGuard *guard) {
#ifdef KSM_X87
    const fpu_control_t word = x87_word();
    guard->host_word = static_cast<unsigned>(word);
    const auto wanted =
        static_cast<fpu_control_t>((word & ~X87_PRECISION_MASK) | X87_PRECISION_EXTENDED);
    guard->changed = wanted != word ? 1 : 0;
    if (guard->changed) x87_set_word(wanted);
#else
    guard->host_word = 0;
    guard->changed = 0;
#endif
}

void extended_guard_leave(ExtendedGuard *guard) {
#ifdef KSM_X87
    if (guard->changed) x87_set_word(static_cast<fpu_control_t>(guard->host_word));
#endif
    guard->changed = 0;
}

bool simplex_extended_available() {
#ifdef KSM_X87
    // The canary runs under the guard's precision control: what fails it
    // then is an arithmetic that is not the 80-bit format (an emulator,
    // a long double of another width).
    ExtendedGuard guard;
    extended_guard_enter(&guard);
    // The sum is stored before the guard leaves: the store, and so the
    // addition, happens under the guard's word.
    volatile long double one = 1.0L;
    volatile long double tiny = 0x1p-60L;
    volatile long double sum = one + tiny;
    extended_guard_leave(&guard);
    return sum != one;
#else
    return false;
#endif
}

bool simplex_extended_escalation(const SimplexWork *work) {
    const Env *env = work != nullptr ? work_env(work) : nullptr;
    const int quad = env != nullptr ? env->pv.Quad : -1;
    if (work == nullptr || work->extended != 0 || quad != -1) return false;
    // Every method runs in both builds: QPs and LPs with piecewise-linear
    // costs switch like any LP.
    return simplex_extended_available();
}

int dual_simplex_dispatch(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                          int *final_status) {
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    if (model_extended(model)) {
        if (!simplex_extended_available()) return simplex_extended_unavailable(model);
        ExtendedGuard guard;
        extended_guard_enter(&guard);
        const int rc = dual_simplex_run<long double>(model, counter, outcome, final_status);
        extended_guard_leave(&guard);
        return rc;
    }
    if (pwl_extended_requested(model)) return 0;
    return dual_simplex(model, counter, outcome, final_status);
}

int primal_simplex_dispatch(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                            int *final_status) {
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    if (model_extended(model)) {
        if (!simplex_extended_available()) return simplex_extended_unavailable(model);
        ExtendedGuard guard;
        extended_guard_enter(&guard);
        const int rc = primal_simplex_ext(model, counter, outcome, final_status);
        extended_guard_leave(&guard);
        return rc;
    }
    return primal_simplex(model, counter, outcome, final_status);
}

// The basis-inverse bodies choose their build themselves.
int binv_row_i_dispatch(Model *model, int position, KSMsvec *out, WorkCounter *counter) {
    if (!model_extended(model)) return binv_row_i(model, position, out, counter);
    ExtendedGuard guard;
    extended_guard_enter(&guard);
    const int rc = binv_row_i(model, position, out, counter);
    extended_guard_leave(&guard);
    return rc;
}

int binv_row_i_a_dispatch(Model *model, int position, KSMsvec *out, int *structural,
                          WorkCounter *counter) {
    if (!model_extended(model)) return binv_row_i_a(model, position, out, structural, counter);
    ExtendedGuard guard;
    extended_guard_enter(&guard);
    const int rc = binv_row_i_a(model, position, out, structural, counter);
    extended_guard_leave(&guard);
    return rc;
}

int lp_dual_penalties_dispatch(Model *model, int j, double value, double down, double up,
                               double *down_penalty, double *up_penalty, WorkCounter *counter) {
    *down_penalty = 0.0;
    *up_penalty = 0.0;
    if (model == nullptr || model->simplex == nullptr) return 0;
    return lp_dual_penalties(model, j, value, down, up, down_penalty, up_penalty, counter);
}

int sifting_dispatch(Model *model, int *finish_dual, int *sifted, WorkCounter *counter,
                     SimplexRunOutcome *outcome, int *final_status) {
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    if (finish_dual != nullptr) *finish_dual = 1;
    if (sifted != nullptr) *sifted = 0;
    if (model_extended(model)) {
        if (!simplex_extended_available()) return simplex_extended_unavailable(model);
        ExtendedGuard guard;
        extended_guard_enter(&guard);
        const int rc =
            sifting_solve_ext(model, finish_dual, sifted, counter, outcome, final_status);
        extended_guard_leave(&guard);
        return rc;
    }
    return sifting_solve<double>(model, finish_dual, sifted, counter, outcome, final_status);
}

int qp_simplex_dispatch(Model *model, int restart, WorkCounter *counter,
                        SimplexRunOutcome *outcome, int *final_status) {
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    if (model_extended(model)) {
        if (!simplex_extended_available()) return simplex_extended_unavailable(model);
        ExtendedGuard guard;
        extended_guard_enter(&guard);
        const int rc = qp_simplex_ext(model, restart, counter, outcome, final_status);
        extended_guard_leave(&guard);
        return rc;
    }
    return qp_simplex(model, restart, counter, outcome, final_status);
}

int pwl_primal_simplex_dispatch(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                                int *final_status) {
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    if (model_extended(model)) {
        if (!simplex_extended_available()) return simplex_extended_unavailable(model);
        ExtendedGuard guard;
        extended_guard_enter(&guard);
        const int rc = pwl_primal_simplex_ext(model, counter, outcome, final_status);
        extended_guard_leave(&guard);
        return rc;
    }
    if (pwl_extended_requested(model)) return 0;
    return pwl_primal_simplex<double>(model, counter, outcome, final_status);
}
