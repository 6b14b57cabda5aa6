// The worker command transport over HTTP: a command is one PUT to the
// job's worker endpoint, its body produced on demand by the read callback;
// results come back in the reply of a sync command or in a later fetch and
// are consumed in place from the connection's receive buffer.  Transfers
// carry a stall guard, never a total timeout, so that a long transfer that
// keeps moving is not cut.
#include <curl/curl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "remote/remote_connection.h"
#include "remote/remote_frames.h"
#include "remote/remote_http.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "runtime/logging.h"
#include "runtime/text.h"
#include "runtime/work.h"

// The stall check: the transfer is aborted once no byte has moved for more
// than the connection's dynamic timeout.
static int stall_check(void *user, curl_off_t, curl_off_t downloaded, curl_off_t,
                       curl_off_t uploaded) {
    RestStallGuard *g = static_cast<RestStallGuard *>(user);
    curl_off_t total_us = 0;
    curl_easy_getinfo(static_cast<CURL *>(g->handle), CURLINFO_TOTAL_TIME_T, &total_us);
    double t = static_cast<double>(total_us) * 1e-6;
    if (downloaded == g->down_seen && uploaded == g->up_seen)
        return t - g->change_time > g->dynamic_timeout ? 1 : 0;
    g->down_seen = downloaded;
    g->up_seen = uploaded;
    g->change_time = t;
    return 0;
}

void rest_stall_guard_set(void *handle, RestStallGuard *g, const RemoteConnection *conn) {
    CURL *h = static_cast<CURL *>(handle);
    *g = RestStallGuard{h, 0, 0, 0.0, conn->transfer.dynamic_timeout};
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(conn->transfer.connect_timeout));
    if (g->dynamic_timeout > 0) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, stall_check);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, g);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
}

namespace {

constexpr size_t ERROR_BODY = 16384;  // what is kept of an error reply's body

// Where a reply goes: for 200 and 204 to its consumer (the receive buffer,
// or the frames of a file stream), otherwise, and when there is no
// consumer, into the text kept for the message (judged once the status is
// known).  A consumer's failure refuses the transfer with its code.
struct ReplySink {
    RemoteConnection *conn;
    CURL *handle;
    int (*feed)(void *state, const unsigned char *data, size_t n);  // null: all text
    void *state;
    int rc;  // the refusal's error code
    char error_body[ERROR_BODY];
    size_t error_length;
};

int receive_feed(void *state, const unsigned char *data, size_t n) {
    return remote_recv_append(static_cast<RemoteConnection *>(state), data, n);
}

size_t reply_write(char *data, size_t size, size_t count, void *user) {
    ReplySink *sink = static_cast<ReplySink *>(user);
    size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    if (sink->feed != nullptr && (status == 200 || status == 204)) {
        int rc = sink->feed(sink->state, reinterpret_cast<const unsigned char *>(data), n);
        if (rc != 0) {
            sink->rc = rc;
            return 0;
        }
        return n;
    }
    size_t room = ERROR_BODY - 1 - sink->error_length;
    size_t take = n < room ? n : room;
    std::memcpy(sink->error_body + sink->error_length, data, take);
    sink->error_length += take;
    sink->error_body[sink->error_length] = '\0';
    return n;
}

// A sink made for one request (environment's allocator).
ReplySink *reply_sink_new(RemoteConnection *conn, CURL *h,
                          int (*feed)(void *, const unsigned char *, size_t), void *state) {
    ReplySink *sink = static_cast<ReplySink *>(env_malloc(conn->env, sizeof(ReplySink)));
    if (sink == nullptr) return nullptr;
    sink->conn = conn;
    sink->handle = h;
    sink->feed = feed;
    sink->state = state;
    sink->rc = 0;
    sink->error_body[0] = '\0';
    sink->error_length = 0;
    return sink;
}

size_t body_read(char *out, size_t size, size_t count, void *user) {
    return remote_body_read(static_cast<RemoteBody *>(user), out, size * count);
}

int body_seek(void *user, curl_off_t offset, int origin) {
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    remote_body_rewind(static_cast<RemoteBody *>(user));
    return CURL_SEEKFUNC_OK;
}

// The service that receives worker requests: the manager, else the router,
// else the worker itself (then no X-KESTRUM-SERVER header).
const char *worker_base(const RemoteConnection *conn, int *via_service) {
    const RemoteService *s = &conn->service;
    *via_service = 1;
    if (s->manager[0] != '\0') return s->manager;
    if (s->router_url[0] != '\0') return s->router_url;
    *via_service = 0;
    return s->worker_url;
}

// "<base>/api/v1/jobs/<job>/worker?<query>", the job id percent-encoded.
int worker_url(RemoteConnection *conn, const char *query, char *url, int *via_service) {
    char job[REST_TEXT];
    if (rest_path_escape(conn->job.job_id, job, sizeof job) != 0) {
        remote_error_text(conn, "URL too long (%d)",
                          static_cast<int>(3 * std::strlen(conn->job.job_id)));
        return ERR_INVALID_ARGUMENT;
    }
    const char *base = worker_base(conn, via_service);
    int n = rest_format(url, REST_TEXT, "%s/api/v1/jobs/%s/worker?%s", base, job, query);
    if (n < 0 || n >= REST_TEXT) {
        remote_error_text(conn, "URL too long (%d)", n);
        return ERR_INVALID_ARGUMENT;
    }
    return 0;
}

// Transport settings, the octet headers, the credentials and the server
// header of a worker request.
int worker_headers(RemoteConnection *conn, CURL *h, const char *url, int via_service,
                   RestHeaders *headers) {
    rest_transfer_options(h, url, conn->service.insecure);
    KSM_TRY(rest_std_headers(headers, 0, 0, conn->error_text));
    KSM_TRY(rest_auth_headers(conn, headers, conn->error_text));
    if (via_service)
        KSM_TRY(rest_header_add(headers, "X-KESTRUM-SERVER", conn->service.worker_url,
                                conn->error_text));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(headers->list));
    return 0;
}

