// The IIS of MIPs and of models with general constraints and quadratic
// rows, end to end through KSMcomputeIIS: the set is infeasible by our MIP
// (and, for the MIPLIB models made infeasible by an objective cut, by
// CBC), irreducible when IISMinimal is 1, and the same on every run with
// the same Threads and Seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "netlib_data.h"
#include "optimize/iis_sub_model_checks.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

using iis_checks::int_array;
using iis_checks::int_attr;

int solve_status(KSMmodel *m) {
    EXPECT_EQ(KSMoptimize(m), 0) << KSMgetmerrormsg(m);
    return int_attr(m, "Status");
}

// Everything one IIS computation leaves to compare two runs by.
struct IisRun {
    std::vector<int> constrs, lb, ub, gen, qc;
    int minimal = -1;
    double work = 0.0;
    bool operator==(const IisRun &o) const {
        return constrs == o.constrs && lb == o.lb && ub == o.ub && gen == o.gen && qc == o.qc &&
               minimal == o.minimal && work == o.work;
    }
};

IisRun compute(KSMmodel *m) {
    IisRun r;
    EXPECT_EQ(KSMcomputeIIS(m), 0) << KSMgetmerrormsg(m);
    r.constrs = int_array(m, "IISConstr", int_attr(m, "NumConstrs"));
    r.lb = int_array(m, "IISLB", int_attr(m, "NumVars"));
    r.ub = int_array(m, "IISUB", int_attr(m, "NumVars"));
    r.gen = int_array(m, "IISGenConstr", int_attr(m, "NumGenConstrs"));
    r.qc = int_array(m, "IISQConstr", int_attr(m, "NumQConstrs"));
    r.minimal = int_attr(m, "IISMinimal");
    EXPECT_EQ(KSMgetdblattr(m, "Work", &r.work), 0);
    return r;
}

// The IIS sub-model is infeasible by our MIP and, when the IIS is
// minimal, feasible without any one of its linear rows or bounds.
void expect_iis_holds(KSMmodel *m) { iis_checks::expect_iis_holds(m, solve_status); }

class IisMipModelsTest : public QuietEnvTest {};

// b1 + b2 <= 0 and b1 + b2 + b3 >= 2 over binaries: both rows, no bounds,
// minimal, the same on one and four threads.
TEST_F(IisMipModelsTest, TwoBinaryRowsOnOneAndFourThreads) {
    std::vector<IisRun> runs;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        char vtype[3] = {'B', 'B', 'B'};
        KSMmodel *m = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &m, "bin", 3, nullptr, nullptr, nullptr, vtype, nullptr), 0);
        int ind[3] = {0, 1, 2};
        double one[3] = {1, 1, 1};
        ASSERT_EQ(KSMaddconstr(m, 2, ind, one, '<', 0.0, nullptr), 0);
        ASSERT_EQ(KSMaddconstr(m, 3, ind, one, '>', 2.0, nullptr), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "Threads", threads), 0);
        runs.push_back(compute(m));
        EXPECT_EQ(runs.back().constrs, (std::vector<int>{1, 1}));
        EXPECT_EQ(runs.back().lb, (std::vector<int>{0, 0, 0}));
        EXPECT_EQ(runs.back().minimal, 1);
        ASSERT_NO_FATAL_FAILURE(expect_iis_holds(m));
        KSMfreemodel(m);
    }
    EXPECT_EQ(runs[0].constrs, runs[1].constrs);
}

