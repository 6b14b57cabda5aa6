// Small random MIQPs with a convex objective of full quadratic form
// (a concave one for a maximization), integer columns with finite,
// one-sided or no bounds and at most one continuous column, solved through
// the public interface under several settings and checked against
// enumeration: the status, the optimum, the bound on the right side of
// it, and the returned point recomputed against the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "mip_test_models.h"
#include "random_mip.h"
#include "test_env.h"

namespace {

constexpr double INF = 1e100;

// min (or max) c'x + x'Hx/2 over rows and bounds; H is positive definite
// for a minimization and negative definite for a maximization.  Columns
// 0 .. ints-1 are integer, a last one continuous when cont is set.
struct RandomMiqp {
    int sense = 1;
    int ints = 0;
    bool cont = false;
    std::vector<double> c, lb, ub;
    std::vector<std::vector<double>> H;  // dense, symmetric
    std::vector<TestRow> rows;
    std::vector<double> point;           // a feasible point the rows were drawn around
};

double objective(const RandomMiqp &q, const std::vector<double> &x) {
    const size_t n = x.size();
    double v = 0.0;
    for (size_t i = 0; i < n; i++) {
        v += q.c[i] * x[i];
        for (size_t j = 0; j < n; j++) v += 0.5 * q.H[i][j] * x[i] * x[j];
    }
    return v;
}

// The solution of A y = b for a small positive definite A (Gaussian
// elimination without pivoting, which such a matrix allows).
std::vector<double> solve_dense(std::vector<std::vector<double>> A, std::vector<double> b) {
    const size_t n = b.size();
    for (size_t k = 0; k < n; k++)
        for (size_t i = k + 1; i < n; i++) {
            const double f = A[i][k] / A[k][k];
            for (size_t j = k; j < n; j++) A[i][j] -= f * A[k][j];
            b[i] -= f * b[k];
        }
    std::vector<double> y(n);
    for (size_t i = n; i-- > 0;) {
        double s = b[i];
        for (size_t j = i + 1; j < n; j++) s -= A[i][j] * y[j];
        y[i] = s / A[i][i];
    }
    return y;
}

RandomMiqp random_miqp(uint64_t seed) {
    Lcg g{seed};
    RandomMiqp q;
    q.sense = g.range(0, 1) == 0 ? 1 : -1;
    q.ints = g.range(2, 3);
    q.cont = g.range(0, 2) == 0;
    const int n = q.ints + (q.cont ? 1 : 0);
    // Bounds: a box, a lower bound alone, an upper bound alone, or none.
    for (int j = 0; j < n; j++) {
        const int kind = g.range(0, 4);
        const double l = -g.range(0, 3);
        switch (kind) {
            case 0:
            case 1:
                q.lb.push_back(l);
                q.ub.push_back(l + g.range(1, 5));
                break;
            case 2:
                q.lb.push_back(l);
                q.ub.push_back(INF);
                break;
            case 3:
                q.lb.push_back(-INF);
                q.ub.push_back(g.range(0, 3));
                break;
            default:
                q.lb.push_back(-INF);
                q.ub.push_back(INF);
                break;
        }
        q.c.push_back(g.range(-12, 12));
    }
    // H = G G' + D with G of n x 2 entries in [-2, 2] and D in {1, 2}.
    std::vector<std::vector<double>> G(size_t(n), std::vector<double>(2));
    for (auto &row : G)
        for (double &v : row) v = g.range(-2, 2);
    q.H.assign(size_t(n), std::vector<double>(size_t(n), 0.0));
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            q.H[size_t(i)][size_t(j)] = G[size_t(i)][0] * G[size_t(j)][0] + G[size_t(i)][1] * G[size_t(j)][1];
            if (i == j) q.H[size_t(i)][size_t(j)] += g.range(1, 2);
        }
    // A point inside the bounds near the origin, and rows through or
    // around it.
    for (int j = 0; j < n; j++) {
        const double lo = std::max(q.lb[size_t(j)], -3.0), hi = std::min(q.ub[size_t(j)], 3.0);
        double v = lo + g.range(0, int(hi - lo));
        if (j >= q.ints) v += 0.5 * (v + 0.5 <= hi);
        q.point.push_back(v);
    }
    const int row_count = g.range(0, 3);
    for (int r = 0; r < row_count; r++) {
        TestRow row;
        double at = 0.0;
        for (int j = 0; j < n; j++) {
            const int a = g.range(-3, 3);
            if (a == 0) continue;
            row.ind.push_back(j);
            row.val.push_back(a);
            at += a * q.point[size_t(j)];
        }
        if (row.ind.empty()) continue;
        const int s = g.range(0, 4);
        row.sense = s <= 1 ? '<' : s <= 3 ? '>' : '=';
        const double slack = g.range(0, 3);
        row.rhs = row.sense == '<' ? at + slack : row.sense == '>' ? at - slack : at;
        q.rows.push_back(row);
    }
    if (q.sense == -1) {
        for (double &v : q.c) v = -v;
        for (auto &row : q.H)
            for (double &v : row) v = -v;
    }
    return q;
}

