// A fixture with two started environments, one a session of a loopback
// worker and one local, for tests that build the same model in both and
// compare them.  Models rm (remote) and lm (local) are freed at the end,
// and the worker must have read every command the client sent.
#pragma once

#include <gtest/gtest.h>

#include "kestrum_c.h"
#include "loopback_worker.h"

namespace loopback {

class RemoteAndLocal : public ::testing::Test {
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

    Worker worker;
    KSMenv *remote = nullptr;
    KSMenv *local = nullptr;
    KSMmodel *rm = nullptr;
    KSMmodel *lm = nullptr;
};

}  // namespace loopback
