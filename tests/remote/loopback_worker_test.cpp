// The loopback worker of the remote tests: a session of the library started
// on it, and commands sent to it as raw frames built here (little-endian, as
// a client frames them), whose big-endian replies and messages are read
// back here as well: the load, summary and free of a model, updates in a
// batch, an optimize with its progress messages, attribute reads, a file
// stream, the refusals of the frame reader and the faults the client tests
// ask for.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kestrum_c.h"
#include "loopback_worker.h"

namespace {

using loopback::Worker;
using loopback::WorkerFaults;

// ---- Commands as a client frames them ----

struct Cmd {
    std::string body;
    uint64_t nargs = 0;

    explicit Cmd(uint32_t routine) {
        le(12, 8);
        le(routine, 4);
        le(0, 8);
    }
    void le(uint64_t v, int n) {
        for (int k = 0; k < n; k++) body.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
    }
    // One argument frame with its fields as given.
    Cmd &frame(uint32_t code, uint64_t count, const void *p, size_t bytes) {
        le(12 + bytes, 8);
        le(code, 4);
        le(count, 8);
        body.append(static_cast<const char *>(p), bytes);
        nargs++;
        for (int k = 0; k < 8; k++) body[12 + k] = static_cast<char>((nargs >> (8 * k)) & 0xff);
        return *this;
    }
    Cmd &i(int v) { return frame(1, 1, &v, 4); }
    Cmd &d(double v) { return frame(2, 1, &v, 8); }
    Cmd &s(const std::string &t) { return frame(3, t.size() + 1, t.c_str(), t.size() + 1); }
    Cmd &ia(const std::vector<int> &v) { return frame(7, v.size(), v.data(), 4 * v.size()); }
    Cmd &da(const std::vector<double> &v) { return frame(8, v.size(), v.data(), 8 * v.size()); }
    Cmd &la(const std::vector<int64_t> &v) { return frame(10, v.size(), v.data(), 8 * v.size()); }
    Cmd &ba(const std::string &v) { return frame(6, v.size(), v.data(), v.size()); }
};

// ---- Replies as a client reads them ----

struct Msg {
    uint32_t routine = 0;
    struct A {
        uint32_t code;
        uint64_t count;
        std::vector<unsigned char> data;  // elements in the machine's order
    };
    std::vector<A> args;

    int i(size_t k) const {
        int v = 0;
        memcpy(&v, args.at(k).data.data(), 4);
        return v;
    }
    double d(size_t k) const {
        double v = 0;
        memcpy(&v, args.at(k).data.data(), 8);
        return v;
    }
    std::vector<double> da(size_t k) const {
        std::vector<double> v(args.at(k).data.size() / 8);
        if (!v.empty()) memcpy(v.data(), args[k].data.data(), 8 * v.size());
        return v;
    }
    std::vector<int> ia(size_t k) const {
        std::vector<int> v(args.at(k).data.size() / 4);
        if (!v.empty()) memcpy(v.data(), args[k].data.data(), 4 * v.size());
        return v;
    }
    std::string s(size_t k) const {
        const auto &b = args.at(k).data;
        return std::string(b.begin(), b.end()).c_str();
    }
};

uint64_t be(const unsigned char *p, int n) {
    uint64_t v = 0;
    for (int k = 0; k < n; k++) v = (v << 8) | p[k];
    return v;
}

size_t elem(uint32_t code) {
    if (code == 0 || code == 3 || code == 6) return 1;
    if (code == 1 || code == 7) return 4;
    return 8;
}

// Every message of a body; a frame that runs past it fails the test.
std::vector<Msg> messages(const std::string &text) {
    const unsigned char *b = reinterpret_cast<const unsigned char *>(text.data());
    std::vector<Msg> out;
    size_t p = 0;
    while (p < text.size()) {
        EXPECT_GE(text.size() - p, 20u);
        if (text.size() - p < 20) break;
        EXPECT_EQ(be(b + p, 8), 12u);
        Msg m;
        m.routine = static_cast<uint32_t>(be(b + p + 8, 4));
        const uint64_t n = be(b + p + 12, 8);
        p += 20;
        for (uint64_t k = 0; k < n; k++) {
            const uint64_t len = be(b + p, 8);
            Msg::A a;
            a.code = static_cast<uint32_t>(be(b + p + 8, 4));
            a.count = be(b + p + 12, 8);
            EXPECT_LT(a.code, 100u);  // the worker sends nothing compressed
            const size_t e = elem(a.code);
            const bool swap = e > 1 && a.code != 9 && a.code != 12 && a.code != 13;
            for (size_t q = 0; q < len - 12; q += e)
                for (size_t j = 0; j < e; j++)
                    a.data.push_back(b[p + 20 + q + (swap ? e - 1 - j : j)]);
            m.args.push_back(a);
            p += 8 + len;
        }
        out.push_back(m);
    }
    return out;
}

// A job of the worker and the commands sent to it.
class WorkerJob : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(worker.start());
        std::string reply;
        ASSERT_EQ(worker.send("POST", "/api/v1/cluster/jobs", "{}", &reply), 200);
        const size_t at = reply.find("\"jobId\": \"");
        ASSERT_NE(at, std::string::npos) << reply;
        job = reply.substr(at + 10, reply.find('"', at + 10) - at - 10);
        ASSERT_EQ(sync(Cmd(66).s(worker.host()))[0].i(0), 0);
    }

    std::string target(const char *query, uint32_t routine) const {
        return "/api/v1/jobs/" + job + "/worker?" + query + "cmd=" + std::to_string(routine);
    }
    static uint32_t routine_of(const Cmd &c) {
        uint32_t r = 0;
        memcpy(&r, c.body.data() + 8, 4);
        return r;
    }
    // A command answered in its PUT.
    std::vector<Msg> sync(const Cmd &c, int want_status = 200) {
        std::string reply;
        EXPECT_EQ(worker.send("PUT", target("sync=true&", routine_of(c)), c.body, &reply),
                  want_status)
            << reply;
        return want_status == 200 ? messages(reply) : std::vector<Msg>();
    }
    // A command whose replies wait for a fetch.
    int put(const Cmd &c) {
        std::string reply;
        return worker.send("PUT", target("", routine_of(c)), c.body, &reply);
    }
    // The messages waiting, fetched until one of routine `last` arrives.
    std::vector<Msg> fetch_until(uint32_t last) {
        std::vector<Msg> all;
        for (int tries = 0; tries < 20000; tries++) {
            std::string reply;
            int status = worker.send("GET", "/api/v1/jobs/" + job + "/worker?all=true&call=1", "",
                                     &reply);
            if (status == 200)
                for (Msg &m : messages(reply)) all.push_back(m);
            if (!all.empty() && all.back().routine == last) return all;
            if (status == 204) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "no message " << last;
        return all;
    }

    // Loads a model: min x + 2y s.t. x + y >= 1 (c0), x - y <= 1 (c1),
    // 0 <= x, y <= 10; y integer when mip.  Returns its handle.
    int load(bool mip = false) {
        Cmd c(3);
        c.i(1).s("tiny").i(2).i(2).i(1).d(0.5);
        c.da({1, 2}).ba("><").da({1, 1});
        c.la({0, 2}).ia({2, 2}).ia({0, 1, 0, 1}).da({1, 1, 1, -1});
        c.da({0, 0}).da({10, 10}).ba(mip ? std::string("CI") : std::string());
        c.i(0).ia({}).ia({}).da({});
        c.ba(std::string("x\0y\0", 4)).ba(std::string("c0\0c1\0", 6));
        std::vector<Msg> r = sync(c);
        EXPECT_EQ(r.size(), 1u);
        if (r.size() != 1) return 0;
        EXPECT_EQ(r[0].args.size(), 3u);
        EXPECT_EQ(r[0].i(0), 0);
        return r[0].i(1);
    }
    Msg summary(int handle) {
        EXPECT_EQ(put(Cmd(8).i(handle)), 200);
        return fetch_until(8).back();
    }

    Worker worker;
    std::string job;
};

