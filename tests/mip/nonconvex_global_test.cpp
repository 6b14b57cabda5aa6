// Non-convex quadratic models end to end: the refusals under NonConvex 0,
// global optima under NonConvex 2 and -1 on one and eight threads (a
// bilinear objective, Haverly's pooling problems, box-constrained QPs
// against the enumeration of their faces, a MIQCP whose products pair an
// integer with a continuous column against the enumeration of the
// integers), semi-continuous factors against their on and off states, and
// repeated runs that give the same figures.  Every answer is checked for
// its bound and recomputed against the model as built, quadratic rows
// included (bounds and rows within 1e-6, integrality within 1e-5).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "sanitizer_build.h"
#include "small_miqcp_models.h"
#include "test_env.h"

namespace {

using small_miqcp::QRow;
using small_miqcp::SmallMiqcp;

using Params = std::vector<std::pair<std::string, int>>;

struct Outcome {
    int rc = 0;
    std::string error;
    std::string log;
    MipRunFigures figures;
    std::vector<double> x;
};

// One optimization of m on its own model with the given integer
// parameters, and MIPGap when mip_gap is not negative.
void run_model(KSMenv *env, const SmallMiqcp &m, const Params &params, Outcome *out,
               double mip_gap = -1.0) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(small_miqcp::load_small_miqcp(env, m, m.lb, m.ub, m.types, &model), 0);
    KSMenv *menv = KSMgetenv(model);
    for (const auto &[name, value] : params)
        ASSERT_EQ(KSMsetintparam(menv, name.c_str(), value), 0) << name;
    if (mip_gap >= 0.0) {
        ASSERT_EQ(KSMsetdblparam(menv, "MIPGap", mip_gap), 0);
    }
    capture_model_log(model, &out->log);
    out->rc = KSMoptimize(model);
    if (out->rc != 0) {
        out->error = KSMgeterrormsg(menv);
        KSMfreemodel(model);
        return;
    }
    read_mip_run_figures(model, &out->figures);
    out->x.assign(m.obj.size(), 0.0);
    int sols = 0;
    EXPECT_EQ(KSMgetintattr(model, "SolCount", &sols), 0);
    if (sols > 0) {
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(m.obj.size()), out->x.data()), 0);
    }
    KSMfreemodel(model);
}

// The run ended optimal at `optimum` (relative 1e-6), with its bound on the
// right side and its point feasible with the objective it reports.
void expect_global_answer(const SmallMiqcp &m, const Outcome &run, double optimum,
                          const std::string &label) {
    ASSERT_EQ(run.rc, 0) << label << ": " << run.error;
    ASSERT_EQ(run.figures.status, KSM_OPTIMAL) << label;
    const double scale = std::max(1.0, std::fabs(optimum));
    EXPECT_NEAR(run.figures.obj_val, optimum, 1e-6 * scale) << label;
    const double sign = m.sense == 1 ? 1.0 : -1.0;
    EXPECT_LE(sign * run.figures.obj_bound,
              sign * run.figures.obj_val + 1e-6 * std::max(1.0, std::fabs(run.figures.obj_val)))
        << label;
    small_miqcp::expect_feasible(m, run.x, 1e-6, label, 1e-5);
    EXPECT_NEAR(small_miqcp::objective_value(m, run.x), run.figures.obj_val, 1e-6 * scale)
        << label;
}

// ---- Models ----

// min -x y with x + y <= 2 on [0, 2]^2, optimum -1; with an integer column
// k in [0, 3] (objective k) when asked, so that the MIP path runs.
SmallMiqcp bilinear(bool with_integer) {
    SmallMiqcp m{"bilinear", {0.0, 0.0}, {0.0, 0.0}, {2.0, 2.0}, {'C', 'C'}, {},
                 {{{0, 1}, {1.0, 1.0}, '<', 2.0}}};
    m.qobj = {{0}, {1}, {-1.0}};
    if (with_integer) {
        m.obj.push_back(1.0);
        m.lb.push_back(0.0);
        m.ub.push_back(3.0);
        m.types.push_back('I');
    }
    return m;
}

