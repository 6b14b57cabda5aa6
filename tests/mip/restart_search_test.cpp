// Restarts of a kept MIP search: a restart asked for between two optimize
// calls drops the tree, presolves what the search knows and searches
// again from a new root, keeping the incumbent and reaching the same
// optimum; the objective row of the restart model, with the objective's
// constant, keeps every improving point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_test_models.h"
#include "test_env.h"

namespace {

void append_log(const char *text, void *data) { *static_cast<std::string *>(data) += text; }

size_t count_of(const std::string &text, const std::string &part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

// A 0-1 knapsack of the given size with integer profits and weights from
// a fixed linear congruential stream, the capacity half the total weight:
// maximised, or minimised with the profits negated.
TestMip generated_knapsack(int items, int sense) {
    TestMip m;
    m.sense = sense;
    uint32_t state = 12345u;
    auto next = [&state](int lo, int hi) {
        state = state * 1103515245u + 12345u;
        return lo + static_cast<int>((state >> 16) % static_cast<uint32_t>(hi - lo + 1));
    };
    TestRow row;
    row.sense = '<';
    double total = 0.0;
    for (int j = 0; j < items; j++) {
        const int weight = next(20, 99);
        // Profits close to the weights make many near-ties: a search of
        // more than a few nodes.
        const int profit = weight + next(-8, 8);
        m.obj.push_back(sense == -1 ? profit : -profit);
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types.push_back('B');
        row.ind.push_back(j);
        row.val.push_back(weight);
        total += weight;
    }
    row.rhs = std::floor(total / 2.0);
    m.rows.push_back(row);
    // The optimum by dynamic programming over the capacity.
    const int capacity = static_cast<int>(row.rhs);
    std::vector<double> best(capacity + 1, 0.0);
    for (int j = 0; j < items; j++) {
        const int w = static_cast<int>(row.val[j]);
        const double p = std::fabs(m.obj[j]);
        for (int c = capacity; c >= w; c--) best[c] = std::max(best[c], best[c - w] + p);
    }
    m.expected = sense == -1 ? best[capacity] : -best[capacity];
    return m;
}

class MipRestart : public QuietEnvTest {
  protected:
    void build(const TestMip &m) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_EQ(build_test_mip(env, m, &model), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "LogToConsole", 0), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "OutputFlag", 1), 0);
        ASSERT_EQ(KSMsetlogcallbackfunc(model, &append_log, &log), 0);
    }
    KSMenv *model_env() { return KSMgetenv(model); }
    void expect_optimum(const TestMip &m) {
        EXPECT_EQ(status(), KSM_OPTIMAL);
        const double want = m.expected;
        EXPECT_NEAR(objval(), want, 1e-6 * std::max(1.0, std::fabs(want)));
        double bound = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
        const double slack = 1e-6 * std::max(1.0, std::fabs(want));
        if (m.sense == 1)
            EXPECT_LE(bound, objval() + slack);
        else
            EXPECT_GE(bound, objval() - slack);
        ASSERT_NO_FATAL_FAILURE(expect_feasible_point(model, m));
    }
    std::string log;
};

struct ForcedCase {
    const char *name;
    int presolve;
    int sense;
    const char *line;
};

// A search stopped by its node limit and resumed with a restart asked for
// restarts with the line of its presolve setting, prints one root
// relaxation line in all, and ends at the optimum, as a search that never
// restarts does.
TEST_F(MipRestart, RestartAskedBetweenTwoOptimizeCallsKeepsTheOptimum) {
    const ForcedCase cases[] = {
        {"presolve on, minimised", -1, 1, "Restarting search with another presolve...\n\n"},
        {"presolve on, maximised", -1, -1, "Restarting search with another presolve...\n\n"},
        {"presolve off", 0, 1, "Restarting search from root node...\n\n"},
    };
    for (const ForcedCase &c : cases) {
        SCOPED_TRACE(c.name);
        const TestMip m = generated_knapsack(30, c.sense);
        ASSERT_NO_FATAL_FAILURE(build(m));
        ASSERT_EQ(KSMsetintparam(model_env(), "Presolve", c.presolve), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "Cuts", 0), 0);
        ASSERT_EQ(KSMsetdblparam(model_env(), "NodeLimit", 50), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        // The case needs a tree larger than the limit.
        ASSERT_EQ(status(), KSM_NODE_LIMIT);
        int solutions = 0;
        ASSERT_EQ(KSMgetintattr(model, "SolCount", &solutions), 0);
        double before = 0.0;
        if (solutions > 0) before = objval();

        ASSERT_EQ(KSMsetdblparam(model_env(), "NodeLimit", 1e100), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "KEST_PAR_TRIGGERRESTART", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(count_of(log, c.line), 1u) << log;
        EXPECT_EQ(count_of(log, "Root relaxation:"), 1u) << log;
        ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
        // The incumbent of the first call was kept: the optimum is no worse.
        if (solutions > 0) {
            if (m.sense == 1)
                EXPECT_LE(objval(), before + 1e-9);
            else
                EXPECT_GE(objval(), before - 1e-9);
        }
        // The request was consumed.
        int trigger = -1;
        ASSERT_EQ(KSMgetintparam(model_env(), "KEST_PAR_TRIGGERRESTART", &trigger), 0);
        EXPECT_EQ(trigger, 0);
    }
}

// Restarting after the first solution, with the objective row in the
// restart model, finds the optimum of a maximised knapsack whose
// objective has a constant: the row must not cut off the improving
// points, and the result equals that of a run without the row.
TEST_F(MipRestart, ObjectiveRowWithConstantKeepsTheImprovingPoints) {
    const double constant = 1000.0;
    const int objcuts[] = {1, 0};
    for (int objcut : objcuts) {
        SCOPED_TRACE(objcut != 0 ? "objective row" : "no objective row");
        TestMip m = generated_knapsack(30, -1);
        m.constant = constant;
        m.expected += constant;
        ASSERT_NO_FATAL_FAILURE(build(m));
        ASSERT_EQ(KSMsetintparam(model_env(), "KEST_PAR_OBJCUT", objcut), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "SolutionLimit", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        ASSERT_EQ(status(), KSM_SOLUTION_LIMIT);
        // The case needs a first solution below the optimum.
        ASSERT_LT(objval(), m.expected - 0.5);

        ASSERT_EQ(KSMsetintparam(model_env(), "SolutionLimit", 2000000000), 0);
        ASSERT_EQ(KSMsetintparam(model_env(), "KEST_PAR_TRIGGERRESTART", 1), 0);
        ASSERT_EQ(KSMoptimize(model), 0);
        EXPECT_EQ(count_of(log, "Restarting search with another presolve...\n"), 1u) << log;
        ASSERT_NO_FATAL_FAILURE(expect_optimum(m));
    }
}

}  // namespace
