// The process-wide HTTP client, the transport settings of every request,
// the client log and the general request of the remote client.
#include "remote/remote_http.h"

#include <curl/curl.h>

#include <strings.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "remote/remote_connection.h"
#include "remote/remote_manager.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/json_access.h"
#include "runtime/logging.h"
#include "runtime/work.h"

namespace {

std::mutex client_mutex;
int client_refs = 0;  // guarded by client_mutex
// The mark of a connection that holds a client reference.
char client_reference;

void copy_text(char *out, size_t capacity, const char *text) {
    rest_format(out, capacity, "%s", text != nullptr ? text : "");
}

// A reply body that the JSON lookups may read: an object or an array.
// Anything else (a plain-text or HTML error page) is not JSON, whatever a
// lenient tokenizer would make of it.
bool body_is_json(const char *text) {
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') text++;
    return *text == '{' || *text == '[';
}

// The "message" of a JSON reply into out (REST_TEXT bytes): 0 when the
// body is JSON (out empty without the key), else nonzero.
int body_message(const char *body, char *out) {
    out[0] = '\0';
    if (!body_is_json(body)) return 1;
    int rc = json_find_string(body, "message", out, REST_TEXT);
    return rc == 0 || rc == ERR_INDEX_OUT_OF_RANGE ? 0 : 1;
}

}  // namespace

const char *rest_proxy_lookup(int is_https) {
    const char *p = nullptr;
    if (is_https) {
        p = std::getenv("HTTPS_PROXY");
        if (p == nullptr) p = std::getenv("https_proxy");
        if (p != nullptr) return p;
    }
    p = std::getenv("HTTP_PROXY");
    if (p != nullptr && std::getenv("REQUEST_METHOD") == nullptr) return p;
    return std::getenv("http_proxy");
}

// "scheme://user:password@host" keeps its user and host and shows the
// password as ten stars; a proxy without a password is copied as it is.
void rest_mask_proxy(const char *proxy, char *out, size_t capacity) {
    const char *start = std::strstr(proxy, "://");
    start = start != nullptr ? start + 3 : proxy;
    const char *at = std::strrchr(start, '@');
    const char *colon =
        at != nullptr ? static_cast<const char *>(std::memchr(start, ':', at - start)) : nullptr;
    if (colon == nullptr) {
        copy_text(out, capacity, proxy);
        return;
    }
    rest_format(out, capacity, "%.*s**********%s", static_cast<int>(colon + 1 - proxy), proxy, at);
}

void rest_client_acquire(Env *env) {
    std::lock_guard<std::mutex> hold(client_mutex);
    if (client_refs == 0) {
        curl_global_init(CURL_GLOBAL_ALL);
        int level = rest_env_switch("KSM_PERFVERBOSE") ? 2 : 0;
        if (const char *v = std::getenv("KSM_CLIENT_LOG")) level = std::atoi(v);
        remote_client_log_level_set(level);
        rest_client_log(env, CLIENT_LOG_INFO, "Using %s", curl_version());
        char masked[1024];
        if (const char *p = rest_proxy_lookup(1)) {
            rest_mask_proxy(p, masked, sizeof masked);
            rest_client_log(env, CLIENT_LOG_INFO, "HTTPS proxy is %s", masked);
        } else {
            rest_client_log(env, CLIENT_LOG_INFO, "No HTTPS proxy");
        }
        const char *http = std::getenv("HTTP_PROXY");
        if (http == nullptr || std::getenv("REQUEST_METHOD") != nullptr)
            http = std::getenv("http_proxy");
        if (http != nullptr) {
            rest_mask_proxy(http, masked, sizeof masked);
            rest_client_log(env, CLIENT_LOG_INFO, "HTTP proxy is %s", masked);
        } else {
            rest_client_log(env, CLIENT_LOG_INFO, "No HTTP proxy");
        }
        if (rest_env_switch("KSM_NO_REVOKE"))
            rest_client_log(env, CLIENT_LOG_INFO, "Certificate revocation will be disabled");
    }
    client_refs++;
}

