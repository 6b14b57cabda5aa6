// Models with nonlinear parts: the global search of one MIP path with
// presolve (which disaggregates them) solves them to their optima; a run
// without presolve or of several concurrent searches refuses them with
// 10024 and a message naming the part, and the model keeps Status 1,
// whether or not it was solved before the part was added.  A part left out
// would otherwise end in an "optimal" answer of another model (x0 * x1 <= 1
// on [-10, 10]^2 with min -x0 - x1 has the optimum -10.1, the model without
// it -20 at (10, 10)).  Quadratic parts, which the solvers take, are still
// solved.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kestrum_c.h"
#include "model/nl_store.h"
#include "test_env.h"

namespace {

// x0 * x1 in the prefix order of the expression arrays.
const int PRODUCT_OP[3] = {NL_OP_MULTIPLY, NL_OP_VARIABLE, NL_OP_VARIABLE};
const double PRODUCT_DATA[3] = {-1.0, 0.0, 1.0};
const int PRODUCT_PARENT[3] = {-1, 0, 0};

using AddPart = void (*)(KSMmodel *);

struct RefusedKind {
    const char *label;
    AddPart add;
    const char *named;  // what the message names
    double optimum;     // min -x0 - x1 with the part, x0 continuous
    double int_optimum; // the same with x0 integer
};

const RefusedKind REFUSED[] = {
    {"nonlinear constraint x0 * x1 <= 1",
     [](KSMmodel *m) {
         ASSERT_EQ(KSMaddnlconstr(m, 3, PRODUCT_OP, PRODUCT_DATA, PRODUCT_PARENT, '<', 1.0, "p"),
                   0);
     },
     "nonlinear constraints", -10.1, -10.1},
    // x0 x1 - x0 - x1: -100 at (10, -10) and (-10, 10).
    {"nonlinear objective term x0 * x1",
     [](KSMmodel *m) { ASSERT_EQ(KSMsetnlobj(m, 3, PRODUCT_OP, PRODUCT_DATA, PRODUCT_PARENT), 0); },
     "nonlinear objective", -100.0, -100.0},
    // x2 = exp(x0), nonlinear through the FuncNonlinear parameter (1 by
    // default) or through its own attribute: x2 <= 100 keeps x0 at most
    // log 100.
    {"function constraint following FuncNonlinear",
     [](KSMmodel *m) { ASSERT_EQ(KSMaddgenconstrExp(m, "e", 0, 2, nullptr), 0); },
     "nonlinear function constraints", -10.0 - std::log(100.0), -14.0},
    {"function constraint with its own FuncNonlinear 1",
     [](KSMmodel *m) {
         ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "FuncNonlinear", 0), 0);
         ASSERT_EQ(KSMaddgenconstrExp(m, "e", 0, 2, "FuncNonlinear=1"), 0);
     },
     "nonlinear function constraints", -10.0 - std::log(100.0), -14.0},
};

struct Setting {
    const char *label;
    const char *name;  // an integer parameter, null for the defaults
    int value;
    bool integer;  // x0 integer
    bool solved;   // the global search runs
};

const Setting SETTINGS[] = {
    {"defaults", nullptr, 0, false, true},
    {"Presolve 0", "Presolve", 0, false, false},
    {"Threads 1", "Threads", 1, false, true},
    {"Method 2", "Method", 2, false, true},
    {"x0 integer", nullptr, 0, true, true},
    {"x0 integer, Presolve 0", "Presolve", 0, true, false},
    {"x0 integer, ConcurrentMIP 2", "ConcurrentMIP", 2, true, false},
};

class NonlinearRefusalTest : public QuietEnvTest {
public:
    // min -x0 - x1 on -10 <= x0, x1 <= 10, with x2 in [-100, 100] and no
    // cost; x0 integer when asked.
    void load(bool integer) {
        double obj[3] = {-1.0, -1.0, 0.0};
        double lb[3] = {-10.0, -10.0, -100.0};
        double ub[3] = {10.0, 10.0, 100.0};
        char vtype[3] = {integer ? 'I' : 'C', 'C', 'C'};
        ASSERT_EQ(KSMnewmodel(env, &model, "nl", 3, obj, lb, ub, vtype, nullptr), 0)
            << KSMgeterrormsg(env);
    }

