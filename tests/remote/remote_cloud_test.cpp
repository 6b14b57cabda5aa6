// The cloud pool start against the loopback service playing the cloud
// service: waiting while the machines start, the settings made from the
// answer, refusals, and no start without a service address.
#include <gtest/gtest.h>

#include <string>

#include "kestrum_c.h"
#include "loopback_fixture.h"
#include "remote/remote_cloud.h"
#include "runtime/env.h"

namespace {

using loopback::Service;

KSMenv *cloud_env(const Service &svc, const char *secret) {
    KSMenv *env = loopback::session_env(svc);
    KSMsetstrparam(env, "CloudAccessID", "cloud-id");
    if (secret != nullptr) KSMsetstrparam(env, "CloudSecretKey", secret);
    KSMsetstrparam(env, "CloudHost", svc.url().c_str());
    return env;
}

// Two machines with 3 and 0 workers after one 503: one waiting line, the
// names in ComputeServer with the cloud service's scheme, the worker count
// of the last machine that has workers.
TEST(RemoteCloudTest, WaitsForTheMachinesAndConnects) {
    Service svc;
    const std::string machines =
        R"({"computeServers": [
              {"machineId": "m1", "DNSName": "{host}",
               "distributedWorkers": [{"machineId": "w1", "DNSName": "x1"},
                                      {"machineId": "w2", "DNSName": "x2"},
                                      {"machineId": "w3", "DNSName": "x3"}]},
              {"machineId": "m2", "DNSName": "localhost:{port}", "distributedWorkers": []}]})";
    ASSERT_TRUE(svc.start(R"({"max_requests": 200, "routes": [)" +
                          loopback::route("POST", "/api/v2/pools/default/machines",
                                          R"([{"status": 503, "body": "starting"},
                                              {"status": 200, "body": )" +
                                              machines + "}]") +
                          "]}"));
    KSMenv *env = cloud_env(svc, "cloud-secret");
    ASSERT_EQ(KSMsetstrparam(env, "CloudPool", "default"), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    char servers[1024] = {0};
    EXPECT_EQ(KSMgetstrparam(env, "ComputeServer", servers), 0);
    EXPECT_EQ(std::string(servers), svc.url() + ",http://localhost:" + std::to_string(svc.port()));
    EXPECT_EQ(env->owner.cloud_worker_count, 3);
    int jobs = 0, tune_jobs = 0;
    EXPECT_EQ(KSMgetintparam(env, "DistributedMIPJobs", &jobs), 0);
    EXPECT_EQ(KSMgetintparam(env, "TuneJobs", &tune_jobs), 0);
    EXPECT_EQ(jobs, 4);
    EXPECT_EQ(tune_jobs, 3);
    KSMfreeenv(env);

    const std::string log = loopback::read_file(svc.path("client.log"));
    const size_t wait = log.find("Waiting for cloud server to start (pool default)...");
    EXPECT_NE(wait, std::string::npos) << log;
    EXPECT_EQ(log.find("Waiting for cloud server", wait + 1), std::string::npos);
    EXPECT_EQ(log.find("Starting..."), std::string::npos);
    EXPECT_NE(log.find("Capacity available on 'default' cloud pool - connecting..."),
              std::string::npos);
    // The pool's key goes to the cloud service and to the machines.
    const auto polls = svc.matching({"/api/v2/pools/default/machines"});
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_TRUE(polls[0].has(R"(["X-KESTRUM-ACCESS-ID", "cloud-id"])"));
    EXPECT_TRUE(polls[0].has(R"(["X-KESTRUM-SECRET-KEY", "cloud-secret"])"));
    const auto job = svc.matching({"\"POST\"", "/api/v1/cluster/jobs"});
    ASSERT_EQ(job.size(), 1u);
    EXPECT_TRUE(job[0].has(R"(["X-KESTRUM-SECRET-KEY", "cloud-secret"])"));
}

TEST(RemoteCloudTest, RefusalsEndTheStartAtOnce) {
    {
        Service svc;
        ASSERT_TRUE(
            svc.start(R"({"max_requests": 20, "routes": [)" +
                      loopback::route("POST", "/api/v2/pools/*",
                                      R"([{"status": 401, "body": {"message": "bad key"}}])") +
                      "]}"));
        KSMenv *env = cloud_env(svc, "wrong");
        EXPECT_EQ(KSMstartenv(env), KSM_ERROR_SECURITY);
        EXPECT_STREQ(KSMgeterrormsg(env), "bad key");
        KSMfreeenv(env);
        EXPECT_EQ(svc.requests().size(), 1u);
    }
    {
        Service svc;
        ASSERT_TRUE(svc.start(R"({"max_requests": 20})"));
        KSMenv *env = cloud_env(svc, nullptr);
        EXPECT_EQ(KSMstartenv(env), KSM_ERROR_CLOUD);
        EXPECT_STREQ(KSMgeterrormsg(env), "No secretKey provided");
        KSMfreeenv(env);
        EXPECT_TRUE(svc.requests().empty());
    }
}

// No cloud service is built in: without CloudHost (or KSM_CLOUD_HOST) the
// start names the setting and sends nothing.
TEST(RemoteCloudTest, NoServiceAddressNoStart) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetstrparam(env, "CloudAccessID", "cloud-id"), 0);
    ASSERT_EQ(KSMsetstrparam(env, "CloudSecretKey", "cloud-secret"), 0);
    EXPECT_EQ(KSMstartenv(env), KSM_ERROR_CLOUD);
    EXPECT_NE(std::string(KSMgeterrormsg(env)).find("CloudHost"), std::string::npos);
    KSMfreeenv(env);
}

// Reply shapes the parser must read by position.
TEST(RemoteCloudTest, MachinesParseByPosition) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    CloudMachines m{};
    char error[512] = {0};
    ASSERT_EQ(cloud_machines_parse(env,
                                   R"({"router": "r1:80", "computeServers": [
                                         {"machineId": "a", "DNSName": "h1",
                                          "distributedWorkers": [{"machineId": "w", "DNSName": "wx"},
                                                                 {"machineId": "v", "DNSName": "vx"}]},
                                         {"machineId": "b", "DNSName": "h2"}]})",
                                   &m, error),
              0);
    ASSERT_EQ(m.count, 2);
    EXPECT_STREQ(m.dns_names[0], "h1");
    EXPECT_STREQ(m.dns_names[1], "h2");
    EXPECT_EQ(m.workers[0], 2);
    EXPECT_EQ(m.workers[1], 0);
    EXPECT_STREQ(m.router, "r1:80");
    EXPECT_EQ(cloud_machines_parse(env, R"({"computeServers": []})", &m, error), 0);
    EXPECT_EQ(m.count, 0);
    EXPECT_EQ(cloud_machines_parse(env, "<html>", &m, error), KSM_ERROR_CLOUD);
    EXPECT_NE(std::string(error).find("unrecognized response ('<html>')"), std::string::npos);
    cloud_machines_free(env, &m);
    KSMfreeenv(env);
}

}  // namespace