// Drops what a failed transfer left after the first `length` bytes of the
// receive buffer: a reply cut half-way (a stall, a lost connection) must not
// stay in front of the reply of the next try.
void recv_restore(RemoteConnection *conn, size_t length) {
    if (length == 0)
        remote_recv_discard(conn);
    else if (conn->recv.length > length)
        conn->recv.length = length;
}

// The code of a failed transfer: the reply sink's own error when it
// stopped the transfer, else a network error whose message goes into the
// connection.
int transfer_error(RemoteConnection *conn, int res, int sink_rc, const char *method,
                   const char *url, const char *curl_text) {
    if (res == CURLE_WRITE_ERROR && sink_rc != 0) return sink_rc;
    rest_network_error(conn->error_text, res, conn->service.worker_url, method, url, curl_text);
    return ERR_NETWORK;
}

void set_marker(RemoteConnection *conn) {
    conn->reply.last_routine = ROUTINE_NOTHING_READY;
    conn->reply.nargs = 0;
}

// A request to a worker already lost fails at once with the text of the
// failure that lost it.
int refuse_if_lost(RemoteConnection *conn) {
    if (conn->transfer.lost.load(std::memory_order_acquire) == 0) return 0;
    remote_error_text(conn, "%s", conn->transfer.lost_text);
    return ERR_NETWORK;
}

// The worker is lost: the failure just reported (in the connection's
// error text) is kept for every later request.
void mark_lost(RemoteConnection *conn) {
    if (conn->transfer.lost.load(std::memory_order_relaxed) != 0) return;
    rest_format(conn->transfer.lost_text, REMOTE_TEXT, "%s", conn->error_text);
    rest_client_log(conn->env, CLIENT_LOG_ERROR, "Lost contact with worker %s",
                    conn->service.worker_url);
    conn->transfer.lost.store(1, std::memory_order_release);
}

// A request that went out and found no answer within the deadlines (the
// stall check ended it once the request had begun to go out): whatever the
// worker does with it can no longer be told apart from the replies of
// later commands.  A connection that could not be made within the connect
// timeout carried nothing: that failure is the request's alone and the
// worker stays reachable for the next one.
bool transfer_deadline_passed(CURL *h, int res) {
    if (res != CURLE_ABORTED_BY_CALLBACK && res != CURLE_OPERATION_TIMEDOUT) return false;
    curl_off_t pretransfer_us = 0;
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer_us);
    return pretransfer_us > 0;
}

}  // namespace

