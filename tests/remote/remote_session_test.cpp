// Remote sessions against the loopback service: the start of a session on a
// compute server (job, worker, limits, forwarded parameters in one batch),
// the frames of a command as the service reads them, the close, and the
// faults of a worker that answers badly or not at all.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>

#include "kestrum_c.h"
#include "loopback_fixture.h"
#include "remote/remote.h"
#include "remote/remote_call.h"
#include "remote/remote_connection.h"
#include "remote/remote_frames.h"
#include "remote/remote_http.h"
#include "runtime/alloc.h"
#include "runtime/env.h"

namespace {

using loopback::Service;

TEST(RemoteSessionTest, StartOpensTheJobAndAdoptsTheWorkersLimits) {
    Service svc;
    ASSERT_TRUE(svc.start(R"({"worker": {"threads": 2}, "max_requests": 200})"));
    KSMenv *env = loopback::session_env(svc);
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(KSMsetintparam(env, "Threads", 4), 0);
    ASSERT_EQ(KSMsetintparam(env, "CSClientLog", 2), 0);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);

    char job[513] = {0};
    EXPECT_EQ(KSMgetstrparam(env, "JobID", job), 0);
    EXPECT_STREQ(job, "j1");
    int threads = 0;
    EXPECT_EQ(KSMgetintparam(env, "Threads", &threads), 0);
    EXPECT_EQ(threads, 2);
    KSMfreeenv(env);

    const std::string log = loopback::read_file(svc.path("client.log"));
    EXPECT_NE(log.find("Zazariv Erodaz job ID: j1"), std::string::npos) << log;
    EXPECT_NE(log.find("Capacity available on '" + svc.host() + "' - connecting..."),
              std::string::npos);
    EXPECT_NE(log.find("Established HTTP unencrypted connection"), std::string::npos);
    // The close, at client-log level 2.
    const size_t stopped = log.find("Keep-alive stopped");
    EXPECT_NE(stopped, std::string::npos);
    EXPECT_NE(log.find("Environment closed", stopped), std::string::npos);

    // Every request names the client; none carries a password, since none
    // was set and none is built in.
    const auto all = svc.requests();
    ASSERT_FALSE(all.empty());
    for (const auto &r : all) {
        EXPECT_TRUE(r.has(R"(["X-KESTRUM-CLIENT-VERSION", "14.0.0"])")) << r.line;
        EXPECT_TRUE(r.has(R"j(["User-Agent", "Kestrum/14.0.0 (linux64)"])j")) << r.line;
        EXPECT_FALSE(r.has("X-KESTRUM-CSPASSWORD")) << r.line;
    }
    // The session was opened on the worker with its address.
    EXPECT_EQ(svc.matching({"\"PUT\"", "/api/v1/jobs/j1/worker", "sync=true&cmd=66"}).size(), 1u);
}

TEST(RemoteSessionTest, PasswordHeaderOnlyWithServerPassword) {
    Service svc;
    ASSERT_TRUE(svc.start(R"({"max_requests": 200})"));
    KSMenv *env = loopback::session_env(svc);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
    ASSERT_EQ(KSMsetstrparam(env, "ServerPassword", "pw-1"), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    KSMfreeenv(env);
    const auto jobs = svc.matching({"\"POST\"", "/api/v1/cluster/jobs"});
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].has(R"(["X-KESTRUM-CSPASSWORD", "pw-1"])")) << jobs[0].line;
    // The password is a credential of the requests, never a parameter the
    // worker receives in a command.
    for (const auto &r : svc.matching({"/worker"})) {
        const size_t frames = r.line.find("\"frames\"");
        ASSERT_NE(frames, std::string::npos) << r.line;
        EXPECT_EQ(r.line.find("pw-1", frames), std::string::npos) << r.line;
    }
}

