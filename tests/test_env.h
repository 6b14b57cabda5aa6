// A started environment with its output off (one thread when a test asks
// for it), the model a test loads into it, and the capture of a model's log
// lines into a string.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "sanitizer_build.h"

// A log callback appending each line to the std::string behind data.
inline void append_log_line(const char *text, void *data) {
    *static_cast<std::string *>(data) += text;
}

// Sends model's log lines to *log only (not to the console).
inline void capture_model_log(KSMmodel *model, std::string *log) {
    Env *menv = model->env;
    menv->pv.OutputFlag = 1;
    menv->pv.LogToConsole = 0;
    menv->callbacks.log_callback = &append_log_line;
    menv->callbacks.log_callback_data = log;
}

// Starts *env with output off; threads > 0 sets its Threads parameter.
inline void start_quiet_env(KSMenv **env, int threads = 0) {
    ASSERT_EQ(KSMemptyenv(env), 0);
    ASSERT_EQ(KSMsetintparam(*env, "OutputFlag", 0), 0);
    if (threads > 0) {
        ASSERT_EQ(KSMsetintparam(*env, "Threads", threads), 0);
    }
    ASSERT_EQ(KSMstartenv(*env), 0) << KSMgeterrormsg(*env);
}

class QuietEnvTest : public ::testing::Test {
protected:
    // threads > 0 sets the Threads parameter of the environment.
    explicit QuietEnvTest(int threads = 0) : threads_(threads) {}

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_quiet_env(&env, threads_)); }

    void TearDown() override {
        KSMfreemodel(model);
        KSMfreeenv(env);
    }

    // The model's Status and ObjVal.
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

    KSMenv *env = nullptr;
    KSMmodel *model = nullptr;

private:
    int threads_;
};
