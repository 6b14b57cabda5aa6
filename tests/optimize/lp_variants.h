// Rescaled and permuted copies of an LP, built through the public
// interface: row i multiplied by 10^ri (coefficients and right-hand side),
// column j replaced by 10^cj times itself (coefficients and cost multiplied,
// bounds divided), and rows and columns put in a shuffled order.  The copy
// has the same optimal objective as the original; a solver that is sound
// only for well-scaled data in its file order shows it on these copies.
// A cut below the optimum turns a model into an infeasible one.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "kestrum_c.h"

struct LpVariantSpec {
    int row_exp = 0;        // rows scaled by 10^k, k uniform in -row_exp..row_exp
    int col_exp = 0;        // columns scaled likewise
    bool permute = false;   // rows and columns shuffled
    uint32_t seed = 1;
};

// Builds the variant of src in env; *out is null when a read failed.
inline void make_lp_variant(KSMenv *env, KSMmodel *src, const LpVariantSpec &spec,
                            KSMmodel **out) {
    *out = nullptr;
    int n = 0, m = 0, nz = 0, msense = 1;
    double objcon = 0.0;
    ASSERT_EQ(KSMgetintattr(src, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(src, "NumConstrs", &m), 0);
    ASSERT_EQ(KSMgetintattr(src, "ModelSense", &msense), 0);
    ASSERT_EQ(KSMgetdblattr(src, "ObjCon", &objcon), 0);
    std::vector<double> obj(n), lb(n), ub(n), rhs(m);
    std::vector<char> vtype(n), sense(m);
    ASSERT_EQ(KSMgetdblattrarray(src, "Obj", 0, n, obj.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(src, "LB", 0, n, lb.data()), 0);
    ASSERT_EQ(KSMgetdblattrarray(src, "UB", 0, n, ub.data()), 0);
    ASSERT_EQ(KSMgetcharattrarray(src, "VType", 0, n, vtype.data()), 0);
    if (m > 0) {
        ASSERT_EQ(KSMgetdblattrarray(src, "RHS", 0, m, rhs.data()), 0);
        ASSERT_EQ(KSMgetcharattrarray(src, "Sense", 0, m, sense.data()), 0);
    }
    ASSERT_EQ(KSMgetvars(src, &nz, nullptr, nullptr, nullptr, 0, n), 0);
    std::vector<int> vbeg(n + 1), vind(std::max(nz, 1));
    std::vector<double> vval(std::max(nz, 1));
    ASSERT_EQ(KSMgetvars(src, &nz, vbeg.data(), vind.data(), vval.data(), 0, n), 0);
    vbeg[n] = nz;

    std::mt19937 rng(spec.seed);
    auto factors = [&](int count, int e) {
        std::vector<double> f(count, 1.0);
        std::uniform_int_distribution<int> pick(-e, e);
        if (e > 0)
            for (double &v : f) v = std::pow(10.0, pick(rng));
        return f;
    };
    const std::vector<double> rf = factors(m, spec.row_exp);
    const std::vector<double> cf = factors(n, spec.col_exp);
    // new position -> old index
    std::vector<int> rorder(m), corder(n);
    std::iota(rorder.begin(), rorder.end(), 0);
    std::iota(corder.begin(), corder.end(), 0);
    if (spec.permute) {
        std::shuffle(rorder.begin(), rorder.end(), rng);
        std::shuffle(corder.begin(), corder.end(), rng);
    }
    std::vector<int> rnew(m);
    for (int k = 0; k < m; k++) rnew[rorder[k]] = k;

    const double inf = 1e100;
    std::vector<double> nobj(n), nlb(n), nub(n), nrhs(m), nval;
    std::vector<char> ntype(n), nsense(m);
    std::vector<int> nbeg(n), nlen(n), nind;
    for (int k = 0; k < n; k++) {
        const int j = corder[k];
        // x_j = f * y: the coefficients and the cost of y are f times those
        // of x_j, and its bounds those of x_j divided by f.
        const double f = cf[j];
        nobj[k] = obj[j] * f;
        nlb[k] = lb[j] <= -inf ? -inf : lb[j] / f;
        nub[k] = ub[j] >= inf ? inf : ub[j] / f;
        ntype[k] = vtype[j];
        nbeg[k] = static_cast<int>(nind.size());
        for (int p = vbeg[j]; p < vbeg[j + 1]; p++) {
            nind.push_back(rnew[vind[p]]);
            nval.push_back(vval[p] * f * rf[vind[p]]);
        }
        nlen[k] = static_cast<int>(nind.size()) - nbeg[k];
    }
    for (int k = 0; k < m; k++) {
        nrhs[k] = rhs[rorder[k]] * rf[rorder[k]];
        nsense[k] = sense[rorder[k]];
    }
    if (nind.empty()) {
        nind.push_back(0);
        nval.push_back(0.0);
    }
    ASSERT_EQ(KSMloadmodel(env, out, "variant", n, m, msense, objcon, nobj.data(), nsense.data(),
                           nrhs.data(), nbeg.data(), nlen.data(), nind.data(), nval.data(),
                           nlb.data(), nub.data(), ntype.data(), nullptr, nullptr),
              0)
        << KSMgeterrormsg(env);
}

// Adds the row c^T x <= optimum - 1 - 1% (>= for a maximization): no
// point of the model reaches it, so the model becomes infeasible through
// many rows and bounds at once.
inline void cut_below_optimum(KSMmodel *model, double optimum) {
    int n = 0, sense = 1;
    double objcon = 0.0;
    ASSERT_EQ(KSMgetintattr(model, "NumVars", &n), 0);
    ASSERT_EQ(KSMgetintattr(model, "ModelSense", &sense), 0);
    ASSERT_EQ(KSMgetdblattr(model, "ObjCon", &objcon), 0);
    std::vector<double> obj(n);
    ASSERT_EQ(KSMgetdblattrarray(model, "Obj", 0, n, obj.data()), 0);
    std::vector<int> ind;
    std::vector<double> val;
    for (int j = 0; j < n; j++) {
        if (obj[j] == 0.0) continue;
        ind.push_back(j);
        val.push_back(obj[j]);
    }
    const double rhs = optimum - objcon - sense * (1.0 + 0.01 * std::fabs(optimum));
    ASSERT_EQ(KSMaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(),
                           sense == 1 ? '<' : '>', rhs, nullptr),
              0);
    ASSERT_EQ(KSMupdatemodel(model), 0);
}
