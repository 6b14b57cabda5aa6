// A matrix coefficient of 1e30 or more in a model file: the LP and MPS
// readers refuse the file with their read error and the message of the
// model check, which names the coefficient, its variable and its row,
// instead of handing over a model the solvers answer wrongly; 1e29 is read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "kestrum_c.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// Writes small LP and MPS files that differ in one coefficient, reads them through KSMreadmodel
// and checks on which side of the limit each falls. Both text builders describe the same
// two-variable model, so one expected message and one coefficient lookup serve both formats. Every
// read goes through one helper that replaces the fixture's model, which lets a test loop over
// several files.
class HugeCoefficientsRead : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        // The process id keeps test processes running at the same time out of each other's folder.
        dir = fs::temp_directory_path() / ("ksm_huge_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        fs::remove_all(dir);
        QuietEnvTest::TearDown();
    }

    int read(const char *name, const std::string &text) {
        const fs::path path = dir / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read.
        std::ofstream(path) << text;
        // Frees the previous case's model; the reset after it ensures that a failed read can't
        // leave a stale pointer for the null check.
        KSMfreemodel(model);
        model = nullptr;
        return KSMreadmodel(env, path.c_str(), &model);
    }

    fs::path dir;
};

std::string lp_text(const char *a) {
    return std::string("Minimize\n obj: - x - 2 y\nSubject To\n c0: x + y <= 9\n c1: ") + a +
           " x + y <= 4\nEnd\n";
}

// The N row is the objective and takes no constraint index, so c1 is constraint 1 here as in the
// LP text.
std::string mps_text(const char *a) {
    return std::string("NAME          HUGE\n"
                       "ROWS\n"
                       " N  obj\n"
                       " L  c0\n"
                       " L  c1\n"
                       "COLUMNS\n"
                       "    x         obj       -1             c0        1\n"
                       "    x         c1        ") +
           a +
           "\n"
           "    y         obj       -2             c0        1\n"
           "    y         c1        1\n"
           "RHS\n"
           "    rhs       c0        9              c1        4\n"
           "ENDATA\n";
}

TEST_F(HugeCoefficientsRead, CoefficientOf1e30OrMoreIsAReadError) {
    struct Case {
        const char *file;
        std::string text;
    };
    // The limit applies to the magnitude and is inclusive: -1e30 is refused just like 1e31.
    const Case cases[] = {{"huge.lp", lp_text("1e31")},
                          {"huge.mps", mps_text("1e31")},
                          {"limit.lp", lp_text("-1e30")},
                          {"limit.mps", mps_text("-1e30")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(read(c.file, c.text), KSM_ERROR_FILE_READ);
        EXPECT_EQ(model, nullptr);
        const std::string message = KSMgeterrormsg(env);
        EXPECT_NE(message.find("of variable 0 in constraint 1 is too large"), std::string::npos)
            << message;
    }
}

TEST_F(HugeCoefficientsRead, CoefficientBelowTheLimitIsRead) {
    for (const char *file : {"below.lp", "below.mps"}) {
        SCOPED_TRACE(file);
        const std::string text =
            std::string(file).find(".lp") != std::string::npos ? lp_text("1e29") : mps_text("1e29");
        ASSERT_EQ(read(file, text), 0) << KSMgeterrormsg(env);
        double a = 0.0;
        // Row 1 and column 0 are c1 and x, the place where both builders insert the coefficient.
        ASSERT_EQ(KSMgetcoeff(model, 1, 0, &a), 0);
        EXPECT_EQ(a, 1e29);
    }
}

}  // namespace
