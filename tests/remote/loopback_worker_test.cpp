// The loopback worker of the remote tests: a session of the library started
// on it, and commands sent to it as raw frames built here (little-endian, as
// a client frames them), whose big-endian replies and messages are read
// back here as well: the load, summary and free of a model, updates in a
// batch, an optimize with its progress messages, attribute reads, queries,
// derived models, a file stream, the refusals of the frame reader, the
// faults the client tests ask for and the hold of a run; and library
// models and runs on the worker.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kestrum_c.h"
#include "loopback_job.h"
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
        if (k < args.size() && args[k].data.size() == 4)
            memcpy(&v, args[k].data.data(), 4);
        else
            ADD_FAILURE() << "routine " << routine << ": argument " << k << " is no int";
        return v;
    }
    double d(size_t k) const {
        double v = 0;
        if (k < args.size() && args[k].data.size() == 8)
            memcpy(&v, args[k].data.data(), 8);
        else
            ADD_FAILURE() << "routine " << routine << ": argument " << k << " is no double";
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


// A routine-67 command: calls gathered into the ten arguments of a batch.
struct Batch {
    std::vector<int> routines, nargs, types;
    std::vector<int64_t> counts, longs, sizes;
    std::string bytes;
    std::vector<int> ints;
    std::vector<double> dbls;

    Batch &call(int routine, int n) {
        routines.push_back(routine);
        nargs.push_back(n);
        return *this;
    }
    Batch &i(int v) {
        types.push_back(1);
        counts.push_back(1);
        ints.push_back(v);
        return *this;
    }
    Batch &s(const std::string &t) {
        types.push_back(3);
        counts.push_back(static_cast<int64_t>(t.size() + 1));
        bytes += t;
        bytes.push_back('\0');
        return *this;
    }
    Batch &ia(const std::vector<int> &v) {
        types.push_back(7);
        counts.push_back(static_cast<int64_t>(v.size()));
        ints.insert(ints.end(), v.begin(), v.end());
        return *this;
    }
    Batch &da(const std::vector<double> &v) {
        types.push_back(8);
        counts.push_back(static_cast<int64_t>(v.size()));
        dbls.insert(dbls.end(), v.begin(), v.end());
        return *this;
    }
    Cmd command(int needs_reply) const {
        Cmd c(67);
        c.i(needs_reply).ia(routines).ia(nargs).ia(types).la(counts).ba(bytes).ia(ints).da(dbls);
        c.la(longs).la(sizes);
        return c;
    }
};

// The replies gathered in a routine-67 reply, taken apart as a client does.
std::vector<Msg> unpack_batch(const Msg &b) {
    std::vector<Msg> out;
    const std::vector<int> routines = b.ia(1), nargs = b.ia(2), types = b.ia(3), ints = b.ia(6);
    const std::vector<double> dbls = b.da(7);
    std::vector<int64_t> counts(b.args.at(4).data.size() / 8);
    if (!counts.empty()) memcpy(counts.data(), b.args[4].data.data(), 8 * counts.size());
    const std::vector<unsigned char> &bytes = b.args.at(5).data, &longs = b.args.at(8).data;
    size_t k = 0, pi = 0, pd = 0, pb = 0, pl = 0;
    for (size_t c = 0; c < routines.size(); c++) {
        Msg m;
        m.routine = static_cast<uint32_t>(routines[c]);
        for (int j = 0; j < nargs[c]; j++, k++) {
            Msg::A a{static_cast<uint32_t>(types[k]), static_cast<uint64_t>(counts[k]), {}};
            const size_t n = static_cast<size_t>(counts[k]);
            const unsigned char *src = nullptr;
            size_t width = 1;
            if (a.code == 1 || a.code == 7) {
                src = reinterpret_cast<const unsigned char *>(ints.data() + pi);
                width = 4;
                pi += n;
            } else if (a.code == 2 || a.code == 8) {
                src = reinterpret_cast<const unsigned char *>(dbls.data() + pd);
                width = 8;
                pd += n;
            } else if (a.code == 4 || a.code == 10) {
                src = longs.data() + 8 * pl;
                width = 8;
                pl += n;
            } else {
                src = bytes.data() + pb;
                pb += n;
            }
            a.data.assign(src, src + n * width);
            m.args.push_back(a);
        }
        out.push_back(m);
    }
    EXPECT_EQ(pi, ints.size());
    EXPECT_EQ(pd, dbls.size());
    EXPECT_EQ(pb, bytes.size());
    EXPECT_EQ(8 * pl, longs.size());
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
            << reply << [&] {
                   std::string all;
                   for (const std::string &e : worker.requests()) all += e + "\n";
                   for (const std::string &e : worker.frame_errors()) all += e + "\n";
                   return all;
               }();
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
        for (int tries = 0; tries < 2000; tries++) {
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
    // 0 <= x, y <= 10; y integer when mip.  Returns its handle; the handle
    // of its environment goes to *env_handle.
    int load(bool mip = false, int *env_handle = nullptr) {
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
        if (env_handle != nullptr) *env_handle = r[0].i(2);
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
    ASSERT_EQ(s.args[20].code, 4u);  // the nonzero count, 8 bytes
    int64_t nzs = 0;
    memcpy(&nzs, s.args[20].data.data(), 8);
    EXPECT_EQ(nzs, 4);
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

TEST_F(WorkerJob, BatchedUpdateAnswersTheSummaryInOneBatchReply) {
    const int h = load();
    ASSERT_GT(h, 0);
    // 7 (start), 117 (name), 107 (row 1's right-hand side), 120 (delete
    // row 0), 8 (summary): sent without a wait, answered by one routine-67
    // reply that holds the summary alone.
    Batch b;
    b.call(7, 1).i(h);
    b.call(117, 2).i(h).s("renamed");
    b.call(107, 4).i(h).i(1).ia({1}).da({3.0});
    b.call(120, 3).i(h).i(1).ia({0});
    b.call(8, 1).i(h);
    Cmd c = b.command(0);
    std::string reply;
    ASSERT_EQ(worker.send("PUT", "/api/v1/jobs/" + job + "/worker?cmd=67-7,117,107,120,8", c.body,
                          &reply),
              200);
    const std::vector<Msg> got = fetch_until(67);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].args.size(), 10u);
    const std::vector<Msg> calls = unpack_batch(got[0]);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].routine, 8u);
    ASSERT_EQ(calls[0].args.size(), 23u);
    EXPECT_EQ(calls[0].i(0), 0);
    EXPECT_EQ(calls[0].i(1), 1);  // one row left
    EXPECT_EQ(calls[0].d(19), 0.5);
    std::vector<Msg> name = sync(Cmd(13).i(h).i(3).s("ModelName"));
    ASSERT_EQ(name.size(), 1u);
    EXPECT_EQ(name[0].s(1), "renamed");
    std::vector<Msg> rhs = sync(Cmd(14).i(h).i(2).s("RHS").i(0).i(1).ia({}));
    ASSERT_EQ(rhs.size(), 1u);
    EXPECT_EQ(rhs[0].da(1), std::vector<double>({3.0}));
    // The log names the batch by its label, and the calls one by one.
    EXPECT_EQ(worker.matching("PUT /api/v1/jobs/" + job + "/worker?cmd=67-7,117,107,120,8").size(),
              1u) << [&] {
        std::string all;
        for (const std::string &e : worker.requests()) all += e + "\n";
        return all;
    }();
    const std::vector<int> r = worker.routines();
    const std::vector<int> calls_in_order = {67, 7, 117, 107, 120, 8};
    EXPECT_NE(std::search(r.begin(), r.end(), calls_in_order.begin(), calls_in_order.end()),
              r.end());
    // A batch sent with a wait answers one status word: the first failure
    // of its calls (here a parameter the worker does not know).
    Batch p;
    p.call(16, 5).i(1).s("MIPGap").s("0.5").i(0).i(1);
    p.call(16, 5).i(1).s("NoSuchParameter").s("1").i(0).i(1);
    p.call(65, 1).i(1);
    std::vector<Msg> st = sync(p.command(1));
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0].routine, 67u);
    ASSERT_EQ(st[0].args.size(), 1u);
    EXPECT_EQ(st[0].i(0), KSM_ERROR_UNKNOWN_PARAMETER);
}

