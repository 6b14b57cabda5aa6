// The MIPLIB models of the shared test data solved through the public
// interface: the known optimum, the point recomputed against the model as
// read, the bound below the objective, and the same figures again from a
// second run with the same Threads and Seed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "param_names.h"

namespace {

struct MiplibCase {
    std::string name;   // case name: settings, then the model
    std::string model;
    int threads = 1;
    int presolve = -1;
    double node_limit = -1.0;  // < 0: none; the hard models end at it or at the optimum
    int var_branch = -2;       // VarBranch; -2: the default
    int sb_max_cands = -2;     // KEST_PAR_SBMAXCANDS; -2: the default
    std::vector<std::pair<std::string, int>> int_params = {};  // further integer parameters
    double heuristics = -1.0;  // Heuristics; < 0: the default
    std::vector<std::pair<std::string, double>> dbl_params = {};  // further double parameters
};

class MiplibRun {
public:
    explicit MiplibRun(const MiplibCase &c) : case_(c) {}
    ~MiplibRun() {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
    }

    // Reads the model and solves it with the case's settings and `seed`.
    void solve(int seed) {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
        model_ = nullptr;
        env_ = nullptr;
        ASSERT_EQ(KSMemptyenv(&env_), 0);
        ASSERT_EQ(KSMsetintparam(env_, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env_, "Threads", case_.threads), 0);
        ASSERT_EQ(KSMsetintparam(env_, "Seed", seed), 0);
        if (case_.presolve >= 0) {
            ASSERT_EQ(KSMsetintparam(env_, "Presolve", case_.presolve), 0);
        }
        // bell5 and dcmulti may end within the default MIPGap at a point
        // up to 4e-5 above their optima: their runs close the gap, so that
        // they reach the known optimum.
        if (case_.model == "bell5" || case_.model == "dcmulti") {
            ASSERT_EQ(KSMsetdblparam(env_, "MIPGap", 0.0), 0);
        }
        if (case_.sb_max_cands != -2) {
            ASSERT_EQ(KSMsetintparam(env_, "KEST_PAR_SBMAXCANDS", case_.sb_max_cands), 0);
        }
        if (case_.var_branch != -2) {
            ASSERT_EQ(KSMsetintparam(env_, "VarBranch", case_.var_branch), 0);
        }
        for (const auto &[name, value] : case_.int_params) {
            ASSERT_EQ(KSMsetintparam(env_, name.c_str(), value), 0) << name;
        }
        for (const auto &[name, value] : case_.dbl_params) {
            ASSERT_EQ(KSMsetdblparam(env_, name.c_str(), value), 0) << name;
        }
        if (case_.node_limit >= 0) {
            ASSERT_EQ(KSMsetdblparam(env_, "NodeLimit", case_.node_limit), 0);
        }
        if (case_.heuristics >= 0) {
            ASSERT_EQ(KSMsetdblparam(env_, "Heuristics", case_.heuristics), 0);
        }
        ASSERT_EQ(KSMstartenv(env_), 0);
        const std::string file = (miplib_folder() / (case_.model + ".mps.gz")).string();
        ASSERT_EQ(KSMreadmodel(env_, file.c_str(), &model_), 0);
        if (log_ != nullptr) {
            KSMenv *menv = KSMgetenv(model_);
            ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
            ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
            ASSERT_EQ(KSMsetlogcallbackfunc(model_, &append_log, log_), 0);
        }
        if (bounds_ != nullptr) {
            ASSERT_EQ(KSMsetcallbackfunc(model_, &record_bound, bounds_), 0);
        }
        ASSERT_EQ(KSMoptimize(model_), 0) << KSMgeterrormsg(env_);
    }

    // The log of the next solves goes to text.
    void capture_log(std::string *text) { log_ = text; }

    // The best bound of every MIP progress call of the next solves goes to
    // bounds, in the order of the calls.
    void watch_bounds(std::vector<double> *bounds) { bounds_ = bounds; }

