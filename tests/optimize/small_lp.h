// A small LP written out in full (costs, bounds, rows with both sides), its
// model built through the C interface, a solve under named parameters and
// the checks of a returned point against the model as it was given: the
// bounds and rows recomputed from X, the objective recomputed from X, and
// the final basis re-solved without presolve.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"

namespace small_lp {

constexpr double INF = 1e100;

// lo <= sum terms <= hi; lo = hi for an equality, one side infinite for an
// inequality.
struct Row {
    std::vector<std::pair<int, double>> terms;
    double lo, hi;
};

inline Row le(std::vector<std::pair<int, double>> t, double b) { return {std::move(t), -INF, b}; }
inline Row ge(std::vector<std::pair<int, double>> t, double b) { return {std::move(t), b, INF}; }
inline Row eq(std::vector<std::pair<int, double>> t, double b) { return {std::move(t), b, b}; }
inline Row range(std::vector<std::pair<int, double>> t, double lo, double hi) {
    return {std::move(t), lo, hi};
}

struct Lp {
    int sense = 1;  // 1 minimize, -1 maximize
    std::vector<double> obj, lb, ub;
    std::vector<Row> rows;
};

// The model in a form to paste into a regression case.
inline std::string describe(const Lp &lp) {
    std::ostringstream o;
    o.precision(17);
    o << (lp.sense == 1 ? "min" : "max");
    for (size_t j = 0; j < lp.obj.size(); j++)
        o << " " << lp.obj[j] << " x" << j;
    o << "\n";
    for (const Row &r : lp.rows) {
        o << "  " << r.lo << " <=";
        for (auto [j, v] : r.terms) o << " " << v << " x" << j;
        o << " <= " << r.hi << "\n";
    }
    for (size_t j = 0; j < lp.obj.size(); j++)
        o << "  " << lp.lb[j] << " <= x" << j << " <= " << lp.ub[j] << "\n";
    return o.str();
}

// Builds the model in env: 0, or the first failing call's code.
inline int build(KSMenv *env, const Lp &lp, KSMmodel **model) {
    *model = nullptr;
    const int n = int(lp.obj.size());
    int rc = KSMnewmodel(env, model, "small", n, lp.obj.data(), lp.lb.data(), lp.ub.data(),
                         nullptr, nullptr);
    if (rc == 0) rc = KSMsetintattr(*model, "ModelSense", lp.sense);
    for (size_t i = 0; rc == 0 && i < lp.rows.size(); i++) {
        const Row &r = lp.rows[i];
        std::vector<int> ind;
        std::vector<double> val;
        for (auto [j, v] : r.terms) {
            ind.push_back(j);
            val.push_back(v);
        }
        const int nz = int(ind.size());
        if (r.lo == r.hi)
            rc = KSMaddconstr(*model, nz, ind.data(), val.data(), '=', r.hi, nullptr);
        else if (r.lo <= -INF)
            rc = KSMaddconstr(*model, nz, ind.data(), val.data(), '<', r.hi, nullptr);
        else if (r.hi >= INF)
            rc = KSMaddconstr(*model, nz, ind.data(), val.data(), '>', r.lo, nullptr);
        else
            rc = KSMaddrangeconstr(*model, nz, ind.data(), val.data(), r.lo, r.hi, nullptr);
    }
    if (rc == 0) rc = KSMupdatemodel(*model);
    return rc;
}

// An integer or double parameter for a solve.
struct Param {
    const char *name;
    double value;
    bool is_double = false;
};

// A value as %g prints it.
inline std::string number(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
}

// The settings as " name=value ...", or " defaults".
inline std::string describe(const std::vector<Param> &params) {
    std::string s;
    for (const Param &p : params) s += " " + std::string(p.name) + "=" + number(p.value);
    return s.empty() ? " defaults" : s;
}

inline int set_params(KSMenv *env, const std::vector<Param> &params) {
    for (const Param &p : params) {
        const int rc = p.is_double ? KSMsetdblparam(env, p.name, p.value)
                                   : KSMsetintparam(env, p.name, int(p.value));
        if (rc != 0) return rc;
    }
    return 0;
}

// What one solve returned.
struct Result {
    int error = 0;
    int status = 0;
    double obj = NAN;
    bool has_x = false;
    std::vector<double> x;
    std::vector<int> vbasis, cbasis;  // empty without a basis
};

// Solves lp in a fresh model of env under params (env's own parameters
// are restored afterwards by the caller's choice of env).
inline Result solve(KSMenv *env, const Lp &lp, const std::vector<Param> &params) {
    Result r;
    KSMmodel *model = nullptr;
    r.error = build(env, lp, &model);
    KSMenv *menv = model != nullptr ? KSMgetenv(model) : nullptr;
    if (r.error == 0) r.error = set_params(menv, params);
    if (r.error == 0) r.error = KSMoptimize(model);
    if (r.error == 0) r.error = KSMgetintattr(model, "Status", &r.status);
    // A range row adds a column of its own: the basis covers the model's
    // columns, X is read for lp's.
    int cols = 0;
    if (r.error == 0) r.error = KSMgetintattr(model, "NumVars", &cols);
    if (r.error == 0) {
        const int n = int(lp.obj.size()), m = int(lp.rows.size());
        r.x.assign(size_t(n), 0.0);
        r.has_x = KSMgetdblattrarray(model, "X", 0, n, r.x.data()) == 0;
        if (KSMgetdblattr(model, "ObjVal", &r.obj) != 0) r.obj = NAN;
        r.vbasis.assign(size_t(cols), 0);
        r.cbasis.assign(size_t(m), 0);
        if (KSMgetintattrarray(model, "VBasis", 0, cols, r.vbasis.data()) != 0 ||
            (m > 0 && KSMgetintattrarray(model, "CBasis", 0, m, r.cbasis.data()) != 0)) {
            r.vbasis.clear();
            r.cbasis.clear();
        }
    }
    KSMfreemodel(model);
    return r;
}

// The largest violation of the bounds and rows of lp by x, each relative to
// 1 + the magnitude of the side it is measured against.
inline double primal_violation(const Lp &lp, const std::vector<double> &x) {
    double worst = 0.0;
    for (size_t j = 0; j < lp.obj.size(); j++) {
        if (lp.lb[j] > -1e30) worst = std::fmax(worst, (lp.lb[j] - x[j]) / (1 + std::fabs(lp.lb[j])));
        if (lp.ub[j] < 1e30) worst = std::fmax(worst, (x[j] - lp.ub[j]) / (1 + std::fabs(lp.ub[j])));
    }
    for (const Row &r : lp.rows) {
        double a = 0.0;
        for (auto [j, v] : r.terms) a += v * x[size_t(j)];
        if (r.lo > -1e30) worst = std::fmax(worst, (r.lo - a) / (1 + std::fabs(r.lo)));
        if (r.hi < 1e30) worst = std::fmax(worst, (a - r.hi) / (1 + std::fabs(r.hi)));
    }
    return worst;
}

inline double objective(const Lp &lp, const std::vector<double> &x) {
    double v = 0.0;
    for (size_t j = 0; j < lp.obj.size(); j++) v += lp.obj[j] * x[j];
    return v;
}

// Iterations that the simplex needs from the basis on the model without
// presolve, and the status it ends with (-1 iterations when the run
// failed).
inline std::pair<double, int> resolve_from_basis(KSMenv *env, const Lp &lp, const Result &r) {
    KSMmodel *model = nullptr;
    double iters = -1.0;
    int status = 0;
    int rc = build(env, lp, &model);
    KSMenv *menv = model != nullptr ? KSMgetenv(model) : nullptr;
    if (rc == 0) rc = KSMsetintparam(menv, "Presolve", 0);
    if (rc == 0) rc = KSMsetintattrarray(model, "VBasis", 0, int(r.vbasis.size()), r.vbasis.data());
    if (rc == 0 && !r.cbasis.empty())
        rc = KSMsetintattrarray(model, "CBasis", 0, int(r.cbasis.size()), r.cbasis.data());
    if (rc == 0) rc = KSMoptimize(model);
    if (rc == 0) rc = KSMgetintattr(model, "Status", &status);
    if (rc == 0) rc = KSMgetdblattr(model, "IterCount", &iters);
    KSMfreemodel(model);
    return {rc == 0 ? iters : -1.0, status};
}

// Expects an optimal solve of lp at `optimum` (relative 1e-6) with X
// feasible in lp and of that objective.
inline void expect_optimum(const Lp &lp, const Result &r, double optimum, const std::string &what) {
    ASSERT_EQ(r.error, 0) << what;
    ASSERT_EQ(r.status, 2) << what;
    const double scale = 1.0 + std::fabs(optimum);
    EXPECT_NEAR(r.obj, optimum, 1e-6 * scale) << what;
    ASSERT_TRUE(r.has_x) << what;
    EXPECT_LE(primal_violation(lp, r.x), 1e-6) << what;
    EXPECT_NEAR(objective(lp, r.x), optimum, 1e-6 * scale) << what;
}

}  // namespace small_lp
