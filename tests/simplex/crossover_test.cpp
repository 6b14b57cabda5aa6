// Crossover: from a nearly optimal interior point of every Netlib model to
// an optimal basis with the known objective; the start statuses, the
// candidate list and the starting basis on small hand-made LPs; and the
// early exits, the discard rule and the parameter restore of the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "netlib_data.h"
#include "optimize/concurrent.h"
#include "optimize/lp_solution_checker.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "simplex/basis_products.h"
#include "simplex/crossover.h"
#include "simplex/interior_point.h"
#include "simplex/precision_dispatch.h"
#include "simplex/simplex_load.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"
#include "test_env.h"

namespace fs = std::filesystem;
using namespace interior_point;

namespace {

void capture(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

// Sends the model's log lines into *log (nothing to the console).
void capture_log(KSMmodel *model, std::string *log) {
    Env *menv = model->env;
    menv->pv.OutputFlag = 1;
    menv->pv.LogToConsole = 0;
    menv->callbacks.log_callback = &capture;
    menv->callbacks.log_callback_data = log;
}

// ---- Netlib ----

// What the Netlib runs showed of the phases, checked once all have run.
struct PhaseTally {
    int runs = 0;
    int primal_push = 0;
    int dual_push = 0;
    int cleanup = 0;
};
PhaseTally tally;

class CrossoverNetlibTest : public ::testing::TestWithParam<NetlibCase> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override { KSMfreeenv(env); }
    static void TearDownTestSuite() {
        // Only a run over the whole list says something about the phases.
        if (tally.runs < static_cast<int>(netlib_cases().size())) return;
        EXPECT_GT(tally.primal_push, 0) << "no model ran the primal push";
        EXPECT_GT(tally.dual_push, 0) << "no model ran the dual push";
        EXPECT_GT(tally.cleanup, 0) << "no model needed clean-up simplex iterations";
    }
    KSMenv *env = nullptr;
};

TEST_P(CrossoverNetlibTest, InteriorPointCrossesOverToTheKnownOptimum) {
    const NetlibCase &c = GetParam();
    const fs::path file = netlib_folder() / (c.name + ".mps.gz");
    if (!fs::exists(file)) GTEST_SKIP() << "no model file " << file;
    if (netlib_optimised_build_only(c.name))
        GTEST_SKIP() << c.name << " runs in the optimised build only";
    KSMmodel *model = nullptr;
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, 2) << c.name;

