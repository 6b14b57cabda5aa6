// Whole searches with the cut classes of the cut loop: small models whose
// root cuts are known close the root gap by what their cuts give and log
// their class lines; the class switches and the pool limits remove the
// lines they should, also those of the aggregation family on a model where
// each of its classes finds cuts; a model of many columns and few integers
// keeps MIR, flow cover and flow path off unless asked for; generated
// knapsack, GUB, set-cover and fixed-charge models keep their optimum with
// every class alone at the nodes and with all together, on one thread and
// on four; a market-split model stops at its work and time limits.  A
// lot-sizing model logs its flow path line and loses it with the class at
// 0; the dual implied-bound line never shows where its argument is barred.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "cut_log_lines.h"
#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "random_mip.h"
#include "test_env.h"

namespace {

// The class lines of the "Cutting planes:" block that these classes print.
const char *const kClassLines[] = {"  Gomory: ",    "  Cover: ",     "  Implied bound: ",
                                   "  Projected implied bound: ", "  Clique: ",
                                   "  Knapsack: ",  "  GUB cover: ", "  MIR: ",
                                   "  Flow cover: ", "  StrongCG: ", "  Mixing: ",
                                   "  Flow path: ", "  Dual implied bound: "};

bool block_has_any_class_line(const std::string &log) {
    for (const char *l : kClassLines)
        if (block_has(log, l)) return true;
    return false;
}

// Five binaries with x_i + x_j <= 1 for every pair, max sum i * x_i.
TestMip pairwise_clique5() {
    TestMip m;
    m.sense = -1;
    for (int i = 0; i < 5; i++) {
        m.obj.push_back(i + 1);
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types.push_back('B');
    }
    for (int i = 0; i < 5; i++)
        for (int j = i + 1; j < 5; j++) m.rows.push_back({{i, j}, {1, 1}, '<', 1});
    m.expected = 5;
    return m;
}

// max y with -x + y <= 1, 3x + 2y <= 12, 2x + 3y <= 12, x, y >= 0 integer:
// the LP optimum is (1.8, 2.8), the integer optimum 2.  A third integer
// column z in [0, 1] on no row: the Gomory separator leaves LPs of fewer
// than three columns alone.
TestMip gomory_triangle() {
    TestMip m;
    m.sense = -1;
    m.obj = {0, 1, 0};
    m.lb = {0, 0, 0};
    m.ub = {1e30, 1e30, 1};
    m.types = {'I', 'I', 'I'};
    m.rows = {{{0, 1}, {-1, 1}, '<', 1}, {{0, 1}, {3, 2}, '<', 12}, {{0, 1}, {2, 3}, '<', 12}};
    m.expected = 2;
    return m;
}

// min 3x1 - 2x2 + y1 + y2 - 100y3 with x1 <= 10y1, x2 <= 10y2,
// -x1 + x2 <= 5, y3 <= y1, y3 <= y2, y binary, x >= 0: y = (1, 1, 1),
// x = (0, 5) gives -108.  The two switching binaries must both be on, so
// no clique y1 + y2 <= 1 may be taken from their fixed-charge rows.
TestMip fixed_charge_fc() {
    TestMip m;
    m.sense = 1;
    // columns x1, x2, y1, y2, y3
    m.obj = {3, -2, 1, 1, -100};
    m.lb = {0, 0, 0, 0, 0};
    m.ub = {1e30, 1e30, 1, 1, 1};
    m.types = {'C', 'C', 'B', 'B', 'B'};
    m.rows = {{{0, 2}, {1, -10}, '<', 0}, {{1, 3}, {1, -10}, '<', 0}, {{0, 1}, {-1, 1}, '<', 5},
              {{4, 2}, {1, -1}, '<', 0},  {{4, 3}, {1, -1}, '<', 0}};
    m.expected = -108;
    return m;
}

// Uncapacitated lot sizing over eight periods, maximizing minus its
// cost: production x_t <= 88 y_t with set-up y_t, stock s_t,
// s_{t-1} + x_t - s_t = d_t.  The best plan (by the recursion over the
// last set-up) costs 338.  `extra` more columns in [0, 1] on no row.
TestMip lot_sizing8(int extra = 0) {
    const double d[8] = {12, 0, 20, 8, 15, 5, 18, 10};
    const double p[8] = {2, 3, 2, 1, 3, 2, 2, 1};
    const double f[8] = {40, 30, 45, 35, 50, 30, 40, 35};
    TestMip m;
    m.sense = -1;
    auto col = [&](double obj, double ub, char type) {
        m.obj.push_back(-obj);
        m.lb.push_back(0);
        m.ub.push_back(ub);
        m.types.push_back(type);
        return int(m.obj.size()) - 1;
    };
    int stock = -1;
    for (int t = 0; t < 8; t++) {
        const int x = col(p[t], 88, 'C');
        const int s = col(1, 1e30, 'C');
        const int y = col(f[t], 1, 'B');
        TestRow balance{{x, s}, {1, -1}, '=', d[t]};
        if (stock >= 0) {
            balance.ind.push_back(stock);
            balance.val.push_back(1);
        }
        m.rows.push_back(balance);
        m.rows.push_back({{x, y}, {1, -88}, '<', 0});
        stock = s;
    }
    for (int k = 0; k < extra; k++) col(0, 1, 'C');
    m.expected = -338;
    return m;
}

// max -(s1 + s2 + s3) over integer starts in [0, 10] that pairwise
// differ by 2, each pair ordered by a binary through big-M rows: the
// relaxation puts every start at 0; the group cut s1 + s2 + s3 >= 6 of
// the pair-variable class gives the optimum -6 at the root.
TestMip spaced_starts3() {
    TestMip m;
    m.sense = -1;
    for (int i = 0; i < 3; i++) {
        m.obj.push_back(-1);
        m.lb.push_back(0);
        m.ub.push_back(10);
        m.types.push_back('I');
    }
    int z = 3;
    for (int i = 0; i < 3; i++)
        for (int j = i + 1; j < 3; j++, z++) {
            m.obj.push_back(0);
            m.lb.push_back(0);
            m.ub.push_back(1);
            m.types.push_back('B');
            m.rows.push_back({{i, j, z}, {1, -1, 100}, '<', 98});
            m.rows.push_back({{j, i, z}, {1, -1, -100}, '<', -2});
        }
    m.expected = -6;
    return m;
}

class CutClassesSearch : public QuietEnvTest {
protected:
    // Builds m, sets the integer parameters, optimizes with Presolve 0 and
    // the log captured.  The figures of the run in *f.
    void run(const TestMip &m, const std::vector<std::pair<const char *, int>> &params,
             double node_limit, std::string *log, MipRunFigures *f) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMsetintparam(env, "Presolve", 0), 0);
        for (const auto &[name, value] : params) {
            ASSERT_EQ(KSMsetintparam(env, name, value), 0) << name;
        }
        if (node_limit >= 0) {
            ASSERT_EQ(KSMsetdblparam(env, "NodeLimit", node_limit), 0);
        }
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        capture_model_log(model, log);
        ASSERT_EQ(KSMoptimize(model), 0) << *log;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, f));
    }
};

