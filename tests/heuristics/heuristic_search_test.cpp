// Whole searches through the public interface under the heuristic
// settings: every MIPLIB model of the shared data reaches its known
// optimum with its point recomputed against the model as read, every
// solution a callback sees is feasible, runs repeat to the bit, the
// limits and interruption end the search with their status, and the log
// shows nothing of the heuristics' sub-models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "held_clock.h"
#include "kestrum_c.h"
#include "log_times.h"
#include "market_split.h"
#include "mip/mip_answer_check.h"
#include "mip/mip_run_figures.h"
#include "param_names.h"
#include "test_env.h"

namespace {

struct HeuristicCase {
    std::string name;  // settings, then the model
    std::string model;
    std::vector<std::pair<std::string, int>> int_params = {};
    std::vector<std::pair<std::string, double>> dbl_params = {};
    int threads = 1;
};

// One solve of a MIPLIB model, with the log captured when asked.
class HeuristicRun {
public:
    explicit HeuristicRun(const HeuristicCase &c) : case_(c) {}
    ~HeuristicRun() { release(); }

    // Reads the model with the case's settings on the environment; a
    // callback and a captured log are installed when given.
    void load(std::string *log = nullptr, KSMcallbackfn callback = nullptr, void *data = nullptr) {
        release();
        ASSERT_EQ(KSMemptyenv(&env_), 0);
        ASSERT_EQ(KSMsetintparam(env_, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(env_, "Threads", case_.threads), 0);
        // bell5, dcmulti and khb05250 may end within the default MIPGap
        // above their optima: their runs close the gap.
        if (case_.model == "bell5" || case_.model == "dcmulti" || case_.model == "khb05250") {
            ASSERT_EQ(KSMsetdblparam(env_, "MIPGap", 0.0), 0);
        }
        for (const auto &[name, value] : case_.int_params) {
            ASSERT_EQ(KSMsetintparam(env_, name.c_str(), value), 0) << name;
        }
        for (const auto &[name, value] : case_.dbl_params) {
            ASSERT_EQ(KSMsetdblparam(env_, name.c_str(), value), 0) << name;
        }
        ASSERT_EQ(KSMstartenv(env_), 0);
        const std::string file = (miplib_folder() / (case_.model + ".mps.gz")).string();
        ASSERT_EQ(KSMreadmodel(env_, file.c_str(), &model_), 0);
        if (log != nullptr) capture_model_log(model_, log);
        if (callback != nullptr) {
            ASSERT_EQ(KSMsetcallbackfunc(model_, callback, data), 0);
        }
    }
    void optimize() { ASSERT_EQ(KSMoptimize(model_), 0) << KSMgeterrormsg(env_); }
    KSMmodel *model() const { return model_; }

private:
    void release() {
        KSMfreemodel(model_);
        KSMfreeenv(env_);
        model_ = nullptr;
        env_ = nullptr;
    }
    HeuristicCase case_;
    KSMenv *env_ = nullptr;
    KSMmodel *model_ = nullptr;
};

// The finished run against the known optimum: optimal, the objective
// within 1e-6 relative, the bound not above it, the point feasible in the
// model as read.
void expect_optimum(KSMmodel *model, double opt) {
    int status = 0, sol_count = 0;
    double obj = 0.0, bound = 0.0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, KSM_OPTIMAL);
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &sol_count), 0);
    ASSERT_GE(sol_count, 1);
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    EXPECT_NEAR(obj, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
    EXPECT_LE(bound, obj + 1e-6 * std::max(1.0, std::fabs(obj)));
    expect_feasible_incumbent(model);
}

// The lines of text that start with prefix.
std::vector<std::string> lines_starting(const std::string &text, const std::string &prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

// Lines that contain needle.
int count_containing(const std::string &text, const std::string &needle) {
    int count = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.find(needle) != std::string::npos) count++;
    return count;
}

const char *const kModels[] = {"bell3a", "bell5",    "dcmulti", "egout", "enigma", "fiber",
                               "flugpl", "gt2",      "khb05250", "lseu", "misc03", "mod008",
                               "p0033",  "p0201",    "p0548",   "rgn",  "stein27", "vpm2"};

class HeuristicsMiplib : public ::testing::TestWithParam<HeuristicCase> {
protected:
    double optimum() const { return miplib_optimum(miplib_folder(), GetParam().model); }
};

TEST_P(HeuristicsMiplib, ReachesTheKnownOptimum) {
    const HeuristicCase &c = GetParam();
    const double opt = optimum();
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model;
    HeuristicRun run(c);
    ASSERT_NO_FATAL_FAILURE(run.load());
    ASSERT_NO_FATAL_FAILURE(run.optimize());
    ASSERT_NO_FATAL_FAILURE(expect_optimum(run.model(), opt));
}

