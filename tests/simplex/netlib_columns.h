// The constraint matrix of a Netlib model, column-wise as the simplex
// workspace reads it, and the triangular crash basis the factor tests and
// the factor benchmark use on it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"

struct NetlibColumns {
    int32_t m = 0;
    int32_t n = 0;
    std::vector<int64_t> start;  // n + 1
    std::vector<int32_t> len;
    std::vector<int32_t> rows;
    std::vector<double> vals;
};

// Reads the Netlib model `name` into *a; false (with the reason in *why)
// when its file is absent or cannot be read.
inline bool netlib_columns(KSMenv *env, const std::string &name, NetlibColumns *a,
                           std::string *why) {
    const std::filesystem::path file = netlib_file(name);
    if (!std::filesystem::exists(file)) {
        *why = "no model file " + file.string();
        return false;
    }
    KSMmodel *model = nullptr;
    if (KSMreadmodel(env, file.c_str(), &model) != 0) {
        *why = "cannot read " + file.string();
        return false;
    }
    int m = 0, n = 0, nnz = 0;
    KSMgetintattr(model, "NumConstrs", &m);
    KSMgetintattr(model, "NumVars", &n);
    KSMgetintattr(model, "NumNZs", &nnz);
    std::vector<int> beg(static_cast<size_t>(n) + 1, 0);
    a->m = m;
    a->n = n;
    a->rows.assign(static_cast<size_t>(nnz), 0);
    a->vals.assign(static_cast<size_t>(nnz), 0.0);
    int got = 0;
    const int rc = n > 0 ? KSMgetvars(model, &got, beg.data(), a->rows.data(), a->vals.data(), 0, n)
                         : 0;
    KSMfreemodel(model);
    if (rc != 0) {
        *why = "cannot query the columns of " + name;
        return false;
    }
    beg[static_cast<size_t>(n)] = got;
    a->start.assign(beg.begin(), beg.end());
    a->len.resize(static_cast<size_t>(n));
    for (int j = 0; j < n; j++)
        a->len[static_cast<size_t>(j)] = beg[static_cast<size_t>(j) + 1] - beg[static_cast<size_t>(j)];
    return true;
}

// Structural columns taken shortest first while every entry lies in a row
// no earlier column pivots on (each pivoting on its largest entry, of
// magnitude at least 1e-3), then the slacks of the remaining rows: a
// triangular, nonsingular basis (variable n + i is the slack of row i).
inline std::vector<int32_t> netlib_crash_basis(const NetlibColumns &a) {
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
