// The fixture of the suites that solve every Netlib model of the shared
// data through the C API: a quiet environment, the case's model read from
// its file, and the skips (the data absent, or a model too large for the
// sanitizer builds).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "test_env.h"

class NetlibModelTest : public ::testing::TestWithParam<NetlibCase> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        if (std::getenv("KSM_TEST_VERBOSE") != nullptr) KSMsetintparam(env, "OutputFlag", 1);
    }
    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // Reads the case's model into `model`.  Skips when its file or the
    // list of optima is missing, and in a sanitizer build unless the model
    // is one of `sanitizer_models`.
    void read_case(const std::vector<std::string> &sanitizer_models) {
        const NetlibCase &c = GetParam();
        const std::string missing = netlib_missing(c.name);
        if (!missing.empty()) GTEST_SKIP() << missing;
        if (SANITIZER_BUILD && std::find(sanitizer_models.begin(), sanitizer_models.end(),
                                         c.name) == sanitizer_models.end())
            GTEST_SKIP() << c.name << " runs in the optimised build only";
        ASSERT_EQ(KSMreadmodel(env, netlib_file(c.name).c_str(), &model), 0)
            << KSMgeterrormsg(env);
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
};

// The name of a case in the test's name: the model's name with every
// character that is not a letter or a digit made '_'.
inline std::string netlib_case_name(const ::testing::TestParamInfo<NetlibCase> &info) {
    std::string name = info.param.name;
    for (char &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}
