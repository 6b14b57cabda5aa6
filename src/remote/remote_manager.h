// Cluster manager login, job requests, the queue, and the cancel and
// keep-alive requests of a job (HTTP; kestrum140_light has fixed results).
#pragma once

struct Env;
struct RemoteConnection;

// What a job request tells the service about the client.  Texts may be
// null or empty (then left out); each is JSON-escaped in the body.
struct JobSpec {
    Env *env;  // null: the connection's
    int priority;
    int keepalive_timeout;  // seconds; sent when not 60
    int idle_timeout;       // seconds; sent when 0 or more
    const char *host_name;
    const char *user_name;
    const char *app_name;
    int pid;
    const char *group;
    const char *build;
    int api_type;  // -1: none
    int thread_limit;
    int distributed;       // a distributed worker's request (parentID)
    int want_queue_index;  // a distributed worker that asks for a queue place
    int quiet;
    int answered;  // out: the index of the server that took the job (-1: none)
};

// Logs in with the connection's user name and password and keeps the token
// of the reply; later requests carry the token instead of the password.
int rest_manager_login(RemoteConnection *conn);
// Offers the job to the servers in turn.  On success the connection holds
// the job id and session id; address_out (REST_TEXT bytes) the worker's
// address as the service sent it when the job was placed at once, else
// empty with the queue index (may be null) at 0 or more.
int rest_job_request(int server_count, char *const *servers, RemoteConnection *conn, JobSpec *spec,
                     char *address_out, int *queue_index_out, char *error_text);
// Where the queued job stands: an address once placed, else the queue index.
int rest_queue_poll(int server_count, char *const *servers, RemoteConnection *conn,
                    char *address_out, int *queue_index_out, char *error_text, int timeout,
                    int quiet);
// Announces the client to the worker the queue assigned (address with its
// scheme).
int rest_worker_queue(const char *address, RemoteConnection *conn, char *error_text, int quiet);
// Withdraws the job; the first server that accepts ends it.
int rest_job_cancel(int server_count, char *const *servers, RemoteConnection *conn,
                    char *error_text);
// One keep-alive request on the connection's second handle; logs nothing.
int rest_keepalive(RemoteConnection *conn);
