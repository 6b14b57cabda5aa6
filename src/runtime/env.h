// The environment record: parameters, error state, log state, callbacks,
// memory accounting, thread pool and the link to a remote service of one
// session.  A master is created by the host; copies share its parameter
// table, memory accounting and error buffer (see the groups below).
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "kestrum_c.h"
#include "runtime/params.h"
#include "runtime/threads.h"

struct Model;
struct CallbackContext;
struct RemoteConnection;
struct RemoteRun;
struct UploadStream;

constexpr uint32_t ENV_MAGIC = 0x129e2d82u;
constexpr uint32_t MODEL_MAGIC = 0x231d8a78u;
constexpr uint32_t CALLBACK_MAGIC = 0x28bf7dc5u;

enum { ENV_STATE_NEW = 0, ENV_STATE_STARTING = 1, ENV_STATE_STARTED = 2 };

enum {
    CONNECTION_KIND_LOCAL = 0,
    CONNECTION_KIND_COMPUTE_SERVER = 3,
    CONNECTION_KIND_CLOUD = 4,
    CONNECTION_KIND_MANAGER = 5,
    CONNECTION_KIND_WORKER_JOB = 12,
};

enum {
    API_TYPE_PYTHON = 0,
    API_TYPE_CPP = 1,
    API_TYPE_JAVA = 2,
    API_TYPE_DOTNET = 3,
    API_TYPE_MATLAB = 4,
    API_TYPE_R = 5,
    API_TYPE_CL = 6,
    API_TYPE_TUNE = 7,
    API_TYPE_BATCH_WORKER = 8,
};

// Version the host was built against: major*1024 + minor*32 + technical.
constexpr int ENV_API_VERSION = 14 * 1024;
constexpr int ENV_API_VERSION_UNKNOWN = -1024 - 32 - 1;

constexpr int ENV_ERROR_BUFFER = 513;
constexpr int ENV_TEXT_BUFFER = 513;
constexpr int ENV_MAX_CORE_SLOTS = 1024;
constexpr int LOG_LINE_BUFFER = 1024;

typedef void (*LogCallbackFn)(const char *text, void *data);
typedef int (*UserCallbackFn)(Model *model, void *cbdata, int where, void *usrdata);

struct EnvHooks {
    KSMmallocfn malloc_hook;
    KSMcallocfn calloc_hook;
    KSMreallocfn realloc_hook;
    KSMfreefn free_hook;
    KSMthreadcreatefn thread_create_hook;
    KSMthreadjoinfn thread_join_hook;
    void *hook_data;
};

struct RayVector;
struct WorkCounter;

// Stand-ins that tests put in the place of parts of a run, so that they can
// steer a run from outside without any process-wide state.  Set on a master
// and read from it by every copy (env_test_hooks); a null field leaves the
// library's own routine in place, and outside tests every field is null.
struct EnvTestHooks {
    // Called by optimize_run just before the internal optimize with the
    // model as the algorithms see it (updates applied, Cutoff loosened, the
    // objective limits of a maximization negated).  It returns
    // OPTIMIZE_PROBE_CONTINUE (optimize/optimize_entry.h) to let the run go
    // on, or the code the run ends with in place of the internal optimize.
    int (*optimize_probe)(Model *model);
    // Replacements of the two certificate routines of simplex_results.h.
    int (*farkas_ray)(Model *model, int *count, RayVector *vector, double *proof,
                      WorkCounter *counter);
    int (*unbounded_ray)(Model *model, int *count, RayVector *vector, WorkCounter *counter);
    // Called on its own thread by each worker of a concurrent LP run as it
    // begins (finished 0) and once its end has reached the other workers
    // (finished 1), with concurrent_worker_data, the worker's index and its
    // method, so that a test can hold one worker back until others end.
    void (*concurrent_worker)(void *data, int index, int method, int finished);
    void *concurrent_worker_data;
    // Called on the calling thread by a concurrent MIP run for each
    // instance once its model and settings are made, before any instance
    // starts, with concurrent_mip_instance_data, the instance's index and
    // its model.
    void (*concurrent_mip_instance)(void *data, int index, Model *instance);
    void *concurrent_mip_instance_data;
    // Called on a helper search's thread after the first solve of a root
    // that started from the owner's root basis, with helper_root_data, the
    // helper's kind, the owner's root LP iterations and the solve's own.
    void (*helper_root)(void *data, int kind, double owner_iterations, double own_iterations);
    void *helper_root_data;
    // Called by the continuous IIS in place of each dual simplex solve of
    // its copy of the model, with that copy and the run's counter; returns
    // what simplex_solve would, with the outcome on the copy.
    int (*iis_solve)(Model *lp, WorkCounter *counter);
    // Called by the QP simplex after each factorization of a run in the
    // double build; a nonzero result asks for the extended build (status
    // -1005) as numerical trouble of the factor does, which the run takes
    // up only when Quad leaves the choice to the library.
    int (*qp_extended_request)(Model *model);
    // Asked with the model by the dispatchers of the simplex methods as a
    // double-build run of an LP with piecewise-linear costs begins; a
    // nonzero answer makes the run ask for the extended build at once
    // (status -1005), as numerical trouble would.
    int (*pwl_extended_request)(Model *model);
};

