// The shared test data: the Netlib and MIPLIB models with their known
// optima that the solver and file suites read.  Those suites skip a model
// whose file is absent, so that the suite runs on a machine without the
// data; in CI (KSM_REQUIRE_TEST_DATA=1, set by .ci/run) the data must be
// complete, and this test fails when anything listed is missing, instead
// of letting the run pass on skips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "netlib_data.h"

namespace {

namespace fs = std::filesystem;

// What is missing of one model set: its list of optima and every model it
// lists; empty when all is there.
std::vector<std::string> missing_of_set(const fs::path &folder) {
    std::vector<std::string> missing;
    const fs::path list = folder / "optima.tsv";
    std::ifstream in(list);
    if (!in) return {"no list of optima " + list.string()};
    std::string line;
    int listed = 0;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) continue;
        listed++;
        const fs::path file = folder / (line.substr(0, tab) + ".mps.gz");
        if (!fs::exists(file)) missing.push_back("no model file " + file.string());
    }
    if (listed == 0) missing.push_back("no model listed in " + list.string());
    return missing;
}

TEST(SharedTestData, EveryListedModelIsThere) {
    std::vector<std::string> missing;
    for (const char *set : {"netlib", "miplib"})
        for (const std::string &m : missing_of_set(test_data_folder() / set)) missing.push_back(m);
    if (missing.empty()) return;
    std::string report = "the shared test data are incomplete (" +
                         std::to_string(missing.size()) + " missing), e.g. " + missing.front();
    const char *required = std::getenv("KSM_REQUIRE_TEST_DATA");
    if (required != nullptr && std::strcmp(required, "1") == 0) FAIL() << report;
    GTEST_SKIP() << report << "; the suites that read them skip those models";
}

}  // namespace