// Each small model reaches its optimum with the defaults; at the root (node
// limit 1) with Cuts 0 and its class alone the bound moves by what the
// class's cut gives and the class's line is logged.
struct RootCutCase {
    const char *name;
    TestMip (*make)();
    const char *param;
    int value;
    // The class line the summary shows; null where no cut row of the class
    // is left in the pool at the end (the triangle's root closes its gap
    // and keeps none), so the summary has nothing to count.
    const char *line;
    double bound_below;  // the root bound is below this (the models maximize)
    double bound_at;     // NaN, or the bound the root reaches exactly
    // Further settings: the triangle's row pair alone would give y <= 2
    // before any cut, so its aggregation is off there.
    std::vector<std::pair<const char *, int>> extra = {};
};

const RootCutCase kRootCutCases[] = {
    {"KnapsackCover", mip_f1, "CoverCuts", 2, "  Cover: ", 22.0 - 1e-6, NAN},
    {"PairwiseClique", pairwise_clique5, "CliqueCuts", 2, "  Clique: ", 7.5 - 1e-6, 5.0},
    {"TriangleGomory", gomory_triangle, "GomoryPasses", 2, nullptr, 2.8 - 1e-6, NAN,
     {{"KEST_PAR_CANCEL", 0}}},
    {"KnapsacksGomory", mip_f9, "GomoryPasses", 2, "  Gomory: ", 225.14 - 1e-6, NAN},
    // The LP relaxation bounds the cost by 261.01 from below.
    {"LotSizingFlowPath", []() { return lot_sizing8(); }, "FlowPathCuts", 2, "  Flow path: ",
     -261.01 - 1e-6, NAN},
    // The class prints no line of its own.
    {"SpacedStartsPairVar", spaced_starts3, "KEST_PAR_PAIRVARCUT", 2, nullptr, -1e-6, -6.0},
};