// The forced heuristics, each alone at the root (KEST_PAR_FORCEHEUR).
const int kForcedIds[] = {8, 9, 10, 12, 14, 15, 16, 18, 19, 20, 21, 22, 37, 55};

std::vector<HeuristicCase> optimum_cases() {
    struct Setting {
        std::string name;
        std::vector<std::pair<std::string, int>> ints;
        std::vector<std::pair<std::string, double>> dbls;
    };
    const Setting settings[] = {
        {"heuristics0", {}, {{"Heuristics", 0.0}}},
        {"heuristics005", {}, {{"Heuristics", 0.05}}},
        {"heuristics05", {}, {{"Heuristics", 0.5}}},
        {"heuristics1", {}, {{"Heuristics", 1.0}}},
        {"rins0", {{"RINS", 0}}, {}},
        {"rins10", {{"RINS", 10}}, {}},
        {"submipnodes10", {{"SubMIPNodes", 10}}, {}},
        {"submipnodes500", {{"SubMIPNodes", 500}}, {}},
        {"cuts0", {{"Cuts", 0}}, {}},
        {"cutsdefault", {}, {}},
        {"preheur0", {{"KEST_PAR_PREPREHEUR", 0}}, {}},
    };
    std::vector<HeuristicCase> cases;
    for (const Setting &s : settings)
        for (const char *m : kModels)
            cases.push_back({s.name + "_" + m, m, s.ints, s.dbls});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, HeuristicsMiplib, ::testing::ValuesIn(optimum_cases()),
                         CaseName());

// Every point a MIPSOL callback receives is feasible in the model as read.
struct SolutionWatch {
    int columns = 0;
    std::vector<std::vector<double>> points;
    int failures = 0;
};

int watch_solutions(KSMmodel *, void *cbdata, int where, void *usrdata) {
    auto *watch = static_cast<SolutionWatch *>(usrdata);
    if (where != CB_WHERE_MIPSOL) return 0;
    std::vector<double> x(watch->columns);
    if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, x.data()) != 0) {
        watch->failures++;
        return 0;
    }
    watch->points.push_back(std::move(x));
    return 0;
}

class HeuristicsMiplibPoints : public HeuristicsMiplib {};

TEST_P(HeuristicsMiplibPoints, EveryReportedSolutionIsFeasible) {
    const HeuristicCase &c = GetParam();
    const double opt = optimum();
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model;
    HeuristicRun run(c);
    SolutionWatch watch;
    ASSERT_NO_FATAL_FAILURE(run.load(nullptr, &watch_solutions, &watch));
    ASSERT_EQ(KSMgetintattr(run.model(), "NumVars", &watch.columns), 0);
    ASSERT_NO_FATAL_FAILURE(run.optimize());
    ASSERT_NO_FATAL_FAILURE(expect_optimum(run.model(), opt));
    EXPECT_EQ(watch.failures, 0);
    EXPECT_GE(watch.points.size(), 1u);
    double feas_tol = 0.0, int_tol = 0.0;
    ASSERT_EQ(KSMgetdblparam(KSMgetenv(run.model()), "FeasibilityTol", &feas_tol), 0);
    ASSERT_EQ(KSMgetdblparam(KSMgetenv(run.model()), "IntFeasTol", &int_tol), 0);
    for (size_t i = 0; i < watch.points.size(); i++) {
        SCOPED_TRACE(i);
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(run.model(), watch.points[i], &v), 0);
        EXPECT_LE(v.bound, feas_tol);
        EXPECT_LE(v.row, feas_tol);
        EXPECT_LE(v.integrality, int_tol);
    }
}

