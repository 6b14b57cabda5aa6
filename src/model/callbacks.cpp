// Callback installation and invocation.  The registered callback of a
// model is called only while it is armed: the optimize entries arm it for
// the duration of a run; an environment's callback is armed at once.  The
// library installs callbacks of its own (marked internal) that are never
// counted in the statistics.
//
// Threads: every solver thread of an environment may reach a where point.
// The user function is called under the context's call_lock (a recursive
// mutex), so the where / where_data pair of a call in progress is never
// switched by another thread; a nested call on the same thread (a log line
// printed inside a callback) saves and restores the outer call's fields.
// A polling call that finds another thread inside the user function is
// dropped rather than kept waiting.
#include "model/callbacks.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kestrum_c.h"
#include "model/async_progress.h"
#include "model/callback_query.h"
#include "model/model.h"
#include "model/model_hooks.h"
#include "model/multiobj_level.h"
#include "runtime/alloc.h"
#include "runtime/child_env.h"
#include "runtime/env.h"
#include "runtime/errors.h"
#include "runtime/file_stream.h"
#include "runtime/handle_registry.h"
#include "runtime/limits.h"
#include "runtime/text.h"
#include "runtime/threads.h"
#include "runtime/work.h"

namespace {

// Polling calls reach the host at most once per this many seconds after
// any call of the user function.
constexpr double POLL_INTERVAL_SECONDS = 0.001;
constexpr double CB_NO_VALUE = 1e101;
constexpr double CB_INFINITY = 1e100;

// A token of the calling thread: the address of a thread-local byte.
uint64_t thread_token() {
    static thread_local char token;
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&token));
}

uint64_t owner_of(CallbackContext *ctx) {
    return std::atomic_ref<uint64_t>(ctx->owner).load(std::memory_order_acquire);
}

void set_owner(CallbackContext *ctx, uint64_t token) {
    std::atomic_ref<uint64_t>(ctx->owner).store(token, std::memory_order_release);
}

bool where_counts_for_model(int where) {
    return where != CB_WHERE_POLLING && where != CB_WHERE_MESSAGE && where != CB_WHERE_IIS;
}

// The environment's pending error message, kept across a callback: the
// host's interface calls inside it must not replace the message of the
// failing call that is being reported.
struct ErrorGuard {
    Env *env;
    int saved;
    char text[CB_MESSAGE_SIZE + 1];
};

void error_guard_enter(ErrorGuard *guard, Env *env, CallbackContext *ctx, Model *model) {
    guard->env = env;
    guard->saved = 0;
    if (ctx == nullptr || model == nullptr) return;
    // The buffer is the session's: a concurrent run's other instances set
    // and clear it on their threads meanwhile.
    guard->saved = error_text_save(env, guard->text, sizeof guard->text);
    clear_error(model->env);
}

void error_guard_leave(ErrorGuard *guard) {
    if (!guard->saved) return;
    error_text_restore(guard->env, guard->text, sizeof guard->text);
}

// The time of the latest user-function call: written by the thread that
// calls the user function, read by every thread's polling throttle.
double last_call_read(const CallbackContext *ctx) {
    return std::atomic_ref<double>(const_cast<double &>(ctx->last_call_time))
        .load(std::memory_order_relaxed);
}
void last_call_write(CallbackContext *ctx, double value) {
    std::atomic_ref<double>(ctx->last_call_time).store(value, std::memory_order_relaxed);
}

// One call of the user function with counting and timing.
int call_user_function(UserCallbackFn fn, CallbackContext *ctx, Model *model, int where) {
    const double started = wall_clock();
    last_call_write(ctx, started);
    const int rc = fn(model, ctx, where, ctx->user_data);
    if (!ctx->internal) {
        ctx->calls += 1.0;
        ctx->callback_time += wall_clock() - started;
    }
    return rc;
}