// Haverly's pooling problem in flow form: crudes A and B into the pool,
// crude C straight to the blends X and Y.  Variables: 0 A to pool, 1 B to
// pool, 2 C to X, 3 C to Y, 4 pool to X, 5 pool to Y, 6 pool sulphur.
SmallMiqcp haverly(int which) {
    const double demand_x = which == 2 ? 600.0 : 100.0;
    const double cost_b = which == 3 ? 13.0 : 16.0;
    SmallMiqcp m;
    m.name = "haverly" + std::to_string(which);
    // Costs 6, cost_b, 10 for the crudes; prices 9 (X) and 15 (Y).
    m.obj = {6.0, cost_b, 10.0 - 9.0, 10.0 - 15.0, -9.0, -15.0, 0.0};
    m.lb = {0, 0, 0, 0, 0, 0, 1.0};
    m.ub = {800, 800, demand_x, 200, demand_x, 200, 3.0};
    m.types.assign(7, 'C');
    m.linear = {{{0, 1, 4, 5}, {1, 1, -1, -1}, '=', 0.0},
                {{2, 4}, {1, 1}, '<', demand_x},
                {{3, 5}, {1, 1}, '<', 200.0}};
    // Sulphur balance of the pool, and the sulphur limits of X (2.5) and Y
    // (1.5) with crude C at 2.
    m.quadratic = {{{0, 1}, {3.0, 1.0}, {6, 6}, {4, 5}, {-1.0, -1.0}, '=', 0.0},
                   {{2, 4}, {-0.5, -2.5}, {6}, {4}, {1.0}, '<', 0.0},
                   {{3, 5}, {0.5, -1.5}, {6}, {5}, {1.0}, '<', 0.0}};
    return m;
}

// A MIQCP whose products each pair an integer (k1, k2 in [0, 3]) with a
// continuous column (x1, x2 in [0, 4]); variables k1, k2, x1, x2.
SmallMiqcp integer_products() {
    SmallMiqcp m;
    m.name = "integer products";
    m.obj = {1.0, 0.5, 3.0, 1.0};
    m.lb = {0, 0, 0, 0};
    m.ub = {3, 3, 4, 4};
    m.types = {'I', 'I', 'C', 'C'};
    m.qobj = {{0, 1}, {2, 3}, {-1.0, -2.0}};
    m.linear = {{{2, 3}, {1, 1}, '<', 5.0}, {{0, 1}, {1, 1}, '>', 1.0}};
    m.quadratic = {{{}, {}, {1, 0}, {2, 3}, {1.0, 1.0}, '<', 6.0},
                   {{3}, {-1.0}, {0}, {2}, {1.0}, '>', -2.0}};
    return m;
}

// A random MIQCP of the same kind: integers k1, k2 in [0, 3], continuous
// x1, x2, x3 in [0, 4] (variables 0 to 4), an objective and a '<' row with
// products k_i x_j of coefficients in [-2, 2] in steps of 1/2, and a budget
// row on the x.
SmallMiqcp random_integer_products(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> step(-4, 4);
    SmallMiqcp m;
    m.name = "integer products seed " + std::to_string(seed);
    m.lb = {0, 0, 0, 0, 0};
    m.ub = {3, 3, 4, 4, 4};
    m.types = {'I', 'I', 'C', 'C', 'C'};
    for (int j = 0; j < 5; j++) m.obj.push_back(step(rng) / 2.0);
    QRow row{{}, {}, {}, {}, {}, '<', 4.0 + std::abs(step(rng))};
    for (int i = 0; i < 2; i++) {
        for (int j = 2; j < 5; j++) {
            const double a = step(rng) / 2.0, b = step(rng) / 2.0;
            if (a != 0.0) {
                m.qobj.qi.push_back(i);
                m.qobj.qj.push_back(j);
                m.qobj.qv.push_back(a);
            }
            if (b != 0.0) {
                row.qi.push_back(i);
                row.qj.push_back(j);
                row.qv.push_back(b);
            }
        }
    }
    m.quadratic = {row};
    m.linear = {{{2, 3, 4}, {1, 1, 1}, '<', 6.0}};
    return m;
}

