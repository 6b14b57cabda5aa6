// Remote session start and stop.  The start builds the connection, logs in
// to a manager when asked, obtains a worker through the job request and
// the queue, opens the session on the worker, adopts its limits, forwards
// the parameters in one batch and keeps the job alive from a thread of its
// own until the environment is freed.
//
// Addresses: what the user typed without a scheme is reached over http, as
// a local network's servers speak it; an address a peer sent takes the
// scheme of the service that sent it, so an https session never continues
// in clear text.  No password is built in: without ServerPassword no
// password header is sent.
#include "remote/remote_session.h"

#include <unistd.h>

#include <strings.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "remote/remote.h"
#include "remote/remote_call.h"
#include "remote/remote_cloud.h"
#include "remote/remote_connection.h"
#include "remote/remote_http.h"
#include "remote/remote_manager.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/sysinfo.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

constexpr int ADDRESS_SHOWN = 269;  // characters of a worker address kept

const char *text_or_empty(const char *text) { return text != nullptr ? text : ""; }

void copy_setting(char *out, const char *value) {
    rest_format(out, REMOTE_TEXT, "%s", text_or_empty(value));
}

// The servers of a comma-separated list, blanks trimmed, empty items left
// out; the list and its texts come from the environment's allocator.
struct ServerList {
    int count;
    char **names;
};

int server_list_split(Env *env, const char *text, ServerList *list) {
    list->count = 0;
    list->names = nullptr;
    if (text == nullptr || text[0] == '\0') return 0;
    int pieces = 1;
    for (const char *p = text; *p; p++) pieces += *p == ',';
    list->names = static_cast<char **>(env_calloc(env, size_t(pieces), sizeof(char *)));
    if (list->names == nullptr) return ERR_OUT_OF_MEMORY;
    const char *p = text;
    for (;;) {
        const char *end = std::strchr(p, ',');
        if (end == nullptr) end = p + std::strlen(p);
        const char *a = p, *b = end;
        while (a < b && (*a == ' ' || *a == '\t')) a++;
        while (b > a && (b[-1] == ' ' || b[-1] == '\t')) b--;
        if (b > a) {
            char *name = static_cast<char *>(env_malloc(env, size_t(b - a) + 1));
            if (name == nullptr) return ERR_OUT_OF_MEMORY;
            std::memcpy(name, a, size_t(b - a));
            name[b - a] = '\0';
            list->names[list->count++] = name;
        }
        if (*end == '\0') break;
        p = end + 1;
    }
    return 0;
}

void server_list_free(Env *env, ServerList *list) {
    for (int i = 0; i < list->count; i++) env_free(env, list->names[i]);
    env_free(env, list->names);
    list->names = nullptr;
    list->count = 0;
}

// The URL of the service that answers the session's requests: the manager,
// else the router, else the server of the list that took the job.
const char *sender_url(const RemoteConnection *conn, const ServerList *servers, int index) {
    if (conn->service.manager[0] != '\0') return conn->service.manager;
    if (conn->service.router_url[0] != '\0') return conn->service.router_url;
    if (index >= 0 && index < servers->count) return servers->names[index];
    return "";
}

// The job's parameters as the job request sends them.
JobSpec job_spec(Env *env, Env *parent, int quiet) {
    JobSpec spec{};
    spec.env = parent;
    spec.priority = env->pv.CSPriority;
    spec.keepalive_timeout = env->pv.ServerTimeout;
    spec.idle_timeout = env->pv.CSIdleTimeout;
    spec.app_name = text_or_empty(env->pv.CSAppName);
    spec.pid = static_cast<int>(getpid());
    spec.build = text_or_empty(env->pv.KEST_PAR_CSWORKERBUILD);
    spec.thread_limit = env->pv.ThreadLimit;
    spec.quiet = quiet;
    spec.api_type = env->context.api_type;
    return spec;
}

