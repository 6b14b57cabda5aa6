// Small mixed-integer models for the binary probing of the main presolve
// loop: a binary whose value 1 is infeasible, a bound that both values of
// a binary imply, a row that one value leaves slack, and columns that
// follow a binary or its complement.  Each model goes through
// KSMpresolvemodel with the pass on and off (with dual reductions on and
// off); the presolved model, solved by CBC, has the known optimum, and its
// optimum mapped back through the reduction log is a feasible optimal point
// of the original.  Where the pass decides the presolved size alone (the
// other probing and the passes that would find the same off), the sizes
// with and without it show what it removed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "param_names.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

using presolved_check::check_point;
using presolved_check::read_solution;
using presolved_check::Row;
using presolved_check::within;

struct Case {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    double optimum;
    // Presolved columns with the pass on and off when only the pass acts
    // (other probing, dual reductions, aggregation and dominated columns
    // off); -1: not checked.
    int cols_alone_on, cols_alone_off;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

struct Sizes {
    int rows = -1, cols = -1;
};

class PresolveBinaryProbing : public presolved_check::WholeModelParamTest<Case> {
protected:
    PresolveBinaryProbing()
        : WholeModelFixture("ksm_binary_probing", presolved_check::CbcUse::optional) {}

    KSMmodel *load(const std::vector<std::pair<const char *, int>> &params) {
        const Case &s = GetParam();
        KSMmodel *model =
            presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub, s.vtype, s.rows);
        if (model == nullptr) return nullptr;
        // The reduction log stays with the model for postsolve.
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_MOREPREINFO", 1), 0);
        for (auto [name, value] : params)
            EXPECT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
        EXPECT_EQ(KSMupdatemodel(model), 0);
        return model;
    }

    // The presolved model's optimum by CBC; empty when CBC fails.
    std::vector<double> solve(KSMmodel *presolved, int n, std::string *log_text) {
        const std::string mps = dir + "/presolved.mps", sol = mps + ".sol", log = mps + ".log";
        if (KSMwrite(presolved, mps.c_str()) != 0) return {};
        const int rc = peer_run({cbc, mps, "-solve", "-printingOptions", "all", "-solu", sol},
                                dir, log);
        *log_text = peer_slurp(log);
        return rc == 0 ? read_solution(sol, n) : std::vector<double>{};
    }

    // Presolves under the parameters, checks the optimum of the presolved
    // model and of the point mapped back, and returns the presolved sizes.
    Sizes presolve_and_check(const std::vector<std::pair<const char *, int>> &params) {
        const Case &s = GetParam();
        Sizes out;
        KSMmodel *model = load(params);
        if (model == nullptr) return out;
        KSMmodel *presolved = nullptr;
        EXPECT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        if (presolved == nullptr) {
            ADD_FAILURE() << "no presolved model";
            KSMfreemodel(model);
            return out;
        }
        EXPECT_EQ(KSMgetintattr(presolved, "NumVars", &out.cols), 0);
        EXPECT_EQ(KSMgetintattr(presolved, "NumConstrs", &out.rows), 0);
        std::vector<double> x_pre;
        if (out.cols > 0 && out.rows == 0) {
            // Columns without rows: each at the bound its cost prefers.
            for (int j = 0; j < out.cols; j++) {
                double c = 0.0, lb = 0.0, ub = 0.0;
                EXPECT_EQ(KSMgetdblattrelement(presolved, "Obj", j, &c), 0);
                EXPECT_EQ(KSMgetdblattrelement(presolved, "LB", j, &lb), 0);
                EXPECT_EQ(KSMgetdblattrelement(presolved, "UB", j, &ub), 0);
                x_pre.push_back(c < 0.0 ? ub : lb);
            }
        } else if (out.cols > 0) {
            std::string log;
            x_pre = solve(presolved, out.cols, &log);
            if (PEER_SKIPPED()) {
                KSMfreemodel(presolved);
                KSMfreemodel(model);
                return out;
            }
            EXPECT_FALSE(x_pre.empty()) << log;
        }
        if (x_pre.size() == size_t(out.cols)) {
            const auto [pre_violation, pre_objective] = check_point(presolved, x_pre);
            EXPECT_LE(pre_violation, 1e-6);
            EXPECT_TRUE(within(pre_objective, s.optimum)) << pre_objective << " vs " << s.optimum;
            const int n = int(s.obj.size());
            std::vector<double> x(size_t(n) + 1, 0.0);
            EXPECT_EQ(uncrush_primal(model->env, model->presolve_link.log, x_pre.data(),
                                     x.data(), n),
                      0);
            const auto [violation, objective] = check_point(model, x);
            EXPECT_LE(violation, 1e-6);
            EXPECT_TRUE(within(objective, s.optimum)) << objective << " vs " << s.optimum;
        }
        KSMfreemodel(presolved);
        KSMfreemodel(model);
        return out;
    }
};

