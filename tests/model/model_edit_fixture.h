// A started environment and a small loaded model for the tests of the
// adders and deleters: 4 continuous variables and 5 constraints, named
// x0..x3 and c0..c4.  The model's environment (a private copy) sends its log
// lines to `log` instead of the console.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrum_c.h"
#include "model/model.h"
#include "model/pending.h"
#include "runtime/env.h"
#include "test_env.h"

class ModelEditTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env));
        // Constraint i holds variable i % 4 with coefficient 1.
        int vbeg[4] = {0, 2, 3, 4};
        int vlen[4] = {2, 1, 1, 1};
        int vind[5] = {0, 4, 1, 2, 3};
        double vval[5] = {1, 1, 1, 1, 1};
        char sense[5] = {'<', '<', '<', '<', '<'};
        double rhs[5] = {1, 2, 3, 4, 5};
        const char *vn[4] = {"x0", "x1", "x2", "x3"};
        const char *cn[5] = {"c0", "c1", "c2", "c3", "c4"};
        ASSERT_EQ(KSMloadmodel(env, &model, "edit", 4, 5, 1, 0.0, nullptr, sense, rhs, vbeg, vlen,
                               vind, vval, nullptr, nullptr, nullptr, const_cast<char **>(vn),
                               const_cast<char **>(cn)),
                  0)
            << KSMgeterrormsg(env);
        Env *menv = model->env;
        menv->pv.OutputFlag = 1;
        menv->pv.LogToConsole = 0;
        menv->callbacks.log_callback = &ModelEditTest::capture;
        menv->callbacks.log_callback_data = &log;
    }

    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    static void capture(const char *text, void *data) {
        *static_cast<std::string *>(data) += text;
    }

    int set_update_mode(int value) { return KSMsetintparam(KSMgetenv(model), "UpdateMode", value); }

    const char *message() { return KSMgetmerrormsg(model); }

    PendingUpdate *pending() { return model->pending; }

    // True when nothing of the pending record would reach the model.
    bool pending_empty() {
        PendingUpdate *p = model->pending;
        if (p == nullptr) return true;
        return (p->flags & PENDING_VALID) == 0 && (p->rows == nullptr || p->rows->num_rows == 0) &&
               (p->cols == nullptr || p->cols->num_cols == 0);
    }

    size_t count(const std::string &text) const {
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
        return n;
    }

    // The model data as the adders must leave it.
    void expect_data_unchanged() {
        ModelData *d = model->data;
        EXPECT_EQ(d->num_vars, 4);
        EXPECT_EQ(d->num_constrs, 5);
        EXPECT_EQ(d->num_nzs, 5);
        for (int i = 0; i < 5; i++) EXPECT_EQ(d->lin.rhs[i], i + 1.0);
    }

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;
    std::string log;
};
