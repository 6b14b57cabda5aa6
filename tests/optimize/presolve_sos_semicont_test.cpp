// The SOS presolve and the semi-continuous presolve through
// KSMpresolvemodel: small models with SOS1 and SOS2 sets, semi-continuous
// and semi-integer columns whose optimum is known, each presolved with the
// dual reductions on and off; the presolved model solved by CBC has that
// optimum, and its optimum mapped back through the reduction log satisfies
// the original's rows, bounds, SOS sets and semi-continuity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "presolved_point_check.h"
#include "presolved_fixture.h"
#include "test_env.h"

namespace {

using presolved_check::Row;

struct Sos {
    int type;
    std::vector<int> members;
};

struct SmallModel {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::string vtype;  // 'S' and 'N': semi-continuous and semi-integer
    std::vector<Row> rows;
    std::vector<Sos> sets;
    double optimum;
};

// The largest violation of semi-continuity: a semi-continuous column is 0
// or within its bounds.
double semicont_violation(const SmallModel &s, const std::vector<double> &x) {
    double worst = 0.0;
    for (size_t j = 0; j < s.vtype.size(); j++) {
        if (s.vtype[j] != 'S' && s.vtype[j] != 'N') continue;
        const double v = x[j];
        const double off = std::max({0.0, s.lb[j] - v, v - s.ub[j]});
        worst = std::max(worst, std::min(std::fabs(v), off));
    }
    return worst;
}

class PresolveSosSemicont : public presolved_check::WholeModelTest {
protected:
    PresolveSosSemicont()
        : WholeModelFixture("ksm_sos_semicont", presolved_check::CbcUse::optional) {}

    KSMmodel *make(const SmallModel &s) {
        KSMmodel *model = presolved_check::new_small_model(env, s.name, s.obj, s.lb, s.ub,
                                                           s.vtype, s.rows);
        if (model == nullptr) return nullptr;
        std::vector<int> types, beg, ind;
        std::vector<double> weight;
        for (const Sos &set : s.sets) {
            types.push_back(set.type);
            beg.push_back(int(ind.size()));
            for (int j : set.members) {
                ind.push_back(j);
                weight.push_back(double(ind.size()));
            }
        }
        if (!s.sets.empty()) {
            EXPECT_EQ(KSMaddsos(model, int(types.size()), int(ind.size()), types.data(),
                                beg.data(), ind.data(), weight.data()),
                      0);
            EXPECT_EQ(KSMupdatemodel(model), 0);
        }
        return model;
    }

    // The original with every semi-continuous column relaxed to the
    // continuous (or integer) column over [min(0, lb), max(0, ub)], for
    // the check of rows, bounds and integrality.
    KSMmodel *relaxed(KSMmodel *model, const SmallModel &s) {
        KSMmodel *copy = KSMcopymodel(model);
        EXPECT_NE(copy, nullptr);
        if (copy == nullptr) return nullptr;
        for (size_t j = 0; j < s.vtype.size(); j++) {
            if (s.vtype[j] != 'S' && s.vtype[j] != 'N') continue;
            const int c = int(j);
            EXPECT_EQ(KSMsetcharattrelement(copy, "VType", c, s.vtype[j] == 'S' ? 'C' : 'I'), 0);
            EXPECT_EQ(KSMsetdblattrelement(copy, "LB", c, std::min(0.0, s.lb[j])), 0);
            EXPECT_EQ(KSMsetdblattrelement(copy, "UB", c, std::max(0.0, s.ub[j])), 0);
        }
        EXPECT_EQ(KSMupdatemodel(copy), 0);
        return copy;
    }

