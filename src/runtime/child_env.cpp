// Child environments of models and Envs, sub-model environments, the
// environment of a distributed worker's job and user-callback polling.
#include "runtime/child_env.h"

#include <cstdlib>
#include <cstring>

#include "kestrum_c.h"
#include "model/callbacks.h"
#include "mip/mip_model_state.h"
#include "model/model.h"
#include "runtime/alloc.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/limits.h"
#include "runtime/params.h"

namespace {

// Which child list a request concerns; the remote requests name it.
enum ChildKind {
    CHILD_CONCURRENT = 0,
    CHILD_MULTIOBJ = 1,
    CHILD_TUNE_BASE = 2,
    CHILD_TUNE_IGNORE = 3,
};

// All where codes of a user callback.
constexpr int CALLBACK_ALL_WHERE = 4095;

// The remote counterpart of getting (discard 0) or discarding (discard 1) a
// child Env of an owner that lives on a remote server.  This build has no
// network client, so an owner can never be remote and a request cannot be
// sent.
int child_remote_request(Env *owner_env, int kind, int index, int discard) {
    (void)owner_env;
    (void)kind;
    (void)index;
    (void)discard;
    return ERR_NOT_SUPPORTED;
}

// Releases every child of a list and the list itself.
void child_list_release(Env *owner_env, Env ***list, int32_t *count) {
    if (*list != nullptr) {
        for (int i = 0; i < *count; i++) env_release(&(*list)[i]);
        env_free(owner_env, *list);
    }
    *list = nullptr;
    *count = 0;
}

// Child `index` of a list, made on first use.  The list grows to index + 1
// entries; entries never asked for stay null.  Null on any failure.
Env *child_list_get(Env *owner_env, Env ***list, int32_t *count, int index, int remote, int kind) {
    if (index >= *count) {
        if (env_array_resize_zeroed(owner_env, *list, *count, int64_t(index) + 1) != 0)
            return nullptr;
        *count = index + 1;
    }
    if ((*list)[index] != nullptr) return (*list)[index];

    Env *child = nullptr;
    if (env_make_child(owner_env, &child) != 0) return nullptr;
    if (remote && child_remote_request(owner_env, kind, index, 0) != 0) {
        env_release(&child);
        return nullptr;
    }
    (*list)[index] = child;
    return child;
}

Env *tune_child_get(Env *env, int index, int kind) {
    if (check_env(env) != 0 || index < 0) return nullptr;
    const int remote = env->remote_mode > 0;
    if (kind == CHILD_TUNE_BASE)
        return child_list_get(env, &env->tune_base_envs, &env->num_tune_base_envs, index, remote,
                              kind);
    return child_list_get(env, &env->tune_ignore_envs, &env->num_tune_ignore_envs, index, remote,
                          kind);
}

// Lowers a double parameter of env to `bound` when that is smaller.
int submodel_tighten_dbl(Env *env, const char *name, double current, double bound) {
    if (!(bound < current)) return 0;
    return set_dbl_param(env, name, bound, 1, 0);
}

// The working Env of a sub-model that does not inherit: the sub-model's own
// settings, limited by the parent's.
int submodel_tightened_copy(Env *parent, Env *child, Env **out) {
    Env *copy = nullptr;
    int rc = env_copy(child, &copy, 0);
    if (rc != 0) return rc;
    rc = submodel_tighten_dbl(copy, "TimeLimit", copy->pv.TimeLimit, parent->pv.TimeLimit);
    if (rc == 0)
        rc = submodel_tighten_dbl(copy, "WorkLimit", copy->pv.WorkLimit, parent->pv.WorkLimit);
    if (rc == 0)
        rc = submodel_tighten_dbl(copy, "MemLimit", copy->pv.MemLimit, parent->pv.MemLimit);
    if (rc == 0)
        rc = submodel_tighten_dbl(copy, "SoftMemLimit", copy->pv.SoftMemLimit,
                                  parent->pv.SoftMemLimit);
    const int threads = parent->pv.Threads;
    if (rc == 0 && threads > 0 && (copy->pv.Threads <= 0 || copy->pv.Threads > threads))
        rc = set_int_param(copy, "Threads", threads, 1, 0);
    if (rc != 0) {
        env_release(&copy);
        return rc;
    }
    // A terminate request on the parent stops the sub-model too.
    env_set_terminate_target(copy, env_terminate_target(parent));
    *out = copy;
    return 0;
}

// Reads an int parameter of source; a failure is stored as source's
// default message.
int read_int_param(Env *source, const char *name, int *value) {
    ParamEntry *entry = nullptr;
    int rc = find_param(source, name, PARAM_TYPE_INT, &entry);
    if (rc != 0) {
        set_default_error_message(source, rc);
        return rc;
    }
    *value = *static_cast<int *>(param_slot(source, entry));
    return 0;
}

// Sets a string parameter of the worker Env when text is given.
int worker_set_text(Env *env, const char *name, const char *text, int quiet) {
    if (text == nullptr) return 0;
    return set_str_param(env, name, text, quiet, 0);
}

const char *text_or_empty(const char *text) { return text != nullptr ? text : ""; }

// Where the job's Env connects to: the parent's worker pool, else the local
// server named by the environment, else the parent's compute server.  The
// password is a secret: it is set quietly, so that it is neither logged nor
// recorded.
int worker_set_connection(Env *env, Env *parent) {
    int rc = 0;
    const char *pool = parent->pv.WorkerPool;
    if (pool != nullptr && pool[0] != '\0') {
        rc = set_str_param(env, "ComputeServer", pool, 0, 0);
        if (rc == 0)
            rc = set_str_param(env, "ServerPassword", text_or_empty(parent->pv.WorkerPassword), 1,
                               0);
        return rc;
    }
    const char *server = std::getenv("KSM_LOCAL_SERVER");
    if (server == nullptr) server = text_or_empty(parent->pv.ComputeServer);
    rc = set_str_param(env, "ComputeServer", server, 0, 0);
    const char *password = std::getenv("KSM_CLUSTER_PASSWORD");
    if (rc == 0 && password != nullptr) rc = set_str_param(env, "ServerPassword", password, 1, 0);
    return rc;
}

// Configures the fresh Env of a worker job and starts it.
int worker_configure_and_start(Env *env, Env *parent, int use_priority, int priority,
                               const char *subgroup, const char *worker_build, int silent) {
    int rc = silent ? set_int_param(env, "OutputFlag", 0, 1, 0)
                    : env_copy_output_off(env, parent, 0);
    if (rc != 0) return rc;
    if (!use_priority) {
        rc = set_dbl_param(env, "CSQueueTimeout", 0.0, 1, 0);
    } else if (priority != env->pv.CSPriority) {
        rc = set_int_param(env, "CSPriority", priority, 1, 0);
    }
    if (rc == 0) rc = worker_set_text(env, "KEST_PAR_CSSUBGROUP", subgroup, 1);
    if (rc == 0) rc = worker_set_text(env, "KEST_PAR_CSWORKERBUILD", worker_build, 1);
    if (rc == 0) rc = worker_set_connection(env, parent);
    if (rc != 0) return rc;
    env->connection_kind = CONNECTION_KIND_WORKER_JOB;
    rc = env_start(env, parent, 0, silent);
    if (rc == 0 && silent) rc = env_copy_output_off(env, parent, 1);
    return rc;
}

int env_has_callback(const Env *env) {
    return env->callback != nullptr || env->captured_callback != nullptr;
}

}  // namespace

