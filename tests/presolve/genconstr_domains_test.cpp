// The function-domain pass over the general constraints of a presolve
// model: result ranges of the functions, argument repairs, the constraints
// it leaves alone, and a logarithm without a valid argument that ends the
// pass as infeasible after one warning.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "presolve/genconstr/genconstr_domains.h"
#include "presolve/kernel/presolve_model.h"
#include "presolve/load/presolve_load.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

class FuncDomainsTest : public QuietEnvTest {
public:
    // The presolve model is freed through model->env, so this must happen while the model still
    // exists, before the base class tears down.
    void TearDown() override {
        if (pm != nullptr) presolve_model_free(model->env, &pm);
        QuietEnvTest::TearDown();
    }

    // Columns x0, y0, x1, y1, ...: bounds lb and ub, the types.
    void make(const std::vector<double> &lb, const std::vector<double> &ub,
              const char *vtype = nullptr) {
        // A null vtype gives columns that behave as continuous: the plain log case below ends at
        // 1e-10, where an integer argument would end at 1.
        std::vector<double> obj(lb.size(), 0.0);
        ASSERT_EQ(KSMnewmodel(env, &model, "dom", int(lb.size()), obj.data(),
                              const_cast<double *>(lb.data()), const_cast<double *>(ub.data()),
                              const_cast<char *>(vtype), nullptr),
                  0);
    }

    // Constraints added since make() are pending until the update, so it comes before the load.
    // The log is attached after it and collects the output of the load and the pass. The checks
    // are EXPECT because ASSERT cannot be used in a function that returns a value; -1 marks a
    // failed load, distinct from 0 and KSM_INFEASIBLE.
    int run() {
        EXPECT_EQ(KSMupdatemodel(model), 0);
        capture_model_log(model, &log);
        work_counter_init(&counter, 0);
        EXPECT_EQ(presolve_model_load(model, nullptr, 1, &counter, &pm), 0);
        if (pm == nullptr) return -1;
        // The pass gets the presolve model's own bound arrays and changes them in place, which is
        // why the tests read pm->col_lb and pm->col_ub afterwards.
        return genconstr_func_domains(model->env, pm, pm->col_lb, pm->col_ub);
    }

    // Null whenever no presolve model is loaded. The table test relies on presolve_model_free
    // clearing it, since TearDown would otherwise go through a null model.
    PresolveModel *pm = nullptr;
    WorkCounter counter{};
    std::string log;
};

struct Bounds {
    double x_lb, x_ub, y_lb, y_ub;
};

