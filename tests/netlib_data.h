// The shared test data and its Netlib models: their folder and the known
// optima of optima.tsv.  Tests that read them skip when a folder or a file
// is absent.
#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sanitizer_build.h"

struct NetlibCase {
    std::string name;
    double optimum;
};

// The shared test data: KSM_TEST_DATA_DIR from the environment, else the
// build's default.
inline std::filesystem::path test_data_folder() {
    const char *dir = std::getenv("KSM_TEST_DATA_DIR");
    return std::filesystem::path(dir != nullptr ? dir : KSM_TEST_DATA_DIR);
}

inline std::filesystem::path netlib_folder() { return test_data_folder() / "netlib"; }

// The file of the Netlib model `name`.
inline std::filesystem::path netlib_file(const std::string &name) {
    return netlib_folder() / (name + ".mps.gz");
}

// What a test of the Netlib model `name` against its known optimum misses:
// the model's file or optima.tsv; empty when both are there.  A test skips
// without them, while a model that optima.tsv does not list is the test's
// own fault (netlib_optimum's NaN fails it).
inline std::string netlib_missing(const std::string &name) {
    const std::filesystem::path file = netlib_file(name), list = netlib_folder() / "optima.tsv";
    if (!std::filesystem::exists(file)) return "no model file " + file.string();
    if (!std::filesystem::exists(list)) return "no list of optima " + list.string();
    return "";
}

// The models listed in optima.tsv; one placeholder case when the data are
// absent, so that a parameterized suite reports a skip instead of vanishing.
inline std::vector<NetlibCase> netlib_cases() {
    std::vector<NetlibCase> cases;
    std::ifstream in(netlib_folder() / "optima.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        NetlibCase c;
        std::string value;
        if (!std::getline(fields, c.name, '\t') || !std::getline(fields, value)) continue;
        char *end = nullptr;
        c.optimum = std::strtod(value.c_str(), &end);
        if (end == value.c_str()) continue;  // a header line
        cases.push_back(c);
    }
    if (cases.empty()) cases.push_back({"no_netlib_data", 0.0});
    return cases;
}

// Known optimum of one model; NaN when it is not listed.
inline double netlib_optimum(const std::string &name) {
    for (const NetlibCase &c : netlib_cases())
        if (c.name == name) return c.optimum;
    return std::nan("");
}

// Models whose solves take minutes under the sanitizers: the suites that
// solve every model leave them to the optimised build.
inline bool netlib_optimised_build_only(const std::string &name) {
    return SANITIZER_BUILD && (name == "pilot87" || name == "fit2d");
}