std::vector<HeuristicCase> point_cases() {
    std::vector<HeuristicCase> cases;
    for (const auto &[name, h] : std::vector<std::pair<std::string, double>>{
             {"heuristics005", 0.05}, {"heuristics05", 0.5}, {"heuristics1", 1.0}})
        for (const char *m : kModels) cases.push_back({name + "_" + m, m, {}, {{"Heuristics", h}}});
    // The settings that switch single heuristics on or off: the pump, the
    // zero-objective and MinRel copies and the greedy fixing at the root
    // and at every node, and no hail-mary attempt.
    for (const auto &[name, param, value] : std::vector<std::tuple<std::string, std::string, int>>{
             {"defaults", "Seed", 0},
             {"pumppasses20", "PumpPasses", 20},
             {"zeroobjnodes100", "ZeroObjNodes", 100},
             {"minrelnodes100", "MinRelNodes", 100},
             {"hailmary0", "KEST_PAR_HAILMARY", 0},
             {"greedyheur1", "KEST_PAR_GREEDYHEUR", 1}})
        for (const char *m : kModels) cases.push_back({name + "_" + m, m, {{param, value}}, {}});
    // The fixed-charge network repair off (set, so the row stays whatever
    // the default) and on, the two-opt improvement off and unlimited.
    for (const auto &[name, param, value] : std::vector<std::tuple<std::string, std::string, int>>{
             {"fixedcharge0", "KEST_PAR_FIXEDCHARGE", 0},
             {"fixedcharge1", "KEST_PAR_FIXEDCHARGE", 1},
             {"cardtwoopt0", "KEST_PAR_CARDTWOOPT", 0},
             {"cardtwoopt2", "KEST_PAR_CARDTWOOPT", 2}})
        for (const char *m : kModels) cases.push_back({name + "_" + m, m, {{param, value}}, {}});
    // The sub-MIP heuristics of the lurking bound (whose raised bound the
    // optimum check holds to ObjBound <= ObjVal), int2bin, the
    // infeasibility improvement and RelaxObj, each switched on, and the
    // lurking bound forced at the root.
    for (const auto &[name, param, value] : std::vector<std::tuple<std::string, std::string, int>>{
             {"lurkbdheur1", "KEST_PAR_LURKBDHEUR", 1},
             {"int2binnodes100", "KEST_PAR_INT2BINNODES", 100},
             {"infimproveheur2", "KEST_PAR_INFIMPROVEHEUR", 2},
             {"relaxheur1", "KEST_PAR_RELAXHEUR", 1},
             {"forceheur38", "KEST_PAR_FORCEHEUR", 38}})
        for (const char *m : kModels) cases.push_back({name + "_" + m, m, {{param, value}}, {}});
    // Each forced heuristic at the root, then RINS around what it found,
    // and all of them.
    for (const int id : kForcedIds)
        for (const char *m : kModels)
            cases.push_back({"forceheur" + std::to_string(id) + "_" + m, m,
                             {{"KEST_PAR_FORCEHEUR", id}}, {}});
    for (const char *m : kModels)
        cases.push_back({std::string("forceheurall_") + m, m, {{"KEST_PAR_FORCEHEUR", -1}}, {}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, HeuristicsMiplibPoints, ::testing::ValuesIn(point_cases()),
                         CaseName());

// Two runs with equal settings give equal figures and equal heuristic
// lines in the node log.
class HeuristicsMiplibRepeat : public HeuristicsMiplib {};

TEST_P(HeuristicsMiplibRepeat, TwoRunsAreAlike) {
    const HeuristicCase &c = GetParam();
    const double opt = optimum();
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model;
    MipRunFigures figures[2];
    std::vector<std::string> heuristic_lines[2];
    for (int r = 0; r < 2; r++) {
        HeuristicRun run(c);
        std::string log;
        ASSERT_NO_FATAL_FAILURE(run.load(&log));
        ASSERT_NO_FATAL_FAILURE(run.optimize());
        ASSERT_NO_FATAL_FAILURE(expect_optimum(run.model(), opt));
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(run.model(), &figures[r]));
        heuristic_lines[r] = heuristic_node_lines_without_times(log);
    }
    expect_same_run(figures[0], figures[1]);
    EXPECT_EQ(figures[0].obj_val, figures[1].obj_val);
    EXPECT_EQ(heuristic_lines[0], heuristic_lines[1]);
}

std::vector<HeuristicCase> repeat_cases() {
    std::vector<HeuristicCase> cases;
    for (const char *m : kModels) {
        cases.push_back({std::string("threads8_") + m, m, {}, {}, 8});
        cases.push_back(
            {std::string("threads4_heuristics05_") + m, m, {}, {{"Heuristics", 0.5}}, 4});
    }
    for (const char *m : {"p0201", "stein27", "misc03", "lseu", "mod008", "bell3a"}) {
        // The greedy fixing at every node, on the workers of the
        // deterministic phases.
        cases.push_back({std::string("threads4_greedyheur1_") + m, m,
                         {{"KEST_PAR_GREEDYHEUR", 1}}, {}, 4});
    }
    // Each forced heuristic on eight threads, on models where it runs at
    // nodes of the deterministic phases.
    for (const int id : kForcedIds)
        for (const char *m : {"p0201", "misc03", "lseu"})
            cases.push_back({"threads8_forceheur" + std::to_string(id) + "_" + m, m,
                             {{"KEST_PAR_FORCEHEUR", id}}, {}, 8});
    // The zero-objective and MinRel copies take threads of the search (on
    // enigma both run at the root).
    for (const char *m : {"p0201", "misc03", "enigma"}) {
        cases.push_back({std::string("threads4_zeroobjnodes100_") + m, m, {{"ZeroObjNodes", 100}},
                         {}, 4});
        cases.push_back({std::string("threads4_minrelnodes100_") + m, m, {{"MinRelNodes", 100}},
                         {}, 4});
    }
    // The feasibility pump at the root of eight-thread searches.
    for (const char *m : {"p0201", "stein27", "misc03"})
        cases.push_back({std::string("threads8_pumppasses20_") + m, m, {{"PumpPasses", 20}}, {}, 8});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Models, HeuristicsMiplibRepeat, ::testing::ValuesIn(repeat_cases()),
                         CaseName());

class HeuristicsMiplibLog : public ::testing::Test {
protected:
    static bool have(const char *model) {
        return !std::isnan(miplib_optimum(miplib_folder(), model));
    }
};

// Without heuristics no node-log line is a heuristic's, on models whose
// root relaxation is fractional.
TEST_F(HeuristicsMiplibLog, HeuristicsZeroLogsNoHeuristicSolution) {
    for (const char *m : {"stein27", "p0201"}) {
        SCOPED_TRACE(m);
        if (!have(m)) GTEST_SKIP() << "no model " << m;
        HeuristicRun run({m, m, {}, {{"Heuristics", 0.0}}});
        std::string log;
        ASSERT_NO_FATAL_FAILURE(run.load(&log));
        ASSERT_NO_FATAL_FAILURE(run.optimize());
        ASSERT_NO_FATAL_FAILURE(expect_optimum(run.model(), miplib_optimum(miplib_folder(), m)));
        double nodes = 0.0;
        ASSERT_EQ(KSMgetdblattr(run.model(), "NodeCount", &nodes), 0);
        EXPECT_GE(nodes, 1.0);
        EXPECT_TRUE(heuristic_node_lines_without_times(log).empty()) << log;
        EXPECT_GE(lines_starting(log, "*").size(), 1u) << log;
        EXPECT_GE(count_containing(log, "Explored "), 1) << log;
    }
}

// The feasibility pump writes nothing while PumpPasses is below 1 (its
// default -1 included); with 30 passes on models whose root relaxation
// is fractional and whose first distance LP is not integral it writes its
// progress line of pass 1, later ones in pass order, and one closing line
// of at most 30 passes (enigma runs them out), and the search still
// reaches the optimum.
TEST_F(HeuristicsMiplibLog, FeasibilityPumpLines) {
    for (const char *m : {"stein27", "p0201"}) {
        SCOPED_TRACE(m);
        if (!have(m)) GTEST_SKIP() << "no model " << m;
        const double opt = miplib_optimum(miplib_folder(), m);
        for (const int passes : {-1, 0}) {
            SCOPED_TRACE(passes);
            HeuristicRun run({m, m, {{"PumpPasses", passes}}, {}});
            std::string log;
            ASSERT_NO_FATAL_FAILURE(run.load(&log));
            ASSERT_NO_FATAL_FAILURE(run.optimize());
            ASSERT_NO_FATAL_FAILURE(expect_optimum(run.model(), opt));
            EXPECT_TRUE(lines_starting(log, "Feasibility pump").empty()) << log;
        }
    }
    // (On lseu the incumbent improved by the local search before the pump
    // makes its first distance LP integral: one line only.)
    for (const char *m : {"p0033", "enigma"}) {
        SCOPED_TRACE(m);
        if (!have(m)) GTEST_SKIP() << "no model " << m;
        const double opt = miplib_optimum(miplib_folder(), m);
        // The wide-split cuts stay off: they change the root enough that
        // the pump can print a single line.
        HeuristicRun run({m, m, {{"PumpPasses", 30}, {"KEST_PAR_WIDESPLITCUTS", 0}}, {}});
        std::string log;
        ASSERT_NO_FATAL_FAILURE(run.load(&log));
        ASSERT_NO_FATAL_FAILURE(run.optimize());
        ASSERT_NO_FATAL_FAILURE(expect_optimum(run.model(), opt));
        const std::vector<std::string> lines = lines_starting(log, "Feasibility pump");
        ASSERT_GE(lines.size(), 2u) << log;
        int last_pass = 0;
        for (size_t k = 0; k + 1 < lines.size(); k++) {
            SCOPED_TRACE(lines[k]);
            int pass = 0;
            double violation = -1.0, seconds = -1.0;
            char unit = 0;
            ASSERT_EQ(std::sscanf(lines[k].c_str(),
                                  "Feasibility pump: pass %d, min int violation %lf, total "
                                  "elapsed time %lf%c",
                                  &pass, &violation, &seconds, &unit),
                      4);
            EXPECT_EQ(unit, 's');
            if (k == 0) {
                EXPECT_EQ(pass, 1);
            }
            EXPECT_GT(pass, last_pass);
            EXPECT_LT(pass, 30);
            EXPECT_GE(violation, 0.0);
            last_pass = pass;
        }
        const std::string &closing = lines.back();
        int n = 0;
        char tail[64] = {0};
        if (std::sscanf(closing.c_str(), "Feasibility pump: pass %d, found feasible %63s", &n,
                        tail) == 2) {
            EXPECT_STREQ(tail, "solution");
        } else {
            ASSERT_EQ(std::sscanf(closing.c_str(), "Feasibility pump: no solution found in %d %63s",
                                  &n, tail),
                      2)
                << closing;
            EXPECT_STREQ(tail, "passes");
        }
        EXPECT_GE(n, last_pass);
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 30);
    }
}

