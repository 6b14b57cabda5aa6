// KSMpresolvemodel on MIPLIB models at the default and the strongest
// presolve, checked against another solver: the presolved model, written
// as MPS, has the optimum of the original model (its objective constant
// included), and the presolved optimum mapped back through the reduction
// log is a feasible optimal point of the original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/presolve_link.h"
#include "netlib_data.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

struct MiplibCase {
    const char *name;
    double optimum;
};

using presolved_check::within;

// The largest violation of bounds, integrality and rows of x in the model,
// and its objective.  CBC prints 8 significant digits, so a row is
// measured against its largest term as well as its right-hand side.
using presolved_check::PointCheck;

PointCheck check_point(KSMmodel *model, const std::vector<double> &x) {
    PointCheck r;
    int n = 0, m = 0;
    double objcon = 0.0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    EXPECT_EQ(KSMgetdblattr(model, "ObjCon", &objcon), 0);
    std::vector<double> c(size_t(n) + 1), lb(size_t(n) + 1), ub(size_t(n) + 1),
        rhs(size_t(m) + 1), activity(size_t(m) + 1, 0.0),
        largest(size_t(m) + 1, 0.0);
    std::vector<char> vtype(size_t(n) + 1), rsense(size_t(m) + 1);
    EXPECT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, c.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
    EXPECT_EQ(KSMgetcharattrarray(model, "VType", 0, n, vtype.data()), 0);
    if (m > 0) {
        EXPECT_EQ(KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
        EXPECT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, rsense.data()), 0);
    }
    r.objective = objcon;
    for (int j = 0; j < n; j++) {
        const double v = x[size_t(j)];
        r.objective += c[size_t(j)] * v;
        r.violation = std::max({r.violation, lb[size_t(j)] - v, v - ub[size_t(j)]});
        if (vtype[size_t(j)] != 'C')
            r.violation = std::max(r.violation, std::fabs(v - std::round(v)));
        int nz = 0, beg = 0;
        EXPECT_EQ(KSMgetvars(model, &nz, nullptr, nullptr, nullptr, j, 1), 0);
        std::vector<int> ind(size_t(nz) + 1);
        std::vector<double> val(size_t(nz) + 1);
        EXPECT_EQ(KSMgetvars(model, &nz, &beg, ind.data(), val.data(), j, 1), 0);
        for (int k = 0; k < nz; k++) {
            const size_t i = size_t(ind[size_t(k)]);
            activity[i] += val[size_t(k)] * v;
            largest[i] = std::max(largest[i], std::fabs(val[size_t(k)] * v));
        }
    }
    for (int i = 0; i < m; i++) {
        const double a = activity[size_t(i)], b = rhs[size_t(i)];
        // cbc prints 8 significant digits: a row is measured against its
        // largest term as well as its right-hand side.
        const double scale = std::max({1.0, std::fabs(b), largest[size_t(i)]});
        double v = 0.0;
        if (rsense[size_t(i)] == '<') v = a - b;
        else if (rsense[size_t(i)] == '>') v = b - a;
        else v = std::fabs(a - b);
        r.violation = std::max(r.violation, v / scale);
    }
    return r;
}

class PresolvedMiplib : public presolved_check::WholeModelParamTest<MiplibCase> {
protected:
    PresolvedMiplib() : WholeModelFixture("ksm_presolved_mip") {}
    void SetUp() override {
        WholeModelFixture::SetUp();
        if (set_up_stopped()) return;
        const fs::path file =
            test_data_folder() / "miplib" / (std::string(GetParam().name) + ".mps.gz");
        if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
    }

    // Solves the MPS file with CBC; the optimum's values (empty on failure)
    // and the log.
    std::vector<double> solve(const std::string &mps, int n, std::string *log_text) {
        return presolved_check::peer_solve(cbc, dir, mps, n, log_text);
    }
};

