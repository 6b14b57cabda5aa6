// A reference solver for small convex quadratically constrained models in
// the tests: tangent cuts of the violated quadratic constraints added to an
// LP of the linear part (solved by the library's simplex) until the LP
// point meets every quadratic constraint within a tight tolerance.  Slow
// but plain, so that a presolved model and the original can be compared
// without a quadratic solver in the build.  Infinite bounds are replaced
// by +-1e4 for the LP rounds (the models of the tests have their optima
// well inside).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"

namespace qcp_test {

struct QcpResult {
    int status = 0;  // KSM_OPTIMAL when solved
    double objective = 0.0;
    std::vector<double> x;
};

// g(x) = linear part + quadratic part - rhs of quadratic constraint q of d.
inline double qc_value(const ModelData *d, int q, const std::vector<double> &x) {
    double v = -d->quad.qc_rhs[q];
    for (int32_t p = d->quad.qc_lbeg[q]; p < d->quad.qc_lbeg[q + 1]; p++)
        v += d->quad.qc_lval[p] * x[size_t(d->quad.qc_lind[p])];
    for (int32_t p = d->quad.qc_qbeg[q]; p < d->quad.qc_qbeg[q + 1]; p++)
        v += d->quad.qc_qval[p] * x[size_t(d->quad.qc_qrow[p])] * x[size_t(d->quad.qc_qcol[p])];
    return d->quad.qc_sense[q] == '>' ? -v : v;
}

// The largest violation of the rows, bounds and quadratic constraints of d
// at x.
inline double violation(const ModelData *d, const std::vector<double> &x) {
    double worst = 0.0;
    std::vector<double> act(size_t(d->num_constrs), 0.0);
    for (int j = 0; j < d->num_vars; j++) {
        worst = std::fmax(worst, d->lin.lb[j] - x[size_t(j)]);
        worst = std::fmax(worst, x[size_t(j)] - d->lin.ub[j]);
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j];
             k++)
            act[size_t(d->matrix.row_ind[k])] += d->matrix.coef[k] * x[size_t(j)];
    }
    for (int i = 0; i < d->num_constrs; i++) {
        const double g = act[size_t(i)] - d->lin.rhs[i];
        const char s = d->lin.sense[i];
        worst = std::fmax(worst, s == '=' ? std::fabs(g) : s == '>' ? -g : g);
    }
    for (int q = 0; q < d->num_qconstrs; q++) {
        const double g = qc_value(d, q, x);
        worst = std::fmax(worst, d->quad.qc_sense[q] == '=' ? std::fabs(g) : g);
    }
    return worst;
}

inline double objective(const ModelData *d, const std::vector<double> &x) {
    double v = d->lin.obj_con;
    for (int j = 0; j < d->num_vars; j++) v += d->lin.obj[j] * x[size_t(j)];
    return v;
}

// Solves the model data d (minimisation, linear objective, '<' or '>'
// convex quadratic constraints) by tangent cuts.
inline QcpResult solve(KSMenv *env, const ModelData *d) {
    QcpResult out;
    const int n = d->num_vars;
    KSMmodel *lp = nullptr;
    std::vector<double> obj(d->lin.obj, d->lin.obj + n), lb(d->lin.lb, d->lin.lb + n),
        ub(d->lin.ub, d->lin.ub + n);
    for (int j = 0; j < n; j++) {
        lb[size_t(j)] = std::fmax(lb[size_t(j)], -1e4);
        ub[size_t(j)] = std::fmin(ub[size_t(j)], 1e4);
    }
    EXPECT_EQ(0, KSMnewmodel(env, &lp, "cuts", n, obj.data(), lb.data(), ub.data(), nullptr,
                             nullptr));
    if (lp == nullptr) return out;
    EXPECT_EQ(0, KSMsetintparam(KSMgetenv(lp), "Presolve", 0));
    // The cuts must bite below the usual tolerance for the objective to
    // come out to 1e-6.
    EXPECT_EQ(0, KSMsetdblparam(KSMgetenv(lp), "FeasibilityTol", 1e-9));
    std::vector<std::vector<int>> ind(size_t(d->num_constrs));
    std::vector<std::vector<double>> val(size_t(d->num_constrs));
    for (int j = 0; j < n; j++)
        for (int64_t k = d->matrix.col_beg[j]; k < d->matrix.col_beg[j] + d->matrix.col_len[j];
             k++) {
            ind[size_t(d->matrix.row_ind[k])].push_back(j);
            val[size_t(d->matrix.row_ind[k])].push_back(d->matrix.coef[k]);
        }
    for (int i = 0; i < d->num_constrs; i++)
        EXPECT_EQ(0, KSMaddconstr(lp, int(ind[size_t(i)].size()), ind[size_t(i)].data(),
                                  val[size_t(i)].data(), d->lin.sense[i], d->lin.rhs[i],
                                  nullptr));
    std::vector<double> x(size_t(n), 0.0);
    for (int round = 0; round < 500; round++) {
        if (KSMoptimize(lp) != 0) {
            ADD_FAILURE() << "optimize: " << KSMgeterrormsg(env);
            break;
        }
        int status = 0;
        KSMgetintattr(lp, "Status", &status);
        if (status != KSM_OPTIMAL) {
            out.status = status;
            break;
        }
        if (n > 0) KSMgetdblattrarray(lp, "X", 0, n, x.data());
        double worst = 0.0;
        for (int q = 0; q < d->num_qconstrs; q++) {
            const double g = qc_value(d, q, x);
            worst = std::fmax(worst, g);
            if (g <= 1e-8) continue;
            // g(x) + grad g(x) (y - x) <= 0.
            const double sign = d->quad.qc_sense[q] == '>' ? -1.0 : 1.0;
            std::vector<double> grad(size_t(n), 0.0);
            for (int32_t p = d->quad.qc_lbeg[q]; p < d->quad.qc_lbeg[q + 1]; p++)
                grad[size_t(d->quad.qc_lind[p])] += sign * d->quad.qc_lval[p];
            for (int32_t p = d->quad.qc_qbeg[q]; p < d->quad.qc_qbeg[q + 1]; p++) {
                const int a = d->quad.qc_qrow[p], b = d->quad.qc_qcol[p];
                const double v = sign * d->quad.qc_qval[p];
                grad[size_t(a)] += v * x[size_t(b)];
                grad[size_t(b)] += v * x[size_t(a)];
            }
            std::vector<int> ci;
            std::vector<double> cv;
            double rhs = -g;
            for (int j = 0; j < n; j++) {
                if (grad[size_t(j)] == 0.0) continue;
                ci.push_back(j);
                cv.push_back(grad[size_t(j)]);
                rhs += grad[size_t(j)] * x[size_t(j)];
            }
            EXPECT_EQ(0, KSMaddconstr(lp, int(ci.size()), ci.data(), cv.data(), '<', rhs, nullptr));
        }
        if (worst <= 1e-8) {
            out.status = KSM_OPTIMAL;
            out.objective = objective(d, x);
            out.x = x;
            break;
        }
    }
    KSMfreemodel(lp);
    return out;
}

}  // namespace qcp_test