class RootCutClasses : public CutClassesSearch,
                       public ::testing::WithParamInterface<RootCutCase> {};

TEST_P(RootCutClasses, OptimumThenRootBoundAndLineOfTheClass) {
    const RootCutCase &c = GetParam();
    const TestMip m = c.make();
    std::string log;
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(run(m, {}, -1.0, &log, &f));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));

    std::string root_log;
    MipRunFigures root;
    ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
    // NodeLimit 1: the search stops once the root is processed, after its
    // cut rounds (NodeLimit 0 stops at the root relaxation itself).
    std::vector<std::pair<const char *, int>> params = {{"Cuts", 0}, {c.param, c.value}};
    params.insert(params.end(), c.extra.begin(), c.extra.end());
    ASSERT_NO_FATAL_FAILURE(run(m, params, 1.0, &root_log, &root));
    EXPECT_LT(root.obj_bound, c.bound_below) << root_log;
    EXPECT_GE(root.obj_bound, m.expected - 1e-6) << root_log;
    if (!std::isnan(c.bound_at)) {
        EXPECT_NEAR(root.obj_bound, c.bound_at, 1e-6) << root_log;
    }
    if (c.line != nullptr) {
        EXPECT_TRUE(block_has(root_log, c.line)) << root_log;
    }
}

INSTANTIATE_TEST_SUITE_P(Models, RootCutClasses, ::testing::ValuesIn(kRootCutCases),
                         [](const ::testing::TestParamInfo<RootCutCase> &info) {
                             return std::string(info.param.name);
                         });

// Also with the dual implied-bound class at the nodes, with and without
// presolve (without it the search makes no dual reductions).
TEST_F(CutClassesSearch, FixedChargeModelKeepsItsOptimumUnderEitherDualReductions) {
    for (const int dual : {1, 0})
        for (const int implied : {-1, 2})
            for (const int presolve : {0, -1}) {
                SCOPED_TRACE("DualReductions " + std::to_string(dual) + " DualImpliedCuts " +
                             std::to_string(implied) + " Presolve " + std::to_string(presolve));
                const TestMip m = fixed_charge_fc();
                std::string log;
                MipRunFigures f;
                ASSERT_NO_FATAL_FAILURE(run(m,
                                            {{"DualReductions", dual},
                                             {"DualImpliedCuts", implied},
                                             {"Presolve", presolve}},
                                            -1.0, &log, &f));
                ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
                if (dual == 0) {
                    EXPECT_FALSE(block_has(log, "  Dual implied bound: ")) << log;
                }
            }
}

