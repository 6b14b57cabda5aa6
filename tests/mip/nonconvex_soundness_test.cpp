// Soundness of the global search on models whose relaxation is not exact:
// a parabola y = x0^2, stated as the quadratic equality y - x0^2 = 0 or as
// the function constraint y = x0^2 (POW 2), with a linear objective over
// x0, y and an optional column x1 in one linear row.  The relaxation of
// such a node is never integral in the sense of a MIP, so nothing learnt
// from an incumbent may be used as if it were.  Each model, the two that
// ended with a wrong optimum and random variants of them, is checked
// against a fine search over x0 (x1 then has a closed form): Status,
// ObjVal, ObjBound, the point recomputed against the model as built, and
// repeated runs that give the same figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e30;

using Params = std::vector<std::pair<std::string, int>>;

// min d0 x0 + d2 y (+ d1 x1) subject to y = x0^2 and
// a0 x0 + y (+ x1) <= rhs, x0 in [l0, u0], y free or y >= 0, x1 in
// [l1, u1].  Columns: x0, y, then x1 when present.
struct Parabola {
    std::string name;
    double d0, d2;
    double l0, u0;
    bool y_free;
    double a0;
    double rhs;
    bool has_x1 = false;
    double d1 = 0.0, l1 = 0.0, u1 = 0.0;
};

// The best x1 for a given x0, or false when no x1 satisfies the row.
bool best_x1(const Parabola &p, double x0, double *x1) {
    const double room = p.rhs - p.a0 * x0 - x0 * x0;
    if (!p.has_x1) {
        *x1 = 0.0;
        return room >= 0.0;
    }
    const double top = std::min(p.u1, room);
    if (top < p.l1) return false;
    *x1 = p.d1 < 0.0 ? top : p.l1;
    return true;
}

double reduced_value(const Parabola &p, double x0) {
    double x1 = 0.0;
    if (!best_x1(p, x0, &x1)) return INFINITY;
    return p.d0 * x0 + p.d2 * x0 * x0 + p.d1 * x1;
}

// The minimum over x0 of the objective with y = x0^2 and x1 at its best: a
// grid of 20001 points, then a pattern search from the best ten.
double parabola_optimum(const Parabola &p) {
    const int steps = 20000;
    std::vector<std::pair<double, double>> best;
    for (int i = 0; i <= steps; i++) {
        const double x0 = p.l0 + (p.u0 - p.l0) * i / steps;
        best.emplace_back(reduced_value(p, x0), x0);
    }
    std::partial_sort(best.begin(), best.begin() + 10, best.end());
    double result = best[0].first;
    for (int s = 0; s < 10; s++) {
        double x = best[size_t(s)].second, v = best[size_t(s)].first;
        for (double h = (p.u0 - p.l0) / steps; h > 1e-12;) {
            bool moved = false;
            for (double dir : {-1.0, 1.0}) {
                const double q = std::clamp(x + dir * h, p.l0, p.u0);
                const double w = reduced_value(p, q);
                if (w < v) {
                    v = w;
                    x = q;
                    moved = true;
                }
            }
            if (!moved) h *= 0.5;
        }
        result = std::min(result, v);
    }
    return result;
}

int column_count(const Parabola &p) { return p.has_x1 ? 3 : 2; }

double objective_at(const Parabola &p, const std::vector<double> &x) {
    return p.d0 * x[0] + p.d2 * x[1] + (p.has_x1 ? p.d1 * x[2] : 0.0);
}

// The model as the test builds it: the relation y = x0^2 as a quadratic
// equality or (as_function) as a POW constraint under FuncNonlinear 1.
int build_parabola(KSMenv *env, const Parabola &p, bool as_function, KSMmodel **model) {
    const int n = column_count(p);
    std::vector<double> obj = {p.d0, p.d2}, lb = {p.l0, p.y_free ? -INF : 0.0}, ub = {p.u0, INF};
    std::vector<int> ind = {0, 1};
    std::vector<double> val = {p.a0, 1.0};
    if (p.has_x1) {
        obj.push_back(p.d1);
        lb.push_back(p.l1);
        ub.push_back(p.u1);
        ind.push_back(2);
        val.push_back(1.0);
    }
    int rc = KSMnewmodel(env, model, p.name.c_str(), n, obj.data(), lb.data(), ub.data(), nullptr,
                         nullptr);
    if (rc == 0) rc = KSMaddconstr(*model, int(ind.size()), ind.data(), val.data(), '<', p.rhs, nullptr);
    if (rc == 0 && as_function) rc = KSMaddgenconstrPow(*model, nullptr, 0, 1, 2.0, "");
    if (rc == 0 && !as_function) {
        int li = 1, qi = 0, qj = 0;
        double lv = 1.0, qv = -1.0;
        rc = KSMaddqconstr(*model, 1, &li, &lv, 1, &qi, &qj, &qv, '=', 0.0, nullptr);
    }
    if (rc == 0) rc = KSMupdatemodel(*model);
    return rc;
}

