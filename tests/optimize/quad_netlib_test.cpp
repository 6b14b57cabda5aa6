// Every Netlib model of the shared data solved by the dual and by the
// primal simplex in the extended-precision build (Quad 1) through the C
// API, with and without presolve: the known optimum, a point feasible in
// the model as read, and the same status and objective as under the
// automatic choice (Quad -1); and on models where the double build's
// clean-up earns it a near-exact point, an extended point no less accurate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/netlib_suite.h"

namespace {

class QuadNetlibTest : public NetlibModelTest {
protected:
    // Solves the case with the method under Quad and Presolve (-1 its
    // default); *status and *obj receive the outcome.
    void solve(int method, int quad, int presolve, int *status, double *obj) {
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMresetparams(menv), 0);
        ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Method", method), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Quad", quad), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
        ASSERT_EQ(KSMreset(model, 0), 0);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(KSMgetintattr(model, "Status", status), 0);
        ASSERT_EQ(KSMgetdblattr(model, "ObjVal", obj), 0);
    }

    void check(int method, int presolve) {
        ASSERT_NO_FATAL_FAILURE(read_case({"afiro", "adlittle", "blend", "sc50a", "sc50b", "kb2",
                                           "sc105", "share2b", "stocfor1", "boeing2"}));
        if (IsSkipped()) return;
        const NetlibCase &c = GetParam();
        int status = 0;
        double obj = 0.0;
        ASSERT_NO_FATAL_FAILURE(solve(method, 1, presolve, &status, &obj));
        ASSERT_EQ(status, KSM_OPTIMAL) << c.name;
        EXPECT_LE(std::fabs(obj - c.optimum), 1e-6 * std::max(1.0, std::fabs(c.optimum)))
            << c.name << " " << obj;
        EXPECT_LE(relative_primal_violation(model), 1e-6) << c.name;
        int automatic_status = 0;
        double automatic_obj = 0.0;
        ASSERT_NO_FATAL_FAILURE(solve(method, -1, presolve, &automatic_status, &automatic_obj));
        // The double build's objective is within a few 1e-9 of the extended
        // one (etamacro's differs by 4e-9 of its magnitude).
        EXPECT_EQ(automatic_status, status);
        EXPECT_LE(std::fabs(automatic_obj - obj), 1e-8 * std::max(1.0, std::fabs(obj)))
            << automatic_obj << " " << obj;
    }
};

TEST_P(QuadNetlibTest, DualWithoutPresolve) { check(1, 0); }

TEST_P(QuadNetlibTest, DualWithPresolve) { check(1, -1); }

TEST_P(QuadNetlibTest, PrimalWithoutPresolve) { check(0, 0); }

TEST_P(QuadNetlibTest, PrimalWithPresolve) { check(0, -1); }

// The largest primal residual (a row or a bound violated by X) and dual
// residual (the wrong-sign part of c - A'Pi for where VBasis and CBasis put
// each column and row) of the point the model publishes, recomputed in long
// double on the model as read, in the minimisation form.
struct PointResiduals {
    long double primal = 0.0L;
    long double dual = 0.0L;
};

