// Sparsification through the optimize and presolve entry points: the log
// line, the optimum and the row duals of an LP with and without the pass,
// a MIP through the main presolve loop checked against CBC, and Netlib
// models under PreSparsify 2 with and without a basis wanted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "presolve/postsolve_primal.h"
#include "presolve/reduction_log.h"
#include "presolve/reduction_records.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

using presolved_check::check_point;
using presolved_check::Row;
using presolved_check::within;

// x_1 .. x_nx in [0, 1] (binary when integral), y_1 .. y_5 in [0, 10]:
//   sum x = 5,  sum x + y_i <= 7 (i = 1 .. 5),  min -sum y.
// The optimum is -10 (every y_i at 2).
KSMmodel *build(KSMenv *env, int nx, bool integral) {
    const int n = nx + 5;
    std::vector<double> obj(size_t(n), 0.0), lb(size_t(n), 0.0), ub(size_t(n), 1.0);
    std::string vtype(size_t(n), 'C');
    for (int k = 0; k < 5; k++) {
        obj[size_t(nx + k)] = -1.0;
        ub[size_t(nx + k)] = 10.0;
        if (integral) vtype[size_t(nx + k)] = 'I';
    }
    for (int j = 0; j < nx && integral; j++) vtype[size_t(j)] = 'B';
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "sparsify", n, obj.data(), lb.data(), ub.data(),
                          vtype.c_str(), nullptr),
              0);
    std::vector<Row> rows;
    Row sum{{}, '=', 5.0};
    for (int j = 0; j < nx; j++) sum.terms.push_back({j, 1.0});
    rows.push_back(sum);
    for (int k = 0; k < 5; k++) {
        Row r = sum;
        r.sense = '<';
        r.rhs = 7.0;
        r.terms.push_back({nx + k, 1.0});
        rows.push_back(r);
    }
    EXPECT_EQ(presolved_check::add_rows(model, rows), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

class PresolveSparsify : public QuietEnvTest {
protected:
    struct Result {
        double obj = 0.0;
        std::vector<double> pi = std::vector<double>(6);
        std::string log;
    };
    Result solve(int nx, int pre_sparsify) {
        Result r;
        KSMfreemodel(model);
        model = build(env, nx, false);
        EXPECT_NE(model, nullptr);
        if (model == nullptr) return r;
        capture_model_log(model, &r.log);
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "PreSparsify", pre_sparsify), 0);
        EXPECT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(status(), 2);
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &r.obj), 0);
        EXPECT_EQ(KSMgetdblattrarray(model, "Pi", 0, 6, r.pi.data()), 0);
        return r;
    }
};

TEST_F(PresolveSparsify, LogLineOptimumAndDuals) {
    struct Case {
        const char *what;
        int nx;
        const char *line;  // null: no line
    };
    const Case cases[] = {
        {"ten-entry equality", 10, "Sparsify removed 50 nonzeros (77%)\n"},
        {"nine-entry equality", 9, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Result off = solve(c.nx, 0);
        const Result on = solve(c.nx, 2);
        EXPECT_EQ(off.log.find("Sparsify removed"), std::string::npos);
        if (c.line != nullptr) {
            EXPECT_NE(on.log.find(c.line), std::string::npos) << on.log;
        } else {
            EXPECT_EQ(on.log.find("Sparsify removed"), std::string::npos) << on.log;
        }
        EXPECT_NEAR(on.obj, -10.0, 1e-6 * 10.0);
        EXPECT_NEAR(off.obj, -10.0, 1e-6 * 10.0);
        for (int i = 0; i < 6; i++) EXPECT_NEAR(on.pi[size_t(i)], off.pi[size_t(i)], 1e-9) << i;
    }
}

}  // namespace

