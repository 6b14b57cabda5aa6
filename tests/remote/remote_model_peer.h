// A remote environment on a MemoryPeer (frames_peer.h): the environment's
// models are created on the peer, which answers from a queue of replies the
// test builds with the helpers below.
#pragma once

#include <string>
#include <vector>

#include "frames_peer.h"
#include "model/model.h"
#include "remote/remote_model.h"
#include "runtime/env.h"

// The counts of a summary reply (routine 8), by position; 19 and 20 are the
// objective constant and the nonzero count.
struct PeerSummary {
    int32_t v[REMOTE_SUMMARY_ARGS] = {};
    double objcon = 0.0;
    int64_t nzs = 0;
};

inline ReplyBuilder summary_reply(const PeerSummary &s, int status = 0, int nargs = 23) {
    ReplyBuilder b;
    b.header(8, static_cast<uint64_t>(nargs));
    for (int i = 0; i < nargs; i++) {
        if (i == 0)
            b.status(status);
        else if (i == 19)
            b.arg(ARG_DOUBLE, 1, &s.objcon);
        else if (i == 20)
            b.arg(ARG_LONG, 1, &s.nzs);
        else
            b.arg(ARG_INT, 1, &s.v[i]);
    }
    return b;
}

inline PeerSummary lp_summary(int constrs, int vars, int64_t nzs = 0) {
    PeerSummary s;
    s.v[1] = constrs;
    s.v[2] = vars;
    s.v[3] = 1;
    s.v[9] = 1;
    s.nzs = nzs;
    return s;
}

inline ReplyBuilder ints_reply(uint32_t routine, std::vector<int32_t> words) {
    ReplyBuilder b;
    b.header(routine, words.size());
    for (int32_t w : words) b.arg(ARG_INT, 1, &w);
    return b;
}

inline ReplyBuilder text_reply(uint32_t routine, const std::string &text) {
    ReplyBuilder b;
    b.header(routine, 1);
    b.arg(ARG_STRING, text.size() + 1, text.c_str());
    return b;
}

inline ReplyBuilder empty_reply(uint32_t routine) {
    ReplyBuilder b;
    b.header(routine, 0);
    return b;
}

inline std::string peer_text(const PeerArg &a) {
    return std::string(a.plain.begin(), a.plain.end());
}

inline int32_t peer_int(const PeerArg &a) { return peer_elements<int32_t>(a).at(0); }

// The routines of the commands the peer received, from the first'th on.
inline std::vector<uint32_t> peer_routines(const MemoryPeer &peer, size_t first = 0) {
    std::vector<uint32_t> r;
    for (size_t i = first; i < peer.commands.size(); i++) r.push_back(peer.commands[i].routine);
    return r;
}

class RemoteModelTest : public MemoryConnectionTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MemoryConnectionTest::SetUp());
        env->owner.remote_connection = conn;
        env->owner.remote_mode = 1;
        env->owner.remote_handle = 1;
    }
    void TearDown() override {
        // Models still alive release their server models with routine 5.
        for (size_t i = 0; i < models.size(); i++) queue(empty_reply(5));
        for (KSMmodel *m : models) KSMfreemodel(m);
        env->owner.remote_connection = nullptr;
        env->owner.remote_mode = 0;
        MemoryConnectionTest::TearDown();
    }

    void queue(const ReplyBuilder &b, long http = 200) { peer.replies.push_back({http, b.bytes}); }

    // Loads an LP of n columns and m rows on the peer, which answers with
    // handle and the summary s.
    int load(KSMmodel **out, int n, int m, const PeerSummary &s, int handle = 7,
             const char *const *varnames = nullptr) {
        queue(ints_reply(3, {0, handle, 1}));
        queue(summary_reply(s));
        std::vector<double> obj(size_t(n), 1.0);
        std::vector<char> sense(size_t(m), '<');
        std::vector<double> rhs(size_t(m), 1.0);
        std::vector<int> zeros(size_t(n) + 1, 0);
        double no_value = 0.0;
        int rc = KSMloadmodel(env, out, "peer", n, m, 1, 0.0, obj.data(), sense.data(),
                              rhs.data(), zeros.data(), zeros.data(), zeros.data(), &no_value,
                              nullptr, nullptr, nullptr, const_cast<char **>(varnames), nullptr);
        if (*out != nullptr) models.push_back(*out);
        return rc;
    }

    // A bare load of n empty columns (no queued replies).
    int load_bare(KSMmodel **out, int n, const char *name = nullptr) {
        std::vector<double> obj(size_t(n) + 1, 0.0);
        std::vector<int> zeros(size_t(n) + 1, 0);
        return KSMloadmodel(env, out, name, n, 0, 1, 0.0, obj.data(), nullptr, nullptr,
                            zeros.data(), zeros.data(), zeros.data(), obj.data(), nullptr,
                            nullptr, nullptr, nullptr, nullptr);
    }

    std::vector<KSMmodel *> models;
};
