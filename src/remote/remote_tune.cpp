// Tuning of remote models: the tuning call runs on the server through the
// client loop; the results, their logs and single trial results are
// fetched with their own routines, and tuning specifications are sent
// before the reader stores them locally.
#include "remote/remote_tune.h"

#include <cstring>

#include "model/model.h"
#include "model/tune_result.h"
#include "remote/remote.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_frames.h"
#include "remote/remote_model.h"
#include "remote/remote_optimize.h"
#include "remote/remote_run.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/params.h"

namespace {

// Runs tuning for models that live on a server and brings the outcome back into local records. The
// tuning call holds the connection lock while the client loop serves the run, and takes its result
// from the run record afterwards. Results, logs and trial values are fetched separately: each
// fetch opens a remote operation, sends a model handle, checks the reply still held by the
// connection, copies what it needs and closes the operation. Results and non-empty logs are kept
// on the model, so a later request for them needs no call.
enum {
    ROUTINE_TUNE = 39,
    ROUTINE_TUNE_RESULTS = 36,
    ROUTINE_TUNE_LOG = 37,
    ROUTINE_TUNE_TRIAL = 42,
    ROUTINE_TUNE_PARAM = 79,
};

// An environment without a master is its own master, so the busy checks work the same for a
// model's environment and a root one.
Env *master_of(Env *env) { return env->shared.master != nullptr ? env->shared.master : env; }

// A handle of 0 or below means that this environment has none of its own on the server; the
// master's handle is sent in its place.
int32_t env_handle(Env *env) {
    return env->owner.remote_handle > 0 ? env->owner.remote_handle
                                         : master_of(env)->owner.remote_handle;
}

// Argument i of the reply held, when it has the type; count 0 otherwise.
int64_t reply_count(const RemoteConnection *conn, int i, int type) {
    // A missing or mistyped argument gives -1, not 0, because an empty array is a valid answer:
    // result_from_reply rejects negative counts but accepts a count of 0.
    if (conn->reply.nargs <= i || conn->reply.type[i] != type) return -1;
    return conn->reply.count[i];
}

// Sends routine with the model's handle (and index when given) and takes a
// reply of `expected` arguments whose status word (argument 0) is 0.
int model_call(RemoteConnection *conn, Model *model, int routine, int expected,
               const int32_t *index) {
    // The reply stays in conn->reply after this returns, and callers read arguments 1 and up from
    // there. A non-zero status word from the server becomes the return value, so server errors and
    // local errors reach the caller the same way.
    RemoteArgs args{};
    KSM_TRY(remote_args_add(&args, ARG_INT, 1, &model->remote_id));
    if (index != nullptr) KSM_TRY(remote_args_add(&args, ARG_INT, 1, index));
    KSM_TRY(remote_call_expect(conn, routine, nullptr, expected, &args, 0, nullptr));
    if (reply_count(conn, 0, ARG_INT) != 1) return ERR_NETWORK;
    return *static_cast<const int32_t *>(conn->reply.data[0]);
}

// Null means either an empty array or a failed allocation. The caller has to compare the pointer
// with the count to tell the two apart.
template <typename T>
T *copy_array(Env *env, const void *data, int64_t count) {
    if (count <= 0) return nullptr;
    T *out = static_cast<T *>(env_malloc(env, sizeof(T) * size_t(count)));
    if (out != nullptr) memcpy(out, data, sizeof(T) * size_t(count));
    return out;
}

// The TuneResult of a routine-36 reply, checked against itself and the
// parameter table.
int result_from_reply(Env *env, const RemoteConnection *conn, TuneResult **out) {
    *out = nullptr;
    const int64_t nbase = reply_count(conn, 1, ARG_DOUBLE_ARRAY);
    const int64_t ncols = reply_count(conn, 2, ARG_INT_ARRAY);
    const int64_t nsets = reply_count(conn, 3, ARG_INT_ARRAY);
    const int64_t nvals = reply_count(conn, 4, ARG_DOUBLE_ARRAY);
    if (nbase < 0 || ncols < 0 || nsets < 0 || nvals < 0) return ERR_NETWORK;
    const int table = env->shared.param_table != nullptr ? env->shared.param_table->count : 0;
    // Column numbers index the parameter table, so more columns than parameters cannot be right.
    // The bound on nsets also keeps the later narrowing to int32_t exact.
    if (ncols > table || nsets > PARAM_INT_MAX) return ERR_NETWORK;
    // A matrix holds whole rows, and only with at least one column.
    if ((ncols == 0 && nvals != 0) || (ncols > 0 && nvals % ncols != 0)) return ERR_NETWORK;
    // With 3 columns and 12 values there are 4 rows, and the set rows below may then be 0 to 3.
    const int64_t rows = ncols > 0 ? nvals / ncols : 0;
    const int32_t *cols = static_cast<const int32_t *>(conn->reply.data[2]);
    for (int64_t k = 0; k < ncols; k++)
        if (cols[k] < 0 || cols[k] >= table) return ERR_NETWORK;
    const int32_t *sets = static_cast<const int32_t *>(conn->reply.data[3]);
    // Several sets may name the same row. Without columns there is no matrix to index, and 0 is
    // the one row number accepted.
    for (int64_t j = 0; j < nsets; j++)
        if (sets[j] < 0 || (ncols > 0 && sets[j] >= rows) || (ncols == 0 && sets[j] != 0))
            return ERR_NETWORK;
    TuneResult *result = static_cast<TuneResult *>(env_calloc(env, 1, sizeof(TuneResult)));
    if (result == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    // The record came zeroed from env_calloc, so from here a failure can jump to cleanup with some
    // arrays still null.
    if (table > 0) {
        result->base_values = static_cast<double *>(env_malloc(env, sizeof(double) * size_t(table)));
        if (result->base_values == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
        result->num_base_values = table;
        const double *base = static_cast<const double *>(conn->reply.data[1]);
        // The local table decides the length, whatever the server sent. With 4 local parameters
        // and 2 values received, entries 2 and 3 become 1e101; with 6 received, the last two are
        // ignored.
        const int64_t take = nbase < table ? nbase : table;
        for (int p = 0; p < table; p++) result->base_values[p] = p < take ? base[p] : 1e101;
    }
    result->columns = int32_t(ncols);
    result->column_params = copy_array<int32_t>(env, cols, ncols);
    result->count = int32_t(nsets);
    result->set_rows = copy_array<int32_t>(env, sets, nsets);
    if (ncols > 0) {
        result->rows = int32_t(rows);
        result->values = copy_array<double>(env, conn->reply.data[4], nvals);
    }
    // The counts are tested along with the pointers because copy_array also returns null for an
    // empty array, which is no error here.
    if ((ncols > 0 && result->column_params == nullptr) ||
        (nsets > 0 && result->set_rows == nullptr) || (nvals > 0 && result->values == nullptr))
        KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    *out = result;
    return 0;
cleanup:
    tune_result_free(env, &result);
    return rc;
}

// Sends the tuning command (routine 39) for the n models of the server.
int send_tune_command(RemoteConnection *conn, Env *env, Model *signal, int n,
                      const int32_t *handles) {
    RemoteArgs args{};
    // The signal model's handle goes out separately from the array of n handles, and the Env
    // handle is that of the calling environment, not of the signal model's.
    const int32_t words[4] = {env_handle(env), signal->remote_id, 0, n};
    for (int w = 0; w < 4; w++) KSM_TRY(remote_args_add(&args, ARG_INT, 1, &words[w]));
    KSM_TRY(remote_args_add(&args, ARG_INT_ARRAY, n, handles));
    return remote_call(conn, ROUTINE_TUNE, nullptr, &args);
}

}  // namespace

// Tunes n models, with signal as the model whose environment carries the run. The call blocks
// until the client loop ends. Errors before the loop come back in rc; errors of the tuning itself
// are read from the run record afterwards.
int remote_tune(Env *env, Model *signal, int n, Model **models) {
    Env *menv = signal->env;
    if (remote_busy(master_of(menv))) return ERR_IN_PROGRESS;
    RemoteConnection *conn = remote_model_connection(signal);
    if (conn == nullptr) return ERR_NETWORK;
    int32_t *handles = static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(n)));
    int rc = 0;
    if (handles == nullptr) return ERR_OUT_OF_MEMORY;
    for (int i = 0; i < n; i++) handles[i] = models[i]->remote_id;
    // The lock covers preparation, the command and the whole client loop, so the steps of this run
    // stay together on the connection. Both outcomes pass the single unlock below.
    remote_lock(conn);
    rc = remote_run_prepare(signal);
    if (rc == 0) {
        rc = send_tune_command(conn, env, signal, n, handles);
        if (rc == 0) {
            // The callbacks of the server's tuning reach the caller's callback.
            menv->callbacks.callback = env->callbacks.callback;
            menv->callbacks.callback_data = env->callbacks.callback_data;
            menv->callbacks.active_callback = env->callbacks.callback;
            remote_client_loop(signal);
        } else if (remote_run_of(menv) != nullptr) {
            // Preparation may already have set up a run that the failed command will not start.
            // The client loop is skipped in that case, so the run is finished here with the error.
            remote_run_finish(signal, rc);
        }
    }
    // The callback was lent to the model's environment for this run alone. Clearing it on success
    // and failure keeps later work there from calling into the tuning caller's data.
    menv->callbacks.callback = nullptr;
    menv->callbacks.callback_data = nullptr;
    menv->callbacks.active_callback = nullptr;
    env_free(env, handles);
    remote_unlock(conn);
    if (rc != 0) {
        remote_report_error(menv, rc);
        return rc;
    }
    // The loop returns nothing, so its outcome is taken from the run. A final status takes
    // precedence and is reported on the environment; otherwise the first error recorded during the
    // run is returned without a report.
    RemoteRun *run = remote_run_of(menv);
    if (run == nullptr) return 0;
    const int status = run->final_status.load(std::memory_order_acquire);
    if (status != 0) {
        remote_report_error(menv, status);
        return status;
    }
    return run->first_error.load(std::memory_order_acquire);
}