    const InteriorPoint p = interior_from_optimum(model, 1e-4);
    install_solution(model, p);
    std::string log;
    capture_log(model, &log);
    const double markowitz = model->env->pv.MarkowitzTol;
    const double perturb = model->env->pv.PerturbValue;
    ASSERT_EQ(crossover_run(model, 0, nullptr), 0) << c.name << "\n" << log;
    tally.runs++;

    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, 2) << c.name << "\n" << log;
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_LE(std::fabs(obj - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
        << c.name << ": " << obj << " vs " << c.optimum;
    expect_lp_solution_valid(model, 1e-6, c.name);
    EXPECT_NE(log.find("Crossover log..."), std::string::npos) << log;
    EXPECT_NE(log.find("variables added to crossover basis"), std::string::npos) << log;
    EXPECT_NE(log.find("Push phase complete: Pinf"), std::string::npos) << log;
    EXPECT_NE(log.find("Crossover time: "), std::string::npos) << log;
    EXPECT_EQ(model->env->pv.MarkowitzTol, markowitz);
    EXPECT_EQ(model->env->pv.PerturbValue, perturb);

    if (log.find("PPushes remaining") != std::string::npos) tally.primal_push++;
    if (log.find("DPushes remaining") != std::string::npos) tally.dual_push++;
    // The workspace's run counter holds the pivots of the last run on it:
    // the clean-up simplex.
    if (model->simplex != nullptr && model->simplex->stats.iterations > 0) tally.cleanup++;
    KSMfreemodel(model);
}

// A user callback's result during crossover: 2 to 19 ends the solve with
// that status, any other non-zero result is the solve's error.  Start
// vectors near the optimum with both kept (KEST_PAR_SPXSTARTUSE 0) send the
// solve through crossover; the callback stops at each call of a full run in
// turn, so that the stop meets the crossover's own poll, those of its push
// phases and those of the clean-up simplex.
namespace {
struct CrossoverStop {
    int calls = 0;
    int stop_at = 0;  // 0: never
    int result = 0;
};
int crossover_stop_callback(KSMmodel *, void *, int where, void *usrdata) {
    CrossoverStop *s = static_cast<CrossoverStop *>(usrdata);
    if (where != CB_WHERE_SIMPLEX) return 0;
    s->calls++;
    return s->calls == s->stop_at ? s->result : 0;
}
}  // namespace

TEST(CrossoverCallbackTest, CallbackResultEndsTheRunAsStatusOrError) {
    std::vector<NetlibCase> picked;
    for (const NetlibCase &c : netlib_cases())
        if (c.name == "bandm") picked.push_back(c);
    if (picked.empty()) GTEST_SKIP() << "no Netlib data";
    const NetlibCase c = picked[0];
    if (const std::string missing = netlib_missing(c.name); !missing.empty()) GTEST_SKIP() << missing;
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    KSMmodel *model = nullptr;
    const fs::path file = netlib_folder() / (c.name + ".mps.gz");
    ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Method", 1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    ASSERT_EQ(KSMoptimize(model), 0);
    const InteriorPoint p = interior_from_optimum(model, 1e-4);
    ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_SPXSTARTUSE", 0), 0);
    auto solve_with = [&](CrossoverStop *stop) {
        EXPECT_EQ(KSMreset(model, 0), 0);
        EXPECT_EQ(KSMsetdblattrarray(model, "PStart", 0, static_cast<int>(p.x.size()), p.x.data()), 0);
        EXPECT_EQ(KSMsetdblattrarray(model, "DStart", 0, static_cast<int>(p.pi.size()), p.pi.data()), 0);
        EXPECT_EQ(KSMsetcallbackfunc(model, crossover_stop_callback, stop), 0);
        return KSMoptimize(model);
    };
    auto status = [&] {
        int st = 0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &st), 0);
        return st;
    };

    // A full run counts the calls.
    CrossoverStop count;
    ASSERT_EQ(solve_with(&count), 0) << KSMgeterrormsg(menv);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    ASSERT_GE(count.calls, 3);

    struct Case {
        int result;
        int expect_rc;      // KSMoptimize's result
        int expect_status;  // the model's status
    };
    const Case cases[] = {{KSM_ITERATION_LIMIT, 0, KSM_ITERATION_LIMIT},
                          {KSM_INTERRUPTED, 0, KSM_INTERRUPTED},
                          {10011, 10011, KSM_LOADED},
                          {1, 1, KSM_LOADED}};
    for (int at = 1; at <= count.calls; at++) {
        for (const Case &k : cases) {
            SCOPED_TRACE(testing::Message() << "stop at call " << at << " of " << count.calls
                                            << " with " << k.result);
            CrossoverStop stop;
            stop.stop_at = at;
            stop.result = k.result;
            EXPECT_EQ(solve_with(&stop), k.expect_rc);
            EXPECT_EQ(stop.calls, at);
            EXPECT_EQ(status(), k.expect_status);
        }
    }
    KSMfreemodel(model);
    KSMfreeenv(env);
}

// The adjustment passes of the interior point (primal twice, dual only,
// primal-dual-primal) on models of a few hundred rows, from duals moved
// off the optimum so that the dual pass has rows to work on: the adjusted
// point still crosses over to the optimum.
TEST(CrossoverAdjustmentTest, AdjustedPointsStillReachTheOptimum) {
    std::vector<NetlibCase> picked;
    for (const NetlibCase &c : netlib_cases())
        if (c.name == "sc205" || c.name == "bandm" || c.name == "e226" || c.name == "scorpion")
            picked.push_back(c);
    if (picked.empty()) GTEST_SKIP() << "no Netlib data";
    for (const NetlibCase &c : picked)
        if (const std::string missing = netlib_missing(c.name); !missing.empty())
            GTEST_SKIP() << missing;
    KSMenv *env = nullptr;
    ASSERT_EQ(KSMemptyenv(&env), 0);
    ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(env), 0);
    for (const NetlibCase &c : picked) {
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, (netlib_folder() / (c.name + ".mps.gz")).c_str(), &model), 0);
        model->env->pv.Threads = 1;
        ASSERT_EQ(KSMoptimize(model), 0);
        const InteriorPoint p = interior_from_optimum(model, 1e-4, 1e-6);
        for (int adj : {1, 2, 3}) {
            model->env->pv.KEST_PAR_CROSSOVERADJ = adj;
            install_solution(model, p);
            model->status = 2;
            ASSERT_EQ(crossover_run(model, 0, nullptr), 0) << c.name << " adj " << adj;
            int status = 0;
            double obj = 0.0;
            ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
            ASSERT_EQ(status, 2) << c.name << " adj " << adj;
            ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
            EXPECT_LE(std::fabs(obj - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
                << c.name << " adj " << adj;
            expect_lp_solution_valid(model, 1e-6, c.name + " adj " + std::to_string(adj));
        }
        KSMfreemodel(model);
    }
    KSMfreeenv(env);
}

