// Interior points for crossover tests: the optimum of a solved LP moved
// into the interior of its bounds (with duals moved towards zero if asked),
// installed in the model's SolutionVectors as a barrier result would be.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/env.h"

namespace interior_point {

// A user-space interior point handed to crossover as a barrier result.
struct InteriorPoint {
    std::vector<double> x, slack, pi, rc;
    double primal_obj = 0.0;
    double dual_obj = 0.0;
    double primal_inf = 0.0;
    double dual_inf = 0.0;
    int bar_iters = 12;
    int kind = 2;
};

// Installs the point as the model's SolutionVectors, as a barrier result.
inline void install_solution(KSMmodel *model, const InteriorPoint &p) {
    Env *env = model->env;
    solution_vectors_free(model);
    auto *sv = static_cast<SolutionVectors *>(env_calloc(env, 1, sizeof(SolutionVectors)));
    ASSERT_NE(sv, nullptr);
    solution_vectors_reset(env, sv);
    auto copy = [&](const std::vector<double> &v) {
        auto *a = static_cast<double *>(env_malloc(env, (v.size() + 1) * sizeof(double)));
        if (!v.empty()) std::memcpy(a, v.data(), v.size() * sizeof(double));
        return a;
    };
    sv->x = copy(p.x);
    sv->slack = copy(p.slack);
    sv->pi = copy(p.pi);
    sv->rc = copy(p.rc);
    sv->obj_val = p.primal_obj;
    sv->dual_obj_val = p.dual_obj;
    sv->primal_inf = p.primal_inf;
    sv->dual_inf = p.dual_inf;
    sv->bar_iter_count = p.bar_iters;
    sv->kind = p.kind;
    model->solution_vectors = sv;
}

// The LP data of a model read back through the attributes.
struct LpData {
    int n = 0, m = 0;
    double objcon = 0.0;
    std::vector<double> c, lb, ub, rhs;
    std::vector<char> sense;
    std::vector<int> beg, ind;
    std::vector<double> val;
};

inline LpData read_lp(KSMmodel *model) {
    LpData d;
    EXPECT_EQ(KSMgetintattr(model, "NumVars", &d.n), 0);
    EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &d.m), 0);
    EXPECT_EQ(KSMgetdblattr(model, "ObjCon", &d.objcon), 0);
    d.c.resize(d.n);
    d.lb.resize(d.n);
    d.ub.resize(d.n);
    d.rhs.resize(d.m);
    d.sense.resize(d.m);
    EXPECT_EQ(KSMgetdblattrarray(model, "Obj", 0, d.n, d.c.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "LB", 0, d.n, d.lb.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "UB", 0, d.n, d.ub.data()), 0);
    if (d.m > 0) {
        EXPECT_EQ(KSMgetdblattrarray(model, "RHS", 0, d.m, d.rhs.data()), 0);
        EXPECT_EQ(KSMgetcharattrarray(model, "Sense", 0, d.m, d.sense.data()), 0);
    }
    int nz = 0;
    d.beg.assign(d.m + 1, 0);
    if (d.m > 0) {
        EXPECT_EQ(KSMgetconstrs(model, &nz, nullptr, nullptr, nullptr, 0, d.m), 0);
    }
    d.ind.resize(nz > 0 ? nz : 1);
    d.val.resize(nz > 0 ? nz : 1);
    if (d.m > 0) {
        EXPECT_EQ(KSMgetconstrs(model, &nz, d.beg.data(), d.ind.data(), d.val.data(), 0, d.m), 0);
    }
    d.beg[d.m] = nz;
    return d;
}

// The optimal solution of a solved model moved a fraction t towards the
// centre of the variable bounds (a unit step inside a single finite bound,
// free variables stay; each move at most t (1 + |x|)), with the optimal
// duals (moved a fraction dual_t towards zero, with matching reduced
// costs) and the matching slacks.
inline InteriorPoint interior_from_optimum(KSMmodel *model, double t, double dual_t = 0.0) {
    const LpData d = read_lp(model);
    InteriorPoint p;
    p.x.resize(d.n);
    p.rc.resize(d.n);
    p.pi.resize(d.m);
    p.slack.resize(d.m);
    EXPECT_EQ(KSMgetdblattrarray(model, "X", 0, d.n, p.x.data()), 0);
    EXPECT_EQ(KSMgetdblattrarray(model, "RC", 0, d.n, p.rc.data()), 0);
    if (d.m > 0) {
        EXPECT_EQ(KSMgetdblattrarray(model, "Pi", 0, d.m, p.pi.data()), 0);
    }
    EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &p.dual_obj), 0);
    for (int j = 0; j < d.n; j++) {
        const bool lo = d.lb[j] > -1e30, up = d.ub[j] < 1e30;
        double centre = p.x[j];
        if (lo && up)
            centre = 0.5 * (d.lb[j] + d.ub[j]);
        else if (lo)
            centre = d.lb[j] + 1.0;
        else if (up)
            centre = d.ub[j] - 1.0;
        // A relative step, so that huge bounds do not move the point far.
        const double room = 1.0 + std::fabs(p.x[j]);
        p.x[j] += t * std::clamp(centre - p.x[j], -room, room);
    }
    if (dual_t > 0.0) {
        // Duals moved towards zero, reduced costs c - A^T pi to match.
        for (int i = 0; i < d.m; i++) p.pi[i] *= 1.0 - dual_t;
        p.rc = d.c;
        for (int i = 0; i < d.m; i++)
            for (int k = d.beg[i]; k < d.beg[i + 1]; k++) p.rc[d.ind[k]] -= d.val[k] * p.pi[i];
    }
    p.primal_obj = d.objcon;
    for (int j = 0; j < d.n; j++) p.primal_obj += d.c[j] * p.x[j];
    for (int i = 0; i < d.m; i++) {
        double act = 0.0;
        for (int k = d.beg[i]; k < d.beg[i + 1]; k++) act += d.val[k] * p.x[d.ind[k]];
        p.slack[i] = d.rhs[i] - act;
        double vio = 0.0;
        if (d.sense[i] == '=') vio = std::fabs(p.slack[i]);
        if (d.sense[i] == '<') vio = std::max(0.0, -p.slack[i]);
        if (d.sense[i] == '>') vio = std::max(0.0, p.slack[i]);
        p.primal_inf = std::max(p.primal_inf, vio);
    }
    return p;
}

}  // namespace interior_point