namespace {

// A MIP whose rows r_k are multiples of an inequality row r_0 over 20
// binaries plus one integer column each; short knapsack rows keep the
// binaries apart.  Through r_0's slack the main loop's pass removes most
// entries of the r_k.
KSMmodel *build_mip(KSMenv *env) {
    const int nx = 20, n = nx + 5;
    std::vector<double> obj(size_t(n), 0.0), lb(size_t(n), 0.0), ub(size_t(n), 1.0);
    std::string vtype(size_t(n), 'B');
    for (int j = 0; j < nx; j++) obj[size_t(j)] = -(1 + (j * 3) % 5);
    for (int k = 0; k < 5; k++) {
        obj[size_t(nx + k)] = -2.0;
        ub[size_t(nx + k)] = 10.0;
        vtype[size_t(nx + k)] = 'I';
    }
    KSMmodel *model = nullptr;
    EXPECT_EQ(KSMnewmodel(env, &model, "sparsify_mip", n, obj.data(), lb.data(), ub.data(),
                          vtype.c_str(), nullptr),
              0);
    std::vector<Row> rows;
    Row r0{{}, '<', 40.0};
    for (int j = 0; j < nx; j++) r0.terms.push_back({j, double(1 + j % 7)});
    rows.push_back(r0);
    for (int k = 0; k < 5; k++) {
        const double scale = k + 2;
        Row r{{}, '<', scale * 40.0 + 3.0};
        for (auto [j, a] : r0.terms) r.terms.push_back({j, scale * a});
        r.terms.push_back({nx + k, 1.0});
        rows.push_back(r);
    }
    for (int t = 0; t < 6; t++) {
        Row q{{}, '<', 9.0};
        for (int u = 0; u < 8; u++)
            q.terms.push_back({(t * 3 + u * 7) % nx, double(1 + (t * 7 + u * 3) % 6)});
        rows.push_back(q);
    }
    EXPECT_EQ(presolved_check::add_rows(model, rows), 0);
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

// The presolved model with the pass off and on: the known optimum (CBC on
// the presolved model written as MPS), the presolved optimum mapped back
// as a feasible optimal point of the original, and fewer nonzeros with
// the pass; PreSparsify 1 and 2 through the main loop, which writes no
// dual records.
TEST_F(PresolveSparsify, MipThroughTheMainLoop) {
    const double optimum = -129.0;
    const std::string cbc = peer_find("cbc");
    char templ[] = "/tmp/ksm_sparsify_mip_XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    // CBC on the original model confirms the optimum.
    if (!cbc.empty()) {
        model = build_mip(env);
        ASSERT_NE(model, nullptr);
        int n = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        const std::string mps = dir + "/original.mps", sol = mps + ".sol", out = mps + ".log";
        ASSERT_EQ(KSMwrite(model, mps.c_str()), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(peer_run({cbc, mps, "-solve", "-printingOptions", "all", "-solu", sol}, dir, out),
                  0)
            << peer_slurp(out);
        const std::vector<double> x = presolved_check::read_solution(sol, n);
        ASSERT_FALSE(x.empty()) << peer_slurp(out);
        const presolved_check::PointCheck original = check_point(model, x);
        EXPECT_LE(original.violation, 1e-6);
        EXPECT_TRUE(within(original.objective, optimum)) << original.objective;
    }
    int nzs[3] = {0, 0, 0};
    for (int setting : {0, 1, 2}) {
        SCOPED_TRACE(setting);
        KSMfreemodel(model);
        model = build_mip(env);
        ASSERT_NE(model, nullptr);
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "PreSparsify", setting), 0);
        // The reduction log stays with the model for the postsolve below.
        model->env->pv.KEST_PAR_MOREPREINFO = 1;
        KSMmodel *pre = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &pre), 0) << KSMgeterrormsg(env);
        ASSERT_NE(pre, nullptr);
        ASSERT_EQ(KSMgetintattr(pre, "NumNZs", &nzs[setting]), 0);
        EXPECT_EQ(log.find("Sparsify removed") != std::string::npos, setting != 0) << log;
        const ReductionLog *rlog = model->presolve_link.log;
        ASSERT_NE(rlog, nullptr);
        for (const ReductionRecord *r = reduction_log_records(rlog); r != nullptr; r = r->next)
            EXPECT_NE(r->type, REDREC_SPARSIFY);
        if (!cbc.empty()) {
            int n = 0, npre = 0;
            ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
            ASSERT_EQ(KSMgetintattr(pre, "NumVars", &npre), 0);
            const std::string mps = dir + "/presolved" + std::to_string(setting) + ".mps";
            ASSERT_EQ(KSMwrite(pre, mps.c_str()), 0) << KSMgeterrormsg(env);
            const std::string sol = mps + ".sol", out = mps + ".log";
            ASSERT_EQ(peer_run({cbc, mps, "-solve", "-printingOptions", "all", "-solu", sol}, dir,
                               out),
                      0)
                << peer_slurp(out);
            const std::vector<double> x_pre = presolved_check::read_solution(sol, npre);
            ASSERT_FALSE(x_pre.empty()) << peer_slurp(out);
            const presolved_check::PointCheck in_pre = check_point(pre, x_pre);
            EXPECT_LE(in_pre.violation, 1e-6);
            EXPECT_TRUE(within(in_pre.objective, optimum)) << in_pre.objective;
            std::vector<double> x(size_t(n) + 1, 0.0);
            ASSERT_EQ(uncrush_primal(model->env, rlog, x_pre.data(), x.data(), n), 0);
            const presolved_check::PointCheck back = check_point(model, x);
            EXPECT_LE(back.violation, 1e-6);
            EXPECT_TRUE(within(back.objective, optimum)) << back.objective;
        }
        KSMfreemodel(pre);
    }
    fs::remove_all(dir);
    EXPECT_LT(nzs[1], nzs[0]);
    EXPECT_LT(nzs[2], nzs[0]);
}

}  // namespace

