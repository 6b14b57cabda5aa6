// Runs of the extended-precision dual simplex (Quad 1) through the C
// interface: the x87 control word of a host that rounds to double, the
// members without an extended build, the starts, limits, callbacks and
// progress lines, the condition numbers, and determinism over threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <fpu_control.h>
#endif

#include "kestrum_c.h"
#include "netlib_data.h"
#include "optimize/lp_solution_checker.h"
#include "optimize/quad_fixture.h"

namespace {

using small_lp::INF;
using small_lp::Lp;

// min c x, A x >= b, x >= 0 with positive costs: the slack basis is dual
// feasible and the dual simplex solves it without the primal.
Lp covering_lp(int n, int m, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> cost(1.0, 10.0), coef(1.0, 10.0), rhs(1.0, 100.0);
    std::uniform_int_distribution<int> row(0, m - 1);
    Lp lp;
    lp.obj.resize(size_t(n));
    lp.lb.assign(size_t(n), 0.0);
    lp.ub.assign(size_t(n), INF);
    std::vector<std::vector<std::pair<int, double>>> rows(static_cast<size_t>(m));
    for (int j = 0; j < n; j++) {
        lp.obj[size_t(j)] = std::round(cost(gen) * 8) / 8;
        for (int k = 0; k < 5; k++) {
            const int i = row(gen);
            bool seen = false;
            for (const auto &t : rows[size_t(i)]) seen = seen || t.first == j;
            if (!seen) rows[size_t(i)].push_back({j, std::round(coef(gen) * 4) / 4});
        }
    }
    for (int i = 0; i < m; i++) {
        if (rows[size_t(i)].empty()) rows[size_t(i)].push_back({i % n, 1.0});
        lp.rows.push_back(small_lp::ge(rows[size_t(i)], std::round(rhs(gen))));
    }
    return lp;
}

// A dense LP on a 40 x 40 matrix U diag(s) V^T, U and V orthogonal from a
// fixed pseudo-random stream and s falling from 1 to 1e-12: '=' and '<'
// rows in turn through a point of magnitude 1e14 (bounds +-2e15) and
// random costs.  Under FeasibilityTol 0.01 the primal simplex of the double
// build finds basic values whose residuals it cannot loosen away.
Lp ill_conditioned_lp() {
    const int n = 40;
    const double spread = 12.0, magnitude = 1e14;
    unsigned seed = 2;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xffffff) / 16777216.0 - 0.5;
    };
    std::vector<double> u(size_t(n * n)), v(size_t(n * n));
    for (std::vector<double> *q : {&u, &v}) {
        std::vector<double> &Q = *q;
        for (double &e : Q) e = next();
        for (int j = 0; j < n; j++) {  // Gram-Schmidt on the columns
            for (int k = 0; k < j; k++) {
                double d = 0;
                for (int i = 0; i < n; i++) d += Q[size_t(i * n + j)] * Q[size_t(i * n + k)];
                for (int i = 0; i < n; i++) Q[size_t(i * n + j)] -= d * Q[size_t(i * n + k)];
            }
            double norm = 0;
            for (int i = 0; i < n; i++) norm += Q[size_t(i * n + j)] * Q[size_t(i * n + j)];
            norm = std::sqrt(norm);
            for (int i = 0; i < n; i++) Q[size_t(i * n + j)] /= norm;
        }
    }
    Lp lp;
    std::vector<double> point(static_cast<size_t>(n));
    for (int j = 0; j < n; j++) {
        point[size_t(j)] = next() * 10 * magnitude;
        lp.obj.push_back(next());
        lp.lb.push_back(-20 * magnitude);
        lp.ub.push_back(20 * magnitude);
    }
    for (int i = 0; i < n; i++) {
        std::vector<std::pair<int, double>> terms;
        double b = 0;
        for (int j = 0; j < n; j++) {
            double a = 0;
            for (int k = 0; k < n; k++)
                a += u[size_t(i * n + k)] * std::pow(10, -spread * k / (n - 1)) *
                     v[size_t(j * n + k)];
            terms.push_back({j, a});
            b += a * point[size_t(j)];
        }
        lp.rows.push_back(i % 2 ? small_lp::le(terms, b) : small_lp::eq(terms, b));
    }
    return lp;
}

