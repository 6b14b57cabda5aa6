// User callbacks: the callback context of an environment, installation,
// invocation at the where points of the solvers, solution files written at
// MIPSOL points, and the settings handed to child environments.
#pragma once

#include <cstdint>

#include "runtime/env.h"

struct Env;
struct Model;
struct MipSearch;
struct Mutex;
struct WorkCounter;

typedef int (*UserCallbackFn)(Model *model, void *cbdata, int where, void *usrdata);

// Internal where codes of the remote work-sync calls.
constexpr int CB_WHERE_WORK_SYNC_FIRST = -924;
constexpr int CB_WHERE_WORK_SYNC = -923;
// Every where code 0 to 11.
constexpr int CB_WHERE_MASK_ALL = 0xfff;
// Length of the context's message text: a log line with its newline (at most
// 512 characters); the buffer holds one more byte for the terminating zero.
constexpr int CB_MESSAGE_SIZE = 512;

// The where data of a MIPSOL call.
struct MipSolReport {
    const double *presolved_x;  // solution of the presolved model, or null
    const double *user_x;       // solution in the user's model, or null
    int32_t tag;                // passed through by the reporting code
};

// The record a user callback receives as cbdata, one per environment.
// Solver threads of one environment share it: the calls of the user
// function are serialized on call_lock, so the where / where_data pair a
// callback sees is never switched by another thread under it.  A nested
// call on the thread that holds the lock (a log line printed inside a
// callback) does not take it again.
struct CallbackContext {
    int32_t where;       // where code of the call in progress, or of the last one
    int32_t where_mask;  // bit n: the user function is called at where n
    uint32_t magic;      // CALLBACK_MAGIC while alive, 0 once freed
    Mutex *lock;         // guards work_seen
    CallbackContext *parent;  // context this one was copied from, or null
    double start_time;        // wall_clock() at installation and run start; 0: no run
    double last_call_time;    // wall_clock() at the latest user-function call; 0: none
    double remote_work_mark;  // work at the latest remote work sync; 1e101: none yet
    double work_seen;         // largest work-counter value seen, counter units
    Env *env;                 // the environment that owns the context
    Model *model;             // the user model, first argument of the user function
    UserCallbackFn async_callback;  // callback an asynchronous optimize found active
    Model *current_model;           // the model actually being solved, or null
    MipSearch *search;              // search of the call in progress, or null
    void *where_data;               // where-specific record of the call in progress
    int32_t cuts_added;             // cuts and lazy constraints added in the call
    void *user_data;                // the host's data pointer
    void *multiobj;                 // multi-objective pass record while one runs
    void *presolve_progress;        // presolve progress record while presolve runs
    char message[CB_MESSAGE_SIZE + 1];  // the log line of a MESSAGE call
    WorkCounter *work;              // the caller's work counter of the call, or null
    double **posted;                // solutions posted and not yet handed to the search
    int32_t posted_count;
    int32_t posted_capacity;
    // Totals of a distributed MIP run that answer the MIP queries.
    int32_t snapshot_valid;
    double snap_best_obj;
    double snap_best_bound;
    double snap_obj_third;  // the value of what 3507
    double snap_explored;
    double snap_open_logged;
    double snap_open;
    double snap_iterations;
    double snap_3501;
    int32_t snap_sol_count;
    int32_t snap_cut_count;
    // The node at hand of a MIP or MIPNODE call.
    double node_bound;
    int32_t node_status;
    int32_t node_level;
    int32_t node_lp_count;
    int32_t phase;          // MIP phase of what 3008, 4008 and 5009
    double calls;           // user-function calls
    double callback_time;   // seconds spent in the user function
    int32_t internal;       // installed by the library: neither counted nor timed
    int32_t env_armed;      // installed on the environment: stays armed after runs
    Mutex *call_lock;       // serializes the calls of the user function
    uint64_t owner;         // token of the thread inside a call, 0 when none
    int32_t depth;          // nesting depth of calls on the owner thread (atomic)
};

