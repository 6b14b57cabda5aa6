// Outer approximation of cone models: small second-order-cone models with
// known optima solved through KSMoptimize with KEST_PAR_SOCPOUTER set, for
// each cut mode; the returned point is checked against the cones and the
// linear rows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/failing_heap.h"
#include "model/model.h"
#include "model/solution.h"
#include "nonlinear/outer_approximation.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

class OuterApproximationTest : public QuietEnvTest {
public:
    OuterApproximationTest() : QuietEnvTest(1) {}

    // Loads a model without rows; rows and cones are added afterwards.
    void load(int n, int sense, const std::vector<double> &obj, const std::vector<double> &lb,
              const std::vector<double> &ub) {
        ASSERT_EQ(KSMnewmodel(env, &model, "socp", n, const_cast<double *>(obj.data()),
                              const_cast<double *>(lb.data()), const_cast<double *>(ub.data()),
                              nullptr, nullptr),
                  0)
            << KSMgeterrormsg(env);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", sense), 0);
        capture_model_log(model, &log);
    }

    void row(std::vector<int> ind, std::vector<double> val, char sense, double rhs) {
        ASSERT_EQ(KSMaddconstr(model, int(ind.size()), ind.data(), val.data(), sense, rhs, nullptr),
                  0);
    }

    void cone(std::vector<int> members) {
        ASSERT_EQ(KSMaddcone(model, int(members.size()), members.data()), 0)
            << KSMgetmerrormsg(model);
    }

    // min -x with x <= w and x^2 <= z^2, z <= 4 (columns x, z, w), loaded
    // afresh: the first LP is unbounded, the optimum is -4.
    void load_ray_model() {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        load(3, 1, {-1, 0, 0}, {0, 0, 0}, {INF, 4, INF});
        row({0, 2}, {1, -1}, '<', 0.0);
        cone({1, 0});
    }

    int optimize(int mode) {
        EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "KEST_PAR_SOCPOUTER", mode), 0);
        return KSMoptimize(model);
    }

    std::vector<double> x(int n) {
        std::vector<double> v(size_t(n), 0.0);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, v.data()), 0);
        return v;
    }

    size_t count(const std::string &text) const {
        size_t k = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) k++;
        return k;
    }

    std::string log;
};

// The largest violation x_h^2 < sum x_i^2 of the cone, scaled like the
// stopping test.
double cone_violation(const std::vector<double> &v, const std::vector<int> &members) {
    double s = 0.0;
    for (size_t i = 1; i < members.size(); i++) s += v[size_t(members[i])] * v[size_t(members[i])];
    const double h = v[size_t(members[0])];
    return s - h * h;
}

void expect_objective(double value, double expected) {
    EXPECT_NEAR(value, expected, 1e-6 * std::max(1.0, std::fabs(expected)));
}

const int MODES[] = {1, 2, 3};

// min -x - y  s.t.  x^2 + y^2 <= z^2, z <= 1: optimum -sqrt(2) at
// x = y = 1/sqrt(2); maximizing x + y gives +sqrt(2).  The box on x and y
// (not binding) keeps the first LP bounded.
TEST_F(OuterApproximationTest, UnitDiskReachesTheKnownOptimumInEveryMode) {
    for (int sense : {1, -1}) {
        for (int mode : MODES) {
            SCOPED_TRACE("sense " + std::to_string(sense) + " mode " + std::to_string(mode));
            KSMfreemodel(model);
            model = nullptr;
            log.clear();
            const double c = sense == 1 ? -1.0 : 1.0;
            load(3, sense, {c, c, 0.0}, {-5.0, -5.0, 0.0}, {5.0, 5.0, 1.0});
            cone({2, 0, 1});
            ASSERT_EQ(optimize(mode), 0) << KSMgetmerrormsg(model);
            EXPECT_EQ(status(), KSM_OPTIMAL);
            expect_objective(objval(), -sense * std::sqrt(2.0));
            std::vector<double> v = x(3);
            EXPECT_LE(cone_violation(v, {2, 0, 1}), 1e-6);
            EXPECT_LE(v[2], 1.0 + 1e-9);
            EXPECT_EQ(count("    Pass    Dual Objective  Primal Inf.  OA Cuts   Time\n"), 1u);
            EXPECT_EQ(count("Outer approximation solved model in "), 1u) << log;
            EXPECT_EQ(count("Optimal objective "), 1u);
        }
    }
}

