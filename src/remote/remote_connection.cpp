// The connection record: creation and release, its compression streams,
// the reply area's clear, the receive buffer of replies, the byte stream's
// output block and socket, and the client log.
#include "remote/remote_connection.h"

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "remote/remote_call.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"
#include "runtime/threads.h"

namespace {

std::atomic<int> client_log_level{0};

}  // namespace

int remote_connection_create(Env *env, RemoteConnection **out) {
    *out = nullptr;
    void *mem = env_calloc(env, 1, sizeof(RemoteConnection));
    if (mem == nullptr) return ERR_OUT_OF_MEMORY;
    RemoteConnection *conn = new (mem) RemoteConnection();
    conn->env = env;
    conn->service.first_failure = 1e100;
    conn->reply.nargs = REMOTE_NO_REPLY;
    int rc = 0;
    KSM_TRY_GOTO(mutex_create(&conn->lock));
    KSM_TRY_GOTO(remote_streams_init(conn));
    *out = conn;
    return 0;
cleanup:
    remote_connection_free(&conn);
    return rc;
}

void remote_connection_free(RemoteConnection **handle) {
    RemoteConnection *conn = *handle;
    if (conn == nullptr) return;
    Env *env = conn->env;
    remote_batch_free(env, &conn->pending_batch);
    remote_batch_free(env, &conn->reply_batch);
    remote_reply_clear(conn);
    env_free_clear(env, conn->reply.held_strings);
    remote_recv_discard(conn);
    tcp_socket_close(&conn->stream.socket);
    mutex_destroy(&conn->lock);
    remote_streams_free(conn);
    conn->~RemoteConnection();
    env_free(env, conn);
    *handle = nullptr;
}

int remote_streams_init(RemoteConnection *conn) {
    z_stream *def = static_cast<z_stream *>(calloc(1, sizeof(z_stream)));
    z_stream *inf = static_cast<z_stream *>(calloc(1, sizeof(z_stream)));
    bool ok = def != nullptr && inf != nullptr;
    bool def_ready = ok && deflateInit2(def, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    bool inf_ready = def_ready && inflateInit(inf) == Z_OK;
    if (!inf_ready) {
        if (def_ready) deflateEnd(def);
        free(def);
        free(inf);
        return ERR_OUT_OF_MEMORY;
    }
    conn->compression.deflate = reinterpret_cast<z_stream_s *>(def);
    conn->compression.inflate = reinterpret_cast<z_stream_s *>(inf);
    conn->compression.enabled = 1;
    return 0;
}

void remote_streams_free(RemoteConnection *conn) {
    if (conn->compression.deflate != nullptr) {
        deflateEnd(reinterpret_cast<z_stream *>(conn->compression.deflate));
        free(conn->compression.deflate);
    }
    if (conn->compression.inflate != nullptr) {
        inflateEnd(reinterpret_cast<z_stream *>(conn->compression.inflate));
        free(conn->compression.inflate);
    }
    conn->compression = RemoteCompression{};
}

void remote_reply_clear(RemoteConnection *conn) {
    RemoteReply &reply = conn->reply;
    for (int i = 0; i < REMOTE_MAX_REPLY_ARGS; i++) {
        if (reply.data[i] != nullptr) env_free(conn->env, reply.data[i]);
        reply.data[i] = nullptr;
        reply.type[i] = 0;
        reply.count[i] = 0;
    }
    reply.nargs = REMOTE_NO_REPLY;
}

void remote_error_text(RemoteConnection *conn, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(conn->error_text, sizeof(conn->error_text), format, args);
    va_end(args);
}

// ---------------------------------------------------------- receive buffer

int remote_recv_append(RemoteConnection *conn, const void *bytes, size_t n) {
    RemoteRecvBuffer &recv = conn->recv;
    if (n > SIZE_MAX - recv.length) return ERR_OUT_OF_MEMORY;
    size_t need = recv.length + n;
    if (need > recv.capacity) {
        size_t grown = recv.capacity > SIZE_MAX / 2 ? SIZE_MAX : 2 * recv.capacity;
        size_t capacity = grown > need ? grown : need;
        void *data = env_realloc(conn->env, recv.data, capacity);
        if (data == nullptr) {
            remote_error_text(conn, "Out of memory receiving a reply of %llu bytes",
                              static_cast<unsigned long long>(need));
            return ERR_OUT_OF_MEMORY;
        }
        recv.data = static_cast<unsigned char *>(data);
        recv.capacity = capacity;
    }
    if (n > 0) memcpy(recv.data + recv.length, bytes, n);
    recv.length = need;
    return 0;
}

int remote_recv_next(RemoteConnection *conn, int *found) {
    *found = 0;
    RemoteRecvBuffer &recv = conn->recv;
    if (recv.pos >= recv.length) {
        remote_recv_discard(conn);
        return 0;
    }
    int rc = remote_reply_read(conn, recv.data, recv.length, &recv.pos);
    if (rc != 0) {
        remote_recv_discard(conn);
        return rc;
    }
    if (recv.pos >= recv.length) remote_recv_discard(conn);
    *found = 1;
    return 0;
}

void remote_recv_discard(RemoteConnection *conn) {
    env_free(conn->env, conn->recv.data);
    conn->recv = RemoteRecvBuffer{};
}

// ------------------------------------------------------------- byte stream

void remote_block_append(RemoteConnection *conn, const void *bytes, size_t n) {
    RemoteByteStream &s = conn->stream;
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    while (n > 0) {
        size_t room = REMOTE_BLOCK_SIZE - s.block_fill;
        size_t take = n < room ? n : room;
        memcpy(s.block + s.block_fill, p, take);
        s.block_fill += take;
        p += take;
        n -= take;
        if (s.block_fill == REMOTE_BLOCK_SIZE) remote_block_flush(conn);
    }
}

void remote_block_flush(RemoteConnection *conn) {
    RemoteByteStream &s = conn->stream;
    if (s.block_fill == 0) return;
    // The byte stream has no error channel: a failed send loses the block.
    if (s.socket != nullptr) (void)tcp_send_all(s.socket, s.block, s.block_fill);
    s.block_fill = 0;
}

int tcp_send_all(TcpSocket *socket, const void *bytes, size_t length) {
    if (socket == nullptr || socket->fd < 0) return 1;
    const char *p = static_cast<const char *>(bytes);
    while (length > 0) {
        ssize_t sent = ::send(socket->fd, p, length, MSG_NOSIGNAL);
        if (sent <= 0) return 1;
        p += sent;
        length -= static_cast<size_t>(sent);
    }
    return 0;
}

void tcp_socket_close(TcpSocket **socket) {
    if (*socket == nullptr) return;
    if ((*socket)->fd >= 0) ::close((*socket)->fd);
    free(*socket);
    *socket = nullptr;
}

// -------------------------------------------------------------- client log

int remote_client_log_level() { return client_log_level.load(std::memory_order_relaxed); }

void remote_client_log_level_set(int level) {
    client_log_level.store(level, std::memory_order_relaxed);
}

int rest_client_log(Env *env, int level, const char *format, ...) {
    char message[1025];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    if (len < 0) return len;
    const char *label = level == CLIENT_LOG_ERROR     ? "error"
                        : level == CLIENT_LOG_VERBOSE ? "verb "
                                                      : "info ";
    if (env == nullptr) {
        printf(">> [client] %.5s : %.*s\n", label, 1024, message);
        return len;
    }
    if (level <= env->pv.CSClientLog || level <= remote_client_log_level())
        log_printf(env, "[client] %.5s : %.*s\n", label, 1024, message);
    return len;
}