// The parameters the start forwards go in one routine-67 batch with routine
// 65 at its end when buffering is on (-1, raised for the start, or 1), and
// one by one at 0.
TEST(RemoteSessionTest, ForwardedParametersTravelAsOneBatch) {
    for (int buffer : {-1, 0}) {
        SCOPED_TRACE(buffer);
        Service svc;
        ASSERT_TRUE(svc.start(R"({"max_requests": 200})"));
        KSMenv *env = loopback::session_env(svc);
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.25), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_BUFFERRPC", buffer), 0);
        ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
        ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
        int after = 5;
        EXPECT_EQ(KSMgetintparam(env, "KEST_PAR_BUFFERRPC", &after), 0);
        EXPECT_EQ(after, buffer);  // restored after the start
        KSMfreeenv(env);

        const auto batches = svc.matching({"\"cmd\": \"67-"});
        const auto singles = svc.matching({"\"cmd\": \"16\""});
        const auto done = svc.matching({"\"cmd\": \"65\""});
        if (buffer == -1) {
            ASSERT_EQ(batches.size(), 1u);
            std::smatch m;
            ASSERT_TRUE(
                std::regex_search(batches[0].line, m, std::regex("\"cmd\": \"67-(\\d+)x16,65\"")))
                << batches[0].line;
            EXPECT_GE(std::stoi(m[1]), 2);  // MIPGap and the log settings at least
            EXPECT_TRUE(batches[0].has("\"needs_reply\": 1"));
            EXPECT_TRUE(batches[0].has("\"value\": \"MIPGap\""));
            // The start raised buffering for itself and does not forward it.
            EXPECT_FALSE(batches[0].has("KEST_PAR_BUFFERRPC"));
            EXPECT_TRUE(singles.empty());
            EXPECT_TRUE(done.empty());
        } else {
            EXPECT_TRUE(batches.empty());
            EXPECT_GE(singles.size(), 2u);
            EXPECT_EQ(done.size(), 1u);
        }
    }
}

// A command as the service's own reader sees it: a 16-byte payload plain, a
// compressible 17-byte one compressed with its element count kept, ARG_SIZE
// as ARG_LONG, a null array as length 12 and count 0, packed strings.
TEST(RemoteSessionTest, CommandFramesAsTheServiceReadsThem) {
    Service svc;
    ASSERT_TRUE(svc.start(R"({"max_requests": 200})"));
    KSMenv *env = loopback::session_env(svc);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    RemoteConnection *conn = env->owner.remote_connection;
    ASSERT_NE(conn, nullptr);

    const double two[2] = {1.5, 2.5};
    const char seventeen[17] = {'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a',
                                'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'};
    const int64_t size = 7;
    const char *strings[3] = {"ab", nullptr, "c"};
    uint64_t packed_size = 0;
    char *packed = nullptr;
    ASSERT_EQ(pack_strings(env, 3, strings, &packed_size, &packed), 0);
    RemoteArgs args{};
    ASSERT_EQ(remote_args_add(&args, ARG_DOUBLE_ARRAY, 2, two), 0);
    ASSERT_EQ(remote_args_add(&args, ARG_BYTES, 17, seventeen), 0);
    ASSERT_EQ(remote_args_add(&args, ARG_SIZE, 1, &size), 0);
    ASSERT_EQ(remote_args_add(&args, ARG_INT_ARRAY, 5, nullptr), 0);
    ASSERT_EQ(remote_args_add(&args, ARG_BYTES, int64_t(packed_size), packed), 0);
    remote_lock(conn);
    EXPECT_EQ(remote_call_expect(conn, 30, nullptr, 1, &args, 0, nullptr), 0);
    remote_unlock(conn);
    env_free(env, packed);
    KSMfreeenv(env);

    const auto sent = svc.matching({"\"cmd\": \"30\""});
    ASSERT_EQ(sent.size(), 1u);
    const auto &r = sent[0];
    EXPECT_TRUE(r.has(
        R"({"code": 8, "wire_code": 8, "count": 2, "length": 28, "compressed": false, "value": [1.5, 2.5]})"))
        << r.line;
    EXPECT_TRUE(r.has(R"({"code": 6, "wire_code": 106, "count": 17)")) << r.line;
    EXPECT_TRUE(r.has(
        R"({"code": 4, "wire_code": 4, "count": 1, "length": 20, "compressed": false, "value": [7]})"));
    EXPECT_TRUE(r.has(R"({"code": 7, "wire_code": 7, "count": 0, "length": 12)"));
    EXPECT_TRUE(r.has(
        R"({"code": 6, "wire_code": 6, "count": 6, "length": 18, "compressed": false, "value": "616200006300"})"));
}