// min t  s.t.  ||x - (2, 3)|| <= t with x in [0, 1]^2: the nearest box
// point is (1, 1), at distance sqrt(5).  With -x1 - x2 >= -1.5 as well (a
// '>' row) it is (0.5, 1), at distance 2.5.  The differences d = x - a
// are free columns tied to x by equality rows.
TEST_F(OuterApproximationTest, DistanceToAPointOutsideABox) {
    struct Case {
        bool cut;
        double distance;
        double x1, x2;
    };
    const Case cases[] = {{false, std::sqrt(5.0), 1.0, 1.0}, {true, 2.5, 0.5, 1.0}};
    for (const Case &c : cases) {
        for (int mode : MODES) {
            SCOPED_TRACE("cut " + std::to_string(c.cut) + " mode " + std::to_string(mode));
            KSMfreemodel(model);
            model = nullptr;
            // Columns: x1, x2, d1, d2, t.
            load(5, 1, {0, 0, 0, 0, 1}, {0, 0, -INF, -INF, 0}, {1, 1, INF, INF, INF});
            row({2, 0}, {1, -1}, '=', -2.0);
            row({3, 1}, {1, -1}, '=', -3.0);
            if (c.cut) row({0, 1}, {-1, -1}, '>', -1.5);
            cone({4, 2, 3});
            ASSERT_EQ(optimize(mode), 0) << KSMgetmerrormsg(model);
            EXPECT_EQ(status(), KSM_OPTIMAL);
            expect_objective(objval(), c.distance);
            std::vector<double> v = x(5);
            EXPECT_NEAR(v[0], c.x1, 1e-5);
            EXPECT_NEAR(v[1], c.x2, 1e-5);
            EXPECT_LE(cone_violation(v, {4, 2, 3}), 1e-6);
            const int rows = c.cut ? 3 : 2;
            std::vector<double> slack(size_t(rows), 1.0);
            ASSERT_EQ(KSMgetdblattrarray(model, "Slack", 0, rows, slack.data()), 0);
            for (double s : slack) EXPECT_NEAR(s, 0.0, 1e-6);
        }
    }
}