TEST_P(PresolvedMiplib, PresolvedModelKeepsTheOptimumAndItsSolutionMapsBackFeasible) {
    const MiplibCase c = GetParam();
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    const std::string original_mps = dir + "/original.mps";
    ASSERT_EQ(KSMwrite(model, original_mps.c_str()), 0) << KSMgeterrormsg(env);
    std::string log;
    const std::vector<double> x_original = solve(original_mps, n, &log);
    if (PEER_SKIPPED()) return;
    ASSERT_FALSE(x_original.empty()) << log;
    EXPECT_TRUE(within(check_point(model, x_original).objective, c.optimum));

    // The default presolve and the strongest one.
    for (const int setting : {-1, 2}) {
        const std::string what = std::string(c.name) + " Presolve " + std::to_string(setting);
        KSMfreemodel(presolved);
        presolved = nullptr;
        model_destroy(&model->presolve_link.presolved);
        reduction_log_free(model->env, &model->presolve_link);
        model->env->pv.Presolve = setting;
        // Keep the reduction log on the source to map the solution back.
        model->env->pv.KEST_PAR_MOREPREINFO = 1;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << what << ": " << KSMgeterrormsg(env);
        ASSERT_NE(presolved, nullptr) << what;
        ASSERT_NE(model->presolve_link.log, nullptr) << what;
        int npre = 0, ints = 0;
        ASSERT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
        ASSERT_EQ(KSMgetintattr(presolved, "NumIntVars", &ints), 0);
        // Presolve may solve a model whole: an empty presolved model has
        // its optimum in the objective constant, and the point comes back
        // through the reduction log alone.
        if (npre > 0) {
            EXPECT_GT(ints, 0) << what << ": the presolved model of a MIP stays a MIP";
        }

        const std::vector<double> x_pre =
            presolved_check::solve_presolved(presolved, cbc, dir, &log);
        if (PEER_SKIPPED()) return;
        if (npre > 0) {
            ASSERT_FALSE(x_pre.empty()) << what << "\n" << log;
        }
        const PointCheck pre = check_point(presolved, x_pre);
        EXPECT_LE(pre.violation, 1e-6) << what;
        EXPECT_TRUE(within(pre.objective, c.optimum))
            << what << ": " << pre.objective << " vs " << c.optimum;

        std::vector<double> x(size_t(n) + 1, 0.0);
        ASSERT_EQ(
            uncrush_primal(model->env, model->presolve_link.log, x_pre.data(), x.data(), n), 0)
            << what;
        const PointCheck back = check_point(model, x);
        EXPECT_LE(back.violation, 1e-6) << what;
        EXPECT_TRUE(within(back.objective, c.optimum))
            << what << ": " << back.objective << " vs " << c.optimum;
    }
}

// Every MIPLIB model of the data folder (CBC solves each in seconds):
// pure binary, general integer and mixed, with equality rows and free
// rows.
INSTANTIATE_TEST_SUITE_P(
    Miplib, PresolvedMiplib,
    ::testing::Values(MiplibCase{"p0033", 3089}, MiplibCase{"lseu", 1120},
                      MiplibCase{"stein27", 18}, MiplibCase{"flugpl", 1201500},
                      MiplibCase{"egout", 568.1007}, MiplibCase{"mod008", 307},
                      MiplibCase{"p0201", 7615}, MiplibCase{"vpm2", 13.75},
                      MiplibCase{"p0548", 8691}, MiplibCase{"enigma", 0.0},
                      MiplibCase{"bell3a", 878430.316}, MiplibCase{"bell5", 8966406.49152},
                      MiplibCase{"gt2", 21166.0}, MiplibCase{"khb05250", 106940226.0},
                      MiplibCase{"misc03", 3360.0}, MiplibCase{"rgn", 82.1999992},
                      MiplibCase{"dcmulti", 188182.0}, MiplibCase{"fiber", 405935.18}),
                         [](const ::testing::TestParamInfo<MiplibCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
