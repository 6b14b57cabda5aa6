// The MIPLIB models of the shared data with every MIP presolve reduction at
// its most active setting: the SOS reformulation into big-M rows and back
// (big-M rows into SOS1 sets, bound rows of two-member sets), the
// piecewise-linear and quadratic passes, the one-row model and the small
// equality models, the solution-based reductions, under Presolve 2.  Most of
// them find nothing to do on these models; those that do must keep the
// optimum.  Each model is solved by our MIP search (Status 2, the known
// optimum, the point recomputed feasible in the model as read, no
// "uncrush violation" warning in the log), and its presolved model, written
// as MPS, by CBC with a time limit (its optimum plus the presolved model's
// objective constant is the known optimum, and its point mapped back through
// the reduction log is feasible in the original).  A second suite checks
// that Threads 1 and 8 give the same presolved model under these settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "model/model.h"
#include "model/presolve_link.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

// The settings that switch every reduction of the MIP presolve on at its
// most active value: the largest big-M the SOS reformulation may use, big-M
// rows into SOS1 sets from a ratio of 10 on (it rewrites rows of bell3a,
// bell5, dcmulti, egout, khb05250 and p0548; CBC does not finish the SOS
// sets this gives dcmulti and khb05250, cbc_without_big_m_sets, and at
// ratios of 1 or 2 it fails on some of the models), bound rows for
// two-member SOS1 sets, the linearisation and convexification of quadratic
// terms, the quadratic probing at its deepest level, the second quadratic
// substitution, and the solution-based reductions with the one-row model.
// The encodings of SOS sets and the handling of piecewise-linear terms stay
// automatic: their values choose among forms, none is more active than
// another.
struct Setting {
    const char *name;
    bool is_double;
    double value;
};
const Setting ALL_PASSES[] = {
    {"Presolve", false, 2},
    {"PreSOS1BigM", true, 1e10},
    {"PreSOS2BigM", true, 1e10},
    {"KEST_PAR_PREBIGMSOS1", true, 10},
    {"KEST_PAR_PRESOS1VUB", false, 2},
    {"PreQLinearize", false, 2},
    {"KEST_PAR_QPREDUCE", false, 1},
    {"KEST_PAR_PREPARTOBJ", false, 1},
    {"KEST_PAR_PREQTOCONVEX", false, 1},
    {"KEST_PAR_PROBEQUAD", false, 5},
    {"KEST_PAR_PREQSUBST", false, 2},
    {"KEST_PAR_PREQOBJPROBE", false, 1},
    {"KEST_PAR_SOLREDUCTION", false, 1},
};

// Applies ALL_PASSES to env; 0 or the first failing call's code.
int set_all_passes(KSMenv *env) {
    for (const Setting &s : ALL_PASSES) {
        const int rc = s.is_double ? KSMsetdblparam(env, s.name, s.value)
                                   : KSMsetintparam(env, s.name, int(s.value));
        if (rc != 0) return rc;
    }
    return 0;
}

