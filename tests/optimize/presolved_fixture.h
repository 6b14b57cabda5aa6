// The set-up shared by the whole-model presolve tests: a started quiet
// environment, the test's model and its presolved model, a temporary
// folder for the MPS and solution files of the peer solver, and the path
// of CBC.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "test_env.h"

namespace presolved_check {

// A new folder /tmp/<prefix>_XXXXXX; empty when it cannot be made.
inline std::string make_temp_dir(const char *prefix) {
    std::string templ = std::string("/tmp/") + prefix + "_XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) return {};
    return templ;
}

// Whether a test without CBC is skipped before it starts (`required`) or
// runs and decides itself (`optional`: `cbc` is then empty).
enum class CbcUse { required, optional };

// A fixture on Base (::testing::Test or ::testing::TestWithParam<...>):
// SetUp starts `env` with its output off, looks up CBC (skipping the test
// when it is required and missing) and makes the folder `dir` (named for
// dir_prefix); TearDown frees `presolved`, `model` and `env` and removes
// `dir` with its files.  A fixture that sets up more calls this SetUp
// first and stops when it failed or skipped.
template <class Base>
class WholeModelFixture : public Base {
protected:
    explicit WholeModelFixture(const char *dir_prefix, CbcUse use = CbcUse::required)
        : dir_prefix_(dir_prefix), cbc_use_(use) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        cbc = peer_find("cbc");
        if (cbc_use_ == CbcUse::required && cbc.empty()) GTEST_SKIP() << "cbc is not installed";
        dir = make_temp_dir(dir_prefix_);
        ASSERT_FALSE(dir.empty()) << "no temporary folder " << dir_prefix_;
    }

    void TearDown() override {
        KSMfreemodel(presolved);
        KSMfreemodel(model);
        KSMfreeenv(env);
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    // Whether SetUp stopped the test: a fatal failure or a skip.
    static bool set_up_stopped() {
        return ::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped();
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    KSMmodel *presolved = nullptr;
    std::string cbc, dir;

private:
    const char *dir_prefix_;
    CbcUse cbc_use_;
};

using WholeModelTest = WholeModelFixture<::testing::Test>;
template <class Param>
using WholeModelParamTest = WholeModelFixture<::testing::TestWithParam<Param>>;

}  // namespace presolved_check
