// Small mixed-integer models for the dual reductions of the main presolve
// loop that rewrite columns rather than remove rows alone: parity row
// families, implied-integer steps, columns made binaries, dual slack and
// rows switched by a binary.  Each model goes through KSMpresolvemodel;
// the presolved counts and the variables' presolve status are those the
// reduction leaves, the presolved model (solved by CBC) keeps the known
// optimum, and its optimum mapped back is a feasible optimal point of the
// original.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/postsolve/postsolve_primal.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

using presolved_check::check_point;
using presolved_check::PointCheck;
using presolved_check::expect_maps_back;
using presolved_check::peer_solve;
using presolved_check::solve_presolved;
using presolved_check::within;

using presolved_check::Row;

// A presolve status expectation of one variable: exactly `value`, or any
// negative value (removed or derived) when `negative` is set, or kept
// (non-negative) when `kept` is set.
struct StatusCheck {
    int col;
    int value;
    enum Kind { EXACT, NEGATIVE, KEPT } kind;
};

struct Case {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;
    std::vector<Row> rows;
    std::vector<std::pair<const char *, int>> params;
    int presolved_rows;  // -1: not checked
    int presolved_cols;  // -1: not checked
    std::vector<StatusCheck> status;
    double optimum;
    std::vector<double> point;  // the original point postsolve must give; empty: any optimum
    // (original column, upper bound of its presolved image)
    std::vector<std::pair<int, double>> image_ub = {};
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class PresolvedDualReductions : public presolved_check::WholeModelParamTest<Case> {
protected:
    PresolvedDualReductions()
        : WholeModelFixture("ksm_presolved_dual", presolved_check::CbcUse::optional) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WholeModelFixture::SetUp());
        const Case &s = GetParam();
        const int n = int(s.obj.size());
        ASSERT_EQ(KSMnewmodel(env, &model, s.name, n, s.obj.data(), s.lb.data(), s.ub.data(),
                              s.vtype.c_str(), nullptr),
                  0);
        ASSERT_EQ(presolved_check::add_rows(model, s.rows), 0);
        // The reduction log stays with the model for VarPreStat and
        // postsolve.
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_MOREPREINFO", 1), 0);
        for (auto [name, value] : s.params)
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
};

TEST_P(PresolvedDualReductions, PresolvedFormStatusOptimumAndPointBack) {
    const Case &s = GetParam();
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    const int n = int(s.obj.size());
    int npre = 0, mpre = 0;
    ASSERT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
    ASSERT_EQ(KSMgetintattr(presolved, "NumConstrs", &mpre), 0);
    if (s.presolved_rows >= 0) {
        EXPECT_EQ(mpre, s.presolved_rows);
    }
    if (s.presolved_cols >= 0) {
        EXPECT_EQ(npre, s.presolved_cols);
    }
    std::vector<int> stat(static_cast<size_t>(n));
    ASSERT_EQ(KSMgetintattrarray(model, "VarPreStat", 0, n, stat.data()), 0);
    for (const StatusCheck &c : s.status) {
        const int v = stat[size_t(c.col)];
        switch (c.kind) {
        case StatusCheck::EXACT: EXPECT_EQ(v, c.value) << "column " << c.col; break;
        case StatusCheck::NEGATIVE: EXPECT_LT(v, 0) << "column " << c.col; break;
        case StatusCheck::KEPT: EXPECT_GE(v, 0) << "column " << c.col; break;
        }
    }

    for (auto [j, ub] : s.image_ub) {
        const int p = stat[size_t(j)];
        ASSERT_GE(p, 0) << "column " << j;
        double got = 0.0;
        ASSERT_EQ(KSMgetdblattrelement(presolved, "UB", p, &got), 0);
        EXPECT_NEAR(got, ub, 1e-9) << "column " << j;
    }

    std::vector<double> x_pre;
    if (npre > 0) {
        if (cbc.empty() && mpre > 0) GTEST_SKIP() << "cbc is not installed";
        std::string log;
        x_pre = solve_presolved(presolved, cbc, dir, &log);
        if (PEER_SKIPPED()) return;
        ASSERT_FALSE(x_pre.empty()) << log;
    }
    const std::vector<double> x = expect_maps_back(model, presolved, x_pre, s.optimum);
    for (size_t j = 0; j < s.point.size(); j++)
        EXPECT_NEAR(x[j], s.point[j], 1e-9) << "column " << j;
}

