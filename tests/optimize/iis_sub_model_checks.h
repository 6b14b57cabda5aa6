// The elements of an IIS sub-model and the sub-model less one of them, for
// the checks that an IIS is irreducible: every constraint, and every finite
// bound that is not the 0 or 1 of a binary (which belong to its type).  With
// the integer attribute readers the IIS tests share.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kestrum_c.h"

namespace iis_checks {

inline int int_attr(KSMmodel *m, const char *name) {
    int v = -1;
    EXPECT_EQ(KSMgetintattr(m, name, &v), 0) << name << ": " << KSMgetmerrormsg(m);
    return v;
}

// len entries of an integer array attribute (-1 where not read); with rc
// the return code is left to the caller instead of checked.
inline std::vector<int> int_array(KSMmodel *m, const char *name, int len, int *rc = nullptr) {
    std::vector<int> v(size_t(len), -1);
    const int got = len > 0 ? KSMgetintattrarray(m, name, 0, len, v.data()) : 0;
    if (rc != nullptr) *rc = got;
    else EXPECT_EQ(got, 0) << name << ": " << KSMgetmerrormsg(m);
    return v;
}

struct Element {
    int kind;  // 0 constraint, 1 lower bound, 2 upper bound
    int index;
};

inline std::vector<Element> elements_of(KSMmodel *sub) {
    std::vector<Element> out;
    int n = 0, m = 0;
    EXPECT_EQ(KSMgetintattr(sub, "NumVars", &n), 0);
    EXPECT_EQ(KSMgetintattr(sub, "NumConstrs", &m), 0);
    for (int i = 0; i < m; i++) out.push_back({0, i});
    std::vector<double> lb(size_t(n) + 1), ub(size_t(n) + 1);
    std::vector<char> type(size_t(n) + 1, 'C');
    if (n > 0) {
        EXPECT_EQ(KSMgetdblattrarray(sub, "LB", 0, n, lb.data()), 0);
        EXPECT_EQ(KSMgetdblattrarray(sub, "UB", 0, n, ub.data()), 0);
        EXPECT_EQ(KSMgetcharattrarray(sub, "VType", 0, n, type.data()), 0);
    }
    for (int j = 0; j < n; j++) {
        const bool binary = type[size_t(j)] == 'B';
        if (lb[size_t(j)] > -1e30 && !(binary && lb[size_t(j)] <= 0.0)) out.push_back({1, j});
        if (ub[size_t(j)] < 1e30 && !(binary && ub[size_t(j)] >= 1.0)) out.push_back({2, j});
    }
    return out;
}

// The sub-model without element e (a new model the caller frees): a
// binary's bound goes back to 0 or 1, any other to infinity.
inline KSMmodel *without(KSMmodel *sub, const Element &e) {
    KSMmodel *copy = KSMcopymodel(sub);
    EXPECT_NE(copy, nullptr);
    if (copy == nullptr) return nullptr;
    if (e.kind == 0) {
        EXPECT_EQ(KSMdelconstrs(copy, 1, &e.index), 0);
    } else {
        char type = 'C';
        EXPECT_EQ(KSMgetcharattrelement(copy, "VType", e.index, &type), 0);
        const double free_bound = e.kind == 1 ? (type == 'B' ? 0.0 : -1e100)
                                              : (type == 'B' ? 1.0 : 1e100);
        EXPECT_EQ(KSMsetdblattrelement(copy, e.kind == 1 ? "LB" : "UB", e.index, free_bound), 0);
    }
    EXPECT_EQ(KSMupdatemodel(copy), 0);
    return copy;
}

// The IIS sub-model of model is infeasible by solve (which optimizes and
// gives the status) and, when the IIS is minimal, feasible without any one
// of its elements.
inline void expect_iis_holds(KSMmodel *model, int (*solve)(KSMmodel *)) {
    KSMmodel *sub = nullptr;
    ASSERT_EQ(KSMiismodel(model, &sub), 0) << KSMgetmerrormsg(model);
    EXPECT_EQ(solve(sub), KSM_INFEASIBLE);
    if (int_attr(model, "IISMinimal") == 1) {
        for (const Element &e : elements_of(sub)) {
            KSMmodel *less = without(sub, e);
            ASSERT_NE(less, nullptr);
            EXPECT_EQ(solve(less), KSM_OPTIMAL) << "element " << e.kind << " " << e.index;
            KSMfreemodel(less);
        }
    }
    KSMfreemodel(sub);
}

}  // namespace iis_checks
