// Checks an LP solution the way a host would: the model data and the
// solution (X, Slack, Pi, RC, ObjVal) are read back through the attribute
// interface, and primal feasibility, dual feasibility, complementary
// slackness and the objective are recomputed from them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"

// Largest violations found, in the units of the model.
struct LpCheckResult {
    double primal = 0.0;   // bounds and rows
    double slack = 0.0;    // Slack against rhs - activity
    double dual = 0.0;     // signs of RC and Pi
    double dual_bound = 0.0;  // RC of a sign whose bound does not exist, and the signs of Pi
    double comp = 0.0;     // complementary slackness: min(|dual|, distance) per pair
    double rc_def = 0.0;   // RC against c - A^T Pi, relative to the terms' size
    double obj = 0.0;      // ObjVal against c^T x + constant
    std::string error;     // a failed attribute read
};

// Reads everything back and measures the violations of the solution.
inline LpCheckResult lp_check_solution(KSMmodel *model) {
    LpCheckResult r;
    int n = 0, m = 0, msense = 1;
    double objcon = 0.0, objval = 0.0;
    if (KSMgetintattr(model, "NumVars", &n) || KSMgetintattr(model, "NumConstrs", &m) ||
        KSMgetintattr(model, "ModelSense", &msense) || KSMgetdblattr(model, "ObjCon", &objcon) ||
        KSMgetdblattr(model, "ObjVal", &objval)) {
        r.error = "model attributes";
        return r;
    }
    std::vector<double> c(n), lb(n), ub(n), x(n), rc(n), rhs(m), slack(m), pi(m);
    std::vector<char> sense(m);
    if (KSMgetdblattrarray(model, "Obj", 0, n, c.data()) ||
        KSMgetdblattrarray(model, "LB", 0, n, lb.data()) ||
        KSMgetdblattrarray(model, "UB", 0, n, ub.data()) ||
        KSMgetdblattrarray(model, "X", 0, n, x.data()) ||
        KSMgetdblattrarray(model, "RC", 0, n, rc.data())) {
        r.error = "variable attributes";
        return r;
    }
    if (m > 0 && (KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()) ||
                  KSMgetcharattrarray(model, "Sense", 0, m, sense.data()) ||
                  KSMgetdblattrarray(model, "Slack", 0, m, slack.data()) ||
                  KSMgetdblattrarray(model, "Pi", 0, m, pi.data()))) {
        r.error = "constraint attributes";
        return r;
    }
    int nz = 0;
    std::vector<int> beg(m + 1, 0);
    if (m > 0 && KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, 0, m)) {
        r.error = "constraint matrix size";
        return r;
    }
    std::vector<int> ind(nz > 0 ? nz : 1);
    std::vector<double> val(nz > 0 ? nz : 1);
    if (m > 0 && KSMgetconstrs(model, &nz, beg.data(), ind.data(), val.data(), 0, m)) {
        r.error = "constraint matrix";
        return r;
    }
    beg[m] = nz;

    // Minimization form: duals and reduced costs of a maximization flip.
    const double s = msense == -1 ? -1.0 : 1.0;
    std::vector<double> d(c);
    std::vector<double> terms(n);
    for (int j = 0; j < n; j++) terms[j] = std::fabs(c[j]);
    double obj = objcon;
    for (int j = 0; j < n; j++) {
        obj += c[j] * x[j];
        if (lb[j] > -1e30) r.primal = std::max(r.primal, lb[j] - x[j]);
        if (ub[j] < 1e30) r.primal = std::max(r.primal, x[j] - ub[j]);
    }
    for (int i = 0; i < m; i++) {
        double act = 0.0, size = 0.0;
        for (int k = beg[i]; k < beg[i + 1]; k++) {
            act += val[k] * x[ind[k]];
            size += std::fabs(val[k] * x[ind[k]]);
            d[ind[k]] -= pi[i] * val[k];
            terms[ind[k]] += std::fabs(pi[i] * val[k]);
        }
        const double sl = rhs[i] - act;
        r.slack = std::max(r.slack, std::fabs(sl - slack[i]) / (1.0 + std::fabs(rhs[i])));
        double vio = 0.0;
        if (sense[i] == '=') vio = std::fabs(sl);
        if (sense[i] == '<') vio = std::max(0.0, -sl);
        if (sense[i] == '>') vio = std::max(0.0, sl);
        r.primal = std::max(r.primal, vio);
        // Dual signs (minimization form): '<' rows pi <= 0, '>' rows pi >= 0.
        const double p = s * pi[i];
        if (sense[i] == '<') r.dual = std::max(r.dual, p);
        if (sense[i] == '>') r.dual = std::max(r.dual, -p);
        if (sense[i] == '<') r.dual_bound = std::max(r.dual_bound, p);
        if (sense[i] == '>') r.dual_bound = std::max(r.dual_bound, -p);
        // The row's distance from its bound counts beyond the rounding of
        // its sum, which grows with the size of its terms (as for RC below).
        if (sense[i] != '=') {
            const double gap = std::max(0.0, std::fabs(sl) - 1e-12 * size);
            r.comp = std::max(r.comp, std::min(std::fabs(p), gap));
        }
    }
    for (int j = 0; j < n; j++) {
        // Relative to the size of the terms of c_j - a_j^T Pi: the sum
        // cancels, and its rounding grows with the terms, not with c_j.
        r.rc_def = std::max(r.rc_def, std::fabs(d[j] - rc[j]) / (1.0 + terms[j]));
        const double dj = s * rc[j];
        if (dj > 0.0 && lb[j] <= -1e30) r.dual_bound = std::max(r.dual_bound, dj);
        if (dj < 0.0 && ub[j] >= 1e30) r.dual_bound = std::max(r.dual_bound, -dj);
        // At a bound within the accuracy of the point itself: a value that
        // postsolve computes from a row satisfied to r.primal cannot sit
        // closer to its bound than that.
        const bool at_lb = lb[j] > -1e30 &&
                           std::fabs(x[j] - lb[j]) <= std::max(1e-9 * (1 + std::fabs(lb[j])), r.primal);
        const bool at_ub = ub[j] < 1e30 &&
                           std::fabs(x[j] - ub[j]) <= std::max(1e-9 * (1 + std::fabs(ub[j])), r.primal);
        if (at_lb && at_ub) continue;  // fixed: any sign
        if (at_lb)
            r.dual = std::max(r.dual, -dj);
        else if (at_ub)
            r.dual = std::max(r.dual, dj);
        else
            r.dual = std::max(r.dual, std::fabs(dj));
        // Complementarity: a nonzero reduced cost needs the value at a bound.
        double gap = 0.0;
        if (dj > 0.0 && lb[j] > -1e30) gap = x[j] - lb[j];
        if (dj < 0.0 && ub[j] < 1e30) gap = ub[j] - x[j];
        if (dj != 0.0 && ((dj > 0.0 && lb[j] <= -1e30) || (dj < 0.0 && ub[j] >= 1e30)))
            gap = 1.0;
        // A pair holds within the tolerance when either its reduced cost or
        // its distance from the bound does: a product would fault a reduced
        // cost of 1e-10 on a column 1e6 away from its bound.
        r.comp = std::max(r.comp, std::min(std::fabs(dj), std::fabs(gap)));
    }
    r.obj = std::fabs(obj - objval) / (1.0 + std::fabs(objval));
    return r;
}

