// Strong branching (VarBranch 3) over a relaxation with a quadratic
// objective.  Convex MIQPs with integer and continuous columns, one
// thread, no cuts and no heuristics (so that the tree branches), end at
// the optimum that the enumeration of the integer assignments finds, with
// a point that meets every row, a bound below the objective and the same
// figures on a repeat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_run_figures.h"
#include "test_env.h"

namespace {

struct QTerm {
    int i, j;
    double v;
};

struct LinRow {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

struct Miqp {
    std::string name;
    std::vector<double> obj, lb, ub;
    std::vector<char> types;
    std::vector<QTerm> q;
    std::vector<LinRow> rows;
};

int load(KSMenv *env, const Miqp &m, const std::vector<double> &lb, const std::vector<double> &ub,
         const std::vector<char> &types, KSMmodel **out) {
    int rc = KSMnewmodel(env, out, m.name.c_str(), int(m.obj.size()),
                         const_cast<double *>(m.obj.data()), const_cast<double *>(lb.data()),
                         const_cast<double *>(ub.data()), const_cast<char *>(types.data()),
                         nullptr);
    for (const LinRow &r : m.rows) {
        if (rc != 0) break;
        rc = KSMaddconstr(*out, int(r.ind.size()), const_cast<int *>(r.ind.data()),
                          const_cast<double *>(r.val.data()), r.sense, r.rhs, nullptr);
    }
    std::vector<int> qi, qj;
    std::vector<double> qv;
    for (const QTerm &t : m.q) {
        qi.push_back(t.i);
        qj.push_back(t.j);
        qv.push_back(t.v);
    }
    if (rc == 0) rc = KSMaddqpterms(*out, int(qv.size()), qi.data(), qj.data(), qv.data());
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

// The best objective over every integer assignment in the box, each
// assignment's continuous QP solved by the barrier without presolve;
// 1e100 when none is feasible.
double enumerated_optimum(KSMenv *env, const Miqp &m) {
    const size_t n = m.obj.size();
    std::vector<double> lb = m.lb, ub = m.ub;
    const std::vector<char> cont(n, 'C');
    double best = 1e100;
    std::function<void(size_t)> walk = [&](size_t j) {
        if (j == n) {
            KSMmodel *model = nullptr;
            EXPECT_EQ(load(env, m, lb, ub, cont, &model), 0);
            KSMenv *menv = KSMgetenv(model);
            EXPECT_EQ(KSMsetintparam(menv, "Method", 2), 0);
            EXPECT_EQ(KSMsetdblparam(menv, "BarConvTol", 1e-10), 0);
            EXPECT_EQ(KSMsetintparam(menv, "Presolve", 0), 0);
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

// Bounds, integrality and rows at x, recomputed from the model as written
// here.
void expect_feasible(const Miqp &m, const std::vector<double> &x, double tol) {
    ASSERT_EQ(x.size(), m.obj.size());
    for (size_t j = 0; j < x.size(); j++) {
        EXPECT_GE(x[j], m.lb[j] - tol) << "column " << j;
        EXPECT_LE(x[j], m.ub[j] + tol) << "column " << j;
        if (m.types[j] != 'C') {
            EXPECT_NEAR(x[j], std::round(x[j]), 1e-6) << "column " << j;
        }
    }
    for (size_t r = 0; r < m.rows.size(); r++) {
        const LinRow &row = m.rows[r];
        double a = 0.0;
        for (size_t k = 0; k < row.ind.size(); k++) a += row.val[k] * x[row.ind[k]];
        const double scale = std::max(1.0, std::fabs(row.rhs));
        if (row.sense != '>') {
            EXPECT_LE(a, row.rhs + tol * scale) << "row " << r;
        }
        if (row.sense != '<') {
            EXPECT_GE(a, row.rhs - tol * scale) << "row " << r;
        }
    }
}

// The smallest case: two integer columns and one continuous one, a
// separable convex objective whose unconstrained minimum is fractional in
// both integers, one coupling row.
Miqp small_miqp() {
    Miqp m;
    m.name = "small";
    m.obj = {-2.9, -1.3, 0.4};
    m.lb = {-3, -3, -5};
    m.ub = {3, 3, 5};
    m.types = {'I', 'I', 'C'};
    m.q = {{0, 0, 1.0}, {1, 1, 1.0}, {2, 2, 0.5}, {0, 2, 0.3}};
    m.rows = {{{0, 1, 2}, {1.0, 1.0, 1.0}, '<', 2.5}};
    return m;
}

// A generated convex MIQP: integer columns in [-3, 3] and continuous ones
// in [-4, 4] alternating, a diagonally dominant objective with cross terms
// of neighbours, and two linear rows.
Miqp random_miqp(uint32_t seed, int n) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Miqp m;
    m.name = "miqp " + std::to_string(seed) + " n " + std::to_string(n);
    for (int j = 0; j < n; j++) {
        const bool integer = j % 2 == 0;
        m.obj.push_back(4.0 * u(rng));
        m.lb.push_back(integer ? -3.0 : -4.0);
        m.ub.push_back(integer ? 3.0 : 4.0);
        m.types.push_back(integer ? 'I' : 'C');
        m.q.push_back({j, j, 1.0 + 0.5 * u(rng)});
    }
    for (int j = 0; j + 1 < n; j++) m.q.push_back({j, j + 1, 0.6 * u(rng)});
    LinRow a{{}, {}, '<', 2.5 + u(rng)};
    LinRow b{{}, {}, '>', -3.0 + u(rng)};
    for (int j = 0; j < n; j++) {
        a.ind.push_back(j);
        a.val.push_back(std::round(3.0 * u(rng)) + (j % 2 == 0 ? 0.5 : 0.0));
        b.ind.push_back(j);
        b.val.push_back(1.0 + u(rng));
    }
    m.rows = {a, b};
    return m;
}

struct SbRun {
    MipRunFigures figures;
    std::vector<double> x;
};

void solve(KSMenv *env, const Miqp &m, int presolve, SbRun *out) {
    KSMmodel *model = nullptr;
    ASSERT_EQ(load(env, m, m.lb, m.ub, m.types, &model), 0);
    KSMenv *menv = KSMgetenv(model);
    ASSERT_EQ(KSMsetintparam(menv, "Threads", 1), 0);
    ASSERT_EQ(KSMsetintparam(menv, "VarBranch", 3), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Presolve", presolve), 0);
    ASSERT_EQ(KSMsetintparam(menv, "Cuts", 0), 0);
    ASSERT_EQ(KSMsetdblparam(menv, "Heuristics", 0.0), 0);
    ASSERT_EQ(KSMoptimize(model), 0) << KSMgeterrormsg(menv);
    ASSERT_NO_FATAL_FAILURE(read_mip_run_figures(model, &out->figures));
    out->x.assign(m.obj.size(), 0.0);
    if (out->figures.status == KSM_OPTIMAL) {
        EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, int(m.obj.size()), out->x.data()), 0);
    }
    KSMfreemodel(model);
}

class StrongBranchQpTest : public QuietEnvTest {
  protected:
    void check(const Miqp &m) {
        const double opt = enumerated_optimum(env, m);
        ASSERT_LT(opt, 1e99) << m.name;
        const double tol = 1e-6 * std::max(1.0, std::fabs(opt));
        for (int presolve : {0, -1}) {
            SCOPED_TRACE(m.name + " presolve " + std::to_string(presolve));
            SbRun a;
            ASSERT_NO_FATAL_FAILURE(solve(env, m, presolve, &a));
            EXPECT_EQ(a.figures.status, KSM_OPTIMAL);
            EXPECT_NEAR(a.figures.obj_val, opt, tol);
            EXPECT_LE(a.figures.obj_bound, a.figures.obj_val + tol);
            ASSERT_NO_FATAL_FAILURE(expect_feasible(m, a.x, 1e-6));
            SbRun again;
            ASSERT_NO_FATAL_FAILURE(solve(env, m, presolve, &again));
            expect_same_run(a.figures, again.figures);
        }
    }
};

TEST_F(StrongBranchQpTest, SmallMiqpReachesTheOptimum) { check(small_miqp()); }

TEST_F(StrongBranchQpTest, GeneratedMiqpsReachTheOptimum) {
    struct Case {
        uint32_t seed;
        int n;
    };
    const Case cases[] = {{1, 6}, {2, 6}, {4, 6}, {6, 6}, {7, 8}, {9, 8}};
    for (const Case &c : cases) ASSERT_NO_FATAL_FAILURE(check(random_miqp(c.seed, c.n)));
}

}  // namespace