// ---- Child lists ----------------------------------------------------------

Env *tune_ignore_env(Env *env, int index) { return tune_child_get(env, index, CHILD_TUNE_IGNORE); }

void model_release_concurrent_envs(Model *model) {
    if (model == nullptr) return;
    child_list_release(model->env, &model->concurrent_envs, &model->num_concurrent_envs);
}

void model_release_multiobj_envs(Model *model) {
    if (model == nullptr) return;
    child_list_release(model->env, &model->multiobj_envs, &model->num_multiobj_envs);
}

void model_child_envs_free(Model *model) {
    if (model == nullptr) return;
    model_release_concurrent_envs(model);
    model_release_multiobj_envs(model);
}

void env_release_tune_envs(Env *env) {
    if (env == nullptr) return;
    child_list_release(env, &env->tune_base_envs, &env->num_tune_base_envs);
    child_list_release(env, &env->tune_ignore_envs, &env->num_tune_ignore_envs);
}

int env_make_child(Env *env, Env **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    Env *child = nullptr;
    int rc = env_copy(env, &child, 0);
    if (rc != 0) return rc;
    const ParamTable *table = env->param_table;
    if (table != nullptr && child->param_flags != nullptr) {
        for (int i = 0; i < table->count; i++) {
            if (table->entries[i].type == PARAM_TYPE_STR &&
                (child->param_flags[i] & PARAM_FLAG_LOCKED_AFTER_START) == 0)
                child->param_flags[i] |= PARAM_FLAG_IGNORED;
        }
    }
    rc = KSMresetparams(child);
    if (rc != 0) {
        env_release(&child);
        return rc;
    }
    *out = child;
    return 0;
}

