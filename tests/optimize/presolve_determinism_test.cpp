// The presolved model repeats: for every model of the shared data (the
// Netlib LPs and the MIPLIB models), KSMpresolvemodel under the same
// Seed and Threads gives a presolved model whose LP file is the same byte
// for byte on every run, and Threads 4 and 8 give the same file as Threads 1.
// The LP presolve runs on one thread whatever the setting, and so do the
// searches of the independent parts that presolve solves apart; probing
// splits its candidates into jobs by a rule that reads the model alone and
// merges the jobs in job order, so the thread count only decides how many
// jobs run at once.  Each run reads the model afresh into an environment of its
// own, so that nothing a first run leaves on a model or an environment can
// make a second one agree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "sanitizer_build.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

struct DataModel {
    std::string folder;  // "netlib" or "miplib"
    std::string name;
};

void PrintTo(const DataModel &m, std::ostream *os) { *os << m.folder << "/" << m.name; }

// Every model file of the two data folders, sorted; one placeholder that
// skips when there are none.
std::vector<DataModel> data_models() {
    std::vector<DataModel> models;
    for (const char *folder : {"netlib", "miplib"}) {
        const fs::path dir = test_data_folder() / folder;
        if (!fs::is_directory(dir)) continue;
        std::vector<std::string> names;
        for (const fs::directory_entry &e : fs::directory_iterator(dir)) {
            const std::string file = e.path().filename().string();
            const std::string suffix = ".mps.gz";
            if (file.size() > suffix.size() &&
                file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
                names.push_back(file.substr(0, file.size() - suffix.size()));
        }
        std::sort(names.begin(), names.end());
        for (const std::string &n : names) models.push_back({folder, n});
    }
    if (models.empty()) models.push_back({"", "no_data"});
    return models;
}

struct RunSetting {
    int presolve;
    int seed;
};

// The settings each model runs under: the default presolve with the
// default seed, and the strongest presolve with another seed.
const RunSetting SETTINGS[] = {{-1, 0}, {2, 7}};

// In the sanitizer build the larger models take too long; the optimised
// build runs them all.
constexpr int SANITIZER_NONZERO_BUDGET = 12000;

class PresolveDeterminismTest : public ::testing::TestWithParam<DataModel> {
protected:
    void SetUp() override {
        char templ[] = "/tmp/ksm_presolve_determinism_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
    }
    void TearDown() override {
        if (!dir.empty()) fs::remove_all(dir);
    }

    // Reads the model into a new environment with the setting and the
    // thread count, presolves it and returns its presolved model written
    // as an LP file.  *skip is set when the model is beyond the budget of
    // this build.
    void presolved_lp(const fs::path &file, const RunSetting &s, int threads, std::string *text,
                      bool *skip) {
        *skip = false;
        KSMenv *env = nullptr;
        KSMmodel *model = nullptr, *presolved = nullptr;
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, threads));
        ASSERT_EQ(KSMsetintparam(env, "Presolve", s.presolve), 0);
        ASSERT_EQ(KSMsetintparam(env, "Seed", s.seed), 0);
        ASSERT_EQ(KSMreadmodel(env, file.c_str(), &model), 0) << KSMgeterrormsg(env);
        int nz = 0;
        EXPECT_EQ(KSMgetintattr(model, "NumNZs", &nz), 0);
        if (SANITIZER_BUILD && nz > SANITIZER_NONZERO_BUDGET) {
            *skip = true;
        } else {
            const fs::path out = dir / ("run" + std::to_string(runs++) + ".lp");
            EXPECT_EQ(KSMpresolvemodel(model, &presolved), 0) << KSMgeterrormsg(env);
            if (presolved != nullptr) {
                EXPECT_EQ(KSMwrite(presolved, out.c_str()), 0) << KSMgeterrormsg(env);
                std::ifstream in(out, std::ios::binary);
                std::ostringstream bytes;
                bytes << in.rdbuf();
                *text = bytes.str();
            }
        }
        KSMfreemodel(presolved);
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    fs::path dir;
    int runs = 0;
};

// Where two LP texts first differ, as "line N: 'a' against 'b'".
std::string first_difference(const std::string &a, const std::string &b) {
    std::istringstream ia(a), ib(b);
    std::string la, lb;
    for (int line = 1;; line++) {
        const bool ga = bool(std::getline(ia, la)), gb = bool(std::getline(ib, lb));
        if (!ga && !gb) return "no line differs (line ends?)";
        if (!ga) la = "<end>";
        if (!gb) lb = "<end>";
        if (!ga || !gb || la != lb)
            return "line " + std::to_string(line) + ": '" + la + "' against '" + lb + "'";
    }
}

TEST_P(PresolveDeterminismTest, SameSeedGivesTheSameLpFileOnOneFourAndEightThreads) {
    const DataModel m = GetParam();
    const fs::path file = test_data_folder() / m.folder / (m.name + ".mps.gz");
    if (m.folder.empty() || !fs::exists(file)) GTEST_SKIP() << "no model file " << file;
    for (const RunSetting &s : SETTINGS) {
        const std::string what = m.name + " Presolve " + std::to_string(s.presolve) + " Seed " +
                                 std::to_string(s.seed);
        std::string first, again;
        bool skip = false;
        ASSERT_NO_FATAL_FAILURE(presolved_lp(file, s, 1, &first, &skip));
        if (skip) GTEST_SKIP() << m.name << " runs in the optimised build only";
        ASSERT_FALSE(first.empty()) << what;
        ASSERT_NO_FATAL_FAILURE(presolved_lp(file, s, 1, &again, &skip));
        EXPECT_TRUE(again == first) << what << ", Threads 1 twice: "
                                    << first_difference(first, again);
        for (const int threads : {4, 8}) {
            std::string other;
            ASSERT_NO_FATAL_FAILURE(presolved_lp(file, s, threads, &other, &skip));
            EXPECT_TRUE(other == first) << what << ", Threads 1 and " << threads << ": "
                                        << first_difference(first, other);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SharedData, PresolveDeterminismTest, ::testing::ValuesIn(data_models()),
                         [](const ::testing::TestParamInfo<DataModel> &info) {
                             std::string name = info.param.folder + "_" + info.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