struct Outcome {
    int rc = 0;
    std::string error;
    std::string log;
    MipRunFigures figures;
    std::vector<double> x;
};

// One global solve; `heuristics` sets the Heuristics parameter when it is
// not negative.
void run_parabola(KSMenv *env, const Parabola &p, bool as_function, const Params &params,
                  Outcome *out, double heuristics = -1.0) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(build_parabola(env, p, as_function, &model), 0) << p.name;
    KSMenv *menv = KSMgetenv(model);
    // A node limit far above what these models need ends a runaway search
    // as a failure rather than a hang; the gap asks for the accuracy the
    // check demands.
    EXPECT_EQ(KSMsetdblparam(menv, "NodeLimit", 50000), 0);
    EXPECT_EQ(KSMsetdblparam(menv, "MIPGap", 1e-9), 0);
    EXPECT_EQ(KSMsetintparam(menv, "NonConvex", 2), 0);
    if (as_function) {
        EXPECT_EQ(KSMsetintparam(menv, "FuncNonlinear", 1), 0);
    }
    if (heuristics >= 0.0) {
        EXPECT_EQ(KSMsetdblparam(menv, "Heuristics", heuristics), 0);
    }
    for (const auto &[name, value] : params)
        ASSERT_EQ(KSMsetintparam(menv, name.c_str(), value), 0) << name;
    capture_model_log(model, &out->log);
    out->rc = KSMoptimize(model);
    if (out->rc != 0) {
        out->error = KSMgeterrormsg(menv);
        KSMfreemodel(model);
        return;
    }
    read_mip_run_figures(model, &out->figures);
    int sols = 0;
    EXPECT_EQ(KSMgetintattr(model, "SolCount", &sols), 0);
    out->x.assign(size_t(column_count(p)), 0.0);
    if (sols > 0) {
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, column_count(p), out->x.data()), 0);
    }
    KSMfreemodel(model);
}

// Optimal at `optimum`, the bound not above the objective, and the point
// within the bounds, the row and y = x0^2 (1e-6), with the objective it
// reports.  The objective is checked to a relative 1e-6 plus what the
// feasibility tolerance of y = x0^2 and of the row is worth at the costs
// of y and x1: a point that uses it lies that much below the optimum.
void expect_parabola_answer(const Parabola &p, const Outcome &run, double optimum,
                            const std::string &label) {
    ASSERT_EQ(run.rc, 0) << label << ": " << run.error;
    ASSERT_EQ(run.figures.status, KSM_OPTIMAL) << label << "\n" << run.log;
    const double scale = std::max(1.0, std::fabs(optimum));
    const double slack = 1e-6 * (std::fabs(p.d2) + std::fabs(p.d1));
    EXPECT_NEAR(run.figures.obj_val, optimum, 1e-6 * scale + slack) << label << "\n" << run.log;
    EXPECT_LE(run.figures.obj_bound, run.figures.obj_val + 1e-6 * scale) << label;
    EXPECT_GE(run.figures.obj_bound, optimum - 1e-6 * scale - slack) << label;
    const std::vector<double> &x = run.x;
    const double tol = 1e-6;
    EXPECT_GE(x[0], p.l0 - tol) << label;
    EXPECT_LE(x[0], p.u0 + tol) << label;
    if (!p.y_free) {
        EXPECT_GE(x[1], -tol) << label;
    }
    if (p.has_x1) {
        EXPECT_GE(x[2], p.l1 - tol) << label;
        EXPECT_LE(x[2], p.u1 + tol) << label;
    }
    const double activity = p.a0 * x[0] + x[1] + (p.has_x1 ? x[2] : 0.0);
    EXPECT_LE(activity, p.rhs + tol * std::max(1.0, std::fabs(p.rhs))) << label;
    EXPECT_NEAR(x[1], x[0] * x[0], tol) << label << ": y = x0^2 violated";
    EXPECT_NEAR(objective_at(p, x), run.figures.obj_val, 1e-6 * scale) << label;
}

// The model with one column, which ended at -0.0685966 with its bound
// equal to it; the optimum -0.1023319 lies at x0 = -0.24445.
Parabola single_column(bool y_free) {
    Parabola p{"single column, y ", 0.837222, 1.71242, -1.25854, 0.758262, y_free, 1.0, 10.0};
    p.name += y_free ? "free" : ">= 0";
    return p;
}

