// Small LPs given densely by a test (objective, matrix rows, senses,
// right-hand sides, bounds), loaded into a started environment whose log
// lines are captured in `log`.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "test_env.h"

constexpr double INF = 1e100;

struct DenseLp {
    int model_sense;  // 1 minimize, -1 maximize
    std::vector<double> obj;
    std::vector<std::vector<double>> a;  // [row][column]
    std::string sense;                   // one of '<', '>', '=' per row
    std::vector<double> rhs;
    std::vector<double> lb;  // empty: all 0
    std::vector<double> ub;  // empty: all infinite
};

// Loads lp into env as *model under the given name.
inline void load_dense_lp(KSMenv *env, const char *name, const DenseLp &lp, KSMmodel **model) {
    const int n = static_cast<int>(lp.obj.size());
    const int m = static_cast<int>(lp.a.size());
    std::vector<int> beg(n), len(n), ind;
    std::vector<double> val;
    for (int j = 0; j < n; j++) {
        beg[j] = static_cast<int>(ind.size());
        for (int i = 0; i < m; i++) {
            if (lp.a[i][j] == 0.0) continue;
            ind.push_back(i);
            val.push_back(lp.a[i][j]);
        }
        len[j] = static_cast<int>(ind.size()) - beg[j];
    }
    ind.push_back(0);
    val.push_back(0.0);
    std::string sense = lp.sense;
    ASSERT_EQ(KSMloadmodel(env, model, name, n, m, lp.model_sense, 0.0, lp.obj.data(),
                           sense.data(), lp.rhs.data(), beg.data(), len.data(), ind.data(),
                           val.data(), lp.lb.empty() ? nullptr : lp.lb.data(),
                           lp.ub.empty() ? nullptr : lp.ub.data(), nullptr, nullptr, nullptr),
              0)
        << KSMgeterrormsg(env);
}

class DenseLpTest : public QuietEnvTest {
public:
    // Loads lp as the test's model (replacing an earlier one) with its log
    // captured.
    void load(const DenseLp &lp) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
        ASSERT_NO_FATAL_FAILURE(load_dense_lp(env, "dense", lp, &model));
        capture_model_log(model, &log);
    }

    std::vector<double> dbl_array(const char *name, int len) {
        std::vector<double> v(len);
        EXPECT_EQ(KSMgetdblattrarray(model, name, 0, len, v.data()), 0) << name;
        return v;
    }

    bool logged(const std::string &text) const { return log.find(text) != std::string::npos; }

    std::string log;
};
