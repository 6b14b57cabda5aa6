// Evaluation, termination test, log and callback answers of a PDHG run
// (pdhg_evaluate.h).
#include "pdhg/pdhg_evaluate.h"

#include "runtime/errors.h"

void pdhg_evaluate(Model *model, PdhgState *state, PdhgThreadCtx *ctx, int rc_form,
                   WorkCounter *work) {
    // The body follows.
    (void)model, (void)state, (void)ctx, (void)rc_form, (void)work;
}

int pdhg_check_convergence(Model *model, PdhgState *state, double h, WorkCounter *work) {
    // The body follows.
    (void)model, (void)state, (void)h, (void)work;
    return 1;
}

void pdhg_log_line(Model *model, PdhgState *state, int force, WorkCounter *work) {
    // The body follows.
    (void)model, (void)state, (void)force, (void)work;
}

void pdhg_log_header(Model *model) {
    // The body follows.
    (void)model;
}

int pdhg_callback_query(const PdhgState *state, int what, double *value) {
    // The body follows.
    (void)state, (void)what, (void)value;
    return ERR_CALLBACK;
}