// The remote work-sync calls of a model run for a remote client.
int remote_work_sync(Env *env, UserCallbackFn fn, CallbackContext *ctx, Model *model, int where,
                     const WorkCounter *work) {
    if (!where_counts_for_model(where) || model == nullptr || model->remote_id >= 0) return 0;
    const double interval = env->pv.KEST_PAR_CSSYNCWORKINTERVAL;
    if (!(interval < CB_INFINITY)) return 0;
    const double w = work != nullptr ? work->work : 0.0;
    int sync = 0;
    if (ctx->remote_work_mark == CB_NO_VALUE || interval == 0.0)
        sync = CB_WHERE_WORK_SYNC_FIRST;
    else if ((w - ctx->remote_work_mark) * 1e-9 > interval)
        sync = CB_WHERE_WORK_SYNC;
    if (sync == 0) return 0;
    ctx->remote_work_mark = w;
    return fn(model, ctx, sync, ctx->user_data);
}

// The second callback slot: a parent's callback that a sub-solve keeps
// polling while its own environment has no active callback.
int call_second_slot(Env *env) {
    Model *slot_model = env->callbacks.captured_model;
    int32_t saved_mark = 0;
    if (slot_model != nullptr) {
        saved_mark = slot_model->run.in_callback;
        slot_model->run.in_callback = 1;
    }
    CallbackContext *slot_ctx = slot_model != nullptr && slot_model->env != nullptr
                                    ? slot_model->env->callbacks.callback_context
                                    : nullptr;
    int saved_where = 0;
    if (slot_ctx != nullptr) {
        saved_where = slot_ctx->where;
        slot_ctx->where = CB_WHERE_POLLING;
    }
    const int rc = env->callbacks.captured_callback(slot_model, nullptr, CB_WHERE_POLLING,
                                                    env->callbacks.captured_callback_data);
    if (slot_ctx != nullptr) slot_ctx->where = saved_where;
    if (slot_model != nullptr) slot_model->run.in_callback = saved_mark;
    return rc;
}

// Hands the solutions posted during earlier calls to the node of a
// MIPNODE call, in posting order, and discards them.
int hand_posted_to_node(Env *env, CallbackContext *ctx) {
    int rc = 0;
    for (int32_t k = 0; k < ctx->posted_count && rc == 0; k++)
        rc = callback_node_solution(ctx, ctx->posted[k]);
    callback_clear_posted(env, ctx);
    return rc;
}

// The calls of an armed invocation with its context in place: the progress
// capture of an asynchronous run, the node's posted solutions and the user
// function, the solution file of a MIPSOL call and the remote work report,
// stopping at the first failure.
int invoke_calls(Env *env, UserCallbackFn fn, CallbackContext *ctx, Model *model,
                 MipSearch *search, int where, void *where_data, WorkCounter *work,
                 bool solfile) {
    // An asynchronous local run keeps its progress record current at every
    // point it passes, for the host's attribute queries.
    if (model != nullptr && model->optimize.async_progress != nullptr &&
        std::atomic_ref<int32_t>(model->optimize.async_state).load(std::memory_order_acquire) == 2)
        KSM_TRY(async_capture_progress(model, ctx, where));
    const bool mask_bit = ((ctx->where_mask >> where) & 1) != 0;
    if (where == CB_WHERE_MIPNODE) {
        // A node call needs its search and node; posted solutions go to
        // the node whether or not the host asked for node calls.
        if (search != nullptr && where_data != nullptr) {
            KSM_TRY(hand_posted_to_node(env, ctx));
            if (mask_bit) KSM_TRY(call_user_function(fn, ctx, model, where));
        }
    } else if (mask_bit) {
        KSM_TRY(call_user_function(fn, ctx, model, where));
    }
    // Cuts the host added at a MIP or MIPNODE point go to work at once.
    if ((where == CB_WHERE_MIP || where == CB_WHERE_MIPNODE) && search != nullptr &&
        where_data != nullptr && ctx->cuts_added > 0)
        KSM_TRY(model_hooks()->mip.callback_cuts_added(search, where_data, work));
    // Solution file of a MIPSOL call, unless a lazy constraint rejected the
    // solution.  Written while the call's report is still in the context.
    if (solfile && ctx->cuts_added == 0) KSM_TRY(callback_write_solution_file(ctx));
    return remote_work_sync(env, fn, ctx, model, where, work);
}

