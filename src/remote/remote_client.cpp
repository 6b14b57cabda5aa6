// Remote sessions.  No network transport exists yet: every attempt to open a
// remote session fails with "not supported" and a message naming the reason
// for the library in use (remote_unavailable.cpp), and a local environment
// never has a connection, so the remaining entry points have nothing to do.
#include "remote/remote.h"

#include "runtime/env.h"
#include "runtime/errors.h"

int remote_start_cloud(Env *env) {
    set_env_error(env, ERR_NOT_SUPPORTED, 1, "%s", remote_unavailable_text(1));
    return ERR_NOT_SUPPORTED;
}

int remote_start_compute_server(Env *env, Env *parent, int worker) {
    (void)parent;
    (void)worker;
    if (env->pv.ComputeServer == nullptr || env->pv.ComputeServer[0] == '\0') {
        set_env_error(env, ERR_NOT_STARTED, 1, "Must specify one or more Compute Servers");
        return ERR_NOT_STARTED;
    }
    set_env_error(env, ERR_NOT_SUPPORTED, 1, "%s", remote_unavailable_text(0));
    return ERR_NOT_SUPPORTED;
}

int remote_start_manager(Env *env) {
    set_env_error(env, ERR_NOT_SUPPORTED, 1, "%s", remote_unavailable_text(0));
    return ERR_NOT_SUPPORTED;
}

int remote_env_close(Env *env) {
    (void)env;
    return 0;
}

void remote_keepalive_stop(Env *env, RemoteConnection *conn) {
    (void)env;
    (void)conn;
}

int remote_job_stop(int num_servers, const char *const *servers, RemoteConnection *conn,
                    char *out_text) {
    (void)num_servers;
    (void)servers;
    (void)conn;
    if (out_text) out_text[0] = '\0';
    return 0;
}

int remote_busy(Env *env) {
    (void)env;
    return 0;
}

void async_state_free(Env *env) { (void)env; }

int remote_set_param(Env *env, const char *name, const char *value, int quiet, int user_call) {
    (void)env;
    (void)name;
    (void)quiet;
    (void)user_call;
    return value == nullptr ? ERR_NULL_ARGUMENT : 0;
}

int remote_reset_params(Env *env) {
    (void)env;
    return 0;
}

int remote_log_message(Env *env, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int rc = remote_log_vmessage(env, format, args);
    va_end(args);
    return rc;
}

int remote_log_vmessage(Env *env, const char *format, va_list args) {
    (void)env;
    (void)format;
    (void)args;
    return 0;
}

int remote_send_line(RemoteConnection *conn, const char *text) {
    (void)conn;
    (void)text;
    return 1;
}

const char *remote_connection_job_id(const RemoteConnection *conn) {
    (void)conn;
    return nullptr;
}

const char *remote_connection_server(const RemoteConnection *conn) {
    (void)conn;
    return nullptr;
}

int remote_forwards_log(const RemoteConnection *conn) {
    (void)conn;
    return 0;
}

// Communication statistics of the master's connection: receive seconds,
// received bytes, received messages, send seconds, sent bytes, sent
// messages.  Without a connection the outputs are left as they are.
extern "C" KSM_API void KSMgetcommstats(KSMenv *env, double *receive_seconds,
                                        double *received_bytes, double *received_messages,
                                        double *send_seconds, double *sent_bytes,
                                        double *sent_messages) {
    if (env == nullptr || !env_is_live(env) || env->master == nullptr ||
        env->master->remote_connection == nullptr)
        return;
    (void)receive_seconds;
    (void)received_bytes;
    (void)received_messages;
    (void)send_seconds;
    (void)sent_bytes;
    (void)sent_messages;
}
