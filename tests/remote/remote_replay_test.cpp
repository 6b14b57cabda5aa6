// A recording made against the loopback worker, replayed against it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrum_c.h"
#include "loopback_worker.h"

namespace {

// Runs one small solve on a loopback worker with recording on, then replays the recording against
// the same worker and reads the outcome from the replay's printed output. The fixture gives each
// test a temporary working directory, because the recording is picked up by a relative path.
class RemoteReplay : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array; afterwards it holds
        // the directory's real name.
        char pattern[] = "/tmp/ksm_remote_replay_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        ASSERT_TRUE(worker.start());
    }
    void TearDown() override {
        unsetenv("KSM_COMPUTESERVER");
        // Leave the directory before deleting it, so the process does not keep a removed working
        // directory.
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(dir_);
        EXPECT_TRUE(worker.frame_errors().empty());
    }
    loopback::Worker worker;
    std::filesystem::path dir_, old_cwd_;
};

TEST_F(RemoteReplay, ARemoteSessionReplaysOnTheServerNamedByTheEnvironment) {
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMsetintparam(env, "Record", 1), 0);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", worker.host().c_str()), 0);
    // The lambda runs only when the assertion fails, adding the requests the worker received to
    // the message.
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env) << [&] {
        std::string all;
        for (const std::string &r : worker.requests()) all += r + "\n";
        return all;
    }();
    KSMmodel *m = nullptr;
    double obj[2] = {-1.0, -2.0};
    ASSERT_EQ(KSMnewmodel(env, &m, "r", 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
    int ind[2] = {0, 1};
    double val[2] = {1.0, 1.0};
    ASSERT_EQ(KSMaddconstr(m, 2, ind, val, '<', 4.0, nullptr), 0);
    ASSERT_EQ(KSMoptimize(m), 0) << KSMgeterrormsg(env);
    double value = 0;
    ASSERT_EQ(KSMgetdblattr(m, "ObjVal", &value), 0);
    // Minimising -x0 - 2*x1 under x0 + x1 <= 4 with nonnegative variables puts everything on x1:
    // -2 * 4 = -8.
    EXPECT_EQ(value, -8.0);
    KSMfreemodel(m);
    KSMfreeenv(env);

    std::filesystem::create_directory("replay");
    std::filesystem::current_path("replay");
    setenv("KSM_COMPUTESERVER", worker.host().c_str(), 1);
    testing::internal::CaptureStdout();
    const int rc = KSMreplay("../recording000.ksmr");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0) << out;
    // Both addresses are equal because recording and replay use the same worker.
    const std::string line = "*Replay* Set Zazariv Erodaz to " + worker.host() + " instead of " +
                             worker.host();
    EXPECT_NE(out.find(line), std::string::npos) << out;
    EXPECT_NE(out.find("*Replay* Replay complete"), std::string::npos) << out;
    EXPECT_EQ(out.find("mismatch"), std::string::npos) << out;
    EXPECT_EQ(out.find("leaked"), std::string::npos) << out;
}

}  // namespace
