// Every model of the shared Netlib and MIPLIB folders reads without error,
// and its counts of rows, columns and nonzeros match those found by an
// independent scan of the decompressed text.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "param_names.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

struct Counts {
    int rows = 0;
    int cols = 0;
    long long nonzeros = 0;
    int integers = 0;
};

std::string gunzip(const std::string &path) {
    std::string text;
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buffer[1 << 16];
    int n;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    gzclose(f);
    return text;
}

// The fields of a fixed-format data line: columns 2-3, 5-12, 15-22, 25-36,
// 40-47 and 50-61, each without its blanks at either end; empty ones at the
// end dropped.
std::vector<std::string> fixed_fields(const std::string &line) {
    static const int from[] = {2, 5, 15, 25, 40, 50};
    static const int to[] = {3, 12, 22, 36, 47, 61};
    std::vector<std::string> w;
    for (int k = 0; k < 6; k++) {
        std::string f = line.size() >= size_t(from[k]) ? line.substr(from[k] - 1, to[k] - from[k] + 1)
                                                       : std::string();
        const size_t a = f.find_first_not_of(" \r\t");
        const size_t b = f.find_last_not_of(" \r\t");
        w.push_back(a == std::string::npos ? std::string() : f.substr(a, b - a + 1));
    }
    while (!w.empty() && w.back().empty()) w.pop_back();
    return w;
}

// True when a ROWS line holds more than two words: the file has names with
// blanks and is read in fixed columns.
bool names_with_blanks(const std::string &text) {
    std::istringstream lines(text);
    std::string line;
    bool rows = false;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '*') continue;
        if (line[0] != ' ' && line[0] != '\t') {
            rows = line.rfind("ROWS", 0) == 0;
            continue;
        }
        if (!rows) continue;
        std::istringstream in(line);
        int words = 0;
        for (std::string word; in >> word;) words++;
        if (words > 2) return true;
    }
    return false;
}

// Counts by a plain scan, by words or, where names hold blanks, by fixed
// columns (the type field of a data line then stands before the fields
// that the word scan sees): the constraint rows, the columns (a new one at
// each change of name, plus one per ranged row) and the nonzeros in
// constraint rows (plus one per range).
Counts scan(const std::string &text) {
    Counts c;
    const bool fixed = names_with_blanks(text);
    std::unordered_map<std::string, char> row_sense;
    std::set<std::string> ranged;
    bool objective_seen = false;
    std::string section, current;
    bool in_int = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '*') continue;
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string word; in >> word;) w.push_back(word);
        if (w.empty()) continue;
        if (line[0] != ' ' && line[0] != '\t') {
            section = w[0];
            continue;
        }
        if (fixed) {
            // Type field first; the word scan's fields follow it, except in
            // ROWS, whose words are the type and the name.
            w = fixed_fields(line);
            if (section != "ROWS" && !w.empty()) w.erase(w.begin());
            if (w.empty()) continue;
        }
        if (section == "ROWS") {
            if (w[0] == "N") {
                if (!objective_seen) row_sense[w[1]] = 'N';
                objective_seen = true;
                continue;
            }
            row_sense[w[1]] = w[0][0];
            c.rows++;
        } else if (section == "COLUMNS") {
            if (w.size() >= 3 && w[1] == "'MARKER'") {
                in_int = w[2] == "'INTORG'";
                continue;
            }
            if (w[0] != current) {
                current = w[0];
                c.cols++;
                if (in_int) c.integers++;
            }
            for (size_t k = 1; k + 1 < w.size(); k += 2) {
                auto it = row_sense.find(w[k]);
                if (it == row_sense.end() || it->second == 'N') continue;
                if (std::strtod(w[k + 1].c_str(), nullptr) != 0.0) c.nonzeros++;
            }
        } else if (section == "RANGES") {
            for (size_t k = 1; k + 1 < w.size(); k += 2) {
                auto it = row_sense.find(w[k]);
                if (it == row_sense.end() || it->second == 'N' || !ranged.insert(w[k]).second) continue;
                c.cols++;
                c.nonzeros++;
            }
        }
    }
    return c;
}

std::vector<std::string> models(const fs::path &folder) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec))
        if (e.path().string().size() > 7 && e.path().string().ends_with(".mps.gz"))
            found.push_back(e.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

class MpsModelsTest : public ::testing::TestWithParam<const char *> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env_));
    }
    void TearDown() override { KSMfreeenv(env_); }
    KSMenv *env_ = nullptr;
};

TEST_P(MpsModelsTest, EveryModelReadsWithItsCounts) {
    fs::path folder = test_data_folder() / GetParam();
    if (!fs::exists(folder)) GTEST_SKIP() << "no model folder " << folder;
    std::vector<std::string> files = models(folder);
    if (files.empty()) GTEST_SKIP() << "no model file in " << folder;
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        Counts expected = scan(gunzip(path));
        KSMmodel *model = nullptr;
        ASSERT_EQ(KSMreadmodel(env_, path.c_str(), &model), 0) << KSMgeterrormsg(env_);
        int rows = -1, cols = -1, ints = -1;
        double nonzeros = -1;
        EXPECT_EQ(KSMgetintattr(model, "NumConstrs", &rows), 0);
        EXPECT_EQ(KSMgetintattr(model, "NumVars", &cols), 0);
        EXPECT_EQ(KSMgetdblattr(model, "DNumNZs", &nonzeros), 0);
        EXPECT_EQ(KSMgetintattr(model, "NumIntVars", &ints), 0);
        EXPECT_EQ(rows, expected.rows);
        EXPECT_EQ(cols, expected.cols);
        EXPECT_EQ((long long)nonzeros, expected.nonzeros);
        EXPECT_GE(ints, expected.integers);  // BOUNDS may add integer columns
        KSMfreemodel(model);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, MpsModelsTest, ::testing::Values("netlib", "miplib"), CaseName());

}  // namespace