// The flow path line of the lot-sizing model goes with the class at 0;
// with five thousand more columns (and eight integer ones) the automatic
// setting skips the class, asked for it separates again.
TEST_F(CutClassesSearch, FlowPathLineFollowsTheSwitchAndTheModelShape) {
    struct Case {
        int extra;
        int param;
        bool line;
    };
    for (const Case c : {Case{0, -1, true}, Case{0, 0, false}, Case{5000, -1, false},
                         Case{5000, 2, true}}) {
        SCOPED_TRACE(std::to_string(c.extra) + " extra columns, FlowPathCuts " +
                     std::to_string(c.param));
        const TestMip m = lot_sizing8(c.extra);
        std::string log;
        MipRunFigures f;
        // Without heuristics and helper searches: an early incumbent can
        // close the root before the class separates.
        ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
        ASSERT_EQ(KSMsetintparam(env, "KEST_PAR_ROOTHELPER", 0), 0);
        ASSERT_NO_FATAL_FAILURE(run(m, {{"FlowPathCuts", c.param}}, -1.0, &log, &f));
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
        EXPECT_EQ(block_has(log, "  Flow path: "), c.line) << log;
    }
}

// The dual implied-bound class never logs a line when its argument is not
// allowed: dual reductions off, lazy constraints asked for, an SOS
// constraint or a quadratic objective.
TEST_F(CutClassesSearch, DualImpliedLineNeverShowsWhereTheArgumentIsBarred) {
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, int>> params;
        bool sos, quadratic;
    };
    const Case cases[] = {
        {"DualReductions0", {{"DualReductions", 0}}, false, false},
        {"LazyConstraints1", {{"LazyConstraints", 1}}, false, false},
        {"SOS", {}, true, false},
        {"Quadratic", {}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestMip m = mip_f9();
        if (c.quadratic) {
            m.q_col = {0};
            m.q_val = {-0.5};
        }
        std::vector<std::pair<const char *, int>> params = c.params;
        params.push_back({"DualImpliedCuts", 2});
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMresetparams(env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        for (const auto &[name, value] : params) {
            ASSERT_EQ(KSMsetintparam(env, name, value), 0) << name;
        }
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        if (c.sos) {
            const int type = 1, beg = 0, ind[2] = {0, 1};
            const double weight[2] = {1, 2};
            ASSERT_EQ(KSMaddsos(model, 1, 2, &type, &beg, ind, weight), 0);
            ASSERT_EQ(KSMupdatemodel(model), 0);
        }
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0) << log;
        int st = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &st), 0);
        EXPECT_EQ(st, KSM_OPTIMAL) << log;
        EXPECT_FALSE(block_has(log, "  Dual implied bound: ")) << log;
    }
}

// A pure-binary model with more columns than ten times its rows: three
// knapsack rows over forty binaries.
TestMip wide_binary_model() {
    TestMip m;
    m.sense = -1;
    Lcg g{11};
    add_random_columns(&m, &g, {1, 20, 1.0, 0.0, 1000000, 1.0, 'B', 1.0, 'B'}, 40);
    for (int i = 0; i < 3; i++) {
        TestRow r;
        double total = 0.0;
        for (int j = 0; j < 40; j++) {
            const int a = g.range(1, 30);
            r.ind.push_back(j);
            r.val.push_back(a);
            total += a;
        }
        r.sense = '<';
        r.rhs = std::floor(total / 3);
        m.rows.push_back(r);
    }
    m.expected = NAN;
    return m;
}

