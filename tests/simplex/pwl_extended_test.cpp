// LPs with piecewise-linear objective terms in both builds of the simplex:
// the primal simplex on pieces (Method 0) and the dual simplex with pieces
// (Method 1) under Quad 0 and Quad 1 reach the same optimum, the automatic
// switch under Quad -1 takes such an LP to the extended build, a repeated
// solve after a bound change agrees with a fresh one, and an optimal status
// holds only within the user's tolerances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "runtime/work.h"
#include "simplex/precision_dispatch.h"
#include "simplex/pwl_lp_fixture.h"
#include "simplex/pwl_work.h"
#include "simplex/simplex_solve.h"
#include "simplex/simplex_work.h"

namespace {

// PWL1: x, y in [0, 10], x + y = 3, the terms below: -2.5 at (1, 2).
PwlLp pwl1(double rhs = 3.0) {
    return {"pwl1",
            {1, {0, 0}, {{1, 1}}, "=", {rhs}, {0, 0}, {10, 10}},
            {{0, {0, 1, 3, 10}, {2, 0, 2, 16}}, {1, {0, 1, 5, 10}, {0, -3, -1, 9}}}};
}

class PwlExtendedTest : public QuietEnvTest {
public:
    void load(const PwlLp &c) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_NO_FATAL_FAILURE(load_pwl_lp(env, c, &model));
        capture_model_log(model, &log);
    }
    void set(const char *name, int v) {
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), name, v), 0) << name;
    }
    int status() {
        int s = -1;
        EXPECT_EQ(KSMgetintattr(model, "Status", &s), 0);
        return s;
    }
    double dbl(const char *name) {
        double v = NAN;
        EXPECT_EQ(KSMgetdblattr(model, name, &v), 0) << name;
        return v;
    }
    std::vector<double> x(size_t n) {
        std::vector<double> v(n, NAN);
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(n), v.data()), 0);
        return v;
    }
    // Optimizes with the given method and Quad; for an optimal end checks
    // the point in the model (rows, bounds, the objective of the terms at
    // it) and MaxVio against FeasibilityTol.
    void solve(const PwlLp &c, int method, int quad) {
        ASSERT_NO_FATAL_FAILURE(load(c));
        set("Method", method);
        set("Quad", quad);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        if (status() != KSM_OPTIMAL) return;
        const std::vector<double> v = x(c.lp.obj.size());
        expect_pwl_lp_feasible(c, v, 1e-6);
        const double z = dbl("ObjVal");
        EXPECT_NEAR(pwl_lp_objective(c, v), z, 1e-9 * std::max(1.0, std::fabs(z)));
        double tol = 0;
        ASSERT_EQ(KSMgetdblparam(KSMgetenv(model), "FeasibilityTol", &tol), 0);
        EXPECT_LE(dbl("MaxVio"), tol);
    }
    bool logged(const std::string &text) const { return log.find(text) != std::string::npos; }
    std::string log;
};

// PWL1 with both methods in both builds: -2.5 at (1, 2), the objectives
// within 1e-9 of each other; with x + y = 30 no piece fits: infeasible.
TEST_F(PwlExtendedTest, BothMethodsAgreeInBothBuilds) {
    std::vector<double> objs;
    for (int method : {0, 1}) {
        for (int quad : {0, 1}) {
            SCOPED_TRACE("Method " + std::to_string(method) + " Quad " + std::to_string(quad));
            ASSERT_NO_FATAL_FAILURE(solve(pwl1(), method, quad));
            ASSERT_EQ(status(), KSM_OPTIMAL) << log;
            ASSERT_NE(model->simplex, nullptr);
            EXPECT_EQ(model->simplex->extended, quad);
            const double z = dbl("ObjVal");
            EXPECT_NEAR(z, -2.5, 1e-9);
            const std::vector<double> v = x(2);
            EXPECT_NEAR(v[0], 1.0, 1e-9);
            EXPECT_NEAR(v[1], 2.0, 1e-9);
            for (double o : objs) EXPECT_NEAR(z, o, 1e-9);
            objs.push_back(z);
            EXPECT_FALSE(logged("Warning: switch to quad precision")) << log;

            ASSERT_NO_FATAL_FAILURE(solve(pwl1(30.0), method, quad));
            EXPECT_EQ(status(), KSM_INFEASIBLE) << log;
        }
    }
}