// A box-constrained QP min 1/2 x^T Q x + c^T x over [0, 1]^n with Q
// symmetric, entries in [-1, 1] in steps of 1/8, and c likewise; with
// convex_leaning, each diagonal entry is |v| + 1/2 instead, so that Q is
// mostly positive and the optima lie inside faces rather than at vertices.
struct BoxQp {
    int n;
    std::vector<double> q;  // n x n, row-major
    std::vector<double> c;
};

BoxQp random_box_qp(int n, unsigned seed, bool convex_leaning) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> step(-8, 8);
    BoxQp b{n, std::vector<double>(size_t(n * n)), std::vector<double>(size_t(n))};
    for (int i = 0; i < n; i++) {
        b.c[size_t(i)] = step(rng) / 8.0;
        for (int j = i; j < n; j++) {
            const double v = step(rng) / 8.0;
            const double w = i == j && convex_leaning ? std::fabs(v) + 0.5 : v;
            b.q[size_t(i * n + j)] = w;
            b.q[size_t(j * n + i)] = w;
        }
    }
    return b;
}

SmallMiqcp box_qp_model(const BoxQp &b) {
    const int n = b.n;
    SmallMiqcp m;
    m.name = "box qp";
    m.obj = b.c;
    m.lb.assign(size_t(n), 0.0);
    m.ub.assign(size_t(n), 1.0);
    m.types.assign(size_t(n), 'C');
    for (int i = 0; i < n; i++) {
        for (int j = i; j < n; j++) {
            const double v = i == j ? 0.5 * b.q[size_t(i * n + i)] : b.q[size_t(i * n + j)];
            if (v == 0.0) continue;
            m.qobj.qi.push_back(i);
            m.qobj.qj.push_back(j);
            m.qobj.qv.push_back(v);
        }
    }
    return m;
}

