// Convex quadratic programs without an optimum: the primal and dual QP
// simplex end "unbounded" or "infeasible or unbounded" with and without
// presolve and under several seeds; the barrier and the automatic choice
// never end "optimal" on them.  A program found by a random sweep, and
// programs unbounded by construction along a ray of zero curvature
// (Q d = 0, c'd < 0, rows and bounds open along d); the same programs
// with the ray's columns boxed have an optimum, which every setting meets
// with a point and duals that satisfy the optimality conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "sanitizer_build.h"
#include "simplex/qp_random_programs.h"
#include "test_env.h"

namespace {

// Falls along C10 -> -infinity with C4 following it through R0, both
// columns without a quadratic term; presolve with dual reductions made the
// barrier end optimal at -12.9119.
const char *const kLinearRayProgram = R"(Minimize
- 1.348457780048784 C0 - 0.5271957979058159 C1 - 0.7203198725354721 C2
- 1.422972080832123 C3 - 2.597371536750527 C4 + 2.680247077449863 C5
- 0.2384609979602409 C6 + 0.7789123125234143 C7 + 1.883407747569267 C8
+ 1.864457401681802 C9 + 1.61142823792963 C10 + 1.170775847517191 C11
+ [ 0.1113715303373627 C0 ^2 + 0.1476473870117108 C0 * C2
- 0.025668066619188 C0 * C3 + 0.036658409145433 C0 * C5
- 0.0544689171265874 C0 * C6 - 0.0330461387939605 C0 * C8
+ 0.1984332082200659 C0 * C9 - 0.090829960987016 C0 * C11
+ 0.5792615911105627 C2 ^2 - 0.1666364532095409 C2 * C3
+ 0.2379854848799823 C2 * C5 - 0.3536108618852444 C2 * C6
- 0.2145347151615734 C2 * C8 + 1.288223476561482 C2 * C9
- 0.5896658586947411 C2 * C11 + 0.114484630133781 C3 ^2
- 0.0413730808511676 C3 * C5 + 0.0614742146396334 C3 * C6
+ 0.0372962330884936 C3 * C8 - 0.2239538855784791 C3 * C9
+ 0.10251168578308 C3 * C11 + 0.129543933868307 C5 ^2
- 0.0877957403487968 C5 * C6 - 0.0532654286910482 C5 * C8
+ 0.3198446259722649 C5 * C9 - 0.1464042997619075 C5 * C11
+ 0.1652256742259882 C6 ^2 + 0.0791444661325765 C6 * C8
- 0.4752413111095979 C6 * C9 + 0.2175349082681316 C6 * C11
+ 0.1240083624805016 C8 ^2 - 0.2883275665468598 C8 * C9
+ 0.1319778168979091 C8 * C11 + 0.9656648875818797 C9 ^2
- 0.7924914249200822 C9 * C11 + 0.2813758036109725 C11 ^2 ] / 2
Subject To
R0: 0.6768067849371948 C0 + 0.2623887654619086 C2 + 0.4266332521692815 C4
+ 0.6740630034651913 C6 - 0.6455763698146942 C8 - 0.0239530108337707 C10 = -2.1231273408031312e-04
R1: - 0.7695059459566593 C1 + 0.9250875029569852 C3
- 0.9312646282565625 C5 - 0.00844736822133985 C7 + 0.8090348772754767 C9
+ 0.9036274930023585 C11 <= 1.569585807313678
R2: - 0.5017395379062095 C0 - 0.3526067257001779 C2
- 0.7520196175601042 C4 + 0.8848626063163183 C6 + 0.2410702869946724 C8
+ 0.7829850382631471 C10 <= 1.029876183284125
R3: 0.8507537752339263 C1 - 0.23101958944834 C3 + 0.4766374429659912 C5
+ 0.1631279546389943 C7 - 0.9166371733183238 C9 + 0.0816285416185791 C11 <= -0.0235770457462152
R4: - 0.3080723744919909 C0 + 0.9050691985341432 C2
+ 0.0317645407792262 C4 + 0.2156929902271372 C6 + 0.7954451603753123 C8
+ 0.8284172746144431 C10 <= -0.2046070483735869
Bounds
C0 free
1 <= C1 <= 4
C2 free
-1 <= C3 <= 2
C4 free
-1 <= C5 <= 2
C6 >= -43
-1 <= C7 <= 3
-infinity <= C8 <= 10
-1 <= C9 <= 2
-infinity <= C10 <= 2
-1 <= C11 <= 2
End
)";