TEST_F(CutClassesSearch, LogLinesFollowTheSwitchesAndThePoolLimits) {
    const TestMip m = mip_f9();
    std::string log;
    MipRunFigures f;
    // With the RLT cuts a sub-MIP at the root settles this model before
    // the classes read here cut.
    ASSERT_EQ(KSMsetintparam(env, "RLTCuts", 0), 0);
    // One thread: the lines are those of the search's own cuts, whatever
    // the helper searches of more threads would settle first.
    ASSERT_EQ(KSMsetintparam(env, "Threads", 1), 0);
    ASSERT_NO_FATAL_FAILURE(run(m, {}, -1.0, &log, &f));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
    const double optimum = f.obj_val;

    // Cuts 0: no class line.  The heuristics stay off: with the root's
    // incumbents a row of another kind may enter the pool.
    {
        std::string off;
        MipRunFigures g;
        ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
        ASSERT_NO_FATAL_FAILURE(run(m, {{"Cuts", 0}}, -1.0, &off, &g));
        EXPECT_FALSE(block_has_any_class_line(off)) << off;
        EXPECT_NEAR(g.obj_val, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
        ASSERT_EQ(KSMsetintparam(env, "Cuts", -1), 0);
        ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.05), 0);
    }
    // A class at 0 removes its line from a run that showed it.
    const std::pair<const char *, const char *> classes[] = {
        {"  Gomory: ", "GomoryPasses"}, {"  Cover: ", "CoverCuts"},
        {"  Implied bound: ", "ImpliedCuts"}, {"  Projected implied bound: ", "ProjImpliedCuts"},
        {"  Clique: ", "CliqueCuts"}, {"  Knapsack: ", "MasterKnapsackCuts"},
        {"  GUB cover: ", "GUBCoverCuts"}, {"  Flow path: ", "FlowPathCuts"},
        {"  Dual implied bound: ", "DualImpliedCuts"}, {"  MIR: ", "MIRCuts"},
        {"  Flow cover: ", "FlowCoverCuts"}, {"  StrongCG: ", "StrongCGCuts"},
        {"  Mixing: ", "MixingCuts"}};
    int shown = 0;
    for (const auto &[line, param] : classes) {
        if (!block_has(log, line)) continue;
        shown++;
        SCOPED_TRACE(param);
        std::string without;
        MipRunFigures g;
        ASSERT_NO_FATAL_FAILURE(run(m, {{param, 0}}, -1.0, &without, &g));
        EXPECT_FALSE(block_has(without, line)) << without;
        EXPECT_NEAR(g.obj_val, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
        ASSERT_EQ(KSMsetintparam(env, param, -1), 0);
    }
    EXPECT_GT(shown, 0) << log;

    // Pool limits of zero rows: no cut of any class, the same optimum; a
    // growth of 1e100 never overflows into "no room".
    ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_CUTGROWTH", 1e-9), 0);
    ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_CUTNZGROWTH", 1e-9), 0);
    std::string tiny;
    MipRunFigures g;
    ASSERT_NO_FATAL_FAILURE(run(m, {}, -1.0, &tiny, &g));
    EXPECT_FALSE(block_has_any_class_line(tiny)) << tiny;
    EXPECT_NEAR(g.obj_val, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
    ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_CUTGROWTH", 1e100), 0);
    ASSERT_EQ(KSMsetdblparam(env, "KEST_PAR_CUTNZGROWTH", 0), 0);
    std::string huge;
    ASSERT_NO_FATAL_FAILURE(run(m, {}, -1.0, &huge, &g));
    EXPECT_TRUE(block_has_any_class_line(huge)) << huge;
    EXPECT_NEAR(g.obj_val, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
}

// A fixed-charge model of many columns and few integers: 5000 flows in
// [0, 1], five groups each switched by a binary, a demand row over all.
TestMip wide_continuous_model() {
    TestMip m;
    m.sense = 1;
    Lcg g{5};
    const int groups = 5, n = 5000;
    for (int j = 0; j < n; j++) {
        m.obj.push_back(g.range(1, 20));
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types.push_back('C');
    }
    for (int k = 0; k < groups; k++) {
        m.obj.push_back(g.range(500, 3000));
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types.push_back('B');
    }
    for (int k = 0; k < groups; k++) {
        TestRow r;
        for (int j = k; j < n; j += groups) {
            r.ind.push_back(j);
            r.val.push_back(1);
        }
        r.ind.push_back(n + k);
        r.val.push_back(-700);
        r.sense = '<';
        r.rhs = 0;
        m.rows.push_back(r);
    }
    TestRow demand;
    for (int j = 0; j < n; j++) {
        demand.ind.push_back(j);
        demand.val.push_back(1);
    }
    demand.sense = '>';
    demand.rhs = 1500;
    m.rows.push_back(demand);
    m.expected = NAN;
    return m;
}

// On such a model the aggregation family and the flow path cuts stay off
// unless MIR or flow cover cuts are asked for; asked for, they find cuts
// there.
TEST_F(CutClassesSearch, WideContinuousModelShowsNoMirOrFlowCoverLine) {
    const TestMip m = wide_continuous_model();
    std::string log;
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(run(m, {}, -1.0, &log, &f));
    EXPECT_EQ(f.status, KSM_OPTIMAL);
    EXPECT_FALSE(block_has(log, "  MIR: ")) << log;
    EXPECT_FALSE(block_has(log, "  Flow cover: ")) << log;
    EXPECT_FALSE(block_has(log, "  Flow path: ")) << log;
    const std::pair<const char *, const char *> asked[] = {{"MIRCuts", "  MIR: "},
                                                           {"FlowCoverCuts", "  Flow cover: "}};
    for (const auto &[param, line] : asked) {
        SCOPED_TRACE(param);
        std::string with;
        MipRunFigures g;
        ASSERT_NO_FATAL_FAILURE(run(m, {{param, 2}}, -1.0, &with, &g));
        EXPECT_TRUE(block_has(with, line)) << with;
        EXPECT_NEAR(g.obj_val, f.obj_val, 1e-6 * std::max(1.0, std::fabs(f.obj_val)));
        ASSERT_EQ(KSMsetintparam(env, param, -1), 0);
    }
}

void append_log_text(const char *msg, void *text) { *static_cast<std::string *>(text) += msg; }

// The aggregation family's classes on models where each finds cuts: alone
// at the root and at nodes its line is logged and the optimum reached; at
// 0 beside the defaults its line is gone.
TEST(CutClassesAggregation, ClassLinesFollowTheirSwitches) {
    struct ClassCase {
        const char *param;
        const char *line;
        const char *model;
    };
    // The mixing cuts of fiber hinge on a single cut; rgn has many.
    const ClassCase classes[] = {{"MIRCuts", "  MIR: ", "fiber"},
                                 {"FlowCoverCuts", "  Flow cover: ", "fiber"},
                                 {"StrongCGCuts", "  StrongCG: ", "fiber"},
                                 {"MixingCuts", "  Mixing: ", "rgn"}};
    for (const auto &[param, line, name] : classes) {
        const double optimum = miplib_optimum(miplib_folder(), name);
        const std::string file = (miplib_folder() / (std::string(name) + ".mps.gz")).string();
        if (std::isnan(optimum)) GTEST_SKIP() << "no " << name << " in " << miplib_folder();
        for (const bool alone : {true, false}) {
            SCOPED_TRACE(std::string(param) + (alone ? " alone" : " off"));
            KSMenv *env = nullptr;
            ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
            if (alone) {
                // Without heuristics, whose early incumbents can prune the
                // search before the class's cut is found.
                ASSERT_EQ(KSMsetdblparam(env, "Heuristics", 0.0), 0);
                ASSERT_EQ(KSMsetintparam(env, "Cuts", 0), 0);
                ASSERT_EQ(KSMsetintparam(env, param, 2), 0);
            } else {
                ASSERT_EQ(KSMsetintparam(env, param, 0), 0);
            }
            KSMmodel *model = nullptr;
            ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0);
            std::string log;
            KSMenv *menv = KSMgetenv(model);
            ASSERT_EQ(KSMsetintparam(menv, "LogToConsole", 0), 0);
            ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 1), 0);
            ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log_text, &log), 0);
            EXPECT_EQ(KSMoptimize(model), 0);
            int status = 0;
            double obj = NAN;
            EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
            EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
            EXPECT_EQ(status, KSM_OPTIMAL);
            EXPECT_NEAR(obj, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
            EXPECT_EQ(block_has(log, line), alone) << log;
            KSMfreemodel(model);
            KSMfreeenv(env);
        }
    }
}

