// Searches of small convex mixed-integer models with quadratic rows by
// outer approximation (MIQCPMethod 1, one thread) at each
// outer-approximation level: the optimum is the best continuous solve over
// every integer assignment, and the point the search returns satisfies the
// rows, bounds and integrality.  What the search cannot solve right is
// refused.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cut_log_lines.h"
#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "test_env.h"

namespace {

struct QRow {
    std::vector<int> li;
    std::vector<double> lv;
    std::vector<int> qi, qj;
    std::vector<double> qv;
    char sense;
    double rhs;
};

struct LRow {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

struct SmallMiqcp {
    const char *name;
    std::vector<double> obj, lb, ub;
    std::vector<char> types;
    std::vector<QRow> quadratic;
    std::vector<LRow> linear;
};

int load(KSMenv *env, const SmallMiqcp &m, const std::vector<double> &lb,
         const std::vector<double> &ub, const std::vector<char> &types, KSMmodel **out) {
    int rc = KSMnewmodel(env, out, m.name, int(m.obj.size()), const_cast<double *>(m.obj.data()),
                         const_cast<double *>(lb.data()), const_cast<double *>(ub.data()),
                         const_cast<char *>(types.data()), nullptr);
    for (const LRow &r : m.linear) {
        if (rc != 0) break;
        rc = KSMaddconstr(*out, int(r.ind.size()), const_cast<int *>(r.ind.data()),
                          const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr);
    }
    for (const QRow &q : m.quadratic) {
        if (rc != 0) break;
        rc = KSMaddqconstr(*out, int(q.li.size()), const_cast<int *>(q.li.data()),
                           const_cast<double *>(q.lv.data()), int(q.qv.size()),
                           const_cast<int *>(q.qi.data()), const_cast<int *>(q.qj.data()),
                           const_cast<double *>(q.qv.data()), q.sense, q.rhs, nullptr);
    }
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

// The best objective of the continuous solves over every integer
// assignment in the box (each integer column fixed, the rest solved by the
// barrier without presolve); 1e100 when none is feasible.
double enumerated_optimum(KSMenv *env, const SmallMiqcp &m) {
    const size_t n = m.obj.size();
    std::vector<double> lb = m.lb, ub = m.ub;
    std::vector<char> cont(n, 'C');
    double best = 1e100;
    std::function<void(size_t)> walk = [&](size_t j) {
        if (j == n) {
            KSMmodel *model = nullptr;
            EXPECT_EQ(load(env, m, lb, ub, cont, &model), 0);
            EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Method", 2), 0);
            EXPECT_EQ(KSMsetdblparam(KSMgetenv(model), "BarQCPConvTol", 1e-9), 0);
            EXPECT_EQ(KSMsetintparam(KSMgetenv(model), "Presolve", 0), 0);
            EXPECT_EQ(KSMoptimize(model), 0);
            int status = 0;
            EXPECT_EQ(KSMgetintattr(model, "Status", &status), 0);
            double obj = 1e100;
            if (status == KSM_OPTIMAL) {
                EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
            }
            best = std::min(best, obj);
            KSMfreemodel(model);
            return;
        }
        if (m.types[j] == 'C') {
            walk(j + 1);
            return;
        }
        for (double v = m.lb[j]; v <= m.ub[j]; v += 1.0) {
            lb[j] = ub[j] = v;
            walk(j + 1);
        }
        lb[j] = m.lb[j];
        ub[j] = m.ub[j];
    };
    walk(0);
    return best;
}

struct Answer {
    MipRunFigures figures;
    std::vector<double> x;
    std::string log;
};

// KSMoptimize of the model with the given parameters (Presolve -1 the
// default).
void search(KSMenv *env, const SmallMiqcp &m, int miqcp_method, int oa_cuts, Answer *out,
            int presolve = -1) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(load(env, m, m.lb, m.ub, m.types, &model), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "MIQCPMethod", miqcp_method), 0);
    ASSERT_EQ(KSMsetintparam(menv, "OACuts", oa_cuts), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    capture_model_log(model, &out->log);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(menv);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &out->figures));
    out->x.assign(m.obj.size(), 0.0);
    if (out->figures.status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(m.obj.size()), out->x.data()), 0);
    }
    KSMfreemodel(model);
}