// The values a MIP or MIPNODE call answers for its node and the phase,
// kept aside while a nested call runs.
struct NodeFields {
    double bound;
    int32_t status;
    int32_t level;
    int32_t lp_count;
    int32_t phase;
};

NodeFields node_fields_save(const CallbackContext *ctx) {
    return NodeFields{ctx->node_bound, ctx->node_status, ctx->node_level, ctx->node_lp_count,
                      ctx->phase};
}

void node_fields_restore(CallbackContext *ctx, const NodeFields &saved) {
    ctx->node_bound = saved.bound;
    ctx->node_status = saved.status;
    ctx->node_level = saved.level;
    ctx->node_lp_count = saved.lp_count;
    ctx->phase = saved.phase;
}

// The phase of the call and, at a MIP or MIPNODE point of a search, the
// values of the node at hand (those of "no node" when the where data
// names none).
void set_search_fields(CallbackContext *ctx, MipSearch *search, int where,
                       const void *where_data) {
    if (search == nullptr) {
        ctx->phase = 1;
        return;
    }
    if (where < CB_WHERE_MIP || where > CB_WHERE_MIPNODE) return;
    const MipHooks &mip = model_hooks()->mip;
    ctx->phase = mip.callback_phase(search);
    if (where == CB_WHERE_MIPSOL) return;
    CallbackNodeValues node;
    mip.callback_node_values(search, where_data, &node);
    ctx->node_status = node.status;
    ctx->node_bound = node.bound;
    ctx->node_level = node.level;
    ctx->node_lp_count = node.lp_count;
}

// Steps of an invocation with an active callback that passed the where
// mask, the polling throttle and the termination test; fn is the active
// callback as the invocation found it.
int invoke_armed(Env *env, UserCallbackFn fn, CallbackContext *ctx, Model *model,
                 MipSearch *search, int where, void *where_data, WorkCounter *work,
                 bool solfile) {
    const uint64_t me = thread_token();
    mutex_lock(ctx->call_lock);
    const bool nested = owner_of(ctx) == me;
    set_owner(ctx, me);
    std::atomic_ref<int32_t>(ctx->depth).fetch_add(1, std::memory_order_release);

    // Context swap.
    MipSearch *saved_search = ctx->search;
    void *saved_data = ctx->where_data;
    const int32_t saved_where = ctx->where;
    const int32_t saved_cuts = ctx->cuts_added;
    WorkCounter *saved_work = ctx->work;
    const NodeFields saved_node = node_fields_save(ctx);
    const int32_t saved_mark = model != nullptr ? model->run.in_callback : 0;
    ctx->where = where;
    ctx->cuts_added = 0;
    ctx->search = search;
    ctx->where_data = where_data;
    ctx->work = work;
    ctx->env = env;
    set_search_fields(ctx, search, where, where_data);
    if (model != nullptr) model->run.in_callback = 1;
    if (where == CB_WHERE_MESSAGE && where_data != nullptr)
        std::snprintf(ctx->message, sizeof ctx->message, "%s",
                      static_cast<const char *>(where_data));

    const int rc = invoke_calls(env, fn, ctx, model, search, where, where_data, work, solfile);

    if (nested) {
        ctx->search = saved_search;
        ctx->where_data = saved_data;
        ctx->where = saved_where;
        ctx->cuts_added = saved_cuts;
        ctx->work = saved_work;
        // A log line printed inside a MIP callback leaves the node and
        // phase of that call as they were.
        node_fields_restore(ctx, saved_node);
    }
    if (model != nullptr) model->run.in_callback = saved_mark;

    if (std::atomic_ref<int32_t>(ctx->depth).fetch_sub(1, std::memory_order_release) == 1)
        set_owner(ctx, 0);
    mutex_unlock(ctx->call_lock);
    return rc;
}

