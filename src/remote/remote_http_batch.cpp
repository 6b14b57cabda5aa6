// The batch and storage-object requests of a cluster manager.  Every request
// goes to the connection's manager, carries the credential headers, and
// puts ids into its path percent-encoded, so that neither a caller's batch
// id nor a peer's store id can change what the request addresses.
#include <curl/curl.h>

#include <cstdio>
#include <cstring>

#include "remote/remote_batch.h"
#include "remote/remote_connection.h"
#include "remote/remote_http.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/json_access.h"
#include "runtime/logging.h"

namespace {

constexpr size_t SPEC_BUFFER = 10240;

enum class Verb { Get, Post, Put, Delete };

const char *verb_name(Verb v) {
    switch (v) {
    case Verb::Get: return "GET";
    case Verb::Post: return "POST";
    case Verb::Put: return "PUT";
    case Verb::Delete: return "DELETE";
    }
    return "GET";
}

// url = manager + path, path = format with up to two ids percent-encoded;
// 10003 "URL too long (%d)".
int batch_url(RemoteConnection *conn, char *url, const char *format, const char *id1,
              const char *id2) {
    char a[REST_TEXT], b[REST_TEXT];
    a[0] = b[0] = '\0';
    if ((id1 != nullptr && rest_path_escape(id1, a, sizeof a) != 0) ||
        (id2 != nullptr && rest_path_escape(id2, b, sizeof b) != 0)) {
        remote_error_text(conn, "URL too long (%d)", REST_TEXT);
        return ERR_INVALID_ARGUMENT;
    }
    char path[2 * REST_TEXT];
    std::snprintf(path, sizeof path, format, a, b);
    const int n = rest_format(url, REST_TEXT, "%s%s", conn->service.manager, path);
    if (n < 0 || n >= REST_TEXT) {
        remote_error_text(conn, "URL too long (%d)", n);
        return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

// One batch request.  body non-null is sent (POST); read_cb streams a
// chunked PUT; write_cb receives the reply body of a download.  The reply
// status must be `expected`; a JSON reply body (short requests) lands in
// reply (REST_REPLY_BUFFER bytes) when given.
struct BatchCall {
    Verb verb;
    const char *body;
    int json;  // JSON content headers; else octet-stream
    int chunked;
    void *source;
    BatchTransferFn read_cb;
    void *sink;
    BatchTransferFn write_cb;
    char *reply;
    long status;  // out
};

// The headers of a batch request: content, version, agent, the chunked
// transfer of an upload and the credentials.
int batch_headers(RemoteConnection *conn, const BatchCall *call, RestHeaders *headers) {
    KSM_TRY(rest_std_headers(headers, call->json, 1, conn->error_text));
    if (call->chunked)
        KSM_TRY(rest_header_add(headers, "Transfer-Encoding", "chunked", conn->error_text));
    return rest_auth_headers(conn, headers, conn->error_text);
}

int batch_perform(RemoteConnection *conn, const char *url, BatchCall *call) {
    Env *env = conn->env;
    CURL *h = static_cast<CURL *>(conn->transfer.main_handle);
    if (h == nullptr) {
        remote_error_text(conn, "No connection to the cluster manager");
        return ERR_NETWORK;
    }
    curl_easy_reset(h);
    rest_transfer_options(h, url, conn->service.insecure);
    RestHeaders headers{nullptr};
    int rc = batch_headers(conn, call, &headers);
    if (rc != 0) {
        rest_headers_free(&headers);
        return rc;
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(headers.list));
    RestStallGuard guard;
    const bool long_transfer = call->read_cb != nullptr || call->write_cb != nullptr;
    if (long_transfer) {
        rest_stall_guard_set(h, &guard, conn);
    } else {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT,
                         static_cast<long>(conn->transfer.connect_timeout));
        curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(conn->transfer.static_timeout));
    }
    switch (call->verb) {
    case Verb::Post:
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, call->body != nullptr ? call->body : "");
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(call->body != nullptr ? std::strlen(call->body)
                                                                        : 0));
        break;
    case Verb::Put:
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, call->read_cb);
        curl_easy_setopt(h, CURLOPT_READDATA, call->source);
        break;
    case Verb::Delete: curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    case Verb::Get: break;
    }
    char *reply = call->reply;
    char *own = nullptr;
    if (reply == nullptr) {
        own = static_cast<char *>(env_malloc(env, REST_REPLY_BUFFER));
        if (own == nullptr) {
            rest_headers_free(&headers);
            return ERR_OUT_OF_MEMORY;
        }
        reply = own;
    }
    RestCapture body{env, reply, 0};
    rest_capture(h, &body, nullptr);
    if (call->write_cb != nullptr) {
        // The body of a download goes to the caller's receiver (an error
        // reply as well: its status decides below).
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, call->write_cb);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, call->sink);
    }
    char curl_text[REST_TEXT];
    const char *method = verb_name(call->verb);
    const int res = rest_perform(env, h, method, url, 0, curl_text);
    call->status = 0;
    if (res != CURLE_OK) {
        rest_network_error(conn->error_text, res, nullptr, method, url, curl_text);
        rc = ERR_NETWORK;
    } else {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &call->status);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    rest_headers_free(&headers);
    env_free(env, own);
    return rc;
}

