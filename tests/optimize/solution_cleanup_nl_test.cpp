// The clean-up of solutions of models with quadratic parts: the repair of
// violated quadratic constraints of a pure QCP on hand-set points
// (cleanup_qcp_solution), and the local re-solve of a MIP's final point on
// its presolved model (cleanup_nl_solution).  Each case checks the point
// it leaves against the model's rows, bounds and quadratic constraints.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "model/solution.h"
#include "model/solution_eval.h"
#include "optimize/continuous_services.h"
#include "optimize/solution_cleanup.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/work.h"
#include "test_env.h"

namespace {

struct QRow {
    std::vector<int> lind;
    std::vector<double> lval;
    std::vector<int> qrow, qcol;
    std::vector<double> qval;
    char sense;
    double rhs;
};

class QuadCleanupTest : public QuietEnvTest {
public:
    void build(const std::vector<double> &c, const std::vector<double> &lb,
               const std::vector<double> &ub, const char *types) {
        ASSERT_EQ(KSMnewmodel(env, &model, "q", int(c.size()), c.data(), lb.data(), ub.data(),
                              types, nullptr),
                  0);
    }
    void qrow(const QRow &r) {
        ASSERT_EQ(KSMaddqconstr(model, int(r.lind.size()), r.lind.data(), r.lval.data(),
                                int(r.qrow.size()), r.qrow.data(), r.qcol.data(), r.qval.data(),
                                r.sense, r.rhs, nullptr),
                  0)
            << KSMgetmerrormsg(model);
    }
    void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, nullptr),
                  0);
    }
    double violation(const std::vector<double> &x) {
        double cv = 0.0, vv = 0.0;
        EXPECT_EQ(solution_violations(model, x.data(), 1, &cv, &vv, 0), 0);
        return std::fmax(cv, vv);
    }
    double objective(const std::vector<double> &x) {
        double v = 0.0;
        EXPECT_EQ(solution_objective_value(model, x.data(), &v), 0);
        return v;
    }
    // cleanup_qcp_solution on a copy of x; the point it leaves.
    std::vector<double> repair(std::vector<double> x) {
        EXPECT_EQ(KSMupdatemodel(model), 0);
        WorkCounter work{};
        EXPECT_EQ(cleanup_qcp_solution(model, x.data(), &work), 0);
        return x;
    }
};

