// The heuristics before the root relaxation: blind fixing on a search in
// its five orders with its gates, the sequence's early returns, and whole
// solves with the feasibility jump on and off (the log's order of the
// first solution and the root relaxation, the optimum kept, repeated runs
// equal, MIPLIB models).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "heuristic_search.h"
#include "heuristics/no_incumbent.h"
#include "kestrum_c.h"
#include "log_times.h"
#include "mip/counted_env.h"
#include "mip/mip_answer_check.h"
#include "mip/mip_run_figures.h"
#include "mip/random_mip.h"
#include "mip/search/mip_codes.h"
#include "mip/search/mip_queries.h"
#include "mip/search/mip_search.h"
#include "model/model_scaling.h"
#include "param_names.h"
#include "runtime/env.h"
#include "runtime/threads.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

// Integer columns in [0, 4] with covering rows of varied coefficients
// and one capacity row, met by a hidden point.
TestMip covering_mip(int n, int k, unsigned seed) {
    Lcg g{seed};
    TestMip m;
    std::vector<double> hidden(n);
    for (int j = 0; j < n; j++) {
        m.obj.push_back(1.0 + static_cast<double>(g.next() % 7));
        m.lb.push_back(0.0);
        m.ub.push_back(4.0);
        m.types.push_back('I');
        hidden[j] = static_cast<double>(g.next() % 3);
    }
    TestRow capacity;
    double w_sum = 0.0;
    for (int j = 0; j < n; j++) {
        capacity.ind.push_back(j);
        capacity.val.push_back(1.0 + static_cast<double>(g.next() % 5));
        w_sum += capacity.val.back() * hidden[j];
    }
    capacity.sense = '<';
    capacity.rhs = std::ceil(w_sum);
    for (int r = 0; r < k; r++) {
        TestRow cover;
        double a_sum = 0.0;
        for (int j = 0; j < n; j++) {
            if (g.next() % 3 == 0) continue;
            cover.ind.push_back(j);
            cover.val.push_back(1.0 + static_cast<double>(g.next() % 6));
            a_sum += cover.val.back() * hidden[j];
        }
        cover.sense = '>';
        cover.rhs = std::floor(0.8 * a_sum);
        if (!cover.ind.empty()) m.rows.push_back(cover);
    }
    m.rows.push_back(capacity);
    return m;
}

class BlindFixing : public QuietEnvTest {};

// Each order fixes the columns and solves the rest: a point of the model
// under source 5, unless the order does not apply to the model.
TEST_F(BlindFixing, OrdersFixAndSolveTheRest) {
    struct Case {
        const char *name;
        TestMip mip;
        int32_t type;
        bool runs;
    };
    // Equal coefficients on every row: no spread for order 2.
    TestMip flat = generated_assignment_mip(4, 3);
    const Case cases[] = {
        {"ascending", covering_mip(14, 4, 1), 0, true},
        {"descending", covering_mip(14, 4, 1), 1, true},
        {"spread", covering_mip(14, 4, 1), 2, true},
        {"entry count", covering_mip(14, 4, 1), 3, true},
        {"narrow first", covering_mip(14, 4, 1), 4, true},
        {"binary model, narrow first", flat, 4, false},
        {"equal coefficients, spread", flat, 2, false},
        {"binary model, ascending", flat, 0, true},
    };
    int found = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicSearch s(env, c.mip);
        ASSERT_TRUE(s.ok());
        s.search_env()->pv.KEST_PAR_BLINDHEUR = 2;
        Timer local;
        timer_init_start(&local, s.work(), 0);
        timer_set_limit(&local, 1e10);
        double best = 0.0;
        ASSERT_EQ(run_blind_fixing(s.node(), nullptr, c.type, &best, &local, s.work()), 0);
        const double *x = mip_incumbent_x(s.search());
        if (!c.runs) {
            EXPECT_EQ(best, 1e100);
            EXPECT_EQ(x, nullptr);
            continue;
        }
        // A fixing may leave nothing feasible; what is submitted must fit.
        if (x == nullptr) {
            EXPECT_EQ(best, 1e100);
            continue;
        }
        found++;
        EXPECT_EQ(mip_incumbent_source(s.search()) & ~SOL_SRC_FLAG_MASK, SOL_SRC_BLIND_FIXING);
        const std::vector<double> point(x, x + s.cols());
        EXPECT_TRUE(test_point_fits(c.mip, point));
        EXPECT_NEAR(best, test_mip_objective(c.mip, point), 1e-6);
    }
    EXPECT_GT(found, 0);
}

