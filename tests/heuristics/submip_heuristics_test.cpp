// The sub-MIP heuristics of the infeasibility improvement, the lurking
// bound, RelaxObj and int2bin: their rules as tables, the repair state a
// worker keeps across calls, and the int2bin lines of a whole solve.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../mip/mip_answer_check.h"
#include "heuristic_fixture.h"
#include "heuristics/inf_improve.h"
#include "heuristics/int2bin.h"
#include "heuristics/lurking_bound.h"
#include "heuristics/relaxobj.h"
#include "heuristics/violation_measure.h"
#include "kestrum_c.h"
#include "mip/search/mip_model_state.h"
#include "mip/search/mip_worker.h"
#include "test_env.h"

namespace {

TEST(InfImproveFraction, FollowsTheSubmipStatus) {
    struct Case {
        double fraction;
        int status;
        double expected;
    } cases[] = {
        {0.9, KSM_OPTIMAL, 0.855},
        {0.9, KSM_CUTOFF, 0.855},
        {0.9, KSM_INFEASIBLE, 0.81},
        {0.9, KSM_NODE_LIMIT, 0.9},   // raised past 0.9: back to 0.9
        {0.5, KSM_WORK_LIMIT, 0.51},
        {0.5, KSM_TIME_LIMIT, 0.51},
        {0.5, KSM_INTERRUPTED, 0.5},  // any other status leaves it
        {1e-6, KSM_OPTIMAL, 1e-6},    // never below 1e-6
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fraction) + " status " + std::to_string(c.status));
        EXPECT_NEAR(inf_improve_adapt_fraction(c.fraction, c.status), c.expected, 1e-15);
    }
}

// Rows over general integers in [0, 5] that the bounds nearest 0 (all
// zero) leave violated: equalities of five columns each with coefficients
// 3, 5, 7, 11 and 13 whose right-hand sides a hidden point meets, and a
// '<' row over all columns.
HeuristicModel repair_model(int columns) {
    HeuristicModel m;
    for (int j = 0; j < columns; j++) m.add_column('I', 0, 5, 1.0 + (j % 3));
    const double coef[5] = {3, 5, 7, 11, 13};
    for (int r = 0; r + 5 <= columns; r += 3) {
        std::vector<int> ind;
        std::vector<double> val;
        double rhs = 0.0;
        for (int k = 0; k < 5; k++) {
            ind.push_back(r + k);
            val.push_back(coef[k]);
            rhs += coef[k] * ((r + 2 * k) % 4);  // the hidden point
        }
        m.add_row(ind, val, '=', rhs);
    }
    std::vector<int> all;
    for (int j = 0; j < columns; j++) all.push_back(j);
    m.add_row(all, std::vector<double>(columns, 1.0), '<', 2.0 * columns);
    return m;
}

class InfImprove : public QuietEnvTest {};

// With fewer than 10 listed columns every one of them is fixed: the
// sub-model keeps nothing to move, so the repair point stays as it was.
TEST_F(InfImprove, SmallModelsFixEveryColumn) {
    StrategySearch s(env, repair_model(6));
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s);
    MipWorker worker;
    worker.thread.search = s.get();
    ASSERT_EQ(make_inf_improve_start(s.get(), &worker, s.work()), 0);
    ASSERT_FALSE(worker.heuristics.repair_point.empty());
    const int n = s.data()->num_vars;
    const std::vector<double> before(worker.heuristics.repair_point.data(),
                                     worker.heuristics.repair_point.data() + n);
    const double value = worker.heuristics.repair_value;
    uint64_t rng = 7;
    double best = 0.0;
    ASSERT_EQ(run_inf_improve_heuristic(node.get(), &worker, &rng, 1e9, &best, s.work()), 0);
    EXPECT_EQ(best, 1e100);
    if (!worker.heuristics.repair_point.empty()) {
        EXPECT_EQ(std::vector<double>(worker.heuristics.repair_point.data(),
                                      worker.heuristics.repair_point.data() + n),
                  before);
        EXPECT_EQ(worker.heuristics.repair_value, value);
    }
}

