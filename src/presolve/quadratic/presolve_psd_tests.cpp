// The PSD tests of the presolve loops (presolve_psd_tests.h).
#include "presolve/quadratic/presolve_psd_tests.h"

#include "model/model.h"
#include "model/model_hooks.h"
#include "runtime/errors.h"

// Only the status leaves this function: the dimension and zero count the hook fills in are
// dropped.
int presolve_q_psd_factor(Model *presolved, WorkCounter *counter) {
    if (presolved == nullptr || presolved->data == nullptr) return ERR_NULL_ARGUMENT;
    const BarrierHooks &b = model_hooks()->barrier;
    const ModelData *d = presolved->data;
    // Both start null so that the release below gets defined pointers even if the hook fails
    // before setting them.
    FactorServiceWork *work = nullptr;
    CholeskyFactor *factor = nullptr;
    int32_t dim = 0, zeros = 0;
    const int rc = b.q_triplets_psd_factor(presolved, 1, 1, d->num_qnzs, d->quad.q_row,
                                           d->quad.q_col, d->quad.q_val, &dim, &zeros, &work,
                                           &factor, counter);
    // Runs before rc is looked at, so a not-PSD or failed factorization releases its memory too.
    const int free_rc = b.free_work_and_factor(presolved->env, work, factor);
    // The test's own status wins: 10020 stays 10020 even if freeing fails, and a freeing error
    // shows only when rc is 0.
    return rc != 0 ? rc : free_rc;
}

int presolve_q_psd_check(Model *presolved, int *adjusted, WorkCounter *counter) {
    // Same hook as presolve_lp_q_psd_check, with skip_binaries fixed at 1 and null in place of the
    // measured adjustment.
    return model_hooks()->barrier.q_psd_check(presolved, 1, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, adjusted, counter);
}

int presolve_lp_q_psd_check(Model *presolved, int skip_binaries, double *adjustment,
                            WorkCounter *counter) {
    return model_hooks()->barrier.q_psd_check(presolved, skip_binaries, adjustment, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, counter);
}