TEST_F(CutClassesSearch, WideBinaryModelShowsNoGomoryLine) {
    const TestMip m = wide_binary_model();
    std::string log;
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(run(m, {}, -1.0, &log, &f));
    EXPECT_EQ(f.status, KSM_OPTIMAL);
    EXPECT_FALSE(block_has(log, "  Gomory: ")) << log;
}

// A market-split model: six equality rows over fifty binaries with
// weights in [0, 99] and right-hand sides half their row sums.  Such a
// model has almost surely no solution, and proving that takes far longer
// than the limits below.
TestMip market_split() {
    TestMip m;
    m.sense = 1;
    Lcg g{20261231};
    for (int j = 0; j < 50; j++) {
        m.obj.push_back(0);
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types.push_back('B');
    }
    for (int i = 0; i < 6; i++) {
        TestRow r;
        double total = 0.0;
        for (int j = 0; j < 50; j++) {
            const int a = g.range(0, 99);
            if (a == 0) continue;
            r.ind.push_back(j);
            r.val.push_back(a);
            total += a;
        }
        r.sense = '=';
        r.rhs = std::floor(total / 2);
        m.rows.push_back(r);
    }
    m.expected = NAN;
    return m;
}

TEST_F(CutClassesSearch, MarketSplitStopsAtItsWorkAndTimeLimits) {
    const TestMip m = market_split();
    std::string log;
    MipRunFigures f;
    ASSERT_EQ(KSMsetdblparam(env, "WorkLimit", 0.5), 0);
    ASSERT_NO_FATAL_FAILURE(run(m, {}, -1.0, &log, &f));
    EXPECT_EQ(f.status, KSM_WORK_LIMIT) << log;
    ASSERT_EQ(KSMsetdblparam(env, "WorkLimit", 1e100), 0);
    ASSERT_EQ(KSMsetdblparam(env, "TimeLimit", 1.0), 0);
    ASSERT_NO_FATAL_FAILURE(run(m, {}, -1.0, &log, &f));
    EXPECT_EQ(f.status, KSM_TIME_LIMIT) << log;
}

