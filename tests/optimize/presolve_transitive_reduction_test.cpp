// Small models for the transitive reduction of implication rows through
// KSMpresolvemodel: a shortcut implied by a chain of x <= y rows goes, a
// cycle of such rows makes its columns one, a packing row implied through
// an x <= y row goes, and the reduction switched off keeps every row.  The
// presolved model (solved by CBC) keeps the known optimum, and its optimum
// mapped back is a feasible optimal point of the original, with CBC's
// optimum of the original model as the reference.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "files/peer_programs.h"
#include "kestrum_c.h"
#include "param_names.h"
#include "presolved_fixture.h"
#include "presolved_point_check.h"
#include "test_env.h"

namespace {

using presolved_check::check_point;
using presolved_check::expect_maps_back;
using presolved_check::peer_solve;
using presolved_check::Row;
using presolved_check::solve_presolved;
using presolved_check::within;

struct Case {
    const char *name;
    std::vector<double> obj;
    std::string vtype;  // all columns in [0, 1]
    std::vector<Row> rows;
    std::vector<std::pair<const char *, int>> params;
    int presolved_rows;
    int presolved_cols;  // -1: not checked
    double optimum;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class PresolvedTransitiveReduction : public presolved_check::WholeModelParamTest<Case> {
protected:
    PresolvedTransitiveReduction()
        : WholeModelFixture("ksm_presolved_transred", presolved_check::CbcUse::optional) {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(WholeModelFixture::SetUp());
        const Case &s = GetParam();
        const int n = int(s.obj.size());
        std::vector<double> lb(size_t(n), 0.0), ub(size_t(n), 1.0);
        ASSERT_EQ(KSMnewmodel(env, &model, s.name, n, s.obj.data(), lb.data(), ub.data(),
                              s.vtype.c_str(), nullptr),
                  0);
        ASSERT_EQ(presolved_check::add_rows(model, s.rows), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_MOREPREINFO", 1), 0);
        for (auto [name, value] : s.params)
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, value), 0) << name;
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
};

TEST_P(PresolvedTransitiveReduction, PresolvedFormOptimumAndPointBack) {
    const Case &s = GetParam();
    ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
    ASSERT_NE(presolved, nullptr);
    const int n = int(s.obj.size());
    int npre = 0, mpre = 0;
    ASSERT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
    ASSERT_EQ(KSMgetintattr(presolved, "NumConstrs", &mpre), 0);
    EXPECT_EQ(mpre, s.presolved_rows);
    if (s.presolved_cols >= 0) {
        EXPECT_EQ(npre, s.presolved_cols);
    }

    if (cbc.empty()) GTEST_SKIP() << "cbc is not installed";
    // CBC's optimum of the original model is the reference.
    std::string log;
    const std::string original = dir + "/original.mps";
    ASSERT_EQ(KSMwrite(model, original.c_str()), 0);
    const std::vector<double> x_ref = peer_solve(cbc, dir, original, n, &log);
    if (PEER_SKIPPED()) return;
    ASSERT_FALSE(x_ref.empty()) << log;
    const double reference = check_point(model, x_ref).objective;
    EXPECT_TRUE(within(reference, s.optimum)) << reference << " vs " << s.optimum;

    const std::vector<double> x_pre = solve_presolved(presolved, cbc, dir, &log);
    if (PEER_SKIPPED()) return;
    ASSERT_EQ(x_pre.size(), size_t(npre)) << log;
    expect_maps_back(model, presolved, x_pre, reference);
}

// x1 <= x2, x2 <= x3 and the shortcut x1 <= x3 over binaries; with dual
// reductions off nothing but the shortcut can go.
const std::vector<Row> kChain = {{{{0, 1}, {1, -1}}, '<', 0},
                                 {{{1, 1}, {2, -1}}, '<', 0},
                                 {{{0, 1}, {2, -1}}, '<', 0}};

INSTANTIATE_TEST_SUITE_P(
    Models, PresolvedTransitiveReduction,
    ::testing::Values(
        Case{"chain_shortcut", {-2, 1, 0.5}, "BBB", kChain, {{"DualReductions", 0}}, 2, 3, -0.5},
        // The same with the reduction off: all three rows stay.
        Case{"chain_switched_off",
             {-2, 1, 0.5},
             "BBB",
             kChain,
             {{"DualReductions", 0}, {"KEST_PAR_PRETRANSRED", 0}},
             3,
             3,
             -0.5},
        // x1 <= x2 <= x3 <= x1: one column is left, and no row.
        Case{"cycle_merges",
             {1, -3, 1},
             "BBB",
             {{{{0, 1}, {1, -1}}, '<', 0},
              {{{1, 1}, {2, -1}}, '<', 0},
              {{{2, 1}, {0, -1}}, '<', 0}},
             {{"DualReductions", 0}},
             0,
             1,
             -1},
        // x1 <= x2 and x2 + x3 <= 1 imply x1 + x3 <= 1.
        Case{"packing_through_chain",
             {-1, -0.5, -1},
             "BBB",
             {{{{0, 1}, {1, -1}}, '<', 0},
              {{{1, 1}, {2, 1}}, '<', 1},
              {{{0, 1}, {2, 1}}, '<', 1}},
             {{"DualReductions", 0}},
             2,
             3,
             -1.5},
        // The middle of the chain continuous: the same shortcut goes.
        Case{"continuous_link",
             {-2, 1, 0.5},
             "BCB",
             kChain,
             {{"DualReductions", 0}},
             2,
             3,
             -0.5}),
    CaseName());

}  // namespace
