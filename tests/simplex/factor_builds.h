// The two arithmetic builds of the basis factor as GoogleTest type
// parameters: a typed fixture over FactorBuilds runs every test once on
// double values and once on the 80-bit extended values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

using FactorBuilds = ::testing::Types<double, long double>;

// Test names read ".../double" and ".../extended".
struct FactorBuildNames {
    template <typename Real>
    static std::string GetName(int) {
        return std::is_same_v<Real, double> ? "double" : "extended";
    }
};

// 1 for the extended build: the value of the workspace's `extended` flag.
template <typename Real>
constexpr int kExtendedFlag = std::is_same_v<Real, double> ? 0 : 1;

// Relative accuracy a factorization P B Q = L U reaches on a well-scaled
// basis: 1e-12 in double, 1e-15 with the 64-bit significand.
template <typename Real>
constexpr double kFactorTolerance = std::is_same_v<Real, double> ? 1e-12 : 1e-15;