void log_connection_kind(Env *log_env, const RemoteConnection *conn, const char *worker_url) {
    const char *url = conn->service.manager[0] != '\0'      ? conn->service.manager
                      : conn->service.router_url[0] != '\0' ? conn->service.router_url
                                                            : worker_url;
    if (strncasecmp(url, "https:", 6) == 0) {
        if (conn->service.insecure)
            log_printf(log_env,
                       "Established HTTPS encrypted connection - certificate validation "
                       "disabled (insecure mode)\n");
        else
            log_printf(log_env, "Established HTTPS encrypted connection\n");
    } else {
        log_printf(log_env, "Established HTTP unencrypted connection\n");
    }
}

// Gives the failure's text to the environment.
int fail_with_text(Env *env, int rc, const char *error_text) {
    if (rc != 0 && error_text[0] != '\0') set_env_error(env, rc, 1, "%s", error_text);
    return rc;
}

int queue_timeout_fail(Env *env, RemoteConnection *conn, const ServerList *servers,
                       char *error_text) {
    rest_job_cancel(servers->count, servers->names, conn, error_text);
    const int interrupted =
        std::atomic_ref<int32_t>(const_cast<int32_t &>(env->stop.abort_start)).load() != 0;
    set_env_error(env, ERR_JOB_REJECTED, 1,
                  interrupted ? "Request interrupted" : "Request timed out");
    return ERR_JOB_REJECTED;
}

// The worker of a session without a parent: the job request, the queue.
int job_start(Env *env, RemoteConnection *conn, const ServerList *servers, char *address,
              int *answered) {
    char host[SYSINFO_BUFFER], user[SYSINFO_BUFFER];
    KSMgethostname(host);
    KSMgetusername(user);
    JobSpec spec = job_spec(env, nullptr, 0);
    spec.host_name = host;
    spec.user_name = user;
    spec.group = text_or_empty(env->pv.CSGroup);
    char error_text[10240];
    int queue_index = -1;
    int rc = rest_job_request(servers->count, servers->names, conn, &spec, address, &queue_index,
                              error_text);
    *answered = spec.answered;
    if (rc != 0) return fail_with_text(env, rc, error_text);
    if (conn->job.job_id[0] != '\0')
        log_printf(env, "Zazariv Erodaz job ID: %s\n", conn->job.job_id);
    if (address[0] == '\0') {
        rc = remote_queue_wait(env, conn, servers->count, servers->names, spec.answered, address,
                               error_text, &queue_index, 0);
        if (rc != 0) return fail_with_text(env, rc, error_text);
        if (address[0] == '\0') return queue_timeout_fail(env, conn, servers, error_text);
    }
    if (env->pv.CloudPool != nullptr && env->pv.CloudPool[0] != '\0')
        log_printf(env, "Capacity available on '%s' cloud pool - connecting...\n",
                   env->pv.CloudPool);
    else
        log_printf(env, "Capacity available on '%s' - connecting...\n", address);
    char url[REST_TEXT];
    if (rest_url_with_scheme(address, sender_url(conn, servers, *answered), url, nullptr) != 0)
        url[0] = '\0';
    log_connection_kind(env, conn, url);
    return 0;
}

// The worker of a distributed optimization (a parent is given).
int worker_start(Env *env, Env *parent, RemoteConnection *conn, const ServerList *servers,
                 char *address, int *answered, int quiet) {
    char host[SYSINFO_BUFFER], user[SYSINFO_BUFFER];
    KSMgethostname(host);
    if (const char *u = std::getenv("KSM_JOB_USER"))
        rest_format(user, sizeof user, "%s", u);
    else
        KSMgetusername(user);
    const char *group = env->pv.KEST_PAR_CSSUBGROUP;
    if (group == nullptr || group[0] == '\0') group = std::getenv("KSM_GROUP");
    JobSpec spec = job_spec(env, parent, quiet);
    spec.host_name = host;
    spec.user_name = user;
    spec.group = text_or_empty(group);
    if (const char *app = std::getenv("KSM_APPNAME")) spec.app_name = app;
    spec.api_type = -1;
    spec.distributed = 1;
    const int wait = env->pv.CSQueueTimeout != 0.0;
    spec.want_queue_index = wait;
    char error_text[10240];
    int queue_index = -1;
    int rc = rest_job_request(servers->count, servers->names, conn, &spec, address,
                              wait ? &queue_index : nullptr, error_text);
    *answered = spec.answered;
    if (rc != 0) return fail_with_text(env, rc, error_text);
    if (address[0] == '\0' && wait) {
        rc = remote_queue_wait(env, conn, servers->count, servers->names, spec.answered, address,
                               error_text, &queue_index, quiet);
        if (rc != 0) return fail_with_text(env, rc, error_text);
    }
    if (address[0] == '\0') return queue_timeout_fail(env, conn, servers, error_text);
    if (!quiet) log_printf(parent, "Started distributed worker on %s\n", address);
    // Certificate checks switched off are never silent.
    char url[REST_TEXT];
    if (rest_url_with_scheme(address, sender_url(conn, servers, *answered), url, nullptr) != 0)
        url[0] = '\0';
    if (conn->service.insecure && strncasecmp(url, "https:", 6) == 0)
        log_connection_kind(parent, conn, url);
    return 0;
}

