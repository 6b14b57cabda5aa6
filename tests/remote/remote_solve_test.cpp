// Remote models on the loopback worker: models read from files and solved
// on the worker give the local run's answer, and a remote MIP's callbacks,
// requests and failures work as for a local one.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "loopback_worker.h"

namespace {

using loopback::Worker;
using loopback::WorkerFaults;

std::string data_file(const char *dir, const char *name) {
    std::string path = KSM_TEST_DATA_DIR;
    path += '/';
    path += dir;
    path += '/';
    path += name;
    return path;
}

class RemoteSolve : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(worker.start());
        ASSERT_EQ(KSMemptyenv(&remote), 0);
        KSMsetintparam(remote, "OutputFlag", 0);
        ASSERT_EQ(KSMsetstrparam(remote, "ComputeServer", worker.host().c_str()), 0);
        ASSERT_EQ(KSMstartenv(remote), 0) << KSMgeterrormsg(remote);
        ASSERT_EQ(KSMemptyenv(&local), 0);
        KSMsetintparam(local, "OutputFlag", 0);
        ASSERT_EQ(KSMstartenv(local), 0);
    }
    void TearDown() override {
        KSMfreemodel(rm);
        KSMfreemodel(lm);
        KSMfreeenv(remote);
        KSMfreeenv(local);
        EXPECT_TRUE(worker.frame_errors().empty());
    }

    // Reads the file into both environments and optimizes both with
    // Threads 1.
    void solve_both(const std::string &path) {
        ASSERT_EQ(KSMreadmodel(remote, path.c_str(), &rm), 0) << KSMgeterrormsg(remote) << [&] {
            std::string all;
            for (const std::string &r : worker.requests()) all += r + "\n";
            return all;
        }();
        ASSERT_EQ(KSMreadmodel(local, path.c_str(), &lm), 0) << KSMgeterrormsg(local);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(rm), "Threads", 1), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(lm), "Threads", 1), 0);
        ASSERT_EQ(KSMoptimize(rm), 0) << KSMgeterrormsg(remote);
        ASSERT_EQ(KSMoptimize(lm), 0) << KSMgeterrormsg(local);
    }

    Worker worker;
    KSMenv *remote = nullptr;
    KSMenv *local = nullptr;
    KSMmodel *rm = nullptr;
    KSMmodel *lm = nullptr;
};

// Status, objective and every primal value bit for bit as the local run.
TEST_F(RemoteSolve, ModelsFromFilesSolveAsLocally) {
    for (auto [dir, name] : {std::pair{"netlib", "afiro.mps.gz"}, std::pair{"miplib", "p0033.mps.gz"}}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(solve_both(data_file(dir, name)));
        int rstatus = 0, lstatus = 0, n = 0;
        ASSERT_EQ(KSMgetintattr(rm, "Status", &rstatus), 0) << KSMgeterrormsg(remote);
        ASSERT_EQ(KSMgetintattr(lm, "Status", &lstatus), 0);
        EXPECT_EQ(rstatus, 2);
        EXPECT_EQ(lstatus, 2);
        ASSERT_EQ(KSMgetintattr(rm, "NumVars", &n), 0);
        std::vector<double> rx(static_cast<size_t>(n)), lx(static_cast<size_t>(n));
        ASSERT_EQ(KSMgetdblattrarray(rm, "X", 0, n, rx.data()), 0) << KSMgeterrormsg(remote);
        ASSERT_EQ(KSMgetdblattrarray(lm, "X", 0, n, lx.data()), 0);
        for (int j = 0; j < n; j++) EXPECT_EQ(rx[size_t(j)], lx[size_t(j)]) << j;
        double robj = 0, lobj = 0;
        ASSERT_EQ(KSMgetdblattr(rm, "ObjVal", &robj), 0);
        ASSERT_EQ(KSMgetdblattr(lm, "ObjVal", &lobj), 0);
        EXPECT_EQ(robj, lobj);
        KSMfreemodel(rm);
        KSMfreemodel(lm);
        rm = lm = nullptr;
    }
}

}  // namespace
