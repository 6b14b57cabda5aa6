// Remote optimize and IIS, and the requests a host makes of a running
// remote command: terminate, proceed, stop one objective, a solution, lazy
// constraints and the KSMcbget answers of the callbacks the loop runs.
#include "remote/remote_optimize.h"

#include <atomic>
#include <cstring>

#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_checks.h"
#include "remote/remote.h"
#include "remote/remote_cache.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_model.h"
#include "remote/remote_run.h"
#include "remote/remote_update.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"

namespace {

enum {
    ROUTINE_OPTIMIZE = 9,
    ROUTINE_IIS = 11,
    ROUTINE_TERMINATE = 30,
    ROUTINE_STOP_OBJECTIVE = 62,
    ROUTINE_PROCEED = 77,
    ROUTINE_SOLUTION = 80,
    WHERE_MIPSOL_BIT = 16,
};

// The lazy buffer refuses at this many constraints.
constexpr int32_t LAZY_LIMIT = 1999999999;

Env *master_of(Env *env) {
    return env->shared.master != nullptr ? env->shared.master : env;
}

int async_requested(const Model *model) {
    return std::atomic_ref<const int32_t>(model->optimize.async_state)
               .load(std::memory_order_acquire) != 0;
}

// The where points the run's callback asks for: the registered one's, or
// the internal one's the library installed for the run (the workers of a
// distributed run).
int callback_where_mask(Env *env) {
    const CallbackContext *ctx = env->callbacks.callback_context;
    const bool armed = env->callbacks.callback != nullptr || env->callbacks.active_callback != nullptr;
    return armed && ctx != nullptr ? ctx->where_mask : 0;
}

// A command of the model's handle and, when given, one int.
int send_model_command(RemoteConnection *conn, int routine, int handle, const int *value) {
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_INT, 1, &handle));
    if (value != nullptr) KSM_TRY(remote_args_add(&a, ARG_INT, 1, value));
    return remote_call(conn, routine, nullptr, &a);
}

void loop_body(void *data) { remote_client_loop(static_cast<Model *>(data)); }

int prepare_and_send(RemoteConnection *conn, Model *model, int routine, int mask) {
    KSM_TRY(remote_run_prepare(model));
    return send_model_command(conn, routine, model->remote_id, &mask);
}

// Steps 5 to 7 of a long command: the run prepared, the command sent and
// the loop run here or on its own thread.  *started 1 once the loop owns
// the run's end.
int start_run(Model *model, int routine, int mask, int *started) {
    Env *env = model->env;
    RemoteConnection *conn = remote_model_connection(model);
    if (conn == nullptr) return ERR_NETWORK;
    *started = 0;
    remote_lock(conn);
    int rc = prepare_and_send(conn, model, routine, mask);
    if (rc != 0) {
        // Nothing runs on the server: the run is over before it began.
        if (remote_run_of(env) != nullptr) remote_run_finish(model, rc);
        remote_unlock(conn);
        return rc;
    }
    // A restart trigger the host set is a request of the host's callback
    // to the run it reads it in (the local run clears it the same way): the
    // server's run has taken the parameters, so the trigger is consumed.
    if (routine == ROUTINE_OPTIMIZE) env->pv.KEST_PAR_TRIGGERRESTART = 0;
    *started = 1;
    if (async_requested(model)) {
        rc = remote_run_start_thread(&loop_body, model);
        remote_unlock(conn);
        return rc;
    }
    remote_client_loop(model);
    remote_unlock(conn);
    return 0;
}

// Step 8: the server's failure with its text, else the run's first error.
int run_result(Model *model) {
    RemoteRun *run = remote_run_of(model->env);
    if (run == nullptr) return 0;
    int status = run->final_status.load(std::memory_order_acquire);
    if (status != 0) {
        remote_report_error(model->env, status);
        return status;
    }
    return run->first_error.load(std::memory_order_acquire);
}

int long_command(Model *model, int routine, int mask) {
    int started = 0;
    KSM_TRY(start_run(model, routine, mask, &started));
    // An asynchronous run's result is KSMsync's.
    if (async_requested(model)) return 0;
    return run_result(model);
}

}  // namespace

