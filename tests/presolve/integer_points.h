// The integer points of a small model's box, for the tests of reductions
// that must keep a model's feasible set: a point of the box meets the rows
// before the pass exactly when it meets the working model's bounds and live
// rows after it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "presolve/kernel/presolve_model.h"
#include "small_mip_model.h"

namespace integer_points {

constexpr double TOL = 1e-9;

// Whether x meets every row of m.
inline bool meets(const small_mip::Model &m, const std::vector<double> &x) {
    std::vector<double> act(m.rhs.size(), 0.0);
    for (const small_mip::Entry &e : m.entries) act[size_t(e.row)] += e.value * x[size_t(e.col)];
    for (size_t r = 0; r < m.rhs.size(); r++) {
        if (act[r] > m.rhs[r] + TOL) return false;
        if (m.sense[r] == '=' && act[r] < m.rhs[r] - TOL) return false;
    }
    return true;
}

// Whether x meets the working model: the bounds of every column (a fixed
// and removed column at its value) and the live entries of the live rows.
inline bool meets(const PresolveModel *pm, const std::vector<double> &x) {
    for (int32_t j = 0; j < pm->num_cols; j++)
        if (x[size_t(j)] < pm->col_lb[j] - TOL || x[size_t(j)] > pm->col_ub[j] + TOL) return false;
    for (int32_t r = 0; r < pm->num_rows; r++) {
        if (pm->row_len[r] < 0) continue;
        double act = 0.0;
        for (const PresolveNode *e = pm->row_head[r]; e != nullptr; e = e->next_in_row)
            if (e->column >= 0) act += e->value * x[size_t(e->column)];
        if (act > pm->row_rhs[r] + TOL) return false;
        if (pm->row_sense[r] == '=' && act < pm->row_rhs[r] - TOL) return false;
    }
    return true;
}

// Every integer point of m's box (finite bounds) meets m before the pass
// exactly when it meets the working model after it.  No column may have
// been substituted.
inline void expect_same_points(const small_mip::Model &m, const PresolveModel *pm) {
    const size_t n = m.lb.size();
    std::vector<double> x(m.lb);
    int64_t feasible = 0;
    for (;;) {
        const bool before = meets(m, x), after = meets(pm, x);
        feasible += before;
        if (before != after) {
            std::string point;
            for (double v : x) point += " " + std::to_string(int64_t(v));
            ADD_FAILURE() << "point" << point << (before ? " lost" : " gained");
            return;
        }
        size_t k = 0;
        while (k < n && x[k] >= m.ub[k]) {
            x[k] = m.lb[k];
            k++;
        }
        if (k == n) break;
        x[k] += 1.0;
    }
    EXPECT_GT(feasible, 0) << "the model has no integer point";
}

}  // namespace integer_points