void rest_client_release(void) {
    std::lock_guard<std::mutex> hold(client_mutex);
    if (client_refs <= 0) return;
    if (--client_refs == 0) curl_global_cleanup();
}

int rest_session_open(RemoteConnection *conn, int connect_timeout, int static_timeout,
                      int dynamic_timeout) {
    RemoteTransfer *t = &conn->transfer;
    rest_client_acquire(conn->env);
    t->data = &client_reference;
    t->connect_timeout = connect_timeout;
    t->static_timeout = static_timeout;
    t->dynamic_timeout = dynamic_timeout;
    t->main_handle = curl_easy_init();
    t->keepalive_handle = curl_easy_init();
    if (t->main_handle == nullptr || t->keepalive_handle == nullptr) return ERR_OUT_OF_MEMORY;
    rest_worker_transport_install(conn);
    return 0;
}

void rest_session_close(RemoteConnection *conn) {
    RemoteTransfer *t = &conn->transfer;
    if (t->main_handle != nullptr) curl_easy_cleanup(static_cast<CURL *>(t->main_handle));
    if (t->keepalive_handle != nullptr) curl_easy_cleanup(static_cast<CURL *>(t->keepalive_handle));
    t->main_handle = nullptr;
    t->keepalive_handle = nullptr;
    t->transport = nullptr;
    remote_recv_discard(conn);
    if (t->data == &client_reference) rest_client_release();
    t->data = nullptr;
}

// Headers.

int rest_header_add(RestHeaders *headers, const char *name, const char *value, char *error_text) {
    if (value == nullptr || value[0] == '\0') return 0;
    // A line break inside a value would start a header or a body of the
    // sender's choosing.
    if (std::strpbrk(value, "\r\n") != nullptr) {
        if (error_text)
            rest_format(error_text, REST_TEXT, "Invalid character in value of header %s", name);
        return ERR_INVALID_ARGUMENT;
    }
    char line[1000];
    int n = rest_format(line, sizeof line, "%s: %s", name, value);
    if (n < 0 || n >= static_cast<int>(sizeof line)) {
        if (error_text) rest_format(error_text, REST_TEXT, "Header too long (%d)", n);
        return ERR_INVALID_ARGUMENT;
    }
    curl_slist *grown = curl_slist_append(static_cast<curl_slist *>(headers->list), line);
    if (grown == nullptr) return ERR_OUT_OF_MEMORY;
    headers->list = grown;
    return 0;
}

int rest_std_headers(RestHeaders *headers, int json_content, int json_accept, char *error_text) {
    char version[64], agent[128];
    rest_format(version, sizeof version, "%d.%d.%d", KSM_VERSION_MAJOR, KSM_VERSION_MINOR,
                KSM_VERSION_TECHNICAL);
    rest_format(agent, sizeof agent, "Kestrum/%d.%d.%d (%s)", KSM_VERSION_MAJOR, KSM_VERSION_MINOR,
                KSM_VERSION_TECHNICAL, KSMplatform());
    KSM_TRY(rest_header_add(headers, "Content-Type",
                            json_content ? "application/json" : "application/octet-stream",
                            error_text));
    KSM_TRY(rest_header_add(headers, "Accept",
                            json_accept ? "application/json" : "application/octet-stream",
                            error_text));
    KSM_TRY(rest_header_add(headers, "X-KESTRUM-CLIENT-VERSION", version, error_text));
    return rest_header_add(headers, "User-Agent", agent, error_text);
}

