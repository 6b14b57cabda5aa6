// The pass record of a multi-objective optimize, the callback relay of its
// passes, the answers to the user callback's queries during the passes, and
// KSMcbstoponemultiobj.
#include "model/multiobj_level.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kestrum_c.h"
#include "model/callback_query.h"
#include "model/callbacks.h"
#include "model/model.h"
#include "model/model_class.h"
#include "model/model_hooks.h"
#include "model/multiobj_attrs.h"
#include "model/solution.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/env_array.h"
#include "runtime/errors.h"
#include "runtime/logging.h"

namespace {

// The gap answer tests for this with exact equality, so a pass without a gap must hold this very
// number; any other value goes to the user as a real gap.
constexpr double NO_VALUE = 1e101;

// std::atomic_ref needs a non-const object, hence the cast for a plain load. The acquire pairs
// with the release in stopped_objective_set, because the request may come from another thread than
// the one that reads it.
int32_t stopped_objective_get(const Model *model) {
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(model->multiobj_run.stopped_objective))
        .load(std::memory_order_acquire);
}

void stopped_objective_set(Model *model, int32_t value) {
    std::atomic_ref<int32_t>(model->multiobj_run.stopped_objective)
        .store(value, std::memory_order_release);
}

// The pass record the relay of the working copy's environment carries, or
// null when no pass loop runs on it.
MultiObjLevel *running_level(Model *user) {
    Model *copy = user->multiobj_run.working_copy;
    if (copy == nullptr || copy->env == nullptr) return nullptr;
    const CallbackContext *ctx = copy->env->callbacks.callback_context;
    // user_data is untyped, and the cast below holds only while the relay is the active callback,
    // since the relay is the callback whose user data is the pass record.
    if (ctx == nullptr || copy->env->callbacks.active_callback != multiobj_callback_relay)
        return nullptr;
    return static_cast<MultiObjLevel *>(ctx->user_data);
}

int put_int(void *out, int32_t value) {
    *static_cast<int32_t *>(out) = value;
    return 0;
}

int put_dbl(void *out, double value) {
    *static_cast<double *>(out) = value;
    return 0;
}

// The where code 8 answers, all for the pass in progress.
int answer_pass(const MultiObjLevel *lv, int what, void *out) {
    const int32_t k = lv->pass;
    // This guards every per-pass array below: -1 before the first pass, or an index past the last
    // level, is refused before an array is read.
    if (k < 0 || k >= lv->num_levels) return ERR_CALLBACK;
    switch (what) {
        // Passes count from 0 inside and from 1 for the user, so pass 0 is answered as 1.
        case 8001: return put_int(out, k + 1);
        case 8002: return put_int(out, lv->solution_count);
        case 8003: {
            const Model *user = lv->user_model;
            const int32_t n = user->data != nullptr ? user->data->num_vars : 0;
            // A model without variables succeeds and writes nothing, even when no solution exists;
            // with variables a missing solution is an error. The caller's buffer must hold one
            // double for each variable of the user model, not of the pass model.
            if (lv->best_solution == nullptr) return n > 0 ? ERR_DATA_NOT_AVAILABLE : 0;
            if (n > 0) std::memcpy(out, lv->best_solution, sizeof(double) * size_t(n));
            return 0;
        }
        case 8004: return put_dbl(out, lv->iter_count[k]);
        case 8005: return put_dbl(out, lv->obj_val[k]);
        case 8006: return put_dbl(out, lv->obj_bound[k]);
        case 8007: return put_int(out, lv->status[k]);
        case 8008:
            if (lv->mip_gap[k] == NO_VALUE) return ERR_DATA_NOT_AVAILABLE;
            return put_dbl(out, lv->mip_gap[k]);
        case 8009: return put_dbl(out, lv->node_count[k]);
        case 8010: return put_dbl(out, lv->open_node_count[k]);
        case 8011: return put_dbl(out, lv->runtime[k]);
        case 8012: return put_dbl(out, lv->work[k]);
        default: return ERR_CALLBACK;
    }
}

}  // namespace

// ---- Record ----

