// The triangular crash basis of a column-wise matrix, which the factor
// tests and the factor benchmark (bench/lu_bench.cpp) start from.  The
// matrix is any record with m, n and the column-wise start, len, rows and
// vals of the simplex workspace.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// Structural columns taken shortest first while every entry lies in a row
// no earlier column pivots on (each pivoting on its largest entry, of
// magnitude at least 1e-3), then the slacks of the remaining rows: a
// triangular, nonsingular basis (variable n + i is the slack of row i).
template <typename Columns>
std::vector<int32_t> triangular_crash_basis(const Columns &a) {
    std::vector<int32_t> order(static_cast<size_t>(a.n));
    for (int32_t j = 0; j < a.n; j++) order[static_cast<size_t>(j)] = j;
    std::stable_sort(order.begin(), order.end(), [&a](int32_t x, int32_t y) {
        return a.len[static_cast<size_t>(x)] < a.len[static_cast<size_t>(y)];
    });
    std::vector<char> pivoted(static_cast<size_t>(a.m), 0);
    std::vector<int32_t> head;
    for (int32_t j : order) {
        const int64_t s = a.start[static_cast<size_t>(j)];
        const int64_t e = s + a.len[static_cast<size_t>(j)];
        if (s == e) continue;
        bool free_rows = true;
        int64_t best = s;
        for (int64_t k = s; k < e && free_rows; k++) {
            if (pivoted[static_cast<size_t>(a.rows[static_cast<size_t>(k)])]) free_rows = false;
            if (std::fabs(a.vals[static_cast<size_t>(k)]) > std::fabs(a.vals[static_cast<size_t>(best)]))
                best = k;
        }
        if (!free_rows || std::fabs(a.vals[static_cast<size_t>(best)]) < 1e-3) continue;
        pivoted[static_cast<size_t>(a.rows[static_cast<size_t>(best)])] = 1;
        head.push_back(j);
    }
    for (int32_t i = 0; i < a.m; i++)
        if (!pivoted[static_cast<size_t>(i)]) head.push_back(a.n + i);
    return head;
}
