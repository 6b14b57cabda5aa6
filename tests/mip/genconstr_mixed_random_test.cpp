// Generated models that mix every general-constraint type presolve
// translates (MAX, MIN, ABS, AND, OR, NORM 0/1/infinity, INDICATOR, PWL and
// approximated EXP, LOG, SIN and POLY constraints) with linear rows and
// integers, solved under Presolve 0, 1 and 2 with one and eight threads.
// The optimum of an enumeration of the discrete columns is the answer:
// exactly where every type is represented exactly, within the
// approximation's error where a function result carries a cost.  Every
// point is checked in the original model, its general constraints
// included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/mip_answer_check.h"
#include "model/genconstr_store.h"
#include "model/genconstr_violation.h"
#include "model/model.h"
#include "model/nl_model_data.h"
#include "test_env.h"

namespace {

// Columns: binaries b0..b3, integers i0..i3 in [-2, 2], the integer t in
// [1, 3], then the continuous results.
enum : int {
    B0 = 0,
    I0 = 4,
    T = 8,
    Y_MAX = 9,
    Y_MIN,
    Y_ABS,
    Y_AND,
    Y_OR,
    Y_N0,
    Y_N1,
    Y_NINF,
    Y_PWL,
    Y_EXP,  // the results of approximated functions follow
    Y_LOG,
    Y_SIN,
    Y_POLY,
    NCOLS
};
constexpr int FIRST_FUNCTION = Y_EXP;
// The error the approximations are built within (absolute).
constexpr double PIECE_ERROR = 1e-3;
// x^3 - 2x.
const double POLY[4] = {1, 0, -2, 0};
// The PWL function of i3: through (-2, p0), (0, p1), (0, p2), (2, p3),
// jumping at 0.
const double PWL_X[4] = {-2, 0, 0, 2};

struct Indicator {
    int z, val;
    std::vector<int> ind;
    std::vector<double> coef;
    char sense;
    double rhs;
};

struct Instance {
    double c0, c1;  // MAX and MIN constants (+-1e30 for none)
    double pwl_y[4];
    std::vector<double> obj;
    std::vector<Indicator> ind;
    std::vector<std::vector<double>> rows;  // coefficients over all columns
    std::vector<char> sense;
    std::vector<double> rhs;
    // Whether a function result carries a cost (its y only in the objective).
    bool functions_cost;
};

// The values of the PWL function at an integer v (two at the jump).
std::vector<double> pwl_values(const Instance &in, double v) {
    if (v == 0.0) return {in.pwl_y[1], in.pwl_y[2]};
    if (v < 0.0) return {in.pwl_y[0] + (in.pwl_y[1] - in.pwl_y[0]) * (v + 2.0) / 2.0};
    return {in.pwl_y[2] + (in.pwl_y[3] - in.pwl_y[2]) * v / 2.0};
}

// The results of the discrete point x[0 .. T], the PWL result aside.
void results(const Instance &in, std::vector<double> &x) {
    const double *b = &x[B0], *i = &x[I0];
    x[Y_MAX] = std::max({i[0], i[1], in.c0});
    x[Y_MIN] = std::min({i[2], i[3], in.c1});
    x[Y_ABS] = std::fabs(i[2]);
    x[Y_AND] = std::min({b[0], b[1], b[2]});
    x[Y_OR] = std::max({b[1], b[2], b[3]});
    x[Y_N0] = double(i[0] != 0.0) + double(i[3] != 0.0);
    x[Y_N1] = std::fabs(i[1]) + std::fabs(i[2]);
    x[Y_NINF] = std::max({std::fabs(i[0]), std::fabs(i[2]), std::fabs(i[3])});
    x[Y_EXP] = std::exp(i[0]);
    x[Y_LOG] = std::log(x[T]);
    x[Y_SIN] = std::sin(i[1]);
    x[Y_POLY] = i[2] * i[2] * i[2] - 2.0 * i[2];
}

bool indicator_holds(const Indicator &d, const std::vector<double> &x) {
    if (std::lround(x[d.z]) != d.val) return true;
    double a = 0.0;
    for (size_t k = 0; k < d.ind.size(); k++) a += d.coef[k] * x[d.ind[k]];
    if (d.sense == '<') return a <= d.rhs + 1e-9;
    if (d.sense == '>') return a >= d.rhs - 1e-9;
    return std::fabs(a - d.rhs) <= 1e-9;
}

bool rows_hold(const Instance &in, const std::vector<double> &x) {
    for (size_t r = 0; r < in.rows.size(); r++) {
        double a = 0.0;
        for (int j = 0; j < NCOLS; j++) a += in.rows[r][j] * x[j];
        const bool ok =
            in.sense[r] == '=' ? std::fabs(a - in.rhs[r]) <= 1e-9 : a <= in.rhs[r] + 1e-9;
        if (!ok) return false;
    }
    return true;
}

// Visits every point of the discrete columns with its results, once per
// value of the PWL result.
template <typename Visit>
void for_each_point(const Instance &in, Visit &&visit) {
    std::vector<double> x(NCOLS, 0.0);
    for (int code = 0; code < 16 * 625 * 3; code++) {
        int c = code;
        for (int k = 0; k < 4; k++, c /= 2) x[B0 + k] = c % 2;
        for (int k = 0; k < 4; k++, c /= 5) x[I0 + k] = c % 5 - 2;
        x[T] = 1 + c % 3;
        results(in, x);
        for (double p : pwl_values(in, x[I0 + 3])) {
            x[Y_PWL] = p;
            visit(x);
        }
    }
}

Instance generate(unsigned seed) {
    std::mt19937 rng(seed);
    const auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    Instance in;
    const double c0s[3] = {-1e30, 0.5, 1.0}, c1s[3] = {1e30, 1.5, 0.0};
    in.c0 = c0s[pick(0, 2)];
    in.c1 = c1s[pick(0, 2)];
    for (double &p : in.pwl_y) p = pick(-3, 3);
    if (in.pwl_y[1] == in.pwl_y[2]) in.pwl_y[2] += 2;
    in.functions_cost = seed % 2 == 0;
    for (int j = 0; j < NCOLS; j++)
        in.obj.push_back(j < FIRST_FUNCTION || in.functions_cost ? pick(-3, 3) : 0);
    const char senses[3] = {'<', '>', '='};
    for (int k = 0; k < 2; k++) {
        Indicator d;
        d.z = B0 + (k == 0 ? 0 : 3);
        d.val = pick(0, 1);
        for (int j = I0; j < I0 + 4; j++)
            if (pick(0, 1) == 0) {
                d.ind.push_back(j);
                d.coef.push_back(pick(1, 2) * (pick(0, 1) ? 1 : -1));
            }
        if (d.ind.empty()) {
            d.ind.push_back(I0 + k);
            d.coef.push_back(1);
        }
        d.sense = senses[pick(0, 2)];
        d.rhs = pick(-1, 2);
        in.ind.push_back(d);
    }
    // Rows over the discrete columns and the exact results that a random
    // point meets (with its indicators holding); function results stay out
    // of them, so that the approximation error moves only the objective.
    std::vector<double> point(NCOLS, 0.0);
    for (;;) {
        for (int k = 0; k < 4; k++) point[B0 + k] = pick(0, 1);
        for (int k = 0; k < 4; k++) point[I0 + k] = pick(-2, 2);
        point[T] = pick(1, 3);
        results(in, point);
        point[Y_PWL] = pwl_values(in, point[I0 + 3])[0];
        bool ok = true;
        for (const Indicator &d : in.ind) ok = ok && indicator_holds(d, point);
        if (ok) break;
    }
    for (int r = 0; r < 4; r++) {
        std::vector<double> a(NCOLS, 0.0);
        double act = 0.0;
        for (int j = 0; j < FIRST_FUNCTION; j++) {
            if (pick(0, 3) == 0) a[j] = pick(-2, 2);
            act += a[j] * point[j];
        }
        const bool eq = pick(0, 4) == 0;
        in.rows.push_back(a);
        in.sense.push_back(eq ? '=' : '<');
        in.rhs.push_back(act + (eq ? 0 : pick(0, 2)));
    }
    return in;
}

double enumerate(const Instance &in) {
    double best = INFINITY;
    for_each_point(in, [&](const std::vector<double> &x) {
        for (const Indicator &d : in.ind)
            if (!indicator_holds(d, x)) return;
        if (!rows_hold(in, x)) return;
        double v = 0.0;
        for (int j = 0; j < NCOLS; j++) v += in.obj[j] * x[j];
        best = std::min(best, v);
    });
    return best;
}

void build(KSMenv *env, const Instance &in, KSMmodel **out) {
    std::vector<double> lb(NCOLS, -1e30), ub(NCOLS, 1e30);
    std::vector<char> vtype(NCOLS, 'C');
    for (int k = 0; k < 4; k++) lb[B0 + k] = 0, ub[B0 + k] = 1, vtype[B0 + k] = 'B';
    for (int k = 0; k < 4; k++) lb[I0 + k] = -2, ub[I0 + k] = 2, vtype[I0 + k] = 'I';
    lb[T] = 1, ub[T] = 3, vtype[T] = 'I';
    std::vector<double> obj = in.obj;
    ASSERT_EQ(KSMnewmodel(env, out, "mixed", NCOLS, obj.data(), lb.data(), ub.data(),
                          vtype.data(), nullptr),
              0);
    KSMmodel *m = *out;
    ASSERT_EQ(KSMsetintparam(KSMgetenv(m), "FuncNonlinear", 0), 0);
    for (size_t r = 0; r < in.rows.size(); r++) {
        std::vector<int> ind;
        std::vector<double> val;
        for (int j = 0; j < NCOLS; j++)
            if (in.rows[r][j] != 0.0) ind.push_back(j), val.push_back(in.rows[r][j]);
        if (ind.empty()) continue;
        ASSERT_EQ(KSMaddconstr(m, int(ind.size()), ind.data(), val.data(), in.sense[r], in.rhs[r],
                               nullptr),
                  0);
    }
    int max_ops[2] = {I0, I0 + 1}, min_ops[2] = {I0 + 2, I0 + 3};
    int and_ops[3] = {B0, B0 + 1, B0 + 2}, or_ops[3] = {B0 + 1, B0 + 2, B0 + 3};
    int n0_ops[2] = {I0, I0 + 3}, n1_ops[2] = {I0 + 1, I0 + 2}, ninf_ops[3] = {I0, I0 + 2, I0 + 3};
    ASSERT_EQ(KSMaddgenconstrMax(m, "max", Y_MAX, 2, max_ops, in.c0), 0);
    ASSERT_EQ(KSMaddgenconstrMin(m, "min", Y_MIN, 2, min_ops, in.c1), 0);
    ASSERT_EQ(KSMaddgenconstrAbs(m, "abs", Y_ABS, I0 + 2), 0);
    ASSERT_EQ(KSMaddgenconstrAnd(m, "and", Y_AND, 3, and_ops), 0);
    ASSERT_EQ(KSMaddgenconstrOr(m, "or", Y_OR, 3, or_ops), 0);
    ASSERT_EQ(KSMaddgenconstrNorm(m, "n0", Y_N0, 2, n0_ops, 0.0), 0);
    ASSERT_EQ(KSMaddgenconstrNorm(m, "n1", Y_N1, 2, n1_ops, 1.0), 0);
    ASSERT_EQ(KSMaddgenconstrNorm(m, "ninf", Y_NINF, 3, ninf_ops, 1e100), 0);
    ASSERT_EQ(KSMaddgenconstrPWL(m, "pwl", I0 + 3, Y_PWL, 4, PWL_X, in.pwl_y), 0);
    for (const Indicator &d : in.ind) {
        ASSERT_EQ(KSMaddgenconstrIndicator(m, nullptr, d.z, d.val, int(d.ind.size()), d.ind.data(),
                                           d.coef.data(), d.sense, d.rhs),
                  0);
    }
    const char *options = "FuncPieces=-1 FuncPieceError=1e-3";
    ASSERT_EQ(KSMaddgenconstrExp(m, "exp", I0, Y_EXP, options), 0);
    ASSERT_EQ(KSMaddgenconstrLog(m, "log", T, Y_LOG, options), 0);
    ASSERT_EQ(KSMaddgenconstrSin(m, "sin", I0 + 1, Y_SIN, options), 0);
    ASSERT_EQ(KSMaddgenconstrPoly(m, "poly", I0 + 2, Y_POLY, 4, POLY, options), 0);
}

// The point's violations in the model as built: rows, bounds and
// integrality within the tolerances, each general constraint within
// FeasibilityTol, a function constraint within the approximation's error.
void expect_point_holds(KSMmodel *model) {
    std::vector<double> x(NCOLS);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, NCOLS, x.data()), 0);
    MipPointViolations v;
    ASSERT_EQ(mip_point_violations(model, x, &v), 0);
    EXPECT_LE(v.bound, 1e-6);
    EXPECT_LE(v.row, 1e-6);
    EXPECT_LE(v.integrality, 1e-5);
    const ModelData *d = model->data;
    for (int32_t g = 0; g < d->num_gen_constrs; g++) {
        const GenConstr *gc = d->nl.gen_constrs[g];
        double viol = 0.0;
        ASSERT_EQ(genconstr_violation(model->env, gc, x.data(), d->lin.lb, d->lin.ub, &viol), 0);
        const double tol = gc->type >= GENCONSTR_POLY ? PIECE_ERROR + 1e-6 : 1e-6;
        EXPECT_LE(viol, tol) << "general constraint " << g << " of type " << gc->type;
    }
}