// Expects every measure within tol.
inline void expect_lp_solution_valid(KSMmodel *model, double tol, const std::string &what) {
    const LpCheckResult r = lp_check_solution(model);
    ASSERT_TRUE(r.error.empty()) << what << ": cannot read " << r.error;
    EXPECT_LE(r.primal, tol) << what << ": primal violation";
    EXPECT_LE(r.slack, tol) << what << ": Slack differs from rhs - activity";
    EXPECT_LE(r.dual, tol) << what << ": dual sign violation";
    EXPECT_LE(r.comp, tol) << what << ": complementary slackness";
    EXPECT_LE(r.rc_def, tol) << what << ": RC differs from c - A^T Pi";
    EXPECT_LE(r.obj, tol) << what << ": ObjVal differs from c^T x";
}

// Expects every measure that an interior (not basic) solution meets
// within tol: the signs of RC only where the bound they push against does
// not exist, since an interior point is near its bounds, not at them.
inline void expect_lp_interior_solution_valid(KSMmodel *model, double tol, const std::string &what) {
    const LpCheckResult r = lp_check_solution(model);
    ASSERT_TRUE(r.error.empty()) << what << ": cannot read " << r.error;
    EXPECT_LE(r.primal, tol) << what << ": primal violation";
    EXPECT_LE(r.slack, tol) << what << ": Slack differs from rhs - activity";
    EXPECT_LE(r.dual_bound, tol) << what << ": dual sign violation";
    EXPECT_LE(r.comp, tol) << what << ": complementary slackness";
    EXPECT_LE(r.rc_def, tol) << what << ": RC differs from c - A^T Pi";
    EXPECT_LE(r.obj, tol) << what << ": ObjVal differs from c^T x";
}