// Multi-objective data (131) and scenarios (109) in the forms the update
// sends them.
TEST_F(WorkerJob, ObjectivesAndScenariosUpdate) {
    const int h = load();
    ASSERT_GT(h, 0);
    Batch b;
    b.call(7, 1).i(h);
    // Two objectives, both changed: x (weight 1) and y (weight 2).
    b.call(131, 13).i(h).i(2).i(2).ia({1, 1}).da({0, 0}).da({1, 2}).ia({1, 0}).da({0, 0});
    b.da({0, 0}).ia({1, 1}).ia({0, 1}).da({1, 1});
    b.types.push_back(6);
    b.counts.push_back(4);
    b.bytes += std::string("o0\0\0", 4);
    // One scenario that raises x's lower bound to 2.
    b.call(109, 18).i(h).i(1).i(2).i(2).ia({1}).ia({1}).ia({0}).da({2.0});
    b.ia({0}).ia({}).da({}).ia({0}).ia({}).da({}).ia({0}).ia({}).da({});
    b.types.push_back(6);
    b.counts.push_back(3);
    b.bytes += std::string("s0\0", 3);
    b.call(8, 1).i(h);
    ASSERT_EQ(put(b.command(0)), 200);
    const std::vector<Msg> calls = unpack_batch(fetch_until(67).back());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].i(0), 0);
    EXPECT_EQ(calls[0].i(9), 2);   // objectives
    EXPECT_EQ(calls[0].i(12), 1);  // scenarios
    EXPECT_TRUE(worker.frame_errors().empty());
}