// Calls on one worker: the repair value never rises while a repair point
// is kept, it is never below the point's own violation, the fraction stays
// in [1e-6, 0.9], and a submitted point ends the repair point.
TEST_F(InfImprove, RepairValueOnlyFalls) {
    for (int columns : {24, 40}) {
        SCOPED_TRACE(columns);
        StrategySearch s(env, repair_model(columns));
        ASSERT_NE(s.get(), nullptr);
        HeuristicNode node(s);
        MipWorker worker;
        worker.thread.search = s.get();
        MipWorkerHeuristics &h = worker.heuristics;
        uint64_t rng = 11;
        double last = 1e100;
        int submitted = 0;
        for (int call = 0; call < 60 && submitted == 0; call++) {
            double best = 0.0;
            ASSERT_EQ(run_inf_improve_heuristic(node.get(), &worker, &rng, 1e9, &best, s.work()),
                      0);
            EXPECT_GE(h.repair_fixing, 1e-6);
            EXPECT_LE(h.repair_fixing, 0.9);
            if (best < 1e100) {
                EXPECT_TRUE(h.repair_point.empty());
                EXPECT_EQ(h.repair_value, 1e100);
                submitted = 1;
                break;
            }
            ASSERT_FALSE(h.repair_point.empty());
            double measured = 0.0;
            ASSERT_EQ(norel_relaxation_value(s.get()->header.model, nullptr,
                                             h.repair_point.data(), &measured),
                      0);
            EXPECT_GE(h.repair_value, measured - 1e-9);
            if (call > 0) {
                EXPECT_LE(h.repair_value, last);
            }
            last = h.repair_value;
        }
        EXPECT_EQ(submitted, 1);
    }
}

// A start point that the walk already makes feasible is submitted at once:
// no sub-MIP could lessen a violation of 0, so kept it would stay unused.
TEST_F(InfImprove, FeasibleStartIsSubmitted) {
    HeuristicModel m;
    for (int j = 0; j < 12; j++) m.add_column('I', 0, 4, 1.0);
    m.add_row({0, 1, 2}, {1, 1, 1}, '<', 3);
    StrategySearch s(env, m);
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s);
    MipWorker worker;
    worker.thread.search = s.get();
    uint64_t rng = 3;
    double best = 1.0;
    ASSERT_EQ(run_inf_improve_heuristic(node.get(), &worker, &rng, 1e9, &best, s.work()), 0);
    EXPECT_EQ(best, 0.0);
    EXPECT_TRUE(worker.heuristics.repair_point.empty());
    EXPECT_EQ(worker.heuristics.repair_value, 1e100);
}

// A worker that kept a repair point of a model with other columns (the
// search restarted on a model of another size) starts from a point of
// this model: the stale point and its value are not carried over, and
// whatever is kept afterwards is measured on this model.
TEST_F(InfImprove, RepairPointOfAnotherModelIsDropped) {
    StrategySearch s(env, repair_model(24));
    ASSERT_NE(s.get(), nullptr);
    HeuristicNode node(s);
    MipWorker worker;
    worker.thread.search = s.get();
    MipWorkerHeuristics &h = worker.heuristics;
    const int n = s.data()->num_vars;
    for (int size : {n + 7, n - 5}) {
        SCOPED_TRACE(size);
        h.repair_point.reset();
        ASSERT_EQ(h.repair_point.reserve(s.env(), size), 0);
        for (int j = 0; j < size; j++) h.repair_point[j] = 1e6;
        h.repair_value = 1e-3;  // far below what such a point violates here
        uint64_t rng = 5;
        double best = 0.0;
        ASSERT_EQ(run_inf_improve_heuristic(node.get(), &worker, &rng, 1e9, &best, s.work()), 0);
        if (best < 1e100) {
            EXPECT_TRUE(h.repair_point.empty());
            continue;
        }
        ASSERT_FALSE(h.repair_point.empty());
        EXPECT_EQ(h.repair_point.capacity(), n);
        double measured = 0.0;
        ASSERT_EQ(norel_relaxation_value(s.get()->header.model, nullptr, h.repair_point.data(),
                                         &measured),
                  0);
        EXPECT_GE(h.repair_value, measured - 1e-9);
        for (int j = 0; j < n; j++) {
            EXPECT_GE(h.repair_point[j], s.data()->lin.lb[j] - 1e-9);
            EXPECT_LE(h.repair_point[j], s.data()->lin.ub[j] + 1e-9);
        }
    }
}

TEST(LurkingBound, ProvedBoundNeverPassesTheIncumbent) {
    struct Case {
        const char *name;
        int status;
        double d, submip_bound, incumbent, expected;
    } cases[] = {
        {"optimal, incumbent below d", KSM_OPTIMAL, 10, -1e100, 9, 9},
        {"optimal, incumbent above d", KSM_OPTIMAL, 10, -1e100, 12, 10},
        {"optimal within its gap", KSM_OPTIMAL, 10, 8.5, 9, 8.5},
        {"sides infeasible", 3, 10, -1e100, 1e100, 10},
        {"sides infeasible under a cutoff", 3, 10, -1e100, 7, 7},
        {"node limit", KSM_NODE_LIMIT, 10, 6, 1e100, 6},
        {"work limit, d smaller", KSM_WORK_LIMIT, 5, 6, 1e100, 5},
        {"time limit above the incumbent", KSM_TIME_LIMIT, 10, 9, 8, 8},
        {"cutoff", KSM_CUTOFF, 10, 9, 8, -1e100},
        {"no solution", 1, 10, 9, 8, -1e100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lurking_bound_proved(c.status, c.d, c.submip_bound, c.incumbent), c.expected);
    }
}