// The same parabola beside x1, which ended at -1.0862; optimum -1.17829.
Parabola with_second_column(bool y_free) {
    Parabola p{"with x1, y ", 0.837222, 1.71242, -1.25854, 0.758262, y_free, 0.0, 100.0};
    p.name += y_free ? "free" : ">= 0";
    p.has_x1 = true;
    p.d1 = 0.531816;
    p.l1 = -2.02318;
    p.u1 = 1.00618;
    return p;
}

// A random variant: costs, bounds and the row drawn around the two models
// above; the row is loose or (with x1 of negative cost) tight enough to
// bind, and the cost of y is sometimes negative, which puts the optimum at
// an end of x0.
Parabola random_parabola(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Parabola p;
    p.name = "random parabola seed " + std::to_string(seed);
    p.d0 = -2.0 + 4.0 * unit(rng);
    p.d2 = unit(rng) < 0.2 ? -0.5 - unit(rng) : 0.3 + 2.0 * unit(rng);
    p.l0 = -2.0 + 1.5 * unit(rng);
    p.u0 = 0.2 + 1.3 * unit(rng);
    p.y_free = unit(rng) < 0.5;
    p.has_x1 = unit(rng) < 0.6;
    p.a0 = unit(rng) < 0.5 ? 0.0 : 1.0;
    const bool tight = unit(rng) < 0.5;
    p.rhs = tight ? 0.3 + unit(rng) : 10.0 + 90.0 * unit(rng);
    if (p.has_x1) {
        p.d1 = (unit(rng) < 0.5 ? -1.0 : 1.0) * (0.2 + unit(rng));
        p.l1 = -2.5 + 2.0 * unit(rng);
        p.u1 = 0.5 + unit(rng);
    }
    return p;
}

class NonconvexSoundness : public QuietEnvTest {};

TEST_F(NonconvexSoundness, ParabolaModelsReachTheirOptimum) {
    std::vector<Parabola> models;
    for (bool y_free : {true, false}) {
        models.push_back(single_column(y_free));
        models.push_back(with_second_column(y_free));
    }
    // The known optima of the two models, as a check of the search below.
    EXPECT_NEAR(parabola_optimum(models[0]), -0.1023319, 1e-6);
    EXPECT_NEAR(parabola_optimum(models[1]), -1.17829, 1e-5);
    for (const Parabola &p : models) {
        const double optimum = parabola_optimum(p);
        for (bool as_function : {false, true})
            for (int threads : {1, 8})
                for (int heuristics : {-1, 0}) {
                    const std::string label =
                        p.name + (as_function ? ", POW" : ", quadratic row") + ", Threads " +
                        std::to_string(threads) + (heuristics == 0 ? ", no heuristics" : "");
                    Outcome run;
                    ASSERT_NO_FATAL_FAILURE(run_parabola(env, p, as_function,
                                                         {{"Threads", threads}}, &run,
                                                         heuristics == 0 ? 0.0 : -1.0));
                    ASSERT_NO_FATAL_FAILURE(expect_parabola_answer(p, run, optimum, label));
                }
    }
}

TEST_F(NonconvexSoundness, RandomParabolasMatchTheGridSearch) {
    const unsigned seeds = SANITIZER_BUILD ? 6 : 24;
    for (unsigned seed = 1; seed <= seeds; seed++) {
        const Parabola p = random_parabola(seed);
        const double optimum = parabola_optimum(p);
        ASSERT_LT(optimum, 1e99) << p.name;
        for (bool as_function : {false, true}) {
            const std::string label = p.name + (as_function ? ", POW" : ", quadratic row");
            Outcome run;
            ASSERT_NO_FATAL_FAILURE(run_parabola(env, p, as_function, {{"Threads", 1}}, &run));
            ASSERT_NO_FATAL_FAILURE(expect_parabola_answer(p, run, optimum, label));
        }
    }
}

TEST_F(NonconvexSoundness, RepeatedRunsGiveTheSameFigures) {
    for (bool as_function : {false, true})
        for (int threads : {1, 8}) {
            const Parabola p = with_second_column(true);
            const Params params = {{"Threads", threads}, {"Seed", 5}};
            Outcome a, b;
            ASSERT_NO_FATAL_FAILURE(run_parabola(env, p, as_function, params, &a));
            ASSERT_NO_FATAL_FAILURE(run_parabola(env, p, as_function, params, &b));
            ASSERT_EQ(a.rc, 0) << a.error;
            ASSERT_EQ(b.rc, 0) << b.error;
            SCOPED_TRACE(p.name + (as_function ? ", POW" : ", quadratic row") + ", Threads " +
                         std::to_string(threads));
            expect_same_run(a.figures, b.figures);
        }
}

}  // namespace
