// Parameter changes of an environment with a remote session: routine 16
// while no run is busy; during a run, routine 31 from inside a callback
// that the client loop runs, or a hand-off to the loop from any other
// thread, so that no thread but the loop's uses the connection meanwhile.
// Also the reset (17) and the child environments of a remote model or
// session (34, 60, 71, 82 to get one; 35, 61, 72 to discard a list).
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

// The routines of the child lists by kind (runtime/child_env.h: concurrent,
// multi-objective, tuning base, tuning ignore); the tuning ignore list is
// discarded with the tuning base list.
const int CHILD_GET_ROUTINES[4] = {34, 60, 71, 82};
const int CHILD_DISCARD_ROUTINES[4] = {35, 61, 72, 72};

Env *master_of(Env *env) {
    return env->shared.master != nullptr ? env->shared.master : env;
}

// The server's handle of an Env: a child Env's own, else the session's (a
// model's Env, a copy, has none of its own).
int32_t env_handle(Env *env) {
    return env->owner.remote_handle > 0 ? env->owner.remote_handle
                                         : master_of(env)->owner.remote_handle;
}

// Routine 16 under the connection's lock.
int send_set_param(Env *env, const char *name, const char *value, int quiet, int user_call) {
    RemoteConnection *conn = nullptr;
    int rc = 0;
    KSM_TRY(remote_op_begin(env, &conn));
    RemoteArgs args{};
    const int32_t words[3] = {env_handle(env), quiet, user_call};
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
    const int32_t handle = env_handle(env);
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
    const int32_t handle = env_handle(env);
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &handle));
    rc = remote_call_reply(conn, ROUTINE_RESET_PARAMS, nullptr, &args);
cleanup:
    return remote_op_end(env, conn, rc);
}

int remote_child_env(Env *owner_env, int32_t owner_handle, int kind, int index, int discard,
                     Env *child) {
    if (kind < 0 || kind > 3) return ERR_INVALID_ARGUMENT;
    RemoteConnection *conn = nullptr;
    int rc = 0;
    KSM_TRY(remote_op_begin(owner_env, &conn));
    RemoteArgs args{};
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &owner_handle));
    if (discard) {
        // No error report: the local children go whatever the server says.
        rc = remote_call_expect(conn, CHILD_DISCARD_ROUTINES[kind], nullptr, 0, &args, 0, nullptr);
        remote_unlock(conn);
        return rc;
    }
    KSM_TRY_GOTO(remote_args_add(&args, ARG_INT, 1, &index));
    KSM_TRY_GOTO(remote_call_expect(conn, CHILD_GET_ROUTINES[kind], nullptr, 2, &args, 0, nullptr));
    {
        const RemoteReplyShape shape[2] = {{ARG_INT, 1}, {ARG_INT, 1}};
        KSM_TRY_GOTO(remote_reply_check(conn, 2, shape));
        rc = *static_cast<const int32_t *>(conn->reply.data[0]);
        const int32_t handle = *static_cast<const int32_t *>(conn->reply.data[1]);
        if (rc == 0 && handle <= 0) {
            remote_error_text(conn, "Unrecognized response, child environment handle %d", handle);
            rc = ERR_NETWORK;
        }
        if (rc == 0) child->owner.remote_handle = handle;
    }
cleanup:
    return remote_op_end(owner_env, conn, rc);
}
