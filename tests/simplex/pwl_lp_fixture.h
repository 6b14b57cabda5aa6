// Small LPs with piecewise-linear objective terms for the tests of the
// simplex methods on them: the model (a DenseLp plus the points of each
// term, set with KSMsetpwlobj), the value of a term at a point, and the
// same model written as a plain LP with one column per piece, whose optimum
// is the reference for convex terms (concave ones when maximizing).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
// the row x - sum of the piece columns = A, where A is the lower bound.
// A column with an infinite lower bound is anchored at its first
// breakpoint inside the bounds instead (its upper bound, or its first
// point, when there is none) and gets one more column in [0, inf) with
// coefficient +1 and minus the first slope as cost, for the part of x below
// A.  *constant receives the sum of the terms' values at their anchors.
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
        std::vector<double> inner;  // breakpoints strictly inside the bounds
        for (size_t k = 1; k + 1 < t.x.size(); k++)
            if (t.x[k] > lo && t.x[k] < hi) inner.push_back(t.x[k]);
        const bool open_below = lo <= -INF;
        const double anchor =
            !open_below ? lo : (!inner.empty() ? inner.front() : (hi < INF ? hi : t.x.front()));
        *constant += pwl_term_value(t, anchor);
        std::vector<double> knots{anchor};
        for (double v : inner)
            if (v > anchor) knots.push_back(v);
        knots.push_back(hi);
        std::vector<double> row(lp.obj.size(), 0.0);
        row[j] = 1.0;
        auto add_piece = [&](double cost, double width, double coef) {
            lp.obj.push_back(cost);
            lp.lb.push_back(0.0);
            lp.ub.push_back(width);
            for (auto &r : lp.a) r.push_back(0.0);
            row.push_back(coef);
        };
        // Below the anchor the term is its first segment extended.
        if (open_below) {
            const double first = pwl_term_value(t, anchor) - pwl_term_value(t, anchor - 1.0);
            add_piece(-first, INF, 1.0);
        }
        for (size_t k = 0; k + 1 < knots.size(); k++) {
            const double a = knots[k], b = knots[k + 1];
            // The term is linear on the piece (of width 0 on a fixed column).
            const double b2 = b >= INF ? a + 1.0 : b;
            const double slope =
                b2 > a ? (pwl_term_value(t, b2) - pwl_term_value(t, a)) / (b2 - a) : 0.0;
            add_piece(slope, b >= INF ? INF : b - a, -1.0);
        }
        row.resize(lp.obj.size(), 0.0);
        for (auto &r : lp.a) r.resize(lp.obj.size(), 0.0);
        lp.a.push_back(row);
        lp.sense += '=';
        lp.rhs.push_back(anchor);
    }
    return lp;
}