// The optimum in the model's sense.  The convex form (the minimization, or
// the negated maximization) reaches at most its value at the drawn point
// only inside the ellipsoid around its unconstrained minimizer, whose
// extent along each axis bounds the integer values to visit; the
// continuous column takes the best value in the interval the rows and its
// bounds leave at each integer point.
double enumerated_optimum(const RandomMiqp &q) {
    const int n = q.ints + (q.cont ? 1 : 0);
    const double s = q.sense;
    std::vector<std::vector<double>> H = q.H;
    std::vector<double> c = q.c;
    for (auto &row : H)
        for (double &v : row) v *= s;
    for (double &v : c) v *= s;
    std::vector<double> minus_c(c.size());
    for (size_t j = 0; j < c.size(); j++) minus_c[j] = -c[j];
    const std::vector<double> center = solve_dense(H, minus_c);
    RandomMiqp convex = q;
    convex.c = c;
    convex.H = H;
    const double excess = objective(convex, q.point) - objective(convex, center);
    std::vector<double> lo(size_t(q.ints)), hi(size_t(q.ints));
    for (int i = 0; i < q.ints; i++) {
        std::vector<double> e(size_t(n), 0.0);
        e[size_t(i)] = 1.0;
        const double inv_ii = solve_dense(H, e)[size_t(i)];
        const double reach = std::sqrt(2.0 * std::max(excess, 0.0) * inv_ii) + 1e-6;
        lo[size_t(i)] = std::max(q.lb[size_t(i)], std::ceil(center[size_t(i)] - reach));
        hi[size_t(i)] = std::min(q.ub[size_t(i)], std::floor(center[size_t(i)] + reach));
        if (lo[size_t(i)] > hi[size_t(i)]) return NAN;
    }
    double best = INFINITY;
    std::vector<double> x(size_t(n), 0.0);
    for_each_box_point(lo, hi, [&](const std::vector<double> &z) {
        std::copy(z.begin(), z.end(), x.begin());
        if (!q.cont) {
            if (test_rows_hold(q.rows, x)) best = std::min(best, objective(convex, x));
            return;
        }
        const size_t t = size_t(q.ints);
        double ylo = q.lb[t], yhi = q.ub[t];
        for (const TestRow &r : q.rows) {
            double rest = 0.0, a = 0.0;
            for (size_t k = 0; k < r.ind.size(); k++) {
                if (size_t(r.ind[k]) == t) a = r.val[k];
                else rest += r.val[k] * x[size_t(r.ind[k])];
            }
            const double room = r.rhs - rest;
            if (a == 0.0) {
                if ((r.sense == '<' && room < -1e-9) || (r.sense == '>' && room > 1e-9) ||
                    (r.sense == '=' && std::fabs(room) > 1e-9)) {
                    ylo = INF;
                }
                continue;
            }
            const double v = room / a;
            const bool upper = (r.sense == '<') == (a > 0.0);
            if (r.sense == '=') {
                ylo = std::max(ylo, v);
                yhi = std::min(yhi, v);
            } else if (upper) {
                yhi = std::min(yhi, v);
            } else {
                ylo = std::max(ylo, v);
            }
        }
        if (ylo > yhi + 1e-9) return;
        double b = c[t];
        for (size_t i = 0; i < t; i++) b += H[t][i] * x[i];
        x[t] = std::clamp(-b / H[t][t], ylo, std::max(ylo, yhi));
        best = std::min(best, objective(convex, x));
    });
    return std::isinf(best) ? NAN : s * best;
}

void build(KSMenv *env, const RandomMiqp &q, KSMmodel **out) {
    const int n = int(q.c.size());
    std::vector<char> types(size_t(n), 'I');
    if (q.cont) types.back() = 'C';
    std::vector<double> c = q.c, lb = q.lb, ub = q.ub;
    ASSERT_EQ(KSMnewmodel(env, out, "miqp", n, c.data(), lb.data(), ub.data(), types.data(),
                          nullptr),
              0);
    ASSERT_EQ(KSMsetintattr(*out, "ModelSense", q.sense), 0);
    for (const TestRow &r : q.rows) {
        std::vector<int> ind = r.ind;
        std::vector<double> val = r.val;
        ASSERT_EQ(KSMaddconstr(*out, int(ind.size()), ind.data(), val.data(), r.sense, r.rhs,
                               nullptr),
                  0);
    }
    std::vector<int> qi, qj;
    std::vector<double> qv;
    for (int i = 0; i < n; i++)
        for (int j = i; j < n; j++) {
            const double h = q.H[size_t(i)][size_t(j)];
            if (h == 0.0) continue;
            qi.push_back(i);
            qj.push_back(j);
            qv.push_back(i == j ? 0.5 * h : h);
        }
    ASSERT_EQ(KSMaddqpterms(*out, int(qv.size()), qi.data(), qj.data(), qv.data()), 0);
    ASSERT_EQ(KSMupdatemodel(*out), 0);
}