// ---- Sub-model environments ---------------------------------------------

int env_inherits_params(Env *parent, Env *child) {
    const int own = child->pv.InheritParams;
    if (own == 0) return 0;
    if (own == -1) return parent->pv.InheritParams != 0 ? 1 : 0;
    return 1;
}

int env_for_submodel(Env *parent, Env *child, Env **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (parent == nullptr || child == nullptr) return ERR_NULL_ARGUMENT;
    if (!env_inherits_params(parent, child)) return submodel_tightened_copy(parent, child, out);

    Env *copy = nullptr;
    int rc = env_copy(parent, &copy, 0);
    if (rc != 0) return rc;
    rc = params_copy_changed(child, copy);
    if (rc != 0) {
        env_release(&copy);
        return rc;
    }
    *out = copy;
    return 0;
}

int params_copy_changed(Env *source, Env *target) {
    if (source == nullptr || target == nullptr) return ERR_NULL_ARGUMENT;
    const ParamTable *table = source->param_table;
    if (table == nullptr || source->param_flags == nullptr) return 0;
    for (int i = 0; i < table->count; i++) {
        const ParamEntry *entry = &table->entries[i];
        if (entry->type != PARAM_TYPE_INT && entry->type != PARAM_TYPE_DBL) continue;
        const uint32_t flags = source->param_flags[i];
        if ((flags & PARAM_FLAG_CHANGED) == 0 ||
            (flags & (PARAM_FLAG_LOCKED_AFTER_START | PARAM_FLAG_MASTER_ONLY)) != 0)
            continue;
        const int at = param_index(target, entry->name);
        if (at >= 0 && target->param_flags != nullptr &&
            (target->param_flags[at] & (PARAM_FLAG_FIXED | PARAM_FLAG_IGNORED)) != 0)
            continue;

        ParamEntry *found = nullptr;
        int rc = find_param(source, entry->name, entry->type, &found);
        if (rc != 0) {
            set_default_error_message(source, rc);
            return rc;
        }
        const void *slot = param_slot(source, found);
        if (entry->type == PARAM_TYPE_INT)
            rc = set_int_param(target, entry->name, *static_cast<const int *>(slot), 1, 0);
        else
            rc = set_dbl_param(target, entry->name, *static_cast<const double *>(slot), 1, 0);
        if (rc != 0) return rc;
    }
    return 0;
}

int env_copy_output_off(Env *target, Env *source, int quiet) {
    if (target == nullptr || source == nullptr) return ERR_NULL_ARGUMENT;
    static const char *const names[] = {"OutputFlag", "LogToConsole"};
    for (const char *name : names) {
        int value = 1;
        int rc = read_int_param(source, name, &value);
        if (rc == 0 && value == 0) rc = set_int_param(target, name, 0, quiet, 0);
        if (rc != 0) return rc;
    }
    return 0;
}

// ---- Distributed worker jobs --------------------------------------------

int env_create_worker(Env *parent, Env **out, int use_priority, int priority,
                      const char *subgroup, const char *worker_build, int silent) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (parent == nullptr) return ERR_NULL_ARGUMENT;
    Env *env = nullptr;
    int rc = KSMemptyenv(&env);
    if (env == nullptr) return rc != 0 ? rc : ERR_OUT_OF_MEMORY;
    if (rc == 0)
        rc = worker_configure_and_start(env, parent, use_priority, priority, subgroup,
                                        worker_build, silent);
    install_callback(env, nullptr, nullptr, nullptr, nullptr, 0, 0);
    set_default_error_message(env, rc);
    *out = env;
    return rc;
}

