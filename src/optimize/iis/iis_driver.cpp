// KSMcomputeIIS and the IIS driver.  The call runs like an optimize call:
// the "C" locale, the interrupt handler for the interfaces that want it,
// the user callback armed, pending updates applied, the version banner;
// it ends with the run-time line whatever happened after the model check.
#include "optimize/iis/iis_driver.h"

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/model_class.h"
#include "model/model_interrupt.h"
#include "optimize/iis/iis_continuous.h"
#include "optimize/optimize.h"
#include "remote/remote_model.h"
#include "replay/record_model.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/text.h"
#include "runtime/work.h"

namespace {

bool iis_api_wants_sigint(int api_type) {
    return api_type == API_TYPE_PYTHON || api_type == API_TYPE_CL;
}

// Elements the dual simplex does not see: such a model needs the IIS that
// tests sub-models even when it has no integer variables.
bool has_nonlinear_elements(const Model *model) {
    const ModelData *d = model->data;
    return d->num_sos > 0 || d->num_gen_constrs > 0 || d->num_cones > 0 ||
           model_has_q_or_nl_constraints(model);
}

int iis_run(Model *model) {
    if (model->remote_id > 0) {
        if (model->recording) KSM_TRY(record_compute_iis(model));
        return remote_compute_iis(model);
    }
    if (model->recording) KSM_TRY(record_compute_iis(model));
    return iis_driver(model);
}

}  // namespace

int iis_driver(Model *model) {
    Env *env = model->env;
    ModelData *d = model->data;
    const int32_t saved_as_mip = d->as_mip;
    WorkCounter counter;
    work_counter_init(&counter, 1);
    optimize_begin(model, &counter);
    // A continuous model asked to take the MIP route counts as MIP-like for
    // the computation; the parameter itself is left as the user set it.
    if (!model_is_mip_like(model) && env->pv.KEST_PAR_FORCEMIP != 0) {
        d->as_mip = 1;
        log_printf(env, "Computing IIS for continuous model based on MIP IIS algorithm\n");
    }
    int rc = 0;
    if (model_is_mip_like(model) || model_is_pure_qcp(model) || env->pv.IISMethod == 1 ||
        has_nonlinear_elements(model))
        rc = iis_mip_based(model, &counter);
    else
        rc = iis_continuous(model, &counter);
    d->as_mip = saved_as_mip;
    optimize_end(model, &counter);
    return rc;
}

extern "C" KSM_API int KSMcomputeIIS(KSMmodel *model) {
    KSM_TRY(KSMcheckmodel(model));
    Env *env = model->env;
    model->run.runtime = 0.0;
    model->run.work = 0.0;
    model->run.run_vtime = 0.0;
    LocaleGuard locale{};
    const int outer_call = env->run.in_api_call;
    int rc = push_c_locale(env, &locale);
    const bool locale_set = rc == 0;
    bool sigint = false;
    if (locale_set) {
        env->run.in_api_call = 1;
        if (iis_api_wants_sigint(env->context.api_type)) {
            install_sigint_handler(model);
            sigint = true;
        }
        env->callbacks.active_callback = env->callbacks.callback;
        rc = model_update_apply(model);
    }
    if (rc == 0) {
        env_terminate_reset(env);
        print_version_banner(env, 0);
        rc = iis_run(model);
    }
    set_model_default_error_message(model, rc);
    freeze_error_message(model);
    // Only a handler this call installed is taken down: for the other
    // interfaces the host's own handler stays in place.
    if (sigint) restore_sigint_handler(model);
    log_printf(env, "IIS runtime: %.2f seconds (%.2f work units)\n", model->run.runtime,
               model->run.work);
    unfreeze_error_message(model);
    if (locale_set) {
        callback_disarm(env);
        pop_c_locale(&locale);
        env->run.in_api_call = outer_call;
    }
    return rc;
}
