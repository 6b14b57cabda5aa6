// Gomory cuts at the root of a mixed-integer QP: the knapsack model whose
// linear root gets Gomory cuts, with a continuous column w of objective
// 2 w - 0.5 w^2 (maximized) that takes 3 w of the room of every knapsack,
// so that its root relaxation is solved as a QP.  The class separates
// there too, and the search keeps the optimum (enumerated: for each
// subset the best w is the smaller of 2 and the room left over 3).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_answer_check.h"
#include "mip_run_figures.h"
#include "mip_test_models.h"
#include "test_env.h"

namespace {

class GomoryQpCuts : public QuietEnvTest {};

TEST_F(GomoryQpCuts, QuadraticRootGetsGomoryCutsAndKeepsTheOptimum) {
    TestMip m = mip_f9();
    m.obj.push_back(2.0);
    m.lb.push_back(0.0);
    m.ub.push_back(4.0);
    m.types.push_back('C');
    m.q_col = {int(m.obj.size()) - 1};
    m.q_val = {-0.5};
    const int n = int(m.obj.size()) - 1;
    for (TestRow &r : m.rows) {
        r.ind.push_back(n);
        r.val.push_back(3.0);
    }
    m.expected = -1e100;
    for (int mask = 0; mask < (1 << n); mask++) {
        double value = 0.0, room = 1e100;
        for (const TestRow &r : m.rows) {
            double used = 0.0;
            for (int j = 0; j < n; j++)
                if (mask & (1 << j)) used += r.val[j];
            room = std::min(room, r.rhs - used);
        }
        if (room < 0.0) continue;
        for (int j = 0; j < n; j++)
            if (mask & (1 << j)) value += m.obj[j];
        const double w = std::min(2.0, room / 3.0);
        m.expected = std::max(m.expected, value + 2.0 * w - 0.5 * w * w);
    }
    for (const auto &[name, value] :
         {std::pair<const char *, int>{"Cuts", 0}, {"GomoryPasses", 2}, {"Threads", 1}})
        ASSERT_EQ(KSMsetintparam(env, name, value), 0) << name;
    ASSERT_EQ(build_test_mip(env, m, &model), 0);
    std::string log;
    capture_model_log(model, &log);
    ASSERT_EQ(KSMoptimize(model), 0);
    MipRunFigures f;
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
    EXPECT_EQ(f.status, KSM_OPTIMAL);
    EXPECT_NEAR(f.obj_val, m.expected, 1e-6 * m.expected);
    EXPECT_GE(f.obj_bound, f.obj_val - 1e-6 * m.expected);
    expect_feasible_incumbent(model);
    EXPECT_NE(log.find("  Gomory: "), std::string::npos) << log;
}

// Random small mixed-integer QPs of the same shape (integer columns in
// [0, 3], rows of positive weights, the second written as its '>'
// negation, w taking 2 w of each row's room, with the objective's w part
// c w - 0.5 w^2), searched with Gomory cuts only: each keeps its
// enumerated optimum.
TEST_F(GomoryQpCuts, RandomMixedIntegerQpsKeepTheirOptimum) {
    for (int seed = 1; seed <= 16; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> weight(2, 19), profit(1, 12);
        const int n = 7;
        TestMip m;
        m.sense = -1;
        for (int j = 0; j < n; j++) {
            m.obj.push_back(profit(rng));
            m.lb.push_back(0);
            m.ub.push_back(3);
            m.types.push_back('I');
        }
        const double wc = 1.0 + seed % 4;
        m.obj.push_back(wc);
        m.lb.push_back(0);
        m.ub.push_back(10);
        m.types.push_back('C');
        m.q_col = {n};
        m.q_val = {-0.5};
        for (int i = 0; i < 3; i++) {
            TestRow r{{}, {}, '<', 0};
            double sum = 0;
            for (int j = 0; j < n; j++) {
                r.ind.push_back(j);
                r.val.push_back(weight(rng));
                sum += 3 * r.val.back();
            }
            r.ind.push_back(n);
            r.val.push_back(2.0);
            r.rhs = std::floor(sum / 3) + 0.5;
            if (i == 1) {
                for (double &a : r.val) a = -a;
                r.rhs = -r.rhs;
                r.sense = '>';
            }
            m.rows.push_back(r);
        }
        m.expected = -1e100;
        std::vector<int> v(n, 0);
        for (int code = 0; code < (1 << (2 * n)); code++) {
            double value = 0.0, room = 1e100;
            for (int j = 0; j < n; j++) v[j] = (code >> (2 * j)) & 3;
            for (const TestRow &r : m.rows) {
                const double f = r.sense == '>' ? -1.0 : 1.0;
                double used = 0.0;
                for (int j = 0; j < n; j++) used += f * r.val[j] * v[j];
                room = std::min(room, f * r.rhs - used);
            }
            if (room < 0.0) continue;
            for (int j = 0; j < n; j++) value += m.obj[j] * v[j];
            const double w = std::min({wc, room / 2.0, 10.0});
            m.expected = std::max(m.expected, value + wc * w - 0.5 * w * w);
        }
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMresetparams(env), 0);
        for (const auto &[name, value] : {std::pair<const char *, int>{"OutputFlag", 0},
                                          {"Cuts", 0},
                                          {"GomoryPasses", 5},
                                          {"Threads", 1}})
            ASSERT_EQ(KSMsetintparam(env, name, value), 0) << name;
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        MipRunFigures f;
        ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &f));
        EXPECT_EQ(f.status, KSM_OPTIMAL);
        EXPECT_NEAR(f.obj_val, m.expected, 1e-6 * std::fabs(m.expected));
        EXPECT_GE(f.obj_bound, f.obj_val - 1e-6 * std::fabs(m.expected));
        expect_feasible_incumbent(model);
    }
}

}  // namespace
