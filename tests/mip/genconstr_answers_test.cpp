// Models with MAX, MIN, ABS, AND and OR constraints solved as MIPs: the
// known optima, small generated models against an enumeration of their
// points, and the determinism of the translation and the search.  Every
// returned point is checked in the original model, its general
// constraints included (so that what the translation left to postsolve is
// recomputed right).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "model/genconstr_violation.h"
#include "mip/genconstr_answer_check.h"
#include "test_env.h"

namespace {

using namespace genconstr_answers;

class GenconstrAnswersTest : public QuietEnvTest {};

TEST_F(GenconstrAnswersTest, MaxOfTwoBoundedColumns) {
    for (const Setting &s : kAnswerSettings) {
        SCOPED_TRACE(s.label);
        double lb[3] = {0, 0, 0}, ub[3] = {2, 4, 1e30}, obj[3] = {0, 0, 1};
        ASSERT_EQ(KSMnewmodel(env, &model, "max", 3, obj, lb, ub, nullptr, nullptr), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        int vars[2] = {0, 1};
        ASSERT_EQ(KSMaddgenconstrMax(model, "m", 2, 2, vars, -1e30), 0);
        ASSERT_NO_FATAL_FAILURE(apply(model, s));
        ASSERT_NO_FATAL_FAILURE(solve_and_check(model, 4.0));
        KSMfreemodel(model);
        model = nullptr;
    }
}

TEST_F(GenconstrAnswersTest, AbsOfAnArgumentInMinusFiveToThree) {
    for (const Setting &s : kAnswerSettings) {
        SCOPED_TRACE(s.label);
        double lb[2] = {-5, -1e30}, ub[2] = {3, 1e30}, obj[2] = {0, 1};
        ASSERT_EQ(KSMnewmodel(env, &model, "abs", 2, obj, lb, ub, nullptr, nullptr), 0);
        ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
        ASSERT_EQ(KSMaddgenconstrAbs(model, "a", 1, 0), 0);
        ASSERT_NO_FATAL_FAILURE(apply(model, s));
        ASSERT_NO_FATAL_FAILURE(solve_and_check(model, 5.0));
        KSMfreemodel(model);
        model = nullptr;
    }
}

// y = AND(x1, x2, x3) with nothing else on y: the translation writes no
// row for it, and postsolve must give y the value the operands define.
TEST_F(GenconstrAnswersTest, AndWithoutLocksIsRecomputedByPostsolve) {
    struct Case {
        const char *label;
        char sense;
        double rhs;
        double y;  // the value AND takes at every optimum
    };
    const Case cases[] = {{"all operands one", '>', 3.0, 1.0}, {"one operand zero", '<', 2.0, 0.0}};
    for (const Case &c : cases) {
        for (const Setting &s : kAnswerSettings) {
            SCOPED_TRACE(std::string(c.label) + ", " + s.label);
            double obj[4] = {0, 1, 1, 1};
            ASSERT_EQ(KSMnewmodel(env, &model, "and", 4, obj, nullptr, nullptr,
                                  const_cast<char *>("CBBB"), nullptr),
                      0);
            ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
            int ind[3] = {1, 2, 3};
            double val[3] = {1, 1, 1};
            ASSERT_EQ(KSMaddconstr(model, 3, ind, val, c.sense, c.rhs, nullptr), 0);
            ASSERT_EQ(KSMaddgenconstrAnd(model, "and", 0, 3, ind), 0);
            ASSERT_NO_FATAL_FAILURE(apply(model, s));
            ASSERT_NO_FATAL_FAILURE(solve_and_check(model, std::min(c.rhs, 3.0)));
            double y = -1.0;
            ASSERT_EQ(KSMgetdblattrelement(model, "X", 0, &y), 0);
            EXPECT_NEAR(y, c.y, 1e-6);
            KSMfreemodel(model);
            model = nullptr;
        }
    }
}

// A result of integer terms becomes integral; a bound presolve derived
// for it while it was continuous is rounded then.  2w + v - 2y = -3 over
// binaries w, x and v in [-2, 2] gives y in [0.5, 3.5] before the
// translation, and y = |x| (or max(x)) leaves only x = y = 1, w = 0,
// v = -1: min x + w is 1.
TEST_F(GenconstrAnswersTest, IntegralResultRoundsItsDerivedBounds) {
    for (const bool abs : {true, false}) {
        for (const Setting &s : kAnswerSettings) {
            SCOPED_TRACE(std::string(abs ? "abs" : "max") + ", " + s.label);
            // Columns x, y, w, v.
            double lb[4] = {0, -1e30, 0, -2}, ub[4] = {1, 1e30, 1, 2}, obj[4] = {1, 0, 1, 0};
            ASSERT_EQ(KSMnewmodel(env, &model, "round", 4, obj, lb, ub,
                                  const_cast<char *>("BCBI"), nullptr),
                      0);
            int ind[3] = {2, 3, 1};
            double val[3] = {2, 1, -2};
            ASSERT_EQ(KSMaddconstr(model, 3, ind, val, '=', -3, nullptr), 0);
            int x = 0;
            if (abs)
                ASSERT_EQ(KSMaddgenconstrAbs(model, "r", 1, x), 0);
            else
                ASSERT_EQ(KSMaddgenconstrMax(model, "r", 1, 1, &x, -1e30), 0);
            ASSERT_NO_FATAL_FAILURE(apply(model, s));
            ASSERT_NO_FATAL_FAILURE(solve_and_check(model, 1.0));
            KSMfreemodel(model);
            model = nullptr;
        }
    }
}

// ---- Generated models against enumeration ----

// Four binaries b, four integers i in [-2, 2] and five continuous results:
// y0 = max(i0, i1, c0), y1 = min(i2, i3, c1), y2 = abs(i2), y3 = and(b0, b1, b2), y4 = or(b1, b2, b3); three random rows over all
// thirteen columns, right-hand sides that a random point meets; a random
// objective of both signs, so that the results are pushed either way.
struct Generated {
    static constexpr int kBin = 4, kInt = 4, kRes = 5, kCols = kBin + kInt + kRes;
    double c0, c1;  // constants; +-1e30 for none
    std::vector<double> obj;
    std::vector<std::vector<double>> rows;
    std::vector<char> sense;
    std::vector<double> rhs;
};

struct Lcg {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t(s >> 33);
    }
    int range(int lo, int hi) { return lo + int(next() % uint32_t(hi - lo + 1)); }
};

// The results of a point of the operand columns (x[0 .. 7]) in x[8 .. 12].
void results(const Generated &g, std::vector<double> &x) {
    const double *b = &x[0], *i = &x[4];
    x[8] = std::max({i[0], i[1], g.c0});
    x[9] = std::min({i[2], i[3], g.c1});
    x[10] = std::fabs(i[2]);
    x[11] = std::min({b[0], b[1], b[2]});
    x[12] = std::max({b[1], b[2], b[3]});
}

Generated generate(uint64_t seed) {
    Lcg r{seed * 2654435761ULL + 1};
    Generated g;
    const double c0s[3] = {-1e30, 0.5, 1.0}, c1s[3] = {1e30, 1.5, 0.0};
    g.c0 = c0s[r.range(0, 2)];
    g.c1 = c1s[r.range(0, 2)];
    g.obj.resize(Generated::kCols);
    for (double &c : g.obj) c = r.range(-3, 3);
    std::vector<double> point(Generated::kCols);
    for (int k = 0; k < 4; k++) point[k] = r.range(0, 1);
    for (int k = 4; k < 8; k++) point[k] = r.range(-2, 2);
    results(g, point);
    for (int t = 0; t < 3; t++) {
        std::vector<double> a(Generated::kCols);
        double act = 0.0;
        for (int j = 0; j < Generated::kCols; j++) {
            a[j] = r.next() % 3 == 0 ? r.range(-2, 2) : 0.0;
            act += a[j] * point[j];
        }
        const bool eq = r.next() % 4 == 0;
        g.rows.push_back(a);
        g.sense.push_back(eq ? '=' : '<');
        g.rhs.push_back(act + (eq ? 0.0 : r.range(0, 2)));
    }
    return g;
}

// The optimum (minimisation) over every point of the operand columns.
double enumerate(const Generated &g) {
    double best = INFINITY;
    std::vector<double> x(Generated::kCols);
    for (int code = 0; code < 16 * 625; code++) {
        int c = code;
        for (int k = 0; k < 4; k++, c /= 2) x[k] = c % 2;
        for (int k = 4; k < 8; k++, c /= 5) x[k] = c % 5 - 2;
        results(g, x);
        bool ok = true;
        for (size_t t = 0; t < g.rows.size() && ok; t++) {
            double act = 0.0;
            for (int j = 0; j < Generated::kCols; j++) act += g.rows[t][j] * x[j];
            ok = g.sense[t] == '=' ? std::fabs(act - g.rhs[t]) <= 1e-9 : act <= g.rhs[t] + 1e-9;
        }
        if (!ok) continue;
        double v = 0.0;
        for (int j = 0; j < Generated::kCols; j++) v += g.obj[j] * x[j];
        best = std::min(best, v);
    }
    return best;
}

void build(KSMenv *env, const Generated &g, KSMmodel **out) {
    std::vector<double> lb(Generated::kCols, 0.0), ub(Generated::kCols, 1.0);
    std::vector<char> vtype(Generated::kCols, 'B');
    for (int j = 4; j < 8; j++) lb[j] = -2, ub[j] = 2, vtype[j] = 'I';
    for (int j = 8; j < 13; j++) lb[j] = -1e30, ub[j] = 1e30, vtype[j] = 'C';
    std::vector<double> obj = g.obj;
    ASSERT_EQ(KSMnewmodel(env, out, "gen", Generated::kCols, obj.data(), lb.data(), ub.data(),
                          vtype.data(), nullptr),
              0);
    KSMmodel *m = *out;
    for (size_t t = 0; t < g.rows.size(); t++) {
        std::vector<int> ind;
        std::vector<double> val;
        for (int j = 0; j < Generated::kCols; j++)
            if (g.rows[t][j] != 0.0) ind.push_back(j), val.push_back(g.rows[t][j]);
        ASSERT_EQ(KSMaddconstr(m, int(ind.size()), ind.data(), val.data(), g.sense[t], g.rhs[t],
                               nullptr),
                  0);
    }
    int max_ops[2] = {4, 5}, min_ops[2] = {6, 7}, and_ops[3] = {0, 1, 2}, or_ops[3] = {1, 2, 3};
    ASSERT_EQ(KSMaddgenconstrMax(m, "max", 8, 2, max_ops, g.c0), 0);
    ASSERT_EQ(KSMaddgenconstrMin(m, "min", 9, 2, min_ops, g.c1), 0);
    ASSERT_EQ(KSMaddgenconstrAbs(m, "abs", 10, 6), 0);
    ASSERT_EQ(KSMaddgenconstrAnd(m, "and", 11, 3, and_ops), 0);
    ASSERT_EQ(KSMaddgenconstrOr(m, "or", 12, 3, or_ops), 0);
}

class GenconstrGeneratedTest : public QuietEnvTest {};

TEST_F(GenconstrGeneratedTest, OptimaMatchEnumeration) {
    for (uint64_t seed = 1; seed <= 8; seed++) {
        const Generated g = generate(seed);
        const double optimum = enumerate(g);
        // The right-hand sides come from a point of the enumeration.
        ASSERT_TRUE(std::isfinite(optimum));
        for (int presolve : {0, 1, 2}) {
            for (int threads : {1, 8}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", Presolve " +
                             std::to_string(presolve) + ", Threads " + std::to_string(threads));
                ASSERT_NO_FATAL_FAILURE(build(env, g, &model));
                ASSERT_NO_FATAL_FAILURE(apply(model, Setting{"", presolve, 1, threads}));
                ASSERT_NO_FATAL_FAILURE(solve_and_check(model, optimum));
                KSMfreemodel(model);
                model = nullptr;
            }
        }
    }
}