INSTANTIATE_TEST_SUITE_P(Models, CrossoverNetlibTest, ::testing::ValuesIn(netlib_cases()),
                         [](const ::testing::TestParamInfo<NetlibCase> &info) {
                             std::string name = info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// ---- Small LPs ----

// A started environment and one model built column by column.
class CrossoverSmallTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    }
    void TearDown() override {
        if (run.status_copy != nullptr) env_free(model->env, run.status_copy);
        if (run.primal_copy != nullptr) env_free(model->env, run.primal_copy);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // Loads the LP; columns[j] lists (row, value) pairs.
    void load(int m, const std::vector<std::vector<std::pair<int, double>>> &columns,
              std::vector<double> obj, std::vector<double> lb, std::vector<double> ub,
              std::vector<char> sense, std::vector<double> rhs, int model_sense = 1) {
        const int n = static_cast<int>(columns.size());
        std::vector<int> beg, len, ind;
        std::vector<double> val;
        for (const auto &col : columns) {
            beg.push_back(static_cast<int>(ind.size()));
            len.push_back(static_cast<int>(col.size()));
            for (const auto &[r, v] : col) {
                ind.push_back(r);
                val.push_back(v);
            }
        }
        ind.push_back(0);
        val.push_back(0.0);
        ASSERT_EQ(KSMloadmodel(env, &model, "small", n, m, model_sense, 0.0, obj.data(),
                               sense.data(), rhs.data(), beg.data(), len.data(), ind.data(),
                               val.data(), lb.data(), ub.data(), nullptr, nullptr, nullptr),
                  0)
            << KSMgeterrormsg(env);
        capture_log(model, &log);
    }

    // A workspace loaded for crossover and a run over it, with every
    // variable's value and reduced cost (columns, then slacks and duals).
    void start_run(const std::vector<double> &primal, const std::vector<double> &dual) {
        // Unscaled, so that the values given are those of the workspace.
        model->env->pv.ScaleFlag = 0;
        ASSERT_EQ(simplex_work_load(model, 2, nullptr), 0);
        ASSERT_EQ(model->simplex->lp.col_scale, nullptr);
        SimplexWork *w = model->simplex;
        const size_t nm = static_cast<size_t>(w->lp.num_cols) + w->lp.num_rows;
        primal_v = primal;
        dual_v = dual;
        primal_v.resize(nm + 1, 0.0);
        dual_v.resize(nm + 1, 0.0);
        cand_v.assign(nm + 1, 0);
        key_v.assign(nm + 1, 0.0);
        run = CrossoverRun{};
        run.model = model;
        run.env = model->env;
        run.n = w->lp.num_cols;
        run.m = w->lp.num_rows;
        run.primal = primal_v.data();
        run.dual = dual_v.data();
        run.candidates = cand_v.data();
        run.keys = key_v.data();
        run.lu_mode = -1;
        run.pivot_threshold = 0.1;
        run.fixed_tol = crossover_fixed_tolerance(model->env);
    }

    std::vector<int32_t> candidate_list() const {
        return std::vector<int32_t>(run.candidates, run.candidates + run.num_candidates);
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
    CrossoverRun run{};
    std::vector<double> primal_v, dual_v, key_v;
    std::vector<int32_t> cand_v;
};

TEST_F(CrossoverSmallTest, StartStatusesFollowBoundsAndTheFixedTolerance) {
    // Columns: tiny range [0, 1e-7]; at the lower bound; at the upper
    // bound; within tolerance of both bounds of [0, 1.5e-6] with a negative
    // reduced cost; in the middle.  Rows: '=', '<' with slack 2, '<' with
    // slack 1e-7.
    load(3, {{{0, 1.0}}, {{0, 1.0}}, {{1, 1.0}}, {{1, 1.0}}, {{2, 1.0}}},
         {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1e-7, 5, 5, 1.5e-6, 5}, {'=', '<', '<'}, {1, 4, 4});
    struct Case {
        double fixtol;
        int32_t tiny_status;
    };
    for (const Case &c : {Case{-1.0, -1}, Case{1e-6, -4}}) {
        model->env->pv.KEST_PAR_FIXTOL = c.fixtol;
        start_run({0.0, 1e-9, 5.0 - 1e-9, 7.5e-7, 2.5, 0.0, 2.0, 1e-7},
                  {0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0});
        crossover_start_statuses(&run);
        const int32_t *st = model->simplex->basis.status;
        EXPECT_EQ(st[0], c.tiny_status) << "FIXTOL " << c.fixtol;
        EXPECT_EQ(st[1], -1);
        EXPECT_EQ(st[2], -2);
        EXPECT_EQ(st[3], -2);
        EXPECT_EQ(st[4], -3);
        EXPECT_EQ(st[5], -4);
        EXPECT_EQ(st[6], -3);
        EXPECT_EQ(st[7], -1);
    }
}

// 100 equality rows (their slacks are never candidates) and 200 columns in
// [0, 10]; column j sits in row j % 100.
class CrossoverCandidateTest : public CrossoverSmallTest {
protected:
    void SetUp() override {
        CrossoverSmallTest::SetUp();
        std::vector<std::vector<std::pair<int, double>>> cols;
        for (int j = 0; j < 200; j++) cols.push_back({{j % 100, 1.0}});
        load(100, cols, std::vector<double>(200, 1.0), std::vector<double>(200, 0.0),
             std::vector<double>(200, 10.0), std::vector<char>(100, '='),
             std::vector<double>(100, 5.0));
    }
    // First `zero` columns with reduced cost 0, the next `near` with
    // 10 * OptimalityTol, all others 1; values in the middle of the bounds.
    void prepare(int zero, int near) {
        std::vector<double> x(300, 0.0), d(300, 0.0);
        for (int j = 0; j < 200; j++) {
            x[j] = 0.01 * (j + 1);
            d[j] = j < zero ? 0.0 : (j < zero + near ? 1e-5 : 1.0);
        }
        start_run(x, d);
        crossover_start_statuses(&run);
        ASSERT_EQ(crossover_candidates(&run), 0);
    }
};

TEST_F(CrossoverCandidateTest, TooFewCandidatesAreTopedUpWithSmallReducedCosts) {
    struct Case {
        int zero, near;
        int32_t count;
        double threshold;
    };
    const double opt = 1e-6;
    for (const Case &c : {Case{90, 30, 105, 1e-5 + 1e-10},  // cut to 1.05 m
                          Case{90, 10, 100, 256 * opt},      // all extras kept
                          Case{90, 1, 90, opt},              // below 2% of 90: dropped
                          Case{96, 30, 96, opt}}) {          // 96 >= 95: none added
        prepare(c.zero, c.near);
        EXPECT_EQ(run.num_candidates, c.count) << c.zero << " + " << c.near;
        EXPECT_DOUBLE_EQ(run.dual_push_tol, c.threshold) << c.zero << " + " << c.near;
        const std::vector<int32_t> list = candidate_list();
        for (int k = 0; k < std::min(c.zero, c.count); k++) EXPECT_EQ(list[k], k);
        env_free(model->env, run.status_copy);
        env_free(model->env, run.primal_copy);
        run.status_copy = nullptr;
        run.primal_copy = nullptr;
    }
}

TEST_F(CrossoverCandidateTest, TooManyCandidatesKeepTheFarthestFromTheirBounds) {
    prepare(150, 0);
    // 150 > 1.2 m: the 110 columns farthest from a bound stay.  Column j
    // has value 0.01 (j + 1) in [0, 10]: distance grows with j.
    ASSERT_EQ(run.num_candidates, 110);
    std::vector<int32_t> list = candidate_list();
    std::sort(list.begin(), list.end());
    for (int k = 0; k < 110; k++) EXPECT_EQ(list[k], 40 + k);
    EXPECT_EQ(run.dense_candidates, 0);
}

TEST_F(CrossoverCandidateTest, DualAdjustmentZeroesReducedCostsAlongRows) {
    // Costs 1, duals 0.5, reduced costs 0.5 = c - A^T y for every column.
    // Each equality row holds two columns: its dual rises by 0.5 and both
    // reduced costs become exactly zero, still matching c - A^T y.
    model->env->pv.KEST_PAR_CROSSOVERADJ = 2;
    std::vector<double> x(300, 1.0), d(300, 0.5);
    for (int i = 0; i < 100; i++) x[200 + i] = 0.0;
    start_run(x, d);
    crossover_adjust_point(&run);
    for (int j = 0; j < 200; j++) EXPECT_EQ(run.dual[j], 0.0) << "column " << j;
    for (int i = 0; i < 100; i++) EXPECT_EQ(run.dual[200 + i], 1.0) << "row " << i;
    for (int j = 0; j < 200; j++) EXPECT_EQ(run.primal[j], 1.0);
}

TEST_F(CrossoverCandidateTest, DirectBasisTakesTheFirstCandidatesWithoutSelection) {
    prepare(120, 0);
    ASSERT_EQ(run.num_candidates, 120);
    run.lu_mode = 2;
    SimplexWork *w = model->simplex;
    std::vector<int32_t> before(w->basis.status, w->basis.status + 300);
    ASSERT_EQ(crossover_start_basis(&run, nullptr), 0);
    EXPECT_EQ(w->basis.crossover_state, 2);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), w->basis.saved_status));
    const int32_t *head = simplex_basis_header(w);
    for (int k = 0; k < 100; k++) {
        EXPECT_EQ(w->basis.status[run.candidates[k]], k);
        EXPECT_EQ(head[k], run.candidates[k]);
    }
    EXPECT_LT(w->basis.status[run.candidates[100]], 0);
    EXPECT_EQ(log.find("variables added"), std::string::npos);
}

