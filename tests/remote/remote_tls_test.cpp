// Sessions over HTTPS with the loopback service's self-signed certificate:
// refused without the CA file, accepted with it, insecure mode visible, and
// an address a service sends without a scheme reached over https.
#include <gtest/gtest.h>

#include <string>

#include "kestrum_c.h"
#include "loopback_fixture.h"

namespace {

using loopback::Service;

const char SCENARIO[] = R"({"max_requests": 200})";

int start_on(const Service &svc, const char *param, const std::string &value, int insecure,
             std::string *log, std::string *error) {
    KSMenv *env = loopback::session_env(svc);
    if (KSMsetstrparam(env, param, value.c_str()) != 0) return -1;
    if (std::string(param) == "CSManager") KSMsetstrparam(env, "CSAuthToken", "tok");
    if (insecure) KSMsetintparam(env, "CSTLSInsecure", 1);
    int rc = KSMstartenv(env);
    *error = KSMgeterrormsg(env);
    KSMfreeenv(env);
    *log = loopback::read_file(svc.path("client.log"));
    return rc;
}

TEST(RemoteTlsTest, SelfSignedServiceNeedsItsCertificate) {
    Service svc;
    ASSERT_TRUE(svc.start(SCENARIO, true));
    std::string log, error;
    EXPECT_EQ(start_on(svc, "ComputeServer", svc.url("https"), 0, &log, &error), KSM_ERROR_NETWORK);
    EXPECT_NE(error.find("certificate"), std::string::npos) << error;

    loopback::ScopedVariable ca("KSM_CAFILE", svc.cert().c_str());
    EXPECT_EQ(start_on(svc, "ComputeServer", svc.url("https"), 0, &log, &error), 0) << error;
    EXPECT_NE(log.find("Established HTTPS encrypted connection\n"), std::string::npos) << log;
}

TEST(RemoteTlsTest, InsecureModeIsLogged) {
    Service svc;
    ASSERT_TRUE(svc.start(SCENARIO, true));
    std::string log, error;
    EXPECT_EQ(start_on(svc, "ComputeServer", svc.url("https"), 1, &log, &error), 0) << error;
    EXPECT_NE(log.find("Established HTTPS encrypted connection - certificate validation disabled "
                       "(insecure mode)"),
              std::string::npos)
        << log;
    // The switch of the environment variable does the same.
    Service again;
    ASSERT_TRUE(again.start(SCENARIO, true));
    loopback::ScopedVariable insecure("KSM_TLS_INSECURE", "TRUE");
    EXPECT_EQ(start_on(again, "ComputeServer", again.url("https"), 0, &log, &error), 0) << error;
    EXPECT_NE(log.find("(insecure mode)"), std::string::npos) << log;
}

// The job reply's address has no scheme: the session reaches the worker
// with the scheme of the service that sent it, never in clear text.  The
// service speaks only TLS, so a request over http would fail the start.
TEST(RemoteTlsTest, SchemelessWorkerAddressKeepsHttps) {
    for (const char *param : {"ComputeServer", "CSManager"}) {
        SCOPED_TRACE(param);
        Service svc;
        ASSERT_TRUE(svc.start(SCENARIO, true));
        loopback::ScopedVariable cafile("KSM_CAFILE", svc.cert().c_str());
        std::string log, error;
        EXPECT_EQ(start_on(svc, param, svc.url("https"), 0, &log, &error), 0) << error;
        const auto open = svc.matching({"cmd=66"});
        ASSERT_EQ(open.size(), 1u);
        if (std::string(param) == "CSManager") {
            EXPECT_TRUE(open[0].has("[\"X-KESTRUM-SERVER\", \"" + svc.url("https") + "\"]"))
                << open[0].line;
        }
        EXPECT_TRUE(open[0].has("\"value\": \"" + svc.host() + "\""));
    }
}

}  // namespace