// The credential headers of a request: the API key, else the token, else
// the password (only one set by the user: none is built in), and the
// session id.
static int rest_credentials(RestHeaders *headers, const char *access_id, const char *secret,
                            const char *jwt, const char *password, const char *session_id,
                            char *error_text) {
    if (access_id != nullptr && access_id[0] != '\0') {
        KSM_TRY(rest_header_add(headers, "X-KESTRUM-ACCESS-ID", access_id, error_text));
        KSM_TRY(rest_header_add(headers, "X-KESTRUM-SECRET-KEY", secret, error_text));
    } else if (jwt != nullptr && jwt[0] != '\0') {
        KSM_TRY(rest_header_add(headers, "X-KESTRUM-JWT", jwt, error_text));
    } else {
        KSM_TRY(rest_header_add(headers, "X-KESTRUM-CSPASSWORD", password, error_text));
    }
    return rest_header_add(headers, "X-KESTRUM-CSSESSIONID", session_id, error_text);
}

int rest_auth_headers(const RemoteConnection *conn, RestHeaders *headers, char *error_text) {
    const RemoteService *s = &conn->service;
    return rest_credentials(headers, s->api_access_id, s->api_secret, s->jwt, s->password,
                            conn->job.session_id, error_text);
}

void rest_headers_free(RestHeaders *headers) {
    curl_slist_free_all(static_cast<curl_slist *>(headers->list));
    headers->list = nullptr;
}

// Trace.

namespace {

void trace_write(const char *data, size_t size, void *) { std::fwrite(data, 1, size, stderr); }

const char *const SECRET_HEADERS[] = {"X-KESTRUM-SECRET-KEY",  "X-KESTRUM-CSPASSWORD",
                                      "X-KESTRUM-CSSESSIONID", "X-KESTRUM-JWT",
                                      "Authorization",         "Proxy-Authorization"};

int rest_trace(CURL *, curl_infotype kind, char *data, size_t size, void *) {
    if (kind == CURLINFO_TEXT) {
        std::fputs("* ", stderr);
        std::fwrite(data, 1, size, stderr);
    } else if (kind == CURLINFO_HEADER_IN || kind == CURLINFO_HEADER_OUT) {
        std::fputs(kind == CURLINFO_HEADER_IN ? "< " : "> ", stderr);
        rest_trace_headers(data, size, trace_write, nullptr);
    }
    return 0;
}

}  // namespace

void rest_trace_headers(const char *data, size_t size, void (*write)(const char *, size_t, void *),
                        void *out) {
    size_t at = 0;
    while (at < size) {
        const char *nl = static_cast<const char *>(std::memchr(data + at, '\n', size - at));
        size_t len = nl != nullptr ? size_t(nl - (data + at)) + 1 : size - at;
        const char *line = data + at;
        bool masked = false;
        for (const char *name : SECRET_HEADERS) {
            size_t n = std::strlen(name);
            // The name must end at the colon: "Authorization" is no prefix of
            // another header's name here, but the check keeps it so.
            if (len > n && strncasecmp(line, name, n) == 0 && line[n] == ':') {
                write(line, n, out);
                write(": **********\n", 13, out);
                masked = true;
                break;
            }
        }
        if (!masked) {
            write(line, len, out);
            if (nl == nullptr) write("\n", 1, out);
        }
        at += len;
    }
}

void rest_transfer_options(void *handle, const char *url, int insecure) {
    CURL *h = static_cast<CURL *>(handle);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (insecure) {
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (rest_env_switch("KSM_CURLVERBOSE")) {
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, rest_trace);
    }
    if (const char *ca = std::getenv("KSM_CAFILE")) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
    // Revocation modes are a feature of the Windows TLS back end only; with
    // OpenSSL libcurl refuses them, so only the proxy is set.
    const char *proxy = rest_proxy_lookup(strncasecmp(url, "https://", 8) == 0);
    if (proxy != nullptr) curl_easy_setopt(h, CURLOPT_PROXY, proxy);
    curl_easy_setopt(h, CURLOPT_URL, url);
}

// Status and network errors.

