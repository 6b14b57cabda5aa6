// The remote run record: its creation, reset, thread, end and release, the
// busy tests every remote operation makes, and the values the client loop
// stores for KSMcbget and the host's attribute queries.
#include "remote/remote_run.h"

#include <new>

#include "model/model.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/threads.h"
#include "runtime/text.h"
#include "runtime/work.h"

namespace {

Env *master_of(Env *env) {
    return env->shared.master != nullptr ? env->shared.master : env;
}

void state_store(int32_t &field, int32_t value) {
    std::atomic_ref<int32_t>(field).store(value, std::memory_order_release);
}

int32_t state_load(int32_t &field) {
    return std::atomic_ref<int32_t>(field).load(std::memory_order_acquire);
}

// The values that stay from one run to the next: set once, when the record
// is made.
void run_first_values(RemoteRun *run) {
    *remote_run_slot(run, 3503) = -1.0;
    *remote_run_slot(run, 3506) = -1.0;
    *remote_run_slot(run, 3504) = -1e100;
    run->mip_message_count = -1.0;
}

// The fields reset for every run.
void run_reset(RemoteRun *run, Model *model) {
    run->model = model;
    run->terminate_request.store(0, std::memory_order_relaxed);
    run->proceed_request.store(0, std::memory_order_relaxed);
    run->stop_objective.store(-1, std::memory_order_relaxed);
    run->additions_pending.store(0, std::memory_order_relaxed);
    run->param_name.store(nullptr, std::memory_order_relaxed);
    run->param_value.store(nullptr, std::memory_order_relaxed);
    run->first_error.store(0, std::memory_order_relaxed);
    run->final_status.store(0, std::memory_order_relaxed);
    async_progress_init(&run->progress, model);
    // The values of the last run, apart from the four that persist.
    const double kept[4] = {*remote_run_slot(run, 3503), *remote_run_slot(run, 3504),
                            *remote_run_slot(run, 3506), run->mip_message_count};
    for (auto &group : run->values)
        for (double &v : group) v = 0.0;
    *remote_run_slot(run, 3503) = kept[0];
    *remote_run_slot(run, 3504) = kept[1];
    *remote_run_slot(run, 3506) = kept[2];
    run->mip_message_count = kept[3];
    run->server_memory = 0.0;
    run->server_peak_memory = 0.0;
    for (int32_t &c : run->iis_counters) c = -1;
    run->solution = nullptr;
    run->busy.store(1, std::memory_order_release);
}

}  // namespace

RemoteRun *remote_run_of(Env *env) {
    return env != nullptr ? master_of(env)->owner.remote_run : nullptr;
}

double *remote_run_slot(RemoteRun *run, int what) {
    const int group = what / 1000;
    const int rest = what % 1000;
    if (group < 0 || group >= RUN_VALUE_GROUPS) return nullptr;
    int offset = -1;
    if (rest >= 0 && rest < 12) offset = rest;
    if (rest >= 500 && rest < 512) offset = 12 + rest - 500;
    return offset >= 0 ? &run->values[group][offset] : nullptr;
}

void remote_run_store(RemoteRun *run, int what, double value) {
    double *slot = remote_run_slot(run, what);
    if (slot != nullptr) *slot = value;
    async_progress_feed(&run->progress, what, value);
}

void remote_run_lock(Env *env) {
    Mutex *lock = master_of(env)->owner.async_lock;
    if (lock != nullptr) mutex_lock(lock);
}

void remote_run_unlock(Env *env) {
    Mutex *lock = master_of(env)->owner.async_lock;
    if (lock != nullptr) mutex_unlock(lock);
}

int remote_run_prepare(Model *model) {
    Env *master = master_of(model->env);
    RemoteRun *run = master->owner.remote_run;
    if (run != nullptr) {
        if (run->thread != nullptr) os_thread_join(master, &run->thread);
    } else {
        void *memory = env_calloc(master, 1, sizeof(RemoteRun));
        if (memory == nullptr) return ERR_OUT_OF_MEMORY;
        run = new (memory) RemoteRun{};
        run_first_values(run);
    }
    remote_run_lock(master);
    run_reset(run, model);
    master->owner.remote_run = run;
    remote_run_unlock(master);
    return 0;
}

