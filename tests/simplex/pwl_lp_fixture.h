// Small LPs with piecewise-linear objective terms for the tests of the
// simplex methods on them: the model (a DenseLp plus the points of each
// term, set with KSMsetpwlobj), the value of a term at a point, and the
// same model written as a plain LP with one column per piece, whose optimum
// is the reference for convex terms (concave ones when maximizing).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "optimize/dense_lp_fixture.h"

struct PwlTerm {
    int col;
    std::vector<double> x, y;  // ascending x
};

struct PwlLp {
    std::string name;
    DenseLp lp;  // the costs of the columns with terms are ignored
    std::vector<PwlTerm> terms;
};

// Value of the term at v: interpolation between its points, the first and
// last segments extended beyond them.
inline double pwl_term_value(const PwlTerm &t, double v) {
    const size_t n = t.x.size();
    size_t k = 1;
    while (k + 1 < n && v > t.x[k]) k++;
    const double s = (t.y[k] - t.y[k - 1]) / (t.x[k] - t.x[k - 1]);
    return t.y[k - 1] + s * (v - t.x[k - 1]);
}

// Loads the model with its terms and updates it.
inline void load_pwl_lp(KSMenv *env, const PwlLp &c, KSMmodel **model) {
    DenseLp lp = c.lp;
    for (const PwlTerm &t : c.terms) lp.obj[size_t(t.col)] = 0.0;
    ASSERT_NO_FATAL_FAILURE(load_dense_lp(env, c.name.c_str(), lp, model));
    for (const PwlTerm &t : c.terms) {
        ASSERT_EQ(KSMsetpwlobj(*model, t.col, int(t.x.size()), const_cast<double *>(t.x.data()),
                               const_cast<double *>(t.y.data())),
                  0)
            << KSMgeterrormsg(env);
    }
    ASSERT_EQ(KSMupdatemodel(*model), 0) << KSMgeterrormsg(env);
}

// The objective of the model at point x (its own columns).
inline double pwl_lp_objective(const PwlLp &c, const std::vector<double> &x) {
    double z = 0;
    std::vector<bool> term(c.lp.obj.size(), false);
    for (const PwlTerm &t : c.terms) {
        term[size_t(t.col)] = true;
        z += pwl_term_value(t, x[size_t(t.col)]);
    }
    for (size_t j = 0; j < c.lp.obj.size(); j++)
        if (!term[j]) z += c.lp.obj[j] * x[j];
    return z;
}

// The model as a plain LP: a column with a term gets cost 0, one column per
// piece inside its bounds (cost the piece's slope, range its width) and
// the row x - sum of the piece columns = LB.  *constant receives the sum of
// the terms' values at the lower bounds.  Lower bounds must be finite.
inline DenseLp pwl_lp_by_pieces(const PwlLp &c, double *constant) {
    DenseLp lp = c.lp;
    const size_t n0 = lp.obj.size();
    if (lp.lb.empty()) lp.lb.assign(n0, 0.0);
    if (lp.ub.empty()) lp.ub.assign(n0, INF);
    *constant = 0;
    for (const PwlTerm &t : c.terms) {
        const size_t j = size_t(t.col);
        lp.obj[j] = 0.0;
        const double lo = lp.lb[j], hi = lp.ub[j];
        *constant += pwl_term_value(t, lo);
        std::vector<double> knots{lo};
        for (size_t k = 1; k + 1 < t.x.size(); k++)
            if (t.x[k] > lo && t.x[k] < hi) knots.push_back(t.x[k]);
        knots.push_back(hi);
        std::vector<double> row(lp.obj.size(), 0.0);
        row[j] = 1.0;
        for (size_t k = 0; k + 1 < knots.size(); k++) {
            const double a = knots[k], b = knots[k + 1];
            // The term is linear on the piece.
            const double b2 = b >= INF ? a + 1.0 : b;
            const double slope = (pwl_term_value(t, b2) - pwl_term_value(t, a)) / (b2 - a);
            lp.obj.push_back(slope);
            lp.lb.push_back(0.0);
            lp.ub.push_back(b >= INF ? INF : b - a);
            for (auto &r : lp.a) r.push_back(0.0);
            row.push_back(-1.0);
        }
        row.resize(lp.obj.size(), 0.0);
        for (auto &r : lp.a) r.resize(lp.obj.size(), 0.0);
        lp.a.push_back(row);
        lp.sense += '=';
        lp.rhs.push_back(lo);
    }
    return lp;
}

// Checks x against the rows and bounds of the model.
inline void expect_pwl_lp_feasible(const PwlLp &c, const std::vector<double> &x, double tol) {
    const DenseLp &lp = c.lp;
    for (size_t j = 0; j < lp.obj.size(); j++) {
        const double lo = lp.lb.empty() ? 0.0 : lp.lb[j];
        const double hi = lp.ub.empty() ? INF : lp.ub[j];
        EXPECT_GE(x[j], lo - tol) << c.name << " column " << j;
        EXPECT_LE(x[j], hi + tol) << c.name << " column " << j;
    }
    for (size_t i = 0; i < lp.a.size(); i++) {
        double act = 0;
        for (size_t j = 0; j < lp.obj.size(); j++) act += lp.a[i][j] * x[j];
        const char s = lp.sense[i];
        if (s != '>') {
            EXPECT_LE(act, lp.rhs[i] + tol) << c.name << " row " << i;
        }
        if (s != '<') {
            EXPECT_GE(act, lp.rhs[i] - tol) << c.name << " row " << i;
        }
    }
}