// A link of the list of extra terminate flags a solver pushes for the
// duration of a sub-solve.
struct TerminateFlagNode {
    volatile int32_t *flag;
    TerminateFlagNode *next;
};

// One entry of an Env's list of tunable parameters.  The tuning component
// fills it; the Env owns the two value arrays and frees them with the list.
struct TuneParamEntry {
    int32_t param_index;
    double min;
    double max;
    double weight;
    int32_t num_values;
    double *values;
    double *value_weights;  // null when no weights were given
};

// The fields of an Env are grouped by what a copy (env_copy, env.cpp) does
// with them.  A copy shares the session objects of EnvShared with its
// source, takes the parameter values and the groups EnvMachine and
// EnvContext by value, and starts every other group fresh: its own
// termination state, callbacks, log state, run marks and tuning lists, and
// an empty EnvOwner (what only a master holds).  A field belongs in the
// group whose treatment it needs; env_copy names the few fields of a fresh
// group that a copy starts with its source's value.

// The session objects a copy reaches through the same pointers as its
// source, taken whole while the copy's reference is taken on the master.
struct EnvShared {
    Env *master;
    ParamTable *param_table;
    int32_t num_attrs;
    StringTable *attr_name_table;
    int32_t num_batch_attrs;
    StringTable *batch_attr_name_table;
    char *error_text;  // the session's message buffer, freed with the master
    UploadStream *upload_stream;
    EnvHooks hooks;
    EnvTestHooks test_hooks;  // read through env_test_hooks
};

// The machine the session runs on, as the master found it at creation and
// start; copied by value.
struct EnvMachine {
    char cpu_name[ENV_TEXT_BUFFER];
    char cpu_features[ENV_TEXT_BUFFER];
    char library_path[ENV_TEXT_BUFFER];
    char os_text[ENV_TEXT_BUFFER];
    // GPU description (always empty in this CPU build): whether a GPU is
    // present, its model name and a second text, and the version numbers
    // of the CUDA runtime, the compute capability and the driver.
    int32_t gpu_present;
    char gpu_name[ENV_TEXT_BUFFER];
    char gpu_text[ENV_TEXT_BUFFER];
    int32_t gpu_cuda_major;
    int32_t gpu_cuda_minor;
    int32_t gpu_compute_major;
    int32_t gpu_compute_minor;
    int32_t gpu_driver_version;
    int32_t logical_cores;
    int32_t physical_cores;
    int32_t core_slots[ENV_MAX_CORE_SLOTS];
};

// The session's state and the context of the run the Env serves; copied by
// value, so that a copy made inside a sub-solve knows it runs there.
struct EnvContext {
    int32_t state;
    int32_t connection_kind;
    int32_t api_type;
    int32_t api_version;
    int32_t env_file_used;
    // The start's use of the interrupt handler (runtime/interrupt.h): set
    // while the start holds it, and the handler's interrupt count the start
    // has taken up.
    int32_t start_handler_installed;
    uint32_t start_interrupts_seen;
    // The code of the last error and whether the message is frozen.
    int32_t error_code;
    int32_t error_frozen;
    int32_t param_change_warned;

