// The exported optimize calls and the bookkeeping around a run: locale,
// interrupt handler, busy mark, callback arming, banner, recording, the
// update-work check, the sign convention of the objective limits of a
// maximization model, and the result file.  The choice and running of an
// algorithm begins in optimize_internal.
#include <atomic>
#include <cstring>

#include "files/file_dispatch.h"
#include "kestrum_c.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_interrupt.h"
#include "model/solution.h"
#include "optimize/iis/iis_driver.h"
#include "optimize/optimize.h"
#include "optimize/optimize_entry.h"
#include "optimize/solver_entries.h"
#include "remote/remote_model.h"
#include "replay/record_model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/interrupt.h"
#include "runtime/limits.h"
#include "runtime/logging.h"
#include "runtime/run_settings.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// Calling-interface codes whose hosts print their own callback statistics.
int optimize_api_prints_callback_stats(int api_type) {
    return api_type == API_TYPE_MATLAB || api_type == API_TYPE_R ||
           api_type == API_TYPE_BATCH_WORKER;
}

// The model check of the optimize calls.  Inside one of the model's own
// callbacks the check lets calls through on the busy model; a second run
// of that model is still refused.
int optimize_check_idle(Model *model) {
    KSM_TRY(begin_model_call(model, 1));
    return callback_refuse_busy_model(model, "optimize the model");
}

int optimize_api_wants_sigint(int api_type) {
    return api_type == API_TYPE_PYTHON || api_type == API_TYPE_CL;
}

// Termination requests made before a run have no effect on it.
void optimize_clear_run_flags(Model *model) {
    Env *env = model->env;
    env_terminate_reset(env);
    terminate_flag_write(&env->stop.solved_elsewhere, 0);
    terminate_flag_write(&env->stop.terminate_marker, 0);
    env->callbacks.proceed_flag = 0;
    model->optimize.run_marker = 0;
}

void optimize_set_busy(Model *model, int value) {
    std::atomic_ref<int32_t>(model->run.busy).store(value, std::memory_order_release);
}

int text_ends_with(const char *text, size_t length, const char *suffix) {
    size_t n = std::strlen(suffix);
    return length > n && std::strcmp(text + length - n, suffix) == 0;
}

// An IIS result file: a name longer than its ".ilp", ".ilp.gz" or
// ".ilp.bz2" ending.
int optimize_is_iis_file(const char *name) {
    size_t length = std::strlen(name);
    return text_ends_with(name, length, ".ilp") || text_ends_with(name, length, ".ilp.gz") ||
           text_ends_with(name, length, ".ilp.bz2");
}

// Writes the ResultFile of a successful run; failures are logged as
// warnings and never change the code of the run.
void optimize_write_result_file(Model *model, const char *name) {
    Env *env = model->env;
    int status = 1;
    KSMgetintattr(model, "Status", &status);
    if ((status == KSM_INFEASIBLE || status == KSM_INF_OR_UNBD) && optimize_is_iis_file(name)) {
        int rc = model->remote_id > 0 ? remote_compute_iis(model) : iis_driver(model);
        if (rc != 0) {
            log_printf(env, "Error: IIS computation stopped with error code %d\n", rc);
            log_printf(env, "\n");
            log_printf(env, "Warning: unable to write requested result file '%s'\n", name);
            log_printf(env, "\n");
            return;
        }
    }
    int rc = file_write_dispatch(model, name);
    log_printf(env, "\n");
    if (rc == 0)
        log_printf(env, "Wrote requested result file '%s'\n", name);
    else
        log_printf(env, "Warning: unable to write requested result file '%s'\n", name);
    log_printf(env, "\n");
}

int optimize_record_call(Model *model) {
    if (!model->recording) return 0;
    KSM_TRY(record_update_model(model));
    return record_optimize_call(model);
}

// The objective limits of the model's Env and of its concurrent Envs,
// one record to an Env, saved before the sign flip of a maximization.  The
// flipped limits are what a callback reads on those environments during
// the run; the caller's are back afterwards.
struct ObjectiveLimits {
    int count;
    RunSettings *values;
};