int env_remote_mode(Env *env) {
    if (env == nullptr) return 0;
    const Env *master = env->master != nullptr ? env->master : env;
    if (master->remote_mode > 0) return 1;
    if (master->remote_mode < 0) return -1;
    return 0;
}

// ---- User-callback polling ------------------------------------------------

Env *callback_capture(Model *model) {
    if (model == nullptr || model->env == nullptr) return nullptr;
    Env *env = model->env;
    if (env->callback != nullptr && env->callback_context != nullptr) {
        env->captured_callback = env->callback;
        // The context of a model's own Env is set up for that model (every
        // model made through the interface has an Env of its own).
        env->captured_model = model;
        env->captured_callback_data = env->callback_data;
    } else {
        env->captured_callback = nullptr;
        env->captured_model = nullptr;
        env->captured_callback_data = nullptr;
    }
    return env;
}

int callback_forward_polling(Model *parent, Model *sub) {
    if (parent == nullptr || sub == nullptr || sub->env == nullptr) return 0;
    Env *sub_env = sub->env;
    Env *parent_env = parent->env;
    if (sub_env->callback != nullptr) return 0;
    if (parent_env == nullptr || parent_env == sub_env || !env_has_callback(parent_env)) return 0;
    return install_callback(sub_env, sub, callback_polling_forwarder, nullptr, parent_env, 0,
                            CALLBACK_ALL_WHERE);
}

int callback_polling_forwarder(Model *model, void *cbdata, int where, void *usrdata) {
    (void)model;
    (void)cbdata;
    (void)where;
    Env *parent = static_cast<Env *>(usrdata);
    if (parent != nullptr && env_has_callback(parent))
        invoke_user_callback(parent, nullptr, CB_WHERE_POLLING, nullptr, nullptr);
    return 0;
}

void poll_user_callback(Env *env, MipWorker *worker) {
    if (env == nullptr || !env_has_callback(env)) return;
    if (worker != nullptr && !mip_worker_may_poll(worker)) return;
    invoke_user_callback(env, nullptr, CB_WHERE_POLLING, nullptr, nullptr);
}

// ---- Exported getters and discards ----------------------------------------

extern "C" {

KSM_API KSMenv *KSMgetconcurrentenv(KSMmodel *model, int num) {
    if (check_model(model, 1) != 0 || num < 0 || num >= CHILD_ENV_MAX_CONCURRENT) return nullptr;
    return child_list_get(model->env, &model->concurrent_envs, &model->num_concurrent_envs, num,
                          model->remote_id > 0, CHILD_CONCURRENT);
}

KSM_API int KSMdiscardconcurrentenvs(KSMmodel *model) {
    int rc = KSMcheckmodel(model);
    if (rc == 0) rc = callback_refuse_busy_model(model, "discard the concurrent environments");
    if (rc != 0) return rc;
    // A remote model's server is told as well; the local children are
    // released whatever it answers.
    if (model->remote_id > 0) child_remote_request(model->env, CHILD_CONCURRENT, -1, 1);
    model_release_concurrent_envs(model);
    return 0;
}

KSM_API KSMenv *KSMgetmultiobjenv(KSMmodel *model, int num) {
    if (check_model(model, 1) != 0 || num < 0) return nullptr;
    return child_list_get(model->env, &model->multiobj_envs, &model->num_multiobj_envs, num,
                          model->remote_id > 0, CHILD_MULTIOBJ);
}

KSM_API int KSMdiscardmultiobjenvs(KSMmodel *model) {
    int rc = KSMcheckmodel(model);
    if (rc != 0) return rc;
    if (model->remote_id > 0) child_remote_request(model->env, CHILD_MULTIOBJ, -1, 1);
    model_release_multiobj_envs(model);
    return 0;
}

KSM_API KSMenv *KSMgettuneenv(KSMenv *env, int num) {
    return tune_child_get(env, num, CHILD_TUNE_BASE);
}

KSM_API void KSMdiscardtuneenvs(KSMenv *env) {
    if (check_env(env) != 0) return;
    // The discard goes to the server as well; the local children are
    // released whatever it answers.
    if (env->remote_mode > 0) child_remote_request(env, CHILD_TUNE_BASE, -1, 1);
    env_release_tune_envs(env);
}

}  // extern "C"