int create_context(Env *env) {
    CallbackContext *ctx =
        static_cast<CallbackContext *>(env_calloc(env, 1, sizeof(CallbackContext)));
    if (ctx == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    KSM_TRY_GOTO(mutex_create(&ctx->lock));
    KSM_TRY_GOTO(mutex_create(&ctx->call_lock));
    KSM_TRY_GOTO(callback_context_registry_add(ctx));
    ctx->magic = CALLBACK_MAGIC;
    ctx->where = -1;
    ctx->env = env;
    env->callbacks.callback_context = ctx;
    return 0;

cleanup:
    mutex_destroy(&ctx->call_lock);
    mutex_destroy(&ctx->lock);
    env_free(env, ctx);
    return rc;
}

}  // namespace

void callback_context_reset(CallbackContext *ctx) {
    if (ctx == nullptr) return;
    ctx->current_model = nullptr;
    ctx->snapshot_valid = 0;
    ctx->remote_work_mark = 0.0;
    ctx->work_seen = 0.0;
    ctx->node_status = 1;
    ctx->node_bound = -CB_INFINITY;
    ctx->node_level = -1;
    ctx->node_lp_count = -1;
    ctx->calls = 0.0;
    ctx->callback_time = 0.0;
}

int install_callback(Env *env, Model *model, UserCallbackFn callback, UserCallbackFn second,
                     void *usrdata, int internal, int where_mask) {
    if (env == nullptr) return ERR_NULL_ARGUMENT;
    env->callbacks.active_callback = callback;
    env->callbacks.captured_callback = second;
    if (!internal) {
        env->callbacks.callback = callback;
        env->callbacks.callback_data = callback != nullptr ? usrdata : nullptr;
    }
    if (callback == nullptr) return 0;
    if (env->callbacks.callback_context == nullptr) {
        const int rc = create_context(env);
        if (rc != 0) {
            env->callbacks.active_callback = nullptr;
            if (!internal) env->callbacks.callback = nullptr;
            return rc;
        }
    }
    CallbackContext *ctx = env->callbacks.callback_context;
    callback_context_reset(ctx);
    ctx->env = env;
    ctx->user_data = usrdata;
    ctx->internal = internal;
    ctx->env_armed = 0;
    ctx->where_mask = where_mask & CB_WHERE_MASK_ALL;
    CallbackContext *model_ctx = nullptr;
    if (model != nullptr) {
        ctx->model = model;
        if (model->env != nullptr && model->env != env)
            model_ctx = model->env->callbacks.callback_context;
    }
    if (model_ctx != nullptr && model_ctx->magic == CALLBACK_MAGIC) {
        // A sub-solve on another environment keeps the clock and the work
        // of the run it belongs to.
        ctx->start_time = model_ctx->start_time;
        last_call_write(ctx, last_call_read(model_ctx));
        ctx->remote_work_mark = model_ctx->remote_work_mark;
        ctx->work_seen = model_ctx->work_seen;
    } else {
        // No run has started (optimize_begin stamps start_time) and the
        // user function has not been called: runtime and work read 0 and
        // the first poll is not throttled.
        ctx->start_time = 0.0;
        last_call_write(ctx, 0.0);
    }
    return 0;
}

void callback_clear_posted(Env *env, CallbackContext *context) {
    if (env == nullptr || context == nullptr) return;
    for (int32_t k = 0; k < context->posted_count; k++) env_free(env, context->posted[k]);
    env_free(env, context->posted);
    context->posted = nullptr;
    context->posted_count = 0;
    context->posted_capacity = 0;
}

void callback_context_free(Env *env, CallbackContext **slot) {
    if (slot == nullptr || *slot == nullptr) return;
    CallbackContext *ctx = *slot;
    callback_context_registry_remove(ctx);
    callback_clear_posted(env, ctx);
    mutex_destroy(&ctx->lock);
    mutex_destroy(&ctx->call_lock);
    ctx->magic = 0;
    env_free(env, ctx);
    *slot = nullptr;
}