Env *optimize_limit_env(Model *model, int i) {
    return i == 0 ? model->env : model->child_envs.concurrent[i - 1];
}

// Saves the limits and negates each one that is not at its inactive
// default.  Every algorithm minimizes.
int optimize_flip_objective_limits(Model *model, ObjectiveLimits *saved) {
    int count = 1 + (model->child_envs.concurrent != nullptr ? model->child_envs.num_concurrent : 0);
    saved->values =
        static_cast<RunSettings *>(env_malloc(model->env, sizeof(RunSettings) * size_t(count)));
    if (saved->values == nullptr) return ERR_OUT_OF_MEMORY;
    saved->count = count;
    for (int i = 0; i < count; i++) {
        saved->values[i] = run_settings_keep();
        Env *env = optimize_limit_env(model, i);
        if (env == nullptr) continue;  // a concurrent slot never filled
        const ParamValues &pv = env->pv;
        RunSettings flipped = run_settings_keep();
        flipped.limit.cutoff = pv.Cutoff < 1e100 ? -pv.Cutoff : pv.Cutoff;
        flipped.limit.best_obj_stop = pv.BestObjStop > -1e100 ? -pv.BestObjStop : pv.BestObjStop;
        flipped.limit.best_bd_stop = pv.BestBdStop < 1e100 ? -pv.BestBdStop : pv.BestBdStop;
        run_settings_apply(env, &flipped, &saved->values[i]);
    }
    return 0;
}

void optimize_restore_objective_limits(Model *model, const ObjectiveLimits *saved) {
    for (int i = 0; i < saved->count; i++) {
        Env *env = optimize_limit_env(model, i);
        if (env == nullptr) continue;
        run_settings_apply(env, &saved->values[i], nullptr);
    }
}

// After a run the Status attribute reads a status code.  A run that ended
// with an error, of the library or a user callback's return value, has left
// its code in the status on some paths (the LP driver reports with it); the
// model then reads as loaded, and the code is the call's result.
void optimize_settle_code(int32_t *status) {
    if (*status < KSM_LOADED || *status > KSM_LOCALLY_INFEASIBLE) *status = KSM_LOADED;
}

void optimize_settle_status(Model *model) {
    optimize_settle_code(&model->status);
    if (model->mip_result != nullptr) optimize_settle_code(&model->mip_result->status);
    if (model->solution_vectors != nullptr) optimize_settle_code(&model->solution_vectors->status);
}

}  // namespace

int solfiles_noop_callback(Model *model, void *cbdata, int where, void *usrdata) {
    (void)model;
    (void)cbdata;
    (void)where;
    (void)usrdata;
    return 0;
}

void optimize_update_work_check(Model *model) {
    const ModelData *d = model->data;
    double vars = d->num_vars;
    double threshold = 10.0 * (vars + double(d->num_constrs) + vars * double(d->num_obj)) + 1e7 +
                       1000.0 * (double(d->num_nzs) + double(d->num_qnzs) + double(d->num_qcnzs));
    if (model->updates.work > threshold) {
        Env *env = model->env;
        log_printf(env, "\n");
        log_printf(env, "Warning: excessive time spent in model updates.\n");
        log_printf(env, "Consider calling update less frequently.\n");
        log_printf(env, "\n");
    }
    model->updates.work = 0.0;
}

