// Running another program as a peer: its exit status comes back, and a
// program that runs past its time limit is stopped, with the case marked
// skipped (not failed) and the program and its limit named.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/peer_programs.h"

namespace {

namespace fs = std::filesystem;

class PeerRun : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ksm_peer_run_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }
    std::string dir;
};

TEST_F(PeerRun, ReturnsTheExitStatus) {
    const std::string sh = peer_find("sh");
    if (sh.empty()) GTEST_SKIP() << "no sh on the path";
    const std::string out = dir + "/out.txt";
    EXPECT_EQ(peer_run({sh, "-c", "echo ran; exit 3"}, dir, out), 3);
    EXPECT_EQ(peer_slurp(out), "ran\n");
    EXPECT_EQ(peer_run({sh, "-c", "exit 0"}, dir, out), 0);
    EXPECT_EQ(peer_run({dir + "/no_such_program"}, dir, out), 127);
    EXPECT_FALSE(PEER_SKIPPED());
}

// A peer that would run for a minute, and a child it started, are stopped
// at a limit of one second: the result says so and the case is skipped.
TEST_F(PeerRun, StopsAPeerAtItsLimitAndSkipsTheCase) {
    const std::string sh = peer_find("sh");
    if (sh.empty()) GTEST_SKIP() << "no sh on the path";
    const std::string out = dir + "/out.txt", pid_file = dir + "/child.pid";
    int rc = 0;
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        rc = peer_run({sh, "-c", "sleep 60 & echo $! > child.pid; wait"}, dir, out, 1);
    }
    EXPECT_EQ(rc, PEER_TIMED_OUT);
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results.GetTestPartResult(0).skipped());
    const std::string message = results.GetTestPartResult(0).message();
    EXPECT_NE(message.find(sh), std::string::npos) << message;
    EXPECT_NE(message.find("limit of 1 s"), std::string::npos) << message;
    // The child went with its parent's group (gone, or a zombie that waits
    // for whoever adopted it).
    const std::string child = peer_slurp(pid_file);
    ASSERT_FALSE(child.empty());
    const std::string stat = "/proc/" + std::to_string(std::atoi(child.c_str())) + "/stat";
    bool running = true;
    for (int i = 0; i < 200 && running; i++) {
        const std::string text = peer_slurp(stat);
        const size_t close = text.rfind(')');
        running = close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
        if (running) {
            const timespec pause{0, 10000000};
            nanosleep(&pause, nullptr);
        }
    }
    EXPECT_FALSE(running) << "the peer's child " << child << " still runs";
}

}  // namespace