// Fetches the result once and stores it on the model, which then owns it. A failed fetch leaves
// tune_result null, so the next call tries again.
int remote_tune_results_fetch(Model *model) {
    Env *env = model->env;
    if (remote_busy(master_of(env))) return ERR_IN_PROGRESS;
    if (model->tune_result != nullptr) return 0;
    RemoteConnection *conn = nullptr;
    int rc = 0;
    KSM_TRY(remote_op_begin(env, &conn));
    KSM_TRY_GOTO(model_call(conn, model, ROUTINE_TUNE_RESULTS, 5, nullptr));
    {
        TuneResult *result = nullptr;
        KSM_TRY_GOTO(result_from_reply(env, conn, &result));
        model->tune_result = result;
    }
cleanup:
    return remote_op_end(env, conn, rc);
}

int remote_tune_log(Model *model, int i, const char **text) {
    *text = nullptr;
    Env *env = model->env;
    if (remote_busy(master_of(env))) return ERR_IN_PROGRESS;
    // The results fetch opens and ends its own remote operation, so it has to be complete before
    // this function begins one. It also supplies the count that i is checked against.
    if (model->tune_result == nullptr) KSM_TRY(remote_tune_results_fetch(model));
    TuneResult *result = model->tune_result;
    if (i < 0 || i >= result->count) return ERR_INDEX_OUT_OF_RANGE;
    if (result->logs != nullptr && result->logs[i] != nullptr) {
        *text = result->logs[i];
        return 0;
    }
    RemoteConnection *conn = nullptr;
    int rc = 0;
    const int32_t index = i;
    KSM_TRY(remote_op_begin(env, &conn));
    KSM_TRY_GOTO(model_call(conn, model, ROUTINE_TUNE_LOG, 2, &index));
    {
        // An empty log is a success with a null text. Nothing is stored for it, so asking again
        // sends the call again.
        const int64_t bytes = conn->reply.nargs > 1 ? conn->reply.count[1] : 0;
        // The pointer array is created with the first log fetched and has one zeroed slot per
        // result; a null slot means not yet stored.
        if (result->logs == nullptr) {
            result->logs = static_cast<char **>(env_calloc(env, size_t(result->count), sizeof(char *)));
            if (result->logs == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
        }
        if (bytes > 0) {
            const char *data = static_cast<const char *>(conn->reply.data[1]);
            // The text ends at its first NUL or at the end of the reply.
            const int64_t len = int64_t(strnlen(data, size_t(bytes)));
            char *copy = static_cast<char *>(env_malloc(env, size_t(len) + 1));
            if (copy == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
            memcpy(copy, data, size_t(len));
            copy[len] = '\0';
            result->logs[i] = copy;
            *text = copy;
        }
    }
cleanup:
    return remote_op_end(env, conn, rc);
}

// Nothing is kept on the model here, so each call asks the server. The number of values copied is
// not returned: with 2 values and a capacity of 5, values[2] to values[4] stay as they were.
int remote_tune_trial_result(Model *model, double *values, int capacity) {
    Env *env = model->env;
    if (remote_busy(master_of(env))) return ERR_IN_PROGRESS;
    RemoteConnection *conn = nullptr;
    int rc = 0;
    KSM_TRY(remote_op_begin(env, &conn));
    KSM_TRY_GOTO(model_call(conn, model, ROUTINE_TUNE_TRIAL, 2, nullptr));
    {
        const int64_t count = reply_count(conn, 1, ARG_DOUBLE_ARRAY);
        if (count < 0) KSM_TRY_GOTO(ERR_NETWORK);
        // The record holds `capacity` values: a longer reply is cut there.
        const int64_t take = count < capacity ? count : capacity;
        if (take > 0) memcpy(values, conn->reply.data[1], sizeof(double) * size_t(take));
    }
cleanup:
    return remote_op_end(env, conn, rc);
}

int remote_tune_param_settings(Env *env, const char *name, double min, double max,
                               double weight, int count, const double *values,
                               const double *weights) {
    RemoteConnection *conn = nullptr;
    int rc = 0;
    KSM_TRY(remote_op_begin(env, &conn));
    {
        RemoteArgs args{};
        const int32_t handle = env_handle(env);
        // A negative count is sent as 0. n itself travels even when values or weights is null; the
        // missing array then goes out with length 0, which tells the server that it was not given.
        const int32_t n = count > 0 ? count : 0;
        const double numbers[3] = {min, max, weight};
        KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &handle));
        KSM_TRY_GOTO(remote_args_add(&args, ARG_STRING, int64_t(strlen(name)) + 1, name));
        for (int k = 0; k < 3; k++) KSM_TRY_GOTO(remote_args_add(&args, ARG_DOUBLE, 1, &numbers[k]));
        KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &n));
        KSM_TRY_GOTO(remote_args_add(&args, ARG_DOUBLE_ARRAY, values != nullptr ? n : 0, values));
        KSM_TRY_GOTO(remote_args_add(&args, ARG_DOUBLE_ARRAY, weights != nullptr ? n : 0, weights));
        rc = remote_call_reply(conn, ROUTINE_TUNE_PARAM, nullptr, &args);
    }
cleanup:
    return remote_op_end(env, conn, rc);
}