// The index of an attribute in the attribute table, read from a local
// model of the same library.
int attribute_index(const char *name) {
    KSMenv *env = nullptr;
    KSMmodel *m = nullptr;
    int found = -1;
    if (KSMemptyenv(&env) == 0 && KSMsetintparam(env, "OutputFlag", 0) == 0 &&
        KSMstartenv(env) == 0 && KSMnewmodel(env, &m, "t", 0, nullptr, nullptr, nullptr, nullptr,
                                             nullptr) == 0) {
        for (int i = 0; i < KSMgetnumattributes(m); i++) {
            const char *n = nullptr;
            if (KSMgetattrname(m, i, &n) == 0 && n != nullptr && std::strcmp(n, name) == 0)
                found = i;
        }
    }
    KSMfreemodel(m);
    KSMfreeenv(env);
    return found;
}

TEST_F(WorkerJob, OptimizeSendsItsMessagesThenTheFinalReply) {
    const int h = load(true);
    ASSERT_GT(h, 0);
    // Where mask: MIP (3), MIP solution (4).
    ASSERT_EQ(put(Cmd(9).i(h).i((1 << 3) | (1 << 4))), 200);
    const std::vector<Msg> got = fetch_until(9);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().args.size(), 1u);
    EXPECT_EQ(got.back().i(0), 0);
    int logs = 0, solutions = 0;
    for (const Msg &m : got) {
        if (m.routine == 1001) {
            logs++;
            ASSERT_EQ(m.args.size(), 4u);
            EXPECT_EQ(m.args[3].code, 3u);
        }
        if (m.routine == 1005) {
            solutions++;
            ASSERT_EQ(m.args.size(), 13u);
            EXPECT_EQ(m.da(12).size(), 2u);  // NumVars values
        }
        if (m.routine == 1002) {
            EXPECT_EQ(m.args.size(), 19u);
        }
        EXPECT_TRUE(m.routine == 9 || m.routine == 1001 || m.routine == 1002 ||
                    m.routine == 1005)
            << m.routine;
    }
    EXPECT_GT(logs, 0);
    EXPECT_GT(solutions, 0);
    // Attribute reads: scalars (13), arrays by range and by list (14).
    std::vector<Msg> r = sync(Cmd(13).i(h).i(1).s("Status"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].i(1), KSM_OPTIMAL);
    r = sync(Cmd(13).i(h).i(2).s("ObjVal"));
    EXPECT_DOUBLE_EQ(r[0].d(1), 1.5);
    r = sync(Cmd(14).i(h).i(2).s("X").i(0).i(2).ia({}));
    EXPECT_EQ(r[0].da(1), std::vector<double>({1.0, 0.0}));
    r = sync(Cmd(14).i(h).i(2).s("X").i(0).i(1).ia({0}));
    EXPECT_EQ(r[0].da(1), std::vector<double>({1.0}));
    r = sync(Cmd(14).i(h).i(3).s("VarName").i(0).i(2).ia({}));
    EXPECT_EQ(std::string(r[0].args[1].data.begin(), r[0].args[1].data.end()),
              std::string("x\0y\0", 4));
    // An unknown attribute: its status, with an empty value.
    r = sync(Cmd(14).i(h).i(2).s("NoSuchAttr").i(0).i(2).ia({}));
    EXPECT_EQ(r[0].i(0), KSM_ERROR_UNKNOWN_ATTRIBUTE);
    EXPECT_EQ(r[0].args[1].count, 0u);
    // Its text is the error text of routine 15.
    ASSERT_EQ(put(Cmd(15).i(1)), 200);
    EXPECT_NE(fetch_until(15).back().s(0).find("NoSuchAttr"), std::string::npos);
    // A list of attributes (73): one reply of two arguments each, in order.
    const int x = attribute_index("X"), obj = attribute_index("ObjVal");
    ASSERT_GE(x, 0);
    ASSERT_GE(obj, 0);
    ASSERT_EQ(put(Cmd(73).i(h).i(2).ia({x, obj})), 200);
    std::vector<Msg> list;
    while (list.size() < 2) {
        std::vector<Msg> more = fetch_until(73);
        list.insert(list.end(), more.begin(), more.end());
    }
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].i(0), 0);
    EXPECT_EQ(list[0].da(1), std::vector<double>({1.0, 0.0}));
    EXPECT_DOUBLE_EQ(list[1].d(1), 1.5);
}

