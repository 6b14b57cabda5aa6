// Convex quadratic programs without an optimum: the primal and dual QP
// simplex end "unbounded" or "infeasible or unbounded" with and without
// presolve and under several seeds; the barrier and the automatic choice
// never end "optimal" on them.  Two programs found by a random sweep, and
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

// Rank-4 Hessian over 13 columns: the primal QP simplex without presolve
// ended optimal at -4.37e17 under some seeds after a step along a direction
// of zero curvature.
const char *const kSingularHessianProgram = R"(NAME random
ROWS
 N OBJ
 E R0
 L R1
 L R2
 L R3
 L R4
 L R5
 L R6
COLUMNS
 C0 OBJ 6.1911925089086051e-02
 C0 R0 6.0748131070944256e-01
 C0 R2 7.5949801349316659e-01
 C0 R4 7.2231257752242262e-01
 C0 R6 -4.1581507013907648e-01
 C1 OBJ -1.5721945987613686e+00
 C1 R1 4.7423010879516947e-01
 C1 R3 8.6528045720849756e-01
 C1 R5 -8.9022384412196742e-01
 C2 OBJ 5.0100283365413678e-01
 C2 R0 -4.3946507524432865e-01
 C2 R2 8.4069229784217137e-01
 C2 R4 0.551444097661077
 C2 R6 -9.7315339486030361e-01
 C3 OBJ 6.1600561386326569e-01
 C3 R1 -8.8075533556601870e-01
 C3 R3 -0.857649026094047
 C3 R5 4.2587567014027661e-02
 C4 OBJ -4.0002772953819621e-01
 C4 R0 8.9103729049063274e-01
 C4 R2 6.7306115585359172e-01
 C4 R4 5.2992206840094669e-01
 C4 R6 7.7802093756672663e-01
 C5 OBJ -1.5715426946071238e+00
 C5 R1 -7.5652345159976941e-01
 C5 R3 6.9057998666869191e-01
 C5 R5 8.7434470414301591e-01
 C6 OBJ 1.7052712675099002e+00
 C6 R0 7.8247896473000855e-01
 C6 R2 6.9235164401349758e-01
 C6 R4 4.6763740036903645e-02
 C6 R6 1.5019050552536428e-01
 C7 OBJ -1.8332074967240348e+00
 C7 R1 -6.5722357100517281e-01
 C7 R3 -0.458710644099373
 C7 R5 2.1451409538848720e-02
 C8 OBJ 1.1864567273467186e-01
 C8 R0 6.9495260725335251e-01
 C8 R2 -1.1777899723283192e-01
 C8 R4 5.7379326058785485e-01
 C8 R6 -1.6697555839134237e-02
 C9 OBJ 1.4117387594559152e+00
 C9 R1 7.4863927194097468e-01
 C9 R3 3.3543750761019009e-02
 C9 R5 -4.3334311394296776e-02
 C10 OBJ -6.9731612518973629e-01
 C10 R0 -7.7770038495157623e-01
 C10 R2 8.6699596540235668e-01
 C10 R4 -5.0330538486755394e-01
 C10 R6 9.8199131021919062e-01
 C11 OBJ 2.0920494780342009e+00
 C11 R1 -1.1258110466691396e-01
 C11 R3 9.3582037972655274e-01
 C11 R5 9.0746564198091972e-01
 C12 OBJ 2.9330418266072757e+00
 C12 R0 5.8977849700809659e-01
 C12 R2 -0.00952252712910373
 C12 R4 7.4425576743190480e-01
 C12 R6 6.7330446489685181e-01
RHS
 RHS1 R0 -1.9713444499608643e+00
 RHS1 R1 1.1207506287813342e+00
 RHS1 R2 -2.7578691282698864e-01
 RHS1 R3 -2.9358587987637463e-01
 RHS1 R4 -6.0588249705367370e-01
 RHS1 R5 -1.0683548529644828e+00
 RHS1 R6 -2.0310459614892671e+00
BOUNDS
 FR BND1 C0
 FR BND1 C1
 FR BND1 C2
 MI BND1 C3
 UP BND1 C3 2
 FR BND1 C4
 FR BND1 C5
 FR BND1 C6
 MI BND1 C7
 UP BND1 C7 2
 MI BND1 C8
 UP BND1 C8 -1
 FR BND1 C9
 LO BND1 C10 3
 FR BND1 C11
 MI BND1 C12
 UP BND1 C12 0