TEST_F(CrossoverSmallTest, SelectionSkipsDependentCandidatesAndCompletesWithSlacks) {
    // c0 = (1, 1, 0), c1 = 2 c0, c2 = (0, 1, 1).
    load(3, {{{0, 1.0}, {1, 1.0}}, {{0, 2.0}, {1, 2.0}}, {{1, 1.0}, {2, 1.0}}}, {1, 1, 1},
         {0, 0, 0}, {10, 10, 10}, {'<', '<', '<'}, {4, 4, 4});
    start_run({1, 1, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0});
    crossover_start_statuses(&run);
    SimplexWork *w = model->simplex;
    simplex_log(w, 0.0, 0.0, 0.0, 0.0, 2, 1, nullptr);  // the header
    struct Case {
        std::vector<int32_t> candidates;
        std::vector<int32_t> basis;  // variables by position
    };
    // Slack n + i of row i.  Row 2 holds only c2, which covers it; c0 and
    // c1 then share rows 0 and 1, and the first of them the search meets
    // covers one of the rows: c1, whose column bucket lists it first.  The
    // slack of the row left over completes the basis.
    for (const Case &c : {Case{{0, 1, 2}, {1, 2, 4}}, Case{{3, 0}, {3, 0, 5}}}) {
        crossover_start_statuses(&run);
        run.num_candidates = static_cast<int32_t>(c.candidates.size());
        std::copy(c.candidates.begin(), c.candidates.end(), run.candidates);
        ASSERT_EQ(crossover_start_basis(&run, nullptr), 0);
        const int32_t *head = simplex_basis_header(w);
        for (int p = 0; p < 3; p++) {
            EXPECT_EQ(head[p], c.basis[p]) << "position " << p;
            EXPECT_EQ(w->basis.status[c.basis[p]], p);
        }
        int basic = 0;
        for (int v = 0; v < 6; v++) basic += w->basis.status[v] >= 0;
        EXPECT_EQ(basic, 3);
        EXPECT_EQ(w->ratio.pivot_tol, model->env->pv.KEST_PAR_PIVOTTOL);
    }
    EXPECT_NE(log.find("       2 variables added to crossover basis"), std::string::npos) << log;
}