// The parameter's gate: 0 never, 1 only with a relaxation solution (the
// node here has none), 2 always, -1 without one at the top level.
TEST_F(BlindFixing, ParameterGatesTheRun) {
    const TestMip m = covering_mip(14, 4, 1);
    struct Case {
        int32_t setting;
        bool runs;
    };
    const Case cases[] = {{0, false}, {1, false}, {2, true}, {-1, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.setting);
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        s.search_env()->pv.KEST_PAR_BLINDHEUR = c.setting;
        Timer local;
        timer_init_start(&local, s.work(), 0);
        timer_set_limit(&local, 1e10);
        const double before = s.work()->work;
        double best = 0.0;
        ASSERT_EQ(run_blind_fixing(s.node(), nullptr, 0, &best, &local, s.work()), 0);
        EXPECT_EQ(s.work()->work > before, c.runs);
        if (!c.runs) {
            EXPECT_EQ(mip_incumbent_x(s.search()), nullptr);
        }
    }
}

// Presolve of the model under given bounds: an infeasible box, a box
// that fixes a feasible point, and the free box.
TEST_F(BlindFixing, PresolveTestOfTheFixedModel) {
    const int n = 6;
    const TestMip m = generated_assignment_mip(n, 9);
    std::vector<double> zero(size_t(n * n), 0.0), identity(size_t(n * n), 0.0);
    for (int i = 0; i < n; i++) identity[size_t(i * n + i)] = 1.0;
    struct Case {
        const char *name;
        std::vector<double> lower, upper;
        int32_t outcome;
    };
    const Case cases[] = {
        {"all at 0", zero, zero, 3},
        {"a permutation", identity, identity, 2},
        {"free", m.lb, m.ub, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        int32_t outcome = -1;
        ASSERT_EQ(presolve_test_fixed(s.node(), c.lower.data(), c.upper.data(), 1e9, &outcome,
                                      s.work()),
                  0);
        EXPECT_EQ(outcome, c.outcome);
    }
}

// The presolve test on a search whose model is in a stored form of its
// own, with boxes in the search's terms: scaled while the search runs
// (boxes in the columns' own units), and with the column of one finite
// upper bound stored negated from the search's start (its box in the
// stored sign, y' = -y).  Model: y integer in [-3, 0], or in (-inf, 0]
// with the row -y <= 3; binaries b1, b2; y + b1 + b2 = 1.  The boxes
// tell the signs apart: y = -1 with b1 = b2 = 1 is the model's point,
// y = 1 with b1 = b2 = 0 is none.
TEST_F(BlindFixing, PresolveTestOfAModelInStoredForm) {
    struct Case {
        const char *name;
        bool negate, scale;
        std::vector<double> lower, upper;
        int32_t outcome;
    };
    const Case cases[] = {
        {"scaled, a point", false, true, {-1, 1, 1}, {-1, 1, 1}, 2},
        {"scaled, no point", false, true, {-1, 0, 0}, {-1, 0, 0}, 3},
        {"negated, a point", true, false, {1, 1, 1}, {1, 1, 1}, 2},
        {"negated, no point", true, false, {1, 0, 0}, {1, 0, 0}, 3},
        {"negated and scaled, a point", true, true, {1, 1, 1}, {1, 1, 1}, 2},
        {"negated and scaled, no point", true, true, {1, 0, 0}, {1, 0, 0}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestMip m = blank_mip({c.negate ? -1e30 : -3.0, 0.0, 0.0}, {0.0, 1.0, 1.0},
                              {'I', 'B', 'B'});
        m.rows.push_back({{0, 1, 2}, {1, 1, 1}, '=', 1});
        if (c.negate) m.rows.push_back({{0}, {-1}, '<', 3});
        auto negate = [&](KSMmodel *p) { return c.negate ? model_scale(p, 0) : 0; };
        HeuristicSearch s(env, m, nullptr, negate);
        ASSERT_TRUE(s.ok());
        Model *model = s.search()->header.model;
        if (c.scale) {
            ASSERT_EQ(model_scale(model, 1), 0);
            ASSERT_NE(model->data->scaling.col_scale, nullptr);
        }
        ASSERT_EQ(model->data->cols_flipped == 1, c.negate);
        int32_t outcome = -1;
        ASSERT_EQ(presolve_test_fixed(s.node(), c.lower.data(), c.upper.data(), 1e9, &outcome,
                                      s.work()),
                  0);
        EXPECT_EQ(outcome, c.outcome);
    }
}

class NoIncumbentSequence : public QuietEnvTest {};

// Heuristics 0 runs nothing; with the rest it finds a point of the model
// on a search whose node has no relaxation solution.
TEST_F(NoIncumbentSequence, RunsOnlyWithHeuristicsOn) {
    const TestMip m = covering_mip(20, 5, 2);
    for (double level : {0.0, 0.05}) {
        SCOPED_TRACE(level);
        HeuristicSearch s(env, m);
        ASSERT_TRUE(s.ok());
        MipSearch *search = s.search();
        search->settings.heuristic.heuristics = level;
        s.search_env()->pv.KEST_PAR_FEASJUMP = 1;
        const double before = s.work()->work;
        ASSERT_EQ(run_no_incumbent_heuristics(s.node(), nullptr, 1, 1, search->timing.timers.heuristic,
                                              search->stats, s.work()),
                  0);
        const double *x = mip_incumbent_x(search);
        if (level == 0.0) {
            EXPECT_EQ(s.work()->work, before);
            EXPECT_EQ(x, nullptr);
            continue;
        }
        ASSERT_NE(x, nullptr);
        EXPECT_TRUE(test_point_fits(m, std::vector<double>(x, x + s.cols())));
    }
}

class NoIncumbentAllocation : public StartedCountedEnvTest {};

// Allocations failing from the k-th on, each k on a fresh search, until a
// run needs none of them: 10001 or a finished run, no block left behind.
TEST_F(NoIncumbentAllocation, FailuresReturnOutOfMemoryAndLeakNothing) {
    const TestMip m = covering_mip(10, 3, 4);
    bool failed = false;
    int rc = -1;
    for (int k = 0; k < 20000 && rc != 0; k += k < 300 ? 1 : 7) {
        SCOPED_TRACE(k);
        const int before = blocks.live;
        {
            // What a run keeps (a point it stored) goes with its search.
            HeuristicSearch s(env, m);
            ASSERT_TRUE(s.ok());
            MipSearch *search = s.search();
            search->settings.heuristic.heuristics = 0.05;
            s.search_env()->pv.KEST_PAR_FEASJUMP = 1;
            blocks.fail_after = k;
            rc = run_no_incumbent_heuristics(s.node(), nullptr, 1, 1,
                                             search->timing.timers.heuristic, search->stats,
                                             s.work());
            blocks.fail_after = -1;
        }
        ASSERT_TRUE(rc == 0 || rc == KSM_ERROR_OUT_OF_MEMORY) << rc;
        EXPECT_EQ(blocks.live, before);
        if (rc != 0) failed = true;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(rc, 0);
}

// ---------------------------------------------------------------------
// Whole solves.

// Every point a MIPSOL callback receives.
struct PointWatch {
    int columns = 0;
    std::vector<std::vector<double>> points;
};

int watch_points(KSMmodel *, void *cbdata, int where, void *usrdata) {
    auto *watch = static_cast<PointWatch *>(usrdata);
    if (where != CB_WHERE_MIPSOL) return 0;
    std::vector<double> x(static_cast<size_t>(watch->columns));
    if (KSMcbget(cbdata, where, CB_MIPSOL_SOL, x.data()) == 0) watch->points.push_back(x);
    return 0;
}

// The index of the first line that starts with prefix; -1 when none.
int first_line(const std::string &log, const std::string &prefix) {
    std::istringstream in(log);
    std::string line;
    for (int k = 0; std::getline(in, line); k++)
        if (line.compare(0, prefix.size(), prefix) == 0) return k;
    return -1;
}

struct SolveCase {
    std::string name;
    TestMip mip;
};

std::vector<SolveCase> solve_cases() {
    return {{"assignment8", generated_assignment_mip(8, 5)},
            {"assignment12", generated_assignment_mip(12, 6)},
            {"covering30", covering_mip(30, 8, 7)},
            {"covering60", covering_mip(60, 12, 8)}};
}

class FeasJumpSolve : public QuietEnvTest {
  protected:
    // One solve with the feasibility jump as given and the heuristics
    // before presolve off; the log and the points seen are kept.
    void solve(const TestMip &m, int feasjump, KSMmodel **model, std::string *log,
               PointWatch *watch, MipRunFigures *f) {
        KSMfreemodel(*model);
        *model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_FEASJUMP", feasjump), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_PREPREHEUR", 0), 0);
        ASSERT_EQ(build_test_mip(env, m, model), 0);
        if (log != nullptr) capture_model_log(*model, log);
        if (watch != nullptr) {
            watch->columns = static_cast<int>(m.obj.size());
            ASSERT_EQ(KSMsetcallbackfunc(*model, &watch_points, watch), 0);
        }
        ASSERT_EQ(KSMoptimize(*model), 0);
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(*model, f));
    }
};

