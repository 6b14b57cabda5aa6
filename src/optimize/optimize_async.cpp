// Asynchronous optimization: KSMoptimizeasync hands the run to a thread of
// its own, which runs optimize_run and releases the model when the run
// ends; KSMsync waits for that end and returns the run's code.
//
// The thread and the host's thread share the model's busy mark, its
// asynchronous state and the run's code.  They are read and written as
// atomics; the thread writes the code and the state before it clears the
// busy mark (release), so a host that sees the model idle also sees the
// result, and after that the thread no longer touches the model.
#include <atomic>
#include <cstring>

#include "kestrum_c.h"
#include "model/async_progress.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_interrupt.h"
#include "optimize/optimize.h"
#include "remote/remote_model.h"
#include "remote/remote_run.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/interrupt.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

int32_t async_load(int32_t &field) {
    return std::atomic_ref<int32_t>(field).load(std::memory_order_acquire);
}

void async_store(int32_t &field, int32_t value) {
    std::atomic_ref<int32_t>(field).store(value, std::memory_order_release);
}

// The hand-over from the starting thread: the run begins only once the
// model holds the thread's handle (the run reads it), and the starter
// returns only once the thread has taken the model (the record lives on
// the starter's stack).
struct AsyncStart {
    Model *model;
    int32_t handle_stored;
    int32_t model_taken;
};

// The message of a failed run is kept with the model until KSMsync reports
// it: calls the host makes on the model between the end of the run and the
// wait (a poll of Status, say) clear the environment's message.
// The host may change the buffer meanwhile: the text is taken through a
// bounded copy.
void async_keep_message(Model *model, int rc) {
    Env *env = model->env;
    env_free_clear(env, model->optimize.async_message);
    if (rc == 0 || env->shared.error_text == nullptr) return;
    char text[KSM_MAX_STRLEN];
    KSMsnprintf(text, sizeof text, "%s", env->shared.error_text);
    if (text[0] == '\0') return;
    const size_t length = std::strlen(text);
    model->optimize.async_message = static_cast<char *>(env_malloc(env, length + 1));
    if (model->optimize.async_message != nullptr) std::memcpy(model->optimize.async_message, text, length + 1);
}

// Puts the message of the run whose code KSMsync returns back into the
// environment; the default text of the code when none could be kept.
void async_report_message(Model *model, int rc) {
    Env *env = model->env;
    if (rc != 0) {
        if (model->optimize.async_message != nullptr)
            set_env_error(env, rc, 1, "%s", model->optimize.async_message);
        else
            set_model_default_error_message(model, rc);
    }
    env_free_clear(env, model->optimize.async_message);
}

// The callback an asynchronous run installs when the host has none, so that
// the progress points of the simplex, the MIP (progress and solutions), the
// barrier and the first-order method fire and fill the progress record.
int async_progress_callback(Model *model, void *cbdata, int where, void *usrdata) {
    (void)model, (void)cbdata, (void)where, (void)usrdata;
    return 0;
}

constexpr int ASYNC_PROGRESS_WHERE_MASK = (1 << CB_WHERE_SIMPLEX) | (1 << CB_WHERE_MIP) |
                                          (1 << CB_WHERE_MIPSOL) | (1 << CB_WHERE_BARRIER) |
                                          (1 << CB_WHERE_PDHG);

// Runs the optimize with a callback active: the host's, or the do-nothing
// one, which is removed again afterwards.
int async_run_with_progress(Model *model) {
    Env *env = model->env;
    if (env->callbacks.active_callback == nullptr)
        env->callbacks.active_callback = env->callbacks.callback;
    if (env->callbacks.active_callback != nullptr) return optimize_run(model);
    const UserCallbackFn captured = env->callbacks.captured_callback;
    int rc = 0;
    KSM_TRY_GOTO(install_callback(env, model, async_progress_callback, nullptr, nullptr, 1,
                                  ASYNC_PROGRESS_WHERE_MASK));
    KSM_TRY_GOTO(optimize_run(model));
cleanup:
    if (env->callbacks.active_callback == async_progress_callback)
        env->callbacks.active_callback = nullptr;
    env->callbacks.captured_callback = captured;
    return rc;
}

void async_thread_main(void *arg) {
    AsyncStart *start = static_cast<AsyncStart *>(arg);
    int64_t passes = 0;
    while (async_load(start->handle_stored) == 0) spin_backoff(&passes, 1);
    Model *model = start->model;
    async_own_model = model;
    // The run parses and prints numbers on this thread: it gets the "C"
    // locale of its own, whatever the host's thread uses.
    LocaleGuard locale{};
    push_c_locale(nullptr, &locale);

    async_store(model->optimize.async_state, 2);
    async_store(start->model_taken, 1);  // start is not touched after this
    int rc = async_run_with_progress(model);
    // As in KSMoptimize: the default text of 10001 must not replace the
    // message of the run.
    if (rc == ERR_OUT_OF_MEMORY)
        set_model_error(model, rc, 0, "Optimization exhausted available memory");
    else
        set_model_default_error_message(model, rc);
    async_keep_message(model, rc);
    restore_sigint_handler(model);

    async_store(model->optimize.async_result, rc);
    async_store(model->optimize.async_state, 1);
    pop_c_locale(&locale);
    async_store(model->run.busy, 0);
}

}  // namespace