TEST_F(WorkerJob, LazyConstraintsOfTheClientJoinTheRun) {
    int env = 0;
    const int h = load(true, &env);
    ASSERT_GT(h, 0);
    ASSERT_EQ(sync(Cmd(16).i(env).s("LazyConstraints").s("1").i(0).i(1))[0].i(0), 0);
    ASSERT_EQ(sync(Cmd(16).i(env).s("Presolve").s("0").i(0).i(1))[0].i(0), 0);
    ASSERT_EQ(put(Cmd(9).i(h).i(1 << 4)), 200);
    // Every new solution waits for routine 64, which adds y >= 1 when the
    // solution has y = 0.
    int solutions = 0;
    for (int tries = 0; tries < 2000; tries++) {
        std::string reply;
        const int status =
            worker.send("GET", "/api/v1/jobs/" + job + "/worker?all=true&call=1", "", &reply);
        bool done = false;
        if (status == 200)
            for (const Msg &m : messages(reply)) {
                if (m.routine == 1005) {
                    // The row goes out when the solution violates it; an
                    // empty routine 64 otherwise, as a client sends it.
                    solutions++;
                    Cmd lazy(64);
                    if (m.da(12).at(1) < 0.5) {
                        lazy.i(h).i(1).frame(4, 1, "\1\0\0\0\0\0\0\0", 8).la({0, 1});
                        lazy.ia({1}).da({1.0}).ba(">").da({1.0});
                    } else {
                        lazy.i(h).i(0).frame(4, 1, "\0\0\0\0\0\0\0\0", 8).la({0});
                        lazy.ia({}).da({}).ba("").da({});
                    }
                    ASSERT_EQ(put(lazy), 200) << [&] {
                        std::string all;
                        for (const std::string &e : worker.frame_errors()) all += e + "\n";
                        return all;
                    }();
                }
                done = done || m.routine == 9;
            }
        if (done) break;
        if (status == 204) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(solutions, 0);
    std::vector<Msg> r = sync(Cmd(14).i(h).i(2).s("X").i(0).i(2).ia({}));
    EXPECT_EQ(r[0].da(1), std::vector<double>({0.0, 1.0}));
}

TEST_F(WorkerJob, WrittenFileStreamsBackAsFrames) {
    const int h = load();
    ASSERT_GT(h, 0);
    std::vector<Msg> r = sync(Cmd(10).i(h).s("/somewhere/out.lp.gz"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].i(0), 0);
    std::string body;
    ASSERT_EQ(worker.send("GET", "/api/v1/jobs/" + job + "/worker?stream=true", "", &body), 200);
    // Bare frames of code 6, the last a single zero byte.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(body.data());
    std::string text;
    size_t p = 0;
    uint64_t last_count = 0;
    while (p + 20 <= body.size()) {
        const uint64_t len = be(b + p, 8);
        EXPECT_EQ(be(b + p + 8, 4), 6u);
        last_count = be(b + p + 12, 8);
        EXPECT_LE(len - 12, 65536u);
        text.append(body, p + 20, len - 12);
        p += 8 + len;
    }
    EXPECT_EQ(p, body.size());
    EXPECT_EQ(last_count, 1u);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\0');
    EXPECT_NE(text.find("c0"), std::string::npos) << text;
    // Then the final reply of the write.
    const std::vector<Msg> fin = fetch_until(10);
    EXPECT_EQ(fin.back().i(0), 0);
}

// A file longer than one frame goes in frames of 65,536 bytes, the rest in
// a last one, then the closing frame.
TEST(WorkerStream, LongFileInFramesOfAtMost64KiB) {
    char path[] = "/tmp/ksm_worker_stream_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string text(150000, 'a');
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    const std::string body = loopback::detail::stream_body(path);
    unlink(path);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(body.data());
    std::vector<uint64_t> counts;
    for (size_t p = 0; p + 20 <= body.size(); p += 8 + be(b + p, 8)) counts.push_back(be(b + p + 12, 8));
    EXPECT_EQ(counts, std::vector<uint64_t>({65536, 65536, 150000 - 2 * 65536, 1}));
}

// The reader refuses frames a client must never send, each with a reason,
// and the job goes on.
TEST_F(WorkerJob, FrameReaderRefusesMalformedCommands) {
    std::string plain = "123456789012345678901234";  // 24 bytes
    uLongf zlen = compressBound(16);
    std::vector<unsigned char> z(zlen);
    const double two[2] = {1, 2};
    ASSERT_EQ(compress2(z.data(), &zlen, reinterpret_cast<const Bytef *>(two), 16, 1), Z_OK);
    struct Case {
        const char *what;
        Cmd cmd;
    };
    std::vector<Case> cases;
    {
        Cmd c(13);
        const int64_t v = 1;
        c.frame(5, 1, &v, 8);  // ARG_SIZE is rewritten to 4 before framing
        cases.push_back({"code 5", c});
    }
    {
        Cmd c(13);
        const int v[2] = {1, 2};
        c.frame(1, 2, v, 8);
        cases.push_back({"scalar of count 2", c});
    }
    {
        Cmd c(13);
        c.frame(7, 3, plain.data(), 8);
        cases.push_back({"payload of 8 bytes", c});
    }
    {
        Cmd c(13);
        c.frame(108, 2, z.data(), zlen);
        cases.push_back({"compressed payload of 16 bytes", c});
    }
    {
        Cmd c(13);
        c.frame(42, 1, plain.data(), 4);
        cases.push_back({"code 42", c});
    }
    {
        Cmd c(13);
        c.i(1);
        c.body += "xx";
        cases.push_back({"2 bytes after", c});
    }
    {
        Cmd c(13);
        c.i(1);
        c.body.resize(c.body.size() - 1);
        cases.push_back({"length", c});
    }
    for (const Case &k : cases) {
        std::string reply;
        EXPECT_EQ(worker.send("PUT", target("sync=true&", 13), k.cmd.body, &reply), 400) << k.what;
        ASSERT_FALSE(worker.frame_errors().empty());
        EXPECT_NE(worker.frame_errors().back().find(k.what), std::string::npos)
            << k.what << ": " << worker.frame_errors().back();
    }
    // Arguments that announce more than they hold: a column that runs past
    // its arrays is refused before the library reads it.
    {
        Cmd c(3);
        c.i(1).s("bad").i(1).i(1).i(1).d(0).da({1}).ba("<").da({1});
        c.la({0}).ia({3}).ia({0}).da({1}).da({}).da({}).ba("").i(0).ia({}).ia({}).da({});
        c.ba("").ba("");
        EXPECT_TRUE(sync(c, 400).empty());
        EXPECT_NE(worker.frame_errors().back().find("runs past"), std::string::npos);
    }
    // A deflated payload above 16 bytes is read.
    const int h = load();
    const std::vector<double> three = {0, 0, 0};
    uLongf z3 = compressBound(24);
    std::vector<unsigned char> zz(z3);
    ASSERT_EQ(compress2(zz.data(), &z3, reinterpret_cast<const Bytef *>(three.data()), 24, 1), Z_OK);
    Cmd ok(14);
    ok.i(h).i(2).s("Obj").i(0).i(2).ia({});
    EXPECT_EQ(sync(ok)[0].i(0), 0);
    Cmd big(16);
    big.i(1).s("MIPGap").s("0.5").i(0).i(1);
    EXPECT_EQ(sync(big)[0].i(0), 0);
}

// The faults the client tests ask for.
TEST_F(WorkerJob, FaultsOnRequest) {
    const int h = load(true);
    ASSERT_GT(h, 0);
    WorkerFaults f;
    f.negative_summary = true;
    f.short_attribute = true;
    worker.faults(f);
    Msg s = summary(h);
    EXPECT_EQ(s.i(2), -1);
    std::vector<Msg> r = sync(Cmd(14).i(h).i(2).s("Obj").i(0).i(2).ia({}));
    EXPECT_EQ(r[0].args[1].count, 1u);
    // A damaged message is the last of its run: the run is ended, and the
    // next command waits for that end.
    WorkerFaults shorter;
    shorter.short_solution = true;
    worker.faults(shorter);
    ASSERT_EQ(put(Cmd(9).i(h).i(1 << 4)), 200);
    std::vector<Msg> got = fetch_until(1005);
    EXPECT_EQ(got.back().da(12).size(), 1u);
    r = sync(Cmd(13).i(h).i(1).s("Status"));
    EXPECT_EQ(r[0].i(0), 0);
    WorkerFaults unknown;
    unknown.unknown_message = true;
    worker.faults(unknown);
    ASSERT_EQ(put(Cmd(9).i(h).i(0)), 200);
    got = fetch_until(1099);
    r = sync(Cmd(13).i(h).i(1).s("Status"));
    EXPECT_EQ(r[0].i(0), 0);
    // Nothing of the abandoned runs follows.
    std::string rest;
    EXPECT_EQ(worker.send("GET", "/api/v1/jobs/" + job + "/worker?all=true&call=1", "", &rest), 204);
    // A status with a text: the routine answers the code, routine 15 the
    // text.
    WorkerFaults e;
    e.status_routine = 13;
    e.status_code = 10005;
    e.status_text = "Server says: no";
    worker.faults(e);
    r = sync(Cmd(13).i(h).i(2).s("ObjVal"));
    EXPECT_EQ(r[0].i(0), 10005);
    ASSERT_EQ(put(Cmd(15).i(1)), 200);
    EXPECT_EQ(fetch_until(15).back().s(0), "Server says: no");
}

TEST_F(WorkerJob, DerivedModelsAndCopies) {
    const int h = load(true);
    ASSERT_GT(h, 0);
    // KSMrelaxmodel (kind 2): a new handle with the counts.
    std::vector<Msg> r = sync(Cmd(6).i(h).i(1).i(2));
    ASSERT_EQ(r.size(), 1u);
    ASSERT_EQ(r[0].args.size(), 14u);
    EXPECT_EQ(r[0].i(0), 0);
    EXPECT_GT(r[0].i(1), h);
    EXPECT_EQ(r[0].i(3), 2);
    EXPECT_EQ(r[0].i(4), 2);
    // The copy to a local environment: 18 arguments, then the SOS, the
    // general constraints and the end.
    r = sync(Cmd(46).i(h).i(0));
    ASSERT_FALSE(r.empty());
    ASSERT_EQ(r[0].args.size(), 18u);
    EXPECT_EQ(r[0].i(2), 2);
    const std::vector<Msg> rest = fetch_until(46);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest[0].args.size(), 5u);
    EXPECT_EQ(rest[2].i(0), 0);
}

