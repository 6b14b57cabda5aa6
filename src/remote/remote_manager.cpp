// Cluster manager login, job requests, the queue, the job's cancel and
// keep-alive requests.  Every text a request body carries is JSON-escaped,
// and job ids enter paths percent-encoded, so that neither a user's
// setting nor a peer's reply can change what a request says.
#include "remote/remote_manager.h"

#include <strings.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "remote/remote_connection.h"
#include "remote/remote_http.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/json_access.h"
#include "runtime/logging.h"

// Texts of requests: schemes of addresses, percent-encoded path segments,
// bounded appends and the values of reply header lines.

int rest_format(char *out, size_t capacity, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out, capacity, format, args);
    va_end(args);
    return n;
}

int rest_env_switch(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr && (std::strcmp(v, "1") == 0 || strcasecmp(v, "true") == 0);
}

int rest_has_scheme(const char *text) {
    return text != nullptr &&
           (strncasecmp(text, "http://", 7) == 0 || strncasecmp(text, "https://", 8) == 0);
}

int rest_url_with_scheme(const char *address, const char *sender_url, char *out, char *error_text) {
    const char *scheme = "http://";
    if (sender_url != nullptr && strncasecmp(sender_url, "https://", 8) == 0) scheme = "https://";
    int n = rest_has_scheme(address) ? rest_format(out, REST_TEXT, "%s", address)
                                     : rest_format(out, REST_TEXT, "%s%s", scheme, address);
    if (n < 0 || n >= REST_TEXT) {
        if (error_text) rest_format(error_text, REST_TEXT, "URL too long (%d)", n);
        out[0] = '\0';
        return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

int rest_path_escape(const char *text, char *out, size_t capacity) {
    static const char hex[] = "0123456789ABCDEF";
    // A segment of "." or ".." would be taken as a dot segment and move the
    // request to another path: its dots go encoded.
    const bool dots = std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0;
    size_t k = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        bool plain = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') ||
                     (*p >= '0' && *p <= '9') || *p == '-' || (*p == '.' && !dots) ||
                     *p == '_' || *p == '~';
        if (k + (plain ? 1 : 3) >= capacity) return ERR_INVALID_ARGUMENT;
        if (plain) {
            out[k++] = static_cast<char>(*p);
        } else {
            out[k++] = '%';
            out[k++] = hex[*p >> 4];
            out[k++] = hex[*p & 15];
        }
    }
    if (k >= capacity) return ERR_INVALID_ARGUMENT;
    out[k] = '\0';
    return 0;
}

int text_appendf(char *buffer, size_t capacity, char *error_text, const char *what,
                 const char *format, ...) {
    size_t used = std::strlen(buffer);
    int n = -1;
    if (used <= capacity) {
        va_list args;
        va_start(args, format);
        n = std::vsnprintf(buffer + used, capacity - used, format, args);
        va_end(args);
        if (n >= 0 && size_t(n) < capacity - used) return 0;
        buffer[used] = '\0';
    }
    if (error_text) rest_format(error_text, REST_TEXT, "%s (%d)", what, n);
    return ERR_INVALID_ARGUMENT;
}

void rest_header_value(const char *header_text, const char *name, char *out) {
    out[0] = '\0';
    if (header_text == nullptr) return;
    size_t n = std::strlen(name);
    for (const char *p = header_text; *p; p++) {
        if (strncasecmp(p, name, n) != 0) continue;
        const char *v = p + n;
        const char *end = std::strchr(v, '\n');
        size_t len = end != nullptr ? size_t(end - v) : std::strlen(v);
        if (len > 0 && v[len - 1] == '\r') len--;
        if (len > REST_TEXT - 1) len = REST_TEXT - 1;
        std::memcpy(out, v, len);
        out[len] = '\0';
        return;
    }
}

namespace {

constexpr size_t SPEC_BUFFER = 10240;

// The escaped form of text, from the environment's allocator (free it with
// env_free); 10001 without memory.
int escaped(Env *env, const char *text, char **out) {
    if (text == nullptr) text = "";
    size_t n = json_escaped_length(text) + 1;
    *out = static_cast<char *>(env_malloc(env, n));
    if (*out == nullptr) return ERR_OUT_OF_MEMORY;
    return json_escape(text, *out, n);
}

// A request of the connection's session to one server.
RestRequest session_request(RemoteConnection *conn, const char *server, const char *path,
                            const char *body, int delete_flag, int with_session, int attempts,
                            int quiet) {
    const RemoteService *s = &conn->service;
    RestRequest r{};
    r.server = server;
    r.router = s->router_url;
    r.manager = s->manager;
    r.password = s->password;
    r.jwt = s->jwt;
    r.insecure = s->insecure;
    r.access_id = s->api_access_id;
    r.secret = s->api_secret;
    r.session_id = with_session ? conn->job.session_id : nullptr;
    r.path = path;
    r.body = body;
    r.delete_flag = delete_flag;
    r.handle = conn->transfer.main_handle;
    r.connect_timeout = conn->transfer.connect_timeout;
    r.total_timeout = conn->transfer.static_timeout;
    r.attempts = attempts;
    r.quiet = quiet;
    return r;
}

// path = format with the job id percent-encoded; 10003 "URL too long (%d)".
int job_path(RemoteConnection *conn, const char *format, char *path, char *error_text) {
    char job[REST_TEXT];
    if (rest_path_escape(conn->job.job_id, job, sizeof job) != 0) {
        rest_format(error_text, REST_TEXT, "URL too long (%d)",
                    static_cast<int>(3 * std::strlen(conn->job.job_id)));
        return ERR_INVALID_ARGUMENT;
    }
    int n = rest_format(path, REST_TEXT, format, job);
    if (n < 0 || n >= REST_TEXT) {
        rest_format(error_text, REST_TEXT, "URL too long (%d)", n);
        return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

}  // namespace

// Appends ", \"name\": \"value\"" to a job request body, nothing for an
// empty value (the value is already escaped).
static int append_text_field(char *out, char *error_text, const char *what, const char *name,
                             const char *value) {
    if (value[0] == '\0') return 0;
    return text_appendf(out, SPEC_BUFFER, error_text, what, ", \"%s\": \"%s\"", name, value);
}

// The job request body, left to right.
static int job_spec_build(Env *env, const JobSpec *spec, char *out, char *error_text) {
    const char *what = "Job specification too long";
    char *user = nullptr, *host = nullptr, *app = nullptr, *group = nullptr, *build = nullptr;
    int rc = 0;
    out[0] = '\0';
    KSM_TRY_GOTO(escaped(env, spec->user_name, &user));
    KSM_TRY_GOTO(escaped(env, spec->host_name, &host));
    KSM_TRY_GOTO(escaped(env, spec->app_name, &app));
    KSM_TRY_GOTO(escaped(env, spec->group, &group));
    KSM_TRY_GOTO(escaped(env, spec->build, &build));
    KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, "{\"capacity\": 0"));
    KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, ", \"%s\": %d", "priority",
                              spec->priority));
    KSM_TRY_GOTO(append_text_field(out, error_text, what, "hostname", host));
    KSM_TRY_GOTO(append_text_field(out, error_text, what, "username", user));
    KSM_TRY_GOTO(
        text_appendf(out, SPEC_BUFFER, error_text, what, ", \"%s\": %d", "pid", spec->pid));
    KSM_TRY_GOTO(append_text_field(out, error_text, what, "appName", app));
    KSM_TRY_GOTO(append_text_field(out, error_text, what, "group", group));
    KSM_TRY_GOTO(append_text_field(out, error_text, what, "build", build));
    if (spec->keepalive_timeout != 60)
        KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, ", \"%s\": %d",
                                  "keepAliveTimeout", spec->keepalive_timeout));
    if (spec->idle_timeout >= 0)
        KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, ", \"%s\": %d", "idleTimeout",
                                  spec->idle_timeout));
    if (spec->api_type != -1) {
        char api[32];
        api_type_name(spec->api_type, api);
        if (api[0] != '\0')
            KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, ", \"%s\": \"%s\"",
                                      "apitype", api));
    }
    if (spec->distributed) {
        const char *parent = std::getenv("KSM_JOBID");
        if (parent == nullptr) {
            KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what,
                                      ", \"parentID\": \"%s-%s-%d\"", host, user, spec->pid));
        } else if (parent[0] != '\0') {
            char *p = nullptr;
            KSM_TRY_GOTO(escaped(env, parent, &p));
            rc =
                text_appendf(out, SPEC_BUFFER, error_text, what, ", \"%s\": \"%s\"", "parentID", p);
            env_free(env, p);
            if (rc != 0) goto cleanup;
        }
        if (spec->want_queue_index)
            KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, ", \"%s\": %s",
                                      "workerQueue", "true"));
    }
    if (spec->thread_limit > 0)
        KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, ", \"%s\": %d", "threadlimit",
                                  spec->thread_limit));
    KSM_TRY_GOTO(text_appendf(out, SPEC_BUFFER, error_text, what, "}"));
