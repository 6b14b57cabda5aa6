// The PDHGMIP heuristic: its three lines in order with PDHGMIPHeurTime on a
// linear MIP, no "PDHGMIP" text by default, no start on a model with SOS
// constraints, a termination of the run during its inner solve ends the
// inner solve too, and every MIPLIB model reaches its known optimum with
// PDHGMIPHeurTime 2 with every point the MIPSOL callback sees feasible in
// the model as read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "heuristics/pdhgmip_heuristic.h"
#include "kestrum_c.h"
#include "market_split.h"
#include "mip/mip_answer_check.h"
#include "param_names.h"
#include "runtime/env.h"
#include "test_env.h"

namespace {

void append_log(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

struct PdhgRun {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
    ~PdhgRun() {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
    void start(const std::vector<std::pair<std::string, double>> &dbl,
               const std::vector<std::pair<std::string, int>> &ints) {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
        for (const auto &[p, v] : dbl) ASSERT_EQ(KSMsetdblparam(env, p.c_str(), v), 0) << p;
        for (const auto &[p, v] : ints) ASSERT_EQ(KSMsetintparam(env, p.c_str(), v), 0) << p;
        ASSERT_EQ(KSMstartenv(env), 0);
    }
    void read(const std::string &name) {
        const std::string file = (miplib_folder() / (name + ".mps.gz")).string();
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
    }
    void capture() {
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log, &log), 0);
    }
};

// Position of the line starting with prefix, npos when none.
size_t line_at(const std::string &log, const std::string &prefix) {
    size_t pos = 0;
    while (pos < log.size()) {
        if (log.compare(pos, prefix.size(), prefix) == 0) return pos;
        pos = log.find('\n', pos);
        if (pos == std::string::npos) break;
        pos++;
    }
    return std::string::npos;
}

bool has_line_matching(const std::string &log, const std::string &prefix,
                       const std::string &suffix) {
    size_t pos = 0;
    while ((pos = log.find(prefix, pos)) != std::string::npos) {
        const size_t end = log.find('\n', pos);
        const std::string line = log.substr(pos, end - pos);
        if (line.size() >= prefix.size() + suffix.size() &&
            line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
        pos = end;
    }
    return false;
}

TEST(PdhgMipHeuristic, LinesInOrderWhenAskedAndNoTextByDefault) {
    for (const char *name : {"p0201", "egout"}) {
        SCOPED_TRACE(name);
        PdhgRun on;
        ASSERT_NO_FATAL_FAILURE(on.start({{"PDHGMIPHeurTime", 5.0}}, {}));
        ASSERT_NO_FATAL_FAILURE(on.read(name));
        ASSERT_NO_FATAL_FAILURE(on.capture());
        ASSERT_EQ(KSMoptimize(on.model), 0);
        const size_t start = line_at(on.log, "Starting PDHGMIP heuristic\n");
        ASSERT_NE(start, std::string::npos) << on.log;
        const size_t elapsed = on.log.find("Elapsed time for PDHGMIP heuristic: ", start);
        ASSERT_NE(elapsed, std::string::npos);
        EXPECT_TRUE(has_line_matching(on.log, "Elapsed time for PDHGMIP heuristic: ", "s"));
        const size_t found = on.log.find("PDHGMIP found ", elapsed);
        ASSERT_NE(found, std::string::npos);
        EXPECT_TRUE(has_line_matching(on.log, "PDHGMIP found ", " solutions."));
        int status = 0;
        ASSERT_EQ(KSMgetintattr(on.model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        expect_feasible_incumbent(on.model);

        PdhgRun off;
        ASSERT_NO_FATAL_FAILURE(off.start({}, {}));
        ASSERT_NO_FATAL_FAILURE(off.read(name));
        ASSERT_NO_FATAL_FAILURE(off.capture());
        ASSERT_EQ(KSMoptimize(off.model), 0);
        EXPECT_EQ(off.log.find("PDHGMIP"), std::string::npos);
    }
}

// min -sum x with x binary, an SOS1 over all of them and a knapsack row:
// the heuristic does not start.
// The inner solve's environment: PDHG at the root and at the nodes without
// crossover, and the node re-solves started from the node's solution.
TEST(PdhgMipHeuristic, InnerSolveWarmStartsItsFirstOrderNodeResolves) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    EXPECT_EQ(env->context.pdhg_node_warm_start, 0);
    pdhgmip_inner_settings(env);
    EXPECT_EQ(env->pv.Method, 6);
    EXPECT_EQ(env->pv.NodeMethod, 6);
    EXPECT_EQ(env->pv.Crossover, 0);
    EXPECT_EQ(env->context.pdhg_node_warm_start, 1);
    KSMfreeenv(env);
}

TEST(PdhgMipHeuristic, ModelWithSosDoesNotStart) {
    PdhgRun run;
    ASSERT_NO_FATAL_FAILURE(run.start({{"PDHGMIPHeurTime", 5.0}}, {}));
    const int n = 6;
    std::vector<double> obj(n, -1.0), lb(n, 0.0), ub(n, 1.0);
    std::vector<char> vtype(n, 'B');
    ASSERT_EQ(KSMnewmodel(run.env, &run.model, "sos", n, obj.data(), lb.data(), ub.data(),
                          vtype.data(), nullptr),
              0);
    std::vector<int> ind(n);
    std::vector<double> val(n), weight(n);
    for (int j = 0; j < n; j++) {
        ind[j] = j;
        val[j] = j + 1.0;
        weight[j] = j + 1.0;
    }
    ASSERT_EQ(KSMaddconstr(run.model, n, ind.data(), val.data(), '<', 4.0, nullptr), 0);
    const int type = 1, beg = 0;
    ASSERT_EQ(KSMaddsos(run.model, 1, n, &type, &beg, ind.data(), weight.data()), 0);
    ASSERT_EQ(KSMupdatemodel(run.model), 0);
    ASSERT_NO_FATAL_FAILURE(run.capture());
    ASSERT_EQ(KSMoptimize(run.model), 0);
    EXPECT_EQ(run.log.find("Starting PDHGMIP heuristic"), std::string::npos);
    double obj_val = 0.0;
    ASSERT_EQ(KSMgetdblattr(run.model, "ObjVal", &obj_val), 0);
    EXPECT_NEAR(obj_val, -1.0, 1e-9);
}


struct Termination {
    const std::string *log = nullptr;
    int polls_after_start = 0;
};

// Terminates the run at the 20th callback after the heuristic's start
// line, which falls into the inner solve.
int terminate_after_start(KSMmodel *model, void *, int, void *usrdata) {
    auto *t = static_cast<Termination *>(usrdata);
    if (t->log->find("Starting PDHGMIP heuristic") == std::string::npos) return 0;
    if (++t->polls_after_start == 20) KSMterminate(model);
    return 0;
}

// The inner solve without a node limit and with a work budget of 10 units
// (the run's own limit of 20 a backstop): the run ends interrupted, with
// the heuristic's closing lines, before that budget is spent.
TEST(PdhgMipHeuristic, TerminationDuringTheInnerSolveEndsIt) {
    PdhgRun run;
    ASSERT_NO_FATAL_FAILURE(run.start({{"PDHGMIPHeurWork", 10.0}, {"WorkLimit", 20.0}}, {{"KEST_PAR_PDHGMIPHEUR", 2}}));
    ASSERT_NO_FATAL_FAILURE(build_market_split(run.env, 5, 40, 777, &run.model));
    ASSERT_NO_FATAL_FAILURE(run.capture());
    Termination t;
    t.log = &run.log;
    ASSERT_EQ(KSMsetcallbackfunc(run.model, terminate_after_start, &t), 0);
    ASSERT_EQ(KSMoptimize(run.model), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(run.model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_INTERRUPTED);
    EXPECT_GE(t.polls_after_start, 20);
    EXPECT_NE(run.log.find("PDHGMIP found "), std::string::npos);
    double work = 0.0;
    ASSERT_EQ(KSMgetdblattr(run.model, "Work", &work), 0);
    EXPECT_LT(work, 10.0);
}

// Every point the MIPSOL callback of the outer run sees.
struct SeenPoints {
    int columns = 0;
    std::vector<std::vector<double>> points;
    int failures = 0;
};

int record_points(KSMmodel *, void *cbdata, int where, void *usrdata) {
    auto *seen = static_cast<SeenPoints *>(usrdata);
    if (where != CB_WHERE_MIPSOL) return 0;
    std::vector<double> x(seen->columns);
    if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, x.data()) != 0) {
        seen->failures++;
        return 0;
    }
    seen->points.push_back(std::move(x));
    return 0;
}

struct MiplibCase {
    std::string name;
};

class PdhgMipMiplib : public ::testing::TestWithParam<MiplibCase> {};

TEST_P(PdhgMipMiplib, ReachesTheKnownOptimumWithFeasiblePoints) {
    const std::string &name = GetParam().name;
    const double opt = miplib_optimum(miplib_folder(), name);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << name;
    PdhgRun run;
    std::vector<std::pair<std::string, double>> dbl = {{"PDHGMIPHeurTime", 2.0}};
    // bell5 and dcmulti may end within the default MIPGap above their
    // optima: their runs close the gap.
    if (name == "bell5" || name == "dcmulti") dbl.push_back({"MIPGap", 0.0});
    ASSERT_NO_FATAL_FAILURE(run.start(dbl, {}));
    ASSERT_NO_FATAL_FAILURE(run.read(name));
    SeenPoints seen;
    ASSERT_EQ(KSMgetintattr(run.model, "NumVars", &seen.columns), 0);
    ASSERT_EQ(KSMsetcallbackfunc(run.model, record_points, &seen), 0);
    ASSERT_EQ(KSMoptimize(run.model), 0);
    int status = 0;
    double obj = 0.0, bound = 0.0;
    ASSERT_EQ(KSMgetintattr(run.model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    ASSERT_EQ(KSMgetdblattr(run.model, "ObjVal", &obj), 0);
    ASSERT_EQ(KSMgetdblattr(run.model, "ObjBound", &bound), 0);
    EXPECT_NEAR(obj, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
    EXPECT_LE(bound, obj + 1e-6 * std::max(1.0, std::fabs(obj)));
    expect_feasible_incumbent(run.model);
    EXPECT_EQ(seen.failures, 0);
    double feas_tol = 0.0, int_tol = 0.0;
    ASSERT_EQ(KSMgetdblparam(KSMgetenv(run.model), "FeasibilityTol", &feas_tol), 0);
    ASSERT_EQ(KSMgetdblparam(KSMgetenv(run.model), "IntFeasTol", &int_tol), 0);
    for (size_t i = 0; i < seen.points.size(); i++) {
        SCOPED_TRACE(i);
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(run.model, seen.points[i], &v), 0);
        EXPECT_LE(v.bound, feas_tol);
        EXPECT_LE(v.row, feas_tol);
        EXPECT_LE(v.integrality, int_tol);
    }
}

std::vector<MiplibCase> miplib_cases() {
    std::vector<MiplibCase> cases;
    for (const char *m : {"bell3a", "bell5", "dcmulti", "egout", "enigma", "fiber", "flugpl",
                          "gt2", "khb05250", "lseu", "misc03", "mod008", "p0033", "p0201",
                          "p0548", "rgn", "stein27", "vpm2"})
        cases.push_back({m});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, PdhgMipMiplib, ::testing::ValuesIn(miplib_cases()),
                         [](const ::testing::TestParamInfo<MiplibCase> &info) {
                             return info.param.name;
                         });

}  // namespace
