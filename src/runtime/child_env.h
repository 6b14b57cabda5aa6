// Child environments: the per-solver settings of the concurrent optimizer,
// the per-pass settings of multi-objective optimization and the base and
// ignore settings of tuning; the working Env of a sub-model and how
// parameters pass down to it; and the polling of the user callback.
//
// The exported getters and discards (KSMgetconcurrentenv, KSMgetmultiobjenv,
// KSMgettuneenv and their discard functions) are declared in kestrum_c.h;
// the model's lists and their getters live in model/model_child_envs.cpp.
#pragma once

#include <cstdint>

struct Env;
struct MipWorker;
struct WorkCounter;

// The concurrent optimizer runs at most this many solvers.
constexpr int CHILD_ENV_MAX_CONCURRENT = 64;

// Tuning ignore-setting child `index` of env, created on first use; null on
// any failure (no message).  The settings-file reader fills it.
Env *tune_ignore_env(Env *env, int index);

// Which child list a request concerns; the remote requests name it.
enum ChildKind {
    CHILD_CONCURRENT = 0,
    CHILD_MULTIOBJ = 1,
    CHILD_TUNE_BASE = 2,
    CHILD_TUNE_IGNORE = 3,
};

// The remote counterpart of getting (discard 0) child `index` of list
// `kind`, whose server handle it stores in `child`, or discarding (discard
// 1, index -1, child null) the list, for an owner with the server handle
// `owner_handle` (a model's handle for the concurrent and multi-objective
// lists, the session's Env handle for the tuning lists).
int child_remote_request(Env *owner_env, int32_t owner_handle, int kind, int index, int discard,
                         Env *child);

// Releases every child of a list and the list itself.
void child_list_release(Env *owner_env, Env ***list, int32_t *count);

// Child `index` of a list, made on first use.  The list grows to index + 1
// entries; entries never asked for stay null.  Null on any failure.
// owner_handle: the owner's server handle (0: a local owner).
Env *child_list_get(Env *owner_env, Env ***list, int32_t *count, int index,
                    int32_t owner_handle, int kind);

// Release the tuning child lists without checks and without remote requests
// (env destruction).
void env_release_tune_envs(Env *env);

// Makes one child Env of a list: a copy of env without strings, whose string
// parameters (except the ones locked after the start) are ignored, with every
// parameter at its default.  With an owner on a remote server (owner_handle
// above 0) child `index` of list `kind` is asked for there first.
int env_make_child(Env *env, Env **out, int32_t owner_handle, int kind, int index);

// 1 when the sub-model's Env `child` takes its parameters from `parent`:
// InheritParams 1, or -1 while the parent's is not 0.
int env_inherits_params(Env *parent, Env *child);

// The working Env of a sub-model whose own Env is `child`: the parent's
// settings plus the child's changes when the child inherits, else the
// child's settings tightened by the parent's limits and terminate flag.
int env_for_submodel(Env *parent, Env *child, Env **out);

// Sets on target, quietly, every int and double parameter changed on source
// (in table order), except the ones locked after the start, master-only ones,
// and the ones target keeps fixed or ignores.
int params_copy_changed(Env *source, Env *target);
// Gives target, quietly, the value source has of every int and double
// parameter where the two differ (changed or not), with the same
// exceptions; string parameters are left alone.
int params_copy_numeric(Env *source, Env *target);

// 1 when env's master is a client of a remote service, -1 when the process
// runs as a remote worker, 0 otherwise.
int env_remote_mode(Env *env);

// Calls env's user callback for polling.  A MIP worker, when given, polls
// only while its search allows it (mip_worker_may_poll).
void poll_user_callback(Env *env, MipWorker *worker);
// The work a poll site has reached goes to env's work watch when it has
// one (raised, never lowered; any thread).  A helper search's presolve
// thereby shows its progress to the owner waiting for it, also while a
// split pass charges counters of its own that join the presolve's only
// when the pass ends: each of them ends at most at the joined value.
void env_publish_work(Env *env, const WorkCounter *work);
// poll_user_callback with the poll site's counter, published first.
void poll_user_callback_work(Env *env, WorkCounter *work);