int multiobj_level_create(Env *env, MultiObjLevel **out, int32_t num_obj, int32_t num_levels) {
    if (num_obj < 0 || num_levels < 0) return ERR_INVALID_ARGUMENT;
    // The zeroed record has null in every array pointer, so multiobj_level_free can take it half
    // built when a later allocation fails.
    MultiObjLevel *lv = static_cast<MultiObjLevel *>(env_calloc(env, 1, sizeof(MultiObjLevel)));
    if (lv == nullptr) return ERR_OUT_OF_MEMORY;
    lv->pass = -1;
    lv->num_obj = num_obj;
    lv->num_levels = num_levels;
    bool ok = true;
    if (num_obj > 0) {
        lv->objective_pass =
            static_cast<int32_t *>(env_malloc(env, sizeof(int32_t) * size_t(num_obj)));
        ok = lv->objective_pass != nullptr;
        for (int32_t j = 0; ok && j < num_obj; j++) lv->objective_pass[j] = -1;
    }
    if (num_levels > 0) {
        double **arrays[8] = {&lv->iter_count, &lv->obj_bound, &lv->obj_val, &lv->open_node_count,
                              &lv->mip_gap,    &lv->node_count, &lv->runtime, &lv->work};
        for (double **a : arrays) {
            // After the first failed allocation the rest are skipped, and the one exit below
            // releases what was made.
            if (!ok) break;
            *a = static_cast<double *>(env_calloc(env, size_t(num_levels), sizeof(double)));
            ok = *a != nullptr;
        }
        if (ok) {
            lv->status = static_cast<int32_t *>(env_calloc(env, size_t(num_levels), sizeof(int32_t)));
            ok = lv->status != nullptr;
        }
    }
    if (!ok) {
        multiobj_level_free(env, &lv);
        return ERR_OUT_OF_MEMORY;
    }
    *out = lv;
    return 0;
}

void multiobj_level_free(Env *env, MultiObjLevel **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    MultiObjLevel *lv = *handle;
    env_free(env, lv->objective_pass);
    double *arrays[8] = {lv->iter_count, lv->obj_bound, lv->obj_val, lv->open_node_count,
                         lv->mip_gap,    lv->node_count, lv->runtime, lv->work};
    for (double *a : arrays) env_free(env, a);
    env_free(env, lv->status);
    env_free(env, lv);
    *handle = nullptr;
}

int multiobj_store_pass_results(Model *user, const MultiObjLevel *lv, int32_t passes) {
    // Fewer passes than levels may be stored: with num_levels 3 and passes 2, entries 0 and 1 are
    // copied. The objective map is copied whole in any case, with -1 for objectives that no pass
    // optimized.
    if (passes < 0 || passes > lv->num_levels) return ERR_INVALID_ARGUMENT;
    MultiObjPassResults *r = nullptr;
    KSM_TRY(multiobj_pass_results_make(user, lv->num_obj, passes, &r));
    for (int32_t j = 0; j < lv->num_obj; j++) r->objn_pass[j] = lv->objective_pass[j];
    for (int32_t k = 0; k < passes; k++) {
        r->iter_count[k] = lv->iter_count[k];
        r->obj_bound[k] = lv->obj_bound[k];
        r->obj_val[k] = lv->obj_val[k];
        r->open_node_count[k] = lv->open_node_count[k];
        r->mip_gap[k] = lv->mip_gap[k];
        r->node_count[k] = lv->node_count[k];
        r->runtime[k] = lv->runtime[k];
        r->status[k] = lv->status[k];
        r->work[k] = lv->work[k];
    }
    return 0;
}

void multiobj_stop_request_set(MultiObjLevel *lv, int32_t value) {
    std::atomic_ref<int32_t>(lv->stop_request).store(value, std::memory_order_release);
}

int32_t multiobj_stop_request_get(const MultiObjLevel *lv) {
    return std::atomic_ref<int32_t>(const_cast<int32_t &>(lv->stop_request))
        .load(std::memory_order_acquire);
}

int multiobj_pass_stop_requested(const MultiObjLevel *lv) {
    // Without the first test, a stopped_objective of -1 would compare equal to the pass number -1
    // and look like a stop before any pass has begun.
    return lv->pass >= 0 && lv->user_model != nullptr &&
           stopped_objective_get(lv->user_model) == lv->pass;
}

// ---- Relay ----