// One solve setting: Method, Presolve and Seed.
struct Setting {
    int method;
    int presolve;
    int seed;
};

std::string describe(const Setting &s) {
    return "Method " + std::to_string(s.method) + ", Presolve " + std::to_string(s.presolve) +
           ", Seed " + std::to_string(s.seed);
}

// Every method (primal and dual QP simplex, barrier, automatic), with
// presolve at its default and off, under each seed given.
std::vector<Setting> settings(const std::vector<int> &seeds) {
    std::vector<Setting> all;
    for (int method : {0, 1, 2, -1})
        for (int presolve : {-1, 0})
            for (int seed : seeds) all.push_back({method, presolve, seed});
    return all;
}

// Writes text to a file of the test's temporary folder; its path.
std::string write_file(const std::string &name, const char *text) {
    const std::string path = ::testing::TempDir() + name;
    FILE *f = std::fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr) << path;
    if (f != nullptr) {
        std::fputs(text, f);
        std::fclose(f);
    }
    return path;
}

// q's objective at x.
double objective_at(const QpModel &q, const std::vector<double> &x) {
    double v = 0.0;
    for (size_t j = 0; j < q.c.size(); j++) v += q.c[j] * x[j];
    for (size_t k = 0; k < q.qv.size(); k++) v += q.qv[k] * x[size_t(q.qi[k])] * x[size_t(q.qj[k])];
    return v;
}

// The shape of random trial t: sizes, rank, the ray's size and columns,
// the mix of row senses and the density vary with t.
RayQpShape ray_shape(int t) {
    RayQpShape s;
    s.n = 5 + (t * 5) % 13;
    s.m = 2 + (t * 3) % 6;
    s.k = 1 + t % 4;
    s.ray_size = 1 + t % 3;
    s.ray_kind = t % 3;
    s.equalities = (t / 3) % 3 == 0 ? 0 : std::max(1, s.m / 3);
    s.greater = (t / 2) % 2 == 0 ? 0 : (s.m - s.equalities) / 2;
    constexpr int stride[] = {2, 1, 3};
    s.stride = stride[(t / 4) % 3];
    return s;
}

class QpUnboundedVerdicts : public QuietEnvTest {
protected:
    QpUnboundedVerdicts() : QuietEnvTest(1) {}