// A status other than the expected one: the error of the reply.
int expect_status(RemoteConnection *conn, const BatchCall *call, long expected, const char *url) {
    if (call->status == expected) return 0;
    return rest_status_error(call->write_cb != nullptr ? "" : call->reply, call->status,
                             verb_name(call->verb), url, conn->error_text);
}

// A short JSON request with its reply captured into reply.
int json_call(RemoteConnection *conn, const char *url, Verb verb, const char *body, long expected,
              char *reply) {
    BatchCall call{};
    call.verb = verb;
    call.body = body;
    call.json = 1;
    call.reply = reply;
    KSM_TRY(batch_perform(conn, url, &call));
    return expect_status(conn, &call, expected, url);
}

// The "id" of a reply into out (BATCH_TEXT bytes): 10030 past 511
// characters, empty when absent.
int reply_id(RemoteConnection *conn, const char *reply, char *out) {
    const int rc = json_get_string(reply, "id", out);
    if (rc != 0) remote_error_text(conn, "Unrecognized response from server: id too long");
    return rc;
}

// A request body of two escaped texts by format (each into at most 1,040
// bytes, the whole into body's SPEC_BUFFER bytes); 10003 with "<what> (%d)".
int two_text_body(RemoteConnection *conn, const char *what, const char *format, const char *a,
                  const char *b, char *body) {
    char ea[1040], eb[1040];
    int len = static_cast<int>(json_escaped_length(a) + json_escaped_length(b));
    if (json_escape(a, ea, sizeof ea) == 0 && json_escape(b, eb, sizeof eb) == 0) {
        len = rest_format(body, SPEC_BUFFER, format, ea, eb);
        if (len >= 0 && len < static_cast<int>(SPEC_BUFFER)) return 0;
    }
    remote_error_text(conn, "%s (%d)", what, len);
    return ERR_INVALID_ARGUMENT;
}

// A reply area, from the environment's allocator.
struct Reply {
    Env *env;
    char *text;
    explicit Reply(Env *e)
        : env(e), text(static_cast<char *>(env_malloc(e, REST_REPLY_BUFFER))) {}
    ~Reply() { env_free(env, text); }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
};

}  // namespace

int rest_batch_create(RemoteConnection *conn, const BatchSpec *spec, char *batch_id) {
    conn->error_text[0] = '\0';
    batch_id[0] = '\0';
    Env *env = conn->env;
    char url[REST_TEXT];
    KSM_TRY(batch_url(conn, url, "/api/v1/batches", nullptr, nullptr));
    char *body = static_cast<char *>(env_malloc(env, SPEC_BUFFER));
    Reply reply(env);
    if (body == nullptr || reply.text == nullptr) {
        env_free(env, body);
        return ERR_OUT_OF_MEMORY;
    }
    int rc = 0;
    KSM_TRY_GOTO(batch_spec_build(env, spec, body, conn->error_text));
    rest_client_log(env, CLIENT_LOG_INFO, "Batch spec %s", body);
    KSM_TRY_GOTO(json_call(conn, url, Verb::Post, body, 201, reply.text));
    KSM_TRY_GOTO(reply_id(conn, reply.text, batch_id));
cleanup:
    env_free(env, body);
    return rc;
}

int rest_batch_get(RemoteConnection *conn, const char *batch_id, BatchInfo *info) {
    conn->error_text[0] = '\0';
    char url[REST_TEXT];
    KSM_TRY(batch_url(conn, url, "/api/v1/batches/%s", batch_id, nullptr));
    Reply reply(conn->env);
    if (reply.text == nullptr) return ERR_OUT_OF_MEMORY;
    BatchCall call{};
    call.verb = Verb::Get;
    call.json = 1;
    call.reply = reply.text;
    KSM_TRY(batch_perform(conn, url, &call));
    if (call.status == 404) {
        std::snprintf(info->id, sizeof info->id, "%s", batch_id);
        info->status = 0;
        return 0;
    }
    KSM_TRY(expect_status(conn, &call, 200, url));
    return json_batch_parse(conn->env, reply.text, info, conn->error_text);
}

