// A started environment whose log lines go to a string (output on, not to
// the console, memory counting on), and a bare model (status loaded) on it:
// for the tests that check what the barrier prints.
#pragma once

#include <cstdlib>
#include <string>

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/env.h"
#include "test_env.h"

namespace factor_test {

class StartedEnv {
  public:
    StartedEnv() {
        start_quiet_env(&env_, 1);
        model_ = static_cast<Model *>(std::calloc(1, sizeof(Model)));
        model_->env = env_;
        model_->status = KSM_LOADED;
        env_->pv.OutputFlag = 1;
        env_->pv.LogToConsole = 0;
        env_->callbacks.log_callback = &append_log_line;
        env_->callbacks.log_callback_data = &log;
    }
    ~StartedEnv() {
        std::free(model_);
        KSMfreeenv(env_);
    }
    StartedEnv(const StartedEnv &) = delete;
    StartedEnv &operator=(const StartedEnv &) = delete;
    Env *env() { return env_; }
    Model *model() { return model_; }
    std::string log;

  private:
    KSMenv *env_ = nullptr;
    Model *model_ = nullptr;
};

}  // namespace factor_test