// The optimum of the model with one column per piece, solved in env.
inline double pwl_lp_reference(KSMenv *env, const PwlLp &c) {
    double constant = 0;
    const DenseLp lp = pwl_lp_by_pieces(c, &constant);
    KSMmodel *ref = nullptr;
    load_dense_lp(env, "pieces", lp, &ref);
    EXPECT_EQ(KSMoptimize(ref), 0);
    int s = 0;
    double z = 0;
    EXPECT_EQ(KSMgetintattr(ref, "Status", &s), 0);
    EXPECT_EQ(s, KSM_OPTIMAL) << c.name;
    EXPECT_EQ(KSMgetdblattr(ref, "ObjVal", &z), 0);
    KSMfreemodel(ref);
    return z + constant;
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

// The cases: several terms with rows, optima on breakpoints and inside
// pieces, a row that drives a column across several breakpoints at once,
// an unbounded last piece, equality rows, and a concave maximization.
inline std::vector<PwlLp> pwl_lp_cases() {
    std::vector<PwlLp> v;
    // min f1(x) + f2(y), x + y >= 3: the optimum (1, 2) lies on a
    // breakpoint of each term.
    v.push_back({"two_terms_on_breakpoints",
                 {1, {0, 0}, {{1, 1}}, ">", {3}, {0, 0}, {4, 4}},
                 {{0, {0, 1, 2, 4}, {0, 1, 3, 9}}, {1, {0, 2, 4}, {0, 1, 5}}}});
    // min f(x) + 10 z, x + z >= 3.5: x passes four breakpoints.
    v.push_back({"across_several_breakpoints",
                 {1, {0, 10}, {{1, 1}}, ">", {3.5}, {0, 0}, {5, INF}},
                 {{0, {0, 1, 2, 3, 4, 5}, {0, 1, 3, 6, 10, 15}}}});
    // min f(x) + 2 y, x + y >= 6, x - y <= 5 with the last piece of f open
    // above.
    v.push_back({"open_last_piece",
                 {1, {0, 2}, {{1, 1}, {1, -1}}, "><", {6, 5}, {0, 0}, {INF, INF}},
                 {{0, {0, 2, 4}, {0, 1, 4}}}});
    // min f(x) + g(y) + 3 w, x + y + w = 5, x - y = 1.
    v.push_back({"equality_rows",
                 {1, {0, 0, 3}, {{1, 1, 1}, {1, -1, 0}}, "==", {5, 1}, {0, 0, 0}, {10, 10, INF}},
                 {{0, {0, 2, 5}, {0, 2, 8}}, {1, {0, 1, 3}, {0, 0.5, 3}}}});
    // max g(x) + h(y), x + y <= 4 with concave terms: the optimum x = 2
    // lies inside a piece.
    v.push_back({"concave_maximum",
                 {-1, {0, 0}, {{1, 1}}, "<", {4}, {0, 0}, {6, 4}},
                 {{0, {0, 1, 3, 6}, {0, 3, 5, 6}}, {1, {0, 2, 4}, {0, 4, 5}}}});
    // min f1(x) + f2(y) + f3(z) over two rows, one of them ranged by a
    // second row: three terms interact.
    v.push_back({"three_terms_two_rows",
                 {1, {0, 0, 0}, {{1, 2, 1}, {1, 0, -1}}, "><", {8, 1}, {0, 0, 0}, {6, 6, 6}},
                 {{0, {0, 1, 3, 6}, {0, 0.5, 3.5, 11}},
                  {1, {0, 2, 6}, {0, 3, 15}},
                  {2, {0, 1, 2, 6}, {0, 2, 4.5, 20}}}});
    return v;
}

// A random model: convex terms (concave when maximizing, every third seed)
// on boxed columns, some of them open above, linear costs on the others,
// and rows of all senses around a feasible point.
inline PwlLp pwl_lp_random(uint32_t seed) {
    uint32_t s = seed * 2654435761u + 12345u;
    auto next = [&s]() {
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    };
    const int n = 4 + int(next() * 12), m = 2 + int(next() * 8);
    PwlLp c;
    c.name = "random_" + std::to_string(seed);
    // Every third case maximizes concave terms.
    const double sense = seed % 3 == 0 ? -1.0 : 1.0;
    c.lp.model_sense = int(sense);
    c.lp.obj.assign(size_t(n), 0.0);
    c.lp.lb.assign(size_t(n), 0.0);
    c.lp.ub.assign(size_t(n), 0.0);
    std::vector<double> x0(static_cast<size_t>(n), 0.0);
    for (int j = 0; j < n; j++) {
        c.lp.ub[size_t(j)] = 2.0 + std::floor(next() * 8);
        x0[size_t(j)] = next() * c.lp.ub[size_t(j)];
        if (next() < 0.25) {
            c.lp.obj[size_t(j)] = sense * (std::floor(next() * 7) - 3);
            continue;
        }
        PwlTerm t{j, {}, {}};
        double xv = 0, yv = 0, slope = std::floor(next() * 9) - 6, last = slope;
        t.x.push_back(xv);
        t.y.push_back(yv);
        while (xv < c.lp.ub[size_t(j)]) {
            const double w = 0.5 + std::floor(next() * 4) * 0.5;
            xv += w;
            yv += slope * w;
            t.x.push_back(xv);
            t.y.push_back(sense * yv);
            last = slope;
            slope += 0.5 + std::floor(next() * 4);
        }
        // Some terms go on without an upper bound; their last slope keeps
        // the optimum finite.
        if (next() < 0.2 && last > 0) c.lp.ub[size_t(j)] = INF;
        c.terms.push_back(t);
    }
    for (int i = 0; i < m; i++) {
        std::vector<double> row(size_t(n), 0.0);
        double act = 0;
        for (int j = 0; j < n; j++) {
            if (next() < 0.6) row[size_t(j)] = std::floor(next() * 7) - 2;
            act += row[size_t(j)] * x0[size_t(j)];
        }
        const double r = next();
        char sense = r < 0.4 ? '<' : (r < 0.8 ? '>' : '=');
        c.lp.a.push_back(row);
        c.lp.sense += sense;
        c.lp.rhs.push_back(sense == '<' ? act + 1 : (sense == '>' ? act - 1 : act));
    }
    return c;
}
