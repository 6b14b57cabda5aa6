// The fixture of the optimize driver tests: the small model of
// ModelEditTest, a probe that stands in for the algorithms of a run (the
// optimize probe of the environment's test hooks) and a host callback that can be registered the way
// the callback setters register one (installed, then disarmed).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "model/callbacks.h"
#include "model/model_edit_fixture.h"
#include "optimize/optimize.h"
#include "optimize/optimize_entry.h"
#include "runtime/text.h"

// What the probe does and what it saw.  One run at a time uses it.
struct ProbeState {
    std::atomic<int> entered{0};  // runs that reached the probe
    std::atomic<int> gate{1};     // the probe waits while this is 0
    int result = OPTIMIZE_PROBE_CONTINUE;
    int (*action)(Model *model) = nullptr;  // runs first; its non-negative result wins
};

inline ProbeState probe_state;

inline int probe_run(Model *model) {
    probe_state.entered.fetch_add(1);
    while (probe_state.gate.load() == 0) sleep_us(1000.0);
    if (probe_state.action != nullptr) {
        int rc = probe_state.action(model);
        if (rc != OPTIMIZE_PROBE_CONTINUE) return rc;
    }
    return probe_state.result;
}

// Host callback: collects where codes and log lines.
struct HostCallbackLog {
    std::vector<int> wheres;
    std::string messages;
};

inline int host_callback(Model *, void *cbdata, int where, void *usrdata) {
    auto *log = static_cast<HostCallbackLog *>(usrdata);
    log->wheres.push_back(where);
    if (where == CB_WHERE_MESSAGE)
        log->messages += static_cast<CallbackContext *>(cbdata)->message;
    return 0;
}

class OptimizeTest : public ModelEditTest {
public:
    void SetUp() override {
        ModelEditTest::SetUp();
        probe_state.entered = 0;
        probe_state.gate = 1;
        probe_state.result = OPTIMIZE_PROBE_CONTINUE;
        probe_state.action = nullptr;
        env->shared.test_hooks.optimize_probe = probe_run;
    }

    Env *menv() { return model->env; }

    // Registers host_callback on the model's environment without arming
    // it, as the callback setters leave a model's callback.
    void register_host_callback() {
        ASSERT_EQ(install_callback(menv(), model, host_callback, nullptr, &host_log, 0, 0xfff), 0);
        menv()->callbacks.active_callback = nullptr;
    }

    // Waits until an asynchronous run has released the model (an atomic
    // read: the run's thread clears the mark).
    void wait_until_idle() {
        while (std::atomic_ref<int32_t>(model->run.busy).load() != 0) sleep_us(1000.0);
    }

    void wait_for_probe(int runs) {
        while (probe_state.entered.load() < runs) sleep_us(1000.0);
    }

    HostCallbackLog host_log;
};
