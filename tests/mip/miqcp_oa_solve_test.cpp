// Searches of small convex mixed-integer models with quadratic rows under
// the MIQCP methods and outer-approximation levels: the optimum is the
// best continuous solve over every integer assignment, and the point the
// search returns satisfies the rows, bounds and integrality.
//
// The search runs on the model as its own presolved copy (the optimize
// driver does not hand models with quadratic rows to the MIP search in
// this build).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip/search/mip_optimize.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/work.h"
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
// barrier); 1e100 when none is feasible.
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
    int32_t status = 0;
    double obj = 0.0;
    double bound = 0.0;
    double nodes = 0.0;
    double work = 0.0;
    std::vector<double> x;
};

// The search of the model with the given parameters.
void search(KSMenv *env, const SmallMiqcp &m, int miqcp_method, int oa_cuts, Answer *out) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(load(env, m, m.lb, m.ub, m.types, &model), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "MIQCPMethod", miqcp_method), 0);
    ASSERT_EQ(KSMsetintparam(menv, "OACuts", oa_cuts), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    KSMmodel *copy = KSMcopymodel(model);
    ASSERT_NE(copy, nullptr);
    model->presolve_link.presolved = copy;
    WorkCounter work;
    work_counter_init(&work, 0);
    ASSERT_EQ(mip_optimize(model, &work), 0);
    const MipResult *r = copy->mip_result;
    ASSERT_NE(r, nullptr);
    out->status = r->status;
    out->obj = r->obj_val;
    out->bound = r->obj_bound;
    out->nodes = r->node_count;
    out->work = work.work;
    if (r->x != nullptr) out->x.assign(r->x, r->x + m.obj.size());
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

// min -x - y over the ball x^2 + y^2 <= 4 with x integer in [0, 2].
SmallMiqcp ball(char sense) {
    const double s = sense == '>' ? -1.0 : 1.0;
    return {sense == '>' ? "ball >=" : "ball",
            {-1.0, -1.0},
            {0.0, -10.0},
            {2.0, 10.0},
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

class MiqcpOaSolveTest : public QuietEnvTest {};

TEST_F(MiqcpOaSolveTest, BallOptimumUnderBothMethods) {
    for (char sense : {'<', '>'}) {
        for (int method : {1, 0}) {
            Answer a;
            ASSERT_NO_FATAL_FAILURE(search(env, ball(sense), method, -1, &a));
            const std::string label = std::string(1, sense) + " method " + std::to_string(method);
            EXPECT_EQ(a.status, KSM_OPTIMAL) << label;
            EXPECT_NEAR(a.obj, -1.0 - std::sqrt(3.0), 1e-6 * (1.0 + std::sqrt(3.0))) << label;
            EXPECT_LE(a.bound, a.obj + 1e-9) << label;
            expect_feasible(ball(sense), a.x, 1e-6, label);
        }
    }
}

TEST_F(MiqcpOaSolveTest, SmallConvexModelsReachTheEnumeratedOptimum) {
    for (const SmallMiqcp &m : models()) {
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99) << m.name;
        for (int method : {-1, 0, 1}) {
            for (int oa : {0, 1, 2}) {
                const std::string label = std::string(m.name) + " method " +
                                          std::to_string(method) + " OACuts " + std::to_string(oa);
                Answer a;
                ASSERT_NO_FATAL_FAILURE(search(env, m, method, oa, &a));
                EXPECT_EQ(a.status, KSM_OPTIMAL) << label;
                EXPECT_NEAR(a.obj, opt, 1e-6 * std::max(1.0, std::fabs(opt))) << label;
                EXPECT_LE(a.bound, a.obj + 1e-6 * std::max(1.0, std::fabs(opt))) << label;
                expect_feasible(m, a.x, 1e-6, label);
                // The same run again takes the same path.
                Answer again;
                ASSERT_NO_FATAL_FAILURE(search(env, m, method, oa, &again));
                EXPECT_EQ(again.obj, a.obj) << label;
                EXPECT_EQ(again.nodes, a.nodes) << label;
                EXPECT_EQ(again.work, a.work) << label;
            }
        }
    }
}

}  // namespace