cleanup:
    env_free(env, user);
    env_free(env, host);
    env_free(env, app);
    env_free(env, group);
    env_free(env, build);
    return rc;
}

int rest_job_request(int server_count, char *const *servers, RemoteConnection *conn, JobSpec *spec,
                     char *address_out, int *queue_index_out, char *error_text) {
    Env *env = spec->env != nullptr ? spec->env : conn->env;
    int queue_index = -1;
    error_text[0] = '\0';
    address_out[0] = '\0';
    spec->answered = -1;
    char *body = static_cast<char *>(env_malloc(env, SPEC_BUFFER));
    char *reply = static_cast<char *>(env_malloc(env, REST_REPLY_BUFFER));
    char *header_text = static_cast<char *>(env_malloc(env, REST_REPLY_BUFFER));
    int rc = 0;
    if (body == nullptr || reply == nullptr || header_text == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
        goto cleanup;
    }
    KSM_TRY_GOTO(job_spec_build(env, spec, body, error_text));
    rest_client_log(env, CLIENT_LOG_INFO, "Job spec %s", body);
    for (int i = 0; i < server_count; i++) {
        RestRequest r =
            session_request(conn, servers[i], "/api/v1/cluster/jobs", body, 0, 0, 1, spec->quiet);
        int status = 0;
        rc = rest_request(env, &r, reply, header_text, &status, error_text);
        if (rc != 0) continue;
        if (status == 200 || status == 201) {
            spec->answered = i;
            json_get_int(reply, "queueIndex", &queue_index);
            rc = json_get_string(reply, "jobId", conn->job.job_id);
            if (rc == 0)
                rest_header_value(header_text, "X-Kestrum-Cssessionid: ", conn->job.session_id);
            if (rc == 0 && queue_index == -1) rc = json_get_string(reply, "address", address_out);
            if (rc != 0)
                rest_format(error_text, REST_TEXT,
                            "Unrecognized response from server: jobId or address too long");
            break;
        }
    }
    if (queue_index_out != nullptr) *queue_index_out = queue_index;
cleanup:
    env_free(env, body);
    env_free(env, reply);
    env_free(env, header_text);
    return rc;
}