// The parameters of these reductions keep their ranges and defaults.
TEST(DualReductionParams, RangesAndDefaults) {
    KSMenv *env = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
    struct Param {
        const char *name;
        int low, high, fallback;
    };
    const Param params[] = {
        {"KEST_PAR_PREDUALSLACK", 0, 1, 0},
        {"KEST_PAR_PREDUALCONVTOBIN", -1, 1, -1},
        {"KEST_PAR_IMPLIEDINT", 0, 1, 1},
        {"KEST_PAR_PREXORRED", 0, 1, 1},
    };
    for (const Param &p : params) {
        SCOPED_TRACE(p.name);
        int value = 99;
        ASSERT_EQ(KSMgetintparam(env, p.name, &value), 0);
        EXPECT_EQ(value, p.fallback);
        EXPECT_EQ(KSMsetintparam(env, p.name, p.high + 1), 10008);
        EXPECT_EQ(std::string(KSMgeterrormsg(env)),
                  "Unable to set parameter " + std::string(p.name) + " to value " +
                      std::to_string(p.high + 1) + " (maximum is " + std::to_string(p.high) + ")");
        EXPECT_EQ(KSMsetintparam(env, p.name, p.low - 1), 10008);
        EXPECT_EQ(std::string(KSMgeterrormsg(env)),
                  "Unable to set parameter " + std::string(p.name) + " to value " +
                      std::to_string(p.low - 1) + " (minimum is " + std::to_string(p.low) + ")");
        EXPECT_EQ(KSMsetintparam(env, p.name, p.low), 0);
        EXPECT_EQ(KSMsetintparam(env, p.name, p.high), 0);
    }
    KSMfreeenv(env);
}

using SC = StatusCheck;

