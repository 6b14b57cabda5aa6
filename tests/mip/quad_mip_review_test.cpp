// The MIP's LP kernels in the extended build (Quad 1, and Quad -1) on
// generated MIPs: strong branching on the node LPs and their parallel
// copies, Gomory cuts from the extended tableau rows, and a search with a
// cutoff, against the optimum of each model (enumerated for the small
// ones, CBC's for the larger).  Every model is also searched in a form
// whose node LP holds '>' rows and columns stored negated: half of its
// integer columns lose their lower bound to a '>' row that restates it,
// so that a cut or a probe that reads such a row or column with the wrong
// sign cuts the optimum off.  On the LP relaxations of MIPLIB models,
// strong-branching values, dual penalties and nonbasic fixings are
// checked against child LPs solved afresh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "differential_cbc.h"
#include "differential_runs.h"
#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip/branching/nonbasic_strong_branch.h"
#include "runtime/work.h"
#include "simplex/lp_analysis.h"
#include "files/peer_programs.h"
#include "sanitizer_build.h"
#include "temp_folder.h"
#include "test_env.h"

namespace {

// The same feasible set with the lower bound of every other integer
// column moved into a row x_j >= lb_j, the column then bounded above only
// (held negated by the simplex).
DiffMip with_negated_columns(const DiffMip &m) {
    DiffMip out = m;
    int k = 0;
    for (int j = 0; j < out.cols(); j++) {
        if (out.types[j] != 'I' && out.types[j] != 'B') continue;
        if (out.lb[j] <= -kDiffInf || out.ub[j] >= kDiffInf) continue;
        if (k++ % 2 != 0) continue;
        out.types[j] = 'I';
        out.rows.push_back({{j}, {1.0}, '>', out.lb[j]});
        out.lb[j] = -kDiffInf;
    }
    return out;
}

// The settings: each kernel in the extended build, with presolve off so
// that the node LP keeps the rows and columns as built.
const std::vector<DiffSetting> &quad_settings() {
    static const std::vector<DiffSetting> s = {
        {"Quad 1 Gomory",
         {{"Quad", "1"}, {"Presolve", "0"}, {"Cuts", "2"}, {"GomoryPasses", "20"}}},
        {"Quad 1 strong branching",
         {{"Quad", "1"}, {"Presolve", "0"}, {"VarBranch", "3"}, {"Heuristics", "0"}}},
        {"Quad 1 strong branching Threads 4",
         {{"Quad", "1"}, {"Presolve", "0"}, {"VarBranch", "3"}, {"Threads", "4"}}},
        {"Quad 1 cutoff keeping the optimum",
         {{"Quad", "1"}, {"Presolve", "0"}, {"VarBranch", "3"}, {"Cuts", "2"}},
         DiffCutoff::KeepsOptimum},
        {"Quad -1 strong branching and Gomory",
         {{"Quad", "-1"}, {"Presolve", "0"}, {"VarBranch", "3"}, {"Cuts", "2"}}},
    };
    return s;
}

// CBC as the reference of the larger models, under a time limit; "" when
// it did not run.
struct CbcReference {
    std::string program = peer_find("cbc");
    TempFolder folder;
    std::string solve(KSMenv *env, const DiffMip &m, const std::vector<std::string> &options) {
        return diff_cbc_solve(env, m, options, program, folder.path());
    }
};

class QuadMipReview : public QuietEnvTest {
  protected:
    // Case c in both forms under every setting, when its reference is an
    // optimum.
    void check(const DiffCase &c, CbcReference *cbc) {
        DiffKind kind = DiffKind::Unknown;
        const DiffMip m = diff_generate(c, &kind);
        DiffCbc peer;
        if (cbc != nullptr)
            peer = [&](const DiffMip &lin, const std::vector<std::string> &options) {
                return cbc->solve(env, lin, options);
            };
        const DiffReference ref = diff_reference(c, m, kind, peer);
        if (ref.kind != DiffKind::Optimal) return;
        // Forms: as generated; with negated columns; with negated columns
        // and rows multiplied by powers of ten up to 10^6 (which keeps
        // every point feasible that was, FeasibilityTol being absolute).
        for (int negated = 0; negated <= 2; negated++) {
            DiffMip form = negated != 0 ? with_negated_columns(m) : m;
            if (negated == 2)
                for (size_t i = 0; i < form.rows.size(); i++) {
                    const double f = std::pow(10.0, static_cast<int>(i * 3 % 7));
                    for (double &v : form.rows[i].val) v *= f;
                    form.rows[i].rhs *= f;
                }
            for (const DiffSetting &s : quad_settings()) {
                DiffRun run;
                const std::string faults = diff_setting_faults(env, form, ref, s, false, &run);
                runs++;
                EXPECT_TRUE(faults.empty())
                    << diff_case_name(c) << (negated != 0 ? " negated" : "")
                    << (negated == 2 ? ", rows scaled" : "") << ", " << s.name
                    << ": " << faults << " (run: " << diff_run_text(run)
                    << "; reference: " << diff_reference_text(ref, s.cutoff) << ")";
            }
        }
    }
    int runs = 0;
};

constexpr DiffFamily kFamilies[] = {DiffFamily::Integer, DiffFamily::Mixed, DiffFamily::Tight,
                                    DiffFamily::Dense, DiffFamily::Binary};

TEST_F(QuadMipReview, SmallModelsAtTheirEnumeratedOptima) {
    const int seeds = SANITIZER_BUILD ? 3 : 30;
    for (DiffFamily family : kFamilies)
        for (int seed = 1; seed <= seeds; seed++)
            ASSERT_NO_FATAL_FAILURE(check({family, static_cast<uint64_t>(seed), false}, nullptr));
    EXPECT_GT(runs, 0);
}

TEST_F(QuadMipReview, LargerModelsAtTheOptimaOfCbc) {
    CbcReference cbc;
    if (cbc.program.empty()) GTEST_SKIP() << "cbc is not installed";
    const int seeds = SANITIZER_BUILD ? 1 : 4;
    for (DiffFamily family : kFamilies)
        for (int seed = 1; seed <= seeds; seed++) {
            ASSERT_NO_FATAL_FAILURE(check({family, static_cast<uint64_t>(seed), true}, &cbc));
            if (PEER_SKIPPED()) return;
        }
    EXPECT_GT(runs, 0);
}

// Rows i of lp multiplied by 10^((7 i) mod 13 - 6): the same LP, badly
// scaled.
void scale_rows_badly(KSMmodel *lp, int m) {
    int nz = 0;
    ASSERT_EQ(KSMgetconstrs(lp, &nz, nullptr, nullptr, nullptr, 0, m), 0);
    std::vector<int> beg(m + 1), ind(nz), row(nz);
    std::vector<double> val(nz), rhs(m);
    ASSERT_EQ(KSMgetconstrs(lp, &nz, beg.data(), ind.data(), val.data(), 0, m), 0);
    beg[m] = nz;
    ASSERT_EQ(KSMgetdblattrarray(lp, "RHS", 0, m, rhs.data()), 0);
    for (int i = 0; i < m; i++) {
        const double f = std::pow(10.0, (i * 7) % 13 - 6);
        for (int p = beg[i]; p < beg[i + 1]; p++) {
            row[p] = i;
            val[p] *= f;
        }
        rhs[i] *= f;
    }
    ASSERT_EQ(KSMchgcoeffs(lp, nz, row.data(), ind.data(), val.data()), 0);
    ASSERT_EQ(KSMsetdblattrarray(lp, "RHS", 0, m, rhs.data()), 0);
    ASSERT_EQ(KSMupdatemodel(lp), 0);
}

// The LP relaxations of MIPLIB models: KSMstrongbranch on the fractional
// columns (up to 40), in the build of each Quad, gives for each child a
// value that bounds the child's optimum from below (1e100 only for an
// infeasible child), and so do the objective plus the dual penalties of
// the optimum; checked by solving each child afresh in the double build.
// Children are re-solved from the parent's restored factor and weights: a
// restore that left them in another state would show as a wrong value.
// The same LPs with badly scaled rows and the unscaled re-check of every
// solve on take children to the unscaled data in the middle of the call.
TEST_F(QuadMipReview, StrongBranchingValuesBoundEveryChildOfMiplibRelaxations) {
    std::vector<std::string> names = {"p0201", "stein27", "misc03", "lseu", "bell5", "egout"};
    if (SANITIZER_BUILD) names = {"p0201", "lseu"};
    int evaluated = 0;
    for (const std::string &name : names) {
        const std::filesystem::path path = miplib_folder() / (name + ".mps.gz");
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
        KSMmodel *mip = nullptr;
        ASSERT_EQ(KSMreadmodel(env, path.c_str(), &mip), 0);
        for (int badly_scaled = 0; badly_scaled <= 1; badly_scaled++) {
            KSMmodel *lp = nullptr;
            ASSERT_EQ(KSMrelaxmodel(mip, &lp), 0);
            int m = 0;
            ASSERT_EQ(KSMgetintattr(lp, "NumConstrs", &m), 0);
            if (badly_scaled != 0) {
                ASSERT_NO_FATAL_FAILURE(scale_rows_badly(lp, m));
                ASSERT_EQ(KSMsetintparam(KSMgetenv(lp), "KEST_PAR_UNSCALEDVIO", 1), 0);
            }
            int n = 0;
            ASSERT_EQ(KSMgetintattr(lp, "NumVars", &n), 0);
            std::vector<char> types(n);
            ASSERT_EQ(KSMgetcharattrarray(mip, "VType", 0, n, types.data()), 0);
            std::vector<double> lb(n), ub(n), x(n);
            ASSERT_EQ(KSMgetdblattrarray(lp, "LB", 0, n, lb.data()), 0);
            ASSERT_EQ(KSMgetdblattrarray(lp, "UB", 0, n, ub.data()), 0);
            std::vector<int> cand;
            // Runs: Quad 0 and 1, each without a limit and with the children
            // stopped after 1 and 4 iterations (their values then come from
            // the dual bound the run reached).
            constexpr int kRuns = 6;
            std::vector<double> sb_down[kRuns], sb_up[kRuns];
            // The dual penalties of the optimum in each build (the Gomory
            // separator fixes bounds by them): objective plus penalty.
            std::vector<double> pen_down[2], pen_up[2];
            // The rounded-down value of each candidate at the optimum of
            // each build.
            std::vector<double> split[2];
            for (int r = 0; r < kRuns; r++) {
                const int quad = r % 2;
                const double limit = r < 2 ? 1e100 : (r < 4 ? 1.0 : 4.0);
                SCOPED_TRACE(name + (badly_scaled != 0 ? " rows scaled" : "") + " quad " +
                             std::to_string(quad) + " limit " + std::to_string(limit));
                KSMenv *lenv = KSMgetenv(lp);
                ASSERT_EQ(KSMsetdblparam(lenv, "IterationLimit", 1e100), 0);
                ASSERT_EQ(KSMsetintparam(lenv, "Quad", quad), 0);
                ASSERT_EQ(KSMsetintparam(lenv, "Method", 1), 0);
                ASSERT_EQ(KSMsetintparam(lenv, "Presolve", 0), 0);
                ASSERT_EQ(KSMreset(lp, 0), 0);
                ASSERT_EQ(KSMoptimize(lp), 0);
                int st = 0;
                ASSERT_EQ(KSMgetintattr(lp, "Status", &st), 0);
                ASSERT_EQ(st, KSM_OPTIMAL);
                if (cand.empty()) {
                    ASSERT_EQ(KSMgetdblattrarray(lp, "X", 0, n, x.data()), 0);
                    for (int j = 0; j < n; j++)
                        if (types[j] != 'C' && std::fabs(x[j] - std::round(x[j])) > 1e-6)
                            cand.push_back(j);
                    if (cand.size() > 40) cand.resize(40);
                }
                const int k = static_cast<int>(cand.size());
                // The children branch at the point of the run's own
                // optimum, which may be another vertex in the other build.
                std::vector<double> own(n);
                if (r < 2) {
                    ASSERT_EQ(KSMgetdblattrarray(lp, "X", 0, n, own.data()), 0);
                    split[quad].assign(k, 0.0);
                    for (int t = 0; t < k; t++) split[quad][t] = std::floor(own[cand[t]] + 1e-5);
                }
                if (r < 2) {
                    double z = 0.0;
                    ASSERT_EQ(KSMgetdblattr(lp, "ObjVal", &z), 0);
                    pen_down[quad].assign(k, 0.0);
                    pen_up[quad].assign(k, 0.0);
                    for (int t = 0; t < k; t++) {
                        WorkCounter counter{};
                        work_counter_init(&counter, 0);
                        const double v = own[cand[t]];
                        const double f = split[quad][t];
                        ASSERT_EQ(lp_dual_penalties(lp, cand[t], v, f, f + 1.0, &pen_down[quad][t],
                                                    &pen_up[quad][t], &counter),
                                  0);
                        pen_down[quad][t] += z;
                        pen_up[quad][t] += z;
                    }
                }
                sb_down[r].assign(k, 0.0);
                sb_up[r].assign(k, 0.0);
                ASSERT_EQ(KSMsetdblparam(lenv, "IterationLimit", limit), 0);
                int sb_status = -7;
                ASSERT_EQ(KSMstrongbranch(lp, k, cand.data(), sb_down[r].data(), sb_up[r].data(),
                                          &sb_status),
                          0);
                ASSERT_EQ(KSMsetdblparam(lenv, "IterationLimit", 1e100), 0);
                // 1: the relaxation was not at a fresh optimum; the model then
                // shows nothing.
                ASSERT_TRUE(sb_status == 0 || sb_status == 1);
                if (sb_status == 1) {
                    sb_down[r].assign(k, -1e100);
                    sb_up[r].assign(k, -1e100);
                } else {
                    evaluated++;
                }
                int q = -5;
                ASSERT_EQ(KSMgetintparam(lenv, "Quad", &q), 0);
                EXPECT_EQ(q, quad);
            }
            // Each child afresh, in the double build from scratch: the
            // column at most f or at least f + 1.
            auto child_optimum = [&](int j, int side, double f, double *truth) {
                KSMmodel *child = KSMcopymodel(lp);
                ASSERT_NE(child, nullptr);
                KSMenv *cenv = KSMgetenv(child);
                ASSERT_EQ(KSMsetintparam(cenv, "Quad", 0), 0);
                ASSERT_EQ(KSMsetintparam(cenv, "Presolve", 0), 0);
                ASSERT_EQ(KSMsetintparam(cenv, "KEST_PAR_UNSCALEDVIO", -2), 0);
                ASSERT_EQ(KSMsetdblparam(cenv, "FeasibilityTol", 1e-6), 0);
                if (side == 0) {
                    ASSERT_EQ(KSMsetdblattrelement(child, "UB", j, std::min(f, ub[j])), 0);
                } else {
                    ASSERT_EQ(KSMsetdblattrelement(child, "LB", j, f + 1.0), 0);
                }
                ASSERT_EQ(KSMoptimize(child), 0);
                int st = 0;
                ASSERT_EQ(KSMgetintattr(child, "Status", &st), 0);
                *truth = 1e100;
                if (st == KSM_OPTIMAL) {
                    ASSERT_EQ(KSMgetdblattr(child, "ObjVal", truth), 0);
                }
                EXPECT_TRUE(st == KSM_OPTIMAL || st == KSM_INFEASIBLE) << st;
                KSMfreemodel(child);
            };
            for (size_t i = 0; i < cand.size(); i++) {
                const int j = cand[i];
                for (int side = 0; side < 2; side++) {
                    double truth[2] = {0.0, 0.0};
                    for (int quad : {0, 1}) {
                        if (quad == 1 && split[1][i] == split[0][i]) {
                            truth[1] = truth[0];
                            continue;
                        }
                        ASSERT_NO_FATAL_FAILURE(
                            child_optimum(j, side, split[quad][i], &truth[quad]));
                    }
                    auto within = [](double v, double t) {
                        return v <= t + 1e-6 * std::max(1.0, std::fabs(t));
                    };
                    for (int r = 0; r < kRuns; r++) {
                        const double v = side == 0 ? sb_down[r][i] : sb_up[r][i];
                        EXPECT_TRUE(within(v, truth[r % 2]))
                            << name << " column " << j << (side == 0 ? " down" : " up") << " quad "
                            << r % 2 << " run " << r << ": " << v << " against " << truth[r % 2];
                    }
                    for (int quad : {0, 1}) {
                        const double v = side == 0 ? pen_down[quad][i] : pen_up[quad][i];
                        EXPECT_TRUE(within(v, truth[quad]))
                            << name << " column " << j << (side == 0 ? " down" : " up")
                            << " penalty, quad " << quad << ": " << v << " against "
                            << truth[quad];
                    }
                }
            }
            KSMfreemodel(lp);
        }
        KSMfreemodel(mip);
    }
    EXPECT_GT(evaluated, 0);
}

// Nonbasic strong branching on the LP relaxations of MIPLIB models with
// the MIP's optimum as the cutoff, in both members, also with the
// unscaled re-check of every solve on, and on the same LPs with badly
// scaled rows (where that re-check moves probes to the unscaled data in
// the middle of the call, and the snapshot of the scaled parent is put
// back after them): every column it fixes is proven, the LP with the
// column moved one unit off its bound having no solution below the
// cutoff, as a fresh solve shows.  The LP has its bounds back afterwards.
TEST_F(QuadMipReview, NonbasicFixingsOfMiplibRelaxationsAreProven) {
    std::vector<std::string> names = {"p0201", "misc03", "lseu", "bell5", "egout", "stein27",
                                      "mod008", "p0548", "khb05250", "vpm2", "rgn", "gt2"};
    if (SANITIZER_BUILD) names = {"p0201", "lseu"};
    int fixings = 0;
    for (const std::string &name : names) {
        const std::filesystem::path path = miplib_folder() / (name + ".mps.gz");
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
        const double optimum = miplib_optimum(miplib_folder(), name);
        ASSERT_FALSE(std::isnan(optimum));
        KSMmodel *mip = nullptr;
        ASSERT_EQ(KSMreadmodel(env, path.c_str(), &mip), 0);
        int n = 0, m = 0;
        ASSERT_EQ(KSMgetintattr(mip, "NumVars", &n), 0);
        ASSERT_EQ(KSMgetintattr(mip, "NumConstrs", &m), 0);
        std::vector<char> types(n);
        ASSERT_EQ(KSMgetcharattrarray(mip, "VType", 0, n, types.data()), 0);
        for (int quad : {0, 1}) {
            for (int variant = 0; variant < 3; variant++) {
                const int unscaled = variant == 0 ? -2 : 1;
                SCOPED_TRACE(name + " quad " + std::to_string(quad) + " unscaled check " +
                             std::to_string(unscaled) + (variant == 2 ? " rows scaled" : ""));
                KSMmodel *lp = nullptr;
                ASSERT_EQ(KSMrelaxmodel(mip, &lp), 0);
                if (variant == 2) {
                    ASSERT_NO_FATAL_FAILURE(scale_rows_badly(lp, m));
                }
                KSMenv *lenv = KSMgetenv(lp);
                ASSERT_EQ(KSMsetintparam(lenv, "Quad", quad), 0);
                ASSERT_EQ(KSMsetintparam(lenv, "KEST_PAR_UNSCALEDVIO", unscaled), 0);
                if (unscaled == 1) {
                    ASSERT_EQ(KSMsetdblparam(lenv, "FeasibilityTol", 1e-9), 0);
                }
                std::vector<double> lb(n + m + 1, 0.0), ub(n + m + 1, 1e100);
                ASSERT_EQ(KSMgetdblattrarray(lp, "LB", 0, n, lb.data()), 0);
                ASSERT_EQ(KSMgetdblattrarray(lp, "UB", 0, n, ub.data()), 0);
                const std::vector<double> lb0(lb), ub0(ub);
                WorkCounter work{};
                work_counter_init(&work, 0);
                int32_t fixed = 0;
                ASSERT_EQ(nonbasic_strong_branch_dispatch(0, nullptr, lp, optimum, types.data(),
                                                          lb.data(), ub.data(), &fixed, 1e100,
                                                          &work),
                          0);
                std::vector<double> lb_after(n), ub_after(n);
                ASSERT_EQ(KSMgetdblattrarray(lp, "LB", 0, n, lb_after.data()), 0);
                ASSERT_EQ(KSMgetdblattrarray(lp, "UB", 0, n, ub_after.data()), 0);
                for (int j = 0; j < n; j++) {
                    EXPECT_EQ(lb_after[j], lb0[j]) << j;
                    EXPECT_EQ(ub_after[j], ub0[j]) << j;
                }
                for (int j = 0; j < n; j++) {
                    const bool at_lower = ub[j] < ub0[j];
                    const bool at_upper = lb[j] > lb0[j];
                    if (!at_lower && !at_upper) continue;
                    fixings++;
                    KSMmodel *child = KSMcopymodel(lp);
                    ASSERT_NE(child, nullptr);
                    KSMenv *cenv = KSMgetenv(child);
                    ASSERT_EQ(KSMsetintparam(cenv, "Quad", 0), 0);
                    ASSERT_EQ(KSMsetintparam(cenv, "KEST_PAR_UNSCALEDVIO", -2), 0);
                    ASSERT_EQ(KSMsetdblparam(cenv, "FeasibilityTol", 1e-6), 0);
                    if (at_lower)
                        ASSERT_EQ(KSMsetdblattrelement(child, "LB", j, lb0[j] + 1.0), 0);
                    else
                        ASSERT_EQ(KSMsetdblattrelement(child, "UB", j, ub0[j] - 1.0), 0);
                    ASSERT_EQ(KSMoptimize(child), 0);
                    int st = 0;
                    ASSERT_EQ(KSMgetintattr(child, "Status", &st), 0);
                    ASSERT_TRUE(st == KSM_OPTIMAL || st == KSM_INFEASIBLE) << st;
                    if (st == KSM_OPTIMAL) {
                        double v = 0.0;
                        ASSERT_EQ(KSMgetdblattr(child, "ObjVal", &v), 0);
                        EXPECT_GE(v, optimum - 1e-6 * std::max(1.0, std::fabs(optimum)))
                            << "column " << j << " fixed at its "
                            << (at_lower ? "lower" : "upper") << " bound";
                    }
                    KSMfreemodel(child);
                }
                KSMfreemodel(lp);
            }
        }
        KSMfreemodel(mip);
    }
    EXPECT_GT(fixings, 0);
}

}  // namespace