// The global optimum of a box QP: over the 3^n faces (each variable at 0,
// at 1, or free), the stationary point of the face where it is unique and
// inside the box.  Every local minimum is the stationary point of the face
// it lies in; a face with a singular system has its minima on its
// boundary, in another face.
double box_qp_enumerated(const BoxQp &b) {
    const int n = b.n;
    std::vector<int> state(size_t(n), 0);
    double best = INFINITY;
    std::vector<double> x(static_cast<size_t>(n)), a, r;
    std::vector<int> free_vars;
    for (;;) {
        free_vars.clear();
        for (int j = 0; j < n; j++) {
            if (state[size_t(j)] == 2) free_vars.push_back(j);
            else x[size_t(j)] = state[size_t(j)];
        }
        const int f = int(free_vars.size());
        a.assign(size_t(f * f), 0.0);
        r.assign(size_t(f), 0.0);
        for (int p = 0; p < f; p++) {
            const int i = free_vars[size_t(p)];
            r[size_t(p)] = -b.c[size_t(i)];
            for (int j = 0; j < n; j++)
                if (state[size_t(j)] != 2) r[size_t(p)] -= b.q[size_t(i * n + j)] * x[size_t(j)];
            for (int s = 0; s < f; s++)
                a[size_t(p * f + s)] = b.q[size_t(i * n + free_vars[size_t(s)])];
        }
        // Gaussian elimination with partial pivoting.
        bool ok = true;
        for (int k = 0; k < f && ok; k++) {
            int piv = k;
            for (int p = k + 1; p < f; p++)
                if (std::fabs(a[size_t(p * f + k)]) > std::fabs(a[size_t(piv * f + k)])) piv = p;
            if (std::fabs(a[size_t(piv * f + k)]) < 1e-10) {
                ok = false;
                break;
            }
            if (piv != k) {
                for (int s = 0; s < f; s++) std::swap(a[size_t(k * f + s)], a[size_t(piv * f + s)]);
                std::swap(r[size_t(k)], r[size_t(piv)]);
            }
            for (int p = k + 1; p < f; p++) {
                const double t = a[size_t(p * f + k)] / a[size_t(k * f + k)];
                for (int s = k; s < f; s++) a[size_t(p * f + s)] -= t * a[size_t(k * f + s)];
                r[size_t(p)] -= t * r[size_t(k)];
            }
        }
        if (ok) {
            for (int k = f - 1; k >= 0; k--) {
                double v = r[size_t(k)];
                for (int s = k + 1; s < f; s++) v -= a[size_t(k * f + s)] * r[size_t(s)];
                r[size_t(k)] = v / a[size_t(k * f + k)];
            }
            for (int p = 0; p < f && ok; p++) {
                const double v = r[size_t(p)];
                ok = v >= -1e-12 && v <= 1.0 + 1e-12;
                x[size_t(free_vars[size_t(p)])] = std::clamp(v, 0.0, 1.0);
            }
        }
        if (ok) {
            double v = 0.0;
            for (int i = 0; i < n; i++) {
                v += b.c[size_t(i)] * x[size_t(i)];
                for (int j = 0; j < n; j++)
                    v += 0.5 * b.q[size_t(i * n + j)] * x[size_t(i)] * x[size_t(j)];
            }
            best = std::min(best, v);
        }
        int j = 0;
        while (j < n && state[size_t(j)] == 2) state[size_t(j++)] = 0;
        if (j == n) break;
        state[size_t(j)]++;
    }
    return best;
}

// ---- Refusals ----

class NonconvexRefusals : public QuietEnvTest {};

