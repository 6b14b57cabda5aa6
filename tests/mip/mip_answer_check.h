// Checks of a MIP answer through the public interface: the MIPLIB models
// with their known optima, and a recomputation of the returned point
// against the model as read (bounds, rows, integrality, semi-continuous
// columns, SOS constraints) and of its objective, so that a test never
// trusts the solver's own account of its point.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"

inline std::filesystem::path miplib_folder() { return test_data_folder() / "miplib"; }
inline std::filesystem::path miplib_bench_folder() { return test_data_folder() / "miplib-bench"; }

// The optimum that `folder`/optima.tsv lists for `name`; NaN when it lists
// none or the file is absent.
inline double miplib_optimum(const std::filesystem::path &folder, const std::string &name) {
    std::ifstream in(folder / "optima.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string model, value;
        if (!std::getline(fields, model, '\t') || !std::getline(fields, value)) continue;
        if (model != name) continue;
        char *end = nullptr;
        const double v = std::strtod(value.c_str(), &end);
        if (end != value.c_str()) return v;
    }
    return std::nan("");
}

// The largest violations of a point in a model: bounds (a semi-continuous
// or semi-integer column may also be 0), rows (each scaled by max(1, the
// row's largest |a_ij x_j|)), integrality (of the columns typed 'B', 'I'
// and 'N', and the semi-continuity of those typed 'S' and 'N': the
// distance of a value between 0 and its bound from the nearer of the two,
// which the library measures against IntFeasTol) and SOS constraints (the
// largest |x_j| of a member outside the best support the constraint
// allows: one member for type 1, two members adjacent in the order of
// their weights for type 2; measured against IntFeasTol too).
struct MipPointViolations {
    double bound = 0.0;
    double row = 0.0;
    double integrality = 0.0;
    double sos = 0.0;
};

// The SOS violation of x over the members ind (in any order) with weights
// weight, of SOS type `type`.
inline double mip_sos_violation(int type, std::vector<int> ind, std::vector<double> weight,
                                const std::vector<double> &x) {
    std::vector<size_t> order(ind.size());
    for (size_t k = 0; k < order.size(); k++) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return weight[a] < weight[b]; });
    std::vector<double> v;
    for (size_t k : order) v.push_back(std::fabs(x[ind[k]]));
    const size_t keep = type == 1 ? 1 : 2;
    if (v.size() <= keep) return 0.0;
    double best = INFINITY;
    for (size_t first = 0; first + keep <= v.size(); first++) {
        double outside = 0.0;
        for (size_t k = 0; k < v.size(); k++)
            if (k < first || k >= first + keep) outside = std::max(outside, v[k]);
        best = std::min(best, outside);
    }
    return best;
}

// Recomputes the violations of x (numvars values) in `model` from the
// model's data; 0 or the interface's error code.
inline int mip_point_violations(KSMmodel *model, const std::vector<double> &x,
                                MipPointViolations *out) {
    int n = 0, m = 0, nnz = 0;
    int rc = KSMgetintattr(model, "NumVars", &n);
    if (rc == 0) rc = KSMgetintattr(model, "NumConstrs", &m);
    if (rc != 0) return rc;
    if ((int)x.size() != n) return 10003;
    std::vector<double> lb(n), ub(n), rhs(m);
    std::vector<char> vtype(n), sense(m);
    if (n > 0) {
        if ((rc = KSMgetdblattrarray(model, "LB", 0, n, lb.data())) != 0) return rc;
        if ((rc = KSMgetdblattrarray(model, "UB", 0, n, ub.data())) != 0) return rc;
        if ((rc = KSMgetcharattrarray(model, "VType", 0, n, vtype.data())) != 0) return rc;
    }
    *out = MipPointViolations{};
    for (int j = 0; j < n; j++) {
        double off = std::max(lb[j] - x[j], x[j] - ub[j]);
        if ((vtype[j] == 'S' || vtype[j] == 'N') && (lb[j] > 0.0 || ub[j] < 0.0)) {
            // Bounds that include 0, and the gap between 0 and the nearer bound.
            off = std::max(std::min(lb[j], 0.0) - x[j], x[j] - std::max(ub[j], 0.0));
            const double gap = lb[j] > 0.0 ? lb[j] - std::max(x[j], 0.0) : std::min(x[j], 0.0) - ub[j];
            const double semi = std::min(std::fabs(x[j]), gap);
            out->integrality = std::max(out->integrality, semi);
        }
        out->bound = std::max(out->bound, off);
        if (vtype[j] != 'C' && vtype[j] != 'S')
            out->integrality = std::max(out->integrality, std::fabs(x[j] - std::round(x[j])));
    }
    int nsos = 0;
    if ((rc = KSMgetintattr(model, "NumSOS", &nsos)) != 0) return rc;
    if (nsos > 0) {
        int members = 0;
        if ((rc = KSMgetsos(model, &members, nullptr, nullptr, nullptr, nullptr, 0, nsos)) != 0)
            return rc;
        std::vector<int> types(nsos), sbeg(nsos + 1), sind(std::max(members, 1));
        std::vector<double> sweight(std::max(members, 1));
        if ((rc = KSMgetsos(model, &members, types.data(), sbeg.data(), sind.data(),
                            sweight.data(), 0, nsos)) != 0)
            return rc;
        sbeg[nsos] = members;
        for (int s = 0; s < nsos; s++) {
            const std::vector<int> ind(sind.begin() + sbeg[s], sind.begin() + sbeg[s + 1]);
            const std::vector<double> w(sweight.begin() + sbeg[s], sweight.begin() + sbeg[s + 1]);
            out->sos = std::max(out->sos, mip_sos_violation(types[s], ind, w, x));
        }
    }
    if (m == 0) return 0;
    if ((rc = KSMgetdblattrarray(model, "RHS", 0, m, rhs.data())) != 0) return rc;
    if ((rc = KSMgetcharattrarray(model, "Sense", 0, m, sense.data())) != 0) return rc;
    if ((rc = KSMgetconstrs(model, &nnz, nullptr, nullptr, nullptr, 0, m)) != 0) return rc;
    std::vector<int> beg(m + 1), ind(std::max(nnz, 1));
    std::vector<double> val(std::max(nnz, 1));
    if ((rc = KSMgetconstrs(model, &nnz, beg.data(), ind.data(), val.data(), 0, m)) != 0) return rc;
    beg[m] = nnz;
    for (int i = 0; i < m; i++) {
        double activity = 0.0, scale = 1.0;
        for (int k = beg[i]; k < beg[i + 1]; k++) {
            const double term = val[k] * x[ind[k]];
            activity += term;
            scale = std::max(scale, std::fabs(term));
        }
        double v = 0.0;
        if (sense[i] == '<') v = activity - rhs[i];
        else if (sense[i] == '>') v = rhs[i] - activity;
        else v = std::fabs(activity - rhs[i]);
        out->row = std::max(out->row, v / scale);
    }
    return 0;
}

