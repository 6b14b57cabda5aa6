// Every input kept under fuzz/regressions/<format>/ (inputs that once broke
// a model reader, and hand-made hostile ones) is read again through
// KSMreadmodel.  The reader may refuse it; it must not crash, leak, or
// report success without a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "kestrum_c.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

struct RegressionInput {
    std::string format;  // "lp", "opb" or "mps": the extension the reader sees
    fs::path path;
};

// Names the input in test failures instead of a byte dump.
void PrintTo(const RegressionInput &input, std::ostream *os) { *os << input.path.string(); }

const char *const FORMATS[] = {"lp", "opb", "mps"};

fs::path regression_dir(const std::string &format) {
    return fs::path(KSM_SOURCE_DIR) / "fuzz" / "regressions" / format;
}

std::vector<RegressionInput> regression_inputs() {
    std::vector<RegressionInput> inputs;
    for (const char *format : FORMATS) {
        std::error_code ec;
        std::vector<fs::path> files;
        for (const auto &entry : fs::directory_iterator(regression_dir(format), ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto &file : files) inputs.push_back({format, file});
    }
    return inputs;
}

// gtest parameter names allow only letters, digits and '_'.
std::string input_label(const ::testing::TestParamInfo<RegressionInput> &info) {
    std::string label = info.param.format + "_" + info.param.path.filename().string();
    for (char &c : label)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return label;
}

class FuzzRegressionTest : public ::testing::TestWithParam<RegressionInput> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ksm_fuzz_regression_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env_));
    }

    void TearDown() override {
        KSMfreeenv(env_);
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    KSMenv *env_ = nullptr;
    fs::path dir_;
};

TEST_P(FuzzRegressionTest, ReadsWithoutCrashing) {
    const RegressionInput &input = GetParam();
    // Kept inputs carry whatever name the fuzzer gave them; the reader is
    // chosen by the extension, so read a copy named for the format.
    fs::path copy = dir_ / ("input." + input.format);
    std::error_code ec;
    ASSERT_TRUE(fs::copy_file(input.path, copy, ec)) << ec.message();

    KSMmodel *model = nullptr;
    int error = KSMreadmodel(env_, copy.c_str(), &model);
    if (error == 0) {
        EXPECT_NE(model, nullptr) << "success reported without a model";
    } else {
        EXPECT_EQ(model, nullptr) << "a failed read left a model behind";
        EXPECT_STRNE(KSMgeterrormsg(env_), "") << "error " << error << " without a message";
    }
    if (model != nullptr) KSMfreemodel(model);
}

INSTANTIATE_TEST_SUITE_P(KeptInputs, FuzzRegressionTest, ::testing::ValuesIn(regression_inputs()),
                         input_label);

// The suite above must have something to read for every format.
TEST(FuzzRegressionInputs, EveryFormatHasInputs) {
    for (const char *format : FORMATS) {
        std::error_code ec;
        size_t count = 0;
        for (const auto &entry : fs::directory_iterator(regression_dir(format), ec))
            if (entry.is_regular_file()) count++;
        EXPECT_FALSE(ec) << regression_dir(format) << ": " << ec.message();
        EXPECT_GT(count, 0u) << "no inputs in " << regression_dir(format);
    }
}

}  // namespace
