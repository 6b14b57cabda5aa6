// The function pointers by which runtime calls the layers above it: the
// user callbacks, the models' attribute table, the remote client, the
// recording of interface calls and the PDHG device.
// Runtime includes no header of a higher layer; the top layer fills the
// table once, at library load (optimize/layer_hooks_install.cpp), before
// any environment exists, and every slot is set from then on.
#pragma once

#include <cstdarg>
#include <cstdint>

struct CallbackContext;
struct Env;
struct MipSearch;
struct MipWorker;
struct Model;
struct RemoteArgs;
struct RemoteConnection;
struct WorkCounter;

// The user callbacks (model/callbacks.h) and the MIP worker's part in
// polling them (mip/search/mip_model_state.h).
struct CallbackHooks {
    int (*invoke)(Env *env, MipSearch *search, int where, void *where_data, WorkCounter *work);
    int (*install)(Env *env, Model *model, int (*callback)(Model *, void *, int, void *),
                   int (*second)(Model *, void *, int, void *), void *usrdata, int internal,
                   int where_mask);
    void (*context_free)(Env *env, CallbackContext **slot);
    // Whether a callback of the environment is running; the refusal that
    // sets 10011 "Method cannot be called within a callback" then.
    int (*is_set)(Env *env);
    int (*refuse_in_callback)(Env *env);
    // 10017 with its message while the model's optimization runs.
    int (*refuse_busy_model)(Model *model, const char *action);
    int (*worker_may_poll)(const MipWorker *worker);
};

// The attribute table of the models (model/attr_table.h).
struct AttrHooks {
    // Builds the environment's attribute name table once; 0 or 10001.
    int (*name_table_build)(Env *env);
};

// The remote client (remote/remote.h).
struct RemoteHooks {
    int (*start_cloud)(Env *env);
    int (*start_compute_server)(Env *env, Env *parent, int worker);
    int (*start_manager)(Env *env);
    int (*env_close)(Env *env);
    void (*keepalive_stop)(Env *env, RemoteConnection *conn);
    int (*job_stop)(int num_servers, const char *const *servers, RemoteConnection *conn,
                    char *out_text);
    int (*busy)(Env *env);
    // Asks the session's busy run to terminate and waits for its end.
    void (*run_stop)(Env *env);
    void (*async_state_free)(Env *env);
    int (*set_param)(Env *env, const char *name, const char *value, int quiet, int user_call);
    int (*reset_params)(Env *env);
    // A child Env of a remote owner (runtime/child_env.h).
    int (*child_env)(Env *owner_env, int32_t owner_handle, int kind, int index, int discard,
                     Env *child);
    int (*log_vmessage)(Env *env, const char *format, va_list args);
    int (*send_line)(RemoteConnection *conn, const char *text);
    const char *(*connection_job_id)(const RemoteConnection *conn);
    const char *(*connection_server)(const RemoteConnection *conn);
    int (*forwards_log)(const RemoteConnection *conn);
    // A tuning specification of a remote session's Env, sent to the server
    // before it is stored locally (routine 79).
    int (*tune_param_settings)(Env *env, const char *name, double min, double max,
                               double weight, int count, const double *values,
                               const double *weights);
};

// The recording of interface calls (replay/record.h).
struct RecordHooks {
    int (*open)(Env *env);
    int (*close)(Env *env);
    int (*env_create)(Env *env);
    int (*env_free)(Env *env);
    int (*set_param)(Env *env, const char *name, const char *value);
    int (*reset_params)(Env *env);
    // One record of a call (routine id, typed arguments) in the recording
    // of env's session: the sink of a recorded model update.
    int (*call)(Env *env, int routine, const RemoteArgs *args);
};

// The first-order method's work rates and its device (pdhg/).
struct DeviceHooks {
    void (*pdhg_work_scale)(Env *env, int64_t nonzeros, double *factor);
    void (*gpu_work_scale)(Env *env, int64_t nonzeros, double *factor);
    void (*gpu_env_info_clear)(Env *env);
    // Whether the build has GPU support (logging the reason when it has
    // none) and whether a usable GPU is present; 0 for no.
    int (*gpu_build_check)(Env *env, const char *reason);
    int (*gpu_supported_check)(Env *env, const char *reason);
};

struct RuntimeHooks {
    CallbackHooks callbacks;
    AttrHooks attrs;
    RemoteHooks remote;
    RecordHooks record;
    DeviceHooks device;
};

// The table in force.  Installed once; reading it needs no lock.
const RuntimeHooks *runtime_hooks();
void runtime_hooks_install(const RuntimeHooks *hooks);

// remote.log_vmessage with the arguments of a printf format.
int runtime_remote_log(Env *env, const char *format, ...) __attribute__((format(printf, 2, 3)));