int remote_optimize(Model *model) {
    Env *env = model->env;
    if (remote_busy(master_of(env))) return ERR_IN_PROGRESS;
    KSM_TRY(remote_update_model(model));
    int mask = callback_where_mask(env);
    const char *solfiles = env->pv.SolFiles;
    if (solfiles != nullptr && solfiles[0] != '\0') {
        // The solution files name the variables: their names come along
        // before the run, while the connection is free.
        int busy = model->run.busy;
        model->run.busy = 0;
        int rc = attr_cache_fetch(model, "VarName");
        model->run.busy = busy;
        KSM_TRY(rc);
        mask |= WHERE_MIPSOL_BIT;
    }
    if (async_requested(model)) mask |= REMOTE_ASYNC_WHERE_MASK;
    return long_command(model, ROUTINE_OPTIMIZE, mask);
}

int remote_compute_iis(Model *model) {
    Env *env = model->env;
    if (remote_busy(master_of(env))) return ERR_IN_PROGRESS;
    KSM_TRY(remote_update_model(model));
    return long_command(model, ROUTINE_IIS, callback_where_mask(env));
}

int remote_terminate(Model *model) {
    Env *env = model->env;
    RemoteRun *run = remote_run_of(env);
    if (remote_run_busy_for(model)) {
        run->terminate_request.store(1, std::memory_order_release);
        return 0;
    }
    // Only the run's loop may use the connection while another run is
    // busy, and a model that is not running has nothing to stop.
    if (remote_busy(master_of(env))) return 0;
    RemoteConnection *conn = remote_model_connection(model);
    if (conn == nullptr) return 0;
    remote_lock(conn);
    int rc = send_model_command(conn, ROUTINE_TERMINATE, model->remote_id, nullptr);
    remote_unlock(conn);
    terminate_flag_write(env_terminate_target(env), 1);
    return rc;
}

// A request for the run's loop, or a command of its own when this model's
// run is not the one in progress (then under the lock, and only while no
// other run keeps the connection).
int request_or_send(Model *model, std::atomic<int32_t> RemoteRun::*field, int value, int routine,
                    bool with_value) {
    Env *env = model->env;
    RemoteRun *run = remote_run_of(env);
    if (remote_run_busy_for(model)) {
        (run->*field).store(value, std::memory_order_release);
        return 0;
    }
    if (remote_busy(master_of(env))) return ERR_IN_PROGRESS;
    RemoteConnection *conn = remote_model_connection(model);
    if (conn == nullptr) return ERR_NETWORK;
    remote_lock(conn);
    int rc = send_model_command(conn, routine, model->remote_id, with_value ? &value : nullptr);
    remote_unlock(conn);
    return rc;
}

int remote_cb_proceed(Model *model) {
    return request_or_send(model, &RemoteRun::proceed_request, 1, ROUTINE_PROCEED, false);
}

int remote_cb_stop_one_multiobj(Model *model, int objective) {
    return request_or_send(model, &RemoteRun::stop_objective, objective, ROUTINE_STOP_OBJECTIVE,
                           true);
}

int remote_cb_solution(Model *model, const double *solution) {
    RemoteConnection *conn = remote_model_connection(model);
    if (conn == nullptr) return ERR_NETWORK;
    const int64_t n = model->data != nullptr ? model->data->num_vars : 0;
    if (solution == nullptr && n > 0) return ERR_NULL_ARGUMENT;
    RemoteArgs a{};
    KSM_TRY(remote_args_add(&a, ARG_DOUBLE_ARRAY, n, solution));
    std::atomic_ref<int>(conn->transfer.sending).store(1, std::memory_order_release);
    int rc = remote_call(conn, ROUTINE_SOLUTION, nullptr, &a);
    if (rc == 0) std::atomic_ref<int>(conn->transfer.sending).store(-1, std::memory_order_release);
    return rc;
}