int rest_status_error(const char *reply_body, long status, const char *method, const char *url,
                      char *error_text) {
    rest_format(error_text, REST_TEXT, "Unexpected response (status %ld, command %s %s)", status,
                method, url);
    int code = ERR_CSWORKER;
    if (status == 0 || status == 502 || status == 503 || status == 504)
        code = ERR_NETWORK;
    else if (status == 401 || status == 403)
        code = ERR_SECURITY;
    if (reply_body != nullptr && reply_body[0] != '\0' && status >= 400) {
        char message[REST_TEXT];
        if (body_message(reply_body, message) == 0) {
            if (message[0] != '\0') copy_text(error_text, REST_TEXT, message);
        } else {
            rest_format(error_text, REST_TEXT, "Unrecognized response (status %ld, %s %s, '%.50s')",
                        status, method, url, reply_body);
        }
    }
    return code;
}

void rest_network_error(char *error_text, int curl_code, const char *node, const char *method,
                        const char *url, const char *curl_text) {
    char node_part[REST_TEXT + 16];
    node_part[0] = '\0';
    if (node != nullptr && node[0] != '\0')
        rest_format(node_part, sizeof node_part, " node %s,", node);
    if (curl_text != nullptr && curl_text[0] != '\0')
        rest_format(error_text, REST_TEXT, "%s (code %d,%s command %s %s)", curl_text, curl_code,
                    node_part, method, url);
    else
        rest_format(error_text, REST_TEXT, "Network error (code %d,%s command %s %s)", curl_code,
                    node_part, method, url);
}

// Body capture.

namespace {

size_t rest_body_append(char *data, size_t size, size_t count, void *user) {
    RestCapture *body = static_cast<RestCapture *>(user);
    size_t n = size * count;
    if (body->length + n > REST_REPLY_BUFFER - 1) {
        // A transfer without an environment (the keep-alive) has no log.
        if (body->env != nullptr) rest_client_log(body->env, CLIENT_LOG_ERROR, "Message too long");
        return 0;
    }
    std::memcpy(body->buffer + body->length, data, n);
    body->length += n;
    body->buffer[body->length] = '\0';
    return n;
}

}  // namespace

void rest_capture(void *handle, RestCapture *body, RestCapture *head) {
    CURL *h = static_cast<CURL *>(handle);
    body->length = 0;
    body->buffer[0] = '\0';
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, rest_body_append);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, body);
    if (head != nullptr && head->buffer != nullptr) {
        head->length = 0;
        head->buffer[0] = '\0';
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, rest_body_append);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, head);
    }
}

int rest_perform(Env *env, void *handle, const char *method, const char *url, int quiet,
                 char *curl_error_text) {
    CURL *h = static_cast<CURL *>(handle);
    double start = 0.0;
    if (!quiet) {
        rest_client_log(env, CLIENT_LOG_VERBOSE, "%s %s -->", method, url);
        start = wall_clock();
    }
    char errbuf[CURL_ERROR_SIZE];
    CURLcode res;
    if (curl_error_text != nullptr) {
        curl_error_text[0] = '\0';
        errbuf[0] = '\0';
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        res = curl_easy_perform(h);
        if (res != CURLE_OK) {
            const char *text = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(res);
            size_t len = std::strlen(text);
            if (len > 0 && text[len - 1] == '\n') len--;
            if (len > REST_TEXT - 1) len = REST_TEXT - 1;
            std::memcpy(curl_error_text, text, len);
            curl_error_text[len] = '\0';
            if (!quiet)
                rest_client_log(env, CLIENT_LOG_ERROR, "CURL error %d: %s", res, curl_error_text);
        }
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, static_cast<char *>(nullptr));
    } else {
        res = curl_easy_perform(h);
    }
    if (quiet) return res;
    double elapsed = wall_clock() - start;
    long status = 0, port = 0;
    curl_off_t up = 0, down = 0;
    if (res != CURLE_OK) {
        rest_client_log(env, CLIENT_LOG_ERROR, "CURL file transfer returned res=%d", res);
    } else {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &up);
        curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_easy_getinfo(h, CURLINFO_LOCAL_PORT, &port);
        if (status >= 400) rest_client_log(env, CLIENT_LOG_ERROR, "HTTP status code=%ld", status);
    }
    rest_client_log(env, res != CURLE_OK || status >= 400 ? CLIENT_LOG_ERROR : CLIENT_LOG_INFO,
                    "%s %s %ld %d %.2fms %lld %lld %ld", method, url, status, res, elapsed * 1000.0,
                    static_cast<long long>(up), static_cast<long long>(down), port);
    Env *master = env != nullptr ? env->shared.master : nullptr;
    if (res == CURLE_OK && master != nullptr && master->owner.remote_connection != nullptr) {
        RemoteConnection *conn = master->owner.remote_connection;
        RemoteStats *st = &conn->stats;
        double bytes = static_cast<double>(up + down);
        if (up > down) {
            st->send_seconds += elapsed;
            st->send_bytes += bytes;
            st->send_count += 1.0;
        } else {
            st->recv_seconds += elapsed;
            st->recv_bytes += bytes;
            st->recv_count += 1.0;
        }
    }
    return res;
}