struct Setting {
    const char *name;
    std::vector<std::pair<const char *, const char *>> params;  // name, value
};

class MiqpEnumeration : public QuietEnvTest {};

// The setting families of the MIQP faults: the defaults, no heuristics, no
// cuts, no probing, the barrier at the nodes, no presolve, several threads,
// and the focus on the bound.
TEST_F(MiqpEnumeration, RandomModelsMatchEnumerationUnderSettings) {
    const Setting settings[] = {
        {"defaults", {}},
        {"Heuristics 0", {{"Heuristics", "0"}}},
        {"Cuts 0", {{"Cuts", "0"}}},
        {"no root probing", {{"KEST_PAR_ROOTPROBE", "0"}}},
        {"NodeMethod 2", {{"NodeMethod", "2"}}},
        {"Presolve 0", {{"Presolve", "0"}}},
        {"Threads 4", {{"Threads", "4"}}},
        {"MIPFocus 3", {{"MIPFocus", "3"}}},
    };
    std::vector<RandomMiqp> models;
    std::vector<double> optima;
    for (uint64_t seed = 1; models.size() < 400; seed++) {
        RandomMiqp q = random_miqp(seed);
        const double best = enumerated_optimum(q);
        if (std::isnan(best)) continue;
        models.push_back(q);
        optima.push_back(best);
    }
    for (const Setting &s : settings) {
        SCOPED_TRACE(s.name);
        KSMenv *senv = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&senv, 1));
        // No gap: the optimum itself is what a run may claim.
        ASSERT_EQ(KSMsetdblparam(senv, "MIPGap", 0.0), 0);
        for (const auto &[param, value] : s.params) ASSERT_EQ(KSMsetparam(senv, param, value), 0);
        for (size_t k = 0; k < models.size(); k++) {
            SCOPED_TRACE("model " + std::to_string(k));
            const RandomMiqp &q = models[k];
            KSMmodel *m = nullptr;
            ASSERT_NO_FATAL_FAILURE(build(senv, q, &m));
            ASSERT_EQ(KSMoptimize(m), 0);
            int status = 0, count = 0;
            ASSERT_EQ(KSMgetintattr(m, "Status", &status), 0);
            EXPECT_EQ(status, KSM_OPTIMAL);
            ASSERT_EQ(KSMgetintattr(m, "SolCount", &count), 0);
            if (status != KSM_OPTIMAL || count < 1) {
                ADD_FAILURE() << "status " << status << " with " << count << " solutions";
                KSMfreemodel(m);
                continue;
            }
            const int n = int(q.c.size());
            double objval = 0.0, objbound = 0.0;
            std::vector<double> x(static_cast<size_t>(n), 0.0);
            ASSERT_EQ(KSMgetdblattr(m, "ObjVal", &objval), 0);
            ASSERT_EQ(KSMgetdblattr(m, "ObjBound", &objbound), 0);
            ASSERT_EQ(KSMgetdblattrarray(m, "X", 0, n, x.data()), 0);
            const double best = optima[k];
            const double tol = 1e-6 * std::max(1.0, std::fabs(best));
            EXPECT_NEAR(objval, best, tol);
            EXPECT_NEAR(objective(q, x), objval, tol);
            // The bound never passes the optimum, and a run without a gap
            // ends with the bound at it.
            EXPECT_LE(q.sense * objbound, q.sense * best + tol);
            EXPECT_GE(q.sense * objbound, q.sense * best - tol);
            for (int j = 0; j < n; j++) {
                EXPECT_GE(x[size_t(j)], q.lb[size_t(j)] - 1e-6) << j;
                EXPECT_LE(x[size_t(j)], q.ub[size_t(j)] + 1e-6) << j;
                if (j < q.ints) {
                    EXPECT_NEAR(x[size_t(j)], std::round(x[size_t(j)]), 1e-5) << j;
                }
            }
            for (const TestRow &r : q.rows) {
                double activity = 0.0;
                for (size_t t = 0; t < r.ind.size(); t++) activity += r.val[t] * x[size_t(r.ind[t])];
                if (r.sense != '>') {
                    EXPECT_LE(activity, r.rhs + 1e-6);
                }
                if (r.sense != '<') {
                    EXPECT_GE(activity, r.rhs - 1e-6);
                }
            }
            KSMfreemodel(m);
        }
        KSMfreeenv(senv);
    }
}

}  // namespace
