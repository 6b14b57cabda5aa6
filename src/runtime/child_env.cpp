// Child environments: the lists of child Envs that a holder keeps (the
// model keeps its concurrent and multi-objective lists through them,
// model/model_child_envs.cpp), sub-model environments and user-callback
// polling.
#include "runtime/child_env.h"

#include <atomic>

#include <cstdlib>
#include <cstring>

#include "kestrum_c.h"
#include "runtime/alloc.h"
#include "runtime/atomic_f64.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/layer_hooks.h"
#include "runtime/work.h"
#include "runtime/limits.h"
#include "runtime/params.h"

// Makes, keeps and releases copies of environments, moves parameter values between them, and polls
// the user callback while publishing work done. Child lists fill on demand: env_make_child copies
// the owner, requests a server counterpart when the owner has a handle, and then resets the copy's
// parameters. Sub-models get a working copy instead, either the parent's settings with the child's
// changes on top or the child's settings cut down to the parent's limits. Server requests and
// callback calls go out through the runtime hooks.
int child_remote_request(Env *owner_env, int32_t owner_handle, int kind, int index, int discard,
                         Env *child) {
    return runtime_hooks()->remote.child_env(owner_env, owner_handle, kind, index, discard, child);
}

// Releases every child of a list and the list itself.
void child_list_release(Env *owner_env, Env ***list, int32_t *count) {
    if (*list != nullptr) {
        // The list can have gaps, so this also passes the address of null entries to env_release.
        for (int i = 0; i < *count; i++) env_release(&(*list)[i]);
        env_free(owner_env, *list);
    }
    *list = nullptr;
    *count = 0;
}

// Child `index` of a list, made on first use.  The list grows to index + 1
// entries; entries never asked for stay null.  Null on any failure.
Env *child_list_get(Env *owner_env, Env ***list, int32_t *count, int index,
                    int32_t owner_handle, int kind) {
    // With one entry present, asking for index 3 grows the list to 4 and leaves 1 and 2 null. The
    // count is raised before the child is made, so it matches the array even if that fails.
    if (index >= *count) {
        if (env_array_resize_zeroed(owner_env, *list, *count, int64_t(index) + 1) != 0)
            return nullptr;
        *count = index + 1;
    }
    if ((*list)[index] != nullptr) return (*list)[index];

    // The slot is filled only on success; after a failure it stays null and the next request for
    // this index tries again.
    Env *child = nullptr;
    if (env_make_child(owner_env, &child, owner_handle, kind, index) != 0) return nullptr;
    (*list)[index] = child;
    return child;
}

namespace {

Env *tune_child_get(Env *env, int index, int kind) {
    if (check_env(env) != 0 || index < 0) return nullptr;
    // Handle 0 marks a local owner and makes env_make_child skip the server request.
    const int32_t handle = env->owner.remote_mode > 0 ? env->owner.remote_handle : 0;
    if (kind == CHILD_TUNE_BASE)
        return child_list_get(env, &env->tuning.tune_base_envs, &env->tuning.num_tune_base_envs,
                              index, handle, kind);
    return child_list_get(env, &env->tuning.tune_ignore_envs, &env->tuning.num_tune_ignore_envs,
                          index, handle, kind);
}

// Lowers a double parameter of env to `bound` when that is smaller.
int submodel_tighten_dbl(Env *env, const char *name, double current, double bound) {
    // Written as a negated comparison so that a NaN on either side leaves the current value alone.
    if (!(bound < current)) return 0;
    return set_dbl_param(env, name, bound, 1, 0);
}

// The working Env of a sub-model that does not inherit: the sub-model's own
// settings, limited by the parent's.
int submodel_tightened_copy(Env *parent, Env *child, Env **out) {
    Env *copy = nullptr;
    KSM_TRY(env_copy(child, &copy, 0));
    int rc = 0;
    const int threads = parent->pv.Threads;
    KSM_TRY_GOTO(
        submodel_tighten_dbl(copy, "TimeLimit", copy->pv.TimeLimit, parent->pv.TimeLimit));
    KSM_TRY_GOTO(
        submodel_tighten_dbl(copy, "WorkLimit", copy->pv.WorkLimit, parent->pv.WorkLimit));
    KSM_TRY_GOTO(submodel_tighten_dbl(copy, "MemLimit", copy->pv.MemLimit, parent->pv.MemLimit));
    KSM_TRY_GOTO(submodel_tighten_dbl(copy, "SoftMemLimit", copy->pv.SoftMemLimit,
                                      parent->pv.SoftMemLimit));
    // Zero or less cannot go through a plain "smaller wins" test, since it would beat a real
    // thread count. With 4 on the parent, a copy at 0 or 8 becomes 4 and a copy at 2 stays; a
    // parent at 0 imposes nothing.
    if (threads > 0 && (copy->pv.Threads <= 0 || copy->pv.Threads > threads))
        KSM_TRY_GOTO(set_int_param(copy, "Threads", threads, 1, 0));
    // A terminate request on the parent stops the sub-model too.
    env_set_terminate_target(copy, env_terminate_target(parent));
    *out = copy;
    return 0;

// The half-tightened copy is dropped and *out is not written, so the caller keeps the null that
// env_for_submodel stored.
cleanup:
    env_release(&copy);
    return rc;
}

int env_has_callback(const Env *env) {
    return env->callbacks.callback != nullptr || env->callbacks.captured_callback != nullptr;
}

}  // namespace