TEST_F(WorkerJob, LoadSummaryAndFree) {
    const int h = load();
    ASSERT_GT(h, 0);
    Msg s = summary(h);
    ASSERT_EQ(s.args.size(), 23u);
    EXPECT_EQ(s.i(0), 0);
    EXPECT_EQ(s.i(1), 2);  // constraints
    EXPECT_EQ(s.i(2), 2);  // variables
    EXPECT_EQ(s.i(3), 1);  // minimize
    EXPECT_EQ(s.d(19), 0.5);
    // Names arrived: the variable index by name.
    std::vector<Msg> r = sync(Cmd(24).i(h).s("y"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].i(0), 0);
    EXPECT_EQ(r[0].i(1), 1);
    r = sync(Cmd(5).i(h));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].routine, 5u);
    EXPECT_TRUE(r[0].args.empty());
    // The model is gone: a command on it is refused.
    EXPECT_EQ(put(Cmd(8).i(h)), 400);
    // The end of the environment (routine 2) closes the job.
    EXPECT_EQ(worker.jobs_open(), 1);
    EXPECT_EQ(sync(Cmd(2).i(1)).size(), 1u);
    EXPECT_EQ(worker.jobs_open(), 0);
}

// The library's own session start on the worker: the job, the opening,
// the worker's thread limit adopted, the forwarded parameters in a batch
// that the worker reads call by call.
TEST(WorkerSession, LibrarySessionStartsOnTheWorker) {
    Worker worker;
    loopback::WorkerLimits limits;
    limits.threads = 2;
    ASSERT_TRUE(worker.start(limits));
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    KSMsetintparam(env, "LogToConsole", 0);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 4), 0);
    ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.25), 0);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", worker.host().c_str()), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env) << [&] {
        std::string all;
        for (const std::string &r : worker.requests()) all += r + "\n";
        for (const std::string &r : worker.frame_errors()) all += r + "\n";
        return all;
    }();
    int threads = 0;
    EXPECT_EQ(KSMgetintparam(env, "Threads", &threads), 0);
    EXPECT_EQ(threads, 2);
    char job[513] = {0};
    EXPECT_EQ(KSMgetstrparam(env, "JobID", job), 0);
    EXPECT_STREQ(job, "w1");
    KSMfreeenv(env);
    EXPECT_EQ(worker.matching("POST /api/v1/cluster/jobs").size(), 1u);
    EXPECT_EQ(worker.matching("PUT /api/v1/jobs/w1/worker?sync=true&cmd=66").size(), 1u);
    const std::vector<int> routines = worker.routines();
    EXPECT_NE(std::find(routines.begin(), routines.end(), 16), routines.end());
    EXPECT_NE(std::find(routines.begin(), routines.end(), 65), routines.end());
    EXPECT_TRUE(worker.frame_errors().empty());
}

}  // namespace
