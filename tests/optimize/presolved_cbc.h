// Solving a small model and its presolved model with CBC, for the
// whole-model presolve tests: the presolved optimum must be the original's,
// and the presolved optimum mapped back through the reduction log a
// feasible optimal point of the original.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "presolve/postsolve_primal.h"
#include "presolved_point_check.h"

namespace presolved_check {

// A fixed binary column is written as FX followed by BV, which CBC
// rejects; the FX line alone keeps it an integer between the markers.
inline void drop_bv_after_fx(const std::string &path) {
    std::ifstream in(path);
    std::string line, text, fixed;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, bound, name;
        words >> kind >> bound >> name;
        if (kind == "BV" && !fixed.empty() && name == fixed) {
            fixed.clear();
            continue;
        }
        fixed = kind == "FX" ? name : std::string();
        text += line;
        text += '\n';
    }
    in.close();
    std::ofstream(path) << text;
}

// Runs CBC on an MPS file in dir; the optimum's values (empty on failure)
// and the log.
inline std::vector<double> cbc_solve(const std::string &cbc, const std::string &dir,
                              const std::string &mps, int n, std::string *log_text) {
    drop_bv_after_fx(mps);
    const std::string sol = mps + ".sol", log = mps + ".log";
    const int rc =
        peer_run({cbc, mps, "-solve", "-printingOptions", "all", "-solu", sol}, dir, log);
    *log_text = peer_slurp(log);
    if (rc != 0) return {};
    return read_solution(sol, n);
}

// Presolves model (the reduction log kept on it), solves the original and
// the presolved model with CBC and maps the presolved optimum back; the
// optimum of the original is `optimum` (NaN: whatever CBC finds), and the
// mapped point must be feasible and optimal in the original.
inline void expect_presolve_keeps_optimum(KSMmodel *model, const std::string &cbc,
                                   const std::string &dir, double optimum, int *rows_out,
                                   int *cols_out, int *nzs_out = nullptr) {
    model->env->pv.KEST_PAR_MOREPREINFO = 1;
    KSMmodel *presolved = nullptr;
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(KSMgetenv(model));
    ASSERT_NE(presolved, nullptr);
    ASSERT_NE(model->presolve_link.log, nullptr);
    int n = 0, npre = 0, mpre = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
    EXPECT_EQ(KSMgetintattr(presolved, "NumConstrs", &mpre), 0);
    if (rows_out != nullptr) *rows_out = mpre;
    if (cols_out != nullptr) *cols_out = npre;
    if (nzs_out != nullptr) {
        EXPECT_EQ(KSMgetintattr(presolved, "NumNZs", nzs_out), 0);
    }

    const std::string original_mps = dir + "/original.mps", presolved_mps = dir + "/presolved.mps";
    EXPECT_EQ(KSMwrite(model, original_mps.c_str()), 0);
    EXPECT_EQ(KSMwrite(presolved, presolved_mps.c_str()), 0);
    std::string log;
    const std::vector<double> x_original = cbc_solve(cbc, dir, original_mps, n, &log);
    ASSERT_FALSE(x_original.empty()) << log;
    const PointCheck orig = check_point(model, x_original);
    ASSERT_LE(orig.violation, 1e-6);
    if (!std::isnan(optimum)) {
        EXPECT_TRUE(within(orig.objective, optimum)) << orig.objective;
    }

    std::vector<double> x_pre;
    if (npre > 0) {
        x_pre = cbc_solve(cbc, dir, presolved_mps, npre, &log);
        ASSERT_FALSE(x_pre.empty()) << log;
    }
    const PointCheck pre = check_point(presolved, x_pre);
    EXPECT_LE(pre.violation, 1e-6);
    EXPECT_TRUE(within(pre.objective, orig.objective)) << pre.objective << " vs " << orig.objective;

    std::vector<double> x(size_t(n) + 1, 0.0);
    ASSERT_EQ(uncrush_primal(model->env, model->presolve_link.log, x_pre.data(), x.data(), n), 0);
    const PointCheck back = check_point(model, x);
    EXPECT_LE(back.violation, 1e-6);
    EXPECT_TRUE(within(back.objective, orig.objective))
        << back.objective << " vs " << orig.objective;
    KSMfreemodel(presolved);
}

}  // namespace presolved_check