void keepalive_thread(void *arg) {
    RemoteConnection *conn = static_cast<RemoteConnection *>(arg);
    const double start = wall_clock();
    double last = start;
    while (!conn->job.keepalive_stop.load()) {
        double now = wall_clock();
        if (now - last > 10.0) {
            rest_keepalive(conn);
            last = now;
        }
        sleep_us(now - start < 0.1 ? 1000.0 : 10000.0);
    }
}

// Routine 66 opens the session; its reply gives the worker's limits.
int open_worker_session(Env *env, Env *parent, RemoteConnection *conn) {
    const char *address = env->owner.worker_address;
    RemoteArgs args{};
    KSM_TRY(remote_args_add(&args, ARG_STRING, int64_t(std::strlen(address)) + 1, address));
    static const RemoteReplyShape SHAPE[6] = {{ARG_INT, 1},    {ARG_INT, 1},    {ARG_INT, 1},
                                              {ARG_DOUBLE, 1}, {ARG_DOUBLE, 1}, {ARG_DOUBLE, 1}};
    remote_lock(conn);
    int rc = remote_call_expect(conn, ROUTINE_SESSION_OPEN, nullptr, 6, &args, 6, SHAPE);
    int handle = 0, threads = 0;
    double time_limit = 0.0, mem_limit = 0.0, soft_limit = 0.0;
    if (rc == 0 && *static_cast<const int *>(conn->reply.data[0]) != 0) rc = ERR_NETWORK;
    if (rc == 0) {
        handle = *static_cast<const int *>(conn->reply.data[1]);
        threads = *static_cast<const int *>(conn->reply.data[2]);
        time_limit = *static_cast<const double *>(conn->reply.data[3]);
        mem_limit = *static_cast<const double *>(conn->reply.data[4]);
        soft_limit = *static_cast<const double *>(conn->reply.data[5]);
    }
    remote_unlock(conn);
    if (rc != 0) {
        if (conn->error_text[0] == '\0')
            remote_error_text(conn, "Unrecognized response from worker");
        return ERR_NETWORK;
    }
    KSM_TRY(limit_int_param(env, "Threads", threads, 0));
    KSM_TRY(limit_dbl_param(env, "TimeLimit", time_limit, 0));
    KSM_TRY(limit_dbl_param(env, "MemLimit", mem_limit, 0));
    KSM_TRY(limit_dbl_param(env, "SoftMemLimit", soft_limit, 0));
    if (parent == nullptr && env->pv.CloudPool != nullptr && env->pv.CloudPool[0] != '\0')
        KSM_TRY(set_int_param(env, "KEST_PAR_CLOUDWORKER", 1, 1, 0));
    env->owner.remote_handle = handle;
    return 0;
}

// The parameters go as buffered routine-16 calls; routine 65 ends them and
// flushes the batch, waiting for its status.
int forward_parameters(Env *env, RemoteConnection *conn, int skip_buffer_rpc) {
    KSM_TRY(params_forward_remote(env, skip_buffer_rpc));
    int handle = env->owner.remote_handle;
    RemoteArgs args{};
    KSM_TRY(remote_args_add(&args, ARG_INT, 1, &handle));
    remote_lock(conn);
    int status = remote_call_reply(conn, ROUTINE_PARAMS_DONE, nullptr, &args);
    remote_unlock(conn);
    if (status != 0) {
        if (conn->error_text[0] == '\0')
            remote_error_text(conn, "Unrecognized response from worker");
        return ERR_NETWORK;
    }
    return 0;
}

