// User callbacks and the attribute-name table of an environment.
#pragma once

#include <cstdint>

#include "runtime/env.h"

struct Env;
struct Model;

typedef int (*UserCallbackFn)(Model *model, void *cbdata, int where, void *usrdata);

// The record a user callback receives as cbdata, one per environment.
struct CallbackContext {
    uint32_t magic;  // CALLBACK_MAGIC while alive, 0 once freed
    int where;       // where code of the call in progress, or of the last one
    Model *model;    // the user model passed to the callback
    void *usrdata;
    int internal;    // installed by the library: calls are neither counted nor timed
    int where_mask;  // bit n: the callback is called at where code n
    int in_progress;
    double start_time;     // wall_clock() at installation and at the start of a run
    double work_seen;      // largest work-counter value seen at any call
    double calls;          // calls of the user function
    double callback_time;  // seconds spent in the user function
    char message[LOG_LINE_BUFFER + 1];
};

// Makes callback the active one (and, unless internal, the registered one)
// with the given second slot.  A null callback only removes: the context
// keeps its data.  Installing a callback resets the context's statistics.
int install_callback(Env *env, Model *model, UserCallbackFn callback, UserCallbackFn second,
                     void *usrdata, int internal, int where_mask);
void callback_context_free(Env *env, CallbackContext **slot);
// Calls the active callback at where when its mask asks for it; the result
// is the callback's.
int invoke_user_callback(Env *env, Model *model, int where, void *where_data, int arg,
                         int *out);
int callback_is_set(Env *env);
// Discards solutions still posted in the context from an earlier run; null
// arguments are ignored.
void callback_clear_posted(Env *env, CallbackContext *context);
// Makes the Env's callback context forget a model that is being freed.
void callback_context_forget_model(Env *env, Model *model);
int attr_name_table_build(Env *env);

// Gives a child environment (a concurrent worker, a sub-solve) the log
// callback and the user callback of src; the child's context is chained to
// src's so that work seen by the child reaches the host's context.
int callback_copy_settings(Env *dst, Env *src);
// Raises work_seen of ctx and of every context up its parent chain.
void callback_chain_raise_work(CallbackContext *ctx, double work);
// Hands the user callback of env to a worker model: the worker's context
// refers to the worker model while the host still receives the calls.
int callback_to_worker(Env *env, Model *worker);
