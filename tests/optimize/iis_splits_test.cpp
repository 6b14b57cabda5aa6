// The connected components of a model's constraints and variables.
#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"
#include "model/iis_result.h"
#include "model/model.h"
#include "model/model_components.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

class ModelComponentsTest : public QuietEnvTest {
protected:
    void SetUp() override {
        QuietEnvTest::SetUp();
        work_counter_init(&counter, 0);
    }
    WorkCounter counter{};
};

// The components of a model with one constraint of every kind: a linear
// row, an SOS, a quadratic constraint, a MAX constraint and a nonlinear
// constraint, under selections of variables and constraints.
TEST_F(ModelComponentsTest, EveryKindUnderSelections) {
    // Variables 0 .. 6; row0 (position 7) over 0, 1; sos0 (8) over 2, 3;
    // qc0 (9) with 1 linear and 4 * 4 quadratic; gen0 (10): x5 = max(x6);
    // nl0 (11): x6 * x6 <= 1.
    const double lb[7] = {0, 0, 0, 0, 0, 0, 0}, ub[7] = {1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(KSMnewmodel(env, &model, "kinds", 7, nullptr, lb, ub, nullptr, nullptr), 0);
    const int r_ind[2] = {0, 1};
    const double r_val[2] = {1, 1};
    ASSERT_EQ(KSMaddconstr(model, 2, r_ind, r_val, '<', 1, nullptr), 0);
    const int sos_type = 1, sos_beg = 0, sos_ind[2] = {2, 3};
    const double sos_wt[2] = {1, 2};
    ASSERT_EQ(KSMaddsos(model, 1, 2, &sos_type, &sos_beg, sos_ind, sos_wt), 0);
    const int q_lind = 1, q_row = 4, q_col = 4;
    const double q_lval = 1, q_val = 1;
    ASSERT_EQ(KSMaddqconstr(model, 1, &q_lind, &q_lval, 1, &q_row, &q_col, &q_val, '<', 1,
                            nullptr),
              0);
    const int max_arg = 6;
    ASSERT_EQ(KSMaddgenconstrMax(model, nullptr, 5, 1, &max_arg, -1e100), 0);
    const int op[3] = {4, 1, 1}, parent[3] = {-1, 0, 0};
    const double data[3] = {0, 6, 6};
    ASSERT_EQ(KSMaddnlconstr(model, 3, op, data, parent, '<', 1, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    ASSERT_EQ(iis_element_counts(model).total, 12);

    using Parts = std::vector<std::vector<int32_t>>;
    const std::vector<int32_t> all_vars(7, 1), no_x6 = {1, 1, 1, 1, 1, 1, 0};
    const struct {
        const char *name;
        std::vector<int32_t> vars;  // empty: every variable
        std::vector<int32_t> constrs;
        Parts expected;
    } cases[] = {
        {"everything", {}, {1, 1, 1, 1, 1}, {{0, 1, 4, 7, 9}, {2, 3, 8}, {5, 6, 10, 11}}},
        {"every variable given", all_vars, {1, 1, 1, 1, 1},
         {{0, 1, 4, 7, 9}, {2, 3, 8}, {5, 6, 10, 11}}},
        {"without the quadratic constraint", {}, {1, 1, 0, 1, 1},
         {{0, 1, 7}, {2, 3, 8}, {4}, {5, 6, 10, 11}}},
        {"without the SOS and the MAX", {}, {1, 0, 1, 0, 1},
         {{0, 1, 4, 7, 9}, {2}, {3}, {5}, {6, 11}}},
        {"without the shared variable", no_x6, {1, 1, 1, 1, 1},
         {{0, 1, 4, 7, 9}, {2, 3, 8}, {5, 10}, {11}}},
        {"no constraint", {}, {0, 0, 0, 0, 0}, {{0}, {1}, {2}, {3}, {4}, {5}, {6}}},
    };
    for (const auto &c : cases) {
        ModelComponents comps;
        ASSERT_EQ(model_components(model, c.vars.empty() ? nullptr : c.vars.data(),
                                   c.constrs.data(), &comps, &counter),
                  0)
            << c.name;
        Parts got;
        for (int32_t k = 0; k < comps.count; k++)
            got.emplace_back(comps.entries.data() + comps.begin[k],
                             comps.entries.data() + comps.begin[k + 1]);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

}  // namespace
