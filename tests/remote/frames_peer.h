// A peer of the remote command layer for tests, written apart from the
// library's own frame code: it decodes the little-endian command bodies the
// client sends, builds big-endian replies, and plays a transport in memory
// (MemoryPeer) that the connection calls instead of HTTP.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_frames.h"
#include "test_env.h"

using Bytes = std::vector<unsigned char>;

// One argument as the peer received it: the frame's length field, code and
// count, and the payload inflated when its code says it is compressed.
struct PeerArg {
    uint64_t length = 0;
    uint32_t code = 0;
    uint64_t count = 0;
    Bytes plain;
};

struct PeerCommand {
    uint32_t routine = 0;
    std::string label;
    int wait = 0;
    uint64_t body_bytes = 0;
    std::vector<PeerArg> args;
};

inline uint64_t peer_le64(const unsigned char *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

inline uint32_t peer_le32(const unsigned char *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Element bytes of a plain code, as the peer knows the protocol.
inline size_t peer_element(uint32_t code) {
    if (code == 0 || code == 3 || code == 6) return 1;
    if (code == 1 || code == 7) return 4;
    return 8;
}

inline Bytes peer_inflate(const Bytes &in, size_t expected) {
    Bytes out(expected + 1);
    uLongf out_len = static_cast<uLongf>(out.size());
    int r = uncompress(out.data(), &out_len, in.data(), static_cast<uLong>(in.size()));
    EXPECT_EQ(r, Z_OK);
    out.resize(out_len);
    return out;
}

inline Bytes peer_deflate(const void *data, size_t n) {
    uLongf cap = compressBound(static_cast<uLong>(n));
    Bytes out(cap);
    EXPECT_EQ(compress2(out.data(), &cap, static_cast<const Bytef *>(data), static_cast<uLong>(n), 9),
              Z_OK);
    out.resize(cap);
    return out;
}

// Decodes a command body; false (with a test failure) when it is malformed.
inline bool peer_decode(const Bytes &body, PeerCommand *cmd) {
    size_t p = 0;
    if (body.size() < 20) return false;
    EXPECT_EQ(peer_le64(&body[0]), 12u);
    cmd->routine = peer_le32(&body[8]);
    uint64_t nargs = peer_le64(&body[12]);
    p = 20;
    cmd->body_bytes = body.size();
    for (uint64_t i = 0; i < nargs; i++) {
        if (body.size() - p < 20) return false;
        PeerArg a;
        a.length = peer_le64(&body[p]);
        a.code = peer_le32(&body[p + 8]);
        a.count = peer_le64(&body[p + 12]);
        if (a.length < 12 || a.length - 12 > body.size() - p - 20) return false;
        Bytes payload(body.begin() + static_cast<long>(p + 20),
                      body.begin() + static_cast<long>(p + 20 + a.length - 12));
        if (a.code >= 100) {
            uint32_t plain = a.code - 100;
            size_t expected = (plain == 0 || plain == 1 || plain == 2 || plain == 4)
                                  ? peer_element(plain)
                                  : peer_element(plain) * a.count;
            a.plain = peer_inflate(payload, expected);
        } else {
            a.plain = payload;
        }
        cmd->args.push_back(a);
        p += 20 + a.length - 12;
    }
    return p == body.size();
}

// A big-endian reply under construction.
struct ReplyBuilder {
    Bytes bytes;

    void be64(uint64_t v) {
        for (int i = 7; i >= 0; i--) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    void be32(uint32_t v) {
        for (int i = 3; i >= 0; i--) bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }
    ReplyBuilder &header(uint32_t routine, uint64_t nargs) {
        be64(12);
        be32(routine);
        be64(nargs);
        return *this;
    }
    // A frame with its fields exactly as given.
    ReplyBuilder &frame(uint64_t length, uint32_t code, uint64_t count, const Bytes &payload) {
        be64(length);
        be32(code);
        be64(count);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    // An argument of `count` elements, swapped to big-endian by element size
    // unless raw; deflated (code + 100) when compress is set.
    ReplyBuilder &arg(uint32_t code, uint64_t count, const void *elems, bool compress = false) {
        size_t elem = peer_element(code);
        bool raw = code == 9 || code == 12 || code == 13 || elem == 1;
        Bytes payload;
        const unsigned char *src = static_cast<const unsigned char *>(elems);
        for (uint64_t i = 0; elems != nullptr && i < count; i++)
            for (size_t b = 0; b < elem; b++)
                payload.push_back(src[i * elem + (raw ? b : elem - 1 - b)]);
        if (compress) {
            Bytes z = peer_deflate(payload.data(), payload.size());
            return frame(12 + z.size(), code + 100, count, z);
        }
        return frame(12 + payload.size(), code, count, payload);
    }
    ReplyBuilder &status(int word) { return arg(ARG_INT, 1, &word); }
};

// A transport in memory: commands are decoded and kept; replies are taken
// from a queue (a reply with http 204 and no bytes stands for "not
// finished").
struct PeerReply {
    long http = 200;
    Bytes bytes;
};

struct MemoryPeer {
    std::vector<PeerCommand> commands;
    std::deque<PeerReply> replies;
    int fetches = 0;
    size_t piece = 7;  // the upload is read in pieces of this size

    static MemoryPeer *of(RemoteConnection *conn) {
        return static_cast<MemoryPeer *>(conn->transfer.data);
    }

    // Delivers the next queued reply into the receive buffer.
    static int deliver(RemoteConnection *conn, long *status) {
        MemoryPeer *peer = of(conn);
        if (peer->replies.empty()) {
            *status = 204;
            return 0;
        }
        PeerReply r = peer->replies.front();
        peer->replies.pop_front();
        *status = r.http;
        if (r.http != 200) return 0;
        if (!r.bytes.empty()) {
            int rc = remote_recv_append(conn, r.bytes.data(), r.bytes.size());
            if (rc != 0) return rc;
        }
        int found = 0;
        return remote_recv_next(conn, &found);
    }

    static int command(RemoteConnection *conn, const RemoteWire *wire, int wait, long *status) {
        MemoryPeer *peer = of(conn);
        RemoteBody body;
        int rc = remote_body_init(conn, &body, wire);
        if (rc != 0) return rc;
        Bytes bytes;
        unsigned char chunk[64];
        size_t got;
        while ((got = remote_body_read(&body, chunk, std::min(peer->piece, sizeof(chunk)))) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        EXPECT_EQ(bytes.size(), body.length);
        remote_body_free(&body);
        PeerCommand cmd;
        EXPECT_TRUE(peer_decode(bytes, &cmd));
        cmd.label = wire->label ? wire->label : "";
        cmd.wait = wait;
        peer->commands.push_back(cmd);
        if (!wait) {
            *status = 200;
            return 0;
        }
        return deliver(conn, status);
    }

    static int fetch(RemoteConnection *conn, int tries, long *status) {
        MemoryPeer *peer = of(conn);
        int found = 0;
        int rc = remote_recv_next(conn, &found);
        if (rc != 0 || found) {
            *status = 202;
            return rc;
        }
        peer->fetches++;
        rc = deliver(conn, status);
        if (rc == 0 && *status == 204 && tries == -2) {
            conn->reply.last_routine = ROUTINE_NOTHING_READY;
            conn->reply.nargs = 0;
            *status = 200;
        }
        return rc;
    }
};

inline const RemoteTransport MEMORY_TRANSPORT = {&MemoryPeer::command, &MemoryPeer::fetch};

// A connection on env driven by peer.
inline RemoteConnection *memory_connection(Env *env, MemoryPeer *peer) {
    RemoteConnection *conn = nullptr;
    EXPECT_EQ(remote_connection_create(env, &conn), 0);
    if (conn != nullptr) {
        conn->transfer.transport = &MEMORY_TRANSPORT;
        conn->transfer.data = peer;
    }
    return conn;
}

template <typename T>
std::vector<T> peer_elements(const PeerArg &a) {
    std::vector<T> out(a.plain.size() / sizeof(T));
    if (!out.empty()) memcpy(out.data(), a.plain.data(), out.size() * sizeof(T));
    return out;
}

// A started quiet environment and a connection on it driven by a MemoryPeer.
class MemoryConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        conn = memory_connection(env, &peer);
        ASSERT_NE(conn, nullptr);
    }
    void TearDown() override {
        remote_connection_free(&conn);
        KSMfreeenv(env);
    }

    KSMenv *env = nullptr;
    MemoryPeer peer;
    RemoteConnection *conn = nullptr;
};