int rest_worker_send(RemoteConnection *conn, const RemoteWire *wire, int wait, long *status) {
    *status = 0;
    CURL *h = static_cast<CURL *>(conn->transfer.main_handle);
    curl_easy_reset(h);

    char query[64];
    rest_format(query, sizeof query, wait ? "sync=true&cmd=%d" : "cmd=%d", wire->routine);
    char url[REST_TEXT];
    int via_service = 0;
    KSM_TRY(worker_url(conn, query, url, &via_service));
    if (wire->label != nullptr && wire->label[0] != '\0') {
        size_t len = std::strlen(url);
        if (len <= 507) {
            rest_format(url + len, REST_TEXT - len, "-%s", wire->label);
            if (std::strlen(url) > 510) std::strcpy(url + 507, "...");
        } else {
            std::strcpy(url + 507, "...");
        }
    }

    KSM_TRY(refuse_if_lost(conn));
    RemoteBody body;
    KSM_TRY(remote_body_init(conn, &body, wire));
    RestHeaders headers{nullptr};
    ReplySink *sink = reply_sink_new(conn, h, wait ? receive_feed : nullptr, conn);
    RestStallGuard guard;
    int rc = sink != nullptr ? 0 : ERR_OUT_OF_MEMORY;
    int res = CURLE_OK;
    size_t received = 0;
    char curl_text[REST_TEXT];
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(worker_headers(conn, h, url, via_service, &headers));
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, body_read);
    curl_easy_setopt(h, CURLOPT_READDATA, &body);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, body_seek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &body);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.length));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, reply_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
    rest_stall_guard_set(h, &guard, conn);

    received = conn->recv.length;
    res = rest_perform(conn->env, h, "PUT", url, 0, curl_text);
    if (res != CURLE_OK) {
        recv_restore(conn, received);
        rc = transfer_error(conn, res, sink->rc, "PUT", url, curl_text);
        if (transfer_deadline_passed(h, res)) mark_lost(conn);
        goto cleanup;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, status);
    if (*status < 200 || *status > 299) {
        rc = rest_status_error(sink->error_body, *status, "PUT", url, conn->error_text);
    } else if (wait) {
        int found = 0;
        rc = remote_recv_next(conn, &found);
    }

cleanup:
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    rest_headers_free(&headers);
    remote_body_free(&body);
    env_free(conn->env, sink);
    return rc;
}