TEST_F(NonconvexRefusals, NonConvexZeroRefusesWithTheMessages) {
    struct Case {
        const char *what;
        SmallMiqcp model;
        int code;
        std::vector<std::string> prefixes;
    };
    // Variables y, z (or x, y, z) continuous in [-1, 1] and k integer.
    SmallMiqcp objective{"objective yz", {0.0, 0.0, 1.0}, {-1, -1, 0}, {1, 1, 3},
                         {'C', 'C', 'I'}, {}, {}};
    objective.qobj = {{0}, {1}, {1.0}};
    SmallMiqcp equality{"xy = 1", {1.0, 1.0, 1.0}, {0, 0, 0}, {4, 4, 3}, {'C', 'C', 'I'},
                        {{{}, {}, {0}, {1}, {1.0}, '=', 1.0}}, {}};
    SmallMiqcp constraint{"indefinite row", {1.0, 1.0, 1.0, 1.0}, {-1, -1, -1, 0},
                          {1, 1, 1, 3}, {'C', 'C', 'C', 'I'},
                          {{{}, {}, {0, 1, 2, 0, 1}, {0, 1, 2, 1, 2}, {1, 1, 1, 4, 4}, '<', 1.0}},
                          {}};
    const std::vector<Case> cases = {
        {"objective", objective, 10020,
         {"Objective Q not PSD (negative diagonal entry). Set NonConvex parameter to -1 or 2 to "
          "solve model.",
          "Objective Q not PSD (diagonal adjustment of"}},
        {"equality", equality, 10021, {"Quadratic equality constraints are non-convex."}},
        {"constraint", constraint, 10020, {"Constraint Q not PSD ("}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome run;
        ASSERT_NO_FATAL_FAILURE(run_model(env, c.model, {{"NonConvex", 0}}, &run));
        EXPECT_EQ(run.rc, c.code);
        bool matched = false;
        for (const std::string &p : c.prefixes) matched = matched || run.error.rfind(p, 0) == 0;
        EXPECT_TRUE(matched) << run.error;
    }
}

// ---- Global answers ----

struct GlobalSetting {
    int nonconvex;
    int threads;
};

std::vector<GlobalSetting> global_settings() {
    return {{2, 1}, {-1, 1}, {2, 8}, {-1, 8}};
}

std::string setting_label(const SmallMiqcp &m, const GlobalSetting &s) {
    return m.name + " NonConvex " + std::to_string(s.nonconvex) + " Threads " +
           std::to_string(s.threads);
}

// Every setting of global_settings, each run twice: the global optimum, and
// the same figures the second time.
void expect_global_everywhere(KSMenv *env, const SmallMiqcp &m, double optimum,
                              const Params &extra = {}, double mip_gap = -1.0) {
    for (const GlobalSetting &s : global_settings()) {
        const std::string label = setting_label(m, s);
        Params params = {{"NonConvex", s.nonconvex}, {"Threads", s.threads}, {"Seed", 3}};
        params.insert(params.end(), extra.begin(), extra.end());
        Outcome first, second;
        ASSERT_NO_FATAL_FAILURE(run_model(env, m, params, &first, mip_gap));
        ASSERT_NO_FATAL_FAILURE(expect_global_answer(m, first, optimum, label));
        ASSERT_NO_FATAL_FAILURE(run_model(env, m, params, &second, mip_gap));
        SCOPED_TRACE(label + ", repeated");
        expect_same_run(first.figures, second.figures);
    }
}

class NonconvexGlobal : public QuietEnvTest {};

TEST_F(NonconvexGlobal, BilinearObjective) {
    const SmallMiqcp m = bilinear(false);
    ASSERT_NO_FATAL_FAILURE(expect_global_everywhere(env, m, -1.0));
    ASSERT_NO_FATAL_FAILURE(expect_global_everywhere(env, m, -1.0, {{"KEST_PAR_ADAPTCONS", 2}}));
    // The same with an integer column that the MIP path takes directly.
    ASSERT_NO_FATAL_FAILURE(expect_global_everywhere(env, bilinear(true), -1.0));
    // max x y, whose bound lies above the objective.
    SmallMiqcp max = bilinear(false);
    max.name = "bilinear max";
    max.sense = -1;
    max.qobj.qv = {1.0};
    ASSERT_NO_FATAL_FAILURE(expect_global_everywhere(env, max, 1.0));
}

TEST_F(NonconvexGlobal, AutomaticNonConvexSaysItSolvesAsAMip) {
    Outcome run;
    ASSERT_NO_FATAL_FAILURE(run_model(env, bilinear(false), {{"NonConvex", -1}}, &run));
    EXPECT_NE(run.log.find("Continuous model is non-convex -- solving as a MIP"),
              std::string::npos)
        << run.log;
    ASSERT_NO_FATAL_FAILURE(expect_global_answer(bilinear(false), run, -1.0, "NonConvex -1"));
}

TEST_F(NonconvexGlobal, HaverlyPooling) {
    const double optima[] = {-400.0, -600.0, -750.0};
    for (int which = 1; which <= 3; which++) {
        SCOPED_TRACE(which);
        ASSERT_NO_FATAL_FAILURE(expect_global_everywhere(env, haverly(which), optima[which - 1]));
    }
}

TEST_F(NonconvexGlobal, IntegerTimesContinuousAgainstEnumeration) {
    std::vector<SmallMiqcp> models = {integer_products()};
    for (unsigned seed : {11u, 12u, 13u}) models.push_back(random_integer_products(seed));
    for (const SmallMiqcp &m : models) {
        const double optimum = small_miqcp::enumerated_optimum(env, m);
        ASSERT_LT(optimum, 1e99) << m.name;
        ASSERT_NO_FATAL_FAILURE(expect_global_everywhere(env, m, optimum));
    }
}

class NonconvexBoxQp : public QuietEnvTest {};

TEST_F(NonconvexBoxQp, FacesEnumerationTable) {
    const std::vector<int> sizes =
        SANITIZER_BUILD ? std::vector<int>{3, 5} : std::vector<int>{3, 5, 8, 10};
    // The default MIPGap (1e-4) lets a search stop that far from the
    // optimum, which these models with optima inside faces show: the runs
    // ask for the accuracy the check demands.
    for (bool convex_leaning : {false, true}) {
        for (int n : sizes) {
            for (unsigned seed : {1u, 2u, 3u}) {
                const BoxQp b = random_box_qp(n, seed + 100u * unsigned(n), convex_leaning);
                SmallMiqcp m = box_qp_model(b);
                m.name = std::string(convex_leaning ? "convex-leaning " : "") + "box qp n " +
                         std::to_string(n) + " seed " + std::to_string(seed);
                const double optimum = box_qp_enumerated(b);
                ASSERT_NO_FATAL_FAILURE(expect_global_everywhere(env, m, optimum, {}, 1e-9));
            }
        }
    }
}

// ---- Semi-continuous factors ----

// The optimum of a x^2 + b x y + c x over x semi-continuous in [l, u] (or
// 0) and y in [yl, yu]: off gives 0; on, the objective is linear in y, so
// y sits at a bound, and the convex or concave quadratic in x is
// minimised over [l, u] by its vertex or an end.
double semicont_enumerated(double a, double b, double c, double l, double u, double yl,
                           double yu) {
    double best = 0.0;
    for (double y : {yl, yu}) {
        std::vector<double> xs = {l, u};
        const double lin = b * y + c;
        if (a > 0.0) xs.push_back(std::clamp(-lin / (2.0 * a), l, u));
        for (double x : xs) best = std::min(best, a * x * x + lin * x);
    }
    return best;
}

class NonconvexSemicont : public QuietEnvTest {};

TEST_F(NonconvexSemicont, SemicontinuousFactorIsNoBinary) {
    struct Case {
        const char *what;
        double a, b, c;
    };
    // x in [0.3, 0.9] or 0, y in [0, 1].  Read as binary, x^2 would become
    // x and x y a product of a 0-1 factor.
    const std::vector<Case> cases = {
        {"x y", 0.0, -1.5, 0.6},
        {"x^2 and x y", 1.0, -1.5, 0.0},
        {"x^2", 1.0, 0.0, -0.8},
        {"concave x^2", -1.0, 0.0, 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SmallMiqcp m{c.what, {c.c, 0.0}, {0.3, 0.0}, {0.9, 1.0}, {'S', 'C'}, {}, {}};
        if (c.a != 0.0) {
            m.qobj.qi.push_back(0);
            m.qobj.qj.push_back(0);
            m.qobj.qv.push_back(c.a);
        }
        if (c.b != 0.0) {
            m.qobj.qi.push_back(0);
            m.qobj.qj.push_back(1);
            m.qobj.qv.push_back(c.b);
        }
        const double optimum = semicont_enumerated(c.a, c.b, c.c, 0.3, 0.9, 0.0, 1.0);
        for (int nonconvex : {-1, 2}) {
            for (int prelin : {-1, 1}) {
                const std::string label = std::string(c.what) + " NonConvex " +
                                          std::to_string(nonconvex) + " PreQLinearize " +
                                          std::to_string(prelin);
                const Params params = {{"NonConvex", nonconvex}, {"PreQLinearize", prelin}};
                Outcome run, again;
                ASSERT_NO_FATAL_FAILURE(run_model(env, m, params, &run));
                EXPECT_NE(run.rc, 10020) << label << ": " << run.error;
                ASSERT_NO_FATAL_FAILURE(expect_global_answer(m, run, optimum, label));
                ASSERT_NO_FATAL_FAILURE(run_model(env, m, params, &again));
                SCOPED_TRACE(label + ", repeated");
                expect_same_run(run.figures, again.figures);
            }
        }
    }
}

}  // namespace
