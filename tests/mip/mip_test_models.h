// Small MIPs built through the public interface for the tests that run a
// whole optimization, with what those tests check of every result: the
// point recomputed against the model as built (rows, bounds,
// integrality), the objective, and the bound on the right side of it.
// The row record also serves the hand-made models of the domain and
// propagation tests, with the check of rows at a point and the walk over
// the points of a small box.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kestrum_c.h"

struct TestRow {
    std::vector<int> ind;
    std::vector<double> val;
    char sense;
    double rhs;
};

struct TestMip {
    int sense = 1;  // 1 minimize, -1 maximize
    std::vector<double> obj, lb, ub;
    std::vector<char> types;
    std::vector<TestRow> rows;
    // Diagonal quadratic objective terms (column, coefficient).
    std::vector<int> q_col;
    std::vector<double> q_val;
    double constant = 0.0;  // the objective constant (ObjCon)
    double expected = 0.0;  // the optimum, constant included
};

inline int build_test_mip(KSMenv *env, const TestMip &m, KSMmodel **out) {
    const int n = static_cast<int>(m.obj.size());
    int rc = KSMnewmodel(env, out, "mip", n, m.obj.data(), m.lb.data(), m.ub.data(),
                         m.types.data(), nullptr);
    if (rc == 0 && m.sense == -1) rc = KSMsetintattr(*out, "ModelSense", -1);
    if (rc == 0 && m.constant != 0.0) rc = KSMsetdblattr(*out, "ObjCon", m.constant);
    for (const TestRow &r : m.rows) {
        if (rc != 0) break;
        rc = KSMaddconstr(*out, static_cast<int>(r.ind.size()), r.ind.data(), r.val.data(),
                          r.sense, r.rhs, nullptr);
    }
    if (rc == 0 && !m.q_col.empty())
        rc = KSMaddqpterms(*out, static_cast<int>(m.q_col.size()), m.q_col.data(),
                           m.q_col.data(), m.q_val.data());
    if (rc == 0) rc = KSMupdatemodel(*out);
    return rc;
}

// The objective of x in the model's own sense.
inline double test_mip_objective(const TestMip &m, const std::vector<double> &x) {
    double v = m.constant;
    for (size_t j = 0; j < x.size(); j++) v += m.obj[j] * x[j];
    for (size_t k = 0; k < m.q_col.size(); k++) v += m.q_val[k] * x[m.q_col[k]] * x[m.q_col[k]];
    return v;
}

// A 0-1 knapsack of the given size with integer profits and weights from
// a fixed linear congruential stream, the capacity half the total weight:
// maximised, or minimised with the profits negated.
inline TestMip generated_knapsack(int items, int sense) {
    TestMip m;
    m.sense = sense;
    uint32_t state = 12345u;
    auto next = [&state](int lo, int hi) {
        state = state * 1103515245u + 12345u;
        return lo + static_cast<int>((state >> 16) % static_cast<uint32_t>(hi - lo + 1));
    };
    TestRow row;
    row.sense = '<';
    double total = 0.0;
    for (int j = 0; j < items; j++) {
        const int weight = next(20, 99);
        // Profits close to the weights make many near-ties: a search of
        // more than a few nodes.
        const int profit = weight + next(-8, 8);
        m.obj.push_back(sense == -1 ? profit : -profit);
        m.lb.push_back(0.0);
        m.ub.push_back(1.0);
        m.types.push_back('B');
        row.ind.push_back(j);
        row.val.push_back(weight);
        total += weight;
    }
    row.rhs = std::floor(total / 2.0);
    m.rows.push_back(row);
    // The optimum by dynamic programming over the capacity.
    const int capacity = static_cast<int>(row.rhs);
    std::vector<double> best(capacity + 1, 0.0);
    for (int j = 0; j < items; j++) {
        const int w = static_cast<int>(row.val[j]);
        const double p = std::fabs(m.obj[j]);
        for (int c = capacity; c >= w; c--) best[c] = std::max(best[c], best[c - w] + p);
    }
    m.expected = sense == -1 ? best[capacity] : -best[capacity];
    return m;
}

// Whether x satisfies the row within 1e-9.
inline bool test_row_holds(const TestRow &r, const std::vector<double> &x) {
    double a = 0.0;
    for (size_t k = 0; k < r.ind.size(); k++) a += r.val[k] * x[r.ind[k]];
    if (r.sense == '<') return a <= r.rhs + 1e-9;
    if (r.sense == '>') return a >= r.rhs - 1e-9;
    return std::fabs(a - r.rhs) <= 1e-9;
}

// Whether x satisfies every row within 1e-9.
inline bool test_rows_hold(const std::vector<TestRow> &rows, const std::vector<double> &x) {
    for (const TestRow &r : rows)
        if (!test_row_holds(r, x)) return false;
    return true;
}