namespace {

// Progress callback of a request with a cancel word: non-zero aborts.
int cancel_check(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<int> *>(user)->load(std::memory_order_acquire) != 0;
}

}  // namespace

int rest_request(Env *env, const RestRequest *req, char *response, char *header_text,
                 int *status_out, char *error_text) {
    response[0] = '\0';
    if (header_text) header_text[0] = '\0';
    *status_out = 0;
    CURL *h = static_cast<CURL *>(req->handle);
    curl_easy_reset(h);

    const bool via_manager = req->manager != nullptr && req->manager[0] != '\0';
    const bool via_router = !via_manager && req->router != nullptr && req->router[0] != '\0';
    const char *service = via_manager ? req->manager : via_router ? req->router : req->server;
    if (service == nullptr) service = "";
    char url[REST_TEXT];
    int n = rest_format(url, sizeof url, "%s%s%s", rest_has_scheme(service) ? "" : "http://",
                        service, req->path);
    if (n < 0 || n >= REST_TEXT) {
        rest_format(error_text, REST_TEXT, "Command URL too long (%d)", n);
        return ERR_INVALID_ARGUMENT;
    }
    rest_transfer_options(h, url, req->insecure);

    RestHeaders headers{nullptr};
    const char *node = (via_manager || via_router) ? req->server : nullptr;
    const char *method = req->body != nullptr ? "POST" : req->delete_flag ? "DELETE" : "GET";
    int rc = rest_std_headers(&headers, 1, 1, error_text);
    if (rc == 0 && node != nullptr)
        rc = rest_header_add(&headers, "X-KESTRUM-SERVER", node, error_text);
    if (rc == 0)
        rc = rest_credentials(&headers, req->access_id, req->secret, req->jwt, req->password,
                              req->session_id, error_text);
    if (rc != 0) {
        rest_headers_free(&headers);
        return rc;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(headers.list));
    if (req->body != nullptr) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req->body);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(std::strlen(req->body)));
    } else if (req->delete_flag) {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE");
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(req->connect_timeout));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(req->total_timeout));
    if (req->cancel != nullptr) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, cancel_check);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<int> *>(req->cancel));
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    RestCapture body{env, response, 0};
    RestCapture head{env, header_text, 0};
    rest_capture(h, &body, &head);
    char curl_text[REST_TEXT];
    int res = 0;
    for (int attempt = 0;; attempt++) {
        body.length = 0;
        head.length = 0;
        response[0] = '\0';
        if (header_text) header_text[0] = '\0';
        res = rest_perform(env, h, method, url, req->quiet, curl_text);
        if (res != CURLE_OPERATION_TIMEDOUT || attempt + 1 >= req->attempts) break;
        if (req->cancel != nullptr && req->cancel->load(std::memory_order_acquire) != 0) break;
    }
    if (res != CURLE_OK) {
        rest_network_error(error_text, res, node, method, url, curl_text);
        rest_headers_free(&headers);
        return ERR_NETWORK;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    *status_out = static_cast<int>(status);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    rest_headers_free(&headers);
    if (status >= 200 && status <= 299) return 0;
    return rest_status_error(response, status, method, url, error_text);
}