namespace {

// The Netlib models below a size under PreSparsify 2, with a basis wanted
// (the pivots are the equality rows) and without one (SolutionTarget 1:
// inequality rows get slacks as well): the known optimum and a solution
// whose duals hold in the original model.  Some models must see the pass
// remove entries, or the grid would test nothing.
TEST(PresolveSparsifyNetlib, KnownOptimaWithAndWithoutABasis) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    struct Setting {
        const char *what;
        int solution_target;
    };
    const Setting settings[] = {{"with a basis", -1}, {"without a basis", 1}};
    int tried = 0, sparsified[2] = {0, 0};
    for (const NetlibCase &c : netlib_cases()) {
        if (!netlib_missing(c.name).empty()) continue;
        if (fs::file_size(netlib_file(c.name)) > 20000) continue;
        tried++;
        for (int s = 0; s < 2; s++) {
            const std::string what = c.name + " " + settings[s].what;
            KSMmodel *model = nullptr;
            ASSERT_EQ(KSMreadmodel(env, netlib_file(c.name).c_str(), &model), 0) << what;
            std::string log;
            capture_model_log(model, &log);
            KSMenv *menv = KSMgetenv(model);
            ASSERT_EQ(KSMsetintparam(menv, "PreSparsify", 2), 0);
            ASSERT_EQ(KSMsetintparam(menv, "SolutionTarget", settings[s].solution_target), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << what << ": " << KSMgetmerrormsg(model);
            int status = 0;
            ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
            ASSERT_EQ(status, 2) << what;
            double obj = 0.0;
            ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
            EXPECT_LE(std::fabs(obj - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
                << what << ": " << obj << " vs " << c.optimum;
            expect_lp_solution_valid(model, 1e-6, what);
            if (log.find("Sparsify removed") != std::string::npos) sparsified[s]++;
            KSMfreemodel(model);
        }
    }
    KSMfreeenv(env);
    if (tried == 0) GTEST_SKIP() << "no Netlib models";
    EXPECT_GT(sparsified[0], 0);
    EXPECT_GT(sparsified[1], 0);
}

}  // namespace