TEST_F(CrossoverSmallTest, PrimalAdjustmentMovesColumnsToBoundsUnlessSwitchedOff) {
    // Row 0: x0 + x1 <= 4 (dual 0); row 1: x2 = 1.  x0 = 1 has a positive
    // reduced cost and moves down to its bound (the slack grows to 3); x1
    // has a negative one and moves up until the slack of row 0 is used up;
    // x2 sits in an equality row and stays.
    load(2, {{{0, 1.0}}, {{0, 1.0}}, {{1, 1.0}}}, {1, 0, 0}, {0, 0, 0}, {10, 10, 10}, {'<', '='},
         {4, 1});
    struct Case {
        int adj;
        double x0, x1, slack0;
    };
    for (const Case &c : {Case{0, 1.0, 1.0, 2.0}, Case{1, 0.0, 4.0, 0.0}}) {
        model->env->pv.KEST_PAR_CROSSOVERADJ = c.adj;
        start_run({1.0, 1.0, 1.0, 2.0, 0.0}, {0.5, -0.5, 0.0, 0.0, 0.0});
        crossover_adjust_point(&run);
        EXPECT_EQ(run.primal[0], c.x0) << "adj " << c.adj;
        EXPECT_EQ(run.primal[1], c.x1) << "adj " << c.adj;
        EXPECT_EQ(run.primal[3], c.slack0) << "adj " << c.adj;
        EXPECT_EQ(run.primal[2], 1.0);
    }
}

