// The concurrent and multi-objective child environments of a model, and
// their exported getters and discards.
#include "model/model_child_envs.h"

#include "kestrum_c.h"
#include "model/model.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/layer_hooks.h"

// The list pointer and its count go by address, so the release works on the model's own fields and
// not on copies.
void model_release_concurrent_envs(Model *model) {
    if (model == nullptr) return;
    child_list_release(model->env, &model->child_envs.concurrent, &model->child_envs.num_concurrent);
}

void model_release_multiobj_envs(Model *model) {
    if (model == nullptr) return;
    child_list_release(model->env, &model->child_envs.multiobj, &model->child_envs.num_multiobj);
}

// Both releases pass model->env on, so this has to run while the model still holds its
// environment.
void model_child_envs_free(Model *model) {
    if (model == nullptr) return;
    model_release_concurrent_envs(model);
    model_release_multiobj_envs(model);
}

extern "C" {

// Uses check_model and not KSMcheckmodel, so a failed check or a number outside 0 to
// CHILD_ENV_MAX_CONCURRENT - 1 returns null without touching the environment's message.
KSM_API KSMenv *KSMgetconcurrentenv(KSMmodel *model, int num) {
    if (check_model(model, 1) != 0 || num < 0 || num >= CHILD_ENV_MAX_CONCURRENT) return nullptr;
    return child_list_get(model->env, &model->child_envs.concurrent, &model->child_envs.num_concurrent, num,
                          model->remote_id > 0 ? model->remote_id : 0, CHILD_CONCURRENT);
}

KSM_API int KSMdiscardconcurrentenvs(KSMmodel *model) {
    KSM_TRY(KSMcheckmodel(model));
    // KSMcheckmodel lets a busy model through while in_callback is set, so this hook is asked as
    // well, before the server or the local list is touched.
    KSM_TRY(runtime_hooks()->callbacks.refuse_busy_model(model,
                                                         "discard the concurrent environments"));
    // A remote model's server is told as well; the local children are
    // released whatever it answers.
    if (model->remote_id > 0)
        child_remote_request(model->env, model->remote_id, CHILD_CONCURRENT, -1, 1, nullptr);
    model_release_concurrent_envs(model);
    return 0;
}

KSM_API KSMenv *KSMgetmultiobjenv(KSMmodel *model, int num) {
    if (check_model(model, 1) != 0 || num < 0) return nullptr;
    return child_list_get(model->env, &model->child_envs.multiobj, &model->child_envs.num_multiobj, num,
                          model->remote_id > 0 ? model->remote_id : 0, CHILD_MULTIOBJ);
}

KSM_API int KSMdiscardmultiobjenvs(KSMmodel *model) {
    KSM_TRY(KSMcheckmodel(model));
    // The request's result is dropped: once the check has passed, the local list is released and
    // the call returns 0.
    if (model->remote_id > 0)
        child_remote_request(model->env, model->remote_id, CHILD_MULTIOBJ, -1, 1, nullptr);
    model_release_multiobj_envs(model);
    return 0;
}

}  // extern "C"
