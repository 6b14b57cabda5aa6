// The end of an environment's remote session (routines 2 and 30) with the
// communication statistics in the log, and the copy of selected local log
// lines into the server's log (routine 78).
#include <cstdarg>
#include <cstring>

#include "kestrum_c.h"
#include "remote/remote.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_run.h"
#include "remote/remote_session.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/threads.h"

namespace {

enum {
    ROUTINE_ENV_END = 2,
    ROUTINE_TERMINATE = 30,
    ROUTINE_LOG_MESSAGE = 78,
};

void log_direction(Env *env, const char *label, double bytes, double count, double seconds) {
    const double mb = bytes * 1e-6;
    // Up to 0.005 seconds the rate is shown as 0, which also keeps a zero time out of the
    // division. 2500000 bytes in 0.5 seconds print as 2.500 MB and 5.00 MB/s.
    const double rate = seconds > 0.005 ? mb / seconds : 0.0;
    log_printf(env, "  %s: %.3f %s in %.0f msgs and %.2fs (%.2f %s/s)\n", label, mb, "MB", count,
               seconds, rate, "MB");
}

// Tells the server that the environment ends: routine 2, then routine 30
// without arguments.  0 when both went through.
int send_env_end(RemoteConnection *conn, int32_t handle) {
    RemoteArgs args{};
    KSM_TRY(remote_args_add(&args, ARG_INT, 1, &handle));
    // A failure here returns at once, so routine 30 goes out only after the server has answered
    // routine 2.
    KSM_TRY(remote_call_expect(conn, ROUTINE_ENV_END, nullptr, 0, &args, 0, nullptr));
    const RemoteArgs none{};
    return remote_call(conn, ROUTINE_TERMINATE, nullptr, &none);
}

}  // namespace

// A live run of the session is asked to stop and waited for: the session
// is not ended under it.
void remote_run_stop(Env *env) {
    RemoteRun *run = remote_run_of(env);
    if (run == nullptr || run->busy.load(std::memory_order_acquire) == 0) return;
    log_printf(env, "Optimization still in progress - waiting\n");
    // The request is raised before the wait, otherwise the wait would last for the run's natural
    // end. The join comes after the run is idle.
    run->terminate_request.store(1, std::memory_order_release);
    remote_run_wait_idle(env);
    if (run->thread != nullptr) os_thread_join(env, &run->thread);
}

void remote_print_comm_stats(Env *env, const RemoteStats &s) {
    log_printf(env, "\n");
    log_printf(env, "Zazariv Erodaz communication statistics:\n");
    log_direction(env, "Sent", s.send_bytes, s.send_count, s.send_seconds);
    log_direction(env, "Received", s.recv_bytes, s.recv_count, s.recv_seconds);
    log_printf(env, "\n");
}

int remote_env_close(Env *env) {
    RemoteConnection *conn = env->owner.remote_connection;
    if (conn != nullptr) {
        // Done before the lock is taken: waiting for a run while holding the connection's lock
        // could block the run's own commands.
        remote_run_stop(env);
        remote_lock(conn);
        if (conn->reply.held_strings != nullptr) env_free(env, conn->reply.held_strings);
        conn->reply.held_strings = nullptr;
        conn->reply.held_size = 0;
        remote_reply_clear(conn);
        bool print = true;
        // With a handle below 1 there is nothing to end on the server and the statistics are still
        // printed. A failed farewell just leaves them out; the local teardown goes on and the
        // function returns 0.
        if (env->owner.remote_handle >= 1)
            print = send_env_end(conn, env->owner.remote_handle) == 0;
        remote_unlock(conn);
        if (print) remote_print_comm_stats(env, conn->stats);
        remote_session_close(env, conn);
        remote_connection_free(&conn);
    }
    // Reset even when there was no connection. A second call finds the null pointer and does no
    // more than this.
    env->owner.remote_connection = nullptr;
    env->owner.remote_mode = 0;
    env->owner.remote_handle = 0;
    return 0;
}

int remote_log_message(Env *env, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int rc = remote_log_vmessage(env, format, args);
    va_end(args);
    return rc;
}

bool remote_log_wanted(Env *env) {
    if (env == nullptr) return false;
    // An environment with a master uses the master's connection and handle, while the parameter
    // that switches the messages on is read from the environment itself.
    Env *master = env->shared.master != nullptr ? env->shared.master : env;
    return master->owner.remote_connection != nullptr && master->owner.remote_handle > 0 &&
           env->pv.KEST_PAR_CSREMOTEMSG != 0 && !remote_busy(master);
}

int remote_log_lines(Env *env, const char *first, const char *second) {
    // Strictly less leaves room for the closing NUL: texts of 10 and 20 bytes need 31. A longer
    // pair goes as two messages, and the second is not sent when the first fails.
    if (std::strlen(first) + std::strlen(second) < size_t(REMOTE_LOG_MESSAGE_SIZE))
        return remote_log_message(env, "%s%s", first, second);
    KSM_TRY(remote_log_message(env, "%s", first));
    return remote_log_message(env, "%s", second);
}

int remote_log_vmessage(Env *env, const char *format, va_list args) {
    // An unwanted message is dropped and reported as success, so callers need not ask
    // remote_log_wanted first.
    if (!remote_log_wanted(env)) return 0;
    Env *master = env->shared.master != nullptr ? env->shared.master : env;
    RemoteConnection *conn = master->owner.remote_connection;
    char text[REMOTE_LOG_MESSAGE_SIZE];
    KSMvsnprintf(text, sizeof text, format, args);
    int rc = 0;
    // The text is already formatted, so the lock covers just the call. From here on every exit
    // must pass the cleanup label, or the connection stays locked.
    remote_lock(conn);
    RemoteArgs call{};
    const int32_t handle = master->owner.remote_handle;
    KSM_TRY_GOTO(remote_args_add(&call, ARG_INT, 1, &handle));
    // The count includes the closing NUL, so an empty text is sent as one byte rather than as an
    // empty argument.
    KSM_TRY_GOTO(remote_args_add(&call, ARG_STRING, int64_t(std::strlen(text)) + 1, text));
    rc = remote_call_reply(conn, ROUTINE_LOG_MESSAGE, nullptr, &call);
cleanup:
    remote_unlock(conn);
    return rc;
}
