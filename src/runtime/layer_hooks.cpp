// The runtime hook table: one pointer, written once at library load and
// read by any thread afterwards.
#include "runtime/layer_hooks.h"

#include <atomic>

namespace {

constinit std::atomic<const RuntimeHooks *> installed_hooks{nullptr};

}  // namespace

const RuntimeHooks *runtime_hooks() {
    return installed_hooks.load(std::memory_order_acquire);
}

void runtime_hooks_install(const RuntimeHooks *hooks) {
    installed_hooks.store(hooks, std::memory_order_release);
}

int runtime_remote_log(Env *env, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int rc = runtime_hooks()->remote.log_vmessage(env, format, args);
    va_end(args);
    return rc;
}
