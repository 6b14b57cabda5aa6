// The remote client: sessions with compute servers, cluster managers and
// cloud pools, as far as the environment calls into it.
#pragma once

#include <cstdarg>
#include <cstdint>

struct Env;
struct Model;
struct RemoteConnection;

// The message of the refused start of a remote session (cloud: a cloud
// pool); it names the library the caller has linked.
const char *remote_unavailable_text(int cloud);

int remote_start_cloud(Env *env);
int remote_start_compute_server(Env *env, Env *parent, int worker);
int remote_start_manager(Env *env);
int remote_env_close(Env *env);
// The communication statistics of a connection in the log.
struct RemoteStats;
void remote_print_comm_stats(Env *env, const RemoteStats &stats);
void remote_keepalive_stop(Env *env, RemoteConnection *conn);
int remote_job_stop(int num_servers, const char *const *servers, RemoteConnection *conn,
                    char *out_text);
int remote_busy(Env *env);
// The busy flag of the environment's run when it belongs to model, else 0.
int remote_run_busy_for(const Model *model);
void async_state_free(Env *env);
int remote_set_param(Env *env, const char *name, const char *value, int quiet, int user_call);
int remote_reset_params(Env *env);
// Routine 58: the logical and physical core counts of the server that
// runs the model (handle only; the reply is the two counts, no status
// word); both are -1 unless the call succeeds.  Routine 74: the counts the
// server assumes for the model's runs (handle; ARG_INT logical; ARG_INT
// physical; no reply).  Refused with 10017 while a run is busy; neither
// fetches the server's message on a failure.
int remote_get_core_counts(Model *model, int *logical, int *physical);
int remote_set_core_counts(Model *model, int logical, int physical);
// Gets child `index` of list `kind` (runtime/child_env.h) of the owner with
// server handle owner_handle and stores the child's server handle in
// `child` (routines 34, 60, 71, 82), or discards the list (35, 61, 72; no
// error report).
int remote_child_env(Env *owner_env, int32_t owner_handle, int kind, int index, int discard,
                     Env *child);
int remote_log_message(Env *env, const char *format, ...) __attribute__((format(printf, 2, 3)));
int remote_log_vmessage(Env *env, const char *format, va_list args);
// The size of the message buffer of remote_log_message (longer texts are
// cut).
constexpr int REMOTE_LOG_MESSAGE_SIZE = 1024;
// Whether remote_log_message would send anything now.
bool remote_log_wanted(Env *env);
// Sends two lines to the server's log: as one message when they fit in
// the message buffer together, else one message each.
int remote_log_lines(Env *env, const char *first, const char *second);
int remote_send_line(RemoteConnection *conn, const char *text);
// Job id and server name of a connection (null when not known).
const char *remote_connection_job_id(const RemoteConnection *conn);
const char *remote_connection_server(const RemoteConnection *conn);
// True when a remote worker asks for its log lines to be forwarded.
int remote_forwards_log(const RemoteConnection *conn);
