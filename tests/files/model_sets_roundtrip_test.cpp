// The models of the shared test data (Netlib LPs, MIPLIB MIPs) through the
// files the library writes.  Each model is read, written as an MPS and as
// an LP file, and read back: the models read back must equal it (counts,
// types, bounds, coefficients and, where the writers can keep them, names)
// and solve to its optimum here (for a MIP: to the optimum of its LP
// relaxation, as there is no MIP search here).  Other solvers, where they
// are installed, read the MPS files of the small MIPLIB models, a fixed
// list that they solve in seconds: CLP and GLPK must find the optimum of
// the LP relaxation and CBC the known MIP optimum; CLP also reads the files
// of models written without a name.  A peer that runs past its time limit
// skips its case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files/lp_names.h"
#include "files/peer_programs.h"
#include "files/model_reads.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "model/written_names.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

struct SetModel {
    std::string set;  // folder: netlib or miplib
    std::string name;
    double optimum;
};

void PrintTo(const SetModel &c, std::ostream *os) {
    *os << c.set << "/" << c.name;
}

fs::path data_folder(const std::string &set) {
    return netlib_folder().parent_path() / set;
}

// The models listed in optima.tsv of the folder, or of those the ones named
// in `only` (all when it is empty); one placeholder when the data are
// absent, so that the suite reports a skip.
std::vector<SetModel> set_models(const std::string &set,
                                 const std::vector<std::string> &only = {}) {
    std::vector<SetModel> models;
    std::ifstream in(data_folder(set) / "optima.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        SetModel c{set, "", 0.0};
        std::string value;
        if (!std::getline(fields, c.name, '\t') || !std::getline(fields, value)) continue;
        char *end = nullptr;
        c.optimum = std::strtod(value.c_str(), &end);
        if (end == value.c_str()) continue;
        if (!only.empty() && std::find(only.begin(), only.end(), c.name) == only.end()) continue;
        models.push_back(c);
    }
    if (models.empty()) models.push_back({set, "no_" + set + "_data", 0.0});
    return models;
}

// The models the peers solve: the small MIPLIB set, named here so that a
// model added to the folder later does not reach them.
const std::vector<std::string> PEER_MODELS = {
    "bell3a",   "bell5",  "dcmulti", "egout",  "enigma", "fiber", "flugpl", "gt2",     "khb05250",
    "lseu",     "misc03", "mod008",  "p0033",  "p0201",  "p0548", "rgn",    "stein27", "vpm2"};