// A conflict that runs through a MAX, an INDICATOR and a PWL constraint:
// y = max(x1, x2) with x1 >= 3; w = pwl(y) through (0, 1), (10, 11), so
// w >= 1; w <= 10 z forces z = 1, whose indicator asks y <= 2.  Without
// any one of them there is a point.  An unrelated MAX is not in the IIS.
TEST_F(IisMipModelsTest, ConflictThroughGeneralConstraints) {
    // Columns: x1, x2, y, z, w, u, v.
    double lb[7] = {0, 0, -1e30, 0, -1e30, 0, 0}, ub[7] = {10, 10, 1e30, 1, 1e30, 10, 10};
    char vtype[7] = {'C', 'C', 'C', 'B', 'C', 'C', 'C'};
    KSMmodel *m = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &m, "gen", 7, nullptr, lb, ub, vtype, nullptr), 0);
    int x1 = 0, yz[2] = {4, 3};
    double one = 1.0, wz[2] = {1.0, -10.0};
    ASSERT_EQ(KSMaddconstr(m, 1, &x1, &one, '>', 3.0, "x1 at least 3"), 0);
    ASSERT_EQ(KSMaddconstr(m, 2, yz, wz, '<', 0.0, "w needs z"), 0);
    int xs[2] = {0, 1};
    ASSERT_EQ(KSMaddgenconstrMax(m, "y", 2, 2, xs, -1e30), 0);
    int y = 2;
    ASSERT_EQ(KSMaddgenconstrIndicator(m, "z caps y", 3, 1, 1, &y, &one, '<', 2.0), 0);
    double xp[2] = {0, 10}, yp[2] = {1, 11};
    ASSERT_EQ(KSMaddgenconstrPWL(m, "w of y", 2, 4, 2, xp, yp), 0);
    int uv[1] = {6};
    ASSERT_EQ(KSMaddgenconstrMax(m, "unrelated", 5, 1, uv, 0.0), 0);
    const IisRun r = compute(m);
    EXPECT_EQ(r.constrs, (std::vector<int>{1, 1}));
    EXPECT_EQ(r.gen, (std::vector<int>{1, 1, 1, 0}));
    ASSERT_NO_FATAL_FAILURE(expect_iis_holds(m));
    KSMfreemodel(m);
}

// x^2 + y^2 <= 1 and x + y >= 2: the quadratic row and the linear one.
TEST_F(IisMipModelsTest, InfeasibleConvexQcpGivesItsQuadraticRow) {
    double lb[2] = {-1e30, -1e30};
    KSMmodel *m = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &m, "qcp", 2, nullptr, lb, nullptr, nullptr, nullptr), 0);
    int ind[2] = {0, 1};
    double one[2] = {1, 1};
    ASSERT_EQ(KSMaddconstr(m, 2, ind, one, '>', 2.0, nullptr), 0);
    ASSERT_EQ(KSMaddqconstr(m, 0, nullptr, nullptr, 2, ind, ind, one, '<', 1.0, "ball"), 0);
    double far = 1.0;
    ASSERT_EQ(KSMaddqconstr(m, 0, nullptr, nullptr, 1, ind, ind, &far, '<', 100.0, "wide"), 0);
    const IisRun r = compute(m);
    EXPECT_EQ(r.constrs, (std::vector<int>{1}));
    EXPECT_EQ(r.qc, (std::vector<int>{1, 0}));
    KSMmodel *sub = nullptr;
    ASSERT_EQ(KSMiismodel(m, &sub), 0);
    EXPECT_EQ(solve_status(sub), KSM_INFEASIBLE);
    KSMfreemodel(sub);
    KSMfreemodel(m);
}

// A MIPLIB model made infeasible by c x <= opt - max(1, 1e-3 |opt|)
// (>= and + for a maximisation).
KSMmodel *infeasible_miplib(KSMenv *env, const std::string &name) {
    KSMmodel *m = nullptr;
    const std::filesystem::path file = miplib_folder() / (name + ".mps.gz");
    EXPECT_EQ(KSMreadmodel(env, file.c_str(), &m), 0) << KSMgeterrormsg(env);
    if (m == nullptr) return nullptr;
    const int n = int_attr(m, "NumVars"), sense = int_attr(m, "ModelSense");
    std::vector<double> c(static_cast<size_t>(n));
    EXPECT_EQ(KSMgetdblattrarray(m, "Obj", 0, n, c.data()), 0);
    double objcon = 0.0;
    EXPECT_EQ(KSMgetdblattr(m, "ObjCon", &objcon), 0);
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < n; j++)
        if (c[size_t(j)] != 0.0) {
            ind.push_back(j);
            val.push_back(c[size_t(j)]);
        }
    const double z = miplib_optimum(miplib_folder(), name);
    const double d = std::max(1.0, 1e-3 * std::fabs(z));
    EXPECT_EQ(KSMaddconstr(m, int(ind.size()), ind.data(), val.data(), sense == 1 ? '<' : '>',
                           (sense == 1 ? z - d : z + d) - objcon, "objrow"),
              0);
    EXPECT_EQ(KSMupdatemodel(m), 0);
    return m;
}