int rest_object_create(RemoteConnection *conn, const char *container, const char *name,
                       char *store_id) {
    conn->error_text[0] = '\0';
    store_id[0] = '\0';
    char url[REST_TEXT];
    KSM_TRY(batch_url(conn, url, "/api/v1/storage/objects", nullptr, nullptr));
    char body[SPEC_BUFFER];
    KSM_TRY(two_text_body(conn, "Object specification too long",
                          "{\"container\": \"%s\", \"name\": \"%s\", \"shared\": false, "
                          "\"system\": true}",
                          container, name, body));
    Reply reply(conn->env);
    if (reply.text == nullptr) return ERR_OUT_OF_MEMORY;
    KSM_TRY(json_call(conn, url, Verb::Post, body, 201, reply.text));
    return reply_id(conn, reply.text, store_id);
}

int rest_object_upload(RemoteConnection *conn, const char *store_id, void *source,
                       BatchTransferFn read_callback) {
    conn->error_text[0] = '\0';
    char url[REST_TEXT];
    KSM_TRY(batch_url(conn, url, "/api/v1/storage/objects/%s/content", store_id, nullptr));
    Reply reply(conn->env);
    if (reply.text == nullptr) return ERR_OUT_OF_MEMORY;
    BatchCall call{};
    call.verb = Verb::Put;
    call.chunked = 1;
    call.source = source;
    call.read_cb = read_callback;
    call.reply = reply.text;
    KSM_TRY(batch_perform(conn, url, &call));
    return expect_status(conn, &call, 204, url);
}

int rest_object_download(RemoteConnection *conn, const char *store_id, void *sink,
                         BatchTransferFn write_callback) {
    conn->error_text[0] = '\0';
    char url[REST_TEXT];
    KSM_TRY(batch_url(conn, url, "/api/v1/storage/objects/%s/content", store_id, nullptr));
    BatchCall call{};
    call.verb = Verb::Get;
    call.sink = sink;
    call.write_cb = write_callback;
    KSM_TRY(batch_perform(conn, url, &call));
    return expect_status(conn, &call, 200, url);
}

int rest_batch_attach(RemoteConnection *conn, const char *batch_id, const char *name,
                      const char *store_id) {
    conn->error_text[0] = '\0';
    char url[REST_TEXT];
    KSM_TRY(batch_url(conn, url, "/api/v1/batches/%s/objects", batch_id, nullptr));
    // The store id comes from the manager's reply: escaped like the name, so
    // that a reply cannot add members to the request.
    char body[SPEC_BUFFER];
    KSM_TRY(two_text_body(conn, "Data too long", "{\"storeId\": \"%s\", \"name\": \"%s\"}",
                          store_id, name, body));
    Reply reply(conn->env);
    if (reply.text == nullptr) return ERR_OUT_OF_MEMORY;
    return json_call(conn, url, Verb::Post, body, 204, reply.text);
}

int rest_batch_process(RemoteConnection *conn, const char *batch_id, int retry) {
    conn->error_text[0] = '\0';
    char url[REST_TEXT];
    KSM_TRY(batch_url(conn, url,
                      retry ? "/api/v1/batches/%s/processing?retry=true"
                            : "/api/v1/batches/%s/processing",
                      batch_id, nullptr));
    Reply reply(conn->env);
    if (reply.text == nullptr) return ERR_OUT_OF_MEMORY;
    return json_call(conn, url, Verb::Post, "", 204, reply.text);
}

int rest_batch_abort(RemoteConnection *conn, const char *batch_id) {
    conn->error_text[0] = '\0';
    char url[REST_TEXT];
    KSM_TRY(batch_url(conn, url, "/api/v1/batches/%s/processing", batch_id, nullptr));
    Reply reply(conn->env);
    if (reply.text == nullptr) return ERR_OUT_OF_MEMORY;
    return json_call(conn, url, Verb::Delete, nullptr, 204, reply.text);
}

int rest_batch_discard(RemoteConnection *conn, const char *batch_id) {
    conn->error_text[0] = '\0';
    char url[REST_TEXT];
    KSM_TRY(batch_url(conn, url, "/api/v1/batches/%s/content", batch_id, nullptr));
    Reply reply(conn->env);
    if (reply.text == nullptr) return ERR_OUT_OF_MEMORY;
    return json_call(conn, url, Verb::Delete, nullptr, 204, reply.text);
}