CallbackContext *callback_context_live(void *cbdata) {
    auto *ctx = static_cast<CallbackContext *>(cbdata);
    if (!callback_context_is_live(ctx)) return nullptr;
    return ctx->magic == CALLBACK_MAGIC ? ctx : nullptr;
}

CallbackContext *callback_context_in_call(void *cbdata) {
    CallbackContext *ctx = callback_context_live(cbdata);
    if (ctx == nullptr) return nullptr;
    if (std::atomic_ref<int32_t>(ctx->depth).load(std::memory_order_acquire) == 0) return nullptr;
    return ctx;
}

int invoke_user_callback(Env *env, MipSearch *search, int where, void *where_data,
                         WorkCounter *work) {
    if (env == nullptr) return 0;
    CallbackContext *ctx = env->callbacks.callback_context;
    Model *model = ctx != nullptr ? ctx->model : nullptr;
    const bool second_slot = env->callbacks.captured_callback != nullptr &&
                             terminate_flag_read(&env->stop.terminate_flag) == 0;
    if (ctx != nullptr && work != nullptr) callback_chain_raise_work(ctx, work->work);
    mem_flush_thread_delta(env, current_worker_record(env));
    // A search of a concurrent MIP instance shows the other instances its
    // best objective and bound at its MIP, MIPSOL and MIPNODE calls.
    if (search != nullptr && (where == CB_WHERE_MIP || where == CB_WHERE_MIPSOL ||
                              where == CB_WHERE_MIPNODE))
        model_hooks()->driver.concurrent_publish_search(search);

    ErrorGuard guard;
    error_guard_enter(&guard, env, ctx, model);

    const UserCallbackFn fn = env->callbacks.active_callback;
    const char *solfiles = env->pv.SolFiles;
    const bool solfile = solfiles != nullptr && solfiles[0] != '\0' && model != nullptr &&
                         model->remote_id >= 0 && model->optimize.active != 0 &&
                         where == CB_WHERE_MIPSOL;
    int rc = 0;
    bool to_second = false;
    if (fn == nullptr) {
        to_second = true;
    } else if (ctx == nullptr || where < 0 || where > CB_WHERE_NLBAR) {
        // Nothing to call through: no context, or not a where code.
    } else if (((ctx->where_mask >> where) & 1) == 0 && !solfile &&
               !(where == CB_WHERE_MIPNODE && ctx->posted_count > 0)) {
        // The host did not ask for this where point (solutions it posted
        // still go to the next node).
    } else if (where == CB_WHERE_POLLING &&
               (wall_clock() - last_call_read(ctx) < POLL_INTERVAL_SECONDS ||
                (owner_of(ctx) != 0 && owner_of(ctx) != thread_token()))) {
        // Throttled, or another thread is inside the user function.
    } else if (where != CB_WHERE_MIPSOL && where != CB_WHERE_MESSAGE &&
               (terminate_flag_read(&env->stop.terminate_flag) != 0 || terminate_requested(env))) {
        // After a termination request only solutions and log lines pass.
        to_second = true;
    } else {
        rc = invoke_armed(env, fn, ctx, model, search, where, where_data, work, solfile);
    }
    if (rc == 0 && to_second && second_slot) rc = call_second_slot(env);

    // A restart the host asked for during the call is handed to the search;
    // on every way out the trigger is consumed, so an error drops it.
    if (model != nullptr && where_counts_for_model(where) && model->env != nullptr) {
        if (rc == 0 && search != nullptr && model->env->pv.KEST_PAR_TRIGGERRESTART == 1)
            model_hooks()->mip.callback_restart_trigger(search);
        model->env->pv.KEST_PAR_TRIGGERRESTART = 0;
    }
    error_guard_leave(&guard);
    return rc;
}

