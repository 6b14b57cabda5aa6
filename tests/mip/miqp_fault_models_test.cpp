// The quadratic fault models of the shared data, each under the settings
// that once ended it optimal at a wrong point or without a point, and under
// the defaults at one, eight and all threads: every run ends optimal with
// a point that is feasible in the model as read, an objective within the
// gap of the known optimum and never beyond it, and a bound that lies on
// the side of the objective that the sense asks for (PoolObjBound too)
// and does not pass the optimum.  Each model is also solved in the other
// sense, its objective negated.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "netlib_data.h"
#include "test_env.h"

namespace {

struct FaultModel {
    const char *file;
    double optimum;  // in the file's own sense
    // The settings that showed the fault, each a list of (name, value).
    std::vector<std::vector<std::pair<const char *, const char *>>> settings;
};

// The model's objective negated and its sense turned: the same optimum,
// negated, in the other sense.
void turn_sense(KSMmodel *model) {
    int n = 0, sense = 1, nq = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    std::vector<double> c(static_cast<size_t>(n));
    ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, c.data()), 0);
    for (double &v : c) v = -v;
    ASSERT_EQ(KSMsetdblattrarray(model, "Obj", 0, n, c.data()), 0);
    double constant = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjCon", &constant), 0);
    ASSERT_EQ(KSMsetdblattr(model, "ObjCon", -constant), 0);
    ASSERT_EQ(KSMgetintattr(model, "NumQNZs", &nq), 0);
    std::vector<int> qi(static_cast<size_t>(nq)), qj(static_cast<size_t>(nq));
    std::vector<double> qv(static_cast<size_t>(nq));
    int got = 0;
    ASSERT_EQ(KSMgetq(model, &got, qi.data(), qj.data(), qv.data()), 0);
    ASSERT_EQ(got, nq);
    for (double &v : qv) v = -v;
    ASSERT_EQ(KSMdelq(model), 0);
    ASSERT_EQ(KSMaddqpterms(model, nq, qi.data(), qj.data(), qv.data()), 0);
    ASSERT_EQ(KSMsetintattr(model, "ModelSense", -sense), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
}

// The objective of the model at x, recomputed from its data.
double objective_at(KSMmodel *model, const std::vector<double> &x) {
    const int n = static_cast<int>(x.size());
    int nq = 0, got = 0;
    double v = 0.0;
    std::vector<double> c(static_cast<size_t>(n));
    EXPECT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, c.data()), 0);
    EXPECT_EQ(KSMgetdblattr(model, "ObjCon", &v), 0);
    for (int j = 0; j < n; j++) v += c[size_t(j)] * x[size_t(j)];
    EXPECT_EQ(KSMgetintattr(model, "NumQNZs", &nq), 0);
    std::vector<int> qi(static_cast<size_t>(nq)), qj(static_cast<size_t>(nq));
    std::vector<double> qv(static_cast<size_t>(nq));
    EXPECT_EQ(KSMgetq(model, &got, qi.data(), qj.data(), qv.data()), 0);
    for (int k = 0; k < got; k++) v += qv[size_t(k)] * x[size_t(qi[size_t(k)])] * x[size_t(qj[size_t(k)])];
    return v;
}

class MiqpFaultModels : public QuietEnvTest {};

TEST_F(MiqpFaultModels, EndOptimalAtTheOptimumWithAValidBound) {
    const FaultModel models[] = {
        {"miqp-default-wrong.mps", -1009.25, {{{"Heuristics", "0"}}, {{"Cuts", "0"}}}},
        {"miqp-heur0-2var.mps", 5.5, {{{"Heuristics", "0"}}}},
        {"miqp-cuts0-threads4.mps", 557.75, {{{"Cuts", "0"}}, {{"Threads", "4"}}}},
        {"miqp-rootprobe0.mps", 1289.9008264, {{{"KEST_PAR_ROOTPROBE", "0"}}}},
        {"miqp-nodemethod2-nosol.mps", -24.1267123, {{{"NodeMethod", "2"}}}},
    };
    const std::filesystem::path folder = test_data_folder() / "mip-faults";
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no " << folder;
    for (const FaultModel &f : models) {
        SCOPED_TRACE(f.file);
        // The fault settings at one thread, then the defaults.
        std::vector<std::vector<std::pair<const char *, const char *>>> runs;
        for (auto s : f.settings) {
            bool threads = false;
            for (const auto &p : s) threads = threads || std::string(p.first) == "Threads";
            if (!threads) s.push_back({"Threads", "1"});
            runs.push_back(s);
        }
        for (const char *t : {"1", "8", "0"}) runs.push_back({{"Threads", t}});
        for (int turned : {0, 1}) {
            for (const auto &run : runs) {
                std::string label = turned ? "turned," : "as read,";
                for (const auto &p : run) label += std::string(" ") + p.first + " " + p.second;
                SCOPED_TRACE(label);
                KSMmodel *model = nullptr;
                ASSERT_EQ(KSMreadmodel(env, (folder / f.file).string().c_str(), &model), 0);
                if (turned) {
                    ASSERT_NO_FATAL_FAILURE(turn_sense(model));
                }
                KSMenv *menv = KSMgetenv(model);
                for (const auto &p : run) ASSERT_EQ(KSMsetparam(menv, p.first, p.second), 0);
                ASSERT_EQ(KSMoptimize(model), 0);
                int status = 0, count = 0, sense = 1;
                double objval = 0.0, objbound = 0.0, poolbound = 0.0, gap = 0.0;
                ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
                ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
                ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
                EXPECT_EQ(status, KSM_OPTIMAL);
                if (status != KSM_OPTIMAL || count < 1) {
                    ADD_FAILURE() << "status " << status << " with " << count << " solutions";
                    KSMfreemodel(model);
                    continue;
                }
                ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
                ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &objbound), 0);
                ASSERT_EQ(KSMgetdblattr(model, "PoolObjBound", &poolbound), 0);
                ASSERT_EQ(KSMgetdblparam(menv, "MIPGap", &gap), 0);
                const double optimum = turned ? -f.optimum : f.optimum;
                const double tol = 1e-6 * std::max(1.0, std::fabs(optimum));
                // In minimisation form: bound <= objective, the objective
                // never below the optimum and within the gap above it, the
                // bound never above the optimum.
                const double v = sense * objval, b = sense * objbound, o = sense * optimum;
                EXPECT_LE(b, v);
                EXPECT_LE(sense * poolbound, v);
                EXPECT_GE(v, o - tol);
                EXPECT_LE(v, o + gap * std::fabs(o) + tol);
                EXPECT_LE(b, o + tol);
                int n = 0;
                ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
                std::vector<double> x(static_cast<size_t>(n));
                ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
                EXPECT_NEAR(objective_at(model, x), objval, tol);
                expect_feasible_incumbent(model);
                KSMfreemodel(model);
            }
        }
    }
}

}  // namespace