    int32_t concurrent_role;        // 0 none, 1 first worker, 2 other worker
    // Nonzero while a root relaxation is solved; -1 when its objective values
    // are reported with the opposite sign.  Written by the MIP driver.
    int32_t root_relaxation_sense;
    int32_t root_method_hint;
    int32_t sub_solve_level;  // 0 user env, 1 first-level sub-problem, 2 deeper
    // 1 on the environment of a MIP search's relaxation LP, whose
    // infeasible node verdicts the search checks on its own terms.
    int32_t search_relaxation;
    // Set on the environments of internal solves whose presolve prints no
    // progress and no summary lines.
    int32_t presolve_quiet;
    // A crossover-start sub-solve runs with OutputFlag -1: xbasis_output_flag
    // holds the caller's OutputFlag for its progress lines (-1 otherwise)
    // and xbasis_subsolve is 1 (such a sub-solve only polls the callback).
    int32_t xbasis_output_flag;
    int32_t xbasis_subsolve;
    double lp_cutoff;  // internal LP cutoff lowered by the MIP driver
    // Set by the MIP driver while it repeats a relaxation solve with extra
    // care; the barrier then works in its careful mode.  0 by default.
    int32_t careful_barrier;
    int32_t crossover_marker;
    // Set by the first-order heuristics together with NodeMethod 6: a MIP
    // search on this Env starts a node's PDHG re-solve from the optimal
    // solution the node holds.  0 by default.
    int32_t pdhg_node_warm_start;
};

// Termination requests and limits of this Env (runtime/limits.h), written
// from any thread.  A copy starts with its source's flags and targets, so
// that its requests go where the source's go; no work deadline.
struct EnvStop {
    volatile int32_t global_stop;
    volatile int32_t *global_stop_ptr;
    volatile int32_t terminate_flag;
    volatile int32_t *terminate_ptr;
    TerminateFlagNode *extra_terminate_flags;
    int32_t soft_mem_hit;
    int32_t *soft_mem_hit_ptr;
    volatile int32_t abort_start;
    volatile int32_t solved_elsewhere;  // another concurrent worker finished
    volatile int32_t terminate_marker;  // further termination marker, cleared per run
    double work_deadline;
    double *work_deadline_ptr;
    // Where polls publish the work they see, or null: the work of a helper
    // search or background job, which its owner waits for.  A copy starts
    // without one.
    double *work_watch;
};

// The callbacks of this Env: a copy has none registered or running.
struct EnvCallbacks {
    UserCallbackFn callback;  // the registered user callback
    void *callback_data;
    // The callback that runs: the registered one while an optimization of a
    // model runs (armed by the optimize entries), or one the library installs.
    UserCallbackFn active_callback;
    CallbackContext *callback_context;
    LogCallbackFn log_callback;
    void *log_callback_data;
    UserCallbackFn captured_callback;
    Model *captured_model;
    void *captured_callback_data;
    int32_t proceed_flag;  // set by a callback's proceed request
};

// The log output of this Env: its own log file (a copy opens the source's
// file again), the line being assembled and its routes.
struct EnvLog {
    FILE *log_file;
    int32_t log_busy;
    char pending_line[LOG_LINE_BUFFER + 1];
    uint8_t pending_routes;
};

// Marks of the calls and runs made on this Env: fresh in a copy.
struct EnvRun {
    int32_t in_api_call;
    void *running_optimization;  // owned by the optimize driver
    int32_t cutoff_saved;        // saved_cutoff holds the user's Cutoff
    double saved_cutoff;
    int32_t owned_by_model;  // a model's private copy, released with the model
    // A presolved-model request runs its presolve without the early stop
    // that would restart it (the user's KEST_PAR_PRERESTART is not
    // touched).
    int32_t presolve_no_restart;
};