class QuadRuns : public quad_lp::QuadTest {
protected:
    std::vector<double> x(int n) { return dbl_array("X", n); }
    bool read_afiro() {
        const std::filesystem::path path = netlib_file("afiro");
        if (!std::filesystem::exists(path)) return false;
        KSMfreemodel(model);
        model = nullptr;
        EXPECT_EQ(KSMreadmodel(env, path.c_str(), &model), 0) << KSMgeterrormsg(env);
        menv = KSMgetenv(model);
        return model != nullptr;
    }
};

#if defined(__x86_64__) || defined(__i386__)
// A host that set the x87 precision control to 53 bits gets the point of
// the default word, bit for bit, and its own word back.
TEST_F(QuadRuns, HostControlWordDoesNotRoundTheRun) {
    std::vector<double> reference;
    for (bool rounded : {false, true}) {
        SCOPED_TRACE(rounded);
        std::vector<double> x_star;
        ASSERT_NO_FATAL_FAILURE(build(quad_lp::hilbert8(&x_star)));
        extended_dual();
        set("ScaleFlag", 0);
        fpu_control_t host = 0, after = 0;
        _FPU_GETCW(host);
        const fpu_control_t word = rounded ? fpu_control_t((host & ~0x300) | 0x200) : host;
        _FPU_SETCW(word);
        const int rc = KSMoptimize(model);
        const std::string message = rc != 0 ? KSMgetmerrormsg(model) : "";
        double kappa = 0.0;
        const int kappa_rc = KSMgetdblattr(model, "KappaExact", &kappa);
        _FPU_GETCW(after);
        _FPU_SETCW(host);
        ASSERT_EQ(rc, 0) << message;
        EXPECT_EQ(kappa_rc, 0);
        EXPECT_EQ(after, word);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        const std::vector<double> point = x(8);
        if (!rounded) {
            reference = point;
            continue;
        }
        ASSERT_EQ(point.size(), reference.size());
        EXPECT_EQ(std::memcmp(point.data(), reference.data(), point.size() * sizeof(double)), 0);
    }
}
#endif