int rest_worker_fetch(RemoteConnection *conn, int mode, long *status) {
    Env *env = conn->env;
    double polls = mode == -1 ? 5.0 : mode >= 0 ? static_cast<double>(mode) : 1.0;
    if (env != nullptr && mode != -2) {
        polls = std::floor(polls * env->pv.KEST_PAR_CSGETRETRYMULT + 0.5);
        if (polls > 2e9) polls = 2e9;
    }
    const long max_polls = static_cast<long>(polls);
    *status = 0;
    CURL *h = static_cast<CURL *>(conn->transfer.main_handle);
    curl_easy_reset(h);
    conn->reply.last_routine = -1;
    conn->reply.nargs = -1;

    // A message left in the receive buffer by an earlier reply is taken
    // without a request.
    int found = 0;
    KSM_TRY(remote_recv_next(conn, &found));
    if (found) {
        *status = 202;
        return 0;
    }

    KSM_TRY(refuse_if_lost(conn));
    char query[64];
    rest_format(query, sizeof query, "all=true&call=%d", conn->transfer.fetch_count + 1);
    char url[REST_TEXT];
    int via_service = 0;
    KSM_TRY(worker_url(conn, query, url, &via_service));

    RestHeaders headers{nullptr};
    ReplySink *sink = reply_sink_new(conn, h, receive_feed, conn);
    RestStallGuard guard;
    char curl_text[REST_TEXT];
    int rc = sink != nullptr ? 0 : ERR_OUT_OF_MEMORY;
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(worker_headers(conn, h, url, via_service, &headers));
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, reply_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
    rest_stall_guard_set(h, &guard, conn);

    {
        double last_message = wall_clock();
        long done = 0;
        for (;;) {
            sink->error_length = 0;
            sink->error_body[0] = '\0';
            // Each try is a transfer of its own: its stall time counts from
            // its own start.
            guard.down_seen = guard.up_seen = 0;
            guard.change_time = 0.0;
            int res = rest_perform(env, h, "GET", url, 0, curl_text);
            // The buffer was empty before the request: a failed try leaves
            // nothing in it.
            if (res != CURLE_OK) recv_restore(conn, 0);
            if (res == CURLE_OK) {
                conn->service.first_failure = 1e100;
                curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, status);
                done++;
                if (mode != -2 && *status == 204 && done < max_polls) continue;
                break;
            }
            if (res == CURLE_WRITE_ERROR && sink->rc != 0) {
                rc = sink->rc;
                goto cleanup;
            }
            double now = wall_clock();
            if (now < conn->service.first_failure) conn->service.first_failure = now;
            if (now - conn->service.first_failure > conn->service.retry_timeout) {
                rest_client_log(env, CLIENT_LOG_ERROR, "Retry timeout reached");
                rest_network_error(conn->error_text, res, conn->service.worker_url, "GET", url,
                                   curl_text);
                mark_lost(conn);
                rc = ERR_NETWORK;
                goto cleanup;
            }
            if (mode == -2) {
                set_marker(conn);
                *status = 200;
                goto cleanup;
            }
            if (now - last_message > 5.0) {
                log_printf(env, "Network connection timed out (code %d) - retrying...\n", res);
                last_message = now;
            }
            sleep_us(500000.0);
        }
    }
    if (*status < 200 || *status > 299) {
        rc = rest_status_error(sink->error_body, *status, "GET", url, conn->error_text);
    } else if (mode == -2 && *status == 204) {
        conn->transfer.fetch_count++;
        set_marker(conn);
        *status = 200;
    } else {
        conn->transfer.fetch_count++;
        rc = remote_recv_next(conn, &found);
    }

cleanup:
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    rest_headers_free(&headers);
    env_free(env, sink);
    return rc;
}

namespace {

constexpr uint64_t STREAM_FRAME_MAX = 65543;  // payload bytes of one text frame

// The reassembly of the text frames of a file the worker wrote: head, then
// payload, then the text into the file.  Frames are checked against the
// line buffer they come from: a length below 12 or a payload (or an
// inflated count) past 65,543 bytes is 10022.
struct StreamFrames {
    RemoteConnection *conn;
    OutFile *out;
    unsigned char head[REMOTE_FRAME_HEAD];
    size_t head_done;
    int code;
    int64_t count;
    unsigned char *payload;  // STREAM_FRAME_MAX + 1 bytes
    uint64_t payload_length;
    uint64_t payload_done;
};

uint64_t be64(const unsigned char *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
    return v;
}

int stream_frame_done(StreamFrames *s) {
    void *data = s->payload;
    uint64_t size = s->payload_length;
    int type = s->code;
    int owned = 0;
    if (type >= ARG_COMPRESSED) {
        if (s->count < 0 || static_cast<uint64_t>(s->count) > STREAM_FRAME_MAX) {
            remote_error_text(s->conn, "Stream frame of %lld bytes",
                              static_cast<long long>(s->count));
            return ERR_NETWORK;
        }
        KSM_TRY(remote_arg_decompress(s->conn, &type, s->count, &size, &data, 0));
        owned = 1;
    }
    outfile_printf(s->out, "%.*s", static_cast<int>(size), static_cast<const char *>(data));
    if (owned) env_free(s->conn->env, data);
    return 0;
}

int stream_feed(StreamFrames *s, const unsigned char *data, size_t n) {
    while (n > 0) {
        if (s->head_done < REMOTE_FRAME_HEAD) {
            size_t take =
                REMOTE_FRAME_HEAD - s->head_done < n ? REMOTE_FRAME_HEAD - s->head_done : n;
            std::memcpy(s->head + s->head_done, data, take);
            s->head_done += take;
            data += take;
            n -= take;
            if (s->head_done < REMOTE_FRAME_HEAD) return 0;
            const uint64_t length = be64(s->head);
            s->code = static_cast<int>((uint32_t(s->head[8]) << 24) | (uint32_t(s->head[9]) << 16) |
                                       (uint32_t(s->head[10]) << 8) | s->head[11]);
            s->count = static_cast<int64_t>(be64(s->head + 12));
            if (length < 12 || length - 12 > STREAM_FRAME_MAX) {
                remote_error_text(s->conn, "Stream frame of length %llu",
                                  static_cast<unsigned long long>(length));
                return ERR_NETWORK;
            }
            s->payload_length = length - 12;
            s->payload_done = 0;
        }
        uint64_t want = s->payload_length - s->payload_done;
        size_t take = want < n ? size_t(want) : n;
        std::memcpy(s->payload + s->payload_done, data, take);
        s->payload_done += take;
        data += take;
        n -= take;
        if (s->payload_done == s->payload_length) {
            KSM_TRY(stream_frame_done(s));
            s->head_done = 0;
        }
    }
    return 0;
}

int stream_feed_state(void *state, const unsigned char *data, size_t n) {
    return stream_feed(static_cast<StreamFrames *>(state), data, n);
}

}  // namespace