// The tuning children of an Env and its list of tunable parameters (the
// tuning component fills them; the Env owns and releases them): a copy has
// none.
struct EnvTuning {
    Env **tune_base_envs;
    int32_t num_tune_base_envs;
    Env **tune_ignore_envs;
    int32_t num_tune_ignore_envs;
    TuneParamEntry *tune_params;
    int32_t num_tune_params;
    // The number of results the last tuning call stored in a model of this
    // Env; the models' TuneResultCount reads it.
    int32_t tune_result_count;
};

// What only the master holds for the session: its reference count and
// lock, the remote service, the recording of interface calls, the memory
// accounting and the thread pool.  Every field is empty in a copy, which
// reaches these through its master.
struct EnvOwner {
    Mutex *lock;
    int32_t ref_count;
    int32_t host_released;  // a master whose host handle KSMfreeenv has taken
    int32_t remote_mode;
    RemoteConnection *remote_connection;
    // The remote session: the server's handle of this environment's
    // counterpart (above 0 for a client), the address of the worker that
    // runs the job, and the distributed workers of a cloud pool's machines.
    int32_t remote_handle;
    char worker_address[ENV_TEXT_BUFFER];
    int32_t cloud_worker_count;
    RemoteRun *remote_run;  // the remote session's run record (remote/remote_run.h)
    Mutex *async_lock;

    // Recording of interface calls.
    int32_t recording;
    FILE *recording_file;
    char recording_name[512];
    Mutex *recording_lock;

    Mutex *mem_count_lock;  // present while memory counting is on
    int64_t mem_in_use;     // changed only by atomic additions
    int64_t mem_peak;       // raised only by compare-and-swap
    int32_t blas_workaround;

    // Thread pool.
    int32_t pool_busy;
    int32_t pool_idle;
    PoolWorker *idle_workers;
    int32_t base_group;
    int32_t group_rotation;
    Mutex *pool_lock;
    uint32_t tls_index;
    int32_t tls_ready;
    PoolWorker main_worker;
};

struct Env {
    uint32_t magic;
    EnvShared shared;

    // Parameter values, copied by value (a copy gets texts of its own), and
    // this Env's own flag words.  ParamEntry::value_offset is measured from
    // param_base, which lies just before the slots so no offset is 0.
    uint32_t *param_flags;
    int64_t param_base;
    ParamValues pv;

    EnvMachine machine;
    EnvContext context;

    EnvStop stop;
    EnvCallbacks callbacks;
    EnvLog log;
    EnvRun run;
    EnvTuning tuning;
    EnvOwner owner;
};

// The test hooks in force for env: those of its master.
inline const EnvTestHooks *env_test_hooks(const Env *env) {
    return &(env->shared.master != nullptr ? env->shared.master : env)->shared.test_hooks;
}

// Lifecycle.
int env_create(Env **out, int api_type, int api_version, const ParamTable *source,
               const EnvHooks *hooks);
int env_copy(Env *source, Env **out, int copy_strings);
// A copy (strings copied) that writes nowhere: no message buffer, no log
// file, output off; nothing of its making, a failure included, reaches the
// source's session.  For copies made on other threads while the source's
// own thread goes on.
int env_copy_silent(Env *source, Env **out);
void env_release(Env **handle);
void env_destroy(Env **handle);
void api_type_name(int code, char *buffer);
// True while the record is a live Env made by env_create or env_copy; lets
// the checks recognise a released handle without reading released memory.
int env_is_live(const Env *env);

// Start: the start sequence (env_start.cpp) and the release of what a start
// owns in an Env or in the saved image of one.
int env_start(Env *env, Env *parent, int read_env_file, int worker);
// Makes (and with start, starts) the environment of a distributed worker of
// parent; *slot holds it even on failure, for the caller to release.
int env_create_worker(Env *parent, Env **slot, int priority_flag, int priority,
                      const char *subgroup, const char *build, int start);
void env_start_cleanup(Env *env, int tables, int log_file_name, int all_strings);
