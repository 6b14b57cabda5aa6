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

class DenseLpTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(KSMemptyenv(&env), 0);
        ASSERT_EQ(KSMsetintparam(env, "OutputFlag", 0), 0);
        ASSERT_EQ(KSMstartenv(env), 0) << KSMgeterrormsg(env);
    }

    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    static void capture(const char *text, void *data) {
        *static_cast<std::string *>(data) += text;
    }

    // Loads lp as the test's model (replacing an earlier one) with its log
    // captured.
    void load(const DenseLp &lp) {
        KSMfreemodel(model);
        model = nullptr;
        log.clear();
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
        ASSERT_EQ(KSMloadmodel(env, &model, "dense", n, m, lp.model_sense, 0.0, lp.obj.data(),
                               sense.data(), lp.rhs.data(), beg.data(), len.data(), ind.data(),
                               val.data(), lp.lb.empty() ? nullptr : lp.lb.data(),
                               lp.ub.empty() ? nullptr : lp.ub.data(), nullptr, nullptr,
                               nullptr),
                  0)
            << KSMgeterrormsg(env);
        Env *menv = model->env;
        menv->pv.OutputFlag = 1;
        menv->pv.LogToConsole = 0;
        menv->log_callback = &DenseLpTest::capture;
        menv->log_callback_data = &log;
    }

    int status() {
        int s = 0;
        EXPECT_EQ(KSMgetintattr(model, "Status", &s), 0);
        return s;
    }

    double objval() {
        double v = 0.0;
        EXPECT_EQ(KSMgetdblattr(model, "ObjVal", &v), 0);
        return v;
    }

    std::vector<double> dbl_array(const char *name, int len) {
        std::vector<double> v(len);
        EXPECT_EQ(KSMgetdblattrarray(model, name, 0, len, v.data()), 0) << name;
        return v;
    }

    bool logged(const std::string &text) const { return log.find(text) != std::string::npos; }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
};
