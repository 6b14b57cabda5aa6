// The small models of the shared data's mip-faults folder, each of which
// once drew a wrong claim from the search: every file under the setting
// that exposed it, and under the defaults with Threads 0, 1 and 8, must
// give its right answer (status, objective to a relative 1e-6 or within
// the run's gap, a bound that is valid and within the gap, SolCount that
// fits the status, the point feasible in the model as read).  Two files
// are about calls other than a search: strong branching on the
// relaxation, and a search repeated after KSMreset(model, 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "netlib_data.h"
#include "param_names.h"
#include "test_env.h"

namespace {

std::filesystem::path fault_file(const std::string &file) {
    return test_data_folder() / "mip-faults" / file;
}

struct FaultParam {
    const char *name;
    const char *value;
};

// The right answer of a model: its status, and for a model with an
// optimum, that optimum in the model's own sense.
struct FaultAnswer {
    int status;
    double optimum;
};

// A file, the right answer under the defaults, and the settings (applied
// over Threads 1) that drew a wrong answer from it.  A setting with Cutoff
// cuts off every solution: its right status is CUTOFF.
struct FaultModel {
    const char *file;
    FaultAnswer answer;
    std::vector<std::vector<FaultParam>> settings;
    // Parameters of every run of the file: a node limit where a faulty
    // search once ran on without end, so that such a fault ends the run.
    std::vector<FaultParam> always;
};

const double kNone = std::nan("");

const std::vector<FaultModel> &fault_models() {
    static const std::vector<FaultModel> models = {
        {"miqp-default-wrong.mps",
         {KSM_OPTIMAL, -1009.25},
         {{}, {{"Heuristics", "0"}}, {{"Cuts", "0"}}},
         {}},
        {"miqp-heur0-2var.mps", {KSM_OPTIMAL, 5.5}, {{{"Heuristics", "0"}}}, {}},
        {"miqp-cuts0-threads4.mps",
         {KSM_OPTIMAL, 557.75},
         {{{"Cuts", "0"}}, {{"Threads", "4"}}},
         {}},
        {"miqp-rootprobe0.mps",
         {KSM_OPTIMAL, 1289.9008264},
         {{{"KEST_PAR_ROOTPROBE", "0"}}},
         {}},
        {"miqp-nodemethod2-nosol.mps",
         {KSM_OPTIMAL, -24.1267123},
         {{{"NodeMethod", "2"}}},
         {}},
        {"milp-threads4-wrong.mps",
         {KSM_OPTIMAL, -4687.25},
         {{{"Threads", "4"}}, {{"Threads", "4"}, {"KEST_PAR_RCFIX", "0"}}},
         {}},
        {"milp-threads4-pre0-wrong.mps",
         {KSM_OPTIMAL, -6327},
         {{{"Presolve", "0"}, {"Threads", "4"}},
          {{"Presolve", "0"}, {"Threads", "0"}},
          {{"Presolve", "0"}, {"Threads", "8"}}},
         {}},
        {"unbd-rootrepre-optimal.mps",
         {KSM_UNBOUNDED, kNone},
         {{{"KEST_PAR_ROOTREPRE", "1"}}},
         {}},
        {"unbd-pre2-optimal.mps",
         {KSM_UNBOUNDED, kNone},
         {{{"Presolve", "2"}}, {{"MIPFocus", "2"}}, {{"MIPFocus", "3"}}},
         {}},
        {"sos-unbd-pre0-10003.mps",
         {KSM_UNBOUNDED, kNone},
         {{{"Presolve", "0"}}},
         {{"NodeLimit", "20000"}}},
        {"sos-unbd-pre0-nonterm.mps",
         {KSM_UNBOUNDED, kNone},
         {{{"Presolve", "0"}}},
         {{"NodeLimit", "20000"}}},
        {"sos-unbd-pre0-ubsan-div0.mps",
         {KSM_UNBOUNDED, kNone},
         {{{"Presolve", "0"}}},
         {{"NodeLimit", "20000"}}},
        {"cutoff-semiint-unbounded.mps",
         {KSM_OPTIMAL, -63.5},
         {{{"Cutoff", "-27.7"}}, {{"Cutoff", "-27.7"}, {"Presolve", "0"}}},
         {}},
        {"cutoff-milp-unbounded.mps",
         {KSM_OPTIMAL, 40},
         {{{"Cutoff", "-64.75"}}, {{"Cutoff", "-64.75"}, {"Presolve", "0"}}},
         {}},
        {"strongbranch-false-infeasible.mps", {KSM_OPTIMAL, -2154.35797316}, {}, {}},
        {"reset0-different-run.mps", {KSM_OPTIMAL, -381.5}, {}, {}},
    };
    return models;
}

struct FaultRun {
    std::string name;
    const FaultModel *model;
    std::vector<FaultParam> params;
};

void PrintTo(const FaultRun &r, std::ostream *out) { *out << r.name; }

// Every file under each of its settings (Threads 1 unless the setting
// names Threads), then under the defaults with Threads 0, 1 and 8.
std::vector<FaultRun> fault_runs() {
    std::vector<FaultRun> runs;
    for (const FaultModel &m : fault_models()) {
        std::string base = m.file;
        base = base.substr(0, base.size() - 4);
        for (const std::vector<FaultParam> &s : m.settings) {
            FaultRun r{base, &m, {}};
            const bool threads = std::any_of(s.begin(), s.end(), [](const FaultParam &p) {
                return std::string(p.name) == "Threads";
            });
            if (!threads) r.params.push_back({"Threads", "1"});
            for (const FaultParam &p : s) {
                r.params.push_back(p);
                r.name += std::string(" ") + p.name + " " + p.value;
            }
            if (s.empty()) r.name += " Threads 1";
            runs.push_back(r);
        }
        for (const char *t : {"0", "1", "8"})
            runs.push_back({base + " defaults Threads " + t, &m, {{"Threads", t}}});
    }
    return runs;
}

// The Cutoff of a run's parameters; NaN without one.
double run_cutoff(const FaultRun &r) {
    for (const FaultParam &p : r.params)
        if (std::string(p.name) == "Cutoff") return std::stod(p.value);
    return std::nan("");
}

double dbl_param(KSMenv *env, const char *name) {
    double v = 0.0;
    EXPECT_EQ(KSMgetdblparam(env, name, &v), 0) << name;
    return v;
}

// Expects the answer `right` of the model's last run (`cutoff` its Cutoff,
// NaN for none): the status; for an optimum the objective to a relative
// 1e-6 (or, when the run's gap allows a worse one, within that gap), a
// bound that no solution passes and within the gap of the objective, and
// a solution; for CUTOFF no solution and a bound no better than the
// cutoff; for UNBOUNDED no finite bound; any point feasible in the model
// as read, with the objective the model gives it.
void expect_right_answer(KSMmodel *model, const FaultAnswer &right, double cutoff) {
    int status = 0, sols = 0, sense = 1;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &sols), 0);
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    double bound = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    const int want = std::isnan(cutoff) ? right.status : KSM_CUTOFF;
    EXPECT_EQ(status, want) << "SolCount " << sols << ", ObjBound " << bound;
    KSMenv *env = KSMgetenv(model);
    const double scale = std::max(1.0, std::fabs(right.optimum));
    if (status == KSM_OPTIMAL) {
        EXPECT_GE(sols, 1);
        double obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        const double gap = std::max(dbl_param(env, "MIPGap") * std::fabs(obj),
                                    dbl_param(env, "MIPGapAbs"));
        if (!std::isnan(right.optimum)) {
            // Never better than the optimum; worse only within the gap.
            EXPECT_GE(sense * (obj - right.optimum), -1e-6 * scale) << "ObjVal " << obj;
            EXPECT_LE(sense * (obj - right.optimum), std::max(1e-6 * scale, gap))
                << "ObjVal " << obj;
            EXPECT_LE(sense * (bound - right.optimum), 1e-6 * scale) << "ObjBound " << bound;
        }
        EXPECT_LE(sense * (obj - bound), gap + 1e-6 * scale)
            << "ObjVal " << obj << ", ObjBound " << bound;
    } else if (status == KSM_CUTOFF) {
        EXPECT_EQ(sols, 0);
        EXPECT_GE(sense * (bound - cutoff), -1e-6 * std::max(1.0, std::fabs(cutoff)))
            << "ObjBound " << bound;
        if (!std::isnan(right.optimum)) {
            EXPECT_LE(sense * (bound - right.optimum), 1e-6 * scale) << "ObjBound " << bound;
        }
    } else if (status == KSM_UNBOUNDED) {
        EXPECT_GE(std::fabs(bound), 1e100) << "ObjBound " << bound;
    } else if (status == KSM_INFEASIBLE || status == KSM_INF_OR_UNBD) {
        EXPECT_EQ(sols, 0);
    }
    if (sols == 0) return;
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    std::vector<double> x(n);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    MipPointViolations v;
    ASSERT_EQ(mip_point_violations(model, x, &v), 0);
    const double feas = dbl_param(env, "FeasibilityTol"), intfeas = dbl_param(env, "IntFeasTol");
    EXPECT_LE(v.bound, feas);
    EXPECT_LE(v.row, feas);
    EXPECT_LE(v.integrality, intfeas);
    EXPECT_LE(v.sos, intfeas);
    double obj = 0.0, at_x = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    ASSERT_EQ(mip_point_objective(model, x, &at_x), 0);
    EXPECT_NEAR(at_x, obj, 1e-6 * std::max(1.0, std::fabs(obj)));
}