// A point that already satisfies the cone ends pass 0 with status 2 and
// one pass: here the cone's head is fixed large enough.
TEST_F(OuterApproximationTest, SatisfiedConeEndsInTheFirstPass) {
    // min x + y with x, y in [0, 1] and x^2 + y^2 <= z^2, z = 5.
    load(3, 1, {1, 1, 0}, {0, 0, 5}, {1, 1, 5});
    cone({2, 0, 1});
    ASSERT_EQ(optimize(1), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_EQ(objval(), 0.0);
    EXPECT_EQ(count("Outer approximation solved model in 1 passes"), 1u) << log;
}

// A model whose LP part is infeasible stops in pass 0: one line for an
// infeasible LP, no pass counted, status 3 and no point.
TEST_F(OuterApproximationTest, InfeasibleLinearPartStopsInPassZero) {
    load(3, 1, {1, 1, 0}, {0, 0, 0}, {INF, INF, INF});
    row({0, 1}, {1, 1}, '>', 3.0);
    row({0, 1}, {1, 1}, '<', 1.0);
    cone({2, 0, 1});
    ASSERT_EQ(optimize(3), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(status(), KSM_INFEASIBLE);
    EXPECT_EQ(count("       0        infeasible                     0 "), 1u) << log;
    EXPECT_EQ(count("Outer approximation performed 0 passes"), 1u) << log;
    EXPECT_EQ(count("Model is infeasible\n"), 1u);
    double v = 0.0;
    EXPECT_NE(KSMgetdblattrarray(model, "X", 0, 1, &v), 0);
}

// Without KEST_PAR_SOCPOUTER a cone model goes to the barrier, which
// solves it (min -x - y with |(x, y)| <= z <= 1: -sqrt(2)); a work limit
// stops the run with its status and line (a limit of 0 already in the
// presolve before the passes).
TEST_F(OuterApproximationTest, OnlyWhenAskedAndWithinLimits) {
    load(3, 1, {-1, -1, 0}, {-5, -5, 0}, {5, 5, 1});
    cone({2, 0, 1});
    ASSERT_EQ(optimize(0), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, -std::sqrt(2.0), 1e-6 * std::sqrt(2.0));
    EXPECT_EQ(count("Outer approximation"), 0u);

    ASSERT_EQ(KSMreset(model, 0), 0);
    ASSERT_EQ(KSMsetdblparam(KSMgetenv(model), "WorkLimit", 0.0), 0);
    ASSERT_EQ(optimize(2), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(status(), KSM_WORK_LIMIT);
    EXPECT_EQ(count("Work limit reached\n"), 1u) << log;
}

// min -x with x <= w and x^2 <= z^2, z <= 4: the first LP is unbounded
// (x and w grow together); the scaled ray is cut off and the run ends at
// the optimum -4.  The first line uses the format for an unbounded LP.
TEST_F(OuterApproximationTest, UnboundedRelaxationIsCutAlongTheRay) {
    for (int mode : MODES) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        ASSERT_NO_FATAL_FAILURE(load_ray_model());
        ASSERT_EQ(optimize(mode), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(status(), KSM_OPTIMAL);
        expect_objective(objval(), -4.0);
        EXPECT_EQ(count("       0         unbounded                     0 "), 1u) << log;
    }
}

// The same model with every cut dropped after every pass: once pass 1 is
// bounded, the re-solve without the cuts is unbounded again.  The cuts of
// a bounded pass are valid for the model, so they go back and the run
// reaches the optimum; status 5 ("Unknown status") is never reported.
TEST_F(OuterApproximationTest, ForcedCutDeletionAfterABoundedPassKeepsTheRunBounded) {
    const OaAgeLimits drop_all{-1, -1};
    for (int mode : MODES) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        ASSERT_NO_FATAL_FAILURE(load_ray_model());
        ASSERT_EQ(KSMupdatemodel(model), 0);
        model->env->pv.KEST_PAR_SOCPOUTER = mode;
        ASSERT_EQ(oa_solve_with_age_limits(model, nullptr, &drop_all), 0)
            << KSMgetmerrormsg(model);
        EXPECT_EQ(model->status, KSM_OPTIMAL) << log;
        EXPECT_EQ(count("Unknown status"), 0u) << log;
        ASSERT_NE(model->solution_vectors, nullptr);
        expect_objective(model->solution_vectors->obj_val, -4.0);
        ASSERT_NE(model->solution_vectors->x, nullptr);
        EXPECT_LE(model->solution_vectors->x[0], 4.0 + 1e-6);
    }
}

// The entry refuses what its LP copy cannot carry, and reports its status
// in the model and the SolutionVectors when called directly.
TEST_F(OuterApproximationTest, DirectCallSetsModelAndVectorStatus) {
    load(3, 1, {-1, -1, 0}, {-5, -5, 0}, {5, 5, 1});
    cone({2, 0, 1});
    ASSERT_EQ(KSMupdatemodel(model), 0);
    model->env->pv.KEST_PAR_SOCPOUTER = 2;
    ASSERT_EQ(oa_solve(model, nullptr), 0);
    EXPECT_EQ(model->status, KSM_OPTIMAL);
    ASSERT_NE(model->solution_vectors, nullptr);
    EXPECT_EQ(model->solution_vectors->status, KSM_OPTIMAL);
    expect_objective(model->solution_vectors->obj_val, -std::sqrt(2.0));
    EXPECT_GT(model->solution_vectors->bar_iter_count, 0);

    int q[2] = {0, 1};
    double qv[2] = {1.0, 1.0};
    ASSERT_EQ(KSMaddqpterms(model, 2, q, q, qv), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    EXPECT_EQ(oa_solve(model, nullptr), KSM_ERROR_NOT_SUPPORTED);
}

// Every allocation of a direct call may fail: 10001 comes back (the model
// reports no optimum), and once the allocations succeed the run reaches
// the optimum of a run that never failed.  The sanitizer build checks that
// a failed run leaks nothing.
TEST(OuterApproximationMemoryTest, FailedAllocationsReturnOutOfMemory) {
    FailingHeap heap;
    KSMenv *env = failing_heap_env(&heap, "OutputFlag");
    ASSERT_NE(env, nullptr);
    KSMmodel *model = nullptr;
    double obj[3] = {-1, -1, 0}, lb[3] = {-5, -5, 0}, ub[3] = {5, 5, 1};
    ASSERT_EQ(KSMnewmodel(env, &model, "socp", 3, obj, lb, ub, nullptr, nullptr), 0);
    int members[3] = {2, 0, 1};
    ASSERT_EQ(KSMaddcone(model, 3, members), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    model->env->pv.KEST_PAR_SOCPOUTER = 3;
    ASSERT_EQ(oa_solve(model, nullptr), 0);
    ASSERT_EQ(model->status, KSM_OPTIMAL);
    const double expected = model->solution_vectors->obj_val;
    long k = 0;
    int rc = ERR_OUT_OF_MEMORY;
    for (; k < 100000 && rc != 0; k++) {
        heap.countdown = k;
        rc = oa_solve(model, nullptr);
        heap.countdown = -1;
        ASSERT_TRUE(rc == 0 || rc == ERR_OUT_OF_MEMORY) << "allocation " << k << ": " << rc;
        if (rc != 0) {
            EXPECT_NE(model->status, KSM_OPTIMAL) << "allocation " << k;
        }
    }
    ASSERT_EQ(rc, 0);
    EXPECT_GT(k, 1);
    EXPECT_EQ(model->status, KSM_OPTIMAL);
    EXPECT_EQ(model->solution_vectors->obj_val, expected);
    KSMfreemodel(model);
    KSMfreeenv(env);
}

}  // namespace