// The sub-models of the heuristics print nothing: one summary of the
// search and no parameter lines.
TEST_F(HeuristicsMiplibLog, SubModelsStayOutOfTheLog) {
    if (!have("stein27")) GTEST_SKIP() << "no model stein27";
    HeuristicRun run({"stein27", "stein27", {{"RINS", 10}}, {}});
    std::string log;
    ASSERT_NO_FATAL_FAILURE(run.load(&log));
    ASSERT_NO_FATAL_FAILURE(run.optimize());
    const double opt = miplib_optimum(miplib_folder(), "stein27");
    ASSERT_NO_FATAL_FAILURE(expect_optimum(run.model(), opt));
    EXPECT_EQ(count_containing(log, "Explored "), 1) << log;
    EXPECT_EQ(count_containing(log, "Best objective "), 1) << log;
    EXPECT_EQ(count_containing(log, "Set parameter"), 0) << log;
}

// A terminate request from the MIP callback ends the search interrupted.
int terminate_in_mip(KSMmodel *model, void *, int where, void *usrdata) {
    if (where == CB_WHERE_MIP) {
        ++*static_cast<int *>(usrdata);
        KSMterminate(model);
    }
    return 0;
}

TEST_F(HeuristicsMiplibLog, TerminateFromTheMipCallbackInterrupts) {
    for (const double h : {0.05, 1.0}) {
        SCOPED_TRACE(h);
        if (!have("stein27")) GTEST_SKIP() << "no model stein27";
        HeuristicRun run({"stein27", "stein27", {}, {{"Heuristics", h}}});
        int calls = 0;
        ASSERT_NO_FATAL_FAILURE(run.load(nullptr, &terminate_in_mip, &calls));
        ASSERT_NO_FATAL_FAILURE(run.optimize());
        int status = 0;
        ASSERT_EQ(KSMgetintattr(run.model(), "Status", &status), 0);
        EXPECT_EQ(status, KSM_INTERRUPTED);
        EXPECT_GE(calls, 1);
        int sol_count = 0;
        ASSERT_EQ(KSMgetintattr(run.model(), "SolCount", &sol_count), 0);
        if (sol_count > 0) expect_feasible_incumbent(run.model());
    }
}

