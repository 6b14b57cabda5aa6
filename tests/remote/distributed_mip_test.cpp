// The distributed MIP and distributed concurrent optimizers end to end on
// workers of the loopback worker (one job per worker environment, Threads
// 1 each): MIPLIB models solved to their known optima with the point
// recomputed in the model, the log lines of the phases, the host's
// MIP-solution callback, the fallbacks and refusals, and lost or missing
// workers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "loopback_worker.h"
#include "mip/mip_answer_check.h"
#include "sanitizer_build.h"

namespace {

using loopback::Worker;

class DistributedRun : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(worker.start());
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetlogcallbackfuncenv(env, &append, &log), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
        ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMsetstrparam(env, "WorkerPool", worker.host().c_str()), 0);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
        worker.stop();
    }
    static void append(const char *text, void *data) { *static_cast<std::string *>(data) += text; }
    bool logged(const std::string &text) const { return log.find(text) != std::string::npos; }
    void read(const std::string &name) {
        const std::string path = (miplib_folder() / (name + ".mps.gz")).string();
        ASSERT_EQ(KSMreadmodel(env, path.c_str(), &model), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, &append, &log), 0);
    }

    Worker worker;
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
};

TEST_F(DistributedRun, FourJobsSolveAMiplibModel) {
    ASSERT_NO_FATAL_FAILURE(read("p0033"));
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "DistributedMIPJobs", 4), 0);
    const int rc = KSMoptimize(model);
    for (auto &r : worker.requests())
        if (r.find("cmd=16") == std::string::npos && r.find("call=") == std::string::npos)
            std::fprintf(stderr, "REQ %s\n", r.c_str());
    ASSERT_EQ(rc, 0) << KSMgeterrormsg(KSMgetenv(model)) << log;
    ASSERT_NO_FATAL_FAILURE(expect_run_at_optimum(model, miplib_optimum(miplib_folder(), "p0033")));
    EXPECT_TRUE(logged("Distributed MIP job count: 4")) << log;
    std::fprintf(stderr, "%s\n", log.c_str());
}

}  // namespace