// A worker whose answer to the session's opening is damaged ends the start
// with 10022, whatever the damage; nothing of the session is left.
TEST(RemoteSessionTest, DamagedWorkerRepliesFailTheStart) {
    for (const char *fault : {"truncated", "short_length", "args26", "overflow_count",
                              "negative_count", "unknown_type", "bomb"}) {
        SCOPED_TRACE(fault);
        Service svc;
        ASSERT_TRUE(svc.start(std::string(R"({"max_requests": 50, "worker": {"fault": ")") + fault +
                              "\"}}"));
        KSMenv *env = loopback::session_env(svc);
        ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
        EXPECT_EQ(KSMstartenv(env), KSM_ERROR_NETWORK);
        EXPECT_EQ(env->owner.remote_connection, nullptr);
        KSMfreeenv(env);
    }
}

// A worker that never delivers: the sync command finds nothing ready and
// every fetch fails; past ServerTimeout the fetch gives up.
TEST(RemoteSessionTest, FetchGivesUpAfterServerTimeout) {
    Service svc;
    ASSERT_TRUE(
        svc.start(R"({"max_requests": 200, "worker": {"sync_status": 204, "fetch": "drop"}})"));
    KSMenv *env = loopback::session_env(svc);
    ASSERT_EQ(KSMsetintparam(env, "ServerTimeout", 1), 0);
    ASSERT_EQ(KSMsetintparam(env, "CSClientLog", 1), 0);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
    EXPECT_EQ(KSMstartenv(env), KSM_ERROR_NETWORK);
    KSMfreeenv(env);
    const std::string log = loopback::read_file(svc.path("client.log"));
    EXPECT_NE(log.find("Retry timeout reached"), std::string::npos) << log;
    EXPECT_GE(svc.matching({"\"GET\"", "all=true&call=1"}).size(), 2u);
}

// A worker that stops sending half-way through a reply: the stall guard
// (1 s here) cuts the transfer, the fetch tries again and the start reads
// the whole reply of the second try, nothing of the cut one.  The service
// stays silent for two minutes, so a start that ends well within one shows
// the guard at work.
TEST(RemoteSessionTest, StalledReplyIsCutAndFetchedAgain) {
    Service svc;
    ASSERT_TRUE(svc.start(R"({"max_requests": 200, "worker": {"sync_status": 204,)"
                          R"( "fetch": "stall", "stall_seconds": 120}})"));
    KSMenv *env = loopback::session_env(svc);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_CURLTIMEOUTDYNAMIC", 1), 0);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - begin)
                             .count();
    EXPECT_LT(seconds, 60);
    KSMfreeenv(env);
    // The cut fetch did not count: the second try asks for the same call.
    EXPECT_GE(svc.matching({"\"GET\"", "all=true&call=1"}).size(), 2u);
}

// A command whose connection could not be made within the connect timeout
// never reached the worker: it fails with 10022 and the worker stays
// reachable, so the next command goes out and is answered.  The worker
// address points for one command at a port whose accept queue is full, so
// the connect times out (code 28).
TEST(RemoteSessionTest, ConnectTimeoutOfACommandLeavesTheWorkerReachable) {
    Service svc;
    ASSERT_TRUE(svc.start(R"({"max_requests": 200})"));
    KSMenv *env = loopback::session_env(svc);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_CURLCONNECTTIMEOUT", 1), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    RemoteConnection *conn = env->owner.remote_connection;
    ASSERT_NE(conn, nullptr);

    // A listener that never accepts, its queue filled by two connects.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t addr_len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &addr_len), 0);
    int fillers[2];
    for (int &f : fillers) {
        f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)connect(f, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    }
    usleep(100000);

    // The keep-alive thread reads the worker address: it ends first.
    remote_keepalive_stop(env, conn);
    char saved[REMOTE_TEXT];
    std::snprintf(saved, sizeof saved, "%s", conn->service.worker_url);
    std::snprintf(conn->service.worker_url, REMOTE_TEXT, "http://127.0.0.1:%d",
                  int(ntohs(addr.sin_port)));
    const int handle = env->owner.remote_handle;
    RemoteArgs args{};
    ASSERT_EQ(remote_args_add(&args, ARG_INT, 1, &handle), 0);
    remote_lock(conn);
    const int timed_out = remote_call_expect(conn, 30, nullptr, 1, &args, -1, nullptr);
    const std::string text = conn->error_text;
    std::snprintf(conn->service.worker_url, REMOTE_TEXT, "%s", saved);
    const int answered = remote_call_expect(conn, 30, nullptr, 1, &args, -1, nullptr);
    remote_unlock(conn);
    for (int f : fillers) close(f);
    close(listener);
    KSMfreeenv(env);

    EXPECT_EQ(timed_out, KSM_ERROR_NETWORK);
    EXPECT_NE(text.find("code 28"), std::string::npos) << text;
    EXPECT_EQ(answered, 0);
    EXPECT_FALSE(svc.matching({"\"cmd\": \"30\""}).empty());  // the second reached it
}