class GenconstrMixedRandomTest : public QuietEnvTest {};

TEST_F(GenconstrMixedRandomTest, MixedModelsMatchEnumeration) {
    for (unsigned seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const Instance in = generate(seed);
        const double optimum = enumerate(in);
        // The rows come from a feasible point.
        ASSERT_TRUE(std::isfinite(optimum));
        // Each function result with a cost moves the optimum by at most its
        // cost times the error.
        double slack = 1e-6 * std::max(1.0, std::fabs(optimum));
        for (int j = FIRST_FUNCTION; j < NCOLS; j++) slack += std::fabs(in.obj[j]) * PIECE_ERROR;
        for (const int presolve : {0, 1, 2}) {
            for (const int threads : {1, 8}) {
                SCOPED_TRACE(testing::Message() << "Presolve " << presolve << " Threads "
                                                << threads);
                ASSERT_NO_FATAL_FAILURE(build(env, in, &model));
                KSMenv *menv = KSMgetenv(model);
                ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
                ASSERT_EQ(KSMsetintparam(menv, "Threads", threads), 0);
                ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(env);
                ASSERT_EQ(status(), KSM_OPTIMAL);
                double obj = 0.0, bound = 0.0;
                ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
                ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
                EXPECT_NEAR(obj, optimum, slack);
                EXPECT_LE(bound, obj + 1e-6 * std::max(1.0, std::fabs(obj)));
                EXPECT_NEAR(bound, obj, 1e-4 * std::max(1.0, std::fabs(obj)) + 1e-6);
                ASSERT_NO_FATAL_FAILURE(expect_point_holds(model));
                KSMfreemodel(model);
                model = nullptr;
            }
        }
    }
}

}  // namespace