TEST_P(PresolveBinaryProbing, KeepsTheOptimumAndMapsItBack) {
    if (cbc.empty()) GTEST_SKIP() << "cbc is not installed";
    for (const int pass : {1, 0})
        for (const int dual : {1, 0}) {
            SCOPED_TRACE(std::string("pass ") + std::to_string(pass) + ", dual reductions " +
                         std::to_string(dual));
            presolve_and_check({{"KEST_PAR_PREPROBE0", pass}, {"DualReductions", dual}});
        }
}

TEST_P(PresolveBinaryProbing, AloneRemovesWhatItFinds) {
    const Case &s = GetParam();
    if (s.cols_alone_on < 0) GTEST_SKIP() << "the pass does not act alone here";
    if (cbc.empty()) GTEST_SKIP() << "cbc is not installed";
    for (const int pass : {1, 0}) {
        SCOPED_TRACE(std::string("pass ") + std::to_string(pass));
        const Sizes r = presolve_and_check({{"KEST_PAR_PREPROBE0", pass},
                                          {"KEST_PAR_PREPROBE", 0},
                                          {"DualReductions", 0},
                                          {"Aggregate", 0},
                                          {"KEST_PAR_PREDOMINATE", 0}});
        EXPECT_EQ(pass ? s.cols_alone_on : s.cols_alone_off, r.cols);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, PresolveBinaryProbing,
    ::testing::Values(
        // x0 = 1 empties x1 (first row), which x0 <= x1 forbids: x0 = 0.
        Case{"value_one_infeasible",
             {-3, -1, -1},
             {0, 0, 0},
             {1, 1, 1},
             "BBB",
             {{{{0, 1}, {1, 1}}, '<', 1},
              {{{0, 1}, {1, -1}}, '<', 0},
              {{{1, 1}, {2, 1}}, '<', 1}},
             -1,
             -1,
             -1},
        // The same with an integer column of bounds [0, 1].
        Case{"integer_unit_column",
             {-3, -1, -1},
             {0, 0, 0},
             {1, 1, 1},
             "IBB",
             {{{{0, 1}, {1, 1}}, '<', 1},
              {{{0, 1}, {1, -1}}, '<', 0},
              {{{1, 1}, {2, 1}}, '<', 1}},
             -1,
             -1,
             -1},
        // x = 0 gives y in [1, 4], x = 1 gives y in [2, 6]: y in [1, 6].
        Case{"bound_of_both_values",
             {3, -1},
             {0, 0},
             {1, 10},
             "BC",
             {{{{1, 1}, {0, -2}}, '<', 4}, {{{1, 1}, {0, 1}}, '>', 1}, {{{1, 1}, {0, -2}}, '>', 0}},
             -4,
             -1,
             -1},
        // x + y <= 1.5 with x = 0 is slack by 0.5: 0.5 x + y <= 1.
        Case{"slack_row",
             {-2, -1, -1},
             {0, 0, 0},
             {1, 1, 1},
             "BCB",
             {{{{0, 1}, {1, 1}}, '<', 1.5}, {{{0, 1}, {2, 1}}, '<', 1}},
             -2.5,
             -1,
             -1},
        // y = 2 + 3 x: y's rows force it to 5 for x = 1 and to 2 for x = 0.
        // Without the probing the equality, over y taken for an integer,
        // still puts y in the class 2 (mod 3): one column goes either way.
        Case{"follows_binary",
             {-1, 1, -1},
             {0, 2, 0},
             {1, 5, 10},
             "BCC",
             {{{{1, 1}, {0, -3}}, '>', 2}, {{{1, 1}, {0, -3}}, '<', 2}, {{{1, 1}, {2, 1}}, '<', 6}},
             -2,
             2,
             2},
        // y = 5 - 3 x (and y in the class 2 (mod 3)).
        Case{"follows_complement",
             {-1, 1, -1},
             {0, 2, 0},
             {1, 5, 10},
             "BCC",
             {{{{1, 1}, {0, 3}}, '<', 5}, {{{1, 1}, {0, 3}}, '>', 5}, {{{1, 1}, {2, 1}}, '<', 6}},
             -3,
             2,
             2}),
    CaseName());

}  // namespace