class QuietFaultTest : public QuietEnvTest {
  protected:
    // Reads `file` into model, or skips without the shared data.
    void read(const std::string &file) {
        const std::filesystem::path path = fault_file(file);
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "no model file " << path;
        ASSERT_EQ(KSMreadmodel(env, path.c_str(), &model), 0) << KSMgeterrormsg(env);
    }
};

class FaultModelRuns : public QuietFaultTest, public ::testing::WithParamInterface<FaultRun> {};

TEST_P(FaultModelRuns, RightAnswer) {
    const FaultRun &r = GetParam();
    ASSERT_NO_FATAL_FAILURE(read(r.model->file));
    if (IsSkipped()) return;
    KSMenv *menv = KSMgetenv(model);
    for (const std::vector<FaultParam> *list : {&r.model->always, &r.params})
        for (const FaultParam &p : *list)
            ASSERT_EQ(KSMsetparam(menv, p.name, p.value), 0) << p.name;
    const int rc = KSMoptimize(model);
    ASSERT_EQ(rc, 0) << KSMgeterrormsg(menv);
    expect_right_answer(model, r.model->answer, run_cutoff(r));
}

INSTANTIATE_TEST_SUITE_P(Files, FaultModelRuns, ::testing::ValuesIn(fault_runs()), CaseName());