// The polls of a fetch that waits (5) are scaled by KEST_PAR_CSGETRETRYMULT
// and rounded to the nearest integer, halves up; a worker that never has
// the reply ready is asked that many times before the start gives up.
TEST(RemoteSessionTest, RetryMultiplierRoundsThePolls) {
    const struct {
        double mult;
        size_t polls;
    } cases[] = {{0.3, 2}, {0.5, 3}, {0.1, 1}, {0.28, 1}, {1.0, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mult);
        Service svc;
        ASSERT_TRUE(svc.start(R"({"max_requests": 200, "worker": {"sync_status": 204,)"
                              R"( "fetch": "empty"}})"));
        KSMenv *env = loopback::session_env(svc);
        ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_CSGETRETRYMULT", c.mult), 0);
        ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
        EXPECT_EQ(KSMstartenv(env), KSM_ERROR_NETWORK);
        KSMfreeenv(env);
        EXPECT_EQ(svc.matching({"\"GET\"", "all=true&call=1"}).size(), c.polls);
    }
}

TEST(RemoteSessionTest, StartWithoutServerOrOnAClosedPort) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", "127.0.0.1:1"), 0);
    EXPECT_EQ(KSMstartenv(env), KSM_ERROR_NETWORK);
    EXPECT_NE(std::string(KSMgeterrormsg(env)).find("127.0.0.1:1"), std::string::npos);
    KSMfreeenv(env);
}

}  // namespace

namespace {

// A distributed worker of a parent environment: its own job, announced in
// the parent's log, and insecure TLS never silent.
TEST(RemoteSessionTest, DistributedWorkerStart) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls);
        loopback::Service svc;
        ASSERT_TRUE(svc.start(R"({"max_requests": 200})", tls));
        loopback::ScopedVariable insecure("KSM_TLS_INSECURE", tls ? "1" : "0");
        // A local parent: the worker takes its server from KSM_LOCAL_SERVER.
        loopback::ScopedVariable server("KSM_LOCAL_SERVER",
                                        svc.url(tls ? "https" : "http").c_str());
        KSMenv *parent = loopback::session_env(svc);
        ASSERT_EQ(KSMstartenv(parent), 0);
        Env *worker = nullptr;
        EXPECT_EQ(env_create_worker(parent, &worker, 1, 5, "sub-1", nullptr, 1), 0)
            << (worker != nullptr ? KSMgeterrormsg(worker) : "");
        ASSERT_NE(worker, nullptr);
        EXPECT_NE(worker->owner.remote_connection, nullptr);
        KSMfreeenv(worker);
        KSMfreeenv(parent);
        const std::string log = loopback::read_file(svc.path("client.log"));
        EXPECT_NE(log.find("Started distributed worker on " + svc.host()), std::string::npos)
            << log;
        EXPECT_EQ(log.find("(insecure mode)") != std::string::npos, tls) << log;
        const auto job = svc.matching({"\"POST\"", "/api/v1/cluster/jobs"});
        ASSERT_EQ(job.size(), 1u);
        EXPECT_TRUE(job[0].has("\"priority\": 5")) << job[0].line;
        EXPECT_TRUE(job[0].has("\"group\": \"sub-1\""));
        EXPECT_TRUE(job[0].has("\"parentID\": "));
        EXPECT_TRUE(job[0].has("\"workerQueue\": true"));
    }
}

}  // namespace

