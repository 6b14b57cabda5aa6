// Cluster manager login, job requests, the queue, reply statuses, outside
// text in requests, secrets in traces, and KSMpingserver, against the
// loopback service.
#include <gtest/gtest.h>

#include <string>

#include "kestrum_c.h"
#include "loopback_fixture.h"
#include "remote/remote_http.h"

namespace {

using loopback::Service;

std::string scenario(const std::string &routes) {
    return R"({"max_requests": 3000, "routes": [)" + routes + "]}";
}

TEST(RemoteManagerTest, LoginSendsEscapedCredentialsAndUsesTheToken) {
    Service svc;
    ASSERT_TRUE(svc.start(scenario(loopback::route(
        "POST", "/api/v1/auth/login",
        R"([{"status": 200, "body": {}, "headers": {"X-Kestrum-Jwt": "tok-9"}}])"))));
    KSMenv *env = loopback::session_env(svc);
    ASSERT_EQ(KSMsetstrparam(env, "CSManager", svc.url().c_str()), 0);
    ASSERT_EQ(KSMsetstrparam(env, "Username", "us\"er"), 0);
    ASSERT_EQ(KSMsetstrparam(env, "ServerPassword", "p\\w"), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    KSMfreeenv(env);

    const auto login = svc.matching({"/api/v1/auth/login"});
    ASSERT_EQ(login.size(), 1u);
    EXPECT_TRUE(login[0].has(R"("json": {"username": "us\"er", "password": "p\\w"})"))
        << login[0].line;
    // After the login the token replaces the password, and requests through
    // the manager name the server they are meant for.
    const auto job = svc.matching({"\"POST\"", "/api/v1/cluster/jobs"});
    ASSERT_EQ(job.size(), 1u);
    EXPECT_TRUE(job[0].has(R"(["X-KESTRUM-JWT", "tok-9"])")) << job[0].line;
    EXPECT_TRUE(job[0].has("[\"X-KESTRUM-SERVER\", \"" + svc.url() + "\"]"));
    EXPECT_FALSE(job[0].has("X-KESTRUM-CSPASSWORD"));
    const auto open = svc.matching({"cmd=66"});
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(open[0].has(R"(["X-KESTRUM-JWT", "tok-9"])"));
    EXPECT_TRUE(open[0].has("[\"X-KESTRUM-SERVER\", \"" + svc.url() + "\"]"));
}

TEST(RemoteManagerTest, ApiKeyWithoutSecretSendsNothing) {
    Service svc;
    ASSERT_TRUE(svc.start(scenario("")));
    KSMenv *env = loopback::session_env(svc);
    ASSERT_EQ(KSMsetstrparam(env, "CSManager", svc.url().c_str()), 0);
    ASSERT_EQ(KSMsetstrparam(env, "CSAPIAccessID", "id-1"), 0);
    EXPECT_EQ(KSMstartenv(env), KSM_ERROR_SECURITY);
    EXPECT_STREQ(KSMgeterrormsg(env), "API secret key not specified");
    KSMfreeenv(env);
    EXPECT_TRUE(svc.requests().empty());
}

TEST(RemoteManagerTest, QueuedJobWaitsForItsWorker) {
    Service svc;
    ASSERT_TRUE(svc.start(
        scenario(loopback::route("POST", "/api/v1/cluster/jobs",
                                 R"([{"status": 201, "body": {"jobId": "j1", "queueIndex": 2}}])") +
                 ", " +
                 loopback::route("GET", "/api/v1/cluster/jobs/j1/queue*",
                                 R"([{"status": 202, "body": {"queueIndex": 1}},
                            {"status": 200, "body": {"address": "{host}"}}])"))));
    KSMenv *env = loopback::session_env(svc);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    KSMfreeenv(env);
    const std::string log = loopback::read_file(svc.path("client.log"));
    EXPECT_NE(log.find("Waiting in queue, elapsed wait time 0s, index 2..."), std::string::npos)
        << log;
    EXPECT_EQ(svc.matching({"\"GET\"", "/api/v1/cluster/jobs/j1/queue", "timeout=5"}).size(), 2u);
    // The assigned worker is told of the client before the session opens.
    EXPECT_EQ(svc.matching({"\"POST\"", "/api/v1/jobs/j1/queue"}).size(), 1u);
    EXPECT_EQ(svc.matching({"cmd=66"}).size(), 1u);
}

TEST(RemoteManagerTest, QueueTimeoutCancelsTheJob) {
    Service svc;
    ASSERT_TRUE(svc.start(
        scenario(loopback::route("POST", "/api/v1/cluster/jobs",
                                 R"([{"status": 200, "body": {"jobId": "j1", "queueIndex": 4}}])") +
                 ", " +
                 loopback::route("GET", "/api/v1/cluster/jobs/j1/queue*",
                                 R"([{"status": 202, "body": {"queueIndex": 4}}])"))));
    KSMenv *env = loopback::session_env(svc);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
    ASSERT_EQ(KSMsetdblparam(env, "CSQueueTimeout", 0.0), 0);
    EXPECT_EQ(KSMstartenv(env), KSM_ERROR_JOB_REJECTED);
    EXPECT_STREQ(KSMgeterrormsg(env), "Request timed out");
    KSMfreeenv(env);
    EXPECT_EQ(svc.matching({"\"DELETE\"", "/api/v1/cluster/jobs/j1/processing"}).size(), 1u);
    EXPECT_TRUE(svc.matching({"/worker"}).empty());
}

TEST(RemoteManagerTest, ReplyStatusesGiveTheirCodesAndMessages) {
    struct Case {
        const char *reply;
        int code;
        std::string message;  // checked for the 401
    };
    const Case cases[] = {
        {R"({"status": 401, "body": {"message": "denied"}})", KSM_ERROR_SECURITY, "denied"},
        {R"({"status": 503, "body": "busy"})", KSM_ERROR_NETWORK, ""},
        {R"({"status": 404, "body": "no such thing here, or anywhere else on this server at all"})",
         KSM_ERROR_CSWORKER, "Unrecognized response (status 404, POST "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        Service svc;
        ASSERT_TRUE(svc.start(scenario(
            loopback::route("POST", "/api/v1/cluster/jobs", std::string("[") + c.reply + "]"))));
        KSMenv *env = loopback::session_env(svc);
        ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
        EXPECT_EQ(KSMstartenv(env), c.code);
        const std::string msg = KSMgeterrormsg(env);
        if (c.code == KSM_ERROR_SECURITY) {
            EXPECT_EQ(msg, c.message);
        } else if (c.code == KSM_ERROR_CSWORKER) {
            EXPECT_EQ(msg, "Unrecognized response (status 404, POST " + svc.url() +
                               "/api/v1/cluster/jobs, 'no such thing here, or anywhere else on "
                               "this serve')");
        }
        KSMfreeenv(env);
    }
}

// Text from the user or a peer stays data: a JSON text stays one string, a
// job id stays one path segment, a header value with a line break is
// refused before anything is sent.
TEST(RemoteManagerTest, OutsideTextCannotChangeARequest) {
    {
        Service svc;
        ASSERT_TRUE(svc.start(
            scenario(loopback::route(
                         "POST", "/api/v1/cluster/jobs",
                         R"([{"status": 200, "body": {"jobId": "a/../b?c", "queueIndex": 0}}])") +
                     ", " +
                     loopback::route("GET", "/api/v1/cluster/jobs/*/queue*",
                                     R"([{"status": 200, "body": {"address": "{host}"}}])"))));
        KSMenv *env = loopback::session_env(svc);
        ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
        ASSERT_EQ(KSMsetstrparam(env, "CSAppName", "\", \"x\": 1\x01"), 0);
        ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
        KSMfreeenv(env);
        const auto job = svc.matching({"\"POST\"", "\"/api/v1/cluster/jobs\""});
        ASSERT_EQ(job.size(), 1u);
        EXPECT_FALSE(job[0].has("json_error")) << job[0].line;
        EXPECT_TRUE(job[0].has(R"("appName": "\", \"x\": 1\u0001")")) << job[0].line;
        EXPECT_FALSE(job[0].has("\"x\": 1,"));
        EXPECT_EQ(svc.matching({"\"path\": \"/api/v1/cluster/jobs/a%2F..%2Fb%3Fc/queue\""}).size(),
                  1u);
        EXPECT_EQ(svc.matching({"\"path\": \"/api/v1/jobs/a%2F..%2Fb%3Fc/worker\""}).size() >= 1,
                  true);
    }
    {
        Service svc;
        ASSERT_TRUE(svc.start(scenario("")));
        KSMenv *env = loopback::session_env(svc);
        ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
        ASSERT_EQ(KSMsetstrparam(env, "CSAuthToken", "tok\r\nX-Injected: 1"), 0);
        EXPECT_EQ(KSMstartenv(env), KSM_ERROR_INVALID_ARGUMENT);
        const std::string msg = KSMgeterrormsg(env);
        EXPECT_NE(msg.find("X-KESTRUM-JWT"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("Injected"), std::string::npos) << msg;
        KSMfreeenv(env);
        EXPECT_TRUE(svc.requests().empty());
    }
}

TEST(RemoteManagerTest, SecretsAreMaskedInTraceAndLog) {
    Service svc;
    ASSERT_TRUE(svc.start(scenario("")));
    std::string trace, log;
    {
        loopback::ScopedVariable verbose("KSM_CURLVERBOSE", "1");
        loopback::ScopedVariable proxy("http_proxy", "http://puser:proxy-pw@127.0.0.1:9");
        loopback::ScopedVariable no_proxy("no_proxy", "127.0.0.1");
        loopback::Capture err(2, svc.path("stderr.txt"));
        KSMenv *env = loopback::session_env(svc);
        ASSERT_EQ(KSMsetintparam(env, "CSClientLog", 2), 0);
        ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", svc.host().c_str()), 0);
        ASSERT_EQ(KSMsetstrparam(env, "ServerPassword", "s3cret-pw"), 0);
        EXPECT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
        KSMfreeenv(env);
        trace = err.finish();
    }
    log = loopback::read_file(svc.path("client.log"));
    EXPECT_NE(trace.find("X-KESTRUM-CSPASSWORD: **********"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(trace.find("s3cret-pw"), std::string::npos);
    EXPECT_NE(log.find("HTTP proxy is http://puser:**********@127.0.0.1:9"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("proxy-pw"), std::string::npos);
    EXPECT_EQ(log.find("s3cret-pw"), std::string::npos);
}

TEST(RemoteManagerTest, PingReportsTheMeanTime) {
    Service svc;
    ASSERT_TRUE(svc.start(scenario("")));
    loopback::Capture out(1, svc.path("stdout.txt"));
    EXPECT_EQ(KSMpingserver(svc.host().c_str(), nullptr), 0);
    const std::string text = out.finish();
    EXPECT_NE(text.find("\nCompute Server responded in "), std::string::npos) << text;
    EXPECT_NE(text.find(" seconds\n"), std::string::npos);
    EXPECT_EQ(svc.matching({"\"GET\"", "/api/v1/ping"}).size(), 1000u);
}

TEST(RemoteManagerTest, PingOfAClosedPort) {
    char name[] = "/tmp/ksm_ping_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string text;
    {
        loopback::Capture out(1, name);
        EXPECT_EQ(KSMpingserver("127.0.0.1:1", nullptr), KSM_ERROR_NETWORK);
        text = out.finish();
    }
    std::remove(name);
    EXPECT_NE(text.find("Unable to communicate with Zazariv Erodaz"), std::string::npos) << text;
}

// The trace masks the values of every secret header, whatever the case of
// its name, and leaves the other lines as they are.
TEST(RemoteManagerTest, TraceMasksSecretHeaders) {
    const std::string block =
        "PUT /api/v1/jobs/j1/worker?cmd=66 HTTP/1.1\r\n"
        "x-kestrum-cspassword: pw\r\n"
        "X-KESTRUM-SECRET-KEY: key\r\n"
        "X-KESTRUM-JWT: token\r\n"
        "X-KESTRUM-CSSESSIONID: sid\r\n"
        "Authorization: Basic dXNlcjpwdw==\r\n"
        "Proxy-Authorization: Basic cHJveHk=\r\n"
        "X-KESTRUM-JWTX: shown\r\n"
        "Accept: application/octet-stream\r\n"
        "X-KESTRUM-ACCESS-ID: id";
    std::string out;
    rest_trace_headers(
        block.data(), block.size(),
        [](const char *data, size_t n, void *user) {
            static_cast<std::string *>(user)->append(data, n);
        },
        &out);
    EXPECT_EQ(out,
              "PUT /api/v1/jobs/j1/worker?cmd=66 HTTP/1.1\r\n"
              "x-kestrum-cspassword: **********\n"
              "X-KESTRUM-SECRET-KEY: **********\n"
              "X-KESTRUM-JWT: **********\n"
              "X-KESTRUM-CSSESSIONID: **********\n"
              "Authorization: **********\n"
              "Proxy-Authorization: **********\n"
              "X-KESTRUM-JWTX: shown\r\n"
              "Accept: application/octet-stream\r\n"
              "X-KESTRUM-ACCESS-ID: id\n");
}

TEST(RemoteManagerTest, ProxyPasswordsAndReplyHeaderValues) {
    struct Case {
        const char *proxy;
        const char *shown;
    };
    const Case cases[] = {
        {"http://user:pw@proxy:3128", "http://user:**********@proxy:3128"},
        {"user:pw@proxy:3128", "user:**********@proxy:3128"},
        {"http://proxy:3128", "http://proxy:3128"},
        {"http://user@proxy:3128", "http://user@proxy:3128"},
    };
    for (const Case &c : cases) {
        char out[256];
        rest_mask_proxy(c.proxy, out, sizeof out);
        EXPECT_STREQ(out, c.shown);
    }
    // A reply header's value is taken without its line end and cut at 511
    // characters.
    char value[REST_TEXT];
    rest_header_value("HTTP/1.1 200 OK\r\nx-kestrum-jwt: abc\r\nOther: 1\r\n",
                      "X-Kestrum-Jwt: ", value);
    EXPECT_STREQ(value, "abc");
    const std::string longer = "X-Kestrum-Cssessionid: " + std::string(600, 's') + "\r\n";
    rest_header_value(longer.c_str(), "X-Kestrum-Cssessionid: ", value);
    EXPECT_EQ(std::string(value), std::string(511, 's'));
    rest_header_value("Other: 1\r\n", "X-Kestrum-Jwt: ", value);
    EXPECT_STREQ(value, "");
}

// An address a peer sends takes the scheme of its sender; one the user
// typed without a scheme keeps http.
TEST(RemoteManagerTest, AddressSchemes) {
    struct Case {
        const char *address;
        const char *sender;
        const char *url;
    };
    const Case cases[] = {
        {"w1:61000", "https://manager", "https://w1:61000"},
        {"w1:61000", "HTTPS://manager", "https://w1:61000"},
        {"w1:61000", "http://manager", "http://w1:61000"},
        {"w1:61000", "manager:80", "http://w1:61000"},
        {"w1:61000", nullptr, "http://w1:61000"},
        {"http://w1", "https://manager", "http://w1"},
        {"HTTPS://w1", "http://manager", "HTTPS://w1"},
    };
    for (const Case &c : cases) {
        char url[REST_TEXT];
        ASSERT_EQ(rest_url_with_scheme(c.address, c.sender, url, nullptr), 0);
        EXPECT_STREQ(url, c.url) << c.address << " from " << (c.sender ? c.sender : "(user)");
    }
    char text[REST_TEXT];
    EXPECT_EQ(rest_path_escape("a/../b?c d%", text, sizeof text), 0);
    EXPECT_STREQ(text, "a%2F..%2Fb%3Fc%20d%25");
    EXPECT_NE(rest_path_escape("abc", text, 3), 0);
}

}  // namespace