// Whether x lies in m's bounds, is integral on the columns not typed 'C'
// and satisfies every row, each within 1e-9.
inline bool test_point_fits(const TestMip &m, const std::vector<double> &x) {
    for (size_t j = 0; j < x.size(); j++) {
        if (x[j] < m.lb[j] - 1e-9 || x[j] > m.ub[j] + 1e-9) return false;
        if (m.types[j] != 'C' && std::fabs(x[j] - std::round(x[j])) > 1e-9) return false;
    }
    return test_rows_hold(m.rows, x);
}

// Calls visit(x) for every point x of the box [lo, hi] (lo <= hi) on a
// grid from lo of step 1, or of step 1/2 on the columns typed 'C' when
// types is not null; the first column moves fastest.
template <class Visit>
void for_each_grid_point(const std::vector<double> &lo, const std::vector<double> &hi,
                         const std::vector<char> *types, Visit visit) {
    const size_t n = lo.size();
    std::vector<double> x(lo);
    while (true) {
        visit(x);
        size_t j = 0;
        for (; j < n; j++) {
            const double step = types != nullptr && (*types)[j] == 'C' ? 0.5 : 1.0;
            if (x[j] + step <= hi[j] + 1e-12) {
                x[j] += step;
                break;
            }
            x[j] = lo[j];
        }
        if (j == n) return;
    }
}

// Calls visit(x) for every integer point x of the box [lo, hi] (lo
// integral).
template <class Visit>
void for_each_box_point(const std::vector<double> &lo, const std::vector<double> &hi,
                        Visit visit) {
    for_each_grid_point(lo, hi, nullptr, visit);
}

// X read back and checked against the model as built: bounds within
// FeasibilityTol, rows within FeasibilityTol times their largest term,
// integer columns within IntFeasTol; the objective recomputed.
inline void expect_feasible_point(KSMmodel *model, const TestMip &m) {
    const int n = static_cast<int>(m.obj.size());
    std::vector<double> x(n, 0.0);
    ASSERT_EQ(KSMgetdblattrarray(model, "X", 0, n, x.data()), 0);
    const double feas = 1e-6;
    const double intfeas = 1e-5;
    for (int j = 0; j < n; j++) {
        EXPECT_GE(x[j], m.lb[j] - feas) << "column " << j;
        EXPECT_LE(x[j], m.ub[j] + feas) << "column " << j;
        if (m.types[j] != 'C') {
            EXPECT_LE(std::fabs(x[j] - std::round(x[j])), intfeas) << "column " << j;
        }
    }
    for (size_t i = 0; i < m.rows.size(); i++) {
        const TestRow &r = m.rows[i];
        double activity = 0.0;
        double largest = 1.0;
        for (size_t k = 0; k < r.ind.size(); k++) {
            activity += r.val[k] * x[r.ind[k]];
            largest = std::max(largest, std::fabs(r.val[k] * x[r.ind[k]]));
        }
        const double tol = feas * largest;
        if (r.sense == '<' || r.sense == '=') {
            EXPECT_LE(activity, r.rhs + tol) << "row " << i;
        }
        if (r.sense == '>' || r.sense == '=') {
            EXPECT_GE(activity, r.rhs - tol) << "row " << i;
        }
    }
    double objval = 0.0;
    ASSERT_EQ(KSMgetdblattr(model, "ObjVal", &objval), 0);
    EXPECT_NEAR(test_mip_objective(m, x), objval, 1e-6 * std::max(1.0, std::fabs(objval)));
}

// F1: a knapsack over four binaries, max 8x1 + 11x2 + 6x3 + 4x4 with
// 5x1 + 7x2 + 4x3 + 3x4 <= 14: 21.
inline TestMip mip_f1() {
    TestMip m;
    m.sense = -1;
    m.obj = {8, 11, 6, 4};
    m.lb = {0, 0, 0, 0};
    m.ub = {1, 1, 1, 1};
    m.types = {'B', 'B', 'B', 'B'};
    m.rows = {{{0, 1, 2, 3}, {5, 7, 4, 3}, '<', 14}};
    m.expected = 21;
    return m;
}

// F3: min x with 3x + 6y = 9 over integers in [0, 10]: 1.
inline TestMip mip_f3() {
    TestMip m;
    m.obj = {1, 0};
    m.lb = {0, 0};
    m.ub = {10, 10};
    m.types = {'I', 'I'};
    m.rows = {{{0, 1}, {3, 6}, '=', 9}};
    m.expected = 1;
    return m;
}