namespace {

// The escaped form of text, from the environment's allocator (free it with
// env_free); 10001 without memory.
int escaped_copy(Env *env, const char *text, char **out) {
    if (text == nullptr) text = "";
    size_t n = json_escaped_length(text) + 1;
    *out = static_cast<char *>(env_malloc(env, n));
    if (*out == nullptr) return ERR_OUT_OF_MEMORY;
    return json_escape(text, *out, n);
}

constexpr size_t LOGIN_BUFFER = 10240;

}  // namespace

int rest_manager_login(RemoteConnection *conn) {
    Env *env = conn->env;
    RemoteService *s = &conn->service;
    conn->error_text[0] = '\0';
    CURL *h = static_cast<CURL *>(conn->transfer.main_handle);
    curl_easy_reset(h);
    char url[REST_TEXT];
    int n = rest_format(url, sizeof url, "%s/api/v1/auth/login", s->manager);
    if (n < 0 || n >= REST_TEXT) {
        remote_error_text(conn, "Manager login URL too long (%d)", n);
        return ERR_INVALID_ARGUMENT;
    }
    rest_transfer_options(h, url, s->insecure);

    char *user = nullptr, *password = nullptr, *body = nullptr, *reply = nullptr,
         *header_text = nullptr;
    RestHeaders headers{nullptr};
    char curl_text[REST_TEXT];
    RestCapture body_capture{}, head_capture{};
    long status = 0;
    int res = 0;
    int rc = rest_std_headers(&headers, 1, 1, conn->error_text);
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(escaped_copy(env, s->user_name, &user));
    KSM_TRY_GOTO(escaped_copy(env, s->password, &password));
    if (std::strlen(user) >= 1040 || std::strlen(password) >= 1040) {
        remote_error_text(conn, "Manager login data too long (%d)",
                          static_cast<int>(std::strlen(user) + std::strlen(password)));
        rc = ERR_INVALID_ARGUMENT;
        goto cleanup;
    }
    body = static_cast<char *>(env_malloc(env, LOGIN_BUFFER));
    reply = static_cast<char *>(env_malloc(env, REST_REPLY_BUFFER));
    header_text = static_cast<char *>(env_malloc(env, REST_REPLY_BUFFER));
    if (body == nullptr || reply == nullptr || header_text == nullptr) {
        rc = ERR_OUT_OF_MEMORY;
        goto cleanup;
    }
    n = rest_format(body, LOGIN_BUFFER, "{\"username\": \"%s\", \"password\": \"%s\"}", user,
                    password);
    if (n < 0 || n >= static_cast<int>(LOGIN_BUFFER)) {
        remote_error_text(conn, "Manager login data too long (%d)", n);
        rc = ERR_INVALID_ARGUMENT;
        goto cleanup;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(headers.list));
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(n));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(conn->transfer.connect_timeout));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(conn->transfer.static_timeout));
    body_capture = RestCapture{env, reply, 0};
    head_capture = RestCapture{env, header_text, 0};
    rest_capture(h, &body_capture, &head_capture);
    res = rest_perform(env, h, "POST", url, 0, curl_text);
    if (res != CURLE_OK) {
        rest_network_error(conn->error_text, res, nullptr, "POST", url, curl_text);
        rc = ERR_NETWORK;
        goto cleanup;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200)
        rest_header_value(header_text, "X-Kestrum-Jwt: ", s->jwt);
    else
        rc = rest_status_error(reply, status, "POST", url, conn->error_text);

cleanup:
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    rest_headers_free(&headers);
    // The escaped password and the body hold the secret: cleared before
    // they go back to the allocator.
    if (password != nullptr) std::memset(password, 0, std::strlen(password));
    if (body != nullptr) std::memset(body, 0, LOGIN_BUFFER);
    env_free(env, user);
    env_free(env, password);
    env_free(env, body);
    env_free(env, reply);
    env_free(env, header_text);
    return rc;
}