// The objective of x in `model` as read: the linear part, ObjCon and the
// quadratic terms; 0 or the interface's error code.
inline int mip_point_objective(KSMmodel *model, const std::vector<double> &x, double *out) {
    int n = 0, qnz = 0;
    int rc = KSMgetintattr(model, "NumVars", &n);
    if (rc == 0) rc = KSMgetdblattr(model, "ObjCon", out);
    if (rc == 0) rc = KSMgetq(model, &qnz, nullptr, nullptr, nullptr);
    if (rc != 0) return rc;
    if ((int)x.size() != n) return 10003;
    std::vector<double> c(n);
    if (n > 0 && (rc = KSMgetdblattrarray(model, "Obj", 0, n, c.data())) != 0) return rc;
    for (int j = 0; j < n; j++) *out += c[j] * x[j];
    if (qnz == 0) return 0;
    std::vector<int> qrow(qnz), qcol(qnz);
    std::vector<double> qval(qnz);
    if ((rc = KSMgetq(model, &qnz, qrow.data(), qcol.data(), qval.data())) != 0) return rc;
    for (int k = 0; k < qnz; k++) *out += qval[k] * x[qrow[k]] * x[qcol[k]];
    return 0;
}

// Expects that the model's incumbent X satisfies the model as read within
// FeasibilityTol (bounds, scaled rows) and IntFeasTol (integrality,
// semi-continuity, SOS constraints).
inline void expect_feasible_incumbent(KSMmodel *model) {
    int n = 0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    std::vector<double> x(n);
    if (n > 0) {
        ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    }
    double feas_tol = 1e-6, int_tol = 1e-5;
    KSMenv *env = KSMgetenv(model);
    ASSERT_EQ(KSMgetdblparam(env, "FeasibilityTol", &feas_tol), 0);
    ASSERT_EQ(KSMgetdblparam(env, "IntFeasTol", &int_tol), 0);
    MipPointViolations v;
    ASSERT_EQ(mip_point_violations(model, x, &v), 0);
    EXPECT_LE(v.bound, feas_tol);
    EXPECT_LE(v.row, feas_tol);
    EXPECT_LE(v.integrality, int_tol);
    EXPECT_LE(v.sos, int_tol);
}

// Expects that the model's last run ended optimal at the known optimum
// (relative 1e-6), with the bound on the right side of the objective and
// an incumbent feasible in the model as read.
inline void expect_run_at_optimum(KSMmodel *model, double optimum) {
    int status = 0, sense = 1;
    double obj = 0.0, bound = 0.0;
    ASSERT_EQ(KSMgetintattr(model, "Status", &status), 0);
    EXPECT_EQ(status, KSM_OPTIMAL);
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &obj), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjBound", &bound), 0);
    EXPECT_NEAR(obj, optimum, 1e-6 * std::max(1.0, std::fabs(optimum)));
    const double slack = 1e-6 * std::max(1.0, std::fabs(obj));
    if (sense == 1)
        EXPECT_LE(bound, obj + slack);
    else
        EXPECT_GE(bound, obj - slack);
    ASSERT_NO_FATAL_FAILURE(expect_feasible_incumbent(model));
}

// Expects that the library's own account of the incumbent (the quality
// attributes of the final check) is within FeasibilityTol and IntFeasTol.
inline void expect_quality_attributes_within_tolerances(KSMmodel *model) {
    double feas_tol = 1e-6, int_tol = 1e-5, bound = 1, constr = 1, integrality = 1;
    KSMenv *env = KSMgetenv(model);
    ASSERT_EQ(KSMgetdblparam(env, "FeasibilityTol", &feas_tol), 0);
    ASSERT_EQ(KSMgetdblparam(env, "IntFeasTol", &int_tol), 0);
    ASSERT_EQ(KSMgetdblattr(model, "BoundVio", &bound), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ConstrVio", &constr), 0);
    ASSERT_EQ(KSMgetdblattr(model, "IntVio", &integrality), 0);
    EXPECT_LE(bound, feas_tol);
    EXPECT_LE(constr, feas_tol);
    EXPECT_LE(integrality, int_tol);
}