namespace {

// The run of a local model inside the bracket: the update, the objective
// check and the internal optimize, with the objective limits of a
// maximization negated into *saved (restored by the caller).
int optimize_local(Model *model, ObjectiveLimits *saved, WorkCounter *counter) {
    optimize_update_work_check(model);
    KSM_TRY(model_update_apply(model));
    KSM_TRY(model_check_objective_magnitude(model));
    if (model->data->model_sense == -1) KSM_TRY(optimize_flip_objective_limits(model, saved));
    const EnvTestHooks *hooks = env_test_hooks(model->env);
    const int probed =
        hooks->optimize_probe != nullptr ? hooks->optimize_probe(model) : OPTIMIZE_PROBE_CONTINUE;
    return probed != OPTIMIZE_PROBE_CONTINUE ? probed : optimize_internal(model, counter);
}

// The recording of a finished run: the model's counts, then its results.
int optimize_record_results(Model *model) {
    KSM_TRY(record_model_counts(model));
    return record_model_results(model);
}

// What an asynchronous optimize does before its run: the model files of
// KEST_PAR_DUMP and the recording of the call.
int optimize_async_prepare(Model *model) {
    if (model->env->pv.KEST_PAR_DUMP != 0) {
        WorkCounter counter;
        work_counter_init(&counter, 0);
        KSM_TRY(write_model_files(model, "kestrum", &counter));
    }
    return optimize_record_call(model);
}

// The submission of a batch job: the update, the tag check, the version
// line and the submission.
int optimize_batch_submit(Model *model, char *batchid) {
    KSM_TRY(KSMupdatemodel(model));
    int tagged = 0;
    KSM_TRY(KSMgetintattr(model, "NumTagged", &tagged));
    if (tagged == 0) {
        set_model_error(model, ERR_INVALID_ARGUMENT, 1,
                        "Cannot submit a batch-job optimization without tagging at least one "
                        "model element");
        return ERR_INVALID_ARGUMENT;
    }
    optimize_print_version_line(model->env);
    if (model->remote_id > 0) {
        set_model_error(model, ERR_NOT_SUPPORTED, 1, "Not implemented for regular environments");
        return ERR_NOT_SUPPORTED;
    }
    return batch_submit(model, batchid);
}

}  // namespace

int optimize_run(Model *model) {
    WorkCounter counter;
    work_counter_init(&counter, 1);

    int async_state = std::atomic_ref<int32_t>(model->optimize.async_state).load();
    if (async_state == 1 && model->remote_id == 0) return async_optimize_start(model);

    optimize_begin(model, &counter);
    int rc = 0;
    ObjectiveLimits saved{0, nullptr};
    if (model->remote_id > 0) {
        rc = remote_model_optimize(model);
    } else {
        rc = optimize_local(model, &saved, &counter);
        if (saved.values != nullptr) optimize_restore_objective_limits(model, &saved);
    }
    optimize_settle_status(model);
    if (rc == 0 && model->recording) rc = optimize_record_results(model);
    optimize_end(model, &counter);
    env_free(model->env, saved.values);
    return rc;
}

int optimize_start_async(Model *model) {
    std::atomic_ref<int32_t>(model->optimize.async_state).store(1);
    return optimize_run(model);
}

extern "C" KSM_API int KSMoptimize(KSMmodel *model) {
    int rc = optimize_check_idle(model);
    if (rc != 0) {
        if (rc == ERR_OUT_OF_MEMORY)
            set_model_error(model, rc, 0, "Optimization exhausted available memory");
        return rc;
    }
    Env *env = model->env;
    // A finished asynchronous run of this model is over: its thread is
    // joined and this run is an ordinary, blocking one.
    if (model->optimize.async_thread != nullptr) os_thread_join(env, &model->optimize.async_thread);
    std::atomic_ref<int32_t>(model->optimize.async_state).store(0);

    LocaleGuard locale{};
    int outer_call = env->run.in_api_call;
    int result = push_c_locale(env, &locale);
    if (result == 0) {
        env->run.in_api_call = 1;
        if (optimize_api_wants_sigint(env->context.api_type)) install_sigint_handler(model);
        optimize_clear_run_flags(model);
        optimize_set_busy(model, 1);
        model->optimize.solfile_counter = 0;
        env->callbacks.active_callback = env->callbacks.callback;

        print_version_banner(env, 0);
        result = optimize_record_call(model);
        if (result == 0 && env->pv.SolFiles != nullptr && env->pv.SolFiles[0] != '\0' &&
            env->callbacks.active_callback == nullptr)
            result = install_callback(env, model, solfiles_noop_callback, nullptr, nullptr, 1,
                                      1 << CB_WHERE_MIPSOL);
        if (result == 0) {
            result = optimize_run(model);
            if (result != 0) freeze_error_message(model);
            CallbackContext *ctx = env->callbacks.callback_context;
            if (env->callbacks.active_callback != nullptr && ctx != nullptr && ctx->internal == 0 &&
                !optimize_api_prints_callback_stats(env->context.api_type)) {
                log_printf(env, "\n");
                log_printf(env, "User-callback calls %.0lf, time in user-callback %.2lf sec\n",
                           ctx->calls, ctx->callback_time);
            }
        }
    }
    unfreeze_error_message(model);
    // The default message of 10001 would replace the message of the run;
    // out of memory only adds one when there is none.
    if (result == ERR_OUT_OF_MEMORY)
        set_model_error(model, result, 0, "Optimization exhausted available memory");
    else
        set_model_default_error_message(model, result);
    optimize_set_busy(model, 0);

    if (result == 0 && env->pv.ResultFile != nullptr && env->pv.ResultFile[0] != '\0')
        optimize_write_result_file(model, env->pv.ResultFile);

    callback_disarm(env);
    restore_sigint_handler(model);
    pop_c_locale(&locale);
    env->run.in_api_call = outer_call;
    return result;
}

