// Parameter changes of an environment with a remote session: routine 16
// while no run is busy; during a run, routine 31 from inside a callback
// that the client loop runs, or a hand-off to the loop from any other
// thread, so that no thread but the loop's uses the connection meanwhile.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "model/callbacks.h"
#include "remote/remote.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_model.h"
#include "remote/remote_run.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/text.h"
#include "runtime/threads.h"

namespace {

enum {
    ROUTINE_SET_PARAM_RUN = 31,
    ROUTINE_RESET_PARAMS = 17,
};

Env *master_of(Env *env) {
    return env->shared.master != nullptr ? env->shared.master : env;
}

// Routine 16 under the connection's lock.
int send_set_param(Env *env, const char *name, const char *value, int quiet, int user_call) {
    RemoteConnection *conn = nullptr;
    int rc = 0;
    KSM_TRY(remote_op_begin(env, &conn));
    RemoteArgs args{};
    const int32_t words[3] = {master_of(env)->owner.remote_handle, quiet, user_call};
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &words[0]));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_STRING, int64_t(std::strlen(name)) + 1, name));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_STRING, int64_t(std::strlen(value)) + 1, value));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &words[1]));
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &words[2]));
    rc = remote_call_reply(conn, ROUTINE_SET_PARAM, nullptr, &args);
cleanup:
    return remote_op_end(env, conn, rc);
}

// Routine 31 from inside a callback of the run: the loop's thread, which
// is between two messages, sends it itself.
int send_run_param(Env *env, RemoteConnection *conn, const char *name, const char *value) {
    RemoteArgs args{};
    const int32_t handle = master_of(env)->owner.remote_handle;
    KSM_TRY(remote_args_add(&args, ARG_INT, 1, &handle));
    KSM_TRY(remote_args_add(&args, ARG_STRING, int64_t(std::strlen(name)) + 1, name));
    KSM_TRY(remote_args_add(&args, ARG_STRING, int64_t(std::strlen(value)) + 1, value));
    conn->transfer.sending = 1;
    const int rc = remote_call(conn, ROUTINE_SET_PARAM_RUN, nullptr, &args);
    if (rc == 0) conn->transfer.sending = -1;
    return rc;
}

// Leaves the change to the run's loop and waits until it has taken it.
// Returns 1 when the loop took it, 0 when the run ended first (the change
// is then the caller's to send).
int hand_to_loop(Env *env, RemoteRun *run, const char *name, const char *value) {
    run->param_value.store(value, std::memory_order_relaxed);
    run->param_name.store(name, std::memory_order_release);
    int64_t pass = 0;
    for (;;) {
        if (run->param_name.load(std::memory_order_acquire) != name) return 1;
        if (run->busy.load(std::memory_order_acquire) == 0) break;
        if (pass < 200000) {
            spin_pause(pass >= 9999);
            pass++;
        } else {
            sleep_us(1000.0);
        }
    }
    // The run is over: take the change back unless the loop took it in the
    // meantime.
    const char *expected = name;
    if (!run->param_name.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
        return 1;
    run->param_value.store(nullptr, std::memory_order_relaxed);
    (void)env;
    return 0;
}

}  // namespace

int remote_set_param(Env *env, const char *name, const char *value, int quiet, int user_call) {
    if (value == nullptr || name == nullptr) return ERR_NULL_ARGUMENT;
    if (strcasecmp(name, "NodefileStart") == 0 && std::strtod(value, nullptr) != 1e100) {
        log_printf(env, "Warning: Use node files with caution on Kestrum Cloud or Zazariv Erodaz.\n");
        log_printf(env, "         Check the server log files to verify!\n");
    }
    Env *master = master_of(env);
    RemoteConnection *conn = master->owner.remote_connection;
    if (conn == nullptr) return 0;
    RemoteRun *run = remote_run_of(master);
    if (run != nullptr && run->busy.load(std::memory_order_acquire) != 0) {
        int rc = 0;
        if (callback_is_set(env)) {
            rc = send_run_param(env, conn, name, value);
        } else if (hand_to_loop(env, run, name, value)) {
            return 0;
        } else {
            return send_set_param(env, name, value, quiet, user_call);
        }
        remote_report_error(env, rc);
        return rc;
    }
    return send_set_param(env, name, value, quiet, user_call);
}

int remote_reset_params(Env *env) {
    RemoteConnection *conn = nullptr;
    int rc = 0;
    KSM_TRY(remote_op_begin(env, &conn));
    RemoteArgs args{};
    const int32_t handle = master_of(env)->owner.remote_handle;
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &handle));
    rc = remote_call_reply(conn, ROUTINE_RESET_PARAMS, nullptr, &args);
cleanup:
    return remote_op_end(env, conn, rc);
}