// A time limit that passes while the root's heuristics run, with eight
// threads: the clock is held and moved past the limit when a root
// heuristic reports its first solution, so that the run ends at its time
// limit whatever the machine's speed.  A limit of one second makes the
// limit test read the clock again after little work.
struct ClockJump {
    HeldClock *clock = nullptr;
    int jumps = 0;
};

int jump_at_root_solution(KSMmodel *, void *cbdata, int where, void *usrdata) {
    auto *jump = static_cast<ClockJump *>(usrdata);
    if (where != CB_WHERE_MIPSOL || jump->jumps > 0) return 0;
    double nodes = -1.0;
    if (KSMcbget(cbdata, where, CB_MIPSOL_NODES, &nodes) != 0 || nodes != 0.0) return 0;
    jump->clock->advance(1000.0);
    jump->jumps++;
    return 0;
}

TEST_F(HeuristicsMiplibLog, ATimeLimitPassedDuringRootHeuristicsEndsTheSearchAtIt) {
    for (const char *m : {"stein27", "p0201", "misc03"}) {
        SCOPED_TRACE(m);
        if (!have(m)) GTEST_SKIP() << "no model " << m;
        HeldClock clock;
        HeuristicRun run({m, m, {}, {{"TimeLimit", 1.0}, {"Heuristics", 0.5}}, 8});
        ClockJump jump{&clock, 0};
        ASSERT_NO_FATAL_FAILURE(run.load(nullptr, &jump_at_root_solution, &jump));
        ASSERT_NO_FATAL_FAILURE(run.optimize());
        ASSERT_EQ(jump.jumps, 1) << "no solution at the root";
        int status = 0, sol_count = 0;
        ASSERT_EQ(KSMgetintattr(run.model(), "Status", &status), 0);
        EXPECT_EQ(status, KSM_TIME_LIMIT);
        ASSERT_EQ(KSMgetintattr(run.model(), "SolCount", &sol_count), 0);
        EXPECT_GE(sol_count, 1);
        expect_feasible_incumbent(run.model());
    }
}


