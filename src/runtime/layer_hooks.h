// The function pointers by which runtime calls the layers above it: the
// remote client, the recording of interface calls and the PDHG device.
// Runtime includes no header of a higher layer; the top layer fills the
// table once, at library load (optimize/layer_hooks_install.cpp), before
// any environment exists, and every slot is set from then on.
#pragma once

#include <cstdarg>
#include <cstdint>

struct Env;
struct RemoteConnection;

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
    void (*async_state_free)(Env *env);
    int (*set_param)(Env *env, const char *name, const char *value, int quiet, int user_call);
    int (*reset_params)(Env *env);
    int (*log_vmessage)(Env *env, const char *format, va_list args);
    int (*send_line)(RemoteConnection *conn, const char *text);
    const char *(*connection_job_id)(const RemoteConnection *conn);
    const char *(*connection_server)(const RemoteConnection *conn);
    int (*forwards_log)(const RemoteConnection *conn);
};

// The recording of interface calls (replay/record.h).
struct RecordHooks {
    int (*open)(Env *env);
    int (*close)(Env *env);
    int (*env_create)(Env *env);
    int (*env_free)(Env *env);
    int (*set_param)(Env *env, const char *name, const char *value);
    int (*reset_params)(Env *env);
};

// The first-order method's work rates and its device (pdhg/).
struct DeviceHooks {
    void (*pdhg_work_scale)(Env *env, int64_t nonzeros, double *factor);
    void (*gpu_work_scale)(Env *env, int64_t nonzeros, double *factor);
    void (*gpu_info_clear)(Env *env);
};

struct RuntimeHooks {
    RemoteHooks remote;
    RecordHooks record;
    DeviceHooks device;
};

// The table in force.  Installed once; reading it needs no lock.
const RuntimeHooks *runtime_hooks();
void runtime_hooks_install(const RuntimeHooks *hooks);

// remote.log_vmessage with the arguments of a printf format.
int runtime_remote_log(Env *env, const char *format, ...) __attribute__((format(printf, 2, 3)));
