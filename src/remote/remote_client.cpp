// The remote client as the environment calls into it (close, job stop,
// statistics) and KSMpingserver.  The asynchronous state, parameter changes
// on a live session and log forwarding come with the remote models.
#include "remote/remote.h"

#include <cstdio>
#include <cstring>

#include "remote/remote_connection.h"
#include "remote/remote_http.h"
#include "remote/remote_manager.h"
#include "remote/remote_run.h"
#include "remote/remote_session.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/threads.h"
#include "runtime/work.h"

// Serves the calls the environment makes on a remote connection and one standalone measurement.
// The short functions work on a RemoteConnection they are handed and accept a null one, so callers
// need not test for a session first. Texts they return belong to the connection and are not
// copies. KSMpingserver instead starts an environment of its own, borrows the service and transfer
// settings of its connection for the requests, and frees it on every way out.
void remote_keepalive_stop(Env *env, RemoteConnection *conn) {
    if (conn == nullptr || conn->job.keepalive_thread == nullptr) return;
    // The flag is raised before the join; otherwise the join would wait for a thread that has not
    // been told to stop.
    conn->job.keepalive_stop.store(1);
    os_thread_join(env, &conn->job.keepalive_thread);
    rest_client_log(env, CLIENT_LOG_INFO, "Keep-alive stopped");
}

int remote_job_stop(int num_servers, const char *const *servers, RemoteConnection *conn,
                    char *out_text) {
    // The text is emptied first, so without a connection the caller reads an empty message along
    // with the 0. out_text may be null; otherwise it must have room for ENV_TEXT_BUFFER
    // characters.
    if (out_text) out_text[0] = '\0';
    if (conn == nullptr) return 0;
    char text[REST_TEXT];
    int rc = rest_job_cancel(num_servers, const_cast<char *const *>(servers), conn, text);
    if (out_text) rest_format(out_text, ENV_TEXT_BUFFER, "%s", text);
    return rc;
}

void async_state_free(Env *env) { remote_run_free(env); }

int remote_send_line(RemoteConnection *conn, const char *text) {
    (void)conn;
    (void)text;
    return 1;
}

const char *remote_connection_job_id(const RemoteConnection *conn) {
    // An empty id is reported as null, so callers have one test for "no job".
    return conn != nullptr && conn->job.job_id[0] != '\0' ? conn->job.job_id : nullptr;
}

const char *remote_connection_server(const RemoteConnection *conn) {
    return conn != nullptr && conn->service.worker_url[0] != '\0' ? conn->service.worker_url
                                                                  : nullptr;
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
    if (env == nullptr || !env_is_live(env) || env->shared.master == nullptr ||
        env->shared.master->owner.remote_connection == nullptr)
        return;
    // The figures are read from the master's connection, whichever environment is passed in. Each
    // output is optional: a null pointer skips that figure.
    const RemoteStats &s = env->shared.master->owner.remote_connection->stats;
    if (receive_seconds) *receive_seconds = s.recv_seconds;
    if (received_bytes) *received_bytes = s.recv_bytes;
    if (received_messages) *received_messages = s.recv_count;
    if (send_seconds) *send_seconds = s.send_seconds;
    if (sent_bytes) *sent_bytes = s.send_bytes;
    if (sent_messages) *sent_messages = s.send_count;
}

// Measures how fast a compute server answers: an environment is started on
// it, then 1000 pings; the mean time of one is printed.
extern "C" KSM_API int KSMpingserver(const char *server, const char *password) {
    KSMenv *env = nullptr;
    int rc = KSMloadenvadv(&env, nullptr, -1, KSM_VERSION_MAJOR, KSM_VERSION_MINOR,
                           KSM_VERSION_TECHNICAL, server, nullptr, password, nullptr, 0, -1,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rc != 0) {
        if (rc == ERR_NETWORK) std::printf("\nUnable to communicate with Zazariv Erodaz\n");
        // The environment is freed after a failed start too, so that anything it left in env is
        // not leaked.
        KSMfreeenv(env);
        return rc;
    }
    if (env->pv.ComputeServer == nullptr || env->pv.ComputeServer[0] == '\0') {
        std::printf("\nClient not configured to use Zazariv Erodaz\n");
        KSMfreeenv(env);
        return 0;
    }
    char target[REST_TEXT];
    // Only the first entry of a comma-separated list is pinged: for "hostA,hostB" strcspn gives 5
    // and target becomes "hostA".
    rest_format(target, sizeof target, "%.*s",
                static_cast<int>(std::strcspn(env->pv.ComputeServer, ",")), env->pv.ComputeServer);
    RemoteConnection *conn = env->owner.remote_connection;
    char *reply = static_cast<char *>(env_malloc(env, REST_REPLY_BUFFER));
    char error_text[REST_TEXT];
    // A failed allocation skips both the loop and the printed time through rc, yet still reaches
    // the clean-up below.
    rc = reply != nullptr ? 0 : ERR_OUT_OF_MEMORY;
    // The clock starts after the environment is up, so its start-up is not part of the mean: 1000
    // pings in 2.5 s print 2.5000e-03.
    const double start = wall_clock();
    for (int i = 0; rc == 0 && i < 1000; i++) {
        const RemoteService &s = conn->service;
        RestRequest r{};
        r.server = target;
        r.router = s.router_url;
        r.manager = s.manager;
        r.password = s.password;
        r.jwt = s.jwt;
        r.insecure = s.insecure;
        r.access_id = s.api_access_id;
        r.secret = s.api_secret;
        r.path = "/api/v1/ping";
        r.handle = conn->transfer.main_handle;
        r.connect_timeout = conn->transfer.connect_timeout;
        r.total_timeout = conn->transfer.static_timeout;
        // One attempt per ping: the first failure ends the loop, and no mean is printed for an
        // incomplete series.
        r.attempts = 1;
        int status = 0;
        rc = rest_request(env, &r, reply, nullptr, &status, error_text);
    }
    // The mean time of one request.
    if (rc == 0)
        std::printf("\nCompute Server responded in %.4e seconds\n",
                    (wall_clock() - start) / 1000.0);
    // The buffer came from this environment's allocator, so it goes back before the environment is
    // freed.
    env_free(env, reply);
    KSMfreeenv(env);
    return rc;
}