// The driver on a small LP solved first by the simplex:
//   min -3x - 2y - 4z  s.t.  x + y + 2z <= 4,  2x + z <= 5,  x + 3y >= 1,
//   0 <= x, y, z <= 10.
class CrossoverDriverTest : public CrossoverSmallTest {
protected:
    void SetUp() override {
        CrossoverSmallTest::SetUp();
        load(3, {{{0, 1.0}, {1, 2.0}, {2, 1.0}}, {{0, 1.0}, {2, 3.0}}, {{0, 2.0}, {1, 1.0}}},
             {-3, -2, -4}, {0, 0, 0}, {10, 10, 10}, {'<', '<', '>'}, {4, 5, 1});
        model->env->pv.OutputFlag = 0;
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &optimum), 0);
        point = interior_from_optimum(model, 1e-3);
        model->env->pv.OutputFlag = 1;
    }
    void expect_optimal() {
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, 2) << log;
        double obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, optimum, 1e-9);
        expect_lp_solution_valid(model, 1e-9, "small LP");
    }
    bool logged(const char *text) const { return log.find(text) != std::string::npos; }

    double optimum = 0.0;
    InteriorPoint point;
};

TEST_F(CrossoverDriverTest, QualityTestDecidesBetweenCrossoverAndAFreshSolve) {
    struct Case {
        double primal_obj, dual_obj, primal_inf;
        int bar_iters;
        double pdhg_iters;
        const char *message;  // null: crossed over
    };
    const char *bar = "Barrier solution is discarded due to poor numerical quality\n";
    const char *pdhg = "PDHG solution is discarded due to poor numerical quality\n";
    const char *plain = "Solution is discarded due to poor numerical quality\n";
    for (const Case &c : {Case{10, 16.5, 0, 5, 0, bar},  // gap 6.5 > 5.5
                          Case{10, 15, 0, 5, 0, nullptr}, Case{10, 10, 1000.5, 0, 7, pdhg},
                          Case{10, 10, 1000, 5, 0, nullptr}, Case{10, 16.5, 0, 0, 0, plain}}) {
        log.clear();
        InteriorPoint p = point;
        p.primal_obj = c.primal_obj;
        p.dual_obj = c.dual_obj;
        p.primal_inf = c.primal_inf;
        p.bar_iters = c.bar_iters;
        install_solution(model, p);
        model->solution_vectors->pdhg_iter_count = c.pdhg_iters;
        model->status = 2;
        ASSERT_EQ(crossover_run(model, 0, nullptr), 0);
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(c.message)) << log;
            EXPECT_FALSE(logged("Crossover log...")) << log;
        } else {
            EXPECT_FALSE(logged("discarded")) << log;
            EXPECT_TRUE(logged("Push phase complete")) << log;
        }
        EXPECT_TRUE(logged("Crossover time: ")) << log;
        EXPECT_EQ(model->solution_info->crossover_mark, 1);
        expect_optimal();
    }
}