namespace {

// A worker that refuses the session: its status decides the message, the
// start fails with 10022 as the worker did not open the session.
TEST(RemoteSessionTest, WorkerStatusesEndTheStart) {
    struct Case {
        const char *reply;
        const char *message;  // a part of the environment's message
    };
    const Case cases[] = {
        {R"({"status": 401, "body": {"message": "worker says no"}})", "worker says no"},
        {R"({"status": 503, "body": "later"})", "status 503"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        loopback::Service svc;
        ASSERT_TRUE(svc.start(
            std::string(R"({"max_requests": 50, "routes": [)") +
            loopback::route("PUT", "/api/v1/jobs/j1/worker", std::string("[") + c.reply + "]") +
            "]}"));
        KSMenv *env = loopback::session_env(svc);
        ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
        EXPECT_EQ(KSMstartenv(env), KSM_ERROR_NETWORK);
        EXPECT_NE(std::string(KSMgeterrormsg(env)).find(c.message), std::string::npos)
            << KSMgeterrormsg(env);
        EXPECT_EQ(env->owner.remote_connection, nullptr);
        KSMfreeenv(env);
    }
}

// A model on a session lives on the server: a service that cannot make it
// (this one answers only the session's own requests) leaves no model.
TEST(RemoteSessionTest, ModelOnASessionIsRefused) {
    loopback::Service svc;
    ASSERT_TRUE(svc.start(R"({"max_requests": 50})"));
    KSMenv *env = loopback::session_env(svc);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "m", 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              KSM_ERROR_NETWORK);
    EXPECT_EQ(model, nullptr);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace

namespace {

// A file the worker wrote comes back frame by frame, a deflated one
// inflated, and is written in order.
TEST(RemoteSessionTest, WorkerFileStream) {
    loopback::Service svc;
    std::string big(3000, 'x');
    ASSERT_TRUE(svc.start(R"({"max_requests": 50, "worker": {"stream": ["line one\n", ")" + big +
                          R"(\n", "last line\n"]}})"));
    KSMenv *env = loopback::session_env(svc);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    RemoteConnection *conn = env->owner.remote_connection;
    const std::string file = svc.path("result.txt");
    EXPECT_EQ(rest_worker_stream(conn, file.c_str()), 0) << conn->error_text;
    KSMfreeenv(env);
    EXPECT_EQ(loopback::read_file(file), "line one\n" + big + "\nlast line\n");
}

}  // namespace

namespace {

// Through a router typed without a scheme: every request goes to the router
// over http, naming the server it is meant for; the session id of the job
// reply travels with the later requests.
TEST(RemoteSessionTest, RouterCarriesTheRequestsAndTheSessionId) {
    loopback::Service svc;
    ASSERT_TRUE(
        svc.start(std::string(R"({"max_requests": 50, "routes": [)") +
                  loopback::route("POST", "/api/v1/cluster/jobs",
                                  R"([{"status": 200, "body": {"jobId": "j1", "address": "{host}"},
                                               "headers": {"X-Kestrum-Cssessionid": "sess-7"}}])") +
                  "]}"));
    KSMenv *env = loopback::session_env(svc);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", "server-a:61000"), 0);
    ASSERT_EQ(KSMsetstrparam(env, "CSRouter", svc.host().c_str()), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    KSMfreeenv(env);
    const auto job = svc.matching({"\"POST\"", "/api/v1/cluster/jobs"});
    ASSERT_EQ(job.size(), 1u);
    EXPECT_TRUE(job[0].has(R"(["X-KESTRUM-SERVER", "server-a:61000"])")) << job[0].line;
    EXPECT_FALSE(job[0].has("X-KESTRUM-CSSESSIONID"));
    const auto open = svc.matching({"cmd=66"});
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(open[0].has("[\"X-KESTRUM-SERVER\", \"" + svc.url() + "\"]")) << open[0].line;
    EXPECT_TRUE(open[0].has(R"(["X-KESTRUM-CSSESSIONID", "sess-7"])"));
}

// The keep-alive thread keeps the job alive every ten seconds while the
// session lives (the test waits for the first one, up to a minute).
TEST(RemoteSessionTest, KeepAliveWhileTheSessionLives) {
    loopback::Service svc;
    ASSERT_TRUE(svc.start(R"({"max_requests": 100})"));
    KSMenv *env = loopback::session_env(svc);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
    ASSERT_EQ(KSMsetstrparam(env, "ServerPassword", "pw-2"), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    std::vector<loopback::Request> alive;
    for (int i = 0; i < 600 && alive.empty(); i++) {
        usleep(100000);
        alive = svc.matching({"\"POST\"", "/api/v1/jobs/j1/keepalive"});
    }
    KSMfreeenv(env);
    ASSERT_FALSE(alive.empty());
    EXPECT_TRUE(alive[0].has(R"(["X-KESTRUM-CSPASSWORD", "pw-2"])")) << alive[0].line;
}

}  // namespace