// With the jump on and nothing found before presolve: a solution found
// before the root relaxation is logged before its line, and every point
// the search reports fits the model.
TEST_F(FeasJumpSolve, SolutionBeforeTheRootRelaxationIsLoggedFirst) {
    int early = 0;
    for (const SolveCase &c : solve_cases()) {
        SCOPED_TRACE(c.name);
        KSMmodel *model = nullptr;
        std::string log;
        PointWatch watch;
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(solve(c.mip, 1, &model, &log, &watch, &f));
        EXPECT_EQ(f.status, KSM_OPTIMAL);
        const int found = first_line(log, "Found heuristic solution: objective");
        const int root = first_line(log, "Root relaxation:");
        if (found >= 0 && (root < 0 || found < root)) early++;
        if (found >= 0 && root >= 0) {
            EXPECT_LT(found, root) << log;
        }
        for (const std::vector<double> &x : watch.points) {
            EXPECT_TRUE(test_point_fits(c.mip, x));
        }
        EXPECT_FALSE(watch.points.empty());
        KSMfreemodel(model);
    }
    EXPECT_GT(early, 0);
}

// The jump changes the path, not the answer: the same optimum with it on
// and off, feasible, with the bound below it; two runs with it on repeat
// every figure, on one thread and on four.
TEST_F(FeasJumpSolve, KeepsTheOptimumAndRepeats) {
    for (const SolveCase &c : solve_cases()) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(threads);
            ASSERT_EQ(KSMsetintparam(env, "Threads", threads), 0);
            KSMmodel *model = nullptr;
            MipRunFigures off, on, again;
            ASSERT_NO_FATAL_FAILURE(solve(c.mip, 0, &model, nullptr, nullptr, &off));
            ASSERT_EQ(off.status, KSM_OPTIMAL);
            TestMip known = c.mip;
            known.expected = off.obj_val;
            ASSERT_NO_FATAL_FAILURE(solve(c.mip, 1, &model, nullptr, nullptr, &on));
            ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, known, on));
            ASSERT_NO_FATAL_FAILURE(solve(c.mip, 1, &model, nullptr, nullptr, &again));
            expect_same_run(on, again);
            KSMfreemodel(model);
        }
    }
}