// A model optimized twice in the extended build, with a bound change
// between the runs, ends at the objective of a fresh solve of the changed
// model: the second run starts from the pieces and costs of the model, not
// from what the first run left in the arrays.
TEST_F(PwlExtendedTest, ResolveAfterABoundChangeMatchesAFreshSolve) {
    struct Case {
        int var;
        const char *attr;
        double value;
    };
    // UB y 1.5: (1.5, 1.5) -2.25; LB x 2: (2, 1) -2; UB x 0.5: (0.5, 2.5) -1.25.
    const Case cases[] = {{1, "UB", 1.5}, {0, "LB", 2.0}, {0, "UB", 0.5}};
    for (int method : {0, 1}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(std::string(k.attr) + " " + std::to_string(k.var) + " Method " +
                         std::to_string(method));
            PwlLp changed = pwl1();
            (std::string(k.attr) == "UB" ? changed.lp.ub : changed.lp.lb)[size_t(k.var)] = k.value;
            ASSERT_NO_FATAL_FAILURE(solve(changed, method, 1));
            ASSERT_EQ(status(), KSM_OPTIMAL);
            const double fresh = dbl("ObjVal");
            EXPECT_NEAR(fresh, pwl_lp_reference(env, changed), 1e-9);

            ASSERT_NO_FATAL_FAILURE(solve(pwl1(), method, 1));
            ASSERT_EQ(status(), KSM_OPTIMAL);
            EXPECT_NEAR(dbl("ObjVal"), -2.5, 1e-9);
            ASSERT_EQ(KSMsetdblattrelement(model, k.attr, k.var, k.value), 0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
            ASSERT_EQ(status(), KSM_OPTIMAL) << log;
            EXPECT_NEAR(dbl("ObjVal"), fresh, 1e-9);
            const std::vector<double> v = x(2);
            expect_pwl_lp_feasible(changed, v, 1e-6);
            EXPECT_NEAR(pwl_lp_objective(changed, v), fresh, 1e-9);
            // And back: the first optimum again.
            ASSERT_EQ(KSMsetdblattrelement(model, k.attr, k.var,
                                           std::string(k.attr) == "UB" ? 10.0 : 0.0),
                      0);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
            ASSERT_EQ(status(), KSM_OPTIMAL);
            EXPECT_NEAR(dbl("ObjVal"), -2.5, 1e-9);
        }
    }
}

// The test hook that makes a double run of an LP with pieces ask for the
// extended build (once per solve).
int requests_left = 0;
int request_once(Model *) {
    if (requests_left <= 0) return 0;
    requests_left--;
    return 1;
}

// A double run that asks for the extended build switches under Quad -1
// (one warning) and ends optimal there; under Quad 0 it does not switch
// and still ends optimal.
TEST_F(PwlExtendedTest, RequestedSwitchUnderAutomaticQuad) {
    env->shared.test_hooks.pwl_extended_request = &request_once;
    const std::string warning = "Warning: switch to quad precision";
    for (int method : {0, 1}) {
        for (int quad : {-1, 0}) {
            SCOPED_TRACE("Method " + std::to_string(method) + " Quad " + std::to_string(quad));
            requests_left = 1;
            ASSERT_NO_FATAL_FAILURE(solve(pwl1(), method, quad));
            EXPECT_EQ(requests_left, 0);
            ASSERT_EQ(status(), KSM_OPTIMAL) << log;
            EXPECT_NEAR(dbl("ObjVal"), -2.5, 1e-9);
            const size_t at = log.find(warning);
            if (quad == 0) {
                EXPECT_EQ(at, std::string::npos) << log;
                EXPECT_EQ(model->simplex->extended, 0);
                continue;
            }
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << log;
            EXPECT_EQ(model->simplex->extended, 1);
        }
    }
    env->shared.test_hooks.pwl_extended_request = nullptr;
}

// An LP with pieces now switches like any LP; a QP still does not.
TEST_F(PwlExtendedTest, EscalationAllowsPieces) {
    ASSERT_NO_FATAL_FAILURE(load(pwl1()));
    set("Quad", -1);
    ASSERT_EQ(KSMoptimize(model), 0);
    ASSERT_NE(model->simplex, nullptr);
    ASSERT_NE(model->simplex->pwl_work, nullptr);
    EXPECT_EQ(simplex_extended_escalation(model->simplex), simplex_extended_available());
    set("Quad", 0);
    EXPECT_FALSE(simplex_extended_escalation(model->simplex));
}