int rest_worker_stream(RemoteConnection *conn, const char *file_name) {
    Env *env = conn->env;
    CURL *h = static_cast<CURL *>(conn->transfer.main_handle);
    curl_easy_reset(h);
    char url[REST_TEXT];
    int via_service = 0;
    KSM_TRY(worker_url(conn, "stream=true", url, &via_service));
    KSM_TRY(refuse_if_lost(conn));
    OutFile *out = outfile_open(env, file_name);
    if (out == nullptr) {
        if (env->context.error_code == 0)
            set_env_error(env, ERR_FILE_WRITE, 0, "Unable to open file %s", file_name);
        return ERR_FILE_WRITE;
    }
    RestHeaders headers{nullptr};
    StreamFrames *s = static_cast<StreamFrames *>(env_calloc(env, 1, sizeof(StreamFrames)));
    unsigned char *payload = static_cast<unsigned char *>(env_malloc(env, STREAM_FRAME_MAX + 1));
    ReplySink *sink = s != nullptr ? reply_sink_new(conn, h, stream_feed_state, s) : nullptr;
    RestStallGuard guard;
    char curl_text[REST_TEXT];
    int res = CURLE_OK;
    long status = 0;
    int rc = sink != nullptr && payload != nullptr ? 0 : ERR_OUT_OF_MEMORY;
    if (rc != 0) goto cleanup;
    KSM_TRY_GOTO(worker_headers(conn, h, url, via_service, &headers));
    s->conn = conn;
    s->out = out;
    s->payload = payload;
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, reply_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
    rest_stall_guard_set(h, &guard, conn);
    res = rest_perform(env, h, "GET", url, 0, curl_text);
    if (res != CURLE_OK) {
        rc = transfer_error(conn, res, sink->rc, "GET", url, curl_text);
        if (transfer_deadline_passed(h, res)) mark_lost(conn);
        goto cleanup;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200 && status != 204) {
        rc = rest_status_error(sink->error_body, status, "GET", url, conn->error_text);
    } else if (s->head_done != 0) {
        remote_error_text(conn, "Stream ends inside a frame");
        rc = ERR_NETWORK;
    }

cleanup:
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist *>(nullptr));
    rest_headers_free(&headers);
    // A stream that failed leaves the file as it was.
    if (rc == 0) {
        if (outfile_close(env, out) != 0) rc = ERR_FILE_WRITE;
    } else {
        outfile_discard(env, out);
    }
    env_free(env, payload);
    env_free(env, sink);
    env_free(env, s);
    return rc;
}

namespace {

int transport_command(RemoteConnection *conn, const RemoteWire *wire, int wait, long *status) {
    return rest_worker_send(conn, wire, wait, status);
}

int transport_fetch(RemoteConnection *conn, int tries, long *status) {
    return rest_worker_fetch(conn, tries, status);
}

const RemoteTransport HTTP_TRANSPORT = {transport_command, transport_fetch};

}  // namespace

void rest_worker_transport_install(RemoteConnection *conn) {
    conn->transfer.transport = &HTTP_TRANSPORT;
}