    KSMmodel *model() const { return model_; }

private:
    static void append_log(const char *text, void *data) {
        *static_cast<std::string *>(data) += text;
    }
    static int record_bound(KSMmodel *, void *cbdata, int where, void *data) {
        if (where != CB_WHERE_MIP) return 0;
        double bound = NAN;
        if (KSMcbget(cbdata, where, CB_MIP_BEST_BOUND, &bound) == 0)
            static_cast<std::vector<double> *>(data)->push_back(bound);
        return 0;
    }
    MiplibCase case_;
    std::string *log_ = nullptr;
    std::vector<double> *bounds_ = nullptr;
    KSMenv *env_ = nullptr;
    KSMmodel *model_ = nullptr;
};

// The answer of a finished run against the known optimum `opt`.
// Presolve settles flugpl by itself: the search explores no node then.
bool presolve_settles(const MiplibCase &c) { return c.model == "flugpl" && c.presolve != 0; }

void expect_answer(KSMmodel *model, double opt, bool node_limit_allowed, bool no_nodes_allowed) {
    int status = 0, sol_count = 0;
    double obj = 0.0, bound = 0.0, gap = 0.0, nodes = 0.0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &sol_count), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    ASSERT_EQ(KSMgetdblattr(model, "NodeCount", &nodes), 0);
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    EXPECT_GE(nodes, no_nodes_allowed ? 0.0 : 1.0);
    if (status == KSM_NODE_LIMIT && node_limit_allowed) {
        EXPECT_LE(bound, opt + tol);
        if (sol_count >= 1) {
            ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
            EXPECT_GE(obj, opt - tol);
            expect_feasible_incumbent(model);
        }
        return;
    }
    ASSERT_EQ(status, KSM_OPTIMAL);
    ASSERT_GE(sol_count, 1);
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    ASSERT_EQ(KSMgetdblattr(model, "MIPGap", &gap), 0);
    EXPECT_NEAR(obj, opt, tol);
    EXPECT_LE(bound, obj + 1e-6 * std::max(1.0, std::fabs(obj)));
    EXPECT_LE(gap, 1e-4);
    expect_feasible_incumbent(model);
    expect_quality_attributes_within_tolerances(model);
}

class Miplib : public ::testing::TestWithParam<MiplibCase> {
protected:
    // The known optimum of the case's model; NaN (the test skips) when the
    // data are absent.
    double optimum() const { return miplib_optimum(miplib_folder(), GetParam().model); }
};

TEST_P(Miplib, ReachesTheKnownOptimumTwiceAlike) {
    const MiplibCase &c = GetParam();
    const double opt = optimum();
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model << " in " << miplib_folder();
    MiplibRun run(c);
    ASSERT_NO_FATAL_FAILURE(run.solve(0));
    ASSERT_NO_FATAL_FAILURE(expect_answer(run.model(), opt, c.node_limit >= 0, presolve_settles(c)));
    MipRunFigures first, second;
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(run.model(), &first));
    ASSERT_NO_FATAL_FAILURE(run.solve(0));
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(run.model(), &second));
    expect_same_run(first, second);
}

// A search stopped at 50 nodes and resumed with a restart asked for
// restarts, prints one root relaxation line in all and reaches the
// optimum; so does every model with KEST_PAR_MIPLIM 20, which restarts
// the tree once 20 nodes were explored.
class MiplibRestart : public Miplib {};