void callback_disarm(Env *env) {
    if (env == nullptr) return;
    const CallbackContext *ctx = env->callbacks.callback_context;
    const bool stays = ctx != nullptr && ctx->env_armed && ctx->internal == 0;
    env->callbacks.active_callback = stays ? env->callbacks.callback : nullptr;
}

int invoke_mipsol_callback(Env *env, MipSearch *search, const double *presolved_x,
                           const double *user_x, int tag, WorkCounter *work) {
    MipSolReport report{presolved_x, user_x, tag};
    return invoke_user_callback(env, search, CB_WHERE_MIPSOL, &report, work);
}

int callback_is_set(Env *env) {
    if (env == nullptr) return 0;
    const CallbackContext *ctx = env->callbacks.callback_context;
    if (env->callbacks.active_callback != nullptr && ctx != nullptr) {
        if (ctx->model != nullptr && ctx->model->run.in_callback) return 1;
        // An environment's callback has no model to mark.
        if (std::atomic_ref<const uint64_t>(ctx->owner).load(std::memory_order_acquire) != 0)
            return 1;
    }
    if (env->callbacks.captured_callback != nullptr && env->callbacks.captured_model != nullptr &&
        env->callbacks.captured_model->run.in_callback)
        return 1;
    return 0;
}

int callback_refuse_busy_model(Model *model, const char *action) {
    if (std::atomic_ref<int32_t>(model->run.busy).load(std::memory_order_acquire) == 0) return 0;
    set_model_error(model, ERR_IN_PROGRESS, 1, "Cannot %s while its optimization is in progress",
                    action);
    return ERR_IN_PROGRESS;
}

int callback_refuse_in_callback(Env *env) {
    if (!callback_is_set(env)) return 0;
    set_env_error(env, ERR_CALLBACK, 1, "Method cannot be called within a callback");
    return ERR_CALLBACK;
}

void callback_context_forget_model(Env *env, Model *model) {
    if (env == nullptr || env->callbacks.callback_context == nullptr) return;
    CallbackContext *ctx = env->callbacks.callback_context;
    if (ctx->model == model) ctx->model = nullptr;
    if (ctx->current_model == model) ctx->current_model = nullptr;
}

Model *callback_set_current_model(Env *env, Model *model) {
    if (env == nullptr || env->callbacks.callback_context == nullptr) return nullptr;
    Model *previous = env->callbacks.callback_context->current_model;
    env->callbacks.callback_context->current_model = model;
    return previous;
}

void callback_reset_work_mark(Env *env) {
    if (env != nullptr && env->callbacks.callback_context != nullptr)
        env->callbacks.callback_context->remote_work_mark = CB_NO_VALUE;
}

int callback_write_solution_file(CallbackContext *ctx) {
    Model *model = ctx->model;
    Env *env = ctx->env;
    if (model == nullptr || model->data == nullptr || env == nullptr) return 0;
    const int n = model->data->num_vars;
    double *values =
        static_cast<double *>(env_malloc(env, sizeof(double) * static_cast<size_t>(n > 0 ? n : 1)));
    if (values == nullptr) return ERR_OUT_OF_MEMORY;
    int rc = 0;
    double objective = CB_NO_VALUE;
    const char *prefix = env->pv.SolFiles;
    size_t size = 0;
    char *name = nullptr;
    LocaleGuard locale{};
    rc = callback_get_info(ctx, CB_MIPSOL_SOL, values);
    if (rc != 0) {
        // No solution to write: not an error of the call.
        if (rc == ERR_DATA_NOT_AVAILABLE) rc = 0;
        goto cleanup;
    }
    if (callback_get_info(ctx, CB_MIPSOL_OBJ, &objective) != 0) objective = CB_NO_VALUE;

    size = std::strlen(prefix) + 32;
    name = static_cast<char *>(env_malloc(env, size));
    if (name == nullptr) KSM_TRY_GOTO(ERR_OUT_OF_MEMORY);
    std::snprintf(name, size, "%s_%d.sol", prefix, model->optimize.solfile_counter);
    model->optimize.solfile_counter++;

    rc = push_c_locale(env, &locale);
    if (rc == 0) {
        OutFile *out = outfile_open(model->env, name);
        if (out == nullptr) {
            rc = ERR_FILE_WRITE;
        } else {
            rc = model_hooks()->files.sol_lines_write(model, values, objective, out);
            if (outfile_close(env, out) != 0 && rc == 0) rc = ERR_FILE_WRITE;
            if (rc != 0 && rc != ERR_OUT_OF_MEMORY) rc = ERR_FILE_WRITE;
        }
        pop_c_locale(&locale);
    }
    if (rc == ERR_FILE_WRITE)
        set_model_error(model, rc, 1, "Unable to write to solution file '%s'", name);

cleanup:
    env_free(env, name);
    env_free(env, values);
    return rc;
}