// The models of the quick MIPLIB folder that optima.tsv lists, sorted; one
// placeholder that skips when there are none.
std::vector<std::string> miplib_models() {
    std::vector<std::string> names;
    const fs::path dir = miplib_folder();
    if (fs::is_directory(dir)) {
        for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
            const std::string file = e.path().filename().string();
            const std::string suffix = ".mps.gz";
            if (file.size() <= suffix.size() ||
                file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string name = file.substr(0, file.size() - suffix.size());
            if (!std::isnan(miplib_optimum(dir, name))) names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) names.push_back("no_data");
    return names;
}

std::string model_name(const ::testing::TestParamInfo<std::string> &info) { return info.param; }

// The time CBC may take on one presolved model: it solves each of them in a
// few seconds.  A model it does not finish within it is skipped for its
// part, not failed.
constexpr int CBC_SECONDS = 30;

// The models whose SOS1 sets from big-M rows CBC does not finish within
// minutes: the model CBC solves is presolved with the other reductions of
// ALL_PASSES but without that one (our own solve above keeps it).
bool cbc_without_big_m_sets(const std::string &name) {
    return name == "dcmulti" || name == "khb05250";
}

class AllPassesMiplib : public presolved_check::WholeModelParamTest<std::string> {
protected:
    AllPassesMiplib()
        : WholeModelFixture("ksm_all_passes_miplib", presolved_check::CbcUse::optional) {}

    void SetUp() override {
        WholeModelFixture::SetUp();
        if (set_up_stopped()) return;
        file = miplib_folder() / (GetParam() + ".mps.gz");
        if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
        optimum = miplib_optimum(miplib_folder(), GetParam());
        ASSERT_EQ(set_all_passes(env), 0) << KSMgeterrormsg(env);
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
    }

    fs::path file;
    double optimum = 0.0;
};

TEST_P(AllPassesMiplib, OurSolveAndCbcOnThePresolvedModelKeepTheOptimum) {
    const std::string name = GetParam();
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    // The gap closed, so that the optimum found is the known one to 1e-6.
    ASSERT_EQ(KSMsetdblparam(menv, "MIPGap", 0.0), 0);
    std::string log;
    ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
    ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
    ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log_line, &log), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
    ASSERT_EQ(KSMsetlogcallbackfunc(model, nullptr, nullptr), 0);
    ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 0), 0);

    int status = 0;
    double obj = NAN, bound = NAN;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL) << name << "\n" << log;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    EXPECT_TRUE(presolved_check::within(obj, optimum)) << name << ": " << obj << " vs " << optimum;
    EXPECT_LE(bound, obj + 1e-6 * std::max(1.0, std::fabs(obj))) << name;
    EXPECT_EQ(log.find("uncrush violation"), std::string::npos) << name << "\n" << log;
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model)) << name;

    // CBC on the presolved model, written as MPS.
    if (cbc.empty()) {
        std::printf("cbc is not installed: the presolved model of %s is not solved\n",
                    name.c_str());
        return;
    }
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    // A fresh presolve that keeps its reduction log on the source, to map
    // CBC's point back.
    model_destroy(&model->presolve_link.presolved);
    reduction_log_free(model->env, &model->presolve_link);
    model->env->pv.KEST_PAR_MOREPREINFO = 1;
    if (cbc_without_big_m_sets(name)) {
        ASSERT_EQ(KSMsetdblparam(menv, "KEST_PAR_PREBIGMSOS1", 1e100), 0);
    }
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << name << ": " << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr) << name;
    ASSERT_NE(model->presolve_link.log, nullptr) << name;
    int npre = 0;
    ASSERT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
    std::string cbc_log;
    const std::vector<double> x_pre = presolved_check::solve_presolved(
        presolved, cbc, dir, &cbc_log, {"-sec", std::to_string(CBC_SECONDS)});
    if (PEER_SKIPPED()) return;
    if (npre > 0 && x_pre.empty()) {
        // A run stopped at its limit, or one that ended without a result
        // line (CBC fails on some models with SOS constraints), gives no
        // verdict; a result that is not an optimum does.
        if (cbc_log.find("Result - Stopped") != std::string::npos)
            GTEST_SKIP() << "cbc did not finish the presolved model of " << name << " within "
                         << CBC_SECONDS << " s";
        if (cbc_log.find("Result - ") == std::string::npos)
            GTEST_SKIP() << "cbc ended without a result on the presolved model of " << name
                         << "\n" << cbc_log.substr(cbc_log.size() > 2000 ? cbc_log.size() - 2000 : 0);
        FAIL() << name << ": no optimum of CBC on the presolved model\n" << cbc_log;
    }
    // CBC prints 8 significant digits: its point is measured with rows
    // scaled by their largest term (mip_point_violations), here and once
    // mapped back.
    MipPointViolations v;
    if (npre > 0) {
        ASSERT_EQ(mip_point_violations(presolved, x_pre, &v), 0);
        EXPECT_LE(v.bound, 1e-6) << name;
        EXPECT_LE(v.row, 1e-6) << name;
        EXPECT_LE(v.integrality, 1e-6) << name;
        EXPECT_LE(presolved_check::sos_violation(presolved, x_pre), 1e-6) << name;
    }
    const presolved_check::PointCheck pre = presolved_check::check_point(presolved, x_pre);
    EXPECT_TRUE(presolved_check::within(pre.objective, optimum))
        << name << ": CBC on the presolved model " << pre.objective << " vs " << optimum;

    std::vector<double> x(size_t(n) + 1, 0.0);
    ASSERT_EQ(uncrush_primal(model->env, model->presolve_link.log, x_pre.data(), x.data(), n), 0)
        << name;
    x.resize(size_t(n));
    ASSERT_EQ(mip_point_violations(model, x, &v), 0);
    EXPECT_LE(v.bound, 1e-6) << name;
    EXPECT_LE(v.row, 1e-6) << name;
    EXPECT_LE(v.integrality, 1e-6) << name;
}

INSTANTIATE_TEST_SUITE_P(Models, AllPassesMiplib, ::testing::ValuesIn(miplib_models()),
                         model_name);

// The arrays of a presolved model read through the attribute interface.
struct PresolvedArrays {
    std::vector<int> sizes;  // rows, columns, nonzeros, SOS sets, integer columns
    double objcon = 0.0;
    std::vector<double> obj, lb, ub, rhs, val, sos_weight;
    std::vector<char> vtype, sense;
    std::vector<int> beg, ind, sos_type, sos_beg, sos_ind;
};