// Columns a, b, p, q, r in [-10, 10] (p, r from 0); objective b.
//   0: a^2 >= 4, a in no other row: the repair's target;
//   1: b^2 + b >= 6 (a linear part): never repaired;
//   2: p^2 <= 1 with p also in the linear row p + r <= 5: not repaired;
//   3: q^2 <= 1 and 4: q^2 + r^2 <= 9 (q in two constraints): not repaired.
// A point violating only row 0 moves a onto a = 2 (a grows: '>' with a
// positive coefficient); the others leave the point as it was, and so does
// a point within FeasibilityTol.
TEST_F(QuadCleanupTest, OnlyConstraintsWithoutLinearPartAndAPrivateSquareAreRepaired) {
    build({0, 1, 0, 0, 0}, {-10, -10, 0, -10, 0}, {10, 10, 10, 10, 10}, nullptr);
    qrow({{}, {}, {0}, {0}, {1.0}, '>', 4.0});
    qrow({{1}, {1.0}, {1}, {1}, {1.0}, '>', 6.0});
    qrow({{}, {}, {2}, {2}, {1.0}, '<', 1.0});
    qrow({{}, {}, {3}, {3}, {1.0}, '<', 1.0});
    qrow({{}, {}, {3, 4}, {3, 4}, {1.0, 1.0}, '<', 9.0});
    row({2, 4}, {1, 1}, '<', 5.0);
    ASSERT_EQ(KSMupdatemodel(model), 0);

    const std::vector<double> ok = {2.0, 2.0, 0.5, 0.5, 1.0};
    ASSERT_LT(violation(ok), 1e-6);
    struct Case {
        const char *what;
        std::vector<double> x;
        bool moves_a;
    };
    const Case cases[] = {
        {"within the tolerance", {2.0 - 1e-8, 2.0, 0.5, 0.5, 1.0}, false},
        {"a square without linear part", {1.999, 2.0, 0.5, 0.5, 1.0}, true},
        {"a row with a linear part", {2.0, 1.9, 0.5, 0.5, 1.0}, false},
        {"a square also in a linear row", {2.0, 2.0, 1.01, 0.5, 1.0}, false},
        {"a square in two quadratic rows", {2.0, 2.0, 0.5, 1.01, 1.0}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> y = repair(c.x);
        for (size_t j = 1; j < y.size(); j++) EXPECT_EQ(y[j], c.x[j]) << j;
        if (c.moves_a) {
            EXPECT_NEAR(y[0], 2.0, 1e-12);
            EXPECT_GE(y[0] * y[0], 4.0 - 1e-9);
            EXPECT_LT(violation(y), 1e-6);
        } else {
            EXPECT_EQ(y[0], c.x[0]);
        }
    }
}

// A '<' row with a negative square, -a^2 <= -4 (a^2 >= 4 again): a at
// -1.999 grows in magnitude towards -2.  A positive objective coefficient
// caps the move at a tiny objective share, so that a move the objective
// pays for stays below the objective tolerance (the point keeps its
// violation but not more), and maximization reads the coefficient in its
// minimization form.
TEST_F(QuadCleanupTest, MovesKeepTheirDirectionAndTheObjectiveShare) {
    struct Case {
        const char *what;
        double cost;
        int sense;
        double x0;
        bool reaches;
    };
    const Case cases[] = {
        {"no cost, negative side", 0.0, 1, -1.999, true},
        {"cost against the move", -1.0, 1, -1.999, false},
        {"cost against the move, maximized", 1.0, -1, -1.999, false},
        {"cost with the move", 1.0, 1, -1.999, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KSMfreemodel(model);
        model = nullptr;
        build({c.cost, 0.0}, {-10, -10}, {10, 10}, nullptr);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", c.sense), 0);
        qrow({{}, {}, {0}, {0}, {-1.0}, '<', -4.0});
        qrow({{}, {}, {1}, {1}, {1.0}, '<', 1.0});
        const std::vector<double> x = {c.x0, 0.0};
        const std::vector<double> y = repair(x);
        const double before = objective(x);
        if (c.reaches) {
            EXPECT_NEAR(y[0], -2.0, 1e-12);
            EXPECT_LT(violation(y), 1e-6);
        } else {
            EXPECT_LE(objective(y), before + 1e-10 + 1e-10 * std::fabs(before));
            EXPECT_LE(violation(y), violation(x));
            EXPECT_LT(std::fabs(y[0] - x[0]), 1e-9);
        }
    }
}

// Every allocation of the repair may fail: 10001 comes back with the point
// as it was given, and once the allocations succeed the repair reaches
// a = 2.  The sanitizer build checks that a failed call leaks nothing.
TEST(QuadCleanupMemoryTest, FailedAllocationsLeaveThePointAsGiven) {
    FailingHeap heap;
    KSMenv *fenv = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(fenv, nullptr);
    KSMmodel *m = nullptr;
    double obj[2] = {0, 1}, lb[2] = {-10, -10}, ub[2] = {10, 10};
    ASSERT_EQ(KSMnewmodel(fenv, &m, "q", 2, obj, lb, ub, nullptr, nullptr), 0);
    int a = 0, b = 1;
    double one = 1.0;
    ASSERT_EQ(KSMaddqconstr(m, 0, nullptr, nullptr, 1, &a, &a, &one, '>', 4.0, nullptr), 0);
    ASSERT_EQ(KSMaddqconstr(m, 0, nullptr, nullptr, 1, &b, &b, &one, '<', 1.0, nullptr), 0);
    ASSERT_EQ(KSMupdatemodel(m), 0);
    const std::vector<double> given = {1.999, 0.5};
    int rc = ERR_OUT_OF_MEMORY;
    long k = 0;
    std::vector<double> x;
    for (; k < 10000 && rc != 0; k++) {
        x = given;
        heap.countdown = k;
        rc = cleanup_qcp_solution(m, x.data(), nullptr);
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "allocation " << k << ": " << rc;
        if (rc != 0) {
            EXPECT_EQ(x, given) << "allocation " << k;
        }
    }
    ASSERT_EQ(rc, 0);
    EXPECT_GT(k, 1);
    EXPECT_NEAR(x[0], 2.0, 1e-12);
    KSMfreemodel(m);
    KSMfreeenv(fenv);
}

// A convex MIQCP through the MIP path: min -0.1 x1 - y with x0 + x1 <= 4,
// y^2 - x0 - 0.5 x1 <= 0, x0, x1 integer in [0, 3], y in [0, 10], and
// z^2 <= 1 for a free-of-cost z in [-2, 2] (which presolve removes).  Its
// optimum is x = (3, 1), y = sqrt(3.5).  The final point is then replaced
// by hand-made ones and cleanup_nl_solution runs on the kept presolved
// model.
class NlCleanupTest : public QuadCleanupTest {
public:
    static double optimum() { return -std::sqrt(3.5) - 0.1; }
    void solve() {
        build({0.0, -0.1, -1.0, 0.0}, {0, 0, 0, -2}, {3, 3, 10, 2}, "IICC");
        row({0, 1}, {1, 1}, '<', 4.0);
        qrow({{0, 1}, {-1.0, -0.5}, {2}, {2}, {1.0}, '<', 0.0});
        qrow({{}, {}, {3}, {3}, {1.0}, '<', 1.0});
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        ASSERT_EQ(status, KSM_OPTIMAL);
        double obj = 0.0;
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
        ASSERT_NEAR(obj, optimum(), 1e-6 * std::fabs(optimum()));
        ASSERT_NE(model->mip_result, nullptr);
        ASSERT_NE(model->presolve_link.presolved, nullptr);
        ASSERT_NE(model->presolve_link.presolved->mip_search, nullptr);
    }
    // Puts x into the result with its own objective; the bound stays.
    void set_point(const std::vector<double> &x) {
        MipResult *r = model->mip_result;
        for (size_t j = 0; j < x.size(); j++) r->x[j] = x[j];
        r->obj_val = objective(x) * double(model->data->model_sense);
    }
    std::vector<double> point() const {
        const MipResult *r = model->mip_result;
        return std::vector<double>(r->x, r->x + model->data->num_vars);
    }
    int cleanup() {
        WorkCounter work{};
        return cleanup_nl_solution(model, &work);
    }
};

// A point within FeasibilityTol is left alone; a violated one whose
// re-solve is feasible and no worse (z = 1.01 with y = 1: the re-solve
// finds y up to sqrt(3.5) with |z| <= 1) is replaced by a feasible point
// with its objective; with the clean-up switched off nothing changes.
TEST_F(NlCleanupTest, AViolatedPointIsReplacedByTheReSolvesFeasiblePoint) {
    ASSERT_NO_FATAL_FAILURE(solve());
    const std::vector<double> inside = {3.0, 1.0, std::sqrt(3.5) - 1e-9, 0.5};
    set_point(inside);
    ASSERT_EQ(cleanup(), 0);
    EXPECT_EQ(point(), inside);

    const std::vector<double> violated = {3.0, 1.0, 1.0, 1.01};
    for (const char *off : {"KEST_PAR_NLCLEANUP", "KEST_PAR_MIPCLEANUP"}) {
        SCOPED_TRACE(off);
        KSMenv *menv = KSMgetenv(model);
        int was = 0;
        ASSERT_EQ(KSMgetintparam(menv, off, &was), 0);
        ASSERT_EQ(KSMsetintparam(menv, off, 0), 0);
        set_point(violated);
        ASSERT_EQ(cleanup(), 0);
        EXPECT_EQ(point(), violated);
        ASSERT_EQ(KSMsetintparam(menv, off, was), 0);
    }

    set_point(violated);
    const double before = objective(violated);
    ASSERT_EQ(cleanup(), 0) << KSMgetmerrormsg(model);
    const std::vector<double> y = point();
    EXPECT_LT(violation(y), 1e-6);
    EXPECT_NEAR(y[0], 3.0, 1e-6);
    EXPECT_NEAR(y[1], 1.0, 1e-6);
    EXPECT_NEAR(objective(y), optimum(), 1e-6 * std::fabs(optimum()));
    EXPECT_LE(objective(y), before + 1e-7 + 1e-6 * std::fabs(before));
    EXPECT_NEAR(model->mip_result->obj_val, objective(y), 1e-12);
    EXPECT_LE(model->mip_result->obj_bound, model->mip_result->obj_val + 1e-6);
}

// y = sqrt(3.5) + 1e-3 is violated and better than every feasible point: a
// re-solve bounded by obj0 + 1e-7 + |obj0| 1e-6 cannot be feasible and
// worse at once.  Whatever it returns, a point worse than that limit is
// rejected under KEST_PAR_MIPCLEANUP -1 (the default), and a point more
// violated than the given one in every mode.
TEST_F(NlCleanupTest, AReSolveWorseThanTheObjectiveLimitIsRejected) {
    ASSERT_NO_FATAL_FAILURE(solve());
    const std::vector<double> better = {3.0, 1.0, std::sqrt(3.5) + 1e-3, 0.0};
    set_point(better);
    const double obj0 = objective(better);
    const double viol0 = violation(better);
    ASSERT_GT(viol0, 1e-6);
    ASSERT_EQ(cleanup(), 0) << KSMgetmerrormsg(model);
    const std::vector<double> y = point();
    if (y != better) {
        EXPECT_LE(objective(y), obj0 + 1e-7 + 1e-6 * std::fabs(obj0));
        EXPECT_LE(violation(y), viol0);
    }
    // The limit is what keeps the feasible optimum out: it lies above it.
    EXPECT_GT(optimum(), obj0 + 1e-7 + 1e-6 * std::fabs(obj0));
    EXPECT_EQ(y, better);
}

// A non-convex row through the MIP path: min -y with y - x w <= 0,
// w - 0.1 x <= 1.5, x integer in [0, 3], y in [0, 10], w in [0, 4]: the
// optimum is x = 3, w = 1.8, y = 5.4.  The presolved model keeps the
// product; the re-solve fixes x (an integer, which frees the product of
// the other factor) and lifts y onto x w.
TEST_F(NlCleanupTest, ANonConvexRowIsReSolvedWithItsIntegerFactorFixed) {
    build({0.0, -1.0, 0.0}, {0, 0, 0}, {3, 10, 4}, "ICC");
    qrow({{1}, {1.0}, {0}, {2}, {-1.0}, '<', 0.0});
    row({2, 0}, {1, -0.1}, '<', 1.5);
    ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "NonConvex", 2), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    ASSERT_NEAR(obj, -5.4, 1e-6 * 5.4);
    ASSERT_NE(model->presolve_link.presolved, nullptr);
    ASSERT_NE(model->presolve_link.presolved->mip_search, nullptr);

    const std::vector<double> violated = {3.0, 1.0, 1.9};
    set_point(violated);
    const double before = objective(violated);
    ASSERT_GT(violation(violated), 1e-6);
    ASSERT_EQ(cleanup(), 0) << KSMgetmerrormsg(model);
    const std::vector<double> y = point();
    EXPECT_LT(violation(y), 1e-6);
    EXPECT_NEAR(y[0], 3.0, 1e-6);
    EXPECT_LE(objective(y), before + 1e-7 + 1e-6 * std::fabs(before));
    EXPECT_NEAR(model->mip_result->obj_val, objective(y), 1e-12);

    const std::vector<double> better = {3.0, 5.5, 1.8};
    set_point(better);
    ASSERT_EQ(cleanup(), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(point(), better);
}

}  // namespace
