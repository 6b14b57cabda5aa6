// Searches of mixed-integer models with a quadratic row by outer
// approximation (MIQCPMethod 1, one thread) whose linear relaxation is
// unbounded: an unbounded model (and its linear twin without the row)
// ends with a status that says so (unbounded, or infeasible or
// unbounded), never with an error and never as optimal, also when a start
// gives it an incumbent; a bounded one is solved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "small_miqcp_models.h"
#include "test_env.h"

namespace {

class MiqcpUnboundedTest : public QuietEnvTest {
protected:
    MiqcpUnboundedTest() : QuietEnvTest(1) {}
};

struct UnboundedCase {
    const char *name;
    char z_type;     // 'I' or 'C'
    bool quadratic;  // with the row x^2 + y^2 <= 4
    bool start;      // a start with every column at 0
};

// min -x - y - z with x integer in [0, 2], y in [-10, 10], z >= x and z
// without an upper bound; x^2 + y^2 <= 4 when quadratic; the start at 0
// when asked.
int load_case(KSMenv *env, const UnboundedCase &c, KSMmodel **out) {
    double obj[] = {-1.0, -1.0, -1.0};
    double lb[] = {0.0, -10.0, 0.0};
    double ub[] = {2.0, 10.0, KSM_INFINITY};
    char types[] = {'I', 'C', c.z_type};
    int rc = KSMnewmodel(env, out, c.name, 3, obj, lb, ub, types, nullptr);
    int zx[] = {2, 0};
    double zx_val[] = {1.0, -1.0};
    if (rc == 0) rc = KSMaddconstr(*out, 2, zx, zx_val, '>', 0.0, nullptr);
    if (rc == 0 && c.quadratic) {
        int qi[] = {0, 1};
        double qv[] = {1.0, 1.0};
        rc = KSMaddqconstr(*out, 0, nullptr, nullptr, 2, qi, qi, qv, '<', 4.0, nullptr);
    }
    if (rc == 0) rc = KSMupdatemodel(*out);
    double start[] = {0.0, 0.0, 0.0};
    if (rc == 0 && c.start) rc = KSMsetdblattrarray(*out, "Start", 0, 3, start);
    return rc;
}

// The point p holds the bounds, the integrality of x (and of z when it is
// integer), the row z >= x and, when quadratic, x^2 + y^2 <= 4.
void expect_feasible(const UnboundedCase &c, const double *p, const std::string &label) {
    const double tol = 1e-6;
    EXPECT_GE(p[0], -tol) << label;
    EXPECT_LE(p[0], 2.0 + tol) << label;
    EXPECT_GE(p[1], -10.0 - tol) << label;
    EXPECT_LE(p[1], 10.0 + tol) << label;
    EXPECT_GE(p[2], -tol) << label;
    EXPECT_NEAR(p[0], std::round(p[0]), 1e-5) << label;
    if (c.z_type == 'I') {
        EXPECT_NEAR(p[2], std::round(p[2]), 1e-5) << label;
    }
    EXPECT_GE(p[2] - p[0], -tol) << label;
    if (c.quadratic) {
        EXPECT_LE(p[0] * p[0] + p[1] * p[1], 4.0 + tol * 4.0) << label;
    }
}

TEST_F(MiqcpUnboundedTest, UnboundedModelsEndUnboundedNotWithAnError) {
    const UnboundedCase cases[] = {
        {"quadratic, z integer", 'I', true, true},
        {"quadratic, z continuous", 'C', true, true},
        {"linear, z integer", 'I', false, true},
        {"linear, z continuous", 'C', false, true},
        {"quadratic, z integer, no start", 'I', true, false},
        {"quadratic, z continuous, no start", 'C', true, false},
    };
    for (const UnboundedCase &c : cases) {
        for (int presolve : {-1, 0}) {
            const std::string label =
                std::string(c.name) + ", presolve " + std::to_string(presolve);
            KSMmodel *m = nullptr;
            ASSERT_EQ(load_case(env, c, &m), 0) << label;
            KSMenv *menv = KSMgetenv(m);
            ASSERT_EQ(KSMsetintparam(menv, "MIQCPMethod", 1), 0);
            ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
            ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
            std::string log;
            capture_model_log(m, &log);
            EXPECT_EQ(KSMoptimize(m), 0) << label << ": " << KSMgeterrormsg(menv);
            int status = 0;
            EXPECT_EQ(KSMgetintattr(m, "Status", &status), 0) << label;
            EXPECT_TRUE(status == KSM_UNBOUNDED || status == KSM_INF_OR_UNBD)
                << label << ": status " << status << "\n"
                << log;
            // The incumbent of a start is no optimum of an unbounded model.
            EXPECT_EQ(log.find("Optimal solution found"), std::string::npos) << label << "\n"
                                                                             << log;
            // A point the run kept must be one of the model's.
            int count = 0;
            EXPECT_EQ(KSMgetintattr(m, "SolCount", &count), 0) << label;
            if (count > 0) {
                double p[3] = {0.0, 0.0, 0.0};
                EXPECT_EQ(KSMgetdblattrarray(m, "X", 0, 3, p), 0) << label;
                expect_feasible(c, p, label);
            }
            KSMfreemodel(m);
        }
    }
}

// Bounded models whose first relaxation is unbounded only because it
// lacks the quadratic row: min -x - y with x^2 + y^2 <= r^2, x integer in
// [0, 2] and y free, started at 0.  A ray along y leaves the row, so it is
// no proof of unboundedness: the search ends at the best of the three
// integer columns' values.
TEST_F(MiqcpUnboundedTest, BoundedModelWithUnboundedFirstRelaxationIsSolved) {
    for (double radius : {2.0, 10.0}) {
        for (int presolve : {-1, 0}) {
            const std::string label =
                "radius " + std::to_string(radius) + " presolve " + std::to_string(presolve);
            double obj[] = {-1.0, -1.0};
            double lb[] = {0.0, -KSM_INFINITY};
            double ub[] = {2.0, KSM_INFINITY};
            char types[] = {'I', 'C'};
            KSMmodel *m = nullptr;
            ASSERT_EQ(KSMnewmodel(env, &m, "ball", 2, obj, lb, ub, types, nullptr), 0);
            int qi[] = {0, 1};
            double qv[] = {1.0, 1.0};
            ASSERT_EQ(KSMaddqconstr(m, 0, nullptr, nullptr, 2, qi, qi, qv, '<', radius * radius,
                                    nullptr),
                      0);
            ASSERT_EQ(KSMupdatemodel(m), 0);
            double start[] = {0.0, 0.0};
            ASSERT_EQ(KSMsetdblattrarray(m, "Start", 0, 2, start), 0);
            KSMenv *menv = KSMgetenv(m);
            ASSERT_EQ(KSMsetintparam(menv, "MIQCPMethod", 1), 0);
            ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
            ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
            EXPECT_EQ(KSMoptimize(m), 0) << label << ": " << KSMgeterrormsg(menv);
            int status = 0;
            EXPECT_EQ(KSMgetintattr(m, "Status", &status), 0);
            EXPECT_EQ(status, KSM_OPTIMAL) << label;
            double opt = 0.0;
            for (double x : {0.0, 1.0, 2.0})
                opt = std::min(opt, -x - std::sqrt(radius * radius - x * x));
            double val = 0.0, bound = 0.0, p[2] = {0.0, 0.0};
            EXPECT_EQ(KSMgetdblattr(m, "ObjVal", &val), 0);
            EXPECT_EQ(KSMgetdblattr(m, "ObjBound", &bound), 0);
            EXPECT_EQ(KSMgetdblattrarray(m, "X", 0, 2, p), 0);
            EXPECT_NEAR(val, opt, 1e-6 * std::fabs(opt)) << label;
            EXPECT_LE(bound, val + 1e-6 * std::fabs(opt)) << label;
            EXPECT_GE(p[0], -1e-6) << label;
            EXPECT_LE(p[0], 2.0 + 1e-6) << label;
            EXPECT_NEAR(p[0], std::round(p[0]), 1e-5) << label;
            EXPECT_LE(p[0] * p[0] + p[1] * p[1], radius * radius * (1.0 + 1e-6)) << label;
            KSMfreemodel(m);
        }
    }
}

// Under the automatic method the small model below is solved by outer
// approximation, and its linear relaxation is unbounded in every
// direction of the free continuous columns: min -x - sum y_k over
// x^2 + sum y_k^2 <= 10, x integer in [0, 2], five free y.  A cut at each
// ray bounds one direction at a time, so the root leaves outer
// approximation for the quadratic rows; the search must end at the
// optimum of the enumeration, with a point that holds the quadratic row
// and a bound below its objective.
TEST_F(MiqcpUnboundedTest, AutomaticMethodWithUnboundedLinearRelaxationIsSolved) {
    const double inf = KSM_INFINITY;
    small_miqcp::SmallMiqcp m{"free ball", {-1.0}, {0.0}, {2.0}, {'I'}, {}, {}};
    small_miqcp::QRow q{{}, {}, {0}, {0}, {1.0}, '<', 10.0};
    for (int k = 1; k <= 5; k++) {
        m.obj.push_back(-1.0 - 0.1 * k);
        m.lb.push_back(-inf);
        m.ub.push_back(inf);
        m.types.push_back('C');
        q.qi.push_back(k);
        q.qj.push_back(k);
        q.qv.push_back(1.0);
    }
    m.quadratic.push_back(q);
    const double opt = small_miqcp::enumerated_optimum(env, m);
    ASSERT_LT(opt, 0.0);
    for (int presolve : {-1, 0}) {
        const std::string label = "presolve " + std::to_string(presolve);
        small_miqcp::Answer a;
        ASSERT_NO_FATAL_FAILURE(small_miqcp::search_small_miqcp(env, m, -1, -1, &a, presolve));
        ASSERT_EQ(a.figures.status, KSM_OPTIMAL) << label;
        EXPECT_NEAR(a.figures.obj_val, opt, 1e-6 * std::fabs(opt)) << label;
        EXPECT_LE(a.figures.obj_bound, a.figures.obj_val + 1e-6 * std::fabs(opt)) << label;
        small_miqcp::expect_feasible(m, a.x, 1e-6, label);
    }
}

}  // namespace
