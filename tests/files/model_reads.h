// Reads of a model's attributes for the file tests that compare a model
// with the one read back from a file: each read is expected to succeed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"

inline int int_attr(KSMmodel *m, const char *name) {
    int v = -12345;
    EXPECT_EQ(KSMgetintattr(m, name, &v), 0) << name << ": " << KSMgetmerrormsg(m);
    return v;
}

inline std::vector<double> dbl_array(KSMmodel *m, const char *name, int n) {
    std::vector<double> v(size_t(n) + 1, -7.0);
    if (n > 0) {
        EXPECT_EQ(KSMgetdblattrarray(m, name, 0, n, v.data()), 0) << name;
    }
    v.resize(size_t(n));
    return v;
}

inline std::vector<char> char_array(KSMmodel *m, const char *name, int n) {
    std::vector<char> v(size_t(n) + 1, '?');
    if (n > 0) {
        EXPECT_EQ(KSMgetcharattrarray(m, name, 0, n, v.data()), 0) << name;
    }
    v.resize(size_t(n));
    return v;
}

// The names of the first n elements of a kind ("VarName", "ConstrName");
// "" for an element without one.
inline std::vector<std::string> names(KSMmodel *m, const char *name, int n) {
    std::vector<std::string> out;
    for (int k = 0; k < n; k++) {
        char *s = nullptr;
        EXPECT_EQ(KSMgetstrattrelement(m, name, k, &s), 0) << name;
        out.push_back(s != nullptr ? s : "");
    }
    return out;
}
