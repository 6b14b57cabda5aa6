// A reset that keeps the starts (KSMreset with clearall 0) still leaves
// nothing a later solve could start from: optimize, reset, optimize runs
// the first solve again, with the same Status, ObjVal, NodeCount,
// IterCount and Work, on LPs, QPs, MIPs and MIQPs, with and without a
// user's MIP start (which the reset keeps, so both runs use it).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "mip/mip_run_figures.h"
#include "mip/mip_test_models.h"
#include "netlib_data.h"
#include "test_env.h"

namespace {

// min x0^2 + 2 x1^2 + x2^2 - 3 x0 - 2 x1 - x2 s.t. x0 + x1 + x2 <= 1.5,
// x0 - x2 >= -0.5, x in [0, 2], its columns of the kinds in `types`.
// Continuous: optimum -2.6 at (1.1, 0.3, 0.1) (the sum row holds with
// multiplier 0.8); x0 and x2 integer: -2.5 at (1, 0.5, 0).
TestMip small_qp(const std::vector<char> &types) {
    TestMip m;
    m.obj = {-3.0, -2.0, -1.0};
    m.lb = {0.0, 0.0, 0.0};
    m.ub = {2.0, 2.0, 2.0};
    m.types = types;
    m.rows = {{{0, 1, 2}, {1.0, 1.0, 1.0}, '<', 1.5}, {{0, 2}, {1.0, -1.0}, '>', -0.5}};
    m.q_col = {0, 1, 2};
    m.q_val = {1.0, 2.0, 1.0};
    return m;
}

struct ResetCase {
    const char *label;
    // Builds the model into *model on env (file read or built in code).
    std::function<void(KSMenv *, KSMmodel **)> build;
    std::vector<std::pair<const char *, const char *>> params;
    bool user_start = false;  // a MIP start of all zeros before the first run
    double optimum = NAN;     // the known optimum when the run is to reach it
};

void read_file(const std::filesystem::path &file, KSMenv *env, KSMmodel **model) {
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no model file " << file;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), model), 0) << KSMgeterrormsg(env);
}

std::function<void(KSMenv *, KSMmodel **)> from_file(std::filesystem::path file) {
    return [file](KSMenv *env, KSMmodel **model) { read_file(file, env, model); };
}

std::function<void(KSMenv *, KSMmodel **)> from_test_mip(TestMip m) {
    return [m](KSMenv *env, KSMmodel **model) { ASSERT_EQ(build_test_mip(env, m, model), 0); };
}

std::filesystem::path faults_file(const char *name) {
    return test_data_folder() / "mip-faults" / name;
}

std::vector<ResetCase> reset_cases() {
    const auto miplib = [](const char *name) {
        return miplib_folder() / (std::string(name) + ".mps.gz");
    };
    const auto opt = [](const char *name) { return miplib_optimum(miplib_folder(), name); };
    return {
        {"LP, dual simplex", from_file(netlib_file("grow15")), {}, false, -1.068709413e8},
        {"LP, barrier", from_file(netlib_file("afiro")), {{"Method", "2"}}, false, -464.7531429},
        {"QP", from_test_mip(small_qp({'C', 'C', 'C'})), {}, false, -2.6},
        {"MIQP", from_test_mip(small_qp({'I', 'C', 'I'})), {}, false, -2.5},
        {"MIQP from a file", from_file(faults_file("miqp-rootprobe0.mps")), {}, false,
         1289.9008264},
        {"MIP, one node", from_file(faults_file("reset0-different-run.mps")), {}, false, -381.5},
        {"MIP, SOS", from_file(faults_file("sos-unbd-pre0-ubsan-div0.mps")), {}},
        {"MIP, p0201", from_file(miplib("p0201")), {}, false, opt("p0201")},
        {"MIP, lseu", from_file(miplib("lseu")), {}, false, opt("lseu")},
        {"MIP, dcmulti", from_file(miplib("dcmulti")), {}, false, opt("dcmulti")},
        {"MIP, enigma", from_file(miplib("enigma")), {}, false, opt("enigma")},
        {"MIP, fiber", from_file(miplib("fiber")), {}, false, opt("fiber")},
        {"MIP, p0201 at four threads", from_file(miplib("p0201")), {{"Threads", "4"}}, false,
         opt("p0201")},
        {"MIP with a user start", from_file(miplib("p0201")), {}, true, opt("p0201")},
    };
}

class ResetRerunTest : public QuietEnvTest {
protected:
    ResetRerunTest() : QuietEnvTest(1) {}
};

TEST_F(ResetRerunTest, OptimizeAfterResetRepeatsTheFirstRun) {
    for (const ResetCase &c : reset_cases()) {
        SCOPED_TRACE(c.label);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(c.build(env, &model));
        if (model == nullptr) continue;  // skipped: no data
        for (const auto &p : c.params) ASSERT_EQ(KSMsetparam(KSMgetenv(model), p.first, p.second), 0);
        if (c.user_start) {
            int n = 0;
            ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
            std::vector<double> zeros(n, 0.0);
            ASSERT_EQ(KSMsetdblattrarray(model, "Start", 0, n, zeros.data()), 0);
        }
        MipRunFigures first, again;
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &first));
        if (!std::isnan(c.optimum)) {
            EXPECT_EQ(first.status, KSM_OPTIMAL);
            EXPECT_NEAR(first.obj_val, c.optimum, 1e-6 * std::max(1.0, std::fabs(c.optimum)));
        }
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &again));
        expect_same_run(first, again);
        EXPECT_EQ(first.obj_bound, again.obj_bound);
    }
}

}  // namespace