// Makes callback the active one with the given second slot.  A null
// callback only removes (the context keeps its data); otherwise the
// context is created when absent and reset.  Unless internal, the callback
// (null included) also becomes the registered one.  0, 10001, or the error
// of creating the context's locks.
int install_callback(Env *env, Model *model, UserCallbackFn callback, UserCallbackFn second,
                     void *usrdata, int internal, int where_mask);
// Frees the posted solutions and the locks of the context, clears its
// magic, frees it and nulls the slot.
void callback_context_free(Env *env, CallbackContext **slot);
// cbdata as a context that is still allocated, or null: a released
// context is told from a live one without reading it.
CallbackContext *callback_context_live(void *cbdata);
// The same, and only while a call of the user function through it is in
// progress: once the call has returned, the search and where data the
// context names from it are gone.
CallbackContext *callback_context_in_call(void *cbdata);
// The resets of an installation, keeping env, mask, data and model.
void callback_context_reset(CallbackContext *ctx);
// Calls the active callback of env at where (see callbacks.cpp); search is
// the MIP search of the call or null, work the caller's counter or null.
// 0, the callback's non-zero result, or the error of a step after it.
int invoke_user_callback(Env *env, MipSearch *search, int where, void *where_data,
                         WorkCounter *work);
// Ends the arming of a run: the active callback is cleared, unless the
// registered callback was set on the environment, which stays armed.
void callback_disarm(Env *env);
// A MIPSOL call with a report of the given solutions.
int invoke_mipsol_callback(Env *env, MipSearch *search, const double *presolved_x,
                           const double *user_x, int tag, WorkCounter *work);
// 1 while the user function of env runs (parameter setters refuse then).
int callback_is_set(Env *env);
// Inside one of the model's own callbacks the model check lets calls
// through on the busy model.  The calls that would free or rebuild what
// the running solve uses (the model, its solution, its environment) check
// again with these; each records its message and returns its code.
// 10017 "Cannot <action> while its optimization is in progress" while a run
// of model (past its model check) is in progress, else 0.
int callback_refuse_busy_model(Model *model, const char *action);
// 10011 with the message of the parameter setters while a user callback of
// env (past its environment check) is in progress, else 0.
int callback_refuse_in_callback(Env *env);
// Frees every posted solution of the context; null arguments are ignored.
void callback_clear_posted(Env *env, CallbackContext *context);
// Makes the Env's callback context forget a model that is being freed.
void callback_context_forget_model(Env *env, Model *model);
// Sets the model being solved on env's context; returns the previous one so
// that the caller can put it back.  Without a context nothing happens.
Model *callback_set_current_model(Env *env, Model *model);
// Sets remote_work_mark to 1e101.
void callback_reset_work_mark(Env *env);
// Writes the solution of the MIPSOL call in progress to the next solution
// file "<SolFiles>_<counter>.sol".  0 or 10013.
int callback_write_solution_file(CallbackContext *ctx);
// Hands a posted solution to the node of the MIPNODE call in progress, as
// KSMcbsolution does at that point.  0 or an error code.
int callback_node_solution(CallbackContext *ctx, const double *solution);
int attr_name_table_build(Env *env);

// Gives a child environment (a concurrent worker, a sub-solve) the log
// callback and the user callback of src; the child's context is chained to
// src's so that work seen by the child reaches the host's context.
int callback_copy_settings(Env *dst, Env *src);
// Raises work_seen of ctx and of every context up its parent chain, each
// under its own lock, child first.
void callback_chain_raise_work(CallbackContext *ctx, double work);
// Makes the user interrupt of a parent reach a private model copy: when
// the child's environment has no user callback, installs one that, at
// every polling point of the child's solves, polls the callback of the
// parent's environment (poll_user_callback).  The parent must outlive the
// child's solves.  0, 10002 for a null model, or the error of the
// installation.
int callback_forward_polling(Model *parent, Model *child);
// Makes the active user callback of the model's environment, with its
// data, the one that sub-model solves of that environment forward to (its
// captured slot, naming the model); clears the slot when none is active.
void callback_capture(Model *model);
// Hands the user callback of env to a worker model.  Without a
// multi-objective relay nothing changes.
int callback_to_worker(Env *env, Model *worker);