int callback_node_solution(CallbackContext *ctx, const double *solution) {
    return KSMcbsolution(ctx, solution, nullptr);
}

int callback_copy_settings(Env *dst, Env *src) {
    // An environment that fails its check cannot hold a message.
    KSM_TRY(check_env(dst));
    if (src == nullptr) return ERR_NULL_ARGUMENT;
    dst->callbacks.log_callback = src->callbacks.log_callback;
    dst->callbacks.log_callback_data = src->callbacks.log_callback_data;
    CallbackContext *from = src->callbacks.callback_context;
    if (src->callbacks.active_callback != nullptr && from != nullptr) {
        KSM_TRY(install_callback(dst, from->model, src->callbacks.active_callback, nullptr, from->user_data,
                                 from->internal, from->where_mask));
        dst->callbacks.callback_context->parent = from;
    } else {
        dst->callbacks.captured_callback = src->callbacks.captured_callback;
        dst->callbacks.captured_model = src->callbacks.captured_model;
        dst->callbacks.captured_callback_data = src->callbacks.captured_callback_data;
    }
    return 0;
}

namespace {

// The callback callback_forward_polling installs: its data is the parent's
// environment.
int forward_polling(Model *, void *, int where, void *usrdata) {
    if (where == CB_WHERE_POLLING) poll_user_callback(static_cast<Env *>(usrdata), nullptr);
    return 0;
}

}  // namespace

int callback_forward_polling(Model *parent, Model *child) {
    if (parent == nullptr || child == nullptr || parent->env == nullptr || child->env == nullptr)
        return ERR_NULL_ARGUMENT;
    Env *env = child->env;
    if (env->callbacks.callback != nullptr || env->callbacks.captured_callback != nullptr)
        return 0;
    return install_callback(env, child, forward_polling, nullptr, parent->env, 0,
                            1 << CB_WHERE_POLLING);
}

void callback_chain_raise_work(CallbackContext *ctx, double work) {
    for (CallbackContext *c = ctx; c != nullptr; c = c->parent) {
        if (c->lock != nullptr) mutex_lock(c->lock);
        if (work > c->work_seen) c->work_seen = work;
        if (c->lock != nullptr) mutex_unlock(c->lock);
    }
}

void callback_capture(Model *model) {
    Env *env = model->env;
    const UserCallbackFn fn = env->callbacks.active_callback;
    env->callbacks.captured_callback = fn;
    env->callbacks.captured_model = fn != nullptr ? model : nullptr;
    env->callbacks.captured_callback_data = fn != nullptr ? env->callbacks.callback_data : nullptr;
}

int callback_to_worker(Env *env, Model *worker) {
    // Only a multi-objective relay changes what a worker's calls reach: its
    // pass record learns the worker, whose calls then only poll the user.
    if (env == nullptr || env->callbacks.active_callback != multiobj_callback_relay) return 0;
    CallbackContext *ctx = env->callbacks.callback_context;
    if (ctx == nullptr || ctx->user_data == nullptr) return 0;
    static_cast<MultiObjLevel *>(ctx->user_data)->worker_model = worker;
    return 0;
}