// The asynchronous start of a model the library drives itself (the
// workers of a distributed run): as KSMoptimizeasync, but the callback the
// library installed on the model's environment stays the active one.
int optimize_start_async_internal(Model *model) {
    KSM_TRY(optimize_check_idle(model));
    Env *env = model->env;
    LocaleGuard locale{};
    int outer_call = env->run.in_api_call;
    int rc = push_c_locale(env, &locale);
    if (rc == 0) {
        env->run.in_api_call = 1;
        rc = optimize_async_prepare(model);
        if (rc != 0) restore_sigint_handler(model);
    }
    if (rc == 0) {
        optimize_clear_run_flags(model);
        optimize_set_busy(model, 1);
        rc = optimize_start_async(model);
        restore_sigint_handler(model);
        if (rc != 0) {
            set_model_default_error_message(model, rc);
            optimize_set_busy(model, 0);
        }
    }
    pop_c_locale(&locale);
    env->run.in_api_call = outer_call;
    return rc;
}

extern "C" KSM_API int KSMoptimizeasync(KSMmodel *model) {
    KSM_TRY(optimize_check_idle(model));
    Env *env = model->env;

    LocaleGuard locale{};
    int outer_call = env->run.in_api_call;
    int rc = push_c_locale(env, &locale);
    if (rc == 0) {
        env->run.in_api_call = 1;
        env->callbacks.active_callback = env->callbacks.callback;
        rc = optimize_async_prepare(model);
        if (rc != 0) {
            restore_sigint_handler(model);
            callback_disarm(env);
        }
    }
    if (rc == 0) {
        optimize_clear_run_flags(model);
        optimize_set_busy(model, 1);
        std::atomic_ref<int32_t>(model->optimize.async_state).store(1);
        rc = optimize_run(model);
        restore_sigint_handler(model);
        if (rc != 0) {
            // The run did not start on its thread (or a remote run ended at
            // once): nothing else will release the model.
            callback_disarm(env);
            set_model_default_error_message(model, rc);
            optimize_set_busy(model, 0);
        }
    }
    pop_c_locale(&locale);
    env->run.in_api_call = outer_call;
    return rc;
}

extern "C" KSM_API int KSMoptimizebatch(KSMmodel *model, char *batchid) {
    int rc;
    if (batchid == nullptr) {
        rc = optimize_check_idle(model);
        if (rc != 0) return rc;
        set_model_error(model, ERR_NULL_ARGUMENT, 1,
                        "Must provide a valid pointer to store the resulting batchID");
        return ERR_NULL_ARGUMENT;
    }
    batchid[0] = '\0';
    KSM_TRY(optimize_check_idle(model));
    Env *env = model->env;

    LocaleGuard locale{};
    int outer_call = env->run.in_api_call;
    rc = push_c_locale(env, &locale);
    if (rc == 0) {
        env->run.in_api_call = 1;
        if (optimize_api_wants_sigint(env->context.api_type)) install_sigint_handler(model);
        rc = optimize_batch_submit(model, batchid);
    }
    set_model_default_error_message(model, rc);
    restore_sigint_handler(model);
    pop_c_locale(&locale);
    env->run.in_api_call = outer_call;
    return rc;
}