TEST_F(WorkerJob, ModelQueries) {
    const int h = load();
    ASSERT_GT(h, 0);
    // Columns with their arrays, and without (only the count).
    std::vector<Msg> r = sync(Cmd(20).i(h).i(0).i(2).i(1));
    ASSERT_EQ(r[0].args.size(), 5u);
    EXPECT_EQ(r[0].i(0), 0);
    EXPECT_EQ(r[0].args[1].code, 4u);
    int64_t nnz = 0;
    memcpy(&nnz, r[0].args[1].data.data(), 8);
    EXPECT_EQ(nnz, 4);
    EXPECT_EQ(r[0].ia(3), std::vector<int>({0, 1, 0, 1}));
    EXPECT_EQ(r[0].da(4), std::vector<double>({1, 1, 1, -1}));
    r = sync(Cmd(19).i(h).i(1).i(1).i(0));
    ASSERT_EQ(r[0].args.size(), 5u);
    memcpy(&nnz, r[0].args[1].data.data(), 8);
    EXPECT_EQ(nnz, 2);
    EXPECT_EQ(r[0].args[3].count, 0u);
    r = sync(Cmd(22).i(h).i(1));
    ASSERT_EQ(r[0].args.size(), 5u);
    EXPECT_EQ(r[0].i(1), 0);
    r = sync(Cmd(18).i(h).i(1).i(1));
    EXPECT_EQ(r[0].d(1), -1.0);
    // A child environment gets a handle that later commands may name.
    r = sync(Cmd(34).i(h).i(0));
    ASSERT_EQ(r[0].args.size(), 2u);
    EXPECT_EQ(r[0].i(0), 0);
    const int child = r[0].i(1);
    EXPECT_GT(child, 1);
    EXPECT_EQ(sync(Cmd(16).i(child).s("Method").s("1").i(0).i(1))[0].i(0), 0);
    EXPECT_TRUE(sync(Cmd(35).i(h))[0].args.empty());
    // An environment handle the worker never gave is a protocol error.
    EXPECT_TRUE(sync(Cmd(16).i(child).s("Method").s("1").i(0).i(1), 400).empty());
}

