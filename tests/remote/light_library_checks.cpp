// kestrum140_light: built without the network transport, it refuses every
// remote feature with 10024 and a text that names it, writes no client-log
// line doing so, exports the same KSM functions as kestrum140 and links no
// libcurl.  This program links the light library; the file names of both
// libraries come from the build (KSM_LIGHT_LIBRARY_FILE, KSM_FULL_LIBRARY_FILE).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "kestrum_c.h"

namespace {

void append_line(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

// The standard output of a command.
std::string command_output(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

// The KSM functions a shared library exports.
std::set<std::string> exported_ksm_names(const char *file) {
    std::istringstream lines(command_output(std::string("nm -D --defined-only ") + file));
    std::set<std::string> names;
    std::string address, kind, name;
    while (lines >> address >> kind >> name)
        if (name.rfind("KSM", 0) == 0 && (kind == "T" || kind == "W")) names.insert(name);
    return names;
}

TEST(LightLibraryTest, RemoteFeaturesAreRefusedWithTheirText) {
    struct Case {
        const char *param;
        const char *value;
        const char *message;
    };
    const Case cases[] = {
        {"ComputeServer", "127.0.0.1:61000", "Remote Services are not supported with light library"},
        {"CSManager", "http://127.0.0.1:61000", "Remote Services are not supported with light library"},
        {"CloudAccessID", "id-1", "Nimbus Cloud is not supported with light library"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.param);
        KSMenv *env = nullptr;
        ASSERT_EQ(KSMemptyenv(&env), 0);
        std::string log;
        ASSERT_EQ(KSMsetlogcallbackfuncenv(env, &append_line, &log), 0);
        ASSERT_EQ(KSMsetintparam(env, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "CSClientLog", 3), 0);
        ASSERT_EQ(KSMsetstrparam(env, c.param, c.value), 0);
        if (std::string(c.param) == "CloudAccessID") {
            ASSERT_EQ(KSMsetstrparam(env, "CloudSecretKey", "secret"), 0);
        }
        EXPECT_EQ(KSMstartenv(env), KSM_ERROR_NOT_SUPPORTED);
        EXPECT_STREQ(KSMgeterrormsg(env), c.message);
        EXPECT_EQ(log.find("[client]"), std::string::npos) << log;
        KSMfreeenv(env);
    }
    // Without a remote setting the environment starts.
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    EXPECT_EQ(KSMstartenv(env), 0);
    KSMfreeenv(env);
}

// KSMpingserver is looked up at run time, so that this program builds
// against a header that does not declare it yet.
TEST(LightLibraryTest, PingingAServerIsRefused) {
    using PingFn = int (*)(const char *, const char *);
    PingFn ping = reinterpret_cast<PingFn>(dlsym(RTLD_DEFAULT, "KSMpingserver"));
    if (ping == nullptr) GTEST_SKIP() << "this library has no KSMpingserver";
    testing::internal::CaptureStdout();
    EXPECT_EQ(ping("127.0.0.1:1", nullptr), KSM_ERROR_NOT_SUPPORTED);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("[client]"), std::string::npos) << out;
}

TEST(LightLibraryTest, ExportsTheSameFunctionsAndLinksNoHttpLibrary) {
    std::set<std::string> light = exported_ksm_names(KSM_LIGHT_LIBRARY_FILE);
    std::set<std::string> full = exported_ksm_names(KSM_FULL_LIBRARY_FILE);
    ASSERT_GT(light.size(), 100u);
    EXPECT_EQ(light, full);
    std::string dynamic = command_output(std::string("readelf -d ") + KSM_LIGHT_LIBRARY_FILE);
    ASSERT_NE(dynamic.find("NEEDED"), std::string::npos);
    EXPECT_EQ(dynamic.find("libcurl"), std::string::npos) << dynamic;
}

}  // namespace