QUADOBJ
 C0 C0 9.2233191380195634e-01
 C0 C1 -9.6458880965260507e-01
 C0 C2 -5.6699667118217889e-01
 C0 C3 -9.6976823753829988e-01
 C0 C4 1.7734142661776975e-01
 C0 C5 -5.1572187114598822e-01
 C0 C6 4.3519448655582932e-01
 C0 C7 7.0017606143203359e-01
 C0 C8 -0.183908630735599
 C0 C9 -3.3072578722909446e-01
 C0 C10 9.0542031187206828e-02
 C0 C11 -6.2870626481858560e-01
 C0 C12 -1.0846171204845041e+00
 C1 C1 1.0439836567286866e+00
 C1 C2 5.0314338240003464e-01
 C1 C3 0.964003527081163
 C1 C4 -4.0523174243834292e-01
 C1 C5 7.2165801811982289e-01
 C1 C6 -4.6762902509598447e-01
 C1 C7 -6.9539497392314453e-01
 C1 C8 3.3310004954979067e-01
 C1 C9 3.5237035270858041e-01
 C1 C10 -1.1679122293344871e-01
 C1 C11 5.6117968725897260e-01
 C1 C12 1.12960128625058
 C2 C2 5.7779153081043810e-01
 C2 C3 7.2424816290571825e-01
 C2 C4 4.5179100085486557e-01
 C2 C5 -1.4818872797177518e-01
 C2 C6 -2.3564458158991192e-01
 C2 C7 -5.2448917244041338e-01
 C2 C8 -2.4615754185930003e-01
 C2 C9 1.8674385154541909e-01
 C2 C10 7.3856258007925363e-04
 C2 C11 6.3231548519155245e-01
 C2 C12 0.678774121245091
 C3 C3 1.0912178500535987e+00
 C3 C4 1.2690411845490512e-01
 C3 C5 2.8229019267661554e-01
 C3 C6 -4.3975872779984515e-01
 C3 C7 -7.8874567060506662e-01
 C3 C8 -7.3523251483944008e-03
 C3 C9 3.3847788382753974e-01
 C3 C10 -6.3684599396247571e-02
 C3 C11 7.9840072801344419e-01
 C3 C12 1.1471129300413136e+00
 C4 C4 1.4060914018903845e+00
 C4 C5 -1.2373088108107866e+00
 C4 C6 1.6168933454441597e-01
 C4 C7 -9.5489293937080333e-02
 C4 C8 -9.1415927907497385e-01
 C4 C9 -1.0412150392046093e-01
 C4 C10 1.5538519850165183e-01
 C4 C11 4.8050853791889236e-01
 C4 C12 -1.7915362286409542e-01
 C5 C5 1.2325263873916514e+00
 C5 C6 -3.0805473564639957e-01
 C5 C7 -2.0060903016692905e-01
 C5 C8 8.3184695349414572e-01
 C5 C9 2.1854829960221836e-01
 C5 C10 -1.6508590848656743e-01
 C5 C11 -1.4734957306555124e-01
 C5 C12 5.8208192306303275e-01
 C6 C6 2.0977864734690524e-01
 C6 C7 3.1728762698734264e-01
 C6 C8 -1.3674468217491798e-01
 C6 C9 -1.5835478167054812e-01
 C6 C10 5.0566893732937393e-02
 C6 C11 -2.6245417181258596e-01
 C6 C12 -5.1009618410413715e-01
 C7 C7 5.7012523156759132e-01
 C7 C8 7.7834486398772884e-03
 C7 C9 -2.4426806483089064e-01
 C7 C10 4.5591907908788545e-02
 C7 C11 -5.7814188108029940e-01
 C7 C12 -8.2830232735266152e-01
 C8 C8 5.9956427455786576e-01
 C8 C9 0.0919064669416736
 C8 C10 -1.0643111335973757e-01
 C8 C11 -2.5984727829371612e-01
 C8 C12 1.9744168446618776e-01
 C9 C9 1.1978758711223322e-01
 C9 C10 -3.6542239607108423e-02
 C9 C11 2.0767252196157754e-01
 C9 C12 3.8804904470415152e-01
 C10 C10 2.2763941978905175e-02
 C10 C11 -1.2379918641035534e-03
 C10 C12 -1.0351722702896664e-01
 C11 C11 6.9216859941405307e-01
 C11 C12 7.5221095310709729e-01
 C12 C12 1.2760861949562627e+00
ENDATA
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
        {"qp_singular_hessian.mps", kSingularHessianProgram, {0, 7, 8, 9, 10, 11, 12, 15}},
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
