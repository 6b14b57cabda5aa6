// Small models and a captured tuning log for the tuning tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestrum_c.h"
#include "netlib_data.h"
#include "test_env.h"

namespace tune_test {

inline std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A tiny LP: min x + y s.t. x + 2y >= 2, 3x + y >= 3, x, y >= 0.
inline KSMmodel *small_lp(KSMenv *env, const char *name = "lp") {
    KSMmodel *m = nullptr;
    const double obj[2] = {1, 1};
    EXPECT_EQ(KSMnewmodel(env, &m, name, 2, obj, nullptr, nullptr, nullptr, nullptr), 0);
    const int ind[2] = {0, 1};
    const double v1[2] = {1, 2}, v2[2] = {3, 1};
    EXPECT_EQ(KSMaddconstr(m, 2, ind, v1, '>', 2, nullptr), 0);
    EXPECT_EQ(KSMaddconstr(m, 2, ind, v2, '>', 3, nullptr), 0);
    EXPECT_EQ(KSMupdatemodel(m), 0);
    return m;
}

// A tiny knapsack MIP: max 5a + 4b + 3c s.t. 2a + 3b + c <= 5, binaries.
inline KSMmodel *small_mip(KSMenv *env, const char *name = "mip") {
    KSMmodel *m = nullptr;
    const double obj[3] = {5, 4, 3};
    const char vtype[3] = {'B', 'B', 'B'};
    EXPECT_EQ(KSMnewmodel(env, &m, name, 3, obj, nullptr, nullptr, vtype, nullptr), 0);
    const int ind[3] = {0, 1, 2};
    const double val[3] = {2, 3, 1};
    EXPECT_EQ(KSMaddconstr(m, 3, ind, val, '<', 5, nullptr), 0);
    EXPECT_EQ(KSMsetintattr(m, "ModelSense", -1), 0);
    EXPECT_EQ(KSMupdatemodel(m), 0);
    return m;
}

inline KSMmodel *read_netlib(KSMenv *env, const char *name) {
    KSMmodel *m = nullptr;
    const std::string path = netlib_file(name).string();
    EXPECT_EQ(KSMreadmodel(env, path.c_str(), &m), 0) << path;
    return m;
}

// An environment whose log goes to *log, with short tuning limits: few sets,
// one trial.
inline void start_tune_env(KSMenv **env, std::string *log, int sets = 3) {
    ASSERT_EQ(KSMemptyenv(env), 0);
    ASSERT_EQ(KSMsetintparam(*env, "OutputFlag", 0), 0);
    ASSERT_EQ(KSMstartenv(*env), 0);
    ASSERT_EQ(KSMsetintparam(*env, "Threads", 1), 0);
    ASSERT_EQ(KSMsetintparam(*env, "KEST_PAR_TUNENUMPARAMSETS", sets), 0);
    ASSERT_EQ(KSMsetintparam(*env, "TuneTrials", 1), 0);
    if (log != nullptr) {
        Env *e = *env;
        e->pv.LogToConsole = 0;
        e->callbacks.log_callback = &append_log_line;
        e->callbacks.log_callback_data = log;
        ASSERT_EQ(KSMsetintparam(*env, "OutputFlag", 1), 0);
    }
}

// Positions of the texts in log, in order; -1 for a missing one.
inline std::vector<long> positions(const std::string &log, const std::vector<std::string> &texts) {
    std::vector<long> at;
    size_t from = 0;
    for (const std::string &t : texts) {
        const size_t p = log.find(t, from);
        at.push_back(p == std::string::npos ? -1 : long(p));
        if (p != std::string::npos) from = p + t.size();
    }
    return at;
}

inline std::string temp_path(const std::string &name) {
    return (std::filesystem::temp_directory_path() /
            ("ksm_tune_" + std::to_string(::getpid()) + "_" + name))
        .string();
}

}  // namespace tune_test