// Generated convex models (concave when maximizing) against the same model
// written with one column per piece and solved in the double build: both
// methods in both builds reach its optimum at a feasible point.
TEST_F(PwlExtendedTest, GeneratedModelsMatchTheModelWithOneColumnPerPiece) {
    const uint32_t last = SANITIZER_BUILD ? 12 : 60;
    for (uint32_t seed = 1; seed <= last; seed++) {
        const PwlLp c = pwl_lp_random(seed);
        if (c.terms.empty()) continue;
        SCOPED_TRACE(c.name);
        ASSERT_EQ(KSMsetintparam(env, "Quad", 0), 0);
        const double want = pwl_lp_reference(env, c);
        for (int method : {0, 1}) {
            for (int quad : {0, 1}) {
                SCOPED_TRACE("Method " + std::to_string(method) + " Quad " + std::to_string(quad));
                ASSERT_NO_FATAL_FAILURE(solve(c, method, quad));
                ASSERT_EQ(status(), KSM_OPTIMAL) << log;
                EXPECT_NEAR(dbl("ObjVal"), want, 1e-6 * std::max(1.0, std::fabs(want)));
            }
        }
    }
}

// The end of a run of an LP with pieces applies the user's tolerances in
// both builds: an optimal status on a point that violates them (here the
// slack basis of PWL1, read as optimal on a feasibility tolerance raised
// internally) becomes 13 with the warning.
TEST_F(PwlExtendedTest, OptimalOnlyWithinTheUserTolerances) {
    for (int quad : {0, 1}) {
        SCOPED_TRACE(quad);
        ASSERT_NO_FATAL_FAILURE(solve(pwl1(), 0, quad));
        ASSERT_EQ(status(), KSM_OPTIMAL);
        SimplexWork *w = model->simplex;
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->pwl_work, nullptr);
        ASSERT_EQ(w->extended, quad);
        const int32_t n = w->lp.num_cols, m = w->lp.num_rows;
        int32_t *head = simplex_basis_header(w);
        ASSERT_NE(head, nullptr);
        for (int32_t j = 0; j < n; j++) w->basis.status[j] = NONBASIC_AT_LOWER;
        for (int32_t i = 0; i < m; i++) {
            w->basis.status[n + i] = i;
            head[i] = n + i;
        }
        w->factor.refactor_request = REFACTOR_FIRST;
        w->run.feas_tol = 1e-3;
        w->status = KSM_OPTIMAL;
        log.clear();
        WorkCounter counter{};
        work_counter_init(&counter, 0);
        ASSERT_EQ(simplex_finish_run(model, &counter), 0);
        EXPECT_EQ(w->status, KSM_SUBOPTIMAL);
        EXPECT_TRUE(logged("Warning: loosened tolerances used; solution violates tolerances"))
            << log;
    }
}

}  // namespace

namespace {

// A MIP with a piecewise-linear objective solves its node LPs in the
// extended build under Quad 1, and NumericFocus 3 (which asks for that
// build) runs it there too: PWL1 with x integer and x + y = 3.5 has its
// optimum -2.25 at (1, 2.5).
TEST_F(PwlExtendedTest, MipWithPiecesInTheExtendedBuild) {
    for (const char *param : {"Quad", "NumericFocus"}) {
        SCOPED_TRACE(param);
        ASSERT_NO_FATAL_FAILURE(load(pwl1(3.5)));
        ASSERT_EQ(KSMsetcharattrelement(model, "VType", 0, 'I'), 0);
        ASSERT_EQ(KSMupdatemodel(model), 0);
        set(param, std::string(param) == "Quad" ? 1 : 3);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL) << log;
        EXPECT_NEAR(dbl("ObjVal"), -2.25, 1e-9);
        EXPECT_NEAR(dbl("ObjBound"), -2.25, 1e-6);
        const std::vector<double> v = x(2);
        EXPECT_NEAR(v[0], 1.0, 1e-9);
        EXPECT_NEAR(v[1], 2.5, 1e-9);
    }
}

}  // namespace