// NumericFocus 3 asks for the extended build where the user left Quad at
// -1; a MIP then runs its LPs in that build and leaves the user's Quad as
// it was.
TEST_F(QuadRuns, NumericFocusThreeRunsAMipInTheExtendedBuild) {
    // min x + y, x + y >= 1.5, x integer in [0, 4], y in [0, 4]: 1.5.
    Lp lp;
    lp.obj = {1, 1};
    lp.lb = {0, 0};
    lp.ub = {4, 4};
    lp.rows = {small_lp::ge({{0, 1}, {1, 1}}, 1.5)};
    ASSERT_NO_FATAL_FAILURE(build(lp));
    ASSERT_EQ(KSMsetcharattrelement(model, "VType", 0, 'I'), 0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
    set("NumericFocus", 3);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(status(), KSM_OPTIMAL);
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_NEAR(obj, 1.5, 1e-9);
    int quad = 0;
    ASSERT_EQ(KSMgetintparam(menv, "Quad", &quad), 0);
    EXPECT_EQ(quad, -1);
}

// The analyses answer a query on an extended workspace as on a double
// one: ranges, the basis inverse and the Farkas dual.
TEST_F(QuadRuns, AnalysesOfAnExtendedWorkspace) {
    Lp lp = quad_lp::l1();
    ASSERT_NO_FATAL_FAILURE(build(lp));
    extended_dual();
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    ASSERT_EQ(status(), KSM_OPTIMAL);
    double low[2] = {0, 0};
    EXPECT_EQ(KSMgetdblattrarray(model, "SARHSLow", 0, 2, low), 0) << KSMgetmerrormsg(model);
    EXPECT_NEAR(low[0], 3.0, 1e-9);
    EXPECT_NEAR(low[1], 6.0, 1e-9);
    int index[4] = {0, 0, 0, 0};
    double value[4] = {0, 0, 0, 0};
    KSMsvec row{0, index, value};
    EXPECT_EQ(KSMBinvi(model, 0, &row), 0) << KSMgetmerrormsg(model);

    // An infeasible LP: x + y <= 4 and x + y >= 5.
    lp.rows.push_back(small_lp::ge({{0, 1}, {1, 1}}, 5));
    ASSERT_NO_FATAL_FAILURE(build(lp));
    extended_dual();
    set("InfUnbdInfo", 1);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    ASSERT_EQ(status(), KSM_INFEASIBLE);
    double farkas[3] = {0, 0, 0};
    EXPECT_EQ(KSMgetdblattrarray(model, "FarkasDual", 0, 3, farkas), 0) << KSMgetmerrormsg(model);
    // x + y <= 4 against x + y >= 5: the first and last rows, equal weights.
    EXPECT_LT(farkas[0], 0.0);
    EXPECT_NEAR(farkas[2], -farkas[0], 1e-12 * std::fabs(farkas[0]));
    EXPECT_GT(dbl_attr("FarkasProof"), 0.0);
}

// An '=' row x = 1e20 beside a free z in z + y <= 5: one warning, and the
// row holds as an equality.
TEST_F(QuadRuns, HugeEqualityRowIsReportedOnceAndHolds) {
    Lp lp;
    lp.obj = {0, -1, 1};  // x, y, z
    lp.lb = {-INF, 0, -INF};
    lp.ub = {INF, 10, INF};
    lp.rows = {small_lp::eq({{0, 1}}, 1e20), small_lp::le({{2, 1}, {1, 1}}, 5),
               small_lp::ge({{2, 1}}, -3)};
    ASSERT_NO_FATAL_FAILURE(build(lp));
    std::string log;
    capture_model_log(model, &log);
    extended_dual();
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    const std::string line = "Warning: equalities with rhs larger than 1e+20\n";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    if (at != std::string::npos) {
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
    }
    if (status() == KSM_OPTIMAL) {
        const std::vector<double> v = x(3);
        EXPECT_EQ(v[0], 1e20);
        double slack = NAN;
        ASSERT_EQ(KSMgetdblattrelement(model, "Slack", 0, &slack), 0);
        EXPECT_EQ(slack, 0.0);
    }
}

// A given basis in which two equal columns are both basic: one is dropped
// with one warning, and the run goes on from the rest of the basis to the
// cold optimum (the extended build starts from the given basis).
TEST_F(QuadRuns, DependentBasicColumnIsDropped) {
    Lp lp;
    lp.obj = {1, 1, 2};
    lp.lb = {0, 0, 0};
    lp.ub = {INF, INF, INF};
    lp.rows = {small_lp::ge({{0, 1}, {1, 1}, {2, 1}}, 2), small_lp::ge({{0, 1}, {1, 1}, {2, 3}}, 3)};
    ASSERT_NO_FATAL_FAILURE(build(lp));
    std::string log;
    capture_model_log(model, &log);
    extended_dual();
    set("KEST_PAR_WARMBASIS", 0);
    const int vbasis[3] = {0, 0, -1}, cbasis[2] = {-1, -1};
    ASSERT_EQ(KSMsetintattrarray(model, "VBasis", 0, 3, vbasis), 0);
    ASSERT_EQ(KSMsetintattrarray(model, "CBasis", 0, 2, cbasis), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    const std::string line = "Warning: 1 variables dropped from basis\n";
    const size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    if (at != std::string::npos) {
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
    }
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_NEAR(objval(), 2.5, 1e-9);  // x + y = 1.5 with z = 0.5
}

// A primal start for the primal simplex of the extended build: the start
// point's interior columns become superbasic, and the run reaches the
// optimum from there.
TEST_F(QuadRuns, PrimalStartInTheExtendedBuild) {
    ASSERT_NO_FATAL_FAILURE(build(quad_lp::l1()));
    std::string log;
    capture_model_log(model, &log);
    extended_dual();
    set("Method", 0);
    const double start[2] = {1.5, 0.5};
    ASSERT_EQ(KSMsetdblattrarray(model, "PStart", 0, 2, start), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    EXPECT_NE(log.find("Primal warm-start: 2 superbasic variables.\n"), std::string::npos) << log;
    EXPECT_EQ(status(), KSM_OPTIMAL);
    EXPECT_DOUBLE_EQ(objval(), 11.0);
}

// A double run in numerical trouble under the automatic Quad -1 goes over to
// the extended build once, with its warning, and ends where Quad 1 ends;
// Quad 0 stays double without the warning, however its run ends.
TEST_F(QuadRuns, TroubledDoubleRunSwitchesToQuad) {
    const std::string warning = "Warning: switch to quad precision";
    int statuses[3] = {0, 0, 0};
    double objs[3] = {0, 0, 0};
    for (int quad : {0, 1, -1}) {
        SCOPED_TRACE(quad);
        ASSERT_NO_FATAL_FAILURE(build(ill_conditioned_lp()));
        set("Method", 0);
        set("Presolve", 0);
        set("ScaleFlag", 0);
        setd("FeasibilityTol", 0.01);
        set("Quad", quad);
        std::string log;
        capture_model_log(model, &log);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        const size_t at = log.find(warning);
        statuses[quad + 1] = status();
        objs[quad + 1] = statuses[quad + 1] == KSM_OPTIMAL ? objval() : NAN;
        if (quad != -1) {
            EXPECT_EQ(at, std::string::npos) << log;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(warning, at + 1), std::string::npos) << log;
        EXPECT_EQ(statuses[0], KSM_OPTIMAL);
        EXPECT_LE(relative_primal_violation(model), 1e-6);
    }
    ASSERT_EQ(statuses[2], KSM_OPTIMAL);
    EXPECT_LE(std::fabs(objs[0] - objs[2]), 1e-9 * std::fabs(objs[2])) << objs[0] << " " << objs[2];
}

// The limits end an extended run with their statuses.
TEST_F(QuadRuns, LimitsEndTheRun) {
    if (!read_afiro()) GTEST_SKIP() << "no Netlib data";
    struct Case {
        const char *name;
        double value;
        bool is_double;
        int status;
    };
    const Case cases[] = {{"IterationLimit", 1, true, KSM_ITERATION_LIMIT},
                          {"TimeLimit", 0, true, KSM_TIME_LIMIT},
                          {"WorkLimit", 0, true, KSM_WORK_LIMIT}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(KSMresetparams(menv), 0);
        ASSERT_EQ(KSMsetintparam(menv, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMreset(model, 0), 0);
        extended_dual();
        setd(c.name, c.value);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_EQ(status(), c.status);
    }
}

struct CallbackSeen {
    int simplex_calls = 0;
    bool terminate = false;
};

int watch_simplex(KSMmodel *model, void *, int where, void *usrdata) {
    auto *seen = static_cast<CallbackSeen *>(usrdata);
    if (where != CB_WHERE_SIMPLEX) return 0;
    seen->simplex_calls++;
    if (seen->terminate) KSMterminate(model);
    return 0;
}

// The callback sees the extended run's simplex progress, and KSMterminate
// from it interrupts the run; the progress lines keep their layout.
TEST_F(QuadRuns, CallbackAndProgressLines) {
    if (!read_afiro()) GTEST_SKIP() << "no Netlib data";
    for (bool terminate : {false, true}) {
        SCOPED_TRACE(terminate);
        ASSERT_EQ(KSMreset(model, 0), 0);
        CallbackSeen seen;
        seen.terminate = terminate;
        ASSERT_EQ(KSMsetcallbackfunc(model, watch_simplex, &seen), 0);
        std::string log;
        capture_model_log(model, &log);
        extended_dual();
        set("KEST_PAR_SDISPINTERVAL", 1);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        EXPECT_GT(seen.simplex_calls, 0);
        if (terminate) {
            EXPECT_EQ(status(), KSM_INTERRUPTED);
            continue;
        }
        EXPECT_EQ(status(), KSM_OPTIMAL);
        EXPECT_NEAR(objval(), -464.7531428571, 1e-6);
        const std::string header = "Iteration    Objective       Primal Inf.    Dual Inf.      Time\n";
        const size_t at = log.find(header);
        ASSERT_NE(at, std::string::npos) << log;
        // Every row after the header has the layout of the simplex's rows.
        size_t from = at + header.size();
        int rows = 0;
        while (from < log.size() && log.compare(from, 1, "\n") != 0) {
            const size_t end = log.find('\n', from);
            const std::string row = log.substr(from, end - from);
            double it = 0, obj = 0, pinf = 0, dinf = 0, t = 0;
            ASSERT_EQ(std::sscanf(row.c_str(), "%lf %lf %lf %lf %lfs", &it, &obj, &pinf, &dinf, &t),
                      5)
                << row;
            char expect[128];
            std::snprintf(expect, sizeof expect, " %7.0f   %14.7e  %13.6e  %13.6e %6.0fs", it, obj,
                          pinf, dinf, t);
            EXPECT_EQ(row, expect);
            rows++;
            from = end + 1;
        }
        EXPECT_GT(rows, 0) << log;
        ASSERT_EQ(KSMsetcallbackfunc(model, nullptr, nullptr), 0);
    }
}

// The condition numbers of the extended factor: 1 for max x with 4x <= 8,
// whose optimal basis holds x alone (B' = [4] scaled to 1), after either
// method.  The estimate from the dual steepest-edge weights is 1 after the
// dual too; after the primal, which keeps no dual weights, it is not
// available.
TEST_F(QuadRuns, ConditionNumbersOfTheExtendedFactor) {
    Lp lp;
    lp.sense = -1;
    lp.obj = {1};
    lp.lb = {0};
    lp.ub = {INF};
    lp.rows = {small_lp::le({{0, 4}}, 8)};
    for (int method : {1, 0}) {
        SCOPED_TRACE(method);
        ASSERT_NO_FATAL_FAILURE(build(lp));
        extended_dual();
        set("Method", method);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        EXPECT_DOUBLE_EQ(objval(), 2.0);
        EXPECT_DOUBLE_EQ(x(1)[0], 2.0);
        EXPECT_DOUBLE_EQ(dbl_attr("Kappa"), 1.0);
        EXPECT_DOUBLE_EQ(dbl_attr("KappaExact"), 1.0);
        double n2 = NAN;
        if (method == 1)
            EXPECT_DOUBLE_EQ(dbl_attr("N2Kappa"), 1.0);
        else
            EXPECT_EQ(KSMgetdblattr(model, "N2Kappa", &n2), 10005);
    }
}

// A generated LP solved twice on 8 threads gives the same point bit for
// bit and the same iterations; one thread takes the same iterations.
TEST_F(QuadRuns, DeterministicOverThreads) {
    const int size = SANITIZER_BUILD ? 200 : 2000;
    const Lp lp = covering_lp(size, size, 11);
    struct Run {
        std::vector<double> point;
        double iterations;
    };
    std::vector<Run> runs;
    for (int threads : {8, 8, 1}) {
        SCOPED_TRACE(threads);
        ASSERT_NO_FATAL_FAILURE(build(lp));
        extended_dual();
        set("Threads", threads);
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
        ASSERT_EQ(status(), KSM_OPTIMAL);
        runs.push_back({x(size), dbl_attr("IterCount")});
        EXPECT_LE(small_lp::primal_violation(lp, runs.back().point), 1e-9);
    }
    EXPECT_EQ(runs[0].iterations, runs[1].iterations);
    EXPECT_EQ(std::memcmp(runs[0].point.data(), runs[1].point.data(),
                          runs[0].point.size() * sizeof(double)),
              0);
    EXPECT_EQ(runs[2].iterations, runs[0].iterations);
}

}  // namespace
