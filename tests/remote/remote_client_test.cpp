// The refusal of a remote session names the reason of the library the host
// has linked: kestrum140 has no remote client in this version, and
// kestrum140_light is built without one.  This file is built twice, against
// the static objects (as kestrum140) and against the light library.
#include <gtest/gtest.h>

#include "kestrum_c.h"

namespace {

#if defined(KSM_TEST_LIGHT_LIBRARY)
const char REMOTE_REFUSAL[] = "Remote Services are not supported with light library";
const char CLOUD_REFUSAL[] = "Nimbus Cloud is not supported with light library";
#else
const char REMOTE_REFUSAL[] = "Remote Services are not available in this version";
const char CLOUD_REFUSAL[] = "Nimbus Cloud is not available in this version";
#endif

TEST(RemoteClientTest, RemoteStartIsRefusedWithTheReasonOfTheLibrary) {
    struct Case {
        const char *param;
        const char *value;
        const char *message;
    };
    const Case cases[] = {
        {"ComputeServer", "server1:61000", REMOTE_REFUSAL},
        {"CSManager", "http://manager", REMOTE_REFUSAL},
        {"CloudAccessID", "id-1", CLOUD_REFUSAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.param);
        KSMenv *env = nullptr;
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetstrparam(env, c.param, c.value), 0);
        EXPECT_EQ(KSMstartenv(env), KSM_ERROR_NOT_SUPPORTED);
        EXPECT_STREQ(KSMgeterrormsg(env), c.message);
        KSMfreeenv(env);
    }
    // Without a remote setting the environment starts.
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(KSMstartenv(env), 0);
    KSMfreeenv(env);
}

}  // namespace