    void presolve_and_check(const SmallModel &s, int dual_reductions) {
        KSMmodel *model = make(s);
        ASSERT_NE(model, nullptr);
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "DualReductions", dual_reductions), 0);
        ASSERT_EQ(KSMsetintparam(menv, "KEST_PAR_MOREPREINFO", 1), 0);
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        ASSERT_NE(presolved, nullptr);
        if (cbc.empty()) {
            KSMfreemodel(presolved);
            KSMfreemodel(model);
            GTEST_SKIP() << "cbc is not installed";
        }
        std::string log;
        const std::vector<double> x_pre =
            presolved_check::solve_presolved(presolved, cbc, dir, &log);
        if (PEER_SKIPPED()) {
            KSMfreemodel(presolved);
            KSMfreemodel(model);
            return;
        }
        int n = 0, npre = 0;
        EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
        EXPECT_EQ(KSMgetintattr(presolved, "NumVars", &npre), 0);
        if (npre > 0) {
            ASSERT_FALSE(x_pre.empty()) << log;
        }
        const presolved_check::PointCheck pre = presolved_check::check_point(presolved, x_pre);
        EXPECT_LE(pre.violation, 1e-6);
        EXPECT_LE(presolved_check::sos_violation(presolved, x_pre), 1e-6);
        EXPECT_TRUE(presolved_check::within(pre.objective, s.optimum))
            << pre.objective << " vs " << s.optimum;

        ASSERT_NE(model->presolve_link.log, nullptr);
        std::vector<double> x(size_t(n) + 1, 0.0);
        ASSERT_EQ(uncrush_primal(model->env, model->presolve_link.log, x_pre.data(), x.data(), n),
                  0);
        KSMmodel *copy = relaxed(model, s);
        ASSERT_NE(copy, nullptr);
        const presolved_check::PointCheck back = presolved_check::check_point(copy, x);
        EXPECT_LE(back.violation, 1e-6);
        EXPECT_TRUE(presolved_check::within(back.objective, s.optimum))
            << back.objective << " vs " << s.optimum;
        EXPECT_LE(presolved_check::sos_violation(model, x), 1e-6);
        EXPECT_LE(semicont_violation(s, x), 1e-6);
        KSMfreemodel(copy);
        KSMfreemodel(presolved);
        KSMfreemodel(model);
    }
};

