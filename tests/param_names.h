// Readable names for the cases of parameterized tests, so that a case is
// listed under its model's name or its setting rather than its number or
// the bytes of its parameter.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <type_traits>

// text as a test name: each run of characters other than letters and
// digits becomes one '_', none at the ends.
inline std::string test_name_text(const std::string &text) {
    std::string name;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? std::string("_") : name;
}

// A number as a test name: 2340, 1_4, 0_05, minus_3.
inline std::string test_name_number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value < 0 ? -value : value);
    return (value < 0 ? "minus_" : "") + test_name_text(text);
}

// The name generator of cases that name themselves: a string parameter
// (a model's name), or a case record with a `name` or `what` field.
struct CaseName {
    template <class P>
    std::string operator()(const ::testing::TestParamInfo<P> &info) const {
        const P &p = info.param;
        if constexpr (std::is_convertible_v<const P &, std::string>)
            return test_name_text(std::string(p));
        else if constexpr (requires { p.name; })
            return test_name_text(std::string(p.name));
        else
            return test_name_text(std::string(p.what));
    }
};