TEST_F(CrossoverDriverTest, EarlyExitsKeepTheStatus) {
    // A limit status from the interior method: only the time line.
    model->status = 9;
    ASSERT_EQ(crossover_run(model, 0, nullptr), 0);
    EXPECT_EQ(model->status, 9);
    EXPECT_TRUE(logged("Crossover time: ")) << log;
    EXPECT_FALSE(logged("isn't available")) << log;

    // No solution to cross over from.
    log.clear();
    solution_vectors_free(model);
    model->status = 2;
    ASSERT_EQ(crossover_run(model, 0, nullptr), 0);
    EXPECT_TRUE(logged("Barrier solution isn't available for crossover\n")) << log;

    // A limit reached during crossover ends it with that status.
    log.clear();
    install_solution(model, point);
    model->status = 2;
    model->env->pv.TimeLimit = 0.0;
    ASSERT_EQ(crossover_run(model, 0, nullptr), 0);
    EXPECT_EQ(model->status, 9);
    EXPECT_EQ(model->simplex->status, 9);
    EXPECT_TRUE(logged("Crossover time: ")) << log;
    model->env->pv.TimeLimit = 1e100;

    // A discarded solution with KEST_PAR_EARLYQUIT: crossover gives up.
    log.clear();
    InteriorPoint p = point;
    p.dual_obj = p.primal_obj + 1e6;
    install_solution(model, p);
    model->status = 2;
    model->env->pv.KEST_PAR_EARLYQUIT = 1;
    ASSERT_EQ(crossover_run(model, 0, nullptr), 0);
    EXPECT_EQ(model->status, SIMPLEX_STATUS_CROSSOVER_GAVE_UP);
    EXPECT_TRUE(logged("discarded")) << log;
}

TEST_F(CrossoverDriverTest, ParametersReadAsBeforeAfterTheRun) {
    Env *menv = model->env;
    menv->pv.MarkowitzTol = 0.01;
    menv->pv.PerturbValue = 0.0002;
    menv->pv.KEST_PAR_WARMBASIS = 2;
    menv->pv.Crossover = 5;
    install_solution(model, point);
    model->status = 2;
    ASSERT_EQ(crossover_entry(model, 1, nullptr), 0);
    EXPECT_EQ(menv->pv.MarkowitzTol, 0.01);
    EXPECT_EQ(menv->pv.PerturbValue, 0.0002);
    EXPECT_EQ(menv->pv.KEST_PAR_WARMBASIS, 2);
    EXPECT_EQ(menv->pv.Crossover, 5);
    expect_optimal();
}

TEST_F(CrossoverDriverTest, EveryBasisModeAndPhaseOrderReachesTheOptimum) {
    // KEST_PAR_CROSSOVERLU: -1 automatic, 0 and 1 through the selection, 2
    // the first m candidates directly (factorized by the first push).
    for (int lu : {-1, 0, 1, 2}) {
        log.clear();
        model->env->pv.KEST_PAR_CROSSOVERLU = lu;
        install_solution(model, point);
        model->status = 2;
        ASSERT_EQ(crossover_run(model, 0, nullptr), 0) << "mode " << lu;
        EXPECT_EQ(model->env->pv.KEST_PAR_CROSSOVERLU, lu);
        expect_optimal();
    }
    // Crossover: the order of the pushes (dual first below 3, without
    // trouble or dense candidates) and the method of the clean-up simplex.
    model->env->pv.KEST_PAR_CROSSOVERLU = -1;
    int ordered[2] = {0, 0};  // runs that logged both push phases, by xo < 3
    for (int xo : {-1, 0, 1, 2, 3, 4}) {
        log.clear();
        model->env->pv.Crossover = xo;
        install_solution(model, point);
        model->status = 2;
        ASSERT_EQ(crossover_run(model, 0, nullptr), 0) << "Crossover " << xo;
        const size_t dual_line = log.find("DPushes"), primal_line = log.find("PPushes");
        if (dual_line != std::string::npos && primal_line != std::string::npos) {
            EXPECT_EQ(dual_line < primal_line, xo < 3) << "Crossover " << xo << "\n" << log;
            ordered[xo < 3]++;
        }
        expect_optimal();
    }
    EXPECT_GT(ordered[0], 0);  // the order was checked both ways
    EXPECT_GT(ordered[1], 0);
}