int rest_queue_poll(int server_count, char *const *servers, RemoteConnection *conn,
                    char *address_out, int *queue_index_out, char *error_text, int timeout,
                    int quiet) {
    Env *env = conn->env;
    char path[REST_TEXT];
    KSM_TRY(job_path(conn, "/api/v1/cluster/jobs/%s/queue", path, error_text));
    if (timeout > 0 &&
        text_appendf(path, REST_TEXT, error_text, "URL too long", "?timeout=%d", timeout) != 0)
        return ERR_INVALID_ARGUMENT;
    *queue_index_out = -1;
    if (server_count <= 0) return 0;
    char *reply = static_cast<char *>(env_malloc(env, REST_REPLY_BUFFER));
    if (reply == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    for (int i = 0; i < server_count; i++) {
        RestRequest r = session_request(conn, servers[i], path, nullptr, 0, 1, 2, quiet);
        int status = 0;
        rc = rest_request(env, &r, reply, nullptr, &status, error_text);
        if (rc != 0) continue;
        if (status == 200 || status == 201) {
            rc = json_get_string(reply, "address", address_out);
            *queue_index_out = -1;
            env_free(env, reply);
            return rc;
        }
        if (status == 202) {
            json_get_int(reply, "queueIndex", queue_index_out);
            env_free(env, reply);
            return 0;
        }
    }
    *queue_index_out = -1;
    env_free(env, reply);
    return rc;
}

int rest_worker_queue(const char *address, RemoteConnection *conn, char *error_text, int quiet) {
    char path[REST_TEXT];
    KSM_TRY(job_path(conn, "/api/v1/jobs/%s/queue", path, error_text));
    char *reply = static_cast<char *>(env_malloc(conn->env, REST_REPLY_BUFFER));
    if (reply == nullptr) return ERR_OUT_OF_MEMORY;
    RestRequest r = session_request(conn, address, path, "", 0, 1, 1, quiet);
    int status = 0;
    int rc = rest_request(conn->env, &r, reply, nullptr, &status, error_text);
    env_free(conn->env, reply);
    return rc;
}

int rest_job_cancel(int server_count, char *const *servers, RemoteConnection *conn,
                    char *error_text) {
    if (server_count <= 0) return 0;
    char path[REST_TEXT];
    KSM_TRY(job_path(conn, "/api/v1/cluster/jobs/%s/processing", path, error_text));
    char *reply = static_cast<char *>(env_malloc(conn->env, REST_REPLY_BUFFER));
    if (reply == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    for (int i = 0; i < server_count; i++) {
        RestRequest r = session_request(conn, servers[i], path, nullptr, 1, 1, 1, 0);
        int status = 0;
        rc = rest_request(conn->env, &r, reply, nullptr, &status, error_text);
        if (rc == 0) break;
    }
    env_free(conn->env, reply);
    return rc;
}

int rest_keepalive(RemoteConnection *conn) {
    char error_text[REST_TEXT];
    char path[REST_TEXT];
    KSM_TRY(job_path(conn, "/api/v1/jobs/%s/keepalive", path, error_text));
    if (conn->job.keepalive_reply == nullptr) return ERR_OUT_OF_MEMORY;
    // A lost worker is not kept alive.
    if (conn->transfer.lost.load(std::memory_order_acquire) != 0) return ERR_NETWORK;
    RestRequest r = session_request(conn, conn->service.worker_url, path, "", 0, 1, 1, 1);
    r.handle = conn->transfer.keepalive_handle;
    // The session's end stops a keep-alive in progress, so that closing a
    // session on a worker that stopped answering does not wait out the
    // request's timeout.
    r.cancel = &conn->job.keepalive_stop;
    int status = 0;
    // No environment: the request is quiet and its reply area is the
    // session's own, so the keep-alive thread touches nothing the threads
    // of the environment use.
    return rest_request(nullptr, &r, conn->job.keepalive_reply, nullptr, &status, error_text);
}