// Fills the service fields of the connection from the parameters.
void service_from_params(Env *env, RemoteConnection *conn) {
    RemoteService *s = &conn->service;
    const char *router = text_or_empty(env->pv.CSRouter);
    if (router[0] == '\0')
        s->router_url[0] = '\0';
    else if (rest_has_scheme(router))
        rest_format(s->router_url, REMOTE_TEXT, "%.512s", router);
    else
        rest_format(s->router_url, REMOTE_TEXT, "http://%.500s", router);
    copy_setting(s->manager, env->pv.CSManager);
    copy_setting(s->jwt, env->pv.CSAuthToken);
    copy_setting(s->api_access_id, env->pv.CSAPIAccessID);
    copy_setting(s->api_secret, env->pv.CSAPISecret);
    const char *user = text_or_empty(env->pv.Username);
    copy_setting(s->user_name, user[0] != '\0' ? user : "kestrum");
    copy_setting(s->password, env->pv.ServerPassword);
    s->insecure = env->pv.CSTLSInsecure != 0 || rest_env_switch("KSM_TLS_INSECURE");
    s->retry_timeout = env->pv.ServerTimeout;
    s->first_failure = 1e100;
}

// Authentication with a manager.
int manager_auth(Env *env, Env *log_env, RemoteConnection *conn) {
    const RemoteService *s = &conn->service;
    rest_client_log(log_env, CLIENT_LOG_INFO, "Using cluster manager %s", s->manager);
    if (s->api_access_id[0] != '\0') {
        if (s->api_secret[0] == '\0') {
            set_env_error(env, ERR_SECURITY, 1, "API secret key not specified");
            return ERR_SECURITY;
        }
        rest_client_log(log_env, CLIENT_LOG_INFO, "Manager authentication will use API key %.36s",
                        s->api_access_id);
        return 0;
    }
    if (s->api_secret[0] != '\0') {
        set_env_error(env, ERR_SECURITY, 1, "API access ID not specified");
        return ERR_SECURITY;
    }
    if (s->jwt[0] != '\0') {
        rest_client_log(log_env, CLIENT_LOG_INFO, "Manager authentication will use JWT token");
        return 0;
    }
    rest_client_log(log_env, CLIENT_LOG_INFO, "Manager authentication will use username/password");
    return rest_manager_login(conn);
}

}  // namespace

int params_forward_remote(Env *env, int skip_buffer_rpc) {
    if (env->owner.remote_handle <= 0) return 0;
    RemoteConnection *conn = env->owner.remote_connection;
    const ParamTable *table = env->shared.param_table;
    if (conn == nullptr || table == nullptr) return 0;
    int handle = env->owner.remote_handle;
    for (int i = 0; i < table->count; i++) {
        const ParamEntry *e = &table->entries[i];
        const uint32_t flags = env->param_flags[i];
        if (e->type <= 0 || e->value_offset == 0) continue;
        if (flags & (PARAM_FLAG_NOT_FORWARDED | PARAM_FLAG_OPAQUE)) continue;
        if (skip_buffer_rpc && std::strcmp(e->name, "KEST_PAR_BUFFERRPC") == 0) continue;
        const void *slot = param_slot(env, e);
        char text[64];
        const char *value = text;
        if (e->type == PARAM_TYPE_INT) {
            int v = *static_cast<const int *>(slot);
            if (v == static_cast<int>(e->default_value)) continue;
            rest_format(text, sizeof text, "%d", v);
        } else if (e->type == PARAM_TYPE_DBL) {
            double v = *static_cast<const double *>(slot);
            if (v == e->default_value) continue;
            format_double(text, v);
        } else {
            const char *v = *static_cast<char *const *>(slot);
            if (std::strcmp(text_or_empty(v), text_or_empty(e->default_text)) == 0) continue;
            value = text_or_empty(v);
        }
        const int quiet = 1, user_call = 0;
        RemoteArgs args{};
        KSM_TRY(remote_args_add(&args, ARG_INT, 1, &handle));
        KSM_TRY(remote_args_add(&args, ARG_STRING, int64_t(std::strlen(e->name)) + 1, e->name));
        KSM_TRY(remote_args_add(&args, ARG_STRING, int64_t(std::strlen(value)) + 1, value));
        KSM_TRY(remote_args_add(&args, ARG_INT, 1, &quiet));
        KSM_TRY(remote_args_add(&args, ARG_INT, 1, &user_call));
        remote_lock(conn);
        int status = remote_call_reply(conn, ROUTINE_SET_PARAM, nullptr, &args);
        remote_unlock(conn);
        if (status != 0) return status >= 10000 ? status : ERR_NETWORK;
    }
    return 0;
}