// MIPLIB models with the jump off and on.
struct MiplibCase {
    std::string name;
    std::string model;
    int feasjump;
};

// The run of one case against the model's known optimum: optimal, the
// objective within 1e-6 relative, the bound not above it, the point
// feasible in the model as read.
void solve_miplib_case(const MiplibCase &c) {
    const double opt = miplib_optimum(miplib_folder(), c.model);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model;
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
    ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_FEASJUMP", c.feasjump), 0);
    if (c.model == "bell5" || c.model == "dcmulti") {
        ASSERT_EQ(KSMsetdblparam(env, "MIPGap", 0.0), 0);
    }
    KSMmodel *model = nullptr;
    const std::string file = (miplib_folder() / (c.model + ".mps.gz")).string();
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
    PointWatch watch;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &watch.columns), 0);
    ASSERT_EQ(KSMsetcallbackfunc(model, &watch_points, &watch), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    double feas_tol = 0.0, int_tol = 0.0;
    ASSERT_EQ(KSMgetdblparam(KSMgetenv(model), "FeasibilityTol", &feas_tol), 0);
    ASSERT_EQ(KSMgetdblparam(KSMgetenv(model), "IntFeasTol", &int_tol), 0);
    for (const std::vector<double> &x : watch.points) {
        MipPointViolations v;
        ASSERT_EQ(mip_point_violations(model, x, &v), 0);
        EXPECT_LE(v.bound, feas_tol);
        EXPECT_LE(v.row, feas_tol);
        EXPECT_LE(v.integrality, int_tol);
    }
    expect_run_at_optimum(model, opt);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

class FeasJumpMiplib : public ::testing::TestWithParam<MiplibCase> {};
TEST_P(FeasJumpMiplib, ReachesTheKnownOptimum) { solve_miplib_case(GetParam()); }

std::vector<MiplibCase> miplib_cases(const std::vector<std::string> &models,
                                     const std::vector<int> &settings = {0, 1}) {
    std::vector<MiplibCase> cases;
    for (int feasjump : settings)
        for (const std::string &m : models)
            cases.push_back({"feasjump" + std::to_string(feasjump) + "_" + m, m, feasjump});
    return cases;
}

// Two runs with the jump on, on four threads with Heuristics 0.5 and on
// eight: the same figures.
class FeasJumpMiplibRepeat : public ::testing::TestWithParam<MiplibCase> {};

TEST_P(FeasJumpMiplibRepeat, TwoRunsAreAlike) {
    const MiplibCase &c = GetParam();
    const double opt = miplib_optimum(miplib_folder(), c.model);
    if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << c.model;
    struct Setting {
        int threads;
        double heuristics;
    };
    for (const Setting &st : {Setting{4, 0.5}, Setting{8, 0.05}}) {
        SCOPED_TRACE(st.threads);
        MipRunFigures runs[2];
        std::vector<std::string> lines[2];
        for (int r = 0; r < 2; r++) {
            KSMenv *env = nullptr;
            ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, st.threads));
            ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_FEASJUMP", 1), 0);
            ASSERT_EQ(KSMsetdblparam(env, "Heuristics", st.heuristics), 0);
            KSMmodel *model = nullptr;
            const std::string file = (miplib_folder() / (c.model + ".mps.gz")).string();
            ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
            std::string log;
            capture_model_log(model, &log);
            ASSERT_EQ(KSMoptimize(model), 0);
            ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &runs[r]));
            EXPECT_EQ(runs[r].status, KSM_OPTIMAL);
            lines[r] = heuristic_node_lines_without_times(log);
            KSMfreemodel(model);
            KSMfreeenv(env);
        }
        expect_same_run(runs[0], runs[1]);
        EXPECT_EQ(lines[0], lines[1]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, FeasJumpMiplibRepeat,
    ::testing::ValuesIn(miplib_cases({"bell3a", "bell5", "dcmulti", "egout", "enigma", "fiber",
                                      "flugpl", "gt2", "khb05250", "lseu", "misc03", "mod008",
                                      "p0033", "p0201", "p0548", "rgn", "stein27", "vpm2"},
                                     {1})),
    CaseName());

// A few quick models in every build.
INSTANTIATE_TEST_SUITE_P(Quick, FeasJumpMiplib,
                         ::testing::ValuesIn(miplib_cases({"p0033", "lseu", "stein27",
                                                           "flugpl"})),
                         CaseName());

// Every model of the folder, in the optimised build.
class FeasJumpMiplibAll : public ::testing::TestWithParam<MiplibCase> {};
TEST_P(FeasJumpMiplibAll, ReachesTheKnownOptimum) { solve_miplib_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Models, FeasJumpMiplibAll,
    ::testing::ValuesIn(miplib_cases({"bell3a", "bell5", "dcmulti", "egout", "enigma", "fiber",
                                      "flugpl", "gt2", "khb05250", "lseu", "misc03", "mod008",
                                      "p0033", "p0201", "p0548", "rgn", "stein27", "vpm2"})),
    CaseName());

}  // namespace