TEST(HeuristicSearchLimits, WorkLimitEndsAMarketSplitSearch) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 1.0), 0);
    ASSERT_EQ(KSMsetdblparam(env, "WorkLimit", 0.5), 0);
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(build_market_split(env, 5, 40, 17, &model));
    ASSERT_EQ(KSMoptimize(model), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_WORK_LIMIT);
    double work = 0.0, heuristics = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "Work", &work), 0);
    EXPECT_GE(work, 0.5);
    // The parameters read as set.
    ASSERT_EQ(KSMgetdblparam(KSMgetenv(model), "Heuristics", &heuristics), 0);
    EXPECT_EQ(heuristics, 1.0);
    int sol_count = 0;
    ASSERT_EQ(KSMgetintattr(model, "SolCount", &sol_count), 0);
    if (sol_count > 0) expect_feasible_incumbent(model);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// The heuristics never change a parameter of the search's environment:
// MinRelNodes and MIPFocus read as the user set them after optimize.
TEST(HeuristicSearchParameters, MinRelSettingsReadAsSet) {
    struct Case {
        int minrel_nodes, focus;
    };
    for (const Case c : {Case{-1, 0}, Case{-1, 1}, Case{100, 0}, Case{100, 3}}) {
        SCOPED_TRACE(c.minrel_nodes);
        SCOPED_TRACE(c.focus);
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        ASSERT_EQ(KSMsetintparam(env, "MinRelNodes", c.minrel_nodes), 0);
        ASSERT_EQ(KSMsetintparam(env, "MIPFocus", c.focus), 0);
        KSMmodel *model = nullptr;
        ASSERT_NO_FATAL_FAILURE(build_market_split(env, 2, 12, 5, &model));
        ASSERT_EQ(KSMoptimize(model), 0);
        int status = 0, minrel = 0, focus = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        expect_feasible_incumbent(model);
        for (KSMenv *e : {env, KSMgetenv(model)}) {
            ASSERT_EQ(KSMgetintparam(e, "MinRelNodes", &minrel), 0);
            ASSERT_EQ(KSMgetintparam(e, "MIPFocus", &focus), 0);
            EXPECT_EQ(minrel, c.minrel_nodes);
            EXPECT_EQ(focus, c.focus);
        }
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

// The lines of text after the first line that contains needle; none when
// no line does.
std::vector<std::string> lines_after(const std::string &text, const std::string &needle) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    bool seen = false;
    while (std::getline(in, line)) {
        if (seen) out.push_back(line);
        if (!seen && line.find(needle) != std::string::npos) seen = true;
    }
    return out;
}

// How many of the lines contain one of the needles.
int count_any(const std::vector<std::string> &lines, const std::vector<std::string> &needles) {
    int count = 0;
    for (const std::string &line : lines)
        for (const std::string &needle : needles)
            if (line.find(needle) != std::string::npos) count++;
    return count;
}

const std::vector<std::string> kZeroObjResults = {
    "No solution found by zero objective heuristic",
    "Feasible solution found by zero objective heuristic at node",
    "Solution found by zero-objective heuristic did not satisfy tolerances",
    "Model proven infeasible by zero objective heuristic"};
const std::vector<std::string> kMinRelResults = {
    "Feasible solution found by MinRel heuristic at node", "No solution found by MinRel heuristic",
    "Model proven infeasible by MinRel heuristic",
    "Solution found by MinRel heuristic did not satisfy tolerances"};

// One search of a model built here, with its log captured.
struct BuiltRun {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
    ~BuiltRun() {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
};

// Rows sum_j a_ij x_j = d_i over binary x, a_ij in [1, 100] and d_i half
// the row's sum, every column at cost 1; with slack set, each row also
// gets a continuous column in [0, 1000] at cost 100.  (2, 14, 10) has a
// single 0-1 solution, (3, 12, 1) none.
void build_exact_split(KSMenv *env, int rows, int cols, uint64_t seed, bool slack,
                       KSMmodel **out) {
    const int n = cols + (slack ? rows : 0);
    std::vector<double> obj(size_t(n), 1.0), lb(size_t(n), 0.0), ub(size_t(n), 1.0);
    std::vector<char> vtype(size_t(n), 'B');
    for (int k = cols; k < n; k++) {
        obj[size_t(k)] = 100.0;
        ub[size_t(k)] = 1000.0;
        vtype[size_t(k)] = 'C';
    }
    ASSERT_EQ(KSMnewmodel(env, out, "exact_split", n, obj.data(), lb.data(), ub.data(),
                          vtype.data(), nullptr),
              0);
    uint64_t state = seed;
    for (int i = 0; i < rows; i++) {
        std::vector<int> ind;
        std::vector<double> val;
        double sum = 0.0;
        for (int j = 0; j < cols; j++) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            ind.push_back(j);
            val.push_back(static_cast<double>((state >> 33) % 100) + 1.0);
            sum += val.back();
        }
        if (slack) {
            ind.push_back(cols + i);
            val.push_back(1.0);
        }
        ASSERT_EQ(KSMaddconstr(*out, static_cast<int>(ind.size()), ind.data(), val.data(), '=',
                               std::floor(sum / 2.0), nullptr),
                  0);
    }
    ASSERT_EQ(KSMupdatemodel(*out), 0);
}

void solve_split(BuiltRun *run, int rows, int cols, uint64_t seed,
                 const std::vector<std::pair<std::string, int>> &ints) {
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&run->env, 1));
    for (const auto &[name, value] : ints) ASSERT_EQ(KSMsetintparam(run->env, name.c_str(), value), 0);
    ASSERT_NO_FATAL_FAILURE(build_exact_split(run->env, rows, cols, seed, false, &run->model));
    capture_model_log(run->model, &run->log);
    ASSERT_EQ(KSMoptimize(run->model), 0);
}

