// The exported solves with the basis matrix of the last simplex solve
// (simplex/basis_inverse.h holds their bodies): each runs inside the
// optimize bracket, so that Runtime and Work report the call.
#include "simplex/basis_inverse.h"

#include "kestrum_c.h"
#include "model/model.h"
#include "model/model_class.h"
#include "optimize/optimize.h"
#include "runtime/errors.h"
#include "runtime/work.h"

namespace {

// The checks shared by the six solve exports, in their order; 0 when the
// solve may run.  all_given: every vector argument is non-null.
int export_checks(Model *model, bool all_given) {
    const bool remote = model->remote_id > 0;
    if (model->simplex == nullptr || model->status == KSM_LOADED || model_is_qp(model))
        return remote ? ERR_NOT_SUPPORTED : all_given ? ERR_DATA_NOT_AVAILABLE : ERR_NULL_ARGUMENT;
    if (!all_given) return remote ? ERR_NOT_SUPPORTED : ERR_NULL_ARGUMENT;
    if (remote) return ERR_NOT_SUPPORTED;
    return 0;
}

// The checks, then the body on the counter.
template <typename Body>
int checked_export(Model *model, bool all_given, Body &body, WorkCounter *counter) {
    KSM_TRY(export_checks(model, all_given));
    return body(counter);
}

// Runs one solve export: the checks and the body inside the optimize
// bracket, so that Runtime and Work report this call; every failure leaves
// the default message of its code.  Called while the model is optimizing
// (from a callback), the bracket is left out: a nested bracket would end
// the running one's (its Cutoff restore and its Runtime).
template <typename Body>
int run_export(Model *model, bool all_given, Body body) {
    if (model == nullptr) return all_given ? ERR_DATA_NOT_AVAILABLE : ERR_NULL_ARGUMENT;
    KSM_TRY(begin_model_call(model, 0));
    const bool bracket = model->optimize.active == 0;
    WorkCounter counter;
    work_counter_init(&counter, 1);
    if (bracket) optimize_begin(model, &counter);
    const int rc = checked_export(model, all_given, body, &counter);
    if (rc != 0) set_default_error_message(model->env, rc);
    if (bracket) optimize_end(model, &counter);
    return rc;
}

}  // namespace

extern "C" KSM_API int KSMFSolve(KSMmodel *model, KSMsvec *b, KSMsvec *x) {
    return run_export(model, b != nullptr && x != nullptr,
                      [&](WorkCounter *c) { return basis_fsolve(model, b, x, c); });
}

extern "C" KSM_API int KSMBSolve(KSMmodel *model, KSMsvec *b, KSMsvec *y) {
    return run_export(model, b != nullptr && y != nullptr,
                      [&](WorkCounter *c) { return basis_bsolve(model, b, y, c); });
}

extern "C" KSM_API int KSMBinvColj(KSMmodel *model, int j, KSMsvec *x) {
    return run_export(model, x != nullptr,
                      [&](WorkCounter *c) { return binv_col_j(model, j, x, c); });
}

extern "C" KSM_API int KSMBinvj(KSMmodel *model, int j, KSMsvec *x) {
    return run_export(model, x != nullptr, [&](WorkCounter *c) { return binv_j(model, j, x, c); });
}

extern "C" KSM_API int KSMBinvi(KSMmodel *model, int i, KSMsvec *x) {
    return run_export(model, x != nullptr,
                      [&](WorkCounter *c) { return binv_row_i(model, i, x, c); });
}

extern "C" KSM_API int KSMBinvRowi(KSMmodel *model, int i, KSMsvec *x) {
    return run_export(model, x != nullptr,
                      [&](WorkCounter *c) { return binv_row_i_a(model, i, x, nullptr, c); });
}