TEST_F(FuncDomainsTest, ResultsAndArgumentsMoveIntoTheFunctionsDomains) {
    using Add = std::function<int(KSMmodel *)>;
    struct Case {
        const char *label;
        Add add;  // the constraint y0 = f(x0)
        Bounds before, after;
    };
    // x lies on both sides of 0 and y reaches past the ranges of sin, cos and logistic, so a
    // repair of either column shows.
    const Bounds wide{-5, 5, -10, 10};
    // A result range is the function's range over its whole domain, not over x's bounds: exp on
    // [-5, 5] is at least 0.0067, yet y only rises to 0. It is intersected with the old bounds:
    // cos with y in [0.5, 10] gives [0.5, 1], not [-1, 1]. Powers differ by exponent: 0.5 lifts x
    // to 0, -0.5 lifts it to 1e-10 because 0 itself is excluded, and -2 leaves x alone but keeps y
    // nonnegative.
    const Case cases[] = {
        {"exp", [](KSMmodel *m) { return KSMaddgenconstrExp(m, "f", 0, 1, ""); }, wide,
         {-5, 5, 0, 10}},
        {"exp base 2", [](KSMmodel *m) { return KSMaddgenconstrExpA(m, "f", 0, 1, 2.0, ""); },
         wide, {-5, 5, 0, 10}},
        {"log", [](KSMmodel *m) { return KSMaddgenconstrLog(m, "f", 0, 1, ""); }, wide,
         {1e-10, 5, -10, 10}},
        {"log base 10", [](KSMmodel *m) { return KSMaddgenconstrLogA(m, "f", 0, 1, 10.0, ""); },
         {0.5, 5, -10, 10}, {0.5, 5, -10, 10}},
        {"sin", [](KSMmodel *m) { return KSMaddgenconstrSin(m, "f", 0, 1, ""); }, wide,
         {-5, 5, -1, 1}},
        {"cos", [](KSMmodel *m) { return KSMaddgenconstrCos(m, "f", 0, 1, ""); },
         {-5, 5, 0.5, 10}, {-5, 5, 0.5, 1}},
        {"logistic", [](KSMmodel *m) { return KSMaddgenconstrLogistic(m, "f", 0, 1, ""); }, wide,
         {-5, 5, 0, 1}},
        {"tan", [](KSMmodel *m) { return KSMaddgenconstrTan(m, "f", 0, 1, ""); }, wide, wide},
        {"poly",
         [](KSMmodel *m) {
             // A quadratic is bounded on one side, but polynomials get no result range, so y keeps
             // [-10, 10].
             const double p[3] = {1, 0, -1};
             return KSMaddgenconstrPoly(m, "f", 0, 1, 3, p, "");
         },
         wide, wide},
        {"x^2", [](KSMmodel *m) { return KSMaddgenconstrPow(m, "f", 0, 1, 2.0, ""); }, wide,
         {-5, 5, 0, 10}},
        {"x^-2",
         [](KSMmodel *m) { return KSMaddgenconstrPow(m, "f", 0, 1, -2.0, ""); },
         {-4, 5, -10, 10}, {-4, 5, 0, 10}},
        {"x^0.5", [](KSMmodel *m) { return KSMaddgenconstrPow(m, "f", 0, 1, 0.5, ""); }, wide,
         {0, 5, 0, 10}},
        {"x^3", [](KSMmodel *m) { return KSMaddgenconstrPow(m, "f", 0, 1, 3.0, ""); }, wide, wide},
        {"x^-0.5", [](KSMmodel *m) { return KSMaddgenconstrPow(m, "f", 0, 1, -0.5, ""); },
         {0, 5, -10, 10}, {1e-10, 5, -10, 10}},
        // Approximated constraints are not touched.
        {"exp approximated",
         [](KSMmodel *m) { return KSMaddgenconstrExp(m, "f", 0, 1, "FuncNonlinear=0"); }, wide,
         wide},
        {"log as an NL constraint",
         [](KSMmodel *m) {
             // The logarithm as a two-node expression: its argument gets the same lower bound as
             // in the plain log case.
             const int opcode[2] = {14, 1};
             const double data[2] = {-1, 0};
             const int parent[2] = {-1, 0};
             return KSMaddgenconstrNL(m, "f", 1, 2, opcode, data, parent);
         },
         wide, {1e-10, 5, -10, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        make({c.before.x_lb, c.before.y_lb}, {c.before.x_ub, c.before.y_ub});
        ASSERT_EQ(c.add(model), 0);
        ASSERT_EQ(run(), 0);
        // Exact comparison works because each expected bound is either an untouched input or a
        // constant the pass stores.
        EXPECT_EQ(pm->col_lb[0], c.after.x_lb);
        EXPECT_EQ(pm->col_ub[0], c.after.x_ub);
        EXPECT_EQ(pm->col_lb[1], c.after.y_lb);
        EXPECT_EQ(pm->col_ub[1], c.after.y_ub);
        // Same order as in TearDown: the presolve model needs model->env, so it goes before the
        // model.
        presolve_model_free(model->env, &pm);
        KSMfreemodel(model);
        model = nullptr;
    }
}

// An integer argument of a logarithm starts at 1; two logarithms warn once.
TEST_F(FuncDomainsTest, LogArgumentsWarnOncePerPass) {
    // The arguments are columns 0 (integer) and 2 (continuous), both starting at 0; the results
    // are free, so only the arguments can need repair.
    make({0, -INF, 0, -INF}, {10, INF, 10, INF}, "ICCC");
    ASSERT_EQ(KSMaddgenconstrLog(model, "a", 0, 1, ""), 0);
    ASSERT_EQ(KSMaddgenconstrLog(model, "b", 2, 3, ""), 0);
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(pm->col_lb[0], 1.0);
    EXPECT_EQ(pm->col_lb[2], 1e-10);
    // The whole log is compared, so a second warning would fail here. The text names 1e-10 even
    // though the integer column was raised to 1.
    EXPECT_EQ(log,
              "Warning: x < 1e-10 in domain of log(x).\n"
              "         Setting lower bound to 1e-10.\n");
}

// A logarithm of an argument at most 0 cannot hold: the pass returns 3
// after one warning, and the constraints after it are not visited.
TEST_F(FuncDomainsTest, LogOfNothingPositiveIsInfeasible) {
    // The third pair is the probe: a power of 0.5 would lift both x = [-3, 4] and its free result
    // to a lower bound of 0 if the pass reached it.
    make({-5, -INF, -5, -INF, -3, -INF}, {0, INF, 0, INF, 4, INF});
    ASSERT_EQ(KSMaddgenconstrLog(model, "a", 0, 1, ""), 0);
    ASSERT_EQ(KSMaddgenconstrLog(model, "b", 2, 3, ""), 0);
    ASSERT_EQ(KSMaddgenconstrPow(model, "c", 4, 5, 0.5, ""), 0);
    EXPECT_EQ(run(), KSM_INFEASIBLE);
    EXPECT_EQ(log, "Warning: log of zero.\n");
    EXPECT_EQ(pm->col_lb[0], -5.0);
    EXPECT_EQ(pm->col_lb[4], -3.0);
    EXPECT_EQ(pm->col_lb[5], -INF);
}

}  // namespace
