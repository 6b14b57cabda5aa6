// The model hook table: one pointer, written once at library load and read
// by any thread afterwards.
#include "model/model_hooks.h"

#include <atomic>

namespace {

constinit std::atomic<const ModelHooks *> installed_hooks{nullptr};

}  // namespace

const ModelHooks *model_hooks() {
    return installed_hooks.load(std::memory_order_acquire);
}

void model_hooks_install(const ModelHooks *hooks) {
    installed_hooks.store(hooks, std::memory_order_release);
}
