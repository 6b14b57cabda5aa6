// The presolved model as a model of its own: KSMpresolvemodel and the
// "presolve" and "transpresolve" derived models run the optimizer's
// presolve without solving and hand the presolved model to the host as an
// independent copy.
#include "optimize/presolved_model.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/coef_stats.h"
#include "model/derived_models.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "model/model_class.h"
#include "model/model_interrupt.h"
#include "model/model_scaling.h"
#include "optimize/continuous_services.h"
#include "optimize/optimize.h"
#include "presolve/driver/presolve_lp.h"
#include "presolve/driver/presolve_main.h"
#include "remote/remote_derived.h"
#include "runtime/child_env.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/text.h"
#include "runtime/work.h"
#include "simplex/simplex_work.h"

namespace {

constexpr const char *OUT_OF_MEMORY_LINE = "Out of memory for creating presolved model\n";

// Presolve of a continuous model by the LP presolve; *status receives the
// status presolve proved (0 when it handed over a presolved model or
// removed everything).  A build that cannot hand over a presolved model
// reports 10024 rather than a model that was not presolved.
int presolve_continuous(Model *model, WorkCounter *counter, int *status) {
    ModelData *d = model->data;
    const bool scaled = d->scaling.col_scale != nullptr;
    if (scaled) model_unscale(model, 1);
    int outcome = 0;
    int rc = presolve_lp(model, counter, &outcome, 0);
    if (rc == 0 && outcome == PRESOLVE_OUTCOME_NOT_RUN) {
        set_model_error(model, ERR_NOT_SUPPORTED, 0, "LP presolve is not available in this build");
        rc = ERR_NOT_SUPPORTED;
    }
    Env *env = model->env;
    const int nonconvex = env->pv.NonConvex;
    if ((rc == ERR_Q_NOT_PSD || rc == ERR_QCP_EQUALITY_CONSTRAINT) &&
        !model_needs_mip_search(model) && (nonconvex >= 2 || nonconvex == -1)) {
        log_printf(env, "\n");
        log_printf(env, "Continuous model is non-convex -- presolving as a MIP\n");
        log_printf(env, "\n");
        d->nonconvex_flag = 1;
        rc = presolve_run_api(model, env->pv.KEST_PAR_PREPROBE, nullptr, counter, &outcome);
        d->nonconvex_flag = 0;
    }
    if (scaled) {
        // Scaled again also after a failed presolve, whose code is the one
        // passed on.
        const int again = model_scale(model, -1);
        rc = rc != 0 ? rc : again;
    }
    *status = outcome;
    return rc;
}

// The kinds of constraint that no presolve of this build carries into its
// presolved model (the LP and the MIP presolve leave them out): a model
// with one is refused with 10024 and a message naming it, rather than
// handed a presolved model that lacks it.  (The nonlinear constraints
// become function constraints, rows and quadratic constraints of the
// presolved model; the point of a presolved nonlinear objective term does
// not map back yet.)
int refuse_uncarried(Model *model) {
    const ModelData *d = model->data;
    const char *what = nullptr;
    if (d->num_cones > 0)
        what = "second-order cones";
    if (what == nullptr) return 0;
    set_model_error(model, ERR_NOT_SUPPORTED, 0,
                    "A presolved model with %s is not available in this build", what);
    return ERR_NOT_SUPPORTED;
}

// Runs presolve on the model unless it already holds a presolved model.
// *status as presolve_continuous.
int run_presolve(Model *model, WorkCounter *counter, int *status) {
    Env *env = model->env;
    ParamValues &pv = env->pv;
    ModelData *d = model->data;
    *status = 0;
    if (model->presolve_link.presolved != nullptr) return 0;
    KSM_TRY(print_model_summary(model, "Presolve"));
    KSM_TRY(print_coefficient_statistics(model, 1));
    const int force_mip = pv.KEST_PAR_FORCEMIP;
    pv.KEST_PAR_FORCEMIP = 0;
    if (!model_needs_mip_search(model) && force_mip != 0) {
        d->as_mip = 1;
        log_printf(env, "Presolving continuous model as a MIP\n");
    }
    if (model_needs_mip_search(model) || d->as_mip != 0) {
        return presolve_run_api(model, pv.KEST_PAR_PREPROBE, nullptr, counter, status);
    }
    return presolve_continuous(model, counter, status);
}

// The second-order cones of a presolved copy (those presolve made of the
// quadratic constraints and objective) as quadratic constraints: cone i,
// head first, becomes "cone<i>": -head^2 + the other members squared <= 0.
// That form stands for the cone only with the head at or above 0, which the
// cone implies, so a head lower bound below 0 is raised to 0.  The copy's
// cone lists are emptied afterwards.
int cones_to_qconstrs(Model *copy) {
    Env *env = copy->env;
    ModelData *d = copy->data;
    const int32_t cones = d->num_cones;
    int32_t widest = 0;
    for (int32_t c = 0; c < cones; c++)
        widest = std::max(widest, d->quad.cone_beg[c + 1] - d->quad.cone_beg[c]);
    EnvArray<int> ind;
    EnvArray<double> val;
    KSM_TRY(ind.reserve(env, size_t(std::max(widest, 1))));
    KSM_TRY(val.reserve(env, size_t(std::max(widest, 1))));
    char name[32];
    for (int32_t c = 0; c < cones; c++) {
        const int32_t beg = d->quad.cone_beg[c];
        const int32_t len = d->quad.cone_beg[c + 1] - beg;
        if (len <= 0) continue;
        for (int32_t k = 0; k < len; k++) {
            ind[k] = d->quad.cone_ind[beg + k];
            val[k] = k == 0 ? -1.0 : 1.0;
        }
        const int head = ind[0];
        double lb = 0.0;
        KSM_TRY(KSMgetdblattrelement(copy, "LB", head, &lb));
        if (lb < 0.0) KSM_TRY(KSMsetdblattrelement(copy, "LB", head, 0.0));
        std::snprintf(name, sizeof name, "cone%d", int(c));
        KSM_TRY(KSMaddqconstr(copy, 0, nullptr, nullptr, len, ind.data(), ind.data(), val.data(),
                              '<', 0.0, name));
    }
    KSM_TRY(KSMupdatemodel(copy));
    d = copy->data;
    env_free_clear(env, d->quad.cone_beg);
    env_free_clear(env, d->quad.cone_ind);
    d->num_cones = 0;
    d->cap.cones = 0;
    d->cap.cone_nnz = 0;
    return 0;
}

// The copy's name: the source's name followed by "_pre".
int copy_named(Env *env, Model *copy, const char *name) {
    const size_t len = std::strlen(name) + sizeof("_pre");
    char *buffer = static_cast<char *>(env_malloc(env, len));
    if (buffer == nullptr) return ERR_OUT_OF_MEMORY;
    std::snprintf(buffer, len, "%s_pre", name);
    const int rc = KSMsetstrattr(copy, "ModelName", buffer);
    env_free(env, buffer);
    KSM_TRY(rc);
    return KSMupdatemodel(copy);
}

// The copy of the presolved model, named after the source.
int copy_presolved(Model *model, Model **out) {
    Model *source = model->presolve_link.presolved;
    Env *env = model->env;
    KSM_TRY(copy_model(source, source->env, out, 0, 0, 1, 0, 1));
    Model *copy = *out;
    const char *name = model->data->model_name;
    if (name == nullptr || name[0] == '\0') name = "model";
    int rc = copy_named(env, copy, name);
    if (rc != 0) {
        log_printf(env, "%s", OUT_OF_MEMORY_LINE);
        model_destroy(out);
        return rc;
    }
    if (copy->data->num_cones > 0) {
        rc = cones_to_qconstrs(copy);
        if (rc != 0) {
            log_printf(env, "%s", OUT_OF_MEMORY_LINE);
            model_destroy(out);
            return rc;
        }
    }
    if (env->pv.KEST_PAR_MOREPREINFO == 0) {
        model_destroy(&model->presolve_link.presolved);
        reduction_log_free(env, &model->presolve_link);
    }
    return 0;
}

// The objective constant of model, with the update applied.
int objective_constant_set(Model *model, double constant) {
    KSM_TRY(KSMsetdblattr(model, "ObjCon", constant));
    return KSMupdatemodel(model);
}

// Presolve decided the model by itself: infeasible or unbounded gives no
// model; any other status an empty model named "Presolved" that carries
// the objective constant presolve accumulated.
int decided_model(Model *model, int status, Model **out) {
    Env *env = model->env;
    if (status == KSM_INFEASIBLE) {
        log_printf(env, "Model is infeasible\n");
        return 0;
    }
    if (status == KSM_INF_OR_UNBD) {
        log_printf(env, "Model is infeasible or unbounded\n");
        return 0;
    }
    if (status == KSM_UNBOUNDED) {
        log_printf(env, "Model is unbounded\n");
        return 0;
    }
    KSM_TRY(model_new_internal(env, out, 1, "Presolved", 0, nullptr, nullptr, nullptr, nullptr,
                               nullptr));
    Model *empty = *out;
    RunSettings no_dump = run_settings_keep();
    no_dump.job.dump = 0;
    run_settings_apply(empty->env, &no_dump, nullptr);
    if (model->presolve_link.log != nullptr) {
        const double constant = reduction_log_obj_constant(model->presolve_link.log);
        const int rc = objective_constant_set(empty, model->data->model_sense * constant);
        if (rc != 0) {
            model_destroy(out);
            return rc;
        }
    }
    return 0;
}

// The steps of a presolved-model request inside the optimize bracket: the
// update, the refusals and the presolve (without restarts).  *status as
// run_presolve.
int presolve_steps(Model *model, WorkCounter *counter, int *status) {
    Env *env = model->env;
    KSM_TRY(model_update_apply(model));
    if (model_is_multi_scenario(model)) {
        log_printf(env,
                   "Getting the presolved model for a multi-scenario model is not supported\n");
        set_model_error(model, ERR_NOT_SUPPORTED, 0,
                        "Getting presolved model with multiple scenarios not supported");
        return ERR_NOT_SUPPORTED;
    }
    KSM_TRY(refuse_uncarried(model));
    KSM_TRY(model_check_objective_magnitude(model));
    if (model->remote_id > 0) {
        set_model_error(model, ERR_NOT_SUPPORTED, 0,
                        "The presolved model of a remote model is not available in this build");
        return ERR_NOT_SUPPORTED;
    }
    const int32_t no_restart = env->run.presolve_no_restart;
    env->run.presolve_no_restart = 1;
    const int rc = run_presolve(model, counter, status);
    env->run.presolve_no_restart = no_restart;
    return rc;
}

// The result of a presolved-model request into *slot: the copy of the
// presolved model, or the model of a decided status, with the caller's
// changed parameters on its environment.
int presolved_result(Model *model, int status, Model **slot) {
    if (model->presolve_link.presolved != nullptr)
        KSM_TRY(copy_presolved(model, slot));
    else
        KSM_TRY(decided_model(model, status, slot));
    if (*slot == nullptr) return 0;
    Env *target = (*slot)->env;
    KSM_TRY(KSMresetparams(target));
    return params_copy_changed(model->env, target);
}

}  // namespace