std::string case_name(const ::testing::TestParamInfo<SetModel> &info) {
    std::string name = info.param.name;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

bool within(double value, double optimum) {
    return std::fabs(value - optimum) <= 1e-6 * std::max(1.0, std::fabs(optimum));
}

// ---- Comparing models ----

// True when every variable and constraint name can be written as it is to
// both formats: no white space, colon, '^' or backslash.
bool plain_names(KSMmodel *m) {
    std::vector<std::string> all = names(m, "VarName", int_attr(m, "NumVars"));
    for (const std::string &s : names(m, "ConstrName", int_attr(m, "NumConstrs"))) all.push_back(s);
    for (const std::string &s : all)
        if (s.empty() || s.find_first_of(" \t\r\n:^\\") != std::string::npos) return false;
    return true;
}

// The names under which the writers put the variables: their own when they
// are plain.  Otherwise the MPS writer writes the whole kind under default
// names, and the LP writer writes each name its reader would not read back
// as the element's default name, or every variable under its default name
// when two of them would come out alike.
std::vector<std::string> written_var_names(KSMmodel *m, bool plain, bool lp) {
    int n = int_attr(m, "NumVars");
    std::vector<std::string> own = names(m, "VarName", n);
    if (plain) return own;
    const WrittenNames defaults = {};
    std::vector<std::string> out;
    char buf[512];
    for (int j = 0; j < n; j++) {
        written_var_name(m->data, &defaults, j, buf);
        out.push_back(buf);
    }
    if (!lp) return out;
    std::vector<std::string> mixed = out;
    for (size_t j = 0; j < mixed.size(); j++)
        if (!own[j].empty() && lp_name_reads_back(own[j].c_str(), LP_NAME_VARIABLE))
            mixed[j] = own[j];
    std::vector<std::string> sorted = mixed;
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end() ? mixed : out;
}

// Column j as (row, value) pairs in row order.
std::vector<std::pair<int, double>> column(KSMmodel *m, int j) {
    int nz = 0, beg[2];
    EXPECT_EQ(KSMgetvars(m, &nz, nullptr, nullptr, nullptr, j, 1), 0);
    std::vector<int> ind(size_t(nz) + 1);
    std::vector<double> val(size_t(nz) + 1);
    EXPECT_EQ(KSMgetvars(m, &nz, beg, ind.data(), val.data(), j, 1), 0);
    std::vector<std::pair<int, double>> e;
    for (int k = 0; k < nz; k++) e.push_back({ind[size_t(k)], val[size_t(k)]});
    std::sort(e.begin(), e.end());
    return e;
}

// Numbers of an MPS file read back exactly; those of an LP file within
// the rounding its writer allows.
bool same_number(double a, double b, bool exact) {
    if (exact) return a == b;
    return std::fabs(a - b) <= 1e-10 + 1e-15 * (1.0 + std::fabs(a));
}

// Expects b to be a read back from a file written from a.  Rows keep
// their order in both formats; columns are matched by the name they were
// written under (an LP file declares variables in order of first use).
void expect_same_model(KSMmodel *a, KSMmodel *b, bool lp) {
    const bool exact = !lp;
    for (const char *attr : {"NumVars", "NumConstrs", "NumNZs", "NumIntVars", "NumBinVars",
                             "NumSOS", "ModelSense"})
        ASSERT_EQ(int_attr(a, attr), int_attr(b, attr)) << attr;
    double ca = 0, cb = 0;
    EXPECT_EQ(KSMgetdblattr(a, "ObjCon", &ca), 0);
    EXPECT_EQ(KSMgetdblattr(b, "ObjCon", &cb), 0);
    EXPECT_TRUE(same_number(ca, cb, exact)) << ca << " vs " << cb;
    const int n = int_attr(a, "NumVars"), m = int_attr(a, "NumConstrs");
    const bool plain = plain_names(a);
    std::vector<char> sa = char_array(a, "Sense", m), sb = char_array(b, "Sense", m);
    std::vector<double> ra = dbl_array(a, "RHS", m), rb = dbl_array(b, "RHS", m);
    int faults = 0;
    for (int i = 0; i < m && faults < 5; i++) {
        const size_t p = size_t(i);
        bool same = sa[p] == sb[p] && same_number(ra[p], rb[p], exact);
        if (!same) faults++;
        EXPECT_TRUE(same) << "row " << i << ": " << sa[p] << " " << ra[p] << " vs " << sb[p] << " "
                          << rb[p];
    }
    if (plain) {
        EXPECT_EQ(names(a, "ConstrName", m), names(b, "ConstrName", m));
    }
    std::vector<std::string> written = written_var_names(a, plain, lp);
    std::vector<double> la = dbl_array(a, "LB", n), lb = dbl_array(b, "LB", n);
    std::vector<double> ua = dbl_array(a, "UB", n), ub = dbl_array(b, "UB", n);
    std::vector<double> oa = dbl_array(a, "Obj", n), ob = dbl_array(b, "Obj", n);
    std::vector<char> ta = char_array(a, "VType", n), tb = char_array(b, "VType", n);
    for (int j = 0; j < n && faults < 5; j++) {
        int k = -1;
        ASSERT_EQ(KSMgetvarbyname(b, written[size_t(j)].c_str(), &k), 0);
        ASSERT_GE(k, 0) << "no variable " << written[size_t(j)];
        const size_t p = size_t(j), q = size_t(k);
        bool same = same_number(la[p], lb[q], exact) && same_number(ua[p], ub[q], exact) &&
                    same_number(oa[p], ob[q], exact) && ta[p] == tb[q];
        std::vector<std::pair<int, double>> xa = column(a, j), xb = column(b, k);
        same = same && xa.size() == xb.size();
        for (size_t e = 0; same && e < xa.size(); e++)
            same = xa[e].first == xb[e].first && same_number(xa[e].second, xb[e].second, exact);
        if (!same) faults++;
        EXPECT_TRUE(same) << "variable " << written[p] << ": [" << la[p] << ", " << ua[p]
                          << "] obj " << oa[p] << " type " << ta[p] << " vs [" << lb[q] << ", "
                          << ub[q] << "] obj " << ob[q] << " type " << tb[q];
    }
}

// ---- The fixture ----

class ModelSetTrip : public ::testing::TestWithParam<SetModel> {
protected:
    void SetUp() override {
        const SetModel &c = GetParam();
        fs::path file = data_folder(c.set) / (c.name + ".mps.gz");
        if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        char pattern[] = "/tmp/ksm_settrip_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        original = read(file.string());
    }

    void TearDown() override {
        for (KSMmodel *m : models) KSMfreemodel(m);
        if (env != nullptr) KSMfreeenv(env);
        std::error_code ec;
        if (!dir.empty()) fs::remove_all(dir, ec);
    }

    bool mip() const { return GetParam().set == "miplib"; }

    KSMmodel *read(const std::string &file) {
        KSMmodel *m = nullptr;
        EXPECT_EQ(KSMreadmodel(env, file.c_str(), &m), 0) << file << ": " << KSMgeterrormsg(env);
        if (m != nullptr) models.push_back(m);
        return m;
    }

    // Writes the original model under `name` in the test's folder.
    std::string write(const std::string &name) {
        std::string file = dir + "/" + name;
        EXPECT_EQ(KSMwrite(original, file.c_str()), 0) << KSMgetmerrormsg(original);
        return file;
    }

    // Solves m (its LP relaxation for a MIP) and checks the solution; the
    // objective value, NaN when the solve fails.
    double solve_lp(KSMmodel *m, const std::string &what) {
        KSMmodel *lp = m;
        if (mip()) {
            lp = nullptr;
            EXPECT_EQ(KSMrelaxmodel(m, &lp), 0) << KSMgetmerrormsg(m);
            if (lp == nullptr) return std::nan("");
            models.push_back(lp);
        }
        EXPECT_EQ(KSMoptimize(lp), 0) << what << ": " << KSMgetmerrormsg(lp);
        int status = 0;
        double obj = std::nan("");
        EXPECT_EQ(KSMgetintattr(lp, "Status", &status), 0);
        EXPECT_EQ(status, 2) << what;
        if (status != 2) return obj;
        EXPECT_EQ(KSMgetdblattr(lp, "ObjVal", &obj), 0);
        expect_lp_solution_valid(lp, 1e-6, what);
        return obj;
    }

    // The LP optimum a peer must find in the MPS file: the known optimum of
    // an LP, the relaxation's optimum found here for a MIP.
    double lp_optimum() {
        return mip() ? solve_lp(original, "relaxation of the original") : GetParam().optimum;
    }

    KSMenv *env = nullptr;
    KSMmodel *original = nullptr;
    std::vector<KSMmodel *> models;
    std::string dir;
};

TEST_P(ModelSetTrip, MpsAndLpFilesReadBackAsTheSameModel) {
    ASSERT_NE(original, nullptr);
    for (const char *file : {"trip.mps", "trip.lp"}) {
        SCOPED_TRACE(file);
        KSMmodel *back = read(write(file));
        ASSERT_NE(back, nullptr);
        expect_same_model(original, back, std::strcmp(file, "trip.lp") == 0);
    }
}

TEST_P(ModelSetTrip, MpsAndLpFilesReadBackSolveToTheOptimum) {
    ASSERT_NE(original, nullptr);
    const SetModel &c = GetParam();
    if (!mip() && netlib_optimised_build_only(c.name))
        GTEST_SKIP() << c.name << " is solved in the optimised build only";
    const double optimum = lp_optimum();
    ASSERT_FALSE(std::isnan(optimum));
    for (const char *file : {"trip.mps", "trip.lp"}) {
        SCOPED_TRACE(file);
        KSMmodel *back = read(write(file));
        ASSERT_NE(back, nullptr);
        double obj = solve_lp(back, file);
        EXPECT_TRUE(within(obj, optimum)) << obj << " vs " << optimum;
    }
}

INSTANTIATE_TEST_SUITE_P(Netlib, ModelSetTrip, ::testing::ValuesIn(set_models("netlib")),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Miplib, ModelSetTrip, ::testing::ValuesIn(set_models("miplib")),
                         case_name);

// The files read by other solvers.
class PeerSetTrip : public ModelSetTrip {};

TEST_P(PeerSetTrip, ClpReadsTheMpsFileToTheOptimum) {
    ASSERT_NE(original, nullptr);
    const std::string clp = peer_find("clp");
    if (clp.empty()) GTEST_SKIP() << "clp is not installed";
    const std::string mps = write("peer.mps");
    const std::string log = dir + "/clp.log";
    const int rc = peer_run({clp, mps, "-solve"}, dir, log);
    if (PEER_SKIPPED()) return;
    ASSERT_EQ(rc, 0) << peer_slurp(log);
    const std::string text = peer_slurp(log);
    const double obj = peer_number_after(text, "\nOptimal objective ");
    const double optimum = lp_optimum();
    EXPECT_TRUE(within(obj, optimum)) << obj << " vs " << optimum << "\n" << text;
}

TEST_P(PeerSetTrip, GlpkReadsTheMpsFileToTheOptimum) {
    ASSERT_NE(original, nullptr);
    const std::string glpsol = peer_find("glpsol");
    if (glpsol.empty()) GTEST_SKIP() << "glpsol is not installed";
    double objcon = 0.0;
    ASSERT_EQ(KSMgetdblattr(original, "ObjCon", &objcon), 0);
    if (objcon != 0.0)
        GTEST_SKIP() << "GLPK reads a right-hand side on the objective row with the opposite sign";
    const std::string mps = write("peer.mps");
    const std::string log = dir + "/glpsol.log", report = dir + "/glpsol.txt";
    const int rc = peer_run({glpsol, "--freemps", mps, "--nomip", "-o", report}, dir, log);
    if (PEER_SKIPPED()) return;
    ASSERT_EQ(rc, 0) << peer_slurp(log);
    const std::string text = peer_slurp(report);
    EXPECT_NE(text.find("Status:     OPTIMAL"), std::string::npos) << text.substr(0, 400);
    size_t at = text.find("Objective:");
    ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
    const double obj = peer_number_after(text.substr(at), " = ");
    const double optimum = lp_optimum();
    EXPECT_TRUE(within(obj, optimum)) << obj << " vs " << optimum;
}

// A model without a name, and one written with generic names, still give
// CLP the whole model (a file without a NAME line reads as empty there).
TEST(PeerNameLineTest, ClpReadsTheFilesOfUnnamedModels) {
    const std::string clp = peer_find("clp");
    if (clp.empty()) GTEST_SKIP() << "clp is not installed";
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    char pattern[] = "/tmp/ksm_peername_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    // min x + 2 y subject to x + y >= 1: the optimum is 1.
    for (const char *file : {"unnamed.mps", "generic.rew"}) {
        SCOPED_TRACE(file);
        KSMmodel *m = nullptr;
        const bool named = std::strcmp(file, "generic.rew") == 0;
        ASSERT_EQ(KSMnewmodel(env, &m, named ? "small" : nullptr, 0, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
                  0);
        ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 1, 0, 1e100, 'C', "x"), 0);
        ASSERT_EQ(KSMaddvar(m, 0, nullptr, nullptr, 2, 0, 1e100, 'C', "y"), 0);
        int ind[2] = {0, 1};
        double val[2] = {1, 1};
        ASSERT_EQ(KSMaddconstr(m, 2, ind, val, '>', 1, "c"), 0);
        ASSERT_EQ(KSMupdatemodel(m), 0);
        const std::string path = dir + "/" + file;
        EXPECT_EQ(KSMwrite(m, path.c_str()), 0) << KSMgetmerrormsg(m);
        KSMfreemodel(m);
        // CLP takes the format from the file's content, not its name.
        const std::string log = dir + "/clp.log";
        const int rc = peer_run({clp, path, "-solve"}, dir, log);
        if (PEER_SKIPPED()) break;
        ASSERT_EQ(rc, 0) << peer_slurp(log);
        const std::string text = peer_slurp(log);
        EXPECT_TRUE(within(peer_number_after(text, "\nOptimal objective "), 1.0)) << text;
    }
    KSMfreeenv(env);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The MIP optimum of the MPS file, by CBC (the library has no MIP search).
TEST_P(PeerSetTrip, CbcReadsTheMpsFileToTheMipOptimum) {
    ASSERT_NE(original, nullptr);
    const std::string cbc = peer_find("cbc");
    if (cbc.empty()) GTEST_SKIP() << "cbc is not installed";
    const std::string mps = write("peer.mps");
    const std::string log = dir + "/cbc.log";
    const int rc = peer_run({cbc, mps, "-solve"}, dir, log);
    if (PEER_SKIPPED()) return;
    ASSERT_EQ(rc, 0) << peer_slurp(log);
    const std::string text = peer_slurp(log);
    EXPECT_NE(text.find("Result - Optimal solution found"), std::string::npos) << text;
    const double obj = peer_number_after(text, "Objective value:");
    EXPECT_TRUE(within(obj, GetParam().optimum)) << obj << " vs " << GetParam().optimum;
}

INSTANTIATE_TEST_SUITE_P(Miplib, PeerSetTrip,
                         ::testing::ValuesIn(set_models("miplib", PEER_MODELS)), case_name);

}  // namespace