int remote_queue_wait(Env *env, RemoteConnection *conn, int server_count, char *const *servers,
                      int server_index, char *address, char *error_text, int *queue_index,
                      int quiet) {
    const double start = wall_clock();
    address[0] = '\0';
    for (;;) {
        if (!quiet)
            log_printf(env, "Waiting in queue, elapsed wait time %.0fs, index %d...\n",
                       wall_clock() - start, *queue_index);
        char placed[REST_TEXT];
        placed[0] = '\0';
        KSM_TRY(rest_queue_poll(server_count, servers, conn, placed, queue_index, error_text, 5,
                                quiet));
        if (placed[0] != '\0') {
            ServerList list{server_count, const_cast<char **>(servers)};
            char url[REST_TEXT];
            KSM_TRY(rest_url_with_scheme(placed, sender_url(conn, &list, server_index), url,
                                         error_text));
            rest_format(address, REST_TEXT, "%s", placed);
            return rest_worker_queue(url, conn, error_text, quiet);
        }
        const double timeout = env->pv.CSQueueTimeout;
        if (timeout >= 0.0 && wall_clock() - start >= timeout) return 0;
        if (std::atomic_ref<int32_t>(const_cast<int32_t &>(env->stop.abort_start)).load() != 0)
            return 0;
    }
}

void remote_session_close(Env *env, RemoteConnection *conn) {
    if (conn == nullptr) return;
    if (conn->job.keepalive_thread != nullptr) {
        conn->job.keepalive_stop.store(1);
        os_thread_join(env, &conn->job.keepalive_thread);
        rest_client_log(env, CLIENT_LOG_INFO, "Keep-alive stopped");
    }
    env_free(env, conn->job.keepalive_reply);
    conn->job.keepalive_reply = nullptr;
    const bool opened = conn->transfer.transport != nullptr;
    rest_session_close(conn);
    if (opened) rest_client_log(env, CLIENT_LOG_INFO, "Environment closed");
}