int presolved_model_build(Model *model, Model **slot, int untransformed) {
    (void)untransformed;  // this build keeps no separate untransformed model
    *slot = nullptr;
    // Inside one of the model's own callbacks the model check lets the call
    // through, but presolve would change and free what the running solve
    // works on (its presolved model, scaling and workspace).
    KSM_TRY(callback_refuse_busy_model(model, "presolve the model"));
    Env *env = model->env;
    ParamValues &pv = env->pv;
    const int as_mip = model->data->as_mip;
    // The request's change to this one on the model's environment is
    // visible to a callback until it is put back below.
    RunSettings caller = run_settings_keep();
    caller.mip.force_mip = pv.KEST_PAR_FORCEMIP;
    WorkCounter counter;
    work_counter_init(&counter, 1);
    print_version_banner(env, 0);
    optimize_begin(model, &counter);
    int status = 0;
    const int presolved = presolve_steps(model, &counter, &status);
    model->data->as_mip = as_mip;
    run_settings_apply(env, &caller, nullptr);
    optimize_end(model, &counter);
    const int rc = presolved != 0 ? presolved : presolved_result(model, status, slot);
    if (rc != 0) {
        model_destroy(slot);
        set_model_default_error_message(model, rc);
    }
    return rc;
}

extern "C" KSM_API int KSMpresolvemodel(KSMmodel *model, KSMmodel **result) {
    KSM_TRY(KSMcheckmodel(model));
    if (result == nullptr) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 1, "NULL 'result' argument supplied");
        return ERR_INVALID_ARGUMENT;
    }
    *result = nullptr;
    Env *env = model->env;
    LocaleGuard locale{};
    bool set_in_call = false;
    int rc = 0;
    if (env->run.in_api_call == 0) {
        KSM_TRY(push_c_locale(env, &locale));
        env->run.in_api_call = 1;
        set_in_call = true;
    }
    const int api = env->context.api_type;
    const bool handler = api == API_TYPE_PYTHON || api == API_TYPE_CL;
    if (handler) install_sigint_handler(model);
    // The server presolves a remote model; the new record stands for its
    // presolved model.
    rc = model->remote_id > 0 ? remote_presolve_model(model, result)
                              : presolved_model_build(model, result, 1);
    if (handler) restore_sigint_handler(model);
    set_model_default_error_message(model, rc);
    if (set_in_call) {
        env->run.in_api_call = 0;
        if (*result != nullptr && (*result)->env != nullptr) (*result)->env->run.in_api_call = 0;
        pop_c_locale(&locale);
    }
    return rc;
}