// ZeroObjNodes -1 and 0 write none of the heuristic's lines; a positive
// count on a search without an incumbent at its last root call writes the
// exploring line and then one result.
TEST(HeuristicSearchZeroObjective, NodeSettingDecidesTheLines) {
    for (const int nodes : {-1, 0, 100}) {
        SCOPED_TRACE(nodes);
        BuiltRun run;
        ASSERT_NO_FATAL_FAILURE(solve_split(&run, 2, 14, 10, {{"ZeroObjNodes", nodes}}));
        int status = 0;
        ASSERT_EQ(KSMgetintattr(run.model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        expect_feasible_incumbent(run.model);
        const int exploring = count_containing(run.log, "nodes in zero objective heuristic");
        if (nodes <= 0) {
            EXPECT_EQ(exploring, 0) << run.log;
            for (const std::string &line : kZeroObjResults)
                EXPECT_EQ(count_containing(run.log, line), 0) << run.log;
        } else {
            EXPECT_EQ(count_containing(run.log, "Exploring 100 nodes in zero objective heuristic"),
                      1)
                << run.log;
            const auto after = lines_after(run.log, "Exploring 100 nodes in zero objective");
            EXPECT_EQ(count_any(after, kZeroObjResults), 1) << run.log;
        }
    }
}

// MinRelNodes 0 writes no MinRel line; 100 explores that many nodes of the
// copy on a root-fractional search without an incumbent and says what it
// found once.
TEST(HeuristicSearchMinRel, NodeSettingDecidesTheLines) {
    for (const int nodes : {0, 100}) {
        SCOPED_TRACE(nodes);
        BuiltRun run;
        ASSERT_NO_FATAL_FAILURE(solve_split(&run, 2, 14, 10, {{"MinRelNodes", nodes}}));
        int status = 0;
        ASSERT_EQ(KSMgetintattr(run.model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        expect_feasible_incumbent(run.model);
        if (nodes == 0) {
            // (The parameter itself may be listed among the settings.)
            EXPECT_EQ(count_containing(run.log, "MinRel heuristic"), 0) << run.log;
            EXPECT_EQ(count_containing(run.log, "MinRel:"), 0) << run.log;
        } else {
            EXPECT_EQ(count_containing(run.log, "Exploring 100 nodes in MinRel heuristic"), 1)
                << run.log;
            const auto after = lines_after(run.log, "Exploring 100 nodes in MinRel heuristic");
            EXPECT_EQ(count_any(after, kMinRelResults), 1) << run.log;
        }
    }
}

// min sum_j x_j^2 - c_j x_j over integers in [0, 5] with sum_j x_j <= 13,
// whose relaxation puts the columns at halves: the optimum, enumerated,
// is given as the start.
TEST(HeuristicSearchZeroObjective, ConvexMiqpWithAnOptimalStartStaysOptimal) {
    const std::vector<double> c = {4, 6, 8, 4, 6, 8};
    const int n = static_cast<int>(c.size());
    double best = 1e100;
    std::vector<double> best_x(c.size(), 0.0);
    for (int code = 0; code < 46656; code++) {
        std::vector<double> x(c.size(), 0.0);
        double sum = 0.0, value = 0.0;
        for (int j = 0, rest = code; j < n; j++, rest /= 6) {
            x[size_t(j)] = rest % 6;
            sum += x[size_t(j)];
            value += x[size_t(j)] * x[size_t(j)] - c[size_t(j)] * x[size_t(j)];
        }
        if (sum <= 13.0 && value < best) {
            best = value;
            best_x = x;
        }
    }
    BuiltRun run;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&run.env, 1));
    ASSERT_EQ(KSMsetintparam(run.env, "ZeroObjNodes", 100), 0);
    const size_t cols = c.size();
    std::vector<double> obj(cols, 0.0), lb(cols, 0.0), ub(cols, 5.0), one(cols, 1.0);
    std::vector<char> types(cols, 'I');
    std::vector<int> ind(cols, 0);
    for (int j = 0; j < n; j++) {
        obj[size_t(j)] = -c[size_t(j)];
        ind[size_t(j)] = j;
    }
    ASSERT_EQ(KSMnewmodel(run.env, &run.model, "miqp", n, obj.data(), lb.data(), ub.data(),
                          types.data(), nullptr),
              0);
    ASSERT_EQ(KSMaddqpterms(run.model, n, ind.data(), ind.data(), one.data()), 0);
    ASSERT_EQ(KSMaddconstr(run.model, n, ind.data(), one.data(), '<', 13.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(run.model), 0);
    ASSERT_EQ(KSMsetdblattrarray(run.model, "Start", 0, n, best_x.data()), 0);
    capture_model_log(run.model, &run.log);
    ASSERT_EQ(KSMoptimize(run.model), 0);
    ASSERT_NO_FATAL_FAILURE(expect_optimum(run.model, best));
    EXPECT_EQ(count_containing(run.log, "proven infeasible"), 0) << run.log;
}

// Three equations over twelve binaries with no 0-1 solution: without
// cuts the root leaves them open, and the heuristic that runs proves the
// search infeasible, which then ends without a solution.  The same rows
// with slack columns and a start are feasible, and no copy claims
// infeasibility there.
TEST(HeuristicSearchMinRel, InfeasibleSplitEndsInfeasibleAndAFeasibleStartNeverDoes) {
    struct Case {
        int zero_obj_nodes, minrel_nodes;
        bool slack;
        const char *claim;  // the line expected, or null
    };
    const Case cases[] = {
        {100, 0, false, "Model proven infeasible by zero objective heuristic"},
        {0, 100, false, "Model proven infeasible by MinRel heuristic"},
        {100, 100, true, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.claim != nullptr ? c.claim : "feasible");
        BuiltRun run;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&run.env, 1));
        ASSERT_EQ(KSMsetintparam(run.env, "MinRelNodes", c.minrel_nodes), 0);
        ASSERT_EQ(KSMsetintparam(run.env, "ZeroObjNodes", c.zero_obj_nodes), 0);
        ASSERT_EQ(KSMsetintparam(run.env, "Cuts", 0), 0);
        ASSERT_NO_FATAL_FAILURE(build_exact_split(run.env, 3, 12, 1, c.slack, &run.model));
        if (c.slack) {
            // Every binary at 0, the slacks at the right-hand sides.
            int n = 0, m = 0;
            ASSERT_EQ(KSMgetintattr(run.model, "NumVars", &n), 0);
            ASSERT_EQ(KSMgetintattr(run.model, "NumConstrs", &m), 0);
            std::vector<double> start(size_t(n), 0.0), rhs(size_t(m), 0.0);
            ASSERT_EQ(KSMgetdblattrarray(run.model, "RHS", 0, m, rhs.data()), 0);
            for (int i = 0; i < m; i++) start[size_t(12 + i)] = rhs[size_t(i)];
            ASSERT_EQ(KSMsetdblattrarray(run.model, "Start", 0, n, start.data()), 0);
        }
        capture_model_log(run.model, &run.log);
        ASSERT_EQ(KSMoptimize(run.model), 0);
        int status = 0, sol_count = -1;
        ASSERT_EQ(KSMgetintattr(run.model, "Status", &status), 0);
        ASSERT_EQ(KSMgetintattr(run.model, "SolCount", &sol_count), 0);
        if (c.claim == nullptr) {
            EXPECT_EQ(status, KSM_OPTIMAL);
            EXPECT_GE(sol_count, 1);
            expect_feasible_incumbent(run.model);
            EXPECT_EQ(count_containing(run.log, "proven infeasible"), 0) << run.log;
        } else {
            EXPECT_EQ(count_containing(run.log, c.claim), 1) << run.log;
            EXPECT_EQ(count_containing(run.log, "proven infeasible"), 1) << run.log;
            EXPECT_EQ(status, KSM_INFEASIBLE);
            EXPECT_EQ(sol_count, 0);
        }
    }
}

}  // namespace
