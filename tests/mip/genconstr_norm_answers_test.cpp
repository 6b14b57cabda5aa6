// Models with NORM constraints solved as MIPs: line fits under the 1- and
// infinity norm and maximised norms with their known optima, the norm of
// no operands, and small generated models with norms 0, 1, 2 and infinity
// against an enumeration of their points.  Every returned point is checked
// in the original model, its general constraints included, so that what
// the translation left to postsolve is recomputed right.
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

constexpr double NORM_INF = 1e100;

using namespace genconstr_answers;

class GenconstrNormAnswersTest : public QuietEnvTest {};

// The line c0 + c1 t through (0, 0), (1, 1), (2, 2), (3, 5) with the
// smallest norm of the residuals r_i = b_i - c0 - c1 t_i.  Columns: c0,
// c1, r1..r4, y.
void line_fit(KSMenv *env, double which, KSMmodel **out) {
    double lb[7] = {-1e30, -1e30, -1e30, -1e30, -1e30, -1e30, -1e30};
    double ub[7] = {1e30, 1e30, 1e30, 1e30, 1e30, 1e30, 1e30};
    double obj[7] = {0, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(KSMnewmodel(env, out, "fit", 7, obj, lb, ub, nullptr, nullptr), 0);
    const double t[4] = {0, 1, 2, 3}, b[4] = {0, 1, 2, 5};
    for (int i = 0; i < 4; i++) {
        int ind[3] = {0, 1, 2 + i};
        double val[3] = {1, t[i], 1};
        ASSERT_EQ(KSMaddconstr(*out, 3, ind, val, '=', b[i], nullptr), 0);
    }
    int res[4] = {2, 3, 4, 5};
    ASSERT_EQ(KSMaddgenconstrNorm(*out, "fit", 6, 4, res, which), 0);
}

TEST_F(GenconstrNormAnswersTest, LineFitsUnderTheOneAndInfinityNorm) {
    struct Case {
        const char *label;
        double which;
        double optimum;
    };
    const Case cases[] = {{"1-norm", 1.0, 2.0}, {"infinity norm", NORM_INF, 2.0 / 3.0}};
    for (const Case &c : cases) {
        for (const Setting &s : kAnswerSettings) {
            SCOPED_TRACE(std::string(c.label) + ", " + s.label);
            ASSERT_NO_FATAL_FAILURE(line_fit(env, c.which, &model));
            ASSERT_NO_FATAL_FAILURE(apply(model, s));
            ASSERT_NO_FATAL_FAILURE(solve_and_check(model, c.optimum));
            KSMfreemodel(model);
            model = nullptr;
        }
    }
}

// Minimised 2-norms, where presolve writes y >= ||x|| as a quadratic
// constraint: the least-squares line (residual norm sqrt(1.2)), and norms
// whose optimum is the apex y = 0, where a squared form met to a tolerance
// of 1e-6 leaves y up to 1e-3 away from the norm.  The returned point must
// meet y = ||x|| in the original model.
TEST_F(GenconstrNormAnswersTest, MinimisedTwoNormsMeetTheNormAtAndAwayFromTheApex) {
    ASSERT_NO_FATAL_FAILURE(line_fit(env, 2.0, &model));
    ASSERT_NO_FATAL_FAILURE(solve_and_check(model, std::sqrt(1.2)));
    KSMfreemodel(model);
    model = nullptr;
    struct Case {
        const char *label;
        double rhs;
        char x0_type;
    };
    const Case cases[] = {{"apex", 0.0, 'C'},         {"apex, integer x0", 0.0, 'I'},
                          {"1e-3 away", 1e-3, 'C'},    {"1e-3 away, integer x0", 1e-3, 'I'},
                          {"1e-4 away, integer x0", 1e-4, 'I'}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // min y over y = ||(x0, x1, x2)||, x0 - x1 + x2 >= rhs, x in [-1, 1]^3:
        // the norm is rhs / sqrt(3) with x0 continuous; with x0 integer,
        // x0 = 0 and rhs / sqrt(2).
        double lb[4] = {-1, -1, -1, -1e30}, ub[4] = {1, 1, 1, 1e30}, obj[4] = {0, 0, 0, 1};
        char vtype[4] = {c.x0_type, 'C', 'C', 'C'};
        ASSERT_EQ(KSMnewmodel(env, &model, "apex", 4, obj, lb, ub, vtype, nullptr), 0);
        int ind[3] = {0, 1, 2};
        double val[3] = {1, -1, 1};
        ASSERT_EQ(KSMaddconstr(model, 3, ind, val, '>', c.rhs, nullptr), 0);
        ASSERT_EQ(KSMaddgenconstrNorm(model, "n", 3, 3, ind, 2.0), 0);
        const double optimum = c.rhs / std::sqrt(c.x0_type == 'I' ? 2.0 : 3.0);
        ASSERT_NO_FATAL_FAILURE(solve_and_check(model, optimum));
        KSMfreemodel(model);
        model = nullptr;
    }
}

// max ||(x1, x2)|| with x1 + x2 <= 3, x1 in [-2, 2], x2 in [-2, 3]: the
// direction y <= norm is what the objective needs.  Columns x1, x2, y.
TEST_F(GenconstrNormAnswersTest, MaximisedNormsReachTheFarthestCorner) {
    struct Case {
        const char *label;
        double which;
        double optimum;
    };
    const Case cases[] = {
        {"0-norm", 0.0, 2.0},
        {"1-norm", 1.0, 5.0},  // at (-2, 3)
        {"infinity norm", NORM_INF, 3.0},
    };
    for (const Case &c : cases) {
        for (const Setting &s : kAnswerSettings) {
            SCOPED_TRACE(std::string(c.label) + ", " + s.label);
            double lb[3] = {-2, -2, -1e30}, ub[3] = {2, 3, 1e30}, obj[3] = {0, 0, 1};
            ASSERT_EQ(KSMnewmodel(env, &model, "far", 3, obj, lb, ub, nullptr, nullptr), 0);
            ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
            int ind[2] = {0, 1};
            double val[2] = {1, 1};
            ASSERT_EQ(KSMaddconstr(model, 2, ind, val, '<', 3, nullptr), 0);
            ASSERT_EQ(KSMaddgenconstrNorm(model, "far", 2, 2, ind, c.which), 0);
            ASSERT_NO_FATAL_FAILURE(apply(model, s));
            ASSERT_NO_FATAL_FAILURE(solve_and_check(model, c.optimum));
            KSMfreemodel(model);
            model = nullptr;
        }
    }
}

// A result nothing else uses is left to postsolve (the translation writes
// no row for it), which gives it the norm of the operands' values.
TEST_F(GenconstrNormAnswersTest, UnusedResultsAreRecomputedByPostsolve) {
    struct Case {
        const char *label;
        double which;
        double y;  // the norm at the optimum x = (2, -3, 0)
    };
    const Case cases[] = {{"0-norm", 0.0, 2.0},
                          {"1-norm", 1.0, 5.0},
                          {"2-norm", 2.0, std::sqrt(13.0)},
                          {"infinity norm", NORM_INF, 3.0}};
    for (const Case &c : cases) {
        for (const Setting &s : kAnswerSettings) {
            SCOPED_TRACE(std::string(c.label) + ", " + s.label);
            // max x1 - x2 - x3 over x1 in [-1, 2], x2 in [-3, 1], x3 in [0, 4].
            double lb[4] = {-1, -3, 0, -1e30}, ub[4] = {2, 1, 4, 1e30}, obj[4] = {1, -1, -1, 0};
            ASSERT_EQ(KSMnewmodel(env, &model, "free", 4, obj, lb, ub, nullptr, nullptr), 0);
            ASSERT_EQ(KSMsetintattr(model, "ModelSense", -1), 0);
            int ind[3] = {0, 1, 2};
            ASSERT_EQ(KSMaddgenconstrNorm(model, "n", 3, 3, ind, c.which), 0);
            ASSERT_NO_FATAL_FAILURE(apply(model, s));
            if (c.which == 2.0 && (s.presolve == 0 || s.dual_reductions == 0)) {
                // Both directions of a 2-norm make a nonconvex quadratic
                // equation, which this build's MIP search does not take.
                KSMfreemodel(model);
                model = nullptr;
                continue;
            }
            std::vector<double> x;
            ASSERT_NO_FATAL_FAILURE(solve_and_check(model, 5.0, &x));
            EXPECT_NEAR(x[3], c.y, 1e-6);
            KSMfreemodel(model);
            model = nullptr;
        }
    }
}

// The infinity norm of no operands is 0: y is fixed there, and the model
// is infeasible only when 0 is outside y's bounds.
TEST_F(GenconstrNormAnswersTest, InfinityNormOfNothingIsZero) {
    struct Case {
        const char *label;
        double lb, ub;
        int sense;
        bool feasible;
    };
    const Case cases[] = {
        {"maximised", -1e30, 1e30, -1, true},
        {"minimised", -1e30, 1e30, 1, true},
        {"y at least 1", 1, 1e30, 1, false},
        {"y at most -1", -1e30, -1, -1, false},
    };
    for (const Case &c : cases) {
        for (const Setting &s : kAnswerSettings) {
            SCOPED_TRACE(std::string(c.label) + ", " + s.label);
            // y and a column w that keeps the model from being empty.
            double lb[2] = {c.lb, 0}, ub[2] = {c.ub, 1}, obj[2] = {1, 1};
            ASSERT_EQ(KSMnewmodel(env, &model, "none", 2, obj, lb, ub, nullptr, nullptr), 0);
            ASSERT_EQ(KSMsetintattr(model, "ModelSense", c.sense), 0);
            ASSERT_EQ(KSMaddgenconstrNorm(model, "none", 0, 0, nullptr, NORM_INF), 0);
            ASSERT_NO_FATAL_FAILURE(apply(model, s));
            if (c.feasible) {
                std::vector<double> x;
                ASSERT_NO_FATAL_FAILURE(solve_and_check(model, c.sense > 0 ? 0.0 : 1.0, &x));
                EXPECT_EQ(x[0], 0.0);
            } else {
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
                int st = 0;
                ASSERT_EQ(KSMgetintattr(model, "Status", &st), 0);
                EXPECT_TRUE(st == KSM_INFEASIBLE || st == KSM_INF_OR_UNBD) << st;
            }
            KSMfreemodel(model);
            model = nullptr;
        }
    }
}

// An integer norm of a continuous operand holds only where the operand's
// magnitude is integral: y = ||x|| with x in [0, 1.5] and y integer leaves
// x in {0, 1}.  Neither a result that costs (min y - 3x, optimum -2 at
// x = 1) nor one that nothing uses (max x, optimum 1) may let x reach 1.5
// with y rounded up in the search and recomputed to 1.5 by postsolve.
TEST_F(GenconstrNormAnswersTest, IntegerNormOfAContinuousOperandIsIntegral) {
    struct Case {
        const char *label;
        double which;
        double y_obj;
        int sense;
        double optimum;
    };
    const Case cases[] = {
        {"1-norm, y costs", 1.0, 1.0, 1, -2.0},
        {"infinity norm, y costs", NORM_INF, 1.0, 1, -2.0},
        {"1-norm, y unused", 1.0, 0.0, -1, 1.0},
        {"infinity norm, y unused", NORM_INF, 0.0, -1, 1.0},
    };
    for (const Case &c : cases) {
        for (const Setting &s : kAnswerSettings) {
            SCOPED_TRACE(std::string(c.label) + ", " + s.label);
            double lb[2] = {0, 0}, ub[2] = {1.5, 10};
            double obj[2] = {c.sense > 0 ? -3.0 : 1.0, c.y_obj};
            ASSERT_EQ(KSMnewmodel(env, &model, "int", 2, obj, lb, ub, const_cast<char *>("CI"),
                                  nullptr),
                      0);
            ASSERT_EQ(KSMsetintattr(model, "ModelSense", c.sense), 0);
            int x = 0;
            ASSERT_EQ(KSMaddgenconstrNorm(model, "n", 1, 1, &x, c.which), 0);
            ASSERT_NO_FATAL_FAILURE(apply(model, s));
            std::vector<double> point;
            ASSERT_NO_FATAL_FAILURE(solve_and_check(model, c.optimum, &point));
            EXPECT_NEAR(point[0], 1.0, 1e-6);
            EXPECT_NEAR(point[1], 1.0, 1e-6);
            KSMfreemodel(model);
            model = nullptr;
        }
    }
}

// ---- Generated models against enumeration ----

// Five integers i in [-2, 2], two binaries b and four continuous results:
// y0 = ||(i0, i1, i2)||0, y1 = ||(i1, i2, i1)||1 (i1 counted twice),
// y2 = ||(i3, i4)||2, y3 = ||(i0, i3, b0, i4)||inf; three random rows
// over all eleven columns with right-hand sides a random point meets, and
// a random objective of both signs, so that the results are pushed either
// way.
struct Generated {
    static constexpr int kInt = 5, kBin = 2, kRes = 4, kCols = kInt + kBin + kRes;
    static constexpr int kNorm2 = 9;
    // With the 2-norm, y2 costs and sits only on the small side of rows,
    // so that only y2 >= ||(i3, i4)||2 is needed: a convex constraint.
    // Without it, y2 is fixed at 0 and appears nowhere.
    bool norm2;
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

// The results of a point of the operand columns (x[0 .. 6]) in x[7 .. 10].
void results(std::vector<double> &x) {
    const double *i = &x[0], *b = &x[5];
    x[7] = (i[0] != 0) + (i[1] != 0) + (i[2] != 0);
    x[8] = 2 * std::fabs(i[1]) + std::fabs(i[2]);
    x[9] = std::sqrt(i[3] * i[3] + i[4] * i[4]);
    x[10] = std::max({std::fabs(i[0]), std::fabs(i[3]), b[0], std::fabs(i[4])});
}

Generated generate(uint64_t seed, bool norm2) {
    Lcg r{seed * 2654435761ULL + 7};
    Generated g;
    g.norm2 = norm2;
    g.obj.resize(Generated::kCols);
    for (double &c : g.obj) c = r.range(-3, 3);
    g.obj[Generated::kNorm2] = norm2 ? r.range(1, 3) : 0.0;
    std::vector<double> point(Generated::kCols);
    for (int k = 0; k < 5; k++) point[k] = r.range(-2, 2);
    for (int k = 5; k < 7; k++) point[k] = r.range(0, 1);
    results(point);
    for (int t = 0; t < 3; t++) {
        std::vector<double> a(Generated::kCols);
        double act = 0.0;
        // Equalities over the integers only, so that no irrational
        // 2-norm sits on a tight row.
        const bool eq = r.next() % 4 == 0;
        const int last = eq ? 7 : Generated::kCols;
        for (int j = 0; j < last; j++) {
            a[j] = r.next() % 3 == 0 ? r.range(-2, 2) : 0.0;
            if (j == Generated::kNorm2) a[j] = norm2 ? std::fabs(a[j]) : 0.0;
            act += a[j] * point[j];
        }
        g.rows.push_back(a);
        g.sense.push_back(eq ? '=' : '<');
        g.rhs.push_back(eq ? act : std::ceil(act) + r.range(0, 2));
    }
    return g;
}

// The optimum (minimisation) over every point of the operand columns.
double enumerate(const Generated &g) {
    double best = INFINITY;
    std::vector<double> x(Generated::kCols);
    for (int code = 0; code < 3125 * 4; code++) {
        int c = code;
        for (int k = 0; k < 5; k++, c /= 5) x[k] = c % 5 - 2;
        for (int k = 5; k < 7; k++, c /= 2) x[k] = c % 2;
        results(x);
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
    std::vector<double> lb(Generated::kCols, -2.0), ub(Generated::kCols, 2.0);
    std::vector<char> vtype(Generated::kCols, 'I');
    for (int j = 5; j < 7; j++) lb[j] = 0, ub[j] = 1, vtype[j] = 'B';
    for (int j = 7; j < 11; j++) lb[j] = -1e30, ub[j] = 1e30, vtype[j] = 'C';
    if (!g.norm2) lb[Generated::kNorm2] = ub[Generated::kNorm2] = 0.0;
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
    int n0[3] = {0, 1, 2}, n1[3] = {1, 2, 1}, n2[2] = {3, 4}, ninf[4] = {0, 3, 5, 4};
    ASSERT_EQ(KSMaddgenconstrNorm(m, "n0", 7, 3, n0, 0.0), 0);
    ASSERT_EQ(KSMaddgenconstrNorm(m, "n1", 8, 3, n1, 1.0), 0);
    if (g.norm2) {
        ASSERT_EQ(KSMaddgenconstrNorm(m, "n2", Generated::kNorm2, 2, n2, 2.0), 0);
    }
    ASSERT_EQ(KSMaddgenconstrNorm(m, "ninf", 10, 4, ninf, NORM_INF), 0);
}

class GenconstrNormGeneratedTest : public QuietEnvTest {};

TEST_F(GenconstrNormGeneratedTest, OptimaMatchEnumeration) {
    for (uint64_t seed = 1; seed <= 8; seed++) {
        const Generated g = generate(seed, false);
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

// With the 2-norm needed only as y2 >= ||(i3, i4)||2, presolve writes the
// convex quadratic constraint and a record that sets y2 after the solve.
TEST_F(GenconstrNormGeneratedTest, OptimaWithTheConvexTwoNormMatchEnumeration) {
    for (uint64_t seed = 1; seed <= 8; seed++) {
        const Generated g = generate(seed, true);
        const double optimum = enumerate(g);
        ASSERT_TRUE(std::isfinite(optimum));
        for (int presolve : {1, 2}) {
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

// The same Threads and Seed give the same presolved model, node count and
// objective.
TEST_F(GenconstrNormGeneratedTest, RunsAreDeterministic) {
    const Generated g = generate(4, true);
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        int fingerprint[2] = {0, 0};
        double nodes[2] = {0, 0}, obj[2] = {0, 0};
        for (int run = 0; run < 2; run++) {
            ASSERT_NO_FATAL_FAILURE(build(env, g, &model));
            ASSERT_NO_FATAL_FAILURE(apply(model, Setting{"", -1, 1, threads}));
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Seed", 3), 0);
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