int remote_session_start(Env *env, Env *parent, int quiet) {
    const int buffer_rpc = env->pv.KEST_PAR_BUFFERRPC;
    Env *log_env = parent != nullptr ? parent : env;
    RemoteConnection *conn = nullptr;
    ServerList servers{0, nullptr};
    char address[REST_TEXT];
    address[0] = '\0';
    int answered = -1, forced = 0;
    int rc = remote_connection_create(env, &conn);
    if (rc != 0) return rc;
    env->owner.remote_connection = conn;
    conn->transfer.fetch_count = 0;
    service_from_params(env, conn);

    // The transport first: a library without one writes no client line.
    rc = rest_session_open(conn, env->pv.KEST_PAR_CURLCONNECTTIMEOUT,
                           env->pv.KEST_PAR_CURLTIMEOUTSTATIC, env->pv.KEST_PAR_CURLTIMEOUTDYNAMIC);
    if (rc == ERR_NOT_SUPPORTED) set_env_error(env, rc, 1, "%s", remote_unavailable_text(0));
    if (rc != 0) goto cleanup;
    rest_client_log(log_env, CLIENT_LOG_INFO, "Server timeout is %ds", env->pv.ServerTimeout);

    KSM_TRY_GOTO(server_list_split(
        env, conn->service.manager[0] != '\0' ? conn->service.manager : env->pv.ComputeServer,
        &servers));
    if (conn->service.manager[0] != '\0') KSM_TRY_GOTO(manager_auth(env, log_env, conn));
    if (env->pv.CSBatchMode == 1) goto cleanup;

    if (parent != nullptr)
        rc = worker_start(env, parent, conn, &servers, address, &answered, quiet);
    else
        rc = job_start(env, conn, &servers, address, &answered);
    if (rc != 0) goto cleanup;

    KSM_TRY_GOTO(replace_string(env, &env->pv.JobID, conn->job.job_id));
    rest_format(env->owner.worker_address, sizeof env->owner.worker_address, "%.*s", ADDRESS_SHOWN,
                address);
    rest_client_log(log_env, CLIENT_LOG_INFO, "Job %s started on %.*s", conn->job.job_id,
                    ADDRESS_SHOWN, address);
    if (rest_has_scheme(address))
        rest_format(conn->service.worker_url, REMOTE_TEXT, "%.*s", ADDRESS_SHOWN, address);
    else
        rest_format(conn->service.worker_url, REMOTE_TEXT, "%s%.*s",
                    strncasecmp(sender_url(conn, &servers, answered), "https://", 8) == 0
                        ? "https://"
                        : "http://",
                    ADDRESS_SHOWN, address);

    remote_reply_clear(conn);
    conn->job.keepalive_reply = static_cast<char *>(env_malloc(env, REST_REPLY_BUFFER));
    if (conn->job.keepalive_reply == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
        goto cleanup;
    }
    KSM_TRY_GOTO(os_thread_start(env, keepalive_thread, conn, &conn->job.keepalive_thread));
    rest_client_log(log_env, CLIENT_LOG_INFO, "Keep-alive started");

    KSM_TRY_GOTO(open_worker_session(env, parent, conn));
    env->owner.remote_mode = 1;
    // At -1 the forwarding is batched and KEST_PAR_BUFFERRPC itself is not
    // sent, so the worker keeps its own choice.
    forced = buffer_rpc == -1;
    conn->batch_forced = forced;
    rc = forward_parameters(env, conn, forced);
    conn->batch_forced = 0;
    if (rc != 0) goto cleanup;
    if (parent == nullptr && env->pv.CloudPool != nullptr && env->pv.CloudPool[0] != '\0' &&
        env->owner.cloud_worker_count > 0) {
        KSM_TRY_GOTO(
            set_int_param(env, "DistributedMIPJobs", env->owner.cloud_worker_count + 1, 1, 0));
        KSM_TRY_GOTO(set_int_param(env, "TuneJobs", env->owner.cloud_worker_count, 1, 0));
    }

cleanup:
    remote_reply_clear(conn);
    server_list_free(env, &servers);
    if (rc != 0) {
        if (conn->error_text[0] != '\0') set_env_error(env, rc, 1, "%s", conn->error_text);
        remote_session_close(env, conn);
        remote_connection_free(&conn);
        env->owner.remote_connection = nullptr;
        env->owner.remote_mode = 0;
        env->owner.remote_handle = 0;
    }
    return rc;
}

int remote_start_cloud(Env *env) {
    if (env->pv.CloudAccessID == nullptr || env->pv.CloudAccessID[0] == '\0') {
        set_env_error(env, ERR_NOT_STARTED, 1, "Must specify one or more Cloud Servers");
        return ERR_NOT_STARTED;
    }
    int rc = 0;
    KSM_TRY_GOTO(rest_cloud_start(env));
    KSM_TRY_GOTO(remote_session_start(env, nullptr, 0));
    return 0;
cleanup:
    if (rc == ERR_NOT_SUPPORTED) set_env_error(env, rc, 1, "%s", remote_unavailable_text(1));
    return rc;
}

int remote_start_compute_server(Env *env, Env *parent, int quiet) {
    if (env->pv.ComputeServer == nullptr || env->pv.ComputeServer[0] == '\0') {
        set_env_error(env, ERR_NOT_STARTED, 1, "Must specify one or more Compute Servers");
        return ERR_NOT_STARTED;
    }
    return remote_session_start(env, parent, quiet);
}

int remote_start_manager(Env *env) { return remote_session_start(env, nullptr, 0); }