// Bounds, integrality and rows at x, within tol.
void expect_feasible(const SmallMiqcp &m, const std::vector<double> &x, double tol,
                     const std::string &label) {
    ASSERT_EQ(x.size(), m.obj.size()) << label;
    for (size_t j = 0; j < x.size(); j++) {
        EXPECT_GE(x[j], m.lb[j] - tol) << label << " column " << j;
        EXPECT_LE(x[j], m.ub[j] + tol) << label << " column " << j;
        if (m.types[j] != 'C') {
            EXPECT_NEAR(x[j], std::round(x[j]), 1e-6) << label << " " << j;
        }
    }
    auto check = [&](double a, char sense, double rhs, const char *what) {
        const double scale = std::max(1.0, std::fabs(rhs));
        if (sense != '>') {
            EXPECT_LE(a, rhs + tol * scale) << label << " " << what;
        }
        if (sense != '<') {
            EXPECT_GE(a, rhs - tol * scale) << label << " " << what;
        }
    };
    for (const LRow &r : m.linear) {
        double a = 0.0;
        for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[r.ind[k]];
        check(a, r.sense, r.rhs, "linear row");
    }
    for (const QRow &q : m.quadratic) {
        double a = 0.0;
        for (size_t k = 0; k < q.li.size(); k++) a += q.lv[k] * x[q.li[k]];
        for (size_t k = 0; k < q.qv.size(); k++) a += q.qv[k] * x[q.qi[k]] * x[q.qj[k]];
        check(a, q.sense, q.rhs, "quadratic row");
    }
}

// min -x - y over the ball x^2 + y^2 <= 4 with x integer in [0, 2]; free:
// both columns without bounds, so that only the row bounds the linear
// relaxation.
SmallMiqcp ball(char sense, bool free = false) {
    const double s = sense == '>' ? -1.0 : 1.0;
    const double inf = KSM_INFINITY;
    return {sense == '>' ? "ball >=" : "ball",
            {-1.0, -1.0},
            {free ? -inf : 0.0, free ? -inf : -10.0},
            {free ? inf : 2.0, free ? inf : 10.0},
            {'I', 'C'},
            {{{}, {}, {0, 1}, {0, 1}, {s, s}, sense, s * 4.0}},
            {}};
}

std::vector<SmallMiqcp> models() {
    return {
        ball('<'),
        ball('>'),
        // A second-order cone x^2 + y^2 <= t^2, t >= 0, with integer x, y
        // and a budget on them.
        {"cone",
         {1.0, -1.3, -0.7},
         {0.0, -3.0, -3.0},
         {10.0, 3.0, 3.0},
         {'C', 'I', 'I'},
         {{{}, {}, {0, 1, 2}, {0, 1, 2}, {-1.0, 1.0, 1.0}, '<', 0.0}},
         {{{1, 2}, {1.0, 1.0}, '<', 4.0}}},
        // A convex row with a cross term over two integers and a
        // continuous column.
        {"convex cross term",
         {-2.0, -3.0, -1.0},
         {0.0, -2.0, -3.0},
         {3.0, 2.0, 3.0},
         {'I', 'I', 'C'},
         {{{0}, {-2.0}, {0, 1, 2, 0}, {0, 1, 2, 1}, {1.0, 2.0, 1.0, 1.0}, '<', 5.0}},
         {}},
        // Two quadratic rows sharing an integer column, one of them in >=
        // form.
        {"two rows",
         {-1.0, -2.0, 0.5},
         {-2.0, 0.0, -5.0},
         {2.0, 3.0, 5.0},
         {'I', 'I', 'C'},
         {{{}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, '<', 6.5},
          {{2}, {1.0}, {1}, {1}, {-1.0}, '>', -2.0}},
         {{{0, 1}, {1.0, 1.0}, '<', 3.0}}},
    };
}

// Three integer columns in [-2, 2] beside three continuous ones in
// [-4, 4], two convex rows with squares, linear terms and cross terms of
// neighbours (diagonally dominant), and a budget on the first three.
SmallMiqcp random_model(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int n = 6;
    SmallMiqcp m{"random", {}, {}, {}, {}, {}, {{{0, 1, 2}, {1.0, 1.0, 1.0}, '<', 1.5}}};
    for (int j = 0; j < n; j++) {
        m.obj.push_back(u(rng));
        const bool integer = j % 2 == 0;
        m.lb.push_back(integer ? -2.0 : -4.0);
        m.ub.push_back(integer ? 2.0 : 4.0);
        m.types.push_back(integer ? 'I' : 'C');
    }
    for (int r = 0; r < 2; r++) {
        QRow q{{}, {}, {}, {}, {}, '<', 7.0 + 2.0 * u(rng)};
        for (int j = 0; j < n; j++) {
            q.qi.push_back(j);
            q.qj.push_back(j);
            q.qv.push_back(1.5 + 0.5 * u(rng));
            q.li.push_back(j);
            q.lv.push_back(2.0 * u(rng));
        }
        for (int j = 0; j + 1 < n; j++) {
            q.qi.push_back(j);
            q.qj.push_back(j + 1);
            q.qv.push_back(0.4 * u(rng));
        }
        m.quadratic.push_back(q);
    }
    return m;
}