// F4: five binaries, at most one of every pair, max sum of i x_i: 5.
inline TestMip mip_f4() {
    TestMip m;
    m.sense = -1;
    for (int i = 1; i <= 5; i++) {
        m.obj.push_back(i);
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types.push_back('B');
    }
    for (int i = 0; i < 5; i++)
        for (int j = i + 1; j < 5; j++) m.rows.push_back({{i, j}, {1, 1}, '<', 1});
    m.expected = 5;
    return m;
}

// F5: six items of size 4 into six bins of capacity 10, min bins used: 3.
// Columns: y_b (bin b used) for b < 6, then x_ib at 6 + 6 i + b.
inline TestMip mip_f5() {
    TestMip m;
    const int bins = 6;
    const int items = 6;
    for (int b = 0; b < bins; b++) {
        m.obj.push_back(1);
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types.push_back('B');
    }
    for (int k = 0; k < items * bins; k++) {
        m.obj.push_back(0);
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types.push_back('B');
    }
    for (int i = 0; i < items; i++) {
        TestRow r{{}, {}, '=', 1};
        for (int b = 0; b < bins; b++) {
            r.ind.push_back(bins + bins * i + b);
            r.val.push_back(1);
        }
        m.rows.push_back(r);
    }
    for (int b = 0; b < bins; b++) {
        TestRow r{{b}, {-10}, '<', 0};
        for (int i = 0; i < items; i++) {
            r.ind.push_back(bins + bins * i + b);
            r.val.push_back(4);
        }
        m.rows.push_back(r);
    }
    m.expected = 3;
    return m;
}

// F9: twenty binaries under three knapsack rows with generated weights,
// max sum c_j x_j; the optimum (220) is recomputed by enumeration.
inline TestMip mip_f9() {
    TestMip m;
    m.sense = -1;
    const int n = 20;
    for (int j = 0; j < n; j++) {
        m.obj.push_back(((11 * j + 3) % 17) + 10);
        m.lb.push_back(0);
        m.ub.push_back(1);
        m.types.push_back('B');
    }
    for (int i = 0; i < 3; i++) {
        TestRow r{{}, {}, '<', 0};
        double sum = 0;
        for (int j = 0; j < n; j++) {
            const double a = ((7 * i + 13 * j * j) % 23) + 5;
            r.ind.push_back(j);
            r.val.push_back(a);
            sum += a;
        }
        r.rhs = std::floor(sum / 2);
        m.rows.push_back(r);
    }
    // Enumerate every subset for the optimum.
    double best = 0;
    for (unsigned mask = 0; mask < (1u << n); mask++) {
        bool fits = true;
        for (const TestRow &r : m.rows) {
            double a = 0;
            for (int j = 0; j < n; j++)
                if (mask & (1u << j)) a += r.val[j];
            if (a > r.rhs) {
                fits = false;
                break;
            }
        }
        if (!fits) continue;
        double v = 0;
        for (int j = 0; j < n; j++)
            if (mask & (1u << j)) v += m.obj[j];
        best = std::max(best, v);
    }
    m.expected = best;
    return m;
}

// min x^2 - 4.8 x over the integers in [0, 10]: -5.6 at x = 2.
inline TestMip mip_quadratic() {
    TestMip m;
    m.obj = {-4.8};
    m.lb = {0};
    m.ub = {10};
    m.types = {'I'};
    m.q_col = {0};
    m.q_val = {1.0};
    m.expected = -5.6;
    return m;
}

// A multi-row knapsack with weakly correlated values, whose bound-first
// search keeps thousands of nodes open at MIPGap 0, and `pad` continuous
// columns in no row that make every open node carry a wide basis.
inline TestMip generated_padded_knapsack(int n, int rows, int pad, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> weight(20, 60);
    TestMip m;
    m.sense = -1;
    m.obj.resize(n);
    m.lb.assign(n + pad, 0.0);
    m.ub.assign(n + pad, 1.0);
    m.types.assign(n, 'B');
    m.types.resize(n + pad, 'C');
    std::vector<std::vector<double>> w(rows, std::vector<double>(n));
    for (int j = 0; j < n; j++) {
        double sum = 0.0;
        for (int r = 0; r < rows; r++) {
            w[r][j] = weight(rng);
            sum += w[r][j];
        }
        m.obj[j] = sum / rows + std::uniform_int_distribution<int>(-2, 2)(rng);
    }
    m.obj.resize(n + pad, 0.0);
    for (int r = 0; r < rows; r++) {
        TestRow row;
        row.sense = '<';
        double total = 0.0;
        for (int j = 0; j < n; j++) {
            row.ind.push_back(j);
            row.val.push_back(w[r][j]);
            total += w[r][j];
        }
        row.rhs = std::floor(total / 2.0);
        m.rows.push_back(row);
    }
    return m;
}