const SmallModel kModels[] = {
    // x1 >= 2 fixes the other two members of the SOS1 at 0.
    {"sos1_forced",
     {-1, -1, -1},
     {0, 2, 0},
     {5, 5, 5},
     "CCC",
     {{{{0, 1}, {1, 1}, {2, 1}}, '<', 10}},
     {{1, {0, 1, 2}}},
     -5},
    // x2 >= 0.2 in an SOS2 of five: x0 and x4 (the best column without
    // the set) are fixed at 0, x1 and x3 form an SOS1.
    {"sos2_forced_middle",
     {-1, -2, -5, -3, -10},
     {0, 0, 0.2, 0, 0},
     {1, 1, 1, 1, 1},
     "CCCCC",
     {{{{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}, '<', 1}},
     {{2, {0, 1, 2, 3, 4}}},
     -5},
    // An SOS2 of three members excludes its two ends together.
    {"sos2_three",
     {-1, -0.5, -1},
     {0, 0, 0},
     {1, 1, 1},
     "CCC",
     {{{{0, 1}, {1, 1}, {2, 1}}, '<', 2}},
     {{2, {0, 1, 2}}},
     -1.5},
    // Two zero-fixed members between x0 and x3 keep them apart.
    {"sos2_zero_middle",
     {-1, 0, 0, -1},
     {0, 0, 0, 0},
     {1, 0, 0, 1},
     "CCCC",
     {{{{0, 1}, {3, 1}}, '<', 2}},
     {{2, {0, 1, 2, 3}}},
     -1},
    // A two-member SOS1 that the columns' costs and rows let postsolve
    // satisfy.
    {"sos1_pair",
     {1, 2, -1},
     {0, 0, 0},
     {10, 10, 5},
     "CCC",
     {{{{0, 1}, {1, 1}, {2, 1}}, '<', 15}},
     {{1, {0, 1}}},
     -5},
    // The same with free costs and x0 = x1: any common value is optimal in
    // the presolved model, postsolve takes it away from both.
    {"sos1_pair_equal",
     {0, 0, -1},
     {0, 0, 0},
     {10, 10, 3},
     "CCI",
     {{{{0, 1}, {1, -1}}, '=', 0}, {{{0, 1}, {1, 1}, {2, 1}}, '<', 13}},
     {{1, {0, 1}}},
     -3},
    // x0 in {0} or [5, 8] held away from 0 by x0 >= 2: x0 = 5, x1 = 1.
    {"semicont_raised",
     {3, 2},
     {5, 0},
     {8, 10},
     "SC",
     {{{{0, 1}}, '>', 2}, {{{0, 1}, {1, 1}}, '>', 6}},
     {},
     17},
    // x0 in {0} or [9, 12] with x0 <= 8: x0 = 0.
    {"semicont_unreachable",
     {-1, -1},
     {9, 0},
     {12, 3},
     "SC",
     {{{{0, 1}}, '<', 8}, {{{0, 1}, {1, 1}}, '<', 10}},
     {},
     -3},
    // A semi-integer x0 in {0, 3, ..., 7} held away from 0 by x0 >= 1.
    {"semiint_raised",
     {1, 1},
     {3, 0},
     {7, 5},
     "NI",
     {{{{0, 1}}, '>', 1}, {{{0, 1}, {1, 1}}, '>', 4}},
     {},
     4},
    // x0 in {0} or [-8, -5] held away from 0 by x0 <= -2: x0 = -5.
    {"semicont_negative",
     {-1, 1},
     {-8, 0},
     {-5, 4},
     "SC",
     {{{{0, 1}}, '<', -2}, {{{0, 1}, {1, 1}}, '<', 3}},
     {},
     5},
    // A semi-continuous column that its bounds do not decide.
    {"semicont_open",
     {-1, 1},
     {5, 0},
     {8, 10},
     "SC",
     {{{{0, 1}, {1, 1}}, '<', 7}},
     {},
     -7},
};

TEST_F(PresolveSosSemicont, OptimumKeptAndPointMapsBack) {
    for (const SmallModel &s : kModels)
        for (int dual : {1, 0}) {
            SCOPED_TRACE(std::string(s.name) + (dual ? ", dual reductions on" : ", DualReductions 0"));
            presolve_and_check(s, dual);
        }
}

// Models that the SOS or the semi-continuity of their columns makes
// infeasible: presolve says so and makes no presolved model.
TEST_F(PresolveSosSemicont, InfeasibleModelsAreFound) {
    const SmallModel models[] = {
        // Two members of an SOS1 held away from 0.
        {"sos1_two_forced",
         {1, 1, 1},
         {0, 2, 0},
         {5, 5, 5},
         "CCC",
         {{{{0, 1}, {1, 1}, {2, 1}}, '<', 10}, {{{2, 1}}, '>', 1}},
         {{1, {0, 1, 2}}},
         NAN},
        // x0 in {0} or [5, 8] held in [2, 4] by its rows.
        {"semicont_between",
         {1, 1},
         {5, 0},
         {8, 10},
         "SC",
         {{{{0, 1}}, '>', 2}, {{{0, 1}}, '<', 4}},
         {},
         NAN},
    };
    for (const SmallModel &s : models) {
        SCOPED_TRACE(s.name);
        KSMmodel *model = make(s);
        ASSERT_NE(model, nullptr);
        std::string log;
        capture_model_log(model, &log);
        KSMmodel *presolved = nullptr;
        ASSERT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
        EXPECT_EQ(presolved, nullptr);
        EXPECT_NE(log.find("Model is infeasible\n"), std::string::npos) << log;
        KSMfreemodel(presolved);
        KSMfreemodel(model);
    }
}

}  // namespace