class MiqcpOaSolveTest : public QuietEnvTest {};

// Generated models, with and without presolve.
TEST_F(MiqcpOaSolveTest, RandomConvexModelsReachTheEnumeratedOptimum) {
    for (uint32_t seed : {0u, 1u, 3u, 5u, 7u, 8u}) {
        const SmallMiqcp m = random_model(seed);
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99) << seed;
        for (int presolve : {-1, 0}) {
            const std::string label =
                "seed " + std::to_string(seed) + " presolve " + std::to_string(presolve);
            Answer a;
            ASSERT_NO_FATAL_FAILURE(search(env, m, 1, -1, &a, presolve));
            const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
            EXPECT_EQ(a.figures.status, KSM_OPTIMAL) << label;
            EXPECT_NEAR(a.figures.obj_val, opt, tol) << label;
            EXPECT_LE(a.figures.obj_bound, a.figures.obj_val + tol) << label;
            expect_feasible(m, a.x, 1e-6, label);
        }
    }
}

// The ball in both senses, with and without presolve: the node
// relaxations are linear and the outer-approximation cuts are what holds
// the row.  With free columns and without presolve the first linear
// relaxation is unbounded.
TEST_F(MiqcpOaSolveTest, BallOptimum) {
    const double opt = -1.0 - std::sqrt(3.0);
    for (char sense : {'<', '>'}) {
        for (bool free : {false, true}) {
            for (int presolve : {-1, 0}) {
                const SmallMiqcp m = ball(sense, free);
                Answer a;
                ASSERT_NO_FATAL_FAILURE(search(env, m, 1, -1, &a, presolve));
                const std::string label = std::string(1, sense) + (free ? " free" : "") +
                                          " presolve " + std::to_string(presolve);
                const double tol = 1e-6 * std::fabs(opt);
                EXPECT_EQ(a.figures.status, KSM_OPTIMAL) << label;
                EXPECT_NEAR(a.figures.obj_val, opt, tol) << label;
                EXPECT_LE(a.figures.obj_bound, a.figures.obj_val + tol) << label;
                expect_feasible(m, a.x, 1e-6, label);
                EXPECT_TRUE(block_has(a.log, "  OA: ")) << label << "\n" << a.log;
            }
        }
    }
}

TEST_F(MiqcpOaSolveTest, SmallConvexModelsReachTheEnumeratedOptimum) {
    for (const SmallMiqcp &m : models()) {
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99) << m.name;
        for (int oa : {0, 1, 2}) {
            const std::string label = std::string(m.name) + " OACuts " + std::to_string(oa);
            SCOPED_TRACE(label);
            Answer a;
            ASSERT_NO_FATAL_FAILURE(search(env, m, 1, oa, &a));
            const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
            EXPECT_EQ(a.figures.status, KSM_OPTIMAL);
            EXPECT_NEAR(a.figures.obj_val, opt, tol);
            EXPECT_LE(a.figures.obj_bound, a.figures.obj_val + tol);
            expect_feasible(m, a.x, 1e-6, label);
            // The same run again takes the same path.
            Answer again;
            ASSERT_NO_FATAL_FAILURE(search(env, m, 1, oa, &again));
            expect_same_run(a.figures, again.figures);
        }
    }
}