// A run held at its first callback point: other commands are refused
// meanwhile, a terminate ends it interrupted, clearing the hold lets the
// next one finish.
TEST_F(WorkerJob, HeldRunEndsByTerminateOrRelease) {
    const int h = load();
    ASSERT_GT(h, 0);
    WorkerFaults hold;
    hold.hold_runs = true;
    worker.faults(hold);
    ASSERT_EQ(put(Cmd(9).i(h).i(0)), 200);
    while (worker.runs_held() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A command other than the run's requests is a client's fault now.
    EXPECT_TRUE(sync(Cmd(13).i(h).i(1).s("Status"), 409).empty());
    ASSERT_FALSE(worker.frame_errors().empty());
    EXPECT_NE(worker.frame_errors().back().find("routine 13 during a run"), std::string::npos);
    ASSERT_EQ(put(Cmd(30).i(h)), 200);
    EXPECT_EQ(fetch_until(9).back().i(0), 0);
    std::vector<Msg> r = sync(Cmd(13).i(h).i(1).s("Status"));
    EXPECT_EQ(r[0].i(1), KSM_INTERRUPTED);

    ASSERT_EQ(put(Cmd(9).i(h).i(0)), 200);
    while (worker.runs_held() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.faults(WorkerFaults());
    EXPECT_EQ(fetch_until(9).back().i(0), 0);
    r = sync(Cmd(13).i(h).i(1).s("Status"));
    EXPECT_EQ(r[0].i(1), KSM_OPTIMAL);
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

namespace {

// Two sessions at once: a job and an environment each.
TEST(WorkerSession, TwoSessionsAtOnce) {
    Worker worker;
    ASSERT_TRUE(worker.start());
    KSMenv *envs[2] = {nullptr, nullptr};
    for (KSMenv *&env : envs) {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        KSMsetintparam(env, "LogToConsole", 0);
        ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", worker.host().c_str()), 0);
        ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    }
    EXPECT_EQ(worker.jobs_started(), 2);
    EXPECT_EQ(worker.jobs_open(), 2);
    char job[2][513] = {{0}, {0}};
    for (int k = 0; k < 2; k++) EXPECT_EQ(KSMgetstrparam(envs[k], "JobID", job[k]), 0);
    EXPECT_STRNE(job[0], job[1]);
    for (KSMenv *env : envs) KSMfreeenv(env);
    EXPECT_TRUE(worker.frame_errors().empty());
}

// The worker also answers as the cluster manager of a session (a JWT spares
// the login): the job request and the commands go to it.
TEST(WorkerSession, WorkerAsClusterManager) {
    Worker worker;
    ASSERT_TRUE(worker.start());
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    KSMsetintparam(env, "LogToConsole", 0);
    ASSERT_EQ(KSMsetstrparam(env, "CSManager", ("http://" + worker.host()).c_str()), 0);
    ASSERT_EQ(KSMsetstrparam(env, "CSAuthToken", "token-1"), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    KSMfreeenv(env);
    EXPECT_EQ(worker.matching("PUT /api/v1/jobs/w1/worker?sync=true&cmd=66").size(), 1u);
    EXPECT_TRUE(worker.frame_errors().empty());
}

// A model of a remote environment lives on the worker: its load, an update
// that travels as one batch, its free, and the end of its environment.
TEST(WorkerSession, LibraryModelLivesOnTheWorker) {
    Worker worker;
    ASSERT_TRUE(worker.start());
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    KSMsetintparam(env, "LogToConsole", 0);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", worker.host().c_str()), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    const double obj[2] = {1, 2}, rhs[2] = {1, 1}, val[4] = {1, 1, 1, -1}, lb[2] = {0, 0},
                 ub[2] = {10, 10};
    const int beg[2] = {0, 2}, len[2] = {2, 2}, ind[4] = {0, 1, 0, 1};
    KSMmodel *m = nullptr;
    ASSERT_EQ(KSMloadmodel(env, &m, "tiny", 2, 2, 1, 0.5, obj, "><", rhs, beg, len, ind, val, lb,
                           ub, nullptr, nullptr, nullptr),
              0)
        << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetstrattr(m, "ModelName", "renamed"), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMupdatemodel(m), 0) << KSMgeterrormsg(env) << [&] {
        std::string all;
        for (const std::string &r : worker.requests()) all += r + "\n";
        for (const std::string &r : worker.frame_errors()) all += r + "\n";
        return all;
    }();
    EXPECT_EQ(worker.matching("?cmd=67-7,117,8").size(), 1u) << [&] {
        std::string all;
        for (const std::string &r : worker.requests()) all += r + "\n";
        return all;
    }();
    // A general constraint travels as routine 132 and is rebuilt on the
    // worker by the library's decoder: its count comes back in the summary.
    KSMmodel *g = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &g, "g", 3, nullptr, nullptr, nullptr, nullptr, nullptr), 0)
        << KSMgeterrormsg(env);
    const int vars[2] = {0, 1};
    ASSERT_EQ(KSMaddgenconstrMax(g, "mx", 2, 2, vars, 0.0), 0);
    ASSERT_EQ(KSMupdatemodel(g), 0) << KSMgeterrormsg(env);
    EXPECT_FALSE(worker.matching(",132,").empty());
    int ngen = 0;
    EXPECT_EQ(KSMgetintattr(g, "NumGenConstrs", &ngen), 0);
    EXPECT_EQ(ngen, 1);
    // A nonlinear constraint travels as routine 154, the same way.
    int op[2] = {9, 1};
    double data[2] = {0, 2};
    int parent[2] = {-1, 0};
    ASSERT_EQ(KSMaddnlconstr(g, 2, op, data, parent, '<', 0.5, "nl0"), 0);
    ASSERT_EQ(KSMupdatemodel(g), 0) << KSMgeterrormsg(env);
    EXPECT_FALSE(worker.matching(",154,").empty());
    int nnl = 0;
    EXPECT_EQ(KSMgetintattr(g, "NumNLConstrs", &nnl), 0);
    EXPECT_EQ(nnl, 1);
    KSMfreemodel(g);
    KSMfreemodel(m);
    EXPECT_EQ(worker.matching("PUT /api/v1/jobs/w1/worker?sync=true&cmd=5").size(), 2u);
    // The end of the environment ends its job on the worker.
    EXPECT_EQ(worker.jobs_open(), 1);
    KSMfreeenv(env);
    EXPECT_EQ(worker.jobs_open(), 0);
    EXPECT_TRUE(worker.frame_errors().empty()) << worker.frame_errors().front();
}

}  // namespace

namespace {

// A held run through the library: an asynchronous optimize that surely
// runs while the host reads its status and terminates it, then one that
// runs while the host frees the environment.
TEST(WorkerSession, HeldAsynchronousRunTerminated) {
    Worker worker;
    ASSERT_TRUE(worker.start());
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    KSMsetintparam(env, "LogToConsole", 0);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", worker.host().c_str()), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    KSMmodel *m = nullptr;
    const std::string afiro = std::string(KSM_TEST_DATA_DIR) + "/netlib/afiro.mps.gz";
    ASSERT_EQ(KSMreadmodel(env, afiro.c_str(), &m), 0) << KSMgeterrormsg(env);
    WorkerFaults hold;
    hold.hold_runs = true;
    worker.faults(hold);
    ASSERT_EQ(KSMoptimizeasync(m), 0) << KSMgeterrormsg(env);
    while (worker.runs_held() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int status = 0;
    EXPECT_EQ(KSMgetintattr(m, "Status", &status), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(status, KSM_INPROGRESS);
    KSMterminate(m);
    EXPECT_EQ(KSMsync(m), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(KSMgetintattr(m, "Status", &status), 0) << KSMgeterrormsg(env);
    EXPECT_EQ(status, KSM_INTERRUPTED);
    EXPECT_EQ(worker.matching("worker?cmd=30").size(), 1u) << [&] {
        std::string all;
        for (const std::string &r : worker.requests()) all += r + "\n";
        return all;
    }();
    // Freeing the environment under a held run terminates the run first,
    // then ends the job.
    ASSERT_EQ(KSMoptimizeasync(m), 0) << KSMgeterrormsg(env);
    while (worker.runs_held() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    KSMfreeenv(env);
    EXPECT_EQ(worker.matching("worker?cmd=30").size(), 2u);
    // The model keeps its environment until it is freed itself.
    KSMfreemodel(m);
    EXPECT_EQ(worker.jobs_open(), 0);
    EXPECT_TRUE(worker.frame_errors().empty()) << worker.frame_errors().front();
}

}  // namespace
