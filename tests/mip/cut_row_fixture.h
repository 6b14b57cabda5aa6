// Rows and column boxes for the tests of the cut derivation and its steps:
// small rows written as tables, random rows over small boxes, and the
// enumeration that checks a rewritten row against the row it replaces.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/derived_row.h"

struct Row {
    std::vector<int32_t> ind;
    std::vector<double> val;
    double rhs;
};

struct Columns {
    std::vector<double> lb, ub;
    std::string types;
};

inline Columns binaries(int n) {
    return {std::vector<double>(size_t(n), 0.0), std::vector<double>(size_t(n), 1.0),
            std::string(size_t(n), 'B')};
}

// The row as the derivation steps take it: its entries and right-hand
// side (rewritten in place in row's arrays) over the box of cols.
inline DerivedRow derived_row(const Columns &cols, Row &row) {
    return {.len = int32_t(row.ind.size()), .ind = row.ind.data(), .val = row.val.data(),
            .rhs = row.rhs, .lb = cols.lb.data(), .ub = cols.ub.data(),
            .vtype = cols.types.c_str()};
}

// A row over columns 0 .. n-1 in order.
inline Row row_of(const std::vector<double> &val, double rhs) {
    Row row{{}, val, rhs};
    for (size_t k = 0; k < val.size(); k++) row.ind.push_back(int32_t(k));
    return row;
}

inline void expect_row(const Row &got, const Row &want) {
    ASSERT_EQ(got.ind.size(), want.ind.size());
    for (size_t k = 0; k < want.ind.size(); k++) {
        EXPECT_EQ(got.ind[k], want.ind[k]) << "entry " << k;
        EXPECT_NEAR(got.val[k], want.val[k], 1e-9) << "entry " << k;
    }
    EXPECT_NEAR(got.rhs, want.rhs, 1e-9);
}

// A small linear congruential generator, so that every run sees the same
// rows.
inline uint64_t next_random(uint64_t *state) {
    *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
    return *state >> 33;
}

inline int pick(uint64_t *state, int lo, int hi) {
    return lo + int(next_random(state) % uint64_t(hi - lo + 1));
}

// Every point of the box: integral columns at each integer of their
// range, continuous columns at a grid of nine values across theirs.
inline void for_each_point(const Columns &cols, std::vector<double> &x, size_t j,
                           const std::function<void()> &visit) {
    if (j == x.size()) {
        visit();
        return;
    }
    if (cols.types[j] == 'C') {
        for (int k = 0; k <= 8; k++) {
            x[j] = cols.lb[j] + (cols.ub[j] - cols.lb[j]) * double(k) / 8.0;
            for_each_point(cols, x, j + 1, visit);
        }
        return;
    }
    for (double v = cols.lb[j]; v <= cols.ub[j]; v += 1.0) {
        x[j] = v;
        for_each_point(cols, x, j + 1, visit);
    }
}

inline double activity(const Row &row, const std::vector<double> &x) {
    double sum = 0.0;
    for (size_t k = 0; k < row.ind.size(); k++) sum += row.val[k] * x[size_t(row.ind[k])];
    return sum;
}

inline bool satisfies(const Row &row, const std::vector<double> &x) {
    return activity(row, x) <= row.rhs + 1e-9 * (1.0 + std::fabs(row.rhs));
}

// Every point of the box that satisfies the old row satisfies the new one.
inline void expect_no_point_lost(const Columns &cols, const Row &old_row, const Row &new_row) {
    std::vector<double> x(cols.lb.size(), 0.0);
    bool lost = false;
    for_each_point(cols, x, 0, [&] {
        if (lost || !satisfies(old_row, x) || satisfies(new_row, x)) return;
        lost = true;
        std::string point;
        for (const double v : x) point += " " + std::to_string(v);
        ADD_FAILURE() << "the point" << point << " of the row is cut off";
    });
}

// A random column: binary, general integer over a small range (possibly
// below zero) or, when continuous ones are asked for, continuous.
inline void add_random_column(uint64_t *state, Columns &cols, bool continuous) {
    const int kind = pick(state, continuous ? 0 : 1, 5);
    const char type = kind == 0 ? 'C' : kind <= 2 ? 'B' : 'I';
    double lb = 0.0, ub = 1.0;
    if (type == 'I') {
        lb = double(pick(state, -2, 1));
        ub = lb + double(pick(state, 1, 3));
    } else if (type == 'C') {
        lb = double(pick(state, -1, 0));
        ub = lb + double(pick(state, 1, 2));
    }
    cols.lb.push_back(lb);
    cols.ub.push_back(ub);
    cols.types.push_back(type);
}

// A right-hand side at the given fraction of the row's activity range.
inline double rhs_inside(const Columns &cols, const Row &row, double fraction) {
    double lo = 0.0, hi = 0.0;
    for (size_t k = 0; k < row.ind.size(); k++) {
        const double a = row.val[k];
        const size_t j = size_t(row.ind[k]);
        lo += a * (a > 0 ? cols.lb[j] : cols.ub[j]);
        hi += a * (a > 0 ? cols.ub[j] : cols.lb[j]);
    }
    return lo + (hi - lo) * fraction;
}

// The row cut to its first len entries.
inline void keep_entries(Row &row, int32_t len) {
    row.ind.resize(size_t(len));
    row.val.resize(size_t(len));
}