TEST_P(MiplibRestart, RestartedSearchReachesTheKnownOptimum) {
    const MiplibCase &c = GetParam();
    const double opt = optimum();
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model << " in " << miplib_folder();
    MiplibRun run(c);
    std::string log;
    run.capture_log(&log);
    ASSERT_NO_FATAL_FAILURE(run.solve(0));
    int status = 0;
    ASSERT_EQ(KSMgetintattr(run.model(), "Status", &status), 0);
    if (status == KSM_NODE_LIMIT) {
        KSMenv *menv = KSMgetenv(run.model());
        ASSERT_EQ(KSMsetdblparam(menv, "NodeLimit", 1e100), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_TRIGGERRESTART", 1), 0);
        ASSERT_EQ(KSMoptimize(run.model()), 0);
        EXPECT_NE(log.find("Restarting search with another presolve...\n"), std::string::npos);
    }
    ASSERT_NO_FATAL_FAILURE(expect_answer(run.model(), opt, false, presolve_settles(c)));
    if (!presolve_settles(c)) {
        size_t lines = 0;
        for (size_t at = log.find("Root relaxation:"); at != std::string::npos;
             at = log.find("Root relaxation:", at + 1))
            lines++;
        EXPECT_EQ(lines, 1u);
    }
}

// Another seed may take another path, to the same optimum.
class MiplibSeed : public Miplib {};

TEST_P(MiplibSeed, AnotherSeedReachesTheSameOptimum) {
    const MiplibCase &c = GetParam();
    const double opt = optimum();
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model << " in " << miplib_folder();
    MiplibRun run(c);
    ASSERT_NO_FATAL_FAILURE(run.solve(7));
    ASSERT_NO_FATAL_FAILURE(expect_answer(run.model(), opt, false, presolve_settles(c)));
}

const char *const kSolvedModels[] = {"bell3a", "bell5",   "dcmulti", "egout", "enigma", "fiber",
                                     "flugpl", "gt2",     "khb05250", "lseu", "misc03", "mod008",
                                     "p0033",  "p0201",   "p0548",   "rgn",  "stein27", "vpm2"};

// The class parameters of the cut loop's separators.
const char *const kCutClassParams[] = {
    "CoverCuts",    "ImpliedCuts",   "ProjImpliedCuts", "CliqueCuts",   "MasterKnapsackCuts",
    "GUBCoverCuts", "MIRCuts",       "FlowCoverCuts",   "StrongCGCuts", "MixingCuts",
    "FlowPathCuts", "DualImpliedCuts", "KEST_PAR_PAIRVARCUT"};

// The fixed model of the optimal point is an LP with the same objective
// value whose duals and reduced costs can be read.
class MiplibFixed : public Miplib {};

TEST_P(MiplibFixed, FixedModelOfTheOptimumKeepsItsValue) {
    const MiplibCase &c = GetParam();
    const double opt = optimum();
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model << " in " << miplib_folder();
    MiplibRun run(c);
    ASSERT_NO_FATAL_FAILURE(run.solve(0));
    ASSERT_NO_FATAL_FAILURE(expect_answer(run.model(), opt, false, presolve_settles(c)));
    double mip_obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(run.model(), "ObjVal", &mip_obj), 0);
    KSMmodel *fixed = nullptr;
    ASSERT_EQ(KSMfixmodel(run.model(), &fixed), 0);
    ASSERT_NE(fixed, nullptr);
    int is_mip = 1, n = 0, m = 0, status = 0;
    ASSERT_EQ(KSMgetintattr(fixed, "IsMIP", &is_mip), 0);
    EXPECT_EQ(is_mip, 0);
    ASSERT_EQ(KSMoptimize(fixed), 0);
    ASSERT_EQ(KSMgetintattr(fixed, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    double lp_obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(fixed, "ObjVal", &lp_obj), 0);
    EXPECT_NEAR(lp_obj, mip_obj, 1e-9 * std::max(1.0, std::fabs(mip_obj)));
    ASSERT_EQ(KSMgetintattr(fixed, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(fixed, "NumConstrs", &m), 0);
    std::vector<double> pi(size_t(std::max(m, 1))), rc(size_t(std::max(n, 1)));
    EXPECT_EQ(KSMgetdblattrarray(fixed, "Pi", 0, m, pi.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(fixed, "RC", 0, n, rc.data()), 0);
    KSMfreemodel(fixed);
}

std::vector<MiplibCase> fixed_cases() {
    std::vector<MiplibCase> cases;
    for (const char *m : kSolvedModels) cases.push_back({std::string("fixed_") + m, m, 1, -1, -1.0});
    return cases;
}

std::vector<MiplibCase> miplib_cases() {
    std::vector<MiplibCase> cases;
    for (const int threads : {1, 8})
        for (const char *m : kSolvedModels)
            cases.push_back({"threads" + std::to_string(threads) + "_" + m, m, threads, -1, -1.0});
    for (const char *m : {"egout", "flugpl", "lseu", "p0033", "p0201", "stein27"})
        cases.push_back({std::string("presolve0_") + m, m, 1, 0, -1.0});
    // Symmetry off and aggressive, and aggressive symmetry cuts, keep every
    // optimum.
    for (const char *m : kSolvedModels) {
        for (const int symmetry : {0, 2})
            cases.push_back({"symmetry" + std::to_string(symmetry) + "_" + m, m, 1, -1, -1.0, -2,
                             -2, {{"Symmetry", symmetry}}});
        cases.push_back({std::string("symmcut2_") + m, m, 1, -1, -1.0, -2, -2,
                         {{"KEST_PAR_SYMMCUT", 2}}});
    }
    // Every mode of the final solution's clean-up keeps every optimum.
    for (const int mode : {0, 1, 2})
        for (const char *m : kSolvedModels)
            cases.push_back({"mipcleanup" + std::to_string(mode) + "_" + m, m, 1, -1, -1.0, -2, -2,
                             {{"KEST_PAR_MIPCLEANUP", mode}}});
    // Without the helper searches beside the root, eight threads reach the
    // same optima, twice alike.
    for (const char *m : kSolvedModels)
        cases.push_back({std::string("roothelper0_threads8_") + m, m, 8, -1, -1.0, -2, -2,
                         {{"KEST_PAR_ROOTHELPER", 0}}});
    // With the background presolve beside the root, twice alike too.
    for (const char *m : kSolvedModels)
        cases.push_back({std::string("parpre1_threads8_") + m, m, 8, -1, -1.0, -2, -2,
                         {{"KEST_PAR_PARPRE", 1}}});
    // Every branching rule, from pseudocost and strong branching to the
    // most fractional column, reaches the same optimum.
    for (const int vb : {0, 1, 2, 3})
        for (const char *m : {"mod008", "p0201", "stein27", "misc03"})
            cases.push_back({"varbranch" + std::to_string(vb) + "_" + m, m, 1, -1, -1.0, vb});
    // A set number of strong-branching candidates runs the child solves of
    // a node on model copies, one per thread: the tree must not depend on
    // which thread ends first.
    for (const int threads : {1, 8})
        for (const char *m : {"p0201", "stein27", "misc03", "khb05250"})
            cases.push_back({"sbmaxcands20_threads" + std::to_string(threads) + "_" + m, m,
                             threads, -1, -1.0, -2, 20});
    // Bounds from the root's dual penalties keep every optimum.
    for (const char *m : {"egout", "flugpl", "lseu", "misc03", "mod008", "p0033", "p0201",
                          "stein27"})
        cases.push_back({std::string("driebeek1_") + m, m, 1, -1, -1.0, -2, -2,
                         {{"KEST_PAR_DRIEBEEKBDS", 1}}});
    // Without infeasibility proofs the search still closes its trees.
    for (const char *m : {"egout", "flugpl", "lseu", "misc03", "mod008", "p0033", "p0201",
                          "stein27"})
        cases.push_back({std::string("infproof0_") + m, m, 1, -1, -1.0, -2, -2,
                         {{"KEST_PAR_INFPROOF", 0}}});
    // Without reduced-cost fixing and the root's reduced-cost records.
    for (const char *m : {"egout", "flugpl", "lseu", "misc03", "mod008", "p0033", "p0201",
                          "stein27"})
        cases.push_back({std::string("rcfix0_") + m, m, 1, -1, -1.0, -2, -2,
                         {{"KEST_PAR_RCFIX", 0}}});
    // The cut classes: Cuts from 0 to 3, each class alone at the root and
    // at nodes, Gomory cuts alone, and Cuts 2 on eight threads.
    for (const char *m : kSolvedModels) {
        for (const int cuts : {0, 1, 2, 3})
            cases.push_back({"cuts" + std::to_string(cuts) + "_" + m, m, 1, -1, -1.0, -2, -2,
                             {{"Cuts", cuts}}});
        for (const char *p : kCutClassParams)
            cases.push_back({std::string("cuts0_") + p + "2_" + m, m, 1, -1, -1.0, -2, -2,
                             {{"Cuts", 0}, {p, 2}}});
        cases.push_back({std::string("cuts0_gomorypasses5_") + m, m, 1, -1, -1.0, -2, -2,
                         {{"Cuts", 0}, {"GomoryPasses", 5}}});
        // No aggregation beyond the start rows, and long aggregations.
        for (const int passes : {0, 5})
            cases.push_back({"cutaggpasses" + std::to_string(passes) + "_" + m, m, 1, -1, -1.0,
                             -2, -2, {{"CutAggPasses", passes}}});
        cases.push_back({std::string("cuts2_threads8_") + m, m, 8, -1, -1.0, -2, -2,
                         {{"Cuts", 2}}});
        // The pair-variable cuts read a graph shared by every worker.
        cases.push_back({std::string("cuts0_pairvarcut2_threads8_") + m, m, 8, -1, -1.0, -2, -2,
                         {{"Cuts", 0}, {"KEST_PAR_PAIRVARCUT", 2}}});
    }
    // Branching with and without the Gomory scores of the candidates.
    for (const int gmi : {0, 1})
        for (const char *m : kSolvedModels)
            cases.push_back({"gmicutbranch" + std::to_string(gmi) + "_" + m, m, 1, -1, -1.0, -2,
                             -2, {{"KEST_PAR_GMICUTBRANCH", gmi}}});
    // Probe cuts at every node that separates, and general probing at
    // every fractional node.
    for (const char *m : kSolvedModels) {
        cases.push_back({std::string("probecuts2_") + m, m, 1, -1, -1.0, -2, -2,
                         {{"KEST_PAR_PROBECUTS", 2}}});
        cases.push_back({std::string("rootprobe2_") + m, m, 1, -1, -1.0, -2, -2,
                         {{"KEST_PAR_ROOTPROBE", 2}}});
    }
    // Search paths that reach nodes whose LP ends optimal on the scaled
    // data only, some with every integer column fixed: such a node must be
    // settled (re-solved unscaled, pruned or its point offered), never
    // held while the search reports its optimum or ends sub-optimal.
    for (const int seed : {0, 12, 19, 29})
        cases.push_back({"cuts2_threads8_seed" + std::to_string(seed) + "_rgn", "rgn", 8, -1,
                         -1.0, -2, -2, {{"Cuts", 2}, {"Seed", seed}}});
    // With restarts off every model reaches the optimum that the default,
    // which may restart, reaches (the threads1 cases).
    for (const char *m : kSolvedModels)
        cases.push_back({std::string("restartsoff_") + m, m, 1, -1, -1.0, -2, -2, {}, -1.0,
                         {{"KEST_PAR_MIPLIM", 1e100}}});
    // A tree restart after 20 explored nodes (the restart re-solves the
    // root, propagates the objective, presolves what the tree learned and
    // chooses the nested search's cut settings) reaches the optimum, twice
    // alike on one thread and on eight.
    for (const int threads : {1, 8})
        for (const char *m : {"lseu", "misc03", "mod008", "p0201", "stein27", "vpm2"})
            cases.push_back({"miplim20_threads" + std::to_string(threads) + "_" + m, m, threads,
                             -1, -1.0, -2, -2, {}, -1.0, {{"KEST_PAR_MIPLIM", 20.0}}});
    // The harder models under a node limit: they end at it or at the
    // optimum.
    for (const char *m : {"bell5", "fiber", "gt2", "p0548", "vpm2"})
        cases.push_back({std::string("nodelimit_") + m, m, 1, -1, 200000.0});
    return cases;
}

std::vector<MiplibCase> seed_cases() {
    std::vector<MiplibCase> cases;
    for (const char *m : kSolvedModels) cases.push_back({std::string("seed7_") + m, m, 1, -1, -1.0});
    return cases;
}

// The root alone (NodeLimit 1, which stops once the root's cut rounds are
// done; no heuristics): the bound with the
// default cuts and with each class alone is no weaker than with Cuts 0,
// and never beyond the optimum.
class MiplibRootBound : public Miplib {};

double root_bound(const MiplibCase &c) {
    MiplibRun run(c);
    run.solve(0);
    double bound = NAN;
    EXPECT_EQ(KSMgetdblattr(run.model(), "ObjBound", &bound), 0);
    return bound;
}

TEST_P(MiplibRootBound, CutsNeverWeakenTheRootBound) {
    const MiplibCase &c = GetParam();
    const double opt = optimum();
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model << " in " << miplib_folder();
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    // The root's bound also takes the one-pivot estimates of the branches
    // the root evaluates, which the cut rounds make at other points and on
    // other columns: the comparison leaves them out, so that it measures
    // what the cuts give.
    MiplibCase base = c;
    base.node_limit = 1.0;
    base.heuristics = 0.0;
    base.int_params = {{"Cuts", 0}, {"KEST_PAR_SBMAXCANDS", 0}};
    const double without = root_bound(base);
    ASSERT_FALSE(std::isnan(without));
    EXPECT_LE(without, opt + tol);
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> settings = {
        {"defaults", {}}};
    for (const char *p : kCutClassParams)
        settings.push_back({p, {{"Cuts", 0}, {p, 2}}});
    settings.push_back({"GomoryPasses", {{"Cuts", 0}, {"GomoryPasses", 5}}});
    for (const auto &[name, params] : settings) {
        SCOPED_TRACE(name);
        MiplibCase with = base;
        with.int_params = params;
        with.int_params.push_back({"KEST_PAR_SBMAXCANDS", 0});
        const double bound = root_bound(with);
        EXPECT_GE(bound, without - tol);
        EXPECT_LE(bound, opt + tol);
    }
}

// The bound the root has proved holds through the whole root processing:
// no later re-solve, cut round or branching estimate at the root brings the
// best bound down, and the final ObjBound is the highest bound any progress
// call saw.  Each cut class alone, since a class's rounds re-solve the root
// on a different relaxation each time.
TEST_P(MiplibRootBound, RootBoundNeverFalls) {
    const MiplibCase &c = GetParam();
    const double opt = optimum();
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model << " in " << miplib_folder();
    const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> settings = {
        {"defaults", {}}, {"Cuts0", {{"Cuts", 0}}}};
    for (const char *p : kCutClassParams)
        settings.push_back({p, {{"Cuts", 0}, {p, 2}}});
    for (const auto &[name, params] : settings) {
        SCOPED_TRACE(name);
        MiplibCase with = c;
        with.node_limit = 1.0;
        with.heuristics = 0.0;
        with.int_params = params;
        std::vector<double> seen;
        MiplibRun run(with);
        run.watch_bounds(&seen);
        run.solve(0);
        // A model presolve settles runs no search, and no progress call.
        if (!presolve_settles(with)) {
            ASSERT_FALSE(seen.empty());
        }
        double highest = seen.empty() ? -INFINITY : seen[0];
        for (size_t k = 1; k < seen.size(); k++) {
            EXPECT_GE(seen[k], highest - tol) << "progress call " << k;
            highest = std::max(highest, seen[k]);
        }
        double bound = NAN;
        ASSERT_EQ(KSMgetdblattr(run.model(), "ObjBound", &bound), 0);
        EXPECT_GE(bound, highest - tol);
        EXPECT_LE(bound, opt + tol);
    }
}

std::vector<MiplibCase> restart_cases() {
    std::vector<MiplibCase> cases;
    for (const char *m : kSolvedModels) {
        cases.push_back({std::string("forced_") + m, m, 1, -1, 50.0});
        cases.push_back({std::string("miplim20_") + m, m, 1, -1, -1.0, -2, -2, {}, -1.0,
                         {{"KEST_PAR_MIPLIM", 20.0}}});
        // The restart model with every reduction asked for: one-row LPs,
        // every inequality lazy, implication rows split, the objective row.
        cases.push_back({std::string("reductions_") + m, m, 1, -1, 50.0, -2, -2,
                         {{"KEST_PAR_ONEROWLP", 1},
                          {"KEST_PAR_INACTIVETOLAZY", 2},
                          {"KEST_PAR_DISAGGMULTIMPL", 1},
                          {"KEST_PAR_OBJCUT", 1}}});
    }
    return cases;
}

std::vector<MiplibCase> root_bound_cases() {
    std::vector<MiplibCase> cases;
    for (const char *m : kSolvedModels) cases.push_back({std::string("root_") + m, m, 1, -1, -1.0});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, Miplib, ::testing::ValuesIn(miplib_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(Models, MiplibFixed, ::testing::ValuesIn(fixed_cases()), CaseName());
INSTANTIATE_TEST_SUITE_P(Models, MiplibRootBound, ::testing::ValuesIn(root_bound_cases()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(Models, MiplibRestart, ::testing::ValuesIn(restart_cases()),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(Models, MiplibSeed, ::testing::ValuesIn(seed_cases()), CaseName());

}  // namespace