// ---- Child lists ----------------------------------------------------------

Env *tune_ignore_env(Env *env, int index) { return tune_child_get(env, index, CHILD_TUNE_IGNORE); }

void env_release_tune_envs(Env *env) {
    if (env == nullptr) return;
    child_list_release(env, &env->tuning.tune_base_envs, &env->tuning.num_tune_base_envs);
    child_list_release(env, &env->tuning.tune_ignore_envs, &env->tuning.num_tune_ignore_envs);
}

int env_make_child(Env *env, Env **out, int32_t owner_handle, int kind, int index) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    Env *child = nullptr;
    KSM_TRY(env_copy(env, &child, 0));
    const ParamTable *table = env->shared.param_table;
    if (table != nullptr && child->param_flags != nullptr) {
        // Marks the string parameters as ignored, except those locked after the start. Numeric
        // ones keep their flags, so the two copy routines below, which skip ignored targets, can
        // still set them.
        for (int i = 0; i < table->count; i++) {
            if (table->entries[i].type == PARAM_TYPE_STR &&
                (child->param_flags[i] & PARAM_FLAG_LOCKED_AFTER_START) == 0)
                child->param_flags[i] |= PARAM_FLAG_IGNORED;
        }
    }
    int rc = 0;
    // A child of a remote owner has its counterpart on the server before
    // anything of it is forwarded: its changes go with its own handle.
    if (owner_handle > 0)
        KSM_TRY_GOTO(child_remote_request(env, owner_handle, kind, index, 0, child));
    // The server makes its child with the defaults: the reset is not sent.
    KSM_TRY_GOTO(env_reset_params(child, 0));
    *out = child;
    return 0;

cleanup:
    env_release(&child);
    return rc;
}

// ---- Sub-model environments ---------------------------------------------

int env_inherits_params(Env *parent, Env *child) {
    // The child's own setting decides unless it is -1, which defers to the parent; there any
    // nonzero value, -1 included, counts as yes.
    const int own = child->pv.InheritParams;
    if (own == 0) return 0;
    if (own == -1) return parent->pv.InheritParams != 0 ? 1 : 0;
    return 1;
}

int env_for_submodel(Env *parent, Env *child, Env **out) {
    if (out == nullptr) return ERR_NULL_ARGUMENT;
    *out = nullptr;
    if (parent == nullptr || child == nullptr) return ERR_NULL_ARGUMENT;
    // The two routes differ when the child is looser. With TimeLimit 10 on the parent and 50 set
    // on the child, the copy made here gets 10, while the inheriting route below applies the
    // child's changed 50, unless the parameter is fixed or ignored in the copy. On success the
    // caller owns *out either way.
    if (!env_inherits_params(parent, child)) return submodel_tightened_copy(parent, child, out);

    Env *copy = nullptr;
    KSM_TRY(env_copy(parent, &copy, 0));
    int rc = 0;
    KSM_TRY_GOTO(params_copy_changed(child, copy));
    *out = copy;
    return 0;

cleanup:
    env_release(&copy);
    return rc;
}

int params_copy_numeric(Env *source, Env *target) {
    if (source == nullptr || target == nullptr) return ERR_NULL_ARGUMENT;
    const ParamTable *table = source->shared.param_table;
    if (table == nullptr || source->param_flags == nullptr) return 0;
    // Carries over values whether or not they were changed from their defaults, unlike
    // params_copy_changed. A failure part way returns at once and leaves the earlier parameters
    // already set in target.
    for (int i = 0; i < table->count; i++) {
        const ParamEntry *entry = &table->entries[i];
        if (entry->type != PARAM_TYPE_INT && entry->type != PARAM_TYPE_DBL) continue;
        const uint32_t flags = source->param_flags[i];
        if ((flags & (PARAM_FLAG_LOCKED_AFTER_START | PARAM_FLAG_MASTER_ONLY)) != 0) continue;
        // Flags are indexed by table position, and i is a position in the source's table, so the
        // target's position is looked up by name.
        const int at = param_index(target, entry->name);
        if (at < 0 || target->param_flags == nullptr ||
            (target->param_flags[at] & (PARAM_FLAG_FIXED | PARAM_FLAG_IGNORED)) != 0)
            continue;
        ParamEntry *from = nullptr;
        ParamEntry *to = nullptr;
        KSM_TRY(find_param(source, entry->name, entry->type, &from));
        KSM_TRY(find_param(target, entry->name, entry->type, &to));
        const void *have = param_slot(source, from);
        const void *slot = param_slot(target, to);
        if (entry->type == PARAM_TYPE_INT) {
            const int v = *static_cast<const int *>(have);
            // Equal values make no set call, so the target's parameter is left untouched.
            if (*static_cast<const int *>(slot) != v)
                KSM_TRY(set_int_param(target, entry->name, v, 1, 0));
        } else {
            const double v = *static_cast<const double *>(have);
            if (*static_cast<const double *>(slot) != v)
                KSM_TRY(set_dbl_param(target, entry->name, v, 1, 0));
        }
    }
    return 0;
}