int async_optimize_start(Model *model) {
    Env *env = model->env;
    // A previous asynchronous run of the model has ended (the model was not
    // busy); its thread is joined before a new one starts.
    if (model->optimize.async_thread != nullptr) os_thread_join(env, &model->optimize.async_thread);
    async_store(model->optimize.async_result, 0);
    env_free_clear(env, model->optimize.async_message);
    // A fresh progress record for the run, in place before the thread
    // exists; the host's queries read it under the master's run lock.
    Env *master = env->shared.master != nullptr ? env->shared.master : env;
    AsyncProgress *progress = nullptr;
    if (master->owner.async_lock != nullptr) mutex_lock(master->owner.async_lock);
    env_free_clear(env, model->optimize.async_progress);
    progress = static_cast<AsyncProgress *>(env_malloc(env, sizeof(AsyncProgress)));
    if (progress != nullptr) async_progress_init(progress, model);
    model->optimize.async_progress = progress;
    if (master->owner.async_lock != nullptr) mutex_unlock(master->owner.async_lock);
    if (progress == nullptr) {
        async_store(model->optimize.async_state, 0);
        set_model_error(model, ERR_OUT_OF_MEMORY, 0, "Unable to start the asynchronous optimization");
        return ERR_OUT_OF_MEMORY;
    }

    AsyncStart start{model, 0, 0};
    OsThread *thread = nullptr;
    int rc = os_thread_start(env, async_thread_main, &start, &thread);
    if (rc != 0) {
        async_store(model->optimize.async_state, 0);
        set_model_error(model, rc, 0, "Unable to start the asynchronous optimization");
        return rc;
    }
    model->optimize.async_thread = thread;
    async_store(start.handle_stored, 1);
    // Return once the run is under way.
    int64_t passes = 0;
    while (async_load(start.model_taken) == 0) spin_backoff(&passes, 1);
    return 0;
}

// A remote model's run is the session's: its loop runs on the run record's
// thread, which the record joins.  The result is the server's final status
// (with its message), else the run's first error.
int async_wait_remote(Model *model) {
    RemoteRun *run = remote_run_of(model->env);
    if (run == nullptr) return 0;
    int64_t passes = 0;
    while (remote_run_busy_for(model)) {
        if (passes < 200000) {
            spin_pause(passes >= 10000);
            passes++;
        } else {
            sleep_us(1000.0);
        }
    }
    if (run->model != model) return 0;
    const int status = run->final_status.load(std::memory_order_acquire);
    if (status != 0) {
        remote_report_error(model->env, status);
        return status;
    }
    return run->first_error.load(std::memory_order_acquire);
}

int async_wait(Model *model) {
    Env *env = model->env;
    if (model->remote_id < 0) return 0;
    if (model->remote_id > 0) return async_wait_remote(model);
    if (model->optimize.async_thread == nullptr) return async_load(model->optimize.async_result);
    for (int polls = 0; async_load(model->run.busy) != 0; polls++)
        sleep_us(polls < 100 ? 1000.0 : 10000.0);
    os_thread_join(env, &model->optimize.async_thread);
    return async_load(model->optimize.async_result);
}

// KSMsync does not clear the environment's message at entry: a run that
// failed reports its own message through it.
extern "C" KSM_API int KSMsync(KSMmodel *model) {
    KSM_TRY(check_model(model, 0));
    // A wait for the run from inside it (a callback) would never end.
    bool refused = async_own_model == model;
    if (!refused && async_load(model->optimize.async_state) == 0 && model->optimize.async_thread == nullptr) {
        // No asynchronous run to wait for; a model busy otherwise (a
        // blocking optimize on another thread) cannot be synchronized.
        if (async_load(model->run.busy) == 0) return 0;
        refused = true;
    }
    if (refused) {
        force_default_error_message(model->env, ERR_IN_PROGRESS);
        return ERR_IN_PROGRESS;
    }
    int rc = async_wait(model);
    callback_disarm(model->env);
    // The run's code has been handed over: the model is back to
    // synchronous operation.
    async_store(model->optimize.async_state, 0);
    async_store(model->optimize.async_result, 0);
    // A remote run's message is the server's, fetched by the wait.
    if (model->remote_id <= 0) async_report_message(model, rc);
    return rc;
}
