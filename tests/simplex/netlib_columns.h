// The constraint matrix of a Netlib model, column-wise as the simplex
// workspace reads it (its crash basis: crash_basis.h).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "simplex/crash_basis.h"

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