void read_arrays(KSMmodel *p, PresolvedArrays *a) {
    int m = 0, n = 0, nz = 0, nsos = 0, ints = 0;
    ASSERT_EQ(KSMgetintattr(p, "NumConstrs", &m), 0);
    ASSERT_EQ(KSMgetintattr(p, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(p, "NumNZs", &nz), 0);
    ASSERT_EQ(KSMgetintattr(p, "NumSOS", &nsos), 0);
    ASSERT_EQ(KSMgetintattr(p, "NumIntVars", &ints), 0);
    a->sizes = {m, n, nz, nsos, ints};
    ASSERT_EQ(KSMgetdblattr(p, "ObjCon", &a->objcon), 0);
    a->obj.resize(size_t(n));
    a->lb.resize(size_t(n));
    a->ub.resize(size_t(n));
    a->vtype.resize(size_t(n));
    if (n > 0) {
        ASSERT_EQ(KSMgetdblattrarray(p, "Obj", 0, n, a->obj.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(p, "LB", 0, n, a->lb.data()), 0);
        ASSERT_EQ(KSMgetdblattrarray(p, "UB", 0, n, a->ub.data()), 0);
        ASSERT_EQ(KSMgetcharattrarray(p, "VType", 0, n, a->vtype.data()), 0);
    }
    a->rhs.resize(size_t(m));
    a->sense.resize(size_t(m));
    a->beg.resize(size_t(m) + 1);
    a->ind.resize(size_t(nz) + 1);
    a->val.resize(size_t(nz) + 1);
    if (m > 0) {
        ASSERT_EQ(KSMgetdblattrarray(p, "RHS", 0, m, a->rhs.data()), 0);
        ASSERT_EQ(KSMgetcharattrarray(p, "Sense", 0, m, a->sense.data()), 0);
        int got = 0;
        ASSERT_EQ(KSMgetconstrs(p, &got, a->beg.data(), a->ind.data(), a->val.data(), 0, m), 0);
        a->beg[size_t(m)] = got;
    }
    if (nsos > 0) {
        int members = 0;
        ASSERT_EQ(KSMgetsos(p, &members, nullptr, nullptr, nullptr, nullptr, 0, nsos), 0);
        a->sos_type.resize(size_t(nsos));
        a->sos_beg.resize(size_t(nsos) + 1);
        a->sos_ind.resize(size_t(members) + 1);
        a->sos_weight.resize(size_t(members) + 1);
        ASSERT_EQ(KSMgetsos(p, &members, a->sos_type.data(), a->sos_beg.data(),
                            a->sos_ind.data(), a->sos_weight.data(), 0, nsos),
                  0);
    }
}

// The first index where two arrays differ, "" when they are equal (doubles
// compared bit for bit through ==, both NaN counted equal).
template <class T>
std::string first_difference(const std::vector<T> &a, const std::vector<T> &b) {
    if (a.size() != b.size())
        return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t k = 0; k < a.size(); k++) {
        if (a[k] == b[k]) continue;
        if constexpr (std::is_floating_point_v<T>) {
            if (std::isnan(a[k]) && std::isnan(b[k])) continue;
        }
        return "at " + std::to_string(k) + ": " + std::to_string(a[k]) + " against " +
               std::to_string(b[k]);
    }
    return "";
}

class AllPassesThreads : public ::testing::TestWithParam<std::string> {
protected:
    // Reads the model into a new environment with ALL_PASSES and the
    // thread count and reads its presolved model's arrays.
    void presolve(int threads, PresolvedArrays *a) {
        KSMenv *env = nullptr;
        KSMmodel *model = nullptr, *presolved = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, threads));
        const fs::path file = miplib_folder() / (GetParam() + ".mps.gz");
        EXPECT_EQ(set_all_passes(env), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        if (model != nullptr) {
            EXPECT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
            EXPECT_NE(presolved, nullptr);
            if (presolved != nullptr) read_arrays(presolved, a);
        }
        KSMfreemodel(presolved);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
};

TEST_P(AllPassesThreads, OneAndEightThreadsGiveTheSamePresolvedModel) {
    const fs::path file = miplib_folder() / (GetParam() + ".mps.gz");
    if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
    PresolvedArrays one, eight;
    ASSERT_NO_FATAL_FAILURE(presolve(1, &one));
    ASSERT_NO_FATAL_FAILURE(presolve(8, &eight));
    const std::string name = GetParam();
    ASSERT_EQ(one.sizes, eight.sizes) << name << ": rows, columns, nonzeros, SOS, integers";
    EXPECT_EQ(one.objcon, eight.objcon) << name;
    const std::pair<const char *, std::string> checks[] = {
        {"Obj", first_difference(one.obj, eight.obj)},
        {"LB", first_difference(one.lb, eight.lb)},
        {"UB", first_difference(one.ub, eight.ub)},
        {"VType", first_difference(one.vtype, eight.vtype)},
        {"RHS", first_difference(one.rhs, eight.rhs)},
        {"Sense", first_difference(one.sense, eight.sense)},
        {"row starts", first_difference(one.beg, eight.beg)},
        {"columns of the rows", first_difference(one.ind, eight.ind)},
        {"coefficients", first_difference(one.val, eight.val)},
        {"SOS types", first_difference(one.sos_type, eight.sos_type)},
        {"SOS starts", first_difference(one.sos_beg, eight.sos_beg)},
        {"SOS members", first_difference(one.sos_ind, eight.sos_ind)},
        {"SOS weights", first_difference(one.sos_weight, eight.sos_weight)},
    };
    for (const auto &[what, difference] : checks)
        EXPECT_EQ(difference, "") << name << ", Threads 1 and 8: " << what << " differ "
                                  << difference;
}

INSTANTIATE_TEST_SUITE_P(Models, AllPassesThreads, ::testing::ValuesIn(miplib_models()),
                         model_name);

}  // namespace