// A binary column whose one value leaves a quadratic row slack by a wide
// margin: presolve moves its coefficient (and the right-hand side), which
// keeps the optimum of the run without presolve and a point that holds in
// the original rows.
TEST_F(MiqcpOaSolveTest, BinaryCoefficientsMovedByPresolveKeepTheOptimum) {
    const SmallMiqcp cases[] = {
        // x^2 + y^2 + 8 b <= 10: b = 0 leaves the row slack by 2.
        {"slack at 0",
         {-1.0, -1.0, -3.0},
         {0.0, 0.0, 0.0},
         {2.0, 2.0, 1.0},
         {'C', 'C', 'B'},
         {{{2}, {8.0}, {0, 1}, {0, 1}, {1.0, 1.0}, '<', 10.0}},
         {}},
        // x^2 + y^2 - 5 b <= 3: b = 1 leaves it slack by 4.
        {"slack at 1",
         {-1.0, -1.0, 1.0},
         {0.0, 0.0, 0.0},
         {2.0, 2.0, 1.0},
         {'C', 'C', 'B'},
         {{{2}, {-5.0}, {0, 1}, {0, 1}, {1.0, 1.0}, '<', 3.0}},
         {}},
    };
    for (const SmallMiqcp &m : cases) {
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99) << m.name;
        Answer plain;
        ASSERT_NO_FATAL_FAILURE(search(env, m, 1, -1, &plain, 0));
        Answer presolved;
        ASSERT_NO_FATAL_FAILURE(search(env, m, 1, -1, &presolved, -1));
        for (const Answer *a : {&plain, &presolved}) {
            const std::string label =
                std::string(m.name) + (a == &plain ? " presolve 0" : " presolve -1");
            const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
            EXPECT_EQ(a->figures.status, KSM_OPTIMAL) << label;
            EXPECT_NEAR(a->figures.obj_val, opt, tol) << label;
            EXPECT_LE(a->figures.obj_bound, a->figures.obj_val + tol) << label;
            expect_feasible(m, a->x, 1e-6, label);
        }
        EXPECT_NEAR(presolved.figures.obj_val, plain.figures.obj_val,
                    1e-6 * std::max(1.0, std::fabs(opt)))
            << m.name;
    }
}

// What the search does not yet solve right is refused with an error, never
// answered: quadratically constrained node relaxations (MIQCPMethod -1 and
// 0) and the parallel search, on the ball.
TEST_F(MiqcpOaSolveTest, OtherMethodsAndThreadCountsAreRefused) {
    const SmallMiqcp m = ball('<');
    const std::pair<int, int> cases[] = {{-1, 1}, {0, 1}, {1, 0}, {1, 2}};
    for (const auto &[method, threads] : cases) {
        const std::string label =
            "method " + std::to_string(method) + " threads " + std::to_string(threads);
        KSMmodel *model = nullptr;
        ASSERT_EQ(load(env, m, m.lb, m.ub, m.types, &model), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "MIQCPMethod", method), 0);
        ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", threads), 0);
        EXPECT_EQ(KSMoptimize(model), KSM_ERROR_NOT_SUPPORTED) << label;
        int count = -1;
        EXPECT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
        EXPECT_EQ(count, 0) << label;
        KSMfreemodel(model);
    }
}

// Rows the search cannot treat exactly are refused with an error, never
// answered: a reverse-convex row, a quadratic equality and a cone whose
// head may be negative, each with a linear row that keeps the column
// bounds from settling the model.
TEST_F(MiqcpOaSolveTest, NonconvexRowsAreRefused) {
    const LRow budget{{0, 1}, {1.0, 1.0}, '<', 1.5};
    const std::vector<SmallMiqcp> cases = {
        {"outside the disc", {-1.0, -1.0}, {0.0, -10.0}, {2.0, 10.0}, {'I', 'C'},
         {{{}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, '>', 1.0}}, {budget}},
        {"circle", {-1.0, -1.0}, {0.0, -10.0}, {2.0, 10.0}, {'I', 'C'},
         {{{}, {}, {0, 1}, {0, 1}, {1.0, 1.0}, '=', 4.0}}, {budget}},
        {"cone with a free head", {-1.0, -1.0}, {0.0, -10.0}, {2.0, 10.0}, {'I', 'C'},
         {{{}, {}, {0, 1}, {0, 1}, {1.0, -1.0}, '<', 0.0}}, {budget}},
    };
    for (const SmallMiqcp &m : cases) {
        for (int method : {0, 1}) {
            KSMmodel *model = nullptr;
            ASSERT_EQ(load(env, m, m.lb, m.ub, m.types, &model), 0) << m.name;
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "MIQCPMethod", method), 0);
            ASSERT_EQ(KSMsetintparam(KSMgetenv(model), "Threads", 1), 0);
            EXPECT_EQ(KSMoptimize(model), KSM_ERROR_NOT_SUPPORTED) << m.name << " " << method;
            EXPECT_NE(std::string(KSMgeterrormsg(env)).find("nonconvex"), std::string::npos)
                << KSMgeterrormsg(env);
            int count = -1;
            EXPECT_EQ(KSMgetintattr(model, "SolCount", &count), 0);
            EXPECT_EQ(count, 0) << m.name;
            KSMfreemodel(model);
        }
    }
}

}  // namespace
