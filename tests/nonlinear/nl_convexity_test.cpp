// The convexity test of a presolved model's nonlinear part: which function
// constraints keep it convex, the test's memory of a convex verdict, and a
// convex nonlinear model solved locally that reports a global optimum.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/genconstr_store.h"
#include "model/model.h"
#include "model/nl_store.h"
#include "model/nlfunc.h"
#include "nonlinear/nl_convexity.h"
#include "test_env.h"

namespace {

struct Item {
    int32_t type;
    char sense;
    double a;
};

class NlConvexityTest : public QuietEnvTest {
protected:
    // An outer model whose presolved model has columns y (0) and x (1),
    // x in [0.5, 2], and one function constraint y <sense> f(x) per item.
    void build(const std::vector<Item> &list) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMnewmodel(env, &model, "outer", 0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
        Model *pre = nullptr;
        const double lb[2] = {-1e30, 0.5}, ub[2] = {1e30, 2.0};
        ASSERT_EQ(KSMnewmodel(env, &pre, "pre", 2, nullptr, lb, ub, nullptr, nullptr), 0);
        model->presolve_link.presolved = pre;
        ASSERT_NO_FATAL_FAILURE(add(list));
    }
    void add(const std::vector<Item> &list) {
        Model *pre = model->presolve_link.presolved;
        std::vector<NLFuncConstr *> made;
        for (const Item &it : list) {
            NLFuncArgs args{};
            args.a = it.a;
            NLFuncConstr *f = nullptr;
            ASSERT_EQ(nlfunc_make(pre->env, &f, 2, nullptr, it.type, it.sense, 0, 1, &args), 0);
            made.push_back(f);
        }
        ASSERT_EQ(model_add_nlfuncs(pre, int32_t(made.size()), made.data(), nullptr), 0);
        for (NLFuncConstr *&f : made) nlfunc_free(pre->env, &f);
        ASSERT_EQ(KSMupdatemodel(pre), 0);
    }
    int convex() {
        Model *pre = model->presolve_link.presolved;
        EXPECT_EQ(nl_model_convexity(model, pre->data->lin.lb, pre->data->lin.ub, nullptr), 0);
        return pre->data->nl_convex_flag;
    }
};

TEST_F(NlConvexityTest, SensesThatKeepTheFeasibleSetConvex) {
    struct Case {
        const char *what;
        std::vector<Item> items;
        int convex;
    } cases[] = {
        {"y >= e^x", {{GENCONSTR_EXP, '>', 0}}, 1},
        {"y <= e^x", {{GENCONSTR_EXP, '<', 0}}, 0},
        {"y = e^x", {{GENCONSTR_EXP, '=', 0}}, 0},
        {"y <= log x", {{GENCONSTR_LOG, '<', 0}}, 1},
        {"y >= log x", {{GENCONSTR_LOG, '>', 0}}, 0},
        {"y >= log_0.5 x (convex)", {{GENCONSTR_LOGA, '>', 0.5}}, 1},
        {"y = x^1 (linear)", {{GENCONSTR_POW, '=', 1.0}}, 1},
        {"y >= sin x over [0.5, 2] (concave)", {{GENCONSTR_SIN, '>', 0}}, 0},
        {"y <= sin x over [0.5, 2]", {{GENCONSTR_SIN, '<', 0}}, 1},
        {"a good item, then a bad one", {{GENCONSTR_EXP, '>', 0}, {GENCONSTR_EXP, '<', 0}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(build(c.items));
        EXPECT_EQ(convex(), c.convex);
    }
}

TEST_F(NlConvexityTest, AConvexVerdictIsKeptAndNoPresolvedModelIsRefused) {
    ASSERT_NO_FATAL_FAILURE(build({{GENCONSTR_EXP, '>', 0}}));
    EXPECT_EQ(convex(), 1);
    // A second call after the convex verdict does not look at the items.
    ASSERT_NO_FATAL_FAILURE(add({{GENCONSTR_EXP, '<', 0}}));
    EXPECT_EQ(convex(), 1);
    // Once cleared, the test runs again and finds the new item.
    model->presolve_link.presolved->data->nl_convex_flag = 0;
    EXPECT_EQ(convex(), 0);

    KSMmodel *lone = nullptr;
    ASSERT_EQ(KSMnewmodel(env, &lone, "lone", 1, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_NE(nl_model_convexity(lone, nullptr, nullptr, nullptr), 0);
    KSMfreemodel(lone);
}

// min x0 + x1 with exp(x0) - x1 <= 0 and x0 in [-1, 1]: the optimum is at
// x0 = -1, x1 = e^-1.  Flipped to exp(x0) - x1 >= 0 with max, the model is
// non-convex and its local answer stays local.
class NlConvexLocalSolveTest : public QuietEnvTest {
protected:
    void load(char sense, int model_sense) {
        const double lb[2] = {-1.0, -10.0}, ub[2] = {1.0, 10.0}, obj[2] = {1.0, 1.0};
        ASSERT_EQ(KSMnewmodel(env, &model, "cvx", 2, obj, lb, ub, nullptr, nullptr), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", model_sense), 0);
        const int op[4] = {NL_OP_MINUS, NL_OP_EXP, NL_OP_VARIABLE, NL_OP_VARIABLE};
        const double data[4] = {-1, -1, 0, 1};
        const int parent[4] = {-1, 0, 1, 0};
        ASSERT_EQ(KSMaddnlconstr(model, 4, op, data, parent, sense, 0.0, "c"), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "OptimalityTarget", 1), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
    }
    int int_attr(const char *name) {
        int v = -1;
        EXPECT_EQ(KSMgetintattr(model, name, &v), 0);
        return v;
    }
    double x(int j) {
        double v = 0;
        EXPECT_EQ(KSMgetdblattrelement(model, "X", j, &v), 0);
        return v;
    }
};

TEST_F(NlConvexLocalSolveTest, ConvexModelEndsOptimalAndConvex) {
    ASSERT_NO_FATAL_FAILURE(load('<', 1));
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_EQ(int_attr("IsConvex"), 1);
    EXPECT_NEAR(objval(), -1.0 + std::exp(-1.0), 1e-6);
    EXPECT_LE(std::exp(x(0)) - x(1), 1e-6);
    EXPECT_GE(x(0), -1.0 - 1e-9);
}

TEST_F(NlConvexLocalSolveTest, NonConvexModelStaysLocal) {
    // max x0 + x1 with exp(x0) - x1 >= 0: x1 <= e^x0, the region below a
    // convex curve, is not convex.
    ASSERT_NO_FATAL_FAILURE(load('>', -1));
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(int_attr("IsConvex"), 0);
    EXPECT_NE(status(), KSM_OPTIMAL);
}

}  // namespace