// NumericFocus 3 keeps the small models' optima and never ends with a
// numerical status.
TEST_F(CutClassesSearch, NumericFocusThreeKeepsTheOptima) {
    const std::pair<const char *, TestMip (*)()> models[] = {
        {"F1", mip_f1},           {"F3", mip_f3},         {"F9", mip_f9},
        {"clique5", pairwise_clique5}, {"triangle", gomory_triangle},
        {"FC", fixed_charge_fc}};
    ASSERT_EQ(KSMsetintparam(env, "NumericFocus", 3), 0);
    for (const auto &[name, make] : models) {
        SCOPED_TRACE(name);
        const TestMip m = make();
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        // NumericFocus 3 runs the LPs in the extended build.
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
        EXPECT_NE(f.status, KSM_NUMERIC);
        ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, f));
    }
}

}  // namespace

namespace {

// Two rows over 2100 binaries (fewer than one row per thousand columns):
// a GUB row over every column and a knapsack row.  With GUBCoverCuts 2
// on eight threads and without presolve two runs give the same figures
// and the optimum.
TestMip wide_gub_model() {
    TestMip m;
    m.sense = -1;
    Lcg g{2100};
    TestRow gub{{}, {}, '<', 1};
    TestRow knap{{}, {}, '<', 0};
    double total = 0.0;
    for (int j = 0; j < 2100; j++) {
        m.obj.push_back(g.range(1, 50));
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types.push_back('B');
        gub.ind.push_back(j);
        gub.val.push_back(1);
        const int a = g.range(1, 60);
        knap.ind.push_back(j);
        knap.val.push_back(a);
        total += a;
    }
    knap.rhs = std::floor(total / 4);
    m.rows = {gub, knap};
    double best = 0.0;
    for (int j = 0; j < 2100; j++) best = std::max(best, m.obj[j]);
    m.expected = best;  // one column at most; every weight fits
    return m;
}

TEST(CutClassesWideGub, GubCoverOnEightThreadsRepeatsItsRun) {
    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 8));
    ASSERT_EQ(KSMsetintparam(env, "GUBCoverCuts", 2), 0);
    const TestMip m = wide_gub_model();
    MipRunFigures first, second;
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, 0, &first));
    ASSERT_NO_FATAL_FAILURE(expect_known_optimum(model, m, first));
    ASSERT_NO_FATAL_FAILURE(run_test_mip(env, &model, m, 0, &second));
    expect_same_run(first, second);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