int multiobj_callback_relay(Model *, void *cbdata, int where, void *usrdata) {
    MultiObjLevel *lv = static_cast<MultiObjLevel *>(usrdata);
    Model *user = lv->user_model;
    Env *env = user->env;
    CallbackContext *pass_ctx = callback_context_live(cbdata);
    // Log lines are forwarded ahead of the stop test, so they still reach the user's log once a
    // stop is requested. The "%s" keeps percent signs in a message from being read as format
    // directives.
    if (where == CB_WHERE_MESSAGE) {
        if (pass_ctx != nullptr) log_printf(env, "%s", pass_ctx->message);
        return 0;
    }
    int rc = 0;
    // The stop may so far be recorded only in the user model, as KSMcbstoponemultiobj does for a
    // negative remote_id. Here it becomes the flag that the solver threads watch, and the user's
    // callback is skipped.
    if (multiobj_pass_stop_requested(lv)) {
        multiobj_stop_request_set(lv, 1);
        return 0;
    }
    // Four cases only poll: presolve within a pass, no user callback, a concurrent worker solving
    // the pass, and a separate pass model that is not MIP-like. The relay then returns 0 whatever
    // the poll does.
    const bool polling_only =
        (lv->pass >= 0 && where == CB_WHERE_PRESOLVE) || env->callbacks.active_callback == nullptr ||
        lv->worker_model != nullptr ||
        (lv->pass_model != nullptr && !model_is_mip_like(lv->pass_model));
    if (polling_only) {
        poll_user_callback(env, nullptr);
        return 0;
    }
    // The user's call sees the pass's search and where data; its queries
    // and actions reach the pass through pass_callback.
    CallbackContext *previous = lv->pass_callback;
    // The former value is put back after the call rather than null, so a nested relayed call
    // leaves the outer call's data in place. multiobj_cb_get depends on this link for all where
    // codes but its own.
    lv->pass_callback = pass_ctx;
    CallbackContext *user_ctx = env->callbacks.callback_context;
    if (user_ctx != nullptr && pass_ctx != nullptr)
        callback_chain_raise_work(user_ctx, pass_ctx->work_seen);
    if (pass_ctx != nullptr)
        rc = invoke_user_callback(env, pass_ctx->search, where, pass_ctx->where_data,
                                  pass_ctx->work);
    else
        rc = invoke_user_callback(env, nullptr, where, nullptr, nullptr);
    lv->pass_callback = previous;
    // The user's callback may just have asked to stop this pass; testing again raises the flag now
    // instead of at the next relayed call.
    if (multiobj_pass_stop_requested(lv)) multiobj_stop_request_set(lv, 1);
    return rc;
}

int multiobj_cb_get(CallbackContext *ctx, int what, void *result) {
    const MultiObjLevel *lv = static_cast<const MultiObjLevel *>(ctx->multiobj);
    if (lv == nullptr) return ERR_CALLBACK;
    if (ctx->where == CB_WHERE_MULTIOBJ) return answer_pass(lv, what, result);
    if (lv->pass_callback == nullptr) return ERR_CALLBACK;
    // Only these two vectors are translated, and only when the pass runs on a separate model with
    // a map. Everything else is answered directly from the pass's context.
    if (lv->pass_model == nullptr || lv->presolve_map == nullptr ||
        (what != CB_MIPSOL_SOL && what != CB_MIPNODE_REL))
        return callback_get_info(lv->pass_callback, what, result);
    // A vector of the pass on the presolved model, in the user's variables.
    Env *env = lv->user_model->env;
    EnvArray<double> presolved;
    // The buffer has the pass model's length, while result has the user model's. At least one
    // element is reserved, so a pass model without variables still gets a buffer.
    KSM_TRY(presolved.reserve(env, std::max(lv->pass_model->data->num_vars, 1)));
    KSM_TRY(callback_get_info(lv->pass_callback, what, presolved.data()));
    return model_hooks()->driver.multiobj_point_out(lv->presolve_map, presolved.data(),
                                                    static_cast<double *>(result));
}

// ---- Stopping a pass ----

extern "C" KSM_API int KSMcbstoponemultiobj(KSMmodel *model, void *cbdata, int objnum) {
    if (model == nullptr || model->magic != MODEL_MAGIC) return ERR_CALLBACK;
    const CallbackContext *ctx = cbdata != nullptr ? callback_context_live(cbdata) : nullptr;
    // A null cbdata is accepted and leaves only the model to check; a given one must be live and
    // belong to this same model.
    if ((cbdata != nullptr && (ctx == nullptr || ctx->model != model)) || model->data == nullptr ||
        model->data->multiobj_flag <= 0) {
        set_model_error(model, ERR_CALLBACK, 1, "Model doesn't match cbdata");
        return ERR_CALLBACK;
    }
    if (model->remote_id > 0) {
        if (objnum < 0) {
            set_model_error(model, ERR_CALLBACK, 1, "Negative objnum for compute server");
            return ERR_CALLBACK;
        }
        return model_hooks()->remote_callbacks.cb_stop_one_multiobj(model, objnum);
    }
    if (model->remote_id < 0) {
        // No pass record is consulted here. The number takes effect when
        // multiobj_pass_stop_requested finds it equal to the pass in progress.
        stopped_objective_set(model, objnum);
        return 0;
    }
    MultiObjLevel *lv = running_level(model);
    // A negative objnum means the pass in progress. Another pass's number returns 0 without being
    // remembered: while pass 1 runs, objnum 0 or 2 has no effect.
    if (lv != nullptr && lv->pass >= 0 && (objnum < 0 || objnum == lv->pass)) {
        // The pass number is stored before the flag is raised, so a thread that reads the flag as
        // 1 with acquire order also sees which pass it concerns.
        stopped_objective_set(model, lv->pass);
        multiobj_stop_request_set(lv, 1);
    }
    return 0;
}
