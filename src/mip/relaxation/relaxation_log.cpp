// The relaxation's log while the root relaxation is solved: with its own
// output off, the relaxation environment carries its messages to the
// search's log through a callback, and the search's user callback is
// polled from it.
#include "mip/relaxation/relaxation_solve.h"

#include "kestrum_c.h"
#include "model/callback_query.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

constexpr int FORWARD_WHERE_MASK = (1 << CB_WHERE_POLLING) | (1 << CB_WHERE_MESSAGE);
constexpr int WHAT_MESSAGE_TEXT = 6001;

}  // namespace

int relaxation_log_forward(Model *, void *cbdata, int where, void *usrdata) {
    Env *search_env = static_cast<Env *>(usrdata);
    if (search_env == nullptr) return 0;
    if (where != CB_WHERE_MESSAGE) {
        poll_user_callback(search_env, nullptr);
        return 0;
    }
    const char *text = nullptr;
    KSM_TRY(callback_get_info(static_cast<CallbackContext *>(cbdata), WHAT_MESSAGE_TEXT, &text));
    if (text != nullptr) log_printf(search_env, "%s", text);
    return 0;
}

int relaxation_log_forward_install(Model *lp, Env *search_env, int32_t sense) {
    Env *env = lp->env;
    KSM_TRY(install_callback(env, lp, relaxation_log_forward, nullptr, search_env, 0,
                             FORWARD_WHERE_MASK));
    env->context.root_relaxation_sense = sense < 0 ? -1 : 1;
    return 0;
}

void relaxation_log_forward_clear(Model *lp) {
    Env *env = lp->env;
    if (env->context.root_relaxation_sense == 0) return;
    env->context.root_relaxation_sense = 0;
    if (env->callbacks.callback == relaxation_log_forward)
        install_callback(env, nullptr, nullptr, nullptr, nullptr, 0, 0);
}
