// Remote session start and stop: the connection of an environment that names
// a compute server, a cluster manager or a cloud pool, from the login to the
// worker's session and the keep-alive thread, until the environment is
// freed.
#pragma once

struct Env;
struct RemoteConnection;

// The three ways in, remote_start_cloud, remote_start_compute_server and
// remote_start_manager, are declared in remote/remote.h.

// The common start: on success env holds the connection with its job,
// keep-alive thread and remote handle; on failure nothing is left.
int remote_session_start(Env *env, Env *parent, int quiet);
// Stops the keep-alive thread and releases the transfer handles; the
// caller frees the record.
void remote_session_close(Env *env, RemoteConnection *conn);

// Waits in the queue of the servers until a worker takes the job: address
// (REST_TEXT bytes) stays empty when CSQueueTimeout passes or the start is
// aborted.
int remote_queue_wait(Env *env, RemoteConnection *conn, int server_count, char *const *servers,
                      int server_index, char *address, char *error_text, int *queue_index,
                      int quiet);

// Sends every parameter that differs from its default to the worker
// (routine 16), except those not forwarded, secrets (a worker has no use
// for the client's passwords and keys) and, with skip_buffer_rpc,
// KEST_PAR_BUFFERRPC.
int params_forward_remote(Env *env, int skip_buffer_rpc);
