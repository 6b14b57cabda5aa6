// The precision dispatchers of the simplex family.  Each reads the
// workspace's `extended` flag at the time of the call; the extended build
// is not available yet, so that branch answers 10024 from one place.
#include "simplex/precision_dispatch.h"

#include "model/model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "simplex/basis_inverse.h"
#include "simplex/lp_analysis.h"
#include "simplex/pwl_primal.h"
#include "simplex/qp_simplex.h"
#include "simplex/sifting.h"
#include "simplex/simplex_work.h"

namespace {

bool model_extended(const Model *model) {
    return model != nullptr && model->simplex != nullptr && model->simplex->extended != 0;
}

}  // namespace

int simplex_extended_unavailable(Model *model) {
    if (model != nullptr)
        set_model_error(model, ERR_NOT_SUPPORTED, 0,
                        "Extended-precision simplex is not supported");
    return ERR_NOT_SUPPORTED;
}

bool simplex_extended_available() { return false; }

bool simplex_extended_escalation(const SimplexWork *work) {
    const Env *env = work != nullptr ? work_env(work) : nullptr;
    const int quad = env != nullptr ? env->pv.Quad : -1;
    return simplex_extended_available() && work != nullptr && work->extended == 0 && quad == -1;
}

int dual_simplex_dispatch(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                          int *final_status) {
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    if (model_extended(model)) return simplex_extended_unavailable(model);
    return dual_simplex(model, counter, outcome, final_status);
}

int primal_simplex_dispatch(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                            int *final_status) {
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    if (model_extended(model)) return simplex_extended_unavailable(model);
    return primal_simplex(model, counter, outcome, final_status);
}

int binv_row_i_dispatch(Model *model, int position, KSMsvec *out, WorkCounter *counter) {
    if (model_extended(model)) return simplex_extended_unavailable(model);
    return binv_row_i(model, position, out, counter);
}

int binv_row_i_a_dispatch(Model *model, int position, KSMsvec *out, int *structural,
                          WorkCounter *counter) {
    if (model_extended(model)) return simplex_extended_unavailable(model);
    return binv_row_i_a(model, position, out, structural, counter);
}

int lp_dual_penalties_dispatch(Model *model, int j, double value, double down, double up,
                               double *down_penalty, double *up_penalty, WorkCounter *counter) {
    *down_penalty = 0.0;
    *up_penalty = 0.0;
    if (model == nullptr || model->simplex == nullptr) return 0;
    if (model_extended(model)) return simplex_extended_unavailable(model);
    return lp_dual_penalties(model, j, value, down, up, down_penalty, up_penalty, counter);
}

int sifting_dispatch(Model *model, int *finish_dual, int *sifted, WorkCounter *counter,
                     SimplexRunOutcome *outcome, int *final_status) {
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    if (finish_dual != nullptr) *finish_dual = 1;
    if (sifted != nullptr) *sifted = 0;
    if (model_extended(model)) return simplex_extended_unavailable(model);
    return sifting_solve<double>(model, finish_dual, sifted, counter, outcome, final_status);
}

int qp_simplex_dispatch(Model *model, int restart, WorkCounter *counter,
                        SimplexRunOutcome *outcome, int *final_status) {
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    if (model_extended(model)) return simplex_extended_unavailable(model);
    return qp_simplex(model, restart, counter, outcome, final_status);
}

int pwl_primal_simplex_dispatch(Model *model, WorkCounter *counter, SimplexRunOutcome *outcome,
                                int *final_status) {
    *outcome = SIMPLEX_RUN_NONE;
    *final_status = 0;
    if (model_extended(model)) return simplex_extended_unavailable(model);
    return pwl_primal_simplex<double>(model, counter, outcome, final_status);
}