// Infeasible draws are reported infeasible, not solved.
TEST_F(GenconstrGeneratedTest, InfeasibleDrawsAreInfeasible) {
    Generated g = generate(3);
    // max(i0, i1, c0) >= -2 always, so y0 <= -3 leaves no point.
    std::vector<double> a(Generated::kCols, 0.0);
    a[8] = 1.0;
    g.rows.push_back(a);
    g.sense.push_back('<');
    g.rhs.push_back(-3.0);
    ASSERT_FALSE(std::isfinite(enumerate(g)));
    for (int presolve : {0, 1}) {
        SCOPED_TRACE(presolve);
        ASSERT_NO_FATAL_FAILURE(build(env, g, &model));
        ASSERT_NO_FATAL_FAILURE(apply(model, Setting{"", presolve, 1, 1}));
        ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
        int status = 0;
        ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
        EXPECT_TRUE(status == KSM_INFEASIBLE || status == KSM_INF_OR_UNBD) << status;
        KSMfreemodel(model);
        model = nullptr;
    }
}

// The same Threads and Seed give the same presolved model, node count and
// objective.
TEST_F(GenconstrGeneratedTest, RunsAreDeterministic) {
    const Generated g = generate(2);
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        int fingerprint[2] = {0, 0};
        double nodes[2] = {0, 0}, obj[2] = {0, 0};
        for (int run = 0; run < 2; run++) {
            ASSERT_NO_FATAL_FAILURE(build(env, g, &model));
            ASSERT_NO_FATAL_FAILURE(apply(model, Setting{"", -1, 1, threads}));
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Seed", 7), 0);
            KSMmodel *pre = nullptr;
            ASSERT_EQ(KSMpresolvemodel(model, &pre), 0) << KSMgeterrormsg(env);
            ASSERT_EQ(KSMgetintattr(pre, "Fingerprint", &fingerprint[run]), 0);
            KSMfreemodel(pre);
            ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
            ASSERT_EQ(KSMgetdblattr(model, "NodeCount", &nodes[run]), 0);
            ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj[run]), 0);
            KSMfreemodel(model);
            model = nullptr;
        }
        EXPECT_EQ(fingerprint[0], fingerprint[1]);
        EXPECT_EQ(nodes[0], nodes[1]);
        EXPECT_EQ(obj[0], obj[1]);
    }
}

}  // namespace