INSTANTIATE_TEST_SUITE_P(
    Models, PresolvedDualReductions,
    ::testing::Values(
        // Even parity of x, y, z stated by its four forbidden assignments;
        // z has no cost and no other row: the family goes with z, and z
        // comes back as x xor y.
        Case{"parity_even",
             {-1, -2, 0},
             {0, 0, 0},
             {1, 1, 1},
             "BBB",
             {{{{0, 1}, {1, 1}, {2, 1}}, '<', 2},
              {{{0, 1}, {1, -1}, {2, -1}}, '<', 0},
              {{{0, -1}, {1, 1}, {2, -1}}, '<', 0},
              {{{0, -1}, {1, -1}, {2, 1}}, '<', 0}},
             {},
             0,
             0,
             {{2, -2, SC::EXACT}},
             -3,
             {1, 1, 0}},
        // Odd parity: at least one of three, and no two without the third.
        Case{"parity_odd",
             {1, 2, 0},
             {0, 0, 0},
             {1, 1, 1},
             "BBB",
             {{{{0, -1}, {1, -1}, {2, -1}}, '<', -1},
              {{{0, 1}, {1, 1}, {2, -1}}, '<', 1},
              {{{0, 1}, {1, -1}, {2, 1}}, '<', 1},
              {{{0, -1}, {1, 1}, {2, 1}}, '<', 1}},
             {},
             0,
             0,
             {{2, -2, SC::EXACT}},
             0,
             {0, 0, 1}},
        // The same as the even family with PreCrush set: the family stays
        // and the optimum is found on it.
        Case{"parity_precrush",
             {-1, -2, 0},
             {0, 0, 0},
             {1, 1, 1},
             "BBB",
             {{{{0, 1}, {1, 1}, {2, 1}}, '<', 2},
              {{{0, 1}, {1, -1}, {2, -1}}, '<', 0},
              {{{0, -1}, {1, 1}, {2, -1}}, '<', 0},
              {{{0, -1}, {1, -1}, {2, 1}}, '<', 0}},
             {{"PreCrush", 1}},
             -1,
             -1,
             {{2, 0, SC::KEPT}},
             -3,
             {1, 1, 0}},
        // z also bounds w from above (w + z <= 1): the family rows in
        // which z has coefficient +1 go, the others stay with z.
        Case{"parity_output_pushed_one_way",
             {-1, 0, 0, -1},
             {0, 0, 0, 0},
             {1, 1, 1, 1},
             "BBBB",
             {{{{0, 1}, {1, 1}, {2, 1}}, '<', 2},
              {{{0, 1}, {1, -1}, {2, -1}}, '<', 0},
              {{{0, -1}, {1, 1}, {2, -1}}, '<', 0},
              {{{0, -1}, {1, -1}, {2, 1}}, '<', 0},
              {{{2, 1}, {3, 1}}, '<', 1}},
             {},
             -1,
             -1,
             {},
             -2,
             {}},
        // A continuous column as a step of integers: 2x + 4y = 6 with x a
        // free integer makes y a multiple of 1/2, and y = y'/2 keeps its
        // presolved index with twice its bounds; 4x + 2y = 6 gives y the
        // step 1, so y stays as it is.  Without the aggregator, which
        // would substitute y out through the row, without the nonzero
        // cancellation, which would cancel y out of the other row, and
        // without the two-row reductions, which find the other row
        // redundant under the equality, and without the column projection,
        // which takes y out with both rows.
        Case{"implied_step_half",
             {1, 1, 0},
             {-INF, -5, 0},
             {INF, 5, 3},
             "ICI",
             {{{{0, 2}, {1, 4}}, '=', 6}, {{{0, 1}, {1, 1}, {2, 1}}, '>', -2}},
             {{"Aggregate", 0},
              {"KEST_PAR_PRECANCEL", 0},
              {"KEST_PAR_PRETWOROWS", 0},
              {"KEST_PAR_PREDERIVED", 0}},
             -1,
             -1,
             {{1, 0, SC::KEPT}},
             -2,
             {},
             {{1, 10.0}}},
        Case{"implied_step_one",
             {1, 1, 0},
             {-INF, -5, 0},
             {INF, 5, 3},
             "ICI",
             {{{{0, 4}, {1, 2}}, '=', 6}, {{{0, 1}, {1, 1}, {2, 1}}, '>', -2}},
             {{"Aggregate", 0},
              {"KEST_PAR_PRECANCEL", 0},
              {"KEST_PAR_PRETWOROWS", 0},
              {"KEST_PAR_PREDERIVED", 0}},
             -1,
             -1,
             {{1, 0, SC::KEPT}},
             -1,
             {},
             {{1, 5.0}}},
        // x <= 100 y: y switches the row, and x follows y as x = 100 y.
        Case{"switched_row",
             {-1, 50, 1},
             {0, 0, 0},
             {100, 1, 4},
             "CBI",
             {{{{0, 1}, {1, -100}}, '<', 0}, {{{1, 1}, {2, 1}}, '<', 4}},
             {},
             -1,
             -1,
             {{0, 0, SC::NEGATIVE}},
             -50,
             {100, 1, 0}},
        // x <= 50 y1 + 50 y2 forces x to 0 or lets it reach 50: some
        // optimum has x at a bound, and x = 50 x' with x' binary (with
        // dominated columns off, which would take x out first).
        Case{"column_made_binary",
             {-1, 30, 40},
             {0, 0, 0},
             {50, 1, 1},
             "CBB",
             {{{{0, 1}, {1, -50}, {2, -50}}, '<', 0}},
             // Once the column is binary the one row would be solved
             // outright.
             {{"KEST_PAR_PREDOMINATE", 0}, {"KEST_PAR_SOLREDUCTION", 0}},
             -1,
             -1,
             {{0, 0, SC::KEPT}},
             -20,
             {50, 1, 0},
             {{0, 1.0}}},
        // An integer column of an equality row whose continuous columns
        // can take up any change: with dual slack on, it sits at a bound.
        Case{"dual_slack",
             {0, 1, 1, 0},
             {0, 0, 0, 0},
             {10, 100, 100, 3},
             "ICCI",
             {{{{0, 1}, {1, 1}, {2, -1}}, '=', 5}, {{{0, 1}, {3, 1}}, '<', 11}},
             {{"KEST_PAR_PREDUALSLACK", 1}},
             -1,
             -1,
             {},
             0,
             {}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