    void apply(const Setting &s) {
        KSMenv *menv = KSMgetenv(model);
        ASSERT_EQ(KSMsetintparam(menv, "Method", s.method), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Presolve", s.presolve), 0);
        ASSERT_EQ(KSMsetintparam(menv, "Seed", s.seed), 0);
    }

    // A fresh model from the file at path, solved under s.
    void solve_file(const std::string &path, const Setting &s) {
        KSMfreemodel(model);
        model = nullptr;
        ASSERT_EQ(KSMreadmodel(env, path.c_str(), &model), 0) << KSMgeterrormsg(env);
        ASSERT_NO_FATAL_FAILURE(apply(s));
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    }

    // A fresh model of q, solved under s.
    void solve(const QpModel &q, const Setting &s) {
        ASSERT_NO_FATAL_FAILURE(load_qp_model(env, q, &model));
        ASSERT_NO_FATAL_FAILURE(apply(s));
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgetmerrormsg(model);
    }

    // The largest violation of q's bounds and rows at x, each relative to
    // the size of what it compares.
    static double infeasibility(const QpModel &q, const std::vector<double> &x) {
        double worst = 0.0;
        for (size_t j = 0; j < x.size(); j++) {
            worst = std::max(worst, (q.lb[j] - x[j]) / (1.0 + std::fabs(q.lb[j])));
            worst = std::max(worst, (x[j] - q.ub[j]) / (1.0 + std::fabs(q.ub[j])));
        }
        for (size_t r = 0; r < q.A.size(); r++) {
            double ax = 0.0, size = std::fabs(q.b[r]);
            for (size_t j = 0; j < x.size(); j++) {
                ax += q.A[r][j] * x[j];
                size = std::max(size, std::fabs(q.A[r][j] * x[j]));
            }
            const double over = ax - q.b[r];
            if (q.row_sense[r] != '>') worst = std::max(worst, over / (1.0 + size));
            if (q.row_sense[r] != '<') worst = std::max(worst, -over / (1.0 + size));
        }
        return worst;
    }

    // Status 5 or 4; an optimal claim shows its objective.  Where only
    // the optimum is ruled out (the barrier may stop on numeric trouble or
    // with a suboptimal point when it cannot tell), anything but
    // "optimal".
    void expect_no_optimum(bool verdict_required = true) {
        const int st = status();
        const std::string shown =
            "status " + std::to_string(st) + (st == KSM_OPTIMAL ? " at " + std::to_string(objval()) : "");
        if (verdict_required)
            EXPECT_TRUE(st == KSM_UNBOUNDED || st == KSM_INF_OR_UNBD) << shown;
        else
            EXPECT_NE(st, KSM_OPTIMAL) << shown;
    }
};

// The programs found by the sweep, each under every method, with and
// without presolve, and under the seeds that had ended optimal among
// others.
TEST_F(QpUnboundedVerdicts, FoundProgramsAreNeverCalledOptimal) {
    struct Case {
        const char *file;
        const char *text;
        std::vector<int> seeds;
    };
    const std::vector<Case> cases = {
        {"qp_linear_ray.lp", kLinearRayProgram, {0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = write_file(c.file, c.text);
        for (const Setting &s : settings(c.seeds)) {
            SCOPED_TRACE(describe(s));
            ASSERT_NO_FATAL_FAILURE(solve_file(path, s));
            expect_no_optimum();
        }
    }
}

// Random programs unbounded by construction: the ray over columns without
// a quadratic term, over columns of the quadratic part, or over both;
// rows of each sense, some running along the ray and some opening away
// from it.  The QP simplex ends with a verdict, the barrier never
// "optimal".
TEST_F(QpUnboundedVerdicts, RandomUnboundedProgramsAreNeverCalledOptimal) {
    const int trials = SANITIZER_BUILD ? 12 : 36;
    for (int t = 0; t < trials; t++) {
        SCOPED_TRACE("trial " + std::to_string(t));
        std::mt19937 rng(static_cast<uint32_t>(5101 + t));
        const RayQp r = unbounded_convex_qp(rng, ray_shape(t));
        for (const Setting &s : settings({0, 9})) {
            SCOPED_TRACE(describe(s));
            ASSERT_NO_FATAL_FAILURE(solve(r.q, s));
            expect_no_optimum(s.method == 0 || s.method == 1);
        }
    }
}

// The same programs with the ray's columns boxed have an optimum.  The
// QP simplex ends there with a point, duals and reduced costs that meet
// the optimality conditions; the barrier, whose point is interior and
// approximate, with a point that meets the rows and bounds at the same
// objective (1e-6 relative).
TEST_F(QpUnboundedVerdicts, BoundedCounterpartsMeetTheirOptimum) {
    const int trials = SANITIZER_BUILD ? 12 : 36;
    for (int t = 0; t < trials; t++) {
        SCOPED_TRACE("trial " + std::to_string(t));
        std::mt19937 rng(static_cast<uint32_t>(5101 + t));
        const QpModel q = bounded_counterpart(unbounded_convex_qp(rng, ray_shape(t)), 3.0);
        double optimum = NAN;
        for (const Setting &s : settings({0, 9})) {
            SCOPED_TRACE(describe(s));
            ASSERT_NO_FATAL_FAILURE(solve(q, s));
            const Answer a = read_answer(model, int(q.c.size()), int(q.b.size()));
            ASSERT_EQ(a.status, KSM_OPTIMAL);
            EXPECT_NEAR(objective_at(q, a.x), a.obj, 1e-6 * (1.0 + std::fabs(a.obj)));
            if (s.method == 0 || s.method == 1) {
                EXPECT_LE(kkt_violation(q, q.lb, q.ub, a), 1e-6);
            } else {
                EXPECT_LE(infeasibility(q, a.x), 1e-6);
            }
            // The primal simplex comes first: its optimum is the one checked.
            if (std::isnan(optimum)) optimum = a.obj;
            EXPECT_NEAR(a.obj, optimum, 1e-6 * (1.0 + std::fabs(optimum)));
        }
    }
}

}  // namespace