class RelaxObjRun : public QuietEnvTest {};

// Binaries y0..y5 and continuous x0..x5 in [0, 1.7]: x_i >= 0.6 y_i,
// exactly three y at 1, and six '<' rows of only continuous columns
// (0.7 x_i + 1.3 x_{i+1} <= 1.9).
// After nine restarts the six candidate rows may stay below half of the
// thirteen rows: the run submits a point feasible in the model (source
// 36).  With five rows of the kind fewer than five remain: nothing runs.
TEST_F(RelaxObjRun, SubmitsAFeasiblePoint) {
    for (int continuous_rows : {6, 4}) {
        SCOPED_TRACE(continuous_rows);
        HeuristicModel m;
        for (int j = 0; j < 6; j++) m.add_column('B', 0, 1, -1.0 - j);
        for (int j = 0; j < 6; j++) m.add_column('C', 0, 1.7, 0.5);
        for (int j = 0; j < 6; j++) m.add_row({6 + j, j}, {1, -0.6}, '>', 0);
        m.add_row({0, 1, 2, 3, 4, 5}, {1, 1, 1, 1, 1, 1}, '=', 3);
        for (int j = 0; j < continuous_rows; j++)
            m.add_row({6 + j, 6 + (j + 1) % 6}, {0.7, 1.3}, '<', 1.9);
        StrategySearch s(env, m);
        ASSERT_NE(s.get(), nullptr);
        s.get()->restarts.restart_count = 9;
        HeuristicNode node(s);
        ASSERT_EQ(run_relaxobj_heuristic(node.get(), 1e9, s.work()), 0);
        const double *x = mip_incumbent_x(s.get());
        if (continuous_rows < 5) {
            EXPECT_EQ(x, nullptr);
            continue;
        }
        ASSERT_NE(x, nullptr);
        const std::vector<double> point(x, x + 12);
        EXPECT_TRUE(m.linear_point_fits(point));
        EXPECT_NEAR(mip_incumbent_obj(s.get()), m.linear_objective(point), 1e-6);
    }
}

TEST(RelaxObj, RowFractionByRestarts) {
    const std::pair<int, double> cases[] = {{0, 0.01}, {1, 0.05}, {4, 0.2}, {9, 0.5}, {30, 0.5}};
    for (const auto &[restarts, fraction] : cases)
        EXPECT_EQ(relaxobj_row_fraction(restarts), fraction) << restarts;
}

TEST(Int2bin, Candidates) {
    struct Case {
        char type;
        double lb, ub, x;
        bool candidate;
    } cases[] = {
        {'I', -3, 4, 0.4, true},     {'I', 0, 1.2, 0.5, false},  // range not above 1.5
        {'I', 0, 5, 1.1, false},     {'I', 0, 5, -1e-7, true},
        {'I', 0, 5, 1.000001, true}, {'C', 0, 5, 0.5, false},
        {'B', 0, 1, 0.5, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(int2bin_candidate(c.type, c.lb, c.ub, c.x), c.candidate)
            << c.type << " [" << c.lb << ", " << c.ub << "] at " << c.x;
}

// int2bin at the root of a model whose integer columns are mostly general
// (gt2): the run is logged with its end; on a model of binaries (p0033) it
// never runs.  Both searches end at the optimum with a point feasible in
// the model.
TEST(Int2binRun, RootModeLogsItsRun) {
    for (const auto &[name, runs] : {std::pair<const char *, bool>{"gt2", true}, {"p0033", false}}) {
        SCOPED_TRACE(name);
        const double opt = miplib_optimum(miplib_folder(), name);
        if (std::isnan(opt)) GTEST_SKIP() << "no model or optimum for " << name;
        KSMenv *env = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
        KSMmodel *model = nullptr;
        const std::string file = (miplib_folder() / (std::string(name) + ".mps.gz")).string();
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_INT2BINNODES", 100), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Cuts", 0), 0);
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_EQ(status, KSM_OPTIMAL);
        const size_t run = log.find("Run int2bin heuristic");
        if (!runs) {
            EXPECT_EQ(log.find("int2bin"), std::string::npos) << log;
        } else {
            EXPECT_NE(run, std::string::npos) << log;
        }
        if (run != std::string::npos) {
            const size_t found =
                log.find("Feasible solution found by int2bin heuristic at node ", run);
            const size_t none = log.find("No solution found by int2bin heuristic", run);
            EXPECT_TRUE(found != std::string::npos || none != std::string::npos) << log;
        }
        double obj_val = 0.0, bound = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj_val), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        EXPECT_NEAR(obj_val, opt, 1e-6 * std::max(1.0, std::fabs(opt)));
        EXPECT_LE(bound, obj_val + 1e-6 * std::max(1.0, std::fabs(obj_val)));
        expect_feasible_incumbent(model);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }
}

}  // namespace
