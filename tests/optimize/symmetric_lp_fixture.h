// Symmetric LPs for the tests of the symmetry reduction: copies of a small
// LP block, optionally tied together by linking rows, and a transportation
// LP with identical sinks; the models are built through the public
// interface, and a solution can be checked for feasibility against the
// row-wise data it was built from.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kestrum_c.h"

// An LP given row-wise.
struct LpSpec {
    int sense = 1;  // 1 minimize, -1 maximize
    double objcon = 0.0;
    std::vector<double> obj, lb, ub;
    std::vector<std::vector<std::pair<int, double>>> rows;
    std::vector<char> row_sense;
    std::vector<double> rhs;

    int add_var(double c, double l, double u) {
        obj.push_back(c);
        lb.push_back(l);
        ub.push_back(u);
        return static_cast<int>(obj.size()) - 1;
    }
    void add_row(std::vector<std::pair<int, double>> entries, char s, double b) {
        rows.push_back(std::move(entries));
        row_sense.push_back(s);
        rhs.push_back(b);
    }
};

// k copies of block; each linking row sums, over all copies, the block's
// columns with the given coefficients (local column index, coefficient).
struct LinkRow {
    std::vector<std::pair<int, double>> per_block;
    char sense;
    double rhs;
};

inline LpSpec replicate_block(const LpSpec &block, int k, const std::vector<LinkRow> &links = {}) {
    LpSpec out;
    out.sense = block.sense;
    out.objcon = block.objcon;
    const int n = static_cast<int>(block.obj.size());
    for (int b = 0; b < k; b++) {
        for (int j = 0; j < n; j++) out.add_var(block.obj[j], block.lb[j], block.ub[j]);
        for (size_t i = 0; i < block.rows.size(); i++) {
            std::vector<std::pair<int, double>> entries;
            for (const auto &[j, a] : block.rows[i]) entries.push_back({b * n + j, a});
            out.add_row(entries, block.row_sense[i], block.rhs[i]);
        }
    }
    for (const LinkRow &link : links) {
        std::vector<std::pair<int, double>> entries;
        for (int b = 0; b < k; b++)
            for (const auto &[j, a] : link.per_block) entries.push_back({b * n + j, a});
        out.add_row(entries, link.sense, link.rhs);
    }
    return out;
}

// min -x - 1.5 y  s.t.  x + 2y <= 4,  3x + y <= 6,  0 <= x, y <= 10: the
// unique optimum (1.6, 1.2) with value -3.4, both rows binding, and no
// symmetry inside the block.
inline LpSpec small_block() {
    LpSpec b;
    const int x = b.add_var(-1.0, 0.0, 10.0);
    const int y = b.add_var(-1.5, 0.0, 10.0);
    b.add_row({{x, 1.0}, {y, 2.0}}, '<', 4.0);
    b.add_row({{x, 3.0}, {y, 1.0}}, '<', 6.0);
    return b;
}

// The same block as a maximization with its first row written as '>':
// max x + 1.5 y  s.t.  -x - 2y >= -4,  3x + y <= 6.
inline LpSpec small_block_max() {
    LpSpec b;
    b.sense = -1;
    const int x = b.add_var(1.0, 0.0, 10.0);
    const int y = b.add_var(1.5, 0.0, 10.0);
    b.add_row({{x, -1.0}, {y, -2.0}}, '>', -4.0);
    b.add_row({{x, 3.0}, {y, 1.0}}, '<', 6.0);
    return b;
}

// Transportation: sources with supplies 10, 15, 20 at unit costs 3, 1, 2
// (the same to every sink) and `sinks` identical sinks demanding `demand`
// each; supply rows '<', demand rows '>'.
inline LpSpec transportation(int sinks, double demand) {
    LpSpec t;
    const double supply[3] = {10.0, 15.0, 20.0};
    const double cost[3] = {3.0, 1.0, 2.0};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < sinks; j++) t.add_var(cost[i], 0.0, KSM_INFINITY);
    for (int i = 0; i < 3; i++) {
        std::vector<std::pair<int, double>> entries;
        for (int j = 0; j < sinks; j++) entries.push_back({i * sinks + j, 1.0});
        t.add_row(entries, '<', supply[i]);
    }
    for (int j = 0; j < sinks; j++) {
        std::vector<std::pair<int, double>> entries;
        for (int i = 0; i < 3; i++) entries.push_back({i * sinks + j, 1.0});
        t.add_row(entries, '>', demand);
    }
    return t;
}

// Builds the model of the LP in env (pending updates applied).
inline KSMmodel *build_lp(KSMenv *env, const LpSpec &spec, const char *name = "symm") {
    KSMmodel *model = nullptr;
    const int n = static_cast<int>(spec.obj.size());
    EXPECT_EQ(KSMnewmodel(env, &model, name, n, spec.obj.data(), spec.lb.data(), spec.ub.data(),
                          nullptr, nullptr),
              0);
    if (model == nullptr) return nullptr;
    for (size_t i = 0; i < spec.rows.size(); i++) {
        std::vector<int> ind;
        std::vector<double> val;
        for (const auto &[j, a] : spec.rows[i]) {
            ind.push_back(j);
            val.push_back(a);
        }
        EXPECT_EQ(KSMaddconstr(model, static_cast<int>(ind.size()), ind.data(), val.data(),
                               spec.row_sense[i], spec.rhs[i], nullptr),
                  0);
    }
    EXPECT_EQ(KSMsetintattr(model, "ModelSense", spec.sense), 0);
    if (spec.objcon != 0.0) {
        EXPECT_EQ(KSMsetdblattr(model, "ObjCon", spec.objcon), 0);
    }
    EXPECT_EQ(KSMupdatemodel(model), 0);
    return model;
}

inline std::vector<double> read_dbl_array(KSMmodel *model, const char *attr, int count,
                                          int *error = nullptr) {
    std::vector<double> v(static_cast<size_t>(count > 0 ? count : 1), 0.0);
    const int rc = count > 0 ? KSMgetdblattrarray(model, attr, 0, count, v.data()) : 0;
    if (error != nullptr) {
        *error = rc;
    } else {
        EXPECT_EQ(rc, 0) << attr;
    }
    v.resize(static_cast<size_t>(count));
    return v;
}

// Largest violation of bounds and rows of x for spec.
inline double max_violation(const LpSpec &spec, const std::vector<double> &x) {
    double vio = 0.0;
    for (size_t j = 0; j < spec.obj.size(); j++) {
        vio = std::max(vio, spec.lb[j] - x[j]);
        vio = std::max(vio, x[j] - spec.ub[j]);
    }
    for (size_t i = 0; i < spec.rows.size(); i++) {
        double act = 0.0;
        for (const auto &[j, a] : spec.rows[i]) act += a * x[static_cast<size_t>(j)];
        if (spec.row_sense[i] != '>') vio = std::max(vio, act - spec.rhs[i]);
        if (spec.row_sense[i] != '<') vio = std::max(vio, spec.rhs[i] - act);
    }
    return vio;
}

// Objective of x for spec, with the constant.
inline double objective_of(const LpSpec &spec, const std::vector<double> &x) {
    double v = spec.objcon;
    for (size_t j = 0; j < spec.obj.size(); j++) v += spec.obj[j] * x[j];
    return v;
}

inline bool same_value(double a, double b, double rel = 1e-6) {
    return std::fabs(a - b) <= rel * std::max(1.0, std::fabs(b));
}