void point_residuals(KSMmodel *model, PointResiduals *out) {
    int n = 0, m = 0, sense = 1, nz = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    std::vector<double> c(n), lb(n), ub(n), x(n), rhs(m), pi(m);
    std::vector<int> vbasis(n), cbasis(m), beg(m + 1);
    std::vector<char> rsense(m);
    ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, c.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    ASSERT_EQ(KSMgetintattrarray(model, "VBasis", 0, n, vbasis.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
    ASSERT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, rsense.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(model, "Pi", 0, m, pi.data()), 0);
    ASSERT_EQ(KSMgetintattrarray(model, "CBasis", 0, m, cbasis.data()), 0);
    ASSERT_EQ(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, 0, m), 0);
    std::vector<int> ind(std::max(nz, 1));
    std::vector<double> val(std::max(nz, 1));
    ASSERT_EQ(KSMgetconstrs(model, &nz, beg.data(), ind.data(), val.data(), 0, m), 0);
    beg[m] = nz;
    PointResiduals r;
    std::vector<long double> d(c.begin(), c.end());
    for (int j = 0; j < n; j++)
        r.primal = std::max({r.primal, (long double)lb[j] - x[j], (long double)x[j] - ub[j]});
    for (int i = 0; i < m; i++) {
        long double act = 0.0L;
        for (int k = beg[i]; k < beg[i + 1]; k++) {
            act += (long double)val[k] * x[ind[k]];
            d[ind[k]] -= (long double)val[k] * pi[i];
        }
        if (rsense[i] != '>') r.primal = std::max(r.primal, act - rhs[i]);
        if (rsense[i] != '<') r.primal = std::max(r.primal, rhs[i] - act);
        // '<' rows need a multiplier <= 0, '>' rows >= 0, basic rows 0.
        const long double p = (long double)sense * pi[i];
        if (cbasis[i] == 0)
            r.dual = std::max(r.dual, std::fabs(p));
        else if (rsense[i] == '<')
            r.dual = std::max(r.dual, p);
        else if (rsense[i] == '>')
            r.dual = std::max(r.dual, -p);
    }
    for (int j = 0; j < n; j++) {
        const long double dj = sense * d[j];
        if (vbasis[j] == -1)
            r.dual = std::max(r.dual, -dj);
        else if (vbasis[j] == -2)
            r.dual = std::max(r.dual, dj);
        else if (!(lb[j] == ub[j]))
            r.dual = std::max(r.dual, std::fabs(dj));
    }
    *out = r;
}

// Under Quad 1 the published point of these models is as accurate as the
// double build's: the extended build polishes an optimum left with small
// wrong-sign reduced costs (or rows passed within FeasibilityTol) as the
// double build does, where without it etamacro's dual residual was 2e-7
// against 2e-14 and scsd6's 3e-8 against 5e-15.
TEST(QuadNetlibAccuracyTest, ResidualsNoWorseThanDouble) {
    for (const char *name : {"etamacro", "scsd6"}) {
        const std::string missing = netlib_missing(name);
        if (!missing.empty()) GTEST_SKIP() << missing;
        for (int method : {1, 0}) {
            PointResiduals r[2];
            for (int quad : {0, 1}) {
                SCOPED_TRACE(std::string(name) + " Method " + std::to_string(method) + " Quad " +
                             std::to_string(quad));
                KSMenv *env = nullptr;
                KSMmodel *model = nullptr;
                ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, 1));
                ASSERT_EQ(KSMreadmodel(env, netlib_file(name).c_str(), &model), 0)
                    << KSMgeterrormsg(env);
                KSMenv *menv = KSMgetenv(model);
                ASSERT_EQ(KSMsetintparam(menv, "Method", method), 0);
                ASSERT_EQ(KSMsetintparam(menv, "Quad", quad), 0);
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
                int status = 0;
                ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
                EXPECT_EQ(status, KSM_OPTIMAL);
                point_residuals(model, &r[quad]);
                KSMfreemodel(model);
                KSMfreeenv(env);
                if (HasFatalFailure()) return;
            }
            // A factor 10 and an absolute floor at the rounding of the
            // model's largest terms leave room for points equally good.
            const std::string what = std::string(name) + " Method " + std::to_string(method);
            EXPECT_LE(double(r[1].primal), std::max(10.0 * double(r[0].primal), 1e-12))
                << what << " Quad 0 " << double(r[0].primal);
            EXPECT_LE(double(r[1].dual), std::max(10.0 * double(r[0].dual), 1e-12))
                << what << " Quad 0 " << double(r[0].dual);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, QuadNetlibTest, ::testing::ValuesIn(netlib_cases()),
                         netlib_case_name);

}  // namespace