// CBC's verdict on the IIS sub-model: infeasible, or no verdict within
// its time limit.
void expect_cbc_infeasible(KSMmodel *m) {
    const std::string cbc = peer_find("cbc");
    if (cbc.empty() || SANITIZER_BUILD) return;
    char pattern[] = "/tmp/ksm_iis_cbc_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern, file = dir + "/iis.mps", out = dir + "/cbc.log";
    KSMmodel *sub = nullptr;
    ASSERT_EQ(KSMiismodel(m, &sub), 0);
    ASSERT_EQ(KSMwrite(sub, file.c_str()), 0);
    KSMfreemodel(sub);
    const int rc = peer_run({cbc, file, "-sec", "20", "-solve"}, dir, out, 120);
    if (rc != PEER_TIMED_OUT) {
        // A run stopped by its time limit without a point gives no verdict:
        // with the bounds outside the IIS gone, an integer column may be
        // unbounded and the tree without end.
        const std::string text = peer_slurp(out);
        const bool undecided = text.find("Stopped on time limit") != std::string::npos &&
                               text.find("No feasible solution found") != std::string::npos;
        if (!undecided) {
            EXPECT_NE(text.find("nfeasible"), std::string::npos) << text;
        }
    }
    std::filesystem::remove_all(dir);
}

// The tests that decide the set are MIP solves under a work limit, so
// that a model whose tests never end returns a non-minimal IIS in bounded
// work; IISMinimal then tells which it is.  Each model is a suite of its
// own, so that the models run side by side.
void miplib_iis(const std::string &name) {
    if (SANITIZER_BUILD) GTEST_SKIP() << "optimised builds only";
    if (!std::filesystem::exists(miplib_folder() / (name + ".mps.gz")))
        GTEST_SKIP() << name << " is not in the shared data";
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    ASSERT_EQ(KSMsetdblparam(env, "WorkLimit", 40.0), 0);
    KSMmodel *m = infeasible_miplib(env, name);
    ASSERT_NE(m, nullptr);
    const IisRun r = compute(m);
    EXPECT_EQ(int_attr(m, "Status"), KSM_INFEASIBLE);
    // The objective row is in every IIS: without it the model is feasible.
    EXPECT_EQ(r.constrs.back(), 1);
    ASSERT_NO_FATAL_FAILURE(expect_iis_holds(m));
    ASSERT_NO_FATAL_FAILURE(expect_cbc_infeasible(m));
    KSMfreemodel(m);
    KSMfreeenv(env);
}

TEST(IisMiplibFlugpl, IisOfTheObjectiveCut) { miplib_iis("flugpl"); }
TEST(IisMiplibEgout, IisOfTheObjectiveCut) { miplib_iis("egout"); }
TEST(IisMiplibP0033, IisOfTheObjectiveCut) { miplib_iis("p0033"); }
TEST(IisMiplibStein27, IisOfTheObjectiveCut) { miplib_iis("stein27"); }
TEST(IisMiplibLseu, IisOfTheObjectiveCut) { miplib_iis("lseu"); }
TEST(IisMiplibBell3a, IisOfTheObjectiveCut) { miplib_iis("bell3a"); }

// Two runs with the same Threads and Seed give the same IIS and Work;
// another Seed gives an IIS that passes the same checks.
TEST(IisMipDeterminism, SameThreadsAndSeedGiveTheSameIisAndWork) {
    if (SANITIZER_BUILD) GTEST_SKIP() << "optimised builds only";
    struct Case {
        const char *name;
        std::vector<int> threads, seeds;
    };
    // p0033 has bounds whose tests run into their node limits: its runs
    // are long, so it is run on four threads only.
    const Case cases[] = {{"flugpl", {1, 4, 8}, {0, 3}}, {"p0033", {4}, {0}}};
    for (const Case &c : cases) {
        const std::string name = c.name;
        for (int threads : c.threads) {
            for (int seed : c.seeds) {
                SCOPED_TRACE(name + " Threads " + std::to_string(threads) +
                             " Seed " + std::to_string(seed));
                KSMenv *env = nullptr;
                ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
                ASSERT_EQ(KSMsetintparam(env, "Threads", threads), 0);
                ASSERT_EQ(KSMsetintparam(env, "Seed", seed), 0);
                ASSERT_EQ(KSMsetdblparam(env, "WorkLimit", 40.0), 0);
                KSMmodel *a = infeasible_miplib(env, name);
                KSMmodel *b = infeasible_miplib(env, name);
                ASSERT_NE(a, nullptr);
                ASSERT_NE(b, nullptr);
                const IisRun ra = compute(a), rb = compute(b);
                EXPECT_TRUE(ra == rb) << "work " << ra.work << " and " << rb.work;
                if (name == "flugpl") {
                    ASSERT_NO_FATAL_FAILURE(expect_iis_holds(a));
                }
                KSMfreemodel(a);
                KSMfreemodel(b);
                KSMfreeenv(env);
            }
        }
    }
}

}  // namespace