TEST_F(CrossoverDriverTest, StartVectorsCrossOverToTheOptimum) {
    // Primal start: the interior point; dual start: the optimal duals.
    ASSERT_EQ(basis_record_ensure(model), 0);
    const size_t nm = point.x.size() + point.pi.size();
    model->basis->start = static_cast<double *>(env_malloc(model->env, nm * sizeof(double)));
    std::copy(point.x.begin(), point.x.end(), model->basis->start);
    std::copy(point.pi.begin(), point.pi.end(), model->basis->start + point.x.size());
    model->basis->size = static_cast<int32_t>(nm);
    solution_vectors_free(model);
    ASSERT_EQ(crossover_run(model, 1, nullptr), 0);
    EXPECT_TRUE(logged("Push phase complete")) << log;
    expect_optimal();
    EXPECT_EQ(model->basis, nullptr);
}

TEST_F(CrossoverSmallTest, MaximizationWithFreeAndUpperBoundedColumns) {
    //   max 3x + y - w  s.t.  x + y + 2z <= 4,  x - z >= -2,  y + z = 1,
    //   0 <= x <= 10, y <= 8, z free, 1 <= w <= 5;  optimum 37 at
    //   (10, 8, -7, 1).  The stored data negate the '>' row, the objective
    // and the column with only an upper bound.
    load(3, {{{0, 1.0}, {1, 1.0}}, {{0, 1.0}, {2, 1.0}}, {{0, 2.0}, {1, -1.0}, {2, 1.0}}, {}},
         {3, 1, 0, -1}, {0, -1e100, -1e100, 1}, {10, 8, 1e100, 5}, {'<', '>', '='}, {4, -2, 1},
         -1);
    model->env->pv.OutputFlag = 0;
    model->env->pv.Threads = 1;
    ASSERT_EQ(KSMoptimize(model), 0);
    const InteriorPoint point = interior_from_optimum(model, 1e-3);
    model->env->pv.OutputFlag = 1;
    for (int from_start : {0, 1}) {
        log.clear();
        if (from_start) {
            ASSERT_EQ(basis_record_ensure(model), 0);
            model->basis->start = static_cast<double *>(env_malloc(model->env, 7 * sizeof(double)));
            std::copy(point.x.begin(), point.x.end(), model->basis->start);
            std::copy(point.pi.begin(), point.pi.end(), model->basis->start + 4);
            model->basis->size = 7;
            solution_vectors_free(model);
        } else {
            install_solution(model, point);
            model->status = 2;
        }
        ASSERT_EQ(crossover_run(model, from_start, nullptr), 0);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, 2) << log;
        double obj = 0.0, x[4];
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        EXPECT_NEAR(obj, 37.0, 1e-9) << "from start " << from_start;
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 4, x), 0);
        EXPECT_NEAR(x[0], 10.0, 1e-9);
        EXPECT_NEAR(x[1], 8.0, 1e-9);
        EXPECT_NEAR(x[2], -7.0, 1e-9);
        EXPECT_NEAR(x[3], 1.0, 1e-9);
        expect_lp_solution_valid(model, 1e-9, from_start ? "start vectors" : "interior");
        // With the point mapped into the workspace's space correctly (signs
        // of the '>' row, the negated column and the objective sense, and
        // the scale factors) the push phases end at the optimal basis and
        // the clean-up simplex has nothing to do.
        EXPECT_NE(log.find("Dinf 0.0000000e+00"), std::string::npos) << log;
        EXPECT_EQ(model->simplex->stats.iterations, 0.0) << log;
    }
}

}  // namespace