int params_copy_changed(Env *source, Env *target) {
    if (source == nullptr || target == nullptr) return ERR_NULL_ARGUMENT;
    const ParamTable *table = source->shared.param_table;
    if (table == nullptr || source->param_flags == nullptr) return 0;
    for (int i = 0; i < table->count; i++) {
        const ParamEntry *entry = &table->entries[i];
        if (entry->type != PARAM_TYPE_INT && entry->type != PARAM_TYPE_DBL) continue;
        const uint32_t flags = source->param_flags[i];
        // Only parameters flagged as changed are carried over, so the target keeps its own value
        // wherever the source still has an unchanged one.
        if ((flags & PARAM_FLAG_CHANGED) == 0 ||
            (flags & (PARAM_FLAG_LOCKED_AFTER_START | PARAM_FLAG_MASTER_ONLY)) != 0)
            continue;
        const int at = param_index(target, entry->name);
        // A name the target lacks (at < 0) is not skipped here as it is in params_copy_numeric:
        // the set call below runs, and an error from it ends the copy.
        if (at >= 0 && target->param_flags != nullptr &&
            (target->param_flags[at] & (PARAM_FLAG_FIXED | PARAM_FLAG_IGNORED)) != 0)
            continue;

        ParamEntry *found = nullptr;
        int rc = find_param(source, entry->name, entry->type, &found);
        if (rc != 0) {
            // The lookup failed on the source, so the message is recorded there and not on the
            // target.
            set_default_error_message(source, rc);
            return rc;
        }
        const void *slot = param_slot(source, found);
        if (entry->type == PARAM_TYPE_INT)
            KSM_TRY(set_int_param(target, entry->name, *static_cast<const int *>(slot), 1, 0));
        else
            KSM_TRY(set_dbl_param(target, entry->name, *static_cast<const double *>(slot), 1, 0));
    }
    return 0;
}

// ---- Distributed worker jobs --------------------------------------------

int env_remote_mode(Env *env) {
    if (env == nullptr) return 0;
    // Copies answer for their whole session by reading the master's mode, reduced to its sign: 3
    // gives 1, -2 gives -1.
    const Env *master = env->shared.master != nullptr ? env->shared.master : env;
    if (master->owner.remote_mode > 0) return 1;
    if (master->owner.remote_mode < 0) return -1;
    return 0;
}

// ---- User-callback polling ------------------------------------------------

void poll_user_callback(Env *env, MipWorker *worker) {
    if (env == nullptr || !env_has_callback(env)) return;
    // A null worker polls without asking; a given worker needs the hook's permission first.
    if (worker != nullptr && !runtime_hooks()->callbacks.worker_may_poll(worker)) return;
    runtime_hooks()->callbacks.invoke(env, nullptr, CB_WHERE_POLLING, nullptr, nullptr);
}

void env_publish_work(Env *env, const WorkCounter *work) {
    if (env == nullptr || work == nullptr || env->stop.work_watch == nullptr) return;
    // Several threads may publish to the same watch, so it is only ever raised: publishing 3.0
    // when it holds 5.0 leaves 5.0.
    atomic_raise_f64(*env->stop.work_watch, work->work);
}

void poll_user_callback_work(Env *env, WorkCounter *work) {
    // Comes before the callback test so that the watch advances even in an environment without a
    // callback.
    env_publish_work(env, work);
    if (env == nullptr || !env_has_callback(env)) return;
    runtime_hooks()->callbacks.invoke(env, nullptr, CB_WHERE_POLLING, nullptr, work);
}

// ---- Exported getters and discards ----------------------------------------

extern "C" {

KSM_API KSMenv *KSMgettuneenv(KSMenv *env, int num) {
    // Asking for a child that does not exist yet creates it, so this getter can allocate. It
    // returns null for an invalid env, a negative num or a failed creation.
    return tune_child_get(env, num, CHILD_TUNE_BASE);
}

KSM_API void KSMdiscardtuneenvs(KSMenv *env) {
    if (check_env(env) != 0) return;
    // The discard goes to the server as well; the local children are
    // released whatever it answers.
    if (env->owner.remote_mode > 0)
        child_remote_request(env, env->owner.remote_handle, CHILD_TUNE_BASE, -1, 1, nullptr);
    // Releases the children that KSMgettuneenv handed out, so pointers obtained from it must not
    // be used afterwards. The lists end up null with count 0, and a later get starts afresh.
    env_release_tune_envs(env);
}

}  // extern "C"