    void expect_refused(const char *named) {
        EXPECT_EQ(KSMoptimize(model), KSM_ERROR_NOT_SUPPORTED);
        const std::string message = KSMgetmerrormsg(model);
        EXPECT_NE(message.find(named), std::string::npos) << message;
        EXPECT_EQ(status(), KSM_LOADED);
        double x = 0.0;
        EXPECT_NE(KSMgetdblattrelement(model, "X", 0, &x), 0);
        int count = -1;
        ASSERT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
        EXPECT_EQ(count, 0);
    }

    // Solved to the optimum, the point within the bounds and, for the
    // product row, on its side.
    void expect_solved(double optimum) {
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), optimum, 1e-6 * std::fabs(optimum));
        double x[3] = {};
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 3, x), 0);
        for (double v : {x[0], x[1]}) EXPECT_LE(std::fabs(v), 10.0 + 1e-9);
        int nl = 0, gen = 0;
        ASSERT_EQ(KSMgetintattr(model, "NumNLConstrs", &nl), 0);
        ASSERT_EQ(KSMgetintattr(model, "NumGenConstrs", &gen), 0);
        if (nl > 0) {
            EXPECT_LE(x[0] * x[1], 1.0 + 1e-6);
        }
        if (gen > 0) {
            EXPECT_NEAR(x[2], std::exp(x[0]), 1e-6 * std::max(1.0, x[2]));
        }
    }
};

TEST_F(NonlinearRefusalTest, EveryKindIsSolvedOrRefusedByName) {
    for (const RefusedKind &kind : REFUSED) {
        for (const Setting &setting : SETTINGS) {
            SCOPED_TRACE(testing::Message() << kind.label << ", " << setting.label);
            KSMfreemodel(model);
            model = nullptr;
            ASSERT_NO_FATAL_FAILURE(load(setting.integer));
            if (setting.name != nullptr) {
                ASSERT_EQ(KSMsetintparam(KSMgetenv(model), setting.name, setting.value), 0);
            }
            ASSERT_NO_FATAL_FAILURE(kind.add(model));
            ASSERT_EQ(KSMupdatemodel(model), 0) << KSMgetmerrormsg(model);
            if (setting.solved) {
                ASSERT_NO_FATAL_FAILURE(
                    expect_solved(setting.integer ? kind.int_optimum : kind.optimum));
            } else {
                ASSERT_NO_FATAL_FAILURE(expect_refused(kind.named));
            }
        }
    }
}

// A model solved before the part was added: the earlier answer does not
// stand for the new model, which is solved anew (or refused without
// presolve).
TEST_F(NonlinearRefusalTest, PartAddedAfterASolveIsSolvedAnewOrRefused) {
    for (const RefusedKind &kind : REFUSED) {
        SCOPED_TRACE(kind.label);
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(load(false));
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), -20.0, 1e-9);
        ASSERT_NO_FATAL_FAILURE(kind.add(model));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
        ASSERT_NO_FATAL_FAILURE(expect_refused(kind.named));
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", -1), 0);
        ASSERT_NO_FATAL_FAILURE(expect_solved(kind.optimum));
    }
}

// Quadratic parts are solved: min x0^2 + x1^2 - x0 - x1 has its optimum
// -0.5 at (0.5, 0.5), and x0^2 + x1^2 <= 0.5 with min -x0 - x1 has -1 at
// the same point.
TEST_F(NonlinearRefusalTest, QuadraticPartsAreStillSolved) {
    for (bool constraint : {false, true}) {
        SCOPED_TRACE(constraint ? "quadratic constraint" : "quadratic objective");
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_NO_FATAL_FAILURE(load(false));
        int q[2] = {0, 1};
        double one[2] = {1.0, 1.0};
        if (constraint) {
            ASSERT_EQ(KSMaddqconstr(model, 0, nullptr, nullptr, 2, q, q, one, '<', 0.5, "ball"), 0);
        } else {
            ASSERT_EQ(KSMaddqpterms(model, 2, q, q, one), 0);
        }
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        const double optimum = constraint ? -1.0 : -0.5;
        EXPECT_NEAR(objval(), optimum, 1e-6 * std::fabs(optimum));
        double x[2] = {};
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, 2, x), 0);
        EXPECT_NEAR(x[0], 0.5, 1e-5);
        EXPECT_NEAR(x[1], 0.5, 1e-5);
    }
}

}  // namespace
