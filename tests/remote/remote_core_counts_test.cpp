// The core counts of the server that runs a remote model, against the
// loopback worker: read as the server's own, and set to what the client
// asks its runs to assume.
#include <gtest/gtest.h>

#include <string>

#include "kestrum_c.h"
#include "loopback_worker.h"
#include "model/model.h"
#include "remote/remote.h"

namespace {

using loopback::Worker;

TEST(RemoteCoreCounts, ReadAndSetTheServersCounts) {
    Worker worker;
    ASSERT_TRUE(worker.start());
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    KSMsetintparam(env, "OutputFlag", 0);
    ASSERT_EQ(KSMsetstrparam(env, "ComputeServer", worker.host().c_str()), 0);
    ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &model, "cores", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_GT(model->remote_id, 0);

    int logical = 0, physical = 0;
    ASSERT_EQ(remote_get_core_counts(model, &logical, &physical), 0);
    EXPECT_GT(physical, 0);
    EXPECT_GE(logical, physical);

    // The counts set are the ones the server reports from then on; the
    // next read also shows that the set left the connection in step.
    const int want[2] = {logical + 3, physical + 1};
    ASSERT_EQ(remote_set_core_counts(model, want[0], want[1]), 0);
    ASSERT_EQ(remote_get_core_counts(model, &logical, &physical), 0);
    EXPECT_EQ(logical, want[0]);
    EXPECT_EQ(physical, want[1]);

    KSMfreemodel(model);
    KSMfreeenv(env);
    EXPECT_TRUE(worker.frame_errors().empty());
}

}  // namespace