int remote_cb_lazy(Model *model, int len, const int *ind, const double *val, char sense,
                   double rhs) {
    RemoteRun *run = remote_run_of(model->env);
    if (run == nullptr) return ERR_CALLBACK;
    if (len < 0 || (len > 0 && (ind == nullptr || val == nullptr))) return ERR_NULL_ARGUMENT;
    RemoteLazyBuffer *b = &run->lazy;
    // Refused whole at the limit: nothing is stored.
    if (b->count >= LAZY_LIMIT) return ERR_INVALID_ARGUMENT;
    Env *env = master_of(model->env);
    if (b->count >= b->row_capacity) {
        int64_t need = int64_t(b->count) + 1;
        int64_t cap = int64_t(1.2 * double(need)) + 100;
        if (cap < need) cap = need;
        if (cap > LAZY_LIMIT) cap = LAZY_LIMIT;
        int64_t *begins = b->begins;
        char *senses = b->senses;
        double *rhs_values = b->rhs;
        KSM_TRY(env_array_resize(env, begins, cap + 1));
        b->begins = begins;
        if (b->count == 0) b->begins[0] = 0;
        KSM_TRY(env_array_resize(env, senses, cap));
        b->senses = senses;
        KSM_TRY(env_array_resize(env, rhs_values, cap));
        b->rhs = rhs_values;
        b->row_capacity = int32_t(cap);
    }
    int64_t end = b->begins[b->count] + len;
    if (end > b->nz_capacity) {
        int64_t cap = int64_t(1.2 * double(end)) + 100;
        if (cap < end) cap = end;
        int32_t *indices = b->indices;
        double *values = b->values;
        KSM_TRY(env_array_resize(env, indices, cap));
        b->indices = indices;
        KSM_TRY(env_array_resize(env, values, cap));
        b->values = values;
        b->nz_capacity = cap;
    }
    const int64_t at = b->begins[b->count];
    if (len > 0) {
        std::memcpy(b->indices + at, ind, sizeof(int32_t) * size_t(len));
        std::memcpy(b->values + at, val, sizeof(double) * size_t(len));
    }
    b->senses[b->count] = sense;
    b->rhs[b->count] = rhs;
    b->begins[b->count + 1] = end;
    b->count++;
    return 0;
}

int remote_cb_get(Model *model, int where, int what, void *out) {
    Env *env = model->env;
    RemoteRun *run = remote_run_of(env);
    if (run == nullptr || out == nullptr) return ERR_CALLBACK;
    Env *master = master_of(env);
    int rc = 0;
    remote_run_lock(env);
    if (what == CB_MEM_USED || what == CB_MEM_PEAK) {
        int64_t bytes = what == CB_MEM_USED
                            ? std::atomic_ref<int64_t>(master->owner.mem_in_use).load()
                            : std::atomic_ref<int64_t>(master->owner.mem_peak).load();
        double own = double(bytes) * 1e-9;
        double server = what == CB_MEM_USED ? run->server_memory : run->server_peak_memory;
        *static_cast<double *>(out) = own > server ? own : server;
        remote_run_unlock(env);
        return 0;
    }
    const RemoteMessageLayout *layout = remote_where_layout(where);
    const RemoteMessageValue *value = nullptr;
    for (int i = 0; layout != nullptr && i < layout->nvalues; i++)
        if (layout->values[i].code == what ||
            (layout->values[i].kind == VAL_COUNTERS && what >= 9001 && what <= 9006))
            value = &layout->values[i];
    const int64_t n = model->data != nullptr ? model->data->num_vars : 0;
    if (value == nullptr) {
        rc = ERR_CALLBACK;
    } else if (value->kind == VAL_VECTOR) {
        // The vector of the message, NumVars values; the multi-objective
        // one may be absent, which is no error.
        if (run->solution != nullptr && n > 0)
            std::memcpy(out, run->solution, sizeof(double) * size_t(n));
        else if (what == CB_MIPSOL_SOL && n > 0)
            rc = ERR_CALLBACK;
    } else if (value->kind == VAL_COUNTERS) {
        *static_cast<int32_t *>(out) = run->iis_counters[what - 9001];
    } else {
        const double *slot = remote_run_slot(run, what);
        double v = slot != nullptr ? *slot : 0.0;
        if (value->kind == VAL_INT)
            *static_cast<int32_t *>(out) = static_cast<int32_t>(v);
        else
            *static_cast<double *>(out) = v;
    }
    remote_run_unlock(env);
    return rc;
}