int remote_run_start_thread(void (*body)(void *), Model *model) {
    Env *master = master_of(model->env);
    RemoteRun *run = master->owner.remote_run;
    if (run == nullptr) return ERR_INVALID_ARGUMENT;  // no run prepared
    if (run->thread != nullptr) os_thread_join(master, &run->thread);
    // The state is 2 before the loop can end the run and set it to 1.
    state_store(model->optimize.async_state, 2);
    const int rc = os_thread_start(master, body, model, &run->thread);
    if (rc != 0) {
        state_store(model->optimize.async_state, 1);
        int expected = 0;
        run->first_error.compare_exchange_strong(expected, rc, std::memory_order_acq_rel);
        run->busy.store(0, std::memory_order_release);
    }
    return rc;
}

void remote_run_finish(Model *model, int code) {
    Env *master = master_of(model->env);
    RemoteRun *run = master->owner.remote_run;
    remote_run_lock(master);
    // The model's marks first: a waiter that sees the run over may free the
    // model at once, so nothing of it is touched after the run's busy word.
    if (state_load(model->optimize.async_state) != 0) state_store(model->optimize.async_state, 1);
    state_store(model->run.busy, 0);
    if (run != nullptr) {
        int expected = 0;
        if (code != 0)
            run->first_error.compare_exchange_strong(expected, code, std::memory_order_acq_rel);
        // The result (first error, final status) is in place before any
        // thread can see the run as over.
        run->busy.store(0, std::memory_order_release);
    }
    remote_run_unlock(master);
}

void remote_lazy_free(Env *env, RemoteLazyBuffer *lazy) {
    env_free_clear(env, lazy->begins);
    env_free_clear(env, lazy->indices);
    env_free_clear(env, lazy->values);
    env_free_clear(env, lazy->senses);
    env_free_clear(env, lazy->rhs);
    lazy->count = 0;
    lazy->row_capacity = 0;
    lazy->nz_capacity = 0;
}

void remote_run_free(Env *env) {
    Env *master = master_of(env);
    if (master != env) return;  // only the master owns a run record
    RemoteRun *run = master->owner.remote_run;
    if (run == nullptr) return;
    // The loop's thread ends on its own once its command is over; the
    // session end (remote_env_end) has terminated and waited for it.
    if (run->thread != nullptr) os_thread_join(master, &run->thread);
    RemoteConnection *conn = master->owner.remote_connection;
    if (conn != nullptr) remote_lock(conn);
    remote_run_lock(master);
    remote_lazy_free(master, &run->lazy);
    master->owner.remote_run = nullptr;
    remote_run_unlock(master);
    if (conn != nullptr) remote_unlock(conn);
    run->~RemoteRun();
    env_free(master, run);
}

int remote_busy(Env *env) {
    const RemoteRun *run = remote_run_of(env);
    return run != nullptr ? run->busy.load(std::memory_order_acquire) : 0;
}

int remote_run_busy_for(const Model *model) {
    const RemoteRun *run = remote_run_of(model->env);
    if (run == nullptr || run->model != model) return 0;
    return run->busy.load(std::memory_order_acquire);
}

void remote_run_wait_idle(Env *env) {
    int64_t passes = 0;
    while (remote_busy(env)) {
        if (passes < 200000) {
            spin_pause(passes >= 10000);
            passes++;
        } else {
            sleep_us(1000.0);
        }
    }
}

void remote_run_peek(Model *model, int *node_status, double *node_bound, int *node_level,
                     int *node_lp_count, double *mip_messages) {
    RemoteRun *run = remote_run_of(model->env);
    if (run == nullptr) {
        *node_status = -1;
        *node_bound = -1e100;
        *node_level = -1;
        *node_lp_count = -1;
        *mip_messages = -1.0;
        return;
    }
    remote_run_lock(model->env);
    *node_status = static_cast<int>(*remote_run_slot(run, 3503));
    *node_bound = *remote_run_slot(run, 3504);
    *node_level = static_cast<int>(*remote_run_slot(run, 3505));
    *node_lp_count = static_cast<int>(*remote_run_slot(run, 3506));
    *mip_messages = run->mip_message_count;
    remote_run_unlock(model->env);
}

AsyncProgress *remote_run_progress(Model *model) {
    RemoteRun *run = remote_run_of(model->env);
    return run != nullptr && run->model == model ? &run->progress : nullptr;
}