// Expects status 2, ObjVal within 1e-6 (relative) of optimum, a valid
// solution and a basis that can be read back.
inline void expect_lp_basic_optimum(KSMmodel *model, double optimum, const std::string &what) {
    int status = 0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    ASSERT_EQ(status, 2) << what;
    double obj = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    EXPECT_LE(std::fabs(obj - optimum), 1e-6 * std::max(1.0, std::fabs(optimum)))
        << what << ": " << obj << " vs " << optimum;
    expect_lp_solution_valid(model, 1e-6, what);
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    std::vector<int> vbasis(static_cast<size_t>(n));
    EXPECT_EQ(KSMgetintattrarray(model, "VBasis", 0, n, vbasis.data()), 0) << what;
}

// The largest violation of the model's bounds and rows by X, each relative
// to 1 + the magnitude of its bound or right-hand side.
inline double relative_primal_violation(KSMmodel *model) {
    int n = 0, m = 0;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &m), 0);
    std::vector<double> lb(size_t(n) + 1), ub(size_t(n) + 1), x(size_t(n) + 1),
        rhs(size_t(m) + 1);
    std::vector<char> sense(size_t(m) + 1);
    EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, n, lb.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "UB", 0, n, ub.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    double worst = 0.0;
    for (int j = 0; j < n; j++) {
        if (lb[j] > -1e30) worst = std::max(worst, (lb[j] - x[j]) / (1 + std::fabs(lb[j])));
        if (ub[j] < 1e30) worst = std::max(worst, (x[j] - ub[j]) / (1 + std::fabs(ub[j])));
    }
    if (m == 0) return worst;
    EXPECT_EQ(KSMgetdblattrarray(model, "RHS", 0, m, rhs.data()), 0);
    EXPECT_EQ(KSMgetcharattrarray(model, "Sense", 0, m, sense.data()), 0);
    int nz = 0;
    EXPECT_EQ(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, 0, m), 0);
    std::vector<int> beg(size_t(m) + 1), ind(size_t(nz) + 1);
    std::vector<double> val(size_t(nz) + 1);
    EXPECT_EQ(KSMgetconstrs(model, &nz, beg.data(), ind.data(), val.data(), 0, m), 0);
    beg[size_t(m)] = nz;
    for (int i = 0; i < m; i++) {
        double act = 0.0;
        for (int k = beg[i]; k < beg[i + 1]; k++) act += val[k] * x[ind[k]];
        double vio = 0.0;
        if (sense[i] == '=') vio = std::fabs(act - rhs[i]);
        if (sense[i] == '<') vio = act - rhs[i];
        if (sense[i] == '>') vio = rhs[i] - act;
        worst = std::max(worst, vio / (1 + std::fabs(rhs[i])));
    }
    return worst;
}