// The objective of the relaxation with column j's bound `which` at v (a
// fresh copy, solved alone); 1e100 when infeasible.
double child_value(KSMmodel *relaxation, int j, const char *which, double v) {
    KSMmodel *child = KSMcopymodel(relaxation);
    EXPECT_NE(child, nullptr);
    if (child == nullptr) return std::nan("");
    double value = std::nan("");
    int status = 0;
    EXPECT_EQ(KSMsetdblattrelement(child, which, j, v), 0);
    EXPECT_EQ(KSMoptimize(child), 0);
    EXPECT_EQ(KSMgetintattr(child, "Status", &status), 0);
    if (status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattr(child, "ObjVal", &value), 0);
    } else {
        EXPECT_EQ(status, KSM_INFEASIBLE);
        value = 1e100;
    }
    KSMfreemodel(child);
    return value;
}

// Strong branching on the solved relaxation with the candidates {9, 12,
// 20}, then {20} alone, then {9, 12, 20} again: every call computes, and
// each child's value is that of a fresh solve of the child (upper bound
// floor(x_j), lower bound floor(x_j) + 1), or the relaxation's own value
// for a child the call did not solve; a feasible child is never reported
// infeasible.
TEST_F(QuietFaultTest, StrongBranchChildrenOfTheRelaxation) {
    ASSERT_NO_FATAL_FAILURE(read("strongbranch-false-infeasible.mps"));
    if (IsSkipped()) return;
    KSMmodel *relaxation = nullptr;
    ASSERT_EQ(KSMrelaxmodel(model, &relaxation), 0);
    const std::unique_ptr<KSMmodel, int (*)(KSMmodel *)> owned(relaxation, KSMfreemodel);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(relaxation), "Threads", 1), 0);
    ASSERT_EQ(KSMoptimize(relaxation), 0);
    int status = 0, n = 0;
    ASSERT_EQ(KSMgetintattr(relaxation, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    double z = 0.0;
    ASSERT_EQ(KSMgetdblattr(relaxation, "ObjVal", &z), 0);
    ASSERT_EQ(KSMgetintattr(relaxation, "NumVars", &n), 0);
    std::vector<double> x(n);
    ASSERT_EQ(KSMgetdblattrarray(relaxation, "X", 0, n, x.data()), 0);
    auto same = [](double a, double b) {
        return b >= 1e100 ? a >= 1e100 : std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b));
    };
    const std::vector<std::vector<int>> calls = {{9, 12, 20}, {20}, {9, 12, 20}};
    for (size_t c = 0; c < calls.size(); c++) {
        std::vector<int> cand = calls[c];
        const int k = static_cast<int>(cand.size());
        std::vector<double> down(k, -1.0), up(k, -1.0);
        int st = 777;
        ASSERT_EQ(KSMstrongbranch(relaxation, k, cand.data(), down.data(), up.data(), &st), 0);
        EXPECT_EQ(st, 0) << "call " << c;
        if (st != 0) continue;
        for (int i = 0; i < k; i++) {
            const int j = calls[c][i];
            const double f = std::floor(x[j] + 1e-5);
            const double want_down = child_value(relaxation, j, "UB", f);
            const double want_up = child_value(relaxation, j, "LB", f + 1.0);
            EXPECT_TRUE(same(down[i], want_down) || same(down[i], z))
                << "call " << c << ", column " << j << ": down " << down[i] << ", child "
                << want_down;
            EXPECT_TRUE(same(up[i], want_up) || same(up[i], z))
                << "call " << c << ", column " << j << ": up " << up[i] << ", child " << want_up;
        }
    }
    // The child the fault called infeasible.
    EXPECT_NEAR(child_value(relaxation, 20, "UB", 20.0), -2370.0727426, 1e-6 * 2370.0727426);
}

// A search after KSMreset(model, 0) starts from nothing the first left:
// it repeats the first's figures, as a fresh model does, at one thread
// and at the default thread count.
TEST_F(QuietFaultTest, ResetRunRepeatsTheFirst) {
    for (int threads : {1, 0}) {
        SCOPED_TRACE("Threads " + std::to_string(threads));
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(read("reset0-different-run.mps"));
        if (IsSkipped()) return;
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", threads), 0);
        MipRunFigures first, again, fresh;
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &first));
        ASSERT_NO_FATAL_FAILURE(expect_right_answer(model, {KSM_OPTIMAL, -381.5}, kNone));
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &again));
        expect_same_run(first, again);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(read("reset0-different-run.mps"));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", threads), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &fresh));
        expect_same_run(first, fresh);
    }
}

}  // namespace
