// The internal optimize: the one routine every optimization passes through,
// for user models and for the sub-models the solvers build.  It applies
// pending updates, settles the forced modes (a continuous model solved as a
// MIP, a convex model solved as an NLP), routes multi-scenario models to
// their driver, runs the dispatch and retries a continuous model that turns
// out to be non-convex.  Everything it changes lasts for the call only,
// except the non-convex mark of a retried model.
#include "optimize/optimize.h"

#include "files/file_dispatch.h"
#include "model/callbacks.h"
#include "model/coef_stats.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/nlfunc.h"
#include "model/presolve_link.h"
#include "optimize/solver_entries.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/work.h"

namespace {

// What the call changes and restores on every exit.
struct InternalSaved {
    int as_mip;
    // The caller's KEST_PAR_FORCEMIP, OptimalityTarget and Method: the
    // run's changes to them on the model's environment are visible to a
    // callback until they are put back at the end.
    RunSettings params;
    double time_base;
    double work_base;
    int work_kind;
    double work_factor;
};

// The data carry the state of an earlier solve that a MIP run must not see.
bool has_previous_solve(const Model *model) {
    return model->simplex != nullptr || model->data->scaling.method != 0;
}

int internal_nonconvex_retry(Model *model, int rc, WorkCounter *counter) {
    Env *env = model->env;
    const int nonconvex = env->pv.NonConvex;
    if ((rc != ERR_Q_NOT_PSD && rc != ERR_QCP_EQUALITY_CONSTRAINT) ||
        model_is_mip_like(model) || !(nonconvex > 1 || nonconvex == -1))
        return rc;
    if (env->pv.OptimalityTarget == 0 && env->pv.QCPDual != 0 && nonconvex == -1) {
        log_printf(env, "\n");
        log_printf(env, "Error: Continuous model is non-convex but QCP duals are requested.\n");
        log_printf(env, "       Either set QCPDuals to 0, or set NonConvex to 2 to solve model as a "
                        "MIP.\n");
        log_printf(env, "\n");
        return rc;
    }
    model->data->nonconvex_flag = 1;
    log_printf(env, "\n");
    log_printf(env, "Continuous model is non-convex -- ");
    log_printf(env, use_local_nl_solve(model) ? "solving with NL barrier\n" : "solving as a MIP\n");
    log_printf(env, "\n");
    model_destroy(&model->presolve_link.presolved);
    reduction_log_free(env, &model->presolve_link);
    return optimize_dispatch(model, 0, counter);
}

int internal_body(Model *model, const InternalSaved *saved, WorkCounter *counter) {
    Env *env = model->env;
    optimize_update_work_check(model);
    int rc = 0;
    KSM_TRY(model_update_apply(model));
    ModelData *d = model->data;

    model->optimize.time_base = counter->start_time < 0.0 ? 0.0 : wall_clock() - counter->start_time;
    model->optimize.work_base = counter->work;
    callback_clear_posted(env, env->callbacks.callback_context);

    if (env->pv.OptimalityTarget == 1 && env->pv.KEST_PAR_FORCEMIP == 1) {
        set_model_error(model, ERR_NOT_FOR_MIP, 1,
                        "KEST_PAR_FORCEMIP = 1 is incompatible with OptimalityTarget = 1");
        return ERR_NOT_FOR_MIP;
    }
    env->pv.KEST_PAR_FORCEMIP = 0;
    if (!model_is_mip_like(model)) {
        if (saved->params.mip.force_mip == 1) {
            d->as_mip = 1;
            log_printf(env, "Solving continuous model as a MIP\n");
        } else if (env->pv.KEST_PAR_FORCENLP != 0) {
            env->pv.OptimalityTarget = 1;
            env->pv.Method = METHOD_NL_BARRIER;
            log_printf(env, "Solving convex model as an NLP\n");
        }
    }
    if (model_is_mip_like(model) && has_previous_solve(model) && (rc = model_reset(model, 0)) != 0)
        return rc;

    if (env->pv.KEST_PAR_DUMP != 0 && model->optimize.async_state == 0 &&
        (rc = write_model_files(model, "kestrum", counter)) != 0)
        return rc;

    if (d->num_scenarios >= 1) {
        KSM_TRY(print_model_summary(model, "Optimize"));
        KSM_TRY(print_coefficient_statistics(model, 1));
        return optimize_multiscenario(model, counter);
    }

    rc = optimize_dispatch(model, 1, counter);
    return internal_nonconvex_retry(model, rc, counter);
}

}  // namespace

int optimize_internal(Model *model, WorkCounter *counter) {
    if (model == nullptr || model->env == nullptr) return ERR_NULL_ARGUMENT;
    if (model->data == nullptr) {
        set_model_error(model, ERR_DATA_NOT_AVAILABLE, 0, "Model has no data to optimize");
        return ERR_DATA_NOT_AVAILABLE;
    }
    WorkCounter local_counter;
    if (counter == nullptr) {
        work_counter_init(&local_counter, 1);
        counter = &local_counter;
    }
    Env *env = model->env;
    const ModelData *d = model->data;
    InternalSaved saved{};
    saved.as_mip = d->as_mip;
    saved.params = run_settings_keep();
    saved.params.mip.force_mip = env->pv.KEST_PAR_FORCEMIP;
    saved.params.lp.optimality_target = env->pv.OptimalityTarget;
    saved.params.lp.method = env->pv.Method;
    saved.time_base = model->optimize.time_base;
    saved.work_base = model->optimize.work_base;
    saved.work_kind = -1;
    saved.work_factor = WORK_NOTHING_SAVED;
    work_counter_set_kind(env, counter, WORK_KIND_DRIVER, d->num_vars, d->num_constrs, d->num_nzs,
                          &saved.work_kind, &saved.work_factor);

    model->links.self = model;
    if (model->presolve_link.presolved != nullptr) model->presolve_link.presolved->links.original = model;

    int rc = internal_body(model, &saved, counter);

    callback_clear_posted(env, env->callbacks.callback_context);
    if (model->data != nullptr) model->data->as_mip = saved.as_mip;
    run_settings_apply(env, &saved.params, nullptr);
    model->optimize.time_base = saved.time_base;
    model->optimize.work_base = saved.work_base;
    work_counter_restore_kind(counter, &saved.work_kind, &saved.work_factor);
    return rc;
}

WorkCounter *driver_work_enter(Env *env, const ModelData *d, WorkCounter *counter, DriverWork *dw) {
    return work_counter_enter_kind(env, counter, &dw->local, WORK_KIND_DRIVER, d->num_vars,
                                   d->num_constrs, d->num_nzs, &dw->saved_kind,
                                   &dw->saved_factor);
}

void driver_work_leave(WorkCounter *counter, DriverWork *dw) {
    work_counter_restore_kind(counter, &dw->saved_kind, &dw->saved_factor);
}
